/*
 * Holds the rows of a scrolling list and works out which of them are current, selected and drawn.
 * Text enters through add or addLines, may be rewritten, dropped or folded by the onAddLine hook,
 * is cut into rows and ends up in m_lines; while a source is set, reads go to it and the adding
 * and trimming calls return at once. Rows are named by int indexes counted from the oldest kept,
 * so whatever removes rows at the front must shift the current line, the selection and the window
 * too. A paint calls preparePaint, which trims and then places the window; hit tests and the thumb
 * use the window it left behind.
 */
#include "core/display/scrollliststore.h"
#include "core/display/linesource.h"

#include "core/text/stringgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
    // Whole 16-byte steps only, so the load never reads past the end; the loop below takes the
    // rest. For 35 bytes that is two steps here and 3 bytes there.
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

int ScrollListStore::count() const {
    // A source counts in 64 bits while indexes here are int, so the count is capped at the largest
    // int.
    if (m_source) return int(std::min<qint64>(m_source->lineCount(), std::numeric_limits<int>::max()));
    return int(m_lines.count());
}

QByteArray ScrollListStore::line(int i) const {
    if (i < 0 || i >= count()) return {};
    if (m_source) return m_source->line(i);
    return m_lines.at(i).toByteArray();
}

QList<QByteArray> ScrollListStore::lines(int from, int to) const {
    QList<QByteArray> out;
    from = std::max(from, 0);
    to = std::min(to, count());
    if (from >= to) return out;
    out.reserve(to - from);
    // A deep copy is needed: for the store's own lines l only points into a block, and appending l
    // itself would leave the list pointing at memory that goes with the block.
    forEachLine(from, to, [&](int, const QByteArray& l) { out.append(QByteArray(l.constData(), l.size())); });
    return out;
}

void ScrollListStore::forEachLine(int from, int to,
                                  const std::function<void(int, const QByteArray&)>& f) const {
    from = std::max(from, 0);
    to = std::min(to, count());
    if (m_source) {
        for (int i = from; i < to; ++i)
            f(i, m_source->line(i));
        return;
    }
    m_lines.forEachSpan(from, to, [&](const LineBlocks::Span& s) {
        // Only the first start is given; after that each line starts where the one before it
        // ended. With begin 10 and ends 14, 14, 20 the lines are 4, 0 and 6 bytes long.
        quint32 start = s.begin;
        for (qsizetype k = 0; k < s.n; ++k) {
            const QByteArray raw = QByteArray::fromRawData(s.data + start, qsizetype(s.ends[k] - start));
            f(int(s.first + k), raw);
            start = s.ends[k];
        }
    });
}

void ScrollListStore::setSource(const LineSource* source) {
    if (source == m_source) return;
    // What was shown counts as trimmed, so that whoever follows lines by
    // number (find, marks) looks at the new lines afresh.
    m_trimmedTotal += count();
    // The switch sits between two uses of count(): the one above must still count the old lines,
    // the one for m_itemIndex the new ones. An empty new list gives -1, no current line.
    m_source = source;
    m_lines.clear();
    dropSelection();
    m_itemIndex = count() - 1;
    m_visibleFirst = 0;
    repaint();
}

void ScrollListStore::sourceGrown() {
    if (!m_source) return;
    // Following, the newest line stays current; held, nothing moves.
    if (!m_held) m_itemIndex = count() - 1;
    repaint();
}

void ScrollListStore::setHeld(bool v) {
    m_held = v;
    if (!v) m_heldLost = 0;
}

int ScrollListStore::holdReserve() const {
    if (m_holdReserve > 0) return m_holdReserve;
    // The tenth takes over above 5,000,000 lines: a limit of 5000 gives 500,000, a limit of
    // 10,000,000 gives 1,000,000.
    return std::max(500000, m_maxLineCount / 10);
}

int ScrollListStore::heldFrom() const {
    // The smallest index among the window's first row, the current line and both selection ends.
    // As indexes start at 0, the result is also the number of older lines that may go first.
    int from = std::min(m_visibleFirst, m_itemIndex >= 0 ? m_itemIndex : m_visibleFirst);
    if (m_selectionAnchor >= 0) {
        from = std::min(from, m_selectionAnchor);
        if (m_selectionTail >= 0) from = std::min(from, m_selectionTail);
    }
    // placeWindow leaves m_visibleFirst below zero when the list is shorter than the window.
    return std::max(from, 0);
}

