#pragma once
// string.find, string.match, string.gmatch and string.gsub for scripts:
// Lua 5.4's pattern syntax and results, with a matcher that can be cut
// short. Lua's own matcher backtracks inside one C call, where no hook runs:
// string.find(("a"):rep(30), ("a*"):rep(14) .. "b") takes hours there. This
// one asks a check every few thousand steps, and the check's error ends the
// call like any Lua error.
//
// Character classes (%a, %d, %s ...) are those of ASCII whatever the locale.
struct lua_State;

// Called every so many steps of a match; returns true after pushing an
// error message, which the call then raises.
using PatternCheck = bool (*)(void* context, lua_State* L);

// Replaces the four functions in the string library table at the top of
// the stack.
void InstallCheckedPatterns(lua_State* L, PatternCheck check, void* context);
