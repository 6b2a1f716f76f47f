// The virtual port: a program that opens a pseudo-terminal's link talks to the
// device through the session. The device is a pseudo-terminal the test plays
// (or socat with lrzsz behind it); picocom, stty and sx are the programs.
#include "core/session/ptylink.h"
#include "core/session/session.h"
#include "core/settings/portdiscovery.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// A session shares its port as a pseudo-terminal behind a symbolic link, and these tests use that
// link as outside programs would, comparing what passes in both directions. In the fixture's tests
// start() opens the real port and the share together, and shows() polls the session's lines for an
// expected text. Bytes are relayed only while this process runs its event loop, so the tests wait
// for programs with WaitFor, not with a blocking call. The tests after them use PtyLink and the
// share address parser without a session: which paths may be used, what close() removes and which
// lists are accepted.
QByteArray RandomBytes(qsizetype n) {
    // The fixed seed gives the same bytes on each run, so a failed transfer can be repeated with
    // the same data.
    std::mt19937 gen(11);
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) out[i] = char(gen() & 0xFF);
    return out;
}

class VirtualPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath(QStringLiteral("vport"));
        settings.folder = dir.path();
        settings.deleteOld = false;
        settings.reconnect = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& l, bool) { shown += l; });
    }
    void TearDown() override {
        // The session lets go of the port first. A helper process may still be running when a test
        // stopped early at a failed assertion, so it is killed and waited for before its QProcess
        // is destroyed.
        session->close();
        if (device.state() != QProcess::NotRunning) {
            device.kill();
            device.waitForFinished(2000);
        }
    }
    void start(const QString& port) {
        settings.port = port;
        // Port and share are both set before session->start(), which opens the two together. The
        // link does not exist until then, and the check below prints the session's lines because a
        // refused share is explained there.
        settings.share = QStringLiteral("pty:") + link;
        session->start();
        ASSERT_TRUE(session->isMonitoring());
        ASSERT_TRUE(QFileInfo(link).isSymLink()) << allShown().toStdString();
    }
    // Lines only reach shown through drain(), so each poll drains first. Nothing is removed from
    // shown, so a text from earlier in the test also matches; clear the list before checking that
    // something new appears or stays away.
    bool shows(const QByteArray& text) {
        return WaitFor([&] {
            session->drain();
            return allShown().contains(QString::fromLatin1(text));
        }, 5000);
    }
    QString allShown() const { return QString::fromLocal8Bit(shown.join('\n')); }

    // Declared first and so destroyed last: the folder holds the link and must outlive the session
    // that made it.
    QTemporaryDir dir;
    QString link;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    PtyPair played;
    // Plays the device in the file transfer test, where a real receiving program is needed; in the
    // other fixture tests the test itself answers through played.
    QProcess device;
    QList<QByteArray> shown;
};

TEST_F(VirtualPortTest, picocomTypesAndSeesTheDevicesAnswers) {
    start(played.slavePath());
    QProcess picocom;
    picocom.setProcessChannelMode(QProcess::MergedChannels);
    // With --exit-after picocom ends by itself after 1500 ms without traffic, so no escape key has
    // to be sent. The wait below allows 8000 ms for the whole exchange.
    picocom.start(QStringLiteral("picocom"),
                  {QStringLiteral("--quiet"), QStringLiteral("--nolock"), QStringLiteral("--exit-after"),
                   QStringLiteral("1500"), link});
    ASSERT_TRUE(picocom.waitForStarted());
    // What it types reaches the device, as typed.
    picocom.write("AT+VER?\r");
    // Seven characters and the CR make 8 bytes. Reading them before answering also proves that the
    // command arrived before the reply was written.
    EXPECT_EQ(played.read(8, 5000), QByteArray("AT+VER?\r"));
    ASSERT_TRUE(played.write("VER 1.2.3\r\nOK\r\n"));
    // The session relays only while the event loop runs.
    ASSERT_TRUE(WaitFor([&] { return picocom.state() == QProcess::NotRunning; }, 8000));
    const QByteArray seen = picocom.readAll();
    EXPECT_TRUE(seen.contains("VER 1.2.3\r\nOK")) << seen.toStdString();
    // Shown and logged as a sent line of the virtual port, and the answer as lines.
    EXPECT_TRUE(shows("[pty] AT+VER?{#0D}")) << allShown().toStdString();
    EXPECT_TRUE(shows("VER 1.2.3"));
}

