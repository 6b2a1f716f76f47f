/*
 * Checks the frame verifier from two sides: a table of frames with known outcomes, and a sweep of
 * damaged CRC frames. Each table row passes one complete frame, its check included, to VerifyCheck
 * and compares both the verdict and the exact message. The sweep builds its own good frame with
 * CheckBytes, so it shows that the two functions agree and that damage is noticed, while the table
 * pins the actual values and byte orders.
 */
#include "core/session/framecheck.h"

#include <gtest/gtest.h>

namespace {

// fromHex skips characters that are not hex digits, so a typo here gives a shorter array instead
// of an error. Frames holding zero bytes need this helper, since a plain C string would end at the
// first zero.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The bytes 31 to 39 hex add up to 1DD, so an 8-bit sum keeps DD; XORed together they leave 31.
const QByteArray kCheck = "123456789";
// Must end right after the checksum digits: the rows below chop one character to leave "*4", or
// three to remove "*47" altogether.
const QByteArray kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// Lower-case digits and a CR LF are both deliberate; the expected message repeats the digits as
// "6a".
const QByteArray kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a\r\n";

struct Case {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    CheckKind kind;
    QByteArray frame;
    bool ok;
    // The whole message, compared for good frames as well as bad ones, so any rewording of it must
    // be made here too.
    const char* text;
};

class FrameCheck : public ::testing::TestWithParam<Case> {};

TEST_P(FrameCheck, SaysWhatCameAndWhatWasExpected) {
    const Case& c = GetParam();
    const CheckResult r = VerifyCheck(c.kind, c.frame);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text.toStdString(), c.text);
}

// Check values of "123456789" from the CRC catalogue; the sums by hand.
INSTANTIATE_TEST_SUITE_P(
    FrameCheckKinds, FrameCheck,
    ::testing::Values(
        Case{"None", CheckKind::None, "anything", true, ""},
        Case{"Sum8", CheckKind::Sum8, kCheck + hex("dd"), true, "sum8: DD"},
        Case{"Sum8Bad", CheckKind::Sum8, kCheck + hex("de"), false, "sum8: expected DD, got DE"},
        Case{"Xor8", CheckKind::Xor8, kCheck + hex("31"), true, "xor8: 31"},
        Case{"Xor8Bad", CheckKind::Xor8, kCheck + hex("30"), false, "xor8: expected 31, got 30"},
        Case{"Modbus", CheckKind::Crc16Modbus, kCheck + hex("374b"), true, "CRC-16 Modbus: 37 4B"},
        // The right value in the wrong byte order is a fault.
        Case{"ModbusHighFirst", CheckKind::Crc16Modbus, kCheck + hex("4b37"), false,
             "CRC-16 Modbus: expected 37 4B, got 4B 37"},
        Case{"ModbusRequest", CheckKind::Crc16Modbus, hex("01030000000ac5cd"), true,
             "CRC-16 Modbus: C5 CD"},
        Case{"ModbusRequestBad", CheckKind::Crc16Modbus, hex("01030000000ac5ce"), false,
             "CRC-16 Modbus: expected C5 CD, got C5 CE"},
        Case{"ModbusServer17", CheckKind::Crc16Modbus, hex("1103006b00037687"), true,
             "CRC-16 Modbus: 76 87"},
        Case{"Ccitt", CheckKind::Crc16Ccitt, kCheck + hex("31c3"), true, "CRC-16 CCITT: 31 C3"},
        Case{"CcittLowFirst", CheckKind::Crc16Ccitt, kCheck + hex("c331"), false,
             "CRC-16 CCITT: expected 31 C3, got C3 31"},
        Case{"Crc32", CheckKind::Crc32, kCheck + hex("2639f4cb"), true, "CRC-32: 26 39 F4 CB"},
        Case{"Crc32HighFirst", CheckKind::Crc32, kCheck + hex("cbf43926"), false,
             "CRC-32: expected 26 39 F4 CB, got CB F4 39 26"},
        Case{"Crc32Short", CheckKind::Crc32, "abc", false,
             "CRC-32: the frame is shorter than its 4-byte check"},
        Case{"ModbusOnlyCheck", CheckKind::Crc16Modbus, hex("ffff"), true, "CRC-16 Modbus: FF FF"},
        Case{"Nmea", CheckKind::Nmea, kGga, true, "NMEA: *47"},
        Case{"NmeaLowerCaseAndLineEnd", CheckKind::Nmea, kRmc, true, "NMEA: *6a"},
        Case{"NmeaBad", CheckKind::Nmea, QByteArray(kGga).replace("*47", "*48"), false,
             "NMEA: expected *47, got *48"},
        Case{"NmeaBadField", CheckKind::Nmea, QByteArray(kGga).replace(",08,", ",09,"), false,
             "NMEA: expected *46, got *47"},
        Case{"NmeaOneDigit", CheckKind::Nmea, kGga.chopped(1), false, "NMEA: expected *47, got *4"},
        Case{"NmeaNoChecksum", CheckKind::Nmea, kGga.chopped(3), false, "NMEA: no *hh checksum"},
        Case{"NmeaNoStart", CheckKind::Nmea, kGga.sliced(1), false, "NMEA: no $ or ! at the start"},
        Case{"Lrc", CheckKind::ModbusLrc, ":1103006B00037E\r\n", true, "LRC: 7E"},
        Case{"LrcLowerCase", CheckKind::ModbusLrc, ":1103006b00037e", true, "LRC: 7E"},
        Case{"LrcBad", CheckKind::ModbusLrc, ":1103006B00037F\r\n", false,
             "LRC: expected 7E, got 7F"},
        Case{"LrcNotHex", CheckKind::ModbusLrc, ":11G3006B00037E\r\n", false,
             "LRC: not a hex digit at 3"},
        Case{"LrcOdd", CheckKind::ModbusLrc, ":1103006B00037\r\n", false,
             "LRC: an odd number of hex digits"},
        Case{"LrcNoColon", CheckKind::ModbusLrc, "1103006B00037E\r\n", false,
             "LRC: no ':' at the start"},
        Case{"LrcAlone", CheckKind::ModbusLrc, ":7E\r\n", false, "LRC: no bytes before the LRC"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any one bit wrong, in the data or the check, is caught by each CRC.
TEST(FrameCheckBits, EverySingleBitFlipIsBad) {
    for (CheckKind kind : {CheckKind::Crc16Modbus, CheckKind::Crc16Ccitt, CheckKind::Crc32}) {
        const QByteArray good = hex("01030000000a") + CheckBytes(kind, hex("01030000000a"));
        // Without a valid starting frame, the rejections below would prove nothing.
        ASSERT_TRUE(VerifyCheck(kind, good).ok) << CheckKindName(kind).toStdString();
        // Covers the check bytes too: six data bytes plus a two-byte CRC give 64 flips, plus a
        // four-byte CRC 80.
        for (qsizetype byte = 0; byte < good.size(); ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                // A fresh copy each time keeps exactly one bit wrong; writing to it detaches it
                // from good.
                QByteArray flipped = good;
                // The XOR is done in int, and the cast keeps the low byte: 01 with bit 7 flipped
                // becomes 81.
                flipped[byte] = char(flipped[byte] ^ (1 << bit));
                EXPECT_FALSE(VerifyCheck(kind, flipped).ok)
                    << CheckKindName(kind).toStdString() << " byte " << byte << " bit " << bit;
            }
    }
}

} // namespace
