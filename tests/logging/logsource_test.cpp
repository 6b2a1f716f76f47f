// Logs opened as one history: each format written by the program's own
// writers reads back as the lines the view held, hourly files and folders in
// time order, damaged or changing files without a crash, and the search.
#include "core/logging/capturelog.h"
#include "core/logging/hourlylogs.h"
#include "core/openlog/logsource.h"
#include "core/session/lineassembler.h"
#include "core/session/linecapture.h"
#include "core/session/presentation.h"
#include "tests/util/plainlivesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads through line() one index at a time, so it also checks the numbering. Call it once the
// index is complete: lineCount() is asked again on each turn, and a growing index would move the
// end.
QList<QByteArray> AllLines(const LogSource& source) {
    QList<QByteArray> out;
    for (qint64 i = 0; i < source.lineCount(); ++i) out.append(source.line(i));
    return out;
}

// Opens the paths as one history, waits up to ten seconds for the index and returns its lines. A
// refused open gives an empty list, just as an empty file does, so a caller that must tell the two
// apart passes error. The wait is an EXPECT because ASSERT cannot be used in a function that
// returns a value.
QList<QByteArray> Open(const QStringList& paths, QString* error = nullptr) {
    LogSource source;
    if (!source.open(paths)) {
        if (error) *error = source.error();
        return {};
    }
    EXPECT_TRUE(source.waitForComplete(10000));
    return AllLines(source);
}

// Replaces whatever the file held. The bytes are sure to be on disk only after f is destroyed at
// the closing brace, so a test can open the path as soon as this returns. An ASSERT here leaves
// this helper only; the calling test records the failure and runs on.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Gives each test its own temporary folder, a settings object pointing at it and a log writer with
// a stopped clock. Tests switch on the format they want in settings, call computeLogBase(), write,
// and then open logBase() plus the format's extension.
class LogSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.folder = dir.path();
    }
    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    PlainLiveSettings settings;
    // The clock stands still unless a test changes it, so a test cannot cross into another hour's
    // file halfway through.
    QDateTime now = QDateTime(QDate(2024, 1, 31), QTime(14, 20));
    // Must stay below settings and now: members are built in the order declared, and this one is
    // handed both. The lambda reads now at each call, not its value at construction.
    HourlyLogs logs{settings, [this] { return now; }};
};

// ---- the formats, written by the program's own writers ------------------------

struct TextCase {
    const char* name;
    char marker; // 0: a system line
    // Goes to the stamper. Received lines get a port tag such as "2> " only when this is true, and
    // that tag is what lets the reader put the marker back.
    bool port2Open;
    QByteArray text;
    bool markerBack; // the text log shows where the line came from
};

// Takes each case through the writer's whole path: stamp, buffer, batch, append. The stamped line
// itself becomes the expected value, less its marker where the text log has nothing to restore it
// from. For example, "OK" received with one port open comes back without a marker, while "T=21.5"
// tagged "1> " comes back with one.
TEST_F(LogSourceTest, TextLogLinesComeBackInTheStoredForm) {
    const TextCase cases[] = {
        {"received", kMarkerPort1, false, "OK", false},
        {"sent", kMarkerSent, false, "AT{#0D}", false},
        {"system", 0, false, "Monitoring started (/dev/ttyUSB0, 9600 8N1).", false},
        {"first port, tagged", kMarkerPort1, true, "T=21.5", true},
        {"second port, tagged", kMarkerPort2, true, "$GPGGA,1", true},
        {"sent while tagged", kMarkerSent, true, "ATZ", false},
        {"holds a prompt of its own", kMarkerPort1, true, "2> looks like a tag", true},
        {"empty", kMarkerPort1, false, "", false},
        {"control bytes", kMarkerPort1, false, "a{#09}b{#7F}", false},
    };
    settings.logText = true;
    logs.computeLogBase();
    // A constant clock gives all cases the same time, so they differ only in marker, tag and text.
    LineStamper stamper([] { return qint64(1706710812345); });
    QList<QByteArray> expected;
    for (const TextCase& c : cases) {
        // A system line has no marker byte at all; adding the 0 would put a NUL into the text.
        QByteArray line = c.marker ? c.marker + c.text : c.text;
        stamper.stamp(line, true, c.port2Open);
        // A new buffer for each case, so the batch holds this one line and the order in the file
        // is the order of the cases.
        LogBuffer buffer;
        buffer.add(line);
        std::vector<LogBuffer::Entry> entries;
        buffer.popEntriesInto(entries);
        QByteArray batch;
        FillTextLogBatch(batch, entries);
        logs.appendText(batch);
        // Done after the append, so the writer still gets the marked line and only the expectation
        // loses the marker. System lines are left out because they have no marker to find.
        if (!c.markerBack && c.marker) line.remove(MarkerPosition(line), 1);
        expected.append(line);
    }
    const QList<QByteArray> lines = Open({logs.logBase() + QStringLiteral(".txt")});
    // An ASSERT, since the loop below indexes both lists. The empty case counts too: its line is
    // in the file with nothing after the prompt.
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[qsizetype(i)], expected[qsizetype(i)]) << cases[i].name;
}

