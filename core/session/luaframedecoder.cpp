/*
 * Runs a user's Lua script as a frame decoder, with a time limit on each call. load builds the
 * state, swaps in guarded versions of some library functions, runs the chunk once and checks that
 * on_frame exists; decode then calls on_frame through run, which the chunk went through too. run
 * starts the clock and sets the instruction hook; the hook, the pattern matcher and the default
 * sort comparison all ask Api::overdue, which latches m_overdue for the rest of that call. The
 * callbacks find their decoder through the state's extra space or a context pointer, so it must
 * not move while the state lives.
 */
#include "core/session/luaframedecoder.h"

#include "core/session/luapatterns.h"
#include "core/session/luasandbox.h"

#include <QFileInfo>

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>

namespace {
// The time is looked at every this many instructions.
constexpr int kHookInstructions = 1000;
// Looking at the clock on each comparison would slow a sort down, so it is read on every 4096th.
constexpr int kComparesPerCheck = 4096;
// Values taken from one frame at most; a table of millions is no reading.
constexpr int kMaxValues = 4096;

// The pointer sits in the memory Lua keeps in front of each lua_State. A new coroutine gets a copy
// of the main thread's, so this works with its L too.
LuaFrameDecoder*& decoderOf(lua_State* L) {
    return *static_cast<LuaFrameDecoder**>(lua_getextraspace(L));
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}
} // namespace

struct LuaFrameDecoder::Api {
    static LuaFrameDecoder& self(lua_State* L) { return *decoderOf(L); }

    static bool overdue(LuaFrameDecoder& d) {
        if (!d.m_overdue && d.m_clock.elapsed() > d.m_maxMs) {
            d.m_overdue = true;
            // Every instruction fails from now on: a pcall cannot hold it.
            lua_sethook(d.m_lua, &hook, LUA_MASKCOUNT, 1);
        }
        return d.m_overdue;
    }

    static void hook(lua_State* L, lua_Debug*) {
        if (!overdue(self(L))) return;
        // Level 0 is the function that was running, so the message begins with its source and
        // line.
        luaL_where(L, 0);
        lua_pushfstring(L, "ran more than %d ms on a frame", self(L).m_maxMs);
        lua_concat(L, 2);
        lua_error(L);
    }

    static bool check(void* context, lua_State* L) {
        LuaFrameDecoder& d = *static_cast<LuaFrameDecoder*>(context);
        if (!overdue(d)) return false;
        lua_pushfstring(L, "ran more than %d ms on a frame", d.m_maxMs);
        return true;
    }

    // The default order of table.sort, as a C function. Without it the sort would compare numbers
    // and strings inside C, where no instructions are counted and the hook does not run.
    static int lessThan(lua_State* L) {
        LuaFrameDecoder& d = self(L);
        if (++d.m_compares % kComparesPerCheck == 0 && check(&d, L)) return lua_error(L);
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }

    static int sort(lua_State* L) {
        if (lua_isnoneornil(L, 2)) {
            lua_settop(L, 1);
            lua_pushcfunction(L, lessThan);
        }
        // Upvalue 1 is the library's own sort; it goes below the arguments and is called with
        // them.
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 0);
        return 0;
    }

    // A handler runs with hooks off once the hook raised: left out then.
    static int handlerUnlessEnding(lua_State* L) {
        // Hands the error message on unchanged, as it is the value on top of the stack.
        if (self(L).m_overdue) return 1;
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 1);
        return 1;
    }

    static int xpcall(lua_State* L) {
        luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, handlerUnlessEnding, 1);
        // The wrapped handler takes the place of the script's own at index 2 before the library's
        // xpcall sees it.
        lua_replace(L, 2);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }



    static int panic(lua_State* L) {
        std::fprintf(stderr, "quillon: unprotected error in a frame decoder's state: %s\n",
                     lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?");
        return 0;
    }
};

LuaFrameDecoder::~LuaFrameDecoder() {
    // Closing still frees through the allocator, so it happens in this body, while m_memory
    // exists, and with the bound flag off.
    m_running = false;
    if (m_lua) lua_close(m_lua);
}

