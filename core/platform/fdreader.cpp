#include "core/platform/fdreader.h"

#ifdef __linux__

#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

namespace {
// What one read takes at most; a pseudo-terminal hands over 4 KiB at a time,
// a fast USB adapter more.
constexpr qsizetype kChunk = 64 * 1024;
// How long waitForData(0) gives the thread to fetch bytes the system holds.
constexpr int kCatchUpMs = 50;
// While bytes flow, the owner is woken once per this many milliseconds or
// bytes, whichever comes first, not once per read: at the rates adapters
// deliver (a read of 62 bytes every millisecond, or 4 KiB from a
// pseudo-terminal) a wake-up of the owner per read, and the work it does per
// wake-up, cost more than the bytes, and the screen shows no more than a
// frame anyway. A flood fills the bytes long before the time is up.
constexpr int kGatherMs = 16;
// For an owner that passes the bytes on to another device or program at once.
constexpr int kPromptGatherMs = 2;
constexpr qsizetype kGatherBytes = 64 * 1024;
// A read that brings this much found the driver's buffer about full (a
// pseudo-terminal's holds 4 KiB): the device is flooding and more is on its way.
constexpr ssize_t kFullRead = 2 * 1024;
// Such reads this close together are a flood; at a paced rate of 1 MB/s a
// pseudo-terminal's 4 KiB come 4 ms apart, and waiting awake then only burns
// the CPU.
constexpr qint64 kFloodGapUs = 1000;
// After such a read the thread stays awake this long before the next one, as
// cat does by writing its file between reads. Reading again at once, it sleeps
// in the kernel after every chunk and leaves its CPU idle, and the driver's
// work that pushes the next chunk is woken onto that CPU or beside whatever
// feeds the device, rather than onto a CPU of its own: on two cores that cost
// about a quarter of a flood's throughput, against 10 us of CPU per chunk.
constexpr auto kRefillWait = std::chrono::microseconds(10);
// Read errors on a descriptor that still looks healthy: this many within one
// window and the device counts as unusable.
constexpr int kBurstLimit = 1000;
constexpr qint64 kBurstWindowMs = 100;

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Waiting awake for the driver helps only while another CPU runs it.
bool MayUseSeveralCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

void WaitAwake(std::chrono::nanoseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}
} // namespace

FdReader::FdReader(int fd, std::function<void()> notify, qsizetype capacity)
    : m_fd(fd), m_capacity(capacity), m_notify(std::move(notify)), m_gatherMs(kGatherMs) {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { run(); });
}

FdReader::~FdReader() {
    stop();
}

void FdReader::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_wake[1] >= 0) {
        const char x = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &x, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    for (int& end : m_wake) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

qsizetype FdReader::available() const {
    const std::lock_guard lock(m_mutex);
    return m_size;
}

QByteArray FdReader::take(qsizetype maxBytes, ReadSpans* spans) {
    QByteArray out;
    bool wasFull = false;
    {
        const std::lock_guard lock(m_mutex);
        wasFull = m_size >= m_capacity;
        while (maxBytes > out.size() && !m_chunks.empty()) {
            QByteArray& front = m_chunks.front();
            const qsizetype want = maxBytes - out.size();
            if (front.size() <= want) {
                if (out.isEmpty())
                    out = std::move(front); // the usual case: no copy
                else
                    out += front;
                m_chunks.pop_front();
            } else {
                out += QByteArrayView(front).first(want);
                front.remove(0, want);
            }
        }
        m_size -= out.size();
        ReadSpans dropped;
        TakeSpans(m_spans, out.size(), spans ? *spans : dropped, ReadClockUs());
    }
    if (wasFull) m_changed.notify_all(); // room for the thread
    return out;
}

bool FdReader::waitForData(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (m_size > 0) return true;
    if (m_gone || m_stop) return false;
    int waitMs = timeoutMs;
    // Set when only bytes in the thread's hands are waited for.
    bool inHandOnly = false;
    if (waitMs <= 0) {
        lock.unlock();
        pollfd p{m_fd, POLLIN, 0};
        const bool held = ::poll(&p, 1, 0) > 0;
        lock.lock();
        // Bytes the thread has read but not yet buffered are as good as held.
        if (!held && !m_reading) return m_size > 0;
        inHandOnly = !held;
        waitMs = kCatchUpMs;
    }
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        return m_size > 0 || m_gone || m_stop || (inHandOnly && !m_reading);
    });
    return m_size > 0;
}

void FdReader::acknowledge() {
    const std::lock_guard lock(m_mutex);
    m_notifyPending = false;
}

bool FdReader::gone(QString* reason) const {
    const std::lock_guard lock(m_mutex);
    if (m_gone && reason) *reason = m_goneReason;
    return m_gone;
}

void FdReader::announce(std::unique_lock<std::mutex>& lock) {
    const bool first = !std::exchange(m_notifyPending, true);
    m_gathering = false;
    lock.unlock();
    m_changed.notify_all();
    if (first && m_notify) m_notify();
}

