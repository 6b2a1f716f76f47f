// Arithmetic behind the edit, progress bar and list box.
#include "core/paint/widgetmath.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Plain functions are called with fixed values, without widgets or an event loop. Most tests walk
// a table of inputs and expected results and print the failing input. Pixel positions and
// fractions rest on rounding halves to the even neighbour, which is checked first and then seen
// again in the progress bar results. The column tests reduce laid out cells to lists of x
// positions with starts and lines.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    const struct {
        long double in;
        qint64 out;
    } cases[] = {{0.5L, 0},  {1.5L, 2},   {2.5L, 2},   {97.5L, 98}, {52.5L, 52},
                 {-0.5L, 0}, {-1.5L, -2}, {13.2L, 13}, {2.51L, 3},  {-2.49L, -2}};
    // The .5 inputs are exact in binary, so they are true ties. 97.5 goes up to 98 and 52.5 down
    // to 52, each to its even neighbour.
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.in), c.out) << static_cast<double>(c.in);
}

// The share of the range is multiplied by the steps, rounded and divided again: 66 of 100 with 20
// steps is 13.2, then 13, then 13 / 20 = 0.65. Zero steps skip the rounding, and an empty range
// gives 0 instead of dividing by zero.
TEST(ProgressGeometry, FractionSnapsToSteps) {
    const struct {
        long double min, max, pos;
        int steps;
        double f;
    } cases[] = {
        {0, 100, 66, 20, 0.65}, // 13.2 steps -> 13
        {0, 100, 66, 0, 0.66},  // no steps: raw share
        {50, 150, 100, 4, 0.5}, // offset range
        {0, 0, 0, 20, 0.0},     // empty range
        {0, 100, 0, 20, 0.0},   // at the minimum
        {0, 100, 2.5, 20, 0.0}, // half a step rounds to the even step 0
        {0, 100, 7.5, 20, 0.1}, // 1.5 steps -> 2
        {0, 100, 100, 20, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ProgressFraction(c.min, c.max, c.pos, c.steps), c.f)
            << static_cast<double>(c.pos) << " of " << static_cast<double>(c.max);
}

TEST(ProgressGeometry, FillEdgesRoundHalvesToEven) {
    // 0.65 of 150 is 97.5, a tie on both axes: the right edge rounds up to 98, and the top edge,
    // 150 - 97.5 = 52.5, rounds down to 52. Both ways 98 pixels are filled.
    const double f = ProgressFraction(0, 100, 66, 20);
    EXPECT_EQ(ProgressFillRight(150, f), 98); // 97.5
    EXPECT_EQ(ProgressFillTop(150, f), 52);   // 52.5 from the top stays unfilled
    EXPECT_EQ(ProgressFillRight(150, 0), 0);
    // The top edge is measured downwards, so an empty bar has its edge at the full height.
    EXPECT_EQ(ProgressFillTop(150, 0), 150);
    EXPECT_EQ(ProgressFillRight(150, 1), 150);
}

TEST(ProgressGeometry, StepMarksAtRoundedMultiples) {
    // 150 / 20 = 7.5 per step: every odd mark sits on a half.
    const int expected[] = {8, 15, 22, 30, 38, 45, 52, 60, 68, 75};
    // Each mark is rounded from its own exact multiple. Rounding the step to 8 first would let the
    // error grow and put mark 10 at 80 instead of 75.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(ProgressStepMark(150, 20, i), expected[i - 1]) << "mark " << i;
}

// The disable marker is removed from the front, the end marker cuts itself and what follows, and
// the begin marker cuts everything through its first occurrence. In the last row this goes from
// k=v<hIdE>tail to k=v and then to v.
TEST(ItemMarkers, DisableHideEndAndHideBegin) {
    const struct {
        const char* item;
        const char* disable;
        const char* hideEnd;
        const char* hideBegin;
        const char* shown;
        bool disabled;
    } cases[] = {
        {"<!--abc", "<!--", "", "", "abc", true},
        {"x<!--abc", "<!--", "", "", "x<!--abc", false}, // only as a prefix
        {"<!--abc", "", "", "", "<!--abc", false},       // empty marker disables nothing
        {"word<hIdE>42", "<!--", "<hIdE>", "", "word", false},
        {"word<hide>42", "<!--", "<hIdE>", "", "word<hide>42", false}, // exact case
        {"a:b:c", "", "", ":", "b:c", false},
        {"<!--k=v<hIdE>tail", "<!--", "<hIdE>", "=", "v", true}, // all three, in order
    };
    for (const auto& c : cases) {
        const ListItemView v =
            ApplyItemMarkers(QString::fromUtf8(c.item), QString::fromUtf8(c.disable),
                             QString::fromUtf8(c.hideEnd), QString::fromUtf8(c.hideBegin));
        EXPECT_EQ(v.text, QString::fromUtf8(c.shown)) << c.item;
        EXPECT_EQ(v.disabled, c.disabled) << c.item;
    }
}

// Text start of each cell in order, so a whole row can be compared at once.
std::vector<int> starts(const QList<ColumnCell>& cells) {
    std::vector<int> v;
    for (const ColumnCell& c : cells)
        v.push_back(c.textX);
    return v;
}

// The same for the x position of each cell's dividing line.
std::vector<int> lines(const QList<ColumnCell>& cells) {
    std::vector<int> v;
    for (const ColumnCell& c : cells)
        v.push_back(c.lineX);
    return v;
}

TEST(ColumnLayout, DefaultWidthColumns) {
    const auto cells = LayoutColumns(QStringLiteral("a||b||c"), QStringLiteral("||"), {}, 92);
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[0].text, QStringLiteral("a"));
    EXPECT_EQ(cells[2].text, QStringLiteral("c"));
    EXPECT_EQ(starts(cells), (std::vector<int>{0, 92, 184}));
    // A line sits one pixel before the next column starts: 92 - 1 and 184 - 1. The last cell has
    // no next column and repeats the line before it.
    EXPECT_EQ(lines(cells), (std::vector<int>{91, 183, 183}));
    for (const ColumnCell& c : cells)
        EXPECT_FALSE(c.clipped);
}

