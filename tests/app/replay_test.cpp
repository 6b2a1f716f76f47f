// A recording played through a session as its device: lines of both ports in
// the recorded order, stamped with the recorded times.
#include "core/display/storedline.h"
#include "core/platform/pcapng.h"
#include "core/session/filesender.h"
#include "core/session/monitor.h"
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {
// 2027-01-05 12:00:00 UTC.
constexpr qint64 kT0 = 1798286400LL * 1000000;

// Fixture that turns a written file into a replay: write() puts bytes in the temporary folder,
// play() runs a Session on a device name and returns the shown lines. What else a run tells is
// left in startError, endText and endWhole for the test to check after play().
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session's files land in the temporary folder too; the capture test at the end looks
        // for its .pcapng there.
        settings.folder = dir.path();
        // stamp() formats milliseconds, so the compared lines must carry them.
        settings.millis = true;
        settings.crLfOne = true;
    }
    // Returns the full path. The QFile closes as it goes out of scope, so the bytes are on disk
    // before the caller plays them. A name with a subfolder needs that folder to exist already.
    QString write(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Plays the file to its end; the lines shown, or an empty list.
    QList<QByteArray> play(const QString& device) {
        settings.port = device;
        Session::Clocks clocks;
        // The monitor's sleeps become no-ops, so its pauses cost the test no real time.
        clocks.monitor.sleepMs = [](int) {};
        Session session(settings, clocks);
        QList<QByteArray> shown;
        // Both signals are connected before start(), so that nothing emitted early is missed.
        QObject::connect(&session, &Session::linesReady,
                         [&](const QList<QByteArray>& lines, bool) { shown += lines; });
        bool ended = false;
        QObject::connect(&session, &Session::recordingEnded,
                         [&](const QString& text, bool whole) {
                             ended = true;
                             endText = text;
                             endWhole = whole;
                         });
        session.start();
        startError = session.startError().text;
        // A device that did not open sends no end to wait for: leave at once with an empty list,
        // the reason being in startError.
        if (!session.port1.isOpen()) return {};
        EXPECT_TRUE(WaitFor([&] { return ended; }, 10000));
        // The lines are returned only after stop() and drain(), so that ones still pending at the
        // end of the recording are counted.
        session.stop();
        session.drain();
        return shown;
    }
    // Takes microseconds, as the packets do, and drops what is below a millisecond: kT0 + 1000
    // gives a stamp ending in .001. The text is in local time.
    static QByteArray stamp(qint64 us) {
        return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    }

    QTemporaryDir dir;
    PlainLiveSettings settings;
    QString startError;
    // Set only when recordingEnded arrives, so after a play() that failed to open, endText and
    // endWhole still hold the values of an earlier run.
    QString endText;
    bool endWhole = false;
};

QByteArray Capture() {
    QByteArray f = PcapngSectionHeader();
    // Packets name their interface by its place in this order: 0 and 1 are the two ports, 2 is the
    // share.
    for (const char* name : {"/dev/ttyUSB0", "/dev/ttyUSB1", "share"})
        f += PcapngInterfaceDescription({QString::fromLatin1(name), QStringLiteral("115200 8N1")});
    // The trailing "A" stays an open line while the other port's packet comes in between; "2\r\n"
    // completes it to "A2", which works only if each port gathers its own line.
    AppendPcapngPacket(f, 0, kT0, "A1\r\nA", PcapngDirection::Inbound);
    AppendPcapngPacket(f, 1, kT0 + 1000, "B1\r\n", PcapngDirection::Inbound);
    // Sent, and a sharing program's: not the device's, not played.
    AppendPcapngPacket(f, 0, kT0 + 1500, "SENT\r\n", PcapngDirection::Outbound);
    AppendPcapngPacket(f, 2, kT0 + 1600, "CLIENT\r\n", PcapngDirection::Inbound, "[unix 1]");
    // Carries a note and no bytes, so it adds no line and is not among the packets counted at the
    // end.
    AppendPcapngPacket(f, 0, kT0 + 1700, {}, PcapngDirection::Unknown, "Monitoring stopped");
    AppendPcapngPacket(f, 0, kT0 + 2000, "2\r\n", PcapngDirection::Inbound);
    // A silence longer than the line time-out ends a line, as it did live.
    AppendPcapngPacket(f, 0, kT0 + 3000, "prompt>", PcapngDirection::Inbound);
    // Comes 897 ms after the prompt, well past the 250 ms after which the prompt's line is ended.
    AppendPcapngPacket(f, 0, kT0 + 900000, "next\r\n", PcapngDirection::Inbound);
    return f;
}

