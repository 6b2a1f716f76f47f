// Shows the gradient panel styles, the gradient button in its states and the
// About window, and saves them as PNG files for a look on a real display:
//   widgets_showcase <widgets.png> <about.png>
#include "gui/widgets/gradientpanel.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/aboutdialog.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

namespace {
// Places gradient panels, buttons in various states and LED variants at fixed pixel positions,
// then saves the window and an About dialog as two PNGs. The helpers create widgets owned by the
// parent passed in. Focus, hover and press need a live window, so it is shown and exposed first,
// then focus is set and synthetic events are sent before the grab. Exit code 0 means both images
// were written, 2 a missing path, 1 a failed exposure or save.
GradientButton* button(QWidget* parent, const QString& caption, int x, int y) {
    auto* b = new GradientButton(parent);
    b->setCaption(caption);
    b->move(x, y);
    return b;
}

void label(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, because its constructor strips Qt's own options and
    // lowers argc.
    if (argc < 3) return 2;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Gradient widgets"));
    window.resize(640, 420);
    window.setAutoFillBackground(true);

    const struct {
        GradientStyle style;
        const char* name;
    } styles[] = {{GradientStyle::gsHorizontal, "gsHorizontal"},
                  {GradientStyle::gsVertical, "gsVertical"},
                  {GradientStyle::gsEllipse, "gsEllipse"},
                  {GradientStyle::gsHorCenter, "gsHorCenter"},
                  {GradientStyle::gsVerCenter, "gsVerCenter"}};
    int x = 10;
    // The step of 125 is the panel width of 115 plus a gap of 10, so the fifth panel spans 510 to
    // 625 and fits the 640 pixel window.
    for (const auto& s : styles) {
        auto* p = new GradientPanel(&window);
        p->setGeometry(x, 10, 115, 90);
        p->setColorStart(clWindow);
        p->setColorEnd(s.style == GradientStyle::gsEllipse ? clSkyBlue : clMoneyGreen);
        p->setGradientStyle(s.style);
        p->setSizeable(s.style == GradientStyle::gsVerCenter);
        label(&window, QString::fromLatin1(s.name), x, 104);
        x += 125;
    }
    auto* flat = new GradientPanel(&window);
    flat->setGeometry(10, 125, 115, 30);
    flat->setColorStart(clSkyBlue);
    // Equal start and end colours cover the gradient without any colour change.
    flat->setColorEnd(clSkyBlue);
    label(&window, QStringLiteral("flat (start = end)"), 135, 132);

    const int row1 = 175, row2 = 225, row3 = 275, row4 = 325;
    button(&window, QStringLiteral("Normal"), 10, row1);
    auto* hover = button(&window, QStringLiteral("Hover"), 105, row1);
    auto* down = button(&window, QStringLiteral("Down"), 200, row1);
    auto* disabled = button(&window, QStringLiteral("Disabled"), 295, row1);
    disabled->setButtonEnabled(false);
    auto* focused = button(&window, QStringLiteral("Focused"), 390, row1);
    auto* flip = button(&window, QStringLiteral("Flipped"), 485, row1);
    flip->gradinetFlip = true;

    const struct {
        LedStyle style;
        const char* name;
    } leds[] = {{LedStyle::Square, "Square"},   {LedStyle::Ellipse, "Ellipse"},
                {LedStyle::Box, "Box"},         {LedStyle::Check, "Check"},
                {LedStyle::CheckBox, "ChkBox"}, {LedStyle::Cross, "Cross"}};
    x = 10;
    for (const auto& l : leds) {
        // Each style gets one column, off above on: Box, the third, sits at x = 200, with y = 225
        // for off and 275 for on.
        for (int state = 0; state < 2; ++state) {
            auto* b = button(&window, QString::fromLatin1(l.name), x, state ? row3 : row2);
            b->setLedExists(true);
            b->setLedStyle(l.style);
            b->setLedState(state == 1);
            b->setAlignment(Qt::AlignLeft);
        }
        x += 95;
    }
    auto* ledLeft = button(&window, QStringLiteral("LED left"), 10, row4);
    ledLeft->setLedExists(true);
    ledLeft->setLedPosition(LedPosition::Left);
    ledLeft->setLedState(true);
    ledLeft->setAlignment(Qt::AlignRight);

    // An image constructed from a size alone has uninitialised pixels, so the loops must write all
    // 256.
    QImage glyph(16, 16, QImage::Format_RGB32);
    // Integer division makes squares of 4 pixels: (5, 2) gives 1 + 0, odd, so amber; (5, 6) gives
    // 1 + 1, even, so blue.
    for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx)
            glyph.setPixelColor(
                xx, yy, ((xx / 4 + yy / 4) % 2) ? QColor(250, 200, 60) : QColor(60, 120, 200));
    auto* glyphButton = button(&window, QStringLiteral("Glyph"), 105, row4);
    glyphButton->setGlyph(glyph);
    auto* wrap = button(&window, QStringLiteral("Word wrapped caption"), 200, row4);
    wrap->resize(85, 40);
    wrap->setWordWrap(true);
    // The lone ampersand matters because Qt button text normally reads it as a mnemonic marker.
    auto* quick = button(&window, QStringLiteral("Quick & send"), 295, row4);
    quick->setGradientEnd(clMoneyGreen);
    auto* shaded = button(&window, QStringLiteral("Graph"), 390, row4);
    shaded->setGradientEnd(clGray);
    auto* thick = button(&window, QStringLiteral("Border 2"), 485, row4);
    thick->setBorderWidth(2);

    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&window); // no window manager: may stay false
    Q_UNUSED(active);
    // Follows the activation wait, since focus takes effect only in an active window; otherwise it
    // is just remembered for later.
    focused->setFocus();

    // Hover and press as the mouse would, without moving the real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hover, &enter);
    // The pressed button is entered first, as a real pointer would have to be over it before
    // pressing.
    QApplication::sendEvent(down, &enter);
    // The first LeftButton is the button that caused the event, the second the set held down
    // afterwards; the release below therefore passes NoButton there.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10), down->mapToGlobal(QPointF(20, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(down, &press);
    QApplication::processEvents();
    // Grabbed while the press is still held; sending the release earlier would lose the pressed
    // look.
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 10),
                        down->mapToGlobal(QPointF(20, 10)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(down, &release);

    // Declared after window, so it is destroyed first and detaches itself from its parent. In the
    // reverse order window would try to delete a stack object.
    AboutDialog aboutDialog(&window);
    // show() returns at once, whereas exec() would block here until the dialog closed.
    aboutDialog.show();
    if (!QTest::qWaitForWindowExposed(&aboutDialog)) return 1;
    QApplication::processEvents();
    return aboutDialog.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
