/*
 * Keeps the lines and works out which one is current, which are selected and which fit on the
 * screen, from pixel sizes the caller supplies. Add unifies line breaks, lets the hook change or
 * refuse the text, cuts it into lines and makes the last one current. Index 0 is the oldest line,
 * so trimming at the front shifts the stored indexes. Keys, wheel and thumb drags move the current
 * line through setItemIndex, which limits it to the list and raises the event; a click sets it
 * directly. PreparePaint then settles the visible window before rows are drawn.
 */
#include "display/ZEM_ScrollListStore.h"

#include "text/ZEM_stringgrid.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Whether text holds a CR or an LF; one pass, as every line of a flood is asked.
bool hasLineBreak(const QByteArray& text) {
    const char* p = text.constData();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // Compares 16 bytes at a time; the loads need no alignment. A text of 40 bytes takes two
    // rounds here and leaves 8 bytes for the loop below, which does all the work where SSE2 is
    // missing.
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))))
            return true;
    }
#endif
    for (; p < end; ++p)
        if (*p == '\r' || *p == '\n') return true;
    return false;
}
} // namespace

void TZEM_ScrollListStore::repaint() {
    if (RequestRepaint) RequestRepaint();
}

void TZEM_ScrollListStore::DoDebug(const QString& text) {
    if (OnDebug) OnDebug(Sender, text);
}

void TZEM_ScrollListStore::appendPiece(QByteArray piece) {
    // Unwrapped pieces are stored untouched, empty ones included.
    if (!(wrapText_ && wrapWidth_ > 32 && TextWidth)) {
        lines_.append(std::move(piece));
        return;
    }
    QByteArray t = std::move(piece);
    // Cuts by bytes, not at words, and tries no piece shorter than 4 bytes. Since a round either
    // lengthens the head or removes at least 4 bytes, the loop ends.
    qsizetype i = 4;
    while (t.size() > i) {
        const QByteArray head = t.left(i);
        // The extra '#' stops the head before it runs into the strip. With 10 pixels per character
        // and a wrap width of 300 the limit is 292: 28 bytes plus '#' give 290 and pass, 29 plus
        // '#' give 300, so the row is cut at 29 bytes.
        if (TextWidth(head + '#') < wrapWidth_ - ScrollBarWidth) {
            ++i;
        } else {
            lines_.append(head);
            t.remove(0, i);
            i = 4;
            // Spaces at the cut would indent the next row. A rest of nothing but blanks becomes
            // empty and adds no row.
            t = TrimCtrl(t);
        }
    }
    if (!t.isEmpty()) lines_.append(t);
}

void TZEM_ScrollListStore::Add(const QByteArray& text) {
    QByteArray message = text;
    bool broken = hasLineBreak(message);
    if (broken && message.contains('\n')) {
        // CR LF goes first; replacing LF alone would turn it into two CRs and add an empty line
        // between the two halves.
        message.replace("\r\n", "\r");
        message.replace('\n', '\r');
    }
    bool ignoreThis = false;
    bool updateLast = false;
    if (OnAddLine) {
        OnAddLine(Sender, message, ignoreThis, updateLast);
        // The hook may have rewritten the text.
        broken = hasLineBreak(message);
    }
    if (ignoreThis) return;
    // Replaces the last line as it stands, without splitting or wrapping, and leaves the current
    // line alone. On an empty list there is nothing to replace and the text is added normally.
    if (updateLast && !lines_.isEmpty()) {
        lines_.last() = message;
        repaint();
        return;
    }
    if (!broken) {
        if (!message.isEmpty()) appendPiece(std::move(message));
    } else {
        qsizetype start = 0;
        // "a\r\rb" gives "a", an empty line and "b", though with wrapping active the empty one is
        // dropped. A CR at the very end adds nothing: "a\r" gives just "a".
        while (start < message.size()) {
            qsizetype cr = message.indexOf('\r', start);
            if (cr < 0) cr = message.size();
            appendPiece(message.mid(start, cr - start));
            start = cr + 1;
        }
    }
    // Bounds memory between two paints, and while the list is not painted at all.
    if (addTrimSlack_ >= 0 && maxLineCount_ > 0 && Count() > maxLineCount_ + addTrimSlack_) Trim();
    // Set after the trim, which changes the count.
    itemIndex_ = Count() - 1;
    repaint();
}

