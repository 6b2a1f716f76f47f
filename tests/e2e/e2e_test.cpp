// The quillon program against pseudo-terminals, checked by what a user would
// look at: the text and binary logs, and the program's own exit.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

using Lines = QList<QByteArray>;

// Builds the payload that the exact comparisons below expect as the log's first entry. The ", 8,
// N, 1" part is fixed, so it fits only runs that keep the default data bits, parity and stop bits;
// a change to the program's wording has to be made here too.
QByteArray startLine(const PtyPair& dev, int baud = 115200) {
    return "Monitoring started (" + dev.slavePath().toLocal8Bit() + ", " +
           QByteArray::number(baud) + ", 8, N, 1).";
}

// Waits until the program has read everything the pty holds for it: the
// queue stays empty over two looks, since bytes may still be on their way
// from the master side.
bool drained(const PtyPair& dev) {
    // Lives outside the lambda so that the count carries over from one look to the next. Looks
    // that find 0, 12, 0 and 0 bytes take it through 1, 0, 1 and 2, and only the last of them ends
    // the wait.
    int emptyLooks = 0;
    return WaitFor(
        [&] {
            emptyLooks = dev.slaveQueued() == 0 ? emptyLooks + 1 : 0;
            if (emptyLooks < 2) QThread::msleep(50);
            return emptyLooks >= 2;
        },
        120000);
}

// googletest builds a fresh fixture for each test, so no terminal, data folder object or process
// handle is shared between tests. `q` is declared after `dev` and is therefore destroyed first,
// while the terminal it was given still exists.
class Program : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use `dev`
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(dev.ok()); }
    void startMonitoring(const QStringList& extra = {}) {
        ASSERT_TRUE(q.start(QStringList{dev.slavePath(), QStringLiteral("--start")} + extra));
        // Returning only after the start line is in the log means that bytes a test writes next
        // meet a program that is already monitoring. An ASSERT in a helper leaves the helper
        // alone; the calling test goes on and then fails at its own checks.
        ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.output().constData();
    }
    // Sends one chunk and waits until the log shows `until`.
    void send(const QByteArray& bytes, const QByteArray& until) {
        ASSERT_TRUE(dev.write(bytes));
        // The wait keeps consecutive calls apart: the program has logged this text before the next
        // chunk is written, which matters where a line end falls at the edge of a chunk.
        ASSERT_TRUE(q.waitForLog(until)) << "waiting for " << until.constData();
    }
    PtyPair dev;
    QuillonProcess q;
};

TEST_F(Program, LinesAsTheDeviceSentThem) {
    startMonitoring({QStringLiteral("--log-binary")});
    send("AB\r\nCD\n", "> CD\r\n");
    send("EF\n\rGH\r", "> GH\r\n");
    send("x\x07y\n", "{#07}");
    send(QByteArray(300, 'z'), QByteArray(40, 'z') + "\r\n"); // the rest after the time-out
    ASSERT_TRUE(q.stop());

    // The list spells out the line-end rules. CR LF counts as two ends, so "AB\r\nCD" gives an
    // empty line between AB and CD, while LF CR counts as one, so EF and GH follow each other
    // directly. Control byte 7 appears as {#07}, and 300 characters without a line end break into
    // 130 + 130 + 40.
    EXPECT_EQ(q.payloads(),
              (Lines{startLine(dev), "AB", "", "CD", "EF", "GH", "x{#07}y", QByteArray(130, 'z'),
                     QByteArray(130, 'z'), QByteArray(40, 'z')}));
    EXPECT_FALSE(q.textLog().contains('\x01'));

    // The binary log's records give back every received byte, unchanged.
    const QByteArray bin = q.binaryLog();
    QByteArray joined;
    // A record is a four-byte length, lowest byte first, followed by that many data bytes. A
    // record holding three bytes starts with 03 00 00 00 and moves `at` on by 7.
    for (qsizetype at = 0; at < bin.size();) {
        ASSERT_LE(at + 4, bin.size());
        const auto* p = reinterpret_cast<const uchar*>(bin.constData() + at);
        // The bytes are read as unsigned so that values above 127 do not turn negative, and the
        // top byte is widened before its shift so that it cannot land in the sign bit of an int.
        const qsizetype n = p[0] | p[1] << 8 | p[2] << 16 | qsizetype(p[3]) << 24;
        // An empty record counts as an error, and so does a length that reaches past the end of
        // the file. Both checks come before the bytes are copied.
        ASSERT_GT(n, 0);
        ASSERT_LE(at + 4 + n, bin.size());
        joined += bin.mid(at + 4, n);
        at += 4 + n;
    }
    // Where one record ends and the next begins is left open; only the joined bytes must match.
    // They still hold the raw line ends and the raw byte 7 that the text log shows in another
    // form.
    EXPECT_EQ(joined, "AB\r\nCD\nEF\n\rGH\rx\x07y\n" + QByteArray(300, 'z'));
}