void ScrollListStore::repaint() {
    if (requestRepaint) requestRepaint();
}

void ScrollListStore::doDebug(const QString& text) {
    if (onDebug) onDebug(Sender, text);
}

void ScrollListStore::appendPiece(QByteArray piece) {
    // Without wrapping the piece is stored whole, even when empty. addLines makes the same test to
    // choose its short route, so the two must change together.
    if (!(m_wrapText && m_wrapWidth > 32 && textWidth)) {
        m_lines.append(piece);
        return;
    }
    QByteArray t = std::move(piece);
    qsizetype i = 4;
    while (t.size() > i) {
        const QByteArray head = t.left(i);
        // The head grows byte by byte from 4 and is measured with one more character, so the cut
        // comes while there is still room for about one. Each cut removes at least 4 bytes, so the
        // loop ends however narrow the width is.
        if (textWidth(head + '#') < m_wrapWidth - scrollBarWidth) {
            ++i;
        } else {
            m_lines.append(head);
            t.remove(0, i);
            i = 4;
            t = TrimCtrl(t);
        }
    }
    // A rest of 4 bytes or fewer is never measured and becomes the last row; an empty one adds no
    // row.
    if (!t.isEmpty()) m_lines.append(t);
}

void ScrollListStore::add(const QByteArray& text) {
    if (m_source) return;
    QByteArray message = text;
    bool broken = hasLineBreak(message);
    if (broken && message.contains('\n')) {
        // The pairs go first: replacing LF alone would turn "a\r\nb" into "a\r\rb" and add a blank
        // row between the two.
        message.replace("\r\n", "\r");
        message.replace('\n', '\r');
    }
    bool ignoreThis = false;
    bool updateLast = false;
    if (onAddLine) {
        onAddLine(Sender, message, ignoreThis, updateLast);
        // The hook may have rewritten the text.
        broken = hasLineBreak(message);
    }
    if (ignoreThis) return;
    // A fold replaces the last row whole, without splitting or wrapping, and leaves the count and
    // the current line as they were. On an empty list there is nothing to fold into, so the text
    // is added as usual.
    if (updateLast && !m_lines.isEmpty()) {
        m_lines.replaceLast(message);
        repaint();
        return;
    }
    if (!broken) {
        if (!message.isEmpty()) appendPiece(std::move(message));
    } else {
        qsizetype start = 0;
        // Two CRs in a row yield an empty piece, but a CR at the very end yields none: "a\r" is
        // one row, as start then equals the size.
        while (start < message.size()) {
            qsizetype cr = message.indexOf('\r', start);
            if (cr < 0) cr = message.size();
            appendPiece(message.mid(start, cr - start));
            start = cr + 1;
        }
    }
    // Bounds memory between two paints, and while the list is not painted at all.
    if (m_addTrimSlack >= 0 && m_maxLineCount > 0 && count() > m_maxLineCount + m_addTrimSlack) trim();
    // Set after the trim: heldFrom needs the index still on the reader's line, and the count is
    // final only now.
    m_itemIndex = count() - 1;
    repaint();
}

void ScrollListStore::addLines(const QList<QByteArray>& lines, qsizetype from) {
    if (from >= lines.size() || m_source) return;
    // With a hook or wrapping, every line has to take the full route through add. Otherwise the
    // whole batch costs one limit check and one repaint.
    if (onAddLine || (m_wrapText && m_wrapWidth > 32 && textWidth)) {
        for (qsizetype i = from; i < lines.size(); ++i) add(lines[i]);
        return;
    }
    for (qsizetype i = from; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) m_lines.append(lines[i]);
    // The limit is checked once after the batch, so the store may exceed it by the batch's length
    // until then. With a limit of 5000 and a slack of 1000, a list not held is cut back to 5000
    // once it reaches 6001.
    if (m_addTrimSlack >= 0 && m_maxLineCount > 0 && count() > m_maxLineCount + m_addTrimSlack) trim();
    m_itemIndex = count() - 1;
    repaint();
}

void ScrollListStore::replaceLast(const QByteArray& text) {
    if (m_source) return;
    if (m_lines.isEmpty()) {
        add(text);
        return;
    }
    QByteArray message = text;
    // The breaks become CRs inside the one row; nothing is split here, and the hook is not asked.
    if (message.contains('\n')) {
        message.replace("\r\n", "\r");
        message.replace('\n', '\r');
    }
    m_lines.replaceLast(message);
    repaint();
}

