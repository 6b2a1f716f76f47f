/*
 * Bridges bytes between one port, reached through the callbacks given to the constructor, and
 * socket clients and virtual ports. listen() parses the address list and opens each entry;
 * accepted sockets then enter through addClient(), which wires their signals and reads them at
 * once. Towards the port, readClients() and the dataRead handler in openPty() test the queue and
 * hand pieces to m_write; the owner must call resume() after the queue shrinks, or held clients
 * stay unread. Towards the clients, portData() writes each chunk to all of them after
 * dropStalled() has removed those too far behind. close() undoes everything and also runs before
 * each new listen().
 */
#include "core/session/portshare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Bytes taken from one client at a time, so that several take turns.
constexpr qint64 kReadPiece = 16 * 1024;
// What the socket layer holds for us per client before it stops reading.
constexpr qint64 kClientReadBuffer = 64 * 1024;

// The callers save errno before any further system call, since a later close() or unlink() may
// overwrite it.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString hostText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) return QHostAddress(ip4).toString();
    return QLatin1Char('[') + address.toString() + QLatin1Char(']');
}

// Whether somebody accepts connections on the socket file at path.
bool socketAnswers(const sockaddr_un& addr, int& error) {
    // A trial connection is the test: the socket file outlives the process that bound it, so its
    // presence alone says nothing about a listener.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = errno;
        return false;
    }
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Taken before the close below, which could change errno. The caller needs the exact code,
    // because only ECONNREFUSED lets it remove the file.
    error = rc == 0 ? 0 : errno;
    ::close(probe);
    return rc == 0;
}
} // namespace

// The result is told apart by two members: an empty text gives Kind::None without an error, a bad
// one Kind::None with an error. A caller that looks at the kind alone would take a typing mistake
// for "no share".
ShareAddress ParseShareAddress(const QString& text) {
    ShareAddress a;
    const QString t = text.trimmed();
    if (t.isEmpty()) return a;
    const auto fail = [&a, &t](const QString& why) {
        a.kind = ShareAddress::Kind::None;
        a.error = QStringLiteral("\"%1\" is no share address: %2").arg(t, why);
        return a;
    };
    if (t.startsWith(QLatin1String("pty:")) || t == QLatin1String("pty")) {
        a.kind = ShareAddress::Kind::Pty;
        // For a bare "pty" the position 4 lies past the end and mid() gives an empty string, so
        // "pty" and "pty:" both ask for the default link.
        a.path = t.mid(4);
        return a;
    }
    if (t.startsWith(QLatin1String("unix:"))) {
        a.kind = ShareAddress::Kind::Unix;
        a.path = t.mid(5);
        if (a.path.isEmpty()) return fail(QStringLiteral("unix: needs a path"));
        // Counted in encoded bytes, not characters, and equality is refused too: one byte must
        // stay free for the terminating zero. With the 108 bytes Linux has, 107 is the longest
        // path. listenUnix() copies the path without a check of its own and relies on this one.
        if (QFile::encodeName(a.path).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
            return fail(QStringLiteral("the path is too long for a socket"));
        return a;
    }
    if (!t.startsWith(QLatin1String("tcp:")))
        return fail(QStringLiteral("write unix:PATH, tcp:HOST:PORT, tcp:PORT or pty:PATH"));
    a.kind = ShareAddress::Kind::Tcp;
    const QString rest = t.mid(4);
    // The last colon splits host from port, since an IPv6 host has colons itself: "[::1]:4001"
    // gives the host "[::1]" and the port "4001". Without a colon the whole rest is the port.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    QString port = rest;
    if (colon >= 0) {
        a.host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (a.host.startsWith(QLatin1Char('[')) && a.host.endsWith(QLatin1Char(']')))
            a.host = a.host.mid(1, a.host.size() - 2);
        else if (a.host.contains(QLatin1Char(':')))
            return fail(QStringLiteral("an IPv6 address goes in brackets, as [::1]:4001"));
        if (a.host.isEmpty()) return fail(QStringLiteral("the host is missing before the port"));
    } else {
        // A port alone stays on this machine; other hosts are served only when an address is
        // written out and Options::anyAddress allows it.
        a.host = QStringLiteral("127.0.0.1");
    }
    bool ok = false;
    const uint n = port.toUInt(&ok);
    // Port 0 is accepted: the system then picks a free port, and listenTcp() reports the one it
    // got.
    if (!ok || n > 65535) return fail(QStringLiteral("the port is a number from 0 to 65535"));
    a.port = quint16(n);
    return a;
}

// All or nothing: one bad piece empties the list, so a caller never shares on half of what was
// asked. Empty pieces are skipped, so "tcp:4001,,pty" gives two addresses. A comma is a separator
// wherever it stands, so a path cannot contain one.
ShareAddresses ParseShareAddresses(const QString& text) {
    ShareAddresses out;
    int unixCount = 0, tcpCount = 0;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (piece.trimmed().isEmpty()) continue;
        const ShareAddress a = ParseShareAddress(piece);
        if (!a.error.isEmpty()) {
            // Later pieces are still parsed, but the first error is the one kept.
            if (out.error.isEmpty()) out.error = a.error;
            continue;
        }
        unixCount += a.kind == ShareAddress::Kind::Unix;
        tcpCount += a.kind == ShareAddress::Kind::Tcp;
        out.list << a;
    }
    // There is one m_local and one m_tcp, so a second address of either kind would have nowhere to
    // be held.
    if (out.error.isEmpty() && (unixCount > 1 || tcpCount > 1))
        out.error = QStringLiteral("\"%1\" names more than one unix: or tcp: address; "
                                   "share on one of each, and any number of pty:")
                        .arg(text.trimmed());
    if (!out.error.isEmpty()) out.list.clear();
    return out;
}

