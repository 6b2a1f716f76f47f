// The packed line store and the scroll list store over it: lines round-trip
// through blocks, the held window survives trimming, a full store says what
// it cut, the byte cost per line, and a read-only LineSource shown in place
// of the store's own lines.
#include "core/display/lineblocks.h"
#include "core/display/linesource.h"
#include "core/display/scrollliststore.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

QList<QByteArray> allLines(const LineBlocks& b) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < b.count(); ++i)
        out << b.at(i).toByteArray();
    return out;
}

// A line as the harness sends it, stored with a stamp and a marker.
QByteArray floodLine(QRandomGenerator& rng, qint64 i) {
    const int want = int(rng.bounded(20, 81));
    QByteArray text = QByteArray::number(i).rightJustified(7, '0') + ' ';
    while (text.size() < want)
        text += char(rng.bounded(33, 127));
    return "14:03:27.250> \x01" + text;
}

TEST(LineBlocks, LinesRoundTripThroughAppendReplaceAndDrop) {
    // Every operation is mirrored on a plain list; lines longer than a block,
    // empty ones and NUL bytes, a replaced line that no longer fits its block.
    QRandomGenerator rng(7);
    LineBlocks blocks;
    QList<QByteArray> model;
    const QByteArray huge(LineBlocks::kBlockBytes + 100, 'h');
    for (int step = 0; step < 40000; ++step) {
        const quint32 op = rng.bounded(100);
        if (op < 80) {
            QByteArray l = floodLine(rng, step);
            if (step % 997 == 0) l = huge;
            if (step % 501 == 0) l = QByteArray();
            if (step % 333 == 0) l = QByteArray("a\0b", 3);
            blocks.append(l);
            model << l;
        } else if (op < 90) {
            const QByteArray l = step % 7 == 0 ? huge : floodLine(rng, -step);
            blocks.replaceLast(l);
            if (model.isEmpty())
                model << l;
            else
                model.last() = l;
        } else if (op < 92) {
            const int n = int(rng.bounded(qMax<qsizetype>(1, model.size() / 2) + 1));
            blocks.dropFront(n);
            model.remove(0, std::min<qsizetype>(n, model.size()));
        }
        ASSERT_EQ(blocks.count(), model.size()) << step;
    }
    EXPECT_EQ(allLines(blocks), model);
    // A replaced line made from the view of itself.
    blocks.append("self");
    blocks.replaceLast(blocks.last());
    EXPECT_EQ(blocks.last().toByteArray(), "self");
    blocks.clear();
    EXPECT_TRUE(blocks.isEmpty());
    EXPECT_EQ(blocks.storedBytes(), 0);
    blocks.append("after clear");
    EXPECT_EQ(allLines(blocks), QList<QByteArray>{"after clear"});
}

TEST(LineBlocks, CostsAtMostSixteenBytesOverALineItsLength) {
    // The store's own count of what it holds, while it grows and after trims.
    QRandomGenerator rng(1);
    LineBlocks blocks;
    qint64 text = 0;
    QList<qint64> lengths;
    for (qint64 i = 0; i < 300000; ++i) {
        const QByteArray l = floodLine(rng, i);
        blocks.append(l);
        lengths << l.size();
        text += l.size();
        if (i % 50000 == 49999)
            EXPECT_LE(blocks.storedBytes(), text + 16 * blocks.count()) << i;
    }
    // The oldest two thirds go; the rest keeps the bound.
    blocks.dropFront(200000);
    qint64 kept = 0;
    for (qsizetype i = 200000; i < lengths.size(); ++i)
        kept += lengths[i];
    EXPECT_LE(blocks.storedBytes(), kept + 16 * blocks.count());
}

struct Held {
    ScrollListStore store;
    Held(int maxLines, int reserve) {
        store.setMaxLineCount(maxLines);
        store.setHoldReserve(reserve);
    }
    void add(int from, int n) {
        QList<QByteArray> batch;
        for (int i = from; i < from + n; ++i)
            batch << "line " + QByteArray::number(i);
        // As the list adds while held: the current line stays where it was.
        const int current = store.itemIndex();
        store.addLines(batch);
        if (store.held()) store.keepItemIndex(current);
        store.preparePaint(10, 100);
    }
    QByteArray shown(int row) const { return store.line(store.visibleFirst() + row); }
};