// Feeds the same random chunks to the binary log and to a LineAssembler, whose output is the
// reference. The reader must find the same line ends from the file alone, although the record
// borders fall anywhere.
TEST_F(LogSourceTest, BinaryLogIsCutAsTheSessionCutsItsStream) {
    // Breaks of every kind, runs past the line limit, control bytes, and
    // records that split lines and break pairs anywhere.
    QByteArray stream;
    // A fixed seed, so a failure comes back with the same stream on the next run.
    QRandomGenerator rng(7);
    const QByteArray pieces[] = {"\r\n", "\n\r", "\r", "\n", QByteArray(300, 'x'), "a\tb", "\x01\x7f",
                                 QByteArray("\0z", 2), "plain text"};
    for (int i = 0; i < 2000; ++i) stream += pieces[rng.bounded(int(std::size(pieces)))];
    stream += "no break at the end";
    settings.logBinary = true;
    logs.computeLogBase();
    LineAssembler assembler;
    QList<QByteArray> raw;
    for (qsizetype at = 0; at < stream.size();) {
        // Takes 1 to 200 bytes, cut to what is left. The least is 1, so the loop always moves on.
        const qsizetype n = std::min<qsizetype>(1 + rng.bounded(200), stream.size() - at);
        const QByteArray chunk = stream.mid(at, n);
        logs.appendBinary(chunk);
        assembler.feed(chunk, 0, raw);
        at += n;
    }
    // The stream ends without a break, so its last line is still held in the assembler; without
    // the flush raw would be one line short of the log.
    assembler.flush(raw);
    LogSource source;
    ASSERT_TRUE(source.open({logs.logBase() + QStringLiteral(".bin")})) << source.error().toStdString();
    ASSERT_TRUE(source.waitForComplete(10000));
    ASSERT_EQ(source.lineCount(), raw.size());
    // Out of order, so every line is found from its resume point.
    for (qint64 k = 0; k < raw.size(); ++k) {
        // Steps through the indexes by a prime, which reaches each one once as long as the count
        // is not a multiple of 7919. Neighbouring reads land far apart, so no line can lean on the
        // one read just before it.
        const qint64 i = (k * 7919) % raw.size();
        // A binary log holds no times, so the prompt stands with nothing in front of it. Its bytes
        // read back as received on the first port.
        ASSERT_EQ(source.line(i), MarkedPrintableForm(kMarkerPort1, raw[i]).prepend("> ")) << i;
    }
    // Its search goes through the file once, and agrees with the view's match.
    const QList<QByteArray> lines = AllLines(source);
    for (const char* text : {"a{#09}B", "{#7f}", "end", "absent"}) {
        const FindQuery q = MakeFindQuery(QString::fromLatin1(text), false, TextEncoding::Windows1252);
        // The starts include both outer edges: -1 lies before the first line, and the count itself
        // lies after the last.
        for (const qint64 from : {qint64(-1), qint64(100), lines.size() - 1, lines.size()}) {
            qint64 next = -1;
            // The reference search tries line after line and leaves the start line out. With from
            // at 100 the first line tried is 101.
            for (qint64 i = from + 1; i < lines.size() && next < 0; ++i)
                if (LineMatches(lines[i], q)) next = i;
            qint64 previous = -1;
            // The same downwards, from the line before the start. With from at -1 the loop does
            // not run and the answer stays -1, meaning no match.
            for (qint64 i = std::min(from - 1, lines.size() - 1); i >= 0 && previous < 0; --i)
                if (LineMatches(lines[i], q)) previous = i;
            EXPECT_EQ(source.findLine(q, from, FindDirection::Next), next) << text << " " << from;
            EXPECT_EQ(source.findLine(q, from, FindDirection::Previous), previous) << text << " " << from;
        }
    }
}

