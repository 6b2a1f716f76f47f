// The prepared messages window and the send-string dialog, driven as a user
// would, with a pseudo-terminal as the device where bytes must go out.
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"

#include "core/session/session.h"
#include "core/settings/settingsstore.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/listbox.h"

#include <QTranslator>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Drives MessagesWindow and SendStringDialog through their widgets and checks what a user and a
// device would see: captions, history, stored settings, message list files and the bytes that
// arrive at the far end of a pseudo-terminal. Tests that need a device call openSession first and
// then hand the session to a window from window(). The far end is read through dev, while echoed
// lines collect in sentLines and messages in shown. One object serves the whole run, so init
// resets the shared state before each test and cleanup ends the session after it. Windows are
// locals of the tests, so they are gone before the session they point to.
class MessagesTest : public QObject {
    Q_OBJECT

    struct Shown {
        QMessageBox::Icon icon;
        QString text;
    };

    // The window is a child of owner but is owned by the returned pointer, so it must be destroyed
    // before owner is. Its showMessage hook is replaced by one that records into shown, which lets
    // a test read the icon and text without a message box waiting for a click.
    std::unique_ptr<MessagesWindow> window() {
        auto f = std::make_unique<MessagesWindow>(&owner);
        f->showMessage = [this](QMessageBox::Icon i, const QString& t) { shown << Shown{i, t}; };
        return f;
    }
    // Goes through the edit and its Enter key, not a direct call, so the key handling is part of
    // each test. It returns without waiting for the send to finish: callers wait for the caption
    // to go back from "Wait" before they send again.
    void sendText(MessagesWindow& f, const QString& text) {
        f.messageEdit->setText(text);
        QTest::keyClick(f.messageEdit, Qt::Key_Return);
    }
    // A session monitoring a pseudo-terminal; sent lines collected.
    void openSession() {
        // The port must be in the settings before the session starts on them. Tests that need
        // another line end or encoding from the beginning set those before calling this helper.
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        // Sleeps the monitor asks for through this clock return at once, so they add no time to
        // the tests.
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(session.get(), &Session::linesReady, [this](const QList<QByteArray>& l) {
            // A line counts as sent when it holds the three bytes '>', space and 0x03. The +3
            // skips just those, so a line ending in "> \x03AT{#0D}" is kept as "AT{#0D}", and a
            // line without the marker is passed over.
            for (const QByteArray& line : l)
                if (line.contains("> \x03")) sentLines << line.mid(line.indexOf("> \x03") + 3);
        });
        session->start();
        QVERIFY(session->isMonitoring());
    }

    // Declared first, so it is destroyed last among the members.
    QWidget owner;
    QList<Shown> shown;
    // One pair is shared by all tests of the run. Tests therefore read what they expect and often
    // follow with a short read that must stay empty.
    PtyPair dev;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    QList<QByteArray> sentLines;

private Q_SLOTS:
    // QtTest calls this before each test function and each data row. It puts back the settings
    // that single tests change; a lineEnd of 1 makes an appended line end a CR, which is what the
    // tests expecting "AT\r" rely on.
    void init() {
        shown.clear();
        sentLines.clear();
        settings.utf8 = false;
        settings.lineEnd = 1;
    }
    // QtTest runs this even after a failed check. Ending the session here keeps its lambda from
    // writing to sentLines once that list is destroyed, since sentLines is declared after session
    // and so goes first.
    void cleanup() { session.reset(); }

    // Checks a window as constructed, with nothing loaded and no session. Other tests lean on
    // these defaults, such as the interval of 1000 and the ticked line end box.
    void designedState() {
        auto f = window();
        QVERIFY(f->isWindow() && !f->isVisible());
        QCOMPARE(f->parentWidget(), &owner);
        QCOMPARE(f->windowTitle(), QStringLiteral("Prepared Messages"));
        QCOMPARE(f->messageEdit->text(), QStringLiteral("message to send"));
        QCOMPARE(f->speedEdit->text(), QStringLiteral("2"));
        QCOMPARE(f->intervalEdit->text(), QStringLiteral("1000"));
        QVERIFY(f->appendCrBox->isChecked());
        QVERIFY(!f->repeatBox->isChecked());
        QCOMPARE(f->sendButton->caption(), QStringLiteral("Send"));
    }

    void historySortsOncePerAdditionAndKeepsNoDuplicates() {
        auto f = window();
        for (const char* t : {"b", "a", "c"})
            sendText(*f, QString::fromLatin1(t));
        QCOMPARE(f->history(), (QStringList{"a", "b", "c"}));
        // The entry just sent becomes the current row: "c" sorts to the end, which is row 2.
        QCOMPARE(f->historyList->currentRow(), 2);
        // The selection is moved to row 0 so that the next check can tell whether a repeated text
        // moves it. Sending "b", which is at row 1, must leave both the list and the current row
        // alone.
        f->historyList->setCurrentRow(0);
        sendText(*f, QStringLiteral("b"));
        QCOMPARE(f->history(), (QStringList{"a", "b", "c"}));
        QCOMPARE(f->historyList->currentRow(), 0);
        // Letter case does not split the order.
        sendText(*f, QStringLiteral("B2"));
        // By plain character codes "B2" would come first, because 'B' is 0x42 and 'a' is 0x61.
        // Compared without case it falls between "b" and "c", at row 2.
        QCOMPARE(f->history(), (QStringList{"a", "b", "B2", "c"}));
        QCOMPARE(f->historyList->currentRow(), 2);
    }

