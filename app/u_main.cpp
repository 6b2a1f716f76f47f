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
constexpr int kFastTickMs = 10;
// With nothing arriving the screen only needs the activity label's seconds
// and the settings window's edits; no reason to wake a hundred times a second.
constexpr int kSlowTickMs = 1000;
constexpr int kBusyHoldMs = 1000;
constexpr int kHexStripMinHeight = 2;

QString headerText(const QString& s) {
    QString t = s;
    t.replace(QChar(13), QChar(10));
    return t;
}
} // namespace

Tf_Quillon::Tf_Quillon(int instanceNumber, const QString& dataDir)
    : InstanceNumber(instanceNumber) {
    setWindowTitle(kProgramTitle);
    // Ports exist before anything else; both start closed.
    DataFolder = ComputeDataFolder(dataDir, &m_folderError);
    SettingsPath = SettingsPathIn(DataFolder);
    m_store = std::make_unique<SettingsStore>(SettingsPath);
    buildLayout();
    buildMenu();
    buildSending();
    ScrollList->setMaxLineCount(5000);
    BaseCaption = kProgramTitle;
    Label1->clear();
    Label3->clear();
    Label4->clear();
    Splitter1->setSizes({10000, 0});

    ScrollList->OnDrawLine = StoredLinePainter(ScrollList);
    ScrollList1->OnDrawLine = StoredLinePainter(ScrollList);
    ScrollList->OnDblClick = [this](QObject*) { MenuItem1Click(); };

    connect(&Timer_ScrUpdate, &QTimer::timeout, this, &Tf_Quillon::Timer_ScrUpdateTimer);

    LastPanelMove = SystemMsClock();
    // Moves over the panel's own surface only: its buttons stop the count.
    ZEM_gradient3->setMouseTracking(true);
    ZEM_grbutton_ShowHide->OnClick = [this](QObject*) { ZEM_grbutton_ShowHideClick(); };
    // A right click on a side button is the button's own (quick-send buttons
    // edit their text); it must not open the window's menu as well.
    for (TZEM_grbutton* b : ZEM_gradient3->findChildren<TZEM_grbutton*>())
        b->setContextMenuPolicy(Qt::PreventContextMenu);
    AskFont = [this](QFont& font) {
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
    if (f_settings) f_settings->FormDestroy();
}

void Tf_Quillon::buildLayout() {
    resize(669, 464);
    setMinimumSize(200, 287);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPixelSize(13);
    if (!QFontInfo(mono).fixedPitch())
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont), mono.setPixelSize(13);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    ZEM_gradient1 = new TZEM_gradient(this);
    ZEM_gradient1->SetColorStart(clSkyBlue);
    ZEM_gradient1->SetColorEnd(clWindow);
    ZEM_gradient1->SetGradientStyle(TGradientStyle::gsVertical);
    ZEM_gradient1->setFixedHeight(68);
    Label1 = new QLabel(ZEM_gradient1);
    Label1->setFont(mono);
    Label1->setGeometry(8, 4, 640, 60);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(ZEM_gradient1);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    Splitter2 = new QSplitter(Qt::Horizontal, Splitter1);
    Splitter2->setHandleWidth(5);
    Splitter2->setChildrenCollapsible(false);

    ScrollList = new TZEM_ScrollList(Splitter2);
    ScrollList->setFont(mono);
    ScrollList->setSelectedColor(clRed);
    ScrollList->setSelectedBackground(clBtnFace);
    ScrollList->setContextMenuPolicy(Qt::CustomContextMenu);

    ZEM_gradient3 = new TZEM_gradient(Splitter2);
    ZEM_gradient3->SetColorStart(clWindow);
    ZEM_gradient3->SetColorEnd(clMoneyGreen);
    ZEM_gradient3->SetGradientStyle(TGradientStyle::gsHorizontal);
    ZEM_gradient3->setMinimumWidth(8);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    Splitter2->setSizes({669 - 88 - 5, 88});

    auto button = [this](const QString& caption, int top) {
        auto* b = new TZEM_grbutton(ZEM_gradient3);
        b->SetCaption(caption);
        b->setGeometry(12, top, 72, 22);
        return b;
    };
    ZEM_grbutton_ShowHide = new TZEM_grbutton(ZEM_gradient3);
    ZEM_grbutton_ShowHide->SetCaption(QStringLiteral(">"));
    ZEM_grbutton1 = button(QStringLiteral("Start"), 4);
    ZEM_grbutton2 = button(QStringLiteral("Stop"), 28);
    ZEM_grbutton3 = button(QStringLiteral("Graph"), 52);
    ZEM_grbutton4 = button(QStringLiteral("Filter"), 76);
    ZEM_grbutton6 = button(QStringLiteral("Write"), 100);
    ZEM_grbutton7 = button(QStringLiteral("Config"), 0);
    ZEM_grbutton5 = button(QStringLiteral("About"), 0);
    ZEM_grbutton1->OnClick = [this](QObject*) {
        if (session && !session->IsMonitoring()) {
            MenuItem1Click();
            ScrollList->setFocus();
        }
    };
    ZEM_grbutton2->OnClick = [this](QObject*) {
        if (session && session->IsMonitoring()) MenuItem1Click();
    };
    ZEM_grbutton3->OnClick = [this](QObject*) { showWindow(f_graph); };
    ZEM_grbutton4->OnClick = [this](QObject*) { showWindow(f_filter); };
    ZEM_grbutton7->OnClick = [this](QObject*) { showWindow(f_settings); };
    ZEM_grbutton5->OnClick = [this](QObject*) {
        if (f_about) f_about->exec();
    };

    ScrollList1 = new TZEM_ScrollList(Splitter1);
    ScrollList1->setFont(mono);
    ScrollList1->setMaxLineCount(1000);
    ScrollList1->setMinimumHeight(kHexStripMinHeight);
    ScrollList1->setSelectedColor(clRed);
    ScrollList1->setSelectedBackground(clBtnFace);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    outer->addWidget(Splitter1, 1);

    ZEM_gradient2 = new TZEM_gradient(this);
    ZEM_gradient2->SetColorStart(clWindow);
    ZEM_gradient2->SetColorEnd(clBtnFace);
    ZEM_gradient2->SetGradientStyle(TGradientStyle::gsVertical);
    ZEM_gradient2->setFixedHeight(20);
    auto* bar = new QHBoxLayout(ZEM_gradient2);
    bar->setContentsMargins(6, 0, 6, 0);
    Label3 = new QLabel(ZEM_gradient2);
    Label_LogError = new QLabel(ZEM_gradient2);
    Label_LogError->setStyleSheet(QStringLiteral("color: #c00000"));
    Label_LogError->hide();
    Label4 = new QLabel(ZEM_gradient2);
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(Label3, 1);
    bar->addWidget(Label_LogError);
    bar->addWidget(Label4);
    outer->addWidget(ZEM_gradient2);

    // Modem lines over the list's top right corner.
    auto box = [this](const QString& caption) {
        auto* b = new QCheckBox(caption, ScrollList);
        b->setEnabled(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoFillBackground(true);
        return b;
    };
    CheckBox1 = box(QStringLiteral("RTS"));
    CheckBox2 = box(QStringLiteral("CTS"));
    CheckBox3 = box(QStringLiteral("DTR"));
    CheckBox4 = box(QStringLiteral("DSR"));
    CheckBox_Tunneling = new QCheckBox(QStringLiteral("Tunnel"), ScrollList);
    CheckBox_Tunneling->setFocusPolicy(Qt::NoFocus);
    CheckBox_Tunneling->setAutoFillBackground(true);
    CheckBox_Tunneling->hide();
    CheckBox2->setAttribute(Qt::WA_TransparentForMouseEvents);
    CheckBox4->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(CheckBox_Tunneling, &QCheckBox::toggled, this, [this](bool on) {
        if (session) session->SetRelayOn(on);
    });

    for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label3, Label4, ZEM_gradient3,
                                                      ScrollList, ScrollList1})
        w->installEventFilter(this);
}

