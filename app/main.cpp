#include "core/fleet/mqttlink.h"
#include "gui/settings/mqtttab.h"
#include "core/session/commandline.h"
#include "core/session/headlesslaunch.h"
#include "core/session/instancetitle.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/openlog/logviewwindow.h"
#include "core/filter/colorrules.h"
#include "core/settings/inilivesettings.h"
#include "core/platform/datafolder.h"
#include "core/platform/terminationsignals.h"
#include "gui/platform/x11windowlist.h"
#include "gui/settings/settingswindow.h"

#include "gui/platform/qttranslations.h"
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

namespace {
constexpr char kNoDisplay[] = "quillon: no display: use --headless, or set DISPLAY\n";

// Whether Qt has a Wayland platform plugin to load (qt6-wayland is a package
// of its own): without one, a set WAYLAND_DISPLAY is no display.
bool waylandPluginInstalled() {
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        if (!platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

// Qt gives up on a platform it cannot start with an abort and advice to
// reinstall; the platforms that need a display are looked at first.
bool displayMissing(const QStringList& qtOptions) {
    QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    QByteArray display;
    for (qsizetype i = 0; i + 1 < qtOptions.size(); ++i) {
        QString option = qtOptions[i];
        if (option.startsWith(QLatin1String("--"))) option.remove(0, 1);
        if (option == QLatin1String("-platform")) platforms = qtOptions[i + 1];
        if (option == QLatin1String("-display")) display = qtOptions[i + 1].toLocal8Bit();
    }
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && waylandPluginInstalled();
    if (platforms.isEmpty()) return !wayland && !X11DisplayReachable(display);
    // A list such as "wayland;xcb" is tried in order.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        if (name == QLatin1String("xcb")) {
            if (X11DisplayReachable(display)) return false;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland) return false;
        } else {
            return false; // offscreen, minimal, vnc, eglfs ...: no display needed
        }
    }
    return true;
}

// While QApplication starts: a platform Qt cannot start (one that is not
// installed, a display that went away) ends with the line above and status 1
// instead of Qt's advice and an abort; Qt's warnings about it are left out.
QtMessageHandler usualMessages = nullptr;
void platformStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
    if (usualMessages)
        usualMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

// The window icon, drawn from the installed icon's SVG at the sizes desktops ask for.
QIcon quillonIcon() {
    QSvgRenderer svg(QStringLiteral(":/quillon/quillon.svg"));
    QIcon icon;
    if (!svg.isValid()) return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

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
    if (displayMissing(cl.qtOptions)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }

    if (!cl.openLogs.isEmpty()) {
        // A viewer of logs takes no port and no copy's number; it shows the
        // colour rules and line rule of the first copy.
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("quillon"));
        QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
        QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.quillon"));
        QApplication::setWindowIcon(quillonIcon());
        const QString folder = ComputeDataFolder(cl.dataDir);
        const SettingsSnapshot ini = SettingsStore(folder + QStringLiteral("/settings.ini")).load();
        const IniLiveSettings settings(ini, 0, folder);
        auto* view = new LogViewWindow(LoadColorRules(ini, 0), settings.crLfEndsOneLine());
        if (!view->open(cl.openLogs)) {
            std::fprintf(stderr, "quillon: %s\n", qPrintable(view->error()));
            delete view;
            return 1;
        }
        view->show();
        // As the main window does: the picture just before it closes.
        if (cl.quitAfterSeconds >= 0)
            QTimer::singleShot(int(cl.quitAfterSeconds * 1000), view, [view, file = cl.screenshot] {
                if (!file.isEmpty()) view->grab().save(file);
                view->close();
            });
        return app.exec();
    }

    // Decided before any window of this copy exists; the claim lasts as long
    // as the process.
    const X11WindowList desktop;
    InstanceClaim claim(ComputeDataFolder(cl.dataDir));
    const auto choice = ChooseInstance(desktop, claim);
    if (!choice) return 0;

    usualMessages = qInstallMessageHandler(platformStartMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(usualMessages);
    QApplication::setApplicationName(QStringLiteral("quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    // Ties the windows to the installed desktop entry (Wayland's app id, the
    // task bar's icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillon.quillon"));
    QApplication::setWindowIcon(quillonIcon());
    // Qt's dialogs and buttons speak the user's language; our own texts are
    // marked for translation, but none ships yet.
    LoadQtTranslations(app);

    MainWindow w(choice->number, cl.dataDir);
    w.setWindowTitle(choice->firstCaption);
    w.createAuxiliaryWindows();
    if (cl.demo)
        w.settingsWindow->setPortTextForRun(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        w.settingsWindow->setPortTextForRun(cl.device);
    if (!cl.baud.isEmpty()) w.settingsWindow->setBaudrateTextForRun(cl.baud);
    if (cl.logBinary) w.settingsWindow->setLogIntoBinaryFileForRun(true);
    if (cl.capture) w.settingsWindow->setLogPcapngForRun(true);
    if (!cl.share.isEmpty() || cl.shareAnyAddress)
        w.settingsWindow->setShareForRun(cl.share, cl.shareAnyAddress);
    // After the run's port is known: it may pick the profile.
    if (const QString notice =
            w.settingsWindow->startProfile(cl.profile, cl.demo || !cl.device.isEmpty());
        !notice.isEmpty())
        w.session->addLine((cl.profile.isEmpty() ? "" : "ERROR: ") + notice.toLocal8Bit());
    if (!cl.mqtt.isEmpty() || cl.mqttAnyAddress)
        w.settingsWindow->mqttTab->setUrlForRun(cl.mqtt, cl.mqttAnyAddress);
    if (!cl.screenshot.isEmpty()) w.setScreenshotOnClose(cl.screenshot);
    // The broker of the MQTT page, taken up again at a Start after it changed.
    std::unique_ptr<MqttLink> mqtt;
    MqttOptions mqttInUse;
    const auto followMqtt = [&] {
        const MqttOptions options = w.settingsWindow->mqttTab->options();
        if (mqtt && options.url == mqttInUse.url && options.caFile == mqttInUse.caFile &&
            options.certFile == mqttInUse.certFile && options.keyFile == mqttInUse.keyFile &&
            options.user == mqttInUse.user && options.passwordFile == mqttInUse.passwordFile &&
            options.anyAddress == mqttInUse.anyAddress && options.commands == mqttInUse.commands &&
            options.raw == mqttInUse.raw && options.queueMb == mqttInUse.queueMb)
            return;
        if (mqtt) mqtt->stop();
        mqtt.reset();
        mqttInUse = options;
        if (!options.enabled()) return;
        mqtt = std::make_unique<MqttLink>(*w.session, *w.settingsWindow, options);
        if (!mqtt->start()) {
            w.session->addLine("ERROR: MQTT not started: " + mqtt->error().toLocal8Bit());
            mqtt.reset();
        }
    };
    QObject::connect(w.session.get(), &Session::monitoringStarting, &w, followMqtt);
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
    if (mqtt) mqtt->stop();
    w.saveState();
    return rc;
}
