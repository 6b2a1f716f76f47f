/*
 * Turns Modbus RTU or ASCII frames into a ModbusMessage: a line of text, named values and a bad
 * flag. DecodeModbus strips the framing and verifies the checksum, then hands unit and PDU to
 * DecodeModbusPdu, which settles empty PDUs and exceptions itself and leaves the rest to a Reader.
 * ModbusPairing sits on top and remembers good requests, so requests must be fed to it before
 * their replies. A paired reply is decoded with its request at hand, which supplies the addresses
 * and the exact count that a read reply does not carry, and it also gets a response time.
 */
#include "core/session/modbusdecode.h"

#include "core/session/framecheck.h"

#include <QStringList>

#include <algorithm>

namespace {

// The values are the function codes as they stand in the first PDU byte, so the switches below
// compare them directly with received data.
enum Function {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
    ReadWriteMultipleRegisters = 23,
};

// Big-endian: the bytes 01 2C give 300. There is no bounds check here, so callers must first have
// proved that at + 1 lies inside the data.
int u16(QByteArrayView b, qsizetype at) {
    return quint8(b[at]) << 8 | quint8(b[at + 1]);
}

// Codes not listed also land on HoldingRegisters. That has no effect on them, because request()
// and reply() send such codes to unknown(), which takes no table.
ModbusTable tableOf(int function) {
    switch (function) {
    case ReadCoils:
    case WriteSingleCoil:
    case WriteMultipleCoils:
        return ModbusTable::Coils;
    case ReadDiscreteInputs:
        return ModbusTable::DiscreteInputs;
    case ReadInputRegisters:
        return ModbusTable::InputRegisters;
    default:
        return ModbusTable::HoldingRegisters;
    }
}

// Decides the layout of the data: true means eight values packed per byte, false means two bytes
// per value.
bool isBits(ModbusTable table) {
    return table == ModbusTable::Coils || table == ModbusTable::DiscreteInputs;
}

// The reference as people write it: "40001", "00001".
QString reference(ModbusTable table, int address) {
    // Drops the two-letter prefix that every table's name starts with, so "hr40001" becomes
    // "40001".
    return ModbusValueName(table, address).mid(2);
}

// Cut from a real name so that the prefixes are spelled in ModbusValueName alone. reference() and
// this both rely on them being exactly two letters.
QString prefixOf(ModbusTable table) {
    return ModbusValueName(table, 0).left(2);
}

QString counted(int n, ModbusTable table) {
    switch (table) {
    case ModbusTable::Coils:
        return QStringLiteral("%1 coil%2")
            .arg(n)
            .arg(n == 1 ? QLatin1String() : QLatin1String("s"));
    case ModbusTable::DiscreteInputs:
        return QStringLiteral("%1 discrete input%2")
            .arg(n)
            .arg(n == 1 ? QLatin1String() : QLatin1String("s"));
    default:
        return QStringLiteral("%1 register%2")
            .arg(n)
            .arg(n == 1 ? QLatin1String() : QLatin1String("s"));
    }
}

// Decodes the data of one PDU into m, which the helpers fill as they go while they return the body
// text. Meant for a single read() per object, since values are appended to m and never reset for
// another run.
class Reader {
public:
    // data starts after the function code. Both data and request are borrowed and must outlive
    // read(); request may be null, and only reply() looks at it.
    Reader(int unit, int function, QByteArrayView data, ModbusDirection direction,
           const ModbusMessage* request)
        : m_data(data), m_request(request) {
        m.unit = unit;
        m.function = function;
        m.direction = direction;
    }

