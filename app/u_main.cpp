#include "app/u_main.h"

#include "app/instancetitle.h"
#include "display/ZEM_ScrollList.h"
#include "display/linepainter.h"
#include "display/storedline.h"
#include "filter/u_filter.h"
#include "graph/u_graph.h"
#include "platform/codepage.h"
#include "platform/datafolder.h"
#include "settings/u_settings.h"
#include "widgets/ZEM_gradient.h"
#include "widgets/ZEM_grbutton.h"
#include "widgets/u_about.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QFontDatabase>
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
    PopupMenu_List = new QMenu(this);
    MenuItem1 = PopupMenu_List->addAction(QStringLiteral("Active (Start/Stop)"));
    MenuItem1->setCheckable(true);
    MenuItem1->setShortcut(Qt::Key_F9);
    MenuItem1->setShortcutContext(Qt::WindowShortcut);
    addAction(MenuItem1);
    // The action toggles its own check; the monitor decides what it shows.
    connect(MenuItem1, &QAction::triggered, this, [this] {
        MenuItem1->setChecked(session && session->IsMonitoring());
        MenuItem1Click();
    });
    PopupMenu_List->addSeparator();
    auto* clearView = PopupMenu_List->addAction(QStringLiteral("Clear View"));
    clearView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    addAction(clearView);
    connect(clearView, &QAction::triggered, this, [this] { ScrollList->Clear(); });
    auto* selectAll = PopupMenu_List->addAction(QStringLiteral("Select All"));
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    addAction(selectAll);
    connect(selectAll, &QAction::triggered, this, [this] {
        ScrollList->setSelectionStart(0);
        ScrollList->setSelectionEnd(ScrollList->Count() - 1);
    });
    auto* copy = PopupMenu_List->addAction(QStringLiteral("Copy Selection to Clipboard"));
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    addAction(copy);
    connect(copy, &QAction::triggered, this, [this] { MenuItem10Click(); });
    PopupMenu_List->addSeparator();
    connect(PopupMenu_List->addAction(QStringLiteral("Filter Contents")), &QAction::triggered, this,
            [this] { showWindow(f_filter); });
    connect(PopupMenu_List->addAction(QStringLiteral("Settings")), &QAction::triggered, this,
            [this] { showWindow(f_settings); });
    PopupMenu_List->addSeparator();
    auto* about = PopupMenu_List->addAction(QStringLiteral("About Quillon"));
    about->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    addAction(about);
    connect(about, &QAction::triggered, this, [this] {
        if (f_about) f_about->exec();
    });
    PopupMenu_List->addAction(QStringLiteral("Cancel"));

    auto popup = [this](QWidget* w) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& p) { PopupMenu_List->popup(w->mapToGlobal(p)); });
    };
    popup(ScrollList);
    popup(ScrollList1);
}

void Tf_Quillon::CreateAuxiliaryWindows() {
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
    f_messages = new QWidget(this, Qt::Window);
    f_messages->setWindowTitle(QStringLiteral("Prepared Messages"));
    f_send_string = new QWidget(this, Qt::Window);
    f_send_string->setWindowTitle(QStringLiteral("Send String"));

    session = std::make_unique<Session>(*m_settings);
    connectSession();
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
    connect(s, &Session::linesReady, this, [this](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines)
            ScrollList->Add(line);
    });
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
    CheckBox1Click();
}

void Tf_Quillon::SaveState() {
    // Nobody is left to see a message: what failed goes to standard error.
    QStringList failed;
    if (f_settings && !f_settings->FormDestroy()) failed << m_store->lastError();
    if (f_filter && !f_filter->Save(*m_store, InstanceNumber)) failed << m_store->lastError();
    if (f_graph && !f_graph->SaveState()) failed << m_store->lastError();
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
        QApplication::clipboard()->setText(FromAnsi(text));
        QMessageBox::information(this, BaseCaption,
                                 QStringLiteral("Selection copied to clipboard."));
    } else {
        QMessageBox::warning(this, BaseCaption, QStringLiteral("Nothing to copy."));
    }
}

void Tf_Quillon::showWindow(QWidget* w) {
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

void Tf_Quillon::placeModemBoxes() {
    int x = ScrollList->width() - 12;
    for (QCheckBox* b : {CheckBox_Tunneling, CheckBox4, CheckBox3, CheckBox2, CheckBox1}) {
        if (!b->isVisible() && b == CheckBox_Tunneling) continue;
        b->adjustSize();
        x -= b->width() + 2;
        b->move(x, 2);
    }
}

bool Tf_Quillon::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease &&
        (watched == Label1 || watched == Label3 || watched == Label4)) {
        showWindow(f_settings);
        return true;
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
    }
    return QWidget::eventFilter(watched, e);
}

void Tf_Quillon::closeEvent(QCloseEvent* e) {
    if (!m_screenshot.isEmpty()) {
        grab().save(m_screenshot);
        m_screenshot.clear();
    }
    // Everything already received reaches the list and the logs.
    if (session) session->Close();
    e->accept();
}
