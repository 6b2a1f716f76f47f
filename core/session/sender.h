#pragma once
// Text going out to the device. Every sender of the program (prepared
// messages, quick-send buttons, resend, file chunks, answers, scripts, typed
// keys, sharing programs and the relay) goes through here.
//
// Rules callers rely on:
//  - Send() writes the text byte by byte to the first port, and to the second
//    one while relayOn() says so, with at least pauseMs between two bytes and
//    no pause after the last. A pause of 0 or less writes the whole text in
//    one go.
//  - Sends never mix: each is queued whole and written after the one before
//    it has ended, in the order they were asked for; a send never starts
//    inside another. While nothing is in flight a send of one piece is
//    written before Send() returns. waiting(n) tells when sends wait.
//  - Send() never blocks: pauses wait on a timer, so received data, window
//    events and other sends run meanwhile. What waits is bounded: a send
//    that would take the waiting bytes past kMaxWaitingBytes is refused
//    (Refused, and refused() says so).
//  - Right after the last byte, sent(text) is emitted (the echo); done(result)
//    follows from the event loop, never from inside Send().
//  - Nothing is written while the first port is closed (NotOpen). The port
//    closing or a write failing part way ends the send with that failure and
//    without sent(); a failed send is never reported as sent, but what of it
//    was written is told by partlySent().
//  - Sends still in flight when the Sender is destroyed end silently.
#include "core/platform/blockserial.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>

class Sender : public QObject {
    Q_OBJECT
public:
    // Sent: written to the first port. Queued: taken, to be written after the
    // sends in flight. Unencodable: refused before the sender, by the text
    // encoding. WriteFailed and PortClosed carry the port's error.
    enum class Outcome { Sent, Queued, NotOpen, PortClosed, WriteFailed, Waiting, Refused, Unencodable };
    // Bytes that may wait behind the send in flight; more is refused.
    static constexpr qsizetype kMaxWaitingBytes = 16 * 1024 * 1024;
    struct Result {
        Outcome outcome = Outcome::Sent;
        qsizetype written = 0; // bytes that reached the first port
        PortError error;       // the port's, when a write failed
        QString detail;        // why, when not the port's error
        bool ok() const { return outcome == Outcome::Sent; }
        // Why it was not sent, for display only.
        QString reason() const { return error.ok() ? detail : error.text; }
    };
    using Done = std::function<void(const Result&)>;

    Sender(BlockSerial& port1, BlockSerial& port2, std::function<bool()> relayOn,
           QObject* parent = nullptr);
    ~Sender() override;

    void send(const QByteArray& text, int pauseMs, Done done = {});
    // Send() without pauses for a caller that goes on at once: the whole text
    // is written in one go and then echoed, in pieces of echoPiece bytes
    // each (0: as one), before it returns; the result is returned instead of
    // reported later. Only while no send is in flight (busy() is 0): otherwise
    // nothing is written and the outcome is Waiting; idle() tells when to try again.
    Result sendAtOnce(const QByteArray& text, qsizetype echoPiece = 0);
    // A typed key or a sharing program's bytes: no echo, no pacing; written at
    // once (Sent, or the failure), or after the sends in flight (Queued).
    Result writeNow(const QByteArray& bytes);
    // Bytes the relay passes to one port, after the sends in flight to it.
    void relay(BlockSerial& to, const QByteArray& bytes);
    // Sends in flight or waiting.
    int busy() const { return int(m_jobs.size()); }

Q_SIGNALS:
    void sent(const QByteArray& text);
    // Sends wait behind the one in flight (0: none wait any more).
    void waiting(int sends);
    // The last send in flight ended.
    void idle();
    // A send was refused: too much waits already.
    void refused(const QString& why);
    // A send ended part way: written is what reached the first port.
    void partlySent(const QByteArray& written, qsizetype total, const QString& why);

private:
    enum class Target { Both, First, Second };
    struct Job {
        QByteArray text;
        qsizetype next = 0;
        int pauseMs = 0;
        qint64 dueNs = 0;
        Done done;
        Target target = Target::Both;
        bool echo = true;
        QTimer timer;
    };
    // Writes to both ports; the outcome of the first port's write.
    Result write(const QByteArray& bytes, Target target = Target::Both);
    Job* enqueue(const QByteArray& text, int pauseMs, Done done, Target target, bool echo);
    void step(Job* job);
    // Starts the job at the front, if any.
    void startNext();
    void finish(Job* job, Result result);
    void report(Done done, const Result& result);

    BlockSerial& m_port1;
    BlockSerial& m_port2;
    std::function<bool()> m_relayOn;
    QElapsedTimer m_clock;
    std::list<std::unique_ptr<Job>> m_jobs;
    qsizetype m_waitingBytes = 0; // of the jobs in m_jobs
    std::list<std::unique_ptr<Job>> m_finished; // freed from the event loop
};

// The pause between bytes for a Speed text: a whole number as it is, anything
// else 1 ms.
int PauseFromSpeedText(const QString& text);
