// The pcapng capture of `quillon --headless --capture` against pseudo-terminals,
// read back by tshark and by our reader: every byte in both directions of
// both ports and of the sharing programs, the events, Modbus frames joined by
// the gap, a file killed mid-write; and the capture played again as a device.
#include "core/platform/pcapng.h"
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Packets = std::vector<PcapngPacket>;

// All capture files of the log folder (an hour may have turned during the
// run) joined into one: each starts a section, so the join is a capture too.
QString joinedCapture(const QuillonProcess& q, const QString& into) {
    const QString dir = q.logDir();
    QByteArray all;
    for (const QString& name :
         QDir(dir).entryList({QStringLiteral("log_*.pcapng")}, QDir::Files, QDir::Name)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    if (all.isEmpty()) return {};
    QFile out(into);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(all) != all.size())
        return {};
    return into;
}

struct Read {
    Packets packets;
    QList<PcapngInterface> interfaces;
    QString error;
};

Read readCapture(const QString& path) {
    Read r;
    PcapngReader reader;
    if (!reader.open(path)) {
        r.error = reader.error().isEmpty() ? QStringLiteral("cannot open") : reader.error();
        return r;
    }
    PcapngPacket p;
    while (reader.next(p)) r.packets.push_back(p);
    r.interfaces = reader.interfaces();
    r.error = reader.error();
    return r;
}

// Every section describes the same three interfaces: a packet's place in its
// section is what tells its source.
QByteArray bytesOf(const Packets& packets, quint32 interface, PcapngDirection dir) {
    QByteArray out;
    for (const PcapngPacket& p : packets)
        if (p.sectionInterfaceId == interface && p.direction == dir) out += p.data;
    return out;
}

Packets packetsOf(const Packets& packets, quint32 interface, PcapngDirection dir) {
    Packets out;
    for (const PcapngPacket& p : packets)
        if (p.sectionInterfaceId == interface && p.direction == dir) out.push_back(p);
    return out;
}

QStringList comments(const Packets& packets) {
    QStringList out;
    for (const PcapngPacket& p : packets)
        if (p.data.isEmpty() && !p.comment.isEmpty()) out << p.comment;
    return out;
}

// Per interface, in file order, a packet is never stamped before the one before it.
QString timeGoingBack(const Packets& packets) {
    std::map<quint32, qint64> last;
    for (size_t i = 0; i < packets.size(); ++i) {
        const PcapngPacket& p = packets[i];
        auto it = last.find(p.sectionInterfaceId);
        if (it != last.end() && p.timeUs < it->second)
            return QStringLiteral("packet %1 on interface %2 at %3 us, the one before at %4 us")
                .arg(i + 1)
                .arg(p.sectionInterfaceId)
                .arg(p.timeUs)
                .arg(it->second);
        last[p.sectionInterfaceId] = p.timeUs;
    }
    return {};
}

struct ToolRun {
    int code = -1;
    QString out;
    QString err; // without the warning about running as root
};

ToolRun runTshark(const QStringList& args) {
    ToolRun r;
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) {
        r.err = QStringLiteral("tshark is missing; scripts/deps.sh installs it");
        return r;
    }
    // A home of its own: no user preferences, no warnings about them.
    static QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tshark, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("tshark did not finish");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(u'\n');
    lines.removeIf([](const QString& l) {
        return l.trimmed().isEmpty() || l.startsWith(QLatin1String("Running as user \"root\""));
    });
    r.err = lines.join(u'\n');
    return r;
}

// tshark's rows of tab-separated fields.
QList<QStringList> tsharkRows(const QString& file, const QStringList& fields, ToolRun& run,
                              const QStringList& options = {}) {
    QStringList args = options + QStringList{QStringLiteral("-r"), file, QStringLiteral("-T"),
                                             QStringLiteral("fields"), QStringLiteral("-E"),
                                             QStringLiteral("separator=/t")};
    for (const QString& f : fields) args << QStringLiteral("-e") << f;
    run = runTshark(args);
    QList<QStringList> rows;
    for (const QString& line : run.out.split(u'\n'))
        if (!line.isEmpty()) rows << line.split(u'\t');
    return rows;
}

