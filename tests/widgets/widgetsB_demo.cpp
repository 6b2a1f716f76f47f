// Shows the edit, check box, progress bar and list box in their main states
// and saves the window as a PNG: widgetsB_demo OUT.png
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/listbox.h"
#include "gui/widgets/progressbar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

namespace {
// Fills one window's grid with edits, check boxes, progress bars and a list box, each set up
// through its setters to show a different state, then renders it to a PNG. A running row counter
// places the sections, so a section must advance it by as many grid rows as it fills. Focus and
// hover are applied after show(), hover from a timer inside the event loop. The timer lambdas use
// main's locals by reference, which holds because main is still inside exec() when they run.
QLabel* label(const char* text, QWidget* parent) {
    return new QLabel(QString::fromUtf8(text), parent);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already removed the Qt options it recognises from argv, so argv[1] is the
    // program's own first argument.
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("widgets-B.png");

    QWidget window;
    window.setWindowTitle(QStringLiteral("Edit, check box, progress bar, list box"));
    auto* grid = new QGridLayout(&window);

    // Edits: idle, hovered, focused, read-only.
    int row = 0;
    grid->addWidget(label("Edits: idle / hovered / focused / read-only float", &window), row++, 0,
                    1, 4);
    auto* idle = new StateEdit(&window);
    idle->setEditMode(EditMode::Numeric);
    idle->setText(QStringLiteral("12345"));
    auto* hovered = new StateEdit(&window);
    hovered->setText(QStringLiteral("hovered"));
    auto* focused = new StateEdit(&window);
    focused->setText(QStringLiteral("editing"));
    auto* readOnly = new StateEdit(&window);
    readOnly->setEditMode(EditMode::Float);
    readOnly->setText(QStringLiteral("3.14159"));
    readOnly->validateText();
    readOnly->setReadOnly(true);
    int col = 0;
    for (StateEdit* e : {idle, hovered, focused, readOnly}) {
        e->setMinimumWidth(110);
        grid->addWidget(e, row, col++);
    }
    ++row;

    // Check boxes: every style off and on, right-justified, disabled.
    grid->addWidget(label("Check boxes: styles off and on, right-justified, disabled", &window),
                    row++, 0, 1, 4);
    const char* names[] = {"Square", "Ellipse", "Box", "Check", "CheckBox", "Cross"};
    // s doubles as the enum value and the index into names, so the array must keep the enum's
    // order and length.
    for (int s = 0; s < 6; ++s) {
        for (int on = 0; on < 2; ++on) {
            auto* box = new PaintedCheckBox(&window);
            box->setLedStyle(static_cast<PaintedCheckBox::LedStyle>(s));
            box->setCaption(QStringLiteral("%1 %2").arg(
                QString::fromUtf8(names[s]), on ? QStringLiteral("on") : QStringLiteral("off")));
            box->setChecked(on);
            box->setMinimumSize(120, 18);
            // Two styles share a grid row, each taking an off and an on column. Style 3 checked
            // lands in row + 1, column 3, and six styles fill three rows, hence the row += 3
            // below.
            grid->addWidget(box, row + s / 2, (s % 2) * 2 + on);
        }
    }
    row += 3;
    auto* right = new PaintedCheckBox(&window);
    right->setCaption(QStringLiteral("Append CR"));
    right->setAlignment(Qt::AlignRight);
    right->setChecked(true);
    right->setMinimumSize(120, 18);
    auto* disabled = new PaintedCheckBox(&window);
    disabled->setCaption(QStringLiteral("Disabled"));
    // grey is a local copy, so the new colour reaches the widget only through setFontDisabled; the
    // rest of the disabled font stays as it was.
    StateFont grey = disabled->fontDisabled();
    grey.color = clGray;
    disabled->setFontDisabled(grey);
    disabled->setEnabled(false);
    disabled->setMinimumSize(120, 18);
    auto* wrapped = new PaintedCheckBox(&window);
    wrapped->setCaption(QStringLiteral("A caption long enough to wrap"));
    wrapped->setCheckHeight(14);
    wrapped->setChecked(true);
    // Taller than the 18 pixels of the other boxes, to leave room for a second caption line.
    wrapped->setMinimumSize(120, 34);
    grid->addWidget(right, row, 0);
    grid->addWidget(disabled, row, 1);
    grid->addWidget(wrapped, row, 2);
    ++row;

    // Progress bars.
    grid->addWidget(label("Progress bars: default, value as text, empty range, left caption, "
                          "vertical",
                          &window),
                    row++, 0, 1, 4);
    auto* plain = new ProgressBar(&window);
    auto* valued = new ProgressBar(&window);
    valued->setValueAsText(true);
    valued->setFontColor(clBlack);
    valued->setPosition(42);
    auto* empty = new ProgressBar(&window);
    empty->setMax(0);
    empty->setCaption(QStringLiteral("no range"));
    auto* captioned = new ProgressBar(&window);
    captioned->setCaption(QStringLiteral("Sending..."));
    captioned->setAlignment(Qt::AlignLeft);
    captioned->setFontColor(clNavy);
    captioned->setSteps(0);
    captioned->setPosition(80);
    col = 0;
    for (ProgressBar* b : {plain, valued, empty, captioned}) {
        b->setFixedSize(150, 18);
        grid->addWidget(b, row, col++);
    }
    ++row;
    auto* vertical = new ProgressBar(&window);
    vertical->setVertical(true);
    vertical->setFixedSize(18, 120);
    auto* vertical2 = new ProgressBar(&window);
    vertical2->setVertical(true);
    vertical2->setPosition(25);
    vertical2->setBorderWidth(2);
    vertical2->setSteps(5);
    vertical2->setFixedSize(24, 120);
    // Created without a parent; addLayout below hands it to the grid. The trailing stretch takes
    // spare width, keeping both bars at the left.
    auto* verticals = new QHBoxLayout;
    verticals->addWidget(vertical);
    verticals->addWidget(vertical2);
    verticals->addStretch();

    // List box: columns, disabled and hidden text, selection.
    auto* list = new ListBox(&window);
    // Must match the marker inside the "hello world" item below, or that row no longer
    // demonstrates hidden text.
    list->setHideEndAfterString(QStringLiteral("<hIdE>"));
    list->setColumns(1);
    list->addItems({QStringLiteral("AT||Attention||OK"), QStringLiteral("ATI||Identify||model"),
                    QStringLiteral("<!--ATZ||Reset||disabled"),
                    QStringLiteral("hello world<hIdE>12345"), QStringLiteral("ATE0||Echo off"),
                    QStringLiteral("ATD123||Dial||a very long third column of text"),
                    QStringLiteral("plain item")});
    list->setCurrentRow(4);
    list->setMinimumSize(380, 130);
    grid->addLayout(verticals, row, 0);
    grid->addWidget(list, row, 1, 1, 3);

    window.show();
    window.activateWindow();
    // A widget receives keyboard focus only while its window is active, so activation is requested
    // first.
    focused->setFocus();
    // The delay gives the window time to appear and become active. With window as context, the
    // call is dropped if the window is destroyed first.
    QTimer::singleShot(300, &window, [&] {
        // Hover is shown as the pointer would make it.
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        // Delivery is synchronous, so the event can live on the stack.
        QCoreApplication::sendEvent(hovered, &enter);
        // Returns to the event loop once more, so updates queued by the enter event are handled
        // before the grab.
        QTimer::singleShot(200, &window, [&] {
            // The image format follows from the suffix of the output name.
            window.grab().save(out);
            app.quit();
        });
    });
    return app.exec();
}
