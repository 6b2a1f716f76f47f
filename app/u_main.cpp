#include "app/u_main.h"

#include "app/instancetitle.h"
#include "display/ZEM_ScrollList.h"
#include "filter/u_filter.h"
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

// The filter window as the drain sees it.
class Tf_Quillon::FilterAdapter : public LineFilter {
public:
    explicit FilterAdapter(Tf_filter* f) : m_f(f) {}
    void CollectLine(const QByteArray& payload, const QByteArray& line) override {
        m_f->CollectLine(payload, line);
    }
    bool IsIgnored(const QByteArray& payload) override { return m_f->IsIgnored(payload); }
    bool IgnoreEmptyLines() const override { return m_f->CheckBox_IgnoreEmptyLines->isChecked(); }
    bool IgnoreDuplicates() const override { return m_f->CheckBox_IgnoreDublicates->isChecked(); }

private:
    Tf_filter* m_f;
};

Tf_Quillon::Tf_Quillon(int instanceNumber, const QString& dataDir)
    : InstanceNumber(instanceNumber) {
    setWindowTitle(kProgramTitle);
    // Ports exist before anything else; both start closed.
    QString folderError;
    DataFolder = ComputeDataFolder(dataDir, &folderError);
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

    LogBuffer.setSize(4096);
    LogBuffer.OnLog = [this](QObject*, QByteArray& text) { LogBufferLog(text); };
    ScrollList->OnAddLine = [this](QObject*, QByteArray& m, bool& ignore, bool& update) {
        ScrollListAddLine(m, ignore, update);
    };
    auto draw = [this](QObject*, QPainter& c, int x1, int y1, int x2, int y2, const QByteArray& s) {
        ScrollListDrawLine(c, x1, y1, x2, y2, s);
    };
    ScrollList->OnDrawLine = draw;
    ScrollList1->OnDrawLine = draw;
    ScrollList->OnDblClick = [this](QObject*) { MenuItem1Click(); };

    connect(&Timer_ScrUpdate, &QTimer::timeout, this, &Tf_Quillon::Timer_ScrUpdateTimer);
    if (!folderError.isEmpty()) LogBuffer.Add("ERROR: " + folderError.toLocal8Bit());
}

