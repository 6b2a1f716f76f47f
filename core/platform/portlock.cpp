/*
 * Guards a serial device against use by two programs through PID files in shared lock folders, and
 * finds out who holds a device by such a file or by a kernel flock. RealDevicePath and
 * LockFileNameFor turn a device name into the file name looked for; ReadPortLock classes what is
 * found there as alive, dead or unreadable. PortLock::acquire relies on that answer in each
 * folder, clears dead locks, then links its own file into place and keeps its descriptor open with
 * an flock until release. DeviceFlockHolder is a separate path that reads /proc and touches no
 * lock file.
 */
#include "core/platform/portlock.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

#ifdef Q_OS_UNIX
// Inode numbers repeat across file systems, so the device number has to match as well.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads through an open descriptor, so the content is that of the file
// that was locked, not of whatever the name points at by now.
// Opens a lock file as anybody may have planted it: a FIFO must not wait for
// a writer, a symbolic link is not followed.
int openLock(const QByteArray& path) {
    // O_NOCTTY keeps a terminal found under this name from becoming the controlling one. O_CLOEXEC
    // matters because removeDeadLock takes an flock on this descriptor, and a child that inherited
    // it would keep that flock.
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// What a file that is no regular file is, for the refusal.
QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    // Reached through the lstat in ReadPortLock; fstat on a descriptor from openLock does not
    // report a link, as O_NOFOLLOW refuses it.
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    return QStringLiteral("no regular file");
}

// A failed read gives an empty array, which parseLock reports as unreadable and not as dead, so
// the lock still counts as held.
QByteArray readHead(int fd) {
    QByteArray data(4096, Qt::Uninitialized);
    ssize_t n;
    do
        n = ::pread(fd, data.data(), size_t(data.size()), 0);
    while (n < 0 && errno == EINTR);
    data.resize(n > 0 ? n : 0);
    return data;
}

// Accepts a PID as text or as four raw bytes in this machine's byte order. "      4321\n" gives
// 4321 through the first line; the four characters "123\n" are all text and give 123. Empty
// content or a first line that is no number leaves the state Unreadable.
PortLockOwner parseLock(const QByteArray& content) {
    PortLockOwner owner;
    owner.state = PortLockOwner::Unreadable;
    // Four bytes with one that is not text are a binary PID, even when a byte
    // of it happens to be a digit followed by '\n' (2609 is "1\n\0\0").
    const bool binary =
        content.size() == 4 && std::any_of(content.begin(), content.end(), [](char c) {
            const uchar u = uchar(c);
            return u != '\n' && u != '\r' && u != '\t' && (u < 0x20 || u > 0x7e);
        });
    const QList<QByteArray> lines = content.split('\n');
    bool ok = false;
    qint64 pid = binary ? 0 : lines.value(0).trimmed().toLongLong(&ok);
    if (ok) {
        // Qt's lock files go on with the program and the host name; a lock
        // written on another machine that shares the folder is not ours to judge.
        const QByteArray host = lines.value(2).trimmed();
        if (!host.isEmpty() && host != QSysInfo::machineHostName().toUtf8()) {
            owner.state = PortLockOwner::Alive;
            owner.pid = pid;
            return owner;
        }
    } else if (content.size() == 4) {
        qint32 raw = 0;
        std::memcpy(&raw, content.constData(), 4);
        pid = raw;
        ok = true;
    }
    // kill() takes 0 and negative numbers as process groups, and a value above INT_MAX would
    // change in the cast to pid_t, so neither may reach the call below.
    if (!ok || pid <= 0 || pid > INT_MAX) return owner;
    owner.pid = pid;
    // Signal 0 delivers nothing and just tests for existence. ESRCH alone proves the process is
    // gone; EPERM means it exists under another user, so it counts as alive.
    owner.state =
        ::kill(pid_t(pid), 0) != 0 && errno == ESRCH ? PortLockOwner::Dead : PortLockOwner::Alive;
    return owner;
}
#endif

} // namespace