void FdReader::setPrompt(bool on) {
    m_gatherMs = on ? kPromptGatherMs : kGatherMs;
}

bool FdReader::gather(QByteArrayView bytes, std::chrono::steady_clock::time_point now) {
    const qint64 readUs = ReadClockUs();
    std::unique_lock lock(m_mutex);
    m_size += bytes.size();
    m_spans.push_back({bytes.size(), readUs});
    m_reading = false;
    // Reads of a flood (4 KiB from a pseudo-terminal) join the newest chunk
    // not yet taken: one allocation per gathered batch, and the owner takes
    // the batch as one piece without joining it.
    if (!m_chunks.empty() && m_chunks.back().size() + bytes.size() <= kGatherBytes &&
        m_chunks.back().capacity() >= kGatherBytes) {
        m_chunks.back().append(bytes);
    } else {
        QByteArray chunk;
        if (bytes.size() < kGatherBytes) chunk.reserve(kGatherBytes);
        chunk.append(bytes);
        m_chunks.push_back(std::move(chunk));
    }
    // A wake-up still pending covers these bytes too.
    if (m_notifyPending) {
        m_gathering = false;
        lock.unlock();
        m_changed.notify_all();
        return false;
    }
    if (!m_gathering) {
        m_gathering = true;
        m_gatherStart = now;
    }
    if (m_size >= std::min(kGatherBytes, m_capacity) ||
        now - m_gatherStart >= std::chrono::milliseconds(m_gatherMs.load())) {
        announce(lock);
        return false;
    }
    lock.unlock();
    m_changed.notify_all(); // a waitForData() waiter need not wait for the owner's wake-up
    return true;
}

int FdReader::gatherLeftMs() {
    const std::lock_guard lock(m_mutex);
    if (!m_gathering) return -1;
    const auto left = std::chrono::milliseconds(m_gatherMs.load()) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - m_gatherStart);
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void FdReader::flushGathered() {
    std::unique_lock lock(m_mutex);
    if (m_gathering) announce(lock);
}

void FdReader::markGone(const QString& reason) {
    std::unique_lock lock(m_mutex);
    m_gone = true;
    m_goneReason = reason;
    announce(lock);
}

void FdReader::run() {
    // Signals are the main thread's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "port reader");

    QElapsedTimer burstClock;
    burstClock.start();
    int burst = 0;
    char chunk[kChunk];
    const bool waitForRefill = MayUseSeveralCpus();
    // While bytes flow the next read finds more without waiting: poll only
    // once a read comes back empty, so a flood costs one call per chunk.
    bool flowing = false;
    std::chrono::steady_clock::time_point lastFullRead;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_size < m_capacity; });
            if (m_stop) return;
        }
        short events = 0;
        if (!flowing) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // Gathered bytes wait for more only until their time is up.
            const int gatherLeft = gatherLeftMs();
            const int idle = m_wake[0] >= 0 ? -1 : 100;
            const int ready = ::poll(p, m_wake[0] >= 0 ? 2 : 1,
                                     gatherLeft >= 0 ? gatherLeft : idle);
            if (ready < 0) {
                if (errno == EINTR) continue;
                markGone(errnoText(errno));
                return;
            }
            if (ready == 0) {
                flushGathered();
                continue;
            }
            if (p[1].revents) return; // Stop()
            events = p[0].revents;
            if (events & POLLNVAL) {
                markGone(errnoText(EBADF));
                return;
            }
            if (!events) continue;
        }

        m_reading = true;
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            flowing = true;
            const auto now = std::chrono::steady_clock::now();
            gather(QByteArrayView(chunk, qsizetype(n)), now);
            if (n >= kFullRead) {
                const bool flood = now - lastFullRead < std::chrono::microseconds(kFloodGapUs);
                lastFullRead = now;
                if (waitForRefill && flood) WaitAwake(kRefillWait);
            }
            continue;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_reading = false;
        }
        m_changed.notify_all();
        if (flowing) {
            // Empty for now, or ended: poll says which.
            flowing = false;
            continue;
        }
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) continue;
        // Nothing left to read: a hang-up or a dead device ends it here.
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0) {
            markGone(errnoText(errno));
            return;
        }
        if (events & (POLLHUP | POLLERR)) {
            markGone(QStringLiteral("hang-up"));
            return;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) continue;
        // An error the descriptor does not explain: tolerated unless it
        // keeps coming.
        if (burstClock.elapsed() > kBurstWindowMs) {
            burstClock.restart();
            burst = 0;
        }
        if (++burst >= kBurstLimit) {
            markGone(QStringLiteral("repeated errors (%1)")
                         .arg(err ? errnoText(err) : QStringLiteral("end of file")));
            return;
        }
        ::usleep(1000);
    }
}

#endif // __linux__
