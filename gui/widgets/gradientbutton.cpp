/*
 * Draws a push button entirely by itself: gradient or picture, then LED, caption and border. Most
 * setters store a value and repaint only if it changed, while the input overrides track hover and
 * press and pass events on to optional callbacks. Since a callback may delete the button, the
 * click and mouse button paths watch it through a QPointer. m_enabled is separate from QWidget's
 * own flag and selects the disabled face and gates the LED toggle. A button can also be linked to
 * another widget, whose moves and enabled state it follows through an event filter.
 */
#include "gui/widgets/gradientbutton.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <stdexcept>

namespace {
const QString kVersion = QStringLiteral("r1.04 Quillon component pack");

// Compares whole values, so a combination such as AlignLeft | AlignTop is refused. The switches in
// drawCaption rely on this, as their cases match single flags only.
bool validAlignment(Qt::Alignment a) {
    return a == Qt::AlignLeft || a == Qt::AlignRight ||
           a == Qt::AlignHCenter;
}

bool validVerticalAlignment(Qt::Alignment a) {
    return a == Qt::AlignVCenter || a == Qt::AlignTop ||
           a == Qt::AlignBottom;
}
} // namespace

GradientButton::GradientButton(QWidget* parent) : QPushButton(parent) {
    resize(85, 25);
    // A copy taken at construction: a later setTextFont leaves the hover font as it was.
    m_fontOver = font();
    // Without tracking, Qt would send move events only while a mouse button is held, and
    // onMouseMove would miss plain hovering.
    setMouseTracking(true);
    // Mouse, Space and Enter all end in this signal, so the clicked() method is the one place
    // where a click takes effect.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { clicked(); });
}

GradientButton::~GradientButton() {
    unlink();
}

QString GradientButton::version() const {
    return kVersion;
}

void GradientButton::setCaption(const QString& c) {
    // Set before the comparison, so that even a caption equal to the current one counts as given
    // and a later change of parent does not replace it with the object name.
    m_captionSet = true;
    if (c == m_caption) return;
    m_caption = c;
    setAccessibleName(c);
    updateGeometry();
    update();
}

void GradientButton::setButtonEnabled(bool on) {
    if (on == m_enabled) return;
    m_enabled = on;
    update(); // the face must not show a stale state until the next hover
}

