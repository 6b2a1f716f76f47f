/*
 * Turns a typed or recalled message into bytes for the session and keeps a history of what was
 * sent. The Send button, Enter, a double click and the repeat timer all end in
 * SendCurrentMessage(), which checks the speed, records the text, then checks port and encoding
 * before handing the bytes over. The button's caption doubles as the busy flag, so it must change
 * only through kSend and kWait. The list widget is the sole store of the history: sending,
 * settings and .mlist files all read or rebuild its items. Edits reach the session through
 * signals, which makes the order of assignments in Load() matter.
 */
#include "sending/u_messages.h"

#include "app/session.h"
#include "platform/codepage.h"
#include "settings/settingsstore.h"
#include "settings/windowgeometry.h"
#include "widgets/ZEM_grbutton.h"
#include "widgets/ZEM_listbox.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <algorithm>
#include <numeric>

namespace {
// The list box hides an item's text from this marker on, and ListBox1Click() cuts at the same
// marker, so both must use this one constant.
const QString kHide = QStringLiteral("<hIdE>");
const QString kSend = QStringLiteral("Send");
const QString kWait = QStringLiteral("Wait");
const QString kFilter = QStringLiteral("Message Lists (*.mlist)");

QString sectionName(int n) {
    return QStringLiteral("f_messages_") + QString::number(n);
}

} // namespace

// Qt::Window makes this a separate top-level window although it has a parent; the parent still
// owns and deletes it.
Tf_messages::Tf_messages(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(QStringLiteral("Prepared Messages"));
    setGeometry(449, 312, 325, 336);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(mono);

    auto mk = [this](const QString& t) { return new QLabel(t, this); };
    Edit1 = new QLineEdit(QStringLiteral("message to send"), this);
    ZEM_grbutton1 = new TZEM_grbutton(this);
    ZEM_grbutton1->SetCaption(kSend);
    ZEM_grbutton2 = new TZEM_grbutton(this);
    ZEM_grbutton2->SetCaption(QStringLiteral("Delete"));
    ZEM_listbox1 = new TZEM_listbox(this);
    ZEM_listbox1->SetHideEndAfterString(kHide);
    ZEM_listbox1->SetDisableString(QStringLiteral("<!--"));
    ZEM_listbox1->SetColumnSeparator(QStringLiteral("||"));
    ZEM_listbox1->SetColumnDefaultWidth(92);
    ZEM_listbox1->SetLineColoring(true);
    ZEM_listbox1->SetLineColorOdd(13421772);
    ZEM_listbox1->SetLineColorEven(clWhite);
    ZEM_listbox1->SetLineColorSelected(clYellow);
    TZEMFont bold = ZEM_listbox1->FontSelected();
    bold.Font.setBold(true);
    ZEM_listbox1->SetFontSelected(bold);
    ZEM_listbox1->SetShowLinesAsHint(false);
    ZEM_listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ZEM_grbutton3 = new TZEM_grbutton(this);
    ZEM_grbutton3->SetCaption(QStringLiteral("Send File"));
    Edit2 = new QLineEdit(QStringLiteral("2"), this);
    CheckBox1 = new QCheckBox(QStringLiteral("Append CR"), this);
    CheckBox1->setChecked(true);
    Edit3 = new QLineEdit(QStringLiteral("1000"), this);
    CheckBox2 = new QCheckBox(QStringLiteral("Repeat"), this);
    for (TZEM_grbutton* b : {ZEM_grbutton1, ZEM_grbutton2, ZEM_grbutton3})
        b->setFixedHeight(22);
    Timer1.setInterval(1000);

    auto* g = new QGridLayout(this);
    g->setContentsMargins(8, 8, 8, 8);
    g->setSpacing(4);
    g->addWidget(mk(QStringLiteral("Message")), 0, 0);
    g->addWidget(Edit1, 0, 1, 1, 2);
    g->addWidget(ZEM_grbutton1, 0, 3);
    g->addWidget(mk(QStringLiteral("History")), 1, 0, Qt::AlignTop);
    g->addWidget(ZEM_listbox1, 1, 1, 1, 2);
    g->addWidget(ZEM_grbutton2, 1, 3, Qt::AlignTop);
    g->addWidget(mk(QStringLiteral("File")), 2, 0);
    g->addWidget(ZEM_grbutton3, 2, 1);
    g->addWidget(mk(QStringLiteral("Speed")), 3, 0);
    g->addWidget(Edit2, 3, 1);
    g->addWidget(mk(QStringLiteral("ms/char")), 3, 2);
    g->addWidget(CheckBox1, 3, 3);
    g->addWidget(mk(QStringLiteral("Interval")), 4, 0);
    g->addWidget(Edit3, 4, 1);
    g->addWidget(mk(QStringLiteral("ms")), 4, 2);
    g->addWidget(CheckBox2, 4, 3);
    g->setRowStretch(1, 1);
    g->setColumnStretch(1, 1);

    // Save and load sit on the history's own menu, where the lists live.
    PopupMenu1 = new QMenu(this);
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("Save to File"));
    MenuItem2 = PopupMenu1->addAction(QStringLiteral("Load from File"));
    MenuItem3 = PopupMenu1->addAction(QStringLiteral("Cancel"));
    // Without this policy the list never emits customContextMenuRequested and the menu would not
    // open.
    ZEM_listbox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ZEM_listbox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(ZEM_listbox1->mapToGlobal(p)); });
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(); });
    connect(MenuItem2, &QAction::triggered, this, [this] { MenuItem2Click(); });

    // Handlers are connected after the controls have their initial values, so those values trigger
    // nothing. That is why SetSession() has to pass the initial speed on itself.
    ZEM_grbutton1->OnClick = [this](QObject*) { SendCurrentMessage(); };
    ZEM_grbutton2->OnClick = [this](QObject*) { ZEM_grbutton2Click(); };
    ZEM_grbutton3->OnClick = [this](QObject*) { Q_EMIT sendFileRequested(); };
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { SendCurrentMessage(); });
    connect(ZEM_listbox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(ZEM_listbox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Change(); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Change(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (m_session) m_session->SetSpeedText(t);
    });
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    // A dialog object is used here because the default suffix has to be set on it: a typed name
    // "list" comes back as "list.mlist". Cancelling gives an empty string.
    AskSavePath = [this](const QString& folder) {
        QFileDialog d(this, QStringLiteral("Save to File"), folder, kFilter);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("mlist"));
        return d.exec() == QDialog::Accepted ? d.selectedFiles().value(0) : QString();
    };
    AskOpenPath = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Load from File"), folder,
                                            kFilter);
    };
}

