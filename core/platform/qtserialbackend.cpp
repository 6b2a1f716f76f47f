#include "core/platform/qtserialbackend.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <linux/serial.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Pending output gets this long to leave when the port is closed.
constexpr int kCloseDrainMs = 1000;
// An error storm on a descriptor that looks alive: this many within one
// window means the device is unusable all the same.
constexpr int kBurstLimit = 1000;
constexpr int kBurstWindowMs = 100;

QString parityName(char p) {
    switch (p) {
    case 'N':
        return QStringLiteral("none");
    case 'O':
        return QStringLiteral("odd");
    case 'E':
        return QStringLiteral("even");
    case 'M':
        return QStringLiteral("mark");
    case 'S':
        return QStringLiteral("space");
    }
    return QString();
}

#ifdef Q_OS_UNIX
// Qt calls any failure to make its lock file a permission error; when the
// process is out of descriptors, that is what the user must hear.
bool outOfDescriptors() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno == EMFILE || errno == ENFILE;
    const int third = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    const bool out = third < 0 && (errno == EMFILE || errno == ENFILE);
    if (third >= 0) ::close(third);
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
}

QString flockBusyText(qint64 holder, const QString& device) {
    return QStringLiteral("port is busy, %1, which holds a lock (flock) on %2")
        .arg(FlockHolderText(holder), device);
}

// The system's words, and the group to join when the device's group may use
// it and this user is not in that group (dialout on Debian).
QString permissionDeniedText(const QString& device) {
    QString text = QString::fromLocal8Bit(std::strerror(EACCES));
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 ||
        (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return text;
    if (st.st_gid == ::getegid()) return text;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == st.st_gid) return text;
    const struct group* g = ::getgrgid(st.st_gid);
    if (!g) return text;
    const QString name = QString::fromLocal8Bit(g->gr_name);
    return text + QStringLiteral(" (join the group %1: sudo usermod -aG %1 $USER, then log in "
                                 "again)")
                      .arg(name);
}
#else
bool outOfDescriptors() {
    return false;
}
#endif

} // namespace

QtSerialBackend::QtSerialBackend(const QStringList& lockFolders) : m_lock(lockFolders) {
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError e) { onPortError(e); });
    QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] { onPortReadyRead(); });
    QObject::connect(&m_port, &QSerialPort::bytesWritten, &m_port, [this](qint64 n) {
        if (onBytesWritten) onBytesWritten(n);
    });
}

QtSerialBackend::~QtSerialBackend() {
    close();
}

bool QtSerialBackend::fail(const QString& text, PortError::Kind kind) {
    m_error = {kind, text};
    return false;
}

PortError::Kind PortErrorKindOfSerial(QSerialPort::SerialPortError e) {
    switch (e) {
    case QSerialPort::NoError:
        return PortError::Kind::None;
    case QSerialPort::DeviceNotFoundError:
        return PortError::Kind::NotFound;
    case QSerialPort::PermissionError:
        return PortError::Kind::Permission;
    case QSerialPort::OpenError:
        return PortError::Kind::Busy;
    case QSerialPort::ResourceError:
        return PortError::Kind::Gone;
    case QSerialPort::UnsupportedOperationError:
        return PortError::Kind::SettingsRefused;
    default:
        return PortError::Kind::Io;
    }
}

bool QtSerialBackend::portFailed(const QString& what) {
    return fail(what + QStringLiteral(": ") + m_port.errorString(),
                PortErrorKindOfSerial(m_port.error()));
}

bool QtSerialBackend::modemLineFailed(const QString& what) {
    // The modem-line ioctls answer ENOTTY or EINVAL where there are no lines.
    if (m_port.isOpen() && m_port.error() == QSerialPort::UnsupportedOperationError)
        return fail(what + QStringLiteral(": ") + m_port.errorString(), PortError::Kind::NoModemLines);
    return portFailed(what);
}

