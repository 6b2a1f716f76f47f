/*
 * Reads stored lines by position: where the prompt and the marker byte sit, how a row splits into
 * coloured pieces, and what text a selection yields. MarkerPosition builds on PromptPosition and
 * PortTagAt, and LineSegments uses the same port tag test, so both agree on what counts as a tag.
 * The functions keep no state between calls.
 */
#include "core/display/storedline.h"

#include <algorithm>

// at must not be negative. The size test comes first so that the reads up to at + 3 stay inside
// the line.
bool PortTagAt(const QByteArray& s, qsizetype at) {
    return at + 3 < s.size() && (s[at] == '1' || s[at] == '2') && s[at + 1] == '>' &&
           s[at + 2] == ' ' && IsMarker(s[at + 3]);
}

qsizetype PromptPosition(QByteArrayView line) {
    // Every stored line is searched for it in a flood, and it sits a few
    // bytes in: a plain loop beats a library search call here.
    const char* const p = line.data();
    const qsizetype n = line.size();
    for (qsizetype i = 0; i + 1 < n; ++i)
        if (p[i] == '>' && p[i + 1] == ' ') return i;
    return -1;
}

qsizetype MarkerPosition(const QByteArray& line) {
    const qsizetype p = PromptPosition(line);
    if (p < 0) return -1;
    const qsizetype at = p + 2;
    if (at < line.size() && IsMarker(line[at])) return at;
    if (PortTagAt(line, at)) return at + 3;
    return -1;
}

QList<DrawSegment> LineSegments(const QByteArray& line) {
    QList<DrawSegment> out;
    const qsizetype h = line.indexOf('>');
    if (h < 0) {
        out.append({line, false, kColorPurple});
        return out;
    }
    out.append({line.left(h), false, kColorTeal});
    out.append({QByteArray("> "), true, 0});
    QByteArray rest = line.mid(h + 2);
    // A port tag ("1> " or "2> ") before the marker is drawn like the time.
    if (PortTagAt(rest, 0)) {
        out.append({rest.left(1), false, kColorTeal});
        out.append({QByteArray("> "), true, 0});
        rest = rest.mid(3);
    }
    if (rest.isEmpty() || !IsMarker(rest[0])) {
        if (rest.contains("ERROR"))
            out.append({rest, false, kColorRed});
        else if (rest.contains("SYSTEM"))
            out.append({rest, true, 0});
        else
            out.append({rest, false, kColorBlue});
        return out;
    }
    const char m = rest[0];
    // IsMarker held above, so the last colour is left for kMarkerSent alone.
    const quint32 color = m == kMarkerPort1   ? kColorNavy
                          : m == kMarkerPort2 ? kColorOlive
                                              : kColorMaroon;
    out.append({rest.mid(1), false, color});
    return out;
}

QByteArray SelectedLinesText(const QList<QByteArray>& lines, int selectionStart, int selectionEnd) {
    const int a = std::min(selectionStart, selectionEnd);
    const int b = std::max(selectionStart, selectionEnd);
    QByteArray text;
    for (qsizetype i = std::max(a, 0); i <= b && i < lines.size(); ++i) {
        text += lines[i];
        text += "\r\n";
    }
    return text;
}
