// Files to and from a device by lrzsz: socat makes the device's pseudo-
// terminal and runs lrzsz behind it, the session runs lrzsz on its side.
#include "core/session/filetransfer.h"
#include "core/session/session.h"
#include "core/script/scriptrunner.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <random>
#include <gtest/gtest.h>

namespace {

// The same seed gives the same bytes on every run, since the standard fixes the sequence of
// mt19937, so a failure can be repeated. Taking the low 8 bits lets every byte value occur,
// control characters included, which a transfer has to carry unchanged.
QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) out[i] = char(gen() & 0xFF);
    return out;
}

// True only when the file opened and write() took every byte. f closes on return, which flushes it
// before another program reads the file.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that cannot be opened reads as empty. The expected data in these tests is not empty, so a
// missing file fails the comparison.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a folder of its own, with device/ as the device's working directory and logs/ as
// the session's folder. SetUp() makes the session but does not start it: startDevice() or
// startPlayedDevice() does that once the port is known. The session's signals fill shown, outcome
// and resultLine, which the tests then wait on and compare.
class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("device"));
        QDir(dir.path()).mkdir(QStringLiteral("logs"));
        deviceDir = dir.filePath(QStringLiteral("device"));
        settings.folder = dir.filePath(QStringLiteral("logs"));
        settings.logText = true;
        settings.deleteOld = false;
        settings.reconnect = false;
        Session::Clocks clocks;
        // The monitor's sleeps do nothing, so the tests spend no time in them.
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& l, bool) { shown += l; });
        // Connected once for the whole test: later calls of transfer() reach the same object, so
        // every send and receive of the test reports here.
        QObject::connect(&session->transfer(), &FileTransfer::finished,
                         [this](FileTransfer::Outcome o, const QString& line) {
                             outcome = o;
                             resultLine = line;
                         });
    }
    void TearDown() override {
        // The session is closed before socat is killed, so it is no longer monitoring when its
        // port goes away, and the members its handlers write to still exist.
        session->close();
        if (device.state() != QProcess::NotRunning) {
            device.kill();
            device.waitForFinished(2000);
        }
    }

    // The device: a pseudo-terminal whose other side is lrzsz's `command`,
    // and the session on it.
    void startDevice(const QString& command, bool shell = false) {
        // socat makes its pseudo-terminal under a name the system picks; the link gives it a path
        // that is known beforehand.
        const QString link = dir.filePath(QStringLiteral("tty"));
        // lrzsz's receivers write into their working directory and its senders get a bare file
        // name, so both work in deviceDir, where the tests look.
        device.setWorkingDirectory(deviceDir);
        device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // EXEC: runs the program directly, while SYSTEM: goes through a shell, which a command
        // with ';' or a redirection needs. rawer keeps the terminal from changing bytes on their
        // way, as it otherwise would with line ends and control characters.
        device.start(QStringLiteral("socat"),
                     {QStringLiteral("PTY,rawer,link=") + link, (shell ? QStringLiteral("SYSTEM:") : QStringLiteral("EXEC:")) + command});
        // QFileInfo::exists() follows the link, so it is true only when the pseudo-terminal behind
        // it exists too.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(link); }, 5000));
        settings.port = link;
        // Lines from an earlier round are fetched and dropped, so shown holds only what belongs to
        // the device started now.
        session->drain();
        shown.clear();
        session->start();
        ASSERT_TRUE(session->isMonitoring());
    }
    // A device played by the test itself.
    void startPlayedDevice() {
        ASSERT_TRUE(played.ok());
        settings.port = played.slavePath();
        session->start();
        ASSERT_TRUE(session->isMonitoring());
    }

    bool waitDone(int ms = 30000) {
        // Both conditions count: the finished signal must have come and the transfer must be over.
        // outcome has to be empty beforehand, or the result of an earlier transfer would pass for
        // this one; a test that runs several resets it.
        return WaitFor([&] { return !session->transfer().busy() && outcome.has_value(); }, ms);
    }

    // Lines from the device are shown as lines again.
    void expectLinesAgain() {
        ASSERT_TRUE(played.write("after the transfer\r\n"));
        // The end of each line is compared as well, because a shown line can carry a prefix before
        // the device's text.
        EXPECT_TRUE(WaitFor([&] {
            session->drain();
            return shown.contains("after the transfer") ||
                   std::any_of(shown.cbegin(), shown.cend(),
                               [](const QByteArray& l) { return l.endsWith("after the transfer"); });
        }, 5000)) << allShown().toStdString();
    }

    QString allShown() const { return QString::fromLocal8Bit(shown.join('\n')); }

    QTemporaryDir dir;
    QString deviceDir;
    // The port is filled in after the session was made, and session->start() takes it from here.
    // Declared before session, so it is destroyed after it.
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    QProcess device;
    PtyPair played;
    QList<QByteArray> shown;
    std::optional<FileTransfer::Outcome> outcome;
    QString resultLine;
};

