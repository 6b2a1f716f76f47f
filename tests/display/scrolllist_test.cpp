/*
 * Drives a ScrollList with synthetic key, mouse and wheel events and with rendered images, then
 * checks the current line, the selection, the kept lines, the marks and the painted pixels. A
 * shown list puts off trimming and painting, so the tests call grab() or let the event loop run
 * before they check what a paint settles. Hooks such as onDrawLine and onKeyDown record what the
 * list passes out. A view is either following the newest line or held on older ones, and many of
 * the expected indexes depend on which of the two it is in.
 */
#include "gui/display/scrolllist.h"
#include "gui/display/linepainter.h"
#include "core/filter/colorrules.h"
#include "core/display/linesource.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

namespace {
// The size is set in pixels, not points, so the screen's resolution does not change it. The family
// may still be substituted, so tests take row heights from lineHeight() and do not assume a
// number.
QFont testFont() {
    QFont f(QStringLiteral("Monospace"));
    f.setPixelSize(12);
    return f;
}

// The delta is passed as the angle delta with an empty pixel delta; positive turns the wheel up,
// towards older lines. sendEvent() delivers before it returns, so the event can live on the stack
// and the caller can check the result at once.
void sendWheel(QWidget* w, int delta) {
    QWheelEvent e(QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// In Qt, `buttons` is the state after the event and `button` the one that caused it: a release
// passes NoButton and LeftButton, a move passes NoButton as `button`. Press, move and release are
// sent one by one, so a test can check the list in the middle of a drag.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
// An opened log as far as it is indexed.
class GrowingSource : public LineSource {
public:
    QList<QByteArray> lines;
    qint64 lineCount() const override { return lines.size(); }
    // value() returns an empty array for an index out of range, where at() would assert.
    QByteArray line(qint64 i) const override { return lines.value(i); }
    bool complete() const override { return false; }
    // The text depends on the index a line gets: 7, 57, 107 and so on become ERROR lines, so each
    // full hundred lines adds two of them.
    void grow(int n) {
        for (int i = 0; i < n; ++i)
            lines << "12:00:00> \x01" + (lines.size() % 50 == 7 ? QByteArray("ERROR ") : QByteArray("line ")) +
                         QByteArray::number(lines.size());
        // Emitted once, after the last append, so a listener that reads lineCount() from the
        // signal sees the whole batch.
        Q_EMIT grown();
    }
};
} // namespace

// QTest runs the private slots as tests. shownList() stands outside the slots section so that it
// is not taken for one.
class ScrollListTest : public QObject {
    Q_OBJECT

private:
    // A shown list of n lines, 200 x 120 pixels, painted once.
    std::unique_ptr<ScrollList> shownList(int n) {
        auto list = std::make_unique<ScrollList>();
        list->setFont(testFont());
        list->resize(200, 120);
        // Shown before the lines are added, because a hidden list trims inside add() while a shown
        // one leaves that to its paint.
        list->show();
        for (int i = 0; i < n; ++i)
            list->add("line " + QByteArray::number(i));
        // grab() renders at once, so the first paint is over before a test installs its hooks or
        // reads the visible range.
        list->grab();
        return list;
    }

private Q_SLOTS:
    // Colour rules as the view paints them: the pixels of the matching row,
    // a mark on the scroll bar, and a click on the mark going to its line.
    void colourRulesPaintTheirLinesAndMarkTheScrollBar() {
        auto list = std::make_unique<ScrollList>();
        list->setFont(testFont());
        list->resize(300, 120);
        list->show();
        // The line mark function below captures the rules by reference, so they must live as long
        // as the list may call it. The pattern is in lower case and is expected to match "ERROR"
        // too.
        const ColorRules rules({{QStringLiteral("*error*"), 0x00A000}}); // green
        list->onDrawLine = StoredLinePainter(list.get(), &rules);
        // The return value says whether the line gets a mark; the colour comes back through `c`
        // and turns up as the second member of the entries in marks().
        list->setLineMark([&](const QByteArray& l, quint32& c) { return rules.lineColor(l, c); });
        for (int i = 0; i < 200; ++i)
            list->add("12:00:00> \x01" + (i == 40 ? QByteArray("ERROR in 40") : "line " + QByteArray::number(i)));
        const QImage img = list->grab().toImage();
        // 0x00A000 reads the same with red or blue as its high byte, so this test does not depend
        // on the byte order of the rule's colour.
        const QRgb green = qRgb(0, 0xA0, 0);
        // Looks for one pixel of exactly this green in a band one row high, with x2 excluded.
        // Blended pixels at the edges of letters do not count, but a fully coloured one is enough.
        auto rowHas = [&](int top, int x1, int x2) {
            for (int y = top; y < top + list->lineHeight(); ++y)
                for (int x = x1; x < x2; ++x)
                    if (img.pixel(x, y) == green) return true;
            return false;
        };
        const int textRight = list->width() - ScrollListStore::scrollBarWidth;
        // The newest rows are plain; no row shows green on the screen yet.
        for (int top = 0; top + list->lineHeight() <= list->height(); top += list->lineHeight())
            QVERIFY(!rowHas(top, 0, textRight));
        QCOMPARE(list->marks().size(), 1);
        QCOMPARE(list->marks().first().first, 40);
        const int markY = list->markY(40, list->height());
        // The scan starts one pixel above the computed position and covers one row height, so it
        // need not know how thick a mark is.
        QVERIFY(rowHas(markY - 1, textRight, list->width()));
        QVERIFY(!rowHas(list->markY(150, list->height()) - 1, textRight, list->width()));

        // A click on the mark shows the line, held there.
        sendMouse(list.get(), QEvent::MouseButtonPress, QPoint(textRight + 3, markY), Qt::LeftButton);
        sendMouse(list.get(), QEvent::MouseButtonRelease, QPoint(textRight + 3, markY), Qt::NoButton);
        QCOMPARE(list->itemIndex(), 40);
        QVERIFY(!list->followingNewest());
        const QImage shown = list->grab().toImage();
        // Its row: the time in teal, the text in the rule's colour.
        int top = list->store().firstRowTop(list->height());
        for (int i = list->visibleLast(); i > 40; --i)
            top += list->store().rowStep();
        bool greenText = false;
        for (int y = top; y < top + list->lineHeight(); ++y)
            for (int x = 0; x < textRight; ++x)
                greenText = greenText || shown.pixel(x, y) == green;
        QVERIFY(greenText);

        // Lines keep coming and the oldest are trimmed: the marks follow
        // their lines, a line replaced in place (a folded repeat) included.
        list->setMaxLineCount(150);
        // Back to following first: a held view may keep lines beyond the maximum, and the count of
        // 150 below would not be certain.
        QTest::keyClick(list.get(), Qt::Key_End);
        for (int i = 200; i < 300; ++i)
            list->add("12:00:00> \x01" + (i == 260 ? QByteArray("error at 260") : "line " + QByteArray::number(i)));
        list->addLines({"12:00:00> \x01" "an ERROR, folded into the last line"}, true);
        QTest::qWait(250); // marks are looked for again at most every 200 ms
        list->grab();
        QCOMPARE(list->count(), 150);
        QList<int> marked;
        for (const auto& m : list->marks()) {
            QCOMPARE(m.second, quint32(0x00A000));
            marked << m.first;
        }
        QCOMPARE(marked, (QList<int>{110, 149}));
        QVERIFY(list->lines()[110].endsWith("error at 260"));

        // Without rules nothing is marked.
        list->setLineMark({});
        list->grab();
        QVERIFY(list->marks().isEmpty());
    }

    void keysMoveAndSelect() {
        auto list = shownList(20);
        list->setFocus();
        QCOMPARE(list->itemIndex(), 19);
        QTest::keyClick(list.get(), Qt::Key_Up);
        QCOMPARE(list->itemIndex(), 18);
        QTest::keyClick(list.get(), Qt::Key_Home);
        QCOMPARE(list->itemIndex(), 0);
        QTest::keyClick(list.get(), Qt::Key_PageDown);
        QCOMPARE(list->itemIndex(), list->visibleLines());
        QTest::keyClick(list.get(), Qt::Key_End);
        QCOMPARE(list->itemIndex(), 19);

        list->setItemIndex(5);
        QTest::keyClick(list.get(), Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyClick(list.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(list.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(list->itemIndex(), 7);
        QTest::keyClick(list.get(), Qt::Key_Down);
        QCOMPARE(list->itemIndex(), 8);
        // Compared through qMin and qMax, so the test does not fix which end is stored as the
        // start.
        QCOMPARE(qMin(list->selectionStart(), list->selectionEnd()), 5);
        QCOMPARE(qMax(list->selectionStart(), list->selectionEnd()), 7);

        int above = 0;
        list->onScrollAboveTop = [&](QObject* s) {
            QCOMPARE(s, list.get());
            ++above;
        };
        QTest::keyClick(list.get(), Qt::Key_Home);
        QTest::keyClick(list.get(), Qt::Key_Up);
        QCOMPARE(above, 1);
    }

    void shiftWithTypedKeysSelectsNothing() {
        // Capitals typed to the device while lines come in, then Shift+F10:
        // nothing the user did chose lines, so nothing is selected.
        auto list = shownList(20);
        list->setFocus();
        QTest::keyClick(list.get(), Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyClick(list.get(), Qt::Key_A, Qt::ShiftModifier, 'A');
        for (int i = 0; i < 5; ++i)
            list->add("more " + QByteArray::number(i));
        QTest::keyClick(list.get(), Qt::Key_B, Qt::NoModifier, 'b');
        QTest::keyClick(list.get(), Qt::Key_F10, Qt::ShiftModifier);
        QTest::keyClick(list.get(), Qt::Key_C, Qt::NoModifier, 'c');
        QCOMPARE(list->itemIndex(), 24);
        // With nothing selected, both ends sit on the current line, so equal ends at 24 are the
        // empty state here.
        QCOMPARE(list->selectionStart(), 24);
        QCOMPARE(list->selectionEnd(), 24);
    }

    void keyHooks() {
        auto list = shownList(10);
        list->activateWindow();
        // hasFocus() is true only in the active window, so the focus check below needs the window
        // to be active first.
        QVERIFY(QTest::qWaitForWindowActive(list.get()));
        list->setFocus();
        QString typed;
        QList<int> downKeys;
        connect(list.get(), &ScrollList::textTyped, this, [&](const QString& text) { typed += text; });
        // The key comes by reference: 0 drops the key press, and another value is acted on in
        // place of the original. The key is recorded before it is changed, so the swallowed
        // Ctrl+Return is counted as well.
        list->onKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers mods) {
            downKeys << key;
            if (key == Qt::Key_Return && mods.testFlag(Qt::ControlModifier)) key = 0;
            if (key == Qt::Key_Up) key = Qt::Key_Home; // a handler may change the key
        };
        QTest::keyClicks(list.get(), QStringLiteral("AT"));
        QTest::keyClick(list.get(), Qt::Key_Return);
        QTest::keyClick(list.get(), Qt::Key_Tab);
        QTest::keyClick(list.get(), Qt::Key_Return, Qt::ControlModifier); // swallowed
        // Return arrives as \r and Tab as \t. The Return with Ctrl adds nothing, because the hook
        // set its key to 0.
        QCOMPARE(typed, QStringLiteral("AT\r\t"));
        QVERIFY(list->hasFocus()); // Tab stayed with the list
        QCOMPARE(downKeys.count(int(Qt::Key_Return)), 2);
        QCOMPARE(downKeys.count(int(Qt::Key_Tab)), 1);

        QTest::keyClick(list.get(), Qt::Key_Up);
        QCOMPARE(list->itemIndex(), 0);
    }

    void wheelMovesOneLinePerEvent() {
        auto list = shownList(20);
        list->setItemIndex(10);
        // The size of the delta does not matter, only its sign: -360 is three notches of a common
        // wheel, yet the line goes from 10 to 11.
        sendWheel(list.get(), -360);
        QCOMPARE(list->itemIndex(), 11);
        sendWheel(list.get(), 120);
        sendWheel(list.get(), 120);
        QCOMPARE(list->itemIndex(), 9);
    }

    void clicksSelectTakeFocusAndDrag() {
        QWidget window;
        // A second widget that can hold the focus is needed to show that a click takes it over.
        // Both children belong to the window, which deletes them.
        auto* other = new QCheckBox(QStringLiteral("other"), &window);
        auto* list = new ScrollList(&window);
        list->setFont(testFont());
        list->setGeometry(0, 30, 200, 120);
        window.resize(220, 160);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (int i = 0; i < 100; ++i)
            list->add("line " + QByteArray::number(i));
        list->grab();
        other->setFocus();
        QVERIFY(!list->hasFocus());
        const int lh = list->lineHeight();
        QVERIFY(lh > 0);
        const int h = list->height();
        int selectionChanges = 0;
        list->onSelectionChange = [&](QObject*) { ++selectionChanges; };

        // Second row from the bottom holds line 98.
        QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(30, h - lh - lh / 2));
        QCOMPARE(list->itemIndex(), 98);
        QCOMPARE(selectionChanges, 0);
        // Polled, so the focus may also arrive after the click has been handled.
        QTRY_VERIFY(list->hasFocus());

        QTest::mouseClick(list, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, h - 3 * lh - lh / 2));
        QCOMPARE(list->itemIndex(), 96);
        QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(30, h - lh / 2));
        QCOMPARE(list->itemIndex(), 99);
        QCOMPARE(list->selectionStart(), 96);
        QCOMPARE(list->selectionEnd(), 99);

        int doubleClicks = 0;
        list->onDblClick = [&](QObject*) { ++doubleClicks; };
        QTest::mouseDClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(30, h - lh / 2));
        QCOMPARE(doubleClicks, 1);

        // Drag the thumb (at the bottom of the bar) up by a tenth of the height.
        list->grab();
        QStringList debug;
        list->onDebug = [&](QObject*, const QString& m) { debug << m; };
        const int barX = list->width() - 3;
        sendMouse(list, QEvent::MouseButtonPress, QPoint(barX, h - 2), Qt::LeftButton);
        QCOMPARE(debug, QStringList{QStringLiteral("mousedown: %1").arg(h - 2)});
        sendMouse(list, QEvent::MouseMove, QPoint(barX, h - 2 - h / 10), Qt::LeftButton,
                  Qt::NoButton);
        // The bar's height stands for all 100 lines. With h = 120 the drag is 12 pixels, which is
        // 12 * 100 / 120 = 10 lines, so the current line goes from 99 to 89.
        QCOMPARE(list->itemIndex(), 99 - qRound((h / 10) * 100.0 / h));
        sendMouse(list, QEvent::MouseButtonRelease, QPoint(barX, h - 2 - h / 10), Qt::NoButton);
        const int afterDrag = list->itemIndex();
        // After the release a move must no longer drag; if the list still held the thumb, going to
        // y = 0 would take it far up.
        sendMouse(list, QEvent::MouseMove, QPoint(barX, 0), Qt::NoButton, Qt::NoButton);
        QCOMPARE(list->itemIndex(), afterDrag);
    }

    void childWidgetsStayClickable() {
        auto list = shownList(5);
        auto* box = new QCheckBox(QStringLiteral("RTS"), list.get());
        box->move(list->width() - 60, 2);
        box->show();
        const int before = list->itemIndex();
        // Qt hands a mouse event that a child does not accept on to its parent, so the unchanged
        // current line also shows that the click ended at the box.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        QCOMPARE(list->itemIndex(), before);
    }

    void addDefersThePaintAndTrims() {
        auto list = shownList(0);
        list->setMaxLineCount(3);
        int drawn = 0;
        list->onDrawLine = [&](QObject*, QPainter&, int, int, int, int, const QByteArray&) {
            ++drawn;
        };
        for (int i = 0; i < 5; ++i)
            list->add(QByteArray::number(i));
        // No event loop has run since the adds, so nothing is painted, and the list still holds
        // all 5 lines in spite of its limit of 3.
        QCOMPARE(drawn, 0);
        QCOMPARE(list->count(), 5);
        // QTRY_COMPARE runs the event loop, which delivers the pending paint; the trim to 3 lines
        // comes with it.
        QTRY_COMPARE(list->count(), 3);
        QCOMPARE(list->lines(), (QList<QByteArray>{"2", "3", "4"}));
        QCOMPARE(list->itemIndex(), 2);
        QVERIFY(drawn > 0);

        // Between two paints a flood grows the list only by a bounded margin.
        list->setMaxLineCount(100);
        for (int i = 0; i < 100000; ++i)
            list->add("x");
        // The margin is the larger of the limit and 1024, so at most 1124 lines here. Without it a
        // long run of adds with no paint in between would keep all 100000.
        QVERIFY(list->count() <= 100 + std::max(100, 1024));
        QTRY_COMPARE(list->count(), 100);
    }

    void hiddenListIsTrimmedAtAdd() {
        // Never shown, so no paint will come to trim it and add() has to keep the limit itself.
        ScrollList list;
        list.setMaxLineCount(3);
        for (int i = 0; i < 5; ++i)
            list.add(QByteArray::number(i));
        QCOMPARE(list.lines(), (QList<QByteArray>{"2", "3", "4"}));
        QCOMPARE(list.itemIndex(), 2);

        // A maximum of 0 means no limit: the 3 lines left from before and the 5 new ones make 8.
        list.setMaxLineCount(0);
        for (int i = 0; i < 5; ++i)
            list.add(QByteArray::number(i));
        QCOMPARE(list.count(), 8);
    }

    void paintsOnlyTheVisibleRows() {
        auto list = shownList(0);
        list->setMaxLineCount(0);
        for (int i = 0; i < 1000; ++i)
            list->add(QByteArray::number(i));
        QList<QByteArray> drawn;
        list->onDrawLine = [&](QObject*, QPainter&, int, int, int, int, const QByteArray& s) {
            drawn << s;
        };
        list->grab();
        // The exact number needs the hook to be set after the adds and a single paint to follow.
        // Rows are drawn from the newest up, so 999 comes first.
        QCOMPARE(drawn.size(), list->visibleLines() + 1);
        QCOMPARE(drawn.first(), QByteArray("999"));
    }

    void paintedImage() {
        auto list = shownList(0);
        list->setColor(clWhite);
        list->setSelectedColor(clRed);
        list->setSelectedBackground(clYellow);
        list->add("oldest");
        list->add("middle");
        list->add("newest");
        // Only the two older lines are selected. The newest stays the current line, so its frame
        // and the selected background can be checked on separate rows.
        list->setSelectionStart(0);
        list->setSelectionEnd(1);

        // The painter is valid only during the hook call, so its font and brush are copied here to
        // be compared later.
        struct Row {
            QByteArray text;
            int x1, y1, x2, y2;
            QFont font;
            Qt::BrushStyle brush;
            QColor brushColor;
        };
        QList<Row> rows;
        // This hook records and draws nothing, so the pixels checked below are painted by the list
        // itself: backgrounds, frame and position bar.
        list->onDrawLine = [&](QObject*, QPainter& p, int x1, int y1, int x2, int y2,
                               const QByteArray& s) {
            rows << Row{s, x1, y1, x2, y2, p.font(), p.brush().style(), p.brush().color()};
        };
        const QImage img = list->grab().toImage();
        const int w = list->width();
        const int h = list->height();
        const int lh = list->lineHeight();

        // Newest at the bottom edge, older lines stacked above it.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].text, QByteArray("newest"));
        QCOMPARE(rows[0].y1, h - lh);
        QCOMPARE(rows[0].y2, h);
        QCOMPARE(rows[1].y1, h - 2 * lh);
        QCOMPARE(rows[2].text, QByteArray("oldest"));
        QCOMPARE(rows[2].y1, h - 3 * lh);
        QCOMPARE(rows[0].x1, 1);
        QCOMPARE(rows[0].x2, w - 8 - 1);
        for (const Row& r : rows)
            QCOMPARE(r.font, list->font());
        // The brush tells the hook how a row is shown: none for a plain row, a solid one in the
        // selected background for a selected row.
        QCOMPARE(rows[0].brush, Qt::NoBrush);
        QCOMPARE(rows[1].brush, Qt::SolidPattern);
        QCOMPARE(rows[1].brushColor, QColor(Qt::yellow));

        const QColor red(Qt::red);
        const QColor yellow(Qt::yellow);
        const QColor white(Qt::white);
        // Four pixels short of the 8 pixel bar: within the row's background but clear of the
        // frame's vertical line at w - 8 - 1.
        const int rightOfText = w - 8 - 4;
        // Current line: red frame round the newest row.
        QCOMPARE(img.pixelColor(rightOfText, h - lh), red);
        QCOMPARE(img.pixelColor(0, h - lh / 2), red);
        QCOMPARE(img.pixelColor(w - 8 - 1, h - lh / 2), red);
        QCOMPARE(img.pixelColor(rightOfText, h - lh / 2), white);
        // Selected rows filled with the selected background.
        QCOMPARE(img.pixelColor(rightOfText, h - 2 * lh + lh / 2), yellow);
        QCOMPARE(img.pixelColor(rightOfText, h - 3 * lh + lh / 2), yellow);
        // Above the lines: background only.
        QCOMPARE(img.pixelColor(rightOfText, h - 4 * lh + lh / 2), white);
        // Position bar at the right edge; with fewer lines than rows the thumb fills it.
        QCOMPARE(img.pixelColor(w - 8, h / 2), ToQColor(clBtnShadow, list->palette()));
        QCOMPARE(img.pixelColor(w - 4, h / 2), ToQColor(clWindowText, list->palette()));
    }

    void defaultTextDrawing() {
        // Without a draw hook the line text is drawn; bytes are read as Windows-1252.
        auto list = shownList(0);
        list->setColor(clWhite);
        list->setFontColor(clBlack);
        // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1 and not valid
        // alone in UTF-8.
        list->add("\x80\x80\x80\x80");
        const QImage img = list->grab().toImage();
        const int lh = list->lineHeight();
        int dark = 0;
        // The outermost pixels of the row are left out, so the frame round the current line is not
        // counted as dark text.
        for (int y = list->height() - lh + 1; y < list->height() - 1; ++y)
            for (int x = 2; x < 60; ++x)
                if (img.pixelColor(x, y).lightness() < 128) ++dark;
        QVERIFY(dark > 10);
    }

    // A user who scrolls up to read keeps the lines in view while more
    // arrive; coming back to the newest line follows again.
    void scrolledUpViewStaysAndTheNewestLineFollowsAgain_data() {
        QTest::addColumn<int>("away");  // 0 Up keys, 1 wheel, 2 click on a row
        QTest::addColumn<int>("back");  // 0 End, 1 Ctrl+End, 2 Down keys, 3 wheel down
        QTest::newRow("keys up, End") << 0 << 0;
        QTest::newRow("wheel up, Ctrl+End") << 1 << 1;
        QTest::newRow("click, Down to the last line") << 2 << 2;
        // The rows are not all combinations: each way back is used once, and the Up keys serve for
        // two of them.
        QTest::newRow("keys up, wheel down to the last line") << 0 << 3;
    }
    void scrolledUpViewStaysAndTheNewestLineFollowsAgain() {
        QFETCH(int, away);
        QFETCH(int, back);
        auto list = shownList(40);
        list->setMaxLineCount(50);
        list->setHoldReserve(5);
        list->setFocus();
        for (int i = 0; i < 5; ++i) {
            if (away == 0) QTest::keyClick(list.get(), Qt::Key_Up);
            if (away == 1) sendWheel(list.get(), 120);
        }
        if (away == 2) {
            // The middle of the fifth row above the newest one.
            const QPoint at(20, list->height() - 5 * list->lineHeight() - list->lineHeight() / 2);
            sendMouse(list.get(), QEvent::MouseButtonPress, at, Qt::LeftButton);
            sendMouse(list.get(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        }
        QCOMPARE(list->lines().at(list->itemIndex()), QByteArray("line 34"));
        list->grab();
        QVERIFY(!list->followingNewest());
        // Kept as text, not as indexes, because the trim below shifts the indexes while the lines
        // in view must stay the same.
        const QByteArray first = list->lines().at(list->visibleFirst());
        const QByteArray last = list->lines().at(list->visibleLast());

        // Twenty more lines: held, the list keeps 5 over its 50, so the five
        // oldest are trimmed; the view keeps its lines.
        for (int i = 40; i < 60; ++i)
            list->add("line " + QByteArray::number(i));
        list->grab();
        QCOMPARE(list->count(), 55);
        QCOMPARE(list->lines().at(0), QByteArray("line 5"));
        QCOMPARE(list->lines().at(list->itemIndex()), QByteArray("line 34"));
        QCOMPARE(list->lines().at(list->visibleFirst()), first);
        QCOMPARE(list->lines().at(list->visibleLast()), last);
        QVERIFY(list->linesBelow() > 0);

        const int steps = list->count() - 1 - list->itemIndex();
        switch (back) {
        case 0: QTest::keyClick(list.get(), Qt::Key_End); break;
        case 1: QTest::keyClick(list.get(), Qt::Key_End, Qt::ControlModifier); break;
        case 2: for (int i = 0; i < steps; ++i) QTest::keyClick(list.get(), Qt::Key_Down); break;
        case 3: for (int i = 0; i < steps; ++i) sendWheel(list.get(), -120); break;
        }
        QVERIFY(list->followingNewest());
        list->add("line 60");
        list->grab();
        QCOMPARE(list->lines().at(list->itemIndex()), QByteArray("line 60"));
        QCOMPARE(list->visibleLast(), list->count() - 1);
    }

    void scrolledUpViewOutlivesTheTrimOfItsLines() {
        auto list = shownList(40);
        list->setMaxLineCount(50);
        list->setFocus();
        QTest::keyClick(list.get(), Qt::Key_Home);
        for (int i = 40; i < 200; ++i)
            list->add("line " + QByteArray::number(i));
        list->grab();
        // Its lines are gone: it stays on the oldest left, still not following.
        QCOMPARE(list->itemIndex(), 0);
        QVERIFY(!list->followingNewest());
        // Being on index 0 because its lines were trimmed must not count as a return to the
        // newest, so another line leaves the view where it is.
        list->add("line 200");
        list->grab();
        QCOMPARE(list->itemIndex(), 0);
        list->clear();
        // An emptied list has nothing to hold on to and follows again.
        QVERIFY(list->followingNewest());
    }

    void tagShowsLinesBelowOnlyWhileNotFollowing() {
        auto list = shownList(40);
        list->setColor(clWhite);
        list->setSelectedColor(clRed);
        // The share of clearly red pixels in the corner where the tag appears. It is compared with
        // one half, since white text inside the tag lowers the share and a thin red frame may pass
        // nearby.
        const auto redShare = [&] {
            const QImage img = list->grab().toImage();
            // The bottom right corner of the text area.
            int red = 0, all = 0;
            for (int y = img.height() - 8; y < img.height() - 3; ++y)
                for (int x = img.width() - 40; x < img.width() - 12; ++x, ++all)
                {
                    // The tag's red, darkened to carry white text.
                    const QColor c = img.pixelColor(x, y);
                    // The comparison adds 1 or 0. Red must lead green and blue by more than 80,
                    // which white, grey and black pixels cannot do.
                    red += c.red() > c.green() + 80 && c.red() > c.blue() + 80;
                }
            return double(red) / all;
        };
        QVERIFY(redShare() < 0.5);
        list->setFocus();
        QTest::keyClick(list.get(), Qt::Key_PageUp);
        QTest::keyClick(list.get(), Qt::Key_PageUp);
        list->add("more");
        QVERIFY(list->linesBelow() > 0);
        QVERIFY(redShare() > 0.5);
        QTest::keyClick(list.get(), Qt::Key_End);
        QCOMPARE(list->linesBelow(), 0);
        QVERIFY(redShare() < 0.5);
    }

    void heldLinesCutWhenTheStoreIsFullAreToldAtTheTop() {
        auto list = shownList(50);
        list->setMaxLineCount(50);
        list->setHoldReserve(20);
        list->setColor(clWhite);
        list->setSelectedColor(clRed);
        // The same measure as for the tag, but at the top left corner, where the notice about lost
        // lines is painted.
        const auto topRedShare = [&] {
            const QImage img = list->grab().toImage();
            int red = 0, all = 0;
            for (int y = 4; y < 9; ++y)
                for (int x = 6; x < 60; ++x, ++all) {
                    const QColor c = img.pixelColor(x, y);
                    red += c.red() > c.green() + 80 && c.red() > c.blue() + 80;
                }
            return double(red) / all;
        };
        list->setFocus();
        QTest::keyClick(list.get(), Qt::Key_PageUp);
        const QByteArray current = list->line(list->itemIndex());
        // Up to 70 lines nothing held goes, and nothing is told.
        for (int i = 50; i < 70; ++i)
            list->add("line " + QByteArray::number(i));
        QCOMPARE(list->store().heldLinesLost(), 0);
        QVERIFY(topRedShare() < 0.5);
        QCOMPARE(list->line(list->itemIndex()), current);
        // Beyond, the oldest held lines go, and the top of the view says so.
        for (int i = 70; i < 130; ++i)
            list->add("line " + QByteArray::number(i));
        list->grab();
        QVERIFY(list->store().heldLinesLost() > 0);
        // The limit of 50 and the reserve of 20 cap the held list at 70, so of the 130 lines added
        // the oldest 60 are gone.
        QCOMPARE(list->count(), 70);
        QVERIFY(!list->followingNewest());
        QVERIFY(topRedShare() > 0.5);
        QTest::keyClick(list.get(), Qt::Key_End);
        // Going back to the newest line resets the count, and the notice at the top disappears
        // with it.
        QCOMPARE(list->store().heldLinesLost(), 0);
        QVERIFY(topRedShare() < 0.5);
        // Runs only when the variable names a folder: it brings the notice back by holding the
        // view while 170 lines arrive, and saves the picture. Nothing is checked here, and the
        // folder must exist, as save() does not create it.
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::keyClick(list.get(), Qt::Key_PageUp);
            for (int i = 130; i < 300; ++i)
                list->add("line " + QByteArray::number(i));
            list->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/held-lost.png"));
        }
    }

    void showsALineSourceAsItGrows() {
        auto list = shownList(5);
        // `c` is set for every line, but the return value alone decides whether there is a mark.
        list->setLineMark([](const QByteArray& l, quint32& c) {
            c = 0x00A000;
            return l.contains("ERROR");
        });
        // Declared after the list, so it is destroyed before it. The list is handed a plain
        // pointer, which is why the test detaches it with setSource(nullptr) at the end.
        GrowingSource source;
        source.grow(100);
        list->setSource(&source);
        list->grab();
        // The source takes the place of the list's own five lines: 100, not 105. Its ERROR lines
        // at 7 and 57 give the two marks.
        QCOMPARE(list->count(), 100);
        QVERIFY(list->followingNewest());
        QCOMPARE(list->marks().size(), 2);
        // Held on a line, the view stays while the source grows; the marks
        // and the tag follow the new lines.
        list->showInContext(7);
        source.grow(100);
        list->grab();
        QCOMPARE(list->count(), 200);
        QCOMPARE(list->line(list->itemIndex()), QByteArray("12:00:00> \x01" "ERROR 7"));
        QVERIFY(list->linesBelow() > 150);
        QTRY_COMPARE(list->marks().size(), 4);
        // Lines added to the list itself do not go in; End follows the source.
        list->add("typed");
        QCOMPARE(list->count(), 200);
        QTest::keyClick(list.get(), Qt::Key_End);
        source.grow(10);
        list->grab();
        // 100, 100 and 10 lines make 210, so the newest is at 209.
        QCOMPARE(list->itemIndex(), 209);
        list->setSource(nullptr);
        // The list's own lines do not come back once the source is taken away.
        QCOMPARE(list->count(), 0);
    }

    void typedTextIsTheKeyboardsWhateverTheDisplayEncoding() {
        auto list = shownList(0);
        QString typed;
        connect(list.get(), &ScrollList::textTyped, this, [&](const QString& text) { typed += text; });
        // The degree sign is one byte in Windows-1252 and two in UTF-8, so text passed through the
        // display encoding would differ between the two rounds.
        const QString degree(QChar(0x00B0));
        QTest::keyClicks(list.get(), degree);
        list->setEncoding(TextEncoding::Utf8);
        QTest::keyClicks(list.get(), degree);
        QCOMPARE(typed, degree + degree);
    }

    void aBatchCanReplaceTheLastLine() {
        auto list = shownList(0);
        list->addLines({"a", "b"});
        // With the flag set, the first line of the batch replaces the last line of the list and
        // the rest are appended: a, b becomes a, b2, c.
        list->addLines({"b2", "c"}, true);
        QCOMPARE(list->lines(), (QList<QByteArray>{"a", "b2", "c"}));
        list->clear();
        list->addLines({"x"}, true); // nothing to replace: added
        QCOMPARE(list->lines(), QList<QByteArray>{"x"});
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(ScrollListTest)
#include "scrolllist_test.moc"
