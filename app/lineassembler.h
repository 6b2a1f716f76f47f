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
#include <optional>

class LineAssembler {
public:
    static constexpr int kLineLimit = 130;

    // Appends the lines finished by data to out. now: the millisecond tick of
    // the read, remembered for the time-out while a partial line waits.
    void Feed(QByteArrayView data, quint32 now, QList<QByteArray>& out);
    // Finishes the partial line when more than timeoutMs passed since its last
    // byte. The difference of the two 32-bit ticks is taken as a signed value,
    // so after the counter wraps it is negative and never exceeds the limit.
    bool TimeOut(quint32 now, int timeoutMs, QList<QByteArray>& out);
    // Milliseconds until TimeOut would finish the pending line; nothing while
    // no line is pending.
    std::optional<qint64> DueIn(quint32 now, int timeoutMs) const;
    // Finishes the partial line, if any.
    void Flush(QList<QByteArray>& out);
    // Forgets the partial line and any half-seen line break.
    void Reset();

    void SetCrLfEndsOneLine(bool on) { m_crLfOne = on; }
    void SetLimit(int limit) { m_limit = limit; }
    const QByteArray& Pending() const { return m_line; }
    bool HasPending() const { return !m_line.isEmpty(); }
    quint32 LastCharTick() const { return m_lastCharTick; }

private:
    void finish(QList<QByteArray>& out);

    QByteArray m_line;
    quint32 m_lastCharTick = 0;
    // The last byte ended a line with LF (or CR): its partner is swallowed.
    char m_swallow = 0;
    bool m_crLfOne = false;
    int m_limit = kLineLimit;
};
