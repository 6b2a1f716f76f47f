#pragma once
// Lua 5.4 scripts over a session: send, wait for the answer, decide.
//
// Principles of operation: the script's chunk runs as a coroutine of a Lua
// state of its own. expect() and sleep() yield; the runner resumes the
// coroutine from the event loop (a raw line that matches, a timer), so the
// session goes on receiving, showing and logging while a script waits. No
// call of the API blocks.
//
// Interface summary (the script's globals):
//   send(text)               text as a prepared message in Text mode ({#hh},
//                            {crc16modbus} ...), no line end added, echoed as
//                            a sent line; sends go out one after the other
//   expect(pattern [, ms])   the first received line after the call that
//                            matches the filter pattern ("*" any run, "?" one
//                            character, whole line, letter case ignored;
//                            alternatives apart by ";" or spaces, a pattern
//                            with spaces in double quotes); nil after ms (5000)
//   expect{lua=pat, timeout=ms}  the same with a Lua pattern (string.find)
//   expect{pattern=pat, timeout=ms}  the filter pattern in table form
//   sleep(ms)                waits
//   log(text), print(...)    a line in the view and the text log
//   set{baud=n, dtr=b, rts=b}  the open port's baud rate and modem lines
//   send_break()             a break on the port
//   expect_frame([ms])       with frame mode on: the next frame after the call,
//                            as bytes, a table of its named values and its
//                            line; nil after ms (5000)
//   send_file{path=p, protocol="ymodem"}  the file by lrzsz (xmodem,
//                            xmodem-1k, ymodem, zmodem; zmodem when not
//                            given); true and the result line when sent,
//                            false and the error line when not
//   exit([status])           ends the script with that status (0; true 0,
//                            false 1)
//
// How a script ends:
//   - its chunk returns: status 0, unless the last expect it made timed out:
//     then 1, with the place of that expect;
//   - exit(n): status n (0..255);
//   - a Lua error (a bad argument, a send to a closed port included): 1, with
//     the error's text, which names the file and line;
//   - stop(): status 1 ("stopped").
// Lines that came in together with the line an expect matched (the same
// read), before the script runs again, count as after the next expect's
// call: each line of a two-line reply can go to one of two expects.
//
// The script's standard library is cut to what cannot reach outside the
// program: base (without dofile, loadfile; load takes text chunks only),
// string, table, math, utf8, and os with only time, clock, date and
// difftime. No io, no package or require, no debug, no coroutine library.
// A script that runs kMaxRunMs without waiting is stopped with an error.
// While it computes, the event loop gets a turn every few tens of
// milliseconds, so lines are still received and logged and stop() (Stop,
// closing the window, a signal) ends it at once; from then on every Lua
// instruction fails, so a pcall cannot hold the end. Pattern matching and
// table.sort check too, inside their one C call (luapatterns.h). A script's
// memory is bounded (kMaxMemoryMb): going over it is the script's error.
// A script file is read only when it is a regular file of at most
// kMaxScriptMb, opened without waiting (a FIFO, a device are refused).
//
// Lines are matched as the session's raw lines, those of the relay's second
// port included.
#include "core/filter/filterrules.h"
#include "core/session/framemode.h"
#include "core/session/luasandbox.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class Session;
struct lua_State;

class ScriptRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultExpectMs = 5000;
    static constexpr int kMaxRunMs = 10000;
    static constexpr int kMaxMemoryMb = kLuaMaxMemoryMb;
    static constexpr int kMaxScriptMb = kLuaMaxScriptMb;

    enum class Outcome { Finished, Exited, ExpectFailed, Error, Stopped };
    struct Result {
        Outcome outcome = Outcome::Finished;
        int status = 0;  // the exit status it asks for
        QString message; // "check.lua:3: expect \"NOPE\" timed out after 200 ms"; empty when it ended well
    };

    explicit ScriptRunner(Session& session, QObject* parent = nullptr);
    ~ScriptRunner() override;

    // Loads and starts the script (it runs until its first wait before this
    // returns); false while one runs. A file that cannot be read or does not
    // compile ends at once, through finished().
    bool start(const QString& path);
    // Ends the running script (finished() with Stopped).
    void stop();
    bool running() const { return m_running; }
    // How long a script may run without waiting; kMaxRunMs by default.
    void setMaxRunMs(int ms) { m_maxRunMs = ms; }
    // How much memory the next script may use; kMaxMemoryMb by default.
    void setMaxMemoryMb(int mb) { m_maxMemoryMb = mb; }
    // The running (or last) script's file name, without folder.
    QString scriptName() const { return m_name; }

    // A line for the view and the log about the end: "Script check.lua ended."
    static QString endText(const QString& name, const Result& result);
    // The same without the "ERROR: " a failure's line starts with, as a status bar shows it.
    static QString endSummary(const QString& name, const Result& result);

