/*
 * Ties a QWidget to the line store: input events become store calls, and the store's repaint
 * requests come back as a throttled update(). A paint draws the whole list into buffer_ and then
 * copies that image to the screen; on the way it hands the store the measured width, height and
 * line height, which later decide wrapping, paging and clicks. following_ records whether the
 * current line is the newest one, so code that moves the current line for the user calls
 * updateFollowing() afterwards. Add reads that flag to decide whether the view goes along with a
 * new line.
 */
#include "display/ZEM_ScrollList.h"

#include <QTimer>

#include "platform/codepage.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Rectangle as the pack's canvas draws it: right and bottom edges exclusive,
// outlined with the pen and filled with the brush.
void drawBox(QPainter& p, int x1, int y1, int x2, int y2) {
    // A one pixel pen makes drawRect cover one pixel more than the width it is given, hence the
    // second minus 1 below. A box from 0 to 292 is 292 pixels wide, is passed on as 291 and paints
    // columns 0 to 291.
    const QRect r = QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).normalized();
    if (r.width() <= 0 || r.height() <= 0) return;
    p.drawRect(r.x(), r.y(), r.width() - 1, r.height() - 1);
}

// Key 0, which an OnKeyDown handler sets to swallow a key, also ends up as Other, so the store
// moves nothing for it.
TListKey listKey(int key) {
    switch (key) {
    case Qt::Key_Up:
        return TListKey::Up;
    case Qt::Key_Down:
        return TListKey::Down;
    case Qt::Key_PageUp:
        return TListKey::PageUp;
    case Qt::Key_PageDown:
        return TListKey::PageDown;
    case Qt::Key_Home:
        return TListKey::Home;
    case Qt::Key_End:
        return TListKey::End;
    default:
        return TListKey::Other;
    }
}
} // namespace

TZEM_ScrollList::TZEM_ScrollList(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background under this attribute, so paintBuffer has to cover the whole
    // area, with or without a border.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    resize(300, 200);
    buffer_ = QImage(300, 200, QImage::Format_RGB32);
    // Computed once from the palette at construction; a later palette change leaves it as it is.
    selectedColor_ = InvertColor(clHighlight, palette());

    store_.Sender = this;
    // A flood asks for a repaint per line; one pending request is enough.
    // The screen follows at display rate: a paint at most every frame.
    store_.RequestRepaint = [this] {
        // The flag stays set until paintEvent clears it, so further requests cost nothing. With 5
        // ms gone since the last paint the update is put off by 11 ms. Before the first paint the
        // timer is invalid and 1000 is taken, which repaints at once. Passing this as context
        // drops the delayed call if the list is destroyed first.
        if (!repaintPending_) {
            repaintPending_ = true;
            const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : 1000;
            if (since >= kFrameMs)
                update();
            else
                QTimer::singleShot(int(kFrameMs - since), this, [this] { update(); });
        }
    };
    // Measures the decoded text in the widget's font, so wrapping and painting work with the same
    // font and encoding.
    store_.TextWidth = [this](const QByteArray& t) {
        return QFontMetrics(font()).horizontalAdvance(DisplayText(t));
    };
    // These forwarders look up the list's own handlers at call time, so a handler may be set or
    // replaced after construction.
    store_.OnAddLine = [this](QObject* s, QByteArray& m, bool& ignore, bool& updateLast) {
        if (OnAddLine) OnAddLine(s, m, ignore, updateLast);
    };
    store_.OnDebug = [this](QObject* s, const QString& m) {
        if (OnDebug) OnDebug(s, m);
    };
    store_.OnSelectionChange = [this](QObject* s) {
        if (OnSelectionChange) OnSelectionChange(s);
    };
    store_.OnScrollAboveTop = [this](QObject* s) {
        if (OnScrollAboveTop) OnScrollAboveTop(s);
    };
    store_.OnScrollBelowBottom = [this](QObject* s) {
        if (OnScrollBelowBottom) OnScrollBelowBottom(s);
    };
}

TZEM_ScrollList::~TZEM_ScrollList() = default;

void TZEM_ScrollList::Add(const QByteArray& text) {
    // A list that is not painted would never be trimmed; a painted one is
    // trimmed at the next paint, with a bound on what piles up before it.
    const bool painted = isVisible() && !window()->isMinimized();
    // With a limit of 100 a painted list may grow to 1124 lines before Add trims it, with 5000 to
    // 10000. Unpainted, the slack is 0 and one line over the limit already trims.
    const int slack = painted ? std::max(store_.MaxLineCount(), 1024) : 0;
    if (following_) {
        store_.setAddTrimSlack(slack);
        store_.Add(text);
        return;
    }
    // The store makes the newest line current; the view stays where it is.
    // Trimming comes after, so that it carries the kept line along.
    const int current = store_.ItemIndex();
    store_.setAddTrimSlack(-1);
    store_.Add(text);
    store_.KeepItemIndex(current);
    if (store_.MaxLineCount() > 0 && Count() > store_.MaxLineCount() + slack) store_.Trim();
    // The kept line may itself have been trimmed, which leaves -1; the oldest remaining line then
    // becomes current.
    if (store_.ItemIndex() < 0 && Count() > 0) store_.KeepItemIndex(0);
}

