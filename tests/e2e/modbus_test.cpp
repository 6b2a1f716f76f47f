// A Modbus RTU slave written from the protocol's definition, on a
// pseudo-terminal: it ends a request at 1.5 character times of silence,
// checks its CRC, answers Read Holding Registers from registers it holds and
// counts what it could not recognise. Against it, Quillon's frame mode: a
// Lua script run headless polls it, and the relay taps a master talking to it.
#include "quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Lines = QList<QByteArray>;

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

quint16 Crc16(QByteArrayView data) {
    quint16 crc = 0xFFFF;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

QByteArray WithCrc(QByteArray frame) {
    const quint16 crc = Crc16(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

double CharUs(int baud) {
    return 10e6 / baud; // 8N1
}

class ModbusSlave {
public:
    static constexpr int kUnit = 1;
    static constexpr int kRegisters = 10000;
    // What register r holds.
    static int Register(int r) { return (r * 257 + 3) & 0xFFFF; }

    struct Options {
        int baud = 115200;
        // Replies written in random pieces.
        bool split = false;
        // Replies (counted from 0) whose CRC is spoilt.
        std::set<int> badCrc;
        // A pause before each reply, from min to max.
        int delayMinUs = 0, delayMaxUs = 0;
    };

    ModbusSlave(int fd, Options options)
        : m_fd(fd), m_options(std::move(options)), m_thread([this] { run(); }) {}
    ~ModbusSlave() {
        m_stop = true;
        m_thread.join();
    }
    int answered() const { return m_answered; }
    int unrecognised() const { return m_unrecognised; }
    // For each reply: when its first byte began on the line, the write being
    // the moment its last byte written was complete.
    std::vector<qint64> replyStartsUs() const {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    // The bytes up to a silence of 1.5 characters; empty when stopped.
    QByteArray readFrame() {
        QByteArray in;
        char buf[512];
        const long silenceNs = std::lround(1.5 * CharUs(m_options.baud) * 1000);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            timespec wait{0, in.isEmpty() ? 20'000'000 : silenceNs};
            const int r = ::ppoll(&p, 1, &wait, nullptr);
            if (r == 0 && !in.isEmpty()) return in;
            if (r <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) in.append(buf, n);
        }
        return {};
    }

    void writeReply(const QByteArray& reply, QRandomGenerator& gen) {
        const double charUs = CharUs(m_options.baud);
        qint64 start = 0;
        for (qsizetype at = 0; at < reply.size();) {
            const qsizetype n =
                m_options.split ? std::min<qsizetype>(gen.bounded(1, 5), reply.size() - at)
                                : reply.size();
            if (at == 0) start = nowUs() - std::llround(double(n) * charUs);
            const ssize_t w = ::write(m_fd, reply.constData() + at, size_t(n));
            if (w > 0) at += w;
            // Well inside the 3.5 characters of silence that end a frame.
            if (m_options.split && at < reply.size())
                ::usleep(useconds_t(gen.bounded(std::max(1, int(charUs)))));
        }
        std::lock_guard lock(m_mutex);
        m_starts.push_back(start);
    }

    void run() {
        QRandomGenerator gen(7);
        while (!m_stop) {
            const QByteArray frame = readFrame();
            if (frame.isEmpty()) continue;
            if (frame.size() < 4 || WithCrc(frame.left(frame.size() - 2)) != frame) {
                ++m_unrecognised;
                continue;
            }
            if (quint8(frame[0]) != kUnit) continue; // another unit's
            const int function = quint8(frame[1]);
            QByteArray reply;
            reply += char(kUnit);
            if (function != 3 || frame.size() != 8) {
                ++m_unrecognised;
                reply += char(function | 0x80);
                reply += char(1); // Illegal Function
            } else {
                const int first = quint8(frame[2]) << 8 | quint8(frame[3]);
                const int count = quint8(frame[4]) << 8 | quint8(frame[5]);
                reply += char(3);
                if (count < 1 || count > 125 || first + count > kRegisters) {
                    reply[1] = char(0x83);
                    reply += char(2); // Illegal Data Address
                } else {
                    reply += char(2 * count);
                    for (int r = first; r < first + count; ++r) {
                        reply += char(Register(r) >> 8);
                        reply += char(Register(r) & 0xFF);
                    }
                }
            }
            reply = WithCrc(reply);
            if (m_options.badCrc.count(m_answered)) reply[reply.size() - 1] = char(~reply.back());
            if (m_options.delayMaxUs > 0)
                ::usleep(useconds_t(gen.bounded(m_options.delayMinUs, m_options.delayMaxUs)));
            writeReply(reply, gen);
            ++m_answered;
        }
    }

    int m_fd;
    Options m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_unrecognised{0};
    mutable std::mutex m_mutex;
    std::vector<qint64> m_starts;
    std::thread m_thread;
};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(data);
    return path;
}

// The register polled by request i, and how many.
int FirstOf(int i) {
    return (i * 37) % 9000;
}
int CountOf(int i) {
    return 1 + i % 12;
}

// Polls the slave n times, each reply taken with expect_frame; the script
// checks every value against what the slave holds and ends with status 2 on
// a wrong one, 3 on a reply missing.
QByteArray PollScript(int n) {
    return "local wrong, bad = 0, 0\n"
           "for i = 0, " +
           QByteArray::number(n - 1) +
           " do\n"
           "  local first, count = (i * 37) % 9000, 1 + i % 12\n"
           "  send(string.format('{#01}{#03}{#%02X}{#%02X}{#00}{#%02X}{crc16modbus}',\n"
           "                     first >> 8, first & 255, count))\n"
           "  local bytes, values, line = expect_frame(2000)\n"
           "  if not bytes then exit(3) end\n"
           "  if line:find('BAD:', 1, true) then\n"
           "    bad = bad + 1\n"
           "  else\n"
           "    for r = first, first + count - 1 do\n"
           "      local want = (r * 257 + 3) & 0xFFFF\n"
           "      if values[string.format('hr%05d', 40001 + r)] ~= want then wrong = wrong + 1 end\n"
           "    end\n"
           "  end\n"
           "end\n"
           "log(string.format('polled: %d bad, %d wrong', bad, wrong))\n"
           "if wrong > 0 then exit(2) end\n";
}

struct PollRun {
    int exitCode = -1;
    Lines replies; // the reply lines, in order
    Lines payloads;
    QByteArray stderrText;
};

PollRun Poll(int baud, int requests, const ModbusSlave::Options& options, ModbusSlave** slaveOut,
             std::unique_ptr<ModbusSlave>& slave) {
    PollRun out;
    PtyPair dev;
    if (!dev.ok()) return out;
    QTemporaryDir dir;
    const QString script = writeFile(dir, QStringLiteral("poll.lua"), PollScript(requests));
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("baudrate=") + QString::number(baud),
                   QStringLiteral("frame_mode=silence:3.5"),
                   QStringLiteral("frame_check=crc16modbus"),
                   QStringLiteral("frame_decoder=modbus-rtu"),
                   QStringLiteral("log_folder=") + q.logDir(), QStringLiteral("[f_messages_0]"),
                   QStringLiteral("speed=0")});
    slave = std::make_unique<ModbusSlave>(dev.masterFd(), options);
    *slaveOut = slave.get();
    if (!q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet"),
                  QStringLiteral("--script"), script}))
        return out;
    out.exitCode = q.waitForExitCode(120000);
    out.stderrText = q.standardError();
    out.payloads = q.payloads();
    for (const QByteArray& line : std::as_const(out.payloads))
        if (line.contains("Read Holding Registers reply")) out.replies << line;
    return out;
}

