#pragma once
// The built-in demo instrument, opened by the device name "demo": a simulated
// weather station so the program shows real traffic on any machine.
//
// While open it streams measurement lines (about seven a second) of numeric
// columns, "T=23.51;H=41.2;P=1013.2" and "12 34.5 99" alternately, with a
// status line now and then that carries a TAB, a BEL or a degree sign. It
// answers commands ended by CR (LF is ignored): AT, ATI, HELP, PAUSE, RESUME.
//
// It behaves like a wire: bytes leave at the pace the baud rate and frame
// allow (300 baud is visibly slow), data bits below 8 cut the top bits,
// XON/XOFF and RTS/CTS flow control hold the output back, settings a real
// UART would refuse are refused, and its modem lines are wired as a handshake
// loop-back (CTS follows RTS, DSR follows DTR). Its timer runs only while open.

#include "core/platform/serialbackend.h"

#include <QElapsedTimer>
#include <QTimer>
#include <random>

class DemoDevice final : public SerialBackend {
public:
    DemoDevice();
    ~DemoDevice() override;

    // True for the names that select the demo device.
    static bool isDemoName(const QString& deviceName);

    bool open(const QString& deviceName) override;
    bool configure(const SerialLineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }

    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    bool waitForMore(int timeoutMs) override;
    bool write(const QByteArray& data) override;

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool cts(bool& on) override;
    bool dsr(bool& on) override;

    PortError error() const override { return m_error; }

private:
    bool fail(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    // Moves the bytes due by now from the outgoing queue to the receive
    // buffer; true when any moved.
    bool pump();
    double bytesPerSecond() const;
    bool outputHeld() const;
    void command(const QByteArray& line);
    QByteArray measurementLine();

    QTimer m_timer;
    QElapsedTimer m_clock;
    SerialLineSettings m_settings;
    PortError m_error;
    bool m_open = false;
    bool m_rts = true;
    bool m_dtr = true;
    bool m_xoff = false;
    bool m_paused = false;

    QByteArray m_outgoing; // queued, not yet on the wire
    QByteArray m_received; // on the wire, readable by the host
    QByteArray m_command;  // host bytes since the last CR
    qint64 m_lastPumpMs = 0;
    qint64 m_nextLineMs = 0;
    double m_credit = 0; // bytes the line may carry right now

    std::mt19937 m_random{20240611};
    quint32 m_lineNo = 0;
    double m_temp = 23.5, m_humidity = 41.0, m_pressure = 1013.2;
};
