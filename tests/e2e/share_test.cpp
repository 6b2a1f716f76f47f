// Other programs on the monitored port through `--share`: socat, sx and rx,
// several clients at once, and what is refused at the socket's path or
// address. The real program, headless and with its window.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kSocat = QStringLiteral("socat");

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (char& c : out) c = char(gen.bounded(256));
    return out;
}


// The bytes a client sent, back from its echo lines in the text log
// ("[unix 1] " + the bytes with control bytes as {#hh}).
QByteArray echoedBytes(const QList<QByteArray>& payloads, const QByteArray& tag) {
    QByteArray out;
    for (const QByteArray& line : payloads) {
        if (!line.startsWith(tag + ' ')) continue;
        const QByteArray text = line.mid(tag.size() + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '{' && i + 4 < text.size() && text[i + 1] == '#' && text[i + 4] == '}') {
                bool ok = false;
                const int b = text.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out += char(b);
                    i += 4;
                    continue;
                }
            }
            out += text[i];
        }
    }
    return out;
}

// A client: socat between its standard input and output and the share.
class Client {
public:
    // address as socat takes it: UNIX-CONNECT:PATH or TCP:HOST:PORT.
    explicit Client(const QString& address, const QStringList& options = {}) {
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(kSocat, options + QStringList{QStringLiteral("-"), address});
        m_started = m_proc.waitForStarted(5000);
    }
    ~Client() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool started() const { return m_started; }
    void write(const QByteArray& data) { m_proc.write(data); }
    void closeInput() { m_proc.closeWriteChannel(); }
    QByteArray received() {
        m_out += m_proc.readAllStandardOutput();
        return m_out;
    }
    bool waitForBytes(qsizetype n, int timeoutMs = 20000) {
        return WaitFor([&] { return received().size() >= n; }, timeoutMs);
    }
    bool waitFor(const QByteArray& text, int timeoutMs = 10000) {
        return WaitFor([&] { return received().contains(text); }, timeoutMs);
    }
    QByteArray errors() { return m_proc.readAllStandardError(); }

private:
    QProcess m_proc;
    QByteArray m_out;
    bool m_started = false;
};

// Where the program says it listens: "tcp:127.0.0.1:40312" from its line.
QString listeningAddress(const QuillonProcess& q) {
    static const QRegularExpression re(
        QStringLiteral("Sharing the port on (\\S+?)(?: \\(mode|\\.\r?\n)"));
    const auto m = re.match(QString::fromLatin1(q.textLog()));
    return m.hasMatch() ? m.captured(1) : QString();
}

QString socatAddress(const QString& share) {
    if (share.startsWith(QLatin1String("unix:")))
        return QStringLiteral("UNIX-CONNECT:") + share.mid(5);
    const QString hostPort = share.mid(4);
    return QStringLiteral("TCP:") + hostPort;
}

struct Mode {
    const char* name;
    bool headless;
    bool tcp;
};

// The demo's answer to ATI through socat, over a Unix socket and loopback
// TCP, headless and in the window; the client's line is echoed with its tag
// and its coming and going are logged.
TEST(Share, SocatGetsTheDemoAnswerToAti) {
    const Mode modes[] = {{"headless unix", true, false},
                          {"headless tcp", true, true},
                          {"window unix", false, false},
                          {"window tcp", false, true}};
    for (const Mode& m : modes) {
        QTemporaryDir dir;
        QuillonProcess q;
        q.separateChannels();
        const QString share = m.tcp ? QStringLiteral("tcp:0") : QStringLiteral("unix:") + dir.filePath(QStringLiteral("q.sock"));
        QStringList args{QStringLiteral("--demo"), QStringLiteral("--share"), share};
        args.prepend(m.headless ? QStringLiteral("--headless") : QStringLiteral("--start"));
        ASSERT_TRUE(q.start(args)) << m.name;
        ASSERT_TRUE(q.waitForLog("Sharing the port on ")) << m.name << q.standardError().constData();
        const QString where = listeningAddress(q);
        if (m.tcp)
            EXPECT_TRUE(where.startsWith(QLatin1String("tcp:127.0.0.1:"))) << m.name << qPrintable(where);
        else
            EXPECT_EQ(where, share) << m.name;
        {
            Client c(socatAddress(where));
            ASSERT_TRUE(c.started()) << m.name;
            ASSERT_TRUE(q.waitForLog("] connected.")) << m.name;
            c.write("ATI\r");
            EXPECT_TRUE(c.waitFor("QUILLON DEMO weather station, FW 1.0, \xB1"
                                  "0.1\xB0"
                                  "C\r\nOK\r\n"))
                << m.name << ": " << c.received().right(300).constData();
        }
        ASSERT_TRUE(q.waitForLog("] disconnected.")) << m.name;
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << m.name << q.standardError().constData();
        const QList<QByteArray> lines = q.payloads();
        const QByteArray tag = m.tcp ? QByteArray("[127.0.0.1:") : QByteArray("[unix 1]");
        const auto has = [&](const QByteArray& head, const QByteArray& tail) {
            return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) {
                return l.startsWith(head) && l.endsWith(tail);
            });
        };
        EXPECT_TRUE(has("Share: " + tag, "connected.")) << m.name;
        EXPECT_TRUE(has(tag, "ATI{#0D}")) << m.name << ": " << q.textLog().right(2000).constData();
        EXPECT_TRUE(has("Share: " + tag, "disconnected.")) << m.name;
        EXPECT_TRUE(lines.contains("Sharing of the port ended.")) << m.name;
        if (!m.tcp) {
            EXPECT_FALSE(QFileInfo::exists(share.mid(5))) << m.name << ": socket left behind";
        }
    }
}

