// A device that goes away and comes back behind the same name, flow control
// and break, in the session without any window. A symbolic link plays the
// stable name (as /dev/serial/by-id/... does); each pseudo-terminal behind it
// plays one plugging-in of the device.
#include "tests/util/plainlivesettings.h"
#include "core/session/filesender.h"
#include "core/session/session.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSecondsOfThisProcess() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms without polling, as an idle program would.
void idleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        devices.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(dev().ok());
        link = dir.filePath(QStringLiteral("ttyQUILLON"));
        pointLinkAt(dev().slavePath());
        ASSERT_TRUE(QDir().mkpath(lockDir()));
        settings.port = link;
        settings.folder = dir.path();
        settings.logText = true;
        settings.deleteOld = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        session->port1.setLockFolders({lockDir()});
        QObject::connect(session.get(), &Session::monitoringChanged,
                         [this](bool on) { monitoring = on; });
    }

    PtyPair& dev() { return *devices.back(); }
    QString lockDir() const { return dir.filePath(QStringLiteral("locks")); }

    // Replaces the link in one step, as udev does.
    void pointLinkAt(const QString& target) {
        const QString fresh = link + QStringLiteral(".new");
        QFile::remove(fresh);
        ASSERT_TRUE(QFile::link(target, fresh));
        ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                              QFile::encodeName(link).constData()),
                  0);
    }
    // The device is pulled out: its pseudo-terminal hangs up and goes.
    void unplug() {
        dev().closeSlaveKeeper();
        dev().closeMaster();
    }
    // A new device behind the same link.
    void plugIn() {
        devices.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(dev().ok());
        pointLinkAt(dev().slavePath());
    }

    void start() {
        session->start();
        ASSERT_TRUE(session->port1.isOpen()) << session->port1.lastErrorText().toStdString();
    }

    QList<QByteArray> textLog() {
        session->drain();
        QFile f(session->logBase() + QStringLiteral(".txt"));
        QList<QByteArray> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out << line.chopped(1).mid(line.indexOf("> ") + 2);
        return out;
    }
    int linesWith(const QByteArray& part) {
        int n = 0;
        for (const QByteArray& line : textLog())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    bool logged(const QByteArray& part, int ms = 5000) {
        return WaitFor([&] { return linesWith(part) > 0; }, ms);
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<PtyPair>> devices;
    QString link;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    bool monitoring = false;
};

TEST_F(Reconnect, DeviceBackBehindTheLinkGoesOnWithOneLossAndOneReturnLine) {
    start();
    ASSERT_TRUE(dev().write("before\n"));
    ASSERT_TRUE(logged("before"));
    unplug();
    ASSERT_TRUE(logged("Waiting for it to come back"));
    EXPECT_FALSE(session->port1.isOpen());
    EXPECT_TRUE(session->isMonitoring());
    EXPECT_TRUE(monitoring);
    EXPECT_TRUE(session->statusHeader().contains(QStringLiteral("waiting")));

    // Waiting costs nothing: no polling while the device is away.
    const double cpu0 = cpuSecondsOfThisProcess();
    idleFor(1500);
    const double waitCpu = cpuSecondsOfThisProcess() - cpu0;
    EXPECT_LT(waitCpu, 0.05) << "CPU seconds spent waiting 1.5 s";
    std::printf("%.3f s CPU in 1.5 s of waiting\n", waitCpu);

    plugIn();
    ASSERT_TRUE(logged("monitoring resumed")) << textLog().join('\n').constData();
    ASSERT_TRUE(session->port1.isOpen()) << textLog().join('\n').constData();
    EXPECT_EQ(session->port1.deviceName(), link);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(dev().write("after " + QByteArray::number(i) + "\n"));
    ASSERT_TRUE(logged("after 19")) << textLog().join('\n').constData() << " " << dev().slavePath().toStdString();

    const QList<QByteArray> log = textLog();
    ASSERT_EQ(log.size(), 24) << log.join('\n').constData();
    EXPECT_TRUE(log[0].startsWith("Monitoring started (" + link.toLocal8Bit()));
    EXPECT_EQ(log[1], QByteArray("before"));
    EXPECT_TRUE(log[2].startsWith("ERROR: ") && log[2].contains(link.toLocal8Bit()) &&
                log[2].endsWith("Waiting for it to come back."))
        << log[2].constData();
    EXPECT_EQ(log[3], "Device back: monitoring resumed (" + link.toLocal8Bit() +
                          ", 115200, 8, N, 1).");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(log[4 + i], "after " + QByteArray::number(i));

    // The device it came back as is lost in turn and waited for again.
    unplug();
    ASSERT_TRUE(WaitFor([&] { return linesWith("Waiting for it to come back") == 2; }));
    plugIn();
    ASSERT_TRUE(WaitFor([&] { return linesWith("monitoring resumed") == 2; }));
}

TEST_F(Reconnect, StopEndsTheWaitAndNothingOpensLater) {
    start();
    unplug();
    ASSERT_TRUE(logged("Waiting for it to come back"));
    session->toggleMonitoring(); // F9 while waiting stops
    EXPECT_FALSE(session->isMonitoring());
    EXPECT_FALSE(monitoring);
    EXPECT_TRUE(logged("Monitoring stopped."));
    EXPECT_FALSE(session->statusHeader().contains(QStringLiteral("waiting")));
    plugIn();
    idleFor(300); // a watch left behind would open the port meanwhile
    EXPECT_FALSE(session->port1.isOpen());
    EXPECT_EQ(linesWith("resumed"), 0);
}

// udev removes /dev/serial/by-id with the last adapter and makes it again
// with the next: the wait follows the folders as they come back.
TEST_F(Reconnect, LinkFolderGoneAndBack) {
    const QString folder = dir.filePath(QStringLiteral("serial/by-id"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString byId = folder + QStringLiteral("/usb-Quillon_Test-if00");
    ASSERT_TRUE(QFile::link(dev().slavePath(), byId));
    settings.port = byId;
    start();
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("serial"))).removeRecursively());
    unplug();
    ASSERT_TRUE(logged("Waiting for it to come back"));

    devices.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(dev().ok());
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(dev().slavePath(), byId));
    ASSERT_TRUE(logged("monitoring resumed")) << textLog().join('\n').constData();
    ASSERT_TRUE(dev().write("by id\n"));
    EXPECT_TRUE(logged("by id"));
}

