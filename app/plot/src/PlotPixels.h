#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace PlotPixels {

// Pixels far outside any device are pulled in to this distance: the raster
// engine cannot take infinite coordinates, and a line to a point a million
// pixels away looks the same as one to a point farther still.
const double PIXEL_LIMIT = 1e6;

inline double limit(double p)
{
    return std::isnan(p) ? p : std::clamp(p, -PIXEL_LIMIT, PIXEL_LIMIT);
}

inline QPointF limit(const QPointF& p)
{
    return QPointF(limit(p.x()), limit(p.y()));
}

// A point can be drawn unless a coordinate is not a number (a NaN sample is
// a gap in the curve).
inline bool isDrawable(const QPointF& p)
{
    return !std::isnan(p.x()) && !std::isnan(p.y());
}

} // namespace PlotPixels
