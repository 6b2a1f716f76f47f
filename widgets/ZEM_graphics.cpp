#include "widgets/ZEM_graphics.h"

// Placeholder until the gradient arithmetic lands: a plain fill.
void DrawGradient(QPainter& canvas, const QRect& rect, TColor startColor, TColor endColor,
                  TGradientStyle style, const QPalette& pal) {
    canvas.fillRect(rect, ToQColor(startColor, pal));
}
