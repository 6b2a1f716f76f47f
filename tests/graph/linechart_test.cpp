// The line chart as it paints, on the offscreen platform.
#include "gui/graph/linechart.h"

#include <QtTest>

class LineChartTest : public QObject {
    Q_OBJECT

private:
    // A shown chart with a plain white background and nothing but its lines.
    std::unique_ptr<LineChart> bareChart(int w, int h, int history = 10) {
        auto c = std::make_unique<LineChart>();
        c->setHistoryCount(history);
        c->setLines(1);
        c->setLineColor(0, clRed);
        c->setColor(clWhite);
        c->setGrid(false);
        c->setShowMinMax(false);
        c->setShowValue(false);
        c->resize(w, h);
        c->show();
        return c;
    }

    // The picture of the next paint.
    static QImage painted(LineChart& c) {
        const int before = c.paintCount();
        c.update();
        if (!QTest::qWaitFor([&] { return c.paintCount() > before; })) return {};
        QImage img;
        c.copyToBitmap(&img);
        return img;
    }

    static bool rowHas(const QImage& img, int y, int x0, int x1, QRgb color) {
        for (int x = x0; x <= x1; ++x)
            if (img.pixel(x, y) != color) return false;
        return true;
    }

private Q_SLOTS:
    void equalValuesLieAtMidHeight() {
        auto c = bareChart(200, 100);
        c->fillAll(7);
        const QImage img = painted(*c);
        QCOMPARE(img.size(), QSize(200, 100));
        const QRgb red = qRgb(255, 0, 0);
        QVERIFY(rowHas(img, 50, 0, 180, red));
        QVERIFY(!rowHas(img, 49, 10, 10, red));
        QVERIFY(!rowHas(img, 51, 10, 10, red));
        QCOMPARE(img.pixel(195, 10), qRgb(255, 255, 255));
    }

    void rangeWithMarginAndFixedZoom() {
        // 0 .. 100 with a 10 % margin: 100 at trunc(5 * 220 / 110) = 10, 0 at 210.
        auto c = bareChart(200, 220);
        for (double v : {0, 100, 100, 100, 0, 0, 0, 0, 0, 0})
            c->addValue(0, v);
        QImage img = painted(*c);
        const QRgb red = qRgb(255, 0, 0);
        QVERIFY(rowHas(img, 10, 20, 60, red));
        QVERIFY(rowHas(img, 210, 80, 180, red));
        QVERIFY(!rowHas(img, 9, 40, 40, red));

        // A fixed range of 0 .. 0 puts 0 in the middle; 100 leaves the picture.
        c->setZoomAuto(false);
        img = painted(*c);
        QVERIFY(rowHas(img, 110, 80, 180, red));
        QVERIFY(!rowHas(img, 10, 40, 40, red));
        // Refused zoom writes leave the range as it was.
        c->setZoomMin(10);
        QCOMPARE(c->zoomMin(), 0.0);
        c->setZoomMax(200);
        c->setZoomMin(-200);
        img = painted(*c);
        // -200 .. 200 in a span of 440: 0 at (200 + 20) * 220 / 440 = 110, 100 at 60.
        QVERIFY(rowHas(img, 60, 20, 60, red));
    }

    void labelsBackgroundAndGrid() {
        auto c = bareChart(200, 100);
        c->setShowValue(true);
        c->setLines(2);
        c->setLineColor(0, clRed);
        c->setLineColor(1, clBlue);
        c->addValue(1, 88);
        const QRgb blue = qRgb(0, 0, 255);
        // The newest value of line 1 is written in its colour at the right,
        // in the second label row, where no line reaches (the newest point
        // lies one step short of the right edge).
        const int th = QFontMetrics(c->font()).height();
        const auto blueIn = [&](const QImage& img, const QRect& r) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (img.pixel(x, y) == blue) return true;
            return false;
        };
        const QRect label(182, th + 3, 16, th - 1);
        QImage img = painted(*c);
        QVERIFY(blueIn(img, label));
        c->setShowValue(false);
        img = painted(*c);
        QVERIFY(!blueIn(img, label));

        // A picture is stretched over the whole chart, before anything else.
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(0, 128, 0));
        picture.setPixel(1, 0, qRgb(255, 255, 0));
        c->setBackgroundImage(picture);
        c->setGrid(true);
        c->setGridColor(clBlack);
        c->setGridCountV(4);
        c->setGridCountH(0);
        img = painted(*c);
        QCOMPARE(img.pixel(30, 20), qRgb(0, 128, 0));
        QCOMPARE(img.pixel(170, 20), qRgb(255, 255, 0));
        // Grid: left, bottom and right edge, vertical lines at round(i * 199 / 4).
        const QRgb black = qRgb(0, 0, 0);
        for (const QPoint& p : {QPoint(0, 20), QPoint(199, 20), QPoint(30, 99), QPoint(50, 20),
                                QPoint(100, 20), QPoint(149, 20)})
            QVERIFY2(img.pixel(p) == black,
                     qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        QVERIFY(img.pixel(30, 0) != black); // no top edge
    }

    void manyValuesCostOnePaint() {
        auto c = bareChart(200, 100, 500);
        QVERIFY(QTest::qWaitForWindowExposed(c.get()));
        QTRY_VERIFY(c->paintCount() > 0);
        QCoreApplication::processEvents();
        const int before = c->paintCount();
        for (int i = 0; i < 10000; ++i)
            c->addValue(0, i % 97);
        QCOMPARE(c->paintCount(), before); // nothing is drawn at once
        QTRY_COMPARE(c->paintCount(), before + 1);
        QCoreApplication::processEvents();
        QCOMPARE(c->paintCount(), before + 1);
    }

    void tooSmallPaintsNothing() {
        auto c = bareChart(1, 50);
        QVERIFY(QTest::qWaitForWindowExposed(c.get()));
        c->update();
        QCoreApplication::processEvents();
        QCOMPARE(c->paintCount(), 0);
        QImage img(5, 5, QImage::Format_RGB32);
        c->copyToBitmap(&img);
        QVERIFY(img.isNull());
        c->copyToBitmap(nullptr);
    }

    void newLinesBeyondTheTableTakeTheComplement() {
        LineChart c;
        c.setColor(clBlack);
        c.setLines(16);
        QCOMPARE(c.lineColor(13), clWhite); // the table's last entry
        QCOMPARE(c.lineColor(14), clWhite); // complement of black
        c.setColor(clNavy);
        c.setLines(17);
        QCOMPARE(c.lineColor(16), Color(0x7FFFFF));
        QCOMPARE(c.lineColor(15), Color(0x7FFFFF)); // line old - 1 recoloured
    }
};

QTEST_MAIN(LineChartTest)
#include "linechart_test.moc"
