// The main window as a user drives it: F9, the tunnel box, the hex strip, and
// what the list draws. Set QUILLON_SCREENSHOT_DIR to keep a picture.
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/linechart.h"
#include "gui/graph/colorbox.h"
#include "gui/graph/graphwindow.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/settings/settingswindow.h"
#include "tests/util/ptypair.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Looks for one pixel of exactly this colour in the rows from top up to, but not including,
// bottom. Alpha is masked off on both sides, so just red, green and blue count; a near shade from
// a smoothed edge does not match.
bool hasColour(const QImage& img, QRgb rgb, int top, int bottom) {
    // The band is cut to the image: -5 to 10 in a picture 8 rows high scans rows 0 to 7. A band
    // wholly outside gives false.
    for (int y = std::max(0, top); y < std::min(img.height(), bottom); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) return true;
    return false;
}

// Gives the index of the oldest line that contains the text, or -1. The stored bytes are searched,
// including the marker byte before the text, so a needle may contain \x01 or \x02.
int rowOf(const ScrollList* list, const QByteArray& needle) {
    for (int i = 0; i < list->count(); ++i)
        if (list->lines().at(i).contains(needle)) return i;
    return -1;
}
} // namespace

// Drives a real main window through its keys, boxes and actions, while pseudo terminals or the
// built-in demo play the device at the other end. Each test starts with a new window and an empty
// settings folder. What a key or a call does at once is checked with QVERIFY; what arrives through
// the port or a timer is polled with the QTRY macros, which keep the event loop running.
class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test. The fixed size gives the list and the pictures the same room whatever
    // size the window would choose itself.
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->resize(760, 520);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void settingsReachHeaderAndTunnelBoxAtOnceWhileIdle() {
        // The slow tick is established first: the checks that follow do not run the event loop, so
        // the header can only have changed through the edit itself and not through a tick.
        QTRY_COMPARE(w->screenTimer.interval(), 1000); // idle: the slow tick
        w->settingsWindow->portBox->setEditText(QStringLiteral("/dev/ttyUSB7"));
        // The line break at the end makes sure that the whole name is shown and nothing follows
        // it.
        QVERIFY(part<QLabel>(w.get(), "statusHeader")->text().startsWith(QStringLiteral("Port     : /dev/ttyUSB7\n")));
        w->settingsWindow->port2Box->setEditText(QStringLiteral("/dev/ttyUSB8"));
        w->settingsWindow->tunnelingBox->setChecked(true);
        QVERIFY(part<QCheckBox>(w.get(), "tunnelBox")->isVisible());
        QCOMPARE(part<QCheckBox>(w.get(), "tunnelBox")->text(), QStringLiteral("/dev/ttyUSB8"));
    }

    void portWithoutModemLinesShowsThemUnavailableAndStatusOk() {
        PtyPair dev;
        w->settingsWindow->portBox->setEditText(dev.slavePath() + QStringLiteral(" (test)"));
        auto* header = part<QLabel>(w.get(), "statusHeader");
        // The second round shows that the result of the first start is not just left standing.
        for (int start = 0; start < 2; ++start) { // a Stop and Start asks the lines again
            QTest::keyClick(w.get(), Qt::Key_F9);
            QVERIFY(w->session->port1.isOpen());
            // One tick reads the lines, the next shows the header after it.
            QSignalSpy ticks(&w->screenTimer, &QTimer::timeout);
            // The spy is made after the start, so ticks from before it do not count.
            QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 5000);
            QVERIFY2(header->text().endsWith(QStringLiteral("Status   : OK")), qPrintable(header->text()));
            for (const char* name : {"rtsBox", "ctsBox", "dtrBox", "dsrBox"}) {
                auto* box = part<QCheckBox>(w.get(), name);
                // The box name is passed as the message, so a failure tells which of the four
                // boxes it was.
                QVERIFY2(!box->isEnabled(), name);
                QVERIFY2(box->accessibleDescription().contains(dev.slavePath()), name);
            }
            // Partly checked stands for a state that is not known, neither on nor off.
            QCOMPARE(part<QCheckBox>(w.get(), "ctsBox")->checkState(), Qt::PartiallyChecked);
            QTest::keyClick(w.get(), Qt::Key_F9);
            QVERIFY(!w->session->port1.isOpen());
            QTRY_VERIFY(header->text().endsWith(QStringLiteral("Status   : -")));
        }
    }

    void f9StartsAndStops() {
        PtyPair dev;
        // The port box may hold a remark after the path; the header check below expects the bare
        // path, directly followed by a line break.
        w->settingsWindow->portBox->setEditText(dev.slavePath() + QStringLiteral(" (test)"));
        QTest::keyClick(w.get(), Qt::Key_F9);
        // The key click is handled before it returns, so port and action can be checked without
        // waiting. The labels and the list follow later and are polled.
        QVERIFY(w->session->port1.isOpen());
        QVERIFY(part<QAction>(w.get(), "activeAction")->isChecked());
        QTRY_VERIFY(part<QLabel>(w.get(), "statusHeader")->text().startsWith(QStringLiteral("Port     : ") + dev.slavePath() +
                                                 QLatin1Char('\n')));
        QTRY_COMPARE(part<QLabel>(w.get(), "activityLabel")->text(), QStringLiteral("Active"));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(!w->session->port1.isOpen());
        QVERIFY(!part<QAction>(w.get(), "activeAction")->isChecked());
        QTRY_COMPARE(part<QLabel>(w.get(), "activityLabel")->text(), QStringLiteral("Not Connected"));
        QTRY_VERIFY(rowOf(part<ScrollList>(w.get(), "lineView"), "Monitoring stopped.") >= 0);
    }

    void tunnelHexStripAndColours() {
        PtyPair dev1, dev2;
        w->settingsWindow->portBox->setEditText(dev1.slavePath());
        w->settingsWindow->port2Box->setEditText(dev2.slavePath());
        w->settingsWindow->tunnelingBox->setChecked(true);
        w->filterWindow->ignoreEmptyBox->setChecked(true);
        part<QSplitter>(w.get(), "viewSplitter")->setSizes({300, 60}); // drag the hex strip open
        // Both ports and the tunnel setting are in place before the start, which has to open the
        // two ports together.
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        QVERIFY(w->session->port2.isOpen());
        QTRY_VERIFY(part<QCheckBox>(w.get(), "tunnelBox")->isVisible());
        QCOMPARE(part<QCheckBox>(w.get(), "tunnelBox")->text(), dev2.slavePath());
        // The setting made this box appear; ticking it here is what the forwarding below is tested
        // with.
        part<QCheckBox>(w.get(), "tunnelBox")->setChecked(true);

        QVERIFY(dev1.write("Hi\r\n"));
        // Waits up to 3000 ms for all four bytes. The line end must come through as well, so the
        // tunnel passes on raw bytes and not finished lines.
        QCOMPARE(dev2.read(4, 3000), QByteArray("Hi\r\n"));
        QVERIFY(dev2.write("back\r"));
        QCOMPARE(dev1.read(5, 3000), QByteArray("back\r"));
        // With two ports a line carries the port number and then a marker byte, \x02 for the
        // second port and \x01 for the first. The literal is split because b, a and c are hex
        // digits and would be drawn into the escape.
        QTRY_VERIFY(rowOf(part<ScrollList>(w.get(), "lineView"), "> 2> \x02"
                                         "back") >= 0);
        QTRY_VERIFY(rowOf(part<ScrollList>(w.get(), "lineView"), "> 1> \x01Hi") >= 0);
        // H, i, CR and LF in hex, each with a space after it. The line in the list was waited for
        // above, so the chunk has been through the session by now.
        QCOMPARE(part<ScrollList>(w.get(), "hexStrip")->lines().first(), QByteArray("48 69 0D 0A "));
        // Put in through the session instead of a port, to get an error line without breaking a
        // device.
        w->session->addLine("ERROR: something failed");

        QTRY_VERIFY(rowOf(part<ScrollList>(w.get(), "lineView"), "ERROR: something") >= 0);
        QTest::qWait(50);
        const QImage img = part<ScrollList>(w.get(), "lineView")->grab().toImage();
        const int h = part<ScrollList>(w.get(), "lineView")->lineHeight();
        // Turns a line into the top of its row. With a height of 300 and rows of 15, the newest
        // line starts at 300 - 15 = 285 and the one before it at 270. The line must be in the
        // list, since rowOf() gives -1 otherwise; the polls above see to that.
        auto rowTop = [&](const QByteArray& needle) {
            // Newest line at the bottom; rows stack upwards.
            const int fromBottom = part<ScrollList>(w.get(), "lineView")->count() - 1 - rowOf(part<ScrollList>(w.get(), "lineView"), needle);
            return part<ScrollList>(w.get(), "lineView")->height() - h * (fromBottom + 1);
        };
        const int err = rowTop("ERROR: something");
        const int rx2 = rowTop("back");
        const int rx1 = rowTop("\x01Hi");
        QVERIFY2(hasColour(img, qRgb(255, 0, 0), err, err + h), "error line in red");
        // Same row as the red check: the time stamp keeps its own colour even in an error line.
        QVERIFY2(hasColour(img, qRgb(0, 128, 128), err, err + h), "time in teal");
        QVERIFY2(hasColour(img, qRgb(128, 128, 0), rx2, rx2 + h), "2nd port line in olive");
        QVERIFY2(hasColour(img, qRgb(0, 0, 128), rx1, rx1 + h), "1st port line in navy");
        // The counter-check: the colour of the second port must not turn up in a row of the first.
        QVERIFY(!hasColour(img, qRgb(128, 128, 0), rx1, rx1 + h));

        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            for (int i = 0; i < 3; ++i) {
                QVERIFY(dev1.write("T=23." + QByteArray::number(i) + ";H=41.2;P=1013.2\r\n"));
                QVERIFY(dev2.write("OK\r"));
            }
            QTest::qWait(400);
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-tunnel.png"));
        }
    }

    void demoDeviceWithHexStripOpen() {
        // The demo needs no pseudo terminal, as the program produces the data itself.
        w->settingsWindow->setPortTextForRun(QStringLiteral("demo"));
        part<QSplitter>(w.get(), "viewSplitter")->setSizes({320, 70});
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        // With a single port the marker byte follows the time stamp directly, without the "1> "
        // seen in the tunnel test.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(part<ScrollList>(w.get(), "lineView"), "> \x01T=") >= 0, 5000);
        QTRY_VERIFY(part<ScrollList>(w.get(), "hexStrip")->count() > 0);
        // Each hex line is a chunk's bytes as two digits and a space.
        const QByteArray hex = part<ScrollList>(w.get(), "hexStrip")->lines().last();
        // Three characters for each byte, so two bytes make six. The check for the space at the
        // end also rules out an empty line.
        QVERIFY(hex.size() % 3 == 0 && hex.endsWith(' '));
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(2500);
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-demo-hex.png"));
        }
    }

    void graphPlotsReceivedLinesAndStartsAfreshAtStart() {
        PtyPair dev;
        GraphWindow& g = *w->graphWindow;
        QCOMPARE(shownText(part<QMenu>(w.get(), "listMenu")->actions().at(1)), QStringLiteral("Open Graph View"));
        part<QAction>(w.get(), "graphAction")->trigger();
        QTRY_VERIFY(g.isVisible());
        g.hide();
        // The second way to open the graph. It was hidden just before, so the button has to bring
        // it back.
        QTest::mouseClick(part<GradientButton>(w.get(), "graphButton"), Qt::LeftButton); // "Graph"
        QTRY_VERIFY(g.isVisible());
        // Fills in the form as a user would and then adds the series from it. The type must be
        // spelled as in the box, since findText() gives -1 for an unknown one.
        const auto add = [&](const char* column, const char* type) {
            g.columnEdit->setText(QString::fromLatin1(column));
            g.typeBox->setCurrentIndex(g.typeBox->findText(QString::fromLatin1(type)));
            g.addSeries();
        };
        // Columns count from 0: in "T 23.5 1F", T is column 0, 23.5 is column 1 and 1F is column
        // 2.
        add("1", "Float");
        add("2", "Hex");
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        // The first line makes room for both chart lines, which starts them afresh.
        QVERIFY(dev.write("T 0 0\r\nT 23.5 1F\r\nT 24.25 20\r\n"));
        // This reference is used to the end of the checks, across the restart as well.
        const LineChartData& data = g.chart->data();
        QTRY_COMPARE(data.newest(1), 24.25);
        // The newest value is the last in the history, so the one before it sits at historyCount()
        // - 2.
        QCOMPARE(data.value(1, data.historyCount() - 2), 23.5);
        // The hex text 20 is 2 x 16 = 32.
        QCOMPARE(data.newest(2), 32.0);
        // A new start of monitoring clears the chart.
        w->toggleMonitoring();
        // The first call stops, this one starts again. The value is then 0 before any new line has
        // come in.
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        QCOMPARE(data.newest(1), 0.0);

        // Hidden, the graph costs the receive path nothing: no raw line is handed out.
        g.hide();
        QSignalSpy raw(w->session.get(), &Session::rawLine);
        const int before = part<ScrollList>(w.get(), "lineView")->count();
        QVERIFY(dev.write("T 25 21\r\n"));
        // Waits until the line is in the list. Without this, a count of 0 below could just mean
        // that the line had not arrived yet.
        QTRY_VERIFY(part<ScrollList>(w.get(), "lineView")->count() > before);
        QCOMPARE(raw.count(), 0);
        g.show();
        // The chart's first line since the start makes room for its columns again.
        QVERIFY(dev.write("T 0 0\r\nT 26.5 22\r\n"));
        QTRY_COMPARE(data.newest(1), 26.5);
        // Shown again, the graph gets its lines through the same signal, at least the two just
        // sent.
        QVERIFY(raw.count() >= 2);

        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // The demo instrument's numbered lines: count, value, percentage.
            w->toggleMonitoring();
            // The port is changed and the series are replaced while monitoring is stopped. The
            // colour is chosen before each add() so that the three lines can be told apart.
            g.seriesList->clear();
            g.colorBox->setSelected(clRed);
            add("1", "Float");
            g.colorBox->setSelected(clGreen);
            add("2", "Decimal");
            g.colorBox->setSelected(clBlue);
            add("0", "Decimal");
            w->settingsWindow->setPortTextForRun(QStringLiteral("demo"));
            w->toggleMonitoring();
            g.resize(640, 360);
            QTest::qWait(20000);
            g.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/graph-demo.png"));
        }
    }

    void vanishedDeviceStopsMonitoring() {
        // Held by pointer so that the test can destroy the device while the port is open.
        auto dev = std::make_unique<PtyPair>();
        w->settingsWindow->portBox->setEditText(dev->slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        dev.reset();
        // Nobody calls toggleMonitoring() here: the session itself has to notice the loss and
        // close the port. The action must be unchecked by the time the port is seen closed, while
        // the error line may come later.
        QTRY_VERIFY(!w->session->port1.isOpen());
        QVERIFY(!part<QAction>(w.get(), "activeAction")->isChecked());
        QTRY_VERIFY(rowOf(part<ScrollList>(w.get(), "lineView"), "ERROR: ") >= 0);
    }

private:
    // Declared before the window, so that the folder is destroyed after it, in the same order as
    // in cleanup().
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;
};

// Provides main() with a QApplication, which the widgets need, and runs the private slots in the
// order of their declaration.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
