#pragma once

#include "plot/KelPlotTypes.h"

#include <QList>
#include <QRectF>
#include <QString>

// Axis arithmetic of the wave plot.
namespace KelAxis {

struct TTick {
    double value = 0.0;
    QString label;
};

// Pixel of v on a span from p0 (range lower) to p1 (range upper); p0 when the
// range is not usable or p0 equals p1. Not clipped.
double coordToPixel(double v, const TKelPlotRange& r, double p0, double p1);
// The inverse; r.lower when the range is not usable or p0 equals p1.
double pixelToCoord(double p, const TKelPlotRange& r, double p0, double p1);
// v in fixed-point notation with `decimals` digits after the point.
QString formatTickValue(double v, int decimals);
// v as mantissa and decimal exponent ("1.7e18", "-2.5e-10", "0"), with as
// many mantissa digits as a step of 10^stepExponent needs.
QString formatTickExponent(double v, int stepExponent);
// Ticks on a 1-2-5 grid of about `target` steps; never more than target + 3,
// none for an unusable range or a target below 1. Labels are fixed-point;
// an axis whose values reach 1e13, or all stay below 1e-4, is labelled in
// exponent form.
QList<TTick> niceTicks(const TKelPlotRange& r, int target);
// A date-time tick label: x as seconds since 1970-01-01 UTC in local time,
// "MM-dd HH:mm" when the visible span is above two days, else "HH:mm:ss".
QString dateTimeTickLabel(double seconds, double span);

// Keeps the last of a row of label extents (left to right, apart from each
// other) from running past `right`: it moves left to end there, or, when it
// would then come nearer than `gap` to the label before it, it is left out
// and becomes a null rectangle. The others are not touched.
void keepLastLabelInside(QList<QRectF>& extents, double right, double gap);

} // namespace KelAxis
