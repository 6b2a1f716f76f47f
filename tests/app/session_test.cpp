// The session without any window: a pseudo-terminal plays the device, the
// test reads what reaches the text and binary logs and the signals.
#include "tests/util/plainlivesettings.h"
#include "core/session/session.h"
#include "tests/util/ptypair.h"
#include "core/session/sendtext.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTimer>
#include <chrono>
#include <random>
#include <thread>
#include <gtest/gtest.h>

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        ASSERT_TRUE(dir.isValid());
        settings.port = dev.slavePath();
        settings.folder = dir.path();
        settings.logText = true;
        settings.logBinary = true;
        settings.deleteOld = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        // Kept as the list keeps them: a folded repeat replaces the last line.
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& l, bool replacesLast) {
                             if (replacesLast) {
                                 ++replaced;
                                 if (!shown.isEmpty()) shown.removeLast();
                             }
                             shown += l;
                         });
        QObject::connect(session.get(), &Session::linesCollected,
                         [this](const QList<QByteArray>& l) { collected += l; });
        QObject::connect(session.get(), &Session::monitoringChanged,
                         [this](bool on) { monitoring = on; });
    }

    void start() {
        session->start();
        if (!session->isMonitoring()) session->drain();
        // A failed open closes the port again, which clears its error: the
        // reason is in the lines shown.
        ASSERT_TRUE(session->isMonitoring()) << shown.join('\n').toStdString();
        ASSERT_TRUE(monitoring);
    }

    // The text log's lines with the time stamps cut off ("> " and after).
    QList<QByteArray> textLog() {
        QFile f(session->logBase() + QStringLiteral(".txt"));
        QList<QByteArray> out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            EXPECT_TRUE(line.endsWith('\r'));
            const QByteArray l = line.chopped(1);
            out << l.mid(l.indexOf("> ") + 2);
        }
        return out;
    }
    QByteArray binaryLog() {
        QFile f(session->logBase() + QStringLiteral(".bin"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = f.readAll();
        QByteArray bytes;
        for (qsizetype at = 0; at + 4 <= all.size();) {
            const quint32 n = qFromLittleEndian<quint32>(all.constData() + at);
            bytes += all.mid(at + 4, n);
            at += 4 + n;
        }
        return bytes;
    }
    // Waits until the text log holds a line equal to want.
    bool logged(const QByteArray& want, int ms = 5000) {
        return WaitFor([&] { return textLog().contains(want); }, ms);
    }

    PtyPair dev;
    QTemporaryDir dir;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    QList<QByteArray> shown, collected;
    int replaced = 0;
    bool monitoring = false;
};

TEST_F(SessionTest, BytesReachTheTextAndBinaryLogsAndTheView) {
    start();
    const QByteArray sent("hello\r\nworld\n\x07tail");
    ASSERT_TRUE(dev.write(sent));
    ASSERT_TRUE(logged("world"));
    EXPECT_EQ(textLog().mid(1), (QList<QByteArray>{"hello", "", "world"}));
    EXPECT_TRUE(textLog().first().startsWith("Monitoring started ("));
    EXPECT_EQ(binaryLog(), sent);
    // The view gets the stored lines with their marker; the log has none.
    ASSERT_GE(shown.size(), 4);
    EXPECT_TRUE(shown.last().endsWith("> \x01world"));

    session->stop();
    EXPECT_FALSE(monitoring);
    session->drain();
    EXPECT_EQ(textLog().mid(4), (QList<QByteArray>{"{#07}tail", "Monitoring stopped."}));
}

// Stamps that measure, on a pty with lines at known times; the reply time of
// a device that answers 250 ms after AT.
TEST_F(SessionTest, StampsSincePreviousLineAndReplyTime) {
    settings.timeStamps = int(StampForm::SincePrevious);
    settings.millis = true;
    QStringList statuses;
    QObject::connect(session.get(), &Session::sendStatus,
                     [&](const QString& text) { statuses << text; });
    start();
    ASSERT_TRUE(dev.write("a\n"));
    ASSERT_TRUE(logged("a"));
    WaitFor([] { return false; }, 300);
    ASSERT_TRUE(dev.write("b\nc\n")); // one read: c comes with b
    ASSERT_TRUE(logged("c"));
    const auto stampOf = [&](const QByteArray& payload) -> double {
        for (const QByteArray& l : shown)
            if (l.endsWith("\x01" + payload)) {
                EXPECT_TRUE(l.startsWith('+')) << l.constData();
                return l.mid(1, l.indexOf("> ") - 1).toDouble();
            }
        ADD_FAILURE() << "no line " << payload.constData();
        return -1;
    };
    EXPECT_GE(stampOf("b"), 0.300);
    EXPECT_LT(stampOf("b"), 0.600);
    EXPECT_LT(stampOf("c"), 0.005);

    session->sendText("AT\r");
    ASSERT_EQ(dev.read(3), QByteArray("AT\r"));
    WaitFor([] { return false; }, 250);
    ASSERT_TRUE(dev.write("OK\r\n"));
    ASSERT_TRUE(WaitFor([&] {
        return !statuses.isEmpty() && statuses.last().startsWith(QStringLiteral("Reply after"));
    }));
    const QString reply = statuses.last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Reply after 0\\.2[5-9]\\d s$")).match(reply).hasMatch())
        << reply.toStdString();
    // Only the first data after a sent line count.
    const qsizetype count = statuses.size();
    ASSERT_TRUE(dev.write("more\r\n"));
    ASSERT_TRUE(logged("more"));
    EXPECT_EQ(statuses.size(), count);
}

// Each stamp form on a pty, one line 300 ms after the one before; the view
// and the text log get the same stamp.
TEST_F(SessionTest, EachStampFormReachesTheViewAndTheTextLog) {
    settings.millis = true;
    start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    struct Case {
        StampForm form;
        const char* pattern;
    } const cases[] = {
        {StampForm::TimeOfDay, R"(^\d\d:\d\d:\d\d\.\d{3}$)"},
        {StampForm::SincePrevious, R"(^\+0\.\d{3}$)"},
        {StampForm::SinceStart, R"(^\d+\.\d{3}$)"},
        {StampForm::DateTime, R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)"},
    };
    for (const Case& c : cases) {
        settings.timeStamps = int(c.form);
        WaitFor([] { return false; }, 300);
        const QByteArray payload = "form " + QByteArray::number(int(c.form));
        const qint64 elapsed = sinceStart.elapsed();
        ASSERT_TRUE(dev.write(payload + "\n"));
        ASSERT_TRUE(logged(payload));
        const auto line = std::find_if(shown.cbegin(), shown.cend(), [&](const QByteArray& l) {
            return l.endsWith("\x01" + payload);
        });
        ASSERT_NE(line, shown.cend());
        const QByteArray stamp = line->left(line->indexOf("> "));
        EXPECT_TRUE(QRegularExpression(QLatin1String(c.pattern)).match(QLatin1String(stamp)).hasMatch())
            << stamp.constData();
        switch (c.form) {
        case StampForm::TimeOfDay: {
            const QTime t = QTime::fromString(QLatin1String(stamp), QStringLiteral("HH:mm:ss.zzz"));
            EXPECT_LT(std::abs(t.msecsTo(QTime::currentTime())), 2000) << stamp.constData();
            break;
        }
        case StampForm::SincePrevious:
            EXPECT_GE(stamp.mid(1).toDouble(), 0.3) << stamp.constData();
            break;
        case StampForm::SinceStart:
            EXPECT_GE(stamp.toDouble() * 1000, elapsed - 50) << stamp.constData();
            EXPECT_LT(stamp.toDouble() * 1000, elapsed + 1000) << stamp.constData();
            break;
        case StampForm::DateTime:
            EXPECT_TRUE(stamp.startsWith(QDate::currentDate().toString(Qt::ISODate).toLatin1()));
            break;
        }
        QFile log(session->logBase() + QStringLiteral(".txt"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(stamp + "> " + payload + "\r\n")) << stamp.constData();
    }
}

// The graph's series of each received line into the hour's CSV log, while
// that log is on; the text log is as without it.
TEST_F(SessionTest, SeriesOfReceivedLinesGoToTheHourlyCsvLog) {
    session->setCsvSeries({QStringLiteral("Col1, Decimal, 0000FF"), QStringLiteral("rubbish"),
                           QStringLiteral("Col2, Float, FF0000")});
    start();
    ASSERT_TRUE(dev.write("a 1 2.5\nnothing here\n"));
    ASSERT_TRUE(logged("nothing here"));
    settings.logCsv = true;
    session->drain(); // the setting counts from the next drain
    ASSERT_TRUE(dev.write("b 10 -0.125\nc x 7\nd 4\n"));
    ASSERT_TRUE(logged("d 4"));
    session->stop();
    session->drain();
    QFile f(session->logBase() + QStringLiteral(".csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = f.readAll().split('\n');
    ASSERT_EQ(rows.size(), 5) << rows.join('|').constData();
    EXPECT_EQ(rows[0], "Time,\"Col1, Decimal, 0000FF\",\"Col2, Float, FF0000\"\r");
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3},"));
    QList<QByteArray> values;
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(time.match(QLatin1String(rows[i])).hasMatch()) << rows[i].constData();
        values << rows[i].mid(rows[i].indexOf(',') + 1);
    }
    EXPECT_EQ(values, (QList<QByteArray>{"10,-0.125\r", ",7\r", "4,\r"}));
    EXPECT_EQ(rows[4], "");
    EXPECT_TRUE(textLog().contains("b 10 -0.125"));
}

// A chunk with more lines than the log buffer holds is drained part-way
// through; the lines after that drain are shown too, without more data.
TEST_F(SessionTest, LinesAfterADrainMidChunkAreShownWithoutMoreData) {
    start();
    session->drain();
    shown.clear();
    const int count = int(session->logBuffer.size()) + 500;
    QByteArray chunk;
    for (int i = 0; i < count; ++i)
        chunk += "line " + QByteArray::number(i) + '\n';
    session->receiver().receiveChunk(chunk);
    EXPECT_TRUE(WaitFor([&] { return shown.size() >= count; }, 2000)) << shown.size();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().endsWith("> \x01line " + QByteArray::number(count - 1)));
}

// The port reader gathers reads for about a frame before it hands them over.
// A stream in the small reads a USB adapter delivers (62 bytes a millisecond,
// lines cut anywhere) reaches the view and the text log whole and in order,
// each line once; and a line that then comes alone still shows within a
// frame or two, counted on a frame clock beside it, not at the next data or
// the window's slow tick.
TEST_F(SessionTest, PacedReadsAreHandedOverWholeInOrderAndALoneLineIsNotLate) {
    start();
    session->drain();
    shown.clear();
    QList<QByteArray> want;
    QByteArray stream;
    for (int i = 0; i < 600; ++i) {
        want << "paced " + QByteArray::number(i) + (i % 3 ? " T=23.5;H=41" : "");
        stream += want.last() + '\n';
    }
    std::thread writer([&] {
        for (qsizetype at = 0; at < stream.size(); at += 62) {
            dev.write(stream.mid(at, 62));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool arrived = WaitFor([&] { return textLog().contains(want.last()); }, 10000);
    writer.join();
    ASSERT_TRUE(arrived);
    session->drain();
    const auto payloads = [&] {
        QList<QByteArray> out;
        for (const QByteArray& l : std::as_const(shown))
            out << l.mid(l.indexOf("> \x01") + 3);
        return out;
    };
    const std::string wanted = want.join('\n').toStdString();
    EXPECT_EQ(payloads().join('\n').toStdString(), wanted);
    EXPECT_EQ(textLog().mid(1).join('\n').toStdString(), wanted);

    int frames = 0;
    QTimer frameClock;
    QObject::connect(&frameClock, &QTimer::timeout, [&] { ++frames; });
    for (const QByteArray& alone : {QByteArray("alone 1"), QByteArray("alone 2")}) {
        WaitFor([] { return false; }, 100); // silence: nothing is being gathered
        frames = 0;
        frameClock.start(16);
        ASSERT_TRUE(dev.write(alone + '\n'));
        ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty() && shown.last().endsWith(alone); }));
        frameClock.stop();
        EXPECT_LE(frames, 3) << alone.constData();
    }
}

TEST_F(SessionTest, DeviceLostEndsMonitoringWithOneErrorAndKeepsWhatCameBefore) {
    QString lostWhy;
    QObject::connect(session.get(), &Session::deviceLost, [&](const QString& w) { lostWhy = w; });
    start();
    ASSERT_TRUE(dev.write("last words\nno end"));
    ASSERT_TRUE(logged("last words"));
    dev.closeSlaveKeeper();
    dev.closeMaster();
    ASSERT_TRUE(WaitFor([&] { return !monitoring; }));
    EXPECT_FALSE(lostWhy.isEmpty());
    WaitFor([] { return false; }, 300); // a repeated report would arrive meanwhile
    session->drain();
    const QList<QByteArray> log = textLog();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[2], QByteArray("no end"));
    EXPECT_TRUE(log[3].startsWith("ERROR: ")) << log[3].data();
}

