#pragma once
// Starting and stopping monitoring, and the texts the main window shows about
// it: the status header and the activity label.
#include "app/receivepipeline.h"
#include "logging/ZEM_logfile.h"
#include "platform/blockserial.h"
#include "settings/livesettings.h"

#include <QDateTime>
#include <functional>

class MonitorControl {
public:
    struct Hooks {
        std::function<void()> clearGraph;
        std::function<void()> deleteOldLogs;
        std::function<void()> applyModemLines;          // as a click on RTS/DTR does
        std::function<void(bool)> setMonitoringChecked; // the Start/Stop menu item
        std::function<void(int)> sleepMs;               // the settle pause after opening
        std::function<qint64()> msClock;                // wall-clock ms since the epoch
    };

    MonitorControl(TBlockSerial& port1, TBlockSerial& port2, const LiveSettings& settings,
                   TZEM_LogBuffer& logBuffer, ReceivePipeline& receiver, Hooks hooks);

    void MenuItem1Click(); // toggles
    void Start();
    void Stop();
    // The device vanished: end monitoring with one "ERROR: " line.
    void DeviceLost(TBlockSerial& port, const QString& reason);

    // "Port     : ...\rBaudrate : ...\rStatus   : ..."
    QString StatusHeader() const;
    // "Active", "Idle <time>" or "Not Connected"; msNow is wall-clock ms.
    QString ActivityText(qint64 msNow);
    void NoteActivity(qint64 msNow) { LastActivityMs = msNow; }

    qint64 MonitorStartMs = 0; // 0 until a start succeeds
    qint64 LastActivityMs = 0; // 0 until the first data

private:
    void closeBoth();

    TBlockSerial& m_port1;
    TBlockSerial& m_port2;
    const LiveSettings& m_settings;
    TZEM_LogBuffer& m_log;
    ReceivePipeline& m_rx;
    Hooks m_hooks;
};

// The device name in a port field: the text before its first space.
QString DeviceNameOf(const QString& portText);
