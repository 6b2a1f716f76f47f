/*
 * Fills a combo box with named colour swatches and stores the numeric colour as the data of each
 * entry, so selected() and setSelected() work on numbers and not on translated names. Two tables
 * feed the constructor; a colour found in neither is appended by setSelected() and stays in the
 * list.
 */
#include "gui/graph/colorbox.h"

#include "core/graph/linechartdata.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>

namespace {
struct NamedColor {
    Color color;
    const char* name;
};

// Names of the default line colours, in their table order.
const char* const kDefaultNames[] = {
    QT_TRANSLATE_NOOP("ColorBox", "Red"), QT_TRANSLATE_NOOP("ColorBox", "Blue"),
    QT_TRANSLATE_NOOP("ColorBox", "Green"), QT_TRANSLATE_NOOP("ColorBox", "Maroon"),
    QT_TRANSLATE_NOOP("ColorBox", "Olive"), QT_TRANSLATE_NOOP("ColorBox", "Teal"),
    QT_TRANSLATE_NOOP("ColorBox", "Aqua"), QT_TRANSLATE_NOOP("ColorBox", "Fuchsia"),
    QT_TRANSLATE_NOOP("ColorBox", "Lime"), QT_TRANSLATE_NOOP("ColorBox", "Money Green"),
    QT_TRANSLATE_NOOP("ColorBox", "Navy"), QT_TRANSLATE_NOOP("ColorBox", "Purple"),
    QT_TRANSLATE_NOOP("ColorBox", "Sky Blue"), QT_TRANSLATE_NOOP("ColorBox", "Yellow"),
    QT_TRANSLATE_NOOP("ColorBox", "White")};
// Names and colours are paired by index alone. Equal lengths are checked at build time, so a
// colour added without a name cannot make the constructor read past the names; equal order still
// has to be kept by hand.
static_assert(std::size(kDefaultNames) == kDefaultLineColors.size());

const NamedColor kMoreColors[] = {
    {clBlack, QT_TRANSLATE_NOOP("ColorBox", "Black")},
    {clGray, QT_TRANSLATE_NOOP("ColorBox", "Gray")},
    {clSilver, QT_TRANSLATE_NOOP("ColorBox", "Silver")},
    {clCream, QT_TRANSLATE_NOOP("ColorBox", "Cream")},
    {clMedGray, QT_TRANSLATE_NOOP("ColorBox", "Medium Gray")},
    {clWindowText, QT_TRANSLATE_NOOP("ColorBox", "Window Text")},
    {clHighlight, QT_TRANSLATE_NOOP("ColorBox", "Highlight")},
    {clBtnShadow, QT_TRANSLATE_NOOP("ColorBox", "Button Shadow")},
};
} // namespace

ColorBox::ColorBox(QWidget* parent) : QComboBox(parent) {
    for (size_t i = 0; i < kDefaultLineColors.size(); ++i)
        addColor(kDefaultLineColors[i], QCoreApplication::translate("ColorBox", kDefaultNames[i]));
    for (const NamedColor& c : kMoreColors)
        addColor(c.color, QCoreApplication::translate("ColorBox", c.name));
    setCurrentIndex(0);
}

void ColorBox::addColor(Color c, const QString& name) {
    QPixmap swatch(16, 12);
    // The swatch is painted once with the present palette; a later palette change does not repaint
    // it.
    swatch.fill(ToQColor(c, palette()));
    // An outline of width 15 and height 11 covers 16 by 12 pixels. The temporary painter ends with
    // this statement, before the pixmap is made into an icon.
    QPainter(&swatch).drawRect(0, 0, 15, 11);
    addItem(QIcon(swatch), name, QVariant::fromValue<uint>(c));
}

// With no current entry the answer is clBlack.
Color ColorBox::selected() const {
    return currentIndex() < 0 ? clBlack : Color(currentData().toUInt());
}

void ColorBox::setSelected(Color c) {
    // The value is wrapped as uint exactly as in addColor(), so that the stored data compare
    // equal.
    int i = findData(QVariant::fromValue<uint>(c));
    if (i < 0) {
        // The name is the number in hex, padded to six digits: 0x00FF80 gives ff80, then FF80,
        // then $00FF80.
        addColor(c, QStringLiteral("$") + QString::number(c, 16).toUpper().rightJustified(6, u'0'));
        i = count() - 1;
    }
    setCurrentIndex(i);
}
