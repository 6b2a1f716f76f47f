#include "gui/mainwindow/mainwindow.h"

#include "gui/openlog/logviewwindow.h"

#include "gui/mainwindow/filesendbar.h"
#include "gui/mainwindow/findbar.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/mainwindow/scriptbar.h"

#include "core/session/filesender.h"
#include "core/session/instancetitle.h"
#include "core/session/linecapture.h"
#include "gui/display/scrolllist.h"
#include "gui/display/linepainter.h"
#include "core/display/storedline.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "core/platform/codepage.h"
#include "core/platform/datafolder.h"
#include "gui/settings/windowgeometry.h"
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/progressbar.h"
#include "gui/widgets/aboutdialog.h"
#include "gui/widgets/announcer.h"
#include "gui/widgets/readernames.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QSaveFile>
#include <QDir>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QPointer>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// While lines come in the labels change by the second at most, and 50 ms
// still shows a modem line's change at once to the eye; the lines themselves
// come through the session, not this tick.
constexpr int kFastTickMs = 50;
// With nothing arriving the screen only needs the activity label's seconds
// and the settings window's edits; no reason to wake a hundred times a second.
constexpr int kSlowTickMs = 1000;
constexpr int kBusyHoldMs = 1000;
constexpr qint64 kCaptionMs = 1000;
constexpr int kHexStripMinHeight = 2;
// The first quick-send button's top in the side panel.
constexpr int kQuickSendTop = 136;

QString headerText(const QString& s) {
    QString t = s;
    t.replace(QChar(13), QChar(10));
    return t;
}
} // namespace

MainWindow::MainWindow(int instanceNumber, const QString& dataDir)
    : instanceNumber(instanceNumber) {
    setWindowTitle(kProgramTitle);
    // Ports exist before anything else; both start closed.
    dataFolder = ComputeDataFolder(dataDir, &m_folderError);
    settingsPath = SettingsPathIn(dataFolder);
    m_store = std::make_unique<SettingsStore>(settingsPath);
    buildLayout();
    buildMenu();
    buildSending();
    m_lineView->setMaxLineCount(5000);
    baseCaption = kProgramTitle;
    m_statusHeader->clear();
    m_sendStatusLabel->clear();
    m_activityLabel->clear();
    m_viewSplitter->setSizes({10000, 0});

    m_lineView->onDrawLine = StoredLinePainter(m_lineView, &m_colorRules);
    m_hexStrip->onDrawLine = StoredLinePainter(m_lineView);
    m_lineView->onDblClick = [this](QObject*) { toggleMonitoring(); };

    connect(&screenTimer, &QTimer::timeout, this, &MainWindow::onScreenTick);

    lastPanelMove = SystemMsClock();
    // Moves over the panel's own surface only: its buttons stop the count.
    m_sidePanel->setMouseTracking(true);
    m_showHideButton->onClick = [this](QObject*) { toggleSidePanel(); };
    // A right click on a side button is the button's own (quick-send buttons
    // edit their text); it must not open the window's menu as well. A click
    // leaves the focus on the list, where typed keys go to the device: the
    // panel may hide itself, and a focused button would then be out of sight.
    // Keys reach the buttons all the same: F6 moves into the panel, and the
    // panel stays open while a button there has the focus.
    for (GradientButton* b : m_sidePanel->findChildren<GradientButton*>()) {
        b->setContextMenuPolicy(Qt::PreventContextMenu);
        b->setFocusPolicy(b == m_showHideButton ? Qt::NoFocus : Qt::TabFocus);
        b->installEventFilter(this); // a press keeps the panel open
    }
    buildKeyboardPaths();
    askFont = [this](QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this, tr("Select Font"));
        if (ok) font = chosen;
        return ok;
    };
    nameParts();
    nameForReaders();
}

void MainWindow::buildKeyboardPaths() {
    // Tab and Shift+Tab in the list are bytes for the device; F6 (or Ctrl+Tab)
    // goes from one part of the window to the next: list, side panel, hex
    // strip when open. Within the panel Tab follows the buttons top down.
    auto paneKey = [this](const QList<QKeySequence>& keys, bool forward) {
        auto* a = new QAction(this);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, [this, forward] { focusNextPane(forward); });
        addAction(a);
        return a;
    };
    m_nextPaneAction = paneKey({QKeySequence(Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::Key_Tab)}, true);
    m_previousPaneAction =
        paneKey({QKeySequence(Qt::SHIFT | Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)},
                false);
    // A click on the hex strip focuses it; Tab never lands on it while it is
    // folded to two pixels.
    m_hexStrip->setFocusPolicy(Qt::ClickFocus);
    // RTS, DTR and the relay box are commands too; CTS and DSR only show.
    for (QCheckBox* b : {m_rtsBox, m_dtrBox, m_tunnelBox})
        b->setFocusPolicy(Qt::TabFocus);
    QList<QWidget*> order = {m_lineView, m_rtsBox, m_dtrBox, m_tunnelBox, m_startButton,
                             m_stopButton, m_graphButton, m_filterButton, m_writeButton};
    for (int k = 0; k < QuickSendPanel::kButtons; ++k)
        order << m_quickSend->button(k);
    order << m_configButton << m_aboutButton;
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

bool MainWindow::focusInSidePanel() const {
    const QWidget* f = QApplication::focusWidget();
    return f && m_sidePanel->isAncestorOf(f);
}

