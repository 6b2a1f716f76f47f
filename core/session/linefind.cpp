/*
 * Finds the stored lines that contain a needle and steps among them in either direction.
 * MakeFindQuery turns the typed text into the needle; FindLine answers from a plain list by
 * testing each line, while FindIndex keeps the sorted numbers of matching lines and has
 * MatchingLines look only at what is new. MatchingLines goes line by line when the store has a
 * source and otherwise runs SpanSearch over its blocks. FindIndex needs setQuery and then update
 * before find or ordinalOf, as both answer from the state the last update left.
 */
#include "core/session/linefind.h"

#include "core/display/scrollliststore.h"

#include "core/session/presentation.h"
#include "core/session/sendtext.h"
#include "core/text/stringgrid.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

FindQuery MakeFindQuery(const QString& text, bool hex, TextEncoding encoding) {
    FindQuery q;
    if (hex) {
        const SendBytes b = ParseHexEntry(text);
        if (!b.ok()) {
            q.error = b.error;
            // The needle is still empty here, so a search with this query matches nothing.
            return q;
        }
        // Control bytes are stored as {#hh}: look for them in that form.
        q.needle = PrintableForm(b.bytes);
        return q;
    }
    q.foldCase = true;
    // Folding the needle once here lets the searches fold just the line's side of the comparison.
    q.needle = UpperCaseExt(TypedBytes(text, encoding));
    return q;
}

bool LineMatches(const QByteArray& line, const FindQuery& query) {
    if (query.isEmpty()) return false;
    if (!query.foldCase) return line.contains(query.needle);
    return UpperCaseExt(line).contains(query.needle);
}

FindResult FindLine(const QList<QByteArray>& lines, const FindQuery& query, int from,
                    FindDirection direction) {
    FindResult r;
    if (query.isEmpty()) return r;
    // One pass over every line: the count and the place are shown with the match.
    QList<int> hits;
    for (int i = 0; i < lines.size(); ++i)
        if (LineMatches(lines[i], query)) hits.append(i);
    r.count = static_cast<int>(hits.size());
    if (hits.isEmpty()) return r;
    int k = -1;
    if (direction == FindDirection::Next) {
        k = static_cast<int>(std::upper_bound(hits.cbegin(), hits.cend(), from) - hits.cbegin());
        if (k == r.count) {
            k = 0;
            r.wrapped = true;
        }
    } else {
        k = static_cast<int>(std::lower_bound(hits.cbegin(), hits.cend(), from) - hits.cbegin()) - 1;
        if (k < 0) {
            k = r.count - 1;
            r.wrapped = true;
        }
    }
    r.line = hits[k];
    r.ordinal = k + 1;
    return r;
}

namespace {
// Where in [p, end) the next byte equal to a or b is; end when none.
const char* findEither(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The mask has one bit per byte, lowest address in the lowest bit, so counting trailing
        // zeros gives the first hit of the 16.
        if (const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))))
            return p + __builtin_ctz(unsigned(m));
    }
#endif
    // Takes the last bytes, fewer than 16, or the whole range when there is no SSE2.
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return end;
}

// Finds the needle in one block's run of lines, the first byte by a wide
// compare, the rest through the fold table.
class SpanSearch {
public:
    // The needle must not be empty, since its first byte is read here; MatchingLines returns
    // before this for an empty query.
    explicit SpanSearch(const FindQuery& q) : m_needle(q.needle), m_fold(q.foldCase) {
        const unsigned char* upper = UpperCaseTable();
        const auto first = static_cast<unsigned char>(m_needle[0]);
        // Collects the bytes that fold to the needle's first byte. Their number picks the scan in
        // nextFirst: memchr for one, findEither for two, the table loop otherwise.
        for (int b = 0; b < 256; ++b)
            if ((m_fold ? upper[b] : b) == first) m_firsts.push_back(char(b));
        m_table = upper;
    }

