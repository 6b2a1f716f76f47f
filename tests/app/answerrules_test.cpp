// Answers by rule on a session monitoring a pseudo-terminal: when rules fire
// (a clock of the test's own), what goes out, that a sent line never sets a
// rule off, and the stored form.
#include "core/session/answerrules.h"
#include "core/session/session.h"
#include "core/settings/settingsstore.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AnswerRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        // As the main window without a graph: nobody else wants raw lines.
        session->setRawLinesWanted(false);
        QObject::connect(session.get(), &Session::linesReady, [this](const QList<QByteArray>& l) {
            for (const QByteArray& line : l)
                if (line.contains("> \x03")) sentLines << line.mid(line.indexOf("> \x03") + 3);
        });
        answers = std::make_unique<AnswerRules>(*session, [this] { return nowMs; });
        QObject::connect(answers.get(), &AnswerRules::fired,
                         [this](int i, const QByteArray&) { fired << i; });
        session->setSpeedText(QStringLiteral("0"));
        session->start();
        ASSERT_TRUE(session->isMonitoring());
    }
    void TearDown() override {
        answers.reset();
        session.reset();
    }
    // Lets queued answers go out.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    PtyPair dev;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<AnswerRules> answers;
    qint64 nowMs = 0;
    QList<int> fired;
    QList<QByteArray> sentLines;
};

TEST_F(AnswerRulesTest, EachMatchingLineFiresOnceUnlessTheRuleStillRests) {
    answers->setRules({
        {QStringLiteral("login:*"), QStringLiteral("root"), 1000, true},
        {QStringLiteral("*ERROR*;*fail*"), QStringLiteral("reset"), 0, true},
    });
    answers->setEnabled(true);
    const struct {
        qint64 at;
        const char* line;
        QList<int> fires;
    } steps[] = {
        {0, "login: ", {0}},
        {10, "LOGIN:", {}},         // rests for 1000 ms
        {999, "login:", {}},
        {1000, "Login:", {0}},      // rested; letter case folded
        {1001, "an error here", {1}},
        {1001, "an error here", {1}}, // no pause: every line
        {1002, "FAILED", {1}},
        {1003, "a login: later", {}}, // the pattern is the whole line
        {1004, "nothing", {}},
    };
    for (const auto& s : steps) {
        fired.clear();
        nowMs = s.at;
        answers->lineReceived(s.line);
        settle();
        // As vectors: Qt 6.4 compares two empty int lists by memcmp on a null pointer.
        EXPECT_EQ(std::vector<int>(fired.cbegin(), fired.cend()),
                  std::vector<int>(s.fires.cbegin(), s.fires.cend()))
            << s.at << " " << s.line;
    }
    EXPECT_EQ(dev.read(5 + 5 + 6 * 3, 3000), QByteArray("root\rroot\rreset\rreset\rreset\r"));

    // Off: nothing fires, and a new list starts rested.
    answers->setEnabled(false);
    fired.clear();
    nowMs = 5000;
    answers->lineReceived("login:");
    settle();
    EXPECT_TRUE(fired.isEmpty());
    answers->setEnabled(true);
    answers->setRules({{QStringLiteral("login:"), QStringLiteral("root"), 100000, true}});
    answers->lineReceived("login:");
    settle();
    EXPECT_EQ(fired, QList<int>{0});
}

TEST_F(AnswerRulesTest, AnswersGoOutResolvedAsPreparedTextMessages) {
    settings.lineEnd = 3; // CR LF
    const QString frame = QStringLiteral("{#01}{#03}{#00}{#00}{#00}{#0A}{crc16modbus}");
    answers->setRules({
        {QStringLiteral("modbus"), frame, 0, false},
        {QStringLiteral("hello"), QStringLiteral("hi"), 0, true},
        {QStringLiteral("hello"), QStringLiteral("done{#0D}{#0A}"), 0, true}, // its own line end
        {QStringLiteral("\"press enter\""), QString(), 0, true},           // an Enter alone
        {QStringLiteral("bad"), QStringLiteral("\u6e29"), 0, true},          // no Windows-1252 byte
    });
    answers->setEnabled(true);
    for (const char* line : {"modbus", "hello", "press enter", "bad"})
        answers->lineReceived(line);
    settle();
    EXPECT_EQ(fired, (QList<int>{0, 1, 2, 3}));
    const QByteArray expected = QByteArray::fromHex("01030000000AC5CD") + "hi\r\ndone\r\n\r\n";
    EXPECT_EQ(dev.read(expected.size(), 3000), expected);
    EXPECT_EQ(dev.read(1, 200), QByteArray());
}

