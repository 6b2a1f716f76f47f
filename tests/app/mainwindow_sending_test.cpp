// Talking to the device from the main window: typed keys, resend, the
// quick-send buttons and file sending, with a pseudo-terminal as the device.
// Set QUILLON_SCREENSHOT_DIR to keep pictures of a file send, the prepared
// messages window and the send-string dialog.
#include "core/session/filesender.h"
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/mainwindow/filesendbar.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"
#include "core/settings/settingsstore.h"
#include "gui/settings/settingswindow.h"
#include "tests/util/ptypair.h"
#include "tests/util/ptyreader.h"
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/listbox.h"
#include "gui/widgets/progressbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QAccessible>
#include <QtTest>

#include <QDir>
#include <sys/stat.h>

namespace {
// Collects the text of the echo rows, which are marked by "> " and a 0x03 byte. The mark is three
// bytes long, so a row ending in "> \x03AT{#0D}" gives "AT{#0D}"; rows without it are left out.
QList<QByteArray> sentLines(const ScrollList* list) {
    QList<QByteArray> out;
    for (const QByteArray& line : list->lines())
        if (const qsizetype at = line.indexOf("> \x03"); at >= 0) out << line.mid(at + 3);
    return out;
}
} // namespace

// The tests compare two ends of the same send: the bytes read from the pseudo-terminal, and what
// the window says about them in the status label, the echo rows and the message boxes gathered in
// shown. init() and the tests replace the questions that would otherwise wait for a user.
class MainWindowSendingTest : public QObject {
    Q_OBJECT

