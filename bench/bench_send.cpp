// Sending from the main window to a pseudo-terminal, measured on the far side.
//
//   bench_send [keys|file|cpu|held|all] [--keys N] [--spin] [--file-kib N]
//
// keys  Keystroke to wire: a key event delivered to the main list until its
//       byte is readable on the pty's master side, median and 99th percentile,
//       beside the floor: the same pty with nothing in between (a write on the
//       slave side, a read on the master, timed the same way, taken in turn
//       with the keys so a busy machine weighs on both alike). The far side
//       is read by a thread blocking in poll(); --spin makes it read without
//       pause instead, which takes a core but stamps closer to the arrival.
// file  A 1 MiB file at Speed 0 through the file send, then `cat FILE > pty`
//       into a pty of the same kind; both read out on the far side by a thread
//       and checked byte-exact.
// cpu   User+system CPU of this process while a 2,000-byte text goes out at
//       Speed 2, beside the same time with the port open and idle.
// held  A file at Speed 0 to a device that takes nothing for 3 s: the GUI
//       thread's CPU and wake-ups (voluntary context switches) while the
//       send waits for the port, beside the same span idle; then the device
//       reads and the file must arrive byte-exact.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM or DISPLAY says
// otherwise. The machine's load matters: note `uptime` beside the figures.
#include "core/session/filesender.h"
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/mainwindow/filesendbar.h"
#include "gui/display/scrolllist.h"
#include "gui/sending/messageswindow.h"
#include "gui/settings/settingswindow.h"
#include "tests/util/ptypair.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Stamps each byte when a thread of its own reads it on the far side, so the
// time is the byte's arrival, not the moment the sending call returns. The
// thread blocks in poll() (or, with spin, reads without pause, taking a core
// for the tightest stamps); the stamps go to a fixed array, published through
// an atomic count, so the waiting side never holds up the reader.
class Arrivals {
public:
    Arrivals(int fd, qsizetype capacity, bool spin)
        : m_fd(fd), m_spin(spin), m_bytes(capacity), m_at(capacity) {
        m_thread = std::thread([this] { run(); });
    }
    ~Arrivals() {
        m_stop = true;
        m_thread.join();
    }
    // Waits (polling, with a deadline) for byte number i; its arrival time.
    bool wait(qsizetype i, char want, Clock::time_point& at) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (m_count.load(std::memory_order_acquire) <= i) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        at = m_at[size_t(i)];
        return m_bytes[size_t(i)] == want;
    }

private:
    void run() {
        char buf[256];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (!m_spin && ::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf); // the master is non-blocking
            if (n <= 0) continue;
            const auto now = Clock::now();
            qsizetype c = m_count.load(std::memory_order_relaxed);
            for (ssize_t k = 0; k < n && c < qsizetype(m_at.size()); ++k, ++c) {
                m_bytes[size_t(c)] = buf[k];
                m_at[size_t(c)] = now;
            }
            m_count.store(c, std::memory_order_release);
        }
    }

    int m_fd;
    bool m_spin;
    std::vector<char> m_bytes;
    std::vector<Clock::time_point> m_at;
    std::atomic<qsizetype> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads the far side on a thread of its own into one buffer, noting when the
// last read came; cheap enough not to weigh on what it measures.
class Drain {
public:
    Drain(int fd, qsizetype capacity) : m_fd(fd), m_bytes(capacity, 0), m_buf(m_bytes.data()) {
        m_thread = std::thread([this] { run(); });
    }
    ~Drain() {
        m_stop = true;
        m_thread.join();
    }
    qsizetype size() const { return m_count.load(std::memory_order_acquire); }
    QByteArray bytes() const { return QByteArray(m_buf, size()); }
    Clock::time_point last() const {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const qsizetype at = m_count.load(std::memory_order_relaxed);
            char spill[4096];
            const bool full = at >= m_bytes.size();
            const ssize_t n = ::read(m_fd, full ? spill : m_buf + at,
                                     full ? sizeof spill : size_t(m_bytes.size() - at));
            if (n <= 0) continue;
            {
                std::lock_guard lock(m_mutex);
                m_last = Clock::now();
            }
            if (!full) m_count.store(at + n, std::memory_order_release);
        }
    }

    int m_fd;
    QByteArray m_bytes;
    char* m_buf; // written by the thread only
    std::atomic<qsizetype> m_count{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    Clock::time_point m_last;
    std::thread m_thread;
};

