// The settings window: designed values, what Apply and Cancel store, the live
// values every reader sees, per-copy sections, the port lists rebuilt on
// show, and the log-folder chooser.
#include "tests/util/fakeportdiscovery.h"
#include "tests/util/plainlivesettings.h"
#include "gui/settings/mqtttab.h"
#include "gui/settings/profilespage.h"
#include "gui/settings/settingswindow.h"

#include "gui/widgets/gradientbutton.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QSpinBox>
#include <QtTest>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Reads the list entries alone. Text typed into an editable box is not an item, so tests can check
// what a box offers separately from what its field shows.
QStringList comboItems(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The keys of one section, in file order, as "key=value".
QStringList sectionLines(const QString& path, const QString& section) {
    // A file that cannot be opened gives an empty list, the same as a section that is absent or
    // has no keys. Tests that care about the difference check the file's existence themselves.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    bool inside = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Each header line decides anew whether the lines after it count. The whole header is
        // compared with its brackets, so asking for f_settings does not also collect f_settings_0.
        // With "[a]\nx=1\n[b]\ny=2", asking for b gives just "y=2".
        if (line.startsWith(QLatin1Char('[')))
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
        else if (inside && !line.isEmpty())
            lines << line;
    }
    return lines;
}

// Every live value, as text, so two sets compare in one go.
QStringList liveValues(const LiveSettings& s) {
    // Both sides of a comparison go through this function, so a difference shows up as one list
    // index. A live value takes part in those comparisons once it has an entry in the list below;
    // a new one has to be added here to be covered.
    const auto b = [](bool on) { return on ? S("true") : S("false"); };
    return {s.portText(),
            s.baudrateText(),
            s.dataSizeText(),
            s.parityText(),
            QString::number(s.parityIndex()),
            QString::number(s.stopBitsIndex()),
            b(s.tunnelingEnabled()),
            s.port2Text(),
            s.logFolder(),
            b(s.logVisibleToFile()),
            b(s.logIntoBinaryFile()),
            b(s.deleteOldLogs()),
            b(s.lineTimeoutEnabled()),
            s.lineTimeoutText(),
            b(s.hideSidePanel()),
            b(s.showMilliseconds()),
            b(s.showSentMessages()),
            b(s.crLfEndsOneLine()),
            QString::number(s.flowControlIndex()),
            b(s.reconnectEnabled()),
            b(s.textUtf8()),
            QString::number(s.lineEndIndex()),
            QString::number(s.timeStampIndex()),
            b(s.logSeriesCsv()),
            QString::number(s.otherLogsMaxAgeDays()),
            s.shareAddress(),
            b(s.shareAnyAddress()),
            s.shareGroup(),
            s.frameModeText(),
            s.frameCheckText(),
            s.frameDecoderText(), QString::number(s.viewLines())};
}

} // namespace

