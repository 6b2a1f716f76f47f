#pragma once
// Reads a device's descriptor on a thread of its own, into a buffer the
// owner's thread takes from. The kernel's side of reading (and waiting for
// the device) then costs the owner nothing, which in a flood is a good share
// of the work between the device and the screen.
//
// The buffer is bounded: while it is full the thread stops reading, so the
// device meets the same back-pressure as from a slow reader. When the device
// goes away (hang-up, read error) the thread first reads what is left, then
// reports the loss; the bytes stay in the buffer until taken.
//
// notify() runs on the reader thread when bytes or the loss arrive (bytes are
// gathered for up to a frame, 16 ms, or 64 KiB first; 2 ms while prompt), and then not
// again until Acknowledge(): the owner posts itself one wake-up and calls
// Acknowledge() before looking at the buffer, so nothing that arrives later
// goes unannounced. The owner never reads the descriptor itself, so bytes
// keep their order.

#include "core/platform/readspans.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class FdReader {
public:
    // Starts reading fd at once; fd (non-blocking) stays the caller's, open until Stop().
    FdReader(int fd, std::function<void()> notify, qsizetype capacity = 256 * 1024);
    ~FdReader();
    FdReader(const FdReader&) = delete;
    FdReader& operator=(const FdReader&) = delete;

    // Ends the thread; nothing is notified after it returns.
    void stop();

    qsizetype available() const;
    // Up to maxBytes from the front of the buffer; with spans, the time of
    // each read that brought them is added there.
    QByteArray take(qsizetype maxBytes, ReadSpans* spans = nullptr);
    // True as soon as bytes are buffered, false after timeoutMs or on loss
    // with none left. With 0 it still waits briefly for bytes the system
    // already holds or the thread has just read, so "nothing more" means
    // nothing more right now.
    bool waitForData(int timeoutMs);
    void acknowledge();
    // Prompt: the owner passes the bytes on (to another device, a program)
    // and wants them within 2 ms rather than a frame. Any thread.
    void setPrompt(bool on);
    // True with the reason once the device is gone.
    bool gone(QString* reason = nullptr) const;

private:
    void run();
    // Reads once; false when the device is gone.
    bool readOnce(short revents);
    void markGone(const QString& reason);
    void announce(std::unique_lock<std::mutex>& lock);
    // Buffers bytes read; true while they wait for more before the owner is woken.
    bool gather(QByteArrayView bytes, std::chrono::steady_clock::time_point now);
    // Milliseconds gathered bytes may still wait; -1 when none wait.
    int gatherLeftMs();
    void flushGathered();

    const int m_fd;
    int m_wake[2] = {-1, -1}; // wakes the thread's poll for Stop()
    const qsizetype m_capacity;
    std::function<void()> m_notify;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // bytes, room, loss or stop
    // As gathered: a batch is no larger than what the session takes at a
    // time, so most chunks leave whole, without a copy.
    std::deque<QByteArray> m_chunks;
    qsizetype m_size = 0;
    ReadSpans m_spans; // one per read of the bytes buffered, oldest first
    bool m_notifyPending = false;
    // Bytes buffered since the last wake-up, waiting a moment for more.
    bool m_gathering = false;
    std::atomic<int> m_gatherMs;
    std::chrono::steady_clock::time_point m_gatherStart;
    bool m_gone = false;
    QString m_goneReason;
    bool m_stop = false;
    // Set by the thread from before a read until its bytes are buffered (or
    // none came): bytes in its hands are neither in the system nor counted.
    std::atomic<bool> m_reading{false};
    std::thread m_thread;
};
