#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace PlotPixels {

// Pixels far outside any device are pulled in to this distance: the raster
// engine cannot take infinite coordinates, and a line to a point a million
// pixels away looks the same as one to a point farther still.
const double PIXEL_LIMIT = 1e6;

// How many ticks the axes aim at.
const int X_TICK_TARGET = 8;
const int Y_TICK_TARGET = 6;

// A finite pixel, pulled in to PIXEL_LIMIT; NaN for a pixel of an infinite or
// NaN value, which is not drawn (a gap in a curve).
inline double limit(double p)
{
    return std::isfinite(p) ? std::clamp(p, -PIXEL_LIMIT, PIXEL_LIMIT) : std::nan("");
}

// The same for the end of a vertical bar: an infinite value reaches the edge.
inline double limitBarEnd(double p)
{
    return std::isnan(p) ? p : std::clamp(p, -PIXEL_LIMIT, PIXEL_LIMIT);
}

inline QPointF limit(const QPointF& p)
{
    return QPointF(limit(p.x()), limit(p.y()));
}

// A point can be drawn unless a coordinate is not a number.
inline bool isDrawable(const QPointF& p)
{
    return !std::isnan(p.x()) && !std::isnan(p.y());
}

} // namespace PlotPixels