    ModbusMessage read() {
        // Must run before the text is put together: it also sets bad, address, count and values in
        // m.
        QString body = m.direction == ModbusDirection::Request ? request() : reply();
        m.text = QStringLiteral("unit %1, %2 %3: %4")
                     .arg(m.unit)
                     .arg(ModbusFunctionName(m.function),
                          m.direction == ModbusDirection::Request ? QStringLiteral("request")
                                                                  : QStringLiteral("reply"),
                          body);
        return m;
    }

private:
    // Marks the message bad and drops values gathered so far, so that a malformed PDU never
    // delivers some of its values. An address or count already stored stays. The returned text
    // becomes the body.
    QString malformed(const QString& why) {
        m.bad = true;
        m.values.clear();
        return QStringLiteral("malformed: ") + why;
    }
    // The data must be exactly n bytes.
    std::optional<QString> sized(qsizetype n) {
        // An empty optional means the size is right; otherwise it holds the finished error text,
        // which the caller returns as its body.
        if (m_data.size() == n) return std::nullopt;
        return malformed(QStringLiteral("%1 data bytes, %2 expected").arg(m_data.size()).arg(n));
    }
    // A byte count at at, and exactly that many bytes after it.
    std::optional<QString> byteCounted(qsizetype at) {
        if (m_data.size() <= at)
            return malformed(QStringLiteral("%1 data bytes, no byte count").arg(m_data.size()));
        const int count = quint8(m_data[at]);
        // The count byte itself is not counted: with 7 data bytes and at = 4, two bytes follow.
        const qsizetype follow = m_data.size() - at - 1;
        if (follow == count) return std::nullopt;
        return malformed(
            QStringLiteral("byte count %1, but %2 bytes follow").arg(count).arg(follow));
    }

    // The caller must have made sure that n bits lie behind at. A negative address makes name()
    // fall back to positions.
    QString bits(ModbusTable table, qsizetype at, int n, int address) {
        QStringList shown;
        for (int k = 0; k < n; ++k) {
            // The first value sits in the lowest bit of the first byte. For k = 10 this reads bit
            // 2 of the second byte; a byte of CD shows as 1 0 1 1 0 0 1 1.
            const bool on = (quint8(m_data[at + k / 8]) >> (k % 8)) & 1;
            shown.append(on ? QStringLiteral("1") : QStringLiteral("0"));
            m.values.append({name(table, address, k), on ? 1.0 : 0.0});
        }
        return shown.join(QLatin1Char(' '));
    }
    QString registers(ModbusTable table, qsizetype at, int n, int address) {
        // Every frame of a poll passes here: one string, grown in place.
        QString shown;
        // Seven characters are the most one value takes: five digits for 65535 and two for the
        // separator.
        shown.reserve(n * 7);
        m.values.reserve(m.values.size() + n);
        for (int k = 0; k < n; ++k) {
            const int v = u16(m_data, at + 2 * k);
            if (k > 0) shown += QLatin1String(", ");
            shown += QString::number(v);
            m.values.append({name(table, address, k), double(v)});
        }
        return shown;
    }
    // By address when it is known, else by place in the reply.
    static QString name(ModbusTable table, int address, int k) {
        // Position k of a read from address 107 is named hr40108 when the address is known, and
        // hr[0], hr[1] and so on when it is not.
        if (address >= 0) return ModbusValueName(table, address + k);
        return prefixOf(table) + QStringLiteral("[%1]").arg(k);
    }
    QString from(ModbusTable table, int n, int address) {
        return counted(n, table) + QStringLiteral(" from ") + reference(table, address);
    }

    QString request() {
        const ModbusTable table = tableOf(m.function);
        switch (m.function) {
        case ReadCoils:
        case ReadDiscreteInputs:
        case ReadHoldingRegisters:
        case ReadInputRegisters:
            if (auto fault = sized(4)) return *fault;
            m.address = u16(m_data, 0);
            m.count = u16(m_data, 2);
            return from(table, m.count, m.address);
        case WriteSingleCoil:
        case WriteSingleRegister:
            return single(table);
        case WriteMultipleCoils:
        case WriteMultipleRegisters: {
            // Address and count take bytes 0 to 3. Data of exactly 4 bytes passes here and is
            // reported by byteCounted() as lacking its byte count.
            if (m_data.size() < 4)
                return malformed(
                    QStringLiteral("%1 data bytes, at least 5 expected").arg(m_data.size()));
            if (auto fault = byteCounted(4)) return *fault;
            m.address = u16(m_data, 0);
            m.count = u16(m_data, 2);
            const int bytes = quint8(m_data[4]);
            // Bits round up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes, while 10
            // registers need 20.
            const int need = isBits(table) ? (m.count + 7) / 8 : 2 * m.count;
            // Ties the count to the bytes really there. byteCounted() has proved that the
            // announced bytes follow, so after this match bits() and registers() cannot read past
            // the end, even if the count field says 65535.
            if (bytes != need)
                return malformed(
                    QStringLiteral("byte count %1 for %2").arg(bytes).arg(counted(m.count, table)));
            return from(table, m.count, m.address) + QStringLiteral(": ") +
                   (isBits(table) ? bits(table, 5, m.count, m.address)
                                  : registers(table, 5, m.count, m.address));
        }
        case ReadWriteMultipleRegisters: {
            if (m_data.size() < 8)
                return malformed(
                    QStringLiteral("%1 data bytes, at least 9 expected").arg(m_data.size()));
            if (auto fault = byteCounted(8)) return *fault;
            // The message keeps the read range, not the write range, because the reply returns the
            // registers read and reply() names them from this address and count. The values of the
            // request itself are the written ones, named from writeAddress.
            m.address = u16(m_data, 0);
            m.count = u16(m_data, 2);
            const int writeAddress = u16(m_data, 4);
            const int writeCount = u16(m_data, 6);
            if (quint8(m_data[8]) != 2 * writeCount)
                return malformed(QStringLiteral("byte count %1 for %2")
                                     .arg(quint8(m_data[8]))
                                     .arg(counted(writeCount, table)));
            return QStringLiteral("read %1 from %2, write %3 from %4: ")
                       .arg(m.count)
                       .arg(reference(table, m.address))
                       .arg(writeCount)
                       .arg(reference(table, writeAddress)) +
                   registers(table, 9, writeCount, writeAddress);
        }
        default:
            return unknown();
        }
    }