TEST(ColumnLayout, ConfiguredColumnsComeFirstAndClip) {
    // Only the first column has a configured width, 50; the others fall back to 92 and so start at
    // 50 and 50 + 92 = 142.
    const auto cells = LayoutColumns(QStringLiteral("ab||cd||ef"), QStringLiteral("||"), {50}, 92);
    ASSERT_EQ(cells.size(), 3);
    EXPECT_TRUE(cells[0].clipped);
    // A configured column insets its text by one pixel and clips it at 48, just short of its line
    // at 49. Columns of default width are neither inset nor clipped.
    EXPECT_EQ(cells[0].textX, 1);
    EXPECT_EQ(cells[0].clipLeft, 0);
    EXPECT_EQ(cells[0].clipRight, 48);
    EXPECT_FALSE(cells[1].clipped);
    EXPECT_EQ(starts(cells), (std::vector<int>{1, 50, 142}));
    EXPECT_EQ(lines(cells), (std::vector<int>{49, 141, 141}));
}

TEST(ColumnLayout, NoSeparatorOrEmptySeparatorIsOneCell) {
    // The single bar in the text does not match the double one, and an empty separator must not
    // split at all.
    for (const QString& sep : {QStringLiteral("||"), QString()}) {
        const auto cells = LayoutColumns(QStringLiteral("a|b"), sep, {40}, 92);
        ASSERT_EQ(cells.size(), 1);
        EXPECT_EQ(cells[0].text, QStringLiteral("a|b"));
        EXPECT_EQ(cells[0].textX, 0);
        // Stands for no line. The configured width of 40 has no effect on an item that is not
        // split.
        EXPECT_EQ(cells[0].lineX, -1);
    }
}

