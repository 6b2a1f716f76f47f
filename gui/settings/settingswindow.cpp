/*
 * Keeps a run's settings in the window's own controls: the getters at the end answer from what the
 * controls show now, saved or not. The constructor builds the controls with their defaults, lays
 * the stored values over them and then adds the Profiles page; startProfile comes after that and
 * starts the matching of profiles to the chosen port. Apply writes the controls to this copy's
 * section of settings.ini and then into the profile in use. While the window is shown, a folder
 * watcher and a short timer keep the port lists current.
 */
#include "gui/settings/settingswindow.h"

#include "gui/settings/profilespage.h"
#include "gui/settings/mqtttab.h"
#include "gui/settings/windowgeometry.h"

#include "core/platform/networkport.h"
#include "core/session/framemode.h"
#include "core/session/monitor.h"
#include "core/settings/profiles.h"
#include "core/session/sendtext.h"

#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Holds the window's bounds. It carries no instance number, unlike sectionName(), so the copies
// share one stored position and size.
const QString kGeometrySection = QStringLiteral("f_settings");
// Shared by every copy, as the main window's font is.
const QString kSharedSection = QStringLiteral("f_main");
// The stored encoding names are apart from the captions in textEncodingBox; loadSettings compares
// them without regard to case and maps them to the list's index.
const QString kTextEncodingKey = QStringLiteral("text_encoding");
const QString kUtf8Name = QStringLiteral("utf-8");
const QString kWindows1252Name = QStringLiteral("windows-1252");

// The item whose text is exactly the field's text; -1 for a text typed by
// hand that is in no item.
int itemIndexOfText(const QComboBox* box) {
    // Compares the shown text, not currentIndex(): typing in an editable box leaves the old index
    // in place. With "Odd" picked and "odd" then typed over it, currentIndex() is still 1 while
    // this gives -1, as case counts.
    return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Selects the item with this text, or shows the text as typed.
void setComboText(QComboBox* box, const QString& text) {
    // The index is moved first, so the list's selection agrees with the field when the text is an
    // item. For another text the index stays where it was and just the field changes, which is why
    // readers of an editable box must go by its text.
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) box->setCurrentIndex(index);
    box->setEditText(text);
}

// The box starts editable, so a value missing from the list can still be typed; callers that want
// a pure choice switch that off afterwards. Adding items to the empty box selects the first one,
// and a box made with no items starts with an empty field.
QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);
    // A text typed and confirmed with Enter stays a text; it never becomes an item.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    return box;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const QString& caption, bool checked) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    return box;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

GradientButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new GradientButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCaption(caption);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

SettingsWindow::SettingsWindow(QWidget* mainWindow, const QString& dataFolder, SettingsStore& store,
                         int instanceNumber, std::unique_ptr<PortDiscovery> discovery)
    : QWidget(mainWindow, Qt::Window), m_dataFolder(dataFolder), m_store(store),
      m_instanceNumber(instanceNumber), m_discovery(std::move(discovery)) {
    // A caller may hand in its own source of ports; null means the Qt one. This has to be settled
    // here, because refreshPortLists, watchPorts and buildDeviceList use the pointer without
    // asking.
    if (!m_discovery) m_discovery = std::make_unique<QtPortDiscovery>();
    setObjectName(QStringLiteral("f_settings"));
    setWindowTitle(tr("Settings"));
    buildControls();
    setMinimumHeight(360);
    // The bounds for a first start: 394 by 360 at 353, 212. They must be set before loadSettings,
    // which puts the stored bounds over them.
    setGeometry(353, 212, 394, 360);

    // The dialogs and the folder opener are function members, so a caller can replace them and run
    // the window without a real dialog. A cancelled chooser answers with an empty string, which
    // chooseLogFolder takes as "keep the old folder".
    selectDirectoryDialog1 = [](QWidget* parent, const QString& startFolder) {
        QFileDialog dialog(parent, QString(), startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Left alone, Qt titles an untitled folder chooser "Find Directory".
        dialog.setWindowTitle(QString());
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    openFolder = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, this);
        box.exec();
    };
    showWriteError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, this);
        box.exec();
    };

    // Needs the controls of buildControls, since their present values are the fallbacks for
    // missing keys. The Profiles page does not exist yet at this point, so loadSettings must not
    // touch profilesPage.
    loadSettings();

    // Added after buildControls has placed the other tabs, so it is the last one. Both functions
    // below read the port field when they are called, so the page works with the port chosen at
    // that moment, even one not applied yet.
    profilesPage = new ProfilesPage(m_store, m_instanceNumber, this);
    profilesPage->currentPort = [this] { return portText(); };
    tabs->addTab(scrolledPage(profilesPage, tr("Profiles")), tr("Profiles"));
    connect(profilesPage, &ProfilesPage::useRequested, this,
            [this](const QString& name) { useProfile(name, portText()); });
}

// Settles which profile the copy starts with and returns a text for the user, empty when there is
// nothing to tell. A profile asked for by name wins; otherwise the port decides. Call it once,
// after any port for this run has been set: the connection at its end would be made a second time
// by a second call, and a port set later goes through matchPortProfile.
QString SettingsWindow::startProfile(const QString& named, bool portGivenForRun) {
    QString notice;
    if (!named.isEmpty()) {
        // The shown port is handed on just when it was given for this run; the empty string
        // otherwise passes no port along. On failure useProfile has left the reason in the store's
        // lastError().
        if (!useProfile(named, portGivenForRun ? portText() : QString()))
            notice = m_store.lastError();
    } else {
        // One snapshot serves the list of profiles and the profile key read below, so both come
        // from the same state of the file.
        const SettingsSnapshot ini = m_store.load();
        const QString device = DeviceNameOf(portText());
        const ProfileChoice choice = ChooseProfile(ListProfiles(ini), IdentifyPort(device, SystemUsbPorts()));
        notice = TiedProfilesNotice(choice, device);
        // The copy holds that profile's settings already, with the edits
        // made since: they are not put back.
        const QString held = ini.readString(sectionName(), QStringLiteral("profile"), {});
        // With A held and A matched, the name is taken up and no settings are loaded. With A held
        // and B matched, B is put in place by the last branch. With nothing matched and no tie, A
        // stays if it still exists. A tie falls through the branches: no profile is in use and the
        // notice tells of it.
        if (!choice.name.isEmpty() && held == choice.name) {
            m_profileName = choice.name;
            profilesPage->select(choice.name);
        } else if (choice.name.isEmpty() && choice.tied.isEmpty() && ProfileExists(ini, held)) {
            // No port picks one: the copy still holds the one it last used.
            m_profileName = held;
            profilesPage->select(held);
        } else if (!choice.name.isEmpty() && !useProfile(choice.name, portText())) {
            // The failure replaces the text about tied profiles, as one notice is returned.
            notice = m_store.lastError();
        }
    }
    // Connected last, so that the port changes made while starting do not set off a second
    // matching. From here on, a new text in the port field may bring in another profile.
    connect(portBox, &QComboBox::currentTextChanged, this, [this] { matchPortProfile(); });
    return notice;
}

