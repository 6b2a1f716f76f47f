#pragma once
// LogBuffer: the bounded first-in-first-out queue of display lines
// between the producers (monitoring reports, received and sent lines) and the
// screen-update drain.
//
// Every public operation holds one recursive lock for its whole duration, so
// the buffer may be shared between threads, and the onLog hook - which runs
// inside that lock, on the adding thread, before the line is stored - may call
// back into the same buffer. When a line arrives at a full buffer the oldest
// line is dropped; Dropped() counts those lines so a caller can prove that
// nothing else went missing.
//
// This unit may not include widget headers, so the component base's Version
// and onShutDown are carried here rather than inherited.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <functional>

using NotifyHandler = std::function<void(QObject* sender)>;
// The handler may replace AText; what it leaves there is what gets stored.
using LogHandler = std::function<void(QObject* Sender, QByteArray& AText)>;

class LogBuffer : public QObject {
public:
    explicit LogBuffer(QObject* owner = nullptr);
    ~LogBuffer() override;

    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    // Runs onLog on a copy of text, stores the result, then drops the oldest
    // lines beyond Size. An exception from onLog propagates and stores nothing.
    void add(const QByteArray& text);
    // Stores lines that are already in their final form, oldest first, under
    // one lock and without onLog, then drops the oldest lines beyond Size.
    // lines is left empty (its room kept for the next batch).
    void addFormed(QList<QByteArray>& lines);
    int count() const;
    // The oldest line, removed; an empty text (and no change) when empty.
    QByteArray popFirst();
    // Every line, oldest first, removed at once: the same as calling popFirst
    // until Count is 0, under one lock.
    QList<QByteArray> popAll();
    // The same into out (emptied first), which hands its room over to the
    // buffer: a drain that keeps its list allocates nothing.
    void popAllInto(QList<QByteArray>& out);
    void clear();

    // The most lines held, at least 1. Values below 1 are ignored; a smaller
    // bound drops the oldest lines at once.
    int size() const;
    void setSize(int value);

    // Lines dropped by the bound since construction (saturates at INT_MAX).
    int dropped() const;

    QString version;
    NotifyHandler onShutDown;
    LogHandler onLog;

private:
    void trimToSize();

    mutable QRecursiveMutex m_lock;
    QList<QByteArray> m_items;
    int m_size = 256;
    int m_dropped = 0;
};
