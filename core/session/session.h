#pragma once
// One monitoring session: the two ports, the log buffer, the hourly logs, the
// receive pipeline, the monitor control, the stamper and the duplicate
// folder. It reads the ports, queues lines, and drains them into the text log
// and out to whoever shows them. Windows connect to its signals and hand it
// plain state (relay on, hex strip wanted, filter rules, modem lines); none of
// them owns a port or a log. It needs no display.
//
// A first port whose device goes away is waited for while "Reconnect" is on:
// monitoring goes on without a port (one line for the loss), the same device
// is opened again with the same line settings once it is back (one line for
// the return), and Stop ends the wait. A local device is watched for in its
// folder, at no cost while nothing happens there; a network name
// (rfc2217://, tcp://) is tried again quietly, at first after 1 s, then less
// often, up to every 5 s. A device back but refused (busy, no permission)
// gives one line per reason and the wait goes on. A pseudo-terminal is
// waited for only through a link, and only a new link is its return: its
// number alone may come back as somebody else's terminal.
#include "core/session/lineerrors.h"
#include "core/session/monitor.h"
#include "core/session/portshare.h"
#include "core/session/presentation.h"
#include "core/session/receivepipeline.h"
#include "core/session/sender.h"
#include "core/session/terminalinput.h"
#include "core/display/displaytext.h"
#include "core/filter/filteroptions.h"
#include "core/graph/graphparse.h"
#include "core/graph/seriesrecord.h"
#include "core/logging/logbuffer.h"
#include "core/logging/hourlylogs.h"
#include "core/logging/capturelog.h"
#include "core/platform/blockserial.h"
#include "core/platform/clock.h"
#include "core/platform/devicewatch.h"
#include "core/settings/livesettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <vector>

class Session : public QObject, public TerminalInput::Output {
    Q_OBJECT
public:
    struct Clocks {
        MonitorControl::Clocks monitor;
        ReceivePipeline::TickClock tick;  // the line time-out's ms counter
        LineStamper::MsClock stamp;       // time stamps
        NowFunction logNow;               // names of the hourly logs
    };

    explicit Session(const LiveSettings& settings, Clocks clocks = {},
                     QObject* parent = nullptr);
    ~Session() override;

    BlockSerial port1;
    BlockSerial port2;
    LogBuffer logBuffer;

    // Commands.
    void toggleMonitoring();
    void start();
    void stop();
    // End of the program: what was received reaches the logs, the first port
    // closes.
    void close();
    // Queued lines to the text log and out through linesReady now; returns
    // once they are written.
    void drain();
    // The list behind linesReady keeps only its newest lines: while lines
    // flood in, those it would trim before painting them are not made, and
    // it gets them at most every frame. 0 (the default): every line, at
    // every drain.
    void setShownLinesLimit(int lines) { m_shownLimit = lines; }
    // Adds a system line (no marker) or a marked line to the log buffer.
    void addLine(const QByteArray& line) override { logBuffer.add(line); }

    // Sends text to the device with the Speed pause between bytes, echoes it
    // as a sent line and shows "MSent: " (see Sender for the rules).
    void sendText(const QByteArray& text, Sender::Done done = {}) override;
    // A typed key, written at once without echo.
    void writeTyped(const QByteArray& bytes) override;
    bool portOpen() const override { return port1.isOpen(); }
    // Typed keys, resend and the wire encoding of every text sent.
    TerminalInput& terminal() { return m_terminal; }
    // The prepared messages' Speed field, as typed.
    void setSpeedText(const QString& text) { m_pauseMs = PauseFromSpeedText(text); }
    int pauseMs() const { return m_pauseMs; }
    Sender& sending() { return m_sender; }

    // Plain state from the windows.
    void setRelayOn(bool on) { m_rx.setRelayOn(on); }
    bool relayOn() const { return m_rx.relayOn(); }
    void setHexStripWanted(bool on) { m_rx.setHexStripWanted(on); }
    void setRawLinesWanted(bool on) { wantRawLines(this, on); }
    // Raw lines are made while anybody (the graph, the CSV log, a script,
    // the answer rules, a paced send) asks for them; who is any key unique to
    // the asker.
    void wantRawLines(const void* who, bool on);
    // The graph's series items ("Col2, Float, 0000FF"), for the hourly CSV
    // log: a row per received line that gives one of them a number.
    void setCsvSeries(const QStringList& items);
    void setFilterRules(const FilterRules& rules) { m_filter = MatchingRules(rules); }
    const FilterRules& rules() const { return m_filter.rules(); }
    // RTS and DTR as the window's boxes show them (or a script sets them);
    // applied now while open and at every start.
    void setModemLines(bool rts, bool dtr);
    bool rtsLine() const { return m_rts; }
    bool dtrLine() const { return m_dtr; }
    // A new baud rate for the open first port, the other line settings kept
    // (also for a return after a loss); empty, or why not. A port that
    // refuses it is closed and monitoring ends with an "ERROR: " line.
    QString setBaudRate(int baud);

