#include "core/session/framecutter.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A frame as the tables write it: its data in hex, then the end bytes and
// the flags it carries.
std::string describe(const Frame& f) {
    std::string s = f.data.toHex(' ').toStdString();
    if (!f.end.isEmpty()) s += " end " + f.end.toHex(' ').toStdString();
    if (f.bad) s += " bad";
    if (f.cut) s += " cut";
    if (f.junk) s += " junk";
    return s;
}

using Described = std::vector<std::string>;

// Feeds the chunks as reads 1000 µs apart (100 µs a character) and finishes.
QList<Frame> cut(FrameCutter c, const QList<QByteArrayView>& chunks) {
    QList<Frame> out;
    qint64 t = 0;
    for (QByteArrayView chunk : chunks)
        c.feed(chunk, t += 1000, 100, out);
    c.finish(out);
    return out;
}

Described described(const QList<Frame>& frames) {
    Described d;
    for (const Frame& f : frames)
        d.push_back(describe(f));
    return d;
}

QByteArray rawOf(const QList<Frame>& frames) {
    QByteArray all;
    for (const Frame& f : frames)
        all += f.raw;
    return all;
}

// COBS as its definition gives it: each zero, and the end, closes a block
// that starts with its length plus one; 254 bytes without a zero make a full
// block (code FF) that implies no zero, started only when more bytes follow.
QByteArray cobsEncode(const QByteArray& payload) {
    QByteArray out, block;
    auto close = [&] {
        out += char(block.size() + 1);
        out += block;
        block.clear();
    };
    for (const char c : payload) {
        if (block.size() == 254) close();
        if (c == 0)
            close();
        else
            block += c;
    }
    close();
    out += '\0';
    return out;
}

// SLIP as RFC 1055 gives it: END and ESC escaped, END after the packet.
QByteArray slipEncode(const QByteArray& payload) {
    QByteArray out;
    for (const char c : payload) {
        if (c == char(0xC0))
            out += hex("dbdc");
        else if (c == char(0xDB))
            out += hex("dbdd");
        else
            out += c;
    }
    out += char(0xC0);
    return out;
}

struct Case {
    const char* name;
    std::function<FrameCutter()> make;
    QByteArray bytes;
    Described frames; // after finish
};

class FrameCutting : public ::testing::TestWithParam<Case> {};

// The same frames come out for one read, and for two or three reads cut at
// every pair of places; the raw bytes always give back the stream.
TEST_P(FrameCutting, SameFramesHoweverTheReadsSplit) {
    const Case& c = GetParam();
    const QByteArrayView b(c.bytes);
    const QList<Frame> whole = cut(c.make(), {b});
    ASSERT_EQ(described(whole), c.frames);
    ASSERT_EQ(rawOf(whole), c.bytes);
    for (qsizetype i = 0; i <= b.size(); ++i)
        for (qsizetype j = i; j <= b.size(); ++j) {
            const QList<Frame> split = cut(c.make(), {b.first(i), b.sliced(i, j - i), b.sliced(j)});
            ASSERT_EQ(described(split), c.frames) << "cut at " << i << " and " << j;
            ASSERT_EQ(rawOf(split), c.bytes) << "cut at " << i << " and " << j;
        }
}

FrameCutter aa55Length() {
    return FrameCutter::byLengthField({hex("aa55"), 2, 1, false, 0});
}

