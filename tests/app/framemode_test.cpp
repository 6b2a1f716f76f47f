/*
 * Checks frame mode from its setup texts to the lines it shows. ParseFrameSetup turns a mode, a
 * check and a decoder text into one setup, the setup's cutter splits bytes into frames, and
 * FrameLines writes each frame as a line. The first tests look only at the parsed setup; the later
 * ones send bytes down the whole path through linesOf. A text that can't be parsed leaves its own
 * part empty and adds one error, without spoiling the other parts.
 */
#include "core/session/framemode.h"
#include "core/session/sendtext.h"

#include <gtest/gtest.h>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Cuts the bytes in one read with the setup's rule and finishes.
QList<QByteArray> linesOf(FrameSetup setup, const QByteArray& bytes) {
    QList<Frame> frames;
    // The cutter is used without a test for its presence, so a caller must pass a mode that names
    // a rule; "lines" or a malformed text gives none.
    setup.cutter->feed(bytes, 1'000'000, 100, frames);
    // Frames that no later byte would close come out here. The COBS bytes 03 11 below hold no 00
    // delimiter, so without this call their frame would not be reported.
    setup.cutter->finish(frames);
    FrameLines lines(setup.check, setup.decoder);
    QList<QByteArray> out;
    for (const Frame& f : frames)
        out << lines.lineOf(f).text;
    return out;
}

// Appends the CRC low byte first, the order Modbus RTU uses on the wire: a CRC of 0x1234 goes out
// as 34 12. The payload is taken by value, so the caller's array keeps its length.
QByteArray withCrc(QByteArray payload) {
    const quint16 crc = Crc16Modbus(payload);
    payload.append(char(crc & 0xFF));
    payload.append(char(crc >> 8));
    return payload;
}

TEST(FrameModeTest, ModeTextsGiveTheirRule) {
    struct Case {
        const char* text;
        std::optional<FrameRule> rule; // none: lines
    };
    // Mode names match in any case and with spaces around them. The parts of a length mode are the
    // sync bytes, the offset of the length field, its size, its byte order and a number added to
    // the length, which may be negative. In the last case the sync is itself a comma, so splitting
    // the text at every comma from the left would misread it.
    const Case cases[] = {
        {"", std::nullopt},
        {"lines", std::nullopt},
        {" LINES ", std::nullopt},
        {"silence:3.5", FrameRule::Silence},
        {"silence", FrameRule::Silence},
        {"end:{#0D}{#0A}", FrameRule::EndBytes},
        {"end:;", FrameRule::EndBytes},
        {"cobs", FrameRule::Cobs},
        {"slip", FrameRule::Slip},
        {"fixed:8", FrameRule::FixedLength},
        {"length:{#AA}{#55},2,1,le,2", FrameRule::LengthField},
        {"length:{#2C},1,2,be,-3", FrameRule::LengthField},
        {"length:,,1,1,le,0", FrameRule::LengthField}, // the sync is a comma
    };
    for (const Case& c : cases) {
        const FrameSetup setup =
            ParseFrameSetup(S(c.text), S("none"), S("none"), TextEncoding::Windows1252);
        EXPECT_TRUE(setup.errors.isEmpty())
            << c.text << ": " << setup.errors.join(';').toStdString();
        // Stops the test on a mismatch, because the next line dereferences the cutter whenever a
        // rule is expected.
        ASSERT_EQ(setup.cutter.has_value(), c.rule.has_value()) << c.text;
        if (c.rule) EXPECT_EQ(setup.cutter->rule(), *c.rule) << c.text;
    }
}

