// The gradient panel: its fill and size grip on painted images, auto-hide,
// dragging and resizing with the mouse, and alignment.
#include "gui/widgets/gradientpanel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

namespace {
// Each test builds its own GradientPanel, drives it through setters, hand-made mouse events or a
// replaced cursorPos, then compares grabbed pixels, geometry or callback counts. Colours are read
// back with pixel and compared as hex text, so a mismatch prints readable digits. Mouse events go
// straight to the widget, so the real pointer plays no part. Tests that depend on screen positions
// or a running timer show their window and wait until it is exposed before they act.
Color pixel(const QImage& img, int x, int y) {
    return FromQColor(img.pixelColor(x, y));
}
// Pads to six digits with zeros, so a failed comparison prints 00ff00 rather than a decimal number
// or a shortened ff00.
QString hex(Color c) {
    return QStringLiteral("%1").arg(c, 6, 16, QLatin1Char('0'));
}

// The local position stays at the given point while globalShift moves only the screen position,
// which is how a drag is played without moving the pointer. The screen position is worked out from
// where the widget is at the time of the call.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, QPoint globalShift = {}) {
    // Qt reports the buttons still held after the event, so a left release carries none.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton);
    // A move is not caused by a button; the held button travels in the other argument.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at) + globalShift, button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
} // namespace

class GradientPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void equalColoursPaintFlatFill();
    void differentColoursPaintGradientInStyle();
    void sizeGripDrawnInInvertedStartColour();
    void autoHideFollowsPointer_data();
    void autoHideFollowsPointer();
    void autoHideRunsOnItsTimer();
    void mouseEnterAndLeaveRaiseEvents();
    void unalignedPanelIsDraggedAndReportsMoveOnce();
    void alignedPanelPassesPressOn();
    void sizeGripResizesAndReportsSize();
    void clientAlignmentFillsParent();
};

void GradientPanelTest::equalColoursPaintFlatFill() {
    GradientPanel panel;
    panel.resize(30, 20);
    panel.setColorStart(0x336699);
    panel.setColorEnd(0x336699);
    QCOMPARE(panel.color(), Color(0x336699)); // the start colour is the panel's colour
    // grab() paints the panel into a pixmap without it being shown, so no window is needed here.
    const QImage img = panel.grab().toImage();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            QCOMPARE(hex(pixel(img, x, y)), hex(0x336699));
}

void GradientPanelTest::differentColoursPaintGradientInStyle() {
    GradientPanel panel;
    panel.resize(10, 4);
    panel.setColorStart(clBlack);
    panel.setColorEnd(clWhite);
    // Default style: centre gradient across, edges start colour, middle end colour.
    QImage img = panel.grab().toImage();
    QCOMPARE(hex(pixel(img, 0, 2)), hex(clBlack));
    QCOMPARE(hex(pixel(img, 5, 2)), hex(clWhite));
    // The middle column is 5, so columns 3 and 7 are both two steps away from it and must match.
    // Taking them from rows 0 and 3 also shows that the colour does not change down a column.
    QCOMPARE(pixel(img, 3, 0), pixel(img, 7, 3));
    panel.setGradientStyle(GradientStyle::gsVertical);
    img = panel.grab().toImage();
    QCOMPARE(hex(pixel(img, 9, 0)), hex(clBlack));
    QCOMPARE(hex(pixel(img, 0, 3)), hex(0xBFBFBF)); // step 3 of 4: round(191.25)
}

void GradientPanelTest::sizeGripDrawnInInvertedStartColour() {
    const int w = 40, h = 30;
    // Two diagonals at the bottom right corner, three points of each. With w = 40 and h = 30 the
    // long one has x + y = 62, from (33, 29) to (39, 23), and the short one has x + y = 66, from
    // (37, 29) to (39, 27).
    const QList<QPoint> grip{{w - 7, h - 1}, {w - 4, h - 4}, {w - 1, h - 7},
                             {w - 3, h - 1}, {w - 2, h - 2}, {w - 1, h - 3}};
    // Points between the two lines, in the corner itself and just outside the long line: these
    // keep the fill even when the grip is drawn.
    const QList<QPoint> beside{{w - 5, h - 1}, {w - 1, h - 1}, {w - 8, h - 1}, {w - 1, h - 8}};
    for (bool sizeable : {false, true}) {
        GradientPanel panel;
        panel.resize(w, h);
        // Equal colours give a flat fill, so a differing pixel can only come from the grip.
        // Inverting each channel of 204080 gives DFBF7F.
        panel.setColorStart(0x204080);
        panel.setColorEnd(0x204080);
        panel.setSizeable(sizeable);
        const QImage img = panel.grab().toImage();
        for (const QPoint& p : grip)
            QCOMPARE(hex(pixel(img, p.x(), p.y())), hex(sizeable ? 0xDFBF7F : 0x204080));
        for (const QPoint& p : beside)
            QCOMPARE(hex(pixel(img, p.x(), p.y())), hex(0x204080));
    }
}