    void clickTakesTheVisiblePartAndDoubleClickSends() {
        auto f = window();
        // Added straight to the list widget, so nothing is sent and the sorting done on a send is
        // not involved. The part from "<hIdE>" on is hidden, and a click must bring just "reset"
        // into the message.
        f->historyList->addItem(QStringLiteral("reset<hIdE>42"));
        f->historyList->addItem(QStringLiteral("status"));
        f->show();
        // The item rectangles used for the clicks are meaningful once the window has been shown
        // and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        const QRect r0 = f->historyList->visualItemRect(f->historyList->item(0));
        QTest::mouseClick(f->historyList->viewport(), Qt::LeftButton, {}, r0.center());
        QCOMPARE(f->messageEdit->text(), QStringLiteral("reset"));
        // The whole text is compared, so the visible part is a new item.
        const QRect r1 = f->historyList->visualItemRect(f->historyList->item(0));
        // The double click sends "reset", the visible part. It differs from "reset<hIdE>42" as a
        // whole text, so the history gains an entry, sorted before the longer one, and "status"
        // moves from row 1 to row 2.
        QTest::mouseDClick(f->historyList->viewport(), Qt::LeftButton, {}, r1.center());
        QCOMPARE(f->history(), (QStringList{"reset", "reset<hIdE>42", "status"}));
        // Delete removes the selected item and empties the message.
        f->historyList->setCurrentRow(2);
        f->deleteSelected();
        QCOMPARE(f->history(), (QStringList{"reset", "reset<hIdE>42"}));
        QVERIFY(f->messageEdit->text().isEmpty());
    }

    // Down and Up through the history fill the message as a click does; the
    // entry a send selects leaves the message as it was typed.
    void arrowKeysThroughTheHistoryFillTheMessage() {
        auto f = window();
        f->historyList->addItems({"first", "reset<hIdE>42", "status"});
        f->show();
        // The list can take keyboard focus once its window is active, hence the activation and the
        // wait before the click.
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        const QRect r0 = f->historyList->visualItemRect(f->historyList->item(0));
        QTest::mouseClick(f->historyList->viewport(), Qt::LeftButton, {}, r0.center());
        QTRY_VERIFY(f->historyList->hasFocus());
        QCOMPARE(f->messageEdit->text(), QStringLiteral("first"));
        // A walk from row 0 down to 2 and back up. Row 1 is passed in both directions and must
        // give "reset" each time, without its hidden part.
        const struct {
            Qt::Key key;
            int row;
            const char* message;
        } moves[] = {{Qt::Key_Down, 1, "reset"},
                     {Qt::Key_Down, 2, "status"},
                     {Qt::Key_Up, 1, "reset"},
                     {Qt::Key_Up, 0, "first"}};
        for (const auto& m : moves) {
            QTest::keyClick(f->historyList, m.key);
            QCOMPARE(f->historyList->currentRow(), m.row);
            QCOMPARE(f->messageEdit->text(), QString::fromLatin1(m.message));
        }

        f->messageEdit->setFocus();
        // The new entry sorts last and becomes current. If that selection filled the message as an
        // arrow key does, the edit would be cut to "x"; it has to keep the full "x<hIdE>1".
        sendText(*f, QStringLiteral("x<hIdE>1"));
        QCOMPARE(f->historyList->currentItem()->text(), QStringLiteral("x<hIdE>1"));
        QCOMPARE(f->messageEdit->text(), QStringLiteral("x<hIdE>1"));
    }