void SettingsWindow::matchPortProfile() {
    // useProfile reloads the controls, and that may change the port field and land here again.
    // Without this stop the reload could choose a profile in the middle of putting one in place.
    if (m_usingProfile) return;
    const QString device = DeviceNameOf(portText());
    // Typing a name asks nothing of the system until it names a device.
    if (!device.startsWith(QLatin1Char('/')) || !QFileInfo::exists(device)) return;
    // Reads the file afresh, so profiles that another copy added or changed in the meantime take
    // part in the match.
    const ProfileChoice choice =
        ChooseProfile(ListProfiles(m_store.load()), IdentifyPort(device, SystemUsbPorts()));
    if (choice.name.isEmpty()) {
        // Only the name is dropped; the controls keep their values. The next Apply then saves into
        // no profile, and saveProfileInUse empties the stored key.
        m_profileName.clear();
        return;
    }
    // Coming back to a port of the same profile must not reload it, since that would throw away
    // edits made in the controls and not applied yet.
    if (choice.name != m_profileName) useProfile(choice.name, portText());
}

// Makes the profile this copy's settings: first in the file, then in the controls, then on the
// Profiles page. Returns false when the profile could not be put in place; nothing after that step
// has run then, so the controls, the name in use and the page are as before, and callers take the
// reason from the store.
bool SettingsWindow::useProfile(const QString& name, const QString& port) {
    if (!PutProfileInPlace(m_store, name, m_instanceNumber, port)) return false;
    // The name may come in another case than the one in the file. Asked for "modem" with "Modem"
    // stored, the file's spelling is kept, so that the later exact comparisons with the held name
    // agree.
    QString stored = name;
    for (const ProfileInfo& p : ListProfiles(m_store.load()))
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) stored = p.name;
    // Records the profile for the next start, where startProfile compares it with the match for
    // the port and so avoids loading it over later edits.
    m_store.write(sectionName(), {{QStringLiteral("profile"), stored}});
    // The flag must be up for the whole reload, because setting the port field emits the signal
    // that matchPortProfile listens to.
    m_usingProfile = true;
    loadSettings();
    m_usingProfile = false;
    m_profileName = stored;
    // The state is remembered first, so that a later saveInto measures changes by other copies
    // from this moment. The list is read again before the selection is made in it, and the signal
    // goes out last, when the controls, the name and the page agree.
    profilesPage->remember(stored);
    profilesPage->refresh();
    profilesPage->select(stored);
    Q_EMIT profileInUse(stored);
    return true;
}

// Runs after applySettings has succeeded: saveInto copies this copy's stored settings, not the
// controls, so the file must hold the new values first.
void SettingsWindow::saveProfileInUse() {
    // The key is there only while a copy holds, or held, a profile.
    const QString held = m_store.load().readString(sectionName(), QStringLiteral("profile"), {});
    // Written only on a difference. A copy that has had no profile reads an empty name, has an
    // empty name and gets no key; one that held A and now has a port without a profile gets an
    // empty value in its place.
    if (held != m_profileName) m_store.write(sectionName(), {{QStringLiteral("profile"), m_profileName}});
    if (m_profileName.isEmpty()) return;
    // The match stays as stored; only the settings are this copy's now.
    const QString keep = profilesPage->selectedName();
    // saveInto also stores the match fields shown on the page, so the profile must be the selected
    // one. Otherwise the fields of whichever profile the user was looking at would be written into
    // this one.
    profilesPage->select(m_profileName);
    if (!profilesPage->saveInto(m_profileName) && showWriteError)
        showWriteError(profilesPage->status());
    // Puts the user's own selection back, whether the save went through or was refused.
    profilesPage->select(keep);
}

// The child controls still exist here, as the QWidget base deletes them after this body.
// formDestroy depends on that, for it reads the CR LF box and the window's bounds. If it was
// called before, this call does nothing.
SettingsWindow::~SettingsWindow() {
    formDestroy();
}

