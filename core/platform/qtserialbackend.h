#pragma once
// A real serial device through Qt SerialPort.
//
// Qt SerialPort 6.4 keeps a vanished device open and reports it again and
// again (a read error with a stale message, or readable-with-0-bytes), so every
// read or write error and every empty readyRead is checked against the file
// descriptor itself: a hung-up tty answers tcgetattr with EIO and polls with
// POLLHUP. Once the device is gone the loss is reported once, from a queued
// call, and reads stop waiting for it.
//
// Opening takes the port's lock file (see portlock.h) on the real device,
// refuses a port another process holds exclusively (TIOCEXCL), which root
// could otherwise open, or marks with an flock (picocom, tio), and holds an
// flock of its own on the device while open. Qt SerialPort would lock the device under its own
// rules, which take over other programs' locks, so Qt is given the device
// through this process's own descriptor of it (/proc/<pid>/fd/<n>): its lock
// then carries a name nobody else uses.
//
// Where the backend holds that descriptor, it reads the device through it on
// a thread of its own (FdReader) and Qt only writes: Qt opens the device
// write-only, so the two never read from under each other.

#include "core/platform/fdreader.h"
#include "core/platform/portlock.h"
#include "core/platform/serialbackend.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <memory>

// The kind of a Qt serial port error, for PortError.
PortError::Kind PortErrorKindOfSerial(QSerialPort::SerialPortError e);

class QtSerialBackend final : public SerialBackend {
public:
    explicit QtSerialBackend(const QStringList& lockFolders = DefaultLockFolders());
    ~QtSerialBackend() override;

    bool open(const QString& deviceName) override;
    bool configure(const SerialLineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }

    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    QByteArray readTimed(qint64 maxBytes, ReadSpans& spans) override;
    bool waitForMore(int timeoutMs) override;
    void stopReading() override;
    bool readsAhead() const override { return m_reader != nullptr; }
    void setPromptReads(bool on) override;
    bool write(const QByteArray& data) override;
    qint64 bytesToWrite() const override { return m_port.bytesToWrite(); }
    // Qt's queue and the driver's.
    bool clearOutput() override;

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool cts(bool& on) override;
    bool dsr(bool& on) override;
    bool sendBreak(int durationMs) override;

    bool countsLineErrors() const override { return m_countsLineErrors; }
    bool lineErrorCounts(LineErrorCounts& counts) override;

    PortError error() const override { return m_error; }

private:
    bool fail(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    // Takes the lock and the descriptor Qt opens the device through; false
    // with m_error set when the port is not free.
    bool claimDevice(const QString& deviceName, QString& qtPath);
    void releaseDevice();
    bool portFailed(const QString& what);
    bool modemLineFailed(const QString& what);
    void onPortError(QSerialPort::SerialPortError error);
    void onPortReadyRead();
    // Looks at the descriptor; true and a reason when the device is gone.
    bool deviceGone(QString& reason) const;
    void suspectLoss();
    bool setSoftFlowAlongside(bool on);
    // Qt turns the receiver on only for ports it reads itself.
    bool ensureReceiverOn();
    void startReader();
    void readerWake(quint64 generation);
    int descriptor() const;
    // The last write error only says the line is held for now (errno read
    // right after Qt's failed write).
    static bool outputHeld();

    QSerialPort m_port;
    PortLock m_lock;
    int m_deviceFd = -1;
    QByteArray m_qtLockPath; // where Qt's own lock file was, while the port is open
    std::unique_ptr<FdReader> m_reader;
    bool m_promptReads = false;
    PortError m_error;
    bool m_closing = false;
    bool m_countsLineErrors = false;
    bool m_lossQueued = false;
    quint64 m_generation = 0;
    // Errors on a descriptor that still looks healthy, counted per window, so
    // an error storm the checks do not explain still ends.
    QElapsedTimer m_burstClock;
    int m_burstCount = 0;
};
