// `quillon --headless DEVICE --script FILE` as CI runs it: the exit status,
// the one line on standard error, the logs, what the device received, and
// what a script may not do.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"
#include "tests/util/ser2net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class ScriptFiles {
public:
    // Writes a script into the folder; its path.
    QString write(const QString& name, const QByteArray& text) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
        return path;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

struct Row {
    const char* name;
    const char* script;
    int status;
    const char* stderrText; // the one line on standard error; "" for none
};

// The demo device answers ATI with its name, then OK, in one read: the two
// expects get one line each.
const Row kRows[] = {
    {"ati", "send('ATI\\r')\n"
            "local id = expect{lua='^QUILLON DEMO weather', timeout=3000}\n"
            "local ok = expect('ok', 3000)\n"
            "log('script saw [' .. id .. '] then [' .. ok .. ']')\n",
     0, ""},
    {"escapes", "send('AT{#0D}')\nassert(expect('OK', 3000) == 'OK')\n", 0, ""},
    {"nope", "send('AT\\r')\n\nexpect('NOPE', 200)\n", 1,
     "nope.lua:3: expect \"NOPE\" timed out after 200 ms"},
    // A later expect that matches clears the failure.
    {"retry", "expect('NOPE', 100)\nsend('AT\\r')\nexpect('OK', 3000)\n", 0, ""},
    {"exit", "sleep(10)\nexit(7)\nlog('never')\n", 7, ""},
    {"error", "local t = nil\nlocal x = 1\nx = t.field\n", 1,
     "error.lua:3: attempt to index a nil value (local 't')"},
    {"badarg", "\nsleep('soon')\n", 1, "badarg.lua:2: bad argument #1 to 'sleep'"},
    {"syntax", "send('AT\\r'\n", 1, "syntax.lua:"},
    {"execute", "os.execute('touch ' .. MARKER)\n", 1,
     "execute.lua:1: attempt to call a nil value (field 'execute')"},
    {"popen", "local p = io.popen('touch ' .. MARKER)\n", 1,
     "popen.lua:1: attempt to index a nil value (global 'io')"},
    {"require", "require('io')\n", 1, "require.lua:1: attempt to call a nil value (global 'require')"},
    {"loadlib", "package.loadlib('libc.so.6', 'system')\n", 1,
     "loadlib.lua:1: attempt to index a nil value (global 'package')"},
    // Precompiled chunks are refused; os keeps its clock.
    {"bytecode", "assert(load(string.dump(function() end)) == nil)\n"
                 "assert(load('return 1')() == 1)\nassert(os.time() > 0 and os.clock() >= 0)\n"
                 "assert(os.remove == nil and os.getenv == nil and dofile == nil)\n",
     0, ""},
};

TEST(Script, HeadlessRunsEndWithTheScriptsStatusAndOneLineNamingItsPlace) {
    ScriptFiles files;
    const QString marker = files.path(QStringLiteral("marker"));
    for (const Row& r : kRows) {
        const QString name = QLatin1String(r.name) + QStringLiteral(".lua");
        QByteArray script(r.script);
        const QString path = files.write(name, script.replace("MARKER", "'" + marker.toUtf8() + "'"));
        QuillonProcess q;
        q.separateChannels();
        ASSERT_TRUE(q.start({QStringLiteral("--headless"), QStringLiteral("--demo"),
                             QStringLiteral("--quiet"), QStringLiteral("--script"), path}));
        EXPECT_EQ(q.waitForExitCode(), r.status) << r.name << ": " << q.standardError().constData();
        const QByteArray err = q.standardError();
        if (*r.stderrText) {
            EXPECT_EQ(err.count('\n'), 1) << r.name << ": " << err.constData();
            EXPECT_TRUE(err.startsWith("quillon: " + QByteArray(r.stderrText)))
                << r.name << ": " << err.constData();
        } else {
            EXPECT_TRUE(err.isEmpty()) << r.name << ": " << err.constData();
        }
        // The end is in the log, as every line is.
        EXPECT_TRUE(q.textLog().contains("Script " + name.toUtf8()))
            << r.name << ": " << q.textLog().right(300).constData();
        EXPECT_FALSE(QFile::exists(marker)) << r.name << ": a command ran";
        if (QLatin1String(r.name) == QLatin1String("ati")) {
            // The sent line is echoed; the answer's two lines went one to each expect.
            EXPECT_TRUE(q.textLog().contains("ATI{#0D}")) << q.textLog().constData();
            EXPECT_TRUE(q.textLog().contains("script saw [QUILLON DEMO weather station, FW 1.0, "
                                             "\xB1"
                                             "0.1\xB0"
                                             "C] then [OK]"))
                << q.textLog().right(400).constData();
        }
    }
}

