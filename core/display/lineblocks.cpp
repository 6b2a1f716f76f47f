#include "core/display/lineblocks.h"

#include <algorithm>
#include <cstring>

qsizetype LineBlocks::blockOf(qint64 seq) const {
    // Paints and finds look at neighbouring lines: try the last block first.
    const qsizetype n = qsizetype(m_blocks.size());
    if (m_lastBlock < n) {
        const Block& b = m_blocks[size_t(m_lastBlock)];
        if (seq >= b.firstSeq && seq < b.firstSeq + qint64(b.ends.size())) return m_lastBlock;
    }
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), seq,
                                     [](qint64 s, const Block& b) { return s < b.firstSeq; });
    m_lastBlock = std::max<qsizetype>(0, qsizetype(it - m_blocks.begin()) - 1);
    return m_lastBlock;
}

QByteArrayView LineBlocks::at(qsizetype i) const {
    if (i < 0 || i >= count()) return {};
    const qint64 seq = m_front + i;
    const Block& b = m_blocks[size_t(blockOf(seq))];
    const qsizetype k = qsizetype(seq - b.firstSeq);
    const quint32 start = startOf(b, k);
    return QByteArrayView(b.data.get() + start, qsizetype(b.ends[size_t(k)] - start));
}

void LineBlocks::append(QByteArrayView line) {
    const qsizetype size = line.size();
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < quint64(size)) {
        if (!m_blocks.empty()) m_blocks.back().ends.shrink_to_fit(); // full: its index grows no more
        Block b;
        // A line longer than a block gets a block of its own size.
        b.capacity = quint32(std::max<qsizetype>(kBlockBytes, size));
        b.data.reset(new char[b.capacity]); // not zeroed: pages cost memory once written
        b.firstSeq = m_next;
        b.ends.reserve(size_t(kBlockBytes / 48));
        m_blocks.push_back(std::move(b));
    }
    Block& b = m_blocks.back();
    if (size > 0) std::memcpy(b.data.get() + b.used, line.data(), size_t(size));
    b.used += quint32(size);
    b.ends.push_back(b.used);
    ++m_next;
    m_textBytes += size;
}

void LineBlocks::popLast() {
    Block& b = m_blocks.back();
    const qsizetype k = qsizetype(b.ends.size()) - 1;
    m_textBytes -= b.ends[size_t(k)] - startOf(b, k);
    b.used = startOf(b, k);
    b.ends.pop_back();
    --m_next;
    if (b.ends.empty()) m_blocks.pop_back();
}

void LineBlocks::replaceLast(QByteArrayView line) {
    if (isEmpty()) {
        append(line);
        return;
    }
    // The bytes may be the last line's own: copy them before it goes.
    const QByteArray copy = line.toByteArray();
    popLast();
    append(copy);
}

void LineBlocks::dropFront(qsizetype n) {
    if (n <= 0) return;
    m_front = std::min<qint64>(m_next, m_front + n);
    while (!m_blocks.empty() &&
           m_blocks.front().firstSeq + qint64(m_blocks.front().ends.size()) <= m_front) {
        const Block& b = m_blocks.front();
        m_textBytes -= b.used;
        m_blocks.pop_front();
    }
    // What is left of the front block still counts its dropped lines' bytes;
    // they go with the block.
    m_lastBlock = 0;
    if (m_front == m_next) {
        m_blocks.clear();
        m_textBytes = 0;
    }
}

qint64 LineBlocks::storedBytes() const {
    qint64 total = 0;
    for (const Block& b : m_blocks)
        total += qint64(b.capacity) + qint64(b.ends.capacity() * sizeof(quint32)) + qint64(sizeof(Block));
    return total;
}
