#include "core/platform/replaybackend.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
const QLatin1String kPrefix("replay:");
// Bytes a replay at full speed hands over at a time, as a port reader gathers them.
constexpr qsizetype kBatchBytes = 64 * 1024;
// An untimed file is cut into pieces of this size, each a read.
constexpr qsizetype kRawPiece = 4096;
// A binary log record longer than this is no record of ours.
constexpr quint32 kRecordLimit = 16 * 1024 * 1024;
// The first records of a .bin file looked at to tell a binary log from raw bytes.
constexpr int kRecordsChecked = 64;
// The most a timed replay waits before it looks at the clock again.
constexpr qint64 kMaxWaitMs = 1000;

bool IsUserLinkType(quint16 linkType) {
    return linkType >= 147 && linkType <= 162;
}
} // namespace

ReplayBackend::ReplayBackend() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { pump(); });
}

ReplayBackend::~ReplayBackend() {
    close();
}

bool ReplayBackend::isReplayName(const QString& deviceName) {
    return deviceName.startsWith(kPrefix, Qt::CaseInsensitive);
}

bool ReplayBackend::fail(const QString& text, PortError::Kind kind) {
    m_error = {kind, text};
    return false;
}

bool ReplayBackend::open(const QString& deviceName) {
    close();
    QString path = deviceName.mid(kPrefix.size());
    m_speed = 1;
    // Only a trailing "?speed=..." is the speed: a '?' elsewhere is the file's.
    const qsizetype query = path.lastIndexOf(QLatin1String("?speed="), -1, Qt::CaseInsensitive);
    if (query >= 0) {
        const QString value = path.mid(query + 7).trimmed();
        path.truncate(query);
        if (value.compare(QLatin1String("max"), Qt::CaseInsensitive) == 0) {
            m_speed = 0;
        } else {
            bool ok = false;
            const double speed = value.toDouble(&ok);
            if (!ok || !std::isfinite(speed) || speed <= 0 || speed > 1e6)
                return fail(QStringLiteral("speed \"%1\" is not a number above 0 or \"max\"")
                                .arg(value),
                            PortError::Kind::SettingsRefused);
            m_speed = speed;
        }
    }
    if (path.isEmpty())
        return fail(QStringLiteral("no file named after replay:"), PortError::Kind::NotFound);
    m_path = path;
    const QFileInfo info(path);
    if (!info.exists()) return fail(QStringLiteral("no such file"), PortError::Kind::NotFound);
    if (info.isDir()) return fail(QStringLiteral("it is a folder, not a recording"));
    const bool binaryName = path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive);

    // A pcapng capture is read by its reader, which refuses what is not a file.
    if (!m_pcapng.open(path)) {
        const QString why = m_pcapng.error();
        if (!why.startsWith(QLatin1String("not a pcapng file")))
            return fail(why.startsWith(QLatin1String("empty file"))
                            ? QStringLiteral("the file is empty")
                            : why);
        m_pcapng.close();
#ifdef Q_OS_UNIX
        // Not a FIFO or device: opening one would wait or touch its lines.
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(QStringLiteral("not a regular file"));
        }
        if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(m_file.errorString());
        }
#else
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) return fail(m_file.errorString());
#endif
        if (m_file.size() == 0) {
            m_file.close();
            return fail(QStringLiteral("the file is empty"));
        }
        m_format = Format::Raw;
        if (binaryName) {
            // A binary log when its first records chain up; raw bytes otherwise.
            bool records = true;
            qint64 at = 0;
            const qint64 size = m_file.size();
            for (int i = 0; i < kRecordsChecked && at < size; ++i) {
                char length[4];
                if (!m_file.seek(at) || m_file.read(length, 4) != 4) {
                    records = false;
                    break;
                }
                const quint32 n = qFromLittleEndian<quint32>(length);
                if (n == 0 || n > kRecordLimit || at + 4 + qint64(n) > size) {
                    records = false;
                    break;
                }
                at += 4 + qint64(n);
            }
            m_file.seek(0);
            if (records) m_format = Format::BinaryLog;
        }
    } else {
        m_format = Format::Pcapng;
    }
    m_open = true;
    m_ended = false;
    m_damage.clear();
    m_error = {};
    m_untimedUs = ReadClockUs();
    m_packets = m_bytes = 0;
    if (!nextItem() && !m_damage.isEmpty() && m_packets == 0 && m_haveNext == false &&
        m_format == Format::Pcapng) {
        // Nothing playable at all: say why at once.
        const QString why = m_damage;
        close();
        return fail(why);
    }
    // A capture names its second port when one was open.
    m_secondPort = false;
    if (m_format == Format::Pcapng) {
        const QList<PcapngInterface> interfaces = m_pcapng.interfaces();
        m_secondPort = interfaces.size() > 1 && !interfaces.at(1).name.isEmpty() &&
                       interfaces.at(1).name != QLatin1String("none");
    }
    m_firstUs = m_haveNext ? m_next.timeUs : m_untimedUs;
    m_lastUs = m_firstUs;
    m_clock.start();
    QTimer::singleShot(0, &m_timer, [this] { pump(); });
    return true;
}

