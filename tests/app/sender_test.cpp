// Sending through the session to a pseudo-terminal: pacing, echo, the relay
// mirror, interleaved sends and a port that goes away part way.
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"
#include "tests/util/ptyreader.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Runs a Session on a pseudo-terminal: the session opens the slave end as its port, and the test
// reads the master end as the device would. A test sends through the session and compares the
// bytes that arrive with the result, the echoed lines and the status texts. The echo arrives
// through linesReady, so the session is drained before sentLines is checked, while statuses are
// filled straight from their signal. The session goes on reading the settings after SetUp, which
// lets a test change the port, the relay or the encoding later.
class SenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        // Sleeps the monitor asks for return at once. The pauses between sent bytes do not go
        // through here: the pacing test measures them in real time.
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(session.get(), &Session::linesReady, [this](const QList<QByteArray>& l) {
            // Only lines marked \x03 are sent lines. Skipping three characters drops "> " and the
            // marker, so a stamp followed by "> \x03AT{#0D}" is kept as "AT{#0D}".
            for (const QByteArray& line : l)
                if (line.contains("> \x03")) sentLines << line.mid(line.indexOf("> \x03") + 3);
        });
        QObject::connect(session.get(), &Session::sendStatus,
                         [this](const QString& t) { statuses << t; });
    }
    void start() {
        session->start();
        ASSERT_TRUE(session->isMonitoring()) << session->port1.lastErrorText().toStdString();
    }
    // Sends and waits for the result.
    Sender::Result send(const QByteArray& text, int waitMs = 10000) {
        std::optional<Sender::Result> r;
        session->sendText(text, [&r](const Sender::Result& res) { r = res; });
        EXPECT_TRUE(WaitFor([&] { return r.has_value(); }, waitMs));
        // Hands the echo to linesReady now, so that callers can compare sentLines right after this
        // returns.
        session->drain();
        // After a timeout the wait above has already failed the test; this result spares the
        // caller from reading an empty optional.
        return r.value_or(Sender::Result{Sender::Outcome::NotOpen, -1, {}});
    }

    PtyPair dev;
    PlainLiveSettings settings;
    // Declared after the settings so that it is destroyed before them, as it reads them while it
    // lives.
    std::unique_ptr<Session> session;
    QList<QByteArray> sentLines;
    QStringList statuses;
};

TEST(SpeedText, WholeNumbersAsTheyAreAnythingElseOneMs) {
    // The whole text has to be a number: "2.5" gives 1, not 2. Zero and negative numbers pass
    // through unchanged.
    const struct {
        const char* text;
        int pause;
    } rows[] = {{"2", 2}, {"0", 0}, {"-5", -5}, {"250", 250}, {"abc", 1}, {"", 1}, {"2.5", 1}};
    for (const auto& r : rows)
        EXPECT_EQ(PauseFromSpeedText(QString::fromLatin1(r.text)), r.pause) << r.text;
}

TEST_F(SenderTest, BytesGoOutInOrderWithTheSpeedPauseAndOneEchoAfterTheLast) {
    start();
    PtyReader reader(dev.masterFd());
    session->setSpeedText(QStringLiteral("25"));
    // Taken before the send, so time lost on the way in can only lengthen the measured times,
    // never break the lower bound.
    const auto t0 = steady_clock::now();
    const Sender::Result r = send("AT\r");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.written, 3);
    ASSERT_TRUE(WaitFor([&] { return reader.size() == 3; }));
    EXPECT_EQ(reader.bytes(), QByteArray("AT\r"));
    // Byte k leaves no sooner than k pauses after the start. The reader's
    // stamps may come late on a busy machine (two bytes can share a read), so
    // they are held to that bound, not to the gap between two of them.
    const auto a = reader.arrivals();
    // Byte 0 has no pause before it, so the check starts at 1; byte 2, for example, may not arrive
    // before 50000 microseconds.
    for (size_t k = 1; k < a.size(); ++k)
        EXPECT_GE(duration_cast<microseconds>(a[k].at - t0).count(), 25000 * qint64(k)) << k;
    EXPECT_EQ(sentLines, QList<QByteArray>{"AT{#0D}"});
    EXPECT_EQ(statuses, QStringList{QStringLiteral("MSent: AT{#0D}")});
}

