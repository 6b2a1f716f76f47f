// The built-in demo instrument behind BlockSerial: its stream, its answers
// to commands and how it follows the line settings.

#include "core/platform/blockserial.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// Gathers the demo's output as the program would and splits it into lines.
struct Listener {
    // The connection lives with the port and captures this, so a Listener must stay in place while
    // the port can still signal. Bytes that came before it was built are not lost: the next
    // readyRead fetches whatever is waiting. this->port names the member; plain port would be the
    // constructor's parameter.
    explicit Listener(BlockSerial& port) : port(port) {
        QObject::connect(&port, &BlockSerial::readyRead, &port, [this] {
            data += this->port.receiveBytes(this->port.bytesWaiting(), 100);
        });
    }
    // Splits the raw bytes anew on each call: "OK\r\nSTA" gives "OK\r" and "STA", the tail is
    // dropped and the CR cut, leaving "OK". With no data, split still returns one empty element,
    // so removeLast has something to take.
    QList<QByteArray> lines() const {
        QList<QByteArray> out = data.split('\n');
        out.removeLast(); // not finished yet
        for (QByteArray& l : out)
            if (l.endsWith('\r')) l.chop(1);
        return out;
    }
    bool hasLine(const QByteArray& line) const { return lines().contains(line); }
    BlockSerial& port;
    QByteArray data;
};

