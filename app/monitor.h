#pragma once
// Starting and stopping monitoring, and the texts the main window shows about
// it: the status header and the activity label. It opens and closes the
// ports and reports in the log buffer; reading them is the receive
// pipeline's job, and the session runs the two in order.
#include "logging/ZEM_logfile.h"
#include "logging/hourlylogs.h"
#include "platform/blockserial.h"
#include "settings/livesettings.h"

#include <QDateTime>
#include <functional>
#include <optional>

// Baud rate, data size, parity, stop bits and flow control as the settings
// give them.
struct LineParameters {
    enum Flow { NoFlow = 0, RtsCts = 1, XonXoff = 2 };
    int baud = 0;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 0; // index: one, one and a half, two
    int flow = NoFlow;
};

class MonitorControl {
public:
    struct Clocks {
        std::function<void(int)> sleepMs; // the settle pause after opening
        std::function<qint64()> msClock;  // wall-clock ms since the epoch
    };

    MonitorControl(TBlockSerial& port1, TBlockSerial& port2, const LiveSettings& settings,
                   TZEM_LogBuffer& logBuffer, HourlyLogs& logs, Clocks clocks = {});

    // The line settings, or nothing after reporting which one is unreadable.
    std::optional<LineParameters> readLineParameters();
    // Opens the first port (and the second while tunnelling is enabled) with
    // those settings, drives RTS and DTR, and reports; true when monitoring.
    bool Open(const LineParameters& line, bool rts, bool dtr);
    // Opens the ports again after the first port's device came back, with
    // the line settings of the start. True after one line saying so; false
    // with why set and no line (the caller decides what to report).
    bool resume(const LineParameters& line, bool rts, bool dtr, const QString& device,
                QByteArray& why);
    void closeBoth();
    void reportStopped();
    // The device vanished: the first port's loss ends monitoring, or starts
    // the wait for it when waiting is true, with one "ERROR: " line; the
    // second port's loss only ends the relay.
    void deviceLost(TBlockSerial& port, const QString& reason, bool waiting = false);
    // RTS follows the window's box unless RTS/CTS flow control holds it.
    bool drivesRts() const { return m_flow != LineParameters::RtsCts; }
    // The device waited for after a loss; empty while not waiting.
    QString waitingFor;

    // "Port     : ...\rBaudrate : ...\rStatus   : ..."
    QString statusHeader() const;
    // "Active", "Idle <time>" or "Not Connected"; msNow is wall-clock ms.
    QString activityText(qint64 msNow);
    void noteActivity(qint64 msNow) { lastActivityMs = msNow; }

    qint64 monitorStartMs = 0; // 0 until a start succeeds
    qint64 lastActivityMs = 0; // 0 until the first data

private:
    // Opens and configures both ports and drives the modem lines; false
    // with why set when the first port is not usable (both closed then).
    bool openPorts(const LineParameters& line, const QString& device, bool rts, bool dtr,
                   QByteArray& why);
    QByteArray describe(const LineParameters& line) const;
    void reportSecondPort();

    TBlockSerial& m_port1;
    TBlockSerial& m_port2;
    const LiveSettings& m_settings;
    TZEM_LogBuffer& m_log;
    HourlyLogs& m_logs;
    Clocks m_clocks;
    int m_flow = LineParameters::NoFlow;
};

// The device name in a port field: the text before its first space.
QString DeviceNameOf(const QString& portText);
