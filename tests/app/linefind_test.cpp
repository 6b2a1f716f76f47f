#include "core/session/linefind.h"

#include "core/display/storedline.h"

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