TEST(ColumnCount, ItemsAndList) {
    const QString sep = QStringLiteral("||");
    EXPECT_EQ(ItemColumnCount(QStringLiteral("a||b||c"), sep), 3);
    // An empty piece after the last separator is not counted, so two separators give 2 here but 3
    // when text follows.
    EXPECT_EQ(ItemColumnCount(QStringLiteral("a||b||"), sep), 2);
    EXPECT_EQ(ItemColumnCount(QStringLiteral("||"), sep), 1);
    // Without a separator the count is 0, not 1, which sets an undivided item apart from one with
    // a single column.
    EXPECT_EQ(ItemColumnCount(QStringLiteral("abc"), sep), 0);
    EXPECT_EQ(ItemColumnCount(QStringLiteral("a||b"), QString()), 0);

    // The last item has a separator, so the items decide and the configured 7 is not used.
    EXPECT_EQ(ListColumnCount({QStringLiteral("a||b||c"), QStringLiteral("x||y")}, sep, 7), 3);
    // The last item has no separator: the configured count answers.
    EXPECT_EQ(ListColumnCount({QStringLiteral("a||b||c"), QStringLiteral("x")}, sep, 7), 7);
    EXPECT_EQ(ListColumnCount({}, sep, 2), 2);
}

TEST(ColumnCount, ResizeKeepsExistingWidths) {
    // Shrinking drops widths from the end; growing fills up with the default width; a count of
    // zero or below leaves an empty list.
    EXPECT_EQ(ResizeColumnWidths({10, 20, 30}, 2, 92), (QList<int>{10, 20}));
    EXPECT_EQ(ResizeColumnWidths({10}, 3, 92), (QList<int>{10, 92, 92}));
    EXPECT_TRUE(ResizeColumnWidths({10, 20}, 0, 92).isEmpty());
    EXPECT_TRUE(ResizeColumnWidths({10, 20}, -1, 92).isEmpty());
}

// Float text is cut towards zero, not rounded, so 7.9 gives 7 and -7.9 gives -7. Text that is not
// a number gives 0, even when its digits alone would overflow, as in the last row; only a
// well-formed number too large for 64 bits stops at the limit.
TEST(EditAsInteger, ReadsTheTextByMode) {
    const QChar dot = QLatin1Char('.');
    const struct {
        EditMode mode;
        const char* text;
        qint64 value;
    } cases[] = {
        {EditMode::Text, "42", 42},  {EditMode::Text, "abc", 0},
        {EditMode::Numeric, "-17", -17}, {EditMode::Numeric, "", 0},
        {EditMode::Float, "7.9", 7}, {EditMode::Float, "-7.9", -7},
        {EditMode::Float, "x", 0},   {EditMode::Hex, "ff", 255},
        {EditMode::Hex, "zz", 0},    {EditMode::Binary, "101", 5},
        {EditMode::Binary, "", 0},      {EditMode::Numeric, "9223372036854775807", 9223372036854775807LL},
        // More digits than 64 bits hold read as the nearest limit, not as 0.
        {EditMode::Numeric, "123456789012345678901234567890", std::numeric_limits<qint64>::max()},
        {EditMode::Numeric, "-123456789012345678901234567890", std::numeric_limits<qint64>::min()},
        {EditMode::Text, "+9223372036854775808", std::numeric_limits<qint64>::max()},
        {EditMode::Numeric, "99999999999999999999x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditTextAsInteger(c.mode, QString::fromUtf8(c.text), dot), c.value)
            << "mode " << int(c.mode) << " text " << c.text;
    // The decimal sign is passed in, so a comma works the same way as the dot above.
    EXPECT_EQ(EditTextAsInteger(EditMode::Float, QStringLiteral("3,9"), QLatin1Char(',')), 3);
}

} // namespace
