// The gradient button: its face, border and LED on painted images, and its
// mouse, keyboard, own-Enabled and linking behaviour.
#include "gui/widgets/gradientbutton.h"
#include "core/paint/gradientmath.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {
// The values all differ, so one pixel tells which state or part painted it. The exact comparisons
// below depend on that.
constexpr Color kFace = 0x0000C0, kOver = 0x00C000, kDown = 0xC00000, kDisabled = 0x606060,
                 kEnd = 0xFFFFFF, kBorder = 0x101010, kFocused = 0x00A0FF, kLedOn = 0x00FF00,
                 kLedOff = 0x0000FF;

// Converts to the same Color form as the constants, so the two can be compared directly.
Color pixel(const QImage& img, int x, int y) {
    return FromQColor(img.pixelColor(x, y));
}

// Pads to six hex digits, so 0xC0 becomes "0000c0" and a failed comparison prints readable colours
// instead of decimal numbers.
QString hex(Color c) {
    return QStringLiteral("%1").arg(c, 6, 16, QLatin1Char('0'));
}

// A shown button with plain colours and no caption, so pixels are predictable.
std::unique_ptr<GradientButton> makeButton() {
    // The caller owns the button, which has no parent. Tests that need a real window call show()
    // themselves, and the others only paint through grab().
    auto b = std::make_unique<GradientButton>();
    b->setColor(kFace);
    b->colorOver = kOver;
    b->colorDown = kDown;
    b->colorDisabled = kDisabled;
    b->setGradientEnd(kEnd);
    b->setColorBorder(kBorder);
    b->setColorFocused(kFocused);
    b->setLedColorOn(kLedOn);
    b->setLedColorOff(kLedOff);
    // The caption would draw over the gradient and spoil the pixel comparisons.
    b->setShowCaption(false);
    b->resize(85, 25);
    return b;
}

void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    // Qt reports the buttons held after the event, so a press includes its own button and the
    // release of a single button reports none.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void sendEnter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &e);
}

// Colour of row y of a vertical face gradient over an h-pixel-high button with
// a 1-pixel border: the face spans h - 1 rows.
Color faceRow(Color face, Color end, int h, int y) {
    // For a height of 25 there are 24 steps, and row y takes step y. Row 12 is therefore halfway
    // between the two colours.
    return GradientStepColor(face, end, h - 1, y);
}
} // namespace

Q_DECLARE_METATYPE(LedPosition)
Q_DECLARE_METATYPE(LedStyle)

class GradientButtonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void borderWidthOneFaceAndOutline();
    void faceColourFollowsState_data();
    void faceColourFollowsState();
    void ledBoxPosition_data();
    void ledBoxPosition();
    void ledStylesStayInTheirBox();
    void focusedButtonShowsFocusBorder();
    void clickRaisesOnClickAndTogglesLed_data();
    void clickRaisesOnClickAndTogglesLed();
    void keyboardClicksFocusedButton_data();
    void keyboardClicksFocusedButton();
    void captionPlacement_data();
    void captionPlacement();
    void wordWrapBreaksLongCaption();
    void parentAssignmentShowsNameUntilCaptionSet();
    void invalidAlignmentIsRefused();
    void linkedButtonFollowsControl();
    void linkEndsWhenControlIsFreedOrReplaced();
};

void GradientButtonTest::borderWidthOneFaceAndOutline() {
    // Each direction gets a new button, so nothing carries over from the run before.
    for (bool flip : {false, true}) {
        auto b = makeButton();
        b->gradinetFlip = flip;
        const QImage img = b->grab().toImage();
        const int w = 85, h = 25;
        QCOMPARE(img.size(), QSize(w, h));
        // The outline runs from (0, 0) to (W, H): the outermost pixels.
        for (int x = 0; x < w; ++x) {
            // For 85 x 25 the outline lies on rows 0 and 24 and on columns 0 and 84. An outline
            // drawn one pixel too far right or down would be clipped and leave face colour here.
            QCOMPARE(hex(pixel(img, x, 0)), hex(kBorder));
            QCOMPARE(hex(pixel(img, x, h - 1)), hex(kBorder));
        }
        for (int y = 0; y < h; ++y) {
            QCOMPARE(hex(pixel(img, 0, y)), hex(kBorder));
            QCOMPARE(hex(pixel(img, w - 1, y)), hex(kBorder));
        }
        // Inside it the face gradient of H - 1 steps, flipped on request.
        for (int y = 1; y < h - 1; ++y) {
            const Color expected =
                flip ? GradientStepColor(kEnd, kFace, h - 1, y) : faceRow(kFace, kEnd, h, y);
            // Columns 1 and 83 are the ones right beside the outline, so a border that is too
            // wide, or a face that stops short, shows up here.
            QCOMPARE(hex(pixel(img, 1, y)), hex(expected));
            QCOMPARE(hex(pixel(img, w - 2, y)), hex(expected));
        }
    }
}

