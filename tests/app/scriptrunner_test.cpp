// The script runner over a session, in-process: a pseudo-terminal plays the
// device, the test reads what the script sent and gives it lines.
#include "core/script/scriptrunner.h"
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Runs Lua scripts through a ScriptRunner on a live Session whose port is a pseudo-terminal, then
// checks the bytes sent, the result and the lines shown. SetUp opens the session first and builds
// the runner on it; run() puts the script in the temporary folder and starts it. The runner's
// finished signal fills result, which ended() waits for while the event loop turns. A test that
// runs more than one script has to reset result before each, or ended() returns at once with the
// previous one.
class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.folder = dir.path();
        Session::Clocks clocks;
        // Pauses the monitor takes through this clock cost the test no real time.
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        // The flag that a batch replaces the last line is ignored here, so shown keeps folded
        // repeats too; shows() needs no more than that.
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& lines, bool) { shown += lines; });
        session->start();
        ASSERT_TRUE(session->port1.isOpen());
        runner = std::make_unique<ScriptRunner>(*session);
        QObject::connect(runner.get(), &ScriptRunner::finished,
                         [this](const ScriptRunner::Result& r) { result = r; });
    }
    // A failed ASSERT in here returns from run() but not from the test, which then fails again at
    // its wait for the end.
    void run(const char* name, const QByteArray& script) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        // Closed before the start, so that no part of the script is still in the file's buffer
        // when the runner reads it.
        f.close();
        ASSERT_TRUE(runner->start(path));
    }
    // What the script sent, read while the event loop paces the sends.
    QByteArray received(qsizetype want, int ms = 5000) {
        QByteArray got;
        // The outcome of the wait is dropped on purpose: after a timeout the caller compares
        // whatever came, so a short or empty answer shows up in its own check.
        WaitFor(
            [&] {
                got += dev.read(1, 10);
                return got.size() >= want;
            },
            ms);
        return got;
    }
    bool ended(int ms = 10000) {
        return WaitFor([this] { return result.has_value(); }, ms);
    }
    bool shows(const QByteArray& text) {
        // Lines may still sit in the log buffer; the drain hands them to shown before the search.
        session->drain();
        for (const QByteArray& line : shown)
            if (line.endsWith(text)) return true;
        return false;
    }

    // Members are destroyed from last to first, so the runner goes before the session it was built
    // on, and the session before its settings, folder and device.
    PtyPair dev;
    QTemporaryDir dir;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<ScriptRunner> runner;
    std::optional<ScriptRunner::Result> result;
    QList<QByteArray> shown;
};

