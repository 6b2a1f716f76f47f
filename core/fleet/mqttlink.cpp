/*
 * Publishes a session's lines, values and status to an MQTT broker and runs the commands that come
 * back. Text batches become numbered JSON, wait in the bounded m_queue and go to libmosquitto
 * through pump, staying queued until the broker acknowledges them. Line numbers pushed out of a
 * full queue are kept in m_lost and read again from the text log by pumpBackfill. The library gets
 * no thread of its own: socket notifiers and timers call its loop functions, and a lost connection
 * ends in dropConnection, which plans the next attempt. start() comes first, stop() last.
 */
#include "core/fleet/mqttlink.h"

#include "core/display/storedline.h"
#include "core/platform/codepage.h"
#include "core/session/monitor.h"
#include "core/session/presentation.h"
#include "core/session/sendtext.h"
#include "core/session/session.h"
#include "core/settings/livesettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSysInfo>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "unknown"
#endif

namespace {
// Batches in flight at once: enough to keep a loopback broker busy, few
// enough that an outage hands few of them back.
constexpr int kMaxInFlight = 32;
// A backfill piece, and the pause between two.
constexpr int kBackfillLines = 2000;
constexpr qint64 kBackfillBytes = 48 * 1024;
constexpr int kBackfillPauseMs = 5;
// Commands larger than this are not read.
constexpr qsizetype kMaxCommandBytes = 64 * 1024;

// Ties the library's global set-up and clean-up to one static object, so several links in a
// process share one initialisation and the clean-up runs at process exit, not when a link is
// deleted.
struct LibInit {
    LibInit() { mosquitto_lib_init(); }
    ~LibInit() { mosquitto_lib_cleanup(); }
};
void InitLibrary() {
    static LibInit init;
}

// Now, as "2027-01-05T03:22:51.123456Z".
QByteArray IsoNowUs() {
    // The wall clock in UTC, cut (not rounded) to microseconds: 123456789 ns is written as
    // .123456. The text is 27 characters long, well inside the buffer.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::gmtime_r(&ts.tv_sec, &t);
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ",
                                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                t.tm_sec, long(ts.tv_nsec / 1000));
    return QByteArray(buf, n);
}

// UTF-8 of the Windows-1252 bytes 0x80..0xFF, the way the view shows them.
const QByteArray& AnsiUtf8(unsigned char c) {
    // Built on first use and kept for the life of the process, so the returned reference stays
    // valid. The caller must pass a byte of 0x80 or more; a smaller one would index before the
    // table.
    static const std::vector<QByteArray> table = [] {
        std::vector<QByteArray> t(128);
        for (int i = 0; i < 128; ++i) t[size_t(i)] = FromAnsi(QByteArray(1, char(0x80 + i))).toUtf8();
        return t;
    }();
    return table[size_t(c - 0x80)];
}

// A JSON string of text as the view shows it.
void AppendJsonString(QByteArray& out, QByteArrayView text, bool utf8) {
    out.append('"');
    QByteArray valid;
    if (utf8) {
        for (const char c : text)
            if (uchar(c) >= 0x80) {
                // Bytes that are no UTF-8 become U+FFFD, so the JSON stays valid.
                valid = QString::fromUtf8(text).toUtf8();
                // From here text is a view into valid, which is why valid is declared outside this
                // block: it has to outlive the loop below.
                text = valid;
                break;
            }
    }
    const char* s = text.data();
    const char* const end = s + text.size();
    while (s < end) {
        const char* run = s;
        while (s < end && uchar(*s) >= 0x20 && *s != '"' && *s != '\\' &&
               (utf8 || uchar(*s) < 0x80))
            ++s;
        out.append(run, s - run);
        if (s == end) break;
        const uchar c = uchar(*s++);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(char(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out.append(buf);
        } else {
            out.append(AnsiUtf8(c));
        }
    }
    out.append('"');
}

QByteArray JsonText(const QString& text) {
    QByteArray out;
    AppendJsonString(out, text.toUtf8(), true);
    return out;
}

// The text of a text-log line: what follows its stamp's "> ".
QByteArrayView LineText(QByteArrayView line, QByteArrayView* stamp = nullptr) {
    // Cuts at the first prompt, so a later "> " inside the text stays part of it. A line without a
    // prompt is returned whole, with an empty stamp.
    const qsizetype p = PromptPosition(line);
    if (stamp) *stamp = p >= 0 ? line.first(p) : QByteArrayView();
    return p >= 0 ? line.sliced(p + 2) : line;
}

// The by-id link of a device, as its name there, or empty.
QString ByIdName(const QString& device) {
    const QString byIdDir = QStringLiteral("/dev/serial/by-id/");
    if (device.startsWith(byIdDir)) return device.mid(byIdDir.size());
    const QString real = QFileInfo(device).canonicalFilePath();
    if (real.isEmpty()) return {};
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // passes over. Both sides are compared as canonical paths, so a device given through some
    // other link is found as well.
    const QDir dir(byIdDir);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files))
        if (link.canonicalFilePath() == real) return link.fileName();
    return {};
}

// Whether the address is reached only from this host.
bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    if (!a.setAddress(host)) {
        // This lookup blocks until the name is resolved or fails. A name counts as loopback only
        // if all its addresses are; one that does not resolve counts as not loopback, so start()
        // refuses it for an unencrypted link.
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty()) return false;
        for (const QHostAddress& x : info.addresses())
            if (!x.isLoopback()) return false;
        return true;
    }
    return a.isLoopback();
}

// With MOSQ_ERR_ERRNO the reason is in errno, so this has to be called before another system call
// can overwrite it.
QString LibError(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}
} // namespace