void Tf_Quillon::buildMenu() {
    // Every entry with a shortcut is also an action of the window, so the
    // shortcut works while the menu is closed.
    auto item = [this](const QString& caption, const QKeySequence& key = {}) {
        QAction* a = PopupMenu_List->addAction(caption);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
        return a;
    };
    PopupMenu_List = new QMenu(this);
    MenuItem1 = item(QStringLiteral("Active (Start/Stop)"), QKeySequence(Qt::Key_F9));
    MenuItem1->setCheckable(true);
    // The action toggles its own check; the monitor decides what it shows.
    connect(MenuItem1, &QAction::triggered, this, [this] {
        MenuItem1->setChecked(session && session->IsMonitoring());
        MenuItem1Click();
    });
    MenuItem11 = item(QStringLiteral("Open Graph View"));
    connect(MenuItem11, &QAction::triggered, this, [this] { showWindow(f_graph); });
    MenuItem14 = item(QStringLiteral("Prepared Messages"));
    connect(MenuItem14, &QAction::triggered, this, [this] { showWindow(f_messages); });
    MenuItem_SendFile = item(QStringLiteral("Send File"), QKeySequence(Qt::CTRL | Qt::Key_U));
    connect(MenuItem_SendFile, &QAction::triggered, this, [this] { MenuItem_SendFileClick(); });

    connect(PopupMenu_List->addAction(QStringLiteral("Send break")), &QAction::triggered, this,
            [this] {
                if (session) Label3->setText(session->SendBreak());
            });

    MenuItem9 = PopupMenu_List->addSeparator();
    MenuItem13 = item(QStringLiteral("Clear View"), QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(MenuItem13, &QAction::triggered, this, [this] { ScrollList->Clear(); });
    MenuItem15 = item(QStringLiteral("Resend Previous"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The keypad's Enter too.
    MenuItem15->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    connect(MenuItem15, &QAction::triggered, this, [this] { ResendPrevious(); });
    MenuItem6 = item(QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(MenuItem6, &QAction::triggered, this, [this] {
        ScrollList->setSelectionStart(0);
        ScrollList->setSelectionEnd(ScrollList->Count() - 1);
    });
    MenuItem10 = item(QStringLiteral("Copy Selection to Clipboard"),
                      QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(MenuItem10, &QAction::triggered, this, [this] { MenuItem10Click(); });
    MenuItem7 = PopupMenu_List->addSeparator();
    // A Qt menu entry that holds sub-items cannot be clicked itself, so the
    // dialog is the first of them.
    MenuItem4 = PopupMenu_List->addMenu(QStringLiteral("Select Font"));
    MenuItem4Dialog = MenuItem4->addAction(QStringLiteral("Select Font..."));
    connect(MenuItem4Dialog, &QAction::triggered, this, [this] { MenuItem4Click(); });
    MenuItem21 = MenuItem4->addAction(QStringLiteral("Smaller"));
    connect(MenuItem21, &QAction::triggered, this, [this] { MenuItem21Click(); });
    MenuItem17 = MenuItem4->addAction(QStringLiteral("Bigger"));
    connect(MenuItem17, &QAction::triggered, this, [this] { MenuItem17Click(); });
    MenuItem12 = item(QStringLiteral("Filter Contents"));
    connect(MenuItem12, &QAction::triggered, this, [this] { showWindow(f_filter); });
    MenuItem3 = item(QStringLiteral("Settings"));
    connect(MenuItem3, &QAction::triggered, this, [this] { showWindow(f_settings); });
    MenuItem8 = PopupMenu_List->addSeparator();
    MenuItem5 = item(QStringLiteral("About Quillon"), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(MenuItem5, &QAction::triggered, this, [this] {
        if (f_about) f_about->exec();
    });
    MenuItem2 = item(QStringLiteral("Cancel"));

    PopupMenu_Header = new QMenu(this);
    MenuItem19 = PopupMenu_Header->addAction(QStringLiteral("Cancel"));

    auto popup = [this](QWidget* w, QMenu* menu) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [w, menu](const QPoint& p) { menu->popup(w->mapToGlobal(p)); });
    };
    popup(this, PopupMenu_List);
    popup(ScrollList, PopupMenu_List);
    popup(ScrollList1, PopupMenu_List);
    popup(ZEM_gradient1, PopupMenu_Header);
}

void Tf_Quillon::CreateAuxiliaryWindows() {
    // The main window reads its own sections first.
    LoadLayout();
    f_settings = new Tf_settings(this, DataFolder, *m_store, InstanceNumber);
    m_settings = f_settings;
    // The header, caption and tunnel box follow the settings at once, also
    // while the screen ticks slowly.
    for (QComboBox* c : f_settings->findChildren<QComboBox*>())
        connect(c, &QComboBox::currentTextChanged, this, &Tf_Quillon::refreshNow);
    for (QLineEdit* e : f_settings->findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, &Tf_Quillon::refreshNow);
    for (QCheckBox* b : f_settings->findChildren<QCheckBox*>())
        connect(b, &QCheckBox::toggled, this, &Tf_Quillon::refreshNow);
    f_about = new Tf_about(this);
    // The donation page is the user's to set; without one there is no Donate button.
    f_about->SetDonateUrl(m_store->load().readString(
        QStringLiteral("f_main"), QStringLiteral("donate_url"), QString()));
    f_graph = new Tf_graph(this, *m_store, InstanceNumber);
    f_filter = new Tf_filter(this);
    f_filter->Load(*m_store, InstanceNumber);
    // Collected lines keep their marker byte; drawn plainly it shows as a box.
    f_filter->ZEM_ScrollList1->OnDrawLine = StoredLinePainter(ScrollList);
    f_messages = new Tf_messages(this);
    f_messages->Load(*m_store, InstanceNumber);
    f_send_string = new Tf_send_string(this);
    loadQuickSend();

    session = std::make_unique<Session>(*m_settings);
    connectSession();
    connectSending();
    if (!m_folderError.isEmpty()) session->AddLine("ERROR: " + m_folderError.toLocal8Bit());
    // A settings file that could not be read was put aside: say so once.
    if (const QString notice = m_store->takeNotice(); !notice.isEmpty())
        session->AddLine("ERROR: " + notice.toLocal8Bit());
    f_settings->OwnOpenPorts = [this] {
        QStringList own;
        for (const TBlockSerial* port : {&session->Port1, &session->Port2})
            if (port->IsOpen()) own << port->DeviceName();
        return own;
    };
    m_lastBusyMs = SystemMsClock();
    Timer_ScrUpdate.start(kFastTickMs);
}

void Tf_Quillon::connectSession() {
    Session* s = session.get();
    ScrollList->OnAddLine = [s](QObject*, QByteArray& m, bool&, bool& updateLast) {
        s->FoldDuplicate(m, updateLast);
    };
    connect(s, &Session::linesReady, ScrollList, &TZEM_ScrollList::AddLines);
    connect(s, &Session::linesCollected, f_filter, &Tf_filter::AddCollected);
    connect(s, &Session::hexText, this, [this](const QByteArray& t) { ScrollList1->Add(t); });
    connect(s, &Session::rawLine, f_graph, &Tf_graph::FeedLine);
    connect(s, &Session::monitoringStarting, f_graph, &Tf_graph::ClearGraph);
    connect(s, &Session::activity, this, &Tf_Quillon::wakeScreen);
    connect(s, &Session::monitoringChanged, this, [this](bool on) {
        MenuItem1->setChecked(on);
        wakeScreen();
    });
    connect(s, &Session::logErrorChanged, this, [this](const QString& error) {
        Label_LogError->setText(error);
        Label_LogError->setVisible(!error.isEmpty());
    });
    s->SetFilterRules(f_filter->Rules());
    connect(f_filter, &Tf_filter::rulesChanged, s, [this] {
        session->SetFilterRules(f_filter->Rules());
    });
    s->SetRelayOn(CheckBox_Tunneling->isChecked());
    s->SetHexStripWanted(hexStripOpen());
    // The graph plots only while shown; raw lines are copied only then.
    s->SetRawLinesWanted(f_graph->isVisible());
    f_graph->installEventFilter(this);
    CheckBox1Click();
}

void Tf_Quillon::SaveState() {
    // Nobody is left to see a message: what failed goes to standard error.
    QStringList failed;
    if (f_settings && !f_settings->FormDestroy()) failed << m_store->lastError();
    if (f_filter && !f_filter->Save(*m_store, InstanceNumber)) failed << m_store->lastError();
    if (f_graph && !f_graph->SaveState()) failed << m_store->lastError();
    if (f_messages && !f_messages->Save(*m_store, InstanceNumber)) failed << m_store->lastError();
    if (!SaveLayout()) failed << m_store->lastError();
    if (!saveQuickSend()) failed << m_store->lastError();
    failed << m_store->takeNotice();
    failed.removeAll(QString());
    for (const QString& text : failed)
        std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
}

void Tf_Quillon::MenuItem1Click() {
    if (!session) return;
    session->ToggleMonitoring();
    wakeScreen();
}

void Tf_Quillon::CheckBox1Click() {
    if (session) session->SetModemLines(CheckBox1->isChecked(), CheckBox3->isChecked());
}

bool Tf_Quillon::hexStripOpen() const {
    return ScrollList1->height() > kHexStripMinHeight;
}

void Tf_Quillon::refreshNow() {
    wakeScreen();
    if (session) Timer_ScrUpdateTimer();
}

void Tf_Quillon::wakeScreen() {
    m_lastBusyMs = SystemMsClock();
    if (Timer_ScrUpdate.interval() != kFastTickMs) Timer_ScrUpdate.start(kFastTickMs);
}

void Tf_Quillon::Timer_ScrUpdateTimer() {
    if (!session) return;
    const qint64 now = SystemMsClock();
    // Button shading.
    ZEM_grbutton4->SetGradientEnd(f_filter->IsFilterActive() ? clGray : clWhite);
    ZEM_grbutton3->SetGradientEnd(f_graph->isVisible() ? clGray : clWhite);
    ZEM_grbutton6->SetGradientEnd(f_messages->isVisible() ? clGray : clWhite);
    // Status header and modem boxes.
    TBlockSerial& port1 = session->Port1;
    TBlockSerial& port2 = session->Port2;
    Label1->setText(headerText(session->StatusHeader()));
    const bool open = port1.IsOpen();
    for (QCheckBox* b : {CheckBox1, CheckBox2, CheckBox3, CheckBox4})
        b->setEnabled(open);
    if (!open) {
        m_modemInputs = true;
    } else if (m_modemInputs) {
        // A device without modem lines (a pseudo-terminal) fails each read;
        // asking again every tick would bury every other status under it.
        CheckBox2->setChecked(port1.CtsLine());
        CheckBox4->setChecked(port1.DsrLine());
        m_modemInputs = port1.LastOk();
    }
    // Task-bar title.
    const QString portName = open ? port1.DeviceName() : m_settings->portText();
    setWindowIconText(portName + QStringLiteral(" - ") + BaseCaption);
    // Tunnel box.
    if (m_settings->tunnelingEnabled()) {
        CheckBox_Tunneling->setText(port2.IsOpen() ? port2.DeviceName() : m_settings->port2Text());
        if (!CheckBox_Tunneling->isVisible()) {
            CheckBox_Tunneling->show();
            placeModemBoxes();
        }
    } else if (CheckBox_Tunneling->isVisible()) {
        CheckBox_Tunneling->hide();
    }
    applyTextEncoding();
    // Side panel hides itself when the mouse has left it alone for a while.
    if (m_settings->hideSidePanel() && PanelWidth() > kCollapsedPanelWidth &&
        now - LastPanelMove > kPanelHideMs)
        ZEM_grbutton_ShowHideClick();
    // Activity label.
    Label4->setText(session->ActivityText(now));
    setWindowTitle(MainCaption(InstanceNumber, session->LogBase()));

    if (now - m_lastBusyMs > kBusyHoldMs && Timer_ScrUpdate.interval() != kSlowTickMs)
        Timer_ScrUpdate.start(kSlowTickMs);
}

void Tf_Quillon::MenuItem10Click() {
    const QByteArray text = SelectedLinesText(ScrollList->Lines(), ScrollList->SelectionStart(),
                                              ScrollList->SelectionEnd());
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(ScrollList->DisplayText(text));
        ShowMessage(QMessageBox::Information, QStringLiteral("Selection copied to clipboard."));
    } else {
        ShowMessage(QMessageBox::Warning, QStringLiteral("Nothing to copy."));
    }
}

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
    const int right = ScrollList->width() - 12;
    QList<QList<QCheckBox*>> rows(1);
    int x = right;
    for (QCheckBox* b : {CheckBox_Tunneling, CheckBox4, CheckBox3, CheckBox2, CheckBox1}) {
        if (b == CheckBox_Tunneling && CheckBox_Tunneling->isHidden()) continue;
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

bool Tf_Quillon::eventFilter(QObject* watched, QEvent* e) {
    if (keyWithoutByte(watched, e)) return true;
    if (watched == f_graph && session && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
        session->SetRawLinesWanted(e->type() == QEvent::Show);
    if (e->type() == QEvent::Resize && watched == ZEM_gradient1) placeFileSendControls();
    if (e->type() == QEvent::MouseButtonRelease &&
        (watched == Label1 || watched == Label3 || watched == Label4)) {
        // A left click: the release of the button that went down on the label.
        const auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(m->position().toPoint())) {
            showWindow(f_settings);
            return true;
        }
    }
    if (e->type() == QEvent::MouseMove && watched == ZEM_gradient3) {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        if (!ZEM_gradient3->childAt(at)) LastPanelMove = SystemMsClock();
    }
    if (e->type() == QEvent::Resize && watched == ScrollList) placeModemBoxes();
    if (e->type() == QEvent::Resize && watched == ScrollList1 && session)
        session->SetHexStripWanted(hexStripOpen());
    if (e->type() == QEvent::Resize && watched == ZEM_gradient3) {
        // Config and About stay at the side panel's bottom.
        const int h = ZEM_gradient3->height();
        ZEM_grbutton7->move(12, h - 50);
        ZEM_grbutton5->move(12, h - 26);
        ZEM_grbutton_ShowHide->setGeometry(0, 0, 8, h);
        placeQuickSendButtons();
    }
    return QWidget::eventFilter(watched, e);
}

void Tf_Quillon::closeEvent(QCloseEvent* e) {
    if (!m_screenshot.isEmpty()) {
        grab().save(m_screenshot);
        m_screenshot.clear();
    }
    // A file send ends here without a failure to report.
    if (fileSender) fileSender->Cancel();
    m_dropQueue.clear();
    // Everything already received reaches the list and the logs.
    if (session) session->Close();
    e->accept();
}

// ---- Talking to the device: typed input, resend, quick-send, files --------

void Tf_Quillon::buildSending() {
    ZEM_grbutton6->OnClick = [this](QObject*) { showWindow(f_messages); };

    for (int k = 0; k < kQuickSendButtons; ++k) {
        auto* b = new TZEM_grbutton(ZEM_gradient3);
        b->setGeometry(12, 136 + 24 * k, 72, 22);
        b->SetGradientEnd(clMoneyGreen);
        b->OnMouseDown = [this, k](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int,
                                   int) { QuickSendMouseDown(k, button); };
        QuickSendButton[k] = b;
    }

    ZEM_progressbar1 = new TZEM_progressbar(ZEM_gradient1);
    ZEM_progressbar1->SetMin(0);
    ZEM_progressbar1->hide();
    ZEM_grbutton_Abort = new TZEM_grbutton(ZEM_gradient1);
    ZEM_grbutton_Abort->SetCaption(QStringLiteral("Abort"));
    ZEM_grbutton_Abort->setFocusPolicy(Qt::NoFocus);
    ZEM_grbutton_Abort->hide();
    ZEM_grbutton_Abort->OnClick = [this](QObject*) { ZEM_grbutton_AbortClick(); };
    ZEM_gradient1->installEventFilter(this);

    auto onKeyDown = [this](QObject*, int& key, Qt::KeyboardModifiers shift) {
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && shift.testFlag(Qt::ControlModifier)) {
            ResendPrevious();
            key = 0;
        }
    };
    ScrollList->OnKeyDown = onKeyDown;
    ScrollList1->OnKeyDown = onKeyDown;
    ScrollList->OnKeyPress = [this](QObject*, char& key) { ScrollListKeyPress(key); };
    ScrollList1->OnKeyPress = [this](QObject*, char& key) { ScrollListKeyPress(key); };
    setAcceptDrops(true);

    ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, BaseCaption, text, QMessageBox::Ok, this);
        box.exec();
    };
    AskFileToSend = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Send File"), QString(),
                                            QStringLiteral("All files (*)"));
    };
}

