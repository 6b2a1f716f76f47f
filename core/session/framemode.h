#pragma once
// The frame mode of both ports, read from three texts: how their bytes are
// cut (lines or a FrameCutter rule), which check each frame carries and how
// a frame is put in words. Each frame then becomes one line: its bytes in
// hex, "  BAD: ..." when its check fails, "  | ..." with the decoder's text.
//
// Modbus frames are paired: a request (what was sent, or a frame of the
// second port, where the relay's master sits) waits for its reply from the
// first port, which is read by it and shown with the reply time.
//
// Mode texts: "" or "lines"; "silence:3.5" (character times, "silence" alone
// is 3.5); "end:{#0D}{#0A}" (the end bytes as Send writes them); "cobs";
// "slip"; "fixed:8"; "length:SYNC,OFFSET,SIZE,ORDER,ADJUST", e.g.
// "length:{#AA}{#55},2,1,le,2": sync bytes as Send writes them, the field's
// offset from the first sync byte, its size (1, 2 or 4), "le" or "be", and
// what to add to its value to get the number of bytes after it.
#include "core/display/displaytext.h"
#include "core/session/framecheck.h"
#include "core/session/framecutter.h"
#include "core/session/modbusdecode.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

enum class FrameDecoder { None, ModbusRtu, ModbusAscii, Nmea, Lua };

// A decoder of a device's own protocol (a Lua script's on_frame).
class CustomFrameDecoder {
public:
    struct Result {
        QString text;
        QList<NamedValue> values;
        // Why it failed; it is not asked again after a failure.
        QString error;
    };
    virtual ~CustomFrameDecoder() = default;
    virtual Result decode(QByteArrayView frame) = 0;
};

struct FrameSetup {
    // Empty: the bytes are cut into lines.
    std::optional<FrameCutter> cutter;
    CheckKind check = CheckKind::None;
    FrameDecoder decoder = FrameDecoder::None;
    // For FrameDecoder::Lua: the script file's path.
    QString luaFile;
    // What could not be read, one text each; what was unreadable is left
    // out (lines, no check, no decoder).
    QStringList errors;
};

FrameSetup ParseFrameSetup(const QString& mode, const QString& check, const QString& decoder,
                           TextEncoding encoding, const QString& luaFile = {});

// The names the settings take, in the order a list offers them.
const QStringList& FrameCheckNames();
const QStringList& FrameDecoderNames();

enum class FramePort { First, Second };

// What a frame came to: its line and what was read out of it.
struct FrameLine {
    QByteArray text;
    // Its check failed, or its rule refused it.
    bool bad = false;
    QString decoded;
    QList<NamedValue> values;
};

// A frame as scripts and plots take it.
struct DecodedFrame {
    QByteArray bytes; // the frame's contents (Frame::data)
    FrameLine line;
    FramePort port = FramePort::First;
    qint64 timeUs = 0; // of its first byte
};

// Turns frames into the lines shown for them; a Modbus reply is read by the
// request it answers, so one of these lives as long as the monitoring.
class FrameLines {
public:
    FrameLines(CheckKind check, FrameDecoder decoder,
               std::unique_ptr<CustomFrameDecoder> custom = {})
        : m_check(check), m_decoder(decoder), m_custom(std::move(custom)) {}
    // Frames of the first port are the device's replies, those of the
    // second port the relay master's requests.
    FrameLine lineOf(const Frame& frame, FramePort port = FramePort::First);
    // The same into out, whose room is used again.
    void lineInto(const Frame& frame, FramePort port, FrameLine& out);
    // A request sent to the device, its last byte out at endUs.
    void noteSent(QByteArrayView bytes, qint64 endUs);
    void reset() { m_pairing.reset(); }
    // The line that says the custom decoder failed, once; empty otherwise.
    QString takeFailure() { return std::exchange(m_failure, QString()); }

private:
    CheckKind m_check;
    FrameDecoder m_decoder;
    std::unique_ptr<CustomFrameDecoder> m_custom;
    QString m_failure;
    ModbusPairing m_pairing;
};

// "3 bad of 1,204 frames"; "1,204 frames" while none is bad.
QString FrameCountText(qint64 frames, qint64 bad);
// 1204 as "1,204", whatever the locale.
QString GroupedNumber(qint64 n);

// "01 03 0A" for the bytes 01 03 0A.
QByteArray FrameHex(QByteArrayView data);
// Appends that to out.
void AppendFrameHex(QByteArray& out, QByteArrayView data);
