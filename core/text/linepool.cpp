#include "core/text/linepool.h"

#include <vector>

namespace {
// Enough for a view's worth of lines and a drain's; about 1 MB at most.
constexpr size_t kMaxKept = 8192;
// Rooms beyond this go back to the heap: a rare long line should not keep
// its room in place of a short one.
constexpr qsizetype kMaxRoom = 512;

std::vector<QByteArray>& pool() {
    thread_local std::vector<QByteArray> lines;
    return lines;
}
} // namespace

namespace LinePool {

QByteArray take(qsizetype size) {
    std::vector<QByteArray>& p = pool();
    if (p.empty() || size > kMaxRoom) return QByteArray(size, Qt::Uninitialized);
    QByteArray line = std::move(p.back());
    p.pop_back();
    line.resize(size); // within its room: no allocation
    return line;
}

void give(QByteArray& line) {
    std::vector<QByteArray>& p = pool();
    if (line.isDetached() && line.capacity() > 0 && line.capacity() <= kMaxRoom &&
        p.size() < kMaxKept) {
        if (p.capacity() == 0) p.reserve(kMaxKept);
        line.resize(0);
        p.push_back(std::move(line));
    }
    line = QByteArray();
}

qsizetype kept() {
    return qsizetype(pool().size());
}

} // namespace LinePool