// A device that floods while the script waits: every line reaches the log,
// the line sent before the expect's call is not taken, and the one after is.
TEST(Script, ExpectDuringAFloodKeepsReceivingAndSeesOnlyLinesAfterItsCall) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    ScriptFiles files;
    const QString path = files.write(QStringLiteral("flood.lua"),
                                     "send('GO\\r')\n"
                                     "sleep(500)\n"
                                     "local early = expect('EARLY', 300)\n"
                                     "send('FLOOD\\r')\n"
                                     // Quoted: a space parts filter patterns.
                                     "local mark = expect('\"MARK *\"', 60000)\n"
                                     "log('early=' .. tostring(early) .. ' mark=' .. mark)\n"
                                     "exit(early and 3 or 0)\n");
    QuillonProcess q;
    q.separateChannels();
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet"),
                         QStringLiteral("--script"), path}));
    ASSERT_TRUE(dev.read(3, 20000).startsWith("GO\r")) << q.standardError().constData();
    ASSERT_TRUE(dev.write("EARLY\n"));
    ASSERT_TRUE(dev.read(6, 20000).startsWith("FLOOD\r"));
    constexpr int kLines = 100000;
    QByteArray flood;
    for (int i = 0; i < kLines; ++i)
        flood += "flood line " + QByteArray::number(i).rightJustified(6, '0') +
                 " with MARK inside but not first\n";
    ASSERT_TRUE(dev.write(flood + "MARK 42\n", 60000));
    EXPECT_EQ(q.waitForExitCode(), 0) << q.standardError().constData();

    const QList<QByteArray> lines = q.payloads();
    qsizetype floodLines = 0;
    for (const QByteArray& l : lines)
        if (l.startsWith("flood line ")) ++floodLines;
    EXPECT_EQ(floodLines, kLines);
    EXPECT_TRUE(lines.contains("EARLY"));
    EXPECT_TRUE(lines.contains("early=nil mark=MARK 42")) << q.textLog().right(300).constData();
}

// A script that computes without end, in Lua or in one C call: a signal or
// --quit-after still ends the run within a bound, and what was received
// while it computed is in the log.
TEST(Script, ASignalOrQuitAfterEndsAComputingScriptWithEverythingLogged) {
    const struct {
        const char* name;
        const char* script;
        bool signal; // else --quit-after
    } rows[] = {
        {"pcall", "log('computing')\nwhile true do pcall(function() while true do end end) end\n", true},
        {"find", "log('computing')\nstring.find(('a'):rep(30), ('a*'):rep(14) .. 'b')\n", true},
        {"quit", "log('computing')\nwhile true do pcall(function() while true do end end) end\n", false},
    };
    for (const auto& r : rows) {
        PtyPair dev;
        ASSERT_TRUE(dev.ok());
        ScriptFiles files;
        const QString name = QLatin1String(r.name) + QStringLiteral(".lua");
        const QString path = files.write(name, r.script);
        QuillonProcess q;
        q.separateChannels();
        QStringList args{QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet"),
                         QStringLiteral("--script"), path};
        if (!r.signal) args << QStringLiteral("--quit-after") << QStringLiteral("3");
        ASSERT_TRUE(q.start(args));
        ASSERT_TRUE(q.waitForLog("computing")) << r.name;
        ASSERT_TRUE(dev.write("WHILE COMPUTING\n"));
        EXPECT_TRUE(q.waitForLog("WHILE COMPUTING", 5000)) << r.name;
        QElapsedTimer clock;
        clock.start();
        const int status = r.signal ? q.signalAndWait(SIGTERM, 5000) : q.waitForExitCode(8000);
        EXPECT_EQ(status, 1) << r.name << ": " << q.standardError().constData();
        EXPECT_LT(clock.elapsed(), r.signal ? 3000 : 6000) << r.name;
        EXPECT_TRUE(q.textLog().contains("WHILE COMPUTING")) << r.name;
        EXPECT_TRUE(q.textLog().contains("Script " + name.toUtf8() + " stopped.")) << r.name;
        if (q.running()) ::kill(pid_t(q.pid()), SIGKILL);
    }
}

