/*
 * Reads steady_clock in milliseconds; the cast to quint32 wraps 4294967296 to 0.
 */
#include "core/platform/ticks.h"

#include <chrono>

quint32 TickCount32() {
    using namespace std::chrono;
    return static_cast<quint32>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