TEST_F(Program, WithoutTheTimeoutALongLineWaitsForItsEnd) {
    // Settings go in before the program starts, so that the first bytes are already handled with
    // the time-out off.
    q.setSettings({QStringLiteral("enable_linetimeout=0")});
    startMonitoring();
    send(QByteArray(300, 'w'), QByteArray(130, 'w') + "\r\n");
    // Long past the time-out: the last 40 characters are still pending.
    QThread::msleep(800);
    EXPECT_EQ(q.payloads(), (Lines{startLine(dev), QByteArray(130, 'w'), QByteArray(130, 'w')}));
    // The "> " in front ties the match to a line of exactly 40 characters. Without it, the last 40
    // characters of a 130-character line would match as well, and the wait could end before the
    // pending rest is logged.
    send("\n", QByteArray("> ") + QByteArray(40, 'w') + "\r\n");
    ASSERT_TRUE(q.stop());
    EXPECT_EQ(q.payloads(), (Lines{startLine(dev), QByteArray(130, 'w'), QByteArray(130, 'w'),
                                   QByteArray(40, 'w')}));
}

TEST_F(Program, EveryLineReceivedBeforeSigtermReachesTheLog) {
    startMonitoring();
    QByteArray burst;
    // The expected log has 2002 entries: the start line, 2000 numbered lines and the unfinished
    // one.
    Lines expected{startLine(dev)};
    for (int i = 0; i < 2000; ++i) {
        burst += "line " + QByteArray::number(i) + '\n';
        expected << "line " + QByteArray::number(i);
    }
    // Text without a line end has to reach the log too. The test does not ask whether the time-out
    // or the stop writes it out.
    burst += "no line end yet";
    expected << "no line end yet";
    ASSERT_TRUE(dev.write(burst));
    // The promise covers received bytes only. Stopping while some still wait in the terminal would
    // leave lines out of the log without the program having lost anything it had read.
    ASSERT_TRUE(drained(dev));
    ASSERT_TRUE(q.stop());
    const Lines got = q.payloads();
    EXPECT_EQ(got.size(), expected.size()) << "last: " << got.last().constData();
    EXPECT_EQ(got, expected);
}

TEST_F(Program, FloodOfAMillionLinesArrivesCompleteAndInOrder) {
    startMonitoring();
    constexpr int kLines = 1'000'000;
    QByteArray data;
    // A line takes 8 bytes, seven digits and the line feed, so 9 per line is enough to build the
    // 8,000,000 bytes without reallocation.
    data.reserve(kLines * 9);
    for (int i = 0; i < kLines; ++i)
        data += QByteArray::number(i).rightJustified(7, '0') + '\n';
    ASSERT_TRUE(dev.write(data));
    ASSERT_TRUE(drained(dev));
    // The terminal being empty does not mean that the log is complete, so the stop gets a long
    // limit for whatever the program still has to write.
    ASSERT_TRUE(q.stop(300000));

    const Lines got = q.payloads();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.first(), startLine(dev));
    // Every line once, in order; report where the first gap is.
    int next = 0, wrong = 0;
    QByteArray firstWrong;
    // Starts at 1 because entry 0 is the start line checked above.
    for (qsizetype i = 1; i < got.size(); ++i) {
        if (got[i] != QByteArray::number(next).rightJustified(7, '0')) {
            if (!wrong++)
                firstWrong = "line " + QByteArray::number(i) + " is " + got[i] + ", expected " +
                             QByteArray::number(next);
            bool ok = false;
            // Picks up the count at the number actually found, so that one gap is one error
            // instead of a million. If 0000007 follows 0000004, `wrong` goes up by one and 0000008
            // is then expected. A line that is no number gives 0 here, so the line after it
            // usually counts as wrong too.
            next = got[i].toInt(&ok);
        }
        ++next;
    }
    EXPECT_EQ(wrong, 0) << firstWrong.constData();
    // The loop cannot see lines missing at the very end; the total can. The extra one is the start
    // line.
    EXPECT_EQ(got.size(), kLines + 1);
}

// One refused start. The fields are filled by position in the list below, and `settings` comes
// last with a default so that a case can leave it out.
struct StartFailure {
    const char* name;
    QStringList args;
    Lines expected; // a line ending in '*' is a prefix
    QStringList settings = {}; // lines of f_settings_0
};