void GradientButton::setColor(Color c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void GradientButton::setGradientEnd(Color c) {
    if (c == m_gradientEnd) return;
    m_gradientEnd = c;
    update();
}

void GradientButton::setGradientStyle(GradientStyle s) {
    if (s == m_gradientStyle) return;
    m_gradientStyle = s;
    update();
}

void GradientButton::setColorBorder(Color c) {
    if (c == m_colorBorder) return;
    m_colorBorder = c;
    update();
}

void GradientButton::setColorFocused(Color c) {
    if (c == m_colorFocused) return;
    m_colorFocused = c;
    update();
}

void GradientButton::setBorderWidth(int w) {
    // Negative widths become 0, which turns the border off in paintEvent.
    w = std::max(w, 0);
    if (w == m_borderWidth) return;
    m_borderWidth = w;
    update();
}

void GradientButton::setTextFont(const QFont& f) {
    setFont(f);
    updateGeometry();
    update();
}

void GradientButton::setFontMouseOver(const QFont& f) {
    m_fontOver = f;
    update();
}

void GradientButton::setFontColor(Color c) {
    if (c == m_fontColor) return;
    m_fontColor = c;
    update();
}

void GradientButton::setShowCaption(bool on) {
    if (on == m_showCaption) return;
    m_showCaption = on;
    update();
}

void GradientButton::setWordWrap(bool on) {
    if (on == m_wordWrap) return;
    m_wordWrap = on;
    update();
}

void GradientButton::setAlignment(Qt::Alignment a) {
    // Thrown before anything is stored, so a refused value leaves the old alignment in force.
    if (!validAlignment(a)) throw std::invalid_argument("Invalid Alignment property");
    if (a == m_alignment) return;
    m_alignment = a;
    update();
}

void GradientButton::setVerticalAlignment(Qt::Alignment a) {
    if (!validVerticalAlignment(a))
        throw std::invalid_argument("Invalid VerticalAlignment property");
    if (a == m_verticalAlignment) return;
    m_verticalAlignment = a;
    update();
}

void GradientButton::setGlyph(const QImage& picture) {
    // The deep copy keeps the picture valid even if the caller's image wraps a buffer that is
    // freed later. A null image brings the gradient back.
    m_glyph = picture.copy();
    update();
}

void GradientButton::setLedExists(bool on) {
    if (on == m_ledExists) return;
    m_ledExists = on;
    update();
}

void GradientButton::setLedState(bool on) {
    if (on == m_ledState) return;
    m_ledState = on;
    update();
}

void GradientButton::setLedStyle(LedStyle s) {
    if (s == m_ledStyle) return;
    m_ledStyle = s;
    update();
}

void GradientButton::setLedPosition(LedPosition p) {
    if (p == m_ledPosition) return;
    m_ledPosition = p;
    update();
}

void GradientButton::setLedColorOn(Color c) {
    if (c == m_ledColorOn) return;
    m_ledColorOn = c;
    update();
}

void GradientButton::setLedColorOff(Color c) {
    if (c == m_ledColorOff) return;
    m_ledColorOff = c;
    update();
}

QSize GradientButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The 4 matches the 2 pixel margin that drawCaption adds on each side when there is an LED.
    const int led = m_ledExists ? ledHeight + 4 : 0;
    // With a border of 1 and no LED, a caption 100 pixels wide asks for 100 + 2 + 12 = 114; one of
    // 40 gives 54 and is raised to 85.
    const int textWidth = fm.horizontalAdvance(m_caption) + 2 * m_borderWidth + 12 + led;
    return QSize(std::max(85, textWidth), std::max(25, fm.height() + 2 * m_borderWidth + 6));
}

QSize GradientButton::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // The caption's width is left out, so a layout may make the button narrower than its text.
    return QSize(2 * m_borderWidth + 8, fm.height() + 2 * m_borderWidth + 2);
}

// ---- painting -------------------------------------------------------------

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1));
    const int w = width(), h = height();
    // Half the border, rounded down: widths 1, 2, 3 and 4 give 0, 1, 1 and 2. A pen is centred on
    // its line, so this inset keeps the stroke inside the widget.
    const int m = static_cast<int>((m_borderWidth + 0.5) / 2);
    const QRect face(m, m, w - 2 * m - 1, h - 2 * m - 1);

    QFont f = font();
    Color textColor = m_fontColor;
    Color faceColor = m_color;
    // Disabled wins over hover and keeps the normal font and text colour. The pressed colour needs
    // the hover state as well.
    if (!m_enabled) {
        faceColor = colorDisabled;
    } else if (m_hovered) {
        f = m_fontOver;
        textColor = fontMouseOverColor;
        faceColor = m_pressed ? colorDown : colorOver;
    }
    p.setBrush(FaceColor(faceColor, palette()));

    if (!m_glyph.isNull()) {
        // The picture is stretched to the face and takes the gradient's place, so the state
        // colours do not show behind an opaque one.
        p.drawImage(face, m_glyph);
    } else if (gradinetFlip) {
        DrawGradient(p, face, m_gradientEnd, faceColor, m_gradientStyle, palette());
    } else {
        DrawGradient(p, face, faceColor, m_gradientEnd, m_gradientStyle, palette());
    }

    // The border comes last and so lies on top. drawLed changes pen and brush, which is why the
    // caption and the border each set their own.
    if (m_ledExists) drawLed(p, w, h);
    if (m_showCaption) drawCaption(p, w, h, f, textColor);

    if (m_borderWidth > 0) {
        const Color border = hasFocus() ? m_colorFocused : m_colorBorder;
        QPen pen(ToQColor(border, palette()), m_borderWidth);
        // Keeps the corners of a thick border square; Qt's default join would bevel them.
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The outline from (m, m) to (w - m, h - m), right and bottom edges
        // exclusive, as the pack's rectangle draws it.
        p.drawRect(QRect(m, m, w - 2 * m - 1, h - 2 * m - 1));
    }
}