// sx sends a file through socat and the share to rx on the far end of a
// pseudo-terminal: it arrives byte for byte, the binary log holds what rx
// answered, and the text log the blocks sx sent, marked with the client.
TEST(Share, XmodemFileThroughTheShareArrivesExactAndBothDirectionsAreLogged) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    QProcess wire; // two pseudo-terminals joined: the program on a, rx on b
    wire.start(kSocat, {QStringLiteral("PTY,link=%1,raw,echo=0").arg(a),
                        QStringLiteral("PTY,link=%1,raw,echo=0").arg(b)});
    ASSERT_TRUE(wire.waitForStarted(5000));
    const auto endWire = qScopeGuard([&] {
        wire.kill();
        wire.waitForFinished(5000);
    });
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }));

    const QByteArray file = randomBytes(64 * 1024, 7);
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    const QString sock = dir.filePath(QStringLiteral("q.sock"));
    QuillonProcess q;
    q.separateChannels();
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), a, QStringLiteral("--log-binary"),
                         QStringLiteral("--quiet"), QStringLiteral("--share"),
                         QStringLiteral("unix:") + sock}));
    ASSERT_TRUE(q.waitForLog("Sharing the port on")) << q.standardError().constData();

    QProcess sx;
    sx.setProcessChannelMode(QProcess::SeparateChannels);
    sx.start(kSocat, {QStringLiteral("UNIX-CONNECT:") + sock,
                      QStringLiteral("EXEC:sx -kb %1").arg(in)});
    ASSERT_TRUE(sx.waitForStarted(5000));
    ASSERT_TRUE(q.waitForLog("Share: [unix 1] connected."));
    // A pseudo-terminal whose last holder closes may drop what it still
    // queues (rx's last ACK): held open here too, never read.
    const int keeper = ::open(QFile::encodeName(b).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    const auto closeKeeper = qScopeGuard([keeper] { ::close(keeper); });
    // rx on the far pseudo-terminal, as its terminal (standard input and output).
    QProcess rx;
    rx.setProcessChannelMode(QProcess::SeparateChannels);
    // In restricted mode (its default) rx takes only a name in its folder.
    rx.setWorkingDirectory(dir.path());
    rx.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec rx -b -c out.bin <\"$1\" >\"$1\""),
                                    QStringLiteral("rx"), b});
    ASSERT_TRUE(rx.waitForStarted(5000));
    const auto ended = [](QProcess& p, int ms) {
        return WaitFor([&p] { return p.state() == QProcess::NotRunning; }, ms);
    };
    ASSERT_TRUE(ended(rx, 60000)) << rx.readAllStandardError().right(500).constData();
    EXPECT_EQ(rx.exitCode(), 0) << rx.readAllStandardError().right(500).constData();
    // rx's ACK of the end of the transfer is now and then lost in its
    // pseudo-terminal as rx exits (socat -x shows it never leaving rx's
    // terminal), and sx then waits for it in vain: it is not waited for.
    if (!ended(sx, 5000)) {
        sx.kill();
        sx.waitForFinished(5000);
    }

    QFile got(out);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == file) << "the file arrived changed";

    ASSERT_TRUE(q.waitForLog("Share: [unix 1] disconnected."));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    // rx's side: the 'C' that asks for CRC blocks, then an ACK (06) per 1 KiB block.
    const QByteArray received = binaryPayload(q.binaryLog());
    EXPECT_TRUE(received.startsWith("C\x06")) << received.left(20).toHex().constData();
    EXPECT_GE(received.count('\x06'), 64) << received.toHex().constData();
    // sx's side: every block of the file, read back from its echo lines.
    const QByteArray sent = echoedBytes(q.payloads(), "[unix 1]");
    for (qsizetype at = 0; at < file.size(); at += 1024)
        ASSERT_TRUE(sent.contains(file.mid(at, 1024))) << "block at " << at << " not echoed";
    // The echo lines keep the log's form: one line each, no raw control byte.
    for (const QByteArray& line : q.textLog().split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r')) l.chop(1);
        ASSERT_FALSE(std::any_of(l.begin(), l.end(), [](char c) { return uchar(c) < 32 || c == 127; }))
            << l.left(80).toHex().constData();
    }
}