PortShare::PortShare(QueuedFunction portQueued, WriteFunction write, NoteFunction note,
                     QObject* parent)
    : QObject(parent), m_portQueued(std::move(portQueued)), m_write(std::move(write)),
      m_note(std::move(note)) {
    m_stallCheck.setInterval(500);
    // Runs every 500 ms while somebody is over the soft limit, adding nothing to the queues. It
    // stops itself once nobody is, which includes the case of no clients left, so close() need not
    // stop it.
    connect(&m_stallCheck, &QTimer::timeout, this, [this] {
        if (!dropStalled(0)) m_stallCheck.stop();
    });
    m_acceptPause.setSingleShot(true);
    connect(&m_acceptPause, &QTimer::timeout, this, &PortShare::resumeAccepting);
}

PortShare::~PortShare() {
    // No lines from here: the session is going.
    m_note = nullptr;
    close();
}

bool PortShare::isListening() const {
    return m_local || m_tcp || !m_ptys.empty();
}

// Returns false so that a failing step can store its reason and leave in one statement.
bool PortShare::refuse(const QString& why) {
    m_error = why;
    return false;
}

// Opens the addresses in order and takes back those already open when a later one fails. An empty
// address parses to an empty list, so the call then only closes and returns true.
bool PortShare::listen(const Options& options) {
    close();
    m_options = options;
    m_error.clear();
    m_acceptPauseSaid = false;
    const ShareAddresses all = ParseShareAddresses(options.address);
    if (!all.error.isEmpty()) return refuse(all.error);
    int ptys = 0;
    // Counted beforehand because the first tag already depends on the total: one virtual port is
    // "[pty]", two are "[pty 1]" and "[pty 2]".
    for (const ShareAddress& a : all.list) ptys += a.kind == ShareAddress::Kind::Pty;
    int pty = 0;
    for (const ShareAddress& a : all.list) {
        bool ok = true;
        if (a.kind == ShareAddress::Kind::Unix) ok = listenUnix(a);
        if (a.kind == ShareAddress::Kind::Tcp) ok = listenTcp(a);
        if (a.kind == ShareAddress::Kind::Pty)
            ok = openPty(a, ptys > 1 ? QStringLiteral("[pty %1]").arg(++pty) : QStringLiteral("[pty]"));
        if (!ok) {
            const QString why = m_error;
            close();
            m_error = why;
            return false;
        }
    }
    // Said once for all virtual ports, after the last address has succeeded; a listen() that fails
    // does not announce clients it is about to take back, apart from what close() says.
    if (!m_ptys.empty()) Q_EMIT clientsChanged(clientCount());
    return true;
}

