#pragma once
// Serial ports reached over the network, by device name:
//  - rfc2217://HOST:PORT  a port served by an RFC 2217 server (telnet with
//    the com-port option): line settings, flow control, DTR, RTS, break and
//    modem-state notices travel in telnet subnegotiations, data with byte
//    255 doubled;
//  - tcp://HOST:PORT      a raw TCP stream: bytes as they are, no settings
//    and no modem lines.
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// open() blocks for at most kOpenTimeoutMs in all (name lookup, connection
// and, for RFC 2217, the server agreeing to the com-port option), so a dead
// host never freezes the caller for long. Nothing else waits for the server:
// settings and control requests are sent and the server's answers recorded,
// since servers differ in what they acknowledge (ser2net on a pseudo-terminal
// leaves DTR and RTS unanswered).
//
// A connection the server closes or that breaks while open is reported once
// through onDeviceLost, from the event loop, after every byte received before
// it has been decoded.
#include "core/platform/serialbackend.h"
#include "core/platform/telnetcodec.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <array>
#include <optional>

struct NetworkPortAddress {
    enum Kind { Raw, Rfc2217 } kind = Raw;
    QString host;
    quint16 port = 0;
};

// True for names that select a network port (by their scheme alone).
bool IsNetworkPortName(const QString& deviceName);
// The address of a network port name; nullopt and a reason for a malformed one.
std::optional<NetworkPortAddress> ParseNetworkPortName(const QString& deviceName,
                                                       QString* error = nullptr);

// The kind of a socket's error, for PortError.
PortError::Kind PortErrorKindOfSocket(QAbstractSocket::SocketError e);

class NetworkSerialBackend final : public SerialBackend {
public:
    static constexpr int kOpenTimeoutMs = 3000;

    explicit NetworkSerialBackend(int openTimeoutMs = kOpenTimeoutMs);
    ~NetworkSerialBackend() override;

    bool open(const QString& deviceName) override;
    bool configure(const SerialLineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return m_open; }

    qint64 bytesAvailable() override { return m_rx.size(); }
    QByteArray read(qint64 maxBytes) override;
    bool waitForMore(int timeoutMs) override;
    bool write(const QByteArray& data) override;
    // What the socket or a server's pause still holds, so a file send paces itself.
    qint64 bytesToWrite() const override { return m_socket.bytesToWrite() + m_heldOutput.size(); }
    // Drops the output held for a server's pause and asks an RFC 2217 server
    // to drop what it still has to send to the device; what the socket holds
    // cannot be taken back without ending the connection, and leaves.
    bool clearOutput() override;

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    bool cts(bool& on) override;
    bool dsr(bool& on) override;
    bool sendBreak(int durationMs) override;

    PortError error() const override { return m_error; }

private:
    bool fail(const QString& text, PortError::Kind kind = PortError::Kind::Io);
    bool connectTo(const NetworkPortAddress& address, const QDeadlineTimer& deadline);
    bool negotiate(const QDeadlineTimer& deadline);
    // Reads and decodes what the socket holds; true when data bytes came.
    bool takeIncoming();
    void onSocketReadyRead();
    void onConnectionEnded();
    void handle(const TelnetDecoder::Event& e);
    void handleNegotiation(quint8 verb, quint8 option);
    void handleComPort(const QByteArray& data);
    void sendComPort(quint8 command, const QByteArray& value);
    bool sendControl(quint8 value);
    bool sendRaw(const QByteArray& bytes);
    bool requireRfc2217(const char* what);

    QTcpSocket m_socket;
    NetworkPortAddress m_address;
    TelnetDecoder m_decoder;
    QByteArray m_rx;
    PortError m_error;
    int m_openTimeoutMs;
    bool m_open = false;
    bool m_lost = false;
    bool m_closing = false;
    // The socket reached the connected state in this try, even if the server
    // has closed it since (a server that says its piece and hangs up).
    bool m_connectedOnce = false;
    quint64 m_generation = 0;

    // Telnet option state, per side: enabled, and asked for by us with no
    // answer yet.
    std::array<bool, 256> m_local{}, m_localAsked{}, m_remote{}, m_remoteAsked{};
    bool m_comPortRefused = false;
    // Output the server asked us to hold back (FLOWCONTROL-SUSPEND).
    bool m_outputSuspended = false;
    QByteArray m_heldOutput;
    std::optional<quint8> m_modemState;
};
