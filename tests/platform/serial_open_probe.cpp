// Opens one device with BlockSerial and prints the outcome, so a test can
// try an open under another user id.
#include "core/platform/blockserial.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    BlockSerial port;
    port.openPort(QString::fromLocal8Bit(argv[1]));
    std::printf("%d\n%s\n%d\n", port.isOpen() ? 1 : 0, qPrintable(port.lastErrorText()),
                int(port.lastError().kind));
    return 0;
}