TEST_F(SenderTest, SpeedZeroWritesEverythingAtOnceByteExact) {
    start();
    PtyReader reader(dev.masterFd());
    session->setSpeedText(QStringLiteral("0"));
    QByteArray all;
    // Each run of 256 bytes holds every byte value once, as 7 is odd, and starts one higher than
    // the run before: byte 256 is 1793, which is 1 as a char. A lost, repeated or swapped run
    // therefore shows in the comparison.
    for (int i = 0; i < 64 * 1024; ++i)
        all.append(char(i * 7 + i / 256));
    EXPECT_TRUE(send(all).ok());
    ASSERT_TRUE(WaitFor([&] { return reader.size() >= all.size(); }));
    EXPECT_EQ(reader.bytes(), all);
    // The 65536 bytes are echoed as one line, however long.
    EXPECT_EQ(sentLines.size(), 1);
}

// For callers that go on at once: written, echoed and answered before it
// returns.
TEST_F(SenderTest, SendAtOnceIsDoneWhenItReturns) {
    EXPECT_EQ(session->sending().sendAtOnce("AT").outcome, Sender::Outcome::NotOpen);
    EXPECT_TRUE(statuses.isEmpty());
    start();
    const Sender::Result r = session->sending().sendAtOnce("AT\r");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.written, 3);
    // Checked with neither a wait nor a drain: the status has to be emitted inside the call.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("MSent: AT{#0D}")});
    EXPECT_EQ(dev.read(3, 2000), QByteArray("AT\r"));
    // One write, echoed in pieces.
    const QByteArray seventy(70, 'q');
    // The second argument limits the echoed piece, not the write: 70 bytes show as lines of 32, 32
    // and 6.
    EXPECT_EQ(session->sending().sendAtOnce(seventy, 32).written, 70);
    EXPECT_EQ(dev.read(70, 2000), seventy);
    session->drain();
    EXPECT_EQ(sentLines,
              (QList<QByteArray>{"AT{#0D}", seventy.left(32), seventy.left(32), seventy.left(6)}));
}