TEST(FrameModeTest, MalformedTextsAreReportedAndLeftOut) {
    // Each text breaks one rule: a missing, zero, negative or non-numeric value, a parameter where
    // cobs takes none, or an unknown name. Among the length forms, one lacks its last part, one
    // has no sync, one puts the length field at offset 0, inside the sync, and others have a size
    // of 3, an unknown byte order or a last part that is no number.
    const char* const modes[] = {
        "silence:",
        "silence:0",
        "silence:-1",
        "silence:x",
        "end:",
        "fixed:0",
        "fixed:x",
        "fixed",
        "cobs:1",
        "frames",
        "length:{#AA},2,1,le",
        "length:,2,1,le,0",
        "length:{#AA},0,1,le,0",
        "length:{#AA},1,3,le,0",
        "length:{#AA},1,1,middle,0",
        "length:{#AA},1,1,le,x",
    };
    for (const char* mode : modes) {
        const FrameSetup setup = ParseFrameSetup(S(mode), {}, {}, TextEncoding::Windows1252);
        EXPECT_FALSE(setup.cutter) << mode;
        // The empty check and decoder texts raise no error of their own, so the single entry must
        // be about the mode. The size is asserted first because the next line indexes the list.
        ASSERT_EQ(setup.errors.size(), 1) << mode;
        EXPECT_TRUE(setup.errors[0].startsWith(S("Frame mode"))) << mode;
    }
    const FrameSetup both =
        ParseFrameSetup(S("cobs"), S("crc17"), S("modbus"), TextEncoding::Windows1252);
    EXPECT_TRUE(both.cutter);
    EXPECT_EQ(both.check, CheckKind::None);
    EXPECT_EQ(both.decoder, FrameDecoder::None);
    // Errors come in the order check, then decoder, and the valid cobs mode adds none.
    ASSERT_EQ(both.errors.size(), 2);
    EXPECT_TRUE(both.errors[0].contains(S("crc17")));
    EXPECT_TRUE(both.errors[1].contains(S("modbus")));
}

TEST(FrameModeTest, CheckAndDecoderNames) {
    // Listed in the order of FrameCheckNames, since the loop pairs name and kind by index. A new
    // check has to go into the same place in both, and the size below has to follow. The names are
    // upper-cased to show that case doesn't matter.
    const CheckKind checks[] = {CheckKind::None,        CheckKind::Sum8,       CheckKind::Xor8,
                                CheckKind::Crc16Modbus, CheckKind::Crc16Ccitt, CheckKind::Crc32,
                                CheckKind::Nmea,        CheckKind::ModbusLrc};
    ASSERT_EQ(FrameCheckNames().size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ParseFrameSetup({}, FrameCheckNames()[i].toUpper(), {}, TextEncoding::Utf8).check,
                  checks[i]);
    const FrameDecoder decoders[] = {FrameDecoder::None, FrameDecoder::ModbusRtu,
                                     FrameDecoder::ModbusAscii, FrameDecoder::Nmea,
                                     FrameDecoder::Lua};
    ASSERT_EQ(FrameDecoderNames().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ParseFrameSetup({}, {}, FrameDecoderNames()[i], TextEncoding::Utf8,
                                  QStringLiteral("dec.lua"))
                      .decoder,
                  decoders[i]);
    // lua without its file is no decoder, and says so.
    const FrameSetup noFile = ParseFrameSetup({}, {}, QStringLiteral("lua"), TextEncoding::Utf8);
    EXPECT_EQ(noFile.decoder, FrameDecoder::None);
    EXPECT_EQ(noFile.errors,
              QStringList{QStringLiteral("Frame decoder lua needs a script file (frame_lua)")});
}

TEST(FrameModeTest, ModbusRepliesInHexWithTheBadOneMarkedAndDecoded) {
    // Unit 1, function 3, a count of 4 and four data bytes make 7 bytes; the CRC brings them to 9,
    // the length the fixed:9 rule cuts at.
    const QByteArray good = withCrc(QByteArray::fromHex("0103040001000A"));
    QByteArray bad = withCrc(QByteArray::fromHex("01030400020003"));
    // Flips one bit in the CRC's high byte. The length stays 9, so the frame is still cut at the
    // right place and only the check can fail.
    bad[bad.size() - 1] = char(bad.back() ^ 1);
    const QList<QByteArray> lines = linesOf(
        ParseFrameSetup(S("fixed:9"), S("crc16modbus"), S("modbus-rtu"), TextEncoding::Utf8),
        good + bad);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(FrameHex(good) + "  | ")) << lines[0].constData();
    EXPECT_FALSE(lines[0].contains("BAD"));
    EXPECT_TRUE(lines[0].contains("Read Holding Registers")) << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith(FrameHex(bad) + "  BAD: CRC-16 Modbus"))
        << lines[1].constData();
    // A failed check doesn't stop the decoder: the decoded part follows the BAD mark.
    EXPECT_TRUE(lines[1].contains("  | ")) << lines[1].constData();
}

