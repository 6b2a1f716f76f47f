#pragma once
// The quillon program run as a user would: its own data folder, a port from
// the command line, text logging switched on through settings.ini, and
// SIGTERM to end it.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>

class QuillonProcess {
public:
    QuillonProcess();
    ~QuillonProcess();

    QString dataDir() const { return m_data.path(); }
    QString logDir() const { return m_data.path() + QStringLiteral("/logs"); }
    // Extra lines for section [f_settings_0], e.g. "linetimeout=100".
    void setSettings(const QStringList& keyValues);
    // Environment additions (e.g. DISPLAY); offscreen by default.
    void setEnv(const QString& key, const QString& value) { m_env.insert(key, value); }
    void unsetEnv(const QString& key) { m_env.remove(key); }

    bool start(const QStringList& args);
    // Another program to start in place of quillon (before start).
    void setProgram(const QString& path) { m_program = path; }
    // SIGTERM, then wait; true when it exited normally with code 0.
    bool stop(int timeoutMs = 60000);
    // Waits for the program to end by itself; true when it exited normally
    // with code 0.
    bool waitForExit(int timeoutMs = 60000);
    qint64 pid() const { return m_proc.processId(); }
    bool running() const { return m_proc.state() == QProcess::Running; }
    QByteArray output() { return m_proc.readAllStandardError() + m_proc.readAllStandardOutput(); }
    // Keeps standard output and standard error apart (before start).
    void separateChannels() { m_proc.setProcessChannelMode(QProcess::SeparateChannels); }
    // Standard output goes to fd instead (before start), e.g. a pipe nobody reads.
    void setStandardOutputFd(int fd);
    // Standard error goes to this file instead (before start).
    void standardErrorTo(const QString& path) {
        separateChannels();
        m_proc.setStandardErrorFile(path);
    }
    // Everything the program has written to each so far.
    QByteArray standardOutput();
    QByteArray standardError();
    // Sends a signal and waits for the exit; its code, or -1 when it crashed
    // or did not end in time.
    int signalAndWait(int sig, int timeoutMs = 60000);
    // Waits for the program to end by itself; its exit code, or -1 when it
    // crashed or did not end in time.
    int waitForExitCode(int timeoutMs = 60000);

    // All text logs of the log folder, in name order, concatenated.
    QByteArray textLog() const;
    QByteArray binaryLog() const;
    // The text log's lines without the time stamp and "> ".
    QList<QByteArray> payloads() const;
    // Waits until the text log holds a line containing text.
    bool waitForLog(const QByteArray& text, int timeoutMs = 20000) const;

private:
    QTemporaryDir m_data;
    QProcess m_proc;
    QString m_program = QStringLiteral(QUILLON_BIN);
    QProcessEnvironment m_env;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// Readable test failures: bytes as text.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.left(200).toStdString() << (b.size() > 200 ? "...\"" : "\"");
}

// CPU time (user + system) of a process in seconds, from /proc.
double ProcessCpuSeconds(qint64 pid);

// The bytes of a binary log's records, joined; a damaged record says where.
QByteArray binaryPayload(const QByteArray& bin);
