#include "core/session/filesender.h"

#include "core/session/lineassembler.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

FileSender::FileSender(Session& session, QObject* parent) : QObject(parent), m_session(session) {
    m_roomTimer.setSingleShot(true);
    connect(&m_roomTimer, &QTimer::timeout, this, [this] { resume(); });
    connect(&session.port1, &BlockSerial::bytesWritten, this, [this] { outputWritten(); });
    connect(&session.port2, &BlockSerial::bytesWritten, this, [this] { outputWritten(); });
    m_lineTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the pause is a least.
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_lineTimer, &QTimer::timeout, this, [this] { lineTimerDue(); });
    connect(&session, &Session::rawLine, this, &FileSender::rawLine);
    // Data arrived: the partial line they leave is looked at once the read is done.
    connect(&session, &Session::activity, this, [this] {
        if (!m_watching || m_checkQueued) return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, &FileSender::checkPending, Qt::QueuedConnection);
    });
}

void FileSender::abort() {
    m_abort = true;
    wake();
}

void FileSender::cancel() {
    m_cancel = true;
    wake();
}

void FileSender::wake() {
    // A line waiting for its prompt or pause stops now.
    if (m_lineWait == LineWait::Prompt || m_lineWait == LineWait::Pause) {
        m_lineTimer.stop();
        m_lineWait = LineWait::None;
        scheduleNextLine();
    }
    if (m_waitingForRoom)
        QTimer::singleShot(0, this, [this] {
            if (m_waitingForRoom) resume();
        });
}

namespace {
// How often a file waiting for another send to end looks again.
constexpr int kWaitForSendMs = 5;
} // namespace

void FileSender::waitForRoom() {
    m_waitingForRoom = true;
    m_roomTimer.start(kRoomWaitMs);
}

void FileSender::outputWritten() {
    if (m_waitingForRoom && queued() < kQueueLimit) resume();
}

void FileSender::resume() {
    if (!m_waitingForRoom) return;
    m_waitingForRoom = false;
    m_roomTimer.stop();
    next();
}

bool FileSender::start(const QString& path) {
    if (m_busy) return false;
    m_busy = true;
    m_abort = m_cancel = false;
    m_position = m_size = 0;
    m_progressShown.invalidate();
    m_path = path;
    const QString refused = openRegularFile(path);
    if (!refused.isEmpty()) {
        // Reported from the event loop like every other outcome.
        QTimer::singleShot(0, this, [this, refused] { finish(Outcome::OpenFailed, refused); });
        return true;
    }
    m_size = m_file.size();
    m_running = m_pacing;
    m_running.timeoutMs = std::max(m_running.timeoutMs, kMinTimeoutMs);
    m_running.pauseMs = std::max(m_running.pauseMs, 0);
    m_prompt = CompiledList(m_running.prompt, CompiledList::Ignore);
    m_buffer.clear();
    m_readPos = 0;
    m_lineNumber = 0;
    m_lineWait = LineWait::None;
    setWatching(m_running.mode == FilePacing::Mode::Prompt);
    Q_EMIT started(m_size);
    QTimer::singleShot(0, this, [this] { next(); });
    return true;
}

void FileSender::next() {
    if (m_running.mode != FilePacing::Mode::Chunks) return nextLine();
    // Without pauses a chunk is on its way when the send returns, so more
    // chunks follow in this pass until kBurstMs is used: an event-loop pass
    // (and a write) per 32-byte chunk cost far more than the chunk. Paced
    // chunks go one at a time, each after the previous one's last byte.
    QElapsedTimer burst;
    burst.start();
    for (;;) {
        if (m_cancel) return finish(Outcome::Cancelled);
        // What is sent is the file as it was when the send began.
        if (const QString why = changedSince(); !why.isEmpty())
            return finish(Outcome::ReadFailed, why);
        if (m_position >= m_size) return finish(Outcome::Sent);
        if (m_abort) return finish(Outcome::Aborted);
        // A device slower than the file waits with the rest of the file
        // here, not in the port's queue, so progress and Abort stay true.
        if (queued() >= kQueueLimit) return waitForRoom();
        // Progress at screen pace: a repaint per 32-byte chunk would cost more
        // than the chunk.
        if (!m_progressShown.isValid() || m_progressShown.elapsed() >= kProgressMs) {
            m_progressShown.start();
            Q_EMIT progress(m_position);
        }
        if (m_session.pauseMs() > 0) {
            const QByteArray chunk = m_file.read(std::min(kChunk, m_size - m_position));
            if (chunk.isEmpty()) return finish(Outcome::ReadFailed, readFailure());
            QPointer<FileSender> self(this);
            m_session.sendText(chunk, [self, n = chunk.size()](const Sender::Result& r) {
                if (!self) return;
                if (!r.ok()) return self->finish(Outcome::PortLost, r.reason());
                self->m_position += n;
                self->next();
            });
            return;
        }
        // Another send in flight ends first: a block never lands inside it.
        if (m_session.sending().busy() > 0) {
            QTimer::singleShot(kWaitForSendMs, this, [this] { next(); });
            return;
        }
        // The chunks of a block go out in one write, each still echoed as a
        // sent line of its own after its bytes.
        const QByteArray block = m_file.read(std::min(kChunk * kChunksPerWrite, m_size - m_position));
        if (block.isEmpty()) return finish(Outcome::ReadFailed, readFailure());
        const Sender::Result r = m_session.sending().sendAtOnce(block, kChunk);
        if (!r.ok()) return finish(Outcome::PortLost, r.reason());
        m_position += block.size();
        if (burst.nsecsElapsed() >= kBurstMs * 1000000) break;
    }
    // Received data, the screen, Abort and other sends get their turn.
    QTimer::singleShot(0, this, [this] { next(); });
}

