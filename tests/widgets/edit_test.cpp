// The numeric edit: what typing accepts, how confirmed text is rewritten, the
// order rule of its range, readOnly, and its colours and fonts by state.
#include "gui/widgets/stateedit.h"

#include <QApplication>
#include <QClipboard>
#include <QtTest>

Q_DECLARE_METATYPE(EditMode)

class EditTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typing_data();
    void typing();
    void confirming_data();
    void confirming();
    void validatesOnFocusLossToo();
    void rangeBoundsSetInOrder();
    void readOnlyDropsTypingButStillConfirms();
    void stateColoursAndFonts();
};

void EditTest::typing_data() {
    QTest::addColumn<EditMode>("mode");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("after");
    QTest::newRow("num: sign in column 1") << EditMode::Numeric << "" << 0 << "-5"
                                           << "-5";
    QTest::newRow("num: sign in column 3 dropped") << EditMode::Numeric << "12" << 2 << "-"
                                                   << "12";
    QTest::newRow("num: letters dropped") << EditMode::Numeric << "" << 0 << "1a2.b3"
                                          << "123";
    QTest::newRow("float: separator not first") << EditMode::Float << "" << 0 << ".5"
                                                << "5";
    QTest::newRow("float: number with sign") << EditMode::Float << "" << 0 << "-1.25"
                                             << "-1.25";
    QTest::newRow("float: sign later dropped") << EditMode::Float << "1" << 1 << "+"
                                               << "1";
    QTest::newRow("hex: both cases") << EditMode::Hex << "" << 0 << "aF9g-"
                                     << "aF9";
    QTest::newRow("bin: 0 and 1 only") << EditMode::Binary << "" << 0 << "10201"
                                       << "1001";
    QTest::newRow("text: everything") << EditMode::Text << "" << 0 << "a-.1!"
                                      << "a-.1!";
    QTest::newRow("num: backspace works") << EditMode::Numeric << "123" << 3 << "\b"
                                          << "12";
}

void EditTest::typing() {
    QFETCH(EditMode, mode);
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    StateEdit edit;
    edit.setEditMode(mode);
    edit.setText(before);
    edit.setCursorPosition(caret);
    for (QChar c : keys) {
        if (c == QLatin1Char('\b'))
            QTest::keyClick(&edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(&edit, QString(c));
    }
    QCOMPARE(edit.text(), after);
}

void EditTest::confirming_data() {
    QTest::addColumn<EditMode>("mode");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("range");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("confirmed");
    QTest::newRow("num: pasted junk") << EditMode::Numeric << 2 << false << 0.0 << 0.0 << "12a3"
                                      << "123";
    QTest::newRow("num: sign inside dropped") << EditMode::Numeric << 2 << false << 0.0 << 0.0 << "1-2"
                                              << "12";
    QTest::newRow("num: above max") << EditMode::Numeric << 2 << true << 0.0 << 100.9 << "250"
                                    << "100";
    QTest::newRow("num: below min") << EditMode::Numeric << 2 << true << -3.7 << 10.0 << "-5"
                                    << "-3";
    QTest::newRow("num: inside range") << EditMode::Numeric << 2 << true << 0.0 << 10.0 << "7"
                                       << "7";
    QTest::newRow("num: range off") << EditMode::Numeric << 2 << false << 0.0 << 10.0 << "250"
                                    << "250";
    QTest::newRow("num: beyond 64 bits above max")
        << EditMode::Numeric << 2 << true << 0.0 << 1000.0 << "123456789012345678901234567890"
        << "1000";
    QTest::newRow("num: beyond 64 bits below min")
        << EditMode::Numeric << 2 << true << -50.0 << 1000.0 << "-123456789012345678901234567890"
        << "-50";
    QTest::newRow("float: decimals") << EditMode::Float << 2 << false << 0.0 << 0.0 << "3.14159"
                                     << "3.14";
    QTest::newRow("float: above max") << EditMode::Float << 2 << true << 0.0 << 10.0 << "12.5"
                                      << "10.00";
    QTest::newRow("float: bounded, no decimals") << EditMode::Float << 0 << true << 0.5 << 10.0 << "0.25"
                                                 << "0.5";
    QTest::newRow("float: no decimals kept as typed")
        << EditMode::Float << 0 << false << 0.0 << 0.0 << "2.50"
        << "2.50";
    QTest::newRow("float: no number counts as 0") << EditMode::Float << 2 << false << 0.0 << 0.0 << "-"
                                                  << "0.00";
    QTest::newRow("hex: empty becomes 0") << EditMode::Hex << 2 << false << 0.0 << 0.0 << ""
                                          << "0";
    QTest::newRow("hex: above max") << EditMode::Hex << 2 << true << 0.0 << 255.0 << "1FF"
                                    << "FF";
    QTest::newRow("bin: above max") << EditMode::Binary << 2 << true << 0.0 << 5.0 << "111"
                                    << "101";
    QTest::newRow("text: untouched") << EditMode::Text << 2 << true << 0.0 << 5.0 << "12a3"
                                     << "12a3";
}

void EditTest::confirming() {
    QFETCH(EditMode, mode);
    QFETCH(int, decimals);
    QFETCH(bool, range);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, text);
    QFETCH(QString, confirmed);
    StateEdit edit;
    edit.setDecimals(decimals);
    edit.setValueRange(range);
    edit.setValueMax(max);
    edit.setValueMin(min);
    edit.setText(text); // as pasted: not filtered yet
    edit.setEditMode(mode);
    edit.setText(text);
    QTest::keyClick(&edit, Qt::Key_Return);
    QCOMPARE(edit.text(), confirmed);
}

