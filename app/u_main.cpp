/*
 * Builds the main window and links it to a Session that owns the two ports. The constructor makes
 * the layout, menu and sending controls; createAuxiliaryWindows then adds the settings, graph,
 * filter and message windows, creates the session and connects its signals, so handlers that can
 * run earlier test for null. Received lines arrive from the session by signal, while the header,
 * modem boxes, titles and tunnel box are polled by onScreenTick, which runs fast while something
 * happens and slowly otherwise. Typed keys, resends, quick-send texts and files go out through the
 * session or the file sender. Layout, font and quick-send texts are read from the settings store
 * at start and written back by saveState.
 */
#include "app/u_main.h"

#include "app/filesender.h"
#include "app/instancetitle.h"
#include "display/ZEM_ScrollList.h"
#include "display/linepainter.h"
#include "display/storedline.h"
#include "filter/u_filter.h"
#include "graph/u_graph.h"
#include "platform/codepage.h"
#include "platform/datafolder.h"
#include "settings/windowgeometry.h"
#include "sending/u_messages.h"
#include "sending/u_send_string.h"
#include "settings/u_settings.h"
#include "widgets/ZEM_gradient.h"
#include "widgets/ZEM_grbutton.h"
#include "widgets/ZEM_checkbox.h"
#include "widgets/ZEM_edit.h"
#include "widgets/ZEM_progressbar.h"
#include "widgets/u_about.h"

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
// The pace while data arrives or the user acts; wakeScreen selects it and onScreenTick falls back
// to the slow one.
constexpr int kFastTickMs = 10;
// With nothing arriving the screen only needs the activity label's seconds
// and the settings window's edits; no reason to wake a hundred times a second.
constexpr int kSlowTickMs = 1000;
// How long the fast pace is kept after the last call of wakeScreen. With the last call at 5000,
// the tick at 6000 is still within the hold and the one at 6010 slows the timer.
constexpr int kBusyHoldMs = 1000;
// Serves both as the strip's minimum height and as the mark for "closed" in hexStripOpen, so the
// two cannot drift apart.
constexpr int kHexStripMinHeight = 2;

// A label breaks lines at LF, so each CR is turned into one. A CR LF pair would therefore show as
// two breaks.
QString headerText(const QString& s) {
    QString t = s;
    t.replace(QChar(13), QChar(10));
    return t;
}
} // namespace

// The order matters: buildMenu and buildSending attach to widgets made by buildLayout, and the
// loop over the side panel's buttons comes after buildSending so that it reaches the quick-send
// buttons too.
Tf_Quillon::Tf_Quillon(int instanceNumber, const QString& dataDir)
    : instanceNumber(instanceNumber) {
    setWindowTitle(kProgramTitle);
    // Ports exist before anything else; both start closed.
    dataFolder = ComputeDataFolder(dataDir, &m_folderError);
    settingsPath = SettingsPathIn(dataFolder);
    m_store = std::make_unique<SettingsStore>(settingsPath);
    buildLayout();
    buildMenu();
    buildSending();
    lineView->setMaxLineCount(5000);
    baseCaption = kProgramTitle;
    statusHeader->clear();
    sendStatusLabel->clear();
    activityLabel->clear();
    // The strip is given no height, but the splitter does not collapse its children, so it stays
    // at its minimum of 2 pixels and counts as closed until the user drags it up.
    viewSplitter->setSizes({10000, 0});

    lineView->onDrawLine = StoredLinePainter(lineView);
    hexStrip->onDrawLine = StoredLinePainter(lineView);
    lineView->onDblClick = [this](QObject*) { toggleMonitoring(); };

    connect(&screenTimer, &QTimer::timeout, this, &Tf_Quillon::onScreenTick);

    // The idle count of the side panel starts here, since onScreenTick compares the current time
    // with this value and collapses the panel when the gap is too long.
    lastPanelMove = SystemMsClock();
    // Moves over the panel's own surface only: its buttons stop the count.
    sidePanel->setMouseTracking(true);
    // This narrow button along the panel's left edge stays in reach when the panel is collapsed,
    // which makes it the way back.
    showHideButton->onClick = [this](QObject*) { toggleSidePanel(); };
    // A right click on a side button is the button's own (quick-send buttons
    // edit their text); it must not open the window's menu as well.
    for (TZEM_grbutton* b : sidePanel->findChildren<TZEM_grbutton*>())
        b->setContextMenuPolicy(Qt::PreventContextMenu);
    // Kept as a replaceable function. The font is written only when the dialog is accepted, so a
    // cancelled choice leaves the caller's font as it was.
    askFont = [this](QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this, QStringLiteral("Select Font"));
        if (ok) font = chosen;
        return ok;
    };
}

Tf_Quillon::~Tf_Quillon() {
    // The session reads the settings window's controls, so it goes first;
    // the settings window writes its bounds while the store still exists.
    // The child windows themselves are deleted after this body, by QWidget.
    session.reset();
    if (f_settings) f_settings->formDestroy();
}

