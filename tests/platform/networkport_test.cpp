// Network serial ports: the telnet stream codec, names, the RFC 2217 client
// against a fake server that records what it is asked, and both kinds against
// ser2net serving a pseudo-terminal.
#include "core/platform/blockserial.h"
#include "core/platform/networkport.h"
#include "core/platform/telnetcodec.h"
#include "tests/util/ptypair.h"
#include "tests/util/ptyreader.h"
#include "tests/util/ser2net.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace telnet;

// Googletest finds this through the argument's namespace, so it has to stand in the global one
// beside QByteArray, not in the unnamed namespace below. Hex keeps control bytes legible in a
// failure: 'a', 255 prints as "61 ff".
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toHex(' ').constData() << '"';
}

namespace {

// Takes int because 255 in a braced list of char would be a narrowing conversion where char is
// signed.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Events as text, so a table can say what it expects.
QByteArray describe(const std::vector<TelnetDecoder::Event>& events) {
    // Verbs and options are written in decimal, subnegotiation data in hex: DO for the com-port
    // option reads "neg 253 44;", and the value 101, 0, 1, 255 of that option reads "sb 44
    // 650001ff;".
    QByteArray out;
    for (const auto& e : events) {
        if (e.kind == TelnetDecoder::Event::Negotiation)
            out += "neg " + QByteArray::number(e.verb) + ' ' + QByteArray::number(e.option) + ';';
        else if (e.kind == TelnetDecoder::Event::Subnegotiation)
            out += "sb " + QByteArray::number(e.option) + ' ' + e.data.toHex() + ';';
        else
            out += "cmd " + QByteArray::number(e.verb) + ';';
    }
    return out;
}

TEST(TelnetDecoder, DecodesTheSameHoweverTheStreamIsSplit) {
    // wire is what arrives, binary whether the peer has agreed to binary transmission, and data
    // and events what must come out, whatever the chunks.
    struct Case {
        const char* name;
        QByteArray wire;
        bool binary;
        QByteArray data;
        QByteArray events;
    };
    // The rows hold the points where a decoder can lose its place: a doubled 255 that stands for
    // one, a command in the middle of data, a CR whose following NUL goes only without binary, and
    // subnegotiations that are empty or broken off.
    const std::vector<Case> cases = {
        {"doubled 255 between data", bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}), true,
         bytes({'a', 255, 'b', 255, 255}), ""},
        {"negotiation amid data", bytes({'x', IAC, DO, OPT_COM_PORT, 'y', IAC, WONT, 1}), true,
         "xy", "neg 253 44;neg 252 1;"},
        {"subnegotiation with a doubled 255 in its value",
         bytes({IAC, SB, OPT_COM_PORT, 101, 0, 1, IAC, IAC, IAC, SE, 'z'}), true, "z",
         "sb 44 650001ff;"},
        {"other commands are events, SE alone is nothing", bytes({IAC, 241, 'q', IAC, SE}), true,
         "q", "cmd 241;"},
        {"CR NUL is CR without binary", bytes({'\r', 0, '\r', '\n', 'a'}), false, "\r\r\na", ""},
        {"CR NUL stays with binary", bytes({'\r', 0}), true, bytes({'\r', 0}), ""},
        {"IAC other than SE ends a subnegotiation",
         bytes({IAC, SB, OPT_COM_PORT, 107, 0x30, IAC, WILL, 0}), true, "",
         "sb 44 6b30;neg 251 0;"},
        {"an undoubled 255 as the option lets no byte through as data",
         bytes({IAC, SB, IAC, OPT_COM_PORT, 2, IAC, SE, 'z'}), true, "z", "sb 255 2c02;"},
        {"an empty subnegotiation", bytes({IAC, SB, IAC, SE, 'z'}), true, "z", ""},
    };
    for (const Case& c : cases) {
        // Every cut into two chunks, and byte by byte.
        for (qsizetype cut = 0; cut <= c.wire.size(); ++cut) {
            // A fresh decoder for each cut, since it carries a half-read command over to the next
            // feed. Cuts at 0 and at the full size hand it an empty chunk, which must change
            // nothing; the first row's 8 bytes give 9 cuts.
            TelnetDecoder d;
            d.setPeerBinary(c.binary);
            QByteArray data;
            std::vector<TelnetDecoder::Event> events;
            d.feed(c.wire.constData(), cut, data, events);
            // feed adds to data and events rather than replacing them, so after both calls they
            // hold the result for the whole wire.
            d.feed(c.wire.constData() + cut, c.wire.size() - cut, data, events);
            EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
            EXPECT_EQ(describe(events), c.events) << c.name << ", cut at " << cut;
        }
        TelnetDecoder d;
        d.setPeerBinary(c.binary);
        QByteArray data;
        std::vector<TelnetDecoder::Event> events;
        // One byte per call puts a chunk border inside every command at once, which a single cut
        // cannot do.
        for (const char b : c.wire)
            d.feed(&b, 1, data, events);
        EXPECT_EQ(data, c.data) << c.name << ", byte by byte";
    }
}

