/*
 * Builds a window that composes messages, keeps a sorted history of them, repeats them by timer
 * and edits automatic answers. setSession() supplies the session that sending needs; without one,
 * messages are just added to the history. A send checks the speed, records the text, has the
 * session's terminal prepare the bytes and hands them over, with m_sending blocking another send
 * until completion. The answer table holds the rules being edited, and its changes are passed on
 * to the session's AnswerRules. load() and save() keep the state by instance number; message lists
 * also go to and from separate files.
 */
#include "gui/sending/messageswindow.h"

#include "core/session/session.h"
#include "core/platform/codepage.h"
#include "core/settings/settingsstore.h"
#include "gui/settings/windowgeometry.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/listbox.h"
#include "gui/widgets/keyboard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QComboBox>
#include <QSaveFile>
#include <algorithm>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Splits a history item into the message and a tail that is not sent: clicking "ATZ<hIdE>reset"
// puts "ATZ" into the message field.
const QString kHide = QStringLiteral("<hIdE>");
// Marked here for translation and translated by tr() where used. The context must stay the class
// name, since tr() looks the texts up under it.
const char* const kSend = QT_TRANSLATE_NOOP("MessagesWindow", "Send");
const char* const kWait = QT_TRANSLATE_NOOP("MessagesWindow", "Wait");
const char* const kFilter = QT_TRANSLATE_NOOP("MessagesWindow", "Message Lists (*.mlist)");
// Far more than any list typed by hand; a bigger file is no message list.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;
// Starts a message list written as UTF-8; a list without it is Windows-1252.
const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

// Gives each instance its own settings section: number 2 uses "f_messages_2".
QString sectionName(int n) {
    return QStringLiteral("f_messages_") + QString::number(n);
}

// The answer table's columns.
enum RuleColumn { kWhen = 0, kAnswer = 1, kPause = 2, kLineEnd = 3 };

// The stored names of the file modes, in the box's order.
const QStringList& fileModeNames() {
    // The position of a name is the number of its FilePacing::Mode: load() casts the index to the
    // mode and save() goes the other way. A new mode has to take the same place here and in
    // fileModeBox, and the clamp in filePacing() must let it through.
    static const QStringList names = {QStringLiteral("chunks"), QStringLiteral("prompt"),
                                      QStringLiteral("pause")};
    return names;
}

// Takes zero and positive numbers, with spaces around them allowed: " 20 " gives 20. An empty
// text, "abc", "-5" or a number too large for an int gives the default.
int numberOr(const QString& text, int def) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 0 ? n : def;
}

} // namespace