// Each reply one frame with its CRC good and its values those the slave
// holds, named by the registers' addresses; the slave recognised every request.
void CheckPolling(int baud, int requests) {
    std::unique_ptr<ModbusSlave> holder;
    ModbusSlave* slave = nullptr;
    ModbusSlave::Options options;
    options.baud = baud;
    const PollRun run = Poll(baud, requests, options, &slave, holder);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.constData()
                               << run.payloads.join('\n').right(2000).constData();
    EXPECT_EQ(slave->unrecognised(), 0);
    EXPECT_EQ(slave->answered(), requests);
    ASSERT_EQ(run.replies.size(), requests);
    for (int i = 0; i < requests; ++i) {
        const QByteArray& line = run.replies[i];
        EXPECT_FALSE(line.contains("BAD")) << line.constData();
        // The text names the first register and every value, in order.
        QByteArray values;
        for (int r = FirstOf(i); r < FirstOf(i) + CountOf(i); ++r)
            values += (values.isEmpty() ? "" : ", ") + QByteArray::number(ModbusSlave::Register(r));
        EXPECT_TRUE(line.contains("from " + QByteArray::number(40001 + FirstOf(i)) + ": " + values +
                                  " ("))
            << i << ": " << line.constData();
    }
    EXPECT_TRUE(run.payloads.contains("polled: 0 bad, 0 wrong"));
    for (const QByteArray& line : run.payloads)
        EXPECT_FALSE(line.startsWith("junk") || line.contains("bad frame")) << line.constData();
}

TEST(Modbus, AScriptPollsASlaveAt115200AndReadsEveryReplyAsOneGoodFrame) {
    CheckPolling(115200, 1000);
}

TEST(Modbus, AScriptPollsASlaveAt9600AndReadsEveryReplyAsOneGoodFrame) {
    // The full 1,000 take some seconds of the line's own silences: bench/modbus-poll.sh.
    const int requests = qEnvironmentVariableIntValue("QUILLON_MODBUS_REQUESTS");
    CheckPolling(9600, requests > 0 ? requests : 200);
}

