#include "core/platform/networkport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace telnet;

namespace {

// RFC 2217 commands, client to server; the server answers with 100 added.
enum ComPortCommand : quint8 {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    // Received here rather than sent: the server's forms are 108 for suspend and 109 for resume.
    FLOWCONTROL_SUSPEND = 8,
    FLOWCONTROL_RESUME = 9,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};
// PURGE-DATA value: the server's buffer of data on its way to the device.
constexpr quint8 kPurgeTransmitBuffer = 2;
// handleComPort() adds this to the client's numbers, so a signature from the server is matched as
// 100 and a modem state notice as 107.
constexpr quint8 kServerOffset = 100;
constexpr quint8 NOTIFY_MODEMSTATE = 7;

// SET-CONTROL values.
enum ControlValue : quint8 {
    FLOW_NONE = 1,
    FLOW_XONXOFF = 2,
    FLOW_HARDWARE = 3,
    BREAK_ON = 5,
    BREAK_OFF = 6,
    DTR_ON = 8,
    DTR_OFF = 9,
    RTS_ON = 11,
    RTS_OFF = 12,
};

// Bits of the modem state byte. The same two values, joined to 0x30, form the mask that tells the
// server which changes to report.
constexpr quint8 kModemCts = 0x10;
constexpr quint8 kModemDsr = 0x20;

// Pending output gets this long to leave when the port is closed.
constexpr int kCloseDrainMs = 1000;
// The most taken from the socket per read.
constexpr qint64 kReadPiece = 64 * 1024;
// Answers a server may leave unread before it counts as gone: one that asks
// without end and never reads would otherwise grow our output for ever.
constexpr qint64 kMaxUnreadAnswers = 256 * 1024;

const QString kRawScheme = QStringLiteral("tcp");
const QString kRfc2217Scheme = QStringLiteral("rfc2217");

// Options this side agrees to perform when the server sends DO. Serial port control is listed here
// and not below because the client offers it and the server accepts with DO.
bool supportedLocally(quint8 option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}
// Options the server may perform. A WILL for another option, serial port control included, is
// answered with DONT.
bool supportedRemotely(quint8 option) {
    return option == OPT_BINARY || option == OPT_SGA;
}

// Three significant digits for messages: 1500 gives "1.5 s", 12345 gives "12.3 s".
QString seconds(int ms) {
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

// QHostInfo::fromName blocks for as long as the resolver takes; it runs on a
// thread of its own so open() can give up at its deadline. A late answer is
// dropped with the shared state.
// Waits until done() or the deadline while the event loop goes on serving
// timers, painting and other sockets, but no user input: a server that is
// slow to answer, or never does, must not freeze the program. Without an
// application object there is no loop to serve; then it waits on wake().
template <typename Done>
bool serveUntil(const QDeadlineTimer& deadline, Done done, const std::function<void(int)>& wake) {
    if (!QCoreApplication::instance()) {
        // done() is asked before the deadline, so a result that is there when time runs out still
        // counts.
        while (!done()) {
            if (deadline.hasExpired()) return false;
            // At most 50 ms per wait, so done() is looked at again soon even if wake() misses the
            // change; at least 1 ms, so the loop does not spin.
            wake(int(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
        }
        return true;
    }
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // A short turn: done() may change without a signal reaching this loop.
        tick.start(int(std::clamp<qint64>(deadline.remainingTime(), 1, 10)));
        // Socket signals are delivered in here, so members such as m_connectedOnce, m_rx and the
        // option flags can change during this call.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

// Returns nothing when the deadline passes first. A lookup that fails in time does return a
// QHostInfo, with its error set, so the caller has to check both. The shared state belongs to this
// call and the thread together, which lets a thread that finishes late still write to live memory.
std::optional<QHostInfo> lookupHost(const QString& host, const QDeadlineTimer& deadline) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QHostInfo> info;
    };
    auto shared = std::make_shared<Shared>();
    // Both captures are copies because the thread may outlive this call and its arguments. It is
    // detached since a blocking lookup cannot be cancelled and joining would wait for it.
    std::thread([shared, host] {
        QHostInfo info = QHostInfo::fromName(host);
        // Locked only after the lookup, so the caller's resolved() check does not wait for the
        // resolver.
        std::lock_guard lock(shared->mutex);
        shared->info = std::move(info);
        shared->done.notify_all();
    }).detach();
    const auto resolved = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->info.has_value();
    };
    // The result is not needed: the optional read below says the same, and also picks up an answer
    // that came just after the deadline.
    serveUntil(deadline, resolved, [&](int ms) {
        std::unique_lock lock(shared->mutex);
        // The condition is tested under the lock before sleeping, so an answer stored since the
        // last done() check ends the wait at once.
        shared->done.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return shared->info.has_value(); });
    });
    std::lock_guard lock(shared->mutex);
    return shared->info;
}

} // namespace

