#pragma once
// What the line chart shows, kept apart from its drawing.
//
// Each line holds a fixed history of historyCount doubles, index 0 the oldest
// point and historyCount - 1 the newest. Adding a value drops the oldest one.
// Writing Lines or historyCount clears every point to 0 and hands out default
// colours (see setLines). Setters return whether anything changed, so the
// widget asks for a repaint only then.
//
// The paint arithmetic (value range, scale with margin, grid positions and
// label texts) is here too, as plain functions of the data and the size, so
// it can be checked without a display. Colours are 0x00BBGGRR values; the
// caller resolves system colours before handing one in for a complement.
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

// The chart's default line colours, red in the low byte.
inline constexpr std::array<quint32, 15> kDefaultLineColors = {
    0x0000FF, 0xFF0000, 0x008000, 0x000080, 0x008080, 0x808000, 0xFFFF00, 0xFF00FF,
    0x00FF00, 0xC0DCC0, 0x800000, 0x800080, 0xF0CAA6, 0x00FFFF, 0xFFFFFF};

class LineChartData {
public:
    LineChartData();

    int historyCount() const { return m_history; }
    // Values below 1 are stored as 1: a line needs a newest point. A new
    // count clears all data through the Lines rule with the current count.
    bool setHistoryCount(int n, quint32 backgroundRgb);

    int lines() const { return int(m_lines.size()); }
    // Ignored when n < 0. Otherwise every line, old and new, gets historyCount
    // points of 0; then, when n > 0, for i from the old count to n with i >= 1,
    // line i - 1 gets default colour i (the complement of backgroundRgb from
    // i = 15 on). Always counts as a change.
    bool setLines(int n, quint32 backgroundRgb);

    // Nothing unless 0 <= line < Lines().
    bool addValue(int line, double value);
    void fillLine(int line, double value);
    void fillAll(double value);
    bool setLineColor(int line, quint32 color);
    quint32 lineColor(int line) const { return m_lines[size_t(line)].color; }

    // Point j of a line, 0 the oldest.
    double value(int line, int j) const {
        const Line& l = m_lines[size_t(line)];
        const size_t k = size_t(l.oldest) + size_t(j);
        return l.points[k < l.points.size() ? k : k - l.points.size()];
    }
    double newest(int line) const { return value(line, m_history - 1); }

    bool zoomAuto = true;
    double zoomMargin = 10;
    double zoomMin() const { return m_zoomMin; }
    double zoomMax() const { return m_zoomMax; }
    // Accepted only when different and not above zoomMax (below zoomMin).
    bool setZoomMin(double x);
    bool setZoomMax(double x);

    int gridCountH() const { return m_gridH; }
    int gridCountV() const { return m_gridV; }
    // A negative count is stored as 0.
    bool setGridCountH(int n);
    bool setGridCountV(int n);

    // Smallest and largest point of all lines; both 0 without points.
    void dataRange(double& dmin, double& dmax) const;

private:
    // A ring: `oldest` is where point 0 lives, so adding a value moves nothing.
    struct Line {
        std::vector<double> points;
        int oldest = 0;
        quint32 color = 0;
    };
    std::vector<Line> m_lines;
    int m_history = 0;
    double m_zoomMin = 0;
    double m_zoomMax = 0;
    int m_gridH = 3;
    int m_gridV = 2;
};

// Where values and points land in a W x H picture. Worked in long double:
// with 64 mantissa bits the truncated positions come out as the exact
// fractions give them (0 .. 100 with a 10 % margin puts 100 at 5 * H / 110),
// where double is off by one pixel for about one height in thirty.
struct ChartScale {
    long double lo = 0, hi = 0; // the range the labels show
    long double A = 0, B = 0;   // the range drawn, widened when empty
    long double span = 1;       // B - A with the margin, at least 1
    long double m = 0;          // free space above B and below A
    long double yscale = 0;
    long double xstep = 1;

    int valueY(double v) const;
    int pointX(int j) const;
};

ChartScale ComputeChartScale(const LineChartData& data, int width, int height);

// Grid line positions: x of each vertical line, y of each horizontal one.
struct ChartGrid {
    std::vector<int> xs;
    std::vector<int> ys;
};
ChartGrid ComputeChartGrid(int width, int height, int countH, int countV);

// The value with one decimal, rounded half away from zero, with at least one
// digit before the separator and a minus only when the rounded value is not 0.
QString FormatChartValue(double v, QChar decimalSeparator);
