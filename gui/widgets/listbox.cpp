/*
 * Paints the rows of a list widget itself and feeds hover, wheel, click and theme changes into
 * that painting. The view asks the delegate for each row, the delegate calls drawItem, and
 * drawItem reads the fields the setters have stored, so a setter needs no more than a viewport
 * update to take effect. Colours are resolved through m_systemPalette, a copy of the surrounding
 * palette without the list's own overrides. That copy has to be current before setColor or face()
 * runs.
 */
#include "gui/widgets/listbox.h"

#include "core/paint/widgetmath.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

namespace {
// Hands every item to the list box's own drawing; every item is one text
// line high and as wide as its raw text plus a "w".
class ListDelegate : public QAbstractItemDelegate {
public:
    // The list is passed as QObject parent and so deletes the delegate; setItemDelegate takes no
    // ownership.
    explicit ListDelegate(ListBox* list) : QAbstractItemDelegate(list), m_list(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& o,
               const QModelIndex& index) const override {
        // drawItem leaves its font and pen set, and the view goes on using the same painter for
        // later rows.
        p->save();
        m_list->drawItem(*p, index.row(), o.rect, o.state & QStyle::State_Selected);
        p->restore();
    }

    // Measures the raw text with its markers and separators still in it, in the list's font rather
    // than the font of a hovered or selected row.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QString raw = index.data(Qt::DisplayRole).toString();
        return {QFontMetrics(m_list->font()).horizontalAdvance(raw + QLatin1Char('w')),
                m_list->itemHeight()};
    }

private:
    ListBox* m_list;
};
} // namespace

// m_systemPalette is taken first because setColor reads it through face() and then replaces the
// Base role of the live palette. The state fonts start as copies of the list's text font and
// differ just in what is set below.
ListBox::ListBox(QWidget* owner) : HookedWidget<QListWidget>(owner) {
    version = QStringLiteral("r1.04");
    m_systemPalette = palette();
    setItemDelegate(new ListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, move events arrive only while a button is held, so the hint text would not
    // follow a hovering pointer.
    viewport()->setMouseTracking(true);
    setColor(clWhite);
    m_mouseOverColor = m_color;
    const StateFont f = textFont();
    m_fontMouseOver = f;
    m_fontSelected = f;
    m_fontSelected.color = clBlack;
    m_fontSelected.font.setBold(true);
    m_fontDisabled = f;
    m_fontDisabled.color = clGray;
    m_fontDisabled.font.setItalic(true);
}

void ListBox::repaintItems() {
    viewport()->update();
}

void ListBox::setLineColoring(bool v) {
    if (v == m_lineColoring) return;
    m_lineColoring = v;
    repaintItems();
}

void ListBox::setLineColorOdd(Color v) {
    if (v == m_lineColorOdd) return;
    m_lineColorOdd = v;
    repaintItems();
}

void ListBox::setLineColorEven(Color v) {
    if (v == m_lineColorEven) return;
    m_lineColorEven = v;
    repaintItems();
}

void ListBox::setLineColorSelected(Color v) {
    if (v == m_lineColorSelected) return;
    m_lineColorSelected = v;
    repaintItems();
}

// Has no early return for an equal value: changeEvent passes the current colour again to have its
// face recomputed for a new palette. setPalette sends its change event at once, so m_ownPalette
// must be raised around the call to keep changeEvent from taking it for a new theme.
void ListBox::setColor(Color v) {
    m_color = v;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, face(v));
    m_ownPalette = true;
    setPalette(pal);
    m_ownPalette = false;
    repaintItems();
}

QColor ListBox::face(Color c) const {
    // As designed under dark text; mirrored into the dark band under light text.
    return ReadableFaceColor(qcolor(c), m_systemPalette.color(QPalette::Text));
}

void ListBox::changeEvent(QEvent* e) {
    HookedWidget<QListWidget>::changeEvent(e);
    // A palette from outside (a dark theme arriving): its faces, not ours.
    if (e->type() != QEvent::PaletteChange || m_ownPalette) return;
    // The list's own palette already holds the Base and Text set here, so the outside theme is
    // read from the parent, or from the application when there is none.
    const QPalette outer =
        parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    // Base and Text alone decide whether the theme is new; a change in other roles leaves
    // m_systemPalette as it was.
    if (outer.color(QPalette::Base) == m_systemPalette.color(QPalette::Base) &&
        outer.color(QPalette::Text) == m_systemPalette.color(QPalette::Text))
        return;
    // Must precede setColor, which computes the face from this palette.
    m_systemPalette = outer;
    setColor(m_color);
}

