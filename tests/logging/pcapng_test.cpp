/*
 * Checks the pcapng writer and reader against each other, against hand-built byte streams and,
 * where installed, against tshark and capinfos. Sample packets go through the writer functions
 * into one byte array, which is saved in a temporary directory and read to its end by readFile;
 * the tests compare the collected ReadResult with what went in. Raw builds blocks without the
 * writer, in either byte order, for damaged lengths, several sections and older packet kinds. In a
 * valid stream the section header comes first and an interface description precedes the packets
 * that name it, because an interface id is a position within its section.
 */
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

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The bytes 0A 0D 0D 0A read the same in both byte orders, so this type can be recognised before
// the byte order is known.
constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterface = 1;
constexpr quint32 kObsoletePacket = 2;
constexpr quint32 kSimplePacket = 3;
constexpr quint32 kNameResolution = 4;
constexpr quint32 kStatistics = 5;
constexpr quint32 kEnhancedPacket = 6;

// WriteOnly alone truncates, so a test may reuse one path for shorter and shorter contents. The
// QFile is closed on return, which flushes the data before a reader opens the path.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Lets gtest print Qt strings as plain text in failure messages and comparisons.
std::string text(const QString& s) {
    return s.toStdString();
}

// Hand-made blocks in either byte order, for files our writer never makes.
struct Raw {
    bool big = false;

    // The integer helpers fill a buffer of exactly the value's width in the order chosen by big;
    // the blocks below are concatenations of these pieces.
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
    // Pads with zeros to a multiple of 4. The outer % 4 keeps aligned input unchanged: 5 bytes
    // gain 3, while 4 bytes gain (4 - 0) % 4 = 0.
    static QByteArray pad(QByteArray b) {
        b.append((4 - b.size() % 4) % 4, '\0');
        return b;
    }
    // The length field holds the size without padding, so "be0" is stored as length 3 followed by
    // 4 bytes. A reader has to round up by itself to find the next option.
    QByteArray option(quint16 code, const QByteArray& value) const {
        return u16(code) + u16(static_cast<quint16>(value.size())) + pad(value);
    }
    // Code 0 with length 0. Several tests leave it out on purpose, since an option list may also
    // end where the block does.
    QByteArray endOfOptions() const { return u32(0); }
    // Type, length, body, length again. The total counts the padding and the 12 bytes around the
    // body: a 16-byte body gives 28, and a 7-byte body is padded to 8 and gives 20.
    QByteArray block(quint32 type, const QByteArray& body) const {
        const QByteArray padded = pad(body);
        const quint32 length = static_cast<quint32>(padded.size() + 12);
        return u32(type) + u32(length) + padded + u32(length);
    }
    // The all-ones 64-bit field is the section length and means "not stated", so a reader has to
    // find the end of the section by walking the blocks.
    QByteArray section(quint16 major = 1) const {
        return block(kSectionHeader, u32(0x1A2B3C4D) + u16(major) + u16(0) + u64(~quint64(0)));
    }
    // The 32-bit zero is the snap length, where 0 means no limit. It lies 12 bytes into the block:
    // type 4, length 4, link type 2, reserved 2. One test patches it there.
    QByteArray interface(quint16 linkType, const QByteArray& options = {}) const {
        return block(kInterface, u16(linkType) + u16(0) + u32(0) + options);
    }
    // The tick count is split with the high word first in both byte orders; only the bytes inside
    // each word follow big. The data size is written twice, as captured and as original length.
    // Neither the id nor the options are checked, so bad ones can be passed in.
    QByteArray packet(quint32 id, quint64 ticks, const QByteArray& data,
                      const QByteArray& options = {}) const {
        return block(kEnhancedPacket, u32(id) + u32(ticks >> 32) + u32(quint32(ticks)) +
                                          u32(data.size()) + u32(data.size()) + pad(data) +
                                          options);
    }
};

// What one pass over a file yields. After damage it still holds the packets read before it, along
// with the reason and the offset where reading stopped.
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
    // A failed open does not return early: next must then give false at once, and the reason still
    // has to reach the caller through the fields below.
    r.opened = reader.open(path);
    PcapngPacket p;
    while (reader.next(p))
        r.packets.push_back(p);
    // Once false, always false, and the reason stays.
    const QString error = reader.error();
    EXPECT_FALSE(reader.next(p));
    EXPECT_EQ(reader.error(), error);
    // Taken after the loop because later sections can add interfaces while the packets are being
    // read.
    r.interfaces = reader.interfaces();
    r.error = reader.error();
    r.offset = reader.offset();
    return r;
}

class PcapngTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Each call overwrites the same file in the test's own directory, so results must not depend
    // on an earlier call. A failed write is reported but the read still goes ahead.
    ReadResult readBytes(const QByteArray& bytes) {
        const QString file = path("capture.pcapng");
        EXPECT_TRUE(writeFile(file, bytes));
        return readFile(file);
    }
    QTemporaryDir m_dir;
};

// One packet as handed to the writer. The comment is raw UTF-8 here, while the reader returns a
// QString, so comparisons convert it first.
struct Sent {
    quint32 interfaceId;
    qint64 timeUs;
    QByteArray data;
    PcapngDirection direction;
    QByteArray comment;
};

// Gives 15 packets, 7 chosen and 8 generated. Interface ids stay within 0 to 2 to match the three
// entries of sampleInterfaces, which the tshark test indexes by id. The times go up and down, so
// the round trip also shows that order by time is not required.
std::vector<Sent> samplePackets() {
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    // The pair 0xFFFFFFFF and 0x100000000 sits on either side of the split between the two 32-bit
    // time words: high 0 with a full low word, then high 1 with low 0. Swapped words or a lost
    // carry would show here.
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

// The position in this list is the id that packets use. The last entry has no description, which
// must read back as an empty string.
QList<PcapngInterface> sampleInterfaces() {
    return {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI FT232R"), 147},
            {QStringLiteral("tcp:127.0.0.1:2000"), QStringLiteral("Gerät über Netz"), 148},
            {QStringLiteral("demo"), QString(), 1}};
}

// Interfaces are written before any packet, since a packet naming an interface not yet described
// is an error for the reader.
QByteArray sampleFile(const std::vector<Sent>& sent, const QList<PcapngInterface>& interfaces) {
    QByteArray file = PcapngSectionHeader();
    for (const PcapngInterface& i : interfaces)
        file += PcapngInterfaceDescription(i);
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
    // An offset equal to the file size shows that the reader consumed the last block and did not
    // merely stop without an error.
    EXPECT_EQ(r.offset, file.size());
    ASSERT_EQ(r.interfaces.size(), interfaces.size());
    for (qsizetype i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(r.interfaces[i].name, interfaces[i].name);
        EXPECT_EQ(r.interfaces[i].description, interfaces[i].description);
        EXPECT_EQ(r.interfaces[i].linkType, interfaces[i].linkType);
    }
    // The sizes must match before the loop indexes both vectors, hence ASSERT and not EXPECT.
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

// Data sizes 0 to 8 and comment sizes 0 to 5 cover the four remainders modulo 4 for both, combined
// with each direction. PcapngPacketSize has to predict the appended size exactly, including the
// padding.
TEST(PcapngWriter, PacketSizeIsWhatIsAppendedAndBlocksStayAligned) {
    const PcapngDirection dirs[] = {PcapngDirection::Unknown, PcapngDirection::Inbound,
                                    PcapngDirection::Outbound};
    for (int dataSize = 0; dataSize < 9; ++dataSize)
        for (int commentSize = 0; commentSize < 6; ++commentSize)
            for (PcapngDirection dir : dirs) {
                SCOPED_TRACE(testing::Message()
                             << dataSize << " " << commentSize << " " << int(dir));
                const QByteArray comment(commentSize, 'c');
                // Room left over from earlier bytes must not show through the padding.
                QByteArray out(1024, '\xAA');
                // truncate keeps the allocation and its old 0xAA bytes, so padding that is skipped
                // over instead of written as zero would turn up as 0xAA. The four bytes of "head"
                // show that existing content is kept and that the size counts only the new block.
                out.replace(0, 4, "head");
                out.truncate(4);
                AppendPcapngPacket(out, 0, 0, QByteArray(dataSize, 'd'), dir, comment);
                const QByteArray block = out.mid(4);
                EXPECT_TRUE(out.startsWith("head"));
                EXPECT_FALSE(block.contains('\xAA'));
                EXPECT_EQ(block.size(), PcapngPacketSize(dataSize, dir, comment));
                EXPECT_EQ(block.size() % 4, 0);
                // The length is stored at byte 4 and again in the last 4 bytes, and both must
                // equal the whole block's size.
                EXPECT_EQ(qFromLittleEndian<quint32>(block.constData() + 4), block.size());
                EXPECT_EQ(qFromLittleEndian<quint32>(block.constData() + block.size() - 4),
                          block.size());
            }
}

// An option length is 16 bits, so a comment holds at most 65535 bytes. Each "é" takes 2, so a
// plain cut at 65535 would split one; the cut has to fall back to 65534 = 32767 * 2.
TEST_F(PcapngTest, OverlongCommentIsCutAtACharacterBoundary) {
    QByteArray comment;
    for (int i = 0; i < 35000; ++i)
        comment += "é"; // 70000 bytes
    QByteArray file = PcapngSectionHeader() + PcapngInterfaceDescription({});
    const qsizetype before = file.size();
    AppendPcapngPacket(file, 0, 5, "x", PcapngDirection::Inbound, comment);
    // The size function has to apply the same cut as the writer, or the two would disagree for
    // long comments.
    EXPECT_EQ(file.size() - before, PcapngPacketSize(1, PcapngDirection::Inbound, comment));

    const ReadResult r = readBytes(file);
    ASSERT_EQ(r.packets.size(), 1u) << text(r.error);
    // 65535 bytes hold 32767 whole characters.
    EXPECT_EQ(r.packets[0].comment, QString(32767, QChar(0xE9)));
}

// Has an independent program decode the writer's output, which catches mistakes that the writer
// and reader share and the round trip would hide.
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
    // A fixed locale keeps the messages and numbers that are matched below from varying with the
    // user's settings.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // Runs a program to its end and returns its standard output; err is replaced with what remains
    // of standard error after blank lines and the root notice are dropped. Callers expect it to be
    // empty, so any other warning about the file fails the test.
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
    const QString out = run(
        tshark,
        {QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
         QStringLiteral("-E"), QStringLiteral("separator=/t"), QStringLiteral("-e"),
         QStringLiteral("frame.interface_id"), QStringLiteral("-e"),
         QStringLiteral("frame.interface_name"), QStringLiteral("-e"), QStringLiteral("frame.len"),
         QStringLiteral("-e"), QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
         QStringLiteral("frame.time_epoch"), QStringLiteral("-e"), QStringLiteral("frame.comment")},
        err);
    EXPECT_EQ(err, QString());
    QStringList rows = out.split(u'\n');
    // The newline after the last row leaves one empty element. A real row is never empty, because
    // its tabs are there even when the fields are blank.
    if (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
    ASSERT_EQ(rows.size(), qsizetype(sent.size())) << text(out);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(text(rows[i]));
        const QStringList f = rows[i].split(u'\t');
        // split keeps empty parts, so a packet without a comment still gives six fields. A tab in
        // an interface name or a comment would break this count.
        ASSERT_EQ(f.size(), 6);
        EXPECT_EQ(f[0].toUInt(), sent[i].interfaceId);
        EXPECT_EQ(f[1], interfaces[sent[i].interfaceId].name);
        EXPECT_EQ(f[2].toInt(), sent[i].data.size());
        // The field is read as hexadecimal, and an empty one counts as 0, the value expected for
        // an unknown direction.
        const int dir = f[3].isEmpty() ? 0 : f[3].toInt(nullptr, 16);
        const int expectedDir = sent[i].direction == PcapngDirection::Inbound    ? 1
                                : sent[i].direction == PcapngDirection::Outbound ? 2
                                                                                 : 0;
        EXPECT_EQ(dir, expectedDir);
        // Seconds with nine decimals; the microseconds must be exact.
        const QStringList secs = f[4].split(u'.');
        ASSERT_EQ(secs.size(), 2);
        // Whole-number arithmetic avoids floating-point rounding. For "1700000000.123456000" this
        // is 1700000000 * 1000000 + 123456 = 1700000000123456. The last three decimals are
        // ignored.
        const qint64 us = secs[0].toLongLong() * 1000000 + secs[1].left(6).toLongLong();
        EXPECT_EQ(us, sent[i].timeUs);
        EXPECT_EQ(f[5], QString::fromUtf8(sent[i].comment));
    }

    const QString capinfos = QStandardPaths::findExecutable(QStringLiteral("capinfos"));
    // A plain return, not a skip, so the tshark checks above still count as a pass when only
    // capinfos is absent.
    if (capinfos.isEmpty()) return;
    const QString info = run(
        capinfos, {QStringLiteral("-M"), QStringLiteral("-c"), QStringLiteral("-I"), file}, err);
    EXPECT_EQ(err, QString());
    EXPECT_TRUE(info.contains(QStringLiteral("Number of packets:   %1").arg(sent.size())))
        << text(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Number of interfaces in file: 3"))) << text(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Description = FTDI FT232R"))) << text(info);
}