TEST_F(SessionTest, LoweringTheTimeoutCountsForTheLineAlreadyWaiting) {
    settings.timeout = QStringLiteral("60000");
    start();
    ASSERT_TRUE(dev.write("waiting"));
    ASSERT_TRUE(WaitFor([&] { return session->receiver().line1().hasPending(); }));
    settings.timeout = QStringLiteral("100");
    EXPECT_TRUE(logged("waiting", 3000));
}

TEST_F(SessionTest, SecondPortLinesAreCutAt130AndFlushedAtStop) {
    PtyPair dev2;
    settings.tunneling = true;
    settings.port2 = dev2.slavePath();
    start();
    ASSERT_TRUE(session->port2.isOpen());
    session->setRelayOn(true);
    ASSERT_TRUE(dev2.write(QByteArray(300, 'y')));
    EXPECT_EQ(dev.read(300, 5000).size(), 300); // relayed to the first port
    ASSERT_TRUE(logged(QByteArray("2> ") + QByteArray(130, 'y')));
    session->stop();
    session->drain();
    const QList<QByteArray> log = textLog();
    EXPECT_EQ(log.count(QByteArray("2> ") + QByteArray(130, 'y')), 2);
    EXPECT_TRUE(log.contains(QByteArray("2> ") + QByteArray(40, 'y')));
}

