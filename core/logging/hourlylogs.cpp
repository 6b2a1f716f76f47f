#include "core/logging/hourlylogs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kOldLogAgeMs = qint64(30) * 24 * 60 * 60 * 1000;
// Long enough for another copy to finish appending one batch.
constexpr int kLockWaitMs = 200;
// While a log keeps failing: a lock seen again is not waited for as long.
constexpr int kRetryLockWaitMs = 20;
// A failing write is not retried more often than this: a half-full disk
// would otherwise take and cut back megabytes every screen tick.
constexpr qint64 kRetryMs = 1000;
// System lines about lost binary records, waiting for the text log.
constexpr qsizetype kNotesLimit = 64 * 1024;
// Gathered binary records are written at once past this size.
constexpr qsizetype kGatherLimit = 1024 * 1024;
// Room over the last batch's size for a batch that comes out a little bigger.
constexpr qsizetype kGatherSlack = 64 * 1024;
// How long the writer thread keeps a log file open after opening it, and
// after the last batch.
constexpr qint64 kKeepFileMs = 1000;

QString cannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

QString symlinkReason() {
    return QStringLiteral("it is a symbolic link, which a log never follows");
}
QString notRegularReason() {
    return QStringLiteral("it is not a regular file");
}
QString lockedReason() {
    return QStringLiteral("locked by another program");
}

enum class HourlyKind { None, Text, Other };

// log_yyyymmdd_hh.txt, .bin, .csv and .pcapng, letter case ignored: the only
// names old-log deletion may touch.
HourlyKind hourlyKind(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot != 15) return HourlyKind::None;
    if (!name.startsWith(QLatin1String("log_"), Qt::CaseInsensitive) || name[12] != QLatin1Char('_'))
        return HourlyKind::None;
    for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 13, 14})
        if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9')) return HourlyKind::None;
    const QStringView ext = QStringView(name).sliced(dot + 1);
    if (ext.compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0) return HourlyKind::Text;
    for (const char* other : {"bin", "csv", "pcapng"})
        if (ext.compare(QLatin1String(other), Qt::CaseInsensitive) == 0) return HourlyKind::Other;
    return HourlyKind::None;
}

#ifdef Q_OS_WIN

// Files are opened for each batch here.
struct KeptFile {
    void close() {}
};

// Appends data as a whole or not at all; returns why not, or an empty text.
// A lock on a byte range far past any real log size serialises the copies
// that append to the same file, so a short write can be cut back safely.
QString appendWhole(const QString& path, const QByteArray& dataIn, int lockWaitMs,
                    const QByteArray& header = {}, KeptFile* = nullptr, bool forceHeader = false) {
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Past MAX_PATH only the extended form reaches the file; never shorten.
    if (native.size() >= MAX_PATH && !native.startsWith(QLatin1String("\\\\")))
        native.prepend(QLatin1String("\\\\?\\"));
    const std::wstring name = native.toStdWString();
    QDeadlineTimer deadline(lockWaitMs);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
        h = CreateFileW(name.c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        const DWORD e = GetLastError();
        // A program that opened the file without sharing it holds it locked.
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION)
            return qt_error_string(int(e));
        if (deadline.hasExpired()) return lockedReason();
        Sleep(2);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const QString error = qt_error_string(int(GetLastError()));
        CloseHandle(h);
        return error;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(h);
        return symlinkReason();
    }
    if (GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return notRegularReason();
    }
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFEu;
    region.OffsetHigh = 0x7FFFFFFFu;
    bool locked = false;
    for (;;) {
        locked =
            LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region);
        if (locked || GetLastError() != ERROR_LOCK_VIOLATION) break;
        if (deadline.hasExpired()) {
            CloseHandle(h);
            return lockedReason();
        }
        Sleep(2);
    }
    QString error;
    LARGE_INTEGER start{};
    LARGE_INTEGER zero{};
    if (!GetFileSizeEx(h, &start) || !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        error = qt_error_string(int(GetLastError()));
    } else {
        const QByteArray data =
            (start.QuadPart == 0 || forceHeader) && !header.isEmpty() ? header + dataIn : dataIn;
        DWORD written = 0;
        if (!WriteFile(h, data.constData(), DWORD(data.size()), &written, nullptr) ||
            written != DWORD(data.size())) {
            error = qt_error_string(int(GetLastError()));
            if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
        }
    }
    if (locked) UnlockFileEx(h, 0, 1, 0, &region);
    if (!CloseHandle(h) && error.isEmpty()) error = qt_error_string(int(GetLastError()));
    return error;
}

