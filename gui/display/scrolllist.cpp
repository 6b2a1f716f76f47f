#include "gui/display/scrolllist.h"

#include <QFontInfo>

#include <QFontDatabase>

#include <QTimer>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>

#include "core/platform/codepage.h"
#include "core/display/linesource.h"
#include "core/display/storedline.h"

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
    const QRect r = QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).normalized();
    if (r.width() <= 0 || r.height() <= 0) return;
    p.drawRect(r.x(), r.y(), r.width() - 1, r.height() - 1);
}

ListKey listKey(int key) {
    switch (key) {
    case Qt::Key_Up:
        return ListKey::Up;
    case Qt::Key_Down:
        return ListKey::Down;
    case Qt::Key_PageUp:
        return ListKey::PageUp;
    case Qt::Key_PageDown:
        return ListKey::PageDown;
    case Qt::Key_Home:
        return ListKey::Home;
    case Qt::Key_End:
        return ListKey::End;
    default:
        return ListKey::Other;
    }
}
} // namespace

namespace {
// What assistive technology reads of a list: a terminal whose text is the
// current line as shown (time stamp included, no marker byte). The lines
// around it are reached by moving the current line, as a sighted user does.
class ScrollListAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ScrollListAccessible(ScrollList* list) : QAccessibleWidget(list, QAccessible::Terminal) {}

    ScrollList* list() const { return static_cast<ScrollList*>(widget()); }
    QString line() const { return list()->currentLineText(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return line();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = false;
        return s;
    }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString l = line();
        start = std::clamp(start, 0, int(l.size()));
        end = end < 0 ? int(l.size()) : std::clamp(end, start, int(l.size()));
        return l.mid(start, end - start);
    }
    int characterCount() const override { return int(line().size()); }
    QRect characterRect(int offset) const override {
        const QString l = line();
        if (offset < 0 || offset >= l.size()) return {};
        const QFontMetrics fm(list()->font());
        const QRect row = list()->currentLineRect();
        const int x = 2 + fm.horizontalAdvance(l.left(offset));
        const QRect r(x, row.top(), fm.horizontalAdvance(l.at(offset)), row.height());
        return QRect(list()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

QAccessibleInterface* scrollListAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("ScrollList") && object && object->isWidgetType())
        return new ScrollListAccessible(static_cast<ScrollList*>(object));
    return nullptr;
}
} // namespace

ScrollList::ScrollList(QWidget* parent) : QWidget(parent) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(scrollListAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    resize(300, 200);
    m_buffer = QImage(300, 200, QImage::Format_RGB32);
    m_selectedColor = InvertColor(clHighlight, palette());

    m_store.Sender = this;
    // A flood asks for a repaint per line; one pending request is enough.
    // The screen follows at display rate: a paint at most every frame.
    m_store.requestRepaint = [this] {
        if (!m_repaintPending) {
            m_repaintPending = true;
            const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : 1000;
            if (since >= kFrameMs)
                update();
            else
                QTimer::singleShot(int(kFrameMs - since), this, [this] { update(); });
        }
    };
    m_store.textWidth = [this](const QByteArray& t) {
        return QFontMetrics(font()).horizontalAdvance(displayText(t));
    };
    m_store.onDebug = [this](QObject* s, const QString& m) {
        if (onDebug) onDebug(s, m);
    };
    m_store.onSelectionChange = [this](QObject* s) {
        if (onSelectionChange) onSelectionChange(s);
    };
    m_store.onScrollAboveTop = [this](QObject* s) {
        if (onScrollAboveTop) onScrollAboveTop(s);
    };
    m_store.onScrollBelowBottom = [this](QObject* s) {
        if (onScrollBelowBottom) onScrollBelowBottom(s);
    };
}

ScrollList::~ScrollList() = default;

