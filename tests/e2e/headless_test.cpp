// `quillon --headless` against pseudo-terminals, with no display: what it
// logs, what it prints, how it ends, and that it runs without the widget or X
// libraries.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"
#include "tests/util/toolonpty.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Lines = QList<QByteArray>;


// The lines a log would hold for these bytes: LF ends a line, the rest is flushed at the end.
Lines linesOf(const QByteArray& data) {
    Lines lines = data.split('\n');
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
}


class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        q.separateChannels();
    }
    void start(const QStringList& extra = {}) {
        ASSERT_TRUE(q.start(QStringList{QStringLiteral("--headless"), dev.slavePath()} + extra));
        ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.standardError().constData();
    }
    PtyPair dev;
    QuillonProcess q;
};

TEST_F(Headless, LinesInTheLogsAndOnStandardOutputWithoutWidgetsOrX) {
    start({QStringLiteral("--log-binary")});
    const QByteArray sent = "AB\r\nCD\nx\x07y\n" + QByteArray(300, 'z');
    ASSERT_TRUE(dev.write(sent));
    ASSERT_TRUE(q.waitForLog(QByteArray(40, 'z') + "\r\n")); // the rest after the time-out

    // The same process (exec keeps the pid) maps no widget, GUI or X library.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(q.pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core")) << "not the program's maps";
    for (const char* lib : {"libQt6Widgets", "libQt6Gui", "libX11", "libxcb", "libGL"})
        EXPECT_FALSE(mapped.contains(lib)) << lib;

    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    EXPECT_EQ(q.payloads(),
              (Lines{"Monitoring started (" + dev.slavePath().toLocal8Bit() + ", 115200, 8, N, 1).",
                     "AB", "", "CD", "x{#07}y", QByteArray(130, 'z'), QByteArray(130, 'z'),
                     QByteArray(40, 'z')}));
    QByteArray expectedOut = q.textLog();
    expectedOut.replace("\r\n", "\n");
    EXPECT_EQ(q.standardOutput(), expectedOut);
    EXPECT_EQ(binaryPayload(q.binaryLog()), sent);
    EXPECT_EQ(q.standardError(), QByteArray());
}

TEST_F(Headless, EachStopSignalLogsThePendingLineAndExitsZero) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        PtyPair port;
        QuillonProcess p;
        p.separateChannels();
        p.setSettings({QStringLiteral("enable_linetimeout=0")});
        ASSERT_TRUE(p.start({QStringLiteral("--headless"), port.slavePath()}));
        ASSERT_TRUE(p.waitForLog("Monitoring started")) << sig;
        ASSERT_TRUE(port.write("first\nno line end yet"));
        ASSERT_TRUE(p.waitForLog("> first\r\n")) << sig;
        ASSERT_EQ(p.signalAndWait(sig), 0) << sig << p.standardError().constData();
        EXPECT_EQ(p.payloads().mid(1), (Lines{"first", "no line end yet"})) << sig;
        EXPECT_TRUE(p.standardOutput().endsWith("> no line end yet\n")) << sig;
    }
}