TEST(TelnetDecoder, EveryByteValueSurvivesEscapingBothWays) {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The tail adds what the plain run of values lacks: two 255s in a row, CR before NUL, CR
    // before LF, and a CR with nothing after it.
    all += bytes({255, 255, '\r', 0, '\r', '\n', '\r'});
    for (const bool binary : {true, false}) {
        const QByteArray wire = TelnetEscape(all, binary);
        // all holds three 255s, one from the loop and two from the tail, so six must be on the
        // wire.
        EXPECT_EQ(wire.count(char(255)), 2 * all.count(char(255)));
        TelnetDecoder d;
        d.setPeerBinary(binary);
        QByteArray data;
        std::vector<TelnetDecoder::Event> events;
        d.feed(wire.constData(), wire.size(), data, events);
        EXPECT_EQ(data, all) << "binary " << binary;
        // A 255 left single would be read as the start of a command, and could surface here as an
        // event.
        EXPECT_TRUE(events.empty());
    }
}

TEST(NetworkPortName, KindHostAndPortOrWhyNot) {
    struct Case {
        const char* name;
        bool ok;
        NetworkPortAddress::Kind kind;
        const char* host;
        quint16 port;
        const char* why;
    };
    // Accepted forms include a scheme in capitals, spaces around the name, a closing slash and an
    // IPv6 address, whose brackets are not part of the host. Port 0 counts as no port, while 70000
    // does not fit 16 bits and gets the message showing the expected form.
    const std::vector<Case> cases = {
        {"rfc2217://127.0.0.1:2217", true, NetworkPortAddress::Rfc2217, "127.0.0.1", 2217, ""},
        {"TCP://lab-box.example:4001", true, NetworkPortAddress::Raw, "lab-box.example", 4001, ""},
        {"tcp://[::1]:7000", true, NetworkPortAddress::Raw, "::1", 7000, ""},
        {" rfc2217://host:1/ ", true, NetworkPortAddress::Rfc2217, "host", 1, ""},
        {"tcp://host", false, {}, "", 0, "no TCP port"},
        {"tcp://host:0", false, {}, "", 0, "no TCP port"},
        {"tcp://host:70000", false, {}, "", 0, "tcp://HOST:PORT"},
        {"rfc2217://:2000", false, {}, "", 0, "rfc2217://HOST:PORT"},
        {"tcp://host:20/dev/ttyS0", false, {}, "", 0, "tcp://HOST:PORT"},
        {"telnet://host:23", false, {}, "", 0, "not a network port"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        QString why;
        const auto a = ParseNetworkPortName(name, &why);
        // Has to be an ASSERT: the lines below dereference the result when the row expects one.
        ASSERT_EQ(a.has_value(), c.ok) << c.name << ": " << why.toStdString();
        if (c.ok) {
            EXPECT_TRUE(IsNetworkPortName(name)) << c.name;
            EXPECT_EQ(a->kind, c.kind) << c.name;
            EXPECT_EQ(a->host, QLatin1String(c.host)) << c.name;
            EXPECT_EQ(a->port, c.port) << c.name;
        } else {
            EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.name << ": " << why.toStdString();
        }
    }
    EXPECT_FALSE(IsNetworkPortName(QStringLiteral("/dev/ttyUSB0")));
    EXPECT_FALSE(IsNetworkPortName(QStringLiteral("demo")));
}

// An RFC 2217 server on a thread of its own (open() blocks the test's
// thread): it answers the option negotiation as told and records every
// com-port subnegotiation and data byte it receives.
class FakeComPortServer {
public:
    // Agree answers WILL with DO and DO with WILL. Refuse differs in one reply, DONT to a WILL for
    // the com-port option. Silent answers no negotiation, yet still records what it receives.
    enum Answer { Agree, Refuse, Silent };
    explicit FakeComPortServer(Answer answer) : m_answer(answer) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0 in the address, so bind picks a free one and getsockname reads it
        // back. If a step fails, no thread is started, which the destructor allows for with
        // joinable().
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Started last: m_port is set and the socket already listens, so a client may connect
        // before the thread reaches accept and simply waits in the backlog.
        m_thread = std::thread([this] { run(); });
    }
    // The thread sees m_stop within one 20 ms poll. The descriptors are closed after the join, so
    // run() cannot use one that is already closed or given to something else.
    ~FakeComPortServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_client >= 0) ::close(m_client);
        ::close(m_listen);
    }
    QString name() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }

    // The com-port subnegotiations received so far (command byte first).
    std::vector<QByteArray> subnegotiations() const {
        // The server thread appends while the test looks on, so the caller gets a copy made under
        // the lock and can compare it at leisure.
        std::lock_guard lock(m_mutex);
        return m_subs;
    }
    QByteArray data() const {
        std::lock_guard lock(m_mutex);
        return m_data;
    }
    // The com-port subnegotiations that came after the first `skip`, once
    // there are `want` of them (fewer after a while).
    std::vector<QByteArray> waitForSubs(size_t want, size_t skip = 0) const {
        // With skip 2 and want 5 it waits for 7 in total. The result may hold more than want, so a
        // request nobody expected also fails the caller's comparison.
        WaitFor([&] { return subnegotiations().size() >= skip + want; });
        const auto all = subnegotiations();
        // The clamp covers a wait that ended early: with fewer than skip received, the range is
        // empty instead of starting past the end.
        return {all.begin() + std::min(skip, all.size()), all.end()};
    }
    // Called from the test's thread and from run(). It must not take m_mutex, because run() holds
    // that lock when it answers and std::mutex cannot be locked twice by one thread. Before a
    // client is accepted it does nothing.
    void send(const QByteArray& wire) {
        const int fd = m_client.load();
        if (fd >= 0) [[maybe_unused]] auto n = ::write(fd, wire.constData(), size_t(wire.size()));
    }