namespace {

// One damaged input and the exact outcome expected. opens is false where the damage is in the
// first section header and true where it comes later.
struct BadCase {
    const char* name;
    QByteArray bytes;
    bool opens;
    size_t packets; // whole packets read before the damage
    QString error;
};

// Most cases share a good prefix of five blocks: a section header, two interfaces and two packets.
// The damage appended to it is therefore in block 6, at offset good.size(), and both packets must
// still be delivered.
std::vector<BadCase> badCases() {
    const Raw le;
    QByteArray good = PcapngSectionHeader() +
                      PcapngInterfaceDescription({QStringLiteral("a"), {}}) +
                      PcapngInterfaceDescription({QStringLiteral("b"), {}});
    AppendPcapngPacket(good, 0, 1, "first", PcapngDirection::Inbound);
    AppendPcapngPacket(good, 1, 2, "second", PcapngDirection::Outbound, "c");
    QByteArray third;
    AppendPcapngPacket(third, 1, 3, QByteArray(60, 'x'), PcapngDirection::Inbound, "third");
    const qsizetype thirdSize = third.size();
    QByteArray badTail = third;
    // Only the tail length changes. It stays a multiple of 4 because 16 is taken off, so the
    // mismatch with the head is the one thing wrong.
    qToLittleEndian<quint32>(quint32(thirdSize - 16), badTail.data() + thirdSize - 4);
    const QByteArray shb = PcapngSectionHeader();
    // good is captured by reference and its size is read at each call, so it must not change once
    // the table is being built.
    const auto at6 = [&good](const QString& what) {
        return QStringLiteral("block 6 at offset %1: ").arg(good.size()) + what;
    };
    const QString notPcapng = QStringLiteral("not a pcapng file (no section header at the start)");
    // Follows a hand-written type and length, which makes 8 + 24 = 32 bytes left. That is enough
    // for the length 30 case to fail on alignment and not as a cut.
    const QByteArray header24(24, '\0');
    // The expected texts also fix the order of the reader's checks. 0xFFFFFFF0 is 4294967280 and
    // fails on the limit of 268435456 before the missing bytes are noticed, while 0x0FFFFFF0 is
    // 268435440, just under the limit, and is reported as cut short. In the case of the earlier
    // section, block 6 is a new section header that is fine in itself, so the error names block 7,
    // beyond that header.
    return {
        {"empty file", {}, false, 0, QStringLiteral("empty file")},
        {"text", "hello, world\n", false, 0, notPcapng},
        {"classic pcap", le.u32(0xA1B2C3D4) + QByteArray(20, '\0'), false, 0, notPcapng},
        {"three bytes", "\x0a\x0d\x0d", false, 0, notPcapng},
        {"section header cut in its magic", shb.left(10), false, 0,
         QStringLiteral("block 1 at offset 0: cut short in the section header (only 10 bytes "
                        "left)")},
        {"section header cut", shb.left(20), false, 0,
         QStringLiteral("block 1 at offset 0: cut short (block length %1, only 20 bytes left)")
             .arg(shb.size())},
        {"unknown byte-order magic",
         le.block(kSectionHeader, le.u32(0x11223344) + le.u32(1) + le.u64(0)), false, 0,
         QStringLiteral("block 1 at offset 0: byte-order magic 0x11223344 is not pcapng's")},
        {"section version 2", le.section(2), false, 0,
         QStringLiteral("block 1 at offset 0: section version 2.0 is not supported")},
        {"cut in a block header", good + third.left(5), true, 2,
         at6(QStringLiteral("cut short in the block header (only 5 bytes left)"))},
        {"cut mid-packet", good + third.left(40), true, 2,
         at6(QStringLiteral("cut short (block length %1, only 40 bytes left)").arg(thirdSize))},
        {"head and tail differ", good + badTail, true, 2,
         at6(QStringLiteral("lengths at head (%1) and tail (%2) differ")
                 .arg(thirdSize)
                 .arg(thirdSize - 16))},
        {"length not a multiple of 4", good + le.u32(kEnhancedPacket) + le.u32(30) + header24, true,
         2, at6(QStringLiteral("block length 30 is not a multiple of 4"))},
        {"length below a block's least", good + le.u32(kEnhancedPacket) + le.u32(8) + header24,
         true, 2, at6(QStringLiteral("block length 8 is too short"))},
        {"huge length", good + le.u32(kEnhancedPacket) + le.u32(0xFFFFFFF0) + header24, true, 2,
         at6(QStringLiteral("block length 4294967280 is over the limit of 268435456"))},
        {"length past the end of the file",
         good + le.u32(kEnhancedPacket) + le.u32(0x0FFFFFF0) + header24, true, 2,
         at6(QStringLiteral("cut short (block length 268435440, only 32 bytes left)"))},
        {"missing interface", good + le.packet(4, 0, "x"), true, 2,
         at6(QStringLiteral("packet on interface 4, but the section describes only 2"))},
        {"captured length over the block",
         good + le.block(kEnhancedPacket,
                         le.u32(0) + le.u64(0) + le.u32(900) + le.u32(900) + QByteArray(8, 'x')),
         true, 2, at6(QStringLiteral("captured length 900 exceeds the block"))},
        {"option past the end", good + le.packet(0, 0, "abcd", le.u16(1) + le.u16(200) + "xxxx"),
         true, 2, at6(QStringLiteral("option 1 (length 200) runs past the end of the block"))},
        // Interface ids start again in each section.
        {"interface of an earlier section", good + le.section() + le.packet(1, 0, "x"), true, 2,
         QStringLiteral("block 7 at offset %1: packet on interface 1, but the section describes "
                        "only 0")
             .arg(good.size() + le.section().size())},
        {"simple packet without an interface",
         le.section() + le.block(kSimplePacket, le.u32(3) + "abc"), true, 0,
         QStringLiteral("block 2 at offset 28: packet on interface 0, but the section describes "
                        "only 0")},
    };
}

} // namespace