// Takes a bare process instead of the Program fixture because these starts need no terminal.
class ProgramRefuses : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ProgramRefuses, WithTheErrorLinesOnly) {
    QuillonProcess q;
    // Without settings of its own, a case leaves the prepared settings untouched.
    if (!GetParam().settings.isEmpty()) q.setSettings(GetParam().settings);
    ASSERT_TRUE(q.start(GetParam().args + QStringList{QStringLiteral("--start")}));
    // The first error line only opens the check. The pause after it gives a second or an unwanted
    // third line time to appear, since the number of lines is compared as well.
    ASSERT_TRUE(q.waitForLog("ERROR: "));
    QThread::msleep(400); // room for any further line
    ASSERT_TRUE(q.stop());
    const Lines got = q.payloads();
    // Has to be fatal: the loop uses the same index for both lists and would run past the end of
    // `expected` if the log had more lines.
    ASSERT_EQ(got.size(), GetParam().expected.size()) << q.textLog().constData();
    for (int i = 0; i < got.size(); ++i) {
        // A copy, so that the '*' can be cut off for the prefix comparison. This leaves the text
        // after the device name open in the "Cannot open" case.
        QByteArray want = GetParam().expected[i];
        if (want.endsWith('*'))
            EXPECT_TRUE(got[i].startsWith(want.chopped(1))) << got[i].constData();
        else
            EXPECT_EQ(got[i], want);
    }
}

// The lambda turns `name` into the last part of the test's name, so the names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramRefuses,
    ::testing::Values(StartFailure{"BadBaudInTheSettings",
                                   {QStringLiteral("/dev/null")},
                                   {"ERROR: Failed to parse baudrate setting."},
                                   {QStringLiteral("baudrate=abc")}},
                      StartFailure{"MissingDevice",
                                   {QStringLiteral("/dev/quillon-no-such-port")},
                                   {"ERROR: Failed to start monitoring.",
                                    "ERROR: Cannot open /dev/quillon-no-such-port*"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, DeviceThatVanishesEndsMonitoringWithOneErrorAndNoSpin) {
    startMonitoring();
    send("before\n", "> before");
    // The test's own hold on the slave side goes before the master. Closing the master is what
    // hangs up the terminal that the program has open.
    dev.closeSlaveKeeper();
    dev.closeMaster();
    ASSERT_TRUE(q.waitForLog("ERROR: "));
    // Measured from after the error line, so that the work of noticing the loss stays out of the
    // figure. A loop that kept polling the dead port would use close to a full second of processor
    // time in the second that follows; the limit is half of that.
    const double cpu0 = ProcessCpuSeconds(q.pid());
    QThread::msleep(1000);
    const double cpu1 = ProcessCpuSeconds(q.pid());
    EXPECT_LT(cpu1 - cpu0, 0.5) << "the program keeps working on a dead port";
    ASSERT_TRUE(q.running());
    ASSERT_TRUE(q.stop());
    const Lines got = q.payloads();
    // Exactly the start line, "before" and one error. A program that reported the loss again on
    // each attempt would have more, and the indexes below rely on there being three.
    ASSERT_EQ(got.size(), 3) << q.textLog().constData();
    EXPECT_EQ(got[1], QByteArray("before"));
    EXPECT_TRUE(got[2].startsWith("ERROR: ") && got[2].contains(dev.slavePath().toLocal8Bit()))
        << got[2].constData();
}

// Qt's own options reach Qt, also without a display; with none and no
// platform that needs none, one line and status 1 instead of Qt's abort.
TEST(ProgramDisplay, QtOptionsAndAMissingDisplay) {
    // The expected `code` also chooses how `says` is compared: with 1 it must be the whole of
    // standard error, otherwise it only has to occur somewhere in the output.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        QByteArray says; // in the output
    };
    // The first case needs --quit-after so that a window that does open closes by itself and
    // yields an exit code; the others are expected to end on their own.
    QList<Case> cases = {
        {"Qt's options",
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
          QStringLiteral("Fusion"), QStringLiteral("-reverse"), QStringLiteral("--demo"),
          QStringLiteral("--quit-after"), QStringLiteral("0.2")},
         0, ""},
        {"no display", {QStringLiteral("--demo")}, 1,
         "quillon: no display: use --headless, or set DISPLAY\n"},
        {"an X display that is not there",
         {QStringLiteral("-display"), QStringLiteral(":97"), QStringLiteral("--demo")}, 1,
         "quillon: no display: use --headless, or set DISPLAY\n"},
        {"a platform that is not installed",
         {QStringLiteral("-platform"), QStringLiteral("bogus"), QStringLiteral("--demo")}, 1,
         "quillon: no display: use --headless, or set DISPLAY\n"},
        {"Qt's options listed", {QStringLiteral("--help-all")}, 0, "-platform <name[:options]>"},
    };
    // Only where Qt has no Wayland plugin: with one, Qt would look for the
    // compositor itself.
    QStringList pluginFiles;
    for (const QString& folder : QCoreApplication::libraryPaths())
        pluginFiles += QDir(folder + QStringLiteral("/platforms"))
                           .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files);
    // The added case is recognised by its name in the loop below, so the two strings have to stay
    // the same.
    if (pluginFiles.isEmpty())
        cases.append({"Wayland named, no Qt Wayland plugin", {QStringLiteral("--demo")}, 1,
                      "quillon: no display: use --headless, or set DISPLAY\n"});
    for (const Case& c : cases) {
        QuillonProcess q;
        // The display settings of whoever runs the tests would otherwise decide the outcome: with
        // a working DISPLAY, the "no display" case would simply open its window.
        for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            q.unsetEnv(QString::fromLatin1(var));
        // No Wayland compositor answers there, nor needs to: the line must
        // come before Qt tries.
        if (std::strcmp(c.name, "Wayland named, no Qt Wayland plugin") == 0)
            q.setEnv(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("quillon-test-none"));
        // Standard error is compared as a whole for status 1, so it must not be mixed with
        // standard output. This has to be chosen before the start.
        q.separateChannels();
        ASSERT_TRUE(q.start(c.args)) << c.name;
        EXPECT_EQ(q.waitForExitCode(), c.code) << c.name;
        const QByteArray out = q.standardOutput() + q.standardError();
        if (c.code == 1)
            EXPECT_EQ(q.standardError(), c.says) << c.name;
        else
            EXPECT_TRUE(out.contains(c.says)) << c.name << ": " << out.constData();
        // Qt's options must not end up in the program's own option parser, which would complain
        // about them.
        EXPECT_FALSE(out.contains("Unknown option")) << c.name << ": " << out.constData();
    }
}

