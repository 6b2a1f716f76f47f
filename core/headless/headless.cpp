#include "core/headless/headless.h"

#include "core/fleet/mqttlink.h"

#include "core/session/answerrules.h"
#include "core/session/monitor.h"
#include "core/session/session.h"
#include "core/script/scriptrunner.h"
#include "core/filter/filterini.h"
#include "core/platform/datafolder.h"
#include "core/platform/terminationsignals.h"
#include "core/settings/inilivesettings.h"
#include "core/settings/profiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void sayError(const QString& text) {
    std::fprintf(stderr, "quillon: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// True when standard error goes to systemd's journal (systemd.exec(5),
// JOURNAL_STREAM): a service's start then deserves a line of its own.
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream.isEmpty() || ::fstat(STDERR_FILENO, &st) != 0) return false;
    return stream == QByteArray::number(quint64(st.st_dev)) + ':' +
                         QByteArray::number(quint64(st.st_ino));
}

// Appends `in` to `out` with each CR LF made LF, in one pass: this runs on
// every batch of a flood.
void AppendWithLfEnds(QByteArray& out, QByteArrayView in) {
    const qsizetype start = out.size();
    out.resize(start + in.size());
    char* d = out.data() + start;
    const char* s = in.data();
    const char* const end = s + in.size();
    while (s < end) {
        const void* cr = std::memchr(s, '\r', size_t(end - s));
        const char* stop = cr ? static_cast<const char*>(cr) : end;
        std::memcpy(d, s, size_t(stop - s));
        d += stop - s;
        s = stop;
        if (s == end) break;
        if (s + 1 < end && s[1] == '\n') ++s; // the LF is copied next round
        else *d++ = *s++;
    }
    out.resize(d - out.constData());
}

// Standard output never holds the logger up (a `| less` left unread, a
// stopped reader): a pipe or terminal is written through a descriptor of its
// own that does not wait, a socket without waiting; what cannot go out at
// once waits in a bounded buffer. Once the reader has taken nothing for a
// while, or the buffer is full, new lines are left out there, said once on
// standard error. The logs keep everything.
class StdoutWriter {
public:
    // A reader that took nothing for this long is not reading; one that
    // does read, however slowly, gets up to kMaxPending held for it.
    static constexpr qint64 kStalledMs = 1000;
    static constexpr qsizetype kMaxPending = 32 << 20;

    explicit StdoutWriter(QObject* parent) {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) return;
        // Output to /dev/null is thrown away: a logger started in the
        // background that way spends no pass over every batch on it.
        struct stat null {};
        if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
            st.st_rdev == null.st_rdev) {
            m_discard = true;
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            m_socket = true;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // A description of its own: O_NONBLOCK on the shared one would
            // reach the shell and the programs after this one.
            m_fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            m_pollOnly = m_fd < 0;
        }
        if (m_fd < 0) m_fd = STDOUT_FILENO;
        if (!S_ISREG(st.st_mode)) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, parent);
            m_notifier->setEnabled(false);
            QObject::connect(m_notifier, &QSocketNotifier::activated, parent, [this] { flush(); });
        }
    }
    ~StdoutWriter() {
        delete m_notifier;
        if (m_fd >= 0 && m_fd != STDOUT_FILENO) ::close(m_fd);
    }

    // At the end: a reader that is reading gets what is still held, within
    // a bound, so the program ends soon whatever the reader does.
    void finish(int waitMs) {
        QElapsedTimer clock;
        clock.start();
        flush();
        while (!m_gone && m_at < m_pending.size() && clock.elapsed() < waitMs) {
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, int(std::max<qint64>(1, waitMs - clock.elapsed())));
            flush();
        }
    }

    // A batch of log lines (CR LF ends) goes out with LF ends, as a terminal
    // or a pipe reader expects.
    void putLines(QByteArrayView data) {
        if (m_discard) return;
        flush();
        if (m_gone) return;
        const bool stalled = m_at < m_pending.size() && m_progress.elapsed() >= kStalledMs;
        if (stalled || m_pending.size() - m_at + data.size() > kMaxPending) {
            if (!m_dropNoted)
                sayError(QStringLiteral("standard output is not being read: lines are left out "
                                        "there from now on while it is full (the logs keep "
                                        "every line)"));
            m_dropNoted = true;
            return;
        }
        if (m_at == m_pending.size()) m_progress.start(); // nothing was waiting
        AppendWithLfEnds(m_pending, data);
        flush();
    }

