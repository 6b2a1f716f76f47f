// The script runner over a session, in-process: a pseudo-terminal plays the
// device, the test reads what the script sent and gives it lines.
#include "core/script/scriptrunner.h"
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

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
        const char* message;
    } rows[] = {
        {"loop.lua", "local n = 0\nwhile true do n = n + 1 end\n", ScriptRunner::Outcome::Error,
         "loop.lua:2: ran 300 ms without waiting (expect or sleep): stopped"},
        // Neither a pcall nor an error handler holds the end.
        {"pcall.lua", "while true do pcall(function() while true do end end) end\n",
         ScriptRunner::Outcome::Error, "pcall.lua:1: ran 300 ms without waiting (expect or sleep): stopped"},
        {"xpcall.lua", "while true do xpcall(function() while true do end end, function() while true do end end) end\n",
         ScriptRunner::Outcome::Error, "xpcall.lua:1: ran 300 ms without waiting (expect or sleep): stopped"},
        {"finalizer.lua", "setmetatable({}, {__gc = function() while true do end end})\n",
         ScriptRunner::Outcome::Error, "finalizer.lua:1: setmetatable: __gc finalizers are not available"},
        // One C call that would backtrack for hours, or sort for seconds.
        {"find.lua", "\nstring.find(('a'):rep(30), ('a*'):rep(14) .. 'b')\n", ScriptRunner::Outcome::Error,
         "find.lua:2: ran 300 ms without waiting (expect or sleep): stopped"},
        {"gsub.lua", "local s = ('a'):rep(30)\nwhile true do pcall(string.gsub, s, ('a*'):rep(14) .. 'b', '') end\n",
         ScriptRunner::Outcome::Error, "gsub.lua:2: ran 300 ms without waiting (expect or sleep): stopped"},
        {"sort.lua", "local t = {}\nfor j = 0, 9 do for i = 1, 100000 do t[j * 100000 + i] = (i * 7919) % 100003 end sleep(0) end\n"
                     "table.sort(t)\n",
         ScriptRunner::Outcome::Error, "sort.lua:3: ran 300 ms without waiting (expect or sleep): stopped"},
        // Memory: many small blocks, or one large one.
        {"memory.lua", "local t = {}\nfor i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end\n",
         ScriptRunner::Outcome::Error, "memory.lua: out of memory: a script may use 32 MB"},
        {"rep.lua", "local s = ('x'):rep(1e9)\n", ScriptRunner::Outcome::Error,
         "rep.lua: out of memory: a script may use 32 MB"},
        {"pattern.lua", "\nexpect{lua='(', timeout=10}\n", ScriptRunner::Outcome::Error,
         "pattern.lua:2: expect: unfinished capture"},
        {"both.lua", "expect{lua='a', pattern='b'}\n", ScriptRunner::Outcome::Error,
         "both.lua:1: expect: give either lua= or pattern="},
        {"set.lua", "set{speeed=0}\n", ScriptRunner::Outcome::Error,
         "set.lua:1: set: unknown setting 'speeed' (baud, dtr, rts, speed)"},
        // A pty has no modem lines: the failure is the script's error.
        {"dtr.lua", "set{dtr=true}\n", ScriptRunner::Outcome::Error, "dtr.lua:1: set: "},
        {"refused.lua", "send('\\u{2603}')\n", ScriptRunner::Outcome::Error,
         "refused.lua:1: send: "},
        {"missing.lua", nullptr, ScriptRunner::Outcome::Error, "missing.lua: cannot read: "},
        {"exit.lua", "exit(false)\n", ScriptRunner::Outcome::Exited, ""},
        {"timeout.lua", "if expect('X', 0) == nil then log('none') end\n",
         ScriptRunner::Outcome::ExpectFailed, "timeout.lua:1: expect \"X\" timed out after 0 ms"},
    };
    runner->setMaxRunMs(300);
    runner->setMaxMemoryMb(32);
    for (const Row& r : rows) {
        result.reset();
        if (r.script)
            run(r.name, r.script);
        else
            ASSERT_TRUE(runner->start(dir.filePath(QString::fromLatin1(r.name))));
        ASSERT_TRUE(ended()) << r.name;
        EXPECT_EQ(result->outcome, r.outcome) << r.name;
        EXPECT_EQ(result->status, 1) << r.name;
        if (*r.message)
            EXPECT_TRUE(result->message.startsWith(QString::fromUtf8(r.message)))
                << r.name << ": " << result->message.toStdString();
        else
            EXPECT_TRUE(result->message.isEmpty()) << r.name;
        EXPECT_FALSE(result->message.contains(QLatin1Char('\n'))) << r.name;
    }
    // The session goes on: a script after them all runs, and may catch
    // running out of memory.
    result.reset();
    run("after.lua", "assert(not pcall(string.rep, 'x', 1e9))\n"
                     "assert(xpcall(function() sleep(1) return true end, print))\nlog('still here')\n");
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

