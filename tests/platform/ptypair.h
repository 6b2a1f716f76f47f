#pragma once
// A pseudo-terminal pair for serial tests: the port under test opens the
// slave path like any device, the test plays the far end on the master.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyPair() {
        closeMaster();
        closeSlave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && !m_path.isEmpty(); }
    QString path() const { return m_path; }
    int master() const { return m_master; }

    // The test's own slave handle only keeps the line up until the port has
    // opened the device.
    void closeSlave() {
        if (m_slave >= 0) ::close(m_slave);
        m_slave = -1;
    }
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

    // Writes all of data to the master, running the event loop while the line
    // is full so the reader keeps draining.
    bool writeAll(const QByteArray& data, int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        qsizetype done = 0;
        while (done < data.size() && !deadline.hasExpired()) {
            const ssize_t n =
                ::write(m_master, data.constData() + done, size_t(data.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 5);
            QCoreApplication::processEvents();
        }
        return done == data.size();
    }

    // Reads from the master until count bytes came or the time is up.
    QByteArray readAtLeast(qsizetype count, int timeoutMs = 10000) {
        QByteArray out;
        const QDeadlineTimer deadline(timeoutMs);
        char buf[65536];
        while (out.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) out.append(buf, n);
        }
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