MqttLink::MqttLink(Session& session, const LiveSettings& settings, MqttOptions options,
                   QObject* parent)
    : QObject(parent), m_session(session), m_settings(settings), m_options(std::move(options)) {
    InitLibrary();
    // MiB to bytes, with anything below 1 taken as 1: queueMb 8 gives 8388608.
    m_queueLimit = qint64(std::max(1, m_options.queueMb)) << 20;
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &MqttLink::flushBatches);
    // libmosquitto wants its misc call about once a second: it sends the keepalive pings and
    // notices a broker that stopped answering them. MOSQ_ERR_NO_CONN is let pass here; a
    // connection that never comes up is ended by m_answerTimer.
    m_miscTimer.setInterval(1000);
    connect(&m_miscTimer, &QTimer::timeout, this, [this] {
        if (!m_mosq) return;
        const int rc = mosquitto_loop_misc(m_mosq);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            dropConnection(QStringLiteral("MQTT: connection to %1 lost: %2").arg(m_options.url, LibError(rc)));
        else
            updateNotifiers();
    });
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        dropConnection(QStringLiteral("MQTT: %1 took the connection but gave no MQTT answer in %2 s")
                           .arg(m_options.url)
                           .arg(kAnswerMs / 1000));
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MqttLink::connectNow);
    m_backfillTimer.setSingleShot(true);
    connect(&m_backfillTimer, &QTimer::timeout, this, &MqttLink::pumpBackfill);
    m_valueTimer.setSingleShot(true);
    connect(&m_valueTimer, &QTimer::timeout, this, &MqttLink::publishValues);
    m_replyTimer.setSingleShot(true);
    // m_pending is in order of sending, so the front is the oldest and the loop can stop at the
    // first one still in time. The 5 ms of slack lets a timer that fires slightly early still find
    // its command expired; the timer is then set again for what remains of the next one's wait.
    connect(&m_replyTimer, &QTimer::timeout, this, [this] {
        // Commands whose device said nothing in time: answered without a reply time.
        while (!m_pending.empty() && m_pending.front().sent.hasExpired(kReplyWaitMs - 5)) {
            Pending p = std::move(m_pending.front());
            m_pending.pop_front();
            p.json.append(",\"reply_ms\":null}");
            sendResult(p);
        }
        if (!m_pending.empty())
            m_replyTimer.start(int(std::max<qint64>(1, kReplyWaitMs - m_pending.front().sent.elapsed())));
    });
    m_since = IsoNowUs();
}

MqttLink::~MqttLink() {
    // The notifiers watch a socket that belongs to the library, so they go before
    // mosquitto_destroy closes it.
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_mosq) mosquitto_destroy(m_mosq);
}

bool MqttLink::start() {
    // Checks the options before anything is connected: on false, m_error holds the reason and no
    // signal is hooked up. It may succeed only once per object, because the connections made below
    // would otherwise be doubled and each batch published twice.
    m_error.clear();
    m_url = ParseMqttUrl(m_options.url);
    if (!m_url.error.isEmpty()) {
        m_error = m_url.error;
        return false;
    }
    if (!m_url.tls && !m_options.anyAddress && !IsLoopbackHost(m_url.host)) {
        m_error = QStringLiteral("%1 is not a loopback address, so the lines would cross the "
                                 "network unencrypted; use mqtts:// or allow it with "
                                 "--mqtt-any-address or mqtt_any_address=1")
                      .arg(m_url.host);
        return false;
    }
    m_user = m_options.user.toUtf8();
    if (!m_options.passwordFile.isEmpty()) {
        QFile f(m_options.passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read the MQTT password file %1: %2")
                          .arg(m_options.passwordFile, f.errorString());
            return false;
        }
        // Only the first line counts, up to 4096 bytes. Just the line end is taken off, so spaces
        // at the end of a password are kept.
        m_password = f.readLine(4096);
        while (m_password.endsWith('\n') || m_password.endsWith('\r')) m_password.chop(1);
        if (m_user.isEmpty()) {
            m_error = QStringLiteral("an MQTT password file needs a user name (mqtt_user)");
            return false;
        }
    }
    for (const QString& file : {m_options.caFile, m_options.certFile, m_options.keyFile}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable()) {
            m_error = QStringLiteral("cannot read the TLS file %1").arg(file);
            return false;
        }
    }
    // True when exactly one of the two is given; both empty means no client certificate.
    if (m_options.certFile.isEmpty() != m_options.keyFile.isEmpty()) {
        m_error = QStringLiteral("a client certificate needs its key, and a key its certificate");
        return false;
    }

    // The by-id name is preferred because it follows the device itself, so the topics stay the
    // same when the system gives it another number. Without one, "/dev/ttyUSB0" becomes "ttyUSB0".
    // m_base ends in a slash, and topics are made by appending to it.
    m_device = DeviceNameOf(m_settings.portText());
    m_byId = ByIdName(m_device);
    QString portName = m_byId;
    if (portName.isEmpty())
        portName = m_device.startsWith(QLatin1String("/dev/")) ? m_device.mid(5) : m_device;
    const QString host = TopicSafe(QSysInfo::machineHostName());
    m_base = "quillon/v1/" + host.toUtf8() + '/' + TopicSafe(portName).toUtf8() + '/';
    // The process id keeps two copies on one host apart: a broker closes the older connection when
    // a second client comes with the same id.
    m_clientId = "quillon-" + host.left(40).toUtf8() + '-' + QByteArray::number(::getpid());

    // Numbers go on from the text logs.
    m_seqLog.setFolder(m_settings.logFolder());
    m_nextSeq = m_seqLog.resume();

    connect(&m_session, &Session::textBatchMarked, this, &MqttLink::onTextBatch);
    connect(&m_session, &Session::received, this, &MqttLink::onReceived);
    connect(&m_session, &Session::monitoringChanged, this, [this] {
        setState(m_session.port1.isOpen() ? "online"
                 : m_session.waitingForDevice() ? "absent"
                                                : "offline");
    });
    connect(&m_session, &Session::errorReported, this, [this] {
        if (!m_session.port1.isOpen()) setState(m_session.waitingForDevice() ? "absent" : "error");
    });
    // Last, since connecting needs m_base, m_clientId and m_nextSeq, which go into the will and
    // the client handle.
    connectNow();
    return true;
}

void MqttLink::setState(const char* state) {
    // Returning early keeps "since" at the moment the state began, however often the session
    // reports the same one.
    if (m_state == state) return;
    m_state = state;
    m_since = IsoNowUs();
    publishStatus();
}