StateFont ListBox::textFont() const {
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void ListBox::setTextFont(const StateFont& v) {
    setFont(v.font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, qcolor(v.color));
    m_ownPalette = true;
    setPalette(pal);
    m_ownPalette = false;
    repaintItems();
}

// Spreads the face of the font just set to the three state fonts and the list itself. For the
// list, the font alone is applied, so its palette text colour stays. setTextFont does not come
// through here and changes the list's font by itself.
void ListBox::syncFaces(const StateFont& source) {
    if (!m_fontSynchronize) return;
    for (StateFont* f : {&m_fontMouseOver, &m_fontSelected, &m_fontDisabled})
        CopyFace(*f, source);
    StateFont list = textFont();
    CopyFace(list, source);
    setFont(list.font);
}

void ListBox::setFontMouseOver(const StateFont& v) {
    m_fontMouseOver = v;
    syncFaces(v);
    repaintItems();
}

void ListBox::setFontSelected(const StateFont& v) {
    m_fontSelected = v;
    syncFaces(v);
    repaintItems();
}

void ListBox::setFontDisabled(const StateFont& v) {
    m_fontDisabled = v;
    syncFaces(v);
    repaintItems();
}

void ListBox::setDisableString(const QString& v) {
    if (v == m_disableString) return;
    m_disableString = v;
    repaintItems();
}

void ListBox::setHideEndAfterString(const QString& v) {
    if (v == m_hideEndAfterString) return;
    m_hideEndAfterString = v;
    repaintItems();
}

void ListBox::setHideBeginToString(const QString& v) {
    if (v == m_hideBeginToString) return;
    m_hideBeginToString = v;
    repaintItems();
}

void ListBox::setColumnSeparator(const QString& v) {
    if (v == m_columnSeparator) return;
    m_columnSeparator = v;
    repaintItems();
}

void ListBox::setColumnSepColor(Color v) {
    if (v == m_columnSepColor) return;
    m_columnSepColor = v;
    repaintItems();
}

void ListBox::setColumnDefaultWidth(int v) {
    if (v == m_columnDefaultWidth) return;
    m_columnDefaultWidth = v;
    repaintItems();
}

// Collects the text of every item on each call, so the cost grows with the list; keep the result
// when looping.
int ListBox::columns() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(item(i)->text());
    return ListColumnCount(items, m_columnSeparator, static_cast<int>(m_columnWidths.size()));
}

void ListBox::setColumns(int n) {
    m_columnWidths = ResizeColumnWidths(m_columnWidths, n, m_columnDefaultWidth);
    repaintItems();
}

void ListBox::setPicture(const QPixmap& v) {
    m_picture = v;
    repaintItems();
}

void ListBox::setProgressExists(bool v) {
    if (v == m_progressExists) return;
    m_progressExists = v;
    repaintItems();
}

void ListBox::setProgressColor(Color v) {
    if (v == m_progressColor) return;
    m_progressColor = v;
    repaintItems();
}

void ListBox::setItemProgress(int index, int value) {
    m_progress.insert(index, value);
    repaintItems();
}

void ListBox::setChecklist(bool v) {
    if (v == m_checklist) return;
    m_checklist = v;
    repaintItems();
}

// m_checked grows only when a click toggles a row, so a row past its end reads as unchecked. The
// test against count() hides flags left over after the list has shrunk.
bool ListBox::itemChecked(int index) const {
    return index >= 0 && index < m_checked.size() && index < count() && m_checked[index];
}

int ListBox::itemHeight() const {
    return QFontMetrics(font()).height();
}