void GradientButtonTest::faceColourFollowsState_data() {
    QTest::addColumn<bool>("ownEnabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<int>("pressButton"); // Qt::MouseButton, 0 for none
    QTest::addColumn<Color>("face");
    QTest::newRow("normal") << true << false << 0 << kFace;
    QTest::newRow("hovered") << true << true << 0 << kOver;
    QTest::newRow("hovered, left pressed") << true << true << int(Qt::LeftButton) << kDown;
    // The rows fix the order of precedence: own Enabled false beats everything, then the left
    // button pressed while hovered, then hover, then the plain face. A right press changes
    // nothing, and neither does a left press without hover.
    QTest::newRow("hovered, right pressed") << true << true << int(Qt::RightButton) << kOver;
    QTest::newRow("left pressed, not hovered") << true << false << int(Qt::LeftButton) << kFace;
    QTest::newRow("own Enabled false wins") << false << true << int(Qt::LeftButton) << kDisabled;
}

void GradientButtonTest::faceColourFollowsState() {
    QFETCH(bool, ownEnabled);
    QFETCH(bool, hovered);
    QFETCH(int, pressButton);
    QFETCH(Color, face);
    auto b = makeButton();
    // This is the button's own flag. The press sent below must not turn the disabled face into the
    // pressed one.
    b->setButtonEnabled(ownEnabled);
    b->show();
    // The window has to be exposed before the hover state is set, because enter or leave events
    // that come with showing it could otherwise undo that state.
    QVERIFY(QTest::qWaitForWindowExposed(b.get()));
    // Showing may put the window under the pointer: set the hover state plainly.
    if (hovered) {
        sendEnter(b.get());
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b.get(), &leave);
    }
    if (pressButton)
        sendMouse(b.get(), QEvent::MouseButtonPress, Qt::MouseButton(pressButton), {40, 12});
    const QImage img = b->grab().toImage();
    // Two rows are sampled: row 1 is nearly the pure face colour and row 12 is the midpoint. The
    // second shows that the gradient still runs to kEnd in each state.
    QCOMPARE(hex(pixel(img, 40, 1)), hex(faceRow(face, kEnd, 25, 1)));
    QCOMPARE(hex(pixel(img, 40, 12)), hex(faceRow(face, kEnd, 25, 12)));
    if (pressButton) {
        // Releasing returns a hovered button to its hover face.
        sendMouse(b.get(), QEvent::MouseButtonRelease, Qt::MouseButton(pressButton), {40, 12});
        // The precedence is the same as before with the pressed state gone. A hovered button goes
        // back to kOver, and one that was never hovered to kFace.
        const Color after = !ownEnabled ? kDisabled : hovered ? kOver : kFace;
        QCOMPARE(hex(pixel(b->grab().toImage(), 40, 1)), hex(faceRow(after, kEnd, 25, 1)));
    }
}

void GradientButtonTest::ledBoxPosition_data() {
    QTest::addColumn<LedPosition>("position");
    QTest::addColumn<bool>("state");
    QTest::addColumn<QRect>("box"); // x1, y1 inclusive; x2, y2 exclusive
    // 85 x 25, ledHeight 8, borderWidth 1.
    QTest::newRow("right, on") << LedPosition::Right << true
                               << QRect(QPoint(72, 8), QPoint(79, 15));
    QTest::newRow("right, off") << LedPosition::Right << false
                                << QRect(QPoint(72, 8), QPoint(79, 15));
    QTest::newRow("left, on") << LedPosition::Left << true
                              << QRect(QPoint(5, 8), QPoint(12, 15));
}

void GradientButtonTest::ledBoxPosition() {
    QFETCH(LedPosition, position);
    QFETCH(bool, state);
    QFETCH(QRect, box);
    auto b = makeButton();
    b->setLedExists(true);
    b->setLedStyle(LedStyle::Square);
    b->setLedPosition(position);
    b->setLedState(state);
    const Color led = state ? kLedOn : kLedOff;
    const QImage img = b->grab().toImage();
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 85; ++x) {
            const bool inBox = box.contains(x, y);
            QVERIFY2(
                (pixel(img, x, y) == led) == inBox,
                qPrintable(
                    QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(hex(pixel(img, x, y)))));
        }
}

