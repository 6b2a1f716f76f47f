/*
 * Keeps each line's points in a ring and turns them into pixel positions and label text.
 * setHistoryCount and setLines lay out zeroed rings, addValue then overwrites point by point, and
 * dataRange scans what the rings hold. ComputeChartScale takes that range, or the fixed zoom
 * limits, and returns a ChartScale whose valueY and pointX place the points. That scale is a
 * snapshot, so it has to be computed again after the data, the zoom or the size changes.
 */
#include "core/graph/linechartdata.h"

#include <algorithm>
#include <cmath>
#include <limits>

LineChartData::LineChartData() = default;

bool LineChartData::setHistoryCount(int n, quint32 backgroundRgb) {
    n = std::max(n, 1);
    if (n == m_history) return false;
    m_history = n;
    setLines(lines(), backgroundRgb);
    return true;
}

bool LineChartData::setLines(int n, quint32 backgroundRgb) {
    if (n < 0) return false;
    const int old = lines();
    m_lines.resize(size_t(n));
    for (Line& l : m_lines) {
        l.points.assign(size_t(std::max(m_history, 1)), 0.0);
        l.oldest = 0;
    }
    if (n > 0) {
        const quint32 complement = (backgroundRgb & 0xFFFFFF) ^ 0xFFFFFF;
        for (int i = std::max(old, 1); i <= n; ++i)
            m_lines[size_t(i - 1)].color =
                i < int(kDefaultLineColors.size()) ? kDefaultLineColors[size_t(i)] : complement;
    }
    return true;
}

bool LineChartData::addValue(int line, double value) {
    if (line < 0 || line >= lines()) return false;
    Line& l = m_lines[size_t(line)];
    // The oldest slot becomes the newest once `oldest` steps past it: with 3 points and oldest 2,
    // slot 2 is written, oldest wraps to 0 and point 2 reads slot 2.
    l.points[size_t(l.oldest)] = value;
    if (++l.oldest == int(l.points.size())) l.oldest = 0;
    return true;
}

void LineChartData::fillLine(int line, double value) {
    if (line < 0 || line >= lines()) return;
    Line& l = m_lines[size_t(line)];
    // With all points equal the ring's start does not matter, so `oldest` stays.
    std::fill(l.points.begin(), l.points.end(), value);
}

void LineChartData::fillAll(double value) {
    for (int i = 0; i < lines(); ++i)
        fillLine(i, value);
}

bool LineChartData::setLineColor(int line, quint32 color) {
    if (line < 0 || line >= lines() || m_lines[size_t(line)].color == color) return false;
    m_lines[size_t(line)].color = color;
    return true;
}

bool LineChartData::setZoomMin(double x) {
    // The limits may meet but not cross, so the order of calls counts: to go from 0..10 to 20..30
    // the maximum must be set first.
    if (x == m_zoomMin || x > m_zoomMax) return false;
    m_zoomMin = x;
    return true;
}

bool LineChartData::setZoomMax(double x) {
    if (x == m_zoomMax || x < m_zoomMin) return false;
    m_zoomMax = x;
    return true;
}

bool LineChartData::setGridCountH(int n) {
    n = std::max(n, 0);
    if (n == m_gridH) return false;
    m_gridH = n;
    return true;
}

bool LineChartData::setGridCountV(int n) {
    n = std::max(n, 0);
    if (n == m_gridV) return false;
    m_gridV = n;
    return true;
}

void LineChartData::dataRange(double& dmin, double& dmax) const {
    dmin = dmax = 0;
    if (m_history <= 0 || m_lines.empty()) return;
    dmin = dmax = m_lines.front().points.front();
    // Points not yet written count as 0, so they pull 0 into the range.
    for (const Line& l : m_lines) {
        const auto [lo, hi] = std::minmax_element(l.points.begin(), l.points.end());
        dmin = std::min(dmin, *lo);
        dmax = std::max(dmax, *hi);
    }
}

int ChartScale::valueY(double v) const {
    // Far outside the picture only the direction matters; keep the cast defined.
    const long double y = std::clamp((B + m - v) * yscale, -1e7L, 1e7L);
    // A NaN passes through the clamp, and casting it to int would be undefined.
    return std::isnan(y) ? 0 : int(y);
}

int ChartScale::pointX(int j) const {
    return int(j * xstep);
}

ChartScale ComputeChartScale(const LineChartData& data, int width, int height) {
    ChartScale s;
    if (data.zoomAuto) {
        double dmin = 0, dmax = 0;
        data.dataRange(dmin, dmax);
        s.lo = dmin;
        s.hi = dmax;
        if (s.lo == s.hi) {
            s.lo -= 0.01;
            s.hi += 0.01;
        }
    } else {
        s.lo = data.zoomMin();
        s.hi = data.zoomMax();
    }
    s.A = s.lo;
    s.B = s.hi;
    // Equal fixed limits get here: 5 and 5 are drawn as 4.9..5.1 while the labels keep 5.
    if (s.B - s.A == 0) {
        s.A -= 0.1;
        s.B += 0.1;
    }
    s.span = (s.B - s.A) * (1 + static_cast<long double>(data.zoomMargin) / 100);
    // Nearly flat data is not blown up to full height: all points at 5 give 4.99..5.01, a span
    // raised to 1 and m = 0.49, which puts 5 at half the height.
    if (s.span < 1) s.span = 1;
    s.m = (s.span - (s.B - s.A)) / 2;
    s.yscale = height / s.span;
    s.xstep = data.historyCount() > 0 ? static_cast<long double>(width) / data.historyCount() : 1;
    return s;
}

ChartGrid ComputeChartGrid(int width, int height, int countH, int countV) {
    ChartGrid g;
    const double dx = width > 1 && countV > 0 ? double(width - 1) / countV : 1;
    const double dy = height > 1 && countH > 0 ? double(height - 1) / countH : 1;
    // The first line sits at 0 and the far edge gets none: width 101 with 2 lines gives 0 and 50.
    for (int i = 0; i < countV; ++i)
        g.xs.push_back(int(std::lround(i * dx)));
    for (int i = 0; i < countH; ++i)
        g.ys.push_back(int(std::lround(i * dy)));
    return g;
}

QString FormatChartValue(double v, QChar decimalSeparator) {
    if (!std::isfinite(v))
        return std::isnan(v) ? QStringLiteral("NaN")
                             : (v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
    // v * 10 is exact in the 64-bit mantissa of long double, so ties are real
    // ties of the stored value and round away from zero.
    const long double tenths = std::roundl(static_cast<long double>(v) * 10);
    QString text;
    // Below this bound the tenths fit a qint64, so the digits can be split as integers.
    if (std::fabs(tenths) < 9e17L) {
        const qint64 n = qint64(tenths);
        const quint64 mag = n < 0 ? quint64(-n) : quint64(n);
        text = QString::number(mag / 10) + decimalSeparator + QString::number(mag % 10);
        if (n < 0) text.prepend(QLatin1Char('-'));
    } else {
        text = QString::number(double(tenths / 10), 'f', 1);
        text.replace(QLatin1Char('.'), decimalSeparator);
    }
    return text;
}
