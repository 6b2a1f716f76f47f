/*
 * Settings window whose controls are themselves the current settings: the const getters at the end
 * read them on every call, so an edit counts before it is saved. The constructor builds the
 * controls with designed values, sets the dialog hooks and then loads stored values over them, an
 * order LoadSettings depends on. Apply writes the controls back to the store and hides the window;
 * Cancel only hides it. While the window is shown, a folder watcher and a delay timer keep both
 * port lists up to date. Window bounds are stored separately, when the window is destroyed.
 */
#include "settings/u_settings.h"

#include "settings/windowgeometry.h"

#include "platform/networkport.h"

#include "widgets/ZEM_grbutton.h"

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
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Carries no instance number, unlike SectionName(), so the window bounds are common to all
// instances while the port and logging values are kept per instance.
const QString kGeometrySection = QStringLiteral("f_settings");
// Shared by every copy, as the main window's font is.
const QString kSharedSection = QStringLiteral("f_main");
// Lives in kSharedSection: a change of encoding applied in one instance is what the others load at
// their next start.
const QString kTextEncodingKey = QStringLiteral("text_encoding");
// The stored names are lower case and separate from the captions in ComboBox_TextEncoding, so a
// caption can be reworded without making stored settings unreadable.
const QString kUtf8Name = QStringLiteral("utf-8");
const QString kWindows1252Name = QStringLiteral("windows-1252");

// The item whose text is exactly the field's text; -1 for a text typed by
// hand that is in no item.
int itemIndexOfText(const QComboBox* box) {
    // Goes by the text and not by currentIndex(), which in an editable box can stay on the last
    // chosen item while another text is typed. With "Odd" chosen and "abc" typed over it,
    // currentIndex() may still be 1, but this gives -1.
    return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Selects the item with this text, or shows the text as typed.
void setComboText(QComboBox* box, const QString& text) {
    // The match is exact, letter case included, so a stored text is never replaced by an item that
    // merely resembles it.
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) box->setCurrentIndex(index);
    // Needed for a text that is in no item, such as a stored port whose device is unplugged. The
    // current index then stays where it was, so callers must not take it for the shown text.
    box->setEditText(text);
}

// The box starts out editable; the flow control and encoding boxes turn that off after the call,
// because their values are read by index.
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
    // Set before buildControls connects any signal, so the designed state sets off no handler.
    box->setChecked(checked);
    return box;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

TZEM_grbutton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new TZEM_grbutton(parent);
    button->setObjectName(QLatin1String(name));
    button->SetCaption(caption);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

// Qt::Window makes this a window of its own although the main window is its parent and deletes it.
// The store is kept by reference and written to from the destructor, so it must outlive this
// object.
Tf_settings::Tf_settings(QWidget* mainWindow, const QString& dataFolder, SettingsStore& store,
                         int instanceNumber, std::unique_ptr<PortDiscovery> discovery)
    : QWidget(mainWindow, Qt::Window), m_dataFolder(dataFolder), m_store(store),
      m_instanceNumber(instanceNumber), m_discovery(std::move(discovery)) {
    // A caller may pass its own discovery; null selects the one built on Qt. From here on
    // m_discovery is not null, and the port methods use it without a check.
    if (!m_discovery) m_discovery = std::make_unique<QtPortDiscovery>();
    setObjectName(QStringLiteral("f_settings"));
    setWindowTitle(QStringLiteral("Settings"));
    buildControls();
    setMinimumHeight(360);
    // Set before LoadSettings(), so that bounds found in the store can replace this designed
    // position and size.
    setGeometry(353, 212, 394, 360);

    // The dialogs are reached through replaceable members, so a caller can answer them without a
    // window on screen. An empty result means nothing was chosen, and chooseLogFolder() relies on
    // that.
    SelectDirectoryDialog1 = [](QWidget* parent, const QString& startFolder) {
        QFileDialog dialog(parent, QString(), startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Left alone, Qt titles an untitled folder chooser "Find Directory".
        dialog.setWindowTitle(QString());
        // value(0) gives an empty string where the list of chosen folders is empty, while first()
        // would need at least one entry.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    OpenFolder = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, this);
        box.exec();
    };
    ShowWriteError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok, this);
        box.exec();
    };

    // Must stay behind buildControls(): it writes into the controls and takes their designed
    // values as defaults for missing keys.
    LoadSettings();
}

