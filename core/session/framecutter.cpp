/*
 * Turns a series of reads into frames, holding the unfinished one in member buffers between calls.
 * feed spreads a read's bytes over time and passes them to the cutter for the rule in force; the
 * cutters collect bytes and hand a frame over through emitFrame, which clears the frame's state
 * before the callback runs. COBS and SLIP decoder state outlives a cut at the limit, so the next
 * piece decodes on from there. flush ends a frame by time under the silence rule, and finish ends
 * what is left when the stream stops. Reads are expected in time order.
 */
#include "core/session/framecutter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kSlipEnd = char(0xC0);
constexpr char kSlipEsc = char(0xDB);
constexpr char kSlipEscEnd = char(0xDC);
constexpr char kSlipEscEsc = char(0xDD);

// Times are doubles made from whole microseconds; this keeps a silence of
// exactly the limit from being lost to rounding.
constexpr double kTimeSlack = 1e-6;

QString hexByte(char c) {
    return QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
}

// The first END or ESC among the n bytes at p, or p + n.
const char* findSlipSpecial(const char* p, qsizetype n) {
    const char* const end = p + n;
    for (; p < end; ++p)
        if (*p == kSlipEnd || *p == kSlipEsc) return p;
    return end;
}

} // namespace

// A rate of 0 or less gives 0 instead of a division by zero. At 9600 baud and 10 bits a character
// takes about 1041.67.
double CharacterTimeUs(int baud, int bitsPerCharacter) {
    return baud > 0 ? 1e6 * bitsPerCharacter / baud : 0;
}

FrameCutter FrameCutter::bySilence(double characters) {
    FrameCutter c(FrameRule::Silence);
    c.m_silence = characters;
    return c;
}

FrameCutter FrameCutter::byEndBytes(QByteArray end) {
    FrameCutter c(FrameRule::EndBytes);
    // An empty end becomes a newline, since cutEnd needs a last end byte to search for.
    c.m_end = end.isEmpty() ? QByteArray("\n") : std::move(end);
    return c;
}

FrameCutter FrameCutter::byCobs() {
    return FrameCutter(FrameRule::Cobs);
}

FrameCutter FrameCutter::bySlip() {
    return FrameCutter(FrameRule::Slip);
}

FrameCutter FrameCutter::byLengthField(LengthField field) {
    FrameCutter c(FrameRule::LengthField);
    // Other sizes fall back to one byte and a negative offset to 0, which keeps the indexes used
    // to read the field valid.
    if (field.size != 1 && field.size != 2 && field.size != 4) field.size = 1;
    field.offset = std::max(0, field.offset);
    c.m_field = std::move(field);
    return c;
}

FrameCutter FrameCutter::byFixedLength(qsizetype length) {
    FrameCutter c(FrameRule::FixedLength);
    // At least 1: with a length of 0 cutFixed would take no bytes and never move on.
    c.m_fixed = std::max<qsizetype>(1, length);
    return c;
}

qsizetype FrameCutter::bufferedSize() const {
    return m_raw.size() + m_data.size() + m_junk.size();
}

bool FrameCutter::hasPending() const {
    return !m_raw.isEmpty() || !m_junk.isEmpty();
}

void FrameCutter::feed(QByteArrayView data, qint64 readUs, double charUs, QList<Frame>& out) {
    feed(data, readUs, charUs, [&out](Frame&& f) { out.append(std::move(f)); });
}

