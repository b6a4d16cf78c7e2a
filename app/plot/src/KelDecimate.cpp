#include "plot/KelDecimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace KelDecimate {

namespace {

const float NO_VALUE = std::numeric_limits<float>::quiet_NaN();

// Running extremes that skip NaN: a NaN never replaces a value, and a value
// always replaces a NaN.
inline void foldMin(float& current, float v)
{
    if (v < current || std::isnan(current))
        current = v;
}

inline void foldMax(float& current, float v)
{
    if (v > current || std::isnan(current))
        current = v;
}

// Pixel column of an x; truncated toward zero, limited to the columns. Written
// so that a NaN lands in column 0 instead of reaching an int conversion.
inline int columnOf(double x, double lower, double scale, int columns)
{
    const double c = (x - lower) * scale;
    if (!(c > 0.0))
        return 0;
    if (c >= double(columns))
        return columns - 1;
    return int(c);
}

TColumnResult emptyColumns(int columns, int fill)
{
    TColumnResult result;
    result.columns = columns;
    result.minY.fill(0.0f, columns);
    result.maxY.fill(0.0f, columns);
    result.firstY.fill(0.0f, columns);
    result.lastY.fill(0.0f, columns);
    result.begin.fill(fill, columns);
    result.end.fill(fill, columns);
    return result;
}

// Fills a column result from items (samples or buckets) in index order: an
// item in a new column closes the previous one, an item in the same column
// widens its extremes, every item becomes its column's last value.
class ColumnWriter {
public:
    explicit ColumnWriter(TColumnResult& result) : m_result(result) {}

    void add(int column, int index, float first, float min, float max, float last)
    {
        if (column != m_current) {
            close(index);
            m_result.begin[column] = index;
            m_result.firstY[column] = first;
            m_min = min;
            m_max = max;
            m_current = column;
        } else {
            foldMin(m_min, min);
            foldMax(m_max, max);
        }
        m_result.lastY[column] = last;
    }

    void close(int end)
    {
        if (m_current < 0)
            return;
        m_result.minY[m_current] = m_min;
        m_result.maxY[m_current] = m_max;
        m_result.end[m_current] = end;
    }

private:
    TColumnResult& m_result;
    int m_current = -1;
    float m_min = 0.0f;
    float m_max = 0.0f;
};

bool isConsistent(const TLodLevel& level)
{
    const int nb = level.x.size();
    return level.isUsable() && level.maxY.size() == nb && level.firstY.size() == nb && level.lastY.size() == nb;
}

int bucketsFor(int samples, int stride)
{
    return int((qint64(samples) + stride - 1) / stride);
}

void appendBucket(TLodLevel& level, const QVector<double>& x, const QVector<double>& y, int start, int end)
{
    float mn, mx, first, last;
    aggregateRange(y, start, end, mn, mx, first, last);
    level.x.append(x[start]);
    level.minY.append(mn);
    level.maxY.append(mx);
    level.firstY.append(first);
    level.lastY.append(last);
}

// Extremes of y[start, end) (start < end) in single precision, NaN skipped:
// the extremes of the doubles, converted once (the conversion keeps the
// order); NaN when every sample is NaN.
void rawExtremes(const double* y, int start, int end, float& mn, float& mx)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    int i = start;
#ifdef __SSE2__
    // Two samples a step: minpd(v, lo) is "v < lo ? v : lo" and maxpd(v, hi)
    // "v > hi ? v : hi" in each lane, the same selections as below. The last
    // pair ends at `end` and may take a sample of the pair before again,
    // which changes no extreme: columns of 13 and of 14 samples then take as
    // many steps, and the loop's end is foreseen.
    if (end - start >= 2) {
        __m128d lo2 = _mm_set1_pd(lo);
        __m128d hi2 = _mm_set1_pd(hi);
        for (; i + 2 < end; i += 2) {
            const __m128d v = _mm_loadu_pd(y + i);
            lo2 = _mm_min_pd(v, lo2);
            hi2 = _mm_max_pd(v, hi2);
        }
        const __m128d v = _mm_loadu_pd(y + end - 2);
        lo2 = _mm_min_pd(v, lo2);
        hi2 = _mm_max_pd(v, hi2);
        double lanes[2];
        _mm_storeu_pd(lanes, lo2);
        lo = lanes[1] < lanes[0] ? lanes[1] : lanes[0];
        _mm_storeu_pd(lanes, hi2);
        hi = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
        i = end;
    }
#endif
    for (; i < end; ++i) {
        const double v = y[i];
        lo = v < lo ? v : lo; // a NaN compares false and is passed over
        hi = v > hi ? v : hi;
    }
    if (lo > hi) { // only NaN (a value, even an infinite one, leaves lo <= hi)
        mn = mx = NO_VALUE;
        return;
    }
    mn = toSingle(lo);
    mx = toSingle(hi);
}

