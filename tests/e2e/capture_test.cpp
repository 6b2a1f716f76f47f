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
#include <QThread>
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
    // Sorted by name, because the sections have to follow each other in time: timeGoingBack()
    // compares packets across section borders, and the byte checks depend on the order too.
    for (const QString& name :
         QDir(dir).entryList({QStringLiteral("log_*.pcapng")}, QDir::Files, QDir::Name)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    // An empty path stands for failure, also when no capture was written at all; callers check for
    // it.
    if (all.isEmpty()) return {};
    QFile out(into);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(all) != all.size())
        return {};
    return into;
}

// An empty error means the file was read to its end. After an error the packets read before it are
// still there, which the test with a killed process relies on.
struct Read {
    Packets packets;
    QList<PcapngInterface> interfaces;
    QString error;
};

Read readCapture(const QString& path) {
    Read r;
    PcapngReader reader;
    // A failed open gets a text of its own if the reader gives none, so it cannot be taken for a
    // good read.
    if (!reader.open(path)) {
        r.error = reader.error().isEmpty() ? QStringLiteral("cannot open") : reader.error();
        return r;
    }
    PcapngPacket p;
    while (reader.next(p))
        r.packets.push_back(p);
    // Taken after the loop, since a later block can describe a further interface, as a change of
    // baud rate does.
    r.interfaces = reader.interfaces();
    r.error = reader.error();
    return r;
}

// Every section describes the same three interfaces: a packet's place in its
// section is what tells its source.
QByteArray bytesOf(const Packets& packets, quint32 interface, PcapngDirection dir) {
    // Joins the data and so loses the packet borders. It shows that no byte is missing or doubled;
    // packetsOf() is for checks on how the bytes were divided.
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

// An event is a packet without data that carries a comment. Packets with data can have comments as
// well, such as the name of a sharing client, and are left out here.
QStringList comments(const Packets& packets) {
    QStringList out;
    for (const PcapngPacket& p : packets)
        if (p.data.isEmpty() && !p.comment.isEmpty()) out << p.comment;
    return out;
}

// Per interface, in file order, a packet is never stamped before the one before it.
std::string timeGoingBack(const Packets& packets) {
    // Holds the position of the last packet seen per interface, not its time, so that the message
    // can describe both packets. Equal stamps are accepted, and an empty result means the order
    // holds.
    std::map<quint32, size_t> last;
    for (size_t i = 0; i < packets.size(); ++i) {
        const PcapngPacket& p = packets[i];
        auto it = last.find(p.sectionInterfaceId);
        if (it != last.end() && p.timeUs < packets[it->second].timeUs) {
            const PcapngPacket& before = packets[it->second];
            return QStringLiteral("packet %1 on interface %2 (%3, %4) at %5 us, packet %6 (%7, %8) "
                                  "at %9 us")
                .arg(i + 1)
                .arg(p.sectionInterfaceId)
                .arg(int(p.direction))
                .arg(QString::fromLatin1(p.data.left(16).toHex()))
                .arg(p.timeUs)
                .arg(it->second + 1)
                .arg(int(before.direction))
                .arg(QString::fromLatin1(before.data.left(16).toHex()))
                .arg(before.timeUs)
                .toStdString();
        }
        last[p.sectionInterfaceId] = i;
    }
    return {};
}

// The code stays -1 when tshark is missing, hangs or crashes, so a check for 0 fails in those
// cases too.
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
    // The tests compare tshark's messages as text, so they must not be translated.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tshark, args);
    // After the kill a second wait collects the process before the QProcess is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("tshark did not finish");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(u'\n');
    // With blank lines and the warning about root gone, an empty err means that tshark had nothing
    // to say, whichever user runs the tests.
    lines.removeIf([](const QString& l) {
        return l.trimmed().isEmpty() || l.startsWith(QLatin1String("Running as user \"root\""));
    });
    r.err = lines.join(u'\n');
    return r;
}

// tshark's rows of tab-separated fields.
QList<QStringList> tsharkRows(const QString& file, const QStringList& fields, ToolRun& run,
                              const QStringList& options = {}) {
    // The caller's options come first, then the file and the field output; "/t" is tshark's own
    // way to write a tab.
    QStringList args = options + QStringList{QStringLiteral("-r"), file,
                                             QStringLiteral("-T"), QStringLiteral("fields"),
                                             QStringLiteral("-E"), QStringLiteral("separator=/t")};
    for (const QString& f : fields)
        args << QStringLiteral("-e") << f;
    run = runTshark(args);
    QList<QStringList> rows;
    // Only blank lines are skipped. An empty field still gives an empty column, so positions keep
    // matching the order of the fields asked for.
    for (const QString& line : run.out.split(u'\n'))
        if (!line.isEmpty()) rows << line.split(u'\t');
    return rows;
}