QByteArray MqttLink::statusJson() const {
    QByteArray j = "{\"state\":\"" + m_state + "\",\"since\":\"" + m_since + "\",\"device\":" +
                   JsonText(m_device) + ",\"by_id\":" + JsonText(m_byId) + ",\"line\":";
    // With the texts "9600", "8" and "None" and stop bit index 0 this reads "9600 8N1"; an index
    // other than 0 or 1 gives 2 stop bits.
    j += JsonText(m_settings.baudrateText() + QLatin1Char(' ') + m_settings.dataSizeText() +
                  m_settings.parityText().left(1) +
                  (m_settings.stopBitsIndex() == 0   ? QStringLiteral("1")
                   : m_settings.stopBitsIndex() == 1 ? QStringLiteral("1.5")
                                                     : QStringLiteral("2")));
    j += ",\"bytes_received\":" + QByteArray::number(m_bytesReceived) +
         ",\"next_seq\":" + QByteArray::number(m_nextSeq) +
         ",\"version\":\"" QUILLON_VERSION "\"}";
    return j;
}

void MqttLink::publishStatus() {
    // Retained, so a client that subscribes later gets the last status at once. Nothing is queued
    // while the link is down, because onConnect publishes the status of that moment.
    if (m_connected) publishNow(m_base + "status", statusJson(), 1, true);
}

// With once set, a text equal to the last one said is swallowed, so repeated attempts that fail
// the same way give one line. onConnect clears m_lastSaid, which lets the same failure be told
// again after a good connection.
void MqttLink::say(const QString& text, bool once) {
    if (once && text == m_lastSaid) return;
    m_lastSaid = text;
    m_session.addLine(text.toLocal8Bit());
    Q_EMIT notice(text);
}

// Lines.

void MqttLink::onTextBatch(const QByteArray& batch, const QByteArray& markers) {
    // The first batch of a run or an hour says where its numbers start.
    if (m_settings.logVisibleToFile()) {
        // A changed log name means a new file. Its entry pairs the next number with the byte where
        // this batch starts, found by going back from the end: a file of 5000 bytes after a batch
        // of 200 gives 4800. waitIdle comes first because the size is right only once the batch is
        // written.
        const QString base = m_session.logs().logBase();
        const QString textLog = base.isEmpty() ? QString() : base + QStringLiteral(".txt");
        if (!textLog.isEmpty() && textLog != m_lastTextLog) {
            m_session.logs().waitIdle();
            const qint64 offset = std::max<qint64>(0, QFileInfo(textLog).size() - batch.size());
            m_seqLog.note(textLog, m_nextSeq, offset);
            m_lastTextLog = textLog;
        }
    }
    const QByteArray time = IsoNowUs();
    const bool utf8 = m_settings.textUtf8();
    qsizetype at = 0;
    qsizetype index = 0;
    while (at < batch.size()) {
        // A line end closes a line and does not open another, so "a", CR LF, CR LF, "b" gives "a",
        // "" and "b", and a batch ending in LF adds no empty line. A last line without LF is still
        // taken.
        qsizetype end = batch.indexOf('\n', at);
        if (end < 0) end = batch.size();
        qsizetype stop = end;
        if (stop > at && batch.at(stop - 1) == '\r') --stop;
        const QByteArrayView line = QByteArrayView(batch).sliced(at, stop - at);
        at = end + 1;
        // Lines and markers go in step, so the index advances for empty lines too. A line beyond
        // the markers is taken as received on the first port. System reports, with marker 0,
        // travel in the rx batch and differ from received lines only by "dir".
        const char marker = index < markers.size() ? markers.at(index) : kMarkerPort1;
        ++index;
        const bool sent = marker == kMarkerSent;
        QByteArray& out = sent ? m_tx : m_rx;
        qint64& first = sent ? m_txFirst : m_rxFirst;
        qint64& last = sent ? m_txLast : m_rxLast;
        // One counter serves both directions, so the ranges of the two batches can overlap: rx,
        // tx, rx numbered 10, 11, 12 give an rx range of 10 to 12 and a tx range of 11 to 11.
        const qint64 seq = m_nextSeq++;
        out.append(out.isEmpty() ? '[' : ',');
        out.append("{\"seq\":");
        out.append(QByteArray::number(seq));
        out.append(",\"time\":\"");
        out.append(time);
        out.append(sent ? "\",\"dir\":\"tx\",\"text\":"
                        : marker == 0 ? "\",\"dir\":\"sys\",\"text\":" : "\",\"dir\":\"rx\",\"text\":");
        AppendJsonString(out, LineText(line), utf8);
        out.append('}');
        if (first < 0) first = seq;
        last = seq;
        // A full batch does not wait for the timer. out refers to the member itself, which
        // flushBatches leaves empty, so the next line opens a new array.
        if (out.size() >= kBatchBytes) flushBatches();
    }
    // The timer is not restarted while it runs; otherwise a steady stream of lines would put the
    // flush off again and again.
    if ((!m_rx.isEmpty() || !m_tx.isEmpty()) && !m_batchTimer.isActive())
        m_batchTimer.start(kBatchMs);
}

// Closes the open JSON arrays and queues them, received lines first. The range goes back to -1 so
// that the next line sets a new start; onTextBatch tests first < 0 for that.
void MqttLink::flushBatches() {
    m_batchTimer.stop();
    if (!m_rx.isEmpty()) {
        m_rx.append(']');
        enqueue({m_base + "rx/lines", std::exchange(m_rx, {}), m_rxFirst, m_rxLast});
        m_rxFirst = m_rxLast = -1;
    }
    if (!m_tx.isEmpty()) {
        m_tx.append(']');
        enqueue({m_base + "tx/lines", std::exchange(m_tx, {}), m_txFirst, m_txLast});
        m_txFirst = m_txLast = -1;
    }
}

