/*
 * Declares a list widget whose look lives in plain fields, read afresh at each row's painting.
 * Setters defined inline here merely store their value, so a change of theirs shows at the next
 * repaint; those defined elsewhere also request one. Colours stay TColor values until qcolor
 * converts them for drawing. Progress and check state are kept beside the items, by row number,
 * rather than in them.
 */
#pragma once
// Owner-drawn list box: alternating line colours, a selection colour, hover
// font, text markers that grey out or hide parts of an item, and columns cut
// at a separator text.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_colors.h"
#include "widgets/ZEM_edit.h"

#include <QListWidget>
#include <QMap>
#include <QPixmap>

// The template base adds the shared widget behaviour on top of QListWidget, so items, selection
// and scrolling remain Qt's, and the overrides below must pass their events on to it.
class TZEM_listbox : public TZEM_Visual<QListWidget> {
public:
    explicit TZEM_listbox(QWidget* owner = nullptr);

    bool LineColoring() const { return FLineColoring; }
    void SetLineColoring(bool v);
    TColor LineColorOdd() const { return FLineColorOdd; }
    void SetLineColorOdd(TColor v);
    TColor LineColorEven() const { return FLineColorEven; }
    void SetLineColorEven(TColor v);
    TColor LineColorSelected() const { return FLineColorSelected; }
    void SetLineColorSelected(TColor v);
    TColor Color() const { return FColor; }
    void SetColor(TColor v);

    bool MouseIsOver() const { return FMouseIsOver; }
    // Sets the hover look by hand; the next enter or leave event overwrites it.
    void SetMouseIsOver(bool v) { FMouseIsOver = v; }
    TColor MouseOverColor() const { return FMouseOverColor; }
    void SetMouseOverColor(TColor v) { FMouseOverColor = v; }

    TZEMFont Font() const;
    void SetFont(const TZEMFont& v);
    TZEMFont FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TZEMFont& v);
    TZEMFont FontSelected() const { return FFontSelected; }
    void SetFontSelected(const TZEMFont& v);
    TZEMFont FontDisabled() const { return FFontDisabled; }
    void SetFontDisabled(const TZEMFont& v);
    bool FontSynchronize() const { return FFontSynchronize; }
    // Switching this on changes no font by itself. The faces are brought together when one of the
    // three state fonts is next set.
    void SetFontSynchronize(bool v) { FFontSynchronize = v; }

    QString DisableString() const { return FDisableString; }
    void SetDisableString(const QString& v);
    QString HideEndAfterString() const { return FHideEndAfterString; }
    void SetHideEndAfterString(const QString& v);
    QString HideBeginToString() const { return FHideBeginToString; }
    void SetHideBeginToString(const QString& v);

    QString ColumnSeparator() const { return FColumnSeparator; }
    void SetColumnSeparator(const QString& v);
    TColor ColumnSepColor() const { return FColumnSepColor; }
    void SetColumnSepColor(TColor v);
    int ColumnDefaultWidth() const { return FColumnDefaultWidth; }
    void SetColumnDefaultWidth(int v);
    // The most columns any item has, or the configured count (see ListColumnCount).
    int Columns() const;
    // Resizes the list of stored widths, using the current default width; ColumnWidths returns the
    // result.
    void SetColumns(int n);
    QList<int> ColumnWidths() const { return FColumnWidths; }

    QPixmap Picture() const { return FPicture; }
    void SetPicture(const QPixmap& v);
    bool ProgressExists() const { return FProgressExists; }
    void SetProgressExists(bool v);
    TColor ProgressColor() const { return FProgressColor; }
    void SetProgressColor(TColor v);
    // Per-item progress in percent; -1 (the default) shows none.
    void SetItemProgress(int index, int value);
    // A row with no entry reads as -1, so rows without progress need no storage.
    int ItemProgress(int index) const { return FProgress.value(index, -1); }
    bool Checklist() const { return FChecklist; }
    void SetChecklist(bool v);
    bool CheckOnClick() const { return FCheckOnClick; }
    void SetCheckOnClick(bool v) { FCheckOnClick = v; }
    // Returns false for a row outside the list or one that has no flag yet.
    bool ItemChecked(int index) const;

    bool MouseMoveIndex() const { return FMouseMoveIndex; }
    void SetMouseMoveIndex(bool v) { FMouseMoveIndex = v; }
    bool ShowLinesAsHint() const { return FShowLinesAsHint; }
    void SetShowLinesAsHint(bool v) { FShowLinesAsHint = v; }
    // Worked out during painting: it is 0 until a row has been drawn and can lag behind a resize
    // until the next paint.
    int VisibleLinesCount() const { return FVisibleLinesCount; }

    // Paints item i into r; the item delegate calls it for every visible item.
    void DrawItem(QPainter& p, int i, const QRect& r, bool selected);
    // Fixed height of every item.
    int ItemHeight() const;

protected:
    // Entering and leaving set FMouseIsOver and redraw the rows, as the hover font and colour
    // apply to the whole list.
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    // Answers tooltip requests with the line's text while FShowLinesAsHint is on; other events go
    // to the base class.
    bool viewportEvent(QEvent* e) override;

private:
    void repaintItems();
    // Does nothing while FFontSynchronize is off. The caller stores its new font first and
    // repaints afterwards.
    void syncFaces(const TZEMFont& source);
    // Uses the palette saved at construction, so colours that name a system colour do not shift
    // when SetColor changes the widget's own palette.
    QColor qcolor(TColor c) const { return ToQColor(c, FSystemPalette); }

    bool FLineColoring = true;
    TColor FLineColorOdd = 13421772;
    TColor FLineColorEven = clWhite;
    TColor FLineColorSelected = clYellow;
    // Also the reference for the column lines: they are left out when FColumnSepColor equals it.
    TColor FColor = clWhite;
    bool FMouseIsOver = false;
    TColor FMouseOverColor = clWhite;
    TZEMFont FFontMouseOver;
    TZEMFont FFontSelected;
    TZEMFont FFontDisabled;
    bool FFontSynchronize = true;
    // An item's text is checked for this marker at each paint; nothing is stored in the item, so
    // editing its text is enough to enable or disable it.
    QString FDisableString = QStringLiteral("<!--");
    QString FHideEndAfterString;
    QString FHideBeginToString;
    QString FColumnSeparator = QStringLiteral("||");
    TColor FColumnSepColor = 8421376;
    // Handed to the column layout together with FColumnWidths, and used as the default when the
    // number of columns is changed.
    int FColumnDefaultWidth = 92;
    // Its length doubles as the configured number of columns.
    QList<int> FColumnWidths;
    QPixmap FPicture;
    bool FProgressExists = false;
    TColor FProgressColor = clLime;
    QMap<int, int> FProgress;
    bool FChecklist = false;
    bool FCheckOnClick = false;
    // Grown to the item count on a click, so it can be shorter than the list; check the index
    // before reading.
    mutable QList<bool> FChecked;
    bool FMouseMoveIndex = false;
    bool FShowLinesAsHint = false;
    int FVisibleLinesCount = 0;
    // Must be filled before the first SetColor call.
    QPalette FSystemPalette;
};
