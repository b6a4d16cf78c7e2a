// Mouse interaction of the wave plot: item drag, rubber band, range drag,
// wheel zoom, curve pick and the hit tests.
#include "plot/TKelWavePlot.h"

#include "plot/TKelWaveCurve.h"
#include "plot/TKelWaveItem.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace KelDecimate;

namespace {

// The range shrinks to 85 percent for each notch forward. Qt reports wheel angles in eighths of a
// degree, and a usual notch of 15 degrees is 120 of them.
const double WHEEL_ZOOM_FACTOR = 0.85;
const double WHEEL_NOTCH = 120.0;
// Pixels added on each side of a rectangle, so that its border can be grabbed from just outside.
const double RECT_PICK_MARGIN = 3.0;

// Event positions to whole pixels, halves upwards.
QPoint roundedPos(const QPointF& p)
{
    // Using floor keeps the rounding the same on both sides of zero: -2.5 becomes -2, where
    // std::round would give -3.
    return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)));
}

// The sum of both offsets, not the straight distance: (0, 0) to (3, 4) gives 7, not 5. Limits
// compared with it, such as CLICK_DISTANCE, therefore describe a diamond around the point.
double manhattan(const QPointF& a, const QPointF& b)
{
    return std::fabs(a.x() - b.x()) + std::fabs(a.y() - b.y());
}

// |dx| + |dy| from p to the closest point of the segment s-e.
double segmentDistance(const QPointF& p, const QPointF& s, const QPointF& e)
{
    const QPointF d = e - s;
    const double length2 = d.x() * d.x() + d.y() * d.y();
    double t = 0.0;
    // t is how far along the segment the foot of p lies, clamped to its ends. For a segment from
    // (0, 0) to (10, 0) and p at (13, 2), 1.3 becomes 1 and the distance is 3 + 2 = 5. A segment
    // of no length keeps t at 0, which avoids the division and measures to s.
    if (length2 > 0.0)
        t = std::clamp(((p.x() - s.x()) * d.x() + (p.y() - s.y()) * d.y()) / length2, 0.0, 1.0);
    return manhattan(p, s + t * d);
}

} // namespace

// The press alone decides what the drag will do: an item under the pointer comes first, then the
// rubber band, then the range drag. Items need no interaction flag here. Moves and the release
// follow m_dragMode.
void TKelWavePlot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = roundedPos(event->localPos());
    // m_pressPos stays fixed until the next press and serves item drag, rubber band and click
    // test. m_lastPos moves along and gives the range drag its steps.
    m_pressPos = m_lastPos = pos;
    if (TKelWaveItem* item = hitTestItem(pos)) {
        // The whole drag state is set before the signal. Set afterwards, it would bring back a
        // pointer to an item that a slot has just removed.
        m_dragItem = item;
        m_dragMode = EDragMode::ItemDrag;
        m_dragStartPoints = itemDragPoints(item);
        emit itemClicked(item); // a slot may remove the item: removeItem then ends the drag
    } else if (kelHasInteraction(m_interactionFlags, EKelInteraction::RubberBandZoom)) {
        m_dragMode = EDragMode::RubberBand;
        m_rubberBand = QRect(pos, pos);
    } else if (kelHasInteraction(m_interactionFlags, EKelInteraction::RangeDrag)) {
        m_dragMode = EDragMode::RangeDrag;
    } else {
        m_dragMode = EDragMode::None;
    }
    update();
}

void TKelWavePlot::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = roundedPos(event->localPos());
    if (m_dragMode == EDragMode::ItemDrag) {
        if (m_dragItem) {
            QList<QPointF> moved;
            // Measured from the press and added to the start points, not to the last position, so
            // rounding cannot build up over many moves. A start point at 40.5 with a press at 100
            // and the pointer at 130 goes to 70.5.
            const QPointF delta = pos - m_pressPos;
            for (const QPointF& start : qAsConst(m_dragStartPoints))
                moved.append(start + delta);
            applyItemDragPixels(m_dragItem, moved);
        }
        m_lastPos = pos;
        update();
        // During an item drag neither mouseMoved nor the base class handler is reached.
        return;
    }
    emit mouseMoved(pixelToX(pos.x()));
    if (m_dragMode == EDragMode::RangeDrag) {
        dragRanges(pos);
    } else if (m_dragMode == EDragMode::RubberBand) {
        // Sorting the corners keeps the band valid when the pointer goes left of or above the
        // press point; drawRubberBand skips a band with reversed edges.
        m_rubberBand = QRect(QPoint(std::min(m_pressPos.x(), pos.x()), std::min(m_pressPos.y(), pos.y())),
                             QPoint(std::max(m_pressPos.x(), pos.x()), std::max(m_pressPos.y(), pos.y())));
        update();
    }
    // Must come after dragRanges, which works on the difference between pos and m_lastPos.
    m_lastPos = pos;
    QWidget::mouseMoveEvent(event);
}

