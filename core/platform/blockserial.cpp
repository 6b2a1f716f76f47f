/*
 * Runs one port at a time through a SerialBackend that openPort picks by name and ties to this
 * object with three callbacks. Received bytes move from the backend into m_rx on request, with
 * m_rxSpans kept in step to tell when they were read. While a read or write is in progress, depth
 * counters make the callbacks note their news instead of emitting, and it is announced later from
 * the event loop. Closing, failed configuration and device loss all pass through retireBackend,
 * which keeps the old backend alive until the event loop runs again.
 */
#include "core/platform/blockserial.h"

#include "core/platform/demodevice.h"
#include "core/platform/networkport.h"
#include "core/platform/portlock.h"
#include "core/platform/qtserialbackend.h"
#include "core/platform/replaybackend.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <algorithm>
#include <limits>

BlockSerial::BlockSerial(QObject* parent)
    : QObject(parent), m_lockFolders(DefaultLockFolders()) {}

// The release queued by retireBackend is dropped together with this object, so the retired
// backends are freed here.
BlockSerial::~BlockSerial() {
    closePort();
    m_retired.clear();
}

void BlockSerial::setOk() {
    m_lastError = {};
}

// A failure passed in without a kind is stored as Io, since a kind of None would read as success.
void BlockSerial::setError(const QString& text, PortError::Kind kind) {
    m_lastError = {kind == PortError::Kind::None ? PortError::Kind::Io : kind, text};
}

// text holds %1 for the device and %2 for the reason. Call it before the backend is retired;
// afterwards the reason is empty and the kind falls back to Io.
void BlockSerial::setBackendError(const QString& text) {
    const PortError e = m_backend ? m_backend->error() : PortError{};
    setError(text.arg(m_deviceName, e.text), e.kind);
}

// Stricter than isOpen(): during the final drain of a lost device the port still reads as open,
// yet operations that need the device are refused. On refusal the error is already set and the
// caller just returns.
bool BlockSerial::requireOpen(const QString& what) {
    if (m_backend && !m_finalDrain) return true;
    const QString name = m_deviceName.isEmpty() ? QStringLiteral("port") : m_deviceName;
    setError(QStringLiteral("Cannot %1 %2: port is not open").arg(what, name));
    return false;
}

