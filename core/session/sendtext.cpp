/*
 * Turns typed or pasted text into the bytes to send, and holds the checksums that such text can
 * ask for by name. ParseEntry picks the text or the hex parser; both build the bytes from left to
 * right and expand {#hh} and checksum names through the same helpers, so a checksum covers just
 * what stands before it. A refused text gives no bytes, only an error and its position.
 * PastedFieldText works ahead of the parsers, rewriting line breaks as escapes they can read.
 */
#include "core/session/sendtext.h"

#include "core/platform/codepage.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The byte of "{#hh}" at i, or -1.
int escapeAt(const QString& text, qsizetype i) {
    // The length test comes first, as it keeps the reads up to i + 4 inside the text. "{#1B}"
    // gives 1 * 16 + 11 = 27.
    if (i + 5 > text.size() || text[i] != QLatin1Char('{') || text[i + 1] != QLatin1Char('#') ||
        text[i + 4] != QLatin1Char('}'))
        return -1;
    const int hi = hexValue(text[i + 2]);
    const int lo = hexValue(text[i + 3]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The length of the checksum name at i ("{crc32}" is 7), appending the
// checksum of out to out; 0 when no name starts there.
qsizetype checksumAt(const QString& text, qsizetype i, QByteArray& out) {
    // The caller must pass an i inside the text. Names match in lower case only, so "{CRC32}"
    // returns 0.
    if (text[i] != QLatin1Char('{')) return 0;
    const auto is = [&](QLatin1StringView name) {
        return QStringView(text).mid(i).startsWith(name);
    };
    if (is(QLatin1StringView("{sum8}"))) {
        out.append(char(Sum8(out)));
        return 6;
    }
    if (is(QLatin1StringView("{xor8}"))) {
        out.append(char(Xor8(out)));
        return 6;
    }
    if (is(QLatin1StringView("{crc16modbus}"))) {
        // Held in a local because the first append already changes the data the checksum is taken
        // over. The low byte goes first: 0x4B37 is sent as 37 4B.
        const quint16 crc = Crc16Modbus(out);
        out.append(char(crc & 0xFF)).append(char(crc >> 8));
        return 13;
    }
    if (is(QLatin1StringView("{crc16ccitt}"))) {
        const quint16 crc = Crc16Ccitt(out);
        // Here the high byte goes first: 0x31C3 is sent as 31 C3.
        out.append(char(crc >> 8)).append(char(crc & 0xFF));
        return 12;
    }
    if (is(QLatin1StringView("{crc32}"))) {
        const quint32 crc = Crc32(out);
        // Low byte first: 0xCBF43926 is sent as 26 39 F4 CB.
        for (int k = 0; k < 4; ++k) out.append(char((crc >> (8 * k)) & 0xFF));
        return 7;
    }
    return 0;
}

SendBytes refused(qsizetype at, const QString& what) {
    SendBytes r;
    r.errorAt = at;
    // errorAt counts from 0, the message from 1.
    r.error = what + QCoreApplication::translate("SendText", " at position %1").arg(at + 1);
    return r;
}

} // namespace

QByteArray LineEndBytes(LineEnd end) {
    switch (end) {
    case LineEnd::None:
        return {};
    case LineEnd::Cr:
        return QByteArrayLiteral("\r");
    case LineEnd::Lf:
        return QByteArrayLiteral("\n");
    case LineEnd::CrLf:
        return QByteArrayLiteral("\r\n");
    }
    // Reached only by a value outside the four cases, which counts as CR here, in LineEndName and
    // in LineEndOfIndex.
    return QByteArrayLiteral("\r");
}

QString LineEndName(LineEnd end) {
    switch (end) {
    case LineEnd::None:
        return QStringLiteral("None");
    case LineEnd::Cr:
        return QStringLiteral("CR");
    case LineEnd::Lf:
        return QStringLiteral("LF");
    case LineEnd::CrLf:
        return QStringLiteral("CR LF");
    }
    return QStringLiteral("CR");
}

LineEnd LineEndOfIndex(int index) {
    return index >= 0 && index <= 3 ? LineEnd(index) : LineEnd::Cr;
}

SendBytes ParseSendText(const QString& text, TextEncoding encoding) {
    SendBytes r;
    r.bytes.reserve(text.size());
    // Everything before plainFrom is already in r.bytes or was an escape or name; the text from
    // there up to i is plain and still to be encoded.
    qsizetype plainFrom = 0;
    const auto flushPlain = [&](qsizetype upTo) -> bool {
        if (upTo <= plainFrom) return true;
        const QString plain = text.mid(plainFrom, upTo - plainFrom);
        if (encoding == TextEncoding::Utf8) {
            r.bytes += plain.toUtf8();
            return true;
        }
        // The whole run is checked before any of it is converted. The index found is relative to
        // the run, so plainFrom is added to get the position in the full text.
        const QChar missing = FirstWithoutAnsiByte(plain);
        if (!missing.isNull()) {
            r.errorAt = plainFrom + plain.indexOf(missing);
            r.error = QStringLiteral("\"%1\" has no Windows-1252 byte").arg(missing);
            return false;
        }
        r.bytes += ToAnsi(plain);
        return true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('{')) {
            ++i;
            continue;
        }
        if (const int b = escapeAt(text, i); b >= 0) {
            if (!flushPlain(i)) {
                r.bytes.clear();
                return r;
            }
            r.bytes.append(char(b));
            i += 5;
            plainFrom = i;
            continue;
        }
        // The plain text must be encoded before the checksum is taken, or it would be left out:
        // "AB{sum8}" gives 41 42 83.
        if (!flushPlain(i)) {
            r.bytes.clear();
            return r;
        }
        plainFrom = i;
        if (const qsizetype n = checksumAt(text, i, r.bytes); n > 0) {
            i += n;
            plainFrom = i;
        } else {
            // plainFrom stays on the brace, so it is sent with the text after it; stepping i past
            // it keeps the loop from testing it again.
            ++i; // a literal '{', the start of the next plain run
        }
    }
    if (!flushPlain(text.size())) r.bytes.clear();
    return r;
}

