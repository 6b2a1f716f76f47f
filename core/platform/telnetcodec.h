#pragma once
// The telnet byte stream (RFC 854) as a network serial port speaks it: data
// bytes with byte 255 doubled, option negotiation (WILL, WONT, DO, DONT) and
// subnegotiations (IAC SB ... IAC SE), whose own 255s are doubled too.
//
// The decoder keeps its state between chunks, so a command or a doubled 255
// split across two reads decodes the same as in one. Without the binary
// option a CR is followed by NUL or LF on the wire; the decoder drops that
// NUL when told the peer is not sending binary.
#include <QByteArray>
#include <vector>

namespace telnet {
constexpr quint8 SE = 240;
constexpr quint8 SB = 250;
constexpr quint8 WILL = 251;
constexpr quint8 WONT = 252;
constexpr quint8 DO = 253;
constexpr quint8 DONT = 254;
constexpr quint8 IAC = 255;

constexpr quint8 OPT_BINARY = 0;
constexpr quint8 OPT_SGA = 3;
constexpr quint8 OPT_COM_PORT = 44;
} // namespace telnet

class TelnetDecoder {
public:
    struct Event {
        // Negotiation: WILL, WONT, DO or DONT with an option; Subnegotiation:
        // option and its undoubled bytes; Command: any other IAC command.
        enum Kind { Negotiation, Subnegotiation, Command } kind;
        quint8 verb = 0; // WILL/WONT/DO/DONT, or the command byte
        quint8 option = 0;
        QByteArray data;
    };

    // Appends the data bytes of the chunk to data and its commands to events.
    void feed(const char* bytes, qsizetype size, QByteArray& data, std::vector<Event>& events);
    // Whether the peer sends binary (no CR NUL to undo).
    void setPeerBinary(bool on) { m_peerBinary = on; }

private:
    enum State { Data, AfterCr, AfterIac, AfterVerb, InSub, InSubAfterIac } m_state = Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    bool m_peerBinary = false;
};

// Data for the wire: 255 doubled, and CR followed by NUL unless binary.
QByteArray TelnetEscape(const QByteArray& data, bool binary);
QByteArray TelnetNegotiation(quint8 verb, quint8 option);
// IAC SB option payload IAC SE, with the payload's 255s doubled.
QByteArray TelnetSubnegotiation(quint8 option, const QByteArray& payload);
