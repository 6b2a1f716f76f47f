/*
 * Sends files in two ways that share one progress bar and Abort button: FileSender for plain
 * sends, and the session's FileTransfer for protocol sends and receives. Signals from both drive
 * the bar, and their finish handlers hide it and report the outcome. Dropped files wait in a queue
 * whose head is the file being sent; the end of one send starts the next, so the event loop runs
 * between files.
 */
#include "gui/mainwindow/filesendbar.h"

#include "core/session/filesender.h"
#include "core/session/session.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/progressbar.h"

#include <QEvent>
#include <algorithm>
#include <QWidget>

FileSendBar::FileSendBar(QWidget* header, Session& session, QObject* parent)
    : QObject(parent), m_header(header), m_session(session),
      m_sender(std::make_unique<FileSender>(session)) {
    m_progress = new ProgressBar(header);
    m_progress->setObjectName(QStringLiteral("fileProgress"));
    m_progress->setMin(0);
    m_progress->hide();
    m_abort = new GradientButton(header);
    m_abort->setObjectName(QStringLiteral("abortButton"));
    m_abort->setCaption(tr("Abort"));
    m_abort->setFocusPolicy(Qt::NoFocus);
    m_abort->hide();
    m_abort->onClick = [this](QObject*) { abort(); };
    header->installEventFilter(this);
    // The event filter only reports later resizes, so the first placement is made here.
    place();
    connect(m_sender.get(), &FileSender::started, this,
            [this](qint64 size) { m_progress->setMax(size); });
    connect(m_sender.get(), &FileSender::progress, this,
            [this](qint64 at) { m_progress->setPosition(at); });
    connect(m_sender.get(), &FileSender::finished, this,
            [this](FileSender::Outcome o, const QString& why) { finished(int(o), why); });
    FileTransfer& transfer = m_session.transfer();
    connect(&transfer, &FileTransfer::started, this, [this] {
        m_progress->setPosition(0);
        m_progress->show();
        m_abort->show();
        m_abort->raise();
    });
    // The maximum never falls below 1: total 0 with done 0 gives 0 of 1, an empty bar, while total
    // 0 with done 4096 gives 4096 of 4096, a full one.
    connect(&transfer, &FileTransfer::progress, this, [this](qint64 done, qint64 total) {
        // A receive's size is not known ahead: the bar then shows what came.
        m_progress->setMax(total > 0 ? total : std::max<qint64>(done, 1));
        m_progress->setPosition(done);
    });
    connect(&transfer, &FileTransfer::finished, this, &FileSendBar::transferFinished);
    connect(&m_session, &Session::zmodemStart, this, [this] {
        if (m_session.transfer().busy() || m_asking) return;
        // Another queued start can arrive while the question is open; the flag drops it, so
        // questions do not stack up. An unset askYesNo counts as no.
        m_asking = true;
        const bool yes = askYesNo && askYesNo(tr("The device starts sending a file by ZMODEM. "
                                                 "Receive it into %1?")
                                                  .arg(m_session.transfer().defaultFolder()));
        m_asking = false;
        if (yes) m_session.transfer().receive(TransferProtocol::Zmodem);
    }, Qt::QueuedConnection); // not inside the receive path: a question runs the event loop
}

// The port is checked before the file is asked for, so nobody picks a file in vain. The bar is not
// shown here: the transfer's started signal does that.
void FileSendBar::sendFileBy(TransferProtocol protocol) {
    if (sending() || m_session.transfer().busy()) return;
    if (!m_session.port1.isOpen()) {
        if (showMessage) showMessage(QMessageBox::Critical, tr("No serial port open."));
        return;
    }
    const QString path = askFileToSend ? askFileToSend() : QString();
    if (path.isEmpty()) return;
    Q_EMIT status(tr("Sending file %1 by %2..").arg(path, TransferProtocolText(protocol)));
    m_session.transfer().send(path, protocol);
}

void FileSendBar::receiveFileBy(TransferProtocol protocol) {
    if (sending() || m_session.transfer().busy()) return;
    if (!m_session.port1.isOpen()) {
        if (showMessage) showMessage(QMessageBox::Critical, tr("No serial port open."));
        return;
    }
    Q_EMIT status(tr("Receiving by %1 into %2..")
                      .arg(TransferProtocolText(protocol), m_session.transfer().defaultFolder()));
    m_session.transfer().receive(protocol);
}

// Every outcome reaches the status bar, but Done and Aborted open no message box.
void FileSendBar::transferFinished(FileTransfer::Outcome outcome, const QString& line) {
    m_progress->hide();
    m_abort->hide();
    Q_EMIT status(line);
    if (outcome != FileTransfer::Outcome::Done && outcome != FileTransfer::Outcome::Aborted &&
        showMessage)
        showMessage(QMessageBox::Critical, line);
}

