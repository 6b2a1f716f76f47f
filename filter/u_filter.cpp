/*
 * Runs the filter window: check boxes and edits hold the rules, and a capped list holds the lines
 * picked out by them. rules() reads the widgets into a plain struct whenever the rules are needed,
 * and rulesChanged tells listeners to fetch a new one. Collected lines enter through collectLine,
 * which tests the payload itself, or through addCollected, which takes them as given. load and
 * save keep the window bounds and the ignore settings in a section per instance number.
 */
#include "filter/u_filter.h"

#include "display/ZEM_ScrollList.h"
#include "display/storedline.h"
#include "filter/filterrules.h"
#include "platform/codepage.h"
#include "settings/settingsstore.h"
#include "settings/windowgeometry.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace {
// Gives each window instance its own settings section, so instance 2 reads and writes
// "f_filter_2".
QString sectionName(int instanceNumber) {
    return QStringLiteral("f_filter_") + QString::number(instanceNumber);
}
} // namespace

Tf_filter::Tf_filter(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(QStringLiteral("Filter & Find"));
    setGeometry(351, 286, 335, 387);
    setMinimumHeight(220);

    // The defaults are set before the signals are connected, so building the window does not fire
    // rulesChanged. load falls back to these values for ignore keys missing from the settings.
    ignoreEmptyBox = new QCheckBox(QStringLiteral("Ignore empty lines"), this);
    ignoreDuplicatesBox = new QCheckBox(QStringLiteral("Ignore dublicated messages"), this);
    ignoreDuplicatesBox->setChecked(true);
    ignoreFilteringBox =
        new QCheckBox(QStringLiteral("Ignore messages containing (; separated):"), this);
    filterListEdit = new QLineEdit(QStringLiteral("skip*;these;"), this);
    collectBox = new QCheckBox(QStringLiteral("Collect lines that contain (; separated):"), this);
    findListEdit = new QLineEdit(QStringLiteral("*collect;these*;"), this);

    collectList = new TZEM_ScrollList(this);
    collectList->setMaxLineCount(5000);
    collectList->setFillDirection(dirFromTop);
    collectList->setSelectedColor(clRed);
    collectList->setSelectedBackground(clBtnFace);
    collectList->setBorderVisible(true);
    collectList->setWrapText(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(ignoreEmptyBox);
    layout->addWidget(ignoreDuplicatesBox);
    layout->addWidget(ignoreFilteringBox);
    layout->addWidget(filterListEdit);
    layout->addWidget(collectBox);
    layout->addWidget(findListEdit);
    layout->addWidget(collectList, 1);

    collectMenu = new QMenu(this);
    clearAction = collectMenu->addAction(QStringLiteral("Clear List"));
    copyAction = collectMenu->addAction(QStringLiteral("Copy to Clipboard"));
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The shortcut belongs to the list: Ctrl+C in an edit copies the edit's text.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // An action's shortcut works through the widgets it has been added to, so the list needs the
    // action as well as the menu.
    collectList->addAction(copyAction);
    cancelAction = collectMenu->addAction(QStringLiteral("Cancel"));
    connect(clearAction, &QAction::triggered, this, [this] { clearCollected(); });
    connect(copyAction, &QAction::triggered, this, [this] { copyCollected(); });
    collectList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the list's own coordinates and the menu wants screen ones, hence the
    // mapping. popup() returns at once, and the chosen action comes back through its triggered
    // signal.
    connect(collectList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { collectMenu->popup(collectList->mapToGlobal(pos)); });
    connect(collectBox, &QCheckBox::clicked, this, [this] { collectClicked(); });
    // toggled and textChanged also fire when code sets a new value, so load announces what it
    // changes, once for each changed widget; setting an equal value fires nothing.
    for (QCheckBox* box : {ignoreEmptyBox, ignoreDuplicatesBox,
                           ignoreFilteringBox, collectBox})
        connect(box, &QCheckBox::toggled, this, &Tf_filter::rulesChanged);
    for (QLineEdit* edit : {filterListEdit, findListEdit})
        connect(edit, &QLineEdit::textChanged, this, &Tf_filter::rulesChanged);

    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon,
                        icon == QMessageBox::Warning ? QStringLiteral("Warning")
                                                     : QStringLiteral("Information"),
                        text, QMessageBox::Ok, this);
        box.exec();
    };
}

Tf_filter::~Tf_filter() = default;

// The session matches received lines through the same rules; these answer
// for one payload at a time.
bool Tf_filter::isFilterActive() const {
    return rules().isActive();
}

bool Tf_filter::isIgnored(const QByteArray& payload) const {
    return MatchingRules(rules()).isIgnored(payload);
}

// The test reads payload while the list stores line, so the two may differ, and the caller must
// pass a pair that belongs together.
void Tf_filter::collectLine(const QByteArray& payload, const QByteArray& line) {
    if (MatchingRules(rules()).collects(payload)) collectList->add(line);
}

bool Tf_filter::ignoreEmptyLines() const {
    return ignoreEmptyBox->isChecked();
}

bool Tf_filter::ignoreDublicates() const {
    return ignoreDuplicatesBox->isChecked();
}

// The result is a copy: later edits in the window do not reach it, so a holder has to call again
// after rulesChanged.
FilterRules Tf_filter::rules() const {
    FilterRules r;
    r.ignoreEmptyLines = ignoreEmptyBox->isChecked();
    r.ignoreDuplicates = ignoreDuplicatesBox->isChecked();
    r.ignoreOn = ignoreFilteringBox->isChecked();
    r.ignoreList = filterListEdit->text();
    r.collectOn = collectBox->isChecked();
    r.collectList = findListEdit->text();
    return r;
}

void Tf_filter::addCollected(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        collectList->add(line);
}

void Tf_filter::collectClicked() {}

void Tf_filter::clearCollected() {
    collectList->clear();
}

// Reached from the menu and from Ctrl+C in the list. If the selection yields no text, the
// clipboard keeps its former content and a warning is shown instead.
void Tf_filter::copyCollected() {
    const QByteArray text = SelectedLinesText(collectList->Lines(),
                                              collectList->selectionStart(),
                                              collectList->selectionEnd());
    if (text.isEmpty()) {
        showMessage(QMessageBox::Warning, QStringLiteral("Nothing to copy."));
        return;
    }
    QApplication::clipboard()->setText(FromAnsi(text));
    showMessage(QMessageBox::Information, QStringLiteral("Selection copied to clipboard."));
}

// All values come from one snapshot of the store. Each widget's present value is passed as the
// default, so a missing key leaves that widget as it was.
void Tf_filter::load(const SettingsStore& store, int instanceNumber) {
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
}

// The key names must stay letter for letter those that load reads, odd spelling included, or
// stored settings would no longer be found. The result is that of the store's write.
bool Tf_filter::save(SettingsStore& store, int instanceNumber) const {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    keys << qMakePair(QStringLiteral("skipEmptyLines"),
                      SettingsStore::boolText(ignoreEmptyBox->isChecked()))
         << qMakePair(QStringLiteral("ignoreDublicatedMessages"),
                      SettingsStore::boolText(ignoreDuplicatesBox->isChecked()))
         << qMakePair(QStringLiteral("inputFilterEnabled"),
                      SettingsStore::boolText(ignoreFilteringBox->isChecked()))
         << qMakePair(QStringLiteral("filter"), filterListEdit->text());
    return store.write(sectionName(instanceNumber), keys);
}
