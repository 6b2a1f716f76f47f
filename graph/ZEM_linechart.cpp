/*
 * Draws a live line chart whose values sit in m_data and whose picture is built in m_buffer. A
 * setter or AddValue changes the stored state and calls invalidate(), which lets one repaint
 * request through and drops the rest until paintEvent has run. paintEvent then has render()
 * rebuild the whole picture, copies it to the widget and leaves it for CopyToBitmap. Most setters
 * skip the request when the value is unchanged or m_data reports false.
 */
#include "graph/ZEM_linechart.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QRandomGenerator>
#include <vector>

namespace {
const QString kVersion = QStringLiteral("r1.16 Quillon component pack");
}

TZEM_linechart::TZEM_linechart(QWidget* owner) : TZEM_Custom_Panel(owner) {
    Version = kVersion;
    resize(170, 50);
    m_paintTimer.setSingleShot(true);
    connect(&m_paintTimer, &QTimer::timeout, this, [this] { update(); });
    // m_data is filled directly, not through the setters, so no repaint is asked for here. The
    // preview values added further down run from -2.5 to 2.0 in steps of 0.5.
    m_data.SetHistoryCount(10, backgroundRgb());
    m_data.SetLines(1, backgroundRgb());
    m_data.FillAll(0);
    m_data.SetLineColor(0, clRed);
    // A preview until the owner sets its own HistoryCount or Lines.
    for (int i = 0; i < 10; ++i)
        m_data.AddValue(0, QRandomGenerator::global()->bounded(10) / 2.0 - 2.5);
    // The paint covers every pixel from the buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TZEM_linechart::~TZEM_linechart() = default;

quint32 TZEM_linechart::backgroundRgb() const {
    return ResolveColor(m_color, palette());
}

void TZEM_linechart::SetHistoryCount(int n) {
    if (m_data.SetHistoryCount(n, backgroundRgb())) invalidate();
}

void TZEM_linechart::SetLines(int n) {
    if (m_data.SetLines(n, backgroundRgb())) invalidate();
}

void TZEM_linechart::SetGrid(bool on) {
    if (on == m_grid) return;
    m_grid = on;
    invalidate();
}

void TZEM_linechart::SetGridColor(TColor c) {
    if (c == m_gridColor) return;
    m_gridColor = c;
    invalidate();
}

void TZEM_linechart::SetGridCountH(int n) {
    if (m_data.SetGridCountH(n)) invalidate();
}

void TZEM_linechart::SetGridCountV(int n) {
    if (m_data.SetGridCountV(n)) invalidate();
}

void TZEM_linechart::SetZoomAuto(bool on) {
    if (on == m_data.ZoomAuto) return;
    m_data.ZoomAuto = on;
    invalidate();
}

void TZEM_linechart::SetZoomMin(double x) {
    if (m_data.SetZoomMin(x)) invalidate();
}

void TZEM_linechart::SetZoomMax(double x) {
    if (m_data.SetZoomMax(x)) invalidate();
}

void TZEM_linechart::SetShowMinMax(bool on) {
    if (on == m_showMinMax) return;
    m_showMinMax = on;
    invalidate();
}

void TZEM_linechart::SetShowValue(bool on) {
    if (on == m_showValue) return;
    m_showValue = on;
    invalidate();
}

// copy() gives the chart pixels of its own. A null image removes the picture, and render() goes
// back to the gradient or the plain colour.
void TZEM_linechart::SetBackgroundImage(const QImage& picture) {
    m_background = picture.copy();
    invalidate();
}

void TZEM_linechart::SetGradient(bool on) {
    if (on == m_gradient) return;
    m_gradient = on;
    invalidate();
}

void TZEM_linechart::SetGradientStyle(TGradientStyle s) {
    if (s == m_gradientStyle) return;
    m_gradientStyle = s;
    invalidate();
}

void TZEM_linechart::SetGradientStart(TColor c) {
    if (c == m_gradientStart) return;
    m_gradientStart = c;
    invalidate();
}

void TZEM_linechart::SetGradientEnd(TColor c) {
    if (c == m_gradientEnd) return;
    m_gradientEnd = c;
    invalidate();
}

void TZEM_linechart::SetColor(TColor c) {
    if (c == m_color) return;
    m_color = c;
    invalidate();
}

void TZEM_linechart::SetCaption(const QString& c) {
    if (c == m_caption) return;
    m_caption = c;
    invalidate();
}

void TZEM_linechart::AddValue(int line, double value) {
    if (m_data.AddValue(line, value)) invalidate();
}

void TZEM_linechart::FillLine(int line, double value) {
    m_data.FillLine(line, value);
    invalidate();
}

void TZEM_linechart::FillAll(double value) {
    m_data.FillAll(value);
    invalidate();
}

void TZEM_linechart::SetLineColor(int line, TColor color) {
    if (m_data.SetLineColor(line, color)) invalidate();
}

// Before the first completed paint the buffer is null, so the caller gets a null image and should
// test for it.
void TZEM_linechart::CopyToBitmap(QImage* bitmap) const {
    if (bitmap) *bitmap = m_buffer.copy();
}

void TZEM_linechart::invalidate() {
    // A flood adds values far faster than the screen shows them, and the
    // port is read in small chunks: a paint per chunk took most of the time.
    // At most one paint per kMinPaintMs keeps each value at a few stores.
    constexpr int kMinPaintMs = 40;
    if (m_paintPending) return;
    m_paintPending = true;
    // Before the first paint the clock is not valid and counts as a full interval, so that request
    // goes out at once. Afterwards, a request 15 ms after a paint starts the timer with 40 - 15 =
    // 25 ms.
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kMinPaintMs;
    if (since >= kMinPaintMs) {
        update();
        return;
    }
    if (!m_paintTimer.isActive()) m_paintTimer.start(int(kMinPaintMs - since));
}

void TZEM_linechart::paintEvent(QPaintEvent*) {
    // Cleared before the size test: a widget too small to draw would otherwise leave the flag set,
    // and invalidate() would drop every later request.
    m_paintPending = false;
    m_sinceLastPaint.start();
    const int w = width();
    const int h = height();
    if (w < 2 || h < 2) return;
    render(w, h);
    QPainter(this).drawImage(0, 0, m_buffer);
    ++m_paints;
}

void TZEM_linechart::render(int w, int h) {
    if (m_buffer.size() != QSize(w, h)) m_buffer = QImage(w, h, QImage::Format_RGB32);
    const ChartScale scale = ComputeChartScale(m_data, w, h);
    const QPalette& pal = palette();

    QPainter p(&m_buffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A picture wins over the gradient, and the gradient over the plain colour.
    if (!m_background.isNull())
        p.drawImage(QRect(0, 0, w, h), m_background);
    else if (m_gradient)
        DrawGradient(p, QRect(0, 0, w, h), m_gradientStart, m_gradientEnd, m_gradientStyle, pal);
    else
        p.fillRect(0, 0, w, h, ToQColor(m_color, pal));

    if (m_grid) {
        p.setPen(QPen(ToQColor(m_gridColor, pal), 1, Qt::SolidLine));
        // Left, bottom and right edge; the top is left open.
        const QPoint frame[] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
        p.drawPolyline(frame, 4);
        const ChartGrid grid = ComputeChartGrid(w, h, m_data.GridCountH(), m_data.GridCountV());
        for (int x : grid.xs)
            p.drawLine(x, 0, x, h);
        for (int y : grid.ys)
            p.drawLine(0, y, w, y);
    }

    p.setFont(font());
    const QFontMetrics fm(font());
    const int th = fm.height();
    const QChar sep = QLocale().decimalPoint().at(0);
    // drawText wants the baseline, so the helper takes the top of the text and adds the ascent.
    // The caption is centred: 50 pixels of text in a width of 170 start at 85 - 25 = 60.
    auto text = [&](int x, int y, const QString& s) { p.drawText(x, y + fm.ascent(), s); };
    p.setPen(pal.color(QPalette::WindowText));
    if (!m_caption.isEmpty()) text(w / 2 - fm.horizontalAdvance(m_caption) / 2, 2, m_caption);
    if (m_showMinMax) {
        text(2, 2, FormatChartValue(double(scale.hi), sep));
        text(2, h - th - 2, FormatChartValue(double(scale.lo), sep));
    }
    if (m_showValue && m_data.HistoryCount() > 0) {
        for (int l = 0; l < m_data.Lines(); ++l) {
            const QString s = FormatChartValue(m_data.Newest(l), sep);
            p.setPen(ToQColor(m_data.LineColor(l), pal));
            text(w - fm.horizontalAdvance(s) - 2, th * l + 2, s);
        }
    }

    const int n = m_data.HistoryCount();
    // One array serves all lines, each pass overwriting all n points before drawing. The curves
    // come last, so they run over grid and labels, and a later line covers an earlier one.
    std::vector<QPoint> points(size_t(std::max(n, 0)));
    for (int l = 0; l < m_data.Lines(); ++l) {
        for (int j = 0; j < n; ++j)
            points[size_t(j)] = QPoint(scale.PointX(j), scale.ValueY(m_data.Value(l, j)));
        p.setPen(QPen(ToQColor(m_data.LineColor(l), pal), 1, Qt::SolidLine));
        p.drawPolyline(points.data(), n);
    }
}
