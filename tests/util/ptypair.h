#pragma once
// A pseudo-terminal pair for tests: the program opens slavePath() like any
// serial port, the test plays the device on the master side.
#include <QByteArray>
#include <QString>
#include <functional>

class PtyPair {
public:
    PtyPair();  // raw mode, non-blocking master
    ~PtyPair(); // closes both sides
    bool ok() const { return m_master >= 0; }
    QString slavePath() const { return m_path; }
    int masterFd() const { return m_master; }

    // Writes all of data to the master (waits while the pty is full).
    bool write(const QByteArray& data, int timeoutMs = 20000);
    // Reads what the program wrote, waiting up to timeoutMs for at least `want` bytes.
    QByteArray read(qsizetype want, int timeoutMs = 10000);
    // Bytes written but not yet read by the program on the slave side.
    int slaveQueued() const;
    // The device vanishes: the master side closes.
    void closeMaster();
    // Our own handle on the slave keeps the pty alive between the program's
    // opens; close it to test what the program sees alone.
    void closeSlaveKeeper();

private:
    int m_master = -1;
    int m_slaveKeeper = -1;
    QString m_path;
};

// Reads what is still waiting for a reader on the slave side (bytes the
// program never took), polling until nothing more comes.
QByteArray LeftOnSlave(const QString& slavePath);

// Polls cond (running the event loop) until it holds or timeoutMs passes.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000);
