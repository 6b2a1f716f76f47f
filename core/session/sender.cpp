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

Sender::Result Sender::write(const QByteArray& bytes, Target target) {
    if (target == Target::Second) {
        if (m_port2.isOpen()) m_port2.writeBytes(bytes);
        return {Outcome::Sent, bytes.size(), {}, {}};
    }
    if (!m_port1.isOpen()) return {Outcome::PortClosed, 0, {}, QStringLiteral("port closed")};
    m_port1.writeBytes(bytes);
    if (!m_port1.lastOk()) {
        PortError e = m_port1.lastError();
        return {m_port1.isOpen() ? Outcome::WriteFailed : Outcome::PortClosed, 0, std::move(e), {}};
    }
    if (target == Target::Both && m_relayOn && m_relayOn() && m_port2.isOpen())
        m_port2.writeBytes(bytes);
    return {Outcome::Sent, bytes.size(), {}, {}};
}

Sender::Result Sender::writeNow(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    if (!m_port1.isOpen()) return {Outcome::NotOpen, 0, {}, QStringLiteral("no port open")};
    if (!m_jobs.empty()) {
        if (!enqueue(bytes, 0, {}, Target::Both, false))
            return {Outcome::Refused, 0, {}, QStringLiteral("too much waits to be sent")};
        return {Outcome::Queued, 0, {}, {}};
    }
    return write(bytes);
}

void Sender::relay(BlockSerial& to, const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    const Target target = &to == &m_port1 ? Target::First : Target::Second;
    if (!m_jobs.empty()) {
        enqueue(bytes, 0, {}, target, false);
        return;
    }
    to.writeBytes(bytes);
}

Sender::Result Sender::sendAtOnce(const QByteArray& text, qsizetype echoPiece) {
    if (!m_port1.isOpen()) return {Outcome::NotOpen, 0, {}, QStringLiteral("no port open")};
    if (!m_jobs.empty())
        return {Outcome::Waiting, 0, {}, QStringLiteral("another send is in flight")};
    if (!text.isEmpty()) {
        Result r = write(text);
        if (!r.ok()) return r;
    }
    if (echoPiece <= 0 || text.size() <= echoPiece) {
        Q_EMIT sent(text);
    } else {
        for (qsizetype at = 0; at < text.size(); at += echoPiece)
            Q_EMIT sent(text.mid(at, echoPiece));
    }
    return {Outcome::Sent, text.size(), {}, {}};
}

void Sender::send(const QByteArray& text, int pauseMs, Done done) {
    if (!m_port1.isOpen() || (m_jobs.empty() && (pauseMs <= 0 || text.size() <= 1))) {
        report(std::move(done), sendAtOnce(text));
        return;
    }
    enqueue(text, pauseMs, std::move(done), Target::Both, true);
}

Sender::Job* Sender::enqueue(const QByteArray& text, int pauseMs, Done done, Target target,
                             bool echo) {
    if (m_waitingBytes + text.size() > kMaxWaitingBytes) {
        const QString why = QStringLiteral("%1 bytes not sent: %2 bytes wait to be sent already "
                                           "(%3 MiB at most)")
                                .arg(text.size())
                                .arg(m_waitingBytes)
                                .arg(kMaxWaitingBytes >> 20);
        Q_EMIT refused(why);
        report(std::move(done), {Outcome::Refused, 0, {}, why});
        return nullptr;
    }
    m_waitingBytes += text.size();
    auto job = std::make_unique<Job>();
    Job* j = job.get();
    j->text = text;
    j->pauseMs = pauseMs;
    j->done = std::move(done);
    j->target = target;
    j->echo = echo;
    j->timer.setSingleShot(true);
    j->timer.setTimerType(Qt::PreciseTimer);
    connect(&j->timer, &QTimer::timeout, this, [this, j] {
        // A timer may fire a little early; the pause is a minimum.
        const qint64 left = j->dueNs - m_clock.nsecsElapsed();
        if (left > 0) {
            j->timer.start(int((left + 999999) / 1000000));
            return;
        }
        step(j);
    });
    m_jobs.push_back(std::move(job));
    if (m_jobs.size() == 1)
        step(j);
    else
        Q_EMIT waiting(int(m_jobs.size()) - 1);
    return j;
}

void Sender::startNext() {
    if (m_jobs.empty()) {
        Q_EMIT idle();
        return;
    }
    Q_EMIT waiting(int(m_jobs.size()) - 1);
    Job* job = m_jobs.front().get();
    // Its turn comes from the event loop, never from inside the send before it.
    job->dueNs = 0;
    job->timer.start(0);
}

void Sender::step(Job* job) {
    // Unpaced, the whole rest goes in one write.
    const qsizetype n = job->pauseMs > 0 ? 1 : job->text.size() - job->next;
    if (Result r = write(job->text.mid(job->next, n), job->target); !r.ok()) {
        r.written = job->next;
        if (job->echo && job->next > 0)
            Q_EMIT partlySent(job->text.left(job->next), job->text.size(), r.reason());
        finish(job, std::move(r));
        return;
    }
    job->next += n;
    if (job->next >= job->text.size()) {
        if (job->echo) Q_EMIT sent(job->text);
        finish(job, {Outcome::Sent, job->next, {}, {}});
        return;
    }
    job->dueNs = m_clock.nsecsElapsed() + qint64(job->pauseMs) * 1000000;
    job->timer.start(job->pauseMs);
}

void Sender::finish(Job* job, Result result) {
    Done done = std::move(job->done);
    // The job may be finishing from inside its own timer's signal.
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                           [job](const std::unique_ptr<Job>& p) { return p.get() == job; });
    if (it != m_jobs.end()) {
        m_waitingBytes -= job->text.size();
        job->timer.stop();
        const bool first = m_finished.empty();
        m_finished.push_back(std::move(*it));
        if (first)
            QMetaObject::invokeMethod(this, [this] { m_finished.clear(); }, Qt::QueuedConnection);
        const bool wasFront = it == m_jobs.begin();
        m_jobs.erase(it);
        report(std::move(done), result);
        if (wasFront) startNext();
        return;
    }
    report(std::move(done), result);
}

void Sender::report(Done done, const Result& result) {
    if (!done) return;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
}