// Widgets get their first values before the handlers are connected, so building the window starts
// no preview, repeat or rule update.
MessagesWindow::MessagesWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(tr("Prepared Messages"));
    setGeometry(449, 112, 470, 560);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(mono);

    // A label names the control it stands before, for screen readers too.
    auto mk = [this](const QString& t, QWidget* buddy = nullptr) {
        auto* label = new QLabel(t, this);
        if (buddy) label->setBuddy(buddy);
        return label;
    };
    messageEdit = new QLineEdit(QStringLiteral("message to send"), this);
    sendButton = new GradientButton(this);
    sendButton->setCaption(tr(kSend));
    deleteButton = new GradientButton(this);
    deleteButton->setCaption(tr("Delete"));
    historyList = new ListBox(this);
    historyList->setHideEndAfterString(kHide);
    historyList->setDisableString(QStringLiteral("<!--"));
    historyList->setColumnSeparator(QStringLiteral("||"));
    historyList->setColumnDefaultWidth(92);
    historyList->setLineColoring(true);
    historyList->setLineColorOdd(13421772);
    historyList->setLineColorEven(clWhite);
    historyList->setLineColorSelected(clYellow);
    // Starts from the list's present font for selected lines, so just the weight changes.
    StateFont bold = historyList->fontSelected();
    bold.font.setBold(true);
    historyList->setFontSelected(bold);
    historyList->setShowLinesAsHint(false);
    historyList->setSelectionMode(QAbstractItemView::SingleSelection);
    sendFileButton = new GradientButton(this);
    sendFileButton->setCaption(tr("Send File"));
    speedEdit = new QLineEdit(QStringLiteral("2"), this);
    appendCrBox = new QCheckBox(tr("Append line end"), this);
    appendCrBox->setChecked(true);
    // Text sends the characters ({#hh} and checksum names resolved); Hex
    // reads the field as bytes.
    entryModeBox = new QComboBox(this);
    entryModeBox->addItems({tr("Text"), tr("Hex")});
    entryModeBox->setToolTip(tr(
        "Hex: 01 03 00 0A, 0x01,0x03 or 0103000A. Both modes take {#hh} and "
        "{sum8} {xor8} {crc16modbus} {crc16ccitt} {crc32}."));
    intervalEdit = new QLineEdit(QStringLiteral("1000"), this);
    repeatBox = new QCheckBox(tr("Repeat"), this);
    // How a file goes out: a device that drops input while busy takes it line by line.
    fileModeBox = new QComboBox(this);
    // The order must match fileModeNames() and the numbers of FilePacing::Mode, because the index
    // is cast to the mode.
    fileModeBox->addItems({tr("In 32-byte chunks"), tr("Line by line after prompt"),
                           tr("Line by line with pause")});
    fileModeBox->setAccessibleName(tr("Send file"));
    // The first values of the prompt, pause and time-out come from a default FilePacing, the same
    // source filePacing() falls back on for unusable numbers.
    promptEdit = new QLineEdit(FilePacing().prompt, this);
    promptEdit->setAccessibleName(tr("Prompt pattern"));
    promptEdit->setToolTip(tr("The next line goes once a received line (or its start so far) "
                              "matches: * any run, ? one character, ; between patterns."));
    filePauseEdit = new QLineEdit(QString::number(FilePacing().pauseMs), this);
    filePauseEdit->setAccessibleName(tr("Pause between lines, ms"));
    // The validator restrains typing, not setText(), and it lets the field be empty; filePacing()
    // then takes the default pause.
    filePauseEdit->setValidator(new QIntValidator(0, kMaxAnswerPauseMs, filePauseEdit));
    fileTimeoutEdit = new QLineEdit(QString::number(FilePacing().timeoutMs), this);
    fileTimeoutEdit->setAccessibleName(tr("Prompt time-out, ms"));
    fileTimeoutEdit->setValidator(new QIntValidator(0, kMaxAnswerPauseMs, fileTimeoutEdit));

    // Answers by rule.
    answerRulesBox = new QCheckBox(tr("Answer rules on"), this);
    // The four columns and their headings follow the order of RuleColumn.
    answerTable = new QTableWidget(0, 4, this);
    answerTable->setHorizontalHeaderLabels(
        {tr("When a line matches"), tr("Send"), tr("Pause, ms"), tr("Line end")});
    answerTable->setAccessibleName(tr("Answer rules"));
    answerTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    answerTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table, as it leaves every other control.
    answerTable->setTabKeyNavigation(false);
    answerTable->verticalHeader()->hide();
    // With one row chosen at a time there is nothing to select all of.
    answerTable->setCornerButtonEnabled(false);
    // The table offers no accessor for its corner button, so it is looked up among the children;
    // if none is found, the name is left out.
    if (auto* corner = answerTable->findChild<QAbstractButton*>())
        corner->setAccessibleName(tr("Answer rules corner"));
    answerTable->horizontalHeader()->setSectionResizeMode(kWhen, QHeaderView::Stretch);
    answerTable->horizontalHeader()->setSectionResizeMode(kAnswer, QHeaderView::Stretch);
    answerTable->horizontalHeader()->setSectionResizeMode(kPause, QHeaderView::ResizeToContents);
    answerTable->horizontalHeader()->setSectionResizeMode(kLineEnd, QHeaderView::ResizeToContents);
    answerTable->setMinimumHeight(90);
    addRuleButton = new GradientButton(this);
    addRuleButton->setCaption(tr("Add"));
    addRuleButton->setAccessibleName(tr("Add answer rule"));
    removeRuleButton = new GradientButton(this);
    removeRuleButton->setCaption(tr("Remove"));
    removeRuleButton->setAccessibleName(tr("Remove answer rule"));
    for (GradientButton* b : {sendButton, deleteButton, sendFileButton, addRuleButton, removeRuleButton})
        b->setFixedHeight(22);
    // A placeholder until repeatChanged() starts the timer with the interval from the field.
    repeatTimer.setInterval(1000);

    auto* g = new QGridLayout(this);
    g->setContentsMargins(8, 8, 8, 8);
    g->setSpacing(4);
    // The bytes a Hex entry, an escape or a checksum stands for, before they go.
    bytesLabel = new QLabel(this);
    bytesLabel->setObjectName(QStringLiteral("bytesLabel"));
    bytesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wrapped, a long preview takes lines instead of widening the window.
    bytesLabel->setWordWrap(true);
    g->addWidget(mk(tr("Message"), messageEdit), 0, 0);
    g->addWidget(messageEdit, 0, 1, 1, 2);
    g->addWidget(sendButton, 0, 3);
    g->addWidget(bytesLabel, 1, 1, 1, 3);
    g->addWidget(mk(tr("History"), historyList), 2, 0, Qt::AlignTop);
    // Readers take no name from the label before a list or an edit.
    historyList->setAccessibleName(tr("History"));
    messageEdit->setAccessibleName(tr("Message"));
    speedEdit->setAccessibleName(tr("Speed, ms/char"));
    intervalEdit->setAccessibleName(tr("Interval, ms"));
    g->addWidget(historyList, 2, 1, 1, 2);
    g->addWidget(deleteButton, 2, 3, Qt::AlignTop);
    g->addWidget(mk(tr("File")), 3, 0);
    g->addWidget(sendFileButton, 3, 1);
    auto* entryLabel = mk(tr("Entry"));
    entryLabel->setBuddy(entryModeBox);
    g->addWidget(entryLabel, 3, 2, Qt::AlignRight);
    g->addWidget(entryModeBox, 3, 3);
    g->addWidget(mk(tr("Speed"), speedEdit), 4, 0);
    g->addWidget(speedEdit, 4, 1);
    g->addWidget(mk(tr("ms/char")), 4, 2);
    g->addWidget(appendCrBox, 4, 3);
    g->addWidget(mk(tr("Interval"), intervalEdit), 5, 0);
    g->addWidget(intervalEdit, 5, 1);
    g->addWidget(mk(tr("ms")), 5, 2);
    g->addWidget(repeatBox, 5, 3);
    g->addWidget(mk(tr("Send file"), fileModeBox), 6, 0);
    g->addWidget(fileModeBox, 6, 1, 1, 3);
    auto* paceRow = new QHBoxLayout;
    paceRow->addWidget(promptEdit, 2);
    paceRow->addWidget(mk(tr("Time-out"), fileTimeoutEdit));
    paceRow->addWidget(fileTimeoutEdit, 1);
    paceRow->addWidget(mk(tr("Pause")), 0);
    paceRow->addWidget(filePauseEdit, 1);
    paceRow->addWidget(mk(tr("ms")));
    g->addWidget(mk(tr("Prompt"), promptEdit), 7, 0);
    g->addLayout(paceRow, 7, 1, 1, 3);
    auto* rules = new QGroupBox(tr("Answers by rule"), this);
    auto* rulesLayout = new QVBoxLayout(rules);
    rulesLayout->setContentsMargins(6, 4, 6, 6);
    rulesLayout->setSpacing(4);
    auto* rulesTop = new QHBoxLayout;
    rulesTop->addWidget(answerRulesBox, 1);
    rulesTop->addWidget(addRuleButton);
    rulesTop->addWidget(removeRuleButton);
    rulesLayout->addLayout(rulesTop);
    rulesLayout->addWidget(answerTable, 1);
    g->addWidget(rules, 8, 0, 1, 4);
    // The history and the answer rules share the extra height when the window grows; the other
    // rows keep theirs.
    g->setRowStretch(2, 1);
    g->setRowStretch(8, 1);
    g->setColumnStretch(1, 1);

    // Save and load sit on the history's own menu, where the lists live.
    historyMenu = new QMenu(this);
    saveAction = historyMenu->addAction(tr("&Save to File"));
    loadAction = historyMenu->addAction(tr("&Load from File"));
    cancelAction = historyMenu->addAction(tr("&Cancel"));
    // Tab follows the grid row by row; Escape closes the window.
    SetTabOrder({messageEdit, sendButton, historyList, deleteButton, sendFileButton, entryModeBox,
                 speedEdit, appendCrBox, intervalEdit, repeatBox, fileModeBox, promptEdit,
                 fileTimeoutEdit, filePauseEdit, answerRulesBox, addRuleButton, removeRuleButton,
                 answerTable});
    CloseOnEscape(this);
    historyList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(historyList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { historyMenu->popup(historyList->mapToGlobal(p)); });
    MenuFromKeyboard(historyList);
    connect(saveAction, &QAction::triggered, this, [this] { saveHistory(); });
    connect(loadAction, &QAction::triggered, this, [this] { loadHistory(); });

    sendButton->onClick = [this](QObject*) { sendCurrentMessage(); };
    deleteButton->onClick = [this](QObject*) { deleteSelected(); };
    // The window does not read the file itself. Whoever handles the signal can get the way of
    // sending from filePacing().
    sendFileButton->onClick = [this](QObject*) { Q_EMIT sendFileRequested(); };
    connect(messageEdit, &QLineEdit::returnPressed, this, [this] { sendCurrentMessage(); });
    // Only a paste brings line breaks or a copied line's stamp into the field.
    connect(messageEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
        // setText() runs this handler again with the cleaned text; the preview is updated in the
        // pass that finds nothing left to clean.
        const QString clean = PastedFieldText(t);
        if (clean != t) messageEdit->setText(clean);
        else updateBytesLabel();
    });
    connect(entryModeBox, &QComboBox::currentIndexChanged, this, [this] { updateBytesLabel(); });
    connect(appendCrBox, &QCheckBox::toggled, this, [this] { updateBytesLabel(); });
    // Needed besides currentItemChanged below: a click on the item that is already current changes
    // no current item, yet should fill the message again.
    connect(historyList, &QListWidget::itemClicked, this, [this] { historyClicked(); });
    // Moving through the history with the keys fills the message as a click
    // does; the entry a send selects leaves the message as it was typed.
    connect(historyList, &QListWidget::currentItemChanged, this, [this] {
        if (historyList->hasFocus()) historyClicked();
    });
    connect(historyList, &QListWidget::itemDoubleClicked, this, [this] { historyDoubleClicked(); });
    connect(repeatBox, &QCheckBox::toggled, this, [this] { repeatChanged(); });
    connect(intervalEdit, &QLineEdit::textChanged, this, [this] { intervalChanged(); });
    // Speed edits reach the session as they are typed. Without a session they wait in the field,
    // and setSession() passes the text on.
    connect(speedEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (m_session) m_session->setSpeedText(t);
    });
    connect(&repeatTimer, &QTimer::timeout, this, [this] { onRepeatTimer(); });
    connect(fileModeBox, &QComboBox::currentIndexChanged, this, [this] { updateFileFields(); });
    // The signal comes with a change of index, so the first enabled state has to be set by hand.
    updateFileFields();
    addRuleButton->onClick = [this](QObject*) { addAnswerRule(); };
    removeRuleButton->onClick = [this](QObject*) { removeAnswerRule(); };
    // Fires for cells set by code as well as by the user. m_fillingRules keeps half-filled rows
    // from being applied while the table is being built.
    connect(answerTable, &QTableWidget::itemChanged, this, [this] {
        if (!m_fillingRules) applyAnswerRules();
    });
    // Switches answering on or off without touching the rules in the table.
    connect(answerRulesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_answers) m_answers->setEnabled(on);
    });

    // The message box and the two file dialogs are called through these members, so assigning
    // another function replaces the dialog without changing the code that uses it.
    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
        box.exec();
    };
    askSavePath = [this](const QString& folder) {
        QFileDialog d(this, tr("Save to File"), folder, tr(kFilter));
        d.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets this one: "modem" is saved as "modem.mlist". A
        // cancelled dialog gives an empty path, on which saveHistory() stops.
        d.setDefaultSuffix(QStringLiteral("mlist"));
        return d.exec() == QDialog::Accepted ? d.selectedFiles().value(0) : QString();
    };
    askOpenPath = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, tr("Load from File"), folder,
                                            tr(kFilter));
    };
}

