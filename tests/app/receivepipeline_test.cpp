#include "tests/util/plainlivesettings.h"
#include "core/session/receivepipeline.h"
#include "core/session/sendtext.h"
#include "core/logging/capturelog.h"
#include "core/platform/pcapng.h"
#include "core/platform/readspans.h"
#include "core/display/storedline.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <fcntl.h>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <poll.h>
#include <unistd.h>

namespace {

// One monitored pty (and optionally a second one for the tunnel), a log
// buffer without a stamping hook, hourly logs in a folder that does not exist
// yet, and a tick counter the test moves by hand.
class Receive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev1.ok());
        ASSERT_TRUE(logDir.isValid());
        log.setSize(100000);
        settings.folder = logDir.filePath(QStringLiteral("later"));
        rx = std::make_unique<ReceivePipeline>(port1, port2, settings, log, logs,
                                               [this] { return tick; });
        connectSignals(*rx);
        port1.openPort(dev1.slavePath());
        port1.configurePort(115200, 8, 'N', 0, false, false);
        ASSERT_TRUE(port1.isOpen()) << port1.lastErrorText().toStdString();
    }

    // Signals are recorded in the fixture's lists. The backlog handler has to empty the log buffer
    // at once, since that is what makes room for the lines still coming.
    void connectSignals(ReceivePipeline& r) {
        QObject::connect(&r, &ReceivePipeline::hexText, [this](const QByteArray& t) { hex << t; });
        QObject::connect(&r, &ReceivePipeline::rawLine, [this](const QByteArray& l) { fed << l; });
        QObject::connect(&r, &ReceivePipeline::dataArrived, [this] { ++activity; });
        QObject::connect(&r, &ReceivePipeline::backlog, [this] { drained += log.popAll(); });
    }

    // The records of the binary log, each chunk as it was written.
    QList<QByteArray> binary() {
        // Each record is a 4-byte little-endian length followed by that many bytes, so "b\r\n" is
        // stored as 03 00 00 00 and three data bytes. The loop stops when fewer than four bytes
        // are left for a length.
        QFile f(logs.logBase() + QStringLiteral(".bin"));
        QList<QByteArray> chunks;
        if (!f.open(QIODevice::ReadOnly)) return chunks;
        const QByteArray all = f.readAll();
        for (qsizetype at = 0; at + 4 <= all.size();) {
            const quint32 n = qFromLittleEndian<quint32>(all.constData() + at);
            chunks << all.mid(at + 4, n);
            at += 4 + n;
        }
        return chunks;
    }

    // Sends bytes as one chunk and waits until the pipeline has read them.
    void send(const QByteArray& bytes, PtyPair& dev) {
        // The count is taken before writing, so that activity from an earlier chunk cannot end the
        // wait. The wait looks at port1 only, whichever device is passed.
        const int before = activity;
        ASSERT_TRUE(dev.write(bytes));
        ASSERT_TRUE(WaitFor([&] { return activity > before && port1.bytesWaiting() == 0; }));
    }
    void send(const QByteArray& bytes) { send(bytes, dev1); }

    // Lines handed over on backlog are older than those still in the buffer, so they come first.
    // The buffer is emptied but drained is kept: after a backlog, a second call returns those
    // lines again.
    QList<QByteArray> lines() {
        QList<QByteArray> out = drained;
        out += log.popAll();
        return out;
    }

    PtyPair dev1;
    QTemporaryDir logDir;
    BlockSerial port1, port2;
    PlainLiveSettings settings;
    LogBuffer log;
    HourlyLogs logs{settings};
    // Declared after the ports, settings, log and logs it is built on, so it is destroyed before
    // them.
    std::unique_ptr<ReceivePipeline> rx;
    quint32 tick = 1000;
    QList<QByteArray> hex, fed, drained;
    int activity = 0;
};

// Chunks are sent one at a time, and expected holds the resulting lines with their marker byte.
// The marker is a separate literal where the text starts with a hex digit, because "\x01AB" would
// be read as one long escape.
struct LineCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> expected;
};

class LineEnds : public Receive, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEnds, CutIntoLines) {
    for (const QByteArray& chunk : GetParam().chunks)
        send(chunk);
    EXPECT_EQ(lines(), GetParam().expected);
}

