/*
 * Offers a serial line's bytes to another program through a pseudo-terminal and a symbolic link to
 * its slave side. open() checks the folder, sets up both ends and makes the link last; a failing
 * step goes through refuse(), which closes whatever exists by then. Program bytes arrive in
 * onReadable() and leave as dataRead(), while port bytes enter write() and wait in m_queue when
 * the terminal is full, for onWritable() to flush. m_line holds the settings last known on both
 * sides, so that checkSettings() reports only real differences.
 */
#include "core/session/ptylink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr qsizetype kReadPiece = 16 * 1024;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct SpeedRow {
    int baud;
    speed_t speed;
};
// Read in both directions: baudOf() gives 0 and speedOf() gives B0 for a rate without a row, and
// the callers treat these as "unknown".
constexpr SpeedRow kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

int baudOf(speed_t speed) {
    for (const SpeedRow& r : kSpeeds)
        if (r.speed == speed) return r.baud;
    return 0;
}

speed_t speedOf(int baud) {
    for (const SpeedRow& r : kSpeeds)
        if (r.baud == baud) return r.speed;
    return B0;
}

// The line a terminal's settings say (flow is not the program's to set here).
LineParameters lineOf(const termios& t, const LineParameters& base) {
    // Starts from base so that whatever termios is not asked for here keeps its value.
    LineParameters line = base;
    line.baud = baudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    // PARENB decides first, since PARODD and CMSPAR mean nothing without it. With it, PARODD alone
    // is 'O', and CMSPAR with PARODD is 'M'.
    if (!(t.c_cflag & PARENB))
        line.parity = 'N';
    else if (t.c_cflag & CMSPAR)
        line.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        line.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    return line;
}

// Changes only speed and framing in t; the other flags stay. A baud rate without a row leaves the
// speed as it was, because writing B0 would ask the terminal to hang up.
void setLine(termios& t, const LineParameters& line) {
    const speed_t speed = speedOf(line.baud);
    if (speed != B0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    // The old bits must go first: the size is a field of several bits, so OR-ing CS7 onto CS8
    // would still read as CS8.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= line.dataBits == 5 ? CS5 : line.dataBits == 6 ? CS6 : line.dataBits == 7 ? CS7 : CS8;
    switch (line.parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (line.stopBits != 0) t.c_cflag |= CSTOPB;
}

// Stop bits count only as zero or not, since termios has one bit for them: a stopBits of 1 is set
// as CSTOPB and read back by lineOf() as 2, which must not look like a change.
bool sameLine(const LineParameters& a, const LineParameters& b) {
    return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
           (a.stopBits != 0) == (b.stopBits != 0);
}
} // namespace

PtyLink::PtyLink(const QString& tag, QObject* parent) : QObject(parent), m_tag(tag) {}

PtyLink::~PtyLink() {
    close();
}

QString PtyLink::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(base).filePath(QStringLiteral("quillon"));
}

// The caller has built the text, errno included, before close() runs and can overwrite errno.
// close() leaves m_error alone, so the reason survives.
bool PtyLink::refuse(const QString& why) {
    m_error = why;
    close();
    return false;
}