Q_SIGNALS:
    void started(const QString& name);
    // Emitted from the event loop, never from inside start() or stop().
    void finished(const ScriptRunner::Result& result);

private:
    struct Api;
    friend struct Api;
    enum class Wait { None, Expect, Sleep, Sends, Bytes, Frame, Transfer };

    void resume(int nargs);
    Result stoppedResult() const;
    // Ends once the sends still queued are out.
    void endAfterSends(Result result);
    void end(Result result);
    void onRawLine(const QByteArray& line);
    void onBytes(const QByteArray& chunk);
    void onFrame(const DecodedFrame& frame);
    // Yields until the bytes asked for came (or returns them at once).
    int waitForBytes(struct lua_State* L, int timeoutMs, const QString& what);
    // Whether the bytes gathered end a read or expect_bytes; then its result.
    bool bytesDone(QByteArray& result);
    bool matches(const QByteArray& line);
    void onTimer();
    void sendNext();
    void closeState();

    Session& m_session;
    lua_State* m_lua = nullptr;
    lua_State* m_thread = nullptr;
    QString m_name;
    bool m_running = false;
    bool m_inResume = false;
    bool m_stopAsked = false; // stop() from inside the script's own call
    bool m_ending = false;    // ended; finished() is on its way
    Result m_pendingEnd;      // while the last sends go out
    Wait m_wait = Wait::None;
    QString m_transferLine; // the last transfer's result line
    QTimer m_timer;
    QElapsedTimer m_runClock; // since the last resume
    QElapsedTimer m_eventsClock; // since the event loop's last turn
    qint64 m_awayMs = 0;      // of the run, in the event loop's turns
    bool m_overdue = false;   // ran m_maxRunMs without waiting
    int m_maxRunMs = kMaxRunMs;
    int m_maxMemoryMb = kMaxMemoryMb;
    LuaMemoryBound m_memory;
    QElapsedTimer m_matchClock; // a received line against a Lua pattern
    quint64 m_compares = 0;
    int m_findRef = 0;        // string.find, in the registry

    // expect
    QByteArray m_pattern;      // as given, for messages
    bool m_luaPattern = false;
    int m_expectMs = 0;
    QString m_expectWhere;     // "check.lua:3:" of the expect waiting
    QString m_lastFailure;     // the last expect's time-out, until one matches
    QByteArray m_matched;      // the line that ended the wait
    bool m_lineReady = false;  // a match waits for its resume
    QList<QByteArray> m_backlog; // lines after the match, before the resume
    CompiledList m_filter;

    // read and expect_bytes: the bytes received since the call, or left over
    // from the chunk that ended the last one (until the resume after it)
    QByteArray m_bytes;
    qsizetype m_wantBytes = 0;  // read(n): n
    QByteArray m_sequence;      // expect_bytes: the bytes waited for
    bool m_bytesReady = false;  // a result waits for its resume

    // expect_frame: frames after the one that ended the last wait
    QList<DecodedFrame> m_frameBacklog;
    bool m_frameReady = false;

    // send
    QList<QByteArray> m_sendQueue;
    bool m_sending = false;
    QString m_sendFailure;

    // exit
    bool m_exitAsked = false;
    int m_exitStatus = 0;
};

Q_DECLARE_METATYPE(ScriptRunner::Result)