// If the session went first, it took its child along and the pointer reads null, which delete
// accepts.
MessagesWindow::~MessagesWindow() {
    // The rules are the session's child; without this window nobody edits them.
    delete m_answers.data();
}

// May be called again with another session, or with null to detach. The old rules object goes
// first, or the previous session would go on answering. The new one starts empty, gets the table's
// rules and is then switched as the box says.
void MessagesWindow::setSession(Session* session) {
    if (m_answers) delete m_answers.data();
    m_session = session;
    if (!m_session) return;
    m_session->setSpeedText(speedEdit->text());
    // The session's own: it goes with the session.
    m_answers = new AnswerRules(*m_session, {}, m_session);
    applyAnswerRules();
    m_answers->setEnabled(answerRulesBox->isChecked());
}

FilePacing MessagesWindow::filePacing() const {
    FilePacing p;
    // The clamp turns the index -1 of a box with no choice into mode 0.
    p.mode = FilePacing::Mode(std::clamp(fileModeBox->currentIndex(), 0, 2));
    p.prompt = promptEdit->text();
    // An unusable entry keeps the default already in p. The values are read in all modes, also
    // from fields that are disabled at the moment.
    p.pauseMs = numberOr(filePauseEdit->text(), p.pauseMs);
    p.timeoutMs = numberOr(fileTimeoutEdit->text(), p.timeoutMs);
    return p;
}