INSTANTIATE_TEST_SUITE_P(
    FrameStreams, FrameCutting,
    ::testing::Values(
        Case{"FlagByte",
             [] { return FrameCutter::byEndBytes(hex("7e")); },
             hex("01027e037e"),
             {"01 02 end 7e", "03 end 7e"}},
        Case{"CrLf",
             [] { return FrameCutter::byEndBytes("\r\n"); },
             "ab\r\n\rc\r\n",
             {"61 62 end 0d 0a", "0d 63 end 0d 0a"}},
        // Bare ends join the next frame's raw bytes instead of making empty frames.
        Case{"BareEndsMakeNoFrame",
             [] { return FrameCutter::byEndBytes("\r\n"); },
             "\r\n\r\nx\r\n",
             {"78 end 0d 0a"}},
        // An end that overlaps itself: AA AA ends the frame only after a body.
        Case{"OverlappingEnd",
             [] { return FrameCutter::byEndBytes(hex("aaaa")); },
             hex("01aaaaaa02aaaa"),
             {"01 end aa aa", "aa 02 end aa aa"}},
        Case{"NoEndAtClose",
             [] { return FrameCutter::byEndBytes(hex("7e")); },
             hex("7e0102"),
             {"01 02 bad"}},
        Case{"CobsBlocks",
             [] { return FrameCutter::byCobs(); },
             hex("0311220233000102110100"),
             {"11 22 00 33 end 00", "00 11 00 end 00"}},
        Case{"CobsEmptyPacketAndBareZeros",
             [] { return FrameCutter::byCobs(); },
             hex("0000010000"),
             {" end 00", ""}},
        Case{"CobsShortBlock",
             [] { return FrameCutter::byCobs(); },
             hex("0511220003aabb00"),
             {"11 22 end 00 bad", "aa bb end 00"}},
        Case{"SlipEscapes",
             [] { return FrameCutter::bySlip(); },
             hex("c0dbdcdbdd01c0c0"),
             {"c0 db 01 end c0", ""}},
        Case{"SlipBadEscape",
             [] { return FrameCutter::bySlip(); },
             hex("01db41c002c0"),
             {"01 41 end c0 bad", "02 end c0"}},
        Case{"SlipEscBeforeEnd",
             [] { return FrameCutter::bySlip(); },
             hex("01dbc002c0"),
             {"01 end c0 bad", "02 end c0"}},
        Case{"Fixed",
             [] { return FrameCutter::byFixedLength(3); },
             hex("0102030405060708"),
             {"01 02 03", "04 05 06", "07 08 bad"}},
        Case{"LengthWithJunk",
             aa55Length,
             hex("0011aa5502abcdaa550100"),
             {"00 11 junk", "aa 55 02 ab cd", "aa 55 01 00"}},
        // AA AA 55: the first AA is junk, the sync starts at the second.
        Case{"LengthFalseStart", aa55Length, hex("aaaa5501ee"), {"aa junk", "aa 55 01 ee"}},
        Case{"LengthJunkBetweenFrames",
             aa55Length,
             hex("aa5500aa11aa5500"),
             {"aa 55 00", "aa 11 junk", "aa 55 00"}},
        Case{"LengthCutShortAtClose",
             aa55Length,
             hex("aa5505010203aa"),
             {"aa 55 05 01 02 03 aa bad"}},
        // A two-byte big-endian field counting the whole frame.
        Case{"LengthOfWholeFrame",
             [] {
                 return FrameCutter::byLengthField({"$", 1, 2, true, -3});
             },
             hex("2400054142240003"),
             {"24 00 05 41 42", "24 00 03"}},
        // The length of the payload, a two-byte check after it.
        Case{"LengthBeforeCheck",
             [] {
                 return FrameCutter::byLengthField({hex("7e"), 1, 1, false, 2});
             },
             hex("7e02a1a2c1c27e00c1c2"),
             {"7e 02 a1 a2 c1 c2", "7e 00 c1 c2"}},
        Case{"LengthShorterThanHeader",
             [] {
                 return FrameCutter::byLengthField({hex("7e"), 1, 1, false, -3});
             },
             hex("7e017e047e"),
             {"7e 01 bad", "7e 04 7e"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Published COBS examples, and a bad block length that says why.
TEST(FrameCobs, KnownEncodingsDecode) {
    QByteArray b254, b255From0, b255From1;
    for (int k = 1; k <= 254; ++k)
        b254 += char(k);
    for (int k = 0; k <= 254; ++k)
        b255From0 += char(k);
    for (int k = 1; k <= 255; ++k)
        b255From1 += char(k);
    const struct {
        QByteArray encoded, decoded;
    } cases[] = {
        {hex("010100"), hex("00")},
        {hex("01010100"), hex("0000")},
        {hex("0102110100"), hex("001100")},
        {hex("031122023300"), hex("11220033")},
        {hex("051122334400"), hex("11223344")},
        {hex("021101010100"), hex("11000000")},
        {char(0xFF) + b254 + '\0', b254},
        {hex("01ff") + b255From0.mid(1) + '\0', b255From0},
        {char(0xFF) + b255From1.first(254) + hex("02ff00"), b255From1},
    };
    for (const auto& c : cases) {
        const QList<Frame> frames = cut(FrameCutter::byCobs(), {c.encoded});
        ASSERT_EQ(frames.size(), 1) << c.encoded.toHex().toStdString();
        EXPECT_EQ(frames[0].data, c.decoded) << c.encoded.toHex().toStdString();
        EXPECT_FALSE(frames[0].bad);
        // The encoder the other tests use agrees with the examples.
        EXPECT_EQ(cobsEncode(c.decoded), c.encoded);
    }
    const QList<Frame> bad = cut(FrameCutter::byCobs(), {hex("05112200")});
    ASSERT_EQ(bad.size(), 1);
    EXPECT_EQ(bad[0].reason,
              QStringLiteral("COBS: the frame ends 2 bytes short of its last block"));
}

// Packets of every kind of byte, encoded here from the definitions, come back
// whole through reads of many sizes.
TEST(FrameCobs, RoundTripsWithSlip) {
    std::mt19937 random(7);
    QList<QByteArray> packets;
    for (int len : {0, 1, 2, 253, 254, 255, 256, 508, 509, 600, 1000})
        for (int rep = 0; rep < 3; ++rep) {
            QByteArray p(len, '\0');
            for (char& c : p) {
                // Plenty of the bytes that matter to the encodings.
                const int pick = int(random() % 8);
                c = pick == 0   ? '\0'
                    : pick == 1 ? char(0xC0)
                    : pick == 2 ? char(0xDB)
                                : char(random());
            }
            packets.append(p);
        }
    for (bool cobs : {true, false}) {
        QByteArray stream;
        for (const QByteArray& p : packets)
            stream += cobs ? cobsEncode(p) : slipEncode(p);
        for (qsizetype chunk : {1, 2, 3, 7, 64, 255, 4096, 100000}) {
            FrameCutter c = cobs ? FrameCutter::byCobs() : FrameCutter::bySlip();
            QList<Frame> out;
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                c.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), at,
                       1, out);
            QList<QByteArray> got;
            for (const Frame& f : out) {
                EXPECT_FALSE(f.bad) << f.reason.toStdString();
                got.append(f.data);
            }
            // SLIP has no empty packet: its END alone is a bare delimiter.
            QList<QByteArray> want = packets;
            if (!cobs) want.removeIf([](const QByteArray& p) { return p.isEmpty(); });
            ASSERT_EQ(got, want) << (cobs ? "COBS" : "SLIP") << ", reads of " << chunk;
            EXPECT_EQ(rawOf(out), stream);
            EXPECT_FALSE(c.hasPending());
        }
    }
}

TEST(FrameSlip, BadEscapeSaysWhich) {
    const QList<Frame> frames = cut(FrameCutter::bySlip(), {hex("01db41c0")});
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].reason, QStringLiteral("SLIP: ESC followed by 41, not DC or DD"));
}

