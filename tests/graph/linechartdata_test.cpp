// The line chart's data rules and paint arithmetic, without a display.
#include "core/graph/linechartdata.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr quint32 kWhite = 0xFFFFFF;

// A chart as the component sets itself up: 10 points, one line.
LineChartData chart(int history = 10) {
    LineChartData d;
    d.setHistoryCount(history, kWhite);
    d.setLines(1, kWhite);
    return d;
}

std::vector<double> points(const LineChartData& d, int line) {
    std::vector<double> v;
    for (int j = 0; j < d.historyCount(); ++j)
        v.push_back(d.value(line, j));
    return v;
}

TEST(LineChartData, HistoryShiftsOutTheOldest) {
    LineChartData d = chart(5);
    for (int v = 1; v <= 6; ++v)
        d.addValue(0, v);
    EXPECT_EQ(points(d, 0), (std::vector<double>{2, 3, 4, 5, 6}));
    EXPECT_EQ(FormatChartValue(d.newest(0), '.'), "6.0");
    // Many turns of the ring keep the order.
    for (int v = 7; v <= 1003; ++v)
        d.addValue(0, v);
    EXPECT_EQ(points(d, 0), (std::vector<double>{999, 1000, 1001, 1002, 1003}));

    // Out-of-range lines are ignored.
    EXPECT_FALSE(d.addValue(1, 9));
    EXPECT_FALSE(d.addValue(-1, 9));
    d.fillLine(3, 9);
    EXPECT_EQ(points(d, 0), (std::vector<double>{999, 1000, 1001, 1002, 1003}));
    d.fillAll(-2);
    EXPECT_EQ(points(d, 0), (std::vector<double>(5, -2)));
}

TEST(LineChartData, WritingLinesClearsAndColours) {
    LineChartData d = chart();
    d.setLineColor(0, 0x0000FF);
    d.addValue(0, 5);
    ASSERT_TRUE(d.setLines(6, kWhite));
    EXPECT_EQ(points(d, 0), std::vector<double>(10, 0));
    // Lines 0 to 5 take table entries 1 to 6: blue, green, maroon, olive, teal, aqua.
    const quint32 want[] = {0xFF0000, 0x008000, 0x000080, 0x008080, 0x808000, 0xFFFF00};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.lineColor(i), want[i]) << "line " << i;

    // From line 14 on the table has run out: the complement of the background.
    d.setLines(17, 0x102030);
    EXPECT_EQ(d.lineColor(5), kDefaultLineColors[6]); // line old - 1 is coloured again
    EXPECT_EQ(d.lineColor(13), kDefaultLineColors[14]);
    for (int i = 14; i < 17; ++i)
        EXPECT_EQ(d.lineColor(i), 0xEFDFCFu) << "line " << i;
    EXPECT_EQ(d.lineColor(4), want[4]);

    // Shrinking keeps the colours; a negative count is ignored.
    d.addValue(1, 3);
    d.setLines(2, kWhite);
    EXPECT_EQ(d.lineColor(1), want[1]);
    EXPECT_EQ(points(d, 1), std::vector<double>(10, 0));
    EXPECT_FALSE(d.setLines(-1, kWhite));
    EXPECT_EQ(d.lines(), 2);

    // A new history length clears the points and keeps the lines.
    d.addValue(1, 3);
    EXPECT_FALSE(d.setHistoryCount(10, kWhite));
    EXPECT_EQ(d.newest(1), 3);
    EXPECT_TRUE(d.setHistoryCount(4, kWhite));
    EXPECT_EQ(d.lines(), 2);
    EXPECT_EQ(points(d, 1), std::vector<double>(4, 0));

    EXPECT_FALSE(d.setLineColor(1, d.lineColor(1)));
    EXPECT_FALSE(d.setLineColor(2, 0x123456));
}

TEST(LineChartData, ZoomWritesKeepMinNotAboveMax) {
    LineChartData d = chart();
    EXPECT_FALSE(d.setZoomMin(10)); // above zoomMax 0
    EXPECT_EQ(d.zoomMin(), 0);
    EXPECT_TRUE(d.setZoomMax(20));
    EXPECT_TRUE(d.setZoomMin(10));
    EXPECT_FALSE(d.setZoomMax(5)); // below zoomMin 10
    EXPECT_EQ(d.zoomMax(), 20);
    EXPECT_FALSE(d.setZoomMin(10)); // unchanged
    EXPECT_TRUE(d.setZoomMin(20));  // equal to zoomMax is allowed
    EXPECT_TRUE(d.setGridCountH(-3));
    EXPECT_EQ(d.gridCountH(), 0);
}