void MainWindow::focusNextPane(bool forward) {
    QList<QWidget*> panes = {m_lineView, m_sidePanel};
    if (hexStripOpen()) panes << m_hexStrip;
    const QWidget* f = QApplication::focusWidget();
    int at = 0;
    if (focusInSidePanel())
        at = 1;
    else if (f == m_hexStrip && hexStripOpen())
        at = 2;
    QWidget* next = panes[(at + (forward ? 1 : panes.size() - 1)) % panes.size()];
    if (next != m_sidePanel) {
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
    // A folded panel opens for the keyboard as it does for the mouse.
    if (panelWidth() <= kCollapsedPanelWidth) toggleSidePanel();
    lastPanelMove = SystemMsClock();
    m_startButton->setFocus(Qt::TabFocusReason);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // Escape on a side button goes back to the list, where keys go to the device.
    if (e->key() == Qt::Key_Escape && focusInSidePanel()) {
        m_lineView->setFocus(Qt::OtherFocusReason);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MainWindow::nameForReaders() {
    m_lineView->setAccessibleName(tr("Received lines"));
    m_hexStrip->setAccessibleName(tr("Hex strip"));
    m_sidePanel->setAccessibleName(tr("Side panel"));
    m_bottomBar->setAccessibleName(tr("Status bar"));
    m_showHideButton->setAccessibleName(tr("Hide side panel"));
    m_rtsBox->setAccessibleDescription(tr("Request to send line"));
    m_dtrBox->setAccessibleDescription(tr("Data terminal ready line"));
    m_headerPanel->setAccessibleName(tr("Header"));
    // A label without a name is named by its text: the seconds would be a
    // name change every second. The figure is its description instead.
    m_activityLabel->setAccessibleName(tr("Activity"));
    m_announcer = new Announcer(m_bottomBar);
    // Every window, dialog and later control named by its label when shown.
    InstallReaderNames();
}

void MainWindow::setSendStatus(const QString& text) {
    if (text == m_sendStatusLabel->text()) return;
    m_sendStatusLabel->setText(text);
    announce(m_sendStatusLabel);
}

void MainWindow::announce(QLabel* label) {
    // The label's name is its text: a changed name, and an alert so that a
    // reader says it while the focus stays on the list.
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // The Alert does not reach AT-SPI; a notification that shows does.
    m_announcer->say(label->text());
}

void MainWindow::nameParts() {
    const std::pair<QObject*, const char*> parts[] = {
        {m_headerPanel, "headerPanel"},
        {m_statusHeader, "statusHeader"},
        {m_bottomBar, "bottomBar"},
        {m_sendStatusLabel, "sendStatusLabel"},
        {m_activityLabel, "activityLabel"},
        {m_lineEndLabel, "lineEndLabel"},
        {m_frameCountLabel, "frameCountLabel"},
        {m_logErrorLabel, "logErrorLabel"},
        {m_sidePanel, "sidePanel"},
        {m_showHideButton, "showHideButton"},
        {m_startButton, "startButton"},
        {m_stopButton, "stopButton"},
        {m_graphButton, "graphButton"},
        {m_filterButton, "filterButton"},
        {m_writeButton, "writeButton"},
        {m_configButton, "configButton"},
        {m_aboutButton, "aboutButton"},
        {m_viewSplitter, "viewSplitter"},
        {m_panelSplitter, "panelSplitter"},
        {m_lineView, "lineView"},
        {m_hexStrip, "hexStrip"},
        {m_rtsBox, "rtsBox"},
        {m_ctsBox, "ctsBox"},
        {m_dtrBox, "dtrBox"},
        {m_dsrBox, "dsrBox"},
        {m_tunnelBox, "tunnelBox"},
        {m_listMenu, "listMenu"},
        {m_activeAction, "activeAction"},
        {m_graphAction, "graphAction"},
        {m_messagesAction, "messagesAction"},
        {m_sendingSeparator, "sendingSeparator"},
        {m_clearAction, "clearAction"},
        {m_selectAllAction, "selectAllAction"},
        {m_copyAction, "copyAction"},
        {m_hexStripAction, "hexStripAction"},
        {m_saveCaptureAction, "saveCaptureAction"},
        {m_pasteAction, "pasteAction"},
        {m_copySeparator, "copySeparator"},
        {m_fontMenu, "fontMenu"},
        {m_fontDialogAction, "fontDialogAction"},
        {m_smallerAction, "smallerAction"},
        {m_biggerAction, "biggerAction"},
        {m_filterAction, "filterAction"},
        {m_settingsAction, "settingsAction"},
        {m_aboutSeparator, "aboutSeparator"},
        {m_aboutAction, "aboutAction"},
        {m_cancelAction, "cancelAction"},
        {m_headerMenu, "headerMenu"},
        {m_headerCancelAction, "headerCancelAction"},
        {m_sendFileAction, "sendFileAction"},
        {m_scriptAction, "scriptAction"},
        {m_resendAction, "resendAction"},
        {m_findAction, "findAction"},
        {m_findNextAction, "findNextAction"},
        {m_findPreviousAction, "findPreviousAction"},
        {m_nextPaneAction, "nextPaneAction"},
        {m_previousPaneAction, "previousPaneAction"},
    };
    for (const auto& [part, name] : parts)
        part->setObjectName(QLatin1String(name));
}

MainWindow::~MainWindow() {
    // The session reads the settings window's controls, so it goes first;
    // the settings window writes its bounds while the store still exists.
    // The child windows themselves are deleted after this body, by QWidget.
    // The script runner speaks to the session until it goes.
    delete m_scriptBar;
    m_scriptBar = nullptr;
    session.reset();
    if (settingsWindow) settingsWindow->formDestroy();
}

void MainWindow::buildLayout() {
    resize(669, 464);
    setMinimumSize(200, 287);
    const QFont mono = DefaultListFont();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_headerPanel = new GradientPanel(this);
    m_headerPanel->setColorStart(clSkyBlue);
    m_headerPanel->setColorEnd(clWindow);
    m_headerPanel->setGradientStyle(GradientStyle::gsVertical);
    m_headerPanel->setFixedHeight(68);
    m_statusHeader = new QLabel(m_headerPanel);
    m_statusHeader->setFont(mono);
    m_statusHeader->setGeometry(8, 4, 640, 60);
    m_statusHeader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(m_headerPanel);

    m_viewSplitter = new QSplitter(Qt::Vertical, this);
    m_viewSplitter->setHandleWidth(5);
    m_viewSplitter->setChildrenCollapsible(false);
    m_panelSplitter = new QSplitter(Qt::Horizontal, m_viewSplitter);
    m_panelSplitter->setHandleWidth(5);
    m_panelSplitter->setChildrenCollapsible(false);

    m_lineView = new ScrollList(m_panelSplitter);
    m_lineView->setFont(mono);
    m_lineView->setSelectedColor(clRed);
    m_lineView->setSelectedBackground(clBtnFace);
    m_lineView->setContextMenuPolicy(Qt::CustomContextMenu);

    m_sidePanel = new GradientPanel(m_panelSplitter);
    m_sidePanel->setColorStart(clWindow);
    m_sidePanel->setColorEnd(clMoneyGreen);
    m_sidePanel->setGradientStyle(GradientStyle::gsHorizontal);
    m_sidePanel->setMinimumWidth(8);
    m_panelSplitter->setStretchFactor(0, 1);
    m_panelSplitter->setStretchFactor(1, 0);
    m_panelSplitter->setSizes({669 - 88 - 5, 88});

    auto button = [this](const QString& caption, int top) {
        auto* b = new GradientButton(m_sidePanel);
        b->setCaption(caption);
        b->setGeometry(12, top, 72, 22);
        return b;
    };
    m_showHideButton = new GradientButton(m_sidePanel);
    m_showHideButton->setCaption(QStringLiteral(">"));
    m_startButton = button(tr("Start"), 4);
    m_stopButton = button(tr("Stop"), 28);
    m_graphButton = button(tr("Graph"), 52);
    m_filterButton = button(tr("Filter"), 76);
    m_writeButton = button(tr("Write"), 100);
    m_configButton = button(tr("Config"), 0);
    m_aboutButton = button(tr("About"), 0);
    m_startButton->onClick = [this](QObject*) {
        if (session && !session->isMonitoring()) {
            toggleMonitoring();
            m_lineView->setFocus();
        }
    };
    m_stopButton->onClick = [this](QObject*) {
        if (session && session->isMonitoring()) toggleMonitoring();
    };
    m_graphButton->onClick = [this](QObject*) { showWindow(graphWindow); };
    m_filterButton->onClick = [this](QObject*) { showWindow(filterWindow); };
    m_configButton->onClick = [this](QObject*) { showWindow(settingsWindow); };
    m_aboutButton->onClick = [this](QObject*) {
        if (aboutDialog) aboutDialog->exec();
    };

    m_hexStrip = new ScrollList(m_viewSplitter);
    m_hexStrip->setFont(mono);
    m_hexStrip->setMaxLineCount(1000);
    m_hexStrip->setMinimumHeight(kHexStripMinHeight);
    m_hexStrip->setSelectedColor(clRed);
    m_hexStrip->setSelectedBackground(clBtnFace);
    m_viewSplitter->setStretchFactor(0, 1);
    m_viewSplitter->setStretchFactor(1, 0);
    m_findBar = new FindBar(m_lineView, this);
    outer->addWidget(m_findBar);
    outer->addWidget(m_viewSplitter, 1);

    m_bottomBar = new GradientPanel(this);
    m_bottomBar->setColorStart(clWindow);
    m_bottomBar->setColorEnd(clBtnFace);
    m_bottomBar->setGradientStyle(GradientStyle::gsVertical);
    m_bottomBar->setFixedHeight(20);
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(6, 0, 6, 0);
    m_sendStatusLabel = new QLabel(m_bottomBar);
    m_logErrorLabel = new QLabel(m_bottomBar);
    // Dark red as designed; lighter on a dark palette, where it would not read.
    m_logErrorLabel->setStyleSheet(
        QStringLiteral("color: %1")
            .arg(ReadableTextColor(QColor(0xC0, 0, 0), palette().color(QPalette::Window)).name()));
    m_logErrorLabel->hide();
    m_activityLabel = new QLabel(m_bottomBar);
    m_activityLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lineErrorsLabel = new QLabel(m_bottomBar);
    m_lineErrorsLabel->setObjectName(QStringLiteral("lineErrorsLabel"));
    m_lineErrorsLabel->hide();
    // The line end sent, where the sent text shows.
    m_lineEndLabel = new QLabel(m_bottomBar);
    bar->addWidget(m_sendStatusLabel, 1);
    bar->addWidget(m_logErrorLabel);
    bar->addWidget(m_lineErrorsLabel);
    // "3 bad of 1,204 frames" while frames are cut.
    m_frameCountLabel = new QLabel(m_bottomBar);
    m_frameCountLabel->hide();
    bar->addWidget(m_frameCountLabel);
    bar->addSpacing(12);
    bar->addWidget(m_activityLabel);
    bar->addSpacing(12);
    bar->addWidget(m_lineEndLabel);
    outer->addWidget(m_bottomBar);

    // Modem lines over the list's top right corner.
    auto box = [this](const QString& caption) {
        auto* b = new QCheckBox(caption, m_lineView);
        b->setEnabled(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoFillBackground(true);
        return b;
    };
    m_rtsBox = box(tr("RTS"));
    m_ctsBox = box(tr("CTS"));
    m_dtrBox = box(tr("DTR"));
    m_dsrBox = box(tr("DSR"));
    m_tunnelBox = new QCheckBox(tr("Tunnel"), m_lineView);
    m_tunnelBox->setFocusPolicy(Qt::NoFocus);
    m_tunnelBox->setAutoFillBackground(true);
    m_tunnelBox->hide();
    m_ctsBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dsrBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_rtsBox, &QCheckBox::clicked, this, [this] { modemBoxClicked(); });
    connect(m_dtrBox, &QCheckBox::clicked, this, [this] { modemBoxClicked(); });
    connect(m_tunnelBox, &QCheckBox::toggled, this, [this](bool on) {
        if (session) session->setRelayOn(on);
    });

    for (QWidget* w : std::initializer_list<QWidget*>{m_statusHeader, m_sendStatusLabel, m_activityLabel, m_sidePanel,
                                                      m_lineView, m_hexStrip})
        w->installEventFilter(this);
}

void MainWindow::buildMenu() {
    // Every entry with a shortcut is also an action of the window, so the
    // shortcut works while the menu is closed.
    auto item = [this](const QString& caption, const QKeySequence& key = {}) {
        QAction* a = m_listMenu->addAction(caption);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
        return a;
    };
    m_listMenu = new QMenu(this);
    m_activeAction = item(tr("Active (&Start/Stop)"), QKeySequence(Qt::Key_F9));
    m_activeAction->setCheckable(true);
    // The action toggles its own check; the monitor decides what it shows.
    connect(m_activeAction, &QAction::triggered, this, [this] {
        m_activeAction->setChecked(session && session->isMonitoring());
        toggleMonitoring();
    });
    m_graphAction = item(tr("Open &Graph View"));
    connect(m_graphAction, &QAction::triggered, this, [this] { showWindow(graphWindow); });
    m_messagesAction = item(tr("Prepared &Messages"));
    connect(m_messagesAction, &QAction::triggered, this, [this] { showWindow(messagesWindow); });
    m_sendFileAction = item(tr("Send &File"), QKeySequence(Qt::CTRL | Qt::Key_U));
    connect(m_sendFileAction, &QAction::triggered, this, [this] {
        if (m_fileSend) m_fileSend->sendFile();
    });
    // File transfer by lrzsz, on the monitored port.
    QMenu* transfer = m_listMenu->addMenu(tr("File transfer &with lrzsz"));
    transfer->setObjectName(QStringLiteral("fileTransferMenu"));
    QMenu* sendBy = transfer->addMenu(tr("Send file &by"));
    sendBy->setObjectName(QStringLiteral("sendFileByMenu"));
    QMenu* receiveBy = transfer->addMenu(tr("&Receive file by"));
    receiveBy->setObjectName(QStringLiteral("receiveFileByMenu"));
    for (const TransferProtocol p : {TransferProtocol::Xmodem, TransferProtocol::Xmodem1k,
                                     TransferProtocol::Ymodem, TransferProtocol::Zmodem}) {
        connect(sendBy->addAction(TransferProtocolText(p)), &QAction::triggered, this, [this, p] {
            if (m_fileSend) m_fileSend->sendFileBy(p);
        });
        connect(receiveBy->addAction(TransferProtocolText(p)), &QAction::triggered, this, [this, p] {
            if (m_fileSend) m_fileSend->receiveFileBy(p);
        });
    }

    connect(m_listMenu->addAction(tr("Send brea&k")), &QAction::triggered, this,
            [this] {
                if (session) setSendStatus(session->sendBreak());
            });
    m_scriptAction = item(tr("R&un Script..."));
    connect(m_scriptAction, &QAction::triggered, this, [this] {
        if (m_scriptBar) m_scriptBar->runScript();
    });

    m_sendingSeparator = m_listMenu->addSeparator();
    m_clearAction = item(tr("Cl&ear View"), QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_clearAction, &QAction::triggered, this, [this] { m_lineView->clear(); });
    m_resendAction = item(tr("&Resend Previous"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The keypad's Enter too.
    m_resendAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    connect(m_resendAction, &QAction::triggered, this, [this] {
        if (session) session->terminal().resend();
    });
    m_selectAllAction = item(tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(m_selectAllAction, &QAction::triggered, this, [this] {
        m_lineView->setSelectionStart(0);
        m_lineView->setSelectionEnd(m_lineView->count() - 1);
    });
    m_copyAction = item(tr("&Copy Selection to Clipboard"),
                      QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(m_copyAction, &QAction::triggered, this, [this] { copySelection(); });
    m_saveCaptureAction = item(tr("Save Se&lection as pcapng..."));
    connect(m_saveCaptureAction, &QAction::triggered, this, [this] { saveSelectionAsPcapng(); });
    // Logs of this copy or any other, and captures, as one history of their own.
    QAction* openLog = item(tr("Open Log Histor&y..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openLog, &QAction::triggered, this, [this] {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, tr("Open Log"), settingsWindow->logFolder(),
            tr("Quillon logs (*.txt *.bin *.pcapng);;All files (*)"));
        if (!files.isEmpty()) openLogs(files);
    });
    // A folder of logs by its key only: the menu has no letter left for it.
    auto* openFolder = new QAction(tr("Open Log Folder..."), this);
    openFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    openFolder->setShortcutContext(Qt::WindowShortcut);
    addAction(openFolder);
    connect(openFolder, &QAction::triggered, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Open Log Folder"), settingsWindow->logFolder());
        if (!folder.isEmpty()) openLogs({folder});
    });
    // Pasted text is typed: {#hh} is that byte, and a copied line goes back
    // as the bytes that came in.
    m_pasteAction = item(tr("&Paste and Send"), QKeySequence(Qt::CTRL | Qt::Key_V));
    m_pasteAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V),
                                 QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    connect(m_pasteAction, &QAction::triggered, this, [this] {
        if (session) session->terminal().paste(QApplication::clipboard()->text());
    });
    m_findAction = item(tr("Fin&d"), QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(m_findAction, &QAction::triggered, m_findBar, &FindBar::open);
    m_findNextAction = item(tr("Find Ne&xt"), QKeySequence(Qt::Key_F3));
    connect(m_findNextAction, &QAction::triggered, m_findBar, &FindBar::findNext);
    m_findPreviousAction = item(tr("Find Pre&vious"), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(m_findPreviousAction, &QAction::triggered, m_findBar, &FindBar::findPrevious);
    m_copySeparator = m_listMenu->addSeparator();
    // The strip opens by its splitter, and so from the keyboard.
    m_hexStripAction = item(tr("Show &Hex Strip"));
    m_hexStripAction->setCheckable(true);
    connect(m_listMenu, &QMenu::aboutToShow, this,
            [this] { m_hexStripAction->setChecked(hexStripOpen()); });
    connect(m_hexStripAction, &QAction::triggered, this, [this](bool on) {
        const int total = m_viewSplitter->height();
        m_viewSplitter->setSizes(on ? QList<int>{total * 3 / 4, total / 4} : QList<int>{total, 0});
        if (session) session->setHexStripWanted(on);
    });
    // A Qt menu entry that holds sub-items cannot be clicked itself, so the
    // dialog is the first of them.
    m_fontMenu = m_listMenu->addMenu(tr("Select F&ont"));
    m_fontDialogAction = m_fontMenu->addAction(tr("Select &Font..."));
    connect(m_fontDialogAction, &QAction::triggered, this, [this] { chooseFont(); });
    m_smallerAction = m_fontMenu->addAction(tr("&Smaller"));
    connect(m_smallerAction, &QAction::triggered, this, [this] { fontSmaller(); });
    m_biggerAction = m_fontMenu->addAction(tr("&Bigger"));
    connect(m_biggerAction, &QAction::triggered, this, [this] { fontBigger(); });
    m_filterAction = item(tr("F&ilter Contents"));
    connect(m_filterAction, &QAction::triggered, this, [this] { showWindow(filterWindow); });
    m_settingsAction = item(tr("Se&ttings"));
    connect(m_settingsAction, &QAction::triggered, this, [this] { showWindow(settingsWindow); });
    m_aboutSeparator = m_listMenu->addSeparator();
    m_aboutAction = item(tr("A&bout Quillon"), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(m_aboutAction, &QAction::triggered, this, [this] {
        if (aboutDialog) aboutDialog->exec();
    });
    m_cancelAction = item(tr("Ca&ncel"));

    m_headerMenu = new QMenu(this);
    m_headerCancelAction = m_headerMenu->addAction(tr("&Cancel"));

    auto popup = [this](QWidget* w, QMenu* menu) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [w, menu](const QPoint& p) { menu->popup(w->mapToGlobal(p)); });
    };
    popup(this, m_listMenu);
    popup(m_lineView, m_listMenu);
    popup(m_hexStrip, m_listMenu);
    popup(m_headerPanel, m_headerMenu);
}

void MainWindow::saveState() {
    // Nobody is left to see a message: what failed goes to standard error.
    QStringList failed;
    if (settingsWindow && !settingsWindow->formDestroy()) failed << m_store->lastError();
    if (filterWindow && !filterWindow->save(*m_store, instanceNumber)) failed << m_store->lastError();
    if (graphWindow && !graphWindow->saveState()) failed << m_store->lastError();
    if (messagesWindow && !messagesWindow->save(*m_store, instanceNumber)) failed << m_store->lastError();
    if (!saveLayout()) failed << m_store->lastError();
    if (settingsWindow && !m_quickSend->save(*m_store)) failed << m_store->lastError();
    failed << m_store->takeNotice();
    failed.removeAll(QString());
    for (const QString& text : failed)
        std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
}

void MainWindow::toggleMonitoring() {
    if (!session) return;
    session->toggleMonitoring();
    wakeScreen();
}

void MainWindow::modemBoxClicked() {
    if (session) session->setModemLines(m_rtsBox->isChecked(), m_dtrBox->isChecked());
}

bool MainWindow::hexStripOpen() const {
    return m_hexStrip->height() > kHexStripMinHeight;
}

void MainWindow::refreshNow() {
    wakeScreen();
    m_captionMs = 0;
    if (session) onScreenTick();
}

void MainWindow::wakeScreen() {
    m_lastBusyMs = SystemMsClock();
    if (screenTimer.interval() != kFastTickMs) screenTimer.start(kFastTickMs);
}

void MainWindow::onScreenTick() {
    if (!session) return;
    const qint64 now = SystemMsClock();
    // Button shading.
    m_filterButton->setGradientEnd(StateShadeEnd(filterWindow->isFilterActive(), palette()));
    m_graphButton->setGradientEnd(StateShadeEnd(graphWindow->isVisible(), palette()));
    m_writeButton->setGradientEnd(StateShadeEnd(messagesWindow->isVisible(), palette()));
    // Status header and modem boxes.
    BlockSerial& port1 = session->port1;
    BlockSerial& port2 = session->port2;
    m_statusHeader->setText(headerText(session->statusHeader()));
    const bool open = port1.isOpen();
    auto describe = [](QCheckBox* b, const QString& why) {
        const QString text = why.isEmpty() ? QString() : tr("Not available on this port: %1").arg(why);
        if (b->accessibleDescription() != text) b->setAccessibleDescription(text);
    };
    if (!open) {
        m_modemInputs = true;
    } else if (m_modemInputs) {
        // A device without modem lines (a pseudo-terminal) has none to show:
        // its boxes say so, and it is not asked again until the next start.
        const BlockSerial::ModemLine cts = port1.ctsLine();
        QString why = port1.modemLineError();
        const BlockSerial::ModemLine dsr = port1.dsrLine();
        if (why.isEmpty()) why = port1.modemLineError();
        m_modemInputs = why.isEmpty();
        for (auto [b, line] : {std::pair{m_ctsBox, cts}, std::pair{m_dsrBox, dsr}}) {
            b->setTristate(line == BlockSerial::ModemLine::Unavailable);
            const Qt::CheckState state = line == BlockSerial::ModemLine::On    ? Qt::Checked
                                         : line == BlockSerial::ModemLine::Off ? Qt::Unchecked
                                                                               : Qt::PartiallyChecked;
            // Setting a check state repaints the box, changed or not.
            if (b->checkState() != state) b->setCheckState(state);
            describe(b, why);
        }
    }
    // Without modem lines the boxes show none; RTS and DTR keep the choice
    // for the next port.
    // Each box is set once, to what it ends up as: switching one off and on
    // again every tick repaints it every tick.
    const bool noLines = open && !port1.hasModemLines();
    for (QCheckBox* b : {m_rtsBox, m_dtrBox}) {
        b->setEnabled(open && !noLines);
        describe(b, noLines ? port1.modemLineError() : QString());
    }
    for (QCheckBox* b : {m_ctsBox, m_dsrBox})
        b->setEnabled(open && m_modemInputs);
    // Task-bar title.
    const QString portName = open ? port1.deviceName() : m_settings->portText();
    setWindowIconText(portName + QStringLiteral(" - ") + baseCaption);
    // Tunnel box.
    if (m_settings->tunnelingEnabled()) {
        m_tunnelBox->setText(port2.isOpen() ? port2.deviceName() : m_settings->port2Text());
        if (!m_tunnelBox->isVisible()) {
            m_tunnelBox->show();
            placeModemBoxes();
        }
    } else if (m_tunnelBox->isVisible()) {
        m_tunnelBox->hide();
    }
    applyTextEncoding();
    applyViewLines();
    // Side panel hides itself when the mouse has left it alone for a while.
    // Not while a key user works in it, nor under the pointer: folded there,
    // the next clicks meant for its buttons would land on the list.
    if (focusInSidePanel() || m_sidePanel->underMouse()) lastPanelMove = now;
    if (m_settings->hideSidePanel() && panelWidth() > kCollapsedPanelWidth &&
        now - lastPanelMove > kPanelHideMs)
        toggleSidePanel();
    // Activity label.
    const QString activity = session->activityText(now);
    if (activity != m_activityLabel->text()) {
        m_activityLabel->setText(activity);
        // Readers present a description when asked, not on each change.
        m_activityLabel->setAccessibleDescription(activity);
    }
    const ReceivePipeline& rx = session->receiver();
    m_frameCountLabel->setVisible(rx.framing());
    if (rx.framing())
        m_frameCountLabel->setText(FrameCountText(rx.frameCount(), rx.badFrameCount()));
    m_lineEndLabel->setText(tr("Line end: ") +
                            LineEndName(session->terminal().lineEnd()));
    // The log's name looks at the settings and the folder: once a second is
    // soon enough for the caption, and the drain looks as well.
    if (m_captionMs == 0 || now - m_captionMs >= kCaptionMs || now < m_captionMs) {
        m_captionMs = now;
        setWindowTitle(MainCaption(instanceNumber, session->logBase()));
    }

    if (now - m_lastBusyMs > kBusyHoldMs && screenTimer.interval() != kSlowTickMs)
        screenTimer.start(kSlowTickMs);
}

void MainWindow::openLogs(const QStringList& paths) {
    auto* view = new LogViewWindow(filterWindow->colorRules(), settingsWindow->crLfEndsOneLine(), this);
    view->view()->setEncoding(m_lineView->encoding());
    if (!view->open(paths)) {
        showMessage(QMessageBox::Warning, view->error());
        delete view;
        return;
    }
    view->show();
}

void MainWindow::copySelection() {
    const QByteArray text = SelectedLinesText(m_lineView->store(), m_lineView->selectionStart(),
                                              m_lineView->selectionEnd());
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(m_lineView->displayText(text));
        showMessage(QMessageBox::Information, tr("Selection copied to clipboard."));
    } else {
        showMessage(QMessageBox::Warning, tr("Nothing to copy."));
    }
}

void MainWindow::saveSelectionAsPcapng() {
    const int from = std::max(0, std::min(m_lineView->selectionStart(), m_lineView->selectionEnd()));
    const int to = std::min<int>(m_lineView->count() - 1,
                                 std::max(m_lineView->selectionStart(), m_lineView->selectionEnd()));
    if (m_lineView->selectionStart() < 0 || from > to) {
        showMessage(QMessageBox::Warning, tr("Nothing selected to save."));
        return;
    }
    const QString path = askCaptureFile ? askCaptureFile() : QString();
    if (path.isEmpty()) return;
    LineCaptureContext context;
    if (session) {
        context.port1 = session->port1.deviceName();
        context.port2 = session->port2.deviceName();
        context.startMs = session->monitorStartMs();
    }
    context.nowMs = QDateTime::currentMSecsSinceEpoch();
    const QByteArray file = LinesAsPcapng(m_lineView->store().lines(from, to + 1), context);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
        showMessage(QMessageBox::Warning,
                    tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString()));
        return;
    }
    showMessage(QMessageBox::Information,
                tr("%n line(s) saved as pcapng.", nullptr, to - from + 1));
}

void MainWindow::showWindow(QWidget* w) {
    if (!w) return;
    // A place kept from a larger screen would leave part of it out of reach.
    FitOnScreen(*w);
    w->show();
    w->raise();
    w->activateWindow();
}

void MainWindow::placeModemBoxes() {
    // Right to left from the corner; a box that would stick out on the left
    // starts another row, so a narrow window shows every box whole. The rows
    // go upwards from the last one, so RTS still comes first when read.
    const int right = m_lineView->width() - 12;
    QList<QList<QCheckBox*>> rows(1);
    int x = right;
    for (QCheckBox* b : {m_tunnelBox, m_dsrBox, m_dtrBox, m_ctsBox, m_rtsBox}) {
        if (b == m_tunnelBox && m_tunnelBox->isHidden()) continue;
        b->adjustSize();
        if (x - b->width() - 2 < 2 && !rows.last().isEmpty()) {
            rows.append(QList<QCheckBox*>());
            x = right;
        }
        x -= b->width() + 2;
        b->move(std::max(2, x), 0);
        rows.last().append(b);
    }
    int y = 2;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        int height = 0;
        for (QCheckBox* b : *row) {
            b->move(b->x(), y);
            height = std::max(height, b->height());
        }
        y += height + 2;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == graphWindow && session && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        session->setRawLinesWanted(e->type() == QEvent::Show);
    if (e->type() == QEvent::MouseButtonRelease &&
        (watched == m_statusHeader || watched == m_sendStatusLabel || watched == m_activityLabel)) {
        // A left click: the release of the button that went down on the label.
        const auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(m->position().toPoint())) {
            showWindow(settingsWindow);
            return true;
        }
    }
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
        if (auto* w = qobject_cast<QWidget*>(watched); w && m_sidePanel->isAncestorOf(w))
            lastPanelMove = SystemMsClock();
    if (e->type() == QEvent::MouseMove && watched == m_sidePanel) {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        if (!m_sidePanel->childAt(at)) lastPanelMove = SystemMsClock();
    }
    if (e->type() == QEvent::Resize && watched == m_lineView) placeModemBoxes();
    if (e->type() == QEvent::Resize && watched == m_hexStrip && session)
        session->setHexStripWanted(hexStripOpen());
    if (e->type() == QEvent::Resize && watched == m_sidePanel) {
        // Config and About stay at the side panel's bottom.
        const int h = m_sidePanel->height();
        m_configButton->move(12, h - 50);
        m_aboutButton->move(12, h - 26);
        m_showHideButton->setGeometry(0, 0, 8, h);
        m_quickSend->setGeometry(12, kQuickSendTop, 72, std::max(0, m_configButton->y() - kQuickSendTop));
    }
    return QWidget::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!m_screenshot.isEmpty()) {
        grab().save(m_screenshot);
        m_screenshot.clear();
    }
    // A file send ends here without a failure to report.
    if (m_fileSend) m_fileSend->cancel();
    if (m_scriptBar) m_scriptBar->stop();
    // Everything already received reaches the list and the logs.
    if (session) session->close();
    e->accept();
}