void FrameCutter::feed(QByteArrayView data, qint64 readUs, double charUs, const OnFrame& onFrame) {
    // An empty read leaves m_lastReadUs as it was, and the divisions by n below need at least one
    // byte.
    if (data.isEmpty()) return;
    const qsizetype n = data.size();
    ReadClock clock;
    // Ten bytes of 100 us each, read at 5000, start at 4000 with a step of 100. If the previous
    // read was at 4500, they start there and the step shrinks to 50.
    clock.first = double(readUs) - double(n) * charUs;
    if (m_lastReadUs && clock.first < double(*m_lastReadUs)) clock.first = double(*m_lastReadUs);
    clock.step = (double(readUs) - clock.first) / double(n);
    // The pending frame's last byte ended at the previous read.
    if (m_rule == FrameRule::Silence && !m_raw.isEmpty() && m_lastReadUs &&
        clock.first - double(*m_lastReadUs) + kTimeSlack >= m_silence * charUs)
        emitFrame(onFrame, m_raw, {});
    m_lastReadUs = readUs;
    m_charUs = charUs;
    switch (m_rule) {
    case FrameRule::Silence:
        cutSilence(data, clock, onFrame);
        break;
    case FrameRule::FixedLength:
        cutFixed(data, clock, onFrame);
        break;
    case FrameRule::EndBytes:
        cutEnd(data, clock, onFrame);
        break;
    case FrameRule::Cobs:
        cutCobs(data, clock, onFrame);
        break;
    case FrameRule::Slip:
        cutSlip(data, clock, onFrame);
        break;
    case FrameRule::LengthField:
        cutLength(data, clock, onFrame);
        break;
    }
}

// The start time is set only by a frame's first bytes, while the end time moves with each run
// added. A count of 0 does nothing, which happens in cutLength when the sync already covers the
// header.
void FrameCutter::takeRaw(const char* p, qsizetype n, const ReadClock& clock, qsizetype k) {
    if (n <= 0) return;
    if (!m_startUs) m_startUs = clock.at(k);
    m_raw.append(p, n);
    m_lastEndUs = clock.endOf(k + n - 1);
}

void FrameCutter::emitFrame(const OnFrame& onFrame, QByteArray data, QByteArray end) {
    Frame f;
    f.data = std::move(data);
    f.raw = std::move(m_raw);
    f.end = std::move(end);
    // A frame of nothing but bare delimiters has no start time, so the end of its last byte is
    // used.
    f.timeUs = m_startUs.value_or(m_lastEndUs);
    f.endUs = m_lastEndUs;
    f.bad = m_bad;
    f.reason = std::move(m_reason);
    f.cut = m_cut;
    // Cleared before the callback, so the next frame starts empty whatever the callback does with
    // this one. COBS, SLIP and fixed-length progress is left alone, because a frame cut at the
    // limit goes on in the next piece.
    m_raw = QByteArray();
    m_data = QByteArray();
    m_lead = 0;
    m_startUs.reset();
    m_bad = false;
    m_reason.clear();
    m_cut = false;
    onFrame(std::move(f));
}

// Leaves m_raw and the frame's times alone, since a partial sync may be held there while junk goes
// out.
void FrameCutter::emitJunk(const OnFrame& onFrame, bool cut) {
    Frame f;
    f.data = m_junk;
    f.raw = std::move(m_junk);
    f.timeUs = m_junkUs;
    f.endUs = m_junkEndUs;
    f.junk = true;
    f.cut = cut;
    m_junk = QByteArray();
    onFrame(std::move(f));
}

void FrameCutter::markBad(const QString& reason) {
    if (m_bad) return; // the first fault says most
    m_bad = true;
    m_reason = reason;
}

void FrameCutter::cutSilence(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n;) {
        // The cut waits for a byte beyond the limit, so a frame of exactly m_limit bytes followed
        // by silence is not marked cut.
        if (m_raw.size() >= m_limit) {
            m_cut = true;
            emitFrame(onFrame, m_raw, {});
        }
        const qsizetype take = std::min(n - i, m_limit - m_raw.size());
        takeRaw(data.data() + i, take, clock, i);
        i += take;
    }
}

void FrameCutter::cutFixed(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n;) {
        if (m_raw.size() >= m_limit) { // a fixed length beyond the limit
            // Counted before emitFrame empties m_raw. With a length of 10 and a limit of 4 the
            // pieces are 4, 4 and 2, and only the first two are marked cut.
            m_fixedTaken += m_raw.size();
            m_cut = true;
            emitFrame(onFrame, m_raw, {});
        }
        const qsizetype need = m_fixed - m_fixedTaken - m_raw.size();
        const qsizetype take = std::min({n - i, need, m_limit - m_raw.size()});
        takeRaw(data.data() + i, take, clock, i);
        i += take;
        if (take == need) {
            m_fixedTaken = 0;
            emitFrame(onFrame, m_raw, {});
        }
    }
}

