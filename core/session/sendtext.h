#pragma once
// Texts the user sends, made into bytes. Every byte can be written as the
// list shows it: "{#hh}" (two hex digits, either case) is that byte; anything
// else that looks like it stays literal text, so older stored texts keep
// their meaning. "{sum8}", "{xor8}", "{crc16modbus}", "{crc16ccitt}" and
// "{crc32}" put in the checksum of every byte before them in the same text.
// A hex entry ("01 03 00 0A", "0x01,0x03", "0103000A") takes the same
// checksum names.
#include "core/display/displaytext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What goes out after a line: Enter, Resend, prepared messages, quick-send.
enum class LineEnd { None = 0, Cr = 1, Lf = 2, CrLf = 3 };

QByteArray LineEndBytes(LineEnd end);
// "None", "CR", "LF", "CR LF".
QString LineEndName(LineEnd end);
// The settings' index (0..3); anything else is CR.
LineEnd LineEndOfIndex(int index);

enum class EntryMode { Text, Hex };

struct SendBytes {
    QByteArray bytes;
    // Empty when the text can be sent; else why not, and the 0-based
    // character position of the fault.
    QString error;
    qsizetype errorAt = -1;
    bool ok() const { return error.isEmpty(); }
};

// A text as it is sent: characters in the wire encoding, escapes and
// checksums resolved. Refused when a character has no byte in the encoding.
SendBytes ParseSendText(const QString& text, TextEncoding encoding);
// A hex entry: bytes as pairs of hex digits, apart or run together, each
// with or without "0x", separated by spaces or commas; checksum names and
// "{#hh}" may stand between them. Anything else is refused with its place.
SendBytes ParseHexEntry(const QString& text);
SendBytes ParseEntry(const QString& text, EntryMode mode, TextEncoding encoding);

// The payload of a line copied from the list: the time stamp, port tag and
// marker in front of it are dropped; any other text is returned unchanged.
QString CopiedLinePayload(const QString& line);

// Text pasted into a one-line field: copied lines give their payloads, and
// the breaks between them show as the {#0D}{#0A} they were; a break at the
// end is dropped.
QString PastedFieldText(const QString& text);

quint8 Sum8(QByteArrayView data);
quint8 Xor8(QByteArrayView data);
// CRC-16/MODBUS; goes out low byte first.
quint16 Crc16Modbus(QByteArrayView data);
// CRC-16/XMODEM (CCITT polynomial, zero start); goes out high byte first.
quint16 Crc16Ccitt(QByteArrayView data);
// CRC-32 (IEEE 802.3); goes out low byte first.
quint32 Crc32(QByteArrayView data);
