/*
 * Builds a line's stored form by copying the text on both sides of the marker position around the
 * marker byte.
 */
#include "core/logging/lineblock.h"
#include "core/text/linepool.h"

#include <cstring>

QByteArray LineBlock::storedLine(qsizetype i) const {
    const qsizetype start = startOf(i);
    const Mark m = marks[i];
    const qsizetype head = m.marker - start;
    // The 2 leaves out the line's CR LF.
    const qsizetype rest = m.end - 2 - m.marker;
    QByteArray line = LinePool::take(head + 1 + rest);
    char* d = line.data();
    const char* s = text.constData();
    if (head > 0) std::memcpy(d, s + start, size_t(head));
    d[head] = markerByte;
    if (rest > 0) std::memcpy(d + head + 1, s + m.marker, size_t(rest));
    return line;
}