void ScrollList::add(const QByteArray& text) {
    ++m_added;
    // A list that is not painted would never be trimmed; a painted one is
    // trimmed at the next paint, with a bound on what piles up before it.
    const bool painted = isVisible() && !window()->isMinimized();
    const int slack = painted ? std::max(m_store.maxLineCount(), 1024) : 0;
    if (m_following) {
        m_store.setAddTrimSlack(slack);
        m_store.add(text);
        return;
    }
    // The store makes the newest line current; the view stays where it is.
    // Trimming comes after, so that it carries the kept line along.
    const int current = m_store.itemIndex();
    m_store.setAddTrimSlack(-1);
    m_store.add(text);
    m_store.keepItemIndex(current);
    if (m_store.maxLineCount() > 0 && count() > m_store.maxLineCount() + slack) m_store.trim();
    if (m_store.itemIndex() < 0 && count() > 0) m_store.keepItemIndex(0);
}

void ScrollList::addLines(const QList<QByteArray>& lines, bool replacesLast) {
    m_added += quint64(lines.size());
    qsizetype from = 0;
    if (replacesLast && !lines.isEmpty() && count() > 0) {
        m_store.replaceLast(lines.first());
        from = 1;
    }
    const bool painted = isVisible() && !window()->isMinimized();
    const int slack = painted ? std::max(m_store.maxLineCount(), 1024) : 0;
    if (m_following) {
        m_store.setAddTrimSlack(slack);
        m_store.addLines(lines, from);
        return;
    }
    // Held: the batch goes in as a whole, and the view stays on its lines.
    const int current = m_store.itemIndex();
    m_store.setAddTrimSlack(-1);
    m_store.addLines(lines, from);
    m_store.keepItemIndex(current);
    if (m_store.maxLineCount() > 0 && count() > m_store.maxLineCount() + slack) m_store.trim();
    if (m_store.itemIndex() < 0 && count() > 0) m_store.keepItemIndex(0);
}

void ScrollList::setSource(LineSource* source) {
    disconnect(m_sourceGrown);
    m_store.setSource(source);
    if (source)
        m_sourceGrown = connect(source, &LineSource::grown, this, [this] {
            m_store.sourceGrown();
            ++m_added; // what waits for new lines (marks, the find count) looks again
        });
    m_marks.clear();
    m_keptMarks.clear();
    m_marksScannedTo = -1;
    m_marksAge.invalidate();
    setFollowing(true);
    update();
}

void ScrollList::clear() {
    m_store.clear();
    m_marks.clear();
    m_keptMarks.clear();
    m_marksScannedTo = -1;
    m_marksAge.invalidate();
    setFollowing(true);
}

void ScrollList::setEncoding(TextEncoding v) {
    if (v == m_encoding) return;
    m_encoding = v;
    update();
}

int ScrollList::linesBelow() const {
    return m_following ? 0 : std::max(0, count() - 1 - std::max(m_store.visibleLast(), m_store.itemIndex()));
}

void ScrollList::showInContext(int i) {
    if (i < 0 || i >= count()) return;
    setFollowing(false);
    m_store.showInContext(i);
    update();
}

void ScrollList::setLineMark(LineMarkHandler handler) {
    m_lineMark = std::move(handler);
    m_marks.clear();
    m_keptMarks.clear();
    m_marksScannedTo = -1;
    m_marksAge.invalidate();
    update();
}

void ScrollList::findMarks() {
    m_marksAge.start();
    m_marksAdded = m_added;
    m_marks.clear();
    if (!m_lineMark) {
        m_keptMarks.clear();
        return;
    }
    m_marksCount = count();
    const qint64 base = m_store.trimmedTotal();
    const int n = count();
    // Lines are added at the end and trimmed at the front; the last one seen
    // may have been replaced since (a folded repeat), so it is looked at again.
    const qint64 from = m_marksScannedTo < 0 ? base : std::clamp(m_marksScannedTo - 1, base, base + n);
    m_keptMarks.removeIf([&](const QPair<qint64, quint32>& m) { return m.first < base || m.first >= from; });
    quint32 color = 0;
    m_store.forEachLine(int(from - base), n, [&](int i, const QByteArray& line) {
        if (m_lineMark(line, color)) m_keptMarks.append({base + i, color});
    });
    m_marksScannedTo = base + n;
    for (const auto& [at, c] : std::as_const(m_keptMarks))
        m_marks.append({int(at - base), c});
}

