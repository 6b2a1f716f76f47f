/*
 * Plays the device end of a serial line through a pseudo-terminal. The constructor opens both
 * ends, and write() and read() move bytes through the master. These two and WaitFor() run the Qt
 * event loop while they wait, so a program living in the test's own thread can go on working;
 * LeftOnSlave() only polls. Each wait has a time limit except LeftOnSlave(), which goes by
 * silence.
 */
#include "tests/util/ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair() {
    int master = -1, slave = -1;
    char name[256] = {};
    // On failure the members keep their -1, which is what ok() tests.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave, &t);
    // Without raw mode the terminal would echo what the test sends back to the master and
    // translate line ends, so read() would see bytes the program never wrote.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The other flags are kept. Non-blocking calls return at once when the pty is full or empty,
    // which lets the loops below watch their time limits.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // A program started by the test must not keep our ends open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slaveKeeper = slave;
    m_path = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    closeSlaveKeeper();
    closeMaster();
}

int PtyPair::slaveQueued() const {
    int queued = 0;
    // -1 tells a closed handle or a failed query from an empty queue, which is 0.
    if (m_slaveKeeper < 0 || ::ioctl(m_slaveKeeper, FIONREAD, &queued) != 0) return -1;
    return queued;
}

void PtyPair::closeMaster() {
    if (m_master >= 0) ::close(m_master);
    // The -1 makes a second call harmless: the destructor closes again what a test may have closed
    // already.
    m_master = -1;
}

void PtyPair::closeSlaveKeeper() {
    if (m_slaveKeeper >= 0) ::close(m_slaveKeeper);
    m_slaveKeeper = -1;
}

bool PtyPair::write(const QByteArray& data, int timeoutMs) {
    qsizetype done = 0;
    QElapsedTimer t;
    t.start();
    while (done < data.size()) {
        const ssize_t n =
            ::write(m_master, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            // The pty may take only a part, so the next round goes on behind it.
            done += n;
            continue;
        }
        // A full pty and an interrupted call are retried; other errors end the write. After a
        // false result a part of data may already have been sent.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (t.elapsed() > timeoutMs) return false;
        // Let the program's event loop (maybe in this thread) drain the pty.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
    return true;
}

QByteArray PtyPair::read(qsizetype want, int timeoutMs) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    // The result can be longer than want, as a read takes whatever is there up to 4096 bytes, and
    // shorter when the time runs out.
    while (out.size() < want && t.elapsed() < timeoutMs) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return out;
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // The condition is asked before the clock, so it is tried at least once even with a limit of
    // 0.
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QByteArray LeftOnSlave(const QString& slavePath) {
    const int fd = ::open(slavePath.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    // Text in place of an empty result, so that a comparison with the expected bytes fails
    // visibly.
    if (fd < 0) return "CANNOT OPEN SLAVE";
    QByteArray left;
    char buf[65536];
    // Ends after three polls of 100 ms in a row without anything, about 300 ms of silence; bytes
    // that arrive start the count again.
    for (int quiet = 0; quiet < 3;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            left.append(buf, n);
            quiet = 0;
        } else {
            pollfd p{fd, POLLIN, 0};
            quiet = ::poll(&p, 1, 100) > 0 ? 0 : quiet + 1;
        }
    }
    ::close(fd);
    return left;
}