private:
    // Serves a single client: once that one hangs up the thread ends, so a test with two
    // connections needs two servers. The short polls let both loops notice m_stop.
    void run() {
        while (!m_stop && m_client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        TelnetDecoder decoder;
        // Without binary the decoder would drop a NUL after a CR, and the recorded data would
        // differ from what the client sent.
        decoder.setPeerBinary(true);
        char buf[65536];
        while (!m_stop) {
            pollfd p{m_client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(m_client, buf, sizeof buf);
            if (n <= 0) return;
            QByteArray data;
            std::vector<TelnetDecoder::Event> events;
            decoder.feed(buf, n, data, events);
            // Data and subnegotiations of one read are stored under one lock, so a test that sees
            // a data byte also sees the requests that came before it.
            std::lock_guard lock(m_mutex);
            m_data += data;
            for (const auto& e : events) {
                if (e.kind == TelnetDecoder::Event::Subnegotiation && e.option == OPT_COM_PORT)
                    m_subs.push_back(e.data);
                // Only WILL and DO get a reply below. WONT and DONT are left alone, so the two
                // sides cannot keep answering each other.
                if (e.kind != TelnetDecoder::Event::Negotiation || m_answer == Silent) continue;
                if (e.verb == WILL)
                    send(TelnetNegotiation(
                        e.option == OPT_COM_PORT && m_answer == Refuse ? DONT : DO, e.option));
                else if (e.verb == DO)
                    send(TelnetNegotiation(WILL, e.option));
            }
        }
    }

    Answer m_answer;
    int m_listen = -1;
    // Set by run() on accept and read by send() from the test's thread, hence atomic; -1 means no
    // client yet.
    std::atomic<int> m_client{-1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    // Guards m_subs and m_data; mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_subs;
    QByteArray m_data;
    std::thread m_thread;
};

// The subnegotiations the client sends on its own when it opens: the modem
// lines it wants to hear of (CTS, DSR) and no line-state notices.
const std::vector<QByteArray> kOpening = {bytes({11, 0x30}), bytes({10, 0})};

TEST(Rfc2217Client, AsksTheServerForEachLineSetting) {
    struct Case {
        const char* name;
        SerialLineSettings s;
        // In order: baud rate, data bits, parity, stop bits, flow control. The first byte is the
        // command, the rest its value.
        std::vector<QByteArray> asked;
    };
    // The baud rate goes as four bytes, highest first: 9600 is 00 00 25 80. Parity N, O, E, M, S
    // becomes 1 to 5, and stop codes 0, 1, 2 become 1, 3, 2. Flow control is 1 for none, 2 for
    // XON/XOFF and 3 for RTS/CTS, which wins when both are set.
    const std::vector<Case> cases = {
        {"9600 8N1", {9600, 8, 'N', 0, false, false},
         {bytes({1, 0, 0, 0x25, 0x80}), bytes({2, 8}), bytes({3, 1}), bytes({4, 1}),
          bytes({5, 1})}},
        // 131071 is 00 01 FF FF: the 255s are doubled on the wire, one each here.
        {"7E2 with a baud rate holding 255s, XON/XOFF", {131071, 7, 'E', 2, true, false},
         {bytes({1, 0, 1, 255, 255}), bytes({2, 7}), bytes({3, 3}), bytes({4, 2}), bytes({5, 2})}},
        {"5O1.5, RTS/CTS", {300, 5, 'O', 1, false, true},
         {bytes({1, 0, 0, 1, 0x2c}), bytes({2, 5}), bytes({3, 2}), bytes({4, 3}), bytes({5, 3})}},
        {"mark and space", {1200, 6, 'M', 0, true, true},
         {bytes({1, 0, 0, 4, 0xb0}), bytes({2, 6}), bytes({3, 4}), bytes({4, 1}), bytes({5, 3})}},
        {"space", {1200, 8, 'S', 0, false, false},
         {bytes({1, 0, 0, 4, 0xb0}), bytes({2, 8}), bytes({3, 5}), bytes({4, 1}), bytes({5, 1})}},
    };
    for (const Case& c : cases) {
        FakeComPortServer server(FakeComPortServer::Agree);
        NetworkSerialBackend port;
        ASSERT_TRUE(port.open(server.name())) << c.name << ": " << port.error().text.toStdString();
        // The opening requests must be in before configure is called, because the check after it
        // skips them by number.
        EXPECT_EQ(server.waitForSubs(kOpening.size()), kOpening) << c.name;
        ASSERT_TRUE(port.configure(c.s)) << c.name;
        EXPECT_EQ(server.waitForSubs(c.asked.size(), kOpening.size()), c.asked) << c.name;
    }
    // Settings no UART has are refused before anything is sent.
    FakeComPortServer server(FakeComPortServer::Agree);
    NetworkSerialBackend port;
    ASSERT_TRUE(port.open(server.name()));
    // Each entry has one bad value: baud 0, 9 data bits, parity X, stop code 3.
    for (const SerialLineSettings& bad :
         {SerialLineSettings{0, 8, 'N', 0}, SerialLineSettings{9600, 9, 'N', 0},
          SerialLineSettings{9600, 8, 'X', 0}, SerialLineSettings{9600, 8, 'N', 3}})
        EXPECT_FALSE(port.configure(bad)) << bad.baud << bad.dataBits << bad.parity << bad.stopBits;
    // Serves as a marker: TCP keeps the order, so once "sync" has arrived, a request sent by the
    // refused calls would have been recorded too.
    port.write("sync");
    WaitFor([&] { return server.data() == "sync"; });
    EXPECT_EQ(server.subnegotiations(), kOpening);
}

TEST(Rfc2217Client, ModemLinesBreakAndDataBothWays) {
    FakeComPortServer server(FakeComPortServer::Agree);
    BlockSerial port;
    port.openPort(server.name());
    ASSERT_TRUE(port.isOpen()) << port.lastErrorText().toStdString();
    server.waitForSubs(kOpening.size());

    // No modem state heard yet: the lines cannot be read, as on a pty.
    EXPECT_EQ(port.ctsLine(), BlockSerial::ModemLine::Unavailable);
    // A line that cannot be read is not a port error: lastOk() stays true and the reason is kept
    // apart, in modemLineError().
    EXPECT_TRUE(port.lastOk());
    EXPECT_TRUE(port.modemLineError().contains(QLatin1String("not reported"))) << port.modemLineError().toStdString();

    // Each call must send its own request, in this order: DTR on is 8, RTS off 12, DTR off 9, RTS
    // on 11, all under command 5.
    port.setDtrLine(true);
    port.setRtsLine(false);
    port.setDtrLine(false);
    port.setRtsLine(true);
    EXPECT_TRUE(port.lastOk());
    EXPECT_EQ(server.waitForSubs(4, kOpening.size()),
              (std::vector<QByteArray>{bytes({5, 8}), bytes({5, 12}), bytes({5, 9}), bytes({5, 11})}));

    // The break is sent on the backend itself. It needs a second server, since the first is taken
    // by port.
    NetworkSerialBackend direct;
    FakeComPortServer server2(FakeComPortServer::Agree);
    ASSERT_TRUE(direct.open(server2.name()));
    server2.waitForSubs(kOpening.size());
    // A break is two requests, 5 to start it and 6 to end it.
    ASSERT_TRUE(direct.sendBreak(20));
    EXPECT_EQ(server2.waitForSubs(2, kOpening.size()),
              (std::vector<QByteArray>{bytes({5, 5}), bytes({5, 6})}));

    // NOTIFY-MODEMSTATE with CTS on, DSR off; data around it with a 255.
    server.send(bytes({'o', 'k', IAC, IAC}) +
                TelnetSubnegotiation(OPT_COM_PORT, bytes({107, 0x11})) + bytes({'!'}));
    QByteArray got;
    // The '!' follows the modem state on the wire, so when the fourth byte is in, the state has
    // been handled as well.
    ASSERT_TRUE(WaitFor([&] {
        got += port.receiveBytes(port.bytesWaiting(), 0);
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, bytes({'o', 'k', 255, '!'}));
    // In the state byte 0x10 is CTS and 0x20 is DSR, the two bits of the 0x30 asked for at
    // opening. 0x11 has the first set and the second clear.
    EXPECT_EQ(port.ctsLine(), BlockSerial::ModemLine::On);
    EXPECT_EQ(port.dsrLine(), BlockSerial::ModemLine::Off);
    EXPECT_TRUE(port.lastOk());

    // Byte 255 goes out doubled and arrives once.
    port.writeBytes(bytes({'a', 255, 255, 'b'}));
    // Had the 255s gone out single, the server would have taken the pair for one data byte, and
    // the count would stop at 3.
    EXPECT_TRUE(WaitFor([&] { return server.data().size() >= 4; }));
    EXPECT_EQ(server.data(), bytes({'a', 255, 255, 'b'}));
}

TEST(Rfc2217Client, HoldsOutputWhileTheServerSaysSuspend) {
    FakeComPortServer server(FakeComPortServer::Agree);
    BlockSerial port;
    port.openPort(server.name());
    ASSERT_TRUE(port.isOpen());
    server.waitForSubs(kOpening.size());
    // 108 tells the client to suspend and 109 to resume. The plain byte after each shows when the
    // client has got past it.
    server.send(TelnetSubnegotiation(OPT_COM_PORT, bytes({108})) + "x");
    ASSERT_TRUE(WaitFor([&] { return port.bytesWaiting() > 0; })); // the suspend came first
    port.writeBytes("held");
    port.writeBytes("back");
    server.send(TelnetSubnegotiation(OPT_COM_PORT, bytes({109})) + "y");
    // The "x" is left unread on purpose, so a count above 1 means that "y", and with it the
    // resume, has come.
    ASSERT_TRUE(WaitFor([&] { return port.bytesWaiting() > 1; }));
    port.writeBytes("!");
    // Nine bytes are "held", "back" and "!". The comparison then shows that the held writes left
    // in the order they were made, ahead of the new one.
    ASSERT_TRUE(WaitFor([&] { return server.data().size() >= 9; }));
    EXPECT_EQ(server.data(), "heldback!");
}

TEST(Rfc2217Client, ClearingOutputDropsWhatIsHeldAndAsksTheServerToPurge) {
    FakeComPortServer server(FakeComPortServer::Agree);
    BlockSerial port;
    port.openPort(server.name());
    ASSERT_TRUE(port.isOpen());
    server.waitForSubs(kOpening.size());
    server.send(TelnetSubnegotiation(OPT_COM_PORT, bytes({108})) + "x");
    ASSERT_TRUE(WaitFor([&] { return port.bytesWaiting() > 0; })); // the suspend came first
    port.writeBytes("dropped");
    // Held bytes count as still to be written, all 7 of "dropped".
    EXPECT_EQ(port.bytesToWrite(), 7);
    EXPECT_TRUE(port.clearOutput());
    EXPECT_TRUE(WaitFor([&] { return port.bytesToWrite() == 0; }));
    // Command 12 with value 2 asks the server to purge its transmit buffer, because bytes may be
    // waiting there as well as in the client.
    EXPECT_EQ(server.waitForSubs(1, kOpening.size()), std::vector<QByteArray>{bytes({12, 2})});

    qint64 announced = 0;
    QObject::connect(&port, &BlockSerial::bytesWritten, [&](qint64 n) { announced += n; });
    server.send(TelnetSubnegotiation(OPT_COM_PORT, bytes({109})) + "y");
    ASSERT_TRUE(WaitFor([&] { return port.bytesWaiting() > 1; }));
    port.writeBytes("kept");
    // Waits for the announcement as well as for arrival: after a clear, bytesWritten must work
    // again for new data.
    ASSERT_TRUE(WaitFor([&] { return server.data().size() >= 4 && announced >= 4; }));
    EXPECT_EQ(server.data(), "kept");
}

TEST(Rfc2217Client, WaitingForASilentServerKeepsTheEventLoopServed) {
    // Timers (the window's painting, the session's drain) go on while the
    // open waits; before, the whole wait was one blocking call.
    FakeComPortServer server(FakeComPortServer::Silent);
    // The argument limits the wait for an answer, in milliseconds; the next test finds it in the
    // error text as 0.5 s.
    NetworkSerialBackend port(500);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // The timer can tick only if this thread handles events while open() has not returned, so the
    // tick count is the evidence.
    EXPECT_FALSE(port.open(server.name()));
    timer.stop();
    // 500 ms of waiting holds 25 periods of 20 ms; a loaded machine may skip some.
    EXPECT_GE(ticks, 5);
}

TEST(Rfc2217Client, AServerThatRefusesOrNeverAnswersFailsTheOpenInBoundedTime) {
    for (const auto answer : {FakeComPortServer::Refuse, FakeComPortServer::Silent}) {
        FakeComPortServer server(answer);
        NetworkSerialBackend port(500);
        EXPECT_FALSE(port.open(server.name()));
        EXPECT_FALSE(port.isOpen());
        const QString why = port.error().text;
        // The kinds tell the cases apart: an answer of no is SettingsRefused, no answer at all is
        // Io.
        EXPECT_EQ(port.error().kind, answer == FakeComPortServer::Refuse
                                         ? PortError::Kind::SettingsRefused
                                         : PortError::Kind::Io);
        EXPECT_TRUE(why.contains(answer == FakeComPortServer::Refuse ? QLatin1String("refuses")
                                                                     : QLatin1String("within 0.5 s")))
            << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String("tcp://"))) << why.toStdString();
    }
}

// A server that agrees to serial port control, then sends option requests
// without end and never reads: the answers piling up for it are bounded, and
// such a server is reported gone.
TEST(Rfc2217Client, AServerThatAsksWithoutEndAndNeverReadsIsGone) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        // Non-blocking, because the client's answers are not read and its own input may fill up: a
        // blocking send could hang and miss stop.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // This one request goes first and lets open() succeed; the flood follows once it is sent.
        QByteArray wire = TelnetNegotiation(DO, OPT_COM_PORT);
        QByteArray flood;
        // Each turn adds two commands of 3 bytes, so one flood is 24576 bytes of requests for the
        // client to answer.
        for (int i = 0; i < 4096; ++i)
            flood += TelnetNegotiation(DO, 99) + TelnetNegotiation(WILL, 98);
        while (!stop) {
            if (wire.isEmpty()) wire = flood;
            // With MSG_NOSIGNAL a client that has gone gives an error, which ends the loop,
            // instead of a SIGPIPE that would kill the test program.
            const ssize_t n = ::send(fd, wire.constData(), size_t(wire.size()), MSG_NOSIGNAL);
            // A send may take part of the buffer. The rest is kept, so no command is cut short on
            // the wire.
            if (n > 0) wire.remove(0, n);
            else if (n < 0 && errno != EAGAIN) break;
            else ::usleep(1000);
        }
        ::close(fd);
    });
    NetworkSerialBackend port(5000);
    QString lost;
    port.onDeviceLost = [&](const QString& why) { lost = why; };
    const bool opened = port.open(QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(a.sin_port)));
    qint64 mostQueued = 0;
    const bool gone = opened && WaitFor(
        [&] {
            // Sampled on each poll up to the loss, so that the limit is checked against the
            // highest queue seen, not the last.
            mostQueued = std::max(mostQueued, port.bytesToWrite());
            return !lost.isEmpty();
        },
        30000);
    // The thread is stopped and joined ahead of the ASSERT, which returns from the test:
    // destroying a std::thread that is still joinable ends the program.
    stop = true;
    server.join();
    ::close(listener);
    ASSERT_TRUE(opened) << port.error().text.toStdString();
    EXPECT_TRUE(gone) << mostQueued << " bytes of answers queued";
    EXPECT_TRUE(lost.contains(QLatin1String("does not read"))) << lost.toStdString();
    EXPECT_LE(mostQueued, 1024 * 1024);
}

