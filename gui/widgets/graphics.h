#pragma once
// The pack's gradient routine and colour helpers.
#include "gui/widgets/colors.h"
#include "core/paint/gradientmath.h"

#include <QPainter>
#include <QRect>

// Text alignment of the pack's painted controls.

// How a control outside a layout places itself in its parent: alNone keeps its
// own geometry; the others stick it to that side of the parent (alClient fills it).
enum class Align { None, Top, Bottom, Left, Right, Fill };

// Left, Top, x + width, y + height of a rectangle: the pack's edge form.
inline GradientBox GradientBoxOf(const QRect& r) {
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// Fills rect on the painter from startColor to endColor in the given style,
// one line (or ellipse) per step. System colours are resolved through pal.
// Leaves the brush at the start colour (the last ellipse colour for
// gsEllipse) and the pen at the last step's colour, width 1; antialiasing is
// off while it draws.
void DrawGradient(QPainter& canvas, const QRect& rect, Color startColor, Color endColor,
                  GradientStyle style, const QPalette& pal = QPalette());
