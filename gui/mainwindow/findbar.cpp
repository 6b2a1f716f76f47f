#include "gui/mainwindow/findbar.h"

#include "gui/display/scrolllist.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

FindBar::FindBar(ScrollList* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("findBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    auto* caption = new QLabel(tr("Find:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("findEdit"));
    m_edit->setAccessibleName(tr("Find"));
    m_edit->setPlaceholderText(tr("text, {#0D}, or hex bytes with Hex"));
    caption->setBuddy(m_edit);
    m_hex = new QCheckBox(tr("Hex"), this);
    m_hex->setObjectName(QStringLiteral("findHexBox"));
    auto button = [this](const QString& text, const char* name, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        b->setAccessibleName(tip); // an arrow says nothing to a screen reader
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    m_previous = button(QStringLiteral("\u25B2"), "findPreviousButton",
                        tr("Previous (Shift+F3)"));
    m_next = button(QStringLiteral("\u25BC"), "findNextButton", tr("Next (F3)"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findCountLabel"));
    // Room for the longest count, so the bar does not jump as it changes.
    m_count->setMinimumWidth(
        m_count->fontMetrics().horizontalAdvance(QStringLiteral("888888 of 888888, from the end")));
    m_close = button(QStringLiteral("\u2715"), "findCloseButton", tr("Close (Esc)"));
    row->addWidget(caption);
    row->addWidget(m_edit, 1);
    row->addWidget(m_hex);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_count);
    row->addWidget(m_close);

    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::close);
    // A changed query counts afresh at the next search.
    connect(m_edit, &QLineEdit::textChanged, this, &FindBar::forgetCount);
    connect(m_hex, &QCheckBox::toggled, this, &FindBar::forgetCount);
    // Often enough to read as current, seldom enough to cost nothing in a flood.
    m_recount.setInterval(500);
    connect(&m_recount, &QTimer::timeout, this, &FindBar::recount);
    m_edit->installEventFilter(this);
    hide();
}

void FindBar::open() {
    show();
    if (!m_counted.isEmpty()) m_recount.start(); // lines may have come while it was closed
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

// m_counted is kept, so open() can take up the same count again.
void FindBar::close() {
    hide();
    m_recount.stop();
    m_view->setFocus(Qt::OtherFocusReason);
}

void FindBar::forgetCount() {
    m_count->clear();
    m_counted = {};
    m_matches.setQuery({});
    m_recount.stop();
}

void FindBar::showCount(int at) {
    const int count = m_matches.count();
    const int ordinal = at >= 0 ? m_matches.ordinalOf(at) : 0;
    if (count == 0)
        m_count->setText(tr("No match"));
    else if (ordinal > 0)
        m_count->setText(tr("%1 of %2").arg(ordinal).arg(count));
    else if (count == 1)
        m_count->setText(tr("1 match"));
    else
        m_count->setText(tr("%1 matches").arg(count));
}

void FindBar::recount() {
    if (isHidden() || m_counted.isEmpty()) {
        m_recount.stop();
        return;
    }
    const quint64 added = m_view->addedTotal();
    const int lines = m_view->count();
    const qint64 trimmed = m_view->store().trimmedTotal();
    if (added == m_countedAdded && lines == m_countedLines && trimmed == m_countedTrimmed)
        return; // nothing new: no search
    m_countedAdded = added;
    m_countedLines = lines;
    m_countedTrimmed = trimmed;
    m_matches.update(m_view->store());
    // The match shown keeps its place in the count while it is in the view.
    showCount(m_view->followingNewest() ? -1 : m_view->itemIndex());
}

void FindBar::findNext() {
    find(true);
}

void FindBar::findPrevious() {
    find(false);
}

void FindBar::find(bool next) {
    if (isHidden()) open();
    const FindQuery query = MakeFindQuery(m_edit->text(), m_hex->isChecked(), m_view->encoding());
    if (!query.error.isEmpty()) {
        forgetCount();
        m_count->setText(query.error);
        return;
    }
    if (query.isEmpty()) {
        forgetCount();
        return;
    }
    // The matches found so far serve as long as the query is the same.
    if (m_matches.query().needle != query.needle || m_matches.query().foldCase != query.foldCase)
        m_matches.setQuery(query);
    m_matches.update(m_view->store());
    // While the view follows there is no current match: Next starts at the
    // oldest line, Previous at the newest.
    const int n = m_view->count();
    const int from = !m_view->followingNewest() ? m_view->itemIndex() : next ? -1 : n;
    const FindResult r = m_matches.find(from, next ? FindDirection::Next : FindDirection::Previous);
    m_counted = query;
    m_countedAdded = m_view->addedTotal();
    m_countedLines = m_view->count();
    m_countedTrimmed = m_view->store().trimmedTotal();
    m_recount.start();
    if (r.line < 0) {
        m_count->setText(tr("No match"));
        return;
    }
    m_view->showInContext(r.line);
    QString text = tr("%1 of %2").arg(r.ordinal).arg(r.count);
    if (r.wrapped) text += next ? tr(", from the top") : tr(", from the end");
    m_count->setText(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* e) {
    // End in the bar follows the newest line again; the edit's cursor
    // goes to the end of the text as well.
    if (watched == m_edit && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_End && !(k->modifiers() & Qt::ShiftModifier)) {
            m_view->followNewest();
            if (!m_counted.isEmpty()) showCount(-1);
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The edit passes Enter and Esc on to its parent, so they arrive here while it has the focus.
// Handled keys return without the base call and go no further up to the main window.
void FindBar::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        find(!e->modifiers().testFlag(Qt::ShiftModifier));
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}
