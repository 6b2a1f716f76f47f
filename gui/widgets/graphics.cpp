#include "gui/widgets/graphics.h"

namespace {
QColor rgbColor(quint32 c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
} // namespace

void DrawGradient(QPainter& canvas, const QRect& rect, Color startColor, Color endColor,
                  GradientStyle style, const QPalette& pal) {
    const quint32 start = FromQColor(FaceColor(startColor, pal));
    const quint32 end = FromQColor(FaceColor(endColor, pal));
    canvas.setBrush(QBrush(rgbColor(start), Qt::SolidPattern));

    const bool antialias = canvas.testRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    const auto strokes = GradientStrokes(GradientBoxOf(rect), start, end, style);
    for (const GradientStroke& s : strokes) {
        const QColor c = rgbColor(s.color);
        if (s.ellipse) {
            // Filled without an outline, so the shape stays within x .. x + w - 1
            // as the pack's ellipse does (a Qt outline would spill one pixel).
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(QBrush(c, Qt::SolidPattern));
            canvas.drawEllipse(QRect(s.x, s.y, s.w, s.h));
        } else {
            canvas.fillRect(QRect(s.x, s.y, s.w, s.h), c);
        }
    }
    if (!strokes.empty()) canvas.setPen(QPen(rgbColor(strokes.back().color), 1));
    canvas.setRenderHint(QPainter::Antialiasing, antialias);
}
