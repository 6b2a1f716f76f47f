// Step counts, per-step colours and drawing order of the gradient styles.
#include "core/paint/gradientmath.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// Red goes into the lowest byte, green and blue above it, so rgb(10, 20, 30) is 0x1E140A. Nothing
// is masked: a channel outside 0 to 255 would spill into the bits of its neighbours.
constexpr quint32 rgb(int r, int g, int b) {
    return static_cast<quint32>(r) | static_cast<quint32>(g) << 8 | static_cast<quint32>(b) << 16;
}

// The four box numbers are edges (left, top, right, bottom), not a size: {2, 0, 12, 5} is 12 - 2 =
// 10 wide and 5 high.
struct StepsCase {
    const char* name;
    GradientStyle style;
    GradientBox box;
    int steps;
};

class GradientStepsTest : public testing::TestWithParam<StepsCase> {};

TEST_P(GradientStepsTest, CountsStepsOfTheStyle) {
    const StepsCase& c = GetParam();
    EXPECT_EQ(GradientSteps(c.style, c.box), c.steps);
}

// Centre styles count pairs of lines, rounded up, so widths 7 and 8 both give 4. Zero width, a
// bottom above the top and a value outside the enum still give 1. The names become test suffixes,
// which GoogleTest wants unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Styles, GradientStepsTest,
    testing::Values(
        StepsCase{"HorizontalIsWidth", GradientStyle::gsHorizontal, {2, 0, 12, 5}, 10},
        StepsCase{"VerticalIsHeight", GradientStyle::gsVertical, {0, 3, 10, 8}, 5},
        StepsCase{"EllipseIsSmallerSide", GradientStyle::gsEllipse, {0, 0, 20, 7}, 7},
        StepsCase{"HorCenterOddWidthRoundsUp", GradientStyle::gsHorCenter, {0, 0, 7, 3}, 4},
        StepsCase{"HorCenterEvenWidth", GradientStyle::gsHorCenter, {0, 0, 8, 3}, 4},
        StepsCase{"VerCenterSevenRows", GradientStyle::gsVerCenter, {0, 0, 3, 7}, 4},
        StepsCase{"ZeroWidthStillOneStep", GradientStyle::gsHorizontal, {5, 0, 5, 9}, 1},
        StepsCase{"InvertedBoxStillOneStep", GradientStyle::gsVertical, {0, 9, 4, 2}, 1},
        StepsCase{"UnknownStyleOneStep", static_cast<GradientStyle>(9), {0, 0, 40, 40}, 1}),
    [](const testing::TestParamInfo<StepsCase>& i) { return std::string(i.param.name); });

struct ColorCase {
    const char* name;
    quint32 start, end;
    int steps, k;
    quint32 expected;
};

class GradientColorTest : public testing::TestWithParam<ColorCase> {};

