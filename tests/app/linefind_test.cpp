#include "core/session/linefind.h"

#include "core/display/storedline.h"
#include "core/display/linesource.h"
#include "core/display/scrollliststore.h"

#include <gtest/gtest.h>

namespace {
// Lines as the view stores them: stamp, "> ", marker, payload in printable form.
QByteArray received(const QByteArray& payload) {
    return "12:00:01> " + QByteArray(1, kMarkerPort1) + payload;
}

const QList<QByteArray> kLines = {
    received("boot ok"),                  // 0
    received("Error: sensor 3"),          // 1
    received("AT{#0D}"),                  // 2
    "12:00:02> SYSTEM: Monitoring started",  // 3
    received("temp=21.5 ERROR"),          // 4
    received("val\xB0" "C"),              // 5: a Windows-1252 degree sign
};

QList<int> matchingLines(const FindQuery& q) {
    QList<int> out;
    for (int i = 0; i < kLines.size(); ++i)
        if (LineMatches(kLines[i], q)) out << i;
    return out;
}
} // namespace

TEST(LineFind, QueriesFindTheirLines) {
    struct Case {
        const char* query;
        bool hex;
        QList<int> lines;
    } const cases[] = {
        {"error", false, {1, 4}},       // folded like the filter
        {"ERROR", false, {1, 4}},
        {"{#0d}", false, {2}},          // the form a CR is shown in, either case
        {"at{#0D}", false, {2}},
        {"12:00:02", false, {3}},       // the time stamp is part of the line
        {"\u00B0C", false, {5}},        // typed text in the code page's bytes
        {"41 54 0D", true, {2}},        // hex bytes, a control byte in its stored form
        {"0x45,0x72", true, {1}},       // hex is exact: "Er", not "ER"
        {"45 52 52", true, {4}},
        {"B0", true, {5}},
        {"nothing", false, {}},
    };
    for (const Case& c : cases) {
        const FindQuery q = MakeFindQuery(QString::fromUtf8(c.query), c.hex, TextEncoding::Windows1252);
        EXPECT_TRUE(q.error.isEmpty()) << c.query;
        EXPECT_EQ(matchingLines(q), c.lines) << c.query;
    }
}

TEST(LineFind, BadHexIsRefusedAndEmptyFindsNothing) {
    const FindQuery bad = MakeFindQuery(QStringLiteral("0D zz"), true, TextEncoding::Windows1252);
    EXPECT_FALSE(bad.error.isEmpty());
    EXPECT_EQ(FindLine(kLines, bad, -1, FindDirection::Next).line, -1);
    const FindQuery empty = MakeFindQuery(QString(), false, TextEncoding::Windows1252);
    const FindResult r = FindLine(kLines, empty, -1, FindDirection::Next);
    EXPECT_EQ(r.line, -1);
    EXPECT_EQ(r.count, 0);
}

TEST(LineFind, UnicodeTextIsSearchedInTheViewsEncoding) {
    // "caf\u00E9" from a device that prints UTF-8, and from one that prints Windows-1252.
    const QList<QByteArray> lines = {received("caf\xC3\xA9"), received("caf\xE9")};
    const FindQuery utf8 = MakeFindQuery(QStringLiteral("f\u00E9"), false, TextEncoding::Utf8);
    EXPECT_EQ(FindLine(lines, utf8, -1, FindDirection::Next).count, 1);
    EXPECT_EQ(FindLine(lines, utf8, -1, FindDirection::Next).line, 0);
    const FindQuery ansi = MakeFindQuery(QStringLiteral("f\u00E9"), false, TextEncoding::Windows1252);
    EXPECT_EQ(FindLine(lines, ansi, -1, FindDirection::Next).count, 1);
    EXPECT_EQ(FindLine(lines, ansi, -1, FindDirection::Next).line, 1);
}