TEST(ChartScale, RangesAndPositions) {
    struct Row {
        const char* name;
        std::vector<double> values; // added to line 0 of a 10-point chart
        bool zoomAuto;
        int height;
        double lo, hi, span;
        std::vector<std::pair<double, int>> ys; // value, expected y
    };
    const Row rows[] = {
        // All equal: the labels keep 7 +- 0.01, the span widens to 1 and
        // the line lies in the middle of the height.
        {"all equal", std::vector<double>(10, 7), true, 100, 6.99, 7.01, 1, {{7, 50}}},
        {"all equal odd", std::vector<double>(10, 7), true, 101, 6.99, 7.01, 1, {{7, 50}}},
        // 0 .. 100 with a 10 % margin: 5 units free above and below.
        {"0..100",
         {0, 100, 50, 0, 0, 0, 0, 0, 0, 0},
         true,
         220,
         0,
         100,
         110,
         {{100, 10}, {0, 210}, {50, 110}}},
        {"0..100 odd",
         {0, 100, 50, 0, 0, 0, 0, 0, 0, 0},
         true,
         333,
         0,
         100,
         110,
         {{100, 5 * 333 / 110}}},
        // A fixed range of 0 .. 0 is drawn as -0.1 .. 0.1 in a span of 1.
        {"fixed 0..0", {5, -5}, false, 100, 0, 0, 1, {{0, 50}, {0.5, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LineChartData d = chart();
        d.zoomAuto = r.zoomAuto;
        for (double v : r.values)
            d.addValue(0, v);
        const ChartScale s = ComputeChartScale(d, 200, r.height);
        EXPECT_DOUBLE_EQ(double(s.lo), r.lo);
        EXPECT_DOUBLE_EQ(double(s.hi), r.hi);
        EXPECT_DOUBLE_EQ(double(s.span), r.span);
        for (const auto& [v, y] : r.ys)
            EXPECT_EQ(s.valueY(v), y) << "value " << v;
        // The newest point sits one step short of the right edge.
        EXPECT_EQ(s.pointX(0), 0);
        EXPECT_EQ(s.pointX(9), 180);
    }
    // The examples' positions hold at every height, not only at round ones.
    LineChartData hundred = chart();
    hundred.addValue(0, 100);
    LineChartData sevens = chart();
    sevens.fillAll(7);
    for (int h = 2; h <= 2000; ++h) {
        ASSERT_EQ(ComputeChartScale(hundred, 200, h).valueY(100), 5 * h / 110) << "height " << h;
        ASSERT_EQ(ComputeChartScale(sevens, 200, h).valueY(7), h / 2) << "height " << h;
    }
    // Labels of the fixed range read 0.0, those of all sevens 7.0.
    EXPECT_EQ(FormatChartValue(6.99, '.'), "7.0");
    EXPECT_EQ(FormatChartValue(7.01, '.'), "7.0");
}

TEST(ChartScale, ValuesFarOutsideAFixedRangeStayDrawable) {
    LineChartData d = chart();
    d.zoomAuto = false;
    d.setZoomMax(1);
    const ChartScale s = ComputeChartScale(d, 100, 100);
    EXPECT_LT(s.valueY(1e300), 0);
    EXPECT_GT(s.valueY(-1e300), 100);
}

TEST(ChartGrid, BandsAcrossTheSize) {
    const ChartGrid g = ComputeChartGrid(601, 281, 14, 6);
    EXPECT_EQ(g.xs, (std::vector<int>{0, 100, 200, 300, 400, 500}));
    ASSERT_EQ(g.ys.size(), 14u);
    EXPECT_EQ(g.ys[1], 20);
    EXPECT_EQ(g.ys[13], 260);
    // Fractions round to the nearest pixel.
    EXPECT_EQ(ComputeChartGrid(11, 11, 3, 3).xs, (std::vector<int>{0, 3, 7}));
    // No bands, no lines.
    EXPECT_TRUE(ComputeChartGrid(100, 100, 0, 0).xs.empty());
}

TEST(FormatChartValue, OneDecimalWithTheLocaleSeparator) {
    const std::pair<double, const char*> rows[] = {
        {0, "0.0"},
        {6, "6.0"},
        {0.25, "0.3"},
        {-0.25, "-0.3"},
        {0.04, "0.0"},
        {-0.04, "0.0"},
        {-2.5, "-2.5"},
        {1234.56, "1234.6"},
        {0.15, "0.1"},
        {-7.05, "-7.0"},
        {2147483648.0, "2147483648.0"},
        {1e20, "100000000000000000000.0"},
    };
    for (const auto& [v, want] : rows)
        EXPECT_EQ(FormatChartValue(v, '.'), QString::fromLatin1(want)) << v;
    EXPECT_EQ(FormatChartValue(23.25, QLatin1Char(',')), "23,3");
}

} // namespace
