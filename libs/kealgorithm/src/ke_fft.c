/* Radix-2 FFT of real input with a plan per size, window and sample rate.
 *
 * A real series of n points is transformed as a complex series of m = n/2
 * points (even samples as real parts, odd ones as imaginary parts) and then
 * split into the spectrum of the real series, whose upper half is the mirror
 * image of the lower one. The complex transform is a decimation in time:
 * its first two or three stages (as many as make the rest even) run while
 * the input is read in bit-reversed order, the others two at a time on
 * split real and imaginary arrays. Passes over short blocks run a cache
 * block at a time. The passes are built for the baseline instruction set
 * and for AVX2 with FMA, and the plan picks what the processor has. */
#include "ke_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Blocks of this many points are taken through their short passes at once
 * (64 KiB of split values). */
#define KE_FFT_CACHE_BLOCK 4096u

/* Bits of the tile side of the bit-reversed read (16 x 16 groups). */
#define KE_FFT_TILE_BITS 4u

/* The largest group of points that the read runs its first stages on. */
#define KE_FFT_MAX_GROUP 8u

/* Below this magnitude a bin's phase is reported as 0. */
#define KE_FFT_PHASE_FLOOR 1e-10

/* Enough radix-4 passes for 2^31 points. */
#define KE_FFT_MAX_PASSES 16

typedef struct _TKeFftPassTwiddles {
    const double* w1r; /* W_2q^j, j < q */
    const double* w1i;
    const double* w2r; /* W_4q^j, j < q */
    const double* w2i;
} _TKeFftPassTwiddles;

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

typedef void (*radix4_kernel)(double* restrict, double* restrict, uint32_t, uint32_t, const _TKeFftPassTwiddles*);
typedef void (*split_kernel)(const double* restrict, const double* restrict, uint32_t, const double* restrict,
                             const double* restrict, _TKeComplex* restrict);

struct _TKeFftPlan {
    _TKeFftConfig config;
    uint32_t n;
    _TKeComplex* twiddle; /* n/2 values W_n^k = exp(-2 pi i k / n) */
    double* window;       /* n values */

    /* The complex transform of m = n/2 points (n >= 8). */
    uint32_t half;
    uint32_t stages;      /* log2 m */
    uint32_t group;       /* 4 or 8 points through the first stages while reading */
    uint32_t* groupRev;   /* m/group values: the bit reversal of a group number */
    uint32_t passCount;
    uint32_t passQ[KE_FFT_MAX_PASSES];
    _TKeFftPassTwiddles pass[KE_FFT_MAX_PASSES];
    const double* splitWr; /* W_n^k, k <= m/2: the split into the real spectrum */
    const double* splitWi;
    double* tables;        /* one block holding the twiddles of the passes and the split */
    radix4_kernel radix4;
    split_kernel split;
};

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
    p->radix4 = radix4_pass_baseline;
    p->split = split_spectrum_baseline;
#ifdef KE_FFT_HAVE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        p->radix4 = radix4_pass_avx2;
        p->split = split_spectrum_avx2;
    }
#endif
}

/* Bit reversal and twiddles of the complex transform; W_m^t = W_n^(2t). */
static int build_complex_tables(_TKeFftPlan* p)
{
    const uint32_t m = p->half;
    p->stages = log2_of(m);
    /* Read three stages when the count is odd, so the rest pair up. */
    p->group = (p->stages % 2) ? 8u : 4u;
    const uint32_t groupBits = (p->stages % 2) ? 3u : 2u;
    p->groupRev = (uint32_t*)malloc((size_t)(m / p->group) * sizeof(uint32_t));
    /* Per pass 4q values with q <= m/4 (below 2m in all), m + 2 for the split. */
    p->tables = (double*)malloc(((size_t)3 * m + 2) * sizeof(double));
    if (!p->groupRev || !p->tables) return 0;
    for (uint32_t t = 0; t < m / p->group; ++t) p->groupRev[t] = bit_reverse(t, p->stages - groupBits);

    double* out = p->tables;
    for (uint32_t q = p->group; 4 * q <= m; q *= 4) {
        _TKeFftPassTwiddles* tw = &p->pass[p->passCount];
        p->passQ[p->passCount++] = q;
        double *w1r = out, *w1i = out + q, *w2r = out + 2 * q, *w2i = out + 3 * q;
        for (uint32_t j = 0; j < q; ++j) {
            const _TKeComplex a = p->twiddle[j * (m / q)];       /* W_2q^j */
            const _TKeComplex b = p->twiddle[j * (m / (2 * q))]; /* W_4q^j */
            w1r[j] = a.re;
            w1i[j] = a.im;
            w2r[j] = b.re;
            w2i[j] = b.im;
        }
        tw->w1r = w1r;
        tw->w1i = w1i;
        tw->w2r = w2r;
        tw->w2i = w2i;
        out += 4 * q;
    }
    double *swr = out, *swi = out + m / 2 + 1;
    for (uint32_t k = 0; k <= m / 2; ++k) {
        swr[k] = p->twiddle[k].re;
        swi[k] = p->twiddle[k].im;
    }
    p->splitWr = swr;
    p->splitWi = swi;
    pick_kernels(p);
    return 1;
}