bool PortShare::openPty(const ShareAddress& a, const QString& tag) {
    QString path = a.path;
    // Remembered before the path is filled in, as PtyLink::open() is told whether the link goes to
    // the default folder.
    const bool ownFolder = path.isEmpty();
    if (ownFolder) {
        QString device = QFileInfo(m_options.device).fileName();
        // The link is named after the device: "/dev/ttyUSB0" gives "ttyUSB0". A name with a colon,
        // such as "host:4001", or an empty one falls back to "port".
        if (device.isEmpty() || device.contains(QLatin1Char(':'))) device = QStringLiteral("port");
        path = QDir(PtyLink::defaultFolder()).filePath(device);
    }
    auto link = std::make_unique<PtyLink>(tag, this);
    // On failure the link is destroyed on return, before it is connected or listed. The current
    // line settings go in here, so a virtual port made after setLine() starts with them.
    if (!link->open(path, m_line, ownFolder)) return refuse(link->error());
    PtyLink* l = link.get();
    // The queue is asked twice because the write in between may have filled it. Capturing the bare
    // pointer is fine as long as close() disconnects each link before m_ptys is cleared.
    connect(l, &PtyLink::dataRead, this, [this, l](const QByteArray& data) {
        if (m_portQueued() >= 0)
            m_write(data, l->tag());
        else
            l->keep(data); // the port is away or busy: they wait, as a socket's do
        // A long queue holds every program back until resume().
        const qint64 queued = m_portQueued();
        if (queued < 0 || queued >= kPortQueueLimit)
            for (auto& p : m_ptys) p->setReading(false);
    });
    connect(l, &PtyLink::note, this, [this](const QByteArray& line) {
        if (m_note) m_note(line);
    });
    connect(l, &PtyLink::lineSettingsChanged, this,
            [this, l](const LineParameters& line) { Q_EMIT lineSettingsAsked(line, l->tag()); });
    m_ptys.push_back(std::move(link));
    if (m_note)
        m_note("Virtual port " + tag.toLocal8Bit() + " at " + QFile::encodeName(l->path()) + " (" +
               l->slaveName().toLocal8Bit() + ").");
    return true;
}

QList<const PtyLink*> PortShare::virtualPorts() const {
    QList<const PtyLink*> out;
    for (const auto& p : m_ptys) out << p.get();
    return out;
}

// Kept as well as shown, for the virtual ports that a later listen() opens.
void PortShare::setLine(const LineParameters& line) {
    m_line = line;
    for (auto& p : m_ptys) p->showLine(line);
}

// Sets reading on or off for every virtual port by the queue as it was on entry, then reads those
// let go. The dataRead handler may switch them off again in the middle of the loop when the queue
// fills.
bool PortShare::readPtys() {
    const qint64 queued = m_portQueued();
    const bool room = queued >= 0 && queued < kPortQueueLimit;
    for (auto& p : m_ptys) {
        p->setReading(room);
        if (room) p->readNow();
    }
    return room;
}