// tsharkPackets() reads these by position, so the order here and the indexes there have to change
// together.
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
    // Compares interface, direction, time and data together, so one differing member makes the
    // packets differ.
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> tsharkPackets(const QString& file, ToolRun& run) {
    std::vector<Seen> out;
    for (const QStringList& f : tsharkRows(file, kFrameFields, run)) {
        // The direction is printed in hexadecimal and sits in the lowest two bits: 1 is inbound, 2
        // is outbound.
        const uint flags = f.value(1).toUInt(nullptr, 16) & 3;
        // Split as text, because a double would not hold the stamp exactly. "1700000000.001000000"
        // gives 1700000000 * 1000000 plus the first six decimals, 1000, hence 1700000000001000
        // microseconds.
        const QStringList secs = f.value(2).split(u'.');
        out.push_back({f.value(0).toUInt(),
                       flags == 1   ? PcapngDirection::Inbound
                       : flags == 2 ? PcapngDirection::Outbound
                                    : PcapngDirection::Unknown,
                       secs.value(0).toLongLong() * 1000000 + secs.value(1).left(6).toLongLong(),
                       QByteArray::fromHex(f.value(4).toLatin1())});
        // A frame length that does not match the decoded bytes is turned into data the reader
        // cannot have, so the later comparison fails at this packet.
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

// GoogleTest finds this by argument lookup and uses it when a comparison of Seen values fails.
// Sixteen bytes of data are enough to recognise a packet without filling the log.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{if " << s.interface << " dir " << int(s.direction) << " at " << s.timeUs << " "
        << s.data.size() << " bytes " << s.data.left(16).toHex().toStdString() << "}";
}

// Text lines and runs of every byte value, as a device that mixes both sends.
QByteArray mixedFlood(qsizetype size, quint32 seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator gen(seed);
    QByteArray out;
    // The loop ends after the chunk that passes size, so the result can be longer than asked; the
    // extra room covers that last chunk.
    out.reserve(size + 4096);
    int line = 0;
    while (out.size() < size) {
        // About one chunk in three is binary, and can hold NUL, CR and LF as well, so line breaks
        // also turn up in the middle of binary data.
        if (gen.bounded(3) == 0) {
            const int n = int(gen.bounded(1, 3000));
            for (int i = 0; i < n; ++i)
                out += char(gen.bounded(256));
        } else {
            ++line;
            out += "reading " + QByteArray::number(line) +
                   " t=" + QByteArray::number(gen.bounded(-400, 400)) + ' ' +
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
        if (line.isEmpty() || payload.startsWith("Monitoring ") ||
            payload.startsWith("Replay of ") || payload.startsWith("ERROR: "))
            continue;
        // The payload served only to pick the line. The line goes out with its stamp, so comparing
        // two logs compares their times too.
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
    // A log shorter than 512 bytes is read from its start. The marker line the tests wait for fits
    // well into this tail.
    f.seek(std::max<qint64>(0, f.size() - 512));
    return f.readAll();
}

// Sums all files, so the size does not fall back when a new file is begun, and gives 0 as long as
// there is none.
qint64 captureSize(const QuillonProcess& q) {
    qint64 size = 0;
    for (const QFileInfo& i :
         QDir(q.logDir()).entryInfoList({QStringLiteral("log_*.pcapng")}, QDir::Files))
        size += i.size();
    return size;
}


// The file is closed when f goes out of scope, before the path is used, so the program started
// next finds the whole content.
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

// The live run and its replay have to use the same settings, because their text logs are compared
// line by line.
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
    ASSERT_TRUE(q.start(
        headless(dev.slavePath(), {QStringLiteral("--capture"), QStringLiteral("--log-binary"),
                                   QStringLiteral("--quiet")})));
    ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.standardError().constData();
    // The marker begins with a line break of its own, since the flood can end in the middle of a
    // line or of binary data. Once it is the last line in the text log, the 16 MiB before it have
    // been received.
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
    // At least three rather than exactly three: each further section describes its interfaces
    // again.
    ASSERT_GE(r.interfaces.size(), 3);
    EXPECT_EQ(r.interfaces[0].name, dev.slavePath());
    EXPECT_EQ(r.interfaces[0].description, QStringLiteral("115200 8N1"));
    for (const PcapngInterface& i : r.interfaces)
        EXPECT_EQ(i.linkType, 147);
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both sides, many megabytes, on
    // a failure.
    EXPECT_TRUE(bytesOf(r.packets, 0, PcapngDirection::Inbound) == flood)
        << "the inbound packets do not make up the flood";
    EXPECT_TRUE(binaryPayload(q.binaryLog()) == flood) << "the binary log is not the flood";
    EXPECT_EQ(timeGoingBack(r.packets), "");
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
    // Stops here when the counts differ, as the comparison below says no more than yes or no.
    ASSERT_EQ(seen.size(), r.packets.size());
    EXPECT_TRUE(seen == seenOf(r.packets)) << "tshark reads other packets than ours";

    QuillonProcess replay;
    replay.separateChannels();
    replay.setSettings(kPlainLines);
    ASSERT_TRUE(
        replay.start(headless(QStringLiteral("replay:") + file + QStringLiteral("?speed=max"),
                              {QStringLiteral("--log-text"), QStringLiteral("--quiet")})));
    EXPECT_EQ(replay.waitForExitCode(120000), 0) << replay.standardError().constData();
    EXPECT_EQ(replay.standardError(), QByteArray());
    const QList<QByteArray> live = receivedLines(q.textLog());
    const QList<QByteArray> again = receivedLines(replay.textLog());
    // Without this, two logs that are both nearly empty would pass as equal.
    ASSERT_GT(live.size(), 1000);
    EXPECT_EQ(again.size(), live.size());
    // Ends at the shorter log, so a difference in length, already reported above, cannot lead to
    // reading past the end. The first differing line stops the test.
    for (qsizetype i = 0; i < std::min(live.size(), again.size()); ++i)
        ASSERT_EQ(again[i], live[i]) << "line " << i;
    EXPECT_TRUE(replay.textLog().contains("Replay of " + file.toLocal8Bit() + " ended: "))
        << replay.textLog().right(300).constData();
}

// tshark reads a capture as our reader does, and says nothing about it.
void ExpectTsharkAgrees(const QString& file, const Read& r) {
    // For captures of moderate size: the packets are compared with EXPECT_EQ, so a failure prints
    // them through PrintTo().
    ToolRun run;
    const std::vector<Seen> seen = tsharkPackets(file, run);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(seen, seenOf(r.packets));
}

// A capture of one headless run, read once it ended.
struct Captured {
    // The joined file lives in this folder and goes with it, so file can be used as long as the
    // Captured exists.
    QTemporaryDir dir;
    QString file;
    Read read;
    // Call it after the program has ended, or the capture may still be growing. False means no
    // file or a read error; just the second leaves a text in read.error.
    bool take(const QuillonProcess& q) {
        file = joinedCapture(q, dir.filePath(QStringLiteral("capture.pcapng")));
        if (file.isEmpty()) return false;
        read = readCapture(file);
        return read.error.isEmpty();
    }
    const Packets& packets() const { return read.packets; }
};

// Reads from the device side until it has seen `text`.
bool DeviceReads(PtyPair& dev, QByteArray& got, const QByteArray& text, int timeoutMs = 20000) {
    // got collects over several calls and is searched whole, so a text that arrived earlier ends
    // the wait at once. The callers compare got with the capture afterwards, so nothing read here
    // may be thrown away.
    return WaitFor(
        [&] {
            got += dev.read(1, 20);
            return got.contains(text);
        },
        timeoutMs);
}

// What a script sends goes out on interface 0 as the device read it, in the
// order of the answers it waits for; a new baud rate is an event and a new
// description of the port. (A pseudo-terminal has no modem lines to set.)
TEST(Capture, ScriptSendsGoOutInTheOrderOfTheAnswersTheyWaitFor) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QTemporaryDir dir;
    const QString script = writeFile(dir, QStringLiteral("ping.lua"),
                                     "send('PING{#0D}')\n"
                                     "assert(expect('PONG', 20000), 'no pong')\n"
                                     "set{baud=9600}\n"
                                     "send('BYE{#00}{#FF}{#0D}')\n"
                                     "assert(expect('DONE', 20000), 'not done')\n");
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("log_pcapng=1")});
    ASSERT_TRUE(q.start(headless(dev.slavePath(),
                                 {QStringLiteral("--quiet"), QStringLiteral("--script"), script})));
    QByteArray got;
    ASSERT_TRUE(DeviceReads(dev, got, "PING\r")) << q.standardError().constData();
    // The script is waiting in expect() and sends nothing more until this answer comes, which
    // fixes the order checked below.
    ASSERT_TRUE(dev.write("PONG\n"));
    // The length is given because the text contains a NUL, where a plain literal would end.
    ASSERT_TRUE(DeviceReads(dev, got, QByteArray("BYE\0\xff\r", 6)))
        << got.toHex().constData() << " " << q.standardError().constData()
        << q.textLog().constData();
    ASSERT_TRUE(dev.write("DONE\n"));
    ASSERT_EQ(q.waitForExitCode(), 0) << q.standardError().constData();
    EXPECT_EQ(got, QByteArray("PING\rBYE\0\xff\r", 11));

    Captured c;
    ASSERT_TRUE(c.take(q)) << c.read.error.toStdString();
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Outbound), got);
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Inbound), "PONG\nDONE\n");
    EXPECT_EQ(timeGoingBack(c.packets()), "");
    // In file order: the request, its answer, the new line settings, the next request.
    QByteArray order;
    QStringList descriptions;
    for (const PcapngPacket& p : c.packets()) {
        // The section's own number stays 0 after the change of baud rate, so packets from before
        // and after are both kept; events have no data and are skipped.
        if (p.data.isEmpty() || p.sectionInterfaceId != 0) continue;
        // Lower case marks what was sent and upper case what was received, so one string shows
        // both order and direction: "ping", "PONG", "bye", "DONE".
        order += p.direction == PcapngDirection::Outbound ? p.data.toLower() : p.data;
        // Here interfaceId is needed, the place in the list of the whole file. It differs before
        // and after the change of baud rate, while sectionInterfaceId would give the first
        // description both times.
        descriptions << c.read.interfaces.value(p.interfaceId).description;
    }
    EXPECT_EQ(order, QByteArray("ping\rPONG\nbye\0\xff\rDONE\n", 21));
    EXPECT_EQ(descriptions.first(), QStringLiteral("115200 8N1"));
    EXPECT_EQ(descriptions.last(), QStringLiteral("9600 8N1"));
    const QStringList events = comments(c.packets());
    EXPECT_TRUE(events.contains(QStringLiteral("Baud rate set to 9600")))
        << events.join(u'|').toStdString();
    EXPECT_EQ(events.first(), QStringLiteral("Monitoring started"));
    EXPECT_EQ(events.last(), QStringLiteral("Monitoring stopped"));
    ExpectTsharkAgrees(c.file, c.read);
}

