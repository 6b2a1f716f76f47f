// The About window: its texts and layout, Ok, and Donate with its refusal and
// failure message.
#include "gui/widgets/aboutdialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {
// Answers the next message box: records its text and presses OK.
class MessageBoxCatcher {
public:
    // Polls every 5 ms from a timer, because a modal box running its own event loop holds up the
    // test's code until it is answered; the timer still fires inside that loop. It goes on polling
    // after the first box, so a second one would be recorded and answered too.
    MessageBoxCatcher() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // With no modal widget, or one that is not a message box, the cast gives null and this
            // tick does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Everything is recorded before the click, since the box may be gone once it is
                // answered.
                texts << box->text();
                icons << box->icon();
                buttons << box->buttons().size();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start();
    }
    // The three lists grow together: the same index in each belongs to the same box.
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<qsizetype> buttons;

private:
    // Declared last and so destroyed first: no tick can reach the lists after they are gone.
    QTimer m_timer;
};
} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, where there is one. No state passes between tests; those that need a window build
// their own.
class AboutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionText_data();
    void versionText();
    void windowShowsProgramVersionAndButtons();
    void okClosesModalWindow();
    void donateOpensOnlyWebAddresses_data();
    void donateOpensOnlyWebAddresses();
    void donateHiddenWithoutAddress();
};

void AboutTest::versionText_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("expected"); // in the C locale the tests run in
    // Month comes before day: 7 March 2024 reads 03/07/24, so swapping the two would show up.
    QTest::newRow("version and date")
        << "0.1.0" << QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9)) << "0.1.0 (03/07/24 14:05:09)";
    // An empty version still leaves the space before the bracket.
    QTest::newRow("no version") << "" << QDateTime(QDate(2024, 3, 7), QTime(9, 0, 0))
                                << " (03/07/24 09:00:00)";
    // QDateTime() is invalid and toString() would give an empty text for it, so this row pins the
    // fixed date shown instead.
    QTest::newRow("file not found: zero date")
        << "1.2.0.41" << QDateTime() << "1.2.0.41 (12/30/99 00:00:00)";
}

void AboutTest::versionText() {
    QFETCH(QString, version);
    QFETCH(QDateTime, date);
    QFETCH(QString, expected);
    QCOMPARE(AboutVersionText(version, date), expected);
}

void AboutTest::windowShowsProgramVersionAndButtons() {
    AboutDialog aboutDialog;
    QCOMPARE(aboutDialog.windowTitle(), QStringLiteral("About"));
    QCOMPARE(aboutDialog.size(), QSize(487, 114));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(aboutDialog.minimumSize(), aboutDialog.maximumSize());
    QCOMPARE(aboutDialog.titleLabel->text(), QStringLiteral("Quillon"));
    // The date is that of the running test program, read afresh here because it changes with each
    // build.
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    QCOMPARE(aboutDialog.versionLabel->text(), AboutVersionText(QStringLiteral(QUILLON_VERSION), built));
    // The check above builds its expected text with the same function, so this one ties the start
    // of the label to the version itself. The literals are joined at compile time, which needs
    // QUILLON_VERSION to be a string literal.
    QVERIFY(aboutDialog.versionLabel->text().startsWith(QStringLiteral(QUILLON_VERSION " (")));
    QVERIFY(!aboutDialog.subtitleLabel->text().isEmpty());
    // The licence the package and the metainfo name too.
    QVERIFY(aboutDialog.licenseLabel->text().contains(QStringLiteral("GPL-3.0-or-later")));
    QCOMPARE(aboutDialog.donateButton->caption(), QStringLiteral("Donate"));
    QCOMPARE(aboutDialog.okButton->caption(), QStringLiteral("Ok"));
    aboutDialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&aboutDialog));
    // Donate ends at x = 328 + 86 = 414, two pixels before Ok at 416; a change to one rectangle
    // can make them overlap.
    QCOMPARE(aboutDialog.donateButton->geometry(), QRect(328, 80, 86, 24));
    QCOMPARE(aboutDialog.okButton->geometry(), QRect(416, 80, 62, 24));
    QCOMPARE(aboutDialog.background->geometry(), QRect(0, 0, 487, 114));
    // The licence line stays inside the window, clear of the buttons.
    const QRect license = aboutDialog.licenseLabel->geometry();
    QVERIFY(aboutDialog.rect().contains(license));
    QVERIFY(!license.intersects(aboutDialog.donateButton->geometry()));
    QVERIFY(!license.intersects(aboutDialog.subtitleLabel->geometry()));
    // Pressing on the background must not drag it away.
    QTest::mouseClick(aboutDialog.background, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(aboutDialog.background->pos(), QPoint(0, 0));
}