// Standard output into a pipe nobody reads (`| less` left alone): the logs
// keep every line of a flood, SIGTERM is acted on, and what could not be
// printed is said once on standard error.
TEST_F(Headless, StandardOutputNobodyReadsHoldsUpNeitherLogsNorSignals) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    q.setStandardOutputFd(out[1]);
    q.setSettings({QStringLiteral("enable_linetimeout=0")});
    start({QStringLiteral("--log-binary")});
    ::close(out[1]);
    QByteArray flood;
    const int lines = 40000; // far more than a pipe holds
    for (int i = 0; i < lines; ++i)
        flood += "line " + QByteArray::number(i).rightJustified(6, '0') + ' ' +
                 QByteArray(40, char('a' + i % 26)) + '\n';
    ASSERT_TRUE(dev.write(flood, 60000));
    const QByteArray last = "line " + QByteArray::number(lines - 1).rightJustified(6, '0');
    EXPECT_TRUE(q.waitForLog(last)) << "the log stopped at " << q.payloads().size() << " lines";
    // More lines until the program has given up on the reader.
    int more = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            const QByteArray line = "more " + QByteArray::number(more) + '\n';
            if (dev.write(line, 1000)) flood += line, ++more;
            return q.standardError().contains("standard output is not being read");
        },
        20000));
    ASSERT_TRUE(q.waitForLog("more " + QByteArray::number(more - 1) + "\r\n"));
    EXPECT_EQ(q.signalAndWait(SIGTERM, 10000), 0) << "SIGTERM not acted on";
    ::close(out[0]);
    const Lines logged = q.payloads();
    ASSERT_EQ(logged.size(), lines + more + 1);
    EXPECT_EQ(logged.mid(1), linesOf(flood));
    EXPECT_EQ(binaryPayload(q.binaryLog()), flood);
    EXPECT_EQ(q.standardError().count("standard output is not being read"), 1)
        << q.standardError().constData();
}

TEST_F(Headless, SigtermMidFloodLosesNothingItRead) {
    q.setSettings({QStringLiteral("enable_linetimeout=0")});
    start({QStringLiteral("--log-binary")});
    // Numbered lines until the program is gone, so the signal always comes
    // mid-flood however fast the program reads.
    QByteArray data;
    data.reserve(64 << 20);
    std::atomic<bool> stop{false};
    std::atomic<qsizetype> written{0};
    std::thread writer([&] {
        qsizetype at = 0;
        int next = 0;
        while (!stop) {
            if (at == data.size())
                for (int k = 0; k < 1000; ++k)
                    data += QByteArray::number(next++).rightJustified(8, '0') + '\n';
            const ssize_t n = ::write(dev.masterFd(), data.constData() + at,
                                      static_cast<size_t>(std::min<qsizetype>(4096, data.size() - at)));
            if (n > 0) {
                at += n;
                written = at;
            } else {
                QThread::usleep(200);
            }
        }
    });
    const bool midway = q.waitForLog("> 00050000\r\n", 60000);
    const int rc = q.signalAndWait(SIGTERM);
    stop = true;
    writer.join();
    ASSERT_TRUE(midway);
    ASSERT_EQ(rc, 0) << q.standardError().constData();

    // The binary log is an unbroken start of the flood, and with what the
    // program left unread it makes up everything written.
    const QByteArray got = binaryPayload(q.binaryLog());
    ASSERT_TRUE(got == data.left(got.size())) << "binary log is not the flood's start";
    EXPECT_EQ(got.size() + LeftOnSlave(dev.slavePath()).size(), qsizetype(written));

    const Lines payloads = q.payloads();
    const Lines expected = linesOf(got);
    ASSERT_EQ(payloads.size(), expected.size() + 1) << "last: " << payloads.last().constData();
    EXPECT_TRUE(payloads.mid(1) == expected);
    EXPECT_EQ(q.standardOutput().count('\n'), payloads.size());
}

