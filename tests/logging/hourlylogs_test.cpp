/*
 * Checks HourlyLogs by letting it write into a temporary folder and reading the files back byte
 * for byte. The fixture owns the settings and the clock: a test changes them, calls computeLogBase
 * as a screen tick would, appends, and compares the files of the hour. Appends are finished on
 * return until setBackground is called; from then on waitIdle has to come before a file is read.
 * computeLogBase also gets held data written again, so the failure tests poll it through waitFor
 * until writeError is empty. Full disks, locks and competing copies are made real with a lowered
 * file size limit and forked children.
 */
#include "tests/util/plainlivesettings.h"
#include "core/logging/hourlylogs.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Text without a zone is read as local time, which is also how the file names are formed:
// "2024-01-31 14:20:00.000" gives log_20240131_14. The milliseconds are required; text without
// them yields an invalid QDateTime.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text),
                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A missing file and an empty one both come back as an empty array, so a test that must tell them
// apart asks QFile::exists as well.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates a file that is already there, so the result holds just data.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Polls until cond holds; false when the deadline passed first.
template <typename Cond> bool waitFor(Cond cond, int ms = 10000) {
    // The condition is tried before the clock is looked at, so it runs at least once, and a
    // success during the last sleep still counts. Callers put calls with effects in it, such as
    // computeLogBase, which therefore run about every 10 ms.
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Builds the expected form of one binary log record: the chunk's length in four bytes, lowest
// first, then the chunk. "A" becomes 01 00 00 00 41. An empty chunk would give four zero bytes
// here, although the log itself writes no record for it.
QByteArray record(const QByteArray& chunk) {
    QByteArray r(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(chunk.size()), r.data());
    return r + chunk;
}

// Member order matters: logs is built last, from settings and a clock that reads now, and is
// destroyed first, while the folder it writes to still exists. Changes to settings or now reach
// logs without building it again.
class HourlyLogsTest : public testing::Test {
protected:
    // Leaves computeLogBase to the test, which can first change the folder, the wanted logs or the
    // time. With the time set here the files are log_20240131_14 with their extension.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.folder = dir.path();
        settings.logText = true;
        settings.logBinary = true;
        now = at("2024-01-31 14:20:00.000");
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // A batch of each log handed to the background writer, and written.
    void writeInBackground(const QByteArray& text, const QByteArray& chunk) {
        logs.appendText(text);
        logs.queueBinary(chunk);
        // queueBinary only gathers the chunk; without this flush waitIdle could return with the
        // record still in memory.
        logs.flushBinary();
        logs.waitIdle();
    }

    QTemporaryDir dir;
    PlainLiveSettings settings;
    QDateTime now;
    // The clock is called anew for each look at the time, so assigning now is enough to move logs
    // into another hour.
    HourlyLogs logs{settings, [this] { return now; }};
};

// ---- where the logs go ------------------------------------------------------

struct BaseCase {
    const char* name;
    const char* folder; // relative to the temporary folder; nullptr: empty text
    bool text;
    bool binary;
    // True only where the folder exists and at least one log is wanted.
    bool expectBase;
    // An unusable folder is an error only while some log wants it; with every log off the same
    // folder raises none.
    bool expectError;
};

class LogBaseTest : public HourlyLogsTest, public testing::WithParamInterface<BaseCase> {};

TEST_P(LogBaseTest, FollowsTheSettingsAndWritesOnlyTheWantedLogs) {
    const BaseCase& row = GetParam();
    // "nope" is deliberately left unmade: the rows naming it expect an error, and the last check
    // makes sure that no append creates it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    settings.folder =
        row.folder ? dir.path() + QLatin1Char('/') + QString::fromLatin1(row.folder) : QString();
    settings.logText = row.text;
    settings.logBinary = row.binary;

    // One expected path serves all rows, so "logs/" has to give the same base as "logs", without a
    // doubled slash.
    const QString expected = dir.path() + QStringLiteral("/logs/log_20240131_14");
    const QString base = logs.computeLogBase();
    EXPECT_EQ(base, row.expectBase ? expected : QString());
    EXPECT_EQ(logs.logBase(), base);
    EXPECT_EQ(!logs.writeError().isEmpty(), row.expectError) << logs.writeError().toStdString();

    // Both appends run in every row, also without a base or with their log switched off; then they
    // must leave no file behind.
    logs.appendText("12:00:00> line\r\n");
    logs.appendBinary("raw");
    EXPECT_EQ(QFile::exists(expected + QStringLiteral(".txt")), row.expectBase && row.text);
    EXPECT_EQ(QFile::exists(expected + QStringLiteral(".bin")), row.expectBase && row.binary);
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/nope"))) << "folder created";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LogBaseTest,
    testing::Values(BaseCase{"BothLogs", "logs", true, true, true, false},
                    BaseCase{"TrailingDelimiter", "logs/", true, true, true, false},
                    BaseCase{"OnlyText", "logs", true, false, true, false},
                    BaseCase{"OnlyBinary", "logs", false, true, true, false},
                    BaseCase{"NeitherLog", "logs", false, false, false, false},
                    BaseCase{"FolderMissing", "nope", true, true, false, true},
                    BaseCase{"FolderTextEmpty", nullptr, true, false, false, true},
                    BaseCase{"FolderMissingLoggingOff", "nope", false, false, false, false}),
    [](const testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

struct Rollover {
    const char* name;
    const char* before;
    const char* after;
    const char* firstFile;
    const char* secondFile;
};

// The two times of a row are 15 ms apart on either side of an hour's end, so nothing but the
// change of hour can separate the files.
class RolloverTest : public HourlyLogsTest, public testing::WithParamInterface<Rollover> {};

TEST_P(RolloverTest, NextTickWritesToTheNextHoursFiles) {
    const Rollover& row = GetParam();
    now = at(row.before);
    logs.computeLogBase();
    logs.appendText("a\r\n");
    logs.appendBinary("A");
    now = at(row.after);
    logs.computeLogBase();
    logs.appendText("b\r\n");
    logs.appendBinary("B");

    const QString first = file(QString::fromLatin1(row.firstFile));
    const QString second = file(QString::fromLatin1(row.secondFile));
    EXPECT_EQ(readAll(first + QStringLiteral(".txt")), "a\r\n");
    EXPECT_EQ(readAll(first + QStringLiteral(".bin")), record("A"));
    EXPECT_EQ(readAll(second + QStringLiteral(".txt")), "b\r\n");
    EXPECT_EQ(readAll(second + QStringLiteral(".bin")), record("B"));
    // Two hours with a text and a binary file each make four; a fifth would mean that something
    // was written under another name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, RolloverTest,
    testing::Values(Rollover{"Hour", "2024-01-31 13:59:59.995", "2024-01-31 14:00:00.010",
                             "log_20240131_13", "log_20240131_14"},
                    Rollover{"Year", "2023-12-31 23:59:59.995", "2024-01-01 00:00:00.010",
                             "log_20231231_23", "log_20240101_00"}),
    [](const testing::TestParamInfo<Rollover>& info) { return std::string(info.param.name); });

// The clock that names the logs works out the zone's offset once a second; it
// must give the local time the system gives, in zones ahead of and behind UTC.
TEST(SystemNowTest, IsTheLocalTimeOfTheZone) {
    const QByteArray saved = qgetenv("TZ");
    // qgetenv gives an empty array both for an unset and for an empty TZ, so whether it was set is
    // kept apart to put back exactly that state.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone strings count westwards: EST5EDT lies 5 hours behind UTC, while IST-5:30 lies 5
    // and a half hours ahead. The half hours catch an offset that is rounded to whole hours.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "ACST-9:30"}) {
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier; tzset makes it take up the changed
        // variable.
        tzset();
        // A new second, so the zone set above is the one worked out.
        const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
        while (QDateTime::currentMSecsSinceEpoch() / 1000 == second)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QDateTime ours = SystemNow();
        const QDateTime system = QDateTime::currentDateTime();
        EXPECT_EQ(ours.offsetFromUtc(), system.offsetFromUtc()) << zone;
        EXPECT_EQ(ours.date(), system.date()) << zone;
        // The two clocks are read one after the other, so they may differ a little; a wrong offset
        // would differ by at least half an hour.
        EXPECT_LT(std::abs(ours.time().msecsTo(system.time())), 1000) << zone;
    }
    if (hadZone)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

// logBase still names hour 13 when "new" arrives, so the appends have to check the hour
// themselves. Relying on the last tick would put bytes received at 14:00:00.004 into the file of
// 13.
TEST_F(HourlyLogsTest, ChunkGoesToTheFileOfTheHourItIsWrittenIn) {
    now = at("2024-01-31 13:59:59.990");
    logs.computeLogBase();
    logs.appendBinary("old");
    // The hour changes before the next screen tick recomputes logBase.
    now = at("2024-01-31 14:00:00.004");
    logs.appendBinary("new");
    logs.appendText("14:00:00> new\r\n");
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_13.bin"))), record("old"));
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_14.bin"))), record("new"));
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_14.txt"))), "14:00:00> new\r\n");
}

// ---- CSV log of the graph's series ----------------------------------------------

// Each hour's file starts with the header, once, however many batches and
// copies append to it; only when the CSV log is wanted; in the background too.
TEST_F(HourlyLogsTest, CsvRowsGoToTheHoursFileWithTheHeaderOnce) {
    // The header is handed over with every batch, since the caller cannot know whether the batch
    // will be the first in its file.
    const QByteArray header = "Time,\"Col1, Decimal, 0000FF\"\r\n";
    logs.computeLogBase();
    logs.appendCsv("2024-01-31 14:20:00.000,1\r\n", header);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("log_20240131_14.csv")))) << "not wanted";
    settings.logText = false;
    settings.logBinary = false;
    settings.logCsv = true;
    EXPECT_FALSE(logs.computeLogBase().isEmpty()); // the CSV log alone sets the base
    logs.appendCsv("2024-01-31 14:20:00.000,1\r\n", header);
    // This copy has written nothing itself, so it can leave the header out only by seeing that the
    // file already has content; a flag kept in each HourlyLogs would repeat it.
    HourlyLogs other(settings, [this] { return now; }); // another copy
    other.computeLogBase();
    other.appendCsv("2024-01-31 14:20:00.100,2\r\n", header);
    // An empty callback still turns on background writing; it merely asks for no notice of
    // failures.
    logs.setBackground({});
    logs.appendCsv("2024-01-31 14:59:59.999,3\r\n", header);
    logs.waitIdle();
    // No computeLogBase follows the change of hour, so the append alone has to open the 15 o'clock
    // file and begin it with a header.
    now = at("2024-01-31 15:00:00.001");
    logs.appendCsv("2024-01-31 15:00:00.001,4\r\n", header);
    logs.waitIdle();
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_14.csv"))),
              header + "2024-01-31 14:20:00.000,1\r\n2024-01-31 14:20:00.100,2\r\n"
                       "2024-01-31 14:59:59.999,3\r\n");
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_15.csv"))),
              header + "2024-01-31 15:00:00.001,4\r\n");
    // The first computeLogBase ran with the text log still wanted, so this also shows that working
    // out the base creates no file.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("log_20240131_14.txt"))));
}

