/*
 * Runs the ser2net program for a test, with a device path on one side and a loopback TCP port on
 * the other. start() picks a port, writes the config, launches the process and waits until the
 * kernel lists the port as listening. A failure leaves its reason in m_error. The port is kept
 * after stop(), so deviceName() stays valid over a restart.
 */
#include "tests/util/ser2net.h"

#include "tests/util/ptypair.h"

#include <QFile>
#include <QTcpServer>

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system choose a free one. The probe closes on return, which frees the port
    // for the server; 0 is returned when listening fails.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

Ser2net::Ser2net(const QString& devicePath, Kind kind) : m_device(devicePath), m_kind(kind) {
    // Error output joins the normal output, so one readAll() in start() gets both.
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
}

Ser2net::~Ser2net() {
    stop();
}

QString Ser2net::deviceName() const {
    // The port is 0 until start() has chosen one, so the name is of use only after that.
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_kind == Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(m_port);
}

bool Ser2net::start() {
    if (m_port == 0) m_port = FreeLoopbackPort();
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile f(config);
    if (!m_dir.isValid() || m_port == 0 || !f.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("no folder or port for the config");
        return false;
    }
    const QString accepter = m_kind == Rfc2217 ? QStringLiteral("telnet(rfc2217),tcp")
                                               : QStringLiteral("tcp");
    f.write(QStringLiteral("connection: &test\n"
                           "  accepter: %1,127.0.0.1,%2\n"
                           "  connector: serialdev,%3,9600n81,local\n"
                           "  options:\n"
                           "    kickolduser: true\n")
                .arg(accepter)
                .arg(m_port)
                .arg(m_device)
                .toUtf8());
    // Writes out what is still buffered; the server reads the file by its path right after.
    f.close();
    // -n: stay in the foreground; -u: no lock files in the system's lock folder.
    m_proc.start(QStringLiteral("ser2net"),
                 {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                  QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_proc.waitForStarted(10000)) {
        m_error = QStringLiteral("ser2net did not start: ") + m_proc.errorString();
        return false;
    }
    // The wait also ends when the process dies, which saves the full 10 seconds on a bad config.
    // The second listening() then tells which of the two happened.
    if (!WaitFor([&] { return listening() || m_proc.state() != QProcess::Running; }, 10000) ||
        !listening()) {
        m_error = QStringLiteral("ser2net does not listen on port %1: %2")
                      .arg(m_port)
                      .arg(QString::fromLocal8Bit(m_proc.readAll()));
        // A server that runs but does not listen must not stay behind, or a later start() would
        // meet a process still running.
        stop();
        return false;
    }
    return true;
}

void Ser2net::stop() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.terminate();
    // A polite end first, then a kill after 10 seconds, so that no server outlives the test.
    if (!m_proc.waitForFinished(10000)) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

bool Ser2net::listening() const {
    // A listening socket in /proc/net/tcp: local address 0100007F:<port>, state 0A.
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) return false;
    // The table has ports as four hex digits in capitals: 3000 is bb8, becomes BB8 and is filled
    // up to 0BB8.
    const QByteArray local =
        "0100007F:" + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        // The columns are padded with spaces, so they are reduced to single ones before splitting.
        // Field 1 is the local address and field 3 the state.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f.at(1) == local && f.at(3) == "0A") return true;
    }
    return false;
}
