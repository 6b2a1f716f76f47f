#include "gui/graph/colorbox.h"

#include "core/graph/linechartdata.h"

#include <QPainter>
#include <QPixmap>

namespace {
struct NamedColor {
    Color color;
    const char* name;
};

// Names of the default line colours, in their table order.
const char* const kDefaultNames[] = {"Red",  "Blue",   "Green",    "Maroon", "Olive",
                                     "Teal", "Aqua",   "Fuchsia",  "Lime",   "Money Green",
                                     "Navy", "Purple", "Sky Blue", "Yellow", "White"};
static_assert(std::size(kDefaultNames) == kDefaultLineColors.size());

const NamedColor kMoreColors[] = {
    {clBlack, "Black"},         {clGray, "Gray"},
    {clSilver, "Silver"},       {clCream, "Cream"},
    {clMedGray, "Medium Gray"}, {clWindowText, "Window Text"},
    {clHighlight, "Highlight"}, {clBtnShadow, "Button Shadow"},
};
} // namespace

ColorBox::ColorBox(QWidget* parent) : QComboBox(parent) {
    for (size_t i = 0; i < kDefaultLineColors.size(); ++i)
        addColor(kDefaultLineColors[i], QString::fromLatin1(kDefaultNames[i]));
    for (const NamedColor& c : kMoreColors)
        addColor(c.color, QString::fromLatin1(c.name));
    setCurrentIndex(0);
}

void ColorBox::addColor(Color c, const QString& name) {
    QPixmap swatch(16, 12);
    swatch.fill(ToQColor(c, palette()));
    QPainter(&swatch).drawRect(0, 0, 15, 11);
    addItem(QIcon(swatch), name, QVariant::fromValue<uint>(c));
}

Color ColorBox::selected() const {
    return currentIndex() < 0 ? clBlack : Color(currentData().toUInt());
}

void ColorBox::setSelected(Color c) {
    int i = findData(QVariant::fromValue<uint>(c));
    if (i < 0) {
        addColor(c, QStringLiteral("$") + QString::number(c, 16).toUpper().rightJustified(6, u'0'));
        i = count() - 1;
    }
    setCurrentIndex(i);
}
