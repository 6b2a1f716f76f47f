/*
 * Turns stored bounds back into a window position, fits a window onto its screen, and produces the
 * keys to be stored. Restoring starts from the window's current geometry, limits the stored size,
 * and pulls the rectangle back if too little of it can be reached. Nothing is remembered between
 * calls; reading and writing agree through the same four key names.
 */
#include "gui/settings/windowgeometry.h"

#include <QGuiApplication>
#include <QScreen>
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
        // One screen alone must show enough: 100 pixels across, or the whole width of a narrower
        // window, and 15 of the strip's 30 rows. Parts seen on two screens are not added up.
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
    // Only the position changes. With an available area from 0 to 1919, left ends at 1819 at most.
    // The inner max keeps the upper limit from falling below the lower one on a tiny screen, which
    // std::clamp does not allow.
    const int left = std::clamp(r.left(), a.left(), std::max(a.left(), a.right() - kVisibleWidth));
    const int top = std::clamp(r.top(), a.top(), std::max(a.top(), a.bottom() - kVisibleHeight));
    r.moveTo(left, top);
    return r;
}
} // namespace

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