// ---- Talking to the device: typed input, resend, quick-send, files --------

void MainWindow::buildSending() {
    m_writeButton->onClick = [this](QObject*) { showWindow(messagesWindow); };

    m_quickSend = new QuickSendPanel(m_sidePanel);
    m_quickSend->setObjectName(QStringLiteral("quickSendPanel"));
    m_quickSend->setGeometry(12, kQuickSendTop, 72, 0);

    m_headerPanel->installEventFilter(this);

    auto onKeyDown = [this](QObject*, int& key, Qt::KeyboardModifiers shift) {
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && shift.testFlag(Qt::ControlModifier)) {
            if (session) session->terminal().resend();
            key = 0;
        }
    };
    m_lineView->onKeyDown = onKeyDown;
    m_hexStrip->onKeyDown = onKeyDown;
    connect(m_lineView, &ScrollList::textTyped, this, &MainWindow::typedText);
    connect(m_hexStrip, &ScrollList::textTyped, this, &MainWindow::typedText);
    setAcceptDrops(true);

    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, baseCaption, text, QMessageBox::Ok, this);
        box.exec();
    };
    askFileToSend = [this] {
        return QFileDialog::getOpenFileName(this, tr("Send File"), QString(),
                                            tr("All files (*)"));
    };
    askCaptureFile = [this] {
        return QFileDialog::getSaveFileName(this, tr("Save Selection as pcapng"), QString(),
                                            tr("pcapng captures (*.pcapng);;All files (*)"));
    };
    askScriptFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Run Script"), QString(),
                                            tr("Lua scripts (*.lua);;All files (*)"));
    };
}

