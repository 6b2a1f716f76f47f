// What a screen reader gets from controls nobody named by hand: the name of
// the label standing for them, split panes and dividers named by their
// panes, a painted check box that is a check box, and an announcer that
// shows while it has a message.
#include "gui/widgets/announcer.h"
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/readernames.h"

#include <QAccessible>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtTest>

// The events themselves reach a reader only through a platform bridge; the
// AT-SPI walk (tests/accessibility) listens to them.
namespace {
// The tests build small widget trees, show them and compare the accessible names, roles and states
// that result. Labels, buddies and pane names are set up before show(), because the names are
// checked straight after it. Some checks read the widget's accessibleName property, others go
// through readerOf to the interface a screen reader would query. Qt keeps ownership of those
// interfaces, so the tests do not delete them.
QAccessibleInterface* readerOf(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}
} // namespace

// No widgets are shared between the tests; only the installation done in initTestCase carries
// over.
class ReaderNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots, so the naming is in place before the first
    // window is shown.
    void initTestCase() { InstallReaderNames(); }

    void labelTextBecomesAName_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::newRow("mnemonic and colon") << "&Port:" << "Port";
        QTest::newRow("doubled ampersand is shown") << "Save && &quit:" << "Save & quit";
        // Spaces go from both ends, then the colon, then the space that stood before the colon.
        QTest::newRow("colon after a space") << "  Baud rate :  " << "Baud rate";
        QTest::newRow("no colon kept as is") << "Line end sent" << "Line end sent";
        QTest::newRow("rich text") << "<b>Column</b> or Name:" << "Column or Name";
        // With nothing left after the colon is dropped, the result is an empty name, not the colon
        // itself.
        QTest::newRow("only a colon") << ":" << "";
    }
    void labelTextBecomesAName() {
        QFETCH(QString, label);
        QFETCH(QString, name);
        QCOMPARE(ReaderNameFromLabel(label), name);
    }

    void controlsOfAShownWindowAreNamedByTheirLabels() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* portLabel = new QLabel(QStringLiteral("&Port:"), &window);
        auto* port = new QComboBox(&window);
        // An editable combo box holds a line edit of its own, which has to carry the name as well.
        port->setEditable(true);
        port->addItem(QStringLiteral("None"));
        portLabel->setBuddy(port);
        auto* parityLabel = new QLabel(QStringLiteral("Parity"), &window);
        auto* parity = new QComboBox(&window);
        parity->addItems({QStringLiteral("None"), QStringLiteral("Odd")});
        parityLabel->setBuddy(parity);
        auto* handLabel = new QLabel(QStringLiteral("Field:"), &window);
        auto* handNamed = new QLineEdit(&window);
        // A name set by hand must win over the buddy label, at the first show and at later ones.
        handNamed->setAccessibleName(QStringLiteral("Named by hand"));
        handLabel->setBuddy(handNamed);
        auto* form = new QFormLayout;
        auto* prompt = new QLineEdit(&window);
        // addRow makes the label itself and sets the field as its buddy, so this control is tied
        // to its label without a setBuddy call.
        form->addRow(QStringLiteral("Pro&mpt:"), prompt);
        for (QWidget* w : std::initializer_list<QWidget*>{portLabel, port, parityLabel, parity, handLabel, handNamed})
            column->addWidget(w);
        column->addLayout(form);

        window.show();
        // No event loop runs after show(), so the naming has to be complete when show() returns.
        QCOMPARE(port->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(port->lineEdit()->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(prompt->accessibleName(), QStringLiteral("Prompt"));
        QCOMPARE(handNamed->accessibleName(), QStringLiteral("Named by hand"));
        // A combo box says its label as name and its current text as value.
        QCOMPARE(readerOf(parity)->text(QAccessible::Name), QStringLiteral("Parity"));
        QCOMPARE(readerOf(parity)->text(QAccessible::Value), QStringLiteral("None"));
        // Changing the selection must change only the value; a name taken from the current text
        // would turn into Odd here.
        parity->setCurrentIndex(1);
        QCOMPARE(readerOf(parity)->text(QAccessible::Name), QStringLiteral("Parity"));
        QCOMPARE(readerOf(parity)->text(QAccessible::Value), QStringLiteral("Odd"));
        QCOMPARE(readerOf(port)->childCount(), 2); // its list and its line edit
        QCOMPARE(readerOf(port)->child(1)->object(), port->lineEdit());

        // A label renamed later names its control anew at the next show; a
        // control added later is named too.
        portLabel->setText(QStringLiteral("P&ort 1:"));
        auto* laterLabel = new QLabel(QStringLiteral("Lines &kept:"), &window);
        auto* later = new QLineEdit(&window);
        laterLabel->setBuddy(later);
        column->addWidget(laterLabel);
        column->addWidget(later);
        // Renaming a label does not itself rename the control, so the window is hidden and shown
        // again to have the names worked out anew.
        window.hide();
        window.show();
        // The earlier name Port is replaced although it was no longer empty, while the name set by
        // hand stays: a name derived from a label must remain distinguishable from one set by
        // hand.
        QCOMPARE(port->accessibleName(), QStringLiteral("Port 1"));
        QCOMPARE(later->accessibleName(), QStringLiteral("Lines kept"));
        QCOMPARE(handNamed->accessibleName(), QStringLiteral("Named by hand"));
    }

    void splitPanesAndDividersAreNamedByTheirPanes() {
        QWidget window;
        auto* outer = new QSplitter(Qt::Vertical, &window);
        // A splitter takes child widgets as panes in the order they are created, so inner is the
        // first pane of outer and hex the second.
        auto* inner = new QSplitter(Qt::Horizontal, outer);
        auto* list = new QWidget(inner);
        list->setAccessibleName(QStringLiteral("Received lines"));
        auto* panel = new QWidget(inner);
        panel->setAccessibleName(QStringLiteral("Side panel"));
        auto* hex = new QWidget(outer);
        hex->setAccessibleName(QStringLiteral("Hex strip"));
        // Both panes stay without a name, for the case where there is nothing to build a name
        // from.
        auto* unnamedSplit = new QSplitter(&window);
        new QWidget(unnamedSplit);
        new QWidget(unnamedSplit);
        (new QVBoxLayout(&window))->addWidget(outer);
        window.layout()->addWidget(unnamedSplit);

        window.show();
        QCOMPARE(inner->accessibleName(), QStringLiteral("Received lines and Side panel"));
        // The nested splitter contributes its own panes one by one, giving a flat list with commas
        // and a final "and" instead of "A and B and C".
        QCOMPARE(outer->accessibleName(), QStringLiteral("Received lines, Side panel and Hex strip"));
        // Handle 1 stands between the first and second pane; QSplitter keeps handle 0 hidden.
        QCOMPARE(inner->handle(1)->accessibleName(),
                 QStringLiteral("Divider between Received lines and Side panel"));
        // The pane above this divider is itself a splitter, so only the plain pane below it is
        // mentioned.
        QCOMPARE(outer->handle(1)->accessibleName(), QStringLiteral("Divider of Hex strip"));
        // Unnamed panes give nothing to say: no made-up name.
        QCOMPARE(unnamedSplit->accessibleName(), QString());
        QCOMPARE(unnamedSplit->handle(1)->accessibleName(), QString());
    }

    void paintedCheckBoxIsACheckBoxThatToggles() {
        PaintedCheckBox box;
        box.setCaption(QStringLiteral("Append line end"));
        box.show();
        // Fetched once and used throughout: state() is asked again after each change and must give
        // the current state of the box.
        QAccessibleInterface* reader = readerOf(&box);
        QVERIFY(reader);
        QCOMPARE(reader->role(), QAccessible::CheckBox);
        QCOMPARE(reader->text(QAccessible::Name), QStringLiteral("Append line end"));
        QVERIFY(reader->state().checkable);
        QVERIFY(!reader->state().checked);

        QAccessibleActionInterface* actions = reader->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        // Polled, so the test holds whether the toggle happens during doAction or later from the
        // event loop.
        QTRY_VERIFY(box.checked());
        QVERIFY(reader->state().checked);
        // Starts the read-only part from unchecked, so a toggle that wrongly got through would
        // show as checked.
        box.setChecked(false);
        QVERIFY(!reader->state().checked);

        // Read-only: it stays as it is, and says so.
        box.setReadOnly(true);
        actions->doAction(QAccessibleActionInterface::toggleAction());
        // Gives a delayed toggle time to arrive; checking at once could pass before it had
        // happened.
        QTest::qWait(20);
        QVERIFY(!box.checked());
        QVERIFY(reader->state().readOnly);
    }

    void announcerShowsWhileItHasAMessage() {
        QWidget window;
        auto* announcer = new Announcer(&window);
        // The window must be shown first, since isVisible() is false for any child of a hidden
        // window. The announcer has to stay hidden all the same until it has a message.
        window.show();
        QCOMPARE(readerOf(announcer)->role(), QAccessible::Notification);
        QVERIFY(!announcer->isVisible());
        announcer->say(QStringLiteral("Not started: no port"));
        QVERIFY(announcer->isVisible());
        // The message is exposed as the accessible name, which is where a reader finds the text.
        QCOMPARE(readerOf(announcer)->text(QAccessible::Name), QStringLiteral("Not started: no port"));
        QCOMPARE(announcer->size(), QSize(1, 1)); // seen by readers, not on screen
        announcer->say(QString());
        QVERIFY(!announcer->isVisible()); // nothing to say
    }
};

QTEST_MAIN(ReaderNamesTest)
#include "readernames_test.moc"