const QStringList kFrameFields = {
    QStringLiteral("frame.interface_id"), QStringLiteral("frame.packet_flags_direction"),
    QStringLiteral("frame.time_epoch"), QStringLiteral("frame.len"), QStringLiteral("data")};

// What tshark makes of each packet, in the reader's terms, so both readings
// can be compared whole.
struct Seen {
    quint32 interface;
    PcapngDirection direction;
    qint64 timeUs;
    QByteArray data;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> tsharkPackets(const QString& file, ToolRun& run) {
    std::vector<Seen> out;
    for (const QStringList& f : tsharkRows(file, kFrameFields, run)) {
        const uint flags = f.value(1).toUInt(nullptr, 16) & 3;
        const QStringList secs = f.value(2).split(u'.');
        out.push_back({f.value(0).toUInt(),
                       flags == 1   ? PcapngDirection::Inbound
                       : flags == 2 ? PcapngDirection::Outbound
                                    : PcapngDirection::Unknown,
                       secs.value(0).toLongLong() * 1000000 + secs.value(1).left(6).toLongLong(),
                       QByteArray::fromHex(f.value(4).toLatin1())});
        if (f.value(3).toInt() != out.back().data.size()) out.back().data = "LENGTH DIFFERS";
    }
    return out;
}

std::vector<Seen> seenOf(const Packets& packets) {
    std::vector<Seen> out;
    for (const PcapngPacket& p : packets)
        out.push_back({p.sectionInterfaceId, p.direction, p.timeUs, p.data});
    return out;
}

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{if " << s.interface << " dir " << int(s.direction) << " at " << s.timeUs << " "
        << s.data.size() << " bytes " << s.data.left(16).toHex().toStdString() << "}";
}

// Text lines and runs of every byte value, as a device that mixes both sends.
QByteArray mixedFlood(qsizetype size, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray out;
    out.reserve(size + 4096);
    int line = 0;
    while (out.size() < size) {
        if (gen.bounded(3) == 0) {
            const int n = int(gen.bounded(1, 3000));
            for (int i = 0; i < n; ++i) out += char(gen.bounded(256));
        } else {
            ++line;
            out += "reading " + QByteArray::number(line) + " t=" +
                   QByteArray::number(gen.bounded(-400, 400)) + ' ' +
                   QByteArray(int(gen.bounded(0, 200)), char('a' + line % 26)) + "\r\n";
        }
    }
    return out;
}

// The received lines of a text log: the program's own lines left out.
QList<QByteArray> receivedLines(const QByteArray& log) {
    QList<QByteArray> out;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype mark = line.indexOf("> ");
        const QByteArray payload = line.mid(mark + 2);
        if (line.isEmpty() || payload.startsWith("Monitoring ") || payload.startsWith("Replay of "))
            continue;
        out << line;
    }
    return out;
}

// The newest text log's end, read without reading the whole log.
QByteArray textLogTail(const QuillonProcess& q) {
    const QStringList files =
        QDir(q.logDir()).entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) return {};
    QFile f(q.logDir() + QLatin1Char('/') + files.last());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(std::max<qint64>(0, f.size() - 512));
    return f.readAll();
}

qint64 captureSize(const QuillonProcess& q) {
    qint64 size = 0;
    for (const QFileInfo& i : QDir(q.logDir()).entryInfoList({QStringLiteral("log_*.pcapng")},
                                                              QDir::Files))
        size += i.size();
    return size;
}

QByteArray binaryPayload(const QByteArray& bin) {
    QByteArray joined;
    for (qsizetype at = 0; at + 4 <= bin.size();) {
        const auto* p = reinterpret_cast<const uchar*>(bin.constData() + at);
        const qsizetype n = p[0] | p[1] << 8 | p[2] << 16 | qsizetype(p[3]) << 24;
        if (n <= 0 || at + 4 + n > bin.size()) return "BAD RECORD AT " + QByteArray::number(at);
        joined += bin.mid(at + 4, n);
        at += 4 + n;
    }
    return joined;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(data);
    return path;
}

