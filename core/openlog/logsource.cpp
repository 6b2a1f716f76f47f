#include "core/openlog/logsource.h"

#include "core/display/storedline.h"
#include "core/platform/pcapng.h"
#include "core/session/lineassembler.h"
#include "core/session/presentation.h"
#include "core/text/stringgrid.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A read of the worker: large enough that a read costs little per byte, small
// enough that the first lines of a big file come at once. The very first read
// is small so the first screen does not wait for it.
constexpr qint64 kReadSize = 4 * 1024 * 1024;
constexpr qint64 kFirstReadSize = 64 * 1024;
// grown() at most this often.
constexpr qint64 kNotifyMs = 50;

qint64 ReadAt(int fd, char* to, qint64 n, qint64 at) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, to + done, size_t(n - done), off_t(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class LogKind { Text, Binary, Capture };

LogKind KindOf(const QString& path, int fd) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0) return LogKind::Binary;
    if (suffix.compare(QLatin1String("pcapng"), Qt::CaseInsensitive) == 0) return LogKind::Capture;
    // A capture under another name is known by its first block.
    unsigned char magic[4] = {};
    if (ReadAt(fd, reinterpret_cast<char*>(magic), 4, 0) == 4 && magic[0] == 0x0A &&
        magic[1] == 0x0D && magic[2] == 0x0D && magic[3] == 0x0A)
        return LogKind::Capture;
    return LogKind::Text;
}

// log_yyyymmdd_hh.ext, letter case ignored; the hour as "yyyymmddhh", else empty.
QString HourOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot != 15 || !name.startsWith(QLatin1String("log_"), Qt::CaseInsensitive) ||
        name[12] != QLatin1Char('_'))
        return {};
    for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 13, 14})
        if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9')) return {};
    return name.mid(4, 8) + name.mid(13, 2);
}

