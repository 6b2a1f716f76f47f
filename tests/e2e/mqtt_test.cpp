// The headless logger publishing to a real Mosquitto broker started here on
// loopback, with mosquitto_sub and mosquitto_pub as the other side and the
// device on a pseudo-terminal.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>
#include <map>
#include <set>

namespace {

quint16 FreePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool RunTool(const QString& program, const QStringList& args, const QString& dir = {}) {
    QProcess p;
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool RunTool(const char* program, std::initializer_list<const char*> args, const QString& dir) {
    QStringList list;
    for (const char* a : args) list << QString::fromLatin1(a);
    return RunTool(QString::fromLatin1(program), list, dir);
}

// A broker of its own: a free loopback port, a config file in a temporary folder.
class Broker {
public:
    Broker() : m_port(FreePort()) {}
    ~Broker() { stop(); }
    QString dir() const { return m_dir.path(); }
    quint16 port() const { return m_port; }
    QString url(const char* scheme = "mqtt") const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }
    // Lines for the listener (TLS files, a password file).
    bool start(const QByteArray& listenerLines = "allow_anonymous true\n") {
        QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Started as root it would become user mosquitto, who cannot read this folder.
        const passwd* me = ::getpwuid(::getuid());
        conf.write("user " + QByteArray(me ? me->pw_name : "root") + "\nlistener " +
                   QByteArray::number(m_port) + " 127.0.0.1\n" + listenerLines +
                   "persistence true\npersistence_location " + QFile::encodeName(m_dir.path()) +
                   "/\nmax_queued_messages 0\nmax_queued_bytes 0\n");
        conf.close();
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        if (!m_proc.waitForStarted(5000)) return false;
        return WaitFor([this] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            return s.waitForConnected(200);
        }, 5000);
    }
    // SIGTERM: the broker saves its sessions, so a subscriber's queue survives a restart.
    void stop() {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.terminate();
        m_proc.waitForFinished(5000);
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_proc;
};

// mosquitto_sub on everything Quillon publishes, with a persistent session
// so that it misses nothing across a broker restart.
class Subscriber {
public:
    explicit Subscriber(const Broker& b, const QString& topic = QStringLiteral("quillon/#")) {
        m_proc.start(QStringLiteral("mosquitto_sub"),
                     {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(b.port()), QStringLiteral("-V"), QStringLiteral("5"),
                      QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-c"),
                      QStringLiteral("-i"), QStringLiteral("sub%1-%2").arg(b.port()).arg(++s_count),
                      QStringLiteral("-x"), QStringLiteral("600"),
                      QStringLiteral("-t"), topic, QStringLiteral("-F"), QStringLiteral("%t|%D|%p")});
        m_proc.waitForStarted(5000);
    }
    ~Subscriber() {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
    // Messages so far as topic, correlation data, payload.
    struct Message {
        QByteArray topic, correlation, payload;
    };
    QList<Message> messages() {
        m_text += m_proc.readAllStandardOutput();
        QList<Message> out;
        for (const QByteArray& line : m_text.split('\n')) {
            const qsizetype a = line.indexOf('|');
            const qsizetype b = a < 0 ? -1 : line.indexOf('|', a + 1);
            if (b < 0) continue;
            out.append({line.left(a), line.mid(a + 1, b - a - 1), line.mid(b + 1)});
        }
        return out;
    }
    QList<Message> on(const QByteArray& suffix) {
        QList<Message> out;
        for (const Message& m : messages())
            if (m.topic.endsWith(suffix)) out.append(m);
        return out;
    }
    // seq -> text of every line on rx/lines, tx/lines and rx/backfill;
    // `repeats` counts numbers seen again within one topic's stream.
    std::map<qint64, QString> lines(const QList<QByteArray>& suffixes, int* repeats = nullptr) {
        std::map<qint64, QString> out;
        for (const QByteArray& suffix : suffixes)
            for (const Message& m : on(suffix))
                for (const QJsonValue v : QJsonDocument::fromJson(m.payload).array()) {
                    const qint64 seq = v[QLatin1String("seq")].toInteger();
                    if (out.count(seq) && repeats) ++*repeats;
                    out[seq] = v[QLatin1String("text")].toString();
                }
        return out;
    }
    bool waitForSeq(qint64 seq, int timeoutMs = 20000) {
        return WaitFor([&] {
            const auto l = lines({"/rx/lines", "/tx/lines", "/rx/backfill"});
            return !l.empty() && l.rbegin()->first >= seq;
        }, timeoutMs);
    }
    QByteArray lastStatus() {
        const QList<Message> s = on("/status");
        return s.isEmpty() ? QByteArray() : s.last().payload;
    }

private:
    static inline int s_count = 0; // client ids of their own
    QProcess m_proc;
    QByteArray m_text;
};

// The text log's lines as the numbers count them, 1 first.
QList<QString> LogTexts(const QuillonProcess& q) {
    QList<QString> out;
    for (const QByteArray& p : q.payloads()) out << QString::fromLatin1(p);
    return out;
}

bool Publish(const Broker& b, const QByteArray& topicSuffix, const QByteArray& payload,
             const QStringList& extra = {}) {
    return RunTool(QStringLiteral("mosquitto_pub"),
               QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(b.port()), QStringLiteral("-V"), QStringLiteral("5"),
                           QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                           QString::fromUtf8(topicSuffix), QStringLiteral("-m"),
                           QString::fromUtf8(payload)} +
                   extra);
}

class Mqtt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        q.separateChannels();
    }
    void start(const QStringList& settings = {}, bool wait = true) {
        q.setSettings(QStringList{QStringLiteral("mqtt_url=") + broker.url(),
                                  QStringLiteral("crlf_one_line=1")} +
                      settings);
        ASSERT_TRUE(q.start({QStringLiteral("--headless"), device.isEmpty() ? dev.slavePath() : device,
                             QStringLiteral("--quiet")}));
        // A restart finds the line of the run before in the log: count them.
        if (wait)
            ASSERT_TRUE(WaitFor([&] { return q.textLog().count("MQTT: connected") > connects; }, 20000))
                << q.standardError().constData();
        connects = int(q.textLog().count("MQTT: connected"));
    }
    // The topic base, from the connected line.
    QByteArray base() {
        const QByteArray log = q.textLog();
        const qsizetype at = log.indexOf("topics under ");
        return at < 0 ? QByteArray() : log.mid(at + 13, log.indexOf('\r', at) - at - 13);
    }
    PtyPair dev;
    QuillonProcess q;
    Broker broker;
    int connects = 0;
    QString device; // the pty's own name unless set
};

