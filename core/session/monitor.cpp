/*
 * Reads the line settings, opens and configures one or two serial ports with them, and turns every
 * outcome into log lines and status texts. A start goes from readLineParameters to open, a return
 * of a lost device goes through resume, and both share openPorts, which judges success by the
 * first port alone. The second port serves the relay, so its failure is reported but never stops
 * monitoring. waitingFor links the parts: deviceLost sets it, open and resume clear it, and
 * openPorts and statusHeader read it.
 */
#include "core/session/monitor.h"

#include "core/platform/clock.h"
#include "core/platform/replaybackend.h"
#include "core/platform/serialbackend.h"

#include <QThread>
#include <algorithm>
#include <QTime>

namespace {
// A failed conversion leaves value at 0, so callers must go by the return value and not by the
// number.
bool parseInt32(const QString& text, int& value) {
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok;
}
} // namespace

QString DeviceNameOf(const QString& portText) {
    // A recording's path may hold spaces; nothing is shown after it.
    if (ReplayBackend::isReplayName(portText)) return portText.trimmed();
    // "COM3 USB Serial" gives "COM3"; a text without a space is the name as it stands.
    const qsizetype space = portText.indexOf(QLatin1Char(' '));
    return space < 0 ? portText : portText.left(space);
}

// The ports, settings, log buffer and logs are held by reference and must outlive this object.
MonitorControl::MonitorControl(BlockSerial& port1, BlockSerial& port2,
                               const LiveSettings& settings, LogBuffer& logBuffer,
                               HourlyLogs& logs, Clocks clocks)
    : m_port1(port1), m_port2(port2), m_settings(settings), m_log(logBuffer), m_logs(logs),
      m_clocks(std::move(clocks)) {
    // Each clock is filled in on its own, so a caller may replace one and keep the other. Calling
    // an empty std::function would throw.
    if (!m_clocks.sleepMs)
        m_clocks.sleepMs = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    if (!m_clocks.msClock) m_clocks.msClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Stops at the first setting it can't read, so one attempt reports one error.
std::optional<LineParameters> MonitorControl::readLineParameters() {
    LineParameters line;
    if (!parseInt32(m_settings.baudrateText(), line.baud)) {
        error("Failed to parse baudrate setting.");
        return std::nullopt;
    }
    if (!parseInt32(m_settings.dataSizeText(), line.dataBits)) {
        error("Failed to parse data size setting.");
        return std::nullopt;
    }
    // The parity box is editable: an empty text has no character to use.
    const QString parityText = m_settings.parityText();
    if (parityText.isEmpty()) {
        error("Failed to parse parity setting.");
        return std::nullopt;
    }
    // Only the first character counts: "Even" gives 'E'.
    line.parity = parityText.at(0).toLatin1();
    line.stopBits = m_settings.stopBitsIndex();
    // Keeps the index within the Flow values: -1 becomes NoFlow, 7 becomes XonXoff.
    line.flow = std::clamp(m_settings.flowControlIndex(), 0, 2);
    return line;
}

// Flow control is passed as two flags of which at most one is true; both are false for NoFlow.
void ConfigurePort(BlockSerial& port, const LineParameters& line) {
    port.configurePort(line.baud, line.dataBits, line.parity, line.stopBits,
                       line.flow == LineParameters::XonXoff, line.flow == LineParameters::RtsCts);
}

// Opens, configures, waits, then sets the modem lines, in that order. Whether the first port is
// open at the end decides the result; an earlier error only serves to explain a port that is not.
PortError MonitorControl::openPorts(const LineParameters& line, const QString& device, bool rts,
                                    bool dtr) {
    m_port1.openPort(device);
    PortError why = m_port1.lastError();
    ConfigurePort(m_port1, line);
    // The error from opening is kept over one from configuring, since it is nearer the cause.
    if (why.ok()) why = m_port1.lastError();
    if (m_settings.tunnelingEnabled()) {
        m_port2.openPort(DeviceNameOf(m_settings.port2Text()));
        ConfigurePort(m_port2, line);
    }
    // A return that failed need not wait: nothing was opened to settle, nor
    // is there a line to settle under a recording.
    if ((m_port1.isOpen() || waitingFor.isEmpty()) && !m_port1.recording()) m_clocks.sleepMs(250);
    // Must come before drivesRts(), which reads m_flow; otherwise the RTS decision would follow
    // the flow control of the previous opening.
    m_flow = line.flow;
    // Under RTS/CTS the driver holds RTS; setting it by hand would fail.
    if (drivesRts()) m_port1.setRtsLine(rts);
    m_port1.setDtrLine(dtr);
    if (m_port1.isOpen()) return {};
    // The second port may have opened although the first did not, and must not stay open alone.
    closeBoth();
    // A closed port without a stated error must still count as a failure. Io makes open() treat it
    // as absent.
    if (why.ok()) why = {PortError::Kind::Io, QString()};
    return why;
}

namespace {
// stopBits comes unclamped from the settings, so the index is limited here before it reaches the
// table.
const char* StopBitsText(const LineParameters& line) {
    static const char* const kStopBits[] = {"1", "1.5", "2"};
    return kStopBits[std::clamp(line.stopBits, 0, 2)];
}
// The table follows the order of LineParameters::Flow. Each text brings its own leading comma, so
// no flow control adds nothing.
const char* FlowText(const LineParameters& line) {
    static const char* const kFlow[] = {"", ", RTS/CTS", ", XON/XOFF"};
    return kFlow[std::clamp(line.flow, 0, 2)];
}
} // namespace

QString LineSettingsText(const LineParameters& line) {
    return QStringLiteral("%1 %2%3%4%5")
        .arg(line.baud)
        .arg(line.dataBits)
        .arg(QLatin1Char(line.parity))
        .arg(QLatin1String(StopBitsText(line)))
        .arg(QLatin1String(FlowText(line)));
}

// Gives, for example, "COM3, 9600, 8, N, 1, RTS/CTS, profile lab"; the last two parts appear only
// when set.
QByteArray MonitorControl::describe(const LineParameters& line) const {
    return m_port1.deviceName().toLocal8Bit() + ", " + QByteArray::number(line.baud) + ", " +
           QByteArray::number(line.dataBits) + ", " + QByteArray(1, line.parity) + ", " +
           StopBitsText(line) + FlowText(line) +
           (m_settings.profileName().isEmpty()
                ? QByteArray()
                : ", profile " + m_settings.profileName().toLocal8Bit());
}

// Reads the state openPorts left behind, so it has to run after it.
void MonitorControl::reportSecondPort() {
    if (!m_settings.tunnelingEnabled()) return;
    if (m_port2.isOpen())
        m_log.add("2nd port opened (" + m_port2.deviceName().toLocal8Bit() + ").");
    else
        m_log.add("Failed to open 2nd port (" + m_port2.deviceName().toLocal8Bit() + ").");
}

void MonitorControl::error(const QByteArray& text) {
    m_log.add("ERROR: " + text);
    if (onError) onError(text);
}

// Clearing waitingFor first makes openPorts take the settle pause even when the opening fails,
// unless the port is a recording.
bool MonitorControl::open(const LineParameters& line, bool rts, bool dtr, bool quietIfAbsent) {
    waitingFor.clear();
    startError = {};
    const QString device = DeviceNameOf(m_settings.portText());
    if (device.isEmpty() || device == QLatin1String("None")) {
        // The reason is the error; the line before it only heads it.
        m_log.add("ERROR: Failed to start monitoring.");
        error("No port chosen: choose one under Config, Ports.");
        return false;
    }
    startError = openPorts(line, device, rts, dtr);
    // These kinds mean the device is not there and may still come. Any other error is reported
    // even with quietIfAbsent.
    const bool absent = startError.kind == PortError::Kind::NotFound ||
                        startError.kind == PortError::Kind::Io ||
                        startError.kind == PortError::Kind::Gone;
    if (!startError.ok() && quietIfAbsent && absent) {
        // Waited for from now: stamps since Start count from here.
        monitorStartMs = m_clocks.msClock();
        return false;
    }
    if (!startError.ok()) {
        // The header shows no status while closed, so the reason gets a line.
        m_log.add("ERROR: Failed to start monitoring.");
        if (!startError.text.isEmpty()) error(startError.text.toLocal8Bit());
        return false;
    }
    // Old logs are deleted only once the port is open, so a failed start removes none.
    m_logs.deleteOldLogs();
    monitorStartMs = m_clocks.msClock();
    m_log.add("Monitoring started (" + describe(line) + ").");
    reportSecondPort();
    return true;
}

// Leaves monitorStartMs and startError alone, so stamps go on counting from the start.
PortError MonitorControl::resume(const LineParameters& line, bool rts, bool dtr,
                                 const QString& device, bool first) {
    if (PortError why = openPorts(line, device, rts, dtr); !why.ok()) return why;
    // Cleared only after success: a failed attempt keeps the header on "waiting" and lets the next
    // failure skip the settle pause.
    waitingFor.clear();
    if (first) {
        m_logs.deleteOldLogs();
        m_log.add("Monitoring started (" + describe(line) + ").");
    } else {
        m_log.add("Device back: monitoring resumed (" + describe(line) + ").");
    }
    reportSecondPort();
    return {};
}

void MonitorControl::reportStopped() {
    m_log.add("Monitoring stopped.");
}

void MonitorControl::deviceLost(BlockSerial& port, const QString& reason, bool waiting) {
    QByteArray text = reason.toLocal8Bit();
    const QByteArray name = port.deviceName().toLocal8Bit();
    // The reason may already name the device; the name is put in front only when it does not.
    if (!text.contains(name)) text = name + ": " + text;
    // The port is told by its address. Anything but the second port is handled as the loss of the
    // first, which closes both.
    if (&port == &m_port2) {
        // Monitoring goes on with the first port, without the relay.
        m_port2.closePort();
        error("2nd port: " + text);
        return;
    }
    closeBoth();
    if (waiting) {
        waitingFor = port.deviceName();
        text += ". Waiting for it to come back.";
    }
    error(text);
}

void MonitorControl::closeBoth() {
    m_port1.closePort();
    m_port2.closePort();
}

QString MonitorControl::statusHeader() const {
    const QChar cr(13);
    const QString profile = m_settings.profileName();
    const QString named = profile.isEmpty() ? QString() : tr(" (profile %1)").arg(profile);
    if (m_port1.isOpen())
        return tr("Port     : ") + m_port1.deviceName() + named + cr +
               tr("Baudrate : ") + m_settings.baudrateText() + cr +
               tr("Status   : ") + m_port1.lastErrorText();
    // Checked after the open port, so a name still waited for never hides a working connection.
    if (!waitingFor.isEmpty())
        return tr("Port     : ") + waitingFor + named + cr +
               tr("Baudrate : ") + m_settings.baudrateText() + cr +
               tr("Status   : waiting for the device to come back");
    return tr("Port     : ") + m_settings.portText() + named + cr +
           tr("Baudrate : ") + m_settings.baudrateText() + cr +
           tr("Status   : -");
}

QString MonitorControl::activityText(qint64 msNow) {
    if (!m_port1.isOpen()) return tr("Not Connected");
    // Before the first data, idle time counts from the first call made while connected, not from
    // the epoch.
    if (lastActivityMs == 0) lastActivityMs = msNow;
    const qint64 idle = msNow - lastActivityMs;
    // A wall clock set back makes idle negative, which also reads as "Active".
    if (idle <= 2000) return tr("Active");
    // A day or more counts the days in front instead of starting again at 0.
    constexpr qint64 kDayMs = 86400000;
    // QTime wraps at midnight, so only the remainder of the day goes in, and that fits an int. An
    // idle time of 90061000 ms is 1 day and 3661000 ms: "1d " in front of the time 01:01:01.
    const QDateTime asTime(QDate(2000, 1, 1),
                           QTime(0, 0).addMSecs(static_cast<int>(idle % kDayMs)));
    const QString days =
        idle >= kDayMs ? QString::number(idle / kDayMs) + QStringLiteral("d ") : QString();
    return tr("Idle ") + days + QString::fromLocal8Bit(LongTimeText(asTime));
}