struct Case {
    const char* name;
    TransferProtocol protocol;
    // Run in deviceDir. XMODEM carries no file name, so rx has to be given one, got.bin.
    const char* deviceReceives; // the device's program when Quillon sends
    const char* deviceSends;    // and when it receives (%1: the file)
    // XMODEM does not carry the file's length either and fills up the last block, so a byte-exact
    // comparison needs a whole number of blocks: 131072 bytes are 1024 blocks of 128, and 1048576
    // bytes are 1024 blocks of 1024.
    qsizetype size;
};

const Case kAllCases[] = {
    // A 128-byte block waits for its answer: lrzsz alone, pty to pty,
    // takes 8 s for 1 MiB so; 128 KiB shows the same.
    {"xmodem", TransferProtocol::Xmodem, "rx -b -c got.bin", "sx -b %1", 128 << 10},
    {"xmodem-1k", TransferProtocol::Xmodem1k, "rx -b -c got.bin", "sx -kb %1", 1 << 20},
    {"ymodem", TransferProtocol::Ymodem, "rb -b", "sb -kb %1", 1 << 20},
    {"zmodem", TransferProtocol::Zmodem, "rz -b", "sz -b %1", 1 << 20},
};

// For each protocol the session first sends the file and then receives the same bytes back from a
// new device, stopped and started again in between. Each direction must end as Done, with equal
// bytes, the size in the result line and just two lines shown.
TEST_F(FileTransferTest, eachProtocolBothWaysByteExact) {
    for (const Case& c : kAllCases) {
        // ONLY in the environment limits the run to one row, for example ONLY=zmodem.
        if (qEnvironmentVariableIsSet("ONLY") && qgetenv("ONLY") != c.name) continue;
        SCOPED_TRACE(c.name);
        const QByteArray data = RandomBytes(c.size, 7);
        QElapsedTimer took;
        took.start();
        for (const bool sending : {true, false}) {
            SCOPED_TRACE(sending ? "send" : "receive");
            // Each direction starts with no outcome, an empty device folder and no received
            // folder, so a file left by the one before cannot pass for this one's result.
            outcome.reset();
            QDir(deviceDir).removeRecursively();
            QDir().mkpath(deviceDir);
            QDir(settings.folder + QStringLiteral("/received")).removeRecursively();
            const QString name = QStringLiteral("fw_%1.bin").arg(QLatin1String(c.name));
            if (sending) {
                const QString path = dir.filePath(name);
                ASSERT_TRUE(WriteFile(path, data));
                startDevice(QLatin1String(c.deviceReceives));
                ASSERT_TRUE(session->transfer().send(path, c.protocol));
                ASSERT_TRUE(waitDone());
                EXPECT_EQ(*outcome, FileTransfer::Outcome::Done) << resultLine.toStdString();
                // The session relays only while the event loop runs.
                ASSERT_TRUE(WaitFor([&] { return device.state() == QProcess::NotRunning; }, 5000));
                // got.bin is the name from rx's own command line; with YMODEM and ZMODEM the name
                // travels with the file.
                const QString got = c.protocol == TransferProtocol::Xmodem ||
                                            c.protocol == TransferProtocol::Xmodem1k
                                        ? QStringLiteral("got.bin")
                                        : name;
                // Compared inside EXPECT_TRUE, so a mismatch does not print two arrays of up to 1
                // MiB.
                EXPECT_TRUE(ReadFile(QDir(deviceDir).filePath(got)) == data);
                // For the ZMODEM row the line starts "File sent by ZMODEM: fw_zmodem.bin, 1048576
                // bytes, ". What follows is not compared.
                EXPECT_TRUE(resultLine.startsWith(QStringLiteral("File sent by %1: %2, %3 bytes, ")
                                                      .arg(TransferProtocolText(c.protocol), name)
                                                      .arg(c.size)))
                    << resultLine.toStdString();
            } else {
                // The file must be there before the device starts, because the sender opens it as
                // soon as it runs.
                ASSERT_TRUE(WriteFile(QDir(deviceDir).filePath(name), data));
                startDevice(QString::fromLatin1(c.deviceSends).arg(name));
                // The empty folder selects the default one, received/ under the session's folder.
                // The name is needed for XMODEM, which brings none.
                ASSERT_TRUE(session->transfer().receive(c.protocol, {}, name));
                ASSERT_TRUE(waitDone());
                EXPECT_EQ(*outcome, FileTransfer::Outcome::Done) << resultLine.toStdString();
                EXPECT_TRUE(ReadFile(settings.folder + QStringLiteral("/received/") + name) == data);
                EXPECT_TRUE(resultLine.startsWith(QStringLiteral("File received by %1: %2, %3 bytes, ")
                                                      .arg(TransferProtocolText(c.protocol), name)
                                                      .arg(c.size)))
                    << resultLine.toStdString();
                // The result is not checked: a sender that is still running after this is killed
                // below.
                WaitFor([&] { return device.state() == QProcess::NotRunning; }, 5000);
            }
            // From the start on, one line for the exchange and no lines cut
            // from the protocol's bytes (the device's end, socat's with its
            // program, may follow; its first bytes may come before the start).
            session->drain();
            // If no such line was shown, begun is the end of the list and the count is 0, so the
            // check below fails instead of passing unnoticed.
            const auto begun = std::find_if(shown.cbegin(), shown.cend(), [](const QByteArray& l) {
                return l.contains("> Sending ") || l.contains("> Receiving by ");
            });
            const qsizetype lines = std::count_if(begun, shown.cend(), [](const QByteArray& l) {
                return !l.contains("ERROR: Device ");
            });
            // The two are the line that announces the transfer and the one with its result.
            EXPECT_EQ(lines, 2) << allShown().toStdString();
            std::printf("%s %s: %lld ms\n", c.name, sending ? "send" : "receive",
                        (long long)took.elapsed());
            // The session lets go of the port before the device is killed, and the next
            // startDevice() can start it on a new one.
            session->stop();
            if (device.state() != QProcess::NotRunning) {
                device.kill();
                device.waitForFinished(2000);
            }
        }
    }
}