void GradientButtonTest::ledStylesStayInTheirBox() {
    // Every style draws some LED colour, and only within the box widened by
    // the half of a 2-pixel pen.
    const QRect around(QPoint(71, 7), QPoint(80, 16));
    for (LedStyle style : {LedStyle::Square, LedStyle::Ellipse, LedStyle::Box,
                            LedStyle::Check, LedStyle::CheckBox, LedStyle::Cross})
        for (bool state : {false, true}) {
            auto b = makeButton();
            b->setLedExists(true);
            b->setLedStyle(style);
            b->setLedState(state);
            const QImage img = b->grab().toImage();
            int drawn = 0;
            for (int y = 0; y < 25; ++y)
                for (int x = 0; x < 85; ++x) {
                    const Color c = pixel(img, x, y);
                    if (c != kLedOn && c != kLedOff) continue;
                    ++drawn;
                    QVERIFY2(around.contains(x, y),
                             qPrintable(QStringLiteral("style %1 state %2 drew at %3,%4")
                                            .arg(int(style))
                                            .arg(state)
                                            .arg(x)
                                            .arg(y)));
                }
            QVERIFY2(
                drawn > 0,
                qPrintable(
                    QStringLiteral("style %1 state %2 drew nothing").arg(int(style)).arg(state)));
        }
}

void GradientButtonTest::focusedButtonShowsFocusBorder() {
    QWidget window;
    // The second button gives focus somewhere to go, so that its loss can be tested too.
    auto* other = new GradientButton(&window);
    auto* b = new GradientButton(&window);
    b->move(0, 40);
    b->setColorBorder(kBorder);
    b->setColorFocused(kFocused);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    b->setFocus();
    QTRY_VERIFY(b->hasFocus());
    QCOMPARE(hex(pixel(b->grab().toImage(), 0, 0)), hex(kFocused));
    // Neither button is resized, so this corner also relies on a default size of 85 x 25.
    QCOMPARE(hex(pixel(b->grab().toImage(), 84, 24)), hex(kFocused));
    other->setFocus();
    QTRY_VERIFY(!b->hasFocus());
    QCOMPARE(hex(pixel(b->grab().toImage(), 0, 0)), hex(kBorder));
}

void GradientButtonTest::clickRaisesOnClickAndTogglesLed_data() {
    QTest::addColumn<bool>("ownEnabled");
    QTest::addColumn<bool>("ledChangeOnClick");
    QTest::addColumn<bool>("ledAfter");
    QTest::newRow("enabled, led follows clicks") << true << true << true;
    QTest::newRow("enabled, led fixed") << true << false << false;
    // With its own Enabled off the button still raises onClick. Only the LED stays as it is, even
    // though ledChangeOnClick is set.
    QTest::newRow("own Enabled false still clicks, led fixed") << false << true << false;
}

void GradientButtonTest::clickRaisesOnClickAndTogglesLed() {
    QFETCH(bool, ownEnabled);
    QFETCH(bool, ledChangeOnClick);
    QFETCH(bool, ledAfter);
    auto b = makeButton();
    b->setButtonEnabled(ownEnabled);
    b->ledChangeOnClick = ledChangeOnClick;
    b->setLedExists(true);
    b->setLedStyle(LedStyle::Square);
    QList<QObject*> senders;
    b->onClick = [&](QObject* s) { senders.append(s); };
    b->show();
    QVERIFY(QTest::qWaitForWindowExposed(b.get()));
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(30, 12));
    QCOMPARE(senders, QList<QObject*>{b.get()});
    QCOMPARE(b->ledState(), ledAfter);
    // The new LED state is on screen once the press is over.
    QCOMPARE(hex(pixel(b->grab().toImage(), 75, 12)), hex(ledAfter ? kLedOn : kLedOff));
    QVERIFY(!b->isPressed());
    // A right click is no click.
    QTest::mouseClick(b.get(), Qt::RightButton, {}, QPoint(30, 12));
    QCOMPARE(senders.size(), 1);
}

void GradientButtonTest::keyboardClicksFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("keypad enter") << int(Qt::Key_Enter);
}