TEST_F(SenderTest, NothingHappensWhileNoPortIsOpen) {
    // The callback still comes when nothing can be sent; without it this would wait until the
    // timeout.
    const Sender::Result r = send("AT\r");
    EXPECT_EQ(r.outcome, Sender::Outcome::NotOpen);
    EXPECT_TRUE(sentLines.isEmpty());
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(SenderTest, AnEmptyTextStillEchoesAnEmptySentLine) {
    start();
    EXPECT_TRUE(send("").ok());
    // A list with one empty line, which is not the same as an empty list.
    EXPECT_EQ(sentLines, QList<QByteArray>{""});
    EXPECT_EQ(statuses, QStringList{QStringLiteral("MSent: ")});
}

TEST_F(SenderTest, SendsInFlightGoOutWholeOneAfterTheOtherInTheOrderAsked) {
    start();
    PtyReader reader(dev.masterFd());
    // Eight bytes at 5 ms keep the first send in flight while the calls below are made.
    session->setSpeedText(QStringLiteral("5"));
    QList<int> done;
    session->sendText("abcdefgh", [&](const Sender::Result& r) { done << (r.ok() ? 1 : -1); });
    // A key typed, a sharing program's bytes and an unpaced send meanwhile:
    // each waits for the sends before it, none lands inside one.
    session->writeTyped("K");
    session->setSpeedText(QStringLiteral("0"));
    session->sendText("12345678", [&](const Sender::Result& r) { done << (r.ok() ? 2 : -2); });
    // It cannot finish at once behind other sends, so it is turned down and not queued: X is
    // missing from the bytes compared below.
    EXPECT_EQ(session->sending().sendAtOnce("X").outcome, Sender::Outcome::Waiting);
    EXPECT_TRUE(statuses.contains(QStringLiteral("2 send(s) waiting for the one in flight")))
        << statuses.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(WaitFor([&] { return done.size() == 2; }));
    // 8 bytes, the typed K and 8 more.
    ASSERT_TRUE(WaitFor([&] { return reader.size() == 17; }));
    EXPECT_EQ(reader.bytes(), QByteArray("abcdefghK12345678"));
    EXPECT_EQ(done, (QList<int>{1, 2}));
    EXPECT_EQ(session->sending().busy(), 0);
    // Idle again: a send of one piece is written at once.
    EXPECT_TRUE(session->sending().sendAtOnce("Z").ok());
    ASSERT_TRUE(WaitFor([&] { return reader.size() == 18; }));
    session->drain();
    // The two texts and Z. The typed K and the X turned down leave no sent line.
    EXPECT_EQ(sentLines.size(), 3);
}

TEST_F(SenderTest, WithTheRelayOnEachByteReachesBothPortsAndOnlyThen) {
    PtyPair dev2;
    settings.tunneling = true;
    settings.port2 = dev2.slavePath();
    start();
    ASSERT_TRUE(session->port2.isOpen());
    PtyReader reader1(dev.masterFd());
    PtyReader reader2(dev2.masterFd());
    session->setSpeedText(QStringLiteral("3"));
    session->setRelayOn(true);
    EXPECT_TRUE(send("xyz\r").ok());
    session->setRelayOn(false);
    EXPECT_TRUE(send("only1").ok());
    ASSERT_TRUE(WaitFor([&] { return reader1.size() == 9; }));
    EXPECT_EQ(reader1.bytes(), QByteArray("xyz\ronly1"));
    // At least 4, not exactly 4, so that a surplus byte fails the comparison below and not this
    // wait.
    ASSERT_TRUE(WaitFor([&] { return reader2.size() >= 4; }));
    WaitFor([] { return false; }, 100); // a stray mirrored byte would arrive meanwhile
    EXPECT_EQ(reader2.bytes(), QByteArray("xyz\r"));
}

TEST_F(SenderTest, TheSentStatusReadsTheBytesInTheChosenEncoding) {
    start();
    session->setSpeedText(QStringLiteral("0"));
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape.
    const QString degrees = QString::fromUtf8("MSent: 21\xC2\xB0"
                                              "C{#0D}");
    settings.utf8 = true;
    EXPECT_EQ(session->terminal().encode(QString::fromUtf8("21\xC2\xB0"
                                                    "C")),
              QByteArray("21\xC2\xB0"
                         "C"));
    ASSERT_TRUE(send(QByteArray("21\xC2\xB0"
                                "C\r"))
                    .ok());
    // Changed while monitoring runs: the degree sign is now the single byte B0, yet the status
    // must read the same as before.
    settings.utf8 = false;
    EXPECT_EQ(session->terminal().encode(QString::fromUtf8("21\xC2\xB0"
                                                    "C")),
              QByteArray("21\xB0"
                         "C"));
    ASSERT_TRUE(send(QByteArray("21\xB0"
                                "C\r"))
                    .ok());
    EXPECT_EQ(statuses, (QStringList{degrees, degrees}));
    // 6 bytes from the UTF-8 send and 5 from the other.
    EXPECT_EQ(dev.read(11), QByteArray("21\xC2\xB0"
                                       "C\r21\xB0"
                                       "C\r"));
}

TEST_F(SenderTest, APortGoneHalfWayEndsTheSendAsAFailureLoggingWhatWasWritten) {
    for (const bool vanish : {false, true}) {
        SCOPED_TRACE(vanish ? "device vanished" : "monitoring stopped");
        // A fresh terminal for each round, while the session is the same one started again.
        PtyPair d;
        settings.port = d.slavePath();
        sentLines.clear();
        statuses.clear();
        start();
        QStringList errors;
        const auto connection = QObject::connect(session.get(), &Session::errorReported,
                                                 [&](const QString& e) { errors << e; });
        session->setSpeedText(QStringLiteral("20"));
        std::optional<Sender::Result> r;
        // At 20 ms a byte this takes about 4 seconds, so the port goes away long before the end.
        session->sendText(QByteArray(200, 'x'), [&r](const Sender::Result& res) { r = res; });
        ASSERT_EQ(d.read(3).size(), 3);
        if (vanish) {
            d.closeSlaveKeeper();
            d.closeMaster();
        } else {
            session->stop();
        }
        ASSERT_TRUE(WaitFor([&] { return r.has_value(); }));
        EXPECT_EQ(r->outcome, Sender::Outcome::PortClosed);
        // More bytes may leave between the read of three and the close, so only a range can be
        // expected.
        EXPECT_GE(r->written, 3);
        EXPECT_LT(r->written, 200);
        session->drain();
        // What reached the device is a sent line, and one line says the rest did not.
        ASSERT_EQ(sentLines.size(), 1);
        EXPECT_EQ(sentLines[0], QByteArray(int(r->written), 'x'));
        // Filtered because losing the device may report errors of its own; only the one about the
        // send is counted.
        EXPECT_TRUE(errors.filter(QStringLiteral("Send stopped after %1 of 200 bytes").arg(r->written))
                        .size() == 1)
            << errors.join(QLatin1Char('|')).toStdString();
        // The lambda refers to this round's errors list, so it must be disconnected before the
        // list goes out of scope.
        QObject::disconnect(connection);
        // The "MSent" status belongs to completed sends only.
        EXPECT_TRUE(statuses.isEmpty());
        EXPECT_EQ(session->sending().busy(), 0);
    }
}

} // namespace