void TZEM_ScrollList::AddLines(const QList<QByteArray>& lines) {
    // Away from the newest line the index has to be saved and restored around single lines, so Add
    // does the work. When following, one slack setting serves the whole batch.
    if (!following_) {
        for (const QByteArray& line : lines)
            Add(line);
        return;
    }
    const bool painted = isVisible() && !window()->isMinimized();
    store_.setAddTrimSlack(painted ? std::max(store_.MaxLineCount(), 1024) : 0);
    for (const QByteArray& line : lines)
        store_.Add(line);
}

void TZEM_ScrollList::Clear() {
    store_.Clear();
    // An empty list has no place to keep, so the view follows whatever is added next.
    following_ = true;
}

void TZEM_ScrollList::setEncoding(TextEncoding v) {
    if (v == encoding_) return;
    encoding_ = v;
    update();
}

int TZEM_ScrollList::LinesBelow() const {
    return following_ ? 0 : std::max(0, Count() - 1 - std::max(store_.VisibleLast(), store_.ItemIndex()));
}

void TZEM_ScrollList::ScrollUp(int n) {
    store_.ScrollUp(n);
    updateFollowing();
}

void TZEM_ScrollList::ScrollDown(int n) {
    store_.ScrollDown(n);
    updateFollowing();
}

void TZEM_ScrollList::updateFollowing() {
    // An empty list counts as following. The repaint is needed only on a change, because the tag
    // at the bottom then appears or goes away.
    const bool follow = Count() == 0 || store_.ItemIndex() >= Count() - 1;
    if (follow == following_) return;
    following_ = follow;
    update();
}

void TZEM_ScrollList::setFillDirection(TFillDirection v) {
    if (v == store_.FillDirection()) return;
    // The store's setter just stores the value, so the repaint has to be requested here.
    store_.setFillDirection(v);
    update();
}

void TZEM_ScrollList::setSelectedColor(TColor v) {
    if (v == selectedColor_) return;
    selectedColor_ = v;
    update();
}

void TZEM_ScrollList::setSelectedBackground(TColor v) {
    if (v == selectedBackground_) return;
    selectedBackground_ = v;
    update();
}

void TZEM_ScrollList::setBorderVisible(bool v) {
    if (v == borderVisible_) return;
    borderVisible_ = v;
    update();
}

void TZEM_ScrollList::setColor(TColor v) {
    if (v == color_) return;
    color_ = v;
    update();
}

void TZEM_ScrollList::setFontColor(TColor v) {
    if (v == fontColor_) return;
    fontColor_ = v;
    update();
}

void TZEM_ScrollList::paintBuffer() {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    if (buffer_.size() != QSize(w, h)) buffer_ = QImage(w, h, QImage::Format_RGB32);
    // Takes effect for lines added from now on; lines already stored keep the cuts they were
    // given.
    store_.setWrapWidth(w);

    const QPalette& pal = palette();
    QPainter p(&buffer_);
    p.setFont(font());
    p.setBrush(ToQColor(color_, pal));
    if (borderVisible_) {
        p.setPen(ToQColor(hasFocus() ? clInactiveBorder : clActiveBorder, pal));
        drawBox(p, 0, 0, w, h);
    } else {
        p.fillRect(0, 0, w, h, ToQColor(color_, pal));
    }

    const QFontMetrics fm(font());
    // Trims and places the window, so it has to run before the line count and the visible range
    // are read below.
    store_.PreparePaint(fm.height(), h);
    if (!following_ && store_.ItemIndex() < 0 && Count() > 0) {
        // The lines it showed were trimmed away: stay on the oldest one left.
        store_.KeepItemIndex(0);
        // PreparePaint placed the window without a current line, so it is placed again for the new
        // index.
        store_.PlaceWindow();
    }
    const int lineHeight = store_.LineHeight();
    const int textRight = w - TZEM_ScrollListStore::ScrollBarWidth;
    const QList<QByteArray>& lines = store_.Lines();
    const int n = store_.Count();
    const QColor selectedBackground = ToQColor(selectedBackground_, pal);
    const QColor frame = ToQColor(selectedColor_, pal);
    const QColor text = ToQColor(fontColor_, pal);

    // Only the rows of the window are drawn, however many lines there are.
    int y = store_.FirstRowTop(h);
    for (int i = store_.VisibleLast(); i >= store_.VisibleFirst(); --i, y += store_.RowStep()) {
        // A list shorter than the window has a negative VisibleFirst; the rows below index 0 stay
        // blank.
        if (i < 0 || i >= n) continue;
        if (store_.IsSelected(i)) {
            p.setBrush(selectedBackground);
            p.setPen(selectedBackground);
            drawBox(p, 0, y, textRight, y + lineHeight);
        } else {
            p.setBrush(Qt::NoBrush);
        }
        if (OnDrawLine) {
            OnDrawLine(this, p, 1, y, textRight - 1, y + lineHeight, lines[i]);
        } else {
            p.setPen(text);
            // drawText wants the baseline, not the top of the row, so the ascent is added.
            p.drawText(2, y + fm.ascent(), DisplayText(lines[i]));
        }
        // Drawn after the text and without a brush: on a selected row the brush still holds the
        // selection colour and would paint over the line.
        if (i == store_.ItemIndex()) {
            p.setPen(frame);
            p.setBrush(Qt::NoBrush);
            drawBox(p, 0, y, textRight, y + lineHeight);
        }
    }

    p.setBrush(ToQColor(clBtnFace, pal));
    p.setPen(ToQColor(clBtnShadow, pal));
    drawBox(p, textRight, 0, w, h);
    p.setBrush(ToQColor(clWindowText, pal));
    int y1 = 0;
    int y2 = 0;
    // With fewer than 3 lines the strip is drawn without a thumb.
    if (store_.ThumbRange(h, 3, true, y1, y2)) drawBox(p, textRight, y1, w, y2);
    paintFollowTag(p, textRight, h);
}

