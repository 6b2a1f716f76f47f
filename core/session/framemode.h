#pragma once
// The frame mode of the first port, read from three texts: how its bytes are
// cut (lines or a FrameCutter rule), which check each frame carries and how
// a frame is put in words. Each frame then becomes one line: its bytes in
// hex, "  BAD: ..." when its check fails, "  | ..." with the decoder's text.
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

#include <optional>

enum class FrameDecoder { None, ModbusRtu, ModbusAscii, Nmea };

struct FrameSetup {
    // Empty: the bytes are cut into lines.
    std::optional<FrameCutter> cutter;
    CheckKind check = CheckKind::None;
    FrameDecoder decoder = FrameDecoder::None;
    // What could not be read, one text each; what was unreadable is left
    // out (lines, no check, no decoder).
    QStringList errors;
};

FrameSetup ParseFrameSetup(const QString& mode, const QString& check, const QString& decoder,
                           TextEncoding encoding);

// The names the settings take, in the order a list offers them.
const QStringList& FrameCheckNames();
const QStringList& FrameDecoderNames();

// Turns frames into the lines shown for them; a Modbus reply is read by the
// request it answers, so one of these lives as long as the monitoring.
class FrameLines {
public:
    FrameLines(CheckKind check, FrameDecoder decoder) : m_check(check), m_decoder(decoder) {}
    // Frames of the first port are taken as replies: the device answers.
    QByteArray lineOf(const Frame& frame);
    void reset() { m_pairing.reset(); }

private:
    CheckKind m_check;
    FrameDecoder m_decoder;
    ModbusPairing m_pairing;
};

// "01 03 0A" for the bytes 01 03 0A.
QByteArray FrameHex(QByteArrayView data);
