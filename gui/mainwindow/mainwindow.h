#pragma once
// The main window: header with the status, the line view with the hex strip
// under it, the side panel with its buttons and the bottom bar. It shows the
// session and forwards commands to it; the session owns the ports and logs.
#include "core/filter/colorrules.h"
#include "core/session/session.h"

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
class Announcer;
class ScrollList;
class GradientPanel;
class GradientButton;
class SettingsStore;
class SettingsWindow;
class AboutDialog;
class FilterWindow;
class GraphWindow;
class MessagesWindow;
class SendStringDialog;
class ProgressBar;
class FileSendBar;
class QuickSendPanel;
class FindBar;
class ScriptBar;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // dataDir: --data-dir, or empty for the default data folder.
    MainWindow(int instanceNumber, const QString& dataDir);
    ~MainWindow() override;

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

    QTimer screenTimer;

    // Side panel: collapsed to 8 pixels by its button or after 10 s without
    // the mouse over it or a press on its buttons; the width before is kept
    // to come back to.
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

    SettingsWindow* settingsWindow = nullptr;
    AboutDialog* aboutDialog = nullptr;
    GraphWindow* graphWindow = nullptr;
    FilterWindow* filterWindow = nullptr;
    MessagesWindow* messagesWindow = nullptr;
    SendStringDialog* sendStringDialog = nullptr;


    void typedText(const QString& text);
    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;
    // Asks for the file to send (empty: cancelled); tests replace it.
    std::function<QString()> askFileToSend;
    // Asks for the Lua script to run (empty: cancelled); tests replace it.
    std::function<QString()> askScriptFile;
    // Where "Save Selection as pcapng" writes; empty: cancelled.
    std::function<QString()> askCaptureFile;

    // The pieces of the window.
    QuickSendPanel* quickSendPanel() const { return m_quickSend; }
    FileSendBar* fileSendBar() const { return m_fileSend; }
    FindBar* findBar() const { return m_findBar; }
    ScriptBar* scriptBar() const { return m_scriptBar; }

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildKeyboardPaths();
    void nameForReaders();
    // The send status, said to a screen reader when it changes.
    void setSendStatus(const QString& text);
    void announce(QLabel* label);
    // F6: list, side panel, hex strip (when open), and round again.
    void focusNextPane(bool forward);
    bool focusInSidePanel() const;
    void nameParts();
    void buildLayout();
    void buildMenu();
    void connectSession();
    void modemBoxClicked();
    void copySelection();
    // The logs (files or a folder) in a window of their own, with this copy's rules.
    void openLogs(const QStringList& paths);
    void saveSelectionAsPcapng();
    void showWindow(QWidget* w);
    void setListFont(const QFont& font);
    void applyTextEncoding();
    void applyViewLines();
    void placeModemBoxes();
    void wakeScreen();
    void refreshNow();
    bool hexStripOpen() const;
    // Sending blocks.
    void buildSending();

    // Widgets; each has its member's name, without m_, as object name.
    GradientPanel* m_headerPanel = nullptr;
    QLabel* m_statusHeader = nullptr;
    GradientPanel* m_bottomBar = nullptr;
    QLabel* m_sendStatusLabel = nullptr;
    QLabel* m_activityLabel = nullptr;
    // The line errors since the port opened, on ports whose driver counts them.
    QLabel* m_lineErrorsLabel = nullptr;
    bool m_lineErrorsSeen = false;
    void showLineErrors();
    Announcer* m_announcer = nullptr;
    QLabel* m_lineEndLabel = nullptr;
    QLabel* m_frameCountLabel = nullptr;
    QLabel* m_logErrorLabel = nullptr;
    GradientPanel* m_sidePanel = nullptr;
    GradientButton* m_showHideButton = nullptr;
    GradientButton* m_startButton = nullptr;
    GradientButton* m_stopButton = nullptr;
    GradientButton* m_graphButton = nullptr;
    GradientButton* m_filterButton = nullptr;
    GradientButton* m_writeButton = nullptr;
    GradientButton* m_configButton = nullptr;
    GradientButton* m_aboutButton = nullptr;
    QSplitter* m_viewSplitter = nullptr;
    QSplitter* m_panelSplitter = nullptr;
    ScrollList* m_lineView = nullptr;
    ScrollList* m_hexStrip = nullptr;
    QCheckBox* m_rtsBox = nullptr;
    QCheckBox* m_ctsBox = nullptr;
    QCheckBox* m_dtrBox = nullptr;
    QCheckBox* m_dsrBox = nullptr;
    QCheckBox* m_tunnelBox = nullptr;
    QMenu* m_listMenu = nullptr;
    QAction* m_activeAction = nullptr;
    QAction* m_graphAction = nullptr;
    QAction* m_messagesAction = nullptr;
    QAction* m_sendingSeparator = nullptr;
    QAction* m_clearAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_saveCaptureAction = nullptr;
    QAction* m_hexStripAction = nullptr;
    bool m_fontChosen = false; // the list's font is the user's, so it is stored
    QAction* m_pasteAction = nullptr;
    QAction* m_copySeparator = nullptr;
    QMenu* m_fontMenu = nullptr;
    QAction* m_fontDialogAction = nullptr;
    QAction* m_smallerAction = nullptr;
    QAction* m_biggerAction = nullptr;
    QAction* m_filterAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_aboutSeparator = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QMenu* m_headerMenu = nullptr;
    QAction* m_headerCancelAction = nullptr;
    QAction* m_sendFileAction = nullptr;
    QAction* m_scriptAction = nullptr;
    QAction* m_resendAction = nullptr;
    QAction* m_findAction = nullptr;
    QAction* m_findNextAction = nullptr;
    QAction* m_findPreviousAction = nullptr;
    FindBar* m_findBar = nullptr;
    QAction* m_nextPaneAction = nullptr;
    QAction* m_previousPaneAction = nullptr;
    std::unique_ptr<SettingsStore> m_store;
    QuickSendPanel* m_quickSend = nullptr;
    FileSendBar* m_fileSend = nullptr;
    ScriptBar* m_scriptBar = nullptr;
    const LiveSettings* m_settings = nullptr;
    QString m_folderError;
    qint64 m_lastBusyMs = 0;
    qint64 m_captionMs = 0; // when the caption last looked at the log's name
    QString m_screenshot;
    bool m_modemInputs = true;
    // The filter window's colour rules, compiled; the painters hold a pointer.
    ColorRules m_colorRules;
    void applyColorRules();
};