void FrameCutter::cutEnd(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const qsizetype n = data.size();
    const qsizetype e = m_end.size();
    const char last = m_end.back();
    const QByteArrayView endButLast = QByteArrayView(m_end).first(e - 1);
    for (qsizetype i = 0; i < n;) {
        const char* p = data.data() + i;
        // A frame may hold the limit in data plus its end bytes; past that,
        // unless this byte ends it, it is cut.
        if (body() >= m_limit + e - 1 &&
            !(*p == last && QByteArrayView(m_raw).sliced(m_lead).endsWith(endButLast))) {
            // Keeps the bytes that may begin the end bytes, so a cut never
            // hides an end that spans it.
            const qsizetype keep = e - 1;
            const QByteArray carried = m_raw.right(keep);
            m_raw.chop(keep);
            // emitFrame reports m_lastEndUs, so it is moved back by the carried bytes' character
            // times for the cut frame and restored afterwards.
            const qint64 endUs = m_lastEndUs;
            const qint64 carriedUs = endUs - qint64(std::llround(double(keep) * m_charUs));
            m_lastEndUs = carriedUs;
            m_cut = true;
            emitFrame(onFrame, m_raw.mid(m_lead), {});
            m_raw = carried;
            m_lastEndUs = endUs;
            if (keep) m_startUs = carriedUs;
        }
        // At least 1, so that the closing byte let through above is still taken when the frame is
        // full.
        const qsizetype span = std::min(n - i, std::max<qsizetype>(1, m_limit + e - 1 - body()));
        const char* hit = static_cast<const char*>(std::memchr(p, last, size_t(span)));
        const qsizetype take = hit ? hit - p + 1 : span;
        takeRaw(p, take, clock, i);
        i += take;
        // memchr finds only the last end byte, so the whole sequence is checked here. The body()
        // test keeps a delimiter already set aside in front from counting toward a match.
        if (!hit || body() < e || !m_raw.endsWith(m_end)) continue;
        if (body() == e) { // nothing before the end: no frame
            bareDelimiter(onFrame);
            continue;
        }
        emitFrame(onFrame, m_raw.mid(m_lead, body() - e), m_end);
    }
}

// Keeps the delimiter in m_raw, in front of the next frame, so its bytes are not lost. Clearing
// the start makes the frame's time that of its first byte after the delimiters.
void FrameCutter::bareDelimiter(const OnFrame& onFrame) {
    m_lead = m_raw.size();
    m_startUs.reset();
    // Delimiters alone are held no longer than a frame.
    if (m_lead >= m_limit) emitFrame(onFrame, {}, {});
}

// A code byte c is followed by c - 1 data bytes and, unless it is FF, stands for a zero after
// them. That zero is added only when another code byte comes, so the last block adds none: 03 11
// 22 02 33 00 gives 11 22 00 33.
void FrameCutter::cutCobs(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const char* const p = data.data();
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n;) {
        const char c = p[i];
        // The limit counts raw bytes, not decoded ones. A zero is let in at the limit, so a full
        // frame can still end by its rule.
        if (body() >= m_limit && c != 0) {
            m_cut = true;
            emitFrame(onFrame, m_data, {});
        }
        if (c == 0) {
            // Must be read before takeRaw, which adds the delimiter and would make the body look
            // filled.
            const bool empty = bodyEmpty();
            takeRaw(p + i, 1, clock, i);
            ++i;
            if (empty) { // a bare zero: no frame
                bareDelimiter(onFrame);
                continue;
            }
            // Code 05 promises four bytes, so a zero after two of them leaves 2 to report.
            if (m_cobsLeft > 0)
                markBad(QStringLiteral("COBS: the frame ends %1 bytes short of its last block")
                            .arg(m_cobsLeft));
            m_cobsLeft = 0;
            m_cobsZero = false;
            emitFrame(onFrame, m_data, QByteArray(1, '\0'));
            continue;
        }
        if (m_cobsLeft == 0) { // a code byte: how far the next zero is
            if (m_cobsZero) m_data.append('\0');
            m_cobsLeft = quint8(c) - 1;
            m_cobsZero = quint8(c) != 0xFF;
            takeRaw(p + i, 1, clock, i);
            ++i;
            continue;
        }
        // At least 1 here: the block is unfinished, input remains, and a full body was cut above.
        // A zero inside the span stops the run, and the next turn treats it as the end.
        const qsizetype span = std::min<qsizetype>({m_cobsLeft, n - i, m_limit - body()});
        const char* zero = static_cast<const char*>(std::memchr(p + i, 0, size_t(span)));
        const qsizetype run = zero ? zero - (p + i) : span;
        takeRaw(p + i, run, clock, i);
        m_data.append(p + i, run);
        m_cobsLeft -= int(run);
        i += run;
    }
}