// Every client gets all the port receives, a client that reads nothing is
// dropped without holding up the others, and a client's bytes reach a port
// that takes them slowly, all of them and in order.
TEST(Share, ClientsGetEverythingSlowOnesAreDroppedAndWritesWaitForThePort) {
    QTemporaryDir dir;
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    const QString sock = dir.filePath(QStringLiteral("q.sock"));
    QuillonProcess q;
    q.separateChannels();
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet"),
                         QStringLiteral("--share"), QStringLiteral("unix:") + sock}));
    ASSERT_TRUE(q.waitForLog("Sharing the port on")) << q.standardError().constData();

    // Two that write what they get to files, at the pace the share sends.
    const QString oneFile = dir.filePath(QStringLiteral("one.bin"));
    const QString twoFile = dir.filePath(QStringLiteral("two.bin"));
    QProcess one;
    QProcess two;
    one.start(kSocat, {QStringLiteral("-u"), QStringLiteral("UNIX-CONNECT:") + sock,
                       QStringLiteral("CREATE:") + oneFile});
    two.start(kSocat, {QStringLiteral("-u"), QStringLiteral("UNIX-CONNECT:") + sock,
                       QStringLiteral("CREATE:") + twoFile});
    const auto endReaders = qScopeGuard([&] {
        one.kill();
        two.kill();
        one.waitForFinished(5000);
        two.waitForFinished(5000);
    });
    ASSERT_TRUE(one.waitForStarted(5000) && two.waitForStarted(5000));
    ASSERT_TRUE(q.waitForLog("Share: [unix 2] connected."));
    // A third that never reads.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(sock).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto closeIdle = qScopeGuard([idle] { ::close(idle); });
    ASSERT_TRUE(q.waitForLog("Share: [unix 3] connected."));

    const QByteArray data = randomBytes(6 * 1024 * 1024, 11);
    ASSERT_TRUE(dev.write(data, 120000));
    const auto fileOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(oneFile).size() >= data.size(); }, 60000))
        << QFileInfo(oneFile).size();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(twoFile).size() >= data.size(); }, 60000))
        << QFileInfo(twoFile).size();
    EXPECT_TRUE(fileOf(oneFile) == data);
    EXPECT_TRUE(fileOf(twoFile) == data);
    EXPECT_TRUE(q.waitForLog("Share: [unix 3] dropped: it fell 4 MiB behind the port."));

    // 1 MiB from a client at once, while the device reads a piece at a time.
    const QByteArray up = randomBytes(1024 * 1024, 13);
    Client writer(QStringLiteral("UNIX-CONNECT:") + sock);
    ASSERT_TRUE(q.waitForLog("Share: [unix 4] connected."));
    writer.write(up);
    QByteArray arrived;
    ASSERT_TRUE(WaitFor(
        [&] {
            arrived += dev.read(1, 20);
            return arrived.size() >= up.size();
        },
        120000))
        << arrived.size();
    EXPECT_TRUE(arrived == up);
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    // Its echo lines in the text log are all of it, none lost to a full buffer.
    EXPECT_TRUE(echoedBytes(q.payloads(), "[unix 4]") == up);
}