// Builds the controls, then the layouts, then the connections. The values given here are the
// defaults of the settings: loadSettings passes the control's present value as the fallback for
// most keys, so changing a value here changes what a file without that key means.
void SettingsWindow::buildControls() {
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));

    portsTab = new QWidget;
    portsTab->setObjectName(QStringLiteral("portsTab"));
    portBox = makeCombo(portsTab, "portBox", {});
    // The box has no items until the first refreshPortLists, so this is plain text in the field.
    // It is left untranslated because the port is stored and handed out as text.
    portBox->setEditText(QStringLiteral("None"));
    baudBox =
        makeCombo(portsTab, "baudBox",
                  {QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"),
                   QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                   QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                   QStringLiteral("38400"), QStringLiteral("56000"), QStringLiteral("57600"),
                   QStringLiteral("128000"), QStringLiteral("115200")});
    // Index 13 is 115200, the last item, which stands after 128000. An item added before it moves
    // the default to another rate.
    baudBox->setCurrentIndex(13);
    dataSizeEdit = makeEdit(portsTab, "dataSizeEdit", QStringLiteral("8"));
    parityBox = makeCombo(portsTab, "parityBox",
                                {QStringLiteral("None"), QStringLiteral("Odd"),
                                 QStringLiteral("Even"), QStringLiteral("M"), QStringLiteral("S")});
    // The captions can be translated because the stored value is the position. The box stays
    // editable, so stopBitsIndex looks for the text among these items and gives -1 for one typed
    // by hand.
    stopBitsBox =
        makeCombo(portsTab, "stopBitsBox",
                  {tr("One"), tr("One and Half"), tr("Two")});
    tunnelingBox =
        makeCheck(portsTab, "tunnelingBox", tr("Enable Tunneling"), false);
    port2Box = makeCombo(portsTab, "port2Box", {});
    port2Box->setEditText(QStringLiteral("None"));
    flowControlBox = makeCombo(portsTab, "flowControlBox",
                                     {tr("None"), QStringLiteral("RTS/CTS"),
                                      QStringLiteral("XON/XOFF")});
    // Only these three mean something to the driver.
    flowControlBox->setEditable(false);
    flowHintLabel = makeLabel(portsTab, "flowHintLabel",
                               tr("The driver holds RTS, not the RTS box."));
    flowHintLabel->setToolTip(
        tr("Under RTS/CTS the driver drives RTS; the main window's RTS box has no effect."));
    // Matches the first flow control item, which is selected at the start. The connection near the
    // end of this method shows the hint when index 1, RTS/CTS, is chosen, also when loadSettings
    // chooses it.
    flowHintLabel->setVisible(false);
    reconnectBox = makeCheck(portsTab, "reconnectBox",
                                   tr("Reconnect when the device comes back"), true);

    auto* ports = new QGridLayout(portsTab);
    // The order here is the order of the rows. An empty caption gives a control without a label in
    // the second column. The ten entries take rows 0 to 9, which leaves row at 10 for the stretch
    // that pushes them to the top.
    const QList<QPair<QString, QWidget*>> portRows = {
        {tr("Port"), portBox},
        {tr("Baudrate"), baudBox},
        {tr("Data Size"), dataSizeEdit},
        {tr("Parity"), parityBox},
        {tr("Stop Bits"), stopBitsBox},
        {tr("Flow Control"), flowControlBox},
        {QString(), flowHintLabel},
        {QString(), reconnectBox},
        {QString(), tunnelingBox},
        {tr("2nd Port"), port2Box}};
    int row = 0;
    for (const auto& [caption, control] : portRows) {
        if (!caption.isEmpty()) {
            auto* label = new QLabel(caption, portsTab);
            // The buddy gives the label's mnemonic, if its caption or translation has one, a
            // control to put the focus on, and names the control for screen readers.
            label->setBuddy(control);
            ports->addWidget(label, row, 0);
        }
        ports->addWidget(control, row++, 1);
    }
    ports->setColumnStretch(1, 1);
    ports->setRowStretch(row, 1);

    loggingTab = new QWidget;
    loggingTab->setObjectName(QStringLiteral("loggingTab"));
    logFolderLabel = makeLabel(loggingTab, "logFolderLabel", tr("Log Folder"));
    logFolderLabel->setCursor(Qt::PointingHandCursor);
    logFolderLabel->setToolTip(tr("Open the log folder"));
    logFolderEdit = makeEdit(loggingTab, "logFolderEdit", QString());
    logFolderButton = makeButton(loggingTab, "logFolderButton", QStringLiteral(".."));
    logFolderButton->setFixedWidth(32);
    logTextBox = makeCheck(loggingTab, "logTextBox", tr("Log visible to File"), false);
    logBinaryBox =
        makeCheck(loggingTab, "logBinaryBox", tr("Log into Binary File"), false);
    deleteOldLogsBox =
        makeCheck(loggingTab, "deleteOldLogsBox", tr("Delete Log Files Older than 30d"), true);
    otherLogsDaysBox = new QSpinBox(loggingTab);
    otherLogsDaysBox->setObjectName(QStringLiteral("otherLogsDaysBox"));
    otherLogsDaysBox->setRange(0, kMaxLogAgeDays);
    // Qt shows this text in place of the number at the lowest value, so 0 reads "never" without
    // the suffix, and 1 reads "1 days".
    otherLogsDaysBox->setSpecialValueText(tr("never"));
    otherLogsDaysBox->setSuffix(tr(" days"));
    otherLogsDaysBox->setValue(0);
    millisecondsBox =
        makeCheck(loggingTab, "millisecondsBox", tr("Show milliseconds"), false);
    showSentBox = makeCheck(loggingTab, "showSentBox",
                                          tr("Show sent messages"), true);
    logCsvBox = makeCheck(loggingTab, "logCsvBox",
                          tr("Log graph series to CSV File"), false);
    logPcapngBox = makeCheck(loggingTab, "logPcapngBox", tr("Capture to pcapng"), false);
    logPcapngBox->setToolTip(
        tr("Both directions of every port, timed, to log_yyyymmdd_hh.pcapng for Wireshark"));
    pcapngGapEdit = makeEdit(loggingTab, "pcapngGapEdit", QStringLiteral("0"));
    pcapngGapEdit->setMaximumWidth(80);
    pcapngGapEdit->setToolTip(
        tr("A silence of this many character times ends a packet (3.5 for Modbus RTU); "
           "0: one packet per read"));
    // In the order of StampForm; the time of day is the designed stamp.
    timeStampsBox = makeCombo(loggingTab, "timeStampsBox",
                              {tr("Time of day"), tr("Since previous line"),
                               tr("Since Start"), tr("Date and time")});
    // Without typing, currentIndex() is enough to read the choice, and it is the index that is
    // stored. Reordering the items would change the meaning of files already written.
    timeStampsBox->setEditable(false);
    timeStampsBox->setCurrentIndex(0);
    auto* logging = new QVBoxLayout(loggingTab);
    logging->addWidget(logFolderLabel);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(logFolderEdit, 1);
    folderRow->addWidget(logFolderButton);
    logging->addLayout(folderRow);
    // Index -1 appends. The casts give the braced list one element type, as a list of different
    // control classes would not compile. The rows for the capture and the log age are put in
    // between afterwards by position.
    for (QWidget* box :
         {static_cast<QWidget*>(logTextBox), static_cast<QWidget*>(logBinaryBox),
          static_cast<QWidget*>(logCsvBox),
          static_cast<QWidget*>(deleteOldLogsBox), static_cast<QWidget*>(millisecondsBox),
          static_cast<QWidget*>(showSentBox)})
        logging->insertWidget(-1, box);
    // The capture and its packet gap share a row, after the CSV log.
    auto* captureRow = new QHBoxLayout;
    captureRow->addWidget(logPcapngBox);
    auto* gapLabel = new QLabel(tr("Packet per frame, gap"), loggingTab);
    gapLabel->setBuddy(pcapngGapEdit);
    captureRow->addWidget(gapLabel);
    captureRow->addWidget(pcapngGapEdit);
    captureRow->addStretch(1);
    // The place is looked up, not counted. The label and folder row take 0 and 1, the boxes 2 to
    // 7; the CSV box is at 4, so this row goes to 5 and the boxes below move down one. The row for
    // the other logs' age then finds deleteOldLogsBox at 6 and goes to 7.
    logging->insertLayout(logging->indexOf(logCsvBox) + 1, captureRow);
    auto* otherDaysRow = new QHBoxLayout;
    auto* otherDaysLabel = new QLabel(tr("Delete &binary, CSV and pcapng logs older than"), loggingTab);
    otherDaysLabel->setBuddy(otherLogsDaysBox);
    otherDaysRow->addWidget(otherDaysLabel);
    otherDaysRow->addWidget(otherLogsDaysBox);
    otherDaysRow->addStretch(1);
    logging->insertLayout(logging->indexOf(deleteOldLogsBox) + 1, otherDaysRow);
    auto* stampRow = new QHBoxLayout;
    auto* stampLabel = new QLabel(tr("Time stamps"), loggingTab);
    stampLabel->setBuddy(timeStampsBox);
    stampRow->addWidget(stampLabel);
    stampRow->addWidget(timeStampsBox);
    stampRow->addStretch(1);
    logging->addLayout(stampRow);
    logging->addStretch(1);

    miscTab = new QWidget;
    miscTab->setObjectName(QStringLiteral("miscTab"));
    lineTimeoutBox = makeCheck(miscTab, "lineTimeoutBox", tr("Enable line timeout"), true);
    lineTimeoutEdit = makeEdit(miscTab, "lineTimeoutEdit", QStringLiteral("250"));
    lineTimeoutEdit->setMaximumWidth(80);
    hidePanelBox =
        makeCheck(miscTab, "hidePanelBox", tr("Hide side panel automatically"), true);
    // Most devices end lines with CR LF; the designed rule makes that a line
    // and an empty one.
    crLfOneLineBox =
        makeCheck(miscTab, "crLfOneLineBox", tr("CR LF ends one line"), false);
    // Devices today mostly print UTF-8; the designed reading is Windows-1252.
    textEncodingBox = makeCombo(miscTab, "textEncodingBox",
                                      {QStringLiteral("Windows-1252"), QStringLiteral("UTF-8")});
    textEncodingBox->setEditable(false);
    textEncodingBox->setCurrentIndex(0);
    // CR is what the designed terminal sends; devices that read to LF need LF.
    lineEndBox = makeCombo(miscTab, "lineEndBox",
                           {LineEndName(LineEnd::None), LineEndName(LineEnd::Cr),
                            LineEndName(LineEnd::Lf), LineEndName(LineEnd::CrLf)});
    lineEndBox->setEditable(false);
    // The enum's value is used as an index, so the items must stay in the order of LineEnd.
    // lineEndIndex and the stored line_end rely on the same order.
    lineEndBox->setCurrentIndex(int(LineEnd::Cr));
    auto* misc = new QGridLayout(miscTab);
    misc->addWidget(lineTimeoutBox, 0, 0);
    misc->addWidget(lineTimeoutEdit, 0, 1);
    misc->addWidget(crLfOneLineBox, 1, 0, 1, 2);
    misc->addWidget(hidePanelBox, 2, 0, 1, 2);
    auto* encodingLabel = new QLabel(tr("Text encoding"), miscTab);
    encodingLabel->setBuddy(textEncodingBox);
    misc->addWidget(encodingLabel, 3, 0);
    lineTimeoutEdit->setAccessibleName(tr("Line timeout"));
    logFolderEdit->setAccessibleName(tr("Log Folder"));
    logFolderButton->setAccessibleName(tr("Choose log folder"));
    misc->addWidget(textEncodingBox, 3, 1);
    auto* lineEndLabel = new QLabel(tr("Line end sent"), miscTab);
    lineEndLabel->setBuddy(lineEndBox);
    misc->addWidget(lineEndLabel, 4, 0);
    misc->addWidget(lineEndBox, 4, 1);
    shareEdit = makeEdit(miscTab, "shareEdit", QString());
    shareEdit->setPlaceholderText(tr("unix:PATH or tcp:PORT"));
    shareEdit->setToolTip(tr("Other programs (sx, a script) use the port through this socket "
                             "while everything is shown and logged: unix:PATH, tcp:HOST:PORT "
                             "or tcp:PORT (loopback). Empty: not shared."));
    shareEdit->setAccessibleName(tr("Share the port at"));
    auto* shareLabel = new QLabel(tr("&Share the port at"), miscTab);
    shareLabel->setBuddy(shareEdit);
    misc->addWidget(shareLabel, 5, 0);
    misc->addWidget(shareEdit, 5, 1, 1, 2);
    shareAnyAddressBox =
        makeCheck(miscTab, "shareAnyAddressBox", tr("Allow other &hosts to connect"), false);
    shareAnyAddressBox->setToolTip(
        tr("A TCP share listens only on loopback unless this is checked; nothing asks "
           "who connects."));
    misc->addWidget(shareAnyAddressBox, 6, 0, 1, 3);
    shareGroupEdit = makeEdit(miscTab, "shareGroupEdit", QString());
    shareGroupEdit->setPlaceholderText(tr("only you"));
    shareGroupEdit->setToolTip(
        tr("The Unix socket is yours alone (mode 0600); a group named here may use it too "
           "(0660)."));
    shareGroupEdit->setAccessibleName(tr("Socket group"));
    auto* shareGroupLabel = new QLabel(tr("Socket &group"), miscTab);
    shareGroupLabel->setBuddy(shareGroupEdit);
    misc->addWidget(shareGroupLabel, 7, 0);
    misc->addWidget(shareGroupEdit, 7, 1);
    frameModeBox = makeCombo(miscTab, "frameModeBox",
                             {QStringLiteral("lines"), QStringLiteral("silence:3.5"),
                              QStringLiteral("end:{#0D}{#0A}"), QStringLiteral("cobs"),
                              QStringLiteral("slip"), QStringLiteral("fixed:8"),
                              QStringLiteral("length:{#AA}{#55},2,1,le,2")});
    // This box stays editable: the items are starting points, and a text such as fixed:12 can be
    // typed. It is therefore stored as text, while the check and decoder boxes next to it offer
    // fixed names.
    frameModeBox->setCurrentIndex(0);
    frameModeBox->setToolTip(
        tr("How the bytes of the first port are cut: lines, or frames ended by a silence of "
           "N character times (silence:3.5), by end bytes (end:{#0D}{#0A}), COBS, SLIP, a "
           "fixed length (fixed:8) or a length field (length:SYNC,OFFSET,SIZE,le|be,ADJUST). "
           "Each frame is one line in hex."));
    frameModeBox->setAccessibleName(tr("Frames"));
    frameCheckBox = makeCombo(miscTab, "frameCheckBox", FrameCheckNames());
    frameCheckBox->setEditable(false);
    frameCheckBox->setCurrentIndex(0);
    frameCheckBox->setAccessibleName(tr("Frame check"));
    frameDecoderBox = makeCombo(miscTab, "frameDecoderBox", FrameDecoderNames());
    frameDecoderBox->setEditable(false);
    frameDecoderBox->setCurrentIndex(0);
    frameDecoderBox->setAccessibleName(tr("Frame decoder"));
    auto* framesLabel = new QLabel(tr("&Frames"), miscTab);
    framesLabel->setBuddy(frameModeBox);
    auto* framesRow = new QHBoxLayout;
    framesRow->addWidget(frameModeBox, 1);
    auto* checkLabel = new QLabel(tr("Check"), miscTab);
    checkLabel->setBuddy(frameCheckBox);
    framesRow->addWidget(checkLabel);
    framesRow->addWidget(frameCheckBox);
    auto* decoderLabel = new QLabel(tr("Decoder"), miscTab);
    decoderLabel->setBuddy(frameDecoderBox);
    framesRow->addWidget(decoderLabel);
    framesRow->addWidget(frameDecoderBox);
    misc->addWidget(framesLabel, 8, 0);
    misc->addLayout(framesRow, 8, 1, 1, 2);
    linesKeptEdit = new QSpinBox(miscTab);
    linesKeptEdit->setObjectName(QStringLiteral("linesKeptEdit"));
    linesKeptEdit->setRange(LiveSettings::kMinViewLines, LiveSettings::kMaxViewLines);
    linesKeptEdit->setValue(LiveSettings::kDefaultViewLines);
    linesKeptEdit->setGroupSeparatorShown(false);
    linesKeptEdit->setToolTip(
        tr("How far back the view reaches. A million lines of 60 characters take about 70 MB."));
    linesKeptEdit->setAccessibleName(tr("Lines kept"));
    auto* linesKeptLabel = new QLabel(tr("&Lines kept"), miscTab);
    linesKeptLabel->setBuddy(linesKeptEdit);
    // The grid goes by the row numbers, not by the order of the calls: the Lua file added below
    // takes row 9 and stands above this one. SetTabOrder lists the two in that same visible order.
    misc->addWidget(linesKeptLabel, 10, 0);
    misc->addWidget(linesKeptEdit, 10, 1);
    frameLuaEdit = new QLineEdit(miscTab);
    frameLuaEdit->setObjectName(QStringLiteral("frameLuaEdit"));
    frameLuaEdit->setToolTip(tr("With the decoder lua: the script file whose on_frame(bytes) "
                                "returns a frame's text and named values."));
    frameLuaEdit->setAccessibleName(tr("Lua decoder file"));
    auto* luaLabel = new QLabel(tr("Lua deco&der file"), miscTab);
    luaLabel->setBuddy(frameLuaEdit);
    misc->addWidget(luaLabel, 9, 0);
    misc->addWidget(frameLuaEdit, 9, 1, 1, 2);
    misc->setColumnStretch(2, 1);
    misc->setRowStretch(11, 1);

    tabs->setAccessibleName(tr("Settings pages"));
    tabs->addTab(portsTab, tr("Ports"));
    tabs->addTab(scrolledPage(loggingTab, tr("Logging")), tr("Logging"));
    tabs->addTab(scrolledPage(miscTab, tr("Misc")), tr("Misc"));
    // Made without a parent, as the other pages are; the tab widget becomes the owner when the
    // page is added.
    mqttTab = new MqttSettingsTab;
    tabs->addTab(mqttTab, tr("MQTT"));
    tabs->setCurrentIndex(0);

    applyButton = makeButton(this, "applyButton", tr("Apply"));
    cancelButton = makeButton(this, "cancelButton", tr("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(applyButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    auto* window = new QVBoxLayout(this);
    window->addWidget(tabs, 1);
    window->addLayout(buttons);

    portsMenu = new QMenu(this);
    portsMenu->setObjectName(QStringLiteral("portsMenu"));
    listDevicesAction = portsMenu->addAction(tr("&List devices"));
    listDevicesAction->setObjectName(QStringLiteral("listDevicesAction"));
    // From the keyboard too: the menu opens only by a right click on the window.
    listDevicesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    listDevicesAction->setShortcutContext(Qt::WindowShortcut);
    // Being in the menu is not enough for the shortcut while the menu is closed. Added to the
    // window itself, the action answers to Ctrl+L whenever this window is the active one.
    addAction(listDevicesAction);

    applyButton->onClick = [this](QObject* sender) { apply(sender); };
    cancelButton->onClick = [this](QObject* sender) { cancel(sender); };
    logFolderButton->onClick = [this](QObject* sender) { chooseLogFolder(sender); };
    connect(listDevicesAction, &QAction::triggered, this, [this] { listDevices(listDevicesAction); });
    connect(tunnelingBox, &QCheckBox::toggled, this,
            [this] { tunnelingChanged(tunnelingBox); });
    connect(portBox, &QComboBox::editTextChanged, this,
            [this] { portChanged(portBox); });
    connect(flowControlBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { flowHintLabel->setVisible(index == 1); });
    // A label has no click signal and a line edit none either, so eventFilter watches the mouse
    // events of both.
    logFolderEdit->installEventFilter(this);
    logFolderLabel->installEventFilter(this);

    // Tab reads each tab top down, as the rows are laid out, then the buttons.
    SetTabOrder({tabs, portBox, baudBox, dataSizeEdit, parityBox, stopBitsBox, flowControlBox,
                 reconnectBox, tunnelingBox, port2Box, logFolderEdit, logFolderButton, logTextBox,
                 logBinaryBox, logCsvBox, logPcapngBox, pcapngGapEdit, deleteOldLogsBox, otherLogsDaysBox, millisecondsBox, showSentBox,
                 timeStampsBox, lineTimeoutBox,
                 lineTimeoutEdit, crLfOneLineBox, hidePanelBox, textEncodingBox, lineEndBox,
                 shareEdit, shareAnyAddressBox, shareGroupEdit, frameModeBox, frameCheckBox,
                 frameDecoderBox, frameLuaEdit, linesKeptEdit, applyButton, cancelButton});
    // Escape is Cancel.
    CloseOnEscape(this, [this] { cancel(cancelButton); });
}

QWidget* SettingsWindow::scrolledPage(QWidget* page, const QString& name) {
    // Pages with more rows than the designed window has room for scroll
    // inside it, so the window keeps its size on a small screen too.
    auto* area = new QScrollArea(tabs);
    area->setFrameShape(QFrame::NoFrame);
    // The page follows the area's width and grows no scroll bar as long as it fits. The area
    // itself takes no focus, so Tab goes straight from control to control.
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setAccessibleName(name);
    // The area owns the page from here on. It is also the context of the connection below, so the
    // connection ends with it and the lambda cannot run on a deleted area.
    area->setWidget(page);
    // Focus that comes from outside the page (the tab bar, a mnemonic) scrolls
    // to its control too, not only Tab within the page.
    connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        // The new focus widget is null when the focus leaves the application, and it may belong to
        // another page or window; both are passed over.
        if (now && area->widget() && area->widget()->isAncestorOf(now)) area->ensureWidgetVisible(now);
    });
    return area;
}