QString FileSender::openRegularFile(const QString& path) {
#ifdef Q_OS_UNIX
    // Without waiting: a FIFO with no writer must not hold the window.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return QString::fromLocal8Bit(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(st.st_mode)    ? QT_TR_NOOP("a folder")
                           : S_ISFIFO(st.st_mode) ? QT_TR_NOOP("a FIFO")
                           : S_ISSOCK(st.st_mode) ? QT_TR_NOOP("a socket")
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QT_TR_NOOP("a device")
                                                                        : QT_TR_NOOP("no regular file");
        return tr("%1 is %2, not a file that can be sent")
            .arg(path, tr(kind));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_file.setFileName(QString());
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return m_file.errorString();
    }
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    return {};
#else
    m_file.setFileName(path);
    return m_file.open(QIODevice::ReadOnly) ? QString() : m_file.errorString();
#endif
}

QString FileSender::changedSince() const {
#ifdef Q_OS_UNIX
    struct stat named {};
    if (::stat(QFile::encodeName(m_path).constData(), &named) != 0 ||
        quint64(named.st_dev) != m_device || quint64(named.st_ino) != m_inode)
        return tr("%1 was removed or replaced while being sent").arg(m_path);
#endif
    const qint64 now = m_file.size();
    if (now < m_size)
        return tr("%1 shrank from %2 to %3 bytes while being sent")
            .arg(m_path)
            .arg(m_size)
            .arg(now);
    if (now > m_size)
        return tr("%1 grew from %2 to %3 bytes while being sent")
            .arg(m_path)
            .arg(m_size)
            .arg(now);
    return {};
}

QString FileSender::readFailure() const {
    const QString changed = changedSince();
    if (!changed.isEmpty()) return changed;
    const QString error = m_file.errorString();
    return m_file.error() != QFileDevice::NoError && !error.isEmpty()
               ? error
               : tr("%1 ended after %2 of %3 bytes").arg(m_path).arg(m_position).arg(m_size);
}

qint64 FileSender::queued() const {
    return std::max(m_session.port1.bytesToWrite(), m_session.port2.bytesToWrite());
}

void FileSender::finish(Outcome outcome, const QString& reason) {
    if (outcome == Outcome::Aborted) {
        // At a slow rate what the ports still hold would go on for seconds.
        if (m_session.port1.isOpen()) m_session.port1.clearOutput();
        if (m_session.relayOn() && m_session.port2.isOpen()) m_session.port2.clearOutput();
    }
    m_file.close();
    m_busy = false;
    m_lineTimer.stop();
    m_lineWait = LineWait::None;
    setWatching(false);
    Q_EMIT finished(outcome, reason);
}

void FileSender::setWatching(bool on) {
    if (on == m_watching) return;
    m_watching = on;
    m_session.wantRawLines(this, on);
}

void FileSender::scheduleNextLine() {
    QTimer::singleShot(0, this, [this] {
        if (m_busy && m_lineWait == LineWait::None) nextLine();
    });
}

