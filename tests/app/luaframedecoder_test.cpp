/*
 * Writes small Lua scripts to a temporary directory, loads them as frame decoders and checks the
 * text, named values or error that comes back. A script passes two stages: load runs the whole
 * chunk and wants an on_frame function, then decode calls that function with the bytes of a frame.
 * A failure is a string at both stages, in the error argument at load and in the result at decode,
 * so one table of bad scripts can cover both.
 */
#include "core/script/luaframedecoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kMemoryMb = 16;

class LuaDecoder : public ::testing::Test {
protected:
    QString write(const QByteArray& source) {
        const QString path = dir.filePath(QStringLiteral("dec.lua"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The file is closed when f goes out of scope, so the script is fully written before load
        // opens the path. The name is the same for every script, which is why the expected
        // messages can say dec.lua.
        f.write(source);
        return path;
    }
    std::unique_ptr<LuaFrameDecoder> load(const QByteArray& source, QString& error) {
        return LuaFrameDecoder::load(write(source), error, kMemoryMb);
    }
    QTemporaryDir dir;
};

TEST_F(LuaDecoder, ReturnsTextAndNamedValuesInNameOrder) {
    QString error;
    const auto d = load("local n = 0\n"
                        "function on_frame(b)\n"
                        "  n = n + 1\n"
                        "  local t = string.unpack('<i2', b, 2) / 10\n"
                        "  return string.format('#%d temp %.1f', n, t),\n"
                        "         {temp = t, kind = b:byte(1), ignored = 'text'}\n"
                        "end\n",
                        error);
    ASSERT_TRUE(d) << error.toStdString();
    // Byte 1 is the kind, 7. From byte 2 on, E7 FF is a little-endian signed 16-bit number, 0xFFE7
    // = -25, and a tenth of it is -2.5. The string under "ignored" is not a number and must be
    // missing from the values.
    CustomFrameDecoder::Result r = d->decode(QByteArray::fromHex("07E7FF"));
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.text, QStringLiteral("#1 temp -2.5"));
    EXPECT_EQ(r.values,
              (QList<NamedValue>{{QStringLiteral("kind"), 7}, {QStringLiteral("temp"), -2.5}}));
    // State lives from frame to frame; no values and no text are fine.
    r = d->decode(QByteArray::fromHex("010100"));
    EXPECT_EQ(r.text, QStringLiteral("#2 temp 0.1"));
    const auto quiet = load("function on_frame(b) end", error);
    ASSERT_TRUE(quiet);
    r = quiet->decode("x");
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.text, QString());
    EXPECT_TRUE(r.values.isEmpty());
}

// A file that cannot serve says why at load; one that fails on a frame says
// so once, naming the place, and within the time limit when it loops, even
// inside pcall, a pattern that backtracks or a finalizer.
TEST_F(LuaDecoder, FailuresAreOneLineAndALoopIsCutShort) {
    // Each row sets just one of the two messages: a script either fails to load or loads and then
    // fails on its first frame.
    struct Case {
        const char* name;
        QByteArray source;
        const char* loadError; // part of it; null: loads
        const char* frameError;
    };
    // The hard rows get round a simple limit. An error raised inside pcall is caught and the outer
    // loop goes on, so the limit must strike again. The pattern backtracks inside one C function,
    // where Lua's instruction count hook does not fire. The memory row adds 64 * 1000 bytes a
    // step, so 16 MB is gone after some 250 steps.
    const Case cases[] = {
        {"syntax", "function on_frame(b) return end end", "Lua decoder dec.lua: dec.lua:1:",
         nullptr},
        {"no on_frame", "x = 1", "Lua decoder dec.lua: defines no function on_frame(bytes)",
         nullptr},
        {"chunk loops", "while true do end", "ran more than 100 ms on a frame", nullptr},
        {"no io", "function on_frame(b) io.open('/etc/passwd') end", nullptr,
         "dec.lua:1: attempt to index a nil value (global 'io')"},
        {"error", "function on_frame(b)\n  error('no such frame')\nend", nullptr,
         "Lua decoder dec.lua: dec.lua:2: no such frame; frames go on without it"},
        {"loop", "function on_frame(b) while true do end end", nullptr,
         "ran more than 100 ms on a frame"},
        {"loop in pcall",
         "function on_frame(b) while true do pcall(function() while true do end end) end end",
         nullptr, "ran more than 100 ms on a frame"},
        {"pattern",
         "function on_frame(b) return (('a'):rep(40)):find(('a*'):rep(20) .. 'b') end", nullptr,
         "ran more than 100 ms on a frame"},
        {"memory", "function on_frame(b) local t = {} while true do t[#t + 1] = b:rep(1000) end end",
         nullptr, "not enough memory"},
        {"finalizer", "function on_frame(b) setmetatable({}, {__gc = function() end}) end",
         nullptr, "__gc finalizers are not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        QElapsedTimer took;
        took.start();
        const auto d = load(c.source, error);
        if (c.loadError) {
            EXPECT_FALSE(d);
            EXPECT_TRUE(error.contains(QLatin1String(c.loadError))) << error.toStdString();
            EXPECT_FALSE(error.contains(QLatin1Char('\n')));
            continue;
        }
        ASSERT_TRUE(d) << error.toStdString();
        const CustomFrameDecoder::Result r = d->decode(QByteArray(64, 'a'));
        EXPECT_TRUE(r.error.contains(QLatin1String(c.frameError))) << r.error.toStdString();
        EXPECT_TRUE(r.error.endsWith(QLatin1String("; frames go on without it")))
            << r.error.toStdString();
        // The bound is far above the 100 ms limit so that a slow machine still passes, yet a
        // script that is never stopped cannot. The time covers load and decode together.
        EXPECT_LT(took.elapsed(), 5000);
    }
}

TEST_F(LuaDecoder, OnlyARegularFileIsRead) {
    QString error;
    EXPECT_FALSE(LuaFrameDecoder::load(dir.filePath(QStringLiteral("none.lua")), error, kMemoryMb));
    EXPECT_TRUE(error.startsWith(QLatin1String("Lua decoder none.lua: cannot read: ")))
        << error.toStdString();
    // /dev/zero opens and reads without an error but has no end, so it has to be refused for what
    // it is and not for a failed read.
    EXPECT_FALSE(LuaFrameDecoder::load(QStringLiteral("/dev/zero"), error, kMemoryMb));
    EXPECT_EQ(error, QStringLiteral("Lua decoder zero: cannot read: it is a device, not a script file"));
}

} // namespace
