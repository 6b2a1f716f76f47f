/*
 * Lets the user choose which received lines are dropped, collected or coloured, and keeps those
 * choices in the widgets themselves. rules() reads the check boxes and edits into a FilterRules
 * value, and each matching call builds a fresh one, so an edit counts at once. Colour rules live
 * in the items of a list: every change reads them out with colorRules(), alters that copy and
 * hands it to setColorRules(), which rebuilds the list and signals once. load() fills the controls
 * and remembers the colour rules it found, and save() compares against them to decide whether they
 * need writing.
 */
#include "gui/filter/filterwindow.h"

#include "gui/display/scrolllist.h"
#include "core/display/storedline.h"
#include "core/filter/filterrules.h"
#include "core/platform/codepage.h"
#include "core/settings/settingsstore.h"
#include "gui/settings/windowgeometry.h"
#include "gui/widgets/colors.h"
#include "gui/widgets/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Instance 2 gives f_filter_2. load() and save() both build the name here, so they cannot drift
// apart.
QString sectionName(int instanceNumber) {
    return QStringLiteral("f_filter_") + QString::number(instanceNumber);
}
} // namespace

// The defaults are put into the widgets before any signal is connected, so construction emits no
// rulesChanged(). Qt::Window gives the widget a frame of its own although it has a parent.
FilterWindow::FilterWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(tr("Filter & Find"));
    setGeometry(351, 286, 335, 387);
    // Only a first floor: once the layout is filled, it is raised to the layout's own minimum if
    // that is taller.
    setMinimumHeight(220);

    ignoreEmptyBox = new QCheckBox(tr("Ignore empty lines"), this);
    ignoreDuplicatesBox = new QCheckBox(tr("Ignore dublicated messages"), this);
    ignoreDuplicatesBox->setChecked(true);
    ignoreFilteringBox =
        new QCheckBox(tr("Ignore messages containing (; or space separated):"), this);
    // This text also stays when the settings hold no filter key, because load() passes the current
    // text as its fallback.
    filterListEdit = new QLineEdit(QStringLiteral("skip*;these;"), this);
    collectBox = new QCheckBox(tr("Collect lines that contain (; or space separated):"), this);
    findListEdit = new QLineEdit(QStringLiteral("*collect;these*;"), this);

    auto* colorRulesLabel = new QLabel(
        tr("Colour lines that contain (pattern, colour; up to %1):").arg(kMaxColorRules), this);
    colorPatternEdit = new QLineEdit(this);
    colorPatternEdit->setObjectName(QStringLiteral("colorPatternEdit"));
    colorPatternEdit->setPlaceholderText(QStringLiteral("*ERROR*"));
    colorRulesLabel->setBuddy(colorPatternEdit);
    colorButton = new QPushButton(this);
    colorButton->setObjectName(QStringLiteral("colorButton"));
    colorButton->setToolTip(tr("Colour of the rule"));
    colorButton->setFixedWidth(32);
    addColorRuleButton = new QPushButton(tr("Add"), this);
    addColorRuleButton->setObjectName(QStringLiteral("addColorRuleButton"));
    removeColorRuleButton = new QPushButton(tr("Remove"), this);
    removeColorRuleButton->setObjectName(QStringLiteral("removeColorRuleButton"));
    colorRuleList = new QListWidget(this);
    colorRuleList->setObjectName(QStringLiteral("colorRuleList"));
    colorRuleList->setMaximumHeight(72);
    patternNoteLabel = new QLabel(this);
    patternNoteLabel->setObjectName(QStringLiteral("patternNoteLabel"));
    patternNoteLabel->setWordWrap(true);
    // The note quotes what the user typed. As plain text a pattern such as <b> is shown as it is
    // and not taken for markup.
    patternNoteLabel->setTextFormat(Qt::PlainText);
    // Needs colorButton to exist already. The colour starts as red, from the member's initialiser.
    showRuleColor();

    collectList = new ScrollList(this);
    collectList->setMaxLineCount(5000);
    collectList->setFillDirection(dirFromTop);
    collectList->setSelectedColor(clRed);
    collectList->setSelectedBackground(clBtnFace);
    collectList->setBorderVisible(true);
    collectList->setWrapText(false);
    // Nothing is typed here: Tab moves on, and Escape closes the window.
    collectList->setTabTyped(false);
    collectList->setAccessibleName(tr("Collected lines"));
    filterListEdit->setAccessibleName(tr("Ignored texts"));
    findListEdit->setAccessibleName(tr("Collected texts"));
    colorPatternEdit->setAccessibleName(tr("Pattern of the colour rule"));
    colorButton->setAccessibleName(tr("Colour of the rule"));
    colorRuleList->setAccessibleName(tr("Colour rules"));
    CloseOnEscape(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(ignoreEmptyBox);
    layout->addWidget(ignoreDuplicatesBox);
    layout->addWidget(ignoreFilteringBox);
    layout->addWidget(filterListEdit);
    layout->addWidget(collectBox);
    layout->addWidget(findListEdit);
    layout->addWidget(colorRulesLabel);
    auto* ruleRow = new QHBoxLayout;
    ruleRow->addWidget(colorPatternEdit, 1);
    ruleRow->addWidget(colorButton);
    ruleRow->addWidget(addColorRuleButton);
    ruleRow->addWidget(removeColorRuleButton);
    layout->addLayout(ruleRow);
    layout->addWidget(colorRuleList);
    layout->addWidget(patternNoteLabel);
    // The one stretch factor in this column, so extra height goes to the collected lines and the
    // rows above keep theirs.
    layout->addWidget(collectList, 1);
    // Restored bounds never squeeze the rows above the collect list.
    setMinimumHeight(std::max(minimumHeight(), minimumSizeHint().height()));

    collectMenu = new QMenu(this);
    // Mnemonics of their own, so the menu works from the keyboard.
    clearAction = collectMenu->addAction(tr("C&lear List"));
    copyAction = collectMenu->addAction(tr("&Copy to Clipboard"));
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The shortcut belongs to the list: Ctrl+C in an edit copies the edit's text.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut context is judged by the widgets the action was added to, so this call is what
    // makes Ctrl+C work while the list has the focus.
    collectList->addAction(copyAction);
    cancelAction = collectMenu->addAction(tr("Ca&ncel"));
    connect(clearAction, &QAction::triggered, this, [this] { clearCollected(); });
    connect(copyAction, &QAction::triggered, this, [this] { copyCollected(); });
    // With this policy Qt sends a signal for a menu request. The position comes in the list's
    // coordinates, while popup() wants global ones.
    collectList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(collectList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { collectMenu->popup(collectList->mapToGlobal(pos)); });
    connect(collectBox, &QCheckBox::clicked, this, [this] { collectClicked(); });
    // toggled and textChanged also fire when code changes a value. load() can therefore emit
    // rulesChanged() several times in a row, and a listener that calls rules() in between sees
    // options that are only partly loaded.
    for (QCheckBox* box : {ignoreEmptyBox, ignoreDuplicatesBox,
                           ignoreFilteringBox, collectBox})
        connect(box, &QCheckBox::toggled, this, &FilterWindow::rulesChanged);
    for (QLineEdit* edit : {filterListEdit, findListEdit})
        connect(edit, &QLineEdit::textChanged, this, &FilterWindow::rulesChanged);
    // colorPatternEdit is connected here but not to rulesChanged(): text typed there is no rule
    // until it is added, yet the note must already tell how it would split.
    for (QLineEdit* edit : {filterListEdit, findListEdit, colorPatternEdit})
        connect(edit, &QLineEdit::textChanged, this, &FilterWindow::updatePatternNote);
    // The texts were set before the connections were made, so the note has to be filled once by
    // hand.
    updatePatternNote();

    askColor = [this](QColor& color) {
        const QColor chosen = QColorDialog::getColor(color, this, tr("Rule Colour"));
        // A cancelled dialog returns an invalid colour; the caller's colour is then left
        // untouched.
        if (!chosen.isValid()) return false;
        color = chosen;
        return true;
    };
    // Works on a copy, so a cancelled choice changes nothing. askColor is looked up at click time:
    // one put in later is used, and an empty one makes the button do nothing.
    connect(colorButton, &QPushButton::clicked, this, [this] {
        QColor c = m_ruleColor;
        if (askColor && askColor(c)) {
            m_ruleColor = c;
            showRuleColor();
        }
    });
    connect(addColorRuleButton, &QPushButton::clicked, this, &FilterWindow::addColorRule);
    connect(colorPatternEdit, &QLineEdit::returnPressed, this, &FilterWindow::addColorRule);
    connect(removeColorRuleButton, &QPushButton::clicked, this, &FilterWindow::removeColorRule);
    // A rule picked from the list comes back into the fields to be changed.
    connect(colorRuleList, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when there is no current item, and item(-1) would give a null pointer.
        if (row < 0) return;
        colorPatternEdit->setText(colorRuleList->item(row)->text());
        m_ruleColor = colorRuleList->item(row)->foreground().color();
        showRuleColor();
    });

    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon,
                        icon == QMessageBox::Warning ? tr("Warning")
                                                     : tr("Information"),
                        text, QMessageBox::Ok, this);
        // exec() returns only after the box is closed, so callers go on once the user has
        // answered.
        box.exec();
    };
}

