#include "core/session/receivepipeline.h"

#include "core/graph/graphparse.h"

#include "core/logging/capturelog.h"
#include "core/session/portshare.h"
#include "core/session/sender.h"
#include "core/session/presentation.h"
#include "core/platform/ticks.h"
#include "core/platform/serialbackend.h"

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cstring>
#include <QMetaMethod>

namespace {
constexpr int kReceiveTimeoutMs = 100;
// A pending line is looked at at least this often, so that a time-out that is
// switched on or lowered counts without new data.
constexpr int kTimeoutRecheckMs = 200;
// Chunks read in one go while more keep coming, and the time they may take.
constexpr int kMaxRounds = 256;
constexpr qint64 kRoundsMs = 8;
// A chunk is one record of the binary log, and everything done once per chunk
// (the stamp, the activity note, handing lines to the buffer) is paid per this
// many bytes in a flood: as much as the port reader gathers before it wakes
// the session, so its batch is taken whole.
constexpr int kMaxChunk = 64 * 1024;
// The hex strip shows a chunk in lines of the size a driver read used to hand
// over, so a large chunk does not make one line of 200 KB.
constexpr qsizetype kHexLineBytes = 4 * 1024;
// A frame's line is three characters a byte; longer frames go on in the next.
constexpr qsizetype kFrameBytes = 4 * 1024;
// Names of decoded values kept for the graph to offer.
constexpr qsizetype kMaxValueNames = 4096;
// A read waits in the port reader for up to a frame before it is taken in,
// longer while the program is busy; a read time older than this is a clock
// that stepped, not a wait.
constexpr qint64 kGatheredMs = 2000;

struct BusyGuard {
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};
} // namespace

QByteArray HexStripText(QByteArrayView data) {
    // "XY " for every byte value, padded to 4 so that one store writes it.
    static const auto table = [] {
        static const char hex[] = "0123456789ABCDEF";
        std::array<std::array<char, 4>, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = {hex[c >> 4], hex[c & 15], ' ', ' '};
        return t;
    }();
    // One byte of room for the last 4-byte store.
    QByteArray out(data.size() * 3 + 1, Qt::Uninitialized);
    char* d = out.data();
    for (char ch : data) {
        std::memcpy(d, table[static_cast<unsigned char>(ch)].data(), 4);
        d += 3;
    }
    out.chop(1);
    return out;
}

ReceivePipeline::ReceivePipeline(BlockSerial& port1, BlockSerial& port2,
                                 const LiveSettings& settings, LogBuffer& logBuffer,
                                 HourlyLogs& logs, TickClock tick)
    : m_port1(port1), m_port2(port2), m_settings(settings), m_log(logBuffer), m_logs(logs),
      m_tick(tick ? std::move(tick) : TickClock(TickCount32)), m_ownTick(!tick) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &ReceivePipeline::onLineTimeout);
    connect(&m_port1, &BlockSerial::readyRead, this, &ReceivePipeline::onLineTimeout);
    connect(&m_port2, &BlockSerial::readyRead, this, &ReceivePipeline::onLineTimeout);
}