// Extremes of y[start, end) from the coarsest whole buckets of the chain that
// fit, and raw samples where none does.
void chainExtremes(const double* y, const QList<const TLodLevel*>& chain, int count, int start, int end, float& mn,
                   float& mx)
{
    const int finest = chain.isEmpty() ? 0 : chain.first()->stride;
    if (finest == 0 || end - start < 2 * finest) {
        rawExtremes(y, start, end, mn, mx);
        return;
    }
    mn = NO_VALUE;
    mx = NO_VALUE;
    auto foldRaw = [&](int a, int b) {
        if (a >= b)
            return;
        float rawMin, rawMax;
        rawExtremes(y, a, b, rawMin, rawMax);
        foldMin(mn, rawMin);
        foldMax(mx, rawMax);
    };
    // Raw samples up to the first bucket boundary, whole buckets from the
    // coarsest level that fits, and raw samples where none fits any more.
    int i = int(std::min<qint64>(end, (qint64(start) + finest - 1) / finest * finest));
    foldRaw(start, i);
    while (i < end) {
        const TLodLevel* use = nullptr;
        int next = i;
        for (int j = chain.size() - 1; j >= 0; --j) {
            const int stride = chain[j]->stride;
            if (i % stride != 0)
                continue;
            const int bucketEnd = int(std::min<qint64>(count, qint64(i) + stride));
            if (bucketEnd <= end) {
                use = chain[j];
                next = bucketEnd;
                break;
            }
        }
        if (!use)
            break;
        const int k = i / use->stride;
        foldMin(mn, use->minY[k]);
        foldMax(mx, use->maxY[k]);
        i = next;
    }
    foldRaw(i, end);
}

// Arrays of `columns` elements holding `value`, their room kept.
template <class T>
void refill(QVector<T>& v, int columns, T value)
{
    if (v.size() != columns)
        v.resize(columns);
    std::fill(v.begin(), v.end(), value);
}