// A server that says its piece and hangs up at once (a one-shot dump): what it
// sent is read, then the loss is reported, however early the hang-up comes.
TEST(NetworkPort, AServerThatHangsUpAtOnceIsReadBeforeItIsLost) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // Repeated because the hang-up can fall before, during or after the client's open, and each
    // timing must give the same result.
    constexpr int kTries = 20;
    std::thread server([&] {
        for (int i = 0; i < kTries; ++i) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            const QByteArray said = "dump " + QByteArray::number(i) + "\r\n";
            (void)!::send(fd, said.constData(), size_t(said.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    const QString name = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(a.sin_port));
    for (int i = 0; i < kTries; ++i) {
        NetworkSerialBackend port(5000);
        QString lost;
        QByteArray got;
        port.onDeviceLost = [&](const QString& why) { lost = why; };
        // open() has to succeed even if the server has already closed its end, since its text is
        // still to be read.
        ASSERT_TRUE(port.open(name)) << i << ": " << port.error().text.toStdString();
        EXPECT_TRUE(WaitFor(
            [&] {
                got += port.read(4096);
                return !lost.isEmpty();
            },
            5000))
            << i;
        // The loss may be reported while bytes are still waiting, so one more read collects them
        // before the comparison.
        got += port.read(4096);
        EXPECT_EQ(got, "dump " + QByteArray::number(i) + "\r\n") << i;
        EXPECT_EQ(lost, QStringLiteral("connection closed by the server")) << i;
    }
    server.join();
    ::close(listener);
}

TEST(NetworkPort, OpenFailuresSayWhy) {
    const quint16 closed = FreeLoopbackPort();
    struct Case {
        QString name;
        QStringList says; // any of them
    };
    const std::vector<Case> cases = {
        {QStringLiteral("tcp://127.0.0.1:%1").arg(closed), {QStringLiteral("Connection refused")}},
        {QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed), {QStringLiteral("Connection refused")}},
        // Resolvers differ in how they fail; either way the name is in the text.
        {QStringLiteral("tcp://no-such-host.invalid:4001"),
         {QStringLiteral("host no-such-host.invalid not found"),
          QStringLiteral("host name no-such-host.invalid not resolved")}},
        {QStringLiteral("tcp://127.0.0.1"), {QStringLiteral("no TCP port given")}},
    };
    for (const Case& c : cases) {
        BlockSerial port;
        port.openPort(c.name);
        EXPECT_FALSE(port.isOpen());
        // All four failures share the kind NotFound, a missing port number included; only the text
        // tells them apart.
        EXPECT_EQ(port.lastError().kind, PortError::Kind::NotFound) << c.name.toStdString();
        const QString text = port.lastErrorText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot open ") + c.name + QStringLiteral(": ")))
            << text.toStdString();
        EXPECT_TRUE(std::any_of(c.says.begin(), c.says.end(),
                                [&](const QString& s) { return text.contains(s); }))
            << text.toStdString();
    }
}

// ---- against ser2net ------------------------------------------------------

// The termios of the pty's slave side, as ser2net set it.
termios slaveSettings(const QString& path) {
    // Stays zeroed if the open fails. No case expects speed 0, so the caller's wait goes on
    // instead of passing by accident.
    termios t{};
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &t);
        ::close(fd);
    }
    return t;
}

