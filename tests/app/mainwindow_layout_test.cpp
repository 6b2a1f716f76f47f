// The main window as a user drives it: the context menu, the side panel that
// hides itself, fonts, the layout kept across restarts, the modem boxes in a
// narrow window, reading history while lines arrive and UTF-8 devices.
// Set QUILLON_SCREENSHOT_DIR to keep pictures.
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "core/session/presentation.h"
#include "gui/sending/messageswindow.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/widgets/gradientbutton.h"
#include "tests/util/ptypair.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryDir>
#include <QFontInfo>
#include <QtTest>

namespace {
// One message that the window asked to show. open() replaces showMessage with a function that
// stores these, so a test compares icon and text and no message box has to be dismissed.
struct Shown {
    QMessageBox::Icon icon;
    QString text;
};

// Sends one mouse event straight to the widget and returns once it is handled, so its effect can
// be checked on the next line. As in Qt, button is the one that changed and buttons are those held
// down afterwards: a drag passes NoButton and LeftButton, a release LeftButton and NoButton. The
// position is in the widget's coordinates and may lie outside it.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Gives the stored settings as raw bytes. If the file cannot be opened the result is empty, and
// then contains() is false for every key the tests look for.
QByteArray iniText(const QString& dir) {
    QFile f(dir + QStringLiteral("/settings.ini"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The count is tested first because last() must not be called on an empty list. Only the tail is
// compared, so whatever stands in front of the received text, such as a time, does not matter.
bool lastEndsWith(const ScrollList* list, const QByteArray& tail) {
    return list->count() > 0 && list->lines().last().endsWith(tail);
}

// A point of the panel's own surface, between its buttons.
QPoint panelBackground(const MainWindow& w) {
    // Goes down the column x = 40 and takes the first row where childAt() finds no child widget. A
    // point found here has x = 40, so it can never be mistaken for the null point returned below.
    for (int y = 0; y < part<GradientPanel>(&w, "sidePanel")->height(); ++y)
        if (!part<GradientPanel>(&w, "sidePanel")->childAt(QPoint(40, y))) return QPoint(40, y);
    // The null point means that no free spot was found in that column;
    // dragOnThePanelBackgroundMovesNothing tests for it before using the point.
    return {};
}
} // namespace

// QtTest runs each private slot as a test of its own, apart from init(), which it calls before
// each of them. The helpers stand in the plain private section so that they are not taken for
// tests.
class MainWindowLayoutTest : public QObject {
    Q_OBJECT
private:
    // Starts the window on the current test's directory. Calling it again after closeAndSave()
    // therefore acts as a restart that reads what the run before stored. The caller owns the
    // window.
    std::unique_ptr<MainWindow> open() {
        auto w = std::make_unique<MainWindow>(0, data->path());
        // The tests reach into settingsWindow, filterWindow, messagesWindow and graphWindow
        // directly, so these have to exist before open() returns.
        w->createAuxiliaryWindows();
        w->showMessage = [this](QMessageBox::Icon icon, const QString& t) { shown.push_back({icon, t}); };
        w->show();
        // QVERIFY leaves the enclosing function with a plain return, which does not compile in a
        // function that returns a pointer. Inside a void lambda it does. A failure is still
        // recorded, but open() goes on and returns the window.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(w.get())); }();
        return w;
    }
    // Ends a run: the state is written while the window still exists, then the window is
    // destroyed. The reference leaves the caller's pointer empty, ready to be filled by the next
    // open().
    void closeAndSave(std::unique_ptr<MainWindow>& w) {
        w->close();
        w->saveState();
        w.reset();
    }
    // On a real display the screen is taken, so that an open menu shows too.
    void screenshot(QWidget* widget, const char* name) {
        const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR");
        // Without the variable nothing is saved and the wait below is skipped, so an ordinary run
        // loses no time here.
        if (dir.isEmpty()) return;
        QTest::qWait(200); // only for the picture: let the display catch up
        // Window 0 stands for the whole screen. Where the platform cannot grab it the pixmap is
        // null, and the widget is rendered by itself instead, without any menu open above it.
        QPixmap shot = widget->screen()->grabWindow(0);
        if (shot.isNull()) shot = widget->grab();
        shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name));
    }

    // The settings directory of one test, shared by all the windows it opens in turn.
    // QTemporaryDir removes the directory when init() puts a new one in its place; by then the
    // windows of the test before are gone, since they are local to it.
    std::unique_ptr<QTemporaryDir> data;
    // Messages in the order they were shown. They pile up during a test, so after the first one
    // the tests look at back().
    std::vector<Shown> shown;

private Q_SLOTS:
    // A new directory and an empty message list for each test, so that no font, width or window
    // position stored by one test can reach the next.
    void init() {
        data = std::make_unique<QTemporaryDir>();
        shown.clear();
    }

    // The list's font is a fixed-pitch one by default, and only a font the
    // user chose reaches settings.ini: a platform theme's default never does.
    void onlyAChosenListFontIsStored() {
        auto w = open();
        // QFontInfo describes the font that is really used after matching, while the QFont only
        // holds what was asked for. The check is therefore about what the user sees.
        QVERIFY(QFontInfo(part<ScrollList>(w.get(), "lineView")->font()).fixedPitch());
        closeAndSave(w);
        // On failure the whole settings file is printed, which shows where the key came from.
        QVERIFY2(!iniText(data->path()).contains("font_name"), iniText(data->path()).constData());
        // Still not after a run that read the file and changed nothing.
        w = open();
        closeAndSave(w);
        QVERIFY(!iniText(data->path()).contains("font_name"));
        w = open();
        // A single step of Bigger counts as a choice by the user. From then on both the name and
        // the size are stored, although only the size was changed.
        part<QAction>(w.get(), "biggerAction")->trigger();
        closeAndSave(w);
        QVERIFY(iniText(data->path()).contains("font_name="));
        QVERIFY(iniText(data->path()).contains("font_size="));
    }

    // Compares the menu entry by entry, so adding, moving or renaming a command means changing the
    // table here as well. After that it opens the menus through real context menu events.
    void contextMenuHasEveryCommandInOrder() {
        auto w = open();
        struct Entry {
            const char* caption; // "-" for a separator
            // An empty sequence is compared like any other: such an entry must have no shortcut at
            // all.
            QKeySequence key;
        };
        const Entry expected[] = {
            {"Active (Start/Stop)", QKeySequence(Qt::Key_F9)},
            {"Open Graph View", {}},
            {"Prepared Messages", {}},
            {"Send File", QKeySequence(Qt::CTRL | Qt::Key_U)},
            {"File transfer with lrzsz", {}},
            {"Send break", {}},
            {"Run Script...", {}},
            {"-", {}},
            {"Clear View", QKeySequence(Qt::CTRL | Qt::Key_N)},
            {"Resend Previous", QKeySequence(Qt::CTRL | Qt::Key_Return)},
            {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A)},
            {"Copy Selection to Clipboard", QKeySequence(Qt::CTRL | Qt::Key_C)},
            {"Save Selection as pcapng...", {}},
            {"Open Log History...", QKeySequence(Qt::CTRL | Qt::Key_O)},
            {"Paste and Send", QKeySequence(Qt::CTRL | Qt::Key_V)},
            {"Find", QKeySequence(Qt::CTRL | Qt::Key_F)},
            {"Find Next", QKeySequence(Qt::Key_F3)},
            {"Find Previous", QKeySequence(Qt::SHIFT | Qt::Key_F3)},
            {"-", {}},
            {"Show Hex Strip", {}},
            {"Select Font", {}},
            {"Filter Contents", {}},
            {"Settings", {}},
            {"-", {}},
            {"About Quillon", QKeySequence(Qt::SHIFT | Qt::Key_F1)},
            {"Cancel", {}},
        };
        const QList<QAction*> actions = part<QMenu>(w.get(), "listMenu")->actions();
        // The sizes must agree before the loop, which uses the same index for both lists and would
        // otherwise run past the end of the table.
        QCOMPARE(actions.size(), int(std::size(expected)));
        for (int i = 0; i < actions.size(); ++i) {
            const QString caption = QString::fromLatin1(expected[i].caption);
            // For a separator only its kind and place count; it has no caption or shortcut to
            // compare.
            if (caption == QLatin1String("-")) {
                QVERIFY2(actions[i]->isSeparator(), qPrintable(QString::number(i)));
                continue;
            }
            QCOMPARE(shownText(actions[i]), caption);
            QCOMPARE(actions[i]->shortcut(), expected[i].key);
        }
        QStringList font;
        for (QAction* a : part<QMenu>(w.get(), "fontMenu")->actions()) font << shownText(a);
        QCOMPARE(font, (QStringList{"Select Font...", "Smaller", "Bigger"}));
        QCOMPARE(part<QMenu>(w.get(), "headerMenu")->actions().size(), 1);
        QCOMPARE(shownText(part<QMenu>(w.get(), "headerMenu")->actions().first()), QStringLiteral("Cancel"));

        // The window, both lists and the header each open their menu.
        struct Place {
            QWidget* widget;
            QMenu* menu;
        };
        // Three of the four places share listMenu. Each pass hides the menu again at its end,
        // otherwise the next place would find it still visible and pass without having opened
        // anything.
        for (const Place& p : {Place{part<ScrollList>(w.get(), "lineView"), part<QMenu>(w.get(), "listMenu")},
                               Place{part<ScrollList>(w.get(), "hexStrip"), part<QMenu>(w.get(), "listMenu")},
                               Place{part<GradientPanel>(w.get(), "sidePanel"), part<QMenu>(w.get(), "listMenu")},
                               Place{part<GradientPanel>(w.get(), "headerPanel"), part<QMenu>(w.get(), "headerMenu")}}) {
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(4, 1),
                                p.widget->mapToGlobal(QPoint(4, 1)));
            QApplication::sendEvent(p.widget, &e);
            QTRY_VERIFY(p.menu->isVisible());
            if (p.widget == part<ScrollList>(w.get(), "lineView")) screenshot(w.get(), "main-menu-open.png");
            p.menu->hide();
        }
        // A right click on a quick-send button edits it and opens no menu.
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(4, 4), QPoint(4, 4));
        // sendEvent() returns after the button has handled the event, so a menu opened by it would
        // already be visible at the check below.
        QApplication::sendEvent(w->quickSendPanel()->button(0), &e);
        QVERIFY(!part<QMenu>(w.get(), "listMenu")->isVisible());

        // The sending commands open their windows.
        part<QAction>(w.get(), "messagesAction")->trigger();
        QTRY_VERIFY(w->messagesWindow->isVisible());
        part<QAction>(w.get(), "filterAction")->trigger();
        QTRY_VERIFY(w->filterWindow->isVisible());
        part<QAction>(w.get(), "settingsAction")->trigger();
        QTRY_VERIFY(w->settingsWindow->isVisible());
    }

    // When a window becomes active again, Qt gives the focus back to the widget that had it last.
    // The test puts it on the hex strip first, so finding it on lineView afterwards shows that the
    // window moved it there.
    void activatingTheWindowGivesTheListTheFocus() {
        auto w = open();
        // Left on the hex strip, the focus would come back there.
        QApplication::setActiveWindow(w.get());
        part<ScrollList>(w.get(), "hexStrip")->setFocus();
        QTRY_VERIFY(part<ScrollList>(w.get(), "hexStrip")->hasFocus());
        w->settingsWindow->show();
        QApplication::setActiveWindow(w->settingsWindow);
        w->settingsWindow->portBox->setFocus();
        QTRY_VERIFY(!part<ScrollList>(w.get(), "lineView")->hasFocus());
        QApplication::setActiveWindow(w.get());
        QTRY_VERIFY(part<ScrollList>(w.get(), "lineView")->hasFocus());
    }

    void copyTakesTheSelectionInOrderWithCrLf() {
        auto w = open();
        part<QAction>(w.get(), "copyAction")->trigger();
        // Exactly one message: the command with nothing selected must warn once, and open() itself
        // must have shown nothing.
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].icon, QMessageBox::Warning);
        QCOMPARE(shown[0].text, QStringLiteral("Nothing to copy."));

        for (int i = 0; i < 8; ++i)
            part<ScrollList>(w.get(), "lineView")->add("line " + QByteArray::number(i));
        part<ScrollList>(w.get(), "lineView")->setSelectionStart(5);
        part<ScrollList>(w.get(), "lineView")->setSelectionEnd(2);
        part<QAction>(w.get(), "copyAction")->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("line 2\r\nline 3\r\nline 4\r\nline 5\r\n"));
        // The same command reports success with another icon than the warning above, so icon and
        // text are both checked.
        QCOMPARE(shown.back().icon, QMessageBox::Information);
        QCOMPARE(shown.back().text, QStringLiteral("Selection copied to clipboard."));

        // After Clear View the stored selection names no line.
        part<QAction>(w.get(), "clearAction")->trigger();
        part<QAction>(w.get(), "copyAction")->trigger();
        // This text equals that of the first message, but the success message came in between.
        // back() can therefore only match if a new warning was shown.
        QCOMPARE(shown.back().text, QStringLiteral("Nothing to copy."));
    }

    void labelsOpenTheSettingsOnALeftClickOnly() {
        auto w = open();
        for (QLabel* label : {part<QLabel>(w.get(), "statusHeader"), part<QLabel>(w.get(), "sendStatusLabel"), part<QLabel>(w.get(), "activityLabel")}) {
            // Hidden again for each label, so that a visible window at the end of the pass is due
            // to this label's own click.
            w->settingsWindow->hide();
            for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
                // Press and release are both sent, as some widgets act on the one and some on the
                // other. Neither may open the settings for these two buttons.
                mouse(label, QEvent::MouseButtonPress, QPoint(2, 2), b, b);
                mouse(label, QEvent::MouseButtonRelease, QPoint(2, 2), b, Qt::NoButton);
            }
            QVERIFY(!w->settingsWindow->isVisible());
            QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
            QTRY_VERIFY(w->settingsWindow->isVisible());
        }
    }

    // Follows the panel through folding and unfolding. The test sets lastPanelMove and calls
    // onScreenTick() itself, so that no real idle time has to pass.
    void sidePanelCollapsesByItselfAndComesBackAtItsWidth() {
        auto w = open();
        w->setPanelWidth(120);
        QCOMPARE(w->panelWidth(), 120);
        // Taken once, as the base for the times below. A later move must set lastPanelMove to this
        // value or more.
        const qint64 now = SystemMsClock();

        // Used with the keyboard only: the mouse last moved over it 11 s ago.
        w->lastPanelMove = now - 11000;
        // A key press in the list is no use of the panel and must not renew lastPanelMove;
        // otherwise the tick further down would leave the panel open.
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Up);
        w->settingsWindow->hidePanelBox->setChecked(false);
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), 120); // automatic hiding off
        w->settingsWindow->hidePanelBox->setChecked(true);
        w->onScreenTick();
        QTRY_COMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);
        QCOMPARE(part<GradientButton>(w.get(), "showHideButton")->caption(), QStringLiteral("<"));
        // Folding has to remember the width before it is lost, because the button takes the panel
        // back to this value.
        QCOMPARE(w->savedPanelWidth, 120);
        screenshot(w.get(), "main-panel-collapsed.png");

        QTest::mouseClick(part<GradientButton>(w.get(), "showHideButton"), Qt::LeftButton);
        QTRY_COMPARE(w->panelWidth(), 120);
        QCOMPARE(part<GradientButton>(w.get(), "showHideButton")->caption(), QStringLiteral(">"));
        // Brought back, it counts as just moved over.
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), 120);

        // Moving over a button does not count; over the panel itself it does.
        w->lastPanelMove = now - 11000;
        // The event goes to the panel itself, but at a point that a button covers. The panel must
        // tell this apart from its free surface and leave lastPanelMove exactly as it was.
        const QPoint overButton = part<GradientButton>(w.get(), "startButton")->geometry().center();
        mouse(part<GradientPanel>(w.get(), "sidePanel"), QEvent::MouseMove, overButton, Qt::NoButton, Qt::NoButton);
        QCOMPARE(w->lastPanelMove, now - 11000);
        mouse(part<GradientPanel>(w.get(), "sidePanel"), QEvent::MouseMove, panelBackground(*w), Qt::NoButton,
              Qt::NoButton);
        // The background point gives a fresh time, so the tick that follows finds the panel just
        // used and keeps it at 120.
        QVERIFY(w->lastPanelMove >= now);
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), 120);

        // Dragged down to 8 pixels before it was ever collapsed: the button leaves it.
        w->savedPanelWidth = 0;
        w->setPanelWidth(MainWindow::kCollapsedPanelWidth);
        w->toggleSidePanel();
        QCOMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);
    }

    // Two further reasons to keep the panel open, each tested alone with an old lastPanelMove, and
    // then the same old time without either of them.
    void sidePanelStaysOpenUnderThePointerAndAfterAPressOnItsButtons() {
        auto w = open();
        w->settingsWindow->hidePanelBox->setChecked(true);
        w->setPanelWidth(120);
        auto* list = part<ScrollList>(w.get(), "lineView");
        auto* start = part<GradientButton>(w.get(), "startButton");
        const qint64 longAgo = SystemMsClock() - 11000;

        // Resting on a button, moved over nothing else for 11 s.
        QTest::mouseMove(start, start->rect().center());
        QTRY_VERIFY(part<GradientPanel>(w.get(), "sidePanel")->underMouse());
        // Set only after the pointer has arrived, since moving it there may itself renew the time.
        // With the old value in place, the pointer resting over the panel is the one reason left
        // to stay open.
        w->lastPanelMove = longAgo;
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), 120);

        // A press on a button, the pointer gone to the list since.
        QTest::mouseMove(list, list->rect().center());
        // The pointer must really have left the panel, or the check below would pass for the
        // reason tested before.
        QTRY_VERIFY(!part<GradientPanel>(w.get(), "sidePanel")->underMouse());
        w->lastPanelMove = longAgo;
        mouse(start, QEvent::MouseButtonPress, start->rect().center(), Qt::LeftButton, Qt::LeftButton);
        // Released at (-20, -20), outside the button's rectangle, so it is the press that has to
        // count as use of the panel.
        mouse(start, QEvent::MouseButtonRelease, QPoint(-20, -20), Qt::LeftButton, Qt::NoButton);
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), 120);

        // Neither: it folds.
        w->lastPanelMove = longAgo;
        w->onScreenTick();
        QCOMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);
    }

    // Presses on the free surface, pulls 150 pixels left and 40 up with the button held, and
    // releases there. Panel, list and start button must keep the geometry read beforehand.
    void dragOnThePanelBackgroundMovesNothing() {
        auto w = open();
        const QRect panel = part<GradientPanel>(w.get(), "sidePanel")->geometry();
        const QRect list = part<ScrollList>(w.get(), "lineView")->geometry();
        const QRect start = part<GradientButton>(w.get(), "startButton")->geometry();
        const QPoint at = panelBackground(*w);
        // A null point would mean that no free surface was found, and the drag would then begin
        // somewhere else.
        QVERIFY(!at.isNull());
        mouse(part<GradientPanel>(w.get(), "sidePanel"), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(part<GradientPanel>(w.get(), "sidePanel"), QEvent::MouseMove, at - QPoint(150, 40), Qt::NoButton,
              Qt::LeftButton);
        mouse(part<GradientPanel>(w.get(), "sidePanel"), QEvent::MouseButtonRelease, at - QPoint(150, 40), Qt::LeftButton,
              Qt::NoButton);
        QCOMPARE(part<GradientPanel>(w.get(), "sidePanel")->geometry(), panel);
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->geometry(), list);
        QCOMPARE(part<GradientButton>(w.get(), "startButton")->geometry(), start);
    }

    void fontCommandsCarryToTheHexStrip() {
        auto w = open();
        // Asked through QFontInfo because QFont::pointSize() gives -1 for a font whose size was
        // set in pixels. The later checks read the font itself, whose size the commands have set
        // in points by then.
        const int size = QFontInfo(part<ScrollList>(w.get(), "lineView")->font()).pointSize();
        for (int i = 0; i < 3; ++i)
            part<QAction>(w.get(), "biggerAction")->trigger();
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().pointSize(), size + 3);
        QCOMPARE(part<ScrollList>(w.get(), "hexStrip")->font(), part<ScrollList>(w.get(), "lineView")->font());
        part<QAction>(w.get(), "smallerAction")->trigger();
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().pointSize(), size + 2);
        QCOMPARE(part<ScrollList>(w.get(), "hexStrip")->font(), part<ScrollList>(w.get(), "lineView")->font());

        // The dialog offers sizes up to 24 and the list takes what is confirmed.
        w->askFont = [](QFont& f) {
            f.setPointSize(40);
            return true;
        };
        part<QAction>(w.get(), "fontDialogAction")->trigger();
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().pointSize(), 24);
        QCOMPARE(part<ScrollList>(w.get(), "hexStrip")->font(), part<ScrollList>(w.get(), "lineView")->font());
        // The font is changed to 9 but the dialog is cancelled. The list must go by the return
        // value and stay at 24.
        w->askFont = [](QFont& f) {
            f.setPointSize(9);
            return false;
        };
        part<QAction>(w.get(), "fontDialogAction")->trigger();
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().pointSize(), 24);
    }

    void restartKeepsBoundsPanelFontAndQuickSend() {
        auto w = open();
        const QRect avail = w->screen()->availableGeometry();
        // Measured from the available area, so that the window lies fully in reach on a screen
        // with a panel or an offset origin; bounds partly off the screen could be moved at the
        // next start.
        const QRect bounds(avail.left() + 30, avail.top() + 40, 520, 380);
        w->setGeometry(bounds);
        w->setPanelWidth(130);
        part<QAction>(w.get(), "biggerAction")->trigger();
        const QFont font = part<ScrollList>(w.get(), "lineView")->font();
        // Two entries with different second values, one of them with a high index, so that losing
        // the flag or cutting the list short would show.
        w->quickSendPanel()->setItem(3, {QStringLiteral("AT+GMR"), false});
        w->quickSendPanel()->setItem(20, {QStringLiteral("last"), true});
        closeAndSave(w);

        w = open();
        QCOMPARE(w->geometry().size(), bounds.size());
        QCOMPARE(w->geometry().topLeft(), bounds.topLeft());
        QCOMPARE(w->panelWidth(), 130);
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().family(), font.family());
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->font().pointSize(), font.pointSize());
        QCOMPARE(part<ScrollList>(w.get(), "hexStrip")->font(), part<ScrollList>(w.get(), "lineView")->font());
        QCOMPARE(w->quickSendPanel()->item(3).text, QStringLiteral("AT+GMR"));
        QVERIFY(!w->quickSendPanel()->item(3).appendCR);
        QCOMPARE(w->quickSendPanel()->button(3)->caption(), QStringLiteral("AT+GMR"));
        QCOMPARE(w->quickSendPanel()->item(20).text, QStringLiteral("last"));

        // Quitting collapsed keeps the width stored before.
        w->toggleSidePanel();
        QCOMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);
        closeAndSave(w);
        QVERIFY(iniText(data->path()).contains("controlPanelWidth=130"));
        w = open();
        QCOMPARE(w->panelWidth(), 130);
    }

    // Starts with stored bounds far outside any screen and a size of 3 by 2, and expects each
    // window to come up where it can be seen and taken hold of.
    void boundsOffEveryScreenStillShowEveryWindow() {
        {
            // The block ends the life of the file object, which flushes and closes it. Only then
            // may open() read the settings.
            QFile f(data->path() + QStringLiteral("/settings.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray ini;
            for (const char* s : {"f_main_0", "f_settings", "f_settings_0", "f_filter_0",
                                  "f_messages_0"})
                ini += QByteArray("[") + s + "]\nleft=-30000\ntop=40000\nwidth=3\nheight=2\n";
            // Far wider than the window could be. The value must be dropped as a whole and not cut
            // to the largest possible width: the last check expects 88.
            ini += "[f_main_0]\ncontrolPanelWidth=100000\n";
            f.write(ini);
        }
        auto w = open();
        const QRect avail = w->screen()->availableGeometry();
        for (QWidget* win : std::initializer_list<QWidget*>{w.get(), w->settingsWindow, w->filterWindow,
                                                            w->messagesWindow, w->graphWindow}) {
            win->show();
            const QRect g = win->geometry();
            const QString name = QString::fromLatin1(win->metaObject()->className());
            // Part of its title bar on the screen, and no smaller than it can be.
            QVERIFY2(g.intersected(avail).width() >= std::min(100, g.width()), qPrintable(name));
            // One of the two upper corners, taken one pixel inward, has to be on the screen, which
            // leaves a piece of the upper edge in reach of the mouse.
            QVERIFY2(avail.contains(QPoint(g.left() + 1, g.top() + 1)) ||
                         avail.contains(QPoint(g.right() - 1, g.top() + 1)),
                     qPrintable(name));
            // The larger of the set minimum and the layout's own hint, for width and height
            // separately, as a window may have only one of them.
            const QSize least = win->minimumSize().expandedTo(win->minimumSizeHint());
            QVERIFY2(g.width() >= least.width() && g.height() >= least.height(),
                     qPrintable(name + QStringLiteral(" %1x%2 least %3x%4").arg(g.width()).arg(g.height()).arg(least.width()).arg(least.height())));
        }
        // An impossible panel width leaves the designed one.
        QCOMPARE(w->panelWidth(), 88);
    }

    void modemBoxesStayWholeAtTheMinimumWidth() {
        auto w = open();
        // Tunneling brings up a fifth box, which makes this the tightest case for the row at the
        // minimum width.
        w->settingsWindow->tunnelingBox->setChecked(true);
        w->resize(w->minimumSize());
        QTRY_COMPARE(w->width(), 200);
        QTRY_VERIFY(part<QCheckBox>(w.get(), "tunnelBox")->isVisible());
        QList<QRect> boxes;
        for (QCheckBox* b : {part<QCheckBox>(w.get(), "rtsBox"), part<QCheckBox>(w.get(), "ctsBox"), part<QCheckBox>(w.get(), "dtrBox"), part<QCheckBox>(w.get(), "dsrBox"),
                             part<QCheckBox>(w.get(), "tunnelBox")}) {
            const QRect g = b->geometry();
            // The boxes are placed in the list's coordinates, so the list's area is taken from (0,
            // 0) and not from its own geometry in the window.
            QVERIFY2(QRect(QPoint(0, 0), part<ScrollList>(w.get(), "lineView")->size()).contains(g),
                     qPrintable(b->text()));
            // Each box is compared with those before it, which covers every pair once: ten for the
            // five boxes.
            for (const QRect& other : boxes)
                QVERIFY2(!other.intersects(g), qPrintable(b->text()));
            boxes << g;
        }
        screenshot(w.get(), "main-minimum-size.png");
    }

    // The modem boxes take the list's font: each font command places them
    // again, every caption whole, apart and left of the list's scroll bar.
    void modemBoxesArePlacedAgainWhenTheFontChanges() {
        auto w = open();
        const ScrollList* list = part<ScrollList>(w.get(), "lineView");
        // Checks the four boxes as they stand now and is called after each font change. A failing
        // QVERIFY2 leaves only this lambda, so the test goes on to the next font; the text passed
        // in tells the failures apart.
        const auto check = [&](const char* after) {
            QList<QRect> boxes;
            for (const char* name : {"rtsBox", "ctsBox", "dtrBox", "dsrBox"}) {
                const QCheckBox* b = part<QCheckBox>(w.get(), name);
                const QString what = QLatin1String(after) + QLatin1Char(' ') + b->text();
                const QRect g = b->geometry();
                QVERIFY2(g.left() >= 0 && g.top() >= 0 && g.bottom() < list->height(),
                         qPrintable(what));
                // The right edge has to stay clear of the strip that the scroll bar takes at the
                // list's right side, not merely inside the list.
                QVERIFY2(g.right() < list->width() - ScrollListStore::scrollBarWidth,
                         qPrintable(what));
                // The least width that shows the caption whole: text, tick box and the gap between
                // them, each asked from the current font and style. With a text of 30, a tick box
                // of 13 and a gap of 6 the box needs 49 pixels.
                const int caption =
                    QFontMetrics(b->font()).horizontalAdvance(b->text()) +
                    b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
                    b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
                QVERIFY2(
                    g.width() >= caption,
                    qPrintable(what + QStringLiteral(": %1 < %2").arg(g.width()).arg(caption)));
                for (const QRect& other : boxes)
                    QVERIFY2(!other.intersects(g), qPrintable(what));
                boxes << g;
            }
        };
        check("at first");
        for (int i = 0; i < 6; ++i)
            part<QAction>(w.get(), "biggerAction")->trigger();
        // Shows that the boxes took over the new font; without this, the placement check could
        // pass with boxes that had stayed small.
        QCOMPARE(part<QCheckBox>(w.get(), "rtsBox")->font().pointSize(), list->font().pointSize());
        check("after Bigger");
        w->askFont = [](QFont& f) {
            f.setPointSize(24);
            return true;
        };
        part<QAction>(w.get(), "fontDialogAction")->trigger();
        QCOMPARE(part<QCheckBox>(w.get(), "rtsBox")->font().pointSize(), 24);
        check("after the font dialog");
        screenshot(w.get(), "main-big-font.png");
    }

    void scrolledUpDuringAFloodTheViewStays() {
        // Declared before the window, so it is destroyed after it and the device outlives the
        // session that has it open.
        PtyPair dev;
        auto w = open();
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        QByteArray burst;
        for (int i = 0; i < 300; ++i)
            burst += "first " + QByteArray::number(i) + "\r";
        QVERIFY(dev.write(burst));
        // Waits for the last line of the burst. If lines were still coming in, the position noted
        // below would not belong to a settled list.
        QTRY_VERIFY(lastEndsWith(part<ScrollList>(w.get(), "lineView"), "first 299"));
        part<ScrollList>(w.get(), "lineView")->setFocus();
        // Twenty steps up take the current line away from the end, so the list is no longer
        // following new lines.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_Up);
        // Renders the list now, so that the rows read next belong to a view that has been painted
        // with the new position.
        part<ScrollList>(w.get(), "lineView")->grab();
        // The line's text is kept and not its index. The user must go on seeing the same lines,
        // whatever index they have after the flood.
        const QByteArray current = part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->itemIndex());
        const QByteArray top = part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->visibleFirst());

        burst.clear();
        for (int i = 0; i < 2000; ++i)
            burst += "flood " + QByteArray::number(i) + "\r";
        QVERIFY(dev.write(burst));
        QTRY_VERIFY(lastEndsWith(part<ScrollList>(w.get(), "lineView"), "flood 1999"));
        part<ScrollList>(w.get(), "lineView")->grab();
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->itemIndex()), current);
        QCOMPARE(part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->visibleFirst()), top);
        // All 2000 flood lines came in below the view, so at least that many must be counted
        // there.
        QVERIFY(part<ScrollList>(w.get(), "lineView")->linesBelow() >= 2000);
        screenshot(w.get(), "main-scrolled-up.png");

        // End returns to the newest line, and from there the list must follow again: the line sent
        // next has to be the last visible one.
        QTest::keyClick(part<ScrollList>(w.get(), "lineView"), Qt::Key_End);
        QVERIFY(dev.write("after End\r"));
        QTRY_VERIFY(lastEndsWith(part<ScrollList>(w.get(), "lineView"), "after End"));
        part<ScrollList>(w.get(), "lineView")->grab();
        QVERIFY(part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->visibleLast()).endsWith("after End"));
    }

    void utf8DeviceLinesShowTheirSignsAndTypedKeysGoOutAsUtf8() {
        // Stored in f_main by Apply, read by the next start.
        {
            // The first run lives in its own block. It is closed and saved before the second
            // window reads the same directory.
            auto w = open();
            QCOMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Windows1252);
            // Index 1 is UTF-8 and index 0 Windows-1252, as the checks after the restart and after
            // the later switch show.
            w->settingsWindow->textEncodingBox->setCurrentIndex(1);
            QVERIFY(w->settingsWindow->applySettings());
            closeAndSave(w);
            QVERIFY(iniText(data->path()).contains("[f_main]"));
            QVERIFY(iniText(data->path()).contains("text_encoding=utf-8"));
        }
        PtyPair dev;
        auto w = open();
        QCOMPARE(w->settingsWindow->textEncodingBox->currentText(), QStringLiteral("UTF-8"));
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->toggleMonitoring();
        QVERIFY(w->session->port1.isOpen());
        QTRY_COMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Utf8);
        // The same text as UTF-8 and as the one Windows-1252 byte: the sign,
        // and a byte that is no part of a UTF-8 sign.
        QVERIFY(dev.write("23.5 \xC2\xB0" "C\r23.5 \xB0" "C\rend\r"));
        QTRY_VERIFY(lastEndsWith(part<ScrollList>(w.get(), "lineView"), "end"));
        {
            // Counted from the end: count - 1 is "end", count - 2 the line with the single byte,
            // count - 3 the UTF-8 line. Lines shown earlier do not matter this way.
            auto* view = part<ScrollList>(w.get(), "lineView");
            QVERIFY(view->displayText(view->lines().at(view->count() - 3))
                        .endsWith(QStringLiteral("23.5 ") + QChar(0x00B0) + QLatin1Char('C')));
            // B0 alone cannot begin a UTF-8 sequence, so it is shown by its value and neither
            // dropped nor turned into the sign.
            QVERIFY(view->displayText(view->lines().at(view->count() - 2))
                        .endsWith(QStringLiteral("23.5 {#B0}C")));
        }
        // Cuts the two rows out of a picture of the list, to compare what is painted and not only
        // what displayText() returns. Called again after the encoding changes.
        const auto rowImages = [&] {
            const QImage img = part<ScrollList>(w.get(), "lineView")->grab().toImage();
            const int h = part<ScrollList>(w.get(), "lineView")->lineHeight();
            // Rows from the bottom: "end", the Windows-1252 line, the UTF-8 line.
            const int x0 = QFontMetrics(part<ScrollList>(w.get(), "lineView")->font())
                               .horizontalAdvance(QStringLiteral("00:00:00> "));
            const int width = img.width() - 10 - x0;
            // The lowest row holds "end". With a row height of 16 in a picture 300 high it starts
            // at 284, the single-byte line at 268 and the UTF-8 line at 252.
            const QImage one = img.copy(x0, img.height() - 2 * h, width, h);
            const QImage utf8 = img.copy(x0, img.height() - 3 * h, width, h);
            return std::make_pair(utf8, one);
        };
        auto [utf8, one] = rowImages();
        QVERIFY(utf8 != one);
        screenshot(part<ScrollList>(w.get(), "lineView"), "main-utf8.png");
        // Read as Windows-1252 the UTF-8 line shows two characters for the sign.
        w->settingsWindow->textEncodingBox->setCurrentIndex(0);
        QTRY_COMPARE(part<ScrollList>(w.get(), "lineView")->encoding(), TextEncoding::Windows1252);
        // Fills the same two images again. In the new encoding one row has an extra character
        // before the sign, so they must differ still.
        std::tie(utf8, one) = rowImages();
        QVERIFY(utf8 != one);
        QVERIFY(part<ScrollList>(w.get(), "lineView")
                    ->displayText(part<ScrollList>(w.get(), "lineView")->lines().at(
                        part<ScrollList>(w.get(), "lineView")->count() - 3))
                    .endsWith(QStringLiteral("23.5 ") + QChar(0x00C2) + QChar(0x00B0) +
                              QLatin1Char('C')));

        // The logs keep the bytes: the stored lines are as received.
        QVERIFY(part<ScrollList>(w.get(), "lineView")->lines().at(part<ScrollList>(w.get(), "lineView")->count() - 3).endsWith("23.5 \xC2\xB0" "C"));

        // Typed keys go out as UTF-8 while it is chosen.
        w->settingsWindow->textEncodingBox->setCurrentIndex(1);
        // Run by hand between the choice and the typing, so that the key is sent in the encoding
        // just chosen without waiting for the timer.
        w->onScreenTick();
        QTest::keyClicks(part<ScrollList>(w.get(), "lineView"), QString(QChar(0x00B0)));
        QCOMPARE(dev.read(2, 3000), QByteArray("\xC2\xB0"));
        w->settingsWindow->textEncodingBox->setCurrentIndex(0);
        w->onScreenTick();
        QTest::keyClicks(part<ScrollList>(w.get(), "lineView"), QString(QChar(0x00B0)));
        // The same key gives a single byte now, B0 in place of C2 B0.
        QCOMPARE(dev.read(1, 3000), QByteArray("\xB0"));
    }
};

// Supplies main() with the application object and runs the slots in the order of their
// declaration. The moc output is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(MainWindowLayoutTest)
#include "mainwindow_layout_test.moc"