// Copies plain runs and undoes escapes: DB DC becomes C0 and DB DD becomes DB. An ESC goes into
// the raw bytes only, and m_slipEsc carries it to the next byte, even across reads or a cut.
void FrameCutter::cutSlip(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const char* const p = data.data();
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n;) {
        const char c = p[i];
        if (body() >= m_limit && c != kSlipEnd) {
            m_cut = true;
            emitFrame(onFrame, m_data, {});
        }
        if (c == kSlipEnd) {
            const bool empty = bodyEmpty();
            takeRaw(p + i, 1, clock, i);
            ++i;
            if (empty) { // a bare END, as senders put before a packet
                bareDelimiter(onFrame);
                continue;
            }
            if (m_slipEsc) markBad(QStringLiteral("SLIP: ESC right before END"));
            m_slipEsc = false;
            emitFrame(onFrame, m_data, QByteArray(1, kSlipEnd));
            continue;
        }
        if (m_slipEsc || c == kSlipEsc) {
            if (m_slipEsc) {
                // A wrong escape keeps the byte after it, as RFC 1055 asks.
                if (c == kSlipEscEnd)
                    m_data.append(kSlipEnd);
                else if (c == kSlipEscEsc)
                    m_data.append(kSlipEsc);
                else {
                    markBad(
                        QStringLiteral("SLIP: ESC followed by %1, not DC or DD").arg(hexByte(c)));
                    m_data.append(c);
                }
            }
            m_slipEsc = !m_slipEsc;
            takeRaw(p + i, 1, clock, i);
            ++i;
            continue;
        }
        const qsizetype span = std::min(n - i, m_limit - body());
        const qsizetype run = findSlipSpecial(p + i, span) - (p + i);
        takeRaw(p + i, run, clock, i);
        m_data.append(p + i, run);
        i += run;
    }
}

void FrameCutter::addJunk(const char* p, qsizetype n, qint64 firstUs, qint64 endUs,
                          const OnFrame& onFrame) {
    for (qsizetype i = 0; i < n;) {
        if (m_junk.size() >= m_limit) emitJunk(onFrame, true);
        if (m_junk.isEmpty()) m_junkUs = firstUs;
        const qsizetype take = std::min(n - i, m_limit - m_junk.size());
        m_junk.append(p + i, take);
        m_junkEndUs = endUs;
        i += take;
    }
}

// The bytes read so far go out as a bad frame, and the hunt for a sync goes on at the byte after
// them.
void FrameCutter::failLength(const OnFrame& onFrame, const QString& why) {
    markBad(why);
    m_hunt = Hunt::Sync;
    emitFrame(onFrame, m_raw, {});
}

// Junk came before the sync, so it is handed out first to keep stream order. Sync bytes do not
// pass through takeRaw, so the frame's start comes from m_matchUs.
void FrameCutter::synced(const OnFrame& onFrame) {
    if (!m_junk.isEmpty()) emitJunk(onFrame, false);
    m_startUs = m_matchUs.value(0, m_lastEndUs);
    m_matchUs.clear();
    m_hunt = Hunt::Header;
}