// In a relay the reply is the device's: what the second port relays to it
// after a sent line does not end the wait.
TEST_F(SessionTest, ReplyTimeIsTheFirstPortsAnswerNotTheRelayedSide) {
    PtyPair dev2;
    settings.tunneling = true;
    settings.port2 = dev2.slavePath();
    QStringList statuses;
    QObject::connect(session.get(), &Session::sendStatus,
                     [&](const QString& text) { statuses << text; });
    start();
    ASSERT_TRUE(session->port2.isOpen());
    session->setRelayOn(true);
    session->sendText("AT\r");
    ASSERT_EQ(dev.read(3), QByteArray("AT\r"));
    ASSERT_TRUE(dev2.write("relayed\r\n"));
    ASSERT_EQ(dev.read(9, 5000), QByteArray("relayed\r\n"));
    ASSERT_TRUE(logged(QByteArray("2> relayed")));
    EXPECT_FALSE(statuses.last().startsWith(QStringLiteral("Reply after"))) << statuses.last().toStdString();
    ASSERT_TRUE(dev.write("OK\r\n"));
    EXPECT_TRUE(WaitFor([&] { return statuses.last().startsWith(QStringLiteral("Reply after")); }));
}

TEST_F(SessionTest, CrLfEndsOneLineWhenAsked) {
    settings.crLfOne = true;
    start();
    ASSERT_TRUE(dev.write("OK\r\nOK\r\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("OK") == 2; }));
    EXPECT_EQ(textLog().mid(1), (QList<QByteArray>{"OK", "OK"}));
}

TEST_F(SessionTest, FilterRulesDropAndCollectAndFoldRepeats) {
    FilterRules rules;
    rules.ignoreEmptyLines = true;
    rules.ignoreOn = true;
    rules.ignoreList = QStringLiteral("noise*");
    rules.collectOn = true;
    rules.collectList = QStringLiteral("*temp*");
    rules.ignoreDuplicates = true;
    session->setFilterRules(rules);
    start();
    ASSERT_TRUE(dev.write("noise 1\n\ntemp=20\nok\nok\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 2; }));
    EXPECT_EQ(textLog().mid(1), (QList<QByteArray>{"temp=20", "ok", "ok"}));
    ASSERT_EQ(collected.size(), 1);
    EXPECT_TRUE(collected[0].endsWith("> \x01temp=20"));

    // The list shows the second "ok" in place of the first.
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.last().endsWith("> \x01ok"));
    EXPECT_TRUE(shown[shown.size() - 2].endsWith("> \x01temp=20"));

    // A repeat in a later drain replaces the line an earlier one showed; a
    // new line ends the run.
    const int before = replaced;
    ASSERT_TRUE(dev.write("ok\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 3; }));
    session->drain();
    EXPECT_EQ(replaced, before + 1);
    EXPECT_TRUE(shown.last().endsWith("> \x01ok"));
    EXPECT_TRUE(shown[shown.size() - 2].endsWith("> \x01temp=20"));
    ASSERT_TRUE(dev.write("done\nok\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 4; }));
    session->drain();
    EXPECT_EQ(replaced, before + 1);
    EXPECT_TRUE(shown.last().endsWith("> \x01ok"));
    EXPECT_TRUE(shown[shown.size() - 2].endsWith("> \x01" "done")) << shown.join('|').constData();
}

// With nobody showing lines (the headless logger), the text log and the
// drained batches are what a view's session writes.
TEST_F(SessionTest, WithoutAViewTheTextLogGetsEveryLineInOrder) {
    QObject::disconnect(session.get(), &Session::linesReady, nullptr, nullptr);
    QByteArray batches;
    QObject::connect(session.get(), &Session::textBatch,
                     [&](const QByteArray& b) { batches += b; });
    start();
    ASSERT_TRUE(dev.write("one\r\n\x01two\x7f\n"));
    ASSERT_TRUE(logged("{#01}two{#7F}"));
    session->sendText("AT");
    ASSERT_TRUE(logged("AT"));
    ASSERT_TRUE(dev.write(QByteArray(200, 'x') + "\nend"));
    session->stop();
    session->drain();
    const QList<QByteArray> want = {"one", "", "{#01}two{#7F}", "AT", QByteArray(130, 'x'),
                                    QByteArray(70, 'x'), "end", "Monitoring stopped."};
    EXPECT_EQ(textLog().mid(1), want);
    QFile f(session->logBase() + QStringLiteral(".txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), batches);
    EXPECT_TRUE(shown.isEmpty());
}

// A list that keeps only its newest lines: in a flood (drains for a full
// log buffer, every 64 lines here) it gets its lines held back and cut to
// what it keeps, in order, the last line and the fold of repeats included;
// the text log still gets every line.
TEST_F(SessionTest, AListKeepingOnlyItsNewestLinesGetsThemInOrderAndTheLogGetsAll) {
    FilterRules rules;
    rules.ignoreDuplicates = true;
    session->setFilterRules(rules);
    session->setShownLinesLimit(50);
    session->logBuffer.setSize(64);
    start();
    session->drain();
    shown.clear();
    QByteArray flood;
    QList<QByteArray> want;
    for (int i = 0; i < 3000; ++i) {
        want << "line " + QByteArray::number(i);
        flood += want.last() + '\n';
    }
    flood += "ok\nok\nok\n";
    want << "ok"
         << "ok"
         << "ok";
    ASSERT_TRUE(dev.write(flood));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 3; }));
    session->drain();
    EXPECT_EQ(textLog().mid(1), want);

    // Each drain of 64 lines gives at most 50: lines the list would trim
    // unseen were never made.
    EXPECT_LT(shown.size(), 3000);
    // What the list keeps: its newest 50, the repeats folded into the last.
    QList<QByteArray> kept = shown.mid(std::max<qsizetype>(0, shown.size() - 50));
    ASSERT_EQ(kept.size(), 50);
    for (int i = 0; i < 49; ++i)
        EXPECT_TRUE(kept[i].endsWith("> \x01line " + QByteArray::number(2951 + i))) << i;
    EXPECT_TRUE(kept.last().endsWith("> \x01ok"));
    // Every line shown came in order.
    qsizetype at = 0;
    for (const QByteArray& l : std::as_const(shown)) {
        const QByteArray text = l.mid(l.indexOf('\x01') + 1);
        while (at < want.size() && want[at] != text)
            ++at;
        ASSERT_LT(at, want.size()) << "out of order: " << text.constData();
    }
}

// A read whose lines fill the log buffer exactly is drained at once and held
// for the list; the next drain finds nothing new and still hands them over.
TEST_F(SessionTest, LinesHeldForTheListReachItWhenTheFloodEndsAtAFullBuffer) {
    session->setShownLinesLimit(50);
    session->logBuffer.setSize(4);
    start();
    session->drain();
    shown.clear();
    ASSERT_TRUE(dev.write("a\nb\nc\nd\n"));
    ASSERT_TRUE(WaitFor([&] {
        return !shown.isEmpty() && shown.last().endsWith("> \x01"
                                                         "d");
    }));
    ASSERT_EQ(shown.size(), 4);
    EXPECT_TRUE(shown[0].endsWith("> \x01"
                                  "a"));
}

TEST_F(SessionTest, WithoutIgnoringDuplicatesEveryRepeatIsShown) {
    start();
    ASSERT_TRUE(dev.write("ok\nok\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 2; }));
    session->drain();
    ASSERT_TRUE(dev.write("ok\n"));
    ASSERT_TRUE(WaitFor([&] { return textLog().count("ok") == 3; }));
    session->drain();
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const QByteArray& l) { return l.endsWith("> \x01ok"); }),
              3);
}

TEST_F(SessionTest, RawLinesReachThePlotterFromBothSides) {
    QList<QByteArray> raw;
    QObject::connect(session.get(), &Session::rawLine, [&](const QByteArray& l) { raw << l; });
    start();
    ASSERT_TRUE(dev.write("v=\x01" "5\n"));
    ASSERT_TRUE(WaitFor([&] { return !raw.isEmpty(); }));
    EXPECT_EQ(raw, QList<QByteArray>{"v=\x01" "5"});
}

// Modbus replies in random pieces, frames ended by a silence of 3.5
// characters at 9600 baud: a line each, in hex, with the one whose CRC is
// wrong marked, and decoded. The gaps are generous: a pty's silences are real.
TEST_F(SessionTest, FramesBySilenceBecomeCheckedAndDecodedLines) {
    settings.baudrate = QStringLiteral("9600");
    settings.frameMode = QStringLiteral("silence:3.5");
    settings.frameCheck = QStringLiteral("crc16modbus");
    settings.frameDecoder = QStringLiteral("modbus-rtu");
    const auto withCrc = [](QByteArray payload) {
        const quint16 crc = Crc16Modbus(payload);
        payload.append(char(crc & 0xFF));
        payload.append(char(crc >> 8));
        return payload;
    };
    QList<QByteArray> frames{withCrc(QByteArray::fromHex("0103040001000A")),
                             withCrc(QByteArray::fromHex("010302FFFF")),
                             withCrc(QByteArray::fromHex("028302")),
                             withCrc(QByteArray::fromHex("0106000A1234"))};
    const QByteArray rightCrc = frames[1].right(2).toHex(' ').toUpper();
    frames[1][frames[1].size() - 2] = char(frames[1].at(frames[1].size() - 2) ^ 0x40);
    const QByteArray badCheck = "  BAD: CRC-16 Modbus: expected " + rightCrc + ", got " +
                                frames[1].right(2).toHex(' ').toUpper() + "  | ";
    QList<QByteArray> raw;
    QObject::connect(session.get(), &Session::rawLine, [&](const QByteArray& l) { raw << l; });
    start();
    std::mt19937 random(7);
    for (const QByteArray& frame : frames) {
        for (qsizetype at = 0; at < frame.size();) {
            const qsizetype n = std::min<qsizetype>(1 + random() % 4, frame.size() - at);
            ASSERT_TRUE(dev.write(frame.mid(at, n)));
            at += n;
        }
        ASSERT_TRUE(WaitFor([&] { return dev.slaveQueued() == 0; }));
        WaitFor([] { return false; }, 60);
    }
    // The last frame is ended by the silence after it, not by the stop.
    ASSERT_TRUE(WaitFor([&] { return raw.size() >= 4; })) << raw.join('\n').toStdString();
    ASSERT_EQ(raw.size(), 4) << raw.join('\n').toStdString();
    const char* const decoded[] = {"  | unit 1, Read Holding Registers reply",
                                   "  | unit 1, Read Holding Registers reply",
                                   "  | unit 2, Read Holding Registers reply: Illegal Data Address",
                                   "  | unit 1, Write Single Register"};
    for (int i = 0; i < 4; ++i) {
        const QByteArray hex = frames[i].toHex(' ').toUpper();
        EXPECT_TRUE(raw[i].startsWith(hex)) << raw[i].constData();
        EXPECT_EQ(raw[i].contains("BAD"), i == 1) << raw[i].constData();
        if (i == 1) EXPECT_EQ(raw[i].mid(hex.size(), badCheck.size()), badCheck);
        EXPECT_TRUE(raw[i].contains(decoded[i])) << raw[i].constData();
    }
    session->stop();
    session->drain();
    // The text log and the view hold the same lines; plotters get the
    // decoded values after them.
    const QList<QByteArray> log = textLog();
    EXPECT_TRUE(raw[0].contains("  values: hr[0]=")) << raw[0].constData();
    EXPECT_FALSE(raw[1].contains("  values:")) << raw[1].constData(); // its CRC is bad
    for (QByteArray line : raw) {
        if (const qsizetype values = line.indexOf("  values:"); values >= 0) line.truncate(values);
        EXPECT_TRUE(log.contains(line)) << line.constData();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [&](const QByteArray& s) { return s.endsWith(line); }))
            << line.constData();
    }
    EXPECT_EQ(binaryLog(), frames.join());
}

// Frames that need no timing: COBS packets and junk between length-field
// frames, however the writes split them.
TEST_F(SessionTest, FramesByRuleWhateverThePieces) {
    struct Case {
        const char* mode;
        QByteArray bytes;
        QList<QByteArray> lines;
    };
    const QList<Case> cases{
        {"cobs", QByteArray::fromHex("031122000233000511223344000311000100"),
         {"11 22", "33", "11 22 33 44", "bad frame: COBS: the frame ends 1 bytes short of its last block: 03 11 00", ""}},
        {"length:{#AA}{#55},2,1,le,0", QByteArray::fromHex("AA5502010299AA5501FF"),
         {"AA 55 02 01 02", "junk: 99", "AA 55 01 FF"}},
        {"end:;", QByteArray("A;BC;;D;"), {"41", "42 43", "44"}},
        // What is left at the stop is a frame cut short.
        {"fixed:3", QByteArray::fromHex("01020304050607"),
         {"01 02 03", "04 05 06", "bad frame: ended after 1 of 3 bytes: 07"}},
    };
    for (const Case& c : cases) {
        settings.frameMode = QString::fromLatin1(c.mode);
        QList<QByteArray> raw;
        const auto hook =
            QObject::connect(session.get(), &Session::rawLine, [&](const QByteArray& l) { raw << l; });
        start();
        std::mt19937 random(11);
        for (qsizetype at = 0; at < c.bytes.size();) {
            const qsizetype n = std::min<qsizetype>(1 + random() % 3, c.bytes.size() - at);
            ASSERT_TRUE(dev.write(c.bytes.mid(at, n)));
            at += n;
        }
        ASSERT_TRUE(WaitFor([&] { return dev.slaveQueued() == 0 && raw.size() >= c.lines.size() - 1; }))
            << c.mode << ": " << raw.join('\n').toStdString();
        session->stop();
        session->drain();
        QObject::disconnect(hook);
        EXPECT_EQ(raw, c.lines) << c.mode << ": " << raw.join('\n').toStdString();
    }
}

// A mode that cannot be read says so once, and the bytes are lines.
TEST_F(SessionTest, MalformedFrameModeFallsBackToLines) {
    settings.frameMode = QStringLiteral("fixed:none");
    start();
    ASSERT_TRUE(dev.write("one\r\ntwo\r\n"));
    ASSERT_TRUE(logged("two"));
    const QList<QByteArray> log = textLog();
    const auto errors = std::count_if(log.begin(), log.end(),
                                      [](const QByteArray& l) { return l.startsWith("ERROR: "); });
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(log.contains("ERROR: Frame mode \"fixed:none\" not understood: the length is a "
                             "number from 1 to 65536; lines are used"))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("one"));
}

} // namespace

namespace {
// Every line of the marked batches with its marker: "1 text", "3 text", "0 text".
QList<QByteArray> MarkedLines(const QByteArray& batches, const QByteArray& markers) {
    QList<QByteArray> out;
    QList<QByteArray> lines = batches.split('\n');
    lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray l = lines[i].chopped(1); // CR
        l = l.mid(l.indexOf("> ") + 2);
        out << QByteArray::number(i < markers.size() ? int(markers[i]) : -1) + ' ' + l;
    }
    return out;
}
} // namespace

