/*
 * Paints a panel and turns mouse presses on it into either a drag or ordinary mouse callbacks. A
 * press in the grip starts a resize, a press elsewhere on an unaligned panel starts a move, and
 * other presses lead to onMouseDown, onMouseUp and onClick. m_drag steers the later move and
 * release events, while m_beingMoved and m_beingSized let moveEvent and resizeEvent report the
 * change. An event filter on the parent reapplies the alignment when the parent resizes, and a
 * timer shows or hides the panel by cursor position.
 */
#include "widgets/ZEM_gradient.h"

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QWindow>

namespace {
const QString kVersion = QStringLiteral("r1.04 Quillon component pack");
constexpr int kTimerInterval = 100;
} // namespace

TZEM_gradient::TZEM_gradient(QWidget* parent) : TZEM_Custom_Panel(parent) {
    version = kVersion;
    m_colorStart = m_color;
    resize(125, 125);
    // Moves over the panel's own surface are reported without a button held.
    setMouseTracking(true);
    cursorPos = [] { return QCursor::pos(); };
    m_timer.setInterval(kTimerInterval);
    // The check only matters with autoHide, so the timer runs only then and an
    // idle window does not wake up for nothing.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { timerTick(); });
    // This class's event() is not reached while the base constructor runs, so the first parent is
    // watched from here; later ones are picked up on ParentChange.
    if (parent) parent->installEventFilter(this);
}

void TZEM_gradient::setColorStart(TColor c) {
    if (c == m_colorStart) return;
    m_colorStart = c;
    m_color = c;
    update();
}

void TZEM_gradient::setColorEnd(TColor c) {
    if (c == m_colorEnd) return;
    m_colorEnd = c;
    update();
}

void TZEM_gradient::setGradientStyle(TGradientStyle s) {
    if (s == m_style) return;
    m_style = s;
    update();
}

void TZEM_gradient::setColor(TColor c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void TZEM_gradient::setAlign(TAlign a) {
    if (a == m_align) return;
    m_align = a;
    applyAlign();
}

void TZEM_gradient::setAutoHide(bool on) {
    m_autoHide = on;
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

void TZEM_gradient::setSizeable(bool on) {
    if (on == m_sizeable) return;
    m_sizeable = on;
    update();
}

void TZEM_gradient::loaded() {
    if (m_autoHide && !isHidden()) hide();
}

void TZEM_gradient::timerTick() {
    if (!m_autoHide) return;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QPoint m = cursorPos();
    // Edges are exclusive: with the origin at x 100 and a width of 50, 101 to 149 count as inside,
    // 100 and 150 do not.
    const bool inside = origin.x() < m.x() && m.x() < origin.x() + width() && origin.y() < m.y() &&
                        m.y() < origin.y() + height();
    if (inside && isHidden())
        show();
    else if (!inside && !isHidden())
        hide();
}

void TZEM_gradient::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    if (m_colorStart == m_colorEnd) {
        p.fillRect(QRect(0, 0, w, h), ToQColor(m_colorStart, palette()));
    } else {
        // The background in the panel's colour first, as the platform erases
        // it: the ellipse style leaves the corners to it.
        p.fillRect(QRect(0, 0, w, h), ToQColor(m_color, palette()));
        DrawGradient(p, QRect(0, 0, w, h), m_colorStart, m_colorEnd, m_style, palette());
    }
    if (m_sizeable) {
        const TColor inv = InvertColor(m_colorStart, palette());
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(ToQColor(inv, palette()), 1, Qt::SolidLine));
        p.drawLine(w - 8, h, w, h - 8);
        p.drawLine(w - 4, h, w, h - 4);
    }
}

bool TZEM_gradient::isAligned() const {
    if (m_align != TAlign::alNone) return true;
    // A splitter places its panes as a layout does; a pane dragged about
    // would slide over its neighbour until the next resize.
    const QWidget* p = parentWidget();
    if (qobject_cast<const QSplitter*>(p)) return true;
    return p && p->layout() && p->layout()->indexOf(const_cast<TZEM_gradient*>(this)) >= 0;
}

bool TZEM_gradient::inGrip(const QPoint& p) const {
    if (!m_sizeable) return false;
    // The grip square is as large as a scroll-bar arrow.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With an extent of 16 on a 125 by 125 panel, the grip covers x and y from 110 up.
    return p.x() > width() - extent && p.y() > height() - extent;
}

