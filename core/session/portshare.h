#pragma once
// Other programs on the monitored port (a file transfer with sx/sz, a script,
// expect) as clients of a local socket or a TCP listener, while the session
// shows and logs everything.
//
// Rules callers rely on:
//  - What a client writes goes to the port as read, byte for byte, through
//    write(); a client is read only while the port's output queue is short
//    (portQueued()), so a slow port holds the clients back through their
//    sockets instead of losing their bytes. resume() reads on once the queue
//    has shrunk.
//  - What the port receives goes to every client through portData(), as
//    read. Each client has a bounded output queue: a client that falls
//    further behind is dropped with a line, and never holds up the others or
//    the receive path.
//  - clientsChanged() says how many clients there are: while there are none
//    the receive path has nothing to hand over.
//  - A Unix socket is made with the user's rights only (0600), or 0660 with
//    the group named. A socket left by a dead run is replaced; one that
//    somebody listens on is refused, and so is anything at the path that is
//    no socket, which is left alone. A TCP listener on an address other than
//    loopback is refused unless any address is allowed.
//  - A virtual port (pty:PATH, see PtyLink) is a client from listen() to
//  close(), tagged "[pty]" ("[pty 2]" ... when there are several); a line
//  setting its program makes is handed on through lineSettingsAsked().
//  - Several addresses, separated by commas, share the port at once: any
//  number of virtual ports, at most one socket of each kind.
//  - Both listen with the system's backlog (SOMAXCONN), so a burst of
//    clients waits to be taken instead of being refused. Out of file
//    descriptors, accepting pauses kAcceptPauseMs and tries again, said in
//    one line for as long as it listens: the clients wait in the backlog.
#include "core/session/ptylink.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QIODevice;

struct ShareAddress {
    enum class Kind { None, Unix, Tcp, Pty };
    Kind kind = Kind::None;
    QString path;   // Unix, Pty (empty: in PtyLink::defaultFolder())
    QString host;   // Tcp, as written
    quint16 port = 0;
    QString error;  // why the text is no address; empty when it is one
};

// "unix:PATH", "tcp:HOST:PORT" (an IPv6 host in brackets) or "tcp:PORT"
// (loopback); an empty text is no share (Kind::None, no error).
ShareAddress ParseShareAddress(const QString& text);
// Several of them, separated by commas; the first error, if any, in error.
struct ShareAddresses {
    QList<ShareAddress> list;
    QString error;
};
ShareAddresses ParseShareAddresses(const QString& text);

class PortShare : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString address;         // as ParseShareAddress takes it
        bool anyAddress = false; // a TCP listener may take other hosts
        QString group;           // the Unix socket's group, 0660; empty: 0600
        QString device;          // the port's name, for a virtual port's default link
        bool operator==(const Options&) const = default;
    };
    // Bytes the port still has to write, or -1 while it cannot take any.
    using QueuedFunction = std::function<qint64()>;
    // Client bytes to the port, with the client's tag ("[unix 1]").
    using WriteFunction = std::function<void(const QByteArray& data, const QString& tag)>;
    // A line for the view and the text log.
    using NoteFunction = std::function<void(const QByteArray& line)>;

    // A client is read while the port holds less than this.
    static constexpr qint64 kPortQueueLimit = 64 * 1024;
    // A client is dropped once this much waits for it and it has taken
    // nothing for kClientStallMs: a reading client that falls behind for a
    // moment (descheduled during a burst) is kept.
    static constexpr qint64 kClientQueueLimit = 4 * 1024 * 1024;
    static constexpr int kClientStallMs = 2000;
    // And at once beyond this, however it reads.
    static constexpr qint64 kClientQueueHardLimit = 32 * 1024 * 1024;
    // A connection that cannot be accepted stays pending, and the socket
    // readable: accepting rests this long rather than spinning on it.
    static constexpr int kAcceptPauseMs = 250;

    PortShare(QueuedFunction portQueued, WriteFunction write, NoteFunction note,
              QObject* parent = nullptr);
    ~PortShare() override;

    // Listens as asked, after closing what listened before; false with the
    // reason in error() when refused. Options without an address only close.
    bool listen(const Options& options);
    // Disconnects every client and stops listening (a Unix socket file goes).
    void close();
    bool isListening() const;
    const Options& options() const { return m_options; }
    // Where it listens, as an address ("tcp:127.0.0.1:40312"); empty while not.
    QString listeningAddress() const { return m_listening; }
    QString error() const { return m_error; }
    int clientCount() const { return int(m_clients.size() + m_ptys.size()); }
    // The virtual ports made, in the order of the addresses.
    QList<const PtyLink*> virtualPorts() const;
    // The port's line settings, shown by the virtual ports.
    void setLine(const LineParameters& line);

    // One chunk the port received, to every client.
    void portData(const QByteArray& data);
    // The port's queue shrank (or the port opened): read the clients on.
    void resume();

Q_SIGNALS:
    void clientsChanged(int count);
    // The program on a virtual port set these line settings.
    void lineSettingsAsked(const LineParameters& line, const QString& tag);

private:
    struct Client {
        QIODevice* socket = nullptr;
        QString tag;
        bool dropped = false;
        QElapsedTimer progress; // since it last took bytes, or had nothing waiting
    };
    // Drops the clients beyond the limits; true while any has more than
    // kClientQueueLimit waiting.
    bool dropStalled(qint64 adding);
    bool listenUnix(const ShareAddress& a);
    bool listenTcp(const ShareAddress& a);
    bool openPty(const ShareAddress& a, const QString& tag);
    // Reads the virtual ports on while the port's queue is short.
    bool readPtys();
    void acceptUnix();
    void pauseAccepting(const QString& why);
    void resumeAccepting();
    void addClient(QIODevice* socket, const QString& tag);
    void removeClient(Client* client, const QByteArray& why);
    void readClients();
    bool refuse(const QString& why);

    QueuedFunction m_portQueued;
    WriteFunction m_write;
    NoteFunction m_note;
    Options m_options;
    QString m_error;
    QString m_listening;
    QSocketNotifier* m_local = nullptr; // the Unix socket's
    int m_listenFd = -1;
    QTcpServer* m_tcp = nullptr;
    // The socket file made, to remove it only while it is still ours.
    QString m_socketPath;
    quint64 m_socketDev = 0;
    quint64 m_socketIno = 0;
    int m_unixCount = 0; // Unix clients so far, for their tags
    std::list<std::unique_ptr<Client>> m_clients;
    bool m_reading = false;
    QTimer m_stallCheck; // while a client is behind, and no data come to check it
    QTimer m_acceptPause;
    bool m_acceptPauseSaid = false;
    std::vector<std::unique_ptr<PtyLink>> m_ptys;
    LineParameters m_line;
};
