/*
 * Turns file system notifications about a device path into a single changed() signal. arm() works
 * out which folders matter and addWatch() subscribes to them; on Linux, readEvents() then drains
 * the inotify queue, matches what it finds against m_targets, and rebuilds the watches when the
 * path's surroundings have shifted. The same disarm() and arm() pair serves the first start, a
 * rebuild and the fallback watcher, so watches are replaced and never patched. An empty m_path
 * means stopped, which the deferred steps check before acting.
 */
#include "core/platform/devicewatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

// An empty path or a failed stat returns the default identity, so two absent nodes compare equal;
// check exists before reading equality as "same device".
NodeIdentity NodeIdentity::of(const QString& path, bool followLinks) {
    NodeIdentity id;
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty() || (followLinks ? ::stat(name.constData(), &st)
                                       : ::lstat(name.constData(), &st)) != 0)
        return id;
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
#ifdef Q_OS_LINUX
    id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#else
    // Whole seconds only here, so a node replaced within the same second under the same device and
    // inode numbers compares equal.
    id.changedNs = qint64(st.st_ctime) * 1000000000;
#endif
    return id;
}

namespace {
// The nearest folder on the way to path that exists ("/" at worst).
QString nearestExisting(QString folder) {
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        // The root is its own parent, which ends the climb. With only /dev present,
        // /dev/serial/by-id goes to /dev/serial and then to /dev.
        if (up == folder) break;
        folder = up;
    }
    return folder;
}

// The path itself and, for a link, the path it names (dangling or not).
QStringList namesOf(const QString& path, bool followLink) {
    QStringList names{QFileInfo(path).absoluteFilePath()};
    const QFileInfo info(path);
    if (followLink && info.isSymLink()) {
        const QString target = info.symLinkTarget();
        if (!target.isEmpty() && !names.contains(target)) names << target;
    }
    return names;
}
} // namespace

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {}

DeviceWatch::~DeviceWatch() {
    stop();
}

void DeviceWatch::watch(const QString& path, const QStringList& lockFolders, bool followLink) {
    stop();
    m_path = path;
    m_lockFolders = lockFolders;
    m_followLink = followLink;
#ifdef Q_OS_LINUX
    // Non-blocking is essential: readEvents() reads until a read fails, and would otherwise hang
    // the calling thread once the queue is empty.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatch::onEvents);
    }
#endif
    arm();
}

void DeviceWatch::stop() {
    // Must come before the descriptor is closed below, since removing the watches needs it open.
    disarm();
    m_path.clear();
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // Stop may be called from a handler of changed(), inside onEvents.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
#ifdef Q_OS_LINUX
    if (m_fd >= 0) ::close(m_fd);
#endif
    m_fd = -1;
}

void DeviceWatch::arm() {
    for (const QString& name : namesOf(m_path, m_followLink)) {
        const QFileInfo info(name);
        const QString folder = info.absolutePath();
        if (QFileInfo(folder).isDir())
            addWatch(folder, {Target::Name, info.fileName()});
        else
            addWatch(nearestExisting(folder), {Target::Ancestor, {}});
    }
    for (const QString& folder : m_lockFolders)
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) addWatch(folder, {Target::Locks, {}});
}

void DeviceWatch::addWatch(const QString& folder, Target target) {
#ifdef Q_OS_LINUX
    if (m_fd < 0) return;
    // A link and its target, or a lock folder, may share one folder, and inotify then returns the
    // same descriptor. IN_MASK_ADD merges the masks where a plain second call would replace the
    // first; the matching targets pile up in one m_targets list.
    uint32_t mask = IN_ONLYDIR | IN_MASK_ADD | IN_DELETE_SELF | IN_MOVE_SELF;
    switch (target.kind) {
    case Target::Name:
        mask |= IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
        break;
    case Target::Ancestor:
        mask |= IN_CREATE | IN_MOVED_TO;
        break;
    case Target::Locks:
        mask |= IN_DELETE | IN_MOVED_FROM;
        break;
    }
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
    if (wd >= 0) m_targets[wd].append(target);
#else
    if (!m_fallback) {
        m_fallback = new QFileSystemWatcher(this);
        connect(m_fallback, &QFileSystemWatcher::directoryChanged, this, [this] {
            disarm();
            arm();
            Q_EMIT changed();
        });
    }
    Q_UNUSED(target);
    m_fallback->addPath(folder);
#endif
}

void DeviceWatch::disarm() {
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        for (auto it = m_targets.cbegin(); it != m_targets.cend(); ++it)
            ::inotify_rm_watch(m_fd, it.key());
#endif
    // Removing a watch queues an IN_IGNORED event for it; with the entry gone, readEvents() skips
    // that event and does not take it for a lost folder.
    m_targets.clear();
    // disarm() may run inside the watcher's own signal.
    if (m_fallback) m_fallback->deleteLater();
    m_fallback = nullptr;
}

void DeviceWatch::onEvents() {
    // Emitted last, after the queue is drained and the watches rebuilt, so a handler may call
    // stop() or watch().
    if (readEvents(false)) Q_EMIT changed();
}

void DeviceWatch::forgetLockEvents() {
    // Anything else that happened meanwhile is still told, from the event loop.
    if (readEvents(true)) QTimer::singleShot(0, this, [this] {
            // stop() may have run before this posted call arrives.
            if (watching()) Q_EMIT changed();
        });
}

bool DeviceWatch::readEvents(bool dropLocks) {
#ifdef Q_OS_LINUX
    if (m_fd < 0) return false;
    bool relevant = false;
    bool rearm = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // Records vary in length: ev->len counts the name with its zero padding, so "ttyUSB0"
            // takes 16 bytes after the 16-byte header and the next record starts 32 further on.
            at += ssize_t(sizeof(inotify_event) + ev->len);
            const auto targets = m_targets.constFind(ev->wd);
            if (targets == m_targets.cend()) continue; // from a watch already removed
            const QString name = ev->len ? QFile::decodeName(ev->name) : QString();
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A watched folder went away: watch its parent instead.
                rearm = relevant = true;
                continue;
            }
            for (const Target& t : *targets) {
                switch (t.kind) {
                case Target::Name:
                    if (name == t.name) rearm = relevant = true;
                    break;
                case Target::Ancestor:
                    rearm = relevant = true;
                    break;
                case Target::Locks:
                    // No rebuild for a lock removal, as the watched folders are unchanged.
                    if (!dropLocks && name.startsWith(QLatin1String("LCK.."))) relevant = true;
                    break;
                }
            }
        }
    }
    // Done after the loop because disarm() empties m_targets, which the loop is still reading; a
    // burst of events also costs just one rebuild.
    if (rearm && watching()) {
        // A link may point elsewhere now, or a folder on the way exists.
        disarm();
        arm();
    }
    return relevant;
#else
    Q_UNUSED(dropLocks);
    return false;
#endif
}