// Sets the fields of the other modes too, so their values are there when the user changes the
// mode. A changed index also updates which fields are enabled, through the box's signal.
void MessagesWindow::setFilePacing(const FilePacing& pacing) {
    fileModeBox->setCurrentIndex(int(pacing.mode));
    promptEdit->setText(pacing.prompt);
    filePauseEdit->setText(QString::number(pacing.pauseMs));
    fileTimeoutEdit->setText(QString::number(pacing.timeoutMs));
}

// The prompt and its time-out belong to prompt mode and the pause to pause mode; sending in chunks
// uses none of the three, so all are disabled.
void MessagesWindow::updateFileFields() {
    const auto mode = FilePacing::Mode(fileModeBox->currentIndex());
    promptEdit->setEnabled(mode == FilePacing::Mode::Prompt);
    fileTimeoutEdit->setEnabled(mode == FilePacing::Mode::Prompt);
    filePauseEdit->setEnabled(mode == FilePacing::Mode::Pause);
}

// Callers raise m_fillingRules around this, because each setItem() emits itemChanged and would
// otherwise apply a row whose later cells are still missing.
void MessagesWindow::appendRuleRow(const AnswerRule& rule) {
    const int row = answerTable->rowCount();
    answerTable->insertRow(row);
    answerTable->setItem(row, kWhen, new QTableWidgetItem(rule.pattern));
    answerTable->setItem(row, kAnswer, new QTableWidgetItem(rule.answer));
    answerTable->setItem(row, kPause, new QTableWidgetItem(QString::number(rule.pauseMs)));
    auto* end = new QTableWidgetItem;
    // Without the editable flag the cell is just a check box and takes no text.
    end->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    end->setCheckState(rule.appendLineEnd ? Qt::Checked : Qt::Unchecked);
    answerTable->setItem(row, kLineEnd, end);
}

