/*
 * Lists the stored profiles, shows the match fields of the selected one and runs the buttons that
 * change, export or import them. The page keeps no copy of the profiles: each action reads the
 * store afresh and hands the work to the profile functions. Beside the widgets it holds
 * m_readState, a fingerprint per profile name, which Save passes along as the state this page last
 * recorded. An action that changes the list updates that record first, then calls refresh(), then
 * reports in the status label.
 */
#include "gui/settings/profilespage.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

ProfilesPage::ProfilesPage(SettingsStore& store, int instanceNumber, QWidget* parent)
    : QWidget(parent), m_store(store), m_instanceNumber(instanceNumber) {
    setObjectName(QStringLiteral("profilesPage"));
    auto* outer = new QVBoxLayout(this);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("profileList"));
    list->setAccessibleName(tr("Profiles"));
    outer->addWidget(list, 1);

    auto* form = new QFormLayout;
    // Takes the member pointer by reference, since the widget is created here and assigned to it.
    // The object name makes the field findable from outside.
    const auto field = [&](QLineEdit*& edit, const char* name, const QString& label,
                           const QString& hint) {
        edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(hint);
        form->addRow(label, edit);
    };
    field(vendorEdit, "vendorEdit", tr("USB vendor"), QStringLiteral("0403"));
    field(productEdit, "productEdit", tr("USB product"), QStringLiteral("6001"));
    field(serialEdit, "serialEdit", tr("Serial number"), QString());
    field(byIdEdit, "byIdEdit", tr("By-id name"), QStringLiteral("usb-FTDI_..."));
    field(patternEdit, "patternEdit", tr("Device pattern"), QStringLiteral("ttyACM*"));
    outer->addLayout(form);

    auto* buttons = new QGridLayout;
    const auto button = [&](QPushButton*& b, const char* name, const QString& text, int row,
                            int column) {
        b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        buttons->addWidget(b, row, column);
    };
    button(fromPortButton, "fromPortButton", tr("From port"), 0, 0);
    button(addButton, "addButton", tr("Add"), 0, 1);
    button(copyButton, "copyButton", tr("Copy"), 0, 2);
    button(renameButton, "renameButton", tr("Rename"), 0, 3);
    button(deleteButton, "deleteButton", tr("Delete"), 0, 4);
    button(exportButton, "exportButton", tr("Export"), 1, 0);
    button(importButton, "importButton", tr("Import"), 1, 1);
    button(saveButton, "saveButton", tr("Save"), 1, 2);
    button(useButton, "useButton", tr("Use"), 1, 3);
    outer->addLayout(buttons);
    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    outer->addWidget(statusLabel);

    // The three questions are replaceable functions, and an empty answer means cancelled in all of
    // them. A name of blanks only is trimmed to empty and so counts as cancelled too.
    askName = [this](const QString& title, const QString& suggested) {
        bool ok = false;
        const QString name =
            QInputDialog::getText(this, title, tr("Name"), QLineEdit::Normal, suggested, &ok);
        return ok ? name.trimmed() : QString();
    };
    askExportFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, tr("Export profile"), suggested,
                                            tr("Profiles (*.ini)"));
    };
    askImportFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("Import profile"), QDir::homePath(),
                                            tr("Profiles (*.ini)"));
    };

    connect(list, &QListWidget::currentRowChanged, this, [this] { showSelected(); });
    connect(fromPortButton, &QPushButton::clicked, this, &ProfilesPage::fillFromPort);
    connect(addButton, &QPushButton::clicked, this, [this] { addProfile(false); });
    connect(copyButton, &QPushButton::clicked, this, [this] { addProfile(true); });
    connect(renameButton, &QPushButton::clicked, this, &ProfilesPage::renameSelected);
    connect(deleteButton, &QPushButton::clicked, this, &ProfilesPage::deleteSelected);
    connect(exportButton, &QPushButton::clicked, this, &ProfilesPage::exportSelected);
    connect(importButton, &QPushButton::clicked, this, &ProfilesPage::importFile);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        const QString name = selectedName();
        if (!name.isEmpty() && saveInto(name)) say(tr("Saved profile %1.").arg(name));
    });
    // Only announces the choice; putting the profile to use is left to whoever is connected to the
    // signal.
    connect(useButton, &QPushButton::clicked, this, [this] {
        if (!selectedName().isEmpty()) Q_EMIT useRequested(selectedName());
    });
    // Comes last because it needs the list, fields, buttons and status label to exist.
    refresh();
}

