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
    void CreateAuxiliaryWindows();
    // Writes what the windows keep at program end.
    void SaveState();

    void MenuItem1Click();
    void Timer_ScrUpdateTimer();
    // Saves the window as PNG when the window closes (--screenshot).
    void SetScreenshotOnClose(const QString& file) { m_screenshot = file; }

    QString DataFolder;
    QString SettingsPath;
    // settings.ini, shared by every window that keeps something there.
    SettingsStore& Store() { return *m_store; }
    int InstanceNumber = 0;
    QString BaseCaption;
    // Made with the settings window, which its options come from.
    std::unique_ptr<Session> session;

    TZEM_gradient* ZEM_gradient1 = nullptr; // header
    QLabel* Label1 = nullptr;               // status header
    TZEM_gradient* ZEM_gradient2 = nullptr; // bottom bar
    QLabel* Label3 = nullptr;               // sending status
    QLabel* Label4 = nullptr;               // activity
    QLabel* Label_LogError = nullptr;       // a log file that cannot be written
    TZEM_gradient* ZEM_gradient3 = nullptr; // side panel
    TZEM_grbutton* ZEM_grbutton_ShowHide = nullptr;
    TZEM_grbutton* ZEM_grbutton1 = nullptr; // Start
    TZEM_grbutton* ZEM_grbutton2 = nullptr; // Stop
    TZEM_grbutton* ZEM_grbutton3 = nullptr; // Graph
    TZEM_grbutton* ZEM_grbutton4 = nullptr; // Filter
    TZEM_grbutton* ZEM_grbutton6 = nullptr; // Write
    TZEM_grbutton* ZEM_grbutton7 = nullptr; // Config
    TZEM_grbutton* ZEM_grbutton5 = nullptr; // About
    QSplitter* Splitter1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    TZEM_ScrollList* ScrollList = nullptr;
    TZEM_ScrollList* ScrollList1 = nullptr; // hex strip
    QCheckBox* CheckBox1 = nullptr;         // RTS
    QCheckBox* CheckBox2 = nullptr;         // CTS
    QCheckBox* CheckBox3 = nullptr;         // DTR
    QCheckBox* CheckBox4 = nullptr;         // DSR
    QCheckBox* CheckBox_Tunneling = nullptr;
    QMenu* PopupMenu_List = nullptr;
    QAction* MenuItem1 = nullptr;  // Active (Start/Stop)
    QAction* MenuItem11 = nullptr; // Open Graph View
    QAction* MenuItem14 = nullptr; // Prepared Messages
    QAction* MenuItem9 = nullptr;  // separator after the sending commands
    QAction* MenuItem13 = nullptr; // Clear View
    QAction* MenuItem6 = nullptr;  // Select All
    QAction* MenuItem10 = nullptr; // Copy Selection to Clipboard
    QAction* MenuItem7 = nullptr;  // separator
    QMenu* MenuItem4 = nullptr;    // Select Font, with Smaller and Bigger
    QAction* MenuItem4Dialog = nullptr;
    QAction* MenuItem21 = nullptr; // Smaller
    QAction* MenuItem17 = nullptr; // Bigger
    QAction* MenuItem12 = nullptr; // Filter Contents
    QAction* MenuItem3 = nullptr;  // Settings
    QAction* MenuItem8 = nullptr;  // separator
    QAction* MenuItem5 = nullptr;  // About Quillon
    QAction* MenuItem2 = nullptr;  // Cancel
    QMenu* PopupMenu_Header = nullptr;
    QAction* MenuItem19 = nullptr; // Cancel
    QTimer Timer_ScrUpdate;

    // Side panel: collapsed to 8 pixels by its button or after 10 s without
    // the mouse over it; the width before is kept to come back to.
    static constexpr int kCollapsedPanelWidth = 8;
    static constexpr qint64 kPanelHideMs = 10000;
    int SavedPanelWidth = 0;
    qint64 LastPanelMove = 0; // milliseconds of SystemMsClock()
    int PanelWidth() const;
    void SetPanelWidth(int width);
    void ZEM_grbutton_ShowHideClick();

    // Font of the line view; the hex strip follows it.
    static constexpr int kFontDialogMaxSize = 24;
    void MenuItem4Click();
    void MenuItem21Click();
    void MenuItem17Click();
    // Asks for a font starting from the given one; false when cancelled.
    // Tests replace it.
    std::function<bool(QFont& font)> AskFont;

    // f_main_<n> and f_main of settings.ini: read once after the window is made,
    // written at the end.
    void LoadLayout();
    bool SaveLayout();

    Tf_settings* f_settings = nullptr;
    Tf_about* f_about = nullptr;
    Tf_graph* f_graph = nullptr;
    Tf_filter* f_filter = nullptr;
    Tf_messages* f_messages = nullptr;
    Tf_send_string* f_send_string = nullptr;

    // Talking to the device: typed input, resend, quick-send buttons, files.
    struct TQuickSendItem {
        QString Text;
        bool AppendCR = true;
    };
    static constexpr int kQuickSendSlots = 21;
    static constexpr int kQuickSendButtons = 19;
    TQuickSendItem QuickSend[kQuickSendSlots];
    TZEM_grbutton* QuickSendButton[kQuickSendButtons] = {};
    QByteArray TypedLine;
    QByteArray ResendText;
    TZEM_progressbar* ZEM_progressbar1 = nullptr;
    TZEM_grbutton* ZEM_grbutton_Abort = nullptr;
    QAction* MenuItem_SendFile = nullptr;
    QAction* MenuItem15 = nullptr; // Resend Previous
    std::unique_ptr<FileSender> fileSender;

    void ScrollListKeyPress(char key);
    void ResendPrevious();
    void QuickSendMouseDown(int k, Qt::MouseButton button);
    void MenuItem_SendFileClick();
    void FormDropFiles(const QStringList& files);
    void ZEM_grbutton_AbortClick();
    bool SendingFile() const;
    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;
    // Asks for the file to send (empty: cancelled); tests replace it.
    std::function<QString()> AskFileToSend;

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
    void CheckBox1Click();
    void MenuItem10Click();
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
