#pragma once
// Wall-clock time behind an interface, so hour rollover and time stamps can be
// tested without waiting.
#include <QByteArray>
#include <QDateTime>
#include <functional>

using NowFunction = std::function<QDateTime()>;
QDateTime SystemNow();

// The locale's long time format ("%X"), e.g. 14:03:27 in the C locale; never a zone.
QByteArray LongTimeText(const QDateTime& t);