// Forms the time as the stored lines show it, in the machine's local zone, so expectations hold
// wherever the test runs. The division drops the microseconds: t0 and t0 + 100 give the same
// stamp.
QByteArray Stamp(qint64 us) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
}

TEST_F(LogSourceTest, CaptureGivesStampedLinesOfEachPortAndDirection) {
    constexpr qint64 t0 = 1706710812000000; // in microseconds
    settings.logCapture = true;
    logs.computeLogBase();
    {
        // The inner block destroys the writer before the file is opened for reading.
        CaptureLog capture(logs);
        capture.setInterface(CaptureLog::Port1, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600 8N1"));
        // Each pair is a byte count and the time of those bytes; the counts add up to the length
        // of the data, here 3 for "hel".
        capture.inbound(CaptureLog::Port1, "hel", {{3, t0}});
        capture.inbound(CaptureLog::Port2, "$GP\n", {{4, t0 + 1000}});
        // Ends the line begun by "hel" and starts another. The finished "hello" carries this
        // chunk's time, t0 + 2000, not that of its first bytes. "world" gets t0 + 4000 in the same
        // way.
        capture.inbound(CaptureLog::Port1, "lo\r\nwor", {{7, t0 + 2000}});
        capture.outbound(CaptureLog::Port1, "AT\r", t0 + 3000);
        // Bytes sent on the second port give no line: the expected list below has nothing at t0 +
        // 3500.
        capture.outbound(CaptureLog::Port2, "relayed", t0 + 3500);
        capture.inbound(CaptureLog::Port1, "ld\n", {{3, t0 + 4000}});
        // A partial line ends by the line time-out when nothing follows soon.
        capture.inbound(CaptureLog::Port1, "late", {{4, t0 + 5000}});
        capture.event(QStringLiteral("Monitoring stopped."), t0 + 900000);
        capture.finish();
    }
    // CR LF ends two lines as the session's rule has it, one when asked.
    for (const bool crLfOne : {false, true}) {
        LogSource source;
        // Set before open(), because the rule decides where lines are cut and so how many the
        // index counts.
        source.setCrLfEndsOneLine(crLfOne);
        ASSERT_TRUE(source.open({logs.logBase() + QStringLiteral(".pcapng")}));
        ASSERT_TRUE(source.waitForComplete(10000));
        // Lines stand in the order they ended. "$GP" comes first although "hel" arrived before it,
        // because "hello" was still open at that moment. The empty third line is the LF after the
        // CR, which ends a line of its own when the pair counts as two breaks.
        QList<QByteArray> expected = {
            Stamp(t0 + 1000) + "> 2> \x02$GP",
            Stamp(t0 + 2000) + "> \x01hello",
            Stamp(t0 + 2000) + "> \x01",
            Stamp(t0 + 3000) + "> \x03" "AT",
            Stamp(t0 + 4000) + "> \x01world",
            Stamp(t0 + 5000) + "> \x01late",
            Stamp(t0 + 900000) + "> Monitoring stopped.",
        };
        // Index 2 is that empty line; with the pair as one break it is gone and all the others
        // stay the same.
        if (crLfOne) expected.removeAt(2);
        EXPECT_EQ(AllLines(source), expected) << crLfOne;
    }
}

TEST_F(LogSourceTest, CaptureLinesAreFoundAgainAcrossSections) {
    // New line settings start a new section: lines after it must still be
    // found from resume points, in any order, lines split across packets.
    constexpr qint64 t0 = 1706710812000000;
    settings.logCapture = true;
    logs.computeLogBase();
    QList<QByteArray> expected;
    {
        CaptureLog capture(logs);
        // The settings change at 0, 300 and 600, to 9600, 19200 and 28800, which gives three
        // sections of 300 lines.
        for (int i = 0; i < 900; ++i) {
            if (i % 300 == 0)
                capture.setInterface(CaptureLog::Port1, QStringLiteral("/dev/ttyUSB0"),
                                     QStringLiteral("%1 8N1").arg(9600 * (i / 300 + 1)));
            const qint64 us = t0 + i * 1000;
            const QByteArray text = "line " + QByteArray::number(i);
            capture.inbound(CaptureLog::Port1, text.left(3), {{3, us}});
            capture.inbound(CaptureLog::Port1, text.mid(3) + "\n", {{int(text.size()) - 2, us + 100}});
            expected.append(Stamp(us + 100) + "> \x01" + text);
        }
        capture.finish();
    }
    PcapngReader reader;
    ASSERT_TRUE(reader.open(logs.logBase() + QStringLiteral(".pcapng")));
    // The body is empty on purpose: interfaces of later sections are met only by reading on
    // through the packets to the end.
    for (PcapngPacket p; reader.next(p);) {
    }
    ASSERT_EQ(reader.interfaces().size(), 3 * 3); // three sections
    LogSource source;
    ASSERT_TRUE(source.open({logs.logBase() + QStringLiteral(".pcapng")}));
    ASSERT_TRUE(source.waitForComplete(10000));
    ASSERT_EQ(source.lineCount(), expected.size());
    for (qint64 k = 0; k < expected.size(); ++k) {
        // Gives 0, 263, 526, 789, 152 and so on. 263 shares no factor with 900, so each line is
        // read once, and reads jump back and forth between the sections.
        const qint64 i = (k * 263) % expected.size();
        ASSERT_EQ(source.line(i), expected[i]) << i;
    }
}

// Runs the other way round from the tests above: starts from stored lines, turns them into a
// capture and expects the very same lines, with stamps, tags and markers.
TEST_F(LogSourceTest, SavedLinesCaptureReadsBackLineForLine) {
    // Shown lines saved as a capture: a packet a line, even without breaks,
    // and more of them than one resume point covers.
    QList<QByteArray> stored;
    for (int i = 0; i < 300; ++i) {
        const qint64 ms = 1706710812000 + i * 7;
        const char marker = i % 3 == 0 ? kMarkerPort1 : i % 3 == 1 ? kMarkerSent : kMarkerPort2;
        // Only second-port lines carry a tag, placed before the marker. Every fiftieth line ends
        // in a printed CR, so lines with and without a break of their own are mixed.
        stored.append(Stamp(ms * 1000) + (marker == kMarkerPort2 ? "> 2> " : "> ") + marker +
                      "line " + QByteArray::number(i) + (i % 50 == 0 ? "{#0D}" : ""));
    }
    LineCaptureContext context;
    // The stored lines hold a time of day but no date; this puts the moment of saving twelve hours
    // after the first of them.
    context.nowMs = 1706710812000 + 86400000 / 2;
    Write(file(QStringLiteral("saved.pcapng")), LinesAsPcapng(stored, context));
    LogSource source;
    ASSERT_TRUE(source.open({file(QStringLiteral("saved.pcapng"))}));
    ASSERT_TRUE(source.waitForComplete(10000));
    ASSERT_EQ(source.lineCount(), stored.size());
    for (qint64 k = 0; k < stored.size(); ++k) {
        const qint64 i = (k * 101) % stored.size();
        EXPECT_EQ(source.line(i), stored[i]) << i;
    }
}

// ---- several files as one history ----------------------------------------------

TEST_F(LogSourceTest, HourlyFilesAndFoldersReadInTimeOrder) {
    // The later hour is written first, so the order of creation cannot stand in for the order of
    // the names.
    Write(file(QStringLiteral("log_20240131_13.txt")), "13:00:01> b\r\n");
    Write(file(QStringLiteral("log_20240131_09.txt")), "09:00:01> a\r\n");
    // Upper case and the next day: the name must still count as hourly, and the date must weigh
    // more than the hour, or 00 would come before 09.
    Write(file(QStringLiteral("LOG_20240201_00.TXT")), "00:00:01> c\r\n");
    // A four-byte length of 2, then the two bytes it announces. The size is given because the zero
    // bytes would otherwise end the string. Beside text logs in a folder, this file and the .csv
    // add no lines.
    Write(file(QStringLiteral("log_20240131_10.bin")), QByteArray("\x02\0\0\0x\n", 6));
    Write(file(QStringLiteral("log_20240131_10.csv")), "T\r\n1\r\n");
    Write(file(QStringLiteral("notes.txt")), "not a log\r\n");
    const QList<QByteArray> inOrder = {"09:00:01> a", "13:00:01> b", "00:00:01> c"};
    EXPECT_EQ(Open({dir.path()}), inOrder);
    // Files picked by hand are sorted too when all their names are hourly; here the newest is
    // given first.
    EXPECT_EQ(Open({file(QStringLiteral("LOG_20240201_00.TXT")), file(QStringLiteral("log_20240131_09.txt")),
                    file(QStringLiteral("log_20240131_13.txt"))}),
              inOrder);
    // Names not all hourly: the order given.
    EXPECT_EQ(Open({file(QStringLiteral("notes.txt")), file(QStringLiteral("log_20240131_09.txt"))}),
              (QList<QByteArray>{"not a log", "09:00:01> a"}));

    // A folder of binary logs only.
    QTemporaryDir binary;
    Write(binary.filePath(QStringLiteral("log_20240131_11.bin")), QByteArray("\x02\0\0\0y\n", 6));
    Write(binary.filePath(QStringLiteral("log_20240131_10.bin")), QByteArray("\x02\0\0\0x\n", 6));
    EXPECT_EQ(Open({binary.path()}), (QList<QByteArray>{"> \x01x", "> \x01y"}));

    // Global numbering and search run across the files.
    LogSource source;
    ASSERT_TRUE(source.open({dir.path()}));
    ASSERT_TRUE(source.waitForComplete(10000));
    // The capital C must find the small c of the third line, as the search ignores case.
    const FindQuery q = MakeFindQuery(QStringLiteral("C"), false, TextEncoding::Windows1252);
    EXPECT_EQ(source.findLine(q, -1, FindDirection::Next), 2);
    EXPECT_EQ(source.findLine(q, 3, FindDirection::Previous), 2);
    EXPECT_EQ(source.findLine(q, 2, FindDirection::Next), -1);
}

// ---- damaged, changing and refused files ----------------------------------------

struct DamageCase {
    // Also used as the name of the file, so it cannot hold a slash.
    const char* name;
    QByteArray bytes;
    QList<QByteArray> lines;
};

TEST_F(LogSourceTest, DamagedTextLogsOpenAsWhatTheyHold) {
    // Control bytes come back in their printed form, while bytes such as 0xFF stay as they are. A
    // marker already after the prompt or tag is kept, even \x01 behind "2> "; only a tagged line
    // without one gets the marker of its port.
    const DamageCase cases[] = {
        {"empty", "", {}},
        {"truncated last line", "10:00:00> a\r\n10:00:01> b", {"10:00:00> a", "10:00:01> b"}},
        {"NUL bytes and junk", QByteArray("\0\0\xff\xfe\r\n\x1b[0m\n", 10), {"{#00}{#00}\xff\xfe", "{#1B}[0m"}},
        {"lone CR inside a line", "a\rb\r\n", {"a{#0D}b"}},
        {"bare LF breaks", "a\nb\n\n", {"a", "b", ""}},
        {"markers a writer left in", "10:00:00> 1> \x01x\t\r\n10:00:00> \x03sent\r\n10:00:00> 2> \x01y\r\n",
         {"10:00:00> 1> \x01x{#09}", "10:00:00> \x03sent", "10:00:00> 2> \x01y"}},
        {"tagged, with control bytes", "10:00:00\x01> 2> a\x7f\r\n", {"10:00:00{#01}> 2> \x02" "a{#7F}"}},
    };
    for (const DamageCase& c : cases) {
        const QString path = file(QString::fromLatin1(c.name));
        Write(path, c.bytes);
        EXPECT_EQ(Open({path}), c.lines) << c.name;
    }
    // A line longer than the piece limit comes in pieces of it, nothing lost.
    QByteArray longLine;
    // The digits repeat in a fixed order, so a piece lost, doubled or swapped shows when they are
    // joined again.
    for (int i = 0; longLine.size() < 3 * LogSource::kPieceLimit + 1000; ++i) longLine += QByteArray::number(i % 10);
    Write(file(QStringLiteral("long")), "x\r\n" + longLine + "\r\ny\r\n");
    const QList<QByteArray> lines = Open({file(QStringLiteral("long"))});
    // Three full pieces and one of 1000 bytes make four, and "x" and "y" around them make six.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.first(), "x");
    EXPECT_EQ(lines.last(), "y");
    QByteArray joined;
    for (qsizetype i = 1; i < 5; ++i) {
        EXPECT_LE(lines[i].size(), LogSource::kPieceLimit);
        joined += lines[i];
    }
    EXPECT_EQ(joined, longLine);
}

TEST_F(LogSourceTest, DamagedBinaryLogsAndCapturesOpenWithoutACrash) {
    // A record claiming more than the file holds gives what is there.
    Write(file(QStringLiteral("cut.bin")), QByteArray("\x05\0\0\0ab\ncd", 10));
    EXPECT_EQ(Open({file(QStringLiteral("cut.bin"))}), (QList<QByteArray>{"> \x01" "ab", "> \x01" "cd"}));
    QByteArray junk(100000, '\0');
    QRandomGenerator rng(3);
    // Random bytes give record lengths of any size, so the reader cannot rely on a length fitting
    // the file.
    for (char& c : junk) c = char(rng.bounded(256));
    Write(file(QStringLiteral("junk.bin")), junk);
    Write(file(QStringLiteral("junk.pcapng")), junk);
    LogSource bin;
    ASSERT_TRUE(bin.open({file(QStringLiteral("junk.bin"))}));
    ASSERT_TRUE(bin.waitForComplete(10000));
    // The prompt and marker take 3 characters, and a byte takes at most 5, as in "{#00}". That
    // allows 653 characters for 130 bytes.
    for (qint64 i = 0; i < bin.lineCount(); ++i) EXPECT_LE(bin.line(i).size(), 3 + 5 * 130);
    // A capture that is not one says why, as a system line.
    const QList<QByteArray> capture = Open({file(QStringLiteral("junk.pcapng"))});
    ASSERT_EQ(capture.size(), 1);
    EXPECT_TRUE(capture.first().startsWith("> junk.pcapng: ")) << capture.first().constData();
    // A capture cut inside its last block keeps the packets before it.
    settings.logCapture = true;
    logs.computeLogBase();
    {
        CaptureLog log(logs);
        log.inbound(CaptureLog::Port1, "one\n", {{4, 1706710812000000}});
        log.inbound(CaptureLog::Port1, "two\n", {{4, 1706710813000000}});
        log.finish();
    }
    const QString path = logs.logBase() + QStringLiteral(".pcapng");
    // Six bytes less leave the last block incomplete. "two" was in it, so the result is "one" and
    // a system line saying the file was cut short.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() - 6), 0);
    const QList<QByteArray> cut = Open({path});
    ASSERT_EQ(cut.size(), 2);
    EXPECT_TRUE(cut[0].endsWith("> \x01one"));
    EXPECT_TRUE(cut[1].contains("cut short")) << cut[1].constData();
}

TEST_F(LogSourceTest, AFileThatShrinksOrIsReplacedWhileOpenIsReadWithoutACrash) {
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += "12:00:00.000> line " + QByteArray::number(i) + "\r\n";
    const QString path = file(QStringLiteral("log_20240131_12.txt"));
    Write(path, text);
    LogSource source;
    ASSERT_TRUE(source.open({path}));
    // Cut while the index may still be growing, then read every line known.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), text.size() / 2), 0);
    ASSERT_TRUE(source.waitForComplete(10000));
    for (qint64 i = 0; i < source.lineCount(); ++i) {
        const QByteArray l = source.line(i);
        // A line indexed before the cut may now lie past the end of the file, so an empty answer
        // is allowed. Anything else must still start where a line starts.
        EXPECT_TRUE(l.isEmpty() || l.startsWith("12:00:00.000> ")) << i;
    }
    EXPECT_EQ(source.line(0), "12:00:00.000> line 0");
    // Replaced under its name: the open file stays what it was.
    Write(file(QStringLiteral("other")), "new\r\n");
    // The old file goes first because QFile::rename does not overwrite. Removing a name leaves the
    // file itself alive for whoever has it open, so the source goes on reading the old lines.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(file(QStringLiteral("other")), path));
    EXPECT_EQ(source.line(1), "12:00:00.000> line 1");
    const FindQuery q = MakeFindQuery(QStringLiteral("line 1"), false, TextEncoding::Windows1252);
    EXPECT_EQ(source.findLine(q, 0, FindDirection::Next), 1);
}

TEST_F(LogSourceTest, OnlyRegularFilesOpenAndLinksAreFollowed) {
    // Opening a FIFO for reading normally waits until something writes to it, so a source that did
    // not refuse it could hang here.
    const QString fifo = file(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Refused {
        QString path;
        // Only a part of the message, looked for with contains(), so the wording around it may
        // change.
        const char* says;
    } refused[] = {
        {fifo, "is a FIFO"},
        {QStringLiteral("/dev/null"), "is a device"},
        {file(QStringLiteral("missing.txt")), "No such file"},
        {dir.path(), "holds no hourly logs"},
    };
    for (const Refused& r : refused) {
        QString error;
        LogSource source;
        EXPECT_FALSE(source.open({r.path}));
        EXPECT_TRUE(source.error().contains(QLatin1String(r.says))) << source.error().toStdString();
        EXPECT_EQ(source.lineCount(), 0);
    }
    // Written after the loop: the folder had to be without hourly logs for its own refusal above.
    Write(file(QStringLiteral("log_20240131_12.txt")), "12:00:00> a\r\n");
    ASSERT_TRUE(QFile::link(file(QStringLiteral("log_20240131_12.txt")), file(QStringLiteral("link.txt"))));
    EXPECT_EQ(Open({file(QStringLiteral("link.txt"))}), QList<QByteArray>{"12:00:00> a"});
}

// ---- reading while the index grows ----------------------------------------------

TEST_F(LogSourceTest, LinesAreReadableWhileTheIndexGrows) {
    QByteArray text;
    // The text follows from the index alone, so any line can be checked while the index grows,
    // without a second list of millions of lines.
    const auto lineOf = [](qint64 i) { return "12:00:00.000> sample line " + QByteArray::number(i); };
    // 64 MiB, so that indexing is still under way when the loop below begins to read.
    for (qint64 i = 0; text.size() < 64 * 1024 * 1024; ++i) text += lineOf(i) + "\r\n";
    const QString path = file(QStringLiteral("big.txt"));
    Write(path, text);
    LogSource source;
    QList<qint64> seen;
    // Connected before open(), so that no growth goes unseen.
    QObject::connect(&source, &LineSource::grown, [&] { seen.append(source.lineCount()); });
    ASSERT_TRUE(source.open({path}));
    qint64 readEarly = 0;
    // Runs without handling events, so lines must become readable without help from this thread's
    // event loop.
    while (!source.complete()) {
        // The count is taken once per turn; both reads below it stay valid however far the index
        // moves on meanwhile. At 0 there is no last line to ask for.
        const qint64 n = source.lineCount();
        if (n == 0) continue;
        ASSERT_EQ(source.line(n - 1), lineOf(n - 1));
        ASSERT_EQ(source.line(n / 2), lineOf(n / 2));
        // Counts only turns in which the index was unfinished even after both reads, which proves
        // that they did not wait for the end.
        if (!source.complete()) ++readEarly;
    }
    EXPECT_GT(readEarly, 0);
    QElapsedTimer t;
    t.start();
    // Runs the event loop until a grown signal has seen the final count, or ten seconds have
    // passed. The signal may still be waiting when complete() turns true.
    while ((seen.isEmpty() || seen.last() != source.lineCount()) && t.elapsed() < 10000)
        QCoreApplication::processEvents();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), source.lineCount());
    // The count may stand still between two signals but must not fall, or a view would hold line
    // numbers that no longer exist.
    EXPECT_TRUE(std::is_sorted(seen.cbegin(), seen.cend()));
    EXPECT_EQ(source.line(source.lineCount() - 1), lineOf(source.lineCount() - 1));
}