// The step reached is kept in m_hunt, so a frame may be split between reads at any byte. During
// the hunt m_raw holds the partial sync, and m_matchUs one arrival time for each of its bytes.
void FrameCutter::cutLength(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame) {
    const char* const p = data.data();
    const qsizetype n = data.size();
    const QByteArray& sync = m_field.sync;
    const qsizetype s = sync.size();
    const qsizetype header = m_field.offset + m_field.size;
    for (qsizetype i = 0; i < n;) {
        switch (m_hunt) {
        case Hunt::Sync: {
            if (s == 0) {
                m_hunt = Hunt::Header;
                break;
            }
            if (m_matchUs.isEmpty()) {
                const char* hit =
                    static_cast<const char*>(std::memchr(p + i, sync[0], size_t(n - i)));
                const qsizetype run = hit ? hit - (p + i) : n - i;
                if (run) addJunk(p + i, run, clock.at(i), clock.endOf(i + run - 1), onFrame);
                i += run;
                if (!hit) break;
                m_raw.append(p[i]);
                m_matchUs.append(clock.at(i));
                m_lastEndUs = clock.endOf(i);
                ++i;
                if (s == 1) synced(onFrame);
                break;
            }
            const qsizetype k = m_raw.size();
            m_raw.append(p[i]);
            m_matchUs.append(clock.at(i));
            m_lastEndUs = clock.endOf(i);
            ++i;
            if (p[i - 1] == sync[k]) {
                if (m_raw.size() == s) synced(onFrame);
                break;
            }
            // The longest tail that may still begin a sync stays; the bytes
            // before it are junk.
            qsizetype drop = 1;
            while (!sync.startsWith(QByteArrayView(m_raw).sliced(drop)))
                ++drop;
            addJunk(m_raw.constData(), drop, m_matchUs[0],
                    m_matchUs[drop - 1] + std::llround(m_charUs), onFrame);
            m_raw.remove(0, drop);
            m_matchUs.remove(0, drop);
            break;
        }
        case Hunt::Header: {
            // The lower bound of 0 covers a sync longer than the header, when nothing is left to
            // take.
            const qsizetype take = std::clamp<qsizetype>(header - m_raw.size(), 0, n - i);
            takeRaw(p + i, take, clock, i);
            i += take;
            if (m_raw.size() < header) break;
            quint64 value = 0;
            for (int b = 0; b < m_field.size; ++b) {
                // Goes from the most significant byte down: 01 02 is 258 big-endian and 513
                // little-endian.
                const int at = m_field.bigEndian ? b : m_field.size - 1 - b;
                value = (value << 8) | quint8(m_raw[m_field.offset + at]);
            }
            // With offset 2, size 1, adjust 2 and a field of 5, seven bytes follow the three-byte
            // header, so the total is 10.
            const qint64 after = qint64(value) + m_field.adjust;
            const qint64 total = header + after;
            if (after < 0 || total < m_raw.size())
                failLength(
                    onFrame,
                    QStringLiteral("length %1 is shorter than the frame's header").arg(value));
            else if (total > m_limit)
                failLength(onFrame, QStringLiteral("length %1 beyond the limit of %2 bytes")
                                        .arg(value)
                                        .arg(m_limit));
            else {
                m_total = total;
                m_hunt = Hunt::Body;
                // A frame with nothing after its header ends now; left to the body step, it would
                // wait for another byte.
                if (m_raw.size() == m_total) {
                    m_hunt = Hunt::Sync;
                    emitFrame(onFrame, m_raw, {});
                }
            }
            break;
        }
        case Hunt::Body: {
            const qsizetype take = std::min<qsizetype>(n - i, m_total - m_raw.size());
            takeRaw(p + i, take, clock, i);
            i += take;
            if (m_raw.size() == m_total) {
                m_hunt = Hunt::Sync;
                emitFrame(onFrame, m_raw, {});
            }
            break;
        }
        }
    }
}