void GradientButton::drawLed(QPainter& p, int w, int h) {
    // The LED is a square of side 2 * half, set half a side in from the border. With ledHeight 12,
    // border 1 and a button of 85 by 25, Right gives x from 66 to 78 and y from 6 to 18; Left
    // gives x from 7 to 19.
    const int half = ledHeight / 2;
    const int s = ledHeight / 3;
    const int b = m_borderWidth;
    int x1, x2;
    if (m_ledPosition == LedPosition::Right) {
        x1 = w - 3 * half - b;
        x2 = w - half - b;
    } else {
        x1 = b + half;
        x2 = 3 * half + b;
    }
    const int y1 = h / 2 - half;
    const int y2 = h / 2 + half;
    const QColor on = ToQColor(m_ledColorOn, palette());
    const QColor off = ToQColor(m_ledColorOff, palette());
    const QColor brush = m_ledState ? on : off;
    p.setBrush(brush);

    // Runs around the corners and back to the first one. A polyline is never filled, so the brush
    // set above does not cover the face.
    auto outline = [&](int ax, int ay, int bx, int by) {
        p.drawPolyline(QPolygon(
            {QPoint(ax, ay), QPoint(ax, by), QPoint(bx, by), QPoint(bx, ay), QPoint(ax, ay)}));
    };
    auto cross = [&] {
        p.drawLine(x1, y1, x2, y2);
        p.drawLine(x1, y2, x2, y1);
    };

    switch (m_ledStyle) {
    case LedStyle::Square:
        p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), brush);
        break;
    case LedStyle::Ellipse:
        // Outlined with whatever pen the face left, as the pack has always done.
        p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        break;
    case LedStyle::Box:
        p.setPen(QPen(brush, 2));
        outline(x1, y1, x2, y2);
        break;
    case LedStyle::Check:
        // When on, the box shrinks by s at its left and top and the tick is drawn over it. For a
        // square from (66, 6) to (78, 18) and s = 4, the box starts at (70, 10) and the tick runs
        // (66, 6), (74, 18), (74, 6).
        if (m_ledState) {
            p.setPen(QPen(off, 1));
            outline(x1 + s, y1 + s, x2, y2);
            p.setPen(QPen(on, 2));
            p.drawPolyline(QPolygon({QPoint(x1, y1), QPoint(x2 - s, y2), QPoint(x2 - s, y1)}));
        } else {
            p.setPen(QPen(brush, 1));
            outline(x1, y1, x2, y2);
        }
        break;
    case LedStyle::CheckBox:
        // The box keeps its size in both states; only the cross comes and goes.
        if (m_ledState) {
            p.setPen(QPen(off, 1));
            outline(x1, y1, x2, y2);
            p.setPen(QPen(on, 2));
            cross();
        } else {
            p.setPen(QPen(brush, 1));
            outline(x1, y1, x2, y2);
        }
        break;
    case LedStyle::Cross:
        // The cross is drawn in both states, which differ by colour alone.
        p.setPen(QPen(brush, 2));
        cross();
        break;
    }
}