// A sharing program's bytes: inbound on interface 2 with the client named,
// and outbound on interface 0 as the device read them.
TEST(Capture, ASharingClientIsNamedOnItsInterfaceAndItsBytesGoOutOnThePort) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QTemporaryDir dir;
    const QString sock = dir.filePath(QStringLiteral("q.sock"));
    QuillonProcess q;
    q.separateChannels();
    ASSERT_TRUE(
        q.start(headless(dev.slavePath(), {QStringLiteral("--capture"), QStringLiteral("--share"),
                                           QStringLiteral("unix:") + sock})));
    ASSERT_TRUE(q.waitForLog("Sharing the port on")) << q.standardError().constData();
    QLocalSocket client;
    client.connectToServer(sock);
    ASSERT_TRUE(client.waitForConnected(5000)) << client.errorString().toStdString();
    const QByteArray first("from client\0\xff\r\n", 16);
    const QByteArray second = QByteArray(3000, '\x55') + "tail";
    client.write(first);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    QByteArray got;
    // Waits until the first write has come through to the device before the second is sent.
    ASSERT_TRUE(DeviceReads(dev, got, first));
    client.write(second);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    // "tail" ends the second write, so once it is seen all 3004 bytes are in got.
    ASSERT_TRUE(DeviceReads(dev, got, "tail"));
    ASSERT_TRUE(dev.write("answer\n"));
    // waitForReadyRead() makes the socket take in data without an event loop; the seven bytes are
    // "answer" and its line break.
    ASSERT_TRUE(
        WaitFor([&] { return client.bytesAvailable() >= 7 || client.waitForReadyRead(10); }));
    EXPECT_EQ(client.readAll(), "answer\n");
    client.disconnectFromServer();
    // Waits for the program to notice the disconnect, so that the stop does not overtake it.
    ASSERT_TRUE(q.waitForLog("Share: [unix 1] disconnected."));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();

    Captured c;
    ASSERT_TRUE(c.take(q)) << c.read.error.toStdString();
    ASSERT_GE(c.read.interfaces.size(), 3);
    EXPECT_EQ(c.read.interfaces[2].name, QStringLiteral("share"));
    EXPECT_TRUE(c.read.interfaces[2].description.contains(sock))
        << c.read.interfaces[2].description.toStdString();
    const Packets fromClient = packetsOf(c.packets(), 2, PcapngDirection::Inbound);
    ASSERT_FALSE(fromClient.empty());
    QByteArray clientBytes;
    // The client has to be named on each packet, not just on the first, since a longer write may
    // be captured in several.
    for (const PcapngPacket& p : fromClient) {
        EXPECT_TRUE(p.comment.contains(QStringLiteral("unix 1"))) << p.comment.toStdString();
        clientBytes += p.data;
    }
    EXPECT_EQ(clientBytes, first + second);
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Outbound), first + second);
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Inbound), "answer\n");
    // The client did receive the answer, but the capture holds it just once, as inbound on the
    // port.
    EXPECT_TRUE(bytesOf(c.packets(), 2, PcapngDirection::Outbound).isEmpty());
    EXPECT_EQ(timeGoingBack(c.packets()), "");
    ExpectTsharkAgrees(c.file, c.read);
}