bool PortShare::listenUnix(const ShareAddress& a) {
    const QByteArray path = QFile::encodeName(a.path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure was zeroed, so the byte after the path ends the string; ParseShareAddress()
    // has made sure there is one.
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        // Whatever else is there belongs to somebody: never replaced, never followed.
        if (!S_ISSOCK(st.st_mode))
            return refuse(QStringLiteral("%1 exists and is not a socket; it is left alone")
                              .arg(a.path));
        int error = 0;
        if (socketAnswers(addr, error))
            return refuse(QStringLiteral("%1 is in use: another program (another Quillon?) "
                                         "listens there")
                              .arg(a.path));
        // Only a refused connection proves that nobody listens. With another error, such as
        // EACCES, the owner may be alive, so the file stays.
        if (error != ECONNREFUSED)
            return refuse(QStringLiteral("cannot tell whether %1 is in use: %2")
                              .arg(a.path, systemError(error)));
        // Left by a run that ended without removing it.
        if (::unlink(path.constData()) != 0)
            return refuse(QStringLiteral("cannot remove the old socket %1: %2")
                              .arg(a.path, systemError(errno)));
    } else if (errno != ENOENT) {
        // Only ENOENT means that the path is free. Anything else, such as a folder that may not be
        // searched, ends here with its own reason.
        return refuse(QStringLiteral("cannot use %1: %2").arg(a.path, systemError(errno)));
    }

    // The value -1 tells lchown() to leave the group alone and serves here as "no group asked
    // for". The group is looked up before the socket is made, so an unknown name leaves no file
    // behind.
    gid_t gid = gid_t(-1);
    if (!m_options.group.isEmpty()) {
        const group* g = ::getgrnam(m_options.group.toLocal8Bit().constData());
        if (!g) return refuse(QStringLiteral("there is no group %1").arg(m_options.group));
        gid = g->gr_gid;
    }
    const mode_t mode = m_options.group.isEmpty() ? 0600 : 0660;

    // Non-blocking, because acceptUnix() accepts until nothing is left; on a blocking socket its
    // last call would hang the event loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return refuse(QStringLiteral("no socket: %1").arg(systemError(errno)));
    // Linux makes the socket file with the socket's own mode (less the umask):
    // so it is never open to others, not even for a moment.
    ::fchmod(fd, mode);
    // Shared way out for the steps below. The flag made says whether bind() has created the file:
    // after a failed bind() whatever is at the path is not ours and must stay.
    const auto failed = [&](const QString& what, bool made) {
        const int error = errno;
        ::close(fd);
        if (made) ::unlink(path.constData());
        return refuse(QStringLiteral("cannot %1 %2: %3").arg(what, a.path, systemError(error)));
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return failed(QStringLiteral("make the socket"), false);
    if (gid != gid_t(-1) && ::lchown(path.constData(), uid_t(-1), gid) != 0)
        return failed(QStringLiteral("give group %1 the socket").arg(m_options.group), true);
    // The exact mode, whatever the umask took away.
    if (::chmod(path.constData(), mode) != 0) return failed(QStringLiteral("set the mode of"), true);
    // The device and inode identify this very file, and close() compares them before it removes
    // anything at the path.
    if (::lstat(path.constData(), &st) != 0) return failed(QStringLiteral("look at"), true);
    if (::listen(fd, SOMAXCONN) != 0) return failed(QStringLiteral("listen on"), true);

    // Accepted here rather than by QLocalServer, which removes the file at
    // the path on close whoever made it.
    m_listenFd = fd;
    m_local = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // From here on close() takes care of the file and the descriptor; the steps before had to
    // clean up through failed().
    m_socketPath = a.path;
    m_socketDev = quint64(st.st_dev);
    m_socketIno = quint64(st.st_ino);
    m_unixCount = 0;
    connect(m_local, &QSocketNotifier::activated, this, &PortShare::acceptUnix);
    m_listening = QStringLiteral("unix:") + a.path;
    if (m_note)
        m_note("Sharing the port on " + m_listening.toLocal8Bit() + " (mode " +
               QByteArray::number(mode, 8).rightJustified(4, '0') +
               (m_options.group.isEmpty() ? QByteArray()
                                           : ", group " + m_options.group.toLocal8Bit()) +
               ").");
    return true;
}

// Takes all waiting connections in one go. It is also called by resumeAccepting() without a
// notification, and then simply finds none if nobody waits.
void PortShare::acceptUnix() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            // No descriptor or memory is free, so the connection remains in the backlog and the
            // notifier would fire again at once. The pause breaks that loop.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pauseAccepting(systemError(err));
            return; // none left (EAGAIN), or one that gave up meanwhile
        }
        auto* s = new QLocalSocket(this);
        if (!s->setSocketDescriptor(qintptr(fd))) {
            ::close(fd);
            delete s;
            continue;
        }
        // Once this much is unread the socket takes no more, the system's buffer fills and the
        // client's own writes block. That is how a busy port slows its clients.
        s->setReadBufferSize(kClientReadBuffer);
        connect(s, &QLocalSocket::disconnected, this, [this, s] {
            // Looked up by socket, and left right after the removal, since erasing the entry makes
            // the loop's iterator invalid.
            for (auto& c : m_clients)
                if (c->socket == s) return removeClient(c.get(), "disconnected");
        });
        // The number only goes up until the next listen(), so a tag in the log is not reused:
        // after "[unix 1]" leaves, the next client is still "[unix 2]".
        addClient(s, QStringLiteral("[unix %1]").arg(++m_unixCount));
    }
}

// Rests both listeners whichever one failed, as descriptors run out for the whole process. A
// further failure starts the wait afresh without a second line, until listen() resets the flag.
void PortShare::pauseAccepting(const QString& why) {
    if (m_local) m_local->setEnabled(false);
    if (m_tcp) m_tcp->pauseAccepting();
    if (!m_acceptPauseSaid && m_note)
        m_note("Sharing: no file descriptor is free for a new client (" + why.toLocal8Bit() +
               "); new clients wait and are taken once some are free.");
    m_acceptPauseSaid = true;
    m_acceptPause.start(kAcceptPauseMs);
}