#else

// A log file the writer thread keeps open between the batches of a flood:
// opening, checking and closing it for every batch cost more than the write.
// It is opened again after a while, so a log moved away is let go of soon; a
// deleted one is noticed at once.
struct KeptFile {
    QByteArray name;
    int fd = -1;
    QElapsedTimer opened;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        name.clear();
    }
};

// Appends data as a whole or not at all; returns why not, or an empty text.
// O_APPEND puts every write at the current end even when other processes
// append too; the exclusive lock keeps them out while a short write (disk
// full, size limit) is cut back, so their batches are never cut with it.
// With kept, the file may stay open for the next call of the same path.
QString appendWhole(const QString& path, const QByteArray& dataIn, int lockWaitMs,
                    const QByteArray& header = {}, KeptFile* kept = nullptr,
                    bool forceHeader = false) {
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    if (kept && kept->fd >= 0 && kept->name == name && !kept->opened.hasExpired(kKeepFileMs)) {
        fd = std::exchange(kept->fd, -1);
    } else if (kept) {
        kept->close();
    }
    struct stat before {};
    // Once more when a kept file turns out to be deleted meanwhile.
    for (bool reused = fd >= 0;; reused = false) {
        if (fd < 0) {
            // O_NOFOLLOW: a link planted in the log folder must not redirect
            // the bytes; O_NONBLOCK: a planted FIFO must not stall the window.
            do {
                fd = ::open(name.constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                            0666);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) return errno == ELOOP ? symlinkReason() : qt_error_string(errno);
            if (::fstat(fd, &before) != 0) {
                const QString error = qt_error_string(errno);
                ::close(fd);
                return error;
            }
            if (!S_ISREG(before.st_mode)) {
                ::close(fd);
                return notRegularReason();
            }
        }

        // Some file systems refuse locks; appending still works there, only the
        // cutting back below is then a best effort.
        QDeadlineTimer deadline(lockWaitMs);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) break;
            if (deadline.hasExpired()) {
                ::close(fd);
                return lockedReason();
            }
            ::usleep(2000);
        }
        const bool haveStart = ::fstat(fd, &before) == 0;
        if (reused && haveStart && before.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            continue;
        }
        // A new file begins with its header; under the lock, so only one copy writes it.
        const QByteArray data =
            ((haveStart && before.st_size == 0) || forceHeader) && !header.isEmpty()
                ? header + dataIn
                : dataIn;

        const char* p = data.constData();
        qsizetype left = data.size();
        int error = 0;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
            if (n > 0) {
                p += n;
                left -= n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                error = n < 0 ? errno : EIO;
                break;
            }
        }
        if (error != 0 && left < data.size() && haveStart) {
            struct stat after {};
            const qint64 written = data.size() - left;
            if (::fstat(fd, &after) == 0 && after.st_size == before.st_size + written)
                (void)!::ftruncate(fd, before.st_size);
        }
        if (kept && error == 0) {
            (void)::flock(fd, LOCK_UN);
            if (!reused) {
                kept->opened.start();
                kept->name = name;
            }
            kept->fd = fd;
            return {};
        }
        if (kept) kept->close();
        if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
        return error != 0 ? qt_error_string(error) : QString();
    }
}

#endif

// "yyyyMMdd_HH" of t, built without a format parse: it names the file of
// every batch written.
QString hourText(const QDateTime& t) {
    const QDate d = t.date();
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%04d%02d%02d_%02d", d.year(), d.month(),
                                d.day(), t.time().hour());
    return QString::fromLatin1(text, n);
}

// A time for the gap line: the time text, with the date in front when the
// gap spans midnight.
QByteArray gapTime(const QDateTime& t, bool withDate) {
    const QByteArray time = LongTimeText(t);
    return withDate ? t.toString(QStringLiteral("yyyy-MM-dd ")).toLatin1() + time : time;
}

} // namespace

