#include "logging/hourlylogs.h"

#include "text/ZEM_stringgrid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kOldLogAgeMs = qint64(30) * 24 * 60 * 60 * 1000;

QString cannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

#ifdef Q_OS_WIN

// Appends data as a whole or not at all; returns why not, or an empty text.
// A lock on a byte range far past any real log size serialises the copies
// that append to the same file, so a short write can be cut back safely.
QString appendWhole(const QString& path, const QByteArray& data) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return qt_error_string(int(GetLastError()));
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFEu;
    region.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
    QString error;
    LARGE_INTEGER start{};
    LARGE_INTEGER zero{};
    if (!GetFileSizeEx(h, &start) || !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        error = qt_error_string(int(GetLastError()));
    } else {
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

// Appends data as a whole or not at all; returns why not, or an empty text.
// O_APPEND puts every write at the current end even when other processes
// append too; the exclusive lock keeps them out while a short write (disk
// full, size limit) is cut back, so their batches are never cut with it.
QString appendWhole(const QString& path, const QByteArray& data) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return qt_error_string(errno);

    // Some file systems refuse locks; appending still works there, only the
    // cutting back below is then a best effort.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat before {};
    const bool haveStart = ::fstat(fd, &before) == 0;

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
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error != 0 ? qt_error_string(error) : QString();
}

#endif

} // namespace

HourlyLogs::HourlyLogs(const LiveSettings& settings, NowFunction now)
    : settings_(settings), now_(now ? std::move(now) : NowFunction(SystemNow)) {}

QString HourlyLogs::computeLogBase() {
    try {
        const bool text = settings_.logVisibleToFile();
        const bool binary = settings_.logIntoBinaryFile();
        // A log that is not wanted loses nothing, so its old failure is moot.
        if (!text) textError_.clear();
        if (!binary) binaryError_.clear();
        if (!text && !binary) {
            folderError_.clear();
            logBase_.clear();
            return logBase_;
        }
        QString folder = settings_.logFolder();
        if (!QFileInfo(folder).isDir()) {
            // Both logs are off now; say so rather than lose lines unseen.
            folderError_ = folder.isEmpty() ? QStringLiteral("No log folder set")
                                            : QStringLiteral("Log folder not found: %1")
                                                  .arg(QDir::toNativeSeparators(folder));
            logBase_.clear();
            return logBase_;
        }
        folderError_.clear();
        if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
            folder += QDir::separator();
        logBase_ = folder + QStringLiteral("log_") + now_().toString(QStringLiteral("yyyyMMdd_HH"));
    } catch (...) {
        logBase_.clear();
    }
    return logBase_;
}

QString HourlyLogs::textPath() const {
    return (logBase_ + QStringLiteral(".txt")).left(255);
}

QString HourlyLogs::binaryPath() const {
    return logBase_ + QStringLiteral(".bin");
}

void HourlyLogs::appendText(const QByteArray& batch) {
    if (logBase_.isEmpty() || batch.isEmpty() || !settings_.logVisibleToFile()) return;
    const QString path = textPath();
    try {
        const QString reason = appendWhole(path, batch);
        textError_ = reason.isEmpty() ? QString() : cannotWrite(path, reason);
    } catch (...) {
        textError_ = cannotWrite(path, QStringLiteral("out of memory"));
    }
}

void HourlyLogs::appendBinary(const QByteArray& chunk) {
    if (logBase_.isEmpty() || chunk.isEmpty() || !settings_.logIntoBinaryFile()) return;
    const QString path = binaryPath();
    try {
        if (static_cast<quint64>(chunk.size()) > std::numeric_limits<quint32>::max()) {
            binaryError_ = cannotWrite(path, QStringLiteral("chunk too large for one record"));
            return;
        }
        // Length and bytes in one buffer, so the record goes out in one write.
        QByteArray record(4 + chunk.size(), Qt::Uninitialized);
        qToLittleEndian<quint32>(static_cast<quint32>(chunk.size()), record.data());
        std::copy(chunk.cbegin(), chunk.cend(), record.begin() + 4);
        const QString reason = appendWhole(path, record);
        binaryError_ = reason.isEmpty() ? QString() : cannotWrite(path, reason);
    } catch (...) {
        binaryError_ = cannotWrite(path, QStringLiteral("out of memory"));
    }
}

void HourlyLogs::DeleteOldLogs() {
    try {
        if (!settings_.deleteOldLogs()) return;
        const QString folder = settings_.logFolder();
        if (folder.isEmpty()) return;
        const QByteArray pattern = LowerCaseExt(QByteArrayLiteral("log*.txt"));
        const QDateTime now = now_();
        const QFileInfoList files =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo& file : files) {
            if (!WildcardMatch(pattern, LowerCaseExt(QFile::encodeName(file.fileName())))) continue;
            const QDateTime modified = file.lastModified();
            if (modified.isValid() && modified.msecsTo(now) > kOldLogAgeMs)
                QFile::remove(file.filePath());
        }
    } catch (...) {
    }
}

QString HourlyLogs::writeError() const {
    if (!folderError_.isEmpty()) return folderError_;
    return !textError_.isEmpty() ? textError_ : binaryError_;
}