void MainWindow::typedText(const QString& text) {
    // Esc is the file send's, while one runs.
    if (text == QLatin1String("\x1b") && m_fileSend && m_fileSend->sending()) {
        m_fileSend->abort();
        return;
    }
    // And the find bar's, while it is shown: after F3 from the list the
    // focus stays there, and Esc should still close what it opened.
    if (text == QLatin1String("\x1b") && m_findBar && m_findBar->isVisible()) {
        m_findBar->close();
        return;
    }
    if (session) session->terminal().type(text);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    QStringList files;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    e->acceptProposedAction();
    // Not inside the drop: a message box here would hold the drag source.
    QTimer::singleShot(0, this, [this, files] {
        if (m_fileSend) m_fileSend->sendDropped(files);
    });
}

// ---- Side panel, font and the layout kept in settings.ini ----------------

void MainWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Keys typed after switching to the window go to the device.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) m_lineView->setFocus();
}

int MainWindow::panelWidth() const {
    return m_sidePanel->width();
}

void MainWindow::setPanelWidth(int width) {
    width = std::max(width, kCollapsedPanelWidth);
    const int total = std::max(m_panelSplitter->width(), m_sidePanel->width() + m_lineView->width()) -
                      m_panelSplitter->handleWidth();
    m_panelSplitter->setSizes({std::max(0, total - width), width});
    // Before the window is laid out the splitter has no width to share yet.
    m_sidePanel->resize(width, m_sidePanel->height());
}

