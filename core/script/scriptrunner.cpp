#include "core/script/scriptrunner.h"

#include "core/session/luapatterns.h"
#include "core/session/luasandbox.h"
#include "core/session/session.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Lines kept between a match and the script's next run; one read's worth.
constexpr qsizetype kMaxBacklog = 4096;
// The most read() asks for at once, and gathers while it waits.
constexpr lua_Integer kMaxReadBytes = 16 * 1024 * 1024;
// The run-time check costs a clock read every this many instructions.
constexpr int kHookInstructions = 100000;
// While a script computes, the event loop gets a turn this often: the port
// is still received, and Stop, closing or a signal reach the script.
constexpr int kEventsEveryMs = 50;
// A received line tried against expect's Lua pattern; a pattern that takes
// longer is the script's error, not a stall of the receive loop.
constexpr int kMaxLineMatchMs = 100;
// table.sort compares in C: it checks the time every this many compares.
constexpr int kComparesPerCheck = 4096;

ScriptRunner*& runnerOf(lua_State* L) {
    return *static_cast<ScriptRunner**>(lua_getextraspace(L));
}

QByteArray bytesAt(lua_State* L, int index) {
    size_t size = 0;
    const char* p = luaL_checklstring(L, index, &size);
    return QByteArray(p, qsizetype(size));
}

// Lua raises errors and yields with longjmp, past the destructors of C++
// values. So the API functions below run inside guarded(): an error of
// theirs is thrown as ScriptError (ArgumentError for an argument Lua should
// name itself), a wait returns kYield, and guarded() raises or yields once
// every C++ value of the function is gone.
struct ScriptError {
    QByteArray message;
};
struct ArgumentError {
    int index; // an integer was expected there
};
constexpr int kYield = -1;

template <int (*Body)(lua_State*)>
int guarded(lua_State* L) {
    int results = 0;
    int badArgument = 0;
    bool failed = false;
    try {
        results = Body(L);
    } catch (const ScriptError& e) {
        lua_pushlstring(L, e.message.constData(), size_t(e.message.size()));
        failed = true;
    } catch (const ArgumentError& e) {
        badArgument = e.index;
    }
    // Only plain values from here on.
    if (failed) {
        // As luaL_error does: the place first.
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
        return lua_error(L);
    }
    if (badArgument != 0) luaL_checkinteger(L, badArgument); // raises Lua's own message
    if (results == kYield) return lua_yield(L, 0);
    return results;
}

// A number of milliseconds, whole and not negative.
int msAt(lua_State* L, int index, const char* what) {
    int isNumber = 0;
    // Accepts what Lua can turn into an integer, so 250, 250.0 and "250" pass and 2.5 raises the
    // argument error.
    const lua_Integer ms = lua_tointegerx(L, index, &isNumber);
    if (!isNumber) throw ArgumentError{index};
    if (ms < 0 || ms > INT_MAX)
        throw ScriptError{QByteArray(what) + ": " + QByteArray::number(int(ms)) + " ms is out of range"};
    return int(ms);
}

// The level of the script's function that made the C call running now.
int scriptLevel(lua_State* L) {
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "l", &ar);
        if (ar.currentline > 0) return level;
    }
    return 1;
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}
} // namespace

struct ScriptRunner::Api {
    static ScriptRunner& self(lua_State* L) { return *runnerOf(L); }

    // A send that failed in the background is the script's error at its
    // next call.
    static void checkSends(lua_State* L) {
        ScriptRunner& r = self(L);
        if (!r.m_sendFailure.isEmpty()) {
            const QByteArray why = r.m_sendFailure.toUtf8();
            // Cleared before the throw, so one failure is raised once and a script that catches it
            // with pcall can go on.
            r.m_sendFailure.clear();
            throw ScriptError{"send failed: " + why};
        }
    }

    // Returns to the script without waiting for the bytes to leave. The text is queued, and
    // sendNext() is called here only when no send is under way, as the callback of a running one
    // takes the next itself.
    static int send(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        const QByteArray text = bytesAt(L, 1);
        if (!r.m_session.portOpen()) throw ScriptError{"send: the port is not open"};
        const SendBytes bytes =
            r.m_session.terminal().prepare(QString::fromUtf8(text), EntryMode::Text, false);
        if (!bytes.ok()) throw ScriptError{"send: " + bytes.error.toUtf8()};
        if (bytes.bytes.isEmpty()) return 0;
        r.m_sendQueue.append(bytes.bytes);
        if (!r.m_sending) r.sendNext();
        return 0;
    }