FilterWindow::~FilterWindow() = default;

// The session matches received lines through the same rules; these answer
// for one payload at a time.
bool FilterWindow::isFilterActive() const {
    return rules().isActive();
}

bool FilterWindow::isIgnored(const QByteArray& payload) const {
    return MatchingRules(rules()).isIgnored(payload);
}

// The payload decides, but the line is what gets listed; the two may differ.
void FilterWindow::collectLine(const QByteArray& payload, const QByteArray& line) {
    if (MatchingRules(rules()).collects(payload)) collectList->add(line);
}

bool FilterWindow::ignoreEmptyLines() const {
    return ignoreEmptyBox->isChecked();
}

bool FilterWindow::ignoreDublicates() const {
    return ignoreDuplicatesBox->isChecked();
}

// The colour rules are not part of this value. They are read with colorRules() and announced by a
// signal of their own.
FilterRules FilterWindow::rules() const {
    FilterRules r;
    r.ignoreEmptyLines = ignoreEmptyBox->isChecked();
    r.ignoreDuplicates = ignoreDuplicatesBox->isChecked();
    r.ignoreOn = ignoreFilteringBox->isChecked();
    r.ignoreList = filterListEdit->text();
    r.collectOn = collectBox->isChecked();
    r.collectList = findListEdit->text();
    return r;
}

