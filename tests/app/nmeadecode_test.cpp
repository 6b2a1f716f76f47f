/*
 * Checks that NMEA 0183 sentences are split into talker, type and fields, that the checksum is
 * judged and that known fields become named numbers. Most tests decode one sentence and look at
 * its parts; sentences without a ready checksum get theirs from a helper. A sentence with a bad or
 * missing checksum is still read, so its values and its checksum state are tested side by side.
 */
#include "core/session/nmeadecode.h"

#include "core/session/sendtext.h"

#include <gtest/gtest.h>

namespace {

// A sentence with its checksum put on: the xor of the bytes between $ and *.
QByteArray sentence(const QByteArray& body) {
    // The sum is padded to two digits, as one below 10 in hex would otherwise lose its leading
    // zero. Only these digits are put in capitals, not the body.
    return '$' + body + '*' + QByteArray::number(Xor8(body), 16).rightJustified(2, '0').toUpper() +
           "\r\n";
}

// A missing name fails the test by itself, so the 0 returned cannot pass for a real value of 0.
double valueOf(const NmeaSentence& s, const char* name) {
    for (const NamedValue& v : s.values)
        if (v.name == QLatin1String(name)) return v.value;
    ADD_FAILURE() << "no value " << name;
    return 0;
}

TEST(NmeaDecode, GgaPosition) {
    const NmeaSentence s =
        DecodeNmea("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.talker, "GP");
    EXPECT_EQ(s.type, "GGA");
    // The address GPGGA is not counted, while empty fields are.
    EXPECT_EQ(s.fields.size(), 14);
    EXPECT_EQ(s.fields[0], "123519");
    EXPECT_EQ(s.checksum, NmeaChecksum::Good);
    // The last two digits before the point are minutes: 4807.038 is 48 degrees and 7.038 minutes,
    // or 48.1173.
    EXPECT_NEAR(valueOf(s, "lat"), 48 + 7.038 / 60, 1e-9);
    EXPECT_NEAR(valueOf(s, "lon"), 11 + 31.0 / 60, 1e-9);
    EXPECT_EQ(valueOf(s, "fix"), 1);
    EXPECT_EQ(valueOf(s, "satellites"), 8);
    EXPECT_EQ(valueOf(s, "altitude"), 545.4);
    EXPECT_EQ(s.text.toStdString(),
              "GP GGA, 14 fields, checksum good: lat 48.1173, lon 11.5167, fix 1, "
              "satellites 8, hdop 0.9, altitude 545.4");
}

TEST(NmeaDecode, RmcSpeedAndCourse) {
    const NmeaSentence s =
        DecodeNmea("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");
    EXPECT_EQ(s.checksum, NmeaChecksum::Good);
    EXPECT_EQ(valueOf(s, "speedKnots"), 22.4);
    EXPECT_EQ(valueOf(s, "course"), 84.4);
    EXPECT_NEAR(valueOf(s, "lat"), 48.1173, 1e-4);
}

// South and west are negative; three-digit longitudes keep their degrees.
TEST(NmeaDecode, Hemispheres) {
    // Degrees are what stands before the two minute digits: 15112.600 is 151 degrees and 12.6
    // minutes, 07400.600 is 74 and 0.6.
    const struct {
        QByteArray body;
        double lat, lon;
    } cases[] = {
        {"GNGGA,000000,3351.000,S,15112.600,E,1,05,1.0,10,M,,M,,", -(33 + 51.0 / 60),
         151 + 12.6 / 60},
        {"GNGGA,000000,4042.600,N,07400.600,W,2,05,1.0,10,M,,M,,", 40 + 42.6 / 60,
         -(74 + 0.6 / 60)},
        {"GNRMC,000000,A,0000.000,S,17959.999,W,0,0,010100,,", 0, -(179 + 59.999 / 60)},
    };
    for (const auto& c : cases) {
        const NmeaSentence s = DecodeNmea(sentence(c.body));
        EXPECT_EQ(s.checksum, NmeaChecksum::Good) << c.body.toStdString();
        EXPECT_NEAR(valueOf(s, "lat"), c.lat, 1e-9) << c.body.toStdString();
        EXPECT_NEAR(valueOf(s, "lon"), c.lon, 1e-9) << c.body.toStdString();
    }
}

TEST(NmeaDecode, ChecksumStatesAndOtherSentences) {
    // The satellites went from 08 to 09, which flips the lowest bit of the xor, so 47 becomes 46.
    const NmeaSentence bad =
        DecodeNmea("$GPGGA,123519,4807.038,N,01131.000,E,1,09,0.9,545.4,M,46.9,M,,*47");
    EXPECT_EQ(bad.checksum, NmeaChecksum::Bad);
    EXPECT_TRUE(bad.text.contains("checksum bad (NMEA: expected *46, got *47)"))
        << bad.text.toStdString();
    EXPECT_EQ(valueOf(bad, "satellites"), 9); // still read, marked bad

    const NmeaSentence none = DecodeNmea("$GPGGA,,,,,,0,00,,,M,,M,,\r\n");
    EXPECT_EQ(none.checksum, NmeaChecksum::Missing);
    EXPECT_EQ(none.fields.size(), 14);
    // No position yet: empty fields give no values.
    EXPECT_EQ(none.text.toStdString(), "GP GGA, 14 fields, no checksum: fix 0, satellites 0");

    // The xor leaves out the start character, so the checksum stays good when $ becomes !.
    const NmeaSentence ais =
        DecodeNmea(sentence("AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0").replace('$', '!'));
    EXPECT_EQ(ais.talker, "AI");
    EXPECT_EQ(ais.type, "VDM");
    EXPECT_EQ(ais.checksum, NmeaChecksum::Good);
    EXPECT_TRUE(ais.values.isEmpty());

    // A leading P is a talker of one letter, and the other four make the type.
    const NmeaSentence maker = DecodeNmea(sentence("PGRME,15.0,M,45.0,M,25.0,M"));
    EXPECT_EQ(maker.talker, "P");
    EXPECT_EQ(maker.type, "GRME");

    const NmeaSentence junk = DecodeNmea("hello");
    EXPECT_FALSE(junk.valid);
    EXPECT_TRUE(junk.fields.isEmpty());
}

// Any cut of a sentence decodes without reading past it.
TEST(NmeaDecode, EveryTruncationIsSafe) {
    const QByteArray full = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    for (qsizetype n = 0; n <= full.size(); ++n) {
        const QByteArray cut = full.first(n);
        const NmeaSentence s = DecodeNmea(cut);
        // A lone $ already counts as valid, so valid does not mean complete.
        EXPECT_EQ(s.valid, n > 0);
        EXPECT_FALSE(s.text.isEmpty());
    }
}

} // namespace
