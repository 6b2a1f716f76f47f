#pragma once
// A copy's session on an MQTT broker, through libmosquitto on the program's
// own event loop: its socket is watched by socket notifiers and a timer
// keeps the connection alive; libmosquitto runs no thread of its own.
//
// Topics, under quillon/v1/<host>/<port>/ (<port> the device's by-id name
// where it has one, else its name; both made topic-safe):
//   status            retained, QoS 1, JSON; the last will says "offline"
//   rx/lines tx/lines JSON arrays of lines, at most every 50 ms or 64 KiB;
//                     received and system lines on rx, sent lines on tx
//   rx/backfill       lines the queue lost while the broker was away, read
//                     again from the hourly text log
//   rx/raw            received chunks as they came (when asked)
//   value/<series>    retained, QoS 1, the graph series' latest numbers
//   event/<rule>      QoS 1, an answer rule that fired, with its answer
//   cmd/<name>        commands to the port, when allowed; answered on
//                     cmd/result (and on an MQTT 5 response topic)
//
// Rules callers rely on:
//  - The logs never wait for the broker: lines are queued and published as
//    the broker takes them, QoS 1, kept until it acknowledged them. A queue
//    grown past its bound loses its oldest lines, counted; once the broker is
//    back and the queue is empty, they are read again from the text log and
//    published on rx/backfill, paced, with their numbers.
//  - Every line of the text log has its number (SequenceLog), so a restart
//    goes on where the last run ended.
//  - A broker that cannot be reached is tried again after 1 s, then twice as
//    long each time, up to 30 s; each kind of failure is said once in a line
//    of the session until a connection succeeds.
//  - No command runs unless its name is in the allow-list; a retained
//    command, or one whose "expires" time is past, never runs.
#include "core/session/mqttoptions.h"
#include "core/fleet/sequencelog.h"
#include "core/graph/graphparse.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

class LiveSettings;
class QSocketNotifier;
class Session;
struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

class MqttLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 50;
    static constexpr qsizetype kBatchBytes = 64 * 1024;
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMaxMs = 30000;
    // A broker that took the connection but sent no CONNACK by then is given up.
    static constexpr int kAnswerMs = 5000;
    // A command's reply time is waited for this long.
    static constexpr int kReplyWaitMs = 2000;

    MqttLink(Session& session, const LiveSettings& settings, MqttOptions options,
             QObject* parent = nullptr);
    ~MqttLink() override;

    // Checks the options and starts connecting; false with the reason in
    // error() when refused (no broker URL, a plain connection to an address
    // other hosts reach, an unreadable password file).
    bool start();
    // Says "offline" and disconnects, waiting up to waitMs for the broker to
    // take what is queued.
    void stop(int waitMs = 1000);

    QString error() const { return m_error; }
    QString topicBase() const { return QString::fromUtf8(m_base); }
    bool connected() const { return m_connected; }
    qint64 nextSeq() const { return m_nextSeq; }
    qint64 droppedLines() const { return m_droppedLines; }
    qint64 queuedBytes() const { return m_queuedBytes; }
    // The graph's series items ("Col2, Float, 0000FF"), published on value/.
    void setSeries(const QStringList& items);
    // An answer rule fired and sent its answer.
    void ruleFired(const QString& rule, const QByteArray& answer);

Q_SIGNALS:
    // A line about the connection that the user should see (also in the log).
    void notice(const QString& text);
    void connectedChanged(bool on);

private:
    struct Item {
        QByteArray topic;
        QByteArray payload;
        qint64 firstSeq = -1; // lines held, or -1
        qint64 lastSeq = -1;
        int mid = 0;          // in flight as this message id
    };
    struct Pending {          // a command result waiting for the device's reply
        QByteArray topic, responseTopic, correlation, json;
        QElapsedTimer sent;
    };

    void onTextBatch(const QByteArray& batch, const QByteArray& markers);
    void flushBatches();
    void enqueue(Item item);
    void pump();
    void pumpBackfill();
    void connectNow();
    void dropConnection(const QString& why);
    void scheduleRetry();
    void say(const QString& text, bool once = true);
    void updateNotifiers();
    void loopRead();
    void loopWrite();
    void publishStatus();
    void publishValues();
    bool publishNow(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
                    int* mid = nullptr, const mosquitto_property* props = nullptr);
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onPublished(int mid);
    void onMessage(const mosquitto_message* msg, const mosquitto_property* props);
    void runCommand(const QString& name, const QByteArray& payload, bool retained,
                    const QByteArray& responseTopic, const QByteArray& correlation);
    void answer(QByteArray json, const QByteArray& responseTopic, const QByteArray& correlation,
                bool waitForReply);
    void sendResult(const Pending& p);
    void onReceived(const QByteArray& chunk);
    void onRawLine(const QByteArray& line);
    QByteArray statusJson() const;
    void setState(const char* state);

    static void cbConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void cbDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void cbPublish(mosquitto*, void* self, int mid, int rc, const mosquitto_property*);
    static void cbMessage(mosquitto*, void* self, const mosquitto_message*, const mosquitto_property*);
    static void cbLog(mosquitto*, void* self, int level, const char* text);

    Session& m_session;
    const LiveSettings& m_settings;
    MqttOptions m_options;
    MqttUrl m_url;
    QByteArray m_user, m_password;
    QString m_error;
    QByteArray m_base; // "quillon/v1/<host>/<port>/"
    QByteArray m_clientId;
    QString m_device, m_byId;

    mosquitto* m_mosq = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_miscTimer;
    QTimer m_answerTimer;
    QTimer m_retryTimer;
    int m_retryMs = kRetryFirstMs;
    bool m_connected = false;
    bool m_stopping = false;
    QString m_lastSaid;
    QString m_lastLibError;
    QString m_refusal; // the broker's CONNACK refusal, until it closes // libmosquitto's own last error text (TLS reasons)

    // Lines.
    SequenceLog m_seqLog;
    qint64 m_nextSeq = 1;
    QString m_lastTextLog; // the text log the last batch went to
    QByteArray m_rx, m_tx; // JSON arrays being filled
    qint64 m_rxFirst = -1, m_rxLast = -1, m_txFirst = -1, m_txLast = -1;
    QTimer m_batchTimer;
    std::deque<Item> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_queueLimit = 64LL << 20;
    int m_inFlight = 0;
    qint64 m_droppedLines = 0;
    qint64 m_droppedOther = 0;
    bool m_dropSaid = false;
    std::vector<std::pair<qint64, qint64>> m_lost; // line ranges to backfill
    QTimer m_backfillTimer;
    qint64 m_backfilled = 0;

    // Status and values.
    QByteArray m_state = "offline";
    QByteArray m_since;
    qint64 m_bytesReceived = 0;
    struct Series {
        GraphSeries series;
        QByteArray topic;
        double value = 0;
        bool dirty = false;
        bool known = false; // a line gave it a number
    };
    std::vector<Series> m_series;
    GraphNumberFormat m_format = GraphNumberFormat::fromLocale();
    QTimer m_valueTimer;

    // Commands.
    std::deque<Pending> m_pending;
    QTimer m_replyTimer;
};
