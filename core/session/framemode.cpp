/*
 * Reads the frame settings and turns cut frames into display lines. ParseFrameSetup reads mode,
 * check and decoder texts independently, so one bad text adds an error and leaves the other two in
 * force. FrameLines then writes a frame's bytes as hex, tests the check and asks the decoder for
 * words and values. Its Modbus pairing is state shared by noteSent and lineInto, so requests and
 * replies have to be passed in the order they occurred.
 */
#include "core/session/framemode.h"

#include "core/session/nmeadecode.h"
#include "core/session/sendtext.h"

#include <array>
#include <cstring>

namespace {
constexpr double kDefaultSilence = 3.5;

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Returns nothing and fills error on failure; on success error stays untouched, which is how
// ParseFrameSetup tells the two apart. Only the first colon separates name from argument, so
// "end::" has ":" as its end byte. The name ignores case and outer spaces.
std::optional<FrameCutter> parseMode(const QString& text, TextEncoding encoding, QString& error) {
    const QString mode = text.trimmed();
    const qsizetype colon = mode.indexOf(QLatin1Char(':'));
    const QString name = (colon < 0 ? mode : mode.left(colon)).trimmed().toLower();
    const QString arg = colon < 0 ? QString() : mode.mid(colon + 1);
    // Keeps "silence", which takes the default, apart from "silence:", whose empty argument fails
    // to parse as a number.
    const bool hasArg = colon >= 0;
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Frame mode %1 not understood: %2; lines are used")
                    .arg(quoted(mode), why);
        return std::nullopt;
    };
    if (name == QLatin1String("silence")) {
        double chars = kDefaultSilence;
        if (hasArg) {
            bool ok = false;
            chars = arg.trimmed().toDouble(&ok);
            // Written as !(chars > 0) so that NaN is refused too, as every comparison with NaN is
            // false; the upper bound also stops infinity.
            if (!ok || !(chars > 0) || chars > 1e6)
                return fail(QStringLiteral("the silence is a number of character times above 0"));
        }
        return FrameCutter::bySilence(chars);
    }
    if (name == QLatin1String("end")) {
        const SendBytes end = ParseSendText(arg, encoding);
        if (!end.ok()) return fail(end.error);
        if (end.bytes.isEmpty()) return fail(QStringLiteral("no end bytes"));
        return FrameCutter::byEndBytes(end.bytes);
    }
    // With an argument, as in "cobs:1", neither this nor the slip test matches, and the text falls
    // through to the error that lists the modes.
    if (name == QLatin1String("cobs") && !hasArg) return FrameCutter::byCobs();
    if (name == QLatin1String("slip") && !hasArg) return FrameCutter::bySlip();
    if (name == QLatin1String("fixed")) {
        bool ok = false;
        const qlonglong n = arg.trimmed().toLongLong(&ok);
        if (!ok || n < 1 || n > FrameCutter::kDefaultLimit)
            return fail(QStringLiteral("the length is a number from 1 to %1")
                            .arg(FrameCutter::kDefaultLimit));
        return FrameCutter::byFixedLength(n);
    }
    if (name == QLatin1String("length")) {
        // The sync bytes may hold commas: the last four fields are the rest.
        QStringList parts = arg.split(QLatin1Char(','));
        // Five parts is the least: one for the sync and four for the fields. "A,B,2,1,le,2" gives
        // six, so the tail is 2, 1, le, 2 and the join puts the comma back to make the sync "A,B".
        if (parts.size() < 5)
            return fail(QStringLiteral("the form is length:SYNC,OFFSET,SIZE,ORDER,ADJUST"));
        const QStringList tail = parts.mid(parts.size() - 4);
        parts.resize(parts.size() - 4);
        const SendBytes sync = ParseSendText(parts.join(QLatin1Char(',')), encoding);
        if (!sync.ok()) return fail(sync.error);
        if (sync.bytes.isEmpty()) return fail(QStringLiteral("no sync bytes"));
        bool okOffset = false, okSize = false, okAdjust = false;
        LengthField field;
        field.sync = sync.bytes;
        field.offset = tail[0].trimmed().toInt(&okOffset);
        field.size = tail[1].trimmed().toInt(&okSize);
        const QString order = tail[2].trimmed().toLower();
        field.adjust = tail[3].trimmed().toLongLong(&okAdjust);
        // The offset counts from the first sync byte, so a smaller one would place the length
        // field inside the sync: after two sync bytes the lowest is 2.
        if (!okOffset || field.offset < field.sync.size() || field.offset > 1024)
            return fail(QStringLiteral("the offset is a number from the sync's length (%1) to 1024")
                            .arg(field.sync.size()));
        if (!okSize || (field.size != 1 && field.size != 2 && field.size != 4))
            return fail(QStringLiteral("the size is 1, 2 or 4"));
        if (order != QLatin1String("le") && order != QLatin1String("be"))
            return fail(QStringLiteral("the order is le or be"));
        // Negative values are allowed for fields that count more than what follows them. With a
        // 2-byte sync, a 1-byte field at offset 2 and a value of 8 for the whole frame, 5 bytes
        // follow, so the adjust is -3.
        if (!okAdjust || field.adjust < -FrameCutter::kDefaultLimit ||
            field.adjust > FrameCutter::kDefaultLimit)
            return fail(QStringLiteral("the adjust is a whole number"));
        field.bigEndian = order == QLatin1String("be");
        return FrameCutter::byLengthField(field);
    }
    return fail(QStringLiteral("the modes are lines, silence:N, end:BYTES, cobs, slip, fixed:N "
                               "and length:SYNC,OFFSET,SIZE,ORDER,ADJUST"));
}
} // namespace

