#pragma once
// The settings window's Profiles page: the profiles in settings.ini, how each
// recognises its port, and what can be done with them (add from this copy's
// settings, copy, rename, delete, export to a file of its own, import one,
// save this copy's settings into one, use one now).
//
// Saving remembers the state each profile had when this copy read it: a
// profile another copy changed since is not overwritten, the page says so.
#include "core/settings/profiles.h"
#include "core/settings/settingsstore.h"

#include <QHash>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class ProfilesPage : public QWidget {
    Q_OBJECT
public:
    ProfilesPage(SettingsStore& store, int instanceNumber, QWidget* parent = nullptr);

    QListWidget* list;
    QLineEdit* vendorEdit;
    QLineEdit* productEdit;
    QLineEdit* serialEdit;
    QLineEdit* byIdEdit;
    QLineEdit* patternEdit;
    QPushButton* fromPortButton;
    QPushButton* addButton;
    QPushButton* copyButton;
    QPushButton* renameButton;
    QPushButton* deleteButton;
    QPushButton* exportButton;
    QPushButton* importButton;
    QPushButton* saveButton;
    QPushButton* useButton;
    QLabel* statusLabel;

    // Replaceable so tests need no dialog: a name (empty: cancelled), a file
    // to write, a file to read.
    std::function<QString(const QString& title, const QString& suggested)> askName;
    std::function<QString(const QString& suggested)> askExportFile;
    std::function<QString()> askImportFile;
    // The port the window has chosen now.
    std::function<QString()> currentPort;

    // Reads the list again from settings.ini.
    void refresh();
    QString selectedName() const;
    void select(const QString& name);
    // The profile's state as this copy last read or wrote it.
    void remember(const QString& name);
    // This copy's stored settings and the match fields into the profile;
    // false when it was refused (another copy changed it), with the status
    // saying why.
    bool saveInto(const QString& name);
    QString status() const;

Q_SIGNALS:
    // Use was pressed on a profile.
    void useRequested(const QString& name);

private:
    void showSelected();
    ProfileMatch matchFields() const;
    void say(const QString& text);
    void addProfile(bool copySelected);
    void renameSelected();
    void deleteSelected();
    void exportSelected();
    void importFile();
    void fillFromPort();

    SettingsStore& m_store;
    int m_instanceNumber;
    QHash<QString, QString> m_readState; // profile name -> fingerprint when read
};