// Reads the rules from the table as it stands. Rows with a blank pattern are left out, so a rule's
// index may differ from its row: if row 0 is blank, row 1 becomes rule 0.
QList<AnswerRule> MessagesWindow::answerRules() const {
    QList<AnswerRule> rules;
    const auto text = [this](int row, int column) {
        const QTableWidgetItem* item = answerTable->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < answerTable->rowCount(); ++row) {
        AnswerRule r;
        r.pattern = text(row, kWhen);
        // Trimming serves this test alone; the rule keeps the pattern's spaces as typed.
        if (r.pattern.trimmed().isEmpty()) continue;
        r.answer = text(row, kAnswer);
        // An empty or negative pause gives the rule's default, and one above kMaxAnswerPauseMs is
        // cut to that limit.
        r.pauseMs = std::min(numberOr(text(row, kPause), r.pauseMs), kMaxAnswerPauseMs);
        const QTableWidgetItem* end = answerTable->item(row, kLineEnd);
        // A row without this cell counts as checked.
        r.appendLineEnd = !end || end->checkState() == Qt::Checked;
        rules.append(r);
    }
    return rules;
}

// The flag turns many updates into one: three rules have twelve cells, yet the session gets the
// finished list once.
void MessagesWindow::setAnswerRules(const QList<AnswerRule>& rules) {
    m_fillingRules = true;
    answerTable->setRowCount(0);
    for (const AnswerRule& r : rules)
        appendRuleRow(r);
    m_fillingRules = false;
    applyAnswerRules();
}

// Does nothing once the table has kMaxAnswerRules rows. The new row is not applied here; what the
// user enters into its cells is applied through itemChanged.
void MessagesWindow::addAnswerRule() {
    if (answerTable->rowCount() >= kMaxAnswerRules) return;
    m_fillingRules = true;
    appendRuleRow(AnswerRule{});
    m_fillingRules = false;
    const int row = answerTable->rowCount() - 1;
    answerTable->setCurrentCell(row, kWhen);
    answerTable->setFocus();
    // Opens the pattern cell for typing at once.
    answerTable->editItem(answerTable->item(row, kWhen));
}

void MessagesWindow::removeAnswerRule() {
    const int row = answerTable->currentRow();
    if (row < 0) return;
    answerTable->removeRow(row);
    // Removing a row emits no itemChanged, so the shorter list has to be applied here.
    applyAnswerRules();
}

// Without a session there is no rules object; the table keeps the edits and setSession() applies
// them later.
void MessagesWindow::applyAnswerRules() {
    if (m_answers) m_answers->setRules(answerRules());
}

// Gives the full texts in list order, tails behind kHide included, so saving keeps them.
QStringList MessagesWindow::history() const {
    QStringList out;
    for (int i = 0; i < historyList->count(); ++i)
        out << historyList->item(i)->text();
    return out;
}

// Compares the full text, with letter case: neither "atz" nor "ATZ<hIdE>reset" counts as "ATZ".
// Returns -1 when there is no such item.
int MessagesWindow::findHistoryItem(const QString& text) const {
    for (int i = 0; i < historyList->count(); ++i)
        if (historyList->item(i)->text() == text) return i;
    return -1;
}

// Sorts indexes rather than texts, so the added item can still be told apart afterwards. Adding
// "AT" to "at" and "ATZ" gives "AT", "at", "ATZ": the first two are equal without case, so the
// exact comparison decides. Rows are rebuilt, so list item pointers from before the call are dead.
void MessagesWindow::addToHistory(const QString& text) {
    // One sort per addition; letter case does not part words that belong together.
    QStringList items = history();
    items << text;
    const qsizetype added = items.size() - 1;
    QList<qsizetype> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&items](qsizetype a, qsizetype b) {
        const int c = items[a].compare(items[b], Qt::CaseInsensitive);
        return c != 0 ? c < 0 : items[a] < items[b];
    });
    historyList->clear();
    int selected = -1;
    for (qsizetype i : order) {
        // The count before the append is the row the new item will get.
        if (i == added) selected = historyList->count();
        historyList->addItem(items[i]);
    }
    historyList->setCurrentRow(selected);
}

