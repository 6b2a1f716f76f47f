/*
 * Builds the data folder's absolute path, creates it and derives the settings path from it.
 */
#include "core/platform/datafolder.h"

#include <QDir>
#include <QStandardPaths>

QString ComputeDataFolder(const QString& overrideDir, QString* error) {
    QString folder = overrideDir;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/quillon");
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    // cleanPath drops a trailing slash except on the root. SettingsPathIn appends its file name
    // directly and relies on this one.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    if (!QDir().mkpath(folder) && error)
        *error = QStringLiteral("Cannot create the data folder %1").arg(folder);
    return folder;
}

QString SettingsPathIn(const QString& dataFolder) {
    return dataFolder + QStringLiteral("settings.ini");
}
