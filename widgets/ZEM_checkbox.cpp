/*
 * Draws a check box by hand with QPainter and handles its mouse, keyboard and hover input. Setters
 * store a value and request a repaint; paintEvent() then chooses one of three fonts, lays out
 * indicator and caption from the check height, and leaves the indicator to drawIndicator(). The
 * space key goes through click(), which changes the state, tells onClick and repaints, while
 * setChecked() changes the state without that notification. Enter and leave events keep the hover
 * flag that the font choice depends on.
 */
#include "widgets/ZEM_checkbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace {
QPen solidPen(TColor c, int width, const QPalette& pal) {
    QPen pen(ToQColor(c, pal));
    pen.setWidth(width);
    return pen;
}
} // namespace

TZEM_checkbox::TZEM_checkbox(QWidget* owner) : TZEM_Custom_PaintBox(owner) {
    version = QStringLiteral("r1.04");
    resize(95, 18);
    setFocusPolicy(Qt::StrongFocus);
    m_font = {font(), clWindowText};
    m_fontMouseOver = m_font;
    m_fontDisabled = m_font;
}

void TZEM_checkbox::setLedStyle(TLedStyle v) {
    if (v == m_style) return;
    m_style = v;
    update();
}

void TZEM_checkbox::setWordwrap(bool v) {
    if (v == m_wordwrap) return;
    m_wordwrap = v;
    update();
}

void TZEM_checkbox::setAlignment(TAlignment v) {
    if (v == m_alignment) return;
    m_alignment = v;
    update();
}

void TZEM_checkbox::setCaption(const QString& v) {
    if (v == m_caption) return;
    m_caption = v;
    repaint();
}

// Ignores m_readOnly: read-only stops toggling through click(), not changes made by code.
void TZEM_checkbox::setChecked(bool v) {
    if (v == m_checked) return;
    m_checked = v;
    repaint();
}

// Expects the setter to have stored its font already: with sync on, the face of source is copied
// into the three fonts; with sync off, only the setter's own font changes.
void TZEM_checkbox::syncFaces(const TZEMFont& source) {
    if (!m_fontSync) return;
    for (TZEMFont* f : {&m_font, &m_fontMouseOver, &m_fontDisabled})
        CopyFace(*f, source);
}

