// The program driven by keys alone, as a keyboard user drives it: F6 out of
// the list into the side panel and back, the panel's commands, the context
// menu keys, Tab through every window in reading order, Escape closing each
// window, and mnemonics in the menus. Runs offscreen and on an X server.
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "gui/graph/linechart.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/sending/messageswindow.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/listbox.h"
#include "tests/util/ptypair.h"
#include "tests/util/windowparts.h"

#include <QComboBox>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QtTest>

namespace {
// A key as the keyboard gives it: through the active window, so that the
// window's shortcuts and an open menu see it first.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::activeWindow();
    QVERIFY2(target, "no active window");
    QTest::keyClick(target->windowHandle(), Qt::Key(key), mods);
}

QWidget* focused() {
    return QApplication::focusWidget();
}

QString nameOf(const QWidget* w) {
    if (!w) return QStringLiteral("(none)");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// Reading order: rows top down, within a row (one's middle inside the
// other's height) left to right.
bool readBefore(const QRect& a, const QRect& b) {
    const bool sameRow = (a.center().y() >= b.top() && a.center().y() <= b.bottom()) ||
                         (b.center().y() >= a.top() && b.center().y() <= a.bottom());
    return sameRow ? a.left() < b.left() : a.top() < b.top();
}
} // namespace

class MainWindowKeyboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<MainWindow> w;
    ScrollList* list = nullptr;

    void activate(QWidget* window) {
        window->show();
        window->raise();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->showMessage = [](QMessageBox::Icon, const QString&) {};
        w->resize(760, 720);
        activate(w.get());
        list = part<ScrollList>(w.get(), "lineView");
        QTRY_COMPARE(focused(), list);
    }
    void cleanup() {
        w.reset();
        data.reset();
    }

    void startQuickSendWriteAndConfigByKeysAlone() {
        PtyPair dev;
        w->settingsWindow->portBox->setEditText(dev.slavePath());
        w->quickSendPanel()->setItem(0, {QStringLiteral("AT"), true});
        // A folded panel opens when the keyboard goes there.
        w->toggleSidePanel();
        QCOMPARE(w->panelWidth(), MainWindow::kCollapsedPanelWidth);

        // Start: F6 into the panel, Enter; the focus is back on the list.
        press(Qt::Key_F6);
        QCOMPARE(nameOf(focused()), QStringLiteral("startButton"));
        QVERIFY(w->panelWidth() > MainWindow::kCollapsedPanelWidth);
        press(Qt::Key_Return);
        QVERIFY(w->session->isMonitoring());
        QCOMPARE(focused(), list);

        // The first quick-send button, five Tabs below Start; Space sends it.
        press(Qt::Key_F6);
        for (int i = 0; i < 5; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focused(), w->quickSendPanel()->button(0));
        press(Qt::Key_Space);
        QCOMPARE(dev.read(3, 3000), QByteArray("AT\r"));
        // F6 again: back on the list, where keys go to the device.
        press(Qt::Key_F6);
        QCOMPARE(focused(), list);
        press(Qt::Key_X);
        QCOMPARE(dev.read(1, 3000), QByteArray("x"));
        // Tab in the list is still a byte for the device.
        press(Qt::Key_Tab);
        QCOMPARE(dev.read(1, 3000), QByteArray("\t"));
        QCOMPARE(focused(), list);

        // Write, by Ctrl+Tab and four Tabs; Escape closes it again.
        press(Qt::Key_Tab, Qt::ControlModifier);
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(nameOf(focused()), QStringLiteral("writeButton"));
        press(Qt::Key_Return);
        QTRY_VERIFY(w->messagesWindow->isActiveWindow());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!w->messagesWindow->isVisible());
        QTRY_VERIFY(w->isActiveWindow());
        // Escape in the panel goes back to the list.
        press(Qt::Key_F6);
        QCOMPARE(nameOf(focused()), QStringLiteral("startButton"));
        press(Qt::Key_Escape);
        QCOMPARE(focused(), list);

        // Config through the list's menu: Shift+F10, then its mnemonic.
        press(Qt::Key_F10, Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), part<QMenu>(w.get(), "listMenu"));
        press(Qt::Key_T);
        QTRY_VERIFY(w->settingsWindow->isActiveWindow());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!w->settingsWindow->isVisible());
        QTRY_COMPARE(focused(), list);
        // Nothing of it reached the device.
        QCOMPARE(dev.read(1, 200), QByteArray());
    }

    void menuKeysOpenTheListMenuAtTheCurrentLine_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        for (const char* view : {"lineView", "hexStrip"}) {
            QTest::addRow("%s Shift+F10", view) << view << int(Qt::Key_F10) << int(Qt::ShiftModifier);
            QTest::addRow("%s Menu", view) << view << int(Qt::Key_Menu) << int(Qt::NoModifier);
        }
    }
    void menuKeysOpenTheListMenuAtTheCurrentLine() {
        QFETCH(QString, view);
        QFETCH(int, key);
        QFETCH(int, mods);
        part<QSplitter>(w.get(), "viewSplitter")->setSizes({300, 200});
        auto* target = part<ScrollList>(w.get(), qPrintable(view));
        for (int i = 0; i < 30; ++i)
            target->add("12:00:00> line " + QByteArray::number(i));
        target->setItemIndex(25);
        target->grab();
        target->setFocus();
        QTRY_COMPARE(focused(), target);
        QSignalSpy asked(target, &QWidget::customContextMenuRequested);
        press(key, Qt::KeyboardModifiers(mods));
        auto* menu = part<QMenu>(w.get(), "listMenu");
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        // Asked for at the current line (the screen may move the menu to fit).
        QCOMPARE(asked.size(), 1);
        const QRect row = target->currentLineRect();
        QVERIFY2(row.height() < target->height(), "current line out of view");
        const QPoint at = asked.first().first().toPoint();
        QVERIFY2(at.y() >= row.top() && at.y() <= row.bottom() + 1 && row.left() <= at.x(),
                 qPrintable(QStringLiteral("asked at %1,%2, row %3..%4")
                                .arg(at.x()).arg(at.y()).arg(row.top()).arg(row.bottom())));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(focused(), target);
    }

    void everyWindowTabsInReadingOrderAndClosesOnEscape_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("tab"); // the settings' tab shown
        QTest::newRow("settings, Ports") << "settings" << 0;
        QTest::newRow("settings, Logging") << "settings" << 1;
        QTest::newRow("settings, Misc") << "settings" << 2;
        QTest::newRow("prepared messages") << "messages" << -1;
        QTest::newRow("graph") << "graph" << -1;
        QTest::newRow("filter") << "filter" << -1;
    }
    void everyWindowTabsInReadingOrderAndClosesOnEscape() {
        QFETCH(QString, window);
        QFETCH(int, tab);
        QWidget* win = window == QLatin1String("settings") ? static_cast<QWidget*>(w->settingsWindow)
                       : window == QLatin1String("messages") ? static_cast<QWidget*>(w->messagesWindow)
                       : window == QLatin1String("graph")    ? static_cast<QWidget*>(w->graphWindow)
                                                             : static_cast<QWidget*>(w->filterWindow);
        if (tab >= 0) w->settingsWindow->tabs->setCurrentIndex(tab);
        activate(win);
        // The first control Tab reaches, then Tab round the window once.
        QWidget* first = win;
        do
            first = first->nextInFocusChain();
        while (first != win && !(first->isVisible() && first->isEnabled() &&
                                 (first->focusPolicy() & Qt::TabFocus)));
        QVERIFY(first != win);
        first->setFocus(Qt::TabFocusReason);
        // A tab widget hands the focus to its tab bar.
        if (first->focusProxy()) first = first->focusProxy();
        QTRY_COMPARE(focused(), first);
        // Reading order inside a page that scrolls is the page's own; between
        // such a page and what is around it, the page counts as one control.
        struct Place {
            QWidget* page = nullptr; // the scrolled page it is on, if any
            QRect inPage;            // where on that page
            QRect inWindow;          // where in the window (the page's area for a paged one)
        };
        const auto placeOf = [win](QWidget* x) {
            for (QWidget* p = x->parentWidget(); p && p != win; p = p->parentWidget()) {
                auto* area = qobject_cast<QScrollArea*>(p->parentWidget() ? p->parentWidget()->parentWidget()
                                                                          : nullptr);
                if (area && area->widget() == p)
                    return Place{p, QRect(x->mapTo(p, QPoint()), x->size()),
                                 QRect(area->mapTo(win, QPoint()), area->size())};
            }
            return Place{nullptr, {}, QRect(x->mapTo(win, QPoint()), x->size())};
        };
        QList<QWidget*> visited = {first};
        QList<Place> places = {placeOf(first)};
        for (int i = 0; i < 40; ++i) {
            press(Qt::Key_Tab);
            if (focused() == first) break;
            QVERIFY2(!visited.contains(focused()), qPrintable(nameOf(focused()) + " twice"));
            visited << focused();
            places << placeOf(focused());
            // What has the focus is in sight: a page scrolls to it.
            const QRect seen(focused()->mapTo(win, QPoint()), focused()->size());
            QVERIFY2(win->rect().intersects(seen), qPrintable(nameOf(focused()) + " out of sight"));
        }
        QCOMPARE(focused(), first);
        QVERIFY(visited.size() >= 3);
        for (int i = 1; i < visited.size(); ++i) {
            const Place& a = places[i];
            const Place& b = places[i - 1];
            const bool samePage = a.page && a.page == b.page;
            QVERIFY2(!(samePage ? readBefore(a.inPage, b.inPage) : readBefore(a.inWindow, b.inWindow)),
                     qPrintable(nameOf(visited[i - 1]) + QStringLiteral(" then ") + nameOf(visited[i])));
        }
        press(Qt::Key_Escape);
        QTRY_VERIFY(!win->isVisible());
    }

    // The hex strip opens from the list's menu by its mnemonic, F6 then
    // reaches it, and the same entry folds it again.
    void hexStripOpensAndFoldsFromTheKeyboard() {
        auto* strip = part<ScrollList>(w.get(), "hexStrip");
        auto* view = part<ScrollList>(w.get(), "lineView");
        auto* menu = part<QMenu>(w.get(), "listMenu");
        view->setFocus();
        QTRY_COMPARE(focused(), static_cast<QWidget*>(view));
        QVERIFY(strip->height() <= 2);
        for (const bool open : {true, false}) {
            press(Qt::Key_F10, Qt::ShiftModifier);
            QTRY_COMPARE(QApplication::activePopupWidget(), menu);
            QTest::keyClick(menu, Qt::Key_H);
            QTRY_VERIFY(!menu->isVisible());
            QTRY_COMPARE(strip->height() > 2, open);
            if (open) {
                press(Qt::Key_F6);
                press(Qt::Key_F6);
                QTRY_COMPARE(focused(), static_cast<QWidget*>(strip));
                view->setFocus();
                QTRY_COMPARE(focused(), static_cast<QWidget*>(view));
            }
        }
    }

    // The menus of the graph's chart and of the messages' history open from
    // the keyboard too, on the control that has the focus.
    void menuKeysOpenTheChartAndHistoryMenus_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        for (const char* window : {"graph", "messages"}) {
            QTest::addRow("%s Shift+F10", window) << window << int(Qt::Key_F10) << int(Qt::ShiftModifier);
            QTest::addRow("%s Menu", window) << window << int(Qt::Key_Menu) << int(Qt::NoModifier);
        }
    }
    void menuKeysOpenTheChartAndHistoryMenus() {
        QFETCH(QString, window);
        QFETCH(int, key);
        QFETCH(int, mods);
        const bool graph = window == QLatin1String("graph");
        QWidget* shown = graph ? static_cast<QWidget*>(w->graphWindow) : w->messagesWindow;
        QWidget* target = graph ? static_cast<QWidget*>(w->graphWindow->chart)
                                : static_cast<QWidget*>(w->messagesWindow->historyList);
        QMenu* menu = graph ? w->graphWindow->chartMenu : w->messagesWindow->historyMenu;
        shown->show();
        shown->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QVERIFY(target->focusPolicy() & Qt::TabFocus);
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(mods));
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        menu->close();
        shown->close();
    }

    void menuEntriesHaveDistinctMnemonics() {
        for (QMenu* menu : {w->graphWindow->chartMenu, w->messagesWindow->historyMenu,
                            w->filterWindow->collectMenu}) {
            QList<QKeySequence> seen;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                const QKeySequence m = QKeySequence::mnemonic(a->text());
                QVERIFY2(!m.isEmpty(), qPrintable(shownText(a)));
                QVERIFY2(!seen.contains(m), qPrintable(shownText(a)));
                seen << m;
            }
        }
        for (const char* name : {"listMenu", "fontMenu", "headerMenu"}) {
            QList<QKeySequence> seen;
            for (QAction* a : part<QMenu>(w.get(), name)->actions()) {
                if (a->isSeparator()) continue;
                const QKeySequence m = QKeySequence::mnemonic(a->text());
                QVERIFY2(!m.isEmpty(), qPrintable(shownText(a)));
                QVERIFY2(!seen.contains(m), qPrintable(shownText(a)));
                seen << m;
            }
        }
    }
};

QTEST_MAIN(MainWindowKeyboardTest)
#include "mainwindow_keyboard_test.moc"
