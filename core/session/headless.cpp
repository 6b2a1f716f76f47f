/*
 * Runs a monitoring session without a window: its text goes to standard output, its errors to
 * standard error, and the exit status tells how the run ended. RunHeadless loads the settings,
 * lays the command line's values over them and hands both by reference to a logger that owns the
 * Session. From then on the session's signals drive the logger through the event loop. A
 * termination signal, the quit timer and the loss of the first port all end in finish(), which
 * closes the session and leaves the loop.
 */
#include "core/session/headless.h"

#include "core/session/monitor.h"
#include "core/session/session.h"
#include "core/filter/filterini.h"
#include "core/platform/datafolder.h"
#include "core/platform/terminationsignals.h"
#include "core/settings/inilivesettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
void sayError(const QString& text) {
    std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Writes all of data to fd 1; false once the reader has gone away.
bool writeOut(const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    // One write may take only part of the data, so the loop goes on where it stopped: if 60 of 100
    // bytes were taken, the next call offers the last 40. A call interrupted by a signal (EINTR)
    // is simply made again.
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

class HeadlessLogger : public QObject {
public:
    HeadlessLogger(const CommandLine& cl, const IniLiveSettings& settings, const FilterRules& rules)
        : m_cl(cl), m_settings(settings), m_session(settings) {
        m_session.setFilterRules(rules);
        m_session.setRelayOn(settings.tunnelingEnabled());
        connect(&m_session, &Session::textBatch, this, &HeadlessLogger::onBatch);
        connect(&m_session, &Session::logErrorChanged, this, [](const QString& error) {
            if (!error.isEmpty()) sayError(error);
        });
        connect(&m_session, &Session::deviceLost, this, [this](const QString& why) {
            // Only the first port's loss ends monitoring; the relay's is logged.
            if (m_session.isMonitoring()) return;
            m_session.drain();
            sayError(why);
            finish(1);
        });
    }

    // Opens the port; false after saying why on standard error.
    bool start() {
        const QString device = DeviceNameOf(m_settings.portText());
        if (device.isEmpty() || device == QLatin1String("None")) {
            sayError(QStringLiteral("no device: name one on the command line or as port= in "
                                    "[f_settings_%1] of settings.ini")
                         .arg(m_cl.instance));
            return false;
        }
        m_session.start();
        if (m_session.isMonitoring()) return true;
        m_session.drain();
        const PortError error = m_session.startError();
        // A setting that cannot be read says so in the log lines already.
        const QString why =
            error.text.isEmpty() ? QStringLiteral("failed to start monitoring") : error.text;
        // The device is put in front only when the reason does not name it already, so it is not
        // said twice.
        sayError(why.contains(device) ? why
                                      : QStringLiteral("cannot monitor %1: %2").arg(device, why));
        if (error.kind == PortError::Kind::Permission) sayError(PermissionHint());
        return false;
    }

    void listenForSignals() {
        CatchTerminationSignals();
        OnTerminationSignal(this, [this] { finish(0); });
    }

    void finish(int status) {
        // The first ending decides the status: a signal that comes after a lost port does not turn
        // its 1 into 0.
        if (m_finished) return;
        m_finished = true;
        m_session.close();
        QCoreApplication::exit(status);
    }

private:
    void onBatch(const QByteArray& batch) {
        if (m_cl.quiet || m_stdoutGone) return;
        QByteArray out = batch;
        out.replace("\r\n", "\n");
        // A reader that has gone away ends only the printing; the session keeps running.
        if (!writeOut(out)) m_stdoutGone = true;
    }

    // Both are references, so the caller's objects must outlive the logger.
    const CommandLine& m_cl;
    const IniLiveSettings& m_settings;
    Session m_session;
    bool m_stdoutGone = false;
    bool m_finished = false;
};
} // namespace

int RunHeadless(const CommandLine& cl) {
    // A closed standard output must not kill the logger.
    std::signal(SIGPIPE, SIG_IGN);

    QString folderError;
    const QString dataFolder = ComputeDataFolder(cl.dataDir, &folderError);
    if (!folderError.isEmpty()) sayError(folderError);
    const SettingsSnapshot ini = SettingsStore(SettingsPathIn(dataFolder)).load();

    IniLiveSettings settings(ini, cl.instance, dataFolder);
    // The demo wins over a device named on the command line; with neither, the port from the
    // settings stays.
    if (cl.demo)
        settings.setPortText(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        settings.setPortText(cl.device);
    if (!cl.baud.isEmpty()) settings.setBaudrateText(cl.baud);
    if (cl.logText) settings.setLogVisibleToFile(true);
    if (cl.logBinary) settings.setLogIntoBinaryFile(true);

    HeadlessLogger logger(cl, settings, LoadFilterRules(ini, cl.instance));
    // Signals are caught before the port opens, so none ends it half-way.
    logger.listenForSignals();
    if (!logger.start()) return 1;
    // Zero is a real limit and quits once the loop runs; 1.5 gives 1500 ms, and a negative value
    // sets no timer.
    if (cl.quitAfterSeconds >= 0)
        QTimer::singleShot(static_cast<int>(cl.quitAfterSeconds * 1000), &logger,
                           [&logger] { logger.finish(0); });
    return QCoreApplication::exec();
}
