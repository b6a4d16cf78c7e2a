// Painting of the wave plot: grid, axes, curves and legend.
#include "plot/TKelWavePlot.h"

#include "plot/LabelPainter.h"
#include "plot/TKelWaveCurve.h"

#include "DenseCurveLayer.h"
#include "PlotPixels.h"
#include "TextWidthMemo.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace KelDecimate;

namespace {

using PlotPixels::X_TICK_TARGET;
using PlotPixels::Y_TICK_TARGET;
using PlotPixels::isDrawable;
using PlotPixels::limit;

// An x tick label's box is this wide, or wider for a longer label.
const double X_LABEL_BOX = 80;
// Least room between two neighbouring x tick labels.
const double X_LABEL_GAP = 6;

} // namespace

QString TKelWavePlot::xTickLabel(const KelAxis::TTick& tick) const
{
    if (!m_dateTimeTicker)
        return tick.label;
    return KelAxis::dateTimeTickLabel(tick.value, m_xAxisRange.upper - m_xAxisRange.lower);
}

QList<KelAxis::TTick> TKelWavePlot::xTicks() const
{
    QList<KelAxis::TTick> ticks = KelAxis::niceTicks(m_xAxisRange, X_TICK_TARGET);
    if (!m_xTickLabelsVisible)
        return ticks;
    TextWidthMemo& texts = axisTexts();
    for (int target = X_TICK_TARGET - 1; ticks.size() > 1; --target) {
        double widest = 0;
        for (const KelAxis::TTick& tick : ticks)
            widest = std::max(widest, texts.advance(xTickLabel(tick)));
        const double spacing = std::fabs(xToPixel(ticks[1].value) - xToPixel(ticks[0].value));
        if (widest + X_LABEL_GAP <= spacing || target < 1)
            break;
        ticks = KelAxis::niceTicks(m_xAxisRange, target);
    }
    return ticks;
}

QList<QRectF> TKelWavePlot::xTickLabelRects() const { return xTickLabelRects(xTicks()); }

QList<QRectF> TKelWavePlot::xTickLabelRects(const QList<KelAxis::TTick>& ticks) const
{
    QList<QRectF> rects;
    if (!m_xTickLabelsVisible)
        return rects;
    TextWidthMemo& texts = axisTexts();
    const double height = texts.metricsF().height();
    const double top = m_plotRect.top() + m_plotRect.height() + 6;
    for (const KelAxis::TTick& tick : ticks) {
        const double width = texts.advance(xTickLabel(tick));
        rects.append(QRectF(xToPixel(tick.value) - width / 2, top, width, height));
    }
    KelAxis::keepLastLabelInside(rects, m_layoutSize.width(), X_LABEL_GAP);
    return rects;
}

void TKelWavePlot::drawGrid(QPainter& painter, const QList<KelAxis::TTick>& xTicks)
{
    const double top = m_plotRect.top();
    const double bottom = top + m_plotRect.height();
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    painter.setPen(m_gridPen);
    for (const KelAxis::TTick& tick : xTicks) {
        const double px = xToPixel(tick.value);
        painter.drawLine(QPointF(px, top), QPointF(px, bottom));
    }
    for (const KelAxis::TTick& tick : KelAxis::niceTicks(yRangeAt(0), Y_TICK_TARGET)) {
        const double py = yToPixel(tick.value, 0);
        painter.drawLine(QPointF(left, py), QPointF(right, py));
    }
}

void TKelWavePlot::drawAxes(QPainter& painter, const QList<KelAxis::TTick>& xTicks)
{
    painter.setPen(m_axisPen);
    painter.setFont(axisFont());
    const double bottom = m_plotRect.top() + m_plotRect.height();
    drawXAxis(painter, bottom, xTicks);
    for (int i = 0; i < m_yAxes.size(); ++i)
        drawYAxis(painter, i);
}

