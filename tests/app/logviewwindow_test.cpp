// A log opened in a window of its own, as a user reads it: every line there,
// find from the line shown on, copy, and the copy's colour rules on the lines.
#include "gui/display/scrolllist.h"
#include "gui/openlog/logviewwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

class LogViewWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeLog(const QString& name, int lines, int errorEvery) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        for (int i = 0; i < lines; ++i) {
            QByteArray line = "12:00:00> 1> \x01line " + QByteArray::number(i);
            if (errorEvery > 0 && i % errorEvery == 0) line += " ERROR";
            f.write(line + "\r\n");
        }
        return path;
    }

private Q_SLOTS:
    void findGoesOnFromTheLineShownAndCopiesIt() {
        const QString path = writeLog(QStringLiteral("log_20270105_10.txt"), 20000, 7000);
        LogViewWindow w({ColorRule{QStringLiteral("*ERROR*"), 0x0000FF}}, false);
        QVERIFY2(w.open({path}), qPrintable(w.error()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.source().complete());
        QTRY_COMPARE(w.view()->count(), 20000);
        QTRY_VERIFY2(w.status()->text().startsWith(QStringLiteral("20,000 lines")), qPrintable(w.status()->text()));

        w.findEdit()->setText(QStringLiteral("ERROR"));
        const int expected[] = {7000, 14000};
        w.view()->setItemIndex(0);
        for (int line : expected) {
            w.findNext();
            QCOMPARE(w.view()->itemIndex(), line);
        }
        w.findNext(); // none further down: the view stays where it is
        QCOMPARE(w.view()->itemIndex(), 14000);
        w.findPrevious();
        QCOMPARE(w.view()->itemIndex(), 7000);

        w.copySelection();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.contains(QStringLiteral("line 7000 ERROR")), qPrintable(copied));
        QVERIFY(!copied.contains(QStringLiteral("line 6999")));

        // The rule marks the matching lines on the scroll bar.
        QTRY_VERIFY(!w.view()->marks().isEmpty());
        for (const auto& mark : w.view()->marks()) QCOMPARE(mark.first % 7000, 0);
    }

    void aPathThatIsNoLogIsRefusedWithAReason() {
        LogViewWindow w({}, false);
        QVERIFY(!w.open({m_dir.filePath(QStringLiteral("missing.txt"))}));
        QVERIFY(!w.error().isEmpty());
    }
};

QTEST_MAIN(LogViewWindowTest)
#include "logviewwindow_test.moc"
