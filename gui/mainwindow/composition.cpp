// The one place where the windows are made and wired to the session: which
// signal of the session feeds which window, and which control hands the
// session which state. The windows themselves only show and forward.
#include "gui/mainwindow/mainwindow.h"

#include "core/platform/clock.h"
#include "core/session/session.h"
#include "gui/display/linepainter.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "gui/mainwindow/filesendbar.h"
#include "gui/mainwindow/quicksendpanel.h"
#include "gui/mainwindow/scriptbar.h"
#include "gui/sending/messageswindow.h"
#include "gui/sending/sendstringdialog.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/aboutdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

void MainWindow::createAuxiliaryWindows() {
    // The main window reads its own sections first.
    loadLayout();
    settingsWindow = new SettingsWindow(this, dataFolder, *m_store, instanceNumber);
    m_settings = settingsWindow;
    // The header, caption and tunnel box follow the settings at once, also
    // while the screen ticks slowly.
    for (QComboBox* c : settingsWindow->findChildren<QComboBox*>())
        connect(c, &QComboBox::currentTextChanged, this, &MainWindow::refreshNow);
    for (QLineEdit* e : settingsWindow->findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, &MainWindow::refreshNow);
    for (QCheckBox* b : settingsWindow->findChildren<QCheckBox*>())
        connect(b, &QCheckBox::toggled, this, &MainWindow::refreshNow);
    aboutDialog = new AboutDialog(this);
    // The donation page is the user's to set; without one there is no Donate button.
    aboutDialog->setDonateUrl(m_store->load().readString(
        QStringLiteral("f_main"), QStringLiteral("donate_url"), QString()));
    graphWindow = new GraphWindow(this, *m_store, instanceNumber);
    filterWindow = new FilterWindow(this);
    filterWindow->load(*m_store, instanceNumber);
    // Collected lines keep their marker byte; drawn plainly it shows as a box.
    filterWindow->collectList->onDrawLine = StoredLinePainter(m_lineView, &m_colorRules);
    applyColorRules();
    connect(filterWindow, &FilterWindow::colorRulesChanged, this, &MainWindow::applyColorRules);
    messagesWindow = new MessagesWindow(this);
    messagesWindow->load(*m_store, instanceNumber);
    sendStringDialog = new SendStringDialog(this);
    m_quickSend->setEditor(sendStringDialog);
    m_quickSend->load(m_store->load());

    session = std::make_unique<Session>(*m_settings);
    connectSession();
    if (!m_folderError.isEmpty()) session->addLine("ERROR: " + m_folderError.toLocal8Bit());
    // A settings file that could not be read was put aside: say so once.
    if (const QString notice = m_store->takeNotice(); !notice.isEmpty())
        session->addLine("ERROR: " + notice.toLocal8Bit());
    for (const QString& notice :
         {graphWindow->loadNotice(), filterWindow->loadNotice(), messagesWindow->loadNotice()})
        if (!notice.isEmpty()) session->addLine(notice.toLocal8Bit());
    // A profile put in place: every window reads this copy's settings again.
    connect(settingsWindow, &SettingsWindow::profileInUse, this, [this] {
        filterWindow->load(*m_store, instanceNumber);
        messagesWindow->load(*m_store, instanceNumber);
        graphWindow->loadState();
        m_quickSend->load(m_store->load());
        applyColorRules();
        session->setFilterRules(filterWindow->rules());
        session->setCsvSeries(graphWindow->seriesItems());
        refreshNow();
    });
    settingsWindow->ownOpenPorts = [this] {
        QStringList own;
        for (const BlockSerial* port : {&session->port1, &session->port2})
            if (port->isOpen()) own << port->deviceName();
        return own;
    };
    wakeScreen();
}