// Step 0 is the start colour and step k = steps the end colour. Rounding applies to the finished
// channel value: falling from 255 to 0, step 1 of 2 is 127.5 and gives 128, while rounding the
// change of -127.5 to -128 first would give 127.
TEST_P(GradientColorTest, RoundsEachChannelHalfToEven) {
    const ColorCase& c = GetParam();
    EXPECT_EQ(GradientStepColor(c.start, c.end, c.steps, c.k), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, GradientColorTest,
    testing::Values(
        ColorCase{"FirstStepIsStart", rgb(10, 20, 30), rgb(200, 100, 0), 7, 0, rgb(10, 20, 30)},
        ColorCase{"LastStepIsEnd", rgb(10, 20, 30), rgb(200, 100, 0), 7, 7, rgb(200, 100, 0)},
        // 0.5 goes down to 0, 1.5 up to 2, 2.5 down to 2.
        ColorCase{"HalfDownToEven", rgb(0, 0, 0), rgb(1, 0, 0), 2, 1, rgb(0, 0, 0)},
        ColorCase{"HalfUpToEven", rgb(0, 0, 0), rgb(3, 0, 0), 2, 1, rgb(2, 0, 0)},
        ColorCase{"HalfOfFiveToTwo", rgb(0, 0, 0), rgb(0, 5, 0), 2, 1, rgb(0, 2, 0)},
        // Channels move independently, each in its own direction.
        ColorCase{"ChannelsCross", rgb(255, 0, 40), rgb(0, 255, 40), 2, 1, rgb(128, 128, 40)},
        ColorCase{"FallingChannelHalf", rgb(0, 0, 255), rgb(0, 0, 0), 2, 1, rgb(0, 0, 128)},
        ColorCase{"NoStepsTreatedAsOne", rgb(0, 0, 0), rgb(90, 90, 90), 0, 1, rgb(90, 90, 90)}),
    [](const testing::TestParamInfo<ColorCase>& i) { return std::string(i.param.name); });

TEST(GradientStrokes, VerticalCentrePairsRowsFromBothEdgesInOrder) {
    const auto strokes = GradientStrokes({0, 0, 3, 7}, rgb(0, 0, 0), rgb(255, 255, 255),
                                         GradientStyle::gsVerCenter);
    // k = 0 ... 4, each drawing row k and row 7 - k.
    const std::vector<int> rows{0, 7, 1, 6, 2, 5, 3, 4, 4, 3};
    // Four steps make five pairs because k = 4 is drawn too. Row 7 lies one below the box's last
    // row, 6. A wrong count must stop the test here, since the loop indexes strokes by the length
    // of rows.
    ASSERT_EQ(strokes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(strokes[i].y, rows[i]) << "stroke " << i;
        EXPECT_EQ(strokes[i].h, 1);
        EXPECT_EQ(strokes[i].w, 3);
        EXPECT_FALSE(strokes[i].ellipse);
    }
    // The middle rows are painted last, with the end colour.
    EXPECT_EQ(strokes.back().color, rgb(255, 255, 255));
}

// GradientSteps still answers 1 for a box without width, so the emptiness has to be decided apart
// from the step count.
TEST(GradientStrokes, NothingToDrawForEmptyBoxOrUnknownStyle) {
    EXPECT_TRUE(GradientStrokes({4, 0, 4, 10}, 0, 0xFFFFFF, GradientStyle::gsHorizontal).empty());
    EXPECT_TRUE(GradientStrokes({0, 6, 10, 6}, 0, 0xFFFFFF, GradientStyle::gsVertical).empty());
    EXPECT_TRUE(
        GradientStrokes({0, 0, 10, 10}, 0, 0xFFFFFF, static_cast<GradientStyle>(5)).empty());
}

TEST(GradientStrokes, EllipsesShrinkTowardsTheCentre) {
    const auto strokes = GradientStrokes({0, 0, 20, 10}, 0, 0xFFFFFF, GradientStyle::gsEllipse);
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes.front().x, 0);
    EXPECT_EQ(strokes.front().w, 20);
    EXPECT_EQ(strokes.front().h, 10);
    // The margin check relies on the box starting at 0: centring means x + (x + w) equals left +
    // right, here 0 + 20.
    for (size_t i = 1; i < strokes.size(); ++i) {
        EXPECT_TRUE(strokes[i].ellipse);
        EXPECT_LE(strokes[i].w, strokes[i - 1].w);
        EXPECT_LE(strokes[i].h, strokes[i - 1].h);
        // Centred on the box: the same margin left and right.
        EXPECT_EQ(strokes[i].x * 2 + strokes[i].w, 20);
    }
}

// The span is a top left corner with a positive size, whichever way the line runs. From 2 to 6 it
// covers rows 2 to 5; from 6 to 2 it covers rows 6 to 3, hence y = 3 and again height 4. Equal
// ends cover nothing and give false.
TEST(LineSpan, CoversStartButNotEndInEitherDirection) {
    int x, y, w, h;
    ASSERT_TRUE(LineSpan(3, 2, 3, 6, x, y, w, h));
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{3, 2, 1, 4}));
    ASSERT_TRUE(LineSpan(3, 6, 3, 2, x, y, w, h)); // upwards: rows 6 down to 3
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{3, 3, 1, 4}));
    ASSERT_TRUE(LineSpan(9, 1, 4, 1, x, y, w, h)); // leftwards: columns 9 down to 5
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{5, 1, 5, 1}));
    EXPECT_FALSE(LineSpan(2, 2, 2, 2, x, y, w, h));
}
} // namespace
