#pragma once
// The settings window's options read straight from settings.ini, for a
// session without windows. Section f_settings_<n> is read once; a key that is
// missing gives the value the settings window shows before anything is
// stored, so both see the same settings for the same file. A few values can
// be replaced for one run (the command line's device, baud rate and log
// boxes); nothing is ever written back.
#include "core/settings/livesettings.h"
#include "core/settings/settingsstore.h"

#include <QStringList>
#include <optional>

// Most graph series taken from the file: more than the chart can tell apart,
// and a list that long only costs start-up time and memory.
constexpr int kMaxGraphSeries = 64;

// The graph window's series items of copy n (keys count and li<i> of
// f_settings_<n>), at most kMaxGraphSeries of them; a count beyond the stored
// entries adds none. When entries are left out past the bound, notice (if
// given) gets one line saying so, else it is cleared.
QStringList LoadGraphSeries(const SettingsSnapshot& ini, int instanceNumber,
                            QString* notice = nullptr);

class IniLiveSettings : public LiveSettings {
public:
    // dataFolder is the default log folder, as in the settings window.
    IniLiveSettings(const SettingsSnapshot& ini, int instanceNumber, const QString& dataFolder);

    // For this run only.
    void setPortText(const QString& text) { m_port = text; }
    void setBaudrateText(const QString& text) { m_baudrate = text; }
    void setLogVisibleToFile(bool on) { m_logText = on; }
    void setLogIntoBinaryFile(bool on) { m_logBinary = on; }
    void setLogPcapng(bool on) { m_logPcapng = on; }
    void setShareAddress(const QString& address) { m_share = address; }
    void setShareAnyAddress(bool on) { m_shareAny = on; }
    void setProfileName(const QString& name) { m_profile = name; }

    // The graph window's series items (keys count and li<i>), for the CSV log.
    const QStringList& graphSeries() const { return m_graphSeries; }
    // Stored series left out past the bound, as one line for the user; or empty.
    const QString& graphSeriesNotice() const { return m_graphSeriesNotice; }

    static const QStringList& parityItems();
    static const QStringList& stopBitsItems();
    static const QStringList& flowControlItems();

    QString portText() const override { return m_port; }
    QString baudrateText() const override { return m_baudrate; }
    QString dataSizeText() const override { return m_dataSize; }
    QString parityText() const override { return parityItems().at(m_parity); }
    int parityIndex() const override { return m_parity; }
    int stopBitsIndex() const override { return m_stopBits; }
    bool tunnelingEnabled() const override { return m_tunnel; }
    QString port2Text() const override { return m_port2; }
    QString logFolder() const override { return m_logFolder; }
    bool logVisibleToFile() const override { return m_logText; }
    bool logIntoBinaryFile() const override { return m_logBinary; }
    bool deleteOldLogs() const override { return m_deleteOld; }
    bool lineTimeoutEnabled() const override { return m_timeoutOn; }
    QString lineTimeoutText() const override { return m_timeout; }
    bool hideSidePanel() const override { return m_hidePanel; }
    bool showMilliseconds() const override { return m_millis; }
    bool showSentMessages() const override { return m_showSent; }
    bool crLfEndsOneLine() const override { return m_crLfOne; }
    int flowControlIndex() const override { return m_flow; }
    bool reconnectEnabled() const override { return m_reconnect; }
    int lineEndIndex() const override { return m_lineEnd; }
    int timeStampIndex() const override { return m_timeStamps; }
    bool logSeriesCsv() const override { return m_logCsv; }
    bool logPcapng() const override { return m_logPcapng; }
    QString pcapngGapText() const override { return m_pcapngGap; }
    int otherLogsMaxAgeDays() const override { return m_otherLogsDays; }
    QString shareAddress() const override { return m_share; }
    bool shareAnyAddress() const override { return m_shareAny; }
    QString shareGroup() const override { return m_shareGroup; }
    QString frameModeText() const override { return m_frameMode; }
    QString frameCheckText() const override { return m_frameCheck; }
    QString frameDecoderText() const override { return m_frameDecoder; }
    QString profileName() const override { return m_profile; }
    QString frameLuaText() const override { return m_frameLua; }

private:
    QString m_port;
    QString m_baudrate;
    QString m_dataSize;
    int m_parity = 0;
    int m_stopBits = 0;
    bool m_tunnel = false;
    QString m_port2;
    QString m_logFolder;
    bool m_logText = false;
    bool m_logBinary = false; // never stored: only the command line sets it
    bool m_deleteOld = true;
    bool m_timeoutOn = true;
    QString m_timeout;
    bool m_hidePanel = true;
    bool m_crLfOne = false;
    bool m_millis = false;
    bool m_showSent = true;
    int m_flow = 0;
    bool m_reconnect = true;
    int m_lineEnd = 1;
    int m_timeStamps = 0;
    bool m_logCsv = false;
    bool m_logPcapng = false;
    QString m_pcapngGap;
    int m_otherLogsDays = 0;
    QString m_share;
    bool m_shareAny = false;
    QString m_shareGroup;
    QString m_frameMode;
    QString m_frameCheck;
    QString m_frameDecoder;
    QString m_frameLua;
    QStringList m_graphSeries;
    QString m_graphSeriesNotice;
    QString m_profile;
};
