#pragma once
// TZEM_linechart: several lines, each the last HistoryCount values, scaled
// together into the control's height over a plain colour, a gradient or a
// stretched picture, with an optional grid, the value range as labels at the
// left and every line's newest value in its colour at the right.
//
// Adding values and the setters only store and ask for a repaint; the paint
// recomputes the scale from all points and draws into an off-screen buffer,
// so any number of values added between two paints costs one paint.
// CopyToBitmap hands out the picture of the last paint.
#include "graph/linechartdata.h"
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_graphics.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

class TZEM_linechart : public TZEM_Custom_Panel {
public:
    explicit TZEM_linechart(QWidget* owner = nullptr);
    ~TZEM_linechart() override;

    int HistoryCount() const { return m_data.HistoryCount(); }
    void SetHistoryCount(int n);
    int Lines() const { return m_data.Lines(); }
    void SetLines(int n);

    bool Grid() const { return m_grid; }
    void SetGrid(bool on);
    TColor GridColor() const { return m_gridColor; }
    void SetGridColor(TColor c);
    int GridCountH() const { return m_data.GridCountH(); }
    void SetGridCountH(int n);
    int GridCountV() const { return m_data.GridCountV(); }
    void SetGridCountV(int n);

    bool ZoomAuto() const { return m_data.ZoomAuto; }
    void SetZoomAuto(bool on);
    double ZoomMin() const { return m_data.ZoomMin(); }
    void SetZoomMin(double x);
    double ZoomMax() const { return m_data.ZoomMax(); }
    void SetZoomMax(double x);
    double ZoomMargin() const { return m_data.ZoomMargin; }
    // Stored only: takes effect with the next paint that happens anyway.
    void SetZoomMargin(double percent) { m_data.ZoomMargin = percent; }

    bool ShowMinMax() const { return m_showMinMax; }
    void SetShowMinMax(bool on);
    bool ShowValue() const { return m_showValue; }
    void SetShowValue(bool on);

    const QImage& BackgroundImage() const { return m_background; }
    void SetBackgroundImage(const QImage& picture);
    bool Gradient() const { return m_gradient; }
    void SetGradient(bool on);
    TGradientStyle GradientStyle() const { return m_gradientStyle; }
    void SetGradientStyle(TGradientStyle s);
    TColor GradientStart() const { return m_gradientStart; }
    void SetGradientStart(TColor c);
    TColor GradientEnd() const { return m_gradientEnd; }
    void SetGradientEnd(TColor c);
    TColor Color() const { return m_color; }
    void SetColor(TColor c);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& c);

    void AddValue(int line, double value);
    void FillLine(int line, double value);
    void FillAll(double value);
    void SetLineColor(int line, TColor color);
    TColor LineColor(int line) const { return m_data.LineColor(line); }
    // Makes *bitmap a copy of the last painted picture; nothing for nullptr.
    void CopyToBitmap(QImage* bitmap) const;

    const LineChartData& Data() const { return m_data; }
    // Paints that drew a picture since construction.
    int PaintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Asks for one later paint; further requests before it are free.
    void invalidate();
    quint32 backgroundRgb() const;
    void render(int w, int h);

    LineChartData m_data;
    QImage m_buffer;
    QImage m_background;
    bool m_grid = true;
    TColor m_gridColor = clAppWorkspace;
    bool m_showMinMax = true;
    bool m_showValue = true;
    bool m_gradient = false;
    TGradientStyle m_gradientStyle = TGradientStyle::gsHorizontal;
    TColor m_gradientStart = clWindow;
    TColor m_gradientEnd = clBtnShadow;
    TColor m_color = clBtnFace;
    QString m_caption;
    int m_paints = 0;
    bool m_paintPending = false;
    QElapsedTimer m_sinceLastPaint;
    QTimer m_paintTimer;
};