Tf_settings::~Tf_settings() {
    // Has to happen in this destructor, while the QWidget part still exists and can be asked for
    // its bounds.
    FormDestroy();
}

// The values given to the controls here are also the defaults of the stored settings, since
// LoadSettings() passes the getters as fallbacks. Changing a designed value changes what a user
// without that key gets.
void Tf_settings::buildControls() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    ComboBox_Port = makeCombo(TabSheet1, "ComboBox_Port", {});
    // The list is still empty at this point, so the text cannot be selected as an item.
    // RefreshPortLists() fills the list when the window is first shown and keeps the text.
    ComboBox_Port->setEditText(QStringLiteral("None"));
    ComboBox_Baudrate =
        makeCombo(TabSheet1, "ComboBox_Baudrate",
                  {QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"),
                   QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                   QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                   QStringLiteral("38400"), QStringLiteral("56000"), QStringLiteral("57600"),
                   QStringLiteral("128000"), QStringLiteral("115200")});
    // Index 13 is the last item, "115200"; it stands behind "128000", so the list is not in rising
    // order. Adding or moving items requires changing this number too.
    ComboBox_Baudrate->setCurrentIndex(13);
    Edit_DataSize = makeEdit(TabSheet1, "Edit_DataSize", QStringLiteral("8"));
    // The position of an item is what gets stored: "None" is 0 and "S" is 4. Reordering the list
    // would change the meaning of settings already saved.
    ComboBox_Parity = makeCombo(TabSheet1, "ComboBox_Parity",
                                {QStringLiteral("None"), QStringLiteral("Odd"),
                                 QStringLiteral("Even"), QStringLiteral("M"), QStringLiteral("S")});
    // Stored by position as well, from 0 for "One" to 2 for "Two", so the order must not change.
    ComboBox_StopBits =
        makeCombo(TabSheet1, "ComboBox_StopBits",
                  {QStringLiteral("One"), QStringLiteral("One and Half"), QStringLiteral("Two")});
    CheckBox_EnableTunneling =
        makeCheck(TabSheet1, "CheckBox_EnableTunneling", QStringLiteral("Enable Tunneling"), false);
    ComboBox_Port2 = makeCombo(TabSheet1, "ComboBox_Port2", {});
    ComboBox_Port2->setEditText(QStringLiteral("None"));
    // Position 1, "RTS/CTS", is also what makes the hint below the box appear, besides being the
    // value that is stored.
    ComboBox_FlowControl = makeCombo(TabSheet1, "ComboBox_FlowControl",
                                     {QStringLiteral("None"), QStringLiteral("RTS/CTS"),
                                      QStringLiteral("XON/XOFF")});
    // Only these three mean something to the driver.
    ComboBox_FlowControl->setEditable(false);
    Label_FlowHint = makeLabel(TabSheet1, "Label_FlowHint",
                               QStringLiteral("The driver holds RTS, not the RTS box."));
    Label_FlowHint->setToolTip(
        QStringLiteral("Under RTS/CTS the driver drives RTS; the main window's RTS box has no effect."));
    // The first item is already selected and currentIndexChanged reports only changes, so the hint
    // has to be hidden here once.
    Label_FlowHint->setVisible(false);
    CheckBox_Reconnect = makeCheck(TabSheet1, "CheckBox_Reconnect",
                                   QStringLiteral("Reconnect when the device comes back"), true);

    auto* ports = new QGridLayout(TabSheet1);
    const QList<QPair<QString, QWidget*>> portRows = {
        {QStringLiteral("Port"), ComboBox_Port},
        {QStringLiteral("Baudrate"), ComboBox_Baudrate},
        {QStringLiteral("Data Size"), Edit_DataSize},
        {QStringLiteral("Parity"), ComboBox_Parity},
        {QStringLiteral("Stop Bits"), ComboBox_StopBits},
        {QStringLiteral("Flow Control"), ComboBox_FlowControl},
        {QString(), Label_FlowHint},
        {QString(), CheckBox_Reconnect},
        {QString(), CheckBox_EnableTunneling},
        {QStringLiteral("2nd Port"), ComboBox_Port2}};
    int row = 0;
    for (const auto& [caption, control] : portRows) {
        // A row without a caption gets no label, but its control still goes into column 1 and
        // lines up with the others.
        if (!caption.isEmpty()) {
            auto* label = new QLabel(caption, TabSheet1);
            label->setBuddy(control);
            ports->addWidget(label, row, 0);
        }
        ports->addWidget(control, row++, 1);
    }
    ports->setColumnStretch(1, 1);
    // After the ten rows above, row is 10, an empty row. Giving it the stretch keeps the controls
    // together at the top when the window grows.
    ports->setRowStretch(row, 1);

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    Label3 = makeLabel(TabSheet2, "Label3", QStringLiteral("Log Folder"));
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->setToolTip(QStringLiteral("Open the log folder"));
    Edit3 = makeEdit(TabSheet2, "Edit3", QString());
    ZEM_grbutton3 = makeButton(TabSheet2, "ZEM_grbutton3", QStringLiteral(".."));
    ZEM_grbutton3->setFixedWidth(32);
    CheckBox1 = makeCheck(TabSheet2, "CheckBox1", QStringLiteral("Log visible to File"), false);
    CheckBox_LogBinary =
        makeCheck(TabSheet2, "CheckBox_LogBinary", QStringLiteral("Log into Binary File"), false);
    CheckBox2 =
        makeCheck(TabSheet2, "CheckBox2", QStringLiteral("Delete Log Files Older than 30d"), true);
    CheckBox_milliseconds =
        makeCheck(TabSheet2, "CheckBox_milliseconds", QStringLiteral("Show milliseconds"), false);
    CheckBox_showSentMessages = makeCheck(TabSheet2, "CheckBox_showSentMessages",
                                          QStringLiteral("Show sent messages"), true);
    auto* logging = new QVBoxLayout(TabSheet2);
    logging->addWidget(Label3);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Edit3, 1);
    folderRow->addWidget(ZEM_grbutton3);
    logging->addLayout(folderRow);
    for (QWidget* box :
         {static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(CheckBox_LogBinary),
          static_cast<QWidget*>(CheckBox2), static_cast<QWidget*>(CheckBox_milliseconds),
          static_cast<QWidget*>(CheckBox_showSentMessages)})
        logging->addWidget(box);
    logging->addStretch(1);

    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    CheckBox3 = makeCheck(TabSheet3, "CheckBox3", QStringLiteral("Enable line timeout"), true);
    Edit_LineTimeout = makeEdit(TabSheet3, "Edit_LineTimeout", QStringLiteral("250"));
    Edit_LineTimeout->setMaximumWidth(80);
    CheckBox4 =
        makeCheck(TabSheet3, "CheckBox4", QStringLiteral("Hide side panel automatically"), true);
    // Most devices end lines with CR LF; the designed rule makes that a line
    // and an empty one.
    CheckBox_CrLfOneLine =
        makeCheck(TabSheet3, "CheckBox_CrLfOneLine", QStringLiteral("CR LF ends one line"), false);
    // Devices today mostly print UTF-8; the designed reading is Windows-1252.
    ComboBox_TextEncoding = makeCombo(TabSheet3, "ComboBox_TextEncoding",
                                      {QStringLiteral("Windows-1252"), QStringLiteral("UTF-8")});
    ComboBox_TextEncoding->setEditable(false);
    // Index 0 is Windows-1252 and index 1 is UTF-8; textUtf8() and LoadSettings() depend on this
    // order.
    ComboBox_TextEncoding->setCurrentIndex(0);
    auto* misc = new QGridLayout(TabSheet3);
    misc->addWidget(CheckBox3, 0, 0);
    misc->addWidget(Edit_LineTimeout, 0, 1);
    misc->addWidget(CheckBox_CrLfOneLine, 1, 0, 1, 2);
    misc->addWidget(CheckBox4, 2, 0, 1, 2);
    misc->addWidget(new QLabel(QStringLiteral("Text encoding"), TabSheet3), 3, 0);
    misc->addWidget(ComboBox_TextEncoding, 3, 1);
    misc->setColumnStretch(2, 1);
    misc->setRowStretch(4, 1);

    PageControl1->addTab(TabSheet1, QStringLiteral("Ports"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Logging"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Misc"));
    PageControl1->setCurrentIndex(0);

    ZEM_grbutton1 = makeButton(this, "ZEM_grbutton1", QStringLiteral("Apply"));
    ZEM_grbutton2 = makeButton(this, "ZEM_grbutton2", QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ZEM_grbutton1);
    buttons->addStretch(1);
    buttons->addWidget(ZEM_grbutton2);
    auto* window = new QVBoxLayout(this);
    window->addWidget(PageControl1, 1);
    window->addLayout(buttons);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("List devices"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));

    // Connected before the constructor calls LoadSettings(), so the signals below also fire for
    // values that come from the store.
    ZEM_grbutton1->OnClick = [this](QObject* sender) { ZEM_grbutton1Click(sender); };
    ZEM_grbutton2->OnClick = [this](QObject* sender) { ZEM_grbutton2Click(sender); };
    ZEM_grbutton3->OnClick = [this](QObject* sender) { ZEM_grbutton3Click(sender); };
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(MenuItem1); });
    connect(CheckBox_EnableTunneling, &QCheckBox::toggled, this,
            [this] { CheckBox_EnableTunnelingChange(CheckBox_EnableTunneling); });
    connect(ComboBox_Port, &QComboBox::editTextChanged, this,
            [this] { ComboBox_PortChange(ComboBox_Port); });
    // Index 1 is "RTS/CTS". Because LoadSettings() selects the stored item through the same box, a
    // stored 1 brings up the hint with no extra code.
    connect(ComboBox_FlowControl, &QComboBox::currentIndexChanged, this,
            [this](int index) { Label_FlowHint->setVisible(index == 1); });
    // A line edit and a plain label have no clicked signal, so eventFilter() makes clicks out of
    // their mouse events.
    Edit3->installEventFilter(this);
    Label3->installEventFilter(this);
}

