#pragma once
// The settings window. Its controls are the program's connection, logging
// and display settings: every reader asks them through LiveSettings at the
// moment it needs a value, so an edit counts at once. Apply stores the values
// in settings.ini and hides the window; Cancel only hides it.
//
// Created hidden at start-up (reading its stored values), shown and hidden
// any number of times, destroyed at program end (writing its own geometry).
// Every show rebuilds both port lists from the ports that are free right now,
// leaving out the ones this program has open itself; while shown, the lists
// follow devices plugged in or pulled out (no device is opened to tell).
//
// The settings store is made once by the program and shared by every window
// that keeps something in settings.ini.
#include "core/settings/livesettings.h"
#include "core/settings/portdiscovery.h"
#include "core/settings/settingsstore.h"

#include <QStringList>
class QSpinBox;
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFileSystemWatcher;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QMenu;
class QTabWidget;
class QTimer;
class GradientButton;
class ProfilesPage;

class MqttSettingsTab;

class SettingsWindow : public QWidget, public LiveSettings {
    Q_OBJECT
public:
    // discovery defaults to the system's serial ports; store outlives the window.
    SettingsWindow(QWidget* mainWindow, const QString& dataFolder, SettingsStore& store,
                int instanceNumber, std::unique_ptr<PortDiscovery> discovery = nullptr);
    ~SettingsWindow() override;

    GradientButton* applyButton; // Apply
    GradientButton* cancelButton; // Cancel
    QTabWidget* tabs;
    QWidget* portsTab; // Ports
    QWidget* loggingTab; // Logging
    QWidget* miscTab; // Misc
    MqttSettingsTab* mqttTab; // MQTT
    QMenu* portsMenu;
    QAction* listDevicesAction; // List devices

    QComboBox* portBox;
    QComboBox* baudBox;
    QLineEdit* dataSizeEdit;
    QComboBox* parityBox;
    QComboBox* stopBitsBox;
    QCheckBox* tunnelingBox;
    QComboBox* port2Box;
    QComboBox* flowControlBox; // None, RTS/CTS, XON/XOFF
    QLabel* flowHintLabel;          // says who holds RTS under RTS/CTS
    QCheckBox* reconnectBox;

    QLabel* logFolderLabel; // "Log Folder", opens the folder
    QLineEdit* logFolderEdit;
    GradientButton* logFolderButton; // ".."
    QCheckBox* logTextBox;
    QCheckBox* logBinaryBox;
    QCheckBox* deleteOldLogsBox;
    QCheckBox* millisecondsBox;
    QCheckBox* showSentBox;

    QCheckBox* lineTimeoutBox;
    QLineEdit* lineTimeoutEdit;
    QCheckBox* hidePanelBox;
    QCheckBox* crLfOneLineBox;
    // Windows-1252 or UTF-8; kept in the shared section f_main.
    QComboBox* textEncodingBox;
    QComboBox* timeStampsBox;
    QCheckBox* logCsvBox;
    QCheckBox* logPcapngBox;
    // Character times of silence that end a capture packet; 0 one per read.
    QLineEdit* pcapngGapEdit;
    QSpinBox* otherLogsDaysBox;
    // What Enter and the sent texts end with: None, CR, LF, CR LF.
    QComboBox* lineEndBox;
    // Other programs on the port: where they connect, whether other hosts
    // may, and the Unix socket's group.
    QLineEdit* shareEdit;
    QCheckBox* shareAnyAddressBox;
    QLineEdit* shareGroupEdit;
    QLineEdit* frameLuaEdit;
    // How the first port's bytes are cut into frames (lines by default), the
    // check each frame carries and its decoder.
    QComboBox* frameModeBox;
    QComboBox* frameCheckBox;
    QComboBox* frameDecoderBox;
    QSpinBox* linesKeptEdit;

    // The folder chooser: start folder in, chosen folder out, empty when the
    // user cancels. Replaceable so tests need no dialog.
    std::function<QString(QWidget* parent, const QString& startFolder)> selectDirectoryDialog1;
    // Opens a folder in the desktop's file manager (no shell involved).
    std::function<void(const QUrl& folder)> openFolder;
    // The plain message box of "List devices".
    std::function<void(const QString& text)> showMessage;
    // Tells the user that Apply could not store the settings, and why.
    std::function<void(const QString& text)> showWriteError;
    // The device names of the ports this program has open now; the port
    // lists leave them out. Unset: none.
    std::function<QStringList()> ownOpenPorts;

