#pragma once
// A named part of a window, found the way a user finds it: in the window's
// widget tree, by its object name. Fails the test run when it is missing.
#include <QObject>
#include <QString>
#include <cstdio>
#include <cstdlib>

template <typename T> T* part(const QObject* window, const char* name) {
    T* p = window->findChild<T*>(QString::fromLatin1(name));
    if (!p) {
        std::fprintf(stderr, "no part named %s\n", name);
        std::abort();
    }
    return p;
}
