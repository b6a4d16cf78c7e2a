/* The transform of an FFT plan without the magnitude, phase and frequency
 * work of ke_fft_execute, for the library's benchmark. Not exported. */
#ifndef KE_FFT_TRANSFORM_H
#define KE_FFT_TRANSFORM_H

#include "kealgorithm/kealgorithm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The n complex values of the spectrum of the windowed input (plan size n,
 * not 0). workRe and workIm: n/2 + 1 doubles each, overwritten. */
void ke_fft_spectrum(const _TKeFftPlan* plan, const double* x, uint32_t count, _TKeComplex* spectrum,
                     double* workRe, double* workIm);

#ifdef __cplusplus
}
#endif

#endif