// The edges are not treated alike: offset 0 counts as outside on the left and top, while 49 and
// 39, the last pixels of a 50 by 40 panel, count as inside.
void GradientPanelTest::autoHideFollowsPointer_data() {
    QTest::addColumn<QPoint>("pointer"); // relative to the panel's screen origin
    QTest::addColumn<bool>("visible");
    QTest::newRow("inside") << QPoint(10, 10) << true;
    QTest::newRow("last pixel inside") << QPoint(49, 39) << true;
    QTest::newRow("on the left edge") << QPoint(0, 10) << false;
    QTest::newRow("on the top edge") << QPoint(10, 0) << false;
    QTest::newRow("just past the right") << QPoint(50, 10) << false;
    QTest::newRow("far away") << QPoint(500, -300) << false;
}

void GradientPanelTest::autoHideFollowsPointer() {
    QFETCH(QPoint, pointer);
    QFETCH(bool, visible);
    QWidget window;
    window.resize(200, 200);
    auto* panel = new GradientPanel(&window);
    panel->setGeometry(20, 30, 50, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Replaces the real pointer position, so the result does not depend on where the mouse happens
    // to be.
    panel->cursorPos = [&] { return panel->mapToGlobal(QPoint(0, 0)) + pointer; };
    panel->setAutoHide(true);
    // Starting once visible and once hidden shows that a tick sets the state from the pointer and
    // does not merely toggle it or leave it alone.
    for (bool startVisible : {true, false}) {
        panel->setVisible(startVisible);
        panel->timerTick();
        // isHidden() tells the panel's own state, whatever its parent's is.
        QCOMPARE(!panel->isHidden(), visible);
    }
}

void GradientPanelTest::autoHideRunsOnItsTimer() {
    QWidget window;
    window.resize(200, 200);
    auto* panel = new GradientPanel(&window);
    panel->setGeometry(20, 30, 50, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // In window coordinates, outside the 200 by 200 window. The lambda captures it by reference,
    // so the later assignment moves the pointer for the next tick.
    QPoint pointer(300, 300);
    panel->cursorPos = [&] { return window.mapToGlobal(pointer); };
    QVERIFY(!panel->timer().isActive()); // no wake-ups while auto-hide is off
    panel->setAutoHide(true);
    QCOMPARE(panel->timer().interval(), 100);
    // Polls while running the event loop, without which the timer could not fire.
    QTRY_VERIFY(panel->isHidden());
    // Lies at (20, 20) within the panel, well clear of its edges.
    pointer = QPoint(40, 50);
    QTRY_VERIFY(!panel->isHidden());
    panel->setAutoHide(false);
    QVERIFY(!panel->timer().isActive());

    // Set up with auto-hide, a visible panel hides at once when loaded.
    GradientPanel loaded(&window);
    loaded.setAutoHide(true);
    loaded.cursorPos = [] { return QPoint(-1000, -1000); };
    loaded.show();
    // No event loop runs between show() and the check, so the panel has to hide without waiting
    // for a timer tick.
    loaded.loaded();
    QVERIFY(loaded.isHidden());
}

void GradientPanelTest::mouseEnterAndLeaveRaiseEvents() {
    GradientPanel panel;
    QStringList seen;
    // A wrong sender is recorded with a question mark, so one list comparison checks order, number
    // and sender of the events.
    panel.onMouseEnter = [&](QObject* s) { seen << (s == &panel ? "enter" : "enter?"); };
    panel.onMouseLeave = [&](QObject* s) { seen << (s == &panel ? "leave" : "leave?"); };
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&panel, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    QCOMPARE(seen, QStringList({"enter", "leave"}));
}

void GradientPanelTest::unalignedPanelIsDraggedAndReportsMoveOnce() {
    QWidget window;
    window.resize(300, 200);
    auto* panel = new GradientPanel(&window);
    panel->setGeometry(10, 10, 100, 50);
    // Counting starts before the window is shown, so the totals at the end also cover anything
    // reported by showing it.
    int moves = 0, downs = 0;
    panel->onMove = [&](QObject*) { ++moves; };
    panel->onMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ++downs;
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    sendMouse(panel, QEvent::MouseButtonPress, {5, 5});
    QVERIFY(panel->beingMoved());
    // Positions are local to the moving panel; the screen position is what counts.
    const QPoint pressGlobal = panel->mapToGlobal(QPoint(5, 5));
    QMouseEvent drag(QEvent::MouseMove, QPointF(25, 20), pressGlobal + QPoint(20, 15), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drag);
    // The local position equals that of the press, so code reading only local positions would see
    // no movement, while the screen position is (40, 30) further on.
    QMouseEvent drag2(QEvent::MouseMove, QPointF(5, 5), pressGlobal + QPoint(40, 30), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drag2);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), pressGlobal + QPoint(40, 30),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &release);

    // The total shift counts from the press, not from the previous move: 10 + 40 and 10 + 30.
    QCOMPARE(panel->pos(), QPoint(50, 40));
    QCOMPARE(moves, 1); // the flag ends at the first move notification
    QVERIFY(!panel->beingMoved());
    QCOMPARE(downs, 0); // the press went to the drag
}

