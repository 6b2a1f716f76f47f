/*
 * Checks how a starting copy of the program picks a number that no running copy uses.
 * ChooseInstanceTitle decides from window titles alone, which FakeWindowList supplies without a
 * real desktop. ChooseInstance also takes an InstanceClaim, which holds a number through a lock
 * file in the data folder for as long as the object lives. The claim tests therefore depend on
 * object lifetimes: a number is taken while its claim exists and free once it is destroyed.
 */
#include "core/session/instancetitle.h"
#include "tests/util/fakewindowlist.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TitleCase {
    const char* name;
    QStringList titles;
    int number; // -1: every number taken
    // Not the caption of the chosen number: it shows one less, so number 2 starts as "Quillon
    // (1)", and number 0 starts as plain "Quillon".
    const char* firstCaption;
};

class TitleChoice : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleChoice, PicksTheNumberAndFirstCaption) {
    const TitleCase& c = GetParam();
    FakeWindowList windows(c.titles);
    const auto choice = ChooseInstanceTitle(windows);
    if (c.number < 0) {
        EXPECT_FALSE(choice.has_value());
        // The optional is empty here, so the checks below must not read it.
        return;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->number, c.number);
    EXPECT_EQ(choice->firstCaption, QString::fromLatin1(c.firstCaption));
}

// Builds the titles with MainCaption, so the cases follow the real caption format.
static QStringList numberedCopies(std::initializer_list<int> numbers) {
    QStringList out;
    for (int n : numbers)
        out << MainCaption(n, {});
    return out;
}

// Any title containing the name, in whatever case, rules out 0. That is why a foreign window, or
// copy 2 alone, leads to 1. Once "Quillon (0)" is shown, 2 and up come first and 1 is left for
// last: with 0 and 2 to 8 shown, the answer is 1. A caption with a log path still counts as its
// number.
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
        // Shows the new copy's window before the next round, as if the copies were started one
        // after the other.
        desktop.list << MainCaption(choice->number, {});
    }
    EXPECT_EQ(numbers.first(), 0);
    EXPECT_EQ(numbers.at(1), 2);
    EXPECT_EQ(numbers.size(), 9);
    EXPECT_FALSE(ChooseInstanceTitle(desktop).has_value());
}

TEST(FindWindowByTitle, SubstringOfUpperCasedTitleFirstMatchWins) {
    const QStringList titles{"alpha", "my quillon (0) log", "Quillon (0)"};
    // Index 1 wins over the exact title at index 2, because the first title that contains the text
    // is taken.
    EXPECT_EQ(FindWindowByTitle(titles, QStringLiteral("Quillon (0)")), 1);
    EXPECT_EQ(FindWindowByTitle(titles, QStringLiteral("Quillon (1)")), -1);
    // Only a-z fold: an accented letter must match exactly.
    EXPECT_EQ(FindWindowByTitle({QStringLiteral("QUILLÖN")}, QStringLiteral("quillön")), -1);
}

TEST(MainCaption, ShowsLogBaseWhileLogging) {
    // The log path goes after the number, so "Quillon (2)" remains a substring that a title search
    // can find.
    EXPECT_EQ(MainCaption(0, {}), QStringLiteral("Quillon (0)"));
    EXPECT_EQ(MainCaption(2, QStringLiteral("/logs/log_20240131_14")),
              QStringLiteral("Quillon (2): /logs/log_20240131_14"));
}

// Copies that start together see no window of each other (nor does any copy
// where the desktop hides window titles): the lock in the data folder
// decides.
TEST(InstanceClaim, CopiesStartingTogetherGetTwoNumbers) {
    // Declared before the claims and so destroyed after them: the folder outlasts their locks.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const FakeWindowList noTitles;
    // Held by pointer so that the test can end this copy early, while the second lives on.
    auto first = std::make_unique<InstanceClaim>(data.path());
    InstanceClaim second(data.path());
    const auto a = ChooseInstance(noTitles, *first);
    const auto b = ChooseInstance(noTitles, second);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->number, 0);
    // The titles are empty, so both copies would pick 0; the lock sends the second one on. It gets
    // 1 and not 2, as no "Quillon (0)" is shown.
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(b->firstCaption, QStringLiteral("Quillon (0)"));
    EXPECT_EQ(second.number(), 1);

    // The number comes free when its copy ends.
    first.reset();
    InstanceClaim third(data.path());
    const auto c = ChooseInstance(noTitles, third);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->number, 0);
}

TEST(InstanceClaim, TitlesStillRuleOutWhatTheyDid) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // Copy 0 shows its window; another copy has claimed 2 but shows nothing yet.
    const FakeWindowList desktop(numberedCopies({0}));
    InstanceClaim starting(data.path());
    ASSERT_TRUE(starting.tryClaim(2));
    InstanceClaim claim(data.path());
    const auto choice = ChooseInstance(desktop, claim);
    ASSERT_TRUE(choice.has_value());
    // The shown title rules out 0 and makes 2 the next choice. That is claimed, so 3 is taken.
    EXPECT_EQ(choice->number, 3);
    EXPECT_EQ(choice->firstCaption, QStringLiteral("Quillon (2)"));

    // All nine claimed: no number left.
    std::vector<std::unique_ptr<InstanceClaim>> held;
    const FakeWindowList none;
    // With 2 held by starting and 3 by claim, these seven complete the range 0 to 8. The vector
    // keeps the claims alive until the end of the test.
    for (int n : {0, 1, 4, 5, 6, 7, 8}) {
        held.push_back(std::make_unique<InstanceClaim>(data.path()));
        ASSERT_TRUE(held.back()->tryClaim(n)) << n;
    }
    InstanceClaim late(data.path());
    EXPECT_FALSE(ChooseInstance(none, late).has_value());
}

TEST(InstanceClaim, LockOfACopyThatDiedIsTakenOver) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The child ends at once and is reaped, which leaves a process id that no longer runs. Without
    // waitpid it would remain as a zombie and its id would still exist.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    QFile lock(data.filePath(QStringLiteral("instance-0.lock")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The lock names its owner in three lines: process id, program name and host name. The host
    // has to be this one, since a process id means nothing on another machine.
    lock.write(QByteArray::number(dead) + "\nquillon\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    // Closing writes out the buffered text before the claim reads the file.
    lock.close();

    InstanceClaim claim(data.path());
    const auto choice = ChooseInstance(FakeWindowList(), claim);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->number, 0);
}

// A data folder where nothing can be written: the titles alone decide.
TEST(InstanceClaim, UnwritableFolderLeavesTheChoiceToTheTitles) {
    // /dev/null is a device and not a folder, so nothing can be created below it, not even by
    // root, whom permission bits would not stop.
    InstanceClaim claim(QStringLiteral("/dev/null/not-a-folder"));
    const auto choice = ChooseInstance(FakeWindowList(numberedCopies({0})), claim);
    ASSERT_TRUE(choice.has_value());
    // The same answer as ChooseInstanceTitle gives for a single "Quillon (0)".
    EXPECT_EQ(choice->number, 2);
}
