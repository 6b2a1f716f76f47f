#include "app/session.h"

#include "platform/demodevice.h"
#include "platform/portlock.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QMetaMethod>
#include <utility>

namespace {
// The drain's pace while lines come in: the screen cannot show more often.
constexpr int kDrainMs = 10;
// Retries of a network port that went away: 1 s at first, up to 5 s.
constexpr int kRetryFirstMs = 1000;
constexpr int kRetryMaxMs = 5000;

bool isNetworkName(const QString& device) {
    return device.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive) ||
           device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

// Pseudo-terminal numbers are taken again by unrelated programs (a new
// terminal window), so one that went away is waited for only through a link,
// and only a new link counts as its return.
bool isPseudoTerminal(const QString& device) {
    return RealDevicePath(device).startsWith(QLatin1String("/dev/pts/"));
}

// The drain's view of the filter: rules as values, collected lines gathered.
class CollectingFilter : public LineFilter {
public:
    CollectingFilter(const MatchingRules& rules, QList<QByteArray>& collected)
        : m_rules(rules), m_collected(collected) {}
    void CollectLine(const QByteArray& payload, const QByteArray& line) override {
        if (m_rules.Collects(payload)) m_collected.append(line);
    }
    bool IsIgnored(const QByteArray& payload) override { return m_rules.IsIgnored(payload); }
    bool IgnoreEmptyLines() const override { return m_rules.Rules().ignoreEmptyLines; }
    bool IgnoreDuplicates() const override { return m_rules.Rules().ignoreDuplicates; }
    bool PassesAll() const override {
        const FilterRules& r = m_rules.Rules();
        return !r.collectOn && !r.ignoreOn && !r.ignoreEmptyLines;
    }

private:
    const MatchingRules& m_rules;
    QList<QByteArray>& m_collected;
};
} // namespace

Session::Session(const LiveSettings& settings, Clocks clocks, QObject* parent)
    : QObject(parent), m_settings(settings),
      m_logs(settings, clocks.logNow ? clocks.logNow : NowFunction(SystemNow)),
      m_rx(Port1, Port2, settings, LogBuffer, m_logs, clocks.tick),
      m_monitor(Port1, Port2, settings, LogBuffer, m_logs, clocks.monitor),
      m_stamper(clocks.stamp ? clocks.stamp : LineStamper::MsClock(SystemMsClock)),
      m_sender(Port1, Port2, [this] { return RelayOn(); }) {
    LogBuffer.setSize(4096);
    LogBuffer.OnLog = [this](QObject*, QByteArray& line) { stamp(line); };
    // Received lines are stamped as they are formed, in one copy.
    m_rx.SetStamp([this](QByteArray& out, char marker) {
        m_stamper.AppendStamp(out, marker, m_settings.showMilliseconds(), Port2.IsOpen());
        if (!m_drainTimer.isActive()) m_drainTimer.start(kDrainMs);
    });
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &Session::drainQueued);

    connect(&m_rx, &ReceivePipeline::backlog, this, [this] {
        drainQueued();
        // The rest of the chunk being read follows these lines in.
        m_drainTimer.start(kDrainMs);
    });
    connect(&m_rx, &ReceivePipeline::hexText, this, &Session::hexText);
    connect(&m_rx, &ReceivePipeline::dataArrived, this, [this] {
        m_monitor.NoteActivity(SystemMsClock());
        Q_EMIT activity();
    });
    connect(&Port1, &TBlockSerial::deviceLost, this,
            [this](const QString& why) { portLost(Port1, why); });
    connect(&Port2, &TBlockSerial::deviceLost, this,
            [this](const QString& why) { portLost(Port2, why); });
    connect(&m_sender, &Sender::sent, this, &Session::echoSent);
    connect(&m_watch, &DeviceWatch::changed, this, &Session::tryResume);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Session::tryResume);
    // The logs are written on a thread of their own; a failure there is
    // reported from here.
    m_logs.setBackground([this] {
        QMetaObject::invokeMethod(this, &Session::reportLogError, Qt::QueuedConnection);
    });
    m_logs.computeLogBase();
}