void Tf_Quillon::connectSending() {
    f_messages->SetSession(session.get());
    connect(f_messages, &Tf_messages::sendFileRequested, this,
            [this] { MenuItem_SendFileClick(); });
    connect(session.get(), &Session::sendStatus, Label3, &QLabel::setText);
    fileSender = std::make_unique<FileSender>(*session);
    connect(fileSender.get(), &FileSender::started, this, [this](qint64 size) {
        ZEM_progressbar1->SetMax(size);
    });
    connect(fileSender.get(), &FileSender::progress, this,
            [this](qint64 at) { ZEM_progressbar1->SetPosition(at); });
    connect(fileSender.get(), &FileSender::finished, this,
            [this](FileSender::Outcome o, const QString& why) { fileSendFinished(int(o), why); });
}

bool Tf_Quillon::keyWithoutByte(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress || (watched != ScrollList && watched != ScrollList1))
        return false;
    // Every character has UTF-8 bytes.
    if (ScrollList->Encoding() == TextEncoding::Utf8) return false;
    const QChar c = FirstWithoutAnsiByte(static_cast<QKeyEvent*>(e)->text());
    if (c.isNull()) return false;
    Label3->setText(QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte").arg(c));
    return true;
}

void Tf_Quillon::ScrollListKeyPress(char key) {
    if (key == '\r') {
        ResendText = TypedLine + '\r';
        TypedLine.clear();
        if (m_settings && m_settings->showSentMessages())
            session->AddLine(MarkedPrintableForm('\x03', ResendText));
    } else {
        TypedLine += key;
    }
    if (key == 27 && SendingFile()) {
        fileSender->Abort();
        return;
    }
    if (session) session->WriteTyped(QByteArray(1, key));
    const auto shown = [this](const QByteArray& b) { return ScrollList->DisplayText(PrintableForm(b)); };
    // A character typed in UTF-8 comes byte by byte: its last byte names the
    // whole character, not a fragment of it.
    QByteArray last(1, key);
    if (ScrollList->Encoding() == TextEncoding::Utf8 && (uchar(key) & 0xC0) == 0x80) {
        qsizetype from = TypedLine.size() - 1;
        while (from > 0 && TypedLine.size() - from < 4 && (uchar(TypedLine[from]) & 0xC0) == 0x80)
            --from;
        last = TypedLine.mid(from);
    }
    QString status = QStringLiteral("Sent: ") + shown(last);
    if (!TypedLine.isEmpty())
        status += QStringLiteral(" (") + shown(TypedLine) + QLatin1Char(')');
    else if (!ResendText.isEmpty())
        status += QStringLiteral(" (") + shown(ResendText) + QLatin1Char(')');
    Label3->setText(status);
}