// The content follows the pointer.
void TKelWavePlot::dragRanges(const QPoint& pos)
{
    if (m_plotRect.width() > 0) {
        if (m_rangeDragOrientations.testFlag(Qt::Horizontal) && m_xAxisRange.isUsable()) {
            // Turns the pixel step into axis units. With a range of 0 to 10 over 500 pixels, a
            // move of 50 to the right gives 1 and the range becomes -1 to 9. Both ends move alike,
            // so the span is kept.
            const double shift =
                (pos.x() - m_lastPos.x()) * (m_xAxisRange.upper - m_xAxisRange.lower) / m_plotRect.width();
            if (shift != 0.0) {
                m_xAxisRange = {m_xAxisRange.lower - shift, m_xAxisRange.upper - shift};
                emit rangeChanged(m_xAxisRange);
            }
        }
        if (m_rangeDragOrientations.testFlag(Qt::Vertical)) {
            for (int i = 0; i < m_yAxes.size(); ++i) {
                const TKelPlotRange r = m_yAxes[i].range;
                if (!r.isUsable())
                    continue;
                // Added, where x subtracts, because pixel y grows downwards: 20 pixels down on a
                // height of 200 turns 0 to 10 into 1 to 11. Each axis uses its own span, so the
                // curves of all axes move by the same number of pixels.
                const double shift = (r.upper - r.lower) / m_plotRect.height() * (pos.y() - m_lastPos.y());
                // A purely horizontal move changes no y range and must not send a signal.
                if (shift == 0.0)
                    continue;
                const TKelPlotRange moved{r.lower + shift, r.upper + shift};
                m_yAxes[i].range = moved;
                emit yRangeChanged(moved, i);
            }
        }
    }
    update();
}

void TKelWavePlot::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button's release ends what its press started.
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = roundedPos(event->localPos());
    switch (m_dragMode) {
    case EDragMode::ItemDrag: {
        // Copied because endItemDrag clears the member. The drag is over before itemMoved goes
        // out, so a slot already finds the plot at rest.
        TKelWaveItem* item = m_dragItem; // null when the item was removed meanwhile
        endItemDrag();
        if (item)
            emit itemMoved(item);
        update();
        QWidget::mouseReleaseEvent(event);
        return;
    }
    case EDragMode::RubberBand: {
        m_dragMode = EDragMode::None;
        // The band is copied and the member cleared before any range changes, so a repaint caused
        // by one of the signals no longer shows it.
        const QRect band = m_rubberBand;
        m_rubberBand = QRect();
        // The flag is asked again because it may have been switched off during the drag. A band
        // must exceed RUBBER_BAND_MIN in both directions; a smaller one changes no range and can
        // still count as a click below.
        if (kelHasInteraction(m_interactionFlags, EKelInteraction::RubberBandZoom) &&
            band.right() - band.left() > RUBBER_BAND_MIN && band.bottom() - band.top() > RUBBER_BAND_MIN &&
            m_plotRect.width() > 0)
            applyRubberBand(band);
        update();
        break;
    }
    case EDragMode::RangeDrag:
        m_dragMode = EDragMode::None;
        if (!kelHasInteraction(m_interactionFlags, EKelInteraction::SelectCurves)) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        break;
    case EDragMode::None:
        break;
    }
    // Only press and release positions are compared, so a drag that returns to its start also
    // counts as a click. Item drags have returned by now and never select a curve.
    if (kelHasInteraction(m_interactionFlags, EKelInteraction::SelectCurves) &&
        manhattan(pos, m_pressPos) <= CLICK_DISTANCE)
        toggleCurveSelection(pos);
    QWidget::mouseReleaseEvent(event);
}

// Clears mode, item and start points together, so that no later move can reach an item through an
// old pointer.
void TKelWavePlot::endItemDrag()
{
    m_dragMode = EDragMode::None;
    m_dragItem = nullptr;
    m_dragStartPoints.clear();
}

