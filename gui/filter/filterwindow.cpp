#include "gui/filter/filterwindow.h"

#include "gui/display/scrolllist.h"
#include "core/display/storedline.h"
#include "core/filter/filterrules.h"
#include "core/platform/codepage.h"
#include "core/settings/settingsstore.h"
#include "gui/settings/windowgeometry.h"
#include "gui/widgets/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace {
QString sectionName(int instanceNumber) {
    return QStringLiteral("f_filter_") + QString::number(instanceNumber);
}
} // namespace

FilterWindow::FilterWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(QStringLiteral("Filter & Find"));
    setGeometry(351, 286, 335, 387);
    setMinimumHeight(220);

    ignoreEmptyBox = new QCheckBox(QStringLiteral("Ignore empty lines"), this);
    ignoreDuplicatesBox = new QCheckBox(QStringLiteral("Ignore dublicated messages"), this);
    ignoreDuplicatesBox->setChecked(true);
    ignoreFilteringBox =
        new QCheckBox(QStringLiteral("Ignore messages containing (; separated):"), this);
    filterListEdit = new QLineEdit(QStringLiteral("skip*;these;"), this);
    collectBox = new QCheckBox(QStringLiteral("Collect lines that contain (; separated):"), this);
    findListEdit = new QLineEdit(QStringLiteral("*collect;these*;"), this);

    collectList = new ScrollList(this);
    collectList->setMaxLineCount(5000);
    collectList->setFillDirection(dirFromTop);
    collectList->setSelectedColor(clRed);
    collectList->setSelectedBackground(clBtnFace);
    collectList->setBorderVisible(true);
    collectList->setWrapText(false);
    // Nothing is typed here: Tab moves on, and Escape closes the window.
    collectList->setTabTyped(false);
    collectList->setAccessibleName(QStringLiteral("Collected lines"));
    filterListEdit->setAccessibleName(QStringLiteral("Ignored texts"));
    findListEdit->setAccessibleName(QStringLiteral("Collected texts"));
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
    layout->addWidget(collectList, 1);

    collectMenu = new QMenu(this);
    clearAction = collectMenu->addAction(QStringLiteral("Clear List"));
    copyAction = collectMenu->addAction(QStringLiteral("Copy to Clipboard"));
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The shortcut belongs to the list: Ctrl+C in an edit copies the edit's text.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    collectList->addAction(copyAction);
    cancelAction = collectMenu->addAction(QStringLiteral("Cancel"));
    connect(clearAction, &QAction::triggered, this, [this] { clearCollected(); });
    connect(copyAction, &QAction::triggered, this, [this] { copyCollected(); });
    collectList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(collectList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { collectMenu->popup(collectList->mapToGlobal(pos)); });
    connect(collectBox, &QCheckBox::clicked, this, [this] { collectClicked(); });
    for (QCheckBox* box : {ignoreEmptyBox, ignoreDuplicatesBox,
                           ignoreFilteringBox, collectBox})
        connect(box, &QCheckBox::toggled, this, &FilterWindow::rulesChanged);
    for (QLineEdit* edit : {filterListEdit, findListEdit})
        connect(edit, &QLineEdit::textChanged, this, &FilterWindow::rulesChanged);

    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon,
                        icon == QMessageBox::Warning ? QStringLiteral("Warning")
                                                     : QStringLiteral("Information"),
                        text, QMessageBox::Ok, this);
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

void FilterWindow::collectLine(const QByteArray& payload, const QByteArray& line) {
    if (MatchingRules(rules()).collects(payload)) collectList->add(line);
}

bool FilterWindow::ignoreEmptyLines() const {
    return ignoreEmptyBox->isChecked();
}

bool FilterWindow::ignoreDublicates() const {
    return ignoreDuplicatesBox->isChecked();
}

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

void FilterWindow::addCollected(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        collectList->add(line);
}

void FilterWindow::collectClicked() {}

void FilterWindow::clearCollected() {
    collectList->clear();
}

void FilterWindow::copyCollected() {
    const QByteArray text = SelectedLinesText(collectList->lines(),
                                              collectList->selectionStart(),
                                              collectList->selectionEnd());
    if (text.isEmpty()) {
        showMessage(QMessageBox::Warning, QStringLiteral("Nothing to copy."));
        return;
    }
    QApplication::clipboard()->setText(FromAnsi(text));
    showMessage(QMessageBox::Information, QStringLiteral("Selection copied to clipboard."));
}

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
}

bool FilterWindow::save(SettingsStore& store, int instanceNumber) const {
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