TEST_F(FileTransferTest, abortMidFileStopsBothSidesAndMonitoringGoesOn) {
    const QByteArray data = RandomBytes(8 << 20, 3);
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(WriteFile(path, data));
    // rz, then a device that stays.
    startDevice(QStringLiteral("rz -b; exec cat >/dev/null"), true);
    ASSERT_TRUE(session->transfer().send(path, TransferProtocol::Zmodem));
    // Waits for more than 262144 of the 8388608 bytes, so the abort falls inside the file, not
    // before its first block or after its end.
    ASSERT_TRUE(WaitFor([&] { return session->transfer().done() > 256 * 1024; }, 10000));
    session->transfer().abort();
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(*outcome, FileTransfer::Outcome::Aborted);
    EXPECT_TRUE(resultLine.startsWith(QStringLiteral("ERROR: File not sent by ZMODEM: big.bin")))
        << resultLine.toStdString();
    EXPECT_TRUE(resultLine.endsWith(QStringLiteral(": aborted."))) << resultLine.toStdString();
    // The device's rz is told to stop as well: it says so and leaves
    // nothing half received.
    EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(QDir(deviceDir).filePath(QStringLiteral("big.bin"))); }, 5000));
    // After rz has ended, cat keeps the device's side open, so there is still a port to monitor.
    // With rz alone socat would end as well.
    EXPECT_TRUE(session->isMonitoring());
}

TEST_F(FileTransferTest, silentReceiverEndsWithAClearErrorAndMonitoringGoesOn) {
    const QString path = dir.filePath(QStringLiteral("small.bin"));
    ASSERT_TRUE(WriteFile(path, RandomBytes(4096, 1)));
    // A device that never answers.
    startPlayedDevice();
    // Keeps the test short. The message below gives the same time in seconds, 0.8.
    session->transfer().setNoAnswerMs(800);
    ASSERT_TRUE(session->transfer().send(path, TransferProtocol::Xmodem));
    ASSERT_TRUE(waitDone(10000));
    EXPECT_EQ(*outcome, FileTransfer::Outcome::NoAnswer);
    EXPECT_TRUE(resultLine.startsWith(QStringLiteral("ERROR: File not sent by XMODEM: small.bin, 4096 bytes")))
        << resultLine.toStdString();
    EXPECT_TRUE(resultLine.contains(QStringLiteral("the receiver did not answer for 0.8 s")))
        << resultLine.toStdString();
    // It was told to stop, in case it only listens.
    EXPECT_TRUE(played.read(8, 2000).contains(QByteArray(8, '\x18')));
    EXPECT_TRUE(session->isMonitoring());
    // A failed transfer must give the port back: bytes from the device are cut into lines again.
    expectLinesAgain();
}