bool IsNetworkPortName(const QString& deviceName) {
    const QString name = deviceName.trimmed();
    return name.startsWith(kRawScheme + QStringLiteral("://"), Qt::CaseInsensitive) ||
           name.startsWith(kRfc2217Scheme + QStringLiteral("://"), Qt::CaseInsensitive);
}

std::optional<NetworkPortAddress> ParseNetworkPortName(const QString& deviceName,
                                                       QString* error) {
    const auto bad = [&](const QString& why) -> std::optional<NetworkPortAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QUrl url(deviceName.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    NetworkPortAddress a;
    if (scheme == kRawScheme)
        a.kind = NetworkPortAddress::Raw;
    else if (scheme == kRfc2217Scheme)
        a.kind = NetworkPortAddress::Rfc2217;
    else
        return bad(QStringLiteral("not a network port name (rfc2217://HOST:PORT or tcp://HOST:PORT)"));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return bad(QStringLiteral("expected %1://HOST:PORT").arg(scheme));
    // QUrl gives -1 when the name has no port; there is no default to fall back on, and 0 is
    // refused as well.
    if (url.port() <= 0) return bad(QStringLiteral("no TCP port given (%1://HOST:PORT)").arg(scheme));
    a.host = url.host();
    a.port = quint16(url.port());
    return a;
}

NetworkSerialBackend::NetworkSerialBackend(int openTimeoutMs) : m_openTimeoutMs(openTimeoutMs) {
    // Bytes are taken from the system a piece at a time, as from a serial
    // port: a flood then holds back at the sender instead of piling up here,
    // and no single read gives the reader megabytes to chew on at once.
    m_socket.setReadBufferSize(kReadPiece);
    // The socket is also the context object, so these connections end with it. The lambdas look at
    // the owner's callbacks when they run, which lets the owner set them after construction.
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { onSocketReadyRead(); });
    QObject::connect(&m_socket, &QTcpSocket::bytesWritten, &m_socket, [this](qint64 n) {
        if (onBytesWritten) onBytesWritten(n);
    });
    // A flag besides the socket's state, because a server may accept and hang up before
    // connectTo() looks again; by then the state is unconnected once more.
    QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket,
                     [this] { m_connectedOnce = true; });
    // One loss can raise both this signal and errorOccurred; m_lost lets only the first through.
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket,
                     [this] { onConnectionEnded(); });
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket,
                     [this] { onConnectionEnded(); });
}

// A refused connection counts as NotFound, like an unknown host, while an error typical of an
// established connection that broke counts as Gone. Errors not listed become Io.
PortError::Kind PortErrorKindOfSocket(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ConnectionRefusedError:
        return PortError::Kind::NotFound;
    case QAbstractSocket::SocketAccessError:
        return PortError::Kind::Permission;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::NetworkError:
        return PortError::Kind::Gone;
    default:
        return PortError::Kind::Io;
    }
}

// Gives pending output its chance to leave, and ends the connection while m_closing keeps the
// socket's signals from being reported as a loss.
NetworkSerialBackend::~NetworkSerialBackend() {
    close();
}

// Returns false in every case, so a caller can record the error and leave with one return
// statement.
bool NetworkSerialBackend::fail(const QString& text, PortError::Kind kind) {
    m_error = {kind, text};
    return false;
}