TEST(LineFind, NextAndPreviousWalkTheMatchesAndGoRound) {
    const FindQuery q = MakeFindQuery(QStringLiteral("error"), false, TextEncoding::Windows1252);
    struct Step {
        int from;
        FindDirection dir;
        int line, ordinal;
        bool wrapped;
    } const steps[] = {
        {-1, FindDirection::Next, 1, 1, false},   // from before the first line
        {1, FindDirection::Next, 4, 2, false},
        {4, FindDirection::Next, 1, 1, true},     // past the last match: round to the first
        {2, FindDirection::Next, 4, 2, false},    // from a line that is no match
        {6, FindDirection::Previous, 4, 2, false}, // from after the last line
        {4, FindDirection::Previous, 1, 1, false},
        {1, FindDirection::Previous, 4, 2, true},  // before the first: round to the last
        {0, FindDirection::Previous, 4, 2, true},
    };
    for (const Step& s : steps) {
        const FindResult r = FindLine(kLines, q, s.from, s.dir);
        EXPECT_EQ(r.line, s.line) << s.from;
        EXPECT_EQ(r.ordinal, s.ordinal) << s.from;
        EXPECT_EQ(r.count, 2);
        EXPECT_EQ(r.wrapped, s.wrapped) << s.from;
    }
    // A single match is found again from itself.
    const FindQuery one = MakeFindQuery(QStringLiteral("boot"), false, TextEncoding::Windows1252);
    const FindResult r = FindLine(kLines, one, 0, FindDirection::Next);
    EXPECT_EQ(r.line, 0);
    EXPECT_TRUE(r.wrapped);
}

namespace {
// Each line of a store matched on its own, the way LineMatches says.
std::vector<int> matchedOneByOne(const ScrollListStore& store, const FindQuery& q) {
    std::vector<int> out;
    for (int i = 0; i < store.count(); ++i)
        if (LineMatches(store.line(i), q)) out.push_back(i);
    return out;
}
} // namespace

TEST(LineFind, SearchOverBlocksFindsWhatEachLineMatches) {
    // The block search must agree with the line by line one: a needle
    // running from one line into the next is no match, a line holding it
    // twice counts once, folding covers Windows-1252 letters, and lines
    // spread over several blocks (one longer than a block) are all seen.
    ScrollListStore store;
    store.setMaxLineCount(0);
    QList<QByteArray> lines;
    for (int i = 0; i < 20000; ++i) {
        switch (i % 9) {
        case 0: lines << received("ERR"); break;          // "ERR" + next line's "OR"
        case 1: lines << "OR tail"; break;
        case 2: lines << received("error error"); break;  // twice in one line
        case 3: lines << received("caf\xE9 Caf\xC9"); break;
        case 4: lines << received("AT{#0D}{#0A}"); break;
        case 5: lines << QByteArray(); break;
        default: lines << received("reading " + QByteArray::number(i)); break;
        }
    }
    lines << received(QByteArray(LineBlocks::kBlockBytes + 10, 'x') + "ERROR");
    lines << "ERROR";  // at the very end, no stamp
    store.addLines(lines);
    ASSERT_GT(store.storedBytes(), 3 * LineBlocks::kBlockBytes);

    const struct {
        const char* name;
        FindQuery query;
        bool any = true; // whether some line matches
    } cases[] = {
        {"text folded", MakeFindQuery(QStringLiteral("error"), false, TextEncoding::Windows1252)},
        {"across a line end is none", MakeFindQuery(QStringLiteral("ERROR TAIL"), false, TextEncoding::Windows1252), false},
        {"accented letters fold", MakeFindQuery(QString::fromLatin1("CAF\xC9"), false, TextEncoding::Windows1252)},
        {"hex of a CR", MakeFindQuery(QStringLiteral("0D"), true, TextEncoding::Windows1252)},
        {"a whole line", MakeFindQuery(QStringLiteral("or tail"), false, TextEncoding::Windows1252)},
        {"a digit", MakeFindQuery(QStringLiteral("7"), false, TextEncoding::Windows1252)},
    };
    for (const auto& c : cases) {
        std::vector<int> found;
        MatchingLines(store, c.query, 0, store.count(), found);
        const std::vector<int> expected = matchedOneByOne(store, c.query);
        EXPECT_EQ(!expected.empty(), c.any) << c.name;
        EXPECT_EQ(found, expected) << c.name;
        // A part of the store, cut inside a block.
        found.clear();
        MatchingLines(store, c.query, 1001, 15003, found);
        std::vector<int> part;
        for (int i : expected)
            if (i >= 1001 && i < 15003) part.push_back(i);
        EXPECT_EQ(found, part) << c.name;
    }
}