Session::~Session() {
    // The log buffer's hook calls back into this object.
    LogBuffer.OnLog = nullptr;
}

void Session::connectNotify(const QMetaMethod& signal) {
    // Raw lines are handed out one by one; only when somebody plots them.
    if (signal == QMetaMethod::fromSignal(&Session::rawLine) && !m_rawForwarded) {
        m_rawForwarded = true;
        connect(&m_rx, &ReceivePipeline::rawLine, this, &Session::rawLine);
    }
}

void Session::stamp(QByteArray& line) {
    m_stamper.Stamp(line, m_settings.showMilliseconds(), Port2.IsOpen());
    if (!m_drainTimer.isActive()) m_drainTimer.start(kDrainMs);
}

void Session::ToggleMonitoring() {
    if (IsMonitoring())
        Stop();
    else
        Start();
}

void Session::Start() {
    const std::optional<LineParameters> line = m_monitor.ReadLineParameters();
    if (!line) return;
    endWaiting();
    m_monitor.CloseBoth();
    Q_EMIT monitoringStarting();
    m_rx.ResetLineBuffer();
    m_line = *line;
    const bool on = m_monitor.Open(*line, m_rts, m_dtr);
    if (on) noteOpened();
    Q_EMIT monitoringChanged(on);
    // Bytes may have arrived while the port settled.
    if (on) m_rx.onLineTimeout();
}

void Session::Stop() {
    endWaiting();
    m_rx.Flush();
    m_monitor.CloseBoth();
    m_monitor.ReportStopped();
    Q_EMIT monitoringChanged(false);
}

void Session::Close() {
    endWaiting();
    m_rx.Flush();
    Port1.ClosePort();
    Drain();
}

void Session::SetModemLines(bool rts, bool dtr) {
    m_rts = rts;
    m_dtr = dtr;
    if (!Port1.IsOpen()) return;
    if (m_monitor.DrivesRts()) Port1.setRtsLine(rts);
    Port1.setDtrLine(dtr);
}

void Session::portLost(TBlockSerial& port, const QString& why) {
    if (&port == &Port2) {
        m_rx.FlushLine2();
        m_monitor.DeviceLost(Port2, why);
    } else {
        m_rx.Flush();
        const QString device = Port1.DeviceName();
        const bool wait = m_settings.reconnectEnabled() && !DemoDevice::isDemoName(device) &&
                          (!m_openPty || m_openLink.exists);
        m_monitor.DeviceLost(Port1, why, wait);
        if (wait)
            beginWaiting(device);
        else
            Q_EMIT monitoringChanged(false);
    }
    Q_EMIT deviceLost(why);
}

void Session::noteOpened() {
    const QString device = Port1.DeviceName();
    m_openNode = NodeIdentity::Of(device);
    m_openPty = isPseudoTerminal(device);
    m_openLink = QFileInfo(device).isSymLink() ? NodeIdentity::Of(device, false) : NodeIdentity();
}

void Session::beginWaiting(const QString& device) {
    m_waiting = true;
    m_waitDevice = device;
    m_lostNode = m_openNode;
    m_lostLink = m_openLink;
    m_lastRefusal.clear();
    if (isNetworkName(device)) {
        m_retryMs = kRetryFirstMs;
        m_retry.start(m_retryMs);
        return;
    }
    m_watch.Watch(device, Port1.LockFolders(), !m_openPty);
    // It may be back already, before the watch was set.
    QTimer::singleShot(0, this, &Session::tryResume);
}

void Session::endWaiting() {
    m_waiting = false;
    m_monitor.WaitingFor.clear();
    m_watch.Stop();
    m_retry.stop();
}

