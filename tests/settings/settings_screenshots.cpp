// Saves the settings window, one picture per tab, into the folder given as
// the first argument: settings-ports.png, settings-logging.png,
// settings-misc.png, settings-profiles.png and so on, named by the tabs. Run it
// under Xvfb to see the window as a user would.
#include "gui/settings/settingswindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir data;
    QWidget mainWindow;
    SettingsStore store(data.filePath(QStringLiteral("settings.ini")));
    SettingsWindow settingsWindow(&mainWindow, data.path() + QLatin1Char('/'), store, 0);
    settingsWindow.show();
    for (int i = 0; i < settingsWindow.portBox->count(); ++i)
        std::printf("port list: %s\n", qPrintable(settingsWindow.portBox->itemText(i)));
    int failures = 0;
    for (int tab = 0; tab < settingsWindow.tabs->count(); ++tab) {
        settingsWindow.tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        const QString name = settingsWindow.tabs->tabText(tab).remove(QLatin1Char('&')).toLower();
        const QString file = QDir(out).filePath(QStringLiteral("settings-%1.png").arg(name));
        if (!settingsWindow.grab().save(file)) {
            std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
            ++failures;
        }
    }
    return failures;
}
