#include "core/platform/clock.h"

#include <ctime>

QDateTime SystemNow() {
    return QDateTime::currentDateTime();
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
