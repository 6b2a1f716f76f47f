/*
 * Paints a progress bar into an off-screen image and copies that to the widget. Setters ask for a
 * repaint only when something changed. Each paint works out the filled share again from m_range
 * and m_steps, then layers gradient, background, step marks, border and text, so that later layers
 * cover earlier ones.
 */
#include "gui/widgets/progressbar.h"

#include "gui/widgets/graphics.h"

#include <QLocale>
#include <QPainter>

ProgressBar::ProgressBar(QWidget* owner) : PaintBoxBase(owner) {
    version = QStringLiteral("r1.04");
    resize(150, 18);
    // paintEvent() covers the whole widget with the image, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressBar::setMin(long double v) {
    if (m_range.setMin(v)) update();
}

void ProgressBar::setMax(long double v) {
    if (m_range.setMax(v)) update();
}

// Shown at once: the file sender moves the bar from inside its loop.
void ProgressBar::setPosition(long double v) {
    if (m_range.setPosition(v)) repaint();
}

void ProgressBar::setColorBack(Color v) {
    if (v == m_colorBack) return;
    m_colorBack = v;
    update();
}

void ProgressBar::setColorStart(Color v) {
    if (v == m_colorStart) return;
    m_colorStart = v;
    update();
}

void ProgressBar::setColorEnd(Color v) {
    if (v == m_colorEnd) return;
    m_colorEnd = v;
    repaint();
}

void ProgressBar::setVertical(bool v) {
    if (v == m_vertical) return;
    m_vertical = v;
    repaint();
}

void ProgressBar::setSteps(int v) {
    // Clamped before the comparison, so a negative value on a bar with 0 steps counts as no
    // change.
    v = std::max(v, 0);
    if (v == m_steps) return;
    m_steps = v;
    update();
}

void ProgressBar::setBorderWidth(int v) {
    // 0 removes the step marks along with the border, since paintBuffer() draws both only for b >
    // 0.
    v = std::max(v, 0);
    if (v == m_borderWidth) return;
    m_borderWidth = v;
    update();
}

void ProgressBar::setColorBorder(Color v) {
    if (v == m_colorBorder) return;
    m_colorBorder = v;
    update();
}

void ProgressBar::setAlignment(Qt::Alignment v) {
    if (v == m_alignment) return;
    m_alignment = v;
    update();
}

void ProgressBar::setCaption(const QString& v) {
    if (v == m_caption) return;
    m_caption = v;
    update();
}

void ProgressBar::setValueAsText(bool v) {
    if (v == m_valueAsText) return;
    m_valueAsText = v;
    update();
}

void ProgressBar::setAddToText(const QString& v) {
    if (v == m_addToText) return;
    m_addToText = v;
    update();
}

void ProgressBar::setFontColor(Color v) {
    if (v == m_fontColor) return;
    m_fontColor = v;
    update();
}

QString ProgressBar::shownText() const {
    if (!m_valueAsText || height() <= 0) return m_caption;
    // The position itself, not the filled share: with the default suffix 42.5 reads 42.50%, or
    // 42,50% where the locale's decimal point is a comma. number() writes '.' in any locale, so
    // the point is swapped afterwards.
    QString value = QString::number(static_cast<double>(m_range.position), 'f', 2);
    const QString point = QLocale().decimalPoint();
    if (!point.isEmpty()) value.replace(QLatin1Char('.'), point.at(0));
    return value + m_addToText;
}

void ProgressBar::paintBuffer() {
    const int W = width(), H = height();
    const int b = m_borderWidth;
    const QPalette& pal = palette();
    // Kept between paints and replaced only on a size change; the new pixels are undefined until
    // the layers below cover them.
    if (m_buffer.size() != size()) m_buffer = QImage(size(), QImage::Format_RGB32);
    QPainter p(&m_buffer);

    const double f = ProgressFraction(m_range.min, m_range.max, m_range.position, m_steps);
    const QRect all(0, 0, W, H);
    if (m_vertical) {
        // The gradient spans the whole bar and the unfilled part is painted over, so a colour
        // stays at its place as the bar grows. The colours are swapped here because a vertical bar
        // starts at the bottom.
        DrawGradient(p, all, m_colorEnd, m_colorStart, GradientStyle::gsVertical, pal);
        p.fillRect(QRect(0, 0, W, ProgressFillTop(H, f)), ToQColor(m_colorBack, pal));
    } else {
        DrawGradient(p, all, m_colorStart, m_colorEnd, GradientStyle::gsHorizontal, pal);
        const int edge = ProgressFillRight(W, f);
        p.fillRect(QRect(edge, 0, W - edge, H), ToQColor(m_colorBack, pal));
    }

    // Marks and border are pens of width b, centred on their line.
    const QColor border = ToQColor(m_colorBorder, pal);
    if (b > 0 && m_steps > 0 && W > 0) {
        // 20 steps give 19 marks, as the bar's ends get none. A mark of b = 3 at x = 60 covers 59
        // to 61 and stops short of the border at both ends.
        for (int i = 1; i < m_steps; ++i) {
            if (m_vertical) {
                const int y = ProgressStepMark(H, m_steps, i);
                p.fillRect(QRect(b, y - b / 2, W - 2 * b, b), border);
            } else {
                const int x = ProgressStepMark(W, m_steps, i);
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

    const QString text = shownText();
    if (!text.isEmpty()) {
        const QFontMetrics fm(font());
        const int tw = fm.horizontalAdvance(text), th = fm.height();
        // With W = 150, b = 1 and tw = 40 the text starts at 3, 107 or 55. Any value but exactly
        // left or right centres it, and centred text wider than the bar starts at a negative x and
        // loses both ends.
        const int x = m_alignment == Qt::AlignLeft    ? b + 2
                      : m_alignment == Qt::AlignRight ? W - b - tw - 2
                                                                 : W / 2 - tw / 2;
        p.setFont(font());
        p.setPen(ToQColor(m_fontColor, pal));
        p.drawText(QRect(x, H / 2 - th / 2, tw, th), Qt::AlignLeft | Qt::AlignTop, text);
    }
}

void ProgressBar::paintEvent(QPaintEvent*) {
    // An empty size would give a null image, which cannot be painted on.
    if (width() <= 0 || height() <= 0) return;
    paintBuffer();
    QPainter(this).drawImage(0, 0, m_buffer);
}