TEST_F(Headless, SettingsOfItsInstanceFilterAndRelay) {
    PtyPair second;
    ASSERT_TRUE(second.ok());
    const QString logs = q.logDir();
    QFile ini(q.dataDir() + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[f_settings_0]\nlog_enable=1\nlog_folder=/nonexistent\n"
              "[f_settings_2]\nshowmilliseconds=1\ntunnel_enable=1\nport2=" +
              second.slavePath().toLocal8Bit() + "\nlog_folder=" + logs.toLocal8Bit() +
              "\nlog_csv=1\ncount=1\nli0=Col1, Decimal, 0000FF"
              "\n[f_filter_2]\ninputFilterEnabled=1\nfilter=noise*\n");
    ini.close();
    // The text log is off in that section: --log-text turns it on for the run.
    start({QStringLiteral("--instance"), QStringLiteral("2"), QStringLiteral("--log-text"),
           QStringLiteral("--quiet")});
    EXPECT_TRUE(q.waitForLog("2nd port opened (" + second.slavePath().toLocal8Bit() + ")."));
    ASSERT_TRUE(dev.write("noise 1\nkeep\n"));
    ASSERT_TRUE(q.waitForLog("> 1> keep\r\n"));
    EXPECT_EQ(second.read(13), "noise 1\nkeep\n"); // relayed as received, filter or not
    ASSERT_TRUE(dev.write("val 42\n"));
    ASSERT_TRUE(q.waitForLog("> 1> val 42\r\n"));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();

    // The graph's series of every received line, the filter's drops too, in
    // the hour's CSV log beside the text log.
    const QStringList csv = QDir(logs).entryList({QStringLiteral("log_*.csv")}, QDir::Files);
    ASSERT_EQ(csv.size(), 1) << QDir(logs).entryList().join(QLatin1Char(' ')).toStdString();
    QFile rows(logs + QLatin1Char('/') + csv.first());
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    const QByteArray table = rows.readAll();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Time,\"Col1, Decimal, 0000FF\"\r\n"
                                                  "[-0-9]{10}T[:0-9]{8}\\.\\d{3},1\r\n"
                                                  "[-0-9]{10}T[:0-9]{8}\\.\\d{3},42\r\n$"))
                    .match(QString::fromLatin1(table))
                    .hasMatch())
        << table.constData();

    const QByteArray log = q.textLog();
    EXPECT_FALSE(log.contains("noise"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}> 1> keep\r$"),
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromLatin1(log))
                    .hasMatch())
        << log.constData();
    EXPECT_EQ(q.standardOutput(), QByteArray());
}

// The answer rules kept with the copy's settings answer without a window,
// once per prompt: the answer's echo is no received line.
TEST_F(Headless, FrameModeFromTheSettingsMakesAFrameALine) {
    q.setSettings({QStringLiteral("frame_mode=end:;"), QStringLiteral("frame_check=xor8"),
                   QStringLiteral("frame_decoder=bogus")});
    start();
    // xor8 of 41 42 is 03.
    ASSERT_TRUE(dev.write(QByteArray("AB\x03;AB\x04;")));
    ASSERT_TRUE(q.waitForLog("41 42 04  BAD: "));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    const Lines lines = q.payloads();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(1, 3),
              (Lines{"ERROR: Frame decoder \"bogus\" not understood: it is one of none, "
                     "modbus-rtu, modbus-ascii, nmea, lua",
                     "41 42 03", "41 42 04  BAD: xor8: expected 03, got 04"}));
}

// A Lua decoder from the settings reads a device's own frames without a
// window: its text in the log, its named value in the CSV log by a series
// named by its key. A decoder that fails on one frame says so in one line and
// the frames go on, undecoded.
TEST_F(Headless, ALuaDecoderNamesValuesForTheCsvLogAndItsFailureIsOneLine) {
    QTemporaryDir dir;
    const QString decoder = dir.filePath(QStringLiteral("meter.lua"));
    QFile f(decoder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("function on_frame(b)\n"
            "  if b:byte(1) == 0xEE then error('unknown frame kind') end\n"
            "  local t = string.unpack('>i2', b, 2)\n"
            "  return 'meter ' .. b:byte(1) .. ': ' .. t, {temp = t}\n"
            "end\n");
    f.close();
    q.setSettings({QStringLiteral("frame_mode=fixed:3"), QStringLiteral("frame_decoder=lua"),
                   QStringLiteral("frame_lua=") + decoder, QStringLiteral("log_csv=1"),
                   QStringLiteral("count=1"), QStringLiteral("li0=Key temp, Decimal, 0000FF")});
    start({QStringLiteral("--quiet")});
    ASSERT_TRUE(dev.write(QByteArray::fromHex("07002A")));
    ASSERT_TRUE(q.waitForLog("meter 7: 42"));
    ASSERT_TRUE(dev.write(QByteArray::fromHex("07FFF6EE0000070064")));
    ASSERT_TRUE(q.waitForLog("07 00 64\r\n"));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    const Lines lines = q.payloads();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(1, 5),
              (Lines{"07 00 2A  | meter 7: 42", "07 FF F6  | meter 7: -10", "EE 00 00",
                     "ERROR: Lua decoder meter.lua: meter.lua:2: unknown frame kind; frames go "
                     "on without it",
                     "07 00 64"}));

    const QStringList csv = QDir(q.logDir()).entryList({QStringLiteral("log_*.csv")}, QDir::Files);
    ASSERT_EQ(csv.size(), 1);
    QFile rows(q.logDir() + QLatin1Char('/') + csv.first());
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    QList<QByteArray> values;
    for (const QByteArray& row : rows.readAll().split('\n').mid(1))
        if (!row.isEmpty()) values << row.mid(row.indexOf(',') + 1).trimmed();
    EXPECT_EQ(values, (QList<QByteArray>{"42", "-10"}));
}

