/*
 * Paints the rows of a QListWidget by hand. Setters store a look value and ask for a repaint; Qt
 * then calls the delegate for the visible rows, and the delegate passes them back to drawItem,
 * which reads the stored values. The event handlers run the base class's handling as well as their
 * own work on hover state, current row, check flags and tooltip. The palette saved in the
 * constructor is what colours are resolved against, so it has to be taken before setColor alters
 * the live one.
 */
#include "widgets/ZEM_listbox.h"

#include "widgets/widgetmath.h"

#include <QAbstractItemDelegate>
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
    // The list is passed as QObject parent because setItemDelegate does not take ownership; the
    // delegate is deleted together with the list.
    explicit ListDelegate(TZEM_listbox* list) : QAbstractItemDelegate(list), m_list(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& o,
               const QModelIndex& index) const override {
        // drawItem changes the font and pen, so the painter is restored before the view uses it
        // for the next row.
        p->save();
        m_list->drawItem(*p, index.row(), o.rect, o.state & QStyle::State_Selected);
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Measures the raw text, markers and separators included, not the columns as laid out, so
        // the width is an estimate used for the scroll range.
        const QString raw = index.data(Qt::DisplayRole).toString();
        return {QFontMetrics(m_list->font()).horizontalAdvance(raw + QLatin1Char('w')),
                m_list->itemHeight()};
    }

private:
    TZEM_listbox* m_list;
};
} // namespace

TZEM_listbox::TZEM_listbox(QWidget* owner) : TZEM_Visual<QListWidget>(owner) {
    version = QStringLiteral("r1.04");
    // Must come before setColor, which overwrites the Base colour of the live palette.
    m_systemPalette = palette();
    setItemDelegate(new ListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, move events arrive only while a button is held, and the hint text in
    // mouseMoveEvent would not follow the pointer.
    viewport()->setMouseTracking(true);
    setColor(clWhite);
    m_mouseOverColor = m_color;
    // The three state fonts start as copies of the list's font and then differ in colour and in
    // bold or italic style.
    const TZEMFont f = textFont();
    m_fontMouseOver = f;
    m_fontSelected = f;
    m_fontSelected.color = clBlack;
    m_fontSelected.font.setBold(true);
    m_fontDisabled = f;
    m_fontDisabled.color = clGray;
    m_fontDisabled.font.setItalic(true);
}

void TZEM_listbox::repaintItems() {
    viewport()->update();
}

void TZEM_listbox::setLineColoring(bool v) {
    if (v == m_lineColoring) return;
    m_lineColoring = v;
    repaintItems();
}

void TZEM_listbox::setLineColorOdd(TColor v) {
    if (v == m_lineColorOdd) return;
    m_lineColorOdd = v;
    repaintItems();
}

void TZEM_listbox::setLineColorEven(TColor v) {
    if (v == m_lineColorEven) return;
    m_lineColorEven = v;
    repaintItems();
}

void TZEM_listbox::setLineColorSelected(TColor v) {
    if (v == m_lineColorSelected) return;
    m_lineColorSelected = v;
    repaintItems();
}

// Has no early return for an equal value: the constructor passes the colour the field already
// holds, and the palette still has to be written.
void TZEM_listbox::setColor(TColor v) {
    m_color = v;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, qcolor(v));
    setPalette(pal);
    repaintItems();
}