TEST(ScrollListStore, HeldWindowIsNeverTrimmedUntilTheStoreIsFull) {
    Held h(100, 1000);
    h.add(0, 100);
    // The reader goes to line 40 and holds it; the window shows 36..46.
    h.store.setHeld(true);
    h.store.showInContext(40);
    h.store.preparePaint(10, 100);
    const QByteArray top = h.shown(0);
    ASSERT_EQ(h.store.line(h.store.itemIndex()), "line 40");

    h.add(100, 600);
    // Past the limit, yet below limit + reserve: nothing went, every new
    // line is kept.
    EXPECT_EQ(h.shown(0), top);
    EXPECT_EQ(h.store.line(h.store.itemIndex()), "line 40");
    EXPECT_EQ(h.store.line(h.store.selectionStart()), "line 40");
    EXPECT_EQ(h.store.line(0), "line 0");
    EXPECT_EQ(h.store.line(h.store.count() - 1), "line 699");
    EXPECT_EQ(h.store.heldLinesLost(), 0);

    // Over it: the lines above the window go first.
    h.add(700, 400 + top.mid(5).toInt());
    EXPECT_EQ(h.store.count(), 1100);
    EXPECT_EQ(h.store.line(0), top);
    EXPECT_EQ(h.shown(0), top);
    EXPECT_EQ(h.store.heldLinesLost(), 0);

    // Then held lines go after all, and are counted.
    h.add(1100 + top.mid(5).toInt(), 100 - top.mid(5).toInt());
    EXPECT_EQ(h.store.count(), 1100);
    EXPECT_EQ(h.store.line(0), "line 100");
    EXPECT_EQ(h.store.heldLinesLost(), 100 - top.mid(5).toInt());
    EXPECT_EQ(h.store.trimmedTotal(), 100);

    // Following again: the notice goes and the store is cut to its limit.
    h.store.setHeld(false);
    EXPECT_EQ(h.store.heldLinesLost(), 0);
    h.store.setItemIndex(h.store.count() - 1);
    h.add(1200, 1);
    EXPECT_EQ(h.store.count(), 100);
    EXPECT_EQ(h.store.line(0), "line 1101");
    EXPECT_EQ(h.store.line(99), "line 1200");
}

TEST(ScrollListStore, HeldSelectionAboveTheWindowCountsAsHeld) {
    Held h(50, 20);
    h.add(0, 50);
    h.store.setHeld(true);
    h.store.showInContext(30); // the window starts at 25
    h.store.setSelectionStart(10);
    h.store.setSelectionEnd(12);
    // Full at 70 lines: 8 over spares the selection, and nothing is lost.
    h.add(50, 28);
    EXPECT_EQ(h.store.line(0), "line 8");
    EXPECT_EQ(SelectedLinesText(h.store, h.store.selectionStart(), h.store.selectionEnd()),
              "line 10\r\nline 11\r\nline 12\r\n");
    EXPECT_EQ(h.store.heldLinesLost(), 0);
    // 4 more: two of the selected lines go, and the view is told.
    h.add(78, 4);
    EXPECT_EQ(h.store.heldLinesLost(), 2);
    EXPECT_EQ(SelectedLinesText(h.store, h.store.selectionStart(), h.store.selectionEnd()),
              "line 12\r\n");
    EXPECT_EQ(h.store.line(h.store.itemIndex()), "line 30");
}

class MemorySource : public LineSource {
public:
    QList<QByteArray> lines;
    bool done = false;
    qint64 lineCount() const override { return lines.size(); }
    QByteArray line(qint64 i) const override { return lines.value(i); }
    bool complete() const override { return done; }
    void grow(const QByteArray& l) {
        lines << l;
        Q_EMIT grown();
    }
};

TEST(ScrollListStore, ShowsALineSourceReadOnly) {
    MemorySource source;
    source.lines = {"a", "b", "c"};
    ScrollListStore store;
    store.add("own line");
    store.setMaxLineCount(2);
    store.setSource(&source);
    EXPECT_EQ(store.lines(), (QList<QByteArray>{"a", "b", "c"}));
    EXPECT_EQ(store.itemIndex(), 2);
    // Nothing is added, replaced, cleared or trimmed.
    store.add("x");
    store.addLines({"y"});
    store.replaceLast("z");
    store.clear();
    store.preparePaint(10, 100);
    EXPECT_EQ(store.lines(), (QList<QByteArray>{"a", "b", "c"}));
    // Selection and copy work on it; it grows under a held view.
    store.setItemIndex(0);
    store.setHeld(true);
    store.setSelectionStart(0);
    store.setSelectionEnd(1);
    source.grow("d");
    store.sourceGrown();
    EXPECT_EQ(store.count(), 4);
    EXPECT_EQ(store.itemIndex(), 0);
    EXPECT_EQ(SelectedLinesText(store, store.selectionStart(), store.selectionEnd()), "a\r\nb\r\n");
    // Following, the newest line becomes current as it comes.
    store.setHeld(false);
    source.grow("e");
    store.sourceGrown();
    EXPECT_EQ(store.itemIndex(), 4);
    // Back to its own lines, which are gone. Lines counted by number since
    // the view began never name a line of what was shown before.
    const qint64 before = store.trimmedTotal();
    store.setSource(nullptr);
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(store.trimmedTotal(), before + 5);
}

} // namespace
