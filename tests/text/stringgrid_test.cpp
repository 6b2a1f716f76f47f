/*
 * Checks the byte string helpers for searching, trimming, case folding, replacing, padding,
 * splitting into fields and matching wildcards. The larger tests are tables of input and expected
 * result, and the row's name or its pattern and text is printed on failure. Positions count from
 * 1, and 0 means not found. Letters above ASCII are single bytes such as \xD6, not UTF-8.
 * NextField changes the rest it is given, so tokenize() calls it repeatedly on a copy and hands
 * the recorded steps to the table test.
 */
#include "core/text/stringgrid.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Both from and expected count from 1; an expected 0 means no hit.
struct PosCase {
    const char* name;
    QByteArray sub;
    QByteArray text;
    bool ignoreCase;
    int from;
    int expected;
};

TEST(TextHelpers, PosFromFindsFirstOccurrenceAtOrAfterStart) {
    // The separator ", " stands at 5 and 12, Float starts at 7 and the last F is byte 19. A search
    // from 6 therefore skips the hit at 5 and finds 12, while a search from 5 still finds 5.
    const QByteArray cols = "Col2, Float, 0000FF";
    const std::vector<PosCase> cases = {
        {"plain search", ", ", cols, false, 1, 5},
        {"from after first hit", ", ", cols, false, 6, 12},
        {"from on the hit itself", ", ", cols, false, 5, 5},
        {"from past the end", ", ", cols, false, 30, 0},
        {"from on the last byte", "F", cols, false, 19, 19},
        {"from below 1 searches all", "Col", cols, false, -3, 1},
        {"case kept", "float", cols, false, 1, 0},
        {"case ignored", "float", cols, true, 1, 7},
        {"accented letter folded", "\xF6", "\xD6sterreich", true, 1, 1},
        {"accented letter exact", "\xF6", "\xD6sterreich", false, 1, 0},
        {"empty sub never found", "", cols, false, 1, 0},
        {"empty text", "a", "", false, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PosFrom(c.sub, c.text, c.ignoreCase, c.from), c.expected) << c.name;
}

TEST(TextHelpers, SmallRoutines) {
    EXPECT_EQ(DigitsOnly("Col12x3"), "123");
    // Sign, point and exponent letter are dropped and not interpreted, so the digits of -4.5e+6
    // simply join to 456.
    EXPECT_EQ(DigitsOnly("-4.5e+6"), "456");
    EXPECT_EQ(DigitsOnly(""), "");

    EXPECT_EQ(FirstSeparatorPos("a;b,c", ",;"), 2);
    // No hit, an empty text and an empty set of separators all give 0, which cannot be mistaken
    // for a position.
    EXPECT_EQ(FirstSeparatorPos("abc", ",;"), 0);
    EXPECT_EQ(FirstSeparatorPos("", ",;"), 0);
    EXPECT_EQ(FirstSeparatorPos("a;b", ""), 0);

    // Control bytes and spaces go from both ends, but the space between a and b stays. \x7f is not
    // trimmed: it stops the trimming from the right once \x02 and the space are gone.
    EXPECT_EQ(TrimCtrl(QByteArray("\x01\x1f a b\x7f \x02", 9)), "a b\x7f");
    EXPECT_EQ(TrimCtrl(" \t "), "");
}

TEST(TextHelpers, CaseFoldingCoversAsciiAndFourAccentedLetters) {
    // The four signs at the end are the direct neighbours of A to Z and a to z, so a range that is
    // one too wide changes them and fails. The accented letters C5, C4, D6 and DC map to E5, E4,
    // F6 and FC, 0x20 higher as in ASCII.
    const QByteArray upper = "ABCXYZ\xC5\xC4\xD6\xDC\xC9\xC0@[`{";
    const QByteArray lower = "abcxyz\xE5\xE4\xF6\xFC\xC9\xC0@[`{";
    EXPECT_EQ(LowerCaseExt(upper), lower);
    // The other direction only: the other accented capitals (C9, C0) stay.
    EXPECT_EQ(UpperCaseExt(lower), upper);
    // E9 and E0 have no partner in the folding and must come back unchanged.
    EXPECT_EQ(UpperCaseExt("\xE9\xE0"), "\xE9\xE0");
    EXPECT_EQ(LowerCaseExt(""), "");
}

TEST(TextHelpers, ReplaceText) {
    struct Case {
        const char* name;
        QByteArray text, oldText, newText;
        bool ignoreCase;
        QByteArray expected;
    };
    // The search goes on behind the inserted text: "aaa" with a replaced by aa gives six letters,
    // where rescanning would find a new a each time. "aaaa" holds two separate hits of aa, so it
    // becomes bb. An empty old text changes nothing.
    const std::vector<Case> cases = {
        {"all occurrences", "a,b,c", ",", ";", false, "a;b;c"},
        {"replacement not rescanned", "aaa", "a", "aa", false, "aaaaaa"},
        {"left to right, no overlap", "aaaa", "aa", "b", false, "bb"},
        {"case kept", "Abc abc", "abc", "x", false, "Abc x"},
        {"case ignored, accents too", "Abc abc \xD6l", "\xF6L", "o", true, "Abc abc o"},
        {"case ignored keeps rest", "Abc abc", "ABC", "x", true, "x x"},
        {"old equals new", "abc", "b", "b", false, "abc"},
        {"empty text", "", "a", "b", false, ""},
        {"empty old", "abc", "", "x", false, "abc"},
        {"not found", "abc", "z", "y", false, "abc"},
    };
    for (const auto& c : cases) {
        // ReplaceText works in place, so the constant row is copied first.
        QByteArray t = c.text;
        ReplaceText(t, c.oldText, c.newText, c.ignoreCase);
        EXPECT_EQ(t, c.expected) << c.name;
    }
}

TEST(TextHelpers, IntToStrPadded) {
    EXPECT_EQ(IntToStrPadded(3, 7), "007");
    EXPECT_EQ(IntToStrPadded(0, -42), "-42");
    EXPECT_EQ(IntToStrPadded(2, 1234), "1234");
    // The width counts digits without the sign: -7 at width 3 is -007, four characters long.
    // Longer numbers are not cut, and a width of zero or less adds nothing.
    EXPECT_EQ(IntToStrPadded(3, -7), "-007");
    EXPECT_EQ(IntToStrPadded(-1, 0), "0");
    EXPECT_EQ(IntToStrPadded(1, 0), "0");
    EXPECT_EQ(IntToStrPadded(12, 5000000000LL), "005000000000");
    // The magnitude of the smallest qint64 does not fit into a qint64, so it cannot be had by
    // negating the value. It has 19 digits, which leaves two zeros to fill 21.
    EXPECT_EQ(IntToStrPadded(21, std::numeric_limits<qint64>::min()), "-009223372036854775808");
}

// Runs NextField until it reports no separator and records every step.
struct Step {
    QByteArray field;
    // True when a separator ended the field, false for the last field, which may be empty.
    bool ended;
};
// rest is taken by value because NextField consumes it. The step that reports no separator is
// recorded before the loop ends, so even an empty rest gives one step.
std::vector<Step> tokenize(QByteArray rest, const QByteArray& seps, bool skip, bool merge) {
    std::vector<Step> out;
    // The bound turns a NextField that never reports the end into a wrong number of steps instead
    // of a hang; no row expects more than four.
    for (int guard = 0; guard < 50; ++guard) {
        QByteArray field;
        const bool ended = NextField(rest, field, seps, skip, merge);
        out.push_back({field, ended});
        if (!ended) break;
    }
    return out;
}

TEST(TextHelpers, NextFieldSequences) {
    struct Case {
        const char* name;
        QByteArray rest, seps;
        bool skip, merge;
        std::vector<Step> expected;
    };
    // A call consumes only one separator behind its field. With merging, "12;;34" gives 12 and
    // leaves ";34"; no separator follows the 34, so the last field keeps the semicolon. In "12 ;;
    // 34 ; 56;" one does follow, and the leading semicolon is dropped. Without merging, ";;5"
    // gives one empty field and then 5, but the two different separators of ";,5,6" give no empty
    // field.
    const std::vector<Case> cases = {
        {"spaces around, space separator", "  a b  ", " ", true, true, {{"a", true}, {"b", false}}},
        {"runs merged, trailing separator",
         "12 ;; 34 ; 56;",
         ";",
         true,
         true,
         {{"12", true}, {"34", true}, {"56", true}, {"", false}}},
        {"last field keeps the run before it",
         "12;;34",
         ";",
         true,
         true,
         {{"12", true}, {";34", false}}},
        {"last field after a spaced run",
         "12 ; 34 ;; 56",
         ";",
         true,
         true,
         {{"12", true}, {"34", true}, {"; 56", false}}},
        {"last field after a single separator",
         "12 ;; 34 ; 56",
         ";",
         true,
         true,
         {{"12", true}, {"34", true}, {"56", false}}},
        {"single separator leaves last field clean",
         "12; 34",
         ";",
         true,
         true,
         {{"12", true}, {"34", false}}},
        {"equal separators unmerged give empty field",
         ";;5",
         ";",
         true,
         false,
         {{"", true}, {"5", false}}},
        {"different separators still merge",
         ";,5,6",
         ";,",
         true,
         false,
         {{"5", true}, {"6", false}}},
        {"no skipping: leading separator gives empty field",
         ";5",
         ";",
         false,
         false,
         {{"", true}, {"5", false}}},
        {"empty rest", "", ";", true, true, {{"", false}}},
        {"no separators given", " a;b ", "", true, true, {{"a;b", false}}},
    };
    for (const auto& c : cases) {
        const auto got = tokenize(c.rest, c.seps, c.skip, c.merge);
        // Has to stop the test on a difference, since the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].field, c.expected[i].field) << c.name << " step " << i;
            EXPECT_EQ(got[i].ended, c.expected[i].ended) << c.name << " step " << i;
        }
    }
}

