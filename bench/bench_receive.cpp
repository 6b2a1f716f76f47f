// The receive path without a port: seeded line-structured chunks go through
// line assembly, stamping into the log buffer and the drain that builds the
// text-log batch, as the program does them. Reports MB/s and lines/s.
#include "tests/util/plainlivesettings.h"
#include "app/presentation.h"
#include "app/receivepipeline.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

// Lines of 20 to 80 printable characters, half of them numeric columns,
// ended by CR LF, cut into chunks of the size a flood arrives in.
QList<QByteArray> makeChunks(qsizetype totalBytes, int chunkSize, int* lines) {
    QRandomGenerator rng(1);
    QByteArray all;
    all.reserve(totalBytes + 100);
    *lines = 0;
    while (all.size() < totalBytes) {
        const int n = *lines;
        QByteArray line = QByteArray::number(n) + ' ';
        if (n % 2)
            line += "T=" + QByteArray::number(rng.bounded(1000) / 10.0) +
                    ";H=" + QByteArray::number(rng.bounded(100)) + " 12 34.5 99";
        const int want = 20 + int(rng.bounded(61));
        while (line.size() < want)
            line += char('a' + rng.bounded(26));
        all += line.left(want) + "\r\n";
        ++*lines;
    }
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < all.size(); at += chunkSize)
        chunks << all.mid(at, chunkSize);
    return chunks;
}

class NoFilter : public LineFilter {
public:
    void CollectLine(const QByteArray&, const QByteArray&) override {}
    bool IsIgnored(const QByteArray&) override { return false; }
    bool IgnoreEmptyLines() const override { return false; }
    bool IgnoreDuplicates() const override { return true; }
};

void ReceiveToLogBatch(benchmark::State& state) {
    int lines = 0;
    const QList<QByteArray> chunks = makeChunks(16 << 20, int(state.range(0)), &lines);
    qsizetype bytes = 0;
    for (const QByteArray& c : chunks)
        bytes += c.size();

    TBlockSerial port1, port2;
    PlainLiveSettings settings;
    TZEM_LogBuffer log;
    log.setSize(4096);
    LineStamper stamper;
    log.OnLog = [&](QObject*, QByteArray& t) { stamper.Stamp(t, true, false); };
    NoFilter filter;
    qsizetype batchBytes = 0, shown = 0;
    auto drain = [&] {
        const QByteArray batch =
            PresentLines(log.PopAll(), filter, [&](const QByteArray&) { ++shown; });
        batchBytes += batch.size();
    };
    HourlyLogs logs(settings);
    ReceivePipeline rx(port1, port2, settings, log, logs);
    QObject::connect(&rx, &ReceivePipeline::backlog, drain);

    for (auto _ : state) {
        for (const QByteArray& c : chunks)
            rx.ReceiveChunk(c);
        drain();
    }
    if (log.Dropped() != 0) state.SkipWithError("lines were dropped");
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * lines * 2, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(batchBytes);
}
BENCHMARK(ReceiveToLogBatch)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