// Zooms the x axis and each y axis to the band, given in pixels with its edges sorted. The band is
// then reported in plot units.
void TKelWavePlot::applyRubberBand(const QRect& band)
{
    const double x0 = pixelToX(band.left());
    const double x1 = pixelToX(band.right());
    // All y ranges are worked out before the first is set, as a slot run by a signal could change
    // the ranges the conversion depends on. The bottom pixel gives the lower limit.
    QVector<TKelPlotRange> chosen;
    for (int i = 0; i < m_yAxes.size(); ++i)
        chosen.append({pixelToY(band.bottom(), i), pixelToY(band.top(), i)});
    // The second bound guards against a slot that shortens the axis list while the loop runs.
    for (int i = 0; i < chosen.size() && i < m_yAxes.size(); ++i) {
        if (chosen[i].upper > chosen[i].lower) {
            m_yAxes[i].range = chosen[i];
            emit yRangeChanged(chosen[i], i);
        }
    }
    if (x0 < x1) {
        m_xAxisRange = {x0, x1};
        emit rangeChanged(m_xAxisRange);
    }
    // Without a y axis, value(0) yields a default range instead of reading past the end. The
    // rectangle is in units of x and of axis 0, so its y is the lower value and its height counts
    // upwards. It is sent even if the x range was not taken over.
    const TKelPlotRange axis0 = chosen.value(0);
    emit selectionRectChanged(QRectF(x0, axis0.lower, x1 - x0, axis0.upper - axis0.lower));
    update();
}

// A click toggles the nearest curve; without MultiSelect every other
// selection goes first. Curves are looked up by name again after each
// signal, since a slot may remove them.
void TKelWavePlot::toggleCurveSelection(const QPoint& pos)
{
    const TKelWaveCurve* hit = hitTestCurve(pos);
    if (!hit)
        return;
    // Name and state are copied while hit is still valid; after the first signal the pointer may
    // not be used. Because the old state is kept, clicking a selected curve without MultiSelect
    // leaves it deselected rather than selecting it again.
    const QString name = hit->name();
    const bool wasSelected = hit->isSelected();
    if (!kelHasInteraction(m_interactionFlags, EKelInteraction::MultiSelect)) {
        // Names are gathered first, so that m_curves is not being walked while slots may change
        // it.
        QStringList selected;
        for (const TKelWaveCurve* c : qAsConst(m_curves)) {
            if (c->isSelected())
                selected.append(c->name());
        }
        for (const QString& other : qAsConst(selected)) {
            TKelWaveCurve* c = m_curveByName.value(other);
            if (!c || !c->isSelected())
                continue;
            c->setSelected(false);
            emit curveSelectionChanged(other, false);
        }
    }
    TKelWaveCurve* c = m_curveByName.value(name);
    if (!c)
        return;
    c->setSelected(!wasSelected);
    emit curveSelectionChanged(name, !wasSelected);
    update();
}

void TKelWavePlot::wheelEvent(QWheelEvent* event)
{
    if (!kelHasInteraction(m_interactionFlags, EKelInteraction::RangeZoom) || !(m_plotRect.width() > 0)) {
        QWidget::wheelEvent(event);
        return;
    }
    // One notch forward gives 0.85, one back about 1.18, and half a notch forward about 0.92, so
    // fine wheels zoom smoothly. An angle of 0 gives 1 and leaves the ranges as they are.
    const double factor = std::pow(WHEEL_ZOOM_FACTOR, event->angleDelta().y() / WHEEL_NOTCH);
    const QPoint pos = roundedPos(event->position());
    // Scales both sides about the centre, so the value under the pointer stays in place. For 0 to
    // 10 with the centre at 4 and a factor of 0.85, the result is 0.6 to 9.1.
    auto zoomed = [factor](const TKelPlotRange& r, double centre) {
        return TKelPlotRange{centre - (centre - r.lower) * factor, centre + (r.upper - centre) * factor};
    };
    if (m_rangeZoomOrientations.testFlag(Qt::Horizontal)) {
        const TKelPlotRange r = zoomed(m_xAxisRange, pixelToX(pos.x()));
        // Comparing this way also drops a NaN result, as well as a range that has collapsed after
        // much zooming in. An unchanged range sends no signal.
        if (r.upper > r.lower && r != m_xAxisRange) {
            m_xAxisRange = r;
            emit rangeChanged(r);
        }
    }
    if (m_rangeZoomOrientations.testFlag(Qt::Vertical)) {
        for (int i = 0; i < m_yAxes.size(); ++i) {
            if (!m_yAxes[i].range.isUsable())
                continue;
            const TKelPlotRange r = zoomed(m_yAxes[i].range, pixelToY(pos.y(), i));
            if (r.upper > r.lower && r != m_yAxes[i].range) {
                m_yAxes[i].range = r;
                emit yRangeChanged(r, i);
            }
        }
    }
    update();
    // Accepted even if no range changed, so that a scrolling parent does not act on the same turn.
    event->accept();
}