int OpenRegular(const QString& path, QString* error) {
    // Without waiting: a FIFO with no writer must not hold the window.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        const bool statFailed = !S_ISREG(st.st_mode) && st.st_mode == 0;
        ::close(fd);
        if (statFailed) {
            *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
            return -1;
        }
        const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "no regular file";
        *error = QStringLiteral("%1 is %2, not a log that can be opened")
                     .arg(path, QLatin1String(kind));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The text log holds lines without their marker; a port tag ("> 1" or "> 2"
// after the time) still tells which port a line came from, so the marker
// goes back behind it. A marker a writer left in the line is kept. Control
// bytes never stand in a text log's line; a damaged file's get the {#hh}
// form the view shows.
QByteArray StoredFromText(QByteArray raw) {
    const qsizetype p = PromptPosition(raw);
    char marker = 0;
    qsizetype at = 0;
    qsizetype rest = 0;
    if (p >= 0) {
        at = p + 2;
        if (at + 2 < raw.size() && (raw[at] == '1' || raw[at] == '2') && raw[at + 1] == '>' &&
            raw[at + 2] == ' ') {
            marker = char(raw[at] - '0');
            at += 3;
        }
        rest = at;
        if (at < raw.size() && IsMarker(raw[at])) marker = raw[rest++];
    }
    if (!marker) {
        if (!HasControlBytes(raw)) return raw;
        QByteArray out;
        AppendControlCodes(out, raw);
        return out;
    }
    if (rest > at) {
        if (!HasControlBytes(QByteArrayView(raw).sliced(rest))) return raw;
    } else if (!HasControlBytes(raw)) {
        raw.insert(at, marker);
        return raw;
    }
    QByteArray out;
    out.reserve(raw.size() + 16);
    AppendControlCodes(out, QByteArrayView(raw).first(at));
    out.append(marker);
    AppendControlCodes(out, QByteArrayView(raw).sliced(rest));
    return out;
}

// Looks for a needle in chunks of a file, case folded when asked.
class ChunkSearch {
public:
    explicit ChunkSearch(const FindQuery& query)
        : m_needle(query.needle), m_fold(query.foldCase),
          m_searcher(m_needle.cbegin(), m_needle.cend()) {}
    qsizetype size() const { return m_needle.size(); }
    // Every hit in data, in order, until onHit returns false.
    template <class OnHit> void each(QByteArrayView data, OnHit&& onHit) {
        if (m_fold) {
            UpperCaseExtInto(data, m_folded);
            data = m_folded;
        }
        auto it = data.cbegin();
        for (;;) {
            it = std::search(it, data.cend(), m_searcher);
            if (it == data.cend()) return;
            if (!onHit(qsizetype(it - data.cbegin()))) return;
            ++it;
        }
    }

private:
    QByteArray m_needle;
    bool m_fold;
    std::boyer_moore_horspool_searcher<QByteArray::const_iterator> m_searcher;
    QByteArray m_folded;
};

} // namespace

// One file of the history.
class LogSource::FileIndex {
public:
    FileIndex(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    virtual ~FileIndex() { ::close(m_fd); }
    FileIndex(const FileIndex&) = delete;
    FileIndex& operator=(const FileIndex&) = delete;

    // Reads the file to its end; progress(bytes read) after each read, which
    // publishes the lines found so far.
    virtual void build(const std::atomic<bool>& stop,
                       const std::function<void(qint64)>& progress) = 0;
    virtual QByteArray line(qint64 i) const = 0;
    virtual qint64 find(const FindQuery& query, qint64 from, FindDirection direction) const {
        const qint64 n = count();
        if (direction == FindDirection::Next) {
            for (qint64 i = std::max<qint64>(from + 1, 0); i < n; ++i)
                if (LineMatches(line(i), query)) return i;
        } else {
            for (qint64 i = std::min(from - 1, n - 1); i >= 0; --i)
                if (LineMatches(line(i), query)) return i;
        }
        return -1;
    }
    qint64 count() const { return m_count.load(std::memory_order_acquire); }
    qint64 size() const { return m_size; }

protected:
    int m_fd;
    qint64 m_size;
    std::atomic<qint64> m_count{0};
};

namespace {

// A text log: where every line starts, as a 16-bit offset from the start of
// its block; a block starts wherever the next line would be too far from the
// block's start for that.
class TextIndex : public LogSource::FileIndex {
public:
    using FileIndex::FileIndex;

    void build(const std::atomic<bool>& stop, const std::function<void(qint64)>& progress) override {
        std::vector<char> buffer(kReadSize);
        std::vector<qint64> found;
        qint64 at = 0;
        qint64 lineStart = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const qint64 want = at == 0 ? kFirstReadSize : kReadSize;
            const qint64 n = ReadAt(m_fd, buffer.data(), want, at);
            if (n <= 0) break;
            scan(buffer.data(), at, n, lineStart, found);
            at += n;
            publish(found, lineStart);
            progress(at);
        }
        // A last line without its line break (a writer cut short) is a line too.
        if (lineStart < at) found.push_back(lineStart);
        publish(found, at);
        progress(at);
    }

    QByteArray line(qint64 i) const override {
        qint64 from = 0;
        qint64 to = 0;
        {
            QMutexLocker lock(&m_lock);
            if (i < 0 || i >= m_lines) return {};
            from = startOf(i);
            to = i + 1 < m_lines ? startOf(i + 1) : m_end;
        }
        QByteArray raw(to - from, Qt::Uninitialized);
        raw.resize(ReadAt(m_fd, raw.data(), raw.size(), from));
        if (raw.endsWith('\n')) raw.chop(raw.endsWith("\r\n") ? 2 : 1);
        return StoredFromText(std::move(raw));
    }

    qint64 find(const FindQuery& query, qint64 from, FindDirection direction) const override {
        if (query.isEmpty()) return -1;
        // A needle this long is not worth a scan of its own.
        if (query.needle.size() > kReadSize / 4) return FileIndex::find(query, from, direction);
        ChunkSearch search(query);
        const qint64 keep = search.size() - 1; // overlap of neighbouring chunks
        std::vector<char> buffer(kReadSize + keep);
        qint64 lines = 0;
        qint64 end = 0;
        {
            QMutexLocker lock(&m_lock);
            lines = m_lines;
            end = m_end;
        }
        if (direction == FindDirection::Next) {
            qint64 first = std::max<qint64>(from + 1, 0);
            if (first >= lines) return -1;
            qint64 at = offsetOf(first);
            while (at < end) {
                const qint64 n = ReadAt(m_fd, buffer.data(), std::min(kReadSize + keep, end - at), at);
                if (n <= 0) return -1;
                const qint64 accept = std::min(n, kReadSize);
                qint64 found = -1;
                qint64 resume = at + accept;
                search.each(QByteArrayView(buffer.data(), n), [&](qsizetype hit) {
                    if (hit >= accept) return false;
                    const qint64 l = lineAt(at + hit);
                    if (l >= lines) return false;
                    if (LineMatches(line(l), query)) {
                        found = l;
                        return false;
                    }
                    // The line holds no match after all (one across its
                    // end, say): go on after it.
                    resume = l + 1 < lines ? offsetOf(l + 1) : end;
                    return false;
                });
                if (found >= 0) return found;
                at = resume;
            }
            return -1;
        }
        const qint64 last = std::min(from - 1, lines - 1);
        if (last < 0) return -1;
        qint64 hi = last + 1 < lines ? offsetOf(last + 1) : end;
        while (hi > 0) {
            const qint64 lo = std::max<qint64>(0, hi - kReadSize - keep);
            const qint64 n = ReadAt(m_fd, buffer.data(), hi - lo, lo);
            if (n <= 0) return -1;
            qint64 lastHit = -1;
            search.each(QByteArrayView(buffer.data(), n), [&](qsizetype hit) {
                lastHit = hit;
                return true;
            });
            if (lastHit >= 0) {
                const qint64 l = lineAt(lo + lastHit);
                if (LineMatches(line(l), query)) return l;
                // The line holds no match after all: look before it.
                if (l == 0) return -1;
                hi = offsetOf(l);
                continue;
            }
            if (lo == 0) return -1;
            hi = lo + keep;
        }
        return -1;
    }

private:
    struct Block {
        qint64 base;      // file offset the line offsets count from
        qint64 firstLine; // its first line
    };
    static constexpr qint64 kChunkLines = 1 << 16;

    // Finds the line starts in data (the n bytes at file offset at).
    static void scan(const char* data, qint64 at, qint64 n, qint64& lineStart,
                     std::vector<qint64>& found) {
        qint64 pos = at;
        const qint64 end = at + n;
        while (pos < end) {
            // A line break further than the piece limit cuts a piece there.
            const qint64 lastBreak = lineStart + LogSource::kPieceLimit;
            const qint64 searchEnd = std::min(end, lastBreak + 1);
            const void* hit = pos < searchEnd ? std::memchr(data + (pos - at), '\n', size_t(searchEnd - pos))
                                              : nullptr;
            if (hit) {
                found.push_back(lineStart);
                pos = at + (static_cast<const char*>(hit) - data) + 1;
                lineStart = pos;
            } else if (searchEnd == lastBreak + 1) {
                found.push_back(lineStart);
                lineStart += LogSource::kPieceLimit;
                pos = lineStart;
            } else {
                pos = end;
            }
        }
    }

    void publish(std::vector<qint64>& found, qint64 end) {
        QMutexLocker lock(&m_lock);
        for (const qint64 start : found) {
            if (m_blocks.empty() || start - m_blocks.back().base > 0xFFFF)
                m_blocks.push_back({start, m_lines});
            if (m_lines % kChunkLines == 0)
                m_starts.push_back(std::make_unique<quint16[]>(size_t(kChunkLines)));
            m_starts[size_t(m_lines / kChunkLines)][size_t(m_lines % kChunkLines)] =
                quint16(start - m_blocks.back().base);
            ++m_lines;
        }
        found.clear();
        m_end = end;
        m_count.store(m_lines, std::memory_order_release);
    }

    // Under m_lock.
    qint64 startOf(qint64 i) const {
        const auto b = std::upper_bound(m_blocks.cbegin(), m_blocks.cend(), i,
                                        [](qint64 v, const Block& k) { return v < k.firstLine; }) -
                       1;
        return b->base + m_starts[size_t(i / kChunkLines)][size_t(i % kChunkLines)];
    }
    qint64 offsetOf(qint64 i) const {
        QMutexLocker lock(&m_lock);
        return startOf(i);
    }
    // The line holding file offset off.
    qint64 lineAt(qint64 off) const {
        QMutexLocker lock(&m_lock);
        const auto b = std::upper_bound(m_blocks.cbegin(), m_blocks.cend(), off,
                                        [](qint64 v, const Block& k) { return v < k.base; }) -
                       1;
        qint64 lo = b->firstLine;
        qint64 hi = b + 1 != m_blocks.cend() ? (b + 1)->firstLine : m_lines;
        // The last line of the block that starts at or before off.
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (b->base + m_starts[size_t(mid / kChunkLines)][size_t(mid % kChunkLines)] <= off)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }

    mutable QMutex m_lock;
    std::vector<Block> m_blocks;
    std::vector<std::unique_ptr<quint16[]>> m_starts; // kChunkLines offsets each
    qint64 m_lines = 0;
    qint64 m_end = 0; // just past the last line published
};

// Reads the data bytes of a binary log's records (4-byte little-endian
// length, then the bytes) from a resume point on. A record that claims more
// than the file holds gives what there is.
class RecordStream {
public:
    // readSize: bytes a read asks for; a few lines' worth when only a
    // group of lines is wanted.
    RecordStream(int fd, qint64 at, quint32 left, qint64 readSize)
        : m_fd(fd), m_at(at), m_left(left), m_readSize(readSize) {}
    // The next run of data bytes; false at the end of the file.
    bool next(const char*& p, qint64& n) {
        if (m_left == 0) {
            char head[4];
            if (!bytesAt(m_at, 4, head)) return false;
            m_left = qFromLittleEndian<quint32>(head);
            m_at += 4;
            // An empty record (junk of NULs, say) is a run of nothing, so a
            // caller can stop between them.
            if (m_left == 0) {
                p = nullptr;
                n = 0;
                return true;
            }
        }
        if (!ensure(m_at)) return false;
        p = m_buffer.data() + (m_at - m_bufferAt);
        n = std::min<qint64>(m_left, m_bufferAt + m_bufferSize - m_at);
        return true;
    }
    void consume(qint64 n) {
        m_at += n;
        m_left -= quint32(n);
    }
    qint64 at() const { return m_at; }
    quint32 left() const { return m_left; }
    qint64 bytesRead() const { return m_bufferAt + m_bufferSize; }

private:
    bool ensure(qint64 at) {
        if (at >= m_bufferAt && at < m_bufferAt + m_bufferSize) return true;
        if (m_buffer.empty()) m_buffer.resize(size_t(m_readSize));
        m_bufferAt = at;
        m_bufferSize = ReadAt(m_fd, m_buffer.data(), qint64(m_buffer.size()), at);
        return m_bufferSize > 0;
    }
    bool bytesAt(qint64 at, int n, char* out) {
        for (int i = 0; i < n; ++i) {
            if (!ensure(at + i)) return false;
            out[i] = m_buffer[size_t(at + i - m_bufferAt)];
        }
        return true;
    }

    int m_fd;
    qint64 m_at;
    quint32 m_left;
    qint64 m_readSize;
    std::vector<char> m_buffer;
    qint64 m_bufferAt = 0;
    qint64 m_bufferSize = 0;
};

// The session's line rule (lineassembler.h) over a stream whose state can be
// taken at any line start: the pending bytes and the half-seen line break.
struct LineCut {
    QByteArray pending;
    char swallow = 0;
    bool crLfOne = false;

    // Cuts n bytes; onLine(QByteArrayView) for every finished line, which
    // returns false to stop. Returns the bytes used.
    template <class OnLine> qint64 feed(const char* p, qint64 n, OnLine&& onLine) {
        const char* const start = p;
        const char* const end = p + n;
        while (p < end) {
            if (swallow) {
                const char partner = swallow;
                swallow = 0;
                if (*p == partner) {
                    ++p;
                    continue;
                }
            }
            const qint64 room = LineAssembler::kLineLimit - pending.size();
            const qint64 span = std::min<qint64>(end - p, room);
            const char* brk = FindLineBreak(p, span);
            const char* stop = brk ? brk : p + span;
            if (!brk && span < room) {
                pending.append(p, stop - p);
                return end - start;
            }
            bool more = true;
            if (pending.isEmpty()) {
                more = onLine(QByteArrayView(p, stop - p));
            } else {
                pending.append(p, stop - p);
                more = onLine(QByteArrayView(pending));
                pending.resize(0);
            }
            p = stop;
            if (brk) {
                swallow = *brk == '\n' ? '\r' : (crLfOne ? '\n' : 0);
                ++p;
            }
            if (!more) return p - start;
        }
        return end - start;
    }
};

QByteArray StoredReceived(QByteArrayView raw, char marker, QByteArrayView stamp = {}) {
    QByteArray out;
    out.reserve(stamp.size() + 3 + raw.size());
    out.append(stamp);
    out.append("> ");
    out.append(marker);
    AppendPrintable(out, raw);
    return out;
}

// A binary log: the received bytes cut into lines as the session cuts them;
// without times, so the lines have no stamp. A resume point per kGroup lines.
class BinaryIndex : public LogSource::FileIndex {
public:
    BinaryIndex(int fd, qint64 size, bool crLfOne) : FileIndex(fd, size), m_crLfOne(crLfOne) {}
    static constexpr qint64 kGroup = 64;

    void build(const std::atomic<bool>& stop, const std::function<void(qint64)>& progress) override {
        {
            QMutexLocker lock(&m_lock);
            m_resumes.push_back({0, 0, 0});
        }
        RecordStream stream(m_fd, 0, 0, kReadSize);
        LineCut cut;
        cut.crLfOne = m_crLfOne;
        qint64 lines = 0;
        std::vector<Resume> found;
        qint64 reported = 0;
        const char* p = nullptr;
        qint64 n = 0;
        while (!stop.load(std::memory_order_relaxed) && stream.next(p, n)) {
            qint64 used = 0;
            while (used < n) {
                bool ended = false;
                used += cut.feed(p + used, n - used, [&](QByteArrayView) {
                    ended = true;
                    return false;
                });
                if (!ended) break;
                ++lines;
                // Where the next line starts, as the stream will stand there.
                if (lines % kGroup == 0)
                    found.push_back({stream.at() + used, quint32(stream.left() - used), cut.swallow});
            }
            stream.consume(n);
            if (stream.bytesRead() - reported >= kReadSize) {
                reported = stream.bytesRead();
                publish(found, lines);
                progress(stream.at());
            }
        }
        if (!cut.pending.isEmpty()) ++lines;
        publish(found, lines);
        progress(m_size);
    }

    QByteArray line(qint64 i) const override {
        QMutexLocker lock(&m_lock);
        if (i < 0 || i >= m_count.load(std::memory_order_acquire)) return {};
        const qint64 group = i / kGroup;
        const qint64 k = i % kGroup;
        // A group read while the file was still being indexed may lack lines.
        if (group != m_cachedGroup || k >= qint64(m_cached.size())) {
            m_cached.clear();
            // A group is at most kGroup lines of 130 bytes, and their records' heads.
            eachLine(m_resumes[size_t(group)], 16 * 1024, [&](QByteArrayView l) {
                m_cached.push_back(StoredReceived(l, kMarkerPort1));
                return qint64(m_cached.size()) < kGroup;
            });
            m_cachedGroup = group;
        }
        return k < qint64(m_cached.size()) ? m_cached[size_t(k)] : QByteArray();
    }

    // One pass over the file from the group of the first line on, without a
    // line of its own for each.
    qint64 find(const FindQuery& query, qint64 from, FindDirection direction) const override {
        if (query.isEmpty()) return -1;
        const qint64 n = count();
        QByteArray stored;
        QByteArray folded;
        const auto matches = [&](QByteArrayView raw) {
            stored.resize(0);
            stored.append("> ");
            stored.append(kMarkerPort1);
            AppendPrintable(stored, raw);
            if (!query.foldCase) return stored.contains(query.needle);
            UpperCaseExtInto(stored, folded);
            return folded.contains(query.needle);
        };
        const auto resumeOf = [&](qint64 group) {
            QMutexLocker lock(&m_lock);
            return m_resumes[size_t(group)];
        };
        if (direction == FindDirection::Next) {
            const qint64 first = std::max<qint64>(from + 1, 0);
            if (first >= n) return -1;
            qint64 at = first / kGroup * kGroup;
            qint64 hit = -1;
            eachLine(resumeOf(first / kGroup), kReadSize, [&](QByteArrayView l) {
                if (at >= first && at < n && matches(l)) hit = at;
                ++at;
                return hit < 0 && at < n;
            });
            return hit;
        }
        const qint64 last = std::min(from - 1, n - 1);
        for (qint64 group = last < 0 ? -1 : last / kGroup; group >= 0; --group) {
            qint64 at = group * kGroup;
            qint64 hit = -1;
            eachLine(resumeOf(group), 16 * 1024, [&](QByteArrayView l) {
                if (at <= last && matches(l)) hit = at;
                ++at;
                return at < (group + 1) * kGroup && at <= last;
            });
            if (hit >= 0) return hit;
        }
        return -1;
    }

private:
    struct Resume {
        qint64 at;
        quint32 left;
        char swallow;
    };

    // The lines from a resume point on, raw, until onLine returns false; a
    // last line without its break at the end of the file too.
    template <class OnLine> void eachLine(const Resume& r, qint64 readSize, OnLine&& onLine) const {
        RecordStream stream(m_fd, r.at, r.left, readSize);
        LineCut cut;
        cut.crLfOne = m_crLfOne;
        cut.swallow = r.swallow;
        bool more = true;
        const char* p = nullptr;
        qint64 n = 0;
        while (more && stream.next(p, n)) {
            const qint64 used = cut.feed(p, n, [&](QByteArrayView l) { return more = onLine(l); });
            stream.consume(used);
        }
        if (more && !cut.pending.isEmpty()) onLine(QByteArrayView(cut.pending));
    }

    void publish(std::vector<Resume>& found, qint64 lines) {
        QMutexLocker lock(&m_lock);
        m_resumes.insert(m_resumes.end(), found.begin(), found.end());
        found.clear();
        m_count.store(lines, std::memory_order_release);
    }

    const bool m_crLfOne;
    mutable QMutex m_lock;
    std::vector<Resume> m_resumes; // of lines 0, kGroup, 2 kGroup, ...
    mutable qint64 m_cachedGroup = -1;
    mutable std::vector<QByteArray> m_cached;
};

// Time of day with milliseconds, as the view stamps lines, from microseconds
// since the epoch; the text is kept per second.
class StampText {
public:
    QByteArrayView of(qint64 us) {
        qint64 ms = us / 1000;
        if (us < 0 && us % 1000) --ms;
        qint64 second = ms / 1000;
        if (ms < 0 && ms % 1000) --second;
        if (second != m_second) {
            m_second = second;
            m_text = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("HH:mm:ss")).toLatin1();
            m_text.append(".000");
        }
        const int milli = int(ms - second * 1000);
        char* d = m_text.data() + m_text.size() - 3;
        d[0] = char('0' + milli / 100);
        d[1] = char('0' + milli / 10 % 10);
        d[2] = char('0' + milli % 10);
        return m_text;
    }

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    QByteArray m_text;
};

// Packets of a capture made into lines: each interface and direction is a
// stream of its own, cut by the session's line rule and its default line
// time-out (250 ms, between the packets' times); a capture of shown lines
// (saved from the view) has a line per packet. Interfaces: 0 the first port,
// 1 the second, 2 programs sharing the first port (their bytes go out on
// it); what went out on the second port repeats what came in on the first
// and is left out. An empty packet's comment is a system line.
struct CaptureCut {
    static constexpr int kStreams = 6;
    static constexpr qint64 kTimeoutUs = 250 * 1000;

    LineCut cut[kStreams];
    qint64 lastUs[kStreams] = {};
    StampText stamp;
    bool countOnly = false; // lines are counted, not made

    static int streamOf(const PcapngPacket& p) {
        const int out = p.direction == PcapngDirection::Outbound ? 1 : 0;
        const int iface = p.sectionInterfaceId <= 2 ? int(p.sectionInterfaceId) : 0;
        const int s = iface * 2 + out;
        return s == 3 || s == 5 ? -1 : s;
    }
    QByteArray lineOf(int s, QByteArrayView raw, qint64 us) {
        if (countOnly) return {};
        const char marker = s == 0 ? kMarkerPort1 : s == 2 ? kMarkerPort2 : kMarkerSent;
        QByteArray t = stamp.of(us).toByteArray();
        if (s == 2) t.append("> 2");
        return StoredReceived(raw, marker, t);
    }
    template <class Emit> void expire(qint64 nowUs, Emit&& emit) {
        for (int s = 0; s < kStreams; ++s)
            if (!cut[s].pending.isEmpty() && nowUs - lastUs[s] > kTimeoutUs) {
                emit(lineOf(s, cut[s].pending, lastUs[s]));
                cut[s].pending.resize(0);
            }
    }
    template <class Emit> void packet(const PcapngPacket& p, bool shownLines, Emit&& emit) {
        expire(p.timeUs, emit);
        if (p.data.isEmpty()) {
            if (!p.comment.isEmpty()) {
                if (countOnly) return emit(QByteArray());
                QByteArray t = stamp.of(p.timeUs).toByteArray();
                t.append("> ");
                AppendPrintable(t, p.comment.toUtf8());
                emit(std::move(t));
            }
            return;
        }
        const int s = streamOf(p);
        if (s < 0) return;
        if (shownLines) {
            emit(lineOf(s, p.data, p.timeUs));
            return;
        }
        cut[s].feed(p.data.constData(), p.data.size(), [&](QByteArrayView l) {
            emit(lineOf(s, l, p.timeUs));
            return true;
        });
        lastUs[s] = p.timeUs;
    }
    void setCrLfOne(bool on) {
        for (LineCut& c : cut) c.crLfOne = on;
    }
    template <class Emit> void finish(Emit&& emit) {
        expire(std::numeric_limits<qint64>::max(), emit);
    }
};

class CaptureIndex : public LogSource::FileIndex {
public:
    static constexpr qint64 kGroup = 128;

    CaptureIndex(int fd, qint64 size, const QString& path, bool crLfOne)
        : FileIndex(fd, size), m_path(path), m_name(QFileInfo(path).fileName()), m_crLfOne(crLfOne) {
        m_reader.open(path);
    }

    void build(const std::atomic<bool>& stop, const std::function<void(qint64)>& progress) override {
        PcapngReader reader;
        CaptureCut cut;
        cut.setCrLfOne(m_crLfOne);
        cut.countOnly = true;
        qint64 lines = 0;
        std::vector<Resume> found;
        const auto count = [&](QByteArray&&) { ++lines; };
        if (reader.open(m_path)) {
            PcapngPacket packet;
            qint64 reported = 0;
            qint64 lastResume = -kGroup;
            while (!stop.load(std::memory_order_relaxed)) {
                if (lines - lastResume >= kGroup) {
                    found.push_back(resumeOf(reader, cut, lines));
                    lastResume = lines;
                }
                if (!reader.next(packet)) break;
                cut.packet(packet, shownLines(reader, packet), count);
                if (reader.offset() - reported >= kReadSize) {
                    reported = reader.offset();
                    publish(found, lines, {});
                    progress(reported);
                }
            }
            cut.finish(count);
        }
        // Why the rest of the file could not be read, as the last line.
        const QString why = reader.error();
        QByteArray last;
        if (!why.isEmpty()) {
            last = "> " + m_name.toUtf8() + ": " + why.toUtf8();
            ++lines;
        }
        publish(found, lines, last);
        m_built.store(true, std::memory_order_release);
        progress(m_size);
    }

    QByteArray line(qint64 i) const override {
        QMutexLocker lock(&m_lock);
        const qint64 n = m_count.load(std::memory_order_acquire);
        if (i < 0 || i >= n) return {};
        if (!m_lastLine.isEmpty() && i == n - 1) return m_lastLine;
        if (i >= m_cachedFrom && i < m_cachedFrom + qint64(m_cached.size()))
            return m_cached[size_t(i - m_cachedFrom)];
        const auto r = std::upper_bound(m_resumes.cbegin(), m_resumes.cend(), i,
                                        [](qint64 v, const Resume& k) { return v < k.firstLine; }) -
                       1;
        m_cached.clear();
        m_cachedFrom = r->firstLine + (i - r->firstLine) / kGroup * kGroup;
        if (!m_reader.resume(r->mark)) return {};
        CaptureCut cut;
        restore(*r, cut);
        qint64 at = r->firstLine;
        const qint64 to = m_cachedFrom + kGroup;
        const auto keep = [&](QByteArray&& l) {
            if (at >= m_cachedFrom && at < to) m_cached.push_back(std::move(l));
            ++at;
        };
        PcapngPacket packet;
        while (at < to && m_reader.next(packet)) cut.packet(packet, shownLines(m_reader, packet), keep);
        if (at < to && m_built.load(std::memory_order_acquire)) cut.finish(keep);
        return i - m_cachedFrom < qint64(m_cached.size()) ? m_cached[size_t(i - m_cachedFrom)]
                                                           : QByteArray();
    }

    // Forward in one pass with a reader of its own; backward group by group.
    qint64 find(const FindQuery& query, qint64 from, FindDirection direction) const override {
        const qint64 n = count();
        const qint64 first = std::max<qint64>(from + 1, 0);
        if (direction != FindDirection::Next || query.isEmpty() || first >= n ||
            (!m_lastLine.isEmpty() && first == n - 1))
            return FileIndex::find(query, from, direction);
        const Resume r = resumeOfLine(first);
        PcapngReader reader;
        if (!reader.open(m_path) || !reader.resume(r.mark)) return -1;
        CaptureCut cut;
        restore(r, cut);
        qint64 at = r.firstLine;
        qint64 hit = -1;
        const auto match = [&](QByteArray&& l) {
            if (hit < 0 && at >= first && at < n && LineMatches(l, query)) hit = at;
            ++at;
        };
        PcapngPacket packet;
        while (hit < 0 && at < n && reader.next(packet)) cut.packet(packet, shownLines(reader, packet), match);
        if (hit < 0 && at < n && m_built.load(std::memory_order_acquire)) cut.finish(match);
        return hit;
    }

private:
    // The reader's place and each stream's partial line (at most 130 bytes
    // each, back to back in pending), taken between packets.
    struct Resume {
        PcapngReader::Mark mark;
        qint64 firstLine = 0;
        qint64 lastUs[CaptureCut::kStreams] = {};
        QByteArray pending;
        quint8 pendingSize[CaptureCut::kStreams] = {};
        char swallow[CaptureCut::kStreams] = {};
    };

    static Resume resumeOf(const PcapngReader& reader, const CaptureCut& cut, qint64 lines) {
        Resume r;
        r.mark = reader.mark();
        r.firstLine = lines;
        for (int s = 0; s < CaptureCut::kStreams; ++s) {
            r.pending += cut.cut[s].pending;
            r.pendingSize[s] = quint8(cut.cut[s].pending.size());
            r.swallow[s] = cut.cut[s].swallow;
            r.lastUs[s] = cut.lastUs[s];
        }
        return r;
    }
    void restore(const Resume& r, CaptureCut& cut) const {
        cut.setCrLfOne(m_crLfOne);
        qsizetype at = 0;
        for (int s = 0; s < CaptureCut::kStreams; ++s) {
            cut.cut[s].pending = r.pending.mid(at, r.pendingSize[s]);
            at += r.pendingSize[s];
            cut.cut[s].swallow = r.swallow[s];
            cut.lastUs[s] = r.lastUs[s];
        }
    }
    Resume resumeOfLine(qint64 i) const {
        QMutexLocker lock(&m_lock);
        return *(std::upper_bound(m_resumes.cbegin(), m_resumes.cend(), i,
                                  [](qint64 v, const Resume& k) { return v < k.firstLine; }) -
                 1);
    }
    static bool shownLines(const PcapngReader& reader, const PcapngPacket& p) {
        const QList<PcapngInterface> interfaces = reader.interfaces();
        return p.interfaceId < quint32(interfaces.size()) &&
               interfaces[p.interfaceId].description == QLatin1String("lines shown by Quillon");
    }
    void publish(std::vector<Resume>& found, qint64 lines, const QByteArray& last) {
        QMutexLocker lock(&m_lock);
        for (Resume& r : found) m_resumes.push_back(std::move(r));
        found.clear();
        m_lastLine = last;
        m_count.store(lines, std::memory_order_release);
    }

    QString m_path;
    QString m_name;
    const bool m_crLfOne;
    std::atomic<bool> m_built{false};
    mutable QMutex m_lock;
    mutable PcapngReader m_reader; // for line(), under m_lock
    std::deque<Resume> m_resumes;  // grows without moving what it holds
    QByteArray m_lastLine;
    mutable qint64 m_cachedFrom = 0;
    mutable std::vector<QByteArray> m_cached;
};

std::unique_ptr<LogSource::FileIndex> MakeCaptureIndex(int fd, qint64 size, const QString& path,
                                                       bool crLfOne) {
    return std::make_unique<CaptureIndex>(fd, size, path, crLfOne);
}

} // namespace

