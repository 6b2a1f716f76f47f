/*
 * Recomputes the check of a frame and compares it with the one the frame carries, giving a worded
 * result or a bare yes or no. Binary kinds share one path: the last CheckSize bytes are split off
 * and set against CheckBytes of the rest. The two text kinds have verifiers of their own, and the
 * Modbus ASCII one decodes its hex pairs first. Nothing is kept between calls, so their order does
 * not matter.
 */
#include "core/session/framecheck.h"

#include "core/session/sendtext.h"

namespace {

// Takes both letter cases and returns -1 for anything else, so a caller needs only a sign test.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QString spaced(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

// Line ends and spaces after a text frame's check do not count.
QByteArrayView trimmedEnd(QByteArrayView frame) {
    while (!frame.isEmpty() &&
           (frame.back() == '\r' || frame.back() == '\n' || frame.back() == ' '))
        frame.chop(1);
    return frame;
}

// Both sides must be spelled in the same form, since they are compared as text. Ignoring case lets
// a sentence that ends in *4f match the upper-case *4F built for it.
CheckResult compared(const QString& name, const QString& expected, const QString& got) {
    if (expected.compare(got, Qt::CaseInsensitive) == 0)
        return {true, name + QStringLiteral(": ") + got};
    return {false,
            name + QStringLiteral(": expected ") + expected + QStringLiteral(", got ") + got};
}

CheckResult verifyNmea(QByteArrayView frame) {
    const QString name = CheckKindName(CheckKind::Nmea);
    // Bytes before the first $ or ! are skipped, and the * is searched for from there on, so the
    // slice between them cannot get a negative length.
    qsizetype start = 0;
    while (start < frame.size() && frame[start] != '$' && frame[start] != '!')
        ++start;
    if (start == frame.size()) return {false, name + QStringLiteral(": no $ or ! at the start")};
    const qsizetype star = frame.indexOf('*', start);
    if (star < 0) return {false, name + QStringLiteral(": no *hh checksum")};
    const quint8 sum = Xor8(frame.sliced(start + 1, star - start - 1));
    const QByteArrayView got = trimmedEnd(frame.sliced(star + 1));
    const QString expected = QStringLiteral("*%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
    // A tail that is not exactly two hex digits fails here, with the expected sum still shown.
    if (got.size() != 2 || hexDigit(got[0]) < 0 || hexDigit(got[1]) < 0)
        return {false, name + QStringLiteral(": expected ") + expected + QStringLiteral(", got *") +
                           QString::fromLatin1(got.toByteArray())};
    return compared(name, expected, QLatin1Char('*') + QString::fromLatin1(got.toByteArray()));
}

CheckResult verifyLrc(QByteArrayView frame) {
    const QString name = CheckKindName(CheckKind::ModbusLrc);
    QByteArray bytes;
    QString error;
    if (!ModbusAsciiBytes(frame, bytes, error)) return {false, name + QStringLiteral(": ") + error};
    const QByteArrayView body = QByteArrayView(bytes).chopped(1);
    // The LRC is the sum negated within one byte: a sum of 04 gives FC.
    const QByteArray expected(1, char(quint8(-Sum8(body))));
    return compared(name, spaced(expected), spaced(QByteArrayView(bytes).last(1)));
}

} // namespace

QString CheckKindName(CheckKind kind) {
    switch (kind) {
    case CheckKind::None:
        return QStringLiteral("none");
    case CheckKind::Sum8:
        return QStringLiteral("sum8");
    case CheckKind::Xor8:
        return QStringLiteral("xor8");
    case CheckKind::Crc16Modbus:
        return QStringLiteral("CRC-16 Modbus");
    case CheckKind::Crc16Ccitt:
        return QStringLiteral("CRC-16 CCITT");
    case CheckKind::Crc32:
        return QStringLiteral("CRC-32");
    case CheckKind::Nmea:
        return QStringLiteral("NMEA");
    case CheckKind::ModbusLrc:
        return QStringLiteral("LRC");
    }
    return {};
}

int CheckSize(CheckKind kind) {
    switch (kind) {
    case CheckKind::Sum8:
    case CheckKind::Xor8:
        return 1;
    case CheckKind::Crc16Modbus:
    case CheckKind::Crc16Ccitt:
        return 2;
    case CheckKind::Crc32:
        return 4;
    default:
        return 0;
    }
}

QByteArray CheckBytes(CheckKind kind, QByteArrayView payload) {
    QByteArray out;
    switch (kind) {
    case CheckKind::Sum8:
        out.append(char(Sum8(payload)));
        break;
    case CheckKind::Xor8:
        out.append(char(Xor8(payload)));
        break;
    case CheckKind::Crc16Modbus: {
        const quint16 crc = Crc16Modbus(payload);
        out.append(char(crc & 0xFF));
        out.append(char(crc >> 8));
        break;
    }
    case CheckKind::Crc16Ccitt: {
        const quint16 crc = Crc16Ccitt(payload);
        out.append(char(crc >> 8));
        out.append(char(crc & 0xFF));
        break;
    }
    case CheckKind::Crc32: {
        const quint32 crc = Crc32(payload);
        // Shifts of 0, 8, 16 and 24 put the low byte first: 0x11223344 goes out as 44 33 22 11.
        for (int k = 0; k < 4; ++k)
            out.append(char((crc >> (8 * k)) & 0xFF));
        break;
    }
    default:
        break;
    }
    return out;
}

CheckResult VerifyCheck(CheckKind kind, QByteArrayView frame) {
    switch (kind) {
    case CheckKind::None:
        return {true, {}};
    case CheckKind::Nmea:
        return verifyNmea(frame);
    case CheckKind::ModbusLrc:
        return verifyLrc(frame);
    default:
        break;
    }
    const QString name = CheckKindName(kind);
    const int size = CheckSize(kind);
    // Must come before chopped and last, which need size bytes to be there. A frame of just size
    // bytes passes and is checked as an empty payload.
    if (frame.size() < size)
        return {false,
                name + QStringLiteral(": the frame is shorter than its %1-byte check").arg(size)};
    return compared(name, spaced(CheckBytes(kind, frame.chopped(size))), spaced(frame.last(size)));
}

// Binary kinds are compared as bytes, with no strings built; the text kinds still go through
// VerifyCheck.
bool CheckHolds(CheckKind kind, QByteArrayView frame) {
    switch (kind) {
    case CheckKind::None:
        return true;
    case CheckKind::Nmea:
    case CheckKind::ModbusLrc:
        return VerifyCheck(kind, frame).ok;
    default:
        break;
    }
    const int size = CheckSize(kind);
    return frame.size() >= size && CheckBytes(kind, frame.chopped(size)) == frame.last(size);
}

bool ModbusAsciiBytes(QByteArrayView frame, QByteArray& bytes, QString& error) {
    // A failure further on leaves the pairs decoded so far in bytes, so callers must go by the
    // return value.
    bytes.clear();
    if (frame.isEmpty() || frame[0] != ':') {
        error = QStringLiteral("no ':' at the start");
        return false;
    }
    const QByteArrayView hex = trimmedEnd(frame.sliced(1));
    if (hex.size() % 2) {
        error = QStringLiteral("an odd number of hex digits");
        return false;
    }
    for (qsizetype k = 0; k < hex.size(); k += 2) {
        const int hi = hexDigit(hex[k]), lo = hexDigit(hex[k + 1]);
        if (hi < 0 || lo < 0) {
            // The position counts the colon as 0: a bad low digit in the pair at k = 2 is reported
            // at 4.
            error = QStringLiteral("not a hex digit at %1").arg(k + 1 + (hi < 0 ? 0 : 1));
            return false;
        }
        bytes.append(char(hi * 16 + lo));
    }
    // verifyLrc relies on this minimum of two when it splits the last byte from the body.
    if (bytes.size() < 2) {
        error = QStringLiteral("no bytes before the LRC");
        return false;
    }
    return true;
}