void BlockSerial::retireBackend() {
    if (!m_backend) return;
    // The callbacks go first, so that nothing close() does can call back into this object.
    m_backend->onReadyRead = nullptr;
    m_backend->onDeviceLost = nullptr;
    m_backend->onBytesWritten = nullptr;
    m_backend->close();
    // The first backend to retire queues the release; others retired before it runs are freed by
    // the same call. Destroying one right here could pull it away beneath its own callback, for
    // instance when a readyRead handler closes the port.
    const bool firstRetired = m_retired.empty();
    m_retired.push_back(std::move(m_backend));
    if (firstRetired)
        QMetaObject::invokeMethod(
            this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
}

void BlockSerial::openPort(const QString& deviceName) {
    // Comes first because it clears the buffers and the last error of the previous port, also when
    // that one was already closed or lost.
    closePort();
    m_deviceName = deviceName;
    m_hasModemLines = true;
    m_modemLineError.clear();
    if (deviceName.trimmed().isEmpty()) {
        setError(QStringLiteral("Cannot open port: no device name given"), PortError::Kind::NotFound);
        return;
    }
    std::unique_ptr<SerialBackend> backend;
    // The factory has the first say; when it returns null, the name decides below, with a real
    // serial port as the last resort.
    if (m_makeBackend) backend = m_makeBackend(deviceName);
    if (backend)
        ;
    else if (DemoDevice::isDemoName(deviceName))
        backend = std::make_unique<DemoDevice>();
    else if (ReplayBackend::isReplayName(deviceName))
        backend = std::make_unique<ReplayBackend>();
    else if (IsNetworkPortName(deviceName))
        backend = std::make_unique<NetworkSerialBackend>();
    else
        backend = std::make_unique<QtSerialBackend>(m_lockFolders);
    // A backend that fails to open is dropped before any callback is set. m_deviceName stays, so
    // later errors can still name the port.
    if (!backend->open(deviceName)) {
        const PortError e = backend->error();
        setError(QStringLiteral("Cannot open %1: %2").arg(deviceName, e.text), e.kind);
        return;
    }
    backend->onReadyRead = [this] { backendReadyRead(); };
    backend->onDeviceLost = [this](const QString& reason) { backendLost(reason); };
    backend->onBytesWritten = [this](qint64 n) { backendBytesWritten(n); };
    m_backend = std::move(backend);
    // Each open makes a new backend, so the remembered setting has to be handed over again.
    m_backend->setPromptReads(m_promptReads);
    setOk();
}

void BlockSerial::configurePort(int baud, int dataBits, char parity, int stopBits, bool softFlow,
                                 bool hardFlow) {
    if (!requireOpen(QStringLiteral("configure"))) return;
    SerialLineSettings s;
    s.baud = baud;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.softFlow = softFlow;
    s.hardFlow = hardFlow;
    if (m_backend->configure(s)) {
        setOk();
        return;
    }
    // A port with settings it refused is not usable; close it so that
    // isOpen() after open and configure tells the whole story.
    const PortError e = m_backend->error();
    // The backend's error is copied before this call, which retires the backend, and stored after
    // it, because closePort ends by clearing the last error.
    closePort();
    // A device that went away meanwhile is gone; anything else refused the settings.
    setError(QStringLiteral("Cannot configure %1: %2").arg(m_deviceName, e.text),
             e.kind == PortError::Kind::Gone ? e.kind : PortError::Kind::SettingsRefused);
}

// Bytes not yet taken are discarded together with their spans, and a held-back readyRead is
// forgotten. Works on a port that is already closed too, and ends with the last error cleared.
void BlockSerial::closePort() {
    m_rx.clear();
    m_rxSpans.clear();
    m_readyPending = false;
    retireBackend();
    setOk();
}

bool BlockSerial::isOpen() const {
    return m_finalDrain || (m_backend && m_backend->isOpen());
}

qint64 BlockSerial::bytesToWrite() const {
    return m_backend && m_backend->isOpen() ? m_backend->bytesToWrite() : 0;
}

// Counts what sits in m_rx plus what the backend holds, capped to what an int can carry.
int BlockSerial::bytesWaiting() {
    qint64 n = m_rx.size();
    if (m_backend) n += m_backend->bytesAvailable();
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

bool BlockSerial::readPending() {
    if (!m_backend) return false;
    // The raised depth keeps readyRead from being emitted inside this call. It is noted in
    // m_readyPending instead, and the next receiveBytes passes it on.
    ++m_receiveDepth;
    const bool more = m_backend->waitForMore(0);
    --m_receiveDepth;
    return more;
}

bool BlockSerial::moreAtHand() {
    if (bytesWaiting() > 0) return true;
    // A backend that reads ahead has already reported its bytes through bytesWaiting; one that
    // does not must be asked to look in the driver.
    return m_backend && !m_backend->readsAhead() && readPending();
}

void BlockSerial::setPromptReads(bool on) {
    m_promptReads = on;
    if (m_backend) m_backend->setPromptReads(on);
}

void BlockSerial::stopReading() {
    if (m_backend) m_backend->stopReading();
}

// Returns up to count bytes and sets an error when fewer came, but still hands over those that
// did. With a timeout of 0 it takes what is there without waiting.
QByteArray BlockSerial::receiveBytes(int count, int timeoutMs) {
    if (count <= 0) return {};
    if (!m_backend) {
        // A lost device leaves what it delivered readable; its loss text stays.
        if (m_rx.isEmpty()) {
            requireOpen(QStringLiteral("read from"));
            return {};
        }
        QByteArray out = m_rx.left(count);
        m_rx.remove(0, out.size());
        m_lastSpans.clear();
        TakeSpans(m_rxSpans, out.size(), m_lastSpans, ReadClockUs());
        return out;
    }

    // From here on backendReadyRead notes new data in m_readyPending instead of emitting, which
    // would let a handler start reading in the middle of this read.
    ++m_receiveDepth;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (;;) {
        // Asks for the missing part alone, so the rest stays with the backend.
        if (m_rx.size() < count) m_rx += m_backend->readTimed(count - m_rx.size(), m_rxSpans);
        if (m_rx.size() >= count || deadline.hasExpired()) break;
        // Each wait gets the time that is left, so the timeout covers the whole call: with 100 ms
        // and a first part after 30 ms, the next wait lasts at most 70 ms.
        if (!m_backend->waitForMore(int(deadline.remainingTime()))) {
            // One last look, for bytes that came in as the wait ended.
            m_rx += m_backend->readTimed(count - m_rx.size(), m_rxSpans);
            break;
        }
    }
    --m_receiveDepth;

    QByteArray out;
    if (count >= m_rx.size()) {
        out = std::exchange(m_rx, QByteArray()); // the usual case: no copy
    } else {
        out = m_rx.left(count);
        m_rx.remove(0, out.size());
    }
    m_lastSpans.clear();
    // Moves the spans of the returned bytes out of m_rxSpans, so that those left there still match
    // what remains in m_rx.
    TakeSpans(m_rxSpans, out.size(), m_lastSpans, ReadClockUs());
    if (out.size() == count)
        setOk();
    else
        setError(QStringLiteral("Timed out reading %1: %2 of %3 bytes within %4 ms")
                     .arg(m_deviceName)
                     .arg(out.size())
                     .arg(count)
                     .arg(timeoutMs));

    // The outermost call alone makes up for the held-back signal, and from the event loop, so the
    // caller has its bytes before a handler runs.
    if (m_receiveDepth == 0 && m_readyPending) {
        m_readyPending = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because another read may have taken the bytes before this runs.
                if (bytesWaiting() > 0) Q_EMIT readyRead();
            },
            Qt::QueuedConnection);
    }
    return out;
}