Tf_Quillon::~Tf_Quillon() {
    // The settings window writes its bounds while the store still exists.
    if (f_settings) f_settings->FormDestroy();
    // Children (the auxiliary windows among them) go before the ports.
    m_monitor.reset();
    m_rx.reset();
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
        if (!Port1.IsOpen()) {
            MenuItem1Click();
            ScrollList->setFocus();
        }
    };
    ZEM_grbutton2->OnClick = [this](QObject*) {
        if (Port1.IsOpen()) MenuItem1Click();
    };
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

    for (QWidget* w :
         std::initializer_list<QWidget*>{Label1, Label3, Label4, ZEM_gradient3, ScrollList})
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
        MenuItem1->setChecked(Port1.IsOpen());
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
    f_about = new Tf_about(this);
    // The donation page is the user's to set; without one there is no Donate button.
    f_about->SetDonateUrl(m_store->load().readString(
        QStringLiteral("f_main"), QStringLiteral("donate_url"), QString()));
    f_graph = new QWidget(this, Qt::Window);
    f_graph->setWindowTitle(QStringLiteral("Graph"));
    f_filter = new Tf_filter(this);
    f_filter->Load(*m_store, InstanceNumber);
    // Collected lines keep their marker byte; drawn plainly it shows as a box.
    f_filter->ZEM_ScrollList1->OnDrawLine = ScrollList->OnDrawLine;
    f_messages = new QWidget(this, Qt::Window);
    f_messages->setWindowTitle(QStringLiteral("Prepared Messages"));
    f_send_string = new QWidget(this, Qt::Window);
    f_send_string->setWindowTitle(QStringLiteral("Send String"));
    m_filterAdapter = std::make_unique<FilterAdapter>(f_filter);

    m_logs = std::make_unique<HourlyLogs>(*m_settings);
    ReceivePipeline::Hooks rx;
    rx.tunnelChecked = [this] { return CheckBox_Tunneling->isChecked(); };
    rx.hexStripOpen = [this] { return hexStripOpen(); };
    rx.hexStripAdd = [this](const QByteArray& t) { ScrollList1->Add(t); };
    rx.logBase = [this] { return LogBase; };
    rx.binaryLog = [this](const QByteArray& d) { m_logs->appendBinary(d); };
    rx.activity = [this] {
        m_monitor->NoteActivity(SystemMsClock());
        wakeScreen();
    };
    rx.backlog = [this] { DrainLogBuffer(); };
    m_rx = std::make_unique<ReceivePipeline>(Port1, Port2, *m_settings, LogBuffer, rx);

    MonitorControl::Hooks mon;
    mon.deleteOldLogs = [this] { m_logs->DeleteOldLogs(); };
    mon.applyModemLines = [this] { CheckBox1Click(); };
    mon.setMonitoringChecked = [this](bool on) { MenuItem1->setChecked(on); };
    mon.msClock = SystemMsClock;
    m_monitor = std::make_unique<MonitorControl>(Port1, Port2, *m_settings, LogBuffer, *m_rx, mon);
    connect(&Port1, &TBlockSerial::deviceLost, this, [this](const QString& why) {
        m_monitor->DeviceLost(Port1, why);
        wakeScreen();
    });
    connect(&Port2, &TBlockSerial::deviceLost, this, [this](const QString& why) {
        m_monitor->DeviceLost(Port2, why);
        wakeScreen();
    });

    LogBase = m_logs->computeLogBase();
    m_lastBusyMs = SystemMsClock();
    Timer_ScrUpdate.start(kFastTickMs);
}

void Tf_Quillon::SaveState() {
    // Nobody is left to see a message: what failed goes to standard error.
    QStringList failed;
    if (f_settings && !f_settings->FormDestroy()) failed << m_store->lastError();
    if (f_filter && !f_filter->Save(*m_store, InstanceNumber)) failed << m_store->lastError();
    failed << m_store->takeNotice();
    failed.removeAll(QString());
    for (const QString& text : failed)
        std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
}

void Tf_Quillon::MenuItem1Click() {
    if (!m_monitor) return;
    m_monitor->MenuItem1Click();
    wakeScreen();
}

void Tf_Quillon::CheckBox1Click() {
    Port1.setRtsLine(CheckBox1->isChecked());
    Port1.setDtrLine(CheckBox3->isChecked());
}

bool Tf_Quillon::hexStripOpen() const {
    return ScrollList1->height() > kHexStripMinHeight;
}

void Tf_Quillon::wakeScreen() {
    m_lastBusyMs = SystemMsClock();
    if (Timer_ScrUpdate.interval() != kFastTickMs) Timer_ScrUpdate.start(kFastTickMs);
}

void Tf_Quillon::LogBufferLog(QByteArray& line) {
    const bool millis = m_settings && m_settings->showMilliseconds();
    const qint64 start = m_monitor ? m_monitor->MonitorStartMs : 0;
    m_stamper.Stamp(line, millis, Port2.IsOpen(), start);
}

void Tf_Quillon::ScrollListAddLine(QByteArray& message, bool&, bool& updateLast) {
    const bool fold = f_filter && f_filter->CheckBox_IgnoreDublicates->isChecked();
    m_duplicates.OnAddLine(message, fold, updateLast);
}