// Appends in order, on a thread of its own. A write that fails there stops
// its log: it and every later one of that log wait, in order, for the owner
// to take them back.
struct HourlyLogs::Writer {
    struct Job {
        Log log;
        QString path;
        QByteArray data;
        qint64 units; // as for deliver()
        QByteArray header; // written first into a new file
        bool forceHeader = false; // and into this one too
    };
    struct Failure {
        QString path;
        QString reason;
        QByteArray data;
        qint64 units = 0;
        bool failed = false;
    };
    // Bytes that may wait to be written before handing over blocks.
    static constexpr qsizetype kQueueLimit = 16 * 1024 * 1024;

    explicit Writer(std::function<void()> onFailure) : onFailure(std::move(onFailure)) {
        thread = std::thread([this] { run(); });
    }
    ~Writer() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }

    void add(Job job) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return queuedBytes < kQueueLimit; });
        queuedBytes += job.data.size();
        jobs.push_back(std::move(job));
        lock.unlock();
        changed.notify_all();
    }
    void waitIdle() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return jobs.empty() && !busy; });
    }
    // The failure of a log, if any; it is the owner's from then on.
    Failure take(Log log) {
        const std::lock_guard lock(mutex);
        return std::exchange(failures[int(log)], Failure{});
    }

    void run() {
#ifdef Q_OS_LINUX
        // Signals are the main thread's business.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pthread_setname_np(pthread_self(), "log writer");
#endif
        const auto closeKept = [this] {
            for (KeptFile& file : kept)
                file.close();
        };
        std::unique_lock lock(mutex);
        for (;;) {
            // Files kept open are let go of once the data stop.
            if (!changed.wait_for(lock, std::chrono::milliseconds(kKeepFileMs),
                                  [this] { return stop || !jobs.empty(); })) {
                closeKept();
                changed.wait(lock, [this] { return stop || !jobs.empty(); });
            }
            if (jobs.empty()) {
                closeKept(); // stopping, and all is written
                return;
            }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            queuedBytes -= job.data.size();
            Failure& failure = failures[int(job.log)];
            if (failure.failed) {
                // Behind a failed write: kept for the owner, in order.
                failure.data += job.data;
                failure.units += job.units;
                lock.unlock();
                changed.notify_all();
                lock.lock();
                continue;
            }
            busy = true;
            lock.unlock();
            changed.notify_all();
            const QString reason = appendWhole(job.path, job.data, kLockWaitMs, job.header,
                                               &kept[int(job.log)], job.forceHeader);
            lock.lock();
            busy = false;
            if (!reason.isEmpty()) {
                failure = Failure{job.path, reason, std::move(job.data), job.units, true};
                lock.unlock();
                if (onFailure) onFailure();
                lock.lock();
            }
            changed.notify_all();
        }
    }

    std::function<void()> onFailure;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    qsizetype queuedBytes = 0;
    bool busy = false;
    bool stop = false;
    Failure failures[4];
    KeptFile kept[4]; // the writer thread's only
    std::thread thread;
};

HourlyLogs::HourlyLogs(const LiveSettings& settings, NowFunction now)
    : m_settings(settings), m_now(now ? std::move(now) : NowFunction(SystemNow)) {}

HourlyLogs::~HourlyLogs() {
    flushBinary();
    // Everything handed over is written before the program goes on.
    m_writer.reset();
}

void HourlyLogs::setBackground(std::function<void()> onFailure) {
    waitIdle();
    m_writer = std::make_unique<Writer>(std::move(onFailure));
}

void HourlyLogs::takeBackFailures() {
    if (!m_writer) return;
    for (const Log log : {Log::Binary, Log::Csv, Log::Capture, Log::Text}) {
        Writer::Failure failure = m_writer->take(log);
        if (!failure.failed) continue;
        Sink& sink = sinkOf(log);
        // Handed over only from a log in good standing: nothing else is kept.
        sink.error = cannotWrite(failure.path, failure.reason);
        sink.failing = true;
        sink.sinceFailure.start();
        hold(sink, failure.data, log == Log::Binary || log == Log::Capture ? failure.units : -1);
    }
}

void HourlyLogs::waitIdle() {
    if (!m_writer) return;
    m_writer->waitIdle();
    takeBackFailures();
}

