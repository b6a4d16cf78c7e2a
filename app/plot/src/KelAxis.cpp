#include "plot/KelAxis.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace KelAxis {

namespace {

const double TWO_DAYS_S = 172800.0;
// Beyond this a time stamp in seconds is no date QDateTime can show.
const double LARGEST_DATE_S = 1e13;
// Ticks of an axis whose largest value reaches LARGE_VALUE, or stays below
// SMALL_VALUE, are written with an exponent: fixed-point labels there run to
// a dozen digits and more.
const double LARGE_VALUE = 1e13;
const double SMALL_VALUE = 1e-4;
// Mantissa digits beyond these are noise of a double.
const int MOST_MANTISSA_DECIMALS = 16;

int decimalExponent(double v)
{
    return int(std::floor(std::log10(std::fabs(v))));
}

bool wantsExponent(const QList<double>& values)
{
    double largest = 0.0;
    for (double v : values)
        largest = std::max(largest, std::fabs(v));
    return largest >= LARGE_VALUE || (largest > 0.0 && largest < SMALL_VALUE);
}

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

QString formatTickExponent(double v, int stepExponent)
{
    if (v == 0.0 || !std::isfinite(v))
        return QString::number(v, 'f', 0);
    int exponent = decimalExponent(v);
    for (int pass = 0; pass < 2; ++pass) {
        const int decimals = std::clamp(exponent - stepExponent, 0, MOST_MANTISSA_DECIMALS);
        const QString mantissa = QString::number(v / std::pow(10.0, exponent), 'f', decimals);
        // Rounding may carry the mantissa to 10 (9.96 with one digit): one power up.
        if (std::fabs(mantissa.toDouble()) < 10.0 || pass == 1)
            return mantissa + QLatin1Char('e') + QString::number(exponent);
        ++exponent;
    }
    return QString();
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

    QList<double> values;
    for (double i = 0; i <= count; i += 1.0) {
        double value = i * step + first * step;
        if (std::fabs(value) < step * 1e-9)
            value = 0.0; // no "-0.0" label from rounding
        values.append(value);
        if (values.size() > target + 2)
            break;
    }
    const bool exponent = wantsExponent(values);
    const int stepExponent = decimalExponent(step);
    QList<TTick> ticks;
    for (double value : values)
        ticks.append({value, exponent ? formatTickExponent(value, stepExponent) : formatTickValue(value, digits)});
    return ticks;
}

QString dateTimeTickLabel(double seconds, double span)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > LARGEST_DATE_S)
        return QString();
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(std::trunc(seconds)), Qt::LocalTime);
    return time.toString(span > TWO_DAYS_S ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss"));
}

void keepLastLabelInside(QList<QRectF>& extents, double right, double gap)
{
    if (extents.isEmpty() || extents.last().right() <= right)
        return;
    QRectF& last = extents.last();
    last.moveRight(right);
    if (extents.size() > 1 && last.left() < extents[extents.size() - 2].right() + gap)
        last = QRectF();
}

} // namespace KelAxis