    void search(const LineBlocks::Span& s, std::vector<int>& out) const {
        const char* const base = s.data;
        const char* p = base + s.begin;
        // ends[k] is the offset from base just past line k, so the last entry bounds the whole
        // run.
        const char* const end = base + s.ends[s.n - 1];
        const qsizetype len = m_needle.size();
        qsizetype k = 0;
        while (p < end) {
            p = nextFirst(p, end);
            if (end - p < len) return;
            const auto at = quint32(p - base);
            // With ends 10 and 25, offset 10 already belongs to the second line, hence <=. k never
            // has to go back, as p only moves forward.
            while (s.ends[k] <= at)
                ++k;
            // A needle that would run past the end of line k is refused here, even when the bytes
            // in the block match.
            if (p + len <= base + s.ends[k] && rest(p)) {
                out.push_back(int(s.first + k));
                // One hit per line: go on at the next one.
                if (++k == s.n) return;
                // k is already the next line, which starts where the one before it ends.
                p = base + s.ends[k - 1];
            } else {
                ++p;
            }
        }
    }

private:
    const char* nextFirst(const char* p, const char* end) const {
        if (m_firsts.size() == 1) {
            const void* f = std::memchr(p, m_firsts[0], size_t(end - p));
            return f ? static_cast<const char*>(f) : end;
        }
        if (m_firsts.size() == 2) return findEither(p, end, m_firsts[0], m_firsts[1]);
        const auto first = static_cast<unsigned char>(m_needle[0]);
        for (; p < end; ++p)
            if (m_table[static_cast<unsigned char>(*p)] == first) return p;
        return end;
    }

    bool rest(const char* p) const {
        const qsizetype len = m_needle.size();
        if (!m_fold) return std::memcmp(p + 1, m_needle.constData() + 1, size_t(len - 1)) == 0;
        for (qsizetype i = 1; i < len; ++i)
            if (m_table[static_cast<unsigned char>(p[i])] != static_cast<unsigned char>(m_needle[i]))
                return false;
        return true;
    }

    QByteArray m_needle;
    bool m_fold;
    std::vector<char> m_firsts;
    const unsigned char* m_table;
};
} // namespace

void MatchingLines(const ScrollListStore& store, const FindQuery& query, int from, int to,
                   std::vector<int>& out) {
    // After clamping, a range wholly outside the store is empty and returns below.
    from = std::max(from, 0);
    to = std::min(to, store.count());
    if (query.isEmpty() || from >= to) return;
    if (store.source()) {
        store.forEachLine(from, to, [&](int i, const QByteArray& line) {
            if (LineMatches(line, query)) out.push_back(i);
        });
        return;
    }
    const SpanSearch search(query);
    store.blocks().forEachSpan(from, to, [&](const LineBlocks::Span& s) { search.search(s, out); });
}

void FindIndex::setQuery(const FindQuery& query) {
    m_query = query;
    // Old hits belong to the old needle, and -1 makes the next update start at the store's first
    // line.
    m_hits.clear();
    m_scannedTo = -1;
}

void FindIndex::update(const ScrollListStore& store) {
    const qint64 base = store.trimmedTotal();
    const qint64 end = base + store.count();
    m_base = base;
    // Goes one line back to look at the newest known line again. With base 100, m_scannedTo 150
    // and 60 lines, end is 160 and the scan runs from 149. If trimming has moved base past that
    // line, the clamp starts at base.
    const qint64 from = m_scannedTo < 0 ? base : std::clamp(m_scannedTo - 1, base, end);
    // Trimmed off the front, and what is looked at again at the back.
    m_hits.erase(std::lower_bound(m_hits.begin(), m_hits.end(), from), m_hits.end());
    m_hits.erase(m_hits.begin(), std::lower_bound(m_hits.begin(), m_hits.end(), base));
    std::vector<int> found;
    MatchingLines(store, m_query, int(from - base), int(end - base), found);
    // MatchingLines gives store indexes in rising order; adding base makes them lasting line
    // numbers and keeps m_hits sorted for the binary searches.
    for (const int i : found)
        m_hits.push_back(base + i);
    m_scannedTo = end;
}

FindResult FindIndex::find(int from, FindDirection direction) const {
    FindResult r;
    r.count = count();
    if (m_hits.empty()) return r;
    // Uses the base of the last update, not the store's present one, so that from and the hits
    // count alike.
    const qint64 at = m_base + from;
    qsizetype k = -1;
    if (direction == FindDirection::Next) {
        k = std::upper_bound(m_hits.begin(), m_hits.end(), at) - m_hits.begin();
        if (k == r.count) {
            k = 0;
            r.wrapped = true;
        }
    } else {
        k = (std::lower_bound(m_hits.begin(), m_hits.end(), at) - m_hits.begin()) - 1;
        if (k < 0) {
            k = r.count - 1;
            r.wrapped = true;
        }
    }
    r.line = int(m_hits[size_t(k)] - m_base);
    r.ordinal = int(k + 1);
    return r;
}

int FindIndex::ordinalOf(int i) const {
    const qint64 at = m_base + i;
    const auto it = std::lower_bound(m_hits.begin(), m_hits.end(), at);
    return it != m_hits.end() && *it == at ? int(it - m_hits.begin()) + 1 : 0;
}