void MainWindow::connectSession() {
    Session* s = session.get();
    connect(s, &Session::linesReady, m_lineView, &ScrollList::addLines);
    // Lines the list would trim before painting them are not made at all.
    s->setShownLinesLimit(m_lineView->maxLineCount());
    applyViewLines();
    connect(s, &Session::linesCollected, filterWindow, &FilterWindow::addCollected);
    connect(s, &Session::hexText, this, [this](const QByteArray& t) { m_hexStrip->add(t); });
    connect(s, &Session::rawLine, graphWindow, &GraphWindow::feedLine);
    connect(&s->receiver(), &ReceivePipeline::valueNamesChanged, graphWindow,
            &GraphWindow::offerSeriesNames);
    connect(s, &Session::monitoringStarting, graphWindow, &GraphWindow::clearGraph);
    connect(s, &Session::activity, this, &MainWindow::wakeScreen);
    connect(s, &Session::lineErrorsRose, this, [this] {
        if (!m_lineErrorsSeen) {
            m_lineErrorsSeen = true;
            applyColorRules();
        }
        showLineErrors();
    });
    connect(s, &Session::monitoringChanged, this, [this](bool on) {
        showLineErrors();
        m_activeAction->setChecked(on);
        // Bad frames are marked while the port's bytes are cut into frames.
        if (m_colorRules.badFramesMarked() != session->receiver().framing()) applyColorRules();
        refreshNow();
        // Started or stopped: the header says so, and so does the reader.
        announce(m_statusHeader);
    });
    connect(s, &Session::logErrorChanged, this, [this](const QString& error) {
        m_logErrorLabel->setText(error);
        m_logErrorLabel->setVisible(!error.isEmpty());
        if (!error.isEmpty()) announce(m_logErrorLabel);
    });
    s->setFilterRules(filterWindow->rules());
    connect(filterWindow, &FilterWindow::rulesChanged, s, [this] {
        session->setFilterRules(filterWindow->rules());
    });
    s->setRelayOn(m_tunnelBox->isChecked());
    s->setHexStripWanted(hexStripOpen());
    // The graph plots only while shown; raw lines are copied only then.
    s->setRawLinesWanted(graphWindow->isVisible());
    // The hourly CSV log takes the graph's series as listed.
    s->setCsvSeries(graphWindow->seriesItems());
    connect(graphWindow, &GraphWindow::seriesChanged, s,
            [this] { session->setCsvSeries(graphWindow->seriesItems()); });
    graphWindow->installEventFilter(this);
    modemBoxClicked();

    // Sending.
    messagesWindow->setSession(session.get());
    m_fileSend = new FileSendBar(m_headerPanel, *session, this);
    m_fileSend->showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        showMessage(icon, text);
    };
    m_fileSend->askFileToSend = [this] { return askFileToSend(); };
    m_fileSend->askYesNo = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text) == QMessageBox::Yes;
    };
    m_fileSend->pacing = [this] { return messagesWindow->filePacing(); };
    connect(m_fileSend, &FileSendBar::status, m_sendStatusLabel, [this](const QString& text) {
        setSendStatus(text);
        m_sendStatusLabel->repaint();
    });
    m_scriptBar = new ScriptBar(m_headerPanel, *session, this);
    m_scriptBar->askScript = [this] { return askScriptFile(); };
    connect(m_scriptBar, &ScriptBar::status, this, &MainWindow::setSendStatus);
    connect(m_scriptBar, &ScriptBar::runningChanged, m_scriptAction,
            [this](bool running) { m_scriptAction->setEnabled(!running); });
    // A script's modem lines show in the boxes, which hand them on from then.
    connect(s, &Session::modemLinesChanged, this, [this](bool rts, bool dtr) {
        m_rtsBox->setChecked(rts);
        m_dtrBox->setChecked(dtr);
    });
    connect(messagesWindow, &MessagesWindow::sendFileRequested, m_fileSend, &FileSendBar::sendFile);
    connect(session.get(), &Session::sendStatus, this, &MainWindow::setSendStatus);
    connect(&session->terminal(), &TerminalInput::status, this, &MainWindow::setSendStatus);
    m_quickSend->setTerminal(&session->terminal());
}


void MainWindow::showLineErrors() {
    // Only a port whose driver counts them shows the figure.
    const bool counted = session->lineErrorsCounted();
    m_lineErrorsLabel->setVisible(counted);
    if (counted) m_lineErrorsLabel->setText(tr("Line errors: %1").arg(session->lineErrorTotal()));
}

void MainWindow::applyColorRules() {
    m_colorRules = ColorRules(filterWindow->colorRules());
    m_colorRules.setBadFramesMarked(session && session->receiver().framing());
    // Without rules or line errors the scroll bar looks at no line at all.
    if (m_colorRules.isEmpty() && !m_lineErrorsSeen)
        m_lineView->setLineMark({});
    else
        m_lineView->setLineMark([this](const QByteArray& line, quint32& color) {
            if (m_lineErrorsSeen && IsLineErrorLine(line)) {
                color = 0x0000FF; // red, as 0x00BBGGRR
                return true;
            }
            return m_colorRules.lineColor(line, color);
        });
    m_lineView->update();
    filterWindow->collectList->update();
}