void GradientButton::drawCaption(QPainter& p, int w, int h, const QFont& f, Color color) {
    const int b = m_borderWidth;
    QRect area; // edges kept as left, top, right, bottom (right and bottom exclusive)
    int left = b, top = b, right = w - b, bottom = h - b;
    if (m_ledExists) {
        const int a = b + 2;
        top = a;
        bottom = h - a;
        if (m_ledPosition == LedPosition::Right) {
            left = a;
            right = w - a - ledHeight;
        } else {
            left = a + ledHeight;
            right = w - a;
        }
    }

    // This aligns the lines of a wrapped caption within the text block; the offset d below places
    // the block itself.
    int hflag = Qt::AlignLeft;
    if (m_alignment == Qt::AlignRight)
        hflag = Qt::AlignRight;
    else if (m_alignment == Qt::AlignHCenter)
        hflag = Qt::AlignHCenter;
    const int wrap = m_wordWrap ? Qt::TextWordWrap : 0;

    // Measure: left and top stay, right and bottom become the text's extent.
    const QFontMetrics fm(f);
    // The width is at least 1 even if the borders use up the button, and the huge height lets
    // every wrapped line be measured.
    const QRect measuredSize = fm.boundingRect(QRect(left, top, std::max(right - left, 1), 1 << 20),
                                               Qt::AlignLeft | Qt::AlignTop | wrap, m_caption);
    int mLeft = left, mTop = top;
    int mRight = left + measuredSize.width(), mBottom = top + measuredSize.height();

    int d = 0;
    switch (m_alignment) {
    case Qt::AlignLeft:
        d = left + (m_ledExists && m_ledPosition == LedPosition::Left ? b : 0);
        break;
    case Qt::AlignRight:
        // Moves the block so that its right edge meets the area's, less one border width when the
        // LED is on that side.
        d = right - mRight - (m_ledExists && m_ledPosition == LedPosition::Right ? b : 0);
        break;
    case Qt::AlignHCenter:
        // mLeft equals left, so this is half the free width: area 1 to 84 and text 40 wide give
        // (84 - 41) / 2 = 21, and the text starts at 22.
        d = (right + mLeft - left - mRight) / 2;
        break;
    }
    int t = 0;
    switch (m_verticalAlignment) {
    case Qt::AlignVCenter:
        // The same for the height: area 1 to 24 and text 15 high give (24 - 16) / 2 = 4, so the
        // text starts at 5.
        t = (bottom + mTop - top - mBottom) / 2;
        break;
    case Qt::AlignTop:
        t = top;
        break;
    case Qt::AlignBottom:
        t = bottom + mTop - mBottom;
        break;
    }
    const QRect target(mLeft + d, mTop + t, mRight - mLeft, mBottom - mTop);

    p.setBrush(Qt::NoBrush);
    p.setFont(f);
    p.setPen(ToQColor(color, palette()));
    p.drawText(target, hflag | Qt::AlignTop | wrap | Qt::TextDontClip, m_caption);
}

// ---- input ----------------------------------------------------------------

void GradientButton::clicked() {
    if (onClick) {
        // The handler may delete the button, for instance by closing its window; the QPointer then
        // reads null and no member is touched.
        const QPointer<GradientButton> self(this);
        onClick(this);
        if (!self) return;
    }
    // Toggled after onClick, so the handler still sees the old state. If it sets the LED itself,
    // this line inverts what it set.
    if (m_enabled && ledChangeOnClick) m_ledState = !m_ledState; // shows at the next repaint
}

void GradientButton::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
    m_hovered = true;
    update();
    // The callback comes last, once the hover state is stored and the repaint requested.
    if (onMouseEnter) onMouseEnter(this);
}

void GradientButton::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
    m_hovered = false;
    update();
    if (onMouseLeave) onMouseLeave(this);
}

