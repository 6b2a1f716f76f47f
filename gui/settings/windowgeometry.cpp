#include "gui/settings/windowgeometry.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {
// How much of the title bar must stay reachable to drag the window back.
constexpr int kVisibleWidth = 100;
constexpr int kVisibleHeight = 30;

QRect keepReachable(QRect r) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return r;
    for (QScreen* s : screens) {
        const QRect title(r.left(), r.top(), r.width(), kVisibleHeight);
        const QRect seen = title.intersected(s->availableGeometry());
        if (seen.width() >= std::min(kVisibleWidth, r.width()) && seen.height() >= kVisibleHeight / 2)
            return r;
    }
    // Off every screen: bring it onto the nearest one.
    QScreen* best = screens.first();
    qint64 bestDist = -1;
    for (QScreen* s : screens) {
        const QPoint d = s->availableGeometry().center() - r.center();
        const qint64 dist = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (bestDist < 0 || dist < bestDist) bestDist = dist, best = s;
    }
    const QRect a = best->availableGeometry();
    const int left = std::clamp(r.left(), a.left(), std::max(a.left(), a.right() - kVisibleWidth));
    const int top = std::clamp(r.top(), a.top(), std::max(a.top(), a.bottom() - kVisibleHeight));
    r.moveTo(left, top);
    return r;
}
// A window manager frames a window only after it is shown, and places the
// window's inside where it was asked to be: a window at the top of the
// screen then has its title bar above it. Once the frame is known, the
// window is fitted again, frame and all.
class FrameFitter : public QObject {
public:
    explicit FrameFitter(QWidget& window) : QObject(&window), m_window(window) {
        setObjectName(QLatin1String(kName));
        window.installEventFilter(this);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
    }
    static constexpr const char* kName = "frameFitter";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show) {
            m_since.start();
            m_poll.start(25);
        }
        return false;
    }

private:
    void poll() {
        // No frame in time (no window manager, or none that frames): nothing
        // to fit. A busy machine may take seconds to frame a window; looks
        // grow rarer after the first two.
        if (!m_window.isVisible() || m_since.hasExpired(30000)) {
            m_poll.stop();
            return;
        }
        if (m_window.frameGeometry() == m_window.geometry()) {
            if (m_since.hasExpired(2000)) m_poll.setInterval(250);
            return;
        }
        m_poll.stop();
        if (!m_window.isMaximized() && !m_window.isFullScreen()) FitOnScreen(m_window);
    }

    QWidget& m_window;
    QTimer m_poll;
    QElapsedTimer m_since;
};
} // namespace

void FitOnScreenWhenFramed(QWidget& window) {
    if (!window.findChild<QObject*>(QLatin1String(FrameFitter::kName), Qt::FindDirectChildrenOnly))
        new FrameFitter(window);
}

void RestoreWindowBounds(QWidget& window, const SettingsSnapshot& ini, const QString& section) {
    // Window systems place windows with 16-bit coordinates; a number beyond
    // that is no place a window was ever at, and would overflow the sums below.
    constexpr int kFar = 65535;
    QRect r = window.geometry();
    r.moveLeft(ini.readInteger(section, QStringLiteral("left"), r.left(), -kFar, kFar));
    r.moveTop(ini.readInteger(section, QStringLiteral("top"), r.top(), -kFar, kFar));
    const QSize min = window.minimumSize();
    const QSize max = window.maximumSize();
    r.setWidth(std::clamp(ini.readInteger(section, QStringLiteral("width"), r.width(), 0, kFar),
                          std::max(1, min.width()), std::max(1, max.width())));
    r.setHeight(std::clamp(ini.readInteger(section, QStringLiteral("height"), r.height(), 0, kFar),
                           std::max(1, min.height()), std::max(1, max.height())));
    window.setGeometry(keepReachable(r));
    FitOnScreenWhenFramed(window);
}

void FitOnScreen(QWidget& window) {
    QRect r = window.geometry();
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen) screen = window.screen();
    if (!screen) return;
    const QRect frame = window.frameGeometry();
    // The frame's thickness on each side; taking it off the available area lets the client
    // rectangle be compared directly.
    const QMargins decoration(r.left() - frame.left(), r.top() - frame.top(),
                              frame.right() - r.right(), frame.bottom() - r.bottom());
    const QRect room = screen->availableGeometry().marginsRemoved(decoration);
    const QSize min = window.minimumSizeHint().expandedTo(window.minimumSize());
    // The minimum is applied last, so it wins over the room on a small screen.
    r.setWidth(std::max(min.width(), std::min(r.width(), room.width())));
    r.setHeight(std::max(min.height(), std::min(r.height(), room.height())));
    // QRect's right() is left + width - 1, hence the + 1: room 0 to 1919 and width 800 allow left
    // up to 1120. A window larger than the room lines up with its left edge.
    r.moveLeft(std::clamp(r.left(), room.left(), std::max(room.left(), room.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() - r.height() + 1)));
    if (r != window.geometry()) window.setGeometry(r);
}

QList<QPair<QString, QString>> WindowBoundsKeys(const QWidget& window) {
    if (window.isMaximized()) return {};
    const QRect g = window.geometry();
    return {{QStringLiteral("left"), QString::number(g.left())},
            {QStringLiteral("top"), QString::number(g.top())},
            {QStringLiteral("width"), QString::number(g.width())},
            {QStringLiteral("height"), QString::number(g.height())}};
}
