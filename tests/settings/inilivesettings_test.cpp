// The settings as the headless logger reads them from settings.ini must be
// the settings window's for the same file: defaults, stored values and the
// odd values a hand edit leaves behind.
#include "tests/util/fakeportdiscovery.h"
#include "core/settings/inilivesettings.h"
#include "gui/settings/settingswindow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Flattens the getters into one list of strings, so two LiveSettings implementations can be
// compared with a single QCOMPARE. A mismatch is reported by list index: index 0 is the port, 4
// the parity index. A getter left out here is not compared at all, so a new setting has to be
// added to this list.
QStringList liveValues(const LiveSettings& s) {
    const auto b = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return {s.portText(),        s.baudrateText(),
            s.dataSizeText(),    s.parityText(),
            QString::number(s.parityIndex()), QString::number(s.stopBitsIndex()),
            b(s.tunnelingEnabled()), s.port2Text(),
            s.logFolder(),       b(s.logVisibleToFile()),
            b(s.logIntoBinaryFile()), b(s.deleteOldLogs()),
            b(s.lineTimeoutEnabled()), s.lineTimeoutText(),
            b(s.hideSidePanel()), b(s.showMilliseconds()),
            b(s.showSentMessages()), b(s.crLfEndsOneLine()),
            QString::number(s.flowControlIndex()), b(s.reconnectEnabled()),
            QString::number(s.timeStampIndex()), b(s.logSeriesCsv()),
            QString::number(s.otherLogsMaxAgeDays()),
            s.shareAddress(), b(s.shareAnyAddress()), s.shareGroup(),
            s.frameModeText(), s.frameCheckText(), s.frameDecoderText()};
}
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data only fills the table
// for the slot of the same name, which then runs once per row.
class IniLiveSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsTheSettingsWindow_data() {
        // The rows hold input only, with no expected values: the settings window supplies those
        // when the test runs.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("instance");
        // The empty byte array means that no file is created, which leaves both readers with their
        // defaults.
        QTest::newRow("no file") << QByteArray() << 0;
        QTest::newRow("every key changed")
            << QByteArray("[f_settings_0]\nport=/dev/ttyUSB0 (FT232R)\nbaudrate=9600\ndatasize=7\n"
                          "parity=2\nstopbits=2\nport2=/dev/ttyS1\ntunnel_enable=1\n"
                          "log_folder=/var/log/q\nlog_enable=1\nlog_delete_old=0\n"
                          "enable_linetimeout=0\nlinetimeout=1000\nhide_sidepanel=0\n"
                          "showmilliseconds=1\nshowSentMessages=0\ncrlf_one_line=1\n"
                          "flow_control=1\nreconnect=0\ntime_stamps=3\nlog_csv=1\nlog_delete_other_days=45\n"
                          "share=tcp:0.0.0.0:4001\nshare_any_address=1\nshare_group=dialout\n"
                          "frame_mode=end:{#0D}{#0A}\nframe_check=nmea\nframe_decoder=nmea\n")
            << 0;
        // Empty, non-numeric and odd numeric values: what matters is that both readers resolve
        // each one to the same result.
        QTest::newRow("hand-edited values")
            << QByteArray("[f_settings_0]\nport=\nbaudrate=fast\ndatasize=\nparity=-1\n"
                          "stopbits=7\nlinetimeout=abc\nlog_enable=yes\ntunnel_enable=10\n"
                          "log_folder=\nflow_control=7\nreconnect=yes\ntime_stamps=4\n"
                          "log_delete_other_days=-3\n")
            << 0;
        // Section 0 sets parity=1 and section 3 has no parity key, so a reader that took missing
        // keys from section 0 would differ from one that did not.
        QTest::newRow("only its own section")
            << QByteArray("[f_settings_0]\nport=/dev/ttyS0\nparity=1\n"
                          "[f_settings_3]\nport=/dev/ttyACM0\nstopbits=1\nlog_enable=1\n")
            << 3;
    }
    void sameAsTheSettingsWindow() {
        QFETCH(QByteArray, ini);
        QFETCH(int, instance);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (!ini.isEmpty()) {
            // The file object lives only in this block. Its destructor flushes and closes the file
            // before the store below reads the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        // Both readers get this same string, so a value built from the folder cannot differ
        // because of its spelling.
        const QString dataFolder = dir.path() + QLatin1Char('/');
        SettingsStore store(path);
        SettingsWindow window(nullptr, dataFolder, store, instance,
                           std::make_unique<FakePortDiscovery>());
        const IniLiveSettings plain(store.load(), instance, dataFolder);
        QCOMPARE(liveValues(plain), liveValues(window));
    }

    void commandLineValuesReplaceStoredOnes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[f_settings_0]\nport=/dev/ttyS0\nbaudrate=9600\nlog_enable=0\n");
        // The written bytes may still be buffered, so the file must be closed before the store
        // opens the path. The same object is reopened for reading at the end.
        f.close();
        IniLiveSettings s(SettingsStore(path).load(), 0, dir.path());
        // The port, baud rate and log flag set here differ from the stored ones, so a setter
        // without effect would show up as the old value.
        s.setPortText(QStringLiteral("/dev/pts/7"));
        s.setBaudrateText(QStringLiteral("57600"));
        s.setLogVisibleToFile(true);
        s.setLogIntoBinaryFile(true);
        QCOMPARE(s.portText(), QStringLiteral("/dev/pts/7"));
        QCOMPARE(s.baudrateText(), QStringLiteral("57600"));
        QVERIFY(s.logVisibleToFile());
        QVERIFY(s.logIntoBinaryFile());
        // Nothing is written back.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("port=/dev/ttyS0\n"));
    }

    // The CSV log takes the stored series as the graph window does: at most
    // the bound, one line when more were left out, gaps as empty items.
    void graphSeriesStopAtTheBound_data() {
        // "count" is the number stored in the file, "entries" how many li lines are really
        // written, "loaded" the expected list size.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<bool>("notice");
        QTest::newRow("a few") << 3 << 3 << 3 << false;
        QTest::newRow("at the bound") << kMaxGraphSeries << kMaxGraphSeries << kMaxGraphSeries
                                      << false;
        QTest::newRow("one over") << kMaxGraphSeries + 1 << kMaxGraphSeries + 1
                                  << kMaxGraphSeries << true;
        // The last loaded item must be a written one, so this row needs kMaxGraphSeries to be no
        // more than 200.
        QTest::newRow("a million counted") << 1000000 << 200 << kMaxGraphSeries << true;
        // Entries that are counted but missing at the end are neither loaded as empty items nor
        // reported as left out.
        QTest::newRow("count past the entries") << 1000000 << 2 << 2 << false;
    }
    void graphSeriesStopAtTheBound() {
        QFETCH(int, count);
        QFETCH(int, entries);
        QFETCH(int, loaded);
        QFETCH(bool, notice);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray ini = "[f_settings_0]\ncount=" + QByteArray::number(count) + "\n";
        // Numbering starts at 0: three entries give li0=Col0 to li2=Col2, so the last loaded item
        // is Col followed by loaded - 1.
        for (int i = 0; i < entries; ++i)
            ini += "li" + QByteArray::number(i) + "=Col" + QByteArray::number(i) +
                   ", Decimal, FF\n";
        f.write(ini);
        f.close();
        const IniLiveSettings s(SettingsStore(path).load(), 0, dir.path());
        QCOMPARE(s.graphSeries().size(), loaded);
        // Every row loads at least two items, and the size check above returns on a mismatch, so
        // last() is not reached on an unexpectedly empty list. With one entry over the bound, this
        // also shows that the front is kept and the final entry dropped.
        QCOMPARE(s.graphSeries().last(), QStringLiteral("Col%1, Decimal, FF").arg(loaded - 1));
        QCOMPARE(!s.graphSeriesNotice().isEmpty(), notice);
        // The notice must contain the stored count minus the bound, not the written entries minus
        // the bound: 1 for "one over", 1000000 - kMaxGraphSeries for the row with 200 entries.
        if (notice)
            QVERIFY2(s.graphSeriesNotice().contains(QString::number(count - kMaxGraphSeries)),
                     qPrintable(s.graphSeriesNotice()));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
QTEST_MAIN(IniLiveSettingsTest)
#include "inilivesettings_test.moc"
