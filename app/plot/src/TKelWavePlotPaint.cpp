// Painting of the wave plot: grid, axes, curves and legend.
#include "plot/TKelWavePlot.h"

#include "plot/TKelWaveCurve.h"

#include "DenseCurveLayer.h"
#include "PlotPixels.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace KelDecimate;

namespace {

using PlotPixels::X_TICK_TARGET;
using PlotPixels::Y_TICK_TARGET;
using PlotPixels::isDrawable;
using PlotPixels::limit;

} // namespace

void TKelWavePlot::drawGrid(QPainter& painter)
{
    const double top = m_plotRect.top();
    const double bottom = top + m_plotRect.height();
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    painter.setPen(m_gridPen);
    for (const KelAxis::TTick& tick : KelAxis::niceTicks(m_xAxisRange, X_TICK_TARGET)) {
        const double px = xToPixel(tick.value);
        painter.drawLine(QPointF(px, top), QPointF(px, bottom));
    }
    for (const KelAxis::TTick& tick : KelAxis::niceTicks(yRangeAt(0), Y_TICK_TARGET)) {
        const double py = yToPixel(tick.value, 0);
        painter.drawLine(QPointF(left, py), QPointF(right, py));
    }
}

void TKelWavePlot::drawAxes(QPainter& painter)
{
    painter.setPen(m_axisPen);
    painter.setFont(axisFont());
    const double bottom = m_plotRect.top() + m_plotRect.height();
    drawXAxis(painter, bottom);
    for (int i = 0; i < m_yAxes.size(); ++i)
        drawYAxis(painter, i);
}

