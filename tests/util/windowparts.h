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

#include <QAction>
// A menu entry's caption as it reads on the screen: the mnemonic marker is
// drawn as an underline, not as a character.
inline QString shownText(const QAction* a) {
    QString t = a->text();
    for (qsizetype i = 0; i < t.size(); ++i)
        if (t[i] == QLatin1Char('&')) t.remove(i, 1); // "&&" leaves one '&'
    return t;
}
