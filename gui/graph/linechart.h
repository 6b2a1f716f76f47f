#pragma once
// LineChart: several lines, each the last historyCount values, scaled
// together into the control's height over a plain colour, a gradient or a
// stretched picture, with an optional grid, the value range as labels at the
// left and every line's newest value in its colour at the right.
//
// Adding values and the setters only store and ask for a repaint; the paint
// recomputes the scale from all points and draws into an off-screen buffer,
// so any number of values added between two paints costs one paint.
// copyToBitmap hands out the picture of the last paint.
#include "core/graph/linechartdata.h"
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/graphics.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

class LineChart : public PanelBase {
public:
    explicit LineChart(QWidget* owner = nullptr);
    ~LineChart() override;

    int historyCount() const { return m_data.historyCount(); }
    void setHistoryCount(int n);
    int lines() const { return m_data.lines(); }
    void setLines(int n);

    bool grid() const { return m_grid; }
    void setGrid(bool on);
    Color gridColor() const { return m_gridColor; }
    void setGridColor(Color c);
    int gridCountH() const { return m_data.gridCountH(); }
    void setGridCountH(int n);
    int gridCountV() const { return m_data.gridCountV(); }
    void setGridCountV(int n);

    bool zoomAuto() const { return m_data.zoomAuto; }
    void setZoomAuto(bool on);
    double zoomMin() const { return m_data.zoomMin(); }
    void setZoomMin(double x);
    double zoomMax() const { return m_data.zoomMax(); }
    void setZoomMax(double x);
    double zoomMargin() const { return m_data.zoomMargin; }
    // Stored only: takes effect with the next paint that happens anyway.
    void setZoomMargin(double percent) { m_data.zoomMargin = percent; }

    bool showMinMax() const { return m_showMinMax; }
    void setShowMinMax(bool on);
    bool showValue() const { return m_showValue; }
    void setShowValue(bool on);

    const QImage& backgroundImage() const { return m_background; }
    void setBackgroundImage(const QImage& picture);
    bool gradient() const { return m_gradient; }
    void setGradient(bool on);
    GradientStyle gradientStyle() const { return m_gradientStyle; }
    void setGradientStyle(GradientStyle s);
    Color gradientStart() const { return m_gradientStart; }
    void setGradientStart(Color c);
    Color gradientEnd() const { return m_gradientEnd; }
    void setGradientEnd(Color c);
    Color color() const { return m_color; }
    void setColor(Color c);
    QString caption() const { return m_caption; }
    void setCaption(const QString& c);

    void addValue(int line, double value);
    void fillLine(int line, double value);
    void fillAll(double value);
    void setLineColor(int line, Color color);
    Color lineColor(int line) const { return m_data.lineColor(line); }
    // Makes *bitmap a copy of the last painted picture; nothing for nullptr.
    void copyToBitmap(QImage* bitmap) const;

    const LineChartData& data() const { return m_data; }
    // Paints that drew a picture since construction.
    int paintCount() const { return m_paints; }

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
    Color m_gridColor = clAppWorkspace;
    bool m_showMinMax = true;
    bool m_showValue = true;
    bool m_gradient = false;
    GradientStyle m_gradientStyle = GradientStyle::gsHorizontal;
    Color m_gradientStart = clWindow;
    Color m_gradientEnd = clBtnShadow;
    Color m_color = clBtnFace;
    QString m_caption;
    int m_paints = 0;
    bool m_paintPending = false;
    QElapsedTimer m_sinceLastPaint;
    QTimer m_paintTimer;
};