LogSource::LogSource(QObject* parent) : LineSource(parent) {}

LogSource::~LogSource() {
    m_stop.store(true);
    if (m_worker.joinable()) m_worker.join();
}

QStringList LogSource::HistoryFiles(const QStringList& paths, QString* error) {
    QStringList files;
    bool allHourly = true;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // The text logs hold what the others hold, stamped; a folder
            // without them is read from its captures, then its binary logs.
            const QFileInfoList entries =
                QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
            QStringList chosen;
            for (const char* ext : {"txt", "pcapng", "bin"}) {
                for (const QFileInfo& e : entries)
                    if (!HourOf(e.fileName()).isEmpty() &&
                        e.suffix().compare(QLatin1String(ext), Qt::CaseInsensitive) == 0)
                        chosen.append(e.filePath());
                if (!chosen.isEmpty()) break;
            }
            if (chosen.isEmpty()) {
                if (error) *error = QStringLiteral("%1 holds no hourly logs").arg(path);
                return {};
            }
            files += chosen;
        } else {
            if (HourOf(info.fileName()).isEmpty()) allHourly = false;
            files.append(path);
        }
    }
    if (allHourly)
        std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            return HourOf(QFileInfo(a).fileName()) < HourOf(QFileInfo(b).fileName());
        });
    if (files.isEmpty() && error) *error = QStringLiteral("No log given");
    return files;
}