    // Gives the script the matching line, or nil after a time-out. A line already in the backlog
    // is returned at once; otherwise the function yields and resume(1) supplies the value.
    static int expect(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        QByteArray pattern;
        bool lua = false;
        lua_Integer timeout = kDefaultExpectMs;
        if (lua_istable(L, 1)) {
            const int luaType = lua_getfield(L, 1, "lua");
            const int plainType = lua_getfield(L, 1, "pattern");
            if ((luaType == LUA_TNIL) == (plainType == LUA_TNIL))
                throw ScriptError{"expect: give either lua= or pattern="};
            lua = luaType != LUA_TNIL;
            pattern = bytesAt(L, lua ? -2 : -1);
            lua_pop(L, 2);
            if (lua_getfield(L, 1, "timeout") != LUA_TNIL) timeout = msAt(L, -1, "expect");
            lua_pop(L, 1);
        } else {
            pattern = bytesAt(L, 1);
            if (!lua_isnoneornil(L, 2)) timeout = msAt(L, 2, "expect");
        }
        if (lua) {
            // A malformed pattern is the script's error here, not at the first line.
            lua_rawgeti(L, LUA_REGISTRYINDEX, r.m_findRef);
            lua_pushliteral(L, "");
            lua_pushlstring(L, pattern.constData(), size_t(pattern.size()));
            // Without the protected call Lua's error would jump out of this function past the
            // destructor of pattern.
            if (lua_pcall(L, 2, 0, 0) != LUA_OK)
                throw ScriptError{"expect: " + QByteArray(lua_tostring(L, -1))};
        }
        r.m_pattern = pattern;
        r.m_luaPattern = lua;
        r.m_filter = lua ? CompiledList()
                         : CompiledList(QString::fromUtf8(pattern), CompiledList::Ignore);
        // Lines that came with the last match are the first after this call.
        while (!r.m_backlog.isEmpty()) {
            // Lines that do not match are dropped for good. With A, B and C held, an expect that
            // matches B returns it at once, and the next expect in the same run starts at C.
            const QByteArray line = r.m_backlog.takeFirst();
            if (r.matches(line)) {
                r.m_lastFailure.clear();
                lua_pushlstring(L, line.constData(), size_t(line.size()));
                return 1;
            }
        }
        luaL_where(L, 1);
        r.m_expectWhere = QString::fromUtf8(lua_tostring(L, -1));
        lua_pop(L, 1);
        r.m_expectMs = int(timeout);
        r.m_wait = Wait::Expect;
        r.m_timer.start(r.m_expectMs);
        return kYield;
    }

    // read(n [, ms]): the next n bytes received, or what came within ms.
    static int read(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        const lua_Integer n = luaL_checkinteger(L, 1);
        if (n <= 0 || n > kMaxReadBytes)
            throw ScriptError{"read: " + QByteArray::number(qint64(n)) + " bytes is out of range (1 to " +
                              QByteArray::number(kMaxReadBytes) + ")"};
        const int timeout = lua_isnoneornil(L, 2) ? kDefaultExpectMs : msAt(L, 2, "read");
        r.m_wantBytes = qsizetype(n);
        r.m_sequence.clear();
        return r.waitForBytes(L, timeout, QStringLiteral("read %1 bytes").arg(n));
    }

    // expect_bytes("01 03" [, ms]): waits for that byte sequence; returns the
    // bytes received up to and with it, or nil.
    static int expectBytes(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        const QByteArray hex = bytesAt(L, 1);
        const SendBytes bytes = ParseHexEntry(QString::fromUtf8(hex));
        if (!bytes.ok()) throw ScriptError{"expect_bytes: " + bytes.error.toUtf8()};
        if (bytes.bytes.isEmpty()) throw ScriptError{"expect_bytes: no bytes given"};
        const int timeout = lua_isnoneornil(L, 2) ? kDefaultExpectMs : msAt(L, 2, "expect_bytes");
        r.m_wantBytes = 0;
        r.m_sequence = bytes.bytes;
        return r.waitForBytes(L, timeout,
                              QStringLiteral("expect_bytes \"%1\"").arg(QString::fromUtf8(hex)));
    }

    // expect_frame([ms]): the next frame's bytes, its named values as a
    // table and its line; nil after ms.
    static int expectFrame(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        const int timeout = lua_isnoneornil(L, 1) ? kDefaultExpectMs : msAt(L, 1, "expect_frame");
        if (!r.m_session.receiver().framing())
            throw ScriptError{"expect_frame: frame mode is off (frame_mode of the settings)"};
        if (!r.m_frameBacklog.isEmpty()) {
            r.m_lastFailure.clear();
            return pushFrame(L, r.m_frameBacklog.takeFirst());
        }
        luaL_where(L, 1);
        r.m_expectWhere = QString::fromUtf8(lua_tostring(L, -1)) + QStringLiteral("expect_frame");
        lua_pop(L, 1);
        r.m_expectMs = timeout;
        r.m_wait = Wait::Frame;
        r.m_timer.start(timeout);
        return kYield;
    }