QString HourlyLogs::computeLogBase() {
    // What was gathered belongs to the folder and settings it was taken with.
    flushBinary();
    try {
        const bool text = m_settings.logVisibleToFile();
        const bool binary = m_settings.logIntoBinaryFile();
        // A log that is not wanted owes nothing: its kept lines and its old
        // failure are moot.
        if (!text) {
            m_text = Sink{};
            m_notes.clear();
        }
        if (!binary) m_binary = Sink{};
        const bool csv = m_settings.logSeriesCsv();
        if (!csv) m_csv = Sink{};
        const bool capture = m_settings.logPcapng();
        if (!capture) m_capture = Sink{};
        if (!text && !binary && !csv && !capture) {
            m_folderError.clear();
            m_logBase.clear();
            m_folder.clear();
            return m_logBase;
        }
        QString folder = m_settings.logFolder();
        if (!QFileInfo(folder).isDir()) {
            // Both logs are off now; say so rather than lose lines unseen.
            m_folderError = folder.isEmpty() ? QStringLiteral("No log folder set")
                                            : QStringLiteral("Log folder not found: %1")
                                                  .arg(QDir::toNativeSeparators(folder));
            m_logBase.clear();
            m_folder.clear();
            return m_logBase;
        }
        m_folderError.clear();
        if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
            folder += QDir::separator();
        m_folder = folder;
        m_logBase = folder + QStringLiteral("log_") + hourText(m_now());
        // A logger that runs for months prunes as the hours go, not only at Start.
        if (!m_prunedHour.isEmpty() && m_prunedHour != hourText(m_now())) deleteOldLogs();
        // Binary first: a note about its lost records then goes out with the text.
        deliver(Log::Binary, QByteArray(), 0);
        deliver(Log::Csv, QByteArray(), 0);
        deliver(Log::Capture, QByteArray(), 0);
        deliver(Log::Text, QByteArray(), 0);
    } catch (...) {
        m_logBase.clear();
        m_folder.clear();
    }
    return m_logBase;
}

bool HourlyLogs::wanted(Log log) const {
    return log == Log::Text      ? m_settings.logVisibleToFile()
           : log == Log::Binary  ? m_settings.logIntoBinaryFile()
           : log == Log::Capture ? m_settings.logPcapng()
                                 : m_settings.logSeriesCsv();
}

QString HourlyLogs::pathOf(Log log) const {
    // The hour is the one in which the bytes are written, whatever it was at
    // the last logBase computation.
    return m_folder + QStringLiteral("log_") + hourText(m_now()) +
           (log == Log::Text      ? QStringLiteral(".txt")
            : log == Log::Binary  ? QStringLiteral(".bin")
            : log == Log::Capture ? QStringLiteral(".pcapng")
                                  : QStringLiteral(".csv"));
}

QByteArray HourlyLogs::gapLine(const Sink& sink, Log log) const {
    QByteArray what;
    if (log == Log::Text) {
        what = QByteArray::number(sink.lostUnits) + (sink.lostUnits == 1 ? " line" : " lines") +
               " could not be written to the text log";
    } else if (log == Log::Csv) {
        what = QByteArray::number(sink.lostUnits) + (sink.lostUnits == 1 ? " row" : " rows") +
               " could not be written to the CSV log";
    } else if (log == Log::Capture) {
        what = QByteArray::number(sink.lostUnits) +
               (sink.lostUnits == 1 ? " packet" : " packets") + " (" +
               QByteArray::number(sink.lostBytes) + " bytes of blocks) could not be written to the capture";
    } else {
        const qint64 bytes = sink.lostBytes - 4 * sink.lostUnits;
        what = QByteArray::number(sink.lostUnits) +
               (sink.lostUnits == 1 ? " received chunk (" : " received chunks (") +
               QByteArray::number(bytes) + " bytes) could not be written to the binary log";
    }
    const bool withDate = sink.lostFirst.date() != sink.lostLast.date();
    return LongTimeText(m_now()) + "> " + what + " between " + gapTime(sink.lostFirst, withDate) +
           " and " + gapTime(sink.lostLast, withDate) + ".\r\n";
}

