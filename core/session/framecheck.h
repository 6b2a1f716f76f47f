#pragma once
// Verifies the check a frame carries: a sum or CRC in its last bytes, the
// *hh of an NMEA sentence, or the LRC of a Modbus ASCII frame. The sums are
// the ones Send puts in for {sum8}, {crc16modbus} and the rest.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

enum class CheckKind {
    None,
    Sum8,        // one byte
    Xor8,        // one byte
    Crc16Modbus, // two bytes, low first
    Crc16Ccitt,  // XMODEM: two bytes, high first
    Crc32,       // IEEE: four bytes, low first
    Nmea,        // "$...*hh": xor of the bytes between $ or ! and *
    ModbusLrc,   // ":" hex pairs, the last the LRC, then CR LF
};

struct CheckResult {
    bool ok = true;
    // What came, and on a fault what was expected: "CRC-16 Modbus: expected
    // C5 CD, got C5 CE". Empty for None.
    QString text;
};

// "sum8", "CRC-16 Modbus", "NMEA", "LRC"...
QString CheckKindName(CheckKind kind);
// Bytes the check takes at the end of a binary frame; 0 for the others.
int CheckSize(CheckKind kind);
// The check bytes the payload should carry, in wire order (binary kinds).
QByteArray CheckBytes(CheckKind kind, QByteArrayView payload);
CheckResult VerifyCheck(CheckKind kind, QByteArrayView frame);
// Whether the check holds, without the words: what a stream of good frames
// costs. VerifyCheck says why when it does not.
bool CheckHolds(CheckKind kind, QByteArrayView frame);

// The bytes a Modbus ASCII frame spells in hex, after its ':' and before its
// CR LF, the LRC last. False, with why in error, when it is not such a frame.
bool ModbusAsciiBytes(QByteArrayView frame, QByteArray& bytes, QString& error);
