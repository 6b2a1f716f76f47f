/*
 * Holds the display settings of the list box and the little state its events produce. Most setters
 * store a value and request a repaint, while the inline ones only store it, so their effect shows
 * at the next paint or event. Progress and check marks are kept beside the items, keyed by row
 * number. Colours stay in the pack's Color form and become QColor only when painted.
 */
#pragma once
// Owner-drawn list box: alternating line colours, a selection colour, hover
// font, text markers that grey out or hide parts of an item, and columns cut
// at a separator text.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/colors.h"
#include "gui/widgets/stateedit.h"

#include <QListWidget>
#include <QMap>
#include <QPixmap>

class ListBox : public HookedWidget<QListWidget> {
public:
    explicit ListBox(QWidget* owner = nullptr);

    bool lineColoring() const { return m_lineColoring; }
    void setLineColoring(bool v);
    Color lineColorOdd() const { return m_lineColorOdd; }
    void setLineColorOdd(Color v);
    Color lineColorEven() const { return m_lineColorEven; }
    void setLineColorEven(Color v);
    Color lineColorSelected() const { return m_lineColorSelected; }
    void setLineColorSelected(Color v);
    Color color() const { return m_color; }
    void setColor(Color v);

    bool mouseIsOver() const { return m_mouseIsOver; }
    // Requests no repaint, and the next enter or leave event overwrites the value.
    void setMouseIsOver(bool v) { m_mouseIsOver = v; }
    Color mouseOverColor() const { return m_mouseOverColor; }
    void setMouseOverColor(Color v) { m_mouseOverColor = v; }

    // Built on each call from the widget's font and the palette's Text colour; there is no
    // separate field behind it.
    StateFont textFont() const;
    void setTextFont(const StateFont& v);
    StateFont fontMouseOver() const { return m_fontMouseOver; }
    void setFontMouseOver(const StateFont& v);
    StateFont fontSelected() const { return m_fontSelected; }
    void setFontSelected(const StateFont& v);
    StateFont fontDisabled() const { return m_fontDisabled; }
    void setFontDisabled(const StateFont& v);
    bool fontSynchronize() const { return m_fontSynchronize; }
    // Turning this on does not align the fonts at once; that happens when one of the three state
    // fonts is next set.
    void setFontSynchronize(bool v) { m_fontSynchronize = v; }

    QString disableString() const { return m_disableString; }
    void setDisableString(const QString& v);
    QString hideEndAfterString() const { return m_hideEndAfterString; }
    void setHideEndAfterString(const QString& v);
    QString hideBeginToString() const { return m_hideBeginToString; }
    void setHideBeginToString(const QString& v);

    QString columnSeparator() const { return m_columnSeparator; }
    void setColumnSeparator(const QString& v);
    Color columnSepColor() const { return m_columnSepColor; }
    void setColumnSepColor(Color v);
    int columnDefaultWidth() const { return m_columnDefaultWidth; }
    void setColumnDefaultWidth(int v);
    // The most columns any item has, or the configured count (see ListColumnCount).
    int columns() const;
    void setColumns(int n);
    QList<int> columnWidths() const { return m_columnWidths; }

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap& v);
    bool progressExists() const { return m_progressExists; }
    void setProgressExists(bool v);
    Color progressColor() const { return m_progressColor; }
    void setProgressColor(Color v);
    // Per-item progress in percent; -1 (the default) shows none.
    void setItemProgress(int index, int value);
    int itemProgress(int index) const { return m_progress.value(index, -1); }
    bool checklist() const { return m_checklist; }
    void setChecklist(bool v);
    bool checkOnClick() const { return m_checkOnClick; }
    // When on, releasing the left button flips the mark of the current row.
    void setCheckOnClick(bool v) { m_checkOnClick = v; }
    bool itemChecked(int index) const;

    bool mouseMoveIndex() const { return m_mouseMoveIndex; }
    // When on, each wheel event also moves the current row by one, besides the normal scrolling.
    void setMouseMoveIndex(bool v) { m_mouseMoveIndex = v; }
    bool showLinesAsHint() const { return m_showLinesAsHint; }
    void setShowLinesAsHint(bool v) { m_showLinesAsHint = v; }
    // Written while a row is painted, so it is 0 before the first paint and can lag behind a
    // resize until the next one.
    int visibleLinesCount() const { return m_visibleLinesCount; }

    // Paints item i into r; the item delegate calls it for every visible item.
    void drawItem(QPainter& p, int i, const QRect& r, bool selected);
    // Fixed height of every item.
    int itemHeight() const;

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void repaintItems();
    void syncFaces(const StateFont& source);
    // Uses m_systemPalette rather than palette(), whose Base and Text may already hold this list's
    // own overrides.
    QColor qcolor(Color c) const { return ToQColor(c, m_systemPalette); }
    // A designed face as painted: readable behind the palette's text.
    QColor face(Color c) const;

    bool m_lineColoring = true;
    Color m_lineColorOdd = 13421772;
    Color m_lineColorEven = clWhite;
    Color m_lineColorSelected = clYellow;
    Color m_color = clWhite;
    // True while the pointer is over the list as a whole; no single hovered row is recorded.
    bool m_mouseIsOver = false;
    Color m_mouseOverColor = clWhite;
    StateFont m_fontMouseOver;
    StateFont m_fontSelected;
    StateFont m_fontDisabled;
    bool m_fontSynchronize = true;
    // Goes to ApplyItemMarkers with the two hide texts below; an item it reports as disabled is
    // painted in m_fontDisabled.
    QString m_disableString = QStringLiteral("<!--");
    QString m_hideEndAfterString;
    QString m_hideBeginToString;
    QString m_columnSeparator = QStringLiteral("||");
    // Column lines are drawn only while this differs from m_color.
    Color m_columnSepColor = 8421376;
    int m_columnDefaultWidth = 92;
    // Handed to LayoutColumns together with the default width each time a row is painted.
    QList<int> m_columnWidths;
    QPixmap m_picture;
    bool m_progressExists = false;
    Color m_progressColor = clLime;
    // Keyed by row number and not by item, so a value stays at its row when items are inserted,
    // removed or sorted. Rows without an entry read as -1.
    QMap<int, int> m_progress;
    bool m_checklist = false;
    bool m_checkOnClick = false;
    // May be shorter than the list: it is extended on the first toggling click, and itemChecked
    // treats the rows beyond it as unchecked.
    mutable QList<bool> m_checked;
    bool m_mouseMoveIndex = false;
    bool m_showLinesAsHint = false;
    int m_visibleLinesCount = 0;
    // The palette of the surroundings as last seen, which changeEvent compares with the parent's
    // to tell whether the theme has really changed.
    QPalette m_systemPalette;
    bool m_ownPalette = false; // our own setPalette, not a new theme
};
