#pragma once
// The serial port as the program sees it: a blocking-style port object whose
// operations mirror what monitoring needs (open by name, configure, read what
// is waiting, write, modem lines). The device itself sits behind a
// SerialBackend, so a real port, the built-in demo instrument or, later, a
// network port look the same to callers.
//
// Reads are driven by readyRead(): callers drain with bytesWaiting() and
// receiveBytes() when it fires instead of polling. A device that vanishes
// while open is closed here and reported once through deviceLost().
//
// Rules callers rely on:
//  - lastError() is a PortError: no kind after an operation that succeeded,
//    otherwise the kind of failure and a text naming the device, what failed
//    and why. lastErrorText() is its text ("OK" after a success). Queries
//    (isOpen, bytesWaiting, ctsLine, dsrLine) leave it alone.
//  - A configurePort that fails closes the port, so isOpen() after open and
//    configure tells whether the port is usable.
//  - writeBytes never drops data: what the device cannot take at once is
//    queued and written from the event loop; closePort gives the queue up to
//    a second to leave.
//  - On device loss, bytes received before it stay readable: readyRead() is
//    emitted for them while isOpen() still reads true, then the port closes and
//    deviceLost() follows; unread ones remain readable until closePort or the
//    next openPort.
//  - readyRead() is never emitted from inside receiveBytes(); data that came
//    during its wait is announced afterwards from the event loop.
//  - A port another program holds is refused, not shared: its lock file
//    (portlock.h) or an exclusive hold by another process makes openPort fail
//    with a text saying the port is busy and, where the lock tells, by whom.

#include "core/platform/porterror.h"
#include "core/platform/readspans.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class SerialBackend;
class Recording;
struct LineErrorCounts;


class BlockSerial : public QObject {
    Q_OBJECT
public:
    explicit BlockSerial(QObject* parent = nullptr);
    ~BlockSerial() override;

    // Opens the named device ("demo" selects the built-in demo instrument,
    // rfc2217://HOST:PORT and tcp://HOST:PORT a port over the network).
    void openPort(const QString& deviceName);
    // Folders of the port lock files, for the next openPort; the system's
    // usual ones by default.
    void setLockFolders(const QStringList& folders) { m_lockFolders = folders; }
    QStringList lockFolders() const { return m_lockFolders; }
    // parity: 'N', 'O', 'E', 'M' or 'S'; stopBits: 0 one, 1 one and a half, 2 two.
    void configurePort(int baud, int dataBits, char parity, int stopBits, bool softFlow,
                       bool hardFlow);
    void closePort();

    bool isOpen() const;
    QString deviceName() const { return m_deviceName; }
    PortError lastError() const { return m_lastError; }
    // For display only.
    QString lastErrorText() const {
        return m_lastError.ok() ? QStringLiteral("OK") : m_lastError.text;
    }
    bool lastOk() const { return m_lastError.ok(); }

    int bytesWaiting();
    // Up to count bytes; waits up to timeoutMs only while fewer are buffered.
    QByteArray receiveBytes(int count, int timeoutMs);
    // When the bytes the last receiveBytes returned were read: a span per read.
    const ReadSpans& lastReadSpans() const { return m_lastSpans; }
    // The recording the port plays (its read times are the recorded ones),
    // or null for a device.
    Recording* recording() const;
    // Takes what the driver holds right now into the buffer bytesWaiting
    // counts, without waiting; true when that brought more bytes.
    bool readPending();
    // Before a close: the device is read no further, so that what was read
    // from it can all be taken (a backend may read ahead of receiveBytes).
    void stopReading();
    // Whether bytes are at hand right now: waiting, or, for a port that reads
    // only when asked, in the driver. Never waits.
    bool moreAtHand();
    // Bytes read ahead are announced within a couple of milliseconds rather
    // than gathered for a frame: for while they are passed on at once. Kept
    // over reopening.
    void setPromptReads(bool on);
    void writeByte(quint8 b);
    void writeBytes(const QByteArray& data);
    // Written bytes still queued for the device (0 while closed); a query.
    qint64 bytesToWrite() const;
    // Drops written bytes the device has not taken yet, in the program and,
    // where the driver lets it, in the driver; false, with lastErrorText()
    // saying why, while the port is closed or the driver refuses.
    bool clearOutput();

    // On a port without modem lines (a pseudo-terminal) these leave
    // lastError() alone: hasModemLines() turns false, modemLineError() says why.
    void setRtsLine(bool on);
    void setDtrLine(bool on);
    // An input modem line. Queries: lastError() is left alone. Unavailable
    // on a port without modem lines, while closed, or where the device would
    // not say; modemLineError() tells why.
    enum class ModemLine { Off, On, Unavailable };
    ModemLine ctsLine();
    ModemLine dsrLine();
    // False once the port was found to have no modem lines, until the next open.
    bool hasModemLines() const { return m_hasModemLines; }
    QString modemLineError() const { return m_modemLineError; }
    // Holds the line in break for about durationMs (the call returns at
    // once); false, with lastErrorText() saying why, where it cannot.
    bool sendBreak(int durationMs = 250);
    // Whether the open port's driver counts line errors, and its counts now
    // (false while closed or where it keeps none).
    bool countsLineErrors() const;
    bool lineErrorCounts(LineErrorCounts& counts);
    // Makes the backend of the next openPort instead of the usual one by
    // name; a factory that returns none leaves the choice to the name.
    void setBackendFactory(std::function<std::unique_ptr<SerialBackend>(const QString& name)> make) {
        m_makeBackend = std::move(make);
    }

Q_SIGNALS:
    void readyRead();
    void deviceLost(const QString& reason);
    // The device took that many bytes of the output. Never emitted from
    // inside writeBytes(), receiveBytes() or readPending(): bytes taken
    // meanwhile are announced afterwards from the event loop.
    void bytesWritten(qint64 bytes);
    // Bytes the device was handed by writeBytes, and when (microseconds since
    // the epoch); only while somebody listens.
    void wrote(const QByteArray& data, qint64 timeUs);

private:
    void setOk();
    void setError(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    // text with the backend's reason after it, and the backend's kind.
    void setBackendError(const QString& text);
    bool requireOpen(const QString& what);
    ModemLine readModemLine(bool (SerialBackend::*read)(bool&), const QString& what);
    // text with the backend's reason after it, as the error or, where the
    // port has no modem lines, as modemLineError().
    void modemLineFailed(const QString& text);
    void retireBackend();
    void backendReadyRead();
    void backendLost(const QString& reason);
    void backendBytesWritten(qint64 bytes);

    std::unique_ptr<SerialBackend> m_backend;
    std::function<std::unique_ptr<SerialBackend>(const QString&)> m_makeBackend;
    bool m_promptReads = false;
    // Closed backends wait here until control is back in the event loop: the
    // close may come from a handler running inside the backend's own signal.
    std::vector<std::unique_ptr<SerialBackend>> m_retired;
    QByteArray m_rx;        // read from the device, not yet taken
    ReadSpans m_rxSpans;    // when the bytes of m_rx were read
    ReadSpans m_lastSpans;  // of the last receiveBytes
    int m_receiveDepth = 0; // inside receiveBytes
    int m_writeDepth = 0;   // inside writeBytes
    qint64 m_writtenPending = 0; // taken during a call, announced after it
    bool m_readyPending = false;
    bool m_finalDrain = false; // announcing the last bytes of a lost device
    QString m_deviceName;
    QStringList m_lockFolders;
    PortError m_lastError;
    QString m_modemLineError;
    bool m_hasModemLines = true;
};
