#pragma once
// Serial port locks as the serial tools of a Unix system share them: a file
// "LCK..<device>" in a lock folder such as /var/lock that holds the PID of
// the program using the port.
//
// Rules callers rely on:
//  - A lock names the real device: symbolic links are resolved first, so
//    /dev/serial/by-id/... and the /dev/ttyUSB0 it points at share one lock.
//  - A lock counts while its holder lives. The PID is read in the ASCII form
//    (ten padded digits and a newline; Qt's lock files start the same way)
//    or the old binary form (a 4-byte int). The holder is dead only when
//    kill(pid, 0) fails with ESRCH; a lock that names no PID is honoured.
//  - Taking a lock is atomic: the file is written under a temporary name and
//    hard-linked into place, so nobody reads a half-written lock, and two
//    takers never both win.
//  - While held, the lock file stays open with an flock() on it. Qt's
//    QLockFile, which other Qt programs use on the same name, deems a lock
//    stale when it lacks Qt's extra lines or is older than 30 s, but never
//    removes one somebody holds an flock on. Stale locks are removed here the
//    same way, so neither side removes a lock the other holds.
//  - release() removes the file only while it is still the one this object
//    created.
//  - A lock is opened without waiting and without following a symbolic
//    link, and read only when it is a regular file: anybody may plant a
//    FIFO (whose open would wait for a writer) or a link in /run/lock or
//    /tmp. Anything else keeps the port taken, as a lock that cannot be
//    read, and the refusal says what it is.
#include "core/platform/porterror.h"

#include <QString>
#include <QStringList>

// Where serial tools keep their locks, in the order they are looked at; a
// new lock goes into the first one that can be written.
QStringList DefaultLockFolders();

// "/dev/ttyUSB0" for "ttyUSB0", symbolic links resolved; empty with
// *error set (the system's words) when the device does not exist.
QString RealDevicePath(const QString& deviceName, QString* error = nullptr);

// The lock file name of a device: "LCK.." + the path below /dev with '/'
// written as '_' ("LCK..ttyUSB0", "LCK..pts_3").
QString LockFileNameFor(const QString& devicePath);

struct PortLockOwner {
    enum State { NoLock, Alive, Dead, Unreadable };
    State state = NoLock;
    qint64 pid = 0;
    // What an Unreadable lock is, when it is no regular file: "a FIFO".
    QString kind;
};
PortLockOwner ReadPortLock(const QString& lockFilePath);

// True when the lock file keeps its port taken: a live holder, or a content
// that names none (kept on the safe side).
bool LockFileHeld(const QString& lockFilePath);

// The command name of a running process, empty when it cannot be read.
QString ProcessCommandName(qint64 pid);

// Serial tools such as picocom and tio mark a port they use with an
// flock(LOCK_EX) on the device itself, with no lock file. The process that
// holds such a lock on a device (a path RealDevicePath gave), looked up in
// /proc/locks and, when that names no live process, in /proc/<pid>/fdinfo;
// 0 when nobody holds one, -1 when somebody does but cannot be named.
qint64 DeviceFlockHolder(const QString& realDevicePath);
// "in use by picocom (pid 42)", or the best that can be said of a holder
// DeviceFlockHolder gave.
QString FlockHolderText(qint64 pid);

class PortLock {
public:
    explicit PortLock(QStringList folders = DefaultLockFolders());
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock of a device (a path RealDevicePath gave). False, with
    // errorText() saying who holds the port, when another live holder has it
    // or no lock can be written.
    bool acquire(const QString& realDevicePath);
    void release();
    bool held() const { return m_fd >= 0; }
    QString lockFilePath() const { return m_path; }
    QString errorText() const { return m_error; }
    PortError error() const { return {m_errorKind, m_error}; }

    void setFolders(const QStringList& folders) { m_folders = folders; }

private:
    bool fail(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    bool failBusy(const QString& lockPath, const PortLockOwner& owner);
    // Removes a lock of a dead holder unless someone holds it; false when it
    // turned out to be held.
    bool removeDeadLock(const QString& lockPath);

    QStringList m_folders;
    int m_fd = -1;
    QString m_path;
    QString m_error;
    PortError::Kind m_errorKind = PortError::Kind::None;
};