std::unique_ptr<LuaFrameDecoder> LuaFrameDecoder::load(const QString& path, QString& error,
                                                       int maxMemoryMb, int maxMs) {
    std::unique_ptr<LuaFrameDecoder> d(new LuaFrameDecoder);
    d->m_name = QFileInfo(path).fileName();
    d->m_maxMs = maxMs;
    // Megabytes to bytes: 64 becomes 67108864.
    d->m_memory.limit = size_t(maxMemoryMb) << 20;
    d->m_memory.bounded = &d->m_running;
    const QString said = QStringLiteral("Lua decoder %1: ").arg(d->m_name);
    QByteArray source;
    const QString unreadable = ReadScriptFile(path, kLuaMaxScriptMb, &source);
    if (!unreadable.isEmpty()) {
        error = said + QStringLiteral("cannot read: ") + unreadable;
        return nullptr;
    }
    if (source.startsWith('#')) {
        const qsizetype eol = source.indexOf('\n');
        // The newline stays, so line numbers in error messages still agree with the file.
        source.replace(0, eol < 0 ? source.size() : eol, QByteArray());
    }
    lua_State* L = lua_newstate(&BoundedLuaAlloc, &d->m_memory);
    if (!L) {
        error = said + QStringLiteral("no memory");
        return nullptr;
    }
    d->m_lua = L;
    lua_atpanic(L, &Api::panic);
    // Has to be set before any script code runs, because the hook and the wrappers reach the
    // decoder through it.
    decoderOf(L) = d.get();
    OpenSafeLibraries(L);
    lua_getglobal(L, LUA_STRLIBNAME);
    InstallCheckedPatterns(L, &Api::check, d.get());
    lua_pop(L, 1);
    lua_getglobal(L, LUA_TABLIBNAME);
    lua_getfield(L, -1, "sort");
    // The library's function, on top of the stack, becomes the wrapper's upvalue 1.
    lua_pushcclosure(L, &Api::sort, 1);
    lua_setfield(L, -2, "sort");
    lua_pop(L, 1);
    for (const luaL_Reg& f :
         {luaL_Reg{"xpcall", &Api::xpcall}, luaL_Reg{"setmetatable", &SetmetatableWithoutFinalizers}}) {
        lua_getglobal(L, f.name);
        lua_pushcclosure(L, f.func, 1);
        lua_setglobal(L, f.name);
    }
    // The '@' tells Lua that the name is a file's, so messages read as name:line. Mode "t" below
    // refuses precompiled chunks.
    const QByteArray chunkName = '@' + d->m_name.toUtf8();
    if (luaL_loadbufferx(L, source.constData(), size_t(source.size()), chunkName.constData(),
                         "t") != LUA_OK) {
        error = said + oneLine(QString::fromUtf8(lua_tostring(L, -1)));
        return nullptr;
    }
    if (!d->run(0, 0)) {
        error = said + oneLine(QString::fromUtf8(lua_tostring(L, -1)));
        return nullptr;
    }
    if (lua_getglobal(L, "on_frame") != LUA_TFUNCTION) {
        error = said + QStringLiteral("defines no function on_frame(bytes)");
        return nullptr;
    }
    lua_pop(L, 1);
    return d;
}

bool LuaFrameDecoder::run(int nargs, int nresults) {
    m_running = true;
    // Both are reset for each call, so the limit is per frame and not a sum over frames.
    m_overdue = false;
    m_clock.start();
    lua_sethook(m_lua, &Api::hook, LUA_MASKCOUNT, kHookInstructions);
    const int status = lua_pcall(m_lua, nargs, nresults, 0);
    lua_sethook(m_lua, nullptr, 0, 0);
    m_running = false;
    if (status == LUA_OK) return true;
    // An error value may be a table or nil. Putting a string in its place lets the callers read a
    // text from the top of the stack.
    if (lua_type(m_lua, -1) != LUA_TSTRING) {
        lua_pop(m_lua, 1);
        lua_pushstring(m_lua, status == LUA_ERRMEM ? "not enough memory" : "an error without text");
    }
    return false;
}

CustomFrameDecoder::Result LuaFrameDecoder::decode(QByteArrayView frame) {
    Result result;
    lua_State* L = m_lua;
    // An empty stack puts the two results at indexes 1 and 2, where they are read below. Lua fills
    // in nil for a result the script left out.
    lua_settop(L, 0);
    lua_getglobal(L, "on_frame");
    lua_pushlstring(L, frame.data(), size_t(frame.size()));
    if (!run(1, 2)) {
        result.error = QStringLiteral("Lua decoder %1: %2; frames go on without it")
                           .arg(m_name, oneLine(QString::fromUtf8(lua_tostring(L, -1))));
        lua_settop(L, 0);
        return result;
    }
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        size_t size = 0;
        // A number is turned into a string in place, which does no harm for a plain result slot.
        const char* text = lua_tolstring(L, 1, &size);
        result.text = oneLine(QString::fromUtf8(text, qsizetype(size)));
    }
    if (lua_istable(L, 2)) {
        lua_pushnil(L);
        while (lua_next(L, 2) != 0 && result.values.size() < kMaxValues) {
            // A copy of the key: lua_tostring would change the key itself.
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TNUMBER)
                result.values.append(
                    {QString::fromUtf8(lua_tostring(L, -2)), double(lua_tonumber(L, -1))});
            // Drops the value and leaves the key, which lua_next needs to go on.
            lua_pop(L, 1);
        }
        // lua_next promises no order, so sorting keeps the values in the same places from frame to
        // frame.
        std::sort(result.values.begin(), result.values.end(),
                  [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });
    }
    lua_settop(L, 0);
    // What the call left behind is taken back between frames.
    return result;
}
