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
    explicit ListDelegate(TZEM_listbox* list) : QAbstractItemDelegate(list), list_(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& o,
               const QModelIndex& index) const override {
        p->save();
        list_->DrawItem(*p, index.row(), o.rect, o.state & QStyle::State_Selected);
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QString raw = index.data(Qt::DisplayRole).toString();
        return {QFontMetrics(list_->font()).horizontalAdvance(raw + QLatin1Char('w')),
                list_->ItemHeight()};
    }

private:
    TZEM_listbox* list_;
};
} // namespace

TZEM_listbox::TZEM_listbox(QWidget* owner) : TZEM_Visual<QListWidget>(owner) {
    Version = QStringLiteral("r1.04");
    FSystemPalette = palette();
    setItemDelegate(new ListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setMouseTracking(true);
    SetColor(clWhite);
    FMouseOverColor = FColor;
    const TZEMFont f = Font();
    FFontMouseOver = f;
    FFontSelected = f;
    FFontSelected.Color = clBlack;
    FFontSelected.Font.setBold(true);
    FFontDisabled = f;
    FFontDisabled.Color = clGray;
    FFontDisabled.Font.setItalic(true);
}

void TZEM_listbox::repaintItems() {
    viewport()->update();
}

void TZEM_listbox::SetLineColoring(bool v) {
    if (v == FLineColoring) return;
    FLineColoring = v;
    repaintItems();
}

void TZEM_listbox::SetLineColorOdd(TColor v) {
    if (v == FLineColorOdd) return;
    FLineColorOdd = v;
    repaintItems();
}

void TZEM_listbox::SetLineColorEven(TColor v) {
    if (v == FLineColorEven) return;
    FLineColorEven = v;
    repaintItems();
}

void TZEM_listbox::SetLineColorSelected(TColor v) {
    if (v == FLineColorSelected) return;
    FLineColorSelected = v;
    repaintItems();
}

void TZEM_listbox::SetColor(TColor v) {
    FColor = v;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, qcolor(v));
    setPalette(pal);
    repaintItems();
}