speed_t slaveSpeed(const QString& path) {
    termios t{};
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    ::tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

// Passes a TCP connection on to ser2net and keeps what the client sent.
class RecordingProxy : public QObject {
public:
    explicit RecordingProxy(quint16 target) : m_target(target) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* client = m_server.nextPendingConnection();
            auto* server = new QTcpSocket(client);
            server->connectToHost(QHostAddress::LocalHost, m_target);
            connect(client, &QTcpSocket::readyRead, server, [this, client, server] {
                const QByteArray data = client->readAll();
                m_sent += data;
                server->write(data);
            });
            connect(server, &QTcpSocket::readyRead, client,
                    [client, server] { client->write(server->readAll()); });
            connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray sent() const { return m_sent; }

private:
    quint16 m_target;
    QTcpServer m_server;
    QByteArray m_sent;
};

// SET-CONTROL values for DTR in what the client sent, in order.
QList<int> dtrControls(const QByteArray& sent) {
    QList<int> values;
    const QByteArray head("\xff\xfa\x2c\x05", 4); // IAC SB COM-PORT-OPTION SET-CONTROL
    for (qsizetype at = sent.indexOf(head); at >= 0; at = sent.indexOf(head, at + 1)) {
        const int v = at + 4 < sent.size() ? quint8(sent[at + 4]) : -1;
        if (v == 8 || v == 9) values << v;
    }
    return values;
}

// set{} over RFC 2217: ser2net puts the new baud rate on its device, and
// the DTR changes go to it.
TEST(Script, SetChangesTheBaudRateAndDtrOfAPortServedByser2net) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    Ser2net ser2net(dev.slavePath(), Ser2net::Rfc2217);
    ASSERT_TRUE(ser2net.start()) << ser2net.errorText().toStdString();
    RecordingProxy proxy(ser2net.port());
    ScriptFiles files;
    const QString path = files.write(QStringLiteral("lines.lua"),
                                     "set{baud=19200, dtr=true}\n"
                                     "send('SET\\r')\n"
                                     "assert(expect('CHECKED', 20000), 'no check')\n"
                                     "set{dtr=false, rts=true}\n"
                                     "send('DONE\\r')\n"
                                     "assert(expect('BYE', 20000), 'no bye')\n");
    QuillonProcess q;
    q.separateChannels();
    const QString device = QStringLiteral("rfc2217://127.0.0.1:%1").arg(proxy.port());
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), device, QStringLiteral("--baud"),
                         QStringLiteral("57600"), QStringLiteral("--quiet"),
                         QStringLiteral("--script"), path}));
    QByteArray got;
    ASSERT_TRUE(WaitFor([&] { got += dev.read(1, 50); return got.contains("SET\r"); }, 30000))
        << q.standardError().constData();
    EXPECT_TRUE(WaitFor([&] { return slaveSpeed(dev.slavePath()) == B19200; }));
    ASSERT_TRUE(dev.write("CHECKED\n"));
    ASSERT_TRUE(WaitFor([&] { got += dev.read(1, 50); return got.contains("DONE\r"); }, 30000));
    EXPECT_EQ(slaveSpeed(dev.slavePath()), speed_t(B19200));
    ASSERT_TRUE(dev.write("BYE\n"));
    EXPECT_EQ(q.waitForExitCode(), 0) << q.standardError().constData();
    // Off at the start (the box), on, then off again.
    const QList<int> dtr = dtrControls(proxy.sent());
    ASSERT_GE(dtr.size(), 2);
    EXPECT_EQ(dtr.mid(dtr.size() - 2), (QList<int>{8, 9}));
}

} // namespace