// Names this copy's own section: instance 2 uses f_settings_2. Values kept there do not reach the
// other copies, unlike those in the two sections named at the top.
QString SettingsWindow::sectionName() const {
    return QStringLiteral("f_settings_") + QString::number(m_instanceNumber);
}

void SettingsWindow::loadSettings() {
    // Has to be asked before anything is written, as a write would create the file. The answer
    // sets the default for CR LF below and tells formDestroy whether to store that default.
    m_newFile = !QFileInfo::exists(m_store.path());
    // The values below come from this one snapshot, so a write by another copy during the load
    // cannot mix old and new ones.
    const SettingsSnapshot ini = m_store.load();

    RestoreWindowBounds(*this, ini, kGeometrySection);
    mqttTab->load(ini, m_instanceNumber);

    const QString s = sectionName();
    // The fallback is what the control shows now. On the first load that is the default from
    // buildControls; on a reload for a profile, a key missing from the file leaves the present
    // value alone.
    setComboText(portBox, ini.readString(s, QStringLiteral("port"), portText()));
    setComboText(baudBox, ini.readString(s, QStringLiteral("baudrate"), baudrateText()));
    dataSizeEdit->setText(ini.readString(s, QStringLiteral("datasize"), dataSizeText()));
    // A stored index outside the list (a parity once typed by hand is stored
    // as -1) leaves the designed selection in place.
    const int parity = ini.readInteger(s, QStringLiteral("parity"), parityIndex());
    if (parity >= 0 && parity < parityBox->count()) parityBox->setCurrentIndex(parity);
    const int stopBits = ini.readInteger(s, QStringLiteral("stopbits"), stopBitsIndex());
    if (stopBits >= 0 && stopBits < stopBitsBox->count())
        stopBitsBox->setCurrentIndex(stopBits);
    setComboText(port2Box, ini.readString(s, QStringLiteral("port2"), port2Text()));
    tunnelingBox->setChecked(
        ini.readBool(s, QStringLiteral("tunnel_enable"), tunnelingEnabled()));
    // Falls back to the data folder, not to the field, which is still empty on the first load.
    logFolderEdit->setText(ini.readString(s, QStringLiteral("log_folder"), m_dataFolder));
    logTextBox->setChecked(ini.readBool(s, QStringLiteral("log_enable"), logVisibleToFile()));
    deleteOldLogsBox->setChecked(ini.readBool(s, QStringLiteral("log_delete_old"), deleteOldLogs()));
    lineTimeoutBox->setChecked(
        ini.readBool(s, QStringLiteral("enable_linetimeout"), lineTimeoutEnabled()));
    lineTimeoutEdit->setText(ini.readString(s, QStringLiteral("linetimeout"), lineTimeoutText()));
    hidePanelBox->setChecked(ini.readBool(s, QStringLiteral("hide_sidepanel"), hideSidePanel()));
    millisecondsBox->setChecked(
        ini.readBool(s, QStringLiteral("showmilliseconds"), showMilliseconds()));
    showSentBox->setChecked(
        ini.readBool(s, QStringLiteral("showSentMessages"), showSentMessages()));
    // A missing key means on for a new file. For a file that exists it means what the box shows,
    // which is off on the first load, so older files keep their line breaks.
    crLfOneLineBox->setChecked(
        ini.readBool(s, QStringLiteral("crlf_one_line"), m_newFile || crLfEndsOneLine()));
    const int flow = ini.readInteger(s, QStringLiteral("flow_control"), flowControlIndex());
    if (flow >= 0 && flow < flowControlBox->count())
        flowControlBox->setCurrentIndex(flow);
    reconnectBox->setChecked(ini.readBool(s, QStringLiteral("reconnect"), reconnectEnabled()));
    const int lineEnd = ini.readInteger(s, QStringLiteral("line_end"), lineEndIndex());
    if (lineEnd >= 0 && lineEnd < lineEndBox->count()) lineEndBox->setCurrentIndex(lineEnd);
    logCsvBox->setChecked(ini.readBool(s, QStringLiteral("log_csv"), logSeriesCsv()));
    logPcapngBox->setChecked(ini.readBool(s, QStringLiteral("log_pcapng"), logPcapng()));
    pcapngGapEdit->setText(ini.readString(s, QStringLiteral("pcapng_gap"), pcapngGapText()));
    const int otherDays =
        ini.readInteger(s, QStringLiteral("log_delete_other_days"), otherLogsMaxAgeDays());
    // A number outside the range is passed over and the box keeps its value. Given to setValue
    // directly, the spin box would pull it to the nearest end: -5 would turn into 0, "never".
    if (otherDays >= 0 && otherDays <= kMaxLogAgeDays) otherLogsDaysBox->setValue(otherDays);
    shareEdit->setText(ini.readString(s, QStringLiteral("share"), shareAddress()));
    shareAnyAddressBox->setChecked(
        ini.readBool(s, QStringLiteral("share_any_address"), shareAnyAddress()));
    shareGroupEdit->setText(ini.readString(s, QStringLiteral("share_group"), shareGroup()));
    setComboText(frameModeBox, ini.readString(s, QStringLiteral("frame_mode"), frameModeText()));
    // A stored name not in the list leaves the selection as it is.
    const int check = frameCheckBox->findText(
        ini.readString(s, QStringLiteral("frame_check"), frameCheckText()).trimmed().toLower());
    if (check >= 0) frameCheckBox->setCurrentIndex(check);
    // findText minds the case and the stored name is lowered first, so the names in the list must
    // be in lower case to be found. " COBS " in the file would be looked up as "cobs".
    const int decoder = frameDecoderBox->findText(
        ini.readString(s, QStringLiteral("frame_decoder"), frameDecoderText()).trimmed().toLower());
    if (decoder >= 0) frameDecoderBox->setCurrentIndex(decoder);
    // Out of range: the nearest value it may have.
    linesKeptEdit->setValue(std::clamp(ini.readInteger(s, QStringLiteral("view_lines"), viewLines()),
                                       LiveSettings::kMinViewLines, LiveSettings::kMaxViewLines));
    frameLuaEdit->setText(ini.readString(s, QStringLiteral("frame_lua"), frameLuaText()));
    const int stamps = ini.readInteger(s, QStringLiteral("time_stamps"), timeStampIndex());
    if (stamps >= 0 && stamps < timeStampsBox->count()) timeStampsBox->setCurrentIndex(stamps);
    // Comes from the section shared by the copies, not from this copy's. A missing or unknown name
    // matches neither branch and leaves the box as it is.
    const QString encoding = ini.readString(kSharedSection, kTextEncodingKey, QString());
    if (encoding.compare(kUtf8Name, Qt::CaseInsensitive) == 0)
        textEncodingBox->setCurrentIndex(1);
    else if (encoding.compare(kWindows1252Name, Qt::CaseInsensitive) == 0)
        textEncodingBox->setCurrentIndex(0);
}