TZEMFont TZEM_listbox::textFont() const {
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void TZEM_listbox::setTextFont(const TZEMFont& v) {
    setFont(v.font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, qcolor(v.color));
    setPalette(pal);
    repaintItems();
}

// Brings the other fonts in line with the one just set. For the list itself just the font is
// written back, so its text colour in the palette stays as it was.
void TZEM_listbox::syncFaces(const TZEMFont& source) {
    if (!m_fontSynchronize) return;
    for (TZEMFont* f : {&m_fontMouseOver, &m_fontSelected, &m_fontDisabled})
        CopyFace(*f, source);
    TZEMFont list = textFont();
    CopyFace(list, source);
    setFont(list.font);
}

void TZEM_listbox::setFontMouseOver(const TZEMFont& v) {
    m_fontMouseOver = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::setFontSelected(const TZEMFont& v) {
    m_fontSelected = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::setFontDisabled(const TZEMFont& v) {
    m_fontDisabled = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::setDisableString(const QString& v) {
    if (v == m_disableString) return;
    m_disableString = v;
    repaintItems();
}

void TZEM_listbox::setHideEndAfterString(const QString& v) {
    if (v == m_hideEndAfterString) return;
    m_hideEndAfterString = v;
    repaintItems();
}

void TZEM_listbox::setHideBeginToString(const QString& v) {
    if (v == m_hideBeginToString) return;
    m_hideBeginToString = v;
    repaintItems();
}

void TZEM_listbox::setColumnSeparator(const QString& v) {
    if (v == m_columnSeparator) return;
    m_columnSeparator = v;
    repaintItems();
}

void TZEM_listbox::setColumnSepColor(TColor v) {
    if (v == m_columnSepColor) return;
    m_columnSepColor = v;
    repaintItems();
}

void TZEM_listbox::setColumnDefaultWidth(int v) {
    if (v == m_columnDefaultWidth) return;
    m_columnDefaultWidth = v;
    repaintItems();
}

// Walks through the text of the whole list at each call, so the cost grows with the number of
// items. The number of stored widths goes in as the configured count.
int TZEM_listbox::columns() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(item(i)->text());
    return ListColumnCount(items, m_columnSeparator, static_cast<int>(m_columnWidths.size()));
}

void TZEM_listbox::setColumns(int n) {
    m_columnWidths = ResizeColumnWidths(m_columnWidths, n, m_columnDefaultWidth);
    repaintItems();
}

void TZEM_listbox::setPicture(const QPixmap& v) {
    m_picture = v;
    repaintItems();
}

void TZEM_listbox::setProgressExists(bool v) {
    if (v == m_progressExists) return;
    m_progressExists = v;
    repaintItems();
}

void TZEM_listbox::setProgressColor(TColor v) {
    if (v == m_progressColor) return;
    m_progressColor = v;
    repaintItems();
}

// Progress is filed under the row number, not under the item, so it does not follow an item that
// moves to another row.
void TZEM_listbox::setItemProgress(int index, int value) {
    m_progress.insert(index, value);
    repaintItems();
}

void TZEM_listbox::setChecklist(bool v) {
    if (v == m_checklist) return;
    m_checklist = v;
    repaintItems();
}

// The flag list grows only on a click and may be shorter than the item list, or longer after
// removals, hence both upper bounds. A row without a flag counts as unchecked.
bool TZEM_listbox::itemChecked(int index) const {
    return index >= 0 && index < m_checked.size() && index < count() && m_checked[index];
}

// Taken from the list's own font; rows drawn in the hover, selected or disabled font get the same
// height.
int TZEM_listbox::itemHeight() const {
    return QFontMetrics(font()).height();
}

// Paints in layers, each over the last: background, line or selection colour, picture, progress,
// then text and column lines. Changing the order would hide a lower layer.
void TZEM_listbox::drawItem(QPainter& p, int i, const QRect& r, bool selected) {
    const QListWidgetItem* it = item(i);
    if (!it) return;
    const ListItemView view =
        ApplyItemMarkers(it->text(), m_disableString, m_hideEndAfterString, m_hideBeginToString);

    // Hover applies to the list as a whole, not to the row under the pointer.
    TZEMFont f = m_mouseIsOver ? m_fontMouseOver : textFont();
    p.fillRect(r, qcolor(m_mouseIsOver ? m_mouseOverColor : m_color));
    QColor textColor;
    if (selected) {
        p.fillRect(r, qcolor(m_lineColorSelected));
        f = m_fontSelected;
        textColor = qcolor(f.color);
    } else {
        textColor = qcolor(textFont().color);
        // Rows count from 0, so the first row takes the even colour and the second the odd one.
        if (m_lineColoring) p.fillRect(r, qcolor(i % 2 ? m_lineColorOdd : m_lineColorEven));
    }

    if (!m_picture.isNull()) {
        const QRect under = r & m_picture.rect();
        if (!under.isEmpty()) p.drawPixmap(under.topLeft(), m_picture, under);
    }

    const int progress = itemProgress(i);
    if (m_progressExists && progress > -1) {
        // The fill is one pixel short of the computed width and of the row height. A row 250 wide
        // at 50 percent gives w = 125 and a fill of 124 pixels.
        const int w = static_cast<int>(RoundHalfEven(r.width() / 100.0L * progress));
        p.fillRect(QRect(r.left(), r.top(), w - 1, r.height() - 1), qcolor(m_progressColor));
    }

    const int th = QFontMetrics(f.font).height();
    // The count is refreshed as a side effect of painting, with the font chosen so far. A list 100
    // high with lines of 15 gives 6 + 1 = 7, the extra one for a partly visible line.
    m_visibleLinesCount = th < 1 ? 0 : height() / th + 1;

    // Comes after the selection choice, so a disabled row keeps its disabled font and colour even
    // when selected; the selection background stays.
    if (view.disabled) {
        f = m_fontDisabled;
        textColor = qcolor(f.color);
    }
    p.setFont(f.font);
    p.setPen(textColor);
    const int baseline = r.top() + QFontMetrics(f.font).ascent();
    // Giving the separator the same colour as the list background switches the column lines off.
    const bool lines = m_columnSepColor != m_color;
    const QColor lineColor = qcolor(m_columnSepColor);
    for (const ColumnCell& cell :
         LayoutColumns(view.text, m_columnSeparator, m_columnWidths, m_columnDefaultWidth)) {
        if (cell.clipped) {
            // The clip is intersected with the one already set, so a partial repaint stays within
            // its area. Restoring it keeps this column's limits from cutting off the next column
            // or the line drawn below.
            p.save();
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

void TZEM_listbox::enterEvent(QEnterEvent* e) {
    TZEM_Visual<QListWidget>::enterEvent(e);
    m_mouseIsOver = true;
    repaintItems();
}

void TZEM_listbox::leaveEvent(QEvent* e) {
    TZEM_Visual<QListWidget>::leaveEvent(e);
    m_mouseIsOver = false;
    repaintItems();
}

// Moves the current row one step per event and still lets the base class scroll. With no current
// row (-1), turning down selects row 0 and turning up does nothing.
void TZEM_listbox::wheelEvent(QWheelEvent* e) {
    if (m_mouseMoveIndex && count() > 0) {
        const int row = currentRow();
        if (e->angleDelta().y() <= 0) {
            if (row < count() - 1) setCurrentRow(row + 1);
        } else if (row > 0) {
            setCurrentRow(row - 1);
        }
    }
    TZEM_Visual<QListWidget>::wheelEvent(e);
}

void TZEM_listbox::mouseMoveEvent(QMouseEvent* e) {
    if (m_showLinesAsHint) {
        // The hint is the item's full text, including parts the markers hide. Over empty space it
        // becomes empty, which viewportEvent takes as the sign to hide the tip.
        const QListWidgetItem* it = itemAt(e->position().toPoint());
        setToolTip(it ? it->text() : QString());
    }
    TZEM_Visual<QListWidget>::mouseMoveEvent(e);
}

void TZEM_listbox::mousePressEvent(QMouseEvent* e) {
    TZEM_Visual<QListWidget>::mousePressEvent(e);
    repaintItems();
}

void TZEM_listbox::mouseReleaseEvent(QMouseEvent* e) {
    TZEM_Visual<QListWidget>::mouseReleaseEvent(e);
    const int row = currentRow();
    if (m_checkOnClick && e->button() == Qt::LeftButton && row >= 0) {
        // Makes room for the current rows just before the toggle; added entries start as false.
        if (m_checked.size() < count()) m_checked.resize(count());
        m_checked[row] = !m_checked[row];
    }
}

void TZEM_listbox::keyPressEvent(QKeyEvent* e) {
    TZEM_Visual<QListWidget>::keyPressEvent(e);
    repaintItems();
}

void TZEM_listbox::scrollContentsBy(int dx, int dy) {
    // Redraws the whole viewport at the new offset instead of relying on the pixels that the base
    // class shifts.
    if (dx != 0) repaintItems();
    TZEM_Visual<QListWidget>::scrollContentsBy(dx, dy);
}

// Item views receive tooltip events on the viewport. Returning true here stops the base class from
// looking up a tooltip of the item's own.
bool TZEM_listbox::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip && m_showLinesAsHint) {
        const auto* help = static_cast<QHelpEvent*>(e);
        if (toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTip(), viewport());
        return true;
    }
    return TZEM_Visual<QListWidget>::viewportEvent(e);
}