void MqttLink::enqueue(Item item) {
    // Held at its size: a batch grown by appending has up to twice the room.
    item.payload.squeeze();
    const qint64 size = item.payload.size();
    // The oldest go first, counted; their lines are read again from the log
    // later. Those in flight stay: the library holds them already, and the
    // broker may have them.
    auto oldest = m_queue.begin();
    // Frees room until the new payload fits. oldest only moves forward, as the items it has passed
    // are in flight and stay. When nothing more can go, the loop ends and the item is queued all
    // the same, so m_queuedBytes can exceed the limit.
    while (m_queuedBytes + size > m_queueLimit) {
        while (oldest != m_queue.end() && oldest->mid != 0) ++oldest;
        if (oldest == m_queue.end()) break;
        const Item old = std::move(*oldest);
        oldest = m_queue.erase(oldest);
        m_queuedBytes -= old.payload.size();
        // A firstSeq of -1 marks items without log lines, such as raw chunks and events; they
        // cannot be read back, so they are just counted.
        if (old.firstSeq >= 0) {
            m_droppedLines += old.lastSeq - old.firstSeq + 1;
            // Received and sent batches interleave: the ranges are kept in
            // order, touching ones merged.
            if (!m_lost.empty() && m_lost.back().second + 1 == old.firstSeq) {
                // The usual case in an outage: with 10 to 12 lost, dropping 13 to 20 makes it 10
                // to 20 without sorting.
                m_lost.back().second = old.lastSeq;
            } else {
                m_lost.emplace_back(old.firstSeq, old.lastSeq);
                std::sort(m_lost.begin(), m_lost.end());
                std::vector<std::pair<qint64, qint64>> merged;
                for (const auto& r : m_lost) {
                    if (!merged.empty() && merged.back().second + 1 >= r.first)
                        merged.back().second = std::max(merged.back().second, r.second);
                    else
                        merged.push_back(r);
                }
                m_lost = std::move(merged);
            }
        } else {
            ++m_droppedOther;
        }
        if (!m_dropSaid) {
            // Set before say() and cleared in onConnect, so an outage gives one such line, not one
            // per dropped batch.
            m_dropSaid = true;
            say(QStringLiteral("MQTT: the queue for the broker is full (%1 MiB): the oldest lines "
                               "wait in the text log and are sent again on rx/backfill once the "
                               "broker is back")
                    .arg(m_queueLimit >> 20),
                false);
        }
    }
    m_queuedBytes += size;
    m_queue.push_back(std::move(item));
    pump();
}

void MqttLink::pump() {
    // Hands waiting items over in queue order, up to kMaxInFlight. An item with a message id is
    // with the library already. At QoS 1 it stays in the queue until onPublished sees that id,
    // which is what allows dropConnection to offer it again.
    if (!m_connected) return;
    for (Item& item : m_queue) {
        if (m_inFlight >= kMaxInFlight) break;
        if (item.mid != 0) continue;
        int mid = 0;
        // Stopping at the first refusal keeps the order; the item still has id 0 and is tried
        // again by the next pump.
        if (!publishNow(item.topic, item.payload, 1, false, &mid)) break;
        item.mid = mid;
        ++m_inFlight;
    }
    // Publishing may leave bytes the socket did not take, and the write notifier must be on to
    // send them.
    updateNotifiers();
    if (!m_lost.empty() && !m_backfillTimer.isActive()) m_backfillTimer.start(kBackfillPauseMs);
}

void MqttLink::pumpBackfill() {
    if (!m_connected || m_lost.empty()) return;
    // Live lines first; the backfill takes what room they leave.
    if (m_queue.size() >= 4 || m_queuedBytes > m_queueLimit / 2) {
        m_backfillTimer.start(kBackfillPauseMs * 4);
        return;
    }
    auto& range = m_lost.front();
    // One piece at a time: 5000 lost lines go as 2000, 2000 and 1000, or in smaller pieces where
    // the byte limit is reached first.
    const qint64 want = std::min<qint64>(kBackfillLines, range.second - range.first + 1);
    const QList<SequenceLog::Line> lines = m_seqLog.read(range.first, int(want), kBackfillBytes);
    // If the log does not begin with the line asked for, the whole range is given up; left in
    // m_lost, it would be asked for again without end.
    if (lines.isEmpty() || lines.first().seq != range.first) {
        say(QStringLiteral("MQTT: lines %1 to %2 are not in the text log any more and cannot be "
                           "sent again")
                .arg(range.first)
                .arg(range.second),
            false);
        m_lost.erase(m_lost.begin());
    } else {
        QByteArray json = "[";
        static const QRegularExpression timeOfDay(
            QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)(?:\\.(\\d{3}))?$"));
        static const QRegularExpression hourFile(QStringLiteral("log_(\\d{8})_(\\d\\d)\\.txt$"));
        for (const SequenceLog::Line& l : lines) {
            QByteArrayView stamp;
            const QByteArrayView text = LineText(l.text, &stamp);
            if (json.size() > 1) json.append(',');
            json.append("{\"seq\":" + QByteArray::number(l.seq));
            // A time-of-day stamp takes its date from the hour's file name.
            const QRegularExpressionMatch t = timeOfDay.match(QString::fromLatin1(stamp));
            const QRegularExpressionMatch f = hourFile.match(l.file);
            if (t.hasMatch() && f.hasMatch()) {
                // The stamp is local time and is turned into UTC: "10:15:30.250" in
                // log_20270105_10.txt is 10:15:30.250 on 5 January 2027, local. The three zeros in
                // the format give it the six decimals live lines have. With another stamp form or
                // file name, "time" is left out and just "stamp" is sent.
                const QDateTime local(
                    QDate::fromString(f.captured(1), QStringLiteral("yyyyMMdd")),
                    QTime(t.captured(1).toInt(), t.captured(2).toInt(), t.captured(3).toInt(),
                          t.captured(4).isEmpty() ? 0 : t.captured(4).toInt()));
                json.append(",\"time\":\"" +
                            local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z")).toLatin1() +
                            '"');
            }
            json.append(",\"stamp\":");
            AppendJsonString(json, stamp, false);
            json.append(",\"text\":");
            AppendJsonString(json, text, m_settings.textUtf8());
            json.append('}');
        }
        json.append(']');
        m_backfilled += lines.size();
        // The range shrinks from the front by what was really read, so the next piece starts right
        // after it. range is a reference into m_lost and must not be used once its entry is
        // erased.
        range.first = lines.last().seq + 1;
        if (range.first > range.second) m_lost.erase(m_lost.begin());
        // Not counted as lost again: a backfill piece that does not fit waits for the next try.
        m_queuedBytes += json.size();
        m_queue.push_back({m_base + "rx/backfill", std::move(json), -1, -1});
        pump();
        if (m_lost.empty())
            say(QStringLiteral("MQTT: backfill done, %1 lines sent again on rx/backfill").arg(m_backfilled), false);
    }
    if (!m_lost.empty()) m_backfillTimer.start(kBackfillPauseMs);
}

