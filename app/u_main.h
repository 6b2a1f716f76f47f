#pragma once
// The main window: header with the status, the line view with the hex strip
// under it, the side panel with its buttons and the bottom bar. It shows the
// session and forwards commands to it; the session owns the ports and logs.
#include "app/session.h"

#include <QTimer>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QSplitter;
class TZEM_ScrollList;
class TZEM_gradient;
class TZEM_grbutton;
class SettingsStore;
class Tf_settings;
class Tf_about;
class Tf_filter;
class Tf_graph;
class Tf_messages;
class Tf_send_string;
class TZEM_progressbar;
class FileSender;

class Tf_Quillon : public QWidget {
    Q_OBJECT
public:
    // dataDir: --data-dir, or empty for the default data folder.
    Tf_Quillon(int instanceNumber, const QString& dataDir);
    ~Tf_Quillon() override;

    // Creates the auxiliary windows, in the order the program relies on.
    void createAuxiliaryWindows();
    // Writes what the windows keep at program end.
    void saveState();

    void toggleMonitoring();
    void onScreenTick();
    // Saves the window as PNG when the window closes (--screenshot).
    void setScreenshotOnClose(const QString& file) { m_screenshot = file; }

    QString dataFolder;
    QString settingsPath;
    // settings.ini, shared by every window that keeps something there.
    SettingsStore& store() { return *m_store; }
    int instanceNumber = 0;
    QString baseCaption;
    // Made with the settings window, which its options come from.
    std::unique_ptr<Session> session;

    TZEM_gradient* headerPanel = nullptr; // header
    QLabel* statusHeader = nullptr;               // status header
    TZEM_gradient* bottomBar = nullptr; // bottom bar
    QLabel* sendStatusLabel = nullptr;               // sending status
    QLabel* activityLabel = nullptr;               // activity
    QLabel* logErrorLabel = nullptr;       // a log file that cannot be written
    TZEM_gradient* sidePanel = nullptr; // side panel
    TZEM_grbutton* showHideButton = nullptr;
    TZEM_grbutton* startButton = nullptr; // Start
    TZEM_grbutton* stopButton = nullptr; // Stop
    TZEM_grbutton* graphButton = nullptr; // Graph
    TZEM_grbutton* filterButton = nullptr; // Filter
    TZEM_grbutton* writeButton = nullptr; // Write
    TZEM_grbutton* configButton = nullptr; // Config
    TZEM_grbutton* aboutButton = nullptr; // About
    QSplitter* viewSplitter = nullptr;
    QSplitter* panelSplitter = nullptr;
    TZEM_ScrollList* lineView = nullptr;
    TZEM_ScrollList* hexStrip = nullptr; // hex strip
    QCheckBox* rtsBox = nullptr;         // RTS
    QCheckBox* ctsBox = nullptr;         // CTS
    QCheckBox* dtrBox = nullptr;         // DTR
    QCheckBox* dsrBox = nullptr;         // DSR
    QCheckBox* tunnelBox = nullptr;
    QMenu* listMenu = nullptr;
    QAction* activeAction = nullptr;  // Active (Start/Stop)
    QAction* graphAction = nullptr; // Open Graph View
    QAction* messagesAction = nullptr; // Prepared Messages
    QAction* sendingSeparator = nullptr;  // separator after the sending commands
    QAction* clearAction = nullptr; // Clear View
    QAction* selectAllAction = nullptr;  // Select All
    QAction* copyAction = nullptr; // Copy Selection to Clipboard
    QAction* copySeparator = nullptr;  // separator
    QMenu* fontMenu = nullptr;    // Select Font, with Smaller and Bigger
    QAction* fontDialogAction = nullptr;
    QAction* smallerAction = nullptr; // Smaller
    QAction* biggerAction = nullptr; // Bigger
    QAction* filterAction = nullptr; // Filter Contents
    QAction* settingsAction = nullptr;  // Settings
    QAction* aboutSeparator = nullptr;  // separator
    QAction* aboutAction = nullptr;  // About Quillon
    QAction* cancelAction = nullptr;  // Cancel
    QMenu* headerMenu = nullptr;
    QAction* headerCancelAction = nullptr; // Cancel
    QTimer screenTimer;

    // Side panel: collapsed to 8 pixels by its button or after 10 s without
    // the mouse over it; the width before is kept to come back to.
    static constexpr int kCollapsedPanelWidth = 8;
    static constexpr qint64 kPanelHideMs = 10000;
    int savedPanelWidth = 0;
    qint64 lastPanelMove = 0; // milliseconds of SystemMsClock()
    int panelWidth() const;
    void setPanelWidth(int width);
    void toggleSidePanel();

    // Font of the line view; the hex strip follows it.
    static constexpr int kFontDialogMaxSize = 24;
    void chooseFont();
    void fontSmaller();
    void fontBigger();
    // Asks for a font starting from the given one; false when cancelled.
    // Tests replace it.
    std::function<bool(QFont& font)> askFont;

    // f_main_<n> and f_main of settings.ini: read once after the window is made,
    // written at the end.
    void loadLayout();
    bool saveLayout();

    Tf_settings* f_settings = nullptr;
    Tf_about* f_about = nullptr;
    Tf_graph* f_graph = nullptr;
    Tf_filter* f_filter = nullptr;
    Tf_messages* f_messages = nullptr;
    Tf_send_string* f_send_string = nullptr;

    // Talking to the device: typed input, resend, quick-send buttons, files.
    struct QuickSendItem {
        QString Text;
        bool appendCR = true;
    };
    static constexpr int kQuickSendSlots = 21;
    static constexpr int kQuickSendButtons = 19;
    QuickSendItem quickSend[kQuickSendSlots];
    TZEM_grbutton* quickSendButtons[kQuickSendButtons] = {};
    QByteArray typedLine;
    QByteArray resendText;
    TZEM_progressbar* fileProgress = nullptr;
    TZEM_grbutton* abortButton = nullptr;
    QAction* sendFileAction = nullptr;
    QAction* resendAction = nullptr; // Resend Previous
    std::unique_ptr<FileSender> fileSender;

    void typedKey(char key);
    void resendPrevious();
    void quickSendPressed(int k, Qt::MouseButton button);
    void sendFile();
    void sendDroppedFiles(const QStringList& files);
    void abortFileSend();
    bool sendingFile() const;
    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;
    // Asks for the file to send (empty: cancelled); tests replace it.
    std::function<QString()> askFileToSend;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildLayout();
    void buildMenu();
    void connectSession();
    void modemBoxClicked();
    void copySelection();
    void showWindow(QWidget* w);
    void setListFont(const QFont& font);
    void applyTextEncoding();
    void placeModemBoxes();
    void wakeScreen();
    void refreshNow();
    bool hexStripOpen() const;
    // Sending blocks.
    void buildSending();
    void connectSending();
    void loadQuickSend();
    bool saveQuickSend();
    void placeQuickSendButtons();
    void placeFileSendControls();
    void fileSendFinished(int outcome, const QString& reason);
    void startNextDropped();
    bool keyWithoutByte(QObject* watched, QEvent* e);

    std::unique_ptr<SettingsStore> m_store;
    const LiveSettings* m_settings = nullptr;
    QString m_folderError;
    qint64 m_lastBusyMs = 0;
    QString m_screenshot;
    bool m_modemInputs = true;
    bool m_droppedFile = false;
    QStringList m_dropQueue;
    QString m_sendingName;
};