void FileSender::nextLine() {
    if (!m_busy) return;
    if (m_cancel) return finish(Outcome::Cancelled);
    if (const QString why = changedSince(); !why.isEmpty())
        return finish(Outcome::ReadFailed, why);
    if (m_abort) return finish(Outcome::Aborted);
    if (m_position >= m_size) return finish(Outcome::Sent);
    if (queued() >= kQueueLimit) return waitForRoom();
    QByteArray line;
    qint64 used = 0;
    const int got = takeLine(line, used);
    if (got < 0) return finish(Outcome::ReadFailed, readFailure());
    if (got == 0) return finish(Outcome::Sent);
    ++m_lineNumber;
    Q_EMIT progress(m_position);
    // What the device answers from here on is this line's answer.
    m_pendingAtSend = m_session.receiver().line1().pending();
    m_linesSinceSend = 0;
    m_promptSeen = false;
    m_lineWait = LineWait::Writing;
    line += LineEndBytes(m_session.terminal().lineEnd());
    QPointer<FileSender> self(this);
    m_session.sendText(line, [self, used](const Sender::Result& r) {
        if (!self || !self->m_busy) return;
        if (!r.ok()) return self->finish(Outcome::PortLost, r.reason());
        self->m_position += used;
        self->lineWritten();
    });
}

int FileSender::takeLine(QByteArray& line, qint64& used) {
    for (;;) {
        const char* brk = FindLineBreak(m_buffer.constData(), m_buffer.size());
        const bool atEnd = m_readPos >= m_size;
        if (brk) {
            const qsizetype at = brk - m_buffer.constData();
            qsizetype end = at + 1;
            // A CR last in the buffer may be the first half of a CR LF.
            if (*brk != '\r' || end < m_buffer.size() || atEnd) {
                if (*brk == '\r' && end < m_buffer.size() && m_buffer[end] == '\n') ++end;
                line = m_buffer.left(at);
                used = end;
                m_buffer.remove(0, end);
                return 1;
            }
        } else if (atEnd) {
            if (m_buffer.isEmpty()) return 0;
            line = std::exchange(m_buffer, {});
            used = line.size();
            return 1;
        }
        const QByteArray more = m_file.read(std::min(kLineReadBlock, m_size - m_readPos));
        if (more.isEmpty()) return -1;
        m_readPos += more.size();
        m_buffer += more;
    }
}

void FileSender::lineWritten() {
    m_lineWait = LineWait::None;
    // The last line needs no answer; a stop is seen at once.
    if (m_abort || m_cancel || m_position >= m_size) return nextLine();
    if (m_running.mode == FilePacing::Mode::Pause) {
        m_lineWait = LineWait::Pause;
        m_lineTimer.start(m_running.pauseMs);
        return;
    }
    if (m_promptSeen) return nextLine();
    m_lineWait = LineWait::Prompt;
    m_lineTimer.start(m_running.timeoutMs);
}

void FileSender::lineTimerDue() {
    const LineWait was = std::exchange(m_lineWait, LineWait::None);
    if (was == LineWait::Pause) return nextLine();
    if (was != LineWait::Prompt || !m_busy) return;
    if (!m_session.portOpen()) return finish(Outcome::PortLost, QStringLiteral("the port closed"));
    finish(Outcome::TimedOut,
           QStringLiteral("no prompt matching \"%1\" came within %2 s after line %3")
               .arg(m_running.prompt)
               .arg(double(m_running.timeoutMs) / 1000.0, 0, 'g', 4)
               .arg(m_lineNumber));
}

void FileSender::rawLine(const QByteArray& line) {
    if (!m_watching || !m_busy || m_lineWait == LineWait::None) return;
    // The first line finished since the send may begin with what was
    // pending then: that part came before the line went out.
    QByteArrayView fresh(line);
    if (m_linesSinceSend++ == 0 && line.startsWith(m_pendingAtSend))
        fresh = fresh.sliced(m_pendingAtSend.size());
    if (!fresh.isEmpty() && m_prompt.matches(fresh.toByteArray())) promptSeen();
}

void FileSender::checkPending() {
    m_checkQueued = false;
    if (!m_watching || !m_busy || m_lineWait == LineWait::None) return;
    // A prompt rarely ends its line: the partial line counts as it stands.
    const QByteArray& pending = m_session.receiver().line1().pending();
    QByteArrayView fresh(pending);
    if (m_linesSinceSend == 0 && pending.startsWith(m_pendingAtSend))
        fresh = fresh.sliced(m_pendingAtSend.size());
    if (!fresh.isEmpty() && m_prompt.matches(fresh.toByteArray())) promptSeen();
}

void FileSender::promptSeen() {
    m_promptSeen = true;
    if (m_lineWait != LineWait::Prompt) return; // still writing: goes on when written
    m_lineTimer.stop();
    m_lineWait = LineWait::None;
    // Not from inside the receive pipeline.
    scheduleNextLine();
}
