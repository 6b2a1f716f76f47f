#pragma once
// Errors the line itself had (overruns, framing and parity errors, breaks),
// as the port's driver counts them.
//
// The counts are read only while data come, at most once a second: a read
// of the port asks for them when a second has passed since the last time,
// else one check is set for when it has. A silent port is never asked, and
// a port whose driver keeps no counts (a pseudo-terminal, a network port, a
// replay) is not asked at all after it opened.
#include "core/platform/blockserial.h"
#include "core/platform/serialbackend.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>

// "Line errors: 3 overruns, 1 framing error (total 7)": what rose since
// before, and every error counted since monitoring began.
QByteArray LineErrorText(const LineErrorCounts& before, const LineErrorCounts& now,
                         const LineErrorCounts& start);
// Whether a stored line is one LineErrorText made (a line of the program,
// not of the device).
bool IsLineErrorLine(const QByteArray& storedLine);

class LineErrorWatch : public QObject {
    Q_OBJECT
public:
    using MsClock = std::function<qint64()>;
    explicit LineErrorWatch(BlockSerial& port, MsClock clock = {}, QObject* parent = nullptr);

    // The port opened: its counts now are where monitoring starts.
    void portOpened();
    void portClosed();
    // Errors since portOpened, all kinds together.
    qint64 total() const { return m_total; }
    bool active() const { return m_active; }

    static constexpr int kIntervalMs = 1000;

Q_SIGNALS:
    // One line per rise of the counts.
    void errorsRose(const QByteArray& line, qint64 total);

private:
    void dataCame();
    void check();

    BlockSerial& m_port;
    MsClock m_clock;
    QTimer m_later;
    bool m_active = false;
    qint64 m_lastCheckMs = 0;
    LineErrorCounts m_start;
    LineErrorCounts m_last;
    qint64 m_total = 0;
};
