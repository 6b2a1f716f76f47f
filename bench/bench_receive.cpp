// The receive path without a port: seeded line-structured chunks go through
// the session's line assembly, stamping, log buffer and drain (text-log batch,
// lines for the view), as the program does them. Reports MB/s and lines/s.
#include "tests/util/plainlivesettings.h"
#include "core/session/session.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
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

// Chunks through the session as a read hands them over, drained every few
// hundred kilobytes as the screen tick would; arg 1 turns the text and binary
// logs on (into a temporary folder), arg 2 off leaves the lines without a
// view, as the headless logger does.
void ReceiveThroughSession(benchmark::State& state) {
    int lines = 0;
    const QList<QByteArray> chunks = makeChunks(16 << 20, int(state.range(0)), &lines);
    qsizetype bytes = 0;
    for (const QByteArray& c : chunks)
        bytes += c.size();

    QTemporaryDir dir;
    PlainLiveSettings settings;
    settings.folder = dir.path();
    settings.logText = settings.logBinary = state.range(1) != 0;
    Session session(settings);
    qsizetype shown = 0, batchBytes = 0;
    if (state.range(2) != 0)
        QObject::connect(&session, &Session::linesReady,
                         [&](const QList<QByteArray>& l) { shown += l.size(); });
    QObject::connect(&session, &Session::textBatch,
                     [&](const QByteArray& b) { batchBytes += b.size(); });
    const int drainEvery = std::max(1, (256 << 10) / int(state.range(0)));

    for (auto _ : state) {
        int n = 0;
        for (const QByteArray& c : chunks) {
            session.receiver().receiveChunk(c);
            if (++n % drainEvery == 0) session.drain();
        }
        session.drain();
    }
    if (session.logBuffer.dropped() != 0) state.SkipWithError("lines were dropped");
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * lines, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(batchBytes);
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(ReceiveThroughSession)
    ->Args({256, 0, 1})
    ->Args({4096, 0, 1})
    ->Args({4096, 1, 1})
    ->Args({4096, 1, 0})
    // A port reader's gathered batch, as the session takes it in a flood.
    ->Args({65536, 1, 1})
    ->Args({65536, 1, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
