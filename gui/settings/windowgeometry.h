#pragma once
// Window bounds kept in settings.ini as the integer keys left, top, width and
// height of one section. Every window that keeps its place uses these two, so
// they all restore the same way.
#include "core/settings/settingsstore.h"

#include <QList>
#include <QPair>
#include <QString>

class QWidget;

// Sets the window's bounds from the section, each missing, unreadable or
// far-fetched key (beyond 16-bit coordinates) keeping the window's current
// value. The result keeps the window's minimum
// size and at least a part of its title bar on a screen, so a stored place
// off every screen cannot hide the window for good.
void RestoreWindowBounds(QWidget& window, const SettingsSnapshot& ini, const QString& section);

// Moves the window, and shrinks it down to its minimum size where it must,
// so that it lies whole on the available part of its screen (a small screen,
// or a large scale factor, leaves little room). Its frame counts once shown.
void FitOnScreen(QWidget& window);

// From each show on, once the window manager has put a frame around the
// window, fits it as FitOnScreen does, so its title bar is on the screen.
// RestoreWindowBounds asks for it.
void FitOnScreenWhenFramed(QWidget& window);

// The four keys with the window's bounds, or none while it is maximised.
QList<QPair<QString, QString>> WindowBoundsKeys(const QWidget& window);
