/* Fuzz target of kealgorithm's FFT, filters, statistics and array maths:
 * sizes, selectors, frequencies and samples all come from the input, so
 * NaN, infinities and extreme values reach every function. Besides the
 * sanitizers it checks two properties of the FFT where the input allows:
 * bin 0 is the sum of the windowed samples, and Parseval's identity. */
#include "kealgorithm/kealgorithm.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* A read position in the fuzz input, which it does not own. Copying the struct gives a second,
   independent position over the same bytes. */
typedef struct {
    const uint8_t* data;
    size_t size;
} Reader;

/* An exhausted input yields 0, so short inputs still reach the later calls with defined values. */
static uint8_t take_byte(Reader* r)
{
    if (r->size == 0) return 0;
    const uint8_t b = r->data[0];
    r->data++;
    r->size--;
    return b;
}

/* With fewer than eight bytes left it returns 0.0 and consumes nothing, so take_byte can still use
   them. memcpy copes with unaligned data and lets any bit pattern through, NaN included. */
static double take_double(Reader* r)
{
    double v = 0.0;
    if (r->size < sizeof v) return v;
    memcpy(&v, r->data, sizeof v);
    r->data += sizeof v;
    r->size -= sizeof v;
    return v;
}

static void check_fft(const double* x, uint32_t count, uint8_t sizeBits, uint8_t window)
{
    /* The remainder keeps the shift within 0 to 13, so sizes run from 1 to 8192; sizeBits 20 gives
       6 and hence 64 points. The window selector stays within 0 to 5. */
    const _TKeFftConfig config = {1u << (sizeBits % 14), window % 6, 1000.0};
    _TKeFftPlan* plan = NULL;
    if (ke_fft_create(&config, &plan) != KE_OK) return;
    _TKeFftResult result = {0};
    /* twice into the same record: the first arrays are given back */
    for (int round = 0; round < 2; ++round) {
        /* Once the plan exists, execution has to succeed for any sample count, including 0 and
           counts other than the plan's size. */
        if (ke_fft_execute(plan, x, count, &result) != KE_OK) abort();
    }
    const uint32_t n = config.size;
    double* w = (double*)malloc(n * sizeof(double));
    ke_window_generate((int32_t)config.windowType, n, w);
    double sum = 0.0, energy = 0.0, scale = 0.0;
    /* Missing samples count as zeros and surplus ones are ignored: 3 samples in an 8-point plan
       contribute three products. */
    for (uint32_t i = 0; i < n && i < count; ++i) {
        const double v = x[i] * w[i];
        sum += v;
        energy += v * v;
        if (fabs(v) > scale) scale = fabs(v);
    }
    free(w);
    /* A NaN never raises scale, because the comparison is false, but it does make energy NaN. The
       limits on scale keep the squares far from overflow and underflow, and the lower one also
       skips all-zero input. */
    if (isfinite(energy) && scale < 1e100 && scale > 1e-100) {
        double spectral = 0.0;
        for (uint32_t k = 0; k < n; ++k)
            spectral += result.spectrum[k].re * result.spectrum[k].re + result.spectrum[k].im * result.spectrum[k].im;
        /* The tolerance grows with the largest windowed sample and the size: scale 2 and 8 points
           allow 1.6e-8. */
        if (fabs(result.spectrum[0].re - sum) > 1e-9 * scale * n) abort();
        /* The forward transform is unscaled, so the spectrum holds n times the energy of the
           samples. Samples {1, 1} with weights 1 give bins {2, 0}, and 4 / 2 equals 1 + 1. */
        if (fabs(spectral / n - energy) > 1e-9 * scale * scale * n) abort();
    }
    ke_fft_free_result(&result);
    ke_fft_destroy(plan);
}

/* Reads its 34 parameter bytes before the first return, so given enough input the statistics start
   at the same parameter offset whether or not the filter is created. */
