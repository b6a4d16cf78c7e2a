#pragma once

#include "plot/KelPlotTypes.h"

#include <QVector>
#include <QtGlobal>

// The y range that leaves out the extreme values of a set: the values at the
// 1st and 99th percentile ranks, padded by a tenth of their distance, with
// fixed answers for no value, one value and flat data. Only finite values
// count: a NaN (a gap in the measurement) has no place in an order, and an
// infinite bound would leave an axis nothing can be drawn on.
namespace PercentileRange {

// Rank (0-based, in ascending order) of the lower and the upper percentile
// value among n >= 1 values.
qint64 lowerRank(qint64 n);
qint64 upperRank(qint64 n);

// The range of n >= 2 values from their smallest and largest value and the
// values at lowerRank(n) and upperRank(n).
TKelPlotRange fromRanks(double smallest, double largest, double lowerValue, double upperValue);
// The range of a single value.
TKelPlotRange ofSingle(double value);
// The range of no value.
TKelPlotRange ofNone();

// The range of the finite values among `values` (the argument is used as
// scratch space: pass a copy you no longer need).
TKelPlotRange of(QVector<double> values);

// Values read in place: `count` doubles from `data`, `step` doubles apart.
struct TValueSpan {
    const double* data = nullptr;
    qint64 count = 0;
    int step = 1;
};
// When ofSpans copies: up to `copyLimit` values it copies them all and
// orders them as of() does; past it, it gathers the values that share the
// leading bits of a rank once at most `gatherLimit` of them do.
struct TSpanLimits {
    qint64 copyLimit = qint64(1) << 20;
    qint64 gatherLimit = qint64(1) << 20;
};
// The same range as of() for the values of the spans, in span order. Many
// values are not copied: the two order statistics are found by their bits,
// 16 at a time (a count per prefix in one pass over the values), and only
// the values that share the prefix of a rank are gathered and ordered.
TKelPlotRange ofSpans(const QVector<TValueSpan>& spans, const TSpanLimits& limits = TSpanLimits());

} // namespace PercentileRange