TEST_F(Headless, AnswerRulesFromTheSettingsAnswerTheDevice) {
    q.setSettings({QStringLiteral("answer_rules_on=1"), QStringLiteral("answer_rules=1"),
                   QStringLiteral("answer_rule0_when=*login:*"),
                   QStringLiteral("answer_rule0_send=root"),
                   QStringLiteral("answer_rule0_pause=0")});
    start({QStringLiteral("--quiet")});
    ASSERT_TRUE(dev.write("Welcome\r\nlogin: \r\n"));
    EXPECT_EQ(dev.read(5, 5000), QByteArray("root\r"));
    ASSERT_TRUE(q.waitForLog("root{#0D}"));
    EXPECT_EQ(dev.read(1, 500), QByteArray());
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
}

TEST_F(Headless, ADeviceThatGoesAwayEndsItWithOneLineAndItsLinesLogged) {
    start();
    ASSERT_TRUE(dev.write("last words\n"));
    ASSERT_TRUE(q.waitForLog("> last words\r\n"));
    dev.closeSlaveKeeper();
    dev.closeMaster();
    EXPECT_EQ(q.waitForExitCode(20000), 1);
    EXPECT_EQ(q.standardError().count('\n'), 1) << q.standardError().constData();
    EXPECT_TRUE(q.textLog().contains("> ERROR: ")) << q.textLog().constData();
    EXPECT_TRUE(q.standardOutput().contains("> last words\n"));
}

TEST(HeadlessStart, APortThatCannotBeOpenedEndsItWithOneLine) {
    struct Case {
        const char* name;
        QStringList args;
        int code;
        QByteArray says;
    };
    const QList<Case> cases = {
        {"missing device", {QStringLiteral("/dev/quillon-no-such-tty")}, 1,
         "/dev/quillon-no-such-tty: No such file"},
        {"no device at all", {}, 1, "no device"},
        {"bad baud rate", {QStringLiteral("/dev/null"), QStringLiteral("--baud"), QStringLiteral("x")},
         2, "--baud takes a whole number"},
        {"unknown option", {QStringLiteral("--no-such-option")}, 2, "no-such-option"},
        {"option error names the help", {QStringLiteral("--instance")}, 2,
         "Try 'quillon --help' for more information."},
        {"settings file that is not there",
         {QStringLiteral("/dev/null"), QStringLiteral("--settings"),
          QStringLiteral("/nonexistent/quillon/ttyUSB0.ini")},
         2, "cannot read the settings /nonexistent/quillon/ttyUSB0.ini"},
    };
    for (const Case& c : cases) {
        QuillonProcess p;
        p.separateChannels();
        ASSERT_TRUE(p.start(QStringList{QStringLiteral("--headless")} + c.args)) << c.name;
        EXPECT_EQ(p.waitForExitCode(), c.code) << c.name;
        const QByteArray err = p.standardError();
        EXPECT_EQ(err.count('\n'), 1) << c.name << ": " << err.constData();
        EXPECT_TRUE(err.contains(c.says)) << c.name << ": " << err.constData();
    }
}