// Stacks a fixed header, a stretching vertical splitter and a fixed bottom bar. The splitter holds
// a second, horizontal one with the line list and side panel above, and the hex strip below.
// Several children are placed by hand instead of by a layout; eventFilter moves those again on a
// resize.
void Tf_Quillon::buildLayout() {
    resize(669, 464);
    setMinimumSize(200, 287);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPixelSize(13);
    // QFontInfo describes the font really found, not the one asked for. Where Courier New is
    // missing and the substitute is proportional, the system's fixed font is taken so that columns
    // still line up.
    if (!QFontInfo(mono).fixedPitch())
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont), mono.setPixelSize(13);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    headerPanel = new TZEM_gradient(this);
    headerPanel->setColorStart(clSkyBlue);
    headerPanel->setColorEnd(clWindow);
    headerPanel->setGradientStyle(TGradientStyle::gsVertical);
    headerPanel->setFixedHeight(68);
    statusHeader = new QLabel(headerPanel);
    statusHeader->setFont(mono);
    statusHeader->setGeometry(8, 4, 640, 60);
    statusHeader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(headerPanel);

    viewSplitter = new QSplitter(Qt::vertical, this);
    viewSplitter->setHandleWidth(5);
    viewSplitter->setChildrenCollapsible(false);
    panelSplitter = new QSplitter(Qt::Horizontal, viewSplitter);
    panelSplitter->setHandleWidth(5);
    panelSplitter->setChildrenCollapsible(false);

    lineView = new TZEM_ScrollList(panelSplitter);
    lineView->setFont(mono);
    lineView->setSelectedColor(clRed);
    lineView->setSelectedBackground(clBtnFace);
    lineView->setContextMenuPolicy(Qt::CustomContextMenu);

    sidePanel = new TZEM_gradient(panelSplitter);
    sidePanel->setColorStart(clWindow);
    sidePanel->setColorEnd(clMoneyGreen);
    sidePanel->setGradientStyle(TGradientStyle::gsHorizontal);
    // As wide as the show/hide button, which eventFilter lays over x 0 to 8, so that button still
    // fits when the panel is collapsed.
    sidePanel->setMinimumWidth(8);
    // Extra window width goes to the list; the side panel keeps its own.
    panelSplitter->setStretchFactor(0, 1);
    panelSplitter->setStretchFactor(1, 0);
    // For the initial width of 669 the list gets 669 - 88 - 5 = 576 pixels, the 5 being the
    // splitter handle.
    panelSplitter->setSizes({669 - 88 - 5, 88});

    // Buttons start at x 12 to clear the 8 pixel show/hide button and end at 84, inside the
    // panel's initial 88.
    auto button = [this](const QString& caption, int top) {
        auto* b = new TZEM_grbutton(sidePanel);
        b->setCaption(caption);
        b->setGeometry(12, top, 72, 22);
        return b;
    };
    showHideButton = new TZEM_grbutton(sidePanel);
    showHideButton->setCaption(QStringLiteral(">"));
    startButton = button(QStringLiteral("Start"), 4);
    stopButton = button(QStringLiteral("Stop"), 28);
    graphButton = button(QStringLiteral("Graph"), 52);
    filterButton = button(QStringLiteral("Filter"), 76);
    writeButton = button(QStringLiteral("Write"), 100);
    // The top of 0 for Config and About is only a start value: eventFilter puts both at the
    // panel's bottom when the panel is resized.
    configButton = button(QStringLiteral("Config"), 0);
    aboutButton = button(QStringLiteral("About"), 0);
    // The button acts only while monitoring is off, so a second press does not stop it. The focus
    // then moves to the list, where typed keys are picked up for the device.
    startButton->onClick = [this](QObject*) {
        if (session && !session->isMonitoring()) {
            toggleMonitoring();
            lineView->setFocus();
        }
    };
    stopButton->onClick = [this](QObject*) {
        if (session && session->isMonitoring()) toggleMonitoring();
    };
    graphButton->onClick = [this](QObject*) { showWindow(f_graph); };
    filterButton->onClick = [this](QObject*) { showWindow(f_filter); };
    configButton->onClick = [this](QObject*) { showWindow(f_settings); };
    aboutButton->onClick = [this](QObject*) {
        if (f_about) f_about->exec();
    };

    hexStrip = new TZEM_ScrollList(viewSplitter);
    hexStrip->setFont(mono);
    hexStrip->setMaxLineCount(1000);
    hexStrip->setMinimumHeight(kHexStripMinHeight);
    hexStrip->setSelectedColor(clRed);
    hexStrip->setSelectedBackground(clBtnFace);
    viewSplitter->setStretchFactor(0, 1);
    viewSplitter->setStretchFactor(1, 0);
    outer->addWidget(viewSplitter, 1);

    bottomBar = new TZEM_gradient(this);
    bottomBar->setColorStart(clWindow);
    bottomBar->setColorEnd(clBtnFace);
    bottomBar->setGradientStyle(TGradientStyle::gsVertical);
    bottomBar->setFixedHeight(20);
    auto* bar = new QHBoxLayout(bottomBar);
    bar->setContentsMargins(6, 0, 6, 0);
    sendStatusLabel = new QLabel(bottomBar);
    // Hidden until the session reports a log error; connectSession shows it for a non-empty text
    // and hides it again for an empty one.
    logErrorLabel = new QLabel(bottomBar);
    logErrorLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    logErrorLabel->hide();
    activityLabel = new QLabel(bottomBar);
    activityLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch gives the send status all spare width, which pushes the other labels to the
    // right end.
    bar->addWidget(sendStatusLabel, 1);
    bar->addWidget(logErrorLabel);
    bar->addWidget(activityLabel);
    outer->addWidget(bottomBar);

    // Modem lines over the list's top right corner.
    auto box = [this](const QString& caption) {
        // These boxes are children of the list and in no layout, so placeModemBoxes sets their
        // positions. They fill their background because list text runs beneath them, and take no
        // focus so that typing stays with the list. They are enabled by onScreenTick once the
        // first port is open.
        auto* b = new QCheckBox(caption, lineView);
        b->setEnabled(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoFillBackground(true);
        return b;
    };
    rtsBox = box(QStringLiteral("RTS"));
    ctsBox = box(QStringLiteral("CTS"));
    dtrBox = box(QStringLiteral("DTR"));
    dsrBox = box(QStringLiteral("DSR"));
    // Unlike the modem boxes it can be used while the port is closed. It stays hidden until
    // onScreenTick finds tunnelling enabled in the settings.
    tunnelBox = new QCheckBox(QStringLiteral("Tunnel"), lineView);
    tunnelBox->setFocusPolicy(Qt::NoFocus);
    tunnelBox->setAutoFillBackground(true);
    tunnelBox->hide();
    // CTS and DSR are inputs read from the port. Letting the mouse pass through keeps a click from
    // changing what they show.
    ctsBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    dsrBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The clicked signal comes from the user only, not from setChecked. The tunnel box below uses
    // toggled instead, so a change made in code reaches the session as well.
    connect(rtsBox, &QCheckBox::clicked, this, [this] { modemBoxClicked(); });
    connect(dtrBox, &QCheckBox::clicked, this, [this] { modemBoxClicked(); });
    connect(tunnelBox, &QCheckBox::toggled, this, [this](bool on) {
        if (session) session->setRelayOn(on);
    });

    // eventFilter handles the events of these widgets. The header panel joins them in buildSending
    // and the graph window in connectSession.
    for (QWidget* w : std::initializer_list<QWidget*>{statusHeader, sendStatusLabel, activityLabel, sidePanel,
                                                      lineView, hexStrip})
        w->installEventFilter(this);
}

