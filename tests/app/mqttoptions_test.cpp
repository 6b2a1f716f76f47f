/*
 * Checks the text handling behind the MQTT options and the log that numbers published lines.
 * Broker URLs, topic levels and the list of allowed commands are run through their parsers, with
 * input that must be refused or changed beside input that must pass. The SequenceLog test plays
 * several runs over real files in a temporary folder: lines are appended, records tie a line
 * number to a place in a file, and numbers are then turned back into lines.
 */
#include "core/session/mqttoptions.h"
#include "core/fleet/sequencelog.h"
#include "core/session/commandline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(MqttUrl, HostsPortsAndWhatIsRefused) {
    struct Row {
        const char* text;
        bool tls;
        const char* host;
        int port; // 0: refused
    };
    // Without a port the scheme decides: 1883 for mqtt and 8883 for mqtts. An IPv6 address needs
    // its brackets, because otherwise its last colon could also start a port. Brackets are not
    // part of the host that comes back.
    const Row rows[] = {
        {"mqtt://127.0.0.1", false, "127.0.0.1", 1883},
        {"mqtts://broker.lab", true, "broker.lab", 8883},
        {" mqtt://localhost:1884/ ", false, "localhost", 1884},
        {"mqtts://[::1]:8884", true, "::1", 8884},
        {"mqtt://[::1]", false, "::1", 1883},
        {"http://127.0.0.1", false, "", 0},
        {"mqtt://", false, "", 0},
        {"mqtt://host:0", false, "", 0},
        {"mqtt://host:65536", false, "", 0},
        {"mqtt://host:port", false, "", 0},
        {"mqtt://user:pw@host", false, "", 0},
        {"mqtt://host/topic", false, "", 0},
        {"mqtt://::1:1883", false, "", 0},
        {"mqtt://[::1", false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const MqttUrl u = ParseMqttUrl(QString::fromLatin1(r.text));
        // A refused row checks only the error, so its tls and host columns mean nothing.
        if (r.port == 0) {
            EXPECT_TRUE(u.error.contains(QStringLiteral("is no broker URL"))) << u.error.toStdString();
            continue;
        }
        EXPECT_TRUE(u.error.isEmpty()) << u.error.toStdString();
        EXPECT_EQ(u.tls, r.tls);
        EXPECT_EQ(u.host, QString::fromLatin1(r.host));
        EXPECT_EQ(u.port, r.port);
    }
    // The command line refuses what the logger could not use.
    EXPECT_EQ(ParseCommandLine({"quillon", "--headless", "--mqtt", "mqtt://h:1"}).mqtt,
              QStringLiteral("mqtt://h:1"));
    const CommandLine bad = ParseCommandLine({"quillon", "--headless", "--mqtt", "tcp://h"});
    EXPECT_TRUE(bad.exitNow);
    EXPECT_EQ(bad.exitCode, 2);
}

TEST(MqttTopics, FreeTextBecomesOneSafeLevel) {
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    const struct {
        QString in, out;
    } rows[] = {
        {QStringLiteral("usb-FTDI_FT232R_A1-if00-port0"), QStringLiteral("usb-FTDI_FT232R_A1-if00-port0")},
        {QStringLiteral("a+b#c/d"), QStringLiteral("a_b_c_d")},
        {nul, QStringLiteral("a_b")},
        {QStringLiteral("rfc2217://lab:4001"), QStringLiteral("rfc2217___lab_4001")},
        {QStringLiteral("\u00fcber"), QStringLiteral("_ber")},
        {QString(), QStringLiteral("_")},
        {QString(65536, QLatin1Char('x')), QString(64, QLatin1Char('x'))},
    };
    for (const auto& r : rows) EXPECT_EQ(TopicSafe(r.in), r.out) << r.in.left(20).toStdString();
}

TEST(MqttCommands, AllowListKeepsKnownNamesOnly) {
    QString leftOut;
    // Commas and spaces both separate. Names are lowered, empty parts vanish and a repeated name
    // counts once, at its first place.
    EXPECT_EQ(ParseMqttCommands(QStringLiteral("send, BAUD dtr,,send reboot"), &leftOut),
              (QStringList{QStringLiteral("send"), QStringLiteral("baud"), QStringLiteral("dtr")}));
    EXPECT_TRUE(leftOut.contains(QStringLiteral("reboot")));
    EXPECT_TRUE(ParseMqttCommands(QString(), &leftOut).isEmpty());
    // The call before left reboot in here, so this shows that the text is cleared each time.
    EXPECT_TRUE(leftOut.isEmpty());
}

namespace {
// A failed ASSERT leaves only this helper, and the test itself goes on. The file is closed on
// return, so the next read sees the text.
void Append(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(text);
}
} // namespace

// Numbers go on over runs and hours, and each number reads back its line.
TEST(SequenceLog, ResumesAfterTheLastRunAndReadsLinesBackAcrossHours) {
    QTemporaryDir dir;
    SequenceLog log(dir.path());
    EXPECT_EQ(log.resume(), 1);
    const QString h3 = dir.filePath(QStringLiteral("log_20270105_03.txt"));
    const QString h4 = dir.filePath(QStringLiteral("log_20270105_04.txt"));
    // Lines of a run that did not publish stay before the first record.
    Append(h3, "02:59:59> before\r\n");
    ASSERT_TRUE(log.note(h3, 1, 18));
    Append(h3, "03:00:00> a\r\n03:00:01> b\r\n");
    // Lines a and b took 1 and 2, so 3 is next.
    EXPECT_EQ(log.resume(), 3);
    // A run without a record (MQTT off) still takes numbers.
    Append(h3, "03:10:00> c\r\n");
    EXPECT_EQ(log.resume(), 4);
    ASSERT_TRUE(log.note(h4, 4, 0));
    Append(h4, "04:00:00> d\r\n04:00:01> e");
    // A last line cut short took its number too.
    EXPECT_EQ(log.resume(), 6);

    QList<QByteArray> texts;
    QList<qint64> seqs;
    for (const SequenceLog::Line& l : log.read(2, 100, 1 << 20)) {
        seqs << l.seq;
        texts << l.text;
    }
    EXPECT_EQ(seqs, (QList<qint64>{2, 3, 4, 5}));
    EXPECT_EQ(texts, (QList<QByteArray>{"03:00:01> b", "03:10:00> c", "04:00:00> d", "04:00:01> e"}));
    // Pieces read on where the last ended.
    const auto piece = log.read(4, 1, 1 << 20);
    ASSERT_EQ(piece.size(), 1);
    EXPECT_EQ(piece.first().text, QByteArray("04:00:00> d"));
    EXPECT_EQ(log.read(1, 1, 1 << 20).first().text, QByteArray("03:00:00> a"));
    // Before the first record, or a log deleted since: nothing.
    EXPECT_TRUE(log.read(0, 10, 1 << 20).isEmpty());
    QFile::remove(h4);
    EXPECT_TRUE(SequenceLog(dir.path()).read(4, 10, 1 << 20).isEmpty());
}