    QString reply() {
        const ModbusTable table = tableOf(m.function);
        switch (m.function) {
        case ReadCoils:
        case ReadDiscreteInputs:
        case ReadHoldingRegisters:
        case ReadInputRegisters:
        case ReadWriteMultipleRegisters: {
            if (auto fault = byteCounted(0)) return *fault;
            const int bytes = quint8(m_data[0]);
            const bool bitTable = isBits(table);
            // Without a request the byte count is all there is to go by, so 2 bytes of coils give
            // 16 values, padding bits included.
            int n = bitTable ? bytes * 8 : bytes / 2;
            int address = -1;
            // A request with a negative count is treated like no request at all.
            if (m_request && m_request->count >= 0) {
                const int need = bitTable ? (m_request->count + 7) / 8 : 2 * m_request->count;
                if (bytes != need)
                    return malformed(QStringLiteral("byte count %1, the request asked for %2")
                                         .arg(bytes)
                                         .arg(counted(m_request->count, table)));
                // Narrows the result to what was asked for: a request for 10 coils is answered
                // with 2 bytes, and the 6 padding bits are left out.
                n = m_request->count;
                address = m_request->address;
            } else if (!bitTable && bytes % 2) {
                // Needed only without a request: with one, the byte count has already matched 2 *
                // count, which is even.
                return malformed(QStringLiteral("odd byte count %1 for registers").arg(bytes));
            }
            const QString shown =
                bitTable ? bits(table, 1, n, address) : registers(table, 1, n, address);
            const QString what = address >= 0 ? from(table, n, address) : counted(n, table);
            return what + QStringLiteral(": ") + shown;
        }
        case WriteSingleCoil:
        case WriteSingleRegister:
            return single(table);
        case WriteMultipleCoils:
        case WriteMultipleRegisters:
            // The reply confirms only the start address and the count, so it yields no values.
            if (auto fault = sized(4)) return *fault;
            m.address = u16(m_data, 0);
            m.count = u16(m_data, 2);
            return from(table, m.count, m.address);
        default:
            return unknown();
        }
    }

    // Write Single Coil or Register: the reply echoes the request.
    QString single(ModbusTable table) {
        if (auto fault = sized(4)) return *fault;
        m.address = u16(m_data, 0);
        m.count = 1;
        const int value = u16(m_data, 2);
        QString shown = QString::number(value);
        if (table == ModbusTable::Coils) {
            // A coil is written as FF00 for on or 0000 for off. Anything else is refused before a
            // value is added.
            if (value != 0xFF00 && value != 0)
                return malformed(
                    QStringLiteral("coil value %1 is neither FF00 nor 0000")
                        .arg(QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper()));
            shown = value ? QStringLiteral("on") : QStringLiteral("off");
        }
        m.values.append({ModbusValueName(table, m.address),
                         table == ModbusTable::Coils ? (value ? 1.0 : 0.0) : double(value)});
        return reference(table, m.address) + QStringLiteral(" = ") + shown;
    }

