#pragma once
// The "Prepared Messages" window: a message sent with its pacing, an optional
// line end, optionally again and again at an interval, and a history of
// every message sent from here. Sending itself is the session's; this window
// keeps its own sends from overlapping by the Send button's caption.
#include "core/session/answerrules.h"
#include "core/session/filesender.h"
#include "core/session/sendtext.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class Session;
class SettingsStore;
class GradientButton;
class ListBox;
class QTableWidget;

class MessagesWindow : public QWidget {
    Q_OBJECT
public:
    explicit MessagesWindow(QWidget* mainWindow);
    ~MessagesWindow() override;

    // Sends go through this session; none while it is not set.
    void setSession(Session* session);

    // Geometry, fields, history and how files go out in section
    // f_messages_<n>; the answer rules in f_settings_<n>, where the headless
    // logger reads them too.
    // The answer rules are written only when they differ from those stored.
    void load(const SettingsStore& store, int instanceNumber);
    bool save(SettingsStore& store, int instanceNumber) const;
    // What the last load has to tell the user (rules left out), or empty.
    QString loadNotice() const { return m_loadNotice; }

    void sendCurrentMessage();
    // How the Message field is read: as text or as hex bytes.
    EntryMode entryMode() const;
    void setEntryMode(EntryMode mode);
    // Index of the first item whose whole text equals text, or -1.
    int findHistoryItem(const QString& text) const;
    QStringList history() const;
    // The history as an .mlist file: one item per line, CR LF, Windows-1252;
    // UTF-8 after a byte-order mark when an item has a character outside it.
    // Writes nothing and sets *lost when a character still could not be kept.
    bool saveHistoryTo(const QString& path, bool* lost = nullptr) const;
    bool loadHistoryFrom(const QString& path);

    void historyClicked();
    void historyDoubleClicked();
    void deleteSelected();
    void repeatChanged();
    void intervalChanged();
    void onRepeatTimer();
    void saveHistory();
    void loadHistory();

    // How "Send File" (and Ctrl+U) sends, as the controls say now.
    FilePacing filePacing() const;
    void setFilePacing(const FilePacing& pacing);

    // The answer rules as listed (rows without a pattern left out); every
    // edit goes to the session's rules at once.
    QList<AnswerRule> answerRules() const;
    void setAnswerRules(const QList<AnswerRule>& rules);
    void addAnswerRule();
    void removeAnswerRule();
    // The rules at work on the session; null before setSession.
    AnswerRules* answers() const { return m_answers; }

    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;
    // Asks for a file to save to or open (empty: cancelled); tests replace them.
    std::function<QString(const QString& folder)> askSavePath;
    std::function<QString(const QString& folder)> askOpenPath;

    QLineEdit* messageEdit;              // Message
    GradientButton* sendButton;  // Send / Wait
    GradientButton* deleteButton;  // Delete
    ListBox* historyList;    // History
    GradientButton* sendFileButton;  // Send File
    QLineEdit* speedEdit;              // Speed
    QCheckBox* appendCrBox;          // Append line end
    QComboBox* entryModeBox;         // Entry: Text / Hex
    QLabel* bytesLabel;              // the bytes a hex entry or checksum stands for
    QLineEdit* intervalEdit;              // Interval
    QCheckBox* repeatBox;          // Repeat
    QTimer repeatTimer;
    QMenu* historyMenu;
    QAction* saveAction;
    QAction* loadAction;
    QAction* cancelAction;
    QString dataFolder;

    QComboBox* fileModeBox;          // Send file: in chunks, line by line after prompt / pause
    QLineEdit* promptEdit;           // the prompt's pattern
    QLineEdit* filePauseEdit;        // ms between lines
    QLineEdit* fileTimeoutEdit;      // ms to wait for the prompt
    QCheckBox* answerRulesBox;       // Answer rules on
    QTableWidget* answerTable;       // pattern, answer, pause, line end
    GradientButton* addRuleButton;
    GradientButton* removeRuleButton;

Q_SIGNALS:
    // "Send File": the main window's file-sending command.
    void sendFileRequested();

private:
    void addToHistory(const QString& text);
    void updateBytesLabel();
    void updateFileFields();
    void applyAnswerRules();
    void appendRuleRow(const AnswerRule& rule);

    QPointer<Session> m_session;
    QPointer<AnswerRules> m_answers;
    bool m_fillingRules = false;
    // A message in flight: Send waits for it.
    bool m_sending = false;
    // As in the file: rules left as they were are never written back, so
    // entries past the limit and hand-written forms stay as they are.
    mutable QList<AnswerRule> m_storedAnswerRules;
    QString m_loadNotice;
};