Recording* BlockSerial::recording() const {
    return m_backend ? m_backend->recording() : nullptr;
}

void BlockSerial::writeByte(quint8 b) {
    writeBytes(QByteArray(1, char(b)));
}

// The raised depth makes backendBytesWritten collect its counts until the call is over. The result
// is stored after wrote() is emitted, so the last error tells of this write even if a handler used
// the port in between.
void BlockSerial::writeBytes(const QByteArray& data) {
    if (!requireOpen(QStringLiteral("write to"))) return;
    ++m_writeDepth;
    const bool ok = m_backend->write(data);
    --m_writeDepth;
    if (ok && !data.isEmpty() && isSignalConnected(QMetaMethod::fromSignal(&BlockSerial::wrote)))
        Q_EMIT wrote(data, ReadClockUs());
    if (ok)
        setOk();
    else
        setBackendError(QStringLiteral("Write to %1 failed: %2"));
}

bool BlockSerial::clearOutput() {
    if (!requireOpen(QStringLiteral("clear the output of"))) return false;
    if (m_backend->clearOutput()) {
        setOk();
        return true;
    }
    setBackendError(QStringLiteral("Cannot clear the output of %1: %2"));
    return false;
}

void BlockSerial::setRtsLine(bool on) {
    if (!requireOpen(QStringLiteral("set RTS on"))) return;
    if (m_backend->setRts(on))
        setOk();
    else
        modemLineFailed(QStringLiteral("Cannot set RTS on %1: %2"));
}

void BlockSerial::setDtrLine(bool on) {
    if (!requireOpen(QStringLiteral("set DTR on"))) return;
    if (m_backend->setDtr(on))
        setOk();
    else
        modemLineFailed(QStringLiteral("Cannot set DTR on %1: %2"));
}

// read selects the backend query, cts or dsr. Failures go to m_modemLineError and leave
// m_lastError alone. A kind of NoModemLines also turns m_hasModemLines off, which lasts until the
// next openPort; other failures may pass and do not touch it.
BlockSerial::ModemLine BlockSerial::readModemLine(bool (SerialBackend::*read)(bool&),
                                                  const QString& what) {
    const QString name = m_deviceName.isEmpty() ? QStringLiteral("port") : m_deviceName;
    if (!m_backend || m_finalDrain) {
        m_modemLineError = QStringLiteral("Cannot read %1 of %2: port is not open").arg(what, name);
        return ModemLine::Unavailable;
    }
    bool on = false;
    if ((m_backend.get()->*read)(on)) {
        m_modemLineError.clear();
        return on ? ModemLine::On : ModemLine::Off;
    }
    const PortError e = m_backend->error();
    m_modemLineError = QStringLiteral("Cannot read %1 of %2: %3").arg(what, name, e.text);
    if (e.kind == PortError::Kind::NoModemLines) m_hasModemLines = false;
    return ModemLine::Unavailable;
}

