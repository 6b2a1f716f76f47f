#pragma once
// The narrow device interface under BlockSerial. A backend opens one device,
// applies line settings, buffers what it receives and writes what it is given.
// It reports through three callbacks:
//  - onReadyRead: bytes were added to the receive buffer;
//  - onBytesWritten: the device took that many more bytes of output; it may
//    come from inside write() as well as from the event loop;
//  - onDeviceLost: the device went away while open. Backends call it from the
//    event loop, never from inside one of their own calls, so the receiver may
//    close and destroy the backend there.
// error() holds the reason of the last call that returned false: its kind,
// set by the backend's one mapping of its own errors, and a text in the
// system's words where there is a system error.

#include "core/platform/porterror.h"
#include "core/platform/readspans.h"

#include <QByteArray>
#include <QString>
#include <functional>

struct SerialLineSettings {
    qint32 baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // N, O, E, M or S
    int stopBits = 0;  // 0 one, 1 one and a half, 2 two
    bool softFlow = false;
    bool hardFlow = false;
};

// Errors the driver counted on the line since it was opened (the kernel's
// TIOCGICOUNT): characters lost to overruns, framing and parity errors, breaks.
struct LineErrorCounts {
    quint32 overrun = 0;
    quint32 frame = 0;
    quint32 parity = 0;
    quint32 brk = 0;
};

// What a backend that plays a recording tells beyond a port's bytes.
class Recording {
public:
    virtual ~Recording() = default;
    // The recording's clock: microseconds since the epoch as recorded.
    virtual qint64 nowUs() const = 0;
    // When its first bytes came, on that clock.
    virtual qint64 firstUs() const = 0;
    // Bytes the recording's second port received, with their spans.
    virtual QByteArray readSecondPort(ReadSpans& spans) = 0;
    // Everything was played (or the rest cannot be); endText says so.
    virtual bool done() const = 0;
    virtual QString endText() const = 0;
    // Played to its end, not stopped at a damaged block.
    virtual bool whole() const = 0;
    // The recording has a second port's traffic, so lines carry port tags.
    virtual bool hasSecondPort() const = 0;
};

// Start, data, parity and stop bits of one character on the line; stopBits
// as in SerialLineSettings.
inline double BitsPerCharacter(int dataBits, char parity, int stopBits) {
    return 1 + dataBits + (parity == 'N' ? 0 : 1) +
           (stopBits == 0 ? 1 : stopBits == 1 ? 1.5 : 2);
}

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    virtual bool open(const QString& deviceName) = 0;
    virtual bool configure(const SerialLineSettings& settings) = 0;
    // Closes the device; pending output gets a short chance to leave first.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    // The same, adding the time of each read that brought the bytes to spans;
    // a backend that does not know takes them as read now.
    virtual QByteArray readTimed(qint64 maxBytes, ReadSpans& spans) {
        QByteArray data = read(maxBytes);
        if (!data.isEmpty()) spans.push_back({data.size(), ReadClockUs()});
        return data;
    }
    // A backend that plays a recording says so here: its read times were
    // recorded earlier, and the line time-out runs on them too.
    virtual Recording* recording() { return nullptr; }
    // Blocks until more bytes are buffered (true), or the time-out passes or
    // the device fails (false). Runs no event loop.
    virtual bool waitForMore(int timeoutMs) = 0;
    // Takes no more bytes in from the device; those taken stay readable. For
    // a backend that reads ahead of its caller, before a close.
    virtual void stopReading() {}
    // Whether the backend reads the device ahead of its caller by itself
    // (and announces what it read), rather than in waitForMore().
    virtual bool readsAhead() const { return false; }
    // A backend that reads ahead gathers what it read for up to a frame before
    // it announces it; prompt, within a couple of milliseconds, for an owner
    // that passes the bytes on at once.
    virtual void setPromptReads(bool on) { (void)on; }
    // Takes all of data; what the device cannot take at once is queued and
    // written from the event loop.
    virtual bool write(const QByteArray& data) = 0;
    // Bytes write() took that the device has not taken yet.
    virtual qint64 bytesToWrite() const { return 0; }
    // Drops output write() took that the device has not taken yet, as far as
    // the device lets it be dropped; false where it cannot be asked.
    virtual bool clearOutput() { return true; }

    virtual bool setRts(bool on) = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool cts(bool& on) = 0;
    virtual bool dsr(bool& on) = 0;
    // Holds the line in break for about durationMs; false where the device cannot.
    virtual bool sendBreak(int durationMs) { (void)durationMs; return false; }

    // Whether the device's driver counts line errors: asked once at open, so
    // a port without them (a pseudo-terminal, a network port, a replay)
    // costs nothing later.
    virtual bool countsLineErrors() const { return false; }
    // The driver's counts now; false where it keeps none.
    virtual bool lineErrorCounts(LineErrorCounts& counts) { (void)counts; return false; }

    virtual PortError error() const = 0;

    std::function<void()> onReadyRead;
    std::function<void(qint64 bytes)> onBytesWritten;
    std::function<void(const QString& reason)> onDeviceLost;
};
