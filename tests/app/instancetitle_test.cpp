#include "tests/util/fakewindowlist.h"
#include "app/instancetitle.h"

#include <gtest/gtest.h>

struct TitleCase {
    const char* name;
    QStringList titles;
    int number; // -1: every number taken
    const char* firstCaption;
};

class TitleChoice : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleChoice, PicksTheNumberAndFirstCaption) {
    const TitleCase& c = GetParam();
    FakeWindowList windows(c.titles);
    const auto choice = ChooseInstanceTitle(windows);
    if (c.number < 0) {
        EXPECT_FALSE(choice.has_value());
        return;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->number, c.number);
    EXPECT_EQ(choice->firstCaption, QString::fromLatin1(c.firstCaption));
}

static QStringList numberedCopies(std::initializer_list<int> numbers) {
    QStringList out;
    for (int n : numbers)
        out << MainCaption(n, {});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, TitleChoice,
    ::testing::Values(
        TitleCase{"NoOtherCopy", {"Terminal", "Files"}, 0, "Quillon"},
        TitleCase{"OneCopyShowingZero", {"Quillon (0)"}, 2, "Quillon (1)"},
        TitleCase{"OneCopyLoggingShowsPath",
                  {"Quillon (0): /var/log/q/log_20240131_14"},
                  2,
                  "Quillon (1)"},
        // Without the extra test the third copy would take the second's number.
        TitleCase{"TwoCopiesRunning", numberedCopies({0, 2}), 3, "Quillon (2)"},
        TitleCase{"ThreeCopiesRunning", numberedCopies({0, 2, 3}), 4, "Quillon (3)"},
        TitleCase{"ForeignWindowMixedCase", {"notes about qUiLlOn - Editor"}, 1, "Quillon (0)"},
        TitleCase{"FirstCopyGoneSecondStays", numberedCopies({2}), 1, "Quillon (0)"},
        TitleCase{"NineTaken", numberedCopies({0, 1, 2, 3, 4, 5, 6, 7, 8}), -1, ""},
        TitleCase{"OneIsTriedLast", numberedCopies({0, 2, 3, 4, 5, 6, 7, 8}), 1, "Quillon (0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TitleChoice, EveryRunningCopyGetsItsOwnNumber) {
    FakeWindowList desktop;
    QList<int> numbers;
    for (int copy = 0; copy < 9; ++copy) {
        const auto choice = ChooseInstanceTitle(desktop);
        if (!choice) break;
        EXPECT_FALSE(numbers.contains(choice->number)) << "copy " << copy;
        numbers << choice->number;
        desktop.list << MainCaption(choice->number, {});
    }
    EXPECT_EQ(numbers.first(), 0);
    EXPECT_EQ(numbers.at(1), 2);
    EXPECT_EQ(numbers.size(), 9);
    EXPECT_FALSE(ChooseInstanceTitle(desktop).has_value());
}

TEST(FindWindowByTitle, SubstringOfUpperCasedTitleFirstMatchWins) {
    const QStringList titles{"alpha", "my quillon (0) log", "Quillon (0)"};
    EXPECT_EQ(FindWindowByTitle(titles, QStringLiteral("Quillon (0)")), 1);
    EXPECT_EQ(FindWindowByTitle(titles, QStringLiteral("Quillon (1)")), -1);
    // Only a-z fold: an accented letter must match exactly.
    EXPECT_EQ(FindWindowByTitle({QStringLiteral("QUILLÖN")}, QStringLiteral("quillön")), -1);
}

TEST(MainCaption, ShowsLogBaseWhileLogging) {
    EXPECT_EQ(MainCaption(0, {}), QStringLiteral("Quillon (0)"));
    EXPECT_EQ(MainCaption(2, QStringLiteral("/logs/log_20240131_14")),
              QStringLiteral("Quillon (2): /logs/log_20240131_14"));
}