// CR LF counts as two ends, so "AB\r\nCD\n" gives AB, an empty line and CD. LF CR counts as one,
// even when the CR only arrives with the next chunk.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LineEnds,
    ::testing::Values(LineCase{"CrLfGivesAnEmptyLine",
                               {"AB\r\nCD\n"},
                               {"\x01"
                                "AB",
                                "\x01",
                                "\x01"
                                "CD"}},
                      LineCase{"LfCrAndCrEndOnce",
                               {"AB\n\rCD\r"},
                               {"\x01"
                                "AB",
                                "\x01"
                                "CD"}},
                      LineCase{"PairSplitAcrossChunks",
                               {"A\n", "\rB\n"},
                               {"\x01"
                                "A",
                                "\x01"
                                "B"}},
                      LineCase{"ControlByteShownAsCode", {"x\x07y\n"}, {"\x01x{#07}y"}},
                      LineCase{"LineWaitsForItsEnd", {"par", "tial\n"}, {"\x01partial"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 bytes give two full lines of 130 and leave 40 pending. The limit is exclusive: 250 ticks
// after the last data nothing is cut, at 251 the rest comes out and the last-character tick
// returns to 0.
TEST_F(Receive, LongLinesCutAt130AndTheRestWaitsForTheTimeout) {
    send(QByteArray(300, 'x'));
    QList<QByteArray> got = lines();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], "\x01" + QByteArray(130, 'x'));
    EXPECT_EQ(got[1], "\x01" + QByteArray(130, 'x'));
    EXPECT_EQ(rx->line1().pending().size(), 40);

    tick += 250; // not more than the time-out yet
    rx->onLineTimeout();
    EXPECT_TRUE(lines().isEmpty());
    tick += 1;
    rx->onLineTimeout();
    EXPECT_EQ(lines(), QList<QByteArray>{"\x01" + QByteArray(40, 'x')});
    EXPECT_EQ(rx->line1().lastCharTick(), 0u);
}

TEST_F(Receive, TimeoutOffOrUnreadableKeepsTheLineOpen) {
    send("pending");
    // Switched off, or set to text that is no number, the time-out never cuts, however far the
    // tick moves. The later line end still completes the same line.
    for (const auto& [on, text] : {std::pair{false, "250"}, std::pair{true, "soon"}}) {
        settings.timeoutOn = on;
        settings.timeout = QString::fromLatin1(text);
        tick += 100000;
        rx->onLineTimeout();
        EXPECT_TRUE(lines().isEmpty());
    }
    send("\n");
    EXPECT_EQ(lines(), QList<QByteArray>{"\x01pending"});
}

// After a stall the time-out may come round before the port has taken in what
// waits in the system: the rest of the line is read first, not cut off.
TEST_F(Receive, TimeoutAfterAStallReadsWhatWaitedBeforeCutting) {
    send("half ");
    ASSERT_TRUE(dev1.write("whole\n"));
    // No events are handled here: the bytes wait in the system or in the
    // port's reader, unannounced.
    {
        // A second descriptor on the slave side lets poll see waiting input without consuming it.
        // The loop ends once the bytes show up there or in the port's own count, or after three
        // seconds.
        const int fd = ::open(QFile::encodeName(dev1.slavePath()).constData(),
                              O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        QElapsedTimer waited;
        waited.start();
        pollfd p{fd, POLLIN, 0};
        while (port1.bytesWaiting() == 0 && ::poll(&p, 1, 1) == 0 && waited.elapsed() < 3000) {
        }
        ::close(fd);
    }
    tick += 1000;
    rx->onLineTimeout();
    EXPECT_EQ(lines(), QList<QByteArray>{"\x01half whole"});
}

TEST_F(Receive, TimeoutIsNotFooledByTheTickCounterWrapping) {
    tick = 0xFFFFFF00u;
    send("wrap");
    tick = 0x00000100u; // wrapped: the signed difference is negative
    rx->onLineTimeout();
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(Receive, TimeoutFiresOnItsOwnWithoutNewData) {
    // Real clock for this one: the pipeline must wake itself up.
    rx = nullptr;
    // The fixture's pipeline is destroyed first so that only this one reads port1. It gets no tick
    // function and no signal handlers, so the line is looked for directly in the log buffer.
    ReceivePipeline real(port1, port2, settings, log, logs);
    settings.timeout = QStringLiteral("50");
    ASSERT_TRUE(dev1.write("no end"));
    EXPECT_TRUE(WaitFor([&] { return log.count() == 1; }, 3000));
    EXPECT_EQ(log.popFirst(), QByteArray("\x01no end"));
}

// The port reader hands reads over gathered, up to a frame at a time: a
// silence longer than the time-out between two of them still ends the line,
// though both may come in one batch.
TEST_F(Receive, TimeoutEndsALineAtASilenceInsideAGatheredBatch) {
    rx = nullptr;
    ReceivePipeline real(port1, port2, settings, log, logs);
    real.setStampReadTimes(true);
    settings.timeout = QStringLiteral("3");
    ASSERT_TRUE(dev1.write("first"));
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    ASSERT_TRUE(dev1.write("second\n"));
    EXPECT_TRUE(WaitFor([&] { return log.count() == 2; }, 3000));
    EXPECT_EQ(log.popAll(), (QList<QByteArray>{"\x01"
                                               "first",
                                               "\x01"
                                               "second"}));
}

TEST_F(Receive, GraphGetsRawLinesHexStripOnlyWhenOpen) {
    send("H\x07\r");
    EXPECT_TRUE(hex.isEmpty());
    rx->setHexStripWanted(true);
    send("Hi\r");
    EXPECT_EQ(hex, QList<QByteArray>{"48 69 0D "});
    // Raw lines carry no marker and no line end, and keep control bytes as received, unlike the
    // log's {#07} form. The hex strip does include the line end.
    EXPECT_EQ(fed, (QList<QByteArray>{"H\x07", "Hi"}));
}

TEST_F(Receive, AFloodReachesTheHexStripInLinesOfAtMost4KiB) {
    rx->setHexStripWanted(true);
    QByteArray burst;
    for (int i = 0; burst.size() < 40 * 1024; ++i)
        burst += "line " + QByteArray::number(i) + "\r\n";
    const QByteArray expected = HexStripText(burst);
    ASSERT_TRUE(dev1.write(burst));
    // Waiting for at least the expected length lets surplus text show up in the comparison. The
    // joined text is compared because chunk borders may vary; each byte takes three characters,
    // hence the limit of 4096 * 3.
    ASSERT_TRUE(WaitFor([&] { return hex.join().size() >= expected.size(); }, 5000));
    EXPECT_EQ(hex.join(), expected);
    for (const QByteArray& line : hex)
        EXPECT_LE(line.size(), 4096 * 3);
}

// What comes while the log folder is missing is written once it is there,
// in the binary log as in the capture.
TEST_F(Receive, BinaryLogAndCaptureKeepChunksWhileTheFolderIsMissing) {
    settings.logBinary = true;
    settings.logCapture = true;
    CaptureLog capture(logs);
    rx->setCapture(&capture);
    ASSERT_TRUE(logs.computeLogBase().isEmpty()); // no folder yet
    send("a\r\n");
    capture.flush(ReadClockUs());
    ASSERT_TRUE(logs.computeLogBase().isEmpty());
    ASSERT_TRUE(QDir().mkpath(settings.folder));
    ASSERT_FALSE(logs.computeLogBase().isEmpty());
    send("b\r\n");
    capture.finish();
    settings.logBinary = false;
    settings.logCapture = false;
    send("c\r\n");
    EXPECT_EQ(binary(), (QList<QByteArray>{"a\r\n", "b\r\n"}));

    PcapngReader reader;
    ASSERT_TRUE(reader.open(logs.logBase() + QStringLiteral(".pcapng")))
        << reader.error().toStdString();
    QByteArray captured;
    for (PcapngPacket p; reader.next(p);)
        captured += p.data;
    EXPECT_EQ(captured, "a\r\nb\r\n");
}

TEST_F(Receive, AFullLogBufferIsHandedOverInsteadOfDroppingLines) {
    // With room for 8 lines, a burst of 500 fits only if the backlog handler empties the buffer
    // repeatedly along the way.
    log.setSize(8);
    QByteArray burst;
    for (int i = 0; i < 500; ++i)
        burst += QByteArray::number(i) + '\n';
    send(burst);
    const QList<QByteArray> got = lines();
    ASSERT_EQ(got.size(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(got[i], "\x01" + QByteArray::number(i));
    EXPECT_EQ(log.dropped(), 0);
}

TEST_F(Receive, TunnelRelaysBothWaysAndShowsSecondPortLines) {
    PtyPair dev2;
    port2.openPort(dev2.slavePath());
    port2.configurePort(115200, 8, 'N', 0, false, false);
    ASSERT_TRUE(port2.isOpen());

    // Box unchecked: nothing crosses, the second port's data are dropped.
    ASSERT_TRUE(dev2.write("ignored\n"));
    ASSERT_TRUE(WaitFor([&] { return port2.bytesWaiting() == 0; }));
    send("one\n");
    EXPECT_TRUE(dev2.read(1, 200).isEmpty());
    EXPECT_TRUE(dev1.read(1, 200).isEmpty());
    EXPECT_EQ(lines(), QList<QByteArray>{"\x01one"});

    rx->setRelayOn(true);
    send("two\r\n");
    EXPECT_EQ(dev2.read(5, 3000), QByteArray("two\r\n"));
    // The send helper would watch port1's waiting bytes, so data from the second device is awaited
    // through the activity count alone.
    const int before = activity;
    ASSERT_TRUE(dev2.write("back\r"));
    ASSERT_TRUE(WaitFor([&] { return activity > before; }));
    EXPECT_EQ(dev1.read(5, 3000), QByteArray("back\r"));
    // The relay passes line ends on unchanged, while the log shows CR LF as "two" plus an empty
    // line.
    EXPECT_EQ(lines(), (QList<QByteArray>{"\x01two", "\x01",
                                          "\x02"
                                          "back"}));
    EXPECT_EQ(fed.last(), QByteArray("back"));
}

// Frames by silence from reads with known times: a read's bytes are taken to
// have come back to back before it returned, each read of a chunk counts on
// its own, and every frame is stamped with the time of its first byte. The
// stamp here is that time in ms.
TEST_F(Receive, FramesAreCutPerReadAndStampedWithTheirFirstByte) {
    log.onLog = [](QObject*, QByteArray& line) { line.prepend("unstamped "); };
    rx->setStamp([this](QByteArray& out, char) {
        out += QByteArray::number(rx->readTimeMs()) + "> ";
    });
    rx->setStampReadTimes(true);
    rx->setFrames(ParseFrameSetup(QStringLiteral("silence:3.5"), QStringLiteral("sum8"), {},
                                  TextEncoding::Windows1252),
                  1000);
    ASSERT_TRUE(rx->framing());
    const auto chunk = [this](const QByteArray& data, const ReadSpans& spans) {
        rx->receiveChunk(data, &spans);
    };
    chunk(QByteArray::fromHex("010203"), {{3, 10'000'000}});
    chunk(QByteArray::fromHex("0405"), {{2, 10'100'000}});
    // Two reads in one chunk, 50 ms apart: two frames.
    chunk(QByteArray::fromHex("060707"), {{1, 20'000'000}, {2, 20'050'000}});
    rx->flush();
    const QByteArray m = "> " + QByteArray(1, kMarkerPort1);
    EXPECT_EQ(lines(), (QList<QByteArray>{"9997" + m + "01 02 03",
                                          "10098" + m + "04 05  BAD: sum8: expected 04, got 05",
                                          "19999" + m + "06  BAD: sum8: expected 00, got 06",
                                          "20048" + m + "07 07"}));
    EXPECT_EQ(fed.size(), 4);
    EXPECT_EQ(rx->readTimeMs(), -1);
}

// Without a stamp the buffer's hook stamps each frame as it takes it, still
// at the time of its first byte.
TEST_F(Receive, UnstampedFramesAreStampedByTheHookWithTheirFirstByte) {
    log.onLog = [this](QObject*, QByteArray& line) {
        line.prepend(QByteArray::number(rx->readTimeMs()) + "> ");
    };
    rx->setStampReadTimes(true);
    rx->setFrames(ParseFrameSetup(QStringLiteral("fixed:2"), {}, {}, TextEncoding::Windows1252),
                  1000);
    const ReadSpans spans{{4, 10'000'000}};
    rx->receiveChunk(QByteArray::fromHex("01020304"), &spans);
    const QByteArray m = "> " + QByteArray(1, kMarkerPort1);
    EXPECT_EQ(lines(), (QList<QByteArray>{"9996" + m + "01 02", "9998" + m + "03 04"}));
}

// A frame longer than a line takes is cut, and goes on in the next line.
TEST_F(Receive, ALongFrameIsCutIntoLinesOf4KiB) {
    rx->setFrames(ParseFrameSetup(QStringLiteral("fixed:5000"), {}, {}, TextEncoding::Windows1252),
                  10);
    const QByteArray bytes(5000, '\x5A');
    const ReadSpans spans{{5000, 10'000'000}};
    rx->receiveChunk(bytes, &spans);
    EXPECT_EQ(fed, (QList<QByteArray>{FrameHex(bytes.left(4096)) + "  (cut at the limit)",
                                      FrameHex(bytes.left(904))}));
}

QByteArray WithCrc(QByteArray frame) {
    const quint16 crc = Crc16Modbus(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

// A tapped bus: the master's requests come in on the second port, the
// slave's replies on the first. Each frame is a line of its own port, each
// reply is read by its request (registers named by address) and timed, and
// what is counted and handed out says which frames were bad.
TEST_F(Receive, BothPortsAreFramedAndEachReplyIsPairedWithItsRequest) {
    PtyPair dev2;
    port2.openPort(dev2.slavePath());
    port2.configurePort(115200, 8, 'N', 0, false, false);
    ASSERT_TRUE(port2.isOpen());
    rx->setRelayOn(true);
    rx->setFrames(ParseFrameSetup(QStringLiteral("silence:3.5"), QStringLiteral("crc16modbus"),
                                  QStringLiteral("modbus-rtu"), TextEncoding::Windows1252),
                  1e6 * 10 / 115200);
    QList<DecodedFrame> decoded;
    QObject::connect(rx.get(), &ReceivePipeline::frameDecoded,
                     [&](const DecodedFrame& f) { decoded << f; });

    const QByteArray request = WithCrc(QByteArray::fromHex("0103000A0002"));
    const QByteArray reply = WithCrc(QByteArray::fromHex("010304002A0007"));
    QByteArray badReply = WithCrc(QByteArray::fromHex("01030400010002"));
    badReply[badReply.size() - 1] = char(badReply.back() ^ 0x55);
    const auto settle = [&] {
        // Past the silence that ends a frame.
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(WaitFor([&] { return t.elapsed() > 20 && !rx->line1().hasPending(); }));
        QTest::qWait(20);
    };
    for (const QByteArray& answer : {reply, badReply}) {
        const int before = activity;
        ASSERT_TRUE(dev2.write(request));
        ASSERT_TRUE(WaitFor([&] { return activity > before; }));
        EXPECT_EQ(dev1.read(request.size(), 3000), request); // relayed to the slave
        settle();
        send(answer);
        settle();
    }
    // A request sent from here pairs as the relayed ones do.
    rx->noteSent(WithCrc(QByteArray::fromHex("0103000A0001")));
    send(WithCrc(QByteArray::fromHex("010302FFFF")));
    settle();

    const QList<QByteArray> got = lines();
    ASSERT_EQ(got.size(), 5) << got.join('\n').toStdString();
    const QByteArray asked = "\x02" + FrameHex(request) +
                             "  | unit 1, Read Holding Registers request: 2 registers from 40011";
    EXPECT_EQ(got[0], asked);
    EXPECT_TRUE(got[1].startsWith("\x01" + FrameHex(reply) +
                                  "  | unit 1, Read Holding Registers reply: 2 registers from "
                                  "40011: 42, 7 ("))
        << got[1].constData();
    EXPECT_TRUE(got[1].endsWith(" ms)")) << got[1].constData();
    EXPECT_EQ(got[2], asked);
    EXPECT_TRUE(got[3].startsWith("\x01" + FrameHex(badReply) + "  BAD: CRC-16 Modbus: expected "))
        << got[3].constData();
    EXPECT_TRUE(got[4].startsWith("\x01" + FrameHex(WithCrc(QByteArray::fromHex("010302FFFF"))) +
                                  "  | unit 1, Read Holding Registers reply: 1 register from "
                                  "40011: 65535 ("))
        << got[4].constData();
    EXPECT_EQ(rx->frameCount(), 5);
    EXPECT_EQ(rx->badFrameCount(), 1);

    ASSERT_EQ(decoded.size(), 5);
    EXPECT_EQ(decoded[0].port, FramePort::Second);
    EXPECT_EQ(decoded[1].port, FramePort::First);
    EXPECT_EQ(decoded[1].bytes, reply);
    EXPECT_FALSE(decoded[1].line.bad);
    EXPECT_EQ(decoded[1].line.values,
              (QList<NamedValue>{{QStringLiteral("hr40011"), 42}, {QStringLiteral("hr40012"), 7}}));
    EXPECT_TRUE(decoded[3].line.bad);
    EXPECT_EQ(decoded[4].line.values, (QList<NamedValue>{{QStringLiteral("hr40011"), 65535}}));

    // Who plots gets the values by name after the line; the bad reply gives none.
    ASSERT_EQ(fed.size(), 5);
    EXPECT_TRUE(fed[1].startsWith(got[1].mid(1)));
    EXPECT_TRUE(fed[1].endsWith(" ms)  values: hr40011=42 hr40012=7")) << fed[1].constData();
    EXPECT_EQ(fed[3], got[3].mid(1));
    EXPECT_TRUE(fed[4].endsWith("  values: hr40011=65535")) << fed[4].constData();
    EXPECT_EQ(rx->valueNames(), (QStringList{QStringLiteral("hr40011"), QStringLiteral("hr40012")}));
}

TEST(ReceiveHelpers, Hex) {
    // The explicit length keeps the zero byte from ending the array early.
    EXPECT_EQ(HexStripText(QByteArray("\x48\x69\x0d\x00\xff", 5)), QByteArray("48 69 0D 00 FF "));
}

} // namespace