TEST(TextHelpers, NextFieldLeavesRestAloneWithoutSeparators) {
    QByteArray rest = " x ";
    QByteArray field;
    // Without separators field gets the trimmed text and rest keeps everything, so a caller's loop
    // must end on the false result and not wait for rest to become empty.
    EXPECT_FALSE(NextField(rest, field, "", true, true));
    EXPECT_EQ(rest, " x ");
    EXPECT_EQ(field, "x");

    rest = "12 ;; 34";
    EXPECT_TRUE(NextField(rest, field, ";", true, true));
    // The space before the first semicolon went with it; the second semicolon stays for the next
    // call to deal with.
    EXPECT_EQ(rest, "; 34");
}

TEST(TextHelpers, WildcardMatch) {
    struct Case {
        QByteArray pattern, text;
        bool expected;
    };
    // The pattern must cover the whole text. For "a*c" on "acbc" the first c leaves "bc" over, so
    // the star has to reach on to the last c. For "a*a" one byte cannot serve both ends, so "a"
    // fails and "aa" matches. The row with eight stars can't match, as its text has no b; a
    // matcher that retries every star at every position would take very long to find that out.
    const std::vector<Case> cases = {
        {"log*.txt", "log_20140101_10.txt", true},
        {"log*.txt", "log_20140101_10.txt.bak", false},
        {"*abc*", "xxabcyy", true},
        {"*abc*", "abc", true},
        {"*abc*", "ab", false},
        {"1234*5", "12345", true},
        {"a*b*c", "acbc", true},
        {"a*b*c", "acb", false},
        {"a*b*c", "abc", true},
        {"a*c", "abc", true},
        {"a*c", "acbc", true}, // a later occurrence is tried when the first fails
        {"*ab", "abxab", true},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"*ab", "xab", true},
        {"*collect", "collect", true},
        {"*collect", "to collect", true},
        {"*collect", "collect me", false},
        {"*collect", "collect or collect", true},
        {"skip*", "skipping", true},
        {"skip*", "SKIP", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?", "a", false}, // "?" is exactly one byte, never past the end
        {"?", "", false},
        {"?", "x", true},
        {"??", "abc", false},
        {"*?b", "x?b", true}, // after a star "?" is still a wildcard
        {"*?b", "xab", true},
        {"*?b", "b", false},
        {"*ERR?R*", "ERROR 5", true},
        {"*ERR?R*", "an ERRR", false},
        {"**a", "x*a", true}, // two stars are one
        {"**a", "xa", true},
        {"*a*b*c*d*e*f*g*h", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         false},
        {"\xC5*", "\xC5land", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.expected)
            << "pattern '" << c.pattern.constData() << "' text '" << c.text.constData() << "'";
}

TEST(TextHelpers, MaskMatchFoldsOnlyWhenAsked) {
    EXPECT_TRUE(MaskMatch("SKIP*", "skip this", true));
    EXPECT_FALSE(MaskMatch("SKIP*", "skip this", false));
    // Folding covers pattern and text alike, with the accented letters: E4 in the pattern meets C4
    // in the text. Without it the bytes must be equal.
    EXPECT_TRUE(MaskMatch("*\xE4*", "B\xC4R", true));
    EXPECT_FALSE(MaskMatch("*\xE4*", "B\xC4R", false));
    EXPECT_TRUE(MaskMatch("log*.TXT", "LOG_1.txt", true));
}

} // namespace