// ---- text log -----------------------------------------------------------------

TEST_F(HourlyLogsTest, TextBatchIsAppendedByteForByte) {
    const QString path = file(QStringLiteral("log_20240131_14.txt"));
    QByteArray earlier = "10:00:00> earlier run\r\n";
    ASSERT_TRUE(writeFile(path, earlier));

    // Every byte value, unconverted: the log holds Windows Western text as is.
    QByteArray batch = "14:20:00> ";
    // The 256 values include NUL, CR and LF on their own; a text mode or a codec would change some
    // of them or stop at the NUL.
    for (int b = 0; b < 256; ++b)
        batch += static_cast<char>(b);
    batch += "\r\n14:20:00> second\r\n";

    logs.computeLogBase();
    logs.appendText(batch);
    // An empty batch must add nothing, not even a line end.
    logs.appendText(QByteArray());
    EXPECT_EQ(readAll(path), earlier + batch);
    EXPECT_TRUE(logs.writeError().isEmpty());

    // Takes effect at the next append, without a computeLogBase in between.
    settings.logText = false;
    logs.appendText("not wanted\r\n");
    EXPECT_EQ(readAll(path), earlier + batch);
}

struct PathCase {
    const char* name;
    int length; // of the folder path
    bool refused;
};

class LongPathTest : public HourlyLogsTest, public testing::WithParamInterface<PathCase> {};