void Tf_Quillon::buildMenu() {
    // Every entry with a shortcut is also an action of the window, so the
    // shortcut works while the menu is closed.
    auto item = [this](const QString& caption, const QKeySequence& key = {}) {
        QAction* a = listMenu->addAction(caption);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
        return a;
    };
    // Must be created before the first call of the item helper, which adds its entries to this
    // menu.
    listMenu = new QMenu(this);
    activeAction = item(QStringLiteral("Active (Start/Stop)"), QKeySequence(Qt::Key_F9));
    activeAction->setCheckable(true);
    // The action toggles its own check; the monitor decides what it shows.
    connect(activeAction, &QAction::triggered, this, [this] {
        // Qt has already flipped the check when triggered arrives, so it is first set back to the
        // state before the toggle. If the start is refused, the entry stays unchecked; if it
        // succeeds, monitoringChanged checks it.
        activeAction->setChecked(session && session->isMonitoring());
        toggleMonitoring();
    });
    graphAction = item(QStringLiteral("Open Graph View"));
    connect(graphAction, &QAction::triggered, this, [this] { showWindow(f_graph); });
    messagesAction = item(QStringLiteral("Prepared Messages"));
    connect(messagesAction, &QAction::triggered, this, [this] { showWindow(f_messages); });
    sendFileAction = item(QStringLiteral("Send File"), QKeySequence(Qt::CTRL | Qt::Key_U));
    connect(sendFileAction, &QAction::triggered, this, [this] { sendFile(); });

    connect(listMenu->addAction(QStringLiteral("Send break")), &QAction::triggered, this,
            [this] {
                // The session answers with a text for a sent break as well as for one it could not
                // send, so the reply is shown either way.
                if (session) sendStatusLabel->setText(session->sendBreak());
            });

    sendingSeparator = listMenu->addSeparator();
    clearAction = item(QStringLiteral("Clear View"), QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(clearAction, &QAction::triggered, this, [this] { lineView->clear(); });
    // The setShortcuts call below replaces the key given here, which is why it names Ctrl+Return
    // again. A key is still passed so that the helper adds the action to the window itself.
    resendAction = item(QStringLiteral("Resend Previous"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The keypad's Enter too.
    resendAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    connect(resendAction, &QAction::triggered, this, [this] { resendPrevious(); });
    selectAllAction = item(QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAllAction, &QAction::triggered, this, [this] {
        lineView->setSelectionStart(0);
        // Both ends are line indexes and both are included: five lines select 0 to 4. On an empty
        // list the end becomes -1.
        lineView->setSelectionEnd(lineView->count() - 1);
    });
    copyAction = item(QStringLiteral("Copy Selection to Clipboard"),
                      QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copyAction, &QAction::triggered, this, [this] { copySelection(); });
    copySeparator = listMenu->addSeparator();
    // A Qt menu entry that holds sub-items cannot be clicked itself, so the
    // dialog is the first of them.
    fontMenu = listMenu->addMenu(QStringLiteral("Select Font"));
    fontDialogAction = fontMenu->addAction(QStringLiteral("Select Font..."));
    connect(fontDialogAction, &QAction::triggered, this, [this] { chooseFont(); });
    smallerAction = fontMenu->addAction(QStringLiteral("Smaller"));
    connect(smallerAction, &QAction::triggered, this, [this] { fontSmaller(); });
    biggerAction = fontMenu->addAction(QStringLiteral("Bigger"));
    connect(biggerAction, &QAction::triggered, this, [this] { fontBigger(); });
    filterAction = item(QStringLiteral("Filter Contents"));
    connect(filterAction, &QAction::triggered, this, [this] { showWindow(f_filter); });
    settingsAction = item(QStringLiteral("Settings"));
    connect(settingsAction, &QAction::triggered, this, [this] { showWindow(f_settings); });
    aboutSeparator = listMenu->addSeparator();
    aboutAction = item(QStringLiteral("About Quillon"), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(aboutAction, &QAction::triggered, this, [this] {
        if (f_about) f_about->exec();
    });
    // Has no handler here; choosing it just closes the menu. The header's entry works the same
    // way.
    cancelAction = item(QStringLiteral("Cancel"));

    headerMenu = new QMenu(this);
    headerCancelAction = headerMenu->addAction(QStringLiteral("Cancel"));

    // The signal gives the position in the widget's own coordinates, so it is mapped to the screen
    // with the widget that sent it. A widget passed here no longer hands its right click on to its
    // parent.
    auto popup = [this](QWidget* w, QMenu* menu) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [w, menu](const QPoint& p) { menu->popup(w->mapToGlobal(p)); });
    };
    popup(this, listMenu);
    popup(lineView, listMenu);
    popup(hexStrip, listMenu);
    popup(headerPanel, headerMenu);
}

// Order is part of the contract. The session keeps a reference to the settings window, so that
// comes first; connectSession uses the filter and graph windows, and connectSending needs the
// session and the messages window. The screen timer starts last.
void Tf_Quillon::createAuxiliaryWindows() {
    // The main window reads its own sections first.
    loadLayout();
    f_settings = new Tf_settings(this, dataFolder, *m_store, instanceNumber);
    m_settings = f_settings;
    // The header, caption and tunnel box follow the settings at once, also
    // while the screen ticks slowly.
    for (QComboBox* c : f_settings->findChildren<QComboBox*>())
        connect(c, &QComboBox::currentTextChanged, this, &Tf_Quillon::refreshNow);
    // findChildren sees only the controls that exist at this moment, so one added to the settings
    // window later would need its own connection.
    for (QLineEdit* e : f_settings->findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, &Tf_Quillon::refreshNow);
    for (QCheckBox* b : f_settings->findChildren<QCheckBox*>())
        connect(b, &QCheckBox::toggled, this, &Tf_Quillon::refreshNow);
    f_about = new Tf_about(this);
    // The donation page is the user's to set; without one there is no Donate button.
    f_about->setDonateUrl(m_store->load().readString(
        QStringLiteral("f_main"), QStringLiteral("donate_url"), QString()));
    f_graph = new Tf_graph(this, *m_store, instanceNumber);
    f_filter = new Tf_filter(this);
    f_filter->load(*m_store, instanceNumber);
    // Collected lines keep their marker byte; drawn plainly it shows as a box.
    f_filter->collectList->onDrawLine = StoredLinePainter(lineView);
    f_messages = new Tf_messages(this);
    f_messages->load(*m_store, instanceNumber);
    f_send_string = new Tf_send_string(this);
    loadQuickSend();

    // The session holds a reference to the settings rather than a copy. The settings window must
    // therefore outlive it, which is why the destructor resets the session first.
    session = std::make_unique<Session>(*m_settings);
    connectSession();
    connectSending();
    // The folder error was found in the constructor, before there was a session to report it, and
    // was kept until now. It is added after connectSession so that the list is already listening.
    if (!m_folderError.isEmpty()) session->addLine("ERROR: " + m_folderError.toLocal8Bit());
    // A settings file that could not be read was put aside: say so once.
    if (const QString notice = m_store->takeNotice(); !notice.isEmpty())
        session->addLine("ERROR: " + notice.toLocal8Bit());
    // The ports are looked up on each call, so the answer follows every open and close.
    f_settings->ownOpenPorts = [this] {
        QStringList own;
        for (const TBlockSerial* port : {&session->port1, &session->port2})
            if (port->isOpen()) own << port->deviceName();
        return own;
    };
    m_lastBusyMs = SystemMsClock();
    // Started only now because onScreenTick tests for the session but uses the filter, graph and
    // message windows without a test.
    screenTimer.start(kFastTickMs);
}

// Signals report later changes only, so after connecting, the current filter rules, tunnel box,
// strip state and graph visibility are each handed over once.
void Tf_Quillon::connectSession() {
    Session* s = session.get();
    lineView->onAddLine = [s](QObject*, QByteArray& m, bool&, bool& updateLast) {
        s->foldDuplicate(m, updateLast);
    };
    connect(s, &Session::linesReady, lineView, &TZEM_ScrollList::addLines);
    connect(s, &Session::linesCollected, f_filter, &Tf_filter::addCollected);
    connect(s, &Session::hexText, this, [this](const QByteArray& t) { hexStrip->add(t); });
    connect(s, &Session::rawLine, f_graph, &Tf_graph::feedLine);
    connect(s, &Session::monitoringStarting, f_graph, &Tf_graph::clearGraph);
    connect(s, &Session::activity, this, &Tf_Quillon::wakeScreen);
    // The menu check follows the session from here, whichever way monitoring was started or ended,
    // including a lost device.
    connect(s, &Session::monitoringChanged, this, [this](bool on) {
        activeAction->setChecked(on);
        wakeScreen();
    });
    connect(s, &Session::logErrorChanged, this, [this](const QString& error) {
        logErrorLabel->setText(error);
        logErrorLabel->setVisible(!error.isEmpty());
    });
    s->setFilterRules(f_filter->rules());
    // With the session as context object, Qt drops this connection when the session is destroyed.
    connect(f_filter, &Tf_filter::rulesChanged, s, [this] {
        session->setFilterRules(f_filter->rules());
    });
    s->setRelayOn(tunnelBox->isChecked());
    s->setHexStripWanted(hexStripOpen());
    // The graph plots only while shown; raw lines are copied only then.
    s->setRawLinesWanted(f_graph->isVisible());
    // The graph's Show and Hide events then reach eventFilter, which turns the raw lines on and
    // off.
    f_graph->installEventFilter(this);
    // Passes on the boxes' present state before any port is opened, since the session keeps both
    // values and applies them when it opens the port.
    modemBoxClicked();
}

// Each part is saved even when an earlier one failed. The store's last error is read straight
// after the part it belongs to, before another write can change it.
void Tf_Quillon::saveState() {
    // Nobody is left to see a message: what failed goes to standard error.
    QStringList failed;
    if (f_settings && !f_settings->formDestroy()) failed << m_store->lastError();
    if (f_filter && !f_filter->save(*m_store, instanceNumber)) failed << m_store->lastError();
    if (f_graph && !f_graph->saveState()) failed << m_store->lastError();
    if (f_messages && !f_messages->save(*m_store, instanceNumber)) failed << m_store->lastError();
    if (!saveLayout()) failed << m_store->lastError();
    if (!saveQuickSend()) failed << m_store->lastError();
    failed << m_store->takeNotice();
    // Drops empty texts, such as the notice when there was none, so that no blank message is
    // printed.
    failed.removeAll(QString());
    for (const QString& text : failed)
        std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
}

void Tf_Quillon::toggleMonitoring() {
    if (!session) return;
    session->toggleMonitoring();
    wakeScreen();
}

void Tf_Quillon::modemBoxClicked() {
    if (session) session->setModemLines(rtsBox->isChecked(), dtrBox->isChecked());
}

// At the minimum of 2 pixels the strip counts as closed, from 3 upwards as open.
bool Tf_Quillon::hexStripOpen() const {
    return hexStrip->height() > kHexStripMinHeight;
}

// Applies an edit in the settings window without waiting up to a second for a slow tick. While the
// session does not exist yet, only the pace is changed.
void Tf_Quillon::refreshNow() {
    wakeScreen();
    if (session) onScreenTick();
}

// The timer is restarted only when it runs at another pace. Restarting it on every call would put
// the next tick off each time, and a steady flow of data could keep the screen from being
// refreshed at all.
void Tf_Quillon::wakeScreen() {
    m_lastBusyMs = SystemMsClock();
    if (screenTimer.interval() != kFastTickMs) screenTimer.start(kFastTickMs);
}

// Polls the session, ports and settings and copies their state to the widgets, then does the two
// timed jobs: collapsing an idle side panel and slowing its own timer.
void Tf_Quillon::onScreenTick() {
    // wakeScreen can start the timer before the session exists, in which case the tick has nothing
    // to show.
    if (!session) return;
    const qint64 now = SystemMsClock();
    // Button shading.
    filterButton->setGradientEnd(f_filter->isFilterActive() ? clGray : clWhite);
    graphButton->setGradientEnd(f_graph->isVisible() ? clGray : clWhite);
    writeButton->setGradientEnd(f_messages->isVisible() ? clGray : clWhite);
    // Status header and modem boxes.
    TBlockSerial& port1 = session->port1;
    TBlockSerial& port2 = session->port2;
    statusHeader->setText(headerText(session->statusHeader()));
    const bool open = port1.isOpen();
    for (QCheckBox* b : {rtsBox, ctsBox, dtrBox, dsrBox})
        b->setEnabled(open);
    if (!open) {
        // Armed again while the port is closed, so each newly opened port gets one fresh attempt
        // at reading its modem lines.
        m_modemInputs = true;
    } else if (m_modemInputs) {
        // A device without modem lines (a pseudo-terminal) fails each read;
        // asking again every tick would bury every other status under it.
        ctsBox->setChecked(port1.ctsLine());
        dsrBox->setChecked(port1.dsrLine());
        // Taken right after the DSR read. A failure stops the polling until a tick has seen the
        // port closed.
        m_modemInputs = port1.lastOk();
    }
    // Task-bar title.
    const QString portName = open ? port1.deviceName() : m_settings->portText();
    // With the port closed the name comes from the settings, so the title still names a port.
    setWindowIconText(portName + QStringLiteral(" - ") + baseCaption);
    // Tunnel box.
    if (m_settings->tunnelingEnabled()) {
        tunnelBox->setText(port2.isOpen() ? port2.deviceName() : m_settings->port2Text());
        if (!tunnelBox->isVisible()) {
            tunnelBox->show();
            placeModemBoxes();
        }
    } else if (tunnelBox->isVisible()) {
        tunnelBox->hide();
    }
    // Returns at once when the encoding is unchanged, which makes it cheap enough for every tick.
    applyTextEncoding();
    // Side panel hides itself when the mouse has left it alone for a while.
    if (m_settings->hideSidePanel() && panelWidth() > kCollapsedPanelWidth &&
        now - lastPanelMove > kPanelHideMs)
        toggleSidePanel();
    // Activity label.
    activityLabel->setText(session->activityText(now));
    setWindowTitle(MainCaption(instanceNumber, session->logBase()));

    if (now - m_lastBusyMs > kBusyHoldMs && screenTimer.interval() != kSlowTickMs)
        screenTimer.start(kSlowTickMs);
}

void Tf_Quillon::copySelection() {
    const QByteArray text = SelectedLinesText(lineView->Lines(), lineView->selectionStart(),
                                              lineView->selectionEnd());
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(lineView->displayText(text));
        showMessage(QMessageBox::Information, QStringLiteral("Selection copied to clipboard."));
    } else {
        showMessage(QMessageBox::Warning, QStringLiteral("Nothing to copy."));
    }
}

// Raising and activating brings forward a window that is already open but covered. The pointer is
// null until createAuxiliaryWindows has run.
void Tf_Quillon::showWindow(QWidget* w) {
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

void Tf_Quillon::placeModemBoxes() {
    // Right to left from the corner; a box that would stick out on the left
    // starts another row, so a narrow window shows every box whole. The rows
    // go upwards from the last one, so RTS still comes first when read.
    const int right = lineView->width() - 12;
    QList<QList<QCheckBox*>> rows(1);
    int x = right;
    // Worked example with boxes 60 wide, the tunnel box hidden and a list 200 wide: right is 188,
    // so DSR goes to 126, DTR to 64 and CTS to 2. RTS would land at -60, so it starts a new row at
    // 126, and that row is drawn above the others.
    for (QCheckBox* b : {tunnelBox, dsrBox, dtrBox, ctsBox, rtsBox}) {
        // isHidden tells whether the box itself was hidden. isVisible would also be false while
        // the main window is not shown yet, and the box would be left out of the placing.
        if (b == tunnelBox && tunnelBox->isHidden()) continue;
        b->adjustSize();
        // The second test lets a box wider than the list stay in its still empty row instead of
        // opening another; the move below then holds it at x 2.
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
            // The tallest box sets the row's height, so boxes of different heights do not run into
            // the next row.
            height = std::max(height, b->height());
        }
        y += height + 2;
    }
}

// Returning true swallows the event; the rest goes on to the widget. The key check comes first so
// that the lists never see a character that cannot be sent.
bool Tf_Quillon::eventFilter(QObject* watched, QEvent* e) {
    if (keyWithoutByte(watched, e)) return true;
    if (watched == f_graph && session && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        session->setRawLinesWanted(e->type() == QEvent::Show);
    // The progress bar and Abort button are in no layout and have to follow the header's width.
    if (e->type() == QEvent::Resize && watched == headerPanel) placeFileSendControls();
    if (e->type() == QEvent::MouseButtonRelease &&
        (watched == statusHeader || watched == sendStatusLabel || watched == activityLabel)) {
        // A left click: the release of the button that went down on the label.
        const auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(m->position().toPoint())) {
            showWindow(f_settings);
            return true;
        }
    }
    if (e->type() == QEvent::mouseMove && watched == sidePanel) {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        if (!sidePanel->childAt(at)) lastPanelMove = SystemMsClock();
    }
    if (e->type() == QEvent::Resize && watched == lineView) placeModemBoxes();
    if (e->type() == QEvent::Resize && watched == hexStrip && session)
        session->setHexStripWanted(hexStripOpen());
    if (e->type() == QEvent::Resize && watched == sidePanel) {
        // Config and About stay at the side panel's bottom.
        const int h = sidePanel->height();
        // Both buttons are 22 high. In a panel 400 high Config covers 350 to 372 and About 374 to
        // 396. They are moved before placeQuickSendButtons, which measures against Config's
        // position.
        configButton->move(12, h - 50);
        aboutButton->move(12, h - 26);
        showHideButton->setGeometry(0, 0, 8, h);
        placeQuickSendButtons();
    }
    return QWidget::eventFilter(watched, e);
}

void Tf_Quillon::closeEvent(QCloseEvent* e) {
    // The picture is taken before the session closes, so it shows the window as it was in use.
    // Clearing the path keeps a second close event from saving it again.
    if (!m_screenshot.isEmpty()) {
        grab().save(m_screenshot);
        m_screenshot.clear();
    }
    // A file send ends here without a failure to report.
    if (fileSender) fileSender->cancel();
    m_dropQueue.clear();
    // Everything already received reaches the list and the logs.
    if (session) session->close();
    e->accept();
}

// ---- Talking to the device: typed input, resend, quick-send, files --------

void Tf_Quillon::buildSending() {
    writeButton->onClick = [this](QObject*) { showWindow(f_messages); };

    // The first button sits at 136, below Write, which ends at 122; a step of 24 leaves 2 pixels
    // between buttons. onMouseDown is used because it tells which mouse button was pressed, and
    // quickSendPressed decides by that.
    for (int k = 0; k < kQuickSendButtons; ++k) {
        auto* b = new TZEM_grbutton(sidePanel);
        b->setGeometry(12, 136 + 24 * k, 72, 22);
        b->setGradientEnd(clMoneyGreen);
        b->onMouseDown = [this, k](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int,
                                   int) { quickSendPressed(k, button); };
        quickSendButtons[k] = b;
    }

    fileProgress = new TZEM_progressbar(headerPanel);
    fileProgress->setMin(0);
    fileProgress->hide();
    abortButton = new TZEM_grbutton(headerPanel);
    abortButton->setCaption(QStringLiteral("Abort"));
    // Keeps the keyboard with the list during a file send, so that Esc still reaches typedKey and
    // aborts.
    abortButton->setFocusPolicy(Qt::NoFocus);
    abortButton->hide();
    abortButton->onClick = [this](QObject*) { abortFileSend(); };
    headerPanel->installEventFilter(this);

    // Ctrl with either Enter key resends from both lists. The key is passed by reference and set
    // to 0 to mark it as used.
    auto onKeyDown = [this](QObject*, int& key, Qt::KeyboardModifiers shift) {
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && shift.testFlag(Qt::ControlModifier)) {
            resendPrevious();
            key = 0;
        }
    };
    lineView->onKeyDown = onKeyDown;
    hexStrip->onKeyDown = onKeyDown;
    lineView->onKeyPress = [this](QObject*, char& key) { typedKey(key); };
    hexStrip->onKeyPress = [this](QObject*, char& key) { typedKey(key); };
    setAcceptDrops(true);

    // A replaceable function, like the font and file questions. The box is modal and runs its own
    // event loop, so timers and port signals go on while it is open.
    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, baseCaption, text, QMessageBox::Ok, this);
        box.exec();
    };
    // A dismissed dialog gives an empty path, which sendFile takes as "do nothing".
    askFileToSend = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Send File"), QString(),
                                            QStringLiteral("All files (*)"));
    };
}

