/*
 * Checks how a list of program arguments becomes a CommandLine value, by calling ParseCommandLine
 * directly, without a session or a device. A parse either leaves exitNow false and fills the
 * option fields, or sets exitNow together with an exitCode and the text to print: 0 for help, 2
 * for a refused line. Tables of argument lists go through that one function, and a failing row
 * prints its arguments. ParseShareAddress is tested by itself and then through --share, so both
 * must refuse the same texts. The tests share no state and can run in any order.
 */
#include "core/session/commandline.h"
#include "core/session/portshare.h"

#include <gtest/gtest.h>

TEST(CommandLine, ReadsEveryOption) {
    // The first element stands for argv[0] and is not taken as the device. baud and dataDir stay
    // text, while the value of --quit-after is already converted, so "2.5" has to arrive as 2.5.
    const CommandLine cl = ParseCommandLine({"quillon", "/dev/ttyUSB0", "--baud", "9600", "--start",
                                             "--log-binary", "--data-dir", "/tmp/q", "--quit-after",
                                             "2.5", "--screenshot", "/tmp/s.png"});
    EXPECT_FALSE(cl.exitNow);
    EXPECT_EQ(cl.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(cl.baud, QStringLiteral("9600"));
    EXPECT_TRUE(cl.start);
    EXPECT_TRUE(cl.logBinary);
    // --demo is not in the list, so this shows that the other switches do not turn it on.
    EXPECT_FALSE(cl.demo);
    EXPECT_EQ(cl.dataDir, QStringLiteral("/tmp/q"));
    EXPECT_DOUBLE_EQ(cl.quitAfterSeconds, 2.5);
    EXPECT_EQ(cl.screenshot, QStringLiteral("/tmp/s.png"));
}

TEST(CommandLine, DefaultsAndErrors) {
    const CommandLine plain = ParseCommandLine({"quillon", "--demo"});
    EXPECT_TRUE(plain.demo);
    EXPECT_FALSE(plain.exitNow);
    // A negative number of seconds means that the option was not given. 0 cannot serve for that,
    // since --quit-after 0 is itself a valid request.
    EXPECT_LT(plain.quitAfterSeconds, 0);

    // A value that is no number, an unknown option and a second positional argument are three
    // different mistakes, yet all must end with status 2 and a text to show.
    for (const QStringList& bad :
         {QStringList{"quillon", "--quit-after", "soon"},
          QStringList{"quillon", "--no-such-option"}, QStringList{"quillon", "a", "b"}}) {
        const CommandLine cl = ParseCommandLine(bad);
        EXPECT_TRUE(cl.exitNow) << bad.join(' ').toStdString();
        EXPECT_EQ(cl.exitCode, 2);
        EXPECT_FALSE(cl.output.isEmpty());
    }
}

TEST(CommandLine, HeadlessOptions) {
    // The device stands right after --headless, which shows that --headless takes no value:
    // otherwise it would swallow /dev/ttyACM0. In the same way --quiet must not take --log-text.
    const CommandLine cl = ParseCommandLine({"quillon", "--headless", "/dev/ttyACM0", "--instance",
                                             "2", "--quiet", "--log-text", "--log-binary",
                                             "--script", "check.lua", "--script-memory", "64"});
    EXPECT_FALSE(cl.exitNow) << cl.output.toStdString();
    EXPECT_EQ(cl.script, QStringLiteral("check.lua"));
    EXPECT_EQ(cl.scriptMemoryMb, 64);
    EXPECT_TRUE(cl.headless);
    EXPECT_EQ(cl.instance, 2);
    EXPECT_TRUE(cl.quiet);
    EXPECT_TRUE(cl.logText);
    EXPECT_EQ(cl.device, QStringLiteral("/dev/ttyACM0"));

    // Options of one mode in the other, and a bad instance number.
    for (const QStringList& bad :
         {QStringList{"quillon", "--quiet"}, QStringList{"quillon", "--instance", "1"},
          QStringList{"quillon", "--log-text"}, QStringList{"quillon", "--script", "a.lua"},
          QStringList{"quillon", "--headless", "--script"},
          QStringList{"quillon", "--headless", "--screenshot", "a.png"},
          QStringList{"quillon", "--headless", "--instance", "-1"},
          QStringList{"quillon", "--headless", "--instance", "one"},
          QStringList{"quillon", "--script-memory", "64"},
          QStringList{"quillon", "--headless", "--script-memory", "0"},
          QStringList{"quillon", "--headless", "--script-memory", "lots"}}) {
        // The rows are of three kinds: an option of the logger without --headless, the window's
        // --screenshot with it, and a value that is missing, negative, zero or not a number. 0 is
        // wrong for --script-memory although --instance accepts it.
        const CommandLine e = ParseCommandLine(bad);
        EXPECT_TRUE(e.exitNow) << bad.join(' ').toStdString();
        EXPECT_EQ(e.exitCode, 2) << bad.join(' ').toStdString();
    }

    // Asked for without --headless, the help must still name the logger's options, although giving
    // them on such a line is an error.
    const QString help = ParseCommandLine({"quillon", "--help"}).output;
    for (const char* option :
         {"--headless", "--instance", "--quiet", "--log-text", "--script", "--script-memory"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// The name in the usage line is the last part of argv[0]: "/usr/bin/quillon" gives quillon and
// "./qmon" gives qmon. An empty argv[0] falls back to quillon.
TEST(CommandLine, HelpNamesTheProgramAsItWasStarted) {
    const struct {
        QStringList args;
        // The whole first line with its line end, so nothing may follow [DEVICE] on it.
        const char* usage;
    } rows[] = {
        {{"/usr/bin/quillon", "--help"}, "Usage: quillon [options] [DEVICE]\n"},
        {{"./qmon", "--help"}, "Usage: qmon [options] [DEVICE]\n"},
        {{"quillon-headless", "--headless", "--help"},
         "Usage: quillon-headless [options] [DEVICE]\n"},
        {{"", "--help"}, "Usage: quillon [options] [DEVICE]\n"},
    };
    for (const auto& r : rows) {
        const CommandLine cl = ParseCommandLine(r.args);
        // Help also sets exitNow, so a caller has to look at exitCode to tell it from a refused
        // line.
        EXPECT_TRUE(cl.exitNow);
        EXPECT_EQ(cl.exitCode, 0);
        EXPECT_TRUE(cl.output.startsWith(QLatin1String(r.usage)))
            << r.args.join(' ').toStdString() << ": " << cl.output.left(60).toStdString();
        // The rest of Qt's text stays.
        EXPECT_TRUE(cl.output.contains(QLatin1String("--data-dir")));
    }
}

// Qt's own options, with one dash or two and a value apart or after '=',
// are left for QApplication; the rest is read as usual.
TEST(CommandLine, QtOptionsAreLeftForQt) {
    // -style and --platform have their values as separate arguments, so the parser must know that
    // these two take one. Otherwise "Fusion" would count as the device and /dev/ttyUSB0 as a
    // second positional argument, which is refused. -reverse takes none, so --platform after it is
    // still an option.
    const CommandLine cl = ParseCommandLine(
        {"quillon", "-style", "Fusion", "/dev/ttyUSB0", "-reverse", "--platform", "offscreen",
         "-stylesheet=a.qss", "--start"});
    EXPECT_FALSE(cl.exitNow) << cl.output.toStdString();
    // The options keep their order and their spelling, with one dash or two, and a separate value
    // stays an entry of its own.
    EXPECT_EQ(cl.qtOptions, (QStringList{"-style", "Fusion", "-reverse", "--platform", "offscreen",
                                         "-stylesheet=a.qss"}));
    EXPECT_EQ(cl.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(cl.start);

    const CommandLine all = ParseCommandLine({"quillon", "--help-all"});
    EXPECT_TRUE(all.exitNow);
    EXPECT_EQ(all.exitCode, 0);
    // One or more samples from each part of the long text: the program's own options, the address
    // forms and Qt's options.
    for (const char* text : {"--data-dir", "rfc2217://", "tcp://", "-platform <name[:options]>",
                             "-style <style>", "-reverse"})
        EXPECT_TRUE(all.output.contains(QLatin1String(text))) << text;
    // Qt's options are listed by --help-all only; the plain help leaves them out.
    EXPECT_FALSE(ParseCommandLine({"quillon", "--help"}).output.contains(QLatin1String("-style")));

    const CommandLine version = ParseCommandLine({"quillon", "--version"});
    // The literals are joined at compile time, so QUILLON_VERSION has to be a string literal. The
    // line must end right after the version.
    EXPECT_TRUE(version.output.startsWith(QLatin1String("quillon " QUILLON_VERSION "\nCopyright")));
}

// Every error is one line that names the program and where help is.
TEST(CommandLine, ErrorsNameTheProgramAndItsHelp) {
    // The first row starts the program by its full path and still expects "quillon: ", so the
    // directory is dropped as in the usage line. --settings is listed in the logger's help, but on
    // a line without --headless it is an error.
    for (const QStringList& bad :
         {QStringList{"/usr/bin/quillon", "--no-such-option"}, QStringList{"quillon", "a", "b"},
          QStringList{"quillon", "--quit-after", "soon"}, QStringList{"quillon", "--settings", "x"},
          QStringList{"quillon", "-s"}}) {
        const CommandLine cl = ParseCommandLine(bad);
        EXPECT_EQ(cl.exitCode, 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(cl.output.startsWith(QLatin1String("quillon: ")))
            << cl.output.toStdString();
        EXPECT_TRUE(cl.output.endsWith(
            QLatin1String(" Try 'quillon --help' for more information.\n")))
            << cl.output.toStdString();
        // With the ending checked above, a single line end means that the whole message is one
        // line.
        EXPECT_EQ(cl.output.count(QLatin1Char('\n')), 1) << cl.output.toStdString();
    }
}

// An address has a path (unix:) or a host and a port (tcp:). Kind None has two meanings that only
// the error text tells apart: empty when no sharing was asked for, filled when the text was
// refused.
TEST(CommandLine, ShareAddresses) {
    struct Case {
        const char* text;
        ShareAddress::Kind kind;
        // One column for both kinds: it is compared with path in the Unix rows and with host in
        // the Tcp rows.
        const char* pathOrHost;
        quint16 port;
    };
    using K = ShareAddress::Kind;
    const Case good[] = {
        {"unix:/run/user/1000/q.sock", K::Unix, "/run/user/1000/q.sock", 0},
        {"unix:relative.sock", K::Unix, "relative.sock", 0},
        {"tcp:4001", K::Tcp, "127.0.0.1", 4001},
        {"tcp:0", K::Tcp, "127.0.0.1", 0},
        {"tcp:localhost:4001", K::Tcp, "localhost", 4001},
        {"tcp:0.0.0.0:65535", K::Tcp, "0.0.0.0", 65535},
        {"tcp:[::1]:4001", K::Tcp, "::1", 4001},
        {" tcp:4001 ", K::Tcp, "127.0.0.1", 4001},
    };
    for (const Case& c : good) {
        const ShareAddress a = ParseShareAddress(QString::fromLatin1(c.text));
        EXPECT_TRUE(a.error.isEmpty()) << c.text << ": " << a.error.toStdString();
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(c.kind == K::Unix ? a.path : a.host, QLatin1String(c.pathOrHost)) << c.text;
        // The Unix rows expect 0 here: the port is not left undefined for a kind that has none.
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    EXPECT_EQ(ParseShareAddress(QString()).kind, K::None);
    EXPECT_TRUE(ParseShareAddress(QString()).error.isEmpty());

    // A path of 201 characters, more than a Unix socket address can hold (108 bytes on Linux).
    const QString longPath = QStringLiteral("unix:/") + QString(200, QLatin1Char('x'));
    // 65536 is one more than a quint16 holds, "tcp::4001" has an empty host, and in "tcp:::1:4001"
    // the missing brackets leave the address and the port without a clear border. A plain path
    // without "unix:" is refused as well.
    for (const QString& bad :
         {QStringLiteral("unix:"), QStringLiteral("tcp:"), QStringLiteral("tcp:http"),
          QStringLiteral("tcp:65536"), QStringLiteral("tcp::4001"), QStringLiteral("tcp:::1:4001"),
          QStringLiteral("/tmp/q.sock"), QStringLiteral("udp:4001"), longPath}) {
        const ShareAddress a = ParseShareAddress(bad);
        EXPECT_FALSE(a.error.isEmpty()) << bad.toStdString();
        // A refused text leaves no half-read address behind: the kind is None even when the prefix
        // itself was right, as in "tcp:65536".
        EXPECT_EQ(a.kind, K::None) << bad.toStdString();
        // The command line refuses it at once, with the reason.
        const CommandLine cl = ParseCommandLine({"quillon", "--demo", "--share", bad});
        EXPECT_TRUE(cl.exitNow && cl.exitCode == 2) << bad.toStdString();
        EXPECT_TRUE(cl.output.contains(QStringLiteral("no share address"))) << cl.output.toStdString();
    }

    const CommandLine cl = ParseCommandLine(
        {"quillon", "--headless", "--demo", "--share", "tcp:0.0.0.0:4001", "--share-any-address"});
    EXPECT_FALSE(cl.exitNow) << cl.output.toStdString();
    // share keeps the text as given, and its parts come from ParseShareAddress. The permission for
    // any address is a field of its own, not part of the text.
    EXPECT_EQ(cl.share, QStringLiteral("tcp:0.0.0.0:4001"));
    EXPECT_TRUE(cl.shareAnyAddress);
}

// Wrong values, in the window's program and the logger's alike: status 2 and
// one line that names the program and the option.
TEST(CommandLine, WrongValuesAreRefusedWithOneLine) {
    // args holds only the options under test; the loop below puts the program's name in front, and
    // --headless for the second pass.
    const struct {
        QStringList args;
        const char* says;
    } rows[] = {
        {{"--baud", "abc"}, "quillon: --baud takes a whole number"},
        {{"--baud", "-9600"}, "quillon: --baud takes a whole number"},
        {{"--baud", "0"}, "quillon: --baud takes a whole number"},
        {{"--baud", "9600.5"}, "quillon: --baud takes a whole number"},
        {{"--baud", ""}, "quillon: --baud takes a whole number"},
        {{"--quit-after", "-1"}, "quillon: --quit-after takes a number of seconds from 0"},
        {{"--quit-after", "nan"}, "quillon: --quit-after takes a number of seconds from 0"},
        {{"--quit-after", "inf"}, "quillon: --quit-after takes a number of seconds from 0"},
        {{"--quit-after", "1e10"}, "quillon: --quit-after takes a number of seconds from 0"},
        {{"--headless", "--instance", "99"}, "quillon: --instance takes a number from 0 to 8."},
        {{"--headless", "--instance", "9"}, "quillon: --instance takes a number from 0 to 8."},
        {{"--headless", "--instance", "-1"}, "quillon: --instance takes a number from 0 to 8."},
    };
    for (const auto& r : rows) {
        for (const bool headless : {false, true}) {
            QStringList args = QStringList{"quillon"} + r.args;
            // Index 1 is just behind the program's name, so the insertion cannot come between an
            // option and its value. Rows that already have --headless run unchanged both times.
            if (headless && !args.contains("--headless")) args.insert(1, "--headless");
            const CommandLine cl = ParseCommandLine(args);
            const std::string what = args.join(' ').toStdString();
            EXPECT_TRUE(cl.exitNow) << what;
            EXPECT_EQ(cl.exitCode, 2) << what;
            // Only the start is compared, so the text after it may differ from option to option;
            // the count below still holds it to one line.
            EXPECT_TRUE(cl.output.startsWith(QLatin1String(r.says))) << what << ": "
                                                                     << cl.output.toStdString();
            EXPECT_EQ(cl.output.count(QLatin1Char('\n')), 1) << what;
        }
    }
    // The edges that are right.
    for (const QStringList& good :
         {QStringList{"quillon", "--baud", " 115200 "}, QStringList{"quillon", "--quit-after", "0"},
          QStringList{"quillon", "--quit-after", "2147483"},
          QStringList{"quillon", "--headless", "--instance", "8"},
          QStringList{"quillon", "--headless", "--instance", "0"}}) {
        // Instance 0 and 8 lie next to the refused -1 and 9, and --quit-after 0 next to the
        // refused -1, so a limit moved by one fails here or in the table above.
        const CommandLine cl = ParseCommandLine(good);
        EXPECT_FALSE(cl.exitNow) << good.join(' ').toStdString() << ": " << cl.output.toStdString();
    }
    // Blanks around the number are accepted but not kept: baud holds "115200".
    EXPECT_EQ(ParseCommandLine({"quillon", "--baud", " 115200 "}).baud, QStringLiteral("115200"));
}

// --open takes the positional arguments as the logs to open, in the window only.
TEST(CommandLine, OpenTakesLogsInPlaceOfTheDevice) {
    // Without --open a second positional argument is an error; with it both are kept, in their
    // order, and device stays empty.
    const CommandLine cl = ParseCommandLine({"quillon", "--open", "/var/log/q/a.txt", "/var/log/q"});
    EXPECT_FALSE(cl.exitNow) << cl.output.toStdString();
    EXPECT_EQ(cl.openLogs, (QStringList{"/var/log/q/a.txt", "/var/log/q"}));
    EXPECT_TRUE(cl.device.isEmpty());
    // --open with nothing to open is refused, and so is --open together with --headless.
    for (const QStringList& wrong : {QStringList{"quillon", "--open"},
                                     QStringList{"quillon", "--headless", "--open", "a.txt"}}) {
        const CommandLine bad = ParseCommandLine(wrong);
        EXPECT_TRUE(bad.exitNow) << wrong.join(' ').toStdString();
        EXPECT_EQ(bad.exitCode, 2) << wrong.join(' ').toStdString();
        EXPECT_EQ(bad.output.count(QLatin1Char('\n')), 1) << bad.output.toStdString();
    }
}

// The logger's help lists its own options; the window's names them all.
TEST(CommandLine, TheLoggersHelpListsItsOwnOptions) {
    // Both directions are checked, since a help text that simply listed everything would pass a
    // test for present options alone. In the logger's row even --help-all leaves out -platform,
    // which the window's --help-all shows.
    const struct {
        QStringList args;
        QStringList has;
        QStringList lacks;
    } rows[] = {
        {{"quillon-headless", "--headless", "--help"},
         {"--quiet", "--settings", "--script", "--baud", "--share", "Quillon's serial logger"},
         {"--start", "--screenshot", "--headless", "Headless:", "--help-all"}},
        {{"quillon-headless", "--headless", "--help-all"}, {"--quiet"}, {"-platform", "--start"}},
        {{"quillon", "--help"},
         {"--start", "--screenshot", "--headless", "Headless: no lines on standard output."},
         {}},
    };
    for (const auto& r : rows) {
        const CommandLine cl = ParseCommandLine(r.args);
        EXPECT_EQ(cl.exitCode, 0);
        for (const QString& text : r.has)
            EXPECT_TRUE(cl.output.contains(text)) << r.args.join(' ').toStdString() << " lacks "
                                                  << text.toStdString();
        // The name "quillon-headless" in the usage line does not count as "--headless", because it
        // has only one dash there.
        for (const QString& text : r.lacks)
            EXPECT_FALSE(cl.output.contains(text)) << r.args.join(' ').toStdString() << " has "
                                                   << text.toStdString();
    }
    // Hidden there, still read: --start is what the logger does anyway.
    EXPECT_FALSE(ParseCommandLine({"quillon-headless", "--headless", "--start", "--demo"}).exitNow);
}
