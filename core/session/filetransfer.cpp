/*
 * Runs one lrzsz program at a time as a child process and relays bytes between its pipes and the
 * session's port1. send() and receive() check the request and build a command; run() spawns it and
 * ties its pipes to the event loop. From then on deviceData() feeds the program's stdin and
 * readOutput() carries its stdout to the port, pausing while the port's queue is full until
 * portWrote() resumes it. An early stop by abort(), silence or a lost port only records a forced
 * outcome and signals the child; childEnded() reaps it later and end() frees the resources before
 * reporting. A positive m_pid is the shared mark that a transfer is under way.
 */
#include "core/session/filetransfer.h"

#include "core/session/session.h"
#include "core/session/presentation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. run() hands it to posix_spawn so the child gets
// the same environment as this process.
extern char** environ;

namespace {
// The program's output taken at a time.
constexpr qsizetype kReadPiece = 16 * 1024;
// What is kept of its messages, for the reason of a failure.
constexpr qsizetype kErrorKeep = 4096;
// The cancel sequence both sides of these protocols understand.
const QByteArray kCancel = QByteArray(8, '\x18') + QByteArray(8, '\x08');

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// One decimal, so 20000 ms reads "20.0 s" and 1250 ms is shown in tenths.
QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}
} // namespace

// Surrounding blanks and case do not matter: " XModem-1K " gives Xmodem1k. Any other text, the
// empty string included, gives nullopt.
std::optional<TransferProtocol> TransferProtocolFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("xmodem")) return TransferProtocol::Xmodem;
    if (n == QLatin1String("xmodem-1k") || n == QLatin1String("xmodem1k"))
        return TransferProtocol::Xmodem1k;
    if (n == QLatin1String("ymodem")) return TransferProtocol::Ymodem;
    if (n == QLatin1String("zmodem")) return TransferProtocol::Zmodem;
    return std::nullopt;
}