TEST_F(PcapngTest, DamagedFilesStopAtTheDamageAndSayWhere) {
    // Indexed by up to c.packets entries, so a case that delivers more than two packets needs more
    // entries here.
    const QByteArray expectedData[] = {"first", "second"};
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        const ReadResult r = readBytes(c.bytes);
        EXPECT_EQ(r.opened, c.opens);
        EXPECT_EQ(text(r.error), text(c.error));
        ASSERT_EQ(r.packets.size(), c.packets);
        for (size_t i = 0; i < c.packets; ++i)
            EXPECT_EQ(r.packets[i].data, expectedData[i]);
    }
}

// The kind of file has to be found out before an open that could block. If it were not, the FIFO
// case would hang the test instead of failing it.
TEST_F(PcapngTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    // Opening a FIFO for reading waits for a writer: this one has none.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {path("folder"), QStringLiteral("not a regular file (a directory)")},
        {path("fifo"), QStringLiteral("not a regular file (a FIFO)")},
        {QStringLiteral("/dev/null"), QStringLiteral("not a regular file (a character device)")},
        {path("missing.pcapng"), QStringLiteral("cannot open: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.path));
        PcapngReader reader;
        EXPECT_FALSE(reader.open(c.path));
        EXPECT_TRUE(reader.error().startsWith(c.error)) << text(reader.error());
        // Requires a reason after "cannot open: " for the missing file. The other expected
        // messages are longer than this prefix anyway.
        EXPECT_GT(reader.error().size(), QStringLiteral("cannot open: ").size());
        PcapngPacket p;
        EXPECT_FALSE(reader.next(p));
    }
}

// Tries each length from 0 to the whole file. A cut between blocks is a normal end, while a cut
// inside a block is an error that names the block and the offset where it starts.
TEST_F(PcapngTest, FileCutAnywhereYieldsEveryWholePacketBeforeTheCut) {
    QByteArray file = PcapngSectionHeader();
    const qsizetype sectionEnd = file.size();
    file += PcapngInterfaceDescription({QStringLiteral("port"), {}});
    std::vector<qsizetype> blockStarts = {0, sectionEnd};
    std::vector<qsizetype> packetEnds;
    const QByteArray data[] = {"", "ab", "a longer chunk of bytes"};
    for (int i = 0; i < 3; ++i) {
        blockStarts.push_back(file.size());
        AppendPcapngPacket(file, 0, 10 + i, data[i], PcapngDirection::Inbound,
                           i == 1 ? "note" : "");
        packetEnds.push_back(file.size());
    }
    // Without this entry the uncut file would be taken for one cut inside its last packet, as no
    // block start would equal the cut.
    blockStarts.push_back(file.size()); // where a next block would start

    for (qsizetype cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ReadResult r = readBytes(file.left(cut));
        // A file shorter than its section header cannot be opened at all, so there are no packets
        // or offsets to compare.
        if (cut < sectionEnd) {
            EXPECT_FALSE(r.opened);
            EXPECT_FALSE(r.error.isEmpty());
            continue;
        }
        ASSERT_TRUE(r.opened) << text(r.error);
        const size_t whole = std::count_if(packetEnds.begin(), packetEnds.end(),
                                           [cut](qsizetype end) { return end <= cut; });
        ASSERT_EQ(r.packets.size(), whole);
        for (size_t i = 0; i < whole; ++i)
            EXPECT_EQ(r.packets[i].data, data[i]);
        // The block the cut falls in: the last one starting before it.
        const auto block = std::find_if(blockStarts.rbegin(), blockStarts.rend(),
                                        [cut](qsizetype start) { return start <= cut; });
        if (*block == cut) {
            EXPECT_EQ(r.error, QString());
            EXPECT_EQ(r.offset, cut);
        } else {
            // The distance to rend is the block's number counted from 1: the entry at index 2, the
            // first packet, gives 3.
            const qsizetype number = std::distance(block, blockStarts.rend());
            EXPECT_TRUE(r.error.startsWith(
                QStringLiteral("block %1 at offset %2: cut short").arg(number).arg(*block)))
                << text(r.error);
            // The reported offset is the start of the broken block, not the point where the bytes
            // ran out.
            EXPECT_EQ(r.offset, *block);
        }
    }
}

// Joins a big-endian and a little-endian section in one file. The reader has to switch byte order
// at the second section header, start its interface ids again and still report ids that are unique
// across the file.
TEST_F(PcapngTest, ReadsBigEndianAndSeveralSectionsAndEveryPacketKind) {
    const Raw be{true};
    const Raw le{false};
    const quint64 ns = 1700000000123456789ull;
    const quint64 oldUs = 1700000000654321ull;
    // Interface 0 counts in nanoseconds through option 9 with value 9; interface 1 has no such
    // option and so counts in microseconds. The name resolution, statistics and 0x0BAD blocks must
    // be stepped over without yielding packets. In a packet, option 2 carries the direction (1
    // inbound, 2 outbound) and option 1 a comment; two comments are joined with a newline.
    QByteArray file =
        be.section() +
        be.interface(147, be.option(2, "be0") + be.option(9, "\x09") + be.endOfOptions()) +
        be.interface(148, be.option(2, "be1")) +
        be.block(kNameResolution, be.u16(1) + be.u16(8) + "\x7f\0\0\x01host" + be.u32(0)) +
        be.packet(0, ns, "big-endian",
                  be.option(2, be.u32(2)) + be.option(1, "first") + be.option(1, "second") +
                      be.endOfOptions()) +
        be.block(kStatistics, be.u32(0) + be.u64(0)) + be.block(0x0BAD, "junk") +
        be.block(kSimplePacket, be.u32(6) + "simple") +
        // The obsolete packet block: a 16-bit interface id and a drop count.
        be.block(kObsoletePacket, be.u16(1) + be.u16(0) + be.u32(oldUs >> 32) +
                                      be.u32(quint32(oldUs)) + be.u32(3) + be.u32(3) +
                                      Raw::pad("old") + be.option(2, be.u32(1)) +
                                      be.option(1, "obsolete"));
    // Option 9 with value 3 means milliseconds, so tick 1700000000123 below becomes
    // 1700000000123000 microseconds.
    QByteArray snapped = le.interface(1, le.option(2, "le0") + le.option(9, "\x03"));
    qToLittleEndian<quint32>(4, snapped.data() + 12); // snap length
    // A simple packet stores just its original length, here 8. The reader has to limit that by the
    // interface's snap length of 4, which leaves "trun".
    file += le.section() + snapped + le.packet(0, 1700000000123ull, "little") +
            le.block(kSimplePacket, le.u32(8) + "truncate");

    const ReadResult r = readBytes(file);
    ASSERT_TRUE(r.opened) << text(r.error);
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.offset, file.size());
    ASSERT_EQ(r.interfaces.size(), 3);
    EXPECT_EQ(r.interfaces[0].name, QStringLiteral("be0"));
    EXPECT_EQ(r.interfaces[0].linkType, 147);
    EXPECT_EQ(r.interfaces[1].name, QStringLiteral("be1"));
    EXPECT_EQ(r.interfaces[1].linkType, 148);
    EXPECT_EQ(r.interfaces[2].name, QStringLiteral("le0"));
    EXPECT_EQ(r.interfaces[2].linkType, 1);

    // The second section's own interface 0 is reported as 2, its index in r.interfaces, because
    // the first section already took 0 and 1. The nanosecond time loses its last three digits:
    // 1700000000123456789 becomes 1700000000123456.
    const struct {
        quint32 interfaceId;
        qint64 timeUs;
        QByteArray data;
        PcapngDirection direction;
        QString comment;
    } expected[] = {
        {0, 1700000000123456, "big-endian", PcapngDirection::Outbound,
         QStringLiteral("first\nsecond")},
        {0, 1700000000123456, "simple", PcapngDirection::Unknown, {}}, // time of the one before
        {1, qint64(oldUs), "old", PcapngDirection::Inbound, QStringLiteral("obsolete")},
        {2, 1700000000123000, "little", PcapngDirection::Unknown, {}},
        {2, 1700000000123000, "trun", PcapngDirection::Unknown, {}},
    };
    ASSERT_EQ(r.packets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.packets[i].interfaceId, expected[i].interfaceId);
        EXPECT_EQ(r.packets[i].timeUs, expected[i].timeUs);
        EXPECT_EQ(r.packets[i].data, expected[i].data);
        EXPECT_EQ(r.packets[i].direction, expected[i].direction);
        EXPECT_EQ(r.packets[i].comment, expected[i].comment);
    }
}

