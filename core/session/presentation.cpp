#include "core/session/presentation.h"

#include <limits>

#include "core/display/displaytext.h"
#include "core/platform/clock.h"
#include "core/text/linepool.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// The bytes with no sign of their own, NUL and DEL among them.
inline bool isControl(unsigned char c) {
    return c < 32 || c == 127;
}

} // namespace

bool HasControlBytes(QByteArrayView text) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i space = _mm_set1_epi8(32);
    const __m128i del = _mm_set1_epi8(127);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control =
            _mm_and_si128(_mm_cmpgt_epi8(v, minusOne), _mm_cmplt_epi8(v, space));
        if (_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)))) return true;
    }
#endif
    for (; p < end; ++p)
        if (isControl(static_cast<unsigned char>(*p))) return true;
    return false;
}

bool NeedsPrintableForm(QByteArrayView text) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    // As signed bytes, 0..31 are those above -1 and below 32; 128..255 are not.
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i space = _mm_set1_epi8(32);
    const __m128i del = _mm_set1_epi8(127);
    const __m128i brace = _mm_set1_epi8('{');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control =
            _mm_and_si128(_mm_cmpgt_epi8(v, minusOne), _mm_cmplt_epi8(v, space));
        const __m128i either = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)),
                                            _mm_cmpeq_epi8(v, brace));
        // A brace is looked at byte by byte from here on.
        if (_mm_movemask_epi8(either)) break;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isControl(c) || (c == '{' && IsStoredFormCode(p, end))) return true;
    }
    return false;
}

void AppendPrintable(QByteArray& out, QByteArrayView text) {
    static const char hex[] = "0123456789ABCDEF";
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype run = 0; // start of the bytes still to copy as they are
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (isControl(c) || (c == '{' && IsStoredFormCode(p + i, p + n))) {
            out.append(p + run, i - run);
            const char code[5] = {'{', '#', hex[c >> 4], hex[c & 15], '}'};
            out.append(code, 5);
            run = i + 1;
        }
    }
    out.append(p + run, n - run);
}

void AppendControlCodes(QByteArray& out, QByteArrayView text) {
    static const char hex[] = "0123456789ABCDEF";
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (isControl(c)) {
            out.append(p + run, i - run);
            const char code[5] = {'{', '#', hex[c >> 4], hex[c & 15], '}'};
            out.append(code, 5);
            run = i + 1;
        }
    }
    out.append(p + run, n - run);
}

QByteArray BytesOfPrintableForm(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        if (*p == '{' && IsStoredFormCode(p, end)) {
            out.append(char(QByteArray(p + 2, 2).toInt(nullptr, 16)));
            p += 4;
        } else {
            out.append(*p);
        }
    }
    return out;
}

QByteArray PrintableForm(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    AppendPrintable(out, text);
    return out;
}

QByteArray MarkedPrintableForm(char marker, const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 1);
    out.append(marker);
    AppendPrintable(out, text);
    return out;
}

qint64 SystemMsClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SteadyMsClock() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray LineStamper::timeText(qint64 ms) {
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != m_cachedSecond) {
        m_cachedSecond = second;
        m_cachedText = LongTimeText(QDateTime::fromSecsSinceEpoch(second));
    }
    return m_cachedText;
}

namespace {
void appendMilliseconds(QByteArray& out, qint64 ms) {
    const char digits[4] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10),
                            char('0' + ms % 10)};
    out.append(digits, 4);
}

// Seconds of a span; a clock set back shows 0, not a negative span.
void appendSpan(QByteArray& out, qint64 ms, bool showMilliseconds) {
    ms = std::max<qint64>(ms, 0);
    out.append(QByteArray::number(ms / 1000));
    if (showMilliseconds) appendMilliseconds(out, ms % 1000);
}
} // namespace

StampForm StampFormOfIndex(int index) {
    return index >= 1 && index <= 3 ? StampForm(index) : StampForm::TimeOfDay;
}