    static int pushFrame(lua_State* L, const DecodedFrame& frame) {
        lua_pushlstring(L, frame.bytes.constData(), size_t(frame.bytes.size()));
        lua_createtable(L, 0, int(frame.line.values.size()));
        for (const NamedValue& v : frame.line.values) {
            const QByteArray name = v.name.toUtf8();
            // Register values and counts are whole: integers in Lua, as read.
            if (std::trunc(v.value) == v.value && std::abs(v.value) < 9.0e15)
                lua_pushinteger(L, lua_Integer(v.value));
            else
                lua_pushnumber(L, lua_Number(v.value));
            lua_setfield(L, -2, name.constData());
        }
        lua_pushlstring(L, frame.line.text.constData(), size_t(frame.line.text.size()));
        return 3;
    }

    // The wait is not Expect, so what arrives during the sleep is not kept for a later expect.
    static int sleep(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        const int ms = msAt(L, 1, "sleep");
        r.m_wait = Wait::Sleep;
        r.m_timer.start(ms);
        return kYield;
    }

    static int log(lua_State* L) {
        self(L).m_session.addLine(bytesAt(L, 1));
        return 0;
    }

    // print() as log(): its values apart by tabs, joined by Lua (a value's
    // __tostring may raise an error).
    static int print(lua_State* L) {
        const int n = lua_gettop(L);
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 1; i <= n; ++i) {
            if (i > 1) luaL_addchar(&b, '\t');
            luaL_tolstring(L, i, nullptr);
            luaL_addvalue(&b);
        }
        luaL_pushresult(&b);
        size_t size = 0;
        const char* p = lua_tolstring(L, -1, &size);
        self(L).m_session.addLine(QByteArray(p, qsizetype(size)));
        return 0;
    }

    static int set(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        Session& s = r.m_session;
        luaL_checktype(L, 1, LUA_TTABLE);
        // Unknown keys are typing errors, not options to ignore.
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            lua_pop(L, 1);
            const char* key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
            if (qstrcmp(key, "baud") != 0 && qstrcmp(key, "dtr") != 0 && qstrcmp(key, "rts") != 0 &&
                qstrcmp(key, "speed") != 0)
                throw ScriptError{"set: unknown setting '" + QByteArray(luaL_tolstring(L, -1, nullptr)) +
                                  "' (baud, dtr, rts, speed)"};
        }
        // The pause per character of the sends that follow; 0 writes each in one piece.
        if (lua_getfield(L, 1, "speed") != LUA_TNIL) {
            const lua_Integer ms = luaL_checkinteger(L, -1);
            if (ms < 0 || ms > 10000)
                throw ScriptError{"set: speed " + QByteArray::number(qint64(ms)) +
                                  " is out of range (0 to 10000 ms per character)"};
            s.setSpeedText(QString::number(ms));
        }
        lua_pop(L, 1);
        if (!s.port1.isOpen()) throw ScriptError{"set: the port is not open"};
        if (lua_getfield(L, 1, "baud") != LUA_TNIL) {
            const lua_Integer baud = luaL_checkinteger(L, -1);
            if (baud <= 0 || baud > INT_MAX)
                throw ScriptError{"set: baud " + QByteArray::number(int(baud)) + " is out of range"};
            const PortError e = s.setBaudRate(int(baud));
            if (!e.ok())
                throw ScriptError{"set: baud " + QByteArray::number(int(baud)) + ": " + e.text.toUtf8()};
        }
        lua_pop(L, 1);
        bool rts = s.rtsLine();
        bool dtr = s.dtrLine();
        const bool hasRts = lua_getfield(L, 1, "rts") != LUA_TNIL;
        if (hasRts) rts = lua_toboolean(L, -1);
        const bool hasDtr = lua_getfield(L, 1, "dtr") != LUA_TNIL;
        if (hasDtr) dtr = lua_toboolean(L, -1);
        lua_pop(L, 2);
        if (hasRts || hasDtr) {
            s.setModemLines(rts, dtr);
            if (!s.port1.lastOk())
                throw ScriptError{"set: " + s.port1.lastErrorText().toUtf8()};
            // The window only greys the boxes; a script asked for the line.
            if (!s.port1.hasModemLines())
                throw ScriptError{"set: " + s.port1.modemLineError().toUtf8()};
        }
        return 0;
    }

    // send_file{path=..., protocol="ymodem"}: the file by lrzsz; returns
    // true and the result line, or false and the error line.
    static int sendFile(lua_State* L) {
        checkSends(L);
        ScriptRunner& r = self(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            lua_pop(L, 1);
            const char* key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
            if (qstrcmp(key, "path") != 0 && qstrcmp(key, "protocol") != 0)
                throw ScriptError{"send_file: unknown field '" +
                                  QByteArray(luaL_tolstring(L, -1, nullptr)) + "' (path, protocol)"};
        }
        if (lua_getfield(L, 1, "path") != LUA_TSTRING) throw ScriptError{"send_file: path= is missing"};
        const QString path = QString::fromUtf8(bytesAt(L, -1));
        QString name = QStringLiteral("zmodem");
        if (lua_getfield(L, 1, "protocol") != LUA_TNIL) name = QString::fromUtf8(bytesAt(L, -1));
        lua_pop(L, 2);
        const std::optional<TransferProtocol> protocol = TransferProtocolFromName(name);
        if (!protocol)
            throw ScriptError{"send_file: unknown protocol '" + name.toUtf8() +
                              "' (xmodem, xmodem-1k, ymodem, zmodem)"};
        if (!r.m_session.port1.isOpen()) throw ScriptError{"send_file: the port is not open"};
        r.m_wait = Wait::Transfer;
        if (!r.m_session.transfer().send(path, *protocol)) {
            r.m_wait = Wait::None;
            throw ScriptError{"send_file: " + r.m_transferLine.toUtf8()};
        }
        return kYield;
    }

    static int sendBreak(lua_State* L) {
        checkSends(L);
        Session& s = self(L).m_session;
        if (!s.port1.isOpen()) throw ScriptError{"send_break: the port is not open"};
        const QString text = s.sendBreak();
        if (!s.port1.lastOk()) throw ScriptError{"send_break: " + text.toUtf8()};
        return 0;
    }

    // Yields and is not resumed: resume() sees m_exitAsked and ends the run, so nothing after the
    // call runs. true or no argument gives status 0 and false gives 1; integers are held to
    // 0..255, so 300 becomes 255 and -1 becomes 0.
    static int exit(lua_State* L) {
        ScriptRunner& r = self(L);
        int status = 0;
        if (lua_isboolean(L, 1))
            status = lua_toboolean(L, 1) ? 0 : 1;
        else if (!lua_isnoneornil(L, 1))
            status = int(std::clamp<lua_Integer>(luaL_checkinteger(L, 1), 0, 255));
        r.m_exitAsked = true;
        r.m_exitStatus = status;
        return kYield;
    }

    // True once the running script must end: stop() was asked (from the
    // event loop's turn here), or it ran too long without waiting.
    static bool mustEnd(ScriptRunner& r) {
        if (r.m_stopAsked || r.m_overdue) return true;
        if (r.m_eventsClock.elapsed() >= kEventsEveryMs) {
            QElapsedTimer away;
            away.start();
            QCoreApplication::processEvents();
            r.m_awayMs += away.elapsed();
            r.m_eventsClock.start();
        }
        if (r.m_runClock.elapsed() - r.m_awayMs > r.m_maxRunMs) r.m_overdue = true;
        if (!r.m_stopAsked && !r.m_overdue) return false;
        // From now on every instruction fails, so a pcall cannot catch the
        // end and go on.
        lua_sethook(r.m_thread, &hook, LUA_MASKCOUNT, 1);
        return true;
    }

    static void pushEndReason(const ScriptRunner& r, lua_State* L, int level) {
        luaL_where(L, level);
        if (r.m_stopAsked)
            lua_pushliteral(L, "stopped");
        else
            lua_pushfstring(L, "ran %d ms without waiting (expect or sleep): stopped", r.m_maxRunMs);
        lua_concat(L, 2);
    }

    static void hook(lua_State* L, lua_Debug*) {
        ScriptRunner& r = self(L);
        if (!mustEnd(r)) return;
        // The place of the running function itself: there is no caller here.
        pushEndReason(r, L, 0);
        lua_error(L);
    }

    // The check of long C calls (pattern matching, sorting).
    static bool check(void* context, lua_State* L) {
        ScriptRunner& r = *static_cast<ScriptRunner*>(context);
        if (r.m_inResume) {
            if (!mustEnd(r)) return false;
            pushEndReason(r, L, scriptLevel(L));
            return true;
        }
        if (r.m_matchClock.elapsed() <= kMaxLineMatchMs) return false;
        lua_pushfstring(L, "took more than %d ms on a received line", kMaxLineMatchMs);
        return true;
    }

    static int lessThan(lua_State* L) {
        ScriptRunner& r = self(L);
        if (++r.m_compares % kComparesPerCheck == 0 && check(&r, L)) return lua_error(L);
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }

    // table.sort: without an order function it gets one that checks.
    static int sort(lua_State* L) {
        if (lua_isnoneornil(L, 2)) {
            lua_settop(L, 1);
            lua_pushcfunction(L, lessThan);
        }
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 0);
        return 0;
    }

    // An error raised by the hook reaches xpcall's handler with hooks off:
    // a handler that loops would never end. Once the script must end, the
    // handler is left out.
    static int handlerUnlessEnding(lua_State* L) {
        const ScriptRunner& r = self(L);
        if (r.m_stopAsked || r.m_overdue) return 1;
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 1);
        return 1;
    }

    static int xpcallDone(lua_State* L, int, lua_KContext) { return lua_gettop(L); }

    static int xpcall(lua_State* L) {
        luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, handlerUnlessEnding, 1);
        lua_replace(L, 2);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        // With a continuation, so the protected function may still wait.
        lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, xpcallDone);
        return lua_gettop(L);
    }



    static int panic(lua_State* L) {
        std::fprintf(stderr, "quillon: unprotected error in a script's state: %s\n",
                     lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?");
        return 0;
    }
};

