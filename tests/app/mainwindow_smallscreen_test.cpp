// Every window on a small screen (960 x 600 logical pixels: 1920 x 1200 at
// scale 2 under Xvfb), also from places kept on
// a larger one: the window lies whole on the screen, and every control in it
// is shown whole inside its parent. Under a dark Fusion palette every kind
// of line in the real window reads at 4.5:1. Set QUILLON_SCREENSHOT_DIR to
// keep pictures of the windows.
#include "core/display/storedline.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/aboutdialog.h"
#include "tests/util/windowparts.h"

#include <QFile>
#include <QPainter>
#include <QStyleFactory>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QtTest>

// Opens the program's windows one at a time on a small screen and measures, widget by widget, that
// nothing sticks out, then measures in a picture of the line list how well its text stands out
// from a dark background. Before each test or data row, init() builds a main window over a
// temporary folder whose settings place it mostly off the screen, and cleanup() takes both down.
// checkWhole() holds the layout rules; the table-driven test picks a window, opens it and hands it
// over. The palette test builds its window a second time, so that it is made under the dark
// colours.
class MainWindowSmallScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> data;
    // Declared after the folder it works in, so it is also destroyed before it.
    std::unique_ptr<MainWindow> w;

    // Checks the outer frame against the usable part of the screen, then the shown widgets against
    // their direct parents. A failed check returns from this helper alone, so the caller still
    // goes on to close the window.
    void checkWhole(QWidget* window) {
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY2(screen.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1: %2,%3 %4x%5 on %6x%7")
                                .arg(window->windowTitle())
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
        int shown = 0;
        for (QWidget* c : window->findChildren<QWidget*>()) {
            // The search goes through all levels and also finds child windows, which have a frame
            // of their own and are skipped. isVisibleTo() leaves out the pages of tabs that are
            // not in front, so one call covers just the current tab.
            if (c->window() != window || !c->isVisibleTo(window)) continue;
            const QString what = window->windowTitle() + QLatin1Char('/') +
                                 QLatin1String(c->metaObject()->className()) + QLatin1Char(' ') +
                                 c->objectName();
            QVERIFY2(!c->size().isEmpty(), qPrintable(what + QStringLiteral(" has no size")));
            // A page in a scroll area is reached by scrolling: only the area must be whole.
            const auto* area = qobject_cast<QScrollArea*>(c->parentWidget()->parentWidget());
            // A scroll area holds its page inside a viewport, hence the step up over two parents.
            // The controls on the page are still checked against the page. For a direct child of a
            // window without a parent the cast gets null and yields null.
            if (area && area->widget() == c) continue;
            QVERIFY2(c->parentWidget()->rect().contains(c->geometry()),
                     qPrintable(what + QStringLiteral(" cut by its parent")));
            ++shown;
        }
        // Keeps the test from passing on an empty window: at least four widgets must have been
        // measured.
        QVERIFY(shown > 3);
    }

private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        // The main window as it was left on a large screen.
        QFile ini(data->filePath(QStringLiteral("settings.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The right edge comes to 700 + 1500 = 2200 and the bottom to 500 + 1000 = 1500, far
        // beyond 960 x 600, so the window has to be both moved and shrunk to fit.
        ini.write("[f_main_0]\nleft=700\ntop=500\nwidth=1500\nheight=1000\n");
        ini.close();
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        // Swallows the messages, since nobody is there to close a box during the run.
        w->showMessage = [](QMessageBox::Icon, const QString&) {};
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() {
        // The window goes first, while the folder it was given still exists.
        w.reset();
        data.reset();
    }

    // The "window" column must be "main" or a name from the table in the test; the row title is
    // just for the report. A tab of -1 leaves the tabs alone. The settings window has a row for
    // each tab because a hidden page is not measured.
    void everyWindowLiesWholeOnTheScreen_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("tab");
        QTest::newRow("main") << "main" << -1;
        QTest::newRow("settings, Ports") << "settings" << 0;
        QTest::newRow("settings, Logging") << "settings" << 1;
        QTest::newRow("settings, Misc") << "settings" << 2;
        QTest::newRow("prepared messages") << "messages" << -1;
        QTest::newRow("graph") << "graph" << -1;
        QTest::newRow("filter") << "filter" << -1;
        QTest::newRow("about") << "about" << -1;
        QTest::newRow("send string") << "sendString" << -1;
    }
    void everyWindowLiesWholeOnTheScreen() {
        QFETCH(QString, window);
        QFETCH(int, tab);
        const QRect screen = w->screen()->availableGeometry();
        // On a larger screen the checks could pass without proving anything, so the test fails
        // there at once.
        QVERIFY2(screen.width() <= 960 && screen.height() <= 600,
                 qPrintable(QStringLiteral("not a small screen: %1x%2").arg(screen.width()).arg(screen.height())));
        if (window == QLatin1String("main")) {
            checkWhole(w.get());
            return;
        }
        // Ties a row's name to its window and to the main window's action that opens it. A null
        // action marks a dialog that is opened directly.
        struct Opened {
            const char* name;
            QWidget* window;
            const char* action;
        };
        const Opened all[] = {
            {"settings", w->settingsWindow, "settingsAction"},
            {"messages", w->messagesWindow, "messagesAction"},
            {"graph", w->graphWindow, "graphAction"},
            {"filter", w->filterWindow, "filterAction"},
            {"about", w->aboutDialog, nullptr},
            {"sendString", w->sendStringDialog, nullptr},
        };
        for (const Opened& o : all) {
            if (window != QLatin1String(o.name)) continue;
            // open() returns at once, where exec() would hold the test until the dialog is closed.
            // The cast relies on entries without an action being dialogs.
            if (!o.action) {
                // Dialogs centre themselves over the main window.
                static_cast<QDialog*>(o.window)->open();
            } else {
                // Left last time far right and low on a larger screen.
                o.window->setGeometry(screen.right() - 100, screen.bottom() - 100, o.window->width() + 300,
                                      o.window->height() + 200);
                // The page has to be in front before checkWhole() runs, or its controls would be
                // passed over.
                if (tab >= 0) w->settingsWindow->tabs->setCurrentIndex(tab);
                // Opening has to bring the window back. On a 960 x 600 screen starting at 0,0 the
                // right and bottom pixels are 959 and 599, so the window was just put at 859,499
                // with little more than a corner in view.
                part<QAction>(w.get(), o.action)->trigger();
            }
            QVERIFY(QTest::qWaitForWindowExposed(o.window));
            checkWhole(o.window);
            o.window->close();
            return;
        }
        // Reached when a row's name matches no entry, so a mistyped name fails instead of passing
        // unchecked.
        QFAIL("no such window");
    }

    void darkPaletteLinesReadInTheWindow() {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
        dark.setColor(QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
        dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
        dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
        dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        // The style is set before the palette, because a change of style can set the colours back.
        // The application takes ownership of the style object.
        QApplication::setStyle(fusion);
        QApplication::setPalette(dark);
        // A window made under the palette, as the program starts under it.
        w.reset();
        // The old window is gone by now; assigning alone would build the new one first and have
        // both work in the same folder for a moment.
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->showMessage = [](QMessageBox::Icon, const QString&) {};
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* list = part<ScrollList>(w.get(), "lineView");
        // One line without a marker, one for each of the three marker bytes after the time stamp,
        // and an error. The literal before AT is split because A is a hex digit and would be read
        // as part of the \x escape.
        const QList<QByteArray> lines = {"12:00:00> Monitoring started.", "12:00:00> \x03" "AT",
                                         "12:00:00> \x01OK 23.5", "12:00:00> ERROR: no answer",
                                         "12:00:00> \x02OK 17.0"};
        for (const QByteArray& line : lines)
            list->add(line);
        const QImage img = list->grab().toImage();
        const QFontMetrics fm(list->font());
        const int rowHeight = list->lineHeight();
        for (int k = 0; k < lines.size(); ++k) {
            // Newest at the bottom; the text right of the time stamp.
            const int top = img.height() - (lines.size() - k) * rowHeight;
            const int from = 2 + fm.horizontalAdvance(QStringLiteral("12:00:00> "));
            const QColor background = img.pixelColor(img.width() - 12, top + rowHeight / 2);
            // 1 is the lowest contrast there is. The best pixel counts, because smoothed glyph
            // edges blend into the background and just the core of a stroke shows the real text
            // colour.
            double best = 1;
            for (int y = top + 1; y < top + rowHeight - 1; ++y)
                for (int x = from; x < from + fm.horizontalAdvance(QStringLiteral("OK")); ++x)
                    best = std::max(best, ContrastRatio(img.pixelColor(x, y), background));
            // By the WCAG formula, the palette's E0E0E0 text on its 3D3D3D base gives about 8.2:1,
            // while a plain navy (0, 0, 128) there would give about 1.5:1 and fail.
            QVERIFY2(best >= 4.5, qPrintable(QString::fromLatin1(lines[k]) +
                                             QStringLiteral(": %1:1").arg(best, 0, 'f', 2)));
        }
        if (const QByteArray dir = qgetenv("QUILLON_SCREENSHOT_DIR"); !dir.isEmpty()) {
            const QString at = QString::fromLocal8Bit(dir) + QLatin1Char('/');
            w->grab().save(at + QStringLiteral("dark-main.png"));
            w->settingsWindow->show();
            QVERIFY(QTest::qWaitForWindowExposed(w->settingsWindow));
            w->settingsWindow->grab().save(at + QStringLiteral("dark-settings.png"));
            part<QAction>(w.get(), "messagesAction")->trigger();
            QVERIFY(QTest::qWaitForWindowExposed(w->messagesWindow));
            w->messagesWindow->grab().save(at + QStringLiteral("dark-messages.png"));
            part<QAction>(w.get(), "graphAction")->trigger();
            QVERIFY(QTest::qWaitForWindowExposed(w->graphWindow));
            w->graphWindow->grab().save(at + QStringLiteral("dark-graph.png"));
            // Window id 0 means the whole screen, so this picture shows the open windows as they
            // overlap.
            QPixmap screen = w->screen()->grabWindow(0);
            screen.save(at + QStringLiteral("dark-screen.png"));
        }
        // The palette belongs to the application and would outlive this window, so it is set back
        // to the default.
        QApplication::setPalette(QPalette());
    }
};

// Makes the QApplication and runs the private slots as tests. The moc include below it is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(MainWindowSmallScreenTest)
#include "mainwindow_smallscreen_test.moc"
