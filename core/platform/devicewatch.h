#pragma once
// Waiting for a device path to come back, at no cost while nothing happens.
//
// A watch on a path (a device node, or a link to one such as
// /dev/serial/by-id/...) emits changed() when something happened that may
// make the path openable again:
//  - the name was created, moved in or had its attributes changed in its
//    folder (udev sets owner and mode after creating a node); for a link the
//    same for the name it points at, in that folder;
//  - a missing folder on the way was created: the watch sits on the nearest
//    folder that exists and climbs down as folders appear;
//  - a lock file was removed from one of the lock folders (a port given up).
// Events about other names in the same folders are dropped here, so a busy
// /dev costs next to nothing. The device itself is never opened or touched.
//
// On Linux this is one inotify descriptor under a socket notifier; elsewhere
// a QFileSystemWatcher on the same folders, without the name filter.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QSocketNotifier;

// Tells one device node from another that took the same name later (a
// pseudo-terminal number used again, a USB adapter plugged back in).
struct NodeIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedNs = 0; // status change time: a new node gets a new one
    // The node a path leads to now, links followed, or with followLinks
    // false the link itself.
    static NodeIdentity of(const QString& path, bool followLinks = true);
    bool operator==(const NodeIdentity&) const = default;
};

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

    // Starts watching path (replacing any earlier watch). With followLink
    // false a link's target folder is not watched: only a change of the link
    // itself counts.
    void watch(const QString& path, const QStringList& lockFolders, bool followLink = true);
    void stop();
    bool watching() const { return !m_path.isEmpty(); }
    // Drops the lock removals seen so far: a failed open of the watched
    // device takes and gives back a lock of its own, which is no change.
    void forgetLockEvents();

Q_SIGNALS:
    void changed();

private:
    struct Target {
        enum Kind { Name, Ancestor, Locks } kind;
        QString name; // for Name: the entry looked for
    };
    void arm();
    void disarm();
    void addWatch(const QString& folder, Target target);
    void onEvents();
    // Reads what inotify holds; true when something worth a look happened.
    bool readEvents(bool dropLocks);

    QString m_path;
    QStringList m_lockFolders;
    bool m_followLink = true;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QList<Target>> m_targets; // by watch descriptor
    QFileSystemWatcher* m_fallback = nullptr;
};
