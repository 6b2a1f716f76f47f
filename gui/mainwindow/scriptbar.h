#pragma once
// Running a Lua script from the main window: Run Script asks for a .lua file
// and runs it through the core's ScriptRunner; while it runs, the header
// shows its name and a Stop button at its right. The end (ended, stopped,
// failed with the file and line) goes to the status bar; the runner puts it
// into the view and the log.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class GradientButton;
class QLabel;
class QWidget;
class ScriptRunner;
class Session;

class ScriptBar : public QObject {
    Q_OBJECT
public:
    // header: where the name and the button show; they follow its size.
    ScriptBar(QWidget* header, Session& session, QObject* parent = nullptr);
    ~ScriptBar() override;

    // Asks for the script to run (empty: cancelled); tests replace it.
    std::function<QString()> askScript;

    // Asks for a script and runs it; nothing while one runs.
    void runScript();
    void run(const QString& path);
    void stop();
    bool running() const;

    ScriptRunner& runner() { return *m_runner; }
    QLabel* nameLabel() const { return m_name; }
    GradientButton* stopButton() const { return m_stop; }

Q_SIGNALS:
    // The status bar's text.
    void status(const QString& text);
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void place();
    void show(bool on);

    QWidget* m_header;
    std::unique_ptr<ScriptRunner> m_runner;
    QLabel* m_name;
    GradientButton* m_stop;
};
