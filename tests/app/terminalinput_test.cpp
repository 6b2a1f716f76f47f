// Typed keys, resend and stored texts, decided in the core without a window:
// a pseudo-terminal plays the device.
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <gtest/gtest.h>

namespace {

class TerminalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(&session->terminal(), &TerminalInput::status,
                         [this](const QString& t) { statuses << t; });
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& l, bool) {
                             for (const QByteArray& line : l)
                                 if (line.contains("> \x03")) echoed << line.mid(line.indexOf("> \x03") + 3);
                         });
    }
    void start() {
        session->start();
        ASSERT_TRUE(session->isMonitoring()) << session->port1.lastErrorText().toStdString();
    }
    TerminalInput& input() { return session->terminal(); }

    PtyPair dev;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    QStringList statuses;
    QList<QByteArray> echoed;
};

TEST_F(TerminalInputTest, KeysGoOutAsTypedInTheChosenEncoding) {
    const QString degree(QChar(0x00B0));
    const QString arrow(QChar(0x2192));
    struct Case {
        const char* name;
        bool utf8;
        QString key;
        QByteArray wire;   // empty: refused
        QString status;
    };
    const std::vector<Case> cases = {
        {"letter", false, QStringLiteral("A"), "A", QStringLiteral("Sent: A (A)")},
        {"degree in Windows-1252", false, degree, "\xB0", QStringLiteral("Sent: ") + degree + QStringLiteral(" (") + degree + QStringLiteral(")")},
        {"degree in UTF-8, named whole", true, degree, "\xC2\xB0", QStringLiteral("Sent: ") + degree + QStringLiteral(" (") + degree + QStringLiteral(")")},
        {"arrow in UTF-8", true, arrow, "\xE2\x86\x92", QStringLiteral("Sent: ") + arrow + QStringLiteral(" (") + arrow + QStringLiteral(")")},
        {"arrow has no Windows-1252 byte", false, arrow, "", QStringLiteral("Not sent: \"") + arrow + QStringLiteral("\" has no Windows-1252 byte")},
        {"control byte", false, QStringLiteral("\x1b"), "\x1b", QStringLiteral("Sent: {#1B} ({#1B})")},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.utf8 = c.utf8;
        TerminalInput fresh(*session, settings);
        QString last;
        QObject::connect(&fresh, &TerminalInput::status, [&](const QString& t) { last = t; });
        fresh.type(c.key);
        EXPECT_EQ(last, c.status);
        if (c.wire.isEmpty()) {
            EXPECT_TRUE(fresh.typedLine().isEmpty());
            EXPECT_EQ(dev.read(1, 100), QByteArray());
        } else {
            EXPECT_EQ(fresh.typedLine(), c.wire);
            EXPECT_EQ(dev.read(c.wire.size(), 2000), c.wire);
        }
    }
}

TEST_F(TerminalInputTest, EnterEndsTheLineEchoesItAndResendSendsItAgain) {
    start();
    for (const char* key : {"A", "T", "\r"})
        input().type(QString::fromLatin1(key));
    EXPECT_EQ(dev.read(3, 2000), QByteArray("AT\r"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Sent: {#0D} (AT{#0D})"));
    EXPECT_TRUE(input().typedLine().isEmpty());
    EXPECT_EQ(input().resendText(), QByteArray("AT\r"));
    session->drain();
    EXPECT_EQ(echoed, QList<QByteArray>{"AT{#0D}"});

    input().resend();
    EXPECT_EQ(dev.read(3, 2000), QByteArray("AT\r"));
    ASSERT_TRUE(WaitFor([&] { return statuses.last() == QStringLiteral("Re-sent: AT{#0D}"); }));

    // Without the echo setting, Enter still ends the line.
    session->drain();
    settings.showSent = false;
    echoed.clear();
    input().type(QStringLiteral("x\r"));
    EXPECT_EQ(dev.read(2, 2000), QByteArray("x\r"));
    session->drain();
    EXPECT_EQ(input().resendText(), QByteArray("x\r"));
    EXPECT_TRUE(echoed.isEmpty());
}

TEST_F(TerminalInputTest, WithThePortClosedKeysOnlyShowAndTextsAreNotSent) {
    input().type(QStringLiteral("o"));
    input().type(QStringLiteral("k"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Sent: k (ok)"));
    EXPECT_EQ(input().typedLine(), QByteArray("ok"));
    statuses.clear();
    input().resend();
    EXPECT_FALSE(input().sendText(QStringLiteral("ATZ"), true));
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(TerminalInputTest, StoredTextsFollowTheEncodingAndCarryTheirCr) {
    start();
    session->setSpeedText(QStringLiteral("0"));
    const QString degree = QString::fromUtf8("21\xC2\xB0" "C");
    settings.utf8 = true;
    ASSERT_TRUE(input().sendText(degree, true));
    EXPECT_EQ(dev.read(6, 2000), QByteArray("21\xC2\xB0" "C\r"));
    ASSERT_TRUE(WaitFor([&] { return statuses.contains(QStringLiteral("Sent: ") + degree + QStringLiteral("{#0D}")); }));
    settings.utf8 = false;
    ASSERT_TRUE(input().sendText(degree, false));
    EXPECT_EQ(dev.read(4, 2000), QByteArray("21\xB0" "C"));
    statuses.clear();
    EXPECT_FALSE(input().sendText(QString(QChar(0x2192)), true));
    EXPECT_EQ(statuses, QStringList{TerminalInput::refusalText(QChar(0x2192))});
    EXPECT_EQ(dev.read(1, 100), QByteArray());
}

} // namespace
