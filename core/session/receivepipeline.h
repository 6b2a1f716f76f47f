#pragma once
// Reads both ports when they have data. Each chunk from the first port is
// relayed to the second port while the relay is on, to the programs sharing
// the port while any is connected, shown in hex while the
// strip is wanted, appended to the binary log and cut into lines; lines from
// the second port are shown (and relayed back) only while the relay is on.
// Finished lines go to the log buffer with their port marker, and raw to
// rawLine() for whoever plots them.
//
// It wakes when a port has data and when a pending line's time-out falls due;
// nothing wakes while the ports are silent and no line is pending.
#include "core/session/framemode.h"
#include "core/session/lineassembler.h"
#include "core/logging/logbuffer.h"
#include "core/logging/hourlylogs.h"
#include "core/platform/blockserial.h"
#include "core/settings/livesettings.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CaptureLog;
class Sender;
class PortShare;

class ReceivePipeline : public QObject {
    Q_OBJECT
public:
    using TickClock = std::function<quint32()>;
    // Writes the stamp for a line with this marker into out (which the line
    // then follows); see LineStamper::appendStamp.
    using Stamp = std::function<void(QByteArray& out, char marker)>;

    ReceivePipeline(BlockSerial& port1, BlockSerial& port2, const LiveSettings& settings,
                    LogBuffer& logBuffer, HourlyLogs& logs, TickClock tick = {});

    // Plain state from the windows.
    void setRelayOn(bool on) {
        m_relay = on;
        updatePromptReads();
    }
    bool relayOn() const { return m_relay; }
    void setHexStripWanted(bool on) { m_hex = on; }
    // Programs sharing the port get each first-port chunk; null while none is connected.
    void setShare(PortShare* share) {
        m_share = share;
        updatePromptReads();
    }
    // Relayed bytes go through the sender, after the sends in flight.
    void setSender(Sender* sender) { m_sender = sender; }
    // The pcapng capture gets every chunk with its read times while set.
    void setCapture(CaptureLog* capture) { m_capture = capture; }
    // Lines of a chunk are stamped with the time of the read that ended them,
    // rather than when the chunk is taken in. A recording's times are used so
    // in any case, for the stamps and the line time-out alike.
    void setStampReadTimes(bool on) { m_stampReadTimes = on; }
    // While lines are formed from read times: that time in ms since the
    // epoch (what the stamp shows); -1 otherwise.
    qint64 readTimeMs() const { return m_readTimeMs; }
    // Raw lines cost a copy each; off while nobody plots them.
    void setRawLinesWanted(bool on) { m_rawWanted = on; }
    // With a stamp, lines enter the log buffer in their final form, built in
    // one go, and its onLog hook is not run for them; without one they enter
    // through Add as marker + printable text. The stamp stands in for that
    // hook, so it is used only while the buffer has one.
    void setStamp(Stamp stamp) { m_stamp = std::move(stamp); }
    // Asked once per read: whether each line of it needs a stamp of its own
    // (a stamp that measures from the line before) rather than sharing one.
    void setStampEachLine(std::function<bool()> ask) { m_stampEachLineAsk = std::move(ask); }

    // Reads what both ports hold and checks the time-out.
    void onLineTimeout();
    // A new start of monitoring drops a partial first-port line.
    void resetLineBuffer() {
        m_line1.reset();
        m_line2.reset();
        if (m_cutter) m_cutter->reset();
        if (m_cutter2) m_cutter2->reset();
        if (m_frameLines) m_frameLines->reset();
        m_frameCount = m_badCount = 0;
        m_recordingEndSaid = false;
    }
    // With a cutter, the bytes of both ports are cut into frames, one line
    // each, instead of lines; without one, lines again. charUs: the time a
    // character takes on the line. custom: the decoder for FrameDecoder::Lua.
    void setFrames(FrameSetup setup, double charUs,
                   std::unique_ptr<CustomFrameDecoder> custom = {});
    // A send to the device went out whole: a request its reply is paired with.
    void noteSent(const QByteArray& bytes);
    // Frames since monitoring started, and of them those marked bad.
    qint64 frameCount() const { return m_frameCount; }
    qint64 badFrameCount() const { return m_badCount; }
    // The names of the values frames gave, in the order they first came.
    const QStringList& valueNames() const { return m_valueNames; }
    void setFrameCharacterUs(double charUs) { m_charUs = charUs; }
    bool framing() const { return m_cutter.has_value(); }
    // Reads what is still waiting and finishes both partial lines, so
    // stopping or closing loses nothing already received.
    void flush();
    // Finishes the second port's partial line (its device is gone).
    void flushLine2();
    // One chunk read from the first port: relay, hex strip, binary log,
    // capture, lines. spans: when its bytes were read (none: now).
    void receiveChunk(const QByteArray& data, const ReadSpans* spans = nullptr);

    // A block the drain is done with: its room serves the next lines.
    void recycle(LineBlock&& block);