QString TransferProtocolText(TransferProtocol protocol) {
    switch (protocol) {
    case TransferProtocol::Xmodem: return QStringLiteral("XMODEM");
    case TransferProtocol::Xmodem1k: return QStringLiteral("XMODEM-1K");
    case TransferProtocol::Ymodem: return QStringLiteral("YMODEM");
    case TransferProtocol::Zmodem: return QStringLiteral("ZMODEM");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new protocol is not handled.
    return {};
}

// Xmodem1k with /tmp/a.bin gives the program sx, the folder /tmp and the arguments -b -k --
// /tmp/a.bin. A relative path is resolved here, against this process's current folder.
TransferCommand SendCommand(TransferProtocol protocol, const QString& path) {
    TransferCommand c;
    const QFileInfo info(path);
    c.folder = info.absolutePath();
    switch (protocol) {
    case TransferProtocol::Xmodem: c.program = QStringLiteral("sx"); c.arguments = {QStringLiteral("-b")}; break;
    case TransferProtocol::Xmodem1k: c.program = QStringLiteral("sx"); c.arguments = {QStringLiteral("-b"), QStringLiteral("-k")}; break;
    // YMODEM sends 1024-byte blocks, as its receivers (U-Boot's loady) expect.
    case TransferProtocol::Ymodem: c.program = QStringLiteral("sb"); c.arguments = {QStringLiteral("-b"), QStringLiteral("-k")}; break;
    case TransferProtocol::Zmodem: c.program = QStringLiteral("sz"); c.arguments = {QStringLiteral("-b")}; break;
    }
    // The "--" ends the options, so nothing after it is read as one. The path must be absolute
    // because the child changes to another folder before it runs.
    c.arguments << QStringLiteral("--") << info.absoluteFilePath();
    return c;
}

TransferCommand ReceiveCommand(TransferProtocol protocol, const QString& folder,
                               const QString& xmodemName) {
    // xmodemName matters only for the two XMODEM cases; with YMODEM and ZMODEM the sender supplies
    // the names.
    TransferCommand c;
    c.folder = folder;
    switch (protocol) {
    case TransferProtocol::Xmodem:
    case TransferProtocol::Xmodem1k:
        // rx takes 128- and 1024-byte blocks alike; CRC, so a 1K sender may use them.
        c.program = QStringLiteral("rx");
        // It runs in the folder: a bare name, since rx refuses a path.
        c.arguments = {QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("--"),
                       QFileInfo(xmodemName).fileName()};
        break;
    case TransferProtocol::Ymodem:
    case TransferProtocol::Zmodem:
        // Names come from the other side: restricted (no path out of the
        // folder), and a file that is there is kept.
        c.program = protocol == TransferProtocol::Ymodem ? QStringLiteral("rb") : QStringLiteral("rz");
        c.arguments = {QStringLiteral("-b"), QStringLiteral("--restricted"), QStringLiteral("--rename")};
        break;
    }
    return c;
}

// True for the chunk that completes a start. m_tail carries the possible beginning of one from
// call to call, so chunks must be fed in stream order, with reset() between unrelated streams.
bool ZmodemStartWatch::feed(QByteArrayView data) {
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the B00 would become part of \x18.
    static constexpr char kStart[] = "**\x18" "B00";
    constexpr qsizetype kLength = sizeof kStart - 1;
    if (data.isEmpty()) return false;
    // Nearly every chunk has no ZDLE at all: one memchr, nothing kept.
    if (m_tail.isEmpty() && !std::memchr(data.data(), '\x18', size_t(data.size()))) {
        // Only the stars at its end may begin a start the next chunk ends.
        qsizetype stars = 0;
        while (stars < 2 && stars < data.size() && data[data.size() - 1 - stars] == '*') ++stars;
        // A chunk ending in "ab**" leaves "**" as the tail. Two stars are enough, since the
        // sequence begins with exactly two and a third before them changes nothing.
        if (stars > 0) m_tail = QByteArray(data.data() + data.size() - stars, stars);
        return false;
    }
    // The old tail goes in front, so a cut sequence is whole again: "x**" plus ZDLE in one chunk
    // and "B00" in the next are found on the second call.
    QByteArray look = m_tail;
    look.append(data.data(), data.size());
    const bool found = look.contains(QByteArrayView(kStart, kLength));
    // Five bytes are kept, one less than the six of the sequence: enough to complete any cut, too
    // few to match by themselves. After a match the tail is dropped, so the same start is not
    // reported twice.
    m_tail = found ? QByteArray() : look.right(kLength - 1);
    // A cut start contains a star, so a tail with neither star nor ZDLE cannot grow into one.
    // Emptying it lets the next chunk take the quick path above, which needs an empty tail.
    if (!m_tail.contains('*') && !m_tail.contains('\x18')) m_tail.clear();
    return found;
}

FileTransfer::FileTransfer(Session& session, QObject* parent)
    : QObject(parent), m_session(session) {
    m_exitPoll.setInterval(kExitPollMs);
    connect(&m_exitPoll, &QTimer::timeout, this, &FileTransfer::childEnded);
    // Single shot, and each start() begins the full time again, so it fires only after an unbroken
    // stretch without device data.
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        if (!busy()) return;
        m_forced = Outcome::NoAnswer;
        m_forcedWhy = m_direction == Direction::Send
                          ? QStringLiteral("the receiver did not answer for %1").arg(seconds(m_noAnswerMs))
                          : QStringLiteral("the sender did not answer for %1").arg(seconds(m_noAnswerMs));
        m_session.port1.writeBytes(kCancel);
        stopChild();
    });
    connect(&m_session.port1, &BlockSerial::deviceLost, this, [this] {
        // A reason already recorded stays: a port lost after abort() still ends as Aborted.
        if (!busy() || m_forced) return;
        m_forced = Outcome::PortLost;
        m_forcedWhy = QStringLiteral("the port was lost");
        stopChild();
    });
}

// A child still running is killed and reaped here. The session is held by reference and is used
// for this, so it must still be alive.
FileTransfer::~FileTransfer() {
    cancel();
}

QString FileTransfer::defaultFolder() const {
    QString base = m_session.settings().logFolder();
    if (base.isEmpty()) base = QDir::currentPath();
    return QDir(base).filePath(QStringLiteral("received"));
}

// Emits finished() before send() or receive() has returned, and without a started(). No transfer
// state is touched, so refusing a second request leaves the running transfer alone, though its
// listeners do see a StartFailed.
bool FileTransfer::refuse(const QString& why) {
    const QString line = QStringLiteral("File transfer not started: %1.").arg(why);
    m_session.monitor().error(line.toLocal8Bit());
    Q_EMIT finished(Outcome::StartFailed, QStringLiteral("ERROR: ") + line);
    return false;
}

