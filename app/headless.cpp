/*
 * Runs the serial logger without a window: it merges settings.ini with the command line, opens the
 * port, copies each text batch to standard output and reports errors on standard error.
 * RunHeadless() builds the settings and the logger, hooks the signals, starts the session and then
 * hands control to the event loop. From there a signal, the loss of the first port or the optional
 * timer ends the run through finish(), whose status becomes the process's exit code.
 */
#include "app/headless.h"

#include "app/monitor.h"
#include "app/session.h"
#include "filter/filterini.h"
#include "platform/datafolder.h"
#include "settings/inilivesettings.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte and leaves the real work to the socket
// notifier. errno is put back because the interrupted code may be about to read it.
void onSignal(int) {
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
    errno = saved;
}

void sayError(const QString& text) {
    std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Writes all of data to fd 1; false once the reader has gone away.
bool writeOut(const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(left));
        if (n < 0) {
            // An interrupted write took nothing, so it is retried from the same place. A short
            // write is normal too: if 4096 of 10000 bytes go out, the next round offers the other
            // 5904.
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The reason in the last "ERROR: " line of a batch, if any.
QByteArray lastErrorIn(const QByteArray& batch) {
    const QByteArray tag = "> ERROR: ";
    QByteArray found;
    // Each hit replaces the one before, so the last wins. In "x> ERROR: no port\r\n" the tag is at
    // 1 and the reason runs from 10 up to the break at 17; without a break it runs to the batch's
    // end.
    for (qsizetype at = batch.indexOf(tag); at >= 0; at = batch.indexOf(tag, at + 1)) {
        const qsizetype from = at + tag.size();
        const qsizetype end = batch.indexOf("\r\n", from);
        found = batch.mid(from, end < 0 ? -1 : end - from);
    }
    return found;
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
            // Drained before the reason is printed, so that lines still queued come out ahead of
            // it.
            m_session.Drain();
            sayError(why);
            finish(1);
        });
    }

    // Opens the port; false after saying why on standard error.
    bool start() {
        const QString device = DeviceNameOf(m_settings.portText());
        // "None" counts as no device, like an empty field.
        if (device.isEmpty() || device == QLatin1String("None")) {
            sayError(QStringLiteral("no device: name one on the command line or as port= in "
                                    "[f_settings_%1] of settings.ini")
                         .arg(m_cl.instance));
            return false;
        }
        m_session.start();
        if (m_session.isMonitoring()) return true;
        // m_lastError is set only in onBatch(), so the queue is drained before it is read.
        m_session.Drain();
        QString why = QString::fromLocal8Bit(m_lastError);
        // The general failure line holds no detail, so this text replaces it, and the device name
        // is added below.
        if (why.isEmpty() || why.startsWith(QLatin1String("Failed to start")))
            why = QStringLiteral("failed to start monitoring");
        sayError(why.contains(device) ? why
                                      : QStringLiteral("cannot monitor %1: %2").arg(device, why));
        return false;
    }

    void listenForSignals() {
        // Without the socket pair no handler is installed, since onSignal() would have nowhere to
        // write. A byte written before exec() runs waits in the socket, so an early signal still
        // ends the run.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char b;
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &b, 1);
            finish(0);
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
    }

    // The first call decides the exit status; later ones, such as a second signal during closing,
    // do nothing.
    void finish(int status) {
        if (m_finished) return;
        m_finished = true;
        m_session.close();
        QCoreApplication::exit(status);
    }

private:
    void onBatch(const QByteArray& batch) {
        // Noted before the quiet test, so start() can name the reason even when nothing is
        // printed.
        m_lastError = lastErrorIn(batch);
        if (m_cl.quiet || m_stdoutGone) return;
        QByteArray out = batch;
        out.replace("\r\n", "\n");
        if (!writeOut(out)) m_stdoutGone = true;
    }

    // Both references must outlive the logger; RunHeadless() declares the settings before it for
    // that reason.
    const CommandLine& m_cl;
    const IniLiveSettings& m_settings;
    Session m_session;
    QByteArray m_lastError;
    bool m_stdoutGone = false;
    bool m_finished = false;
};
} // namespace

int RunHeadless(const CommandLine& cl) {
    // A closed standard output must not kill the logger.
    std::signal(SIGPIPE, SIG_IGN);

    QString folderError;
    const QString dataFolder = ComputeDataFolder(cl.dataDir, &folderError);
    // A folder problem is reported but does not end the run.
    if (!folderError.isEmpty()) sayError(folderError);
    const SettingsSnapshot ini = SettingsStore(SettingsPathIn(dataFolder)).load();

    IniLiveSettings settings(ini, cl.instance, dataFolder);
    // Set after the file's values are loaded, so the command line wins, and the demo port wins
    // over a named device.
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
    // Counted from a successful start: 2.5 gives 2500 ms, 0 quits as soon as the event loop runs,
    // and a negative value sets no timer.
    if (cl.quitAfterSeconds >= 0)
        QTimer::singleShot(static_cast<int>(cl.quitAfterSeconds * 1000), &logger,
                           [&logger] { logger.finish(0); });
    return QCoreApplication::exec();
}
