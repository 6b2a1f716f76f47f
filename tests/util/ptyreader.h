/*
 * Collects bytes from a file descriptor on a thread that starts with the object and ends in its
 * destructor. The thread appends to two records under one mutex, and the getters return copies
 * taken under the same mutex.
 */
#pragma once
// Reads what the program writes to a pseudo-terminal on a thread of its own,
// stamping each read, so arrival times do not depend on the test's event loop.
#include <QByteArray>
#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

class PtyReader {
public:
    struct Arrival {
        char byte;
        std::chrono::steady_clock::time_point at;
    };

    // The descriptor is borrowed: it is not closed here and must stay open until the reader is
    // destroyed.
    explicit PtyReader(int masterFd) : m_fd(masterFd), m_thread([this] { run(); }) {}
    ~PtyReader() {
        // Must come before the join, or the loop in run() would not end.
        m_stop = true;
        m_thread.join();
    }

    QByteArray bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::vector<Arrival> arrivals() const {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    qsizetype size() const {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }

private:
    void run() {
        char buf[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms limit lets the loop look at m_stop again even when nothing arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) continue;
            // One time for all bytes of a read, taken before waiting for the mutex so that a busy
            // getter does not delay it.
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(m_mutex);
            m_bytes.append(buf, n);
            for (ssize_t i = 0; i < n; ++i)
                m_arrivals.push_back({buf[i], now});
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    std::vector<Arrival> m_arrivals;
    // Declared last because members are initialised in this order: the thread uses all the others
    // as soon as it starts.
    std::thread m_thread;
};