static void run_filters(const double* x, uint32_t n, Reader* r)
{
    _TKeFilterConfig config = {0};
    config.type = (int32_t)(take_byte(r) % 8); /* 7 is refused */
    config.f1 = take_double(r);
    config.f2 = take_double(r);
    config.fs = take_double(r);
    config.windowLength = take_byte(r) % 70;
    config.alpha = take_double(r);
    _TKeFilter* filter = NULL;
    if (ke_filter_create(&config, &filter) != KE_OK) return;
    /* At least one element is requested, because malloc(0) may return NULL. */
    double* y = (double*)malloc((n ? n : 1) * sizeof(double));
    /* The status is ignored: fuzzed frequencies may be refused, and so is a count of 0. */
    ke_filter_process(filter, x, y, n);
    /* every step function on this record, whatever its kind */
    double out;
    ke_filter_process_moving_average(filter, 1.0, &out);
    ke_filter_process_lowpass(filter, 1.0, &out);
    ke_filter_process_highpass(filter, 1.0, &out);
    ke_filter_process_bandpass(filter, 1.0, &out);
    ke_filter_process_bandstop(filter, 1.0, &out);
    ke_filter_process_exponential(filter, 1.0, &out);
    ke_filter_process_median(filter, 1.0, &out);
    /* The reset follows the step functions of all kinds, so the second pass also exercises a
       record they have been called on. */
    ke_filter_reset(filter);
    ke_filter_process(filter, x, y, n);
    free(y);
    ke_filter_destroy(filter);

    double b[3], a[3];
    ke_filter_design_lowpass(config.f1, config.fs, b, a, 2);
    ke_filter_design_bandpass(config.f1, config.f2, config.fs, b, a, 2);
    ke_filter_design_bandstop(config.f1, config.f2, config.fs, b, a, 2);
}

static void run_statistics(const double* x, uint32_t n, Reader* r)
{
    if (n == 0) return;
    double s[KE_STAT_COUNT];
    ke_stats_calculate(x, n, s);
    /* Between 1 and 40 bins, which matches the arrays: 40 counts, and 41 edges because there is
       one more edge than bins. */
    const uint32_t bins = 1u + take_byte(r) % 40;
    uint32_t counts[40];
    double edges[41];
    ke_stats_histogram(x, n, bins, counts, edges);
    double corr;
    /* The two halves overlap by one sample when n is odd: for n = 5 they start at 0 and 2 with
       length 3. The second always ends at the end of x. */
    ke_stats_correlation(x, x + n / 2, n - n / 2, &corr);
    /* The remainder is below n, so the window is at least 1 and never longer than the series. */
    const uint32_t w = 1u + take_byte(r) % n;
    /* Four consecutive blocks of n doubles, one for each output of the sliding window; the later
       calls reuse the first block. */
    double* out = (double*)malloc(4 * n * sizeof(double));
    ke_stats_sliding_window(x, n, w, out, out + n, out + 2 * n, out + 3 * n);
    const double fs = take_double(r);
    ke_transform_integrate(x, n, fs, take_byte(r) % 3, out);
    ke_transform_differentiate(x, n, fs, 1 + take_byte(r) % 5, out);
    const double p = take_double(r);
    ke_math_array_function(x, n, take_byte(r) % 18, &p, out);
    ke_math_array_operation(x, x, n, (char)take_byte(r), out);
    ke_math_scalar_operation(x, n, p, (char)take_byte(r), out);
    free(out);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r = {data, size};
    const uint8_t sizeBits = take_byte(&r), window = take_byte(&r);
    /* The copy is taken after the two selector bytes, and reading parameters from it does not move
       the start of the samples. */
    Reader params = r;
    /* the rest are the samples (also read again as parameters) */
    const uint32_t n = (uint32_t)(r.size / sizeof(double));
    double* x = (double*)malloc((n ? n : 1) * sizeof(double));
    memcpy(x, r.data, n * sizeof(double));
    check_fft(x, n, sizeBits, window);
    run_filters(x, n, &params);
    run_statistics(x, n, &params);
    free(x);
    return 0;
}