// The relay: what the first port received goes out on the second, what the
// second received goes out on the first, each direction on its interface.
TEST(Capture, TheRelaysBothDirectionsOnBothInterfaces) {
    PtyPair dev, second;
    ASSERT_TRUE(dev.ok() && second.ok());
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("tunnel_enable=1"), QStringLiteral("port2=") + second.slavePath(),
                   QStringLiteral("log_pcapng=1")});
    ASSERT_TRUE(q.start(headless(dev.slavePath(), {QStringLiteral("--quiet")})));
    ASSERT_TRUE(q.waitForLog("2nd port opened")) << q.standardError().constData();
    const QByteArray there("to the relay\x01\x80\n", 15);
    const QByteArray back("back\x02\xfe\n", 7);
    ASSERT_TRUE(dev.write(there));
    // Each direction is read at the far end first, so the capture checks below speak of bytes that
    // were really relayed.
    EXPECT_EQ(second.read(there.size()), there);
    ASSERT_TRUE(second.write(back));
    EXPECT_EQ(dev.read(back.size()), back);
    ASSERT_TRUE(q.waitForLog("back"));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();

    Captured c;
    ASSERT_TRUE(c.take(q)) << c.read.error.toStdString();
    ASSERT_GE(c.read.interfaces.size(), 3);
    EXPECT_EQ(c.read.interfaces[0].name, dev.slavePath());
    EXPECT_EQ(c.read.interfaces[1].name, second.slavePath());
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Inbound), there);
    EXPECT_EQ(bytesOf(c.packets(), 1, PcapngDirection::Outbound), there);
    EXPECT_EQ(bytesOf(c.packets(), 1, PcapngDirection::Inbound), back);
    EXPECT_EQ(bytesOf(c.packets(), 0, PcapngDirection::Outbound), back);
    // The interface for sharing is described even though nothing is shared; it simply holds no
    // packets.
    EXPECT_TRUE(packetsOf(c.packets(), 2, PcapngDirection::Inbound).empty());
    EXPECT_EQ(timeGoingBack(c.packets()), "");
    ExpectTsharkAgrees(c.file, c.read);
}

