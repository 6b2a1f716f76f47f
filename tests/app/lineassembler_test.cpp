#include "app/lineassembler.h"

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
    a.SetCrLfEndsOneLine(crLfOne);
    Cut c;
    for (QByteArrayView chunk : chunks)
        a.Feed(chunk, 1, c.lines);
    c.pending = a.Pending();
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
        Case{"LongLineCutAt130", QByteArray(300, 'x'), {{x130, x130}, QByteArray(40, 'x')},
             {{x130, x130}, QByteArray(40, 'x')}},
        Case{"Line129AndBreak", x129 + "\n", {{x129}, ""}, {{x129}, ""}},
        // The 130th character ends the line; the break after it ends another.
        Case{"Line130AndBreak", x130 + "\r\n", {{x130, "", ""}, ""}, {{x130, ""}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineTimeOut, FinishesOnlyAfterMoreThanTheLimitAndSurvivesTheCounterWrap) {
    LineAssembler a;
    QList<QByteArray> out;
    a.Feed("abc", 1000, out);
    EXPECT_EQ(a.DueIn(1000, 250), 251);
    EXPECT_EQ(a.DueIn(1300, 250), 0);
    EXPECT_FALSE(a.TimeOut(1250, 250, out));
    EXPECT_TRUE(a.TimeOut(1251, 250, out));
    EXPECT_EQ(out, QList<QByteArray>{"abc"});
    EXPECT_FALSE(a.HasPending());
    EXPECT_FALSE(a.DueIn(5000, 250).has_value());

    out.clear();
    a.Feed("wrap", 0xFFFFFF00u, out);
    EXPECT_FALSE(a.TimeOut(0x100u, 250, out)); // wrapped: negative difference
    EXPECT_TRUE(out.isEmpty());
}

TEST(LineAssemblerState, ResetForgetsTheLineAndAHalfSeenBreak) {
    LineAssembler a;
    QList<QByteArray> out;
    a.Feed("x\n", 1, out);
    a.Reset();
    a.Feed("\ry\n", 1, out); // the CR is no longer the LF's partner
    EXPECT_EQ(out, (QList<QByteArray>{"x", "", "y"}));
    a.Feed("tail", 1, out);
    a.Flush(out);
    EXPECT_EQ(out.last(), QByteArray("tail"));
    EXPECT_EQ(a.LastCharTick(), 0u);
}

} // namespace
