/*
 * Turns the program's arguments into one CommandLine value, or into a text and an exit code when
 * the run should end at once. The arguments are first split in two: those that QApplication reads
 * itself are set aside in qtOptions with their values, and the rest go to a QCommandLineParser. A
 * search for --headless comes before the parser is set up, because the help wording depends on it.
 * After parsing, help and version are answered first, then the values are copied over, then they
 * are checked one by one, and the first check that fails ends the work. Nothing is printed here
 * and the process is not ended here: the caller acts on exitNow, exitCode and output.
 */
#include "core/session/commandline.h"

#include "core/session/instancetitle.h"
#include "core/session/mqttoptions.h"
#include "core/session/portshare.h"
#include "core/settings/profiles.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <climits>
#include <cmath>

namespace {
// The options QApplication reads itself (QGuiApplication's and QApplication's
// as Qt 6.4 documents them); Qt also takes them with two dashes.
struct QtOption {
    // Without dashes, as qtOptionNamed() compares it and qtOptionsHelp() prints it after a single
    // dash.
    const char* name;
    const char* value; // nullptr: takes none
    const char* help;
};
// A name in this table is taken out before the parser sees it, with one dash or two, so an option
// of the program's own must not share a name with an entry here. The value column also decides
// parsing: an entry with a value takes the next argument along, one with nullptr leaves it alone.
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "Qt platform plugin: xcb, wayland, offscreen, ..."},
    {"platformpluginpath", "path", "Folder of Qt platform plugins."},
    {"platformtheme", "theme", "Qt platform theme."},
    {"plugin", "plugin", "Further Qt plugin to load."},
    {"qwindowgeometry", "geometry", "Geometry of the first window."},
    {"qwindowicon", "icon", "Default window icon."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", nullptr, "Lay out right to left."},
    {"session", "session", "Restore the application from an earlier session."},
    {"display", "hostname:screen", "X11: the display to use instead of $DISPLAY."},
    {"geometry", "geometry", "X11: the same as -qwindowgeometry."},
    {"title", "title", "X11: the same as -qwindowtitle."},
    {"icon", "icon", "X11: the same as -qwindowicon."},
    {"name", "name", "X11: the resource name of the windows."},
    {"style", "style", "Widget style: Fusion, Windows, ..."},
    {"stylesheet", "file", "Qt style sheet to apply."},
    {"widgetcount", nullptr, "Print the number of widgets left at exit."},
    {"nograb", nullptr, "Never grab the mouse or keyboard."},
    {"dograb", nullptr, "Grab the mouse and keyboard even under a debugger."},
};

// Returns the table entry an argument names, or nullptr when it is none of Qt's. The whole name
// must match, in the same letter case. The pointer is into the static table, so it stays valid and
// is not to be freed.
const QtOption* qtOptionNamed(const QString& arg) {
    QString name = arg;
    // Two dashes become one, so both spellings take the same path: "--style=Fusion" becomes
    // "-style=Fusion", then "style". A lone "-" is too short to hold a name and falls out in the
    // next line.
    if (name.startsWith(QLatin1String("--"))) name.remove(0, 1);
    if (!name.startsWith(QLatin1Char('-')) || name.size() < 2) return nullptr;
    name = name.mid(1).section(QLatin1Char('='), 0, 0);
    for (const QtOption& o : kQtOptions)
        if (name == QLatin1String(o.name)) return &o;
    return nullptr;
}

QString qtOptionsHelp() {
    QString text = QStringLiteral("\nQt options (for the window):\n");
    for (const QtOption& o : kQtOptions) {
        // The left column is built first and then padded to 34 characters, so the help texts line
        // up. Longer text is not cut, it only pushes its help to the right.
        QString left = QStringLiteral("  -") + QLatin1String(o.name);
        if (o.value) left += QStringLiteral(" <") + QLatin1String(o.value) + QLatin1Char('>');
        text += left.leftJustified(34) + QLatin1Char(' ') + QLatin1String(o.help) +
                QLatin1Char('\n');
    }
    return text;
}

