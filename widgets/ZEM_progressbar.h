/*
 * Declares a paint box that holds its range, colours and text options as fields and an image as
 * drawing buffer. Getters return the fields directly; changes go through the setters, which
 * compare, store and trigger the paint.
 */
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

    long double min() const { return m_range.min; }
    void setMin(long double v);
    long double max() const { return m_range.max; }
    void setMax(long double v);
    long double position() const { return m_range.position; }
    // Paints before returning, so a caller in a busy loop sees the bar move without running the
    // event loop.
    void setPosition(long double v);

    TColor colorBack() const { return m_colorBack; }
    void setColorBack(TColor v);
    TColor colorStart() const { return m_colorStart; }
    void setColorStart(TColor v);
    TColor colorEnd() const { return m_colorEnd; }
    void setColorEnd(TColor v);
    bool vertical() const { return m_vertical; }
    void setVertical(bool v);
    int steps() const { return m_steps; }
    // Negative counts are stored as 0.
    void setSteps(int v);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int v);
    TColor colorBorder() const { return m_colorBorder; }
    void setColorBorder(TColor v);
    TAlignment alignment() const { return m_alignment; }
    void setAlignment(TAlignment v);
    QString caption() const { return m_caption; }
    void setCaption(const QString& v);
    bool valueAsText() const { return m_valueAsText; }
    void setValueAsText(bool v);
    QString addToText() const { return m_addToText; }
    void setAddToText(const QString& v);
    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor v);

    // The text drawn on the bar.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Called from paintEvent, which has already ruled out an empty widget.
    void paintBuffer();

    ProgressRange m_range;
    TColor m_colorBack = clWindow;
    TColor m_colorStart = clLime;
    TColor m_colorEnd = clRed;
    bool m_vertical = false;
    // The default of 20 makes one step 5 percent of the bar.
    int m_steps = 20;
    // Thickness of the border and of the step marks alike, in pixels.
    int m_borderWidth = 1;
    TColor m_colorBorder = clScrollBar;
    TAlignment m_alignment = TAlignment::taCenter;
    QString m_caption;
    // When true, the formatted position takes the place of the caption.
    bool m_valueAsText = false;
    // Appended to the position in value mode; a caption is shown without it.
    QString m_addToText = QStringLiteral("%");
    TColor m_fontColor = clBackground;
    // Kept between paints to avoid allocating an image for each position change.
    QImage m_buffer;
};