void TZEM_ScrollListStore::Clear() {
    lines_.clear();
    // Left alone, the selection would cover whatever lines come next.
    dropSelection();
    repaint();
}

void TZEM_ScrollListStore::dropSelection() {
    selectionAnchor_ = -1;
    selectionTail_ = -1;
    shiftSelecting_ = false;
}

void TZEM_ScrollListStore::Trim() {
    // A limit of 0 or less means no limit.
    if (maxLineCount_ <= 0) return;
    const int gone = Count() - maxLineCount_;
    if (gone > 0) {
        lines_.remove(0, gone);
        shiftAfterTrim(gone);
    }
    // Needed even when nothing was deleted: after Clear the index still names an old line, and
    // here it becomes -1.
    if (itemIndex_ > Count() - 1) itemIndex_ = Count() - 1;
}

// Every index that names a line follows its line; what named a deleted line
// names nothing afterwards.
void TZEM_ScrollListStore::shiftAfterTrim(int gone) {
    // With 10 lines gone, a selection from 4 to 15 becomes 0 to 5, while one from 4 to 7 is
    // dropped. A missing tail stays missing; the anchor then decides alone.
    if (selectionAnchor_ >= 0) {
        const bool tailSet = selectionTail_ >= 0;
        int anchor = selectionAnchor_ - gone;
        int tail = tailSet ? selectionTail_ - gone : anchor;
        if (anchor < 0 && tail < 0) {
            dropSelection();
        } else {
            // Part of the range is gone: it keeps the lines that are left.
            anchor = std::max(anchor, 0);
            tail = std::max(tail, 0);
            selectionAnchor_ = anchor;
            selectionTail_ = tailSet ? tail : -1;
        }
    }
    // -1 tells the view that the current line was deleted. VisibleLast is not shifted because
    // PlaceWindow derives it anew.
    if (itemIndex_ >= 0) itemIndex_ = std::max(itemIndex_ - gone, -1);
    visibleFirst_ = std::max(visibleFirst_ - gone, 0);
}

void TZEM_ScrollListStore::setItemIndex(int v) {
    // Compares the value before it is limited, so a request beyond either end still raises the
    // event even if the index ends up where it was.
    if (v == itemIndex_) return;
    itemIndex_ = v;
    if (itemIndex_ < 0 && Count() > 0) itemIndex_ = 0;
    if (itemIndex_ > Count() - 1) itemIndex_ = Count() - 1;
    if (itemIndex_ <= visibleFirst_ && visibleFirst_ > 0) --visibleFirst_;
    if (OnSelectionChange) OnSelectionChange(Sender);
    repaint();
}

int TZEM_ScrollListStore::SelectionStart() const {
    // With no selection, both readers answer with the current line.
    return selectionAnchor_ >= 0 ? selectionAnchor_ : itemIndex_;
}

int TZEM_ScrollListStore::SelectionEnd() const {
    if (selectionTail_ >= 0) return selectionTail_;
    if (selectionAnchor_ >= 0) return selectionAnchor_;
    return itemIndex_;
}

void TZEM_ScrollListStore::setSelectionStart(int v) {
    if (v < 0 || v > Count() - 1) return;
    selectionAnchor_ = v;
    // A new start discards the old end, and IsSelected reports nothing until an end is set, so set
    // the start first.
    selectionTail_ = -1;
    repaint();
}

void TZEM_ScrollListStore::setSelectionEnd(int v) {
    if (v < 0 || v > Count() - 1) return;
    selectionTail_ = v;
    repaint();
}

bool TZEM_ScrollListStore::IsSelected(int i) const {
    // The ends may be in either order: anchor 12 and tail 5 select 5 to 12. If one of them is -1
    // the lower bound is negative and no row is selected.
    const int lo = std::min(selectionAnchor_, selectionTail_);
    const int hi = std::max(selectionAnchor_, selectionTail_);
    return lo >= 0 && lo <= i && i <= hi;
}