QByteArray Numbered(int from, int to) {
    QByteArray d;
    for (int i = from; i <= to; ++i) d += "line " + QByteArray::number(i) + " {" + QByteArray(i % 37, 'x') + "\"\\\r\n";
    return d;
}

TEST_F(Mqtt, EveryLineInOrderWithTheTextLogsTextAndNumbersWithoutAGap) {
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker);
    start();
    ASSERT_TRUE(dev.write(Numbered(1, 3000)));
    ASSERT_TRUE(q.waitForLog("line 3000 "));
    const qsizetype logged = LogTexts(q).size();
    ASSERT_TRUE(sub.waitForSeq(logged)) << q.standardError().constData();
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);

    // Each topic's batches in order, the numbers of both together without a gap.
    std::vector<qint64> order;
    for (const auto& m : sub.on("/rx/lines"))
        for (const QJsonValue v : QJsonDocument::fromJson(m.payload).array()) {
            order.push_back(v[QLatin1String("seq")].toInteger());
            EXPECT_EQ(v[QLatin1String("time")].toString().size(), 27) << "ISO 8601 with microseconds";
        }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    const auto lines = sub.lines({"/rx/lines", "/tx/lines"});
    const QList<QString> texts = LogTexts(q);
    ASSERT_GE(lines.size(), size_t(logged));
    qint64 seq = 1;
    for (const auto& [n, text] : lines) {
        ASSERT_EQ(n, seq) << "a gap";
        ASSERT_LT(n - 1, texts.size());
        EXPECT_EQ(text, texts[n - 1]) << n;
        ++seq;
    }
    // Retained status: online while monitoring, offline after a stop.
    EXPECT_TRUE(sub.on("/status").first().payload.contains("\"state\":\"online\""));
    EXPECT_TRUE(WaitFor([&] { return sub.lastStatus().contains("\"state\":\"offline\""); }))
        << sub.lastStatus().constData();
}

