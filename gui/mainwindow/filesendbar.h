#pragma once
// Sending a file from the main window: Ctrl+U (or Send File) asks for one,
// files dropped on the window go one after the other; a progress bar along
// the header's bottom edge and an Abort button at its right show while one
// is sent. The outcome goes to the status bar, a failure also into a message.
// How each file goes out (in chunks or line by line) is asked at its start.
// Send file by and Receive file by run lrzsz through the session's transfer
// with the same bar and Abort; a ZMODEM start from the device asks whether to
// receive.
#include "core/session/filesender.h"
#include "core/session/filetransfer.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class FileSender;
class GradientButton;
class ProgressBar;
class QWidget;
class Session;

class FileSendBar : public QObject {
    Q_OBJECT
public:
    // header: where the bar and the button show; they follow its size.
    FileSendBar(QWidget* header, Session& session, QObject* parent = nullptr);
    ~FileSendBar() override;

    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;
    // Asks for the file to send (empty: cancelled); tests replace it.
    std::function<QString()> askFileToSend;
    // How the next file goes out; in chunks while unset.
    std::function<FilePacing()> pacing;
    // Asks a yes/no question (a ZMODEM start); tests replace it.
    std::function<bool(const QString& text)> askYesNo;

    bool sending() const;
    void sendFile();
    void sendDropped(const QStringList& files);
    // By lrzsz: asks for the file to send; receives into the default folder.
    void sendFileBy(TransferProtocol protocol);
    void receiveFileBy(TransferProtocol protocol);
    void abort();
    // Program end: the send stops without a failure to report.
    void cancel();

    FileSender& sender() { return *m_sender; }
    ProgressBar* progressBar() const { return m_progress; }
    GradientButton* abortButton() const { return m_abort; }

Q_SIGNALS:
    // The status bar's text.
    void status(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void place();
    void finished(int outcome, const QString& reason);
    void startNextDropped();
    void transferFinished(FileTransfer::Outcome outcome, const QString& line);

    QWidget* m_header;
    Session& m_session;
    std::unique_ptr<FileSender> m_sender;
    ProgressBar* m_progress;
    GradientButton* m_abort;
    bool m_dropped = false;
    QStringList m_dropQueue;
    QString m_sendingName;
    bool m_asking = false;
};
