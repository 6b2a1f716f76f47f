#include "gui/display/linepainter.h"

#include "core/display/storedline.h"
#include "core/filter/colorrules.h"
#include "gui/widgets/colors.h"

#include <QHash>
#include <QPainter>
#include <algorithm>
#include <memory>

namespace {
// The face light text must read on: the list's background, or the selected
// rows' when that one is lighter still.
QColor lineBackground(const ScrollList* list) {
    const QColor base = ToQColor(list->color(), list->palette());
    const QColor selected = ToQColor(list->selectedBackground(), list->palette());
    if (IsDarkBackground(base) && IsDarkBackground(selected) &&
        RelativeLuminance(selected) > RelativeLuminance(base))
        return selected;
    return base;
}
} // namespace

DrawLineHandler StoredLinePainter(const ScrollList* fontFrom, const ColorRules* rules) {
    // A dark palette's colour of each designed colour, found once per background.
    auto readable = std::make_shared<QHash<quint64, QColor>>();
    return [fontFrom, rules, readable](QObject*, QPainter& canvas, int x1, int y1, int x2, int,
                                       const QByteArray& whole) {
        // What lies past the right edge is never seen, yet shaping it is what
        // a long hex strip line costs. Two bytes per pixel of width is more
        // than any font fits into it.
        const QByteArray text = whole.left(2 * std::max(0, x2 - x1) + 8);
        if (canvas.font() != fontFrom->font()) canvas.setFont(fontFrom->font());
        const QFontMetrics fm(canvas.font());
        const QPalette& pal = fontFrom->palette();
        const QColor fontColor = ToQColor(fontFrom->fontColor(), pal);
        const QColor background = lineBackground(fontFrom);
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
            QColor pen = fontColor;
            if (!seg.fontColor) {
                const quint64 key = (quint64(background.rgb()) << 32) | seg.color;
                auto found = readable->constFind(key);
                if (found == readable->constEnd())
                    found = readable->insert(key, ReadableTextColor(ToQColor(seg.color, pal), background));
                pen = *found;
            }
            canvas.setPen(pen);
            canvas.drawText(x, baseline, s);
            x += fm.horizontalAdvance(s);
        }
    };
}