// Times: byte k of a read of n bytes at t arrived at t - (n - k) character
// times, never before the previous read; a frame gets its first byte's time.
TEST(FrameTimes, FirstByteAndEndOfFrame) {
    FrameCutter c = FrameCutter::byCobs();
    QList<Frame> out;
    c.feed(hex("0003"), 1000, 100, out);       // 00 at 800, 03 at 900
    c.feed(hex("1122000211"), 1100, 100, out); // clamped: 20 µs a byte from 1000
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].timeUs, 900); // the bare zero in front does not count
    EXPECT_EQ(out[0].endUs, 1060);
    c.feed(hex("00"), 5000, 100, out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[1].timeUs, 1060);
    EXPECT_EQ(out[1].endUs, 5000);

    FrameCutter l = aa55Length();
    QList<Frame> lout;
    l.feed(hex("99aa"), 1000, 100, lout);
    l.feed(hex("5500"), 2000, 100, lout);
    ASSERT_EQ(lout.size(), 2);
    EXPECT_TRUE(lout[0].junk);
    EXPECT_EQ(lout[0].timeUs, 800);
    EXPECT_EQ(lout[1].timeUs, 900); // the sync's first byte, in the read before
    EXPECT_EQ(lout[1].endUs, 2000);
}

struct Read {
    QByteArray bytes;
    qint64 atUs;
};

