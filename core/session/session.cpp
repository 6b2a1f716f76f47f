#include "core/session/session.h"

#include "core/script/luaframedecoder.h"
#include "core/script/scriptrunner.h"

#include "core/platform/replaybackend.h"
#include "core/platform/serialbackend.h"
#include "core/text/linepool.h"

#include "core/platform/networkport.h"

#include "core/platform/demodevice.h"
#include "core/platform/portlock.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QMetaMethod>
#include <algorithm>
#include <limits>
#include <utility>

namespace {
// The drain's pace while lines come in: the screen cannot show more often.
constexpr int kDrainMs = 10;
// Lines held back for the main list wait at most a frame: it paints no faster.
constexpr int kShownMs = 16;
// Retries of a network port that went away: 1 s at first, up to 5 s.
constexpr int kRetryFirstMs = 1000;
constexpr int kRetryMaxMs = 5000;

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
    void collectLine(const QByteArray& payload, const QByteArray& line) override {
        if (m_rules.collects(payload)) m_collected.append(line);
    }
    bool isIgnored(const QByteArray& payload) override { return m_rules.isIgnored(payload); }
    bool ignoreEmptyLines() const override { return m_rules.rules().ignoreEmptyLines; }
    bool passesAll() const override {
        const FilterRules& r = m_rules.rules();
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
      m_rx(port1, port2, settings, logBuffer, m_logs, clocks.tick),
      m_monitor(port1, port2, settings, logBuffer, m_logs, clocks.monitor),
      // A line is stamped with the time of the read that ended it where the
      // port tells (and always for a recording).
      m_stamper(
          [this, base = clocks.stamp ? clocks.stamp : LineStamper::MsClock(SystemMsClock)] {
              const qint64 read = m_rx.readTimeMs();
              return read >= 0 ? read : base();
          },
          // Spans between lines and since Start on a clock that is never set,
          // so a step of the wall clock does not show as an hour between lines.
          [this, wall = clocks.stamp ? clocks.stamp : LineStamper::MsClock(SystemMsClock),
           steady = clocks.stamp ? clocks.stamp : LineStamper::MsClock(SteadyMsClock)] {
              const qint64 read = m_rx.readTimeMs();
              if (read < 0) return steady();
              // A recording counts on its own clock, from its first bytes.
              if (const Recording* recording = port1.recording())
                  return m_stamper.startMs() + read - recording->firstUs() / 1000;
              // A read a moment ago was as long ago on the steady clock.
              return steady() - std::max<qint64>(0, wall() - read);
          }),
      m_sender(port1, port2, [this] { return relayOn(); }),
      m_terminal(*this, settings),
      m_share([this] { return port1.isOpen() ? port1.bytesToWrite() : qint64(-1); },
              [this](const QByteArray& data, const QString& tag) { writeShared(data, tag); },
              [this](const QByteArray& line) { logBuffer.add(line); }) {
    m_monitor.onError = [this](const QByteArray& text) {
        Q_EMIT errorReported(QString::fromLocal8Bit(text));
    };
    logBuffer.setSize(4096);
    m_rx.setStampReadTimes(!clocks.stamp);
    m_rx.setCapture(&m_capture);
    m_rx.setSender(&m_sender);
    // The device got part of a send: the log says what, and that it stopped.
    connect(&m_sender, &Sender::partlySent, this,
            [this](const QByteArray& written, qsizetype total, const QString& why) {
                logBuffer.add(MarkedPrintableForm('\x03', written));
                m_monitor.error("Send stopped after " + QByteArray::number(written.size()) + " of " +
                                QByteArray::number(total) + " bytes: " + why.toLocal8Bit());
            });
    connect(&m_sender, &Sender::refused, this,
            [this](const QString& why) { m_monitor.error(why.toLocal8Bit()); });
    connect(&m_sender, &Sender::waiting, this, [this](int sends) {
        if (sends > 0) Q_EMIT sendStatus(tr("%n send(s) waiting for the one in flight", nullptr, sends));
    });
    m_captureTimer.setSingleShot(true);
    connect(&m_captureTimer, &QTimer::timeout, this, &Session::flushCapture);
    connect(&port1, &BlockSerial::wrote, this, [this](const QByteArray& data, qint64 us) {
        captureWrite(CaptureLog::Port1, data, us);
    });
    connect(&port2, &BlockSerial::wrote, this, [this](const QByteArray& data, qint64 us) {
        captureWrite(CaptureLog::Port2, data, us);
    });
    // Whoever connects to rawLine gets lines until the window says its graph is hidden.
    wantRawLines(this, true);
    logBuffer.onLog = [this](QObject*, QByteArray& line) { stamp(line); };
    // Received lines are stamped as they are formed, in one copy.
    m_rx.setStamp([this](QByteArray& out, char marker) {
        m_stamper.appendStamp(out, marker, m_settings.showMilliseconds(), showsPortTags(),
                              StampFormOfIndex(m_settings.timeStampIndex()));
        if (!m_drainTimer.isActive()) m_drainTimer.start(kDrainMs);
    });
    // Lines of one read share a stamp, except where the stamp measures from the line before.
    m_rx.setStampEachLine([this] {
        return StampFormOfIndex(m_settings.timeStampIndex()) == StampForm::SincePrevious;
    });
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, [this] { drainQueued(); });

    connect(&m_rx, &ReceivePipeline::backlog, this, [this] {
        drainQueued(true);
        // The rest of the chunk being read follows these lines in.
        m_drainTimer.start(kDrainMs);
    });
    // The port reader hands reads over gathered, about once a frame: those
    // lines go on at once, in the same wake-up, rather than on a timer of
    // their own a few milliseconds later. A flood's rounds come closer
    // together and keep the drain's pace.
    connect(&m_rx, &ReceivePipeline::taken, this, [this] {
        if (m_drainTimer.isActive() &&
            (!m_sinceDrain.isValid() || m_sinceDrain.hasExpired(kDrainMs)))
            drainQueued();
    });
    connect(&m_rx, &ReceivePipeline::hexText, this, &Session::hexText);
    connect(&m_rx, &ReceivePipeline::recordingEnded, this, [this](const QString& text, bool whole) {
        logBuffer.add(text.toLocal8Bit());
        drainQueued();
        Q_EMIT recordingEnded(text, whole);
    });
    connect(&m_rx, &ReceivePipeline::dataArrived, this, [this] {
        m_monitor.noteActivity(SystemMsClock());
        Q_EMIT activity();
    });
    // Only the device answers: what the second port relays is not its reply.
    connect(&m_rx, &ReceivePipeline::deviceData, this, [this] {
        if (m_sentLineMs >= 0) noteReply();
    });
    connect(&port1, &BlockSerial::deviceLost, this,
            [this](const QString& why) { portLost(port1, why); });
    connect(&port2, &BlockSerial::deviceLost, this,
            [this](const QString& why) { portLost(port2, why); });
    connect(&m_sender, &Sender::sent, this, &Session::echoSent);
    // A Modbus reply is read by the request it answers.
    connect(&m_sender, &Sender::sent, &m_rx, &ReceivePipeline::noteSent);
    // The receive path hands chunks to the share only while somebody is there.
    connect(&m_share, &PortShare::clientsChanged, this,
            [this](int clients) { m_rx.setShare(clients > 0 ? &m_share : nullptr); });
    connect(&port1, &BlockSerial::bytesWritten, this, [this] {
        if (m_share.clientCount() > 0) m_share.resume();
    });
    connect(&m_watch, &DeviceWatch::changed, this, &Session::tryResume);
    connect(&m_lineErrors, &LineErrorWatch::errorsRose, this,
            [this](const QByteArray& line, qint64 total) {
                logBuffer.add(line);
                captureEvent(QString::fromLatin1(line));
                Q_EMIT lineErrorsRose(total);
            });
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
    logBuffer.onLog = nullptr;
}

void Session::connectNotify(const QMetaMethod& signal) {
    // Raw lines are handed out one by one; only when somebody plots them.
    if (signal == QMetaMethod::fromSignal(&Session::received) && !m_bytesForwarded) {
        m_bytesForwarded = true;
        connect(&m_rx, &ReceivePipeline::received, this, &Session::received);
    }
    if (signal == QMetaMethod::fromSignal(&Session::rawLine) && !m_rawForwarded) {
        m_rawForwarded = true;
        connect(&m_rx, &ReceivePipeline::rawLine, this, &Session::rawLine);
    }
}

void Session::stamp(QByteArray& line) {
    m_stamper.stamp(line, m_settings.showMilliseconds(), showsPortTags(),
                    StampFormOfIndex(m_settings.timeStampIndex()));
    if (!m_drainTimer.isActive()) m_drainTimer.start(kDrainMs);
}

bool Session::showsPortTags() const {
    if (port2.isOpen()) return true;
    const Recording* recording = port1.recording();
    return recording && recording->hasSecondPort();
}

void Session::toggleMonitoring() {
    if (isMonitoring())
        stop();
    else
        start();
}

void Session::start() {
    const std::optional<LineParameters> line = m_monitor.readLineParameters();
    if (!line) return;
    endWaiting();
    m_firstConnection = false;
    m_monitor.closeBoth();
    Q_EMIT monitoringStarting();
    m_stamper.restart();
    m_sentLineMs = -1;
    updateCsvLog();
    m_rx.resetLineBuffer();
    m_line = *line;
    const bool on = m_monitor.open(*line, m_rts, m_dtr, serverMayBeAwaited());
    if (on) noteOpened();
    setUpFrames(on);
    if (on) {
        describeCapture();
        captureEvent(QStringLiteral("Monitoring started"));
    }
    if (on)
        applyShare();
    else
        m_share.close();
    if (!on && waitsForServer(m_monitor.startError)) {
        // A server not up yet (a logger started at boot) is waited for as one
        // that went away is: with the same growing pause, one line.
        const QString device = DeviceNameOf(m_settings.portText());
        m_firstConnection = true;
        m_monitor.waitingFor = device;
        beginWaiting(device);
        const QByteArray why = m_monitor.startError.text.toLocal8Bit();
        logBuffer.add((why.isEmpty() ? "Cannot open " + device.toLocal8Bit() : why) +
                      ". Waiting for it to answer; monitoring begins once it does.");
        Q_EMIT monitoringChanged(true);
        return;
    }
    Q_EMIT monitoringChanged(on);
    // Bytes may have arrived while the port settled.
    if (on) m_rx.onLineTimeout();
}

void Session::stop() {
    endWaiting();
    m_firstConnection = false;
    m_rx.flush();
    m_share.close();
    const bool wasOpen = port1.isOpen();
    m_lineErrors.portClosed();
    m_monitor.closeBoth();
    m_monitor.reportStopped();
    if (wasOpen) captureEvent(QStringLiteral("Monitoring stopped"));
    m_capture.finish();
    Q_EMIT monitoringChanged(false);
}

void Session::close() {
    endWaiting();
    m_rx.flush();
    m_share.close();
    if (port1.isOpen()) captureEvent(QStringLiteral("Monitoring stopped"));
    port1.closePort();
    drain();
    m_capture.finish();
    m_logs.waitIdle();
}

void Session::setModemLines(bool rts, bool dtr) {
    const bool changed = rts != m_rts || dtr != m_dtr;
    m_rts = rts;
    m_dtr = dtr;
    if (changed) Q_EMIT modemLinesChanged(rts, dtr);
    if (!port1.isOpen()) return;
    if (m_monitor.drivesRts()) port1.setRtsLine(rts);
    port1.setDtrLine(dtr);
    if (changed)
        captureEvent(QStringLiteral("RTS %1, DTR %2")
                         .arg(rts ? QStringLiteral("on") : QStringLiteral("off"),
                              dtr ? QStringLiteral("on") : QStringLiteral("off")));
}

QString Session::setBaudRate(int baud) {
    if (!port1.isOpen()) return QStringLiteral("the port is not open");
    LineParameters line = m_line;
    line.baud = baud;
    ConfigurePort(port1, line);
    if (port1.lastOk()) {
        m_line = line;
        m_rx.setFrameCharacterUs(characterUs());
        describeCapture();
        captureEvent(QStringLiteral("Baud rate set to %1").arg(baud));
        return {};
    }
    const QString why = port1.lastErrorText();
    if (!port1.isOpen()) {
        m_rx.flush();
        m_monitor.closeBoth();
        m_monitor.error("Baud rate " + QByteArray::number(baud) + " refused: " + why.toLocal8Bit());
        Q_EMIT monitoringChanged(false);
    }
    return why;
}

void Session::portLost(BlockSerial& port, const QString& why) {
    if (&port == &port2) {
        m_rx.flushLine2();
        m_monitor.deviceLost(port2, why);
    } else {
        m_rx.flush();
        const QString device = port1.deviceName();
        captureEvent(QStringLiteral("Device lost: %1").arg(why));
        const bool wait = m_settings.reconnectEnabled() && !DemoDevice::isDemoName(device) &&
                          !ReplayBackend::isReplayName(device) &&
                          (!m_openPty || m_openLink.exists);
        m_monitor.deviceLost(port1, why, wait);
        if (wait) {
            beginWaiting(device);
        } else {
            m_share.close();
            Q_EMIT monitoringChanged(false);
        }
    }
    Q_EMIT deviceLost(why);
}

void Session::noteOpened() {
    const QString device = port1.deviceName();
    m_openNode = NodeIdentity::of(device);
    m_openPty = isPseudoTerminal(device);
    m_openLink = QFileInfo(device).isSymLink() ? NodeIdentity::of(device, false) : NodeIdentity();
    m_lineErrors.portOpened();
}

void Session::beginWaiting(const QString& device) {
    m_waiting = true;
    m_waitDevice = device;
    m_lostNode = m_openNode;
    m_lostLink = m_openLink;
    m_lastRefusal = {};
    if (IsNetworkPortName(device)) {
        m_retryMs = kRetryFirstMs;
        m_retry.start(m_retryMs);
        return;
    }
    m_retryMs = kRetryFirstMs;
    m_watch.watch(device, port1.lockFolders(), !m_openPty);
    // It may be back already, before the watch was set.
    QTimer::singleShot(0, this, &Session::tryResume);
}

bool Session::serverMayBeAwaited() const {
    const QString device = DeviceNameOf(m_settings.portText());
    // Only a well-formed name: a typing error would be waited for in vain.
    return m_settings.reconnectEnabled() && IsNetworkPortName(device) &&
           ParseNetworkPortName(device).has_value();
}

bool Session::waitsForServer(const PortError& why) const {
    // Only a server that did not answer.
    return serverMayBeAwaited() &&
           (why.kind == PortError::Kind::NotFound || why.kind == PortError::Kind::Io ||
            why.kind == PortError::Kind::Gone);
}

void Session::endWaiting() {
    m_waiting = false;
    m_monitor.waitingFor.clear();
    m_watch.stop();
    m_retry.stop();
}

void Session::tryResume() {
    // Opening a network port serves the event loop while the server answers:
    // the watch and the retry timer must not start a second try meanwhile.
    if (!m_waiting || m_resuming) return;
    m_resuming = true;
    const auto done = qScopeGuard([this] { m_resuming = false; });
    const bool network = IsNetworkPortName(m_waitDevice);
    NodeIdentity node;
    if (!network) {
        node = NodeIdentity::of(m_waitDevice);
        // Missing, or still the node that died: not back yet.
        if (!node.exists || node == m_lostNode) return;
        if (m_openPty && NodeIdentity::of(m_waitDevice, false) == m_lostLink) return;
    }
    m_rx.resetLineBuffer();
    const PortError why = m_monitor.resume(m_line, m_rts, m_dtr, m_waitDevice, m_firstConnection);
    if (why.ok()) {
        endWaiting();
        noteOpened();
        if (std::exchange(m_firstConnection, false)) {
            describeCapture();
            captureEvent(QStringLiteral("Monitoring started"));
            applyShare();
        } else {
            captureEvent(QStringLiteral("Device back: %1").arg(port1.deviceName()));
        }
        Q_EMIT monitoringChanged(true);
        m_rx.onLineTimeout();
        // What the programs wrote while the device was away.
        m_share.resume();
        return;
    }
    if (network) {
        m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
        m_retry.start(m_retryMs);
        return;
    }
    // The try took and gave back a lock in a watched folder: no reason to
    // try again. A hold such as TIOCEXCL ends without a trace on disk, so the
    // device is looked at again now and then all the same.
    m_watch.forgetLockEvents();
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
    // A node that vanished again in between is no refusal worth a line.
    if (why.kind == PortError::Kind::NotFound || !NodeIdentity::of(m_waitDevice).exists) return;
    if (why == m_lastRefusal) return;
    m_lastRefusal = why;
    const QByteArray text =
        why.text.isEmpty() ? "cannot open " + m_waitDevice.toLocal8Bit() : why.text.toLocal8Bit();
    m_monitor.error("Device back but refused: " + text + ". Still waiting.");
}

QString Session::sendBreak(int durationMs) {
    if (!port1.isOpen())
        return m_waiting ? tr("Break not sent: waiting for %1 to come back.")
                               .arg(m_waitDevice)
                         : tr("Break not sent: the port is not open.");
    if (port1.sendBreak(durationMs)) {
        captureEvent(QStringLiteral("Break of %1 ms").arg(durationMs));
        return tr("Break sent on %1.").arg(port1.deviceName());
    }
    return tr("Break not sent: ") + port1.lastErrorText();
}

void Session::drain() {
    drainQueued();
    m_logs.waitIdle();
    reportLogError();
}

void Session::drainQueued(bool backlog) {
    m_drainTimer.stop();
    m_sinceDrain.start();
    m_logs.computeLogBase();
    flushCapture();
    if (!m_csvRows.isEmpty()) {
        m_logs.appendCsv(m_csvRows, m_csvHeader);
        m_csvRows.resize(0);
    }
    updateCsvLog();
    // The rooms are kept from one drain to the next, so a flood's drains
    // allocate none; taken out while in use, so a drain started from a
    // handler below gets rooms of its own.
    std::vector<LogBuffer::Entry> entries = std::exchange(m_entries, {});
    logBuffer.popEntriesInto(entries);
    QList<QByteArray> lines = std::exchange(m_lines, {});
    const auto keepRoom = qScopeGuard([&] {
        // Lines nobody else took (no view, or filtered out) keep their room.
        for (QByteArray& line : lines)
            LinePool::give(line);
        lines.clear();
        m_lines = std::move(lines);
        for (LogBuffer::Entry& e : entries)
            if (e.isBlock()) m_rx.recycle(std::move(e.block));
        entries.clear();
        m_entries = std::move(entries);
    });
    if (!entries.empty()) {
        QList<QByteArray> collected;
        CollectingFilter filter(m_filter, collected);
        if (filter.passesAll()) {
            // Nothing to look at per line: the blocks go to the text log as
            // they are, and lines are made one by one only for a view.
            QByteArray batch = std::exchange(m_batch, {});
            FillTextLogBatch(batch, entries);
            // Taken before the shown lines move the entries away.
            QByteArray markers;
            const bool marked = isSignalConnected(QMetaMethod::fromSignal(&Session::textBatchMarked));
            if (marked) {
                for (const LogBuffer::Entry& e : entries) {
                    if (e.isBlock()) {
                        markers.append(e.block.lineCount(), e.block.markerByte);
                    } else {
                        const qsizetype m = MarkerPosition(e.line);
                        markers.append(m >= 0 ? e.line.at(m) : '\0');
                    }
                }
            }
            if (m_shownLimit > 0 &&
                isSignalConnected(QMetaMethod::fromSignal(&Session::linesReady))) {
                holdShown(entries);
                // A flood's drains come every few thousand lines; the list
                // gets them once a frame, the lines it keeps only.
                if (!backlog || m_shownSince.hasExpired(kShownMs)) emitShown();
            } else if (isSignalConnected(QMetaMethod::fromSignal(&Session::linesReady))) {
                StoredLines(entries, lines);
                const bool replacesLast = foldRepeats(lines);
                Q_EMIT linesReady(lines, replacesLast);
            } else {
                // Only the last line counts for the repeats of the next drain.
                StoredLines(entries, lines, 1);
                foldRepeats(lines);
            }
            m_logs.appendText(batch);
            Q_EMIT textBatch(batch);
            if (marked) Q_EMIT textBatchMarked(batch, markers);
            m_batch = std::move(batch);
            reportLogError();
            return;
        }
        // Lines still waiting go first, folded as they came.
        emitShown();
        StoredLines(entries, lines);
        QList<QByteArray> shown;
        shown.reserve(lines.size());
        QByteArray markers;
        const QByteArray batch = PresentLines(lines, filter, [&shown, &markers](const QByteArray& l) {
            shown.append(l);
            const qsizetype m = MarkerPosition(l);
            markers.append(m >= 0 ? l.at(m) : '\0');
        });
        if (!collected.isEmpty()) Q_EMIT linesCollected(collected);
        const bool replacesLast = foldRepeats(shown);
        if (!shown.isEmpty()) Q_EMIT linesReady(shown, replacesLast);
        if (!batch.isEmpty()) {
            m_logs.appendText(batch);
            Q_EMIT textBatch(batch);
            Q_EMIT textBatchMarked(batch, markers);
        }
    } else if (!backlog) {
        emitShown();
    }
    reportLogError();
}

void Session::holdShown(std::vector<LogBuffer::Entry>& entries) {
    if (m_shown.empty()) m_shownSince.start();
    for (LogBuffer::Entry& e : entries) {
        const qsizetype n = e.isBlock() ? e.block.lineCount() : 1;
        if (n <= 0) continue;
        m_shownStarts.push_back(m_shownCount);
        m_shownCount += n;
        m_shown.push_back(std::move(e));
    }
    entries.clear();
}

void Session::emitShown() {
    if (m_shown.empty()) return;
    const auto lineAt = [this](qsizetype j) {
        const auto at = std::upper_bound(m_shownStarts.begin(), m_shownStarts.end(), j) - 1;
        const LogBuffer::Entry& e = m_shown[size_t(at - m_shownStarts.begin())];
        return e.isBlock() ? e.block.storedLine(e.block.first + (j - *at)) : e.line;
    };
    QList<QByteArray> lines = std::exchange(m_lines, {});
    const bool replacesLast = m_duplicates.foldNewest(m_shownCount, m_shownLimit, lineAt,
                                                      m_filter.rules().ignoreDuplicates, lines);
    for (LogBuffer::Entry& e : m_shown)
        if (e.isBlock()) m_rx.recycle(std::move(e.block));
    m_shown.clear();
    m_shownStarts.clear();
    m_shownCount = 0;
    Q_EMIT linesReady(lines, replacesLast);
    for (QByteArray& line : lines)
        LinePool::give(line);
    lines.clear();
    m_lines = std::move(lines);
}

namespace {
double CharacterBits(const LineParameters& line) {
    return BitsPerCharacter(line.dataBits, line.parity, line.stopBits);
}
} // namespace

double Session::characterUs() const {
    return m_line.baud > 0 ? CharacterBits(m_line) * 1e6 / m_line.baud : 0;
}

void Session::setUpFrames(bool report) {
    FrameSetup setup = ParseFrameSetup(
        m_settings.frameModeText(), m_settings.frameCheckText(), m_settings.frameDecoderText(),
        m_settings.textUtf8() ? TextEncoding::Utf8 : TextEncoding::Windows1252,
        m_settings.frameLuaText());
    std::unique_ptr<CustomFrameDecoder> custom;
    if (setup.cutter && setup.decoder == FrameDecoder::Lua) {
        QString error;
        custom = LuaFrameDecoder::load(setup.luaFile, error, ScriptRunner::kMaxMemoryMb);
        if (!custom) setup.errors << error + QStringLiteral("; frames go on without it");
    }
    // Said once, at Start; what was not understood is left out.
    if (report)
        for (const QString& error : std::as_const(setup.errors))
            logBuffer.add("ERROR: " + error.toLocal8Bit());
    m_rx.setFrames(std::move(setup), characterUs(), std::move(custom));
}

void Session::describeCapture() {
    const QString settings = LineSettingsText(m_line);
    m_capture.setInterface(CaptureLog::Port1, port1.deviceName(), settings);
    m_capture.setInterface(CaptureLog::Port2, port2.isOpen() ? port2.deviceName() : QString(),
                           port2.isOpen() ? settings : QString());
    m_capture.setInterface(CaptureLog::Share, QStringLiteral("share"),
                           m_settings.shareAddress().isEmpty()
                               ? QStringLiteral("programs sharing the port")
                               : QStringLiteral("programs sharing the port at %1")
                                     .arg(m_settings.shareAddress()));
    bool ok = false;
    const double gap = m_settings.pcapngGapText().trimmed().toDouble(&ok);
    m_capture.setGap(ok ? gap : 0, m_line.baud, CharacterBits(m_line));
}

void Session::captureEvent(const QString& text) {
    if (!m_settings.logPcapng()) return;
    m_capture.event(text, ReadClockUs());
    if (!m_captureTimer.isActive()) m_captureTimer.start(kDrainMs);
}

void Session::captureWrite(CaptureLog::Source source, const QByteArray& data, qint64 timeUs) {
    if (!m_settings.logPcapng()) return;
    m_capture.outbound(source, data, timeUs);
    if (!m_captureTimer.isActive()) m_captureTimer.start(kDrainMs);
}

void Session::flushCapture() {
    if (!m_settings.logPcapng()) {
        // Switched off: what it took is written still.
        if (m_capture.busy()) m_capture.finish();
        return;
    }
    m_logs.computeLogBase();
    m_capture.flush(ReadClockUs());
    // A packet waiting for its end is looked at again after a while.
    if (m_capture.busy() && !m_captureTimer.isActive()) m_captureTimer.start(60);
}

void Session::reportLogError() {
    m_logs.takeBackFailures();
    const QString error = m_logs.writeError();
    if (error != m_logError) {
        m_logError = error;
        Q_EMIT logErrorChanged(error);
    }
}

void Session::sendText(const QByteArray& text, Sender::Done done) {
    m_sender.send(text, m_pauseMs, std::move(done));
}

void Session::writeTyped(const QByteArray& bytes) {
    if (!port1.isOpen()) return;
    m_sender.writeNow(bytes);
    // Enter ends a typed line: its answer is timed from here.
    if (bytes.contains('\r') || bytes.contains('\n')) m_sentLineMs = m_stamper.now();
    m_monitor.noteActivity(SystemMsClock());
    Q_EMIT activity();
}

bool Session::foldRepeats(QList<QByteArray>& shown) {
    if (shown.isEmpty()) return false;
    bool updateLast = false;
    if (!m_filter.rules().ignoreDuplicates) {
        // Forgets the last line, so a repeat never folds across a time
        // duplicates were shown.
        m_duplicates.onAddLine(shown.last(), false, updateLast);
        return false;
    }
    return m_duplicates.fold(shown);
}

void Session::setCsvSeries(const QStringList& items) {
    m_csvSeries.clear();
    QStringList names;
    for (const QString& item : items) {
        GraphSeries series;
        if (!parseListItem(item.toLatin1(), series)) continue;
        m_csvSeries.push_back(series);
        names << item;
    }
    m_csvHeader = CsvHeader(names);
    m_csvValues.assign(m_csvSeries.size(), 0.0);
    updateCsvLog();
}

void Session::updateCsvLog() {
    const bool on = !m_csvSeries.empty() && m_settings.logSeriesCsv();
    if (on == m_csvOn) return;
    m_csvOn = on;
    if (on)
        m_csvConnection = connect(&m_rx, &ReceivePipeline::rawLine, this, &Session::csvLine);
    else
        disconnect(m_csvConnection);
    wantRawLines(&m_csvOn, on);
}

void Session::wantRawLines(const void* who, bool on) {
    if (on)
        m_rawUsers.insert(who);
    else
        m_rawUsers.remove(who);
    m_rx.setRawLinesWanted(!m_rawUsers.isEmpty());
}

void Session::csvLine(const QByteArray& rawLine) {
    bool any = false;
    for (size_t i = 0; i < m_csvSeries.size(); ++i) {
        const GraphSeries& s = m_csvSeries[i];
        double v = 0;
        m_csvValues[i] = std::numeric_limits<double>::quiet_NaN();
        if (ExtractSeriesValue(rawLine, s, m_csvFormat, v)) {
            m_csvValues[i] = v;
            any = true;
        }
    }
    if (any)
        m_csvRowText.append(m_csvRows, m_stamper.now(), m_csvValues.data(), int(m_csvValues.size()));
}

void Session::noteReply() {
    const qint64 ms = std::max<qint64>(m_stamper.now() - m_sentLineMs, 0);
    m_sentLineMs = -1;
    Q_EMIT sendStatus(tr("Reply after %1 s").arg(double(ms) / 1000.0, 0, 'f', 3));
}

void Session::echoSent(const QByteArray& text) {
    // The last piece of a sent text is out: its answer is timed from here.
    m_sentLineMs = m_stamper.now();
    Q_EMIT sendStatus(tr("MSent: ") + m_terminal.shown(text));
    logBuffer.add(MarkedPrintableForm('\x03', text));
    m_monitor.noteActivity(SystemMsClock());
    Q_EMIT activity();
}

void Session::applyShare() {
    const PortShare::Options options{m_settings.shareAddress().trimmed(),
                                     m_settings.shareAnyAddress(),
                                     m_settings.shareGroup().trimmed()};
    m_shareError.clear();
    if (options.address.isEmpty()) {
        m_share.close();
        return;
    }
    // Clients stay connected across a new start with the same setting.
    if (m_share.isListening() && m_share.options() == options) return;
    if (!m_share.listen(options)) {
        m_shareError = m_share.error();
        m_monitor.error("Port not shared: " + m_shareError.toLocal8Bit() + ".");
    }
}

void Session::writeShared(const QByteArray& data, const QString& tag) {
    if (m_settings.logPcapng()) m_capture.fromClient(data, tag, ReadClockUs());
    if (!port1.isOpen()) return;
    m_sender.writeNow(data);
    // The echo keeps the log's line form: a piece ends at a line break or
    // after kSharedEchoPiece bytes, control bytes shown as {#hh}.
    constexpr qsizetype kSharedEchoPiece = 128;
    const QByteArray head = '\x03' + tag.toLocal8Bit() + ' ';
    qsizetype at = 0;
    while (at < data.size()) {
        qsizetype end = std::min(at + kSharedEchoPiece, data.size());
        for (qsizetype i = at; i < end; ++i) {
            const char c = data.at(i);
            if (c == '\n' || (c == '\r' && (i + 1 >= data.size() || data.at(i + 1) != '\n'))) {
                end = i + 1;
                break;
            }
        }
        QByteArray line = head;
        AppendPrintable(line, QByteArrayView(data).sliced(at, end - at));
        // A full buffer drops its oldest line: a fast client's lines go
        // out to the list and the log first.
        if (logBuffer.count() >= logBuffer.size()) drainQueued();
        logBuffer.add(line);
        at = end;
    }
    m_monitor.noteActivity(SystemMsClock());
    Q_EMIT activity();
}
