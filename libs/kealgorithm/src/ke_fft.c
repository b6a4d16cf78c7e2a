/* FFT of real input with a plan per size, window and sample rate.
 *
 * A real series of n points is transformed as a complex series of m = n/2
 * points (even samples as real parts, odd ones as imaginary parts) and then
 * split into the spectrum of the real series, whose upper half is the mirror
 * image of the lower one. The complex transform takes four steps over
 * m = m1 m2 (both near the square root of m): transforms of length m1 down
 * the columns of the input read as an m1 x m2 matrix, a twiddle per point,
 * transforms of length m2 along the rows, and the transpose that puts the
 * result in natural order. Each short transform runs on four columns (or
 * rows) side by side in a small buffer that stays in the cache, so the
 * series in memory is read and written only a few times whatever its
 * length, and there is no bit-reversed pass over it. The passes are built
 * for the baseline instruction set and for AVX2 with FMA, and the plan picks
 * what the processor has. Sizes below 32 take the DFT by its definition. */
#include "ke_fft_transform.h"
#include "ke_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Below this magnitude a bin's phase is reported as 0. */
#define KE_FFT_PHASE_FLOOR 1e-10

/* The smallest size that takes the four steps (m1 and m2 at least 4). */
#define KE_FFT_MIN_STEPPED 32u

/* Enough radix-4 passes for a short transform of 2^31 points. */
#define KE_FFT_MAX_PASSES 16

/* The k1 that the second step takes at once: two cache lines of each row,
 * four from KE_FFT_WIDE_ROWS points on, where the rows lie far apart in
 * memory and each visit to one should bring more. */
#define KE_FFT_ROW_LANES 16u
#define KE_FFT_WIDE_ROW_LANES 32u
#define KE_FFT_WIDE_ROWS (1u << 18)

/* Alignment of the batch buffer (a cache line). */
#define KE_FFT_ALIGN 64u

typedef double ke_v4 __attribute__((vector_size(32)));
#define ke_load(p) __extension__({ ke_v4 v_; memcpy(&v_, (p), sizeof v_); v_; })
#define ke_store(p, v) do { const ke_v4 s_ = (v); memcpy((p), &s_, sizeof s_); } while (0)
#define ke_reverse(v) __builtin_shufflevector((v), (v), 3, 2, 1, 0)
/* Stores (a0, b0, a1, b1, a2, b2, a3, b3) at p. */
#define ke_store_interleaved(p, a, b)                                  \
    do {                                                               \
        const ke_v4 a_ = (a), b_ = (b);                                \
        ke_store((p), __builtin_shufflevector(a_, b_, 0, 4, 1, 5));    \
        ke_store((p) + 4, __builtin_shufflevector(a_, b_, 2, 6, 3, 7)); \
    } while (0)

/* A short transform of len points over a batch of series: its radix-4
 * passes (spans len, len/4, ...), then one radix-2 pass when log2 len is odd. */
typedef struct _TKeFftShort {
    uint32_t len;
    uint32_t passCount;
    uint32_t lastRadix2;
    const double* twiddles[KE_FFT_MAX_PASSES]; /* per pass of span 4q, j < q: W^j, W^2j, W^3j */
    uint32_t* rev;                             /* the bit reversal of 0 .. len-1 */
} _TKeFftShort;

typedef void (*transform_kernel)(const _TKeFftPlan*, const double*, uint32_t, double*, double*, ke_v4*,
                                 _TKeComplex*);

struct _TKeFftPlan {
    _TKeFftConfig config;
    uint32_t n;
    _TKeComplex* twiddle; /* n/2 values W_n^k = exp(-2 pi i k / n) */
    double* window;       /* n values */
    int unitWindow;       /* every window value is 1 */

    /* The complex transform of m = n/2 = m1 m2 points (n >= 32). */
    uint32_t half;
    _TKeFftShort columns; /* length m1 */
    _TKeFftShort rows;    /* length m2 */
    uint32_t rowLanes;    /* k1 per visit of the second step, at most m1 */
    const double* stepWr; /* W_m^(j2 k1) at j2 m1 + k1 */
    const double* stepWi;
    const double* splitWr; /* W_n^k, k <= m/2: the split into the real spectrum */
    const double* splitWi;
    double* tables;        /* one block holding the twiddles of the steps and the split */
    transform_kernel transform;
};