void PortShare::resumeAccepting() {
    if (m_local) {
        // Enabled before accepting: if descriptors are still short, acceptUnix() pauses again and
        // its disabling must be the last word.
        m_local->setEnabled(true);
        acceptUnix();
    }
    if (m_tcp) m_tcp->resumeAccepting();
}

bool PortShare::listenTcp(const ShareAddress& a) {
    QHostAddress address;
    if (a.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(a.host)) {
        // Blocks until the name is resolved or fails, and with it the thread that called listen().
        // The first address found is used.
        const QHostInfo info = QHostInfo::fromName(a.host);
        if (info.addresses().isEmpty())
            return refuse(QStringLiteral("cannot find the address of %1").arg(a.host));
        address = info.addresses().first();
    }
    if (!address.isLoopback() && !m_options.anyAddress)
        return refuse(QStringLiteral("%1 is not a loopback address, so other hosts could use the "
                                     "port; share it there only with --share-any-address or "
                                     "\"Allow other hosts\" in the settings")
                          .arg(a.host));
    m_tcp = new QTcpServer(this);
    m_tcp->setListenBacklogSize(SOMAXCONN);
    if (!m_tcp->listen(address, a.port)) {
        // Copied out first, because the server that holds the text is deleted next.
        const QString why = m_tcp->errorString();
        delete m_tcp;
        m_tcp = nullptr;
        return refuse(QStringLiteral("cannot listen on %1:%2: %3")
                          .arg(hostText(address))
                          .arg(a.port)
                          .arg(why));
    }
    // Qt stops accepting for good after a failed accept (out of descriptors).
    connect(m_tcp, &QTcpServer::acceptError, this,
            [this] { pauseAccepting(m_tcp->errorString()); });
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        // m_tcp is tested each round because addClient() emits a signal and writes to the port,
        // and either may lead back to close().
        while (m_tcp && m_tcp->hasPendingConnections()) {
            QTcpSocket* s = m_tcp->nextPendingConnection();
            s->setReadBufferSize(kClientReadBuffer);
            // Small pieces of a conversation go out at once.
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                for (auto& c : m_clients)
                    if (c->socket == s) return removeClient(c.get(), "disconnected");
            });
            addClient(s, QLatin1Char('[') + hostText(s->peerAddress()) + QLatin1Char(':') +
                             QString::number(s->peerPort()) + QLatin1Char(']'));
        }
    });
    // Built from what is really bound: "tcp:0" appears here with the port the system chose, and
    // "localhost" as 127.0.0.1.
    m_listening = QStringLiteral("tcp:%1:%2").arg(hostText(address)).arg(m_tcp->serverPort());
    if (m_note) m_note("Sharing the port on " + m_listening.toLocal8Bit() + ".");
    return true;
}

// May be called at any time, also when nothing is open; it then changes nothing of note and writes
// no line.
void PortShare::close() {
    // Asked first, since the teardown below makes isListening() false and the closing line would
    // never be written.
    const bool was = isListening();
    m_acceptPause.stop();
    while (!m_clients.empty()) removeClient(m_clients.front().get(), {});
    if (m_local) {
        // Only the file made here goes: not one that took its place since.
        struct stat st {};
        const QByteArray path = QFile::encodeName(m_socketPath);
        const bool ours = ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                          quint64(st.st_dev) == m_socketDev && quint64(st.st_ino) == m_socketIno;
        if (ours) ::unlink(path.constData());
        // The notifier goes before its descriptor is closed, as it must not watch a number that
        // the system may hand out again.
        delete m_local;
        m_local = nullptr;
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_tcp) {
        m_tcp->close();
        delete m_tcp;
        m_tcp = nullptr;
    }
    const bool hadPtys = !m_ptys.empty();
    for (auto& p : m_ptys) {
        // Cut off first, so that nothing a link emits while closing reaches the port or the log.
        p->disconnect(this);
        p->close();
    }
    m_ptys.clear();
    // Sent after the list is cleared, so the count no longer includes the virtual ports.
    if (hadPtys) Q_EMIT clientsChanged(clientCount());
    m_listening.clear();
    if (was && m_note) m_note("Sharing of the port ended.");
}

