/*
 * Exercises LogBuffer as a bounded queue of log lines that gives up its oldest lines once the
 * bound is passed and counts them in dropped(). Lines go in one at a time through add, where the
 * onLog hook may rewrite them, or in groups through addBlock, and come out singly, as a list or as
 * entries. Draining consumes the content, so tests that compare two ways out fill several buffers
 * alike. Each test builds its own buffers, so no order between tests matters. The last test puts
 * producers, a consumer and the hook to work at the same time.
 */
#include "core/logging/logbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Lines = QList<QByteArray>;

Lines drainOneByOne(LogBuffer& buffer) {
    Lines out;
    // Asks count() rather than looking for empty text: a stored empty line pops as empty text too,
    // and would end the loop with lines still held.
    while (buffer.count() > 0)
        out.append(buffer.popFirst());
    return out;
}

void addAll(LogBuffer& buffer, const Lines& lines) {
    for (const QByteArray& line : lines)
        buffer.add(line);
}

// Runs work on another thread and reports whether it finished within the
// deadline: a lock that was never released shows as a failure, not a hang.
bool finishesOnOtherThread(std::function<void()> work) {
    // Shared with the detached thread, which may still be running after the deadline has passed
    // and this function has returned; a promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    // A future taken from a promise does not block when destroyed, so after a time-out this
    // returns false at once instead of waiting for the stuck thread.
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// A block of received lines as the receive path forms them: "stamp> text" CR LF.
LineBlock block(char marker, const QList<std::pair<QByteArray, QByteArray>>& lines) {
    LineBlock b;
    b.markerByte = marker;
    for (const auto& [stamp, text] : lines) {
        b.text += stamp;
        // Taken between the two appends, so a mark runs from just after the stamp to just past the
        // CR LF. Two lines with stamp "t> " and texts "a" and "b" give the marks {3, 6} and {9,
        // 12}. The marker byte stays out of the text; the stored form puts it where the mark
        // begins.
        const auto at = qint32(b.text.size());
        b.text += text + "\r\n";
        b.marks.append({at, qint32(b.text.size())});
    }
    return b;
}

} // namespace

TEST(logBuffer, BlocksCountAsTheirLinesAndComeOutInStoredFormInOrder) {
    const auto fill = [](LogBuffer& buffer) {
        buffer.setSize(4);
        buffer.add("system");
        LineBlock b = block('\x01', {{"10:00:00> ", "a"}, {"10:00:00> ", ""}, {"10:00:01> 1> ", "c"}});
        buffer.addBlock(b);
        EXPECT_TRUE(b.isEmpty());
        buffer.add("\x03sent");
        LineBlock none;
        buffer.addBlock(none); // no lines, no entry
    };
    // Over the bound by one: the system line goes first, then the block's oldest lines.
    LogBuffer one, all, entries;
    // One buffer for each way of draining: popFirst, popAll and popEntriesInto.
    fill(one);
    fill(all);
    fill(entries);
    // The literals are split because "a" and "c" are hex digits: "\x01a" would be read as the
    // single byte 0x1A.
    const Lines want = {"10:00:00> \x01" "a", "10:00:00> \x01", "10:00:01> 1> \x01" "c", "\x03sent"};
    EXPECT_EQ(one.count(), 4);
    EXPECT_EQ(one.dropped(), 1);
    EXPECT_EQ(drainOneByOne(one), want);
    EXPECT_EQ(all.popAll(), want);

    entries.add("\x03more"); // drops "a"
    entries.add("\x03again"); // drops the empty line
    EXPECT_EQ(entries.dropped(), 3);
    // Starts with three entries on purpose: if the buffer appended to them, the size below would
    // be 7, not 4.
    std::vector<LogBuffer::Entry> out(3);
    entries.popEntriesInto(out);
    EXPECT_EQ(entries.count(), 0);
    ASSERT_EQ(out.size(), 4u);
    ASSERT_TRUE(out[0].isBlock());
    EXPECT_EQ(out[0].block.lineCount(), 1);
    EXPECT_EQ(out[0].block.logText(), QByteArrayView("10:00:01> 1> c\r\n"));
    // storedLine counts from the block's first mark, dropped lines included, while lineCount and
    // logText cover what is still held. With "a" and the empty line gone, the one line left is
    // still number 2.
    EXPECT_EQ(out[0].block.storedLine(2), "10:00:01> 1> \x01" "c");
    EXPECT_EQ(out[1].line, "\x03sent");
    EXPECT_EQ(out[3].line, "\x03again");

    // A block dropped whole leaves nothing behind it.
    LogBuffer small;
    small.setSize(1);
    LineBlock b = block('\x02', {{"t> ", "x"}, {"t> ", "y"}});
    small.addBlock(b);
    small.add("last");
    // Drops are counted by line, not by entry: the block was one entry, but its "x" and "y" make
    // two.
    EXPECT_EQ(small.dropped(), 2);
    EXPECT_EQ(small.popAll(), Lines({"last"}));
}