void HourlyLogs::hold(Sink& sink, const QByteArray& data, qint64 units) {
    if (data.isEmpty()) return;
    if (units < 0) units = data.count('\n');
    // Once something is dropped, later data are dropped too until a write
    // succeeds, so the log stays in order: kept lines, the gap, what follows.
    if (sink.lostUnits == 0 && sink.kept.size() + data.size() <= kKeepLimit) {
        sink.kept += data;
        return;
    }
    const QDateTime now = m_now();
    if (sink.lostUnits == 0) sink.lostFirst = now;
    sink.lostLast = now;
    sink.lostUnits += units;
    sink.lostBytes += data.size();
}

QByteArray HourlyLogs::headerOf(Log log) const {
    return log == Log::Csv ? m_csvHeader : log == Log::Capture ? m_captureHeader : QByteArray();
}

void HourlyLogs::deliver(Log log, const QByteArray& data, qint64 units, bool gathered) {
    Sink& sink = sinkOf(log);
    if (!wanted(log) && !gathered) return;
    takeBackFailures();
    const bool hasNotes = log == Log::Text && !m_notes.isEmpty();
    if (data.isEmpty() && sink.kept.isEmpty() && sink.lostUnits == 0 && !hasNotes) return;
    if (m_writer) {
        const bool clean = !sink.failing && sink.kept.isEmpty() && sink.lostUnits == 0 &&
                           !hasNotes && !m_logBase.isEmpty();
        if (clean) {
            const bool force = log == Log::Capture && std::exchange(m_captureSection, false);
            m_writer->add({log, pathOf(log), data, units, headerOf(log), force});
            sink = Sink{};
            return;
        }
        // Held lines, gap lines and notes go out here, after what was handed over.
        waitIdle();
    }
    if (m_logBase.isEmpty()) {
        // A folder that went away may come back: keep what fits for then.
        if (!m_folderError.isEmpty()) hold(sink, data, units);
        return;
    }
    if (sink.failing && !sink.sinceFailure.hasExpired(kRetryMs)) {
        hold(sink, data, units);
        return;
    }
    QByteArray out = sink.kept;
    if (log == Log::Text) {
        if (sink.lostUnits > 0) out += gapLine(sink, log);
        out += m_notes;
    }
    out += data;
    const QString path = pathOf(log);
    const bool force = log == Log::Capture && m_captureSection;
    const QString reason = appendWhole(path, out, sink.failing ? kRetryLockWaitMs : kLockWaitMs,
                                       headerOf(log), nullptr, force);
    if (reason.isEmpty() && force) m_captureSection = false;
    if (reason.isEmpty()) {
        if (log != Log::Text && sink.lostUnits > 0 && m_notes.size() < kNotesLimit)
            m_notes += gapLine(sink, log);
        if (log == Log::Text) m_notes.clear();
        sink = Sink{};
        return;
    }
    sink.error = cannotWrite(path, reason);
    sink.failing = true;
    sink.sinceFailure.start();
    hold(sink, data, units);
}

void HourlyLogs::appendText(const QByteArray& batch) {
    if (batch.isEmpty()) return;
    try {
        // Lines are counted only if they are lost.
        deliver(Log::Text, batch, -1);
    } catch (...) {
        m_text.error = cannotWrite(pathOf(Log::Text), QStringLiteral("out of memory"));
    }
}

void HourlyLogs::appendCsv(const QByteArray& rows, const QByteArray& header) {
    if (rows.isEmpty()) return;
    try {
        m_csvHeader = header;
        deliver(Log::Csv, rows, -1);
    } catch (...) {
        m_csv.error = cannotWrite(pathOf(Log::Csv), QStringLiteral("out of memory"));
    }
}

HourlyLogs::Sink& HourlyLogs::sinkOf(Log log) {
    return log == Log::Text      ? m_text
           : log == Log::Binary  ? m_binary
           : log == Log::Capture ? m_capture
                                 : m_csv;
}

void HourlyLogs::appendCapture(const QByteArray& blocks, qint64 packets, const QByteArray& header,
                               bool newSection) {
    if (blocks.isEmpty()) return;
    try {
        m_captureHeader = header;
        if (newSection) m_captureSection = true;
        // Blocks taken while it was on are written after it is switched off too.
        deliver(Log::Capture, blocks, packets, true);
    } catch (...) {
        m_capture.error = cannotWrite(pathOf(Log::Capture), QStringLiteral("out of memory"));
    }
}