TEST(Ser2net, LineSettingsReachThePseudoTerminal) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    Ser2net server(dev.slavePath(), Ser2net::Rfc2217);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    BlockSerial port;
    port.openPort(server.deviceName());
    ASSERT_TRUE(port.isOpen()) << port.lastErrorText().toStdString();
    // A pty keeps speed and stop bits; it cannot hold parity or fewer than
    // 8 data bits, which the fake server's test covers.
    struct Case {
        int baud;
        speed_t speed;
        int stopBits;
    };
    // Both speed and stop bits change from one case to the next, so settings left over from the
    // last case cannot pass.
    for (const Case& c : {Case{19200, B19200, 2}, Case{115200, B115200, 0}, Case{1200, B1200, 2},
                          Case{230400, B230400, 0}}) {
        port.configurePort(c.baud, 8, 'N', c.stopBits, false, false);
        ASSERT_TRUE(port.lastOk()) << port.lastErrorText().toStdString();
        const bool two = c.stopBits == 2;
        // configurePort can return before ser2net has applied the settings, so the pty is polled
        // until speed, stop bits, 8 data bits and no parity all match.
        EXPECT_TRUE(WaitFor([&] {
            const termios t = slaveSettings(dev.slavePath());
            return cfgetospeed(&t) == c.speed && ((t.c_cflag & CSTOPB) != 0) == two &&
                   (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB);
        })) << c.baud
            << " baud, stop bits " << c.stopBits;
    }
}

