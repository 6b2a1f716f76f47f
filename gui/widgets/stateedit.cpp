/*
 * Runs a line edit that changes font and colours with focus and hover and holds its text to the
 * rules of its edit mode. Typed keys pass filterKey() first; the whole text goes through
 * validateText() on Return, on loss of focus and when a setter here changes a rule. savedFont
 * keeps the resting font while an editing or hover font is on show.
 */
#include "gui/widgets/stateedit.h"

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
    // Backspace and Return count as typed, so they reach the filter as well.
    return c.isPrint() || c == QChar(8) || c == QChar(13);
}
} // namespace

StateEdit::StateEdit(QWidget* owner) : EditBase(owner) {
    version = QStringLiteral("r1.04");
    // Taken before any colour is set: showFont() and showColor() overwrite Text and Base in
    // palette(), and palette colours must resolve against the original ones.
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

EditRules StateEdit::rules() const {
    return {m_editMode, m_decimals, m_valueRange, m_valueMin, m_valueMax, decimalSeparator()};
}

void StateEdit::setEditMode(EditMode v) {
    if (v == m_editMode) return;
    m_editMode = v;
    validateText();
    update();
}

void StateEdit::setDecimals(int v) {
    if (v == m_decimals) return;
    m_decimals = v;
    validateText();
}

void StateEdit::setValueMin(double v) {
    // The negated test refuses NaN too. To move 0..10 to 20..30, set the maximum first; a minimum
    // of 20 is refused while the maximum is 10.
    if (v == m_valueMin || !(v < m_valueMax)) return;
    m_valueMin = v;
    validateText();
    update();
}

void StateEdit::setValueMax(double v) {
    if (v == m_valueMax || !(v > m_valueMin)) return;
    m_valueMax = v;
    validateText();
    update();
}

void StateEdit::setColor(Color v) {
    // Stays on show until a focus or hover change brings m_colorIn, m_colorOut or m_colorMouse.
    m_color = v;
    showColor(v);
}

StateFont StateEdit::textFont() const {
    // The font on show, which may be the editing or hover one.
    return {font(), FromQColor(palette().color(QPalette::Text))};
}

void StateEdit::setTextFont(const StateFont& v) {
    showFont(v);
    // Only when all three stored faces match v do they take it over, colours included. Otherwise
    // an idle edit picks it up at the next focus or hover, which save textFont().
    if (SameFace(savedFont, v) && SameFace(m_fontMouseOver, v) && SameFace(m_fontEditing, v)) {
        savedFont = v;
        m_fontMouseOver = v;
        m_fontEditing = v;
    }
}

void StateEdit::setFontEditing(const StateFont& v) {
    m_fontEditing = v;
    if (m_fontSynchronize) CopyFace(m_fontMouseOver, v);
}

void StateEdit::setFontMouseOver(const StateFont& v) {
    m_fontMouseOver = v;
    if (m_fontSynchronize) CopyFace(m_fontEditing, v);
}

void StateEdit::setReadOnly(bool v) {
    if (v == m_readOnly) return;
    m_readOnly = v;
    update();
}

qint64 StateEdit::asInteger() const {
    return EditTextAsInteger(m_editMode, text(), decimalSeparator());
}

void StateEdit::setAsInteger(qint64 v) {
    setText(QString::number(v));
}

QChar StateEdit::filterKey(QChar key, int column) const {
    // The :: reaches the free function; without it the member of the same name would be found.
    return ::filterKey(m_editMode, key, column, decimalSeparator());
}

void StateEdit::validateText() {
    if (m_editMode == EditMode::Text) return;
    const QString t = ::validateText(rules(), text());
    // setText() moves the cursor to the end and clears the undo history, so it is skipped when
    // nothing changes.
    if (t != text()) setText(t);
}

void StateEdit::keyPressEvent(QKeyEvent* e) {
    // Columns count from 1: a selection starting at position 2 gives column 3, wherever the cursor
    // is.
    if (isTypedCharacter(e)) {
        // A typed character lands where the selection starts.
        const int column = (hasSelectedText() ? selectionStart() : cursorPosition()) + 1;
        QChar c = filterKey(e->text().at(0), column);
        // Validates before the base class reacts to Return, so its signals find the corrected
        // text.
        if (c == QChar(13)) validateText();
        if (m_readOnly) c = QChar();
        if (c.isNull()) {
            e->accept();
            return;
        }
    }
    EditBase::keyPressEvent(e);
}

void StateEdit::focusInEvent(QFocusEvent* e) {
    // A context menu takes the focus only for a moment; the edit stays in
    // its editing state meanwhile.
    if (e->reason() != Qt::PopupFocusReason) {
        showColor(m_colorIn);
        // While hovered, the resting font was already saved by enterEvent(); saving again could
        // store the hover font in its place.
        if (!m_hovered) savedFont = textFont();
        showFont(m_fontEditing);
    }
    EditBase::focusInEvent(e);
}

void StateEdit::focusOutEvent(QFocusEvent* e) {
    if (e->reason() != Qt::PopupFocusReason) {
        showColor(m_colorOut);
        validateText();
        showFont(savedFont);
    }
    EditBase::focusOutEvent(e);
}

void StateEdit::enterEvent(QEnterEvent* e) {
    EditBase::enterEvent(e);
    m_hovered = true;
    if (hasFocus()) {
        // A focused edit under the mouse shows its resting font; leaveEvent() brings the editing
        // font back.
        showFont(savedFont);
        showColor(m_colorIn);
    } else {
        // Must come before showFont(), or the hover font would be saved as the resting one.
        savedFont = textFont();
        showFont(m_fontMouseOver);
        showColor(m_colorMouse);
    }
}

void StateEdit::leaveEvent(QEvent* e) {
    EditBase::leaveEvent(e);
    m_hovered = false;
    if (hasFocus()) {
        showFont(m_fontEditing);
        showColor(m_colorIn);
    } else {
        showFont(savedFont);
        showColor(m_colorOut);
    }
}

void StateEdit::showFont(const StateFont& f) {
    setFont(f.font);
    // Starts from the current palette so that the base colour set by showColor() stays.
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(f.color, m_systemPalette));
    setPalette(pal);
    update();
}

void StateEdit::showColor(Color c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(c, m_systemPalette));
    setPalette(pal);
    update();
}
