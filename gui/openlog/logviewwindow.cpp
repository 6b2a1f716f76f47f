/*
 * Ties a log source to a scrolling list, a find row and a status line. The constructor wires them
 * up, and open() then loads the source and attaches it to the view. Indexing may go on after
 * open() returns, so showStatus() runs on the source's growth signal and on a timer that stops
 * once the index is complete. Searches start at the list's current line, ask the source for the
 * next hit and bring it into view.
 */
#include "gui/openlog/logviewwindow.h"

#include "core/display/storedline.h"
#include "core/session/framemode.h"
#include "gui/display/linepainter.h"
#include "gui/display/scrolllist.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

LogViewWindow::LogViewWindow(const QList<ColorRule>& rules, bool crLfEndsOneLine, QWidget* parent)
    : QWidget(parent, Qt::Window), m_rules(rules) {
    setObjectName(QStringLiteral("logViewWindow"));
    // Closing destroys the window, so it has to be created with new, and pointers to it are dead
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    m_source.setCrLfEndsOneLine(crLfEndsOneLine);
    resize(800, 560);

    m_view = new ScrollList(this);
    m_view->setObjectName(QStringLiteral("logView"));
    m_view->setAccessibleName(tr("Log lines"));
    m_view->setFont(DefaultListFont());
    // The painter is given the address of the window's own rules, not of the caller's list, so the
    // caller may drop its list after construction.
    m_view->onDrawLine = StoredLinePainter(m_view, &m_rules);
    if (!m_rules.isEmpty())
        m_view->setLineMark([this](const QByteArray& line, quint32& color) {
            return m_rules.lineColor(line, color);
        });

    // The buddy makes Alt+F in the label put the cursor into the find field.
    auto* findLabel = new QLabel(tr("&Find:"), this);
    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName(QStringLiteral("logFindEdit"));
    findLabel->setBuddy(m_findEdit);
    m_hex = new QCheckBox(tr("He&x"), this);
    m_found = new QLabel(this);
    m_found->setObjectName(QStringLiteral("logFound"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("logStatus"));
    m_status->setAccessibleName(tr("Log status"));

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(m_findEdit, 1);
    findRow->addWidget(m_hex);
    findRow->addWidget(m_found);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_view, 1);
    layout->addLayout(findRow);
    layout->addWidget(m_status);

    // These actions appear in no menu; addAction() on the window is what makes their shortcuts
    // work, wherever the focus is inside it.
    const auto action = [this](const QString& text, const QList<QKeySequence>& keys, auto slot) {
        auto* a = new QAction(text, this);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    action(tr("Find"), {QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] {
        m_findEdit->setFocus(Qt::ShortcutFocusReason);
        m_findEdit->selectAll();
    });
    action(tr("Find Next"), {QKeySequence(Qt::Key_F3)}, [this] { findNext(); });
    action(tr("Find Previous"), {QKeySequence(Qt::SHIFT | Qt::Key_F3)}, [this] { findPrevious(); });
    action(tr("Copy"), {QKeySequence(Qt::CTRL | Qt::Key_C)}, [this] { copySelection(); });
    action(tr("Close"), {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)},
           [this] { close(); });
    // returnPressed carries no modifiers, so the keyboard state is asked to tell Shift+Enter from
    // Enter.
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] {
        if (QApplication::keyboardModifiers() & Qt::ShiftModifier) findPrevious();
        else findNext();
    });
    connect(&m_source, &LineSource::grown, this, [this] { showStatus(); });
    // The last growth may come a moment before the index says it is complete.
    m_statusTick.setInterval(250);
    connect(&m_statusTick, &QTimer::timeout, this, [this] {
        showStatus();
        if (m_source.complete()) m_statusTick.stop();
    });
}

bool LogViewWindow::open(const QStringList& paths) {
    // On failure the title, the view and the timer stay untouched, and error() has the reason.
    if (!m_source.open(paths)) return false;
    QStringList names;
    for (const QString& p : paths) names << QFileInfo(p).fileName();
    setWindowTitle(tr("Quillon - %1").arg(names.join(QStringLiteral(", "))));
    m_view->setSource(&m_source);
    // As the live view does, it shows the newest lines; Home goes to the first.
    showStatus();
    m_statusTick.start();
    return true;
}

void LogViewWindow::showStatus() {
    const QString lines = tr("%1 lines in %2 file(s)")
                              .arg(GroupedNumber(m_source.lineCount()))
                              .arg(m_source.files().size());
    if (m_source.complete()) {
        m_status->setText(lines);
        return;
    }
    // At least 1, so that empty files cause no division by zero. The percentage is rounded down:
    // 512 of 2048 bytes show 25, 2047 show 99.
    const qint64 total = std::max<qint64>(1, m_source.totalBytes());
    m_status->setText(tr("%1, reading: %2 %").arg(lines).arg(m_source.indexedBytes() * 100 / total));
}

void LogViewWindow::find(FindDirection direction) {
    const QString text = m_findEdit->text();
    if (text.isEmpty()) return;
    // Built anew for each search, so a change of the text, the Hex box or the view's encoding
    // counts from the next search on.
    const FindQuery query = MakeFindQuery(text, m_hex->isChecked(), m_view->encoding());
    const qint64 count = m_view->count();
    // With no current line the search starts just outside the list: at -1 for Next, or at the
    // count for Previous, which is 100 in a list of 100 lines.
    const qint64 from = m_view->itemIndex() >= 0 ? m_view->itemIndex()
                                                 : direction == FindDirection::Next ? -1 : count;
    const qint64 at = m_source.findLine(query, from, direction);
    // A hit at or beyond the count taken above is a line the list did not have when the search
    // began; it is reported as no match.
    if (at < 0 || at >= count) {
        m_found->setText(direction == FindDirection::Next ? tr("No match below") : tr("No match above"));
        return;
    }
    m_found->setText(tr("Line %1").arg(GroupedNumber(at + 1)));
    m_view->showInContext(int(at));
}

void LogViewWindow::findNext() {
    find(FindDirection::Next);
}

void LogViewWindow::findPrevious() {
    find(FindDirection::Previous);
}

void LogViewWindow::copySelection() {
    // With nothing selected the clipboard keeps what it had. The stored bytes pass through the
    // view's displayText() before they are copied as text.
    const QByteArray text =
        SelectedLinesText(m_view->store(), m_view->selectionStart(), m_view->selectionEnd());
    if (!text.isEmpty()) QApplication::clipboard()->setText(m_view->displayText(text));
}