bool LogSource::open(const QStringList& paths) {
    if (!m_files.empty() || m_worker.joinable()) {
        m_error = QStringLiteral("Already open");
        return false;
    }
    const QStringList files = HistoryFiles(paths, &m_error);
    if (files.isEmpty()) return false;
    std::vector<std::unique_ptr<FileIndex>> opened;
    for (const QString& path : files) {
        const int fd = OpenRegular(path, &m_error);
        if (fd < 0) return false;
        struct stat st {};
        ::fstat(fd, &st);
        const qint64 size = qint64(st.st_size);
        switch (KindOf(path, fd)) {
        case LogKind::Text: opened.push_back(std::make_unique<TextIndex>(fd, size)); break;
        case LogKind::Binary:
            opened.push_back(std::make_unique<BinaryIndex>(fd, size, m_crLfOne));
            break;
        case LogKind::Capture: opened.push_back(MakeCaptureIndex(fd, size, path, m_crLfOne)); break;
        }
        m_totalBytes += size;
    }
    m_error.clear();
    m_paths = files;
    m_files = std::move(opened);
    m_worker = std::thread([this] { run(); });
    return true;
}

void LogSource::run() {
    qint64 before = 0;
    for (const auto& file : m_files) {
        if (m_stop.load()) break;
        file->build(m_stop, [&](qint64 bytes) {
            m_indexedBytes.store(before + std::min(bytes, file->size()), std::memory_order_relaxed);
            notify(false);
        });
        before += file->size();
        m_indexedBytes.store(before, std::memory_order_relaxed);
    }
    m_complete.store(true, std::memory_order_release);
    notify(true);
}

