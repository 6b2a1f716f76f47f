// Sent texts made into bytes: escapes, checksums, hex entry and copied lines.
#include "core/session/sendtext.h"

#include <gtest/gtest.h>

namespace {

// Checks the functions that turn typed text or hex entry into bytes, and those that take a copied
// line back to its text, mostly from tables of input and expected output. ParseSendText keeps an
// unknown {...} as plain text, while ParseHexEntry refuses what it cannot read; both answer with
// SendBytes, which on a refusal holds no bytes but a position. No session or port is involved, and
// the tests share no state. bytesOf spells out expected bytes as integers, so zeros and values
// above 127 can be listed directly.
QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values) out.append(char(v));
    return out;
}

// The CRC catalogue's check values: each algorithm over "123456789".
TEST(SendText, ChecksumsMatchTheirPublishedCheckValues) {
    const QByteArray check("123456789");
    // The digits' codes add up to 477, which is 0x1DD, and the low byte 0xDD is kept.
    EXPECT_EQ(Sum8(check), 0xDD);
    EXPECT_EQ(Xor8(check), 0x31);
    EXPECT_EQ(Crc16Modbus(check), 0x4B37);
    EXPECT_EQ(Crc16Ccitt(check), 0x31C3);
    EXPECT_EQ(Crc32(check), 0xCBF43926u);
    // With no input the Modbus CRC is its starting value, while CRC-32 inverts its all-ones start
    // at the end and so gives 0.
    EXPECT_EQ(Crc16Modbus({}), 0xFFFF);
    EXPECT_EQ(Crc32({}), 0u);
}

TEST(SendText, TextsResolveEscapesAndChecksumsAndKeepEverythingElse) {
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // A checksum covers the bytes made before it, earlier checksums included: {#01}{sum8}{sum8}
    // gives 1, then 1, then 1 + 1 = 2. Byte order differs by name: 0x4B37 goes out as 37 4B for
    // crc16modbus, but 0x31C3 as 31 C3 for crc16ccitt.
    const Case cases[] = {
        {"plain", QStringLiteral("AT+CSQ"), "AT+CSQ"},
        {"escapes either case", QStringLiteral("{#01}a{#0d}{#7f}{#Ff}"), bytesOf({1, 'a', 13, 127, 255})},
        {"NUL", QStringLiteral("x{#00}y"), QByteArray("x\0y", 3)},
        {"not an escape stays text",
         QStringLiteral("{#1}{#GG}{#123}{ #41}{sum}{Sum8}{"),
         "{#1}{#GG}{#123}{ #41}{sum}{Sum8}{"},
        {"an escape after a stray brace", QStringLiteral("{{#41}"), "{A"},
        {"sum8 of what comes before", QStringLiteral("123456789{sum8}"), QByteArray("123456789\xDD")},
        {"xor8", QStringLiteral("123456789{xor8}"), QByteArray("123456789\x31")},
        {"crc16modbus low byte first", QStringLiteral("123456789{crc16modbus}"),
         QByteArray("123456789\x37\x4B")},
        {"crc16ccitt high byte first", QStringLiteral("123456789{crc16ccitt}"),
         QByteArray("123456789\x31\xC3")},
        {"crc32 low byte first", QStringLiteral("123456789{crc32}"),
         QByteArray("123456789\x26\x39\xF4\xCB")},
        {"a checksum covers an earlier one", QStringLiteral("{#01}{sum8}{sum8}"), bytesOf({1, 1, 2})},
        {"text after a checksum", QStringLiteral("{#05}{xor8}!"), bytesOf({5, 5, '!'})},
        {"Modbus read request",
         QStringLiteral("{#01}{#03}{#00}{#00}{#00}{#0A}{crc16modbus}"),
         bytesOf({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD})},
    };
    for (const Case& c : cases) {
        // The texts are plain ASCII, so both encodings must agree; above all, {#Ff} stays the
        // single byte 255 in UTF-8 too.
        for (const TextEncoding enc : {TextEncoding::Windows1252, TextEncoding::Utf8}) {
            const SendBytes r = ParseSendText(c.text, enc);
            EXPECT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(r.bytes, c.bytes) << c.name;
        }
    }
}