// Unlike collectLine(), this matches nothing: the caller has already decided, and the state of
// collectBox is not looked at.
void FilterWindow::addCollected(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        collectList->add(line);
}

void FilterWindow::collectClicked() {}

void FilterWindow::clearCollected() {
    collectList->clear();
}

void FilterWindow::copyCollected() {
    const QByteArray text = SelectedLinesText(collectList->store(),
                                              collectList->selectionStart(),
                                              collectList->selectionEnd());
    // Returning here leaves the clipboard as it was; setting an empty text would wipe what the
    // user had there.
    if (text.isEmpty()) {
        showMessage(QMessageBox::Warning, tr("Nothing to copy."));
        return;
    }
    QApplication::clipboard()->setText(FromAnsi(text));
    showMessage(QMessageBox::Information, tr("Selection copied to clipboard."));
}

namespace {
// Red sits in the lowest byte: 0x0000FF gives (255, 0, 0), pure red, and 0xFF0000 gives pure blue.
// Bits above the 24th are ignored.
QColor qColorOf(quint32 bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}
// The inverse of qColorOf(): red 255, green 128, blue 0 becomes 255 + 128 * 256 = 33023, or
// 0x0080FF. Alpha is dropped.
quint32 bgrOf(const QColor& c) {
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}
} // namespace