    // The speed is checked before the text enters the history, so the history stays empty.
    // Stopping the repeat matters as well: a timer left running would raise the same error at
    // every tick.
    void speedThatIsNoNumberStopsRepeatWithTheError() {
        auto f = window();
        f->speedEdit->setText(QStringLiteral("abc"));
        f->repeatBox->setChecked(true);
        QVERIFY(f->repeatTimer.isActive());
        // Called directly instead of waiting out the default interval of 1000 ms for a tick.
        f->sendCurrentMessage();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].text, QStringLiteral("Failed to convert speed to number."));
        QVERIFY(!f->repeatBox->isChecked());
        QVERIFY(!f->repeatTimer.isActive());
        QVERIFY(f->history().isEmpty());
    }

    void intervalEditsStopRepeatAndBelowOneNeverStartsIt() {
        auto f = window();
        f->intervalEdit->setText(QStringLiteral("50"));
        f->repeatBox->setChecked(true);
        QVERIFY(f->repeatTimer.isActive());
        QCOMPARE(f->repeatTimer.interval(), 50);
        // 5 is a valid interval by itself. It is the edit that unticks the box and stops the
        // timer, so a repeat never runs on with a half-typed number.
        f->intervalEdit->setText(QStringLiteral("5"));
        QVERIFY(!f->repeatBox->isChecked());
        QVERIFY(!f->repeatTimer.isActive());
        // Zero, a negative number and text that is no number. Editing the interval unticks the box
        // if it was still ticked, so setChecked(true) is a real change in each round.
        for (const char* interval : {"0", "-10", "x"}) {
            f->intervalEdit->setText(QString::fromLatin1(interval));
            f->repeatBox->setChecked(true);
            QVERIFY2(!f->repeatTimer.isActive(), interval);
            QCOMPARE(f->speedEdit->text(), QStringLiteral("2")); // Speed untouched
        }
    }

    void sendGoesOutWithCrAndTheWindowsOwnSendsNeverOverlap() {
        openSession();
        auto f = window();
        f->setSession(session.get());
        // A speed above zero makes the send last long enough for the checks below to run while it
        // is still under way.
        f->speedEdit->setText(QStringLiteral("30"));
        sendText(*f, QStringLiteral("AT"));
        QCOMPARE(f->sendButton->caption(), QStringLiteral("Wait"));
        // Enter and a repeat tick while it waits start nothing.
        QTest::keyClick(f->messageEdit, Qt::Key_Return);
        f->repeatBox->setChecked(true);
        // Called by hand so that a tick surely falls within the send. The box is unticked right
        // after it, well before the timer's own first tick at 1000 ms.
        f->onRepeatTimer();
        f->repeatBox->setChecked(false);
        // One "AT\r" must arrive, and after the caption is back the line must stay silent for 200
        // ms. A second send started by Enter or by the tick would show up there.
        QCOMPARE(dev.read(3, 3000), QByteArray("AT\r"));
        QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));
        QCOMPARE(dev.read(1, 200), QByteArray());
        // A text that ends in CR gets no second one; an empty one sends
        // nothing but is echoed once.
        f->speedEdit->setText(QStringLiteral("0"));
        sendText(*f, QStringLiteral("ATI\r"));
        QCOMPARE(dev.read(4, 3000), QByteArray("ATI\r"));
        QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));
        sendText(*f, QString());
        QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));
        // Lets pending lines reach sentLines before they are compared. The echo writes CR as
        // {#0D}, so the two texts end alike whether the CR was appended or typed, and the empty
        // message leaves one empty entry.
        session->drain();
        QCOMPARE(sentLines, (QList<QByteArray>{"AT{#0D}", "ATI{#0D}", ""}));
        QCOMPARE(dev.read(1, 200), QByteArray());
        QVERIFY(f->history().contains(QString()));
    }

    void aLanguageInstalledAfterTheWindowWasBuiltStillSends() {
        // Send's caption was made before the translator came: the window
        // knows it is idle from its state, not from the caption's text.
        struct German : QTranslator {
            // A QTranslator with no file loaded reports itself empty, and installTranslator then
            // returns false. This override makes the install below succeed.
            bool isEmpty() const override { return false; }
            QString translate(const char* context, const char* source, const char*, int) const override {
                // A null string means "no translation here", so Qt goes on to the source text for
                // every other context and caption.
                if (qstrcmp(context, "MessagesWindow") != 0) return {};
                if (qstrcmp(source, "Send") == 0) return QStringLiteral("Senden");
                if (qstrcmp(source, "Wait") == 0) return QStringLiteral("Warten");
                return {};
            }
        } german;
        openSession();
        auto f = window();
        f->setSession(session.get());
        f->speedEdit->setText(QStringLiteral("0"));
        // Installed after the window was built, so the button still shows the old "Send" at the
        // first send, while tr() already gives "Senden".
        QVERIFY(QCoreApplication::installTranslator(&german));
        sendText(*f, QStringLiteral("AT"));
        QCOMPARE(dev.read(3, 3000), QByteArray("AT\r"));
        QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Senden"));
        // The second send starts from the translated caption. Together the two sends show that
        // neither "Send" nor "Senden" is needed for the window to count as idle.
        sendText(*f, QStringLiteral("ATI"));
        QCOMPARE(dev.read(4, 3000), QByteArray("ATI\r"));
        QCoreApplication::removeTranslator(&german);
    }

    void repeatSendsTheCurrentMessageEveryInterval() {
        openSession();
        auto f = window();
        f->setSession(session.get());
        f->speedEdit->setText(QStringLiteral("0"));
        f->messageEdit->setText(QStringLiteral("P"));
        f->intervalEdit->setText(QStringLiteral("20"));
        f->repeatBox->setChecked(true);
        // Six bytes are three sends of "P" with its CR, so the timer fires again after the first
        // tick.
        QCOMPARE(dev.read(6, 5000), QByteArray("P\rP\rP\r"));
        f->messageEdit->setText(QStringLiteral("Q"));
        // Sends of "P" may still be ahead in the line, so the new text is looked for anywhere in
        // what comes within 300 ms. Each tick takes the text that is in the edit at that moment.
        QVERIFY(dev.read(200, 300).contains("Q\r"));
        // Many ticks, yet two entries: repeated sends add no duplicates to the history.
        QCOMPARE(f->history(), (QStringList{"P", "Q"}));
        // The edit stops the repeat. After 100 ms for leftovers, 200 ms of silence is long enough
        // to tell, since an interval of 20 or 25 ms would have given eight or more ticks.
        f->intervalEdit->setText(QStringLiteral("25"));
        dev.read(100, 100); // what was under way
        QCOMPARE(dev.read(1, 200), QByteArray());
    }

    void aCharacterWithoutAByteIsNotSent() {
        openSession();
        auto f = window();
        f->setSession(session.get());
        // With utf8 off the text goes out in Windows-1252, which has a byte for U+00E9 but none
        // for U+2192. The whole message is refused, so not even "caf" reaches the device, and the
        // caption shows that no send is under way.
        sendText(*f, QStringLiteral("caf\u00e9 \u2192"));
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.contains(QStringLiteral("\u2192")));
        QCOMPARE(dev.read(1, 200), QByteArray());
        QCOMPARE(f->sendButton->caption(), QStringLiteral("Send"));
    }

    // Hex entry: the bytes a Modbus request and its CRC stand for go out;
    // a malformed entry names its place and sends nothing; the choice stays.
    void hexEntrySendsBytesRefusesMalformedEntriesAndIsKept() {
        // A lineEnd of 3 makes the appended line end CR LF, the two bytes 0D 0A in the longer
        // preview.
        settings.lineEnd = 3;
        openSession();
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        {
            auto f = window();
            f->setSession(session.get());
            f->speedEdit->setText(QStringLiteral("0"));
            f->entryModeBox->setCurrentIndex(1);
            QCOMPARE(f->entryMode(), EntryMode::Hex);
            f->appendCrBox->setChecked(false);
            // Six typed bytes plus the two CRC bytes C5 CD make eight. The CRC stays C5 CD in the
            // ten-byte preview too, so it covers what was typed and not the line end after it.
            f->messageEdit->setText(QStringLiteral("01 03 00 00 00 0A {crc16modbus}"));
            QCOMPARE(f->bytesLabel->text(), QStringLiteral("8 bytes: 01 03 00 00 00 0A C5 CD"));
            // With the line end appended the count is what Send writes.
            f->appendCrBox->setChecked(true);
            QCOMPARE(f->bytesLabel->text(),
                     QStringLiteral("10 bytes: 01 03 00 00 00 0A C5 CD 0D 0A"));
            f->appendCrBox->setChecked(false);
            // Saves a picture when the variable names a directory; in an ordinary run this block
            // is skipped.
            if (const QByteArray out = qgetenv("QUILLON_SCREENSHOT_DIR"); !out.isEmpty()) {
                f->show();
                QVERIFY(QTest::qWaitForWindowExposed(f.get()));
                f->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/messages-hex.png"));
            }
            QTest::keyClick(f->messageEdit, Qt::Key_Return);
            QCOMPARE(dev.read(8, 3000).toHex(' '), QByteArray("01 03 00 00 00 0a c5 cd"));
            QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));
            // With the line end asked for, the one chosen in the settings.
            f->appendCrBox->setChecked(true);
            // Hex bytes may also be written with 0x and separated by commas. 41 and 42 are "A" and
            // "B", and the line end brings the count to four.
            sendText(*f, QStringLiteral("0x41,0x42"));
            QCOMPARE(dev.read(4, 3000), QByteArray("AB\r\n"));
            QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));

            // Ticked before the malformed entry is sent, so that the refusal can be seen to stop
            // the repeat.
            f->repeatBox->setChecked(true);
            // In "01 0G 03" the G has index 4. The message counts from one and says position 5,
            // while the cursor position counts from zero and is 4, just before the G.
            sendText(*f, QStringLiteral("01 0G 03"));
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].icon, QMessageBox::Critical);
            QCOMPARE(shown[0].text, QStringLiteral("Not sent: \"G\", not a hex digit, at position 5."));
            QCOMPARE(f->messageEdit->cursorPosition(), 4);
            QVERIFY(!f->repeatBox->isChecked());
            QCOMPARE(dev.read(1, 200), QByteArray());
            QVERIFY(f->bytesLabel->text().contains(QStringLiteral("position 5")));
            f->save(store, 0);
        }
        // A new window starts in Text mode, so the Hex found after load can come from nowhere but
        // the store.
        auto g = window();
        QCOMPARE(g->entryMode(), EntryMode::Text);
        g->load(store, 0);
        QCOMPARE(g->entryMode(), EntryMode::Hex);
    }

    // A long preview wraps in the window as it is: Send, Entry and Repeat
    // stay in sight, and the window neither grows with it nor keeps growing.
    void bytePreviewKeepsTheWindowsSize() {
        auto f = window();
        f->entryModeBox->setCurrentIndex(1);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        // The window system may apply a resize later, so the width is awaited before the size is
        // taken as the reference for the whole loop.
        f->resize(470, f->height());
        QTRY_COMPARE(f->width(), 470);
        const QSize size = f->size();
        // 64 zero bytes and two CRC bytes give the 66 checked at the end. This window has no
        // session, and no line end is counted.
        const QString full = QStringLiteral("00 ").repeated(64) + QStringLiteral("{crc16modbus}");
        // The lengths go from 20 bytes to 66, down to 2 and back to 66, so growth would show at a
        // first long preview as well as at a repeated one.
        for (const QString& text : {full.left(60), full, QStringLiteral("01 02"), QString(full)}) {
            f->messageEdit->setText(text);
            // Gives the layout time to react to the new label text before sizes are compared.
            QTest::qWait(20);
            QCOMPARE(f->size(), size);
            for (QWidget* part : std::initializer_list<QWidget*>{f->sendButton, f->entryModeBox, f->repeatBox,
                                                                 f->bytesLabel}) {
                QVERIFY2(QRect(QPoint(), f->size()).contains(part->geometry()), qPrintable(text));
                QVERIFY(part->isVisible());
            }
            // Every line of it shows.
            QVERIFY(f->bytesLabel->height() >= f->bytesLabel->heightForWidth(f->bytesLabel->width()));
        }
        QVERIFY(f->bytesLabel->text().startsWith(QStringLiteral("66 bytes: 00 00")));
        if (const QByteArray out = qgetenv("QUILLON_SCREENSHOT_DIR"); !out.isEmpty())
            f->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/messages-long-preview.png"));
    }

    void withUtf8ChosenEveryCharacterGoesOutAsUtf8() {
        settings.utf8 = true;
        openSession();
        auto f = window();
        f->setSession(session.get());
        f->speedEdit->setText(QStringLiteral("0"));
        sendText(*f, QStringLiteral("caf\u00e9 \u2192"));
        // Ten bytes: three for "caf", two for U+00E9, one space, three for U+2192 and the CR.
        QCOMPARE(dev.read(10, 3000), QByteArray("caf\xC3\xA9 \xE2\x86\x92\r"));
        QVERIFY(shown.isEmpty());
        QTRY_COMPARE(f->sendButton->caption(), QStringLiteral("Send"));
        // Windows-1252 again: one byte per character, as before.
        settings.utf8 = false;
        sendText(*f, QStringLiteral("caf\u00e9"));
        QCOMPARE(dev.read(5, 3000), QByteArray("caf\xE9\r"));
        QCOMPARE(dev.read(1, 200), QByteArray());
        // Sorted, not in the order sent: the shorter text comes first although it went out last.
        QCOMPARE(f->history(),
                 (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9 \u2192")}));
    }

    void storedStateRoundTripAndRepeatStartsFromTheStore() {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        {
            auto f = window();
            f->messageEdit->setText(QStringLiteral("hello"));
            f->speedEdit->setText(QStringLiteral("7"));
            f->intervalEdit->setText(QStringLiteral("1500"));
            f->appendCrBox->setChecked(false);
            f->repeatBox->setChecked(true);
            // Out of sorted order on purpose, with a "=" and a hidden part among them. The store
            // has to keep the order and each text whole, so loading must not sort.
            for (const char* t : {"x1", "a=b", "z<hIdE>9"})
                f->historyList->addItem(QString::fromLatin1(t));
            f->save(store, 3);
        }
        auto g = window();
        g->load(store, 3);
        QCOMPARE(g->messageEdit->text(), QStringLiteral("hello"));
        QCOMPARE(g->speedEdit->text(), QStringLiteral("7"));
        QCOMPARE(g->intervalEdit->text(), QStringLiteral("1500"));
        QVERIFY(!g->appendCrBox->isChecked());
        // The restored tick has to start the timer as a click would. Since an edit of the interval
        // stops the repeat, the interval of 1500 must be in place before the box is ticked.
        QVERIFY(g->repeatBox->isChecked());
        QVERIFY(g->repeatTimer.isActive());
        QCOMPARE(g->repeatTimer.interval(), 1500);
        QCOMPARE(g->history(), (QStringList{"x1", "a=b", "z<hIdE>9"}));
        // Another copy's section is its own.
        auto h = window();
        h->load(store, 0);
        QVERIFY(h->history().isEmpty());
        QCOMPARE(h->messageEdit->text(), QStringLiteral("message to send"));
    }

    // Rules typed into the table work at once, are kept with the copy and
    // answer the device after a restart; so is the way files go out.
    void answerRulesAndFilePacingAreStoredAndRestored() {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        openSession();
        // The first rule's 1000 and true are never entered below: they are what a newly added row
        // holds. The second rule changes both.
        const QList<AnswerRule> expected = {
            {QStringLiteral("*login:*"), QStringLiteral("root"), 1000, true},
            {QStringLiteral("*ERROR*;*FAIL*"), QStringLiteral("{#03}"), 0, false},
        };
        FilePacing pacing;
        pacing.mode = FilePacing::Mode::Prompt;
        pacing.prompt = QStringLiteral("OK>*");
        pacing.timeoutMs = 2500;
        {
            auto f = window();
            f->setSession(session.get());
            QVERIFY(f->answers());
            QVERIFY(!f->answerRulesBox->isChecked());
            QVERIFY(!f->answers()->enabled());
            for (int i = 0; i < 3; ++i)
                QTest::mouseClick(f->addRuleButton, Qt::LeftButton);
            QCOMPARE(f->answerTable->rowCount(), 3);
            const auto type = [&f](int row, int column, const char* text) {
                f->answerTable->item(row, column)->setText(QString::fromLatin1(text));
            };
            type(0, 0, "*login:*");
            type(0, 1, "root");
            type(1, 0, "*ERROR*;*FAIL*");
            type(1, 1, "{#03}");
            type(1, 2, "0");
            f->answerTable->item(1, 3)->setCheckState(Qt::Unchecked);
            // The third row has no pattern: it is no rule.
            QCOMPARE(f->answerRules(), expected);
            // The rules reach the session's answers while the box is still off; ticking it just
            // enables them.
            QCOMPARE(f->answers()->rules(), expected);
            QTest::mouseClick(f->answerRulesBox, Qt::LeftButton);
            QVERIFY(f->answers()->enabled());
            // Only the prompt's fields count for a prompt; only the pause for a pause.
            f->fileModeBox->setCurrentIndex(int(FilePacing::Mode::Pause));
            QVERIFY(f->filePauseEdit->isEnabled() && !f->promptEdit->isEnabled());
            f->fileModeBox->setCurrentIndex(int(FilePacing::Mode::Prompt));
            QVERIFY(!f->filePauseEdit->isEnabled() && f->promptEdit->isEnabled());
            f->promptEdit->setText(pacing.prompt);
            f->fileTimeoutEdit->setText(QStringLiteral("2500"));
            QCOMPARE(f->filePacing(), pacing);
            QVERIFY(f->save(store, 4));
        }
        // The closed window's rules answer no more.
        QVERIFY(dev.write("login: \r"));
        QCOMPARE(dev.read(1, 500), QByteArray());

        auto g = window();
        // Loaded before the session is set, so the rules and the tick must be handed over when the
        // session comes.
        g->load(store, 4);
        g->setSession(session.get());
        QCOMPARE(g->answerRules(), expected);
        QVERIFY(g->answerRulesBox->isChecked());
        QCOMPARE(g->filePacing(), pacing);
        // The headless logger reads the same rules.
        QCOMPARE(LoadAnswerRules(store.load(), 4), expected);
        QVERIFY(LoadAnswerRulesOn(store.load(), 4));
        QVERIFY(dev.write("login: \r"));
        // "root" is followed by the CR that the rule's last field asks for, five bytes in all.
        QCOMPARE(dev.read(5, 5000), QByteArray("root\r"));

        // Remove takes the current row away, from the session's rules too.
        g->answerTable->setCurrentCell(0, 0);
        QTest::mouseClick(g->removeRuleButton, Qt::LeftButton);
        QCOMPARE(g->answerRules(), expected.mid(1));
        QCOMPARE(g->answers()->rules(), expected.mid(1));
        // Another copy's rules are its own.
        auto h = window();
        h->load(store, 0);
        QVERIFY(h->answerRules().isEmpty());
        QCOMPARE(h->filePacing(), FilePacing());
    }

    // A hand-written file with more answer rules than the window holds: the
    // first 64 show, the load says the rest were left out, a run that changes
    // no rule leaves every rule key as it was, and a changed list leaves the
    // entries past its count in place.
    void answerRulesPastTheLimitStayInTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // The uneven spaces around "=" and the "yes" are deliberate: they let the byte comparison
        // below notice if an untouched rule is written again in another form.
        QByteArray ini = "[f_settings_1]\nanswer_rules_on=1\nanswer_rules= 65\n";
        for (int i = 0; i < 65; ++i) {
            const QByteArray n = QByteArray::number(i);
            ini += "answer_rule" + n + "_when = *q" + n + "*\nanswer_rule" + n + "_send=a" + n +
                   "\nanswer_rule" + n + "_line_end=yes\n";
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        const auto readAll = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        SettingsStore store(path);
        auto f = window();
        f->load(store, 1);
        const QList<AnswerRule> rules = f->answerRules();
        // Entries 0 to 63 are loaded, so the last answer is "a63" and the 65th entry stays in the
        // file.
        QCOMPARE(rules.size(), kMaxAnswerRules);
        QCOMPARE(rules.first().pattern, QStringLiteral("*q0*"));
        QCOMPARE(rules.last().answer, QStringLiteral("a63"));
        QVERIFY2(f->loadNotice().contains(QStringLiteral("left out")), qPrintable(f->loadNotice()));
        QVERIFY(f->save(store, 1));
        // The window's own section goes at the end; the rules are untouched.
        const QByteArray after = readAll();
        // The original text must still stand byte for byte at the start, and what was added after
        // it must name no rule key.
        QCOMPARE(after.left(ini.size()), ini);
        QVERIFY(!after.mid(ini.size()).contains("answer_rule"));

        // Removing the first of the 64 leaves 63, and the rest move up by one: entry 0 now holds
        // "*q1*". Entry 64 lies past the new count and must keep "*q64*".
        f->answerTable->setCurrentCell(0, 0);
        QTest::mouseClick(f->removeRuleButton, Qt::LeftButton);
        QVERIFY(f->save(store, 1));
        const SettingsSnapshot changed = store.load();
        const QString s = QStringLiteral("f_settings_1");
        QCOMPARE(changed.readString(s, QStringLiteral("answer_rules"), {}), QStringLiteral("63"));
        QCOMPARE(changed.readString(s, QStringLiteral("answer_rule0_when"), {}),
                 QStringLiteral("*q1*"));
        QCOMPARE(changed.readString(s, QStringLiteral("answer_rule64_when"), {}),
                 QStringLiteral("*q64*"));
        auto g = window();
        g->load(store, 1);
        // The count of 63 is within the limit, so there is no notice, and the entries past it do
        // not come back as rules.
        QCOMPARE(g->answerRules(), rules.mid(1));
        QCOMPARE(g->loadNotice(), QString());
    }

    void messageListFilesKeepOrderAndRepeatsAndReportFailures() {
        QTemporaryDir dir;
        auto f = window();
        // Put into the list directly: sending would sort these texts and drop the second "zeta",
        // while a list file has to keep both the order and the repeat.
        for (const char* t : {"zeta", "alpha", "zeta", "caf\xc3\xa9"})
            f->historyList->addItem(QString::fromUtf8(t));
        const QString path = dir.filePath(QStringLiteral("my.mlist"));
        f->askSavePath = [&](const QString&) { return path; };
        f->saveHistory();
        QCOMPARE(shown.last().text, QStringLiteral("File saved succesfully."));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each item ends in CR LF, and U+00E9 is the single byte E9, because all items fit
        // Windows-1252.
        QCOMPARE(file.readAll(), QByteArray("zeta\r\nalpha\r\nzeta\r\ncaf\xe9\r\n"));

        auto g = window();
        // Has to be gone after the load: a file replaces the history and is not added to it.
        g->historyList->addItem(QStringLiteral("old"));
        g->askOpenPath = [&](const QString&) { return path; };
        g->loadHistory();
        QCOMPARE(g->history(), f->history());

        g->askOpenPath = [&](const QString&) { return dir.filePath(QStringLiteral("none")); };
        g->loadHistory();
        QCOMPARE(shown.last().text, QStringLiteral("Failed to open message list."));
        // A failed load leaves the list empty too; the four items loaded before are not kept.
        QVERIFY(g->history().isEmpty());
        // The directory does not exist, so the file cannot be created.
        f->askSavePath = [&](const QString&) { return dir.filePath(QStringLiteral("no/such/x")); };
        f->saveHistory();
        QCOMPARE(shown.last().text, QStringLiteral("Failed to save message list."));
    }

    // A list is written in Windows-1252 while every item fits it, byte for
    // byte as ever, else as UTF-8 after a byte-order mark; the bytes of each
    // row read back as the same items. A file without the mark is Windows-1252.
    void messageListFilesKeepEveryCharacter_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QByteArray>("bytes");
        // The empty last item is written as a bare CR LF. It must read back as an item, yet the
        // final CR LF must not add one more.
        QTest::newRow("ASCII") << QStringList{"AT", "ATI", ""} << QByteArray("AT\r\nATI\r\n\r\n");
        // The byte strings are split where a hex escape is followed by a hex digit: "\xb0C" would
        // be read as one longer escape.
        QTest::newRow("Windows-1252 accents and signs")
            << QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("21\u00b0C"),
                           QStringLiteral("\u20ac5 \u2013 x")}
            << QByteArray("caf\xe9\r\n21\xb0"
                          "C\r\n\x80"
                          "5 \x96 x\r\n");
        // C3 A9 would also be valid UTF-8 for U+00E9. Without the mark the reader must not guess,
        // and gives back the two characters U+00C3 and U+00A9.
        QTest::newRow("UTF-8 bytes without a mark stay Windows-1252")
            << QStringList{QStringLiteral("caf\u00c3\u00a9")} << QByteArray("caf\xc3\xa9\r\n");
        // One character outside Windows-1252 turns the whole file to UTF-8, so the second item's
        // U+00E9 is written as C3 A9 as well.
        QTest::newRow("arrow") << QStringList{QStringLiteral("a\u2192b"),
                                              QStringLiteral("caf\u00e9")}
                               << QByteArray("\xef\xbb\xbf"
                                             "a\xe2\x86\x92"
                                             "b\r\ncaf\xc3\xa9\r\n");
        // The second item is a surrogate pair, two QChars in memory, and must become one four-byte
        // sequence.
        QTest::newRow("CJK and beyond the BMP")
            << QStringList{QStringLiteral("\u6e29\u5ea6"), QString::fromUtf8("\xf0\x9f\x98\x80"),
                           "x"}
            << QByteArray("\xef\xbb\xbf\xe6\xb8\xa9\xe5\xba\xa6\r\n\xf0\x9f\x98\x80\r\nx\r\n");
        // In Windows-1252 these three characters would be EF BB BF, and a reader would take them
        // for the mark and lose them. Such a list is therefore written as UTF-8 although every
        // character fits.
        QTest::newRow("Windows-1252 that would begin like the mark")
            << QStringList{QStringLiteral("\u00ef\u00bb\u00bfx")}
            << QByteArray("\xef\xbb\xbf\xc3\xaf\xc2\xbb\xc2\xbf"
                          "x\r\n");
    }
    void messageListFilesKeepEveryCharacter() {
        QFETCH(QStringList, items);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("saved.mlist"));
        auto f = window();
        f->historyList->addItems(items);
        f->askSavePath = [&](const QString&) { return saved; };
        f->saveHistory();
        QCOMPARE(shown.last().text, QStringLiteral("File saved succesfully."));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);

        // The second half loads a file the test wrote itself, not the saved one, so an error made
        // alike in saving and loading cannot cancel out.
        const QString written = dir.filePath(QStringLiteral("written.mlist"));
        QFile other(written);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write(bytes) == bytes.size());
        // Closing flushes the bytes to the file before the window reads it.
        other.close();
        auto g = window();
        g->askOpenPath = [&](const QString&) { return written; };
        g->loadHistory();
        QCOMPARE(g->history(), items);
    }

    // Should a character still not fit the file, the list already there is
    // kept and the user is told, not "saved".
    void aListThatWouldLoseACharacterIsNotSaved() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("my.mlist"));
        {
            // The inner scope closes the file, so its six bytes are on disk before the save is
            // tried.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept\r\n") == 6);
        }
        auto f = window();
        f->historyList->addItem(QStringLiteral("AT"));
        // Half a surrogate pair has no form in Windows-1252 or in UTF-8. This one item makes the
        // save refuse the whole list, and it must do so before the existing file is touched.
        f->historyList->addItem(QString(QChar(0xD800)) + QStringLiteral("x")); // a lone surrogate
        f->askSavePath = [&](const QString&) { return path; };
        f->saveHistory();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.last().icon, QMessageBox::Critical);
        QVERIFY2(shown.last().text.startsWith(QStringLiteral("Not saved")),
                 qPrintable(shown.last().text));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept\r\n"));
    }

    // Only a regular file of a list's size is read: anything else is refused
    // at once, without waiting for a writer or reading without end.
    void messageListsThatAreNoListFilesAreRefused() {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.mlist"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Starts like a proper list, so its size of 64 MiB is the reason for the refusal and
            // not its content.
            QVERIFY(f.write("first\r\n") == 7);
            QVERIFY(f.resize(64 * 1024 * 1024)); // sparse: no disk space taken
        }
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here: a loader that simply opened it would hang the test.
        const QString fifo = dir.filePath(QStringLiteral("fifo.mlist"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString folder = dir.filePath(QStringLiteral("folder.mlist"));
        QVERIFY(QDir().mkpath(folder));
        // /dev/zero can be opened and read but never ends, so reading to the end of file would not
        // return.
        const QStringList refused = {big, folder, fifo, QStringLiteral("/dev/zero")};
        for (const QString& path : refused) {
            auto g = window();
            g->historyList->addItem(QStringLiteral("old"));
            g->askOpenPath = [&](const QString&) { return path; };
            // Cleared for each path, so that the count of one proves one message per refusal.
            shown.clear();
            g->loadHistory();
            QVERIFY2(g->history().isEmpty(), qPrintable(path));
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.last().text, QStringLiteral("Failed to open message list."));
        }
    }

    void sendStringDialogIsAcceptedByOkOrEnter() {
        SendStringDialog d(&owner);
        QCOMPARE(d.windowTitle(), QStringLiteral("Send string"));
        QVERIFY(d.appendCrBox->checked());
        d.textEdit->setText(QString());
        // exec() blocks in its own event loop, so the click has to be queued first; the timer
        // fires once that loop runs.
        QTimer::singleShot(0, &d, [&d] { QTest::mouseClick(d.okButton, Qt::LeftButton); });
        d.exec();
        QVERIFY(d.wasAccepted);
        QVERIFY(d.textEdit->text().isEmpty());
        // Shown again and closed with the close box.
        QTimer::singleShot(0, &d, [&d] { d.close(); });
        d.exec();
        QVERIFY(!d.wasAccepted);
        // Enter in the edit is "Ok", and closes the dialog by itself.
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.textEdit, Qt::Key_Return); });
        // Should Enter do nothing, this ends the wait unaccepted.
        QTimer::singleShot(2000, &d, [&d] { d.close(); });
        d.exec();
        QVERIFY(d.wasAccepted);
    }
};

// Makes a main() with a QApplication that runs the private slots in the order they are declared.
// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(MessagesTest)
#include "messages_test.moc"
