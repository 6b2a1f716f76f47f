#include "core/session/lineassembler.h"

#include <gtest/gtest.h>

namespace {

struct Cut {
    QList<QByteArray> lines;
    QByteArray pending;
    bool operator==(const Cut&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cut& c) {
    os << "lines {";
    for (const QByteArray& l : c.lines)
        os << '"' << l.toStdString() << "\" ";
    return os << "} pending \"" << c.pending.toStdString() << '"';
}

Cut feed(const QList<QByteArrayView>& chunks, bool crLfOne) {
    LineAssembler a;
    a.setCrLfEndsOneLine(crLfOne);
    Cut c;
    for (QByteArrayView chunk : chunks)
        a.feed(chunk, 1, c.lines);
    c.pending = a.pending();
    return c;
}

struct Case {
    const char* name;
    QByteArray bytes;
    Cut partRule; // CR LF gives an empty line
    Cut crLfOne;  // CR LF ends one line
};

class LineAssembly : public ::testing::TestWithParam<Case> {};

// Every way of cutting the bytes into two or three reads gives the same lines
// as one read.
TEST_P(LineAssembly, SameLinesHoweverTheReadsSplit) {
    const Case& c = GetParam();
    const QByteArrayView b(c.bytes);
    for (bool crLfOne : {false, true}) {
        const Cut& want = crLfOne ? c.crLfOne : c.partRule;
        ASSERT_EQ(feed({b}, crLfOne), want) << "one read, crLfOne " << crLfOne;
        const qsizetype n = b.size();
        const qsizetype step = n > 40 ? 7 : 1; // long inputs: a sample of cuts
        for (qsizetype i = 0; i <= n; i += step)
            for (qsizetype j = i; j <= n; j += step)
                ASSERT_EQ(feed({b.first(i), b.sliced(i, j - i), b.sliced(j)}, crLfOne), want)
                    << "cut at " << i << " and " << j << ", crLfOne " << crLfOne;
    }
}

const QByteArray x129(129, 'x'), x130(130, 'x');

INSTANTIATE_TEST_SUITE_P(
    Bytes, LineAssembly,
    ::testing::Values(
        Case{"CrLf", "AB\r\nCD\n", {{"AB", "", "CD"}, ""}, {{"AB", "CD"}, ""}},
        Case{"LfCrAndCr", "AB\n\rCD\r", {{"AB", "CD"}, ""}, {{"AB", "CD"}, ""}},
        Case{"Mixed", "a\n\rb\rc\r\nd", {{"a", "b", "c", ""}, "d"}, {{"a", "b", "c"}, "d"}},
        Case{"CrCrIsTwoBreaks", "\r\r", {{"", ""}, ""}, {{"", ""}, ""}},
        Case{"LfCrCr", "\n\r\r", {{"", ""}, ""}, {{"", ""}, ""}},
        // The LF and the CR between the two pairs form an LF CR pair of their own.
        Case{"CrLfCrLf", "a\r\n\r\nb", {{"a", "", ""}, "b"}, {{"a", ""}, "b"}},
        Case{"ControlBytesStayRaw", "x\x07y\n", {{"x\x07y"}, ""}, {{"x\x07y"}, ""}},
        Case{"NoBreak", "partial", {{}, "partial"}, {{}, "partial"}},
        Case{"LongLineCutAt130",
             QByteArray(300, 'x'),
             {{x130, x130}, QByteArray(40, 'x')},
             {{x130, x130}, QByteArray(40, 'x')}},
        Case{"Line129AndBreak", x129 + "\n", {{x129}, ""}, {{x129}, ""}},
        // The 130th character ends the line; the break after it ends another.
        Case{"Line130AndBreak", x130 + "\r\n", {{x130, "", ""}, ""}, {{x130, ""}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Long mixed input (breaks, pairs, control bytes, bytes above 127, runs past
// the limit): one read, reads of odd sizes and byte-by-byte reads, which take
// the block search and the byte loop through every alignment, cut alike.
TEST(LineAssembly, LongMixedStreamCutsAlikeInAnyReadSize) {
    QByteArray stream;
    quint32 seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const char specials[] = {'\r', '\n', '\x07', '\0', char(0xC3), char(0x9F)};
    while (stream.size() < 20000) {
        const quint32 r = next() >> 8;
        const int run = int(r % 180); // sometimes past the 130 limit
        for (int i = 0; i < run; ++i)
            stream += char('a' + int(next() >> 10) % 26);
        stream += specials[(r >> 8) % 6];
    }
    const QByteArrayView all(stream);
    for (bool crLfOne : {false, true}) {
        const Cut whole = feed({all}, crLfOne);
        ASSERT_GT(whole.lines.size(), 100);
        for (qsizetype step : {1, 5, 17, 64, 4095}) {
            QList<QByteArrayView> reads;
            for (qsizetype at = 0; at < all.size(); at += step)
                reads << all.sliced(at, std::min(step, all.size() - at));
            ASSERT_EQ(feed(reads, crLfOne), whole) << "reads of " << step << " bytes";
        }
    }
}

TEST(FindLineBreak, FirstCrOrLfAtAnyPosition) {
    for (int len : {1, 15, 16, 17, 40, 130}) {
        for (int at = 0; at < len; ++at) {
            for (char brk : {'\r', '\n'}) {
                QByteArray b(len, 'x');
                b[at] = brk;
                if (at + 1 < len) b[len - 1] = '\n';
                EXPECT_EQ(FindLineBreak(b.constData(), len), b.constData() + at)
                    << "len " << len << " at " << at;
            }
        }
        const QByteArray none(len, char(0x8D)); // CR with the top bit set is no break
        EXPECT_EQ(FindLineBreak(none.constData(), len), nullptr) << "len " << len;
    }
}

TEST(FindLineBreak, ControlFlagCountsOnlyTheBytesBeforeTheBreak) {
    for (int len : {1, 15, 16, 17, 40, 130}) {
        for (int c = 0; c < len; ++c) {
            for (char ctl : {'\0', '\x1B', '\x7F'}) {
                // No break, the break before the control byte, and after it.
                for (int brk : {-1, c - 1, c + 1}) {
                    if (brk >= len || (brk < 0 && brk != -1)) continue;
                    QByteArray b(len, char(0x9B)); // top bit set: printable here
                    b[c] = ctl;
                    if (brk >= 0) b[brk] = '\n';
                    bool control = false;
                    const char* at = FindLineBreak(b.constData(), len, control);
                    EXPECT_EQ(at, brk >= 0 ? b.constData() + brk : nullptr);
                    EXPECT_EQ(control, brk < 0 || c < brk)
                        << "len " << len << " control at " << c << " break at " << brk;
                }
            }
        }
        bool control = false;
        const QByteArray plain(len, 'x');
        FindLineBreak(plain.constData(), len, control);
        EXPECT_FALSE(control) << "len " << len;
    }
}

TEST(LineAssembly, TellsWhichLinesHoldControlBytesHoweverTheReadsSplit) {
    // The ESC in the first line comes in a read before the line's end; the
    // line after it, cut by the length limit, and the last one have none.
    const QByteArray all = "ab\x1B" + QByteArray(20, 'c') + "\r\n" + QByteArray(140, 'd') + "e\n";
    for (qsizetype step : {1, 2, 3, 7, 16, 300}) {
        LineAssembler a;
        a.setCrLfEndsOneLine(true);
        QList<QPair<QByteArray, bool>> lines;
        for (qsizetype at = 0; at < all.size(); at += step)
            a.feedEach(QByteArrayView(all).sliced(at, std::min(step, all.size() - at)), 1,
                       [&](QByteArrayView line, bool control) {
                           lines.append({line.toByteArray(), control});
                       });
        ASSERT_EQ(lines.size(), 3) << "reads of " << step;
        EXPECT_TRUE(lines[0].second) << "reads of " << step;
        EXPECT_FALSE(lines[1].second) << "reads of " << step;
        EXPECT_FALSE(lines[2].second) << "reads of " << step;
    }
}

TEST(LineTimeOut, FinishesOnlyAfterMoreThanTheLimitAndSurvivesTheCounterWrap) {
    LineAssembler a;
    QList<QByteArray> out;
    a.feed("abc", 1000, out);
    EXPECT_EQ(a.dueIn(1000, 250), 251);
    EXPECT_EQ(a.dueIn(1300, 250), 0);
    EXPECT_FALSE(a.timeOut(1250, 250, out));
    EXPECT_TRUE(a.timeOut(1251, 250, out));
    EXPECT_EQ(out, QList<QByteArray>{"abc"});
    EXPECT_FALSE(a.hasPending());
    EXPECT_FALSE(a.dueIn(5000, 250).has_value());

    out.clear();
    a.feed("wrap", 0xFFFFFF00u, out);
    EXPECT_FALSE(a.timeOut(0x100u, 250, out)); // wrapped: negative difference
    EXPECT_TRUE(out.isEmpty());
}

TEST(LineAssemblerState, ResetForgetsTheLineAndAHalfSeenBreak) {
    LineAssembler a;
    QList<QByteArray> out;
    a.feed("x\n", 1, out);
    a.reset();
    a.feed("\ry\n", 1, out); // the CR is no longer the LF's partner
    EXPECT_EQ(out, (QList<QByteArray>{"x", "", "y"}));
    a.feed("tail", 1, out);
    a.flush(out);
    EXPECT_EQ(out.last(), QByteArray("tail"));
    EXPECT_EQ(a.lastCharTick(), 0u);
}

} // namespace
