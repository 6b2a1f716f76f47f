#include "gui/widgets/colors.h"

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