void MqttLink::onReceived(const QByteArray& chunk) {
    m_bytesReceived += chunk.size();
    if (!m_pending.empty()) {
        // The device's next data: every command waiting for it has its reply time.
        while (!m_pending.empty()) {
            Pending p = std::move(m_pending.front());
            m_pending.pop_front();
            // The clock started in answer(); 12345678 ns is written as 12.346. Data cannot be told
            // apart by command, so one chunk answers all that wait.
            p.json.append(",\"reply_ms\":" +
                          QByteArray::number(double(p.sent.nsecsElapsed()) / 1e6, 'f', 3) + '}');
            sendResult(p);
        }
        m_replyTimer.stop();
    }
    // Raw chunks carry no line numbers, so those dropped from a full queue are not sent again.
    if (m_options.raw) enqueue({m_base + "rx/raw", chunk, -1, -1});
}

void MqttLink::setSeries(const QStringList& items) {
    // Replaces the whole set; items that do not parse are skipped. Topics are built from m_base,
    // so start() has to have run. The topic uses the part of the item before the first comma.
    m_series.clear();
    for (const QString& item : items) {
        Series s;
        if (!parseListItem(item.toLatin1(), s.series)) continue;
        s.topic = m_base + "value/" + TopicSafe(item.section(QLatin1Char(','), 0, 0).trimmed()).toUtf8();
        m_series.push_back(std::move(s));
    }
    // An empty list withdraws the request for raw lines. Qt::UniqueConnection below keeps a second
    // call from delivering each line twice.
    m_session.wantRawLines(this, !m_series.empty());
    if (!m_series.empty())
        connect(&m_session, &Session::rawLine, this, &MqttLink::onRawLine, Qt::UniqueConnection);
}

void MqttLink::onRawLine(const QByteArray& line) {
    bool any = false;
    for (Series& s : m_series) {
        double v = 0;
        if (ExtractSeriesValue(line, s.series, m_format, v)) {
            // A newer value overwrites one not yet sent. dirty means still to publish; known stays
            // set, so onConnect can publish the last value again.
            s.value = v;
            s.dirty = true;
            s.known = true;
            any = true;
        }
    }
    // The latest value of each, at most every batch time.
    if (any && !m_valueTimer.isActive()) m_valueTimer.start(kBatchMs);
}

void MqttLink::publishValues() {
    // The dirty marks are left as they are, so nothing is forgotten while the link is down.
    if (!m_connected) return; // published on connect
    for (Series& s : m_series) {
        if (!s.dirty) continue;
        s.dirty = false;
        // 15 digits show 0.1 as 0.1; 17 would show 0.10000000000000001.
        publishNow(s.topic, QByteArray::number(s.value, 'g', 15), 1, true);
    }
}

void MqttLink::ruleFired(const QString& rule, const QByteArray& answer) {
    QByteArray shown;
    AppendPrintable(shown, answer);
    QByteArray json = "{\"rule\":" + JsonText(rule) + ",\"time\":\"" + IsoNowUs() + "\",\"answer\":";
    AppendJsonString(json, shown, m_settings.textUtf8());
    json.append('}');
    // Events go through the queue, unlike values and status: each one counts, so it waits out an
    // outage as long as the queue has room.
    enqueue({m_base + "event/" + TopicSafe(rule).toUtf8(), json, -1, -1});
}

// The connection.

void MqttLink::connectNow() {
    // A handle that exists means an attempt or a connection is under way; a second one would leak
    // the first and its notifiers.
    if (m_mosq || m_stopping) return;
    // The clean start makes the broker forget earlier subscriptions, so onConnect subscribes each
    // time. this comes back as the self argument of the callbacks.
    m_mosq = mosquitto_new(m_clientId.constData(), true, this);
    if (!m_mosq) {
        say(QStringLiteral("MQTT: cannot make a client: %1").arg(LibError(MOSQ_ERR_ERRNO)));
        scheduleRetry();
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttLink::cbConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttLink::cbDisconnect);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttLink::cbPublish);
    mosquitto_message_v5_callback_set(m_mosq, &MqttLink::cbMessage);
    mosquitto_log_callback_set(m_mosq, &MqttLink::cbLog);
    // The broker publishes the will when the connection ends without a proper disconnect, so a
    // crash or a pulled cable still turns the retained status to offline. It is part of the
    // connect packet and so has to be set before connecting.
    const QByteArray willTopic = m_base + "status";
    QByteArray will = statusJson();
    will.replace("\"state\":\"" + m_state + '"', "\"state\":\"offline\"");
    mosquitto_will_set_v5(m_mosq, willTopic.constData(), int(will.size()), will.constData(), 1, true,
                          nullptr);
    if (!m_user.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_user.constData(),
                                  m_password.isEmpty() ? nullptr : m_password.constData());
    if (m_url.tls) {
        const QByteArray ca = QFile::encodeName(m_options.caFile);
        const QByteArray cert = QFile::encodeName(m_options.certFile);
        const QByteArray key = QFile::encodeName(m_options.keyFile);
        // The library needs a CA file or a CA directory; without a file the system's certificates
        // are used. Null for the certificate and key means that the client shows none.
        const int rc = mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(),
                                         ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            say(QStringLiteral("MQTT: TLS files refused: %1").arg(LibError(rc)));
            scheduleRetry();
            return;
        }
        // 1 demands that the broker's certificate is verified; the nulls leave the TLS version and
        // the ciphers at the library's defaults.
        mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
    }
    const QByteArray host = m_url.host.toUtf8();
    // Cleared so that a reason left from an earlier attempt is not reported for this one.
    m_lastLibError.clear();
    m_refusal.clear();
    const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_url.port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        dropConnection(QStringLiteral("MQTT: cannot connect to %1: %2")
                           .arg(m_options.url, LibError(rc)));
        return;
    }
    // The library opens and owns the socket. The notifiers only watch it, so dropConnection
    // deletes them before the handle.
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        dropConnection(QStringLiteral("MQTT: cannot connect to %1").arg(m_options.url));
        return;
    }
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttLink::loopRead);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &MqttLink::loopWrite);
    m_miscTimer.start();
    // Covers everything up to the broker's answer: the TCP connection, the TLS handshake and the
    // MQTT reply. onConnect stops it.
    m_answerTimer.start(kAnswerMs);
}