private:
    void flush() {
        while (!m_gone && m_at < m_pending.size()) {
            const ssize_t n = writeSome(m_pending.constData() + m_at, m_pending.size() - m_at);
            if (n > 0) {
                m_at += n;
                m_progress.start();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_gone = true; // the reader went away
                m_pending.clear();
                m_at = 0;
            }
            break;
        }
        if (m_at == m_pending.size()) {
            m_pending.resize(0); // keeps its room for the next batch
            m_at = 0;
        } else if (m_at > kMaxPending / 2) {
            m_pending.remove(0, m_at);
            m_at = 0;
        }
        if (m_notifier) m_notifier->setEnabled(!m_gone && !m_pending.isEmpty());
    }

    ssize_t writeSome(const char* p, qsizetype size) {
        if (m_socket)
            return ::send(m_fd, p, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (m_pollOnly) {
            // No descriptor of its own: a pipe that says it has room takes
            // PIPE_BUF bytes without waiting.
            pollfd pfd{m_fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLOUT)) {
                errno = EAGAIN;
                return -1;
            }
            size = std::min<qsizetype>(size, PIPE_BUF);
        }
        return ::write(m_fd, p, size_t(size));
    }

    int m_fd = -1;
    bool m_discard = false;
    bool m_socket = false;
    bool m_pollOnly = false;
    bool m_gone = false;
    bool m_dropNoted = false;
    QByteArray m_pending;
    qsizetype m_at = 0;
    QElapsedTimer m_progress; // since the reader last took bytes
    QSocketNotifier* m_notifier = nullptr;
};

class HeadlessLogger : public QObject {
public:
    // What standard output still holds at the end waits this long at most.
    static constexpr int kFinalStdoutMs = 500;

