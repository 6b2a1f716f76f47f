#pragma once
// The "Filter & Find" window. For every line the main window asks it
// whether the line is dropped and offers it for collecting. Its controls are
// the live options: nothing is copied, an edit counts from the next line.
#include "core/filter/colorrules.h"
#include "core/filter/filteroptions.h"

#include <QMessageBox>
#include <QWidget>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class SettingsStore;
class ScrollList;

class FilterWindow : public QWidget {
    Q_OBJECT
public:
    // mainWindow owns the window and keeps it in front of itself.
    explicit FilterWindow(QWidget* mainWindow);
    ~FilterWindow() override;

    // Any of the three drop options checked (collecting does not count).
    bool isFilterActive() const;
    // Payload matches an item of the ignore list, letter case ignored.
    bool isIgnored(const QByteArray& payload) const;
    // Adds line to the collect list when the payload matches an item of the
    // find list, letter case kept.
    void collectLine(const QByteArray& payload, const QByteArray& line);
    bool ignoreEmptyLines() const;
    bool ignoreDublicates() const;
    // The options as plain values; rulesChanged() follows every edit.
    FilterRules rules() const;
    // Lines the session found matching the find list.
    void addCollected(const QList<QByteArray>& lines);

    // Options and geometry in section f_filter_<n>. Save is false when the
    // file could not be written (store.lastError() says why).
    // The colour rules are written only when they differ from those stored.
    void load(const SettingsStore& store, int instanceNumber);
    bool save(SettingsStore& store, int instanceNumber) const;
    // What the last load has to tell the user (rules left out), or empty.
    QString loadNotice() const { return m_loadNotice; }

    void collectClicked();
    void clearCollected();
    void copyCollected();

    // The colour rules as listed, first first; colorRulesChanged() follows every edit.
    QList<ColorRule> colorRules() const;
    void setColorRules(const QList<ColorRule>& rules);
    // Add: the pattern typed with the colour chosen, or a rule of the same
    // pattern gets that colour. At most kMaxColorRules.
    void addColorRule();
    void removeColorRule();
    // Asks for a colour starting from the given one; false when cancelled.
    // Tests replace it.
    std::function<bool(QColor& color)> askColor;

    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;

    QCheckBox* ignoreEmptyBox;
    QCheckBox* ignoreDuplicatesBox;
    QCheckBox* ignoreFilteringBox;
    QLineEdit* filterListEdit;
    QCheckBox* collectBox;
    QLineEdit* findListEdit;
    QLineEdit* colorPatternEdit;
    QPushButton* colorButton;
    QPushButton* addColorRuleButton;
    QPushButton* removeColorRuleButton;
    QListWidget* colorRuleList;
    // How patterns split, and which of the fields split one at a space.
    QLabel* patternNoteLabel;
    ScrollList* collectList;
    QMenu* collectMenu;
    QAction* clearAction;
    QAction* copyAction;
    QAction* cancelAction;

Q_SIGNALS:
    void rulesChanged();
    void colorRulesChanged();

private:
    void showRuleColor();
    void updatePatternNote();
    QColor m_ruleColor = Qt::red;
    // As in the file: rules left as they were are never written back, so
    // entries past the limit and hand-written forms stay as they are.
    mutable QList<ColorRule> m_storedColorRules;
    QString m_loadNotice;
};