void Tf_Quillon::ResendPrevious() {
    if (!session || !session->Port1.IsOpen() || ResendText.isEmpty()) return;
    const QByteArray text = ResendText;
    QPointer<QLabel> label(Label3);
    const QString shown = session->StatusText(text);
    session->SendText(text, [label, shown](const Sender::Result& r) {
        if (label && r.ok()) label->setText(QStringLiteral("Re-sent: ") + shown);
    });
}

void Tf_Quillon::loadQuickSend() {
    const SettingsSnapshot ini = m_store->load();
    const QString s = QStringLiteral("f_main");
    for (int i = 0; i < kQuickSendSlots; ++i) {
        const QString n = QStringLiteral("qs") + QString::number(i);
        QuickSend[i].Text = ini.readString(s, n + QLatin1Char('s'), QString());
        QuickSend[i].AppendCR = ini.readBool(s, n + QLatin1Char('c'), true);
    }
    for (int k = 0; k < kQuickSendButtons; ++k) {
        QuickSendButton[k]->SetCaption(QuickSend[k].Text);
        QuickSendButton[k]->setToolTip(QuickSend[k].Text);
    }
}

bool Tf_Quillon::saveQuickSend() {
    if (!f_settings) return true;
    QList<QPair<QString, QString>> keys;
    for (int i = 0; i < kQuickSendSlots; ++i) {
        const QString n = QStringLiteral("qs") + QString::number(i);
        keys << qMakePair(n + QLatin1Char('s'), QuickSend[i].Text)
             << qMakePair(n + QLatin1Char('c'), SettingsStore::boolText(QuickSend[i].AppendCR));
    }
    return m_store->write(QStringLiteral("f_main"), keys);
}

