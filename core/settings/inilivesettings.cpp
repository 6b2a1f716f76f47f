#include "core/settings/inilivesettings.h"

namespace {
// A stored index outside the list (a parity typed by hand is stored as -1)
// keeps the designed selection, as the settings window does.
int indexIn(const QStringList& items, int stored, int def) {
    return stored >= 0 && stored < items.size() ? stored : def;
}
} // namespace

const QStringList& IniLiveSettings::parityItems() {
    static const QStringList items{QStringLiteral("None"), QStringLiteral("Odd"),
                                   QStringLiteral("Even"), QStringLiteral("M"),
                                   QStringLiteral("S")};
    return items;
}

const QStringList& IniLiveSettings::stopBitsItems() {
    static const QStringList items{QStringLiteral("One"), QStringLiteral("One and Half"),
                                   QStringLiteral("Two")};
    return items;
}

const QStringList& IniLiveSettings::flowControlItems() {
    static const QStringList items{QStringLiteral("None"), QStringLiteral("RTS/CTS"),
                                   QStringLiteral("XON/XOFF")};
    return items;
}

IniLiveSettings::IniLiveSettings(const SettingsSnapshot& ini, int instanceNumber,
                                 const QString& dataFolder) {
    const QString s = QStringLiteral("f_settings_") + QString::number(instanceNumber);
    const auto str = [&](const char* key, const QString& def) {
        return ini.readString(s, QLatin1String(key), def);
    };
    const auto flag = [&](const char* key, bool def) {
        return ini.readBool(s, QLatin1String(key), def);
    };
    m_port = str("port", QStringLiteral("None"));
    m_baudrate = str("baudrate", QStringLiteral("115200"));
    m_dataSize = str("datasize", QStringLiteral("8"));
    m_parity = indexIn(parityItems(), ini.readInteger(s, QStringLiteral("parity"), 0), 0);
    m_stopBits = indexIn(stopBitsItems(), ini.readInteger(s, QStringLiteral("stopbits"), 0), 0);
    m_port2 = str("port2", QStringLiteral("None"));
    m_tunnel = flag("tunnel_enable", false);
    m_logFolder = str("log_folder", dataFolder);
    m_logText = flag("log_enable", false);
    m_deleteOld = flag("log_delete_old", true);
    m_timeoutOn = flag("enable_linetimeout", true);
    m_timeout = str("linetimeout", QStringLiteral("250"));
    m_hidePanel = flag("hide_sidepanel", true);
    m_millis = flag("showmilliseconds", false);
    m_showSent = flag("showSentMessages", true);
    // As the settings window: on where no settings.ini exists yet.
    m_crLfOne = flag("crlf_one_line", !ini.fileExisted());
    m_flow = indexIn(flowControlItems(), ini.readInteger(s, QStringLiteral("flow_control"), 0), 0);
    m_reconnect = flag("reconnect", true);
    const int lineEnd = ini.readInteger(s, QStringLiteral("line_end"), 1);
    m_lineEnd = lineEnd >= 0 && lineEnd <= 3 ? lineEnd : 1;
    const int stamps = ini.readInteger(s, QStringLiteral("time_stamps"), 0);
    m_timeStamps = stamps >= 0 && stamps <= 3 ? stamps : 0;
    m_logCsv = flag("log_csv", false);
    m_logPcapng = flag("log_pcapng", false);
    m_pcapngGap = str("pcapng_gap", QStringLiteral("0"));
    m_share = str("share", QString());
    m_shareAny = flag("share_any_address", false);
    m_shareGroup = str("share_group", QString());
    // As the graph window reads them: a count beyond the stored entries adds none.
    const int series = ini.readInteger(s, QStringLiteral("count"), 0, 0, 1000000);
    for (int i = 0; i < series; ++i) {
        const QString key = QStringLiteral("li") + QString::number(i);
        if (ini.contains(s, key)) m_graphSeries << ini.readString(s, key, {});
    }
}
