#pragma once
// The hourly pcapng capture: what every port received and was handed, in both
// directions, each packet stamped with the time of its read or write, beside
// the text and binary logs (log_yyyymmdd_hh.pcapng, written by HourlyLogs
// under the same folder rules).
//
// A section always describes three interfaces in this order, so a packet's
// interface number means the same in every section and in every copy that
// appends to the file: 0 the first port, 1 the second port, 2 the programs
// sharing the first port (the client named in each packet's comment). All
// carry raw serial bytes (link type 147, user 0), in microseconds. A new file
// starts with a section header and the three descriptions; a change of names
// or line settings starts a new section in the file being written.
//
// With a gap (in character times at the line settings), bytes that follow
// each other more closely than that join one packet: a frame of Modbus RTU is
// then one packet however the driver split its reads. A read's first byte is
// taken to have come its own length in character times before the read.
// Without a gap every read, and every write, is a packet.
#include "core/platform/pcapng.h"
#include "core/platform/readspans.h"

#include <QByteArray>
#include <QString>

#include <deque>

class HourlyLogs;

class CaptureLog {
public:
    enum Source { Port1 = 0, Port2 = 1, Share = 2 };
    static constexpr int kSources = 3;
    // A packet is cut at this size even while the bytes keep coming.
    static constexpr qsizetype kMaxPacket = 64 * 1024;

    explicit CaptureLog(HourlyLogs& logs) : m_logs(logs) { describe(); }

    // The interface of a source: device name, line settings ("115200 8N1, RTS/CTS").
    void setInterface(Source source, const QString& name, const QString& description);
    // Silence that ends a packet, in character times; 0 or less: none.
    // bitsPerChar: start, data, parity and stop bits of one character.
    void setGap(double chars, int baud, double bitsPerChar);

    // Bytes read from a source, a span per read.
    void inbound(Source source, QByteArrayView data, const ReadSpans& spans);
    // Bytes handed to a port, or sent by a sharing client (comment: who).
    void outbound(Source source, QByteArrayView data, qint64 timeUs);
    void fromClient(QByteArrayView data, const QString& client, qint64 timeUs);
    // An event, as the comment of an empty packet of the first port.
    void event(const QString& text, qint64 timeUs);

    // Ends packets whose silence is over by now and hands what gathered to
    // the logs. A packet still open waits for more, at most a moment.
    void flush(qint64 nowUs);
    // Ends every open packet and hands everything over.
    void finish();

    // Whether a packet waits for its end, or blocks for the logs.
    bool busy() const;

    // The section header and descriptions a new file starts with.
    const QByteArray& header() const { return m_header; }

private:
    struct Pending {
        QByteArray data;
        qint64 firstUs = 0; // stamp of the packet
        qint64 lastUs = 0;  // when its last byte was on the line
        bool open = false;
    };
    void add(Source source, PcapngDirection direction, QByteArrayView data, qint64 timeUs,
             qint64 bytesOnLineUs, QByteArrayView comment = {});
    void end(Pending& pending, Source source, PcapngDirection direction);
    void append(Source source, PcapngDirection direction, QByteArrayView data, qint64 timeUs,
                QByteArrayView comment);
    void describe();   // makes m_header from the interfaces
    void endPending(); // ends every open packet
    void handOver();   // the gathered blocks to the logs
    void write(quint32 source, PcapngDirection direction, QByteArrayView data, qint64 timeUs,
               QByteArrayView comment);
    // Writes the held packets stamped no later than untilUs, oldest first.
    void release(qint64 untilUs);
    Pending& pendingOf(Source source, PcapngDirection direction) {
        return m_pending[source][direction == PcapngDirection::Outbound ? 1 : 0];
    }

    HourlyLogs& m_logs;
    PcapngInterface m_interfaces[kSources];
    QByteArray m_header;
    double m_gapUs = 0;  // 0: no joining
    double m_charUs = 0; // one character on the line
    Pending m_pending[kSources][2]; // per source: in, out
    // Writes and events are stamped when they happen, reads when the port
    // reader took them, which the capture learns a little later: a write
    // waits here until the reads before it are in, so every interface's
    // packets stay in time order.
    struct Held {
        quint32 source;
        PcapngDirection direction;
        qint64 timeUs;
        QByteArray data;
        QByteArray comment;
    };
    std::deque<Held> m_held;
    QByteArray m_blocks;   // packet blocks not yet handed to the logs
    qint64 m_packets = 0;  // in m_blocks
    bool m_newSection = false; // the next hand-over starts a section
};