QStringList headless(const QString& device, const QStringList& extra = {}) {
    return QStringList{QStringLiteral("--headless"), device} + extra;
}

const QStringList kPlainLines = {QStringLiteral("showmilliseconds=1"),
                                 QStringLiteral("enable_linetimeout=0")};

// A flood of text and binary, captured with the text and binary logs on;
// then the capture played as fast as it goes gives the same lines, stamps
// included.
TEST(Capture, AFloodIsCapturedWholeAndItsReplayLogsTheSameLines) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    q.separateChannels();
    q.setSettings(kPlainLines);
    ASSERT_TRUE(q.start(headless(dev.slavePath(), {QStringLiteral("--capture"),
                                                   QStringLiteral("--log-binary"),
                                                   QStringLiteral("--quiet")})));
    ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.standardError().constData();
    const QByteArray flood = mixedFlood(16 << 20, 7) + "\nend of flood\n";
    ASSERT_TRUE(dev.write(flood, 120000));
    ASSERT_TRUE(WaitFor([&] { return textLogTail(q).endsWith("> end of flood\r\n"); }, 120000));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
    EXPECT_EQ(q.standardError(), QByteArray());

    QTemporaryDir dir;
    const QString file = joinedCapture(q, dir.filePath(QStringLiteral("flood.pcapng")));
    ASSERT_FALSE(file.isEmpty());
    const Read r = readCapture(file);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_GE(r.interfaces.size(), 3);
    EXPECT_EQ(r.interfaces[0].name, dev.slavePath());
    EXPECT_EQ(r.interfaces[0].description, QStringLiteral("115200 8N1"));
    for (const PcapngInterface& i : r.interfaces) EXPECT_EQ(i.linkType, 147);
    EXPECT_TRUE(bytesOf(r.packets, 0, PcapngDirection::Inbound) == flood)
        << "the inbound packets do not make up the flood";
    EXPECT_TRUE(binaryPayload(q.binaryLog()) == flood) << "the binary log is not the flood";
    EXPECT_EQ(timeGoingBack(r.packets), QString());
    // Nothing went out, no second port, no client.
    for (const PcapngPacket& p : r.packets)
        ASSERT_TRUE(p.sectionInterfaceId == 0 &&
                    (p.direction == PcapngDirection::Inbound || !p.comment.isEmpty()));
    const QStringList events = comments(r.packets);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), QStringLiteral("Monitoring started"));
    EXPECT_EQ(events.last(), QStringLiteral("Monitoring stopped"));

    // tshark reads the same packets, without a word on standard error.
    ToolRun run;
    const std::vector<Seen> seen = tsharkPackets(file, run);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    ASSERT_EQ(seen.size(), r.packets.size());
    EXPECT_TRUE(seen == seenOf(r.packets)) << "tshark reads other packets than ours";

    QuillonProcess replay;
    replay.separateChannels();
    replay.setSettings(kPlainLines);
    ASSERT_TRUE(replay.start(headless(QStringLiteral("replay:") + file + QStringLiteral("?speed=max"),
                                      {QStringLiteral("--log-text"), QStringLiteral("--quiet")})));
    EXPECT_EQ(replay.waitForExitCode(120000), 0) << replay.standardError().constData();
    EXPECT_EQ(replay.standardError(), QByteArray());
    const QList<QByteArray> live = receivedLines(q.textLog());
    const QList<QByteArray> again = receivedLines(replay.textLog());
    ASSERT_GT(live.size(), 1000);
    EXPECT_EQ(again.size(), live.size());
    for (qsizetype i = 0; i < std::min(live.size(), again.size()); ++i)
        ASSERT_EQ(again[i], live[i]) << "line " << i;
    EXPECT_TRUE(replay.textLog().contains("Replay of " + file.toLocal8Bit() + " ended: "))
        << replay.textLog().right(300).constData();
}

} // namespace