static int build_tables(_TKeFftPlan* p)
{
    const uint32_t n = p->n;
    p->window = (double*)malloc((size_t)n * sizeof(double));
    if (!p->window) return 0;
    ke_fill_window(p->config.windowType, n, p->window);
    if (n < 2) return 1;
    p->twiddle = (_TKeComplex*)malloc((size_t)(n / 2) * sizeof(_TKeComplex));
    if (!p->twiddle) return 0;
    for (uint32_t k = 0; k < n / 2; ++k) {
        const double angle = -KE_TWO_PI * ((double)k / (double)n); /* k/n is exact */
        p->twiddle[k].re = cos(angle);
        p->twiddle[k].im = sin(angle);
    }
    if (n < 8) return 1;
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
    free(plan->groupRev);
    free(plan->tables);
    free(plan);
}

/* Windowed sample i, 0 beyond the input. */
static double windowed(const _TKeFftPlan* p, const double* x, uint32_t count, uint32_t i)
{
    return i < count ? x[i] * p->window[i] : 0.0;
}

/* Gathers the points r + j m/R (j < R) of the series z_t = x[2t] + i x[2t+1]
 * (windowed, 0 beyond the input) in the order j. */
static inline void gather_group(const _TKeFftPlan* p, const double* x, uint32_t count, uint32_t r, uint32_t R,
                                double* zr, double* zi)
{
    const uint32_t stride = p->half / R;
    const double* w = p->window;
    if (2 * (r + (R - 1) * stride) + 1 < count) {
        for (uint32_t j = 0; j < R; ++j) {
            const uint32_t i = 2 * (r + j * stride);
            zr[j] = x[i] * w[i];
            zi[j] = x[i + 1] * w[i + 1];
        }
        return;
    }
    for (uint32_t j = 0; j < R; ++j) {
        const uint32_t i = 2 * (r + j * stride);
        zr[j] = windowed(p, x, count, i);
        zi[j] = windowed(p, x, count, i + 1);
    }
}

/* v[u], v[w] = v[u] + t v[w], v[u] - t v[w]. */
static inline void butterfly(double* vr, double* vi, int u, int w, double tr, double ti)
{
    const double pr = tr * vr[w] - ti * vi[w], pi = tr * vi[w] + ti * vr[w];
    vr[w] = vr[u] - pr;
    vi[w] = vi[u] - pi;
    vr[u] += pr;
    vi[u] += pi;
}

/* The same with the twiddle 1. */
static inline void butterfly_one(double* vr, double* vi, int u, int w)
{
    const double pr = vr[w], pi = vi[w];
    vr[w] = vr[u] - pr;
    vi[w] = vi[u] - pi;
    vr[u] += pr;
    vi[u] += pi;
}

/* The same with the twiddle -i: -i (a + ib) = b - ia. */
static inline void butterfly_minus_i(double* vr, double* vi, int u, int w)
{
    const double pr = vi[w], pi = -vr[w];
    vr[w] = vr[u] - pr;
    vi[w] = vi[u] - pi;
    vr[u] += pr;
    vi[u] += pi;
}

/* The first two stages of group r, its points placed in bit-reversed order. */
static inline void first_stages4(const _TKeFftPlan* p, const double* x, uint32_t count, uint32_t r, double* re,
                                 double* im)
{
    double z[2][4];
    gather_group(p, x, count, r, 4, z[0], z[1]);
    double vr[4] = {z[0][0], z[0][2], z[0][1], z[0][3]};
    double vi[4] = {z[1][0], z[1][2], z[1][1], z[1][3]};
    butterfly_one(vr, vi, 0, 1);
    butterfly_one(vr, vi, 2, 3);
    butterfly_one(vr, vi, 0, 2);
    butterfly_minus_i(vr, vi, 1, 3);
    memcpy(re, vr, sizeof vr);
    memcpy(im, vi, sizeof vi);
}

/* The first three stages of group r. */
static inline void first_stages8(const _TKeFftPlan* p, const double* x, uint32_t count, uint32_t r, double* re,
                                 double* im)
{
    static const double C = 0.70710678118654752440; /* cos(pi/4) */
    double z[2][8];
    gather_group(p, x, count, r, 8, z[0], z[1]);
    double vr[8] = {z[0][0], z[0][4], z[0][2], z[0][6], z[0][1], z[0][5], z[0][3], z[0][7]};
    double vi[8] = {z[1][0], z[1][4], z[1][2], z[1][6], z[1][1], z[1][5], z[1][3], z[1][7]};
    for (int b = 0; b < 8; b += 2) butterfly_one(vr, vi, b, b + 1);
    for (int b = 0; b < 8; b += 4) {
        butterfly_one(vr, vi, b, b + 2);
        butterfly_minus_i(vr, vi, b + 1, b + 3);
    }
    butterfly_one(vr, vi, 0, 4);
    butterfly(vr, vi, 1, 5, C, -C);
    butterfly_minus_i(vr, vi, 2, 6);
    butterfly(vr, vi, 3, 7, -C, -C);
    memcpy(re, vr, sizeof vr);
    memcpy(im, vi, sizeof vi);
}

