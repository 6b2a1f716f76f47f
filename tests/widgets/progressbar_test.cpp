// The gradient progress bar: the range setters' order rules, and where the
// fill, the step marks and the border land on the painted bar.
#include "gui/widgets/progressbar.h"

#include <QtTest>

namespace {
// These must stay equal to the clBlue, clWhite and clBlack that flat() sets, because the pixel
// checks compare exact colours.
const QColor kFill(0, 0, 255);
const QColor kBack(255, 255, 255);
const QColor kBorder(0, 0, 0);

// A bar whose gradient is one flat colour, so fill and back are told apart
// by colour alone.
void flat(ProgressBar& bar, int w, int h, int border) {
    bar.resize(w, h);
    bar.setColorStart(clBlue);
    bar.setColorEnd(clBlue);
    bar.setColorBack(clWhite);
    bar.setColorBorder(clBlack);
    bar.setBorderWidth(border);
}
} // namespace

class ProgressbarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rangeSetters_data();
    void rangeSetters();
    void fillEdge_data();
    void fillEdge();
    void stepMarksAndBorder();
    void valueAsText();
    void defaultTextIsDark();
};

void ProgressbarTest::rangeSetters_data() {
    QTest::addColumn<QStringList>("ops"); // "min=..", "max=..", "pos=.."
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("pos");
    QTest::newRow("defaults") << QStringList{} << 0.0 << 100.0 << 66.0;
    QTest::newRow("position above max")
        << QStringList{QStringLiteral("pos=150")} << 0.0 << 100.0 << 100.0;
    QTest::newRow("position below min")
        << QStringList{QStringLiteral("pos=-3")} << 0.0 << 100.0 << 0.0;
    QTest::newRow("max below position")
        << QStringList{QStringLiteral("max=50")} << 0.0 << 50.0 << 50.0;
    // The bound set last wins: max=-10 pulls min down from 0 to -10 and the position with it.
    QTest::newRow("max below min")
        << QStringList{QStringLiteral("max=-10")} << -10.0 << -10.0 << -10.0;
    QTest::newRow("min above position")
        << QStringList{QStringLiteral("min=80")} << 80.0 << 100.0 << 80.0;
    QTest::newRow("min above max")
        << QStringList{QStringLiteral("min=200")} << 200.0 << 200.0 << 200.0;
    // Order matters here: pos=1024 before max=4096 would be clamped to 100, the default maximum.
    QTest::newRow("file send: reset, size, progress")
        << QStringList{QStringLiteral("pos=0"), QStringLiteral("max=4096"),
                       QStringLiteral("pos=1024")}
        << 0.0 << 4096.0 << 1024.0;
    // With max=0 the range is empty, so the later pos=32 is clamped to 0.
    QTest::newRow("empty file") << QStringList{QStringLiteral("pos=0"), QStringLiteral("max=0"),
                                               QStringLiteral("pos=32")}
                                << 0.0 << 0.0 << 0.0;
}

void ProgressbarTest::rangeSetters() {
    QFETCH(QStringList, ops);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, pos);
    ProgressBar bar;
    for (const QString& op : ops) {
        const double v = op.section(QLatin1Char('='), 1).toDouble();
        if (op.startsWith(QLatin1String("min")))
            bar.setMin(v);
        else if (op.startsWith(QLatin1String("max")))
            bar.setMax(v);
        else
            bar.setPosition(v);
    }
    QCOMPARE(static_cast<double>(bar.min()), min);
    QCOMPARE(static_cast<double>(bar.max()), max);
    QCOMPARE(static_cast<double>(bar.position()), pos);
}

void ProgressbarTest::fillEdge_data() {
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("edge"); // first unfilled column, or first filled row
    // 66 of 100 in 20 steps is 13.2, snapped to 13; 13/20 of 150 pixels is 97.5, which rounds to
    // the even 98, so columns 0 to 97 are filled.
    QTest::newRow("horizontal 66 of 100") << false << 100.0 << 98;
    // The vertical bar fills from the bottom: 150 - 97.5 = 52.5 rounds to 52, so rows 52 to 149
    // are filled.
    QTest::newRow("vertical 66 of 100") << true << 100.0 << 52;
    QTest::newRow("empty range") << false << 0.0 << 0;
}

