// BlockSerial over real pseudo-terminals: the port opens the slave like any
// serial device, the test plays the far end on the master.

#include "core/platform/blockserial.h"
#include "core/platform/portlock.h"
#include "tests/util/ptypair.h"
#include "tests/util/toolonpty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <ctime>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Bytes 0..255 in a sequence that never repeats with a short period, so a
// lost, doubled or swapped chunk shows.
QByteArray pattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

// Collects everything the port announces, the way a monitor drains it.
struct Reader {
    explicit Reader(BlockSerial& port) : port(port) {
        QObject::connect(&port, &BlockSerial::readyRead, &port, [this] {
            data += this->port.receiveBytes(this->port.bytesWaiting(), 100);
        });
    }
    BlockSerial& port;
    QByteArray data;
};

enum class OpenFailure { MissingPath, MissingName, EmptyName, Busy, NoPermission, NotInGroup };

// Another program that holds a port: its PID goes into lock files.
struct OtherProgram {
    OtherProgram() {
        proc.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        proc.waitForStarted();
    }
    ~OtherProgram() {
        proc.kill();
        proc.waitForFinished();
    }
    qint64 pid() const { return proc.processId(); }
    QProcess proc;
};

qint64 deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QString lockNameOf(const PtyPair& pty) {
    return QStringLiteral("LCK..") +
           pty.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

enum class LockForm { Ascii, Binary, Garbage };

QByteArray lockContent(LockForm form, qint64 pid) {
    switch (form) {
    case LockForm::Ascii:
        return QByteArray::number(pid).rightJustified(10) + '\n';
    case LockForm::Binary: {
        const qint32 raw = qint32(pid);
        return QByteArray(reinterpret_cast<const char*>(&raw), 4);
    }
    case LockForm::Garbage:
        return "not a pid\n";
    }
    return {};
}

// Writes a lock an hour old: past the age after which Qt's own lock code
// calls any lock stale, so the test shows whose rules decide.
bool plantLock(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    f.close();
    const utimbuf old{::time(nullptr) - 3600, ::time(nullptr) - 3600};
    return ::utime(QFile::encodeName(path).constData(), &old) == 0;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(LockForm)

class TestBlockSerial : public QObject {
    Q_OBJECT

private:
    // Opens the port on a fresh pty and configures 115200 8N1.
    void openOn(PtyPair& pty, BlockSerial& port) {
        QVERIFY(pty.ok());
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
        pty.closeSlaveKeeper();
        port.configurePort(115200, 8, 'N', 0, false, false);
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
    }

private Q_SLOTS:
    void openConfigureClose() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QCOMPARE(port.deviceName(), pty.slavePath());

        port.closePort();
        QVERIFY(!port.isOpen());
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        port.closePort(); // harmless when closed
        QVERIFY(!port.isOpen());
        QCOMPARE(port.bytesWaiting(), 0);
        QCOMPARE(port.deviceName(), pty.slavePath());

        // The lock is released: the same device opens again.
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
    }

    void operationsOnClosedPort() {
        BlockSerial port;
        QCOMPARE(port.bytesWaiting(), 0);
        QVERIFY(port.receiveBytes(10, 10).isEmpty());
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
        port.writeBytes("x");
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
        port.configurePort(9600, 8, 'N', 0, false, false);
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
        QCOMPARE(port.ctsLine(), BlockSerial::ModemLine::Unavailable);
        QVERIFY(port.modemLineError().contains(QStringLiteral("not open")));
        QVERIFY(!port.clearOutput());
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
        QVERIFY(!port.isOpen());
    }

    // What a pty does with each setting: it takes odd, mark and space parity
    // and every stop-bit value, but refuses even parity and 6 or 7 data bits;
    // nonsense values are refused before they reach the device.
    void configure_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("failure"); // empty: accepted

        const char parities[] = {'N', 'O', 'E', 'M', 'S'};
        for (char p : parities)
            for (int stop = 0; stop <= 2; ++stop)
                QTest::addRow("parity %c, stop %d", p, stop)
                    << 9600 << 8 << p << stop
                    << (p == 'E' ? QStringLiteral("even parity") : QString());
        QTest::newRow("non-standard baud 12345") << 12345 << 8 << 'N' << 0 << QString();
        QTest::newRow("7 data bits") << 9600 << 7 << 'N' << 0 << QStringLiteral("7 data bits");
        QTest::newRow("baud 0") << 0 << 8 << 'N' << 0 << QStringLiteral("baud rate 0");
        QTest::newRow("9 data bits") << 9600 << 9 << 'N' << 0 << QStringLiteral("data bits 9");
        QTest::newRow("parity X") << 9600 << 8 << 'X' << 0 << QStringLiteral("parity 'X'");
        QTest::newRow("stop bits 3") << 9600 << 8 << 'N' << 3 << QStringLiteral("stop bits 3");
    }

    void configure() {
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        QFETCH(char, parity);
        QFETCH(int, stopBits);
        QFETCH(QString, failure);

        PtyPair pty;
        BlockSerial port;
        port.openPort(pty.slavePath());
        QVERIFY(port.isOpen());
        port.configurePort(baud, dataBits, parity, stopBits, false, false);
        if (failure.isEmpty()) {
            QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
            QVERIFY(port.isOpen());
        } else {
            const QString text = port.lastErrorText();
            QVERIFY2(text.startsWith(QStringLiteral("Cannot configure ") + pty.slavePath()),
                     qPrintable(text));
            QVERIFY2(text.contains(failure), qPrintable(text));
            QCOMPARE(port.lastError().kind, PortError::Kind::SettingsRefused);
            QVERIFY(!port.isOpen()); // a refused setting leaves no half-usable port
        }
    }

    void flowControlFlagsAccepted_data() {
        QTest::addColumn<bool>("soft");
        QTest::addColumn<bool>("hard");
        QTest::newRow("software") << true << false;
        QTest::newRow("hardware") << false << true;
        QTest::newRow("both") << true << true;
    }

    void flowControlFlagsAccepted() {
        QFETCH(bool, soft);
        QFETCH(bool, hard);
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        port.configurePort(115200, 8, 'N', 0, soft, hard);
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        // Data still flows both ways with the flags set.
        port.writeBytes("ping");
        QCOMPARE(pty.read(4), QByteArray("ping"));
        Reader reader(port);
        QVERIFY(pty.write("pong"));
        QTRY_COMPARE(reader.data, QByteArray("pong"));
    }

    void writesArrive_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("short") << QByteArray("AT\r");
        QTest::newRow("every byte value") << pattern(256);
        QTest::newRow("1 MB") << pattern(1 << 20);
    }

    void writesArrive() {
        QFETCH(QByteArray, data);
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);

        port.writeBytes(data);
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        port.writeByte(0x7E);
        const QByteArray got = pty.read(data.size() + 1, 30000);
        QCOMPARE(got.size(), data.size() + 1);
        QVERIFY(got == data + '\x7E');
    }

    // A device that is slow to take bytes (nobody reads the pty here) fills
    // its buffer; further writes are queued, not failures, and the port stays.
    void writesIntoAFullDeviceAreQueuedNotFailed() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QSignalSpy lost(&port, &BlockSerial::deviceLost);
        const QByteArray data = pattern(256 * 1024);
        for (qsizetype at = 0; at < data.size(); at += 32) {
            port.writeBytes(data.mid(at, 32));
            QVERIFY2(port.lastOk(), qPrintable(port.lastErrorText()));
        }
        QCOMPARE(port.bytesToWrite() > 0, true);
        const QByteArray got = pty.read(data.size(), 30000);
        QCOMPARE(got.size(), data.size());
        QVERIFY(got == data);
        QTRY_COMPARE(port.bytesToWrite(), qint64(0));
        QVERIFY(port.isOpen());
        QCOMPARE(lost.count(), 0);
    }

    // The device taking output is announced, never from inside a write, and
    // the announcements add up to what was written.
    void bytesWrittenAddsUpAndNeverComesFromInsideAWrite() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        qint64 announced = 0;
        bool writing = false;
        bool insideWrite = false;
        connect(&port, &BlockSerial::bytesWritten, this, [&](qint64 n) {
            announced += n;
            insideWrite = insideWrite || writing;
        });
        const QByteArray data = pattern(256 * 1024);
        for (qsizetype at = 0; at < data.size(); at += 4096) {
            writing = true;
            port.writeBytes(data.mid(at, 4096));
            writing = false;
        }
        const QByteArray got = pty.read(data.size(), 30000);
        QCOMPARE(got.size(), data.size());
        QTRY_COMPARE(announced, qint64(data.size()));
        QVERIFY(!insideWrite);
    }

    // Output the device has not taken yet can be dropped: none of it
    // arrives, and what is written next arrives as usual.
    void clearOutputDropsWhatTheDeviceHasNotTaken() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        const QByteArray data(256 * 1024, 'a');
        port.writeBytes(data);
        const qint64 queued = port.bytesToWrite();
        QVERIFY(queued > 0);
        QVERIFY(port.clearOutput());
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        QCOMPARE(port.bytesToWrite(), qint64(0));
        port.writeBytes("Z");
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.endsWith('Z') && t.elapsed() < 10000)
            got += pty.read(1, 50);
        QVERIFY(got.endsWith('Z'));
        QVERIFY2(got.size() - 1 <= data.size() - queued,
                 qPrintable(QStringLiteral("%1 of %2 arrived, %3 were queued")
                                .arg(got.size() - 1)
                                .arg(data.size())
                                .arg(queued)));
        QVERIFY(port.isOpen());
    }

    void closeDeliversQueuedOutput() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        // More than the line holds, so part of it is still queued at the close.
        const QByteArray data = pattern(256 * 1024);
        port.writeBytes(data);
        QByteArray got;
        QThread* reader = QThread::create([&] { got = pty.read(data.size()); });
        reader->start();
        port.closePort();
        QVERIFY(reader->wait(15000));
        delete reader;
        QCOMPARE(got.size(), data.size());
        QVERIFY(got == data);
    }

    void readsArrive_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("short") << QByteArray("hello\r\n");
        QTest::newRow("1 MB burst") << pattern(1 << 20);
    }

    void readsArrive() {
        QFETCH(QByteArray, data);
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        Reader reader(port);

        QVERIFY(pty.write(data));
        QTRY_COMPARE_WITH_TIMEOUT(reader.data.size(), data.size(), 30000);
        QVERIFY(reader.data == data);
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
    }

    // A port may read ahead of its caller, but only so far: the rest waits in
    // the device. Stopped before a close, it takes in nothing more, and what it
    // took is read whole and in order, so a close loses nothing.
    void readAheadIsBoundedAndStopReadingLosesNothing() {
        PtyPair pty;
        QVERIFY(pty.ok());
        BlockSerial port;
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
        port.configurePort(115200, 8, 'N', 0, false, false);

        const QByteArray data = pattern(4 << 20);
        std::atomic<qsizetype> written{0};
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (qsizetype at = 0; !stop && at < data.size();) {
                const ssize_t n = ::write(pty.masterFd(), data.constData() + at,
                                          size_t(std::min<qsizetype>(4096, data.size() - at)));
                if (n > 0)
                    written = at += n;
                else
                    QThread::usleep(500);
            }
        });
        QTest::qWait(300);
        const int ahead = port.bytesWaiting();
        QVERIFY(ahead > 0);
        QVERIFY2(ahead <= (1 << 20), qPrintable(QString::number(ahead)));

        port.stopReading();
        const int held = port.bytesWaiting();
        QTest::qWait(100);
        QCOMPARE(port.bytesWaiting(), held);
        const QByteArray got = port.receiveBytes(held, 100);
        QCOMPARE(got.size(), held);
        port.closePort();
        stop = true;
        writer.join();

        const QByteArray rest = LeftOnSlave(pty.slavePath());
        QVERIFY(got + rest == data.left(written));
    }

    void receiveWaitsOnlyForMissingBytes() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QVERIFY(pty.write("1234"));
        QTRY_COMPARE(port.bytesWaiting(), 4);

        // Enough buffered: no wait, even with a long time-out.
        QCOMPARE(port.receiveBytes(2, 60000), QByteArray("12"));

        // Too few: it returns what there is once the time-out passes.
        QCOMPARE(port.receiveBytes(10, 50), QByteArray("34"));
        QVERIFY2(port.lastErrorText().contains(QStringLiteral("2 of 10")),
                 qPrintable(port.lastErrorText()));
    }

    void receiveCollectsBytesArrivingDuringWait() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        bool insideReceive = false;
        int announcedInside = 0;
        int announcedAfter = 0;
        QObject::connect(&port, &BlockSerial::readyRead, &port,
                         [&] { ++(insideReceive ? announcedInside : announcedAfter); });

        QVERIFY(pty.write("abcd"));
        QTRY_COMPARE(port.bytesWaiting(), 4);
        announcedAfter = 0;

        // The far end sends the rest while receiveBytes blocks.
        const int master = pty.masterFd();
        QThread* late = QThread::create([master] {
            QThread::msleep(50);
            const QByteArray rest("efghijklmn");
            (void)::write(master, rest.constData(), size_t(rest.size()));
        });
        late->start();
        insideReceive = true;
        const QByteArray got = port.receiveBytes(8, 10000);
        insideReceive = false;
        late->wait();
        delete late;

        QCOMPARE(got, QByteArray("abcdefgh"));
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        QCOMPARE(announcedInside, 0);
        // What is left over is announced once control is back in the loop.
        QTRY_VERIFY(announcedAfter > 0);
        QTRY_COMPARE(port.bytesWaiting(), 6);
    }

    void failedOpen_data() {
        QTest::addColumn<OpenFailure>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("errorKind"); // PortError::Kind
        QTest::newRow("missing path") << OpenFailure::MissingPath
                                      << QStringLiteral("No such file or directory")
                                      << int(PortError::Kind::NotFound);
        QTest::newRow("missing name") << OpenFailure::MissingName
                                      << QStringLiteral("No such file or directory")
                                      << int(PortError::Kind::NotFound);
        QTest::newRow("empty name") << OpenFailure::EmptyName
                                    << QStringLiteral("no device name given")
                                    << int(PortError::Kind::NotFound);
        QTest::newRow("busy") << OpenFailure::Busy << QStringLiteral("busy")
                              << int(PortError::Kind::Busy);
        QTest::newRow("no permission") << OpenFailure::NoPermission
                                       << QStringLiteral("Permission denied")
                                       << int(PortError::Kind::Permission);
        // A device its group may use, as serial adapters are: the group to join.
        QTest::newRow("not in the device's group")
            << OpenFailure::NotInGroup
            << QStringLiteral("Permission denied (join the group dialout: sudo usermod -aG dialout")
            << int(PortError::Kind::Permission);
    }

    void failedOpen() {
        QFETCH(OpenFailure, kind);
        QFETCH(QString, reason);
        QFETCH(int, errorKind);
        int seenKind = -1;

        PtyPair pty;
        BlockSerial holder;
        QString name;
        bool isOpen = true;
        QString text;
        switch (kind) {
        case OpenFailure::MissingPath:
            name = QStringLiteral("/dev/quillon-no-such-tty");
            break;
        case OpenFailure::MissingName:
            name = QStringLiteral("ttyQuillonMissing");
            break;
        case OpenFailure::EmptyName:
            name = QString();
            break;
        case OpenFailure::Busy:
            name = pty.slavePath();
            holder.openPort(name);
            QVERIFY(holder.isOpen());
            break;
        case OpenFailure::NoPermission:
        case OpenFailure::NotInGroup:
            name = pty.slavePath();
            break;
        }

        if (kind == OpenFailure::NotInGroup) {
            if (::geteuid() != 0) QSKIP("needs root to give the device to the group dialout");
            const struct group* dialout = ::getgrnam("dialout");
            if (!dialout) QSKIP("this system has no group dialout");
            QVERIFY(::chown(QFile::encodeName(name).constData(), 0, dialout->gr_gid) == 0);
        }
        if ((kind == OpenFailure::NoPermission || kind == OpenFailure::NotInGroup) &&
            ::geteuid() == 0) {
            // Root opens anything; try as nobody in a child process.
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty()) QSKIP("setpriv is missing, cannot drop root for this row");
            QVERIFY(::chmod(QFile::encodeName(name).constData(),
                            kind == OpenFailure::NotInGroup ? 0660 : 0600) == 0);
            // The probe is copied where nobody may run it.
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther);
            const QString probe = dir.filePath(QStringLiteral("probe"));
            QVERIFY(QFile::copy(QStringLiteral(SERIAL_OPEN_PROBE), probe));
            QFile::setPermissions(probe, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::ExeOther);
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            child.setProcessEnvironment(env);
            child.start(setpriv,
                        {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                         QStringLiteral("--clear-groups"), probe, name});
            QVERIFY(child.waitForFinished(30000));
            const QStringList out =
                QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
            QVERIFY2(out.size() >= 2, qPrintable(child.readAllStandardError()));
            isOpen = out[0] == QLatin1String("1");
            text = out[1];
            if (out.size() >= 3) seenKind = out[2].toInt();
        } else {
            if (kind == OpenFailure::NoPermission)
                QVERIFY(::chmod(QFile::encodeName(name).constData(), 0) == 0);
            BlockSerial port;
            port.openPort(name);
            isOpen = port.isOpen();
            text = port.lastErrorText();
            seenKind = int(port.lastError().kind);
            QCOMPARE(port.deviceName(), name);
            QCOMPARE(port.bytesWaiting(), 0);
        }

        QVERIFY(!isOpen);
        QVERIFY2(text.startsWith(QStringLiteral("Cannot open ")), qPrintable(text));
        QVERIFY2(text.contains(name), qPrintable(text));
        QVERIFY2(text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
        QCOMPARE(seenKind, errorKind);
        if (kind == OpenFailure::Busy) QVERIFY(holder.isOpen()); // the holder is undisturbed
    }

    // A lock file another program left decides by its holder: alive (in
    // either PID form, or unreadable) the port is refused, dead it is taken
    // over. The lock names the real device, so a link to it is no way round.
    void foreignLock_data() {
        QTest::addColumn<LockForm>("form");
        QTest::addColumn<bool>("holderAlive");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<bool>("opens");
        QTest::newRow("live ASCII lock") << LockForm::Ascii << true << false << false;
        QTest::newRow("live binary lock") << LockForm::Binary << true << false << false;
        QTest::newRow("live lock, opened through a link")
            << LockForm::Ascii << true << true << false;
        QTest::newRow("lock naming no process") << LockForm::Garbage << true << false << false;
        QTest::newRow("dead ASCII lock") << LockForm::Ascii << false << false << true;
        QTest::newRow("dead binary lock, through a link")
            << LockForm::Binary << false << true << true;
    }

    void foreignLock() {
        QFETCH(LockForm, form);
        QFETCH(bool, holderAlive);
        QFETCH(bool, throughLink);
        QFETCH(bool, opens);

        PtyPair pty;
        QVERIFY(pty.ok());
        QTemporaryDir locks;
        const QString lock = locks.filePath(lockNameOf(pty));
        OtherProgram other;
        const qint64 holder = holderAlive ? other.pid() : deadPid();
        QVERIFY(holder > 0);
        QVERIFY(plantLock(lock, lockContent(form, holder)));
        QString name = pty.slavePath();
        if (throughLink) {
            name = locks.filePath(QStringLiteral("by-id-link"));
            QVERIFY(QFile::link(pty.slavePath(), name));
        }

        BlockSerial port;
        port.setLockFolders({locks.path()});
        port.openPort(name);
        const QString text = port.lastErrorText();
        QVERIFY2(port.isOpen() == opens, qPrintable(text));
        if (opens) {
            // The lock is ours now, in the ASCII form, and goes with the port.
            QCOMPARE(readFile(lock), QByteArray::number(::getpid()).rightJustified(10) + '\n');
            port.closePort();
            QVERIFY(!QFile::exists(lock));
            return;
        }
        QVERIFY2(text.startsWith(QStringLiteral("Cannot open ") + name), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("busy")), qPrintable(text));
        QVERIFY2(text.contains(lock), qPrintable(text));
        if (form != LockForm::Garbage) // who holds it, when the lock says
            QVERIFY2(text.contains(QStringLiteral("sleep (pid %1)").arg(holder)), qPrintable(text));
        QCOMPARE(readFile(lock), lockContent(form, holder)); // left as it was
    }

    // The PID a lock names, in each form other programs write it; a binary
    // PID may hold bytes that look like a digit and a line end.
    void lockNamesItsPid_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("ASCII, padded") << lockContent(LockForm::Ascii, 1234) << qint64(1234);
        QTest::newRow("ASCII, short") << QByteArray("123\n") << qint64(123);
        QTest::newRow("binary") << lockContent(LockForm::Binary, 31000) << qint64(31000);
        QTest::newRow("binary, a digit and a line end")
            << lockContent(LockForm::Binary, 0x0A31) << qint64(0x0A31);
        QTest::newRow("binary, a line end first")
            << lockContent(LockForm::Binary, 0x310A) << qint64(0x310A);
    }

    void lockNamesItsPid() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, pid);
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("LCK..ttyX"));
        QVERIFY(plantLock(lock, content));
        const PortLockOwner owner = ReadPortLock(lock);
        QCOMPARE(owner.pid, pid);
        QVERIFY(owner.state == PortLockOwner::Alive || owner.state == PortLockOwner::Dead);
    }

    // One device under two names, opened twice in one process: the second
    // open is refused, the lock goes with the first port's close, and a lock
    // that is no longer this port's own is left alone.
    void oneDeviceUnderTwoNames() {
        PtyPair pty;
        QVERIFY(pty.ok());
        QTemporaryDir locks;
        const QString link = locks.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        const QString lock = locks.filePath(lockNameOf(pty));

        BlockSerial first, second;
        first.setLockFolders({locks.path()});
        second.setLockFolders({locks.path()});
        first.openPort(link);
        QVERIFY2(first.isOpen(), qPrintable(first.lastErrorText()));
        second.openPort(pty.slavePath());
        QVERIFY(!second.isOpen());
        QVERIFY2(
            second.lastErrorText().contains(QStringLiteral("busy, already open in this program")),
            qPrintable(second.lastErrorText()));

        // Every byte goes to the one reader.
        Reader reader(first);
        QVERIFY(pty.write("0123456789\n"));
        QTRY_COMPARE(reader.data, QByteArray("0123456789\n"));

        first.closePort();
        QVERIFY(!QFile::exists(lock));
        second.openPort(link);
        QVERIFY2(second.isOpen(), qPrintable(second.lastErrorText()));

        // Someone replaced the lock while the port was open: not ours to remove.
        OtherProgram other;
        QVERIFY(QFile::remove(lock));
        QVERIFY(plantLock(lock, lockContent(LockForm::Ascii, other.pid())));
        second.closePort();
        QCOMPARE(readFile(lock), lockContent(LockForm::Ascii, other.pid()));
    }

    // picocom and tio mark the port they use with an flock on the device and
    // no lock file: the port is refused, naming the tool, and no lock file
    // of ours is left behind.
    void portHeldByAnotherSerialTool_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("picocom") << QStringLiteral("picocom") << QStringList{QStringLiteral("-q")};
        QTest::newRow("tio") << QStringLiteral("tio") << QStringList{};
    }

    void portHeldByAnotherSerialTool() {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        const QString program = QStandardPaths::findExecutable(tool);
        QVERIFY2(!program.isEmpty(), "not installed; scripts/deps.sh installs it");

        PtyPair pty;
        QVERIFY(pty.ok());
        ToolOnPty other(program, options << pty.slavePath());
        QVERIFY(other.started());
        QVERIFY2(WaitFor([&] { return DeviceFlockHolder(pty.slavePath()) == other.pid(); }, 10000),
                 other.screen().constData());

        QTemporaryDir locks;
        BlockSerial port;
        port.setLockFolders({locks.path()});
        port.openPort(pty.slavePath());
        const QString text = port.lastErrorText();
        QVERIFY(!port.isOpen());
        QVERIFY2(text.startsWith(QStringLiteral("Cannot open ") + pty.slavePath()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("busy, in use by %1 (pid %2)").arg(tool).arg(other.pid())),
                 qPrintable(text));
        QVERIFY(QDir(locks.path()).isEmpty());
    }

    // An open port leaves one lock file, ours, named after the device: none
    // named after the path Qt was given, which would stay after a crash.
    void anOpenPortLeavesOnlyItsOwnLockFile() {
        const auto qtLocks = [] {
            QStringList found;
            const QString mine = QStringLiteral("LCK.._proc_%1_fd_*").arg(::getpid());
            for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                          QStringLiteral("/tmp"), QStringLiteral("/var/spool/locks")})
                for (const QString& f : QDir(folder).entryList({mine}, QDir::Files | QDir::System))
                    found << folder + QLatin1Char('/') + f;
            return found;
        };
        PtyPair pty;
        QVERIFY(pty.ok());
        BlockSerial port;
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
        QCOMPARE(qtLocks(), QStringList());
        bool ours = false;
        for (const QString& folder : DefaultLockFolders())
            ours |= QFile::exists(folder + QLatin1Char('/') + lockNameOf(pty));
        QVERIFY(ours);
        port.closePort();
        QCOMPARE(qtLocks(), QStringList());
    }

    // While the port is open it carries this program's flock, so those tools
    // (and flock(1)) find it taken; closing gives it up.
    void openPortCarriesAnFlock() {
        PtyPair pty;
        QVERIFY(pty.ok());
        const auto flockNow = [&pty] {
            QProcess flock;
            flock.start(QStringLiteral("flock"),
                        {QStringLiteral("-n"), pty.slavePath(), QStringLiteral("true")});
            return flock.waitForFinished(10000) ? flock.exitCode() : -1;
        };
        BlockSerial port;
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
        QCOMPARE(flockNow(), 1);
        QCOMPARE(DeviceFlockHolder(pty.slavePath()), qint64(::getpid()));
        // Reading goes on through the same descriptor.
        Reader reader(port);
        QVERIFY(pty.write("held\n"));
        QTRY_COMPARE(reader.data, QByteArray("held\n"));
        QCOMPARE(flockNow(), 1);
        port.closePort();
        QCOMPARE(flockNow(), 0);
    }

    // A process holding the tty exclusively keeps it, even from root.
    void exclusivelyHeldPortIsBusy() {
        PtyPair pty;
        QVERIFY(pty.ok());
        const int holder =
            ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QVERIFY(::ioctl(holder, TIOCEXCL) == 0);
        QTemporaryDir locks;
        BlockSerial port;
        port.setLockFolders({locks.path()});
        port.openPort(pty.slavePath());
        QVERIFY(!port.isOpen());
        QVERIFY2(port.lastErrorText().contains(QStringLiteral("busy, held exclusively")),
                 qPrintable(port.lastErrorText()));
        QCOMPARE(port.lastError().kind, PortError::Kind::Busy);
        QVERIFY(QDir(locks.path()).isEmpty()); // no lock left behind

        QVERIFY(::ioctl(holder, TIOCNXCL) == 0);
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
        ::close(holder);
    }

    // Anybody may plant a FIFO or a symbolic link under the lock's name:
    // the open neither waits on it nor follows it, keeps the port refused,
    // says what is in the way, and leaves it there.
    void plantedLockThatIsNoFileRefusesThePort_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("a FIFO");
        QTest::newRow("link to a dead holder's lock") << QStringLiteral("a symbolic link");
        QTest::newRow("link to a FIFO") << QStringLiteral("a symbolic link");
    }

    void plantedLockThatIsNoFileRefusesThePort() {
        QFETCH(QString, kind);
        PtyPair pty;
        QVERIFY(pty.ok());
        QTemporaryDir locks;
        QTemporaryDir elsewhere;
        const QString lock = locks.filePath(lockNameOf(pty));
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "FIFO") {
            QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0644), 0);
        } else {
            const QString target = elsewhere.filePath(QStringLiteral("target"));
            if (tag.contains("FIFO"))
                QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0644), 0);
            else
                QVERIFY(plantLock(target, lockContent(LockForm::Ascii, deadPid())));
            QVERIFY(QFile::link(target, lock));
        }

        BlockSerial port;
        port.setLockFolders({locks.path()});
        port.openPort(pty.slavePath());
        const QString text = port.lastErrorText();
        QVERIFY2(!port.isOpen(), qPrintable(text));
        QCOMPARE(port.lastError().kind, PortError::Kind::Busy);
        QVERIFY2(text.contains(QStringLiteral("its lock %1 is %2, not a lock file that can be read")
                                   .arg(lock, kind)),
                 qPrintable(text));
        QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo(lock).exists());
        QCOMPARE(LockFileHeld(lock), true);
    }

    // Out of descriptors at any step of the open (the lock, the device, Qt's
    // own lock and reader): the refusal names the cause, never a permission.
    void tooManyOpenFilesIsSaidSo() {
        PtyPair pty;
        QVERIFY(pty.ok());
        QTemporaryDir locks;
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit tight = saved;
        tight.rlim_cur = 1024;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        // Every descriptor taken, then `spare` of them given back.
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        int refused = 0;
        for (int spare = 0; spare < 8 && int(filler.size()) >= spare; ++spare) {
            for (int i = 0; i < spare; ++i)
                ::close(filler[filler.size() - 1 - size_t(i)]);
            BlockSerial port;
            port.setLockFolders({locks.path()});
            port.openPort(pty.slavePath());
            const bool open = port.isOpen();
            const QString text = port.lastErrorText();
            port.closePort();
            for (int i = 0; i < spare; ++i)
                filler[filler.size() - 1 - size_t(i)] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (open) continue;
            ++refused;
            if (!text.contains(QStringLiteral("Too many open files")) ||
                text.contains(QStringLiteral("ermission"))) {
                for (int fd : filler)
                    ::close(fd);
                ::setrlimit(RLIMIT_NOFILE, &saved);
                QFAIL(qPrintable(QStringLiteral("%1 spare: %2").arg(spare).arg(text)));
            }
        }
        for (int fd : filler)
            ::close(fd);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY(refused > 0);
        QVERIFY(QDir(locks.path()).isEmpty()); // no lock left behind
    }

    // With the system's lock folders: another copy of this program, opening
    // the port through a link, and another Qt program, once the lock is older
    // than Qt's 30 s staleness age, both find the port busy.
    void otherProgramsFindTheOpenPortBusy() {
        PtyPair pty;
        QVERIFY(pty.ok());
        BlockSerial port;
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));

        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(pty.slavePath(), link));
        QProcess copy;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        copy.setProcessEnvironment(env);
        copy.start(QStringLiteral(SERIAL_OPEN_PROBE), {link});
        QVERIFY(copy.waitForFinished(30000));
        const QStringList out =
            QString::fromLocal8Bit(copy.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(out.size() >= 2, qPrintable(copy.readAllStandardError()));
        QCOMPARE(out[0], QStringLiteral("0"));
        QVERIFY2(out[1].contains(
                     QStringLiteral("busy, in use by blockserial_test (pid %1)").arg(::getpid())),
                 qPrintable(out[1]));

        QString lock;
        for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")}) {
            const QString candidate = folder + QLatin1Char('/') + lockNameOf(pty);
            if (QFile::exists(candidate)) lock = candidate;
        }
        QVERIFY(!lock.isEmpty());
        const utimbuf old{::time(nullptr) - 3600, ::time(nullptr) - 3600};
        QVERIFY(::utime(QFile::encodeName(lock).constData(), &old) == 0);
        QSerialPort qtProgram(pty.slavePath());
        QVERIFY(!qtProgram.open(QIODevice::ReadWrite));
        QVERIFY(QFile::exists(lock));
        QVERIFY(port.isOpen());
    }

    // A pty has no modem lines: that is how the port is, not its failure.
    // Setting or reading one leaves the status alone and says why elsewhere.
    void modemLinesOnPtyAreUnavailable() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QVERIFY(port.hasModemLines());
        const std::vector<std::pair<const char*, std::function<void()>>> uses = {
            {"RTS", [&] { port.setRtsLine(true); }},
            {"DTR", [&] { port.setDtrLine(false); }},
            {"CTS", [&] { QCOMPARE(port.ctsLine(), BlockSerial::ModemLine::Unavailable); }},
            {"DSR", [&] { QCOMPARE(port.dsrLine(), BlockSerial::ModemLine::Unavailable); }},
        };
        for (const auto& [line, use] : uses) {
            use();
            QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
            QVERIFY2(port.modemLineError().contains(QLatin1String(line)), qPrintable(port.modemLineError()));
            QVERIFY(port.modemLineError().contains(pty.slavePath()));
            QVERIFY(!port.hasModemLines());
        }

        QVERIFY(port.isOpen());
        port.writeBytes("still here");
        QCOMPARE(port.lastErrorText(), QStringLiteral("OK"));
        QCOMPARE(pty.read(10), QByteArray("still here"));

        // A port that has them is asked afresh.
        port.openPort(QStringLiteral("demo"));
        QVERIFY(port.hasModemLines());
        QVERIFY(port.modemLineError().isEmpty());
    }

    void closeFromReadyRead() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        int calls = 0;
        QObject::connect(&port, &BlockSerial::readyRead, &port, [&] {
            ++calls;
            port.closePort();
        });
        QVERIFY(pty.write("x"));
        QTRY_COMPARE(calls, 1);
        QVERIFY(!port.isOpen());
        // Reopening at once finds the device free.
        port.openPort(pty.slavePath());
        QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
    }

    // The far end hangs up (a pty master closing, like a USB adapter pulled).
    void deviceLost_data() {
        QTest::addColumn<QByteArray>("unread");
        QTest::addColumn<bool>("blockedInReceive");
        QTest::newRow("idle line") << QByteArray() << false;
        QTest::newRow("unread bytes") << QByteArray("last words\r\n") << false;
        QTest::newRow("blocked in ReceiveBytes") << QByteArray("partial") << true;
    }

    void deviceLost() {
        QFETCH(QByteArray, unread);
        QFETCH(bool, blockedInReceive);

        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QStringList events;
        QByteArray drained;
        QObject::connect(&port, &BlockSerial::readyRead, &port, [&] {
            events << QStringLiteral("readyRead");
            // A monitor drains only while the port reads as open.
            if (port.isOpen()) drained += port.receiveBytes(port.bytesWaiting(), 100);
        });
        QSignalSpy lost(&port, &BlockSerial::deviceLost);
        QObject::connect(&port, &BlockSerial::deviceLost, &port,
                         [&] { events << QStringLiteral("deviceLost"); });

        QByteArray fromReceive;
        if (blockedInReceive) {
            {
                QSignalBlocker quiet(port);
                QVERIFY(pty.write(unread));
                QTRY_COMPARE(port.bytesWaiting(), unread.size());
            }
            const int master = pty.masterFd();
            QThread* hangup = QThread::create([master] {
                QThread::msleep(50);
                ::close(master);
            });
            hangup->start();
            fromReceive = port.receiveBytes(unread.size() + 100, 10000);
            hangup->wait();
            delete hangup;
        } else {
            if (!unread.isEmpty()) {
                // Let the port take the bytes in before the hang-up, without
                // the test reading them.
                QSignalBlocker quiet(port);
                QVERIFY(pty.write(unread));
                QTRY_COMPARE(port.bytesWaiting(), unread.size());
            }
            pty.closeMaster();
        }

        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(!port.isOpen());
        const QString text = port.lastErrorText();
        QVERIFY2(text.contains(pty.slavePath()) && text.contains(QStringLiteral("lost")),
                 qPrintable(text));
        QCOMPARE(port.lastError().kind, PortError::Kind::Gone);
        QCOMPARE(lost.at(0).at(0).toString(), text);

        // Nothing received is lost: either drained on the last readyRead
        // (which comes before the loss) or returned by the blocked read.
        QCOMPARE(fromReceive + drained, unread);
        if (!drained.isEmpty())
            QCOMPARE(events,
                     QStringList({QStringLiteral("readyRead"), QStringLiteral("deviceLost")}));

        // No spinning on the dead descriptor and no second report.
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(500);
        const double cpuUsed = processCpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.2, qPrintable(QStringLiteral("%1 s CPU in 0.5 s").arg(cpuUsed)));
        QCOMPARE(lost.count(), 1);

        port.writeBytes("x");
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
        port.closePort();
        QVERIFY(!port.isOpen());
    }

    void leftoverAfterLossStaysReadable() {
        PtyPair pty;
        BlockSerial port;
        openOn(pty, port);
        QSignalSpy lost(&port, &BlockSerial::deviceLost);
        {
            QSignalBlocker quiet(port);
            QVERIFY(pty.write("tail"));
            QTRY_COMPARE(port.bytesWaiting(), 4);
        }
        pty.closeMaster(); // no one reads on the final readyRead
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(port.bytesWaiting(), 4);
        QCOMPARE(port.receiveBytes(4, 100), QByteArray("tail"));
        QVERIFY(port.lastErrorText().contains(QStringLiteral("lost")));
        port.closePort();
        QCOMPARE(port.bytesWaiting(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBlockSerial)
#include "blockserial_test.moc"