    HeadlessLogger(const CommandLine& cl, const IniLiveSettings& settings, const FilterRules& rules)
        : m_cl(cl), m_settings(settings), m_session(settings), m_stdout(this) {
        m_session.setFilterRules(rules);
        // No graph here: raw lines go only to who asks (answer rules, a script's expect).
        m_session.setRawLinesWanted(false);
        m_session.setRelayOn(settings.tunnelingEnabled());
        m_session.setCsvSeries(settings.graphSeries());
        connect(&m_session, &Session::textBatch, this, &HeadlessLogger::onBatch);
        connect(&m_session, &Session::logErrorChanged, this, [](const QString& error) {
            if (!error.isEmpty()) sayError(error);
        });
        // A quiet service still tells its journal what went wrong, once.
        connect(&m_session, &Session::errorReported, this, [this](const QString& text) {
            m_lastReported = text;
            if (!m_cl.quiet || !m_journal || text == m_lastShown) return;
            m_lastShown = text;
            sayError(text);
        });
        // A replay's end is the run's, unless a script decides when that is.
        connect(&m_session, &Session::recordingEnded, this, [this](const QString& text, bool whole) {
            if (!whole) sayError(text);
            if (m_script && m_script->running()) return;
            m_session.drain();
            finish(whole ? 0 : 1);
        });
        connect(&m_session, &Session::deviceLost, this, [this](const QString& why) {
            // Only the first port's loss ends monitoring; the relay's is logged.
            if (m_session.isMonitoring()) return;
            m_session.drain();
            if (!m_journal || !m_cl.quiet || m_lastShown.isEmpty()) sayError(why);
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
        if (m_session.isMonitoring() && !m_session.shareError().isEmpty()) {
            // Asked to share the port and cannot: a logger nobody can reach
            // would pass unnoticed.
            m_session.close();
            sayError(QStringLiteral("port not shared: ") + m_session.shareError());
            return false;
        }
        if (m_session.isMonitoring()) {
            if (m_journal && m_cl.quiet) sayStart(device);
            return true;
        }
        m_session.drain();
        // A quiet service has told its journal already.
        if (m_journal && m_cl.quiet && !m_lastShown.isEmpty()) return false;
        // The port's error, or what stopped the start before the port (a
        // setting that cannot be read).
        QString why = m_session.startError().text;
        if (why.isEmpty()) why = m_lastReported;
        if (why.isEmpty()) why = QStringLiteral("failed to start monitoring");
        sayError(why.contains(device) ? why
                                      : QStringLiteral("cannot monitor %1: %2").arg(device, why));
        return false;
    }

    // The one line a quiet service leaves in its journal when it starts.
    void sayStart(const QString& device) const {
        QStringList logs;
        if (m_settings.logVisibleToFile()) logs << QStringLiteral("text");
        if (m_settings.logIntoBinaryFile()) logs << QStringLiteral("binary");
        if (m_settings.logPcapng()) logs << QStringLiteral("pcapng");
        std::fprintf(stderr, "quillon: monitoring %s at %s baud, settings from %s, %s\n",
                     device.toLocal8Bit().constData(),
                     m_settings.baudrateText().toLocal8Bit().constData(),
                     m_settingsPath.toLocal8Bit().constData(),
                     logs.isEmpty() ? "no logs"
                                    : QStringLiteral("%1 logs in %2")
                                          .arg(logs.join(QStringLiteral(" and ")),
                                               m_settings.logFolder())
                                          .toLocal8Bit()
                                          .constData());
        std::fflush(stderr);
    }

    void setSettingsPath(const QString& path) { m_settingsPath = path; }

    // The answer rules stored with the copy's settings; nothing is looked
    // at while they are off.
    void setSpeedText(const QString& text) { m_session.setSpeedText(text.trimmed()); }

    void setAnswerRules(const QList<AnswerRule>& rules, bool on) {
        if (!on || rules.isEmpty()) return;
        m_answers = std::make_unique<AnswerRules>(m_session);
        m_answers->setRules(rules);
        m_answers->setEnabled(true);
        connect(m_answers.get(), &AnswerRules::fired, this, [this](int index, const QByteArray& bytes) {
            if (m_mqtt) m_mqtt->ruleFired(QStringLiteral("answer_%1").arg(index + 1), bytes);
        });
    }

    // Publishing to a broker from the start; false after saying why it is refused.
    bool startMqtt(const MqttOptions& options) {
        if (!options.enabled()) return true;
        m_mqtt = std::make_unique<MqttLink>(m_session, m_settings, options);
        connect(m_mqtt.get(), &MqttLink::notice, this, [](const QString& text) { sayError(text); });
        if (m_mqtt->start()) {
            m_mqtt->setSeries(m_settings.graphSeries());
            return true;
        }
        sayError(QStringLiteral("not publishing: ") + m_mqtt->error());
        m_mqtt.reset();
        return false;
    }

    void listenForSignals() {
        CatchTerminationSignals();
        OnTerminationSignal(this, [this] { endRun(); });
    }

    // The script's end is the run's: its status, and one line on standard
    // error when it failed.
    void runScript(const QString& path) {
        m_script = std::make_unique<ScriptRunner>(m_session);
        if (m_cl.scriptMemoryMb > 0) m_script->setMaxMemoryMb(m_cl.scriptMemoryMb);
        connect(m_script.get(), &ScriptRunner::finished, this,
                [this](const ScriptRunner::Result& r) {
                    if (!r.message.isEmpty()) sayError(r.message);
                    finish(r.status);
                });
        m_script->start(path);
    }

    // A signal or --quit-after: a script still running has not passed.
    void endRun() {
        if (m_script && m_script->running())
            m_script->stop();
        else
            finish(0);
    }

    void finish(int status) {
        if (m_finished) return;
        m_finished = true;
        m_session.close();
        if (m_mqtt) m_mqtt->stop();
        m_stdout.finish(kFinalStdoutMs);
        QCoreApplication::exit(status);
    }

private:
    void onBatch(const QByteArray& batch) {
        if (m_cl.quiet) return;
        m_stdout.putLines(batch);
    }

    const CommandLine& m_cl;
    const IniLiveSettings& m_settings;
    Session m_session;
    std::unique_ptr<MqttLink> m_mqtt;       // before the session goes
    std::unique_ptr<AnswerRules> m_answers; // before the session goes
    StdoutWriter m_stdout;
    QString m_lastShown;    // the last error said on standard error
    QString m_lastReported; // the last error the session reported
    const bool m_journal = stderrIsJournal();
    QString m_settingsPath;
    bool m_finished = false;
    std::unique_ptr<ScriptRunner> m_script; // destroyed before the session it uses
};
} // namespace

int RunHeadless(const CommandLine& cl) {
    // A closed standard output must not kill the logger.
    std::signal(SIGPIPE, SIG_IGN);

    QString folderError;
    const QString dataFolder = ComputeDataFolder(cl.dataDir, &folderError);
    if (!folderError.isEmpty()) sayError(folderError);
    // A file named on the command line must be there: a service's settings
    // with a wrong name would otherwise pass unnoticed. Status 2 tells its
    // service manager that trying again will not help.
    const QString settingsPath =
        cl.settingsFile.isEmpty() ? SettingsPathIn(dataFolder) : cl.settingsFile;
    if (!cl.settingsFile.isEmpty()) {
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly)) {
            sayError(QStringLiteral("cannot read the settings %1: %2")
                         .arg(settingsPath, file.errorString()));
            return 2;
        }
    }
    const SettingsSnapshot stored = SettingsStore(settingsPath).load();
    // A service's settings may name the profile it uses (profile=NAME).
    const QString runPort = cl.demo ? QStringLiteral("demo") : cl.device;
    const ProfileUse use =
        ChooseProfileUse(stored, cl.instance, cl.profile, runPort, SystemUsbPorts());
    if (!use.error.isEmpty()) {
        sayError(QStringLiteral("%1 in %2").arg(use.error, settingsPath));
        return 2;
    }
    if (!use.notice.isEmpty()) sayError(use.notice);
    const SettingsSnapshot& ini = use.ini;

    IniLiveSettings settings(ini, cl.instance, dataFolder);
    settings.setProfileName(use.name);
    if (cl.demo)
        settings.setPortText(QStringLiteral("demo"));
    else if (!cl.device.isEmpty())
        settings.setPortText(cl.device);
    if (!cl.baud.isEmpty()) settings.setBaudrateText(cl.baud);
    if (cl.logText) settings.setLogVisibleToFile(true);
    if (cl.logBinary) settings.setLogIntoBinaryFile(true);
    if (cl.capture) settings.setLogPcapng(true);
    if (!cl.share.isEmpty()) settings.setShareAddress(cl.share);
    if (cl.shareAnyAddress) settings.setShareAnyAddress(true);

    HeadlessLogger logger(cl, settings, LoadFilterRules(ini, cl.instance));
    logger.setSettingsPath(settingsPath);
    QString answersLeftOut;
    logger.setAnswerRules(LoadAnswerRules(ini, cl.instance, &answersLeftOut),
                          LoadAnswerRulesOn(ini, cl.instance));
    if (!answersLeftOut.isEmpty()) sayError(answersLeftOut);
    if (!settings.graphSeriesNotice().isEmpty()) sayError(settings.graphSeriesNotice());
    // The pause per character of the prepared messages' Speed, as the window keeps it.
    logger.setSpeedText(
        ini.readString(QStringLiteral("f_messages_") + QString::number(cl.instance),
                       QStringLiteral("speed"), QStringLiteral("2")));
    // Signals are caught before the port opens, so none ends it half-way.
    logger.listenForSignals();
    MqttOptions mqtt = LoadMqttOptions(ini, cl.instance);
    if (!cl.mqtt.isEmpty()) mqtt.url = cl.mqtt;
    if (cl.mqttAnyAddress) mqtt.anyAddress = true;
    if (!logger.startMqtt(mqtt)) return 1;
    if (!logger.start()) return 1;
    if (cl.quitAfterSeconds >= 0)
        QTimer::singleShot(static_cast<int>(cl.quitAfterSeconds * 1000), &logger,
                           [&logger] { logger.endRun(); });
    if (!cl.script.isEmpty()) logger.runScript(cl.script);
    return QCoreApplication::exec();
}