// Instance 2, for example, reads and writes "f_settings_2".
QString Tf_settings::SectionName() const {
    return QStringLiteral("f_settings_") + QString::number(m_instanceNumber);
}

// All values come from one snapshot of the store. Nearly every default is the getter of the
// control being set, so a missing key leaves that control as it is. The keys must match those in
// ApplySettings(). The binary log option is in neither place and starts unchecked in each run.
void Tf_settings::LoadSettings() {
    const SettingsSnapshot ini = m_store.load();

    RestoreWindowBounds(*this, ini, kGeometrySection);

    const QString s = SectionName();
    // The port list is empty during construction, so the stored name is shown as plain text until
    // the first refresh can turn it into an item.
    setComboText(ComboBox_Port, ini.readString(s, QStringLiteral("port"), portText()));
    setComboText(ComboBox_Baudrate, ini.readString(s, QStringLiteral("baudrate"), baudrateText()));
    Edit_DataSize->setText(ini.readString(s, QStringLiteral("datasize"), dataSizeText()));
    // A stored index outside the list (a parity once typed by hand is stored
    // as -1) leaves the designed selection in place.
    const int parity = ini.readInteger(s, QStringLiteral("parity"), parityIndex());
    if (parity >= 0 && parity < ComboBox_Parity->count()) ComboBox_Parity->setCurrentIndex(parity);
    const int stopBits = ini.readInteger(s, QStringLiteral("stopbits"), stopBitsIndex());
    // The same range check as for parity: with three items, 0 to 2 are taken and anything else
    // keeps the designed "One".
    if (stopBits >= 0 && stopBits < ComboBox_StopBits->count())
        ComboBox_StopBits->setCurrentIndex(stopBits);
    setComboText(ComboBox_Port2, ini.readString(s, QStringLiteral("port2"), port2Text()));
    CheckBox_EnableTunneling->setChecked(
        ini.readBool(s, QStringLiteral("tunnel_enable"), tunnelingEnabled()));
    // The one default that does not come from its control: without a stored folder the log goes to
    // the data folder given to the constructor.
    Edit3->setText(ini.readString(s, QStringLiteral("log_folder"), m_dataFolder));
    CheckBox1->setChecked(ini.readBool(s, QStringLiteral("log_enable"), logVisibleToFile()));
    CheckBox2->setChecked(ini.readBool(s, QStringLiteral("log_delete_old"), deleteOldLogs()));
    CheckBox3->setChecked(
        ini.readBool(s, QStringLiteral("enable_linetimeout"), lineTimeoutEnabled()));
    Edit_LineTimeout->setText(ini.readString(s, QStringLiteral("linetimeout"), lineTimeoutText()));
    CheckBox4->setChecked(ini.readBool(s, QStringLiteral("hide_sidepanel"), hideSidePanel()));
    CheckBox_milliseconds->setChecked(
        ini.readBool(s, QStringLiteral("showmilliseconds"), showMilliseconds()));
    CheckBox_showSentMessages->setChecked(
        ini.readBool(s, QStringLiteral("showSentMessages"), showSentMessages()));
    CheckBox_CrLfOneLine->setChecked(
        ini.readBool(s, QStringLiteral("crlf_one_line"), crLfEndsOneLine()));
    const int flow = ini.readInteger(s, QStringLiteral("flow_control"), flowControlIndex());
    // Selecting an index of -1 would leave the box with no item at all, so values outside 0 to 2
    // are passed over.
    if (flow >= 0 && flow < ComboBox_FlowControl->count())
        ComboBox_FlowControl->setCurrentIndex(flow);
    CheckBox_Reconnect->setChecked(ini.readBool(s, QStringLiteral("reconnect"), reconnectEnabled()));
    // Either name is accepted in any letter case. A missing or unknown name changes nothing and
    // leaves Windows-1252, the designed choice.
    const QString encoding = ini.readString(kSharedSection, kTextEncodingKey, QString());
    if (encoding.compare(kUtf8Name, Qt::CaseInsensitive) == 0)
        ComboBox_TextEncoding->setCurrentIndex(1);
    else if (encoding.compare(kWindows1252Name, Qt::CaseInsensitive) == 0)
        ComboBox_TextEncoding->setCurrentIndex(0);
}

