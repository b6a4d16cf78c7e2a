/*
 * Holds a grid of values with the x and y extents it covers and turns a value into a colour. The
 * grid must be sized before cells are set, because a cell outside the current size is dropped; new
 * cells are NaN, which marks them as having no value. A colour depends on where the value lies in
 * the value range, set directly or fitted to the cells, and then on the gradient. The setters only
 * store and ask for no repaint.
 */
#include "plot/TKelWaveColorMap.h"

#include "foundation/Logger.h"

#include <cmath>
#include <limits>

namespace {

// 16 Mi cells (128 MiB of values) is far beyond any scan grid; a larger
// request is a wrong argument, not a reason to exhaust memory.
const qint64 MAX_CELLS = qint64(1) << 24;
const double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

} // namespace

TKelWaveColorMap::TKelWaveColorMap() = default;

void TKelWaveColorMap::setGridSize(int nx, int ny)
{
    if (nx <= 0 || ny <= 0)
        return;
    // Widened before multiplying: 100000 x 100000 would overflow an int. Once this check has
    // passed, the int product given to fill() cannot overflow.
    if (qint64(nx) * ny > MAX_CELLS) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] setGridSize 网格过大 %1 x %2，忽略").arg(nx).arg(ny));
        return;
    }
    m_nx = nx;
    m_ny = ny;
    // Wipes all earlier values, even when the size stays the same.
    m_cells.fill(NO_VALUE, nx * ny);
}

void TKelWaveColorMap::setCell(int ix, int iy, double value)
{
    if (ix < 0 || ix >= m_nx || iy < 0 || iy >= m_ny)
        return;
    // Stored row by row: with m_nx = 4, cell (1, 2) is at index 1 + 2 * 4 = 9.
    m_cells[ix + iy * m_nx] = value;
}

double TKelWaveColorMap::cell(int ix, int iy) const
{
    if (ix < 0 || ix >= m_nx || iy < 0 || iy >= m_ny)
        return NO_VALUE;
    return m_cells[ix + iy * m_nx];
}

void TKelWaveColorMap::clearData()
{
    m_cells.fill(NO_VALUE);
}

int TKelWaveColorMap::gridNx() const
{
    return m_nx;
}

int TKelWaveColorMap::gridNy() const
{
    return m_ny;
}

void TKelWaveColorMap::setXRange(const TKelPlotRange& range)
{
    m_xExtent = range;
}

TKelPlotRange TKelWaveColorMap::xRange() const
{
    return m_xExtent;
}

void TKelWaveColorMap::setYRange(const TKelPlotRange& range)
{
    m_yExtent = range;
}

TKelPlotRange TKelWaveColorMap::yRange() const
{
    return m_yExtent;
}

void TKelWaveColorMap::setDataRange(const TKelPlotRange& range)
{
    m_valueRange = range;
}

TKelPlotRange TKelWaveColorMap::dataRange() const
{
    return m_valueRange;
}

void TKelWaveColorMap::rescaleDataRange()
{
    bool found = false;
    TKelPlotRange range;
    for (double v : qAsConst(m_cells)) {
        if (!std::isfinite(v))
            continue;
        if (!found) {
            range = {v, v};
            found = true;
        } else {
            range.lower = std::min(range.lower, v);
            range.upper = std::max(range.upper, v);
        }
    }
    // A grid without a finite value keeps the range it had.
    if (found)
        m_valueRange = range;
}

void TKelWaveColorMap::setGradient(EKelGradientPreset preset)
{
    m_gradient = preset;
}

void TKelWaveColorMap::setNaNColor(const QColor& color)
{
    m_nanColor = color;
}

void TKelWaveColorMap::setVisible(bool visible)
{
    m_visible = visible;
}

bool TKelWaveColorMap::isVisible() const
{
    return m_visible;
}

QColor TKelWaveColorMap::colorFor(double value) const
{
    // Tested first: every comparison with NaN is false, so it would otherwise end up as the lowest
    // colour.
    if (std::isnan(value))
        return m_nanColor;
    const double span = m_valueRange.upper - m_valueRange.lower;
    const bool grayscale = m_gradient == EKelGradientPreset::Grayscale;
    // An empty, reversed or NaN range gives the lowest colour instead of a division by zero.
    if (!(span > 0.0))
        return grayscale ? QColor(0, 0, 0) : QColor(0, 0, 100);
    const double t = (value - m_valueRange.lower) / span;
    if (!grayscale)
        return jetColor(t);
    if (t > 1.0)
        return QColor(255, 255, 255);
    if (!(t > 0.0))
        return QColor(0, 0, 0);
    const int g = int(t * 255.0 + 0.5);
    return QColor(g, g, g);
}

// Dark blue, blue, cyan, yellow, red, dark red; components truncated.
QColor TKelWaveColorMap::jetColor(double t) const
{
    if (!(t > 0.0))
        return QColor(0, 0, 100);
    if (t <= 0.15) {
        const double s = t / 0.15;
        return QColor(0, int(50 * s), int(100 + 155 * s));
    }
    if (t <= 0.35) {
        // Each segment starts at the colour where the one before ended. For t = 0.25, s is 0.5 and
        // green is int(152.5) = 152.
        const double s = (t - 0.15) / (0.35 - 0.15);
        return QColor(0, int(50 + 205 * s), 255);
    }
    if (t <= 0.65) {
        const double s = (t - 0.35) / (0.65 - 0.35);
        return QColor(int(255 * s), 255, int(255 - 255 * s));
    }
    if (t <= 0.85) {
        const double s = (t - 0.65) / (0.85 - 0.65);
        return QColor(255, int(255 - 225 * s), 0);
    }
    if (t <= 1.0) {
        const double s = (t - 0.85) / (1.0 - 0.85);
        return QColor(int(255 - 155 * s), int(30 - 30 * s), 0);
    }
    return QColor(100, 0, 0);
}
