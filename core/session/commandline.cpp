#include "core/session/commandline.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {
// Qt names the program after QCoreApplication's arguments, or
// "<executable_name>" before one exists; the usage line names it after the
// arguments given here instead.
QString helpText(const QCommandLineParser& p, const QStringList& arguments) {
    QString text = p.helpText();
    QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    if (name.isEmpty()) name = QStringLiteral("quillon");
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage)) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        text.replace(0, end < 0 ? text.size() : end,
                     usage + name + QStringLiteral(" [options] [DEVICE]"));
    }
    return text;
}
} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Quillon, a monitor and terminal for serial ports."));
    const QCommandLineOption help = p.addHelpOption();
    const QCommandLineOption version = p.addVersionOption();
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Baud rate for this run."),
                                  QStringLiteral("N"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Start monitoring once the window is up."));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Use the built-in demo device."));
    const QCommandLineOption logBinary(QStringLiteral("log-binary"),
                                       QStringLiteral("Log received bytes into binary files."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder for settings.ini and default logs."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("Close the window after SECONDS."),
                                       QStringLiteral("SECONDS"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the main window as PNG just before it closes."),
        QStringLiteral("FILE"));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Log without a window or display until SIGTERM, SIGINT or SIGHUP."));
    const QCommandLineOption instance(
        QStringLiteral("instance"),
        QStringLiteral("Headless: read sections f_settings_N and f_filter_N (default 0)."),
        QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Headless: no lines on standard output."));
    const QCommandLineOption logText(
        QStringLiteral("log-text"),
        QStringLiteral("Headless: log shown lines into text files for this run."));
    for (const auto& o : {baud, start, demo, logBinary, dataDir, quitAfter, screenshot, headless,
                          instance, quiet, logText})
        p.addOption(o);
    p.addPositionalArgument(QStringLiteral("DEVICE"),
                            QStringLiteral("Serial device for this run, e.g. /dev/ttyUSB0."),
                            QStringLiteral("[DEVICE]"));

    if (!p.parse(arguments)) {
        cl.exitNow = true;
        cl.exitCode = 2;
        cl.output = p.errorText() + QLatin1Char('\n');
        return cl;
    }
    if (p.isSet(help) || p.isSet(version)) {
        cl.exitNow = true;
        cl.output = p.isSet(help) ? helpText(p, arguments)
                                  : QStringLiteral("quillon " QUILLON_VERSION "\n");
        return cl;
    }
    const QStringList pos = p.positionalArguments();
    if (pos.size() > 1) {
        cl.exitNow = true;
        cl.exitCode = 2;
        cl.output = QStringLiteral("Only one DEVICE may be given.\n");
        return cl;
    }
    if (!pos.isEmpty()) cl.device = pos.first();
    cl.baud = p.value(baud);
    cl.start = p.isSet(start);
    cl.demo = p.isSet(demo);
    cl.logBinary = p.isSet(logBinary);
    cl.dataDir = p.value(dataDir);
    cl.screenshot = p.value(screenshot);
    cl.headless = p.isSet(headless);
    cl.quiet = p.isSet(quiet);
    cl.logText = p.isSet(logText);
    const auto fail = [&cl](const QString& text) {
        cl.exitNow = true;
        cl.exitCode = 2;
        cl.output = text + QLatin1Char('\n');
    };
    if (p.isSet(instance)) {
        bool ok = false;
        cl.instance = p.value(instance).toInt(&ok);
        if (!ok || cl.instance < 0) {
            fail(QStringLiteral("--instance takes a number from 0 up."));
            return cl;
        }
    }
    if (!cl.headless && (p.isSet(instance) || cl.quiet || cl.logText)) {
        fail(QStringLiteral("--instance, --quiet and --log-text go with --headless."));
        return cl;
    }
    if (cl.headless && !cl.screenshot.isEmpty()) {
        fail(QStringLiteral("--screenshot needs a window; --headless has none."));
        return cl;
    }
    if (p.isSet(quitAfter)) {
        bool ok = false;
        cl.quitAfterSeconds = p.value(quitAfter).toDouble(&ok);
        if (!ok || cl.quitAfterSeconds < 0) {
            cl.exitNow = true;
            cl.exitCode = 2;
            cl.output = QStringLiteral("--quit-after takes a number of seconds.\n");
        }
    }
    return cl;
}