    // An unlisted function is not an error: the message is not marked bad, and the data is shown
    // as hex, such as "0A 1F".
    QString unknown() {
        if (m_data.isEmpty()) return QStringLiteral("no data");
        return QString::fromLatin1(m_data.toByteArray().toHex(' ').toUpper());
    }

    QByteArrayView m_data;
    const ModbusMessage* m_request;
    ModbusMessage m;
};

} // namespace

QString ModbusFunctionName(int function) {
    switch (function) {
    case ReadCoils:
        return QStringLiteral("Read Coils");
    case ReadDiscreteInputs:
        return QStringLiteral("Read Discrete Inputs");
    case ReadHoldingRegisters:
        return QStringLiteral("Read Holding Registers");
    case ReadInputRegisters:
        return QStringLiteral("Read Input Registers");
    case WriteSingleCoil:
        return QStringLiteral("Write Single Coil");
    case WriteSingleRegister:
        return QStringLiteral("Write Single Register");
    case WriteMultipleCoils:
        return QStringLiteral("Write Multiple Coils");
    case WriteMultipleRegisters:
        return QStringLiteral("Write Multiple Registers");
    case ReadWriteMultipleRegisters:
        return QStringLiteral("Read/Write Multiple Registers");
    default:
        return QStringLiteral("function %1").arg(function);
    }
}

// Codes without a case, such as 7 and 9, are shown by number.
QString ModbusExceptionName(int code) {
    switch (code) {
    case 1:
        return QStringLiteral("Illegal Function");
    case 2:
        return QStringLiteral("Illegal Data Address");
    case 3:
        return QStringLiteral("Illegal Data Value");
    case 4:
        return QStringLiteral("Server Device Failure");
    case 5:
        return QStringLiteral("Acknowledge");
    case 6:
        return QStringLiteral("Server Device Busy");
    case 8:
        return QStringLiteral("Memory Parity Error");
    case 10:
        return QStringLiteral("Gateway Path Unavailable");
    case 11:
        return QStringLiteral("Gateway Target Device Failed to Respond");
    default:
        return QStringLiteral("exception %1").arg(code);
    }
}

// Addresses in a PDU count from 0, the names from 1: coil 0 is co00001 and holding register 107 is
// hr40108. Only coils need padding, as the other tables start at five digits.
QString ModbusValueName(ModbusTable table, int address) {
    switch (table) {
    case ModbusTable::Coils:
        return QStringLiteral("co%1").arg(address + 1, 5, 10, QLatin1Char('0'));
    case ModbusTable::DiscreteInputs:
        return QLatin1String("di") + QString::number(10001 + address);
    case ModbusTable::InputRegisters:
        return QLatin1String("ir") + QString::number(30001 + address);
    case ModbusTable::HoldingRegisters:
        return QLatin1String("hr") + QString::number(40001 + address);
    }
    return {};
}

// pdu starts at the function code, with unit and checksum already removed. request may be null and
// is used only for a reply that is not an exception.
ModbusMessage DecodeModbusPdu(int unit, QByteArrayView pdu, ModbusDirection direction,
                              const ModbusMessage* request) {
    if (pdu.isEmpty()) {
        ModbusMessage m;
        m.unit = unit;
        m.direction = direction;
        m.bad = true;
        m.text = QStringLiteral("unit %1: malformed: no function code").arg(unit);
        return m;
    }
    const int code = quint8(pdu[0]);
    // The high bit marks an exception and the rest is the function that failed: 83 hex is an
    // exception to function 3. Reader therefore only sees codes below 128.
    if (code & 0x80) { // an exception is always a reply
        ModbusMessage m;
        m.unit = unit;
        m.function = code & 0x7F;
        m.direction = ModbusDirection::Reply;
        m.exception = true;
        const QString head =
            QStringLiteral("unit %1, %2 reply: ").arg(unit).arg(ModbusFunctionName(m.function));
        if (pdu.size() != 2) {
            m.bad = true;
            m.text = head + QStringLiteral("malformed: exception with %1 data bytes, 1 expected")
                                .arg(pdu.size() - 1);
            return m;
        }
        m.exceptionCode = quint8(pdu[1]);
        m.text = head + QStringLiteral("%1 (exception %2)")
                            .arg(ModbusExceptionName(m.exceptionCode))
                            .arg(m.exceptionCode);
        return m;
    }
    return Reader(unit, code, pdu.sliced(1), direction, request).read();
}