struct Percentiles {
    double median = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Percentiles p;
    if (v.empty()) return p;
    p.median = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    p.max = v.back();
    return p;
}

long wakeUps(int who = RUSAGE_THREAD) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_nvcsw;
}

double cpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms, sleeping in it as the program does.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop (sleeping in it) until cond holds, looking every 5 ms.
bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return false;
        runFor(5);
    }
    return true;
}

struct Window {
    QTemporaryDir data;
    std::unique_ptr<MainWindow> w;
    QStringList messages;

    Window() {
        w = std::make_unique<MainWindow>(0, data.path());
        w->createAuxiliaryWindows();
        w->showMessage = [this](QMessageBox::Icon, const QString& t) { messages << t; };
        w->resize(760, 720);
        w->show();
        waitFor([this] { return w->isVisible(); }, 2000);
    }
    bool start(const QString& device) {
        w->settingsWindow->portBox->setEditText(device);
        w->toggleMonitoring();
        return w->session->port1.isOpen();
    }
    void setSpeed(const char* text) { w->messagesWindow->speedEdit->setText(QString::fromLatin1(text)); }
};

int benchKeys(int keys, bool spin) {
    PtyPair dev;
    if (!dev.ok()) return std::fprintf(stderr, "no pty\n"), 1;
    Window win;
    if (!win.start(dev.slavePath())) return std::fprintf(stderr, "cannot start\n"), 1;
    // The floor writes on the slave side too, alternating with the keys so a
    // busy machine weighs on both alike.
    const int slave = ::open(dev.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (slave < 0) return std::fprintf(stderr, "cannot open the slave side\n"), 1;
    Arrivals far(dev.masterFd(), 2 * qsizetype(keys), spin);
    qsizetype count = 0;
    ScrollList* list = part<ScrollList>(win.w.get(), "lineView");
    list->setFocus();
    std::vector<double> floor, typed;
    for (int i = 0; i < keys; ++i) {
        // A line of 40 characters and Enter, again and again.
        const bool enter = i % 41 == 40;
        const char out = enter ? '\r' : char('a' + i % 26);
        QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_A + i % 26,
                        Qt::NoModifier, QString(QLatin1Char(out)));
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, press.text());
        Clock::time_point at;
        auto t0 = Clock::now();
        QApplication::sendEvent(list, &press);
        if (!far.wait(count++, out, at)) return std::fprintf(stderr, "typed: byte %d lost\n", i), 1;
        typed.push_back(micros(at - t0));
        QApplication::sendEvent(list, &release);
        QCoreApplication::processEvents();

        t0 = Clock::now();
        if (::write(slave, &out, 1) != 1 || !far.wait(count++, out, at))
            return std::fprintf(stderr, "floor: byte lost\n"), 1;
        floor.push_back(micros(at - t0));
        QCoreApplication::processEvents();
    }
    ::close(slave);
    const Percentiles f = percentiles(floor), k = percentiles(typed);
    std::printf("far side read %s\n", spin ? "spinning" : "blocking in poll()");
    std::printf("keystroke to wire, %d keys: median %.1f us, p99 %.1f us, max %.1f us\n", keys,
                k.median, k.p99, k.max);
    std::printf("pty floor,         %d bytes: median %.1f us, p99 %.1f us, max %.1f us\n", keys,
                f.median, f.p99, f.max);
    std::printf("ratio to the floor: median %.2f, p99 %.2f (bar: under 2)\n", k.median / f.median,
                k.p99 / f.p99);
    return 0;
}

struct FarSide {
    qint64 bytes = 0;
    double seconds = 0;
    bool exact = false;
};

// Waits until want bytes arrived (or nothing more comes for 5 s) and checks them.
FarSide collect(Drain& reader, const QByteArray& want, Clock::time_point t0) {
    qsizetype last = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (reader.size() < want.size() && quiet.elapsed() < 5000) {
        runFor(5);
        if (reader.size() != last) {
            last = reader.size();
            quiet.restart();
        }
    }
    FarSide r;
    const QByteArray got = reader.bytes();
    r.bytes = got.size();
    r.exact = got == want;
    if (r.bytes > 0) r.seconds = micros(reader.last() - t0) / 1e6;
    return r;
}