int ScrollList::markY(int i, int h) const {
    const int n = count();
    const int y = n > 1 ? int(qint64(i) * (h - 3) / (n - 1)) + 1 : 1;
    return m_store.fillDirection() == dirFromTop ? y : h - 1 - y;
}

int ScrollList::markAt(int y) const {
    // The mark nearest to the press, within a few pixels.
    int best = -1;
    int bestDistance = 4;
    for (const auto& [line, color] : m_marks) {
        const int d = std::abs(markY(line, height()) - y);
        if (d < bestDistance) {
            bestDistance = d;
            best = line;
        }
    }
    return best;
}

void ScrollList::scrollUp(int n) {
    m_store.scrollUp(n);
    updateFollowing();
}

void ScrollList::scrollDown(int n) {
    m_store.scrollDown(n);
    updateFollowing();
}

void ScrollList::updateFollowing() {
    setFollowing(count() == 0 || m_store.itemIndex() >= count() - 1);
}

void ScrollList::setFollowing(bool on) {
    m_store.setHeld(!on);
    if (on == m_following) return;
    m_following = on;
    update();
}

void ScrollList::followNewest() {
    m_store.setItemIndex(count() - 1);
    setFollowing(true);
    update();
}

void ScrollList::setFillDirection(FillDirection v) {
    if (v == m_store.fillDirection()) return;
    m_store.setFillDirection(v);
    update();
}

void ScrollList::setSelectedColor(Color v) {
    if (v == m_selectedColor) return;
    m_selectedColor = v;
    update();
}

void ScrollList::setSelectedBackground(Color v) {
    if (v == m_selectedBackground) return;
    m_selectedBackground = v;
    update();
}

void ScrollList::setBorderVisible(bool v) {
    if (v == m_borderVisible) return;
    m_borderVisible = v;
    update();
}

void ScrollList::setColor(Color v) {
    if (v == m_color) return;
    m_color = v;
    update();
}

void ScrollList::setFontColor(Color v) {
    if (v == m_fontColor) return;
    m_fontColor = v;
    update();
}