void ReceivePipeline::onLineTimeout() {
    if (!m_port1.isOpen() || receiveBusy) return;
    BusyGuard busy(receiveBusy);

    // In a flood the driver hands over a few kilobytes per read; going back
    // to the event loop between them costs more than the read itself. So the
    // next chunk is taken at once while one is there, for a short while, and
    // the window gets its turn after that.
    QElapsedTimer spent;
    spent.start();
    int n = m_port1.bytesWaiting();
    // A pending line's silence is judged on what the system holds too: after
    // a stall the time-out can come round before the port has taken in the
    // rest of the line.
    const bool pending = m_line1.hasPending() || (m_cutter && m_cutter->hasPending());
    if (n == 0 && pending && m_port1.readPending()) n = m_port1.bytesWaiting();
    bool took = false;
    for (int round = 1; n > 0; ++round) {
        const QByteArray data = m_port1.receiveBytes(std::min(n, kMaxChunk), kReceiveTimeoutMs);
        if (!data.isEmpty()) {
            took = true;
            receiveChunk(data, &m_port1.lastReadSpans());
        }
        if (round >= kMaxRounds || spent.elapsed() >= kRoundsMs || !m_port1.isOpen() ||
            !m_port1.moreAtHand())
            break;
        n = m_port1.bytesWaiting();
    }
    checkLineTimeout();
    const int n2 = m_port2.bytesWaiting();
    if (n2 > 0) {
        const QByteArray data2 = m_port2.receiveBytes(std::min(n2, kMaxChunk), kReceiveTimeoutMs);
        if (!data2.isEmpty()) {
            took = true;
            port2Data(data2, m_port2.lastReadSpans(), m_relay);
        }
    }
    // A recording of both ports brings the second port's bytes itself.
    if (Recording* recording = m_port1.recording()) {
        ReadSpans spans;
        const QByteArray data2 = recording->readSecondPort(spans);
        if (!data2.isEmpty()) port2Data(data2, spans, false);
        // A line or frame that its silence will end still belongs before the
        // end: the line says so once it is out.
        const bool endsBySilence =
            (m_line1.hasPending() && lineTimeoutMs()) || (m_cutter && m_cutter->dueAtUs()) ||
            (m_cutter2 && m_cutter2->dueAtUs());
        if (recording->done() && !m_recordingEndSaid && !endsBySilence) {
            m_recordingEndSaid = true;
            Q_EMIT recordingEnded(recording->endText(), recording->whole());
        }
    }
    scheduleTimeout();
    if (took) Q_EMIT taken();
    // Bytes left for now are read once the window has had its turn: a port
    // announces only what is new.
    if (!m_continuing && m_port1.isOpen() &&
        (m_port1.bytesWaiting() > 0 || m_port2.bytesWaiting() > 0)) {
        m_continuing = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_continuing = false;
                onLineTimeout();
            },
            Qt::QueuedConnection);
    }
}

void ReceivePipeline::receiveChunk(const QByteArray& data, const ReadSpans* spans) {
    if (!spans || spans->empty()) {
        m_nowSpan.assign(1, ReadSpan{data.size(), ReadClockUs()});
        spans = &m_nowSpan;
    }
    Q_EMIT dataArrived();
    // A reply is timed from when its first bytes were read, not from when a
    // gathered batch of reads is taken in.
    const bool live = m_stampReadTimes && !m_port1.recording();
    if (live) m_readTimeMs = spans->front().timeUs / 1000;
    Q_EMIT deviceData();
    if (live) m_readTimeMs = -1;
    if (isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::received)))
        Q_EMIT received(data);
    if (m_relay && m_port2.isOpen()) {
        if (m_sender)
            m_sender->relay(m_port2, data);
        else
            m_port2.writeBytes(data);
    }
    if (m_share) m_share->portData(data);
    if (m_hex) {
        const QByteArrayView bytes(data);
        for (qsizetype at = 0; at < bytes.size(); at += kHexLineBytes)
            Q_EMIT hexText(
                HexStripText(bytes.sliced(at, std::min(kHexLineBytes, bytes.size() - at))));
    }
    // Queued without a log path too: the logs keep the records while the
    // folder is away, as they keep text lines.
    if (m_settings.logIntoBinaryFile())
        m_logs.queueBinary(data);
    else
        m_logs.flushBinary();
    if (m_capture && m_settings.logPcapng()) m_capture->inbound(CaptureLog::Port1, data, *spans);

    if (m_cutter) {
        feedFrames(*m_cutter, FramePort::First, data, *spans);
        return;
    }
    m_line1.setCrLfEndsOneLine(m_settings.crLfEndsOneLine());
    const bool recorded = m_port1.recording() != nullptr;
    if (m_stampReadTimes || recorded)
        feedTimed(m_line1, kMarkerPort1, data, spans, recorded);
    else
        feed(m_line1, kMarkerPort1, data, m_tick());
}

void ReceivePipeline::setFrames(FrameSetup setup, double charUs,
                                std::unique_ptr<CustomFrameDecoder> custom) {
    m_cutter = std::move(setup.cutter);
    m_cutter2 = m_cutter;
    if (m_cutter) {
        m_cutter->reset();
        m_cutter->setLimit(kFrameBytes);
        m_cutter2->reset();
        m_cutter2->setLimit(kFrameBytes);
    }
    m_frameLines.reset();
    if (m_cutter) m_frameLines.emplace(setup.check, setup.decoder, std::move(custom));
    m_charUs = charUs;
    m_frames.clear();
    m_frameCount = m_badCount = 0;
    m_valueNames.clear();
    m_valueNameSet.clear();
    m_decimalSeparator = GraphNumberFormat::fromLocale().decimalSeparator;
}