// QtTest runs init before and cleanup after each test function, and again for each row that a
// matching _data function supplies. Tests usually write the ini file first, then make a window,
// because a window takes its stored values while it is constructed. Destroying a window writes to
// the file as well, so several tests use an inner block to choose when that happens.
class SettingsWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Ends with a slash. The window receives it as its data folder, and it is also the log folder
    // shown until another one is stored or chosen.
    QString m_dataFolder;
    QString m_ini;
    // Parent of the windows under test. Those are held by local unique_ptrs and are gone before
    // cleanup deletes this widget, so none is deleted twice.
    QWidget* m_main = nullptr;
    FakePortDiscovery* m_ports = nullptr; // owned by the window made last
    // Windows get this store by reference, so it must outlive them. Two windows made in one test
    // share it, which is how the tests imitate several copies working on one settings file.
    std::unique_ptr<SettingsStore> m_store;

    // The instance number chooses the section the window reads and stores: 0 means f_settings_0
    // and 2 means f_settings_2. Each call creates its own fake discovery, so m_ports refers to the
    // newest window's devices and no longer to those of an earlier one.
    std::unique_ptr<SettingsWindow> makeWindow(int instance = 0) {
        auto ports = std::make_unique<FakePortDiscovery>();
        // The descriptions cover the ways a device can be labelled. An empty one leaves the bare
        // path in the port lists, and a trailing "(ttyUSB0)" is dropped there, giving
        // "/dev/ttyUSB0 (FT232R USB UART)". With ttyACM0 busy, three of the four devices are
        // offered at first.
        ports->ports = {{S("/dev/ttyS0"), QString()},
                        {S("/dev/ttyUSB0"), S("FT232R USB UART (ttyUSB0)")},
                        {S("/dev/ttyACM0"), S("Arduino Uno")},
                        {S("demo"), S("Quillon demo instrument")}};
        ports->busy = {S("/dev/ttyACM0")};
        // The plain pointer has to be taken before the move below empties the unique_ptr. Through
        // it tests change devices, busy ports and watched folders while the window is in use.
        m_ports = ports.get();
        return std::make_unique<SettingsWindow>(m_main, m_dataFolder, *m_store, instance,
                                             std::move(ports));
    }

    // Replaces the whole file. Call it before makeWindow, otherwise the window has already read
    // its values. The file is flushed and closed when f goes out of scope.
    void writeIni(const QByteArray& text) {
        QFile f(m_ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath(S("settings.ini")));
        // applyThatCannotWriteKeepsTheWindowOpen puts a folder at this path, and a failure there
        // would leave it behind for the next test. QFile::remove does not delete a folder and
        // rmdir does not delete a file, so both are tried and their results ignored.
        QDir(m_dir.path()).rmdir(S("settings.ini"));
        m_dataFolder = m_dir.path() + QLatin1Char('/');
        m_ini = m_dir.filePath(S("settings.ini"));
        m_store = std::make_unique<SettingsStore>(m_ini);
        m_main = new QWidget;
    }
    void cleanup() { delete m_main; }

    // The first column is the control's object name, the second what it shows. A check box is
    // written as its caption, a bar and its state, so "Log visible to File|0" means unchecked.
    void designedControls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("Apply") << "applyButton"
                               << "Apply";
        QTest::newRow("Cancel") << "cancelButton"
                                << "Cancel";
        QTest::newRow("folder button") << "logFolderButton"
                                       << "..";
        QTest::newRow("port") << "portBox"
                              << "None";
        QTest::newRow("baud rate") << "baudBox"
                                   << "115200";
        QTest::newRow("data size") << "dataSizeEdit"
                                   << "8";
        QTest::newRow("parity") << "parityBox"
                                << "None";
        QTest::newRow("stop bits") << "stopBitsBox"
                                   << "One";
        QTest::newRow("tunnelling") << "tunnelingBox"
                                    << "Enable Tunneling|0";
        QTest::newRow("second port") << "port2Box"
                                     << "None";
        QTest::newRow("folder label") << "logFolderLabel"
                                      << "Log Folder";
        QTest::newRow("text log") << "logTextBox"
                                  << "Log visible to File|0";
        QTest::newRow("binary log") << "logBinaryBox"
                                    << "Log into Binary File|0";
        QTest::newRow("delete old") << "deleteOldLogsBox"
                                    << "Delete Log Files Older than 30d|1";
        QTest::newRow("milliseconds") << "millisecondsBox"
                                      << "Show milliseconds|0";
        QTest::newRow("sent messages") << "showSentBox"
                                       << "Show sent messages|1";
        QTest::newRow("line timeout on") << "lineTimeoutBox"
                                         << "Enable line timeout|1";
        QTest::newRow("line timeout") << "lineTimeoutEdit"
                                      << "250";
        QTest::newRow("side panel") << "hidePanelBox"
                                    << "Hide side panel automatically|1";
        // On for a settings file this run starts; see crLfDefaultFollowsTheFile.
        QTest::newRow("crlf") << "crLfOneLineBox"
                              << "CR LF ends one line|1";
        QTest::newRow("flow control") << "flowControlBox"
                                      << "None";
        QTest::newRow("reconnect") << "reconnectBox"
                                   << "Reconnect when the device comes back|1";
    }
    // With no settings.ini every control shows its designed value.
    void designedControls() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        const auto w = makeWindow();
        // The search goes through all levels below the window, so a control is found on whichever
        // tab it sits. Renaming an object breaks its row even if the member keeps its name.
        QObject* control = w->findChild<QObject*>(name);
        QVERIFY2(control, qPrintable(name));
        QString shown;
        // The kind of control decides how its value is read. A kind that none of the branches
        // knows leaves the text empty, and since no row expects an empty value, the comparison
        // then fails instead of passing unnoticed.
        if (auto* b = qobject_cast<QCheckBox*>(control))
            shown = b->text() + (b->isChecked() ? S("|1") : S("|0"));
        else if (auto* c = qobject_cast<QComboBox*>(control))
            shown = c->currentText();
        else if (auto* e = qobject_cast<QLineEdit*>(control))
            shown = e->text();
        else if (auto* l = qobject_cast<QLabel*>(control))
            shown = l->text();
        else if (auto* g = dynamic_cast<GradientButton*>(control))
            shown = g->caption();
        QCOMPARE(shown, value);
    }

    void designedWindow() {
        const auto w = makeWindow();
        QCOMPARE(w->windowTitle(), S("Settings"));
        QVERIFY(w->isWindow());
        QVERIFY(!w->isVisible());
        QCOMPARE(w->parentWidget(), m_main);
        // These bounds apply because no file holds others. farFetchedNumbers expects the same
        // rectangle when the stored bounds are unusable, so a new design has to change both
        // places.
        QCOMPARE(w->geometry(), QRect(353, 212, 394, 360));
        QCOMPARE(w->minimumHeight(), 360);
        QCOMPARE(w->tabs->count(), 5);
        QCOMPARE(w->tabs->currentIndex(), 0);
        QCOMPARE(w->tabs->tabText(0), S("Ports"));
        QCOMPARE(w->tabs->tabText(1), S("Logging"));
        QCOMPARE(w->tabs->tabText(2), S("Misc"));
        QCOMPARE(w->tabs->tabText(3), S("MQTT"));
        QCOMPARE(w->tabs->tabText(4), S("Profiles"));
        // window() climbs to the nearest top-level widget. Getting the settings window here shows
        // that the page is embedded in it and is not a window of its own.
        QCOMPARE(w->profilesPage->window(), static_cast<QWidget*>(w.get()));
        QCOMPARE(w->tabs->widget(0), w->portsTab);
        QCOMPARE(w->listDevicesAction->text(), S("&List devices"));
        QCOMPARE(comboItems(w->baudBox),
                 (QStringList{S("110"), S("300"), S("600"), S("1200"), S("2400"), S("4800"),
                              S("9600"), S("14400"), S("19200"), S("38400"), S("56000"), S("57600"),
                              S("128000"), S("115200")}));
        // The rates are not fully sorted: 115200 comes last, after 128000, and so has index 13 of
        // 14 entries.
        QCOMPARE(w->baudBox->currentIndex(), 13);
        QCOMPARE(comboItems(w->parityBox),
                 (QStringList{S("None"), S("Odd"), S("Even"), S("M"), S("S")}));
        QCOMPARE(comboItems(w->stopBitsBox),
                 (QStringList{S("One"), S("One and Half"), S("Two")}));
        // These boxes accept text that is not in their lists, such as a network port or an unusual
        // baud rate. The flow control box is the contrast: flowControlHint checks that it is not
        // editable.
        for (QComboBox* box : {w->portBox, w->baudBox, w->parityBox,
                               w->stopBitsBox, w->port2Box})
            QVERIFY2(box->isEditable(), qPrintable(box->objectName()));
    }

    // Readers see the designed values (the log folder is the data folder) and
    // nothing is written before the first Apply.
    void noFileGivesDefaults() {
        const auto w = makeWindow();
        PlainLiveSettings designed;
        // Two values cannot come from fixed defaults: the log folder depends on this run's
        // temporary folder, and the CR LF option is on because no settings file exists yet.
        designed.folder = m_dataFolder;
        designed.crLfOne = true;
        QCOMPARE(liveValues(*w), liveValues(designed));
        // Checked while the window still exists, since its destruction does write the file.
        QVERIFY(!QFile::exists(m_ini));
    }

    // The frame keys as stored, a mode typed by hand kept as text; a check or
    // decoder the lists lack leaves the one shown.
    // The MQTT page reads what the headless logger reads and Apply writes it
    // back the same way, so the window and the service never disagree.
    void mqttPageLoadsAndAppliesTheLoggersKeys() {
        writeIni("[f_settings_0]\nmqtt_url=mqtts://broker.lab\nmqtt_ca_file=/etc/ca.pem\n"
                 "mqtt_user=lab1\nmqtt_password_file=/etc/quillon/pw\nmqtt_commands=dtr, send,reboot\n"
                 "mqtt_queue_mb=8\n");
        const auto w = makeWindow();
        MqttSettingsTab* tab = w->mqttTab;
        QCOMPARE(w->tabs->tabText(w->tabs->indexOf(tab)), S("MQTT"));
        QCOMPARE(tab->urlEdit->text(), S("mqtts://broker.lab"));
        QCOMPARE(tab->passwordFileEdit->text(), S("/etc/quillon/pw"));
        // Stored as "dtr, send,reboot" and read as send, dtr: spaces are trimmed, the unknown name
        // reboot is dropped, and the order is that of the command list, not of the file.
        QCOMPARE(tab->options().commands, (QStringList{S("send"), S("dtr")}));
        QCOMPARE(tab->queueBox->value(), 8);
        // The check boxes stand in the same order as MqttCommandNames(), so a name's position
        // there finds its box.
        tab->commandBoxes.at(MqttCommandNames().indexOf(S("baud")))->setChecked(true);
        tab->anyAddressBox->setChecked(true);
        QVERIFY(w->applySettings());
        // Loads the file anew through the function that reads the options, so this checks what was
        // stored and not what the page still shows. The CA file and the user name were not touched
        // on the page, which proves that Apply carries them over.
        const MqttOptions o = LoadMqttOptions(m_store->load(), 0);
        QCOMPARE(o.url, S("mqtts://broker.lab"));
        QCOMPARE(o.caFile, S("/etc/ca.pem"));
        QCOMPARE(o.user, S("lab1"));
        QCOMPARE(o.passwordFile, S("/etc/quillon/pw"));
        QCOMPARE(o.commands, (QStringList{S("send"), S("dtr"), S("baud")}));
        QVERIFY(o.anyAddress);
        QCOMPARE(o.queueMb, 8);
    }

    void frameKeysLoadAndApply_data() {
        QTest::addColumn<QByteArray>("stored");
        // The four texts serve twice: as what the window reports after loading, and as what the
        // file must hold after Apply.
        QTest::addColumn<QStringList>("shown"); // mode, check, decoder, Lua file
        QTest::newRow("none stored")
            << QByteArray() << QStringList{S("lines"), S("none"), S("none"), QString()};
        QTest::newRow("a listed mode")
            << QByteArray("frame_mode=cobs\nframe_check=crc32\nframe_decoder=nmea\n")
            << QStringList{S("cobs"), S("crc32"), S("nmea"), QString()};
        // Check and decoder names are matched without regard to capitals and come back in the
        // list's spelling, so after Apply the stored LRC has become lrc.
        QTest::newRow("typed mode, names in capitals")
            << QByteArray("frame_mode=silence:2\nframe_check=LRC\nframe_decoder=Modbus-ASCII\n")
            << QStringList{S("silence:2"), S("lrc"), S("modbus-ascii"), QString()};
        // Applying replaces the names the lists do not know: frame_check=crc64 becomes
        // frame_check=none. The mode "end:;" is in no such need, because its field keeps free
        // text.
        QTest::newRow("unknown names")
            << QByteArray("frame_mode=end:;\nframe_check=crc64\nframe_decoder=can\n")
            << QStringList{S("end:;"), S("none"), S("none"), QString()};
        QTest::newRow("a Lua decoder and its file")
            << QByteArray("frame_mode=fixed:4\nframe_decoder=lua\nframe_lua=/opt/meter dec.lua\n")
            << QStringList{S("fixed:4"), S("none"), S("lua"), S("/opt/meter dec.lua")};
    }
    void frameKeysLoadAndApply() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, shown);
        // The baud rate line gives the section some content even in the row that stores no frame
        // keys, so that row tests absent keys in an existing file.
        writeIni("[f_settings_0]\nbaudrate=9600\n" + stored);
        const auto w = makeWindow();
        QCOMPARE((QStringList{w->frameModeText(), w->frameCheckText(), w->frameDecoderText(),
                              w->frameLuaText()}),
                 shown);
        QVERIFY(w->applySettings());
        const QStringList lines = sectionLines(m_ini, S("f_settings_0"));
        QVERIFY(lines.contains(S("frame_mode=") + shown[0]));
        QVERIFY(lines.contains(S("frame_check=") + shown[1]));
        QVERIFY(lines.contains(S("frame_decoder=") + shown[2]));
        QVERIFY(lines.contains(S("frame_lua=") + shown[3]));
    }

    // A settings file made new starts with "CR LF ends one line" on and keeps
    // it written for the next runs; a file from before, without the key,
    // reads it as off and gains no key.
    void crLfDefaultFollowsTheFile_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("on");
        // What the section holds once the first window has been destroyed, not merely after it was
        // made.
        QTest::addColumn<QStringList>("sectionAfter");
        QTest::newRow("no settings.ini") << QByteArray() << true << QStringList{S("crlf_one_line=1")};
        QTest::newRow("file without the key")
            << QByteArray("[f_settings_0]\nbaudrate=9600\n") << false
            << QStringList{S("baudrate=9600")};
        QTest::newRow("key set off") << QByteArray("[f_settings_0]\ncrlf_one_line=0\n") << false
                                     << QStringList{S("crlf_one_line=0")};
    }
    void crLfDefaultFollowsTheFile() {
        QFETCH(QByteArray, before);
        QFETCH(bool, on);
        QFETCH(QStringList, sectionAfter);
        // An empty value means that no file is written at all. An empty file would be a different
        // case, because the default depends on whether settings.ini exists.
        if (!before.isEmpty()) writeIni(before);
        {
            // The block ends the window before the file is read. For a new settings file the key
            // is written at that point, without any Apply.
            const auto w = makeWindow();
            QCOMPARE(w->crLfEndsOneLine(), on);
        }
        QCOMPARE(sectionLines(m_ini, S("f_settings_0")), sectionAfter);
        // In the first row the file exists by now, so the option stays on just because its key was
        // written. Without the key this second window would treat the file as an older one and
        // read off.
        const auto next = makeWindow();
        QCOMPARE(next->crLfEndsOneLine(), on);
    }

    void applyStoresFifteenKeysInOrderAndHides() {
        {
            const auto w = makeWindow();
            w->show();
            w->portBox->setEditText(S("/dev/ttyUSB0 (FT232R USB UART)"));
            w->baudBox->setEditText(S("230400"));
            w->dataSizeEdit->setText(S("7"));
            // Parity and stop bits are stored as list positions, here 2 and 1. Inserting an entry
            // in the middle of such a list would change the meaning of files already stored. The
            // frame check and decoder set further down are stored by name and do not have this
            // dependence.
            w->parityBox->setCurrentIndex(2);
            w->stopBitsBox->setCurrentIndex(1);
            w->port2Box->setEditText(S("demo"));
            w->tunnelingBox->setChecked(true);
            w->logFolderEdit->setText(S("/var/log/quillon"));
            w->logTextBox->setChecked(true);
            w->logBinaryBox->setChecked(true);
            w->deleteOldLogsBox->setChecked(false);
            w->lineTimeoutBox->setChecked(false);
            // Text that is no number is stored as typed: the file gets linetimeout=abc. Apply does
            // not correct or refuse it.
            w->lineTimeoutEdit->setText(S("abc"));
            w->hidePanelBox->setChecked(false);
            w->millisecondsBox->setChecked(true);
            w->showSentBox->setChecked(false);
            w->crLfOneLineBox->setChecked(true);
            w->flowControlBox->setCurrentIndex(2);
            w->reconnectBox->setChecked(false);
            w->lineEndBox->setCurrentIndex(2);
            w->timeStampsBox->setCurrentIndex(3);
            w->logCsvBox->setChecked(true);
            w->logPcapngBox->setChecked(true);
            w->pcapngGapEdit->setText(S("3.5"));
            w->otherLogsDaysBox->setValue(14);
            w->shareEdit->setText(S("unix:/run/user/1000/quillon.sock"));
            w->shareAnyAddressBox->setChecked(true);
            w->shareGroupEdit->setText(S("dialout"));
            w->frameModeBox->setEditText(S("length:{#AA}{#55},2,1,le,2"));
            w->frameCheckBox->setCurrentIndex(3);
            w->frameDecoderBox->setCurrentIndex(1);
            w->linesKeptEdit->setValue(1000000);
            // The blanks around the path are trimmed on storing, as the expected frame_lua line
            // shows. Blanks inside a path are kept; see the Lua row of frameKeysLoadAndApply_data.
            w->frameLuaEdit->setText(S(" /etc/quillon/meter.lua "));

            QTest::mouseClick(w->applyButton, Qt::LeftButton);
            QVERIFY(!w->isVisible());
            // The comparison is exact, so a key that is added, dropped or moved fails here. A new
            // key also changes the total checked in commandLineValuesForThisRun. The binary log
            // was switched on above but has no line in this list, because that switch is not
            // stored.
            QCOMPARE(sectionLines(m_ini, S("f_settings_0")),
                     (QStringList{
                         S("port=/dev/ttyUSB0 (FT232R USB UART)"), S("baudrate=230400"),
                         S("datasize=7"), S("parity=2"), S("stopbits=1"), S("port2=demo"),
                         S("tunnel_enable=1"), S("log_folder=/var/log/quillon"), S("log_enable=1"),
                         S("log_delete_old=0"), S("enable_linetimeout=0"), S("linetimeout=abc"),
                         S("hide_sidepanel=0"), S("showmilliseconds=1"), S("showSentMessages=0"),
                         S("crlf_one_line=1"), S("flow_control=2"), S("reconnect=0"),
                         S("line_end=2"), S("time_stamps=3"), S("log_csv=1"),
                         S("log_pcapng=1"), S("pcapng_gap=3.5"), S("log_delete_other_days=14"), S("share=unix:/run/user/1000/quillon.sock"), S("share_any_address=1"),
                         S("share_group=dialout"), S("frame_mode=length:{#AA}{#55},2,1,le,2"),
                         S("frame_check=crc16modbus"), S("frame_decoder=modbus-rtu"),
                         S("frame_lua=/etc/quillon/meter.lua"), S("view_lines=1000000")}));
            // Apply writes nothing else: the window's geometry waits for program end.
            QVERIFY(sectionLines(m_ini, S("f_settings")).isEmpty());

            // The next run starts with what was applied, except the binary log.
            const auto next = makeWindow();
            // The binary log is on in this window and off in the new one. Switching it off here
            // removes the one expected difference, so everything else can be compared at once.
            w->logBinaryBox->setChecked(false);
            QCOMPARE(liveValues(*next), liveValues(*w));
        }
    }

    void cancelWritesNothingAndUndoesNothing() {
        const auto w = makeWindow();
        w->show();
        w->parityBox->setCurrentIndex(1);
        w->logFolderEdit->setText(S("/tmp/elsewhere"));
        QTest::mouseClick(w->cancelButton, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QVERIFY(!QFile::exists(m_ini));
        // The controls themselves hold the live values, so edits count for readers even after
        // Cancel. Cancel hides the window and skips the storing; it does not go back to the
        // earlier values.
        QCOMPARE(w->parityText(), S("Odd"));
        QCOMPARE(w->logFolder(), S("/tmp/elsewhere"));
    }

    // A parity typed by hand counts by its first letter and is stored as -1.
    void parityTypedByHand() {
        const auto w = makeWindow();
        w->parityBox->setEditText(S("Mark"));
        QCOMPARE(w->parityText().left(1), S("M"));
        // setEditText does not move the box's current item, so the index has to be looked up from
        // the text. "Mark" equals no entry, as the list has "M", and gives -1. "Two" typed below
        // equals the third entry and gives 2.
        QCOMPARE(w->parityIndex(), -1);
        w->stopBitsBox->setEditText(S("Two"));
        QCOMPARE(w->stopBitsIndex(), 2);
        w->applySettings();
        QVERIFY(sectionLines(m_ini, S("f_settings_0")).contains(S("parity=-1")));
    }

    void storedItemIndex_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("stopBits");
        QTest::newRow("in the lists") << QByteArray("3") << "M"
                                      << "Two";
        QTest::newRow("typed by hand before") << QByteArray("-1") << "None"
                                              << "One";
        QTest::newRow("beyond the lists") << QByteArray("9") << "None"
                                          << "One";
        QTest::newRow("not a number") << QByteArray("x") << "None"
                                      << "One";
    }
    void storedItemIndex() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, parity);
        QFETCH(QString, stopBits);
        // The stop bits list has three entries and the parity list five, so 3 is valid for parity
        // alone. For that row stop bits get 2 instead, giving "M" and "Two". The other rows put
        // the same bad value into both keys, and both boxes fall back to their first entry.
        writeIni("[f_settings_0]\nparity=" + stored +
                 "\nstopbits=" + (stored == "3" ? "2" : stored) + "\n");
        const auto w = makeWindow();
        QCOMPARE(w->parityText(), parity);
        QCOMPARE(w->stopBitsBox->currentText(), stopBits);
    }

    // Lines kept: read per copy, held to the range the view can keep.
    void storedViewLines_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("lines");
        // A number outside the range is moved to the nearer limit: 20000000 becomes 10000000 and 5
        // becomes 100. Text that is no number is treated like an absent key and gives the default
        // of 5000.
        QTest::newRow("deep history") << QByteArray("view_lines=1000000\n") << 1000000;
        QTest::newRow("over the most") << QByteArray("view_lines=20000000\n") << 10000000;
        QTest::newRow("under the least") << QByteArray("view_lines=5\n") << 100;
        QTest::newRow("not a number") << QByteArray("view_lines=lots\n") << 5000;
        QTest::newRow("absent") << QByteArray() << 5000;
    }
    void storedViewLines() {
        QFETCH(QByteArray, stored);
        QFETCH(int, lines);
        // The second section shows that the copies do not mix: whatever the first copy stores,
        // even nothing, the second still reads 250000 and the first does not pick that number up.
        writeIni("[f_settings_0]\n" + stored + "[f_settings_1]\nview_lines=250000\n");
        QCOMPARE(makeWindow(0)->viewLines(), lines);
        QCOMPARE(makeWindow(1)->viewLines(), 250000);
    }

    // Each copy keeps its options in its own numbered section; the window's
    // own position is shared.
    void copiesKeepTheirOwnSections() {
        {
            const auto first = makeWindow(0);
            const auto third = makeWindow(2);
            first->portBox->setEditText(S("/dev/ttyUSB0"));
            third->portBox->setEditText(S("/dev/ttyUSB1"));
            third->millisecondsBox->setChecked(true);
            // Both windows write through one store into one file. The second Apply must leave the
            // first copy's section as it is, which the port texts read back below confirm.
            first->applySettings();
            third->applySettings();
            first->setGeometry(10, 20, 400, 380);
            third->setGeometry(30, 40, 420, 390);
        } // the first copy ends last and leaves its bounds
        const auto first = makeWindow(0);
        const auto third = makeWindow(2);
        QCOMPARE(first->portText(), S("/dev/ttyUSB0"));
        QVERIFY(!first->showMilliseconds());
        QCOMPARE(third->portText(), S("/dev/ttyUSB1"));
        QVERIFY(third->showMilliseconds());
        // Locals are destroyed in reverse order, so the third copy wrote 30,40,420,390 and the
        // first then replaced it with 10,20,400,380. The third copy therefore opens where the
        // first one ended.
        QCOMPARE(third->geometry(), QRect(10, 20, 400, 380));
        QCOMPARE(third->sectionName(), S("f_settings_2"));
    }

    void boundsAtProgramEnd_data() {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal window stores its bounds") << false;
        QTest::newRow("maximized window keeps the old bounds") << true;
    }
    void boundsAtProgramEnd() {
        QFETCH(bool, maximized);
        writeIni("[f_settings]\nleft=100\ntop=110\nwidth=400\nheight=370\n");
        {
            const auto w = makeWindow();
            QCOMPARE(w->geometry(), QRect(100, 110, 400, 370));
            // The heights used here stay above the window's minimum of 360. Qt would enlarge a
            // smaller one, and the stored numbers would no longer match those set.
            w->setGeometry(150, 160, 450, 420);
            if (maximized) {
                w->showMaximized();
                // The window system may maximize the window some time after the call, so the state
                // is waited for. Leaving the block earlier could end a window that still counts as
                // normal.
                QTRY_VERIFY(w->isMaximized());
            }
        }
        // The maximized case expects the bounds from the file, not the 150,160,450,420 set just
        // before maximizing. The whole set of four is left alone, never a part of it.
        const QStringList expected =
            maximized ? QStringList{S("left=100"), S("top=110"), S("width=400"), S("height=370")}
                      : QStringList{S("left=150"), S("top=160"), S("width=450"), S("height=420")};
        QCOMPARE(sectionLines(m_ini, S("f_settings")), expected);
    }

    // Each show lists the free ports in both lists and keeps the fields' text.
    void portListsRebuiltOnEveryShow() {
        const auto w = makeWindow();
        // ttyACM0 is busy and so is not in the list. The field must keep it nevertheless, since
        // rebuilding a list may not change what the user chose.
        w->port2Box->setEditText(S("/dev/ttyACM0 (Arduino Uno)"));
        w->show();
        const QStringList free = {S("/dev/ttyS0"), S("/dev/ttyUSB0 (FT232R USB UART)"),
                                  S("demo (Quillon demo instrument)")};
        QCOMPARE(comboItems(w->portBox), free);
        QCOMPARE(comboItems(w->port2Box), free);
        QCOMPARE(w->portText(), S("None"));
        QCOMPARE(w->port2Text(), S("/dev/ttyACM0 (Arduino Uno)"));

        // Showing a window already shown changes nothing.
        m_ports->busy = {S("/dev/ttyS0")};
        // Calling show on a visible window sends no show event, so the busy port changed above
        // goes unnoticed. Hiding first, as below, makes the next show a real one: ttyS0 leaves the
        // list and ttyACM0 enters it.
        w->show();
        QCOMPARE(comboItems(w->portBox), free);

        w->hide();
        w->show();
        QCOMPARE(comboItems(w->portBox),
                 (QStringList{S("/dev/ttyUSB0 (FT232R USB UART)"), S("/dev/ttyACM0 (Arduino Uno)"),
                              S("demo (Quillon demo instrument)")}));
        QCOMPARE(w->port2Text(), S("/dev/ttyACM0 (Arduino Uno)"));
    }

    // While shown, the lists follow devices plugged in and pulled out, and
    // keep what the fields show; hidden, nothing is watched.
    void portListsFollowPluggingWhileShown() {
        QTemporaryDir devFolder;
        const auto w = makeWindow();
        // Has to be set before the window is shown, because watching starts then. A temporary
        // folder takes the place of the real device folder, so the test can cause changes in it.
        m_ports->folders = {devFolder.path()};
        w->portBox->setEditText(S("/dev/ttyS0"));
        w->show();
        // Creating or removing a file in the watched folder is just the signal to refresh. The
        // entries come from the fake's own list, so each step changes that list first and touches
        // a file afterwards; the other way round, a refresh could read the old devices.
        const auto plug = [&](const char* node, bool in) {
            const QString path = devFolder.filePath(QString::fromLatin1(node));
            if (in) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
            } else {
                QVERIFY(QFile::remove(path));
            }
        };
        m_ports->ports.insert(2, {S("/dev/ttyUSB1"), S("CP2102")});
        plug("ttyUSB1", true);
        QTRY_VERIFY(comboItems(w->portBox).contains(S("/dev/ttyUSB1 (CP2102)")));
        QVERIFY(comboItems(w->port2Box).contains(S("/dev/ttyUSB1 (CP2102)")));
        QCOMPARE(w->portText(), S("/dev/ttyS0"));

        m_ports->ports.removeAt(0); // ttyS0 pulled out
        // The file removed is ttyUSB1 while the device taken from the fake is ttyS0. The two need
        // not agree, since a change in the folder makes the window ask for the complete list
        // again.
        plug("ttyUSB1", false);
        QTRY_VERIFY(!comboItems(w->portBox).contains(S("/dev/ttyS0")));
        QCOMPARE(w->portText(), S("/dev/ttyS0"));

        w->hide();
        // With ttyS0 gone, the first device is ttyUSB0. If the hidden window still refreshed, that
        // entry would vanish from the box, and the last check of this test would notice.
        m_ports->ports.removeAt(0);
        plug("ttyUSB2", true);
        // That nothing happens cannot be polled for: a check made at once would pass before a late
        // refresh. A fixed wait is needed, longer than a refresh takes.
        QTest::qWait(400); // a refresh would land meanwhile
        QVERIFY(comboItems(w->portBox).contains(S("/dev/ttyUSB0 (FT232R USB UART)")));
    }

    // Under RTS/CTS the window says that the RTS box no longer drives RTS.
    void flowControlHint() {
        const auto w = makeWindow();
        // isVisible is true for a label only when its parents are visible too, so the window must
        // be shown for the hint to be judged.
        w->show();
        QCOMPARE(comboItems(w->flowControlBox),
                 (QStringList{S("None"), S("RTS/CTS"), S("XON/XOFF")}));
        QVERIFY(!w->flowControlBox->isEditable());
        // The order covers switching the hint on, off by XON/XOFF, on again and off by None, so a
        // hint that appears once and then sticks would be caught.
        const QList<std::pair<int, bool>> shown = {{1, true}, {2, false}, {1, true}, {0, false}};
        for (const auto& [index, hint] : shown) {
            w->flowControlBox->setCurrentIndex(index);
            QCOMPARE(w->flowHintLabel->isVisible(), hint);
            QCOMPARE(w->flowControlIndex(), index);
        }
        QVERIFY(w->flowHintLabel->text().contains(S("RTS")));
    }

    // "List devices", reached through the window's context menu, shows every
    // device, busy ones too, sorted.
    void listDevices() {
        const auto w = makeWindow();
        QString shown;
        // Replaces the message box, which would otherwise wait for a user, and keeps its text for
        // the checks.
        w->showMessage = [&](const QString& text) { shown = text; };
        w->show();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5),
                               w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w->tabs, &menu);
        QTRY_VERIFY(w->portsMenu->isVisible());
        w->listDevicesAction->trigger();
        // Sorted by device path: ttyACM0, ttyS0, ttyUSB0, and demo last because a slash sorts
        // before a letter. Unlike the port lists, this text has the description unshortened, and a
        // device without one ends in a bare equals sign.
        QCOMPARE(shown, S("/dev/ttyACM0=Arduino Uno\n/dev/ttyS0=\n"
                          "/dev/ttyUSB0=FT232R USB UART (ttyUSB0)\ndemo=Quillon demo instrument"));
        // An open menu takes the key presses, so it has to go before the shortcut is tried.
        w->portsMenu->hide();
        // Ctrl+L does the same from any control of the window.
        shown.clear();
        w->activateWindow();
        // Shortcuts work in the active window, and activation may arrive late. Without this wait
        // the key press could come too early and do nothing.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->portBox->setFocus();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.get(), Qt::Key_L,
                        Qt::ControlModifier);
        QTRY_VERIFY(shown.startsWith(S("/dev/ttyACM0=Arduino Uno")));
    }

    void logFolderChooser() {
        const auto w = makeWindow();
        w->show();
        QStringList startFolders;
        QString answer;
        // Stands in for the folder dialog: it notes the folder the dialog would start in and
        // returns the prepared answer, where an empty text means cancelled.
        w->selectDirectoryDialog1 = [&](QWidget* parent, const QString& start) {
            // On failure QCOMPARE leaves its function with a plain return, which a lambda
            // returning a QString cannot contain. The inner lambda returns nothing and so can hold
            // the check.
            [&] { QCOMPARE(parent, w.get()); }();
            startFolders << start;
            return answer;
        };
        w->tabs->setCurrentIndex(1);

        answer = S("/srv/logs");
        QTest::mouseClick(w->logFolderButton, Qt::LeftButton);
        QCOMPARE(w->logFolder(), S("/srv/logs"));

        answer.clear(); // cancelled
        QTest::mouseClick(w->logFolderEdit, Qt::LeftButton);
        QCOMPARE(w->logFolder(), S("/srv/logs"));

        answer = S("/srv/other");
        // A double click opens the chooser once, by its first click.
        QTest::mouseClick(w->logFolderEdit, Qt::LeftButton);
        QTest::mouseDClick(w->logFolderEdit, Qt::LeftButton);
        QTest::mouseRelease(w->logFolderEdit, Qt::LeftButton);
        QCOMPARE(w->logFolder(), S("/srv/other"));
        // One entry for each time the chooser opened, with the field's text at that moment: the
        // data folder, then /srv/logs, then /srv/logs again because the second choice was
        // cancelled. Had the double click opened it once more, a fourth entry, /srv/other, would
        // follow.
        QCOMPARE(startFolders, (QStringList{m_dataFolder, S("/srv/logs"), S("/srv/logs")}));
    }

    void logFolderLabelOpensOnlyAFolder_data() {
        QTest::addColumn<QString>("name"); // in the test folder; empty: an empty field
        QTest::addColumn<bool>("opens");
        QTest::newRow("folder") << "log files" << true;
        QTest::newRow("file") << "notes.txt" << false;
        QTest::newRow("missing folder") << "gone" << false;
        QTest::newRow("empty field") << "" << false;
    }
    // Only a folder goes to the desktop: a file would be run by whatever
    // program opens its kind.
    void logFolderLabelOpensOnlyAFolder() {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        // Runs again for each row in the same temporary folder; mkpath also succeeds when the
        // folder is already there. The file made next really exists, so its row fails to open
        // because it is no folder and not because it is absent.
        QVERIFY(QDir(m_dir.path()).mkpath(S("log files")));
        QFile notes(m_dir.filePath(S("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        // Joining an empty name to the test folder would give that folder itself, which does open.
        // The empty field therefore needs its own case.
        const QString text = name.isEmpty() ? QString() : m_dir.filePath(name);

        const auto w = makeWindow();
        w->show();
        w->tabs->setCurrentIndex(1);
        QList<QUrl> opened;
        w->openFolder = [&](const QUrl& url) { opened << url; };
        w->logFolderEdit->setText(text);
        QTest::mouseClick(w->logFolderLabel, Qt::LeftButton);
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl::fromLocalFile(text)} : QList<QUrl>{});
    }

    // Qt gives an untitled folder chooser a title of its own; this one has none.
    void folderChooserHasNoTitle() {
        const auto w = makeWindow();
        w->show();
        // A title the dialog cannot have. If the timer never finds a dialog, this text stays and
        // the last comparison fails.
        QString title = S("never shown");
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                d->reject();
            }
        });
        // The chooser call below blocks in its own event loop, so the dialog must be answered from
        // a timer that runs inside it. It fires every 10 ms because early ticks may come before
        // the dialog is there; rejecting the dialog makes the call return an empty text.
        answer.start(10);
        QCOMPARE(w->selectDirectoryDialog1(w.get(), m_dataFolder), QString());
        QCOMPARE(title, QString());
    }

    // The ports this program holds itself are not offered again.
    void ownOpenPortsLeftOut() {
        const auto w = makeWindow();
        // Names are given as bare device paths and still match entries listed with a description.
        // These two and the busy ttyACM0 are left out, so ttyS0 alone remains, while the field
        // keeps the port in use.
        w->ownOpenPorts = [] { return QStringList{S("/dev/ttyUSB0"), S("demo")}; };
        w->portBox->setEditText(S("/dev/ttyUSB0 (FT232R USB UART)"));
        w->show();
        QCOMPARE(comboItems(w->portBox), QStringList{S("/dev/ttyS0")});
        QCOMPARE(comboItems(w->port2Box), QStringList{S("/dev/ttyS0")});
        QCOMPARE(w->portText(), S("/dev/ttyUSB0 (FT232R USB UART)"));
    }

    // Network ports are typed, never discovered; once typed they stay offered.
    void networkPortsStayInBothLists() {
        const auto w = makeWindow();
        w->portBox->setEditText(S("rfc2217://lab-pi:2217"));
        w->port2Box->setEditText(S("tcp://10.0.0.5:4001"));
        w->show();
        const QStringList expected{S("/dev/ttyS0"), S("/dev/ttyUSB0 (FT232R USB UART)"),
                                   S("demo (Quillon demo instrument)"), S("rfc2217://lab-pi:2217"),
                                   S("tcp://10.0.0.5:4001")};
        // Each address was typed into one box, yet both lists offer both. They come after the
        // discovered ports, the first box's address before the second's.
        QCOMPARE(comboItems(w->portBox), expected);
        QCOMPARE(comboItems(w->port2Box), expected);
        QCOMPARE(w->portText(), S("rfc2217://lab-pi:2217"));

        w->hide();
        w->portBox->setEditText(S("/dev/ttyS0"));
        w->port2Box->setEditText(S("None"));
        w->show();
        QCOMPARE(comboItems(w->portBox), expected);
        QCOMPARE(w->portText(), S("/dev/ttyS0"));
        // Position 3 is the first network address, after ttyS0, ttyUSB0 and demo. It is chosen
        // from the list here to show that a remembered address can be applied like a discovered
        // port.
        w->portBox->setCurrentIndex(3);
        QTest::mouseClick(w->applyButton, Qt::LeftButton);
        QVERIFY(sectionLines(m_ini, S("f_settings_0")).contains(S("port=rfc2217://lab-pi:2217")));
    }

    // Apply that cannot write says so and leaves the window open, so the
    // user knows the next run will not start with these values.
    void applyThatCannotWriteKeepsTheWindowOpen() {
        // A folder at this path makes writing fail for any user. Taking away write permission
        // would not stop a test run as root.
        QVERIFY(QDir().mkdir(m_ini)); // a folder where the file belongs
        const auto w = makeWindow();
        QStringList errors;
        w->showWriteError = [&](const QString& text) { errors << text; };
        w->show();
        w->portBox->setEditText(S("/dev/ttyUSB0"));
        QTest::mouseClick(w->applyButton, Qt::LeftButton);
        QVERIFY(w->isVisible());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(m_ini), qPrintable(errors.first()));

        // With the obstacle gone, the same window can store on the next click. The edited port was
        // kept through the failure, and the error count stays at one.
        QVERIFY(QDir().rmdir(m_ini));
        QTest::mouseClick(w->applyButton, Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QCOMPARE(errors.size(), 1);
        QVERIFY(sectionLines(m_ini, S("f_settings_0")).contains(S("port=/dev/ttyUSB0")));
    }

    void farFetchedNumbers_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("largest 32-bit") << QByteArray("2147483647");
        QTest::newRow("smallest 32-bit") << QByteArray("-2147483648");
        QTest::newRow("beyond 32 bits") << QByteArray("99999999999");
    }
    // Bounds and item indexes no window ever had leave the designed values.
    void farFetchedNumbers() {
        QFETCH(QByteArray, stored);
        // One number goes into all six keys. With 2147483647 the sum of left and width exceeds a
        // 32-bit int, so rejecting such bounds must not rest on that sum; 99999999999 does not fit
        // an int at all.
        writeIni("[f_settings]\nleft=" + stored + "\ntop=" + stored + "\nwidth=" + stored +
                 "\nheight=" + stored + "\n[f_settings_0]\nparity=" + stored +
                 "\nstopbits=" + stored + "\n");
        const auto w = makeWindow();
        QCOMPARE(w->geometry(), QRect(353, 212, 394, 360));
        QCOMPARE(w->parityText(), S("None"));
        QCOMPARE(w->stopBitsBox->currentText(), S("One"));
    }

    // Command-line values count for this run; only Apply stores them, and the
    // binary log switch never.
    void commandLineValuesForThisRun() {
        const auto w = makeWindow();
        // The setters for one run change the same controls a user would. That is why readers see
        // the values at once and why a later Apply stores them like typed ones.
        w->setPortTextForRun(S("/dev/pts/3"));
        w->setBaudrateTextForRun(S("9600"));
        w->setLogIntoBinaryFileForRun(true);
        w->setShareForRun(S("tcp:4001"), true);
        QCOMPARE(w->portText(), S("/dev/pts/3"));
        QCOMPARE(w->shareAddress(), S("tcp:4001"));
        QVERIFY(w->shareAnyAddress());
        QCOMPARE(w->baudrateText(), S("9600"));
        // A rate that is in the list is also selected there: 9600 is the seventh entry, index 6.
        QCOMPARE(w->baudBox->currentIndex(), 6);
        QVERIFY(w->logIntoBinaryFile());
        QVERIFY(!QFile::exists(m_ini));
        w->applySettings();
        const QStringList stored = sectionLines(m_ini, S("f_settings_0"));
        QVERIFY(stored.contains(S("port=/dev/pts/3")));
        QVERIFY(stored.contains(S("baudrate=9600")));
        QVERIFY(stored.contains(S("share=tcp:4001")));
        // The same 32 keys as in the full list of applyStoresFifteenKeysInOrderAndHides. A stored
        // binary log switch would make it 33.
        QCOMPARE(stored.size(), 32);
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "settingswindow_test.moc"
