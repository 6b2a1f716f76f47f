#include "core/text/linepool.h"

#include <algorithm>
#include <vector>

namespace {
// Enough for a view's worth of lines and a drain's; about 1 MB at most.
constexpr size_t kMaxKept = 8192;
// Rooms beyond this go back to the heap: a rare long line should not keep
// its room in place of a short one.
constexpr qsizetype kMaxRoom = 512;
// The room a new line gets at least: most lines of a device fit.
constexpr qsizetype kNewRoom = 128;

std::vector<QByteArray>& pool() {
    thread_local std::vector<QByteArray> lines;
    return lines;
}
} // namespace

namespace LinePool {

QByteArray take(qsizetype size) {
    std::vector<QByteArray>& p = pool();
    if (p.empty() || size > kMaxRoom) {
        // New room fits the usual line, so it fits the lines it is kept for.
        QByteArray line;
        line.reserve(std::max(size, kNewRoom));
        line.resize(size);
        return line;
    }
    QByteArray line = std::move(p.back());
    p.pop_back();
    line.resize(size); // within its room, mostly: no allocation
    return line;
}

void give(QByteArray& line) {
    std::vector<QByteArray>& p = pool();
    if (line.isDetached() && line.capacity() > 0 && line.capacity() <= kMaxRoom &&
        p.size() < kMaxKept) {
        if (p.capacity() == 0) p.reserve(kMaxKept);
        p.push_back(std::move(line)); // its size is set when it is taken
    }
    line = QByteArray();
}

qsizetype kept() {
    return qsizetype(pool().size());
}

} // namespace LinePool