ScriptRunner::ScriptRunner(Session& session, QObject* parent) : QObject(parent), m_session(session) {
    qRegisterMetaType<ScriptRunner::Result>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScriptRunner::onTimer);
    connect(&m_session, &Session::rawLine, this, &ScriptRunner::onRawLine);
    connect(&m_session, &Session::received, this, &ScriptRunner::onBytes);
    connect(&m_session.receiver(), &ReceivePipeline::frameDecoded, this, &ScriptRunner::onFrame);
    connect(&m_session.transfer(), &FileTransfer::finished, this,
            [this](FileTransfer::Outcome outcome, const QString& line) {
                m_transferLine = line;
                if (m_wait != Wait::Transfer || !m_thread) return;
                // It may end inside a call of ours: the script goes on after it.
                QMetaObject::invokeMethod(
                    this,
                    [this, ok = outcome == FileTransfer::Outcome::Done, line] {
                        if (m_wait != Wait::Transfer || !m_thread || m_inResume) return;
                        m_wait = Wait::None;
                        lua_pushboolean(m_thread, ok);
                        const QByteArray text = line.toUtf8();
                        lua_pushlstring(m_thread, text.constData(), size_t(text.size()));
                        resume(2);
                    },
                    Qt::QueuedConnection);
            });
}

