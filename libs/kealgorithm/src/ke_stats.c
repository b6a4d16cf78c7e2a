/* Descriptive statistics, histogram, correlation and sliding windows. */
#include "kealgorithm/kealgorithm.h"

#include <float.h>
#include <math.h>
#include <string.h>

/* Computes statistics directly from the caller's arrays and keeps nothing between calls. The
   summary and the sliding window share the mean and variance helpers, and the mean must be
   computed first because the variance is taken about it. The histogram makes one pass for the
   range and a second for counting. */
static double mean_of(const double* x, uint32_t n)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += x[i];
    return sum / (double)n;
}

/* Population variance by two passes (the mean first, then the deviations
 * with the rounding correction of their sum), so that an offset far above
 * the spread neither cancels the result away nor turns it negative. */
static double variance_about(const double* x, uint32_t n, double mean)
{
    double sumDev = 0.0, sumSq = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        sumDev += d;
        sumSq += d * d;
    }
    /* In exact arithmetic sumDev is 0, so its square only removes the rounding error of the mean.
       For 1, 2, 3, 4 the mean is 2.5, sumSq is 5 and the variance 1.25. */
    const double v = (sumSq - sumDev * sumDev / (double)n) / (double)n;
    return v > 0.0 ? v : (v == v ? 0.0 : v); /* NaN samples stay visible */
}

int32_t ke_stats_calculate(const double* x, uint32_t n, double* out)
{
    if (!x || !out || n == 0) return KE_ERR_NULL;
    /* The caller's array must hold KE_STAT_COUNT values. Clearing them first also supplies the
       zero variance and deviation of a single sample. */
    for (int i = 0; i < KE_STAT_COUNT; ++i) out[i] = 0.0;
    double sumSq = 0.0, lo = x[0], hi = x[0];
    for (uint32_t i = 0; i < n; ++i) {
        sumSq += x[i] * x[i];
        if (x[i] < lo) lo = x[i];
        if (x[i] > hi) hi = x[i];
    }
    const double mean = mean_of(x, n);
    out[KE_STAT_MEAN] = mean;
    if (n > 1) {
        out[KE_STAT_VARIANCE] = variance_about(x, n, mean);
        out[KE_STAT_STDDEV] = sqrt(out[KE_STAT_VARIANCE]);
    }
    out[KE_STAT_MIN] = lo;
    out[KE_STAT_MAX] = hi;
    out[KE_STAT_RMS] = sqrt(sumSq / (double)n);
    out[KE_STAT_RANGE] = hi - lo;
    return KE_OK;
}

/* Bins over the finite samples; NaN and infinite samples belong to no bin. */
int32_t ke_stats_histogram(const double* x, uint32_t n, uint32_t bins, uint32_t* counts, double* edges)
{
    if (!x || !counts || !edges || n == 0 || bins == 0) return KE_ERR_NULL;
    /* Without any finite sample both limits stay 0, and the call succeeds with empty bins over 0
       to 1. */
    double lo = 0.0, hi = 0.0;
    int any = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!isfinite(x[i])) continue;
        if (!any || x[i] < lo) lo = x[i];
        if (!any || x[i] > hi) hi = x[i];
        any = 1;
    }
    double width = (hi - lo) / (double)bins;
    if (!isfinite(width)) width = hi / (double)bins - lo / (double)bins; /* range beyond DBL_MAX */
    /* Equal samples would give a width of 0 and a division by it below, so the bins then cover a
       range of 1 starting at the value. */
    if (hi - lo < DBL_EPSILON) width = 1.0 / (double)bins;
    /* There is one more edge than bins, so edges needs room for bins + 1 values. */
    for (uint32_t j = 0; j <= bins; ++j) edges[j] = lo + (double)j * width;
    memset(counts, 0, (size_t)bins * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) {
        if (!isfinite(x[i])) continue;
        const double pos = (x[i] - lo) / width;
        /* The clamps come before the cast, since converting an out-of-range double to an integer
           is undefined. They also put the maximum in the last bin: over 0 to 10 with 5 bins, 10
           gives position 5 and lands in bin 4. */
        uint32_t k = pos >= (double)bins ? bins - 1 : (pos > 0.0 ? (uint32_t)pos : 0);
        /* Keep each sample on the side of the edge that the edges show. */
        if (k > 0 && x[i] < edges[k]) --k;
        else if (k + 1 < bins && x[i] >= edges[k + 1]) ++k;
        ++counts[k];
    }
    return KE_OK;
}

static int is_constant(const double* x, uint32_t n)
{
    for (uint32_t i = 1; i < n; ++i)
        if (x[i] != x[0]) return 0;
    return 1;
}

int32_t ke_stats_correlation(const double* x, const double* y, uint32_t n, double* r)
{
    if (!x || !y || !r || n == 0) return KE_ERR_NULL;
    *r = 0.0;
    /* The exact comparison catches constant series whose rounded mean would leave small false
       deviations. Such series have no defined correlation and report 0. */
    if (is_constant(x, n) || is_constant(y, n)) return KE_OK;
    const double mx = mean_of(x, n), my = mean_of(y, n);
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = x[i] - mx, dy = y[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double sx = sqrt(sxx / (double)n), sy = sqrt(syy / (double)n);
    /* The limit is absolute, so a series with a spread below DBL_EPSILON also reports 0. */
    if (sx < DBL_EPSILON || sy < DBL_EPSILON) return KE_OK;
    double value = (sxy / (double)n) / (sx * sy);
    if (value > 1.0) value = 1.0; /* rounding past the bounds */
    if (value < -1.0) value = -1.0;
    *r = value;
    return KE_OK;
}

int32_t ke_stats_sliding_window(const double* x, uint32_t n, uint32_t w, double* means, double* stdDevs,
                                double* minima, double* maxima)
{
    if (!x || n == 0 || w == 0 || w > n) return KE_ERR_INVALID;
    for (uint32_t i = 0; i < n; ++i) {
        /* The first windows are shorter: with w = 3, index 0 covers one sample, index 1 two, and
           index 4 the samples 2 to 4. Testing i + 1 >= w first keeps the unsigned subtraction from
           wrapping. */
        const uint32_t start = i + 1 >= w ? i + 1 - w : 0;
        const uint32_t len = i - start + 1;
        const double* win = x + start;
        /* Each window is computed afresh, so rounding errors do not build up along the series, at
           a cost that grows with n * w. */
        const double mean = mean_of(win, len);
        if (means) means[i] = mean;
        if (stdDevs) stdDevs[i] = sqrt(variance_about(win, len, mean));
        if (minima || maxima) {
            double lo = win[0], hi = win[0];
            for (uint32_t k = 1; k < len; ++k) {
                if (win[k] < lo) lo = win[k];
                if (win[k] > hi) hi = win[k];
            }
            if (minima) minima[i] = lo;
            if (maxima) maxima[i] = hi;
        }
    }
    return KE_OK;
}
