/*
 * Runs tables of lists and payloads through the code that splits an item list and matches a
 * payload against it. SplitItemList shows where a list is cut, and the matchers then decide
 * whether a payload fits one of the items. Ignore matching folds case and trims items while
 * collect matching does neither, so the same quoted pattern can give opposite answers for one
 * payload. The tests share no state, and a failed table row prints its name or text.
 */
#include "core/filter/filterrules.h"
#include "core/platform/codepage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Items = QList<QByteArray>;

TEST(FilterRules, SplitItemList) {
    struct Case {
        const char* name;
        QByteArray text;
        // Compared in order and with empty items kept: "a;;b" must give three items, the middle
        // one empty.
        Items expected;
    };
    // A semicolon ends an item even when nothing follows it, so "a;" style lists gain an empty
    // last item, while empty or blank text gives no items at all. Spaces beside a semicolon add
    // none. Inside quotes a doubled quote stands for one. The control byte's literal is broken
    // before "c" because a hex escape would otherwise take that letter as another digit.
    const std::vector<Case> cases = {
        {"designed ignore list", "skip*;these;", {"skip*", "these", ""}},
        {"designed collect list", "*collect;these*;", {"*collect", "these*", ""}},
        {"double semicolon", "a;;b", {"a", "", "b"}},
        {"space separates", "error code", {"error", "code"}},
        {"spaces around items", "  a ;  b  ", {"a", "b"}},
        {"trailing semicolon after space", "a; ", {"a", ""}},
        {"leading semicolon", ";a", {"", "a"}},
        {"quoted keeps spaces and semicolons", "\"error code\";\"x;y\"", {"error code", "x;y"}},
        {"doubled quote inside quotes", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"quoted with outer spaces", "\" abc \"", {" abc "}},
        {"unclosed quote runs to the end", "\"ab;c", {"ab;c"}},
        {"text after a closing quote is the next item", "\"ab\"cd", {"ab", "cd"}},
        {"control bytes separate",
         "a\tb\x01"
         "c",
         {"a", "b", "c"}},
        {"empty text", "", {}},
        {"spaces only", "   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitItemList(c.text), c.expected) << c.name;
}

TEST(FilterRules, SplitsAtSpaceNamesPatternsThatDoNotReadAsTyped) {
    const struct {
        const char* text;
        // True when a separator other than ';' divides two items within one part; spaces that only
        // pad an item, as in " a ; b ;", do not count.
        bool splits;
    } cases[] = {
        {"*sensor timeout*", true},
        {"a\tb", true},
        {"\"a b\" c", true},
        {"ok;*fail* retry", true},
        {"\"*sensor timeout*\"", false},
        {"\"say \"\"a b\"\"\";x", false},
        {"a;b", false},
        {" a ; b ;", false},
        {"", false},
    };
    // Example for the count below: "ok;*fail* retry" has one semicolon, so two parts, but reads as
    // three items, and 3 > 2 confirms the split.
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(SplitsAtSpace(text), c.splits) << c.text;
        // Which is what the list reads as: more than one pattern in one ';' part.
        if (c.splits) EXPECT_GT(SplitItemList(text).size(), text.count(u';') + 1) << c.text;
    }
    // Quoted, the space is part of the pattern.
    const CompiledList quoted(QStringLiteral("\"*sensor timeout*\""), CompiledList::Ignore);
    EXPECT_TRUE(quoted.matches("sensor timeout at 12"));
    // Unquoted, this is two items: "*sensor" needs the payload to end there and "timeout*" needs
    // it to begin there, so a payload with both words in the middle fits neither.
    const CompiledList bare(QStringLiteral("*sensor timeout*"), CompiledList::Ignore);
    EXPECT_FALSE(bare.matches("sensor timeout at 12"));
}

TEST(FilterRules, IgnoreListFoldsCaseAndTrimsItems) {
    struct Case {
        const char* name;
        QByteArray list;
        QByteArray payload;
        bool expected;
    };
    // The last semicolon matters: it adds an empty item, which matches an empty payload but not
    // one holding a single space.
    const QByteArray designed = "skip*;these;";
    // Only the items are trimmed, not the payload, so the quoted " abc " matches "abc" and misses
    // " abc ". Folding reaches E5/C5 but not E9/C9. With "a*c" on "acbc" the star must move past
    // the first c, since the pattern has to use up the whole payload.
    const std::vector<Case> cases = {
        {"begins with skip", designed, "skip this line", true},
        {"begins with SKIP", designed, "SKIP", true},
        {"mixed case", designed, "sKiPpEr", true},
        {"skip later in the text", designed, "do not skip", false},
        {"equal to these", designed, "these", true},
        {"THESE", designed, "THESE", true},
        {"these and more", designed, "these too", false},
        {"empty payload via the trailing item", designed, "", true},
        {"spaces are not empty", designed, " ", false},
        {"accented letters fold", "\xE5*", "\xC5ngstr\xF6m", true},
        {"other accents do not fold", "\xE9t\xE9", "\xC9T\xC9", false},
        {"unquoted words are two items: first", "error code", "error", true},
        {"unquoted words are two items: second", "error code", "code", true},
        {"unquoted words are two items: whole", "error code", "error code", false},
        {"quoted item: whole", "\"error code\"", "error code", true},
        {"quoted item: word", "\"error code\"", "error", false},
        {"quoted item trimmed", "\" abc \"", "abc", true},
        {"quoted item trimmed, spaced payload", "\" abc \"", " abc ", false},
        {"containing pattern", "*abc*", "xABCx", true},
        {"a later c is tried", "a*c", "acbc", true},
        {"empty list matches nothing", "", "", false},
    };
    // The list is decoded from code page bytes to text first, whereas the payload is passed as the
    // raw bytes.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesIgnoreList(FromAnsi(c.list), c.payload), c.expected) << c.name;
}

TEST(FilterRules, CollectListKeepsCaseAndSpaces) {
    struct Case {
        const char* name;
        QByteArray list;
        QByteArray payload;
        bool expected;
    };
    const QByteArray designed = "*collect;these*;";
    // "*collect" is tied to the end of the payload: "collect this" fails, and "collect or collect"
    // passes only if the matcher goes on to the second occurrence.
    const std::vector<Case> cases = {
        {"begins with these", designed, "these are kept", true},
        {"THESE: case kept", designed, "THESE are kept", false},
        {"first collect ends the payload", designed, "please collect", true},
        {"just collect", designed, "collect", true},
        {"collect not at the end", designed, "collect this", false},
        {"a later collect ends the payload", designed, "collect or collect", true},
        {"Collect: case kept", designed, "please Collect", false},
        {"empty payload", designed, "", true},
        {"pattern with spaces kept", "\" abc \"", " abc ", true},
        {"pattern with spaces kept: bare", "\" abc \"", "abc", false},
        {"contains", "*abc*", "abc", true},
        {"a*c", "a*c", "abc", true},
        {"a*c, later c", "a*c", "acbc", true},
        {"a*c, no c at the end", "a*c", "acb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesCollectList(FromAnsi(c.list), c.payload), c.expected) << c.name;
}

// Items with characters that have no byte in the Windows Western code page
// are matched as UTF-8 and never as wildcards.
TEST(FilterRules, CharactersOutsideTheCodePageMatchOnlyThemselves) {
    struct Case {
        const char* name;
        // Text rather than bytes as in the tables above, because these characters have no byte in
        // the code page that FromAnsi could decode.
        QString list;
        QByteArray payload;
        bool ignored;
        bool collected;
    };
    const QString cjk = QStringLiteral("\u6E29\u5EA6*");      // 温度*
    const QString polish = QStringLiteral("b\u0142\u0105d*"); // błąd*
    const QString inside = QStringLiteral("*\u6E29\u5EA6?*"); // *温度?*
    const std::vector<Case> cases = {
        {"cjk: empty payload", cjk, "", false, false},
        {"cjk: system line", cjk, "Monitoring started (/dev/ttyUSB0, 115200, 8, N, 1).", false,
         false},
        {"cjk: error line", cjk, "ERROR: Cannot open /dev/ttyUSB0", false, false},
        {"cjk: two bytes", cjk, "ab", false, false},
        {"cjk: question marks", cjk, "??", false, false},
        {"cjk: code-page look-alike", cjk, "\xE6\xB8\xA9", false, false},
        {"cjk: sent as UTF-8", cjk, QStringLiteral("\u6E29\u5EA6 23.5").toUtf8(), true, true},
        {"polish: same shape", polish, "bold move", false, false},
        {"polish: system line", polish, "Monitoring stopped.", false, false},
        {"polish: sent as UTF-8", polish, QStringLiteral("b\u0142\u0105d 7").toUtf8(), true, true},
        {"polish: upper case, ignore folds ASCII", polish,
         QStringLiteral("B\u0142\u0105D 7").toUtf8(), true, false},
        {"wildcards around, found", inside, QStringLiteral("t=\u6E29\u5EA6: 5").toUtf8(), true,
         true},
        {"wildcards around, other text", inside, "t=??: 5", false, false},
    };
    for (const auto& c : cases) {
        // Both matchers run on the same row; they differ only for the upper-case Polish payload,
        // where B and D fold for the ignore list alone.
        EXPECT_EQ(MatchesIgnoreList(c.list, c.payload), c.ignored) << c.name;
        EXPECT_EQ(MatchesCollectList(c.list, c.payload), c.collected) << c.name;
    }
}

} // namespace