void LineStamper::appendStamp(QByteArray& out, char marker, bool showMilliseconds,
                              bool port2Open, StampForm form) {
    constexpr qint64 kNoSpan = std::numeric_limits<qint64>::min();
    const qint64 now = m_clock();
    qint64 span = kNoSpan;
    qint64 ms = now % 1000;
    if (ms < 0) ms += 1000;
    switch (form) {
    case StampForm::TimeOfDay:
        timeText(now);
        out.append(m_cachedText);
        // As ever: system lines without milliseconds, so the text log stays as it was.
        if (IsMarker(marker) && showMilliseconds) appendMilliseconds(out, ms);
        break;
    case StampForm::SincePrevious:
        span = m_spanClock();
        out.append('+');
        appendSpan(out, span - m_previousMs, showMilliseconds);
        break;
    case StampForm::SinceStart:
        span = m_spanClock();
        appendSpan(out, span - m_startMs, showMilliseconds);
        break;
    case StampForm::DateTime: {
        const qint64 second = (now - ms) / 1000;
        if (second != m_dateSecond) {
            m_dateSecond = second;
            m_dateText = QDateTime::fromSecsSinceEpoch(second)
                             .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                             .toLatin1();
        }
        out.append(m_dateText);
        if (showMilliseconds) appendMilliseconds(out, ms);
        break;
    }
    }
    // Every form keeps the line's place for a later "since previous".
    m_previousMs = span != kNoSpan ? span : m_spanClock();
    if (IsMarker(marker)) {
        if (port2Open && marker == kMarkerPort1)
            out.append("> 1");
        else if (port2Open && marker == kMarkerPort2)
            out.append("> 2");
    }
    out.append("> ");
}

void LineStamper::stamp(QByteArray& line, bool showMilliseconds, bool port2Open, StampForm form) {
    QByteArray t;
    t.reserve(m_cachedText.size() + 10 + line.size());
    appendStamp(t, line.isEmpty() ? '\0' : line.at(0), showMilliseconds, port2Open, form);
    t.append(line);
    line = std::move(t);
}

QByteArray PresentLines(const QList<QByteArray>& lines, LineFilter& filter,
                        const std::function<void(const QByteArray&)>& addToList) {
    QByteArray batch;
    for (const QByteArray& line : lines) {
        QByteArray payload;
        QByteArray logLine = line;
        const qsizetype marker = MarkerPosition(line);
        if (marker >= 0) {
            payload = line.mid(marker + 1);
            logLine.remove(marker, 1);
        } else {
            const qsizetype p = PromptPosition(line);
            payload = p >= 0 ? line.mid(p + 2) : line;
        }
        filter.collectLine(payload, line);
        if (filter.ignoreEmptyLines() && payload.isEmpty()) continue;
        if (filter.isIgnored(payload)) continue;
        batch.append(logLine);
        batch.append("\r\n");
        addToList(line);
    }
    return batch;
}

namespace {
// A stored line in text-log form, CR LF after it, at d; returns the end.
char* PutLogLine(char* d, const QByteArray& line) {
    const qsizetype marker = MarkerPosition(line);
    const char* s = line.constData();
    if (marker >= 0) {
        std::memcpy(d, s, size_t(marker));
        d += marker;
        const qsizetype rest = line.size() - marker - 1;
        if (rest > 0) std::memcpy(d, s + marker + 1, size_t(rest));
        d += rest;
    } else if (!line.isEmpty()) {
        std::memcpy(d, s, size_t(line.size()));
        d += line.size();
    }
    *d++ = '\r';
    *d++ = '\n';
    return d;
}
} // namespace

void FillTextLogBatch(QByteArray& batch, const std::vector<LogBuffer::Entry>& entries) {
    qsizetype size = 0;
    for (const LogBuffer::Entry& e : entries)
        size += e.isBlock() ? e.block.logText().size() : e.line.size() + 2;
    batch.resize(0);
    batch.reserve(size);
    batch.resize(size);
    char* d = batch.data();
    for (const LogBuffer::Entry& e : entries) {
        if (!e.isBlock()) {
            d = PutLogLine(d, e.line);
            continue;
        }
        const QByteArrayView text = e.block.logText();
        if (!text.isEmpty()) std::memcpy(d, text.data(), size_t(text.size()));
        d += text.size();
    }
    batch.resize(d - batch.constData());
}