// The first call with Shift held fixes the anchor at the current line; later ones move the tail.
// The first call without Shift closes the range at the current line, and further ones leave the
// selection as it is.
void TZEM_ScrollListStore::UpdateShiftSelection(bool shiftHeld) {
    if (shiftHeld) {
        if (!shiftSelecting_) {
            shiftSelecting_ = true;
            selectionAnchor_ = itemIndex_;
            selectionTail_ = itemIndex_;
        }
        selectionTail_ = itemIndex_;
        repaint();
    } else if (shiftSelecting_) {
        selectionTail_ = itemIndex_;
        shiftSelecting_ = false;
        repaint();
    }
}

void TZEM_ScrollListStore::ScrollUp(int n) {
    // Up means towards the top of the screen: older lines with dirFromTop, newer ones with
    // dirFromBottom. A list already at that end raises the event instead of moving.
    if (fillDirection_ == dirFromTop) {
        if (itemIndex_ > 0)
            setItemIndex(itemIndex_ - n);
        else if (OnScrollAboveTop)
            OnScrollAboveTop(Sender);
    } else {
        if (itemIndex_ < Count() - 1)
            setItemIndex(itemIndex_ + n);
        else if (OnScrollAboveTop)
            OnScrollAboveTop(Sender);
    }
}

void TZEM_ScrollListStore::ScrollDown(int n) {
    if (fillDirection_ == dirFromTop) {
        if (itemIndex_ < Count() - 1)
            setItemIndex(itemIndex_ + n);
        else if (OnScrollBelowBottom)
            OnScrollBelowBottom(Sender);
    } else {
        if (itemIndex_ > 0)
            setItemIndex(itemIndex_ - n);
        else if (OnScrollBelowBottom)
            OnScrollBelowBottom(Sender);
    }
}

void TZEM_ScrollListStore::KeyDown(TListKey key, bool shiftHeld) {
    // Comes before the move, so that a new Shift selection is anchored on the line the move starts
    // from.
    UpdateShiftSelection(shiftHeld);
    const bool fromTop = fillDirection_ == dirFromTop;
    switch (key) {
    case TListKey::Up:
        ScrollUp(1);
        break;
    case TListKey::Down:
        ScrollDown(1);
        break;
    case TListKey::PageDown:
        // The page size comes from the last paint; setItemIndex limits a step past either end.
        setItemIndex(fromTop ? itemIndex_ + visibleLines_ : itemIndex_ - visibleLines_);
        break;
    case TListKey::PageUp:
        setItemIndex(fromTop ? itemIndex_ - visibleLines_ : itemIndex_ + visibleLines_);
        break;
    case TListKey::Home:
        setItemIndex(fromTop ? 0 : Count() - 1);
        break;
    case TListKey::End:
        setItemIndex(fromTop ? Count() - 1 : 0);
        break;
    case TListKey::Other:
        break;
    }
}

void TZEM_ScrollListStore::Wheel(int delta) {
    // One line per wheel message, whatever its size.
    if (delta < 0)
        ScrollDown(1);
    else
        ScrollUp(1);
}

void TZEM_ScrollListStore::LeftButtonDown(int x, int y, int w, int h, bool shiftHeld) {
    if (x < w - ScrollBarWidth) {
        SelectLineAt(y, h);
        UpdateShiftSelection(shiftHeld);
        return;
    }
    int y1 = 0;
    int y2 = 0;
    if (ThumbRange(h, 2, false, y1, y2) && y1 <= y && y <= y2) {
        dragAnchorY_ = y;
        DoDebug(QStringLiteral("mousedown: ") + QString::number(y));
    }
}

