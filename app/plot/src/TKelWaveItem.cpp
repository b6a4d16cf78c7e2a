/*
 * Describes one item to be drawn on a plot and, for a tracer, the curve and time it follows. The
 * setters only store and schedule no repaint. A tracer's point is worked out from the curve at
 * each call, so it follows data that arrives later. The plot is asked only whether it owns a
 * curve, and it resets that curve here before deleting it.
 */
#include "plot/TKelWaveItem.h"

#include "plot/TKelWaveCurve.h"
#include "plot/TKelWavePlot.h"

#include "foundation/Logger.h"

TKelWaveItem::TKelWaveItem(EKelItemType type, const TKelWavePlot* plot)
    : m_plot(plot), m_itemType(type), m_pen(Qt::black, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)
{
}

EKelItemType TKelWaveItem::type() const
{
    return m_itemType;
}

void TKelWaveItem::setVisible(bool visible)
{
    m_visible = visible;
}

void TKelWaveItem::setPen(const QColor& color, double width, Qt::PenStyle style)
{
    m_pen = QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}

void TKelWaveItem::setBrush(const QColor& color)
{
    m_brush = QBrush(color);
}

void TKelWaveItem::setPosition(double x, EKelCoordType xType, double y, EKelCoordType yType)
{
    m_posX = x;
    m_posXType = xType;
    m_posY = y;
    m_posYType = yType;
}

void TKelWaveItem::setEndPoint(double x, EKelCoordType xType, double y, EKelCoordType yType)
{
    m_endX = x;
    m_endXType = xType;
    m_endY = y;
    m_endYType = yType;
    // Other item types store the coordinates too, but do not count as having an end point.
    if (m_itemType == EKelItemType::Line)
        m_hasEnd = true;
}

void TKelWaveItem::setOrientation(EKelItemOrientation orientation)
{
    m_orientation = orientation;
}

void TKelWaveItem::setRect(const QRectF& rect)
{
    m_rect = rect;
}

void TKelWaveItem::setText(const QString& text)
{
    m_text = text;
}

void TKelWaveItem::setTracerCurve(TKelPlotCurve* curve)
{
    // A curve of another plot could be removed there without this item
    // hearing of it; only curves this plot owns (and clears on removal) are held.
    if (curve && !(m_plot && m_plot->ownsCurve(curve))) {
        // An item without a plot refuses every curve; passing null detaches the tracer without a
        // warning.
        Logger::logWarning(QStringLiteral("[TKelWavePlot] setTracerCurve 曲线不属于本绘图，追踪器不跟随任何曲线"));
        curve = nullptr;
    }
    m_tracerCurve = curve;
}

void TKelWaveItem::setTracerTime(double x)
{
    m_tracerTime = x;
}

void TKelWaveItem::setInterpolating(bool enabled)
{
    m_interpolating = enabled;
}

QPointF TKelWaveItem::tracerPosition() const
{
    if (m_itemType != EKelItemType::Tracer || !m_tracerCurve)
        return QPointF(0.0, 0.0);
    const auto* curve = dynamic_cast<const TKelWaveCurve*>(m_tracerCurve);
    double value = 0.0;
    // Outside the data sampleY gives the nearest end value, while x stays at the tracer time. An
    // empty curve or a NaN time puts the tracer at y = 0.
    if (!curve || !curve->sampleY(m_tracerTime, m_interpolating, value))
        value = 0.0;
    return QPointF(m_tracerTime, value);
}
