#pragma once
// When the bytes of a port came in: one span per read from the device, with
// the wall-clock time of that read. Kept beside the bytes all the way up, so a
// capture can stamp a chunk with the time it was read, not the time it was
// drained, and a silence inside a gathered batch can still be seen.
#include <QtGlobal>
#include <vector>

struct ReadSpan {
    qint64 bytes = 0;
    qint64 timeUs = 0; // microseconds since the Unix epoch
};
using ReadSpans = std::vector<ReadSpan>;

// Microseconds since the Unix epoch, from the system's real-time clock.
qint64 ReadClockUs();

// Moves the spans of the first `bytes` bytes from `from` to the end of `to`,
// splitting a span that the cut goes through. Bytes without a span (from
// left short) are given `fallbackUs`.
void TakeSpans(ReadSpans& from, qint64 bytes, ReadSpans& to, qint64 fallbackUs);