bool ReplayBackend::configure(const SerialLineSettings& settings) {
    const double bits = BitsPerCharacter(settings.dataBits, settings.parity, settings.stopBits);
    if (settings.baud > 0) m_charUs = bits * 1e6 / settings.baud;
    return true;
}

void ReplayBackend::close() {
    m_timer.stop();
    m_open = false;
    m_pcapng.close();
    m_file.close();
    m_haveNext = false;
    m_next = {};
    m_rx.clear();
    m_rxSpans.clear();
    m_rx2.clear();
    m_rx2Spans.clear();
}

void ReplayBackend::finishReading(const QString& damage) {
    m_ended = true;
    m_damage = damage;
    m_sinceEnd.start();
}

bool ReplayBackend::readItem(Item& item) {
    if (m_format == Format::Pcapng) {
        PcapngPacket packet;
        for (;;) {
            if (!m_pcapng.next(packet)) {
                const QString why = m_pcapng.error();
                // A killed writer leaves its last block cut short: the end, not damage.
                if (!why.isEmpty() && !why.contains(QLatin1String("cut short")))
                    finishReading(why);
                else
                    finishReading({});
                if (!why.isEmpty()) m_damage = why;
                return false;
            }
            const QList<PcapngInterface> interfaces = m_pcapng.interfaces();
            if (packet.interfaceId < quint32(interfaces.size()) &&
                !IsUserLinkType(interfaces.at(packet.interfaceId).linkType)) {
                finishReading(QStringLiteral("packet %1 is on an interface of link type %2 "
                                             "(not raw serial bytes, 147)")
                                  .arg(m_packets + 1)
                                  .arg(interfaces.at(packet.interfaceId).linkType));
                return false;
            }
            // What was sent, and what sharing programs wrote, is not the device's.
            if (packet.direction == PcapngDirection::Outbound || packet.data.isEmpty() ||
                packet.sectionInterfaceId > 1)
                continue;
            item.port = int(packet.sectionInterfaceId);
            item.timeUs = packet.timeUs;
            item.data = std::move(packet.data);
            return true;
        }
    }
    if (m_file.atEnd()) {
        finishReading({});
        return false;
    }
    if (m_format == Format::BinaryLog) {
        char length[4];
        const qint64 at = m_file.pos();
        if (m_file.read(length, 4) != 4) {
            finishReading(QStringLiteral("record %1 at offset %2: cut short in its length")
                              .arg(m_packets + 1)
                              .arg(at));
            return false;
        }
        const quint32 n = qFromLittleEndian<quint32>(length);
        if (n > kRecordLimit || at + 4 + qint64(n) > m_file.size()) {
            finishReading(QStringLiteral("record %1 at offset %2: claims %3 bytes, %4 left")
                              .arg(m_packets + 1)
                              .arg(at)
                              .arg(n)
                              .arg(m_file.size() - at - 4));
            return false;
        }
        item.data = m_file.read(n);
    } else {
        item.data = m_file.read(kRawPiece);
    }
    if (item.data.isEmpty()) {
        finishReading(m_file.errorString());
        return false;
    }
    // Untimed bytes come at the line's pace, each piece once its last byte is in.
    m_untimedUs += qint64(double(item.data.size()) * m_charUs);
    item.port = 0;
    item.timeUs = m_untimedUs;
    return true;
}

bool ReplayBackend::nextItem() {
    m_haveNext = !m_ended && readItem(m_next);
    return m_haveNext;
}

