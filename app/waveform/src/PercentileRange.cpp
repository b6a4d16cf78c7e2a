#include "waveform/PercentileRange.h"

#include <algorithm>
#include <cmath>

namespace PercentileRange {

qint64 lowerRank(qint64 n) { return std::clamp<qint64>(qint64(double(n) * 0.01), 0, n - 1); }

qint64 upperRank(qint64 n) { return std::clamp<qint64>(qint64(double(n) * 0.99), 0, n - 1); }

TKelPlotRange ofNone() { return {0.0, 100.0}; }

TKelPlotRange ofSingle(double v)
{
    if (std::fabs(v) < 1e-9) return {-1.0, 1.0};
    const double d = 0.1 * std::fabs(v);
    return {v - d, v + d};
}

TKelPlotRange fromRanks(double smallest, double largest, double lowerValue, double upperValue)
{
    const double mid = (smallest + largest) / 2.0;
    if (upperValue - lowerValue < 1e-9) {
        if (std::fabs(mid) < 1e-9) return {-1.0, 1.0};
        const double d = 0.1 * std::fabs(mid);
        return d < 1.0 ? TKelPlotRange{mid - 1.0, mid + 1.0} : TKelPlotRange{mid - d, mid + d};
    }
    const double pad = 0.1 * (upperValue - lowerValue);
    const TKelPlotRange range{lowerValue - pad, upperValue + pad};
    if (range.lower < range.upper) return range;
    const double w = std::max(1.0, 0.1 * std::fabs(mid));
    return {mid - w, mid + w};
}

TKelPlotRange of(QVector<double> values)
{
    // Selection instead of a sort: the same two order statistics in linear time.
    double* begin = values.data();
    double* end = std::remove_if(begin, begin + values.size(), [](double v) { return !std::isfinite(v); });
    const qint64 n = end - begin;
    if (n == 0) return ofNone();
    if (n == 1) return ofSingle(begin[0]);
    const auto [smallest, largest] = std::minmax_element(begin, end);
    const double lo = *smallest, hi = *largest;
    const qint64 lowRank = lowerRank(n), highRank = upperRank(n);
    std::nth_element(begin, begin + highRank, end);
    const double upperValue = begin[highRank];
    std::nth_element(begin, begin + lowRank, begin + highRank);
    const double lowerValue = lowRank == highRank ? upperValue : begin[lowRank];
    return fromRanks(lo, hi, lowerValue, upperValue);
}

} // namespace PercentileRange