void MainWindow::toggleSidePanel() {
    if (panelWidth() > kCollapsedPanelWidth) {
        savedPanelWidth = panelWidth();
        // Collapsed, the panel's edge is no splitter to drag.
        m_panelSplitter->setHandleWidth(0);
        setPanelWidth(kCollapsedPanelWidth);
        m_showHideButton->setCaption(QStringLiteral("<"));
        m_showHideButton->setAccessibleName(tr("Show side panel"));
    } else if (panelWidth() < savedPanelWidth) {
        m_panelSplitter->setHandleWidth(5);
        setPanelWidth(savedPanelWidth);
        m_showHideButton->setCaption(QStringLiteral(">"));
        m_showHideButton->setAccessibleName(tr("Hide side panel"));
        lastPanelMove = SystemMsClock();
    }
}

void MainWindow::setListFont(const QFont& font) {
    m_lineView->setFont(font);
    // The modem boxes take the list's font, and with it another size.
    placeModemBoxes();
    m_hexStrip->setFont(m_lineView->font());
    m_lineView->update();
    m_hexStrip->update();
    if (filterWindow) filterWindow->collectList->update();
}

namespace {
// Font sizes are points, as the font dialog shows them; the designed font
// is given in pixels.
int pointSizeOf(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    return std::max(1, qRound(QFontInfo(font).pointSizeF()));
}
} // namespace

