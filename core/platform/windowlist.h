#pragma once
// The titles of the desktop's top-level windows, in z-order as far as the
// platform tells it. Behind an interface so the title choice can be tested
// with a made-up desktop.
#include <QStringList>

class TopLevelWindowList {
public:
    virtual ~TopLevelWindowList() = default;
    virtual QStringList titles() const = 0;
};