// What the share refuses: anything at the socket's path that is no socket
// (left as it was), a socket somebody listens on, and a TCP address other
// hosts reach unless that is asked for. A socket left by a dead run is
// replaced, and the socket is the user's alone, or the group's when named.
TEST(Share, SocketFileAndAddressSafety) {
    QTemporaryDir dir;
    const QString sock = dir.filePath(QStringLiteral("q.sock"));
    const QByteArray sockName = QFile::encodeName(sock);
    const auto runHeadless = [&](QuillonProcess& q, const QStringList& extra) {
        q.separateChannels();
        return q.start(QStringList{QStringLiteral("--headless"), QStringLiteral("--demo"),
                                   QStringLiteral("--quiet")} +
                       extra);
    };
    const auto modeOf = [&](const QByteArray& path) {
        struct stat st {};
        return ::lstat(path.constData(), &st) == 0 ? st.st_mode : mode_t(0);
    };

    {   // Nothing there: a socket for the user alone.
        QuillonProcess q;
        ASSERT_TRUE(runHeadless(q, {QStringLiteral("--share"), QStringLiteral("unix:") + sock}));
        ASSERT_TRUE(q.waitForLog("Sharing the port on unix:" + sockName + " (mode 0600)."))
            << q.standardError().constData();
        EXPECT_TRUE(S_ISSOCK(modeOf(sockName)));
        EXPECT_EQ(modeOf(sockName) & 07777, mode_t(0600));

        // A second copy on the same path is refused, and the first goes on.
        QuillonProcess second;
        ASSERT_TRUE(runHeadless(second, {QStringLiteral("--share"), QStringLiteral("unix:") + sock}));
        EXPECT_EQ(second.waitForExitCode(), 1);
        EXPECT_TRUE(second.standardError().contains("in use")) << second.standardError().constData();
        Client c(QStringLiteral("UNIX-CONNECT:") + sock);
        c.write("AT\r");
        EXPECT_TRUE(c.waitFor("OK\r\n"));
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
        EXPECT_EQ(modeOf(sockName), mode_t(0)) << "socket left behind";
    }
    {   // A group named in the settings: 0660 with that group.
        const group* g = ::getgrgid(::getgid());
        ASSERT_NE(g, nullptr);
        QuillonProcess q;
        q.setSettings({QStringLiteral("share=unix:") + sock,
                       QStringLiteral("share_group=") + QString::fromLocal8Bit(g->gr_name)});
        ASSERT_TRUE(runHeadless(q, {}));
        ASSERT_TRUE(q.waitForLog("(mode 0660, group ")) << q.standardError().constData();
        struct stat st {};
        ASSERT_EQ(::lstat(sockName.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0660));
        EXPECT_EQ(st.st_gid, ::getgid());
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    }
    {   // A stale socket (its program died) is replaced.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sockName.constData(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        ASSERT_TRUE(S_ISSOCK(modeOf(sockName)));
        QuillonProcess q;
        ASSERT_TRUE(runHeadless(q, {QStringLiteral("--share"), QStringLiteral("unix:") + sock}));
        ASSERT_TRUE(q.waitForLog("Sharing the port on unix:")) << q.standardError().constData();
        Client c(QStringLiteral("UNIX-CONNECT:") + sock);
        c.write("AT\r");
        EXPECT_TRUE(c.waitFor("OK\r\n"));
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    }

    // Things at the path that are no socket: left alone, refused.
    const QString target = dir.filePath(QStringLiteral("precious.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    struct NotASocket {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const NotASocket others[] = {
        {"file", [&](const QString& p) { return QFile::copy(target, p); }},
        {"link to a file", [&](const QString& p) { return QFile::link(target, p); }},
        {"folder", [&](const QString& p) { return QDir().mkdir(p); }},
    };
    for (const NotASocket& o : others) {
        const QString path = dir.filePath(QStringLiteral("x-") + QString::fromLatin1(o.name).replace(' ', '-'));
        ASSERT_TRUE(o.make(path)) << o.name;
        const mode_t before = modeOf(QFile::encodeName(path));
        QuillonProcess q;
        ASSERT_TRUE(runHeadless(q, {QStringLiteral("--share"), QStringLiteral("unix:") + path}));
        EXPECT_EQ(q.waitForExitCode(), 1) << o.name;
        EXPECT_TRUE(q.standardError().contains("is not a socket; it is left alone"))
            << o.name << ": " << q.standardError().constData();
        EXPECT_EQ(modeOf(QFile::encodeName(path)), before) << o.name;
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("keep me\n")) << o.name;
    }

    // TCP on an address other hosts reach: only when asked.
    {
        QuillonProcess q;
        ASSERT_TRUE(runHeadless(q, {QStringLiteral("--share"), QStringLiteral("tcp:0.0.0.0:0")}));
        EXPECT_EQ(q.waitForExitCode(), 1);
        const QByteArray err = q.standardError();
        EXPECT_TRUE(err.contains("not a loopback address") && err.contains("--share-any-address"))
            << err.constData();
    }
    {
        QuillonProcess q;
        ASSERT_TRUE(runHeadless(q, {QStringLiteral("--share"), QStringLiteral("tcp:0.0.0.0:0"),
                                    QStringLiteral("--share-any-address")}));
        ASSERT_TRUE(q.waitForLog("Sharing the port on tcp:0.0.0.0:")) << q.standardError().constData();
        const QString where = listeningAddress(q);
        Client c(QStringLiteral("TCP:127.0.0.1:") + where.section(QLatin1Char(':'), -1));
        c.write("AT\r");
        EXPECT_TRUE(c.waitFor("OK\r\n"));
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    }
}

} // namespace
