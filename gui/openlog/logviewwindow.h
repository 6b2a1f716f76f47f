#pragma once
// A window of its own over logs opened as one history (text, binary or
// pcapng logs, several hourly files or a folder), without a port: the list
// as the main window shows it, with the copy's colour rules and their marks,
// selection and copy, and find that reads the files where they lie, so a log
// larger than memory opens at once and is found in at disk speed.
#include "core/filter/colorrules.h"
#include "core/openlog/logsource.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class ScrollList;

class LogViewWindow : public QWidget {
    Q_OBJECT
public:
    // rules: the copy's colour rules, for the lines and the scroll bar.
    explicit LogViewWindow(const QList<ColorRule>& rules, bool crLfEndsOneLine,
                           QWidget* parent = nullptr);

    // Opens the paths as one history; false, with error(), when none can be.
    bool open(const QStringList& paths);
    QString error() const { return m_source.error(); }

    ScrollList* view() const { return m_view; }
    QLineEdit* findEdit() const { return m_findEdit; }
    QLabel* status() const { return m_status; }
    const LogSource& source() const { return m_source; }

    void findNext();
    void findPrevious();
    void copySelection();

private:
    void find(FindDirection direction);
    void showStatus();

    LogSource m_source;
    ColorRules m_rules;
    ScrollList* m_view;
    QLineEdit* m_findEdit;
    QCheckBox* m_hex;
    QLabel* m_found;
    QLabel* m_status;
    QTimer m_statusTick;
};
