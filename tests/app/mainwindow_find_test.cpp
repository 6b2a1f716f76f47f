// The find bar as a user drives it: Ctrl+F, a query, Enter, F3 and Shift+F3,
// the view held at the match while lines keep coming, End, Esc; colour rules
// made in the filter window, painted in the view and the collect list; a
// flood of 1 MB/s into a pseudo-terminal that neither a held match nor a
// held scroll position are cut by.
// Set QUILLON_SCREENSHOT_DIR to keep pictures.
#include "gui/mainwindow/mainwindow.h"
#include "gui/mainwindow/findbar.h"
#include "gui/filter/filterwindow.h"
#include "gui/settings/settingswindow.h"
#include "gui/display/scrolllist.h"
#include "core/display/storedline.h"
#include "tests/util/ptypair.h"
#include "tests/util/windowparts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
// Lines at about 1 MB/s (20,000 lines of 50 bytes a second), written every
// 10 ms from a thread of its own: line n reads "0000123 ..." and every
// 500th says ERROR.
class Flood {
public:
    explicit Flood(PtyPair& dev) : m_thread([this, &dev] { run(dev); }) {}
    ~Flood() {
        m_stop = true;
        m_thread.join();
    }
    qint64 written() const { return m_next; }

private:
    void run(PtyPair& dev) {
        QElapsedTimer clock;
        clock.start();
        while (!m_stop) {
            QByteArray chunk;
            // Lines owed at 20 a millisecond since the start.
            for (qint64 owed = clock.elapsed() * 20; m_next < owed; ++m_next) {
                QByteArray n = QByteArray::number(m_next).rightJustified(7, '0');
                chunk += n + (m_next % 500 == 250 ? " ERROR in frame " : " reading T=23.5;H=41 ") +
                         QByteArray(20, char('a' + m_next % 26)) + "\r\n";
            }
            if (!chunk.isEmpty() && !dev.write(chunk, 2000)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_next{0};
    std::thread m_thread;
};
} // namespace

class MainWindowFindTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;
    ScrollList* view = nullptr;

    void receive(const QByteArray& payload) {
        w->session->addLine(QByteArray(1, kMarkerPort1) + payload);
    }
    // Lines 0..n-1 of "reading i", with an ERROR at every 15th from 5.
    void receiveReadings(int from, int n) {
        for (int i = from; i < from + n; ++i)
            receive(i % 15 == 5 ? "ERROR code " + QByteArray::number(i)
                                : "reading " + QByteArray::number(i));
        w->session->drain();
        w->grab();
    }
    QByteArray currentLine() const { return view->lines().value(view->itemIndex()); }
    QString countText() const { return part<QLabel>(w.get(), "findCountLabel")->text(); }
    void findText(const QString& text) {
        auto* edit = part<QLineEdit>(w.get(), "findEdit");
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->resize(760, 520);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Window shortcuts (Ctrl+F, F3) need the window active, also on X11.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        view = part<ScrollList>(w.get(), "lineView");
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void findsForwardAndBackGoingRoundAndHoldsTheView() {
        receiveReadings(0, 60); // ERRORs at 5, 20, 35, 50
        auto* bar = part<FindBar>(w.get(), "findBar");
        QVERIFY(bar->isHidden());
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QVERIFY(part<QLineEdit>(w.get(), "findEdit")->hasFocus());
        QVERIFY(view->followingNewest());

        // The first Next starts at the oldest line.
        findText(QStringLiteral("error"));
        QVERIFY(currentLine().endsWith("ERROR code 5"));
        QCOMPARE(countText(), QStringLiteral("1 of 4"));
        QVERIFY(!view->followingNewest());
        QCOMPARE(view->selectionStart(), view->itemIndex());
        QCOMPARE(view->selectionEnd(), view->itemIndex());

        QTest::keyClick(w.get(), Qt::Key_F3);
        QVERIFY(currentLine().endsWith("ERROR code 20"));
        QTest::keyClick(w.get(), Qt::Key_F3);
        QTest::keyClick(w.get(), Qt::Key_F3);
        QVERIFY(currentLine().endsWith("ERROR code 50"));
        QTest::keyClick(w.get(), Qt::Key_F3);
        QVERIFY(currentLine().endsWith("ERROR code 5"));
        QCOMPARE(countText(), QStringLiteral("1 of 4, from the top"));
        QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(currentLine().endsWith("ERROR code 50"));
        QCOMPARE(countText(), QStringLiteral("4 of 4, from the end"));
        QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(currentLine().endsWith("ERROR code 35"));

        // Shown amid its neighbours, and held there while lines keep coming.
        w->grab();
        QVERIFY(view->visibleFirst() < view->itemIndex() - 2);
        QVERIFY(view->visibleLast() > view->itemIndex() + 2);
        const int first = view->visibleFirst();
        receiveReadings(60, 30);
        QVERIFY(currentLine().endsWith("ERROR code 35"));
        QCOMPARE(view->visibleFirst(), first);
        QVERIFY(view->linesBelow() > 30);
        // The count keeps up with the new lines without a search.
        QTRY_COMPARE(countText(), QStringLiteral("3 of 6"));
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/find-held.png"));

        // Shift+Enter in the bar is Previous too; the count follows new lines.
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_Return, Qt::ShiftModifier);
        QVERIFY(currentLine().endsWith("ERROR code 20"));
        QCOMPARE(countText(), QStringLiteral("2 of 6"));

        // Esc closes the bar; End follows the newest line again.
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_End);
        QVERIFY(view->followingNewest());
        receiveReadings(90, 3);
        QVERIFY(currentLine().endsWith("reading 92"));
        // Following the newest line again, a shown bar counts without a place.
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_End);
        QTest::keyClick(view, Qt::Key_End);
        receiveReadings(93, 15); // one more ERROR, at 95
        QTRY_COMPARE(countText(), QStringLiteral("7 matches"));
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_Escape);

        // F3 from the list leaves the focus there; Esc there closes the bar
        // rather than going to the device.
        view->setFocus();
        QTest::keyClick(w.get(), Qt::Key_F3);
        QVERIFY(bar->isVisible());
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(view->hasFocus());
    }

    void floodNeitherCutsTheMatchShownNorAHeldScrollPosition() {
        PtyPair dev;
        QVERIFY(dev.ok());
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        auto numberOf = [](const QByteArray& line) {
            const qsizetype at = line.indexOf('\x01');
            return line.mid(at + 1, 7).toLongLong();
        };
        auto onScreen = [this] {
            w->grab();
            return view->visibleFirst() <= view->itemIndex() && view->itemIndex() <= view->visibleLast();
        };
        Flood flood(dev);
        // A second of lines: far more than the 5000 the view keeps.
        QTRY_VERIFY_WITH_TIMEOUT(view->addedTotal() > 20000, 10000);
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        findText(QStringLiteral("error"));
        const QByteArray match = currentLine();
        QVERIFY2(match.contains(" ERROR in frame "), match.constData());
        QVERIFY(countText().startsWith(QStringLiteral("1 of ")));

        // Lines keep coming for a while: the match stays current and on
        // screen, the tag counts what came below it.
        QElapsedTimer held;
        held.start();
        const qint64 addedAtFind = view->addedTotal();
        int below = 0;
        while (!held.hasExpired(2500)) {
            QTest::qWait(100);
            QCOMPARE(currentLine(), match);
            QVERIFY(onScreen());
            QVERIFY(view->linesBelow() >= below);
            below = view->linesBelow();
        }
        QVERIFY(view->addedTotal() - addedAtFind > 20000);
        QCOMPARE(view->store().heldLinesLost(), 0);

        // F3 goes on from the match shown, with the count right.
        QTest::keyClick(w.get(), Qt::Key_F3);
        QCOMPARE(numberOf(currentLine()), numberOf(match) + 500);
        QVERIFY2(countText().startsWith(QStringLiteral("2 of ")), qPrintable(countText()));
        QTest::qWait(300);
        QTest::keyClick(w.get(), Qt::Key_F3);
        QCOMPARE(numberOf(currentLine()), numberOf(match) + 1000);
        QVERIFY2(countText().startsWith(QStringLiteral("3 of ")), qPrintable(countText()));
        const int total = countText().section(QLatin1Char(' '), 2).toInt();
        QVERIFY2(total > 40, qPrintable(countText())); // every match since the first
        QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(numberOf(currentLine()), numberOf(match) + 500);

        // End in the bar follows again, and the store goes back to its limit.
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_End);
        QVERIFY(view->followingNewest());
        QTRY_VERIFY(view->count() <= 5000 + 1024);
        QTest::keyClick(part<QLineEdit>(w.get(), "findEdit"), Qt::Key_Escape);

        // Scrolled up by the reader: the first line on screen stays.
        view->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view, Qt::Key_PageUp);
        QVERIFY(!view->followingNewest());
        w->grab();
        const QByteArray firstShown = view->line(view->visibleFirst());
        held.restart();
        while (!held.hasExpired(1500)) {
            QTest::qWait(100);
            w->grab();
            QCOMPARE(view->line(view->visibleFirst()), firstShown);
        }
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/flood-held.png"));
        QTest::keyClick(view, Qt::Key_End);
        QVERIFY(view->followingNewest());
    }

    void findsControlBytesAsShownAndHexBytes() {
        receive("ATI{#0D}");
        receive("AT{#0D}");
        receive("at");
        receiveReadings(0, 3);
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        // Previous from the newest line: the newest match first.
        auto previous = [this](const QString& text) {
            auto* edit = part<QLineEdit>(w.get(), "findEdit");
            edit->selectAll();
            QTest::keyClicks(edit, text);
            QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
        };
        previous(QStringLiteral("at{#0d}"));
        QVERIFY(currentLine().endsWith("AT{#0D}"));
        QVERIFY(!currentLine().endsWith("ATI{#0D}"));
        QCOMPARE(countText(), QStringLiteral("1 of 1"));

        view->setFocus();
        QTest::keyClick(view, Qt::Key_End);
        QVERIFY(view->followingNewest());
        part<QCheckBox>(w.get(), "findHexBox")->setChecked(true);
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        previous(QStringLiteral("61 74")); // "at", exact
        QVERIFY(currentLine().endsWith("at"));
        QCOMPARE(countText(), QStringLiteral("1 of 1"));
        previous(QStringLiteral("0D"));
        QVERIFY(currentLine().endsWith("AT{#0D}"));
        QCOMPARE(countText(), QStringLiteral("2 of 2"));
        const int at = view->itemIndex();
        previous(QStringLiteral("0D 0"));
        QVERIFY(!countText().isEmpty());
        QVERIFY(!countText().contains(QStringLiteral(" of ")));
        QCOMPARE(view->itemIndex(), at);

        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            previous(QStringLiteral("0D"));
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/find-bar.png"));
        }
    }

    void colourRulesFromTheFilterWindowPaintTheViewAndTheCollectList() {
        FilterWindow* filter = w->filterWindow;
        filter->collectBox->setChecked(true);
        filter->findListEdit->setText(QStringLiteral("*code*"));
        const QColor orange(0xFF, 0x80, 0x00);
        filter->askColor = [&](QColor& c) {
            c = orange;
            return true;
        };
        filter->colorPatternEdit->setText(QStringLiteral("*error*"));
        QTest::mouseClick(filter->colorButton, Qt::LeftButton);
        QTest::mouseClick(filter->addColorRuleButton, Qt::LeftButton);
        receiveReadings(0, 40); // ERRORs at 5, 20, 35
        auto orangeRows = [&](const QImage& img, int right) {
            int rows = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < right; ++x)
                    if (img.pixel(x, y) == orange.rgb()) {
                        ++rows;
                        break;
                    }
            return rows;
        };
        const int textRight = view->width() - ScrollListStore::scrollBarWidth;
        const QImage shown = view->grab().toImage();
        QVERIFY(orangeRows(shown, textRight) > 0);
        QCOMPARE(view->marks().size(), 3);
        // The collect list paints through the same rules.
        filter->show();
        QTRY_COMPARE(filter->collectList->count(), 3);
        QVERIFY(orangeRows(filter->collectList->grab().toImage(), filter->collectList->width() - 8) > 0);
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            view->showInContext(20);
            w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/colour-rules.png"));
            filter->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/colour-rules-filter.png"));
        }
        // Removing the rule takes the colour and the marks away.
        filter->colorRuleList->setCurrentRow(0);
        QTest::mouseClick(filter->removeColorRuleButton, Qt::LeftButton);
        QCOMPARE(orangeRows(view->grab().toImage(), view->width()), 0);
        QVERIFY(view->marks().isEmpty());
    }
};

QTEST_MAIN(MainWindowFindTest)
#include "mainwindow_find_test.moc"
