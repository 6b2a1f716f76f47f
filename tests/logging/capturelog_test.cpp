// The capture's packets: one per read or write, or one per frame with a gap,
// in the file as whole blocks that read back in order.
#include "core/logging/capturelog.h"
#include "core/logging/hourlylogs.h"
#include "core/platform/pcapng.h"
#include "tests/util/plainlivesettings.h"

#include <QDir>
#include <algorithm>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// 2027-01-05 12:00:00 UTC.
constexpr qint64 kT0 = 1798286400LL * 1000000;

class CaptureLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.folder = dir.path();
        settings.logCapture = true;
        logs.computeLogBase();
        capture.setInterface(CaptureLog::Port1, QStringLiteral("/dev/ttyUSB0"),
                             QStringLiteral("9600 8N1"));
    }
    QList<PcapngPacket> packets(QList<PcapngInterface>* interfaces = nullptr) {
        capture.finish();
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.pcapng")});
        EXPECT_EQ(files.size(), 1);
        QList<PcapngPacket> out;
        if (files.isEmpty()) return out;
        PcapngReader reader;
        EXPECT_TRUE(reader.open(dir.filePath(files.first()))) << reader.error().toStdString();
        PcapngPacket p;
        while (reader.next(p)) out.append(p);
        EXPECT_TRUE(reader.error().isEmpty()) << reader.error().toStdString();
        if (interfaces) *interfaces = reader.interfaces();
        return out;
    }

    QTemporaryDir dir;
    PlainLiveSettings settings;
    HourlyLogs logs{settings};
    CaptureLog capture{logs};
};
} // namespace

TEST_F(CaptureLogTest, WithoutAGapEveryReadAndWriteIsAPacketOfItsTime) {
    capture.inbound(CaptureLog::Port1, "abcdefgh", {{3, kT0}, {5, kT0 + 40}});
    capture.outbound(CaptureLog::Port2, "AT\r", kT0 + 50);
    capture.fromClient("hi", QStringLiteral("[unix 1]"), kT0 + 60);
    capture.event(QStringLiteral("Monitoring stopped"), kT0 + 70);
    QList<PcapngInterface> interfaces;
    QList<PcapngPacket> p = packets(&interfaces);
    ASSERT_EQ(interfaces.size(), 3);
    EXPECT_EQ(interfaces[0].name, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(interfaces[0].description, QStringLiteral("9600 8N1"));
    EXPECT_EQ(interfaces[0].linkType, 147);
    ASSERT_EQ(p.size(), 5);
    std::stable_sort(p.begin(), p.end(),
                     [](const PcapngPacket& a, const PcapngPacket& b) { return a.timeUs < b.timeUs; });
    EXPECT_EQ(p[0].data, "abc");
    EXPECT_EQ(p[0].timeUs, kT0);
    EXPECT_EQ(p[1].data, "defgh");
    EXPECT_EQ(p[1].timeUs, kT0 + 40);
    EXPECT_EQ(p[1].direction, PcapngDirection::Inbound);
    EXPECT_EQ(p[2].interfaceId, 1u);
    EXPECT_EQ(p[2].direction, PcapngDirection::Outbound);
    EXPECT_EQ(p[3].interfaceId, 2u);
    EXPECT_EQ(p[3].comment, QStringLiteral("[unix 1]"));
    EXPECT_TRUE(p[4].data.isEmpty());
    EXPECT_EQ(p[4].comment, QStringLiteral("Monitoring stopped"));
}

TEST_F(CaptureLogTest, AReadThatReachesTheCaptureAfterALaterWriteIsWrittenFirst) {
    // The port reader took "in" at +10; the write at +20 was seen first.
    capture.outbound(CaptureLog::Port1, "out", kT0 + 20);
    capture.event(QStringLiteral("RTS on, DTR on"), kT0 + 25);
    capture.inbound(CaptureLog::Port1, "in", {{2, kT0 + 10}});
    capture.inbound(CaptureLog::Port1, "late", {{4, kT0 + 30}});
    // Held writes go out once nothing read before them can still come.
    capture.flush(kT0 + 1000 * 1000);
    const QList<PcapngPacket> p = packets();
    QList<QByteArray> order;
    qint64 last = 0;
    for (const PcapngPacket& packet : p) {
        order << (packet.data.isEmpty() ? packet.comment.toUtf8() : packet.data);
        EXPECT_GE(packet.timeUs, last);
        last = packet.timeUs;
    }
    EXPECT_EQ(order, (QList<QByteArray>{"in", "out", "RTS on, DTR on", "late"}));
}

TEST_F(CaptureLogTest, AGapInCharacterTimesJoinsReadsAndWritesIntoFrames) {
    // 9600 baud, 10 bits: a character is 1041.7 us; 3.5 of them 3646 us.
    capture.setGap(3.5, 9600, 10);
    const qint64 c = 1042;
    // A frame in three reads that each came as their bytes were in, then a
    // silence of 10 characters, then the next frame.
    capture.inbound(CaptureLog::Port1, "\x01\x03\x04", {{3, kT0 + 3 * c}});
    capture.inbound(CaptureLog::Port1, QByteArray("\x00\x0a\x00", 3), {{3, kT0 + 6 * c + 300}});
    capture.inbound(CaptureLog::Port1, "\x0b\xff\xff", {{3, kT0 + 9 * c + 600}});
    capture.inbound(CaptureLog::Port1, "\x01\x06", {{2, kT0 + 21 * c}});
    // Writes of one byte each, handed over faster than the line takes them:
    // one frame on the wire.
    for (int i = 0; i < 4; ++i)
        capture.outbound(CaptureLog::Port1, QByteArray(1, char('0' + i)), kT0 + 30 * c + i * 100);
    // A flush before the frame's silence is over keeps it open.
    capture.flush(kT0 + 30 * c + 500);
    capture.outbound(CaptureLog::Port1, "4", kT0 + 30 * c + 600);
    const QList<PcapngPacket> p = packets();
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0].data, QByteArray("\x01\x03\x04\x00\x0a\x00\x0b\xff\xff", 9));
    // Stamped when its first byte began.
    EXPECT_NEAR(double(p[0].timeUs), double(kT0), 2);
    EXPECT_EQ(p[1].data, QByteArray("\x01\x06"));
    EXPECT_EQ(p[2].data, "01234");
    EXPECT_EQ(p[2].direction, PcapngDirection::Outbound);
    EXPECT_EQ(p[2].timeUs, kT0 + 30 * c);
}

