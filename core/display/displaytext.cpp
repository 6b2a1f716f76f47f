#include "core/display/displaytext.h"

#include "core/platform/codepage.h"

namespace {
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

QString displayText(const QByteArray& bytes, TextEncoding encoding) {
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