void ProfilesPage::refresh() {
    // Read before the list is cleared, as clearing drops the current item and the name with it.
    const QString keep = selectedName();
    const SettingsSnapshot ini = m_store.load();
    QString notice;
    const QList<ProfileInfo> profiles = ListProfiles(ini, &notice);
    list->clear();
    for (const ProfileInfo& p : profiles) {
        list->addItem(p.name);
        // A fingerprint already held is kept, so a mere refresh does not pass off a change made
        // elsewhere as one recorded here. Only remember() replaces it.
        if (!m_readState.contains(p.name)) m_readState.insert(p.name, ProfileFingerprint(ini, p.name));
    }
    if (!notice.isEmpty()) say(notice);
    select(keep);
    // Reached with no current row when nothing was selected before or the selected profile is
    // gone; the first one then takes its place.
    if (list->currentRow() < 0 && list->count() > 0) list->setCurrentRow(0);
    // Needed for an empty list: the row stays at -1, no change is signalled, and the buttons would
    // otherwise remain enabled.
    showSelected();
}

QString ProfilesPage::selectedName() const {
    const QListWidgetItem* item = list->currentItem();
    return item ? item->text() : QString();
}

// MatchFixedString compares whole names without regard to case, so "lab" also finds "Lab", and the
// topmost match wins. A name not found leaves the selection alone.
void ProfilesPage::select(const QString& name) {
    const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchFixedString);
    if (!found.isEmpty()) list->setCurrentItem(found.first());
}

// Loads the store again instead of using a caller's snapshot, which was taken before the write and
// would give the old fingerprint.
void ProfilesPage::remember(const QString& name) {
    m_readState.insert(name, ProfileFingerprint(m_store.load(), name));
}

QString ProfilesPage::status() const {
    return statusLabel->text();
}

void ProfilesPage::say(const QString& text) {
    statusLabel->setText(text);
}

// Fills the fields from the store, so edits not yet saved are dropped when the selection changes.
// With nothing selected the empty match clears them.
void ProfilesPage::showSelected() {
    const bool any = !selectedName().isEmpty();
    for (QPushButton* b : {copyButton, renameButton, deleteButton, exportButton, saveButton, useButton})
        b->setEnabled(any);
    const ProfileMatch m = any ? MatchOfProfile(m_store.load(), selectedName()) : ProfileMatch();
    vendorEdit->setText(m.vendorId);
    productEdit->setText(m.productId);
    serialEdit->setText(m.serial);
    byIdEdit->setText(m.byId);
    patternEdit->setText(m.pattern);
}

ProfileMatch ProfilesPage::matchFields() const {
    // Filled by position: the order must follow the members of ProfileMatch.
    return {vendorEdit->text().trimmed(), productEdit->text().trimmed(), serialEdit->text().trimmed(),
            byIdEdit->text().trimmed(), patternEdit->text().trimmed()};
}

// Changes the fields only; Save or Add stores them. The port text is cut at its first space, so
// "ttyUSB0 (adapter)" is looked up as "ttyUSB0".
void ProfilesPage::fillFromPort() {
    const QString port = currentPort ? currentPort() : QString();
    const PortIdentity id = IdentifyPort(port.section(QLatin1Char(' '), 0, 0), SystemUsbPorts());
    vendorEdit->setText(id.vendorId);
    productEdit->setText(id.productId);
    serialEdit->setText(id.serial);
    byIdEdit->setText(id.byIdNames.value(0));
    // The port's own name becomes the pattern only when neither a vendor nor a by-id name was
    // found; otherwise the pattern is cleared and those identify the device.
    patternEdit->setText(id.vendorId.isEmpty() && id.byIdNames.isEmpty() ? port.section(QLatin1Char(' '), 0, 0)
                                                                         : QString());
    if (id.resolved.isEmpty()) say(tr("%1 is no device file: only a pattern can match it.").arg(port));
}