Tf_messages::~Tf_messages() = default;

void Tf_messages::SetSession(Session* session) {
    m_session = session;
    // Later edits of the speed field are forwarded by its textChanged handler; this call covers
    // whatever was entered or loaded before the session was set.
    if (m_session) m_session->SetSpeedText(Edit2->text());
}

QStringList Tf_messages::History() const {
    QStringList out;
    for (int i = 0; i < ZEM_listbox1->count(); ++i)
        out << ZEM_listbox1->item(i)->text();
    return out;
}

// The comparison is case-sensitive and includes any part hidden behind the marker, so "AT" does
// not match "AT<hIdE>modem".
int Tf_messages::FindHistoryItem(const QString& text) const {
    for (int i = 0; i < ZEM_listbox1->count(); ++i)
        if (ZEM_listbox1->item(i)->text() == text) return i;
    return -1;
}

void Tf_messages::addToHistory(const QString& text) {
    // One sort per addition; letter case does not part words that belong together.
    QStringList items = History();
    items << text;
    const qsizetype added = items.size() - 1;
    // Row numbers are sorted instead of the texts, so the new entry can still be recognised
    // afterwards by its original index. With "beta", "Alpha" and the new "alpha", the order
    // becomes 1, 2, 0: "Alpha", "alpha", "beta".
    QList<qsizetype> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&items](qsizetype a, qsizetype b) {
        const int c = items[a].compare(items[b], Qt::CaseInsensitive);
        // Texts differing only in case fall back to an exact comparison, which gives them a fixed
        // order.
        return c != 0 ? c < 0 : items[a] < items[b];
    });
    // Clearing deletes the old items, so no QListWidgetItem pointer may be held across an
    // addition.
    ZEM_listbox1->clear();
    int selected = -1;
    for (qsizetype i : order) {
        // The count before insertion is the row the new entry is about to get; in the example
        // above that is 1.
        if (i == added) selected = ZEM_listbox1->count();
        ZEM_listbox1->addItem(items[i]);
    }
    ZEM_listbox1->setCurrentRow(selected);
}

