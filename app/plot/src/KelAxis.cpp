#include "plot/KelAxis.h"

#include <QDateTime>

#include <cmath>

namespace KelAxis {

namespace {

const double TWO_DAYS_S = 172800.0;
// Beyond this a time stamp in seconds is no date QDateTime can show.
const double LARGEST_DATE_S = 1e13;

} // namespace

double coordToPixel(double v, const TKelPlotRange& r, double p0, double p1)
{
    if (!r.isUsable() || p0 == p1)
        return p0;
    return p0 + (v - r.lower) / (r.upper - r.lower) * (p1 - p0);
}

double pixelToCoord(double p, const TKelPlotRange& r, double p0, double p1)
{
    if (!r.isUsable() || p1 - p0 == 0.0)
        return r.lower;
    return r.lower + (p - p0) / (p1 - p0) * (r.upper - r.lower);
}

QString formatTickValue(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QList<TTick> niceTicks(const TKelPlotRange& r, int target)
{
    if (!r.isUsable() || target <= 0)
        return {};
    const double raw = (r.upper - r.lower) / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    double step = magnitude * 10.0;
    if (f < 1.5)
        step = magnitude;
    else if (f < 3.5)
        step = magnitude * 2.0;
    else if (f < 7.5)
        step = magnitude * 5.0;
    if (!(step > 0.0) || !std::isfinite(step))
        return {};
    const int decimals = int(std::ceil(-std::log10(step) - 1e-9));
    const int digits = std::max(decimals, 0);
    const double first = std::ceil(r.lower / step);
    const double count = std::floor((r.upper - first * step) / step + 1e-9);
    // A range far from zero compared with its span gives no usable steps.
    if (!std::isfinite(first * step) || !std::isfinite(count))
        return {};

    QList<TTick> ticks;
    for (double i = 0; i <= count; i += 1.0) {
        double value = i * step + first * step;
        if (std::fabs(value) < step * 1e-9)
            value = 0.0; // no "-0.0" label from rounding
        ticks.append({value, formatTickValue(value, digits)});
        if (ticks.size() > target + 2)
            break;
    }
    return ticks;
}

QString dateTimeTickLabel(double seconds, double span)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > LARGEST_DATE_S)
        return QString();
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(std::trunc(seconds)), Qt::LocalTime);
    return time.toString(span > TWO_DAYS_S ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss"));
}

} // namespace KelAxis
