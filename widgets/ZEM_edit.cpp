#include "widgets/ZEM_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>

namespace {
QChar decimalSeparator() {
    const QString p = QLocale().decimalPoint();
    return p.isEmpty() ? QLatin1Char('.') : p.at(0);
}

// Keys that type a character, as opposed to editing and shortcut keys.
bool isTypedCharacter(const QKeyEvent* e) {
    if (e->text().size() != 1 || (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QChar c = e->text().at(0);
    return c.isPrint() || c == QChar(8) || c == QChar(13);
}
} // namespace

TZEM_edit::TZEM_edit(QWidget* owner) : TZEM_Custom_Edit(owner) {
    Version = QStringLiteral("r1.04");
    FSystemPalette = palette();
    resize(80, 18);
    SavedFont = Font();
    FFontEditing = SavedFont;
    FFontEditing.Color = clNavy;
    FFontEditing.Font.setBold(true);
    FFontMouseOver = SavedFont;
    FFontMouseOver.Color = clRed;
    FFontMouseOver.Font.setItalic(true);
    showColor(FColor);
}

EditRules TZEM_edit::rules() const {
    return {FEditMode, FDecimals, FValueRange, FValueMin, FValueMax, decimalSeparator()};
}

void TZEM_edit::SetEditMode(tzemeditmode v) {
    if (v == FEditMode) return;
    FEditMode = v;
    ValidateText();
    update();
}

void TZEM_edit::SetDecimals(int v) {
    if (v == FDecimals) return;
    FDecimals = v;
    ValidateText();
}

void TZEM_edit::SetValueMin(double v) {
    if (v == FValueMin || !(v < FValueMax)) return;
    FValueMin = v;
    ValidateText();
    update();
}

void TZEM_edit::SetValueMax(double v) {
    if (v == FValueMax || !(v > FValueMin)) return;
    FValueMax = v;
    ValidateText();
    update();
}

void TZEM_edit::SetColor(TColor v) {
    FColor = v;
    showColor(v);
}

TZEMFont TZEM_edit::Font() const {
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void TZEM_edit::SetFont(const TZEMFont& v) {
    showFont(v);
    if (SameFace(SavedFont, v) && SameFace(FFontMouseOver, v) && SameFace(FFontEditing, v)) {
        SavedFont = v;
        FFontMouseOver = v;
        FFontEditing = v;
    }
}

void TZEM_edit::SetFontEditing(const TZEMFont& v) {
    FFontEditing = v;
    if (FFontSynchronize) CopyFace(FFontMouseOver, v);
}

void TZEM_edit::SetFontMouseOver(const TZEMFont& v) {
    FFontMouseOver = v;
    if (FFontSynchronize) CopyFace(FFontEditing, v);
}

void TZEM_edit::SetReadOnly(bool v) {
    if (v == FReadOnly) return;
    FReadOnly = v;
    update();
}

qint64 TZEM_edit::AsInteger() const {
    return EditTextAsInteger(FEditMode, text(), decimalSeparator());
}

void TZEM_edit::SetAsInteger(qint64 v) {
    setText(QString::number(v));
}

QChar TZEM_edit::FilterKey(QChar key, int column) const {
    return ::FilterKey(FEditMode, key, column, decimalSeparator());
}

void TZEM_edit::ValidateText() {
    if (FEditMode == mTextEdit) return;
    const QString t = ::ValidateText(rules(), text());
    if (t != text()) setText(t);
}

void TZEM_edit::keyPressEvent(QKeyEvent* e) {
    if (isTypedCharacter(e)) {
        // A typed character lands where the selection starts.
        const int column = (hasSelectedText() ? selectionStart() : cursorPosition()) + 1;
        QChar c = FilterKey(e->text().at(0), column);
        if (c == QChar(13)) ValidateText();
        if (FReadOnly) c = QChar();
        if (c.isNull()) {
            e->accept();
            return;
        }
    }
    TZEM_Custom_Edit::keyPressEvent(e);
}

void TZEM_edit::focusInEvent(QFocusEvent* e) {
    // A context menu takes the focus only for a moment; the edit stays in
    // its editing state meanwhile.
    if (e->reason() != Qt::PopupFocusReason) {
        showColor(FColorIn);
        if (!FHovered) SavedFont = Font();
        showFont(FFontEditing);
    }
    TZEM_Custom_Edit::focusInEvent(e);
}

void TZEM_edit::focusOutEvent(QFocusEvent* e) {
    if (e->reason() != Qt::PopupFocusReason) {
        showColor(FColorOut);
        ValidateText();
        showFont(SavedFont);
    }
    TZEM_Custom_Edit::focusOutEvent(e);
}

void TZEM_edit::enterEvent(QEnterEvent* e) {
    TZEM_Custom_Edit::enterEvent(e);
    FHovered = true;
    if (hasFocus()) {
        showFont(SavedFont);
        showColor(FColorIn);
    } else {
        SavedFont = Font();
        showFont(FFontMouseOver);
        showColor(FColorMouse);
    }
}

void TZEM_edit::leaveEvent(QEvent* e) {
    TZEM_Custom_Edit::leaveEvent(e);
    FHovered = false;
    if (hasFocus()) {
        showFont(FFontEditing);
        showColor(FColorIn);
    } else {
        showFont(SavedFont);
        showColor(FColorOut);
    }
}

void TZEM_edit::showFont(const TZEMFont& f) {
    setFont(f.Font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(f.Color, FSystemPalette));
    setPalette(pal);
    update();
}

void TZEM_edit::showColor(TColor c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(c, FSystemPalette));
    setPalette(pal);
    update();
}