    // Geometry from settingsWindow, then the eighteen keys of f_settings_<n>, each
    // with the control's current value as its default.
    void loadSettings();
    // Writes the eighteen keys in their fixed order, then hides the window.
    // When the file cannot be written the window stays open and says why;
    // false then, with Store().lastError() holding the reason.
    bool applySettings();
    // Writes the geometry to settingsWindow unless the window is maximized; runs
    // once, at the latest from the destructor. False when the write failed
    // (Store().lastError() says why).
    bool formDestroy();
    void refreshPortLists();
    // The "name=description" lines of every serial device, busy ones too.
    QStringList buildDeviceList() const;

    QString sectionName() const;
    QString dataFolder() const { return m_dataFolder; }
    SettingsStore& store() { return m_store; }

    // Command-line values for this run only; stored only by Apply.
    void setPortTextForRun(const QString& text);
    void setBaudrateTextForRun(const QString& text);
    void setLogIntoBinaryFileForRun(bool on);
    void setLogPcapngForRun(bool on);
    void setShareForRun(const QString& address, bool anyAddress);

    void formShow();
    void apply(QObject* sender);
    void cancel(QObject* sender);
    void chooseLogFolder(QObject* sender);
    void logFolderClicked(QObject* sender);
    void logFolderDoubleClicked(QObject* sender);
    void openLogFolder(QObject* sender);
    void listDevices(QObject* sender);
    void tunnelingChanged(QObject* sender);
    void portChanged(QObject* sender);

    QString portText() const override;
    QString baudrateText() const override;
    QString dataSizeText() const override;
    QString parityText() const override;
    int parityIndex() const override;
    int stopBitsIndex() const override;
    bool tunnelingEnabled() const override;
    QString port2Text() const override;
    QString logFolder() const override;
    bool logVisibleToFile() const override;
    bool logIntoBinaryFile() const override;
    bool deleteOldLogs() const override;
    bool lineTimeoutEnabled() const override;
    QString lineTimeoutText() const override;
    bool hideSidePanel() const override;
    bool showMilliseconds() const override;
    bool showSentMessages() const override;
    bool crLfEndsOneLine() const override;
    int flowControlIndex() const override;
    bool reconnectEnabled() const override;
    bool textUtf8() const override;
    int timeStampIndex() const override;
    bool logSeriesCsv() const override;
    bool logPcapng() const override;
    QString pcapngGapText() const override;
    int otherLogsMaxAgeDays() const override;
    int lineEndIndex() const override;
    QString shareAddress() const override;
    bool shareAnyAddress() const override;
    QString shareGroup() const override;
    QString frameModeText() const override;
    QString frameCheckText() const override;
    QString frameDecoderText() const override;
    int viewLines() const override;
    QString profileName() const override { return m_profileName; }
    QString frameLuaText() const override;

    // Profiles: the page, and the profile in use. At start-up a profile
    // named on the command line is used, else the one the chosen port
    // matches; from then on choosing a port that matches one uses it.
    // Returns one line for the user (a profile that does not exist, a tie)
    // or nothing.
    ProfilesPage* profilesPage = nullptr;
    QString startProfile(const QString& named, bool portGivenForRun);
    // The profile's settings in place of this copy's (stored, then shown);
    // port, when given, stays the port.
    bool useProfile(const QString& name, const QString& port);

Q_SIGNALS:
    // This copy's settings are a profile's now: the other windows read theirs again.
    void profileInUse(const QString& name);

protected:
    // page inside a scroll area of its own, for a tab.
    QWidget* scrolledPage(QWidget* page, const QString& name);
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildControls();
    void chooseLogFolder();
    // While shown, the port lists follow devices coming and going.
    void watchPorts(bool on);

    QString m_dataFolder;
    SettingsStore& m_store;
    int m_instanceNumber;
    std::unique_ptr<PortDiscovery> m_discovery;
    bool m_destroyed = false;
    // No settings.ini existed when the settings were read: new defaults apply
    // and are written with the file's first keys.
    bool m_newFile = false;
    bool m_edit3DoubleClicked = false;
    void matchPortProfile();
    // Apply stores the settings into the profile in use too.
    void saveProfileInUse();
    QString m_profileName;
    bool m_usingProfile = false; // inside useProfile
    QFileSystemWatcher* m_portWatch = nullptr;
    QTimer* m_portRefresh = nullptr;
};
