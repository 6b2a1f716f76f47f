#pragma once
// Starting and stopping monitoring, and the texts the main window shows about
// it: the status header and the activity label. It opens and closes the
// ports and reports in the log buffer; reading them is the receive
// pipeline's job, and the session runs the two in order.
#include "core/logging/logbuffer.h"
#include "core/logging/hourlylogs.h"
#include "core/platform/blockserial.h"
#include "core/settings/livesettings.h"

#include <QCoreApplication>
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

// "115200 8N1, RTS/CTS", as a capture describes its interfaces.
QString LineSettingsText(const LineParameters& line);
// Configures an open port with the line parameters; its lastOk() tells.
void ConfigurePort(BlockSerial& port, const LineParameters& line);

class MonitorControl {
    Q_DECLARE_TR_FUNCTIONS(MonitorControl)

public:
    struct Clocks {
        std::function<void(int)> sleepMs; // the settle pause after opening
        std::function<qint64()> msClock;  // wall-clock ms since the epoch
    };

    MonitorControl(BlockSerial& port1, BlockSerial& port2, const LiveSettings& settings,
                   LogBuffer& logBuffer, HourlyLogs& logs, Clocks clocks = {});

    // The line settings, or nothing after reporting which one is unreadable.
    std::optional<LineParameters> readLineParameters();
    // Opens the first port (and the second while tunnelling is enabled) with
    // those settings, drives RTS and DTR, and reports; true when monitoring.
    // With quietIfAbsent, a port that is not there (startError NotFound, Io
    // or Gone) gets no line: the caller waits for it and says so.
    bool open(const LineParameters& line, bool rts, bool dtr, bool quietIfAbsent = false);
    // Opens the ports again after the first port's device came back, with
    // the line settings of the start. No error after one line saying so;
    // otherwise why the first port is not usable, and no line (the caller
    // decides what to report). With first, the port is one that was waited
    // for since Start: this is the start of monitoring, and says so.
    PortError resume(const LineParameters& line, bool rts, bool dtr, const QString& device,
                     bool first = false);
    void closeBoth();
    void reportStopped();
    // The device vanished: the first port's loss ends monitoring, or starts
    // the wait for it when waiting is true, with one "ERROR: " line; the
    // second port's loss only ends the relay.
    void deviceLost(BlockSerial& port, const QString& reason, bool waiting = false);
    // RTS follows the window's box unless RTS/CTS flow control holds it.
    bool drivesRts() const { return m_flow != LineParameters::RtsCts; }
    // An "ERROR: " line went into the log buffer; text is without the tag.
    std::function<void(const QByteArray& text)> onError;
    // Adds an "ERROR: " line and tells onError.
    void error(const QByteArray& text);

    // The device waited for after a loss; empty while not waiting.
    QString waitingFor;

    // "Port     : ...\rBaudrate : ...\rStatus   : ..."
    QString statusHeader() const;
    // "Active", "Idle <time>" or "Not Connected"; msNow is wall-clock ms.
    QString activityText(qint64 msNow);
    void noteActivity(qint64 msNow) { lastActivityMs = msNow; }

    qint64 monitorStartMs = 0; // 0 until a start succeeds
    // Why the last start failed to open the first port; none after a start
    // that opened it, or one that failed before trying.
    PortError startError;
    qint64 lastActivityMs = 0; // 0 until the first data

private:
    // Opens and configures both ports and drives the modem lines; an error
    // when the first port is not usable (both closed then).
    PortError openPorts(const LineParameters& line, const QString& device, bool rts, bool dtr);
    QByteArray describe(const LineParameters& line) const;
    void reportSecondPort();

    BlockSerial& m_port1;
    BlockSerial& m_port2;
    const LiveSettings& m_settings;
    LogBuffer& m_log;
    HourlyLogs& m_logs;
    Clocks m_clocks;
    int m_flow = LineParameters::NoFlow;
};

// The device name in a port field: the text before its first space.
QString DeviceNameOf(const QString& portText);
