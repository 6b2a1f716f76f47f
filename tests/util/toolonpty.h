#pragma once
// Another serial tool (picocom, tio) run by a test on a port, with a
// pseudo-terminal of its own as its terminal, since both quit at once
// without one. The tools come from scripts/deps.sh.
#include <QProcess>
#include <QString>
#include <QStringList>

class ToolOnPty {
public:
    // Starts `program arguments`; started() tells whether it runs.
    ToolOnPty(const QString& program, const QStringList& arguments);
    ~ToolOnPty(); // kills the tool and closes its terminal
    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    // What the tool wrote to its terminal so far (for failure messages).
    QByteArray screen();

private:
    QProcess m_process;
    int m_master = -1;
    int m_slave = -1;
    bool m_started = false;
    QByteArray m_screen;
};