// A wrong value is refused before anything starts, the same way by both
// programs: one line naming the program, status 2, nothing on standard output.
TEST(ProgramCommandLine, WrongValuesGiveOneLineAndStatus2) {
    // `says` is only the part of the message that identifies the mistake; the program's name in
    // front and the number of lines are checked separately.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--baud"), QStringLiteral("abc")}, "--baud takes a whole number"},
        {{QStringLiteral("--baud"), QStringLiteral("0")}, "--baud takes a whole number"},
        {{QStringLiteral("--quit-after"), QStringLiteral("-1")}, "--quit-after takes a number"},
        {{QStringLiteral("--quit-after"), QStringLiteral("inf")}, "--quit-after takes a number"},
        {{QStringLiteral("--instance"), QStringLiteral("99")}, "--instance takes a number from 0 to 8"},
        {{QStringLiteral("--instance"), QStringLiteral("-1")}, "--instance takes a number from 0 to 8"},
        {{QStringLiteral("--no-such-option")}, "no-such-option"},
    };
    // The window's program appears twice because its option handling differs with and without
    // --headless. Seven cases for three entries make 21 combinations, and the --instance rule
    // below drops two, leaving 19 runs.
    const struct {
        const char* path;
        const char* name;
        QStringList mode; // what makes the window's program take the option
    } programs[] = {
        {QUILLON_BIN, "quillon", {QStringLiteral("--headless")}},
        {QUILLON_BIN, "quillon", {}},
        {QUILLON_HEADLESS_BIN, "quillon-headless", {}},
    };
    for (const auto& program : programs) {
        for (const auto& c : cases) {
            const QStringList args = program.mode + c.args;
            // --instance goes with --headless only; the window refuses it for that.
            if (program.mode.isEmpty() && QString::fromLatin1(program.name) == QLatin1String("quillon") &&
                c.args.first() == QLatin1String("--instance"))
                continue;
            // The loops share one test, so the full command line goes into each failure message to
            // show which run it was.
            const std::string what =
                std::string(program.name) + " " + args.join(QLatin1Char(' ')).toStdString();
            QuillonProcess q;
            q.setProgram(QString::fromLatin1(program.path));
            // The refusal has to come without an X display, also from the program that would open
            // a window.
            q.unsetEnv(QStringLiteral("DISPLAY"));
            q.separateChannels();
            ASSERT_TRUE(q.start(args)) << what;
            EXPECT_EQ(q.waitForExitCode(), 2) << what;
            const QByteArray err = q.standardError();
            // The colon and space matter: "quillon-headless: " starts with "quillon" but not with
            // "quillon: ", so a program that gave the other's name would be caught.
            EXPECT_TRUE(err.startsWith(QByteArray(program.name) + ": ")) << what << ": " << err.constData();
            EXPECT_TRUE(err.contains(c.says)) << what << ": " << err.constData();
            // Counting line feeds catches a usage text or a second message after the error as well
            // as a message without a line end.
            EXPECT_EQ(err.count('\n'), 1) << what << ": " << err.constData();
            EXPECT_TRUE(q.standardOutput().isEmpty()) << what;
        }
    }
}