void ReceivePipeline::noteSent(const QByteArray& bytes) {
    if (m_frameLines) m_frameLines->noteSent(bytes, ReadClockUs());
}

void ReceivePipeline::feedFrames(FrameCutter& cutter, FramePort port, QByteArrayView data,
                                 const ReadSpans& spans) {
    // Each read is fed with its own time, so a silence inside a batch counts.
    qsizetype at = 0;
    for (size_t i = 0; i < spans.size() && at < data.size(); ++i) {
        const qsizetype n = i + 1 == spans.size()
                                ? data.size() - at
                                : std::min<qsizetype>(spans[i].bytes, data.size() - at);
        if (n <= 0) continue;
        cutter.feed(data.sliced(at, n), spans[i].timeUs, m_charUs, m_frames);
        at += n;
    }
    queueFrames(port);
}

void ReceivePipeline::queueFrames(FramePort port) {
    if (m_frames.isEmpty()) return;
    const char marker = port == FramePort::First ? kMarkerPort1 : kMarkerPort2;
    m_plotted =
        m_rawWanted && isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::rawLine));
    const bool decodedWanted =
        isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::frameDecoded));
    // Each frame is stamped with the time its first byte came, where lines
    // are stamped with read times at all.
    const bool timed = m_stampReadTimes || m_port1.recording();
    if (timed) m_readTimeMs = m_frames.first().timeUs / 1000;
    beginLines(marker, m_frames.size() * 48);
    DecodedFrame decoded;
    decoded.port = port;
    bool newNames = false;
    // Frames of one millisecond share a stamp, as the lines of one read do.
    qint64 stampedMs = m_readTimeMs;
    for (const Frame& frame : std::as_const(m_frames)) {
        if (timed) m_readTimeMs = frame.timeUs / 1000;
        if (m_stamped && (m_stampEachLine || m_readTimeMs != stampedMs)) {
            m_prefix.resize(0);
            m_stamp(m_prefix, marker);
            stampedMs = m_readTimeMs;
        }
        FrameLine& line = m_frameLine;
        m_frameLines->lineInto(frame, port, line);
        if (!frame.junk) ++m_frameCount;
        if (line.bad) ++m_badCount;
        for (const NamedValue& v : std::as_const(line.values))
            if (m_valueNameSet.size() < kMaxValueNames && !m_valueNameSet.contains(v.name)) {
                m_valueNameSet.insert(v.name);
                m_valueNames << v.name;
                newNames = true;
            }
        // Who plots or logs numbers finds the values as "name=value" after
        // the line, for a series named by its key.
        const bool plotted = m_plotted;
        if (plotted && !line.values.isEmpty()) {
            m_raw = line.text;
            m_raw += "  values:";
            for (const NamedValue& v : std::as_const(line.values)) {
                QByteArray number = QByteArray::number(v.value, 'g', 15);
                if (m_decimalSeparator != '.') number.replace('.', m_decimalSeparator);
                m_raw += ' ' + v.name.toUtf8() + '=' + number;
            }
            m_plotted = false;
        }
        queueLine(line.text, NeedsPrintableForm(line.text));
        if (plotted && !m_plotted) {
            Q_EMIT rawLine(m_raw);
            m_plotted = true;
        }
        // Unstamped lines get their stamp as the buffer takes them.
        if (!m_stamped) commitLines();
        // The decoder that failed on this frame says so right after it.
        const QString failure = m_frameLines->takeFailure();
        if (!failure.isEmpty()) {
            commitLines();
            m_log.add("ERROR: " + failure.toLocal8Bit());
        }
        if (decodedWanted && !frame.junk) {
            decoded.bytes = frame.data;
            decoded.line = std::move(line);
            decoded.timeUs = frame.timeUs;
            Q_EMIT frameDecoded(decoded);
        }
    }
    m_frames.clear();
    commitLines();
    m_readTimeMs = -1;
    Q_EMIT framesCounted(m_frameCount, m_badCount);
    if (newNames) Q_EMIT valueNamesChanged(m_valueNames);
}

