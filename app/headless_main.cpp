#include "core/session/commandline.h"
#include "core/headless/headless.h"

#include <QCoreApplication>

#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv) {
    // As in the windowed program: keep flood batches instead of returning them
    // to the system every tick.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    QStringList args = QCoreApplication::arguments();
    // Run directly as well as through `quillon --headless`.
    if (!args.contains(QStringLiteral("--headless"))) args.insert(1, QStringLiteral("--headless"));
    const CommandLine cl = ParseCommandLine(args);
    if (cl.exitNow) {
        std::fputs(cl.output.toLocal8Bit().constData(), cl.exitCode ? stderr : stdout);
        return cl.exitCode;
    }
    return RunHeadless(cl);
}