// The device's own lines set rules off; the echo of the answer, and lines
// sent by hand, never do, even with a rule that takes every line.
TEST_F(AnswerRulesTest, OnlyReceivedLinesCountNeverSentOnes) {
    answers->setRules({{QStringLiteral("*"), QStringLiteral("x"), 0, true}});
    answers->setEnabled(true);
    ASSERT_TRUE(dev.write("hello\r"));
    EXPECT_EQ(dev.read(2, 5000), QByteArray("x\r"));
    std::optional<Sender::Result> sent;
    session->sendText("by hand\r", [&](const Sender::Result& r) { sent = r; });
    ASSERT_TRUE(WaitFor([&] { return sent.has_value(); }));
    EXPECT_EQ(dev.read(8, 3000), QByteArray("by hand\r"));
    // The sent lines reach the log and the screen, and no answer follows them.
    ASSERT_TRUE(WaitFor([&] {
        session->drain();
        return sentLines.size() >= 2;
    }));
    EXPECT_EQ(dev.read(1, 500), QByteArray());
    EXPECT_EQ(fired, QList<int>{0});
    EXPECT_EQ(sentLines, (QList<QByteArray>{"x{#0D}", "by hand{#0D}"}));
}

// A device that says back what it gets cannot loop with a rule whose
// answer matches the rule itself; a rule set off too often rests for good,
// with one line, until the rules are switched on again.
TEST_F(AnswerRulesTest, NeitherAnEchoNorAFloodOfQuestionsKeepsARuleFiring) {
    QList<QByteArray> shown;
    QObject::connect(session.get(), &Session::linesReady,
                     [&](const QList<QByteArray>& l) { shown += l; });
    answers->setRules({{QStringLiteral("*ping*"), QStringLiteral("ping"), 0, true},
                       {QStringLiteral("ask"), QStringLiteral("ok"), 0, true}});
    answers->setEnabled(true);
    const auto receive = [&](qint64 at, const char* line) {
        fired.clear();
        nowMs = at;
        answers->lineReceived(line);
        settle();
        return std::vector<int>(fired.cbegin(), fired.cend());
    };
    EXPECT_EQ(receive(0, "ping"), std::vector<int>{0});
    EXPECT_EQ(receive(5, "ping"), std::vector<int>{}); // its own answer, said back
    EXPECT_EQ(receive(3000, "ping"), std::vector<int>{0}); // long after: a new question

    int answered = 0;
    for (int i = 0; i < 30; ++i) answered += int(receive(4000 + i * 10, "ask").size());
    EXPECT_EQ(answered, kMaxAnswerFiringsPerSecond);
    session->drain();
    int said = 0;
    for (const QByteArray& line : shown)
        said += line.contains("Answer rule 2 (ask) fired 20 times within a second: suspended");
    EXPECT_EQ(said, 1);
    EXPECT_EQ(receive(9000, "ask"), std::vector<int>{});
    answers->setEnabled(false);
    answers->setEnabled(true);
    EXPECT_EQ(receive(9100, "ask"), std::vector<int>{1});
}

// The whole way with the real clock: a prompt without a line end counts
// once the line time-out ends it.
TEST_F(AnswerRulesTest, LoginPromptIsAnsweredWithRoot) {
    AnswerRules real(*session);
    real.setRules({{QStringLiteral("*login:*"), QStringLiteral("root"), 1000, true}});
    real.setEnabled(true);
    ASSERT_TRUE(dev.write("Welcome to the box\r\nlogin: "));
    EXPECT_EQ(dev.read(5, 5000), QByteArray("root\r"));
    EXPECT_EQ(dev.read(1, 300), QByteArray());
    ASSERT_TRUE(WaitFor([&] {
        session->drain();
        return sentLines.contains("root{#0D}");
    }));
}

// With frame mode on a rule matches a frame's decoded words: an exception
// reply is answered, a normal reply is not.
TEST_F(AnswerRulesTest, ARuleMatchesAFramesDecodedText) {
    session->stop();
    settings.frameMode = QStringLiteral("fixed:5");
    settings.frameDecoder = QStringLiteral("modbus-rtu");
    session->start();
    ASSERT_TRUE(session->receiver().framing());
    AnswerRules real(*session);
    real.setRules({{QStringLiteral("\"*Illegal Data Address*\""), QStringLiteral("RESET"), 1000, true}});
    real.setEnabled(true);
    // A plain reply (its CRC is off, no matter) is not answered; 01 83 02 C0 F1 is the exception.
    ASSERT_TRUE(dev.write(QByteArray::fromHex("010302002A")));
    EXPECT_EQ(dev.read(1, 300), QByteArray());
    ASSERT_TRUE(dev.write(QByteArray::fromHex("018302C0F1")));
    EXPECT_EQ(dev.read(6, 5000), QByteArray("RESET\r"));
}

