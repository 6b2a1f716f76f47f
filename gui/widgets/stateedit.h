#pragma once
// Single-line edit that shows its state (focused, hovered, idle) by colour and
// font, and can hold its input to integers, reals, hex or binary digits.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/colors.h"
#include "core/paint/widgetmath.h"

#include <QFont>

// A font together with its colour, as the pack's widgets keep state fonts.
struct StateFont {
    QFont font;
    Color color = PaletteColor(QPalette::Text);
    bool operator==(const StateFont&) const = default;
};

// Same face name and size as another font.
inline bool SameFace(const StateFont& a, const StateFont& b) {
    return a.font.family() == b.font.family() && a.font.pointSizeF() == b.font.pointSizeF() &&
           a.font.pixelSize() == b.font.pixelSize();
}

// Gives target the face name and size of source, keeping its other attributes.
inline void CopyFace(StateFont& target, const StateFont& source) {
    target.font.setFamily(source.font.family());
    if (source.font.pixelSize() > 0)
        target.font.setPixelSize(source.font.pixelSize());
    else
        target.font.setPointSizeF(source.font.pointSizeF());
}

class StateEdit : public EditBase {
public:
    explicit StateEdit(QWidget* owner = nullptr);

    EditMode editMode() const { return m_editMode; }
    void setEditMode(EditMode v);
    int decimals() const { return m_decimals; }
    void setDecimals(int v);
    bool valueRange() const { return m_valueRange; }
    void setValueRange(bool v) { m_valueRange = v; }
    double valueMin() const { return m_valueMin; }
    void setValueMin(double v);
    double valueMax() const { return m_valueMax; }
    void setValueMax(double v);

    Color colorIn() const { return m_colorIn; }
    void setColorIn(Color v) { m_colorIn = v; }
    Color colorOut() const { return m_colorOut; }
    void setColorOut(Color v) { m_colorOut = v; }
    Color colorMouse() const { return m_colorMouse; }
    void setColorMouse(Color v) { m_colorMouse = v; }
    Color color() const { return m_color; }
    void setColor(Color v);

    StateFont textFont() const;
    void setTextFont(const StateFont& v);
    StateFont fontEditing() const { return m_fontEditing; }
    void setFontEditing(const StateFont& v);
    StateFont fontMouseOver() const { return m_fontMouseOver; }
    void setFontMouseOver(const StateFont& v);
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
    void showFont(const StateFont& f);
    void showColor(Color c);

    EditMode m_editMode = EditMode::Text;
    int m_decimals = 2;
    bool m_valueRange = false;
    double m_valueMin = 0;
    double m_valueMax = 0;
    Color m_colorIn = 13303754;
    Color m_colorOut = PaletteColor(QPalette::Base);
    Color m_colorMouse = 12058623;
    Color m_color = PaletteColor(QPalette::Base);
    StateFont m_fontEditing;
    StateFont m_fontMouseOver;
    StateFont savedFont;
    bool m_fontSynchronize = true;
    bool m_readOnly = false;
    bool m_hovered = false;
    QPalette m_systemPalette; // system colours resolve here, not in the shown palette
};
