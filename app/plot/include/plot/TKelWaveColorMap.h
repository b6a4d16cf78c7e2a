#pragma once

#include "plot/TKelPlotView.h"

#include <QColor>
#include <QVector>

// The colour map of the wave plot: nx x ny cells over an x and y extent,
// drawn behind the curves. Created only by TKelWavePlot::colorMap, which owns
// it; the setters only store.
class TKelWaveColorMap : public TKelPlotColorMap {
public:
    TKelWaveColorMap();

    void setGridSize(int nx, int ny) override;
    void setCell(int ix, int iy, double value) override;
    double cell(int ix, int iy) const override;
    void clearData() override;
    int gridNx() const override;
    int gridNy() const override;
    void setXRange(const TKelPlotRange& range) override;
    TKelPlotRange xRange() const override;
    void setYRange(const TKelPlotRange& range) override;
    TKelPlotRange yRange() const override;
    void setDataRange(const TKelPlotRange& range) override;
    TKelPlotRange dataRange() const override;
    void rescaleDataRange() override;
    void setGradient(EKelGradientPreset preset) override;
    void setNaNColor(const QColor& color) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;

    // The opaque colour of a value on the gradient; the NaN colour for NaN.
    QColor colorFor(double value) const;

private:
    QColor jetColor(double t) const;

    int m_nx = 0;
    int m_ny = 0;
    QVector<double> m_cells; // cell (ix, iy) at ix + iy * nx
    TKelPlotRange m_xExtent{0.0, 5.0};
    TKelPlotRange m_yExtent{0.0, 5.0};
    TKelPlotRange m_valueRange{0.0, 1.0};
    EKelGradientPreset m_gradient = EKelGradientPreset::Jet;
    QColor m_nanColor = QColor(Qt::transparent);
    bool m_visible = true;
};
