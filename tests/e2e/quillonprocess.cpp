/*
 * Runs the program as a child process in a temporary data folder and reads back its exit status,
 * output and logs. The constructor prepares the environment and a default settings file; setters
 * adjust them until start() hands them over. Afterwards the wait methods follow the process state,
 * while the log readers go to the files on disk afresh at each call, so they work both during the
 * run and after it.
 */
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <unistd.h>

QuillonProcess::QuillonProcess() : m_env(QProcessEnvironment::systemEnvironment()) {
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_env.remove(QStringLiteral("DISPLAY"));
    QDir().mkpath(logDir());
    setSettings({});
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    // A test run under nohup must not pass its ignored SIGHUP on.
    m_proc.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
}

QuillonProcess::~QuillonProcess() {
    // The child must be gone before the members are destroyed, since m_data removes the folder it
    // writes to.
    if (running()) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

void QuillonProcess::setStandardOutputFd(int fd) {
    // This replaces the modifier set in the constructor, so the SIGHUP reset has to be repeated
    // here.
    m_proc.setChildProcessModifier([fd] {
        ::signal(SIGHUP, SIG_DFL);
        ::dup2(fd, STDOUT_FILENO);
    });
}

void QuillonProcess::setSettings(const QStringList& keyValues) {
    QFile f(m_data.path() + QStringLiteral("/settings.ini"));
    // Truncating means each call replaces the settings of the one before; nothing accumulates.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray text = "[f_settings_0]\nlog_enable=1\n";
    bool folderGiven = false;
    for (const QString& kv : keyValues) {
        text += kv.toLocal8Bit() + '\n';
        folderGiven |= kv.startsWith(QStringLiteral("log_folder="));
    }
    // A caller's own log_folder suppresses the default, but textLog() and binaryLog() still look
    // in logDir().
    if (!folderGiven) text += "log_folder=" + logDir().toLocal8Bit() + '\n';
    f.write(text);
}

bool QuillonProcess::start(const QStringList& args) {
    m_proc.setProcessEnvironment(m_env);
    m_proc.start(m_program,
                 QStringList{QStringLiteral("--data-dir"), m_data.path()} + args);
    return m_proc.waitForStarted(10000);
}

bool QuillonProcess::stop(int timeoutMs) {
    if (m_proc.state() == QProcess::Running) m_proc.terminate();
    return waitForExit(timeoutMs);
}

bool QuillonProcess::waitForExit(int timeoutMs) {
    if (!WaitFor([&] { return m_proc.state() == QProcess::NotRunning; }, timeoutMs)) return false;
    return m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
}

QByteArray QuillonProcess::standardOutput() {
    // Reading drains QProcess's buffer, so the bytes are gathered in a member and every call
    // returns the whole output so far. Bytes already taken by output() are missing here.
    m_stdout += m_proc.readAllStandardOutput();
    return m_stdout;
}

QByteArray QuillonProcess::standardError() {
    m_stderr += m_proc.readAllStandardError();
    return m_stderr;
}

int QuillonProcess::waitForExitCode(int timeoutMs) {
    // Read as it comes, so a full pipe never holds the program up.
    if (!WaitFor(
            [&] {
                standardOutput();
                standardError();
                return m_proc.state() == QProcess::NotRunning;
            },
            timeoutMs))
        return -1;
    // Picks up what arrived between the last read in the loop and the exit.
    standardOutput();
    standardError();
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
}

int QuillonProcess::signalAndWait(int sig, int timeoutMs) {
    // Without a running process processId() is 0, and kill(0, sig) would signal the test's own
    // process group.
    if (m_proc.state() == QProcess::Running) ::kill(static_cast<pid_t>(m_proc.processId()), sig);
    return waitForExitCode(timeoutMs);
}

namespace {
QByteArray readAll(const QString& dir, const QString& pattern) {
    QByteArray out;
    const QStringList files = QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly)) out += f.readAll();
    }
    return out;
}
} // namespace

QByteArray QuillonProcess::textLog() const {
    return readAll(logDir(), QStringLiteral("log_*.txt"));
}
QByteArray QuillonProcess::binaryLog() const {
    return readAll(logDir(), QStringLiteral("log_*.bin"));
}

QList<QByteArray> QuillonProcess::payloads() const {
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d> "));
    QList<QByteArray> out;
    const QByteArray log = textLog();
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty()) continue;
        QByteArray l = line;
        if (l.endsWith('\r')) l.chop(1);
        // Latin-1 maps each byte to one character, so the captured length also counts bytes:
        // "12:34:56> before" loses 10 and leaves "before". A line without a stamp is kept and
        // marked, not dropped.
        const auto m = stamp.match(QString::fromLatin1(l));
        out << (m.hasMatch() ? l.mid(m.capturedLength()) : "UNSTAMPED:" + l);
    }
    return out;
}

bool QuillonProcess::waitForLog(const QByteArray& text, int timeoutMs) const {
    return WaitFor([&] { return textLog().contains(text); }, timeoutMs);
}

double ProcessCpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

QByteArray binaryPayload(const QByteArray& bin) {
    QByteArray joined;
    for (qsizetype at = 0; at + 4 <= bin.size();) {
        const auto* p = reinterpret_cast<const uchar*>(bin.constData() + at);
        // Each record is a four-byte little-endian length, then that many bytes: 03 00 00 00 'a'
        // 'b' 'c' adds "abc" and moves at from 0 to 7. A zero length or one past the end returns
        // the error text in place of everything joined so far.
        const qsizetype n = p[0] | p[1] << 8 | p[2] << 16 | qsizetype(p[3]) << 24;
        if (n <= 0 || at + 4 + n > bin.size()) return "BAD RECORD AT " + QByteArray::number(at);
        joined += bin.mid(at + 4, n);
        at += 4 + n;
    }
    return joined;
}
