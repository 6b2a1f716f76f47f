#pragma once
// GradientPanel: a panel whose whole surface is a colour gradient, used for
// window headers, footers, side bars and dialog backgrounds. It never draws
// its caption, a bevel or a frame. A panel that is not aligned and not in a
// layout or splitter can be dragged about its parent with the mouse; with Sizeable it
// shows a grip at the bottom-right corner that resizes it.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/graphics.h"

#include <QPoint>
#include <QTimer>
#include <functional>

class GradientPanel : public PanelBase {
public:
    // Mouse events carry the sender, the button, the modifiers and the position.
    using MouseHandler = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
    using MouseMoveHandler =
        std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;

    explicit GradientPanel(QWidget* parent = nullptr);

    Color colorStart() const { return m_colorStart; }
    void setColorStart(Color c); // also becomes the panel's Color
    Color colorEnd() const { return m_colorEnd; }
    void setColorEnd(Color c);
    GradientStyle gradientStyle() const { return m_style; }
    void setGradientStyle(GradientStyle s);
    Color color() const { return m_color; }
    void setColor(Color c);
    QString caption() const { return m_caption; }
    void setCaption(const QString& c) { m_caption = c; }

    Align align() const { return m_align; }
    void setAlign(Align a);

    bool autoHide() const { return m_autoHide; }
    void setAutoHide(bool on);
    bool sizeable() const { return m_sizeable; }
    void setSizeable(bool on);
    // Stored only; the panel gives them no effect.
    bool resizeHorizontal = false;
    bool resizeVertical = false;
    bool moveable = false;

    NotifyHandler onMove;
    NotifyHandler onSize;
    NotifyHandler onClick;
    NotifyHandler onDblClick;
    MouseHandler onMouseDown;
    MouseHandler onMouseUp;
    MouseMoveHandler onMouseMove;

    // Where the mouse is on the screen; replaceable so auto-hide can be driven
    // without a real pointer.
    std::function<QPoint()> cursorPos;

    // To be called once the owning window has set the panel up: a visible
    // panel with autoHide is hidden at once.
    void loaded();
    // One auto-hide check, as the panel's 100 ms timer runs it.
    void timerTick();
    QTimer& timer() { return m_timer; }

    bool beingMoved() const { return m_beingMoved; }
    bool beingSized() const { return m_beingSized; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class Drag { None, Move, Size };

    bool isAligned() const;
    bool inGrip(const QPoint& p) const;
    void applyAlign();
    void relayoutParent();

    Color m_colorStart;
    Color m_colorEnd = clRed;
    Color m_color = PaletteColor(QPalette::Button);
    GradientStyle m_style = GradientStyle::gsHorCenter;
    QString m_caption;
    Align m_align = Align::None;
    bool m_autoHide = false;
    bool m_sizeable = false;
    bool m_beingMoved = false;
    bool m_beingSized = false;
    QTimer m_timer;

    Drag m_drag = Drag::None;
    QPoint m_dragStart; // mouse position on the screen at the press
    QPoint m_startPos;  // panel position at the press
    QSize m_startSize;  // panel size at the press
    bool m_clickCandidate = false;
};