TEST(Ser2net, OneMebibyteOfEveryByteValueCrossesEachWayIntact) {
    QByteArray data(1 << 20, '\0');
    // 131 is odd, so each block of 256 holds every value once, and i >> 8 shifts the next block by
    // one: byte 0 is 0, byte 256 is 1. A lost or repeated block therefore shows.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + (i >> 8)) & 0xff);
    // Replaces 64 bytes by 64, so the size stays the same. In the RFC 2217 round these are the
    // bytes that get doubled.
    data.replace(1000, 64, QByteArray(64, char(255))); // a run of 255s
    ASSERT_EQ(data.count(char(0)) > 0 && data.count(char(255)) > 64, true);

    for (const auto kind : {Ser2net::Rfc2217, Ser2net::Raw}) {
        const char* kindName = kind == Ser2net::Rfc2217 ? "rfc2217" : "tcp";
        PtyPair dev;
        ASSERT_TRUE(dev.ok());
        Ser2net server(dev.slavePath(), kind);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        BlockSerial port;
        port.openPort(server.deviceName());
        ASSERT_TRUE(port.isOpen()) << kindName << ": " << port.lastErrorText().toStdString();
        port.configurePort(115200, 8, 'N', 0, false, false);
        ASSERT_TRUE(port.lastOk()) << kindName;

        QByteArray received;
        QObject::connect(&port, &BlockSerial::readyRead, &port,
                         [&] { received += port.receiveBytes(port.bytesWaiting(), 0); });
        PtyReader atDevice(dev.masterFd());
        std::atomic<bool> stop{false};
        // The device side writes on its own thread while the port sends, so both directions are
        // loaded at once. When the pty is full it waits 20 ms at most, then looks at stop again.
        std::thread deviceSends([&] {
            for (qsizetype at = 0; at < data.size() && !stop;) {
                const ssize_t n = ::write(dev.masterFd(), data.constData() + at,
                                          size_t(std::min<qsizetype>(4096, data.size() - at)));
                if (n > 0) {
                    at += n;
                } else {
                    pollfd p{dev.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 20);
                }
            }
        });
        port.writeBytes(data);
        const bool both = WaitFor(
            [&] { return received.size() >= data.size() && atDevice.size() >= data.size(); },
            60000);
        // On a time-out the writer may still have data left, so it is stopped and joined before
        // the ASSERT can leave the scope.
        stop = true;
        deviceSends.join();
        ASSERT_TRUE(both) << kindName << ": received " << received.size() << ", device got "
                          << atDevice.size();
        // Compared inside EXPECT_TRUE, so that a difference does not print two whole mebibytes.
        EXPECT_TRUE(received == data) << kindName << ": device to port differs";
        EXPECT_TRUE(atDevice.bytes() == data) << kindName << ": port to device differs";
    }
}