TEST_F(Mqtt, BrokerAwayAndBackEveryLineOnceAfterTheBackfill) {
    ASSERT_TRUE(broker.start());
    auto sub = std::make_unique<Subscriber>(broker);
    // A small queue, so the outage overflows it.
    start({QStringLiteral("mqtt_queue_mb=1")});
    ASSERT_TRUE(dev.write(Numbered(1, 2000)));
    ASSERT_TRUE(q.waitForLog("line 2000 "));
    ASSERT_TRUE(sub->waitForSeq(LogTexts(q).size()));
    broker.stop();
    // About 2.6 MB of lines while it is away: twice the queue as JSON.
    ASSERT_TRUE(dev.write(Numbered(2001, 40000)));
    ASSERT_TRUE(q.waitForLog("line 40000 ", 30000));
    ASSERT_TRUE(q.waitForLog("the queue for the broker is full"));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(dev.write(Numbered(40001, 40100)));
    ASSERT_TRUE(q.waitForLog("line 40100 "));
    ASSERT_TRUE(q.waitForLog("MQTT: backfill done", 30000)) << q.standardError().constData();
    const qsizetype logged = LogTexts(q).size();
    ASSERT_TRUE(sub->waitForSeq(logged, 30000));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);

    const auto lines = sub->lines({"/rx/lines", "/tx/lines", "/rx/backfill"});
    const QList<QString> texts = LogTexts(q);
    ASSERT_FALSE(sub->on("/rx/backfill").isEmpty());
    EXPECT_FALSE(QJsonDocument::fromJson(sub->on("/rx/backfill").first().payload).isNull())
        << sub->on("/rx/backfill").first().payload.left(400).constData();
    qint64 seq = 1;
    for (const auto& [n, text] : lines) {
        ASSERT_EQ(n, seq) << "line " << seq << " never arrived";
        EXPECT_EQ(text, texts[n - 1]) << n;
        ++seq;
    }
    EXPECT_GE(seq - 1, logged);
    // The text log lost nothing while the broker was away.
    for (int i : {1, 2001, 20000, 40000, 40100})
        EXPECT_TRUE(texts.contains(QStringLiteral("line %1 {%2\"\\").arg(i).arg(QString(i % 37, QLatin1Char('x')))))
            << i;
}

TEST_F(Mqtt, KillNineLeavesOfflineAndARestartGoesOnCounting) {
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker);
    // A killed logger leaves its pty exclusive: the restart finds a new one
    // behind the same link, as a replugged adapter would be.
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("ttyLogger"));
    ASSERT_TRUE(QFile::link(dev.slavePath(), link));
    device = link;
    start();
    ASSERT_TRUE(dev.write("a\r\nb\r\n"));
    ASSERT_TRUE(q.waitForLog("> b"));
    const qsizetype first = LogTexts(q).size();
    ASSERT_TRUE(sub.waitForSeq(first));
    ::kill(pid_t(q.pid()), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return sub.lastStatus().contains("\"state\":\"offline\""); }, 10000));
    q.waitForExitCode(5000);

    PtyPair again;
    ASSERT_TRUE(QFile::remove(link) && QFile::link(again.slavePath(), link));
    start();
    ASSERT_TRUE(WaitFor([&] { return sub.lastStatus().contains("\"state\":\"online\""); }, 10000));
    ASSERT_TRUE(again.write("c\r\n"));
    ASSERT_TRUE(q.waitForLog("> c"));
    const qsizetype all = LogTexts(q).size();
    ASSERT_TRUE(sub.waitForSeq(all));
    int repeats = 0;
    const auto lines = sub.lines({"/rx/lines", "/tx/lines"}, &repeats);
    EXPECT_EQ(repeats, 0);
    EXPECT_EQ(lines.size(), size_t(all));
    EXPECT_EQ(lines.rbegin()->first, all);
    EXPECT_EQ(lines.rbegin()->second, QStringLiteral("c"));
}

