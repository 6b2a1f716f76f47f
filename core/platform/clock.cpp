#include "core/platform/clock.h"

#include <ctime>
#include <limits>

QDateTime SystemNow() {
    // Working out local time makes the C library look at the system's zone
    // file again, and the logs ask for the time a few times per batch; zones
    // change their offset only on a whole second, so it is worked out once a
    // second.
    static thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static thread_local int offset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond) {
        offset = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
        cachedSecond = second;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

QByteArray LongTimeText(const QDateTime& t) {
    const QTime tm = t.time();
    std::tm parts{};
    parts.tm_hour = tm.hour();
    parts.tm_min = tm.minute();
    parts.tm_sec = tm.second();
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%X", &parts);
    return QByteArray(buf, static_cast<qsizetype>(n));
}