// The order matters to a PortLock given this list: it looks in all the folders, but writes its
// lock in the first one that is writable.
QStringList DefaultLockFolders() {
    QStringList folders = {QStringLiteral("/var/lock"),
                           QStringLiteral("/run/lock"),
                           QStringLiteral("/etc/locks"),
                           QStringLiteral("/var/spool/locks"),
                           QStringLiteral("/var/spool/uucp"),
                           QStringLiteral("/var/lock/lockdev"),
                           QStringLiteral("/tmp"),
                           QStringLiteral("/var/tmp")};
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (!folders.contains(temp)) folders << temp;
    return folders;
}

// Resolving links gives one device one lock name, whichever alias was asked for: a link in
// /dev/serial/by-id and the ttyUSB0 it points at both end as /dev/ttyUSB0. A path that does not
// exist gives an empty string and, if error is not null, the system's text; on success error is
// left as it was.
QString RealDevicePath(const QString& deviceName, QString* error) {
    const QString path =
        deviceName.startsWith(QLatin1Char('/')) ? deviceName : QStringLiteral("/dev/") + deviceName;
#ifdef Q_OS_UNIX
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real) {
        if (error) *error = systemError(errno);
        return {};
    }
    const QString out = QFile::decodeName(real);
    // realpath allocated this buffer with malloc because it was passed a null pointer.
    std::free(real);
    return out;
#else
    Q_UNUSED(error);
    return path;
#endif
}

