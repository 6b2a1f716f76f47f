#pragma once
// The hourly text and binary logs of the main window.
//
// Both logs live in the folder of the live settings and are named after the
// date and hour: <folder>/log_yyyyMMdd_HH.txt and .bin. Nothing stays open:
// each text batch and each binary record is appended by its own open, one
// write and close, under an exclusive advisory lock of the file. So several
// running copies can append to the same hour's file without tearing each
// other's batches, and a write cut short (disk full, size limit) is cut back
// off the file, leaving whole batches and whole records only.
//
// A failed write loses that batch or record, but not silently: writeError()
// names the file and the reason until the next write succeeds. None of these
// calls throws.
#include "platform/clock.h"
#include "settings/livesettings.h"

#include <QByteArray>
#include <QString>

class HourlyLogs {
public:
    explicit HourlyLogs(const LiveSettings& settings, NowFunction now = SystemNow);

    // Recomputes and stores the current log path without extension: empty
    // while neither log is wanted or the folder does not exist (the folder is
    // never created here).
    QString computeLogBase();
    QString LogBase() const { return logBase_; }

    // Appends one batch of CR LF terminated lines to the text log, when
    // LogBase is set, the text log is wanted and the batch is not empty.
    void appendText(const QByteArray& batch);
    // Appends one record (4-byte little-endian length, then the bytes) to the
    // binary log, when LogBase is set and the binary log is wanted. An empty
    // chunk makes no record.
    void appendBinary(const QByteArray& chunk);

    // Deletes "log*.txt" files (letter case ignored) directly in the log
    // folder that were last modified more than 30 days ago, when the setting
    // asks for it. Binary logs and subfolders are never touched; a file that
    // cannot be deleted is skipped.
    void DeleteOldLogs();

    // Why logging is failing right now, e.g. "Cannot write /x/log_20240131_14.txt:
    // No space left on device"; empty while it works.
    QString writeError() const;

private:
    QString textPath() const;
    QString binaryPath() const;

    const LiveSettings& settings_;
    NowFunction now_;
    QString logBase_;
    QString folderError_;
    QString textError_;
    QString binaryError_;
};
