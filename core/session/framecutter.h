#pragma once
// Cuts a binary device's byte stream into frames by one rule: a silence on
// the line, end bytes, COBS, SLIP, a sync sequence with a length field, or a
// fixed length. The rule runs on the stream, not on each read, so the same
// bytes at the same times give the same frames however the reads split them.
//
// Every byte of the stream lands in exactly one frame's raw bytes, so the
// raw bytes of all frames put together give the stream back. No frame holds
// more than the limit in data: a longer one is cut there and goes on in the
// next.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

struct Frame {
    // The frame's contents: without its end bytes, decoded for COBS and
    // SLIP; for a length field, the whole frame from its sync on.
    QByteArray data;
    // The bytes as they came, delimiters included.
    QByteArray raw;
    // The end bytes, zero byte or END that ended it; empty when none did.
    QByteArray end;
    // When its first byte (after any bare delimiters in front) arrived, and
    // when its last byte was complete, in microseconds.
    qint64 timeUs = 0;
    qint64 endUs = 0;
    // A framing error: why the frame is not what its rule expects.
    bool bad = false;
    QString reason;
    // Ended by the limit, not by the rule: the rest follows in the next frame.
    bool cut = false;
    // Bytes skipped while looking for a sync sequence.
    bool junk = false;
};

enum class FrameRule { Silence, EndBytes, Cobs, Slip, LengthField, FixedLength };

// A frame that starts with sync bytes and says its own length. The field's
// value plus adjust is the number of bytes after the field, so:
//   the field counts the bytes after it:         adjust = 0
//   it counts the whole frame:                   adjust = -(offset + size)
//   it counts the payload before a K-byte check: adjust = K
struct LengthField {
    QByteArray sync;
    int offset = 0; // of the field, from the first sync byte
    int size = 1;   // 1, 2 or 4 bytes
    bool bigEndian = false;
    qint64 adjust = 0;
};

// Microseconds a character takes on the line: start, data, parity and stop
// bits together (8N1 is 10, 8E1 is 11).
double CharacterTimeUs(int baud, int bitsPerCharacter);

class FrameCutter {
public:
    static constexpr qsizetype kDefaultLimit = 64 * 1024;
    using OnFrame = std::function<void(Frame&&)>;

    // A silence of at least characters character times ends a frame.
    static FrameCutter bySilence(double characters);
    static FrameCutter byEndBytes(QByteArray end);
    static FrameCutter byCobs();
    static FrameCutter bySlip();
    static FrameCutter byLengthField(LengthField field);
    static FrameCutter byFixedLength(qsizetype length);

    // Cuts the bytes of one read. readUs: when the read returned; charUs: the
    // character time. The read's first byte is taken to have arrived its
    // length in character times before readUs, but never before the previous
    // read, and the rest evenly after it.
    void feed(QByteArrayView data, qint64 readUs, double charUs, const OnFrame& onFrame);
    void feed(QByteArrayView data, qint64 readUs, double charUs, QList<Frame>& out);
    // By silence: ends the pending frame once the silence after its last byte
    // has passed at nowUs. Other rules have no time-out: nothing happens.
    bool flush(qint64 nowUs, const OnFrame& onFrame);
    bool flush(qint64 nowUs, QList<Frame>& out);
    // When flush would end the pending frame; nothing while none is pending
    // or the rule is not silence.
    std::optional<qint64> dueAtUs() const;
    // Ends whatever is pending, as when the port closes: a frame its rule had
    // not ended yet is marked bad, pending junk comes out as junk.
    void finish(const OnFrame& onFrame);
    void finish(QList<Frame>& out);
    // Forgets the pending frame and the time of the last read.
    void reset();

    FrameRule rule() const { return m_rule; }
    void setLimit(qsizetype bytes) { m_limit = std::max<qsizetype>(1, bytes); }
    qsizetype limit() const { return m_limit; }
    // Bytes held for the frame in progress, raw and decoded together.
    qsizetype bufferedSize() const;
    bool hasPending() const;

private:
    // When each byte of the current read arrived: byte k at first + k * step.
    struct ReadClock {
        double first = 0;
        double step = 0;
        qint64 at(qsizetype k) const { return std::llround(first + double(k) * step); }
        qint64 endOf(qsizetype k) const { return std::llround(first + double(k + 1) * step); }
    };
    enum class Hunt { Sync, Header, Body };

    explicit FrameCutter(FrameRule rule) : m_rule(rule) {}

    void cutSilence(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);
    void cutFixed(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);
    void cutEnd(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);
    void cutCobs(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);
    void cutSlip(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);
    void cutLength(QByteArrayView data, const ReadClock& clock, const OnFrame& onFrame);

    // Appends raw bytes at index k of the read, noting the frame's start.
    void takeRaw(const char* p, qsizetype n, const ReadClock& clock, qsizetype k);
    // Hands the pending frame out and starts the next one empty.
    void emitFrame(const OnFrame& onFrame, QByteArray data, QByteArray end);
    void emitJunk(const OnFrame& onFrame, bool cut);
    void markBad(const QString& reason);
    qsizetype body() const { return m_raw.size() - m_lead; }
    bool bodyEmpty() const { return m_raw.size() == m_lead; }
    void bareDelimiter(const OnFrame& onFrame);
    void addJunk(const char* p, qsizetype n, qint64 firstUs, qint64 endUs, const OnFrame& onFrame);
    void synced(const OnFrame& onFrame);
    void failLength(const OnFrame& onFrame, const QString& why);

    FrameRule m_rule;
    qsizetype m_limit = kDefaultLimit;
    double m_silence = 0;       // characters
    QByteArray m_end;           // end bytes
    qsizetype m_fixed = 0;      // fixed length
    qsizetype m_fixedTaken = 0; // of it, in pieces already cut at the limit
    LengthField m_field;
    std::optional<qint64> m_lastReadUs;
    double m_charUs = 0;

    // The frame in progress.
    QByteArray m_raw;
    QByteArray m_data;    // decoded bytes, COBS and SLIP
    qsizetype m_lead = 0; // bare delimiters at the front of m_raw
    std::optional<qint64> m_startUs;
    qint64 m_lastEndUs = 0;
    bool m_bad = false;
    QString m_reason;
    bool m_cut = false; // the frame ends at the limit

    // COBS: bytes left in the block, and whether the block ends in a zero.
    int m_cobsLeft = 0;
    bool m_cobsZero = false;
    // SLIP: the last byte was ESC.
    bool m_slipEsc = false;

    // Length field: junk waiting to be reported, the partial sync at the end
    // of what came, and the frame's full length once its field is read.
    Hunt m_hunt = Hunt::Sync;
    QByteArray m_junk;
    qint64 m_junkUs = 0, m_junkEndUs = 0;
    QList<qint64> m_matchUs; // arrival of each byte of the partial sync
    qint64 m_total = 0;
};