// Expects a path already resolved by RealDevicePath. "/dev/ttyS0" becomes "LCK..ttyS0" and
// "/dev/pts/3" becomes "LCK..pts_3", so the name never contains a slash that would lead into a
// subfolder.
QString LockFileNameFor(const QString& devicePath) {
    QString name = devicePath;
    if (name.startsWith(QStringLiteral("/dev/"))) name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// A missing file returns the default owner. When the open fails, errno is left at the reason,
// which acquire uses to tell a shortage of descriptors from a lock it may not read.
PortLockOwner ReadPortLock(const QString& lockFilePath) {
    PortLockOwner owner;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(lockFilePath);
    const int fd = openLock(path);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return owner;
        owner.state = PortLockOwner::Unreadable;
        struct stat st {};
        // ELOOP may also come from links in the folder part of the path, so lstat confirms that
        // the last component itself is a link before it is called one.
        if (err == ELOOP && ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            owner.kind = kindOf(st.st_mode);
        // The lstat above may have overwritten errno, and acquire reads it after this returns.
        errno = err;
        return owner;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        owner.state = PortLockOwner::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        owner.state = PortLockOwner::Unreadable;
        owner.kind = kindOf(st.st_mode);
    } else {
        owner = parseLock(readHead(fd));
    }
    ::close(fd);
#else
    Q_UNUSED(lockFilePath);
#endif
    return owner;
}

// An unreadable lock counts as held, since nothing shows that its owner has ended.
bool LockFileHeld(const QString& lockFilePath) {
    const auto state = ReadPortLock(lockFilePath).state;
    return state == PortLockOwner::Alive || state == PortLockOwner::Unreadable;
}

// Empty when the process has ended or its entry cannot be opened; callers then show the bare PID.
QString ProcessCommandName(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    const QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
    // The kernel keeps 15 characters of a name ("quillon-headles"); the
    // program's own first argument has all of it, when it agrees.
    constexpr qsizetype kCommKept = 15;
    // A shorter name cannot have been cut, so cmdline need not be read.
    if (name.size() < kCommKept) return name;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return name;
    const QByteArray argv0 = cmdline.read(4096).split('\0').value(0);
    const QString full = QString::fromLocal8Bit(argv0.mid(argv0.lastIndexOf('/') + 1));
    // A program may change its argv[0], so it is believed only when it extends the kernel's name:
    // "quillon-headles" with "/usr/bin/quillon-headless" gives "quillon-headless".
    return full.startsWith(name) ? full : name;
}

#ifdef Q_OS_UNIX
namespace {
// The "MAJOR:MINOR:INODE" a lock line names a file by, as the kernel writes it.
QByteArray lockFileKey(const struct stat& st) {
    // The device number is that of the file system holding the node, not the serial device's own.
    // Major 8, minor 1, inode 131 gives "08:01:131"; the major and minor are hexadecimal, the
    // inode decimal.
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return QByteArray(key);
}

// True, with its PID, when the fields of a line of /proc/locks (or of a
// "lock:" line of fdinfo) are a granted flock on the file; a waiter's line
// starts with "->".
bool isFlockOn(const QList<QByteArray>& fields, const QByteArray& key, qint64* pid) {
    // With its number removed, a line reads: FLOCK ADVISORY WRITE 1234 08:01:131 0 EOF. Field 3 is
    // the PID and field 4 the key.
    if (fields.size() < 6 || fields[0] != "FLOCK") return false;
    if (fields[4] != key) return false;
    *pid = fields[3].toLongLong();
    return true;
}

// Columns are padded with runs of spaces, which simplified() folds into one. The leading "1:" is
// dropped so that the field positions are the same for both sources.
QList<QByteArray> lockFields(const QByteArray& line) {
    QList<QByteArray> fields = line.simplified().split(' ');
    if (!fields.isEmpty() && fields[0].endsWith(':')) fields.removeFirst();
    return fields;
}

// EPERM means the process exists but belongs to another user.
bool processAlive(qint64 pid) {
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// A process keeps the flock of a descriptor it inherited, while /proc/locks
// still names the one that took it; fdinfo shows who has it now.
qint64 flockHolderByFdinfo(const QByteArray& key) {
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& p : pids) {
        bool isPid = false;
        const qint64 pid = p.toLongLong(&isPid);
        if (!isPid || pid == ::getpid()) continue;
        const QDir fdinfo(QStringLiteral("/proc/%1/fdinfo").arg(p));
        for (const QString& fd : fdinfo.entryList(QDir::Files)) {
            QFile f(fdinfo.filePath(fd));
            // Processes may end during the scan, and those of other users may deny access, so a 0
            // from here means no holder was seen, not that there is none.
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QList<QByteArray> lines = f.readAll().split('\n');
            for (const QByteArray& line : lines) {
                if (!line.startsWith("lock:")) continue;
                qint64 ignored = 0;
                if (isFlockOn(lockFields(line.mid(5)), key, &ignored)) return pid;
            }
        }
    }
    return 0;
}
} // namespace
#endif

// Returns 0 when no flock is found or the device or /proc/locks cannot be read, the PID when the
// holder is known, and -1 when an flock exists but its holder could not be identified.
qint64 DeviceFlockHolder(const QString& realDevicePath) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(realDevicePath).constData(), &st) != 0) return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = lockFileKey(st);
    bool found = false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        qint64 pid = 0;
        if (!isFlockOn(lockFields(line), key, &pid)) continue;
        if (processAlive(pid)) return pid;
        // The process that took the flock is gone but the flock remains, so a descriptor was
        // passed on; the slower fdinfo scan is worth doing just in this case.
        found = true;
    }
    if (!found) return 0;
    const qint64 pid = flockHolderByFdinfo(key);
    return pid > 0 ? pid : -1;
#else
    Q_UNUSED(realDevicePath);
    return 0;
#endif
}

// Meant for a nonzero answer of DeviceFlockHolder: -1 gives the general text, and so would 0,
// which there stands for no flock found.
QString FlockHolderText(qint64 pid) {
    if (pid <= 0) return QStringLiteral("locked by another program");
#ifdef Q_OS_UNIX
    if (pid == ::getpid()) return QStringLiteral("already open in this program");
#endif
    const QString name = ProcessCommandName(pid);
    return name.isEmpty() ? QStringLiteral("in use by process %1").arg(pid)
                          : QStringLiteral("in use by %1 (pid %2)").arg(name).arg(pid);
}

PortLock::PortLock(QStringList folders) : m_folders(std::move(folders)) {}

PortLock::~PortLock() {
    release();
}

// Always false, so that a caller can record the error and return in one statement.
bool PortLock::fail(const QString& text, PortError::Kind kind) {
    m_error = text;
    m_errorKind = kind;
    return false;
}