// Stores what the getters answer now, values set for this run included. Returns true and hides the
// window when the writes went through; on a failure it shows the reason, leaves the window open
// and returns false, so that apply does not touch the profile.
bool SettingsWindow::applySettings() {
    const auto b = [](bool on) { return SettingsStore::boolText(on); };
    // The keys must be spelled as in loadSettings, or a value is stored and not read back. The
    // binary log is left out in both places, so that choice lasts for the run.
    const bool written = m_store.write(sectionName(), {{QStringLiteral("port"), portText()},
                                  {QStringLiteral("baudrate"), baudrateText()},
                                  {QStringLiteral("datasize"), dataSizeText()},
                                  {QStringLiteral("parity"), QString::number(parityIndex())},
                                  {QStringLiteral("stopbits"), QString::number(stopBitsIndex())},
                                  {QStringLiteral("port2"), port2Text()},
                                  {QStringLiteral("tunnel_enable"), b(tunnelingEnabled())},
                                  {QStringLiteral("log_folder"), logFolder()},
                                  {QStringLiteral("log_enable"), b(logVisibleToFile())},
                                  {QStringLiteral("log_delete_old"), b(deleteOldLogs())},
                                  {QStringLiteral("enable_linetimeout"), b(lineTimeoutEnabled())},
                                  {QStringLiteral("linetimeout"), lineTimeoutText()},
                                  {QStringLiteral("hide_sidepanel"), b(hideSidePanel())},
                                  {QStringLiteral("showmilliseconds"), b(showMilliseconds())},
                                  {QStringLiteral("showSentMessages"), b(showSentMessages())},
                                  {QStringLiteral("crlf_one_line"), b(crLfEndsOneLine())},
                                  {QStringLiteral("flow_control"), QString::number(flowControlIndex())},
                                  {QStringLiteral("reconnect"), b(reconnectEnabled())},
                                  {QStringLiteral("line_end"), QString::number(lineEndIndex())},
                                  {QStringLiteral("time_stamps"), QString::number(timeStampIndex())},
                                  {QStringLiteral("log_csv"), b(logSeriesCsv())},
                                  {QStringLiteral("log_pcapng"), b(logPcapng())},
                                  {QStringLiteral("pcapng_gap"), pcapngGapText()},
                                  {QStringLiteral("log_delete_other_days"),
                                   QString::number(otherLogsMaxAgeDays())},
                                  {QStringLiteral("share"), shareAddress()},
                                  {QStringLiteral("share_any_address"), b(shareAnyAddress())},
                                  {QStringLiteral("share_group"), shareGroup()},
                                  {QStringLiteral("frame_mode"), frameModeText()},
                                  {QStringLiteral("frame_check"), frameCheckText()},
                                  {QStringLiteral("frame_decoder"), frameDecoderText()},
                                  {QStringLiteral("frame_lua"), frameLuaText()},
                                  {QStringLiteral("view_lines"), QString::number(viewLines())}});
    // The && stops at the first write that fails, so lastError() below speaks of that one. The
    // MQTT tab gets the file as it is after the write above.
    const bool sharedWritten =
        written && m_store.write(sectionName(), mqttTab->keyValues(m_store.load(), m_instanceNumber)) &&
        m_store.write(kSharedSection, {{kTextEncodingKey, textUtf8() ? kUtf8Name
                                                                                 : kWindows1252Name}});
    if (!sharedWritten) {
        // Hiding the window would hide that the next run starts without these values.
        showWriteError(tr("The settings could not be saved.\n\n") +
                       m_store.lastError());
        return false;
    }
    hide();
    return true;
}

