#pragma once
// How a line is stored, drained and coloured. A line queued for display starts
// with a marker byte: 1 received on the first port, 2 received on the second,
// 3 sent, none for a system report. Stored, it reads
//   time text [.mmm] [> 1 | > 2] "> " marker text
// where the port tag is present only while the second port is open.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>

constexpr char kMarkerPort1 = 1;
constexpr char kMarkerPort2 = 2;
constexpr char kMarkerSent = 3;

inline bool IsMarker(char c) {
    return c >= 1 && c <= 3;
}

// Bytes 1..31 as "{#hh}"; 0 and 32..255 unchanged.
QByteArray PrintableForm(const QByteArray& text);
// marker + PrintableForm(text), built in one go.
QByteArray MarkedPrintableForm(char marker, const QByteArray& text);

// Wall-clock milliseconds since the Unix epoch.
qint64 SystemMsClock();

// Rewrites lines into their stored form (the log buffer's add hook). The
// time text is cached per second: a flood stamps hundreds of thousands of
// lines a second.
class LineStamper {
public:
    using MsClock = std::function<qint64()>;
    explicit LineStamper(MsClock clock = SystemMsClock) : m_clock(std::move(clock)) {}

    // monitorStartMs: wall-clock ms of the last successful start, 0 if none.
    void Stamp(QByteArray& line, bool showMilliseconds, bool port2Open, qint64 monitorStartMs);
    QByteArray TimeText(qint64 msSinceEpoch);

private:
    MsClock m_clock;
    qint64 m_cachedSecond = -1;
    QByteArray m_cachedText;
};

// Where the marker of a stored line is: right after the first "> ", or after
// a port tag digit and "> " that follows it; -1 when the line has none.
qsizetype MarkerPosition(const QByteArray& storedLine);

// The filter window as the drain sees it.
class LineFilter {
public:
    virtual ~LineFilter() = default;
    virtual void CollectLine(const QByteArray& payload, const QByteArray& line) = 0;
    virtual bool IsIgnored(const QByteArray& payload) = 0;
    virtual bool IgnoreEmptyLines() const = 0;
    virtual bool IgnoreDuplicates() const = 0;
};

// Presents drained lines in order: every line is offered to the collect list,
// lines that pass the empty and ignore rules are added to the list and
// returned, without marker, each followed by CR LF, as the text-log batch.
QByteArray PresentLines(const QList<QByteArray>& lines, LineFilter& filter,
                        const std::function<void(const QByteArray&)>& addToList);

// Folds a run of equal payloads into one screen line (the list's add hook).
class DuplicateFolder {
public:
    void OnAddLine(const QByteArray& message, bool ignoreDuplicates, bool& updateLast);
    QByteArrayView LastPayload() const { return QByteArrayView(m_last).sliced(m_lastFrom); }

private:
    // The previous line itself (shared, not copied) and where its payload starts.
    QByteArray m_last;
    qsizetype m_lastFrom = 0;
};

// Colours as 0x00BBGGRR.
constexpr quint32 kColorTeal = 0x808000, kColorPurple = 0x800080, kColorRed = 0x0000FF,
                  kColorBlue = 0xFF0000, kColorNavy = 0x800000, kColorOlive = 0x008080,
                  kColorMaroon = 0x000080;

struct DrawSegment {
    QByteArray text;
    bool fontColor = false; // drawn in the list's font colour
    quint32 color = 0;      // otherwise this colour
    bool operator==(const DrawSegment&) const = default;
};

// The pieces of one list row, left to right, with their colours.
QList<DrawSegment> LineSegments(const QByteArray& line);
