/*
 * Turns the port driver's running error counters into lines of text. portOpened takes the starting
 * counts; from then on dataCame either runs check at once or arms the single-shot timer for it,
 * and check compares the new counts with the last ones and emits errorsRose when something rose.
 * m_last is the base for the next line and m_start the base for the total, so portOpened has to
 * run before incoming data can lead to a check.
 */
#include "core/session/lineerrors.h"

#include "core/display/storedline.h"
#include "core/platform/clock.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {
constexpr char kPrefix[] = "Line errors: ";


// Counters wrap at 2^32; what the driver counted since is the difference.
quint32 rise(quint32 before, quint32 now) {
    // Unsigned subtraction stays right across one wrap: before 4294967295 and now 2 give 3.
    return now - before;
}

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

QByteArray LineErrorText(const LineErrorCounts& before, const LineErrorCounts& now,
                         const LineErrorCounts& start) {
    struct Kind {
        quint32 n;
        const char* one;
        const char* many;
    } kinds[] = {
        {rise(before.overrun, now.overrun), "overrun", "overruns"},
        {rise(before.frame, now.frame), "framing error", "framing errors"},
        {rise(before.parity, now.parity), "parity error", "parity errors"},
        {rise(before.brk, now.brk), "break", "breaks"},
    };
    QByteArray parts;
    for (const Kind& k : kinds) {
        if (k.n == 0) continue;
        if (!parts.isEmpty()) parts += ", ";
        parts += QByteArray::number(k.n) + ' ' + (k.n == 1 ? k.one : k.many);
    }
    if (parts.isEmpty()) return {};
    // The first term is widened to 64 bits, so the additions do not wrap when the sum passes 2^32.
    const qint64 total = qint64(rise(start.overrun, now.overrun)) + rise(start.frame, now.frame) +
                         rise(start.parity, now.parity) + rise(start.brk, now.brk);
    return kPrefix + parts + " (total " + QByteArray::number(total) + ')';
}

bool IsLineErrorLine(const QByteArray& storedLine) {
    // The device's own lines carry a direction marker after the time stamp;
    // the program's begin with their text.
    const qsizetype prompt = PromptPosition(storedLine);
    const qsizetype at = prompt < 0 ? 0 : prompt + 2;
    // The cap keeps sliced within the line when it ends less than two bytes after the prompt
    // position.
    return QByteArrayView(storedLine).sliced(std::min(at, storedLine.size())).startsWith(kPrefix);
}

LineErrorWatch::LineErrorWatch(BlockSerial& port, MsClock clock, QObject* parent)
    : QObject(parent), m_port(port), m_clock(clock ? std::move(clock) : MsClock(monotonicMs)) {
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &LineErrorWatch::check);
    connect(&m_port, &BlockSerial::readyRead, this, &LineErrorWatch::dataCame);
}

void LineErrorWatch::portOpened() {
    m_later.stop();
    m_total = 0;
    m_start = {};
    m_active = m_port.countsLineErrors() && m_port.lineErrorCounts(m_start);
    m_last = m_start;
    m_lastCheckMs = m_clock();
}

void LineErrorWatch::portClosed() {
    m_later.stop();
    m_active = false;
}

void LineErrorWatch::dataCame() {
    // A check already pending covers these data too, so a burst arms the timer once.
    if (!m_active || m_later.isActive()) return;
    // With 300 ms gone since the last check, the timer is set for the other 700.
    const qint64 since = m_clock() - m_lastCheckMs;
    if (since >= kIntervalMs)
        check();
    else
        m_later.start(int(kIntervalMs - since));
}

void LineErrorWatch::check() {
    if (!m_active) return;
    m_lastCheckMs = m_clock();
    LineErrorCounts now;
    // A failed read leaves m_last as it was, so the next good read reports the rise over both
    // spans.
    if (!m_port.lineErrorCounts(now)) return;
    const QByteArray line = LineErrorText(m_last, now, m_start);
    m_last = now;
    if (line.isEmpty()) return;
    m_total = qint64(rise(m_start.overrun, now.overrun)) + rise(m_start.frame, now.frame) +
              rise(m_start.parity, now.parity) + rise(m_start.brk, now.brk);
    Q_EMIT errorsRose(line, m_total);
}
