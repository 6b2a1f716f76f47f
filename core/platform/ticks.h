#pragma once
// The millisecond tick counter of the line time-out: a monotonic clock cut
// to 32 bits, so it wraps as the device-side counters it mirrors do.
#include <QtGlobal>

// Milliseconds of a monotonic clock cut to 32 bits, so it wraps like the
// classic system tick counter; callers must compare with wrap-safe arithmetic.
quint32 TickCount32();