// Stores what has to be kept when the window goes. The flag lets it run once, so a call made
// before the destructor's takes over the work and the destructor's own call returns at once.
bool SettingsWindow::formDestroy() {
    if (m_destroyed) return true;
    m_destroyed = true;
    // A file this run starts keeps its new default for the next runs; an
    // older file without the key keeps reading it as off.
    if (m_newFile &&
        !m_store.write(sectionName(), {{QStringLiteral("crlf_one_line"),
                                        SettingsStore::boolText(crLfEndsOneLine())}}))
        return false;
    // The bounds of a maximized window are not written over the stored ones, so the next start
    // gets the last normal position and size.
    if (isMaximized()) return true;
    return m_store.write(kGeometrySection, WindowBoundsKeys(*this));
}

QStringList SettingsWindow::buildDeviceList() const {
    // The :: reaches the free function; the plain name would find this method instead.
    return ::buildDeviceList(*m_discovery);
}

// Gives both port boxes the same list: what the discovery finds, then the network names found in
// either box. The texts in the fields survive, also when their device is gone from the list.
void SettingsWindow::refreshPortLists() {
    QStringList entries =
        BuildPortList(*m_discovery, buildDeviceList(), ownOpenPorts ? ownOpenPorts() : QStringList());
    // Network ports are no devices the system could list: the names typed
    // into either field stay in both lists while the window lives.
    for (const QComboBox* box : {portBox, port2Box}) {
        // The items count as well as the field. A network name that became an item in an earlier
        // refresh is thus carried on after the user has typed something else over it.
        QStringList names{box->currentText().trimmed()};
        for (int i = 0; i < box->count(); ++i)
            names << box->itemText(i);
        // Other leftovers, such as a device that was unplugged, are dropped here. The contains()
        // check keeps a name that stands in both boxes from being listed twice.
        for (const QString& name : names)
            if (IsNetworkPortName(name) && !entries.contains(name)) entries << name;
    }
    for (QComboBox* box : {portBox, port2Box}) {
        // A list that did not change is left alone, so a refresh while the
        // user types or picks disturbs nothing.
        QStringList now;
        for (int i = 0; i < box->count(); ++i)
            now << box->itemText(i);
        if (now == entries) continue;
        // Must be taken before clear(), which empties the field too. Adding items to an empty box
        // then selects the first one, so without setComboText the user's port would be replaced by
        // the top of the list.
        const QString text = box->currentText();
        box->clear();
        box->addItems(entries);
        setComboText(box, text);
    }
}