// The order is tied to kChecks in ParseFrameSetup, which is indexed by the position found here. A
// new name needs its kind at the same place there; FrameDecoderNames and kDecoders are bound in
// the same way.
const QStringList& FrameCheckNames() {
    static const QStringList names{QStringLiteral("none"),       QStringLiteral("sum8"),
                                   QStringLiteral("xor8"),       QStringLiteral("crc16modbus"),
                                   QStringLiteral("crc16ccitt"), QStringLiteral("crc32"),
                                   QStringLiteral("nmea"),       QStringLiteral("lrc")};
    return names;
}

const QStringList& FrameDecoderNames() {
    static const QStringList names{QStringLiteral("none"), QStringLiteral("modbus-rtu"),
                                   QStringLiteral("modbus-ascii"), QStringLiteral("nmea"),
                                   QStringLiteral("lua")};
    return names;
}

FrameSetup ParseFrameSetup(const QString& mode, const QString& check, const QString& decoder,
                           TextEncoding encoding, const QString& luaFile) {
    FrameSetup setup;
    const QString m = mode.trimmed();
    // Empty text and "lines" in any case leave the cutter unset, which stands for cutting into
    // lines; a mode that fails to parse ends the same way, with an error added.
    if (!m.isEmpty() && m.compare(QLatin1String("lines"), Qt::CaseInsensitive) != 0) {
        QString error;
        setup.cutter = parseMode(m, encoding, error);
        if (!error.isEmpty()) setup.errors << error;
    }
    static const CheckKind kChecks[] = {
        CheckKind::None,       CheckKind::Sum8,  CheckKind::Xor8, CheckKind::Crc16Modbus,
        CheckKind::Crc16Ccitt, CheckKind::Crc32, CheckKind::Nmea, CheckKind::ModbusLrc};
    const QString c = check.trimmed().toLower();
    // Empty text counts as index 0, "none". An unknown name gives -1, which must be caught before
    // the table is indexed; "crc32" gives 5 and so CheckKind::Crc32.
    const qsizetype ci = c.isEmpty() ? 0 : FrameCheckNames().indexOf(c);
    if (ci < 0)
        setup.errors << QStringLiteral("Frame check %1 not understood: it is one of %2")
                            .arg(quoted(check.trimmed()),
                                 FrameCheckNames().join(QStringLiteral(", ")));
    else
        setup.check = kChecks[ci];
    static const FrameDecoder kDecoders[] = {FrameDecoder::None, FrameDecoder::ModbusRtu,
                                             FrameDecoder::ModbusAscii, FrameDecoder::Nmea,
                                             FrameDecoder::Lua};
    const QString d = decoder.trimmed().toLower();
    const qsizetype di = d.isEmpty() ? 0 : FrameDecoderNames().indexOf(d);
    if (di < 0)
        setup.errors << QStringLiteral("Frame decoder %1 not understood: it is one of %2")
                            .arg(quoted(decoder.trimmed()),
                                 FrameDecoderNames().join(QStringLiteral(", ")));
    else
        setup.decoder = kDecoders[di];
    // Runs after the decoder is settled, as the path is kept for Lua alone. Without a path the
    // decoder falls back to None, so a setup with the Lua decoder has a non-empty luaFile.
    if (setup.decoder == FrameDecoder::Lua) {
        setup.luaFile = luaFile.trimmed();
        if (setup.luaFile.isEmpty()) {
            setup.errors << QStringLiteral("Frame decoder lua needs a script file (frame_lua)");
            setup.decoder = FrameDecoder::None;
        }
    }
    return setup;
}