void LogSource::notify(bool force) {
    const qint64 now = NowMs();
    if (!force && now - m_lastNotifyMs.load(std::memory_order_relaxed) < kNotifyMs) return;
    if (!force && m_notifyPending.exchange(true)) return;
    m_notifyPending.store(true);
    m_lastNotifyMs.store(now, std::memory_order_relaxed);
    // Queued to the thread this object lives on; dropped if it is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifyPending.store(false);
            Q_EMIT grown();
        },
        Qt::QueuedConnection);
}

qint64 LogSource::lineCount() const {
    qint64 n = 0;
    for (const auto& file : m_files) n += file->count();
    return n;
}

const LogSource::FileIndex* LogSource::fileOf(qint64 i, qint64& local, qint64* first) const {
    if (i < 0) return nullptr;
    qint64 before = 0;
    for (const auto& file : m_files) {
        const qint64 n = file->count();
        if (i - before < n) {
            local = i - before;
            if (first) *first = before;
            return file.get();
        }
        before += n;
    }
    return nullptr;
}

QByteArray LogSource::line(qint64 i) const {
    qint64 local = 0;
    const FileIndex* file = fileOf(i, local);
    return file ? file->line(local) : QByteArray();
}

qint64 LogSource::findLine(const FindQuery& query, qint64 from, FindDirection direction) const {
    if (query.isEmpty()) return -1;
    // Counts are taken once, so a file that grows meanwhile does not shift
    // the numbering under the search.
    std::vector<qint64> counts;
    for (const auto& file : m_files) counts.push_back(file->count());
    qint64 first = 0;
    if (direction == FindDirection::Next) {
        for (size_t f = 0; f < m_files.size(); ++f) {
            const qint64 n = counts[f];
            if (from < first + n) {
                const qint64 hit = m_files[f]->find(query, std::max<qint64>(from - first, -1), direction);
                if (hit >= 0 && hit < n) return first + hit;
            }
            first += n;
        }
        return -1;
    }
    for (const qint64 n : counts) first += n;
    for (size_t f = m_files.size(); f-- > 0;) {
        first -= counts[f];
        if (from > first) {
            const qint64 hit =
                m_files[f]->find(query, std::min(from - first, counts[f]), direction);
            if (hit >= 0) return first + hit;
        }
    }
    return -1;
}

bool LogSource::waitForComplete(int ms) const {
    QElapsedTimer timer;
    timer.start();
    while (!complete()) {
        if (timer.elapsed() >= ms) return false;
        QThread::msleep(1);
    }
    return true;
}
