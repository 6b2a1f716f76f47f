#pragma once
// The line store behind the scroll list: the lines, the line limit, the
// current line, the selection, adding through the hook, trimming, navigation
// and the placement of the drawn window over the lines. No window system: the
// view hands in what it measures (line height, control size, a text-width
// function for wrapping) and is told through requestRepaint when to repaint.
//
// Rows are placed from one screen edge: with dirFromTop the newest line of the
// window sits on the bottom edge and older lines stack above it; the row walk
// (firstRowTop, rowStep) goes from visibleLast down to visibleFirst.
//
// The lines live in LineBlocks (bytes in blocks, no object per line), or,
// for an opened log, in a LineSource the store only reads: then nothing is
// added or trimmed, and everything else works alike.
//
// While the view is held (the reader looks at older lines), nothing is
// trimmed until the store holds holdReserve() lines over maxLineCount: the
// lines that come meanwhile are kept for End, and the older ones for reading
// on up. Then the lines older than the window, the current line and the
// selection go first; held lines only when the store is full after all, and
// heldLinesLost() counts them so the view can say so.
#include "core/display/lineblocks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

enum FillDirection { dirFromTop = 0, dirFromBottom = 1 };

using NotifyHandler = std::function<void(QObject* sender)>;
using AddLineHandler = std::function<void(QObject* sender, QByteArray& aMessage, bool& aIgnoreThis,
                                           bool& aUpdateLast)>;
using DebugHandler = std::function<void(QObject* sender, const QString& aMessage)>;

// Keys the list reacts to; any other key is Other.
enum class ListKey { Up, Down, PageUp, PageDown, Home, End, Other };

class LineSource;

class ScrollListStore {
public:
    static constexpr int scrollBarWidth = 8;
    static constexpr int minThumbHeight = 8;

    ScrollListStore() = default;

    // Passed as sender to every event.
    QObject* Sender = nullptr;

    AddLineHandler onAddLine;
    DebugHandler onDebug;
    NotifyHandler onSelectionChange;
    NotifyHandler onScrollAboveTop;
    NotifyHandler onScrollBelowBottom;
    // Called wherever the list needs repainting.
    std::function<void()> requestRepaint;
    // Width of a text in pixels, for wrapping.
    std::function<int(const QByteArray&)> textWidth;

    // Lines

    int count() const;
    // Line i (0 = oldest kept), a copy; empty when there is none.
    QByteArray line(int i) const;
    // Lines from..to-1 (clamped), copies.
    QList<QByteArray> lines(int from, int to) const;
    // Every line, copied: for small lists and tests.
    QList<QByteArray> lines() const { return lines(0, count()); }
    // Calls f(i, line) for the lines from..to-1 in order. line is valid for
    // the call only (it points into the store's blocks; no copy is made).
    void forEachLine(int from, int to, const std::function<void(int, const QByteArray&)>& f) const;
    // The store's own lines; empty while a source is shown.
    const LineBlocks& blocks() const { return m_lines; }
    // Bytes the lines take, index and unused room of the blocks included.
    qint64 storedBytes() const { return m_lines.storedBytes(); }

    // Shows source's lines in place of the store's own (nullptr: back to
    // them). The store does not own it. The view calls sourceGrown() when
    // the source says it grew.
    void setSource(const LineSource* source);
    const LineSource* source() const { return m_source; }
    void sourceGrown();
    void add(const QByteArray& text);
    // Lines from the session, lines[from..]: each one row, none holding a
    // line break (their control bytes are in the {#hh} form), so they go in
    // as one piece without being looked at again.
    void addLines(const QList<QByteArray>& lines, qsizetype from = 0);
    // The last line becomes text (breaks normalised, not cut); on an empty
    // list text is added.
    void replaceLast(const QByteArray& text);
    // Empties the list and drops the selection; itemIndex is pulled inside
    // at the next trim. The lines count as trimmed.
    void clear();