TEST_F(Mqtt, CommandsRunOnlyWhenAllowedAndNotOnceExpired) {
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker);
    start();
    const QByteArray modbus = "{#01}{#03}{#00}{#00}{#00}{#0A}{crc16modbus}";
    ASSERT_TRUE(Publish(broker, base() + "cmd/send", "{\"id\":\"n1\",\"text\":\"" + modbus + "\"}"));
    ASSERT_TRUE(WaitFor([&] { return !sub.on("/cmd/result").isEmpty(); }, 10000));
    const QByteArray refused = sub.on("/cmd/result").first().payload;
    EXPECT_TRUE(refused.contains("\"id\":\"n1\"") && refused.contains("\"ok\":false") &&
                refused.contains("not allowed"))
        << refused.constData();
    EXPECT_EQ(dev.read(1, 300), QByteArray());
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);

    start({QStringLiteral("mqtt_commands=send")});
    ASSERT_TRUE(Publish(broker, base() + "cmd/send", "{\"id\":\"s1\",\"text\":\"" + modbus + "\"}",
                        {QStringLiteral("-D"), QStringLiteral("publish"), QStringLiteral("response-topic"),
                         QStringLiteral("answers/me"), QStringLiteral("-D"), QStringLiteral("publish"),
                         QStringLiteral("correlation-data"), QStringLiteral("c42")}));
    // CRC-16/MODBUS of 01 03 00 00 00 0A, low byte first, then the line end (CR).
    EXPECT_EQ(dev.read(9, 5000), QByteArray::fromHex("01030000000AC5CD0D"));
    ASSERT_TRUE(dev.write("OK\r\n"));
    Subscriber answers(broker, QStringLiteral("answers/#"));
    ASSERT_TRUE(WaitFor([&] { return sub.on("/cmd/result").size() >= 2; }, 10000));
    const auto result = sub.on("/cmd/result").last();
    const QJsonObject r = QJsonDocument::fromJson(result.payload).object();
    EXPECT_EQ(r[QLatin1String("id")].toString(), QStringLiteral("s1"));
    EXPECT_TRUE(r[QLatin1String("ok")].toBool()) << result.payload.constData();
    EXPECT_TRUE(r[QLatin1String("reply_ms")].isDouble()) << result.payload.constData();
    EXPECT_EQ(result.correlation, QByteArray("c42"));
    ASSERT_TRUE(q.waitForLog("[mqtt] {#01}{#03}{#00}{#00}{#00}{#0A}"));

    // Past its time: answered, never sent.
    ASSERT_TRUE(Publish(broker, base() + "cmd/send",
                        "{\"id\":\"e1\",\"text\":\"late\",\"expires\":\"2020-01-01T00:00:00Z\"}"));
    ASSERT_TRUE(WaitFor([&] { return sub.on("/cmd/result").size() >= 3; }, 10000));
    EXPECT_TRUE(sub.on("/cmd/result").last().payload.contains("expired"));
    // Allowed only send: the others are refused.
    ASSERT_TRUE(Publish(broker, base() + "cmd/baud", "{\"id\":\"b1\",\"baud\":9600}"));
    ASSERT_TRUE(WaitFor([&] { return sub.on("/cmd/result").size() >= 4; }, 10000));
    EXPECT_TRUE(sub.on("/cmd/result").last().payload.contains("not allowed"));
    EXPECT_EQ(dev.read(1, 300), QByteArray());

    // A thousand at once: each answered, and the port's lines still logged.
    QByteArray many;
    for (int i = 0; i < 1000; ++i) many += "{\"id\":" + QByteArray::number(i) + ",\"baud\":9600}\n";
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(broker.port()), QStringLiteral("-q"), QStringLiteral("1"),
               QStringLiteral("-t"), QString::fromUtf8(base() + "cmd/baud"), QStringLiteral("-l")});
    ASSERT_TRUE(pub.waitForStarted());
    pub.write(many);
    pub.closeWriteChannel();
    ASSERT_TRUE(dev.write("during\r\n"));
    ASSERT_TRUE(q.waitForLog("> during"));
    ASSERT_TRUE(pub.waitForFinished(20000));
    ASSERT_TRUE(WaitFor([&] { return sub.on("/cmd/result").size() >= 1004; }, 20000))
        << sub.on("/cmd/result").size();
    EXPECT_TRUE(sub.on("/cmd/result").last().payload.contains("\"id\":999,"));
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
}