bool QtSerialBackend::claimDevice(const QString& deviceName, QString& qtPath) {
#ifndef Q_OS_LINUX
    qtPath = deviceName;
    return true;
#else
    QString error;
    const QString real = RealDevicePath(deviceName, &error);
    if (real.isEmpty()) return fail(error, PortErrorKindOfErrno(errno));
    if (!m_lock.acquire(real)) return fail(m_lock.errorText(), m_lock.error().kind);
    // Looked up before opening too, since opening toggles the modem lines.
    if (const qint64 holder = DeviceFlockHolder(real)) {
        releaseDevice();
        return fail(flockBusyText(holder, real), PortError::Kind::Busy);
    }
    m_deviceFd =
        ::open(QFile::encodeName(real).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_deviceFd < 0) {
        const int err = errno;
        releaseDevice();
        if (err == EACCES) return fail(permissionDeniedText(real), PortError::Kind::Permission);
        return fail(err == EBUSY
                        ? QStringLiteral("port is busy, held exclusively by another program")
                        : QString::fromLocal8Bit(std::strerror(err)),
                    PortErrorKindOfErrno(err));
    }
    // Held as long as the descriptor: serial tools that take the port's
    // flock (picocom, tio) then find it busy.
    if (::flock(m_deviceFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        releaseDevice();
        return fail(flockBusyText(DeviceFlockHolder(real), real), PortError::Kind::Busy);
    }
    // Root gets past another program's exclusive hold; it must not read the
    // port from under that program all the same.
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (::ioctl(m_deviceFd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        releaseDevice();
        return fail(QStringLiteral("port is busy, held exclusively by another program"),
                    PortError::Kind::Busy);
    }
#endif
    // Kept open while Qt uses the port, so the name (and Qt's lock named
    // after it) stays this port's alone.
    qtPath = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_deviceFd);
    return true;
#endif
}

void QtSerialBackend::releaseDevice() {
    // The lock goes first: once the last descriptor is closed, a pseudo-
    // terminal's number is free for the next one opened, which must not find
    // our lock on it.
    m_lock.release();
#ifdef Q_OS_UNIX
    if (m_deviceFd >= 0) ::close(m_deviceFd);
#endif
    m_deviceFd = -1;
}

#ifdef Q_OS_LINUX
namespace {
// QSerialPort takes a lock file of its own, named after the path it opens
// (LCK.._proc_<pid>_fd_<n> here), in the first lock folder it may write.
// Ours, named after the device, is the one other programs look for; Qt's
// would only lie beside it, and stay after a crash. It is removed at once,
// when it is a regular file naming this process; the path it had is returned,
// for an empty stand-in that Qt removes at close (it warns of a lock file it
// cannot remove).
QByteArray removeQtLock(const QString& qtPath) {
    QString name = qtPath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QByteArray file = "LCK.." + QFile::encodeName(name);
    const QByteArray pid = QByteArray::number(::getpid());
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                               "/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        const int fd = ::openat(dir, file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            char head[32] = {};
            const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
            const ssize_t n = regular ? ::read(fd, head, sizeof head - 1) : -1;
            ::close(fd);
            if (n > 0 && QByteArray(head, int(n)).split('\n').value(0).trimmed() == pid &&
                ::unlinkat(dir, file.constData(), 0) == 0) {
                ::close(dir);
                return QByteArray(folder) + '/' + file;
            }
        }
        ::close(dir);
    }
    return {};
}

void putBackForQt(const QByteArray& path) {
    if (path.isEmpty()) return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}
} // namespace
#endif

bool QtSerialBackend::open(const QString& deviceName) {
    close();
    QString qtPath;
    if (!claimDevice(deviceName, qtPath)) return false;
    m_port.setPortName(qtPath);
    m_port.clearError();
    const bool ownReader = m_deviceFd >= 0;
    if (!m_port.open(ownReader ? QIODevice::WriteOnly : QIODevice::ReadWrite)) {
        const QString reason = outOfDescriptors() ? QString::fromLocal8Bit(std::strerror(EMFILE))
                                                  : m_port.errorString();
        const PortError::Kind kind =
            outOfDescriptors() ? PortError::Kind::Io : PortErrorKindOfSerial(m_port.error());
        releaseDevice();
        return fail(reason, kind);
    }
#ifdef Q_OS_LINUX
    if (ownReader) m_qtLockPath = removeQtLock(qtPath);
#endif
    if (ownReader && !ensureReceiverOn()) {
        const int err = errno;
        const QString reason = QString::fromLocal8Bit(std::strerror(err));
        m_port.close();
        releaseDevice();
        return fail(reason, PortErrorKindOfErrno(err));
    }
    m_lossQueued = false;
    m_burstCount = 0;
    m_burstClock.start();
    // Asked once: a pseudo-terminal or a USB adapter without counters
    // answers ENOTTY or EINVAL and is never asked again.
    LineErrorCounts ignored;
    m_countsLineErrors = true;
    m_countsLineErrors = lineErrorCounts(ignored);
    if (ownReader) startReader();
    return true;
}

