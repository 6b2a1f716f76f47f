#pragma once
// The titles of the screen's top-level windows under X11, for choosing an
// instance title no other copy of the program shows.
#include "core/platform/windowlist.h"

#include <QByteArray>

// Top-level window titles of the X display named by $DISPLAY: the window
// manager's _NET_CLIENT_LIST_STACKING (topmost first) or _NET_CLIENT_LIST when
// one is kept, else the root window's mapped children from the top of the
// stack. Titles come from _NET_WM_NAME, else WM_NAME. No display: no titles.
class X11WindowList : public TopLevelWindowList {
public:
    QStringList titles() const override;
};

// True when an X display can be reached: the one named by `display`, else by
// $DISPLAY. Without xcb support, whether a display is named at all.
bool X11DisplayReachable(const QByteArray& display = QByteArray());
