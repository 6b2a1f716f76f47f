#pragma once
// What scripts and Lua frame decoders share: the cut-down standard library
// and the careful read of a script file.
#include <QByteArray>
#include <QString>

struct lua_State;

// base (without dofile, loadfile; load takes text chunks only), string,
// table, math, utf8, and os with only time, clock, date and difftime.
void OpenSafeLibraries(lua_State* L);

// Reads a script file into source: only a regular file of at most maxMb,
// opened without waiting (a FIFO, a device are refused). Empty on success,
// otherwise why it was not read.
QString ReadScriptFile(const QString& path, int maxMb, QByteArray* source);