// Closing first makes a second open() start from clean option flags and an empty buffer. m_open is
// set only after connecting and negotiating, so until then incoming bytes are buffered without
// calling the owner, and a failure is reported by the return value alone.
bool NetworkSerialBackend::open(const QString& deviceName) {
    close();
    QString why;
    const auto address = ParseNetworkPortName(deviceName, &why);
    if (!address) return fail(why, PortError::Kind::NotFound);
    m_address = *address;
    // One deadline covers lookup, connecting and negotiation: with 5000 ms, a connection that
    // takes 3000 leaves 2000 for the negotiation.
    const QDeadlineTimer deadline(m_openTimeoutMs);
    if (!connectTo(m_address, deadline) ||
        (m_address.kind == NetworkPortAddress::Rfc2217 && !negotiate(deadline))) {
        const PortError reason = m_error;
        close();
        return fail(reason.text, reason.kind);
    }
    // Turns off the delay TCP uses to join small writes, which would hold up single keystrokes and
    // short commands.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_open = true;
    takeIncoming();
    if (!m_rx.isEmpty()) {
        // Bytes that came with the negotiation are announced like any others.
        const quint64 generation = m_generation;
        // Queued so that onReadyRead runs after open() has returned. By then the owner may have
        // read the bytes or closed the port, hence the tests inside.
        QMetaObject::invokeMethod(
            &m_socket,
            [this, generation] {
                if (generation == m_generation && !m_rx.isEmpty() && onReadyRead) onReadyRead();
            },
            Qt::QueuedConnection);
    }
    // The server hung up while the port opened: the open stands, its bytes go
    // first, then the loss.
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        // onConnectionEnded() ignored the socket's signals while m_open was still false, so the
        // loss has to be raised again here. Both queued calls go to the same object and run in the
        // order they were posted.
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            &m_socket, [this, generation] { if (generation == m_generation) onConnectionEnded(); },
            Qt::QueuedConnection);
    }
    return true;
}

bool NetworkSerialBackend::connectTo(const NetworkPortAddress& address,
                                     const QDeadlineTimer& deadline) {
    QList<QHostAddress> candidates;
    QHostAddress literal;
    // A numeric address needs no lookup and no extra thread.
    if (literal.setAddress(address.host)) {
        candidates << literal;
    } else {
        const auto info = lookupHost(address.host, deadline);
        if (!info)
            return fail(QStringLiteral("host name %1 not resolved within %2")
                            .arg(address.host, seconds(m_openTimeoutMs)),
                        PortError::Kind::NotFound);
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty())
            return fail(QStringLiteral("host %1 not found: %2").arg(address.host, info->errorString()),
                        PortError::Kind::NotFound);
        candidates = info->addresses();
    }
    // A name with several addresses (localhost: ::1 and 127.0.0.1) is tried
    // address by address; the server may listen on one of them only.
    QString lastError;
    PortError::Kind lastKind = PortError::Kind::Io;
    for (const QHostAddress& a : candidates) {
        // Leaving here keeps the error of the last address tried. If none was tried, lastError is
        // empty and the time-out text below is used.
        if (deadline.hasExpired()) break;
        // Puts the socket back into the unconnected state before the next attempt. The flag is
        // cleared after it, so it speaks for this attempt only.
        m_socket.abort();
        m_connectedOnce = false;
        m_socket.connectToHost(a, address.port);
        // The unconnected state ends the wait too: an address that refuses makes way for the next
        // one without using up the deadline.
        const bool connected = serveUntil(
            deadline,
            [&] {
                return m_connectedOnce || m_socket.state() == QAbstractSocket::ConnectedState ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            [&](int ms) { m_socket.waitForConnected(ms); });
        // Closed again already: what it sent is still to be read, and the
        // loss is reported after it.
        if (m_connectedOnce || (connected && m_socket.state() == QAbstractSocket::ConnectedState))
            return true;
        const bool timedOut = !connected || m_socket.error() == QAbstractSocket::SocketTimeoutError;
        lastError = timedOut ? QStringLiteral("no connection within %1").arg(seconds(m_openTimeoutMs))
                             : m_socket.errorString();
        lastKind = timedOut ? PortError::Kind::Io : PortErrorKindOfSocket(m_socket.error());
    }
    if (lastError.isEmpty())
        lastError = QStringLiteral("no connection within %1").arg(seconds(m_openTimeoutMs));
    return fail(lastError, lastKind);
}