// An XMODEM sender waits for the receiver's 'C', which asks for blocks with a CRC. Here the
// session has already read it as ordinary input, so the transfer has to pass it on; otherwise the
// sender would sit idle until the receiver asks again.
TEST_F(FileTransferTest, aReceiversStartThatCameJustBeforeTheSendIsNotLost) {
    const QString path = dir.filePath(QStringLiteral("one.bin"));
    ASSERT_TRUE(WriteFile(path, RandomBytes(100, 2)));
    startPlayedDevice();
    // The device's rx asked once, and will ask again only after seconds.
    ASSERT_TRUE(played.write("C"));
    // send() must come after the session has taken the 'C' off the port, or the sender could read
    // it there itself and the test would show nothing. The literal is split because C is a hex
    // digit and "\x01C" would be a single escape.
    ASSERT_TRUE(WaitFor([&] {
        session->drain();
        return std::any_of(shown.cbegin(), shown.cend(),
                           [](const QByteArray& l) { return l.endsWith("> \x01" "C"); });
    }, 3000)) << allShown().toStdString();
    ASSERT_TRUE(session->transfer().send(path, TransferProtocol::Xmodem));
    // The first block (SOH, 1, 254) goes out at once.
    QByteArray got;
    // The bytes may arrive in pieces, so they are collected until the start is complete. 254 is
    // the complement of block number 1, 255 - 1.
    EXPECT_TRUE(WaitFor([&] { return (got += played.read(1, 20)).startsWith("\x01\x01\xfe"); }, 1000))
        << got.toHex().toStdString();
    // Nobody answers the block, so the transfer is ended here. How it ends is not part of this
    // test.
    session->transfer().abort();
    waitDone(5000);
}

