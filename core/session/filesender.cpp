#include "core/session/filesender.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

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
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        // Reported from the event loop like every other outcome.
        QTimer::singleShot(0, this, [this] { finish(Outcome::OpenFailed, m_file.errorString()); });
        return true;
    }
    Q_EMIT started(m_file.size());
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
        // The size is read again at its end: a file that grows is sent to its
        // new end.
        if (m_position >= m_size && (m_size = m_file.size()) <= m_position)
            return finish(Outcome::Sent);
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
            const QByteArray chunk = m_file.read(kChunk);
            if (chunk.isEmpty()) return finish(Outcome::ReadFailed, m_file.errorString());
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
        const QByteArray block = m_file.read(kChunk * kChunksPerWrite);
        if (block.isEmpty()) return finish(Outcome::ReadFailed, m_file.errorString());
        const Sender::Result r = m_session.sending().sendAtOnce(block, kChunk);
        if (!r.ok()) return finish(Outcome::PortLost, r.reason);
        m_position += block.size();
        if (burst.nsecsElapsed() >= kBurstMs * 1000000) break;
    }
    // Received data, the screen, Abort and other sends get their turn.
    QTimer::singleShot(0, this, [this] { next(); });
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