void ProgressbarTest::fillEdge() {
    QFETCH(bool, vertical);
    QFETCH(double, max);
    QFETCH(int, edge);
    // Border width 0 matters in these rows: with width 1 the step mark at 13 * 7.5 would cover
    // column 98, which must show the back colour here.
    ProgressBar bar;
    if (vertical)
        flat(bar, 18, 150, 0);
    else
        flat(bar, 150, 18, 0);
    bar.setVertical(vertical);
    // The position is not set here, so the default 66 applies; setMax(0) pulls it to 0 in the
    // empty-range row.
    bar.setMax(max);
    const QImage img = bar.grab().toImage();
    if (vertical) {
        QCOMPARE(img.pixelColor(9, edge - 1), kBack);
        QCOMPARE(img.pixelColor(9, edge), kFill);
        QCOMPARE(img.pixelColor(9, 149), kFill);
    } else {
        // An edge of 0 has no filled column before it, and column -1 would lie outside the image.
        if (edge > 0) QCOMPARE(img.pixelColor(edge - 1, 9), kFill);
        QCOMPARE(img.pixelColor(edge, 9), kBack);
        QCOMPARE(img.pixelColor(149, 9), kBack);
    }
}

void ProgressbarTest::stepMarksAndBorder() {
    ProgressBar bar;
    flat(bar, 150, 18, 1);
    bar.setPosition(0);
    const QImage img = bar.grab().toImage();
    // 7.5 pixels per step: marks at 8, 15, 22, 30, 38 ... (halves to even).
    for (int x : {8, 15, 22, 30, 38, 98, 142}) {
        QCOMPARE(img.pixelColor(x, 9), kBorder);
        QCOMPARE(img.pixelColor(x + 1, 9), kBack);
    }
    // Column 7 would be hit if 7.5 were truncated, column 23 if 22.5 were rounded up.
    QCOMPARE(img.pixelColor(7, 9), kBack);
    QCOMPARE(img.pixelColor(23, 9), kBack);
    // The frame runs round all four sides.
    for (QPoint p : {QPoint(0, 9), QPoint(149, 9), QPoint(79, 0), QPoint(79, 17)})
        QCOMPARE(img.pixelColor(p), kBorder);
    // Column 79 lies between the marks at 75 and 82, so only the frame can colour it; row 1 shows
    // that the frame is one pixel thick.
    QCOMPARE(img.pixelColor(79, 1), kBack);

    // Vertical marks run across the bar.
    bar.resize(18, 150);
    bar.setVertical(true);
    const QImage v = bar.grab().toImage();
    // The same 8 and 22 as on the horizontal bar, now as rows; row 23 again rules out rounding
    // 22.5 up.
    QCOMPARE(v.pixelColor(9, 8), kBorder);
    QCOMPARE(v.pixelColor(9, 22), kBorder);
    QCOMPARE(v.pixelColor(9, 23), kBack);
}

void ProgressbarTest::valueAsText() {
    ProgressBar bar;
    bar.setCaption(QStringLiteral("Sending"));
    QCOMPARE(bar.shownText(), QStringLiteral("Sending"));
    bar.setValueAsText(true);
    // Shown with two decimals, 12.346 becomes 12.35. Until setAddToText() replaces it, the suffix
    // is a percent sign.
    bar.setPosition(12.346);
    QCOMPARE(bar.shownText(), QStringLiteral("12.35%"));
    bar.setAddToText(QStringLiteral(" B"));
    QCOMPARE(bar.shownText(), QStringLiteral("12.35 B"));

    // The text is drawn centred on the bar.
    flat(bar, 150, 18, 0);
    // The fill has to be gone, since clBlue has a qGray of 39 and would pass the < 128 test as
    // text.
    bar.setPosition(0);
    bar.setFontColor(clBlack);
    const QImage img = bar.grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < 150; ++x)
        for (int y = 0; y < 18; ++y)
            if (qGray(img.pixel(x, y)) < 128) {
                if (first < 0) first = x;
                last = x;
            }
    // Fails both when no dark pixel was found (first is still -1) and when the text touches column
    // 0.
    QVERIFY(first > 0);
    QVERIFY(qAbs((first + last) / 2 - 75) <= 3);
}

// Left at its default colour, the caption must stand out on the bar's
// default (window-coloured) back.
void ProgressbarTest::defaultTextIsDark() {
    ProgressBar bar;
    bar.resize(150, 18);
    bar.setPosition(0);
    bar.setCaption(QStringLiteral("Sending"));
    const QImage img = bar.grab().toImage();
    const int back = qGray(img.pixel(3, 3));
    int darkest = 255;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            darkest = std::min(darkest, qGray(img.pixel(x, y)));
    QVERIFY2(back - darkest > 128,
             qPrintable(QStringLiteral("back %1, darkest text %2").arg(back).arg(darkest)));
}

// QTEST_MAIN supplies the application object that widgets need; the .moc include below is required
// because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ProgressbarTest)
#include "progressbar_test.moc"
