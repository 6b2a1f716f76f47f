#pragma once
// How lines get their stored form and how drained lines are presented: the
// time stamp in front, the collect, empty and ignore rules, the text-log batch
// and the folding of repeated lines.
#include "core/display/storedline.h"

#include "core/logging/logbuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>

// Bytes 0..31 and 127 as "{#hh}" (uppercase hex); the others unchanged,
// except a '{' that would read as such a code, or as "{#7B}", which becomes
// "{#7B}" itself: every code of this form is one it wrote, so a device that
// prints "{#0D}" is not taken for one that sent CR. Other texts in the code's
// shape ("{#41}", "{#0d}") stay as they are; the view and copies escape
// those (see EscapeLiteralCodes).
QByteArray PrintableForm(const QByteArray& text);
// marker + PrintableForm(text), built in one go.
QByteArray MarkedPrintableForm(char marker, const QByteArray& text);
// Appends PrintableForm(text) to out.
void AppendPrintable(QByteArray& out, QByteArrayView text);
// The bytes a PrintableForm text was made of: its own codes become their
// bytes, everything else stays as it is.
QByteArray BytesOfPrintableForm(QByteArrayView text);
// Whether PrintableForm rewrites text: a control byte, or a '{' it escapes.
bool NeedsPrintableForm(QByteArrayView text);
// Whether text holds a byte 0..31 or 127.
bool HasControlBytes(QByteArrayView text);
// Appends text with only its control bytes as codes: for a text that is in
// the stored form already but may hold a stray byte (a damaged log).
void AppendControlCodes(QByteArray& out, QByteArrayView text);

// Wall-clock milliseconds since the Unix epoch.
qint64 SystemMsClock();
// Milliseconds of a clock that is never set, from an arbitrary start.
qint64 SteadyMsClock();

// The time stamp in front of a line, as the settings choose it (the index
// of the settings' list).
enum class StampForm {
    TimeOfDay = 0,     // 14:03:27 (milliseconds on received and sent lines only)
    SincePrevious = 1, // +0.250: seconds since the line before
    SinceStart = 2,    // 12.345: seconds since Start
    DateTime = 3,      // 2024-01-31T14:03:27, local time, for logs spanning days
};
// The settings' index; anything else is the time of day.
StampForm StampFormOfIndex(int index);

// Rewrites lines into their stored form (the log buffer's add hook). The
// time text is cached per second: a flood stamps hundreds of thousands of
// lines a second.
class LineStamper {
public:
    using MsClock = std::function<qint64()>;
    // clock: the wall clock of the time of day; spanClock, which the stamps
    // that count from a line before or from Start read, runs on whatever
    // the wall clock is set to (a steady clock, or the wall clock itself
    // when none is given).
    explicit LineStamper(MsClock clock = SystemMsClock, MsClock spanClock = {})
        : m_clock(std::move(clock)), m_spanClock(spanClock ? std::move(spanClock) : m_clock),
          m_startMs(m_spanClock()), m_previousMs(m_startMs) {}

    // The millisecond part is the wall clock's, so stamps never run backwards.
    void stamp(QByteArray& line, bool showMilliseconds, bool port2Open,
               StampForm form = StampForm::TimeOfDay);
    // Appends the stamp of a line with this marker (0: a system line) to
    // out, up to and with "> ", so that the line can be copied in behind it.
    void appendStamp(QByteArray& out, char marker, bool showMilliseconds, bool port2Open,
                     StampForm form = StampForm::TimeOfDay);
    QByteArray timeText(qint64 msSinceEpoch);
    // "Since Start" counts from now on.
    void restart() { m_startMs = m_spanClock(); }
    qint64 now() const { return m_clock(); }
    // The span clock's reading at the last restart.
    qint64 startMs() const { return m_startMs; }

private:
    MsClock m_clock;
    MsClock m_spanClock;
    qint64 m_cachedSecond = -1;
    QByteArray m_cachedText;
    qint64 m_dateSecond = -1;
    QByteArray m_dateText;
    qint64 m_startMs;
    qint64 m_previousMs; // of the last stamp of any form
};

// The filter window as the drain sees it.
class LineFilter {
public:
    virtual ~LineFilter() = default;
    virtual void collectLine(const QByteArray& payload, const QByteArray& line) = 0;
    virtual bool isIgnored(const QByteArray& payload) = 0;
    virtual bool ignoreEmptyLines() const = 0;
    // True while no line is collected or dropped: the drain may then pass the
    // lines on whole without looking at their payloads.
    virtual bool passesAll() const { return false; }
};

// Presents drained lines in order: every line is offered to the collect list,
// lines that pass the empty and ignore rules are added to the list and
// returned, without marker, each followed by CR LF, as the text-log batch.
QByteArray PresentLines(const QList<QByteArray>& lines, LineFilter& filter,
                        const std::function<void(const QByteArray&)>& addToList);
// The text-log batch of a log buffer's entries, all passing: each line
// without its marker, followed by CR LF, a block as it is; written into batch,
// whose room is kept for the next drain.
void FillTextLogBatch(QByteArray& batch, const std::vector<LogBuffer::Entry>& entries);

// Folds a run of equal payloads into one screen line (the list's add hook).
class DuplicateFolder {
public:
    void onAddLine(const QByteArray& message, bool ignoreDuplicates, bool& updateLast);
    // onAddLine for a drained batch while duplicates are ignored: each repeat
    // takes the place of the line it repeats; true when the first line of the
    // batch repeats the last one shown before it (and replaces it). Compares
    // within the batch in place: only the batch's last payload is copied.
    bool fold(QList<QByteArray>& lines);
    // What fold (or, while duplicates are shown, the lines as they are) would
    // leave of count lines, for a list that keeps only its newest limit
    // lines: out gets the last at most limit of them, in order. lineAt(j)
    // gives line j (0 the oldest); lines before those kept are not asked
    // for, as they would be trimmed unseen. True as fold is when out starts
    // with the line that replaces the list's last one; false when earlier
    // lines were left out.
    bool foldNewest(qsizetype count, qsizetype limit,
                    const std::function<QByteArray(qsizetype)>& lineAt, bool ignoreDuplicates,
                    QList<QByteArray>& out);
    QByteArrayView lastPayload() const { return m_last; }

private:
    void keepLast(QByteArrayView payload);

    // The previous line's payload.
    QByteArray m_last;
};