    void start(PtyPair& dev) {
        // toggleMonitoring() is a switch: the same call stops monitoring when the port is open, so
        // start() belongs where it is still closed.
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
    }
    // An empty path means that the file could not be written in full. Empty bytes are fine, as
    // zero written equals zero wanted. The file is closed on return, so its size is settled before
    // a send looks at it.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = data->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }
    // Closes the next modal dialog after running what, from the event loop.
    void onDialog(std::function<void(SendStringDialog&)> what) {
        // Has to be called before the click that opens the dialog, because that click does not
        // return until the dialog closes. The timer then fires in the dialog's own event loop.
        // what is copied into the lambda, as this function has returned by then.
        QTimer::singleShot(0, w.get(), [this, what] {
            QTRY_VERIFY(w->sendStringDialog->isVisible());
            what(*w->sendStringDialog);
            // A callback that does not press OK leaves the dialog open, and the click that opened
            // it would never return. Closing it this way discards the edit.
            if (w->sendStringDialog->isVisible()) w->sendStringDialog->close();
        });
    }
    void screenshot(QWidget* widget, const char* name) {
        // Does nothing unless the variable is set. The folder must exist already, since saving a
        // picture does not create it.
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty())
            widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                                QLatin1String(name));
    }

    // Declared before the window, so that the folder outlives the window that was given its path.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;
    // Texts of the message boxes the window wanted to show, in order. Tests clear it between steps
    // so that a comparison sees only the messages of its own step.
    QStringList shown;

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->showMessage = [this](QMessageBox::Icon, const QString& t) { shown << t; };
        // Qt Test runs all test functions on one object, so messages of the previous test would
        // still be here.
        shown.clear();
        w->resize(760, 720);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void typedKeysGoOutAtOnceEnterEchoesCtrlEnterResends() {
        PtyPair dev;
        start(dev);
        w->filterWindow->ignoreDuplicatesBox->setChecked(false); // the resend echoes again
        part<ScrollList>(w.get(), "lineView")->setFocus();
        // The byte is expected before any Enter: keys are not held back until the line is
        // complete.
        QTest::keyClicks(part<ScrollList>(w.get(), "lineView"), QStringLiteral("A"));
        QCOMPARE(dev.read(1, 2000), QByteArray("A"));
        // The status names the last key and, in brackets, the line typed so far. After A, T and
        // Enter it reads {#0D} (AT{#0D}).
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Sent: A (A)"));
        // The hex strip takes keys too and adds to the same line: this T joins the A typed into
        // the list, which makes the AT echoed below.
        QTest::keyClicks(part<ScrollList>(w.get(), "hexStrip"), QStringLiteral("T"));
        QCOMPARE(dev.read(1, 2000), QByteArray("T"));
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return);
        QCOMPARE(dev.read(1, 2000), QByteArray("\r"));
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Sent: {#0D} (AT{#0D})"));
        // The list gets one row for the finished line, not one for each key.
        QTRY_COMPARE(sentLines(part<ScrollList>(w.get(), "lineView")), QList<QByteArray>{"AT{#0D}"});

        // Ctrl+Enter sends the last line again as a whole, its CR included, and echoes it as a
        // second row.
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dev.read(3, 2000), QByteArray("AT\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Re-sent: AT{#0D}"));
        QTRY_COMPARE(sentLines(part<ScrollList>(w.get(), "lineView")), (QList<QByteArray>{"AT{#0D}", "AT{#0D}"}));

        // Backspace and Esc are bytes like any other; a character with no
        // Windows-1252 byte is not sent and the status says why.
        w->settingsWindow->showSentBox->setChecked(false);
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Backspace);
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Escape);
        QCOMPARE(dev.read(2, 2000), QByteArray("\x08\x1b"));
        // Built by hand because the character has no key of its own: the event carries U+2192 as
        // its text only.
        QKeyEvent arrow(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u2192"));
        QApplication::sendEvent(part<ScrollList>(w.get(), "lineView"), &arrow);
        QVERIFY(part<QLabel>(w.get(), "sendStatusLabel")->text().startsWith(QStringLiteral("Not sent: ")));
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return);
        // Asks for up to five bytes but expects just the CR, so a byte sent for the refused arrow
        // would show up here.
        QCOMPARE(dev.read(5, 300), QByteArray("\r"));
        // Backspace does not edit the line: 0x08 and 0x1B are kept as typed, and a resend would
        // repeat them.
        QCOMPARE(w->session->terminal().resendText(), QByteArray("\x08\x1b\r"));
        // Leaves time for an unwanted echo to appear. The two rows counted next are those from
        // before echoing was turned off.
        QTest::qWait(50);
        QCOMPARE(sentLines(part<ScrollList>(w.get(), "lineView")).size(), 2); // echo is off now
    }

    void withThePortClosedTypingIsRefusedAndResendDoesNothing() {
        QTest::keyClicks(part<ScrollList>(w.get(), "lineView"), QStringLiteral("Q"));
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Not sent: no port open"));
        // A refused key must not stay in the typed line, or it would go out with the first line
        // after the port opens.
        QVERIFY(w->session->terminal().typedLine().isEmpty());
        // A marker text: if resend() reported anything at all, the label would no longer read
        // "before".
        part<QLabel>(w.get(), "sendStatusLabel")->setText(QStringLiteral("before"));
        w->session->terminal().resend();
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("before"));
        // After Start the list shows what the device got, nothing typed before.
        PtyPair dev;
        start(dev);
        QTest::keyClicks(part<ScrollList>(w.get(), "lineView"), QStringLiteral("1"));
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return);
        QCOMPARE(dev.read(2, 2000), QByteArray("1\r"));
        // The refused Q is missing from the echo, so the line began empty when the port opened.
        QTRY_COMPARE(sentLines(part<ScrollList>(w.get(), "lineView")), QList<QByteArray>{"1{#0D}"});
    }

    void quickSendButtonsEditSendAndPersist() {
        PtyPair dev;
        start(dev);
        GradientButton* b = w->quickSendPanel()->button(4);
        QVERIFY(b->caption().isEmpty());
        // An empty slot opens the dialog: empty text, Append line end checked.
        onDialog([](SendStringDialog& d) {
            QVERIFY(d.textEdit->text().isEmpty());
            QVERIFY(d.appendCrBox->checked());
            d.textEdit->setText(QStringLiteral("ATZ"));
            d.okClicked();
        });
        // The slot is still empty, so this click opens the editor that the callback above fills
        // in. It returns once the dialog is closed.
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        QCOMPARE(b->caption(), QStringLiteral("ATZ"));
        QCOMPARE(b->toolTip(), QStringLiteral("ATZ"));
        // The same click now finds a filled slot and sends it. The checked line end box adds the
        // CR, which makes four bytes.
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        QCOMPARE(dev.read(4, 3000), QByteArray("ATZ\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Sent: ATZ{#0D}"));
        // Right click edits; the close box changes nothing.
        onDialog([](SendStringDialog& d) {
            QCOMPARE(d.textEdit->text(), QStringLiteral("ATZ"));
            d.textEdit->setText(QStringLiteral("lost"));
        });
        // The right button opens the editor even though the slot is filled. The callback leaves
        // without OK, so the text "lost" must not reach the slot.
        QTest::mousePress(b, Qt::RightButton);
        QTest::mouseRelease(b, Qt::RightButton);
        QCOMPARE(w->quickSendPanel()->item(4).text, QStringLiteral("ATZ"));

        w->saveState();
        const SettingsSnapshot ini = SettingsStore(w->settingsPath).load();
        QCOMPARE(ini.readString(QStringLiteral("f_main"), QStringLiteral("qs4s"), {}),
                 QStringLiteral("ATZ"));
        // This test edits only slot 4, yet qs20c is in the file too: saving does not stop at what
        // was changed.
        QCOMPARE(ini.readString(QStringLiteral("f_main"), QStringLiteral("qs20c"), {}),
                 QStringLiteral("1"));
        // The next start shows it again.
        w.reset();
        // The first window is gone by now, so the caption can only come from what it saved in the
        // shared folder.
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        QCOMPARE(w->quickSendPanel()->button(4)->caption(), QStringLiteral("ATZ"));
        QVERIFY(w->quickSendPanel()->item(4).appendCR);
    }

    // A screen reader presses a button through its press action, which
    // clicks without a mouse: a quick-send button sends (or opens its
    // editor) once for it, and still once for a mouse click.
    void quickSendButtonsPressedByAReaderActOnce() {
        PtyPair dev;
        start(dev);
        w->quickSendPanel()->setItem(1, {QStringLiteral("AT"), true});
        auto press = [](QWidget* b) {
            // Takes the path a screen reader takes, with no mouse event involved. The check below
            // leaves the lambda before a null interface could be used.
            QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(b)->actionInterface();
            QVERIFY(actions);
            actions->doAction(QAccessibleActionInterface::pressAction());
        };
        GradientButton* filled = w->quickSendPanel()->button(1);
        QTest::mouseClick(filled, Qt::LeftButton);
        // Asks for eight bytes where one send gives three, so a button acting twice would be
        // caught as "AT\rAT\r".
        QCOMPARE(dev.read(8, 600), QByteArray("AT\r"));
        press(filled);
        QCOMPARE(dev.read(8, 1000), QByteArray("AT\r"));

        // The click comes later, as an animated click: the dialog is closed
        // from within its own event loop.
        bool opened = false;
        // onDialog() fires once, right after the event loop starts, but this press opens the
        // dialog at some later time. A repeating timer keeps looking until the dialog is visible.
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [&] {
            SendStringDialog* d = w->sendStringDialog;
            if (!d->isVisible()) return;
            // Stopped before OK is pressed, so that a further tick cannot edit the dialog a second
            // time.
            closer.stop();
            opened = true;
            d->textEdit->setText(QStringLiteral("ATI"));
            d->okClicked();
        });
        closer.start();
        press(w->quickSendPanel()->button(6));
        // The wait runs the event loop in which the delayed click happens, so the dialog opens and
        // closes inside this line.
        QTRY_VERIFY(opened);
        QTRY_COMPARE(w->quickSendPanel()->item(6).text, QStringLiteral("ATI"));
        // Filling an empty slot only stores the text; nothing goes to the device.
        QCOMPARE(dev.read(8, 300), QByteArray());
    }

    // With UTF-8 chosen the program's own texts go out as UTF-8 and their
    // status reads them back; Windows-1252 stays one byte per character.
    void quickSendAndResendFollowTheTextEncoding() {
        PtyPair dev;
        start(dev);
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        // Index 1 is UTF-8 and index 0 Windows-1252. The choice reaches the list with a delay, so
        // its encoding is polled before anything is sent.
        w->settingsWindow->textEncodingBox->setCurrentIndex(1);
        QTRY_COMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Utf8);
        // The literal is split because C is a hex digit: unsplit, \xB0C would be read as one
        // escape.
        const QString degrees = QString::fromUtf8("21\xC2\xB0"
                                                  "C");
        GradientButton* b = w->quickSendPanel()->button(2);
        onDialog([&](SendStringDialog& d) {
            d.textEdit->setText(degrees);
            d.okClicked();
        });
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        // The first click filled the slot through the dialog, this second one sends it.
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        // Six bytes for five characters: the degree sign takes two, C2 B0, and the CR comes last.
        QCOMPARE(dev.read(6, 3000), QByteArray("21\xC2\xB0"
                                               "C\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(),
                     QStringLiteral("Sent: ") + degrees + QStringLiteral("{#0D}"));

        part<ScrollList>(w.get(), "lineView")->setFocus();
        // One key event whose character becomes two bytes, C3 A9. It is built by hand so that it
        // carries the character itself.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u00e9"));
        QApplication::sendEvent(part<ScrollList>(w.get(), "lineView"), &e);
        // The status names the character, not its last byte.
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Sent: \u00e9 (\u00e9)"));
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return);
        QCOMPARE(dev.read(3, 2000), QByteArray("\xC3\xA9\r"));
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dev.read(3, 2000), QByteArray("\xC3\xA9\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Re-sent: \u00e9{#0D}"));

        w->settingsWindow->textEncodingBox->setCurrentIndex(0);
        QTRY_COMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Windows1252);
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
        // The slot keeps characters, not bytes, and they are encoded when sent: the same text now
        // takes five bytes, with the degree sign as the single byte B0.
        QCOMPARE(dev.read(5, 3000), QByteArray("21\xB0"
                                               "C\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(),
                     QStringLiteral("Sent: ") + degrees + QStringLiteral("{#0D}"));
        // Confirms that nothing follows those five bytes before the refused send below relies on a
        // silent line.
        QCOMPARE(dev.read(1, 200), QByteArray());

        // A character Windows-1252 has no byte for is refused, not sent as '?'.
        onDialog([&](SendStringDialog& d) {
            d.textEdit->setText(QStringLiteral("R=5\u03a9"));
            d.okClicked();
        });
        GradientButton* ohm = w->quickSendPanel()->button(3);
        QTest::mousePress(ohm, Qt::LeftButton);
        QTest::mouseRelease(ohm, Qt::LeftButton);
        // The second click tries to send the stored text. It is refused as a whole, so not even
        // the "R=5" in front of the sign reaches the device.
        QTest::mousePress(ohm, Qt::LeftButton);
        QTest::mouseRelease(ohm, Qt::LeftButton);
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Not sent: \"\u03a9\" has no Windows-1252 byte"));
        QCOMPARE(dev.read(1, 300), QByteArray());
        // With UTF-8 it goes.
        w->settingsWindow->textEncodingBox->setCurrentIndex(1);
        QTRY_COMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Utf8);
        // The refused text stayed in the slot and goes out unchanged once the encoding can hold
        // it: omega as CE A9, six bytes with the CR.
        QTest::mousePress(ohm, Qt::LeftButton);
        QTest::mouseRelease(ohm, Qt::LeftButton);
        QCOMPARE(dev.read(6, 3000), QByteArray("R=5\xCE\xA9\r"));
    }

    void quickSendButtonsThatDoNotFitAboveConfigAreHidden() {
        w->resize(760, 400);
        // Polled because the new layout may come after resize() has returned.
        QTRY_VERIFY(!w->quickSendPanel()->button(18)->isVisible());
        for (int k = 0; k < QuickSendPanel::kButtons; ++k) {
            GradientButton* b = w->quickSendPanel()->button(k);
            // mapTo() turns the button's lower edge into side panel coordinates, so that it can be
            // compared with the y of the config button. A button that merely touches it would fail
            // too.
            if (b->isVisible())
                QVERIFY(b->mapTo(part<GradientPanel>(w.get(), "sidePanel"), QPoint(0, b->height())).y() < part<GradientButton>(w.get(), "configButton")->y());
        }
        w->resize(760, 800);
        QTRY_VERIFY(w->quickSendPanel()->button(18)->isVisible());
    }

    // Keys typed after a click on a side-panel button go to the device, also
    // after the panel was folded away: the list keeps the focus.
    void sidePanelClicksLeaveTheFocusOnTheList() {
        PtyPair dev;
        start(dev);
        ScrollList* list = part<ScrollList>(w.get(), "lineView");
        w->quickSendPanel()->setItem(0, {QStringLiteral("AT"), true});
        QApplication::setActiveWindow(w.get());
        // A widget has keyboard focus only in the active window, so the focus checks below need
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());

        QTest::mouseClick(w->quickSendPanel()->button(0), Qt::LeftButton);
        QCOMPARE(dev.read(3, 3000), QByteArray("AT\r"));
        QVERIFY(list->hasFocus());
        // Sent to the window, not to the list, so that Qt passes the key to whichever widget has
        // the focus. A key sent straight to the list would arrive even if the button had taken the
        // focus.
        QTest::keyClick(w->windowHandle(), Qt::Key_X);
        QCOMPARE(dev.read(1, 2000), QByteArray("x"));

        QTest::mouseClick(part<GradientButton>(w.get(), "showHideButton"), Qt::LeftButton);
        // Waits until the panel is fully folded, because the focus could be lost at any point on
        // the way.
        QTRY_COMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);
        QVERIFY(list->hasFocus());
        QTest::keyClick(w->windowHandle(), Qt::Key_Y);
        QCOMPARE(dev.read(1, 2000), QByteArray("y"));
    }

    void aFileGoesOutInChunksOf32WithOneSentLineEach() {
        PtyPair dev;
        start(dev);
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        QByteArray bytes;
        // Puts a zero byte at each tenth position and letters between them. The 70 bytes split
        // into chunks of 32, 32 and 6.
        for (int i = 0; i < 70; ++i)
            bytes.append(char(i % 10 == 0 ? 0 : 'a' + i % 26));
        const QString path = writeFile(QStringLiteral("seventy.bin"), bytes);
        w->askFileToSend = [&] { return path; };
        w->fileSendBar()->sendFile();
        QCOMPARE(dev.read(70, 5000), bytes);
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("File ") + path + QStringLiteral(" sent."));
        QTRY_COMPARE(sentLines(part<ScrollList>(w.get(), "lineView")).size(), 3);
        const QList<QByteArray> lines = sentLines(part<ScrollList>(w.get(), "lineView"));
        // Zero bytes go out unchanged and show as {#00} in the echo.
        QCOMPARE(lines[0].size(), 32 + 4 * 4);
        // Bytes 64 to 69 hold no zero, so the last row is as long as its chunk.
        QCOMPARE(lines[2].size(), 6);
        // Byte 0 is a zero and byte 1 is 'a' + 1, the letter b.
        QCOMPARE(lines[0].left(6), QByteArray("{#00}b"));
        QVERIFY(!w->fileSendBar()->progressBar()->isVisible());
        QVERIFY(shown.isEmpty());
        // An empty file is sent at once.
        const QString empty = writeFile(QStringLiteral("empty"), {});
        w->askFileToSend = [&] { return empty; };
        // With nothing to write, the send must still end and be reported as sent.
        w->fileSendBar()->sendFile();
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("File ") + empty + QStringLiteral(" sent."));
    }

    void aMebibyteOfEveryByteValueArrivesExactAtSpeedZero() {
        PtyPair dev;
        start(dev);
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        // 131 is odd, so 256 bytes in a row that start at a multiple of 256 hold each byte value
        // once. Adding i / 256 shifts the next block by one, so neighbouring blocks differ and
        // swapping them would be noticed.
        QByteArray bytes(1 << 20, 0);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 256) & 0xFF);
        const QString path = writeFile(QStringLiteral("mib.bin"), bytes);
        // Has to be reading before the send starts: a device that takes nothing holds the file
        // back, and the send would not finish.
        PtyReader reader(dev.masterFd());
        w->askFileToSend = [&] { return path; };
        w->fileSendBar()->sendFile();
        QTRY_VERIFY_WITH_TIMEOUT(!w->fileSendBar()->sending(), 60000);
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("File ") + path + QStringLiteral(" sent."));
        // The sender can be done while bytes are still on their way through the pseudo-terminal,
        // so the reader gets a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(reader.size(), bytes.size(), 10000);
        QVERIFY(reader.bytes() == bytes);
    }

    // At Speed 0 a device that takes nothing holds the file back instead of
    // the file piling up in the port's queue: the window keeps receiving,
    // and Abort drops what the port still holds.
    void aDeviceThatTakesNothingHoldsASpeedZeroSendBack() {
        PtyPair dev;
        start(dev);
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        const QString path = writeFile(QStringLiteral("big.bin"), QByteArray(4 << 20, 'z'));
        w->askFileToSend = [&] { return path; };
        w->fileSendBar()->sendFile();
        // Nothing reads from the device here, so the port's queue fills up. Reaching the limit
        // shows that the send is now being held back.
        QTRY_VERIFY(w->session->port1.bytesToWrite() >= FileSender::kQueueLimit);
        QVERIFY(dev.write("while held\r\n"));
        QTRY_VERIFY(part<ScrollList>(w.get(), "lineView")->lines().join('\n').contains("while held"));
        QVERIFY(w->fileSendBar()->sending());
        // Less than one of the file's four MiB has been taken up, so the rest is still waiting in
        // the file and not in memory.
        QVERIFY2(w->fileSendBar()->sender().position() < (1 << 20),
                 qPrintable(QString::number(w->fileSendBar()->sender().position())));
        // A write may begin while the queue is just below the limit and then adds at most
        // kChunksPerWrite chunks, which gives this upper bound.
        QVERIFY(w->session->port1.bytesToWrite() <
                FileSender::kQueueLimit + FileSender::kChunk * FileSender::kChunksPerWrite);
        w->fileSendBar()->abort();
        QTRY_VERIFY(!w->fileSendBar()->sending());
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Failed to send file ") + path + '.');
        QCOMPARE(w->session->port1.bytesToWrite(), qint64(0));
        // Counts the bytes given to the port, including those that abort() has just dropped from
        // its queue.
        const qint64 handed = w->fileSendBar()->sender().position();
        // Everything of the file that still arrives comes before this mark.
        w->session->port1.writeBytes("#");
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // Empties the line up to the mark, at most for ten seconds, so that a mark that never
        // arrives fails the test instead of hanging it.
        while (!got.endsWith('#') && t.elapsed() < 10000)
            got += dev.read(1, 50);
        QVERIFY(got.endsWith('#'));
        // One is taken off for the mark. At least kQueueLimit of the handed bytes were still
        // queued when the send was aborted, so no more than the remainder can have arrived.
        QVERIFY2(got.size() - 1 <= handed - FileSender::kQueueLimit,
                 qPrintable(QStringLiteral("%1 of %2 handed").arg(got.size() - 1).arg(handed)));
    }

    // A ZMODEM start from the device asks; yes receives with the bar and
    // Abort shown, Abort cancels the device's sender too, and lines come again.
    void aZmodemStartAsksAndReceivesWithTheBarUntilAborted() {
        PtyPair dev;
        start(dev);
        QStringList asked;
        // Answers yes in place of a dialog and keeps the question, so that the test can see it was
        // put exactly once.
        w->fileSendBar()->askYesNo = [&](const QString& text) {
            asked << text;
            return true;
        };
        // The command text is followed by a hex header of type 00, with which a ZMODEM sender asks
        // for a receiver. The literal is split before B because B is a hex digit and would become
        // part of the \x18 escape.
        QVERIFY(dev.write(QByteArray("rz\r**\x18" "B00000000000000\r\x8a\x11", 25)));
        QTRY_VERIFY(w->session->transfer().busy());
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().contains(QStringLiteral("ZMODEM")));
        QVERIFY(w->fileSendBar()->progressBar()->isVisible());
        QVERIFY(w->fileSendBar()->abortButton()->isVisible());
        screenshot(w.get(), "main-zmodem-receive.png");
        // rz answers the start with its ZRINIT header.
        QByteArray got;
        QTRY_VERIFY((got += dev.read(1, 50)).contains("**\x18" "B01"));
        w->fileSendBar()->abort();
        QTRY_VERIFY(!w->session->transfer().busy());
        QVERIFY(!w->fileSendBar()->abortButton()->isVisible());
        // Eight CAN bytes in a row tell the other side to give up. The answer already in got holds
        // CAN as well, as the start of a header, so only the full run counts.
        QTRY_VERIFY2((got += dev.read(1, 50)).contains(QByteArray(8, '\x18')), got.toHex().constData());
        // Aborting a receive brings up no message box, unlike aborting a file send.
        QVERIFY(shown.isEmpty());
        // After the transfer, incoming bytes must go to the list again and no longer to the ZMODEM
        // receiver.
        QVERIFY(dev.write("back to lines\r\n"));
        QTRY_VERIFY(part<ScrollList>(w.get(), "lineView")->lines().join('\n').contains("back to lines"));
    }

    void aLongSendShowsProgressKeepsReceivingAndAborts() {
        PtyPair dev;
        start(dev);
        // Paces the 4000 bytes so that the send is still running while the steps below take place.
        w->messagesWindow->speedEdit->setText(QStringLiteral("2"));
        const QString path = writeFile(QStringLiteral("long.txt"), QByteArray(4000, 'x'));
        w->askFileToSend = [&] { return path; };
        w->fileSendBar()->sendFile();
        QVERIFY(w->fileSendBar()->sending());
        QVERIFY(w->fileSendBar()->progressBar()->isVisible());
        QVERIFY(w->fileSendBar()->abortButton()->isVisible());
        // A second send while one runs does nothing.
        w->askFileToSend = [] { return QStringLiteral("/nonexistent"); };
        // The path does not exist, so a second send that was really tried would add its own
        // failure to shown. The single message compared below rules that out.
        w->fileSendBar()->sendFile();
        QVERIFY(dev.write("during the send\r\n"));
        QTRY_VERIFY(part<ScrollList>(w.get(), "lineView")->lines().join('\n').contains("during the send"));
        QTRY_VERIFY(w->fileSendBar()->progressBar()->position() >= 64);
        screenshot(w.get(), "main-file-send.png");
        // Esc in the list aborts and is not written.
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Escape);
        QTRY_VERIFY(!w->fileSendBar()->sending());
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Failed to send file ") + path + '.');
        QCOMPARE(shown, QStringList{QStringLiteral("Error occured on sending file.")});
        QVERIFY(!w->fileSendBar()->abortButton()->isVisible());
        // The first read in this test, so it returns what the device got since the send began:
        // less than the whole file, and no 0x1B.
        const QByteArray got = dev.read(4000, 300);
        QVERIFY(got.size() < 4000);
        QVERIFY(!got.contains('\x1b'));
    }

    void failuresAreReportedNotCalledSent() {
        // No port: one message per dropped file.
        const QString a = writeFile(QStringLiteral("a"), "a");
        // The same path three times still counts as three files, so the message comes three times.
        w->fileSendBar()->sendDropped({a, a, a});
        QCOMPARE(shown, QStringList(3, QStringLiteral("No serial port open.")));
        shown.clear();

        PtyPair dev;
        start(dev);
        // A file that cannot be read.
        w->askFileToSend = [] { return QStringLiteral("/nonexistent/file"); };
        w->fileSendBar()->sendFile();
        QTRY_COMPARE(shown, QStringList{QStringLiteral("Exception on opening/sending file.")});
        shown.clear();
        // The port stops part way.
        w->messagesWindow->speedEdit->setText(QStringLiteral("1"));
        const QString path = writeFile(QStringLiteral("long"), QByteArray(3000, 'y'));
        w->askFileToSend = [&] { return path; };
        w->fileSendBar()->sendFile();
        // Forty bytes are more than one chunk of 32, so the send is well under way when the port
        // is closed, with most of the 3000 bytes still to go.
        QVERIFY(dev.read(40, 3000).size() >= 40);
        w->toggleMonitoring(); // stop monitoring
        QTRY_VERIFY(!w->fileSendBar()->sending());
        QCOMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("Failed to send file ") + path + '.');
        QCOMPARE(shown.size(), 1);
        // Only the start is compared, as more text may follow it.
        QVERIFY(shown[0].startsWith(QStringLiteral("Error occured on sending file")));
    }

    // Only a regular file is sent; anything else is refused at once with
    // the reason in the status bar, and a file that changes under the send
    // ends it with what happened, never as "sent".
    void filesThatAreNoneOrChangeMidSendSayWhy() {
        PtyPair dev;
        start(dev);
        const QString fifo = data->filePath(QStringLiteral("fifo"));
        // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
        // here. A send that simply opened the path could hang.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString folder = data->filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        struct Refused {
            QString path;
            const char* says;
        };
        // Three paths that exist but are no regular files. Reading /dev/zero would never come to
        // an end, so it has to be refused by its kind.
        for (const Refused& r : {Refused{QStringLiteral("/dev/zero"), "is a device"},
                                 Refused{folder, "is a folder"}, Refused{fifo, "is a FIFO"}}) {
            shown.clear();
            w->askFileToSend = [&] { return r.path; };
            w->fileSendBar()->sendFile();
            QTRY_VERIFY(!w->fileSendBar()->sending());
            QTRY_COMPARE(shown, QStringList{QStringLiteral("Exception on opening/sending file.")});
            // The status has to name both the path and the reason, while the message box has the
            // same text for all three.
            QVERIFY2(part<QLabel>(w.get(), "sendStatusLabel")->text().startsWith(QStringLiteral("Failed to send file ") + r.path) &&
                         part<QLabel>(w.get(), "sendStatusLabel")->text().contains(QLatin1String(r.says)),
                     qPrintable(part<QLabel>(w.get(), "sendStatusLabel")->text()));
        }
        // Checked once after the loop: none of the three refused paths put a byte on the line.
        QCOMPARE(dev.read(1, 100), QByteArray());

        // One way of changing the file while it is being sent, with the words the status must then
        // contain.
        struct Change {
            const char* name;
            std::function<void(const QString&)> change;
            const char* says;
        };
        // The sizes follow from the 3000 bytes written for each round: cut to 100, or grown by the
        // four bytes of "more" to 3004.
        const QList<Change> changes = {
            {"shrinks", [](const QString& p) { QFile::resize(p, 100); }, "shrank from 3000 to 100"},
            {"grows",
             [](const QString& p) {
                 QFile f(p);
                 QVERIFY(f.open(QIODevice::Append));
                 f.write("more");
             },
             "grew from 3000 to 3004"},
            {"removed", [](const QString& p) { QFile::remove(p); }, "was removed"},
        };
        // Slow enough that most of the file is still unsent when it is changed.
        w->messagesWindow->speedEdit->setText(QStringLiteral("1"));
        for (const Change& c : changes) {
            shown.clear();
            const QString path = writeFile(QString::fromLatin1(c.name), QByteArray(3000, 'y'));
            w->askFileToSend = [&] { return path; };
            w->fileSendBar()->sendFile();
            // Waits until the send has gone past its first chunk, so that the change really falls
            // in the middle of it.
            QVERIFY2(dev.read(40, 3000).size() >= 40, c.name);
            c.change(path);
            QTRY_VERIFY(!w->fileSendBar()->sending());
            QVERIFY2(part<QLabel>(w.get(), "sendStatusLabel")->text().startsWith(QStringLiteral("Failed to send file ") + path) &&
                         part<QLabel>(w.get(), "sendStatusLabel")->text().contains(QLatin1String(c.says)),
                     qPrintable(part<QLabel>(w.get(), "sendStatusLabel")->text()));
            QCOMPARE(shown, QStringList{QStringLiteral("Exception on opening/sending file.")});
            // Bytes left over from this round would otherwise satisfy the next round's wait for 40
            // bytes before its own send had begun.
            dev.read(4000, 100); // what was on its way
        }
    }

    // Send File as the prepared messages choose: line by line, each next
    // line after the prompt; a prompt that does not come ends it, saying why.
    void lineByLineAfterThePromptAsThePreparedMessagesChoose() {
        PtyPair dev;
        start(dev);
        MessagesWindow* m = w->messagesWindow;
        m->speedEdit->setText(QStringLiteral("0"));
        m->fileModeBox->setCurrentIndex(int(FilePacing::Mode::Prompt));
        // The device's "OK> " has to match this: upper and lower case count as equal, and the star
        // takes the space at the end.
        m->promptEdit->setText(QStringLiteral("ok>*"));
        m->fileTimeoutEdit->setText(QStringLiteral("500"));
        // Lines ending in LF and in CR LF are mixed on purpose of the check: both must go out with
        // a single CR, as "one\r" and "two\r".
        const QString path = writeFile(QStringLiteral("prog.txt"), "one\ntwo\r\nthree\n");
        w->askFileToSend = [&] { return path; };
        QTest::mouseClick(m->sendFileButton, Qt::LeftButton);
        QCOMPARE(dev.read(4, 5000), QByteArray("one\r"));
        QCOMPARE(dev.read(1, 200), QByteArray()); // waits for the prompt
        QVERIFY(w->fileSendBar()->progressBar()->isVisible());
        QVERIFY(dev.write("OK> "));
        // One prompt releases one line. No second prompt follows, so the 500 ms timeout ends the
        // send.
        QCOMPARE(dev.read(4, 5000), QByteArray("two\r"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->fileSendBar()->sending(), 5000);
        QVERIFY(!w->fileSendBar()->progressBar()->isVisible());
        const QString status = part<QLabel>(w.get(), "sendStatusLabel")->text();
        QVERIFY2(status.startsWith(QStringLiteral("Failed to send file ") + path) &&
                     status.contains(QStringLiteral("no prompt matching \"ok>*\"")),
                 qPrintable(status));
        QCOMPARE(shown.size(), 1);
        // Two lines had gone out when the prompt failed to come, and the message says so; the read
        // after it confirms that "three" was never sent.
        QVERIFY2(shown[0].contains(QStringLiteral("after line 2")), qPrintable(shown[0]));
        QCOMPARE(dev.read(1, 200), QByteArray());
    }

    void droppedFilesGoOneAfterTheOther() {
        PtyPair dev;
        start(dev);
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        const QString one = writeFile(QStringLiteral("one"), "first\r");
        const QString two = writeFile(QStringLiteral("two"), "second\r");
        w->fileSendBar()->sendDropped({one, two});
        // Six and seven bytes, in the order in which the files were dropped.
        QCOMPARE(dev.read(13, 5000), QByteArray("first\rsecond\r"));
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("File ") + two + QStringLiteral(" sent."));
        // Both files together would fit into one chunk of 32, yet each has its own echo row, so
        // they are not joined.
        QTRY_COMPARE(sentLines(part<ScrollList>(w.get(), "lineView")),
                     (QList<QByteArray>{"first{#0D}", "second{#0D}"}));
    }

    void writeButtonShowsTheMessagesWindowWhichSendsThroughTheSession() {
        PtyPair dev;
        start(dev);
        part<GradientButton>(w.get(), "writeButton")->click();
        QTRY_VERIFY(w->messagesWindow->isVisible());
        w->messagesWindow->messageEdit->setText(QStringLiteral("AT"));
        w->messagesWindow->sendCurrentMessage();
        QCOMPARE(dev.read(3, 3000), QByteArray("AT\r"));
        // Prepared messages are reported as "MSent:", which tells them from the "Sent:" of keys
        // and quick-send buttons.
        QTRY_COMPARE(part<QLabel>(w.get(), "sendStatusLabel")->text(), QStringLiteral("MSent: AT{#0D}"));
        for (const char* t : {"ATI", "AT+CSQ", "HELP", "reset<hIdE>2"}) {
            w->messagesWindow->messageEdit->setText(QString::fromLatin1(t));
            w->messagesWindow->sendCurrentMessage();
            // The next message waits until the button reads Send again, so the four do not
            // overlap.
            QTRY_COMPARE(w->messagesWindow->sendButton->caption(), QStringLiteral("Send"));
        }
        screenshot(w->messagesWindow, "messages-window.png");
        w->sendStringDialog->textEdit->setText(QStringLiteral("ATZ"));
        // Opened with show(), which returns at once, so the picture can be taken without a
        // callback in a modal loop.
        w->sendStringDialog->show();
        screenshot(w->sendStringDialog, "send-string.png");
        w->sendStringDialog->close();
    }

    // A line the device sent, selected, copied and pasted back (into the
    // list, which sends it, or into the Message field) goes out as the bytes
    // that came in: every byte value, in both text encodings.
    void copiedLinesPastedBackSendTheBytesThatCameIn_data() {
        // The number serves twice: as the index in the settings box and as the value of the list's
        // encoding, so the two must keep the same order.
        QTest::addColumn<int>("encoding");
        QTest::newRow("Windows-1252") << 0;
        QTest::newRow("UTF-8") << 1;
    }
    void copiedLinesPastedBackSendTheBytesThatCameIn() {
        QFETCH(int, encoding);
        PtyPair dev;
        start(dev);
        w->settingsWindow->crLfOneLineBox->setChecked(true);
        w->settingsWindow->lineEndBox->setCurrentIndex(3); // CR LF, as the device ends its lines
        w->settingsWindow->textEncodingBox->setCurrentIndex(encoding);
        // With echoing off, the pasted lines add no rows of their own to the list while the test
        // works with row numbers.
        w->settingsWindow->showSentBox->setChecked(false);
        w->filterWindow->ignoreDuplicatesBox->setChecked(false);
        auto* view = part<ScrollList>(w.get(), "lineView");
        // The settings take effect with a delay. The device may write only after encoding and line
        // end are in place, or its first lines would be read under the old ones.
        QTRY_COMPARE(int(view->encoding()), encoding);
        QTRY_COMPARE(part<QLabel>(w.get(), "lineEndLabel")->text(), QStringLiteral("Line end: CR LF"));

        QByteArray sent; // every byte but CR and LF inside lines, then UTF-8 signs
        for (int b = 0; b < 256; ++b) {
            if (b == '\r' || b == '\n') continue;
            sent.append(char(b));
            // Ends the first line after 23 bytes and later ones after 22, as the CR LF counts
            // towards the size. The 254 values fill 11 lines, and the 11 bytes left over begin the
            // last line, before the UTF-8 signs.
            if (sent.size() % 24 == 23) sent += "\r\n";
        }
        // Split before the C for the same reason as any hex escape followed by a hex digit: \xB0C
        // would be read as one.
        sent += "21\xC2\xB0" "C 5\xC2\xB5s \xE2\x82\xAC\r\n";
        // Splitting at LF leaves the CR at the end of each piece.
        const QList<QByteArray> sentLines = sent.split('\n');
        const int lineCount = int(sent.count("\r\n"));
        QVERIFY(dev.write(sent));
        // Finds the rows marked with 0x01 after "> ", which are the received ones, so rows of
        // another kind do not disturb the count.
        const auto receivedRows = [view] {
            QList<int> rows;
            for (int i = 0; i < view->lines().size(); ++i)
                if (view->lines()[i].contains("> \x01")) rows << i;
            return rows;
        };
        QTRY_COMPARE(receivedRows().size(), lineCount);
        // Taken once all lines have arrived; the row numbers are then used for both selections.
        const QList<int> rows = receivedRows();

        // Keys reach the window's shortcuts only in the active window.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        view->setFocus();
        view->setSelectionStart(rows.first());
        view->setSelectionEnd(rows.last());
        part<QAction>(w.get(), "copyAction")->trigger();
        // Pasting into the list sends the lines, and with CR LF as the line end the result must
        // equal the whole of sent, byte for byte.
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(dev.read(sent.size(), 5000).toHex(' '), sent.toHex(' '));

        // One line into the prepared messages, which add the line end.
        view->setSelectionStart(rows[1]);
        view->setSelectionEnd(rows[1]);
        part<QAction>(w.get(), "copyAction")->trigger();
        QLineEdit* edit = w->messagesWindow->messageEdit;
        // Emptied first, so that the field holds nothing but the copied line.
        edit->clear();
        edit->paste();
        w->messagesWindow->speedEdit->setText(QStringLiteral("0"));
        w->messagesWindow->sendCurrentMessage();
        // Row 1 belongs to piece 1, which still has its CR; adding the LF restores the original
        // line. That makes 22 bytes and the line end, 24 in all.
        const QByteArray second = sentLines[1] + '\n';
        QCOMPARE(dev.read(second.size(), 5000).toHex(' '), second.toHex(' '));
    }
};

QTEST_MAIN(MainWindowSendingTest)
#include "mainwindow_sending_test.moc"