// Reduces shown lines to "port:payload" and skips those without a marker. If stamps is given, it
// gets the text before each marker, index for index with the result.
QList<QByteArray> Payloads(const QList<QByteArray>& lines, QList<QByteArray>* stamps = nullptr) {
    QList<QByteArray> out;
    for (const QByteArray& line : lines) {
        const qsizetype marker = MarkerPosition(line);
        if (marker < 0) continue;
        // The marker byte's value is the port number, so byte 1 before "A1" gives "1:A1".
        out << QByteArray::number(int(line[marker])) + ':' + line.mid(marker + 1);
        if (stamps) *stamps << line.left(marker);
    }
    return out;
}
} // namespace

TEST_F(ReplayTest, ACaptureGivesBothPortsLinesAtTheRecordedTimes) {
    const QString path = write("both.pcapng", Capture());
    QList<QByteArray> stamps;
    const QList<QByteArray> lines =
        Payloads(play(QStringLiteral("replay:") + path + QStringLiteral("?speed=max")), &stamps);
    EXPECT_EQ(lines, (QList<QByteArray>{"1:A1", "2:B1", "1:A2", "1:prompt>", "1:next"}));
    // Stops the test here if a line is missing, since the checks below index the list.
    ASSERT_EQ(stamps.size(), 5);
    // Each line says its port: the recording had two.
    EXPECT_EQ(stamps[0], stamp(kT0) + "> 1> ");
    EXPECT_EQ(stamps[1], stamp(kT0 + 1000) + "> 2> ");
    // The "A" came at kT0, but the line bears the time of the packet that completed it.
    EXPECT_EQ(stamps[2], stamp(kT0 + 2000) + "> 1> ");
    // Ended by the time-out, when it fell due on the recorded clock.
    EXPECT_EQ(stamps[3], stamp(kT0 + 3000 + 250 * 1000) + "> 1> ");
    EXPECT_EQ(stamps[4], stamp(kT0 + 900000) + "> 1> ");
    EXPECT_TRUE(endWhole);
    // The device's five packets hold 5 + 4 + 3 + 7 + 6 = 25 bytes.
    EXPECT_TRUE(endText.endsWith(QStringLiteral("ended: 5 packets, 25 bytes."))) << endText.toStdString();
}