void TZEM_ScrollList::paintFollowTag(QPainter& p, int textRight, int h) {
    const int below = LinesBelow();
    if (below <= 0) return;
    // In the selection's colours, at the bottom right, where the newest line would be.
    const QString tag = QStringLiteral(" %1 more below, End follows ").arg(below);
    const QFontMetrics fm(p.font());
    const int tw = fm.horizontalAdvance(tag);
    const int th = fm.height();
    // Keeps 2 pixels off the strip and the bottom edge. For a 300 by 200 control and a tag of 160
    // by 15 it starts at x = 292 - 160 - 2 = 130 and y = 183. In a narrow control it starts at 0
    // and is cut to the text area.
    const QRect r(std::max(0, textRight - tw - 2), std::max(0, h - th - 2), std::min(tw, textRight),
                  th);
    p.fillRect(r, ToQColor(selectedColor_, palette()));
    p.setPen(ToQColor(clWhite, palette()));
    p.drawText(r, Qt::AlignCenter, tag);
}

void TZEM_ScrollList::paintEvent(QPaintEvent*) {
    // Cleared before painting, so that a request raised by a handler during the paint schedules
    // another one instead of being lost.
    repaintPending_ = false;
    sinceLastPaint_.start();
    paintBuffer();
    QPainter p(this);
    p.drawImage(0, 0, buffer_);
}

bool TZEM_ScrollList::event(QEvent* e) {
    // Tab is a key like any other here, not a focus move.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void TZEM_ScrollList::pressLeft(QMouseEvent* e) {
    // Any button may take the focus, but just the left one reaches the store.
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        store_.LeftButtonDown(pos.x(), pos.y(), width(), height(),
                              e->modifiers().testFlag(Qt::ShiftModifier));
        updateFollowing();
    }
}

void TZEM_ScrollList::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    // The base class ignores the press, which would hand it on to the parent.
    e->accept();
    pressLeft(e);
}

void TZEM_ScrollList::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    // Qt sends the second press of a double click as this event instead of a press, so it has to
    // select the line too. The handler runs afterwards and finds the clicked line current.
    pressLeft(e);
    if (OnDblClick) OnDblClick(this);
}

void TZEM_ScrollList::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    e->accept();
    store_.MouseMove(static_cast<int>(e->position().y()), height());
    // Without a thumb drag the store ignores the move, so the current line cannot have changed.
    if (store_.DragAnchorY() >= 0) updateFollowing();
}

void TZEM_ScrollList::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    e->accept();
    store_.MouseUp();
}

void TZEM_ScrollList::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        // Horizontal or pixel-only scrolling: not a wheel step of this list.
        e->ignore();
        return;
    }
    e->accept();
    store_.Wheel(delta);
    updateFollowing();
}

void TZEM_ScrollList::keyPressEvent(QKeyEvent* e) {
    int key = e->key();
    // The handler gets key by reference, so navigation below uses its replacement. With 0 the
    // store still updates the Shift selection, but no typed bytes are sent.
    if (OnKeyDown) OnKeyDown(this, key, e->modifiers());
    store_.KeyDown(listKey(key), e->modifiers().testFlag(Qt::ShiftModifier));
    updateFollowing();
    e->accept();
    if (key == 0 || e->text().isEmpty()) return;
    const QByteArray typed = TypedBytes(e->text(), encoding_);
    if (!OnKeyPress) return;
    // A character that encodes to several bytes raises the event once per byte.
    for (char c : typed) {
        char ch = c;
        OnKeyPress(this, ch);
    }
}

void TZEM_ScrollList::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The border colour depends on the focus.
    update();
}

void TZEM_ScrollList::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}