// Needs the session, because the messages window and the file sender are both given it here.
void Tf_Quillon::connectSending() {
    f_messages->setSession(session.get());
    connect(f_messages, &Tf_messages::sendFileRequested, this,
            [this] { sendFile(); });
    connect(session.get(), &Session::sendStatus, sendStatusLabel, &QLabel::setText);
    fileSender = std::make_unique<FileSender>(*session);
    connect(fileSender.get(), &FileSender::started, this, [this](qint64 size) {
        fileProgress->setMax(size);
    });
    connect(fileSender.get(), &FileSender::progress, this,
            [this](qint64 at) { fileProgress->setPosition(at); });
    connect(fileSender.get(), &FileSender::finished, this,
            [this](FileSender::Outcome o, const QString& why) { fileSendFinished(int(o), why); });
}

// Stops a typed character that the single-byte encoding cannot express: a euro sign passes, a
// Greek omega is refused with a status text. Returns true when the key was refused.
bool Tf_Quillon::keyWithoutByte(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress || (watched != lineView && watched != hexStrip))
        return false;
    // Every character has UTF-8 bytes.
    if (lineView->Encoding() == TextEncoding::Utf8) return false;
    const QChar c = FirstWithoutAnsiByte(static_cast<QKeyEvent*>(e)->text());
    // Keys that carry no text, such as the arrows, end here and go on to the list.
    if (c.isNull()) return false;
    sendStatusLabel->setText(QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte").arg(c));
    return true;
}

