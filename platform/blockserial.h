#pragma once
// The serial port as the program sees it: a blocking-style port object whose
// operations mirror what monitoring needs (open by name, configure, read what
// is waiting, write, modem lines). The device itself sits behind a
// SerialBackend, so a real port, the built-in demo instrument or, later, a
// network port look the same to callers.
//
// Reads are driven by readyRead(): callers drain with BytesWaiting() and
// ReceiveBytes() when it fires instead of polling. A device that vanishes
// while open is closed here and reported once through deviceLost().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class SerialBackend;

class TBlockSerial : public QObject {
    Q_OBJECT
public:
    explicit TBlockSerial(QObject* parent = nullptr);
    ~TBlockSerial() override;

    // Opens the named device ("demo" selects the built-in demo instrument).
    void OpenPort(const QString& deviceName);
    // parity: 'N', 'O', 'E', 'M' or 'S'; stopBits: 0 one, 1 one and a half, 2 two.
    void ConfigurePort(int baud, int dataBits, char parity, int stopBits, bool softFlow,
                       bool hardFlow);
    void ClosePort();

    bool IsOpen() const;
    QString DeviceName() const { return m_deviceName; }
    QString LastErrorText() const { return m_lastError; }

    int BytesWaiting();
    QByteArray ReceiveBytes(int count, int timeoutMs);
    void WriteByte(quint8 b);
    void WriteBytes(const QByteArray& data);

    void setRtsLine(bool on);
    void setDtrLine(bool on);
    bool CtsLine();
    bool DsrLine();

Q_SIGNALS:
    void readyRead();
    void deviceLost(const QString& reason);

private:
    void setOk();
    void setError(const QString& text);

    std::unique_ptr<SerialBackend> m_backend;
    QString m_deviceName;
    QString m_lastError = QStringLiteral("OK");
};