void TZEM_ScrollListStore::MouseMove(int y, int h) {
    if (dragAnchorY_ < 0 || h <= 0 || Count() <= 0) return;
    const qint64 moved = y < dragAnchorY_ ? dragAnchorY_ - y : y - dragAnchorY_;
    // The drag distance is scaled to the whole list: 30 pixels on a control 400 high with 1000
    // lines give 30 * 1000 / 400 = 75 lines. The product is computed in 64 bits so that long lists
    // do not overflow it.
    const int lines = static_cast<int>(std::lround(double(moved * Count()) / h));
    // A move worth 0 lines still runs the operation: at either end it raises the scroll event.
    if (y < dragAnchorY_)
        ScrollUp(lines);
    else
        ScrollDown(lines);
    // Later moves are measured from here, not from where the button went down.
    dragAnchorY_ = y;
}

void TZEM_ScrollListStore::MouseUp() {
    if (dragAnchorY_ >= 0) dragAnchorY_ = -1;
}

int TZEM_ScrollListStore::FirstRowTop(int height) const {
    // With height 200 and line height 15, dirFromTop puts the newest visible row at 185 and the
    // next at 170.
    return fillDirection_ == dirFromTop ? height - lineHeight_ : 0;
}

int TZEM_ScrollListStore::RowStep() const {
    return fillDirection_ == dirFromTop ? -lineHeight_ : lineHeight_;
}

void TZEM_ScrollListStore::SelectLineAt(int y, int h) {
    int top = FirstRowTop(h);
    // Has to walk the rows exactly as the paint does, or clicks would land on other lines. The
    // index is set directly, so OnSelectionChange is not raised.
    for (int i = visibleLast_; i >= visibleFirst_; --i, top += RowStep()) {
        // Strict on both sides: a row's top pixel row belongs to no row.
        if (top < y && y < top + lineHeight_) {
            if (i != itemIndex_) {
                itemIndex_ = i;
                repaint();
            }
            return;
        }
    }
}

void TZEM_ScrollListStore::PreparePaint(int lineHeight, int height) {
    // A zero text height would divide by zero; one pixel keeps the paint alive.
    lineHeight_ = std::max(1, lineHeight);
    // Counts whole rows: 200 pixels at 15 per line give 13.
    visibleLines_ = height / lineHeight_;
    Trim();
    PlaceWindow();
}

// The window runs from f to f + v, one row more than fits whole, so the far edge shows a partial
// row instead of a gap. Without a current line it keeps its place and is just held inside the end
// of the list.
void TZEM_ScrollListStore::PlaceWindow() {
    const int n = Count();
    const int v = visibleLines_;
    const int i = itemIndex_;
    int f = visibleFirst_;
    int l = f + v;
    if (l > n - 1) {
        l = n - 1;
        f = n - v - 1;
    }
    if (i >= 0) {
        if (i == 0) {
            f = 0;
            l = v;
        } else if (i == n - 1) {
            l = n - 1;
            f = l - v;
        } else {
            if (i < f) {
                f = i;
                l = f + v;
            }
            if (i > l) {
                l = i;
                f = l - v;
            }
        }
    }
    if (l > n - 1) {
        f = n - v;
        l = n - 1;
    }
    visibleFirst_ = f;
    visibleLast_ = l;
}

bool TZEM_ScrollListStore::ThumbRange(int height, int minLines, bool applyMinimum, int& y1,
                                      int& y2) const {
    const int n = Count();
    // Two lines are the least that work, as n - 1 is the divisor below.
    if (n < minLines || n < 2) return false;
    const double span = n - 1;
    // With 101 lines, 50 to 75 visible and height 200, the thumb runs from 100 to 150; mirrored it
    // runs from 50 to 100.
    const int top = static_cast<int>(std::trunc(visibleFirst_ / span * height));
    const int bottom = static_cast<int>(std::trunc(visibleLast_ / span * height));
    if (fillDirection_ == dirFromTop) {
        y1 = top;
        y2 = bottom;
    } else {
        // Mirrored, and kept in order so that the minimum and the drag hit test work alike.
        y1 = height - bottom;
        y2 = height - top;
    }
    if (applyMinimum && y2 - y1 < MinThumbHeight) {
        // Grows upwards from the lower edge: 100 to 102 becomes 94 to 102. Near the top it stops
        // at 1 and may stay shorter than the minimum.
        y1 = y2 - MinThumbHeight;
        if (y1 < 1) y1 = 1;
    }
    return true;
}