// This and the setters below change just the control. Nothing is written for them at this point,
// but a later Apply stores the port, rate, capture and share like values entered by hand.
void SettingsWindow::setPortTextForRun(const QString& text) {
    setComboText(portBox, text);
}

void SettingsWindow::setBaudrateTextForRun(const QString& text) {
    setComboText(baudBox, text);
}

// The one setter here whose value Apply does not store: loadSettings and applySettings both leave
// out the binary log.
void SettingsWindow::setLogIntoBinaryFileForRun(bool on) {
    logBinaryBox->setChecked(on);
}

void SettingsWindow::setLogPcapngForRun(bool on) {
    logPcapngBox->setChecked(on);
}

void SettingsWindow::setShareForRun(const QString& address, bool anyAddress) {
    // An empty address and a false flag mean "not given" and leave the loaded values standing, so
    // this can turn sharing on or open it wider but not take it back.
    if (!address.isEmpty()) shareEdit->setText(address);
    if (anyAddress) shareAnyAddressBox->setChecked(true);
}

void SettingsWindow::formShow() {
    refreshPortLists();
}

void SettingsWindow::apply(QObject*) {
    // The order matters, since the profile is filled from what applySettings has stored. If that
    // failed, the profile stays as it was and the window is still open.
    if (applySettings()) saveProfileInUse();
}

void SettingsWindow::cancel(QObject*) {
    // Writes nothing and puts nothing back: the controls keep what was entered, and the getters go
    // on answering with it.
    hide();
}

void SettingsWindow::chooseLogFolder(QObject*) {
    chooseLogFolder();
}

void SettingsWindow::logFolderClicked(QObject*) {
    chooseLogFolder();
}

void SettingsWindow::logFolderDoubleClicked(QObject*) {}

void SettingsWindow::openLogFolder(QObject*) {
    // A file, or nothing at all, would be handed to whatever program the
    // desktop runs for it.
    const QFileInfo folder(logFolderEdit->text());
    // A folder typed as a relative path is made absolute first, because a file URL needs the full
    // path.
    if (!logFolderEdit->text().isEmpty() && folder.isDir())
        openFolder(QUrl::fromLocalFile(folder.absoluteFilePath()));
}

void SettingsWindow::listDevices(QObject*) {
    showMessage(buildDeviceList().join(QLatin1Char('\n')));
}

// The tunnel option and the port are read when monitoring starts.
void SettingsWindow::tunnelingChanged(QObject*) {}

void SettingsWindow::portChanged(QObject*) {}

void SettingsWindow::chooseLogFolder() {
    const QString chosen = selectDirectoryDialog1(this, logFolderEdit->text());
    // The choice goes into the field alone; it reaches the file with the next Apply.
    if (!chosen.isEmpty()) logFolderEdit->setText(chosen);
}

void SettingsWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window coming back from the task bar is no new show.
    if (!e->spontaneous()) formShow();
    // Called for a return from the task bar too, where it finds the watcher running and does
    // nothing. Had there been no folder to watch before, this is another try.
    watchPorts(true);
}

void SettingsWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // A spontaneous hide comes from the window system, as when the window is minimized; the lists
    // are then kept current. Apply, Cancel and Escape hide it from the program and end the
    // watching.
    if (!e->spontaneous()) watchPorts(false);
}

// Starts or stops the refresh of the port lists on device changes, and may be called twice with
// the same value. Stopping deletes the watcher, and its connection with it, but keeps the timer
// for the next start; the timer is stopped so that no refresh comes after the window was hidden.
void SettingsWindow::watchPorts(bool on) {
    if (!on) {
        delete m_portWatch;
        m_portWatch = nullptr;
        if (m_portRefresh) m_portRefresh->stop();
        return;
    }
    if (m_portWatch) return;
    if (!m_portRefresh) {
        m_portRefresh = new QTimer(this);
        m_portRefresh->setSingleShot(true);
        // A device comes with a burst of nodes and links: one refresh for all.
        m_portRefresh->setInterval(150);
        connect(m_portRefresh, &QTimer::timeout, this, &SettingsWindow::refreshPortLists);
    }
    QStringList folders;
    // A folder may be absent, for instance one that exists only while a device is plugged in, and
    // the watcher takes existing paths only. With none left there is no watcher, and the lists are
    // refreshed when the window is shown.
    for (const QString& folder : m_discovery->watchFolders())
        if (QFileInfo(folder).isDir()) folders << folder;
    if (folders.isEmpty()) return;
    m_portWatch = new QFileSystemWatcher(folders, this);
    // start() on a running timer begins its interval anew. Changes at 0, 60 and 120 ms therefore
    // give one refresh, at 270 ms. The empty qOverload picks the start() without arguments, as
    // there is another that takes an interval.
    connect(m_portWatch, &QFileSystemWatcher::directoryChanged, m_portRefresh,
            qOverload<>(&QTimer::start));
}

void SettingsWindow::contextMenuEvent(QContextMenuEvent* e) {
    portsMenu->popup(e->globalPos());
}

// Turns mouse events on the log folder's field and label into clicks. It acts on the release, and
// only if the pointer is still inside, so pressing and dragging away does nothing.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* e) {
    const bool leftRelease = e->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    if (watched == logFolderEdit) {
        if (e->type() == QEvent::MouseButtonDblClick) {
            // The release that ends a double click is no second click.
            m_edit3DoubleClicked = true;
            logFolderDoubleClicked(logFolderEdit);
        } else if (leftRelease) {
            // A double click arrives as press, release, double click, release. The first release
            // counts as a click, the double click sets the flag, and the second release just
            // clears it, ready for the next click.
            if (m_edit3DoubleClicked)
                m_edit3DoubleClicked = false;
            else if (logFolderEdit->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint()))
                logFolderClicked(logFolderEdit);
        }
    } else if (watched == logFolderLabel && leftRelease &&
               logFolderLabel->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
        openLogFolder(logFolderLabel);
    }
    // The base class answers false, so the events still reach the control and the field goes on
    // placing its cursor and selecting text.
    return QWidget::eventFilter(watched, e);
}

// LiveSettings: each answer is the control's state at this moment.
QString SettingsWindow::portText() const {
    return portBox->currentText();
}
QString SettingsWindow::baudrateText() const {
    return baudBox->currentText();
}
QString SettingsWindow::dataSizeText() const {
    return dataSizeEdit->text();
}
QString SettingsWindow::parityText() const {
    return parityBox->currentText();
}
// Goes by the text because the box is editable. A parity typed by hand that is no item gives -1,
// which is stored as such and passed over by the next load.
int SettingsWindow::parityIndex() const {
    return itemIndexOfText(parityBox);
}
int SettingsWindow::stopBitsIndex() const {
    return itemIndexOfText(stopBitsBox);
}
bool SettingsWindow::tunnelingEnabled() const {
    return tunnelingBox->isChecked();
}
QString SettingsWindow::port2Text() const {
    return port2Box->currentText();
}
QString SettingsWindow::logFolder() const {
    return logFolderEdit->text();
}
bool SettingsWindow::logVisibleToFile() const {
    return logTextBox->isChecked();
}
bool SettingsWindow::logIntoBinaryFile() const {
    return logBinaryBox->isChecked();
}
bool SettingsWindow::deleteOldLogs() const {
    return deleteOldLogsBox->isChecked();
}
bool SettingsWindow::lineTimeoutEnabled() const {
    return lineTimeoutBox->isChecked();
}
QString SettingsWindow::lineTimeoutText() const {
    return lineTimeoutEdit->text();
}
bool SettingsWindow::hideSidePanel() const {
    return hidePanelBox->isChecked();
}
bool SettingsWindow::showMilliseconds() const {
    return millisecondsBox->isChecked();
}
bool SettingsWindow::crLfEndsOneLine() const {
    return crLfOneLineBox->isChecked();
}

int SettingsWindow::flowControlIndex() const {
    // The index can be trusted to match the shown text here, since nothing can be typed into this
    // box. It is 0 for none, 1 for RTS/CTS and 2 for XON/XOFF.
    return flowControlBox->currentIndex();
}
bool SettingsWindow::reconnectEnabled() const {
    return reconnectBox->isChecked();
}

bool SettingsWindow::logSeriesCsv() const {
    return logCsvBox->isChecked();
}

bool SettingsWindow::logPcapng() const {
    return logPcapngBox->isChecked();
}

int SettingsWindow::otherLogsMaxAgeDays() const {
    // 0 stands for "never", not for an age of no days.
    return otherLogsDaysBox->value();
}

QString SettingsWindow::pcapngGapText() const {
    return pcapngGapEdit->text();
}

int SettingsWindow::timeStampIndex() const {
    return timeStampsBox->currentIndex();
}

bool SettingsWindow::textUtf8() const {
    // Depends on UTF-8 being the second item of textEncodingBox; loadSettings sets the same index.
    return textEncodingBox->currentIndex() == 1;
}

int SettingsWindow::lineEndIndex() const {
    return lineEndBox->currentIndex();
}

bool SettingsWindow::showSentMessages() const {
    return showSentBox->isChecked();
}

QString SettingsWindow::shareAddress() const {
    // Trimmed, so a field holding just spaces counts as empty, which means the port is not shared.
    return shareEdit->text().trimmed();
}

bool SettingsWindow::shareAnyAddress() const {
    return shareAnyAddressBox->isChecked();
}

QString SettingsWindow::shareGroup() const {
    return shareGroupEdit->text().trimmed();
}

QString SettingsWindow::frameModeText() const {
    return frameModeBox->currentText().trimmed();
}

QString SettingsWindow::frameCheckText() const {
    return frameCheckBox->currentText();
}

QString SettingsWindow::frameDecoderText() const {
    return frameDecoderBox->currentText();
}

QString SettingsWindow::frameLuaText() const {
    return frameLuaEdit->text().trimmed();
}

int SettingsWindow::viewLines() const {
    // Within kMinViewLines and kMaxViewLines, as the spin box holds its value to that range.
    return linesKeptEdit->value();
}