// Returns the topmost visible item at pos, or null. The list is searched from its end because
// later items are painted over earlier ones.
TKelWaveItem* TKelWavePlot::hitTestItem(const QPoint& pos) const
{
    for (int i = m_items.size() - 1; i >= 0; --i) {
        TKelWaveItem* item = m_items[i];
        if (!item->isVisible())
            continue;
        bool hit = false;
        switch (item->type()) {
        case EKelItemType::Line:
            // An infinite line (threshold, ruler) cannot be picked.
            hit = item->hasEnd() && segmentDistance(pos, itemPixelPos(item), itemEndPixelPos(item)) <= CLICK_DISTANCE;
            break;
        case EKelItemType::Arrow:
            hit = segmentDistance(pos, itemPixelPos(item), itemEndPixelPos(item)) <= CLICK_DISTANCE;
            break;
        case EKelItemType::Rect: {
            const QRectF r = item->rect();
            // Normalized before the margin is added; on a negative height the margin would shrink
            // the box instead of growing it. The whole inside counts as a hit, even for a
            // rectangle without a fill.
            const QRectF pixels = QRectF(QPointF(xToPixel(r.x()), yToPixel(r.y(), 0)),
                                         QPointF(xToPixel(r.x() + r.width()), yToPixel(r.y() + r.height(), 0)))
                                      .normalized()
                                      .adjusted(-RECT_PICK_MARGIN, -RECT_PICK_MARGIN, RECT_PICK_MARGIN,
                                                RECT_PICK_MARGIN);
            hit = pixels.contains(pos);
            break;
        }
        case EKelItemType::Text: {
            // The box around the text as drawn, its baseline at the position.
            const QFontMetricsF metrics(font());
            const QPointF p = itemPixelPos(item);
            // The box leaves 2 pixels free at each side and 1 above and below the text.
            const QRectF box(p.x() - 2, p.y() - metrics.ascent() - 1, metrics.horizontalAdvance(item->text()) + 4,
                             metrics.height() + 2);
            hit = box.contains(pos);
            break;
        }
        case EKelItemType::Tracer: {
            const QPointF t = item->tracerPosition();
            hit = manhattan(pos, QPointF(xToPixel(t.x()), yToPixel(t.y(), 0))) <= CLICK_DISTANCE;
            break;
        }
        }
        if (hit)
            return item;
    }
    return nullptr;
}

// Finds the visible curve with a sample closest to pos. Distances go to sample points, not to the
// lines between them. On a tie the earlier curve in the list stays chosen.
TKelWaveCurve* TKelWavePlot::hitTestCurve(const QPoint& pos) const
{
    if (m_plotRect.width() < 1 || m_curves.isEmpty())
        return nullptr;
    const int columns = std::max(int(m_plotRect.width()), 1);
    TKelWaveCurve* best = nullptr;
    // Starting at the limit instead of infinity means that a sample has to be nearer than
    // CURVE_PICK_DISTANCE to count at all.
    double bestDistance = CURVE_PICK_DISTANCE;
    for (TKelWaveCurve* c : m_curves) {
        const int n = c->dataCount();
        if (!c->isVisible() || n == 0)
            continue;
        const QVector<double>& x = c->xData();
        const QVector<double>& y = c->yData();
        // lo and hi enclose the samples inside the visible x range, hi itself excluded. An empty
        // stretch skips the curve.
        const int lo = lowerBound(x, m_xAxisRange.lower);
        const int hi = std::min(n, upperBound(x, m_xAxisRange.upper));
        if (lo >= hi)
            continue;
        // Limits the work on long curves to roughly one sample per pixel column: 10000 visible
        // samples over 500 columns give a step of 20. With fewer samples than columns the step is
        // 1 and each is measured.
        const int step = std::max((hi - lo) / columns, 1);
        for (int i = lo; i < hi; i += step) {
            const double d = std::hypot(pos.x() - xToPixel(x[i]), pos.y() - yToPixel(y[i], c->yAxis()));
            // A NaN distance fails this comparison, so a sample with a NaN value is never picked.
            if (d < bestDistance) {
                best = c;
                bestDistance = d;
            }
        }
    }
    return best;
}