// Takes one byte at a time and writes it out at once, while collecting the line for the status
// text and for a resend. Typing "AT" and Enter leaves "AT" plus CR in resendText and an empty
// typedLine.
void Tf_Quillon::typedKey(char key) {
    if (key == '\r') {
        resendText = typedLine + '\r';
        typedLine.clear();
        if (m_settings && m_settings->showSentMessages())
            session->addLine(MarkedPrintableForm('\x03', resendText));
    } else {
        typedLine += key;
    }
    // During a file send, Esc (27) aborts the send and is not written to the port.
    if (key == 27 && sendingFile()) {
        fileSender->abort();
        return;
    }
    if (session) session->writeTyped(QByteArray(1, key));
    const auto shown = [this](const QByteArray& b) { return lineView->displayText(PrintableForm(b)); };
    // A character typed in UTF-8 comes byte by byte: its last byte names the
    // whole character, not a fragment of it.
    QByteArray last(1, key);
    // Bytes of the form 10xxxxxx continue a character, so the search goes back to its first byte,
    // at most four bytes in all. For C3 A9 the second byte leads back to C3, and the status shows
    // one whole letter.
    if (lineView->Encoding() == TextEncoding::Utf8 && (uchar(key) & 0xC0) == 0x80) {
        qsizetype from = typedLine.size() - 1;
        while (from > 0 && typedLine.size() - from < 4 && (uchar(typedLine[from]) & 0xC0) == 0x80)
            --from;
        last = typedLine.mid(from);
    }
    QString status = QStringLiteral("Sent: ") + shown(last);
    // Just after Enter the typed line is empty, so the line that was completed is shown in its
    // place.
    if (!typedLine.isEmpty())
        status += QStringLiteral(" (") + shown(typedLine) + QLatin1Char(')');
    else if (!resendText.isEmpty())
        status += QStringLiteral(" (") + shown(resendText) + QLatin1Char(')');
    sendStatusLabel->setText(status);
}