void MqttLink::updateNotifiers() {
    // A socket is writable nearly all the time, so a write notifier left on with nothing to send
    // would fire without pause and keep the processor busy.
    if (!m_mosq || !m_writeNotifier) return;
    // Until the broker answered, the socket may still be connecting: wait for it to be writable.
    m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq) || !m_connected);
}

void MqttLink::loopRead() {
    if (!m_mosq) return;
    const int fd = mosquitto_socket(m_mosq);
    const int rc = mosquitto_loop_read(m_mosq, 1);
    // The library's callbacks ran inside the call above, so the handle is looked at again before
    // it is used.
    if (!m_mosq) return;
    // The library can close its socket and still return success, so the descriptor is compared
    // too. A refusal is reported first, since it says more than the close that follows it.
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) != fd) {
        QString why;
        if (!m_refusal.isEmpty())
            why = m_refusal; // the broker closes after its refusal
        else if (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET ||
            rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_DUPLICATE_PROPERTY)
            why = QStringLiteral("MQTT: %1 sent what is not MQTT (%2); trying again later")
                      .arg(m_options.url, LibError(rc));
        else if (rc == MOSQ_ERR_TLS)
            why = QStringLiteral("MQTT: TLS with %1 failed%2")
                      .arg(m_options.url,
                           m_lastLibError.isEmpty() ? QString() : QStringLiteral(": ") + m_lastLibError);
        else
            why = QStringLiteral("MQTT: connection to %1 lost: %2")
                      .arg(m_options.url, rc == MOSQ_ERR_SUCCESS ? QStringLiteral("closed") : LibError(rc));
        dropConnection(why);
        return;
    }
    updateNotifiers();
    // Acknowledgements that were just read may have made room for further items.
    pump();
}

void MqttLink::loopWrite() {
    if (!m_mosq) return;
    const int fd = mosquitto_socket(m_mosq);
    // The TLS handshake goes on only in loop_read, whichever way the socket is ready.
    int rc = m_url.tls && !m_connected ? mosquitto_loop_read(m_mosq, 1) : MOSQ_ERR_SUCCESS;
    if (rc == MOSQ_ERR_SUCCESS && m_mosq && mosquitto_socket(m_mosq) == fd)
        rc = mosquitto_loop_write(m_mosq, 1);
    // As in loopRead, callbacks may have run, and a socket that changed counts as lost even
    // without an error code.
    if (!m_mosq) return;
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) != fd) {
        QString why;
        if (rc == MOSQ_ERR_TLS)
            why = QStringLiteral("MQTT: TLS with %1 failed%2")
                      .arg(m_options.url,
                           m_lastLibError.isEmpty() ? QString() : QStringLiteral(": ") + m_lastLibError);
        else
            why = QStringLiteral("MQTT: cannot reach %1: %2").arg(m_options.url, LibError(rc));
        dropConnection(why);
        return;
    }
    updateNotifiers();
}

void MqttLink::dropConnection(const QString& why) {
    // The flag falls first, so that whatever say() or the signal below sets off finds the link
    // down and does not publish on a handle that is gone.
    const bool was = m_connected;
    m_connected = false;
    m_answerTimer.stop();
    m_miscTimer.stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    // What was in flight goes again on the next connection.
    for (Item& item : m_queue) item.mid = 0;
    // Delivery is thus at least once: a batch whose acknowledgement was lost arrives twice, and
    // receivers can tell by its "seq" numbers.
    m_inFlight = 0;
    if (!why.isEmpty() && !m_stopping) say(why);
    if (was) Q_EMIT connectedChanged(false);
    scheduleRetry();
}

void MqttLink::scheduleRetry() {
    if (m_stopping) return;
    // Waits for the present delay and then doubles it for the next time: d, 2d, 4d, up to
    // kRetryMaxMs. A connection the broker accepts sets it back to kRetryFirstMs.
    m_retryTimer.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
}

bool MqttLink::publishNow(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
                          int* mid, const mosquitto_property* props) {
    if (!m_mosq) return false;
    // Success means that the library took the message, not that the broker has it. mid may be null
    // for callers that do not follow the acknowledgement.
    const int rc = mosquitto_publish_v5(m_mosq, mid, topic.constData(), int(payload.size()),
                                        payload.constData(), qos, retain, props);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    say(QStringLiteral("MQTT: not published on %1: %2").arg(QString::fromUtf8(topic), LibError(rc)));
    return false;
}