// The marked batches say of each text-log line whether it was received, sent
// or the program's own, in every way a drain goes: held for a list that
// keeps its newest lines, given to the list at once, or filtered.
TEST_F(SessionTest, MarkedBatchesTellReceivedSentAndSystemLinesApart) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        PtyPair port;
        settings.port = port.slavePath();
        QTemporaryDir logs;
        settings.folder = logs.path();
        Session s(settings);
        if (way == 0) s.setShownLinesLimit(100);
        QObject::connect(&s, &Session::linesReady, [](const QList<QByteArray>&, bool) {});
        if (way == 2) {
            FilterRules rules;
            rules.ignoreOn = true;
            rules.ignoreList = QStringLiteral("noise*");
            s.setFilterRules(rules);
        }
        QByteArray batches, markers;
        QObject::connect(&s, &Session::textBatchMarked, [&](const QByteArray& b, const QByteArray& m) {
            batches += b;
            markers += m;
        });
        s.start();
        ASSERT_TRUE(s.isMonitoring());
        ASSERT_TRUE(port.write("in 1\nnoise\n"));
        ASSERT_TRUE(WaitFor([&] { return batches.contains("noise") || (way == 2 && batches.contains("in 1")); }));
        s.sendText("out\r");
        ASSERT_EQ(port.read(4), QByteArray("out\r"));
        ASSERT_TRUE(WaitFor([&] { s.drain(); return batches.contains("out"); }));
        QList<QByteArray> expected{"0 Monitoring started (" + port.slavePath().toLocal8Bit() +
                                       ", 115200, 8, N, 1).",
                                   "1 in 1", "1 noise", "3 out{#0D}"};
        if (way == 2) expected.removeAt(2);
        EXPECT_EQ(MarkedLines(batches, markers), expected);
        s.close();
    }
}
