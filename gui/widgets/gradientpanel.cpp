#include "gui/widgets/gradientpanel.h"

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

GradientPanel::GradientPanel(QWidget* parent) : PanelBase(parent) {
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
    // event() installs the filter for later parents, but during the base constructor that override
    // is not yet in force, so the first parent is handled here.
    if (parent) parent->installEventFilter(this);
}

void GradientPanel::setColorStart(Color c) {
    if (c == m_colorStart) return;
    m_colorStart = c;
    // The background follows the start colour, so a different background has to be given with
    // setColor() afterwards.
    m_color = c;
    update();
}

void GradientPanel::setColorEnd(Color c) {
    if (c == m_colorEnd) return;
    m_colorEnd = c;
    update();
}

void GradientPanel::setGradientStyle(GradientStyle s) {
    if (s == m_style) return;
    m_style = s;
    update();
}

void GradientPanel::setColor(Color c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void GradientPanel::setAlign(Align a) {
    if (a == m_align) return;
    m_align = a;
    applyAlign();
}

// Visibility does not change here: the next tick or loaded() does the hiding, and switching off
// leaves a hidden panel hidden.
void GradientPanel::setAutoHide(bool on) {
    m_autoHide = on;
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

void GradientPanel::setSizeable(bool on) {
    if (on == m_sizeable) return;
    m_sizeable = on;
    update();
}

void GradientPanel::loaded() {
    if (m_autoHide && !isHidden()) hide();
}

void GradientPanel::timerTick() {
    if (!m_autoHide) return;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QPoint m = cursorPos();
    // The bounds are strict, so the first row and column count as outside: a panel 125 wide at x =
    // 200 is entered from 201 to 324.
    const bool inside = origin.x() < m.x() && m.x() < origin.x() + width() && origin.y() < m.y() &&
                        m.y() < origin.y() + height();
    if (inside && isHidden())
        show();
    else if (!inside && !isHidden())
        hide();
}

void GradientPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    if (m_colorStart == m_colorEnd) {
        p.fillRect(QRect(0, 0, w, h), FaceColor(m_colorStart, palette()));
    } else {
        // The background in the panel's colour first, as the platform erases
        // it: the ellipse style leaves the corners to it.
        p.fillRect(QRect(0, 0, w, h), FaceColor(m_color, palette()));
        DrawGradient(p, QRect(0, 0, w, h), m_colorStart, m_colorEnd, m_style, palette());
    }
    if (m_sizeable) {
        const Color inv = InvertColor(m_colorStart, palette());
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(ToQColor(inv, palette()), 1, Qt::SolidLine));
        // The grip is two diagonal strokes across the bottom right corner; at 125 by 125 the
        // longer one runs from (117, 125) to (125, 117).
        p.drawLine(w - 8, h, w, h - 8);
        p.drawLine(w - 4, h, w, h - 4);
    }
}

bool GradientPanel::isAligned() const {
    if (m_align != Align::None) return true;
    // A splitter places its panes as a layout does; a pane dragged about
    // would slide over its neighbour until the next resize.
    const QWidget* p = parentWidget();
    if (qobject_cast<const QSplitter*>(p)) return true;
    return p && p->layout() && p->layout()->indexOf(const_cast<GradientPanel*>(this)) >= 0;
}

bool GradientPanel::inGrip(const QPoint& p) const {
    if (!m_sizeable) return false;
    // The grip square is as large as a scroll-bar arrow.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return p.x() > width() - extent && p.y() > height() - extent;
}

void GradientPanel::mousePressEvent(QMouseEvent* e) {
    m_clickCandidate = false;
    const QPoint pos = e->position().toPoint();
    // Tested before isAligned(), so a docked panel can still be sized by its grip. Both drag
    // branches return early and raise no onMouseDown.
    if (inGrip(pos)) {
        m_beingSized = true;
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
            // Global coordinates, because the panel moves under the cursor and local ones would
            // shift with it.
            m_dragStart = e->globalPosition().toPoint();
            m_startPos = QWidget::pos();
        }
        e->accept();
        return;
    }
    PanelBase::mousePressEvent(e);
    m_clickCandidate = e->button() == Qt::LeftButton;
    if (onMouseDown) onMouseDown(this, e->button(), e->modifiers(), pos.x(), pos.y());
}

void GradientPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint delta = e->globalPosition().toPoint() - m_dragStart;
    if (m_drag == Drag::Move) {
        move(m_startPos + delta);
        return;
    }
    if (m_drag == Drag::Size) {
        const QSize s = m_startSize + QSize(delta.x(), delta.y());
        // The limits apply in this order, and the last keeps at least one pixel. From 125 by 125,
        // a delta of (-200, 10) gives -75 by 135, which becomes 1 by 135 when no minimum is set.
        resize(s.expandedTo(minimumSize()).boundedTo(maximumSize()).expandedTo(QSize(1, 1)));
        return;
    }
    setCursor(inGrip(e->position().toPoint()) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    PanelBase::mouseMoveEvent(e);
    if (onMouseMove)
        onMouseMove(this, e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
}

void GradientPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (m_drag != Drag::None) {
        m_drag = Drag::None;
        e->accept();
        return;
    }
    PanelBase::mouseReleaseEvent(e);
    const QPoint pos = e->position().toPoint();
    // A click needs a left press that started no drag and a left release inside the panel.
    // onMouseUp is raised before onClick.
    const bool click = m_clickCandidate && e->button() == Qt::LeftButton && rect().contains(pos);
    m_clickCandidate = false;
    if (onMouseUp) onMouseUp(this, e->button(), e->modifiers(), pos.x(), pos.y());
    if (click && onClick) onClick(this);
}

void GradientPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    PanelBase::mouseDoubleClickEvent(e);
    if (isAligned() && onDblClick) onDblClick(this);
}

void GradientPanel::relayoutParent() {
    if (QWidget* p = parentWidget(); p && p->layout()) p->layout()->invalidate();
}

void GradientPanel::moveEvent(QMoveEvent* e) {
    PanelBase::moveEvent(e);
    if (!m_beingMoved) return;
    // Cleared before the layout and the handler are called, so a move they cause is not taken for
    // the user's.
    m_beingMoved = false;
    relayoutParent();
    if (onMove) onMove(this);
}

void GradientPanel::resizeEvent(QResizeEvent* e) {
    PanelBase::resizeEvent(e);
    if (!m_beingSized) return;
    m_beingSized = false;
    relayoutParent();
    if (onSize) onSize(this);
}

bool GradientPanel::event(QEvent* e) {
    // parentWidget() is still the old parent at this point; after ParentChange it is the new one,
    // which gets the filter and the docking.
    if (e->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    const bool r = PanelBase::event(e);
    if (e->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        applyAlign();
    }
    return r;
}

bool GradientPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == parentWidget() && e->type() == QEvent::Resize) applyAlign();
    return PanelBase::eventFilter(watched, e);
}

void GradientPanel::applyAlign() {
    const QWidget* p = parentWidget();
    if (!p || m_align == Align::None) return;
    const QRect r = p->rect();
    switch (m_align) {
    case Align::None:
        break;
    case Align::Top:
        setGeometry(0, 0, r.width(), height());
        break;
    case Align::Bottom:
        setGeometry(0, r.height() - height(), r.width(), height());
        break;
    case Align::Left:
        setGeometry(0, 0, width(), r.height());
        break;
    case Align::Right:
        setGeometry(r.width() - width(), 0, width(), r.height());
        break;
    case Align::Fill:
        setGeometry(r);
        break;
    }
}
