/*
 * Drives a Session against a pseudo-terminal and checks how monitoring starts, stops, refuses and
 * fails. The session reads the fixture's settings live, so a test changes a field, even while
 * monitoring, and then calls start(), stop() or toggleMonitoring(). Results are read from the log
 * buffer, the port and two signals that the fixture records. Reading the buffer empties it, so
 * each check covers only what was logged since the last one. Time comes from a fixture member and
 * sleeps do nothing, so only real device traffic has to be waited for.
 */
#include "tests/util/plainlivesettings.h"
#include "core/session/session.h"
#include "tests/util/ptypair.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Starting and stopping as the session runs them, with the log buffer left
// unstamped so the test sees the lines as they were added.
class Monitor : public ::testing::Test {
protected:
    // The settings and the old log must be in place before the session is built. Hooks and signal
    // connections follow at once, so that nothing from the first start is missed.
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        ASSERT_TRUE(logDir.isValid());
        settings.port = dev.slavePath() + QStringLiteral(" (pseudo terminal)");
        // An old text log shows whether a start deleted old logs.
        settings.folder = logDir.path();
        oldLog = logDir.filePath(QStringLiteral("log_20000101_00.txt"));
        QFile f(oldLog);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // Sets both access and modification time far back, because a file just created would look
        // new by its time whatever the date in its name.
        struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(oldLog).constData(), times, 0), 0);

        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        clocks.monitor.msClock = [this] { return clock; };
        session = std::make_unique<Session>(settings, clocks);
        session->logBuffer.onLog = nullptr;
        monitor = session.get();
        QObject::connect(monitor, &Session::monitoringStarting, [this] { ++graphCleared; });
        QObject::connect(monitor, &Session::monitoringChanged, [this](bool on) { menuChecked = on; });
    }

    // Drains the buffer: a second call returns only newer lines. Tests also call it as a bare
    // statement to throw away the start message.
    QList<QByteArray> lines() { return session->logBuffer.popAll(); }
    int logsDeleted() const { return QFile::exists(oldLog) ? 0 : 1; }

    PtyPair dev;
    QTemporaryDir logDir;
    QString oldLog;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    // The same object as session, which owns it.
    Session* monitor = nullptr;
    BlockSerial& port1() { return session->port1; }
    int graphCleared = 0;
    bool menuChecked = false;
    qint64 clock = 1'000'000;
};

// One set of field texts and the single log line they must lead to. The name becomes the end of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct BadSetting {
    const char* name;
    QString baud, dataSize, parity;
    QByteArray line;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from Monitor.
class MonitorRefuses : public Monitor, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(MonitorRefuses, OnlyTheErrorLineAndNothingOpened) {
    settings.baudrate = GetParam().baud;
    settings.dataSize = GetParam().dataSize;
    settings.parity = GetParam().parity;
    monitor->toggleMonitoring();
    // Compares the whole list, so a further "Failed to start monitoring." line would fail. The
    // settings are parsed before monitoringStarting is emitted, hence the graph count of 0 below.
    EXPECT_EQ(lines(), QList<QByteArray>{GetParam().line});
    EXPECT_FALSE(port1().isOpen());
    EXPECT_EQ(graphCleared, 0);
    EXPECT_FALSE(menuChecked);
}

// Each row spoils one field and leaves the other two valid, so the message can only come from that
// field. An empty parity is an error, while "None" is a valid choice.
INSTANTIATE_TEST_SUITE_P(Settings, MonitorRefuses,
                         ::testing::Values(BadSetting{"Baud", "abc", "8", "None",
                                                      "ERROR: Failed to parse baudrate setting."},
                                           BadSetting{"DataSize", "9600", "eight", "None",
                                                      "ERROR: Failed to parse data size setting."},
                                           BadSetting{"EmptyParity", "9600", "8", "",
                                                      "ERROR: Failed to parse parity setting."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, BadBaudWhileMonitoringLeavesThePortOpen) {
    monitor->start();
    ASSERT_TRUE(port1().isOpen());
    lines();
    settings.baudrate = QStringLiteral("abc");
    // A start on top of a running one: the settings have to be parsed before the open port is
    // touched, or a typing error would end the monitoring.
    monitor->start();
    EXPECT_EQ(lines(), QList<QByteArray>{"ERROR: Failed to parse baudrate setting."});
    EXPECT_TRUE(port1().isOpen());
}

TEST_F(Monitor, StartReportsTheLineSettingsAndStopFinishesThePartialLine) {
    settings.dataSize = QStringLiteral("5"); // a pty takes 5 and 8 data bits
    settings.baudrate = QStringLiteral("9600");
    monitor->toggleMonitoring();
    ASSERT_TRUE(port1().isOpen()) << port1().lastErrorText().toStdString();
    EXPECT_EQ(port1().deviceName(), dev.slavePath());
    // The message names the device without its description and shortens parity to one letter: None
    // becomes N.
    EXPECT_EQ(lines(), QList<QByteArray>{"Monitoring started (" + dev.slavePath().toLocal8Bit() +
                                         ", 9600, 5, N, 1)."});
    EXPECT_TRUE(menuChecked);
    EXPECT_EQ(graphCleared, 1);
    EXPECT_EQ(logsDeleted(), 1);
    EXPECT_EQ(monitor->monitorStartMs(), clock);

    // With the time-out off, an unfinished line stays pending instead of being logged by itself,
    // so that stopping is what completes it.
    settings.timeoutOn = false;
    ASSERT_TRUE(dev.write("half a line"));
    // "half a line" is 11 bytes; stopping before all of them are in would log a shorter line.
    ASSERT_TRUE(WaitFor([&] { return session->receiver().line1().pending().size() == 11; }));
    monitor->toggleMonitoring();
    EXPECT_FALSE(port1().isOpen());
    EXPECT_FALSE(menuChecked);
    // The partial line comes out with its marker for port 1, ahead of the stop message.
    EXPECT_EQ(lines(), (QList<QByteArray>{"\x01half a line", "Monitoring stopped."}));
}

TEST_F(Monitor, NoPortChosenSaysSoAndWhereToChooseOne) {
    for (const char* port : {"None", ""}) {
        settings.port = QString::fromLatin1(port);
        monitor->start();
        EXPECT_EQ(lines(), (QList<QByteArray>{"ERROR: Failed to start monitoring.",
                                              "ERROR: No port chosen: choose one under Config, Ports."}));
        EXPECT_FALSE(port1().isOpen());
    }
}

TEST_F(Monitor, MissingDeviceFailsToStart) {
    settings.port = QStringLiteral("/dev/does-not-exist");
    // Deleting is asked for, yet the old log must survive: logs are removed only once the port has
    // opened.
    settings.deleteOld = true;
    monitor->start();
    const auto got = lines();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], QByteArray("ERROR: Failed to start monitoring."));
    // The reason comes from the system and varies, so only the prefix and the device path are
    // checked.
    EXPECT_TRUE(got[1].startsWith("ERROR: ") && got[1].contains("/dev/does-not-exist"));
    EXPECT_FALSE(port1().isOpen());
    EXPECT_EQ(logsDeleted(), 0);
}