void Tf_Quillon::placeQuickSendButtons() {
    const int configTop = ZEM_grbutton7->y();
    for (TZEM_grbutton* b : QuickSendButton)
        if (b) b->setVisible(b->y() + b->height() < configTop);
}

void Tf_Quillon::QuickSendMouseDown(int k, Qt::MouseButton button) {
    TQuickSendItem& item = QuickSend[k];
    if (!item.Text.isEmpty() && button != Qt::RightButton) {
        if (!session || !session->Port1.IsOpen()) return;
        // A "?" in place of a character the device never asked for would go
        // out unseen: refused, as a typed key is.
        const QChar missing = session->Encoding() == TextEncoding::Windows1252
                                  ? FirstWithoutAnsiByte(item.Text)
                                  : QChar();
        if (!missing.isNull()) {
            Label3->setText(
                QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte").arg(missing));
            return;
        }
        QByteArray text = session->EncodeText(item.Text);
        if (item.AppendCR) text += '\r';
        QPointer<QLabel> label(Label3);
        const QString shown = session->StatusText(text);
        session->SendText(text, [label, shown](const Sender::Result& r) {
            if (label && r.ok()) label->setText(QStringLiteral("Sent: ") + shown);
        });
        return;
    }
    f_send_string->ZEM_edit1->setText(item.Text);
    f_send_string->ZEM_checkbox1->SetChecked(item.AppendCR);
    f_send_string->exec();
    if (!f_send_string->Accepted) return;
    item.Text = f_send_string->ZEM_edit1->text();
    item.AppendCR = f_send_string->ZEM_checkbox1->Checked();
    QuickSendButton[k]->SetCaption(item.Text);
    QuickSendButton[k]->setToolTip(item.Text);
}

bool Tf_Quillon::SendingFile() const {
    return fileSender && fileSender->Busy();
}

void Tf_Quillon::placeFileSendControls() {
    const int w = ZEM_gradient1->width();
    ZEM_progressbar1->setGeometry(0, ZEM_gradient1->height() - 5, w, 5);
    ZEM_grbutton_Abort->setGeometry(w - 80, 4, 72, 22);
}

void Tf_Quillon::MenuItem_SendFileClick() {
    if (SendingFile() || !fileSender) return;
    if (!session->Port1.IsOpen()) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("No serial port open."));
        return;
    }
    QString path = m_droppedFile ? m_dropQueue.value(0) : AskFileToSend();
    if (path.isEmpty()) return;
    m_sendingName = path;
    Label3->setText(QStringLiteral("Sending file ") + path + QStringLiteral(".."));
    Label3->repaint();
    ZEM_progressbar1->SetPosition(0);
    ZEM_progressbar1->show();
    ZEM_grbutton_Abort->show();
    ZEM_grbutton_Abort->raise();
    fileSender->Start(path);
}