// The logger's help shows the logger's options, not the window's.
TEST(ProgramCommandLine, EachProgramsHelpListsItsOwnOptions) {
    // `has` and `lacks` are searched for as plain substrings, so an entry in `lacks` also rules
    // out longer words that contain it.
    const struct {
        const char* path;
        QStringList args;
        QList<QByteArray> has;
        QList<QByteArray> lacks;
    } cases[] = {
        {QUILLON_HEADLESS_BIN, {QStringLiteral("--help")},
         {"Usage: quillon-headless", "--settings", "--quiet", "--log-text", "--script"},
         {"--start", "--screenshot", "--headless", "Headless:", "-platform", "--help-all"}},
        {QUILLON_BIN, {QStringLiteral("--headless"), QStringLiteral("--help")},
         {"--settings", "--quiet"},
         {"--start", "--screenshot", "Headless:"}},
        {QUILLON_BIN, {QStringLiteral("--help")},
         {"--start", "--screenshot", "--headless", "Headless: no lines"},
         {}},
    };
    for (const auto& c : cases) {
        QuillonProcess q;
        q.setProgram(QString::fromLatin1(c.path));
        q.separateChannels();
        ASSERT_TRUE(q.start(c.args));
        EXPECT_EQ(q.waitForExitCode(), 0) << c.path;
        // Only standard output is searched: help that was asked for belongs there, not on standard
        // error, and comes with status 0.
        const QByteArray out = q.standardOutput();
        for (const QByteArray& text : c.has)
            EXPECT_TRUE(out.contains(text)) << c.path << " lacks " << text.constData();
        for (const QByteArray& text : c.lacks)
            EXPECT_FALSE(out.contains(text)) << c.path << " has " << text.constData();
    }
}

TEST(ProgramDemo, DemoDeviceStreamsLines) {
    QuillonProcess q;
    ASSERT_TRUE(q.start({QStringLiteral("--demo"), QStringLiteral("--start")}));
    // The word "demo" takes the place of the device path in the start line; no terminal is set up
    // here. The wait for "T=" then shows that data follows the start.
    ASSERT_TRUE(q.waitForLog("Monitoring started (demo, 115200, 8, N, 1)."));
    ASSERT_TRUE(q.waitForLog("T="));
    ASSERT_TRUE(q.stop());
}

