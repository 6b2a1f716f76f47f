#pragma once
// What scripts and Lua frame decoders share: the cut-down standard library
// and the careful read of a script file.
#include <QByteArray>
#include <cstddef>
#include <QString>

struct lua_State;

// base (without dofile, loadfile; load takes text chunks only), string,
// table, math, utf8, and os with only time, clock, date and difftime.
// What a script or a decoder may take: its memory, and the size of its file.
constexpr int kLuaMaxMemoryMb = 256;
constexpr int kLuaMaxScriptMb = 16;

void OpenSafeLibraries(lua_State* L);

// Memory of a Lua state, bounded to limit while *bounded is true; outside a
// run (the state's end, a value handed in) nothing may fail.
struct LuaMemoryBound {
    size_t used = 0;
    size_t limit = 0;
    const bool* bounded = nullptr;
};
// lua_Alloc over a LuaMemoryBound (the context).
void* BoundedLuaAlloc(void* context, void* block, size_t oldSize, size_t newSize);
// setmetatable with the original as upvalue 1, refusing __gc: finalizers run
// with hooks off, where nothing could end one that loops.
int SetmetatableWithoutFinalizers(lua_State* L);

// Reads a script file into source: only a regular file of at most maxMb,
// opened without waiting (a FIFO, a device are refused). Empty on success,
// otherwise why it was not read.
QString ReadScriptFile(const QString& path, int maxMb, QByteArray* source);
