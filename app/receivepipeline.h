#pragma once
// Turns what the monitored port sends into lines. Each chunk read from the
// first port is relayed to the second port when the tunnel is on, shown in
// hex when the strip is open, appended to the binary log, and cut into lines
// at LF (after LF CR and CR become LF), at 130 characters or after the line
// time-out. Finished lines go to the log buffer with their port marker.
//
// Tick() runs when a port has data and when a pending line's time-out falls
// due; nothing wakes while the line is silent and no line is pending.
#include "logging/ZEM_logfile.h"
#include "platform/blockserial.h"
#include "settings/livesettings.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class ReceivePipeline : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> tunnelChecked; // the main window's tunnel box
        std::function<bool()> hexStripOpen;  // strip taller than its minimum
        std::function<void(const QByteArray&)> hexStripAdd;
        std::function<QString()> logBase; // empty while logging is off
        std::function<void(const QByteArray&)> binaryLog;
        std::function<void(const QByteArray&)> feedLine; // raw line for the graph
        std::function<void()> activity;                  // data arrived
        std::function<void()> backlog;                   // log buffer full: drain it now
    };
    using TickClock = std::function<quint32()>;

    ReceivePipeline(TBlockSerial& port1, TBlockSerial& port2, const LiveSettings& settings,
                    TZEM_LogBuffer& logBuffer, Hooks hooks, TickClock tick = {});

    void Timer_ReceiveTimer();
    void EmitLine();
    // One chunk read from the first port: relay, hex strip, binary log, lines.
    void ReceiveChunk(const QByteArray& data);
    // A new start of monitoring drops a partial line.
    void ResetLineBuffer() { LineBuffer.clear(); }
    // Reads what is still waiting and finishes a partial line, so stopping or
    // closing loses nothing already received.
    void Flush();

    QByteArray LineBuffer;
    QByteArray LineBuffer2;
    quint32 LastCharTick = 0;
    bool ReceiveBusy = false;

    static constexpr int kLineLimit = 130;

private:
    void port2Data(const QByteArray& data);
    // The line time-out in ms, or nothing while it is off or unreadable.
    std::optional<int> lineTimeoutMs() const;
    void checkLineTimeout();
    void scheduleTimeout();
    void queueLine(const QByteArray& line);

    TBlockSerial& m_port1;
    TBlockSerial& m_port2;
    const LiveSettings& m_settings;
    TZEM_LogBuffer& m_log;
    Hooks m_hooks;
    TickClock m_tick;
    QTimer m_timeout;
    int m_untilBacklogCheck = 0;
};

// LF CR becomes LF, then every remaining CR becomes LF.
QByteArray NormaliseLineEnds(const QByteArray& data);
// "48 69 0D " for the bytes 48 69 0D.
QByteArray HexStripText(const QByteArray& data);
