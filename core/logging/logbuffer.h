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
// Received lines come in blocks (LineBlock): a block counts as its lines for
// the bound, and a reader that pops lines gets them one by one in stored form.
//
// This unit may not include widget headers, so the component base's Version
// and onShutDown are carried here rather than inherited.
#include "core/logging/lineblock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <functional>
#include <vector>

using NotifyHandler = std::function<void(QObject* sender)>;
// The handler may replace AText; what it leaves there is what gets stored.
using LogHandler = std::function<void(QObject* Sender, QByteArray& AText)>;

class LogBuffer : public QObject {
public:
    // One line in stored form, or a block of received lines.
    struct Entry {
        QByteArray line;
        LineBlock block;
        bool isBlock() const { return !block.marks.isEmpty(); }
    };

    explicit LogBuffer(QObject* owner = nullptr);
    ~LogBuffer() override;

    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    // Runs onLog on a copy of text, stores the result, then drops the oldest
    // lines beyond Size. An exception from onLog propagates and stores nothing.
    void add(const QByteArray& text);
    // Stores a block of formed lines (without onLog), then drops the oldest
    // lines beyond Size. block is left empty; its room stays with it when it
    // joins the block before it (same marker, nothing between them).
    void addBlock(LineBlock& block);
    int count() const;
    // The oldest line, removed; an empty text (and no change) when empty.
    QByteArray popFirst();
    // Every line, oldest first, removed at once: the same as calling popFirst
    // until Count is 0, under one lock.
    QList<QByteArray> popAll();
    // The same into out (emptied first).
    void popAllInto(QList<QByteArray>& out);
    // Every entry, oldest first, removed at once, blocks kept whole; out is
    // emptied first and its room handed over.
    void popEntriesInto(std::vector<Entry>& out);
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
    std::vector<Entry> m_items;
    // Entries before this one are gone (dropped or popped one by one): the
    // front is left in place so that adding at the back stays cheap.
    size_t m_head = 0;
    qsizetype m_count = 0; // lines, a block counting as its lines
    int m_size = 256;
    int m_dropped = 0;
};

// The lines of the entries in stored form, oldest first, into lines (emptied
// first); only the last `last` of them when that is not negative.
void StoredLines(std::vector<LogBuffer::Entry>& entries, QList<QByteArray>& lines,
                 qsizetype last = -1);