void EditTest::validatesOnFocusLossToo() {
    QWidget window;
    auto* edit = new StateEdit(&window);
    auto* other = new StateEdit(&window);
    other->move(0, 40);
    edit->setEditMode(EditMode::Numeric);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->setText(QStringLiteral("4x2"));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("42"));
    QCOMPARE(edit->asInteger(), 42);
}

void EditTest::rangeBoundsSetInOrder() {
    StateEdit edit;
    edit.setValueMin(5); // max is still 0
    QCOMPARE(edit.valueMin(), 0.0);
    edit.setValueMax(10);
    edit.setValueMin(5);
    QCOMPARE(edit.valueMin(), 5.0);
    edit.setValueMax(5); // not above min
    edit.setValueMax(3);
    QCOMPARE(edit.valueMax(), 10.0);
    edit.setValueMin(10); // not below max
    QCOMPARE(edit.valueMin(), 5.0);

    // A bound that moves under the text rewrites it at once.
    edit.setEditMode(EditMode::Numeric);
    edit.setValueRange(true);
    edit.setText(QStringLiteral("9"));
    edit.setValueMax(8);
    QCOMPARE(edit.text(), QStringLiteral("8"));
}

void EditTest::readOnlyDropsTypingButStillConfirms() {
    StateEdit edit;
    edit.setEditMode(EditMode::Numeric);
    edit.setReadOnly(true);
    edit.setText(QStringLiteral("12a3"));
    edit.setCursorPosition(4);
    QTest::keyClicks(&edit, QStringLiteral("45"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("12a3"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QCOMPARE(edit.text(), QStringLiteral("123"));

    // Pasting is not typing.
    QApplication::clipboard()->setText(QStringLiteral("9"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit.text(), QStringLiteral("1239"));
}

void EditTest::stateColoursAndFonts() {
    QWidget window;
    auto* edit = new StateEdit(&window);
    auto* other = new StateEdit(&window);
    other->move(0, 40);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus is parked on the other field so that the first checks see hover alone.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());

    const QPalette sys = window.palette();
    // These read the palette at each call, so every check sees the colours of that moment.
    auto base = [&] { return edit->palette().color(QPalette::Base); };
    auto textColor = [&] { return edit->palette().color(QPalette::Text); };
    const QColor colorIn = ToQColor(edit->colorIn(), sys);
    const QColor colorMouse = ToQColor(edit->colorMouse(), sys);
    const QColor colorOut = ToQColor(edit->colorOut(), sys);
    const QColor normalText = textColor();
    QCOMPARE(colorIn, QColor(202, 255, 202));
    QCOMPARE(colorMouse, QColor(255, 255, 183));

    // Hover is simulated with events sent directly. They are handled before sendEvent returns, so
    // the checks can follow at once without waiting and without moving the real pointer.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QEvent leave(QEvent::Leave);

    // Hover without focus.
    QCoreApplication::sendEvent(edit, &enter);
    QCOMPARE(base(), colorMouse);
    QVERIFY(edit->font().italic());
    QCOMPARE(textColor(), ToQColor(clRed, sys));
    QCoreApplication::sendEvent(edit, &leave);
    QCOMPARE(base(), colorOut);
    QVERIFY(!edit->font().italic());
    QCOMPARE(textColor(), normalText);

    // Focus, then hover while focused shows the normal font on the focus colour.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(base(), colorIn);
    QVERIFY(edit->font().bold());
    QCOMPARE(textColor(), ToQColor(clNavy, sys));
    // Focus decides the background and hover decides the font: colorIn stays, but bold goes. The
    // leave event brings the bold font back because the field still has focus.
    QCoreApplication::sendEvent(edit, &enter);
    QCOMPARE(base(), colorIn);
    QVERIFY(!edit->font().bold());
    QCoreApplication::sendEvent(edit, &leave);
    QVERIFY(edit->font().bold());

    // Leaving focus restores the normal look, however it was entered.
    QCoreApplication::sendEvent(edit, &enter);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(base(), colorOut);
    QVERIFY(!edit->font().bold() && !edit->font().italic());
    QCOMPARE(textColor(), normalText);
}

QTEST_MAIN(EditTest)
#include "edit_test.moc"
