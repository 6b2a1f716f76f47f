/*
 * Runs an edit field whose base colour and font follow focus and hover, and holds its text to the
 * current mode's rules. Typed characters go through filterKey one at a time; the text as a whole
 * is checked when validateText runs: on Enter, on losing focus, or when the mode, decimals or a
 * limit changes. The focus and hover handlers share savedFont, the idle font, which must be
 * captured before a state font replaces it.
 */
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
    // Ctrl and Meta combinations are left out so shortcuts reach the base class unfiltered;
    // Backspace (8) and Enter (13) do go through the filter.
    if (e->text().size() != 1 || (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QChar c = e->text().at(0);
    return c.isPrint() || c == QChar(8) || c == QChar(13);
}
} // namespace

TZEM_edit::TZEM_edit(QWidget* owner) : TZEM_Custom_Edit(owner) {
    version = QStringLiteral("r1.04");
    // Copied before the first showColor overwrites palette entries, so it keeps the original
    // colours for later lookups.
    m_systemPalette = palette();
    resize(80, 18);
    savedFont = textFont();
    m_fontEditing = savedFont;
    m_fontEditing.color = clNavy;
    m_fontEditing.font.setBold(true);
    m_fontMouseOver = savedFont;
    m_fontMouseOver.color = clRed;
    m_fontMouseOver.font.setItalic(true);
    showColor(m_color);
}

EditRules TZEM_edit::rules() const {
    return {m_editMode, m_decimals, m_valueRange, m_valueMin, m_valueMax, decimalSeparator()};
}

void TZEM_edit::setEditMode(tzemeditmode v) {
    if (v == m_editMode) return;
    m_editMode = v;
    validateText();
    update();
}

void TZEM_edit::setDecimals(int v) {
    if (v == m_decimals) return;
    m_decimals = v;
    validateText();
}

void TZEM_edit::setValueMin(double v) {
    // A minimum not below the maximum is ignored. Both start at 0, so a range of 10 to 100 needs
    // setValueMax(100) first; setValueMin(10) alone fails 10 < 0 and changes nothing.
    if (v == m_valueMin || !(v < m_valueMax)) return;
    m_valueMin = v;
    validateText();
    update();
}

void TZEM_edit::setValueMax(double v) {
    if (v == m_valueMax || !(v > m_valueMin)) return;
    m_valueMax = v;
    validateText();
    update();
}

void TZEM_edit::setColor(TColor v) {
    m_color = v;
    showColor(v);
}

TZEMFont TZEM_edit::textFont() const {
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void TZEM_edit::setTextFont(const TZEMFont& v) {
    showFont(v);
    if (SameFace(savedFont, v) && SameFace(m_fontMouseOver, v) && SameFace(m_fontEditing, v)) {
        savedFont = v;
        m_fontMouseOver = v;
        m_fontEditing = v;
    }
}

void TZEM_edit::setFontEditing(const TZEMFont& v) {
    m_fontEditing = v;
    if (m_fontSynchronize) CopyFace(m_fontMouseOver, v);
}

void TZEM_edit::setFontMouseOver(const TZEMFont& v) {
    m_fontMouseOver = v;
    if (m_fontSynchronize) CopyFace(m_fontEditing, v);
}

void TZEM_edit::setReadOnly(bool v) {
    if (v == m_readOnly) return;
    m_readOnly = v;
    update();
}

qint64 TZEM_edit::asInteger() const {
    return EditTextAsInteger(m_editMode, text(), decimalSeparator());
}

void TZEM_edit::setAsInteger(qint64 v) {
    setText(QString::number(v));
}

QChar TZEM_edit::filterKey(QChar key, int column) const {
    return ::filterKey(m_editMode, key, column, decimalSeparator());
}

void TZEM_edit::validateText() {
    if (m_editMode == mTextEdit) return;
    const QString t = ::validateText(rules(), text());
    // Unchanged text is not set again, because setText moves the cursor to the end and clears the
    // undo history.
    if (t != text()) setText(t);
}

void TZEM_edit::keyPressEvent(QKeyEvent* e) {
    if (isTypedCharacter(e)) {
        // A typed character lands where the selection starts.
        const int column = (hasSelectedText() ? selectionStart() : cursorPosition()) + 1;
        // Columns count from 1: with the cursor after "12" the key gets column 3. A null result
        // drops the key.
        QChar c = filterKey(e->text().at(0), column);
        // Comes before the read-only test, so Enter validates the text even in a read-only edit.
        if (c == QChar(13)) validateText();
        if (m_readOnly) c = QChar();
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
        showColor(m_colorIn);
        // While hovered, the shown font may be the hover font, which must not be stored as the
        // idle one; enterEvent has already saved that.
        if (!m_hovered) savedFont = textFont();
        showFont(m_fontEditing);
    }
    TZEM_Custom_Edit::focusInEvent(e);
}

void TZEM_edit::focusOutEvent(QFocusEvent* e) {
    if (e->reason() != Qt::PopupFocusReason) {
        showColor(m_colorOut);
        validateText();
        showFont(savedFont);
    }
    TZEM_Custom_Edit::focusOutEvent(e);
}

void TZEM_edit::enterEvent(QEnterEvent* e) {
    TZEM_Custom_Edit::enterEvent(e);
    m_hovered = true;
    // With focus, savedFont is shown but not captured again, since the font on display is the
    // editing one.
    if (hasFocus()) {
        showFont(savedFont);
        showColor(m_colorIn);
    } else {
        savedFont = textFont();
        showFont(m_fontMouseOver);
        showColor(m_colorMouse);
    }
}

void TZEM_edit::leaveEvent(QEvent* e) {
    TZEM_Custom_Edit::leaveEvent(e);
    m_hovered = false;
    if (hasFocus()) {
        showFont(m_fontEditing);
        showColor(m_colorIn);
    } else {
        showFont(savedFont);
        showColor(m_colorOut);
    }
}

void TZEM_edit::showFont(const TZEMFont& f) {
    setFont(f.font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(f.color, m_systemPalette));
    setPalette(pal);
    update();
}

void TZEM_edit::showColor(TColor c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(c, m_systemPalette));
    setPalette(pal);
    update();
}
