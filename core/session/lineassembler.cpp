/*
 * Finds line breaks, sixteen bytes at a time where SSE2 exists, and ends partial lines that no
 * break has finished. The cutting itself is feedEach in the header, which uses the second search.
 * timeOut and flush end a waiting line through finish, while reset drops it.
 */
#include "core/session/lineassembler.h"

#include <QtAlgorithms>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char* FindLineBreak(const char* p, qsizetype n) {
    const char* const end = p + n;
#if defined(__SSE2__)
    // Sixteen bytes a step: most lines are tens of bytes long.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first break: breaks at
        // 5 and 9 give 0x220, with 5 zeros below.
        const int hit =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (hit) return p + qCountTrailingZeroBits(static_cast<quint32>(hit));
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return nullptr;
}

// control is only set here and not cleared, so feedEach can start it with the flag of the pending
// line.
const char* FindLineBreak(const char* p, qsizetype n, bool& control) {
    const char* const end = p + n;
#if defined(__SSE2__)
    // One look at each byte for both: the line end, and whether a byte
    // before it needs the {#hh} form. As signed bytes, 0..31 are those above
    // -1 and below 32.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i space = _mm_set1_epi8(32);
    const __m128i del = _mm_set1_epi8(127);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int low = _mm_movemask_epi8(
            _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, minusOne), _mm_cmplt_epi8(v, space)),
                         _mm_cmpeq_epi8(v, del)));
        // CR and LF are below 32 too, so a block without low bytes holds no break either.
        if (!low) continue;
        const int hit =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (!hit) {
            control = true;
            continue;
        }
        const int at = qCountTrailingZeroBits(static_cast<quint32>(hit));
        // Only control bytes before the break count. A tab at 2 and a CR at 5 give low = 36; 36 &
        // 31 leaves 4, so control is set.
        if (low & ((1 << at) - 1)) control = true;
        return p + at;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n' || c == '\r') return p;
        if (c < 32 || c == 127) control = true;
    }
    return nullptr;
}

void LineAssembler::finish(QList<QByteArray>& out) {
    out.append(m_line);
    m_line.clear();
    m_control = false;
    m_lastCharTick = 0;
}

void LineAssembler::feed(QByteArrayView data, quint32 now, QList<QByteArray>& out) {
    // The view ends with the call, so the line is copied here.
    feedEach(data, now, [&out](QByteArrayView line, bool) { out.append(line.toByteArray()); });
}

std::optional<qint64> LineAssembler::dueIn(quint32 now, int timeoutMs) const {
    if (m_line.isEmpty() || m_lastCharTick == 0) return std::nullopt;
    const qint64 elapsed = static_cast<qint64>(now) - static_cast<qint64>(m_lastCharTick);
    // timeOut needs more than timeoutMs, hence the 1: with a limit of 100 and 40 passed, 61
    // remain.
    return std::max<qint64>(0, timeoutMs - elapsed + 1);
}

bool LineAssembler::timeOut(quint32 now, int timeoutMs, QList<QByteArray>& out) {
    if (m_line.isEmpty() || m_lastCharTick == 0) return false;
    const qint64 elapsed = static_cast<qint64>(now) - static_cast<qint64>(m_lastCharTick);
    if (elapsed <= timeoutMs) return false;
    finish(out);
    return true;
}

void LineAssembler::flush(QList<QByteArray>& out) {
    if (!m_line.isEmpty()) finish(out);
}

void LineAssembler::reset() {
    m_line.clear();
    m_control = false;
    m_lastCharTick = 0;
    m_swallow = 0;
}