// Returns true, and hides the window, only if both sections were written. The two writes are
// separate: if the second fails, the instance's own values are already in the store. The getters
// do not depend on the outcome, as they read the controls.
bool Tf_settings::ApplySettings() {
    const auto b = [](bool on) { return SettingsStore::boolText(on); };
    const bool written = m_store.write(SectionName(), {{QStringLiteral("port"), portText()},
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
                                  {QStringLiteral("reconnect"), b(reconnectEnabled())}});
    // The shared section is not tried after a failed first write, so lastError() below still
    // describes the write that failed.
    const bool sharedWritten =
        written && m_store.write(kSharedSection, {{kTextEncodingKey, textUtf8() ? kUtf8Name
                                                                                 : kWindows1252Name}});
    if (!sharedWritten) {
        // Hiding the window would hide that the next run starts without these values.
        ShowWriteError(QStringLiteral("The settings could not be saved.\n\n") +
                       m_store.lastError());
        return false;
    }
    hide();
    return true;
}

// Does its work once: the flag is set before the write, so a later call, such as the destructor's,
// neither writes again nor repeats a failure, and returns true.
bool Tf_settings::FormDestroy() {
    if (m_destroyed) return true;
    m_destroyed = true;
    // The bounds of a maximized window would replace the user's normal size, so the ones stored
    // earlier are kept.
    if (isMaximized()) return true;
    return m_store.write(kGeometrySection, WindowBoundsKeys(*this));
}