// The usual Modbus CRC: start value 0xFFFF, lowest bit first, polynomial 0xA001.
quint16 Crc16Modbus(const QByteArray& data) {
    quint16 crc = 0xFFFF;
    for (const char c : data) {
        // char may be signed; without the cast a byte from 0x80 up would be widened with ones and
        // change the upper half of the CRC as well.
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The low byte goes first, as Modbus RTU wants it: a CRC of 0x1234 is sent as 34 12.
QByteArray WithCrc(QByteArray frame) {
    const quint16 crc = Crc16Modbus(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

// A Modbus RTU slave on the device side: answers read-holding-registers
// requests, each reply written in pieces with short pauses inside the frame.
class ModbusSlave {
public:
    // The descriptor is borrowed, not owned, so the pseudo-terminal has to outlive the slave. The
    // thread starts answering at once.
    explicit ModbusSlave(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    // The thread sees the flag after its current poll, which waits 20 ms at most, or after the
    // reply it is writing. Without the join the thread would still be using members that are being
    // destroyed.
    ~ModbusSlave() {
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy made under the lock, as the thread may be appending at the same time.
    std::vector<QByteArray> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<QByteArray> replies() const {
        std::lock_guard lock(m_mutex);
        return m_replies;
    }

private:
    void run() {
        QRandomGenerator gen(11);
        QByteArray in;
        char buf[512];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n > 0) in.append(buf, n);
            }
            // A request to read holding registers is 8 bytes long: unit, function, two bytes of
            // address, two of count and two of CRC. A shorter rest stays in the buffer until more
            // arrives.
            if (in.size() < 8) continue;
            const QByteArray request = in.left(8);
            in.remove(0, 8);
            QByteArray reply;
            // A request that fails this check gets no answer, but is still recorded with an empty
            // reply, so the two lists stay matched by index.
            if (WithCrc(request.left(6)) == request && request[0] == 1 && request[1] == 3) {
                const int first = quint8(request[2]) << 8 | quint8(request[3]);
                const int count = quint8(request[4]) << 8 | quint8(request[5]);
                // The byte count is a single byte. The largest count used, 125 registers, gives
                // 250 and still fits.
                reply = QByteArray("\x01\x03", 2) + char(2 * count);
                for (int r = first; r < first + count; ++r) {
                    // Gives neighbouring registers different bytes: register 10 holds 10 * 257 + 3
                    // = 2573, sent as 0A 0D.
                    const int value = r * 257 + 3;
                    reply += char(value >> 8 & 0xFF);
                    reply += char(value & 0xFF);
                }
                reply = WithCrc(reply);
            }
            for (qsizetype at = 0; at < reply.size();) {
                // Pieces of one to five bytes, as the upper bound is not included; the last one is
                // cut to what is left.
                const qsizetype n = std::min<qsizetype>(gen.bounded(1, 6), reply.size() - at);
                const ssize_t w = ::write(m_fd, reply.constData() + at, size_t(n));
                // A failed write leaves the position alone, so the same bytes are tried again
                // after the pause.
                if (w > 0) at += w;
                ::usleep(gen.bounded(50, 500));
            }
            // Locked just for the recording, after the whole reply went out, so a reader is not
            // held up by the pauses.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_replies.push_back(reply);
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_requests;
    std::vector<QByteArray> m_replies;
    // Has to stay the last member. Members are built in the order of their declaration, and the
    // thread uses the flag, the mutex and both lists as soon as it starts.
    std::thread m_thread;
};

// With a gap of 3.5 character times a Modbus RTU reply is one packet however
// it came in pieces, and tshark decodes each as a whole frame with a good CRC.
// At 9600 baud the default pause of 2 ms per character stays inside 3.5
// character times; at 115200 only Speed 0 (the prepared messages' setting,
// which the headless logger reads too) keeps a request in one piece.
// At 115200 a reply written in pieces 50-500 us apart is, rightly, several
// frames (3.5 characters are 304 us there): only the requests are checked.
void CheckModbusFramesAt(const QString& baud, const QStringList& extra, bool replies) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    // From one register to 125; the longest reply is 5 + 250 = 255 bytes, and the short ones after
    // it show that its length does not affect later frames.
    const QList<int> counts = {1, 2, 5, 10, 3, 125, 7};
    // Builds a Lua list from counts; the comma left after the last number is allowed there. The
    // script then sends one request per number, in this order, which the checks by index rely on.
    QByteArray script = "for _, n in ipairs({";
    for (int n : counts)
        script += QByteArray::number(n) + ',';
    // >= 30 ms between frames.
    script += "}) do\n"
              "  send(string.format('{#01}{#03}{#00}{#0A}{#00}{#%02X}{crc16modbus}', n))\n"
              "  sleep(80)\n"
              "end\n";
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("poll.lua"), script);
    QuillonProcess q;
    q.separateChannels();
    // extra comes last because it may open a section of its own, and keys that followed it would
    // then belong to that section.
    q.setSettings(QStringList{QStringLiteral("log_pcapng=1"), QStringLiteral("pcapng_gap=3.5"),
                              QStringLiteral("baudrate=") + baud,
                              QStringLiteral("log_folder=") + q.logDir()} +
                  extra);
    // Started before the program, so that the first request already finds someone to answer.
    ModbusSlave slave(dev.masterFd());
    ASSERT_TRUE(q.start(
        headless(dev.slavePath(), {QStringLiteral("--quiet"), QStringLiteral("--script"), path})));
    ASSERT_EQ(q.waitForExitCode(), 0) << q.standardError().constData();
    ASSERT_EQ(slave.replies().size(), size_t(counts.size()));

    Captured c;
    ASSERT_TRUE(c.take(q)) << c.read.error.toStdString();
    EXPECT_EQ(c.read.interfaces.value(0).description, baud + QStringLiteral(" 8N1"));
    std::vector<QByteArray> inbound, outbound;
    for (const PcapngPacket& p : packetsOf(c.packets(), 0, PcapngDirection::Inbound))
        inbound.push_back(p.data);
    for (const PcapngPacket& p : packetsOf(c.packets(), 0, PcapngDirection::Outbound))
        outbound.push_back(p.data);
    if (replies) EXPECT_EQ(inbound, slave.replies());
    // Compares packet by packet, not just the joined bytes: a request split in two or joined with
    // the next fails here.
    EXPECT_EQ(outbound, slave.requests());
    EXPECT_EQ(timeGoingBack(c.packets()), "");

    // tshark's Modbus RTU dissector on link type 147.
    ToolRun run;
    // The columns below are read by position: direction, length, unit, function, state of the CRC,
    // expert message. The options tell tshark to treat link type 147 as Modbus RTU and to verify
    // the CRC.
    const QList<QStringList> rows = tsharkRows(
        c.file,
        {QStringLiteral("frame.packet_flags_direction"), QStringLiteral("frame.len"),
         QStringLiteral("mbrtu.unit_id"), QStringLiteral("modbus.func_code"),
         QStringLiteral("mbrtu.crc16.status"), QStringLiteral("_ws.expert.message")},
        run,
        {QStringLiteral("-o"),
         QStringLiteral("uat:user_dlts:\"User 0 (DLT=147)\",\"mbrtu\",\"0\",\"\",\"0\",\"\""),
         QStringLiteral("-o"), QStringLiteral("mbrtu.crc_verification:TRUE")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    QList<QStringList> queries, answers;
    for (const QStringList& row : rows) {
        const uint direction = row.value(0).toUInt(nullptr, 16) & 3;
        if (direction == 1) answers << row;
        if (direction == 2) queries << row;
    }
    // Has to stop here if the counts differ, since the checks below go through the rows and
    // compare them with counts.
    ASSERT_EQ(queries.size(), counts.size()) << run.out.toStdString();
    for (const QStringList& query : queries) {
        SCOPED_TRACE(query.join(u' ').toStdString());
        EXPECT_EQ(query.value(1).toInt(), 8);
        EXPECT_EQ(query.value(3), QStringLiteral("3"));
        EXPECT_EQ(query.value(4), QStringLiteral("1")); // good
    }
    if (!replies) return;
    ASSERT_EQ(answers.size(), counts.size()) << run.out.toStdString();
    for (qsizetype i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(answers[i].join(u' ').toStdString());
        // Unit, function, byte count and two bytes of CRC make five, plus two for each register: 3
        // registers give 11.
        EXPECT_EQ(answers[i].value(1).toInt(), 5 + 2 * counts[i]);
        EXPECT_EQ(answers[i].value(2), QStringLiteral("1"));
        EXPECT_EQ(answers[i].value(3), QStringLiteral("3"));
        EXPECT_EQ(answers[i].value(4), QStringLiteral("1")); // good
        EXPECT_EQ(answers[i].value(5), QString());
    }
}

TEST(Capture, TheGapJoinsEachModbusFrameIntoOnePacket) {
    {
        SCOPED_TRACE("9600 baud, 2 ms per character");
        // At 10 bits per character, 3.5 characters take about 3.6 ms at 9600 baud, far more than
        // the pauses of under 0.5 ms the slave asks for, so the replies can be checked too.
        CheckModbusFramesAt(QStringLiteral("9600"), {}, true);
    }
    {
        SCOPED_TRACE("115200 baud, Speed 0");
        CheckModbusFramesAt(QStringLiteral("115200"),
                            {QStringLiteral("[f_messages_0]"), QStringLiteral("speed=0")}, false);
    }
}

// A pseudo-terminal, like a USB port, outruns the baud rate: with a gap the
// packets still follow each other in time, none past the size limit, and
// they hold every byte.
TEST(Capture, AFloodFasterThanTheLineKeepsItsPacketsInTimeWithAGap) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("log_pcapng=1"), QStringLiteral("pcapng_gap=3.5"),
                   QStringLiteral("baudrate=9600"), QStringLiteral("enable_linetimeout=0")});
    ASSERT_TRUE(q.start(headless(dev.slavePath(), {QStringLiteral("--quiet")})));
    ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.standardError().constData();
    QRandomGenerator gen(5);
    QByteArray sent;
    for (int i = 0; i < 600; ++i) {
        // A seed per piece gives different content each time, still the same on every run. The
        // break added at the end lets the next piece begin on a new line.
        const QByteArray piece = mixedFlood(gen.bounded(1, 8000), quint32(i)) + '\n';
        ASSERT_TRUE(dev.write(piece));
        sent += piece;
        // A short rest after every eighth piece, so the stream has both dense stretches and
        // breaks.
        if (i % 8 == 0) QThread::usleep(2000);
    }
    ASSERT_TRUE(dev.write("\nend of flood\n"));
    sent += "\nend of flood\n";
    ASSERT_TRUE(WaitFor([&] { return textLogTail(q).endsWith("> end of flood\r\n"); }, 60000));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();

    Captured c;
    ASSERT_TRUE(c.take(q)) << c.read.error.toStdString();
    EXPECT_TRUE(bytesOf(c.packets(), 0, PcapngDirection::Inbound) == sent)
        << "the inbound packets do not make up the flood";
    EXPECT_EQ(timeGoingBack(c.packets()), "");
    // Without a pause in the stream the gap alone would never end a packet, so the limit of 64 KiB
    // has to do it.
    for (const PcapngPacket& p : c.packets())
        ASSERT_LE(p.data.size(), 64 * 1024);
}

// Killed mid-flood, the capture reads up to its last whole block, and what
// it holds is an unbroken start of what was sent.
TEST(Capture, SigkillMidFloodLeavesAReadableStart) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QuillonProcess q;
    q.separateChannels();
    q.setSettings({QStringLiteral("log_pcapng=1"), QStringLiteral("log_enable=0")});
    ASSERT_TRUE(q.start(headless(dev.slavePath(), {QStringLiteral("--quiet")})));
    // The capture file has to exist before the flood begins, as the size check below measures its
    // growth.
    ASSERT_TRUE(WaitFor([&] { return captureSize(q) > 0; }, 20000))
        << q.standardError().constData();
    // 24 MiB against a kill at about 3 MiB of capture, so plenty is left unsent when the program
    // dies.
    const QByteArray data = mixedFlood(24 << 20, 3);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Writes by hand in small pieces and checks the flag before each one, so the thread can be
        // ended before all data is gone.
        for (qsizetype at = 0; !stop && at < data.size();) {
            const ssize_t n = ::write(dev.masterFd(), data.constData() + at,
                                      size_t(std::min<qsizetype>(4096, data.size() - at)));
            if (n > 0)
                at += n;
            else
                ::usleep(200);
        }
    });
    const bool midway = WaitFor([&] { return captureSize(q) > (3 << 20); }, 60000);
    q.signalAndWait(SIGKILL);
    // The thread is stopped and joined before the next ASSERT. An ASSERT that fails leaves the
    // function, and destroying a std::thread that was not joined ends the whole test program.
    stop = true;
    writer.join();
    ASSERT_TRUE(midway);

    QTemporaryDir dir;
    const QString file = joinedCapture(q, dir.filePath(QStringLiteral("killed.pcapng")));
    const Read r = readCapture(file);
    // Both are right: the kill may fall between two blocks or inside one. Errors of another kind
    // mean that the file was damaged before its end.
    EXPECT_TRUE(r.error.isEmpty() || r.error.contains(QStringLiteral("cut short")))
        << r.error.toStdString();
    const QByteArray got = bytesOf(r.packets, 0, PcapngDirection::Inbound);
    // Lower than the 3 MiB waited for, because the file size includes block headers and padding,
    // not just data.
    EXPECT_GT(got.size(), 2 << 20);
    EXPECT_TRUE(got == data.left(got.size())) << "the capture is not the flood's start";
    EXPECT_EQ(timeGoingBack(r.packets), "");

    ToolRun run;
    const std::vector<Seen> seen = tsharkPackets(file, run);
    if (r.error.isEmpty()) {
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
    } else {
        EXPECT_TRUE(run.err.contains(QStringLiteral("cut short in the middle of a packet")))
            << run.err.toStdString();
    }
    // Checked in both cases: the packets before the cut have to be the same for both readers.
    EXPECT_EQ(seen, seenOf(r.packets));
}