// Layers are painted from back to front: row colour, picture, progress bar, then text and column
// lines. The order matters because each layer may cover the one before. An index without an item
// paints nothing.
void ListBox::drawItem(QPainter& p, int i, const QRect& r, bool selected) {
    const QListWidgetItem* it = item(i);
    if (!it) return;
    const ListItemView view =
        ApplyItemMarkers(it->text(), m_disableString, m_hideEndAfterString, m_hideBeginToString);

    // Hover belongs to the whole list, not to one row, so every unselected row takes the hover
    // font together. Its colour is not used: unselected text keeps the list's text colour.
    StateFont f = m_mouseIsOver ? m_fontMouseOver : textFont();
    QColor background = face(m_mouseIsOver ? m_mouseOverColor : m_color);
    QColor textColor;
    if (selected) {
        background = face(m_lineColorSelected);
        f = m_fontSelected;
        textColor = qcolor(f.color);
    } else {
        textColor = qcolor(textFont().color);
        // Replaces the hover background too, so mouseOverColor shows only with line colouring off.
        // Row 0 counts as even.
        if (m_lineColoring) background = face(i % 2 ? m_lineColorOdd : m_lineColorEven);
    }
    p.fillRect(r, background);

    if (!m_picture.isNull()) {
        // The picture is fixed at the viewport's origin and not repeated. With a 100 x 50 picture
        // and a row 200 wide and 16 high at y = 40, the overlap is 100 x 10, and just that part is
        // drawn.
        const QRect under = r & m_picture.rect();
        if (!under.isEmpty()) p.drawPixmap(under.topLeft(), m_picture, under);
    }

    const int progress = itemProgress(i);
    if (m_progressExists && progress > -1) {
        // For a row 200 wide at 25 percent, w is 50 and the bar fills 49 pixels.
        const int w = static_cast<int>(RoundHalfEven(r.width() / 100.0L * progress));
        p.fillRect(QRect(r.left(), r.top(), w - 1, r.height() - 1), qcolor(m_progressColor));
    }

    const int th = QFontMetrics(f.font).height();
    // Counted with the row's font before the disabled font replaces it. A list 100 high with 16
    // pixel lines gives 100 / 16 + 1 = 7, the last line being partly visible.
    m_visibleLinesCount = th < 1 ? 0 : height() / th + 1;

    // Comes after the selection so that a disabled row keeps its disabled font and text colour
    // even when selected; the background stays the selection's.
    if (view.disabled) {
        f = m_fontDisabled;
        textColor = qcolor(f.color);
    }
    p.setFont(f.font);
    p.setPen(ReadableTextColor(textColor, background));
    // drawText at a point takes the baseline, not the top of the text, hence the ascent.
    const int baseline = r.top() + QFontMetrics(f.font).ascent();
    // Giving the separator the list's own colour switches the column lines off.
    const bool lines = m_columnSepColor != m_color;
    const QColor lineColor = qcolor(m_columnSepColor);
    for (const ColumnCell& cell :
         LayoutColumns(view.text, m_columnSeparator, m_columnWidths, m_columnDefaultWidth)) {
        if (cell.clipped) {
            p.save();
            // Clip edges are relative to the row and the right one is exclusive: 0 to 92 gives a
            // width of 92. Intersecting keeps the clip the view has already set.
            p.setClipRect(QRect(r.left() + cell.clipLeft, r.top(), cell.clipRight - cell.clipLeft,
                                r.height()),
                          Qt::IntersectClip);
            p.drawText(r.left() + cell.textX, baseline, cell.text);
            p.restore();
        } else {
            p.drawText(r.left() + cell.textX, baseline, cell.text);
        }
        if (lines) p.fillRect(QRect(r.left() + cell.lineX, r.top(), 1, r.height()), lineColor);
    }
}

void ListBox::enterEvent(QEnterEvent* e) {
    HookedWidget<QListWidget>::enterEvent(e);
    m_mouseIsOver = true;
    repaintItems();
}

void ListBox::leaveEvent(QEvent* e) {
    HookedWidget<QListWidget>::leaveEvent(e);
    m_mouseIsOver = false;
    repaintItems();
}

void ListBox::wheelEvent(QWheelEvent* e) {
    if (m_mouseMoveIndex && count() > 0) {
        const int row = currentRow();
        // A zero vertical delta counts as down. With no current row (-1), down selects row 0 and
        // up does nothing; at either end the row stays put.
        if (e->angleDelta().y() <= 0) {
            if (row < count() - 1) setCurrentRow(row + 1);
        } else if (row > 0) {
            setCurrentRow(row - 1);
        }
    }
    HookedWidget<QListWidget>::wheelEvent(e);
}

void ListBox::mouseMoveEvent(QMouseEvent* e) {
    if (m_showLinesAsHint) {
        const QListWidgetItem* it = itemAt(e->position().toPoint());
        // The raw item text is stored, markers included. Off the items it becomes empty, which
        // makes viewportEvent hide the hint.
        setToolTip(it ? it->text() : QString());
    }
    HookedWidget<QListWidget>::mouseMoveEvent(e);
}

void ListBox::mousePressEvent(QMouseEvent* e) {
    HookedWidget<QListWidget>::mousePressEvent(e);
    repaintItems();
}

void ListBox::mouseReleaseEvent(QMouseEvent* e) {
    HookedWidget<QListWidget>::mouseReleaseEvent(e);
    const int row = currentRow();
    if (m_checkOnClick && e->button() == Qt::LeftButton && row >= 0) {
        // Grown to the item count first, so the current row is a valid index; the new entries
        // start as unchecked.
        if (m_checked.size() < count()) m_checked.resize(count());
        m_checked[row] = !m_checked[row];
    }
}

void ListBox::keyPressEvent(QKeyEvent* e) {
    HookedWidget<QListWidget>::keyPressEvent(e);
    repaintItems();
}

void ListBox::scrollContentsBy(int dx, int dy) {
    if (dx != 0) repaintItems();
    HookedWidget<QListWidget>::scrollContentsBy(dx, dy);
}

bool ListBox::viewportEvent(QEvent* e) {
    // Returning true here keeps the item view's own tool tip handling from running as well.
    if (e->type() == QEvent::ToolTip && m_showLinesAsHint) {
        const auto* help = static_cast<QHelpEvent*>(e);
        if (toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTip(), viewport());
        return true;
    }
    return HookedWidget<QListWidget>::viewportEvent(e);
}