void MqttLink::onConnect(int rc) {
    m_answerTimer.stop();
    if (rc != 0) {
        const QString why = QStringLiteral("MQTT: refused by %1: %2")
                                .arg(m_options.url, QString::fromUtf8(mosquitto_reason_string(rc)));
        // Dropped once the library is out of its callback.
        m_refusal = why;
        QMetaObject::invokeMethod(this, [this, why] { if (m_mosq) dropConnection(why); }, Qt::QueuedConnection);
        return;
    }
    m_connected = true;
    // Reset here and not on the TCP connection, so a broker that accepts sockets but refuses
    // clients is still tried at growing intervals.
    m_retryMs = kRetryFirstMs;
    m_dropSaid = false;
    m_lastSaid.clear();
    say(QStringLiteral("MQTT: connected to %1, topics under %2")
            .arg(m_options.url, QString::fromUtf8(m_base)));
    // Our own results on cmd/result are not sent back to us.
    const QByteArray commands = m_base + "cmd/+";
    mosquitto_subscribe_v5(m_mosq, nullptr, commands.constData(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    // The port may have been opened before start() listened for changes, and then no signal has
    // moved the state from offline.
    if (m_state == "offline" && m_session.port1.isOpen()) m_state = "online";
    publishStatus();
    // Values known from before are published again, whether or not they changed while the link was
    // down.
    for (Series& s : m_series) s.dirty = s.known;
    publishValues();
    Q_EMIT connectedChanged(true);
    // Queued, so the backlog goes out after the library has left its callback.
    QMetaObject::invokeMethod(this, &MqttLink::pump, Qt::QueuedConnection);
}

void MqttLink::onDisconnect(int) {
    // Handled when loop_read or loop_write come back with the socket gone.
}

void MqttLink::onPublished(int mid) {
    // Status, values and command results are published outside the queue, so their ids match no
    // item and pass through here without effect. Waiting items have id 0, which the library does
    // not give out.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->mid != mid) continue;
        m_queuedBytes -= it->payload.size();
        --m_inFlight;
        m_queue.erase(it);
        break;
    }
    QMetaObject::invokeMethod(this, &MqttLink::pump, Qt::QueuedConnection);
}

void MqttLink::stop(int waitMs) {
    flushBatches();
    if (m_connected) {
        // Published by hand, since a proper disconnect makes the broker discard the will.
        m_state = "offline";
        m_since = IsoNowUs();
        publishStatus();
        // The broker takes what is queued while we wait, within the bound.
        QElapsedTimer clock;
        clock.start();
        while (m_connected && m_mosq && (!m_queue.empty() || mosquitto_want_write(m_mosq)) &&
               clock.elapsed() < waitMs) {
            // Qt's event loop does not run in here, so the queued pump calls from onPublished do
            // not arrive and the socket is driven with mosquitto_loop, up to 10 ms a turn.
            pump();
            mosquitto_loop(m_mosq, 10, 1);
        }
        mosquitto_disconnect_v5(m_mosq, 0, nullptr);
        mosquitto_loop_write(m_mosq, 1);
    }
    // Set before dropConnection, which then reports nothing and plans no retry; connectNow refuses
    // from here on.
    m_stopping = true;
    m_retryTimer.stop();
    dropConnection({});
}

// Commands.

void MqttLink::onMessage(const mosquitto_message* msg, const mosquitto_property* props) {
    const QByteArray topic(msg->topic);
    if (!topic.startsWith(m_base + "cmd/")) return;
    const QString name = QString::fromUtf8(topic.mid(m_base.size() + 4));
    // The subscription cmd/+ covers cmd/result too, so results published there by other clients
    // arrive here and are not commands.
    if (name == QLatin1String("result")) return;
    char* response = nullptr;
    void* corr = nullptr;
    uint16_t corrLen = 0;
    QByteArray responseTopic, correlation;
    // The library allocates these two values with malloc and leaves them to the caller, hence the
    // copies followed by free.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
        responseTopic = response;
        free(response);
    }
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &corr, &corrLen, false)) {
        correlation = QByteArray(static_cast<const char*>(corr), corrLen);
        free(corr);
    }
    const QByteArray payload =
        msg->payloadlen > kMaxCommandBytes
            ? QByteArray()
            : QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen);
    if (msg->payloadlen > kMaxCommandBytes) {
        // The JSON is left open on purpose: answer() or the reply handling adds the closing brace.
        answer("{\"id\":null,\"command\":" + JsonText(name) +
                   ",\"ok\":false,\"error\":\"the command is larger than 64 KiB\"",
               responseTopic, correlation, false);
        return;
    }
    runCommand(name, payload, msg->retain, responseTopic, correlation);
}