// Shared by the button, Enter, a double click and the repeat timer. A call during a running send
// is dropped, not queued, so a repeat interval shorter than the transmission skips ticks.
void MessagesWindow::sendCurrentMessage() {
    if (m_sending) return;
    bool ok = false;
    // Just checks that the field is a number; the session already has the speed from the field's
    // own handler.
    speedEdit->text().toInt(&ok);
    if (!ok) {
        showMessage(QMessageBox::Critical, tr("Failed to convert speed to number."));
        repeatBox->setChecked(false);
        speedEdit->setFocus();
        return;
    }
    const QString text = messageEdit->text();
    // Recorded before the port and the entry are checked, so a message is kept even if it cannot
    // go out now.
    if (findHistoryItem(text) == -1) addToHistory(text);
    // A closed port ends the call without a message and leaves Repeat ticked, so a running repeat
    // starts sending once the port is open.
    if (!m_session || !m_session->port1.isOpen()) return;
    const SendBytes prepared =
        m_session->terminal().prepare(text, entryMode(), appendCrBox->isChecked());
    if (!prepared.ok()) {
        // Unticked before the box opens: the box runs its own event loop, in which the repeat
        // timer could fire and bring up a second one.
        repeatBox->setChecked(false);
        showMessage(QMessageBox::Critical, tr("Not sent: ") + prepared.error + QLatin1Char('.'));
        messageEdit->setFocus();
        // A negative position means the error has no place in the text, and the cursor stays where
        // it is.
        if (prepared.errorAt >= 0) messageEdit->setCursorPosition(int(prepared.errorAt));
        return;
    }
    const QByteArray data = prepared.bytes;
    // Set before sendText(), so that a completion arriving during that call is not overwritten and
    // the button does not stay on "Wait".
    m_sending = true;
    sendButton->setCaption(tr(kWait));
    // The completion may come after the window is gone; the guarded pointer is then null and the
    // callback does nothing. The result is not looked at, so the button is released whichever way
    // the send ended.
    QPointer<MessagesWindow> self(this);
    m_session->sendText(data, [self](const Sender::Result&) {
        if (!self) return;
        self->m_sending = false;
        self->sendButton->setCaption(tr(kSend));
    });
}

// Previews the entry while it is typed and shows errors in place of the bytes, without a dialog.
// With a session the preview follows its terminal and the line-end box; without one the text is
// parsed as Windows-1252 and no line end is added.
void MessagesWindow::updateBytesLabel() {
    const QString text = messageEdit->text();
    const EntryMode mode = entryMode();
    // Plain text is what it says; only hex, escapes and checksums need showing.
    if (mode == EntryMode::Text && !text.contains(QLatin1Char('{'))) {
        bytesLabel->clear();
        return;
    }
    // What Send writes, the line end included.
    const SendBytes r = m_session ? m_session->terminal().bytesFor(text, mode, appendCrBox->isChecked())
                                  : ParseEntry(text, mode, TextEncoding::Windows1252);
    if (!r.ok()) {
        // Dark red as designed; lighter on a dark palette, where it would not read.
        bytesLabel->setStyleSheet(
            QStringLiteral("color: %1")
                .arg(ReadableTextColor(QColor(0xC0, 0, 0), palette().color(QPalette::Window)).name()));
        bytesLabel->setText(r.error);
        return;
    }
    // Removes the red of an earlier error.
    bytesLabel->setStyleSheet(QString());
    // Shows at most 64 bytes, while the count is the full one: 65 bytes read "65 bytes:", then 64
    // hex pairs and " ...".
    QString shown = QString::fromLatin1(r.bytes.left(64).toHex(' ').toUpper());
    if (r.bytes.size() > 64) shown += QStringLiteral(" ...");
    bytesLabel->setText(tr("%1 bytes: %2").arg(r.bytes.size()).arg(shown));
}

EntryMode MessagesWindow::entryMode() const {
    // Index 1 is Hex, as the items were added in the constructor; no selection counts as Text.
    return entryModeBox->currentIndex() == 1 ? EntryMode::Hex : EntryMode::Text;
}

void MessagesWindow::setEntryMode(EntryMode mode) {
    entryModeBox->setCurrentIndex(mode == EntryMode::Hex ? 1 : 0);
}

// Copies the current item into the message field up to the first kHide. An item that is current
// but not selected is ignored.
void MessagesWindow::historyClicked() {
    QListWidgetItem* item = historyList->currentItem();
    if (!item || !item->isSelected()) return;
    const QString t = item->text();
    const qsizetype at = t.indexOf(kHide);
    messageEdit->setText(at < 0 ? t : t.left(at));
}

// The message must be filled first, since the send reads the field and not the list.
void MessagesWindow::historyDoubleClicked() {
    historyClicked();
    sendCurrentMessage();
}

void MessagesWindow::deleteSelected() {
    // Deleting an item takes it out of the list. The message is cleared afterwards because the
    // change of current item may have filled in a neighbour's text.
    qDeleteAll(historyList->selectedItems());
    messageEdit->clear();
    messageEdit->setFocus();
}