void Tf_Quillon::resendPrevious() {
    if (!session || !session->port1.isOpen() || resendText.isEmpty()) return;
    const QByteArray text = resendText;
    // The result can arrive after this function has returned. The guarded pointer turns null if
    // the label is gone by then, and the callback does nothing.
    QPointer<QLabel> label(sendStatusLabel);
    // Formed now, so the status shows the text in the encoding that was set when it was sent.
    const QString shown = session->statusText(text);
    session->sendText(text, [label, shown](const Sender::Result& r) {
        if (label && r.ok()) label->setText(QStringLiteral("Re-sent: ") + shown);
    });
}

// Every slot is read under its own pair of keys, qs0s for the text and qs0c for the CR flag of
// slot 0. Only the first slots have a button, so there must be no more buttons than slots.
void Tf_Quillon::loadQuickSend() {
    const SettingsSnapshot ini = m_store->load();
    const QString s = QStringLiteral("f_main");
    for (int i = 0; i < kQuickSendSlots; ++i) {
        const QString n = QStringLiteral("qs") + QString::number(i);
        quickSend[i].Text = ini.readString(s, n + QLatin1Char('s'), QString());
        quickSend[i].appendCR = ini.readBool(s, n + QLatin1Char('c'), true);
    }
    for (int k = 0; k < kQuickSendButtons; ++k) {
        quickSendButtons[k]->setCaption(quickSend[k].Text);
        quickSendButtons[k]->setToolTip(quickSend[k].Text);
    }
}

