/*
 * Simulates a serial instrument that sends measurements and answers typed commands. Everything it
 * says is queued in m_outgoing; pump() moves bytes from there to m_received at the pace of the
 * configured line, and read() takes them from m_received. pump() is driven by a timer while the
 * event loop runs and by waitForMore() while a caller blocks. Written bytes are gathered in
 * m_command until a carriage return, then command() queues the answer.
 */
#include "core/platform/demodevice.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kTickMs = 20;
constexpr int kLinePeriodMs = 140;
// A new measurement waits while this much is still queued, so a slow line
// shows a steady trickle instead of a growing backlog.
constexpr int kQueueLimit = 48;
constexpr qint32 kMinBaud = 50;
constexpr qint32 kMaxBaud = 4000000;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

const QByteArray kCrLf("\r\n");

} // namespace

DemoDevice::DemoDevice() {
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    // The timer stands still while a caller blocks the event loop, which is why waitForMore()
    // pumps on its own.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (pump() && onReadyRead) onReadyRead();
    });
}

DemoDevice::~DemoDevice() {
    close();
}

bool DemoDevice::isDemoName(const QString& deviceName) {
    return deviceName.trimmed().compare(QLatin1String("demo"), Qt::CaseInsensitive) == 0;
}

// Returns false so that callers can return its result directly. Success does not reset m_error, so
// it has meaning only right after a failed call.
bool DemoDevice::fail(const QString& text, PortError::Kind kind) {
    m_error = {kind, text};
    return false;
}

bool DemoDevice::open(const QString& deviceName) {
    if (!isDemoName(deviceName))
        return fail(QStringLiteral("no such demo device \"%1\"").arg(deviceName),
                    PortError::Kind::NotFound);
    close();
    m_open = true;
    m_settings = SerialLineSettings{};
    m_rts = m_dtr = true; // raised on open, as a tty does
    m_xoff = m_paused = false;
    m_outgoing.clear();
    m_received.clear();
    m_command.clear();
    m_clock.start();
    m_lastPumpMs = 0;
    // The first measurement is due one period after opening, behind the greeting.
    m_nextLineMs = kLinePeriodMs;
    m_credit = 0;
    m_outgoing = QByteArrayLiteral("QUILLON DEMO ready - type HELP and press Enter\r\n");
    m_timer.start();
    return true;
}

bool DemoDevice::configure(const SerialLineSettings& s) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    // All checks come before the first change, so refused settings leave the old ones in force.
    if (s.baud < kMinBaud || s.baud > kMaxBaud)
        return fail(QStringLiteral("baud rate %1 not supported (%2 to %3)")
                        .arg(s.baud)
                        .arg(kMinBaud)
                        .arg(kMaxBaud));
    if (s.dataBits < 5 || s.dataBits > 8)
        return fail(QStringLiteral("invalid data bits %1 (5 to 8)").arg(s.dataBits));
    // strchr also finds the terminating zero of its string, so a zero parity needs its own test.
    if (s.parity == 0 || !std::strchr("NOEMS", s.parity))
        return fail(QStringLiteral("invalid parity '%1' (N, O, E, M or S)")
                        .arg(QLatin1Char(s.parity ? s.parity : '?')));
    if (s.stopBits < 0 || s.stopBits > 2)
        return fail(QStringLiteral("invalid stop bits %1 (0, 1 or 2)").arg(s.stopBits));
    // A 16550-style UART makes one and a half stop bits only for 5-bit
    // characters, and two only for longer ones.
    if (s.stopBits == 1 && s.dataBits != 5)
        return fail(QStringLiteral("one and a half stop bits need 5 data bits"));
    if (s.stopBits == 2 && s.dataBits == 5)
        return fail(QStringLiteral("two stop bits need 6 to 8 data bits"));
    pump(); // what was due goes out at the old pace
    m_settings = s;
    // Without this, an XOFF received earlier would hold the output again as soon as soft flow is
    // turned back on.
    if (!s.softFlow) m_xoff = false;
    return true;
}

void DemoDevice::close() {
    if (!m_open) return;
    m_timer.stop();
    m_open = false;
    m_outgoing.clear();
    m_received.clear();
    m_command.clear();
}