bool FileTransfer::send(const QString& path, TransferProtocol protocol) {
    // Must come before the members are set: they describe the running transfer, and end() still
    // reads its direction, path and size.
    if (busy()) return refuse(QStringLiteral("another transfer is under way"));
    if (!m_session.port1.isOpen()) return refuse(QStringLiteral("the port is not open"));
    const QFileInfo info(path);
    if (!info.isFile()) return refuse(QStringLiteral("%1 is no file").arg(path));
    if (!info.isReadable()) return refuse(QStringLiteral("cannot read %1").arg(path));
    m_direction = Direction::Send;
    m_protocol = protocol;
    m_path = info.absoluteFilePath();
    m_total = info.size();
    return run(SendCommand(protocol, m_path));
}

bool FileTransfer::receive(TransferProtocol protocol, const QString& folder,
                           const QString& xmodemName) {
    if (busy()) return refuse(QStringLiteral("another transfer is under way"));
    if (!m_session.port1.isOpen()) return refuse(QStringLiteral("the port is not open"));
    const QString target = folder.isEmpty() ? defaultFolder() : folder;
    if (!QDir().mkpath(target)) return refuse(QStringLiteral("cannot make the folder %1").arg(target));
    // Only the last path part is kept, so "../a/b.bin" becomes "b.bin". A name that is empty or
    // ends in a slash leaves nothing, and a name made from the current time takes its place.
    QString name = QFileInfo(xmodemName).fileName();
    if (name.isEmpty())
        name = QStringLiteral("xmodem_%1.bin")
                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    m_direction = Direction::Receive;
    m_protocol = protocol;
    m_folder = QDir(target).absolutePath();
    m_path = QDir(m_folder).filePath(name);
    m_total = 0;
    // Has to be taken after m_folder is set and before the child starts, because end() finds the
    // received files by comparing the folder with this picture.
    m_before = folderState();
    return run(ReceiveCommand(protocol, m_folder, name));
}

bool FileTransfer::run(const TransferCommand& command) {
    // Looked up in PATH before any pipe exists, so a missing program leaves nothing to clean up.
    const QString program = QStandardPaths::findExecutable(command.program);
    if (program.isEmpty())
        return refuse(QStringLiteral("%1 is not installed (it comes with lrzsz)").arg(command.program));

    // Named from the child's side; index 0 is the reading end and 1 the writing end. This process
    // therefore keeps in[1], out[0] and err[0].
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of every program this process starts. A stray copy
    // of a writing end would hold back the end of file on that pipe. The dup2 copies made in the
    // child lose the flag, so its 0, 1 and 2 stay open.
    if (::pipe2(in, O_CLOEXEC) != 0) return refuse(systemError(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]); ::close(in[1]);
        return refuse(systemError(errno));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
        return refuse(systemError(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Changes the folder in the child only; this process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(command.folder).constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited through exec. Starting with none blocked and all
    // at their default lets the SIGTERM from stopChild() work whatever this process has set for
    // itself.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags posix_spawn ignores the two signal sets.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{QFile::encodeName(command.program)};
    for (const QString& a : command.arguments) args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    // argv only borrows the bytes held by args, so args must stay unchanged until posix_spawn
    // returns. The null pointer after the last argument ends the list.
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno, which is why rc is what gets
    // reported.
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]); ::close(out[0]); ::close(err[0]);
        return refuse(QStringLiteral("cannot run %1: %2").arg(command.program, systemError(rc)));
    }
    // busy() is true from here. This process has already closed its copies of the child's ends;
    // with those open, m_out would not reach its end when the child exits.
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    // The read and write loops run until EAGAIN; on a blocking pipe they would freeze the event
    // loop. The child's ends are separate and stay blocking, as ordinary programs expect.
    for (int fd : {m_in, m_out, m_err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A pidfd becomes readable when the process ends, so its end arrives as an event. A negative
    // result selects the polling below.
    m_pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    m_outNotifier = new QSocketNotifier(m_out, QSocketNotifier::Read, this);
    m_inNotifier = new QSocketNotifier(m_in, QSocketNotifier::Write, this);
    // A pipe with room is ready for writing all the time, so this notifier would fire without
    // pause. writeInput() turns it on only while bytes are left over.
    m_inNotifier->setEnabled(false);
    m_errNotifier = new QSocketNotifier(m_err, QSocketNotifier::Read, this);
    connect(m_outNotifier, &QSocketNotifier::activated, this, &FileTransfer::readOutput);
    connect(m_inNotifier, &QSocketNotifier::activated, this, &FileTransfer::writeInput);
    connect(m_errNotifier, &QSocketNotifier::activated, this, &FileTransfer::readErrors);
    if (m_pidFd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &FileTransfer::childEnded);
    } else {
        // A kernel without pidfd: its end is looked for now and then.
        m_exitPoll.start();
    }
    m_pendingIn.clear();
    m_errors.clear();
    m_done = 0;
    m_forced.reset();
    m_forcedWhy.clear();
    m_quiet = false;
    m_clock.start();
    // The wait counts from the start, so a device that sends nothing at all also ends the
    // transfer.
    m_silence.start(m_noAnswerMs);
    m_session.beginTransfer(this);
    m_session.port1.setImmediateReads(true);
    const QString what = m_direction == Direction::Send
                             ? QStringLiteral("Sending %1 by %2 (%3 bytes)...")
                                   .arg(QFileInfo(m_path).fileName(), TransferProtocolText(m_protocol))
                                   .arg(m_total)
                             : QStringLiteral("Receiving by %1 into %2...")
                                   .arg(TransferProtocolText(m_protocol), m_folder);
    m_session.logBuffer.add(what.toLocal8Bit());
    // Emitted once all state is set, so a slot may already call abort().
    Q_EMIT started();
    Q_EMIT progress(0, m_total);
    return true;
}