// Feeds one packet per case through an interface with the given resolution and offset. Multiplying
// the ticks by 1000000 before dividing would overflow 64 bits for the nanosecond and 1e-19 cases.
TEST_F(PcapngTest, TimesOfEveryResolutionBecomeMicroseconds) {
    // A resolution below 0x80 is a negative power of ten; with the high bit set it is a negative
    // power of two. So 5 * 1024 + 512 = 5632 ticks of 1/1024 s are 5.5 s, or 5500000 us. The 1e-19
    // case has more ticks than a signed 64-bit number can hold, so they must stay unsigned: 1.5e19
    // ticks are 1.5 s.
    const struct {
        const char* name;
        int resolution; // -1: no if_tsresol
        qint64 offsetSeconds;
        quint64 ticks;
        qint64 us;
    } cases[] = {
        {"default", -1, 0, 1700000000123456ull, 1700000000123456},
        {"microseconds", 6, 0, 1700000000123456ull, 1700000000123456},
        {"nanoseconds", 9, 0, 1700000000123456789ull, 1700000000123456},
        {"milliseconds", 3, 0, 1700000000123ull, 1700000000123000},
        {"seconds", 0, 0, 1700000000ull, 1700000000000000},
        {"1e-19 s", 19, 0, 15000000000000000000ull, 1500000},
        {"1/1024 s", 0x80 | 10, 0, 5 * 1024 + 512, 5500000},
        {"1/2^20 s", 0x80 | 20, 0, (3ull << 20) + (1ull << 19), 3500000},
        {"offset", 6, 1700000000, 123456, 1700000000123456},
    };
    for (bool big : {false, true}) {
        const Raw raw{big};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (big ? " big-endian" : ""));
            QByteArray options;
            // Resolution 0 is a real value, whole seconds, so the option is left out only for -1.
            if (c.resolution >= 0) options += raw.option(9, QByteArray(1, char(c.resolution)));
            // The offset is in whole seconds whatever the resolution: 1700000000 s plus 123456 us
            // gives 1700000000123456.
            if (c.offsetSeconds) options += raw.option(14, raw.u64(c.offsetSeconds));
            const ReadResult r = readBytes(raw.section() + raw.interface(147, options) +
                                           raw.packet(0, c.ticks, "t"));
            ASSERT_EQ(r.packets.size(), 1u) << text(r.error);
            EXPECT_EQ(r.packets[0].timeUs, c.us);
        }
    }
}