void Tf_Quillon::fileSendFinished(int outcome, const QString& reason) {
    ZEM_progressbar1->hide();
    ZEM_grbutton_Abort->hide();
    switch (FileSender::Outcome(outcome)) {
    case FileSender::Outcome::Sent:
        Label3->setText(QStringLiteral("File ") + m_sendingName + QStringLiteral(" sent."));
        break;
    case FileSender::Outcome::Aborted:
    case FileSender::Outcome::PortLost:
        Label3->setText(QStringLiteral("Failed to send file ") + m_sendingName +
                        QLatin1Char('.'));
        ShowMessage(QMessageBox::Critical,
                    reason.isEmpty() ? QStringLiteral("Error occured on sending file.")
                                     : QStringLiteral("Error occured on sending file: ") +
                                           reason + QLatin1Char('.'));
        break;
    case FileSender::Outcome::OpenFailed:
    case FileSender::Outcome::ReadFailed:
        ShowMessage(QMessageBox::Critical, QStringLiteral("Exception on opening/sending file."));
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
        MenuItem_SendFileClick();
        if (SendingFile()) return;
        m_dropQueue.removeFirst();
    }
    m_droppedFile = false;
}

void Tf_Quillon::FormDropFiles(const QStringList& files) {
    if (SendingFile() || files.isEmpty()) return;
    m_dropQueue = files;
    m_droppedFile = true;
    startNextDropped();
}