void GradientButton::mousePressEvent(QMouseEvent* e) {
    const QPointer<GradientButton> self(this);
    QPushButton::mousePressEvent(e);
    if (onMouseDown)
        onMouseDown(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                    e->position().toPoint().y());
    if (self && e->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
}

void GradientButton::mouseReleaseEvent(QMouseEvent* e) {
    const QPointer<GradientButton> self(this);
    QPushButton::mouseReleaseEvent(e); // clicks here
    // The click handler ran inside the base call and may have deleted the button. onMouseUp may do
    // so too, hence the second test of self below.
    if (!self) return;
    if (onMouseUp)
        onMouseUp(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                  e->position().toPoint().y());
    // The release of any mouse button ends the pressed look, although only the left one starts it.
    if (self && m_pressed) {
        m_pressed = false;
        update();
    }
}

void GradientButton::mouseMoveEvent(QMouseEvent* e) {
    QPushButton::mouseMoveEvent(e);
    if (onMouseMove)
        onMouseMove(this, e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
}

void GradientButton::keyPressEvent(QKeyEvent* e) {
    int key = e->key();
    if (onKeyDown) {
        onKeyDown(this, key, e->modifiers());
        // The key is read again after the callback: a handler that sets it to 0 consumes the
        // event, so neither onKeyPress nor a click follows.
        if (key == 0) {
            e->accept();
            return;
        }
    }
    // Keys that produce no text, such as the arrows, skip this callback. A handler that sets the
    // character to null consumes the event.
    if (onKeyPress && !e->text().isEmpty()) {
        QChar c = e->text().at(0);
        onKeyPress(this, c);
        if (c.isNull()) {
            e->accept();
            return;
        }
    }
    // A focused button answers Enter as well as Space, in a dialog or not.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !e->isAutoRepeat() &&
        !(e->modifiers() & ~Qt::KeypadModifier)) {
        // Holding Enter down clicks once, because repeats are sent on to the base class. The
        // keypad's Enter carries KeypadModifier, which the mask ignores, while Ctrl+Enter is no
        // click. Nothing touches the button after click(), whose handler may delete it.
        e->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

void GradientButton::keyReleaseEvent(QKeyEvent* e) {
    int key = e->key();
    if (onKeyUp) {
        onKeyUp(this, key, e->modifiers());
        // Qt clicks on the release of Space, so consuming the release here also prevents that
        // click.
        if (key == 0) {
            e->accept();
            return;
        }
    }
    QPushButton::keyReleaseEvent(e);
}

void GradientButton::focusInEvent(QFocusEvent* e) {
    QPushButton::focusInEvent(e);
    // The border colour depends on hasFocus(), so a change of focus needs a repaint.
    update();
    if (onEnter) onEnter(this);
}

void GradientButton::focusOutEvent(QFocusEvent* e) {
    QPushButton::focusOutEvent(e);
    update();
    if (onExit) onExit(this);
}

void GradientButton::resizeEvent(QResizeEvent* e) {
    QPushButton::resizeEvent(e);
    // A geometry change that moves the button as well as resizing it thus becomes its new place
    // beside the linked control.
    if (m_linked) recordLinkOffsets();
    if (onResize) onResize(this);
}

bool GradientButton::event(QEvent* e) {
    // Mouse and key events are dispatched in here, and a handler may delete the button. For those
    // types the test below stops at the event type and reads no member.
    const bool r = QPushButton::event(e);
    // A button placed on a control shows its name until it is given a caption.
    if (e->type() == QEvent::ParentChange && parentWidget() && !m_captionSet) {
        m_caption = objectName();
        update();
    }
    return r;
}

// ---- linking --------------------------------------------------------------

void GradientButton::setLinkedTo(QWidget* control) {
    // Linking to the same control again keeps the recorded offsets. Null removes the link, and the
    // button cannot follow itself.
    if (control == m_linked || control == this) return;
    unlink();
    if (!control) return;
    m_linked = control;
    recordLinkOffsets();
    control->installEventFilter(this);
    // By the time destroyed is emitted the control is no longer a whole widget, so only the
    // pointer is cleared and its filter is left alone.
    m_linkedDestroyed = QObject::connect(control, &QObject::destroyed, this, [this] {
        QObject::disconnect(m_linkedDestroyed);
        m_linked = nullptr;
    });
}

void GradientButton::unlink() {
    QObject::disconnect(m_linkedDestroyed);
    if (m_linked) m_linked->removeEventFilter(this);
    m_linked = nullptr;
}

void GradientButton::recordLinkOffsets() {
    // Both positions are relative to their parents, so the offset holds for siblings. A button at
    // x = 120 beside a control at 100 records 20; when the control moves to 150, the button goes
    // to 170.
    m_linkDx = x() - m_linked->x();
    m_linkDy = y() - m_linked->y();
}

bool GradientButton::eventFilter(QObject* watched, QEvent* e) {
    if (m_linked && watched == m_linked) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            move(m_linked->x() + m_linkDx, m_linked->y() + m_linkDy);
            break;
        case QEvent::EnabledChange:
            // Copies the control's state into m_enabled, so the button greys along with it.
            setButtonEnabled(m_linked->isEnabled());
            break;
        default:
            break;
        }
    }
    // The control's events are only observed here and still reach it unless the base class filters
    // them.
    return QPushButton::eventFilter(watched, e);
}
