// DrawGradient checked on painted images: which pixels each style colours and
// with which colour.
#include "gui/widgets/graphics.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {
constexpr Color kUntouched = 0x563412;

Color grey(int v) {
    return static_cast<Color>(v) * 0x010101;
}

Color pixel(const QImage& img, int x, int y) {
    return FromQColor(img.pixelColor(x, y));
}

QImage paint(QSize size, QRect rect, Color start, Color end, GradientStyle style,
             const QPalette& pal = QPalette()) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(ToQColor(kUntouched, pal));
    QPainter p(&img);
    DrawGradient(p, rect, start, end, style, pal);
    return img;
}

// One expected colour per row (or column) of a probe line.
struct Probe {
    bool columns; // false: rows along x = at, true: columns along y = at
    int at;
    QList<Color> colors; // index = row or column number
};
} // namespace

Q_DECLARE_METATYPE(GradientStyle)
Q_DECLARE_METATYPE(Probe)

class GraphicsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stylePaintsExpectedLines_data();
    void stylePaintsExpectedLines();
    void emptyRectangleOrUnknownStyleLeavesImageUntouched_data();
    void emptyRectangleOrUnknownStyleLeavesImageUntouched();
    void ellipseBrightensTowardsCentreInsideTheBox();
    void systemColoursResolveThroughPalette();
};

void GraphicsTest::stylePaintsExpectedLines_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<GradientStyle>("style");
    QTest::addColumn<Probe>("probe");
    const Color u = kUntouched;

    // Ten rows of round(k * 25.5), halves to even; the end colour never shows.
    QTest::newRow("vertical black to white, 10 rows")
        << QSize(4, 12) << QRect(0, 0, 4, 10) << GradientStyle::gsVertical
        << Probe{false,
                 3,
                 {grey(0), grey(26), grey(51), grey(76), grey(102), grey(128), grey(153), grey(178),
                  grey(204), grey(230), u, u}};
    // n = 4: rows k and 7 - k; the k = 0 line at the bottom edge lands on row 7.
    QTest::newRow("vertical centre, 7 rows")
        << QSize(3, 9) << QRect(0, 0, 3, 7) << GradientStyle::gsVerCenter
        << Probe{false,
                 1,
                 {grey(0), grey(64), grey(128), grey(255), grey(255), grey(128), grey(64), grey(0),
                  u}};
    QTest::newRow("horizontal stops one step short of the end colour")
        << QSize(6, 2) << QRect(0, 0, 4, 2) << GradientStyle::gsHorizontal
        << Probe{true, 1, {grey(0), grey(64), grey(128), grey(191), u, u}};
    QTest::newRow("horizontal inside an offset rectangle")
        << QSize(8, 5) << QRect(3, 1, 2, 3) << GradientStyle::gsHorizontal
        << Probe{true, 2, {u, u, u, grey(0), grey(128), u, u, u}};
    QTest::newRow("vertical inside an offset rectangle")
        << QSize(3, 6) << QRect(1, 2, 1, 2) << GradientStyle::gsVertical
        << Probe{false, 1, {u, u, grey(0), grey(128), u, u}};
    // n = 3 over six columns: edges start colour, middle column end colour.
    QTest::newRow("horizontal centre, 6 columns")
        << QSize(6, 3) << QRect(0, 0, 6, 3) << GradientStyle::gsHorCenter
        << Probe{true, 2, {grey(0), grey(85), grey(170), grey(255), grey(170), grey(85)}};
}

void GraphicsTest::stylePaintsExpectedLines() {
    QFETCH(QSize, size);
    QFETCH(QRect, rect);
    QFETCH(GradientStyle, style);
    QFETCH(Probe, probe);
    const QImage img = paint(size, rect, clBlack, clWhite, style);
    for (int i = 0; i < probe.colors.size(); ++i) {
        const int x = probe.columns ? i : probe.at;
        const int y = probe.columns ? probe.at : i;
        QVERIFY2(pixel(img, x, y) == probe.colors[i],
                 qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                                .arg(x)
                                .arg(y)
                                .arg(pixel(img, x, y), 6, 16, QLatin1Char('0'))
                                .arg(probe.colors[i], 6, 16, QLatin1Char('0'))));
    }
    // Every row (or column) of the probe line is painted the same across the rectangle.
    for (int y = rect.top(); y < rect.top() + rect.height() && y < size.height(); ++y)
        for (int x = rect.left(); x < rect.left() + rect.width(); ++x) {
            const Color expected =
                probe.columns ? pixel(img, x, probe.at) : pixel(img, probe.at, y);
            QCOMPARE(pixel(img, x, y), expected);
        }
}

void GraphicsTest::emptyRectangleOrUnknownStyleLeavesImageUntouched_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<GradientStyle>("style");
    QTest::newRow("zero width, horizontal") << QRect(3, 0, 0, 6) << GradientStyle::gsHorizontal;
    QTest::newRow("zero height, vertical") << QRect(0, 3, 6, 0) << GradientStyle::gsVertical;
    QTest::newRow("zero size, ellipse") << QRect(0, 0, 0, 0) << GradientStyle::gsEllipse;
    QTest::newRow("unknown style") << QRect(0, 0, 6, 6) << static_cast<GradientStyle>(7);
}

void GraphicsTest::emptyRectangleOrUnknownStyleLeavesImageUntouched() {
    QFETCH(QRect, rect);
    QFETCH(GradientStyle, style);
    const QImage img = paint(QSize(6, 6), rect, clBlack, clWhite, style);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QCOMPARE(pixel(img, x, y), kUntouched);
}

void GraphicsTest::ellipseBrightensTowardsCentreInsideTheBox() {
    const QImage img =
        paint(QSize(24, 12), QRect(0, 0, 20, 10), clBlack, clWhite, GradientStyle::gsEllipse);
    // Corners lie outside the first ellipse; nothing right of or below the box.
    QCOMPARE(pixel(img, 0, 0), kUntouched);
    QCOMPARE(pixel(img, 19, 9), kUntouched);
    for (int y = 0; y < 12; ++y)
        for (int x = 20; x < 24; ++x)
            QCOMPARE(pixel(img, x, y), kUntouched);
    for (int x = 0; x < 20; ++x)
        for (int y = 10; y < 12; ++y)
            QCOMPARE(pixel(img, x, y), kUntouched);
    // The outer ellipse touches the middle of the left edge in the start colour.
    QCOMPARE(pixel(img, 0, 5), grey(0));
    int previous = -1;
    for (int x = 0; x <= 9; ++x) {
        const int level = static_cast<int>(pixel(img, x, 5) & 0xFF);
        QVERIFY2(level >= previous, qPrintable(QStringLiteral("column %1").arg(x)));
        QCOMPARE(pixel(img, x, 5), grey(level)); // stays grey: channels move together
        previous = level;
    }
    QVERIFY(previous > 200);
}

void GraphicsTest::systemColoursResolveThroughPalette() {
    QPalette pal;
    pal.setColor(QPalette::Base, QColor(10, 20, 30));       // clWindow
    pal.setColor(QPalette::Highlight, QColor(200, 100, 0)); // clHighlight
    const QImage img = paint(QSize(2, 2), QRect(0, 0, 2, 2), clWindow, clHighlight,
                             GradientStyle::gsVertical, pal);
    QCOMPARE(pixel(img, 0, 0), Color(10 | 20 << 8 | 30 << 16));
    QCOMPARE(pixel(img, 1, 1), Color(105 | 60 << 8 | 15 << 16));
}

QTEST_MAIN(GraphicsTest)
#include "graphics_test.moc"
