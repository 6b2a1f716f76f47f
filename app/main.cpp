#include "app/commandline.h"
#include "app/headlesslaunch.h"
#include "app/instancetitle.h"
#include "app/u_main.h"
#include "platform/windowlist_x11.h"
#include "settings/u_settings.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
}

// SIGTERM and SIGINT close the main window the normal way, so settings are
// written and every received line reaches the logs.
void closeOnSignals(QWidget* window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char b;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &b, 1);
        window->close();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

int main(int argc, char** argv) {
    if (WantsHeadless(argc, argv)) return ExecHeadless(argv);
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

    // Decided before any window of this copy exists.
    const X11WindowList desktop;
    const auto choice = ChooseInstanceTitle(desktop);
    if (!choice) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    Tf_Quillon w(choice->number, cl.dataDir);
    w.setWindowTitle(choice->firstCaption);
    w.CreateAuxiliaryWindows();
    if (cl.demo)
        w.f_settings->SetPortTextForRun(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        w.f_settings->SetPortTextForRun(cl.device);
    if (!cl.baud.isEmpty()) w.f_settings->SetBaudrateTextForRun(cl.baud);
    if (cl.logBinary) w.f_settings->SetLogIntoBinaryFileForRun(true);
    if (!cl.screenshot.isEmpty()) w.SetScreenshotOnClose(cl.screenshot);
    closeOnSignals(&w);

    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    w.show();
    if (cl.start)
        QTimer::singleShot(0, &w, [&w] {
            if (!w.session->IsMonitoring()) w.MenuItem1Click();
        });
    if (cl.quitAfterSeconds >= 0)
        QTimer::singleShot(static_cast<int>(cl.quitAfterSeconds * 1000), &w, &QWidget::close);

    const int rc = app.exec();
    w.SaveState();
    return rc;
}