void ScrollListStore::clear() {
    if (m_source) return;
    // Counted as trimmed, so that whoever follows lines by number drops them all.
    m_trimmedTotal += m_lines.count();
    m_lines.clear();
    // Left alone, the selection would cover whatever lines come next.
    dropSelection();
    repaint();
}

void ScrollListStore::dropSelection() {
    m_selectionAnchor = -1;
    m_selectionTail = -1;
    m_shiftSelecting = false;
}

void ScrollListStore::trim() {
    // A limit of 0 or less means no limit.
    if (m_maxLineCount <= 0 || m_source) return;
    int gone = count() - m_maxLineCount;
    if (m_held) {
        // Nothing goes until the store is full: the reader may scroll on up,
        // and F3 counts from the matches above. Then older lines than the
        // reader's go first, held ones only when they must.
        gone = count() - (m_maxLineCount + holdReserve());
        // gone counts from the oldest line and heldFrom() is the number of lines free to go, so
        // the difference is what the reader loses: 100 to go with heldFrom() at 40 loses 60 held
        // lines.
        const int over = gone - heldFrom();
        if (over > 0) m_heldLost += over;
    }
    if (gone > 0) {
        m_lines.dropFront(gone);
        m_trimmedTotal += gone;
        shiftAfterTrim(gone);
    }
    // Needed even when nothing was trimmed: clear() leaves the index as it was, and here it falls
    // to -1 on an empty list.
    if (m_itemIndex > count() - 1) m_itemIndex = count() - 1;
}

// Every index that names a line follows its line; what named a deleted line
// names nothing afterwards.
void ScrollListStore::shiftAfterTrim(int gone) {
    if (m_selectionAnchor >= 0) {
        const bool tailSet = m_selectionTail >= 0;
        int anchor = m_selectionAnchor - gone;
        // An unset tail is judged as if it lay on the anchor, so a selection with only an anchor
        // goes when its line goes.
        int tail = tailSet ? m_selectionTail - gone : anchor;
        if (anchor < 0 && tail < 0) {
            dropSelection();
        } else {
            // Part of the range is gone: it keeps the lines that are left.
            anchor = std::max(anchor, 0);
            // With 5 lines gone, a range 3..10 becomes -2..5 and is cut to 0..5.
            tail = std::max(tail, 0);
            m_selectionAnchor = anchor;
            m_selectionTail = tailSet ? tail : -1;
        }
    }
    // A deleted current line becomes -1, none, and not the oldest line left.
    if (m_itemIndex >= 0) m_itemIndex = std::max(m_itemIndex - gone, -1);
    m_visibleFirst = std::max(m_visibleFirst - gone, 0);
}

void ScrollListStore::setItemIndex(int v) {
    // Compared before clamping: a step past the last line is still a change here, so the event is
    // raised although the index ends up the same.
    if (v == m_itemIndex) return;
    m_itemIndex = v;
    if (m_itemIndex < 0 && count() > 0) m_itemIndex = 0;
    if (m_itemIndex > count() - 1) m_itemIndex = count() - 1;
    // Moving onto the first row or above it uncovers one older line beyond it; a longer jump is
    // caught up by placeWindow at the next paint.
    if (m_itemIndex <= m_visibleFirst && m_visibleFirst > 0) --m_visibleFirst;
    if (onSelectionChange) onSelectionChange(Sender);
    repaint();
}

void ScrollListStore::showInContext(int i) {
    if (i < 0 || i >= count()) return;
    m_itemIndex = i;
    // Ends an open shift range; otherwise the next plain click would drag the tail of this
    // selection along.
    m_shiftSelecting = false;
    m_selectionAnchor = i;
    m_selectionTail = i;
    // Half a window of lines on either side; placeWindow keeps it inside the list.
    m_visibleFirst = std::max(0, i - m_visibleLines / 2);
    placeWindow();
    repaint();
}

// With nothing selected, start and end both fall back to the current line. The start may be the
// larger of the two, as a range can be drawn in either direction.
int ScrollListStore::selectionStart() const {
    return m_selectionAnchor >= 0 ? m_selectionAnchor : m_itemIndex;
}

int ScrollListStore::selectionEnd() const {
    if (m_selectionTail >= 0) return m_selectionTail;
    if (m_selectionAnchor >= 0) return m_selectionAnchor;
    return m_itemIndex;
}

