// Line errors: the text of a rise, how often a port's driver is asked while
// data come and while it is silent, and that a pseudo-terminal is not asked.
#include "core/platform/qtserialbackend.h"
#include "core/session/lineerrors.h"
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/lineerrordevice.h"
#include "tests/util/ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the event loop for the whole time instead of sleeping, so timers and port notifications
// still arrive.
void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until done gives true. After the time limit it returns false, so a condition
// that never comes fails the test instead of hanging it.
template <typename F>
bool waitFor(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The real backend, with every question about line errors counted.
class CountingQtBackend : public SerialBackend {
public:
    int asked = 0;
    CountingQtBackend() {
        // The outer callbacks are looked up when an event arrives, not now, so the port may set
        // them after construction. The lambdas hold this object's address, so it has to stay where
        // it was created.
        m_inner.onReadyRead = [this] { if (onReadyRead) onReadyRead(); };
        m_inner.onBytesWritten = [this](qint64 n) { if (onBytesWritten) onBytesWritten(n); };
        m_inner.onDeviceLost = [this](const QString& r) { if (onDeviceLost) onDeviceLost(r); };
    }
    bool open(const QString& name) override { return m_inner.open(name); }
    bool configure(const SerialLineSettings& s) override { return m_inner.configure(s); }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    qint64 bytesAvailable() override { return m_inner.bytesAvailable(); }
    QByteArray read(qint64 n) override { return m_inner.read(n); }
    QByteArray readTimed(qint64 n, ReadSpans& spans) override { return m_inner.readTimed(n, spans); }
    bool waitForMore(int ms) override { return m_inner.waitForMore(ms); }
    void stopReading() override { m_inner.stopReading(); }
    bool readsAhead() const override { return m_inner.readsAhead(); }
    bool write(const QByteArray& d) override { return m_inner.write(d); }
    qint64 bytesToWrite() const override { return m_inner.bytesToWrite(); }
    bool setRts(bool on) override { return m_inner.setRts(on); }
    bool setDtr(bool on) override { return m_inner.setDtr(on); }
    bool cts(bool& on) override { return m_inner.cts(on); }
    bool dsr(bool& on) override { return m_inner.dsr(on); }
    PortError error() const override { return m_inner.error(); }
    bool countsLineErrors() const override { return m_inner.countsLineErrors(); }
    bool lineErrorCounts(LineErrorCounts& c) override {
        // Counted before the call is passed on, so a question the driver can't answer counts too.
        // countsLineErrors is not counted, as it doesn't fetch the counters.
        ++asked;
        return m_inner.lineErrorCounts(c);
    }

private:
    QtSerialBackend m_inner;
};

TEST(LineErrorText, SaysWhatRoseAndTheTotalSinceTheStart) {
    // The counters are in the order overrun, framing, parity, break. The text names what rose from
    // before to now, while the total runs from start: with 1, 4 and 7 overruns that is 3 risen and
    // 6 in total. Unsigned subtraction carries this over the wrap, where 0xFFFFFFFE to 1 is again
    // 3.
    struct Case {
        LineErrorCounts start, before, now;
        const char* text;
    } cases[] = {
        {{}, {}, {}, ""},
        {{1, 0, 0, 0}, {4, 0, 0, 0}, {7, 0, 0, 0}, "Line errors: 3 overruns (total 6)"},
        {{}, {}, {1, 1, 1, 1},
         "Line errors: 1 overrun, 1 framing error, 1 parity error, 1 break (total 4)"},
        {{}, {0, 2, 0, 0}, {0, 2, 5, 0}, "Line errors: 5 parity errors (total 7)"},
        // The driver's counters wrap; what rose is still what rose.
        {{0xFFFFFFFEu, 0, 0, 0}, {0xFFFFFFFEu, 0, 0, 0}, {1, 0, 0, 2},
         "Line errors: 3 overruns, 2 breaks (total 5)"},
    };
    // The arguments go in as before, now, start, which is not the order of the fields in Case.
    for (const Case& c : cases)
        EXPECT_EQ(LineErrorText(c.before, c.now, c.start), QByteArray(c.text));
    EXPECT_TRUE(IsLineErrorLine("12:00:00> Line errors: 3 overruns (total 7)"));
    // A device that prints those words is not the program saying them.
    EXPECT_FALSE(IsLineErrorLine("12:00:00> \x02Line errors: 3 overruns (total 7)"));
}

TEST(LineErrorWatch, AsksAtMostOnceASecondWhileDataComeAndNeverWhileSilent) {
    BlockSerial port;
    LineErrorDevice* device = nullptr;
    port.setBackendFactory([&device](const QString&) {
        auto d = std::make_unique<LineErrorDevice>();
        // The port owns the device; this plain pointer only lets the test set counters and push
        // data while the port keeps it.
        device = d.get();
        return d;
    });
    qint64 nowMs = 0;
    // The watch reads its time from nowMs, so the test decides when a second has passed.
    LineErrorWatch watch(port, [&nowMs] { return nowMs; });
    QList<QByteArray> lines;
    QObject::connect(&watch, &LineErrorWatch::errorsRose,
                     [&lines](const QByteArray& line, qint64) { lines << line; });

    port.openPort(QStringLiteral("fake"));
    ASSERT_TRUE(port.isOpen() && device);
    device->counts.overrun = 2; // from before monitoring: not reported
    // Takes the counters as the starting point, which costs the first question. The 2 overruns
    // already there are subtracted from every later total.
    watch.portOpened();
    ASSERT_TRUE(watch.active());
    EXPECT_EQ(device->asked, 1);

    // A burst within the first second: not asked now, once when it has passed.
    device->counts.overrun = 6;
    for (int i = 0; i < 50; ++i) {
        device->push("x");
        port.receiveBytes(port.bytesWaiting(), 0);
    }
    EXPECT_EQ(device->asked, 1);
    // Moving the clock doesn't deliver anything by itself: the question put off during the burst
    // comes through the event loop, so the test has to wait for it.
    nowMs = 1000;
    ASSERT_TRUE(waitFor([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(device->asked, 2);
    // 6 overruns less the 2 from the start.
    EXPECT_EQ(lines, QList<QByteArray>{"Line errors: 4 overruns (total 4)"});

    // Data after more than a second: asked at once.
    nowMs = 2100;
    device->counts.overrun = 9;
    device->counts.frame = 1;
    device->push("y");
    QCoreApplication::processEvents();
    EXPECT_EQ(device->asked, 3);
    ASSERT_EQ(lines.size(), 2);
    // Since the last question overruns went from 6 to 9 and one framing error came; with the
    // earlier 4 that makes 8.
    EXPECT_EQ(lines[1], QByteArray("Line errors: 3 overruns, 1 framing error (total 8)"));
    EXPECT_EQ(watch.total(), 8);

    // Silence: nobody asks, however long it lasts.
    nowMs = 10000;
    // Real time, longer than a second, so that a timer left running would get its chance to ask
    // and be caught.
    spinFor(1200);
    EXPECT_EQ(device->asked, 3);
    // Data without new errors: asked, nothing said.
    device->push("z");
    QCoreApplication::processEvents();
    EXPECT_EQ(device->asked, 4);
    // The question moved no counter, so no line is added.
    EXPECT_EQ(lines.size(), 2);
}

TEST(LineErrorWatch, APseudoTerminalIsNeverAskedAndShowsNone) {
    PtyPair dev;
    ASSERT_TRUE(dev.ok());
    QTemporaryDir dir;
    PlainLiveSettings settings;
    settings.port = dev.slavePath();
    settings.folder = dir.path();
    Session::Clocks clocks;
    // Makes the monitor's sleeps return at once, so they don't hold up the test.
    clocks.monitor.sleepMs = [](int) {};
    Session session(settings, clocks);
    CountingQtBackend* backend = nullptr;
    // Has to be set before start, which opens the port and so creates the backend.
    session.port1.setBackendFactory([&backend](const QString&) {
        auto b = std::make_unique<CountingQtBackend>();
        backend = b.get();
        return b;
    });
    QList<QByteArray> shown;
    QObject::connect(&session, &Session::linesReady,
                     [&shown](const QList<QByteArray>& l, bool) { shown += l; });
    session.start();
    ASSERT_TRUE(session.isMonitoring());
    ASSERT_TRUE(backend);
    EXPECT_FALSE(session.lineErrorsCounted());
    // Twenty waits of 60 ms make at least 1.2 seconds, so data arrive on both sides of the
    // one-second limit between questions.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(dev.write("line " + QByteArray::number(i) + "\r\n"));
        spinFor(60); // reads spread over more than a second
    }
    ASSERT_TRUE(waitFor([&] {
        // Drained on each round, as the last lines may still be waiting inside the session when
        // the writes are done.
        session.drain();
        return shown.join('\n').contains("line 19");
    }));
    // Not even the first question at opening is put to a backend that says it doesn't count line
    // errors.
    EXPECT_EQ(backend->asked, 0);
    EXPECT_FALSE(shown.join('\n').contains("Line errors"));
    EXPECT_EQ(session.lineErrorTotal(), 0);
    session.close();
}

} // namespace
