#include "gui/display/linepainter.h"

#include "core/display/storedline.h"
#include "gui/widgets/colors.h"

#include <QPainter>
#include <algorithm>

DrawLineHandler StoredLinePainter(const ScrollList* fontFrom) {
    return [fontFrom](QObject*, QPainter& canvas, int x1, int y1, int x2, int,
                      const QByteArray& whole) {
        // What lies past the right edge is never seen, yet shaping it is what
        // a long hex strip line costs. Two bytes per pixel of width is more
        // than any font fits into it.
        const QByteArray text = whole.left(2 * std::max(0, x2 - x1) + 8);
        if (canvas.font() != fontFrom->font()) canvas.setFont(fontFrom->font());
        const QFontMetrics fm(canvas.font());
        const QColor fontColor = ToQColor(fontFrom->fontColor(), fontFrom->palette());
        int x = x1 + 1;
        const int baseline = y1 + fm.ascent();
        for (const DrawSegment& seg : LineSegments(text)) {
            const QString s = fontFrom->displayText(seg.text);
            canvas.setPen(seg.fontColor ? fontColor : ToQColor(seg.color, fontFrom->palette()));
            canvas.drawText(x, baseline, s);
            x += fm.horizontalAdvance(s);
        }
    };
}
