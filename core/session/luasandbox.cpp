#include "core/session/luasandbox.h"

#include <QFile>

#include <lua.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// load() for text chunks only: precompiled chunks can crash the interpreter.
int textOnlyLoad(lua_State* L) {
    const int n = lua_gettop(L);
    lua_settop(L, 4);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    // An env given, even nil, is the chunk's _ENV; none given is the globals.
    if (n >= 4) lua_pushvalue(L, 4);
    lua_call(L, n >= 4 ? 4 : 3, LUA_MULTRET);
    return lua_gettop(L) - 4;
}
} // namespace

void OpenSafeLibraries(lua_State* L) {
    const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string},
                             {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                             {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_OSLIBNAME, luaopen_os}};
    for (const luaL_Reg& lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    // Base functions that read files or run bytecode.
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "load");
    lua_pushcclosure(L, textOnlyLoad, 1);
    lua_setglobal(L, "load");
    // os keeps the clock; execute, remove, rename, exit, getenv, tmpname go.
    lua_getglobal(L, LUA_OSLIBNAME);
    lua_newtable(L);
    for (const char* name : {"time", "clock", "date", "difftime"}) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, LUA_OSLIBNAME);
    lua_pop(L, 1);
}

// The script's text. Opened without waiting and only as a regular file of
// a bounded size: a FIFO would hold the window in open(), /dev/zero would
// be read until memory runs out.
QString ReadScriptFile(const QString& path, int maxMb, QByteArray* source) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "no regular file";
        return QStringLiteral("it is %1, not a script file").arg(QLatin1String(kind));
    }
    const qint64 limit = qint64(maxMb) << 20;
    if (st.st_size > limit)
        return QStringLiteral("%1 bytes, more than the %2 MB a script file may have")
            .arg(st.st_size)
            .arg(maxMb);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *source = file.read(limit + 1);
    if (source->size() > limit)
        return QStringLiteral("more than the %1 MB a script file may have").arg(maxMb);
    return {};
}

void* BoundedLuaAlloc(void* context, void* block, size_t oldSize, size_t newSize) {
    LuaMemoryBound& m = *static_cast<LuaMemoryBound*>(context);
    const size_t old = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        m.used -= old;
        return nullptr;
    }
    if (newSize > old && m.bounded && *m.bounded && m.used - old + newSize > m.limit) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) m.used = m.used - old + newSize;
    return grown;
}

int SetmetatableWithoutFinalizers(lua_State* L) {
    if (lua_istable(L, 2) && lua_getfield(L, 2, "__gc") != LUA_TNIL)
        return luaL_error(L, "setmetatable: __gc finalizers are not available to scripts");
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}