bool PtyLink::open(const QString& requested, const LineParameters& line, bool ownFolder) {
    close();
    m_error.clear();
    QString path = requested;
    if (path.isEmpty()) return refuse(QStringLiteral("pty: needs a path"));
    // Made absolute so that close() finds the same link even if the working directory changes
    // meanwhile.
    path = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    if (ownFolder) {
        // Ours, private; made here when missing.
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(QStringLiteral("cannot make the folder %1: %2").arg(folder, systemError(errno)));
    }
    struct stat st {};
    if (::stat(folderName.constData(), &st) != 0)
        return refuse(QStringLiteral("cannot use the folder %1: %2").arg(folder, systemError(errno)));
    if (!S_ISDIR(st.st_mode)) return refuse(QStringLiteral("%1 is no folder").arg(folder));
    // Somebody else who may write there could swap the link under the program.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return refuse(QStringLiteral("%1 is writable by everybody without the sticky bit, so "
                                     "anybody could replace the link; choose a folder of your own")
                          .arg(folder));
    // Root's folders pass too: a /tmp owned by root with mode 1777 gets through this check and the
    // sticky-bit one.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return refuse(QStringLiteral("%1 belongs to another user").arg(folder));
    const QByteArray linkName = QFile::encodeName(path);
    // lstat() looks at the link itself, so a dangling link counts as existing too.
    if (::lstat(linkName.constData(), &st) == 0)
        return refuse(QStringLiteral("%1 exists (%2); it is left alone")
                          .arg(path, S_ISLNK(st.st_mode)  ? QStringLiteral("a link")
                                     : S_ISDIR(st.st_mode) ? QStringLiteral("a folder")
                                                           : QStringLiteral("a file")));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) return refuse(QStringLiteral("no pseudo-terminal: %1").arg(systemError(errno)));
    // Stored at once, so that a refusal further down closes it.
    m_master = master;
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
        return refuse(QStringLiteral("cannot set up the pseudo-terminal: %1").arg(systemError(errno)));
    m_slaveName = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_slave < 0) return refuse(QStringLiteral("cannot open %1: %2").arg(m_slaveName, systemError(errno)));
    termios t {};
    if (::tcgetattr(m_slave, &t) != 0)
        return refuse(QStringLiteral("cannot read the settings of %1: %2").arg(m_slaveName, systemError(errno)));
    // Must come before setLine(): cfmakeraw() itself selects 8 data bits without parity and would
    // undo a 7E1 line.
    cfmakeraw(&t);
    // Every later change of the settings wakes the master (packet mode).
    t.c_lflag |= EXTPROC;
    setLine(t, line);
    if (::tcsetattr(m_slave, TCSANOW, &t) != 0)
        return refuse(QStringLiteral("cannot set up %1: %2").arg(m_slaveName, systemError(errno)));
    int on = 1;
    if (::ioctl(master, TIOCPKT, &on) != 0)
        return refuse(QStringLiteral("no packet mode on the pseudo-terminal: %1").arg(systemError(errno)));
    // Kept as read back from t, the form checkSettings() compares with later.
    m_line = lineOf(t, line);

    // Never replaces what is there, never follows a link.
    if (::symlink(name, linkName.constData()) != 0)
        return refuse(QStringLiteral("cannot make the link %1: %2").arg(path, systemError(errno)));
    // Set only once the link is made: a refusal before this leaves m_path empty, and close() then
    // touches no link.
    m_path = path;

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyLink::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // Off until bytes wait; a terminal with room is writable all the time and would fire without
    // end.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyLink::onWritable);
    m_queue.clear();
    m_queueAt = 0;
    m_dropped = false;
    m_progress.start();
    m_readingWanted = true;
    return true;
}

// May be called repeatedly and on a half-opened link. The notifiers go before the descriptors they
// watch are closed.
void PtyLink::close() {
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (!m_path.isEmpty()) {
        // Only our link goes: not one that took its place since.
        const QByteArray linkName = QFile::encodeName(m_path);
        char target[256] = {};
        // readlink() adds no terminating zero, so the length n is passed on to the comparison.
        const ssize_t n = ::readlink(linkName.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, n) == m_slaveName) ::unlink(linkName.constData());
        m_path.clear();
    }
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_slave = m_master = -1;
    m_queue.clear();
    m_queueAt = 0;
    m_pending.clear();
}

void PtyLink::showLine(const LineParameters& line) {
    if (m_slave < 0) return;
    termios t {};
    if (::tcgetattr(m_slave, &t) != 0) return;
    setLine(t, line);
    // Set before tcsetattr(), so that the wake-up it causes finds nothing new and our own change
    // is not reported back as the program's.
    m_line = lineOf(t, line);
    ::tcsetattr(m_slave, TCSANOW, &t);
}

void PtyLink::setReading(bool on) {
    m_readingWanted = on;
    if (m_readNotifier) m_readNotifier->setEnabled(on);
}

void PtyLink::readNow() {
    if (!m_readingWanted) return;
    if (!m_pending.isEmpty()) {
        // Emptied before the signal, because a receiver may call keep() during it; those bytes
        // then land in a fresh m_pending.
        const QByteArray data = std::exchange(m_pending, {});
        Q_EMIT dataRead(data);
    }
    // Asked again because the receiver may have stopped reading or closed the link during the
    // signal.
    if (m_readingWanted && m_master >= 0) onReadable();
}

void PtyLink::onReadable() {
    if (m_master < 0) return;
    if (!m_readingWanted) {
        m_readNotifier->setEnabled(false);
        return;
    }
    // Packet mode: each read begins with a status byte, 0 before data.
    char buffer[kReadPiece + 1];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0) return; // EAGAIN, or EIO while no program has it open
    // A nonzero status byte comes without data, so returning here loses none.
    if (buffer[0] != TIOCPKT_DATA) {
        checkSettings();
        return;
    }
    // A program that cleared EXTPROC changes settings without a wake-up:
    // they are looked at again with its bytes.
    checkSettings();
    // Comes after checkSettings(), so a receiver hears of a new baud rate before the bytes that
    // came with it. A read of 6 bytes hands on 5.
    if (n > 1) Q_EMIT dataRead(QByteArray(buffer + 1, n - 1));
}