QByteArray randomBytes(int kib, quint32 seed) {
    QByteArray bytes(qsizetype(kib) * 1024, 0);
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int benchFile(int kib) {
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(kib, 7);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    if (!writeFile(path, bytes)) return std::fprintf(stderr, "cannot write %s\n", qPrintable(path)), 1;

    FarSide quillon;
    double cpu = 0, guiCpu = 0;
    qsizetype echoes = 0;
    {
        PtyPair dev;
        Window win;
        if (!win.start(dev.slavePath())) return std::fprintf(stderr, "cannot start\n"), 1;
        win.setSpeed("0");
        Drain reader(dev.masterFd(), bytes.size());
        QObject::connect(&win.w->session->sending(), &Sender::sent, win.w.get(),
                         [&](const QByteArray&) { ++echoes; });
        win.w->askFileToSend = [&] { return path; };
        const double cpu0 = cpuSeconds();
        const double gui0 = cpuSeconds(RUSAGE_THREAD);
        const auto t0 = Clock::now();
        win.w->fileSendBar()->sendFile();
        waitFor([&] { return !win.w->fileSendBar()->sending(); }, 600000);
        quillon = collect(reader, bytes, t0);
        cpu = cpuSeconds() - cpu0;
        guiCpu = cpuSeconds(RUSAGE_THREAD) - gui0;
        if (!win.messages.isEmpty())
            std::fprintf(stderr, "message: %s\n", qPrintable(win.messages.join(QLatin1Char(' '))));
    }

    FarSide cat;
    {
        PtyPair dev;
        Drain reader(dev.masterFd(), bytes.size());
        const auto t0 = Clock::now();
        QProcess sh;
        sh.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""), path, dev.slavePath()});
        if (!sh.waitForFinished(600000) || sh.exitCode() != 0)
            return std::fprintf(stderr, "cat failed\n"), 1;
        cat = collect(reader, bytes, t0);
    }

    const auto show = [&](const char* who, const FarSide& r) {
        std::printf("%-8s %lld of %lld bytes in %.3f s, %.0f KB/s, %s\n", who, qlonglong(r.bytes),
                    qlonglong(bytes.size()), r.seconds, r.bytes / r.seconds / 1000,
                    r.exact ? "byte-exact" : "DIFFERENT");
    };
    std::printf("file of %d KiB at Speed 0, timed until the last byte was read on the far side\n",
                kib);
    show("quillon", quillon);
    show("cat", cat);
    std::printf("quillon: %.2f s CPU for the send (GUI thread %.2f s), %lld sent lines for "
                "%lld chunks\n",
                cpu, guiCpu, qlonglong(echoes), qlonglong((bytes.size() + 31) / 32));
    return quillon.exact && cat.exact ? 0 : 1;
}

int benchCpu() {
    PtyPair dev;
    Window win;
    if (!win.start(dev.slavePath())) return std::fprintf(stderr, "cannot start\n"), 1;
    win.setSpeed("2");
    Drain reader(dev.masterFd(), 2000);
    QByteArray text(2000, 0);
    for (int i = 0; i < text.size(); ++i)
        text[i] = char(' ' + i % 90);

    runFor(500);
    // The same span idle, for comparison: the port open, nothing going out.
    const auto idle = [&](int ms) {
        const double c0 = cpuSeconds();
        const double m0 = cpuSeconds(RUSAGE_THREAD);
        QElapsedTimer t;
        t.start();
        runFor(ms);
        return std::tuple(cpuSeconds() - c0, cpuSeconds(RUSAGE_THREAD) - m0,
                          t.nsecsElapsed() / 1e9);
    };

    bool done = false;
    bool ok = false;
    const double c0 = cpuSeconds();
    const double m0 = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer t;
    t.start();
    win.w->session->sendText(text, [&](const Sender::Result& r) {
        done = true;
        ok = r.ok();
    });
    // Waits in the event loop as the program does, without spinning.
    while (!done)
        runFor(50);
    const double cpu = cpuSeconds() - c0;
    const double mainCpu = cpuSeconds(RUSAGE_THREAD) - m0;
    const double wall = t.nsecsElapsed() / 1e9;
    waitFor([&] { return reader.size() >= text.size(); }, 5000);
    const auto [idleCpu, idleMain, idleWall] = idle(int(wall * 1000));

    std::printf("2000 bytes at Speed 2: %.2f s, %s, far side %s\n", wall, ok ? "sent" : "FAILED",
                reader.bytes() == text ? "byte-exact" : "DIFFERENT");
    std::printf("cpu while sending: %.3f s = %.2f %% of a core (bar: well under 10 %%); "
                "the GUI thread %.2f %%, the far-side reader the rest\n",
                cpu, 100 * cpu / wall, 100 * mainCpu / wall);
    std::printf("cpu idle, same span: %.3f s = %.2f %% of a core; the GUI thread %.2f %%\n",
                idleCpu, 100 * idleCpu / idleWall, 100 * idleMain / idleWall);
    return ok && reader.bytes() == text ? 0 : 1;
}

