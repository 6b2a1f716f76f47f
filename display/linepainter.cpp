/*
 * Builds the callback that draws one stored line of a scroll list, cutting the text into coloured
 * segments and drawing them left to right.
 */
#include "display/linepainter.h"

#include "display/storedline.h"
#include "widgets/ZEM_colors.h"

#include <QPainter>

// The callback keeps the bare fontFrom pointer and reads its font, colour and palette at each
// call, so the list must outlive it.
TOnDrawLineEvent StoredLinePainter(const TZEM_ScrollList* fontFrom) {
    return [fontFrom](QObject*, QPainter& canvas, int x1, int y1, int, int,
                      const QByteArray& text) {
        if (canvas.font() != fontFrom->font()) canvas.setFont(fontFrom->font());
        const QFontMetrics fm(canvas.font());
        const QColor fontColor = ToQColor(fontFrom->FontColor(), fontFrom->palette());
        int x = x1 + 1;
        const int baseline = y1 + fm.ascent();
        for (const DrawSegment& seg : LineSegments(text)) {
            const QString s = fontFrom->DisplayText(seg.text);
            canvas.setPen(seg.fontColor ? fontColor : ToQColor(seg.color, fontFrom->palette()));
            canvas.drawText(x, baseline, s);
            x += fm.horizontalAdvance(s);
        }
    };
}
