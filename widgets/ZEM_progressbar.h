#pragma once
// Gradient progress bar: the filled share grows from the left (or from the
// bottom when vertical), snapped to whole steps that are marked on the bar.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_colors.h"
#include "widgets/ZEM_graphics.h"
#include "widgets/widgetmath.h"

#include <QImage>

class TZEM_progressbar : public TZEM_Custom_PaintBox {
public:
    explicit TZEM_progressbar(QWidget* owner = nullptr);

    long double Min() const { return FRange.Min; }
    void SetMin(long double v);
    long double Max() const { return FRange.Max; }
    void SetMax(long double v);
    long double Position() const { return FRange.Position; }
    void SetPosition(long double v);

    TColor ColorBack() const { return FColorBack; }
    void SetColorBack(TColor v);
    TColor ColorStart() const { return FColorStart; }
    void SetColorStart(TColor v);
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor v);
    bool Vertical() const { return FVertical; }
    void SetVertical(bool v);
    int Steps() const { return FSteps; }
    void SetSteps(int v);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v);
    TColor ColorBorder() const { return FColorBorder; }
    void SetColorBorder(TColor v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& v);
    bool ValueAsText() const { return FValueAsText; }
    void SetValueAsText(bool v);
    QString AddToText() const { return FAddToText; }
    void SetAddToText(const QString& v);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor v);

    // The text drawn on the bar.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void paintBuffer();

    ProgressRange FRange;
    TColor FColorBack = clWindow;
    TColor FColorStart = clLime;
    TColor FColorEnd = clRed;
    bool FVertical = false;
    int FSteps = 20;
    int FBorderWidth = 1;
    TColor FColorBorder = clScrollBar;
    TAlignment FAlignment = TAlignment::taCenter;
    QString FCaption;
    bool FValueAsText = false;
    QString FAddToText = QStringLiteral("%");
    TColor FFontColor = clBackground;
    QImage FBuffer;
};