    const LineAssembler& line1() const { return m_line1; }
    const LineAssembler& line2() const { return m_line2; }
    bool receiveBusy = false;

Q_SIGNALS:
    void dataArrived();                     // on either port, while monitored
    void deviceData();                      // on the first port
    void received(const QByteArray& chunk); // the first port's bytes, while somebody listens
    void hexText(const QByteArray& text);   // "48 69 0D " per chunk, while wanted
    void rawLine(const QByteArray& line);   // every finished line, both ports
    void backlog();                         // log buffer nearly full: drain it now
    void taken();                           // a round of reading took bytes in
    void recordingEnded(const QString& text, bool whole); // a replay played all it could
    void frameDecoded(const DecodedFrame& frame); // every frame, while somebody listens
    void framesCounted(qint64 frames, qint64 bad); // after each run of frames
    void valueNamesChanged(const QStringList& names); // a decoder named a value first

private:
    // Bytes passed on to the other port or to sharing programs go at once;
    // otherwise the ports gather reads for a frame.
    void updatePromptReads() {
        m_port1.setPromptReads(m_relay || m_share);
        m_port2.setPromptReads(m_relay);
    }
    void port2Data(const QByteArray& data, const ReadSpans& spans, bool relay);
    // Cuts data into lines; with read times, each read's lines get its stamp.
    void feedTimed(LineAssembler& assembler, char marker, QByteArrayView data,
                   const ReadSpans* spans, bool recorded);
    void queueLines(char marker, QList<QByteArray>& lines);
    // Starts a run of lines from one port: the stamp and marker they get;
    // bytes: about how much text the run brings.
    void beginLines(char marker, qsizetype bytes = 0);
    // control: whether the line holds bytes that need the {#hh} form.
    void queueLine(QByteArrayView line, bool control);
    // Room in the open block for this many more bytes and lines.
    void reserveBlock(qsizetype bytes, qsizetype lines);
    // Hands the formed lines to the log buffer; a full buffer is drained
    // first through backlog() where somebody listens.
    void commitLines();
    void feed(LineAssembler& assembler, char marker, QByteArrayView data, quint32 now);
    // The line time-out in ms, or nothing while it is off or unreadable.
    std::optional<int> lineTimeoutMs() const;
    void checkLineTimeout();
    quint32 tickNow() const;
    void scheduleTimeout();
    // The frames of a first-port chunk, and those a silence or the end ended.
    void feedFrames(FrameCutter& cutter, FramePort port, QByteArrayView data,
                    const ReadSpans& spans);
    void checkFrameTimeout();
    void queueFrames(FramePort port);

    BlockSerial& m_port1;
    BlockSerial& m_port2;
    const LiveSettings& m_settings;
    LogBuffer& m_log;
    HourlyLogs& m_logs;
    TickClock m_tick;
    bool m_ownTick; // the tick is the steady clock read times are measured beside
    LineAssembler m_line1;
    LineAssembler m_line2;
    QList<QByteArray> m_done;   // reused between reads
    QList<QByteArray> m_formed; // unstamped lines waiting for commitLines()
    LineBlock m_block;          // stamped lines waiting for commitLines()
    qsizetype m_used = 0;       // bytes of m_block.text written, the rest is room
    qsizetype m_marks = 0;      // marks of m_block written
    std::vector<LineBlock> m_spare;
    QByteArray m_printable;     // a line with control bytes, rewritten
    QByteArray m_prefix;        // the stamp of the line being formed, or its marker when unstamped
    qsizetype m_room = 0;       // lines the log buffer takes before it drops one
    bool m_plotted = false;
    bool m_rawWanted = true;
    bool m_stamped = false; // lines of this run are formed with m_stamp
    Stamp m_stamp;
    std::function<bool()> m_stampEachLineAsk;
    bool m_stampEachLine = false; // this run stamps every line anew
    char m_marker = 0;
    QTimer m_timeout;
    bool m_relay = false;
    bool m_hex = false;
    PortShare* m_share = nullptr;
    CaptureLog* m_capture = nullptr;
    Sender* m_sender = nullptr;
    bool m_stampReadTimes = false;
    qint64 m_readTimeMs = -1;
    bool m_recordingEndSaid = false;
    qint64 m_lastRecordedMs = 0; // of the last read fed with its time
    ReadSpans m_nowSpan; // a chunk without read times
    bool m_continuing = false; // a read of what was left is on its way
    std::optional<FrameCutter> m_cutter; // while the first port is cut into frames
    std::optional<FrameCutter> m_cutter2; // the second port's, alike
    std::optional<FrameLines> m_frameLines;
    double m_charUs = 0;
    QList<Frame> m_frames; // cut, waiting for queueFrames()
    qint64 m_frameCount = 0;
    qint64 m_badCount = 0;
    QStringList m_valueNames;
    QSet<QString> m_valueNameSet;
    char m_decimalSeparator = '.';
    QByteArray m_raw; // a frame's raw line, with its values
    FrameLine m_frameLine; // reused from frame to frame
};

// "48 69 0D " for the bytes 48 69 0D.
QByteArray HexStripText(QByteArrayView data);