// A script computing in one loop or one C call still lets the session
// receive and show lines, and Stop ends it at once.
TEST_F(ScriptRunnerTest, StopEndsAComputingScriptThatLetsTheSessionGoOn) {
    runner->setMaxRunMs(600000);
    for (const char* script : {"while true do pcall(function() while true do end end) end\n",
                               "string.find(('a'):rep(30), ('a*'):rep(14) .. 'b')\n"}) {
        result.reset();
        shown.clear();
        bool shownWhileRunning = false;
        QObject timers;
        QTimer::singleShot(50, &timers, [this] { dev.write("DURING\n"); });
        QTimer::singleShot(800, &timers, [&] {
            shownWhileRunning = shows("DURING");
            runner->stop();
        });
        QElapsedTimer clock;
        clock.start();
        run("compute.lua", script);
        ASSERT_TRUE(ended()) << script;
        EXPECT_LT(clock.elapsed(), 5000) << script;
        EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Stopped) << script;
        EXPECT_TRUE(shownWhileRunning) << script;
        EXPECT_TRUE(shows("Script compute.lua stopped.")) << script;
    }
}

// expect's Lua pattern is tried on each received line from the receive
// loop: one that would take hours there ends the script instead.
TEST_F(ScriptRunnerTest, AnExpectPatternTooSlowForAReceivedLineIsTheScriptsError) {
    run("slow.lua", "\nexpect{lua = ('a*'):rep(14) .. 'b', timeout = 60000}\n");
    ASSERT_TRUE(dev.write(QByteArray(30, 'a') + "\n"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Error);
    EXPECT_TRUE(result->message.startsWith(
        QStringLiteral("slow.lua:2: expect lua \"a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\": the pattern took more than")))
        << result->message.toStdString();
}

// Script files that are not files are refused at once, without reading.
TEST_F(ScriptRunnerTest, AScriptThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
    const QString fifo = dir.filePath(QStringLiteral("fifo.lua"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = dir.filePath(QStringLiteral("large.lua"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize((qint64(ScriptRunner::kMaxScriptMb) << 20) + 1)); // sparse
    }
    const QString folder = dir.filePath(QStringLiteral("folder.lua"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const struct {
        QString path;
        const char* message;
    } rows[] = {
        {fifo, "fifo.lua: cannot read: it is a FIFO, not a script file"},
        {QStringLiteral("/dev/zero"), "zero: cannot read: it is a device, not a script file"},
        {folder, "folder.lua: cannot read: it is a folder, not a script file"},
        {large, "large.lua: cannot read: 16777217 bytes, more than the 16 MB a script file may have"},
    };
    for (const auto& r : rows) {
        result.reset();
        ASSERT_TRUE(runner->start(r.path));
        ASSERT_TRUE(ended()) << r.message;
        EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Error);
        EXPECT_EQ(result->message, QString::fromUtf8(r.message));
    }
}

// A binary exchange: the frame leaves in one write at speed 0, and the reply
// is read as bytes, split however the device wrote it.
TEST_F(ScriptRunnerTest, AFrameGoesOutInOnePieceAndTheReplyIsReadAsBytes) {
    run("bytes.lua",
        "set{speed = 0}\n"
        "send('{#01}{#03}{#00}{#00}{#00}{#0A}{crc16modbus}')\n"
        "local head = expect_bytes('01 03', 3000)\n"
        "local rest = read(5, 3000)\n"
        "local short = read(8, 300)\n"
        "local none = expect_bytes('FF FF', 200)\n"
        "print(#head, rest:byte(1), rest:byte(5), #short, none == nil)\n");
    // One read of the whole request: at speed 0 nothing paces it.
    QByteArray request;
    ASSERT_TRUE(WaitFor([&] {
        request += dev.read(64, 10);
        return request.size() >= 8;
    }));
    EXPECT_EQ(request.toHex(), "01030000000ac5cd");
    // Junk first, then the reply in pieces, then less than the last read asks for.
    ASSERT_TRUE(dev.write(QByteArray("\x7f\x01", 2)));
    QTest::qWait(30);
    ASSERT_TRUE(dev.write(QByteArray("\x03\x02\x00", 3)));
    QTest::qWait(30);
    ASSERT_TRUE(dev.write(QByteArray("\x2a\x38\x66\xaa\xbb", 5)));
    ASSERT_TRUE(ended());
    // As with expect, the last wait that timed out is the script's failure.
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::ExpectFailed);
    EXPECT_EQ(result->message, QStringLiteral("bytes.lua:6: expect_bytes \"FF FF\" timed out after 200 ms"));
    // 3 bytes up to the sequence (junk included), the next 5, then the 2 left.
    EXPECT_TRUE(shows("3\t2\t102\t2\ttrue")) << shown.join('|').toStdString();
}

// With frame mode on, expect_frame gives each frame after the call once:
// bytes, named values and line; two frames of one read go to two calls, and
// a wait that times out gives nil and is the script's failure if last.
TEST_F(ScriptRunnerTest, ExpectFrameGivesEachFrameWithItsValues) {
    session->stop();
    settings.frameMode = QStringLiteral("fixed:3");
    settings.frameDecoder = QStringLiteral("lua");
    const QString decoder = dir.filePath(QStringLiteral("dec.lua"));
    QFile f(decoder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("function on_frame(b) return 'kind ' .. b:byte(1), {v = b:byte(2) * 256 + b:byte(3)} end");
    f.close();
    settings.frameLua = decoder;
    session->start();
    ASSERT_TRUE(session->receiver().framing());
    run("frames.lua",
        "send('go')\n"
        "local a, va, la = expect_frame(3000)\n"
        "local b, vb, lb = expect_frame(3000)\n"
        "print(a:byte(1), va.v, la)\n"
        "print(b:byte(1), vb.v, lb)\n"
        "local none = expect_frame(100)\n"
        "print(none == nil)\n");
    EXPECT_EQ(received(2), QByteArray("go"));
    ASSERT_TRUE(dev.write(QByteArray::fromHex("0100070201F4")));
    ASSERT_TRUE(ended());
    EXPECT_EQ(result->outcome, ScriptRunner::Outcome::ExpectFailed);
    EXPECT_EQ(result->message, QStringLiteral("frames.lua:6: expect_frame timed out after 100 ms"));
    EXPECT_TRUE(shows("1\t7\t01 00 07  | kind 1")) << shown.join('|').toStdString();
    EXPECT_TRUE(shows("2\t500\t02 01 F4  | kind 2")) << shown.join('|').toStdString();
    EXPECT_TRUE(shows("true"));
}

TEST_F(ScriptRunnerTest, ByteFunctionsRefuseWhatTheyCannotWaitFor) {
    const struct {
        const char* name;
        const char* script;
        const char* message;
    } rows[] = {
        {"n.lua", "read(0)\n", "n.lua:1: read: 0 bytes is out of range (1 to 16777216)"},
        {"hex.lua", "expect_bytes('01 0G')\n", "hex.lua:1: expect_bytes: "},
        {"speed.lua", "set{speed = -1}\n",
         "speed.lua:1: set: speed -1 is out of range (0 to 10000 ms per character)"},
        {"frame.lua", "expect_frame(100)\n",
         "frame.lua:1: expect_frame: frame mode is off (frame_mode of the settings)"},
    };
    for (const auto& r : rows) {
        result.reset();
        run(r.name, r.script);
        ASSERT_TRUE(ended()) << r.name;
        EXPECT_EQ(result->outcome, ScriptRunner::Outcome::Error) << r.name;
        EXPECT_TRUE(result->message.startsWith(QString::fromUtf8(r.message)))
            << result->message.toStdString();
    }
}

} // namespace
