#pragma once
// The program's command line, parsed into plain values: the device and its
// baud rate for this run, what to start, where data live, and the headless
// logger's own options.
#include <QString>
#include <QStringList>

// quillon [DEVICE] [--baud N] [--start] [--demo] [--log-binary] [--capture] [--data-dir DIR]
//         [--quit-after SECONDS] [--screenshot FILE] [--share ADDRESS]
//         [--share-any-address] [--profile NAME] [--mqtt URL] [--mqtt-any-address]
//         [Qt's options]
// quillon --headless [DEVICE] [--baud N] [--demo] [--log-binary] [--capture] [--log-text]
//         [--data-dir DIR] [--instance N] [--quiet] [--quit-after SECONDS]
//         [--settings FILE] [--share ADDRESS] [--share-any-address]
//         [--mqtt URL] [--mqtt-any-address]
//         [--script FILE] [--script-memory MB] [--profile NAME]
struct CommandLine {
    QString device; // fills the port field for this run
    QString baud;   // fills the baud field for this run
    bool start = false;
    bool demo = false;
    bool logBinary = false;
    bool capture = false; // check "Capture to pcapng" for this run
    QString dataDir;
    double quitAfterSeconds = -1; // < 0: run until closed
    QString screenshot;
    QStringList openLogs; // --open: logs to open as one history, in place of a port
    // Other programs on the port for this run: unix:PATH, tcp:HOST:PORT, tcp:PORT.
    QString share;
    bool shareAnyAddress = false; // a TCP share may take other hosts
    QString profile; // the profile whose settings this run uses
    QString mqtt;                 // a broker for this run: mqtt://HOST[:PORT], mqtts://...
    bool mqttAnyAddress = false;  // plain mqtt:// to an address other hosts reach

    // Without a window: the session logs on its own until a signal ends it.
    bool headless = false;
    int instance = 0;     // which f_settings_<n> and f_filter_<n> it reads
    bool quiet = false;   // no lines on standard output
    bool logText = false; // check "Log visible to File" for this run
    QString settingsFile; // read in place of the data folder's settings.ini
    QString script;       // a Lua script run once monitoring started; its end ends the run
    int scriptMemoryMb = 0; // what the script may allocate; 0: ScriptRunner's default

    // Qt's own options (-style Fusion, -platform offscreen, -reverse), left
    // for QApplication, which takes them out of argv itself.
    QStringList qtOptions;

    bool exitNow = false; // --help, --version or an error: print `output` and exit
    int exitCode = 0;
    QString output;
};

CommandLine ParseCommandLine(const QStringList& arguments);