TEST(LineFind, IndexKeepsNextPreviousAndCountWhileLinesComeAndGo) {
    ScrollListStore store;
    store.setMaxLineCount(30);
    int next = 0;
    // Ten lines each time, the sixth of them an ERROR.
    auto receive = [&](int batches) {
        for (int b = 0; b < batches; ++b) {
            QList<QByteArray> batch;
            for (int k = 0; k < 10; ++k, ++next)
                batch << received((k == 5 ? "ERROR " : "ok ") + QByteArray::number(next));
            store.addLines(batch);
        }
    };
    auto lineNumber = [&](int i) { return store.line(i).mid(store.line(i).indexOf(' ', 12) + 1).toInt(); };
    receive(3); // ERRORs at 5, 15, 25
    FindIndex index;
    index.setQuery(MakeFindQuery(QStringLiteral("error"), false, TextEncoding::Windows1252));
    index.update(store);
    FindResult r = index.find(-1, FindDirection::Next);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(lineNumber(r.line), 5);
    EXPECT_EQ(r.ordinal, 1);

    // Lines come: the count grows, Next goes on after the match shown.
    const qint64 shownAt = store.trimmedTotal() + r.line;
    receive(2); // 35, 45
    index.update(store);
    int at = int(shownAt - store.trimmedTotal());
    r = index.find(at, FindDirection::Next);
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(lineNumber(r.line), 15);
    EXPECT_EQ(r.ordinal, 2);
    EXPECT_FALSE(r.wrapped);

    // Old lines are trimmed (the store keeps 30): what went leaves the count,
    // and the places move up with the lines.
    store.trim();
    index.update(store);
    EXPECT_EQ(store.count(), 30);
    EXPECT_EQ(index.count(), 3); // 25, 35, 45
    r = index.find(-1, FindDirection::Next);
    EXPECT_EQ(lineNumber(r.line), 25);
    EXPECT_EQ(r.ordinal, 1);
    r = index.find(store.count(), FindDirection::Previous);
    EXPECT_EQ(lineNumber(r.line), 45);
    EXPECT_EQ(r.ordinal, 3);
    r = index.find(r.line, FindDirection::Previous);
    EXPECT_EQ(lineNumber(r.line), 35);
    EXPECT_EQ(index.ordinalOf(r.line), 2);
    r = index.find(0, FindDirection::Previous);
    EXPECT_TRUE(r.wrapped);
    EXPECT_EQ(lineNumber(r.line), 45);

    // A repeat folded into the newest line: it is looked at again.
    store.replaceLast(received("ERROR again"));
    index.update(store);
    EXPECT_EQ(index.count(), 4);
    store.replaceLast(received("fine now"));
    index.update(store);
    EXPECT_EQ(index.count(), 3);

    // Clearing drops every match.
    store.clear();
    index.update(store);
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.find(-1, FindDirection::Next).line, -1);
}

namespace {
class ListSource : public LineSource {
public:
    QList<QByteArray> lines;
    qint64 lineCount() const override { return lines.size(); }
    QByteArray line(qint64 i) const override { return lines.value(i); }
    bool complete() const override { return true; }
};
} // namespace

TEST(LineFind, IndexFindsOverAShownSourceAsItGrows) {
    ListSource source;
    source.lines = {received("boot"), received("ERROR 1"), received("ok"), received("error 2")};
    ScrollListStore store;
    store.addLines({received("ERROR of the store's own")});
    FindIndex index;
    index.setQuery(MakeFindQuery(QStringLiteral("error"), false, TextEncoding::Windows1252));
    index.update(store);
    EXPECT_EQ(index.count(), 1);
    // Shown in place of the own lines: theirs are gone from the count.
    store.setSource(&source);
    index.update(store);
    EXPECT_EQ(index.count(), 2);
    FindResult r = index.find(1, FindDirection::Next);
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(r.ordinal, 2);
    source.lines << received("more") << received("Error 3");
    store.sourceGrown();
    index.update(store);
    r = index.find(3, FindDirection::Next);
    EXPECT_EQ(r.line, 5);
    EXPECT_EQ(r.ordinal, 3);
    EXPECT_EQ(r.count, 3);
}
