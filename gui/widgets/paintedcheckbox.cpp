/*
 * Draws a check box by hand and turns mouse, Space and program input into state changes. User
 * input ends in click(), which flips the state, tells screen readers and calls onClick, while
 * setChecked() changes the state without onClick. paintEvent() works from the fields, so the
 * setters here store first and then ask for a repaint. The hover and enabled states choose the
 * font.
 */
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/paintedcheckboxaccessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace {
QPen solidPen(Color c, int width, const QPalette& pal) {
    QPen pen(ToQColor(c, pal));
    pen.setWidth(width);
    return pen;
}
} // namespace

PaintedCheckBox::PaintedCheckBox(QWidget* owner) : PaintBoxBase(owner) {
    InstallPaintedCheckBoxAccessible();
    version = QStringLiteral("r1.04");
    resize(95, 18);
    setFocusPolicy(Qt::StrongFocus);
    // The widget's own font() is read only here; painting uses these three fonts afterwards.
    m_font = {font(), PaletteColor(QPalette::Text)};
    m_fontMouseOver = m_font;
    m_fontDisabled = m_font;
}

void PaintedCheckBox::setLedStyle(LedStyle v) {
    if (v == m_style) return;
    m_style = v;
    update();
}

void PaintedCheckBox::setWordwrap(bool v) {
    if (v == m_wordwrap) return;
    m_wordwrap = v;
    update();
}

void PaintedCheckBox::setAlignment(Qt::Alignment v) {
    if (v == m_alignment) return;
    m_alignment = v;
    update();
}

void PaintedCheckBox::setCaption(const QString& v) {
    if (v == m_caption) return;
    m_caption = v;
    repaint();
}

void PaintedCheckBox::setChecked(bool v) {
    if (v == m_checked) return;
    m_checked = v;
    // Comes after m_checked is set, because a reader that gets the notice asks the box for its
    // state.
    NotifyPaintedCheckBoxChecked(this);
    repaint();
}

void PaintedCheckBox::syncFaces(const StateFont& source) {
    // Turning fontSync on copies nothing by itself; the faces meet at the next font setter, whose
    // own font is the source.
    if (!m_fontSync) return;
    for (StateFont* f : {&m_font, &m_fontMouseOver, &m_fontDisabled})
        CopyFace(*f, source);
}

void PaintedCheckBox::setTextFont(const StateFont& v) {
    m_font = v;
    syncFaces(v);
    repaint();
}

void PaintedCheckBox::setFontMouseOver(const StateFont& v) {
    m_fontMouseOver = v;
    syncFaces(v);
    repaint();
}

void PaintedCheckBox::setFontDisabled(const StateFont& v) {
    m_fontDisabled = v;
    syncFaces(v);
    repaint();
}

void PaintedCheckBox::setTransparent(bool v) {
    if (v == m_transparent) return;
    m_transparent = v;
    update();
}

void PaintedCheckBox::setColor(Color v) {
    if (v == m_color) return;
    m_color = v;
    update();
}

// Has no enabled check: Qt keeps mouse and key input from a disabled widget, and the accessible
// action tests for itself. A read-only box keeps its state but still calls onClick.
void PaintedCheckBox::click() {
    if (!m_readOnly) {
        m_checked = !m_checked;
        NotifyPaintedCheckBoxChecked(this);
    }
    // Comes before the repaint, so a handler that takes the change back with setChecked() gets its
    // state drawn. The box must outlive the handler.
    if (onClick) onClick(this, m_checked);
    repaint();
}