TEST_F(FileTransferTest, zmodemStartThenJunkFailsClearlyAndMonitoringGoesOn) {
    // With this on, the session starts receiving by itself when the device's bytes contain a
    // ZMODEM start; the test does not call receive().
    session->setZmodemAutoReceive(true);
    session->transfer().setNoAnswerMs(1500);
    int starts = 0;
    QObject::connect(session.get(), &Session::zmodemStart, [&] { ++starts; });
    startPlayedDevice();
    ASSERT_TRUE(played.write(QByteArray("rz\r**\x18" "B00000000000000\r\x8a\x11", 25)));
    ASSERT_TRUE(WaitFor([&] { return session->transfer().busy(); }, 5000));
    // One start in the device's bytes must give one signal, not one for each chunk read.
    EXPECT_EQ(starts, 1);
    // Junk, as a device that was not sending ZMODEM after all.
    ASSERT_TRUE(played.write(QByteArray("login: \x18\x18**garbage\xff\x00\r\n").repeated(20)));
    ASSERT_TRUE(waitDone(30000));
    // Only Done is ruled out: which of the other outcomes the junk leads to is left open.
    EXPECT_NE(*outcome, FileTransfer::Outcome::Done);
    EXPECT_TRUE(resultLine.startsWith(QStringLiteral("ERROR: No file received by ZMODEM")))
        << resultLine.toStdString();
    // Nothing was written into the folder.
    EXPECT_TRUE(QDir(session->transfer().defaultFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(session->isMonitoring());
    expectLinesAgain();
}

TEST_F(FileTransferTest, aScriptSendsAFileAndGetsTheResult) {
    const QString path = dir.filePath(QStringLiteral("boot.img"));
    const QByteArray data = RandomBytes(64 * 1024, 5);
    ASSERT_TRUE(WriteFile(path, data));
    startDevice(QStringLiteral("rb -b"));
    const QString script = dir.filePath(QStringLiteral("flash.lua"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script's exit status carries two checks. It is 0 only when the file was sent and the
    // call with the unknown protocol "kermit" raised an error, which pcall turns into false;
    // otherwise it is 3. "and 0 or 3" works because 0 counts as true in Lua.
    f.write(QStringLiteral("local ok, line = send_file{path=\"%1\", protocol=\"ymodem\"}\n"
                           "log(\"result: \" .. tostring(ok) .. \" \" .. line)\n"
                           "local bad = pcall(send_file, {path=\"x\", protocol=\"kermit\"})\n"
                           "exit(ok and not bad and 0 or 3)\n")
                .arg(path)
                .toUtf8());
    f.close();
    // A local of the test body, so it is gone before TearDown() closes the session it refers to.
    ScriptRunner runner(*session);
    std::optional<ScriptRunner::Result> result;
    QObject::connect(&runner, &ScriptRunner::finished,
                     [&](const ScriptRunner::Result& r) { result = r; });
    ASSERT_TRUE(runner.start(script));
    ASSERT_TRUE(WaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->status, 0) << result->message.toStdString();
    // The script can finish before rb has; the file is compared only after the device's program
    // has ended.
    EXPECT_TRUE(WaitFor([&] { return device.state() == QProcess::NotRunning; }, 5000));
    EXPECT_TRUE(ReadFile(QDir(deviceDir).filePath(QStringLiteral("boot.img"))) == data);
    session->drain();
    // The text comes from the script's own log() call, so it shows that send_file returns the
    // result line as its second value. 65536 is 64 * 1024.
    EXPECT_TRUE(allShown().contains(QStringLiteral("result: true File sent by YMODEM: boot.img, 65536 bytes")))
        << allShown().toStdString();
}

TEST(ZmodemStartWatch, findsTheStartAcrossChunkBoundaries) {
    // The literal is split after \x18 because B is a hex digit and would otherwise become part of
    // the escape.
    const QByteArray start("**\x18" "B00000000000000\r\x8a\x11", 22);
    struct Row {
        const char* name;
        QList<QByteArray> chunks;
        bool found;
    } rows[] = {
        {"whole", {"rz\r" + start}, true},
        {"cut after the stars", {"rz\r**", start.mid(2)}, true},
        {"cut after ZDLE", {start.left(3), start.mid(3)}, true},
        {"a byte at a time", {}, true},
        {"text with stars only", {"** boot **", "B00"}, false},
        {"ZDLE without the stars", {QByteArray("*\x18" "B00", 5)}, false},
        {"another header", {QByteArray("**\x18" "B01", 6)}, false},
    };
    // Fills the row "a byte at a time" with one chunk per byte. It is addressed by its index, so a
    // row added before it would shift it.
    for (int i = 0; i < start.size(); ++i) rows[3].chunks << start.mid(i, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new watch for each row, since it remembers the part matched so far from one chunk to
        // the next. The last three rows come close without being a start: stars without ZDLE
        // (0x18), ZDLE after a single star, and a header 01 in place of 00.
        ZmodemStartWatch watch;
        bool found = false;
        // feed() stands first, so it sees every chunk; with found in front, the chunks after a
        // match would be skipped.
        for (const QByteArray& chunk : row.chunks) found = watch.feed(chunk) || found;
        EXPECT_EQ(found, row.found);
    }
}

TEST(TransferCommands, pathsAreArgumentsAndReceiversAreRestricted) {
    const TransferCommand send = SendCommand(TransferProtocol::Ymodem, QStringLiteral("/tmp/x/-rf; rm a"));
    EXPECT_EQ(send.program, QStringLiteral("sb"));
    // From "--" on there must be exactly one more argument, the path with its blanks and ';'
    // unsplit. "--" ends the options, so what follows is taken as a file.
    EXPECT_EQ(send.arguments.mid(send.arguments.indexOf(QStringLiteral("--"))),
              (QStringList{QStringLiteral("--"), QStringLiteral("/tmp/x/-rf; rm a")}));
    // The folder is everything before the last '/', so "-rf; rm a" is the file's name.
    EXPECT_EQ(send.folder, QStringLiteral("/tmp/x"));
    for (TransferProtocol p : {TransferProtocol::Ymodem, TransferProtocol::Zmodem}) {
        // No name is given, as both protocols bring their own. That name comes from the device,
        // and --restricted makes lrzsz limit where it may lead.
        const TransferCommand r = ReceiveCommand(p, QStringLiteral("/tmp/in"), {});
        EXPECT_TRUE(r.arguments.contains(QStringLiteral("--restricted")));
        EXPECT_EQ(r.folder, QStringLiteral("/tmp/in"));
    }
    // An XMODEM name is a name in the folder, never a path out of it.
    const TransferCommand x = ReceiveCommand(TransferProtocol::Xmodem, QStringLiteral("/tmp/in"),
                                             QStringLiteral("../../etc/passwd"));
    // Of "../../etc/passwd" only the last part is kept, so the file would become /tmp/in/passwd.
    EXPECT_EQ(x.arguments.last(), QStringLiteral("passwd"));
    EXPECT_EQ(x.folder, QStringLiteral("/tmp/in"));
}

} // namespace