// Replies that come in random pieces, up to a character time apart, are
// still one frame each; exactly the spoilt ones are marked bad, and none of
// them gives values. A read is timed when the port's reader thread gets it,
// so a reader that runs late (a loaded machine, a sanitizer build) can open
// a silence of its own; at 4800 baud a frame ends at 7.3 ms of silence, over
// five milliseconds more than a piece's gap, where 9600 leaves 2.6.
TEST(Modbus, SplitRepliesJoinAndExactlyTheSpoiltOnesAreMarkedBad) {
    constexpr int kRequests = 400;
    const std::set<int> spoilt{3, 99, 100, 250, 301, 302, 355, 370, 388, 399};
    std::unique_ptr<ModbusSlave> holder;
    ModbusSlave* slave = nullptr;
    ModbusSlave::Options options;
    options.baud = 4800;
    options.split = true;
    options.badCrc = spoilt;
    const PollRun run = Poll(4800, kRequests, options, &slave, holder);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.constData()
                               << run.payloads.join('\n').right(3000).constData();
    EXPECT_EQ(slave->unrecognised(), 0);
    ASSERT_EQ(run.replies.size(), kRequests);
    std::set<int> marked;
    for (int i = 0; i < kRequests; ++i)
        if (run.replies[i].contains("  BAD: CRC-16 Modbus: expected ")) marked.insert(i);
    EXPECT_EQ(marked, spoilt);
    EXPECT_TRUE(run.payloads.contains("polled: 10 bad, 0 wrong"));
}

// The relay between a master and the slave: every request and reply is a
// frame of its port, decoded, and each reply's time is the one measured here
// to within 1 ms.
TEST(Modbus, TheRelayDecodesBothDirectionsWithTheirPortsAndReplyTimes) {
    constexpr int kBaud = 115200;
    constexpr int kRequests = 40;
    PtyPair slaveSide, masterSide;
    ASSERT_TRUE(slaveSide.ok() && masterSide.ok());
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("baudrate=115200"), QStringLiteral("showmilliseconds=1"),
                   QStringLiteral("tunnel_enable=1"),
                   QStringLiteral("port2=") + masterSide.slavePath(),
                   QStringLiteral("frame_mode=silence:3.5"),
                   QStringLiteral("frame_check=crc16modbus"),
                   QStringLiteral("frame_decoder=modbus-rtu")});
    ModbusSlave::Options options;
    options.baud = kBaud;
    options.delayMinUs = 1000;
    options.delayMaxUs = 15000;
    ModbusSlave slave(slaveSide.masterFd(), options);
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), slaveSide.slavePath(),
                         QStringLiteral("--quiet")}));
    ASSERT_TRUE(q.waitForLog("2nd port opened"));

    std::vector<qint64> sentUs;
    for (int i = 0; i < kRequests; ++i) {
        const QByteArray request =
            WithCrc(QByteArray::fromHex("0103") + char(FirstOf(i) >> 8) + char(FirstOf(i) & 0xFF) +
                    char(0) + char(CountOf(i)));
        ASSERT_TRUE(masterSide.write(request));
        sentUs.push_back(nowUs());
        const QByteArray reply = masterSide.read(5 + 2 * CountOf(i), 5000);
        ASSERT_EQ(reply.size(), 5 + 2 * CountOf(i)) << i;
        ::usleep(3000); // the bus idle between transactions
    }
    EXPECT_TRUE(WaitFor([&] { return q.textLog().count("reply:") >= kRequests; }, 10000));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    const std::vector<qint64> starts = slave.replyStartsUs();
    ASSERT_EQ(starts.size(), size_t(kRequests));
    EXPECT_EQ(slave.unrecognised(), 0);

    Lines requests, replies;
    for (const QByteArray& line : q.payloads()) {
        if (line.contains("request:")) requests << line;
        if (line.contains("reply:")) replies << line;
    }
    ASSERT_EQ(requests.size(), kRequests);
    ASSERT_EQ(replies.size(), kRequests);
    static const QRegularExpression replyTime(QStringLiteral("\\((\\d+\\.\\d) ms\\)$"));
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(requests[i].contains("2> 01 03 ")) << requests[i].constData();
        EXPECT_TRUE(requests[i].contains(
            "| unit 1, Read Holding Registers request: " + QByteArray::number(CountOf(i)) +
            (CountOf(i) == 1 ? " register" : " registers") + " from " +
            QByteArray::number(40001 + FirstOf(i))))
            << requests[i].constData();
        EXPECT_TRUE(replies[i].contains("1> 01 03 ")) << replies[i].constData();
        EXPECT_FALSE(replies[i].contains("BAD")) << replies[i].constData();
        const auto m = replyTime.match(QString::fromLatin1(replies[i]));
        ASSERT_TRUE(m.hasMatch()) << replies[i].constData();
        const double shownMs = m.captured(1).toDouble();
        const double measuredMs = double(starts[size_t(i)] - sentUs[size_t(i)]) / 1000.0;
        EXPECT_LE(std::abs(shownMs - measuredMs), 1.0)
            << "shown " << shownMs << " ms, measured " << measuredMs << " ms";
    }
}

} // namespace
