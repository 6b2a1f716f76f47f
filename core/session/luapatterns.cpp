/*
 * Lua's string.find, match, gmatch and gsub with a backtracking matcher that can be interrupted.
 * Matching runs in C, where the instruction hook does not count, so the matcher spends steps from
 * a budget and calls the guard's check whenever it is used up. The entry points fill a MatchState
 * with prepare, call restart before each starting position and then match, which recurses for
 * captures and repetitions; captures are read from the state only after a match. Subject and
 * pattern are pointers into Lua strings, which have to stay on the stack or in upvalues meanwhile.
 */
#include "core/session/luapatterns.h"

#include <lua.hpp>

#include <cstring>

// Lua errors are longjmps: every function here holds plain values only.
namespace {
constexpr int kMaxCaptures = 32;   // LUA_MAXCAPTURES
constexpr int kMaxDepth = 200;     // Lua's MAXCCALLS for the matcher
constexpr long kCheckEvery = 8192; // steps between two checks
// Both marks are negative, so neither can be taken for a real capture length.
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
constexpr char kEsc = '%';

int uchar(char c) { return static_cast<unsigned char>(c); }

// What to ask when the budget runs out. It lives in a userdata that is the function's upvalue, so
// Lua frees it along with the closure.
struct Guard {
    PatternCheck check;
    void* context;
};

struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    const char* pEnd;
    lua_State* L;
    Guard* guard;
    long budget; // steps left before the next check
    int depth;   // calls of match() still allowed
    // Captures opened so far on the current path; entries from here on are stale.
    int level;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Charges steps and, at zero or below, refills the budget and asks the guard. When the check
// returns true it has left the message on the stack, and lua_error does not return, so callers
// need no result.
void spend(MatchState* ms, long steps) {
    ms->budget -= steps;
    if (ms->budget > 0) return;
    ms->budget = kCheckEvery;
    if (ms->guard->check(ms->guard->context, ms->L)) lua_error(ms->L);
}

// These tests are plain ASCII and do not depend on the C locale; bytes from 128 up belong to none
// of the classes.
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlpha(int c) { return isUpper(c) || isLower(c); }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isCntrl(int c) { return c < 32 || c == 127; }
bool isGraph(int c) { return c > 32 && c < 127; }
bool isPunct(int c) { return isGraph(c) && !isAlpha(c) && !isDigit(c); }
bool isXDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int matchClass(int c, int cl) {
    bool res;
    switch (isUpper(cl) ? cl - 'A' + 'a' : cl) {
    case 'a': res = isAlpha(c); break;
    case 'c': res = isCntrl(c); break;
    case 'd': res = isDigit(c); break;
    case 'g': res = isGraph(c); break;
    case 'l': res = isLower(c); break;
    case 'p': res = isPunct(c); break;
    case 's': res = isSpace(c); break;
    case 'u': res = isUpper(c); break;
    case 'w': res = isAlpha(c) || isDigit(c); break;
    case 'x': res = isXDigit(c); break;
    case 'z': res = c == 0; break; // still taken by Lua, though no longer documented
    // An escaped character that names no class stands for itself, so %. matches a dot.
    default: return cl == c;
    }
    // A capital letter is the complement: for '7', %d is true and %D false.
    return isUpper(cl) ? !res : res;
}

// Returns the place just past one pattern item, where a repetition sign may stand: for "[a-z]+"
// that is the '+'.
const char* classEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEsc:
        if (p == ms->pEnd) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs before the test for ']', so a ']' right after '[' or '[^' is an ordinary
        // member: "[]]" matches a ']'.
        do {
            if (p == ms->pEnd) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEsc && p < ms->pEnd) p++; // an escape such as %]
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// p is at the '[' and ec at the closing ']'. Returns sig at the first member that fits c, so a
// leading '^' just flips both results.
bool matchBracketClass(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEsc) {
            p++;
            if (matchClass(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // Now p is at the upper end of the range and p - 2 at the lower. A '-' right before
            // the ']' is no range, so "[a-]" matches 'a' or '-'.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool singleMatch(MatchState* ms, const char* s, const char* p, const char* ep) {
    // No item matches at the end of the subject, not even '.', which is what stops the repetition
    // loops.
    if (s >= ms->srcEnd) return false;
    const int c = uchar(*s);
    switch (*p) {
    case '.': return true;
    case kEsc: return matchClass(c, uchar(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

// p is at the two delimiters after %b. For "%b()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the
// result is just past the seventh character.
const char* matchBalance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->pEnd - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int open = 1;
    const char* from = s;
    while (++s < ms->srcEnd) {
        // The closing delimiter is tested first, so with two equal delimiters the next one ends
        // the match instead of nesting.
        if (*s == e) {
            if (--open == 0) {
                // A scanned byte costs far less than a pattern step, so 16 of them count as one.
                spend(ms, long((s - from) / 16));
                return s + 1;
            }
        } else if (*s == b) {
            open++;
        }
    }
    spend(ms, long((s - from) / 16));
    return nullptr;
}

// Greedy repetition: takes as many as fit, then gives back one at a time until the rest matches.
// For "a*ab" on "aaab" it takes 3, fails on "ab", gives one back and succeeds with 2.
const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) i++;
    spend(ms, long(i / 16));
    for (; i >= 0; i--) {
        if (const char* res = match(ms, s + i, ep + 1)) return res;
    }
    return nullptr;
}

// The shortest repetition: tries the rest first and takes one more character only when that fails.
const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* res = match(ms, s, ep + 1)) return res;
        if (!singleMatch(ms, s, p, ep)) return nullptr;
        s++;
    }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    // The rest did not match, so the capture is withdrawn before the caller tries another way.
    if (!res) ms->level--;
    return res;
}

int captureToClose(MatchState* ms) {
    int level = ms->level;
    // Searches from the newest capture back, so a ')' closes the innermost one still open.
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == kUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    // Open again, so that another path can close it at a different place.
    if (!res) ms->capture[l].len = kUnfinished;
    return res;
}

int checkCapture(MatchState* ms, int l) {
    // '1' becomes index 0. %0 gives -1 and is refused, as is a capture not yet closed.
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

const char* matchCapture(MatchState* ms, const char* s, int l) {
    l = checkCapture(ms, l);
    // A position capture's -2 turns into a huge size here, so the length test below fails and a
    // reference to it matches nothing.
    const size_t len = size_t(ms->capture[l].len);
    spend(ms, long(len / 16));
    if (size_t(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Matches the pattern from p at s and returns the end of the match, or null. Items that need no
// backtracking go round the loop; captures and repetitions call match again for the whole rest of
// the pattern, so their result is final and leaves the loop.
const char* match(MatchState* ms, const char* s, const char* p) {
    // Bounds the nesting, and with it the C stack: the 201st nested call raises the error. The
    // count is given back at the end, and restart renews it after errors.
    if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
    for (;;) {
        spend(ms, 1);
        if (p == ms->pEnd) break;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = startCapture(ms, s, p + 2, kPosition);
            else
                s = startCapture(ms, s, p + 1, kUnfinished);
            break;
        case ')':
            s = endCapture(ms, s, p + 1);
            break;
        case '$':
            if (p + 1 != ms->pEnd) goto single; // a '$' inside the pattern is a letter
            s = s == ms->srcEnd ? s : nullptr;
            break;
        case kEsc:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(ms, s, p + 2);
                if (s) {
                    // Goes past the percent sign, the 'b' and both delimiters.
                    p += 4;
                    continue;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                // Before the first character a zero byte is assumed, so %f[%w] can match at the
                // very start of the subject.
                const int previous = s == ms->srcInit ? 0 : uchar(*(s - 1));
                // A frontier takes no characters: the byte before must be outside the set and the
                // one here inside. At the end of the subject *s is the zero byte that Lua keeps
                // behind a string.
                if (!matchBracketClass(previous, p, ep - 1) && matchBracketClass(uchar(*s), p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = matchCapture(ms, s, uchar(*(p + 1)));
                if (s) {
                    p += 2;
                    continue;
                }
                break;
            default:
                goto single;
            }
            break;
        default:
        single: {
            const char* ep = classEnd(ms, p);
            if (!singleMatch(ms, s, p, ep)) {
                // With no match here the item may still stand for nothing, so matching goes on
                // behind its sign at the same s.
                if (*ep == '*' || *ep == '?' || *ep == '-') { // may match none
                    p = ep + 1;
                    continue;
                }
                s = nullptr;
                break;
            }
            switch (*ep) {
            case '?':
                // Tries with the character first; if the rest then fails, goes on without it.
                if (const char* res = match(ms, s + 1, ep + 1)) {
                    s = res;
                    break;
                }
                p = ep + 1;
                continue;
            case '+':
                // The one character a '+' requires has just matched, so the expansion starts
                // behind it and may add none.
                s = maxExpand(ms, s + 1, p, ep);
                break;
            case '*':
                s = maxExpand(ms, s, p, ep);
                break;
            case '-':
                s = minExpand(ms, s, p, ep);
                break;
            default:
                // No repetition sign: one character and one item are used up, without recursion.
                s++;
                p = ep;
                continue;
            }
            break;
        }
        }
        break;
    }
    ms->depth++;
    return s;
}

// The capture's length, or kPosition after pushing the position.
ptrdiff_t getCapture(MatchState* ms, int i, const char* s, const char* e, const char** cap) {
    // Without captures, index 0 means the whole match, so %1 works in a replacement for a pattern
    // that has none.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s; // the whole match
        return e - s;
    }
    const ptrdiff_t len = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (len == kUnfinished) luaL_error(ms->L, "unfinished capture");
    // Positions are 1-based in Lua. The value is now on the stack, and the caller must use or pop
    // it instead of reading cap.
    if (len == kPosition) lua_pushinteger(ms->L, (ms->capture[i].init - ms->srcInit) + 1);
    return len;
}

void pushCapture(MatchState* ms, int i, const char* s, const char* e) {
    const char* cap = nullptr;
    const ptrdiff_t len = getCapture(ms, i, s, e, &cap);
    if (len != kPosition) lua_pushlstring(ms->L, cap, size_t(len));
}

int pushCaptures(MatchState* ms, const char* s, const char* e) {
    // With no captures the whole match is pushed, unless s is null: find passes null because it
    // has already pushed the bounds.
    const int n = ms->level == 0 && s ? 1 : ms->level;
    luaL_checkstack(ms->L, n, "too many captures");
    for (int i = 0; i < n; i++) pushCapture(ms, i, s, e);
    return n;
}

// Sets what stays the same for a whole call. level and depth are left to restart, which must run
// before each match. The budget is not renewed there, so many short attempts still add up to a
// check.
void prepare(MatchState* ms, lua_State* L, Guard* guard, const char* s, size_t ls, const char* p,
             size_t lp) {
    ms->L = L;
    ms->guard = guard;
    ms->budget = kCheckEvery;
    ms->srcInit = s;
    ms->srcEnd = s + ls;
    ms->pEnd = p + lp;
}

void restart(MatchState* ms) {
    ms->level = 0;
    ms->depth = kMaxDepth;
}

Guard* guardOf(lua_State* L, int upvalue) {
    return static_cast<Guard*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
}

// Turns a Lua start position into a 1-based one. For length 5, -2 gives 4, while 0 and -9 give 1;
// a position past the end is returned as it is, for the caller to handle.
size_t startAt(lua_Integer pos, size_t len) {
    if (pos > 0) return size_t(pos);
    if (pos == 0) return 1;
    if (pos < -lua_Integer(len)) return 1;
    return len + size_t(pos) + 1;
}

bool hasSpecials(const char* p, size_t lp) {
    // strchr also finds the zero that ends its list, so a zero byte in the pattern has to be
    // excluded by hand.
    for (size_t i = 0; i < lp; i++)
        if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0') return true;
    return false;
}

const char* findPlain(const char* s, size_t ls, const char* p, size_t lp) {
    // An empty needle is found at the start, also in an empty subject.
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    const void* at = memmem(s, ls, p, lp);
    return static_cast<const char*>(at);
}

int findOrMatch(lua_State* L, bool find) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const size_t init = startAt(luaL_optinteger(L, 3, 1), ls) - 1;
    // init equal to ls is allowed: an empty match at the very end is possible.
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !hasSpecials(p, lp))) {
        if (const char* at = findPlain(s + init, ls - init, p, lp)) {
            lua_pushinteger(L, (at - s) + 1);
            // The end is inclusive: "lo" in "hello" is at offset 3 and gives 4 and 5.
            lua_pushinteger(L, lua_Integer((at - s) + lp));
            return 2;
        }
        luaL_pushfail(L);
        return 1;
    }
    MatchState ms;
    const bool anchor = *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    prepare(&ms, L, guardOf(L, 1), s, ls, p, lp);
    const char* s1 = s + init;
    // The increment comes after the test, so the position at srcEnd is tried as well and an empty
    // pattern can match there. An anchored pattern gets a single try.
    do {
        restart(&ms);
        if (const char* e = match(&ms, s1, p)) {
            if (find) {
                lua_pushinteger(L, (s1 - s) + 1);
                lua_pushinteger(L, e - s);
                return pushCaptures(&ms, nullptr, nullptr) + 2;
            }
            return pushCaptures(&ms, s1, e);
        }
    } while (s1++ < ms.srcEnd && !anchor);
    luaL_pushfail(L);
    return 1;
}

int find(lua_State* L) { return findOrMatch(L, true); }
int matchFirst(lua_State* L) { return findOrMatch(L, false); }

// What gmatch keeps between two calls of its iterator. The pointers lead into strings that the
// closure holds as upvalues.
struct GMatch {
    const char* src;
    const char* p;
    const char* lastMatch;
    MatchState ms;
};

int gmatchNext(lua_State* L) {
    auto* gm = static_cast<GMatch*>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from another coroutine than the one that made it, so errors and
    // results must go to the present L.
    gm->ms.L = L;
    gm->ms.guard = guardOf(L, 4);
    for (const char* src = gm->src; src <= gm->ms.srcEnd; src++) {
        restart(&gm->ms);
        const char* e = match(&gm->ms, src, gm->p);
        // An empty match right where the last one ended is skipped, or the iterator would not move
        // on. For "a*" on "baab" the results are "", "aa" and "".
        if (e && e != gm->lastMatch) {
            gm->src = gm->lastMatch = e;
            return pushCaptures(&gm->ms, src, e);
        }
    }
    return 0;
}

int gmatch(lua_State* L) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = startAt(luaL_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2); // the strings live as the closure's upvalues
    auto* gm = static_cast<GMatch*>(lua_newuserdatauv(L, sizeof(GMatch), 0));
    // One past the end makes the loop in gmatchNext stop before its first try.
    if (init > ls) init = ls + 1;
    prepare(&gm->ms, L, guardOf(L, 1), s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastMatch = nullptr;
    // The guard goes on top of the subject, pattern and GMatch, and these four become the upvalues
    // gmatchNext reads by number.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosure(L, gmatchNext, 4);
    return 1;
}

// Appends the replacement text with its escapes filled in: %0 is the whole match, %1 to %9 are
// captures and %% is a percent sign. The pieces between are copied as they are.
void addString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    const char* p;
    while ((p = static_cast<const char*>(std::memchr(news, kEsc, l))) != nullptr) {
        luaL_addlstring(b, news, size_t(p - news));
        p++;
        if (*p == kEsc) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else if (isDigit(uchar(*p))) {
            const char* cap = nullptr;
            const ptrdiff_t len = getCapture(ms, *p - '1', s, e, &cap);
            // getCapture has pushed the position, and luaL_addvalue pops it into the buffer, so
            // the stack is level again.
            if (len == kPosition)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, size_t(len));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
        // Takes off the piece just handled, including the percent sign and the character after it.
        l -= size_t(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Appends what replaces one match and returns whether the text was replaced. A function gets the
// captures as arguments; a table is looked up with the first capture, or the whole match when
// there are none.
bool addValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addString(ms, b, s, e);
        return true;
    }
    // nil or false from the function or table means no replacement, though gsub still counts the
    // match.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, size_t(e - s)); // keeps the text as it was
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int gsub(lua_State* L) {
    size_t srcl = 0;
    size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastMatch = nullptr;
    const int tr = lua_type(L, 3);
    // A subject of n characters has at most n + 1 places to match, so this default is no limit.
    const lua_Integer maxCount = luaL_optinteger(L, 4, lua_Integer(srcl) + 1);
    const bool anchor = *p == '^';
    lua_Integer n = 0;
    bool changed = false;
    MatchState ms;
    luaL_Buffer b;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                     3, "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prepare(&ms, L, guardOf(L, 1), src, srcl, p, lp);
    while (n < maxCount) {
        restart(&ms);
        const char* e = match(&ms, src, p);
        // As in gmatchNext, an empty match at the end of the last one does not count; the next
        // character is copied instead and the search goes on behind it.
        if (e && e != lastMatch) {
            n++;
            changed = addValue(&ms, &b, src, e, tr) || changed;
            src = lastMatch = e;
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // Nothing was replaced, so the original string is returned and the buffer's copy is not made
    // into a new one.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, size_t(ms.srcEnd - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}
} // namespace

// Expects the string table on top of the stack and leaves it there. The guards keep context as a
// bare pointer, so it must outlive any use of these functions.
void InstallCheckedPatterns(lua_State* L, PatternCheck check, void* context) {
    const luaL_Reg functions[] = {{"find", find}, {"match", matchFirst}, {"gmatch", gmatch}, {"gsub", gsub}};
    for (const luaL_Reg& f : functions) {
        auto* guard = static_cast<Guard*>(lua_newuserdatauv(L, sizeof(Guard), 0));
        guard->check = check;
        guard->context = context;
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, -2, f.name);
    }
}