// A real failure becomes the last error. A port without such lines leaves the last error as the
// previous operation set it, and just the modem line state changes.
void BlockSerial::modemLineFailed(const QString& text) {
    const PortError e = m_backend->error();
    if (e.kind != PortError::Kind::NoModemLines) {
        setBackendError(text);
        return;
    }
    // No lines to set is how the port is, not a failure of it.
    m_hasModemLines = false;
    m_modemLineError = text.arg(m_deviceName, e.text);
}

BlockSerial::ModemLine BlockSerial::ctsLine() {
    return readModemLine(&SerialBackend::cts, QStringLiteral("CTS"));
}

BlockSerial::ModemLine BlockSerial::dsrLine() {
    return readModemLine(&SerialBackend::dsr, QStringLiteral("DSR"));
}

bool BlockSerial::countsLineErrors() const {
    return m_backend && m_backend->isOpen() && m_backend->countsLineErrors();
}

bool BlockSerial::lineErrorCounts(LineErrorCounts& counts) {
    // countsLineErrors() also proves that m_backend is set, so it has to stand first.
    return countsLineErrors() && m_backend->lineErrorCounts(counts);
}

bool BlockSerial::sendBreak(int durationMs) {
    if (!requireOpen(QStringLiteral("send a break on"))) return false;
    if (m_backend->sendBreak(durationMs)) {
        setOk();
        return true;
    }
    // The backend may give no reason, in which case a fixed text stands in so that the message
    // does not end after the colon.
    const QString why = m_backend->error().text;
    setError(QStringLiteral("Cannot send a break on %1: %2")
                 .arg(m_deviceName, why.isEmpty() ? QStringLiteral("the device has no break")
                                                  : why));
    return false;
}

void BlockSerial::backendReadyRead() {
    if (m_receiveDepth > 0) {
        m_readyPending = true;
        return;
    }
    Q_EMIT readyRead();
}

// Counts taken during a call are added up and sent as one signal: 100 and then 28 bytes during one
// write arrive as bytesWritten(128).
void BlockSerial::backendBytesWritten(qint64 bytes) {
    if (m_writeDepth == 0 && m_receiveDepth == 0) {
        Q_EMIT bytesWritten(bytes);
        return;
    }
    // Tested before the addition below: 0 means that no announcement is queued yet. The queued
    // call sets the sum back to 0 before it emits, so bytes taken during the handler start a new
    // round.
    if (m_writtenPending == 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (const qint64 n = std::exchange(m_writtenPending, 0); n > 0)
                    Q_EMIT bytesWritten(n);
            },
            Qt::QueuedConnection);
    m_writtenPending += bytes;
}

// Order matters: the remaining bytes are fetched while the backend is still there, then it is
// retired, then readyRead and at last deviceLost go out. With m_backend empty afterwards, a second
// report of the loss returns at once.
void BlockSerial::backendLost(const QString& reason) {
    if (!m_backend) return;
    m_rx += m_backend->readTimed(m_backend->bytesAvailable(), m_rxSpans);
    retireBackend();
    const QString text = QStringLiteral("Device %1 lost: %2").arg(m_deviceName, reason);
    setError(text, PortError::Kind::Gone);
    if (!m_rx.isEmpty()) {
        // The last bytes are announced while the port still reads as open, so
        // a reader that drains only open ports gets them too.
        m_finalDrain = true;
        Q_EMIT readyRead();
        m_finalDrain = false;
    }
    // Set a second time because a readyRead handler may have replaced the error through its own
    // reads or a closePort.
    setError(text, PortError::Kind::Gone);
    Q_EMIT deviceLost(text);
}