void GradientButtonTest::keyboardClicksFocusedButton() {
    QFETCH(int, key);
    QWidget window;
    auto* b = new GradientButton(&window);
    int clicks = 0;
    b->onClick = [&](QObject*) { ++clicks; };
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The keys go to the focused widget in an active window, so both have to be in place before
    // the first key is sent.
    b->setFocus();
    QTRY_VERIFY(b->hasFocus());
    QTest::keyClick(b, Qt::Key(key));
    // The comparison is retried for a while, so a click that is raised later from the event loop
    // also counts.
    QTRY_COMPARE(clicks, 1);
    // A key handler that clears the key keeps it from the button.
    b->onKeyDown = [](QObject*, int& k, Qt::KeyboardModifiers) { k = 0; };
    QTest::keyClick(b, Qt::Key(key));
    QCOMPARE(clicks, 1);
}

void GradientButtonTest::captionPlacement_data() {
    QTest::addColumn<Qt::Alignment>("align");
    QTest::addColumn<Qt::Alignment>("valign");
    QTest::newRow("left, top") << Qt::Alignment(Qt::AlignLeft) << Qt::Alignment(Qt::AlignTop);
    QTest::newRow("centre, centre") << Qt::Alignment(Qt::AlignHCenter) << Qt::Alignment(Qt::AlignVCenter);
    QTest::newRow("right, bottom")
        << Qt::Alignment(Qt::AlignRight) << Qt::Alignment(Qt::AlignBottom);
}

void GradientButtonTest::captionPlacement() {
    QFETCH(Qt::Alignment, align);
    QFETCH(Qt::Alignment, valign);
    GradientButton b;
    b.resize(120, 60);
    b.setColor(clWhite);
    b.setGradientEnd(clWhite);
    b.setColorBorder(clWhite);
    b.setFontColor(clBlack);
    b.setCaption(QStringLiteral("MWM"));
    b.setAlignment(align);
    b.setVerticalAlignment(valign);
    const QImage img = b.grab().toImage();
    QRect ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((pixel(img, x, y) & 0xFF) < 0x80) ink |= QRect(x, y, 1, 1);
    QVERIFY(!ink.isEmpty());
    const int leftGap = ink.left(), rightGap = 119 - ink.right();
    const int topGap = ink.top(), bottomGap = 59 - ink.bottom();
    switch (align) {
    case Qt::AlignLeft:
        QVERIFY2(leftGap < 8 && rightGap > 40, qPrintable(QString::number(leftGap)));
        break;
    case Qt::AlignRight:
        QVERIFY2(rightGap < 8 && leftGap > 40, qPrintable(QString::number(rightGap)));
        break;
    case Qt::AlignHCenter:
        QVERIFY(qAbs(leftGap - rightGap) <= 3);
        break;
    }
    switch (valign) {
    case Qt::AlignTop:
        QVERIFY(topGap < 8 && bottomGap > 25);
        break;
    case Qt::AlignBottom:
        QVERIFY(bottomGap < 8 && topGap > 25);
        break;
    case Qt::AlignVCenter:
        QVERIFY(qAbs(topGap - bottomGap) <= 5);
        break;
    }
}

void GradientButtonTest::wordWrapBreaksLongCaption() {
    auto inkHeight = [](bool wrap) {
        GradientButton b;
        // The width of 85 is too little for the caption on one line, and the height of 80 leaves
        // room for the lines that wrapping adds.
        b.resize(85, 80);
        b.setColor(clWhite);
        b.setGradientEnd(clWhite);
        b.setColorBorder(clWhite);
        b.setFontColor(clBlack);
        b.setCaption(QStringLiteral("alpha beta gamma delta"));
        b.setWordWrap(wrap);
        const QImage img = b.grab().toImage();
        int top = -1, bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((pixel(img, x, y) & 0xFF) < 0x80) {
                    // Rows are visited from top to bottom, so the first dark one fixes the top and
                    // each later one moves the bottom down.
                    if (top < 0) top = y;
                    bottom = y;
                }
        return bottom - top + 1;
    };
    const int single = inkHeight(false);
    const int wrapped = inkHeight(true);
    QVERIFY(single > 0);
    QVERIFY2(wrapped > 2 * single, qPrintable(QStringLiteral("%1 vs %2").arg(wrapped).arg(single)));
}

