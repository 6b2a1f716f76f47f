#pragma once
// The find bar over the line view: Ctrl+F opens it, Enter or F3 finds the
// next line, Shift+Enter or Shift+F3 the previous one, Esc closes it. The
// search itself is the core's (FindLine); the bar shows the match in the view,
// which stops following the newest line until End, and counts the matches;
// the count keeps up with lines that come while the bar is shown.
#include "core/session/linefind.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class ScrollList;

class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(ScrollList* view, QWidget* parent = nullptr);

    // Shows the bar with the text selected for a new query.
    void open();
    void close();
    void findNext();
    void findPrevious();

    QLineEdit* edit() const { return m_edit; }
    QLabel* countLabel() const { return m_count; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void find(bool next);
    void forgetCount();
    void recount();

    ScrollList* m_view;
    QLineEdit* m_edit;
    QCheckBox* m_hex;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
    QLabel* m_count;
    // The query counted last, and the view as it was then.
    FindQuery m_counted;
    quint64 m_countedAdded = 0;
    int m_countedLines = 0;
    QTimer m_recount;
};
