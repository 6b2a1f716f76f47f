// The About window: its texts and layout, Ok, and Donate with its refusal and
// failure message.
#include "widgets/u_about.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {
// Answers the next message box: records its text and presses OK.
class MessageBoxCatcher {
public:
    MessageBoxCatcher() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                icons << box->icon();
                buttons << box->buttons().size();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start();
    }
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<qsizetype> buttons;

private:
    QTimer m_timer;
};
} // namespace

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
    QTest::newRow("version and date")
        << "0.1.0" << QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9)) << "0.1.0 (03/07/24 14:05:09)";
    QTest::newRow("no version") << "" << QDateTime(QDate(2024, 3, 7), QTime(9, 0, 0))
                                << " (03/07/24 09:00:00)";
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
    Tf_about f_about;
    QCOMPARE(f_about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(f_about.size(), QSize(487, 114));
    QCOMPARE(f_about.minimumSize(), f_about.maximumSize());
    QCOMPARE(f_about.titleLabel->text(), QStringLiteral("Quillon"));
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    QCOMPARE(f_about.versionLabel->text(), AboutVersionText(QStringLiteral(QUILLON_VERSION), built));
    QVERIFY(f_about.versionLabel->text().startsWith(QStringLiteral(QUILLON_VERSION " (")));
    QVERIFY(!f_about.subtitleLabel->text().isEmpty());
    QCOMPARE(f_about.donateButton->caption(), QStringLiteral("Donate"));
    QCOMPARE(f_about.okButton->caption(), QStringLiteral("Ok"));
    f_about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f_about));
    QCOMPARE(f_about.donateButton->geometry(), QRect(328, 80, 86, 24));
    QCOMPARE(f_about.okButton->geometry(), QRect(416, 80, 62, 24));
    QCOMPARE(f_about.background->geometry(), QRect(0, 0, 487, 114));
    // Pressing on the background must not drag it away.
    QTest::mouseClick(f_about.background, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(f_about.background->pos(), QPoint(0, 0));
}

void AboutTest::okClosesModalWindow() {
    Tf_about f_about;
    QTimer::singleShot(0, &f_about, [&] {
        QTest::mouseClick(f_about.okButton, Qt::LeftButton, {}, QPoint(10, 10));
    });
    f_about.exec(); // returns only once Ok has closed it
    QVERIFY(!f_about.isVisible());
}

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
    QTest::newRow("no host refused") << "https:///donate" << true << false << true;
}

void AboutTest::donateOpensOnlyWebAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QFETCH(bool, asked);
    QFETCH(bool, complains);
    Tf_about f_about;
    f_about.setDonateUrl(address);
    QList<QUrl> requests;
    f_about.openUrl = [&](const QUrl& url) {
        requests << url;
        return opens;
    };
    f_about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f_about));
    MessageBoxCatcher catcher;
    QTest::mouseClick(f_about.donateButton, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(requests.size(), asked ? 1 : 0);
    if (asked) QCOMPARE(requests.first(), QUrl(address));
    if (complains) {
        QCOMPARE(catcher.texts, QStringList{QStringLiteral("Failed to open web page.")});
        QCOMPARE(catcher.icons.first(), QMessageBox::Critical);
        QCOMPARE(catcher.buttons.first(), 1);
    } else {
        QVERIFY(catcher.texts.isEmpty());
    }
    QVERIFY(f_about.isVisible()); // the window stays open either way
}

void AboutTest::donateHiddenWithoutAddress() {
    Tf_about f_about;
    f_about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f_about));
    QVERIFY(!f_about.donateButton->isVisible());
    f_about.setDonateUrl(QStringLiteral("https://example.org/donate"));
    QVERIFY(f_about.donateButton->isVisible());
    f_about.setDonateUrl(QStringLiteral("  "));
    QVERIFY(!f_about.donateButton->isVisible());
    QVERIFY(f_about.okButton->isVisible());
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