bool Tf_Quillon::saveQuickSend() {
    // Without the settings window the stored texts were never loaded, and writing now would
    // replace them with blanks. Having nothing to save counts as success.
    if (!f_settings) return true;
    QList<QPair<QString, QString>> keys;
    for (int i = 0; i < kQuickSendSlots; ++i) {
        const QString n = QStringLiteral("qs") + QString::number(i);
        keys << qMakePair(n + QLatin1Char('s'), quickSend[i].Text)
             << qMakePair(n + QLatin1Char('c'), SettingsStore::boolText(quickSend[i].appendCR));
    }
    return m_store->write(QStringLiteral("f_main"), keys);
}

void Tf_Quillon::placeQuickSendButtons() {
    const int configTop = configButton->y();
    // Shows only buttons that end above Config. In a panel 250 high Config is at 200: button 1
    // ends at 182 and is shown, button 2 would end at 206 and is hidden.
    for (TZEM_grbutton* b : quickSendButtons)
        if (b) b->setVisible(b->y() + b->height() < configTop);
}

// A press on a filled button sends its text; a right click, or any press on an empty button, opens
// the editor instead.
void Tf_Quillon::quickSendPressed(int k, Qt::MouseButton button) {
    QuickSendItem& item = quickSend[k];
    if (!item.Text.isEmpty() && button != Qt::RightButton) {
        if (!session || !session->port1.isOpen()) return;
        // A "?" in place of a character the device never asked for would go
        // out unseen: refused, as a typed key is.
        const QChar missing = session->Encoding() == TextEncoding::Windows1252
                                  ? FirstWithoutAnsiByte(item.Text)
                                  : QChar();
        if (!missing.isNull()) {
            sendStatusLabel->setText(
                QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte").arg(missing));
            return;
        }
        QByteArray text = session->encodeText(item.Text);
        // Added after encoding, as a single CR byte, so the stored text stays free of it.
        if (item.appendCR) text += '\r';
        QPointer<QLabel> label(sendStatusLabel);
        const QString shown = session->statusText(text);
        session->sendText(text, [label, shown](const Sender::Result& r) {
            if (label && r.ok()) label->setText(QStringLiteral("Sent: ") + shown);
        });
        return;
    }
    f_send_string->textEdit->setText(item.Text);
    f_send_string->appendCrBox->setChecked(item.appendCR);
    f_send_string->exec();
    // A cancelled dialog leaves the item untouched. Accepted changes live in memory until
    // saveQuickSend writes them.
    if (!f_send_string->wasAccepted) return;
    item.Text = f_send_string->textEdit->text();
    item.appendCR = f_send_string->appendCrBox->checked();
    quickSendButtons[k]->setCaption(item.Text);
    quickSendButtons[k]->setToolTip(item.Text);
}

bool Tf_Quillon::sendingFile() const {
    return fileSender && fileSender->Busy();
}

// The bar takes the header's lowest 5 pixels over its full width; the 72 wide button ends 8 pixels
// from the right edge.
void Tf_Quillon::placeFileSendControls() {
    const int w = headerPanel->width();
    fileProgress->setGeometry(0, headerPanel->height() - 5, w, 5);
    abortButton->setGeometry(w - 80, 4, 72, 22);
}

// Serves both the menu and dropped files; m_droppedFile decides whether the path is the head of
// the queue or is asked for. The head stays in the queue while its file is being sent.
void Tf_Quillon::sendFile() {
    if (sendingFile() || !fileSender) return;
    if (!session->port1.isOpen()) {
        showMessage(QMessageBox::Critical, QStringLiteral("No serial port open."));
        return;
    }
    QString path = m_droppedFile ? m_dropQueue.value(0) : askFileToSend();
    if (path.isEmpty()) return;
    m_sendingName = path;
    sendStatusLabel->setText(QStringLiteral("Sending file ") + path + QStringLiteral(".."));
    // Draws the new text immediately instead of at the next paint event.
    sendStatusLabel->repaint();
    fileProgress->setPosition(0);
    fileProgress->show();
    abortButton->show();
    // The status label reaches to x 648, while the button starts at 589 in a window 669 wide, so
    // the two overlap and the button has to be on top.
    abortButton->raise();
    // The controls are shown before this call, so fileSendFinished can hide them again even if the
    // send ends straight away.
    fileSender->start(path);
}

// Clears away the send controls, reports the outcome and moves on to the next dropped file. An
// abort ends only the current file, so the queue continues after it; only a cancel, as on closing
// the window, returns before that step.
void Tf_Quillon::fileSendFinished(int outcome, const QString& reason) {
    fileProgress->hide();
    abortButton->hide();
    switch (FileSender::Outcome(outcome)) {
    case FileSender::Outcome::Sent:
        sendStatusLabel->setText(QStringLiteral("File ") + m_sendingName + QStringLiteral(" sent."));
        break;
    case FileSender::Outcome::Aborted:
    case FileSender::Outcome::PortLost:
        sendStatusLabel->setText(QStringLiteral("Failed to send file ") + m_sendingName +
                        QLatin1Char('.'));
        showMessage(QMessageBox::Critical,
                    reason.isEmpty() ? QStringLiteral("Error occured on sending file.")
                                     : QStringLiteral("Error occured on sending file: ") +
                                           reason + QLatin1Char('.'));
        break;
    case FileSender::Outcome::OpenFailed:
    case FileSender::Outcome::ReadFailed:
        showMessage(QMessageBox::Critical, QStringLiteral("Exception on opening/sending file."));
        break;
    case FileSender::Outcome::Cancelled:
        return;
    }
    // Dropped files go one after the other.
    if (m_droppedFile) {
        if (!m_dropQueue.isEmpty()) m_dropQueue.removeFirst();
        startNextDropped();
    }
}

void Tf_Quillon::startNextDropped() {
    // With the port closed each file gets its message and nothing starts.
    while (!m_dropQueue.isEmpty()) {
        sendFile();
        if (sendingFile()) return;
        m_dropQueue.removeFirst();
    }
    // From here on sendFile asks for a path again.
    m_droppedFile = false;
}

void Tf_Quillon::sendDroppedFiles(const QStringList& files) {
    // A drop made while a file is being sent is ignored, not added to the queue.
    if (sendingFile() || files.isEmpty()) return;
    m_dropQueue = files;
    m_droppedFile = true;
    startNextDropped();
}

void Tf_Quillon::abortFileSend() {
    if (fileSender) fileSender->abort();
}

void Tf_Quillon::dragEnterEvent(QDragEnterEvent* e) {
    // Without this acceptance Qt delivers no drop, so dragged text, for instance, is turned away
    // here.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Tf_Quillon::dropEvent(QDropEvent* e) {
    QStringList files;
    // Links that do not name a local file are left out. If none remain, sendDroppedFiles returns
    // without doing anything.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    e->acceptProposedAction();
    // Not inside the drop: a message box here would hold the drag source.
    QTimer::singleShot(0, this, [this, files] { sendDroppedFiles(files); });
}

// ---- Side panel, font and the layout kept in settings.ini ----------------

void Tf_Quillon::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Keys typed after switching to the window go to the device.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) lineView->setFocus();
}

