/*
 * Turns many values into a plot range: the values at the 1 % and 99 % ranks, widened by a tenth of
 * their distance on each side. of() selects them in a vector of its own, while ofSpans() reads the
 * values in place and, above copyLimit, counts them by the leading bits of an order-preserving key
 * before gathering only those near the ranks. Both paths finish in fromRanks(). Later passes rely
 * on the counts of earlier ones, so the spanned data must not change during a call.
 */
#include "waveform/PercentileRange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace PercentileRange {

namespace {

// 64 is a multiple of 16, so refining a key digit by digit ends at exactly 64 bits.
const int DIGIT_BITS = 16;
const int DIGITS = 1 << DIGIT_BITS;

// A double's bits turned so that unsigned order is numeric order (minus
// zero just below plus zero, which compare equal as doubles).
quint64 orderKey(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Negative doubles have larger bits the further they are from zero, so all bits are inverted;
    // the others get the top bit to lie above them. The leading 16 bits of -2, -1 and 1 become
    // 3FFF, 400F and BFF0.
    return (bits >> 63) ? ~bits : (bits | (quint64(1) << 63));
}

double fromOrderKey(quint64 key)
{
    const quint64 bits = (key >> 63) ? (key & ~(quint64(1) << 63)) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <class F>
void forEachFinite(const QVector<TValueSpan>& spans, F f)
{
    for (const TValueSpan& span : spans) {
        const double* p = span.data;
        for (qint64 i = 0; i < span.count; ++i, p += span.step) {
            const double v = *p;
            if (std::isfinite(v)) f(v);
        }
    }
}

// Whether a key starts with the top `bits` bits of `prefix`.
bool hasPrefix(quint64 key, quint64 prefix, int bits)
{
    // Zero bits are tested first because shifting a 64-bit value by 64 is undefined.
    return bits == 0 || (key >> (64 - bits)) == (prefix >> (64 - bits));
}

// The finite value of rank `rank` (0-based, ascending) among the `count`
// finite values whose keys start with the top `bits` bits of `prefix`.
double valueOfRank(const QVector<TValueSpan>& spans, quint64 prefix, int bits, qint64 rank, qint64 count,
                   qint64 gatherLimit)
{
    // Each round is one pass that fixes 16 more bits of the key. A value repeated more often than
    // gatherLimit still ends the loop, once all 64 bits are known. The rank must be below count,
    // or the walk over the digits leaves the table.
    while (bits < 64 && count > gatherLimit) {
        std::vector<qint64> counts(DIGITS, 0);
        const int shift = 64 - bits - DIGIT_BITS;
        forEachFinite(spans, [&](double v) {
            const quint64 key = orderKey(v);
            if (hasPrefix(key, prefix, bits)) ++counts[size_t((key >> shift) & (DIGITS - 1))];
        });
        // Counts of 3, 0, 5 and rank 4: the 3 are skipped, leaving rank 1, the 0 changes nothing,
        // and digit 2 is chosen with rank 1 inside it.
        int digit = 0;
        while (rank >= counts[size_t(digit)]) rank -= counts[size_t(digit++)];
        prefix |= quint64(digit) << shift;
        bits += DIGIT_BITS;
        count = counts[size_t(digit)];
    }
    if (bits == 64) return fromOrderKey(prefix); // every value of the prefix is this one
    std::vector<double> gathered;
    gathered.reserve(size_t(count));
    forEachFinite(spans, [&](double v) {
        if (hasPrefix(orderKey(v), prefix, bits)) gathered.push_back(v);
    });
    std::nth_element(gathered.begin(), gathered.begin() + rank, gathered.end());
    return gathered[size_t(rank)];
}

} // namespace

// Truncates: 250 values give ranks 2 and 247. Needs n of at least 1, since clamp requires its
// upper bound n - 1 not to be below 0.
qint64 lowerRank(qint64 n) { return std::clamp<qint64>(qint64(double(n) * 0.01), 0, n - 1); }

qint64 upperRank(qint64 n) { return std::clamp<qint64>(qint64(double(n) * 0.99), 0, n - 1); }

TKelPlotRange ofNone() { return {0.0, 100.0}; }

TKelPlotRange ofSingle(double v)
{
    // Near zero a tenth of the value would leave almost no width, hence the fixed range.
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
        // At least 1 on each side: a constant 5 gives 4 to 6, a constant 200 gives 180 to 220.
        return d < 1.0 ? TKelPlotRange{mid - 1.0, mid + 1.0} : TKelPlotRange{mid - d, mid + d};
    }
    // Ranks at 10 and 110 give a pad of 10 and the range 0 to 120.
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
    // Read out now: the selections below move the values these pointers refer to.
    const double lo = *smallest, hi = *largest;
    const qint64 lowRank = lowerRank(n), highRank = upperRank(n);
    std::nth_element(begin, begin + highRank, end);
    const double upperValue = begin[highRank];
    // The first selection left nothing greater before highRank, so the lower rank is sought in
    // that part alone.
    std::nth_element(begin, begin + lowRank, begin + highRank);
    const double lowerValue = lowRank == highRank ? upperValue : begin[lowRank];
    return fromRanks(lo, hi, lowerValue, upperValue);
}