FileSendBar::~FileSendBar() = default;

// True while either way of sending is at work; sendFile, sendDropped, sendFileBy and receiveFileBy
// start nothing then.
bool FileSendBar::sending() const {
    return m_sender->busy() || m_session.transfer().busy();
}

// For a header 800 wide and 60 high the bar lies at y 55 across the full width, and the button
// spans x 720 to 792, leaving 8 pixels at the right.
void FileSendBar::place() {
    const int w = m_header->width();
    m_progress->setGeometry(0, m_header->height() - 5, w, 5);
    m_abort->setGeometry(w - 80, 4, 72, 22);
}

bool FileSendBar::eventFilter(QObject* watched, QEvent* e) {
    // The event is only observed: the base class returns false, so the header still handles its
    // own resize.
    if (watched == m_header && e->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, e);
}

void FileSendBar::sendFile() {
    if (sending()) return;
    if (!m_session.port1.isOpen()) {
        if (showMessage) showMessage(QMessageBox::Critical, tr("No serial port open."));
        return;
    }
    // The head of the queue is read but left in place; finished or startNextDropped removes it.
    const QString path = m_dropped ? m_dropQueue.value(0) : (askFileToSend ? askFileToSend() : QString());
    if (path.isEmpty()) return;
    m_sendingName = path;
    m_sender->setPacing(pacing ? pacing() : FilePacing());
    Q_EMIT status(tr("Sending file ") + path +
                  (m_sender->pacing().mode == FilePacing::Mode::Chunks ? QString()
                                                                       : tr(" line by line")) +
                  QStringLiteral(".."));
    // Bar and button are shown before start, because finished hides them: shown afterwards, they
    // could stay visible if a send ended at once.
    m_progress->setPosition(0);
    m_progress->show();
    m_abort->show();
    m_abort->raise();
    m_sender->start(path);
}

void FileSendBar::finished(int outcome, const QString& reason) {
    m_progress->hide();
    m_abort->hide();
    const auto say = [this](const QString& text) {
        if (showMessage) showMessage(QMessageBox::Critical, text);
    };
    switch (FileSender::Outcome(outcome)) {
    case FileSender::Outcome::Sent:
        Q_EMIT status(tr("File ") + m_sendingName + tr(" sent."));
        break;
    case FileSender::Outcome::Aborted:
    // An aborted send is reported just like a lost port, and the dropped files behind it still go
    // on.
    case FileSender::Outcome::PortLost:
        Q_EMIT status(tr("Failed to send file ") + m_sendingName + QLatin1Char('.'));
        say(reason.isEmpty() ? tr("Error occured on sending file.")
                             : tr("Error occured on sending file: ") + reason +
                                   QLatin1Char('.'));
        break;
    case FileSender::Outcome::OpenFailed:
    case FileSender::Outcome::ReadFailed:
        Q_EMIT status(tr("Failed to send file ") + m_sendingName +
                      (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) +
                      QLatin1Char('.'));
        say(tr("Exception on opening/sending file."));
        break;
    case FileSender::Outcome::TimedOut:
        Q_EMIT status(tr("Failed to send file %1: %2.").arg(m_sendingName, reason));
        say(tr("Sending the file stopped: %1.").arg(reason));
        break;
    case FileSender::Outcome::Cancelled:
        // Leaves before the queue is touched, with no status text and no message.
        return;
    }
    // Dropped files go one after the other.
    if (m_dropped) {
        // The message box above may run an event loop in which cancel empties the queue, and
        // removeFirst needs an entry.
        if (!m_dropQueue.isEmpty()) m_dropQueue.removeFirst();
        startNextDropped();
    }
}

void FileSendBar::startNextDropped() {
    // With the port closed each file gets its message and nothing starts.
    while (!m_dropQueue.isEmpty()) {
        sendFile();
        // A file that started keeps its place at the head until finished removes it and calls this
        // method again.
        if (sending()) return;
        m_dropQueue.removeFirst();
    }
    // Reached only with an empty queue; from here sendFile asks the user for a file again.
    m_dropped = false;
}

// Files dropped during a send are ignored, not added to the queue. The flag must be set before the
// first start, since sendFile chooses its source by it.
void FileSendBar::sendDropped(const QStringList& files) {
    if (sending() || files.isEmpty()) return;
    m_dropQueue = files;
    m_dropped = true;
    startNextDropped();
}

void FileSendBar::abort() {
    m_sender->abort();
    m_session.transfer().abort();
}

void FileSendBar::cancel() {
    m_sender->cancel();
    m_session.transfer().cancel();
    // A cancelled send does not advance the queue, so the waiting files are discarded here.
    m_dropQueue.clear();
}