void ScrollList::paintBuffer() {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    if (m_buffer.size() != QSize(w, h)) m_buffer = QImage(w, h, QImage::Format_RGB32);
    m_store.setWrapWidth(w);

    const QPalette& pal = palette();
    QPainter p(&m_buffer);
    p.setFont(font());
    p.setBrush(ToQColor(m_color, pal));
    if (m_borderVisible) {
        p.setPen(ToQColor(hasFocus() ? clInactiveBorder : clActiveBorder, pal));
        drawBox(p, 0, 0, w, h);
    } else {
        p.fillRect(0, 0, w, h, ToQColor(m_color, pal));
    }

    const QFontMetrics fm(font());
    m_store.preparePaint(fm.height(), h);
    if (!m_following && m_store.itemIndex() < 0 && count() > 0) {
        // The lines it showed were trimmed away: stay on the oldest one left.
        m_store.keepItemIndex(0);
        m_store.placeWindow();
    }
    const int lineHeight = m_store.lineHeight();
    const int textRight = w - ScrollListStore::scrollBarWidth;
    const int n = m_store.count();
    const QColor selectedBackground = ToQColor(m_selectedBackground, pal);
    const QColor frame = ToQColor(m_selectedColor, pal);
    const QColor text = ToQColor(m_fontColor, pal);

    // Only the rows of the window are drawn, however many lines there are.
    int y = m_store.firstRowTop(h);
    for (int i = m_store.visibleLast(); i >= m_store.visibleFirst(); --i, y += m_store.rowStep()) {
        if (i < 0 || i >= n) continue;
        if (m_store.isSelected(i)) {
            p.setBrush(selectedBackground);
            p.setPen(selectedBackground);
            drawBox(p, 0, y, textRight, y + lineHeight);
        } else {
            p.setBrush(Qt::NoBrush);
        }
        if (onDrawLine) {
            onDrawLine(this, p, 1, y, textRight - 1, y + lineHeight, m_store.line(i));
        } else {
            p.setPen(text);
            p.drawText(2, y + fm.ascent(), displayText(m_store.line(i)));
        }
        if (i == m_store.itemIndex()) {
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
    if (m_store.thumbRange(h, 3, true, y1, y2)) drawBox(p, textRight, y1, w, y2);
    if (m_lineMark) {
        // Lines new since the last look only, and not at every paint of a flood.
        const bool changed = m_marksAdded != m_added || m_marksCount != count();
        if (!m_marksAge.isValid() || (changed && m_marksAge.hasExpired(kMarkMs))) {
            findMarks();
        } else if (changed && !m_marksPaintPending) {
            // The last lines of a burst get their marks too, without a paint to come.
            m_marksPaintPending = true;
            QTimer::singleShot(int(kMarkMs - m_marksAge.elapsed()) + 1, this, [this] {
                m_marksPaintPending = false;
                update();
            });
        }
        // Deep history puts many marks on one pixel row: each row is drawn once.
        int lastY = -1;
        quint32 lastColor = 0;
        for (const auto& [line, color] : std::as_const(m_marks)) {
            const int y = markY(line, h);
            if (y == lastY && color == lastColor) continue;
            lastY = y;
            lastColor = color;
            p.fillRect(textRight + 1, y - 1, w - textRight - 2, 3, ToQColor(color, pal));
        }
    }
    paintFollowTag(p, textRight, h);
    paintHeldLostTag(p, textRight);
    announceCurrentLine();
}

void ScrollList::paintHeldLostTag(QPainter& p, int textRight) {
    const qint64 lost = m_store.heldLinesLost();
    if (lost <= 0 || m_following) return;
    // At the top, where the lines that went were.
    // The count first: a narrow list cuts the end off.
    const QString tag = tr(" %1 held lines trimmed: Lines kept is full ").arg(lost);
    const QFontMetrics fm(p.font());
    const QRect r(2, 2, std::min(fm.horizontalAdvance(tag), textRight - 2), fm.height());
    const QColor white = ToQColor(clWhite, palette());
    QColor face = ToQColor(m_selectedColor, palette());
    for (int i = 0; i < 20 && ContrastRatio(face, white) < kReadableContrast; ++i)
        face = face.darker(110);
    p.fillRect(r, face);
    p.setPen(white);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, tag);
}

void ScrollList::announceCurrentLine() {
    // Once per paint at most, and only when a reader listens: the text of a
    // terminal changed, and the reader says the new line.
    if (!QAccessible::isActive()) return;
    const QString now = currentLineText();
    if (now == m_announcedLine) return;
    QAccessibleTextUpdateEvent update(this, 0, m_announcedLine, now);
    m_announcedLine = now;
    QAccessible::updateAccessibility(&update);
}

void ScrollList::paintFollowTag(QPainter& p, int textRight, int h) {
    const int below = linesBelow();
    if (below <= 0) return;
    // In the selection's colours, at the bottom right, where the newest line would be.
    const QString tag = tr(" %1 more below, End follows ").arg(below);
    const QFontMetrics fm(p.font());
    const int tw = fm.horizontalAdvance(tag);
    const int th = fm.height();
    const QRect r(std::max(0, textRight - tw - 2), std::max(0, h - th - 2), std::min(tw, textRight),
                  th);
    // The designed red carries white at 4.0:1 only: darkened until it reads.
    const QColor white = ToQColor(clWhite, palette());
    QColor face = ToQColor(m_selectedColor, palette());
    for (int i = 0; i < 20 && ContrastRatio(face, white) < kReadableContrast; ++i)
        face = face.darker(110);
    p.fillRect(r, face);
    p.setPen(white);
    p.drawText(r, Qt::AlignCenter, tag);
}

void ScrollList::paintEvent(QPaintEvent*) {
    m_repaintPending = false;
    m_sinceLastPaint.start();
    paintBuffer();
    QPainter p(this);
    p.drawImage(0, 0, m_buffer);
}

bool ScrollList::event(QEvent* e) {
    // Tab is a key like any other here, not a focus move; Ctrl+Tab is left
    // to the window, which moves the focus with it.
    if (e->type() == QEvent::KeyPress && m_tabTyped) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !k->modifiers().testFlag(Qt::ControlModifier)) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void ScrollList::pressLeft(QMouseEvent* e) {
    if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        if (m_lineMark && pos.x() >= width() - ScrollListStore::scrollBarWidth) {
            findMarks(); // the lines they name may have moved since the paint
            if (const int line = markAt(pos.y()); line >= 0) {
                showInContext(line);
                return;
            }
        }
        m_store.leftButtonDown(pos.x(), pos.y(), width(), height(),
                              e->modifiers().testFlag(Qt::ShiftModifier));
        updateFollowing();
    }
}