void ScriptRunner::onFrame(const DecodedFrame& frame) {
    if (!m_running || m_ending) return;
    if (m_wait != Wait::Frame) {
        // Frames after the one that ended the wait, before the script runs.
        if (m_frameReady && m_frameBacklog.size() < kMaxBacklog) m_frameBacklog.append(frame);
        return;
    }
    m_timer.stop();
    m_wait = Wait::None;
    m_lastFailure.clear();
    m_frameReady = true;
    QMetaObject::invokeMethod(
        this,
        [this, frame] {
            if (!m_frameReady || !m_thread || m_inResume) return;
            resume(Api::pushFrame(m_thread, frame));
        },
        Qt::QueuedConnection);
}

int ScriptRunner::waitForBytes(lua_State* L, int timeoutMs, const QString& what) {
    // What came with the last match is the first after this call.
    QByteArray result;
    if (bytesDone(result)) {
        lua_pushlstring(L, result.constData(), size_t(result.size()));
        return 1;
    }
    luaL_where(L, 1);
    m_expectWhere = QString::fromUtf8(lua_tostring(L, -1)) + what;
    lua_pop(L, 1);
    m_expectMs = timeoutMs;
    m_wait = Wait::Bytes;
    m_timer.start(timeoutMs);
    return kYield;
}

bool ScriptRunner::bytesDone(QByteArray& result) {
    if (m_wantBytes > 0) {
        if (m_bytes.size() < m_wantBytes) return false;
        result = m_bytes.left(m_wantBytes);
        m_bytes.remove(0, m_wantBytes);
        return true;
    }
    const qsizetype at = m_bytes.indexOf(m_sequence);
    if (at < 0) {
        // Only a tail that may begin the sequence is worth keeping.
        if (m_bytes.size() > kMaxReadBytes) m_bytes.remove(0, m_bytes.size() - m_sequence.size());
        return false;
    }
    const qsizetype end = at + m_sequence.size();
    result = m_bytes.left(end);
    m_bytes.remove(0, end);
    return true;
}