TEST(logBuffer, ABlockJoinsTheBlockBeforeItOnlyFromTheSamePort) {
    LogBuffer buffer;
    buffer.setSize(3);
    LineBlock b = block('\x01', {{"t> ", "a"}, {"t> ", "b"}});
    buffer.addBlock(b);
    b = block('\x01', {{"u> ", "c"}});
    buffer.addBlock(b);
    EXPECT_TRUE(b.isEmpty());
    b = block('\x02', {{"u> 2> ", "d"}});
    buffer.addBlock(b);
    EXPECT_EQ(buffer.dropped(), 1);

    std::vector<LogBuffer::Entry> out;
    buffer.popEntriesInto(out);
    // Four lines against a bound of 3 drop "a". "b" and "c" share the marker \x01 and become one
    // entry although their stamps differ; "d" has \x02 and needs its own, since a block carries a
    // single marker byte for all its lines.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].block.logText(), QByteArrayView("t> b\r\nu> c\r\n"));
    EXPECT_EQ(out[0].block.storedLine(2), "u> \x01" "c");
    EXPECT_EQ(out[1].block.storedLine(0), "u> 2> \x02" "d");
}

TEST(logBuffer, BlocksNobodyDrainsHoldOnlyWhatTheBoundKeeps) {
    LogBuffer buffer;
    buffer.setSize(3);
    for (int i = 0; i < 5000; ++i) {
        // Same marker each time, so these blocks may join. If dropped lines were merely skipped
        // over and their text never freed, 5000 lines of 52 bytes would leave 260,000 bytes held.
        LineBlock b = block('\x01', {{"10:00:00> ", QByteArray(40, 'a' + i % 26)}});
        buffer.addBlock(b);
    }
    EXPECT_EQ(buffer.count(), 3);
    EXPECT_EQ(buffer.dropped(), 4997);
    std::vector<LogBuffer::Entry> out;
    buffer.popEntriesInto(out);
    qsizetype held = 0, lines = 0;
    for (const LogBuffer::Entry& e : out) {
        held += e.block.text.size();
        lines += e.block.lineCount();
    }
    EXPECT_EQ(lines, 3);
    // A line takes 10 bytes of stamp, 40 of text and 2 of CR LF. Three kept lines need 156 bytes;
    // the limit of 260 leaves room for two dropped lines not yet cleared away.
    EXPECT_LE(held, 5 * 52);
    // Indexed from the end of the marks, because the position of the last line depends on how many
    // dropped ones are still in the block. 4999 % 26 is 7, so its text is all "h".
    EXPECT_EQ(out.back().block.storedLine(out.back().block.marks.size() - 1),
              "10:00:00> \x01" + QByteArray(40, 'a' + 4999 % 26));
}

TEST(logBuffer, NewBufferIsEmptyBoundedAt256AndAnnouncesShutDown) {
    bool shutDown = false;
    {
        LogBuffer buffer;
        EXPECT_EQ(buffer.size(), 256);
        EXPECT_EQ(buffer.count(), 0);
        EXPECT_FALSE(buffer.version.isEmpty());
        for (int i = 0; i < 300; ++i)
            buffer.add(QByteArray::number(i));
        EXPECT_EQ(buffer.count(), 256);
        EXPECT_EQ(buffer.dropped(), 44);
        // 300 lines against 256 places: "0" to "43" are dropped, which leaves "44" as the oldest.
        EXPECT_EQ(buffer.popFirst(), "44");
        // Called when the buffer is destroyed at the end of the inner scope, so the flag it sets
        // has to live outside that scope.
        buffer.onShutDown = [&](QObject*) { shutDown = true; };
    }
    EXPECT_TRUE(shutDown);
}

TEST(logBuffer, FullBufferDropsTheOldestLineAndKeepsTheNewest) {
    LogBuffer buffer;
    buffer.setSize(3);
    addAll(buffer, {"a", "b", "c", "d"});
    EXPECT_EQ(buffer.count(), 3);
    EXPECT_EQ(buffer.dropped(), 1);
    EXPECT_EQ(buffer.popFirst(), "b");
    EXPECT_EQ(buffer.count(), 2);
    buffer.add("e");
    buffer.add("f");
    // Lines popped by a reader do not count as dropped. Taking "b" made room for "e", so only "f"
    // pushed a line out, "c", after the earlier loss of "a".
    EXPECT_EQ(buffer.dropped(), 2);
    EXPECT_EQ(drainOneByOne(buffer), Lines({"d", "e", "f"}));
}