bool FrameCutter::flush(qint64 nowUs, QList<Frame>& out) {
    return flush(nowUs, [&out](Frame&& f) { out.append(std::move(f)); });
}

bool FrameCutter::flush(qint64 nowUs, const OnFrame& onFrame) {
    if (m_rule != FrameRule::Silence || m_raw.isEmpty() || !m_lastReadUs) return false;
    if (double(nowUs - *m_lastReadUs) + kTimeSlack < m_silence * m_charUs) return false;
    emitFrame(onFrame, m_raw, {});
    return true;
}

std::optional<qint64> FrameCutter::dueAtUs() const {
    if (m_rule != FrameRule::Silence || m_raw.isEmpty() || !m_lastReadUs) return std::nullopt;
    // Rounded up so that a flush at this time finds the silence complete: 3645.8 us becomes 3646.
    // Taking the slack off first keeps a product a hair above a whole number from adding a
    // microsecond.
    return *m_lastReadUs + qint64(std::ceil(m_silence * m_charUs - kTimeSlack));
}

void FrameCutter::finish(QList<Frame>& out) {
    finish([&out](Frame&& f) { out.append(std::move(f)); });
}

void FrameCutter::finish(const OnFrame& onFrame) {
    if (m_rule == FrameRule::LengthField) {
        if (m_hunt == Hunt::Sync && !m_raw.isEmpty()) { // a partial sync is junk too
            // Joins junk already held; m_raw is then emptied, or the same bytes would go out
            // twice.
            addJunk(m_raw.constData(), m_raw.size(), m_matchUs.value(0), m_lastEndUs, onFrame);
            m_raw.clear();
            m_matchUs.clear();
        }
        if (!m_junk.isEmpty()) emitJunk(onFrame, false);
        if (!m_raw.isEmpty()) {
            markBad(
                m_hunt == Hunt::Header
                    ? QStringLiteral("ended inside the header")
                    : QStringLiteral("ended after %1 of %2 bytes").arg(m_raw.size()).arg(m_total));
            emitFrame(onFrame, m_raw, {});
        }
        m_hunt = Hunt::Sync;
        return;
    }
    if (m_raw.isEmpty()) return;
    // False when only bare delimiters are held; these go out with empty data and are not marked
    // bad.
    const bool body = !bodyEmpty();
    switch (m_rule) {
    case FrameRule::Silence:
        emitFrame(onFrame, m_raw, {});
        break;
    case FrameRule::FixedLength:
        markBad(QStringLiteral("ended after %1 of %2 bytes")
                    .arg(m_fixedTaken + m_raw.size())
                    .arg(m_fixed));
        m_fixedTaken = 0;
        emitFrame(onFrame, m_raw, {});
        break;
    case FrameRule::EndBytes:
        if (body) markBad(QStringLiteral("ended before its end bytes"));
        emitFrame(onFrame, m_raw.mid(m_lead), {});
        break;
    case FrameRule::Cobs:
    case FrameRule::Slip:
        if (body)
            markBad(m_rule == FrameRule::Cobs ? QStringLiteral("COBS: ended before its zero byte")
                                              : QStringLiteral("SLIP: ended before its END"));
        // emitFrame does not clear decoder state, so it is dropped here, or the next stream would
        // start inside an old block or escape.
        m_cobsLeft = 0;
        m_cobsZero = false;
        m_slipEsc = false;
        emitFrame(onFrame, m_data, {});
        break;
    case FrameRule::LengthField:
        break;
    }
}

// Drops pending bytes without handing them out, unlike finish. The rule, its settings and the
// limit stay.
void FrameCutter::reset() {
    m_lastReadUs.reset();
    m_raw.clear();
    m_data.clear();
    m_lead = 0;
    m_startUs.reset();
    m_lastEndUs = 0;
    m_bad = false;
    m_reason.clear();
    m_cut = false;
    m_fixedTaken = 0;
    m_cobsLeft = 0;
    m_cobsZero = false;
    m_slipEsc = false;
    m_hunt = Hunt::Sync;
    m_junk.clear();
    m_matchUs.clear();
    m_total = 0;
}