void ScriptRunner::onBytes(const QByteArray& chunk) {
    if (!m_running || m_ending) return;
    if (m_wait != Wait::Bytes) {
        // Bytes after a finished read wait for the script's next call.
        if (m_bytesReady && m_bytes.size() < kMaxReadBytes) m_bytes += chunk;
        return;
    }
    m_bytes += chunk;
    QByteArray result;
    if (!bytesDone(result)) return;
    m_timer.stop();
    m_wait = Wait::None;
    m_lastFailure.clear();
    m_bytesReady = true;
    // Chunks come from inside the receive loop: the script runs after it.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (!m_bytesReady || !m_thread || m_inResume) return;
            lua_pushlstring(m_thread, result.constData(), size_t(result.size()));
            resume(1);
        },
        Qt::QueuedConnection);
}

ScriptRunner::~ScriptRunner() {
    // The session is held by reference and called here, so it must outlive the runner.
    m_session.wantRawLines(this, false);
    closeState();
}

// lua_close also frees the thread, so both pointers go together; a null m_thread tells onTimer()
// and a queued resume that the run is over. Must not run while lua_resume is on the call stack.
void ScriptRunner::closeState() {
    if (m_lua) lua_close(m_lua);
    m_lua = nullptr;
    m_thread = nullptr;
}

bool ScriptRunner::start(const QString& path) {
    if (m_running) return false;
    m_running = true;
    m_ending = false;
    m_name = QFileInfo(path).fileName();
    m_wait = Wait::None;
    m_lastFailure.clear();
    m_backlog.clear();
    m_lineReady = false;
    m_frameBacklog.clear();
    m_frameReady = false;
    m_sendQueue.clear();
    m_sendFailure.clear();
    m_exitAsked = false;
    m_exitStatus = 0;
    m_stopAsked = false;
    Q_EMIT started(m_name);

    QByteArray source;
    const QString unreadable = ReadScriptFile(path, kMaxScriptMb, &source);
    if (!unreadable.isEmpty()) {
        end({Outcome::Error, 1, QStringLiteral("%1: cannot read: %2").arg(m_name, unreadable)});
        return true;
    }
    // A "#!" line stays out of the chunk, but keeps the line numbers.
    if (source.startsWith('#')) {
        const qsizetype eol = source.indexOf('\n');
        source.replace(0, eol < 0 ? source.size() : eol, QByteArray());
    }
    m_memory = {0, size_t(m_maxMemoryMb) << 20, &m_inResume};
    m_lua = lua_newstate(&BoundedLuaAlloc, &m_memory);
    lua_atpanic(m_lua, &Api::panic);
    runnerOf(m_lua) = this;
    OpenSafeLibraries(m_lua);
    lua_getglobal(m_lua, LUA_STRLIBNAME);
    InstallCheckedPatterns(m_lua, &Api::check, this);
    // string.find as installed, whatever the script does to its globals.
    lua_getfield(m_lua, -1, "find");
    m_findRef = luaL_ref(m_lua, LUA_REGISTRYINDEX);
    lua_pop(m_lua, 1);
    lua_getglobal(m_lua, LUA_TABLIBNAME);
    lua_getfield(m_lua, -1, "sort");
    lua_pushcclosure(m_lua, &Api::sort, 1);
    lua_setfield(m_lua, -2, "sort");
    lua_pop(m_lua, 1);
    for (const luaL_Reg& f : {luaL_Reg{"xpcall", &Api::xpcall}, luaL_Reg{"setmetatable", &SetmetatableWithoutFinalizers}}) {
        lua_getglobal(m_lua, f.name);
        lua_pushcclosure(m_lua, f.func, 1);
        lua_setglobal(m_lua, f.name);
    }
    const luaL_Reg api[] = {{"send", guarded<Api::send>},   {"expect", guarded<Api::expect>},
                            {"sleep", guarded<Api::sleep>}, {"log", guarded<Api::log>},
                            {"print", guarded<Api::print>}, {"set", guarded<Api::set>},
                            {"send_break", guarded<Api::sendBreak>}, {"exit", guarded<Api::exit>},
                            {"read", guarded<Api::read>},
                            {"expect_bytes", guarded<Api::expectBytes>},
                            {"expect_frame", guarded<Api::expectFrame>},
                            {"send_file", guarded<Api::sendFile>}};
    for (const luaL_Reg& f : api) {
        lua_pushcfunction(m_lua, f.func);
        lua_setglobal(m_lua, f.name);
    }
    // The new thread shares the extra space's runner pointer.
    m_thread = lua_newthread(m_lua);
    luaL_ref(m_lua, LUA_REGISTRYINDEX);
    lua_sethook(m_thread, &Api::hook, LUA_MASKCOUNT, kHookInstructions);
    const QByteArray chunkName = '@' + m_name.toUtf8();
    if (luaL_loadbufferx(m_thread, source.constData(), size_t(source.size()), chunkName.constData(),
                         "t") != LUA_OK) {
        end({Outcome::Error, 1, oneLine(QString::fromUtf8(lua_tostring(m_thread, -1)))});
        return true;
    }
    resume(0);
    return true;
}