void ReceivePipeline::checkFrameTimeout() {
    const Recording* recording = m_port1.recording();
    const auto flush = [&](FrameCutter& cutter, FramePort port) {
        if (!cutter.dueAtUs()) return;
        if (cutter.flush(recording ? recording->nowUs() : ReadClockUs(), m_frames))
            queueFrames(port);
    };
    if (m_cutter) flush(*m_cutter, FramePort::First);
    if (m_cutter2) flush(*m_cutter2, FramePort::Second);
}

void ReceivePipeline::feedTimed(LineAssembler& assembler, char marker, QByteArrayView data,
                                const ReadSpans* spans, bool recorded) {
    m_plotted = m_rawWanted && isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::rawLine));
    // Reads are gathered for up to a frame before they are taken in: on the
    // program's own clock, a read's bytes came as long ago as the read was,
    // so a silence within a batch still ends a line, as in a recording.
    const bool live = !recorded && m_ownTick;
    const std::optional<int> timeout = recorded || live ? lineTimeoutMs() : std::nullopt;
    const bool timed = timeout.has_value();
    const int limit = timeout.value_or(0);
    const qint64 takenUs = live ? ReadClockUs() : 0;
    const quint32 takenTick = recorded ? 0 : m_tick();
    qsizetype at = 0;
    bool begun = false;
    for (size_t i = 0; i < spans->size() && at < data.size(); ++i) {
        const ReadSpan& span = (*spans)[i];
        const qsizetype n = i + 1 == spans->size() ? data.size() - at
                                                    : std::min<qsizetype>(span.bytes, data.size() - at);
        if (n <= 0) continue;
        m_readTimeMs = span.timeUs / 1000;
        // A recording's silences end its lines as the live ones did.
        const quint32 now =
            recorded ? quint32(m_readTimeMs)
                     : takenTick - quint32(std::clamp<qint64>((takenUs - span.timeUs) / 1000, 0,
                                                              live ? kGatheredMs : 0));
        if (timed && marker == kMarkerPort1 && assembler.hasPending() &&
            assembler.timeOut(now, limit, m_done)) {
            if (begun) commitLines();
            begun = false;
            // Stamped when its time-out ended it.
            m_readTimeMs = m_lastRecordedMs + limit;
            queueLines(marker, m_done);
            m_readTimeMs = span.timeUs / 1000;
        }
        m_lastRecordedMs = m_readTimeMs;
        if (!begun) {
            beginLines(marker, data.size() - at);
            begun = true;
        } else if (m_stamped) {
            // Lines ended by this read carry its time.
            m_prefix.resize(0);
            m_stamp(m_prefix, marker);
        }
        assembler.feedEach(data.sliced(at, n), now,
                           [&](QByteArrayView line, bool control) { queueLine(line, control); });
        at += n;
    }
    if (begun) commitLines();
    m_readTimeMs = -1;
}

void ReceivePipeline::feed(LineAssembler& assembler, char marker, QByteArrayView data,
                           quint32 now) {
    m_plotted = m_rawWanted && isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::rawLine));
    beginLines(marker, data.size());
    assembler.feedEach(data, now,
                       [&](QByteArrayView line, bool control) { queueLine(line, control); });
    commitLines();
}

void ReceivePipeline::beginLines(char marker, qsizetype bytes) {
    m_room = m_log.size() - m_log.count();
    m_stamped = m_stamp && m_log.onLog;
    // The lines of one read arrived together: they share one stamp.
    m_prefix.resize(0);
    if (m_stamped) {
        m_stamp(m_prefix, marker);
        // Room for the run at once: a stamp and a line end for a line of 40.
        reserveBlock(bytes + (bytes / 40 + 1) * (m_prefix.size() + 2), bytes / 40 + 1);
    } else {
        m_prefix.append(marker);
    }
    m_marker = marker;
    m_stampEachLine = m_stamped && m_stampEachLineAsk && m_stampEachLineAsk();
}

void ReceivePipeline::reserveBlock(qsizetype bytes, qsizetype lines) {
    // The block's whole room is its size: lines are written into it directly
    // and the block is cut to what was written when it is handed over.
    QByteArray& text = m_block.text;
    if (m_used + bytes > text.size())
        text.resize(std::max({m_used + bytes, text.capacity(), 2 * text.size(), qsizetype(4096)}));
    // Marks are set to zero as they are added, so only what is needed is added.
    QList<LineBlock::Mark>& marks = m_block.marks;
    if (m_marks + lines > marks.size())
        marks.resize(std::max(m_marks + lines, 2 * marks.size()));
}

