#pragma once
// A file going out in chunks of at most 32 bytes, each through the session's
// sendText, so the chunks are paced, mirrored and echoed like any sent text.
// The next chunk is read only after the previous one is written. Paced chunks
// have the event loop run between them; without pauses the chunks go in bursts
// of a few milliseconds with the event loop run between bursts, so the program
// keeps answering and Abort stops the send before the next chunk. A chunk
// waits while the ports still hold more than kQueueLimit bytes of output,
// until a port reports output written (or kRoomWaitMs at most, should a port
// never report). An aborted send drops what the ports still hold.
//
// Line by line (for a device that drops what comes while it is busy): each
// line of the file goes out as one sent text with the configured line end in
// place of the file's own CR, LF or CR LF, bytes as they are (no escapes).
// The next line follows once the device has answered with its prompt (a
// received line, or the start of one, that matches the prompt pattern,
// arriving after the line went out), or after a pause. A prompt that does
// not come within the time-out ends the send as TimedOut.
//
// Only a regular file is sent, as it was when the send began: one that
// shrinks, grows, is removed or replaced part way ends as ReadFailed with the
// reason. The outcome is a value: a port that closes or is lost part way ends
// the send as PortLost, never as Sent.
#include "core/session/session.h"

#include "core/filter/filterrules.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

// How a file goes out.
struct FilePacing {
    enum class Mode {
        Chunks = 0, // 32-byte chunks as fast as the ports take them
        Prompt = 1, // a line, then wait for the prompt
        Pause = 2,  // a line, then wait pauseMs
    };
    Mode mode = Mode::Chunks;
    QString prompt = QStringLiteral(">*"); // the filter's list syntax
    int pauseMs = 100;
    int timeoutMs = 10000;
    bool operator==(const FilePacing&) const = default;
};

class FileSender : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Sent, Aborted, PortLost, OpenFailed, ReadFailed, Cancelled, TimedOut };

    explicit FileSender(Session& session, QObject* parent = nullptr);

    // A send is under way (a second Start is refused).
    bool busy() const { return m_busy; }
    // False when busy. The outcome comes through finished(), also for a file
    // that cannot be opened.
    bool start(const QString& path);
    // For the sends started from now on.
    void setPacing(const FilePacing& pacing) { m_pacing = pacing; }
    const FilePacing& pacing() const { return m_pacing; }
    // Lines handed to the port so far (line by line only).
    qint64 linesSent() const { return m_lineNumber; }
    // Stops before the next chunk; ends as Aborted.
    void abort();
    // Program end: stops before the next chunk without a failure to report.
    void cancel();
    qint64 position() const { return m_position; }

    static constexpr qint64 kChunk = 32;
    static constexpr qint64 kProgressMs = 20;
    static constexpr qint64 kBurstMs = 4;
    static constexpr qint64 kChunksPerWrite = 32; // without pauses
    // Output the ports may hold before the next chunk waits for them.
    static constexpr qint64 kQueueLimit = 4096;
    static constexpr int kRoomWaitMs = 50;
    static constexpr qint64 kLineReadBlock = 64 * 1024;
    static constexpr int kMinTimeoutMs = 100;

Q_SIGNALS:
    void started(qint64 size);
    void progress(qint64 position);
    void finished(FileSender::Outcome outcome, const QString& reason);

private:
    void next();
    void finish(Outcome outcome, const QString& reason = {});
    qint64 queued() const;
    // Opens path if it is a regular file; else, or on failure, says why.
    QString openRegularFile(const QString& path);
    // Why the file is no longer the one the send began with; empty if it is.
    QString changedSince() const;
    QString readFailure() const;
    void waitForRoom();
    void outputWritten();
    void resume();
    // Ends a wait for room from the event loop, so the stop is seen at once.
    void wake();

    // Line by line.
    void nextLine();
    // 1: a line (without its break) and the bytes it took in the file;
    // 0: the end of the file; -1: a read failed.
    int takeLine(QByteArray& line, qint64& used);
    void lineWritten();
    void lineTimerDue();
    void rawLine(const QByteArray& line);
    void checkPending();
    void promptSeen();
    void scheduleNextLine();
    void setWatching(bool on);

    Session& m_session;
    QFile m_file;
    qint64 m_position = 0;
    qint64 m_size = 0; // when the send began
    QString m_path;
    quint64 m_device = 0; // the file's identity, to notice it removed or replaced
    quint64 m_inode = 0;
    QElapsedTimer m_progressShown;
    bool m_busy = false;
    bool m_abort = false;
    bool m_cancel = false;
    bool m_waitingForRoom = false;
    QTimer m_roomTimer;

    FilePacing m_pacing;
    FilePacing m_running; // of the send under way
    CompiledList m_prompt;
    QByteArray m_buffer;  // read from the file, not yet sent
    qint64 m_readPos = 0;
    qint64 m_lineNumber = 0;
    enum class LineWait { None, Writing, Prompt, Pause };
    LineWait m_lineWait = LineWait::None;
    QTimer m_lineTimer;   // the pause, or the prompt's time-out
    bool m_promptSeen = false;
    bool m_watching = false;
    bool m_checkQueued = false;
    // The partial received line when the line went out, and the lines
    // finished since: only what came after the line counts as its prompt.
    QByteArray m_pendingAtSend;
    qint64 m_linesSinceSend = 0;
};