// The order of the cases matters: the unreadable and dead states are dealt with first, so that the
// text naming a holder is built for a live owner.
bool PortLock::failBusy(const QString& lockPath, const PortLockOwner& owner) {
#ifdef Q_OS_UNIX
    if (owner.state == PortLockOwner::Unreadable && !owner.kind.isEmpty())
        return fail(QStringLiteral("port is busy: its lock %1 is %2, not a lock file that can be "
                                   "read; remove it if no program uses the port")
                        .arg(lockPath, owner.kind),
                    PortError::Kind::Busy);
    if (owner.state == PortLockOwner::Unreadable)
        return fail(
            QStringLiteral("port is busy: locked by %1, which names no process").arg(lockPath),
            PortError::Kind::Busy);
    if (owner.state == PortLockOwner::Dead)
        return fail(QStringLiteral("port is locked by %1 of process %2, which has ended, and "
                                   "the lock cannot be removed")
                        .arg(lockPath)
                        .arg(owner.pid),
                    PortError::Kind::Busy);
    QString holder;
    if (owner.pid == ::getpid()) {
        holder = QStringLiteral("already open in this program");
    } else {
        const QString name = ProcessCommandName(owner.pid);
        holder = name.isEmpty() ? QStringLiteral("in use by process %1").arg(owner.pid)
                                : QStringLiteral("in use by %1 (pid %2)").arg(name).arg(owner.pid);
    }
    return fail(QStringLiteral("port is busy, %1; lock file %2").arg(holder, lockPath),
                PortError::Kind::Busy);
#else
    Q_UNUSED(lockPath);
    Q_UNUSED(owner);
    return false;
#endif
}

// True when the name is free afterwards, which includes a file that was already gone; false leaves
// the lock in place.
bool PortLock::removeDeadLock(const QString& lockPath) {
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(lockPath);
    const int fd = openLock(path);
    if (fd < 0) return errno == ENOENT;
    // Whoever holds an flock on it is alive, whatever the content says; and
    // the content is read again under the flock, since the name may have
    // been taken over in between.
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    // The flock comes first, so that the checks after it are made while no other holder has it. If
    // another program replaced the file after the open, the descriptor still shows the old inode,
    // sameFile fails and the new lock stays.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        S_ISREG(opened.st_mode) && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named) &&
        parseLock(readHead(fd)).state == PortLockOwner::Dead)
        removed = ::unlink(path.constData()) == 0;
    ::close(fd);
    return removed;
#else
    Q_UNUSED(lockPath);
    return true;
#endif
}

