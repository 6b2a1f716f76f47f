// A Lua script run from the main window: Run Script asks for the file, the
// header shows its name and a Stop button while it runs, and its end shows in
// the status bar and the view. A pseudo-terminal plays the device. Set
// QUILLON_SCREENSHOT_DIR to keep a picture of the window while one runs.
#include "core/script/scriptrunner.h"
#include "gui/display/scrolllist.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/mainwindow/scriptbar.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientbutton.h"
#include "tests/util/ptypair.h"
#include "tests/util/windowparts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Looks for text anywhere in a row, so whatever the view puts in front of it does not matter. An
// empty list gives false; an empty text would match the first row.
bool viewHas(const ScrollList* list, const QByteArray& text) {
    for (const QByteArray& line : list->lines())
        if (line.contains(text)) return true;
    return false;
}
} // namespace

// The tests share one path: start() opens the port, runFromMenu() puts a script file through the
// menu action, and scriptBar()->running() is polled until the run is over. How it ended is then
// read from the status label and the view's rows.
class MainWindowScriptTest : public QObject {
    Q_OBJECT

    QString writeScript(const QString& name, const QByteArray& text) {
        // Gives an empty path when the file cannot be written in full, which the window takes like
        // a cancelled file question. The file is closed on return, so the script is complete on
        // disk before it runs.
        const QString path = data->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
        return path;
    }
    // The port name has to be in the box before toggleMonitoring(), which opens the port named
    // there.
    void start(PtyPair& dev) {
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
    }
    // Stands in for the file dialog, which would wait for a user. The lambda keeps its own copy of
    // path, since it stays in the window after this call.
    void runFromMenu(const QString& path) {
        w->askScriptFile = [path] { return path; };
        part<QAction>(w.get(), "scriptAction")->trigger();
    }
    QLabel* status() const { return part<QLabel>(w.get(), "sendStatusLabel"); }
    ScrollList* view() const { return part<ScrollList>(w.get(), "lineView"); }

    // Declared before the window so that it is destroyed after it: the window was given this
    // folder's path.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        // Swallows message boxes; a modal one would wait for a click that never comes.
        w->showMessage = [](QMessageBox::Icon, const QString&) {};
        w->resize(760, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void theMenuEntryHasAMnemonicAndRunsTheChosenFile() {
        QAction* run = part<QAction>(w.get(), "scriptAction");
        // The mnemonic's ampersand belongs to the raw text only, so the shown text is compared
        // without it.
        QCOMPARE(shownText(run), QStringLiteral("Run Script..."));
        QVERIFY(run->text().contains(QLatin1Char('&')));
        // Cancelled: nothing runs.
        w->askScriptFile = [] { return QString(); };
        run->trigger();
        QVERIFY(!w->scriptBar()->running());
    }

    void nameShownWhileRunningAndStopEndsIt() {
        PtyPair dev;
        start(dev);
        auto* name = part<QLabel>(w.get(), "scriptNameLabel");
        auto* stop = part<GradientButton>(w.get(), "scriptStopButton");
        QVERIFY(!name->isVisible() && !stop->isVisible());

        // The device never sends NEVER, and 600000 ms is ten minutes, so within the test only Stop
        // ends this script. The doubled backslash leaves the \r escape for Lua to read.
        runFromMenu(writeScript(QStringLiteral("wait.lua"),
                                "send('HELLO\\r')\nexpect('NEVER', 600000)\n"));
        QVERIFY(w->scriptBar()->running());
        QTRY_VERIFY(name->isVisible());
        QVERIFY(name->text().contains(QLatin1String("wait.lua")));
        QVERIFY(stop->isVisible());
        QVERIFY(!part<QAction>(w.get(), "scriptAction")->isEnabled());
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/script-running.png"));
        // The window keeps working: the device's lines show while the script waits.
        QByteArray got;
        // The condition runs again on each poll, so the reads add up in got and HELLO may come in
        // pieces.
        QTRY_VERIFY((got += dev.read(1, 10)).contains("HELLO\r"));
        QVERIFY(dev.write("meanwhile\n"));
        QTRY_VERIFY(viewHas(view(), "meanwhile"));

        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY(!w->scriptBar()->running());
        // Checked without polling: name and button must already be hidden when running() turns
        // false.
        QVERIFY(!name->isVisible() && !stop->isVisible());
        QVERIFY(part<QAction>(w.get(), "scriptAction")->isEnabled());
        QCOMPARE(status()->text(), QStringLiteral("Script wait.lua stopped."));
        QTRY_VERIFY(viewHas(view(), "Script wait.lua stopped."));
    }

    // A script that computes without waiting, even inside a pcall: the
    // window still shows what comes in, and Stop or closing the window end
    // the script at once.
    void aComputingScriptEndsOnStopOrClose_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop") << false;
        QTest::newRow("closing the window") << true;
    }
    void aComputingScriptEndsOnStopOrClose() {
        QFETCH(bool, close);
        PtyPair dev;
        start(dev);
        bool shownWhileRunning = false;
        // Context object for both timers. It is destroyed before the locals their lambdas refer
        // to, so a test that returns early leaves no timer firing into dead variables.
        QObject timers;
        QTimer::singleShot(50, &timers, [&] { dev.write("meanwhile\n"); });
        // Fires 750 ms after the device's line was written, and looks at the view before ending
        // the script, because a row that appears afterwards would prove nothing.
        QTimer::singleShot(800, &timers, [&, close] {
            shownWhileRunning = viewHas(view(), "meanwhile");
            if (close)
                w->close();
            else
                QTest::mouseClick(part<GradientButton>(w.get(), "scriptStopButton"), Qt::LeftButton);
        });
        // Started before the trigger, so time spent inside it counts too. Of the 5000 ms allowed,
        // 800 pass before the script is told to end.
        QElapsedTimer clock;
        clock.start();
        // An error raised in the inner loop is caught by pcall and the outer loop starts over, so
        // raising one error is not enough to end this script.
        runFromMenu(writeScript(QStringLiteral("busy.lua"),
                                "while true do pcall(function() while true do end end) end\n"));
        QTRY_VERIFY(!w->scriptBar()->running());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(shownWhileRunning);
        QCOMPARE(w->isVisible(), !close);
        if (!close) QCOMPARE(status()->text(), QStringLiteral("Script busy.lua stopped."));
    }