void ScrollListStore::setSelectionStart(int v) {
    if (v < 0 || v > count() - 1) return;
    m_selectionAnchor = v;
    // The old end is dropped, so the start has to be set before the end.
    m_selectionTail = -1;
    repaint();
}

void ScrollListStore::setSelectionEnd(int v) {
    if (v < 0 || v > count() - 1) return;
    m_selectionTail = v;
    repaint();
}

bool ScrollListStore::isSelected(int i) const {
    const int lo = std::min(m_selectionAnchor, m_selectionTail);
    const int hi = std::max(m_selectionAnchor, m_selectionTail);
    // An unset end is -1 and makes lo negative, so a range with one end missing draws no row as
    // selected.
    return lo >= 0 && lo <= i && i <= hi;
}

void ScrollListStore::updateShiftSelection(bool shiftHeld) {
    if (shiftHeld) {
        if (!m_shiftSelecting) {
            m_shiftSelecting = true;
            m_selectionAnchor = m_itemIndex;
            m_selectionTail = m_itemIndex;
        }
        m_selectionTail = m_itemIndex;
        repaint();
    } else if (m_shiftSelecting) {
        m_selectionTail = m_itemIndex;
        m_shiftSelecting = false;
        repaint();
    }
}

void ScrollListStore::scrollUp(int n) {
    // Up means older lines, lower indexes, with dirFromTop and newer ones otherwise. The event
    // comes only when the current line is already at that end; a step that overshoots is clamped
    // by setItemIndex.
    if (m_fillDirection == dirFromTop) {
        if (m_itemIndex > 0)
            setItemIndex(m_itemIndex - n);
        else if (onScrollAboveTop)
            onScrollAboveTop(Sender);
    } else {
        if (m_itemIndex < count() - 1)
            setItemIndex(m_itemIndex + n);
        else if (onScrollAboveTop)
            onScrollAboveTop(Sender);
    }
}

void ScrollListStore::scrollDown(int n) {
    if (m_fillDirection == dirFromTop) {
        if (m_itemIndex < count() - 1)
            setItemIndex(m_itemIndex + n);
        else if (onScrollBelowBottom)
            onScrollBelowBottom(Sender);
    } else {
        if (m_itemIndex > 0)
            setItemIndex(m_itemIndex - n);
        else if (onScrollBelowBottom)
            onScrollBelowBottom(Sender);
    }
}

void ScrollListStore::keyDown(ListKey key, bool shiftHeld) {
    // Shift selects with the keys that move only: with a key typed to the
    // device (a capital) it is no choice of lines, and ends an open range.
    updateShiftSelection(shiftHeld && key != ListKey::Other);
    const bool fromTop = m_fillDirection == dirFromTop;
    switch (key) {
    case ListKey::Up:
        scrollUp(1);
        break;
    case ListKey::Down:
        scrollDown(1);
        break;
    case ListKey::PageDown:
        // Pages go straight to setItemIndex, which clamps them, so they raise no scroll event at
        // the ends.
        setItemIndex(fromTop ? m_itemIndex + m_visibleLines : m_itemIndex - m_visibleLines);
        break;
    case ListKey::PageUp:
        setItemIndex(fromTop ? m_itemIndex - m_visibleLines : m_itemIndex + m_visibleLines);
        break;
    case ListKey::Home:
        setItemIndex(fromTop ? 0 : count() - 1);
        break;
    case ListKey::End:
        setItemIndex(fromTop ? count() - 1 : 0);
        break;
    case ListKey::Other:
        break;
    }
}

void ScrollListStore::wheel(int delta) {
    // One line per wheel message, whatever its size.
    if (delta < 0)
        scrollDown(1);
    else
        scrollUp(1);
}

void ScrollListStore::leftButtonDown(int x, int y, int w, int h, bool shiftHeld) {
    if (x < w - scrollBarWidth) {
        // The reverse of the order in keyDown: the clicked line becomes current first, so a range
        // opened by a shifted click starts on it and an open range extends to it.
        selectLineAt(y, h);
        updateShiftSelection(shiftHeld);
        return;
    }
    int y1 = 0;
    int y2 = 0;
    if (thumbRange(h, 2, false, y1, y2) && y1 <= y && y <= y2) {
        m_dragAnchorY = y;
        doDebug(QStringLiteral("mousedown: ") + QString::number(y));
    }
}