// "0x1B, 48 656C" gives 1B 48 65 6C.
SendBytes ParseHexEntry(const QString& text) {
    SendBytes r;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace() || c == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('{')) {
            if (const int b = escapeAt(text, i); b >= 0) {
                r.bytes.append(char(b));
                i += 5;
                continue;
            }
            if (const qsizetype len = checksumAt(text, i, r.bytes); len > 0) {
                i += len;
                continue;
            }
            return refused(i, QCoreApplication::translate("SendText", "unknown name"));
        }
        // One number: an optional 0x, then hex digits up to the next
        // separator; a run of pairs is several bytes.
        qsizetype from = i;
        const bool prefixed = c == QLatin1Char('0') && i + 1 < n &&
                              (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'));
        if (prefixed) from = i + 2;
        qsizetype end = from;
        while (end < n && hexValue(text[end]) >= 0) ++end;
        // An opening brace may follow the digits directly: "41{sum8}" gives 41 41.
        if (end < n && !text[end].isSpace() && text[end] != QLatin1Char(',') &&
            text[end] != QLatin1Char('{'))
            return refused(end, QCoreApplication::translate("SendText", "\"%1\", not a hex digit,").arg(text[end]));
        const qsizetype digits = end - from;
        // Only a bare 0x gets here, since any other character that is not a hex digit was refused
        // just above.
        if (digits == 0)
            return refused(from, QCoreApplication::translate("SendText", "a hex digit missing"));
        if (prefixed && digits > 2)
            return refused(from + 2, QCoreApplication::translate("SendText", "more than one byte after 0x"));
        // A lone digit is a whole byte, so "A" is 0A, but "123" is refused because its pairs could
        // be split in two ways.
        if (digits == 1) {
            r.bytes.append(char(hexValue(text[from])));
        } else if (digits % 2 != 0) {
            return refused(end - 1, QCoreApplication::translate("SendText", "an odd number of hex digits"));
        } else {
            for (qsizetype k = from; k < end; k += 2)
                r.bytes.append(char(hexValue(text[k]) * 16 + hexValue(text[k + 1])));
        }
        i = end;
    }
    return r;
}

SendBytes ParseEntry(const QString& text, EntryMode mode, TextEncoding encoding) {
    return mode == EntryMode::Hex ? ParseHexEntry(text) : ParseSendText(text, encoding);
}

// Takes "12:00:00> 1> ", a marker and "OK" to "OK": the prompt is found at 8, the port tag at 10,
// the marker at 13, and the rest is returned. A line that does not fit this form comes back
// unchanged.
QString CopiedLinePayload(const QString& line) {
    // "time> " [ "1> " | "2> " ] marker payload; the marker (1..3) is what
    // no typed text has.
    const qsizetype prompt = line.indexOf(QLatin1String("> "));
    if (prompt < 0 || prompt > 40) return line;
    qsizetype at = prompt + 2;
    if (at + 3 < line.size() && (line[at] == QLatin1Char('1') || line[at] == QLatin1Char('2')) &&
        line[at + 1] == QLatin1Char('>') && line[at + 2] == QLatin1Char(' '))
        at += 3;
    if (at >= line.size()) return line;
    const char16_t marker = line[at].unicode();
    if (marker < 1 || marker > 3) return line;
    // A control character ahead of the prompt means this is not a time, so the line is kept whole.
    for (qsizetype k = 0; k < prompt; ++k)
        if (line[k].unicode() < 0x20) return line;
    return line.mid(at + 1);
}

QString PastedFieldText(const QString& text) {
    // CR LF is tried first; otherwise it would count as two breaks and add an empty line.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = text.split(lineBreak);
    // One break at the very end is dropped, so a single copied line does not bring a line end with
    // it.
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines) line = CopiedLinePayload(line);
    return lines.join(QStringLiteral("{#0D}{#0A}"));
}

// The sum wraps at 256: the bytes FF 02 give 01.
quint8 Sum8(QByteArrayView data) {
    quint8 sum = 0;
    for (const char c : data) sum = quint8(sum + quint8(c));
    return sum;
}

quint8 Xor8(QByteArrayView data) {
    quint8 x = 0;
    for (const char c : data) x ^= quint8(c);
    return x;
}

// Works from the low bit up with the reversed polynomial; the start value means no data gives
// FFFF. "123456789" gives 4B37.
quint16 Crc16Modbus(QByteArrayView data) {
    quint16 crc = 0xFFFF;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// Works from the high bit down and starts at 0, the variant also known as XMODEM; another start
// value would change the results. "123456789" gives 31C3.
quint16 Crc16Ccitt(QByteArrayView data) {
    quint16 crc = 0;
    for (const char c : data) {
        crc ^= quint16(quint8(c) << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint32 Crc32(QByteArrayView data) {
    // Built once, on the first call: each entry is the effect of eight bit steps on one byte
    // value, so the loop below needs one lookup per byte.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) crc = table[(crc ^ quint8(c)) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the start value when there is no data, giving 0; "123456789"
    // gives CBF43926.
    return crc ^ 0xFFFFFFFFu;
}