    // A break on the monitored port; the status bar's text about it.
    QString sendBreak(int durationMs = 250);

    // Monitoring: the first port open, or waiting for its device to return.
    bool isMonitoring() const { return port1.isOpen() || m_waiting; }
    bool waitingForDevice() const { return m_waiting; }
    QString statusHeader() const { return m_monitor.statusHeader(); }
    // Why the last start could not open the first port; none when it opened
    // or failed before trying (a setting that cannot be read).
    PortError startError() const { return m_monitor.startError; }
    QString activityText(qint64 msNow) { return m_monitor.activityText(msNow); }
    qint64 monitorStartMs() const { return m_monitor.monitorStartMs; }
    // The current log path without extension (shown in the caption); empty
    // while logging is off.
    QString logBase() { return m_logs.computeLogBase(); }
    QString logError() const { return m_logs.writeError(); }


    // Other programs on the first port (the share setting), from Start to
    // Stop; why the last start could not share it, empty when it could or
    // was not asked to.
    PortShare& share() { return m_share; }
    // Bytes of another program (a share client, a broker's command) to the
    // port, shown and logged as sent lines with its tag ("[mqtt]").
    void writeFromClient(const QByteArray& data, const QString& tag) { writeShared(data, tag); }
    QString shareError() const { return m_shareError; }

    ReceivePipeline& receiver() { return m_rx; }
    MonitorControl& monitor() { return m_monitor; }
    HourlyLogs& logs() { return m_logs; }
    CaptureLog& capture() { return m_capture; }
    // Line errors the first port's driver counted since it opened; whether
    // its driver counts them at all.
    qint64 lineErrorTotal() const { return m_lineErrors.total(); }
    bool lineErrorsCounted() const { return m_lineErrors.active(); }

Q_SIGNALS:
    // Lines for the main list, stored form, marker kept, in order. While
    // duplicates are ignored a repeat is folded into the line before it; when
    // that line was shown by an earlier batch, the first line of this one
    // replaces the list's last line (replacesLast).
    void linesReady(const QList<QByteArray>& lines, bool replacesLast);
    // The drained lines as the text log gets them ("time> text" CR LF each),
    // whether the text log is on or not.
    void textBatch(const QByteArray& batch);
    // The same batch with the marker of each of its lines, one byte a line
    // (1 or 2 received on that port, 3 sent, 0 a system line); made only
    // while somebody listens.
    void textBatchMarked(const QByteArray& batch, const QByteArray& markers);
    // Lines the find list matched, for the collect list.
    void linesCollected(const QList<QByteArray>& lines);
    // One received chunk in hex, while the strip is wanted.
    void hexText(const QByteArray& text);
    // Every finished received line, raw, for the graph.
    void rawLine(const QByteArray& line);
    // Every chunk the first port received, as received (scripts read bytes).
    void received(const QByteArray& chunk);
    // Data arrived on a monitored port.
    void activity();
    // The line errors rose; the line saying so is in the log buffer.
    void lineErrorsRose(qint64 total);
    // About to open the ports (the graph starts afresh).
    void monitoringStarting();
    void monitoringChanged(bool on);
    // A port's device vanished while monitored.
    void deviceLost(const QString& reason);
    // An "ERROR: " line went into the log buffer (text without the tag):
    // a start that failed, a setting that cannot be read, a device lost or
    // refused on its return.
    void errorReported(const QString& text);
    // Why a log cannot be written, or empty when it works again.
    void logErrorChanged(const QString& error);
    // The status bar's text after a send ("MSent: ..."), and how long the
    // device took to answer a sent line ("Reply after 0.250 s").
    void sendStatus(const QString& text);
    // A replay played all it could (whole: to its end, not to damage); its
    // line is in the log buffer.
    void recordingEnded(const QString& text, bool whole);
    // RTS or DTR changed through setModemLines (the window's boxes follow).
    void modemLinesChanged(bool rts, bool dtr);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void stamp(QByteArray& line);
    // Lines say their port: a second port is open, or the recording played had one.
    bool showsPortTags() const;
    void portLost(BlockSerial& port, const QString& why);
    void echoSent(const QByteArray& text);
    // Listens as the share setting says, or stops sharing.
    void applyShare();
    // Bytes of a sharing program to the port, echoed as sent lines with its tag.
    void writeShared(const QByteArray& data, const QString& tag);
    // The first data after a sent line: the status bar says how long it took.
    void noteReply();
    // Follows the CSV log setting: raw lines are taken only while it is on.
    void updateCsvLog();
    void csvLine(const QByteArray& rawLine);
    void noteOpened();
    void beginWaiting(const QString& device);
    // A start that failed on a network port whose server may come later.
    bool serverMayBeAwaited() const;
    bool waitsForServer(const PortError& why) const;
    void endWaiting();
    void tryResume();
    void reportLogError();
    // The capture: interfaces and gap from the ports and settings of a start.
    // The frame mode from the settings, its faults reported when asked.
    void setUpFrames(bool report);
    double characterUs() const;
    void describeCapture();
    void captureEvent(const QString& text);
    void captureWrite(CaptureLog::Source source, const QByteArray& data, qint64 timeUs);
    // Hands gathered capture blocks to the logs; again later while a packet waits.
    void flushCapture();
    // Drain without waiting for the log writes: the flood's pace. A drain
    // for a full log buffer (backlog) may leave the shown lines waiting.
    void drainQueued(bool backlog = false);
    // Received lines waiting for linesReady, as drained.
    void holdShown(std::vector<LogBuffer::Entry>& entries);
    void emitShown();
    // Folds repeats of shown lines while duplicates are ignored; true when
    // the first line replaces the list's last one.
    bool foldRepeats(QList<QByteArray>& shown);

