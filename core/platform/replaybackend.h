#pragma once
// A recording played as a device, opened by the name "replay:PATH" with an
// optional "?speed=N" (N times as fast as recorded) or "?speed=max" (as fast
// as the session takes the bytes).
//
// PATH is a pcapng capture (Quillon's or another program's with raw serial
// bytes), a binary log of Quillon (4-byte little-endian length, then the
// bytes, per record) or any other file, taken as raw bytes. A capture's
// packets come at their recorded times: what the first port received as the
// port's bytes, what the second port received as the second port's; what was
// sent and what sharing programs wrote are not played again. A file without
// times plays at the line's pace: a character per character time at the baud
// rate configured.
//
// What is written to a replay goes nowhere. A damaged block ends the replay
// as a lost device, with one line saying which block and what is wrong; a
// capture whose last block is cut short (its writer was killed) plays to the
// block before.
#include "core/platform/pcapng.h"
#include "core/platform/serialbackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <deque>
#include <memory>

class ReplayBackend final : public SerialBackend, public Recording {
public:
    ReplayBackend();
    ~ReplayBackend() override;

    static bool isReplayName(const QString& deviceName);

    bool open(const QString& deviceName) override;
    bool configure(const SerialLineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }

    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    QByteArray readTimed(qint64 maxBytes, ReadSpans& spans) override;
    bool waitForMore(int timeoutMs) override;
    bool readsAhead() const override { return true; }
    bool write(const QByteArray& data) override;

    bool setRts(bool) override { return true; }
    bool setDtr(bool) override { return true; }
    bool cts(bool& on) override { on = false; return true; }
    bool dsr(bool& on) override { on = false; return true; }
    bool sendBreak(int) override { return true; }

    PortError error() const override { return m_error; }
    Recording* recording() override { return this; }

    // Recording.
    qint64 nowUs() const override;
    qint64 firstUs() const override { return m_firstUs; }
    QByteArray readSecondPort(ReadSpans& spans) override;
    bool done() const override { return m_ended && m_rx.isEmpty() && m_rx2.isEmpty(); }
    QString endText() const override;
    bool whole() const override { return m_damage.isEmpty(); }
    bool hasSecondPort() const override { return m_secondPort; }

    // 0: as fast as taken.
    double speed() const { return m_speed; }

private:
    enum class Format { Pcapng, BinaryLog, Raw };
    struct Item {
        int port = 0; // 0 first, 1 second
        qint64 timeUs = 0;
        QByteArray data;
    };
    bool fail(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    // The next item of the file; false at its end or at damage (m_damage).
    bool readItem(Item& item);
    bool nextItem();
    // Moves the items due by now into the buffers; schedules the next.
    void pump();
    bool due(const Item& item) const;
    void finishReading(const QString& damage);

    QString m_path;
    double m_speed = 1;
    Format m_format = Format::Raw;
    PcapngReader m_pcapng;
    QFile m_file;
    bool m_open = false;
    bool m_secondPort = false;
    bool m_ended = false;
    QString m_damage; // why the rest cannot be played
    PortError m_error;
    double m_charUs = 1e7 / 9600;
    qint64 m_untimedUs = 0; // the next untimed item's time

    bool m_haveNext = false;
    Item m_next;
    QByteArray m_rx;
    ReadSpans m_rxSpans;
    QByteArray m_rx2;
    ReadSpans m_rx2Spans;

    QElapsedTimer m_clock; // real time since the first item
    qint64 m_firstUs = 0;  // recorded time of the first item
    qint64 m_lastUs = 0;   // of the newest item played
    QElapsedTimer m_sinceEnd;
    qint64 m_packets = 0;
    qint64 m_bytes = 0;
    QTimer m_timer;
};