QStringList Tf_settings::BuildDeviceList() const {
    // The leading :: is required. Inside the class the method's own name hides the free function,
    // and the call would not compile without it.
    return ::BuildDeviceList(*m_discovery);
}

// Builds one list and gives it to both port boxes. Runs at each new show and, while the window is
// up, after a change in a watched folder. The text in either field is kept, even if its port has
// vanished.
void Tf_settings::RefreshPortLists() {
    QStringList entries =
        BuildPortList(*m_discovery, BuildDeviceList(), OwnOpenPorts ? OwnOpenPorts() : QStringList());
    // Network ports are no devices the system could list: the names typed
    // into either field stay in both lists while the window lives.
    for (const QComboBox* box : {ComboBox_Port, ComboBox_Port2}) {
        // The name is trimmed for the list only; the field itself keeps what was typed.
        QStringList names{box->currentText().trimmed()};
        for (int i = 0; i < box->count(); ++i)
            names << box->itemText(i);
        // The items are gathered along with the field texts, so a network port stays on offer
        // after the user picks something else. The contains() test lets a name used in both boxes
        // enter once.
        for (const QString& name : names)
            if (IsNetworkPortName(name) && !entries.contains(name)) entries << name;
    }
    for (QComboBox* box : {ComboBox_Port, ComboBox_Port2}) {
        // A list that did not change is left alone, so a refresh while the
        // user types or picks disturbs nothing.
        QStringList now;
        for (int i = 0; i < box->count(); ++i)
            now << box->itemText(i);
        if (now == entries) continue;
        // Has to be read before clear(): refilling an emptied box selects its first item, which
        // would replace the user's port with whatever is listed first.
        const QString text = box->currentText();
        box->clear();
        box->addItems(entries);
        setComboText(box, text);
    }
}