QString programName(const QStringList& arguments) {
    // Only the last part of the path counts: "/usr/bin/quillon-headless" gives "quillon-headless".
    // An empty list, or a first argument without a file name, gives the fixed name below.
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("quillon") : name;
}

// Qt names the program after QCoreApplication's arguments, or
// "<executable_name>" before one exists; the usage line names it after the
// arguments given here instead.
QString helpText(const QCommandLineParser& p, const QStringList& arguments) {
    QString text = p.helpText();
    const QString name = programName(arguments);
    const QString usage = QStringLiteral("Usage: ");
    // Only the first line is replaced, and only when it starts with this English word; otherwise
    // the parser's text is returned unchanged. An end below 0 means the text has no line break,
    // and then all of it is the usage line.
    if (text.startsWith(usage)) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        text.replace(0, end < 0 ? text.size() : end,
                     usage + name + QStringLiteral(" [options] [DEVICE]"));
    }
    return text;
}
} // namespace

// The caller must look at exitNow before anything else: after a refusal the fields read up to that
// point stay filled, whether or not they were checked. The order of the checks decides which
// message a command line with several mistakes gets.
CommandLine ParseCommandLine(const QStringList& allArguments) {
    CommandLine cl;
    // Qt's options go to QApplication; the parser would read "-style" as
    // the short options s, t, y, l, e.
    QStringList arguments;
    for (qsizetype i = 0; i < allArguments.size(); ++i) {
        const QString& arg = allArguments[i];
        // From "--" on nothing is an option, so "-style" after it stays a plain argument. The "--"
        // itself is handed on too, because the parser needs it to treat the rest the same way.
        if (arg == QLatin1String("--")) {
            arguments += allArguments.mid(i);
            break;
        }
        // The first argument is the program's own name and is never taken for an option.
        const QtOption* qt = i > 0 ? qtOptionNamed(arg) : nullptr;
        if (!qt) {
            arguments << arg;
            continue;
        }
        cl.qtOptions << arg;
        // The value has to move along with its option. In "-style Fusion /dev/ttyUSB0", "Fusion"
        // left behind would count as a second DEVICE and the run would be refused. With
        // "-style=Fusion" the value is already inside the argument, and the next one stays where
        // it is.
        if (qt->value && !arg.contains(QLatin1Char('=')) && i + 1 < allArguments.size())
            cl.qtOptions << allArguments[++i];
    }
    // quillon-headless (or quillon --headless) has options of its own: its
    // help shows only those.
    bool headlessRun = false;
    // The parser cannot be asked yet, as its options are only built with the answer. This is a
    // plain comparison of each argument up to "--"; cl.headless is set later from the parser's own
    // reading.
    for (const QString& arg : arguments) {
        if (arg == QLatin1String("--")) break;
        if (arg == QLatin1String("--headless")) headlessRun = true;
    }
    const auto forRun = [headlessRun](const char* window, const char* headless) {
        return QString::fromLatin1(headlessRun ? headless : window);
    };
    const QString program = programName(allArguments);
    // Only records the refusal; each caller has to return by itself. The text must bring its own
    // full stop, since " Try '" follows directly: "quillon: Only one DEVICE may be given. Try
    // 'quillon --help' for more information."
    const auto wrong = [&cl, &program](const QString& text) {
        cl.exitNow = true;
        cl.exitCode = 2;
        // One line, as callers that read the first line of errors expect.
        cl.output = program + QStringLiteral(": ") + text + QStringLiteral(" Try '") + program +
                    QStringLiteral(" --help' for more information.\n");
    };
    QCommandLineParser p;
    p.setApplicationDescription(forRun("Quillon, a monitor and terminal for serial ports.",
                                       "Quillon's serial logger, without a window."));
    // Qt's --help-all adds Qt's options, which the logger has no use for.
    const QCommandLineOption help =
        headlessRun ? QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Displays help on commandline options."))
                    : p.addHelpOption();
    // addHelpOption() has already registered its options in the window's case, so only the help
    // option made by hand is added here. help-all must exist in both cases, because it is asked
    // for by name after parsing.
    if (headlessRun) {
        p.addOption(help);
        QCommandLineOption all(QStringLiteral("help-all"), QStringLiteral("The same as --help."));
        all.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(all);
    }
    const QCommandLineOption version = p.addVersionOption();
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Baud rate for this run."),
                                  QStringLiteral("N"));
    // "Headless: " marks the logger's options in the window's help; the
    // logger's own help needs no mark.
    const auto headlessHelp = [headlessRun](const char* text) {
        QString t = QString::fromLatin1(text);
        if (headlessRun) return t;
        // "No lines on standard output." becomes "Headless: no lines on standard output." The
        // first character is changed in place, so the text must not be empty.
        t[0] = t[0].toLower();
        return QStringLiteral("Headless: ") + t;
    };
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Start monitoring once the window is up."));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Use the built-in demo device."));
    const QCommandLineOption logBinary(QStringLiteral("log-binary"),
                                       QStringLiteral("Log received bytes into binary files."));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Capture both directions of every port, timed, to hourly pcapng files."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder for settings.ini and default logs."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption quitAfter(
        QStringLiteral("quit-after"),
        forRun("Close the window after SECONDS.", "End the run after SECONDS."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the main window as PNG just before it closes."),
        QStringLiteral("FILE"));
    const QCommandLineOption openOption(
        QStringLiteral("open"),
        QStringLiteral("Open the logs given in place of DEVICE (text, .bin or .pcapng logs, hourly "
                       "files or their folder) as one history, in a window of its own."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Log without a window or display until SIGTERM, SIGINT or SIGHUP."));
    const QCommandLineOption instance(
        QStringLiteral("instance"),
        headlessHelp("Read sections f_settings_N and f_filter_N, N from 0 to 8 (default 0)."),
        QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   headlessHelp("No lines on standard output."));
    const QCommandLineOption logText(
        QStringLiteral("log-text"),
        headlessHelp("Log shown lines into text files for this run."));
    const QCommandLineOption settingsFile(
        QStringLiteral("settings"),
        headlessHelp("Read the settings from FILE instead of the data folder's "
                     "settings.ini (as the service does from /etc/quillon/)."),
        QStringLiteral("FILE"));
    const QCommandLineOption share(
        QStringLiteral("share"),
        QStringLiteral("Let other programs use the port through a socket for this run: "
                       "unix:PATH, tcp:HOST:PORT or tcp:PORT (loopback)."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption shareAny(
        QStringLiteral("share-any-address"),
        QStringLiteral("Let --share listen on an address other hosts can reach."));
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Use the settings of profile NAME (see Profiles in the settings)."),
        QStringLiteral("NAME"));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Publish the port's lines, status and values to the MQTT broker at URL "
                       "for this run: mqtt://HOST[:PORT] (loopback) or mqtts://HOST[:PORT]."),
        QStringLiteral("URL"));
    const QCommandLineOption mqttAny(
        QStringLiteral("mqtt-any-address"),
        QStringLiteral("Let --mqtt use plain mqtt:// to an address other hosts can reach."));
    const QCommandLineOption script(
        QStringLiteral("script"),
        headlessHelp("Run the Lua script FILE once monitoring started and exit with "
                     "its status (0 when it ends well, exit(n) gives n, 1 for a failed expect "
                     "or an error, which one line on standard error names)."),
        QStringLiteral("FILE"));
    const QCommandLineOption scriptMemory(
        QStringLiteral("script-memory"),
        headlessHelp("The memory the script may use, in MB (default 256); more is "
                     "the script's error."),
        QStringLiteral("MB"));
    // An option declared above but left out of this list is unknown to the parser, which then
    // refuses it on the command line. The loop takes copies because the list's elements are const
    // and setFlags() changes the option; the originals keep their names, which is what isSet() and
    // value() look up.
    for (QCommandLineOption o : {baud, start, demo, logBinary, capture, dataDir, quitAfter,
                                 screenshot, openOption, headless, instance, quiet, logText, settingsFile,
                                 share, shareAny, profile, mqtt, mqttAny, script, scriptMemory}) {
        // Still read there, so that the error or the harmless no-op stays
        // as before; only the help leaves them out.
        if (headlessRun && (o.names() == start.names() || o.names() == screenshot.names() ||
                            o.names() == headless.names() || o.names() == openOption.names()))
            o.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(o);
    }
    p.addPositionalArgument(
        QStringLiteral("DEVICE"),
        QStringLiteral("Serial device for this run, e.g. /dev/ttyUSB0, or a port served over "
                       "the network: rfc2217://HOST:PORT (RFC 2217, as ser2net serves it) or "
                       "tcp://HOST:PORT (raw bytes)."),
        QStringLiteral("[DEVICE]"));

    // parse() reports a mistake by its return value, where process() would print and end the
    // program itself. Qt's error texts already end with a full stop.
    if (!p.parse(arguments)) {
        wrong(p.errorText());
        return cl;
    }
    // Asked for by name, since in the window's case Qt adds this option itself and no object for
    // it is held here.
    const bool helpAll = p.isSet(QStringLiteral("help-all"));
    // Answered before any value is checked, so "--baud x --help" still shows the help. An unknown
    // option has been refused by then, even next to --help. When both are given, the version wins
    // over the help.
    if (p.isSet(help) || helpAll || p.isSet(version)) {
        cl.exitNow = true;
        if (p.isSet(version))
            cl.output = QStringLiteral(
                "quillon " QUILLON_VERSION "\n"
                "Copyright (C) 2026 The Quillon developers.\n"
                "License GPL-3.0-or-later: GNU GPL version 3 or later "
                "<https://gnu.org/licenses/gpl.html>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n");
        else
            cl.output =
                helpText(p, arguments) + (helpAll && !headlessRun ? qtOptionsHelp() : QString());
        return cl;
    }
    const QStringList pos = p.positionalArguments();
    if (p.isSet(openOption)) {
        if (headlessRun || p.isSet(headless)) {
            wrong(QStringLiteral("--open is for the window, not the headless logger."));
            return cl;
        }
        if (pos.isEmpty()) {
            wrong(QStringLiteral("--open needs a log file or folder."));
            return cl;
        }
        // With --open every plain argument is a log, so the limit of one DEVICE is not applied on
        // this path.
        cl.openLogs = pos;
    } else if (pos.size() > 1) {
        wrong(QStringLiteral("Only one DEVICE may be given."));
        return cl;
    }
    // Without the second test the first log of "--open a.bin b.bin" would also become the device.
    if (!pos.isEmpty() && cl.openLogs.isEmpty()) cl.device = pos.first();
    // value() gives an empty string for an option that was not given, and the last value for one
    // given more than once.
    cl.baud = p.value(baud).trimmed();
    cl.start = p.isSet(start);
    cl.demo = p.isSet(demo);
    cl.logBinary = p.isSet(logBinary);
    cl.capture = p.isSet(capture);
    cl.dataDir = p.value(dataDir);
    cl.screenshot = p.value(screenshot);
    cl.headless = p.isSet(headless);
    cl.quiet = p.isSet(quiet);
    cl.logText = p.isSet(logText);
    cl.settingsFile = p.value(settingsFile);
    // Given more than once, each shares the port.
    cl.share = p.values(share).join(QLatin1Char(','));
    cl.shareAnyAddress = p.isSet(shareAny);
    cl.mqtt = p.value(mqtt);
    cl.mqttAnyAddress = p.isSet(mqttAny);
    cl.script = p.value(script);
    cl.profile = p.value(profile).trimmed();
    const auto fail = wrong;
    // Checked only when the option was given, as the name is empty in a run without it.
    if (p.isSet(profile) && !ValidProfileName(cl.profile)) {
        fail(QStringLiteral("--profile takes a profile's name: letters, digits, '-' or '_', at "
                            "most %1.")
                 .arg(kMaxProfileNameLength));
        return cl;
    }
    if (p.isSet(baud)) {
        // Refused here, not at the first start: a service would otherwise
        // try again and again with a value that never works.
        bool ok = false;
        // toInt() clears ok for text that is no whole number and for one too large for an int, so
        // "9600.5" is refused there and "0" or "-1" by the sign test. The rate is only used for
        // this check; cl.baud stays text.
        const int rate = cl.baud.toInt(&ok);
        if (!ok || rate <= 0) {
            fail(QStringLiteral("--baud takes a whole number of bits per second, such as 115200."));
            return cl;
        }
    }
    if (p.isSet(instance)) {
        bool ok = false;
        cl.instance = p.value(instance).toInt(&ok);
        // ok has to be tested on its own: text that is no number converts to 0, which is a valid
        // instance.
        if (!ok || cl.instance < 0 || cl.instance >= kInstanceCount) {
            // The limit comes from the constant here, but the help text of --instance has it
            // written out, so a change of kInstanceCount has to touch both.
            fail(QStringLiteral("--instance takes a number from 0 to %1.").arg(kInstanceCount - 1));
            return cl;
        }
    }
    // Tests whether the options were given, not what they hold, so one with an empty value is
    // refused without --headless as well.
    if (!cl.headless && (p.isSet(settingsFile) || p.isSet(script) || p.isSet(scriptMemory))) {
        fail(QStringLiteral("--settings, --script and --script-memory go with --headless."));
        return cl;
    }
    if (p.isSet(scriptMemory)) {
        bool ok = false;
        cl.scriptMemoryMb = p.value(scriptMemory).toInt(&ok);
        // The shift is worked out before the comparison, so the upper limit is 1048576 MB: 4096
        // passes, 0 and 2000000 do not.
        if (!ok || cl.scriptMemoryMb < 1 || cl.scriptMemoryMb > 1 << 20) {
            fail(QStringLiteral("--script-memory takes a number of MB from 1 up."));
            return cl;
        }
    }
    // This comes after the range check of --instance, so a number out of range without --headless
    // gets the message about the range.
    if (!cl.headless && (p.isSet(instance) || cl.quiet || cl.logText)) {
        fail(QStringLiteral("--instance, --quiet and --log-text go with --headless."));
        return cl;
    }
    if (cl.headless && !cl.screenshot.isEmpty()) {
        fail(QStringLiteral("--screenshot needs a window; --headless has none."));
        return cl;
    }
    if (p.isSet(mqtt)) {
        // Parsed only to find a mistake early; what is passed on is the text in cl.mqtt. The error
        // comes without a full stop, which is added for the message.
        const MqttUrl url = ParseMqttUrl(cl.mqtt);
        if (!url.error.isEmpty()) {
            fail(url.error + QLatin1Char('.'));
            return cl;
        }
    }
    if (p.isSet(share)) {
        const ShareAddresses address = ParseShareAddresses(cl.share);
        // A blank address is tested separately, with a message of its own for when the parsing
        // reports no error. Several --share options have been joined with commas by now, so an
        // error in the joined text refuses the run as a whole.
        if (cl.share.trimmed().isEmpty() || !address.error.isEmpty()) {
            fail(address.error.isEmpty() ? QStringLiteral("--share takes an address.")
                                         : address.error + QLatin1Char('.'));
            return cl;
        }
    }
    if (p.isSet(quitAfter)) {
        bool ok = false;
        cl.quitAfterSeconds = p.value(quitAfter).toDouble(&ok);
        // The timer counts milliseconds in an int.
        constexpr double kMaxSeconds = INT_MAX / 1000;
        if (!ok || !std::isfinite(cl.quitAfterSeconds) || cl.quitAfterSeconds < 0 ||
            cl.quitAfterSeconds > kMaxSeconds)
            fail(QStringLiteral("--quit-after takes a number of seconds from 0 to %1.")
                     .arg(kMaxSeconds, 0, 'f', 0));
    }
    return cl;
}