void ScriptRunner::stop() {
    if (!m_running || m_ending) return;
    if (m_wait == Wait::Transfer) m_session.transfer().abort();
    if (m_inResume) {
        m_stopAsked = true;
        return;
    }
    end(stoppedResult());
}

ScriptRunner::Result ScriptRunner::stoppedResult() const {
    return {Outcome::Stopped, 1, QStringLiteral("%1: stopped").arg(m_name)};
}

void ScriptRunner::resume(int nargs) {
    m_inResume = true;
    m_overdue = false;
    m_awayMs = 0;
    m_runClock.start();
    m_eventsClock.start();
    int results = 0;
    const int status = lua_resume(m_thread, m_lua, nargs, &results);
    m_inResume = false;
    m_backlog.clear();
    m_lineReady = false;
    m_frameBacklog.clear();
    m_frameReady = false;
    // Bytes left over are the next call's only if it came at once.
    if (m_wait != Wait::Bytes) m_bytes.clear();
    m_bytesReady = false;
    if (m_stopAsked) {
        m_stopAsked = false;
        end(stoppedResult());
        return;
    }
    if (status == LUA_YIELD) {
        lua_pop(m_thread, results);
        if (m_exitAsked) {
            m_timer.stop();
            m_wait = Wait::None;
            endAfterSends({Outcome::Exited, m_exitStatus, QString()});
            return;
        }
        m_session.wantRawLines(this, m_wait == Wait::Expect);
        return;
    }
    if (status == LUA_OK) {
        endAfterSends(m_lastFailure.isEmpty() ? Result{}
                                              : Result{Outcome::ExpectFailed, 1, m_lastFailure});
        return;
    }
    QString why;
    if (status == LUA_ERRMEM)
        why = QStringLiteral("%1: out of memory: a script may use %2 MB").arg(m_name).arg(m_maxMemoryMb);
    else if (const char* text = lua_tostring(m_thread, -1))
        why = QString::fromUtf8(text);
    else
        why = QStringLiteral("%1: error object is a %2 value")
                  .arg(m_name, QString::fromUtf8(luaL_typename(m_thread, -1)));
    end({Outcome::Error, 1, oneLine(why)});
}

// Holds the result back while a send is under way; the callback in sendNext() then works off the
// queue and calls end(). With no send running the queue is empty too, so the script ends at once.
void ScriptRunner::endAfterSends(Result result) {
    if (!m_sending) {
        end(std::move(result));
        return;
    }
    m_wait = Wait::Sends;
    m_pendingEnd = std::move(result);
    m_session.wantRawLines(this, false);
}

void ScriptRunner::end(Result result) {
    if (m_ending) return;
    m_ending = true;
    m_timer.stop();
    m_wait = Wait::None;
    m_sendQueue.clear();
    m_backlog.clear();
    m_lineReady = false;
    m_frameBacklog.clear();
    m_frameReady = false;
    m_filter = CompiledList();
    m_session.wantRawLines(this, false);
    closeState();
    m_session.addLine(endText(m_name, result).toUtf8());
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            m_running = false;
            m_ending = false;
            Q_EMIT finished(result);
        },
        Qt::QueuedConnection);
}

QString ScriptRunner::endText(const QString& name, const Result& result) {
    const bool failed = result.outcome == Outcome::ExpectFailed || result.outcome == Outcome::Error;
    return failed ? QStringLiteral("ERROR: ") + endSummary(name, result) : endSummary(name, result);
}

QString ScriptRunner::endSummary(const QString& name, const Result& result) {
    switch (result.outcome) {
    case Outcome::Finished:
        return QStringLiteral("Script %1 ended.").arg(name);
    case Outcome::Exited:
        return QStringLiteral("Script %1 ended with status %2.").arg(name).arg(result.status);
    case Outcome::Stopped:
        return QStringLiteral("Script %1 stopped.").arg(name);
    case Outcome::ExpectFailed:
    case Outcome::Error:
        break;
    }
    return QStringLiteral("Script %1 failed: %2").arg(name, result.message);
}

