// The checked pattern functions against Lua's own: the same results and
// errors for the same calls, and an end to a match that would run for hours.
#include "core/session/luapatterns.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

// One Lua state with the base, string and table libraries. Without a check it keeps Lua's own
// pattern functions; with one, the checked functions are installed over them. The state is owned
// here and closed with the object.
struct State {
    explicit State(PatternCheck check = nullptr, void* context = nullptr) : L(luaL_newstate()) {
        luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
        luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
        luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
        lua_settop(L, 0);
        // The string table must be on top of the stack for the install. Method calls such as
        // ('x'):find look their function up in this same table, so they reach the checked versions
        // too.
        if (check) {
            lua_getglobal(L, LUA_STRLIBNAME);
            InstallCheckedPatterns(L, check, context);
            lua_pop(L, 1);
        }
    }
    ~State() { lua_close(L); }

    // The chunk's results as text, or its error.
    std::string run(const std::string& chunk) {
        // Results of the call before are dropped, so that everything on the stack after lua_pcall
        // belongs to this chunk.
        lua_settop(L, 0);
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK) return "load: " + std::string(lua_tostring(L, -1));
        if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) return "error: " + std::string(lua_tostring(L, -1));
        std::string out;
        for (int i = 1; i <= lua_gettop(L); ++i) {
            out += luaL_typename(L, i);
            out += '=';
            // luaL_tolstring pushes the text it returns. Without the pop below, lua_gettop would
            // grow and the loop would take its own strings for results. The type goes in front so
            // that 7 and '7' differ: ('hello world'):find('o') gives "number=5 number=5 ".
            out += luaL_tolstring(L, i, nullptr);
            lua_pop(L, 1);
            out += ' ';
        }
        return out;
    }

    lua_State* L;
};

// With a check that never ends a match, a difference from the stock state can only come from the
// pattern functions themselves.
bool neverStop(void*, lua_State*) {
    return false;
}

