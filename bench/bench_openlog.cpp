// A log opened as a history, as the view would open it: time to the first
// screen (50 lines readable), time to the whole index, a find of a line near
// the end from the start and from the end, and the memory it took.
//   bench_openlog FILE... [--find TEXT]
// Prints one "key value" pair a line; bench/openlog.sh runs it beside grep
// and lnav on the same file.
#include "core/openlog/logsource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <sys/resource.h>

namespace {
// Resident memory now, in KiB, from /proc.
long RssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
long PeakKiB() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList files;
    QString find;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--find") && i + 1 < args.size())
            find = args[++i];
        else
            files.append(args[i]);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_openlog FILE... [--find TEXT]\n");
        return 2;
    }
    const long rssBefore = RssKiB();
    QElapsedTimer t;
    t.start();
    LogSource source;
    if (!source.open(files)) {
        std::fprintf(stderr, "%s\n", qPrintable(source.error()));
        return 1;
    }
    // First screen: 50 lines there and read (or the whole file, if shorter).
    qint64 shownBytes = 0;
    while (source.lineCount() < 50 && !source.complete()) {
    }
    for (qint64 i = 0; i < std::min<qint64>(50, source.lineCount()); ++i) shownBytes += source.line(i).size();
    const double firstScreenMs = double(t.nsecsElapsed()) / 1e6;
    // The rest of the index with the event loop running, as a view has it:
    // how often grown() came.
    int grownSignals = 0;
    QObject::connect(&source, &LineSource::grown, [&] { ++grownSignals; });
    while (!source.complete()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double indexMs = double(t.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    std::printf("bytes %lld\nlines %lld\nfirst_screen_ms %.2f\nfirst_screen_bytes %lld\nindex_ms %.1f\n"
                "index_mb_per_s %.1f\nrss_after_index_kib %ld\ngrown_signals %d (%.1f a second)\n",
                static_cast<long long>(source.totalBytes()), static_cast<long long>(source.lineCount()),
                firstScreenMs, static_cast<long long>(shownBytes), indexMs,
                double(source.totalBytes()) / 1e6 / (indexMs / 1000), RssKiB() - rssBefore, grownSignals,
                grownSignals / (indexMs / 1000));
    if (!find.isEmpty()) {
        const FindQuery q = MakeFindQuery(find, false, TextEncoding::Windows1252);
        QElapsedTimer f;
        f.start();
        const qint64 next = source.findLine(q, -1, FindDirection::Next);
        const double nextMs = double(f.nsecsElapsed()) / 1e6;
        f.restart();
        const qint64 previous = source.findLine(q, source.lineCount(), FindDirection::Previous);
        const double previousMs = double(f.nsecsElapsed()) / 1e6;
        std::printf("find_from_start_ms %.1f\nfind_from_start_line %lld\nfind_from_end_ms %.1f\n"
                    "find_from_end_line %lld\nfound_line %s\n",
                    nextMs, static_cast<long long>(next), previousMs, static_cast<long long>(previous),
                    next >= 0 ? source.line(next).left(100).constData() : "-");
    }
    std::printf("peak_rss_kib %ld\n", PeakKiB());
    return 0;
}
