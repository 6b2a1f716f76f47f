#include "app/receivepipeline.h"

#include "app/presentation.h"
#include "platform/ticks.h"

#include <cstring>

namespace {
constexpr int kReceiveTimeoutMs = 100;
// While the time-out is off or unreadable, a pending line is looked at this
// often so that switching it on takes effect without new data.
constexpr int kTimeoutRecheckMs = 200;

struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};
} // namespace

QByteArray NormaliseLineEnds(const QByteArray& data) {
    if (!data.contains('\r')) return data;
    QByteArray out(data.size(), Qt::Uninitialized);
    char* d = out.data();
    const char* p = data.constData();
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\n' && i + 1 < n && p[i + 1] == '\r') ++i;
        *d++ = c == '\r' ? '\n' : c;
    }
    out.truncate(d - out.constData());
    return out;
}

QByteArray HexStripText(const QByteArray& data) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out(data.size() * 3, Qt::Uninitialized);
    char* d = out.data();
    for (char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        *d++ = hex[c >> 4];
        *d++ = hex[c & 15];
        *d++ = ' ';
    }
    return out;
}

ReceivePipeline::ReceivePipeline(TBlockSerial& port1, TBlockSerial& port2,
                                 const LiveSettings& settings, TZEM_LogBuffer& logBuffer,
                                 Hooks hooks, TickClock tick)
    : m_port1(port1), m_port2(port2), m_settings(settings), m_log(logBuffer),
      m_hooks(std::move(hooks)), m_tick(tick ? std::move(tick) : TickClock(TickCount32)) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &ReceivePipeline::Timer_ReceiveTimer);
    connect(&m_port1, &TBlockSerial::readyRead, this, &ReceivePipeline::Timer_ReceiveTimer);
    connect(&m_port2, &TBlockSerial::readyRead, this, &ReceivePipeline::Timer_ReceiveTimer);
}

void ReceivePipeline::Timer_ReceiveTimer() {
    if (!m_port1.IsOpen() || ReceiveBusy) return;
    BusyGuard busy(ReceiveBusy);

    const int n = m_port1.BytesWaiting();
    if (n > 0) {
        const QByteArray data = m_port1.ReceiveBytes(n, kReceiveTimeoutMs);
        if (!data.isEmpty()) ReceiveChunk(data);
    }
    checkLineTimeout();
    const int n2 = m_port2.BytesWaiting();
    if (n2 > 0) {
        const QByteArray data2 = m_port2.ReceiveBytes(n2, kReceiveTimeoutMs);
        if (!data2.isEmpty() && m_hooks.tunnelChecked && m_hooks.tunnelChecked()) port2Data(data2);
    }
    scheduleTimeout();
}

void ReceivePipeline::ReceiveChunk(const QByteArray& data) {
    if (m_hooks.activity) m_hooks.activity();
    if (m_port2.IsOpen() && m_hooks.tunnelChecked && m_hooks.tunnelChecked())
        m_port2.WriteBytes(data);
    if (m_hooks.hexStripOpen && m_hooks.hexStripOpen() && m_hooks.hexStripAdd)
        m_hooks.hexStripAdd(HexStripText(data));
    if (m_settings.logIntoBinaryFile() && m_hooks.logBase && !m_hooks.logBase().isEmpty() &&
        m_hooks.binaryLog)
        m_hooks.binaryLog(data);

    // Byte by byte in effect: a run of ordinary bytes is appended at once, a
    // line ends at LF or when its 130th character arrives.
    const QByteArray text = NormaliseLineEnds(data);
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (p[i] == '\n') {
            EmitLine();
            ++i;
            continue;
        }
        const void* lf = std::memchr(p + i, '\n', static_cast<size_t>(n - i));
        const qsizetype runEnd = lf ? static_cast<const char*>(lf) - p : n;
        const qsizetype room = kLineLimit - LineBuffer.size();
        const qsizetype take = std::min(runEnd - i, room);
        LineBuffer.append(p + i, take);
        i += take;
        if (LineBuffer.size() >= kLineLimit) EmitLine();
    }
    if (!LineBuffer.isEmpty()) LastCharTick = m_tick();
}