// Sends all requests in one go and waits only for the server's DO for serial port control. Binary
// and SGA may be refused without failing the open.
bool NetworkSerialBackend::negotiate(const QDeadlineTimer& deadline) {
    // Marked before sending, so the replies are taken as answers and not answered again: a DO for
    // serial port control sets m_local and sends no second WILL.
    m_localAsked[OPT_COM_PORT] = m_localAsked[OPT_BINARY] = m_localAsked[OPT_SGA] = true;
    m_remoteAsked[OPT_BINARY] = m_remoteAsked[OPT_SGA] = true;
    sendRaw(TelnetNegotiation(WILL, OPT_COM_PORT) + TelnetNegotiation(WILL, OPT_BINARY) +
            TelnetNegotiation(DO, OPT_BINARY) + TelnetNegotiation(WILL, OPT_SGA) +
            TelnetNegotiation(DO, OPT_SGA));
    takeIncoming();
    while (!m_local[OPT_COM_PORT]) {
        // Asked before the connection state, so a server that refuses and then hangs up is
        // reported as refusing.
        if (m_comPortRefused)
            return fail(QStringLiteral(
                "the server refuses serial port control (RFC 2217); a raw port is tcp://"),
                PortError::Kind::SettingsRefused);
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return fail(QStringLiteral("connection closed by the server"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("the server did not agree to serial port control (RFC "
                                       "2217) within %1; a raw port is tcp://")
                            .arg(seconds(m_openTimeoutMs)));
        serveUntil(
            deadline,
            [&] {
                // The test itself decodes what has arrived, since it is the decoding that sets the
                // flags checked next.
                takeIncoming();
                return m_local[OPT_COM_PORT] || m_comPortRefused ||
                       m_socket.state() != QAbstractSocket::ConnectedState;
            },
            [&](int ms) { m_socket.waitForReadyRead(ms); });
    }
    // CTS and DSR changes are wanted; line-state notices are not.
    sendComPort(SET_MODEMSTATE_MASK, QByteArray(1, char(kModemCts | kModemDsr)));
    sendComPort(SET_LINESTATE_MASK, QByteArray(1, '\0'));
    return true;
}

// Works in any state, also when nothing is open. Raising the generation first disarms callbacks
// already queued, and m_closing silences the signals that the waits and abort() below emit.
// m_error is left alone, so the reason for a failure can still be read afterwards.
void NetworkSerialBackend::close() {
    ++m_generation;
    m_closing = true;
    // Waiting makes sense only while the connection stands. Output held for a suspended server is
    // not part of this and is dropped below.
    if (m_open && !m_lost && m_socket.state() == QAbstractSocket::ConnectedState) {
        const QDeadlineTimer deadline(kCloseDrainMs);
        while (m_socket.bytesToWrite() > 0 && !deadline.hasExpired())
            if (!m_socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
    }
    m_socket.abort();
    m_closing = false;
    m_open = false;
    m_lost = false;
    m_rx.clear();
    // Telnet starts each connection with all options off, so decoder and flags must not carry
    // anything over from the last one.
    m_decoder = TelnetDecoder();
    m_local.fill(false);
    m_localAsked.fill(false);
    m_remote.fill(false);
    m_remoteAsked.fill(false);
    m_comPortRefused = false;
    m_outputSuspended = false;
    m_heldOutput.clear();
    m_modemState.reset();
}

// Served from m_rx and not from the socket, so bytes that came before a loss can still be read
// after it.
QByteArray NetworkSerialBackend::read(qint64 maxBytes) {
    if (maxBytes <= 0 || m_rx.isEmpty()) return {};
    if (maxBytes >= m_rx.size()) return std::exchange(m_rx, QByteArray());
    QByteArray out = m_rx.left(maxBytes);
    m_rx.remove(0, maxBytes);
    return out;
}

// True only when bytes for the reader arrived. Telnet commands alone do not count, and the loop
// goes on waiting with what is left of the time.
bool NetworkSerialBackend::waitForMore(int timeoutMs) {
    if (!m_open || m_lost) return false;
    // Taken up front because the readyRead slot may move the bytes into m_rx during the wait;
    // takeIncoming() then finds nothing, and only the size shows the gain.
    const qsizetype before = m_rx.size();
    if (takeIncoming()) return true;
    // A negative time would mean waiting for ever to Qt, so it is raised to 0.
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (!m_lost && m_socket.state() == QAbstractSocket::ConnectedState) {
        // Emits readyRead from inside, which decodes what came.
        const bool got = m_socket.waitForReadyRead(int(deadline.remainingTime()));
        takeIncoming();
        if (m_rx.size() > before) return true;
        if (!got || deadline.hasExpired()) return false;
    }
    return false;
}

// Moves what the socket holds into m_rx and returns true only if data for the reader came out; a
// chunk of pure negotiation gives false.
bool NetworkSerialBackend::takeIncoming() {
    if (m_socket.bytesAvailable() <= 0) return false;
    const QByteArray chunk = m_socket.readAll();
    // A raw port has no Telnet layer, so a byte 255 is plain data here.
    if (m_address.kind == NetworkPortAddress::Raw) {
        m_rx += chunk;
        return !chunk.isEmpty();
    }
    const qsizetype before = m_rx.size();
    std::vector<TelnetDecoder::Event> events;
    m_decoder.feed(chunk.constData(), chunk.size(), m_rx, events);
    for (const auto& e : events)
        handle(e);
    return m_rx.size() > before;
}

// Also runs during negotiation, when bytes are decoded and kept but the owner is not called.
void NetworkSerialBackend::onSocketReadyRead() {
    if (takeIncoming() && m_open && onReadyRead) onReadyRead();
}

void NetworkSerialBackend::onConnectionEnded() {
    // Before m_open is set, open() deals with the failure itself; during close() the end is
    // wanted; after the first report there is nothing to add.
    if (!m_open || m_closing || m_lost) return;
    if (m_socket.state() == QAbstractSocket::ConnectedState &&
        m_socket.error() != QAbstractSocket::RemoteHostClosedError)
        return; // a passing error (a time-out of one of our own waits)
    // Set before the last bytes are taken: handle() returns at once when it is set, so their data
    // is kept but no answers go to a connection that has ended.
    m_lost = true;
    takeIncoming();
    const QString reason = m_socket.error() == QAbstractSocket::RemoteHostClosedError
                               ? QStringLiteral("connection closed by the server")
                               : m_socket.errorString();
    m_error = {PortError::Kind::Gone, reason};
    const quint64 generation = m_generation;
    // Queued because this can run inside one of the owner's own calls, such as waitForMore(),
    // where a callback that closes the port would pull the state from under it.
    QMetaObject::invokeMethod(
        &m_socket,
        [this, generation, reason] {
            if (generation == m_generation && m_open && onDeviceLost) onDeviceLost(reason);
        },
        Qt::QueuedConnection);
}

void NetworkSerialBackend::handle(const TelnetDecoder::Event& e) {
    if (m_lost) return;
    // Checked before each event, so a single chunk full of requests is cut off as well.
    if (m_socket.bytesToWrite() > kMaxUnreadAnswers) {
        // Set before abort(), whose signals would otherwise make onConnectionEnded() report the
        // loss a second time with another text. While open() is still negotiating, m_open is false
        // and the closed socket ends the negotiation instead.
        m_lost = true;
        m_error = {PortError::Kind::Gone, QStringLiteral("the server does not read what is sent to it")};
        m_socket.abort();
        const quint64 generation = m_generation;
        const QString reason = m_error.text;
        QMetaObject::invokeMethod(
            &m_socket,
            [this, generation, reason] {
                if (generation == m_generation && m_open && onDeviceLost) onDeviceLost(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    switch (e.kind) {
    case TelnetDecoder::Event::Negotiation:
        handleNegotiation(e.verb, e.option);
        break;
    case TelnetDecoder::Event::Subnegotiation:
        if (e.option == OPT_COM_PORT) handleComPort(e.data);
        break;
    case TelnetDecoder::Event::Command:
        break; // NOP, GA, AYT ...: nothing to do for a serial line
    }
}

// Option negotiation after RFC 854: answer only a change of state, so two
// sides never loop on each other's answers.
void NetworkSerialBackend::handleNegotiation(quint8 verb, quint8 option) {
    // WILL and WONT speak of the server's side and change m_remote; DO and DONT speak of ours and
    // change m_local. The matching Asked flag means a request of ours is still unanswered, so the
    // next verb for that option is its reply.
    switch (verb) {
    case WILL:
        if (!supportedRemotely(option)) {
            sendRaw(TelnetNegotiation(DONT, option));
        } else if (!m_remote[option]) {
            m_remote[option] = true;
            if (!m_remoteAsked[option]) sendRaw(TelnetNegotiation(DO, option));
        }
        m_remoteAsked[option] = false;
        break;
    case WONT:
        // Only switching off an option that was on is confirmed. A WONT that refuses our request
        // just clears the flags.
        if (m_remote[option] && !m_remoteAsked[option]) sendRaw(TelnetNegotiation(DONT, option));
        m_remote[option] = false;
        m_remoteAsked[option] = false;
        break;
    case DO:
        if (!supportedLocally(option)) {
            sendRaw(TelnetNegotiation(WONT, option));
        } else if (!m_local[option]) {
            m_local[option] = true;
            if (!m_localAsked[option]) sendRaw(TelnetNegotiation(WILL, option));
        }
        m_localAsked[option] = false;
        break;
    case DONT:
        if (m_local[option] && !m_localAsked[option]) sendRaw(TelnetNegotiation(WONT, option));
        // Lets negotiate() fail at once with the refusal instead of waiting for its deadline.
        if (option == OPT_COM_PORT) m_comPortRefused = true;
        m_local[option] = false;
        m_localAsked[option] = false;
        break;
    }
    m_decoder.setPeerBinary(m_remote[OPT_BINARY]);
}

void NetworkSerialBackend::handleComPort(const QByteArray& data) {
    if (data.isEmpty()) return;
    // The first byte is the command and the rest its value, which may be empty.
    const auto command = quint8(data.at(0));
    const QByteArray value = data.mid(1);
    switch (command) {
    case kServerOffset + SIGNATURE:
        // An empty signature asks for ours.
        if (value.isEmpty()) sendComPort(SIGNATURE, QByteArrayLiteral("Quillon"));
        break;
    case kServerOffset + NOTIFY_MODEMSTATE:
        // The whole byte is kept for cts() and dsr(). Until the first notice the optional is
        // empty, and both report failure rather than a guessed level.
        if (!value.isEmpty()) m_modemState = quint8(value.at(0));
        break;
    case kServerOffset + FLOWCONTROL_SUSPEND:
        m_outputSuspended = true;
        break;
    case kServerOffset + FLOWCONTROL_RESUME:
        m_outputSuspended = false;
        // The held bytes were escaped by write() already, so they go out raw; escaping them again
        // would change the data.
        if (!m_heldOutput.isEmpty()) sendRaw(std::exchange(m_heldOutput, QByteArray()));
        break;
    default:
        break; // answers to our settings: the server's values, taken as they come
    }
}

// Returns no result; callers that must report failure look at the socket's state afterwards.
void NetworkSerialBackend::sendComPort(quint8 command, const QByteArray& value) {
    sendRaw(TelnetSubnegotiation(OPT_COM_PORT, char(command) + value));
}

// Takes bytes already in wire form. True means the socket accepted them, not that the server has
// them.
bool NetworkSerialBackend::sendRaw(const QByteArray& bytes) {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("connection closed"));
    if (m_socket.write(bytes) != bytes.size()) return fail(m_socket.errorString());
    // Out at once; what the socket cannot take leaves from the event loop.
    m_socket.flush();
    return true;
}

// A lost connection is reported before the wrong kind of port. The argument completes the message,
// as in "a raw TCP port has no RTS line".
bool NetworkSerialBackend::requireRfc2217(const char* what) {
    if (!m_open || m_lost) return fail(QStringLiteral("connection closed"));
    if (m_address.kind == NetworkPortAddress::Rfc2217) return true;
    return fail(QStringLiteral("a raw TCP port has no %1").arg(QLatin1String(what)));
}

bool NetworkSerialBackend::write(const QByteArray& data) {
    if (!m_open || m_lost) return fail(QStringLiteral("connection closed"));
    if (data.isEmpty()) return true;
    if (m_address.kind == NetworkPortAddress::Raw) return sendRaw(data);
    // Escaped before the suspend test, so m_heldOutput holds wire bytes ready for the resume. Held
    // data counts as written and returns true.
    const QByteArray wire = TelnetEscape(data, m_local[OPT_BINARY]);
    if (m_outputSuspended) {
        m_heldOutput += wire;
        return true;
    }
    return sendRaw(wire);
}

bool NetworkSerialBackend::clearOutput() {
    if (!m_open || m_lost) return fail(QStringLiteral("connection closed"));
    // Dropped on this side; the purge command then asks the server to empty its own buffer. Bytes
    // already given to the socket are not recalled, and on a raw port they still go out.
    m_heldOutput.clear();
    if (m_address.kind == NetworkPortAddress::Raw) return true;
    sendComPort(PURGE_DATA, QByteArray(1, char(kPurgeTransmitBuffer)));
    return m_socket.state() == QAbstractSocket::ConnectedState ||
           fail(QStringLiteral("connection closed"));
}

// All values are checked before the first command goes out, so a refused setting leaves the
// server's line as it was. True means the commands were sent, not that the server took the values.
bool NetworkSerialBackend::configure(const SerialLineSettings& s) {
    if (!m_open || m_lost) return fail(QStringLiteral("connection closed"));
    if (m_address.kind == NetworkPortAddress::Raw) return true; // bytes as they are
    if (s.baud <= 0) return fail(QStringLiteral("invalid baud rate %1").arg(s.baud));
    if (s.dataBits < 5 || s.dataBits > 8)
        return fail(QStringLiteral("invalid data bits %1 (5 to 8)").arg(s.dataBits));
    static const char kParities[] = "NOEMS"; // wire values 1 to 5
    // The position gives the wire value: 'E' is at index 2 and is sent as 3. Zero is tested first
    // because strchr would find the string's end for it and yield 6.
    const char* parity = s.parity ? std::strchr(kParities, s.parity) : nullptr;
    if (!parity)
        return fail(QStringLiteral("invalid parity '%1' (N, O, E, M or S)")
                        .arg(QLatin1Char(s.parity ? s.parity : '?')));
    // Indexed by stopBits: 0 sends 1, 1 sends 3 and 2 sends 2, since the protocol numbers two stop
    // bits before one and a half.
    static const quint8 kStopSizes[] = {1, 3, 2}; // one, one and a half, two
    if (s.stopBits < 0 || s.stopBits > 2)
        return fail(QStringLiteral("invalid stop bits %1 (0, 1 or 2)").arg(s.stopBits));

    QByteArray baud(4, '\0');
    // Four bytes, highest first: 9600 goes out as 00 00 25 80.
    qToBigEndian(quint32(s.baud), baud.data());
    sendComPort(SET_BAUDRATE, baud);
    sendComPort(SET_DATASIZE, QByteArray(1, char(s.dataBits)));
    sendComPort(SET_PARITY, QByteArray(1, char(parity - kParities + 1)));
    sendComPort(SET_STOPSIZE, QByteArray(1, char(kStopSizes[s.stopBits])));
    // One flow control for both directions; with both asked, the wires win.
    const quint8 flow = s.hardFlow ? FLOW_HARDWARE : s.softFlow ? FLOW_XONXOFF : FLOW_NONE;
    // Its check of the connection stands for the commands before it too, whose own results are not
    // looked at.
    return sendControl(flow);
}

bool NetworkSerialBackend::sendControl(quint8 value) {
    sendComPort(SET_CONTROL, QByteArray(1, char(value)));
    return m_socket.state() == QAbstractSocket::ConnectedState ||
           fail(QStringLiteral("connection closed"));
}

bool NetworkSerialBackend::setRts(bool on) {
    return requireRfc2217("RTS line") && sendControl(on ? RTS_ON : RTS_OFF);
}

bool NetworkSerialBackend::setDtr(bool on) {
    return requireRfc2217("DTR line") && sendControl(on ? DTR_ON : DTR_OFF);
}

// Reads the server's last notice and sends no query, so the level is as fresh as that notice. On
// failure on keeps its old value. A state of 0x20 gives CTS off and DSR on.
bool NetworkSerialBackend::cts(bool& on) {
    if (!requireRfc2217("CTS line")) return false;
    if (!m_modemState) return fail(QStringLiteral("the server has not reported the modem lines"));
    on = (*m_modemState & kModemCts) != 0;
    return true;
}

bool NetworkSerialBackend::dsr(bool& on) {
    if (!requireRfc2217("DSR line")) return false;
    if (!m_modemState) return fail(QStringLiteral("the server has not reported the modem lines"));
    on = (*m_modemState & kModemDsr) != 0;
    return true;
}

// Returns once the break has begun; the timer ends it from the event loop, so the caller is not
// held up for its length.
bool NetworkSerialBackend::sendBreak(int durationMs) {
    if (!requireRfc2217("break") || !sendControl(BREAK_ON)) return false;
    const quint64 generation = m_generation;
    QTimer::singleShot(std::max(durationMs, 0), &m_socket, [this, generation] {
        // The port may have been closed or opened again meanwhile; the generation keeps this from
        // reaching a newer connection.
        if (generation == m_generation && m_open && !m_lost) sendControl(BREAK_OFF);
    });
    return true;
}