// A short recording with pauses, and scripts run against the device and
// against the recording played at its own pace.
class Recorded : public ::testing::Test {
protected:
    // The recording is made once for all tests of the fixture. A failing ASSERT only leaves this
    // function, so s_file can stay empty, and each test checks it first.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        PtyPair dev;
        QuillonProcess q;
        q.separateChannels();
        q.setSettings(kPlainLines);
        ASSERT_TRUE(q.start(
            headless(dev.slavePath(), {QStringLiteral("--capture"), QStringLiteral("--quiet")})));
        ASSERT_TRUE(q.waitForLog("Monitoring started"));
        playDevice(dev);
        // The last line has to be in the log before the stop, or the recording could end too
        // early.
        ASSERT_TRUE(q.waitForLog("> three\r\n"));
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
        s_file = joinedCapture(q, s_dir->filePath(QStringLiteral("short.pcapng")));
        // Kept with their stamps, so a replay has to give the recorded times and not its own.
        s_lines = new QList<QByteArray>(receivedLines(q.textLog()));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        delete s_lines;
    }
    // What the device says, over about a second.
    static void playDevice(PtyPair& dev) {
        // The pauses of 400 and 600 ms put about a second between the first and the last packet;
        // the replay test asks for at least 900 ms.
        QThread::msleep(200);
        dev.write("one\n");
        QThread::msleep(400);
        dev.write("two\n");
        QThread::msleep(600);
        dev.write("three\n");
    }
    // A pointer, so that the folder is made when the suite starts and removed when it ends; s_file
    // lies inside it.
    static QTemporaryDir* s_dir;
    static QString s_file;
    static QList<QByteArray>* s_lines;
};
QTemporaryDir* Recorded::s_dir = nullptr;
QString Recorded::s_file;
QList<QByteArray>* Recorded::s_lines = nullptr;

