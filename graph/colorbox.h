#pragma once
// A drop-down list of colours, each shown as a swatch with its name: the
// chart's default line colours first, then further plain colours and a few
// system colours. A colour that is not in the list is added as a custom entry
// when it is selected.
#include "widgets/ZEM_colors.h"

#include <QComboBox>

class TColorBox : public QComboBox {
public:
    explicit TColorBox(QWidget* parent = nullptr);

    TColor selected() const;
    void setSelected(TColor c);

private:
    void addColor(TColor c, const QString& name);
};
