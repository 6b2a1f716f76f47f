#pragma once
// Where settings.ini and the default log folder live: the data folder given
// on the command line, or the system's generic data location.
#include <QString>

// The program's data folder with a trailing '/': overrideDir when given,
// otherwise "<generic data location>/quillon/". Created with its parents;
// *error receives a text when that fails.
QString ComputeDataFolder(const QString& overrideDir, QString* error = nullptr);
QString SettingsPathIn(const QString& dataFolder);
