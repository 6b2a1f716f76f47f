// What a screen reader gets through Qt's accessibility interface: the line
// view and the hex strip as terminals whose text is the current line, and a
// name for every control of every window.
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/aboutdialog.h"
#include "gui/widgets/gradientbutton.h"
#include "tests/util/windowparts.h"

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString readerText(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface || !iface->textInterface()) return QStringLiteral("(no text)");
    return iface->textInterface()->text(0, iface->textInterface()->characterCount());
}
} // namespace

class MainWindowAccessibleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->showMessage = [](QMessageBox::Icon, const QString&) {};
        w->resize(760, 720);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void viewsReadTheirCurrentLine_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("name");
        QTest::newRow("line view") << "lineView" << "Received lines";
        QTest::newRow("hex strip") << "hexStrip" << "Hex strip";
    }
    void viewsReadTheirCurrentLine() {
        QFETCH(QString, view);
        QFETCH(QString, name);
        part<QSplitter>(w.get(), "viewSplitter")->setSizes({300, 200});
        auto* list = part<ScrollList>(w.get(), qPrintable(view));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Terminal);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(iface->textInterface());
        QCOMPARE(iface->textInterface()->characterCount(), 0);

        // The marker byte that colours a line is no part of what is read.
        list->add("12:00:00> \x01OK");
        list->add("12:00:00> \x03" "AT+GMR");
        list->add("48 69 0D");
        list->grab();
        QCOMPARE(readerText(list), QStringLiteral("48 69 0D"));
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("48 69 0D"));

        // Moving the current line up moves what is read.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up);
        list->grab();
        QCOMPARE(readerText(list), QStringLiteral("12:00:00> AT+GMR"));
        QCOMPARE(iface->textInterface()->text(10, 12), QStringLiteral("AT"));
        QTest::keyClick(list, Qt::Key_Up);
        list->grab();
        QCOMPARE(readerText(list), QStringLiteral("12:00:00> OK"));
        // The characters lie where the current line is drawn.
        const QRect first = iface->textInterface()->characterRect(0);
        const QRect row(list->mapToGlobal(list->currentLineRect().topLeft()), list->currentLineRect().size());
        QVERIFY(row.contains(first.center()));
    }

    // Every control a user can reach, in every window, says what it is.
    void everyControlOfEveryWindowHasAName() {
        w->quickSendPanel()->setItem(0, {QStringLiteral("AT+GMR"), true});
        QCOMPARE(QAccessible::queryAccessibleInterface(w->quickSendPanel()->button(0))->text(QAccessible::Name),
                 QStringLiteral("AT+GMR"));
        QCOMPARE(QAccessible::queryAccessibleInterface(w->quickSendPanel()->button(4))->text(QAccessible::Name),
                 QStringLiteral("Quick send 5, empty: edit"));
        const QList<QWidget*> windows = {w.get(), w->settingsWindow, w->messagesWindow, w->graphWindow,
                                         w->filterWindow, w->sendStringDialog, w->aboutDialog};
        int checked = 0;
        for (QWidget* window : windows) {
            for (QWidget* c : window->findChildren<QWidget*>()) {
                // Labels are read by their text; every other thing that takes keys is a control.
                const bool control = (c->focusPolicy() != Qt::NoFocus && !qobject_cast<QLabel*>(c)) ||
                                     qobject_cast<QAbstractButton*>(c);
                // Qt's own inner parts (a scroll bar, a combo box's list in its popup) name themselves.
                if (!control || c->objectName().startsWith(QLatin1String("qt_")) || c->window() != window ||
                    c->parentWidget()->inherits("QComboBox")) // the box's edit: the box is named
                    continue;
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
                QVERIFY(iface);
                QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(window->windowTitle() + QLatin1Char('/') +
                                    QLatin1String(c->metaObject()->className()) + QLatin1Char(' ') +
                                    c->objectName()));
                ++checked;
            }
        }
        QVERIFY(checked > 60);
    }
};

QTEST_MAIN(MainWindowAccessibleTest)
#include "mainwindow_accessible_test.moc"