// Writes nothing to the store, but portText() gives this value at once, and a later
// ApplySettings() saves it like a typed one.
void Tf_settings::SetPortTextForRun(const QString& text) {
    setComboText(ComboBox_Port, text);
}

void Tf_settings::SetBaudrateTextForRun(const QString& text) {
    setComboText(ComboBox_Baudrate, text);
}

// Lasts for this run in any case, since ApplySettings() does not write the binary log option.
void Tf_settings::SetLogIntoBinaryFileForRun(bool on) {
    CheckBox_LogBinary->setChecked(on);
}

void Tf_settings::FormShow() {
    RefreshPortLists();
}

void Tf_settings::ZEM_grbutton1Click(QObject*) {
    // The result can be ignored: on failure ApplySettings() has already shown the error and left
    // the window open.
    ApplySettings();
}

void Tf_settings::ZEM_grbutton2Click(QObject*) {
    // Writes nothing and resets nothing: the controls keep what was entered, and the getters go on
    // answering with it.
    hide();
}

void Tf_settings::ZEM_grbutton3Click(QObject*) {
    chooseLogFolder();
}

void Tf_settings::Edit3Click(QObject*) {
    chooseLogFolder();
}

void Tf_settings::Edit3DblClick(QObject*) {}

void Tf_settings::Label3Click(QObject*) {
    // A file, or nothing at all, would be handed to whatever program the
    // desktop runs for it.
    const QFileInfo folder(Edit3->text());
    // The path is made absolute because a relative folder such as "logs" would not give a complete
    // file URL.
    if (!Edit3->text().isEmpty() && folder.isDir())
        OpenFolder(QUrl::fromLocalFile(folder.absoluteFilePath()));
}

void Tf_settings::MenuItem1Click(QObject*) {
    ShowMessage(BuildDeviceList().join(QLatin1Char('\n')));
}

// The tunnel option and the port are read when monitoring starts.
void Tf_settings::CheckBox_EnableTunnelingChange(QObject*) {}

void Tf_settings::ComboBox_PortChange(QObject*) {}

void Tf_settings::chooseLogFolder() {
    // The chooser opens at the folder now in the field. Cancelling gives an empty string and
    // leaves the field alone; a chosen folder is stored only on Apply.
    const QString chosen = SelectDirectoryDialog1(this, Edit3->text());
    if (!chosen.isEmpty()) Edit3->setText(chosen);
}

void Tf_settings::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window coming back from the task bar is no new show.
    if (!e->spontaneous()) FormShow();
    // Called for a return from the task bar as well. That costs nothing while a watcher exists,
    // and tries again if no folder could be watched before.
    watchPorts(true);
}

void Tf_settings::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Minimizing is a spontaneous hide and leaves the watcher running, so the lists are current
    // when the window returns without passing through FormShow().
    if (!e->spontaneous()) watchPorts(false);
}

// Starts or stops following the device folders; repeating either call is harmless. The watcher is
// made anew for each show, so it sees the folders that exist then, while the timer is made once
// and reused.
void Tf_settings::watchPorts(bool on) {
    if (!on) {
        delete m_portWatch;
        m_portWatch = nullptr;
        // Drops a refresh still waiting when the window hides; the next show refreshes the lists
        // anyway.
        if (m_portRefresh) m_portRefresh->stop();
        return;
    }
    if (m_portWatch) return;
    if (!m_portRefresh) {
        m_portRefresh = new QTimer(this);
        m_portRefresh->setSingleShot(true);
        // A device comes with a burst of nodes and links: one refresh for all.
        m_portRefresh->setInterval(150);
        connect(m_portRefresh, &QTimer::timeout, this, &Tf_settings::RefreshPortLists);
    }
    QStringList folders;
    // Folders that do not exist are left out, as the watcher cannot watch them.
    for (const QString& folder : m_discovery->watchFolders())
        if (QFileInfo(folder).isDir()) folders << folder;
    // With nothing to watch m_portWatch stays null, so the next show looks for the folders again.
    // The lists are then refreshed by FormShow() alone.
    if (folders.isEmpty()) return;
    m_portWatch = new QFileSystemWatcher(folders, this);
    // start() on a running timer begins the interval again. Changes at 0, 50 and 120 ms therefore
    // lead to one refresh at 270 ms. The empty qOverload picks the start() without arguments,
    // which keeps the 150 ms set above.
    connect(m_portWatch, &QFileSystemWatcher::directoryChanged, m_portRefresh,
            qOverload<>(&QTimer::start));
}