    const LiveSettings& m_settings;
    HourlyLogs m_logs;
    CaptureLog m_capture{m_logs};
    QTimer m_captureTimer;
    ReceivePipeline m_rx;
    MonitorControl m_monitor;
    LineStamper m_stamper;
    DuplicateFolder m_duplicates;
    // The text-log batch of a drain; its room is kept for the next.
    QByteArray m_batch;
    QList<QByteArray> m_lines; // the drained lines, kept for their room
    std::vector<LogBuffer::Entry> m_entries; // the drained entries, kept for their room
    int m_shownLimit = 0;
    std::vector<LogBuffer::Entry> m_shown; // drained, not yet out through linesReady
    std::vector<qsizetype> m_shownStarts;  // the first line of each, counted over all
    qsizetype m_shownCount = 0;
    QElapsedTimer m_shownSince; // since the oldest of them was drained

    MatchingRules m_filter;
    Sender m_sender;
    TerminalInput m_terminal;
    PortShare m_share;
    QString m_shareError;
    int m_pauseMs = 2;
    QTimer m_drainTimer;
    QElapsedTimer m_sinceDrain;
    QString m_logError;
    bool m_rts = false;
    bool m_dtr = false;
    bool m_rawForwarded = false;
    bool m_bytesForwarded = false;
    // The hourly CSV log.
    bool m_csvOn = false;
    QSet<const void*> m_rawUsers;
    QMetaObject::Connection m_csvConnection;
    std::vector<GraphSeries> m_csvSeries;
    QByteArray m_csvHeader;
    QByteArray m_csvRows; // rows waiting for the next drain
    CsvRows m_csvRowText;
    std::vector<double> m_csvValues;
    GraphNumberFormat m_csvFormat = GraphNumberFormat::fromLocale();
    qint64 m_sentLineMs = -1; // stamp clock time of the last sent line, until data come

    // Reconnect.
    LineParameters m_line;      // of the last start, used again on return
    NodeIdentity m_openNode;    // the device node the first port opened
    NodeIdentity m_openLink;    // the link it was opened through, if any
    bool m_openPty = false;
    bool m_waiting = false;
    bool m_firstConnection = false; // waiting for a server that never answered yet
    bool m_resuming = false;   // inside tryResume
    QString m_waitDevice;
    NodeIdentity m_lostNode;
    NodeIdentity m_lostLink;
    PortError m_lastRefusal;    // said once per reason
    DeviceWatch m_watch;
    LineErrorWatch m_lineErrors{port1};
    QTimer m_retry;             // network names, and a device back but refused
    int m_retryMs = 0;
};