TEST_P(LongPathTest, LogPathIsNeverCut) {
    const PathCase& row = GetParam();
    // Nested folders of at most 200 characters each, up to the wanted length.
    QString folder = dir.path();
    while (folder.size() < row.length) {
        // The 1 taken off is for the slash. From a 20 character folder to 300: the first part is
        // 200, giving 221, and the second min(200, 78) = 78, giving 300. Parts of 200 stay below
        // the 255 bytes a single name may have.
        const int part = std::min<int>(200, row.length - int(folder.size()) - 1);
        // If just one character were left, a slash would fit but no name after it, so the wanted
        // length could not be met.
        ASSERT_GT(part, 0);
        folder += QLatin1Char('/') + QString(part, QLatin1Char('d'));
    }
    ASSERT_EQ(folder.size(), row.length);
    ASSERT_TRUE(QDir().mkpath(folder));
    settings.folder = folder;

    const QString base = folder + QStringLiteral("/log_20240131_14");
    // A base is expected in the refused row too, for the folder itself exists. Adding
    // "/log_20240131_14.txt" makes 4090 + 20 = 4110 characters, past the 4096 Linux allows for a
    // path, so the failure shows only when the file is opened.
    EXPECT_EQ(logs.computeLogBase(), base);
    logs.appendText("x\r\n");
    logs.appendBinary("y");
    if (row.refused) {
        EXPECT_TRUE(logs.writeError().contains(QStringLiteral("log_20240131_14.txt")))
            << logs.writeError().toStdString();
    } else {
        EXPECT_EQ(readAll(base + QStringLiteral(".txt")), "x\r\n");
        EXPECT_EQ(readAll(base + QStringLiteral(".bin")), record("y"));
        EXPECT_TRUE(logs.writeError().isEmpty()) << logs.writeError().toStdString();
    }
    // Nothing went anywhere else: only the nested folders and the two logs.
    QStringList files;
    // Hidden files are searched as well, so a shortened or temporary name left anywhere in the
    // nested folders is found.
    for (QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        files << it.next();
    const QStringList expected =
        row.refused ? QStringList()
                    : QStringList{base + QStringLiteral(".bin"), base + QStringLiteral(".txt")};
    // QDirIterator promises no order; sorted, .bin comes before .txt as in expected.
    files.sort();
    EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongPathTest,
    testing::Values(PathCase{"Folder300", 300, false},
                    // The folder itself still fits the system's limit; a file in it does not.
                    PathCase{"PastTheSystemLimit", 4090, true}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ---- planted links --------------------------------------------------------------

class PlantedLinkTest : public HourlyLogsTest, public testing::WithParamInterface<bool> {};

// With an existing target the danger is appending to it, with a dangling link that opening for
// writing creates the target. Both must be refused with an error that names the log, and the links
// themselves stay where they are.
TEST_P(PlantedLinkTest, LogNeverWritesThroughALink) {
    const bool targetExists = GetParam();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    for (const char* ext : {".txt", ".bin"}) {
        const QString target = elsewhere.filePath(QStringLiteral("precious") + QLatin1String(ext));
        if (targetExists) {
            ASSERT_TRUE(writeFile(target, "precious"));
        }
        ASSERT_TRUE(
            QFile::link(target, file(QStringLiteral("log_20240131_14") + QLatin1String(ext))));
    }

    logs.computeLogBase();
    logs.appendText("14:20:00> line\r\n");
    EXPECT_TRUE(logs.writeError().contains(QStringLiteral("log_20240131_14.txt")) &&
                logs.writeError().contains(QStringLiteral("symbolic link")))
        << logs.writeError().toStdString();
    // With the text log switched off, the error checked next has to come from the binary log's own
    // refusal and not from the text log's earlier one.
    settings.logText = false;
    logs.computeLogBase();
    logs.appendBinary("raw");
    EXPECT_TRUE(logs.writeError().contains(QStringLiteral("log_20240131_14.bin")))
        << logs.writeError().toStdString();

    for (const char* ext : {".txt", ".bin"}) {
        const QString target = elsewhere.filePath(QStringLiteral("precious") + QLatin1String(ext));
        if (targetExists) {
            EXPECT_EQ(readAll(target), "precious") << ext;
        } else {
            EXPECT_FALSE(QFileInfo::exists(target)) << ext << " created through a dangling link";
        }
        EXPECT_TRUE(
            QFileInfo(file(QStringLiteral("log_20240131_14") + QLatin1String(ext))).isSymLink());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PlantedLinkTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ExistingTarget" : "DanglingLink");
                         });

// ---- binary log -----------------------------------------------------------------

struct RecordCase {
    const char* name;
    int size;
    // Written out by hand rather than built with record(), so a mistake in that helper cannot hide
    // one in the log.
    QByteArray header; // empty: no record at all
};

class BinaryRecordTest : public HourlyLogsTest, public testing::WithParamInterface<RecordCase> {};

TEST_P(BinaryRecordTest, LengthThenBytesWithNoPadding) {
    const RecordCase& row = GetParam();
    QByteArray chunk(row.size, '\0');
    // As 7 and 256 share no factor, the bytes run through all 256 values before repeating, so
    // longer chunks contain NUL and bytes above 127.
    for (int i = 0; i < row.size; ++i)
        chunk[i] = static_cast<char>((i * 7 + 13) & 0xFF);

    logs.computeLogBase();
    logs.appendBinary(chunk);
    // The second record shows where the first one ends: padding would push it away from the place
    // the sizes predict. For FiveBytes the file is 4 + 5 + 5 = 14 bytes, for Empty just the 5 of
    // "Z".
    logs.appendBinary("Z");
    const QByteArray written = readAll(file(QStringLiteral("log_20240131_14.bin")));

    const QByteArray expectFirst = row.header.isEmpty() ? QByteArray() : row.header + chunk;
    EXPECT_EQ(written.size(), expectFirst.size() + 5);
    EXPECT_TRUE(written.startsWith(expectFirst));
    EXPECT_EQ(written.right(5), QByteArray("\x01\x00\x00\x00Z", 5));
}

// The lengths need one, two and three bytes: 300 is 0x012C, stored as 2C 01 00 00, and 70000 is
// 0x11170, stored as 70 11 01 00.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BinaryRecordTest,
    testing::Values(RecordCase{"Empty", 0, {}},
                    RecordCase{"FiveBytes", 5, QByteArray("\x05\x00\x00\x00", 4)},
                    RecordCase{"TwoByteLength", 300, QByteArray("\x2C\x01\x00\x00", 4)},
                    RecordCase{"ThreeByteLength", 70000, QByteArray("\x70\x11\x01\x00", 4)}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Gathered records read back as the same records, in order, written by the
// flush; those taken while the log was on still go out after it is switched
// off, and a new log base first writes what was gathered for the old hour.
TEST_F(HourlyLogsTest, GatheredRecordsAreWrittenWholeAtTheFlush) {
    const QString bin = file(QStringLiteral("log_20240131_14.bin"));
    logs.computeLogBase();
    logs.queueBinary("ab");
    logs.queueBinary(QByteArray(300, 'z'));
    EXPECT_FALSE(QFile::exists(bin)); // nothing written before the flush
    logs.flushBinary();
    const QByteArray both = QByteArray("\x02\x00\x00\x00" "ab", 6) +
                            QByteArray("\x2C\x01\x00\x00", 4) + QByteArray(300, 'z');
    EXPECT_EQ(readAll(bin), both);

    logs.queueBinary("c");
    settings.logBinary = false;
    // Whether a chunk is wanted is decided when it is queued, not at the flush: "c" came while the
    // log was on and is written, this one came after and is dropped.
    logs.queueBinary("not taken");
    logs.flushBinary();
    EXPECT_EQ(readAll(bin), both + QByteArray("\x01\x00\x00\x00" "c", 5));

    settings.logBinary = true;
    logs.queueBinary("d");
    now = at("2024-01-31 15:00:00.000");
    logs.computeLogBase(); // flushed before the hour is looked at again
    // "d" was queued at 14:20 but is written at 15:00, and a record belongs to the hour it is
    // written in, so it lands in the later file.
    EXPECT_EQ(readAll(file(QStringLiteral("log_20240131_15.bin"))),
              QByteArray("\x01\x00\x00\x00" "d", 5));
}

// ---- several copies at once ------------------------------------------------------

// Batch i of copy p: lineCount(p, i) lines "p<p> b<i> l<j> " + filler, CR LF each;
// record i of copy p: "p<p> b<i> " + filler of chunkSize(p, i) bytes in all.
int lineCount(int p, int i) {
    // Between 1 and 40 lines, worked out from p and i alone, so the parent can rebuild what each
    // child wrote without any exchange. Copy 1, batch 2: 1 + (37 + 22) % 40 = 20 lines.
    return 1 + (p * 37 + i * 11) % 40;
}
int chunkSize(int p, int i) {
    // Between 20 and 90019 bytes. The 20 leave room for the longest head used, "p3 b79 " with 7
    // characters, so chunkOf never asks filler for a negative length.
    return 20 + (p * 7919 + i * 104729) % 90000;
}
// Holds only the letters a to z as long as seed is not negative: no space, CR or LF that would
// upset the splitting when the files are checked. Seed 3 begins with "def".
QByteArray filler(int n, char seed) {
    QByteArray f(n, '\0');
    for (int k = 0; k < n; ++k)
        f[k] = static_cast<char>('a' + (seed + k) % 26);
    return f;
}
QByteArray batchOf(int p, int i) {
    QByteArray batch;
    for (int j = 0; j < lineCount(p, i); ++j)
        batch += "p" + QByteArray::number(p) + " b" + QByteArray::number(i) + " l" +
                 QByteArray::number(j) + ' ' + filler(200 + (i * 31 + j * 17) % 1000, char(j)) +
                 "\r\n";
    return batch;
}
QByteArray chunkOf(int p, int i) {
    const QByteArray head = "p" + QByteArray::number(p) + " b" + QByteArray::number(i) + ' ';
    return head + filler(chunkSize(p, i) - head.size(), char(i));
}

// Four processes write 80 batches and records each into the same two files. The order between
// copies is left open; what has to hold is that each batch stays in one piece and that each copy's
// own batches keep their order.
TEST_F(HourlyLogsTest, CopiesAppendingAtOnceNeverTearEachOthersBatches) {
    constexpr int kCopies = 4;
    constexpr int kBatches = 80;
    std::vector<pid_t> children;
    for (int p = 0; p < kCopies; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child has its own HourlyLogs, as separately started programs would, so the
            // copies can work together only through the files.
            HourlyLogs copy(settings, [this] { return now; });
            copy.computeLogBase();
            bool ok = true;
            for (int i = 0; i < kBatches; ++i) {
                copy.appendText(batchOf(p, i));
                // Looked at after each append and gathered in ok, because a later append that
                // succeeds may clear an earlier error.
                ok = ok && copy.writeError().isEmpty();
                copy.appendBinary(chunkOf(p, i));
                ok = ok && copy.writeError().isEmpty();
            }
            // _exit ends the child here. Returning would let it go on with the parent's tests, and
            // exit would run the exit handlers and flush the output buffers it inherited.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Text: each batch's lines together and whole, each copy's batches in order.
    const QList<QByteArray> lines =
        readAll(file(QStringLiteral("log_20240131_14.txt"))).split('\n');
    // The file ends with a line end, so the split leaves one empty element at the back; the loop
    // below stops before it.
    ASSERT_EQ(lines.back(), QByteArray());
    std::vector<int> nextBatch(kCopies, 0);
    for (qsizetype n = 0; n + 1 < lines.size();) {
        const QList<QByteArray> words = lines[n].split(' ');
        ASSERT_GE(words.size(), 2) << "line " << n;
        const int p = words[0].mid(1).toInt();
        ASSERT_TRUE(p >= 0 && p < kCopies) << "line " << n;
        // The first line tells which copy wrote the batch; the number comes from counting that
        // copy's batches so far. A lost, repeated or swapped batch then differs from batchOf(p, i)
        // at its first line.
        const int i = nextBatch[p]++;
        ASSERT_LT(i, kBatches);
        // Splitting at LF leaves the CR on both the expected and the written line, so the line
        // ends are compared too. A line of another copy in the middle of a batch fails here.
        for (const QByteArray& expected : batchOf(p, i).split('\n')) {
            if (expected.isEmpty()) break;
            ASSERT_LT(n + 1, lines.size());
            ASSERT_EQ(lines[n], expected) << "copy " << p << " batch " << i;
            ++n;
        }
    }
    for (int p = 0; p < kCopies; ++p)
        EXPECT_EQ(nextBatch[p], kBatches) << "copy " << p;

    // Binary: the records chain exactly to the end of the file.
    const QByteArray bin = readAll(file(QStringLiteral("log_20240131_14.bin")));
    std::fill(nextBatch.begin(), nextBatch.end(), 0);
    qsizetype pos = 0;
    while (pos < bin.size()) {
        ASSERT_LE(pos + 4, bin.size());
        const quint32 n = qFromLittleEndian<quint32>(bin.constData() + pos);
        // A torn or mixed record gives a wrong length, which points past the end of the file or at
        // bytes that do not match the expected chunk.
        ASSERT_LE(pos + 4 + qsizetype(n), bin.size());
        const QByteArray chunk = bin.mid(pos + 4, n);
        // In "p2 b5 ..." the first space is at 2, so one character from position 1 is taken and p
        // is 2.
        const int p = chunk.mid(1, chunk.indexOf(' ') - 1).toInt();
        ASSERT_TRUE(p >= 0 && p < kCopies);
        const int i = nextBatch[p]++;
        ASSERT_LT(i, kBatches);
        ASSERT_EQ(chunk, chunkOf(p, i)) << "copy " << p << " record " << i;
        pos += 4 + n;
    }
    for (int p = 0; p < kCopies; ++p)
        EXPECT_EQ(nextBatch[p], kBatches) << "copy " << p;
}

// ---- old logs --------------------------------------------------------------------

struct AgedFile {
    const char* path;
    int ageDays;
    bool deletedByTextRule;  // log_delete_old on
    // Covers all files gone after the last pass, including those the first rule removed, since the
    // passes work on the same files one after the other.
    bool deletedWithOther10; // and log_delete_other_days=10
};

TEST_F(HourlyLogsTest, DeleteOldLogsRemovesOnlyOldHourlyLogsDirectlyInTheFolder) {
    now = at("2024-03-01 12:00:00.000");
    // Besides ages on both sides of the limits, the list has names that just miss the pattern:
    // seven digits in the date, a letter in the hour, a dash for the underscore, a further
    // extension, or a subfolder. Capital letters still match. The text file of 29 days stays even
    // with otherLogsDays at 10, which covers only the other kinds.
    const std::vector<AgedFile> files = {
        {"log_20230101_10.txt", 40, true, true},
        {"LOG_20230101_11.TXT", 40, true, true},
        {"log_20240130_23.txt", 31, true, true},
        {"log_20240201_00.txt", 29, false, false},
        {"log_20240229_10.txt", 1, false, false},
        {"log_20230101_10.bin", 40, false, true},
        {"log_20240220_10.csv", 11, false, true},
        {"LOG_20240220_11.PCAPNG", 11, false, true},
        {"log_20240225_10.bin", 5, false, false},
        {"log_20230101_10.bin.bak", 40, false, false},
        {"log_20230101_10.pcap", 40, false, false},
        {"log_20230101_10.txt.bak", 40, false, false},
        {"notes.txt", 40, false, false},
        {"logbook.txt", 40, false, false},
        {"login-notes.txt", 40, false, false},
        {"log_X.txt", 40, false, false},
        {"log_2023010_10.txt", 40, false, false},
        {"log_20230101_1x.txt", 40, false, false},
        {"log_20230101-10.txt", 40, false, false},
        {"sub/log_20230101_10.txt", 40, false, false},
        {"sub/log_20230101_10.bin", 40, false, false},
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    // A folder with a log's name and an age past the limit; it has to survive all three passes.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("log_20230101_12.txt")));
    // Counts back from the test's now, not from the real date, because the files were created just
    // now and would otherwise look newer than March 2024. Access and modification time are both
    // set.
    auto setAge = [this](const QString& path, int days) {
        const time_t t = now.addSecs(-qint64(days) * 86400).toSecsSinceEpoch();
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    for (const AgedFile& f : files) {
        const QString path = file(QString::fromLatin1(f.path));
        ASSERT_TRUE(writeFile(path, "x"));
        ASSERT_TRUE(setAge(path, f.ageDays));
    }
    ASSERT_TRUE(setAge(file(QStringLiteral("log_20230101_12.txt")), 40));

    // otherLogsDays still has its default here, so neither rule may remove anything.
    settings.deleteOld = false;
    logs.deleteOldLogs();
    for (const AgedFile& f : files)
        EXPECT_TRUE(QFile::exists(file(QString::fromLatin1(f.path)))) << "settings off: " << f.path;

    settings.deleteOld = true;
    logs.deleteOldLogs();
    for (const AgedFile& f : files)
        EXPECT_EQ(QFile::exists(file(QString::fromLatin1(f.path))), !f.deletedByTextRule) << f.path;

    settings.otherLogsDays = 10;
    logs.deleteOldLogs();
    for (const AgedFile& f : files)
        EXPECT_EQ(QFile::exists(file(QString::fromLatin1(f.path))), !f.deletedWithOther10) << f.path;
    EXPECT_TRUE(QFileInfo(file(QStringLiteral("log_20230101_12.txt"))).isDir());
}

TEST_F(HourlyLogsTest, OldLogsGoAsTheHoursPassNotOnlyAtStart) {
    settings.otherLogsDays = 10;
    now = at("2024-03-01 12:30:00.000");
    const QString old = file(QStringLiteral("log_20240220_12.bin"));
    ASSERT_TRUE(writeFile(old, "x"));
    // Ten days before 12:59 on March 1, as February 2024 has 29 days. At 12:30 the file is
    // therefore 29 minutes short of the limit.
    const time_t t = at("2024-02-20 12:59:00.000").toSecsSinceEpoch();
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);

    logs.deleteOldLogs(); // at Start: 9 days and 23 hours old, kept
    logs.computeLogBase();
    EXPECT_TRUE(QFile::exists(old));
    // By now the file is 10 days and 59 seconds old, already past the limit, and stays only
    // because old logs are looked for once an hour.
    now = at("2024-03-01 12:59:59.000"); // same hour: not looked at again
    logs.computeLogBase();
    EXPECT_TRUE(QFile::exists(old));
    now = at("2024-03-01 13:00:01.000"); // the next hour: past 10 days, gone
    logs.computeLogBase();
    EXPECT_FALSE(QFile::exists(old));
}

// ---- failures ----------------------------------------------------------------------

struct Breakage {
    const char* name;
    // Plain function pointers taking the folder, so the disk cases fit the same table although
    // they ignore it.
    void (*breakIt)(const QString& folder);
    void (*repair)(const QString& folder);
    // Whether computeLogBase comes back empty after the break. A full disk leaves the folder
    // usable, so the base stays and only the writes fail.
    bool folderGone;
};

void removeFolder(const QString& folder) {
    QDir(folder).removeRecursively();
}
void makeFolder(const QString& folder) {
    QDir().mkpath(folder);
}
void fileInPlace(const QString& folder) {
    removeFolder(folder);
    writeFile(folder, "not a folder");
}
// The file has to go first, since mkpath cannot make a folder where a file has the name.
void fileBackToFolder(const QString& folder) {
    QFile::remove(folder);
    makeFolder(folder);
}
// Every write into a file fails as on a full disk ("File too large").
rlimit savedFileLimit{};
// A write past the limit raises SIGXFSZ, which ends the process by default; ignored, the write
// fails with an error instead. Lowering only the soft limit lets spaceAgain raise it again without
// special rights. The limit holds for the whole process, background thread included.
void diskFull(const QString&) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &savedFileLimit);
    rlimit none = savedFileLimit;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
}
// Must follow diskFull, which fills savedFileLimit; without it the limits set here would be zero.
// The limit is lifted before the signal gets its default back, so that no write in between can end
// the process.
void spaceAgain(const QString&) {
    setrlimit(RLIMIT_FSIZE, &savedFileLimit);
    std::signal(SIGXFSZ, SIG_DFL);
}

class FailureTest : public HourlyLogsTest, public testing::WithParamInterface<Breakage> {};

TEST_P(FailureTest, LinesAreKeptAndTheGapIsLoggedWhenWritingResumes) {
    const Breakage& row = GetParam();
    const QString folder = dir.filePath(QStringLiteral("logs"));
    makeFolder(folder);
    settings.folder = folder;
    const QString txt = folder + QStringLiteral("/log_20240131_14.txt");
    const QString bin = folder + QStringLiteral("/log_20240131_14.bin");

    // Nothing is written before the break, so removing the folder loses no data and all three rows
    // expect the same files.
    ASSERT_FALSE(logs.computeLogBase().isEmpty());
    row.breakIt(folder);

    // The tick had already taken the log path when the folder broke.
    now = at("2024-01-31 14:20:05.000");
    logs.appendText("14:20:05> kept\r\n");
    EXPECT_TRUE(logs.writeError().contains(txt)) << logs.writeError().toStdString();
    logs.appendBinary("kept");
    EXPECT_FALSE(logs.writeError().isEmpty());

    EXPECT_EQ(logs.computeLogBase().isEmpty(), row.folderGone);
    EXPECT_FALSE(logs.writeError().isEmpty()) << "the next tick still shows the failure";

    // More than the logs keep while they cannot write.
    now = at("2024-01-31 14:20:07.000");
    QByteArray flood;
    const QByteArray line = "14:20:07> " + QByteArray(40, 'f') + "\r\n";
    // Ends just above the limit, so the flood cannot be held even by itself and is lost as a
    // whole. A line has 10 + 40 + 2 = 52 bytes, which gives the count expected below.
    while (flood.size() <= HourlyLogs::kKeepLimit)
        flood += line;
    const qsizetype floodLines = flood.size() / line.size();
    logs.appendText(flood);
    // Exactly the limit in size, but "kept" is already held, so this chunk no longer fits and is
    // counted as the one lost.
    logs.appendBinary(QByteArray(HourlyLogs::kKeepLimit, 'b'));
    now = at("2024-01-31 14:20:09.000");
    // Short enough to fit beside the held line, yet lost as well: once lines are missing, a later
    // one must not be held as if nothing lay between. It makes the count floodLines + 1 and sets
    // the end of the gap to 14:20:09.
    logs.appendText("14:20:09> lost too\r\n");

    row.repair(folder);
    now = at("2024-01-31 14:20:12.000");
    // A held write need not be tried again at every tick, so ticks are repeated until the error is
    // gone. now stands still meanwhile, which is why the gap lines carry 14:20:12.
    ASSERT_TRUE(waitFor([this] {
        logs.computeLogBase();
        return logs.writeError().isEmpty();
    })) << logs.writeError().toStdString();
    logs.appendText("14:20:12> back\r\n");
    logs.appendBinary("back");
    EXPECT_EQ(logs.writeError(), QString());
    EXPECT_EQ(readAll(txt).toStdString(),
              ("14:20:05> kept\r\n"
               "14:20:12> " +
               QByteArray::number(floodLines + 1) +
               " lines could not be written to the text log between 14:20:07 and 14:20:09.\r\n"
               "14:20:12> 1 received chunk (" +
               QByteArray::number(HourlyLogs::kKeepLimit) +
               " bytes) could not be written to the binary log between 14:20:07 and "
               "14:20:07.\r\n"
               "14:20:12> back\r\n")
                  .toStdString());
    // The binary file has room for nothing but records, so its gap is told in the text log and the
    // records simply follow each other.
    EXPECT_EQ(readAll(bin), record("kept") + record("back"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailureTest,
    testing::Values(Breakage{"FolderRemoved", removeFolder, makeFolder, true},
                    Breakage{"FileInPlaceOfFolder", fileInPlace, fileBackToFolder, true},
                    Breakage{"DiskFull", diskFull, spaceAgain, false}),
    [](const testing::TestParamInfo<Breakage>& info) { return std::string(info.param.name); });

// Written in the background, a failed batch comes back with those queued
// behind it, is held like any failed write, and the log keeps its order.
TEST_F(HourlyLogsTest, InTheBackgroundAFailedWriteComesBackAndTheOrderHolds) {
    // Atomic because the callback may run on the writer's thread while the test reads the count.
    std::atomic<int> failures{0};
    logs.setBackground([&] { ++failures; });
    const QString txt = file(QStringLiteral("log_20240131_14.txt"));
    const QString bin = file(QStringLiteral("log_20240131_14.bin"));
    ASSERT_FALSE(logs.computeLogBase().isEmpty());
    writeInBackground("14:20:00> a\r\n", "a");
    EXPECT_EQ(readAll(txt), "14:20:00> a\r\n");

    diskFull({});
    logs.appendText("14:20:01> b\r\n");
    writeInBackground("14:20:02> c\r\n", "b");
    // At least one, not an exact number: how many failures are reported depends on how the batches
    // met the writer.
    EXPECT_GE(failures.load(), 1);
    // Stops at the dot because either the text or the binary log may be the one named.
    EXPECT_TRUE(logs.writeError().contains(QStringLiteral("log_20240131_14."))) << logs.writeError().toStdString();
    logs.appendText("14:20:03> d\r\n"); // held, not handed over
    spaceAgain({});

    // The tick hands the held data over again and waitIdle lets the writer finish, so writeError
    // is read after the outcome is known and not while the write is under way.
    ASSERT_TRUE(waitFor([this] {
        logs.computeLogBase();
        logs.waitIdle();
        return logs.writeError().isEmpty();
    })) << logs.writeError().toStdString();
    logs.appendText("14:20:04> e\r\n");
    logs.waitIdle();
    // The order is that of the calls: b failed, c stood behind it, d was held at once and e came
    // after the repair. Writing d or e ahead of the returned batches would swap lines.
    EXPECT_EQ(readAll(txt), "14:20:00> a\r\n14:20:01> b\r\n14:20:02> c\r\n14:20:03> d\r\n"
                            "14:20:04> e\r\n");
    EXPECT_EQ(readAll(bin), record("a") + record("b"));
}

// In the background a log file may stay open from one batch to the next; the
// next batch still goes where the path names, never into a file deleted or
// replaced meanwhile.
struct Replacement {
    const char* name;
    bool link; // the file is replaced by a link to a file elsewhere
};

class ReplacedBetweenBatchesTest : public HourlyLogsTest,
                                   public testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedBetweenBatchesTest, NextBatchFollowsThePath) {
    const Replacement row = GetParam();
    logs.setBackground({});
    const QString txt = file(QStringLiteral("log_20240131_14.txt"));
    const QString bin = file(QStringLiteral("log_20240131_14.bin"));
    ASSERT_FALSE(logs.computeLogBase().isEmpty());
    writeInBackground("14:20:00> a\r\n", "a");
    ASSERT_EQ(readAll(txt), "14:20:00> a\r\n");

    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    for (const QString& path : {txt, bin}) {
        // The writer may still have this file open. On Unix a write to a removed file succeeds and
        // the bytes vanish with it, so checking the write's result alone would not reveal the
        // loss.
        ASSERT_TRUE(QFile::remove(path));
        if (row.link) {
            const QString target = elsewhere.filePath(QFileInfo(path).fileName());
            ASSERT_TRUE(writeFile(target, "precious"));
            ASSERT_TRUE(QFile::link(target, path));
        }
    }
    writeInBackground("14:20:01> b\r\n", "b");
    // A further tick, which may try the held batches again, must not get them through the link
    // either.
    logs.computeLogBase();

    if (row.link) {
        EXPECT_TRUE(logs.writeError().contains(QStringLiteral("symbolic link")))
            << logs.writeError().toStdString();
        for (const QString& path : {txt, bin})
            EXPECT_EQ(readAll(elsewhere.filePath(QFileInfo(path).fileName())), "precious");
    } else {
        EXPECT_EQ(logs.writeError(), QString());
        // Only the second batch: the first went with the deleted file, and the new one starts
        // empty.
        EXPECT_EQ(readAll(txt), "14:20:01> b\r\n");
        EXPECT_EQ(readAll(bin), record("b"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedBetweenBatchesTest,
                         testing::Values(Replacement{"Deleted", false},
                                         Replacement{"ReplacedByALink", true}),
                         [](const testing::TestParamInfo<Replacement>& info) {
                             return std::string(info.param.name);
                         });

// A child holds the file's lock while the parent appends. The append must give up after a short
// wait, keep the lines and report the lock, and both lines must follow in order once the child has
// gone.
TEST_F(HourlyLogsTest, LockHeldByAnotherProgramIsWaitedForBrieflyAndTheLinesFollow) {
    const QString txt = file(QStringLiteral("log_20240131_14.txt"));
    // Two pipes set the order without guessing at times: the child writes to held once it has the
    // lock, and the parent writes to release when the child may end.
    int release[2];
    int held[2];
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(held), 0);
    const QByteArray name = QFile::encodeName(txt);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child creates the log file itself, so the parent meets a file that exists, is empty
        // and is locked.
        const int fd = open(name.constData(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(held[1], "L", 1);
        // Held until told, and 20 s at most: a caller that waits for the
        // lock's whole duration then shows up as slow rather than hung.
        pollfd p{release[0], POLLIN, 0};
        poll(&p, 1, 20000);
        _exit(0);
    }
    char c = 0;
    // Waits for the child's byte; appending earlier could win the race for the lock and write
    // without meeting it.
    ASSERT_EQ(read(held[0], &c, 1), 1);

    logs.computeLogBase();
    QElapsedTimer waited;
    waited.start();
    logs.appendText("14:20:00> first\r\n");
    logs.appendText("14:20:01> second\r\n");
    // Both appends together get 5 s, well above a brief wait and well below the 20 s the child may
    // hold the lock.
    EXPECT_LT(waited.elapsed(), 5000) << "waited for as long as the lock was held";
    EXPECT_TRUE(logs.writeError().contains(txt) &&
                logs.writeError().contains(QStringLiteral("locked")))
        << logs.writeError().toStdString();
    EXPECT_EQ(readAll(txt), QByteArray());

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // The lock goes when the child's descriptor is closed at its exit, so after this wait the next
    // try finds the file free.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {release[0], release[1], held[0], held[1]})
        close(fd);

    EXPECT_TRUE(waitFor([this] {
        logs.computeLogBase();
        return logs.writeError().isEmpty();
    })) << logs.writeError().toStdString();
    EXPECT_EQ(readAll(txt), "14:20:00> first\r\n14:20:01> second\r\n");
}

// Lowers the file size limit for the scope; writes past it are cut short the
// way a filling disk cuts them.
class FileSizeLimit {
public:
    // Changes the soft limit only, so the destructor can raise it again. Unlike diskFull with its
    // limit of zero, a limit inside the next write lets the first bytes through and stops the
    // rest.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_saved;
        lower.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler; the other way round a write in between
        // could end the process with SIGXFSZ.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    // False when the limit could not be set. Writes would then go through whole and the test would
    // prove nothing, so it asserts ok() first.
    bool m_ok = false;
};

TEST_F(HourlyLogsTest, WriteCutShortLeavesNoTornRecordOrBatch) {
    const QString txt = file(QStringLiteral("log_20240131_14.txt"));
    const QString bin = file(QStringLiteral("log_20240131_14.bin"));
    logs.computeLogBase();
    logs.appendText("whole\r\n");
    logs.appendBinary("whole");
    const QByteArray txtBefore = readAll(txt);
    const QByteArray binBefore = readAll(bin);
    ASSERT_EQ(binBefore, record("whole"));

    {
        // The binary file has 4 + 5 = 9 bytes, so the limit is 15. Of the next record's 104 bytes
        // 6 fit: its length and two bytes of data. The text file has 7 bytes, so 8 of the t's fit.
        FileSizeLimit limit(static_cast<rlim_t>(binBefore.size() + 6));
        ASSERT_TRUE(limit.ok());
        logs.appendBinary(QByteArray(100, 'r'));
        EXPECT_TRUE(logs.writeError().contains(bin)) << logs.writeError().toStdString();
        logs.appendText(QByteArray(100, 't') + "\r\n");
        EXPECT_TRUE(logs.writeError().contains(txt)) << logs.writeError().toStdString();
    }
    // The part that fitted has to be taken back. Left in place, a length of 100 followed by two
    // bytes would make a reader take the records after it for this one's data.
    EXPECT_EQ(readAll(bin), binBefore);
    EXPECT_EQ(readAll(txt), txtBefore);

    // Kept, and written before what follows once writing works again.
    ASSERT_TRUE(waitFor([this] {
        logs.computeLogBase();
        return logs.writeError().isEmpty();
    })) << logs.writeError().toStdString();
    logs.appendBinary("next");
    logs.appendText("next\r\n");
    EXPECT_EQ(logs.writeError(), QString());
    // 9 + 104 + 8 = 121 bytes: the record cut short appears once and whole, ahead of the later
    // one, with nothing of the first attempt in between.
    EXPECT_EQ(readAll(bin), binBefore + record(QByteArray(100, 'r')) + record("next"));
    EXPECT_EQ(readAll(txt), txtBefore + QByteArray(100, 't') + "\r\nnext\r\n");
}

} // namespace