bool ScriptRunner::matches(const QByteArray& line) {
    if (!m_luaPattern) return m_filter.matches(line);
    m_matchClock.start();
    lua_rawgeti(m_lua, LUA_REGISTRYINDEX, m_findRef);
    lua_pushlstring(m_lua, line.constData(), size_t(line.size()));
    lua_pushlstring(m_lua, m_pattern.constData(), size_t(m_pattern.size()));
    // The pattern was tried when expect took it; a failure now is no match,
    // unless it took too long: then every line would.
    const int status = lua_pcall(m_lua, 2, 1, 0);
    const bool found = status == LUA_OK && !lua_isnil(m_lua, -1);
    if (status != LUA_OK && m_matchClock.elapsed() > kMaxLineMatchMs && m_wait == Wait::Expect) {
        m_timer.stop();
        m_wait = Wait::None;
        const QString why = m_expectWhere +
                            QStringLiteral("expect lua \"%1\": the pattern %2")
                                .arg(QString::fromUtf8(m_pattern), QString::fromUtf8(lua_tostring(m_lua, -1)));
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                if (m_running && !m_ending && m_wait == Wait::None && !m_inResume)
                    end({Outcome::Error, 1, why});
            },
            Qt::QueuedConnection);
    }
    lua_pop(m_lua, 1);
    return found;
}

void ScriptRunner::onRawLine(const QByteArray& line) {
    if (m_lineReady) {
        if (m_backlog.size() < kMaxBacklog) m_backlog.append(line);
        return;
    }
    if (m_wait != Wait::Expect || !matches(line)) return;
    m_timer.stop();
    m_wait = Wait::None;
    m_lastFailure.clear();
    m_lineReady = true;
    // Raw lines come from inside the receive loop: the script runs after it.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            if (!m_lineReady || !m_thread || m_inResume) return;
            lua_pushlstring(m_thread, line.constData(), size_t(line.size()));
            resume(1);
        },
        Qt::QueuedConnection);
}

void ScriptRunner::onTimer() {
    if (!m_thread || m_inResume) return;
    const Wait was = std::exchange(m_wait, Wait::None);
    if (was == Wait::Sleep) {
        resume(0);
    } else if (was == Wait::Bytes) {
        // read() gives what came; expect_bytes() nil, as expect does.
        if (m_wantBytes > 0) {
            const QByteArray got = std::exchange(m_bytes, QByteArray());
            lua_pushlstring(m_thread, got.constData(), size_t(got.size()));
        } else {
            m_lastFailure = m_expectWhere + QStringLiteral(" timed out after %1 ms").arg(m_expectMs);
            m_bytes.clear();
            lua_pushnil(m_thread);
        }
        resume(1);
    } else if (was == Wait::Frame) {
        m_lastFailure = m_expectWhere + QStringLiteral(" timed out after %1 ms").arg(m_expectMs);
        lua_pushnil(m_thread);
        resume(1);
    } else if (was == Wait::Expect) {
        const QString shown = m_luaPattern ? QStringLiteral("expect lua \"%1\"")
                                           : QStringLiteral("expect \"%1\"");
        m_lastFailure = m_expectWhere + shown.arg(QString::fromUtf8(m_pattern)) +
                        QStringLiteral(" timed out after %1 ms").arg(m_expectMs);
        m_session.wantRawLines(this, false);
        lua_pushnil(m_thread);
        resume(1);
    }
}

void ScriptRunner::sendNext() {
    if (m_sendQueue.isEmpty()) return;
    m_sending = true;
    QPointer<ScriptRunner> self(this);
    m_session.sendText(m_sendQueue.takeFirst(), [self](const Sender::Result& r) {
        if (!self) return;
        self->m_sending = false;
        if (!r.ok()) {
            self->m_sendQueue.clear();
            self->m_sendFailure = r.reason().isEmpty() ? QStringLiteral("the port closed") : r.reason();
        }
        if (self->m_wait == Wait::Sends) {
            if (!self->m_sendQueue.isEmpty()) {
                self->sendNext();
                return;
            }
            Result result = self->m_pendingEnd;
            if (!self->m_sendFailure.isEmpty() && result.status == 0)
                result = {Outcome::Error, 1,
                          QStringLiteral("%1: send failed: %2").arg(self->m_name, self->m_sendFailure)};
            self->end(result);
            return;
        }
        self->sendNext();
    });
}
