#include "app/commandline.h"
#include "app/headlesslaunch.h"
#include "app/instancetitle.h"
#include "app/u_main.h"
#include "platform/datafolder.h"
#include "platform/windowlist_x11.h"
#include "settings/u_settings.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout) close the main
// window the normal way, so settings are written and every received line
// reaches the logs. The handlers go in before anything else: a signal that
// comes while the program starts waits in the pipe until the window exists.
// A signal the program was started with ignored (nohup) stays ignored.
void catchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void closeOnSignals(QWidget* window) {
    if (g_signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char b;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &b, 1);
        window->close();
    });
}
} // namespace

int main(int argc, char** argv) {
    // The headless logger is a program of its own, without widgets or X.
    if (WantsHeadless(argc, argv)) return ExecHeadless(argv);
    catchTerminationSignals();
    // A flood allocates and frees batches of a few hundred kilobytes every
    // tick; with the default thresholds glibc hands them back to the system
    // and faults them in again each time, which halved the drain rate.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (cl.exitNow) {
        std::fputs(cl.output.toLocal8Bit().constData(), cl.exitCode ? stderr : stdout);
        return cl.exitCode;
    }

    // Decided before any window of this copy exists; the claim lasts as long
    // as the process.
    const X11WindowList desktop;
    InstanceClaim claim(ComputeDataFolder(cl.dataDir));
    const auto choice = ChooseInstance(desktop, claim);
    if (!choice) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    Tf_Quillon w(choice->number, cl.dataDir);
    w.setWindowTitle(choice->firstCaption);
    w.createAuxiliaryWindows();
    if (cl.demo)
        w.f_settings->setPortTextForRun(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        w.f_settings->setPortTextForRun(cl.device);
    if (!cl.baud.isEmpty()) w.f_settings->setBaudrateTextForRun(cl.baud);
    if (cl.logBinary) w.f_settings->setLogIntoBinaryFileForRun(true);
    if (!cl.screenshot.isEmpty()) w.setScreenshotOnClose(cl.screenshot);
    closeOnSignals(&w);

    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    w.show();
    if (cl.start)
        QTimer::singleShot(0, &w, [&w] {
            if (!w.session->isMonitoring()) w.toggleMonitoring();
        });
    if (cl.quitAfterSeconds >= 0)
        QTimer::singleShot(static_cast<int>(cl.quitAfterSeconds * 1000), &w, &QWidget::close);

    const int rc = app.exec();
    w.saveState();
    return rc;
}
