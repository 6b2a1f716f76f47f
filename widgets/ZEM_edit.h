#pragma once
// Single-line edit that shows its state (focused, hovered, idle) by colour and
// font, and can hold its input to integers, reals, hex or binary digits.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_colors.h"
#include "widgets/widgetmath.h"

#include <QFont>

// A font together with its colour, as the pack's widgets keep state fonts.
struct TZEMFont {
    QFont font;
    TColor color = clWindowText;
    bool operator==(const TZEMFont&) const = default;
};

// Same face name and size as another font.
inline bool SameFace(const TZEMFont& a, const TZEMFont& b) {
    return a.font.family() == b.font.family() && a.font.pointSizeF() == b.font.pointSizeF() &&
           a.font.pixelSize() == b.font.pixelSize();
}

// Gives target the face name and size of source, keeping its other attributes.
inline void CopyFace(TZEMFont& target, const TZEMFont& source) {
    target.font.setFamily(source.font.family());
    if (source.font.pixelSize() > 0)
        target.font.setPixelSize(source.font.pixelSize());
    else
        target.font.setPointSizeF(source.font.pointSizeF());
}

class TZEM_edit : public TZEM_Custom_Edit {
public:
    explicit TZEM_edit(QWidget* owner = nullptr);

    tzemeditmode editMode() const { return m_editMode; }
    void setEditMode(tzemeditmode v);
    int decimals() const { return m_decimals; }
    void setDecimals(int v);
    bool valueRange() const { return m_valueRange; }
    void setValueRange(bool v) { m_valueRange = v; }
    double valueMin() const { return m_valueMin; }
    void setValueMin(double v);
    double valueMax() const { return m_valueMax; }
    void setValueMax(double v);

    TColor colorIn() const { return m_colorIn; }
    void setColorIn(TColor v) { m_colorIn = v; }
    TColor colorOut() const { return m_colorOut; }
    void setColorOut(TColor v) { m_colorOut = v; }
    TColor colorMouse() const { return m_colorMouse; }
    void setColorMouse(TColor v) { m_colorMouse = v; }
    TColor color() const { return m_color; }
    void setColor(TColor v);

    TZEMFont textFont() const;
    void setTextFont(const TZEMFont& v);
    TZEMFont fontEditing() const { return m_fontEditing; }
    void setFontEditing(const TZEMFont& v);
    TZEMFont fontMouseOver() const { return m_fontMouseOver; }
    void setFontMouseOver(const TZEMFont& v);
    bool fontSynchronize() const { return m_fontSynchronize; }
    void setFontSynchronize(bool v) { m_fontSynchronize = v; }

    // The edit's own flag: typed characters are dropped, pasting is not.
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool v);

    qint64 asInteger() const;
    void setAsInteger(qint64 v);

    QChar filterKey(QChar key, int column) const;
    void validateText();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    EditRules rules() const;
    void showFont(const TZEMFont& f);
    void showColor(TColor c);

    tzemeditmode m_editMode = mTextEdit;
    int m_decimals = 2;
    bool m_valueRange = false;
    double m_valueMin = 0;
    double m_valueMax = 0;
    TColor m_colorIn = 13303754;
    TColor m_colorOut = clWindow;
    TColor m_colorMouse = 12058623;
    TColor m_color = clWindow;
    TZEMFont m_fontEditing;
    TZEMFont m_fontMouseOver;
    TZEMFont savedFont;
    bool m_fontSynchronize = true;
    bool m_readOnly = false;
    bool m_hovered = false;
    QPalette m_systemPalette; // system colours resolve here, not in the shown palette
};