void AboutTest::okClosesModalWindow() {
    AboutDialog aboutDialog;
    // Has to be queued before exec(), which blocks; the zero timer fires once the dialog's event
    // loop runs. If Ok did not close the window, the test would hang in exec() rather than fail at
    // the check.
    QTimer::singleShot(0, &aboutDialog, [&] {
        QTest::mouseClick(aboutDialog.okButton, Qt::LeftButton, {}, QPoint(10, 10));
    });
    aboutDialog.exec(); // returns only once Ok has closed it
    QVERIFY(!aboutDialog.isVisible());
}

// A complaint is expected unless the address was both asked for and opened. The refused rows set
// opens to true, so an address that slipped through would be counted as a request and bring no
// message, failing the test.
void AboutTest::donateOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");     // what the system answers when asked
    QTest::addColumn<bool>("asked");     // whether the address went to the system
    QTest::addColumn<bool>("complains"); // "Failed to open web page."
    QTest::newRow("https opened") << "https://example.org/donate?id=1" << true << true << false;
    QTest::newRow("http in capitals opened") << "HTTP://EXAMPLE.ORG/" << true << true << false;
    QTest::newRow("no handler") << "https://example.org/donate" << false << true << true;
    QTest::newRow("file address refused") << "file:///etc/passwd" << true << false << true;
    QTest::newRow("ftp refused") << "ftp://example.org/x" << true << false << true;
    QTest::newRow("script refused") << "javascript:alert(1)" << true << false << true;
    // The scheme is accepted, but three slashes leave the host empty.
    QTest::newRow("no host refused") << "https:///donate" << true << false << true;
}

void AboutTest::donateOpensOnlyWebAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QFETCH(bool, asked);
    QFETCH(bool, complains);
    AboutDialog aboutDialog;
    aboutDialog.setDonateUrl(address);
    QList<QUrl> requests;
    // Stands in for the system's opener, so no browser starts: it notes the address and gives the
    // answer the row asks for.
    aboutDialog.openUrl = [&](const QUrl& url) {
        requests << url;
        return opens;
    };
    aboutDialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&aboutDialog));
    // Must exist before the click, or nothing would answer a modal box that the click brings up.
    MessageBoxCatcher catcher;
    QTest::mouseClick(aboutDialog.donateButton, Qt::LeftButton, {}, QPoint(10, 10));
    // A failed QCOMPARE leaves the function, so first() below is never called on an empty list.
    QCOMPARE(requests.size(), asked ? 1 : 0);
    // Both sides are QUrl, which lowercases scheme and host, so the row in capitals compares
    // equal.
    if (asked) QCOMPARE(requests.first(), QUrl(address));
    if (complains) {
        // Comparing the whole list also proves that exactly one box appeared.
        QCOMPARE(catcher.texts, QStringList{QStringLiteral("Failed to open web page.")});
        QCOMPARE(catcher.icons.first(), QMessageBox::Critical);
        QCOMPARE(catcher.buttons.first(), 1);
    } else {
        QVERIFY(catcher.texts.isEmpty());
    }
    QVERIFY(aboutDialog.isVisible()); // the window stays open either way
}

void AboutTest::donateHiddenWithoutAddress() {
    AboutDialog aboutDialog;
    aboutDialog.show();
    // The window has to be shown first: isVisible() is false for every child of a hidden window,
    // and the next check would prove nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&aboutDialog));
    QVERIFY(!aboutDialog.donateButton->isVisible());
    // The button must follow the address at once, in a window already on screen.
    aboutDialog.setDonateUrl(QStringLiteral("https://example.org/donate"));
    QVERIFY(aboutDialog.donateButton->isVisible());
    // Blanks alone count as no address.
    aboutDialog.setDonateUrl(QStringLiteral("  "));
    QVERIFY(!aboutDialog.donateButton->isVisible());
    QVERIFY(aboutDialog.okButton->isVisible());
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because a Q_OBJECT class defined in a .cpp has its generated code compiled in the same file.
QTEST_MAIN(AboutTest)
#include "about_test.moc"
