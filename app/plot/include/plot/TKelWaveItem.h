#pragma once

#include "plot/TKelPlotView.h"

#include <QBrush>

class TKelWavePlot;

// A decoration of the wave plot. Created only by TKelWavePlot::addItem, which
// owns it; the setters only store (the caller calls the plot's replot).
// Line: position, orientation and, once it has one, the end point; Rect: the
// rectangle; Text: position and text; Arrow: position and end point; Tracer:
// its curve, x and interpolation.
class TKelWaveItem : public TKelPlotItem {
public:
    TKelWaveItem(EKelItemType type, const TKelWavePlot* plot);

    EKelItemType type() const override;
    void setVisible(bool visible) override;
    void setPen(const QColor& color, double width, Qt::PenStyle style) override;
    void setBrush(const QColor& color) override;
    void setPosition(double x, EKelCoordType xType, double y, EKelCoordType yType) override;
    void setEndPoint(double x, EKelCoordType xType, double y, EKelCoordType yType) override;
    void setOrientation(EKelItemOrientation orientation) override;
    void setRect(const QRectF& rect) override;
    void setText(const QString& text) override;
    // Only a curve of the same plot: the plot clears it when the curve goes.
    void setTracerCurve(TKelPlotCurve* curve) override;
    void setTracerTime(double x) override;
    void setInterpolating(bool enabled) override;
    QPointF tracerPosition() const override;

    bool isVisible() const { return m_visible; }
    QPen pen() const { return m_pen; }
    QBrush brush() const { return m_brush; }
    bool hasEnd() const { return m_hasEnd; }
    EKelItemOrientation orientation() const { return m_orientation; }
    double posX() const { return m_posX; }
    double posY() const { return m_posY; }
    EKelCoordType posXType() const { return m_posXType; }
    EKelCoordType posYType() const { return m_posYType; }
    double endX() const { return m_endX; }
    double endY() const { return m_endY; }
    EKelCoordType endXType() const { return m_endXType; }
    EKelCoordType endYType() const { return m_endYType; }
    QRectF rect() const { return m_rect; }
    QString text() const { return m_text; }
    TKelPlotCurve* tracerCurve() const { return m_tracerCurve; }
    double tracerTime() const { return m_tracerTime; }
    bool isInterpolating() const { return m_interpolating; }

private:
    const TKelWavePlot* m_plot;
    EKelItemType m_itemType;
    bool m_visible = true;
    QPen m_pen;
    QBrush m_brush;
    bool m_hasEnd = false;
    EKelItemOrientation m_orientation = EKelItemOrientation::Vertical;
    double m_posX = 0.0, m_posY = 0.0;
    EKelCoordType m_posXType = EKelCoordType::Plot, m_posYType = EKelCoordType::Plot;
    double m_endX = 0.0, m_endY = 0.0;
    EKelCoordType m_endXType = EKelCoordType::Plot, m_endYType = EKelCoordType::Plot;
    QRectF m_rect;
    QString m_text;
    TKelPlotCurve* m_tracerCurve = nullptr; // not owned
    double m_tracerTime = 0.0;
    bool m_interpolating = true;
};