void GradientPanelTest::alignedPanelPassesPressOn() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* inLayout = new GradientPanel;
    layout->addWidget(inLayout);
    auto* topAligned = new GradientPanel(&window);
    topAligned->setAlign(Align::Top);
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A panel placed by a layout and one placed by its own alignment must both refuse to be
    // dragged.
    for (GradientPanel* panel : {inLayout, topAligned}) {
        int downs = 0, clicks = 0;
        panel->onMouseDown = [&](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
            // Adds 1 only for a left press at exactly the point sent, so the count also checks the
            // arguments.
            downs += b == Qt::LeftButton && x == 5 && y == 6;
        };
        panel->onClick = [&](QObject*) { ++clicks; };
        const QPoint before = panel->pos();
        sendMouse(panel, QEvent::MouseButtonPress, {5, 6});
        sendMouse(panel, QEvent::MouseMove, {25, 26});
        sendMouse(panel, QEvent::MouseButtonRelease, {25, 26});
        QCOMPARE(downs, 1);
        QCOMPARE(clicks, 1);
        QCOMPARE(panel->pos(), before);
        QVERIFY(!panel->beingMoved());
    }
}

void GradientPanelTest::sizeGripResizesAndReportsSize() {
    QWidget window;
    window.resize(300, 200);
    auto* panel = new GradientPanel(&window);
    panel->setGeometry(10, 10, 100, 50);
    panel->setSizeable(true);
    int sizes = 0, moves = 0;
    panel->onSize = [&](QObject*) { ++sizes; };
    panel->onMove = [&](QObject*) { ++moves; };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // On the short grip line of a 100 by 50 panel, one pixel in from the right and bottom edges.
    const QPoint at(98, 48);
    sendMouse(panel, QEvent::MouseButtonPress, at);
    QVERIFY(panel->beingSized());
    QVERIFY(!panel->beingMoved());
    // Resizing leaves the top left corner in place, so the release, sent with the same shift,
    // names the same screen point and adds nothing: 100 + 30 by 50 + 12.
    sendMouse(panel, QEvent::MouseMove, at, QPoint(30, 12));
    sendMouse(panel, QEvent::MouseButtonRelease, at, QPoint(30, 12));
    QCOMPARE(panel->geometry(), QRect(10, 10, 130, 62));
    QCOMPARE(sizes, 1);
    QCOMPARE(moves, 0);
    QVERIFY(!panel->beingSized());
}

void GradientPanelTest::clientAlignmentFillsParent() {
    QWidget window;
    window.resize(120, 80);
    auto* panel = new GradientPanel(&window);
    panel->setAlign(Align::Fill);
    // The alignment takes effect inside setAlign, before the window is shown.
    QCOMPARE(panel->geometry(), QRect(0, 0, 120, 80));
    auto* bottom = new GradientPanel(&window);
    bottom->resize(10, 20);
    bottom->setAlign(Align::Bottom);
    window.show(); // a hidden parent reports its resize only when shown
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(200, 90);
    QCOMPARE(panel->geometry(), QRect(0, 0, 200, 90));
    // The bottom panel keeps its height of 20 and gives up its width of 10, so its top is 90 - 20
    // = 70. The filling panel still covers the whole parent and does not make room for it.
    QCOMPARE(bottom->geometry(), QRect(0, 70, 200, 20));
}

QTEST_MAIN(GradientPanelTest)
#include "gradientpanel_test.moc"
