#pragma once
// Single-line edit that shows its state (focused, hovered, idle) by colour and
// font, and can hold its input to integers, reals, hex or binary digits.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_colors.h"
#include "widgets/widgetmath.h"

#include <QFont>

// A font together with its colour, as the pack's widgets keep state fonts.
struct TZEMFont {
    QFont Font;
    TColor Color = clWindowText;
    bool operator==(const TZEMFont&) const = default;
};

// Same face name and size as another font.
inline bool SameFace(const TZEMFont& a, const TZEMFont& b) {
    return a.Font.family() == b.Font.family() && a.Font.pointSizeF() == b.Font.pointSizeF() &&
           a.Font.pixelSize() == b.Font.pixelSize();
}

// Gives target the face name and size of source, keeping its other attributes.
inline void CopyFace(TZEMFont& target, const TZEMFont& source) {
    target.Font.setFamily(source.Font.family());
    if (source.Font.pixelSize() > 0)
        target.Font.setPixelSize(source.Font.pixelSize());
    else
        target.Font.setPointSizeF(source.Font.pointSizeF());
}

class TZEM_edit : public TZEM_Custom_Edit {
public:
    explicit TZEM_edit(QWidget* owner = nullptr);

    tzemeditmode EditMode() const { return FEditMode; }
    void SetEditMode(tzemeditmode v);
    int Decimals() const { return FDecimals; }
    void SetDecimals(int v);
    bool ValueRange() const { return FValueRange; }
    void SetValueRange(bool v) { FValueRange = v; }
    double ValueMin() const { return FValueMin; }
    void SetValueMin(double v);
    double ValueMax() const { return FValueMax; }
    void SetValueMax(double v);

    TColor ColorIn() const { return FColorIn; }
    void SetColorIn(TColor v) { FColorIn = v; }
    TColor ColorOut() const { return FColorOut; }
    void SetColorOut(TColor v) { FColorOut = v; }
    TColor ColorMouse() const { return FColorMouse; }
    void SetColorMouse(TColor v) { FColorMouse = v; }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);

    TZEMFont Font() const;
    void SetFont(const TZEMFont& v);
    TZEMFont FontEditing() const { return FFontEditing; }
    void SetFontEditing(const TZEMFont& v);
    TZEMFont FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TZEMFont& v);
    bool FontSynchronize() const { return FFontSynchronize; }
    void SetFontSynchronize(bool v) { FFontSynchronize = v; }

    // The edit's own flag: typed characters are dropped, pasting is not.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);

    qint64 AsInteger() const;
    void SetAsInteger(qint64 v);

    QChar FilterKey(QChar key, int column) const;
    void ValidateText();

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

    tzemeditmode FEditMode = mTextEdit;
    int FDecimals = 2;
    bool FValueRange = false;
    double FValueMin = 0;
    double FValueMax = 0;
    TColor FColorIn = 13303754;
    TColor FColorOut = clWindow;
    TColor FColorMouse = 12058623;
    TColor FColor = clWindow;
    TZEMFont FFontEditing;
    TZEMFont FFontMouseOver;
    TZEMFont SavedFont;
    bool FFontSynchronize = true;
    bool FReadOnly = false;
    bool FHovered = false;
    QPalette FSystemPalette; // system colours resolve here, not in the shown palette
};
