/*
 * Declares a bar whose look is held in fields: setters change them, and paintBuffer() turns them
 * into an image that paintEvent() shows. The text comes from either the caption or the position,
 * as shownText() decides. Minimum, maximum and position live together in one ProgressRange.
 */
#pragma once
// Gradient progress bar: the filled share grows from the left (or from the
// bottom when vertical), snapped to whole steps that are marked on the bar.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/colors.h"
#include "gui/widgets/graphics.h"
#include "core/paint/widgetmath.h"

#include <QImage>

class ProgressBar : public PaintBoxBase {
public:
    explicit ProgressBar(QWidget* owner = nullptr);

    long double min() const { return m_range.min; }
    void setMin(long double v);
    long double max() const { return m_range.max; }
    void setMax(long double v);
    long double position() const { return m_range.position; }
    // Repaints before returning when the range reports a change, so each such call costs a full
    // paint.
    void setPosition(long double v);

    Color colorBack() const { return m_colorBack; }
    void setColorBack(Color v);
    Color colorStart() const { return m_colorStart; }
    void setColorStart(Color v);
    Color colorEnd() const { return m_colorEnd; }
    void setColorEnd(Color v);
    bool vertical() const { return m_vertical; }
    void setVertical(bool v);
    int steps() const { return m_steps; }
    // Negative values become 0, which draws no marks.
    void setSteps(int v);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int v);
    Color colorBorder() const { return m_colorBorder; }
    void setColorBorder(Color v);
    Qt::Alignment alignment() const { return m_alignment; }
    // Only exact AlignLeft and AlignRight are told apart; other values centre the text.
    void setAlignment(Qt::Alignment v);
    QString caption() const { return m_caption; }
    void setCaption(const QString& v);
    bool valueAsText() const { return m_valueAsText; }
    void setValueAsText(bool v);
    QString addToText() const { return m_addToText; }
    void setAddToText(const QString& v);
    Color fontColor() const { return m_fontColor; }
    void setFontColor(Color v);

    // The text drawn on the bar.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Needs a width and height above 0, which paintEvent() checks.
    void paintBuffer();

    ProgressRange m_range;
    Color m_colorBack = PaletteColor(QPalette::Base);
    Color m_colorStart = clLime;
    Color m_colorEnd = clRed;
    bool m_vertical = false;
    int m_steps = 20;
    int m_borderWidth = 1;
    Color m_colorBorder = clScrollBar;
    Qt::Alignment m_alignment = Qt::AlignHCenter;
    // Not drawn while m_valueAsText is on.
    QString m_caption;
    bool m_valueAsText = false;
    // Appended to the value only, never to the caption.
    QString m_addToText = QStringLiteral("%");
    Color m_fontColor = clBackground;
    QImage m_buffer;
};
