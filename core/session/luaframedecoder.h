#pragma once
// A device's own protocol decoded by a Lua script: the file's chunk runs once
// and defines on_frame(bytes), which is called for every frame with its bytes
// as a string and returns a text and a table of named numbers:
//
//   function on_frame(b)
//     local t = string.unpack("<i2", b, 3) / 10
//     return string.format("temperature %.1f C", t), {temp = t}
//   end
//
// Both may be left out (nil). The values come out in the order of their
// names. The state has the scripts' cut-down library and memory bound; each
// call (and the chunk) may run kMaxFrameMs, since it runs inside the receive
// path. The first error or overrun is the decoder's end: decode() says why
// and is not called again.
#include "core/session/framemode.h"
#include "core/session/luasandbox.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

struct lua_State;

class LuaFrameDecoder : public CustomFrameDecoder {
public:
    static constexpr int kMaxFrameMs = 100;

    ~LuaFrameDecoder() override;
    // Reads and runs the file; nothing, with why in error, when it cannot be
    // read, does not compile, fails or defines no on_frame.
    static std::unique_ptr<LuaFrameDecoder> load(const QString& path, QString& error,
                                                 int maxMemoryMb, int maxMs = kMaxFrameMs);
    Result decode(QByteArrayView frame) override;

private:
    struct Api;
    friend struct Api;
    LuaFrameDecoder() = default;
    // Runs the function and arguments on the stack; false with the error on it.
    bool run(int nargs, int nresults);

    lua_State* m_lua = nullptr;
    QString m_name;
    int m_maxMs = kMaxFrameMs;
    LuaMemoryBound m_memory;
    bool m_running = false;
    bool m_overdue = false;
    QElapsedTimer m_clock;
    quint64 m_compares = 0;
};
