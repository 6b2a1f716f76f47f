// Shown lines saved as pcapng read back as the packets they show.
#include "core/session/linecapture.h"
#include "core/platform/pcapng.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Builds a line in its stored form: stamp, "> ", an optional marker byte, then the text. A marker
// of 0 adds no byte, which is how the program's own messages are stored.
QByteArray Stored(const char* stamp, char marker, const QByteArray& text) {
    return QByteArray(stamp) + "> " + (marker ? QByteArray(1, marker) : QByteArray()) + text;
}

QList<PcapngPacket> ReadBack(const QByteArray& file) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.pcapng"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing writes out what QFile still buffers; the reader opens the same path by name and
    // could otherwise find a short file.
    out.close();
    PcapngReader reader;
    EXPECT_TRUE(reader.open(path)) << reader.error().toStdString();
    QList<PcapngPacket> packets;
    PcapngPacket p;
    while (reader.next(p)) packets.append(p);
    // The loop ends on any false from next, so the empty error text is what tells a proper end
    // from a failed read.
    EXPECT_TRUE(reader.error().isEmpty()) << reader.error().toStdString();
    return packets;
}

// Taken as local time, like the stamps, so the expected values hold in whatever time zone the test
// runs.
qint64 LocalMs(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch();
}
} // namespace

TEST(LineCapture, EachLineIsAPacketWithItsBytesDirectionAndTime) {
    LineCaptureContext context;
    context.port1 = QStringLiteral("/dev/ttyUSB0");
    context.port2 = QStringLiteral("/dev/ttyUSB1");
    context.nowMs = LocalMs(2027, 1, 5, 12, 0, 0, 0);
    const QList<QByteArray> lines = {
        Stored("11:59:58.250", 1, "T=23.5{#0D}{#00}"),
        Stored("11:59:58.251 2", 2, "from the other side"),
        Stored("11:59:59.000", 3, "AT{#0D}"),
        Stored("11:59:59", 0, "Monitoring stopped."),
        // What a device printed in the shape of a code is its text.
        Stored("11:59:59.100", 1, "{#7B}#0D} {#41} {#0d}"),
    };
    const QList<PcapngPacket> packets = ReadBack(LinesAsPcapng(lines, context));
    ASSERT_EQ(packets.size(), 5);
    // The size is given because the data end in a NUL, which a plain C string would drop: six
    // characters, CR and NUL make 8.
    EXPECT_EQ(packets[0].data, QByteArray("T=23.5\r\0", 8));
    EXPECT_EQ(packets[0].direction, PcapngDirection::Inbound);
    EXPECT_EQ(packets[0].sectionInterfaceId, 0u);
    // Packet times are in microseconds, the helper's in milliseconds.
    EXPECT_EQ(packets[0].timeUs, LocalMs(2027, 1, 5, 11, 59, 58, 250) * 1000);
    EXPECT_EQ(packets[1].sectionInterfaceId, 1u);
    EXPECT_EQ(packets[1].data, QByteArray("from the other side"));
    EXPECT_EQ(packets[2].direction, PcapngDirection::Outbound);
    EXPECT_EQ(packets[2].data, QByteArray("AT\r"));
    // A line without a marker carries no port data, so its text travels as the packet's comment.
    EXPECT_TRUE(packets[3].data.isEmpty());
    EXPECT_EQ(packets[3].comment, QStringLiteral("Monitoring stopped."));
    // {#7B} becomes a brace, and the result isn't decoded a second time, so {#0D} stays text.
    // {#41} and the lower-case {#0d} are kept as they are too.
    EXPECT_EQ(packets[4].data, QByteArray("{#0D} {#41} {#0d}"));
}

TEST(LineCapture, StampFormsGiveTheirTimes) {
    LineCaptureContext context;
    context.startMs = LocalMs(2027, 1, 5, 8, 0, 0, 0);
    context.nowMs = LocalMs(2027, 1, 5, 0, 10, 0, 0);
    // Only the stamps with a plus count from this time; "12.345" counts from the start of
    // monitoring instead. A stamp that can't be read gives -1.
    const qint64 previous = LocalMs(2027, 1, 5, 9, 0, 0, 0);
    struct Case {
        const char* stamp;
        qint64 expected;
    } cases[] = {
        {"2026-12-31T23:59:59.999", LocalMs(2026, 12, 31, 23, 59, 59, 999)},
        {"2026-12-31T23:59:59", LocalMs(2026, 12, 31, 23, 59, 59, 0)},
        // Later than now: the day before.
        {"23:50:00", LocalMs(2027, 1, 4, 23, 50, 0, 0)},
        {"00:09:59.500", LocalMs(2027, 1, 5, 0, 9, 59, 500)},
        {"+1.250", previous + 1250},
        {"+0", previous},
        {"12.345", context.startMs + 12345},
        {"no stamp", -1},
        {"1.5", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StampTimeMs(Stored(c.stamp, 1, "x"), context, previous), c.expected) << c.stamp;
}
