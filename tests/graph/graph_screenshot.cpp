// Saves a picture of the graph window plotting three series of lines shaped
// like the demo device's: graph_screenshot OUT.png [DATA_DIR]
#include "gui/graph/graphwindow.h"

#include "gui/graph/linechart.h"
#include "core/settings/settingsstore.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

// Exits with 0 when the picture was saved, 1 when saving failed and 2 without an output path.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: graph_screenshot OUT.png\n");
        return 2;
    }
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    // Written before the window is constructed with this store, so that it can find the three
    // series there.
    store.write(QStringLiteral("f_settings_0"),
                {{QStringLiteral("count"), QStringLiteral("3")},
                 {QStringLiteral("li0"), QStringLiteral("Col0, Decimal, 008000")},
                 {QStringLiteral("li1"), QStringLiteral("Col1, Float, FF0000")},
                 {QStringLiteral("li2"), QStringLiteral("Col2, Decimal, 0000FF")}});
    QWidget main;
    GraphWindow graph(&main, store, 0);
    graph.resize(700, 380);
    graph.show();

    // A fixed seed repeats the same data on every run, which keeps pictures comparable.
    QRandomGenerator rng(3);
    double temp = 22, humidity = 45, pressure = 1013;
    for (int n = 0; n < 900; ++n) {
        QByteArray line;
        if (n % 2 == 0) {
            temp += rng.generateDouble() * 0.1 - 0.05;
            humidity += rng.generateDouble() * 0.6 - 0.3;
            pressure += rng.generateDouble() * 0.2 - 0.1;
            line = "T=" + QByteArray::number(temp, 'f', 2) +
                   ";H=" + QByteArray::number(humidity, 'f', 1) +
                   ";P=" + QByteArray::number(pressure, 'f', 1);
        } else {
            // The value stays between 5 and 97: 50 plus or minus 45, plus noise below 2.
            const double wave = 50.0 + 45.0 * std::sin(n * 0.05) + 2.0 * rng.generateDouble();
            // The first number counts from 0 to 119 over the odd lines and then restarts: n = 239
            // gives 119, n = 241 gives 0.
            line = QByteArray::number(n / 2 % 120) + ' ' + QByteArray::number(wave, 'f', 1) + ' ' +
                   QByteArray::number(rng.bounded(100));
        }
        graph.feedLine(line);
    }
    graph.seriesList->setCurrentRow(1);
    // The delay lets the event loop lay out and paint the window before the grab. Capturing locals
    // by reference works because exec() returns before they are destroyed.
    QTimer::singleShot(300, &app, [&] {
        const bool ok = graph.grab().save(QString::fromLocal8Bit(argv[1]));
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