TEST(logBuffer, DrainingAnEmptyBufferGivesEmptyTextAndChangesNothing) {
    LogBuffer buffer;
    EXPECT_EQ(buffer.popFirst(), QByteArray());
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_TRUE(buffer.popAll().isEmpty());

    // A stored empty line is told apart by Count, not by the text.
    buffer.add("");
    EXPECT_EQ(buffer.count(), 1);
    EXPECT_EQ(buffer.popFirst(), QByteArray());
    EXPECT_EQ(buffer.count(), 0);

    // Clear empties without counting the lines as dropped by the bound.
    addAll(buffer, {"x", "y"});
    buffer.clear();
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.dropped(), 0);
    EXPECT_EQ(buffer.size(), 256);
}

TEST(logBuffer, PopAllTakesWhatPopFirstWouldInTheSameOrder) {
    const Lines input = {"1", "2", "3", "4", "5", "6", "7"};
    LogBuffer one, all;
    one.setSize(4);
    all.setSize(4);
    addAll(one, input);
    addAll(all, input);
    EXPECT_EQ(all.popAll(), drainOneByOne(one));
    EXPECT_EQ(all.count(), 0);
    all.add("8");
    EXPECT_EQ(all.popAll(), Lines({"8"}));
    // Into a list that holds lines from before: they are replaced, not kept.
    Lines out = {"old"};
    all.add("9");
    all.add("10");
    all.popAllInto(out);
    EXPECT_EQ(out, Lines({"9", "10"}));
    // A second round into the same list: the earlier lines must neither stay in the list nor find
    // their way back into the buffer.
    all.add("11");
    all.popAllInto(out);
    EXPECT_EQ(out, Lines({"11"}));
    EXPECT_EQ(all.count(), 0);
}

// One row: value is written to the size of a buffer holding "1" to "5", and kept lists what must
// remain, oldest first.
struct SizeWrite {
    const char* name;
    int value;
    int sizeAfter;
    Lines kept;
};

class LogBufferSize : public testing::TestWithParam<SizeWrite> {};

TEST_P(LogBufferSize, WriteBoundsTheHeldLines) {
    const SizeWrite& row = GetParam();
    const Lines held = {"1", "2", "3", "4", "5"};
    LogBuffer buffer;
    buffer.setSize(5);
    addAll(buffer, held);

    buffer.setSize(row.value);
    EXPECT_EQ(buffer.size(), row.sizeAfter);
    // Lines cut off by shrinking count as dropped: going from 5 to 2 keeps "4" and "5" and counts
    // 3. Ignored sizes and growth count none.
    EXPECT_EQ(buffer.dropped(), held.size() - row.kept.size());
    EXPECT_EQ(drainOneByOne(buffer), row.kept);
}

// The row names become part of the test names, so they must be unique and free of signs and
// spaces, hence "MinusOne" in words.
INSTANTIATE_TEST_SUITE_P(
    Values, LogBufferSize,
    testing::Values(SizeWrite{"ShrinkKeepsNewest", 2, 2, {"4", "5"}},
                    SizeWrite{"ShrinkToOne", 1, 1, {"5"}},
                    SizeWrite{"ZeroIgnored", 0, 5, {"1", "2", "3", "4", "5"}},
                    SizeWrite{"MinusOneIgnored", -1, 5, {"1", "2", "3", "4", "5"}},
                    SizeWrite{"SameValue", 5, 5, {"1", "2", "3", "4", "5"}},
                    SizeWrite{"GrowKeepsAll", 10, 10, {"1", "2", "3", "4", "5"}}),
    [](const testing::TestParamInfo<SizeWrite>& info) { return std::string(info.param.name); });

TEST(LogBufferHook, WhatTheHookLeavesIsWhatIsStored) {
    LogBuffer buffer;
    QObject* sender = nullptr;
    buffer.onLog = [&](QObject* s, QByteArray& text) {
        sender = s;
        // Emptying the text does not cancel the line: it is stored as an empty one and takes a
        // place in the buffer.
        text = text == "drop me" ? QByteArray() : "12:00:00> " + text;
    };
    addAll(buffer, {"\x01OK", "drop me", "Monitoring stopped."});
    EXPECT_EQ(sender, &buffer);
    EXPECT_EQ(drainOneByOne(buffer),
              Lines({"12:00:00> \x01OK", "", "12:00:00> Monitoring stopped."}));
}

TEST(LogBufferHook, ThrowingHookStoresNothingAndReleasesTheLock) {
    auto buffer = std::make_shared<LogBuffer>();
    buffer->setSize(2);
    addAll(*buffer, {"a", "b"});
    buffer->onLog = [](QObject*, QByteArray& text) {
        if (text == "bad") throw std::runtime_error("handler failed");
    };

    EXPECT_THROW(buffer->add("bad"), std::runtime_error);
    // The buffer was full, so an add that made room before calling the hook would already have
    // lost "a" here.
    EXPECT_EQ(buffer->count(), 2);
    EXPECT_EQ(buffer->dropped(), 0);

    // The lock is recursive, so only another thread can tell that it was let go.
    ASSERT_TRUE(finishesOnOtherThread([buffer] { buffer->add("c"); }));
    EXPECT_EQ(drainOneByOne(*buffer), Lines({"b", "c"}));
}