TEST(Ser2net, AServerThatStopsIsReportedOnceAndTheNameOpensAgainAfterItsRestart) {
    for (const auto kind : {Ser2net::Rfc2217, Ser2net::Raw}) {
        PtyPair dev;
        ASSERT_TRUE(dev.ok());
        Ser2net server(dev.slavePath(), kind);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        BlockSerial port;
        QByteArray received;
        QObject::connect(&port, &BlockSerial::readyRead, &port,
                         [&] { received += port.receiveBytes(port.bytesWaiting(), 0); });
        // Lives through the loss, the refused open and the restart, so that the count at the end
        // covers them all.
        QSignalSpy lost(&port, &BlockSerial::deviceLost);
        port.openPort(server.deviceName());
        ASSERT_TRUE(port.isOpen()) << port.lastErrorText().toStdString();
        ASSERT_TRUE(dev.write("before\n"));
        ASSERT_TRUE(WaitFor([&] { return received == "before\n"; }));

        server.stop();
        ASSERT_TRUE(WaitFor([&] { return lost.size() > 0; }));
        // The port closes itself on a loss; the test does not call closePort before opening again.
        EXPECT_FALSE(port.isOpen());
        const QString text = lost.first().first().toString();
        EXPECT_EQ(text, QStringLiteral("Device %1 lost: connection closed by the server")
                            .arg(server.deviceName()));
        // Opening while it is away is refused, as the reconnect will try it.
        port.openPort(server.deviceName());
        EXPECT_TRUE(port.lastErrorText().contains(QLatin1String("Connection refused")))
            << port.lastErrorText().toStdString();

        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        port.openPort(server.deviceName());
        ASSERT_TRUE(port.isOpen()) << port.lastErrorText().toStdString();
        ASSERT_TRUE(dev.write("after\n"));
        // received is not cleared in between, so the full text shows that nothing was lost or
        // delivered twice across the restart.
        EXPECT_TRUE(WaitFor([&] { return received == "before\nafter\n"; })) << received.constData();
        // Still one: the refused open is an error of that call and must not be reported as another
        // lost device.
        EXPECT_EQ(lost.size(), 1);
    }
}

} // namespace