void ReceivePipeline::queueLine(QByteArrayView line, bool control) {
    // The buffer drops its oldest line when full; hand the lines over first.
    if (m_formed.size() + m_marks >= m_room) commitLines();
    if (m_stamped) {
        // Straight into the block, in the form the text log takes.
        QByteArrayView body = line;
        if (control) {
            m_printable.resize(0);
            AppendPrintable(m_printable, line);
            body = m_printable;
        }
        const qsizetype head = m_prefix.size();
        // Mostly there already: room was made for the whole read.
        if (m_used + head + body.size() + 2 > m_block.text.size() ||
            m_marks >= m_block.marks.size())
            reserveBlock(head + body.size() + 2, 1);
        char* d = m_block.text.data() + m_used;
        std::memcpy(d, m_prefix.constData(), size_t(head));
        if (!body.isEmpty()) std::memcpy(d + head, body.data(), size_t(body.size()));
        d += head + body.size();
        d[0] = '\r';
        d[1] = '\n';
        const qsizetype marker = m_used + head;
        m_used = marker + body.size() + 2;
        m_block.marks.data()[m_marks++] = {qint32(marker), qint32(m_used)};
        m_block.markerByte = m_marker;
    } else {
        QByteArray stored;
        stored.reserve(m_prefix.size() + line.size() + 20);
        stored.append(m_prefix);
        AppendPrintable(stored, line);
        m_formed.append(std::move(stored));
    }
    if (m_plotted) Q_EMIT rawLine(line.toByteArray());
    if (m_stampEachLine) {
        m_prefix.resize(0);
        m_stamp(m_prefix, m_marker);
    }
}

