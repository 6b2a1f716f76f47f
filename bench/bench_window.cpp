// The main window shown, monitoring a pseudo-terminal that a writer thread
// floods with lines, text and binary logs on; beside it, in the same run, a
// plain blocking reader of another pseudo-terminal that writes what it reads
// to a file (what `cat port > file` does). Prints, per run:
//   MB/s of the plain reader and of the window (hex strip closed, then open),
//   the window's share of the plain reader's rate, the CPU time the reading
//   thread (the GUI thread for the window) spent per MB,
//   the longest stretch in which the GUI thread handled none of the probe
//   events a second thread posts every 2 ms,
//   whether every line reached the text log.
//   bench_window [MB] [RUNS]     (needs a display: Xvfb, or QT_QPA_PLATFORM=offscreen)
// With `find`, a steady flood of 1 MB/s for SECONDS instead, an ERROR line
// among every 500, while the find bar looks for the next ERROR four times a
// second over a full view: how long each "find next" took, the longest stall.
//   bench_window find [SECONDS]
// With `history`, Lines kept set to KEPT and a flood of LINES lines as fast
// as the pty takes them: the peak and final memory, the lines the view kept,
// the bytes its store holds, and the oldest line kept.
//   bench_window history [KEPT] [LINES]
// With `held`, the 1 MB/s flood of `find` for SECONDS after an early ERROR
// was found: whether the match stayed current and on screen all along, then
// F3 twice (the 2nd and 3rd match and their count), then a scrolled-up
// position held as long: whether its first line stayed.
//   bench_window held [SECONDS]
#include "core/session/session.h"
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/display/scrolllist.h"
#include "gui/settings/settingswindow.h"
#include "gui/mainwindow/findbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSplitter>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Lines of 20 to 80 printable characters, half of them numeric columns, CR LF.
QByteArray makeData(qsizetype bytes, qsizetype* lines) {
    QRandomGenerator rng(1);
    QByteArray all;
    all.reserve(bytes + 100);
    *lines = 0;
    while (all.size() < bytes) {
        QByteArray line = QByteArray::number(*lines) + ' ';
        if (*lines % 2)
            line += "T=" + QByteArray::number(rng.bounded(1000) / 10.0) +
                    ";H=" + QByteArray::number(rng.bounded(100)) + " 12 34.5 99";
        const int want = 20 + int(rng.bounded(61));
        while (line.size() < want)
            line += char('a' + rng.bounded(26));
        all += line.left(want) + "\r\n";
        ++*lines;
    }
    return all;
}

struct Pty {
    int master = -1, slave = -1;
    QString path;
    Pty() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    int queued() const {
        int n = 0;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
};

void writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, 65536)));
        if (n > 0) {
            p += n;
            left -= n;
        }
    }
}

// CPU seconds the calling thread has used.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Rate {
    double mbps = 0;
    double cpuMsPerMB = 0; // of the reading thread
};

// The plain reader: blocking reads of the slave side into a file.
Rate plainReader(const QByteArray& data, const QString& file) {
    Pty pty;
    const int out = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::atomic<qsizetype> got{0};
    double cpu = 0;
    std::thread reader([&] {
        const double c0 = threadCpu();
        char buf[131072];
        while (got < data.size()) {
            const ssize_t n = ::read(pty.slave, buf, sizeof buf);
            if (n <= 0) break;
            (void)!::write(out, buf, size_t(n));
            got += n;
        }
        cpu = threadCpu() - c0;
    });
    const auto t0 = Clock::now();
    writeAll(pty.master, data);
    reader.join();
    const auto t1 = Clock::now();
    ::close(out);
    return {data.size() / 1e6 / seconds(t0, t1), cpu * 1000 / (data.size() / 1e6)};
}

// Posted by the probe thread; the GUI thread notes how late it got to it.
class ProbeEvent : public QEvent {
public:
    explicit ProbeEvent(Clock::time_point t) : QEvent(QEvent::User), posted(t) {}
    Clock::time_point posted;
};

class Probe : public QObject {
public:
    double worstMs = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        const double late = seconds(static_cast<ProbeEvent*>(e)->posted, Clock::now()) * 1000;
        worstMs = std::max(worstMs, late);
        return true;
    }
};

struct WindowRun {
    double mbps = 0;
    double cpuMsPerMB = 0; // of the GUI thread
    double worstStallMs = 0;
    bool intact = false;
};