void Tf_messages::SendCurrentMessage() {
    // A send is still running. The request is dropped, not queued, and this includes ticks of the
    // repeat timer.
    if (ZEM_grbutton1->Caption() != kSend) return;
    bool ok = false;
    // Only tests that the text parses as an integer. The value is discarded because the session
    // already received the speed as text.
    Edit2->text().toInt(&ok);
    if (!ok) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("Failed to convert speed to number."));
        CheckBox2->setChecked(false);
        Edit2->setFocus();
        return;
    }
    const QString text = Edit1->text();
    // Recording comes before the port check, so a message enters the history even when no port is
    // open.
    if (FindHistoryItem(text) == -1) addToHistory(text);
    if (!m_session || !m_session->Port1.IsOpen()) return;
    // Every character has UTF-8 bytes.
    const QChar missing =
        m_session->Encoding() == TextEncoding::Windows1252 ? FirstWithoutAnsiByte(text) : QChar();
    if (!missing.isNull()) {
        // Repeat is switched off first because the message box runs its own event loop, in which
        // the timer would go on firing and open further boxes.
        CheckBox2->setChecked(false);
        ShowMessage(QMessageBox::Critical,
                    QStringLiteral("Not sent: \"%1\" has no Windows-1252 byte.").arg(missing));
        return;
    }
    QByteArray data = m_session->EncodeText(text);
    // "abc" becomes "abc\r", bytes that already end in CR get no second one, and an empty message
    // stays empty.
    if (CheckBox1->isChecked() && !data.isEmpty() && !data.endsWith('\r')) data.append('\r');
    // The caption changes before the hand-over, so even a callback that runs before SendText()
    // returns leaves the button at "Send".
    ZEM_grbutton1->SetCaption(kWait);
    // The window may be destroyed before the send finishes; the callback then finds a null pointer
    // and does nothing.
    QPointer<Tf_messages> self(this);
    m_session->SendText(data, [self](const Sender::Result&) {
        if (self) self->ZEM_grbutton1->SetCaption(kSend);
    });
}

void Tf_messages::ListBox1Click() {
    QListWidgetItem* item = ZEM_listbox1->currentItem();
    // A Ctrl+click can deselect the current item, which remains current; the message field is then
    // left alone.
    if (!item || !item->isSelected()) return;
    const QString t = item->text();
    const qsizetype at = t.indexOf(kHide);
    // For "AT<hIdE>modem" the marker is at 2, so "AT" goes into the field. Column separators are
    // kept.
    Edit1->setText(at < 0 ? t : t.left(at));
}

void Tf_messages::ListBox1DblClick() {
    ListBox1Click();
    SendCurrentMessage();
}

void Tf_messages::ZEM_grbutton2Click() {
    // Deleting a QListWidgetItem also takes it out of its list, and selectedItems() returns a
    // separate list, so the loop is not disturbed.
    qDeleteAll(ZEM_listbox1->selectedItems());
    Edit1->clear();
    Edit1->setFocus();
}

void Tf_messages::CheckBox2Change() {
    if (!CheckBox2->isChecked()) {
        Timer1.stop();
        return;
    }
    bool ok = false;
    const int interval = Edit3->text().toInt(&ok);
    // An interval below 1 ms would send without pause; it counts as no interval.
    if (!ok || interval < 1) return;
    // Starting does not send at once: the first repeat comes one full interval later.
    Timer1.start(interval);
}

void Tf_messages::Edit3Change() {
    // Unticking stops the timer through CheckBox2Change(). A new interval takes effect only when
    // Repeat is ticked again.
    CheckBox2->setChecked(false);
}

void Tf_messages::Timer1Timer() {
    // If a send started at 1000 ms ends at 3500 ms with an interval of 1000, the ticks at 2000 and
    // 3000 are dropped and the next send starts at 4000.
    if (CheckBox2->isChecked()) SendCurrentMessage();
}

