#pragma once
// Where and how a copy publishes to an MQTT broker: the broker's URL, TLS
// files, the login, and which commands from the broker may run. Read from the
// copy's settings section (f_settings_<n>), with --mqtt URL on top for a run.
//
//   mqtt_url=mqtt://HOST[:PORT] | mqtts://HOST[:PORT]   (1883 / 8883)
//   mqtt_ca_file, mqtt_cert_file, mqtt_key_file          TLS, PEM files
//   mqtt_user, mqtt_password_file                         the password is read
//                                                         from the file, never
//                                                         stored in settings
//   mqtt_any_address=1   plain mqtt:// to an address other hosts reach
//   mqtt_commands=send,break,dtr,rts,baud               the allow-list; empty:
//                                                         no command runs
//   mqtt_raw=1           received chunks on rx/raw too
//   mqtt_queue_mb=64     what waits for the broker while it is away
#include <QString>
#include <QStringList>

class SettingsSnapshot;

struct MqttUrl {
    bool tls = false;
    QString host;
    int port = 0;
    QString error; // why the text is no broker URL; empty when it is one
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; an IPv6 host in brackets.
MqttUrl ParseMqttUrl(const QString& text);

struct MqttOptions {
    QString url;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    QString passwordFile;
    bool anyAddress = false;
    QStringList commands; // allowed: "send", "break", "dtr", "rts", "baud"
    bool raw = false;
    int queueMb = 64;

    bool enabled() const { return !url.trimmed().isEmpty(); }
    bool allows(const QString& command) const { return commands.contains(command); }
};

// The command names a copy may allow.
const QStringList& MqttCommandNames();

MqttOptions LoadMqttOptions(const SettingsSnapshot& ini, int instance);
// The allow-list as stored: names separated by commas or spaces; unknown
// names are left out and said in `leftOut`.
QStringList ParseMqttCommands(const QString& text, QString* leftOut = nullptr);

// A piece of a topic from a free text (a device or host name): characters
// other than letters, digits, '.', '-' and '_' become '_', so no '+', '#',
// '/' or NUL reaches a topic; at most 64 characters; never empty.
QString TopicSafe(const QString& text);
