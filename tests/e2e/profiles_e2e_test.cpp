// Profiles end to end: two boards behind by-id style links, each with its
// own profile, opened by `quillon --headless` with their own baud rate, line
// end and answers; a profile named on the command line or in a service's
// settings; one that does not exist.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Profile NAME: by-id name, baud rate, line end, the answer to "ping".
QByteArray profileText(const char* name, const char* byId, int baud, int lineEnd,
                       const char* answer, const QString& logDir) {
    const QByteArray n(name);
    return "\n[profile." + n + "]\nby_id=" + byId + "\n[profile." + n +
           ".f_settings]\nlog_enable=1\nlog_folder=" + logDir.toLocal8Bit() +
           "\nbaudrate=" + QByteArray::number(baud) + "\nline_end=" + QByteArray::number(lineEnd) +
           "\nanswer_rules_on=1\nanswer_rules=1\nanswer_rule0_when=ping\nanswer_rule0_send=" +
           answer + "\nanswer_rule0_line_end=1\ncolor_rules=1\ncolor_rule0=#FF0000 " + answer +
           "\n";
}

class ProfilesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok() && b.ok() && links.isValid());
        ASSERT_TRUE(QDir(links.path()).mkpath(QStringLiteral("by-id")));
        linkA = links.filePath(QStringLiteral("by-id/usb-Board_A_123-if00"));
        linkB = links.filePath(QStringLiteral("by-id/usb-Board_B_456-if00"));
        ASSERT_TRUE(QFile::link(a.slavePath(), linkA));
        ASSERT_TRUE(QFile::link(b.slavePath(), linkB));
    }
    void writeProfiles(QuillonProcess& q, const QByteArray& extra = {}) {
        QFile f(q.dataDir() + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(extra + profileText("boardA", "usb-Board_A_123-if00", 9600, 2, "pongA", q.logDir()) +
                profileText("boardB", "usb-Board_B_456-if00", 57600, 3, "pongB", q.logDir()));
    }
    PtyPair a, b;
    QTemporaryDir links;
    QString linkA, linkB;
};

TEST_F(ProfilesEndToEnd, EachBoardOpensWithItsOwnProfileHeadless) {
    struct Case {
        PtyPair* dev;
        QString port;
        QStringList extra;
        QByteArray started;
        QByteArray answer;
    } cases[] = {
        {&a, linkA, {}, ", 9600, 8, N, 1, profile boardA).", "pongA\n"},
        {&b, linkB, {}, ", 57600, 8, N, 1, profile boardB).", "pongB\r\n"},
        // Named on the command line: the device as given, no link needed.
        {&b, b.slavePath(), {QStringLiteral("--profile"), QStringLiteral("boardA")},
         ", 9600, 8, N, 1, profile boardA).", "pongA\n"},
    };
    for (const Case& c : cases) {
        QuillonProcess q;
        q.separateChannels();
        writeProfiles(q);
        ASSERT_TRUE(q.start(QStringList{QStringLiteral("--headless"), c.port} + c.extra));
        ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.standardError().constData();
        ASSERT_TRUE(q.waitForLog(c.started)) << q.textLog().constData();
        ASSERT_TRUE(c.dev->write("ping\n"));
        EXPECT_EQ(c.dev->read(c.answer.size()), c.answer) << c.port.toStdString();
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0) << q.standardError().constData();
        EXPECT_EQ(q.standardError(), QByteArray());
    }
}

TEST_F(ProfilesEndToEnd, TheWindowOpensEachBoardWithItsProfileToo) {
    struct Case {
        PtyPair* dev;
        QStringList args;
        QByteArray started;
        QByteArray answer;
    } cases[] = {
        {&b, {linkB}, ", 57600, 8, N, 1, profile boardB).", "pongB\r\n"},
        {&a, {a.slavePath(), QStringLiteral("--profile"), QStringLiteral("boardB")},
         ", 57600, 8, N, 1, profile boardB).", "pongB\r\n"},
        {&a, {linkA}, ", 9600, 8, N, 1, profile boardA).", "pongA\n"},
    };
    for (const Case& c : cases) {
        QuillonProcess q; // offscreen
        writeProfiles(q);
        ASSERT_TRUE(q.start(c.args + QStringList{QStringLiteral("--start")}));
        ASSERT_TRUE(q.waitForLog(c.started)) << q.textLog().constData() << q.output().constData();
        ASSERT_TRUE(c.dev->write("ping\n"));
        EXPECT_EQ(c.dev->read(c.answer.size()), c.answer) << c.args.join(' ').toStdString();
        EXPECT_TRUE(q.stop());
    }
}

TEST_F(ProfilesEndToEnd, AServicesSettingsNameTheProfileAndAMissingOneIsRefused) {
    {
        // The settings file a service reads names its profile; the port is
        // the service's own.
        QuillonProcess q;
        q.separateChannels();
        writeProfiles(q);
        QFile f(q.dataDir() + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n[f_settings_0]\nprofile=boardB\n");
        f.close();
        ASSERT_TRUE(q.start({QStringLiteral("--headless"), QStringLiteral("--settings"),
                             q.dataDir() + QStringLiteral("/settings.ini"), a.slavePath()}));
        ASSERT_TRUE(q.waitForLog(", 57600, 8, N, 1, profile boardB).")) << q.standardError().constData();
        ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    }
    QuillonProcess q;
    q.separateChannels();
    writeProfiles(q);
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), QStringLiteral("--profile"),
                         QStringLiteral("boardC"), a.slavePath()}));
    EXPECT_EQ(q.waitForExitCode(), 2);
    EXPECT_TRUE(q.standardError().contains("There is no profile boardC")) << q.standardError().constData();
}

TEST_F(ProfilesEndToEnd, AHostileProfileSectionNeitherCrashesNorEscapesItsBounds) {
    QuillonProcess q;
    q.separateChannels();
    QByteArray hostile = "[profile.evil]\nby_id=usb-Board_A_123-if00\nusb_vendor=99999999\n"
                         "[profile.evil.f_settings]\nbaudrate=-5\ndatasize=1000\nline_end=99\n"
                         "color_rules=2147483647\nanswer_rules=2147483647\nanswer_rules_on=1\n"
                         "count=2147483647\n[profile.evil.f_main]\nqs0s=x\ndonate_url=http://x\n";
    for (int i = 0; i < 300; ++i) hostile += "[profile.p" + QByteArray::number(i) + "]\n";
    hostile += "[profile.\x01\xff]\n[profile." + QByteArray(5000, 'n') + "]\n";
    {
        QFile f(q.dataDir() + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(hostile);
    }
    // A vendor id that is no USB id matches nothing, so the port opens with
    // the copy's own settings; the notices go to standard error.
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), linkA}));
    ASSERT_TRUE(q.waitForLog("Monitoring started (" + linkA.toLocal8Bit() + ", 115200, 8, N, 1)."))
        << q.standardError().constData() << q.textLog().constData();
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
    EXPECT_TRUE(q.standardError().contains("profiles")) << q.standardError().constData();

    // Named, its values meet the readers' bounds: the baud rate is refused
    // with a clear error, not a crash.
    QuillonProcess named;
    named.separateChannels();
    {
        QFile f(named.dataDir() + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(hostile);
    }
    ASSERT_TRUE(named.start({QStringLiteral("--headless"), QStringLiteral("--profile"),
                             QStringLiteral("evil"), linkA}));
    const int code = named.waitForExitCode(20000);
    EXPECT_GE(code, 0) << "crashed or hung";
    EXPECT_FALSE(named.standardError().isEmpty());
}

} // namespace