// On success this object holds the lock file until release(); on failure the error text and kind
// are set and no file of its own is meant to stay. A lock held from an earlier call is given up
// first, even if the new one then fails.
bool PortLock::acquire(const QString& realDevicePath) {
    release();
    m_error.clear();
#ifndef Q_OS_UNIX
    Q_UNUSED(realDevicePath);
    return true;
#else
    const QString name = LockFileNameFor(realDevicePath);
    QString target; // the folder the new lock goes into
    for (const QString& folder : m_folders) {
        if (folder.isEmpty()) continue;
        const QString lockPath = QDir(folder).filePath(name);
        // ReadPortLock sets errno just when a call fails. A file that opens but holds no PID is
        // also Unreadable, and an old EMFILE would then be mistaken for its cause.
        errno = 0;
        const PortLockOwner owner = ReadPortLock(lockPath);
        // A lock that could not be opened for want of descriptors says
        // nothing about the port.
        if (owner.state == PortLockOwner::Unreadable && (errno == EMFILE || errno == ENFILE))
            return fail(systemError(errno));
        if (owner.state == PortLockOwner::Alive || owner.state == PortLockOwner::Unreadable)
            return failBusy(lockPath, owner);
        // The result is not needed: a dead lock that stays in another folder does not block the
        // port, and one in the target folder is met again by the link below.
        if (owner.state == PortLockOwner::Dead) removeDeadLock(lockPath);
        // The search goes on after a target is found, because a live lock in a later folder also
        // makes the port busy.
        if (target.isEmpty() && QFileInfo(folder).isDir() &&
            ::access(QFile::encodeName(folder).constData(), W_OK) == 0)
            target = folder;
    }
    if (target.isEmpty())
        return fail(QStringLiteral("no lock folder can be written (%1)")
                        .arg(m_folders.join(QStringLiteral(", "))),
                    PortError::Kind::Permission);

    const QString lockPath = QDir(target).filePath(name);
    const QByteArray finalName = QFile::encodeName(lockPath);
    // The temporary file lies in the target folder because link() cannot cross file systems.
    // mkostemp replaces the six X characters in place, so tempName then holds the real name used
    // for link and unlink.
    QByteArray tempName =
        QFile::encodeName(QDir(target).filePath(QStringLiteral("LTMP.%1.").arg(::getpid()))) +
        "XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(
            QStringLiteral("cannot write a lock in %1: %2").arg(target, systemError(errno)),
            PortErrorKindOfErrno(errno));
    // The PID is padded to ten characters and ends in a line feed, eleven bytes in all: 4321 is
    // written after six spaces.
    const QByteArray content = QByteArray::number(::getpid()).rightJustified(10) + '\n';
    // mkostemp creates the file readable by its owner alone, so the mode is widened for programs
    // of other users to read the PID. The flock is taken before the file gets its final name, so
    // removeDeadLock elsewhere never finds the new lock without it.
    const bool written =
        ::fchmod(fd, 0644) == 0 &&
        ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size()) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!written) {
        // Kept before unlink and close, which may change errno.
        const int err = errno;
        ::unlink(tempName.constData());
        ::close(fd);
        return fail(QStringLiteral("cannot write a lock in %1: %2").arg(target, systemError(err)),
                    PortErrorKindOfErrno(err));
    }

    // A dead holder's lock may reappear between the look above and the link;
    // a few rounds settle who wins.
    for (int round = 0; round < 3; ++round) {
        // link() fails with EEXIST instead of replacing a file, so of two programs just one gets
        // the name, and the file appears there with its content complete.
        if (::link(tempName.constData(), finalName.constData()) == 0) {
            ::unlink(tempName.constData());
            // The descriptor stays open because closing it would drop the flock; a value of 0 or
            // more is also how release() knows that a lock is held.
            m_fd = fd;
            m_path = lockPath;
            return true;
        }
        const int err = errno;
        if (err != EEXIST) {
            ::unlink(tempName.constData());
            ::close(fd);
            return fail(
                QStringLiteral("cannot create the lock %1: %2").arg(lockPath, systemError(err)),
                PortErrorKindOfErrno(err));
        }
        // Another round follows when the file has vanished since the failed link or was dead and
        // is now removed. In the other cases the port is busy.
        const PortLockOwner owner = ReadPortLock(lockPath);
        if (owner.state == PortLockOwner::Alive || owner.state == PortLockOwner::Unreadable ||
            (owner.state == PortLockOwner::Dead && !removeDeadLock(lockPath))) {
            ::unlink(tempName.constData());
            ::close(fd);
            return failBusy(lockPath, owner);
        }
    }
    ::unlink(tempName.constData());
    ::close(fd);
    return fail(QStringLiteral("cannot take the lock %1: it keeps changing").arg(lockPath));
#endif
}

// Does nothing when no lock is held, so the destructor and acquire may call it at any time.
void PortLock::release() {
#ifdef Q_OS_UNIX
    if (m_fd < 0) return;
    const QByteArray path = QFile::encodeName(m_path);
    struct stat mine {};
    struct stat named {};
    // The name is removed only while it still leads to the file this object created; a lock that
    // another program has since put there stays. Unlinking before the close keeps the flock until
    // the name is gone.
    if (::fstat(m_fd, &mine) == 0 && ::lstat(path.constData(), &named) == 0 &&
        sameFile(mine, named))
        ::unlink(path.constData());
    ::close(m_fd);
    m_fd = -1;
#endif
}
