/*
 * Reads the clock that stamps received bytes, and keeps a buffer's span list in step as its front
 * is taken.
 */
#include "core/platform/readspans.h"

#include <algorithm>
#include <chrono>

qint64 ReadClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TakeSpans(ReadSpans& from, qint64 bytes, ReadSpans& to, qint64 fallbackUs) {
    size_t used = 0;
    // Taking 15 bytes from spans of 10 and 20 moves 10 and 5, leaving 15 with the second span's
    // time.
    while (bytes > 0 && used < from.size()) {
        ReadSpan& span = from[used];
        const qint64 n = std::min(span.bytes, bytes);
        if (n > 0) to.push_back({n, span.timeUs});
        bytes -= n;
        span.bytes -= n;
        // A zero-length span is passed over here too; otherwise the loop would not end.
        if (span.bytes == 0) ++used;
    }
    from.erase(from.begin(), from.begin() + qsizetype(used));
    if (bytes > 0) to.push_back({bytes, fallbackUs});
}