void MainWindow::chooseFont() {
    QFont font = m_lineView->font();
    if (!askFont || !askFont(font)) return;
    if (pointSizeOf(font) > kFontDialogMaxSize) font.setPointSize(kFontDialogMaxSize);
    m_fontChosen = true;
    setListFont(font);
}

void MainWindow::fontSmaller() {
    QFont font = m_lineView->font();
    // Qt has no font of size 0 or less.
    font.setPointSize(std::max(1, pointSizeOf(font) - 1));
    m_fontChosen = true;
    setListFont(font);
}

void MainWindow::fontBigger() {
    QFont font = m_lineView->font();
    font.setPointSize(pointSizeOf(font) + 1);
    m_fontChosen = true;
    setListFont(font);
}

void MainWindow::applyViewLines() {
    const int lines = m_settings ? m_settings->viewLines() : LiveSettings::kDefaultViewLines;
    if (lines == m_lineView->maxLineCount()) return;
    m_lineView->setMaxLineCount(lines);
    if (session) session->setShownLinesLimit(lines);
    // The collect list reaches as far back as the view.
    if (filterWindow) filterWindow->collectList->setMaxLineCount(lines);
}

void MainWindow::applyTextEncoding() {
    const TextEncoding e =
        m_settings && m_settings->textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
    if (e == m_lineView->encoding()) return;
    m_lineView->setEncoding(e);
    m_hexStrip->setEncoding(e);
    // The collect list draws with the main list's painter.
    if (filterWindow) filterWindow->collectList->update();
}

