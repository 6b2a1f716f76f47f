#include "gui/mainwindow/findbar.h"

#include "core/session/linefind.h"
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
        m_count->fontMetrics().horizontalAdvance(QStringLiteral("8888 of 8888, from the end")));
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
    connect(m_edit, &QLineEdit::textChanged, m_count, &QLabel::clear);
    connect(m_hex, &QCheckBox::toggled, m_count, &QLabel::clear);
    hide();
}

void FindBar::open() {
    show();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void FindBar::close() {
    hide();
    m_view->setFocus(Qt::OtherFocusReason);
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
        m_count->setText(query.error);
        return;
    }
    if (query.isEmpty()) {
        m_count->clear();
        return;
    }
    // While the view follows there is no current match: Next starts at the
    // oldest line, Previous at the newest.
    const int n = m_view->count();
    const int from = !m_view->followingNewest() ? m_view->itemIndex() : next ? -1 : n;
    const FindResult r =
        FindLine(m_view->lines(), query, from, next ? FindDirection::Next : FindDirection::Previous);
    if (r.line < 0) {
        m_count->setText(tr("No match"));
        return;
    }
    m_view->showInContext(r.line);
    QString text = tr("%1 of %2").arg(r.ordinal).arg(r.count);
    if (r.wrapped) text += next ? tr(", from the top") : tr(", from the end");
    m_count->setText(text);
}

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