TEST_F(VirtualPortTest, lineSettingsSetOnTheVirtualPortReachTheRealPort) {
    start(played.slavePath());
    // Linux gives every pseudo-terminal 8 bits and no parity whatever is
    // asked (stty says it could not do all), so on a pty device the baud
    // rate and the stop bits are what can follow; both are checked.
    QProcess::execute(QStringLiteral("stty"), {QStringLiteral("-F"), link, QStringLiteral("9600"),
                                               QStringLiteral("cs7"), QStringLiteral("parenb")});
    // Seven bits and parity were asked for, yet the line reports 8N1 because it names what the
    // pseudo-terminal really took. The exit code of that stty call is not checked, since it
    // complains about the part it could not set; the next call must return 0.
    EXPECT_TRUE(shows("Share: [pty] set the line to 9600 8N1; the port follows.")) << allShown().toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("stty"),
                                {QStringLiteral("-F"), link, QStringLiteral("19200"), QStringLiteral("cstopb")}),
              0);
    EXPECT_TRUE(shows("Share: [pty] set the line to 19200 8N2; the port follows.")) << allShown().toStdString();
    QProcess stty;
    // This asks the played device's side, not the link, so it shows that the session passed the
    // change on to the real port.
    stty.start(QStringLiteral("stty"), {QStringLiteral("-F"), played.slavePath(), QStringLiteral("-a")});
    ASSERT_TRUE(stty.waitForFinished(5000));
    const QByteArray real = stty.readAll();
    EXPECT_TRUE(real.contains("speed 19200 baud")) << real.toStdString();
    EXPECT_TRUE(real.contains(" cstopb")) << real.toStdString();
    // Settings that do not change the line make no line.
    shown.clear();
    // Turning echo off changes the terminal settings but neither speed nor framing, so it must not
    // be reported.
    ASSERT_EQ(QProcess::execute(QStringLiteral("stty"), {QStringLiteral("-F"), link, QStringLiteral("-echo")}), 0);
    // The marker line bounds the wait: once "quiet" is shown, a report caused by the stty call
    // before it has had its chance to appear, and its absence means something.
    played.write("quiet\r\n");
    EXPECT_TRUE(shows("quiet"));
    EXPECT_FALSE(allShown().contains(QStringLiteral("set the line")));
}

