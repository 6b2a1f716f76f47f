#include "core/logging/capturelog.h"

#include "core/logging/hourlylogs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Gathered blocks go to the logs at once past this size.
constexpr qsizetype kHandOverBytes = 1024 * 1024;
// An open packet is ended at a flush only after this much silence too: the
// bytes that continue it may still be on their way from the port reader.
constexpr qint64 kSettleUs = 50 * 1000;
// How long a read may take from the port reader to the capture, at most:
// writes and events wait that long for the reads stamped before them.
constexpr qint64 kHoldUs = 50 * 1000;
} // namespace

void CaptureLog::setInterface(Source source, const QString& name, const QString& description) {
    PcapngInterface& i = m_interfaces[source];
    if (i.name == name && i.description == description) return;
    // Packets gathered so far belong to the section they were taken under.
    finish();
    i.name = name;
    i.description = description;
    describe();
    m_newSection = true;
}

void CaptureLog::setGap(double chars, int baud, double bitsPerChar) {
    m_charUs = baud > 0 ? bitsPerChar * 1e6 / baud : 0;
    const double gap = std::isfinite(chars) && chars > 0 ? chars * m_charUs : 0;
    if (gap == m_gapUs) return;
    finish();
    m_gapUs = gap;
}

void CaptureLog::describe() {
    // Made once per change, not at every hand-over.
    m_header = PcapngSectionHeader();
    for (const PcapngInterface& i : m_interfaces) {
        PcapngInterface described = i;
        if (described.name.isEmpty()) described.name = QStringLiteral("none");
        m_header += PcapngInterfaceDescription(described);
    }
}

void CaptureLog::append(Source source, PcapngDirection direction, QByteArrayView data,
                        qint64 timeUs, QByteArrayView comment) {
    const bool read = direction == PcapngDirection::Inbound && source != Share;
    if (!read) {
        m_held.push_back({quint32(source), direction, timeUs, data.toByteArray(),
                          comment.toByteArray()});
        return;
    }
    release(timeUs);
    write(quint32(source), direction, data, timeUs, comment);
}

void CaptureLog::write(quint32 source, PcapngDirection direction, QByteArrayView data,
                       qint64 timeUs, QByteArrayView comment) {
    AppendPcapngPacket(m_blocks, source, timeUs, data, direction, comment);
    ++m_packets;
    if (m_blocks.size() >= kHandOverBytes) flush(timeUs);
}

void CaptureLog::release(qint64 untilUs) {
    // Held in the order they happened, which is their time order too.
    while (!m_held.empty() && m_held.front().timeUs <= untilUs) {
        const Held held = std::move(m_held.front());
        m_held.pop_front();
        write(held.source, held.direction, held.data, held.timeUs, held.comment);
    }
}

void CaptureLog::end(Pending& pending, Source source, PcapngDirection direction) {
    if (!pending.open) return;
    // Packets of an interface stay in time order: the other direction's
    // packet, begun before this one, ends first.
    const PcapngDirection other = direction == PcapngDirection::Inbound ? PcapngDirection::Outbound
                                                                        : PcapngDirection::Inbound;
    Pending& earlier = pendingOf(source, other);
    if (earlier.open && earlier.firstUs < pending.firstUs) end(earlier, source, other);
    append(source, direction, pending.data, pending.firstUs, {});
    pending.data.resize(0);
    pending.open = false;
}

