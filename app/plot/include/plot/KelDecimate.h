#pragma once

#include <QList>
#include <QVector>

#include <cfloat>
#include <limits>

// Pure functions on sample arrays (x increasing) that reduce a curve to one
// vertical extent per pixel column. Y values are kept in single precision.
// Minimum and maximum ignore NaN samples (a NaN is a gap, it never hides the
// samples beside it); a column or bucket of NaN only has NaN extremes.
namespace KelDecimate {

// A y value in single precision; beyond the float range it becomes infinite
// (never an out-of-range conversion).
inline float toSingle(double v)
{
    if (v > double(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (v < -double(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return float(v);
}

// One level of detail: per bucket of `stride` raw samples its first x and
// the minimum, maximum, first and last y. Bucket k covers raw samples
// k * stride up to min(sampleCount, (k + 1) * stride).
struct TLodLevel {
    int stride = 0; // 0: empty, unusable level
    int sampleCount = 0;
    QVector<double> x;
    QVector<float> minY;
    QVector<float> maxY;
    QVector<float> firstY;
    QVector<float> lastY;

    bool isUsable() const { return stride > 0 && minY.size() == x.size(); }
    int bucketCount() const { return x.size(); }
};

// Per pixel column: the extremes, first and last y of the samples that fell
// into it, and the index span [begin, end) of those samples (or buckets for
// decimateFromLod). A column with begin >= end received nothing.
struct TColumnResult {
    int columns = 0; // 0: empty result
    QVector<float> minY;
    QVector<float> maxY;
    QVector<float> firstY;
    QVector<float> lastY;
    QVector<int> begin;
    QVector<int> end;
};

// First index i with x[i] >= v (x.size() when none).
int lowerBound(const QVector<double>& x, double v);
// First index i with x[i] > v (x.size() when none).
int upperBound(const QVector<double>& x, double v);
// Number of samples with a <= x <= b; 0 when x is empty or not a <= b.
int countInRange(const QVector<double>& x, double a, double b);
// Level stride for `count` visible samples on `columns` pixel columns: 0
// (draw from the raw samples) up to 8 samples a column, else the smallest
// power of four above min(count / (2 * columns), 65535), at least 16.
int pickStride(int count, int columns);

// Extremes, first and last of y[start, end) in single precision; start < end.
void aggregateRange(const QVector<double>& y, int start, int end, float& min, float& max, float& first, float& last);

// Column decimation of the raw samples with lower <= x <= upper.
TColumnResult decimate(const QVector<double>& x, const QVector<double>& y, double lower, double upper, int columns);

TLodLevel buildLod(const QVector<double>& x, const QVector<double>& y, int stride);
// Folds the samples beyond level.sampleCount into the level (or cuts it back
// when the arrays became shorter).
void extendLod(TLodLevel& level, const QVector<double>& x, const QVector<double>& y);
// Drops the samples before index `removed` from a level whose stride divides
// `removed` (its buckets stay whole, only renumbered); returns false, changing
// nothing, for any other level.
bool dropLeadingSamples(TLodLevel& level, int removed);
// A coarser level from a finer one; empty unless `stride` is a larger
// multiple of the level's stride.
TLodLevel coarsenLod(const TLodLevel& level, int stride);

// Column decimation of one level's buckets, each bucket placed in the column
// of its first x. Cheap, but a bucket that reaches into the next column shows
// its extremes one column early; decimateExact does not.
TColumnResult decimateFromLod(const TLodLevel& level, double lower, double upper, int columns);

// The same result as decimate(x, y, lower, upper, columns), element for
// element, computed from a chain of levels instead of every sample: each
// column's extremes are gathered from the coarsest whole buckets inside it and
// at most a few raw samples at its edges. `chain` holds levels whose strides
// grow by whole factors (16, 64, 256, ...), all up to date with the arrays;
// without one, every sample of a column is read.
TColumnResult decimateExact(const QVector<double>& x, const QVector<double>& y, const QList<const TLodLevel*>& chain,
                            double lower, double upper, int columns);

// The samples of every pixel column: column c holds samples [begin[c],
// end[c]) of the first `count`; a column that holds none has begin = end =
// the end of the visible samples (as in decimate()). Found column by
// column, each end where the mean sample distance puts it, checked there.
struct TColumnSpans {
    int columns = 0; // 0: no column
    QVector<int> begin;
    QVector<int> end;
};
void columnSpans(const QVector<double>& x, int count, double lower, double upper, int columns, TColumnSpans& out);
// decimateExact's result from the spans of the x values: `out` is refilled
// (its arrays are kept when they hold enough room).
void decimateSpans(const QVector<double>& y, int count, const TColumnSpans& spans, const QList<const TLodLevel*>& chain,
                   TColumnResult& out);

} // namespace KelDecimate