// Without the setting, and for a pseudo-terminal named by its own number
// (which the next terminal window may take), a loss ends monitoring.
TEST_F(Reconnect, NotWaitedForALossEndsMonitoring) {
    struct Case {
        const char* name;
        bool reconnect;
        bool byLink;
    };
    for (const Case& c : {Case{"reconnect off", false, true},
                          Case{"pseudo-terminal by its number", true, false}}) {
        SCOPED_TRACE(c.name);
        settings.reconnect = c.reconnect;
        settings.port = c.byLink ? link : dev().slavePath();
        start();
        const int before = int(textLog().size());
        unplug();
        ASSERT_TRUE(WaitFor([&] { return !session->isMonitoring(); }));
        EXPECT_FALSE(monitoring);
        plugIn();
        idleFor(300);
        EXPECT_FALSE(session->port1.isOpen());
        const QList<QByteArray> log = textLog();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_TRUE(log.last().startsWith("ERROR: ") && !log.last().contains("Waiting"))
            << log.last().data();
    }
}

// Back, but another program holds it: one line, and the wait goes on until
// that program lets go.
TEST_F(Reconnect, DeviceBackButBusySaysSoOnceAndOpensWhenFreed) {
    start();
    unplug();
    ASSERT_TRUE(logged("Waiting for it to come back"));
    devices.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(dev().ok());
    const QString lock =
        QDir(lockDir()).filePath(QStringLiteral("LCK..") +
                                 dev().slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(qint64(::getpid())).rightJustified(10) + "\n");
    }
    pointLinkAt(dev().slavePath());
    ASSERT_TRUE(logged("refused")) << textLog().join('\n').constData();
    pointLinkAt(dev().slavePath()); // another look, the same refusal: no new line
    idleFor(300);
    EXPECT_EQ(linesWith("refused"), 1);
    EXPECT_TRUE(textLog().last().contains("busy")) << textLog().last().constData();
    EXPECT_FALSE(session->port1.isOpen());

    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(logged("monitoring resumed"));
    ASSERT_TRUE(dev().write("free\n"));
    EXPECT_TRUE(logged("free"));
}

