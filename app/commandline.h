#pragma once
#include <QString>
#include <QStringList>

// quillon [DEVICE] [--baud N] [--start] [--demo] [--log-binary] [--data-dir DIR]
//         [--quit-after SECONDS] [--screenshot FILE]
struct CommandLine {
    QString device; // fills the port field for this run
    QString baud;   // fills the baud field for this run
    bool start = false;
    bool demo = false;
    bool logBinary = false;
    QString dataDir;
    double quitAfterSeconds = -1; // < 0: run until closed
    QString screenshot;

    bool exitNow = false; // --help, --version or an error: print `output` and exit
    int exitCode = 0;
    QString output;
};

CommandLine ParseCommandLine(const QStringList& arguments);