void TKelWavePlot::drawXAxis(QPainter& painter, double bottom)
{
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    painter.drawLine(QPointF(left, bottom + 1), QPointF(right, bottom + 1));
    const double span = m_xAxisRange.upper - m_xAxisRange.lower;
    for (const KelAxis::TTick& tick : KelAxis::niceTicks(m_xAxisRange, X_TICK_TARGET)) {
        const double px = xToPixel(tick.value);
        painter.drawLine(QPointF(px, bottom + 1), QPointF(px, bottom + 5));
        if (!m_xTickLabelsVisible)
            continue;
        const QString label = m_dateTimeTicker ? KelAxis::dateTimeTickLabel(tick.value, span) : tick.label;
        painter.setPen(m_xTickLabelColor);
        painter.drawText(QRectF(px - 40, bottom + 6, 80, 16), Qt::AlignHCenter | Qt::AlignTop, label);
        painter.setPen(m_axisPen);
    }
    if (!m_xLabel.isEmpty()) {
        painter.setPen(m_xTickLabelColor);
        const double titleTop = bottom + (m_xTickLabelsVisible ? 22 : 6);
        painter.drawText(QRectF(left, titleTop, m_plotRect.width(), 16), Qt::AlignHCenter | Qt::AlignTop, m_xLabel);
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
        painter.drawText(labelRects[i], Qt::AlignRight | Qt::AlignVCenter, ticks[i].label);
    const QRectF title = yAxisTitleRect(index);
    if (!title.isEmpty()) {
        painter.save();
        painter.translate(title.center());
        painter.rotate(-90);
        painter.drawText(QRectF(-title.height() / 2, -title.width() / 2, title.height(), title.width()),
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
        for (int k = end - 1; k >= i; --k)
            drawDensePixels(m_curves[k]);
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
// drawn (which joins the columns). For each column `wanted(col)` says whether
// its bar is wanted at all; for a wanted column bar(col, px, top, bottom) gets
// the column's x pixel and the bar's ends (top <= bottom). A column that is
// not wanted only keeps its last value for the next one, when that one is.
template <class Wanted, class Bar>
void forEachColumnBar(const TColumnResult& result, const QRectF& plotRect, const TKelPlotRange& yRange, Wanted wanted,
                      Bar bar)
{
    const float shownLower = toSingle(yRange.lower);
    const float shownUpper = toSingle(yRange.upper);
    const double columnWidth = plotRect.width() / result.columns;
    // yToPixel of the curve's axis (whose range is yRange), inline.
    const double bottomEdge = plotRect.top() + plotRect.height();
    const double topEdge = plotRect.top();
    auto toPixel = [&](double v) {
        return bottomEdge + (v - yRange.lower) / (yRange.upper - yRange.lower) * (topEdge - bottomEdge);
    };
    const float* minY = result.minY.constData();
    const float* maxY = result.maxY.constData();
    const float* lastY = result.lastY.constData();
    const int* begin = result.begin.constData();
    const int* end = result.end.constData();
    auto pixelX = [&](int col) { return plotRect.left() + columnWidth * (col + 0.5); };
    bool previousDrawn = false;
    double previousLast = 0;
    bool here = result.columns > 0 && wanted(0, pixelX(0));
    for (int col = 0; col < result.columns; ++col) {
        const bool next = col + 1 < result.columns && wanted(col + 1, pixelX(col + 1));
        const float mn = minY[col];
        const float mx = maxY[col];
        if (begin[col] >= end[col] || std::isnan(mn) || std::isnan(mx) || mn > shownUpper || mx < shownLower) {
            previousDrawn = false;
            here = next;
            continue;
        }
        if (!here) {
            if (next) // the next bar reaches to this column's last value
                previousLast = limit(toPixel(lastY[col]));
            previousDrawn = true;
            here = next;
            continue;
        }
        double top = PlotPixels::limitBarEnd(toPixel(mx));
        double bottom = PlotPixels::limitBarEnd(toPixel(mn));
        if (top > bottom)
            std::swap(top, bottom);
        if (previousDrawn && !std::isnan(previousLast)) {
            top = std::min(top, previousLast);
            bottom = std::max(bottom, previousLast);
        }
        previousLast = limit(toPixel(lastY[col]));
        previousDrawn = true;
        here = next;
        if (std::isnan(top) || std::isnan(bottom))
            continue;
        bar(pixelX(col), top, bottom);
    }
}

} // namespace

// The bars of a dense curve as pixels, beneath what the dense layer holds.
void TKelWavePlot::drawDensePixels(TKelWaveCurve* c)
{
    if (!m_denseLayer)
        m_denseLayer = std::make_unique<DenseCurveLayer>();
    if (!m_denseLayer->isActive())
        m_denseLayer->begin(m_plotRect.toAlignedRect());
    const QPen pen = curvePen(c);
    const QRgb color = pen.color().rgba();
    const int thickness = std::max(qRound(pen.widthF()), 1);
    const int columns = std::max(int(m_plotRect.width()), 1);
    const TColumnResult& result = c->columnCache(m_xAxisRange.lower, m_xAxisRange.upper, columns);
    DenseCurveLayer& layer = *m_denseLayer;
    // Where every row of a pixel column is written already, a thin bar
    // beneath shows nothing: it is not worked out at all.
    auto wanted = [&layer, thickness](int, double px) {
        return thickness > 1 || !layer.isColumnFull(floorToInt(px));
    };
    forEachColumnBar(result, m_plotRect, yRangeAt(c->yAxis()), wanted, [&](double px, double top, double bottom) {
        layer.addSpanBeneath(floorToInt(px), floorToInt(top), floorToInt(bottom), thickness, color);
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
    forEachColumnBar(
        result, m_plotRect, yRange, [](int, double) { return true; },
        [&lines](double px, double top, double bottom) { lines.append(QLineF(px, top, px, bottom)); });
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
    QList<const TKelWaveCurve*> listed;
    for (const TKelWaveCurve* c : qAsConst(m_curves))
        if (c->isShownInLegend()) listed << c;
    if (!m_legendVisible || listed.isEmpty())
        return;
    QFont legendFont = font();
    legendFont.setPointSizeF(7);
    painter.setFont(legendFont);
    const QFontMetrics metrics = painter.fontMetrics();
    const int rowHeight = metrics.height() < 10 ? 12 : metrics.height() + 2;
    const int roomWidth = int(m_plotRect.width()) - 8;
    const int roomHeight = int(m_plotRect.height()) - 8;
    if (roomWidth <= 34 || roomHeight < rowHeight)
        return;
    int widest = 0;
    for (const TKelWaveCurve* c : qAsConst(listed))
        widest = std::max(widest, metrics.horizontalAdvance(c->name()));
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
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(c->name(), Qt::ElideMiddle, int(textRect.width())));
    }
    if (overflow) {
        painter.setPen(Qt::black);
        const QRectF at = cell(shown);
        painter.drawText(at.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("+%1").arg(listed.size() - shown));
    }
}