// Ticking the box starts the timer but sends nothing at once: with 1000 in the field, the first
// message goes a second later.
void MessagesWindow::repeatChanged() {
    if (!repeatBox->isChecked()) {
        repeatTimer.stop();
        return;
    }
    bool ok = false;
    const int interval = intervalEdit->text().toInt(&ok);
    // An interval below 1 ms would send without pause; it counts as no interval.
    if (!ok || interval < 1) return;
    repeatTimer.start(interval);
}

// Any edit ends the repeat, so a half-typed number such as the 1 of 1000 does not become the
// interval. Ticking the box again takes the new value.
void MessagesWindow::intervalChanged() {
    repeatBox->setChecked(false);
}

void MessagesWindow::onRepeatTimer() {
    if (repeatBox->isChecked()) sendCurrentMessage();
}

// Returns false on failure and sets *lost just when a character could not be encoded. It does not
// reset *lost, so the caller starts it at false; null is accepted.
bool MessagesWindow::saveHistoryTo(const QString& path, bool* lost) const {
    QString text;
    for (const QString& item : history())
        text += item + QStringLiteral("\r\n");
    // Windows-1252 as ever while every item fits, so older readers still take
    // the file; else UTF-8 behind a byte-order mark, which keeps every character.
    // Windows-1252 bytes that begin like the mark would be read back as UTF-8.
    QByteArray all;
    // Empty when some character has no exact Windows-1252 form, which leads to the UTF-8 branch.
    const std::optional<QByteArray> ansi = ToAnsiExact(text);
    if (ansi && !ansi->startsWith(kUtf8Mark)) {
        all = *ansi;
    } else {
        const QByteArray utf8 = text.toUtf8();
        // Reading the bytes back shows whether the text survives: an unpaired surrogate, for one,
        // comes back as a replacement character. Nothing has been written yet, so an existing file
        // stays as it is.
        if (QString::fromUtf8(utf8) != text) {
            if (lost) *lost = true;
            return false;
        }
        all = kUtf8Mark + utf8;
    }
    // Writes to a temporary file that replaces the target in commit(). A failed write also makes
    // commit() return false, which is why write() goes unchecked, and the old file then remains.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(all);
    return f.commit();
}

bool MessagesWindow::loadHistoryFrom(const QString& path) {
    // Cleared before the file is looked at, so a failed load leaves an empty history.
    historyList->clear();
    // Opened without waiting, so a FIFO with no writer cannot hang the
    // window; only a regular file of a list's size is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Looks at the open descriptor, not at the path again, so the file checked is the one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxListBytes) {
        ::close(fd);
        return false;
    }
    QFile f;
    // Once this succeeds, f owns the descriptor and closes it on each later return; if it fails,
    // the descriptor still has to be closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // A file that grew since the look above is cut at the bound.
    QByteArray all = f.read(kMaxListBytes + 1);
    // One byte more than the bound was asked for, which tells a file of exactly 4194304 bytes,
    // accepted, from a longer one, refused.
    if (f.error() != QFileDevice::NoError || all.size() > kMaxListBytes) return false;
    const bool utf8 = all.startsWith(kUtf8Mark);
    if (utf8) all.remove(0, kUtf8Mark.size());
    // The last item ends in a line break too: "a\r\nb\r\n" would split into three parts, the last
    // one empty. Dropping one newline leaves two.
    if (all.endsWith('\n')) all.chop(1);
    // Splitting an empty array still gives one empty part, which would show up as a blank item.
    if (all.isEmpty()) return true;
    for (QByteArray line : all.split('\n')) {
        // Lines ending in a bare newline are accepted as well as those with a carriage return
        // before it.
        if (line.endsWith('\r')) line.chop(1);
        historyList->addItem(utf8 ? QString::fromUtf8(line) : FromAnsi(line));
    }
    return true;
}

void MessagesWindow::saveHistory() {
    const QString path = askSavePath(dataFolder);
    if (path.isEmpty()) return;
    bool lost = false;
    if (saveHistoryTo(path, &lost))
        showMessage(QMessageBox::Information, tr("File saved succesfully."));
    else if (lost)
        showMessage(
            QMessageBox::Critical,
            tr("Not saved: a character of the list cannot be written to a file."));
    else
        showMessage(QMessageBox::Critical, tr("Failed to save message list."));
}

void MessagesWindow::loadHistory() {
    const QString path = askOpenPath(dataFolder);
    if (path.isEmpty()) return;
    if (!loadHistoryFrom(path))
        showMessage(QMessageBox::Critical, tr("Failed to open message list."));
}

