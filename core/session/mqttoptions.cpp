/*
 * Turns the texts of a settings section into MQTT options, and cleans free text for use in a
 * topic. LoadMqttOptions takes the URL as text only; ParseMqttUrl checks it separately and reports
 * a problem in the result's error. The command list passes through ParseMqttCommands, which lets
 * through only names from MqttCommandNames, so an empty or wholly unknown list allows nothing.
 */
#include "core/session/mqttoptions.h"

#include "core/settings/settingsstore.h"

#include <QRegularExpression>

#include <algorithm>

// Callers must look at error before using the other fields, which may be partly filled when
// parsing fails.
MqttUrl ParseMqttUrl(const QString& text) {
    MqttUrl u;
    const QString t = text.trimmed();
    const auto fail = [&u, &t](const QString& why) {
        u.error = QStringLiteral("\"%1\" is no broker URL: %2").arg(t, why);
        return u;
    };
    QString rest;
    // The scheme is matched in lower case only.
    if (t.startsWith(QLatin1String("mqtts://"))) {
        u.tls = true;
        rest = t.mid(8);
    } else if (t.startsWith(QLatin1String("mqtt://"))) {
        rest = t.mid(7);
    } else {
        return fail(QStringLiteral("write mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"));
    }
    // One closing slash is accepted; a second one is caught by the next check as a path.
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@')))
        return fail(QStringLiteral("only a host and a port go there (the login is set apart)"));
    u.port = u.tls ? 8883 : 1883;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) return fail(QStringLiteral("the IPv6 address lacks its ']'"));
        // For "[::1]:1884" the bracket closes at index 4, so the host is "::1" and ":1884" is left
        // for the port.
        u.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (after.startsWith(QLatin1Char(':')))
            portText = after.mid(1);
        else if (!after.isEmpty())
            return fail(QStringLiteral("a port follows the address after ':'"));
    } else {
        // First and last colon differ when there are several, as in "::1:1883", where host and
        // port can't be told apart.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0 && rest.indexOf(QLatin1Char(':')) != colon)
            return fail(QStringLiteral("an IPv6 address goes in brackets, as [::1]:1883"));
        u.host = colon >= 0 ? rest.left(colon) : rest;
        if (colon >= 0) portText = rest.mid(colon + 1);
    }
    if (u.host.isEmpty()) return fail(QStringLiteral("the host is missing"));
    if (!portText.isNull()) {
        bool ok = false;
        const uint n = portText.toUInt(&ok);
        if (!ok || n == 0 || n > 65535) return fail(QStringLiteral("the port is a number from 1 to 65535"));
        u.port = int(n);
    }
    return u;
}

const QStringList& MqttCommandNames() {
    static const QStringList names{QStringLiteral("send"), QStringLiteral("break"),
                                   QStringLiteral("dtr"), QStringLiteral("rts"),
                                   QStringLiteral("baud")};
    return names;
}

// Case and repeats don't matter, and the order of first mention is kept: "Send, foo baud,send"
// gives send and baud, with foo named in leftOut. When nothing is unknown, leftOut is set to an
// empty text.
QStringList ParseMqttCommands(const QString& text, QString* leftOut) {
    QStringList out;
    QStringList unknown;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const QString name = part.toLower();
        if (MqttCommandNames().contains(name)) {
            if (!out.contains(name)) out << name;
        } else {
            unknown << part;
        }
    }
    if (leftOut)
        *leftOut = unknown.isEmpty() ? QString()
                                     : QStringLiteral("MQTT commands left out, not known: %1")
                                           .arg(unknown.join(QStringLiteral(", ")));
    return out;
}

MqttOptions LoadMqttOptions(const SettingsSnapshot& ini, int instance) {
    const QString section = QStringLiteral("f_settings_") + QString::number(instance);
    const auto text = [&](const char* key) {
        return ini.readString(section, QLatin1String(key), QString()).trimmed();
    };
    MqttOptions o;
    o.url = text("mqtt_url");
    o.caFile = text("mqtt_ca_file");
    o.certFile = text("mqtt_cert_file");
    // Only the path is kept here; the password file is not read.
    o.keyFile = text("mqtt_key_file");
    o.user = text("mqtt_user");
    o.passwordFile = text("mqtt_password_file");
    o.anyAddress = ini.readBool(section, QStringLiteral("mqtt_any_address"), false);
    o.commands = ParseMqttCommands(text("mqtt_commands"));
    o.raw = ini.readBool(section, QStringLiteral("mqtt_raw"), false);
    o.queueMb = ini.readInteger(section, QStringLiteral("mqtt_queue_mb"), 64, 1, 4096);
    return o;
}

// Different texts can give the same piece: "a b" and "a/b" both become "a_b".
QString TopicSafe(const QString& text) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), 64));
    for (const QChar c : text) {
        if (out.size() >= 64) break;
        const char16_t u = c.unicode();
        // Compares with ASCII ranges, so an accented letter becomes '_' too. The loop goes by
        // UTF-16 units, so a character made of a surrogate pair gives two.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        out += plain ? c : QLatin1Char('_');
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    return out;
}