TEST_F(Mqtt, GraphValuesRawChunksAndAnswerRuleEvents) {
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker);
    start({QStringLiteral("count=1"), QStringLiteral("li0=Col1, Float, 0000FF"),
           QStringLiteral("mqtt_raw=1"), QStringLiteral("answer_rules_on=1"),
           QStringLiteral("answer_rules=1"), QStringLiteral("answer_rule0_when=ping*"),
           QStringLiteral("answer_rule0_send=pong")});
    ASSERT_TRUE(dev.write("t 21.5 x\r\n"));
    ASSERT_TRUE(WaitFor([&] { return !sub.on("/value/Col1").isEmpty(); }, 10000));
    // Only numbers a line gave: no 0 before the first.
    EXPECT_EQ(sub.on("/value/Col1").first().payload, QByteArray("21.5"));
    ASSERT_TRUE(WaitFor([&] { return !sub.on("/rx/raw").isEmpty(); }, 10000));
    EXPECT_EQ(sub.on("/rx/raw").first().payload, QByteArray("t 21.5 x\r"));
    ASSERT_TRUE(dev.write("ping\r\n"));
    EXPECT_EQ(dev.read(5, 5000), QByteArray("pong\r"));
    ASSERT_TRUE(WaitFor([&] { return !sub.on("/event/answer_1").isEmpty(); }, 10000));
    EXPECT_TRUE(sub.on("/event/answer_1").first().payload.contains("\"answer\":\"pong{#0D}\""))
        << sub.on("/event/answer_1").first().payload.constData();
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
}