void CaptureLog::add(Source source, PcapngDirection direction, QByteArrayView data, qint64 timeUs,
                     qint64 bytesOnLineUs, QByteArrayView comment) {
    if (m_gapUs <= 0 || !comment.isEmpty()) {
        append(source, direction, data, timeUs, comment);
        return;
    }
    Pending& pending = pendingOf(source, direction);
    // A read comes once its bytes are in: they began that long before, though
    // not before the read ahead of it (a USB or virtual port outruns its baud
    // rate). A write leaves from the end of what was handed over before it.
    const qint64 startUs = direction == PcapngDirection::Inbound
                               ? std::max(timeUs - bytesOnLineUs, pending.lastUs)
                               : timeUs;
    if (pending.open && (double(startUs - pending.lastUs) >= m_gapUs ||
                         pending.data.size() + data.size() > kMaxPacket))
        end(pending, source, direction);
    if (!pending.open) {
        pending.open = true;
        pending.firstUs = direction == PcapngDirection::Inbound ? startUs : timeUs;
        pending.lastUs = timeUs;
    }
    pending.data.append(data);
    pending.lastUs = direction == PcapngDirection::Inbound
                         ? timeUs
                         : std::max(pending.lastUs, timeUs) + bytesOnLineUs;
}

void CaptureLog::inbound(Source source, QByteArrayView data, const ReadSpans& spans) {
    qsizetype at = 0;
    for (const ReadSpan& span : spans) {
        const qsizetype n = std::min<qsizetype>(span.bytes, data.size() - at);
        if (n <= 0) break;
        add(source, PcapngDirection::Inbound, data.sliced(at, n), span.timeUs,
            qint64(double(n) * m_charUs));
        at += n;
    }
    // Bytes the spans do not cover came with the last of them.
    if (at < data.size())
        add(source, PcapngDirection::Inbound, data.sliced(at),
            spans.empty() ? ReadClockUs() : spans.back().timeUs,
            qint64(double(data.size() - at) * m_charUs));
}

void CaptureLog::outbound(Source source, QByteArrayView data, qint64 timeUs) {
    if (data.isEmpty()) return;
    add(source, PcapngDirection::Outbound, data, timeUs, qint64(double(data.size()) * m_charUs));
}

void CaptureLog::fromClient(QByteArrayView data, const QString& client, qint64 timeUs) {
    if (data.isEmpty()) return;
    add(Share, PcapngDirection::Inbound, data, timeUs, 0, client.toUtf8());
}

void CaptureLog::event(const QString& text, qint64 timeUs) {
    // Open packets came before it.
    endPending();
    append(Port1, PcapngDirection::Unknown, {}, timeUs, text.toUtf8());
    // Nor did the bytes read after it begin before it (the port's opening).
    Pending& in = pendingOf(Port1, PcapngDirection::Inbound);
    in.lastUs = std::max(in.lastUs, timeUs);
}

void CaptureLog::flush(qint64 nowUs) {
    release(nowUs - kHoldUs);
    if (m_gapUs > 0) {
        const double settled = std::max<double>(m_gapUs, double(kSettleUs));
        for (int s = 0; s < kSources; ++s)
            for (int d = 0; d < 2; ++d) {
                Pending& pending = m_pending[s][d];
                if (pending.open && double(nowUs - pending.lastUs) >= settled)
                    end(pending, Source(s),
                        d == 0 ? PcapngDirection::Inbound : PcapngDirection::Outbound);
            }
    }
    handOver();
}

bool CaptureLog::busy() const {
    if (m_packets > 0 || !m_held.empty()) return true;
    for (const auto& source : m_pending)
        for (const Pending& pending : source)
            if (pending.open) return true;
    return false;
}

void CaptureLog::endPending() {
    for (int s = 0; s < kSources; ++s) {
        end(m_pending[s][0], Source(s), PcapngDirection::Inbound);
        end(m_pending[s][1], Source(s), PcapngDirection::Outbound);
    }
}

void CaptureLog::handOver() {
    if (m_packets == 0) return;
    QByteArray blocks = std::exchange(m_blocks, QByteArray());
    const qint64 packets = std::exchange(m_packets, 0);
    m_logs.appendCapture(blocks, packets, m_header, std::exchange(m_newSection, false));
    // The next batch is about as big.
    m_blocks.reserve(std::min(blocks.size(), kHandOverBytes) + 4096);
}

void CaptureLog::finish() {
    endPending();
    release(std::numeric_limits<qint64>::max());
    handOver();
}