double DemoDevice::bytesPerSecond() const {
    const double stop = m_settings.stopBits == 0 ? 1.0 : m_settings.stopBits == 1 ? 1.5 : 2.0;
    // Bits per character: start, data, parity if used, and stop. 9600 baud with 8 data bits, no
    // parity and one stop bit makes 10 bits, so 960 bytes per second.
    const double frame = 1 + m_settings.dataBits + (m_settings.parity == 'N' ? 0 : 1) + stop;
    return m_settings.baud / frame;
}

bool DemoDevice::outputHeld() const {
    return (m_settings.softFlow && m_xoff) || (m_settings.hardFlow && !m_rts);
}

bool DemoDevice::pump() {
    if (!m_open) return false;
    const qint64 now = m_clock.elapsed();
    const qint64 elapsed = now - m_lastPumpMs;
    m_lastPumpMs = now;

    if (!m_paused && now >= m_nextLineMs) {
        if (m_outgoing.size() < kQueueLimit) m_outgoing += measurementLine();
        // Keeps the rhythm after a small delay but does not catch up after a long one. A line due
        // at 140 and pumped at 150 puts the next at 280; pumped at 500, it puts the next at 570.
        m_nextLineMs = std::max(m_nextLineMs + kLinePeriodMs, now + kLinePeriodMs / 2);
    }
    if (outputHeld()) {
        // Time spent held earns no credit, so release brings no burst. Measurements still queue up
        // to kQueueLimit meanwhile.
        m_credit = 0;
        return false;
    }
    // Credit for at most one tick and a bit: a stalled caller gets no burst.
    const double rate = bytesPerSecond();
    // At 960 bytes per second a 20 ms tick earns 19.2: 19 bytes go and 0.2 is carried over. The
    // cap there is 49. The added 1.0 matters on slow lines: at 5 bytes per second the cap would
    // otherwise be 0.25 and no byte would ever leave.
    m_credit = std::min(m_credit + rate * double(elapsed) / 1000.0, rate * 0.05 + 1.0);
    const qsizetype n = std::min<qsizetype>(qsizetype(m_credit), m_outgoing.size());
    if (n <= 0) return false;
    m_credit -= double(n);
    // Keeps only the bits the line carries: with 7 data bits the degree sign 0xB0 arrives as 0x30,
    // the digit 0.
    const char mask = char((1 << m_settings.dataBits) - 1);
    for (qsizetype i = 0; i < n; ++i)
        m_received += char(m_outgoing[i] & mask);
    m_outgoing.remove(0, n);
    return true;
}

qint64 DemoDevice::bytesAvailable() {
    return m_open ? m_received.size() : 0;
}

QByteArray DemoDevice::read(qint64 maxBytes) {
    if (!m_open || maxBytes <= 0) return {};
    QByteArray out = m_received.left(maxBytes);
    m_received.remove(0, out.size());
    return out;
}

bool DemoDevice::waitForMore(int timeoutMs) {
    if (!m_open) return false;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Pumps before looking at the deadline, so a timeout of 0 still delivers what is due.
        if (pump()) {
            if (onReadyRead) onReadyRead();
            return true;
        }
        if (deadline.hasExpired()) return false;
        // Sleeps 1 to 5 ms at a time, so bytes falling due are noticed soon and the wait ends
        // close to its deadline.
        QThread::msleep(std::min<qint64>(5, std::max<qint64>(1, deadline.remainingTime())));
    }
}

bool DemoDevice::write(const QByteArray& data) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    for (char c : data) {
        // With soft flow on, these two bytes steer the output and never become part of a command.
        if (m_settings.softFlow && (c == kXoff || c == kXon)) {
            m_xoff = c == kXoff;
            continue;
        }
        // The carriage return alone ends a command and line feeds are dropped, so CR LF does not
        // run it twice. A command may span several writes; beyond 256 bytes the rest is ignored.
        if (c == '\r') {
            command(m_command);
            m_command.clear();
        } else if (c != '\n' && m_command.size() < 256) {
            m_command += c;
        }
    }
    // The instrument takes every byte at once.
    if (onBytesWritten && !data.isEmpty()) onBytesWritten(data.size());
    return true;
}