namespace {
// Shows the parts a text falls into, each in quotes: *sensor timeout* becomes "*sensor",
// "timeout*". Empty parts are left out.
QString splitText(const QString& text) {
    QStringList parts;
    for (const QString& p : SplitItemList(text))
        if (!p.isEmpty()) parts << QLatin1Char('"') + p + QLatin1Char('"');
    return parts.join(QStringLiteral(", "));
}
} // namespace

// The note starts with the syntax and gains one line for each field whose text splits at a space.
// It is built anew on each call, so a line goes away as soon as its field no longer splits.
void FilterWindow::updatePatternNote() {
    QStringList lines{tr("Patterns: * any run, ? one character. A ; or a space separates patterns; "
                         "in double quotes a pattern keeps its spaces: \"*sensor timeout*\".")};
    const std::pair<QLineEdit*, QString> fields[] = {
        {filterListEdit, tr("Ignored texts")},
        {findListEdit, tr("Collected texts")},
        {colorPatternEdit, tr("Colour pattern")},
    };
    for (const auto& [edit, name] : fields)
        if (SplitsAtSpace(edit->text()))
            lines << tr("%1 split at a space into %2.").arg(name, splitText(edit->text()));
    patternNoteLabel->setText(lines.join(QLatin1Char('\n')));
}

void FilterWindow::showRuleColor() {
    QPixmap swatch(16, 16);
    swatch.fill(m_ruleColor);
    colorButton->setIcon(QIcon(swatch));
}

// Takes the colour from Qt::UserRole, where the exact one is kept; the item's foreground may have
// been altered to be readable. The order is that of the rows, so a row number is also an index
// into the result.
QList<ColorRule> FilterWindow::colorRules() const {
    QList<ColorRule> rules;
    for (int i = 0; i < colorRuleList->count(); ++i)
        rules.append({colorRuleList->item(i)->text(),
                      bgrOf(colorRuleList->item(i)->data(Qt::UserRole).value<QColor>())});
    return rules;
}

// Replaces the whole list. Rules past kMaxColorRules are dropped from the end, and a shorter list
// is taken as it is.
void FilterWindow::setColorRules(const QList<ColorRule>& rules) {
    colorRuleList->clear();
    for (const ColorRule& r : rules.mid(0, kMaxColorRules)) {
        // Passing the list to the constructor appends the item and gives the list ownership, so
        // clear() deletes it later.
        auto* item = new QListWidgetItem(r.pattern, colorRuleList);
        const QColor c = qColorOf(r.color);
        // The rule keeps its colour; its text reads on a dark list too.
        item->setData(Qt::UserRole, c);
        item->setForeground(ReadableTextColor(c, colorRuleList->palette().color(QPalette::Base)));
        QPixmap swatch(12, 12);
        swatch.fill(c);
        item->setIcon(QIcon(swatch));
        if (SplitsAtSpace(r.pattern)) {
            // Struck out: as typed it never matches.
            QFont font = item->font();
            font.setStrikeOut(true);
            item->setFont(font);
            item->setToolTip(tr("Does not match as typed: a space splits it into %1. "
                                "Put it in double quotes to keep the space.")
                                 .arg(splitText(r.pattern)));
            // The strike-out can only be seen; this gives assistive tools the same explanation.
            item->setData(Qt::AccessibleDescriptionRole, item->toolTip());
        }
    }
    // Sent once, after the last item is complete, so a listener can call colorRules() and get the
    // full list. It is sent even if the new rules equal the old ones.
    Q_EMIT colorRulesChanged();
}