    void aFailedExpectAndALuaErrorNameTheirLine() {
        PtyPair dev;
        start(dev);
        runFromMenu(writeScript(QStringLiteral("fail.lua"), "log('checking')\nexpect('OK', 50)\n"));
        QTRY_VERIFY(!w->scriptBar()->running());
        QCOMPARE(status()->text(),
                 QStringLiteral("Script fail.lua failed: fail.lua:2: expect \"OK\" timed out after 50 ms"));
        QTRY_VERIFY(viewHas(view(), "checking"));
        QTRY_VERIFY(viewHas(view(), "ERROR: Script fail.lua failed: fail.lua:2: expect"));

        runFromMenu(writeScript(QStringLiteral("bad.lua"), "\n\nio.write('x')\n"));
        QTRY_VERIFY(!w->scriptBar()->running());
        QVERIFY2(status()->text().startsWith(QStringLiteral("Script bad.lua failed: bad.lua:3: ")),
                 qPrintable(status()->text()));
    }

    // DTR set by a script shows in the window's box (a pty has no modem
    // lines, so the demo device plays the port).
    void modemLinesSetByAScriptShowInTheBoxes() {
        w->settingsWindow->portBox->setEditText(QStringLiteral("demo"));
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        auto* dtr = part<QCheckBox>(w.get(), "dtrBox");
        // The script asks for the opposite of the present state, so the change shows whatever the
        // default is: a checked box gets dtr=false and must end unchecked.
        const bool before = dtr->isChecked();
        runFromMenu(writeScript(QStringLiteral("dtr.lua"),
                                before ? "set{dtr=false}\n" : "set{dtr=true}\n"));
        QTRY_VERIFY(!w->scriptBar()->running());
        // A script that runs to its end is reported as "ended", unlike "stopped" after Stop and
        // "failed" after an error.
        QCOMPARE(status()->text(), QStringLiteral("Script dtr.lua ended."));
        QCOMPARE(dtr->isChecked(), !before);
        QCOMPARE(w->session->dtrLine(), !before);
    }
};

QTEST_MAIN(MainWindowScriptTest)
#include "mainwindow_script_test.moc"
