#pragma once
// The form of a line as the lists and the text log hold it. A line queued for
// display starts with a marker byte: 1 received on the first port, 2 received
// on the second, 3 sent, none for a system report. Stored, it reads
//   time text [.mmm] [> 1 | > 2] "> " marker text
// where the port tag is present only while the second port is open.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

constexpr char kMarkerPort1 = 1;
constexpr char kMarkerPort2 = 2;
constexpr char kMarkerSent = 3;

inline bool IsMarker(char c) {
    return c >= 1 && c <= 3;
}

// A port tag at `at`: "1> " or "2> " followed by a marker byte.
bool PortTagAt(const QByteArray& storedLine, qsizetype at);

// Where the first "> " of a line starts; -1 when it has none.
qsizetype PromptPosition(QByteArrayView line);

// Where the marker of a stored line is: right after the first "> ", or after
// a port tag digit and "> " that follows it; -1 when the line has none.
qsizetype MarkerPosition(const QByteArray& storedLine);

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

// The selected lines from..to (either order), each followed by CR LF; lines
// the selection names that are gone are left out.
QByteArray SelectedLinesText(const QList<QByteArray>& lines, int selectionStart, int selectionEnd);