void Session::tryResume() {
    if (!m_waiting) return;
    const bool network = isNetworkName(m_waitDevice);
    NodeIdentity node;
    if (!network) {
        node = NodeIdentity::Of(m_waitDevice);
        // Missing, or still the node that died: not back yet.
        if (!node.exists || node == m_lostNode) return;
        if (m_openPty && NodeIdentity::Of(m_waitDevice, false) == m_lostLink) return;
    }
    m_rx.ResetLineBuffer();
    QByteArray why;
    if (m_monitor.Resume(m_line, m_rts, m_dtr, m_waitDevice, why)) {
        endWaiting();
        noteOpened();
        Q_EMIT monitoringChanged(true);
        m_rx.onLineTimeout();
        return;
    }
    if (network) {
        m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
        m_retry.start(m_retryMs);
        return;
    }
    // A node that vanished again in between is no refusal worth a line.
    if (!NodeIdentity::Of(m_waitDevice).exists) return;
    if (why.isEmpty()) why = "cannot open " + m_waitDevice.toLocal8Bit();
    if (why == m_lastRefusal) return;
    m_lastRefusal = why;
    LogBuffer.Add("ERROR: Device back but refused: " + why + ". Still waiting.");
}

QString Session::SendBreak(int durationMs) {
    if (!Port1.IsOpen())
        return m_waiting ? QStringLiteral("Break not sent: waiting for %1 to come back.")
                               .arg(m_waitDevice)
                         : QStringLiteral("Break not sent: the port is not open.");
    if (Port1.SendBreak(durationMs))
        return QStringLiteral("Break sent on %1.").arg(Port1.DeviceName());
    return QStringLiteral("Break not sent: ") + Port1.LastErrorText();
}

void Session::Drain() {
    drainQueued();
    m_logs.waitIdle();
    reportLogError();
}

void Session::drainQueued() {
    m_drainTimer.stop();
    m_logs.computeLogBase();
    // The list's and the batch's room is kept from one drain to the next, so
    // a flood's drains allocate neither; taken out while in use, so a drain
    // started from a handler below gets rooms of its own.
    QList<QByteArray> lines = std::exchange(m_lines, {});
    LogBuffer.PopAllInto(lines);
    const auto keepRoom = qScopeGuard([&] {
        lines.clear();
        m_lines = std::move(lines);
    });
    if (!lines.isEmpty()) {
        QList<QByteArray> collected;
        CollectingFilter filter(m_filter, collected);
        if (filter.PassesAll()) {
            // Nothing to look at per line: the lines go on as they are.
            QByteArray batch = std::exchange(m_batch, {});
            FillTextLogBatch(batch, lines);
            Q_EMIT linesReady(lines);
            m_logs.appendText(batch);
            Q_EMIT textBatch(batch);
            m_batch = std::move(batch);
            reportLogError();
            return;
        }
        QList<QByteArray> shown;
        shown.reserve(lines.size());
        const QByteArray batch =
            PresentLines(lines, filter, [&shown](const QByteArray& l) { shown.append(l); });
        if (!collected.isEmpty()) Q_EMIT linesCollected(collected);
        if (!shown.isEmpty()) Q_EMIT linesReady(shown);
        if (!batch.isEmpty()) {
            m_logs.appendText(batch);
            Q_EMIT textBatch(batch);
        }
    }
    reportLogError();
}

void Session::reportLogError() {
    m_logs.takeBackFailures();
    const QString error = m_logs.writeError();
    if (error != m_logError) {
        m_logError = error;
        Q_EMIT logErrorChanged(error);
    }
}

void Session::SendText(const QByteArray& text, Sender::Done done) {
    m_sender.Send(text, m_pauseMs, std::move(done));
}

void Session::WriteTyped(const QByteArray& bytes) {
    if (!Port1.IsOpen()) return;
    m_sender.WriteNow(bytes);
    m_monitor.NoteActivity(SystemMsClock());
    Q_EMIT activity();
}

TextEncoding Session::Encoding() const {
    return m_settings.textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

QString Session::StatusText(const QByteArray& sent) const {
    return DisplayText(PrintableForm(sent), Encoding());
}

void Session::echoSent(const QByteArray& text) {
    Q_EMIT sendStatus(QStringLiteral("MSent: ") + StatusText(text));
    LogBuffer.Add(MarkedPrintableForm('\x03', text));
    m_monitor.NoteActivity(SystemMsClock());
    Q_EMIT activity();
}