void FileTransfer::deviceData(const QByteArray& data) {
    if (!busy()) return;
    // Any byte from the device counts as an answer, also one the protocol program will reject.
    m_silence.start(m_noAnswerMs);
    if (m_direction == Direction::Receive) {
        // These are raw line bytes, with block headers, checksums and repeats, so the count can
        // pass the size of the file. When sending, the device's bytes are only replies and are not
        // counted.
        m_done += data.size();
        Q_EMIT progress(m_done, m_total);
    }
    m_pendingIn.append(data);
    writeInput();
}

namespace {
// A write to the program's input, which may have ended: EPIPE, never the
// SIGPIPE that would end this program (the window does not ignore it).
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    // While blocked, a SIGPIPE from the write stays pending on this thread, where it can be taken
    // back. The caller's own mask is restored afterwards.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t n = ::write(fd, data, size);
    // Saved because the signal calls below may change errno, and writeInput() decides by it.
    const int err = errno;
    if (n < 0 && err == EPIPE) {
        // Take back the signal this write raised, before it is unblocked.
        const timespec now{0, 0};
        // The zero time-out makes this a poll: it ends when the signal is taken or none is
        // pending, and only an interruption repeats it.
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}
} // namespace

void FileTransfer::writeInput() {
    while (m_in >= 0 && !m_pendingIn.isEmpty()) {
        const ssize_t n = writeWithoutSigpipe(m_in, m_pendingIn.constData(), size_t(m_pendingIn.size()));
        if (n > 0) {
            // The pipe may take less than offered: if 4096 of 10000 bytes go in, the other 5904
            // stay at the front for the next round.
            m_pendingIn.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // It closed its input: it is ending, and nothing more is for it.
        m_pendingIn.clear();
        break;
    }
    // On exactly while bytes wait, so the event loop calls back when the pipe has room. The
    // pointer is null when no child is attached.
    if (m_inNotifier) m_inNotifier->setEnabled(!m_pendingIn.isEmpty());
}

void FileTransfer::portWrote() {
    // A disabled notifier marks a paused reader. It is also off after the end of output; then
    // readOutput() just meets the end again and turns it back off.
    if (busy() && m_outNotifier && !m_outNotifier->isEnabled() &&
        m_session.port1.bytesToWrite() < kPortQueueLimit) {
        m_outNotifier->setEnabled(true);
        readOutput();
    }
}

void FileTransfer::readOutput() {
    if (m_out < 0) return;
    char buffer[kReadPiece];
    for (;;) {
        if (!m_session.port1.isOpen()) break;
        // Checked before each read, so the limit can be passed by one piece at most: a queue of
        // 16383 bytes may grow by 16384 to 32767 before reading pauses. The unread output fills
        // the pipe and makes the program wait.
        if (m_session.port1.bytesToWrite() >= kPortQueueLimit) {
            // Read on once the port has taken more (portWrote).
            m_outNotifier->setEnabled(false);
            return;
        }
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n > 0) {
            const QByteArray data(buffer, n);
            m_session.port1.writeBytes(data);
            if (m_direction == Direction::Send) {
                // What goes to the port includes framing and repeats, so it outgrows the file.
                // With a total of 1000 and 990 done, a block of 133 bytes gives 1000, not 1123.
                m_done = std::min(m_total, m_done + n);
                Q_EMIT progress(m_done, m_total);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break; // end of its output
    }
    // A pipe at its end stays readable, so a notifier left on would fire over and over.
    m_outNotifier->setEnabled(false);
}

// The messages must be drained even if nobody needs them: a full pipe would block the program in
// the middle of the transfer.
void FileTransfer::readErrors() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_err, buffer, sizeof buffer);
        if (n > 0) {
            m_errors.append(buffer, n);
            // Keeps the newest bytes: 4000 held plus 500 new makes 4500, and the oldest 404 go.
            if (m_errors.size() > kErrorKeep) m_errors = m_errors.right(kErrorKeep);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) m_errNotifier->setEnabled(false);
        return;
    }
}