TEST(LuaPatterns, GiveLuasOwnResultsAndErrors) {
    // Many calls sit on an edge. In 'hello' an empty pattern is found from 6, one past the end, as
    // 6 and 5, but not from 10. Forty open captures exceed Lua's usual limit of 32. Doubled
    // backslashes reach Lua as single ones, so '\\0' is a zero byte there.
    const char* const calls[] = {
        // find: positions, init, plain, anchors, captures
        "return ('hello world'):find('o')", "return ('hello world'):find('o', 6)",
        "return ('hello world'):find('o', -3)", "return ('hello'):find('', 10)",
        "return ('hello'):find('', 6)", "return ('hello'):find('l+')", "return ('a.b'):find('.', 1, true)",
        "return ('a+b'):find('+', 1)", "return ('hello'):find('^h(.)(l*)')", "return ('hello'):find('^e')",
        "return ('hello'):find('o$')", "return ('a$b'):find('$b')", "return ('key = val'):find('()(%w+)()')",
        "return ('x\\0y'):find('\\0')", "return ('x\\0y'):find('%z')", "return (''):find('')",
        // match: classes, sets, quantifiers
        "return ('  OK 42\\r'):match('^%s*(%u+)%s+(%d+)')", "return ('abc123'):match('%a+')",
        "return ('abc123'):match('%A+')", "return ('a-b]c'):match('[%]%-]+')",
        "return ('hex: 0x1Fg'):match('0x(%x+)')", "return ('tabs\\t!'):match('%p')",
        "return ('Mixed'):match('[^%l]')", "return ('2024-01-02'):match('(%d+)-(%d+)-(%d+)')",
        "return ('aaa'):match('a-')", "return ('aaa'):match('a-$')", "return ('ab'):match('a?b')",
        "return ('b'):match('a?b')", "return ('[x]'):match('[[]')", "return ('z'):match('[a-]')",
        "return ('-'):match('[a-]')", "return ('\\200\\201'):match('[\\200-\\210]+')",
        "return ('THE (quick) fox'):match('%f[%a]%a+%f[%A]', 2)", "return ('f(a(b)c)d'):match('%b()')",
        "return ('hello hello'):match('(h%a+) %1')", "return ('abab'):match('((a)(b))%1')",
        "return ('x'):match('()')", "return ('abc'):match('.-b')",
        // gmatch
        "local r = {} for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do r[#r+1] = k .. v end return table.concat(r, ';')",
        "local r = {} for w in ('one two'):gmatch('%a*') do r[#r+1] = '[' .. w .. ']' end return table.concat(r)",
        "local r = {} for w in ('one two three'):gmatch('%a+', 5) do r[#r+1] = w end return table.concat(r, ',')",
        "local r = {} for p in ('abc'):gmatch('()') do r[#r+1] = p end return table.concat(r, ',')",
        "local r = {} for w in ('^a^a'):gmatch('^a') do r[#r+1] = w end return #r",
        // gsub: strings, tables, functions, counts, anchors
        "return ('hello world'):gsub('o', '0')", "return ('hello'):gsub('', '-')",
        "return ('hello world'):gsub('(%w+)', '<%1>')", "return ('abc'):gsub('%w', '%0%0')",
        "return ('abc'):gsub('b', '%%')", "return ('abc'):gsub('()b', '%1')",
        "return ('a b c'):gsub('%w', 'x', 2)", "return ('aaa'):gsub('^a', 'b')",
        "return ('$x $y'):gsub('%$(%w)', {x = 'one', y = false})",
        "return ('1 2 3'):gsub('%d', function(d) if d ~= '2' then return d * 2 end end)",
        "return ('abc'):gsub('b', 7)", "return ('abc'):gsub('x', 'y')",
        // errors
        "return ('x'):find('%')", "return ('x'):find('[a')", "return ('x'):find('(')",
        "return ('x'):find(')')", "return ('x'):find('%1')", "return ('x'):find('%b')",
        "return ('x'):find('%fa')", "return ('x'):gsub('x', '%2')", "return ('x'):gsub('x', '%y')",
        "return ('x'):gsub('x', {x = {}})", "return ('x'):gsub('x', true)",
        "return ('x'):find(('('):rep(40))", "return ('x'):find(('x?'):rep(300))",
        "return string.find()", "return ('x'):find('x', 'y')",
    };
    State stock;
    State checked(&neverStop);
    // Error texts are compared whole, position included. That works because both states load the
    // same string, and Lua names such a chunk after its source.
    for (const char* call : calls) EXPECT_EQ(checked.run(call), stock.run(call)) << call;
}

// Stops once it was asked this many times.
struct CountingCheck {
    int left;
    // Static, so that it fits a plain function pointer; the object comes in through context. To
    // end a match it leaves the error value on the stack and returns true. Starting from 1000,
    // calls 1 to 999 return false and call 1000 stops.
    static bool check(void* context, lua_State* L) {
        auto* self = static_cast<CountingCheck*>(context);
        if (--self->left > 0) return false;
        lua_pushliteral(L, "cut short");
        return true;
    }
};

TEST(LuaPatterns, AMatchThatWouldBacktrackForHoursEndsWithTheChecksError) {
    // The subject holds no b, so every match must fail, but only after trying each way to share up
    // to 30 letters among 14 runs: more than a hundred billion from the first position alone.
    const std::string setup = "local s, p = ('a'):rep(30), ('a*'):rep(14) .. 'b' ";
    const char* const calls[] = {
        "return s:find(p)",
        "return s:match(p)",
        "for x in s:gmatch(p) do end",
        "return s:gsub(p, '')",
        "return s:gsub('.', function() return s:find(p) end)",
    };
    for (const char* call : calls) {
        // A fresh counter for each call, declared before the state that keeps a pointer to it, so
        // it is destroyed after that state.
        CountingCheck counting{1000};
        State checked(&CountingCheck::check, &counting);
        EXPECT_EQ(checked.run(setup + call), "error: cut short") << call;
        // Exactly zero means the check was not asked again once it had said stop. In the last call
        // the error must also pass from the inner find out through the gsub around it.
        EXPECT_EQ(counting.left, 0) << call;
    }
}

} // namespace
