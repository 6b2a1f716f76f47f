/*
 * Checks how Modbus messages become words, named values and a bad flag. Table rows hand bare PDUs
 * to DecodeModbusPdu, whole RTU and ASCII frames go through DecodeModbus, and a fixture feeds
 * timed frames to one ModbusPairing, which keeps requests waiting so that a later reply can be
 * named and timed by them. Small helpers build the bytes from hex text and flatten the values to
 * one string, so a single comparison covers names, order and numbers. The last test cuts PDUs
 * short at each length and decodes them with and without a request.
 */
#include "core/session/modbusdecode.h"

#include "core/session/framecheck.h"

#include <gtest/gtest.h>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// fromHex skips characters that are not hex digits, so a typing slip in a test frame gives other
// or fewer bytes instead of an error.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// An RTU frame: the bytes and their CRC.
QByteArray rtu(const char* text) {
    // The CRC covers the unit byte too, so the text has to start with the unit and not with the
    // function code.
    const QByteArray b = hex(text);
    return b + CheckBytes(CheckKind::Crc16Modbus, b);
}

// Joins the values as name=value with one space between them, in list order. An empty list gives
// an empty string, which is how the tables say that no values are expected.
std::string valuesOf(const ModbusMessage& m) {
    std::string s;
    for (const NamedValue& v : m.values)
        s += (s.empty() ? "" : " ") + v.name.toStdString() + "=" +
             QString::number(v.value).toStdString();
    return s;
}

constexpr auto Req = ModbusDirection::Request;
constexpr auto Rep = ModbusDirection::Reply;

// One row of the PDU table. The text is compared whole, so a change of wording in the decoder
// shows up here, and values has the form that valuesOf builds.
struct Case {
    const char* name;
    ModbusDirection direction;
    QByteArray pdu; // after unit 1
    const char* text;
    const char* values;
    bool bad;
};

class ModbusPdu : public ::testing::TestWithParam<Case> {};

TEST_P(ModbusPdu, ReadsInWords) {
    const Case& c = GetParam();
    // No request is passed, so a reply has only its own bytes to go by: CoilsAlone reports 8 coils
    // for its one data byte, since nothing says how many were asked for.
    const ModbusMessage m = DecodeModbusPdu(1, c.pdu, c.direction);
    EXPECT_EQ(m.text.toStdString(), c.text);
    EXPECT_EQ(valuesOf(m), c.values);
    EXPECT_EQ(m.bad, c.bad);
}

