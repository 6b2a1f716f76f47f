/*
 * Draws a gradient bar into an image and copies that image to the widget. Setters ignore a value
 * that changes nothing, store the rest and request a paint; paintEvent then has paintBuffer
 * compose the whole bar anew from the fields. Position changes paint immediately, while most other
 * changes wait for the event loop, which merges several into one paint.
 */
#include "widgets/ZEM_progressbar.h"

#include "widgets/ZEM_graphics.h"

#include <QLocale>
#include <QPainter>

TZEM_progressbar::TZEM_progressbar(QWidget* owner) : TZEM_Custom_PaintBox(owner) {
    Version = QStringLiteral("r1.04");
    resize(150, 18);
    // Tells Qt not to clear the background first. This holds because the opaque buffer covers the
    // whole widget at each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TZEM_progressbar::SetMin(long double v) {
    // The range object reports whether anything changed, and only then is a paint requested.
    if (FRange.SetMin(v)) update();
}

void TZEM_progressbar::SetMax(long double v) {
    if (FRange.SetMax(v)) update();
}

// Shown at once: the file sender moves the bar from inside its loop.
void TZEM_progressbar::SetPosition(long double v) {
    if (FRange.SetPosition(v)) repaint();
}

void TZEM_progressbar::SetColorBack(TColor v) {
    if (v == FColorBack) return;
    FColorBack = v;
    update();
}

void TZEM_progressbar::SetColorStart(TColor v) {
    if (v == FColorStart) return;
    FColorStart = v;
    update();
}

void TZEM_progressbar::SetColorEnd(TColor v) {
    if (v == FColorEnd) return;
    FColorEnd = v;
    repaint();
}

void TZEM_progressbar::SetVertical(bool v) {
    if (v == FVertical) return;
    FVertical = v;
    repaint();
}

void TZEM_progressbar::SetSteps(int v) {
    // Clamped before the comparison, so a negative value while the count is 0 counts as no change.
    // Zero steps means no marks.
    v = std::max(v, 0);
    if (v == FSteps) return;
    FSteps = v;
    update();
}

void TZEM_progressbar::SetBorderWidth(int v) {
    // A width of 0 removes the step marks as well as the border, since both are drawn with it.
    v = std::max(v, 0);
    if (v == FBorderWidth) return;
    FBorderWidth = v;
    update();
}

void TZEM_progressbar::SetColorBorder(TColor v) {
    if (v == FColorBorder) return;
    FColorBorder = v;
    update();
}

void TZEM_progressbar::SetAlignment(TAlignment v) {
    if (v == FAlignment) return;
    FAlignment = v;
    update();
}

void TZEM_progressbar::SetCaption(const QString& v) {
    if (v == FCaption) return;
    FCaption = v;
    update();
}

void TZEM_progressbar::SetValueAsText(bool v) {
    if (v == FValueAsText) return;
    FValueAsText = v;
    update();
}

void TZEM_progressbar::SetAddToText(const QString& v) {
    if (v == FAddToText) return;
    FAddToText = v;
    update();
}

void TZEM_progressbar::SetFontColor(TColor v) {
    if (v == FFontColor) return;
    FFontColor = v;
    update();
}

// In value mode the text is the position itself, not its share of the range: in a range of 0 to
// 200, position 50 reads 50.00 plus the suffix.
QString TZEM_progressbar::ShownText() const {
    if (!FValueAsText || height() <= 0) return FCaption;
    QString value = QString::number(static_cast<double>(FRange.Position), 'f', 2);
    const QString point = QLocale().decimalPoint();
    // QString::number writes a dot whatever the locale, so it is swapped here: 12.5 becomes 12,50
    // where the comma is used.
    if (!point.isEmpty()) value.replace(QLatin1Char('.'), point.at(0));
    return value + FAddToText;
}

// Needs a positive width and height. The gradient is laid over the full bar and the unfilled part
// is then covered with the back colour, so a colour keeps its place along the bar instead of being
// squeezed into the filled part.
void TZEM_progressbar::paintBuffer() {
    const int W = width(), H = height();
    const int b = FBorderWidth;
    const QPalette& pal = palette();
    // The image is reused between paints and replaced only when the widget's size has changed.
    if (FBuffer.size() != size()) FBuffer = QImage(size(), QImage::Format_RGB32);
    QPainter p(&FBuffer);

    const double f = ProgressFraction(FRange.Min, FRange.Max, FRange.Position, FSteps);
    const QRect all(0, 0, W, H);
    if (FVertical) {
        // The colours are swapped because a vertical bar fills upwards: the start colour belongs
        // at the bottom.
        DrawGradient(p, all, FColorEnd, FColorStart, TGradientStyle::gsVertical, pal);
        p.fillRect(QRect(0, 0, W, ProgressFillTop(H, f)), ToQColor(FColorBack, pal));
    } else {
        DrawGradient(p, all, FColorStart, FColorEnd, TGradientStyle::gsHorizontal, pal);
        const int edge = ProgressFillRight(W, f);
        // With a width of 150 and an edge at 75, pixels 75 to 149 are covered and 0 to 74 keep the
        // gradient.
        p.fillRect(QRect(edge, 0, W - edge, H), ToQColor(FColorBack, pal));
    }

    // Marks and border are pens of width b, centred on their line.
    const QColor border = ToQColor(FColorBorder, pal);
    if (b > 0 && FSteps > 0 && W > 0) {
        // Marks stand between steps, so 20 steps give 19 marks; the two ends belong to the border.
        for (int i = 1; i < FSteps; ++i) {
            if (FVertical) {
                const int y = ProgressStepMark(H, FSteps, i);
                // Half the width is taken off to centre the mark: with b = 3, a mark at 60 covers
                // 59 to 61. It is inset by b at both ends to stay inside the border.
                p.fillRect(QRect(b, y - b / 2, W - 2 * b, b), border);
            } else {
                const int x = ProgressStepMark(W, FSteps, i);
                p.fillRect(QRect(x - b / 2, b, b, H - 2 * b), border);
            }
        }
    }
    if (b > 0) {
        p.fillRect(QRect(0, 0, W, b), border);
        p.fillRect(QRect(0, H - b, W, b), border);
        p.fillRect(QRect(0, 0, b, H), border);
        p.fillRect(QRect(W - b, 0, b, H), border);
    }

    const QString text = ShownText();
    if (!text.isEmpty()) {
        const QFontMetrics fm(font());
        const int tw = fm.horizontalAdvance(text), th = fm.height();
        // With width 150, border 1 and text 40 wide, x is 3 on the left, 107 on the right and 55
        // in the centre.
        const int x = FAlignment == TAlignment::taLeftJustify    ? b + 2
                      : FAlignment == TAlignment::taRightJustify ? W - b - tw - 2
                                                                 : W / 2 - tw / 2;
        p.setFont(font());
        p.setPen(ToQColor(FFontColor, pal));
        p.drawText(QRect(x, H / 2 - th / 2, tw, th), Qt::AlignLeft | Qt::AlignTop, text);
    }
}

void TZEM_progressbar::paintEvent(QPaintEvent*) {
    // An image of zero size cannot be painted on, so an empty widget stops here.
    if (width() <= 0 || height() <= 0) return;
    paintBuffer();
    QPainter(this).drawImage(0, 0, FBuffer);
}
