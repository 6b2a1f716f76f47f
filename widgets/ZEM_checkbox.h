#pragma once
// Painted check box: a coloured indicator in one of the LED styles next to a
// caption, with its own fonts for hover and disabled states.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_colors.h"
#include "widgets/ZEM_edit.h"
#include "widgets/ZEM_graphics.h"

#include <QPainter>
#include <functional>

using TZEMOnClick = std::function<void(QObject* sender, bool checked)>;
using TZEMOnMouseDown = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
using TZEMOnMouseUp = TZEMOnMouseDown;

class TZEM_checkbox : public TZEM_Custom_PaintBox {
public:
    // Same order and drawing as the gradient button's LED styles.
    enum TLedStyle { LSSquare, LSEllipse, LSBox, LSCheck, LSCheckBox, LSCross };

    explicit TZEM_checkbox(QWidget* owner = nullptr);

    TLedStyle Style() const { return FStyle; }
    void SetStyle(TLedStyle v);
    bool Wordwrap() const { return FWordwrap; }
    void SetWordwrap(bool v);
    // taLeftJustify or taRightJustify; right puts the indicator on the right.
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v);
    bool Checked() const { return FChecked; }
    void SetChecked(bool v);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }

    TZEMFont Font() const { return FFont; }
    void SetFont(const TZEMFont& v);
    TZEMFont FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TZEMFont& v);
    TZEMFont FontDisabled() const { return FFontDisabled; }
    void SetFontDisabled(const TZEMFont& v);
    bool FontSync() const { return FFontSync; }
    void SetFontSync(bool v) { FFontSync = v; }

    TColor CheckColorOn() const { return FCheckColorOn; }
    void SetCheckColorOn(TColor v) { FCheckColorOn = v; }
    TColor CheckColorOff() const { return FCheckColorOff; }
    void SetCheckColorOff(TColor v) { FCheckColorOff = v; }
    int CheckHeight() const { return FCheckHeight; }
    void SetCheckHeight(int v) { FCheckHeight = v; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    // Background of the caption when not transparent.
    TColor Color() const { return FColor; }
    void SetColor(TColor v);

    // Inverts Checked unless ReadOnly, then reports the (new) state.
    void Click();

    // The indicator of a style in the box (x1, y1)-(x2, y2), right and bottom
    // edges exclusive; s is a third of the indicator height.
    static void DrawIndicator(QPainter& p, TLedStyle style, bool on, TColor colorOn,
                              TColor colorOff, int x1, int y1, int x2, int y2, int s,
                              const QPalette& pal);

    TZEMOnClick OnClick;
    TZEMOnMouseDown OnMouseDown;
    TZEMOnMouseUp OnMouseUp;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void syncFaces(const TZEMFont& source);

    TLedStyle FStyle = LSCheck;
    bool FWordwrap = true;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    QString FCaption = QStringLiteral("TZEM_checkbox");
    bool FChecked = false;
    bool FReadOnly = false;
    TZEMFont FFont;
    TZEMFont FFontMouseOver;
    TZEMFont FFontDisabled;
    bool FFontSync = true;
    TColor FCheckColorOn = clGreen;
    TColor FCheckColorOff = clRed;
    int FCheckHeight = 10;
    bool FTransparent = true;
    TColor FColor = clBtnFace;
    bool FHovered = false;
    bool FPressed = false;
};