// Sends are paced byte by byte; a script's sends still go out whole, in
// order, never one inside another.
TEST_F(ScriptRunnerTest, SendsGoOutInOrderAndWhole) {
    // Lua turns \r into a carriage return, while {#0D} is left for send to resolve. The three
    // texts make 4 + 4 + 6 = 14 bytes. The closing expect keeps the script running until the test
    // has read them and answers DONE.
    run("sends.lua", "send('ONE\\r')\nsend('TWO{#0D}')\nsend('THREE\\r')\nexpect('DONE', 10000)\n");
    EXPECT_EQ(received(14), "ONE\rTWO\rTHREE\r");
    ASSERT_TRUE(dev.write("DONE\n"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Finished);
    EXPECT_EQ(result->status, 0);
    EXPECT_TRUE(shows("TWO{#0D}")); // echoed as a sent line
    EXPECT_TRUE(shows("Script sends.lua ended."));
}

// The lines of one read go one to each expect; the filter pattern folds
// case, the Lua pattern does not.
TEST_F(ScriptRunnerTest, ALineEachForExpectsOnOneRead) {
    run("reply.lua", "send('Q\\r')\n"
                     "local a = expect('first *', 5000)\n"
                     "local b = expect{lua='^SECOND %d+$', timeout=5000}\n"
                     "local c = expect{pattern='third;fourth', timeout=5000}\n"
                     "print(a, b, c)\n");
    ASSERT_EQ(received(2), "Q\r");
    // Four lines for three expects: "second 2" fails the Lua pattern on case and is passed over,
    // "SECOND 2" goes to b, and "FOURTH" meets the second alternative of 'third;fourth'.
    ASSERT_TRUE(dev.write("FIRST line\nsecond 2\nSECOND 2\nFOURTH\n"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Finished) << result->message.toStdString();
    EXPECT_TRUE(shows("FIRST line\tSECOND 2\tFOURTH"));
}

TEST_F(ScriptRunnerTest, ErrorsAndLimitsNameTheScriptsLine) {
    struct Row {
        const char* name;
        const char* script;
        ScriptRunner::Outcome outcome;
        // Compared as a prefix, so a row may stop before wording that comes from the system; an
        // empty string demands an empty message.
        const char* message;
    } rows[] = {
        {"loop.lua", "local n = 0\nwhile true do n = n + 1 end\n", ScriptRunner::Outcome::Error,
         "loop.lua:2: ran 300 ms without waiting (expect or sleep): stopped"},
        {"pattern.lua", "\nexpect{lua='(', timeout=10}\n", ScriptRunner::Outcome::Error,
         "pattern.lua:2: expect: unfinished capture"},
        {"both.lua", "expect{lua='a', pattern='b'}\n", ScriptRunner::Outcome::Error,
         "both.lua:1: expect: give either lua= or pattern="},
        {"set.lua", "set{speed=9600}\n", ScriptRunner::Outcome::Error,
         "set.lua:1: set: unknown setting 'speed' (baud, dtr, rts)"},
        // A pty has no modem lines: the failure is the script's error.
        {"dtr.lua", "set{dtr=true}\n", ScriptRunner::Outcome::Error, "dtr.lua:1: set: "},
        {"refused.lua", "send('\\u{2603}')\n", ScriptRunner::Outcome::Error,
         "refused.lua:1: send: "},
        {"missing.lua", nullptr, ScriptRunner::Outcome::Error, "missing.lua: cannot read: "},
        {"exit.lua", "exit(false)\n", ScriptRunner::Outcome::Exited, ""},
        {"timeout.lua", "if expect('X', 0) == nil then log('none') end\n",
         ScriptRunner::Outcome::ExpectFailed, "timeout.lua:1: expect \"X\" timed out after 0 ms"},
    };
    // loop.lua never waits, so it runs into this limit, and its expected message quotes the 300.
    runner->setMaxRunMs(300);
    for (const Row& r : rows) {
        result.reset();
        // A null script means the file is never written: start() still has to return true, and the
        // failure arrives as a result like the others.
        if (r.script)
            run(r.name, r.script);
        else
            ASSERT_TRUE(runner->start(dir.filePath(QString::fromLatin1(r.name))));
        ASSERT_TRUE(ended()) << r.name;
        EXPECT_EQ(result->outcome, r.outcome) << r.name;
        // Status is 1 for exit(false) and for a failed expect as well as for errors, so the
        // outcome is what tells them apart.
        EXPECT_EQ(result->status, 1) << r.name;
        if (*r.message)
            EXPECT_TRUE(result->message.startsWith(QString::fromUtf8(r.message)))
                << r.name << ": " << result->message.toStdString();
        else
            EXPECT_TRUE(result->message.isEmpty()) << r.name;
        EXPECT_FALSE(result->message.contains(QLatin1Char('\n'))) << r.name;
    }
    // The session goes on: a script after them all runs.
    result.reset();
    run("after.lua", "log('still here')\n");
    ASSERT_TRUE(ended());
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Finished);
    EXPECT_TRUE(shows("still here"));
}

TEST_F(ScriptRunnerTest, StopEndsAWaitAndNothingRunsAfter) {
    // Both waits last 60 s, far beyond the 10 s that ended() allows, so an end seen below comes
    // from stop().
    for (const char* wait : {"sleep(60000)", "expect('NEVER', 60000)"}) {
        result.reset();
        run("wait.lua", QByteArray(wait) + "\nsend('AFTER\\r')\n");
        ASSERT_TRUE(runner->running());
        // These 100 ms also give the script time to settle into its wait before it is stopped.
        EXPECT_FALSE(WaitFor([this] { return result.has_value(); }, 100)) << wait;
        runner->stop();
        ASSERT_TRUE(ended()) << wait;
        EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Stopped) << wait;
        EXPECT_EQ(result->status, 1);
        EXPECT_FALSE(runner->running());
        // The very line the expect was waiting for comes after the stop; it must not wake the
        // script, whose next step would send AFTER.
        ASSERT_TRUE(dev.write("NEVER\n"));
        EXPECT_EQ(received(1, 300), QByteArray()) << wait;
        EXPECT_TRUE(shows("Script wait.lua stopped."));
    }
}

} // namespace