QString FileTransfer::lastErrorLine() const {
    // lrzsz redraws its progress with CR: the last piece of the last line counts.
    QByteArray text = m_errors;
    // With CR treated as a line end, "10%\r50%\rfailed\n" splits into pieces whose last non-empty
    // one is "failed".
    text.replace('\r', '\n');
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (line.isEmpty()) continue;
        QByteArray shown;
        AppendPrintable(shown, line);
        return QString::fromLocal8Bit(shown);
    }
    return {};
}

void FileTransfer::childEnded() {
    // The poll timer or a late event may call this when no child is left.
    if (m_pid <= 0) return;
    int status = 0;
    // Never waits: one that has not ended is looked at again when it has.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) {
        if (m_pidFd < 0) m_exitPoll.start();
        return;
    }
    // Its last bytes still go to the port, its last words are read.
    if (m_outNotifier) {
        m_outNotifier->setEnabled(true);
        readOutput();
    }
    // Must run before lastErrorLine() looks for the reason and before end() closes the pipe.
    readErrors();
    const bool ok = r == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A forced outcome outranks the exit status: a child ended by our SIGTERM is reported as
    // aborted, not failed, and so is one that finished cleanly just after the abort.
    if (m_forced) return end(*m_forced, m_forcedWhy);
    if (ok) return end(Outcome::Done, {});
    QString why = lastErrorLine();
    if (why.isEmpty())
        why = WIFSIGNALED(status) ? QStringLiteral("%1 ended by signal %2").arg(QFileInfo(m_path).fileName()).arg(WTERMSIG(status))
                                  : QStringLiteral("it ended with status %1").arg(WEXITSTATUS(status));
    end(Outcome::Failed, why);
}

