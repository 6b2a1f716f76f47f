#pragma once
// A ser2net server of the test's own on loopback: one port, its far side a
// device path (a pseudo-terminal), its config file in a temporary folder.
// start() returns once the server listens; stop() ends it; start() again
// serves the same TCP port.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class Ser2net {
public:
    enum Kind { Rfc2217, Raw };
    Ser2net(const QString& devicePath, Kind kind);
    ~Ser2net();

    bool start();
    void stop();
    quint16 port() const { return m_port; }
    // The device name Quillon opens for this server.
    QString deviceName() const;
    // What went wrong in start(), with ser2net's own output.
    QString errorText() const { return m_error; }

private:
    bool listening() const;

    QString m_device;
    Kind m_kind;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_error;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 FreeLoopbackPort();