// ---- search ----------------------------------------------------------------------

TEST_F(LogSourceTest, FindAgreesWithTheViewsMatchOverTheStoredLines) {
    QByteArray text;
    QRandomGenerator rng(11);
    // Some words imitate the log's own notation. A line that begins with "1> x" reads as tagged,
    // so its stored form has a marker before the x that the file's bytes lack. A search over the
    // raw bytes must allow for that.
    const char* words[] = {"ERROR", "error", "Warn", "ok", "1> x", "{#0D}", "T=21.5"};
    // Long enough that a search crosses its read size.
    while (text.size() < 9 * 1024 * 1024) {
        text += "12:00:00.123> ";
        if (rng.bounded(4) == 0) text += "1> ";
        for (int w = rng.bounded(1, 12); w > 0; --w) {
            text += words[rng.bounded(int(std::size(words)))];
            text += ' ';
            // About one word in a thousand is followed by a run of up to 69,999 bytes, so line
            // lengths differ widely.
            if (rng.bounded(1000) == 0) text += QByteArray(rng.bounded(70000), 'z');
        }
        text += "\r\n";
    }
    // A needle across the line break never counts.
    text += "12:00:00.123> ab\r\n12:00:00.123> cd\r\n";
    const QString path = file(QStringLiteral("find.txt"));
    Write(path, text);
    LogSource source;
    ASSERT_TRUE(source.open({path}));
    ASSERT_TRUE(source.waitForComplete(30000));
    const QList<QByteArray> lines = AllLines(source);
    // "zzzzzz z" nearly matches all along the long runs but never does: after a run comes a word
    // or the line break directly, not a space. "ab\r\n" reaches over a break, which no stored line
    // contains.
    struct Query {
        QString text;
        bool hex;
    } queries[] = {{QStringLiteral("error"), false}, {QStringLiteral("warn ok"), false},
                   {QStringLiteral("1> x"), false},  {QStringLiteral("{#0d}"), false},
                   {QStringLiteral("ab\r\n"), false}, {QStringLiteral("45 52 52"), true},
                   {QStringLiteral("zzzzzz z"), false}, {QStringLiteral("absent"), false}};
    for (const Query& qc : queries) {
        const FindQuery q = MakeFindQuery(qc.text, qc.hex, TextEncoding::Windows1252);
        // Starts at both edges, next to them and a third of the way in, so searches run over short
        // stretches as well as nearly the whole file.
        for (const qint64 from : {qint64(-1), qint64(0), lines.size() / 3, lines.size() - 2,
                                  lines.size() - 1, lines.size()}) {
            qint64 next = -1;
            for (qint64 i = from + 1; i < lines.size() && next < 0; ++i)
                if (LineMatches(lines[i], q)) next = i;
            qint64 previous = -1;
            for (qint64 i = std::min(from - 1, lines.size() - 1); i >= 0 && previous < 0; --i)
                if (LineMatches(lines[i], q)) previous = i;
            // The expected value comes from the view's own match on the stored lines, so a hit in
            // the raw bytes that the stored form does not show would fail here.
            EXPECT_EQ(source.findLine(q, from, FindDirection::Next), next)
                << qc.text.toStdString() << " from " << from;
            EXPECT_EQ(source.findLine(q, from, FindDirection::Previous), previous)
                << qc.text.toStdString() << " from " << from;
        }
    }
}

} // namespace