#define KE_KERNEL(name) name##_baseline
#define KE_KERNEL_TARGET
#include "ke_fft_kernels.h"
#undef KE_KERNEL
#undef KE_KERNEL_TARGET

#if defined(__x86_64__) || defined(__i386__)
#define KE_FFT_HAVE_AVX2 1
#define KE_KERNEL(name) name##_avx2
#define KE_KERNEL_TARGET __attribute__((target("avx2,fma")))
#include "ke_fft_kernels.h"
#undef KE_KERNEL
#undef KE_KERNEL_TARGET
#endif

static uint32_t log2_of(uint32_t v)
{
    uint32_t l = 0;
    while (((uint64_t)1 << l) < v) ++l;
    return l;
}

static uint32_t bit_reverse(uint32_t v, uint32_t bits)
{
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

static void pick_kernels(_TKeFftPlan* p)
{
    p->transform = transform_baseline;
#ifdef KE_FFT_HAVE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) p->transform = transform_avx2;
#endif
}

/* W_n^e for e < n from the half table: W^(j + n/2) = -W^j. */
static _TKeComplex root_of_unity(const _TKeFftPlan* p, uint32_t e)
{
    const uint32_t h = p->n / 2;
    if (h == 0) return (_TKeComplex){1.0, 0.0};
    if (e < h) return p->twiddle[e];
    return (_TKeComplex){-p->twiddle[e - h].re, -p->twiddle[e - h].im};
}

/* Doubles of the twiddles of a short transform: 6q per pass, q < len/3 in all. */
static size_t short_table_size(uint32_t len)
{
    size_t size = 0;
    for (uint32_t q = len / 4; q >= 1 && 4 * q <= len; q /= 4) size += 6 * (size_t)q;
    return size;
}

/* Fills a short transform of len points; its twiddles go to out. */
static int build_short(const _TKeFftPlan* p, _TKeFftShort* s, uint32_t len, double* out)
{
    const uint32_t bits = log2_of(len);
    s->len = len;
    s->rev = (uint32_t*)malloc((size_t)len * sizeof(uint32_t));
    if (!s->rev) return 0;
    for (uint32_t k = 0; k < len; ++k) s->rev[k] = bit_reverse(k, bits);
    for (uint32_t q = len / 4; q >= 1 && 4 * q <= len; q /= 4) {
        s->twiddles[s->passCount++] = out;
        const uint32_t step = p->n / (4 * q); /* W_4q^j = W_n^(j step) */
        for (uint32_t j = 0; j < q; ++j, out += 6) {
            const _TKeComplex w1 = root_of_unity(p, j * step);
            const _TKeComplex w2 = root_of_unity(p, 2 * j * step);
            const _TKeComplex w3 = root_of_unity(p, 3 * j * step);
            out[0] = w1.re;
            out[1] = w1.im;
            out[2] = w2.re;
            out[3] = w2.im;
            out[4] = w3.re;
            out[5] = w3.im;
        }
    }
    s->lastRadix2 = bits % 2;
    return 1;
}

/* The factors, the twiddles of both steps and of the split. */
static int build_complex_tables(_TKeFftPlan* p)
{
    const uint32_t m = p->half, bits = log2_of(m);
    const uint32_t m2 = 1u << ((bits + 1) / 2), m1 = m / m2;
    p->rowLanes = m < KE_FFT_WIDE_ROWS ? KE_FFT_ROW_LANES : KE_FFT_WIDE_ROW_LANES;
    if (p->rowLanes > m1) p->rowLanes = m1;
    const size_t stepSize = 2 * (size_t)m, splitSize = 2 * ((size_t)m / 2 + 1);
    const size_t columnSize = short_table_size(m1), rowSize = short_table_size(m2);
    p->tables = (double*)malloc((stepSize + splitSize + columnSize + rowSize) * sizeof(double));
    if (!p->tables) return 0;
    double* out = p->tables;
    double *wr = out, *wi = out + m;
    for (uint32_t j2 = 0; j2 < m2; ++j2) {
        for (uint32_t k1 = 0; k1 < m1; ++k1) {
            /* W_m^e = W_n^(2e), e = j2 k1 mod m */
            const uint32_t e = (uint32_t)(((uint64_t)j2 * k1) & (m - 1));
            const _TKeComplex w = root_of_unity(p, 2 * e);
            wr[(size_t)j2 * m1 + k1] = w.re;
            wi[(size_t)j2 * m1 + k1] = w.im;
        }
    }
    p->stepWr = wr;
    p->stepWi = wi;
    out += stepSize;
    double *swr = out, *swi = out + m / 2 + 1;
    for (uint32_t k = 0; k <= m / 2; ++k) {
        swr[k] = p->twiddle[k].re;
        swi[k] = p->twiddle[k].im;
    }
    p->splitWr = swr;
    p->splitWi = swi;
    out += splitSize;
    if (!build_short(p, &p->columns, m1, out)) return 0;
    out += columnSize;
    if (!build_short(p, &p->rows, m2, out)) return 0;
    pick_kernels(p);
    return 1;
}

static int build_tables(_TKeFftPlan* p)
{
    const uint32_t n = p->n;
    p->window = (double*)malloc((size_t)n * sizeof(double));
    if (!p->window) return 0;
    ke_fill_window(p->config.windowType, n, p->window);
    p->unitWindow = 1;
    for (uint32_t i = 0; i < n; ++i) p->unitWindow &= p->window[i] == 1.0;
    if (n < 2) return 1;
    p->twiddle = (_TKeComplex*)malloc((size_t)(n / 2) * sizeof(_TKeComplex));
    if (!p->twiddle) return 0;
    for (uint32_t k = 0; k < n / 2; ++k) {
        const double angle = -KE_TWO_PI * ((double)k / (double)n); /* k/n is exact */
        p->twiddle[k].re = cos(angle);
        p->twiddle[k].im = sin(angle);
    }
    if (n < KE_FFT_MIN_STEPPED) return 1;
    p->half = n / 2;
    return build_complex_tables(p);
}

int32_t ke_fft_create(const _TKeFftConfig* config, _TKeFftPlan** plan)
{
    if (!config || !plan) return KE_ERR_NULL;
    /* 0 is no power of two either: a plan of no points transforms nothing. */
    if (!ke_util_is_power_of_two(config->size)) return KE_ERR_INVALID;
    _TKeFftPlan* p = (_TKeFftPlan*)calloc(1, sizeof(_TKeFftPlan));
    if (!p) return KE_ERR_MEMORY;
    p->config = *config;
    p->n = config->size;
    if (!build_tables(p)) {
        ke_fft_destroy(p);
        return KE_ERR_MEMORY;
    }
    *plan = p;
    return KE_OK;
}

void ke_fft_destroy(_TKeFftPlan* plan)
{
    if (!plan) return;
    free(plan->window);
    free(plan->twiddle);
    free(plan->columns.rev);
    free(plan->rows.rev);
    free(plan->tables);
    free(plan);
}

/* Windowed sample i, 0 beyond the input. */
static double windowed(const _TKeFftPlan* p, const double* x, uint32_t count, uint32_t i)
{
    return i < count ? x[i] * p->window[i] : 0.0;
}

/* Sizes below KE_FFT_MIN_STEPPED: the complex series of n points through
 * a plain radix-2 decimation in time (bit-reversed read, then the stages). */
static void small_transform(const _TKeFftPlan* p, const double* x, uint32_t count, _TKeComplex* out)
{
    const uint32_t n = p->n, bits = log2_of(n);
    for (uint32_t i = 0; i < n; ++i) out[bit_reverse(i, bits)] = (_TKeComplex){windowed(p, x, count, i), 0.0};
    for (uint32_t span = 2; span <= n; span *= 2) {
        for (uint32_t k0 = 0; k0 < n; k0 += span) {
            for (uint32_t j = 0; j < span / 2; ++j) {
                const _TKeComplex w = p->twiddle[j * (n / span)];
                _TKeComplex* a = &out[k0 + j];
                _TKeComplex* b = &out[k0 + j + span / 2];
                const double tr = w.re * b->re - w.im * b->im, ti = w.re * b->im + w.im * b->re;
                b->re = a->re - tr;
                b->im = a->im - ti;
                a->re += tr;
                a->im += ti;
            }
        }
    }
}

static void magnitude_and_phase(const _TKeComplex* spectrum, uint32_t bins, double* magnitude, double* phase)
{
    for (uint32_t k = 0; k < bins; ++k) {
        const double r = spectrum[k].re, i = spectrum[k].im;
        const double s = r * r + i * i;
        /* The plain root where the squares neither overflow nor underflow. */
        const double mag = (s >= 0x1p-1000 && s <= 0x1p1000) ? sqrt(s) : hypot(r, i);
        magnitude[k] = mag;
        phase[k] = mag > KE_FFT_PHASE_FLOOR ? atan2(i, r) : 0.0;
    }
}

void ke_fft_free_result(_TKeFftResult* result)
{
    if (!result) return;
    free(result->spectrum);
    free(result->magnitude);
    free(result->phase);
    free(result->frequency);
    memset(result, 0, sizeof(*result));
}

/* An array released by free(), starting on a cache line: the transform
 * works along cache lines of its work arrays (any alignment gives the same
 * results, only more slowly). */
static void* aligned_array(size_t bytes)
{
    return aligned_alloc(KE_FFT_ALIGN, (bytes + KE_FFT_ALIGN - 1) / KE_FFT_ALIGN * KE_FFT_ALIGN);
}

void ke_fft_spectrum(const _TKeFftPlan* plan, const double* x, uint32_t count, _TKeComplex* spectrum,
                     double* workRe, double* workIm)
{
    if (!plan->half) {
        small_transform(plan, x, count, spectrum);
        return;
    }
    /* The spectrum's memory is free until the split fills it: the batch
     * buffer of the short transforms lies there (m1 elements of 64 bytes
     * for the first step, rowLanes / 4 times m2 for the second: at most
     * 16 m bytes, while the spectrum has 32 m). */
    const uintptr_t at = ((uintptr_t)spectrum + KE_FFT_ALIGN - 1) & ~(uintptr_t)(KE_FFT_ALIGN - 1);
    plan->transform(plan, x, count, workRe, workIm, (ke_v4*)at, spectrum);
}

int32_t ke_fft_execute(const _TKeFftPlan* plan, const double* x, uint32_t count, _TKeFftResult* result)
{
    if (!plan || !x || !result) return KE_ERR_NULL;
    if (plan->n == 0) return KE_ERR_INVALID;
    const uint32_t n = plan->n;
    const uint32_t bins = n / 2 + 1;
    /* A record still holding the arrays of an earlier execute of this size
     * is filled again; arrays of another size are given back first. */
    const int reuse = result->spectrum && result->magnitude && result->phase && result->frequency &&
                      result->binCount == bins;
    if (!reuse) {
        ke_fft_free_result(result);
        result->spectrum = (_TKeComplex*)aligned_array((size_t)n * sizeof(_TKeComplex));
        result->magnitude = (double*)aligned_array((size_t)bins * sizeof(double));
        result->phase = (double*)aligned_array((size_t)bins * sizeof(double));
        result->frequency = (double*)aligned_array((size_t)bins * sizeof(double));
        if (!result->spectrum || !result->magnitude || !result->phase || !result->frequency) {
            ke_fft_free_result(result);
            return KE_ERR_MEMORY;
        }
    }
    /* The magnitude and phase arrays (m + 1 values each) serve as the work
     * arrays of the complex transform until the spectrum is complete. */
    ke_fft_spectrum(plan, x, count, result->spectrum, result->magnitude, result->phase);
    magnitude_and_phase(result->spectrum, bins, result->magnitude, result->phase);
    /* fs/n is exact (n is a power of two), so k * (fs/n) equals k * fs / n. */
    const double spacing = plan->config.fs / (double)n;
    for (uint32_t k = 0; k < bins; ++k) result->frequency[k] = (double)k * spacing;
    result->binCount = bins;
    return KE_OK;
}

void ke_fft_magnitude(const _TKeComplex* spectrum, uint32_t count, double* out)
{
    if (!spectrum || !out) return;
    for (uint32_t k = 0; k < count; ++k) out[k] = hypot(spectrum[k].re, spectrum[k].im);
}

void ke_fft_power_spectrum(const _TKeComplex* spectrum, uint32_t count, double* out)
{
    if (!spectrum || !out) return;
    for (uint32_t k = 0; k < count; ++k) out[k] = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
}