struct SilenceCase {
    const char* name;
    double silence;
    QList<Read> reads;
    struct Want {
        QByteArray data;
        qint64 timeUs;
    };
    QList<Want> frames; // before finish
};

class FrameSilence : public ::testing::TestWithParam<SilenceCase> {};

// 100 µs a character throughout.
TEST_P(FrameSilence, GapsBetweenReadsEndFrames) {
    const SilenceCase& c = GetParam();
    FrameCutter cutter = FrameCutter::bySilence(c.silence);
    QList<Frame> out;
    for (const Read& r : c.reads)
        cutter.feed(r.bytes, r.atUs, 100, out);
    ASSERT_EQ(out.size(), c.frames.size());
    for (qsizetype k = 0; k < out.size(); ++k) {
        EXPECT_EQ(out[k].data, c.frames[k].data) << k;
        EXPECT_EQ(out[k].raw, c.frames[k].data) << k;
        EXPECT_EQ(out[k].timeUs, c.frames[k].timeUs) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FrameGaps, FrameSilence,
    ::testing::Values(
        // 3 bytes at 1300 came at 1000..1300: no gap after the read at 1000.
        SilenceCase{
            "BackToBack", 3.5, {{"abcd", 1000}, {"efg", 1300}, {"h", 2000}}, {{"abcdefg", 600}}},
        // The second read's first byte came 350 µs after the first read.
        SilenceCase{"ExactlyTheSilence",
                    3.5,
                    {{"ab", 1000}, {"cd", 1550}, {"e", 3000}},
                    {{"ab", 800}, {"cd", 1350}}},
        SilenceCase{
            "JustUnderTheSilence", 3.5, {{"ab", 1000}, {"cd", 1549}, {"e", 3000}}, {{"abcd", 800}}},
        // A read's bytes never arrived before the previous read: 10 bytes
        // 50 µs after a read came after it, with no silence.
        SilenceCase{"ClampedToPreviousRead",
                    1.5,
                    {{"ab", 1000}, {"0123456789", 1050}, {"z", 1500}},
                    {{"ab0123456789", 800}}},
        SilenceCase{"ManySmallFrames",
                    1,
                    {{"a", 1000}, {"b", 1200}, {"c", 1400}, {"d", 1500}},
                    {{"a", 900}, {"b", 1100}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that came back to back in two frames with a gap of 500 µs, read at
// every pair of places inside the frames: the same frames and first-byte
// times each time.
TEST(FrameSilenceSplit, ReadsInsideFramesChangeNothing) {
    const QByteArray a = "0123456", b = "ABCDE";
    const double charUs = 100;
    const qint64 aStart = 10000, bStart = aStart + a.size() * 100 + 500;
    auto endOf = [&](qint64 start, qsizetype k) { return start + (k + 1) * 100; };
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j) {
            FrameCutter c = FrameCutter::bySilence(3.5);
            QList<Frame> out;
            c.feed(QByteArrayView(a).first(i), endOf(aStart, i - 1), charUs, out);
            if (i < a.size())
                c.feed(QByteArrayView(a).sliced(i), endOf(aStart, a.size() - 1), charUs, out);
            c.feed(QByteArrayView(b).first(j), endOf(bStart, j - 1), charUs, out);
            if (j < b.size())
                c.feed(QByteArrayView(b).sliced(j), endOf(bStart, b.size() - 1), charUs, out);
            ASSERT_EQ(out.size(), 1) << i << " " << j;
            EXPECT_EQ(out[0].data, a);
            EXPECT_EQ(out[0].timeUs, aStart);
            EXPECT_EQ(c.dueAtUs(), endOf(bStart, b.size() - 1) + 350);
            EXPECT_FALSE(c.flush(endOf(bStart, b.size() - 1) + 349, out));
            EXPECT_TRUE(c.flush(endOf(bStart, b.size() - 1) + 350, out));
            ASSERT_EQ(out.size(), 2);
            EXPECT_EQ(out[1].data, b);
            EXPECT_EQ(out[1].timeUs, bStart);
            EXPECT_FALSE(c.hasPending());
            EXPECT_EQ(c.dueAtUs(), std::nullopt);
        }
}

TEST(FrameSilenceSplit, FlushDoesNothingForOtherRules) {
    FrameCutter c = FrameCutter::byEndBytes("\n");
    QList<Frame> out;
    c.feed("abc", 1000, 100, out);
    EXPECT_FALSE(c.flush(1000000, out));
    EXPECT_EQ(c.dueAtUs(), std::nullopt);
    EXPECT_TRUE(out.isEmpty());
}

// A length field that claims 4 GB is refused at once: nothing is held for
// it, and the next sync starts the next frame.
TEST(FrameLength, HugeLengthResynchronises) {
    FrameCutter c = FrameCutter::byLengthField({hex("aa"), 1, 4, false, 0});
    QList<Frame> out;
    c.feed(hex("aaffffffff"), 1000, 100, out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].bad);
    EXPECT_EQ(out[0].raw, hex("aaffffffff"));
    EXPECT_EQ(out[0].reason, QStringLiteral("length 4294967295 beyond the limit of 65536 bytes"));
    EXPECT_EQ(c.bufferedSize(), 0);
    c.feed(hex("1234aa0200000001020000"), 2000, 100, out);
    EXPECT_EQ(described(out),
              (Described{"aa ff ff ff ff bad", "12 34 junk", "aa 02 00 00 00 01 02"}));
    EXPECT_EQ(c.bufferedSize(), 2);
    c.finish(out);
    EXPECT_EQ(described(out).back(), "00 00 junk");
}

TEST(FrameLength, LimitIsSettable) {
    FrameCutter c = FrameCutter::byLengthField({hex("aa"), 1, 2, true, 0});
    c.setLimit(10);
    QList<Frame> out;
    c.feed(hex("aa0007") + QByteArray(7, 'x') + hex("aa0008") + QByteArray(8, 'y'), 1000, 1, out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_FALSE(out[0].bad);
    EXPECT_EQ(out[0].data.size(), 10);
    EXPECT_EQ(out[1].reason, QStringLiteral("length 8 beyond the limit of 10 bytes"));
    EXPECT_EQ(c.bufferedSize(), 8); // the y's wait as junk for a sync
    c.finish(out);
    ASSERT_EQ(out.size(), 3);
    EXPECT_TRUE(out[2].junk);
    EXPECT_EQ(out[2].raw, QByteArray(8, 'y'));
}

// 100 MB with no end, in 64 KiB reads: every rule cuts at its limit and holds
// no more than that (and its decoding) between reads.
TEST(FrameLimit, StreamWithNoEndStaysBounded) {
    const qsizetype chunkSize = 64 * 1024;
    const qint64 total = 100LL * 1000 * 1000;
    // Bytes 01..BF: no zero, no SLIP END or ESC; 7E made 7F.
    QByteArray noEnd(chunkSize, '\0');
    for (qsizetype k = 0; k < chunkSize; ++k)
        noEnd[k] = char(0x01 + k % 0xBF);
    noEnd.replace(char(0x7E), char(0x7F));
    const QByteArray zeros(chunkSize, '\0');
    struct Rule {
        const char* name;
        FrameCutter cutter;
        bool junk;
        const QByteArray& bytes;
        bool cut = true;
    } rules[] = {
        {"silence", FrameCutter::bySilence(3.5), false, noEnd},
        {"end bytes", FrameCutter::byEndBytes(hex("7e")), false, noEnd},
        {"COBS without zeros", FrameCutter::byCobs(), false, noEnd},
        {"SLIP without END", FrameCutter::bySlip(), false, noEnd},
        {"length field never synced", FrameCutter::byLengthField({hex("00"), 1, 1, false, 0}), true,
         noEnd},
        // Delimiters alone come out as empty frames of the limit's size.
        {"COBS of zeros only", FrameCutter::byCobs(), false, zeros, false},
    };
    for (Rule& r : rules) {
        qint64 fed = 0, out = 0, frames = 0;
        bool allCut = true, kindRight = true;
        const auto onFrame = [&](Frame&& f) {
            out += f.raw.size();
            ++frames;
            allCut = allCut && f.cut == r.cut && f.raw.size() <= r.cutter.limit();
            kindRight = kindRight && f.junk == r.junk;
        };
        qint64 t = 0;
        while (fed < total) {
            // Back to back at 1 µs a byte: no silence anywhere.
            r.cutter.feed(r.bytes, t += chunkSize, 1, onFrame);
            fed += chunkSize;
            ASSERT_LE(r.cutter.bufferedSize(), 2 * r.cutter.limit()) << r.name;
        }
        EXPECT_TRUE(allCut) << r.name;
        EXPECT_TRUE(kindRight) << r.name;
        EXPECT_GE(frames, total / r.cutter.limit() - 1) << r.name;
        r.cutter.finish(onFrame);
        EXPECT_EQ(out, fed) << r.name;
        EXPECT_EQ(r.cutter.bufferedSize(), 0) << r.name;
    }
}

// A cut frame keeps its decoding: the pieces put together are the packet.
TEST(FrameLimit, CutPiecesDecodeAsOne) {
    QByteArray packet;
    for (int k = 0; k < 3000; ++k)
        packet += char(k % 7 == 0 ? 0 : k % 7 == 1 ? 0xC0 : k);
    for (bool cobs : {true, false}) {
        FrameCutter c = cobs ? FrameCutter::byCobs() : FrameCutter::bySlip();
        c.setLimit(100);
        QList<Frame> out;
        c.feed(cobs ? cobsEncode(packet) : slipEncode(packet), 1000, 1, out);
        ASSERT_GT(out.size(), 20);
        QByteArray data;
        for (qsizetype k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].cut, k + 1 < out.size());
            EXPECT_FALSE(out[k].bad);
            EXPECT_LE(out[k].raw.size(), 101);
            data += out[k].data;
        }
        EXPECT_EQ(data, packet) << (cobs ? "COBS" : "SLIP");
    }
}

// The limit counts data: a frame of exactly the limit still ends at its end
// bytes, even when they arrive right at the limit; a byte more is cut, and a
// CR held back at the cut still ends the next frame with its LF.
TEST(FrameLimit, EndBytesAtTheLimit) {
    FrameCutter c = FrameCutter::byEndBytes("\r\n");
    c.setLimit(4);
    QList<Frame> out;
    const QByteArray stream = "abcd\r\nabcde\r\nabcd\rx\r\nabcdefgh\r\n";
    for (qsizetype k = 0; k < stream.size(); ++k)
        c.feed(stream.mid(k, 1), 1000 + k, 1, out);
    EXPECT_EQ(described(out), (Described{"61 62 63 64 end 0d 0a", "61 62 63 64 cut", "65 end 0d 0a",
                                         "61 62 63 64 cut", "0d 78 end 0d 0a", "61 62 63 64 cut",
                                         "65 66 67 68 end 0d 0a"}));
    EXPECT_EQ(rawOf(out), stream);
}

} // namespace