// Test certificates: a CA, a broker certificate for 127.0.0.1 that is valid
// and one that expired yesterday.
struct Certificates {
    QTemporaryDir dir;
    bool make() {
        const QString d = dir.path();
        QFile ext(d + QStringLiteral("/ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        const char* o = "openssl";
        return RunTool(o, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                       "ca.pem", "-days", "2", "-subj", "/CN=quillon test CA"}, d) &&
               RunTool(o, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "s.key", "-out", "s.csr",
                       "-subj", "/CN=127.0.0.1"}, d) &&
               RunTool(o, {"x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "good.pem", "-days", "2", "-extfile", "ext"}, d) &&
               RunTool(o, {"x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "old.pem", "-days", "-1", "-extfile", "ext"}, d);
    }
    QByteArray listener(const char* cert) const {
        const QByteArray d = QFile::encodeName(dir.path());
        return "allow_anonymous true\ncafile " + d + "/ca.pem\ncertfile " + d + '/' + cert +
               "\nkeyfile " + d + "/s.key\n";
    }
};

TEST_F(Mqtt, TlsWithTheTestCaPublishes) {
    Certificates certs;
    ASSERT_TRUE(certs.make());
    ASSERT_TRUE(broker.start(certs.listener("good.pem")));
    q.setSettings({QStringLiteral("mqtt_url=") + broker.url("mqtts"),
                   QStringLiteral("mqtt_ca_file=") + certs.dir.path() + QStringLiteral("/ca.pem")});
    ASSERT_TRUE(q.start({QStringLiteral("--headless"), dev.slavePath(), QStringLiteral("--quiet")}));
    ASSERT_TRUE(q.waitForLog("MQTT: connected")) << q.standardError().constData();
    ASSERT_EQ(q.signalAndWait(SIGTERM), 0);
}

// A peer that takes the connection and never answers, or answers garbage.
class BadServer : public QTcpServer {
public:
    explicit BadServer(QByteArray reply) : m_reply(std::move(reply)) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                if (!m_reply.isEmpty()) s->write(m_reply);
        });
    }

private:
    QByteArray m_reply;
};

TEST_F(Mqtt, BadPeersGetOneLineEachWhileMonitoringGoesOn) {
    Certificates certs;
    ASSERT_TRUE(certs.make());
    const QString pwFile = certs.dir.path() + QStringLiteral("/passwords");
    ASSERT_TRUE(RunTool(QStringLiteral("mosquitto_passwd"),
                        {QStringLiteral("-b"), QStringLiteral("-c"), pwFile, QStringLiteral("logger"),
                         QStringLiteral("right")}));
    QFile wrong(certs.dir.path() + QStringLiteral("/wrong"));
    wrong.open(QIODevice::WriteOnly);
    wrong.write("not it\n");
    wrong.close();

    struct Row {
        const char* name;
        const char* expected; // in the one line said
    };
    const Row rows[] = {
        {"silent", "gave no MQTT answer"},
        {"garbage", "sent what is not MQTT"},
        {"password", "refused by"},
        {"expired", "TLS with"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyPair port;
        QuillonProcess p;
        p.separateChannels();
        Broker b;
        const QByteArray name(row.name);
        std::unique_ptr<BadServer> server;
        QStringList settings;
        if (name == "silent" || name == "garbage") {
            server = std::make_unique<BadServer>(name == "garbage" ? QByteArray("\x20\x02garbage\xff\xff\xff\xff", 13)
                                                                   : QByteArray());
            settings << QStringLiteral("mqtt_url=mqtt://127.0.0.1:%1").arg(server->serverPort());
        } else if (name == "password") {
            ASSERT_TRUE(b.start("allow_anonymous false\npassword_file " + QFile::encodeName(pwFile) + '\n'));
            settings << QStringLiteral("mqtt_url=") + b.url() << QStringLiteral("mqtt_user=logger")
                     << QStringLiteral("mqtt_password_file=") + wrong.fileName();
        } else {
            ASSERT_TRUE(b.start(certs.listener("old.pem")));
            settings << QStringLiteral("mqtt_url=") + b.url("mqtts")
                     << QStringLiteral("mqtt_ca_file=") + certs.dir.path() + QStringLiteral("/ca.pem");
        }
        p.setSettings(settings);
        ASSERT_TRUE(p.start({QStringLiteral("--headless"), port.slavePath(), QStringLiteral("--quiet")}));
        ASSERT_TRUE(WaitFor([&] { return p.standardError().contains(row.expected); }, 15000))
            << p.standardError().constData();
        // Monitoring and the logs go on while it tries again.
        ASSERT_TRUE(port.write("still here\r\n"));
        ASSERT_TRUE(p.waitForLog("> still here"));
        WaitFor([] { return false; }, name == "silent" ? 100 : 3500); // a retry or two
        EXPECT_EQ(p.standardError().count(row.expected), 1) << p.standardError().constData();
        EXPECT_FALSE(p.textLog().contains("right") || p.standardError().contains("not it"));
        ASSERT_EQ(p.signalAndWait(SIGTERM), 0);
    }
}

TEST(MqttRefused, APlainConnectionToOtherHostsOrABadUrlIsRefused) {
    PtyPair port;
    struct Row {
        QStringList args;
        int status;
        const char* said;
    };
    const Row rows[] = {
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://192.0.2.1")}, 1, "not a loopback address"},
        {{QStringLiteral("--mqtt"), QStringLiteral("http://127.0.0.1")}, 2, "is no broker URL"},
        {{QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:99999")}, 2, "is no broker URL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(QLatin1Char(' ')).toStdString());
        QuillonProcess p;
        p.separateChannels();
        ASSERT_TRUE(p.start(QStringList{QStringLiteral("--headless"), port.slavePath()} + row.args));
        EXPECT_EQ(p.waitForExitCode(10000), row.status);
        EXPECT_TRUE(p.standardError().contains(row.said) || p.standardOutput().contains(row.said))
            << p.standardError().constData();
    }
}

} // namespace
