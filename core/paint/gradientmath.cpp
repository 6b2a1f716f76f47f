/*
 * Turns a gradient into a list of coloured strokes without painting anything. GradientStrokes
 * takes the step count from GradientSteps, a colour for each step from GradientStepColor, and has
 * LineSpan turn lines into pixel runs; ellipses are placed directly. No state is kept between
 * calls, so a result depends on the arguments alone.
 */
#include "core/paint/gradientmath.h"
#include "core/paint/widgetmath.h"

#include <algorithm>
#include <cmath>

int GradientSteps(GradientStyle style, const GradientBox& box) {
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    int n = 1;
    switch (style) {
    case GradientStyle::gsHorizontal:
        n = w;
        break;
    case GradientStyle::gsVertical:
        n = h;
        break;
    case GradientStyle::gsEllipse:
        n = std::min(w, h);
        break;
    // Ceiling of a half, also right for odd negative spans.
    case GradientStyle::gsHorCenter:
        n = static_cast<int>(std::ceil(w / 2.0));
        break;
    case GradientStyle::gsVerCenter:
        n = static_cast<int>(std::ceil(h / 2.0));
        break;
    }
    // An empty or reversed box still gives 1, so the count can be used as a divisor.
    return std::max(n, 1);
}

namespace {
int channel(quint32 c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

// The fraction is kept until the one final rounding, so errors do not add up from step to step: 0
// to 255 in 10 steps at k = 3 is 76.5, which gives 76. The clamp keeps a k outside 0..steps within
// a byte.
int stepChannel(int s, int e, int steps, int k) {
    const long double d = static_cast<long double>(e - s) / steps;
    return static_cast<int>(std::clamp<qint64>(RoundHalfEven(s + k * d), 0, 255));
}
} // namespace

quint32 GradientStepColor(quint32 startRgb, quint32 endRgb, int steps, int k) {
    steps = std::max(steps, 1);
    const int r = stepChannel(channel(startRgb, 0), channel(endRgb, 0), steps, k);
    const int g = stepChannel(channel(startRgb, 8), channel(endRgb, 8), steps, k);
    const int b = stepChannel(channel(startRgb, 16), channel(endRgb, 16), steps, k);
    return static_cast<quint32>(r) | (static_cast<quint32>(g) << 8) |
           (static_cast<quint32>(b) << 16);
}

bool LineSpan(int ax, int ay, int bx, int by, int& x, int& y, int& w, int& h) {
    if (ax == bx && ay != by) {
        x = ax;
        w = 1;
        // A line running backwards starts one past b, because b itself is left out: from 5 to 2 it
        // covers 3, 4 and 5, so y is 3 and h is 3.
        y = ay < by ? ay : by + 1;
        h = std::abs(by - ay);
        return true;
    }
    if (ay == by && ax != bx) {
        y = ay;
        h = 1;
        x = ax < bx ? ax : bx + 1;
        w = std::abs(bx - ax);
        return true;
    }
    return false;
}

std::vector<GradientStroke> GradientStrokes(const GradientBox& box, quint32 startRgb,
                                            quint32 endRgb, GradientStyle style) {
    std::vector<GradientStroke> out;
    const int n = GradientSteps(style, box);
    auto color = [&](int k) { return GradientStepColor(startRgb, endRgb, n, k); };
    auto line = [&](int ax, int ay, int bx, int by, quint32 c) {
        GradientStroke s;
        s.color = c;
        if (LineSpan(ax, ay, bx, by, s.x, s.y, s.w, s.h)) out.push_back(s);
    };

    switch (style) {
    case GradientStyle::gsHorizontal:
        // k stops at n - 1, so the last column stays just short of the end colour: 0 to 255 over
        // 10 columns ends at 230.
        for (int x = box.left, k = 0; x < box.right; ++x, ++k)
            line(x, box.top, x, box.bottom, color(k));
        break;
    case GradientStyle::gsVertical:
        for (int y = box.top, k = 0; y < box.bottom; ++y, ++k)
            line(box.left, y, box.right, y, color(k));
        break;
    case GradientStyle::gsEllipse: {
        // Positions from 0, not from Left and Top, as the pack has always drawn them.
        const int w = box.right - box.left;
        const int h = box.bottom - box.top;
        const long double xStep = static_cast<long double>(w) / n / 2;
        const long double yStep = static_cast<long double>(h) / n / 2;
        for (int k = 0; k <= n; ++k) {
            const int ix = static_cast<int>(RoundHalfEven(k * xStep));
            const int iy = static_cast<int>(RoundHalfEven(k * yStep));
            GradientStroke s{true, ix, iy, w - 2 * ix, h - 2 * iy, color(k)};
            // Rounding can use up one side before the other: in a 10 x 4 box step 3 has ix 4 and
            // iy 2, which leaves 2 x 0 and is dropped.
            if (s.w > 0 && s.h > 0) out.push_back(s);
        }
        break;
    }
    case GradientStyle::gsHorCenter:
        for (int k = 0; k <= n; ++k) {
            const quint32 c = color(k);
            line(k, box.top, k, box.bottom, c);
            line(box.right - k, box.top, box.right - k, box.bottom, c);
        }
        break;
    case GradientStyle::gsVerCenter:
        for (int k = 0; k <= n; ++k) {
            const quint32 c = color(k);
            line(box.left, k, box.right, k, c);
            line(box.left, box.bottom - k, box.right, box.bottom - k, c);
        }
        break;
    }
    return out;
}