// A service's settings come from a file of their own (/etc/quillon/...):
// the line settings and the log folder it names apply, and nothing is
// written into it or beside it.
TEST(HeadlessSettingsFile, ItsLineSettingsAndLogFolderApply) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    QTemporaryDir etc;
    const QString file = etc.filePath(QStringLiteral("device.ini"));
    const QByteArray text = "; settings of one device\n[f_settings_0]\nbaudrate=9600\n"
                            "crlf_one_line=1\nlog_enable=1\nlog_folder=" +
                            q.logDir().toLocal8Bit() + "\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QFile::remove(q.dataDir() + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--settings"),
                         file, QStringLiteral("--quiet")}));
    ASSERT_TRUE(q.waitForLog("Monitoring started (" + dev.slavePath().toLocal8Bit() +
                             ", 9600, 8, N, 1)."));
    ASSERT_TRUE(dev.write("one\r\ntwo\r\n"));
    ASSERT_TRUE(q.waitForLog("> two\r\n"));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    EXPECT_EQ(q.payloads().mid(1), (Lines{"one", "two"}));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    EXPECT_EQ(QDir(etc.path()).entryList(QDir::Files), QStringList{QStringLiteral("device.ini")});
    EXPECT_FALSE(QFile::exists(q.dataDir() + QStringLiteral("/settings.ini")));
}

// Run by systemd with --quiet, standard error is the journal (JOURNAL_STREAM
// names it): one line says monitoring started, and an error is said once.
TEST(HeadlessService, TheJournalGetsTheStartAndTheErrorOnce) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    q.setSettings({QStringLiteral("reconnect=0")});
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal"));
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &st), 0);
    q.setEnv(QStringLiteral("JOURNAL_STREAM"),
             QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
    q.standardErrorTo(journal);
    const auto said = [&journal] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet")}));
    ASSERT_TRUE(WaitFor([&] { return said().contains('\n'); }, 20000));
    EXPECT_EQ(said(), "quillon: monitoring " + dev.slavePath().toLocal8Bit() +
                          " at 115200 baud, settings from " +
                          q.dataDir().toLocal8Bit() + "/settings.ini, text logs in " +
                          q.logDir().toLocal8Bit() + "\n");
    ASSERT_TRUE(dev.write("last words\n"));
    ASSERT_TRUE(q.waitForLog("> last words\r\n"));
    dev.closeSlaveKeeper();
    dev.closeMaster();
    EXPECT_EQ(q.waitForExitCode(20000), 1);
    const QList<QByteArray> lines = said().split('\n');
    ASSERT_EQ(lines.size(), 3) << said().constData(); // start, the error, and the end
    EXPECT_TRUE(lines[1].startsWith("quillon: ") && lines[1].contains(dev.slavePath().toLocal8Bit()))
        << said().constData();
    EXPECT_EQ(q.standardOutput(), QByteArray());
}

// A port picocom holds (an flock on the device, no lock file) ends the
// logger at start with one line that names picocom.
TEST(HeadlessStart, APortPicocomHoldsIsRefusedNamingIt) {
    const QString picocom = QStandardPaths::findExecutable(QStringLiteral("picocom"));
    ASSERT_FALSE(picocom.isEmpty()) << "picocom is missing; scripts/deps.sh installs it";
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    ToolOnPty other(picocom, {QStringLiteral("-q"), dev.slavePath()});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(WaitFor(
        [&] {
            QFile locks(QStringLiteral("/proc/locks"));
            return locks.open(QIODevice::ReadOnly) &&
                   locks.readAll().contains(" " + QByteArray::number(other.pid()) + " ");
        },
        10000))
        << other.screen().constData();
    QuillonProcess q;
    q.separateChannels();
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath()}));
    EXPECT_EQ(q.waitForExitCode(), 1);
    const QByteArray err = q.standardError();
    EXPECT_EQ(err.count('\n'), 1) << err.constData();
    EXPECT_TRUE(err.contains("busy, in use by picocom (pid " + QByteArray::number(other.pid()) + ")"))
        << err.constData();
}

} // namespace
