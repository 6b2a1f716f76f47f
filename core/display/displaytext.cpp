#include "core/display/displaytext.h"

#include "core/platform/codepage.h"

namespace {
int upperHexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
bool isHex(char c) {
    return upperHexValue(c) >= 0 || (c >= 'a' && c <= 'f');
}

// The length of a checksum name of the send syntax at p ("{crc32}"), or 0.
qsizetype sendNameAt(const char* p, const char* end) {
    for (const QByteArrayView name : SendTextNames())
        if (end - p >= name.size() && QByteArrayView(p, name.size()) == name) return name.size();
    return 0;
}

// The text with the '{' of every code-shaped text that is not one of the
// stored form's own codes, and of every checksum name, written as "{#7B}".
QByteArray escapeLiteralCodes(const QByteArray& bytes) {
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    QByteArray out;
    const char* run = begin;
    for (const char* p = begin; p + 5 <= end; ++p) {
        if (*p != '{') continue;
        const bool codeShaped = p[1] == '#' && p[4] == '}' && isHex(p[2]) && isHex(p[3]);
        if (codeShaped && IsStoredFormCode(p, end)) {
            p += 4;
            continue;
        }
        if (!codeShaped && !sendNameAt(p, end)) continue;
        if (out.isEmpty()) out.reserve(bytes.size() + 8);
        out.append(run, p - run);
        out.append("{#7B}", 5);
        run = p + 1;
    }
    if (run == begin) return bytes;
    out.append(run, end - run);
    return out;
}

// Length of the well-formed UTF-8 sequence at i, or 0 when there is none.
int sequenceLength(const QByteArray& b, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(b[k]); };
    const unsigned char lead = at(i);
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;        // overlong
        else if (lead == 0xED) hi = 0x9F;   // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;        // overlong
        else if (lead == 0xF4) hi = 0x8F;   // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + len > b.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (int k = 2; k < len; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return len;
}
} // namespace

const QList<QByteArrayView>& SendTextNames() {
    static const QList<QByteArrayView> names = {"{sum8}", "{xor8}", "{crc16modbus}",
                                                "{crc16ccitt}", "{crc32}"};
    return names;
}

bool IsStoredFormCode(const char* p, const char* end) {
    if (end - p < 5 || p[0] != '{' || p[1] != '#' || p[4] != '}') return false;
    const int high = upperHexValue(p[2]), low = upperHexValue(p[3]);
    if (high < 0 || low < 0) return false;
    const int code = high * 16 + low;
    return code < 32 || code == 127 || code == '{';
}

QString displayText(const QByteArray& stored, TextEncoding encoding) {
    const QByteArray bytes = stored.contains('{') ? escapeLiteralCodes(stored) : stored;
    if (encoding != TextEncoding::Utf8) return FromAnsi(bytes);
    QString out;
    out.reserve(bytes.size());
    qsizetype plainFrom = 0; // start of the bytes not yet converted
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int len = sequenceLength(bytes, i);
        out += FromAnsi(bytes.mid(plainFrom, i - plainFrom));
        if (len > 0) {
            out += QString::fromUtf8(bytes.constData() + i, len);
            i += len;
        } else {
            // A byte outside any character shows as it can be sent back.
            static const char hex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(bytes[i]);
            const char code[5] = {'{', '#', hex[b >> 4], hex[b & 15], '}'};
            out += QLatin1StringView(code, 5);
            ++i;
        }
        plainFrom = i;
    }
    out += FromAnsi(bytes.mid(plainFrom));
    return out;
}

QByteArray TypedBytes(const QString& text, TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 ? text.toUtf8() : ToAnsi(text);
}
