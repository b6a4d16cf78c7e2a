/* Window functions. */
#include "ke_internal.h"

#include <math.h>
#include <stddef.h>

/* Sum of cosine terms c[0] - c[1] cos(x) + c[2] cos(2x) - ... */
static double cosine_sum(const double* c, int terms, double x)
{
    double value = c[0];
    double sign = -1.0;
    /* The sign flips with each term, so the tables hold magnitudes only. For Hann at x = pi this
       gives 0.5 - 0.5 * (-1) = 1. */
    for (int k = 1; k < terms; ++k, sign = -sign) value += sign * c[k] * cos((double)k * x);
    return value;
}

void ke_fill_window(uint32_t type, uint32_t n, double* out)
{
    static const double hann[] = {0.5, 0.5};
    static const double hamming[] = {0.54, 0.46};
    static const double blackman[] = {0.42, 0.5, 0.08};
    static const double flattop[] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
    const double* c = NULL;
    int terms = 0;
    switch (type) {
    case KE_WINDOW_HANN: c = hann; terms = 2; break;
    case KE_WINDOW_HAMMING: c = hamming; terms = 2; break;
    case KE_WINDOW_BLACKMAN: c = blackman; terms = 3; break;
    case KE_WINDOW_FLATTOP: c = flattop; terms = 5; break;
    default: break;
    }
    /* One point has no span to taper over (the phase would be 0/0): 1. */
    if (!c || n == 1) {
        for (uint32_t i = 0; i < n; ++i) out[i] = 1.0;
        return;
    }
    /* Dividing by n - 1 puts the last point at a full turn, which makes the window symmetric: Hann
       over 5 points gives 0, 0.5, 1, 0.5, 0 up to rounding. */
    const double span = (double)(n - 1);
    for (uint32_t i = 0; i < n; ++i) out[i] = cosine_sum(c, terms, KE_TWO_PI * (double)i / span);
}

int32_t ke_window_generate(int32_t type, uint32_t n, double* out)
{
    if (!out || n == 0) return KE_ERR_NULL;
    /* An unknown type is no error here: it yields the rectangular window and KE_OK. */
    ke_fill_window((uint32_t)type, n, out);
    return KE_OK;
}

int32_t ke_window_apply(const double* x, uint32_t n, const double* window, double* out)
{
    if (!x || !window || !out || n == 0) return KE_ERR_NULL;
    /* Each result depends only on its own index, so out may be the same array as x. */
    for (uint32_t i = 0; i < n; ++i) out[i] = x[i] * window[i];
    return KE_OK;
}
