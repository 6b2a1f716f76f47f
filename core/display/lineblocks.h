#pragma once
// The lines of a view, packed: their bytes one after another in blocks of
// kBlockBytes, and per block the end of each line. No heap object per line:
// a line costs its bytes and 4 bytes of index (plus the part of a block it
// could not use), so ten million lines of a flood fit where a list of
// QByteArray would need three times the memory and a free per line to trim.
//
// Lines are added at the back and dropped at the front, which is all a view
// does; the last line may be replaced (a repeat folded into it). Line i is
// counted from the oldest line kept. A view into a line stays valid until
// that line is replaced or dropped.
#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <memory>
#include <vector>

class LineBlocks {
public:
    // Big enough that a block's own cost is nothing per line, small enough
    // that a block not yet full wastes little.
    static constexpr qsizetype kBlockBytes = 256 * 1024;

    qsizetype count() const { return qsizetype(m_next - m_front); }
    bool isEmpty() const { return m_next == m_front; }
    QByteArrayView at(qsizetype i) const;
    QByteArrayView last() const { return at(count() - 1); }

    void append(QByteArrayView line);
    // The newest line becomes line; on an empty store it is appended.
    void replaceLast(QByteArrayView line);
    // Drops the n oldest lines (all when n >= count()).
    void dropFront(qsizetype n);
    void clear() { dropFront(count()); }

    // Bytes held: every block's room and every index, whether used yet or not.
    qint64 storedBytes() const;
    // Bytes of the lines in the blocks held (a dropped line counts until its block goes).
    qint64 textBytes() const { return m_textBytes; }

    // A run of lines that sit in one block: line first + k is
    // data[k == 0 ? begin : ends[k - 1], ends[k]).
    struct Span {
        const char* data;
        const quint32* ends;
        quint32 begin;
        qsizetype first;
        qsizetype n;
    };
    // Calls f(span) for the lines from..to-1, in order, block by block.
    template <class F> void forEachSpan(qsizetype from, qsizetype to, F&& f) const;

private:
    struct Block {
        std::unique_ptr<char[]> data;
        quint32 capacity = 0;
        quint32 used = 0;
        qint64 firstSeq = 0;       // sequence number of its first line
        std::vector<quint32> ends; // end offset of each line
    };
    // The block holding line sequence number seq, and its line there.
    qsizetype blockOf(qint64 seq) const;
    quint32 startOf(const Block& b, qsizetype k) const { return k == 0 ? 0 : b.ends[size_t(k - 1)]; }
    void popLast();

    std::deque<Block> m_blocks;
    qint64 m_front = 0; // sequence number of the oldest line kept
    qint64 m_next = 0;  // sequence number the next line gets
    qint64 m_textBytes = 0;
    mutable qsizetype m_lastBlock = 0; // where the last look-up landed
};

template <class F> void LineBlocks::forEachSpan(qsizetype from, qsizetype to, F&& f) const {
    if (from < 0) from = 0;
    if (to > count()) to = count();
    if (from >= to) return;
    qint64 seq = m_front + from;
    const qint64 end = m_front + to;
    for (qsizetype b = blockOf(seq); b < qsizetype(m_blocks.size()) && seq < end; ++b) {
        const Block& block = m_blocks[size_t(b)];
        const qsizetype k = qsizetype(seq - block.firstSeq);
        const qsizetype n = std::min<qsizetype>(qsizetype(block.ends.size()) - k, qsizetype(end - seq));
        if (n <= 0) continue;
        f(Span{block.data.get(), block.ends.data() + k, startOf(block, k), qsizetype(seq - m_front), n});
        seq += n;
    }
}