void ScrollList::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    // The base class ignores the press, which would hand it on to the parent.
    e->accept();
    pressLeft(e);
}

void ScrollList::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    pressLeft(e);
    if (onDblClick) onDblClick(this);
}

void ScrollList::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    e->accept();
    m_store.mouseMove(static_cast<int>(e->position().y()), height());
    if (m_store.dragAnchorY() >= 0) updateFollowing();
}

void ScrollList::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    e->accept();
    m_store.mouseUp();
}

void ScrollList::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        // Horizontal or pixel-only scrolling: not a wheel step of this list.
        e->ignore();
        return;
    }
    e->accept();
    m_store.wheel(delta);
    updateFollowing();
}

void ScrollList::keyPressEvent(QKeyEvent* e) {
    // The keyboard's way to the context menu, opened at the current line.
    if (e->key() == Qt::Key_Menu ||
        (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier)) {
        e->accept();
        const QPoint at = currentLineRect().bottomLeft() + QPoint(8, 0);
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at), e->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        return;
    }
    int key = e->key();
    if (onKeyDown) onKeyDown(this, key, e->modifiers());
    // A modifier pressed alone neither starts a range nor ends an open one.
    const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control ||
                              key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Meta;
    if (!modifierOnly) m_store.keyDown(listKey(key), e->modifiers().testFlag(Qt::ShiftModifier));
    updateFollowing();
    e->accept();
    if (key == 0 || e->text().isEmpty()) return;
    Q_EMIT textTyped(e->text());
}

QRect ScrollList::currentLineRect() const {
    const int i = m_store.itemIndex();
    if (i < m_store.visibleFirst() || i > m_store.visibleLast() || i < 0)
        return QRect(0, 0, width() - ScrollListStore::scrollBarWidth, height());
    const int y = m_store.firstRowTop(height()) + (m_store.visibleLast() - i) * m_store.rowStep();
    return QRect(0, y, width() - ScrollListStore::scrollBarWidth, m_store.lineHeight());
}

QString ScrollList::currentLineText() const {
    const int i = m_store.itemIndex();
    if (i < 0 || i >= count()) return QString();
    QByteArray line = m_store.line(i);
    // The marker byte of a stored line is how it is coloured, not its text.
    if (const qsizetype at = MarkerPosition(line); at >= 0) line.remove(at, 1);
    return displayText(line);
}

QVariant ScrollList::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Magnifiers and the platform's Menu key follow the current line.
    if (query == Qt::ImCursorRectangle) return currentLineRect();
    return QWidget::inputMethodQuery(query);
}

void ScrollList::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void ScrollList::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

QFont DefaultListFont() {
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPixelSize(13);
    // A platform theme without a fixed font of its own (qt6ct with none set)
    // answers with a proportional one: the next try is fontconfig's monospace.
    if (!QFontInfo(mono).fixedPitch())
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont), mono.setPixelSize(13);
    if (!QFontInfo(mono).fixedPitch()) {
        mono = QFont(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setFixedPitch(true);
        mono.setPixelSize(13);
    }
    return mono;
}