// Handshake loop-back: RTS is wired to CTS and DTR to DSR.
bool DemoDevice::setRts(bool on) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    // With hardware flow control on, a low RTS also stops the output, through outputHeld().
    m_rts = on;
    return true;
}

bool DemoDevice::setDtr(bool on) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    m_dtr = on;
    return true;
}

bool DemoDevice::cts(bool& on) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    on = m_rts;
    return true;
}

bool DemoDevice::dsr(bool& on) {
    if (!m_open) return fail(QStringLiteral("port is not open"));
    on = m_dtr;
    return true;
}

void DemoDevice::command(const QByteArray& line) {
    // Matching ignores case and surrounding blanks, while the error answer repeats the command as
    // typed. Answers are queued regardless of kQueueLimit.
    const QByteArray cmd = line.trimmed().toUpper();
    if (cmd.isEmpty()) return;
    if (cmd == "AT") {
        m_outgoing += "OK" + kCrLf;
    } else if (cmd == "ATI") {
        // 0xB1 and 0xB0 are the plus-minus and degree signs of Windows-1252.
        m_outgoing += "QUILLON DEMO weather station, FW 1.0, \xB1"
                      "0.1\xB0"
                      "C" +
                      kCrLf + "OK" + kCrLf;
    } else if (cmd == "HELP") {
        m_outgoing += "AT      link check, answers OK\r\n"
                      "ATI     identification\r\n"
                      "HELP    this list\r\n"
                      "PAUSE   stop the measurements\r\n"
                      "RESUME  restart the measurements\r\n";
    } else if (cmd == "PAUSE" || cmd == "RESUME") {
        m_paused = cmd == "PAUSE";
        m_outgoing += "OK" + kCrLf;
    } else {
        m_outgoing += "ERROR: unknown command " + line.trimmed() + kCrLf;
    }
}

QByteArray DemoDevice::measurementLine() {
    std::uniform_real_distribution<double> step(-1.0, 1.0);
    // Each value takes a small random step from its last one and stays within its limits. open()
    // resets neither the values nor the line count, so both carry on after a reopen.
    m_temp = std::clamp(m_temp + 0.05 * step(m_random), 15.0, 30.0);
    m_humidity = std::clamp(m_humidity + 0.3 * step(m_random), 20.0, 80.0);
    m_pressure = std::clamp(m_pressure + 0.1 * step(m_random), 990.0, 1030.0);
    const quint32 n = m_lineNo++;

    QByteArray line;
    // Must be tested before the status case, since 39 also leaves 19 when divided by 20. Alarms
    // fall on 39, 79 and so on, status lines on 19, 59 and so on.
    if (n % 40 == 39) {
        line = "\aALARM\tpressure " + QByteArray::number(m_pressure, 'f', 1) + " hPa";
    } else if (n % 20 == 19) {
        // The literal is split after the degree sign because C is a hex digit and would be read as
        // part of the escape.
        line = "STATUS\tuptime " + QByteArray::number(m_clock.elapsed() / 1000) + " s\tT " +
               QByteArray::number(m_temp, 'f', 1) +
               "\xB0"
               "C\tOK";
    } else if (n % 2 == 0) {
        line = "T=" + QByteArray::number(m_temp, 'f', 2) +
               ";H=" + QByteArray::number(m_humidity, 'f', 1) +
               ";P=" + QByteArray::number(m_pressure, 'f', 1);
    } else {
        const double wave = 50.0 + 45.0 * std::sin(double(n) * 0.1) + 2.0 * step(m_random);
        // Only odd n get here, so n / 2 counts 0, 1, 2 and skips the numbers whose turn went to a
        // status or alarm line, such as 9 and 19.
        line = QByteArray::number(n / 2) + ' ' + QByteArray::number(wave, 'f', 1) + ' ' +
               QByteArray::number(int(std::uniform_int_distribution<int>(0, 99)(m_random)));
    }
    return line + kCrLf;
}
