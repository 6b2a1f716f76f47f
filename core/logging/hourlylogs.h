#pragma once
// The hourly text and binary logs of the main window, and the CSV log of the
// graph's series.
//
// Both logs live in the folder of the live settings and are named after the
// date and hour at the moment the bytes are written:
// <folder>/log_yyyyMMdd_HH.txt, .bin and .csv. Nothing stays open: each text batch
// and each binary record is appended by its own open, one write and close,
// under an exclusive advisory lock of the file. So several running copies can
// append to the same hour's file without tearing each other's batches, and a
// write cut short (disk full, size limit) is cut back off the file, leaving
// whole batches and whole records only.
//
// A log file is never reached through a symbolic link, and a path is never
// shortened: a name the system refuses is a failed write like any other.
//
// A lock held by someone else is waited for a short while (200 ms the first
// time, 20 ms on later tries), never for as long as it is held. A failed write
// keeps its lines (or records) in memory, at most 4 MiB per log, and tries
// again at the next append or logBase computation, at most once a second.
// While the log folder is missing, every log keeps what comes the same way
// and writes it when a logBase computation finds the folder again.
// What does not fit is dropped and counted; when the text log can be written
// again it gets one system line, in the stored line form ("14:20:12> ..."),
// saying how many lines (or binary chunks) were lost and between which times.
// writeError() names the file and the reason until a write succeeds.
// None of these calls throws.
//
// With writing in the background on (setBackground), a write from a log in
// good standing is handed to a thread of its own and taken as done; one that
// fails there is handed back with everything queued after it for that log,
// and from then on the log is held and retried here as above, so its lines
// stay in order. waitIdle() waits until the thread has written all it got.
#include "core/platform/clock.h"
#include "core/settings/livesettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class HourlyLogs {
public:
    explicit HourlyLogs(const LiveSettings& settings, NowFunction now = SystemNow);
    ~HourlyLogs();

    // Recomputes and stores the current log path without extension: empty
    // while neither log is wanted or the folder does not exist (the folder is
    // never created here). Also retries writing what a failure left waiting.
    QString computeLogBase();
    QString logBase() const { return m_logBase; }

    // Appends one batch of CR LF terminated lines to the text log, when
    // logBase is set, the text log is wanted and the batch is not empty.
    void appendText(const QByteArray& batch);
    // Appends one record (4-byte little-endian length, then the bytes) to the
    // binary log, when the binary log is wanted (kept while the folder is
    // missing). An empty chunk makes no record.
    void appendBinary(const QByteArray& chunk);
    // The same record, gathered with others and written by flushBinary() (or
    // at once when much has gathered): a flood then costs one write per
    // batch, not one per chunk. Gathered records are written even when the
    // binary log has been switched off since.
    void queueBinary(QByteArrayView chunk);
    void flushBinary();
    // Appends CR LF terminated rows to the CSV log of the graph's series
    // (<folder>/log_yyyyMMdd_HH.csv), when logBase is set and that log is
    // wanted; a file that is new (or empty) gets header first.
    void appendCsv(const QByteArray& rows, const QByteArray& header);

    // Appends whole pcapng blocks (that many packets) to the capture
    // (<folder>/log_yyyyMMdd_HH.pcapng), when logBase is set and the capture
    // is wanted; header (a section header and its interfaces) goes first into
    // a new file, and into this one too with newSection. A failed write keeps
    // the blocks as the binary log keeps its records.
    void appendCapture(const QByteArray& blocks, qint64 packets, const QByteArray& header,
                       bool newSection);

    // Deletes the hourly text logs (log_yyyymmdd_hh.txt, letter case ignored)
    // directly in the log folder that were last modified more than 30 days
    // ago, when the setting asks for it, and the hourly .bin, .csv and .pcapng
    // logs older than otherLogsMaxAgeDays when that is set. Other files and
    // subfolders are never touched; a file that cannot be deleted is skipped.
    // Once called, it runs again whenever a log base falls in a new hour.
    void deleteOldLogs();

    // Why logging is failing right now, e.g. "Cannot write /x/log_20240131_14.txt:
    // No space left on device"; empty while it works. A failure in the
    // background counts from the next takeBackFailures().
    QString writeError() const;

    // Writes from then on go through a thread of their own; onFailure runs
    // on that thread when a write has failed there (call takeBackFailures()
    // on this one).
    void setBackground(std::function<void()> onFailure);
    // Takes over the writes that failed in the background.
    void takeBackFailures();
    // Returns once every write handed to the background is done, and takes
    // over those that failed.
    void waitIdle();

    // Most bytes a log keeps in memory while it cannot be written.
    static constexpr qsizetype kKeepLimit = 4 * 1024 * 1024;

private:
    // One log file's state between failed writes.
    struct Sink {
        QByteArray kept;      // whole batches or records, oldest first
        qint64 lostUnits = 0; // dropped since the last good write
        qint64 lostBytes = 0;
        QDateTime lostFirst;
        QDateTime lostLast;
        QString error;
        bool failing = false;
        QElapsedTimer sinceFailure;
    };

    enum class Log { Text, Binary, Csv, Capture };
    Sink& sinkOf(Log log);
    // units < 0: one per line of data, counted when needed.
    void deliver(Log log, const QByteArray& data, qint64 units, bool gathered = false);
    void hold(Sink& sink, const QByteArray& data, qint64 units);
    bool wanted(Log log) const;
    QString pathOf(Log log) const;
    QByteArray gapLine(const Sink& sink, Log log) const;
    QByteArray headerOf(Log log) const;

    const LiveSettings& m_settings;
    NowFunction m_now;
    QString m_logBase;
    QString m_prunedHour; // the hour old logs were last deleted in; empty: never
    QString m_folder; // with a trailing separator while logBase is set
    QString m_folderError;
    Sink m_text;
    Sink m_binary;
    Sink m_csv;
    Sink m_capture;
    QByteArray m_captureHeader;
    bool m_captureSection = false; // the next capture write starts a section
    QByteArray m_csvHeader; // of the rows last handed in
    QByteArray m_notes; // system lines for the text log, written after its own gap line
    QByteArray m_gathered; // binary records waiting for flushBinary()
    qint64 m_gatheredRecords = 0;
    struct Writer;
    std::unique_ptr<Writer> m_writer;
};
