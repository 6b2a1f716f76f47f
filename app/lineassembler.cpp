/*
 * Splits received bytes into lines, carrying the unfinished line and a half-seen break pair over
 * from one Feed() to the next. Feed() ends lines at breaks and at the length limit, while the
 * caller polls TimeOut(), or asks DueIn() when to do so, for a line left waiting. Each finished
 * line passes through finish(), which also clears the tick.
 */
#include "app/lineassembler.h"

#include <cstring>

void LineAssembler::finish(QList<QByteArray>& out) {
    out.append(m_line);
    m_line.clear();
    m_lastCharTick = 0;
}

void LineAssembler::Feed(QByteArrayView data, quint32 now, QList<QByteArray>& out) {
    const char* p = data.data();
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = p[i];
        // The partner counts only as the very next byte; anything else drops the expectation and
        // is handled normally.
        if (m_swallow) {
            const char partner = m_swallow;
            m_swallow = 0;
            if (c == partner) {
                ++i;
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            finish(out);
            // LF CR is one break; CR LF only when asked, else the LF ends an
            // empty line of its own.
            m_swallow = c == '\n' ? '\r' : (m_crLfOne ? '\n' : 0);
            ++i;
            continue;
        }
        // A run of ordinary bytes goes in at once, up to the next break or
        // the length limit.
        const char* stop = p + n;
        for (const char* q = p + i; q < stop; ++q)
            if (*q == '\n' || *q == '\r') {
                stop = q;
                break;
            }
        // With a limit of 130 and 120 bytes pending, a run of 50 gives 10 to this line and 40 to
        // the next.
        const qsizetype room = m_limit - m_line.size();
        const qsizetype take = std::min<qsizetype>(stop - (p + i), room);
        m_line.append(p + i, take);
        i += take;
        if (m_line.size() >= m_limit) finish(out);
    }
    if (!m_line.isEmpty()) m_lastCharTick = now;
}

std::optional<qint64> LineAssembler::DueIn(quint32 now, int timeoutMs) const {
    if (m_line.isEmpty() || m_lastCharTick == 0) return std::nullopt;
    const qint64 elapsed = static_cast<qint64>(now) - static_cast<qint64>(m_lastCharTick);
    // The extra 1 matches TimeOut(), which needs more than timeoutMs: 40 ms into a 100 ms limit
    // gives 61, when 101 have passed.
    return std::max<qint64>(0, timeoutMs - elapsed + 1);
}

bool LineAssembler::TimeOut(quint32 now, int timeoutMs, QList<QByteArray>& out) {
    if (m_line.isEmpty() || m_lastCharTick == 0) return false;
    const qint64 elapsed = static_cast<qint64>(now) - static_cast<qint64>(m_lastCharTick);
    if (elapsed <= timeoutMs) return false;
    finish(out);
    return true;
}

void LineAssembler::Flush(QList<QByteArray>& out) {
    if (!m_line.isEmpty()) finish(out);
}

void LineAssembler::Reset() {
    m_line.clear();
    m_lastCharTick = 0;
    m_swallow = 0;
}
