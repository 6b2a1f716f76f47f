// Line errors in the window: the status bar's figure, the line and its mark
// on the scroll bar for a port that counts them; nothing for one that does not.
#include "gui/display/scrolllist.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/settings/settingswindow.h"
#include "tests/util/lineerrordevice.h"
#include "tests/util/ptypair.h"
#include "tests/util/windowparts.h"

#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class LineErrorsWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aCountingPortShowsEveryRise() {
        QTemporaryDir data;
        MainWindow w(0, data.path());
        w.createAuxiliaryWindows();
        w.resize(760, 520);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The factory ignores the port name and gives the device away as a unique_ptr, so "uart"
        // need not exist and this pointer only watches. The test uses it only during the first
        // monitoring run.
        LineErrorDevice* device = nullptr;
        w.session->port1.setBackendFactory([&device](const QString&) {
            auto d = std::make_unique<LineErrorDevice>();
            device = d.get();
            return d;
        });
        w.settingsWindow->portBox->setEditText(QStringLiteral("uart"));
        w.toggleMonitoring();
        QVERIFY(w.session->port1.isOpen() && device);
        auto* figure = part<QLabel>(&w, "lineErrorsLabel");
        QTRY_VERIFY(figure->isVisible());
        QCOMPARE(figure->text(), QStringLiteral("Line errors: 0"));

        // Both counts are in place before the push, so the data cannot arrive ahead of them. The
        // label shows their sum, 3 + 1 = 4.
        device->counts.overrun = 3;
        device->counts.parity = 1;
        device->push("first\n");
        QTRY_COMPARE_WITH_TIMEOUT(figure->text(), QStringLiteral("Line errors: 4"), 3000);
        auto* list = part<ScrollList>(&w, "lineView");
        int row = -1;
        // The macro evaluates its expression anew on each try, so the lambda is called in place
        // and rescans the list until the line appears. With no break in the loop, row ends as the
        // last match, and the mark must sit there.
        QTRY_VERIFY([&] {
            for (int i = 0; i < list->count(); ++i)
                if (list->lines().at(i).endsWith("Line errors: 3 overruns, 1 parity error (total 4)"))
                    row = i;
            return row >= 0;
        }());
        const auto redMarkAt = [&] {
            list->grab(); // marks are found as the list paints
            for (const auto& [at, color] : list->marks())
                if (at == row && color == 0x0000FF) return true;
            return false;
        };
        QTRY_VERIFY(redMarkAt());
        w.toggleMonitoring();

        // A pseudo-terminal counts nothing: no figure.
        PtyPair pty;
        // The swap is made while monitoring is stopped, so the next start opens the
        // pseudo-terminal and not the fake device. The label is the one that was visible before,
        // so it has to be hidden again.
        w.session->port1.setBackendFactory({});
        w.settingsWindow->portBox->setEditText(pty.slavePath());
        w.toggleMonitoring();
        QVERIFY(w.session->port1.isOpen());
        QTRY_VERIFY(!figure->isVisible());
        w.toggleMonitoring();
    }
};

QTEST_MAIN(LineErrorsWindowTest)
#include "lineerrors_window_test.moc"