TEST_F(ReplayTest, APathWithSpacesIsTakenWhole) {
    QDir(dir.path()).mkdir(QStringLiteral("night shift"));
    const QString path = write("night shift/at 0300.pcapng", Capture());
    // The blank after the speed is trimmed while those inside the path stay; for a serial port the
    // description in brackets is cut off.
    EXPECT_EQ(DeviceNameOf(QStringLiteral("replay:") + path + QStringLiteral("?speed=max ")),
              QStringLiteral("replay:") + path + QStringLiteral("?speed=max"));
    EXPECT_EQ(DeviceNameOf(QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)")),
              QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(Payloads(play(QStringLiteral("replay:") + path + QStringLiteral("?speed=max"))).size(), 5);
}

TEST_F(ReplayTest, ABinaryLogAndRawBytesPlayTheirBytes) {
    QByteArray log;
    // The record boundary falls inside "two", so the records must be joined before lines are
    // split.
    for (const QByteArray& record : {QByteArray("one\r\ntw"), QByteArray("o\r\n")}) {
        char length[4];
        // Each record is preceded by its size as four little-endian bytes: 7 is written as 07 00
        // 00 00.
        qToLittleEndian<quint32>(quint32(record.size()), length);
        log += QByteArray(length, 4) + record;
    }
    EXPECT_EQ(Payloads(play(QStringLiteral("replay:") + write("log.bin", log) +
                            QStringLiteral("?speed=max"))),
              (QList<QByteArray>{"1:one", "1:two"}));
    // Not a record chain, though named .bin: raw bytes.
    EXPECT_EQ(Payloads(play(QStringLiteral("replay:") + write("fw.bin", "\xff\xff\xff\xffok\r\n") +
                            QStringLiteral("?speed=max"))),
              (QList<QByteArray>{"1:\xff\xff\xff\xffok"}));
}

TEST_F(ReplayTest, WhatCannotBePlayedSaysWhy) {
    QByteArray cut = Capture();
    cut.chop(7); // the last block cut short, as a killed writer leaves it
    // The cut hits the block of "next", so the four lines before it still play.
    EXPECT_EQ(Payloads(play(QStringLiteral("replay:") + write("cut.pcapng", cut) +
                            QStringLiteral("?speed=max"))).size(), 4);
    EXPECT_TRUE(endText.contains(QStringLiteral("cut short"))) << endText.toStdString();

    const struct {
        QString device;
        const char* error;
    } rows[] = {
        {QStringLiteral("replay:") + dir.filePath(QStringLiteral("missing")), "no such file"},
        {QStringLiteral("replay:") + dir.path(), "it is a folder, not a recording"},
        {QStringLiteral("replay:") + write("empty", {}), "the file is empty"},
        {QStringLiteral("replay:") + write("x.pcapng", Capture()) + QStringLiteral("?speed=fast"),
         "speed \"fast\" is not a number above 0 or \"max\""},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(play(r.device).isEmpty());
        // Only the end is compared, as the message may begin with other text such as the path.
        EXPECT_TRUE(startError.endsWith(QString::fromUtf8(r.error))) << startError.toStdString();
    }
}

// Typed keys and a file sent at Speed 0 are outbound packets of the first
// port, byte for byte as the device got them.
TEST_F(ReplayTest, TypedKeysAndAFileSendAreCapturedAsSent) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    settings.port = dev.slavePath();
    settings.logCapture = true;
    QByteArray file;
    // The repeating alphabet makes a lost, doubled or swapped stretch visible in the comparison.
    for (int i = 0; i < 5000; ++i) file += char('a' + i % 26);
    const QString path = write("send.txt", file);
    {
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        Session session(settings, clocks);
        session.start();
        ASSERT_TRUE(session.port1.isOpen());
        session.writeTyped("K");
        session.writeTyped("\r");
        // Set after the typed keys and before the sender starts, so the file goes out at speed 0.
        session.setSpeedText(QStringLiteral("0"));
        FileSender sender(session);
        bool done = false;
        QObject::connect(&sender, &FileSender::finished, [&] { done = true; });
        ASSERT_TRUE(sender.start(path));
        ASSERT_TRUE(WaitFor([&] { return done; }, 10000));
        EXPECT_EQ(dev.read(2 + file.size(), 5000), "K\r" + file);
        // The session is closed before the capture is looked for and read below.
        session.close();
    }
    const QStringList captures = QDir(dir.path()).entryList({QStringLiteral("*.pcapng")});
    ASSERT_EQ(captures.size(), 1);
    PcapngReader reader;
    ASSERT_TRUE(reader.open(dir.filePath(captures.first()))) << reader.error().toStdString();
    QByteArray outbound;
    PcapngPacket p;
    // next() returns false at the end and on an error alike, hence the check of error() after the
    // loop.
    while (reader.next(p))
        if (p.direction == PcapngDirection::Outbound && p.sectionInterfaceId == 0) outbound += p.data;
    EXPECT_TRUE(reader.error().isEmpty()) << reader.error().toStdString();
    EXPECT_EQ(outbound, "K\r" + file);
}
