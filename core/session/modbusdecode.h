#pragma once
// Modbus RTU and ASCII frames in words: unit, function, what a request asks
// and what a reply says, exceptions by name. A request and a reply of one
// function can look alike, so the caller says which way the frame went.
// ModbusPairing matches each reply to the request it answers, for the reply
// time and to name register values by address.
#include "core/session/namedvalue.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class ModbusDirection { Request, Reply };
enum class ModbusFraming { Rtu, Ascii };
enum class ModbusTable { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

struct ModbusMessage {
    int unit = -1;
    int function = -1; // without the exception bit
    ModbusDirection direction = ModbusDirection::Request;
    bool exception = false;
    int exceptionCode = 0;
    // Malformed, or its CRC or LRC is wrong.
    bool bad = false;
    // "unit 1, Read Holding Registers reply: 2 registers from 40001: 10, 11"
    QString text;
    // Values written or read, named by address ("hr40001"); a reply read
    // without its request names them by place ("hr[0]").
    QList<NamedValue> values;
    // What a request reads or writes first, and how many; for Read/Write
    // Multiple Registers, the read. -1 when the message says none.
    int address = -1;
    int count = -1;
    // From the request's last byte to the reply's first.
    std::optional<qint64> replyUs;
};

// "Read Holding Registers"; "function 43" for one not decoded.
QString ModbusFunctionName(int function);
// "Illegal Data Address"; "exception 12" for one without a name.
QString ModbusExceptionName(int code);
// "co00001", "di10001", "ir30001", "hr40001" for address 0.
QString ModbusValueName(ModbusTable table, int address);

// The protocol data unit after the unit: function code and data. A reply is
// read by its request when one is given.
ModbusMessage DecodeModbusPdu(int unit, QByteArrayView pdu, ModbusDirection direction,
                              const ModbusMessage* request = nullptr);
// A whole RTU frame, CRC last, or an ASCII frame, ':' to CR LF.
ModbusMessage DecodeModbus(QByteArrayView frame, ModbusFraming framing, ModbusDirection direction,
                           const ModbusMessage* request = nullptr);

class ModbusPairing {
public:
    // Decodes a frame; a request waits for its reply (the last one of each
    // unit and function), a reply is read by it. firstUs and endUs: when the
    // frame's first byte came and its last byte was complete.
    ModbusMessage decode(QByteArrayView frame, ModbusFraming framing, ModbusDirection direction,
                         qint64 firstUs, qint64 endUs);
    // Requests still waiting for a reply.
    qsizetype waiting() const { return m_waiting.size(); }
    void reset() { m_waiting.clear(); }

private:
    struct Waiting {
        ModbusMessage request;
        qint64 endUs = 0;
    };
    QHash<int, Waiting> m_waiting; // by unit * 256 + function
};
