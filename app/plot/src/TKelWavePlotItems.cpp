// Items and the colour map of the wave plot: item pixels, painting, the
// colour scale bar.
#include "plot/TKelWavePlot.h"

#include "plot/TKelWaveColorMap.h"
#include "plot/TKelWaveItem.h"

#include "PlotPixels.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// The sides of an arrow head leave its tip at 153 degrees from the line.
const double ARROW_HEAD_ANGLE = 2.670353755551324;
// Both sizes are in pixels, so heads and tracer rings keep their size at every zoom.
const double ARROW_HEAD_LENGTH = 8.0;
const double TRACER_RADIUS = 3.5;

using PlotPixels::isDrawable;
using PlotPixels::limit;

} // namespace

// Each axis is converted on its own, so an item may mix kinds, such as x in plot units and y as a
// ratio. Plot values of y go through y axis 0, whatever other axes exist. The result is not
// limited here; drawItem does that before painting.
QPointF TKelWavePlot::coordPixel(double x, EKelCoordType xType, double y, EKelCoordType yType) const
{
    double px = 0.0, py = 0.0;
    switch (xType) {
    case EKelCoordType::Plot: px = xToPixel(x); break;
    case EKelCoordType::AxisRatio: px = m_plotRect.left() + x * m_plotRect.width(); break;
    case EKelCoordType::Pixel: px = x; break;
    }
    switch (yType) {
    case EKelCoordType::Plot: py = yToPixel(y, 0); break;
    // Ratios count from the bottom edge upwards while pixels count downwards. With top 10 and
    // height 200, a ratio of 0.25 gives 10 + 200 - 50 = 160. placeCoord holds the inverse and has
    // to change with it.
    case EKelCoordType::AxisRatio: py = m_plotRect.top() + m_plotRect.height() - y * m_plotRect.height(); break;
    case EKelCoordType::Pixel: py = y; break;
    }
    return QPointF(px, py);
}

QPointF TKelWavePlot::itemPixelPos(const TKelWaveItem* item) const
{
    return coordPixel(item->posX(), item->posXType(), item->posY(), item->posYType());
}

QPointF TKelWavePlot::itemEndPixelPos(const TKelWaveItem* item) const
{
    return coordPixel(item->endX(), item->endXType(), item->endY(), item->endYType());
}

// Items are painted in list order, so a later one covers an earlier one. hitTestItem walks the
// same list backwards to pick the one on top, so the two orders belong together.
void TKelWavePlot::drawItems(QPainter& painter)
{
    for (const TKelWaveItem* item : qAsConst(m_items)) {
        if (!item->isVisible())
            continue;
        painter.setPen(item->pen());
        painter.setBrush(item->brush());
        drawItem(painter, item);
    }
    // The last item's brush would otherwise fill shapes that are painted afterwards.
    painter.setBrush(Qt::NoBrush);
}

