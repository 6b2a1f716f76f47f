#pragma once
// Files to and from the device by XMODEM, XMODEM-1K, YMODEM or ZMODEM, done
// by lrzsz (sx, sb, sz, rx, rb, rz) as a child program whose stdin and stdout
// are the monitored port: Quillon relays the device's bytes to it and its
// bytes to the device, and keeps its own line handling out of the way.
//
// Rules callers rely on:
//  - One transfer at a time, on the open first port. While it runs, what the
//    device sends reaches the binary log and the capture as ever, but no
//    lines are cut from it and no share client gets it or writes to the port.
//  - The program is started without a shell, its paths as arguments after
//    "--", in the folder of the file (send) or the chosen folder (receive).
//    A receiver takes names from the other side only in rz's restricted
//    mode, renaming rather than replacing a file that is there.
//  - The exchange becomes one line per file in the view and the logs
//    (name, size, time, result); a failure is an "ERROR: " line with the
//    reason. Then monitoring goes on as before.
//  - Silence of the device for noAnswerMs() ends the transfer with a clear
//    error, whatever the program would still wait for. Abort sends the
//    cancel sequence (eight CAN) so the other side stops too.
//  - The program's output is read only while the port holds little, so a
//    slow port slows the program down rather than filling memory.
#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class Session;

enum class TransferProtocol { Xmodem, Xmodem1k, Ymodem, Zmodem };

// "xmodem", "xmodem-1k" (or "xmodem1k"), "ymodem", "zmodem", any case.
std::optional<TransferProtocol> TransferProtocolFromName(const QString& name);
// "XMODEM", "XMODEM-1K", "YMODEM", "ZMODEM".
QString TransferProtocolText(TransferProtocol protocol);

// The lrzsz program and its arguments for one transfer.
struct TransferCommand {
    QString program;
    QStringList arguments;
    QString folder; // where it runs
};
TransferCommand SendCommand(TransferProtocol protocol, const QString& path);
// XMODEM carries no name: the file is saved as xmodemName in folder.
TransferCommand ReceiveCommand(TransferProtocol protocol, const QString& folder,
                               const QString& xmodemName);

// Finds a ZMODEM sender's start ("**", ZDLE, "B00": a ZRQINIT header) in a
// stream of chunks, also when a chunk boundary cuts it.
class ZmodemStartWatch {
public:
    bool feed(QByteArrayView data);
    void reset() { m_tail.clear(); }

private:
    QByteArray m_tail;
};

class FileTransfer : public QObject {
    Q_OBJECT
public:
    enum class Direction { Send, Receive };
    enum class Outcome { Done, Aborted, Failed, NoAnswer, PortLost, StartFailed };

    explicit FileTransfer(Session& session, QObject* parent = nullptr);
    ~FileTransfer() override;

    bool busy() const { return m_pid > 0; }
    Direction direction() const { return m_direction; }
    // False (with an "ERROR: " line and finished()) when it cannot start.
    bool send(const QString& path, TransferProtocol protocol);
    // Into folder (made when missing); an empty folder: the log folder's
    // received/. XMODEM saves under xmodemName, or a name of the time.
    bool receive(TransferProtocol protocol, const QString& folder = {},
                 const QString& xmodemName = {});
    void abort();
    // Program end: stops it without a line.
    void cancel();

    int noAnswerMs() const { return m_noAnswerMs; }
    void setNoAnswerMs(int ms) { m_noAnswerMs = ms; }
    // The folder a receive goes to without one named.
    QString defaultFolder() const;

    // Bytes of the file so far (sent to the port, or received), and its
    // size when known (0: not known).
    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }

    // The device's bytes, while busy.
    void deviceData(const QByteArray& data);
    // The port took output: read the program on.
    void portWrote();

    static constexpr int kDefaultNoAnswerMs = 20000;
    // The program is read while the port holds less than this.
    static constexpr qint64 kPortQueueLimit = 16 * 1024;
    static constexpr int kStopGraceMs = 2000;

Q_SIGNALS:
    void started();
    void progress(qint64 done, qint64 total);
    // The result line, as the view got it.
    void finished(FileTransfer::Outcome outcome, const QString& line);

private:
    struct FileState {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 ino = 0;
        bool operator==(const FileState&) const = default;
    };
    bool run(const TransferCommand& command);
    bool refuse(const QString& why);
    void readOutput();
    void readErrors();
    void writeInput();
    void childEnded();
    void end(Outcome outcome, const QString& why);
    void closeChild();
    void stopChild();
    QMap<QString, FileState> folderState() const;
    QString lastErrorLine() const;

    Session& m_session;
    Direction m_direction = Direction::Send;
    TransferProtocol m_protocol = TransferProtocol::Xmodem;
    QString m_path;   // send: the file
    QString m_folder; // receive: where
    QMap<QString, FileState> m_before;
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1, m_pidFd = -1;
    QSocketNotifier* m_outNotifier = nullptr;
    QSocketNotifier* m_inNotifier = nullptr;
    QSocketNotifier* m_errNotifier = nullptr;
    QSocketNotifier* m_exitNotifier = nullptr;
    QByteArray m_pendingIn;
    QByteArray m_errors; // the program's last words
    QElapsedTimer m_clock;
    QTimer m_silence;
    QTimer m_exitPoll; // without a pidfd only
    static constexpr int kExitPollMs = 50;
    int m_noAnswerMs = kDefaultNoAnswerMs;
    qint64 m_done = 0;
    qint64 m_total = 0;
    std::optional<Outcome> m_forced; // set by abort and the watchdog
    QString m_forcedWhy;
    bool m_quiet = false;
};