// Most fields pass their present value as the default, so a missing key leaves them as they are.
// Setting them runs the connected handlers, which makes the order matter in places.
void MessagesWindow::load(const SettingsStore& store, int instanceNumber) {
    dataFolder = QFileInfo(store.path()).absolutePath();
    const SettingsSnapshot ini = store.load();
    const QString s = sectionName(instanceNumber);
    RestoreWindowBounds(*this, ini, s);
    // The message text is stored under the key "port"; save() uses the same name.
    messageEdit->setText(ini.readString(s, QStringLiteral("port"), messageEdit->text()));
    speedEdit->setText(ini.readString(s, QStringLiteral("speed"), speedEdit->text()));
    intervalEdit->setText(ini.readString(s, QStringLiteral("interval"), intervalEdit->text()));
    appendCrBox->setChecked(ini.readBool(s, QStringLiteral("appendCR"), appendCrBox->isChecked()));
    setEntryMode(ini.readString(s, QStringLiteral("entry_mode"), QString())
                         .compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0
                     ? EntryMode::Hex
                     : EntryMode::Text);
    // Must follow the interval: intervalChanged() unticks Repeat when that text changes, and
    // repeatChanged() reads the interval as soon as the box is ticked.
    repeatBox->setChecked(ini.readBool(s, QStringLiteral("repeat"), repeatBox->isChecked()));
    FilePacing pacing;
    // The name is matched without regard to case. An unknown one gives -1, which max() turns into
    // mode 0, "chunks".
    const int mode = int(fileModeNames().indexOf(
        ini.readString(s, QStringLiteral("file_mode"), fileModeNames().first()).toLower()));
    pacing.mode = FilePacing::Mode(std::max(mode, 0));
    pacing.prompt = ini.readString(s, QStringLiteral("file_prompt"), pacing.prompt);
    pacing.pauseMs = ini.readInteger(s, QStringLiteral("file_pause"), pacing.pauseMs, 0, kMaxAnswerPauseMs);
    pacing.timeoutMs =
        ini.readInteger(s, QStringLiteral("file_timeout"), pacing.timeoutMs, 0, kMaxAnswerPauseMs);
    setFilePacing(pacing);
    // The rules as read are kept so that save() can tell whether the user changed them.
    m_storedAnswerRules = LoadAnswerRules(ini, instanceNumber, &m_loadNotice);
    setAnswerRules(m_storedAnswerRules);
    answerRulesBox->setChecked(LoadAnswerRulesOn(ini, instanceNumber));
    historyList->clear();
    // A count far beyond any stored list would only spin through missing keys.
    const int count = ini.readInteger(s, QStringLiteral("count"), 0, 0, 1000000);
    // Items keep their stored order. Missing or empty ones are skipped, so the list may come out
    // shorter than the count.
    for (int i = 0; i < count; ++i) {
        const QString item = ini.readString(s, QStringLiteral("msg_") + QString::number(i), {});
        if (!item.isEmpty()) historyList->addItem(item);
    }
}

// Writes two sections in turn. If the first write fails, the second is not tried and false is
// returned.
bool MessagesWindow::save(SettingsStore& store, int instanceNumber) const {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    const QStringList items = history();
    keys << qMakePair(QStringLiteral("port"), messageEdit->text())
         << qMakePair(QStringLiteral("speed"), speedEdit->text())
         << qMakePair(QStringLiteral("interval"), intervalEdit->text())
         << qMakePair(QStringLiteral("appendCR"), SettingsStore::boolText(appendCrBox->isChecked()))
         << qMakePair(QStringLiteral("repeat"), SettingsStore::boolText(repeatBox->isChecked()))
         << qMakePair(QStringLiteral("entry_mode"),
                      entryMode() == EntryMode::Hex ? QStringLiteral("hex") : QStringLiteral("text"))
         << qMakePair(QStringLiteral("count"), QString::number(items.size()));
    const FilePacing pacing = filePacing();
    keys << qMakePair(QStringLiteral("file_mode"), fileModeNames().value(int(pacing.mode)))
         << qMakePair(QStringLiteral("file_prompt"), pacing.prompt)
         << qMakePair(QStringLiteral("file_pause"), QString::number(pacing.pauseMs))
         << qMakePair(QStringLiteral("file_timeout"), QString::number(pacing.timeoutMs));
    // Numbered from 0 without gaps. Keys beyond the new count are not read again: after a list
    // shrinks from five items to three, load() stops at msg_2.
    for (int i = 0; i < items.size(); ++i)
        keys << qMakePair(QStringLiteral("msg_") + QString::number(i), items[i]);
    if (!store.write(sectionName(instanceNumber), keys)) return false;
    const QList<AnswerRule> rules = answerRules();
    // The switch has to be the first key of this list, because resize(1) below keeps just that one
    // when the rules are unchanged.
    QList<QPair<QString, QString>> ruleKeys = AnswerRuleKeys(rules, answerRulesBox->isChecked());
    // Rules as stored: only the switch may have changed.
    if (rules == m_storedAnswerRules) ruleKeys.resize(1);
    if (!store.write(QStringLiteral("f_settings_") + QString::number(instanceNumber), ruleKeys))
        return false;
    // Updated after both writes succeeded; after a failure the next save still sees the rules as
    // changed and writes them again.
    m_storedAnswerRules = rules;
    return true;
}
