#pragma once
// A drop-down list of colours, each shown as a swatch with its name: the
// chart's default line colours first, then further plain colours and a few
// system colours. A colour that is not in the list is added as a custom entry
// when it is selected.
#include "gui/widgets/colors.h"

#include <QComboBox>

class ColorBox : public QComboBox {
public:
    explicit ColorBox(QWidget* parent = nullptr);

    Color selected() const;
    void setSelected(Color c);

private:
    void addColor(Color c, const QString& name);
};
