#pragma once
// Quillon's own logs opened as one read-only history: a text log, a binary
// log, a pcapng capture, several of them, or the hourly logs of a folder.
//
// Principles of operation:
// - Nothing is read in whole. A worker thread reads each file once, in
//   bounded pieces, and keeps only where its lines start: one 64-bit offset
//   and the number of the first line per block of lines, and a 16-bit offset
//   per line within its block (a text log); a resume point per group of
//   lines (64 of a binary log, at least 128 of a capture). A line is read
//   from the file when asked for.
// - Files are read with pread, never mapped: a log may be cut short or
//   rewritten while it is open (a running copy appends to the hour's file,
//   old-log deletion removes it), and a mapped page past the new end would
//   kill the program with SIGBUS. A line whose bytes are gone reads as what is
//   left of it.
// - Lines are readable while the index grows; grown() is emitted on the
//   thread this object lives on, at most about 20 times a second, and once
//   more when the index is complete.
// - A file line longer than kPieceLimit bytes is given in pieces of that
//   length, so a reader never holds more than that of the file at once (a
//   piece's control bytes grow to their {#hh} form, five bytes each).
// - Only regular files are opened (links followed), as files to send are:
//   a FIFO or a device is refused without waiting on it.
//
// Interface summary:
//   open(paths)           files and folders, in history order; error() if not
//   lineCount, line, complete (LineSource)
//   findLine(query, from, direction)   a match without holding the lines
//   waitForComplete(ms)   for tools and tests that need the whole index
//   files(), indexedBytes(), totalBytes()
#include "core/display/linesource.h"
#include "core/session/linefind.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class LogSource : public LineSource {
    Q_OBJECT
public:
    // The longest piece of a file line given as one line, in bytes.
    static constexpr qint64 kPieceLimit = 64 * 1024;

    explicit LogSource(QObject* parent = nullptr);
    ~LogSource() override;

    // The files of paths in history order: a folder stands for its hourly
    // logs (its text logs; without any, its captures; without those, its
    // binary logs), files whose names are all hourly are put in time order,
    // other lists keep the order given. error gets why a path is refused.
    static QStringList HistoryFiles(const QStringList& paths, QString* error);

    // The session's line rule for binary logs and captures: CR LF ends one
    // line rather than two (the settings' choice). Set before open().
    void setCrLfEndsOneLine(bool on) { m_crLfOne = on; }

    // Opens the files and starts indexing them; false with error() when a
    // path is refused or no file is left. Call once.
    bool open(const QStringList& paths);
    QString error() const { return m_error; }
    QStringList files() const { return m_paths; }

    qint64 lineCount() const override;
    QByteArray line(qint64 i) const override;
    bool complete() const override { return m_complete.load(std::memory_order_acquire); }

    // The first line after `from` (Next) or before it (Previous) that
    // matches, as LineMatches judges its stored form; -1 when none. Does not
    // go round at the ends; from may be -1 or lineCount(). Text logs are
    // scanned in the file, not line by line.
    qint64 findLine(const FindQuery& query, qint64 from, FindDirection direction) const;

    // Blocks until the index is complete or ms have passed; true if complete.
    bool waitForComplete(int ms) const;

    qint64 indexedBytes() const { return m_indexedBytes.load(std::memory_order_relaxed); }
    qint64 totalBytes() const { return m_totalBytes; }

    class FileIndex;

private:
    void run();
    void notify(bool force);
    // The file holding global line i and i's place in it; nullptr if none.
    const FileIndex* fileOf(qint64 i, qint64& local, qint64* first = nullptr) const;

    QString m_error;
    QStringList m_paths;
    bool m_crLfOne = false;
    std::vector<std::unique_ptr<FileIndex>> m_files;
    qint64 m_totalBytes = 0;
    std::atomic<qint64> m_indexedBytes{0};
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_notifyPending{false};
    std::atomic<qint64> m_lastNotifyMs{0};
    std::thread m_worker;
};
