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
QString sectionName(int instanceNumber) {
    return QStringLiteral("f_filter_") + QString::number(instanceNumber);
}
} // namespace

Tf_filter::Tf_filter(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setWindowTitle(QStringLiteral("Filter & Find"));
    setGeometry(351, 286, 335, 387);
    setMinimumHeight(220);

    CheckBox_IgnoreEmptyLines = new QCheckBox(QStringLiteral("Ignore empty lines"), this);
    CheckBox_IgnoreDublicates = new QCheckBox(QStringLiteral("Ignore dublicated messages"), this);
    CheckBox_IgnoreDublicates->setChecked(true);
    CheckBox_IgnoreFiltering =
        new QCheckBox(QStringLiteral("Ignore messages containing (; separated):"), this);
    Edit_FilterList = new QLineEdit(QStringLiteral("skip*;these;"), this);
    CheckBox1 = new QCheckBox(QStringLiteral("Collect lines that contain (; separated):"), this);
    Edit_FindList = new QLineEdit(QStringLiteral("*collect;these*;"), this);

    ZEM_ScrollList1 = new TZEM_ScrollList(this);
    ZEM_ScrollList1->setMaxLineCount(5000);
    ZEM_ScrollList1->setFillDirection(dirFromTop);
    ZEM_ScrollList1->setSelectedColor(clRed);
    ZEM_ScrollList1->setSelectedBackground(clBtnFace);
    ZEM_ScrollList1->setBorderVisible(true);
    ZEM_ScrollList1->setWrapText(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(CheckBox_IgnoreEmptyLines);
    layout->addWidget(CheckBox_IgnoreDublicates);
    layout->addWidget(CheckBox_IgnoreFiltering);
    layout->addWidget(Edit_FilterList);
    layout->addWidget(CheckBox1);
    layout->addWidget(Edit_FindList);
    layout->addWidget(ZEM_ScrollList1, 1);

    PopupMenu1 = new QMenu(this);
    MenuItem3 = PopupMenu1->addAction(QStringLiteral("Clear List"));
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("Copy to Clipboard"));
    MenuItem1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The shortcut belongs to the list: Ctrl+C in an edit copies the edit's text.
    MenuItem1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ZEM_ScrollList1->addAction(MenuItem1);
    MenuItem2 = PopupMenu1->addAction(QStringLiteral("Cancel"));
    connect(MenuItem3, &QAction::triggered, this, [this] { MenuItem3Click(); });
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(); });
    ZEM_ScrollList1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ZEM_ScrollList1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(ZEM_ScrollList1->mapToGlobal(pos)); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    for (QCheckBox* box : {CheckBox_IgnoreEmptyLines, CheckBox_IgnoreDublicates,
                           CheckBox_IgnoreFiltering, CheckBox1})
        connect(box, &QCheckBox::toggled, this, &Tf_filter::rulesChanged);
    for (QLineEdit* edit : {Edit_FilterList, Edit_FindList})
        connect(edit, &QLineEdit::textChanged, this, &Tf_filter::rulesChanged);

    ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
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
bool Tf_filter::IsFilterActive() const {
    return Rules().IsActive();
}

bool Tf_filter::IsIgnored(const QByteArray& payload) const {
    return MatchingRules(Rules()).IsIgnored(payload);
}

void Tf_filter::CollectLine(const QByteArray& payload, const QByteArray& line) {
    if (MatchingRules(Rules()).Collects(payload)) ZEM_ScrollList1->Add(line);
}

bool Tf_filter::IgnoreEmptyLines() const {
    return CheckBox_IgnoreEmptyLines->isChecked();
}

bool Tf_filter::IgnoreDublicates() const {
    return CheckBox_IgnoreDublicates->isChecked();
}

FilterRules Tf_filter::Rules() const {
    FilterRules r;
    r.ignoreEmptyLines = CheckBox_IgnoreEmptyLines->isChecked();
    r.ignoreDuplicates = CheckBox_IgnoreDublicates->isChecked();
    r.ignoreOn = CheckBox_IgnoreFiltering->isChecked();
    r.ignoreList = Edit_FilterList->text();
    r.collectOn = CheckBox1->isChecked();
    r.collectList = Edit_FindList->text();
    return r;
}

void Tf_filter::AddCollected(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        ZEM_ScrollList1->Add(line);
}

void Tf_filter::CheckBox1Click() {}

void Tf_filter::MenuItem3Click() {
    ZEM_ScrollList1->Clear();
}

void Tf_filter::MenuItem1Click() {
    const QByteArray text = SelectedLinesText(ZEM_ScrollList1->Lines(),
                                              ZEM_ScrollList1->SelectionStart(),
                                              ZEM_ScrollList1->SelectionEnd());
    if (text.isEmpty()) {
        ShowMessage(QMessageBox::Warning, QStringLiteral("Nothing to copy."));
        return;
    }
    QApplication::clipboard()->setText(FromAnsi(text));
    ShowMessage(QMessageBox::Information, QStringLiteral("Selection copied to clipboard."));
}

void Tf_filter::Load(const SettingsStore& store, int instanceNumber) {
    const SettingsSnapshot ini = store.load();
    const QString section = sectionName(instanceNumber);
    RestoreWindowBounds(*this, ini, section);
    CheckBox_IgnoreEmptyLines->setChecked(ini.readBool(section, QStringLiteral("skipEmptyLines"),
                                                       CheckBox_IgnoreEmptyLines->isChecked()));
    CheckBox_IgnoreDublicates->setChecked(ini.readBool(section,
                                                       QStringLiteral("ignoreDublicatedMessages"),
                                                       CheckBox_IgnoreDublicates->isChecked()));
    CheckBox_IgnoreFiltering->setChecked(ini.readBool(section, QStringLiteral("inputFilterEnabled"),
                                                      CheckBox_IgnoreFiltering->isChecked()));
    Edit_FilterList->setText(
        ini.readString(section, QStringLiteral("filter"), Edit_FilterList->text()));
}

bool Tf_filter::Save(SettingsStore& store, int instanceNumber) const {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    keys << qMakePair(QStringLiteral("skipEmptyLines"),
                      SettingsStore::boolText(CheckBox_IgnoreEmptyLines->isChecked()))
         << qMakePair(QStringLiteral("ignoreDublicatedMessages"),
                      SettingsStore::boolText(CheckBox_IgnoreDublicates->isChecked()))
         << qMakePair(QStringLiteral("inputFilterEnabled"),
                      SettingsStore::boolText(CheckBox_IgnoreFiltering->isChecked()))
         << qMakePair(QStringLiteral("filter"), Edit_FilterList->text());
    return store.write(sectionName(instanceNumber), keys);
}
