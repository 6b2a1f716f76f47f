/*
 * Keeps a bounded queue of log lines behind a mutex: producers append at the end, consumers take
 * from the front or empty it in one go. When the queue exceeds its limit the oldest lines are
 * discarded and counted.
 */
#include "logging/ZEM_logfile.h"

#include <QMutexLocker>
#include <climits>
#include <utility>

TZEM_LogBuffer::TZEM_LogBuffer(QObject* owner) : QObject(owner) {
    Version = QStringLiteral("r1.01 Quillon project");
    Clear();
}

TZEM_LogBuffer::~TZEM_LogBuffer() {
    // Called before clearing, so the handler can still fetch the remaining lines.
    if (OnShutDown) OnShutDown(this);
    Clear();
}

void TZEM_LogBuffer::Add(const QByteArray& text) {
    QMutexLocker locker(&lock_);
    QByteArray line = text;
    // The handler runs with the lock held, before the line is stored.
    if (OnLog) OnLog(this, line);
    items_.append(std::move(line));
    trimToSize();
}

void TZEM_LogBuffer::AddFormed(QList<QByteArray>& lines) {
    {
        QMutexLocker locker(&lock_);
        for (QByteArray& line : lines)
            items_.append(std::move(line));
        trimToSize();
    }
    lines.clear();
}

int TZEM_LogBuffer::Count() const {
    QMutexLocker locker(&lock_);
    return static_cast<int>(items_.size());
}

QByteArray TZEM_LogBuffer::PopFirst() {
    QMutexLocker locker(&lock_);
    if (items_.isEmpty()) return {};
    return items_.takeFirst();
}

QList<QByteArray> TZEM_LogBuffer::PopAll() {
    QMutexLocker locker(&lock_);
    QList<QByteArray> lines;
    PopAllInto(lines);
    return lines;
}

void TZEM_LogBuffer::PopAllInto(QList<QByteArray>& out) {
    // Emptied first, because the swap hands its content to the queue.
    out.clear();
    QMutexLocker locker(&lock_);
    items_.swap(out);
}

void TZEM_LogBuffer::Clear() {
    QMutexLocker locker(&lock_);
    items_.clear();
}

int TZEM_LogBuffer::Size() const {
    QMutexLocker locker(&lock_);
    return size_;
}

void TZEM_LogBuffer::setSize(int value) {
    QMutexLocker locker(&lock_);
    // A limit below 1 is ignored and the old one stays.
    if (value == size_ || value < 1) return;
    size_ = value;
    trimToSize();
}

int TZEM_LogBuffer::Dropped() const {
    QMutexLocker locker(&lock_);
    return dropped_;
}

// Callers must hold the lock. With a limit of 3 and 5 lines, the two oldest go and the drop count
// rises by 2, stopping at INT_MAX instead of overflowing.
void TZEM_LogBuffer::trimToSize() {
    while (items_.size() > size_) {
        items_.removeFirst();
        if (dropped_ < INT_MAX) ++dropped_;
    }
}
