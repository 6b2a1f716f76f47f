#pragma once
// The "Prepared Messages" window: a message sent with its pacing, an optional
// line end, optionally again and again at an interval, and a history of
// every message sent from here. Sending itself is the session's; this window
// keeps its own sends from overlapping by the Send button's caption.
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

class MessagesWindow : public QWidget {
    Q_OBJECT
public:
    explicit MessagesWindow(QWidget* mainWindow);
    ~MessagesWindow() override;

    // Sends go through this session; none while it is not set.
    void setSession(Session* session);

    // Geometry, fields and history in section f_messages_<n>.
    void load(const SettingsStore& store, int instanceNumber);
    bool save(SettingsStore& store, int instanceNumber) const;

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

Q_SIGNALS:
    // "Send File": the main window's file-sending command.
    void sendFileRequested();

private:
    void addToHistory(const QString& text);
    void updateBytesLabel();

    QPointer<Session> m_session;
};