bool QtSerialBackend::lineErrorCounts(LineErrorCounts& counts) {
#ifdef TIOCGICOUNT
    if (!m_countsLineErrors || !m_port.isOpen()) return false;
    serial_icounter_struct c{};
    if (::ioctl(descriptor(), TIOCGICOUNT, &c) != 0) return false;
    counts.overrun = quint32(c.overrun) + quint32(c.buf_overrun);
    counts.frame = quint32(c.frame);
    counts.parity = quint32(c.parity);
    counts.brk = quint32(c.brk);
    return true;
#else
    (void)counts;
    return false;
#endif
}

int QtSerialBackend::descriptor() const {
    return m_deviceFd >= 0 ? m_deviceFd : int(m_port.handle());
}

bool QtSerialBackend::ensureReceiverOn() {
#ifndef Q_OS_UNIX
    return true;
#else
    termios t{};
    if (::tcgetattr(m_deviceFd, &t) != 0) return false;
    if (t.c_cflag & CREAD) return true;
    t.c_cflag |= CREAD;
    return ::tcsetattr(m_deviceFd, TCSANOW, &t) == 0;
#endif
}

void QtSerialBackend::startReader() {
#ifdef Q_OS_LINUX
    // The reader calls this on its thread; the wake-up runs in the event loop.
    m_reader = std::make_unique<FdReader>(m_deviceFd, [this, gen = m_generation] {
        QMetaObject::invokeMethod(
            &m_port, [this, gen] { readerWake(gen); }, Qt::QueuedConnection);
    });
    m_reader->setPrompt(m_promptReads);
#endif
}

void QtSerialBackend::setPromptReads(bool on) {
    m_promptReads = on;
#ifdef Q_OS_LINUX
    if (m_reader) m_reader->setPrompt(on);
#endif
}

void QtSerialBackend::readerWake(quint64 generation) {
    if (generation != m_generation || !m_reader) return;
    m_reader->acknowledge();
    if (m_reader->available() > 0 && onReadyRead) onReadyRead();
    // The handler may have closed the port.
    if (generation != m_generation || !m_reader) return;
    QString reason;
    if (!m_reader->gone(&reason) || m_closing || m_lossQueued) return;
    // The reader has taken in everything the device delivered before it went.
    m_lossQueued = true;
    if (onDeviceLost) onDeviceLost(reason);
}