void GradientButtonTest::parentAssignmentShowsNameUntilCaptionSet() {
    QWidget host;
    GradientButton named;
    named.setObjectName(QStringLiteral("graphButton"));
    // No caption has been set, so taking a parent is what makes the object name appear as the
    // caption.
    named.setParent(&host);
    QCOMPARE(named.caption(), QStringLiteral("graphButton"));

    GradientButton captioned;
    captioned.setObjectName(QStringLiteral("startButton"));
    captioned.setCaption(QStringLiteral("Start"));
    captioned.setParent(&host); // a layout re-parenting it must not lose "Start"
    QCOMPARE(captioned.caption(), QStringLiteral("Start"));
    // A parent deletes the children it still has. These two live on the stack, so they are
    // detached before the host goes.
    named.setParent(nullptr);
    captioned.setParent(nullptr);
}

void GradientButtonTest::invalidAlignmentIsRefused() {
    GradientButton b;
    b.setAlignment(Qt::AlignRight);
    try {
        b.setAlignment(Qt::Alignment::fromInt(7));
        QFAIL("no error");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid Alignment property"));
    }
    try {
        b.setVerticalAlignment(Qt::Alignment::fromInt(-1));
        QFAIL("no error");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromLatin1(e.what()),
                 QStringLiteral("Invalid VerticalAlignment property"));
    }
    QCOMPARE(b.alignment(), Qt::AlignRight);
    QCOMPARE(b.verticalAlignment(), Qt::AlignVCenter);
}

void GradientButtonTest::linkedButtonFollowsControl() {
    QWidget host;
    auto* control = new QWidget(&host);
    control->setGeometry(10, 10, 50, 20);
    auto* b = new GradientButton(&host);
    b->setGeometry(70, 15, 40, 20);
    host.show(); // hidden widgets get their move events only when shown
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Linking records how far the button is from the control: 70 - 10 = 60 across and 15 - 10 = 5
    // down.
    b->setLinkedTo(control);

    control->move(30, 40);
    // The offset is added to the new position: 30 + 60 = 90 and 40 + 5 = 45.
    QCOMPARE(b->pos(), QPoint(90, 45));
    control->resize(80, 30);
    QCOMPARE(b->pos(), QPoint(90, 45));
    QCOMPARE(b->size(), QSize(40, 20)); // keeps its own size

    // Resizing the button takes its offsets afresh.
    b->move(0, 0);
    // The resize is what takes the new offsets. With the button at (0, 0) and the control at (30,
    // 40) they are -30 and -40, so moving the control to (50, 50) puts the button at (20, 10).
    b->resize(44, 22);
    control->move(50, 50);
    QCOMPARE(b->pos(), QPoint(20, 10));

    control->setEnabled(false);
    // The control's enabled state is copied to the button's own flag, and the widget's native flag
    // is left alone.
    QVERIFY(!b->buttonEnabled());
    QVERIFY(b->isEnabled()); // the native button stays usable
    control->setEnabled(true);
    QVERIFY(b->buttonEnabled());
}

void GradientButtonTest::linkEndsWhenControlIsFreedOrReplaced() {
    QWidget host;
    auto* first = new QWidget(&host);
    auto* second = new QWidget(&host);
    second->move(200, 0);
    auto* b = new GradientButton(&host);
    b->move(10, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    b->setLinkedTo(first);
    // The second link replaces the first, and the offset is now taken from the second control: 10
    // - 200 = -190 across and 40 - 0 = 40 down.
    b->setLinkedTo(second);
    first->move(5, 5); // no longer followed
    // If the first link were still active, the move would have put the button at (15, 45).
    QCOMPARE(b->pos(), QPoint(10, 40));
    second->move(210, 10);
    // With the control at (210, 10), the offsets give 210 - 190 = 20 and 10 + 40 = 50.
    QCOMPARE(b->pos(), QPoint(20, 50));

    delete second;
    // Deleting the control has to clear the link, or linkedTo() would return a dangling pointer.
    // Moving the first control afterwards shows that the older link does not come back either.
    QCOMPARE(b->linkedTo(), nullptr);
    first->move(0, 0);
    QCOMPARE(b->pos(), QPoint(20, 50));

    // A button freed while linked leaves the control working.
    b->setLinkedTo(first);
    delete b;
    // Moving and disabling the control are the two changes a linked button reacts to. Here they
    // must not reach the deleted button, and the control must still take its new position.
    first->move(3, 3);
    first->setEnabled(false);
    QCOMPARE(first->pos(), QPoint(3, 3));
}

QTEST_MAIN(GradientButtonTest)
#include "gradientbutton_test.moc"