void TZEM_checkbox::setTextFont(const TZEMFont& v) {
    m_font = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::setFontMouseOver(const TZEMFont& v) {
    m_fontMouseOver = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::setFontDisabled(const TZEMFont& v) {
    m_fontDisabled = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::setTransparent(bool v) {
    if (v == m_transparent) return;
    m_transparent = v;
    update();
}

void TZEM_checkbox::setColor(TColor v) {
    if (v == m_color) return;
    m_color = v;
    update();
}

// A read-only box keeps its state but still calls onClick with it. The repaint comes last, so a
// setChecked() made inside the handler is shown too; the handler must not delete the box, because
// repaint() still runs on it.
void TZEM_checkbox::click() {
    if (!m_readOnly) m_checked = !m_checked;
    if (onClick) onClick(this, m_checked);
    repaint();
}

void TZEM_checkbox::drawIndicator(QPainter& p, TLedStyle style, bool on, TColor colorOn,
                                  TColor colorOff, int x1, int y1, int x2, int y2, int s,
                                  const QPalette& pal) {
    const TColor brush = on ? colorOn : colorOff;
    const QPolygon box(
        {QPoint(x1, y1), QPoint(x1, y2), QPoint(x2, y2), QPoint(x2, y1), QPoint(x1, y1)});
    auto cross = [&] {
        p.drawLine(x1, y1, x2, y2);
        p.drawLine(x1, y2, x2, y1);
    };
    p.setBrush(Qt::NoBrush);
    switch (style) {
    case LSSquare:
        p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ToQColor(brush, pal));
        break;
    case LSEllipse:
        p.setPen(solidPen(clBlack, 1, pal));
        p.setBrush(ToQColor(brush, pal));
        // The one-pixel outline adds a pixel on the right and bottom, so a size smaller by one
        // covers the same extent as the square style.
        p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        break;
    case LSBox:
        p.setPen(solidPen(brush, 2, pal));
        p.drawPolyline(box);
        break;
    case LSCheck:
        // With x 6 to 18, y 3 to 15 and s = 4, the frame runs from (10, 7) to (18, 15), and the
        // tick from (6, 3) through (14, 15) to (14, 3) is drawn over it.
        if (on) {
            p.setPen(solidPen(colorOff, 1, pal));
            p.drawPolyline(QPolygon({QPoint(x1 + s, y1 + s), QPoint(x1 + s, y2), QPoint(x2, y2),
                                     QPoint(x2, y1 + s), QPoint(x1 + s, y1 + s)}));
            p.setPen(solidPen(colorOn, 2, pal));
            p.drawPolyline(QPolygon({QPoint(x1, y1), QPoint(x2 - s, y2), QPoint(x2 - s, y1)}));
        } else {
            p.setPen(solidPen(brush, 1, pal));
            p.drawPolyline(box);
        }
        break;
    case LSCheckBox:
        if (on) {
            p.setPen(solidPen(colorOff, 1, pal));
            p.drawPolyline(box);
            p.setPen(solidPen(colorOn, 2, pal));
            cross();
        } else {
            p.setPen(solidPen(brush, 1, pal));
            p.drawPolyline(box);
        }
        break;
    case LSCross:
        p.setPen(solidPen(brush, 2, pal));
        cross();
        break;
    }
}

void TZEM_checkbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const int W = width(), H = height();
    const int h = m_checkHeight / 2, s = m_checkHeight / 3;
    const bool right = m_alignment == TAlignment::taRightJustify;

    // The disabled font wins even while the pointer is over the box.
    const TZEMFont& f = !isEnabled() ? m_fontDisabled : m_hovered ? m_fontMouseOver : m_font;

    // The box is 2 * h wide and stands h away from its edge: with W = 95 and h = 6 it spans 6 to
    // 18 on the left or 77 to 89 on the right.
    const int x1 = right ? W - 3 * h : h, x2 = right ? W - h : 3 * h;
    drawIndicator(p, m_style, m_checked, m_checkColorOn, m_checkColorOff, x1, H / 2 - h, x2, H / 2 + h,
                  s, pal);

    // The caption gets the rest after a gap of s: with s = 4 the left layout starts it at x 22
    // with width 73.
    const QRect area =
        right ? QRect(0, 0, W - 3 * h - s, H) : QRect(3 * h + s, 0, W - 3 * h - s, H);
    int flags = right ? Qt::AlignRight : Qt::AlignLeft;
    if (m_wordwrap) flags |= Qt::TextWordWrap;
    p.setFont(f.font);
    // Measured in the same area and with the same flags as the drawing, so wrapped lines count in
    // the height used to centre the text on H / 2.
    const int th = QFontMetrics(f.font).boundingRect(area, flags, m_caption).height();
    const QRect textRect(area.left(), H / 2 - th / 2, area.width(), th);
    if (!m_transparent) {
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(ToQColor(m_color, pal));
    }
    p.setPen(ToQColor(f.color, pal));
    QRect drawn;
    p.drawText(textRect, flags, m_caption, &drawn);
    if (hasFocus()) {
        // An opaque background would also fill the gaps of the dotted line.
        p.setBackgroundMode(Qt::TransparentMode);
        p.setPen(QPen(ToQColor(f.color, pal), 1, Qt::DotLine));
        p.drawRect(drawn.adjusted(-1, 0, 0, -1));
    }
}

void TZEM_checkbox::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_pressed = true;
    if (onMouseDown)
        onMouseDown(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                    e->position().toPoint().y());
}

void TZEM_checkbox::mouseReleaseEvent(QMouseEvent* e) {
    if (onMouseUp)
        onMouseUp(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                  e->position().toPoint().y());
    const bool click =
        m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) m_pressed = false;
    if (click) click();
}

void TZEM_checkbox::keyPressEvent(QKeyEvent* e) {
    // Auto-repeat is excluded so that holding space toggles once; such repeats go to the base
    // class like other keys.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        click();
        return;
    }
    TZEM_Custom_PaintBox::keyPressEvent(e);
}

void TZEM_checkbox::enterEvent(QEnterEvent* e) {
    TZEM_Custom_PaintBox::enterEvent(e);
    if (!m_hovered) {
        m_hovered = true;
        repaint();
    }
}

void TZEM_checkbox::leaveEvent(QEvent* e) {
    TZEM_Custom_PaintBox::leaveEvent(e);
    if (m_hovered) {
        m_hovered = false;
        repaint();
    }
}

void TZEM_checkbox::changeEvent(QEvent* e) {
    // The font depends on isEnabled(), so a change of that state needs a new paint.
    if (e->type() == QEvent::EnabledChange) update();
    TZEM_Custom_PaintBox::changeEvent(e);
}