void PaintedCheckBox::drawIndicator(QPainter& p, LedStyle style, bool on, Color colorOn,
                                  Color colorOff, int x1, int y1, int x2, int y2, int s,
                                  const QPalette& pal) {
    const Color brush = on ? colorOn : colorOff;
    const QPolygon box(
        {QPoint(x1, y1), QPoint(x1, y2), QPoint(x2, y2), QPoint(x2, y1), QPoint(x1, y1)});
    auto cross = [&] {
        p.drawLine(x1, y1, x2, y2);
        p.drawLine(x1, y2, x2, y1);
    };
    p.setBrush(Qt::NoBrush);
    switch (style) {
    case LedStyle::Square:
        p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ToQColor(brush, pal));
        break;
    case LedStyle::Ellipse:
        p.setPen(solidPen(clBlack, 1, pal));
        p.setBrush(ToQColor(brush, pal));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so one less
        // keeps it inside the box.
        p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        break;
    case LedStyle::Box:
        p.setPen(solidPen(brush, 2, pal));
        p.drawPolyline(box);
        break;
    case LedStyle::Check:
        if (on) {
            // With x1 = 5, y1 = 4, x2 = 15, y2 = 14 and s = 3 the frame runs from (8, 7) to (15,
            // 14), and the tick goes (5, 4), (12, 14), (12, 4), reaching out over the frame's top
            // left.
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
    case LedStyle::CheckBox:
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
    case LedStyle::Cross:
        // The cross is drawn in both states; only its colour tells them apart.
        p.setPen(solidPen(brush, 2, pal));
        cross();
        break;
    }
}

void PaintedCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const int W = width(), H = height();
    // The default height 10 gives h = 5 and s = 3; 11 gives the same, since the division drops the
    // remainder.
    const int h = m_checkHeight / 2, s = m_checkHeight / 3;
    // An exact comparison: AlignRight combined with another flag draws as left.
    const bool right = m_alignment == Qt::AlignRight;

    const StateFont& f = !isEnabled() ? m_fontDisabled : m_hovered ? m_fontMouseOver : m_font;

    // At W = 95 and h = 5 the indicator spans 5 to 15 on the left or 80 to 90 on the right, a
    // margin of h from the edge.
    const int x1 = right ? W - 3 * h : h, x2 = right ? W - h : 3 * h;
    drawIndicator(p, m_style, m_checked, m_checkColorOn, m_checkColorOff, x1, H / 2 - h, x2, H / 2 + h,
                  s, pal);

    // The caption gets what the indicator leaves, with s as the gap: 95 - 15 - 3 = 77 pixels.
    const QRect area =
        right ? QRect(0, 0, W - 3 * h - s, H) : QRect(3 * h + s, 0, W - 3 * h - s, H);
    int flags = right ? Qt::AlignRight : Qt::AlignLeft;
    if (m_wordwrap) flags |= Qt::TextWordWrap;
    p.setFont(f.font);
    // Measured first, because the wrapped height is needed to centre the text: th = 14 in H = 18
    // starts at 9 - 7 = 2.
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
        p.setBackgroundMode(Qt::TransparentMode);
        p.setPen(QPen(ToQColor(f.color, pal), 1, Qt::DotLine));
        p.drawRect(drawn.adjusted(-1, 0, 0, -1));
    }
}

void PaintedCheckBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_pressed = true;
    if (onMouseDown)
        onMouseDown(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                    e->position().toPoint().y());
}

void PaintedCheckBox::mouseReleaseEvent(QMouseEvent* e) {
    if (onMouseUp)
        onMouseUp(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                  e->position().toPoint().y());
    // Worked out before m_pressed is cleared, and cleared before click(), so a handler with its
    // own event loop finds no press pending. Dragging out and back in still clicks, and a double
    // click counts twice, since Qt's default double click handler calls mousePressEvent().
    const bool clicked =
        m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) m_pressed = false;
    if (clicked) click();
}

void PaintedCheckBox::keyPressEvent(QKeyEvent* e) {
    // A held Space toggles once; its repeats go to the base class.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        click();
        return;
    }
    PaintBoxBase::keyPressEvent(e);
}

void PaintedCheckBox::enterEvent(QEnterEvent* e) {
    // The base runs onMouseEnter first, before the hover font is shown.
    PaintBoxBase::enterEvent(e);
    if (!m_hovered) {
        m_hovered = true;
        repaint();
    }
}

void PaintedCheckBox::leaveEvent(QEvent* e) {
    PaintBoxBase::leaveEvent(e);
    if (m_hovered) {
        m_hovered = false;
        repaint();
    }
}

void PaintedCheckBox::changeEvent(QEvent* e) {
    // paintEvent() picks the font by the enabled state.
    if (e->type() == QEvent::EnabledChange) update();
    PaintBoxBase::changeEvent(e);
}
