#include "core/logging/logbuffer.h"

#include <QMutexLocker>
#include <climits>
#include <utility>

LogBuffer::LogBuffer(QObject* owner) : QObject(owner) {
    version = QStringLiteral("r1.01 Quillon project");
    clear();
}

LogBuffer::~LogBuffer() {
    if (onShutDown) onShutDown(this);
    clear();
}

void LogBuffer::add(const QByteArray& text) {
    QMutexLocker locker(&m_lock);
    QByteArray line = text;
    if (onLog) onLog(this, line);
    m_items.append(std::move(line));
    trimToSize();
}

void LogBuffer::addFormed(QList<QByteArray>& lines) {
    {
        QMutexLocker locker(&m_lock);
        for (QByteArray& line : lines)
            m_items.append(std::move(line));
        trimToSize();
    }
    lines.clear();
}

int LogBuffer::count() const {
    QMutexLocker locker(&m_lock);
    return static_cast<int>(m_items.size());
}

QByteArray LogBuffer::popFirst() {
    QMutexLocker locker(&m_lock);
    if (m_items.isEmpty()) return {};
    return m_items.takeFirst();
}

QList<QByteArray> LogBuffer::popAll() {
    QMutexLocker locker(&m_lock);
    QList<QByteArray> lines;
    popAllInto(lines);
    return lines;
}

void LogBuffer::popAllInto(QList<QByteArray>& out) {
    out.clear();
    QMutexLocker locker(&m_lock);
    m_items.swap(out);
}

void LogBuffer::clear() {
    QMutexLocker locker(&m_lock);
    m_items.clear();
}

int LogBuffer::size() const {
    QMutexLocker locker(&m_lock);
    return m_size;
}

void LogBuffer::setSize(int value) {
    QMutexLocker locker(&m_lock);
    if (value == m_size || value < 1) return;
    m_size = value;
    trimToSize();
}

int LogBuffer::dropped() const {
    QMutexLocker locker(&m_lock);
    return m_dropped;
}

void LogBuffer::trimToSize() {
    while (m_items.size() > m_size) {
        m_items.removeFirst();
        if (m_dropped < INT_MAX) ++m_dropped;
    }
}
