#pragma once
// The connection, logging and display options as every reader sees them: the
// settings window answers each call from its controls at that moment, so an
// edit counts at once, Apply or not. Readers never keep a copy.
#include <QString>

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
};

// Plain values with the designed defaults, for core code run without windows.
class PlainLiveSettings : public LiveSettings {
public:
    QString port = QStringLiteral("None");
    QString baudrate = QStringLiteral("115200");
    QString dataSize = QStringLiteral("8");
    QString parity = QStringLiteral("None");
    int parityIdx = 0;
    int stopBits = 0;
    bool tunneling = false;
    QString port2 = QStringLiteral("None");
    QString folder;
    bool logText = false;
    bool logBinary = false;
    bool deleteOld = true;
    bool timeoutOn = true;
    QString timeout = QStringLiteral("250");
    bool hidePanel = true;
    bool millis = false;
    bool showSent = true;

    QString portText() const override { return port; }
    QString baudrateText() const override { return baudrate; }
    QString dataSizeText() const override { return dataSize; }
    QString parityText() const override { return parity; }
    int parityIndex() const override { return parityIdx; }
    int stopBitsIndex() const override { return stopBits; }
    bool tunnelingEnabled() const override { return tunneling; }
    QString port2Text() const override { return port2; }
    QString logFolder() const override { return folder; }
    bool logVisibleToFile() const override { return logText; }
    bool logIntoBinaryFile() const override { return logBinary; }
    bool deleteOldLogs() const override { return deleteOld; }
    bool lineTimeoutEnabled() const override { return timeoutOn; }
    QString lineTimeoutText() const override { return timeout; }
    bool hideSidePanel() const override { return hidePanel; }
    bool showMilliseconds() const override { return millis; }
    bool showSentMessages() const override { return showSent; }
};
