#include "gui/display/linepainter.h"

#include "core/display/storedline.h"
#include "core/filter/colorrules.h"
#include "gui/widgets/colors.h"

#include <QPainter>
#include <algorithm>

DrawLineHandler StoredLinePainter(const ScrollList* fontFrom, const ColorRules* rules) {
    return [fontFrom, rules](QObject*, QPainter& canvas, int x1, int y1, int x2, int,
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
        QList<DrawSegment> segments = LineSegments(text);
        // Only the rows on the screen are matched: no cost per received line.
        quint32 ruleColor = 0;
        if (rules && !segments.isEmpty() && rules->lineColor(whole, ruleColor)) {
            segments.last().fontColor = false;
            segments.last().color = ruleColor;
        }
        for (const DrawSegment& seg : std::as_const(segments)) {
            const QString s = fontFrom->displayText(seg.text);
            canvas.setPen(seg.fontColor ? fontColor : ToQColor(seg.color, fontFrom->palette()));
            canvas.drawText(x, baseline, s);
            x += fm.horizontalAdvance(s);
        }
    };
}