bool QtSerialBackend::configure(const SerialLineSettings& s) {
    if (!m_port.isOpen()) return fail(QStringLiteral("port is not open"));
    m_port.clearError();

    if (s.baud <= 0) return fail(QStringLiteral("invalid baud rate %1").arg(s.baud));
    if (!m_port.setBaudRate(s.baud)) return portFailed(QStringLiteral("baud rate %1").arg(s.baud));

    if (s.dataBits < 5 || s.dataBits > 8)
        return fail(QStringLiteral("invalid data bits %1 (5 to 8)").arg(s.dataBits));
    if (!m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)))
        return portFailed(QStringLiteral("%1 data bits").arg(s.dataBits));

    QSerialPort::Parity parity;
    switch (s.parity) {
    case 'N':
        parity = QSerialPort::NoParity;
        break;
    case 'O':
        parity = QSerialPort::OddParity;
        break;
    case 'E':
        parity = QSerialPort::EvenParity;
        break;
    case 'M':
        parity = QSerialPort::MarkParity;
        break;
    case 'S':
        parity = QSerialPort::SpaceParity;
        break;
    default:
        return fail(QStringLiteral("invalid parity '%1' (N, O, E, M or S)")
                        .arg(QLatin1Char(s.parity ? s.parity : '?')));
    }
    if (!m_port.setParity(parity))
        return portFailed(QStringLiteral("%1 parity").arg(parityName(s.parity)));

    QSerialPort::StopBits stop;
    switch (s.stopBits) {
    case 0:
        stop = QSerialPort::OneStop;
        break;
    case 1:
        stop = QSerialPort::OneAndHalfStop;
        break;
    case 2:
        stop = QSerialPort::TwoStop;
        break;
    default:
        return fail(QStringLiteral("invalid stop bits %1 (0, 1 or 2)").arg(s.stopBits));
    }
    if (!m_port.setStopBits(stop)) {
        static const char* const names[] = {"one", "one and a half", "two"};
        return portFailed(QStringLiteral("%1 stop bits").arg(QLatin1String(names[s.stopBits])));
    }

    const auto flow = s.hardFlow   ? QSerialPort::HardwareControl
                      : s.softFlow ? QSerialPort::SoftwareControl
                                   : QSerialPort::NoFlowControl;
    if (!m_port.setFlowControl(flow)) return portFailed(QStringLiteral("flow control"));
    // Qt knows one flow control at a time; both asked means XON/XOFF on top.
    if (s.hardFlow && s.softFlow && !setSoftFlowAlongside(true))
        return fail(QStringLiteral("software flow control: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (m_reader && !ensureReceiverOn())
        return fail(QStringLiteral("receiver: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool QtSerialBackend::setSoftFlowAlongside(bool on) {
#ifndef Q_OS_UNIX
    return !on;
#else
    termios t{};
    const int fd = m_port.handle();
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) return false;
    if (on)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~(IXON | IXOFF);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
#endif
}

void QtSerialBackend::close() {
    m_countsLineErrors = false;
    if (!m_port.isOpen()) {
        releaseDevice();
        return;
    }
    m_closing = true;
    if (!m_lossQueued && m_port.bytesToWrite() > 0) {
        const QDeadlineTimer deadline(kCloseDrainMs);
        while (m_port.bytesToWrite() > 0 && !deadline.hasExpired() && !m_lossQueued)
            if (!m_port.waitForBytesWritten(int(deadline.remainingTime()))) break;
    }
    // The reader uses the descriptor released below.
    m_reader.reset();
    // A break still held would outlive the port on some drivers.
    if (m_port.isBreakEnabled()) m_port.setBreakEnabled(false);
#ifdef Q_OS_LINUX
    putBackForQt(std::exchange(m_qtLockPath, QByteArray()));
#endif
    m_port.close();
    m_port.clearError();
    releaseDevice();
    m_closing = false;
    m_lossQueued = false;
    ++m_generation;
}

qint64 QtSerialBackend::bytesAvailable() {
    if (!m_port.isOpen()) return 0;
    return m_reader ? m_reader->available() : m_port.bytesAvailable();
}

QByteArray QtSerialBackend::read(qint64 maxBytes) {
    if (!m_port.isOpen() || maxBytes <= 0) return {};
    return m_reader ? m_reader->take(maxBytes) : m_port.read(maxBytes);
}

QByteArray QtSerialBackend::readTimed(qint64 maxBytes, ReadSpans& spans) {
    if (!m_reader) return SerialBackend::readTimed(maxBytes, spans);
    if (!m_port.isOpen() || maxBytes <= 0) return {};
    return m_reader->take(maxBytes, &spans);
}

bool QtSerialBackend::waitForMore(int timeoutMs) {
    if (!m_port.isOpen() || m_lossQueued) return false;
    if (m_reader) return m_reader->waitForData(timeoutMs);
    const qint64 before = m_port.bytesAvailable();
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_lossQueued) {
        const bool got = m_port.waitForReadyRead(int(deadline.remainingTime()));
        if (m_port.bytesAvailable() > before) return true;
        if (!got || deadline.hasExpired()) return false;
    }
    return false;
}

void QtSerialBackend::stopReading() {
    if (m_reader) m_reader->stop();
}

bool QtSerialBackend::write(const QByteArray& data) {
    if (!m_port.isOpen() || m_lossQueued) return fail(QStringLiteral("port is not open"));
    if (data.isEmpty()) return true;
    m_port.clearError();
    const bool backlog = m_port.bytesToWrite() > 0;
    if (m_port.write(data) != data.size()) return portFailed(QStringLiteral("write"));
    // Out at once when the device can take it; the rest leaves from the
    // event loop as the device drains. Behind a backlog (flow control holding
    // the line) a flush could only fail again, and Qt calls a write into a
    // full device an error, so a full one (poll says neither room nor
    // failure) is left to Qt's write notifier.
    if (backlog) return true;
    pollfd p{int(m_port.handle()), POLLOUT, 0};
    if (::poll(&p, 1, 0) != 0) m_port.flush();
    const auto e = m_port.error();
    if (e == QSerialPort::WriteError && outputHeld()) {
        m_port.clearError();
        return true;
    }
    if (e == QSerialPort::WriteError || (e == QSerialPort::ResourceError && m_lossQueued))
        return portFailed(QStringLiteral("write"));
    return true;
}

bool QtSerialBackend::clearOutput() {
    if (!m_port.isOpen() || m_lossQueued) return fail(QStringLiteral("port is not open"));
    m_port.clearError();
    if (!m_port.clear(QSerialPort::Output)) return portFailed(QStringLiteral("clear output"));
    return true;
}

bool QtSerialBackend::setRts(bool on) {
    m_port.clearError();
    if (!m_port.setRequestToSend(on)) return modemLineFailed(QStringLiteral("RTS"));
    return true;
}

bool QtSerialBackend::setDtr(bool on) {
    m_port.clearError();
    if (!m_port.setDataTerminalReady(on)) return modemLineFailed(QStringLiteral("DTR"));
    return true;
}

bool QtSerialBackend::cts(bool& on) {
    m_port.clearError();
    const auto pins = m_port.pinoutSignals();
    if (!m_port.isOpen() || m_port.error() != QSerialPort::NoError)
        return modemLineFailed(QStringLiteral("CTS"));
    on = pins.testFlag(QSerialPort::ClearToSendSignal);
    return true;
}

bool QtSerialBackend::dsr(bool& on) {
    m_port.clearError();
    const auto pins = m_port.pinoutSignals();
    if (!m_port.isOpen() || m_port.error() != QSerialPort::NoError)
        return modemLineFailed(QStringLiteral("DSR"));
    on = pins.testFlag(QSerialPort::DataSetReadySignal);
    return true;
}

bool QtSerialBackend::sendBreak(int durationMs) {
    if (!m_port.isOpen() || m_lossQueued) return fail(QStringLiteral("port is not open"));
    m_port.clearError();
    if (!m_port.setBreakEnabled(true)) return portFailed(QStringLiteral("break"));
    // Released from the event loop, so neither reading nor the window waits.
    QTimer::singleShot(std::max(durationMs, 0), &m_port, [this, gen = m_generation] {
        if (gen == m_generation && m_port.isOpen()) m_port.setBreakEnabled(false);
    });
    return true;
}

bool QtSerialBackend::outputHeld() {
    // Qt 6.4 reports a write the driver would block (XOFF received, CTS low)
    // as a write error; the bytes stay queued and leave once the line opens.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void QtSerialBackend::onPortError(QSerialPort::SerialPortError e) {
    if (e == QSerialPort::WriteError && outputHeld()) return;
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
        e == QSerialPort::WriteError)
        suspectLoss();
}

