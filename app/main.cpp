#include "core/session/commandline.h"
#include "core/session/headlesslaunch.h"
#include "core/session/instancetitle.h"
#include "gui/mainwindow/mainwindow.h"
#include "core/platform/datafolder.h"
#include "core/platform/terminationsignals.h"
#include "gui/platform/x11windowlist.h"
#include "gui/settings/settingswindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <malloc.h>


int main(int argc, char** argv) {
    // The headless logger is a program of its own, without widgets or X.
    if (WantsHeadless(argc, argv)) return ExecHeadless(argv);
    CatchTerminationSignals();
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

    MainWindow w(choice->number, cl.dataDir);
    w.setWindowTitle(choice->firstCaption);
    w.createAuxiliaryWindows();
    if (cl.demo)
        w.settingsWindow->setPortTextForRun(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        w.settingsWindow->setPortTextForRun(cl.device);
    if (!cl.baud.isEmpty()) w.settingsWindow->setBaudrateTextForRun(cl.baud);
    if (cl.logBinary) w.settingsWindow->setLogIntoBinaryFileForRun(true);
    if (!cl.screenshot.isEmpty()) w.setScreenshotOnClose(cl.screenshot);
    OnTerminationSignal(&w, [&w] { w.close(); });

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