std::optional<int> ReceivePipeline::lineTimeoutMs() const {
    if (!m_settings.lineTimeoutEnabled()) return std::nullopt;
    bool ok = false;
    const int limit = m_settings.lineTimeoutText().trimmed().toInt(&ok);
    return ok ? std::optional<int>(limit) : std::nullopt;
}

void ReceivePipeline::checkLineTimeout() {
    if (LineBuffer.isEmpty() || LastCharTick == 0) return;
    const std::optional<int> limit = lineTimeoutMs();
    if (!limit) return;
    // Signed difference of the two unsigned counts: after the counter wraps it
    // is negative and never exceeds the limit.
    const qint64 elapsed = static_cast<qint64>(m_tick()) - static_cast<qint64>(LastCharTick);
    if (elapsed > *limit) EmitLine();
}

void ReceivePipeline::scheduleTimeout() {
    if (!m_port1.IsOpen() || LineBuffer.isEmpty() || LastCharTick == 0) {
        m_timeout.stop();
        return;
    }
    // A timer already running is left alone: when it fires, the tick looks at
    // the real silence and arms it again for the rest. Restarting it for every
    // chunk of a flood would cost a timer registration per read.
    if (m_timeout.isActive()) return;
    const std::optional<int> limit = lineTimeoutMs();
    if (!limit || *limit < 0) {
        m_timeout.start(kTimeoutRecheckMs);
        return;
    }
    const qint64 elapsed = static_cast<qint64>(m_tick()) - static_cast<qint64>(LastCharTick);
    const qint64 wait = std::clamp<qint64>(*limit - elapsed, 0, *limit) + 1;
    m_timeout.start(static_cast<int>(std::min<qint64>(wait, 24 * 3600 * 1000)));
}

void ReceivePipeline::port2Data(const QByteArray& data) {
    if (m_hooks.activity) m_hooks.activity();
    m_port1.WriteBytes(data);
    const QByteArray text = NormaliseLineEnds(data);
    for (char c : text) {
        if (c == '\n') {
            queueLine(MarkedPrintableForm(kMarkerPort2, LineBuffer2));
            if (m_hooks.feedLine) m_hooks.feedLine(LineBuffer2);
            LineBuffer2.clear();
        } else {
            LineBuffer2.append(c);
        }
    }
}

void ReceivePipeline::EmitLine() {
    queueLine(MarkedPrintableForm(kMarkerPort1, LineBuffer));
    if (m_hooks.feedLine) m_hooks.feedLine(LineBuffer);
    LineBuffer.clear();
    LastCharTick = 0;
}

void ReceivePipeline::queueLine(const QByteArray& line) {
    // The buffer drops its oldest line when full; hand it over first. Looking
    // every few lines with twice that room to spare is as safe as looking at
    // every line, since nothing else adds while a tick runs.
    if (m_hooks.backlog && --m_untilBacklogCheck <= 0) {
        const int size = m_log.Size();
        const int stride = std::clamp(size / 4, 1, 64);
        if (m_log.Count() > size - 2 * stride) m_hooks.backlog();
        m_untilBacklogCheck = stride;
    }
    m_log.Add(line);
}

void ReceivePipeline::Flush() {
    // What the driver already holds counts as received too; bounded, since a
    // device that keeps sending would otherwise hold the stop forever.
    for (int round = 0; round < 64 && m_port1.IsOpen(); ++round) {
        Timer_ReceiveTimer();
        const bool more1 = m_port1.ReadPending();
        const bool more2 = m_port2.IsOpen() && m_port2.ReadPending();
        if (!more1 && !more2 && m_port1.BytesWaiting() == 0) break;
    }
    Timer_ReceiveTimer();
    if (!LineBuffer.isEmpty()) EmitLine();
    m_timeout.stop();
}