TEST(FrameModeTest, TextChecksSeeTheLineEnd) {
    const QByteArray sentence =
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    QByteArray wrong = sentence;
    // Only the stated checksum changes, so the characters it covers still add up to 47 and the
    // sentence must be marked.
    wrong.replace("*47", "*48");
    const QList<QByteArray> lines =
        linesOf(ParseFrameSetup(S("end:{#0D}{#0A}"), S("nmea"), S("nmea"), TextEncoding::Utf8),
                sentence + wrong);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0].contains("BAD")) << lines[0].constData();
    EXPECT_TRUE(lines[0].contains("  | GP GGA")) << lines[0].constData();
    EXPECT_TRUE(lines[1].contains("  BAD: ")) << lines[1].constData();
    // LRC of 01 03 00 00 00 01: FB.
    const QList<QByteArray> ascii =
        linesOf(ParseFrameSetup(S("end:{#0A}"), S("lrc"), S("modbus-ascii"), TextEncoding::Utf8),
                ":010300000001FB\r\n:010300000001FC\r\n");
    // This mode ends at LF alone, so the CR before it stays in the frame and the check has to cope
    // with it. The bytes sum to 05, and 100 less 05 in hex is FB; the second line states FC.
    ASSERT_EQ(ascii.size(), 2);
    EXPECT_FALSE(ascii[0].contains("BAD")) << ascii[0].constData();
    EXPECT_TRUE(ascii[0].contains("  | unit 1")) << ascii[0].constData();
    EXPECT_TRUE(ascii[1].contains("  BAD: LRC")) << ascii[1].constData();
}

TEST(FrameModeTest, JunkAndFramingErrorsGiveLines) {
    const QList<QByteArray> junk =
        linesOf(ParseFrameSetup(S("length:{#AA}{#55},2,1,le,0"), {}, {}, TextEncoding::Utf8),
                QByteArray::fromHex("0102AA5502ABCD"));
    // The bytes before the sync come out as a line of their own. In the frame, the byte at offset
    // 2 is 02, so 3 bytes up to the end of the length field, 2 counted bytes and 0 added give 5.
    EXPECT_EQ(junk, (QList<QByteArray>{"junk: 01 02", "AA 55 02 AB CD"}));
    const QList<QByteArray> cobs = linesOf(ParseFrameSetup(S("cobs"), {}, {}, TextEncoding::Utf8),
                                           QByteArray::fromHex("0311"));
    // The code byte 03 promises two more bytes, but only 11 follows. The raw bytes must still be
    // shown, after a reason whose wording is left open here.
    ASSERT_EQ(cobs.size(), 1);
    EXPECT_TRUE(cobs[0].startsWith("bad frame: ")) << cobs[0].constData();
    EXPECT_TRUE(cobs[0].endsWith(": 03 11")) << cobs[0].constData();
}

} // namespace

TEST(FrameModeCount, SaysHowManyAndHowManyBadInOneForm) {
    struct Case {
        qint64 frames, bad;
        const char* text;
    } const cases[] = {
        {0, 0, "0 frames"},       {1, 0, "1 frame"},
        {1204, 3, "3 bad of 1,204 frames"}, {1, 1, "1 bad of 1 frame"},
        {999, 0, "999 frames"},   {12345678, 1000, "1,000 bad of 12,345,678 frames"},
    };
    // The bad count appears only when it isn't zero, and the noun follows the number of frames,
    // not of bad ones. Both numbers get thousands separators.
    for (const Case& c : cases)
        EXPECT_EQ(FrameCountText(c.frames, c.bad), QString::fromLatin1(c.text));
}
