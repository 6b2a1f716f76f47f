// Bytes to screen text: with UTF-8 only well-formed sequences become one
// character and every other byte shows as {#hh}; with Windows-1252 every
// byte is one character.
#include "core/display/displaytext.h"

#include <gtest/gtest.h>

namespace {
// One input with its expected UTF-8 reading; the Windows-1252 reading needs no field because only
// its length is checked. `name` is printed when a case fails. A plain literal converts to `bytes`
// up to its first NUL, so a case with a zero byte would need an explicit length.
struct Case {
    const char* name;
    QByteArray bytes;
    QString utf8;
};

TEST(displayText, Utf8ReadsWellFormedSequencesAndKeepsEveryOtherByte) {
    const QString degree = QString(QChar(0x00B0));
    const QString euro = QString(QChar(0x20AC));
    // The literals are split where a hex digit follows a hex escape: \xB0 written directly before
    // C would be read as the one escape \xB0C.
    const Case cases[] = {
        {"plain ASCII", "23.5 C", QStringLiteral("23.5 C")},
        {"two-byte sign", "23.5 \xC2\xB0" "C", QStringLiteral("23.5 ") + degree + QLatin1Char('C')},
        {"three-byte sign", "\xE2\x82\xAC", euro},
        {"four-byte sign", "\xF0\x9F\x98\x80", QString::fromUcs4(U"\U0001F600")},
        {"lone continuation byte", "\x80", QStringLiteral("{#80}")},
        {"sequence cut by the line end", "ab\xC3", QStringLiteral("ab{#C3}")},
        {"lead byte before ASCII", "\xC3" "A", QStringLiteral("{#C3}A")},
        {"overlong slash", "\xC0\xAF", QStringLiteral("{#C0}{#AF}")},
        {"surrogate half", "\xED\xA0\x80", QStringLiteral("{#ED}{#A0}{#80}")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", QStringLiteral("{#F4}{#90}{#80}{#80}")},
        {"Latin-1 byte", "caf\xE9", QStringLiteral("caf{#E9}")},
        {"marker bytes stay", "\x01" "23 \xC2\xB0", QStringLiteral("\x01" "23 ") + degree},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayText(c.bytes, TextEncoding::Utf8), c.utf8) << c.name;
        // Every byte on the screen, as Windows-1252 shows it.
        EXPECT_EQ(displayText(c.bytes, TextEncoding::Windows1252).size(), c.bytes.size())
            << c.name;
    }
}

// The UTF-8 table above reads these two bytes as a single degree sign; here C2 and B0 each give a
// character of their own.
TEST(displayText, Windows1252ShowsUtf8AsTwoCharacters) {
    EXPECT_EQ(displayText("\xC2\xB0", TextEncoding::Windows1252),
              QString(QChar(0x00C2)) + QChar(0x00B0));
}

TEST(displayText, TypedTextFollowsTheEncoding) {
    const QString degree = QString(QChar(0x00B0));
    EXPECT_EQ(TypedBytes(degree, TextEncoding::Utf8), QByteArray("\xC2\xB0"));
    EXPECT_EQ(TypedBytes(degree, TextEncoding::Windows1252), QByteArray("\xB0"));
    // U+263A has no byte in Windows-1252, so a single ? replaces it, while UTF-8 holds it in three
    // bytes.
    EXPECT_EQ(TypedBytes(QString(QChar(0x263A)), TextEncoding::Windows1252), QByteArray("?"));
    EXPECT_EQ(TypedBytes(QString(QChar(0x263A)), TextEncoding::Utf8), QByteArray("\xE2\x98\xBA"));
}
} // namespace
