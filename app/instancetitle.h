#pragma once
// Which title a new copy takes among the copies already running. The title a
// copy shows is how the others tell that it runs, and its number picks its own
// sections of settings.ini.
#include "platform/windowlist.h"

#include <QString>
#include <optional>

inline const QString kProgramTitle = QStringLiteral("Quillon");

// Index of the first title containing text, compared with a-z upper-cased
// only; -1 when none does.
int FindWindowByTitle(const QStringList& titles, const QString& text);

struct InstanceChoice {
    int number = 0;
    QString firstCaption; // shown until the first screen tick
};

// Nothing when all nine numbers are taken: the copy must then exit silently.
std::optional<InstanceChoice> ChooseInstanceTitle(const TopLevelWindowList& windows);

// "Quillon (n)", or "Quillon (n): <log base>" while logging.
QString MainCaption(int instanceNumber, const QString& logBase);
