#include "widgets/ZEM_checkbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

namespace {
QPen solidPen(TColor c, int width, const QPalette& pal) {
    QPen pen(ToQColor(c, pal));
    pen.setWidth(width);
    return pen;
}
} // namespace

TZEM_checkbox::TZEM_checkbox(QWidget* owner) : TZEM_Custom_PaintBox(owner) {
    Version = QStringLiteral("r1.04");
    resize(95, 18);
    setFocusPolicy(Qt::StrongFocus);
    FFont = {font(), clWindowText};
    FFontMouseOver = FFont;
    FFontDisabled = FFont;
}

void TZEM_checkbox::SetStyle(TLedStyle v) {
    if (v == FStyle) return;
    FStyle = v;
    update();
}

void TZEM_checkbox::SetWordwrap(bool v) {
    if (v == FWordwrap) return;
    FWordwrap = v;
    update();
}

void TZEM_checkbox::SetAlignment(TAlignment v) {
    if (v == FAlignment) return;
    FAlignment = v;
    update();
}

void TZEM_checkbox::SetCaption(const QString& v) {
    if (v == FCaption) return;
    FCaption = v;
    repaint();
}

void TZEM_checkbox::SetChecked(bool v) {
    if (v == FChecked) return;
    FChecked = v;
    repaint();
}

void TZEM_checkbox::syncFaces(const TZEMFont& source) {
    if (!FFontSync) return;
    for (TZEMFont* f : {&FFont, &FFontMouseOver, &FFontDisabled})
        CopyFace(*f, source);
}

void TZEM_checkbox::SetFont(const TZEMFont& v) {
    FFont = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::SetFontMouseOver(const TZEMFont& v) {
    FFontMouseOver = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::SetFontDisabled(const TZEMFont& v) {
    FFontDisabled = v;
    syncFaces(v);
    repaint();
}

void TZEM_checkbox::SetTransparent(bool v) {
    if (v == FTransparent) return;
    FTransparent = v;
    update();
}

void TZEM_checkbox::SetColor(TColor v) {
    if (v == FColor) return;
    FColor = v;
    update();
}

void TZEM_checkbox::Click() {
    if (!FReadOnly) FChecked = !FChecked;
    if (OnClick) OnClick(this, FChecked);
    repaint();
}

void TZEM_checkbox::DrawIndicator(QPainter& p, TLedStyle style, bool on, TColor colorOn,
                                  TColor colorOff, int x1, int y1, int x2, int y2, int s,
                                  const QPalette& pal) {
    const TColor brush = on ? colorOn : colorOff;
    const QPolygon box(
        {QPoint(x1, y1), QPoint(x1, y2), QPoint(x2, y2), QPoint(x2, y1), QPoint(x1, y1)});
    auto cross = [&] {
        p.drawLine(x1, y1, x2, y2);
        p.drawLine(x1, y2, x2, y1);
    };
    p.setBrush(Qt::NoBrush);
    switch (style) {
    case LSSquare:
        p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ToQColor(brush, pal));
        break;
    case LSEllipse:
        p.setPen(solidPen(clBlack, 1, pal));
        p.setBrush(ToQColor(brush, pal));
        p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        break;
    case LSBox:
        p.setPen(solidPen(brush, 2, pal));
        p.drawPolyline(box);
        break;
    case LSCheck:
        if (on) {
            p.setPen(solidPen(colorOff, 1, pal));
            p.drawPolyline(QPolygon({QPoint(x1 + s, y1 + s), QPoint(x1 + s, y2), QPoint(x2, y2),
                                     QPoint(x2, y1 + s), QPoint(x1 + s, y1 + s)}));
            p.setPen(solidPen(colorOn, 2, pal));
            p.drawPolyline(QPolygon({QPoint(x1, y1), QPoint(x2 - s, y2), QPoint(x2 - s, y1)}));
        } else {
            p.setPen(solidPen(brush, 1, pal));
            p.drawPolyline(box);
        }
        break;
    case LSCheckBox:
        if (on) {
            p.setPen(solidPen(colorOff, 1, pal));
            p.drawPolyline(box);
            p.setPen(solidPen(colorOn, 2, pal));
            cross();
        } else {
            p.setPen(solidPen(brush, 1, pal));
            p.drawPolyline(box);
        }
        break;
    case LSCross:
        p.setPen(solidPen(brush, 2, pal));
        cross();
        break;
    }
}

void TZEM_checkbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const int W = width(), H = height();
    const int h = FCheckHeight / 2, s = FCheckHeight / 3;
    const bool right = FAlignment == TAlignment::taRightJustify;

    const TZEMFont& f = !isEnabled() ? FFontDisabled : FHovered ? FFontMouseOver : FFont;

    const int x1 = right ? W - 3 * h : h, x2 = right ? W - h : 3 * h;
    DrawIndicator(p, FStyle, FChecked, FCheckColorOn, FCheckColorOff, x1, H / 2 - h, x2, H / 2 + h,
                  s, pal);

    const QRect area =
        right ? QRect(0, 0, W - 3 * h - s, H) : QRect(3 * h + s, 0, W - 3 * h - s, H);
    int flags = right ? Qt::AlignRight : Qt::AlignLeft;
    if (FWordwrap) flags |= Qt::TextWordWrap;
    p.setFont(f.Font);
    const int th = QFontMetrics(f.Font).boundingRect(area, flags, FCaption).height();
    const QRect textRect(area.left(), H / 2 - th / 2, area.width(), th);
    if (!FTransparent) {
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(ToQColor(FColor, pal));
    }
    p.setPen(ToQColor(f.Color, pal));
    QRect drawn;
    p.drawText(textRect, flags, FCaption, &drawn);
    if (hasFocus()) {
        p.setBackgroundMode(Qt::TransparentMode);
        p.setPen(QPen(ToQColor(f.Color, pal), 1, Qt::DotLine));
        p.drawRect(drawn.adjusted(-1, 0, 0, -1));
    }
}

void TZEM_checkbox::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) FPressed = true;
    if (OnMouseDown)
        OnMouseDown(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                    e->position().toPoint().y());
}

void TZEM_checkbox::mouseReleaseEvent(QMouseEvent* e) {
    if (OnMouseUp)
        OnMouseUp(this, e->button(), e->modifiers(), e->position().toPoint().x(),
                  e->position().toPoint().y());
    const bool click =
        FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) FPressed = false;
    if (click) Click();
}

void TZEM_checkbox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        Click();
        return;
    }
    TZEM_Custom_PaintBox::keyPressEvent(e);
}

void TZEM_checkbox::enterEvent(QEnterEvent* e) {
    TZEM_Custom_PaintBox::enterEvent(e);
    if (!FHovered) {
        FHovered = true;
        repaint();
    }
}

void TZEM_checkbox::leaveEvent(QEvent* e) {
    TZEM_Custom_PaintBox::leaveEvent(e);
    if (FHovered) {
        FHovered = false;
        repaint();
    }
}

void TZEM_checkbox::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    TZEM_Custom_PaintBox::changeEvent(e);
}