ModbusMessage DecodeModbus(QByteArrayView frame, ModbusFraming framing, ModbusDirection direction,
                           const ModbusMessage* request) {
    // Declared out here because bytes may point into it until the PDU has been decoded.
    QByteArray ascii;
    QByteArrayView bytes = frame;
    CheckResult check;
    if (framing == ModbusFraming::Ascii) {
        QString error;
        if (!ModbusAsciiBytes(frame, ascii, error)) {
            ModbusMessage m;
            m.direction = direction;
            m.bad = true;
            m.text = QStringLiteral("malformed Modbus ASCII frame: ") + error;
            return m;
        }
        check = VerifyCheck(CheckKind::ModbusLrc, frame);
        // Drops the LRC byte, so that the PDU ends where its data ends.
        bytes = QByteArrayView(ascii).chopped(1);
    } else {
        // The smallest RTU frame is unit, function code and two CRC bytes. This also guarantees
        // that bytes[0] exists below and that the PDU is not empty.
        if (frame.size() < 4) {
            ModbusMessage m;
            m.direction = direction;
            m.bad = true;
            m.text = QStringLiteral("malformed Modbus RTU frame: %1 bytes, at least 4 expected")
                         .arg(frame.size());
            return m;
        }
        // VerifyCheck runs only after CheckHolds has failed, to supply the text appended below.
        if (!CheckHolds(CheckKind::Crc16Modbus, frame))
            check = VerifyCheck(CheckKind::Crc16Modbus, frame);
        bytes = frame.chopped(2);
    }
    ModbusMessage m = DecodeModbusPdu(quint8(bytes[0]), bytes.sliced(1), direction, request);
    // A failed checksum does not stop the decoding. Unlike a malformed PDU, the message keeps its
    // values, but it is marked bad and the reason is added to its text.
    if (!check.ok) {
        m.bad = true;
        m.text += QStringLiteral(" (") + check.text + QLatin1Char(')');
    }
    return m;
}

ModbusMessage ModbusPairing::decode(QByteArrayView frame, ModbusFraming framing,
                                    ModbusDirection direction, qint64 firstUs, qint64 endUs) {
    if (direction == ModbusDirection::Request) {
        ModbusMessage m = DecodeModbus(frame, framing, direction);
        // Broadcasts get no reply; a damaged request says nothing sure.
        if (!m.bad && m.unit != 0 && m.function >= 0)
            m_waiting.insert(m.unit * 256 + m.function, {m, endUs});
        return m;
    }
    // The unit and function come first in either framing; a frame too short
    // for them pairs with nothing. An RTU frame says them in its first bytes.
    int unit = -1, function = -1;
    std::optional<ModbusMessage> probe;
    if (framing == ModbusFraming::Rtu) {
        if (frame.size() >= 4) {
            unit = quint8(frame[0]);
            // Without the exception bit, an exception finds the request it answers: 83 hex looks
            // for function 3.
            function = quint8(frame[1]) & 0x7F;
        }
    } else {
        // In ASCII framing unit and function are hex digits, so the frame is decoded once without
        // a request to learn them, and a second time if a request turns up.
        probe = DecodeModbus(frame, framing, direction);
        unit = probe->unit;
        function = probe->function;
    }
    // Reuses the probe where there is one. It is moved from, so this may be called only once; both
    // callers return straight away.
    const auto unpaired = [&] {
        return probe ? std::move(*probe) : DecodeModbus(frame, framing, direction);
    };
    if (unit < 0 || function < 0) return unpaired();
    const auto it = m_waiting.constFind(unit * 256 + function);
    if (it == m_waiting.cend()) return unpaired();
    // Copied before the erase, which ends the life of the entry behind it. The decoder below is
    // given a pointer into this copy. Once erased, the request cannot be paired with a second
    // reply.
    const Waiting waiting = *it;
    m_waiting.erase(it);
    ModbusMessage m = DecodeModbus(frame, framing, direction, &waiting.request);
    // A reply cannot start before its request ended: an earlier first byte
    // is the read's estimate running ahead.
    m.replyUs = std::max<qint64>(0, firstUs - waiting.endUs);
    // Microseconds shown as milliseconds: a request ending at 10000 and a reply starting at 12500
    // give "2.5 ms".
    m.text += QStringLiteral(" (%1 ms)").arg(QString::number(double(*m.replyUs) / 1000.0, 'f', 1));
    return m;
}
