/*
 * Runs a program with a pseudo-terminal as its standard input, output and error, and gathers what
 * it prints. The destructor ends the program before closing both ends.
 */
#include "tests/util/toolonpty.h"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

ToolOnPty::ToolOnPty(const QString& program, const QStringList& arguments) {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // A copy, so the code run in the child needs nothing from this object.
    const int slave = m_slave;
    m_process.setChildProcessModifier([slave] {
        // A session of its own with the pty as controlling terminal.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        // Input, output and error all become the pty.
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(slave, fd);
    });
    m_process.start(program, arguments);
    m_started = m_process.waitForStarted(10000);
}

ToolOnPty::~ToolOnPty() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

QByteArray ToolOnPty::screen() {
    char buf[4096];
    ssize_t n;
    // The master does not block, so the loop ends once nothing is waiting. Text from earlier calls
    // stays in front.
    while (m_master >= 0 && (n = ::read(m_master, buf, sizeof buf)) > 0)
        m_screen.append(buf, n);
    return m_screen;
}