void PtyLink::checkSettings() {
    termios t {};
    // On a master, the slave's settings.
    if (::tcgetattr(m_master, &t) != 0) return;
    const LineParameters line = lineOf(t, m_line);
    // With a speed that has no row, m_line stays as it is: other changes made along with it are
    // reported once a listed speed is set.
    if (sameLine(line, m_line) || line.baud == 0) return;
    m_line = line;
    Q_EMIT lineSettingsChanged(line);
}

int PtyLink::heldForProgram() const {
    int n = 0;
    return ::ioctl(m_slave, FIONREAD, &n) == 0 ? n : 0;
}

void PtyLink::write(const QByteArray& data) {
    if (m_master < 0 || data.isEmpty()) return;
    if (m_dropped) {
        // What the terminal holds for it shrank, or it held nothing though
        // bytes went in since: the program reads. (The kernel moves written
        // bytes to the terminal a moment later, so one taken at once may
        // look read; that costs at most another drop.)
        const int held = heldForProgram();
        // With m_held at 4000, a held of 1000 means the program reads; 4000 again means it does
        // not. Zero counts only if the last write put bytes in, so the first write after a drop is
        // a mere trial.
        const bool reads = held < m_held || (held == 0 && m_wroteSince);
        m_held = held;
        if (!reads) {
            // Only as much as the terminal takes; the rest is lost to it.
            const ssize_t n = ::write(m_master, data.constData(), size_t(data.size()));
            const qint64 took = n > 0 ? n : 0;
            m_wroteSince = took > 0;
            // Of 1000 bytes with 300 taken, 700 are added.
            m_discarded += data.size() - took;
            return;
        }
        m_dropped = false;
        Q_EMIT note("Share: " + m_tag.toLocal8Bit() + " reads again (" +
                    QByteArray::number(m_discarded) + " bytes were discarded for it).");
    }
    // The stall time runs from when bytes begin to wait; without this, a quiet hour before them
    // would count as a stall.
    if (queued() == 0) m_progress.restart();
    // Written at once while the terminal takes it: no copy in the queue.
    if (queued() == 0) {
        const ssize_t n = ::write(m_master, data.constData(), size_t(data.size()));
        const qsizetype took = n > 0 ? qsizetype(n) : 0;
        if (took > 0) m_progress.restart();
        // A failed write counts as 0 taken, so all of data is queued.
        if (took < data.size()) m_queue.append(QByteArrayView(data).sliced(took));
    } else {
        m_queue.append(data);
    }
    flushQueue();
    const qint64 queued = this->queued();
    // 5 MiB waiting is kept while the last progress is at most 2000 ms old; above 32 MiB the age
    // no longer matters.
    if (queued > kClientQueueHardLimit ||
        (queued > kClientQueueLimit && m_progress.elapsed() > kClientStallMs)) {
        m_queue.clear();
        m_queueAt = 0;
        // What the terminal still holds for it goes too.
        ::tcflush(m_slave, TCIFLUSH);
        m_dropped = true;
        m_wroteSince = false;
        m_held = 0;
        m_discarded = queued;
        m_writeNotifier->setEnabled(false);
        Q_EMIT note("Share: " + m_tag.toLocal8Bit() + " dropped: it fell " +
                    QByteArray::number(kClientQueueLimit >> 20) +
                    " MiB behind the port; what it does not read is discarded until it reads again.");
    }
}

void PtyLink::flushQueue() {
    while (queued() > 0) {
        const ssize_t n = ::write(m_master, m_queue.constData() + m_queueAt, size_t(queued()));
        if (n > 0) {
            // The front is dropped by moving a start, not the bytes behind it.
            m_queueAt += n;
            m_progress.restart();
            continue;
        }
        // Other failures, such as a full terminal, leave the rest queued for the write notifier.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (queued() == 0) {
        m_queue.clear();
        m_queueAt = 0;
    } else if (m_queueAt > m_queue.size() / 2) {
        // Moves the rest only once more than half is written: with 6 of 10 MiB gone, 4 are moved.
        // Small writes thus don't each shift the whole queue.
        m_queue.remove(0, m_queueAt);
        m_queueAt = 0;
    }
    if (m_writeNotifier) m_writeNotifier->setEnabled(queued() > 0);
}

void PtyLink::onWritable() {
    if (m_dropped) {
        m_writeNotifier->setEnabled(false);
        return;
    }
    flushQueue();
}
