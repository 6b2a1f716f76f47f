// Lines done with give their room to the next lines, and only room nobody
// else holds.
#include "core/text/linepool.h"

#include <gtest/gtest.h>

// The count of kept rooms is compared with plain 1 and 0, so the pool must be empty on entry. The
// loop that takes until kept() is 0, at the end of each test here, restores that for the next one.
TEST(LinePool, ARoomGivenBackIsTheNextLinesRoom) {
    QByteArray done = LinePool::take(40);
    std::memset(done.data(), 'x', 40);
    // The address is noted before give() empties done; it is only compared later, never read
    // through.
    const char* room = done.constData();
    LinePool::give(done);
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(LinePool::kept(), 1);

    // 30 bytes fit into the 40 given back, so the address must stay the same while the size
    // becomes the one asked for.
    QByteArray next = LinePool::take(30);
    EXPECT_EQ(next.constData(), room); // the same room, no allocation
    EXPECT_EQ(next.size(), 30);
    EXPECT_EQ(LinePool::kept(), 0);
    // Taken beyond its room it grows like any line.
    LinePool::give(next);
    // 300 bytes exceed the room of 40. Writing every byte and comparing shows that the whole
    // length is usable, wherever the line now lives.
    QByteArray longer = LinePool::take(300);
    EXPECT_EQ(longer.size(), 300);
    std::memset(longer.data(), 'y', 300);
    EXPECT_EQ(longer, QByteArray(300, 'y'));
    LinePool::give(longer);
    while (LinePool::kept() > 0) (void)LinePool::take(1);
}

TEST(LinePool, KeepsOnlyRoomNobodyElseHolds) {
    struct Case {
        const char* what;
        QByteArray line;
        bool shared;
        bool kept;
    };
    Case cases[] = {
        {"alone", QByteArray(50, 'a'), false, true},
        {"still shown elsewhere", QByteArray(50, 'b'), true, false},
        {"too large a room", QByteArray(4096, 'c'), false, false},
        {"empty", QByteArray(), false, false},
        {"not its own bytes", QByteArray::fromRawData("raw", 3), false, false},
    };
    for (Case& c : cases) {
        // Copying a QByteArray shares its bytes, so other is a second holder and has to live
        // across give(). In the unshared cases it is empty and holds nothing.
        const QByteArray other = c.shared ? c.line : QByteArray();
        // A plain copy would be a second holder too, and the line of the case "alone" would then
        // not be kept.
        const QByteArray before(c.line.constData(), c.line.size()); // a copy of its own
        // The change is measured, not the total, because the room kept by the first case is still
        // in the pool during the later ones.
        const qsizetype was = LinePool::kept();
        LinePool::give(c.line);
        EXPECT_TRUE(c.line.isEmpty()) << c.what;
        EXPECT_EQ(LinePool::kept() - was, c.kept ? 1 : 0) << c.what;
        // What somebody else holds is untouched.
        if (c.shared) {
            EXPECT_EQ(other, before) << c.what;
        }
    }
    while (LinePool::kept() > 0) (void)LinePool::take(1);
}

TEST(LinePool, IsBounded) {
    std::vector<QByteArray> lines(10000);
    // Each line gets bytes of its own; copies of one array would be shared and not kept.
    for (QByteArray& l : lines)
        l = QByteArray(20, 'z');
    for (QByteArray& l : lines)
        LinePool::give(l);
    EXPECT_LE(LinePool::kept(), 8192);
    // The lower bound fails a pool that meets the limit by keeping next to nothing.
    EXPECT_GT(LinePool::kept(), 1000);
    while (LinePool::kept() > 0) (void)LinePool::take(1);
}
