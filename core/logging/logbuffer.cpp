#include "core/logging/logbuffer.h"

#include <QMutexLocker>
#include <algorithm>
#include <climits>
#include <utility>

namespace {
// Marks are 32-bit offsets into a block's text.
constexpr qsizetype kMaxBlockBytes = qsizetype(1) << 30;
} // namespace

LogBuffer::LogBuffer(QObject* owner) : QObject(owner) {
    version = QStringLiteral("r1.01 Quillon project");
    clear();
}

LogBuffer::~LogBuffer() {
    if (onShutDown) onShutDown(this);
    clear();
}

void LogBuffer::add(const QByteArray& text) {
    QMutexLocker locker(&m_lock);
    QByteArray line = text;
    if (onLog) onLog(this, line);
    m_items.push_back(Entry{std::move(line), {}});
    ++m_count;
    trimToSize();
}

void LogBuffer::addBlock(LineBlock& block) {
    if (block.isEmpty()) return;
    QMutexLocker locker(&m_lock);
    m_count += block.lineCount();
    LineBlock* tail = m_head < m_items.size() && m_items.back().isBlock() ? &m_items.back().block
                                                                          : nullptr;
    // Not a block that has lost lines to the bound: its bytes go only when
    // it is gone whole, so while nobody drains, joining would hold on to all.
    if (tail && tail->markerByte == block.markerByte && block.first == 0 && tail->first == 0 &&
        tail->text.size() + block.text.size() < kMaxBlockBytes) {
        // Reads of a flood join the block before them: one entry per drain,
        // not one per read, and block keeps its room for the next read.
        const qint32 offset = qint32(tail->text.size());
        tail->text.append(block.text);
        const qsizetype from = tail->marks.size();
        const qsizetype want = from + block.marks.size();
        // Grown by half at least: a flood joins thousands of small reads.
        if (tail->marks.capacity() < want)
            tail->marks.reserve(std::max(want, tail->marks.capacity() * 3 / 2));
        tail->marks.resize(want);
        LineBlock::Mark* to = tail->marks.data() + from;
        for (const LineBlock::Mark& m : std::as_const(block.marks))
            *to++ = {m.marker + offset, m.end + offset};
        block.text.resize(0);
        block.marks.resize(0);
    } else {
        m_items.push_back(Entry{{}, std::exchange(block, LineBlock())});
    }
    trimToSize();
}

int LogBuffer::count() const {
    QMutexLocker locker(&m_lock);
    return static_cast<int>(m_count);
}

QByteArray LogBuffer::popFirst() {
    QMutexLocker locker(&m_lock);
    if (m_count == 0) return {};
    Entry& e = m_items[m_head];
    --m_count;
    if (!e.isBlock()) {
        QByteArray line = std::move(e.line);
        ++m_head;
        return line;
    }
    QByteArray line = e.block.storedLine(e.block.first++);
    if (e.block.isEmpty()) ++m_head;
    return line;
}

QList<QByteArray> LogBuffer::popAll() {
    QMutexLocker locker(&m_lock);
    QList<QByteArray> lines;
    popAllInto(lines);
    return lines;
}

void LogBuffer::popAllInto(QList<QByteArray>& out) {
    std::vector<Entry> entries;
    popEntriesInto(entries);
    StoredLines(entries, out);
}

void LogBuffer::popEntriesInto(std::vector<Entry>& out) {
    out.clear();
    QMutexLocker locker(&m_lock);
    if (m_head > 0) m_items.erase(m_items.begin(), m_items.begin() + qsizetype(m_head));
    m_items.swap(out);
    m_head = 0;
    m_count = 0;
}

void LogBuffer::clear() {
    QMutexLocker locker(&m_lock);
    m_items.clear();
    m_head = 0;
    m_count = 0;
}

int LogBuffer::size() const {
    QMutexLocker locker(&m_lock);
    return m_size;
}

void LogBuffer::setSize(int value) {
    QMutexLocker locker(&m_lock);
    if (value == m_size || value < 1) return;
    m_size = value;
    trimToSize();
}

int LogBuffer::dropped() const {
    QMutexLocker locker(&m_lock);
    return m_dropped;
}

void LogBuffer::trimToSize() {
    while (m_count > m_size) {
        Entry& e = m_items[m_head];
        if (e.isBlock()) {
            // A block loses its oldest lines first; whole once it has none.
            const qsizetype drop = std::min<qsizetype>(e.block.lineCount(), m_count - m_size);
            e.block.first += drop;
            m_count -= drop;
            m_dropped = int(std::min<qint64>(qint64(m_dropped) + drop, INT_MAX));
            if (e.block.isEmpty()) ++m_head;
        } else {
            e.line = QByteArray();
            ++m_head;
            --m_count;
            if (m_dropped < INT_MAX) ++m_dropped;
        }
    }
    // The dead front is let go once it outweighs the live entries.
    if (m_head > 64 && m_head * 2 > m_items.size()) {
        m_items.erase(m_items.begin(), m_items.begin() + qsizetype(m_head));
        m_head = 0;
    }
}

void StoredLines(std::vector<LogBuffer::Entry>& entries, QList<QByteArray>& lines,
                 qsizetype last) {
    lines.clear();
    qsizetype total = 0;
    for (const LogBuffer::Entry& e : entries)
        total += e.isBlock() ? e.block.lineCount() : 1;
    qsizetype skip = last < 0 ? 0 : std::max<qsizetype>(total - last, 0);
    lines.reserve(total - skip);
    for (LogBuffer::Entry& e : entries) {
        if (!e.isBlock()) {
            if (skip > 0)
                --skip;
            else
                lines.append(std::move(e.line));
            continue;
        }
        const LineBlock& b = e.block;
        qsizetype from = b.first;
        const qsizetype passed = std::min(skip, b.lineCount());
        from += passed;
        skip -= passed;
        for (qsizetype i = from; i < b.marks.size(); ++i)
            lines.append(b.storedLine(i));
    }
}