void MainWindow::loadLayout() {
    const SettingsSnapshot ini = m_store->load();
    const QString own = QStringLiteral("f_main_") + QString::number(instanceNumber);
    RestoreWindowBounds(*this, ini, own);
    FitOnScreen(*this);
    // The panel may not take the whole window.
    const int widest = std::max(kCollapsedPanelWidth, width() - m_panelSplitter->handleWidth());
    setPanelWidth(ini.readInteger(own, QStringLiteral("controlPanelWidth"), panelWidth(),
                                  kCollapsedPanelWidth, widest));
    const QString shared = QStringLiteral("f_main");
    QFont font = m_lineView->font();
    // Only a font the user chose is stored; the default stays the default.
    m_fontChosen = ini.contains(shared, QStringLiteral("font_name")) ||
                   ini.contains(shared, QStringLiteral("font_size"));
    const QString name = ini.readString(shared, QStringLiteral("font_name"), font.family());
    if (!name.isEmpty()) font.setFamily(name);
    font.setPointSize(ini.readInteger(shared, QStringLiteral("font_size"), pointSizeOf(font), 1,
                                      1000));
    setListFont(font);
}

bool MainWindow::saveLayout() {
    // Maximised, the bounds to come back to are the ones before.
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    QList<QPair<QString, QString>> own = {{QStringLiteral("left"), QString::number(g.left())},
                                          {QStringLiteral("top"), QString::number(g.top())},
                                          {QStringLiteral("width"), QString::number(g.width())},
                                          {QStringLiteral("height"), QString::number(g.height())}};
    // A collapsed panel keeps the width stored before.
    if (panelWidth() > kCollapsedPanelWidth)
        own << qMakePair(QStringLiteral("controlPanelWidth"), QString::number(panelWidth()));
    const QFont font = m_lineView->font();
    const bool ownWritten =
        m_store->write(QStringLiteral("f_main_") + QString::number(instanceNumber), own);
    const bool sharedWritten =
        !m_fontChosen ||
        m_store->write(QStringLiteral("f_main"),
                       {{QStringLiteral("font_name"), font.family()},
                        {QStringLiteral("font_size"), QString::number(pointSizeOf(font))}});
    return ownWritten && sharedWritten;
}