// The main window shown, its text and binary logs on, set to monitor a
// pseudo-terminal of its own; start() begins monitoring.
struct MonitoringWindow {
    QTemporaryDir dir;
    Pty pty;
    std::unique_ptr<MainWindow> window;

    explicit MonitoringWindow(const QByteArray& moreSettings = {}) {
        {
            QFile ini(dir.filePath(QStringLiteral("settings.ini")));
            ini.open(QIODevice::WriteOnly);
            QTextStream(&ini) << "[f_settings_0]\nlog_enable=1\nlog_folder=" << dir.path() << "\n"
                              << moreSettings;
        }
        window = std::make_unique<MainWindow>(0, dir.path());
        window->createAuxiliaryWindows();
        window->settingsWindow->setPortTextForRun(pty.path);
        window->settingsWindow->setLogIntoBinaryFileForRun(true);
        window->resize(900, 640);
        window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bool start() {
        window->toggleMonitoring();
        if (window->session->isMonitoring()) return true;
        std::fprintf(stderr, "cannot monitor %s\n", qPrintable(pty.path));
        return false;
    }
};

WindowRun windowRun(const QByteArray& data, qsizetype dataLines, bool hexStrip) {
    MonitoringWindow m;
    MainWindow& w = *m.window;
    Pty& pty = m.pty;
    if (hexStrip) part<QSplitter>(&w, "viewSplitter")->setSizes({440, 160});
    if (!m.start()) return {};
    // Every data line and the empty line its CR LF makes, plus the start report.
    const qsizetype want = 2 * dataLines;
    qsizetype logged = 0;
    QObject::connect(w.session.get(), &Session::textBatch, [&](const QByteArray& b) {
        logged += b.count('\n');
    });
    const qsizetype before = [&] {
        w.session->drain();
        return logged;
    }();

    Probe probe;
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe, new ProbeEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const double c0 = threadCpu();
    const auto t0 = Clock::now();
    std::thread writer([&] { writeAll(pty.master, data); });
    const auto deadline = t0 + std::chrono::seconds(600);
    while (logged - before < want && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const auto t1 = Clock::now();
    const double cpu = threadCpu() - c0;
    writer.join();
    stop = true;
    prober.join();
    QCoreApplication::processEvents();

    WindowRun r;
    r.mbps = data.size() / 1e6 / seconds(t0, t1);
    r.worstStallMs = probe.worstMs;
    r.cpuMsPerMB = cpu * 1000 / (data.size() / 1e6);
    r.intact = logged - before == want && w.session->logBuffer.dropped() == 0 &&
               (!hexStrip || part<ScrollList>(&w, "hexStrip")->count() > 0);
    w.toggleMonitoring();
    return r;
}

// A steady flood of `rate` bytes a second: the data in slices every 10 ms.
void writePaced(int fd, const QByteArray& data, double rate, const std::atomic<bool>& stop) {
    const auto t0 = Clock::now();
    qsizetype at = 0;
    while (at < data.size() && !stop) {
        const qsizetype due = qsizetype(seconds(t0, Clock::now()) * rate);
        if (due > at) {
            const qsizetype n = std::min(due, data.size()) - at;
            writeAll(fd, data.mid(at, n));
            at += n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int findRun(int secs) {
    const double rate = 1e6;
    qsizetype lines = 0;
    QByteArray data = makeData(qsizetype(rate * secs), &lines);
    // An ERROR in every 500th line, so a full view of 5000 holds about ten.
    for (qsizetype at = 0, line = 0; (at = data.indexOf("\r\n", at)) >= 0; at += 2, ++line)
        if (line % 500 == 250) {
            data.insert(at, " ERROR");
            at += 6; // past what went in, or its line end is counted twice
        }
    MonitoringWindow m;
    MainWindow& w = *m.window;
    Pty& pty = m.pty;
    if (!m.start()) return 1;
    auto* bar = w.findChild<FindBar*>(QStringLiteral("findBar"));
    auto* view = w.findChild<ScrollList*>(QStringLiteral("lineView"));
    bar->open();
    bar->edit()->setText(QStringLiteral("error"));

    Probe probe;
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe, new ProbeEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<double> findMs;
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        if (view->count() < 4000) return; // a full view first
        const auto a = Clock::now();
        bar->findNext();
        findMs.push_back(seconds(a, Clock::now()) * 1000);
    });
    finder.start(250);
    std::thread writer([&] { writePaced(pty.master, data, rate, stop); });
    const auto end = Clock::now() + std::chrono::seconds(secs);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    stop = true;
    writer.join();
    prober.join();
    finder.stop();
    std::sort(findMs.begin(), findMs.end());
    const auto at = [&](double q) { return findMs.empty() ? 0.0 : findMs[size_t(q * (findMs.size() - 1))]; };
    std::printf("1 MB/s for %d s, view %d lines, find next x%zu: median %.2f ms, max %.2f ms; "
                "worst stall %.1f ms; status \"%s\"\n",
                secs, view->count(), findMs.size(), at(0.5), at(1.0), probe.worstMs,
                qPrintable(bar->countLabel()->text()));
    w.toggleMonitoring();
    return 0;
}

int heldRun(int secs) {
    const double rate = 1e6;
    qsizetype lines = 0;
    QByteArray data = makeData(qsizetype(rate * (2 * secs + 3)), &lines);
    for (qsizetype at = 0, line = 0; (at = data.indexOf("\r\n", at)) >= 0; at += 2, ++line)
        if (line % 500 == 250) {
            data.insert(at, " ERROR");
            at += 6; // past what went in, or its line end is counted twice
        }
    MonitoringWindow m("crlf_one_line=1\n");
    MainWindow& w = *m.window;
    if (!m.start()) return 1;
    auto* bar = w.findChild<FindBar*>(QStringLiteral("findBar"));
    auto* view = w.findChild<ScrollList*>(QStringLiteral("lineView"));
    std::atomic<bool> stop{false};
    std::thread writer([&] { writePaced(m.pty.master, data, rate, stop); });
    // Events for s seconds, with a look every 100 ms.
    auto runFor = [](double s, const std::function<void()>& each) {
        const auto end = Clock::now() + std::chrono::duration<double>(s);
        auto look = Clock::now();
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            if (each && Clock::now() >= look) {
                each();
                look += std::chrono::milliseconds(100);
            }
        }
    };
    runFor(1.5, {}); // more than a view of 5000 lines
    bar->open();
    bar->edit()->setText(QStringLiteral("error"));
    bar->findNext();
    const QByteArray match = view->line(view->itemIndex());
    const QString firstCount = bar->countLabel()->text();
    const quint64 added0 = view->addedTotal();
    int samples = 0, kept = 0;
    runFor(secs, [&] {
        ++samples;
        kept += view->line(view->itemIndex()) == match && view->visibleFirst() <= view->itemIndex() &&
                view->itemIndex() <= view->visibleLast();
    });
    const quint64 during = view->addedTotal() - added0;
    bar->findNext();
    const QByteArray second = view->line(view->itemIndex());
    const QString secondCount = bar->countLabel()->text();
    bar->findNext();
    const QByteArray third = view->line(view->itemIndex());
    const QString thirdCount = bar->countLabel()->text();
    auto number = [](const QByteArray& l) { return l.mid(l.indexOf('\x01') + 1).split(' ').value(0).toLongLong(); };
    std::printf("held at a match for %d s at 1 MB/s (%llu lines came): current and on screen in %d of %d looks\n"
                "found %lld (\"%s\"), F3: %lld (\"%s\"), F3: %lld (\"%s\"); held lines lost %lld\n",
                secs, static_cast<unsigned long long>(during), kept, samples, number(match),
                qPrintable(firstCount), number(second), qPrintable(secondCount), number(third),
                qPrintable(thirdCount), static_cast<long long>(view->store().heldLinesLost()));
    bar->close();
    view->followNewest();
    runFor(0.3, {});
    view->scrollUp(200);
    runFor(0.1, {});
    const QByteArray first = view->line(view->visibleFirst());
    samples = kept = 0;
    runFor(secs, [&] {
        ++samples;
        kept += view->line(view->visibleFirst()) == first;
    });
    std::printf("scrolled up for %d s: first line \"%s\" kept in %d of %d looks; view %d lines\n", secs,
                first.mid(first.indexOf('\x01') + 1, 20).constData(), kept, samples, view->count());
    stop = true;
    writer.join();
    w.toggleMonitoring();
    return 0;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

int historyRun(int kept, qsizetype lines) {
    // The lines are made as they are written, a few thousand at a time, so
    // that the memory measured is the window's, not the flood's.
    std::atomic<qsizetype> bytes{0};
    auto writeFlood = [&](int fd) {
        QRandomGenerator rng(1);
        for (qsizetype n = 0; n < lines;) {
            QByteArray chunk;
            for (int k = 0; k < 4096 && n < lines; ++k, ++n) {
                QByteArray line = QByteArray::number(n) + ' ';
                if (n % 2)
                    line += "T=" + QByteArray::number(rng.bounded(1000) / 10.0) +
                            ";H=" + QByteArray::number(rng.bounded(100)) + " 12 34.5 99";
                const int want = 20 + int(rng.bounded(61));
                while (line.size() < want)
                    line += char('a' + rng.bounded(26));
                chunk += line.left(want) + "\r\n";
            }
            bytes += chunk.size();
            writeAll(fd, chunk);
        }
    };
    const long rssBefore = statusKb("VmRSS:");
    MonitoringWindow m("crlf_one_line=1\nview_lines=" + QByteArray::number(kept) + "\n");
    MainWindow& w = *m.window;
    auto* view = w.findChild<ScrollList*>(QStringLiteral("lineView"));
    if (!m.start()) return 1;
    qsizetype logged = 0;
    QObject::connect(w.session.get(), &Session::textBatch, [&](const QByteArray& b) {
        logged += b.count('\n');
    });
    w.session->drain();
    const qsizetype before = logged;
    const auto t0 = Clock::now();
    std::thread writer([&] { writeFlood(m.pty.master); });
    const auto deadline = t0 + std::chrono::seconds(900);
    while (logged - before < lines && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const auto t1 = Clock::now();
    writer.join();
    // A few frames, so that the paint trims as it does on screen.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QByteArray oldest = view->line(0);
    const qsizetype mark = oldest.indexOf('\x01');
    std::printf("Lines kept %d, flood of %lld lines (%.1f MB) in %.1f s; logged %lld lines\n"
                "view: %d lines, store %.1f MB (%.1f bytes a line)\n"
                "RSS before the window %ld kB, after %ld kB, peak %ld kB\n"
                "oldest line kept: \"%s\" (flood line %lld counted from 1)\n",
                kept, static_cast<long long>(lines), bytes / 1e6, seconds(t0, t1),
                static_cast<long long>(logged - before), view->count(),
                view->store().storedBytes() / 1e6, double(view->store().storedBytes()) / std::max(1, view->count()),
                rssBefore, statusKb("VmRSS:"), statusKb("VmHWM:"), oldest.mid(mark + 1).constData(),
                static_cast<long long>(oldest.mid(mark + 1).split(' ').value(0).toLongLong() + 1));
    w.toggleMonitoring();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "find") == 0) return findRun(argc > 2 ? std::atoi(argv[2]) : 20);
    if (argc > 1 && qstrcmp(argv[1], "held") == 0) return heldRun(argc > 2 ? std::atoi(argv[2]) : 10);
    if (argc > 1 && qstrcmp(argv[1], "history") == 0)
        return historyRun(argc > 2 ? std::atoi(argv[2]) : 1000000, argc > 3 ? std::atoll(argv[3]) : 2000000);
    const int mb = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    qsizetype lines = 0;
    const QByteArray data = makeData(qsizetype(mb) * 1000 * 1000, &lines);
    QTemporaryDir scratch;
    std::printf("%d MB, %lld lines, text and binary logs on\n", mb, static_cast<long long>(lines));
    std::printf("%-22s %8s %8s %10s %14s %s\n", "run", "MB/s", "x plain", "CPU ms/MB",
                "worst stall ms", "every line logged");
    for (int i = 0; i < runs; ++i) {
        const Rate plain = plainReader(data, scratch.filePath(QStringLiteral("plain")));
        std::printf("%-22s %8.1f %8s %10.1f\n", "plain reader", plain.mbps, "", plain.cpuMsPerMB);
        for (const bool hex : {false, true}) {
            const WindowRun r = windowRun(data, lines, hex);
            std::printf("%-22s %8.1f %8.2f %10.1f %14.1f %s\n",
                        hex ? "window, hex strip open" : "window", r.mbps, r.mbps / plain.mbps,
                        r.cpuMsPerMB, r.worstStallMs, r.intact ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    return 0;
}
