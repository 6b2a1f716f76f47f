#include "app/filesender.h"

#include <QPointer>
#include <QTimer>

FileSender::FileSender(Session& session, QObject* parent)
    : QObject(parent), m_session(session) {}

bool FileSender::Start(const QString& path) {
    if (m_busy) return false;
    m_busy = true;
    m_abort = m_cancel = false;
    m_position = 0;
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
    if (m_cancel) return finish(Outcome::Cancelled);
    // The size is read every round: a file that grows is sent to its new end.
    if (m_position >= m_file.size()) return finish(Outcome::Sent);
    if (m_abort) return finish(Outcome::Aborted);
    // Progress at screen pace: a repaint per 32-byte chunk would cost more
    // than the chunk.
    if (!m_progressShown.isValid() || m_progressShown.elapsed() >= kProgressMs) {
        m_progressShown.start();
        Q_EMIT progress(m_position);
    }
    const QByteArray chunk = m_file.read(kChunk);
    if (chunk.isEmpty()) return finish(Outcome::ReadFailed, m_file.errorString());
    QPointer<FileSender> self(this);
    m_session.SendText(chunk, [self, n = chunk.size()](const Sender::Result& r) {
        if (!self) return;
        if (!r.ok()) return self->finish(Outcome::PortLost, r.reason);
        self->m_position += n;
        self->next();
    });
}

void FileSender::finish(Outcome outcome, const QString& reason) {
    m_file.close();
    m_busy = false;
    Q_EMIT finished(outcome, reason);
}
