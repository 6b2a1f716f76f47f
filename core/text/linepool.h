#pragma once
// Room of lines that are done with, kept for the next lines: a flood forms,
// shows and drops some millions of lines of a few dozen bytes, and a heap
// allocation and a free for each of them cost more than the bytes (and,
// freed in runs of thousands, make the allocator merge and split its free
// lists over and over). Who drops a line it alone holds gives it back here;
// who forms a line takes one back. Per thread, bounded; no locks.
#include <QByteArray>

namespace LinePool {
// A line of exactly size bytes (contents undefined): kept room when there
// is some, else new.
QByteArray take(qsizetype size);
// Keeps line's room when nobody else holds it and it is small; line is left
// empty either way.
void give(QByteArray& line);
// Lines kept now (for tests).
qsizetype kept();
} // namespace LinePool