namespace {
// Thousands apart by commas, whatever the locale.
} // namespace

QString GroupedNumber(qint64 n) {
    // The sign is taken off first, since it would count as a digit: "-123456" would become
    // "-,123,456". Working from the right keeps the remaining positions valid: 1234567 becomes
    // 1234,567 and then 1,234,567.
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

// frames is the total with the bad ones included, and it alone decides the plural: "1 bad of 1
// frame".
QString FrameCountText(qint64 frames, qint64 bad) {
    const QString all = QStringLiteral("%1 frame%2")
                            .arg(GroupedNumber(frames), frames == 1 ? QString() : QStringLiteral("s"));
    return bad > 0 ? QStringLiteral("%1 bad of %2").arg(GroupedNumber(bad), all) : all;
}

// Adds no separator before the first byte, so callers write their own. data must not point into
// out, whose buffer may move when it grows.
void AppendFrameHex(QByteArray& out, QByteArrayView data) {
    // "XY " for every byte value, padded to 4 so that one store writes it.
    static const auto table = [] {
        static const char hex[] = "0123456789ABCDEF";
        std::array<std::array<char, 4>, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = {hex[c >> 4], hex[c & 15], ' ', ' '};
        return t;
    }();
    // Without this return the last resize would come to at - 1 and cut off a byte that was already
    // in out.
    if (data.isEmpty()) return;
    const qsizetype at = out.size();
    // Each store writes 4 bytes but moves on by 3, so the last one needs a byte of extra room.
    // Three data bytes take 10 here, and the final resize trims them to 8, dropping the spare byte
    // and the trailing space.
    out.resize(at + data.size() * 3 + 1);
    char* d = out.data() + at;
    for (char ch : data) {
        // The cast matters where char is signed: byte 0xFF would otherwise be -1 and index before
        // the table.
        std::memcpy(d, table[static_cast<unsigned char>(ch)].data(), 4);
        d += 3;
    }
    out.resize(at + data.size() * 3 - 1);
}

QByteArray FrameHex(QByteArrayView data) {
    QByteArray out;
    AppendFrameHex(out, data);
    return out;
}

namespace {
ModbusDirection directionOf(FramePort port) {
    return port == FramePort::First ? ModbusDirection::Reply : ModbusDirection::Request;
}
} // namespace

// The decoded message is dropped; the call is made for what it leaves in m_pairing, which lineInto
// uses for later frames. Just the end time is known, so it serves as start and end. Other decoders
// keep nothing.
void FrameLines::noteSent(QByteArrayView bytes, qint64 endUs) {
    if (m_decoder == FrameDecoder::ModbusRtu)
        m_pairing.decode(bytes, ModbusFraming::Rtu, ModbusDirection::Request, endUs, endUs);
    else if (m_decoder == FrameDecoder::ModbusAscii)
        m_pairing.decode(bytes, ModbusFraming::Ascii, ModbusDirection::Request, endUs, endUs);
}

FrameLine FrameLines::lineOf(const Frame& frame, FramePort port) {
    FrameLine out;
    lineInto(frame, port, out);
    return out;
}

// Clears all four fields of out first, so nothing of an earlier frame remains. Junk and bad frames
// return early and reach neither the check nor the decoder, so they leave the Modbus pairing as it
// was. Junk is not marked bad.
void FrameLines::lineInto(const Frame& frame, FramePort port, FrameLine& out) {
    QByteArray& line = out.text;
    line.resize(0);
    out.bad = false;
    out.decoded.clear();
    out.values.clear();
    if (frame.junk) {
        line += "junk: ";
        AppendFrameHex(line, frame.raw);
        return;
    }
    if (frame.bad) {
        line += "bad frame: " + frame.reason.toUtf8();
        if (!frame.raw.isEmpty()) {
            line += ": ";
            AppendFrameHex(line, frame.raw);
        }
        out.bad = true;
        return;
    }
    AppendFrameHex(line, frame.data);
    if (frame.cut) line += "  (cut at the limit)";
    // The text checks and decoders read the sentence with its line end.
    const bool textual = m_check == CheckKind::Nmea || m_check == CheckKind::ModbusLrc ||
                         m_decoder == FrameDecoder::ModbusAscii || m_decoder == FrameDecoder::Nmea;
    // The end bytes are joined on just for the text formats; the hex part of the line shows
    // frame.data without them.
    const QByteArray whole = textual && !frame.end.isEmpty() ? frame.data + frame.end : frame.data;
    // A frame cut at the limit is not checked, so it is not marked bad here, but it still goes to
    // the decoder.
    if (m_check != CheckKind::None && !frame.cut) {
        const bool text = m_check == CheckKind::Nmea || m_check == CheckKind::ModbusLrc;
        const QByteArrayView checked = text ? QByteArrayView(whole) : QByteArrayView(frame.data);
        if (!CheckHolds(m_check, checked)) {
            line += "  BAD: " + VerifyCheck(m_check, checked).text.toUtf8();
            out.bad = true;
        }
    }
    // Runs after a failed check as well, so the line can show both the BAD note and the decoder's
    // text, and a Modbus frame with a wrong check still passes through the pairing.
    switch (m_decoder) {
    case FrameDecoder::None:
        break;
    case FrameDecoder::ModbusRtu:
    case FrameDecoder::ModbusAscii: {
        const bool rtu = m_decoder == FrameDecoder::ModbusRtu;
        ModbusMessage m =
            m_pairing.decode(rtu ? QByteArrayView(frame.data) : QByteArrayView(whole),
                             rtu ? ModbusFraming::Rtu : ModbusFraming::Ascii, directionOf(port),
                             frame.timeUs, frame.endUs);
        out.decoded = std::move(m.text);
        out.values = std::move(m.values);
        break;
    }
    case FrameDecoder::Nmea: {
        NmeaSentence sentence = DecodeNmea(whole);
        out.decoded = std::move(sentence.text);
        out.values = std::move(sentence.values);
        break;
    }
    case FrameDecoder::Lua:
        if (m_custom) {
            CustomFrameDecoder::Result r = m_custom->decode(frame.data);
            // The first error ends the decoder: dropping m_custom makes later frames show hex and
            // check result alone, while m_failure holds the reason until takeFailure collects it.
            if (!r.error.isEmpty()) {
                m_failure = r.error;
                m_custom.reset();
            } else {
                out.decoded = std::move(r.text);
                out.values = std::move(r.values);
            }
        }
        break;
    }
    if (!out.decoded.isEmpty()) line += "  | " + out.decoded.toUtf8();
    // Numbers from a frame that failed its check go nowhere.
    if (out.bad) out.values.clear();
}
