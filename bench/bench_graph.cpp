// The graph window under a flood: 1,000,000 lines with four numeric columns
// go through feedLine into the chart while the window is shown (offscreen),
// with the event loop run every 10 ms as the program's screen tick would, so
// the chart paints at the rate Qt coalesces its repaints. Reports lines/s and
// the paints that happened. A second benchmark forces one paint per
// iteration of a full chart (four lines of 500 points) to give the paint cost.
#include "gui/graph/linechart.h"
#include "gui/graph/graphwindow.h"
#include "core/settings/settingsstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 1000000;

// Lines like "123 45.6 1F -0.75", varied so every value moves the scale.
QList<QByteArray> makeLines() {
    QRandomGenerator rng(11);
    QList<QByteArray> lines;
    for (int i = 0; i < 4096; ++i)
        lines << QByteArray::number(rng.bounded(100000)) + ' ' +
                     QByteArray::number(rng.bounded(1000) / 10.0, 'f', 1) + ' ' +
                     QByteArray::number(rng.bounded(256), 16).toUpper() + ' ' +
                     QByteArray::number(rng.bounded(200) / 100.0 - 1, 'f', 2);
    return lines;
}

struct GraphUnderTest {
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
    QWidget main;
    std::unique_ptr<GraphWindow> graph;

    GraphUnderTest() {
        store.write(QStringLiteral("f_settings_0"),
                    {{QStringLiteral("count"), QStringLiteral("4")},
                     {QStringLiteral("li0"), QStringLiteral("Col0, Decimal, 0000FF")},
                     {QStringLiteral("li1"), QStringLiteral("Col1, Float, FF0000")},
                     {QStringLiteral("li2"), QStringLiteral("Col2, Hex, 008000")},
                     {QStringLiteral("li3"), QStringLiteral("Col3, Float, 800080")}});
        graph = std::make_unique<GraphWindow>(&main, store, 0);
        graph->show();
        QCoreApplication::processEvents();
    }
};

void FeedLines(benchmark::State& state) {
    const QList<QByteArray> lines = makeLines();
    GraphUnderTest g;
    LineChart& chart = *g.graph->chart;
    int paints = 0;
    double seconds = 0;
    for (auto _ : state) {
        const int before = chart.paintCount();
        QElapsedTimer clock;
        clock.start();
        qint64 nextTick = 10;
        for (int i = 0; i < kLines; ++i) {
            g.graph->feedLine(lines[i & 4095]);
            if ((i & 255) == 0 && clock.elapsed() >= nextTick) {
                QCoreApplication::processEvents();
                nextTick = clock.elapsed() + 10;
            }
        }
        QCoreApplication::processEvents();
        seconds += clock.nsecsElapsed() / 1e9;
        paints += chart.paintCount() - before;
    }
    if (chart.data().newest(1) == 0 && chart.data().newest(3) == 0)
        state.SkipWithError("nothing reached the chart");
    state.counters["lines/s"] =
        benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["paints"] = paints;
    state.counters["paints/s"] = paints / seconds;
}
BENCHMARK(FeedLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PaintFullChart(benchmark::State& state) {
    const QList<QByteArray> lines = makeLines();
    GraphUnderTest g;
    for (int i = 0; i < 500; ++i)
        g.graph->feedLine(lines[i]);
    LineChart& chart = *g.graph->chart;
    for (auto _ : state)
        chart.repaint();
    state.counters["paints/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(QStringLiteral("%1x%2").arg(chart.width()).arg(chart.height()).toStdString());
}
BENCHMARK(PaintFullChart)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
