#pragma once
// The find bar over the line view: Ctrl+F opens it, Enter or F3 finds the
// next line, Shift+Enter or Shift+F3 the previous one, Esc closes it. The
// search itself is the core's (FindLine); the bar shows the match in the view,
// which stops following the newest line until End (in the bar or the list),
// and counts the matches over the whole history; the count keeps up with
// lines that come and go while the bar is shown. F3 goes on from the match
// shown, however many lines came or were trimmed since.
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
    bool eventFilter(QObject* watched, QEvent* e) override;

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
    void showCount(int at);

    // The query counted last, its matches, and the view as it was then.
    FindQuery m_counted;
    FindIndex m_matches;
    quint64 m_countedAdded = 0;
    int m_countedLines = 0;
    qint64 m_countedTrimmed = 0;
    QTimer m_recount;
};