TEST(ProgramLogs, TwoCopiesAppendingTheSameHourKeepEveryLineWhole) {
    PtyPair devA, devB;
    QuillonProcess a, b;
    QTemporaryDir shared;
    // Both copies get the same log folder, so that they append to the same hourly file while
    // keeping data folders of their own.
    for (QuillonProcess* q : {&a, &b})
        q->setSettings({QStringLiteral("log_folder=") + shared.path()});
    ASSERT_TRUE(a.start({devA.slavePath(), QStringLiteral("--start")}));
    ASSERT_TRUE(b.start({devB.slavePath(), QStringLiteral("--start")}));
    auto sharedLog = [&] {
        QByteArray all;
        // QDir sorts by name, and the names carry date and hour, so a run that passes a full hour
        // still reads its files in the order they were written.
        for (const QString& f : QDir(shared.path()).entryList({QStringLiteral("log_*.txt")}))
            all += [&] {
                QFile file(shared.path() + QLatin1Char('/') + f);
                file.open(QIODevice::ReadOnly);
                return file.readAll();
            }();
        return all;
    };
    // Both start lines must be there before the data flows, so that the two copies really write at
    // the same time.
    ASSERT_TRUE(WaitFor([&] { return sharedLog().count("Monitoring started") == 2; }, 20000));

    constexpr int kLines = 20000;
    QByteArray dataA, dataB;
    for (int i = 0; i < kLines; ++i) {
        dataA += "copy A line " + QByteArray::number(i) + " " + QByteArray(40, 'a') + '\n';
        dataB += "copy B line " + QByteArray::number(i) + " " + QByteArray(40, 'b') + '\n';
    }
    // The second terminal is filled from its own thread. Writing one after the other would let the
    // first copy finish much of its work before the second had anything to append.
    std::unique_ptr<QThread> writer(QThread::create([&] { devB.write(dataB); }));
    writer->start();
    ASSERT_TRUE(devA.write(dataA));
    // The thread uses `devB` and `dataB` by reference, and an empty queue means something only
    // once everything has been written, so it is joined before the drain checks.
    writer->wait();
    ASSERT_TRUE(drained(devA));
    ASSERT_TRUE(drained(devB));
    ASSERT_TRUE(a.stop());
    ASSERT_TRUE(b.stop());

    // The copies may interleave in whatever way they like, but within one copy the numbers must
    // run without a gap. The counters advance even on a mismatch, so after one lost line the later
    // ones of that copy count as torn too; zero is the only good result.
    int nextA = 0, nextB = 0, torn = 0;
    for (QByteArray line : sharedLog().split('\n')) {
        if (line.isEmpty()) continue;
        line.chop(1); // CR
        // The text before "> " differs from line to line, so the comparison starts two characters
        // after it.
        const qsizetype p = line.indexOf("> ");
        const QByteArray payload = line.mid(p + 2);
        if (payload.startsWith("copy A line "))
            torn +=
                payload != "copy A line " + QByteArray::number(nextA++) + " " + QByteArray(40, 'a');
        else if (payload.startsWith("copy B line "))
            torn +=
                payload != "copy B line " + QByteArray::number(nextB++) + " " + QByteArray(40, 'b');
        else if (!payload.startsWith("Monitoring started"))
            ++torn;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(nextA, kLines);
    EXPECT_EQ(nextB, kLines);
}

TEST_F(Program, OldTextLogsAreDeletedAtStartBinaryLogsKept) {
    const QString dir = q.logDir();
    // Sets the age through the modification time. The file is closed first, because a write
    // reaching the disk later would make it new again.
    auto make = [&](const QString& name, int ageDays) {
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        const time_t t = time(nullptr) - ageDays * 86400;
        utimbuf times{t, t};
        utime(f.fileName().toLocal8Bit().constData(), &times);
    };
    make(QStringLiteral("log_20230101_10.txt"), 40);
    make(QStringLiteral("log_20230101_10.bin"), 40);
    // Its name carries an old date but its modification time is one day back. Being kept shows
    // that the file's time decides, not its name. The files must exist before the start, when the
    // deletion takes place.
    make(QStringLiteral("log_20240101_10.txt"), 1);
    startMonitoring();
    ASSERT_TRUE(q.stop());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/log_20230101_10.txt")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/log_20230101_10.bin")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/log_20240101_10.txt")));
}

TEST_F(Program, LogFolderVanishingMidRunIsSurvived) {
    startMonitoring({QStringLiteral("--log-binary")});
    send("first\n", "> first");
    ASSERT_TRUE(QDir(q.logDir()).removeRecursively());
    // Written directly instead of through send(), because with the folder gone there is no log in
    // which to wait for the line. Whether this line is kept is left open; the program only has to
    // stay alive.
    ASSERT_TRUE(dev.write("while gone\n"));
    QThread::msleep(500);
    ASSERT_TRUE(q.running());
    // A file where the folder was: writes fail for root too.
    QFile blocker(q.logDir());
    // This also requires that the program has not made the folder again by itself, since a
    // directory cannot be opened for writing.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(dev.write("blocked\n"));
    QThread::msleep(500);
    ASSERT_TRUE(q.running());
    // The file has to go before the folder can take its name back. The line sent afterwards then
    // proves that logging resumes without a restart.
    QFile::remove(q.logDir());
    QDir().mkpath(q.logDir());
    send("back\n", "> back");
    ASSERT_TRUE(q.stop());
}

// Adds up the text logs, so that passing a full hour and starting a new file does not make the
// size drop. A missing folder counts as 0.
qint64 textLogSize(const QString& dir) {
    qint64 size = 0;
    for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("log_*.txt")}, QDir::Files))
        size += f.size();
    return size;
}