qint64 ReplayBackend::nowUs() const {
    if (m_ended && !m_haveNext) {
        // Played out: the clock goes on from the last byte, so a pending line times out.
        const double since = double(m_sinceEnd.nsecsElapsed()) / 1000;
        return m_lastUs + qint64(m_speed > 0 ? since * m_speed : since);
    }
    if (m_speed <= 0) return m_lastUs;
    return m_firstUs + qint64(double(m_clock.nsecsElapsed()) / 1000 * m_speed);
}

bool ReplayBackend::due(const Item& item) const {
    return m_speed <= 0 || item.timeUs <= nowUs();
}

void ReplayBackend::pump() {
    if (!m_open) return;
    bool moved = false;
    while (m_haveNext && due(m_next)) {
        // The session reads the first port, then the second: bytes of the
        // other port wait until those before them are taken, so lines keep
        // the recorded order.
        QByteArray& own = m_next.port == 0 ? m_rx : m_rx2;
        const QByteArray& other = m_next.port == 0 ? m_rx2 : m_rx;
        if (!other.isEmpty() || (m_speed <= 0 && own.size() >= kBatchBytes)) break;
        ReadSpans& spans = m_next.port == 0 ? m_rxSpans : m_rx2Spans;
        spans.push_back({m_next.data.size(), m_next.timeUs});
        own += m_next.data;
        m_lastUs = std::max(m_lastUs, m_next.timeUs);
        ++m_packets;
        m_bytes += m_next.data.size();
        moved = true;
        nextItem();
    }
    if (moved || (m_ended && !m_haveNext)) {
        if (onReadyRead) onReadyRead();
        if (!m_open) return;
    }
    if (!m_haveNext) return;
    if (m_speed <= 0 || due(m_next)) {
        // Waiting for the session to take what is there.
        if (!m_rx.isEmpty() || !m_rx2.isEmpty()) return;
        m_timer.start(0);
        return;
    }
    const double waitUs = double(m_next.timeUs - nowUs()) / m_speed;
    m_timer.start(int(std::clamp<double>(std::ceil(waitUs / 1000), 0, kMaxWaitMs)));
}

qint64 ReplayBackend::bytesAvailable() {
    return m_rx.size();
}

QByteArray ReplayBackend::read(qint64 maxBytes) {
    ReadSpans spans;
    return readTimed(maxBytes, spans);
}

QByteArray ReplayBackend::readTimed(qint64 maxBytes, ReadSpans& spans) {
    if (!m_open || maxBytes <= 0) return {};
    QByteArray out;
    if (maxBytes >= m_rx.size()) {
        out = std::exchange(m_rx, QByteArray());
    } else {
        out = m_rx.left(maxBytes);
        m_rx.remove(0, maxBytes);
    }
    TakeSpans(m_rxSpans, out.size(), spans, m_lastUs);
    // At full speed the next batch is made ready as soon as this one is taken.
    if (m_rx.isEmpty() && m_rx2.isEmpty() && m_haveNext && !m_timer.isActive())
        m_timer.start(0);
    return out;
}

QByteArray ReplayBackend::readSecondPort(ReadSpans& spans) {
    QByteArray out = std::exchange(m_rx2, QByteArray());
    spans.insert(spans.end(), m_rx2Spans.begin(), m_rx2Spans.end());
    m_rx2Spans.clear();
    if (!out.isEmpty() && m_rx.isEmpty() && m_haveNext && !m_timer.isActive()) m_timer.start(0);
    return out;
}

bool ReplayBackend::waitForMore(int timeoutMs) {
    (void)timeoutMs;
    // Bytes come from the event loop, never while a caller waits here.
    return !m_rx.isEmpty();
}

bool ReplayBackend::write(const QByteArray& data) {
    (void)data;
    if (!m_open) return fail(QStringLiteral("port is not open"));
    if (onBytesWritten) onBytesWritten(data.size());
    return true;
}

QString ReplayBackend::endText() const {
    const QString played = QStringLiteral("Replay of %1 ended: %2 %3, %4 bytes")
                               .arg(m_path)
                               .arg(m_packets)
                               .arg(m_packets == 1 ? QStringLiteral("packet")
                                                   : QStringLiteral("packets"))
                               .arg(m_bytes);
    return m_damage.isEmpty() ? played + QLatin1Char('.')
                              : played + QStringLiteral(" (stopped at %1).").arg(m_damage);
}
