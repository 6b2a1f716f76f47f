/*
 * Holds settings in public fields that a test writes directly, while the code under test reads
 * them through the LiveSettings getters. Each getter returns its field as it stands at the moment
 * of the call, without parsing, range check or change notice. A value changed in the middle of a
 * test therefore shows up at the next read, but not in a copy the caller took earlier.
 */
#pragma once
#include "core/settings/livesettings.h"

// Plain values with the designed defaults, for tests of core code.
class PlainLiveSettings : public LiveSettings {
public:
    QString port = QStringLiteral("None");
    // Numbers kept as text are handed on unchanged, so a test can also put in an empty or
    // malformed string.
    QString baudrate = QStringLiteral("115200");
    QString dataSize = QStringLiteral("8");
    QString parity = QStringLiteral("None");
    // Not tied to parity: setting parity to "Even" alone leaves parityIndex() at 0, so set both
    // when the code reads both.
    int parityIdx = 0;
    // A list position, so 0 does not mean zero stop bits.
    int stopBits = 0;
    bool tunneling = false;
    QString port2 = QStringLiteral("None");
    // Empty until a test fills it, also when one of the log switches is turned on.
    QString folder;
    bool logText = false;
    bool logBinary = false;
    bool deleteOld = true;
    int otherLogsDays = 0;
    bool timeoutOn = true;
    // Still returned when timeoutOn is false; the switch does not clear it.
    QString timeout = QStringLiteral("250");
    bool hidePanel = true;
    bool millis = false;
    bool showSent = true;
    bool crLfOne = false;
    int flowControl = 0;
    bool reconnect = true;
    bool utf8 = false;
    int lineEnd = 1;
    int timeStamps = 0;
    bool logCsv = false;
    bool logCapture = false;
    QString captureGap = QStringLiteral("0");
    QString frameMode = QStringLiteral("lines");
    QString frameCheck = QStringLiteral("none");
    QString frameDecoder = QStringLiteral("none");
    QString frameLua;

    QString portText() const override { return port; }
    QString baudrateText() const override { return baudrate; }
    QString dataSizeText() const override { return dataSize; }
    QString parityText() const override { return parity; }
    int parityIndex() const override { return parityIdx; }
    int stopBitsIndex() const override { return stopBits; }
    bool tunnelingEnabled() const override { return tunneling; }
    QString port2Text() const override { return port2; }
    QString logFolder() const override { return folder; }
    // Some getters differ in name from their field: this one reads logText, and logPcapng() reads
    // logCapture.
    bool logVisibleToFile() const override { return logText; }
    bool logIntoBinaryFile() const override { return logBinary; }
    bool deleteOldLogs() const override { return deleteOld; }
    bool lineTimeoutEnabled() const override { return timeoutOn; }
    QString lineTimeoutText() const override { return timeout; }
    bool hideSidePanel() const override { return hidePanel; }
    bool showMilliseconds() const override { return millis; }
    bool showSentMessages() const override { return showSent; }
    bool crLfEndsOneLine() const override { return crLfOne; }
    int flowControlIndex() const override { return flowControl; }
    bool reconnectEnabled() const override { return reconnect; }
    bool textUtf8() const override { return utf8; }
    int lineEndIndex() const override { return lineEnd; }
    int timeStampIndex() const override { return timeStamps; }
    bool logSeriesCsv() const override { return logCsv; }
    bool logPcapng() const override { return logCapture; }
    QString pcapngGapText() const override { return captureGap; }
    int otherLogsMaxAgeDays() const override { return otherLogsDays; }
    QString frameModeText() const override { return frameMode; }
    QString frameCheckText() const override { return frameCheck; }
    QString frameDecoderText() const override { return frameDecoder; }
    QString frameLuaText() const override { return frameLua; }
};