void QtSerialBackend::onPortReadyRead() {
    if (m_port.bytesAvailable() == 0) {
        suspectLoss();
        return;
    }
    if (onReadyRead) onReadyRead();
}

bool QtSerialBackend::deviceGone(QString& reason) const {
#ifndef Q_OS_UNIX
    // Elsewhere the driver's own error is the only sign; the burst limit
    // still ends a storm of them.
    Q_UNUSED(reason);
    return false;
#else
    const int fd = descriptor();
    if (fd < 0) return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        reason = QStringLiteral("hang-up");
        return true;
    }
    return false;
#endif
}

void QtSerialBackend::suspectLoss() {
    if (m_closing || m_lossQueued || !m_port.isOpen()) return;
    QString reason;
    const bool gone = deviceGone(reason);
    // The reader sees the same hang-up and reports it once it has read what
    // the device left behind.
    if (gone && m_reader) return;
    if (!gone) {
        if (m_burstClock.elapsed() > kBurstWindowMs) {
            m_burstClock.restart();
            m_burstCount = 0;
        }
        if (++m_burstCount < kBurstLimit) return;
        reason = QStringLiteral("repeated errors (%1)").arg(m_port.errorString());
    }
    m_lossQueued = true;
    // Qt is still inside its notifier here; the loss is handled (and the port
    // closed) once control is back in the event loop.
    QMetaObject::invokeMethod(
        &m_port,
        [this, gen = m_generation, reason] {
            if (gen == m_generation && m_lossQueued && onDeviceLost) onDeviceLost(reason);
        },
        Qt::QueuedConnection);
}