TEST_F(Recorded, AReplayAtItsOwnPaceEndsByItselfWithTheSameLines) {
    ASSERT_FALSE(s_file.isEmpty());
    const Read r = readCapture(s_file);
    const Packets in = packetsOf(r.packets, 0, PcapngDirection::Inbound);
    // One packet per write, as the pauses keep them apart.
    ASSERT_EQ(in.size(), 3u);
    const qint64 spanMs = (in.back().timeUs - in.front().timeUs) / 1000;
    ASSERT_GE(spanMs, 900);

    QuillonProcess replay;
    replay.separateChannels();
    replay.setSettings(kPlainLines);
    // Started before the program, so its start-up counts too and a slow machine can only make the
    // time longer, never shorter than the recording.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(replay.start(headless(QStringLiteral("replay:") + s_file,
                                      {QStringLiteral("--log-text"), QStringLiteral("--quiet")})));
    EXPECT_EQ(replay.waitForExitCode(30000), 0) << replay.standardError().constData();
    // Played at the recorded pace, not all at once.
    EXPECT_GE(t.elapsed(), spanMs);
    EXPECT_EQ(replay.standardError(), QByteArray());
    EXPECT_EQ(receivedLines(replay.textLog()), *s_lines);
    EXPECT_EQ(s_lines->size(), 3);
}

