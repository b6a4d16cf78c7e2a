/* Running integrals and derivatives at a fixed sample rate. */
#include "kealgorithm/kealgorithm.h"

/* Builds a running integral or a slope for each sample, with the step taken as 1 / fs. Both entry
   points check the arguments and the method before they write, then fill the output from low to
   high index. */
static int arguments_valid(const double* x, uint32_t n, double fs, const double* out)
{
    return x && out && n > 0 && fs > 0.0;
}

int32_t ke_transform_integrate(const double* x, uint32_t n, double fs, int32_t method, double* out)
{
    if (!arguments_valid(x, n, fs, out)) return KE_ERR_INVALID;
    if (method != KE_TRANSFORM_TRAPEZOID && method != KE_TRANSFORM_SIMPSON) return KE_ERR_UNSUPPORTED;
    if (method == KE_TRANSFORM_SIMPSON && n <= 2) return KE_ERR_INVALID;
    const double dt = 1.0 / fs;
    out[0] = 0.0;
    if (method == KE_TRANSFORM_TRAPEZOID) {
        /* x[i - 1] is read after out[i - 1] was written, so the output must not share memory with
           the input. */
        for (uint32_t i = 1; i < n; ++i) out[i] = out[i - 1] + (x[i] + x[i - 1]) * dt / 2.0;
        return KE_OK;
    }
    /* Simpson's rule advances two samples at a time, so the odd indices need a start of their own,
       taken from one trapezoid. */
    out[1] = (x[0] + x[1]) * dt / 2.0;
    /* Even and odd indices form two separate chains. A constant 1 at fs = 1 gives 0, 1, 2, 3. */
    for (uint32_t i = 2; i < n; ++i) out[i] = out[i - 2] + (x[i - 2] + 4.0 * x[i - 1] + x[i]) * dt / 3.0;
    return KE_OK;
}

int32_t ke_transform_differentiate(const double* x, uint32_t n, double fs, int32_t method, double* out)
{
    if (!arguments_valid(x, n, fs, out)) return KE_ERR_INVALID;
    if (method != KE_TRANSFORM_CENTRAL && method != KE_TRANSFORM_FORWARD && method != KE_TRANSFORM_BACKWARD)
        return KE_ERR_UNSUPPORTED;
    if (method == KE_TRANSFORM_CENTRAL && n <= 2) return KE_ERR_INVALID;
    const double dt = 1.0 / fs;
    switch (method) {
    case KE_TRANSFORM_CENTRAL:
        /* The ends have a neighbour on one side only and use a one-sided difference. */
        out[0] = (x[1] - x[0]) / dt;
        for (uint32_t i = 1; i + 1 < n; ++i) out[i] = (x[i + 1] - x[i - 1]) / (2.0 * dt);
        out[n - 1] = (x[n - 1] - x[n - 2]) / dt;
        break;
    case KE_TRANSFORM_FORWARD:
        /* A single sample has no neighbour: its slope is taken as 0. */
        if (n == 1) {
            out[0] = 0.0;
            break;
        }
        for (uint32_t i = 0; i + 1 < n; ++i) out[i] = (x[i + 1] - x[i]) / dt;
        /* The last sample has no successor and repeats the slope before it; n is at least 2 here. */
        out[n - 1] = out[n - 2];
        break;
    default: /* backward */
        out[0] = 0.0;
        for (uint32_t i = 1; i < n; ++i) out[i] = (x[i] - x[i - 1]) / dt;
        break;
    }
    return KE_OK;
}
