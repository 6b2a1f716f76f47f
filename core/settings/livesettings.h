#pragma once
// The connection, logging and display options as every reader sees them: the
// settings window answers each call from its controls at that moment, so an
// edit counts at once, Apply or not. Readers never keep a copy.
#include <QString>

// The most days log_delete_other_days may keep a log (a hundred years).
constexpr int kMaxLogAgeDays = 36500;

class LiveSettings {
public:
    virtual ~LiveSettings() = default;

    virtual QString portText() const = 0;       // ComboBox_Port
    virtual QString baudrateText() const = 0;   // ComboBox_Baudrate
    virtual QString dataSizeText() const = 0;   // Edit_DataSize
    virtual QString parityText() const = 0;     // ComboBox_Parity (text)
    virtual int parityIndex() const = 0;        // ComboBox_Parity (item index)
    virtual int stopBitsIndex() const = 0;      // ComboBox_StopBits
    virtual bool tunnelingEnabled() const = 0;  // CheckBox_EnableTunneling
    virtual QString port2Text() const = 0;      // ComboBox_Port2
    virtual QString logFolder() const = 0;      // Edit3
    virtual bool logVisibleToFile() const = 0;  // CheckBox1
    virtual bool logIntoBinaryFile() const = 0; // CheckBox_LogBinary
    virtual bool deleteOldLogs() const = 0;     // CheckBox2
    virtual bool lineTimeoutEnabled() const = 0; // CheckBox3
    virtual QString lineTimeoutText() const = 0; // Edit_LineTimeout
    virtual bool hideSidePanel() const = 0;     // CheckBox4
    virtual bool showMilliseconds() const = 0;  // CheckBox_milliseconds
    virtual bool showSentMessages() const = 0;  // CheckBox_showSentMessages
    virtual bool crLfEndsOneLine() const = 0;   // CheckBox_CrLfOneLine
    // 0 none, 1 RTS/CTS, 2 XON/XOFF; applied when the port opens.
    virtual int flowControlIndex() const = 0;   // ComboBox_FlowControl
    // A lost device is waited for and reopened with the same settings.
    virtual bool reconnectEnabled() const = 0;  // CheckBox_Reconnect
    // Lines drawn and keys typed as UTF-8 rather than Windows-1252.
    virtual bool textUtf8() const { return false; } // ComboBox_TextEncoding
    // What ends a sent line: 0 none, 1 CR, 2 LF, 3 CR LF.
    virtual int lineEndIndex() const { return 1; }
    // The time stamp's form: 0 time of day, 1 since the previous line,
    // 2 since Start, 3 date and time (see StampForm).
    virtual int timeStampIndex() const { return 0; } // ComboBox_TimeStamps
    // The graph's series of each received line to an hourly CSV log.
    virtual bool logSeriesCsv() const { return false; } // CheckBox_LogCsv
    // Both directions of every port, timed, to an hourly pcapng capture.
    virtual bool logPcapng() const { return false; } // CheckBox_LogPcapng
    // A silence of this many character times ends a capture packet; 0 or
    // unreadable: one packet per read.
    virtual QString pcapngGapText() const { return QStringLiteral("0"); } // Edit_PcapngGap
    // Days after which the hourly binary, CSV and pcapng logs are deleted;
    // 0 keeps them. The text logs have their own 30-day rule.
    virtual int otherLogsMaxAgeDays() const { return 0; }
    // Other programs on the port: "unix:PATH", "tcp:HOST:PORT" or "tcp:PORT"
    // (loopback); empty: not shared.
    virtual QString shareAddress() const { return {}; }
    // A TCP share may listen on an address other hosts reach.
    virtual bool shareAnyAddress() const { return false; }
    // The Unix socket's group (mode 0660); empty: the user alone (0600).
    virtual QString shareGroup() const { return {}; }
    // How the first port's bytes are cut, checked and put in words (see
    // ParseFrameSetup); empty or "lines": lines.
    virtual QString frameModeText() const { return QStringLiteral("lines"); }
    virtual QString frameCheckText() const { return QStringLiteral("none"); }
    virtual QString frameDecoderText() const { return QStringLiteral("none"); }
    // How many lines the view keeps to scroll back through.
    static constexpr int kDefaultViewLines = 5000;
    static constexpr int kMinViewLines = 100;
    static constexpr int kMaxViewLines = 10000000;
    virtual int viewLines() const { return kDefaultViewLines; }
    // The profile whose settings are in use; empty: the copy's own.
    virtual QString profileName() const { return {}; }
    // The script file whose on_frame(bytes) decodes frames for decoder "lua".
    virtual QString frameLuaText() const { return {}; }
};