// Expects the child to be reaped already, since its pid is forgotten here. Every handle is reset
// to null or -1, so a second call finds nothing to release.
void FileTransfer::closeChild() {
    m_session.port1.setImmediateReads(false);
    // The notifiers go before the descriptors they watch: a closed number can be reused for
    // something else, which a leftover notifier would then watch.
    for (QSocketNotifier** n : {&m_outNotifier, &m_inNotifier, &m_errNotifier, &m_exitNotifier}) {
        delete *n;
        *n = nullptr;
    }
    for (int* fd : {&m_in, &m_out, &m_err, &m_pidFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // Makes busy() false and also disarms a SIGKILL timer that stopChild() may have left pending.
    m_pid = -1;
    m_silence.stop();
    m_exitPoll.stop();
    m_pendingIn.clear();
}

void FileTransfer::end(Outcome outcome, const QString& why) {
    // Released before anything is reported, so a slot on finished() finds busy() false and can
    // start the next transfer.
    closeChild();
    m_session.endTransfer();
    if (m_quiet) return;
    const QString protocol = TransferProtocolText(m_protocol);
    const QString time = seconds(m_clock.elapsed());
    const bool ok = outcome == Outcome::Done;
    QStringList lines;
    if (m_direction == Direction::Send) {
        const QString name = QFileInfo(m_path).fileName();
        if (ok)
            lines << QStringLiteral("File sent by %1: %2, %3 bytes, %4.").arg(protocol, name).arg(m_total).arg(time);
        else
            lines << QStringLiteral("File not sent by %1: %2, %3 bytes, stopped after %4: %5.")
                         .arg(protocol, name).arg(m_total).arg(time, why);
    } else {
        // What came is what is new or changed in the folder.
        const QMap<QString, FileState> after = folderState();
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            // A file counts as received if its name is new or its size, time or inode differs.
            // Files that vanished are not listed, and a file another program writes here meanwhile
            // is listed too.
            const auto was = m_before.constFind(it.key());
            if (was != m_before.cend() && *was == it.value()) continue;
            if (ok)
                lines << QStringLiteral("File received by %1: %2, %3 bytes, %4.")
                             .arg(protocol, it.key()).arg(it.value().size).arg(time);
            else
                lines << QStringLiteral("File received in part by %1: %2, %3 bytes, stopped after %4: %5.")
                             .arg(protocol, it.key()).arg(it.value().size).arg(time, why);
        }
        // Guarantees at least one line, so finished() carries a text even when no file came.
        if (lines.isEmpty())
            lines << (ok ? QStringLiteral("Nothing received by %1 (%2).").arg(protocol, time)
                         : QStringLiteral("No file received by %1, stopped after %2: %3.")
                               .arg(protocol, time, why));
    }
    QString last;
    // Each file gets its own line in the view, but finished() carries only the last, which for a
    // receive is the last by name. The "ERROR: " prefix is added for the signal alone.
    for (const QString& line : lines) {
        if (ok) {
            m_session.logBuffer.add(line.toLocal8Bit());
            last = line;
        } else {
            m_session.monitor().error(line.toLocal8Bit());
            last = QStringLiteral("ERROR: ") + line;
        }
    }
    Q_EMIT finished(outcome, last);
}

QMap<QString, FileTransfer::FileState> FileTransfer::folderState() const {
    QMap<QString, FileState> state;
    // Hidden names are included because a sender may choose one that begins with a dot; without
    // them such a file would go unreported.
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped rather than counted as the
        // file it points to. A file that vanishes between listing and looking is skipped as well.
        if (::lstat(QFile::encodeName(QDir(m_folder).filePath(name)).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        // Time in nanoseconds: 5 s and 20 ns become 5000000020. A rewrite within the same second
        // with the same size still shows, and the inode tells a replaced file from the old one.
        state.insert(name, FileState{qint64(st.st_size),
                                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                     quint64(st.st_ino)});
    }
    return state;
}

// Returns at once with busy() still true; finished() follows when childEnded() has seen the child
// go.
void FileTransfer::abort() {
    if (!busy()) return;
    m_forced = Outcome::Aborted;
    m_forcedWhy = QStringLiteral("aborted");
    // The other side stops too, not only our program.
    m_session.port1.writeBytes(kCancel);
    stopChild();
}

void FileTransfer::stopChild() {
    // Never a pid of 0 or below: kill() would signal a process group or
    // every process there is.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    // One that ignores the request goes all the same.
    QTimer::singleShot(kStopGraceMs, this, [this, pid = m_pid] {
        // The pid was captured when the stop was asked for. If that child is gone, m_pid is -1 or
        // belongs to a later transfer, and no signal is sent.
        if (pid > 0 && m_pid == pid) ::kill(pid, SIGKILL);
    });
}

// Unlike abort(), this finishes before it returns: SIGKILL cannot be ignored, so the blocking wait
// is short and leaves no zombie. No cancel sequence is sent and finished() is not emitted.
void FileTransfer::cancel() {
    if (!busy()) return;
    m_quiet = true;
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    closeChild();
    m_session.endTransfer();
}