void HourlyLogs::appendBinary(const QByteArray& chunk) {
    if (chunk.isEmpty() || !m_settings.logIntoBinaryFile()) return;
    try {
        if (static_cast<quint64>(chunk.size()) > std::numeric_limits<quint32>::max()) {
            m_binary.error =
                cannotWrite(pathOf(Log::Binary), QStringLiteral("chunk too large for one record"));
            return;
        }
        // Length and bytes in one buffer, so the record goes out in one write.
        QByteArray record(4 + chunk.size(), Qt::Uninitialized);
        qToLittleEndian<quint32>(static_cast<quint32>(chunk.size()), record.data());
        std::copy(chunk.cbegin(), chunk.cend(), record.begin() + 4);
        deliver(Log::Binary, record, 1);
    } catch (...) {
        m_binary.error = cannotWrite(pathOf(Log::Binary), QStringLiteral("out of memory"));
    }
}

void HourlyLogs::queueBinary(QByteArrayView chunk) {
    if (chunk.isEmpty() || !m_settings.logIntoBinaryFile()) return;
    try {
        if (static_cast<quint64>(chunk.size()) > std::numeric_limits<quint32>::max()) {
            m_binary.error =
                cannotWrite(pathOf(Log::Binary), QStringLiteral("chunk too large for one record"));
            return;
        }
        char length[4];
        qToLittleEndian<quint32>(static_cast<quint32>(chunk.size()), length);
        m_gathered.append(length, 4);
        m_gathered.append(chunk);
        ++m_gatheredRecords;
    } catch (...) {
        m_binary.error = cannotWrite(pathOf(Log::Binary), QStringLiteral("out of memory"));
        return;
    }
    if (m_gathered.size() >= kGatherLimit) flushBinary();
}

void HourlyLogs::flushBinary() {
    if (m_gatheredRecords == 0) return;
    QByteArray records = std::exchange(m_gathered, QByteArray());
    const qint64 count = std::exchange(m_gatheredRecords, 0);
    try {
        deliver(Log::Binary, records, count, true);
        // The next batch is about as big: room for it at once, so its records
        // are not copied again and again as it grows. The writer thread may
        // still hold this one's room.
        const qsizetype room = std::min(records.size(), kGatherLimit) + kGatherSlack;
        if (records.isDetached() && records.capacity() <= 2 * room) {
            m_gathered = std::move(records);
            m_gathered.resize(0);
        } else {
            m_gathered.reserve(room);
        }
    } catch (...) {
        m_binary.error = cannotWrite(pathOf(Log::Binary), QStringLiteral("out of memory"));
    }
}

void HourlyLogs::deleteOldLogs() {
    try {
        const bool text = m_settings.deleteOldLogs();
        const int otherDays = m_settings.otherLogsMaxAgeDays();
        if (!text && otherDays <= 0) return;
        const QString folder = m_settings.logFolder();
        if (folder.isEmpty()) return;
        const QDateTime now = m_now();
        m_prunedHour = hourText(now);
        const qint64 otherAgeMs = qint64(otherDays) * 24 * 60 * 60 * 1000;
        const QFileInfoList files =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo& file : files) {
            const HourlyKind kind = hourlyKind(file.fileName());
            qint64 maxAge = 0;
            if (kind == HourlyKind::Text && text) maxAge = kOldLogAgeMs;
            else if (kind == HourlyKind::Other && otherDays > 0) maxAge = otherAgeMs;
            if (maxAge == 0) continue;
            const QDateTime modified = file.lastModified();
            if (modified.isValid() && modified.msecsTo(now) > maxAge) QFile::remove(file.filePath());
        }
    } catch (...) {
    }
}

QString HourlyLogs::writeError() const {
    if (!m_folderError.isEmpty()) return m_folderError;
    if (!m_text.error.isEmpty()) return m_text.error;
    if (!m_binary.error.isEmpty()) return m_binary.error;
    return !m_capture.error.isEmpty() ? m_capture.error : m_csv.error;
}