void TKelWavePlot::drawItem(QPainter& painter, const TKelWaveItem* item)
{
    // Computed for each type, though Rect and Tracer ignore it and take their place from rect()
    // and tracerPosition().
    const QPointF p = limit(itemPixelPos(item));
    const double top = m_plotRect.top();
    const double bottom = top + m_plotRect.height();
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    switch (item->type()) {
    case EKelItemType::Line:
        if (item->hasEnd()) {
            const QPointF e = limit(itemEndPixelPos(item));
            if (isDrawable(p) && isDrawable(e))
                painter.drawLine(p, e);
        } else if (item->orientation() == EKelItemOrientation::Vertical) {
            // A line without an end crosses the whole plot area and needs one coordinate only, so
            // just that one is tested for NaN. The other may be unusable without hiding the line.
            if (!std::isnan(p.x()))
                painter.drawLine(QPointF(p.x(), top), QPointF(p.x(), bottom));
        } else if (!std::isnan(p.y())) {
            painter.drawLine(QPointF(left, p.y()), QPointF(right, p.y()));
        }
        break;
    case EKelItemType::Rect: {
        const QRectF r = item->rect();
        // Plot values grow upwards and pixels downwards, so the two converted corners come out
        // with a negative height until they are normalized.
        const QRectF pixels = QRectF(limit(QPointF(xToPixel(r.x()), yToPixel(r.y(), 0))),
                                     limit(QPointF(xToPixel(r.x() + r.width()), yToPixel(r.y() + r.height(), 0))))
                                  .normalized();
        if (isDrawable(pixels.topLeft()) && isDrawable(pixels.bottomRight()))
            painter.drawRect(pixels);
        break;
    }
    case EKelItemType::Text:
        if (isDrawable(p))
            painter.drawText(p, item->text());
        break;
    case EKelItemType::Arrow: {
        const QPointF e = limit(itemEndPixelPos(item));
        if (!isDrawable(p) || !isDrawable(e))
            break;
        painter.drawLine(p, e);
        // With both ends on nearly the same pixel the line has no useful direction, and atan2 of
        // two zeros would turn the head to the right. Such an arrow gets its line only.
        if (std::hypot(e.x() - p.x(), e.y() - p.y()) > 1.0) {
            // The direction of the line in radians, with y downwards. For an arrow from (0, 0) to
            // (100, 0) it is 0, and the two rear corners of the head land near (92.9, 3.6) and
            // (92.9, -3.6).
            const double a = std::atan2(e.y() - p.y(), e.x() - p.x());
            QPolygonF head;
            head << e
                 << e + ARROW_HEAD_LENGTH * QPointF(std::cos(a + ARROW_HEAD_ANGLE), std::sin(a + ARROW_HEAD_ANGLE))
                 << e + ARROW_HEAD_LENGTH * QPointF(std::cos(a - ARROW_HEAD_ANGLE), std::sin(a - ARROW_HEAD_ANGLE));
            painter.drawPolygon(head);
        }
        break;
    }
    case EKelItemType::Tracer: {
        const QPointF t = item->tracerPosition();
        const QPointF centre = limit(QPointF(xToPixel(t.x()), yToPixel(t.y(), 0)));
        if (isDrawable(centre)) {
            // The ring stays hollow even if the item has a brush. drawItems sets the brush anew
            // for the next item, so this does not leak.
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(centre.x() - TRACER_RADIUS, centre.y() - TRACER_RADIUS, 2 * TRACER_RADIUS,
                                       2 * TRACER_RADIUS));
        }
        break;
    }
    }
}

// Paints one filled rectangle for each grid cell that has a value and touches the plot area. The
// range of the map is divided evenly by the grid counts, which is why counts below 1 return before
// the division.
void TKelWavePlot::drawColorMap(QPainter& painter)
{
    const TKelWaveColorMap* map = m_colorMapInstance;
    if (!map || !map->isVisible() || map->gridNx() < 1 || map->gridNy() < 1)
        return;
    const TKelPlotRange xe = map->xRange();
    const TKelPlotRange ye = map->yRange();
    const double dx = (xe.upper - xe.lower) / map->gridNx();
    const double dy = (ye.upper - ye.lower) / map->gridNy();
    // Written as negated comparisons so that a NaN step is turned away together with zero and
    // negative ones.
    if (!(dx > 0.0) || !(dy > 0.0) || !std::isfinite(dx) || !std::isfinite(dy))
        return;
    const double top = m_plotRect.top();
    const double bottom = top + m_plotRect.height();
    const double left = m_plotRect.left();
    const double right = left + m_plotRect.width();
    for (int iy = 0; iy < map->gridNy(); ++iy) {
        // Row 0 lies at the lower end of the y range. With a lower end of 0 and dy 2, row 3 covers
        // 6 to 8, and its larger value gives the upper pixel edge.
        const double yTop = limit(yToPixel(ye.lower + (iy + 1) * dy, 0));
        const double yBottom = limit(yToPixel(ye.lower + iy * dy, 0));
        // The negated form skips rows outside the plot area and also rows with a NaN edge. The
        // test on the columns below works the same way.
        if (!(yBottom >= top && yTop <= bottom))
            continue;
        for (int ix = 0; ix < map->gridNx(); ++ix) {
            const double value = map->cell(ix, iy);
            // A NaN cell is left unpainted, so what was drawn before shows through.
            if (std::isnan(value))
                continue;
            const double x0 = limit(xToPixel(xe.lower + ix * dx));
            const double x1 = limit(xToPixel(xe.lower + (ix + 1) * dx));
            if (!(x1 >= left && x0 <= right))
                continue;
            // Cells smaller than a pixel are widened to one pixel; a width of 0.3 becomes 1. Dense
            // grids would otherwise fade or vanish.
            painter.fillRect(QRectF(x0, yTop, std::max(x1 - x0, 1.0), std::max(yBottom - yTop, 1.0)),
                             map->colorFor(value));
        }
    }
}