bool Tf_messages::SaveHistoryTo(const QString& path) const {
    QByteArray all;
    for (const QString& item : History())
        all += ToAnsi(item) + "\r\n";
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(all);
    // QSaveFile replaces the target only here, and commit() also fails if an earlier write did, so
    // the result of write() needs no check of its own.
    return f.commit();
}

bool Tf_messages::LoadHistoryFrom(const QString& path) {
    ZEM_listbox1->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray all = f.readAll();
    // readAll() cannot report a failure itself; a partial read shows only in error().
    if (f.error() != QFileDevice::NoError) return false;
    // The last line break ends a line and does not start another: "A\r\nB\r\n" would otherwise
    // split into three items instead of two. Files with bare LF load as well.
    if (all.endsWith('\n')) all.chop(1);
    // Splitting empty data would still yield one empty item.
    if (all.isEmpty()) return true;
    for (QByteArray line : all.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        ZEM_listbox1->addItem(FromAnsi(line));
    }
    return true;
}

void Tf_messages::MenuItem1Click() {
    const QString path = AskSavePath(DataFolder);
    if (path.isEmpty()) return;
    if (SaveHistoryTo(path))
        ShowMessage(QMessageBox::Information, QStringLiteral("File saved succesfully."));
    else
        ShowMessage(QMessageBox::Critical, QStringLiteral("Failed to save message list."));
}

void Tf_messages::MenuItem2Click() {
    const QString path = AskOpenPath(DataFolder);
    if (path.isEmpty()) return;
    if (!LoadHistoryFrom(path))
        ShowMessage(QMessageBox::Critical, QStringLiteral("Failed to open message list."));
}

void Tf_messages::Load(const SettingsStore& store, int instanceNumber) {
    DataFolder = QFileInfo(store.path()).absolutePath();
    const SettingsSnapshot ini = store.load();
    const QString s = sectionName(instanceNumber);
    RestoreWindowBounds(*this, ini, s);
    // The key "port" holds the message text, not a port name. Here and below, the current value is
    // the default, so a missing key leaves its control unchanged.
    Edit1->setText(ini.readString(s, QStringLiteral("port"), Edit1->text()));
    Edit2->setText(ini.readString(s, QStringLiteral("speed"), Edit2->text()));
    // The interval must be set before Repeat, because a change to it unticks that box and would
    // undo the restored state.
    Edit3->setText(ini.readString(s, QStringLiteral("interval"), Edit3->text()));
    CheckBox1->setChecked(ini.readBool(s, QStringLiteral("appendCR"), CheckBox1->isChecked()));
    // Restoring a ticked Repeat starts the timer through the toggled signal, using the interval
    // set just above.
    CheckBox2->setChecked(ini.readBool(s, QStringLiteral("repeat"), CheckBox2->isChecked()));
    ZEM_listbox1->clear();
    // A count far beyond any stored list would only spin through missing keys.
    const int count = ini.readInteger(s, QStringLiteral("count"), 0, 0, 1000000);
    for (int i = 0; i < count; ++i) {
        const QString item = ini.readString(s, QStringLiteral("msg_") + QString::number(i), {});
        // Missing and empty entries are skipped alike, so an empty history item does not survive a
        // save and reload.
        if (!item.isEmpty()) ZEM_listbox1->addItem(item);
    }
}

bool Tf_messages::Save(SettingsStore& store, int instanceNumber) const {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    const QStringList items = History();
    keys << qMakePair(QStringLiteral("port"), Edit1->text())
         << qMakePair(QStringLiteral("speed"), Edit2->text())
         << qMakePair(QStringLiteral("interval"), Edit3->text())
         << qMakePair(QStringLiteral("appendCR"), SettingsStore::boolText(CheckBox1->isChecked()))
         << qMakePair(QStringLiteral("repeat"), SettingsStore::boolText(CheckBox2->isChecked()))
         << qMakePair(QStringLiteral("count"), QString::number(items.size()));
    // write() removes no keys, so after shrinking from five items to three, msg_3 and msg_4 stay
    // in the file. The stored count keeps Load() from reading them.
    for (int i = 0; i < items.size(); ++i)
        keys << qMakePair(QStringLiteral("msg_") + QString::number(i), items[i]);
    return store.write(sectionName(instanceNumber), keys);
}
