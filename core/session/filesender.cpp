#include "core/session/filesender.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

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
    if (m_waitingForRoom)
        QTimer::singleShot(0, this, [this] {
            if (m_waitingForRoom) resume();
        });
}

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
    Q_EMIT started(m_size);
    QTimer::singleShot(0, this, [this] { next(); });
    return true;
}

void FileSender::next() {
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
                if (!r.ok()) return self->finish(Outcome::PortLost, r.reason);
                self->m_position += n;
                self->next();
            });
            return;
        }
        // The chunks of a block go out in one write, each still echoed as a
        // sent line of its own after its bytes.
        const QByteArray block = m_file.read(std::min(kChunk * kChunksPerWrite, m_size - m_position));
        if (block.isEmpty()) return finish(Outcome::ReadFailed, readFailure());
        const Sender::Result r = m_session.sending().sendAtOnce(block, kChunk);
        if (!r.ok()) return finish(Outcome::PortLost, r.reason);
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
    Q_EMIT finished(outcome, reason);
}
