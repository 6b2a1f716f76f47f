/*
 * Writes text to the first serial port, and to the second while the relay is on, in one go or byte
 * by byte. For a paced send, send() creates a job and writes the first byte; each timeout then
 * leads to step() for the next one, and finish() takes the job off the list on success or failure.
 * Both ways go through write(), which decides what counts as failed.
 */
#include "core/session/sender.h"

#include <algorithm>

Sender::Sender(BlockSerial& port1, BlockSerial& port2, std::function<bool()> relayOn,
               QObject* parent)
    : QObject(parent), m_port1(port1), m_port2(port2), m_relayOn(std::move(relayOn)) {
    m_clock.start();
}

Sender::~Sender() = default;

// Zero and negative numbers are kept, and send() then writes without pauses; an overflowing number
// counts as unreadable and gives 1.
int PauseFromSpeedText(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 1;
}

bool Sender::write(const QByteArray& bytes, QString& reason) {
    if (!m_port1.isOpen()) {
        reason = QStringLiteral("port closed");
        return false;
    }
    m_port1.writeBytes(bytes);
    if (!m_port1.lastOk()) {
        reason = m_port1.lastErrorText();
        return false;
    }
    // The first port alone decides the outcome: the copy goes out only after its write succeeded,
    // and the copy's own result is not looked at.
    if (m_relayOn && m_relayOn() && m_port2.isOpen()) m_port2.writeBytes(bytes);
    return true;
}

void Sender::writeNow(const QByteArray& bytes) {
    QString reason;
    write(bytes, reason);
}

Sender::Result Sender::sendAtOnce(const QByteArray& text, qsizetype echoPiece) {
    if (!m_port1.isOpen()) return {Outcome::NotOpen, 0, QStringLiteral("no port open")};
    QString reason;
    if (!text.isEmpty() && !write(text, reason))
        return {m_port1.isOpen() ? Outcome::WriteFailed : Outcome::PortClosed, 0, reason};
    // With echoPiece 4, a text of 10 bytes is echoed as 4, 4 and 2.
    if (echoPiece <= 0 || text.size() <= echoPiece) {
        Q_EMIT sent(text);
    } else {
        for (qsizetype at = 0; at < text.size(); at += echoPiece)
            Q_EMIT sent(text.mid(at, echoPiece));
    }
    return {Outcome::Sent, text.size(), {}};
}

void Sender::send(const QByteArray& text, int pauseMs, Done done) {
    if (!m_port1.isOpen() || pauseMs <= 0 || text.size() <= 1) {
        report(std::move(done), sendAtOnce(text));
        return;
    }
    auto job = std::make_unique<Job>();
    Job* j = job.get();
    j->text = text;
    j->pauseMs = pauseMs;
    j->done = std::move(done);
    j->timer.setSingleShot(true);
    j->timer.setTimerType(Qt::PreciseTimer);
    connect(&j->timer, &QTimer::timeout, this, [this, j] {
        // A timer may fire a little early; the pause is a minimum.
        const qint64 left = j->dueNs - m_clock.nsecsElapsed();
        if (left > 0) {
            // Rounded up to whole milliseconds: 300000 ns left waits 1 ms, where rounding down
            // would give 0.
            j->timer.start(int((left + 999999) / 1000000));
            return;
        }
        step(j);
    });
    m_jobs.push_back(std::move(job));
    step(j);
}

void Sender::step(Job* job) {
    QString reason;
    if (!write(job->text.mid(job->next, 1), reason)) {
        const Outcome o = m_port1.isOpen() ? Outcome::WriteFailed : Outcome::PortClosed;
        finish(job, {o, job->next, reason});
        return;
    }
    ++job->next;
    if (job->next >= job->text.size()) {
        Q_EMIT sent(job->text);
        finish(job, {Outcome::Sent, job->next, {}});
        return;
    }
    // Taken after the write has returned, so time spent writing does not shorten the pause.
    job->dueNs = m_clock.nsecsElapsed() + qint64(job->pauseMs) * 1000000;
    job->timer.start(job->pauseMs);
}

void Sender::finish(Job* job, Result result) {
    Done done = std::move(job->done);
    // The job may be finishing from inside its own timer's signal.
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                           [job](const std::unique_ptr<Job>& p) { return p.get() == job; });
    if (it != m_jobs.end()) {
        job->timer.stop();
        // Freeing the job here could destroy the timer and the lambda still running from it, so it
        // is parked in m_finished. The first parked job posts the clearing, and jobs parked before
        // that runs are freed with it.
        const bool first = m_finished.empty();
        m_finished.push_back(std::move(*it));
        m_jobs.erase(it);
        if (first)
            QMetaObject::invokeMethod(this, [this] { m_finished.clear(); }, Qt::QueuedConnection);
    }
    report(std::move(done), result);
}

void Sender::report(Done done, const Result& result) {
    if (!done) return;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
}