// The socket needs its read limit and its disconnected handler before it comes here, because the
// first read happens inside this call.
void PortShare::addClient(QIODevice* socket, const QString& tag) {
    auto client = std::make_unique<Client>();
    client->socket = socket;
    client->tag = tag;
    client->progress.start();
    connect(socket, &QIODevice::readyRead, this, &PortShare::readClients);
    // Holds the client by a bare pointer. The entry does not move while it is listed, and
    // removeClient() disconnects the socket before the client is freed.
    connect(socket, &QIODevice::bytesWritten, this,
            [c = client.get()] { c->progress.restart(); });
    m_clients.push_back(std::move(client));
    if (m_note) m_note("Share: " + tag.toLocal8Bit() + " connected.");
    Q_EMIT clientsChanged(clientCount());
    // It may have written before its connection was taken.
    readClients();
}

// The text why also steers the work: exactly "disconnected" passes on the bytes still unread, and
// an empty one, as close() uses, writes no line. A client no longer listed is ignored, so a second
// call does no harm.
void PortShare::removeClient(Client* client, const QByteArray& why) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [client](const std::unique_ptr<Client>& c) { return c.get() == client; });
    if (it == m_clients.end()) return;
    // Out of the list before anything is called, so that code reached from the write or the signal
    // no longer meets this client. It is freed when the function returns.
    std::unique_ptr<Client> gone = std::move(*it);
    m_clients.erase(it);
    QIODevice* s = gone->socket;
    // What it wrote before it went still goes to the port.
    if (why == "disconnected" && s->bytesAvailable() > 0 && m_portQueued() >= 0)
        m_write(s->readAll(), gone->tag);
    // Before the abort, which can emit disconnected and would otherwise come back in here.
    s->disconnect(this);
    if (auto* local = qobject_cast<QLocalSocket*>(s))
        local->abort();
    else if (auto* tcp = qobject_cast<QTcpSocket*>(s))
        tcp->abort();
    // Its own signal may be running.
    s->deleteLater();
    if (m_note && !why.isEmpty()) m_note("Share: " + gone->tag.toLocal8Bit() + " " + why + ".");
    Q_EMIT clientsChanged(clientCount());
}

// The chunk about to be written counts as already waiting. With 3.5 MiB queued and 1 MiB coming, a
// client is at 4.5 MiB: it is kept and reported as behind, unless it has taken nothing for over
// 2000 ms. Beyond 32 MiB its progress no longer matters.
bool PortShare::dropStalled(qint64 adding) {
    bool behind = false;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        Client* c = it->get();
        ++it; // c may go below
        const qint64 queued = c->socket->bytesToWrite() + adding;
        if (queued > kClientQueueHardLimit ||
            (queued > kClientQueueLimit && c->progress.elapsed() > kClientStallMs)) {
            removeClient(c, "dropped: it fell " + QByteArray::number(kClientQueueLimit >> 20) +
                                " MiB behind the port");
            continue;
        }
        behind = behind || queued > kClientQueueLimit;
    }
    return behind;
}

void PortShare::portData(const QByteArray& data) {
    // Before the writes, so a client over the limits is not given yet another chunk.
    const bool behind = dropStalled(data.size());
    for (const std::unique_ptr<Client>& c : m_clients) {
        // Nothing was waiting: its wait for progress starts now.
        if (c->socket->bytesToWrite() == 0) c->progress.restart();
        c->socket->write(data);
    }
    for (auto& p : m_ptys) p->write(data);
    // A client that stalls after the data stopped is dropped all the same.
    if (behind && !m_stallCheck.isActive()) m_stallCheck.start();
}

// Socket clients come first; the virtual ports then see the queue as those left it.
void PortShare::resume() {
    readClients();
    readPtys();
}

// Goes round the clients, one piece each, until a whole round brings nothing or the port is full.
// The queue is tested before each piece, not after, so one at 60 KiB still lets in another 16 KiB
// and may pass the 64 KiB limit by less than one piece.
void PortShare::readClients() {
    // A write may serve the event loop (a network port); no second round inside.
    if (m_reading) return;
    m_reading = true;
    bool more = true;
    while (more) {
        more = false;
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            Client* c = it->get();
            ++it;
            const qint64 queued = m_portQueued();
            if (queued < 0 || queued >= kPortQueueLimit) {
                // Read on once the port has taken more (resume()).
                m_reading = false;
                // What is unread stays in the sockets, and the guard must be down by now or
                // resume() could not start a new round.
                return;
            }
            if (c->socket->bytesAvailable() <= 0) continue;
            const QByteArray data = c->socket->read(kReadPiece);
            if (data.isEmpty()) continue;
            m_write(data, c->tag);
            more = true;
        }
    }
    m_reading = false;
}
