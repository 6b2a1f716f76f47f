// The owner-drawn list box: columns and separator lines, line colours by
// index and selection, text markers, wheel and hints.
#include "gui/widgets/listbox.h"

#include <QtTest>

namespace {
// The colour the tests expect of separator lines as long as setColumnSepColor has not been called.
const QColor kSep(0, 128, 128);

// A shown list without a frame, so the viewport is the picture.
struct ListFixture {
    // Owns the list as its child, so the list goes away together with the fixture.
    QWidget window;
    ListBox* list;
    explicit ListFixture(const QStringList& items) : list(new ListBox(&window)) {
        list->setFrameShape(QFrame::NoFrame);
        list->setGeometry(0, 0, 400, 200);
        window.resize(400, 200);
        list->addItems(items);
        window.show();
    }
    // Grabs only the viewport, so image coordinates match those of visualItemRect and row() can be
    // used directly to pick pixels.
    QImage picture() { return list->viewport()->grab().toImage(); }
    QRect row(int i) { return list->visualItemRect(list->item(i)); }
};

bool isInk(QColor c) {
    // The limit of 200 leaves every row background out: the odd rows are grey 204 and the yellow
    // selection comes to about 215. The separator colour has a grey level of 84 and would pass for
    // text, so it is excluded by name.
    return qGray(c.rgb()) < 200 && c != kSep;
}

// Columns of a row that hold text ink.
QList<int> inkColumns(const QImage& img, const QRect& r) {
    QList<int> xs;
    for (int x = r.left(); x <= r.right() && x < img.width(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (isInk(img.pixelColor(x, y))) {
                xs.append(x);
                // One dark pixel is enough for a column. Stopping here enters each column once and
                // keeps the list in ascending order, which the searches for the first and last ink
                // rely on.
                break;
            }
    return xs;
}

// Darkest grey level of the text in a row.
int darkest(const QImage& img, const QRect& r) {
    // A row without any text keeps the level of its background. Unlike isInk this does not leave
    // out separator lines, so callers give those a light colour first.
    int d = 255;
    for (int x = r.left(); x <= r.right() && x < img.width(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            d = std::min(d, qGray(img.pixel(x, y)));
    return d;
}
} // namespace

class ListboxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void columnsAndSeparatorLines_data();
    void columnsAndSeparatorLines();
    void configuredColumnClipsItsText();
    void lineColoursByIndex_data();
    void lineColoursByIndex();
    void markers();
    void columnsReadAndWrite();
    void wheelMovesSelection_data();
    void wheelMovesSelection();
    void linesAsHints();
};

void ListboxTest::columnsAndSeparatorLines_data() {
    QTest::addColumn<int>("configured"); // columns configured at width 92
    QTest::addColumn<int>("defaultWidth");
    QTest::addColumn<QList<int>>("cells");
    QTest::addColumn<QList<int>>("lines");
    // Each line takes the last pixel of its column: 92 - 1 = 91 and 184 - 1 = 183. There are two
    // lines for three cells, as the last cell has none.
    QTest::newRow("default widths") << 0 << 92 << QList<int>{0, 92, 184} << QList<int>{91, 183};
    // A configured column keeps its width when the default changes, and its
    // text starts one pixel in.
    QTest::newRow("first column configured")
        << 1 << 60 << QList<int>{1, 92, 152} << QList<int>{91, 151};
}

void ListboxTest::columnsAndSeparatorLines() {
    QFETCH(int, configured);
    QFETCH(int, defaultWidth);
    QFETCH(QList<int>, cells);
    QFETCH(QList<int>, lines);
    ListFixture f({QStringLiteral("a||b||c")});
    // Must come before the default width is changed, because a column takes the default of the
    // moment when it is configured. The first column thus stays 92 wide, and the second, at 60,
    // ends with its line at 92 + 60 - 1 = 151.
    f.list->setColumns(configured);
    f.list->setColumnDefaultWidth(defaultWidth);
    const QImage img = f.picture();
    const QRect r = f.row(0);
    QVERIFY(r.height() > 4);
    const int mid = r.center().y();

    QList<int> seps;
    // Looks at the middle and the top of the row, so a stray pixel in the separator colour does
    // not count as a line.
    for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, mid) == kSep && img.pixelColor(x, r.top()) == kSep) seps.append(x);
    QCOMPARE(seps, lines);

    // Each letter starts within its cell, a glyph bearing away at most.
    const QList<int> ink = inkColumns(img, r);
    QVERIFY(!ink.isEmpty());
    // Checks that every cell has text near its start. The loop after it checks the reverse, that
    // no ink lies further than 12 pixels from a start, which would show text painted in the wrong
    // place.
    for (int start : cells) {
        const auto at = std::find_if(ink.begin(), ink.end(), [&](int x) { return x >= start; });
        QVERIFY2(at != ink.end() && *at <= start + 3, qPrintable(QString::number(start)));
    }
    for (int x : ink) {
        const bool inCell =
            std::any_of(cells.begin(), cells.end(), [&](int s) { return x >= s && x < s + 12; });
        QVERIFY2(inCell, qPrintable(QStringLiteral("stray ink at %1").arg(x)));
    }
}

void ListboxTest::configuredColumnClipsItsText() {
    ListFixture f({QStringLiteral("WWWWWWWWWWWWWWWWWWWW||b")});
    f.list->setColumns(1);
    f.list->setColumnDefaultWidth(40); // the configured column stays 92
    // Going down to 0 discards the 92 pixel column; configuring it again picks up the default of
    // 40. Without this detour the column would keep its old width.
    f.list->setColumns(0);
    f.list->setColumns(1); // now 40 wide: clip box (0, 38)
    const QImage img = f.picture();
    const QList<int> ink = inkColumns(img, f.row(0));
    // The long text must run right up to the clip edge. Either of the last two columns will do, as
    // a gap between strokes may fall on one of them.
    QVERIFY(ink.contains(37) || ink.contains(36));
    // The clip box ends before column 38, and the separator takes column 39, the last of the 40.
    // That leaves column 38 empty between text and line.
    QVERIFY(!ink.contains(38));
    QVERIFY(std::none_of(ink.begin(), ink.end(), [](int x) { return x >= 38 && x < 40; }));
    QCOMPARE(img.pixelColor(39, f.row(0).center().y()), kSep);
}

// Rows alternate by index, starting with the even colour at 0. The selection colour wins over both
// the alternation and the plain background, and -1 stands for no selection.
void ListboxTest::lineColoursByIndex_data() {
    QTest::addColumn<bool>("coloring");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QList<QColor>>("rows");
    const QColor even(255, 255, 255), odd(204, 204, 204), sel(255, 255, 0);
    const QColor plain(240, 240, 255); // the list's Color
    QTest::newRow("coloured, nothing selected") << true << -1 << QList<QColor>{even, odd, even};
    QTest::newRow("coloured, row 1 selected") << true << 1 << QList<QColor>{even, sel, even};
    QTest::newRow("plain, row 2 selected") << false << 2 << QList<QColor>{plain, plain, sel};
}

void ListboxTest::lineColoursByIndex() {
    QFETCH(bool, coloring);
    QFETCH(int, selected);
    QFETCH(QList<QColor>, rows);
    ListFixture f({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    // Red is the lowest byte, so 0xFFF0F0 is the QColor(240, 240, 255) expected for plain rows.
    f.list->setColor(0xFFF0F0);
    f.list->setColumnSepColor(0xFFF0F0); // no separator lines
    f.list->setLineColoring(coloring);
    f.list->setCurrentRow(selected);
    const QImage img = f.picture();
    for (int i = 0; i < rows.size(); ++i) {
        const QRect r = f.row(i);
        // Column 390 is near the right edge of the 400 pixel list, far from the one-letter texts,
        // so only the background is read. The second check at the top shows that the fill covers
        // more than the middle of the row.
        QCOMPARE(img.pixelColor(390, r.center().y()), rows[i]);
        QCOMPARE(img.pixelColor(390, r.top()), rows[i]);
    }
    // A selected row's text is in the selection font: bold black.
    if (selected >= 0) QVERIFY(darkest(img, f.row(selected)) < 60);
}

void ListboxTest::markers() {
    // Row 1 and row 3 show the same text as row 0; row 2 keeps its marker.
    ListFixture f({QStringLiteral("abc"), QStringLiteral("<!--abc"), QStringLiteral("x<!--abc"),
                   QStringLiteral("abc<hIdE>42")});
    f.list->setHideEndAfterString(QStringLiteral("<hIdE>"));
    // Separator lines in their usual colour would have a grey level of 84 and spoil the limit of
    // 100 used for disabled text.
    f.list->setColumnSepColor(clWhite);
    f.list->setLineColoring(false);
    StateFont disabled = f.list->textFont();
    disabled.color = clGray; // upright, so it measures like the plain row
    f.list->setFontDisabled(disabled);
    const QImage img = f.picture();
    // Grey text has fainter edges: compare where the ink starts and ends.
    auto span = [&](const QImage& from, int row) {
        const QList<int> ink = inkColumns(from, f.row(row));
        // A row without ink gives (-1, -1). Two such rows would count as near each other, so the
        // plain row is first checked to have ink at all.
        return ink.isEmpty() ? QPair<int, int>(-1, -1) : qMakePair(ink.first(), ink.last());
    };
    auto near = [](QPair<int, int> a, QPair<int, int> b) {
        return qAbs(a.first - b.first) <= 1 && qAbs(a.second - b.second) <= 1;
    };
    const auto plain = span(img, 0);
    QVERIFY(plain.first >= 0);
    // A marker at the very start is removed and the row shown as disabled. In row 2 the same
    // characters come after an x, so they stay visible and make the text wider, and the row is not
    // disabled.
    QVERIFY(near(span(img, 1), plain));
    // The text is cut at the hide string, so neither the string nor the 42 behind it is painted.
    QVERIFY(near(span(img, 3), plain));
    QVERIFY(span(img, 2).second > plain.second + 10);
    // Disabled text is grey, the others black.
    QVERIFY(darkest(img, f.row(0)) < 60);
    // Grey 128 text stays at 100 or above even at its darkest, while black text falls below 60.
    // The space between the limits leaves room for the smoothing of glyph edges.
    QVERIFY(darkest(img, f.row(1)) >= 100);
    QVERIFY(darkest(img, f.row(2)) < 60);

    // Without a disable marker nothing is disabled.
    f.list->setDisableString(QString());
    const QImage again = f.picture();
    QVERIFY(darkest(again, f.row(1)) < 60);
    QVERIFY(span(again, 1).second > plain.second + 10);
}

void ListboxTest::columnsReadAndWrite() {
    ListBox list;
    list.setColumns(2);
    // Columns that were only counted take the default width, 92.
    QCOMPARE(list.columnWidths(), (QList<int>{92, 92}));
    list.addItems({QStringLiteral("a||b||c||d"), QStringLiteral("a||b")});
    // Two widths are configured and the last item has two cells, yet the answer is 4, so the
    // longer item decides.
    QCOMPARE(list.columns(), 4);
    list.addItem(QStringLiteral("plain"));
    QCOMPARE(list.columns(), 2); // the last item has no separator
    list.setColumns(0);
    QVERIFY(list.columnWidths().isEmpty());
}

// A negative delta turns the wheel towards the user and moves the selection down. From -1 the step
// leads to row 0, and at either end the row stays where it is.
void ListboxTest::wheelMovesSelection_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("after");
    QTest::newRow("towards the user: down") << true << 0 << -120 << 1;
    QTest::newRow("down stops at the last") << true << 2 << -120 << 2;
    QTest::newRow("away: up") << true << 2 << 120 << 1;
    QTest::newRow("up stops at the first") << true << 0 << 120 << 0;
    QTest::newRow("nothing selected: first") << true << -1 << -120 << 0;
    QTest::newRow("off: unchanged") << false << 1 << -120 << 1;
}

void ListboxTest::wheelMovesSelection() {
    QFETCH(bool, enabled);
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, after);
    ListFixture f({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    f.list->setMouseMoveIndex(enabled);
    f.list->setCurrentRow(start);
    const QPointF at(10, 5);
    // The event goes to the viewport, which is where Qt delivers wheel input for a scrolling view.
    // Only the angle delta is set; 120 is one notch of an ordinary wheel.
    QWheelEvent wheel(at, f.list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.list->viewport(), &wheel);
    QCOMPARE(f.list->currentRow(), after);
}

void ListboxTest::linesAsHints() {
    ListFixture f({QStringLiteral("first<hIdE>1"), QStringLiteral("second")});
    f.list->setShowLinesAsHint(true);
    // Simulates hovering: no button is down, and the event carries a viewport position, as row()
    // returns it.
    auto moveTo = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, f.list->viewport()->mapToGlobal(p), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.list->viewport(), &move);
    };
    moveTo(f.row(0).center());
    QCOMPARE(f.list->toolTip(), QStringLiteral("first<hIdE>1")); // the raw text
    moveTo(f.row(1).center());
    QCOMPARE(f.list->toolTip(), QStringLiteral("second"));
    // Two short rows do not reach down to y = 190, so the pointer is over no item and the hint of
    // the last row must be cleared.
    moveTo(QPoint(10, 190));
    QCOMPARE(f.list->toolTip(), QString());
}

QTEST_MAIN(ListboxTest)
#include "listbox_test.moc"