// Builds five labels at the quarters from lo to hi, with more significant digits on each pass
// until neighbours differ. For 1000 to 1000.4, four digits give "1000" repeatedly, while five give
// 1000, 1000.1 and so on up to 1000.4. If 15 digits are not enough, that last set is returned.
QStringList TKelWavePlot::colorScaleLabels(double lo, double hi)
{
    constexpr int TICKS = 5;
    constexpr int FIRST_DIGITS = 4;
    constexpr int LAST_DIGITS = 15;
    QStringList labels;
    for (int digits = FIRST_DIGITS; digits <= LAST_DIGITS; ++digits) {
        labels.clear();
        bool apart = true;
        for (int j = 0; j < TICKS; ++j) {
            labels << QString::number(lo + j * (hi - lo) * 0.25, 'g', digits);
            apart = apart && (j == 0 || labels[j] != labels[j - 1]);
        }
        // With equal, reversed or NaN limits the first set is taken, since equal limits can never
        // give different labels.
        if (apart || !(hi > lo)) break;
    }
    return labels;
}

// Tests the scale's own visibility flag and not the map's, so the bar can be shown while the map
// is hidden.
void TKelWavePlot::drawColorScale(QPainter& painter)
{
    if (!m_colorScaleVisible || !m_colorMapInstance)
        return;
    const TKelWaveColorMap* map = m_colorMapInstance;
    const double lo = map->dataRange().lower;
    const double hi = map->dataRange().upper;
    const QRectF bar(m_plotRect.left() + m_plotRect.width() + 5, m_plotRect.top(), 12, m_plotRect.height());
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
    // Position 0 is the top of the bar, so the value runs backwards: i = 0 gives hi, 16 the middle
    // and 32 lo. The colours come from colorFor, as for the cells; between the 33 stops Qt blends
    // them.
    for (int i = 0; i <= 32; ++i)
        gradient.setColorAt(i / 32.0, map->colorFor((1.0 - i / 32.0) * (hi - lo) + lo));
    painter.fillRect(bar, gradient);
    painter.setPen(QPen(QColor(120, 120, 120), 1.0, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar);

    QFont scaleFont = font();
    scaleFont.setPointSizeF(7);
    painter.setFont(scaleFont);
    const QColor labelColor = m_yAxes.isEmpty() ? QColor(Qt::black) : m_yAxes[0].tickLabelColor;
    painter.setPen(QPen(labelColor, 1.0, Qt::SolidLine));
    // Measured for the painter's device, so that text widths also fit when the target has another
    // resolution than the screen.
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double barRight = bar.left() + bar.width();
    const double barBottom = bar.top() + bar.height();
    const QStringList labels = colorScaleLabels(lo, hi);
    double labelOffset = 0.0;
    for (int j = 0; j < labels.size(); ++j) {
        // Label 0 belongs to lo and sits at the bottom. The step of 0.25 must match the quarters
        // in colorScaleLabels, or ticks and numbers drift apart.
        const double y = barBottom - j * 0.25 * bar.height();
        painter.drawLine(QPointF(barRight, y), QPointF(barRight + 3, y));
        painter.drawText(QPointF(barRight + 5, y + metrics.ascent() / 2 - 1), labels[j]);
        // The widest label decides how far right the title starts, so the two do not overlap.
        labelOffset = std::max(labelOffset, metrics.horizontalAdvance(labels[j]));
    }
    if (m_colorScaleLabel.isEmpty())
        return;
    painter.save();
    // Puts the origin beside the labels at half the bar's height. After the turn the title reads
    // from bottom to top, and a rectangle centred on the origin centres it on the bar.
    painter.translate(barRight + 5 + labelOffset + 10, bar.top() + bar.height() / 2);
    painter.rotate(-90);
    QFont titleFont = font();
    titleFont.setPointSizeF(8.5);
    painter.setFont(titleFont);
    const QFontMetricsF titleMetrics(titleFont, painter.device());
    const double titleWidth = titleMetrics.horizontalAdvance(m_colorScaleLabel);
    painter.drawText(QRectF(-titleWidth / 2, -titleMetrics.ascent() / 2, titleWidth, titleMetrics.height()),
                     Qt::AlignCenter, m_colorScaleLabel);
    painter.restore();
}

void TKelWavePlot::drawRubberBand(QPainter& painter)
{
    // A default QRect has its right edge one less than its left, so a cleared band is skipped
    // here. A band just started at one point has equal edges and is drawn.
    if (m_dragMode != EDragMode::RubberBand || m_rubberBand.right() < m_rubberBand.left() ||
        m_rubberBand.bottom() < m_rubberBand.top())
        return;
    painter.setPen(QPen(Qt::black, 1.0, Qt::DashLine));
    painter.setBrush(QColor(128, 128, 128, 60));
    painter.drawRect(m_rubberBand);
    painter.setBrush(Qt::NoBrush);
}