void Tf_settings::contextMenuEvent(QContextMenuEvent* e) {
    // popup() returns at once, and the choice arrives later through the triggered signal of
    // MenuItem1.
    PopupMenu1->popup(e->globalPos());
}

// Turns left button releases on Edit3 and Label3 into clicks. A release outside the control does
// not count, so a press can be called off by dragging away.
bool Tf_settings::eventFilter(QObject* watched, QEvent* e) {
    // The type is tested first because the cast is valid only for mouse events, and the filter
    // receives every kind of event.
    const bool leftRelease = e->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    if (watched == Edit3) {
        // A double click arrives as press, release, double click, release. The first release
        // counts as a click; the flag set here makes the last one only clear the flag.
        if (e->type() == QEvent::MouseButtonDblClick) {
            // The release that ends a double click is no second click.
            m_edit3DoubleClicked = true;
            Edit3DblClick(Edit3);
        } else if (leftRelease) {
            if (m_edit3DoubleClicked)
                m_edit3DoubleClicked = false;
            else if (Edit3->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint()))
                Edit3Click(Edit3);
        }
    } else if (watched == Label3 && leftRelease &&
               Label3->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
        Label3Click(Label3);
    }
    // The base class lets the event through, so the line edit still places its cursor and selects
    // text as usual.
    return QWidget::eventFilter(watched, e);
}

// LiveSettings: each answer is the control's state at this moment.
QString Tf_settings::portText() const {
    return ComboBox_Port->currentText();
}
QString Tf_settings::baudrateText() const {
    return ComboBox_Baudrate->currentText();
}
QString Tf_settings::dataSizeText() const {
    // Handed out as typed; nothing in this class checks that it is a number.
    return Edit_DataSize->text();
}
QString Tf_settings::parityText() const {
    return ComboBox_Parity->currentText();
}
int Tf_settings::parityIndex() const {
    // Gives -1 for a parity typed by hand that is no item; ApplySettings() stores that -1, and
    // LoadSettings() passes over it.
    return itemIndexOfText(ComboBox_Parity);
}
int Tf_settings::stopBitsIndex() const {
    return itemIndexOfText(ComboBox_StopBits);
}
bool Tf_settings::tunnelingEnabled() const {
    return CheckBox_EnableTunneling->isChecked();
}
QString Tf_settings::port2Text() const {
    return ComboBox_Port2->currentText();
}
QString Tf_settings::logFolder() const {
    // May be empty or a relative path, since the field can be edited freely.
    return Edit3->text();
}
bool Tf_settings::logVisibleToFile() const {
    return CheckBox1->isChecked();
}
bool Tf_settings::logIntoBinaryFile() const {
    return CheckBox_LogBinary->isChecked();
}
bool Tf_settings::deleteOldLogs() const {
    return CheckBox2->isChecked();
}
bool Tf_settings::lineTimeoutEnabled() const {
    return CheckBox3->isChecked();
}
QString Tf_settings::lineTimeoutText() const {
    // The raw text, like dataSizeText(): the reader has to deal with text that is empty or not a
    // number.
    return Edit_LineTimeout->text();
}
bool Tf_settings::hideSidePanel() const {
    return CheckBox4->isChecked();
}
bool Tf_settings::showMilliseconds() const {
    return CheckBox_milliseconds->isChecked();
}
bool Tf_settings::crLfEndsOneLine() const {
    return CheckBox_CrLfOneLine->isChecked();
}

int Tf_settings::flowControlIndex() const {
    // The index alone is enough here because this box is not editable, so its text and its index
    // cannot differ.
    return ComboBox_FlowControl->currentIndex();
}
bool Tf_settings::reconnectEnabled() const {
    return CheckBox_Reconnect->isChecked();
}

bool Tf_settings::textUtf8() const {
    return ComboBox_TextEncoding->currentIndex() == 1;
}

bool Tf_settings::showSentMessages() const {
    return CheckBox_showSentMessages->isChecked();
}
