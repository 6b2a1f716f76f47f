#include "core/platform/pcapng.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterface = 1;
constexpr quint32 kObsoletePacket = 2;
constexpr quint32 kSimplePacket = 3;
constexpr quint32 kNameResolution = 4;
constexpr quint32 kStatistics = 5;
constexpr quint32 kEnhancedPacket = 6;

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

std::string text(const QString& s) { return s.toStdString(); }

// Hand-made blocks in either byte order, for files our writer never makes.
struct Raw {
    bool big = false;

    QByteArray u16(quint16 v) const {
        QByteArray b(2, '\0');
        big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u32(quint32 v) const {
        QByteArray b(4, '\0');
        big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u64(quint64 v) const {
        QByteArray b(8, '\0');
        big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray pad(QByteArray b) {
        b.append((4 - b.size() % 4) % 4, '\0');
        return b;
    }
    QByteArray option(quint16 code, const QByteArray& value) const {
        return u16(code) + u16(static_cast<quint16>(value.size())) + pad(value);
    }
    QByteArray endOfOptions() const { return u32(0); }
    QByteArray block(quint32 type, const QByteArray& body) const {
        const QByteArray padded = pad(body);
        const quint32 length = static_cast<quint32>(padded.size() + 12);
        return u32(type) + u32(length) + padded + u32(length);
    }
    QByteArray section(quint16 major = 1) const {
        return block(kSectionHeader, u32(0x1A2B3C4D) + u16(major) + u16(0) + u64(~quint64(0)));
    }
    QByteArray interface(quint16 linkType, const QByteArray& options = {}) const {
        return block(kInterface, u16(linkType) + u16(0) + u32(0) + options);
    }
    QByteArray packet(quint32 id, quint64 ticks, const QByteArray& data,
                      const QByteArray& options = {}) const {
        return block(kEnhancedPacket, u32(id) + u32(ticks >> 32) + u32(quint32(ticks)) +
                                          u32(data.size()) + u32(data.size()) + pad(data) +
                                          options);
    }
};

struct ReadResult {
    bool opened = false;
    std::vector<PcapngPacket> packets;
    QList<PcapngInterface> interfaces;
    QString error;
    qint64 offset = 0;
};

ReadResult readFile(const QString& path) {
    ReadResult r;
    PcapngReader reader;
    r.opened = reader.open(path);
    PcapngPacket p;
    while (reader.next(p)) r.packets.push_back(p);
    // Once false, always false, and the reason stays.
    const QString error = reader.error();
    EXPECT_FALSE(reader.next(p));
    EXPECT_EQ(reader.error(), error);
    r.interfaces = reader.interfaces();
    r.error = reader.error();
    r.offset = reader.offset();
    return r;
}

class PcapngTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    ReadResult readBytes(const QByteArray& bytes) {
        const QString file = path("capture.pcapng");
        EXPECT_TRUE(writeFile(file, bytes));
        return readFile(file);
    }
    QTemporaryDir m_dir;
};

struct Sent {
    quint32 interfaceId;
    qint64 timeUs;
    QByteArray data;
    PcapngDirection direction;
    QByteArray comment;
};

std::vector<Sent> samplePackets() {
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i) everyByte.append(char(i));
    std::vector<Sent> sent = {
        {0, 1700000000123456, everyByte, PcapngDirection::Inbound, {}},
        {1, 1700000000123457, {}, PcapngDirection::Outbound, "empty read"},
        {2, 0, "\r\n", PcapngDirection::Unknown, {}},
        {0, 0xFFFFFFFF, "low word full", PcapngDirection::Inbound, "one more tick carries"},
        {0, 0x100000000, "high word", PcapngDirection::Inbound, "into the high word"},
        {1, 4102444800000001, "year 2100", PcapngDirection::Outbound, "Grüße – ✓"},
        {2, 1, {}, PcapngDirection::Unknown, {}},
    };
    // Every padding of the data against every padding of the comment.
    for (int n = 0; n < 8; ++n)
        sent.push_back({quint32(n % 3), 1000000 * n, QByteArray(n, char('a' + n)),
                        n % 2 ? PcapngDirection::Inbound : PcapngDirection::Unknown,
                        QByteArray(n % 5, char('A' + n))});
    return sent;
}

QList<PcapngInterface> sampleInterfaces() {
    return {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI FT232R"), 147},
            {QStringLiteral("tcp:127.0.0.1:2000"), QStringLiteral("Gerät über Netz"), 148},
            {QStringLiteral("demo"), QString(), 1}};
}

QByteArray sampleFile(const std::vector<Sent>& sent, const QList<PcapngInterface>& interfaces) {
    QByteArray file = PcapngSectionHeader();
    for (const PcapngInterface& i : interfaces) file += PcapngInterfaceDescription(i);
    for (const Sent& s : sent)
        AppendPcapngPacket(file, s.interfaceId, s.timeUs, s.data, s.direction, s.comment);
    return file;
}

} // namespace

TEST_F(PcapngTest, WrittenPacketsReadBackUnchanged) {
    const std::vector<Sent> sent = samplePackets();
    const QList<PcapngInterface> interfaces = sampleInterfaces();
    const QByteArray file = sampleFile(sent, interfaces);

    const ReadResult r = readBytes(file);
    ASSERT_TRUE(r.opened) << text(r.error);
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.offset, file.size());
    ASSERT_EQ(r.interfaces.size(), interfaces.size());
    for (qsizetype i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(r.interfaces[i].name, interfaces[i].name);
        EXPECT_EQ(r.interfaces[i].description, interfaces[i].description);
        EXPECT_EQ(r.interfaces[i].linkType, interfaces[i].linkType);
    }
    ASSERT_EQ(r.packets.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.packets[i].interfaceId, sent[i].interfaceId);
        EXPECT_EQ(r.packets[i].timeUs, sent[i].timeUs);
        EXPECT_EQ(r.packets[i].data, sent[i].data);
        EXPECT_EQ(r.packets[i].direction, sent[i].direction);
        EXPECT_EQ(r.packets[i].comment, QString::fromUtf8(sent[i].comment));
    }
}