TEST(SendText, CharactersFollowTheEncodingAndARefusalNamesItsPlace) {
    const QString text = QStringLiteral("21") + QChar(0x00B0) + QStringLiteral("{#0D}");
    EXPECT_EQ(ParseSendText(text, TextEncoding::Windows1252).bytes, QByteArray("21\xB0\r"));
    EXPECT_EQ(ParseSendText(text, TextEncoding::Utf8).bytes, QByteArray("21\xC2\xB0\r"));

    const SendBytes r =
        ParseSendText(QStringLiteral("{#01}ab") + QChar(0x2192) + QStringLiteral("{crc32}"),
                      TextEncoding::Windows1252);
    EXPECT_FALSE(r.ok());
    // Counted in characters of the text, not in bytes made: {#01} takes places 0 to 4, a and b
    // take 5 and 6, and the arrow is at 7.
    EXPECT_EQ(r.errorAt, 7);
    // The three bytes before the arrow were fine, but a refused text must not be sent in part.
    EXPECT_TRUE(r.bytes.isEmpty());
    EXPECT_TRUE(ParseSendText(QString(QChar(0x2192)), TextEncoding::Utf8).ok());
}

TEST(SendText, TheThreeHexFormsSendTheSameBytes) {
    const QByteArray request = bytesOf({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    // Separators and prefixes may be mixed. A longer run is cut into pairs, so "0000" is two
    // bytes, while a digit standing alone is a byte by itself.
    for (const char* form : {"01 03 00 00 00 0A", "0x01,0x03,0x00,0x00,0x00,0x0A",
                             "01030000000A", "01030000000a", " 0X01, 03 0000 0x00 0a ",
                             "1 3 0 0 0 A"}) {
        const SendBytes r = ParseHexEntry(QString::fromLatin1(form));
        EXPECT_TRUE(r.ok()) << form << ": " << r.error.toStdString();
        EXPECT_EQ(r.bytes, request) << form;
    }
    const SendBytes crc = ParseHexEntry(QStringLiteral("01 03 00 00 00 0A {crc16modbus}"));
    EXPECT_EQ(crc.bytes, request + bytesOf({0xC5, 0xCD}));
    EXPECT_TRUE(ParseHexEntry(QString()).ok());
}

TEST(SendText, AMalformedHexEntryIsRefusedWithItsPosition) {
    struct Case {
        const char* text;
        // Counted from 0. For "013" it is the digit left without a partner, for "0x" the place
        // just past the end, and for an unknown name its opening brace.
        qsizetype at;
    };
    const Case cases[] = {
        {"01 0G", 4},        // not a hex digit
        {"01 03x", 5},
        {"013", 2},          // odd run of digits
        {"0x", 2},           // nothing after 0x
        {"0x123", 4},        // more than one byte after 0x
        {"01 {crc8}", 3},    // unknown name
        {"01;02", 2},
    };
    for (const Case& c : cases) {
        const SendBytes r = ParseHexEntry(QString::fromLatin1(c.text));
        EXPECT_FALSE(r.ok()) << c.text;
        EXPECT_TRUE(r.bytes.isEmpty()) << c.text;
        EXPECT_EQ(r.errorAt, c.at) << c.text;
        // The message counts places from 1 for the reader, so errorAt 4 appears as 5.
        EXPECT_TRUE(r.error.contains(QString::number(c.at + 1))) << r.error.toStdString();
    }
}

TEST(SendText, ACopiedLineGivesItsPayload) {
    struct Case {
        const char* name;
        QString line;
        QString payload;
    };
    // The cut is made at the marker byte, not at "> ": the payload "x> y" survives whole, and a
    // line without a marker comes back unchanged, time stamp and all.
    const Case cases[] = {
        {"received", QStringLiteral("12:00:01> \x01" "OK{#0D}"), QStringLiteral("OK{#0D}")},
        {"sent, with milliseconds", QStringLiteral("12:00:01.250> \x03" "AT"), QStringLiteral("AT")},
        {"second port", QStringLiteral("12:00:01> 2> \x02" "x> y"), QStringLiteral("x> y")},
        {"typed text with a prompt", QStringLiteral("a> b"), QStringLiteral("a> b")},
        {"no marker", QStringLiteral("12:00:01> system"), QStringLiteral("12:00:01> system")},
    };
    for (const Case& c : cases) EXPECT_EQ(CopiedLinePayload(c.line), c.payload) << c.name;

    // Into a one-line field: the list's copy of one line, of two, and text.
    EXPECT_EQ(PastedFieldText(QStringLiteral("12:00:01> \x01" "OK\r\n")), QStringLiteral("OK"));
    // Each line loses its stamp and marker. The break between the two becomes {#0D}{#0A}, as a
    // one-line field cannot hold it, and the break at the very end is dropped.
    EXPECT_EQ(PastedFieldText(QStringLiteral("12:00:01> \x01" "a\r\n12:00:02> \x01" "b\r\n")),
              QStringLiteral("a{#0D}{#0A}b"));
    EXPECT_EQ(PastedFieldText(QStringLiteral("AT+CSQ")), QStringLiteral("AT+CSQ"));
}

} // namespace
