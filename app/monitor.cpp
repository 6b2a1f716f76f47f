/*
 * Opens and closes the two serial ports, logs the outcome and builds the status and activity
 * texts. Start() checks the settings, opens the ports, lets them settle and then has the receiver
 * read what has already arrived; Stop() and DeviceLost() flush the receiver before closing. The
 * first port alone decides whether monitoring runs, the second serving only the relay. The hooks
 * let the owner react without this code knowing the window.
 */
#include "app/monitor.h"

#include "platform/clock.h"

#include <QThread>
#include <QTime>

namespace {
// Spaces around the number are allowed; empty or non-numeric text returns false and leaves value
// at 0.
bool parseInt32(const QString& text, int& value) {
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok;
}
} // namespace

// "/dev/ttyUSB0 adapter" has its first space at 12, which leaves "/dev/ttyUSB0". A leading space
// gives an empty name.
QString DeviceNameOf(const QString& portText) {
    const qsizetype space = portText.indexOf(QLatin1Char(' '));
    return space < 0 ? portText : portText.left(space);
}

MonitorControl::MonitorControl(TBlockSerial& port1, TBlockSerial& port2,
                               const LiveSettings& settings, TZEM_LogBuffer& logBuffer,
                               ReceivePipeline& receiver, Hooks hooks)
    : m_port1(port1), m_port2(port2), m_settings(settings), m_log(logBuffer), m_rx(receiver),
      m_hooks(std::move(hooks)) {
    // These two hooks are called without a test, so they need defaults; the others are optional
    // and are tested at each call.
    if (!m_hooks.sleepMs)
        m_hooks.sleepMs = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    if (!m_hooks.msClock) m_hooks.msClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

void MonitorControl::MenuItem1Click() {
    if (m_port1.IsOpen())
        Stop();
    else
        Start();
}

// Every setting is parsed before anything is closed, so an unreadable one leaves open ports, the
// graph and the partial line as they were.
void MonitorControl::Start() {
    int baud = 0;
    if (!parseInt32(m_settings.baudrateText(), baud)) {
        m_log.Add("ERROR: Failed to parse baudrate setting.");
        return;
    }
    int dataBits = 0;
    if (!parseInt32(m_settings.dataSizeText(), dataBits)) {
        m_log.Add("ERROR: Failed to parse data size setting.");
        return;
    }
    // The parity box is editable: an empty text has no character to use.
    const QString parityText = m_settings.parityText();
    if (parityText.isEmpty()) {
        m_log.Add("ERROR: Failed to parse parity setting.");
        return;
    }
    const char parity = parityText.at(0).toLatin1();
    const int stopBits = m_settings.stopBitsIndex();

    closeBoth();
    if (m_hooks.clearGraph) m_hooks.clearGraph();
    // Drops the partial line of the earlier run, which would otherwise be joined to the first new
    // bytes.
    m_rx.ResetLineBuffer();

    m_port1.OpenPort(DeviceNameOf(m_settings.portText()));
    // Taken before ConfigurePort() so that a failure to open is not hidden by a later error; the
    // configuring error is used only if opening gave "OK".
    QByteArray why = m_port1.LastErrorText().toLocal8Bit();
    m_port1.ConfigurePort(baud, dataBits, parity, stopBits, false, false);
    if (why == "OK") why = m_port1.LastErrorText().toLocal8Bit();
    const bool tunnel = m_settings.tunnelingEnabled();
    if (tunnel) {
        m_port2.OpenPort(DeviceNameOf(m_settings.port2Text()));
        m_port2.ConfigurePort(baud, dataBits, parity, stopBits, false, false);
    }
    // Blocks the calling thread with the default hook. The modem lines are set only after this
    // pause.
    m_hooks.sleepMs(250);
    if (m_hooks.applyModemLines) m_hooks.applyModemLines();

    if (!m_port1.IsOpen()) {
        // The header shows no status while closed, so the reason gets a line.
        closeBoth();
        m_log.Add("ERROR: Failed to start monitoring.");
        if (!why.isEmpty() && why != "OK") m_log.Add("ERROR: " + why);
        return;
    }
    // Old logs go only once the first port is open, so a failed start deletes nothing.
    if (m_settings.deleteOldLogs() && m_hooks.deleteOldLogs) m_hooks.deleteOldLogs();
    MonitorStartMs = m_hooks.msClock();
    m_log.Add("Monitoring started (" + m_port1.DeviceName().toLocal8Bit() + ", " +
              QByteArray::number(baud) + ", 8, N, 1).");
    if (m_hooks.setMonitoringChecked) m_hooks.setMonitoringChecked(true);
    // A second port that fails to open is only reported; monitoring goes on without it.
    if (tunnel) {
        if (m_port2.IsOpen())
            m_log.Add("2nd port opened (" + m_port2.DeviceName().toLocal8Bit() + ").");
        else
            m_log.Add("Failed to open 2nd port (" + m_port2.DeviceName().toLocal8Bit() + ").");
    }
    // Bytes may have arrived while the port settled.
    m_rx.Timer_ReceiveTimer();
}

void MonitorControl::Stop() {
    // Flushed first, so that a line still waiting is logged ahead of "Monitoring stopped."
    m_rx.Flush();
    closeBoth();
    m_log.Add("Monitoring stopped.");
    if (m_hooks.setMonitoringChecked) m_hooks.setMonitoringChecked(false);
}

void MonitorControl::DeviceLost(TBlockSerial& port, const QString& reason) {
    QByteArray text = reason.toLocal8Bit();
    const QByteArray name = port.DeviceName().toLocal8Bit();
    // The device is named once: "read error" from ttyUSB0 becomes "ttyUSB0: read error", while a
    // reason that already holds the name stays as it is.
    if (!text.contains(name)) text = name + ": " + text;
    if (&port == &m_port2) {
        // Monitoring goes on with the first port, without the relay.
        m_port2.ClosePort();
        m_log.Add("ERROR: 2nd port: " + text);
        return;
    }
    m_rx.Flush();
    closeBoth();
    m_log.Add("ERROR: " + text);
    if (m_hooks.setMonitoringChecked) m_hooks.setMonitoringChecked(false);
}

void MonitorControl::closeBoth() {
    m_port1.ClosePort();
    m_port2.ClosePort();
}

// Lines are separated by a bare CR. An open port shows the device's own name and last status, a
// closed one the text of the port field and a dash.
QString MonitorControl::StatusHeader() const {
    const QChar cr(13);
    if (m_port1.IsOpen())
        return QStringLiteral("Port     : ") + m_port1.DeviceName() + cr +
               QStringLiteral("Baudrate : ") + m_settings.baudrateText() + cr +
               QStringLiteral("Status   : ") + m_port1.LastErrorText();
    return QStringLiteral("Port     : ") + m_settings.portText() + cr +
           QStringLiteral("Baudrate : ") + m_settings.baudrateText() + cr +
           QStringLiteral("Status   : -");
}

QString MonitorControl::ActivityText(qint64 msNow) {
    if (!m_port1.IsOpen()) return QStringLiteral("Not Connected");
    // With no data yet, the first call made while connected starts the idle count. An idle time of
    // exactly 2000 ms is still "Active", as is a negative one after the clock was set back.
    if (LastActivityMs == 0) LastActivityMs = msNow;
    const qint64 idle = msNow - LastActivityMs;
    if (idle <= 2000) return QStringLiteral("Active");
    // The idle time is formatted as a time of day counted from midnight, so the date is arbitrary.
    // The remainder keeps it within one day: 90000000 ms becomes 3600000, one hour.
    const QDateTime asTime(QDate(2000, 1, 1),
                           QTime(0, 0).addMSecs(static_cast<int>(idle % 86400000)));
    return QStringLiteral("Idle ") + QString::fromLocal8Bit(LongTimeText(asTime));
}