TKelPlotRange ofSpans(const QVector<TValueSpan>& spans, const TSpanLimits& limits)
{
    qint64 total = 0;
    for (const TValueSpan& span : spans) total += std::max<qint64>(span.count, 0);
    // The total includes non-finite values, which of() removes. copyLimit has to fit an int, as
    // the reserve below casts to it.
    if (total <= limits.copyLimit) {
        QVector<double> values;
        values.reserve(int(total));
        for (const TValueSpan& span : spans) {
            const double* p = span.data;
            for (qint64 i = 0; i < span.count; ++i, p += span.step) values.append(*p);
        }
        return of(std::move(values));
    }
    // One pass: the count per leading digit, and the first smallest and the
    // last largest value, as of() finds them.
    std::vector<qint64> counts(DIGITS, 0);
    qint64 n = 0;
    double smallest = 0.0, largest = 0.0;
    forEachFinite(spans, [&](double v) {
        if (n == 0 || v < smallest) smallest = v;
        if (n == 0 || !(v < largest)) largest = v;
        ++n;
        ++counts[size_t(orderKey(v) >> (64 - DIGIT_BITS))];
    });
    if (n == 0) return ofNone();
    if (n == 1) return ofSingle(smallest);
    struct Rank {
        int digit = 0;
        qint64 within = 0; // the rank among the values of that leading digit
    };
    // The counts add up to n and both ranks are below n, so the walk stops inside the table.
    auto locate = [&](qint64 rank) {
        Rank r;
        while (rank >= counts[size_t(r.digit)]) rank -= counts[size_t(r.digit++)];
        r.within = rank;
        return r;
    };
    const Rank low = locate(lowerRank(n)), high = locate(upperRank(n));
    const qint64 lowCount = counts[size_t(low.digit)], highCount = counts[size_t(high.digit)];
    const int shift = 64 - DIGIT_BITS;
    double lowerValue, upperValue;
    if (lowCount <= limits.gatherLimit && highCount <= limits.gatherLimit) {
        // Both ranks from one more pass.
        std::vector<double> lows, highs;
        lows.reserve(size_t(lowCount));
        // When both ranks share a leading digit, one set serves both and highs stays empty.
        if (high.digit != low.digit) highs.reserve(size_t(highCount));
        forEachFinite(spans, [&](double v) {
            const int digit = int(orderKey(v) >> shift);
            if (digit == low.digit) lows.push_back(v);
            else if (digit == high.digit) highs.push_back(v);
        });
        std::vector<double>& upperSet = high.digit == low.digit ? lows : highs;
        // The upper value is copied out before the second selection, which may reorder the same
        // vector.
        std::nth_element(upperSet.begin(), upperSet.begin() + high.within, upperSet.end());
        upperValue = upperSet[size_t(high.within)];
        std::nth_element(lows.begin(), lows.begin() + low.within, lows.end());
        lowerValue = lows[size_t(low.within)];
    } else {
        // The first pass already fixed the leading digit, so each search starts with 16 known bits
        // and a rank counted within that digit.
        lowerValue = valueOfRank(spans, quint64(low.digit) << shift, DIGIT_BITS, low.within, lowCount, limits.gatherLimit);
        upperValue =
            valueOfRank(spans, quint64(high.digit) << shift, DIGIT_BITS, high.within, highCount, limits.gatherLimit);
    }
    return fromRanks(smallest, largest, lowerValue, upperValue);
}

} // namespace PercentileRange