int benchHeld(int kib) {
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(kib, 11);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    if (!writeFile(path, bytes)) return std::fprintf(stderr, "cannot write %s\n", qPrintable(path)), 1;
    PtyPair dev;
    Window win;
    if (!win.start(dev.slavePath())) return std::fprintf(stderr, "cannot start\n"), 1;
    win.setSpeed("0");
    runFor(500);
    constexpr int kSpanMs = 3000;
    const auto span = [] {
        const double c0 = cpuSeconds(RUSAGE_THREAD);
        const long w0 = wakeUps();
        runFor(kSpanMs);
        return std::pair(cpuSeconds(RUSAGE_THREAD) - c0, wakeUps() - w0);
    };
    const auto [idleCpu, idleWakes] = span();

    win.w->askFileToSend = [&] { return path; };
    win.w->fileSendBar()->sendFile();
    if (!waitFor([&] { return win.w->session->port1.bytesToWrite() >= FileSender::kQueueLimit; },
                 10000))
        return std::fprintf(stderr, "the port never filled\n"), 1;
    const auto [heldCpu, heldWakes] = span();
    const qint64 handed = win.w->fileSendBar()->sender().position();

    Drain reader(dev.masterFd(), bytes.size());
    const auto t0 = Clock::now();
    waitFor([&] { return !win.w->fileSendBar()->sending(); }, 600000);
    const FarSide got = collect(reader, bytes, t0);

    const double s = kSpanMs / 1000.0;
    std::printf("file of %d KiB at Speed 0, the device taking nothing for %.0f s "
                "(%lld bytes handed to the port meanwhile)\n",
                kib, s, qlonglong(handed));
    std::printf("GUI thread while held: %.3f s CPU = %.2f %% of a core, %.0f wake-ups/s\n", heldCpu,
                100 * heldCpu / s, heldWakes / s);
    std::printf("GUI thread idle:       %.3f s CPU = %.2f %% of a core, %.0f wake-ups/s\n", idleCpu,
                100 * idleCpu / s, idleWakes / s);
    std::printf("then read: %lld of %lld bytes, %s\n", qlonglong(got.bytes),
                qlonglong(bytes.size()), got.exact ? "byte-exact" : "DIFFERENT");
    return got.exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString what = QStringLiteral("all");
    int keys = 5000, kib = 1024;
    bool spin = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--keys") && i + 1 < args.size())
            keys = args[++i].toInt();
        else if (args[i] == QLatin1String("--spin"))
            spin = true;
        else if (args[i] == QLatin1String("--file-kib") && i + 1 < args.size())
            kib = args[++i].toInt();
        else
            what = args[i];
    }
    int rc = 0;
    if (what == QLatin1String("keys") || what == QLatin1String("all")) rc |= benchKeys(keys, spin);
    if (what == QLatin1String("file") || what == QLatin1String("all")) rc |= benchFile(kib);
    if (what == QLatin1String("cpu") || what == QLatin1String("all")) rc |= benchCpu();
    if (what == QLatin1String("held") || what == QLatin1String("all")) rc |= benchHeld(kib);
    return rc;
}
