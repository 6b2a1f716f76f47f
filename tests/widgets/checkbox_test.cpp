// The painted check box: clicks and readOnly, keyboard, the indicator's place
// and colour, the caption's side, and font synchronisation.
#include "gui/widgets/paintedcheckbox.h"

#include <QtTest>

namespace {
QImage paint(PaintedCheckBox& box) {
    return box.grab().toImage();
}

// Columns holding caption ink: pixels well darker than the background.
QPair<int, int> inkColumns(const QImage& img, int fromX, int toX) {
    // Returns the first and last column in [fromX, toX) that hold a dark pixel, both inclusive, or
    // {-1, -1} when there is none. Callers must therefore test first >= 0 before they use either
    // number.
    int first = -1, last = -1;
    for (int x = fromX; x < toX; ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qGray(img.pixel(x, y)) < 128) {
                if (first < 0) first = x;
                last = x;
                // One dark pixel is enough for a column, so the scan goes on with the next x.
                break;
            }
    return {first, last};
}
} // namespace

// QtTest runs each private slot as a test, and a slot named with _data fills the table for its
// namesake, which then runs once per row.
class CheckboxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clickTogglesAndReports_data();
    void clickTogglesAndReports();
    void checkedSetterRaisesNothing();
    void indicatorAndCaptionPlaces_data();
    void indicatorAndCaptionPlaces();
    void fontSyncSharesFaceAndSize();
};

void CheckboxTest::clickTogglesAndReports_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("mouse") << false << false;
    QTest::newRow("mouse, read-only") << true << false;
    QTest::newRow("space") << false << true;
    QTest::newRow("space, read-only") << true << true;
}

void CheckboxTest::clickTogglesAndReports() {
    QFETCH(bool, readOnly);
    QFETCH(bool, byKeyboard);
    PaintedCheckBox box;
    box.setReadOnly(readOnly);
    QList<bool> reported;
    box.onClick = [&](QObject* sender, bool checked) {
        // QCOMPARE returns from the lambda only, so after a wrong sender nothing is appended and
        // the list comparison below fails too.
        QCOMPARE(sender, &box);
        reported.append(checked);
    };
    // Two rounds show both directions: a normal box reports true and then false, ending unchecked.
    // A read-only box still raises onClick, but with its unchanged state, so it reports false
    // twice.
    for (int i = 0; i < 2; ++i) {
        if (byKeyboard)
            QTest::keyClick(&box, Qt::Key_Space);
        else
            QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(40, 9));
    }
    const QList<bool> expected = readOnly ? QList<bool>{false, false} : QList<bool>{true, false};
    QCOMPARE(reported, expected);
    QCOMPARE(box.checked(), false);

    // A press that ends outside the box is no click.
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(40, 9));
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(400, 9));
    QCOMPARE(reported.size(), 2);
}

void CheckboxTest::checkedSetterRaisesNothing() {
    PaintedCheckBox box;
    int clicks = 0;
    box.onClick = [&](QObject*, bool) { ++clicks; };
    box.setChecked(true);
    QVERIFY(box.checked());
    QCOMPARE(clicks, 0);
}

void CheckboxTest::indicatorAndCaptionPlaces_data() {
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("checked");
    QTest::newRow("left, off") << false << false;
    QTest::newRow("left, on") << false << true;
    QTest::newRow("right, off") << true << false;
    QTest::newRow("right, on") << true << true;
}

void CheckboxTest::indicatorAndCaptionPlaces() {
    QFETCH(bool, right);
    QFETCH(bool, checked);
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("background: white"));
    parent.setAutoFillBackground(true);
    parent.resize(120, 30);
    PaintedCheckBox box(&parent);
    box.setGeometry(0, 0, 120, 18);
    box.setLedStyle(PaintedCheckBox::LedStyle::Square);
    box.setCheckHeight(10); // h = 5, s = 3
    box.setCheckColorOn(clBlue);
    box.setCheckColorOff(clRed);
    box.setAlignment(right ? Qt::AlignRight : Qt::AlignLeft);
    box.setChecked(checked);
    box.setCaption(QStringLiteral("Append CR"));
    const QImage img = paint(box);

    // Box (5, 4)-(15, 14), or (W - 15, 4)-(W - 5, 14) on the right.
    const int x1 = right ? 120 - 15 : 5;
    const QColor expected = checked ? QColor(0, 0, 255) : QColor(255, 0, 0);
    QCOMPARE(img.pixelColor(x1, 4), expected);
    QCOMPARE(img.pixelColor(x1 + 9, 13), expected);
    QVERIFY(img.pixelColor(x1 + 10, 9) != expected);
    QVERIFY(img.pixelColor(x1 - 1, 9) != expected);

    // Caption beside it: from 3h + s = 18 on, or ending before W - 18.
    // Search beside the indicator, so its own colour is not taken for text.
    const auto ink = right ? inkColumns(img, 0, x1) : inkColumns(img, x1 + 11, 120);
    QVERIFY2(ink.first >= 0, "caption drawn");
    if (right) {
        QVERIFY(ink.second < 120 - 18);
        QVERIFY(ink.second > 120 - 18 - 5); // right-justified against the box
    } else {
        QVERIFY(ink.first >= 18);
        QVERIFY(ink.first < 18 + 4);
    }
}

void CheckboxTest::fontSyncSharesFaceAndSize() {
    PaintedCheckBox box;
    StateFont big = box.fontMouseOver();
    big.font.setPointSize(19);
    // Italic and colour are changed along with the size, so the test can tell what the
    // synchronisation copies from what it leaves alone.
    big.font.setItalic(true);
    big.color = clRed;
    box.setFontMouseOver(big);
    QCOMPARE(box.textFont().font.pointSize(), 19);
    QCOMPARE(box.fontDisabled().font.pointSize(), 19);
    QVERIFY(!box.textFont().font.italic()); // only face and size follow
    QVERIFY(box.textFont().color != clRed);

    box.setFontSync(false);
    big.font.setPointSize(7);
    // With synchronisation off, the 7-point size must stay with the disabled font, and the text
    // font keeps the 19 points it got earlier.
    box.setFontDisabled(big);
    QCOMPARE(box.textFont().font.pointSize(), 19);
}

// QTEST_MAIN supplies a main with a QApplication, which widgets need. The moc include below it is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(CheckboxTest)
#include "checkbox_test.moc"