// A file that cannot be opened reads as empty, which callers see as "text not found". That suits
// polling for a file that may not be there yet.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A closed terminal or a logout ends the program like SIGTERM: what it read
// from the port is in the text log, and what it did not read is still in the
// port, so the two together give back the flood without a gap.
TEST_F(Program, SighupMidFloodLosesNoReceivedLine) {
    // With the time-out on, a pause in the middle of a number could split it into two entries, and
    // joining the entries with line feeds would no longer give back the bytes sent.
    q.setSettings({QStringLiteral("enable_linetimeout=0")});
    startMonitoring();
    // Numbered lines until the program is gone, so the signal always comes
    // mid-flood however fast the program reads.
    QByteArray data;
    data.reserve(64 << 20);
    // Counts the bytes the terminal has accepted. `data` itself is not protected: it belongs to
    // the writer thread until that has been joined.
    std::atomic<qsizetype> written = 0;
    // If an ASSERT leaves the test early, the jthread's destructor requests the stop and joins. It
    // is declared after `data` and `written`, so both outlive the thread.
    std::jthread writer([&](std::stop_token stop) {
        int next = 0;
        while (!stop.stop_requested()) {
            // New numbers are added only when the last batch is completely out, 1000 lines or 9000
            // bytes at a time, so `data` stays at most one batch ahead of `written`.
            if (written == data.size())
                for (int k = 0; k < 1000; ++k)
                    data += QByteArray::number(next++).rightJustified(8, '0') + '\n';
            // Calls write() directly because its return value is needed: a short write must
            // advance `written` by exactly what was accepted, or the comparison at the end would
            // be off.
            const ssize_t n = ::write(dev.masterFd(), data.constData() + written,
                                      size_t(std::min<qsizetype>(data.size() - written, 65536)));
            if (n > 0) {
                written += n;
                continue;
            }
            // Waits for room, but at most 20 ms, so that a stop request is noticed even when
            // nobody reads the terminal any more.
            pollfd p{dev.masterFd(), POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    });
    // More than 1,048,576 bytes of log show that the flood is well under way when the signal is
    // sent.
    ASSERT_TRUE(WaitFor([&] { return textLogSize(q.logDir()) > (1 << 20); }, 60000));
    ASSERT_EQ(::kill(pid_t(q.pid()), SIGHUP), 0);
    // Kept for later instead of asserted here, because the writer goes on during the wait and is
    // stopped in order first. That way the flood outlasts the program.
    const bool normalExit = q.waitForExit(120000);
    writer.request_stop();
    writer.join();
    ASSERT_TRUE(normalExit) << q.output().constData();
    EXPECT_TRUE(readFile(q.dataDir() + QStringLiteral("/settings.ini")).contains("[f_filter_0]"));

    Lines got = q.payloads();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.takeFirst(), startLine(dev));
    // Joining puts line feeds between the entries but none after the last, so `received` ends just
    // before the final line end even if the program has read it.
    const QByteArray received = got.join('\n');
    const QByteArray sent = data.left(written);
    ASSERT_TRUE(sent.startsWith(received)) << "the log is not the start of the flood";
    // The rest is still waiting in the port.
    const int fd =
        ::open(QFile::encodeName(dev.slavePath()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    QByteArray unread;
    // Suppose "00000000\n00000001\n" was sent and the log holds the first number: 10 of 18 bytes
    // are missing, but the program also took the line feed, so the port holds 9. That is why one
    // byte less is enough for the wait, and why both forms are accepted below.
    const qsizetype missing = sent.size() - received.size();
    WaitFor(
        [&] {
            char buf[65536];
            ssize_t n;
            // O_NONBLOCK makes read() fail on an empty queue instead of blocking, which ends this
            // inner loop. The outer wait then looks again, as bytes may still be moving over from
            // the master side.
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                unread.append(buf, n);
            return unread.size() >= missing - 1;
        },
        20000);
    ::close(fd);
    const QByteArray rest = sent.mid(received.size());
    EXPECT_TRUE(rest == unread || rest == '\n' + unread)
        << "read " << received.size() << " of " << sent.size() << " bytes, " << unread.size()
        << " left in the port";
}

// A signal while the program is still starting up waits for the window and
// then closes it normally.
TEST_F(Program, SignalDuringStartUpClosesNormally) {
    // Does not use startMonitoring(), which would wait until start-up is over.
    ASSERT_TRUE(q.start({dev.slavePath(), QStringLiteral("--start")}));
    const QString status = QStringLiteral("/proc/%1/status").arg(q.pid());
    // Sent as soon as the program catches SIGHUP.
    ASSERT_TRUE(WaitFor(
        [&] {
            const QByteArray text = readFile(status);
            // SigCgt is a hexadecimal mask in which signal n has bit n - 1, so SIGHUP, signal 1,
            // is the lowest bit. The label has 7 characters, and the next 17 are a tab and 16
            // digits. A mask ending in 1 passes, one ending in 2 does not. Sent any earlier, the
            // signal would end the process by its default action.
            const qsizetype at = text.indexOf("SigCgt:");
            return at >= 0 && (text.mid(at + 7, 17).trimmed().toULongLong(nullptr, 16) & 1);
        },
        20000));
    ASSERT_EQ(::kill(pid_t(q.pid()), SIGHUP), 0);
    ASSERT_TRUE(q.waitForExit()) << q.output().constData();
    EXPECT_TRUE(readFile(q.dataDir() + QStringLiteral("/settings.ini")).contains("[f_filter_0]"));
}

// Two copies started at the same moment under one data folder take two
// numbers, so each keeps its own settings sections.
TEST(ProgramCopies, StartedTogetherTakeTwoNumbers) {
    PtyPair devA, devB;
    QuillonProcess a, b;
    // Both copies are pointed at this one file through --data-dir; the data folder of `b` goes
    // unused.
    QFile ini(a.dataDir() + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Which copy gets which number is not known beforehand, so both sections name the same log
    // folder. This is also why `a` can be asked for both start lines below.
    for (const char* section : {"f_settings_0", "f_settings_1"})
        ini.write(QByteArray("[") + section +
                  "]\nlog_enable=1\nlog_folder=" + QFile::encodeName(a.logDir()) + '\n');
    ini.close();
    const QStringList shared{QStringLiteral("--data-dir"), a.dataDir(), QStringLiteral("--start")};
    // No wait between the two starts: the second must not find the first already settled.
    ASSERT_TRUE(a.start(QStringList{devA.slavePath()} + shared));
    ASSERT_TRUE(b.start(QStringList{devB.slavePath()} + shared));
    ASSERT_TRUE(a.waitForLog("Monitoring started (" + devA.slavePath().toLocal8Bit()));
    ASSERT_TRUE(a.waitForLog("Monitoring started (" + devB.slavePath().toLocal8Bit()));
    ASSERT_TRUE(a.stop());
    ASSERT_TRUE(b.stop());
    const QByteArray settings = readFile(a.dataDir() + QStringLiteral("/settings.ini"));
    // Had both copies taken number 0, they would have saved to the same section and the one for
    // number 1 would be absent.
    EXPECT_TRUE(settings.contains("[f_filter_0]")) << settings.constData();
    EXPECT_TRUE(settings.contains("[f_filter_1]")) << settings.constData();
}

} // namespace

namespace {
// A prepared message stored with Repeat on goes out as soon as monitoring
// starts, paced, and each send is echoed into the text log as a sent line.
TEST(ProgramSends, StoredRepeatingMessageGoesOutPacedAndEchoed) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    // The list is written as lines of the settings file, so the [f_messages_0] entry ends the
    // first section and the keys after it belong to the message.
    q.setSettings({QStringLiteral("log_folder=") + q.logDir(), QStringLiteral("[f_messages_0]"),
                   QStringLiteral("port=AT"), QStringLiteral("speed=100"),
                   QStringLiteral("interval=300"), QStringLiteral("appendCR=1"),
                   QStringLiteral("repeat=1")});
    ASSERT_TRUE(q.start({dev.slavePath(), QStringLiteral("--start")}));
    QElapsedTimer t;
    t.start();
    QByteArray got;
    QList<qint64> at;
    // Six bytes are two complete sends of "AT" plus CR. The time limit ends the loop if nothing
    // comes, and the comparison after it then fails.
    while (got.size() < 6 && t.elapsed() < 20000) {
        const QByteArray b = dev.read(1, 100);
        if (b.isEmpty()) continue;
        // Each byte gets its own arrival time, so at[i] belongs to got[i].
        got += b;
        for (qsizetype i = 0; i < b.size(); ++i)
            at << t.elapsed();
    }
    // Fatal because the checks below need six entries in `at`.
    ASSERT_EQ(got, QByteArray("AT\rAT\r"));
    // The Speed pause comes between the bytes of each send: 3 bytes, 2 pauses
    // of 100 ms. A busy machine may read the first byte late, which shortens
    // the span seen here (128 ms was seen under load), so one pause of the
    // two is what is asked; unpaced bytes would arrive together.
    EXPECT_GE(at[2] - at[0], 100);
    // Bytes 3 to 5 are the second send. The gap between at[2] and at[3] is the pause between sends
    // and is not checked.
    EXPECT_GE(at[5] - at[3], 100);
    ASSERT_TRUE(q.waitForLog("AT{#0D}"));
    ASSERT_TRUE(q.stop());
    // At least two, not exactly two: the message keeps repeating until the program stops.
    EXPECT_GE(q.payloads().count("AT{#0D}"), 2);
    // The history and the fields are kept for the next start.
    QFile ini(q.dataDir() + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("msg_0=AT\n")) << text.constData();
    // Repeated sends of one text leave a single history entry.
    EXPECT_TRUE(text.contains("count=1\n"));
}
} // namespace