TEST_F(VirtualPortTest, sxThroughTheVirtualPortToRxOnTheDeviceIsByteExact) {
    const QString deviceDir = dir.filePath(QStringLiteral("device"));
    QDir().mkpath(deviceDir);
    const QString dev = dir.filePath(QStringLiteral("dev"));
    // rx writes got.bin into its working directory, so a folder of its own keeps it apart from the
    // link and the source file.
    device.setWorkingDirectory(deviceDir);
    device.start(QStringLiteral("socat"), {QStringLiteral("PTY,rawer,link=") + dev,
                                           QStringLiteral("EXEC:rx -b -c got.bin")});
    // socat makes this link once its pseudo-terminal is there; starting the session earlier would
    // find no port to open.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dev); }, 5000));
    start(dev);
    // XMODEM fills up its last block, so the size must be a whole number of blocks for the files
    // to compare equal: 256 KiB is exactly 256 blocks of 1024 bytes. That also takes the one-byte
    // block number past 255 and back to 0.
    const QByteArray data = RandomBytes(256 * 1024);
    const QString file = dir.filePath(QStringLiteral("fw.bin"));
    {
        // The inner scope closes the file, which writes out its buffer before sx opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // sx on the virtual port as on a serial device: stdin and stdout.
    QProcess sx;
    sx.setStandardInputFile(link);
    sx.setStandardOutputFile(link);
    sx.setStandardErrorFile(QProcess::nullDevice());
    sx.start(QStringLiteral("sx"), {QStringLiteral("-kb"), file});
    ASSERT_TRUE(WaitFor([&] { return sx.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(sx.exitCode(), 0);
    // sx can finish before the receiver has exited, so got.bin is read only after the device
    // process has ended.
    ASSERT_TRUE(WaitFor([&] { return device.state() == QProcess::NotRunning; }, 10000));
    QFile got(QDir(deviceDir).filePath(QStringLiteral("got.bin")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two files of 256 KiB.
    EXPECT_TRUE(got.readAll() == data);
}

TEST_F(VirtualPortTest, aProgramThatDoesNotReadIsDroppedAndTakenBackWhenItReads) {
    start(played.slavePath());
    // The test itself is the slow program here. O_NONBLOCK lets the read loops below stop when
    // nothing is left instead of hanging, and O_NOCTTY keeps the terminal from becoming this
    // process's controlling one.
    const int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const QByteArray line = QByteArray(70, 'x') + "\r\n";
    // Far beyond what the program may leave unread, and the stall time.
    const QByteArray flood = line.repeated((6 << 20) / line.size());
    ASSERT_TRUE(played.write(flood, 30000));
    QTest::qWait(PtyLink::kClientStallMs + 200);
    ASSERT_TRUE(played.write(line));
    EXPECT_TRUE(shows("Share: [pty] dropped: it fell 4 MiB behind the port")) << allShown().right(400).toStdString();
    // The session goes on: lines still come in.
    ASSERT_TRUE(played.write("still here\r\n"));
    EXPECT_TRUE(shows("still here"));
    // It reads again: it gets the port's bytes again, and one line says so.
    char buffer[65536];
    // Empties what was left unread; at the end read() returns -1 and stops the loop.
    while (::read(fd, buffer, sizeof buffer) > 0) {}
    // Each round sends 64 lines, 4608 bytes, and reads them straight away, so the program does not
    // fall behind again while the session finds out that it reads. The count ends the loop if the
    // notice never comes.
    for (int i = 0; i < 200 && !allShown().contains(QStringLiteral("Share: [pty] reads again")); ++i) {
        played.write(line.repeated(64));
        QTest::qWait(5);
        while (::read(fd, buffer, sizeof buffer) > 0) {}
        session->drain();
        QTest::qWait(5);
    }
    EXPECT_TRUE(shows("Share: [pty] reads again")) << allShown().right(400).toStdString();
    played.write("after\r\n");
    // The marker can be split over two reads or follow leftover lines, so the pieces are joined
    // and searched. The result of the wait is judged by the check after it.
    QByteArray tail;
    WaitFor([&] {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) tail.append(buffer, n);
        return tail.contains("after\r\n");
    }, 5000);
    EXPECT_TRUE(tail.contains("after\r\n"));
    ::close(fd);
}

TEST(PtyLink, unsafePathsAreRefusedAndLeftAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    const QString link = dir.filePath(QStringLiteral("link"));
    // The target does not exist, so a check that follows the link would call the path free. The
    // link itself has to be noticed.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(link).constData()), 0);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkdir(folder);
    const QString open = dir.filePath(QStringLiteral("open"));
    // The mode is set by a separate chmod because the umask would cut the bits of a mode given at
    // creation.
    QDir().mkdir(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    // With the sticky bit, as on /tmp, other users cannot remove or rename an entry they do not
    // own, which is why this shared folder is accepted and the one above is not.
    const QString sticky = dir.filePath(QStringLiteral("sticky"));
    QDir().mkdir(sticky);
    ::chmod(QFile::encodeName(sticky).constData(), 01777);

    struct Row {
        const char* name;
        QString path;
        bool ok;
        const char* why;
    } rows[] = {
        {"a file", file, false, "exists (a file); it is left alone"},
        {"a link, even a dangling one", link, false, "exists (a link); it is left alone"},
        {"a folder", folder, false, "exists (a folder); it is left alone"},
        {"in a folder everybody writes", open + QStringLiteral("/v"), false, "writable by everybody without the sticky bit"},
        {"in a folder that is missing", dir.filePath(QStringLiteral("none/v")), false, "cannot use the folder"},
        {"in a sticky shared folder", sticky + QStringLiteral("/v"), true, ""},
        {"in a folder of ours", dir.filePath(QStringLiteral("v")), true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyLink pty(QStringLiteral("[pty]"));
        const bool ok = pty.open(row.path, LineParameters{115200});
        EXPECT_EQ(ok, row.ok) << pty.error().toStdString();
        if (!row.ok) EXPECT_TRUE(pty.error().contains(QLatin1String(row.why))) << pty.error().toStdString();
        if (ok) {
            EXPECT_EQ(QFileInfo(row.path).symLinkTarget(), pty.slaveName());
            pty.close();
            // exists() follows the link, so a leftover whose terminal is gone would count as
            // missing. isSymLink() catches that case.
            EXPECT_FALSE(QFileInfo(row.path).exists() || QFileInfo(row.path).isSymLink());
        }
    }
    // What was there is as it was.
    QFile again(file);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("mine"));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QStringLiteral("/nonexistent/target"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(PtyLink, theDefaultFolderIsMadePrivateAndALinkThatIsNoLongerOursStays) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Set before defaultFolder() is first asked in this test, so the folder is made inside the
    // temporary one and not in the user's real runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString path = QDir(PtyLink::defaultFolder()).filePath(QStringLiteral("ttyUSB0"));
    PtyLink pty(QStringLiteral("[pty]"));
    // The third argument lets open() create the missing folder; without it, the table in the test
    // before expects a missing folder to be refused.
    ASSERT_TRUE(pty.open(path, LineParameters{115200}, true)) << pty.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(PtyLink::defaultFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The port lists name it for what it is.
    const QList<SerialPortDescription> known = QtPortDiscovery().knownPorts();
    // Checked while the link is still open, since close() would normally take it away.
    EXPECT_TRUE(std::any_of(known.cbegin(), known.cend(), [&](const SerialPortDescription& p) {
        return p.name == path && p.description == QStringLiteral("Quillon virtual port");
    }));
    // Somebody put another link in its place: close leaves it.
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(path).constData()), 0);
    // close() may remove only a link that still leads to its own terminal. Deleting by path alone
    // would take away the /dev/null link put there by somebody else.
    pty.close();
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), QStringLiteral("/dev/null"));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(ShareAddresses, severalVirtualPortsAndOneSocketOfEachKind) {
    // The space after the first comma is deliberate: blanks between addresses must not end up in a
    // kind or a path.
    const ShareAddresses ok = ParseShareAddresses(QStringLiteral("pty:/run/a, pty:/run/b,unix:/run/s,tcp:4001"));
    EXPECT_TRUE(ok.error.isEmpty()) << ok.error.toStdString();
    ASSERT_EQ(ok.list.size(), 4);
    EXPECT_EQ(ok.list[1].kind, ShareAddress::Kind::Pty);
    EXPECT_EQ(ok.list[1].path, QStringLiteral("/run/b"));
    EXPECT_TRUE(ParseShareAddress(QStringLiteral("pty:")).path.isEmpty());
    // Virtual ports may repeat, as the list above does, but a second socket of the same kind is an
    // error.
    EXPECT_FALSE(ParseShareAddresses(QStringLiteral("unix:/a,unix:/b")).error.isEmpty());
    // One unknown kind is enough to report an error, even after a valid first address.
    EXPECT_FALSE(ParseShareAddresses(QStringLiteral("pty:/a,udp:1")).error.isEmpty());
}

} // namespace