void Tf_Quillon::ScrollListDrawLine(QPainter& canvas, int x1, int y1, int, int,
                                    const QByteArray& text) {
    if (canvas.font() != ScrollList->font()) canvas.setFont(ScrollList->font());
    const QFontMetrics fm(canvas.font());
    const QColor fontColor = ToQColor(ScrollList->FontColor(), ScrollList->palette());
    int x = x1 + 1;
    const int baseline = y1 + fm.ascent();
    for (const DrawSegment& seg : LineSegments(text)) {
        const QString s = FromAnsi(seg.text);
        canvas.setPen(seg.fontColor ? fontColor : ToQColor(seg.color, ScrollList->palette()));
        canvas.drawText(x, baseline, s);
        x += fm.horizontalAdvance(s);
    }
}

void Tf_Quillon::DrainLogBuffer() {
    if (!m_filterAdapter) return;
    const QList<QByteArray> lines = LogBuffer.PopAll();
    if (lines.isEmpty()) return;
    const QByteArray batch =
        PresentLines(lines, *m_filterAdapter, [this](const QByteArray& l) { ScrollList->Add(l); });
    if (!batch.isEmpty()) m_logs->appendText(batch);
}

void Tf_Quillon::Timer_ScrUpdateTimer() {
    if (!m_monitor) return;
    const qint64 now = SystemMsClock();
    // 1. Button shading.
    ZEM_grbutton4->SetGradientEnd(f_filter->IsFilterActive() ? clGray : clWhite);
    ZEM_grbutton3->SetGradientEnd(f_graph->isVisible() ? clGray : clWhite);
    ZEM_grbutton6->SetGradientEnd(f_messages->isVisible() ? clGray : clWhite);
    // 2. Status header and modem boxes.
    Label1->setText(headerText(m_monitor->StatusHeader()));
    const bool open = Port1.IsOpen();
    for (QCheckBox* b : {CheckBox1, CheckBox2, CheckBox3, CheckBox4})
        b->setEnabled(open);
    if (!open) {
        m_modemInputs = true;
    } else if (m_modemInputs) {
        // A device without modem lines (a pseudo-terminal) fails each read;
        // asking again every tick would bury every other status under it.
        CheckBox2->setChecked(Port1.CtsLine());
        CheckBox4->setChecked(Port1.DsrLine());
        m_modemInputs = Port1.LastErrorText() == QLatin1String("OK");
    }
    // 3. Task-bar title.
    const QString portName = open ? Port1.DeviceName() : m_settings->portText();
    setWindowIconText(portName + QStringLiteral(" - ") + BaseCaption);
    // 4. Tunnel box.
    if (m_settings->tunnelingEnabled()) {
        CheckBox_Tunneling->setText(Port2.IsOpen() ? Port2.DeviceName() : m_settings->port2Text());
        if (!CheckBox_Tunneling->isVisible()) {
            CheckBox_Tunneling->show();
            placeModemBoxes();
        }
    } else if (CheckBox_Tunneling->isVisible()) {
        CheckBox_Tunneling->hide();
    }
    // 5. Activity label.
    Label4->setText(m_monitor->ActivityText(now));
    // 7. Log base and caption.
    LogBase = m_logs->computeLogBase();
    setWindowTitle(MainCaption(InstanceNumber, LogBase));
    // 8 and 9. Lines to the list and the text log.
    DrainLogBuffer();
    const QString logError = m_logs->writeError();
    Label_LogError->setText(logError);
    Label_LogError->setVisible(!logError.isEmpty());

    if (now - m_lastBusyMs > kBusyHoldMs && Timer_ScrUpdate.interval() != kSlowTickMs)
        Timer_ScrUpdate.start(kSlowTickMs);
}

void Tf_Quillon::MenuItem10Click() {
    const int a = std::min(ScrollList->SelectionStart(), ScrollList->SelectionEnd());
    const int b = std::max(ScrollList->SelectionStart(), ScrollList->SelectionEnd());
    QByteArray text;
    for (int i = a; i <= b; ++i)
        if (i >= 0 && i < ScrollList->Count()) text += ScrollList->Lines().at(i) + "\r\n";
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
    if (m_rx) m_rx->Flush();
    Port1.ClosePort();
    DrainLogBuffer();
    e->accept();
}