TEST(LogBufferHook, HookMayUseTheSameBufferFromInside) {
    auto buffer = std::make_shared<LogBuffer>();
    buffer->add("first");
    int countSeen = -1;
    QByteArray popped;
    // Captures a raw pointer because the buffer owns this hook: a shared_ptr inside it would keep
    // the buffer alive for good.
    buffer->onLog = [&, raw = buffer.get()](QObject*, QByteArray& text) {
        // The add below runs this hook again with "inner"; without this return it would call
        // itself without end.
        if (text != "outer") return;
        countSeen = raw->count();
        popped = raw->popFirst();
        raw->add("inner");
        raw->setSize(raw->size() + 1);
        text += '!';
    };

    ASSERT_TRUE(finishesOnOtherThread([buffer] { buffer->add("outer"); }));
    EXPECT_EQ(countSeen, 1);
    EXPECT_EQ(popped, "first");
    EXPECT_EQ(buffer->size(), 257);
    // "inner" comes first because the outer line is stored after its hook returns, which is also
    // why the hook counted 1.
    EXPECT_EQ(drainOneByOne(*buffer), Lines({"inner", "outer!"}));
}

TEST(LogBufferThreads, EveryLineIsReceivedOrCountedAsDroppedInProducerOrder) {
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 20000;
    LogBuffer buffer;
    buffer.setSize(64);

    // The hook runs inside the lock: two threads must never be in it at once.
    std::atomic<int> inHook{0};
    std::atomic<int> mostInHook{0};
    buffer.onLog = [&](QObject*, QByteArray& text) {
        const int now = ++inHook;
        int most = mostInHook.load();
        // Raises the recorded maximum. A failed exchange reloads most, so the loop ends once
        // another thread has stored a value at least as high.
        while (now > most && !mostInHook.compare_exchange_weak(most, now)) {
        }
        text.prepend('#');
        --inHook;
    };

    std::atomic<bool> producersDone{false};
    std::vector<std::vector<int>> received(kProducers);
    int malformed = 0;
    std::thread consumer([&] {
        bool takeAll = false;
        auto take = [&](const QByteArray& line) {
            // "#<producer>:<sequence>"
            const qsizetype colon = line.indexOf(':');
            bool okP = false, okS = false;
            // For "#2:17" the colon is at 2, giving producer 2 and sequence 17. A colon at 1 or
            // none at all leaves okP false, and the line counts as malformed.
            const int p = colon > 1 ? line.mid(1, colon - 1).toInt(&okP) : -1;
            const int s = line.mid(colon + 1).toInt(&okS);
            if (!line.startsWith('#') || !okP || !okS || p < 0 || p >= kProducers)
                ++malformed;
            else
                received[p].push_back(s);
        };
        // The flag is read before the count: once it is set nothing more is added, so a count of 0
        // read after it is final. The other way round, lines added between the two reads could be
        // left behind.
        while (!producersDone.load() || buffer.count() > 0) {
            if (takeAll) {
                for (const QByteArray& line : buffer.popAll())
                    take(line);
            } else {
                while (buffer.count() > 0)
                    take(buffer.popFirst());
            }
            // Alternates between popAll and popFirst so that both compete with the producers.
            takeAll = !takeAll;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&buffer, p] {
            for (int s = 0; s < kLinesEach; ++s)
                buffer.add(QByteArray::number(p) + ':' + QByteArray::number(s));
        });
    for (std::thread& t : producers)
        t.join();
    producersDone = true;
    // received and malformed are plain variables written by the consumer; joining it first is what
    // makes them valid to read here.
    consumer.join();

    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(mostInHook.load(), 1);
    size_t total = 0;
    for (int p = 0; p < kProducers; ++p) {
        total += received[p].size();
        // Gaps are allowed, since lines may have been dropped. is_sorted accepts equal neighbours,
        // so adjacent_find is needed to catch a line received twice.
        EXPECT_TRUE(std::is_sorted(received[p].begin(), received[p].end()) &&
                    std::adjacent_find(received[p].begin(), received[p].end()) == received[p].end())
            << "lines of producer " << p << " out of order or repeated";
    }
    // All 80,000 lines must be accounted for, so a line lost without being counted shows up here.
    EXPECT_EQ(total + static_cast<size_t>(buffer.dropped()),
              static_cast<size_t>(kProducers) * kLinesEach);
}