// Joins two sources: the match comes from the fields, the content from this copy's settings as
// stored, so settings not yet written to the store are not included. On failure the old
// fingerprint stays.
bool ProfilesPage::saveInto(const QString& name) {
    const SettingsSnapshot ini = m_store.load();
    if (!SaveProfile(m_store, name, matchFields(), ContentOfCopy(ini, m_instanceNumber),
                     m_readState.value(name))) {
        say(m_store.lastError());
        return false;
    }
    // Without this the next Save would still present the fingerprint from before this write.
    remember(name);
    return true;
}

void ProfilesPage::addProfile(bool copySelected) {
    const QString from = selectedName();
    if (copySelected && from.isEmpty()) return;
    const QString name = askName(copySelected ? tr("Copy profile") : tr("Add profile"),
                                 copySelected ? from + QStringLiteral("-copy") : QString());
    if (name.isEmpty()) return;
    const SettingsSnapshot ini = m_store.load();
    // A copy takes both match and content from the stored profile, ignoring edits in the fields; a
    // plain add takes the fields and this copy's settings. The empty last argument stands for no
    // earlier fingerprint, as the name is new to this page.
    const bool ok = copySelected
                        ? SaveProfile(m_store, name, MatchOfProfile(ini, from), ContentOfProfile(ini, from), {})
                        : SaveProfile(m_store, name, matchFields(), ContentOfCopy(ini, m_instanceNumber), {});
    if (!ok) {
        say(m_store.lastError());
        return;
    }
    remember(name);
    refresh();
    select(name);
    // Said after refresh(), which may put a notice of its own into the same label.
    say(tr("Profile %1 added.").arg(name));
}

void ProfilesPage::renameSelected() {
    const QString from = selectedName();
    if (from.isEmpty()) return;
    const QString to = askName(tr("Rename profile"), from);
    if (to.isEmpty() || to == from) return;
    if (!RenameProfile(m_store, from, to)) {
        say(m_store.lastError());
        return;
    }
    // The record moves with the profile: the old name is dropped and the new one gets a
    // fingerprint taken from the store.
    m_readState.remove(from);
    remember(to);
    refresh();
    select(to);
}

void ProfilesPage::deleteSelected() {
    const QString name = selectedName();
    if (name.isEmpty()) return;
    if (!DeleteProfile(m_store, name)) {
        say(m_store.lastError());
        return;
    }
    // Dropped before refresh(), so that a later profile of the same name gets a fresh fingerprint
    // instead of inheriting this one.
    m_readState.remove(name);
    refresh();
    say(tr("Profile %1 deleted.").arg(name));
}

void ProfilesPage::exportSelected() {
    const QString name = selectedName();
    if (name.isEmpty()) return;
    const QString path = askExportFile(QDir::home().filePath(name + QStringLiteral(".ini")));
    if (path.isEmpty()) return;
    QString error;
    // Exports the profile as stored; edits still in the fields do not go into the file.
    if (!ExportProfile(m_store.load(), name, path, &error)) {
        say(error);
        return;
    }
    say(tr("Profile %1 exported to %2.").arg(name, path));
}

void ProfilesPage::importFile() {
    const QString path = askImportFile();
    if (path.isEmpty()) return;
    QString name, error;
    if (!ImportProfile(m_store, path, {}, &name, &error)) {
        say(error);
        return;
    }
    // The name is the one ImportProfile reported, not one taken from the path.
    remember(name);
    refresh();
    select(name);
    say(tr("Profile %1 imported.").arg(name));
}
