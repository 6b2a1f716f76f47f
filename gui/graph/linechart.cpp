/*
 * Draws several value lines over a background into an off-screen image and shows that image on
 * screen. Setters store a value in the chart or in m_data and call invalidate, which folds
 * requests together into one later paint. paintEvent then runs render, which works out one scale
 * for all lines and redraws the whole buffer before it is copied to the widget. Because
 * copyToBitmap reads the same buffer, it lags behind values added since the last paint.
 */
#include "gui/graph/linechart.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QRandomGenerator>
#include <vector>

namespace {
const QString kVersion = QStringLiteral("r1.16 Quillon component pack");
}

// Fills m_data directly instead of through the setters, so no repaint is requested during
// construction. The preview values run from -2.5 to 2.0 in steps of 0.5, since bounded(10) gives 0
// to 9.
LineChart::LineChart(QWidget* owner) : PanelBase(owner) {
    version = kVersion;
    resize(170, 50);
    m_paintTimer.setSingleShot(true);
    // Calls update() rather than invalidate(): m_paintPending is already set while the timer
    // waits, so invalidate would return without painting.
    connect(&m_paintTimer, &QTimer::timeout, this, [this] { update(); });
    m_data.setHistoryCount(10, backgroundRgb());
    m_data.setLines(1, backgroundRgb());
    m_data.fillAll(0);
    m_data.setLineColor(0, clRed);
    // A preview until the owner sets its own historyCount or Lines.
    for (int i = 0; i < 10; ++i)
        m_data.addValue(0, QRandomGenerator::global()->bounded(10) / 2.0 - 2.5);
    // The paint covers every pixel from the buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LineChart::~LineChart() = default;

// Resolved against the palette at each call. m_data gets the colour as it is when a count is set;
// setColor does not pass it a new one.
quint32 LineChart::backgroundRgb() const {
    return ResolveColor(m_color, palette());
}

// Repaints only if m_data reports true; the other setters that test a result of m_data work the
// same way.
void LineChart::setHistoryCount(int n) {
    if (m_data.setHistoryCount(n, backgroundRgb())) invalidate();
}

void LineChart::setLines(int n) {
    if (m_data.setLines(n, backgroundRgb())) invalidate();
}

void LineChart::setGrid(bool on) {
    if (on == m_grid) return;
    m_grid = on;
    invalidate();
}

void LineChart::setGridColor(Color c) {
    if (c == m_gridColor) return;
    m_gridColor = c;
    invalidate();
}

void LineChart::setGridCountH(int n) {
    if (m_data.setGridCountH(n)) invalidate();
}

void LineChart::setGridCountV(int n) {
    if (m_data.setGridCountV(n)) invalidate();
}

void LineChart::setZoomAuto(bool on) {
    if (on == m_data.zoomAuto) return;
    m_data.zoomAuto = on;
    invalidate();
}

void LineChart::setZoomMin(double x) {
    if (m_data.setZoomMin(x)) invalidate();
}

void LineChart::setZoomMax(double x) {
    if (m_data.setZoomMax(x)) invalidate();
}

void LineChart::setShowMinMax(bool on) {
    if (on == m_showMinMax) return;
    m_showMinMax = on;
    invalidate();
}

void LineChart::setShowValue(bool on) {
    if (on == m_showValue) return;
    m_showValue = on;
    invalidate();
}

// The deep copy keeps the chart independent of pixel memory the caller may own or change. A null
// image removes the picture, and render falls back to the gradient or the plain colour.
void LineChart::setBackgroundImage(const QImage& picture) {
    m_background = picture.copy();
    invalidate();
}

// Has no visible effect while a background picture is set, because render tests the picture first.
void LineChart::setGradient(bool on) {
    if (on == m_gradient) return;
    m_gradient = on;
    invalidate();
}

void LineChart::setGradientStyle(GradientStyle s) {
    if (s == m_gradientStyle) return;
    m_gradientStyle = s;
    invalidate();
}

void LineChart::setGradientStart(Color c) {
    if (c == m_gradientStart) return;
    m_gradientStart = c;
    invalidate();
}

void LineChart::setGradientEnd(Color c) {
    if (c == m_gradientEnd) return;
    m_gradientEnd = c;
    invalidate();
}

void LineChart::setColor(Color c) {
    if (c == m_color) return;
    m_color = c;
    invalidate();
}

void LineChart::setCaption(const QString& c) {
    if (c == m_caption) return;
    m_caption = c;
    invalidate();
}

void LineChart::addValue(int line, double value) {
    if (m_data.addValue(line, value)) invalidate();
}

// Unlike addValue, this repaints without asking m_data whether anything changed.
void LineChart::fillLine(int line, double value) {
    m_data.fillLine(line, value);
    invalidate();
}

void LineChart::fillAll(double value) {
    m_data.fillAll(value);
    invalidate();
}

void LineChart::setLineColor(int line, Color color) {
    if (m_data.setLineColor(line, color)) invalidate();
}

// A deep copy, so later paints leave the caller's image alone. Before the first paint the buffer
// is null, and so is the result.
void LineChart::copyToBitmap(QImage* bitmap) const {
    if (bitmap) *bitmap = m_buffer.copy();
}

void LineChart::invalidate() {
    // A flood adds values far faster than the screen shows them, and the
    // port is read in small chunks: a paint per chunk took most of the time.
    // At most one paint per kMinPaintMs keeps each value at a few stores.
    constexpr int kMinPaintMs = 40;
    // The flag stays set until paintEvent clears it, so a hidden chart asks once and is then quiet
    // until it is shown.
    if (m_paintPending) return;
    m_paintPending = true;
    // Before the first paint the clock is not valid, and the full interval is assumed so that the
    // paint is asked for at once. Later, a request 15 ms after a paint starts the timer for the
    // remaining 25 ms.
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kMinPaintMs;
    if (since >= kMinPaintMs) {
        update();
        return;
    }
    if (!m_paintTimer.isActive()) m_paintTimer.start(int(kMinPaintMs - since));
}

void LineChart::paintEvent(QPaintEvent*) {
    // Cleared before the size check; otherwise a chart too small to draw would leave the flag set
    // and block later requests.
    m_paintPending = false;
    m_sinceLastPaint.start();
    const int w = width();
    const int h = height();
    if (w < 2 || h < 2) return;
    render(w, h);
    // The painter inside render has ended by now, so the buffer is complete and free to be read.
    QPainter(this).drawImage(0, 0, m_buffer);
    ++m_paints;
}

void LineChart::render(int w, int h) {
    // Reallocated only when the size changes, and before the painter opens on it, as an image must
    // not be replaced while being painted. New pixels are uninitialised; the background drawn next
    // has to cover them.
    if (m_buffer.size() != QSize(w, h)) m_buffer = QImage(w, h, QImage::Format_RGB32);
    const ChartScale scale = ComputeChartScale(m_data, w, h);
    const QPalette& pal = palette();

    QPainter p(&m_buffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (!m_background.isNull())
        p.drawImage(QRect(0, 0, w, h), m_background);
    else if (m_gradient)
        DrawGradient(p, QRect(0, 0, w, h), m_gradientStart, m_gradientEnd, m_gradientStyle, pal);
    else
        p.fillRect(0, 0, w, h, ToQColor(m_color, pal));

    // Drawing order decides what lies on top: background, grid, labels, then the value lines.
    if (m_grid) {
        p.setPen(QPen(ToQColor(m_gridColor, pal), 1, Qt::SolidLine));
        // Left, bottom and right edge; the top is left open.
        const QPoint frame[] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
        p.drawPolyline(frame, 4);
        const ChartGrid grid = ComputeChartGrid(w, h, m_data.gridCountH(), m_data.gridCountV());
        for (int x : grid.xs)
            p.drawLine(x, 0, x, h);
        for (int y : grid.ys)
            p.drawLine(0, y, w, y);
    }

    p.setFont(font());
    const QFontMetrics fm(font());
    const int th = fm.height();
    const QChar sep = QLocale().decimalPoint().at(0);
    // drawText expects the baseline; adding the ascent lets callers give the top edge of the text.
    auto text = [&](int x, int y, const QString& s) { p.drawText(x, y + fm.ascent(), s); };
    p.setPen(pal.color(QPalette::WindowText));
    if (!m_caption.isEmpty()) text(w / 2 - fm.horizontalAdvance(m_caption) / 2, 2, m_caption);
    if (m_showMinMax) {
        text(2, 2, FormatChartValue(double(scale.hi), sep));
        text(2, h - th - 2, FormatChartValue(double(scale.lo), sep));
    }
    if (m_showValue && m_data.historyCount() > 0) {
        for (int l = 0; l < m_data.lines(); ++l) {
            const QString s = FormatChartValue(m_data.newest(l), sep);
            p.setPen(ToQColor(m_data.lineColor(l), pal));
            text(w - fm.horizontalAdvance(s) - 2, th * l + 2, s);
        }
    }

    const int n = m_data.historyCount();
    // One array serves all lines, as they share the same count. The max keeps a negative count
    // from turning into a huge size_t.
    std::vector<QPoint> points(size_t(std::max(n, 0)));
    for (int l = 0; l < m_data.lines(); ++l) {
        for (int j = 0; j < n; ++j)
            points[size_t(j)] = QPoint(scale.pointX(j), scale.valueY(m_data.value(l, j)));
        p.setPen(QPen(ToQColor(m_data.lineColor(l), pal), 1, Qt::SolidLine));
        p.drawPolyline(points.data(), n);
    }
}
