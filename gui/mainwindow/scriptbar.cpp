/*
 * Shows the running script's name and a Stop button in the header, and starts and stops scripts
 * through a ScriptRunner. Visibility follows the runner's signals rather than the calls: started
 * shows both widgets, finished hides them, and each also emits a status text for the owner.
 */
#include "gui/mainwindow/scriptbar.h"

#include "core/script/scriptrunner.h"
#include "gui/widgets/gradientbutton.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace {
constexpr int kButtonWidth = 72;
constexpr int kNameWidth = 220;
// On the header's first line, whose text (the port) is short; left of the
// place of the file send's Abort button, so both can show at once.
constexpr int kTop = 4;
constexpr int kRightGap = 8 + 72 + 8;
} // namespace

ScriptBar::ScriptBar(QWidget* header, Session& session, QObject* parent)
    : QObject(parent), m_header(header), m_runner(std::make_unique<ScriptRunner>(session)) {
    m_name = new QLabel(header);
    m_name->setObjectName(QStringLiteral("scriptNameLabel"));
    m_name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_name->hide();
    m_stop = new GradientButton(header);
    m_stop->setObjectName(QStringLiteral("scriptStopButton"));
    m_stop->setCaption(tr("Stop"));
    m_stop->setAccessibleName(tr("Stop script"));
    m_stop->setFocusPolicy(Qt::NoFocus);
    m_stop->hide();
    m_stop->onClick = [this](QObject*) { stop(); };
    // The header is a plain widget owned elsewhere, so its resizes are watched through an event
    // filter to keep both widgets at the right edge.
    header->installEventFilter(this);
    place();
    connect(m_runner.get(), &ScriptRunner::started, this, [this](const QString& name) {
        m_name->setText(tr("Script: %1").arg(name));
        m_name->setAccessibleName(m_name->text());
        show(true);
        Q_EMIT status(tr("Running script %1..").arg(name));
    });
    connect(m_runner.get(), &ScriptRunner::finished, this,
            [this](const ScriptRunner::Result& result) {
                show(false);
                Q_EMIT status(ScriptRunner::endSummary(m_runner->scriptName(), result));
            });
}

// Defined here, where ScriptRunner is a complete type, as the unique_ptr needs to delete it.
ScriptBar::~ScriptBar() = default;

bool ScriptBar::running() const {
    return m_runner->running();
}

// Positions count from the right edge: with a header 800 wide, Stop starts at 800 - 88 - 72 = 640
// and the name spans 412 to 632, leaving 8 pixels between them.
void ScriptBar::place() {
    const int w = m_header->width();
    m_stop->setGeometry(w - kRightGap - kButtonWidth, kTop, kButtonWidth, 22);
    m_name->setGeometry(w - kRightGap - 8 - kButtonWidth - kNameWidth, kTop, kNameWidth, 22);
}

bool ScriptBar::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_header && e->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, e);
}

void ScriptBar::show(bool on) {
    m_name->setVisible(on);
    m_stop->setVisible(on);
    if (on) {
        m_name->raise();
        m_stop->raise();
    }
    Q_EMIT runningChanged(on);
}

void ScriptBar::runScript() {
    if (running()) return;
    // An unset askScript counts as a cancelled choice: the path stays empty and nothing starts.
    const QString path = askScript ? askScript() : QString();
    if (!path.isEmpty()) run(path);
}

void ScriptBar::run(const QString& path) {
    m_runner->start(path);
}

void ScriptBar::stop() {
    // The widgets stay visible until the runner's finished signal arrives.
    m_runner->stop();
}
