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

    TLedStyle ledStyle() const { return m_style; }
    void setLedStyle(TLedStyle v);
    bool wordwrap() const { return m_wordwrap; }
    void setWordwrap(bool v);
    // taLeftJustify or taRightJustify; right puts the indicator on the right.
    TAlignment alignment() const { return m_alignment; }
    void setAlignment(TAlignment v);
    QString caption() const { return m_caption; }
    void setCaption(const QString& v);
    bool checked() const { return m_checked; }
    void setChecked(bool v);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool v) { m_readOnly = v; }

    TZEMFont textFont() const { return m_font; }
    void setTextFont(const TZEMFont& v);
    TZEMFont fontMouseOver() const { return m_fontMouseOver; }
    void setFontMouseOver(const TZEMFont& v);
    TZEMFont fontDisabled() const { return m_fontDisabled; }
    void setFontDisabled(const TZEMFont& v);
    bool fontSync() const { return m_fontSync; }
    void setFontSync(bool v) { m_fontSync = v; }

    TColor checkColorOn() const { return m_checkColorOn; }
    void setCheckColorOn(TColor v) { m_checkColorOn = v; }
    TColor checkColorOff() const { return m_checkColorOff; }
    void setCheckColorOff(TColor v) { m_checkColorOff = v; }
    int checkHeight() const { return m_checkHeight; }
    void setCheckHeight(int v) { m_checkHeight = v; }
    bool transparent() const { return m_transparent; }
    void setTransparent(bool v);
    // Background of the caption when not transparent.
    TColor color() const { return m_color; }
    void setColor(TColor v);

    // Inverts Checked unless readOnly, then reports the (new) state.
    void click();

    // The indicator of a style in the box (x1, y1)-(x2, y2), right and bottom
    // edges exclusive; s is a third of the indicator height.
    static void drawIndicator(QPainter& p, TLedStyle style, bool on, TColor colorOn,
                              TColor colorOff, int x1, int y1, int x2, int y2, int s,
                              const QPalette& pal);

    TZEMOnClick onClick;
    TZEMOnMouseDown onMouseDown;
    TZEMOnMouseUp onMouseUp;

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

    TLedStyle m_style = LSCheck;
    bool m_wordwrap = true;
    TAlignment m_alignment = TAlignment::taLeftJustify;
    QString m_caption = QStringLiteral("TZEM_checkbox");
    bool m_checked = false;
    bool m_readOnly = false;
    TZEMFont m_font;
    TZEMFont m_fontMouseOver;
    TZEMFont m_fontDisabled;
    bool m_fontSync = true;
    TColor m_checkColorOn = clGreen;
    TColor m_checkColorOff = clRed;
    int m_checkHeight = 10;
    bool m_transparent = true;
    TColor m_color = clBtnFace;
    bool m_hovered = false;
    bool m_pressed = false;
};
