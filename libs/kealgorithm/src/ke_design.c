/* Second-order coefficient designers (bilinear transform). */
#include "kealgorithm/kealgorithm.h"

#include <math.h>

#define KE_PI 3.141592653589793
#define KE_TWO_PI 6.283185307179586
#define KE_SQRT2 1.4142135623730951

/* A design outside these ranges has no meaning (tan folds over at fs/2), so
 * it is refused instead of handing out coefficients of another filter. */
static int edge_valid(double fc, double fs) { return fs > 0.0 && isfinite(fs) && fc > 0.0 && fc < fs / 2.0; }

static int band_valid(double f1, double f2, double fs) { return edge_valid(f1, fs) && edge_valid(f2, fs) && f1 < f2; }

static int arguments_valid(const double* b, const double* a, int32_t order) { return b && a && order == 2; }

/* Butterworth denominators shared by the low- and high-pass. */
static double butterworth_denominator(double fc, double fs, double* a, double* k2)
{
    const double k = tan(KE_PI * fc / fs);
    const double norm = 1.0 / (1.0 + KE_SQRT2 * k + k * k);
    a[0] = 1.0;
    a[1] = 2.0 * (k * k - 1.0) * norm;
    a[2] = (1.0 - KE_SQRT2 * k + k * k) * norm;
    *k2 = k * k;
    return norm;
}

int32_t ke_filter_design_lowpass(double fc, double fs, double* b, double* a, int32_t order)
{
    if (!arguments_valid(b, a, order) || !edge_valid(fc, fs)) return KE_ERR_INVALID;
    double k2;
    const double norm = butterworth_denominator(fc, fs, a, &k2);
    b[0] = k2 * norm;
    b[1] = 2.0 * k2 * norm;
    b[2] = k2 * norm;
    return KE_OK;
}

int32_t ke_filter_design_highpass(double fc, double fs, double* b, double* a, int32_t order)
{
    if (!arguments_valid(b, a, order) || !edge_valid(fc, fs)) return KE_ERR_INVALID;
    double k2;
    const double norm = butterworth_denominator(fc, fs, a, &k2);
    b[0] = norm;
    b[1] = -2.0 * norm;
    b[2] = norm;
    return KE_OK;
}

/* Resonator centred on the geometric mean of the edges; returns its norm
 * and alpha, fills a. */
static double resonator_denominator(double f1, double f2, double fs, double* a, double* alpha, double* cosW0)
{
    const double w1 = KE_TWO_PI * f1 / fs;
    const double w2 = KE_TWO_PI * f2 / fs;
    const double w0 = sqrt(w1 * w2);
    const double q = w0 / (w2 - w1);
    *alpha = sin(w0) / (2.0 * q);
    *cosW0 = cos(w0);
    const double norm = 1.0 / (1.0 + *alpha);
    a[0] = 1.0;
    a[1] = -2.0 * *cosW0 * norm;
    a[2] = (1.0 - *alpha) * norm;
    return norm;
}

/* Unity gain at the centre frequency. */
int32_t ke_filter_design_bandpass(double f1, double f2, double fs, double* b, double* a, int32_t order)
{
    if (!arguments_valid(b, a, order) || !band_valid(f1, f2, fs)) return KE_ERR_INVALID;
    double alpha, cosW0;
    const double norm = resonator_denominator(f1, f2, fs, a, &alpha, &cosW0);
    b[0] = alpha * norm;
    b[1] = 0.0;
    b[2] = -alpha * norm;
    return KE_OK;
}

int32_t ke_filter_design_bandstop(double f1, double f2, double fs, double* b, double* a, int32_t order)
{
    if (!arguments_valid(b, a, order) || !band_valid(f1, f2, fs)) return KE_ERR_INVALID;
    double alpha, cosW0;
    const double norm = resonator_denominator(f1, f2, fs, a, &alpha, &cosW0);
    b[0] = norm;
    b[1] = -2.0 * cosW0 * norm;
    b[2] = norm;
    return KE_OK;
}