/* Reads the input in bit-reversed order through the first stages. Group
 * r = (a, b, c) (high, middle and low bits) lands at block
 * rev(r) = (rev c, rev b, rev a); all groups of one middle value b pass
 * through a small tile, so that the reads (runs of c) and the writes (runs
 * of rev a) are contiguous instead of one cache miss per point. */
static void load_first_stages(const _TKeFftPlan* p, const double* x, uint32_t count, double* re, double* im)
{
    enum { SIDE_MAX = 1u << KE_FFT_TILE_BITS, ROW_MAX = KE_FFT_MAX_GROUP * SIDE_MAX };
    const uint32_t R = p->group, rBits = log2_of(R);
    const uint32_t bits = p->stages - rBits; /* of a group number */
    const uint32_t tileBits = bits / 2 < KE_FFT_TILE_BITS ? bits / 2 : KE_FFT_TILE_BITS;
    const uint32_t side = 1u << tileBits;
    const uint32_t midBits = bits - 2 * tileBits;
    uint32_t rev[SIDE_MAX];
    for (uint32_t c = 0; c < side; ++c) rev[c] = bit_reverse(c, tileBits);
    double tileRe[SIDE_MAX][ROW_MAX], tileIm[SIDE_MAX][ROW_MAX];
    for (uint32_t b = 0; b < (1u << midBits); ++b) {
        for (uint32_t a = 0; a < side; ++a) {
            const uint32_t row = (a << (midBits + tileBits)) | (b << tileBits);
            const uint32_t column = R * rev[a];
            for (uint32_t c = 0; c < side; ++c) {
                double* tr = &tileRe[rev[c]][column];
                double* ti = &tileIm[rev[c]][column];
                if (R == 8) first_stages8(p, x, count, row | c, tr, ti);
                else first_stages4(p, x, count, row | c, tr, ti);
            }
        }
        for (uint32_t rc = 0; rc < side; ++rc) {
            /* the block of (rev c, rev b, 0) */
            const uint32_t block = R * ((rc << (midBits + tileBits)) | p->groupRev[b << tileBits]);
            memcpy(re + block, tileRe[rc], R * side * sizeof(double));
            memcpy(im + block, tileIm[rc], R * side * sizeof(double));
        }
    }
}

static void complex_transform(const _TKeFftPlan* p, double* re, double* im)
{
    const uint32_t m = p->half;
    const uint32_t block = m < KE_FFT_CACHE_BLOCK ? m : KE_FFT_CACHE_BLOCK;
    uint32_t shortPasses = 0;
    while (shortPasses < p->passCount && 4 * p->passQ[shortPasses] <= block) ++shortPasses;
    for (uint32_t start = 0; start < m; start += block)
        for (uint32_t k = 0; k < shortPasses; ++k) p->radix4(re + start, im + start, block, p->passQ[k], &p->pass[k]);
    for (uint32_t k = shortPasses; k < p->passCount; ++k) p->radix4(re, im, m, p->passQ[k], &p->pass[k]);
}

/* W_n^e for e < n from the half table: W^(j + n/2) = -W^j. */
static _TKeComplex root_of_unity(const _TKeFftPlan* p, uint32_t e)
{
    const uint32_t h = p->n / 2;
    if (h == 0) return (_TKeComplex){1.0, 0.0};
    if (e < h) return p->twiddle[e];
    return (_TKeComplex){-p->twiddle[e - h].re, -p->twiddle[e - h].im};
}

/* Sizes below 8: the DFT by its definition. */
static void small_transform(const _TKeFftPlan* p, const double* x, uint32_t count, _TKeComplex* out)
{
    const uint32_t n = p->n;
    double v[4];
    for (uint32_t i = 0; i < n; ++i) v[i] = windowed(p, x, count, i);
    for (uint32_t k = 0; k < n; ++k) {
        double sr = 0.0, si = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const _TKeComplex w = root_of_unity(p, (i * k) % n);
            sr += v[i] * w.re;
            si += v[i] * w.im;
        }
        out[k].re = sr;
        out[k].im = si;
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
        result->spectrum = (_TKeComplex*)malloc((size_t)n * sizeof(_TKeComplex));
        result->magnitude = (double*)malloc((size_t)bins * sizeof(double));
        result->phase = (double*)malloc((size_t)bins * sizeof(double));
        result->frequency = (double*)malloc((size_t)bins * sizeof(double));
        if (!result->spectrum || !result->magnitude || !result->phase || !result->frequency) {
            ke_fft_free_result(result);
            return KE_ERR_MEMORY;
        }
    }
    if (plan->half) {
        /* The magnitude and phase arrays (m + 1 values each) serve as the
         * split work arrays until the spectrum is complete. */
        load_first_stages(plan, x, count, result->magnitude, result->phase);
        complex_transform(plan, result->magnitude, result->phase);
        plan->split(result->magnitude, result->phase, plan->half, plan->splitWr, plan->splitWi, result->spectrum);
    } else {
        small_transform(plan, x, count, result->spectrum);
    }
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