TEST_F(CaptureLogTest, AFrameWithoutSilenceIsCutAtTheLargestPacket) {
    capture.setGap(3.5, 115200, 10);
    const QByteArray chunk(4096, 'x');
    qint64 t = kT0;
    for (int i = 0; i < 40; ++i) {
        t += 4096 * 87; // back to back on the line
        capture.inbound(CaptureLog::Port1, chunk, {{chunk.size(), t}});
    }
    const QList<PcapngPacket> p = packets();
    qsizetype total = 0;
    for (const PcapngPacket& packet : p) {
        EXPECT_LE(packet.data.size(), CaptureLog::kMaxPacket);
        total += packet.data.size();
    }
    EXPECT_EQ(total, 40 * 4096);
    EXPECT_GT(p.size(), 1);
}

TEST_F(CaptureLogTest, NewLineSettingsStartANewSectionInTheSameFile) {
    capture.inbound(CaptureLog::Port1, "before", {{6, kT0}});
    capture.flush(kT0 + 1);
    capture.setInterface(CaptureLog::Port1, QStringLiteral("/dev/ttyUSB0"),
                         QStringLiteral("115200 8N1"));
    capture.inbound(CaptureLog::Port1, "after", {{5, kT0 + 2}});
    QList<PcapngInterface> interfaces;
    const QList<PcapngPacket> p = packets(&interfaces);
    ASSERT_EQ(p.size(), 2);
    ASSERT_EQ(interfaces.size(), 6);
    EXPECT_EQ(interfaces[p[0].interfaceId].description, QStringLiteral("9600 8N1"));
    EXPECT_EQ(interfaces[p[1].interfaceId].description, QStringLiteral("115200 8N1"));
    EXPECT_EQ(p[1].sectionInterfaceId, 0u);
}

TEST_F(CaptureLogTest, NothingIsWrittenWhileTheCaptureIsOff) {
    settings.logCapture = false;
    logs.computeLogBase();
    capture.inbound(CaptureLog::Port1, "x", {{1, kT0}});
    capture.finish();
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.pcapng")}).isEmpty());
}