int Tf_Quillon::panelWidth() const {
    return sidePanel->width();
}

void Tf_Quillon::setPanelWidth(int width) {
    width = std::max(width, kCollapsedPanelWidth);
    // With a splitter 669 wide and a handle of 5 there are 664 pixels to share, so a panel of 88
    // leaves 576 for the list. The sum of the two widgets stands in when the splitter's own width
    // is still smaller.
    const int total = std::max(panelSplitter->width(), sidePanel->width() + lineView->width()) -
                      panelSplitter->handleWidth();
    panelSplitter->setSizes({std::max(0, total - width), width});
    // Before the window is laid out the splitter has no width to share yet.
    sidePanel->resize(width, sidePanel->height());
}

// Collapses an open panel after noting its width, or restores that width. A collapsed panel with
// no larger width noted stays as it is.
void Tf_Quillon::toggleSidePanel() {
    if (panelWidth() > kCollapsedPanelWidth) {
        savedPanelWidth = panelWidth();
        // Collapsed, the panel's edge is no splitter to drag.
        panelSplitter->setHandleWidth(0);
        // Comes after the handle change because setPanelWidth subtracts the handle's width from
        // the space it shares out.
        setPanelWidth(kCollapsedPanelWidth);
        showHideButton->setCaption(QStringLiteral("<"));
    } else if (panelWidth() < savedPanelWidth) {
        panelSplitter->setHandleWidth(5);
        setPanelWidth(savedPanelWidth);
        showHideButton->setCaption(QStringLiteral(">"));
        // Restarts the idle count; with the old time still in place, the next tick could collapse
        // the panel again at once.
        lastPanelMove = SystemMsClock();
    }
}

void Tf_Quillon::setListFont(const QFont& font) {
    lineView->setFont(font);
    // Takes the font back from the list, so both show the one the list really uses. The collect
    // list needs only a redraw because it draws with the main list's painter.
    hexStrip->setFont(lineView->font());
    lineView->update();
    hexStrip->update();
    if (f_filter) f_filter->collectList->update();
}

namespace {
// Font sizes are points, as the font dialog shows them; the designed font
// is given in pixels.
int pointSizeOf(const QFont& font) {
    // pointSize is -1 for a font set in pixels, so the size is then taken from the font really in
    // use. At 96 dpi, 13 pixels are 9.75 points, which rounds to 10.
    if (font.pointSize() > 0) return font.pointSize();
    return std::max(1, qRound(QFontInfo(font).pointSizeF()));
}
} // namespace

void Tf_Quillon::chooseFont() {
    QFont font = lineView->font();
    if (!askFont || !askFont(font)) return;
    // The dialog can return larger sizes than the list should use, so the size is capped before it
    // is applied.
    if (pointSizeOf(font) > kFontDialogMaxSize) font.setPointSize(kFontDialogMaxSize);
    setListFont(font);
}

void Tf_Quillon::fontSmaller() {
    QFont font = lineView->font();
    // Qt has no font of size 0 or less.
    font.setPointSize(std::max(1, pointSizeOf(font) - 1));
    setListFont(font);
}

void Tf_Quillon::fontBigger() {
    QFont font = lineView->font();
    font.setPointSize(pointSizeOf(font) + 1);
    setListFont(font);
}

void Tf_Quillon::applyTextEncoding() {
    const TextEncoding e =
        m_settings && m_settings->textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
    // Avoids redrawing the lists on every tick, since onScreenTick calls this each time.
    if (e == lineView->Encoding()) return;
    lineView->setEncoding(e);
    hexStrip->setEncoding(e);
    // The collect list draws with the main list's painter.
    if (f_filter) f_filter->collectList->update();
}

// Position and panel width belong to this instance's own section, while the font is shared by all
// instances. The bounds are restored first because the limit for the panel is worked out from the
// window's width: 669 less a handle of 5 allows at most 664.
void Tf_Quillon::loadLayout() {
    const SettingsSnapshot ini = m_store->load();
    const QString own = QStringLiteral("f_main_") + QString::number(instanceNumber);
    RestoreWindowBounds(*this, ini, own);
    // The panel may not take the whole window.
    const int widest = std::max(kCollapsedPanelWidth, width() - panelSplitter->handleWidth());
    setPanelWidth(ini.readInteger(own, QStringLiteral("controlPanelWidth"), panelWidth(),
                                  kCollapsedPanelWidth, widest));
    const QString shared = QStringLiteral("f_main");
    QFont font = lineView->font();
    const QString name = ini.readString(shared, QStringLiteral("font_name"), font.family());
    // An empty stored name keeps the present family.
    if (!name.isEmpty()) font.setFamily(name);
    font.setPointSize(ini.readInteger(shared, QStringLiteral("font_size"), pointSizeOf(font), 1,
                                      1000));
    setListFont(font);
}

bool Tf_Quillon::saveLayout() {
    // Maximised, the bounds to come back to are the ones before.
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    QList<QPair<QString, QString>> own = {{QStringLiteral("left"), QString::number(g.left())},
                                          {QStringLiteral("top"), QString::number(g.top())},
                                          {QStringLiteral("width"), QString::number(g.width())},
                                          {QStringLiteral("height"), QString::number(g.height())}};
    // A collapsed panel keeps the width stored before.
    if (panelWidth() > kCollapsedPanelWidth)
        own << qMakePair(QStringLiteral("controlPanelWidth"), QString::number(panelWidth()));
    const QFont font = lineView->font();
    const bool ownWritten =
        m_store->write(QStringLiteral("f_main_") + QString::number(instanceNumber), own);
    const bool sharedWritten = m_store->write(
        QStringLiteral("f_main"), {{QStringLiteral("font_name"), font.family()},
                                   {QStringLiteral("font_size"), QString::number(pointSizeOf(font))}});
    // Both writes have been made by now; joining the calls themselves with && would skip the font
    // whenever the first one failed.
    return ownWritten && sharedWritten;
}