// Addresses count from 0 on the wire and from 1 in the text, on top of the base of their table:
// 0013 is 19 and reads as coil 00020, 00c4 is 196 and reads as 10197, 0008 reads as 30009. An
// exception sets the top bit of the function code, so 83 belongs to function 3. Malformed rows
// expect no values, even where some data bytes are there. The lambda at the end turns the row name
// into the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    ModbusFunctions, ModbusPdu,
    ::testing::Values(
        Case{"ReadCoils", Req, hex("0100130025"), "unit 1, Read Coils request: 37 coils from 00020",
             "", false},
        Case{"ReadDiscreteInputs", Req, hex("0200c40016"),
             "unit 1, Read Discrete Inputs request: 22 discrete inputs from 10197", "", false},
        Case{"ReadInputRegister", Req, hex("0400080001"),
             "unit 1, Read Input Registers request: 1 register from 30009", "", false},
        Case{"WriteSingleCoil", Req, hex("0500acff00"),
             "unit 1, Write Single Coil request: 00173 = on", "co00173=1", false},
        Case{"WriteSingleCoilOffEcho", Rep, hex("0500ac0000"),
             "unit 1, Write Single Coil reply: 00173 = off", "co00173=0", false},
        Case{"WriteSingleRegister", Req, hex("0600010003"),
             "unit 1, Write Single Register request: 40002 = 3", "hr40002=3", false},
        // CD 01: bits from the lowest of each byte.
        Case{"WriteMultipleCoils", Req, hex("0f0013000a02cd01"),
             "unit 1, Write Multiple Coils request: 10 coils from 00020: 1 0 1 1 0 0 1 1 1 0",
             "co00020=1 co00021=0 co00022=1 co00023=1 co00024=0 co00025=0 co00026=1 co00027=1 "
             "co00028=1 co00029=0",
             false},
        Case{"WriteMultipleCoilsReply", Rep, hex("0f0013000a"),
             "unit 1, Write Multiple Coils reply: 10 coils from 00020", "", false},
        Case{"WriteMultipleRegisters", Req, hex("100001000204000a0102"),
             "unit 1, Write Multiple Registers request: 2 registers from 40002: 10, 258",
             "hr40002=10 hr40003=258", false},
        Case{"WriteMultipleRegistersReply", Rep, hex("1000010002"),
             "unit 1, Write Multiple Registers reply: 2 registers from 40002", "", false},
        Case{
            "ReadWriteMultiple", Req,
            hex("170003000600"
                "0e00030600ff00ff00ff"),
            "unit 1, Read/Write Multiple Registers request: read 6 from 40004, write 3 from 40015: "
            "255, 255, 255",
            "hr40015=255 hr40016=255 hr40017=255", false},
        // Without the request, values are named by their place.
        Case{"RegistersAlone", Rep, hex("0304000affff"),
             "unit 1, Read Holding Registers reply: 2 registers: 10, 65535", "hr[0]=10 hr[1]=65535",
             false},
        Case{"CoilsAlone", Rep, hex("010105"), "unit 1, Read Coils reply: 8 coils: 1 0 1 0 0 0 0 0",
             "co[0]=1 co[1]=0 co[2]=1 co[3]=0 co[4]=0 co[5]=0 co[6]=0 co[7]=0", false},
        Case{"InputRegistersAlone", Rep, hex("04020102"),
             "unit 1, Read Input Registers reply: 1 register: 258", "ir[0]=258", false},
        // An exception is a reply whatever the hint says.
        Case{"Exception", Req, hex("8302"),
             "unit 1, Read Holding Registers reply: Illegal Data Address (exception 2)", "", false},
        Case{"Unknown", Req, hex("2b0e0100"), "unit 1, function 43 request: 0E 01 00", "", false},
        Case{"ShortRead", Req, hex("03006b00"),
             "unit 1, Read Holding Registers request: malformed: 3 data bytes, 4 expected", "",
             true},
        Case{"LongRead", Req, hex("03006b000300"),
             "unit 1, Read Holding Registers request: malformed: 5 data bytes, 4 expected", "",
             true},
        Case{"ByteCountTooBig", Rep, hex("0314000a"),
             "unit 1, Read Holding Registers reply: malformed: byte count 20, but 2 bytes follow",
             "", true},
        Case{"NoByteCount", Rep, hex("03"),
             "unit 1, Read Holding Registers reply: malformed: 0 data bytes, no byte count", "",
             true},
        Case{"OddByteCount", Rep, hex("0303000a01"),
             "unit 1, Read Holding Registers reply: malformed: odd byte count 3 for registers", "",
             true},
        Case{"WriteByteCountWrong", Req, hex("100001000203000a01"),
             "unit 1, Write Multiple Registers request: malformed: byte count 3 for 2 registers",
             "", true},
        Case{"WriteCoilsByteCountWrong", Req, hex("0f0013000a01cd"),
             "unit 1, Write Multiple Coils request: malformed: byte count 1 for 10 coils", "",
             true},
        Case{"WriteHeaderShort", Req, hex("100001"),
             "unit 1, Write Multiple Registers request: malformed: 2 data bytes, at least 5 "
             "expected",
             "", true},
        Case{"ReadWriteShort", Req, hex("1700030006000e"),
             "unit 1, Read/Write Multiple Registers request: malformed: 6 data bytes, at least 9 "
             "expected",
             "", true},
        Case{"CoilValue", Req, hex("0500ac1234"),
             "unit 1, Write Single Coil request: malformed: coil value 1234 is neither FF00 nor "
             "0000",
             "", true},
        Case{"ExceptionWithoutCode", Rep, hex("83"),
             "unit 1, Read Holding Registers reply: malformed: exception with 0 data bytes, 1 "
             "expected",
             "", true},
        Case{"Empty", Rep, QByteArray(), "unit 1: malformed: no function code", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusNames, ExceptionsAndTables) {
    // The last row has no name of its own and shows the fallback, which gives the number itself.
    const std::pair<int, const char*> exceptions[] = {
        {1, "Illegal Function"},
        {2, "Illegal Data Address"},
        {3, "Illegal Data Value"},
        {4, "Server Device Failure"},
        {5, "Acknowledge"},
        {6, "Server Device Busy"},
        {10, "Gateway Path Unavailable"},
        {11, "Gateway Target Device Failed to Respond"},
        {12, "exception 12"},
    };
    for (const auto& [code, name] : exceptions)
        EXPECT_EQ(ModbusExceptionName(code), QString::fromUtf8(name));
    // The second argument is the address on the wire, so 0 is the first entry of each table. Coil
    // numbers are padded with zeros to five digits.
    EXPECT_EQ(ModbusValueName(ModbusTable::HoldingRegisters, 0), "hr40001");
    EXPECT_EQ(ModbusValueName(ModbusTable::InputRegisters, 0), "ir30001");
    EXPECT_EQ(ModbusValueName(ModbusTable::Coils, 0), "co00001");
    EXPECT_EQ(ModbusValueName(ModbusTable::DiscreteInputs, 0), "di10001");
    // The highest address runs past five digits: 40001 + 65535 = 105536. It must neither wrap nor
    // be cut.
    EXPECT_EQ(ModbusValueName(ModbusTable::HoldingRegisters, 65535), "hr105536");
}

// Frames as they came: the examples of the Modbus serial line guide, RTU and
// ASCII, and faults of the framing itself.
TEST(ModbusFrames, RtuAndAscii) {
    // A wrong checksum does not stop the decoding: the text is complete, both sums are added to it
    // and bad is set. A frame that cannot be unpacked gives only the framing error, without a
    // unit. The LRC is the negated sum of the bytes: 11+03+00+6B+00+03 is 82 in hex, and its
    // negative in one byte is 7E. The position in "not a hex digit at 3" counts from 0 and
    // includes the colon.
    const struct {
        QByteArray frame;
        ModbusFraming framing;
        ModbusDirection direction;
        const char* text;
        bool bad;
    } cases[] = {
        {hex("1103006b00037687"), ModbusFraming::Rtu, Req,
         "unit 17, Read Holding Registers request: 3 registers from 40108", false},
        {":1103006B00037E\r\n", ModbusFraming::Ascii, Req,
         "unit 17, Read Holding Registers request: 3 registers from 40108", false},
        {hex("01030000000ac5ce"), ModbusFraming::Rtu, Req,
         "unit 1, Read Holding Registers request: 10 registers from 40001 "
         "(CRC-16 Modbus: expected C5 CD, got C5 CE)",
         true},
        {":1103006B00037F\r\n", ModbusFraming::Ascii, Req,
         "unit 17, Read Holding Registers request: 3 registers from 40108 (LRC: expected 7E, got "
         "7F)",
         true},
        {hex("0103"), ModbusFraming::Rtu, Rep,
         "malformed Modbus RTU frame: 2 bytes, at least 4 expected", true},
        {":11Z3\r\n", ModbusFraming::Ascii, Rep,
         "malformed Modbus ASCII frame: not a hex digit at 3", true},
    };
    for (const auto& c : cases) {
        const ModbusMessage m = DecodeModbus(c.frame, c.framing, c.direction);
        EXPECT_EQ(m.text.toStdString(), c.text);
        // The expected text goes along with the failure, as the flag alone would not tell which
        // row it was.
        EXPECT_EQ(m.bad, c.bad) << c.text;
    }
}

// Data of n registers holding from, from + 1 and so on, high byte first as Modbus sends them:
// registers(10, 2) is 00 0A 00 0B.
QByteArray registers(int from, int n) {
    QByteArray b;
    for (int k = 0; k < n; ++k) {
        b.append(char((from + k) >> 8));
        // The cast keeps the low eight bits, which is the low byte of the register.
        b.append(char(from + k));
    }
    return b;
}

// GoogleTest builds a new fixture for each test, so each starts with no request waiting. Times are
// in microseconds.
class ModbusPairs : public ::testing::Test {
protected:
    // A request sent at t, 8 bytes long at 1 ms a byte.
    ModbusMessage request(const QByteArray& frame, qint64 t) {
        // The end is what matters for a request, since the reply time runs from there to the start
        // of the reply.
        return pairing.decode(frame, ModbusFraming::Rtu, Req, t, t + 8000);
    }
    ModbusMessage reply(const QByteArray& frame, qint64 t) {
        // The end follows from the length of the frame, at the same 1 ms a byte.
        return pairing.decode(frame, ModbusFraming::Rtu, Rep, t, t + frame.size() * 1000);
    }
    ModbusPairing pairing;
};

TEST_F(ModbusPairs, ReplyIsNamedByItsRequestAndTimed) {
    request(rtu("01030000000a"), 0);
    EXPECT_EQ(pairing.waiting(), 1);
    // The byte count 14 is 20 in decimal, two bytes for each of the ten registers asked for.
    const QByteArray data = hex("010314") + registers(10, 10);
    const ModbusMessage m = reply(data + CheckBytes(CheckKind::Crc16Modbus, data), 20300);
    EXPECT_EQ(m.text.toStdString(),
              "unit 1, Read Holding Registers reply: 10 registers from 40001: "
              "10, 11, 12, 13, 14, 15, 16, 17, 18, 19 (12.3 ms)");
    // The request ends at 8000 and the reply starts at 20300, which leaves 12300.
    EXPECT_EQ(m.replyUs, 12300);
    // Stops the test here if the count is off, because first() and last() must not be called on an
    // empty list.
    ASSERT_EQ(m.values.size(), 10);
    EXPECT_EQ(m.values.first(), (NamedValue{"hr40001", 10}));
    EXPECT_EQ(m.values.last(), (NamedValue{"hr40010", 19}));
    EXPECT_EQ(pairing.waiting(), 0);
    // The same reply again answers nothing.
    EXPECT_EQ(reply(data + CheckBytes(CheckKind::Crc16Modbus, data), 40000).replyUs, std::nullopt);
}

// Three requests wait at once and are answered in another order than they were sent, so the match
// has to go by unit and function and not by age.
TEST_F(ModbusPairs, EachUnitAndFunctionWaitsForItsOwn) {
    request(rtu("0104000a0002"), 0);     // unit 1, input registers from 30011
    request(rtu("020100130005"), 10000); // unit 2, coils from 00020
    request(rtu("010300000001"), 20000); // unit 1, holding register 40001
    // 15 in hex is 00010101, read from the lowest bit. The request asked for 5 coils, so the three
    // spare bits of the byte are dropped. The time is 30000 - 18000 = 12.0 ms.
    const ModbusMessage coils = reply(rtu("02010115"), 30000);
    EXPECT_EQ(coils.text.toStdString(),
              "unit 2, Read Coils reply: 5 coils from 00020: 1 0 1 0 1 (12.0 ms)");
    EXPECT_EQ(valuesOf(coils), "co00020=1 co00021=0 co00022=1 co00023=0 co00024=1");
    // This request ended at 8000, and the frames in between do not shorten its wait: 40000 - 8000
    // = 32.0 ms.
    const ModbusMessage input = reply(rtu("01040400070008"), 40000);
    EXPECT_EQ(input.text,
              "unit 1, Read Input Registers reply: 2 registers from 30011: 7, 8 (32.0 ms)");
    EXPECT_EQ(valuesOf(input), "ir30011=7 ir30012=8");
    const ModbusMessage holding = reply(rtu("0103020063"), 50000);
    EXPECT_EQ(valuesOf(holding), "hr40001=99");
    EXPECT_EQ(pairing.waiting(), 0);
}

TEST_F(ModbusPairs, ReplyThatDisagreesWithItsRequest) {
    request(rtu("01030000000a"), 0);
    // The reply is sound by itself, with 4 bytes for 2 registers. Only the request shows that 20
    // bytes were due. It is still timed, but gives no values that could carry wrong names.
    const ModbusMessage m = reply(rtu("010304000a000b"), 10000);
    EXPECT_TRUE(m.bad);
    EXPECT_EQ(m.text,
              "unit 1, Read Holding Registers reply: malformed: byte count 4, the request asked "
              "for 10 registers (2.0 ms)");
    EXPECT_TRUE(m.values.isEmpty());
}

TEST_F(ModbusPairs, ExceptionsAnswerTheirRequest) {
    request(rtu("01030000000a"), 0);
    // The function byte is 83, not 03, so the pairing has to look past the top bit to find the
    // waiting request.
    const ModbusMessage m = reply(rtu("018302"), 13000);
    EXPECT_EQ(m.text,
              "unit 1, Read Holding Registers reply: Illegal Data Address (exception 2) (5.0 ms)");
    EXPECT_TRUE(m.exception);
    EXPECT_EQ(pairing.waiting(), 0);
}

TEST_F(ModbusPairs, ReadWriteReplyNamedByTheRead) {
    // There is no unit byte in front, so 17 is taken as the unit and the 00 after it as the
    // function.
    request(rtu("170003000600"
                "0e00030600ff00ff00ff"),
            0);
    // Unit 17, function 23 (17 in hex), then 0C for 12 bytes, which are the six registers 1 to 6.
    const QByteArray data = hex("11170c") + registers(1, 6);
    const ModbusMessage m = reply(data + CheckBytes(CheckKind::Crc16Modbus, data), 9000);
    // The request went to unit 23 (0x17): this reply is unit 17's.
    EXPECT_EQ(m.replyUs, std::nullopt);
    // Now 11 comes first as the unit and 17 is the function. The request reads six registers from
    // address 3 and writes three from address 14.
    request(rtu("1117"
                "0003000600"
                "0e00030600ff00ff00ff"),
            20000);
    const ModbusMessage named = reply(data + CheckBytes(CheckKind::Crc16Modbus, data), 30000);
    // Names start at 40004, where the read began; the written range at 40015 plays no part in the
    // reply.
    EXPECT_EQ(valuesOf(named), "hr40004=1 hr40005=2 hr40006=3 hr40007=4 hr40008=5 hr40009=6");
}

TEST_F(ModbusPairs, WhatNeverGetsAReply) {
    request(rtu("000600010003"), 0);     // a broadcast
    // The two last bytes are not the CRC of this frame, so its unit and function may be wrong as
    // well and it must not wait for a reply.
    request(hex("01030000000affff"), 0); // a damaged request
    EXPECT_EQ(pairing.waiting(), 0);
    // A newer request of the same unit and function replaces the older.
    request(rtu("010300000001"), 0);
    // Address 5 is register 40006 and the older request asked for 40001, so the name in the reply
    // shows which of the two was kept.
    request(rtu("010300050001"), 10000);
    EXPECT_EQ(valuesOf(reply(rtu("0103020007"), 20000)), "hr40006=7");
    // The older request was replaced and not put in a queue, so a second reply finds nothing to
    // answer.
    EXPECT_EQ(reply(rtu("0103020007"), 30000).replyUs, std::nullopt);
}

// Every cut-short form of well-made frames, both ways, paired and not: a
// text always, bad when it is short, and no read past the bytes (the
// sanitizer build checks that).
TEST(ModbusMalformed, EveryTruncationIsSafe) {
    // Requests, replies and an exception are mixed, and each is read in both directions, so the
    // decoder also meets bytes that do not fit the direction it is told.
    const QByteArray pdus[] = {hex("0f0013000a02cd01"),
                               hex("100001000204000a0102"),
                               hex("170003000600"
                                   "0e00030600ff00ff00ff"),
                               hex("0304000affff"),
                               hex("010105"),
                               hex("0500acff00"),
                               hex("8302")};
    // Asks for two holding registers. It fits the 0304 reply in the list, while the other PDUs
    // meet a request of another function.
    const ModbusMessage asked = DecodeModbusPdu(1, hex("0300000002"), Req);
    for (const QByteArray& pdu : pdus)
        for (qsizetype n = 0; n < pdu.size(); ++n)
            for (ModbusDirection d : {Req, Rep})
                for (const ModbusMessage* request :
                     {static_cast<const ModbusMessage*>(nullptr), &asked}) {
                    // Copied so the sanitizer sees the end of the bytes.
                    const QByteArray cut = pdu.first(n);
                    // The request may be null, which is the unpaired case.
                    const ModbusMessage m = DecodeModbusPdu(1, cut, d, request);
                    EXPECT_TRUE(m.text.startsWith("unit 1")) << m.text.toStdString();
                    // With no byte or only a function code the message is bad in both directions.
                    // Longer cuts cannot all be held to that: the first five bytes of the 0f
                    // request are a complete reply to it.
                    if (n < 2) {
                        EXPECT_TRUE(m.bad) << m.text.toStdString();
                    }
                }
}

} // namespace
