#pragma once
// The line store behind the scroll list: the lines, the line limit, the
// current line, the selection, adding through the hook, trimming, navigation
// and the placement of the drawn window over the lines. No window system: the
// view hands in what it measures (line height, control size, a text-width
// function for wrapping) and is told through RequestRepaint when to repaint.
//
// Rows are placed from one screen edge: with dirFromTop the newest line of the
// window sits on the bottom edge and older lines stack above it; the row walk
// (FirstRowTop, RowStep) goes from VisibleLast down to VisibleFirst.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

enum TFillDirection { dirFromTop = 0, dirFromBottom = 1 };

using TNotifyEvent = std::function<void(QObject* sender)>;
using TOnAddLineEvent = std::function<void(QObject* sender, QByteArray& aMessage, bool& aIgnoreThis,
                                           bool& aUpdateLast)>;
using TOnDebugEvent = std::function<void(QObject* sender, const QString& aMessage)>;

// Keys the list reacts to; any other key is Other.
enum class TListKey { Up, Down, PageUp, PageDown, Home, End, Other };

class TZEM_ScrollListStore {
public:
    static constexpr int ScrollBarWidth = 8;
    static constexpr int MinThumbHeight = 8;

    TZEM_ScrollListStore() = default;

    // Passed as sender to every event.
    QObject* Sender = nullptr;

    TOnAddLineEvent OnAddLine;
    TOnDebugEvent OnDebug;
    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnScrollAboveTop;
    TNotifyEvent OnScrollBelowBottom;
    // Called wherever the list needs repainting.
    std::function<void()> RequestRepaint;
    // Width of a text in pixels, for wrapping.
    std::function<int(const QByteArray&)> TextWidth;

    // Lines

    const QList<QByteArray>& Lines() const { return lines_; }
    QList<QByteArray>& Lines() { return lines_; }
    int Count() const { return static_cast<int>(lines_.size()); }
    void Add(const QByteArray& text);
    // Empties the list and drops the selection; ItemIndex is pulled inside
    // at the next trim.
    void Clear();

    int MaxLineCount() const { return maxLineCount_; }
    void setMaxLineCount(int v) { maxLineCount_ = v; }
    // Slack of lines over MaxLineCount after which Add trims at once (0 while
    // the list is not painted); negative: only the paint trims.
    int AddTrimSlack() const { return addTrimSlack_; }
    void setAddTrimSlack(int v) { addTrimSlack_ = v; }
    // Deletes the oldest lines down to MaxLineCount. The current line and the
    // selection stay on their lines (their indexes shift); the parts of them
    // that were deleted are dropped. No event is raised.
    void Trim();

    bool WrapText() const { return wrapText_; }
    void setWrapText(bool v) { wrapText_ = v; }
    // Width available for wrapping: the drawing buffer's width.
    int WrapWidth() const { return wrapWidth_; }
    void setWrapWidth(int v) { wrapWidth_ = v; }

    TFillDirection FillDirection() const { return fillDirection_; }
    void setFillDirection(TFillDirection v) { fillDirection_ = v; }

    // Current line and selection

    int ItemIndex() const { return itemIndex_; }
    void setItemIndex(int v);
    // Puts the current line at v as it is, without the set rule: no clamp, no
    // event, the window not moved. For a view that keeps its place while lines come.
    void KeepItemIndex(int v) { itemIndex_ = v; }
    int SelectionStart() const;
    int SelectionEnd() const;
    void setSelectionStart(int v);
    void setSelectionEnd(int v);
    int SelectionAnchor() const { return selectionAnchor_; }
    int SelectionTail() const { return selectionTail_; }
    bool ShiftSelecting() const { return shiftSelecting_; }
    // Whether row i is drawn as selected (the stored ends, not the readers).
    bool IsSelected(int i) const;
    void UpdateShiftSelection(bool shiftHeld);

    // Navigation and input

    void ScrollUp(int n);
    void ScrollDown(int n);
    void KeyDown(TListKey key, bool shiftHeld);
    void Wheel(int delta);
    // Left button at (x, y) on a control of width w and height h.
    void LeftButtonDown(int x, int y, int w, int h, bool shiftHeld);
    void MouseMove(int y, int h);
    void MouseUp();
    void SelectLineAt(int y, int h);
    int DragAnchorY() const { return dragAnchorY_; }
    void DoDebug(const QString& text);

    // Paint arithmetic

    // Steps of the paint before drawing: measure, trim, place the window.
    void PreparePaint(int lineHeight, int height);
    void PlaceWindow();
    int LineHeight() const { return lineHeight_; }
    int VisibleLines() const { return visibleLines_; }
    int VisibleFirst() const { return visibleFirst_; }
    int VisibleLast() const { return visibleLast_; }
    int FirstRowTop(int height) const;
    int RowStep() const;
    // Thumb of the position bar for a control of height h; false when there
    // is none (fewer than minLines lines). applyMinimum enlarges a thin thumb.
    bool ThumbRange(int height, int minLines, bool applyMinimum, int& y1, int& y2) const;

private:
    void appendPiece(QByteArray piece);
    void dropSelection();
    void shiftAfterTrim(int gone);
    void repaint();

    QList<QByteArray> lines_;
    int maxLineCount_ = 5000;
    int addTrimSlack_ = -1;
    TFillDirection fillDirection_ = dirFromTop;
    int itemIndex_ = -1;
    int lineHeight_ = 0;
    int visibleLines_ = 0;
    int visibleFirst_ = 0;
    int visibleLast_ = 0;
    int selectionAnchor_ = -1;
    int selectionTail_ = -1;
    bool shiftSelecting_ = false;
    int dragAnchorY_ = -1;
    bool wrapText_ = false;
    int wrapWidth_ = 300;
};
