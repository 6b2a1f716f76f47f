// Opens one device with TBlockSerial and prints the outcome, so a test can
// try an open under another user id.
#include "platform/blockserial.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    TBlockSerial port;
    port.openPort(QString::fromLocal8Bit(argv[1]));
    std::printf("%d\n%s\n", port.isOpen() ? 1 : 0, qPrintable(port.lastErrorText()));
    return 0;
}