// The last arguments of configurePort are the stop-bit code (0 for one, 1 for one and a half, 2
// for two), then software and hardware flow control. A failed check marks the test as failed but
// returns from this helper only.
void openDemo(BlockSerial& port, int baud = 115200) {
    port.openPort(QStringLiteral("Demo"));
    QVERIFY2(port.isOpen(), qPrintable(port.lastErrorText()));
    port.configurePort(baud, 8, 'N', 0, false, false);
    QCOMPARE(port.lastError().kind, PortError::Kind::None);
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of its _data namesake. A
// test opens its own port, so no device state passes from one to the next.
class TestDemoDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersCommands_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("AT") << QList<QByteArray>{"AT\r"} << QByteArray("OK");
        QTest::newRow("lower case, CR LF") << QList<QByteArray>{"at\r\n"} << QByteArray("OK");
        // The command ends at the CR, not at the end of a write, so these three pieces must get a
        // single answer.
        QTest::newRow("split over writes") << QList<QByteArray>{"A", "T", "\r"} << QByteArray("OK");
        // The literal is cut after each hex escape because an escape swallows all hex digits that
        // follow: without the cuts, B1 would take in the 0 of "0.1" and B0 the C.
        QTest::newRow("ATI") << QList<QByteArray>{"ATI\r"}
                             << QByteArray("QUILLON DEMO weather station, FW 1.0, \xB1"
                                           "0.1\xB0"
                                           "C");
        QTest::newRow("HELP") << QList<QByteArray>{"HELP\r"}
                              << QByteArray("ATI     identification");
        QTest::newRow("unknown") << QList<QByteArray>{"FOO 1\r"}
                                 << QByteArray("ERROR: unknown command FOO 1");
    }

    void answersCommands() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QByteArray, answer);
        BlockSerial port;
        openDemo(port);
        Listener listener(port);
        for (const QByteArray& w : writes) {
            port.writeBytes(w);
            QCOMPARE(port.lastError().kind, PortError::Kind::None);
        }
        // The answer arrives in the middle of the running stream, so it is looked for as a whole
        // line anywhere in the data while the macro turns the event loop.
        QTRY_VERIFY2(listener.hasLine(answer), listener.data.right(300).constData());
    }

    // The instrument takes every byte at once and says so from the event loop.
    void announcesWhatItTakes() {
        BlockSerial port;
        openDemo(port);
        QSignalSpy written(&port, &BlockSerial::bytesWritten);
        port.writeBytes("AT\r");
        // Still zero straight after the write: the signal must not be emitted from inside
        // writeBytes, where a caller may not be ready for it.
        QCOMPARE(written.count(), 0);
        QTRY_COMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).toLongLong(), 3);
        QCOMPARE(port.bytesToWrite(), qint64(0));
        QVERIFY(port.clearOutput());
    }

    void streamsPlottableLines() {
        BlockSerial port;
        openDemo(port, 9600);
        Listener listener(port);
        // Line 20 of the stream is the first status line.
        QTRY_VERIFY_WITH_TIMEOUT(listener.lines().size() >= 25, 10000);

        static const QRegularExpression named(
            QStringLiteral("^T=\\d+\\.\\d\\d;H=\\d+\\.\\d;P=\\d+\\.\\d$"));
        static const QRegularExpression columns(QStringLiteral("^\\d+ \\d+\\.\\d \\d+$"));
        // Of 25 lines, one greeting and one status line leave 23 to share between the two data
        // formats, so at least 10 of each shows that both are sent.
        int namedCount = 0, columnCount = 0, statusCount = 0;
        for (const QByteArray& line : listener.lines()) {
            const QString text = QString::fromLatin1(line);
            if (named.match(text).hasMatch())
                ++namedCount;
            else if (columns.match(text).hasMatch())
                ++columnCount;
            else if (line.startsWith("STATUS\t"))
                ++statusCount;
            else
                QVERIFY2(line.startsWith("QUILLON DEMO ready"), line.constData());
        }
        QVERIFY(namedCount >= 10);
        QVERIFY(columnCount >= 10);
        QCOMPARE(statusCount, 1);
    }

    void pauseStopsStream() {
        BlockSerial port;
        openDemo(port);
        Listener listener(port);
        port.writeBytes("PAUSE\r");
        QTRY_VERIFY(listener.hasLine("OK"));
        const int atPause = int(listener.data.size());
        // Measured over the port's own read time-out: nothing more comes.
        QVERIFY(port.receiveBytes(1, 400).isEmpty());
        // Bytes arriving during the blocking read could go to that read or, through readyRead, to
        // the listener. Both must stay empty-handed to prove the pause.
        QCOMPARE(int(listener.data.size()), atPause);
        port.writeBytes("RESUME\r");
        // The newlines up to the pause count the lines finished by then. With 7 of them, 10 lines
        // are needed now, so an answer to RESUME alone is not enough to pass.
        QTRY_VERIFY(listener.lines().size() > listener.data.left(atPause).count('\n') + 2);
    }

    // Handshake loop-back wiring.
    void modemLinesLoopBack() {
        BlockSerial port;
        openDemo(port);
        for (bool on : {false, true, false}) {
            port.setRtsLine(on);
            QCOMPARE(port.ctsLine(), on ? BlockSerial::ModemLine::On : BlockSerial::ModemLine::Off);
            // DTR is set opposite to RTS, so an RTS wired to DSR by mistake would show up as a
            // wrong level.
            port.setDtrLine(!on);
            QCOMPARE(port.dsrLine(), on ? BlockSerial::ModemLine::Off : BlockSerial::ModemLine::On);
            QCOMPARE(port.lastError().kind, PortError::Kind::None);
        }
    }

    void dataBitsMaskOutput_data() {
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::newRow("8 bits") << 8 << 0;
        QTest::newRow("7 bits") << 7 << 0;
        // Five data bits go with stop code 1 here; the refusal table below shows code 2 being
        // turned down for them.
        QTest::newRow("5 bits") << 5 << 1;
    }

    void dataBitsMaskOutput() {
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        BlockSerial port;
        // Tests open "Demo", "demo" and "DEMO": the name is matched without regard to case.
        port.openPort(QStringLiteral("demo"));
        port.configurePort(115200, dataBits, 'N', stopBits, false, false);
        QCOMPARE(port.lastError().kind, PortError::Kind::None);
        Listener listener(port);
        port.writeBytes("ATI\r");
        // The identification carries the bytes B1 and B0; masked they become
        // other bytes, never the high ones.
        const int top = 1 << dataBits;
        // The wait is on size because masking garbles the text itself: with 7 bits B1 becomes 31
        // and B0 becomes 30, with 5 bits they become 11 and 10. The limits are 128 and 32.
        QTRY_VERIFY(listener.data.size() > 200);
        int highest = 0;
        // char may be signed, which would make B1 negative and hide it from the maximum, hence the
        // cast to quint8.
        for (char c : listener.data)
            highest = std::max(highest, int(quint8(c)));
        // Two hundred bytes may be in before the identification is, so the unmasked case waits for
        // the high bytes themselves.
        if (dataBits == 8)
            QTRY_VERIFY(listener.data.contains("\xB1"
                                               "0.1\xB0"));
        else
            QVERIFY2(highest < top, qPrintable(QString::number(highest)));
    }

    void refusesWhatAUartRefuses_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("failure"); // empty: accepted
        QTest::newRow("300 8N1") << 300 << 8 << 'N' << 0 << QString();
        QTest::newRow("odd parity, two stop") << 9600 << 7 << 'O' << 2 << QString();
        QTest::newRow("mark, space") << 9600 << 8 << 'M' << 0 << QString();
        QTest::newRow("1.5 stop with 5 bits") << 9600 << 5 << 'S' << 1 << QString();
        QTest::newRow("baud 10") << 10 << 8 << 'N' << 0 << QStringLiteral("baud rate 10");
        QTest::newRow("baud 5000000")
            << 5000000 << 8 << 'N' << 0 << QStringLiteral("baud rate 5000000");
        QTest::newRow("4 data bits") << 9600 << 4 << 'N' << 0 << QStringLiteral("data bits 4");
        QTest::newRow("parity Q") << 9600 << 8 << 'Q' << 0 << QStringLiteral("parity 'Q'");
        QTest::newRow("stop bits 3") << 9600 << 8 << 'N' << 3 << QStringLiteral("stop bits 3");
        QTest::newRow("1.5 stop with 8 bits")
            << 9600 << 8 << 'N' << 1 << QStringLiteral("one and a half");
        // The stop length depends on the data bits: one and a half is taken with 5 and refused
        // with 8, two is taken with 7 and refused with 5.
        QTest::newRow("2 stop with 5 bits") << 9600 << 5 << 'N' << 2 << QStringLiteral("two stop");
    }

    void refusesWhatAUartRefuses() {
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        QFETCH(char, parity);
        QFETCH(int, stopBits);
        QFETCH(QString, failure);
        BlockSerial port;
        port.openPort(QStringLiteral("DEMO"));
        port.configurePort(baud, dataBits, parity, stopBits, false, false);
        if (failure.isEmpty()) {
            QCOMPARE(port.lastError().kind, PortError::Kind::None);
            QVERIFY(port.isOpen());
        } else {
            // Refused settings close the port, and the message repeats the name as it was given to
            // openPort, capitals included.
            QVERIFY(!port.isOpen());
            QVERIFY2(port.lastErrorText().startsWith(QStringLiteral("Cannot configure DEMO: ")),
                     qPrintable(port.lastErrorText()));
            QVERIFY2(port.lastErrorText().contains(failure), qPrintable(port.lastErrorText()));
        }
    }

    // 300 baud carries about 30 bytes a second; the device never sends faster
    // than its line (it may send slower on a busy machine).
    void slowBaudIsPaced() {
        BlockSerial port;
        QElapsedTimer clock;
        // Started before the port opens, so the measured time covers at least the whole sending
        // time and the limit cannot come out too tight.
        clock.start();
        openDemo(port, 300);
        Listener listener(port);
        QTRY_VERIFY(listener.data.size() > 0);
        QTest::qWait(1000); // the measuring window
        const double seconds = double(clock.elapsed()) / 1000.0;
        // Ten bits go on the line per byte (start, eight data, stop). After 1.2 s the limit is 30
        // * 1.2 + 4 = 40 bytes.
        QVERIFY2(
            listener.data.size() <= 300.0 / 10.0 * seconds + 4,
            qPrintable(QStringLiteral("%1 bytes in %2 s").arg(listener.data.size()).arg(seconds)));
    }

    void flowControlHoldsOutput_data() {
        QTest::addColumn<bool>("soft");
        QTest::newRow("XON/XOFF") << true;
        QTest::newRow("RTS/CTS") << false;
    }

    void flowControlHoldsOutput() {
        QFETCH(bool, soft);
        BlockSerial port;
        port.openPort(QStringLiteral("demo"));
        // Exactly one kind of flow control is on in each row, so the hold below can come from that
        // kind alone.
        port.configurePort(115200, 8, 'N', 0, soft, !soft);
        QCOMPARE(port.lastError().kind, PortError::Kind::None);
        // The stream must be seen running first; otherwise the silence checked later would prove
        // nothing.
        QVERIFY(!port.receiveBytes(1, 2000).isEmpty());

        // 0x13 is XOFF and 0x11 further down is XON. In the other row, dropping RTS takes CTS down
        // with it through the loop-back.
        if (soft)
            port.writeByte(0x13);
        else
            port.setRtsLine(false);
        port.receiveBytes(1000, 100); // what was already on the wire
        QVERIFY(port.receiveBytes(1, 400).isEmpty());

        if (soft)
            port.writeByte(0x11);
        else
            port.setRtsLine(true);
        QVERIFY(!port.receiveBytes(1, 2000).isEmpty());
    }

    // Without an event loop, a blocking read still gets the stream.
    void blockingReadWaitsForStream() {
        BlockSerial port;
        openDemo(port, 9600);
        // At 9600 baud 60 bytes take about 63 ms, far below the time-out. The exact size shows
        // that the read returns no more than was asked for.
        const QByteArray got = port.receiveBytes(60, 5000);
        QCOMPARE(got.size(), 60);
        QVERIFY(got.startsWith("QUILLON DEMO ready"));
        QCOMPARE(port.lastError().kind, PortError::Kind::None);
    }

    void closedDemoIsQuiet() {
        BlockSerial port;
        openDemo(port);
        QSignalSpy ready(&port, &BlockSerial::readyRead);
        QVERIFY(ready.wait(2000));
        port.closePort();
        // Cleared after the close, so that a signal still delivered during the next 300 ms is
        // counted as one from a closed port.
        ready.clear();
        QVERIFY(!ready.wait(300));
        // Nobody read the bytes announced before the close, so zero here means closing discards
        // unread input.
        QCOMPARE(port.bytesWaiting(), 0);
        port.writeBytes("AT\r");
        QVERIFY(port.lastErrorText().contains(QStringLiteral("not open")));
    }
};

// Runs the tests under a QCoreApplication: signals and timers work, and no display is needed.
QTEST_GUILESS_MAIN(TestDemoDevice)
#include "demodevice_test.moc"