void TZEM_gradient::mousePressEvent(QMouseEvent* e) {
    m_clickCandidate = false;
    const QPoint pos = e->position().toPoint();
    if (inGrip(pos)) {
        m_beingSized = true;
        // A top-level window leaves the resize to the window system, so m_drag stays None and
        // mouseMoveEvent does not resize it as well.
        if (!parentWidget() && windowHandle()) {
            windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        } else {
            m_drag = Drag::Size;
            m_dragStart = e->globalPosition().toPoint();
            m_startSize = size();
        }
        e->accept();
        return;
    }
    if (!isAligned()) {
        m_beingMoved = true;
        if (!parentWidget() && windowHandle()) {
            windowHandle()->startSystemMove();
        } else {
            m_drag = Drag::Move;
            m_dragStart = e->globalPosition().toPoint();
            m_startPos = QWidget::pos();
        }
        e->accept();
        return;
    }
    TZEM_Custom_Panel::mousePressEvent(e);
    // Only presses that started no drag get here, so onClick needs an aligned panel and a left
    // press outside the grip.
    m_clickCandidate = e->button() == Qt::LeftButton;
    if (onMouseDown) onMouseDown(this, e->button(), e->modifiers(), pos.x(), pos.y());
}

void TZEM_gradient::mouseMoveEvent(QMouseEvent* e) {
    // Screen coordinates are used because the panel moves under the pointer, which would shift
    // local ones. Pressed at (300, 200) and now at (320, 195), a panel that began at (10, 10) goes
    // to (30, 5).
    const QPoint delta = e->globalPosition().toPoint() - m_dragStart;
    if (m_drag == Drag::Move) {
        move(m_startPos + delta);
        return;
    }
    if (m_drag == Drag::Size) {
        const QSize s = m_startSize + QSize(delta.x(), delta.y());
        // The last step keeps at least one pixel: from 125 by 125 with a delta of (-200, 10) and
        // no minimum set, the size goes from (-75, 135) to (0, 135) to (1, 135).
        resize(s.expandedTo(minimumSize()).boundedTo(maximumSize()).expandedTo(QSize(1, 1)));
        return;
    }
    setCursor(inGrip(e->position().toPoint()) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    TZEM_Custom_Panel::mouseMoveEvent(e);
    if (onMouseMove)
        onMouseMove(this, e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TZEM_gradient::mouseReleaseEvent(QMouseEvent* e) {
    if (m_drag != Drag::None) {
        m_drag = Drag::None;
        e->accept();
        return;
    }
    TZEM_Custom_Panel::mouseReleaseEvent(e);
    const QPoint pos = e->position().toPoint();
    // A click needs the release inside the panel too; letting go outside cancels it, though
    // onMouseUp still runs.
    const bool click = m_clickCandidate && e->button() == Qt::LeftButton && rect().contains(pos);
    m_clickCandidate = false;
    if (onMouseUp) onMouseUp(this, e->button(), e->modifiers(), pos.x(), pos.y());
    if (click && onClick) onClick(this);
}

void TZEM_gradient::mouseDoubleClickEvent(QMouseEvent* e) {
    TZEM_Custom_Panel::mouseDoubleClickEvent(e);
    if (isAligned() && onDblClick) onDblClick(this);
}

void TZEM_gradient::relayoutParent() {
    if (QWidget* p = parentWidget(); p && p->layout()) p->layout()->invalidate();
}

void TZEM_gradient::moveEvent(QMoveEvent* e) {
    TZEM_Custom_Panel::moveEvent(e);
    // The first move event after the press clears the flag, so onMove runs at most once per press,
    // not for each step of the drag.
    if (!m_beingMoved) return;
    m_beingMoved = false;
    relayoutParent();
    if (onMove) onMove(this);
}

void TZEM_gradient::resizeEvent(QResizeEvent* e) {
    TZEM_Custom_Panel::resizeEvent(e);
    if (!m_beingSized) return;
    m_beingSized = false;
    relayoutParent();
    if (onSize) onSize(this);
}

bool TZEM_gradient::event(QEvent* e) {
    // parentWidget() is still the old parent here; on ParentChange it is already the new one.
    if (e->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    const bool r = TZEM_Custom_Panel::event(e);
    if (e->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        applyAlign();
    }
    return r;
}

bool TZEM_gradient::eventFilter(QObject* watched, QEvent* e) {
    // The parent already has its new size when the resize event arrives, so applyAlign can read it
    // from rect().
    if (watched == parentWidget() && e->type() == QEvent::Resize) applyAlign();
    return TZEM_Custom_Panel::eventFilter(watched, e);
}

// Works from the parent's whole rectangle without regard to siblings; edge alignments keep the
// panel's own thickness. In a 400 by 300 parent, a panel 40 high with alBottom gets (0, 260, 400,
// 40).
void TZEM_gradient::applyAlign() {
    const QWidget* p = parentWidget();
    if (!p || m_align == TAlign::alNone) return;
    const QRect r = p->rect();
    switch (m_align) {
    case TAlign::alNone:
        break;
    case TAlign::alTop:
        setGeometry(0, 0, r.width(), height());
        break;
    case TAlign::alBottom:
        setGeometry(0, r.height() - height(), r.width(), height());
        break;
    case TAlign::alLeft:
        setGeometry(0, 0, width(), r.height());
        break;
    case TAlign::alRight:
        setGeometry(r.width() - width(), 0, width(), r.height());
        break;
    case TAlign::alClient:
        setGeometry(r);
        break;
    }
}