TEST_F(Monitor, MissingSecondPortIsReportedAndMonitoringGoesOn) {
    settings.tunneling = true;
    // The name ends at the first blank, so the message below shows just the path.
    settings.port2 = QStringLiteral("/dev/no-such-2nd some description");
    monitor->start();
    EXPECT_TRUE(port1().isOpen());
    const auto got = lines();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[1], QByteArray("Failed to open 2nd port (/dev/no-such-2nd)."));
}

TEST_F(Monitor, StatusHeaderShowsDeviceWhileOpenAndWholeTextWhileClosed) {
    const QChar cr(13);
    EXPECT_EQ(monitor->statusHeader(), QStringLiteral("Port     : ") + settings.port + cr +
                                           QStringLiteral("Baudrate : 115200") + cr +
                                           QStringLiteral("Status   : -"));
    monitor->start();
    settings.baudrate = QStringLiteral("57600"); // the header follows the field at once
    // The baud rate is the field's new text although the port was opened with the old one.
    EXPECT_EQ(monitor->statusHeader(), QStringLiteral("Port     : ") + dev.slavePath() + cr +
                                           QStringLiteral("Baudrate : 57600") + cr +
                                           QStringLiteral("Status   : ") + port1().lastErrorText());
}

TEST_F(Monitor, ActivityLabel) {
    EXPECT_EQ(monitor->activityText(clock), QStringLiteral("Not Connected"));
    monitor->start();
    // Starting counts as activity, so the label is Active before any byte has come.
    EXPECT_EQ(monitor->activityText(clock), QStringLiteral("Active"));
    EXPECT_EQ(monitor->activityText(clock + 2000), QStringLiteral("Active"));
    EXPECT_EQ(monitor->activityText(clock + 12000), QStringLiteral("Idle 00:00:12"));
    // From one day on, the days are split off: 86400000 ms is 1d and the remaining 12000 ms show
    // as 00:00:12.
    EXPECT_EQ(monitor->activityText(clock + 86400000 + 12000), QStringLiteral("Idle 1d 00:00:12"));
    EXPECT_EQ(monitor->activityText(clock + 3 * 86400000LL + 3600000),
              QStringLiteral("Idle 3d 01:00:00"));
    monitor->monitor().noteActivity(clock + 12500);
    // Only 500 ms after the noted activity, so the idle time begins anew and no longer counts from
    // the start.
    EXPECT_EQ(monitor->activityText(clock + 13000), QStringLiteral("Active"));
    monitor->stop();
    // A closed port wins over recent activity: the same moment was Active one step earlier.
    EXPECT_EQ(monitor->activityText(clock + 13000), QStringLiteral("Not Connected"));
}

TEST_F(Monitor, VanishedDeviceEndsMonitoringWithOneErrorLine) {
    monitor->start();
    ASSERT_TRUE(port1().isOpen());
    lines();
    ASSERT_TRUE(dev.write("last words\n"));
    // count() looks without draining, so the line is still there for lines() below. Waiting for it
    // keeps the hang-up from overtaking the data.
    ASSERT_TRUE(WaitFor([&] { return session->logBuffer.count() == 1; }));
    dev.closeSlaveKeeper();
    dev.closeMaster();
    ASSERT_TRUE(WaitFor([&] { return !port1().isOpen(); }));
    WaitFor([] { return false; }, 300); // any repeated report would arrive meanwhile
    const auto got = lines();
    // Exactly two lines: the loss is reported once, and no "Monitoring stopped." follows it.
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], QByteArray("\x01last words"));
    EXPECT_TRUE(got[1].startsWith("ERROR: ") && got[1].contains(dev.slavePath().toLocal8Bit()))
        << got[1].data();
    EXPECT_FALSE(menuChecked);
}

} // namespace