// A script ends the same against the recording as against the device.
TEST_F(Recorded, AScriptEndsTheSameAgainstTheReplayAsAgainstTheDevice) {
    ASSERT_FALSE(s_file.isEmpty());
    struct Row {
        const char* name;
        const char* script;
        int status;
    };
    // The second script waits 2500 ms, longer than the recording lasts, and a failed expect() ends
    // with 1. In the third, "one" does not match the pattern and "two" comes before "three", so
    // the exit code is 5 and not 6.
    const Row rows[] = {
        {"expect", "assert(expect('two', 10000))\n", 0},
        // Past the replay's end: the script decides when the run ends.
        {"miss", "expect('nope', 2500)\n", 1},
        {"choose", "local l = expect('t*', 10000)\nexit(l == 'two' and 5 or 6)\n", 5},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        const QString path =
            writeFile(dir, QLatin1String(row.name) + QStringLiteral(".lua"), row.script);
        // Starts at a value no script here ends with, so a status that was not set cannot pass.
        int statuses[2] = {-2, -2};
        for (int replay = 0; replay < 2; ++replay) {
            PtyPair dev;
            QuillonProcess q;
            q.separateChannels();
            const QString device = replay ? QStringLiteral("replay:") + s_file : dev.slavePath();
            ASSERT_TRUE(q.start(
                headless(device, {QStringLiteral("--quiet"), QStringLiteral("--script"), path})));
            // Just the device has to be played by hand, and not before the program listens; the
            // recording plays by itself.
            if (!replay) {
                ASSERT_TRUE(q.waitForLog("Monitoring started")) << row.name;
                playDevice(dev);
            }
            statuses[replay] = q.waitForExitCode(30000);
            EXPECT_TRUE(q.standardError().count('\n') <= 1)
                << row.name << q.standardError().constData();
        }
        EXPECT_EQ(statuses[0], row.status) << row.name << " against the device";
        EXPECT_EQ(statuses[1], row.status) << row.name << " against the replay";
    }
}

// A capture written by hand: the section header, one interface and packets.
QByteArray HandCapture(quint16 linkType, int packets) {
    QByteArray out = PcapngSectionHeader() +
                     PcapngInterfaceDescription({QStringLiteral("port"), QString(), linkType});
    // Stamps are in microseconds, so the packets lie 1 ms apart. With one digit in the text each
    // packet has 7 bytes of data, and all blocks have the same size.
    for (int i = 0; i < packets; ++i)
        AppendPcapngPacket(out, 0, 1700000000000000 + i * 1000,
                           "line " + QByteArray::number(i) + "\n", PcapngDirection::Inbound);
    return out;
}

TEST(Replay, WhatCannotBePlayedEndsTheRunWithOneLine) {
    QTemporaryDir dir;
    const QByteArray good = HandCapture(147, 6);
    // The fourth packet's length made absurd.
    QByteArray damaged = good;
    // A capture without packets gives the size of what comes before them. The rest divides evenly
    // by six, so the fourth block starts three block sizes further on.
    const qsizetype header = HandCapture(147, 0).size();
    const qsizetype packet = (good.size() - header) / 6;
    const qsizetype fourth = header + 3 * packet;
    // In a pcapng block the total length follows the four bytes of the type, so offsets 4 and 5
    // hit that length and leave the type as it was.
    damaged[fourth + 4] = '\x03';
    damaged[fourth + 5] = '\x00';
    // Opening a fifo for reading waits for a writer, so the program has to recognise it by its
    // kind instead of trying to read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600),
              0);
    struct Case {
        const char* name;
        QString path;
        int status;
        const char* says;
        QList<QByteArray> played;
    };
    // In the damaged file the section header and the interface are blocks 1 and 2 and the good
    // packets 3 to 5, so reading stops at block 6 after 3 * 7 = 21 bytes.
    const QList<Case> cases = {
        {"missing", dir.filePath(QStringLiteral("none.pcapng")), 1, "no such file", {}},
        {"folder", dir.path(), 1, "folder", {}},
        {"fifo", dir.filePath(QStringLiteral("fifo")), 1, "not a regular file", {}},
        {"/dev/null", QStringLiteral("/dev/null"), 1, "not a regular file", {}},
        {"empty", writeFile(dir, QStringLiteral("empty.pcapng"), {}), 1, "empty", {}},
        {"cut header",
         writeFile(dir, QStringLiteral("cut.pcapng"), good.left(20)),
         1,
         "cut short",
         {}},
        {"ethernet",
         writeFile(dir, QStringLiteral("eth.pcapng"), HandCapture(1, 2)),
         1,
         "link type 1",
         {}},
        {"damaged block",
         writeFile(dir, QStringLiteral("damaged.pcapng"), damaged),
         1,
         "3 packets, 21 bytes (stopped at block 6 ",
         {"line 0", "line 1", "line 2"}},
    };
    for (const Case& c : cases) {
        QuillonProcess q;
        q.separateChannels();
        q.setSettings(kPlainLines);
        ASSERT_TRUE(
            q.start(headless(QStringLiteral("replay:") + c.path, {QStringLiteral("--quiet")})))
            << c.name;
        EXPECT_EQ(q.waitForExitCode(10000), c.status) << c.name;
        const QByteArray err = q.standardError();
        // One line on standard error per run, naming the program, the path and the reason.
        EXPECT_EQ(err.count('\n'), 1) << c.name << ": " << err.constData();
        EXPECT_TRUE(err.startsWith("quillon: ") && err.contains(c.says) &&
                    err.contains(c.path.toLocal8Bit()))
            << c.name << ": " << err.constData();
        QList<QByteArray> played;
        for (const QByteArray& line : receivedLines(q.textLog()))
            played << line.mid(line.indexOf("> ") + 2).trimmed();
        // What came before the damage is still played and logged; the other cases play nothing.
        EXPECT_EQ(played, c.played) << c.name;
    }
}

} // namespace