void ReceivePipeline::commitLines() {
    if (m_marks > 0) {
        m_block.text.resize(m_used);
        m_block.marks.resize(m_marks);
        m_log.addBlock(m_block);
        if (m_block.text.isNull() && !m_spare.empty()) {
            m_block = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_used = m_marks = 0;
    for (const QByteArray& line : std::as_const(m_formed))
        m_log.add(line);
    m_formed.clear();
    m_room = m_log.size() - m_log.count();
    if (m_room <= 0) {
        Q_EMIT backlog();
        m_room = m_log.size() - m_log.count();
    }
    // Nobody drained: the buffer drops its oldest lines one by one, as Add does.
    m_room = std::max<qsizetype>(m_room, 1);
}

void ReceivePipeline::recycle(LineBlock&& block) {
    // A drain takes a block or two (the reads of a flood join the one before
    // them), of up to a full log buffer's lines; a block grown by rare long
    // lines goes back to the heap.
    constexpr size_t kSpare = 8;
    constexpr qsizetype kMaxRoom = 1024 * 1024;
    if (m_spare.size() >= kSpare || block.text.capacity() > kMaxRoom || !block.text.isDetached())
        return;
    block.first = 0;
    m_spare.push_back(std::move(block));
}

void ReceivePipeline::port2Data(const QByteArray& data, const ReadSpans& spans, bool relay) {
    if (m_capture && m_settings.logPcapng()) m_capture->inbound(CaptureLog::Port2, data, spans);
    const bool recorded = m_port1.recording() != nullptr;
    if (!relay && !recorded) return;
    Q_EMIT dataArrived();
    if (relay) {
        if (m_sender)
            m_sender->relay(m_port1, data);
        else
            m_port1.writeBytes(data);
    }
    if (m_cutter2) {
        feedFrames(*m_cutter2, FramePort::Second, data, spans);
        return;
    }
    // The second port's lines have no time-out: its clock never starts one.
    m_line2.setCrLfEndsOneLine(m_settings.crLfEndsOneLine());
    if (m_stampReadTimes || recorded)
        feedTimed(m_line2, kMarkerPort2, data, &spans, recorded);
    else
        feed(m_line2, kMarkerPort2, data, 0);
}

void ReceivePipeline::queueLines(char marker, QList<QByteArray>& lines) {
    m_plotted = m_rawWanted && isSignalConnected(QMetaMethod::fromSignal(&ReceivePipeline::rawLine));
    beginLines(marker);
    for (const QByteArray& line : std::as_const(lines))
        queueLine(line, NeedsPrintableForm(line));
    lines.clear();
    commitLines();
}

std::optional<int> ReceivePipeline::lineTimeoutMs() const {
    if (!m_settings.lineTimeoutEnabled()) return std::nullopt;
    bool ok = false;
    const int limit = m_settings.lineTimeoutText().trimmed().toInt(&ok);
    return ok ? std::optional<int>(limit) : std::nullopt;
}

quint32 ReceivePipeline::tickNow() const {
    // A recording's lines were timed on its own clock.
    if (const Recording* recording = m_port1.recording())
        return quint32(recording->nowUs() / 1000);
    return m_tick();
}

void ReceivePipeline::checkLineTimeout() {
    checkFrameTimeout();
    if (!m_line1.hasPending()) return;
    const std::optional<int> limit = lineTimeoutMs();
    if (!limit) return;
    const Recording* recording = m_port1.recording();
    if (recording) m_readTimeMs = recording->nowUs() / 1000;
    if (m_line1.timeOut(tickNow(), *limit, m_done)) queueLines(kMarkerPort1, m_done);
    m_readTimeMs = -1;
}

void ReceivePipeline::scheduleTimeout() {
    if (m_port1.isOpen() && m_cutter) {
        std::optional<qint64> due = m_cutter->dueAtUs();
        if (const std::optional<qint64> due2 = m_cutter2->dueAtUs())
            due = due ? std::min(*due, *due2) : due2;
        if (!due) {
            m_timeout.stop();
            return;
        }
        if (m_timeout.isActive()) return;
        const Recording* recording = m_port1.recording();
        const qint64 now = recording ? recording->nowUs() : ReadClockUs();
        // Rounded up: a timer that fires early only arms itself again.
        const qint64 wait = std::clamp<qint64>((*due - now + 999) / 1000, 0, kTimeoutRecheckMs);
        m_timeout.start(static_cast<int>(wait));
        return;
    }
    if (!m_port1.isOpen() || !m_line1.hasPending()) {
        m_timeout.stop();
        return;
    }
    // A timer already running is left alone: when it fires, the read looks
    // at the real silence and arms it again. Restarting it for every chunk
    // of a flood would cost a timer registration per read.
    if (m_timeout.isActive()) return;
    const std::optional<int> limit = lineTimeoutMs();
    const std::optional<qint64> due =
        limit && *limit >= 0 ? m_line1.dueIn(tickNow(), *limit) : std::nullopt;
    const qint64 wait = due ? std::min<qint64>(*due, kTimeoutRecheckMs) : kTimeoutRecheckMs;
    m_timeout.start(static_cast<int>(wait));
}

void ReceivePipeline::flushLine2() {
    m_line2.flush(m_done);
    queueLines(kMarkerPort2, m_done);
}

void ReceivePipeline::flush() {
    // What the driver already holds counts as received too; bounded, since a
    // device that keeps sending would otherwise hold the stop forever.
    for (int round = 0; round < 64 && m_port1.isOpen(); ++round) {
        onLineTimeout();
        const bool more1 = m_port1.readPending();
        const bool more2 = m_port2.isOpen() && m_port2.readPending();
        if (!more1 && !more2 && m_port1.bytesWaiting() == 0) break;
    }
    // What was read ahead of the pipeline is taken in whole: the ports close
    // after this, and nothing read from a device may be lost.
    m_port1.stopReading();
    m_port2.stopReading();
    for (int left = m_port1.bytesWaiting() + m_port2.bytesWaiting(); left > 0;) {
        onLineTimeout();
        const int now = m_port1.bytesWaiting() + m_port2.bytesWaiting();
        if (now >= left) break; // not read here (inside a read already, or closed)
        left = now;
    }
    onLineTimeout();
    if (m_cutter) {
        m_cutter->finish(m_frames);
        queueFrames(FramePort::First);
        m_cutter2->finish(m_frames);
        queueFrames(FramePort::Second);
    }
    m_line1.flush(m_done);
    queueLines(kMarkerPort1, m_done);
    flushLine2();
    m_logs.flushBinary();
    m_timeout.stop();
}
