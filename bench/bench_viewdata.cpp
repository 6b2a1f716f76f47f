// The find bar's search over a full line view and over deep history (1 and
// 10 million lines in the view's store), and Save data as CSV of a large
// record. Run by hand; the figures go in the notes, not in tests.
#include "core/display/scrollliststore.h"
#include "core/display/storedline.h"
#include "core/filter/colorrules.h"
#include "core/graph/seriesrecord.h"
#include "core/session/linefind.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <map>
#include <memory>

namespace {
// A full view: 5000 stored lines of about 80 bytes, a match every 500 lines.
QList<QByteArray> fullView(int n) {
    QList<QByteArray> lines;
    for (int i = 0; i < n; ++i) {
        QByteArray payload = QByteArray::number(i) + " T=21.5;H=40 12 34.5 99 ";
        if (i % 500 == 250) payload += "ERROR sensor ";
        while (payload.size() < 70)
            payload += char('a' + (i + payload.size()) % 26);
        lines << "14:03:27.250> " + QByteArray(1, kMarkerPort1) + payload;
    }
    return lines;
}

void BM_FindNext(benchmark::State& state) {
    const QList<QByteArray> lines = fullView(int(state.range(0)));
    const bool hex = state.range(1) != 0;
    const FindQuery q = MakeFindQuery(hex ? QStringLiteral("45 52 52 4F 52") : QStringLiteral("error"),
                                      hex, TextEncoding::Windows1252);
    int from = -1;
    for (auto _ : state) {
        const FindResult r = FindLine(lines, q, from, FindDirection::Next);
        from = r.line;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FindNext)->Args({5000, 0})->Args({5000, 1})->Args({50000, 0})->Unit(benchmark::kMillisecond);

// A view's store of n lines as the harness sends them (20 to 80 characters,
// half numeric columns), stamped; an ERROR in every 500th. Made once per size.
const ScrollListStore& deepHistory(int n) {
    static std::map<int, std::unique_ptr<ScrollListStore>> made;
    auto& store = made[n];
    if (store) return *store;
    made.clear(); // one at a time: 10 million lines are most of a gigabyte
    auto& fresh = made[n];
    fresh = std::make_unique<ScrollListStore>();
    fresh->setMaxLineCount(n);
    QRandomGenerator rng(1);
    QList<QByteArray> batch;
    for (int i = 0; i < n; ++i) {
        QByteArray text = QByteArray::number(i).rightJustified(7, '0') + ' ';
        const int want = int(rng.bounded(20, 81));
        if (i % 2)
            text += "T=" + QByteArray::number(rng.bounded(800) / 10.0 - 20) + ";H=" +
                    QByteArray::number(rng.bounded(100));
        if (i % 500 == 250) text += " ERROR";
        while (text.size() < want)
            text += char(rng.bounded(33, 127));
        batch << "14:03:27.250> " + QByteArray(1, kMarkerPort1) + text.left(std::max<int>(want, text.indexOf("ERROR") + 5));
        if (batch.size() == 4096) {
            fresh->addLines(batch);
            batch.clear();
        }
    }
    fresh->addLines(batch);
    return *fresh;
}

// F3 over deep history: the first search counts every match of the store
// (a new query), the next ones go on from the match shown.
void BM_FindDeepHistory(benchmark::State& state) {
    const ScrollListStore& store = deepHistory(int(state.range(0)));
    const bool hex = state.range(1) != 0;
    const FindQuery q = MakeFindQuery(hex ? QStringLiteral("45 52 52 4F 52") : QStringLiteral("error"),
                                      hex, TextEncoding::Windows1252);
    int matches = 0;
    for (auto _ : state) {
        FindIndex index;
        index.setQuery(q);
        index.update(store);
        const FindResult r = index.find(-1, FindDirection::Next);
        matches = r.count;
        benchmark::DoNotOptimize(r);
    }
    state.counters["matches"] = matches;
    state.counters["store MB"] = double(store.storedBytes()) / 1e6;
    state.counters["bytes/line"] = double(store.storedBytes()) / store.count();
}
BENCHMARK(BM_FindDeepHistory)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond);

// The same over the stored lines one by one (what the find bar did before).
void BM_FindDeepHistoryLineByLine(benchmark::State& state) {
    const ScrollListStore& store = deepHistory(int(state.range(0)));
    const FindQuery q = MakeFindQuery(QStringLiteral("error"), false, TextEncoding::Windows1252);
    for (auto _ : state) {
        int matches = 0;
        store.forEachLine(0, store.count(), [&](int, const QByteArray& l) { matches += LineMatches(l, q); });
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_FindDeepHistoryLineByLine)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The scroll bar's marks: every line of a full view against 32 colour rules,
// as done at most every 200 ms while lines come.
void BM_ColorRuleMarks(benchmark::State& state) {
    const QList<QByteArray> lines = fullView(5000);
    QList<ColorRule> list;
    for (int i = 0; i < 32; ++i)
        list.append({QStringLiteral("*pattern%1*;*other%1*").arg(i), quint32(i)});
    list.last().pattern = QStringLiteral("*ERROR*");
    const ColorRules rules(list);
    for (auto _ : state) {
        int marks = 0;
        quint32 color = 0;
        for (const QByteArray& l : lines)
            marks += rules.lineColor(l, color);
        benchmark::DoNotOptimize(marks);
    }
}
BENCHMARK(BM_ColorRuleMarks)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state) {
    const int rows = int(state.range(0));
    SeriesRecord record;
    record.reset(4, rows);
    const qint64 t0 = 1706705007000;
    for (int i = 0; i < rows; ++i) {
        const double v[4] = {double(i), i * 0.001, std::sin(i * 0.01) * 100.0, double(i % 4096)};
        record.add(t0 + i, v);
    }
    const QStringList names = {QStringLiteral("Col1, Decimal, 0000FF"), QStringLiteral("Col2, Float, FF0000"),
                               QStringLiteral("Col3, Float, 008000"), QStringLiteral("Col4, Hex, 800000")};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.csv"));
    for (auto _ : state) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) state.SkipWithError("cannot write");
        benchmark::DoNotOptimize(WriteSeriesCsv(f, record, names));
        f.close();
    }
    state.counters["MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_WriteCsv)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
