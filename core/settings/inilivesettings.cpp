/*
 * Reads one copy's section of settings.ini once and answers the LiveSettings calls from members.
 * The constructor fills them key by key, each with its own fallback, and leaves the graph's series
 * to LoadGraphSeries(), which can also be called alone. The setters replace single values
 * afterwards and so win over the file. Indexes are checked on reading, so the getters can use them
 * as they are.
 */
#include "core/settings/inilivesettings.h"

#include <algorithm>
#include <limits>

namespace {
// A stored index outside the list (a parity typed by hand is stored as -1)
// keeps the designed selection, as the settings window does.
int indexIn(const QStringList& items, int stored, int def) {
    // With the three stop bit items a stored 2 is kept, while 3 gives def. parityText() passes
    // such an index to at(), which needs it inside the list.
    return stored >= 0 && stored < items.size() ? stored : def;
}
} // namespace

// The position in the list is the number stored in the file, so 2 means Even; another order would
// change the meaning of stored settings. The constructor takes the accepted range from the list's
// size.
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
    // The timeout stays text, like the baud rate and data size; nothing here tests that it is a
    // number.
    m_timeout = str("linetimeout", QStringLiteral("250"));
    m_hidePanel = flag("hide_sidepanel", true);
    m_millis = flag("showmilliseconds", false);
    m_showSent = flag("showSentMessages", true);
    // As the settings window: on where no settings.ini exists yet.
    m_crLfOne = flag("crlf_one_line", !ini.fileExisted());
    m_flow = indexIn(flowControlItems(), ini.readInteger(s, QStringLiteral("flow_control"), 0), 0);
    m_reconnect = flag("reconnect", true);
    const int lineEnd = ini.readInteger(s, QStringLiteral("line_end"), 1);
    // A value out of range becomes the default, not the nearest bound: 4 gives 1, which is CR, not
    // 3.
    m_lineEnd = lineEnd >= 0 && lineEnd <= 3 ? lineEnd : 1;
    const int stamps = ini.readInteger(s, QStringLiteral("time_stamps"), 0);
    m_timeStamps = stamps >= 0 && stamps <= 3 ? stamps : 0;
    m_logCsv = flag("log_csv", false);
    m_logPcapng = flag("log_pcapng", false);
    m_pcapngGap = str("pcapng_gap", QStringLiteral("0"));
    const int otherDays = ini.readInteger(s, QStringLiteral("log_delete_other_days"), 0);
    // An age out of range turns deletion off: 36501 gives 0, which keeps the logs, so a wrong
    // number deletes none of them.
    m_otherLogsDays = otherDays >= 0 && otherDays <= kMaxLogAgeDays ? otherDays : 0;
    m_share = str("share", QString());
    m_shareAny = flag("share_any_address", false);
    m_shareGroup = str("share_group", QString());
    m_frameMode = str("frame_mode", QStringLiteral("lines"));
    m_frameCheck = str("frame_check", QStringLiteral("none"));
    m_frameDecoder = str("frame_decoder", QStringLiteral("none"));
    m_frameLua = str("frame_lua", QString());
    // As the graph window reads them.
    m_graphSeries = LoadGraphSeries(ini, instanceNumber, &m_graphSeriesNotice);
}

QStringList LoadGraphSeries(const SettingsSnapshot& ini, int instanceNumber, QString* notice) {
    const QString s = QStringLiteral("f_settings_") + QString::number(instanceNumber);
    const int count = ini.readInteger(s, QStringLiteral("count"), 0, 0,
                                      std::numeric_limits<int>::max());
    QStringList items;
    qsizetype stored = 0;
    const int read = std::min(count, kMaxGraphSeries);
    for (int i = 0; i < read; ++i) {
        const QString key = QStringLiteral("li") + QString::number(i);
        items << ini.readString(s, key, {});
        // A gap between stored entries is an empty item, one past the last is none.
        if (ini.contains(s, key)) stored = items.size();
    }
    // stored is one past the last key found. With a count of 5 and only li0 and li2 in the file,
    // five items are read and three kept: li0, an empty one and li2.
    items.resize(stored);
    // The keys past the bound stay in the file unread; only the next one is
    // looked at, so a huge count costs nothing.
    const bool leftOut = read < count && ini.contains(s, QStringLiteral("li") + QString::number(read));
    // With a count of 100 the loop reads li0 to li63; if li64 is stored, the notice gets 100 - 64
    // = 36 as the number left out. Without li64 there is no notice, however large the count.
    if (notice)
        *notice = leftOut ? LeftOutNotice(kMaxGraphSeries, qint64(count) - read, "graph series")
                          : QString();
    return items;
}