void TKelWavePlot::drawXAxis(QPainter& painter, double bottom, const QList<KelAxis::TTick>& xTicks)
{
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    painter.drawLine(QPointF(left, bottom + 1), QPointF(right, bottom + 1));
    // Measured in the painter's font, resolved for its device.
    m_paintedAxisTexts->use(painter.font(), painter.device() ? painter.device()->logicalDpiY() : 0);
    TextWidthMemo& texts = *m_paintedAxisTexts;
    const QList<QRectF> labelRects = xTickLabelRects(xTicks);
    for (int i = 0; i < xTicks.size(); ++i) {
        const double px = xToPixel(xTicks[i].value);
        painter.drawLine(QPointF(px, bottom + 1), QPointF(px, bottom + 5));
        if (!m_xTickLabelsVisible || labelRects[i].isNull())
            continue;
        const QString label = xTickLabel(xTicks[i]);
        const double box = std::max(X_LABEL_BOX, std::ceil(texts.advance(label)) + 2);
        // Only the last label may have moved, away from the widget's right edge.
        const double centre = i + 1 == xTicks.size() ? labelRects[i].center().x() : px;
        painter.setPen(m_xTickLabelColor);
        m_labels->draw(painter, QRectF(centre - box / 2, bottom + 6, box, 16), Qt::AlignHCenter | Qt::AlignTop,
                       label);
        painter.setPen(m_axisPen);
    }
    if (!m_xLabel.isEmpty()) {
        painter.setPen(m_xTickLabelColor);
        const double titleTop = bottom + (m_xTickLabelsVisible ? 22 : 6);
        m_labels->draw(painter, QRectF(left, titleTop, m_plotRect.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
                       m_xLabel);
        painter.setPen(m_axisPen);
    }
}

void TKelWavePlot::drawYAxis(QPainter& painter, int index)
{
    const TYAxis& axis = m_yAxes[index];
    const double left = m_plotRect.left();
    const QList<KelAxis::TTick> ticks = KelAxis::niceTicks(axis.range, Y_TICK_TARGET);
    if (index == 0) {
        for (const KelAxis::TTick& tick : ticks) {
            const double py = yToPixel(tick.value, index);
            painter.drawLine(QPointF(left - 4, py), QPointF(left, py));
        }
    }
    const QList<QRectF> labelRects = yTickLabelRects(index);
    painter.setPen(axis.tickLabelColor);
    for (int i = 0; i < labelRects.size() && i < ticks.size(); ++i)
        m_labels->draw(painter, labelRects[i], Qt::AlignRight | Qt::AlignVCenter, ticks[i].label);
    const QRectF title = yAxisTitleRect(index);
    if (!title.isEmpty()) {
        painter.save();
        painter.translate(title.center());
        painter.rotate(-90);
        m_labels->draw(painter, QRectF(-title.height() / 2, -title.width() / 2, title.height(), title.width()),
                       Qt::AlignCenter, axis.label);
        painter.restore();
    }
    painter.setPen(m_axisPen);
}

QPen TKelWavePlot::curvePen(const TKelWaveCurve* c) const
{
    if (!c->isSelected())
        return c->pen();
    if (c->hasSelectedPen())
        return c->selectedPen();
    const QPen normal = c->pen();
    return QPen(normal.color(), std::max(1.5 * normal.widthF() + 0.5, 1.0), Qt::SolidLine, Qt::SquareCap,
                Qt::BevelJoin);
}

// Whether a curve's columns go to the dense layer as pixels: adaptive, more
// visible samples than columns, and a pen the layer can write.
bool TKelWavePlot::isDenseCurve(const QPainter& painter, TKelWaveCurve* c) const
{
    const int n = c->dataCount();
    if (!c->isVisible() || n == 0 || !c->adaptiveSampling() || !yRangeAt(c->yAxis()).isUsable() ||
        !m_xAxisRange.isUsable())
        return false;
    const int lo = lowerBound(c->xData(), m_xAxisRange.lower);
    const int hi = upperBound(c->xData(), m_xAxisRange.upper);
    const int columns = std::max(int(m_plotRect.width()), 1);
    return std::min(n, hi) - lo > columns && DenseCurveLayer::canWrite(painter, curvePen(c));
}

// Curves in drawing order. Dense curves that follow one another are written
// into the dense layer last to first, each beneath the ones before it in
// the layer: the same picture as drawing them in order, with every pixel
// written once. Any other curve goes on the painter after what lies below it.
void TKelWavePlot::drawCurves(QPainter& painter)
{
    const int count = m_curves.size();
    for (int i = 0; i < count;) {
        int end = i;
        while (end < count && isDenseCurve(painter, m_curves[end]))
            ++end;
        if (end == i) {
            drawCurve(painter, m_curves[i]);
            ++i;
            continue;
        }
        drawDenseCurves(i, end);
        flushDenseCurves(painter);
        i = end;
    }
}

void TKelWavePlot::drawCurve(QPainter& painter, TKelWaveCurve* c)
{
    const int n = c->dataCount();
    const TKelPlotRange yRange = yRangeAt(c->yAxis());
    if (!c->isVisible() || n == 0 || !yRange.isUsable() || !m_xAxisRange.isUsable())
        return;
    painter.setPen(curvePen(c));
    painter.setBrush(Qt::NoBrush);
    const int lo = lowerBound(c->xData(), m_xAxisRange.lower);
    const int hi = upperBound(c->xData(), m_xAxisRange.upper);
    const int visible = std::min(n, hi) - lo;
    // Between two samples (zoomed in past them) the segment joining them
    // still crosses the plot; only when every sample lies on one side is
    // there nothing to draw.
    if (visible <= 0 && (lo <= 0 || lo >= n))
        return;
    const int columns = std::max(int(m_plotRect.width()), 1);
    if (visible > columns && c->adaptiveSampling()) {
        drawDecimated(painter, c, c->columnCache(m_xAxisRange.lower, m_xAxisRange.upper, columns), yRange);
        return;
    }
    if (visible <= columns)
        drawPolyline(painter, c, lo, std::min(n, hi + 1));
    else
        drawThinned(painter, c, lo, hi, columns);
}

// Every sample from one left of `first` up to `last` - 1; a sample that is
// not finite breaks the line.
void TKelWavePlot::drawPolyline(QPainter& painter, TKelWaveCurve* c, int first, int last)
{
    const QVector<double>& x = c->xData();
    const QVector<double>& y = c->yData();
    const int start = std::max(first - 1, 0);
    const int stop = std::min(c->dataCount(), last);
    if (stop <= start)
        return;
    const int axis = c->yAxis();
    auto pointAt = [&](int i) { return QPointF(limit(xToPixel(x[i])), limit(yToPixel(y[i], axis))); };

    const EKelLineStyle style = c->lineStyle();
    if (style != EKelLineStyle::None) {
        QPainterPath path;
        auto piece = [&path](const QPointF& from, const QPointF& to) {
            path.moveTo(from);
            path.lineTo(to);
        };
        QPointF previous = pointAt(start);
        for (int i = start + 1; i < stop; ++i) {
            const QPointF current = pointAt(i);
            if (isDrawable(previous) && isDrawable(current)) {
                switch (style) {
                case EKelLineStyle::StepLeft:
                    piece(previous, QPointF(current.x(), previous.y()));
                    piece(QPointF(current.x(), previous.y()), current);
                    break;
                case EKelLineStyle::StepRight:
                    piece(previous, QPointF(previous.x(), current.y()));
                    piece(QPointF(previous.x(), current.y()), current);
                    break;
                case EKelLineStyle::StepCenter: {
                    const double middle = (previous.x() + current.x()) / 2;
                    piece(previous, QPointF(middle, previous.y()));
                    piece(QPointF(middle, previous.y()), QPointF(middle, current.y()));
                    piece(QPointF(middle, current.y()), current);
                    break;
                }
                default:
                    piece(previous, current);
                    break;
                }
            }
            previous = current;
        }
        painter.drawPath(path);
    }
    if (c->scatterStyle() == EKelScatterStyle::Circle) {
        for (int i = start; i < stop; ++i) {
            const QPointF p = pointAt(i);
            if (isDrawable(p))
                painter.drawEllipse(QRectF(p.x() - 1.5, p.y() - 1.5, 3, 3));
        }
    }
}

// Without adaptive sampling: every step-th visible sample, then the last one.
void TKelWavePlot::drawThinned(QPainter& painter, TKelWaveCurve* c, int lo, int hi, int columns)
{
    const QVector<double>& x = c->xData();
    const QVector<double>& y = c->yData();
    const int n = c->dataCount();
    const int last = std::min(hi, n) - 1;
    const int visible = last + 1 - lo;
    const int step = int((qint64(visible) + columns - 1) / columns);
    const int axis = c->yAxis();
    QPainterPath path;
    bool open = false;
    auto add = [&](int i) {
        const QPointF p(limit(xToPixel(x[i])), limit(yToPixel(y[i], axis)));
        if (!isDrawable(p)) {
            open = false;
        } else if (open) {
            path.lineTo(p);
        } else {
            path.moveTo(p);
            open = true;
        }
    };
    int taken = -1;
    for (qint64 i = lo; i <= last; i += step) {
        add(int(i));
        taken = int(i);
    }
    if (last > taken)
        add(last);
    painter.drawPath(path);
}

namespace {

// The floor of a finite pixel coordinate (within the pixel limit), without a
// call into the maths library.
inline int floorToInt(double v)
{
    const int truncated = int(v);
    return truncated > v ? truncated - 1 : truncated;
}

// A column result as vertical bars: for each column, from its minimum to its
// maximum, reaching to the previous column's last value when that column was
// drawn (which joins the columns). For each column `wanted(px)` says whether
// its bar is wanted at all (px: the column's x pixel); for a wanted column
// bar(col, px, top, bottom) gets the bar's ends (top <= bottom). A column
// that is not wanted only passes its last value on.
class ColumnBarWalk {
public:
    ColumnBarWalk(const TColumnResult& result, const QRectF& plotRect, const TKelPlotRange& yRange)
        : m_columns(result.columns), m_shownLower(toSingle(yRange.lower)), m_shownUpper(toSingle(yRange.upper)),
          m_columnWidth(plotRect.width() / result.columns), m_left(plotRect.left()),
          m_bottomEdge(plotRect.top() + plotRect.height()), m_topEdge(plotRect.top()), m_lower(yRange.lower),
          m_span(yRange.upper - yRange.lower), m_minY(result.minY.constData()), m_maxY(result.maxY.constData()),
          m_lastY(result.lastY.constData()), m_begin(result.begin.constData()), m_end(result.end.constData())
    {
    }

    int columns() const { return m_columns; }

    template <class Wanted, class Bar>
    void run(Wanted wanted, Bar bar)
    {
        bool joined = false; // whether the column before held a value in the shown range
        for (int col = 0; col < m_columns; ++col) {
            if (!isShown(col)) {
                joined = false;
                continue;
            }
            const double px = pixelX(col);
            const bool reachesBack = joined;
            joined = true; // the next bar may reach to this column's last value
            if (!wanted(px))
                continue;
            double top, bottom;
            if (barEnds(col, reachesBack, top, bottom))
                bar(col, px, top, bottom);
        }
    }

    // The bars of run() with every column wanted, as rows of an area whose
    // first row is painter row `areaTop` and last row `lastRow`: column col's
    // bar goes to out[col * stride], {1, 0} where a column has none. The
    // same bars as run() gives, found in one pass without a call per column.
    // Only columns [from, to) are looked at (out points to column from's).
    void runThin(DenseCurveLayer::RowSpan* out, size_t stride, int areaTop, int lastRow, int from, int to) const
    {
        const DenseCurveLayer::RowSpan none{1, 0};
        bool joined = from > 0 && isShown(from - 1); // whether the column before held a value in the shown range
        for (int col = from; col < to; ++col, out += stride) {
            if (!isShown(col)) {
                joined = false;
                *out = none;
                continue;
            }
            double top, bottom;
            const bool reachesBack = joined;
            joined = true;
            if (!barEnds(col, reachesBack, top, bottom)) {
                *out = none;
                continue;
            }
            const int y0 = std::max(floorToInt(top) - areaTop, 0);
            const int y1 = std::min(floorToInt(bottom) - areaTop, lastRow);
            *out = y0 <= y1 ? DenseCurveLayer::RowSpan{qint16(y0), qint16(y1)} : none;
        }
    }

private:
    // Whether column col holds a value in the shown range.
    bool isShown(int col) const
    {
        const float mn = m_minY[col];
        const float mx = m_maxY[col];
        return m_begin[col] < m_end[col] && !std::isnan(mn) && !std::isnan(mx) && mn <= m_shownUpper &&
               mx >= m_shownLower;
    }

    // The ends of column col's bar in pixels, top <= bottom, reaching to the
    // column before's last value when `reachesBack`; false when an end is not
    // a number.
    bool barEnds(int col, bool reachesBack, double& top, double& bottom) const
    {
        toPixels(m_maxY[col], m_minY[col], top, bottom);
        top = PlotPixels::limitBarEnd(top);
        bottom = PlotPixels::limitBarEnd(bottom);
        if (top > bottom)
            std::swap(top, bottom);
        if (reachesBack) {
            const double previousLast = limit(toPixel(m_lastY[col - 1]));
            if (!std::isnan(previousLast)) {
                top = std::min(top, previousLast);
                bottom = std::max(bottom, previousLast);
            }
        }
        return !std::isnan(top) && !std::isnan(bottom);
    }

    // toPixel of two values at once (the same operations in each lane).
    void toPixels(double a, double b, double& pa, double& pb) const
    {
        const double height = m_topEdge - m_bottomEdge;
#ifdef __SSE2__
        const __m128d v = _mm_set_pd(b, a);
        const __m128d p = _mm_add_pd(
            _mm_set1_pd(m_bottomEdge),
            _mm_mul_pd(_mm_div_pd(_mm_sub_pd(v, _mm_set1_pd(m_lower)), _mm_set1_pd(m_span)), _mm_set1_pd(height)));
        double lanes[2];
        _mm_storeu_pd(lanes, p);
        pa = lanes[0];
        pb = lanes[1];
#else
        pa = m_bottomEdge + (a - m_lower) / m_span * height;
        pb = m_bottomEdge + (b - m_lower) / m_span * height;
#endif
    }

    // yToPixel of the curve's axis, inline.
    double toPixel(double v) const { return m_bottomEdge + (v - m_lower) / m_span * (m_topEdge - m_bottomEdge); }
    double pixelX(int col) const { return m_left + m_columnWidth * (col + 0.5); }

    int m_columns;
    float m_shownLower;
    float m_shownUpper;
    double m_columnWidth;
    double m_left;
    double m_bottomEdge;
    double m_topEdge;
    double m_lower;
    double m_span;
    const float* m_minY;
    const float* m_maxY;
    const float* m_lastY;
    const int* m_begin;
    const int* m_end;
};

// The x pixel of column `col` of `columns` across the plot rectangle, as the
// bars of a column result are placed.
inline double columnPixelX(const QRectF& plotRect, int columns, int col)
{
    return plotRect.left() + plotRect.width() / columns * (col + 0.5);
}

// Below this many bars (or column extremes) a frame's work is done on the
// painting thread alone; above it, it is shared with further threads, one
// more for every this many.
const size_t BARS_TO_SHARE = size_t(1) << 17;

// The most threads a frame's work is shared between: enough for the wall
// clock to fall with the cores a workstation has, few enough that a busy
// machine is not swamped.
const int MOST_THREADS = 4;

// Shared work is cut into this many chunks a thread, taken one by one by
// whichever thread is free: a thread the system holds back delays the
// frame by one chunk at most, the painting thread doing the rest.
const int CHUNKS_PER_THREAD = 4;

// How many threads `work` bars (or column extremes) are shared between: one
// below BARS_TO_SHARE, else up to the cores there are (at least two, as on
// a machine whose core count is unknown) and MOST_THREADS.
int threadsFor(size_t work)
{
    if (work < BARS_TO_SHARE)
        return 1;
    const int cores = int(std::thread::hardware_concurrency());
    const int byWork = int(std::min<size_t>(work / BARS_TO_SHARE, MOST_THREADS));
    return std::max(2, std::min({byWork, std::max(cores, 2), MOST_THREADS}));
}

// chunk(0) .. chunk(chunks - 1), each once, by this thread and `threads` -
// 1 others at the same time (by this thread alone when no thread can be
// had): each thread takes the next chunk nobody has taken until none is
// left. Chunks must touch nothing in common.
template <class Chunk>
void inChunks(int chunks, int threads, Chunk chunk)
{
    std::atomic<int> next{0};
    auto work = [&next, &chunk, chunks] {
        for (int k = next++; k < chunks; k = next++)
            chunk(k);
    };
    std::vector<std::thread> others;
    if (chunks > 1) {
        others.reserve(size_t(std::max(threads - 1, 0)));
        for (int t = 1; t < threads; ++t) {
            try {
                others.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    work();
    for (std::thread& other : others)
        other.join();
}

// Chunks for `threads` threads: one when there is no other thread.
int chunksFor(int threads)
{
    return threads > 1 ? threads * CHUNKS_PER_THREAD : 1;
}

// Thin bars are found and written this many columns at a time: the part of
// the table of row spans they fill is still in the cache, and in few memory
// pages, when it is read.
const int COLUMNS_PER_CHUNK = 32;

// Thin bars of many curves (walks in writing order, each with its colour)
// into the layer, a chunk of columns at a time: found curve by curve into
// one table of row spans, a row per column (neighbouring curves' entries
// share a cache line), then written column by column. Columns are
// independent of one another: with many bars the chunks are shared between
// threads, and the picture is the same.
template <class Curves>
void writeThinBars(DenseCurveLayer& layer, Curves& curves, const QRectF& plotRect, int columns)
{
    const size_t count = curves.size();
    // A column's row of the table is padded by a cache line: rows a power of
    // two apart would all fall into the same few cache sets.
    const size_t stride = (count + 15) / 16 * 16 + 16;
    std::vector<DenseCurveLayer::RowSpan>& spans = layer.rowSpans();
    spans.resize(stride * size_t(columns));
    std::vector<QRgb> colours;
    colours.reserve(count);
    for (const auto& curve : curves)
        colours.push_back(curve.color);
    const int areaTop = layer.areaTop();
    const int lastRow = layer.areaHeight() - 1;
    auto areaColumnOf = [&](int col) { return layer.areaColumn(floorToInt(columnPixelX(plotRect, columns, col))); };
    auto writeColumns = [&](int from, int to, DenseCurveLayer::Extent& extent) {
        DenseCurveLayer::RowSpan* table = spans.data() + size_t(from) * stride;
        for (size_t j = 0; j < count; ++j)
            curves[j].walk.runThin(table + j, stride, areaTop, lastRow, from, to);
        for (int col = from; col < to; ++col) {
            const int areaColumn = areaColumnOf(col);
            if (areaColumn >= 0)
                layer.addColumnBeneath(areaColumn, spans.data() + size_t(col) * stride, colours.data(), count,
                                       extent);
        }
    };
    // Each chunk's first column must not share its pixel column with the
    // chunk before's last one.
    const int chunks = (columns + COLUMNS_PER_CHUNK - 1) / COLUMNS_PER_CHUNK;
    std::vector<int> bounds(static_cast<size_t>(chunks) + 1, columns);
    bounds[0] = 0;
    for (int k = 1; k < chunks; ++k) {
        int split = std::max(int(qint64(columns) * k / chunks), bounds[size_t(k) - 1]);
        while (split > 0 && split < columns && areaColumnOf(split) == areaColumnOf(split - 1) &&
               areaColumnOf(split) >= 0)
            ++split;
        bounds[size_t(k)] = split;
    }
    std::vector<DenseCurveLayer::Extent> extents(static_cast<size_t>(chunks));
    inChunks(chunks, threadsFor(count * size_t(columns)),
             [&](int k) { writeColumns(bounds[size_t(k)], bounds[size_t(k) + 1], extents[size_t(k)]); });
    for (const DenseCurveLayer::Extent& extent : extents)
        layer.include(extent);
}

} // namespace

// The bars of dense curves m_curves[first, end) as pixels, beneath what the
// dense layer holds: the last curve first, each beneath the ones before it.
// Thin bars are found curve by curve (each curve's columns read in order)
// and then written column by column, every curve's bar in a column while
// that column's pixels are at hand, up to where the column is full. A curve
// wider than a pixel writes into its neighbour columns: then every curve is
// written whole before the next.
void TKelWavePlot::drawDenseCurves(int first, int end)
{
    if (!m_denseLayer)
        m_denseLayer = std::make_unique<DenseCurveLayer>();
    if (!m_denseLayer->isActive())
        m_denseLayer->begin(m_plotRect.toAlignedRect());
    DenseCurveLayer& layer = *m_denseLayer;
    struct DenseCurve {
        ColumnBarWalk walk;
        QRgb color;
        int thickness;
    };
    const int columns = std::max(int(m_plotRect.width()), 1);
    std::vector<DenseCurve> curves;
    curves.reserve(size_t(end - first));
    bool thin = layer.areaHeight() <= std::numeric_limits<qint16>::max();
    computeColumnCaches(first, end, columns);
    for (int k = end - 1; k >= first; --k) {
        TKelWaveCurve* c = m_curves[k];
        const QPen pen = curvePen(c);
        const TColumnResult& result = c->columnCache(m_xAxisRange.lower, m_xAxisRange.upper, columns);
        curves.push_back({ColumnBarWalk(result, m_plotRect, yRangeAt(c->yAxis())), pen.color().rgba(),
                          std::max(qRound(pen.widthF()), 1)});
        thin = thin && curves.back().thickness == 1 && curves.back().walk.columns() == columns;
    }
    if (thin)
        writeThinBars(layer, curves, m_plotRect, columns);
    else
        for (DenseCurve& curve : curves) {
            const QRgb color = curve.color;
            const int thickness = curve.thickness;
            // Where every row of a pixel column is written already, a thin
            // bar beneath shows nothing: it is not worked out at all.
            auto wanted = [&layer, thickness](double px) {
                return thickness > 1 || !layer.isColumnFull(floorToInt(px));
            };
            curve.walk.run(wanted, [&](int, double px, double top, double bottom) {
                layer.addSpanBeneath(floorToInt(px), floorToInt(top), floorToInt(bottom), thickness, color);
            });
        }
}

// The column memos of curves m_curves[first, end) that are not current,
// computed side by side on several threads when there are many.
void TKelWavePlot::computeColumnCaches(int first, int end, int columns)
{
    std::vector<std::pair<TKelWaveCurve*, TKelWaveCurve::TColumnJob>> jobs;
    for (int k = first; k < end; ++k) {
        TKelWaveCurve::TColumnJob job;
        if (m_curves[k]->prepareColumnCache(m_xAxisRange.lower, m_xAxisRange.upper, columns, job))
            jobs.emplace_back(m_curves[k], std::move(job));
    }
    const int threads = threadsFor(jobs.size() * size_t(columns));
    const int chunks = int(std::min<size_t>(size_t(chunksFor(threads)), std::max<size_t>(jobs.size(), 1)));
    inChunks(chunks, threads, [&jobs, chunks](int k) {
        const size_t from = jobs.size() * size_t(k) / size_t(chunks);
        const size_t to = jobs.size() * size_t(k + 1) / size_t(chunks);
        for (size_t i = from; i < to; ++i)
            jobs[i].first->computeColumnCache(jobs[i].second);
    });
}

// A dense curve whose pen the dense layer cannot write: its bars as lines
// through the painter, without antialiasing, above what is drawn already.
void TKelWavePlot::drawDecimated(QPainter& painter, TKelWaveCurve* c, const TColumnResult& result,
                                 const TKelPlotRange& yRange)
{
    Q_UNUSED(c);
    flushDenseCurves(painter); // the curves before this one lie below it
    if (!m_denseLayer)
        m_denseLayer = std::make_unique<DenseCurveLayer>();
    QVector<QLineF>& lines = m_denseLayer->lines();
    lines.clear();
    ColumnBarWalk walk(result, m_plotRect, yRange);
    walk.run([](double) { return true; },
             [&lines](int, double px, double top, double bottom) { lines.append(QLineF(px, top, px, bottom)); });
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawLines(lines);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

// Puts the dense curves collected so far on the painter, before anything
// is drawn over them.
void TKelWavePlot::flushDenseCurves(QPainter& painter)
{
    if (m_denseLayer && m_denseLayer->isActive())
        m_denseLayer->flush(painter);
}

// The legend fills the plot's upper right corner in columns of as many rows
// as the plot's height holds, so no entry is drawn outside its box; entries
// beyond the columns the width holds are counted in a last "+N" row.
void TKelWavePlot::drawLegend(QPainter& painter)
{
    m_legendTextsDrawn.clear();
    QList<const TKelWaveCurve*> listed;
    for (const TKelWaveCurve* c : qAsConst(m_curves))
        if (c->isShownInLegend()) listed << c;
    if (!m_legendVisible || listed.isEmpty())
        return;
    QFont legendFont = font();
    legendFont.setPointSizeF(7);
    painter.setFont(legendFont);
    m_legendTexts->use(painter.font(), painter.device() ? painter.device()->logicalDpiY() : 0);
    TextWidthMemo& texts = *m_legendTexts;
    const QFontMetrics& metrics = texts.metrics(); // the painter's, as fontMetrics() gives them
    const int rowHeight = metrics.height() < 10 ? 12 : metrics.height() + 2;
    const int roomWidth = int(m_plotRect.width()) - 8;
    const int roomHeight = int(m_plotRect.height()) - 8;
    if (roomWidth <= 34 || roomHeight < rowHeight)
        return;
    // A name takes its whole advance, rounded up: the text layout that
    // elides it measures to the fraction of a pixel, and a box one fraction
    // short of the widest name would elide that name.
    int widest = 0;
    for (const TKelWaveCurve* c : qAsConst(listed))
        widest = std::max({widest, texts.roundedAdvance(c->name()), int(std::ceil(texts.advance(c->name())))});
    const int columnWidth = std::min(widest + 34, roomWidth);
    const int rowsPerColumn = std::max(1, roomHeight / rowHeight);
    const int columnsWanted = (int(listed.size()) + rowsPerColumn - 1) / rowsPerColumn;
    const int columns = std::max(1, std::min(columnsWanted, roomWidth / columnWidth));
    const int capacity = columns * rowsPerColumn;
    const bool overflow = capacity < listed.size();
    const int shown = overflow ? capacity - 1 : int(listed.size());
    const int rows = std::min(rowsPerColumn, int(listed.size()));
    const QRectF box(m_plotRect.left() + m_plotRect.width() - columns * columnWidth - 4, m_plotRect.top() + 4,
                     columns * columnWidth, rows * rowHeight + 4);
    painter.setPen(QColor(200, 200, 200));
    painter.setBrush(QColor(255, 255, 255, 150));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    const auto cell = [&](int k) {
        return QRectF(box.left() + (k / rowsPerColumn) * columnWidth, box.top() + 2 + (k % rowsPerColumn) * rowHeight,
                      columnWidth, rowHeight);
    };
    for (int k = 0; k < shown; ++k) {
        const TKelWaveCurve* c = listed[k];
        const QRectF at = cell(k);
        const double middle = at.center().y();
        painter.setPen(c->pen());
        painter.drawLine(QPointF(at.left() + 4, middle), QPointF(at.left() + 24, middle));
        painter.setPen(Qt::black);
        const QRectF textRect(at.left() + 30, at.top(), columnWidth - 34, rowHeight);
        // A name that fits is drawn whole; only one wider than its box is elided.
        const bool fits = std::ceil(texts.advance(c->name())) <= textRect.width();
        const QString text = fits ? c->name() : texts.elidedInMiddle(c->name(), int(textRect.width()));
        m_labels->draw(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
        m_legendTextsDrawn << text;
    }
    if (overflow) {
        painter.setPen(Qt::black);
        const QRectF at = cell(shown);
        m_labels->draw(painter, at.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("+%1").arg(listed.size() - shown));
    }
}
