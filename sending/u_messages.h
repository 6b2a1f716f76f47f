#pragma once
// The "Prepared Messages" window: a message sent with its pacing, an optional
// carriage return, optionally again and again at an interval, and a history of
// every message sent from here. Sending itself is the session's; this window
// keeps its own sends from overlapping by the Send button's caption.
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class Session;
class SettingsStore;
class TZEM_grbutton;
class TZEM_listbox;

class Tf_messages : public QWidget {
    Q_OBJECT
public:
    explicit Tf_messages(QWidget* mainWindow);
    ~Tf_messages() override;

    // Sends go through this session; none while it is not set.
    void SetSession(Session* session);

    // Geometry, fields and history in section f_messages_<n>.
    void Load(const SettingsStore& store, int instanceNumber);
    bool Save(SettingsStore& store, int instanceNumber) const;

    void SendCurrentMessage();
    // Index of the first item whose whole text equals text, or -1.
    int FindHistoryItem(const QString& text) const;
    QStringList History() const;
    // The history as an .mlist file: one item per line, CR LF, Windows-1252.
    bool SaveHistoryTo(const QString& path) const;
    bool LoadHistoryFrom(const QString& path);

    void ListBox1Click();
    void ListBox1DblClick();
    void ZEM_grbutton2Click();
    void CheckBox2Change();
    void Edit3Change();
    void Timer1Timer();
    void MenuItem1Click();
    void MenuItem2Click();

    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;
    // Asks for a file to save to or open (empty: cancelled); tests replace them.
    std::function<QString(const QString& folder)> AskSavePath;
    std::function<QString(const QString& folder)> AskOpenPath;

    QLineEdit* Edit1;              // Message
    TZEM_grbutton* ZEM_grbutton1;  // Send / Wait
    TZEM_grbutton* ZEM_grbutton2;  // Delete
    TZEM_listbox* ZEM_listbox1;    // History
    TZEM_grbutton* ZEM_grbutton3;  // Send File
    QLineEdit* Edit2;              // Speed
    QCheckBox* CheckBox1;          // Append CR
    QLineEdit* Edit3;              // Interval
    QCheckBox* CheckBox2;          // Repeat
    QTimer Timer1;
    QMenu* PopupMenu1;
    QAction* MenuItem1;
    QAction* MenuItem2;
    QAction* MenuItem3;
    QString DataFolder;

Q_SIGNALS:
    // "Send File": the main window's file-sending command.
    void sendFileRequested();

private:
    void addToHistory(const QString& text);

    QPointer<Session> m_session;
};