// One past the last sample of column c, which begins at `start`: the first
// index in (start, stop) whose column is above c, else stop. The columns of
// an ascending x never decrease. Looked for at `guess` and a few samples
// around it first, then by bisection.
int columnEnd(const double* x, int start, int stop, int c, int guess, double lower, double scale, int columns)
{
    auto above = [&](int i) { return columnOf(x[i], lower, scale, columns) > c; };
    int lo = start + 1; // the end lies in [lo, hi]
    int hi = stop;
    const int near = 3;
    const int at = std::clamp(guess, lo, hi);
    if (at < hi) {
        if (above(at)) {
            hi = at;
            for (int k = 0; k < near && hi > lo; ++k) {
                if (!above(hi - 1))
                    return hi;
                --hi;
            }
        } else {
            lo = at + 1;
            for (int k = 0; k < near && lo < hi; ++k) {
                if (above(lo))
                    return lo;
                ++lo;
            }
        }
    }
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (above(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

bool isChainFor(const QList<const TLodLevel*>& chain, int count)
{
    if (chain.isEmpty())
        return false;
    for (const TLodLevel* level : chain) {
        if (!level || !isConsistent(*level) || level->sampleCount != count ||
            level->bucketCount() != bucketsFor(count, level->stride))
            return false;
    }
    return true;
}

} // namespace

int lowerBound(const QVector<double>& x, double v)
{
    return int(std::lower_bound(x.cbegin(), x.cend(), v) - x.cbegin());
}

int upperBound(const QVector<double>& x, double v)
{
    return int(std::upper_bound(x.cbegin(), x.cend(), v) - x.cbegin());
}

int countInRange(const QVector<double>& x, double a, double b)
{
    if (x.isEmpty() || !(a <= b))
        return 0;
    return upperBound(x, b) - lowerBound(x, a);
}

int pickStride(int count, int columns)
{
    if (columns <= 0 || qint64(columns) * 8 >= count)
        return 0;
    const qint64 q = count / (2 * qint64(columns));
    const qint64 cap = std::min<qint64>(q, 65535);
    int stride = 4;
    while (stride <= cap)
        stride *= 4;
    return stride;
}

void aggregateRange(const QVector<double>& y, int start, int end, float& min, float& max, float& first, float& last)
{
    first = min = max = last = toSingle(y[start]);
    for (int i = start + 1; i < end; ++i) {
        const float v = toSingle(y[i]);
        foldMin(min, v);
        foldMax(max, v);
        last = v;
    }
}

TColumnResult decimate(const QVector<double>& x, const QVector<double>& y, double lower, double upper, int columns)
{
    if (columns <= 0 || x.isEmpty() || !(lower < upper))
        return {};
    const int lo = lowerBound(x, lower);
    const int stop = std::min({y.size(), x.size(), upperBound(x, upper)});
    TColumnResult result = emptyColumns(columns, stop);
    const double scale = columns / (upper - lower);
    ColumnWriter writer(result);
    for (int i = lo; i < stop; ++i) {
        const float v = toSingle(y[i]);
        writer.add(columnOf(x[i], lower, scale, columns), i, v, v, v, v);
    }
    writer.close(stop);
    return result;
}

TLodLevel buildLod(const QVector<double>& x, const QVector<double>& y, int stride)
{
    TLodLevel level;
    if (stride <= 0 || x.isEmpty())
        return level;
    level.stride = stride;
    const int n = std::min(x.size(), y.size());
    const int buckets = bucketsFor(n, stride);
    level.x.reserve(buckets);
    level.minY.reserve(buckets);
    level.maxY.reserve(buckets);
    level.firstY.reserve(buckets);
    level.lastY.reserve(buckets);
    for (qint64 start = 0; start < n; start += stride)
        appendBucket(level, x, y, int(start), int(std::min<qint64>(n, start + stride)));
    level.sampleCount = n;
    return level;
}

void extendLod(TLodLevel& level, const QVector<double>& x, const QVector<double>& y)
{
    if (!isConsistent(level))
        return;
    const int n = std::min(x.size(), y.size());
    const int s = level.sampleCount;
    if (s < n) {
        const int partialStart = level.stride * (s / level.stride);
        const int partial = s / level.stride;
        if (partialStart < s && partial < level.bucketCount()) {
            const int end = int(std::min<qint64>(n, qint64(partialStart) + level.stride));
            float first;
            aggregateRange(y, partialStart, end, level.minY[partial], level.maxY[partial], first, level.lastY[partial]);
            level.firstY[partial] = first;
            level.sampleCount = end;
        }
        while (level.sampleCount < n) {
            const int start = level.sampleCount;
            const int end = int(std::min<qint64>(n, qint64(start) + level.stride));
            appendBucket(level, x, y, start, end);
            level.sampleCount = end;
        }
    } else if (n < s) {
        level.sampleCount = n;
        const int buckets = bucketsFor(n, level.stride);
        level.x.resize(buckets);
        level.minY.resize(buckets);
        level.maxY.resize(buckets);
        level.firstY.resize(buckets);
        level.lastY.resize(buckets);
    }
}

bool dropLeadingSamples(TLodLevel& level, int removed)
{
    if (!isConsistent(level) || removed < 0 || removed % level.stride != 0 || removed > level.sampleCount)
        return false;
    const int buckets = removed / level.stride;
    level.x.remove(0, buckets);
    level.minY.remove(0, buckets);
    level.maxY.remove(0, buckets);
    level.firstY.remove(0, buckets);
    level.lastY.remove(0, buckets);
    level.sampleCount -= removed;
    return true;
}

TLodLevel coarsenLod(const TLodLevel& level, int stride)
{
    if (!isConsistent(level) || level.stride >= stride || stride % level.stride != 0)
        return {};
    const int factor = stride / level.stride;
    const int buckets = bucketsFor(level.sampleCount, stride);
    if (buckets == 0)
        return {};
    TLodLevel coarse;
    coarse.stride = stride;
    coarse.sampleCount = level.sampleCount;
    const int oldCount = level.bucketCount();
    for (int j = 0; j < buckets; ++j) {
        const int first = int(qint64(j) * factor);
        if (first >= oldCount)
            break;
        const int last = int(std::min<qint64>(oldCount, qint64(first) + factor)) - 1;
        float mn = NO_VALUE, mx = NO_VALUE;
        for (int k = first; k <= last; ++k) {
            foldMin(mn, level.minY[k]);
            foldMax(mx, level.maxY[k]);
        }
        coarse.x.append(level.x[first]);
        coarse.minY.append(mn);
        coarse.maxY.append(mx);
        coarse.firstY.append(level.firstY[first]);
        coarse.lastY.append(level.lastY[last]);
    }
    return coarse;
}

TColumnResult decimateFromLod(const TLodLevel& level, double lower, double upper, int columns)
{
    if (columns <= 0 || !isConsistent(level) || !(lower < upper))
        return {};
    const int nb = level.bucketCount();
    TColumnResult result = emptyColumns(columns, nb);
    const int first = std::max(upperBound(level.x, lower) - 1, 0);
    const int stop = std::min(nb, upperBound(level.x, upper));
    const double scale = columns / (upper - lower);
    ColumnWriter writer(result);
    for (int b = first; b < stop; ++b)
        writer.add(columnOf(level.x[b], lower, scale, columns), b, level.firstY[b], level.minY[b], level.maxY[b],
                   level.lastY[b]);
    writer.close(stop);
    return result;
}

void columnSpans(const QVector<double>& x, int count, double lower, double upper, int columns, TColumnSpans& out)
{
    if (columns <= 0 || count <= 0 || x.isEmpty() || !(lower < upper)) {
        out.columns = 0;
        out.begin.clear();
        out.end.clear();
        return;
    }
    const int n = std::min(count, x.size());
    const int stop = std::min(n, upperBound(x, upper));
    out.columns = columns;
    refill(out.begin, columns, stop);
    refill(out.end, columns, stop);
    const double* px = x.constData();
    const double scale = columns / (upper - lower);
    int start = lowerBound(x, lower);
    // Where the next column probably ends: its upper edge over the mean
    // distance of the visible samples.
    const double spacing = stop - start > 1 ? (px[stop - 1] - px[start]) / (stop - 1 - start) : 0.0;
    int* begin = out.begin.data();
    int* end = out.end.data();
    while (start < stop) {
        const int c = columnOf(px[start], lower, scale, columns);
        int guess = stop;
        if (spacing > 0) {
            const double samples = (lower + (c + 1) / scale - px[start]) / spacing;
            if (samples >= 0 && samples < double(stop - start))
                guess = start + 1 + int(samples);
        }
        const int finish = columnEnd(px, start, stop, c, guess, lower, scale, columns);
        begin[c] = start;
        end[c] = finish;
        start = finish;
    }
}

void decimateSpans(const QVector<double>& y, int count, const TColumnSpans& spans, const QList<const TLodLevel*>& chain,
                   TColumnResult& out)
{
    const int columns = spans.columns;
    out.columns = columns;
    refill(out.minY, columns, 0.0f);
    refill(out.maxY, columns, 0.0f);
    refill(out.firstY, columns, 0.0f);
    refill(out.lastY, columns, 0.0f);
    out.begin = spans.begin;
    out.end = spans.end;
    if (columns <= 0)
        return;
    const int n = std::min(count, y.size());
    const QList<const TLodLevel*> usable = isChainFor(chain, n) ? chain : QList<const TLodLevel*>();
    const double* py = y.constData();
    for (int c = 0; c < columns; ++c) {
        const int b = spans.begin[c], e = std::min(spans.end[c], n);
        if (b >= e)
            continue;
        out.firstY[c] = toSingle(py[b]);
        out.lastY[c] = toSingle(py[e - 1]);
        chainExtremes(py, usable, n, b, e, out.minY[c], out.maxY[c]);
    }
}

TColumnResult decimateExact(const QVector<double>& x, const QVector<double>& y, const QList<const TLodLevel*>& chain,
                            double lower, double upper, int columns)
{
    if (columns <= 0 || x.isEmpty() || !(lower < upper))
        return {};
    const int n = std::min(x.size(), y.size());
    TColumnSpans spans;
    columnSpans(x, n, lower, upper, columns, spans);
    TColumnResult result;
    decimateSpans(y, n, spans, chain, result);
    return result;
}

} // namespace KelDecimate
