/*
 * Converts between bytes and Windows-1252 text, one character per byte, with a table for 0x80 to
 * 0x9F and equal codes elsewhere. Each byte survives FromAnsi followed by ToAnsi, since no two
 * bytes share a character.
 */
#include "core/platform/codepage.h"

namespace {
// 0x80..0x9F of Windows-1252; the five undefined slots map to their C1 code.
const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

QString FromAnsi(const QByteArray& bytes) {
    QString out;
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kHigh[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

namespace {
// The byte of one character, or -1 when Windows-1252 has none.
int ansiByte(char16_t u) {
    // Codes 0x80 to 0x9F go to the table, where only the five undefined slots match: U+0081 gives
    // 0x81, but U+0080 gives -1. U+20AC gives 0x80.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u) return 0x80 + i;
    return -1;
}
} // namespace

QByteArray ToAnsi(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Works on UTF-16 units, so a character stored as a surrogate pair becomes two question marks.
    for (QChar c : text) {
        const int b = ansiByte(c.unicode());
        out.append(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

QChar FirstWithoutAnsiByte(const QString& text) {
    for (QChar c : text)
        if (ansiByte(c.unicode()) < 0) return c;
    // Unambiguous as "none found", because U+0000 itself has a byte.
    return {};
}

std::optional<QByteArray> ToAnsiExact(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const int b = ansiByte(c.unicode());
        if (b < 0) return std::nullopt;
        out.append(static_cast<char>(b));
    }
    return out;
}