namespace {
// What a repeat is judged by: the line from its marker on, so a tagged line
// compares its text, not its tag; false for a line without the prompt.
bool RepeatKey(const QByteArray& message, QByteArrayView& key) {
    const qsizetype p = PromptPosition(message);
    if (p < 0) return false;
    const qsizetype at = p + 2;
    qsizetype from = at;
    if (at < message.size() && !IsMarker(message[at]) && PortTagAt(message, at)) from = at + 3;
    key = QByteArrayView(message).sliced(from);
    return true;
}
} // namespace

bool DuplicateFolder::fold(QList<QByteArray>& lines) {
    bool replacesLast = false;
    qsizetype kept = 0;
    // A view into the last line kept (its buffer moves with it), or into
    // m_last before the first; empty after a line without the prompt.
    QByteArrayView last = m_last;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayView key;
        if (!RepeatKey(lines[i], key) || key != last) {
            if (kept != i) lines[kept] = std::move(lines[i]);
            ++kept;
        } else if (kept == 0) {
            // The line it repeats was shown by an earlier drain.
            lines[0] = std::move(lines[i]);
            kept = 1;
            replacesLast = true;
        } else {
            lines[kept - 1] = std::move(lines[i]);
        }
        last = key;
    }
    lines.resize(kept);
    if (last.data() != m_last.constData()) keepLast(last);
    return replacesLast;
}

bool DuplicateFolder::foldNewest(qsizetype count, qsizetype limit,
                                 const std::function<QByteArray(qsizetype)>& lineAt,
                                 bool ignoreDuplicates, QList<QByteArray>& out) {
    out.clear();
    if (count <= 0) return false;
    if (limit <= 0) limit = count;
    // From the newest back: a line is kept unless the line after it repeats
    // it. After a line without the prompt, the next is compared with an
    // empty payload, as fold does.
    QByteArray later; // line j + 1, held while its payload is compared
    QByteArrayView laterKey;
    bool laterValid = false;
    // The newest line is always kept: its payload stays good in out.
    QByteArrayView newestKey;
    bool newestValid = false;
    qsizetype j = count - 1;
    for (; j >= 0 && out.size() < limit; --j) {
        QByteArray line = lineAt(j);
        QByteArrayView key; // into line's buffer, which moves along with it
        const bool valid = RepeatKey(line, key);
        const bool repeated = ignoreDuplicates && j < count - 1 && laterValid &&
                              laterKey == (valid ? key : QByteArrayView());
        if (!repeated) out.append(line);
        if (j == count - 1) {
            newestKey = key;
            newestValid = valid;
        }
        LinePool::give(later); // kept lines are shared with out and stay
        later = std::move(line);
        laterKey = key;
        laterValid = valid;
    }
    std::reverse(out.begin(), out.end());
    // Down to the oldest line: its run replaces the list's last line when it
    // repeats the payload the batch before ended with.
    const bool replacesLast =
        ignoreDuplicates && j < 0 && laterValid && laterKey == QByteArrayView(m_last);
    if (ignoreDuplicates && newestValid)
        keepLast(newestKey);
    else
        m_last.resize(0);
    LinePool::give(later);
    return replacesLast;
}

void DuplicateFolder::onAddLine(const QByteArray& message, bool ignoreDuplicates,
                                bool& updateLast) {
    QByteArrayView payload;
    if (!ignoreDuplicates || !RepeatKey(message, payload)) {
        m_last.resize(0);
        return;
    }
    if (payload == lastPayload())
        updateLast = true;
    else
        keepLast(payload);
}

void DuplicateFolder::keepLast(QByteArrayView payload) {
    // Copied into the room kept from the last one: sharing the line would
    // cost two reference counts per line of a flood.
    m_last.resize(payload.size());
    if (!payload.isEmpty()) std::memcpy(m_last.data(), payload.data(), size_t(payload.size()));
}
