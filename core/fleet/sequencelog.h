#pragma once
// Sequence numbers of the lines a copy publishes, kept beside its hourly
// text logs so that they go on after a restart and the lines behind them can
// be read again.
//
// The n-th line of the text log, counted over the hours, is line n: a
// record "SEQ OFFSET" in log_yyyymmdd_hh.seq says that the line starting at
// byte OFFSET of log_yyyymmdd_hh.txt is line SEQ, and every line after it
// counts on from there. A record is written when a run first writes into an
// hour's file, so a restart finds the last record, counts the lines after
// it and goes on. Lines another copy writes into the same files would be
// counted as ours: a copy that publishes keeps a log folder of its own.
#include <QByteArray>
#include <QList>
#include <QString>

class SequenceLog {
public:
    explicit SequenceLog(QString folder = {}) : m_folder(std::move(folder)) {}
    void setFolder(const QString& folder) { m_folder = folder; }

    // The number the next line gets: 1 for a folder without records.
    qint64 resume() const;
    // The first line of a run (or of a new hour) goes in at this offset.
    bool note(const QString& textLogPath, qint64 seq, qint64 offset);

    struct Line {
        qint64 seq = 0;
        QByteArray text; // as the text log holds it, without CR LF
        QString file;    // the text log it came from
    };
    // Up to maxLines lines from seq on, at most about maxBytes; fewer (or
    // none) where the logs no longer hold them.
    QList<Line> read(qint64 seq, int maxLines, qint64 maxBytes) const;

private:
    struct Record {
        QString textLog;
        qint64 seq;
        qint64 offset;
    };
    QList<Record> records() const;

    QString m_folder;
    mutable QString m_cursorFile;
    mutable qint64 m_cursorSeq = 0;
    mutable qint64 m_cursorOffset = 0;
};