void FilterWindow::addColorRule() {
    const QString pattern = colorPatternEdit->text().trimmed();
    // Blanks around the pattern do not count, and a pattern of nothing but blanks adds no rule.
    if (pattern.isEmpty()) return;
    QList<ColorRule> rules = colorRules();
    const ColorRule rule{pattern, bgrOf(m_ruleColor)};
    // The comparison keeps letter case: *err* and *ERR* are two rules.
    const auto same = std::find_if(rules.begin(), rules.end(),
                                   [&](const ColorRule& r) { return r.pattern == pattern; });
    // A known pattern is looked for before the limit is checked, so a rule can still get a new
    // colour when the list is full. It is replaced in place and keeps its position.
    if (same != rules.end()) {
        *same = rule;
    } else if (rules.size() >= kMaxColorRules) {
        showMessage(QMessageBox::Warning,
                    tr("At most %1 colour rules; remove one first.").arg(kMaxColorRules));
        return;
    } else {
        rules.append(rule);
    }
    setColorRules(rules);
}

void FilterWindow::removeColorRule() {
    const int row = colorRuleList->currentRow();
    if (row < 0) return;
    QList<ColorRule> rules = colorRules();
    // The row fits as an index because colorRules() walks the list from top to bottom.
    rules.removeAt(row);
    setColorRules(rules);
}

// Reads everything from one snapshot. Each fallback is the control's current value, so a missing
// key leaves that control as it is.
void FilterWindow::load(const SettingsStore& store, int instanceNumber) {
    const SettingsSnapshot ini = store.load();
    const QString section = sectionName(instanceNumber);
    RestoreWindowBounds(*this, ini, section);
    ignoreEmptyBox->setChecked(ini.readBool(section, QStringLiteral("skipEmptyLines"),
                                                       ignoreEmptyBox->isChecked()));
    ignoreDuplicatesBox->setChecked(ini.readBool(section,
                                                       QStringLiteral("ignoreDublicatedMessages"),
                                                       ignoreDuplicatesBox->isChecked()));
    ignoreFilteringBox->setChecked(ini.readBool(section, QStringLiteral("inputFilterEnabled"),
                                                      ignoreFilteringBox->isChecked()));
    filterListEdit->setText(
        ini.readString(section, QStringLiteral("filter"), filterListEdit->text()));
    // Remembered as the state of the file, for save() to compare with.
    m_storedColorRules = LoadColorRules(ini, instanceNumber, &m_loadNotice);
    setColorRules(m_storedColorRules);
}

// Makes up to two writes. If the second fails the result is false, although the options and bounds
// of the first are already stored.
bool FilterWindow::save(SettingsStore& store, int instanceNumber) const {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    keys << qMakePair(QStringLiteral("skipEmptyLines"),
                      SettingsStore::boolText(ignoreEmptyBox->isChecked()))
         << qMakePair(QStringLiteral("ignoreDublicatedMessages"),
                      SettingsStore::boolText(ignoreDuplicatesBox->isChecked()))
         << qMakePair(QStringLiteral("inputFilterEnabled"),
                      SettingsStore::boolText(ignoreFilteringBox->isChecked()))
         << qMakePair(QStringLiteral("filter"), filterListEdit->text());
    if (!store.write(sectionName(instanceNumber), keys)) return false;
    // Kept with the copy's other settings, in f_settings_<n>; a file that
    // never had rules gets no keys for none.
    const QList<ColorRule> rules = colorRules();
    // When nothing changed, the colour rules in the file are not touched, and this counts as
    // success.
    if (rules == m_storedColorRules) return true;
    if (!store.write(QStringLiteral("f_settings_") + QString::number(instanceNumber),
                     ColorRuleKeys(rules)))
        return false;
    // Updated only after the write succeeded, so after a failure the next save() still sees a
    // difference and tries again. The member is mutable because save() is const.
    m_storedColorRules = rules;
    return true;
}