void MqttLink::runCommand(const QString& name, const QByteArray& payload, bool retained,
                          const QByteArray& responseTopic, const QByteArray& correlation) {
    QJsonObject obj;
    QString plain;
    QJsonValue id;
    // A payload starting with a brace is read as JSON with named values; anything else is one
    // plain value, so "9600" on cmd/baud does the same as {"baud":9600}.
    if (payload.trimmed().startsWith('{')) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &err);
        obj = doc.object();
        id = obj.value(QStringLiteral("id"));
    } else {
        plain = QString::fromUtf8(payload);
    }
    // The caller's id is echoed in whatever JSON type it came. A QJsonDocument holds just an array
    // or an object, so the id is wrapped and the brackets cut off: 7 becomes [7] and then 7 again.
    // Without an id it is null.
    QByteArray head = "{\"id\":" +
                      (id.isUndefined() || id.isNull()
                           ? QByteArray("null")
                           : QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1)) +
                      ",\"command\":" + JsonText(name);
    const auto fail = [&](const QString& why) {
        answer(head + ",\"ok\":false,\"error\":" + JsonText(why), responseTopic, correlation, false);
    };
    if (!MqttCommandNames().contains(name)) return fail(QStringLiteral("no such command"));
    if (!m_options.allows(name))
        return fail(QStringLiteral("cmd/%1 is not allowed on this copy (mqtt_commands)").arg(name));
    // The broker hands a retained message over on each new subscription, so running it would
    // repeat the command at every reconnect.
    if (retained) return fail(QStringLiteral("a retained command is not run"));
    const QString expires = obj.value(QStringLiteral("expires")).toString();
    if (!expires.isEmpty()) {
        // Compared with this host's clock, so the sender's clock has to agree with it. A time
        // without an offset is read as local time.
        const QDateTime at = QDateTime::fromString(expires, Qt::ISODateWithMs);
        if (!at.isValid()) return fail(QStringLiteral("\"expires\" is no ISO 8601 time"));
        if (at < QDateTime::currentDateTimeUtc())
            return fail(QStringLiteral("expired at %1, not run").arg(expires));
    }
    if (!m_session.port1.isOpen()) return fail(QStringLiteral("the port is not open"));
    const QString tag = QStringLiteral("[mqtt]");
    // Falls back to the plain payload when the key is missing; with a JSON object that is an empty
    // text, which the branches below treat as no value.
    const auto value = [&](const char* key) {
        const QJsonValue v = obj.value(QLatin1String(key));
        return v.isUndefined() ? QJsonValue(plain.trimmed()) : v;
    };
    const auto flag = [&](const char* key, bool& out) {
        const QJsonValue v = value(key);
        if (v.isBool()) { out = v.toBool(); return true; }
        if (v.isDouble()) { out = v.toDouble() != 0; return true; }
        const QString t = v.toString().toLower();
        if (t == QLatin1String("1") || t == QLatin1String("on") || t == QLatin1String("true")) { out = true; return true; }
        if (t == QLatin1String("0") || t == QLatin1String("off") || t == QLatin1String("false")) { out = false; return true; }
        return false;
    };
    if (name == QLatin1String("send")) {
        const QJsonValue v = obj.value(QStringLiteral("text"));
        // Taken untrimmed, unlike the other commands' values, because spaces can be part of what
        // is sent.
        const QString text = v.isUndefined() ? plain : v.toString();
        const SendBytes bytes = m_session.terminal().bytesFor(text, EntryMode::Text, true);
        if (!bytes.ok()) return fail(bytes.error);
        m_session.writeFromClient(bytes.bytes, tag);
        return answer(head + ",\"ok\":true,\"bytes\":" + QByteArray::number(bytes.bytes.size()),
                      responseTopic, correlation, true);
    }
    if (name == QLatin1String("break")) {
        const QJsonValue v = value("ms");
        // No value means 250 ms. A text that is no number reads as 0 and is refused by the range
        // check.
        const int ms = v.isDouble() ? v.toInt() : (v.toString().isEmpty() ? 250 : v.toString().toInt());
        if (ms <= 0 || ms > 10000) return fail(QStringLiteral("a break lasts 1 to 10000 ms"));
        if (!m_session.port1.sendBreak(ms)) return fail(m_session.port1.lastErrorText());
        // \x03 is the marker of a sent line, so the action shows among the sent lines of the log.
        m_session.addLine('\x03' + tag.toLocal8Bit() + " break " + QByteArray::number(ms) + " ms");
        return answer(head + ",\"ok\":true", responseTopic, correlation, true);
    }
    if (name == QLatin1String("dtr") || name == QLatin1String("rts")) {
        bool on = false;
        if (!flag("on", on)) return fail(QStringLiteral("say on or off (true/false, 1/0)"));
        // The session sets both lines in one call, so the one not named is passed its present
        // state.
        const bool rts = name == QLatin1String("rts") ? on : m_session.rtsLine();
        const bool dtr = name == QLatin1String("dtr") ? on : m_session.dtrLine();
        m_session.setModemLines(rts, dtr);
        if (!m_session.port1.lastOk()) return fail(m_session.port1.lastErrorText());
        m_session.addLine('\x03' + tag.toLocal8Bit() + ' ' + name.toUpper().toLatin1() +
                          (on ? " on" : " off"));
        return answer(head + ",\"ok\":true", responseTopic, correlation, false);
    }
    // baud
    const QJsonValue v = value("baud");
    // Reached by any permitted name without a branch above, so a new command needs its own branch
    // before this point.
    const int baud = v.isDouble() ? v.toInt() : v.toString().toInt();
    if (baud <= 0) return fail(QStringLiteral("the baud rate is a positive number"));
    const QString why = m_session.setBaudRate(baud);
    if (!why.isEmpty()) return fail(why);
    m_session.addLine('\x03' + tag.toLocal8Bit() + " baud rate " + QByteArray::number(baud));
    answer(head + ",\"ok\":true", responseTopic, correlation, false);
}

void MqttLink::answer(QByteArray json, const QByteArray& responseTopic,
                      const QByteArray& correlation, bool waitForReply) {
    Pending p{m_base + "cmd/result", responseTopic, correlation, std::move(json), {}};
    // The clock starts after the command was carried out, so reply_ms leaves out the time spent on
    // running it.
    p.sent.start();
    if (waitForReply) {
        m_pending.push_back(std::move(p));
        // A running timer is left alone: it belongs to the oldest command, which expires first.
        if (!m_replyTimer.isActive()) m_replyTimer.start(kReplyWaitMs);
        return;
    }
    p.json.append('}');
    sendResult(p);
}

void MqttLink::sendResult(const Pending& p) {
    // Results are not queued: after an outage the one who asked has probably stopped waiting.
    if (!m_connected) return;
    mosquitto_property* props = nullptr;
    if (!p.correlation.isEmpty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p.correlation.constData(),
                                      uint16_t(p.correlation.size()));
    publishNow(p.topic, p.json, 1, false, nullptr, props);
    if (!p.responseTopic.isEmpty() && p.responseTopic != p.topic) {
        // The response topic comes from the client, and one with wildcards cannot be published to.
        // The result has then still gone out on cmd/result, with the same correlation data.
        if (mosquitto_pub_topic_check2(p.responseTopic.constData(), size_t(p.responseTopic.size())) ==
            MOSQ_ERR_SUCCESS)
            publishNow(p.responseTopic, p.json, 1, false, nullptr, props);
        else
            say(QStringLiteral("MQTT: a command's response topic is no topic to publish to"));
    }
    mosquitto_property_free_all(&props);
    updateNotifiers();
}

// libmosquitto's callbacks, inside its loop calls.

void MqttLink::cbConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    // These run in the thread that calls the loop functions, the one of the notifiers and timers,
    // so the members need no lock.
    static_cast<MqttLink*>(self)->onConnect(rc);
}
void MqttLink::cbDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    static_cast<MqttLink*>(self)->onDisconnect(rc);
}
void MqttLink::cbPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*) {
    static_cast<MqttLink*>(self)->onPublished(mid);
}
void MqttLink::cbMessage(mosquitto*, void* self, const mosquitto_message* msg,
                         const mosquitto_property* props) {
    static_cast<MqttLink*>(self)->onMessage(msg, props);
}
void MqttLink::cbLog(mosquitto*, void* self, int level, const char* text) {
    // Only its errors, for the line that says why (a TLS failure's reason).
    if (level & MOSQ_LOG_ERR) static_cast<MqttLink*>(self)->m_lastLibError = QString::fromUtf8(text);
}
