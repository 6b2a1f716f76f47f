// `quillon --headless` on ports served over the network by ser2net, their far
// side a pseudo-terminal: lines with their stamps, the line settings reaching
// the device, the relay with a network port on either side, and the loss line
// when the server stops.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"
#include "tests/util/ser2net.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Returns the output speed as a termios code such as B57600, not as a plain number. A device that
// can't be opened gives 0, which equals neither speed the test expects.
speed_t slaveSpeed(const QString& path) {
    termios t{};
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    ::tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

bool hasStampedLine(const QByteArray& text, const QString& payload) {
    return QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d> ") +
                                  QRegularExpression::escape(payload) + QStringLiteral("\r?$"),
                              QRegularExpression::MultilineOption)
        .match(QString::fromLatin1(text))
        .hasMatch();
}

struct Kind {
    const char* name;
    Ser2net::Kind kind;
};
const Kind kKinds[] = {{"rfc2217", Ser2net::Rfc2217}, {"tcp", Ser2net::Raw}};

TEST(NetworkPortHeadless, DeviceLinesWithStampsSettingsTheLossAndTheReturn) {
    for (const Kind& k : kKinds) {
        PtyPair dev;
        ASSERT_TRUE(dev.ok());
        Ser2net server(dev.slavePath(), k.kind);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        QuillonProcess q;
        // Must come before start(): with merged channels standardError() would stay empty in the
        // failure messages below.
        q.separateChannels();
        ASSERT_TRUE(q.start({QStringLiteral("--headless"), server.deviceName(),
                             QStringLiteral("--baud"), QStringLiteral("57600")}));
        ASSERT_TRUE(q.waitForLog("Monitoring started (" + server.deviceName().toLatin1() +
                                 ", 57600, 8, N, 1)."))
            << k.name << ": " << q.standardError().constData();
        // The log line above names 57600 for both kinds, so only the device's own speed shows
        // whether the setting got through. The change may land after that line, hence the wait.
        if (k.kind == Ser2net::Rfc2217)
            EXPECT_TRUE(WaitFor([&] { return slaveSpeed(dev.slavePath()) == B57600; })) << k.name;
        else // the raw kind carries no settings: the device keeps ser2net's own
            EXPECT_EQ(slaveSpeed(dev.slavePath()), speed_t(B9600)) << k.name;

        // 0xff is the Telnet escape byte, which RFC 2217 doubles on the wire; the log must hold it
        // once.
        ASSERT_TRUE(dev.write("reading 42\xff\n"));
        ASSERT_TRUE(q.waitForLog("> reading 42\xff\r\n")) << k.name;
        EXPECT_TRUE(hasStampedLine(q.textLog(), QStringLiteral("reading 42\u00ff")))
            << k.name << ": " << q.textLog().constData();

        // Only the server goes; the pseudo-terminal stays open, so the restarted server finds the
        // same device behind it.
        server.stop();
        const QByteArray loss = "> ERROR: Device " + server.deviceName().toLatin1() +
                                " lost: connection closed by the server. Waiting for it to come "
                                "back.\r\n";
        EXPECT_TRUE(q.waitForLog(loss)) << k.name << ": " << q.textLog().constData();

        // The server back on the same port: monitoring goes on by itself.
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        ASSERT_TRUE(q.waitForLog("> Device back: monitoring resumed (" +
                                 server.deviceName().toLatin1() + ", 57600, 8, N, 1).\r\n"))
            << k.name << ": " << q.textLog().constData();
        ASSERT_TRUE(dev.write("after return\n"));
        EXPECT_TRUE(q.waitForLog("> after return\r\n")) << k.name;
        // The lines are counted after the exit, when the log no longer grows. A program that
        // logged a line per failed retry would give more than one.
        q.signalAndWait(SIGTERM);
        EXPECT_EQ(q.textLog().count(loss), 1) << k.name;
        EXPECT_EQ(q.textLog().count("Device back"), 1) << k.name;
    }
}

// The relay between two ports, the network one first or second.
TEST(NetworkPortHeadless, RelayWithANetworkPortOnEitherSide) {
    for (const Kind& k : kKinds) {
        for (const bool networkFirst : {true, false}) {
            PtyPair local, remote;
            ASSERT_TRUE(local.ok() && remote.ok());
            Ser2net server(remote.slavePath(), k.kind);
            ASSERT_TRUE(server.start()) << server.errorText().toStdString();
            // These follow the program's port order. With networkFirst, first is remote, whose
            // slave the server holds, and firstName is the server's name; otherwise first is local
            // and is opened by its path.
            PtyPair& first = networkFirst ? remote : local;
            PtyPair& second = networkFirst ? local : remote;
            const QString firstName = networkFirst ? server.deviceName() : local.slavePath();
            const QString secondName = networkFirst ? local.slavePath() : server.deviceName();
            const std::string what = std::string(k.name) + (networkFirst ? " first" : " second");

            QuillonProcess q;
            q.separateChannels();
            q.setSettings({QStringLiteral("tunnel_enable=1"), QStringLiteral("port2=") + secondName});
            ASSERT_TRUE(q.start({QStringLiteral("--headless"), firstName}));
            ASSERT_TRUE(q.waitForLog("2nd port opened (" + secondName.toLatin1() + ")."))
                << what << ": " << q.textLog().constData() << q.standardError().constData();

            QByteArray there = "one \xff way\n";
            ASSERT_TRUE(first.write(there));
            // The relayed bytes must arrive unchanged, with a bare line feed and no stamp, while
            // the log lines checked below end in CR LF and carry 1> or 2> for the port they came
            // from.
            EXPECT_EQ(second.read(there.size()), there) << what;
            QByteArray back = "and \xff back\n";
            ASSERT_TRUE(second.write(back));
            EXPECT_EQ(first.read(back.size()), back) << what;
            EXPECT_TRUE(q.waitForLog("> 1> one \xff way\r\n")) << what;
            EXPECT_TRUE(q.waitForLog("> 2> and \xff back\r\n")) << what;
            EXPECT_EQ(q.signalAndWait(SIGTERM), 0) << what << ": " << q.standardError().constData();
        }
    }
}

} // namespace