TEST(AnswerRuleStore, RulesComeBackAsStoredAndBadEntriesAreSkipped) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    const QList<AnswerRule> rules = {
        {QStringLiteral("*login:*"), QStringLiteral("root"), 1000, true},
        {QStringLiteral("\"a;b\";*ERROR*"), QStringLiteral("{#01}AT{crc16modbus}"), 0, false},
        {QStringLiteral("Passwort?"), QStringLiteral("gr\u00fc\u00dfe"), 250, true},
    };
    ASSERT_TRUE(store.write(QStringLiteral("f_settings_2"), AnswerRuleKeys(rules, true)));
    SettingsSnapshot ini = store.load();
    EXPECT_EQ(LoadAnswerRules(ini, 2), rules);
    EXPECT_TRUE(LoadAnswerRulesOn(ini, 2));
    EXPECT_TRUE(LoadAnswerRules(ini, 1).isEmpty());
    EXPECT_FALSE(LoadAnswerRulesOn(ini, 1));

    // Spaces at either end of an answer survive the store as the bytes they send.
    const QList<AnswerRule> spaced = {{QStringLiteral("x"), QStringLiteral("  a b "), 5, true}};
    ASSERT_TRUE(store.write(QStringLiteral("f_settings_2"), AnswerRuleKeys(spaced, false)));
    ini = store.load();
    const QList<AnswerRule> back = LoadAnswerRules(ini, 2);
    ASSERT_EQ(back.size(), 1);
    EXPECT_FALSE(LoadAnswerRulesOn(ini, 2));
    EXPECT_EQ(ParseSendText(back[0].answer, TextEncoding::Windows1252).bytes, QByteArray("  a b "));

    // A rule without a pattern, or a pause that does not read, as a user may leave it.
    ASSERT_TRUE(store.write(QStringLiteral("f_settings_2"),
                            {{QStringLiteral("answer_rules"), QStringLiteral("3")},
                             {QStringLiteral("answer_rule0_when"), QString()},
                             {QStringLiteral("answer_rule0_send"), QStringLiteral("lost")},
                             {QStringLiteral("answer_rule1_pause"), QStringLiteral("soon")},
                             {QStringLiteral("answer_rule2_when"), QStringLiteral("ok")},
                             {QStringLiteral("answer_rule2_pause"), QStringLiteral("-4")}}));
    const QList<AnswerRule> loose = LoadAnswerRules(store.load(), 2);
    ASSERT_EQ(loose.size(), 2);
    EXPECT_EQ(loose[0].pattern, rules[1].pattern);
    EXPECT_EQ(loose[0].pauseMs, 1000);
    EXPECT_FALSE(loose[0].appendLineEnd);
    EXPECT_EQ(loose[1].pattern, QStringLiteral("ok"));
    EXPECT_EQ(loose[1].pauseMs, 1000);
    EXPECT_TRUE(loose[1].appendLineEnd);
}

} // namespace

namespace {
struct StoredAnswersCase {
    const char* name;
    int count;   // the stored count
    int entries; // rules written, answer_rule0_..
    int loaded;
    qint64 leftOut; // 0: no notice
};

class StoredAnswerRules : public testing::TestWithParam<StoredAnswersCase> {};

// A file with more rules than the limit: the first ones are used and one
// line says how many were left out.
TEST_P(StoredAnswerRules, FirstRulesUpToTheLimitLoad) {
    const StoredAnswersCase& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QByteArray ini = "[f_settings_1]\nanswer_rules=" + QByteArray::number(row.count) + "\n";
    for (int i = 0; i < row.entries; ++i)
        ini += "answer_rule" + QByteArray::number(i) + "_when=*q" + QByteArray::number(i) +
               "*\nanswer_rule" + QByteArray::number(i) + "_send=a" + QByteArray::number(i) + "\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size());
    f.close();
    QString notice = QStringLiteral("stale");
    const QList<AnswerRule> rules = LoadAnswerRules(SettingsStore(path).load(), 1, &notice);
    ASSERT_EQ(rules.size(), row.loaded);
    for (int i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].pattern, QStringLiteral("*q%1*").arg(i));
        EXPECT_EQ(rules[i].answer, QStringLiteral("a%1").arg(i));
    }
    EXPECT_EQ(notice, row.leftOut == 0
                          ? QString()
                          : LeftOutNotice(kMaxAnswerRules, row.leftOut, "answer rules"));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StoredAnswerRules,
    testing::Values(StoredAnswersCase{"AtTheLimit", 64, 64, 64, 0},
                    StoredAnswersCase{"OneOver", 65, 65, 64, 1},
                    StoredAnswersCase{"CountFarPastTheEntries", 1000000, 70, 64, 1000000 - 64}),
    [](const testing::TestParamInfo<StoredAnswersCase>& info) {
        return std::string(info.param.name);
    });
} // namespace