void Tf_Quillon::ZEM_grbutton_AbortClick() {
    if (fileSender) fileSender->Abort();
}

void Tf_Quillon::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Tf_Quillon::dropEvent(QDropEvent* e) {
    QStringList files;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    e->acceptProposedAction();
    // Not inside the drop: a message box here would hold the drag source.
    QTimer::singleShot(0, this, [this, files] { FormDropFiles(files); });
}

// ---- Side panel, font and the layout kept in settings.ini ----------------

void Tf_Quillon::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Keys typed after switching to the window go to the device.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) ScrollList->setFocus();
}

int Tf_Quillon::PanelWidth() const {
    return ZEM_gradient3->width();
}

void Tf_Quillon::SetPanelWidth(int width) {
    width = std::max(width, kCollapsedPanelWidth);
    const int total = std::max(Splitter2->width(), ZEM_gradient3->width() + ScrollList->width()) -
                      Splitter2->handleWidth();
    Splitter2->setSizes({std::max(0, total - width), width});
    // Before the window is laid out the splitter has no width to share yet.
    ZEM_gradient3->resize(width, ZEM_gradient3->height());
}

void Tf_Quillon::ZEM_grbutton_ShowHideClick() {
    if (PanelWidth() > kCollapsedPanelWidth) {
        SavedPanelWidth = PanelWidth();
        // Collapsed, the panel's edge is no splitter to drag.
        Splitter2->setHandleWidth(0);
        SetPanelWidth(kCollapsedPanelWidth);
        ZEM_grbutton_ShowHide->SetCaption(QStringLiteral("<"));
    } else if (PanelWidth() < SavedPanelWidth) {
        Splitter2->setHandleWidth(5);
        SetPanelWidth(SavedPanelWidth);
        ZEM_grbutton_ShowHide->SetCaption(QStringLiteral(">"));
        LastPanelMove = SystemMsClock();
    }
}