TZEMFont TZEM_listbox::Font() const {
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void TZEM_listbox::SetFont(const TZEMFont& v) {
    setFont(v.Font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, qcolor(v.Color));
    setPalette(pal);
    repaintItems();
}

void TZEM_listbox::syncFaces(const TZEMFont& source) {
    if (!FFontSynchronize) return;
    for (TZEMFont* f : {&FFontMouseOver, &FFontSelected, &FFontDisabled})
        CopyFace(*f, source);
    TZEMFont list = Font();
    CopyFace(list, source);
    setFont(list.Font);
}

void TZEM_listbox::SetFontMouseOver(const TZEMFont& v) {
    FFontMouseOver = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::SetFontSelected(const TZEMFont& v) {
    FFontSelected = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::SetFontDisabled(const TZEMFont& v) {
    FFontDisabled = v;
    syncFaces(v);
    repaintItems();
}

void TZEM_listbox::SetDisableString(const QString& v) {
    if (v == FDisableString) return;
    FDisableString = v;
    repaintItems();
}

void TZEM_listbox::SetHideEndAfterString(const QString& v) {
    if (v == FHideEndAfterString) return;
    FHideEndAfterString = v;
    repaintItems();
}

void TZEM_listbox::SetHideBeginToString(const QString& v) {
    if (v == FHideBeginToString) return;
    FHideBeginToString = v;
    repaintItems();
}

void TZEM_listbox::SetColumnSeparator(const QString& v) {
    if (v == FColumnSeparator) return;
    FColumnSeparator = v;
    repaintItems();
}

void TZEM_listbox::SetColumnSepColor(TColor v) {
    if (v == FColumnSepColor) return;
    FColumnSepColor = v;
    repaintItems();
}

void TZEM_listbox::SetColumnDefaultWidth(int v) {
    if (v == FColumnDefaultWidth) return;
    FColumnDefaultWidth = v;
    repaintItems();
}

int TZEM_listbox::Columns() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(item(i)->text());
    return ListColumnCount(items, FColumnSeparator, static_cast<int>(FColumnWidths.size()));
}

void TZEM_listbox::SetColumns(int n) {
    FColumnWidths = ResizeColumnWidths(FColumnWidths, n, FColumnDefaultWidth);
    repaintItems();
}

void TZEM_listbox::SetPicture(const QPixmap& v) {
    FPicture = v;
    repaintItems();
}

void TZEM_listbox::SetProgressExists(bool v) {
    if (v == FProgressExists) return;
    FProgressExists = v;
    repaintItems();
}

void TZEM_listbox::SetProgressColor(TColor v) {
    if (v == FProgressColor) return;
    FProgressColor = v;
    repaintItems();
}

void TZEM_listbox::SetItemProgress(int index, int value) {
    FProgress.insert(index, value);
    repaintItems();
}

void TZEM_listbox::SetChecklist(bool v) {
    if (v == FChecklist) return;
    FChecklist = v;
    repaintItems();
}

bool TZEM_listbox::ItemChecked(int index) const {
    return index >= 0 && index < FChecked.size() && index < count() && FChecked[index];
}

int TZEM_listbox::ItemHeight() const {
    return QFontMetrics(font()).height();
}

void TZEM_listbox::DrawItem(QPainter& p, int i, const QRect& r, bool selected) {
    const QListWidgetItem* it = item(i);
    if (!it) return;
    const ListItemView view =
        ApplyItemMarkers(it->text(), FDisableString, FHideEndAfterString, FHideBeginToString);

    TZEMFont f = FMouseIsOver ? FFontMouseOver : Font();
    p.fillRect(r, qcolor(FMouseIsOver ? FMouseOverColor : FColor));
    QColor textColor;
    if (selected) {
        p.fillRect(r, qcolor(FLineColorSelected));
        f = FFontSelected;
        textColor = qcolor(f.Color);
    } else {
        textColor = qcolor(Font().Color);
        if (FLineColoring) p.fillRect(r, qcolor(i % 2 ? FLineColorOdd : FLineColorEven));
    }

    if (!FPicture.isNull()) {
        const QRect under = r & FPicture.rect();
        if (!under.isEmpty()) p.drawPixmap(under.topLeft(), FPicture, under);
    }

    const int progress = ItemProgress(i);
    if (FProgressExists && progress > -1) {
        const int w = static_cast<int>(RoundHalfEven(r.width() / 100.0L * progress));
        p.fillRect(QRect(r.left(), r.top(), w - 1, r.height() - 1), qcolor(FProgressColor));
    }

    const int th = QFontMetrics(f.Font).height();
    FVisibleLinesCount = th < 1 ? 0 : height() / th + 1;

    if (view.disabled) {
        f = FFontDisabled;
        textColor = qcolor(f.Color);
    }
    p.setFont(f.Font);
    p.setPen(textColor);
    const int baseline = r.top() + QFontMetrics(f.Font).ascent();
    const bool lines = FColumnSepColor != FColor;
    const QColor lineColor = qcolor(FColumnSepColor);
    for (const ColumnCell& cell :
         LayoutColumns(view.text, FColumnSeparator, FColumnWidths, FColumnDefaultWidth)) {
        if (cell.clipped) {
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
    FMouseIsOver = true;
    repaintItems();
}

void TZEM_listbox::leaveEvent(QEvent* e) {
    TZEM_Visual<QListWidget>::leaveEvent(e);
    FMouseIsOver = false;
    repaintItems();
}

void TZEM_listbox::wheelEvent(QWheelEvent* e) {
    if (FMouseMoveIndex && count() > 0) {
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
    if (FShowLinesAsHint) {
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
    if (FCheckOnClick && e->button() == Qt::LeftButton && row >= 0) {
        if (FChecked.size() < count()) FChecked.resize(count());
        FChecked[row] = !FChecked[row];
    }
}

void TZEM_listbox::keyPressEvent(QKeyEvent* e) {
    TZEM_Visual<QListWidget>::keyPressEvent(e);
    repaintItems();
}

void TZEM_listbox::scrollContentsBy(int dx, int dy) {
    if (dx != 0) repaintItems();
    TZEM_Visual<QListWidget>::scrollContentsBy(dx, dy);
}

bool TZEM_listbox::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip && FShowLinesAsHint) {
        const auto* help = static_cast<QHelpEvent*>(e);
        if (toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTip(), viewport());
        return true;
    }
    return TZEM_Visual<QListWidget>::viewportEvent(e);
}