void ScrollListStore::mouseMove(int y, int h) {
    if (m_dragAnchorY < 0 || h <= 0 || count() <= 0) return;
    // 64 bits, as the product below can exceed an int: 1000 pixels times 5,000,000 lines is
    // 5,000,000,000.
    const qint64 moved = y < m_dragAnchorY ? m_dragAnchorY - y : y - m_dragAnchorY;
    // The control's height stands for the whole list: 10 pixels on a height of 400 with 1000 lines
    // move 25 lines.
    const int lines = static_cast<int>(std::lround(double(moved * count()) / h));
    // A move worth 0 lines still runs the operation: at either end it raises the scroll event.
    if (y < m_dragAnchorY)
        scrollUp(lines);
    else
        scrollDown(lines);
    // Each move is measured from the one before it, as its lines are already applied.
    m_dragAnchorY = y;
}

void ScrollListStore::mouseUp() {
    if (m_dragAnchorY >= 0) m_dragAnchorY = -1;
}

int ScrollListStore::firstRowTop(int height) const {
    return m_fillDirection == dirFromTop ? height - m_lineHeight : 0;
}

int ScrollListStore::rowStep() const {
    return m_fillDirection == dirFromTop ? -m_lineHeight : m_lineHeight;
}

void ScrollListStore::selectLineAt(int y, int h) {
    int top = firstRowTop(h);
    for (int i = m_visibleLast; i >= m_visibleFirst; --i, top += rowStep()) {
        // Strict on both sides: a row's top pixel row belongs to no row.
        if (top < y && y < top + m_lineHeight) {
            if (i != m_itemIndex) {
                // Set directly and not through setItemIndex: no event is raised and the window
                // does not shift under the pointer.
                m_itemIndex = i;
                repaint();
            }
            return;
        }
    }
}

void ScrollListStore::preparePaint(int lineHeight, int height) {
    // A zero text height would divide by zero; one pixel keeps the paint alive.
    m_lineHeight = std::max(1, lineHeight);
    m_visibleLines = height / m_lineHeight;
    // Trimming changes the count and shifts the indexes, so it must come before the window is
    // placed.
    trim();
    placeWindow();
}

void ScrollListStore::placeWindow() {
    const int n = count();
    const int v = m_visibleLines;
    const int i = m_itemIndex;
    int f = m_visibleFirst;
    // Both ends are included, so the window spans v + 1 lines: the whole rows that fit and the one
    // the far edge cuts.
    int l = f + v;
    if (l > n - 1) {
        // Past the newest line the window slides back: 100 lines, 20 rows and a first of 90 give
        // 79..99. A short list puts the first below zero, 5 lines giving -16..4, so readers of
        // m_visibleFirst must allow for that.
        l = n - 1;
        f = n - v - 1;
    }
    // The window is moved as little as needed to contain the current line, while the oldest and
    // newest lines pull it to their end of the list. Without a current line it stays where it is.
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
    m_visibleFirst = f;
    m_visibleLast = l;
}

bool ScrollListStore::thumbRange(int height, int minLines, bool applyMinimum, int& y1,
                                      int& y2) const {
    const int n = count();
    // The second test keeps span above zero for the divisions below, whatever minLines is.
    if (n < minLines || n < 2) return false;
    const double span = n - 1;
    // With 101 lines, a height of 200 and a window of 50..70 the thumb runs from 100 to 140;
    // filled from the other edge it is mirrored to 60..100.
    const int top = static_cast<int>(std::trunc(m_visibleFirst / span * height));
    const int bottom = static_cast<int>(std::trunc(m_visibleLast / span * height));
    if (m_fillDirection == dirFromTop) {
        y1 = top;
        y2 = bottom;
    } else {
        // Mirrored, and kept in order so that the minimum and the drag hit test work alike.
        y1 = height - bottom;
        y2 = height - top;
    }
    if (applyMinimum && y2 - y1 < minThumbHeight) {
        // The thumb grows upwards from its lower end and stops at 1, so close to the top it may
        // stay thinner than the minimum.
        y1 = y2 - minThumbHeight;
        if (y1 < 1) y1 = 1;
    }
    return true;
}

QByteArray SelectedLinesText(const ScrollListStore& store, int selectionStart, int selectionEnd) {
    const int a = std::max(std::min(selectionStart, selectionEnd), 0);
    const int b = std::min(std::max(selectionStart, selectionEnd), store.count() - 1);
    QByteArray text;
    store.forEachLine(a, b + 1, [&](int, const QByteArray& line) {
        text += line;
        text += "\r\n";
    });
    return text;
}