void Tf_Quillon::setListFont(const QFont& font) {
    ScrollList->setFont(font);
    ScrollList1->setFont(ScrollList->font());
    ScrollList->update();
    ScrollList1->update();
    if (f_filter) f_filter->ZEM_ScrollList1->update();
}

namespace {
// Font sizes are points, as the font dialog shows them; the designed font
// is given in pixels.
int pointSizeOf(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    return std::max(1, qRound(QFontInfo(font).pointSizeF()));
}
} // namespace

void Tf_Quillon::MenuItem4Click() {
    QFont font = ScrollList->font();
    if (!AskFont || !AskFont(font)) return;
    if (pointSizeOf(font) > kFontDialogMaxSize) font.setPointSize(kFontDialogMaxSize);
    setListFont(font);
}

void Tf_Quillon::MenuItem21Click() {
    QFont font = ScrollList->font();
    // Qt has no font of size 0 or less.
    font.setPointSize(std::max(1, pointSizeOf(font) - 1));
    setListFont(font);
}

void Tf_Quillon::MenuItem17Click() {
    QFont font = ScrollList->font();
    font.setPointSize(pointSizeOf(font) + 1);
    setListFont(font);
}

void Tf_Quillon::applyTextEncoding() {
    const TextEncoding e =
        m_settings && m_settings->textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
    if (e == ScrollList->Encoding()) return;
    ScrollList->setEncoding(e);
    ScrollList1->setEncoding(e);
    // The collect list draws with the main list's painter.
    if (f_filter) f_filter->ZEM_ScrollList1->update();
}

void Tf_Quillon::LoadLayout() {
    const SettingsSnapshot ini = m_store->load();
    const QString own = QStringLiteral("f_main_") + QString::number(InstanceNumber);
    RestoreWindowBounds(*this, ini, own);
    // The panel may not take the whole window.
    const int widest = std::max(kCollapsedPanelWidth, width() - Splitter2->handleWidth());
    SetPanelWidth(ini.readInteger(own, QStringLiteral("controlPanelWidth"), PanelWidth(),
                                  kCollapsedPanelWidth, widest));
    const QString shared = QStringLiteral("f_main");
    QFont font = ScrollList->font();
    const QString name = ini.readString(shared, QStringLiteral("font_name"), font.family());
    if (!name.isEmpty()) font.setFamily(name);
    font.setPointSize(ini.readInteger(shared, QStringLiteral("font_size"), pointSizeOf(font), 1,
                                      1000));
    setListFont(font);
}

bool Tf_Quillon::SaveLayout() {
    // Maximised, the bounds to come back to are the ones before.
    const QRect g = isMaximized() ? normalGeometry() : geometry();
    QList<QPair<QString, QString>> own = {{QStringLiteral("left"), QString::number(g.left())},
                                          {QStringLiteral("top"), QString::number(g.top())},
                                          {QStringLiteral("width"), QString::number(g.width())},
                                          {QStringLiteral("height"), QString::number(g.height())}};
    // A collapsed panel keeps the width stored before.
    if (PanelWidth() > kCollapsedPanelWidth)
        own << qMakePair(QStringLiteral("controlPanelWidth"), QString::number(PanelWidth()));
    const QFont font = ScrollList->font();
    const bool ownWritten =
        m_store->write(QStringLiteral("f_main_") + QString::number(InstanceNumber), own);
    const bool sharedWritten = m_store->write(
        QStringLiteral("f_main"), {{QStringLiteral("font_name"), font.family()},
                                   {QStringLiteral("font_size"), QString::number(pointSizeOf(font))}});
    return ownWritten && sharedWritten;
}