TEST(PcapngWriter, PacketSizeIsWhatIsAppendedAndBlocksStayAligned) {
    const PcapngDirection dirs[] = {PcapngDirection::Unknown, PcapngDirection::Inbound,
                                    PcapngDirection::Outbound};
    for (int dataSize = 0; dataSize < 9; ++dataSize)
        for (int commentSize = 0; commentSize < 6; ++commentSize)
            for (PcapngDirection dir : dirs) {
                SCOPED_TRACE(testing::Message() << dataSize << " " << commentSize << " "
                                                << int(dir));
                const QByteArray comment(commentSize, 'c');
                QByteArray out = "head";
                AppendPcapngPacket(out, 0, 0, QByteArray(dataSize, 'd'), dir, comment);
                const QByteArray block = out.mid(4);
                EXPECT_TRUE(out.startsWith("head"));
                EXPECT_EQ(block.size(), PcapngPacketSize(dataSize, dir, comment));
                EXPECT_EQ(block.size() % 4, 0);
                EXPECT_EQ(qFromLittleEndian<quint32>(block.constData() + 4), block.size());
                EXPECT_EQ(qFromLittleEndian<quint32>(block.constData() + block.size() - 4),
                          block.size());
            }
}

TEST_F(PcapngTest, OverlongCommentIsCutAtACharacterBoundary) {
    QByteArray comment;
    for (int i = 0; i < 35000; ++i) comment += "é"; // 70000 bytes
    QByteArray file = PcapngSectionHeader() + PcapngInterfaceDescription({});
    const qsizetype before = file.size();
    AppendPcapngPacket(file, 0, 5, "x", PcapngDirection::Inbound, comment);
    EXPECT_EQ(file.size() - before, PcapngPacketSize(1, PcapngDirection::Inbound, comment));

    const ReadResult r = readBytes(file);
    ASSERT_EQ(r.packets.size(), 1u) << text(r.error);
    // 65535 bytes hold 32767 whole characters.
    EXPECT_EQ(r.packets[0].comment, QString(32767, QChar(0xE9)));
}

TEST_F(PcapngTest, TsharkReadsTheFileWithoutComplaint) {
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";

    const std::vector<Sent> sent = samplePackets();
    const QList<PcapngInterface> interfaces = sampleInterfaces();
    const QString file = path("peer.pcapng");
    ASSERT_TRUE(writeFile(file, sampleFile(sent, interfaces)));

    // A home of its own: no user preferences, no warnings about them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const auto run = [&](const QString& program, const QStringList& args, QString& err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // Run as root, as in CI, tshark warns that this is dangerous; that
        // line is about the account, not about the file.
        QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(u'\n');
        lines.removeIf([](const QString& l) {
            return l.trimmed().isEmpty() || l.startsWith(QLatin1String("Running as user \"root\""));
        });
        err = lines.join(u'\n');
        return QString::fromUtf8(p.readAllStandardOutput());
    };

    QString err;
    const QString out =
        run(tshark,
            {QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
             QStringLiteral("-E"), QStringLiteral("separator=/t"), QStringLiteral("-e"),
             QStringLiteral("frame.interface_id"), QStringLiteral("-e"),
             QStringLiteral("frame.interface_name"), QStringLiteral("-e"),
             QStringLiteral("frame.len"), QStringLiteral("-e"),
             QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
             QStringLiteral("frame.time_epoch"), QStringLiteral("-e"),
             QStringLiteral("frame.comment")},
            err);
    EXPECT_EQ(err, QString());
    QStringList rows = out.split(u'\n');
    if (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
    ASSERT_EQ(rows.size(), qsizetype(sent.size())) << text(out);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(text(rows[i]));
        const QStringList f = rows[i].split(u'\t');
        ASSERT_EQ(f.size(), 6);
        EXPECT_EQ(f[0].toUInt(), sent[i].interfaceId);
        EXPECT_EQ(f[1], interfaces[sent[i].interfaceId].name);
        EXPECT_EQ(f[2].toInt(), sent[i].data.size());
        const int dir = f[3].isEmpty() ? 0 : f[3].toInt(nullptr, 16);
        const int expectedDir = sent[i].direction == PcapngDirection::Inbound    ? 1
                                : sent[i].direction == PcapngDirection::Outbound ? 2
                                                                                 : 0;
        EXPECT_EQ(dir, expectedDir);
        // Seconds with nine decimals; the microseconds must be exact.
        const QStringList secs = f[4].split(u'.');
        ASSERT_EQ(secs.size(), 2);
        const qint64 us = secs[0].toLongLong() * 1000000 + secs[1].left(6).toLongLong();
        EXPECT_EQ(us, sent[i].timeUs);
        EXPECT_EQ(f[5], QString::fromUtf8(sent[i].comment));
    }

    const QString capinfos = QStandardPaths::findExecutable(QStringLiteral("capinfos"));
    if (capinfos.isEmpty()) return;
    const QString info =
        run(capinfos, {QStringLiteral("-M"), QStringLiteral("-c"), QStringLiteral("-I"), file},
            err);
    EXPECT_EQ(err, QString());
    EXPECT_TRUE(info.contains(QStringLiteral("Number of packets:   %1").arg(sent.size())))
        << text(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Number of interfaces in file: 3"))) << text(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Description = FTDI FT232R"))) << text(info);
}