// Gives the pixel points that a drag moves. Number and order must match what applyItemDragPixels
// reads: two corners for Rect, one point for Text and Tracer, start and end for Line and Arrow.
QList<QPointF> TKelWavePlot::itemDragPoints(const TKelWaveItem* item) const
{
    switch (item->type()) {
    case EKelItemType::Rect: {
        const QRectF r = item->rect();
        return {QPointF(xToPixel(r.x()), yToPixel(r.y(), 0)),
                QPointF(xToPixel(r.x() + r.width()), yToPixel(r.y() + r.height(), 0))};
    }
    case EKelItemType::Text:
        return {itemPixelPos(item)};
    case EKelItemType::Tracer:
        // A tracer moves along x only; the 0.0 merely fills the point and is not read back.
        return {QPointF(xToPixel(item->tracerTime()), 0.0)};
    case EKelItemType::Line:
    case EKelItemType::Arrow:
        return {itemPixelPos(item), itemEndPixelPos(item)};
    }
    return {};
}

// A pixel back into an item coordinate of the given kind; other kinds keep
// the coordinate.
void TKelWavePlot::placeCoord(double px, double py, EKelCoordType xType, EKelCoordType yType, double& x,
                              double& y) const
{
    // Reverses coordPixel, one axis at a time. x and y must hold the present coordinate on entry,
    // because a plot area without width or height leaves them untouched instead of dividing by
    // zero.
    switch (xType) {
    case EKelCoordType::Plot: x = pixelToX(px); break;
    case EKelCoordType::AxisRatio:
        if (m_plotRect.width() > 0)
            x = (px - m_plotRect.left()) / m_plotRect.width();
        break;
    case EKelCoordType::Pixel: x = px; break;
    }
    switch (yType) {
    case EKelCoordType::Plot: y = pixelToY(py, 0); break;
    case EKelCoordType::AxisRatio:
        // With top 10 and height 200, pixel 160 gives (210 - 160) / 200 = 0.25, the ratio
        // coordPixel started from.
        if (m_plotRect.height() > 0)
            y = (m_plotRect.top() + m_plotRect.height() - py) / m_plotRect.height();
        break;
    case EKelCoordType::Pixel: y = py; break;
    }
}

// Writes moved pixel points back into the item in its own units. Since pixels were shifted and not
// values, a shape keeps its size on screen. A list with too few points changes nothing.
void TKelWavePlot::applyItemDragPixels(TKelWaveItem* item, const QList<QPointF>& points)
{
    switch (item->type()) {
    case EKelItemType::Rect:
        if (points.size() >= 2)
            item->setRect(QRectF(QPointF(pixelToX(points[0].x()), pixelToY(points[0].y(), 0)),
                                 QPointF(pixelToX(points[1].x()), pixelToY(points[1].y(), 0)))
                              .normalized());
        break;
    case EKelItemType::Text:
        if (points.size() >= 1) {
            double x = item->posX(), y = item->posY();
            placeCoord(points[0].x(), points[0].y(), item->posXType(), item->posYType(), x, y);
            // The coordinate kinds are passed back unchanged, so a text placed by ratio is still
            // placed by ratio after the drag.
            item->setPosition(x, item->posXType(), y, item->posYType());
        }
        break;
    case EKelItemType::Tracer:
        if (points.size() >= 1)
            item->setTracerTime(pixelToX(points[0].x()));
        break;
    case EKelItemType::Line:
    case EKelItemType::Arrow:
        if (points.size() >= 2) {
            double x = item->posX(), y = item->posY();
            placeCoord(points[0].x(), points[0].y(), item->posXType(), item->posYType(), x, y);
            item->setPosition(x, item->posXType(), y, item->posYType());
            // An infinite line keeps no end point (setting one would make it a segment).
            if (item->type() == EKelItemType::Arrow || item->hasEnd()) {
                // The end has its own coordinate kinds, which may differ from those of the start,
                // so it is converted separately.
                double ex = item->endX(), ey = item->endY();
                placeCoord(points[1].x(), points[1].y(), item->endXType(), item->endYType(), ex, ey);
                item->setEndPoint(ex, item->endXType(), ey, item->endYType());
            }
        }
        break;
    }
}
