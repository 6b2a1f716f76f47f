#include "gui/widgets/colors.h"

#include <algorithm>
#include <cmath>

namespace {
QColor systemColor(Color c, const QPalette& pal) {
    switch (c & 0xFF) {
    case 0: return pal.color(QPalette::Button);
    // The desktop's own colour, black on current Windows; the window colour
    // here made text drawn in it vanish on the window it sits in.
    case 1: return QColor(Qt::black);
    case 2: return pal.color(QPalette::Highlight);
    case 3: return pal.color(QPalette::Inactive, QPalette::Highlight);
    case 4: return pal.color(QPalette::Window);
    case 5: return pal.color(QPalette::Base);
    case 6: return pal.color(QPalette::Shadow);
    case 7: return pal.color(QPalette::WindowText);
    case 8: return pal.color(QPalette::Text);
    case 9: return pal.color(QPalette::HighlightedText);
    case 10: return pal.color(QPalette::Mid);
    case 11: return pal.color(QPalette::Midlight);
    case 12: return pal.color(QPalette::Dark);
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);
    case 16: return pal.color(QPalette::Dark);
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);
    case 18: return pal.color(QPalette::ButtonText);
    case 19: return pal.color(QPalette::Inactive, QPalette::HighlightedText);
    case 20: return pal.color(QPalette::Light);
    case 21: return pal.color(QPalette::Shadow);
    case 22: return pal.color(QPalette::Midlight);
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Window);
    }
}
} // namespace

Color FromQColor(const QColor& q) {
    return static_cast<Color>(q.red()) | (static_cast<Color>(q.green()) << 8) |
           (static_cast<Color>(q.blue()) << 16);
}

Color ResolveColor(Color c, const QPalette& pal) {
    if (c == clNone || c == clDefault)
        return FromQColor(pal.color(QPalette::Base));
    return IsSystemColor(c) ? FromQColor(systemColor(c, pal)) : (c & 0xFFFFFF);
}

QColor ToQColor(Color c, const QPalette& pal) {
    const Color rgb = ResolveColor(c, pal);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

Color InvertColor(Color c, const QPalette& pal) {
    return ResolveColor(c, pal) ^ 0xFFFFFF;
}

namespace {
double channelLuminance(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor withLightness(const QColor& c, double l) {
    const QColor hsl = c.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), std::clamp(l, 0.0, 1.0));
}

// The lightness band [lo, hi] in which a colour of c's hue and saturation
// reads against `other`, found in steps of 1/255 from the end that reads best.
struct Band {
    double lo, hi;
};
constexpr int kSteps = 255;

Band lightBand(const QColor& c, const QColor& background) {
    int step = kSteps;
    while (step > 0 && ContrastRatio(withLightness(c, double(step - 1) / kSteps), background) >=
                           kReadableContrast)
        --step;
    // Pure white is left out: a line in white would look like plain text.
    return {double(step) / kSteps, 0.95};
}

Band darkBand(const QColor& c, const QColor& text) {
    int step = 0;
    while (step < kSteps && ContrastRatio(withLightness(c, double(step + 1) / kSteps), text) >=
                                kReadableContrast)
        ++step;
    return {0.08, double(step) / kSteps};
}

// `depth` runs from 0 (placed at the band's far end) to 1 (at its near end).
QColor mirrored(const QColor& designed, Band band, double depth) {
    if (band.hi < band.lo) band.hi = band.lo;
    return withLightness(designed, band.hi - (band.hi - band.lo) * std::clamp(depth, 0.0, 1.0));
}
} // namespace

double RelativeLuminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * channelLuminance(rgb.redF()) + 0.7152 * channelLuminance(rgb.greenF()) +
           0.0722 * channelLuminance(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkBackground(const QColor& c) {
    return ContrastRatio(c, Qt::white) > ContrastRatio(c, Qt::black);
}

QColor ReadableTextColor(const QColor& designed, const QColor& background) {
    if (!IsDarkBackground(background) || ContrastRatio(designed, background) >= kReadableContrast)
        return designed;
    // The designed text colours are dark (lightness 1/4) or full (1/2): a
    // full one goes to the band's readable edge, a dark one halfway into it.
    return mirrored(designed, lightBand(designed, background), 2 * designed.toHsl().lightnessF());
}

QColor ReadableFaceColor(const QColor& designed, const QColor& text) {
    // Dark text: a light palette, where every face is as designed.
    if (IsDarkBackground(text) || ContrastRatio(designed, text) >= kReadableContrast)
        return designed;
    return mirrored(designed, darkBand(designed, text), designed.toHsl().lightnessF());
}

QColor FaceColor(Color c, const QPalette& pal) {
    return ReadableFaceColor(ToQColor(c, pal), pal.color(QPalette::WindowText));
}

Color StateShadeEnd(bool on, const QPalette& pal) {
    const bool grayDarker =
        RelativeLuminance(FaceColor(clGray, pal)) <= RelativeLuminance(FaceColor(clWhite, pal));
    const Color darker = grayDarker ? clGray : clWhite;
    const Color lighter = grayDarker ? clWhite : clGray;
    return on ? darker : lighter;
}