    int maxLineCount() const { return m_maxLineCount; }
    void setMaxLineCount(int v) { m_maxLineCount = v; }
    // Slack of lines over maxLineCount after which Add trims at once (0 while
    // the list is not painted); negative: only the paint trims.
    int addTrimSlack() const { return m_addTrimSlack; }
    void setAddTrimSlack(int v) { m_addTrimSlack = v; }
    // Deletes the oldest lines down to maxLineCount (held: down to
    // maxLineCount + holdReserve(), see the top of this file). The current
    // line and the selection stay on their lines (their indexes shift); the
    // parts of them that were deleted are dropped. No event is raised.
    void trim();
    // Whether the reader looks at older lines (see the top of this file).
    bool held() const { return m_held; }
    // Following again forgets the held lines lost.
    void setHeld(bool v);
    // Lines over maxLineCount kept while held; 0: the default, the larger of
    // 500,000 lines and a tenth of maxLineCount.
    int holdReserve() const;
    void setHoldReserve(int v) { m_holdReserve = v; }
    // Lines of the held window trimmed because the store was full, since
    // the view was last held.
    qint64 heldLinesLost() const { return m_heldLost; }
    // Lines trimmed off the front so far: line i is the (trimmedTotal() + i)th
    // line ever kept, for a reader that looks at new lines only.
    qint64 trimmedTotal() const { return m_trimmedTotal; }

    bool wrapText() const { return m_wrapText; }
    void setWrapText(bool v) { m_wrapText = v; }
    // Width available for wrapping: the drawing buffer's width.
    int wrapWidth() const { return m_wrapWidth; }
    void setWrapWidth(int v) { m_wrapWidth = v; }

    FillDirection fillDirection() const { return m_fillDirection; }
    void setFillDirection(FillDirection v) { m_fillDirection = v; }

    // Current line and selection

    int itemIndex() const { return m_itemIndex; }
    void setItemIndex(int v);
    // Puts the current line at v as it is, without the set rule: no clamp, no
    // event, the window not moved. For a view that keeps its place while lines come.
    void keepItemIndex(int v) { m_itemIndex = v; }
    // Makes line i current and the selection, with the window placed so that
    // the lines around it show too (a match of the find bar).
    void showInContext(int i);
    int selectionStart() const;
    int selectionEnd() const;
    void setSelectionStart(int v);
    void setSelectionEnd(int v);
    int selectionAnchor() const { return m_selectionAnchor; }
    int selectionTail() const { return m_selectionTail; }
    bool shiftSelecting() const { return m_shiftSelecting; }
    // Whether row i is drawn as selected (the stored ends, not the readers).
    bool isSelected(int i) const;
    void updateShiftSelection(bool shiftHeld);

    // Navigation and input

    void scrollUp(int n);
    void scrollDown(int n);
    void keyDown(ListKey key, bool shiftHeld);
    void wheel(int delta);
    // Left button at (x, y) on a control of width w and height h.
    void leftButtonDown(int x, int y, int w, int h, bool shiftHeld);
    void mouseMove(int y, int h);
    void mouseUp();
    void selectLineAt(int y, int h);
    int dragAnchorY() const { return m_dragAnchorY; }
    void doDebug(const QString& text);

    // Paint arithmetic

    // Steps of the paint before drawing: measure, trim, place the window.
    void preparePaint(int lineHeight, int height);
    void placeWindow();
    int lineHeight() const { return m_lineHeight; }
    int visibleLines() const { return m_visibleLines; }
    int visibleFirst() const { return m_visibleFirst; }
    int visibleLast() const { return m_visibleLast; }
    int firstRowTop(int height) const;
    int rowStep() const;
    // Thumb of the position bar for a control of height h; false when there
    // is none (fewer than minLines lines). applyMinimum enlarges a thin thumb.
    bool thumbRange(int height, int minLines, bool applyMinimum, int& y1, int& y2) const;

private:
    void appendPiece(QByteArray piece);
    // The first line trimming must spare while held.
    int heldFrom() const;
    void dropSelection();
    void shiftAfterTrim(int gone);
    void repaint();

    LineBlocks m_lines;
    const LineSource* m_source = nullptr;
    int m_maxLineCount = 5000;
    int m_holdReserve = 0;
    bool m_held = false;
    qint64 m_heldLost = 0;
    int m_addTrimSlack = -1;
    FillDirection m_fillDirection = dirFromTop;
    int m_itemIndex = -1;
    int m_lineHeight = 0;
    int m_visibleLines = 0;
    int m_visibleFirst = 0;
    int m_visibleLast = 0;
    int m_selectionAnchor = -1;
    int m_selectionTail = -1;
    bool m_shiftSelecting = false;
    int m_dragAnchorY = -1;
    bool m_wrapText = false;
    int m_wrapWidth = 300;
    qint64 m_trimmedTotal = 0;
};

// SelectedLinesText over a store: the lines from..to (either order), each
// followed by CR LF, without copying the rest of the lines.
QByteArray SelectedLinesText(const ScrollListStore& store, int selectionStart, int selectionEnd);
