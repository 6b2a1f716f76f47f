#pragma once
// Cuts a port's byte stream into lines. A line ends at a line break, when its
// 130th character arrives, or when the line time-out passes with a partial
// line pending. Line breaks: LF, CR, and the pair LF CR count once; CR LF
// counts twice (an empty line follows) unless crLfEndsOneLine is set, then
// both pairs count once. The rule runs on the stream, not on each read, so
// the same bytes give the same lines however the reads split them.
//
// Lines come out raw: no marker, control characters as received.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <algorithm>
#include <optional>

// The first CR or LF among the n bytes at p, or nullptr.
const char* FindLineBreak(const char* p, qsizetype n);
// The same, in the same pass setting control when a byte before the break
// (or among the n, without one) is a control byte: below 32, or 127.
const char* FindLineBreak(const char* p, qsizetype n, bool& control);

class LineAssembler {
public:
    static constexpr int kLineLimit = 130;

    // Appends the lines finished by data to out. now: the millisecond tick of
    // the read, remembered for the time-out while a partial line waits.
    void feed(QByteArrayView data, quint32 now, QList<QByteArray>& out);
    // The same cut, handing each finished line to onLine(QByteArrayView,
    // bool control) as it is found, control telling whether the line holds a
    // control byte. The view points into data or into the pending line and is
    // good only during the call, so a line costs no copy of its own.
    template <class OnLine> void feedEach(QByteArrayView data, quint32 now, OnLine&& onLine);
    // Finishes the partial line when more than timeoutMs passed since its last
    // byte. The difference of the two 32-bit ticks is taken as a signed value,
    // so after the counter wraps it is negative and never exceeds the limit.
    bool timeOut(quint32 now, int timeoutMs, QList<QByteArray>& out);
    // Milliseconds until timeOut would finish the pending line; nothing while
    // no line is pending.
    std::optional<qint64> dueIn(quint32 now, int timeoutMs) const;
    // Finishes the partial line, if any.
    void flush(QList<QByteArray>& out);
    // Forgets the partial line and any half-seen line break.
    void reset();

    void setCrLfEndsOneLine(bool on) { m_crLfOne = on; }
    void setLimit(int limit) { m_limit = limit; }
    const QByteArray& pending() const { return m_line; }
    bool hasPending() const { return !m_line.isEmpty(); }
    quint32 lastCharTick() const { return m_lastCharTick; }

private:
    void finish(QList<QByteArray>& out);
    void lineEnded() {
        m_line.resize(0); // keeps the room for the next partial line
        m_lastCharTick = 0;
        m_control = false;
    }

    QByteArray m_line;
    bool m_control = false; // the pending line holds a control byte
    quint32 m_lastCharTick = 0;
    // The last byte ended a line with LF (or CR): its partner is swallowed.
    char m_swallow = 0;
    bool m_crLfOne = false;
    int m_limit = kLineLimit;
};

template <class OnLine>
void LineAssembler::feedEach(QByteArrayView data, quint32 now, OnLine&& onLine) {
    const char* p = data.data();
    const char* const end = p + data.size();
    while (p < end) {
        if (m_swallow) {
            const char partner = m_swallow;
            m_swallow = 0;
            if (*p == partner) {
                ++p;
                continue;
            }
        }
        // Only the bytes that still fit the line are searched: past them the
        // length limit ends it anyway.
        const qsizetype room = std::max<qsizetype>(0, m_limit - m_line.size());
        const qsizetype span = std::min<qsizetype>(end - p, room);
        bool control = m_control;
        const char* brk = FindLineBreak(p, span, control);
        const char* stop = brk ? brk : p + span;
        if (!brk && span < room) { // the chunk ends inside the line
            m_line.append(p, span);
            m_control = control;
            p = stop;
            break;
        }
        if (m_line.isEmpty()) {
            onLine(QByteArrayView(p, stop - p), control);
        } else {
            m_line.append(p, stop - p);
            onLine(QByteArrayView(m_line), control);
        }
        lineEnded();
        p = stop;
        if (brk) {
            // LF CR is one break; CR LF only when asked, else the LF ends an
            // empty line of its own.
            m_swallow = *brk == '\n' ? '\r' : (m_crLfOne ? '\n' : 0);
            ++p;
        }
    }
    if (!m_line.isEmpty()) m_lastCharTick = now;
}