TEST_F(PcapngTest, StreamsPastFourGibibytes) {
    // A sparse file: 17 skipped blocks of 256 MiB each hold only their
    // lengths, and a packet on either side of them.
    const Raw le;
    // These blocks have exactly the limit as their length, so the limit itself must still be
    // accepted.
    const quint32 bigBlock = PcapngReader::kBlockLimit;
    const int bigBlocks = 17;
    QByteArray head = PcapngSectionHeader() + PcapngInterfaceDescription({});
    AppendPcapngPacket(head, 0, 1, "before", PcapngDirection::Inbound);
    QByteArray after;
    AppendPcapngPacket(after, 0, 2, "after", PcapngDirection::Outbound, "far out");
    const QString file = path("big.pcapng");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(head), head.size());
        for (int i = 0; i < bigBlocks; ++i) {
            // The cast matters: at i = 16 the product is 4294967296, which would wrap to 0 in 32
            // bits and overwrite the start of the file.
            const qint64 start = head.size() + qint64(i) * bigBlock;
            ASSERT_TRUE(f.seek(start));
            ASSERT_EQ(f.write(le.u32(0x0BAD) + le.u32(bigBlock)), 8);
            // Seeking past the end and writing there leaves a hole that reads as zeros. The tail
            // length ends the block, so the next one, or the last packet after the loop, starts
            // right behind it.
            ASSERT_TRUE(f.seek(start + bigBlock - 4));
            ASSERT_EQ(f.write(le.u32(bigBlock)), 4);
        }
        ASSERT_EQ(f.write(after), after.size());
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // st_blocks counts units of 512 bytes. More than 64 MiB really in use means that the holes
    // were filled, and reading on would be too slow and large for a test.
    if (qint64(st.st_blocks) * 512 > 64 * 1024 * 1024)
        GTEST_SKIP() << "this file system does not keep holes";
    const qint64 size = head.size() + qint64(bigBlocks) * bigBlock + after.size();
    ASSERT_EQ(st.st_size, size);
    // 17 * 268435456 = 4563402752, which is past 4294967296, so an offset kept in 32 bits would be
    // wrong for the last packet.
    ASSERT_GT(size, qint64(1) << 32);

    ReadResult r = readFile(file);
    EXPECT_EQ(r.error, QString());
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].data, QByteArray("before"));
    EXPECT_EQ(r.packets[1].data, QByteArray("after"));
    EXPECT_EQ(r.packets[1].comment, QStringLiteral("far out"));
    EXPECT_EQ(r.offset, size);

    // Offsets past 4 GiB are named as they are.
    {
        QFile f(file);
        // Append keeps the existing contents; WriteOnly alone would truncate the file and lose the
        // holes.
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Twelve bytes cover the type and the length, so the reader knows the block's size and can
        // name it in the error.
        ASSERT_EQ(f.write(after.left(12)), 12);
    }
    r = readFile(file);
    ASSERT_EQ(r.packets.size(), 2u);
    // The block number is 3 for the section header, interface and first packet, then 17 skipped
    // blocks, then the last packet as 21, which makes the cut block 22.
    EXPECT_EQ(text(r.error),
              text(QStringLiteral("block %1 at offset %2: cut short (block length %3, only 12 "
                                  "bytes left)")
                       .arg(3 + bigBlocks + 2)
                       .arg(size)
                       .arg(after.size())));
}
