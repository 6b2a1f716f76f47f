#pragma once
// A virtual port: a pseudo-terminal whose slave side a program opens as if
// it were the device, behind a stable link. The share treats it as one of
// its clients: what the program writes goes to the port, what the port
// receives goes to the program.
//
// Rules callers rely on:
//  - The link is made with symlink(), which never replaces or follows what
//    is there: a PATH that exists in any form (file, link, folder) is
//    refused and left alone, and so is a PATH in a folder others may write
//    to without the sticky bit, or one owned by somebody else. The default
//    folder (the runtime folder's quillon/) is made with the user's rights
//    only. close() removes the link only while it still points to this
//    terminal.
//  - The master is in packet mode and the slave has EXTPROC set, so every
//    change of the slave's settings (a program's tcsetattr, stty) wakes the
//    master; a change of baud rate, data size, parity or stop bits is
//    reported by lineSettingsChanged(). The slave starts with the real
//    port's settings and raw.
//  - Toward the program, bytes wait in a bounded queue. A program that takes
//    nothing while kClientQueueLimit waits for kClientStallMs (or at once
//    beyond the hard limit) is dropped as a share client is, but a pty stays:
//    its queue and what the terminal holds are discarded, one line says so,
//    and from then on the port's bytes go to it only as far as the terminal
//    takes them, until it reads again (another line, at the next bytes
//    after it read).
#include "core/session/monitor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSocketNotifier;

class PtyLink : public QObject {
    Q_OBJECT
public:
    explicit PtyLink(const QString& tag, QObject* parent = nullptr);
    ~PtyLink() override;

    // The folder a pty: without a path goes in; made when missing.
    static QString defaultFolder();
    // Makes the terminal and its link; false with the reason in error().
    // ownFolder: the folder is the default one, made here when missing.
    bool open(const QString& path, const LineParameters& line, bool ownFolder = false);
    void close();
    bool isOpen() const { return m_master >= 0; }
    QString path() const { return m_path; }
    QString slaveName() const { return m_slaveName; }
    QString tag() const { return m_tag; }
    QString error() const { return m_error; }

    // The port's bytes, to the program.
    void write(const QByteArray& data);
    qint64 queued() const { return m_queue.size() - m_queueAt; }
    // Stops or resumes taking the program's bytes (the port's queue is long).
    void setReading(bool on);
    // Reads on: what the program wrote goes out through dataRead().
    void readNow();
    // Bytes dataRead() gave that the port could not take: they go out
    // first at the next readNow().
    void keep(const QByteArray& data) { m_pending.append(data); }

    // The port's settings changed by Quillon: the slave shows them too.
    void showLine(const LineParameters& line);

    static constexpr qint64 kClientQueueLimit = 4 * 1024 * 1024;
    static constexpr int kClientStallMs = 2000;
    static constexpr qint64 kClientQueueHardLimit = 32 * 1024 * 1024;

Q_SIGNALS:
    void dataRead(const QByteArray& data);
    void lineSettingsChanged(const LineParameters& line);
    // A line for the view and the log.
    void note(const QByteArray& line);

private:
    void onReadable();
    void onWritable();
    void flushQueue();
    void checkSettings();
    bool refuse(const QString& why);
    // Bytes the terminal holds for the program, not yet read.
    int heldForProgram() const;

    QString m_tag;
    QString m_path;
    QString m_slaveName;
    QString m_error;
    int m_master = -1;
    int m_slave = -1; // kept open: the terminal lives between programs
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_queue;
    qsizetype m_queueAt = 0; // what of m_queue is written already
    QElapsedTimer m_progress;
    bool m_dropped = false;
    bool m_wroteSince = false; // while dropped: the last write put bytes in
    qint64 m_discarded = 0;
    int m_held = 0; // while dropped: what the terminal held at the last write
    bool m_readingWanted = true;
    LineParameters m_line;
    QByteArray m_pending; // read from the program, not yet handed on
};