// Back, but held exclusively (as ModemManager does) or not a terminal at
// all: one line, then a wait that costs next to nothing. Each try takes and
// gives back a lock in the watched lock folder; that must not wake the next
// try. An exclusive hold ends without any change on disk, so it is looked at
// again now and then, and the port opens once it is let go.
TEST_F(Reconnect, DeviceBackButRefusedWaitsQuietlyAndOpensOnceLetGo) {
    start();
    unplug();
    ASSERT_TRUE(logged("Waiting for it to come back"));
    const int locks = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(locks, 0);
    ASSERT_GE(inotify_add_watch(locks, QFile::encodeName(lockDir()).constData(), IN_CREATE), 0);
    const auto locksMade = [&] {
        int n = 0;
        alignas(inotify_event) char buf[65536];
        for (ssize_t got; (got = ::read(locks, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += ssize_t(sizeof(inotify_event) + ev->len);
                n += ev->len && QByteArray(ev->name).startsWith("LCK..") ? 1 : 0;
            }
        return n;
    };

    // A plain file where the device was.
    const QString plain = dir.filePath(QStringLiteral("not-a-tty"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    pointLinkAt(plain);
    ASSERT_TRUE(logged("refused")) << textLog().join('\n').constData();
    locksMade();
    idleFor(1500);
    EXPECT_LE(locksMade(), 2) << "tries while nothing changed";

    // A terminal another program holds exclusively.
    devices.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(dev().ok());
    const int holder = ::open(QFile::encodeName(dev().slavePath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    pointLinkAt(dev().slavePath());
    ASSERT_TRUE(WaitFor([&] { return linesWith("held exclusively") == 1; }))
        << textLog().join('\n').constData();
    locksMade();
    const double cpu0 = cpuSecondsOfThisProcess();
    idleFor(1500);
    const double waitCpu = cpuSecondsOfThisProcess() - cpu0;
    EXPECT_LE(locksMade(), 2) << "tries while nothing changed";
    std::printf("%.3f s CPU in 1.5 s of waiting for a refused device\n", waitCpu);
    EXPECT_EQ(linesWith("refused"), 2);
    EXPECT_FALSE(session->port1.isOpen());

    ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);
    ::close(holder);
    ::close(locks);
    ASSERT_TRUE(logged("monitoring resumed", 15000)) << textLog().join('\n').constData();
    ASSERT_TRUE(dev().write("let go\n"));
    EXPECT_TRUE(logged("let go"));
}

// XON/XOFF: the device's XOFF holds what is being sent until its XON, and
// every byte arrives once, in order.
TEST_F(Reconnect, XoffFromTheDeviceHoldsAFileSendUntilXon) {
    settings.flowControl = 2;
    start();
    EXPECT_TRUE(logged("Monitoring started (" + link.toLocal8Bit() + ", 115200, 8, N, 1, XON/XOFF)."));
    QByteArray data;
    for (int i = 0; i < 256 * 1024; ++i)
        data += char('A' + (i * 7 + i / 97) % 26); // no flow-control bytes in it
    const QString path = dir.filePath(QStringLiteral("send.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    session->setSpeedText(QStringLiteral("0"));
    FileSender sender(*session);
    bool done = false;
    QObject::connect(&sender, &FileSender::finished, [&] { done = true; });

    ASSERT_TRUE(dev().write("\x13")); // XOFF before anything goes out
    ASSERT_TRUE(WaitFor([&] { return session->port1.isOpen(); }));
    idleFor(100); // the XOFF crosses the line discipline
    ASSERT_TRUE(sender.start(path));
    QByteArray got = dev().read(data.size(), 1000);
    EXPECT_EQ(got, QByteArray()) << "sent despite XOFF: " << got.size() << " bytes";

    ASSERT_TRUE(dev().write("\x11")); // XON
    got += dev().read(data.size() - got.size(), 30000);
    ASSERT_EQ(got.size(), data.size()) << session->port1.lastErrorText().toStdString();
    EXPECT_TRUE(got == data) << "bytes changed, lost or doubled on the way";
    EXPECT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(dev().read(1, 200), QByteArray());
}

TEST_F(Reconnect, RtsCtsLeavesRtsToTheDriver) {
    settings.flowControl = 1;
    start();
    EXPECT_TRUE(logged("1, RTS/CTS)."));
    EXPECT_FALSE(session->monitor().drivesRts());
    // The box is not applied by hand, so it leaves no error behind.
    session->setModemLines(true, false);
    EXPECT_FALSE(session->port1.lastErrorText().contains(QStringLiteral("RTS")))
        << session->port1.lastErrorText().toStdString();
}

TEST_F(Reconnect, SendBreakSaysWhatHappened) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QString says;
    };
    const QList<Case> cases = {
        {"closed", [] {}, QStringLiteral("Break not sent: the port is not open.")},
        {"open", [&] { start(); }, QStringLiteral("Break sent on ") + link + QLatin1Char('.')},
        {"waiting",
         [&] {
             start();
             unplug();
             ASSERT_TRUE(logged("Waiting for it to come back"));
         },
         QStringLiteral("Break not sent: waiting for ") + link + QStringLiteral(" to come back.")},
        {"demo device (no break)",
         [&] {
             settings.port = QStringLiteral("demo");
             start();
         },
         QStringLiteral("Break not sent: Cannot send a break on demo: the device has no break")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->stop();
        settings.port = link;
        if (!dev().ok() || !QFileInfo::exists(link)) plugIn();
        c.setUp();
        EXPECT_EQ(session->sendBreak(), c.says);
    }
}

// A network port whose server is not up yet at Start (a logger started at
// boot) is waited for as a lost one is, with one line, and monitoring begins
// once the server answers; a name that cannot be one is not waited for.
TEST(NetworkStart, AServerNotThereYetIsWaitedForAndMonitoredOnceItAnswers) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now
    QTemporaryDir dir;
    PlainLiveSettings settings;
    settings.folder = dir.path();
    settings.port = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    Session::Clocks clocks;
    clocks.monitor.sleepMs = [](int) {};
    Session session(settings, clocks);
    QList<QByteArray> shown;
    QObject::connect(&session, &Session::linesReady,
                     [&](const QList<QByteArray>& lines, bool) { shown += lines; });
    session.start();
    EXPECT_TRUE(session.isMonitoring());
    EXPECT_TRUE(session.waitingForDevice());
    EXPECT_FALSE(session.port1.isOpen());

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections() || session.port1.isOpen(); }, 8000));
    ASSERT_TRUE(WaitFor([&] { return session.port1.isOpen(); }, 8000));
    QTcpSocket* peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    peer->write("hello\r\n");
    ASSERT_TRUE(WaitFor([&] {
        session.drain();
        for (const QByteArray& l : shown)
            if (l.endsWith("hello")) return true;
        return false;
    }));
    // One line while it waits, and the first answer is the start, not a return.
    int waiting = 0, started = 0, failedOrBack = 0;
    for (const QByteArray& l : shown) {
        waiting += l.contains("Connection refused. Waiting for it to answer; monitoring begins once it does.");
        started += l.contains("Monitoring started (tcp://127.0.0.1:");
        failedOrBack += l.contains("Failed to start monitoring") || l.contains("Device back");
    }
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(failedOrBack, 0);
    session.stop();

    settings.port = QStringLiteral("tcp://127.0.0.1:notaport");
    session.start();
    EXPECT_FALSE(session.isMonitoring());
}

} // namespace
