#pragma once
// Painted check box: a coloured indicator in one of the LED styles next to a
// caption, with its own fonts for hover and disabled states.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/colors.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/graphics.h"

#include <QPainter>
#include <functional>

using ClickHandler = std::function<void(QObject* sender, bool checked)>;
using MouseDownHandler = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
using MouseUpHandler = MouseDownHandler;

class PaintedCheckBox : public PaintBoxBase {
public:
    // Same order and drawing as the gradient button's LED styles.
    enum class LedStyle { Square, Ellipse, Box, Check, CheckBox, Cross };

    explicit PaintedCheckBox(QWidget* owner = nullptr);

    LedStyle ledStyle() const { return m_style; }
    void setLedStyle(LedStyle v);
    bool wordwrap() const { return m_wordwrap; }
    void setWordwrap(bool v);
    // taLeftJustify or taRightJustify; right puts the indicator on the right.
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment v);
    QString caption() const { return m_caption; }
    void setCaption(const QString& v);
    bool checked() const { return m_checked; }
    void setChecked(bool v);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool v) { m_readOnly = v; }

    StateFont textFont() const { return m_font; }
    void setTextFont(const StateFont& v);
    StateFont fontMouseOver() const { return m_fontMouseOver; }
    void setFontMouseOver(const StateFont& v);
    StateFont fontDisabled() const { return m_fontDisabled; }
    void setFontDisabled(const StateFont& v);
    bool fontSync() const { return m_fontSync; }
    void setFontSync(bool v) { m_fontSync = v; }

    Color checkColorOn() const { return m_checkColorOn; }
    void setCheckColorOn(Color v) { m_checkColorOn = v; }
    Color checkColorOff() const { return m_checkColorOff; }
    void setCheckColorOff(Color v) { m_checkColorOff = v; }
    int checkHeight() const { return m_checkHeight; }
    void setCheckHeight(int v) { m_checkHeight = v; }
    bool transparent() const { return m_transparent; }
    void setTransparent(bool v);
    // Background of the caption when not transparent.
    Color color() const { return m_color; }
    void setColor(Color v);

    // Inverts Checked unless readOnly, then reports the (new) state.
    void click();

    // The indicator of a style in the box (x1, y1)-(x2, y2), right and bottom
    // edges exclusive; s is a third of the indicator height.
    static void drawIndicator(QPainter& p, LedStyle style, bool on, Color colorOn,
                              Color colorOff, int x1, int y1, int x2, int y2, int s,
                              const QPalette& pal);

    ClickHandler onClick;
    MouseDownHandler onMouseDown;
    MouseUpHandler onMouseUp;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void syncFaces(const StateFont& source);

    LedStyle m_style = LedStyle::Check;
    bool m_wordwrap = true;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    QString m_caption = QStringLiteral("TZEM_checkbox");
    bool m_checked = false;
    bool m_readOnly = false;
    StateFont m_font;
    StateFont m_fontMouseOver;
    StateFont m_fontDisabled;
    bool m_fontSync = true;
    Color m_checkColorOn = clGreen;
    Color m_checkColorOff = clRed;
    int m_checkHeight = 10;
    bool m_transparent = true;
    Color m_color = PaletteColor(QPalette::Button);
    bool m_hovered = false;
    bool m_pressed = false;
};
