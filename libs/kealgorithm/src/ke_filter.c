/* The seven sample-by-sample filters behind one handle type. */
#include "kealgorithm/kealgorithm.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define KE_TWO_PI 6.283185307179586

/* Slots of the stage array of types 1 to 4. */
enum {
    STAGE_PREV_OUTPUT = 0, /* low-pass, high-pass */
    STAGE_PREV_INPUT = 1,  /* high-pass */
    STAGE_PREV_LP = 0,     /* band-pass, band-stop */
    STAGE_PREV_HP = 1,     /* band-pass, band-stop */
    STAGE_BAND_INPUT = 2,  /* band-stop */
    STAGE_SLOTS = 3
};

static double lowpass_factor(double f, double fs)
{
    const double dt = 1.0 / fs;
    const double rc = 1.0 / (KE_TWO_PI * f);
    return dt / (rc + dt);
}

static double highpass_factor(double f, double fs)
{
    const double dt = 1.0 / fs;
    const double rc = 1.0 / (KE_TWO_PI * f);
    return rc / (rc + dt);
}

/* Frequencies of types 1 and 2: 0 < f1 < fs/2 (NaN fails every test). */
static int single_edge_valid(const _TKeFilterConfig* c)
{
    return c->f1 > 0.0 && c->fs > 0.0 && isfinite(c->fs) && c->f1 < c->fs / 2.0;
}

/* Frequencies of types 3 and 4: 0 < f1 < f2 < fs/2. */
static int band_edges_valid(const _TKeFilterConfig* c)
{
    return c->f1 > 0.0 && c->f2 > 0.0 && c->fs > 0.0 && isfinite(c->fs) && c->f1 < c->f2 && c->f2 < c->fs / 2.0;
}

/* A step of types 1 to 4 may run: its stage array exists and its
 * frequencies hold. */
static int32_t stage_ready(const _TKeFilter* filter, const double* y, int (*frequencies_valid)(const _TKeFilterConfig*))
{
    if (!filter || !y) return KE_ERR_NULL;
    if (!filter->stage || !frequencies_valid(&filter->config)) return KE_ERR_INVALID;
    return KE_OK;
}

static uint32_t configured_window(const _TKeFilterConfig* c)
{
    return c->windowLength == 0 ? KE_FILTER_DEFAULT_WINDOW : c->windowLength;
}

int32_t ke_filter_init_state(_TKeFilter* filter, const _TKeFilterConfig* config)
{
    if (!filter || !config) return KE_ERR_NULL;
    const _TKeFilterConfig copy = *config; /* config may live inside the record */
    memset(filter, 0, sizeof(*filter));
    filter->config = copy;
    switch (copy.type) {
    case KE_FILTER_MOVING_AVERAGE:
    case KE_FILTER_MEDIAN: {
        const uint32_t n = configured_window(&copy);
        /* The median keeps two more windows of space for sorting. */
        const size_t slots = (size_t)n * (copy.type == KE_FILTER_MEDIAN ? 3u : 1u);
        filter->ring = (double*)calloc(slots, sizeof(double));
        if (!filter->ring) return KE_ERR_MEMORY;
        filter->windowLength = n;
        return KE_OK;
    }
    case KE_FILTER_EXPONENTIAL:
        return KE_OK;
    case KE_FILTER_LOWPASS:
    case KE_FILTER_HIGHPASS:
    case KE_FILTER_BANDPASS:
    case KE_FILTER_BANDSTOP:
        filter->stage = (double*)calloc(STAGE_SLOTS, sizeof(double));
        if (!filter->stage) {
            memset(filter, 0, sizeof(*filter));
            return KE_ERR_MEMORY;
        }
        return KE_OK;
    default:
        return KE_ERR_UNSUPPORTED;
    }
}

void ke_filter_deinit_state(_TKeFilter* filter)
{
    if (!filter) return;
    free(filter->ring);
    free(filter->stage);
    memset(filter, 0, sizeof(*filter));
}

int32_t ke_filter_create(const _TKeFilterConfig* config, _TKeFilter** filter)
{
    if (!config || !filter) return KE_ERR_NULL;
    _TKeFilter* record = (_TKeFilter*)calloc(1, sizeof(_TKeFilter));
    if (!record) return KE_ERR_MEMORY;
    const int32_t rc = ke_filter_init_state(record, config);
    if (rc != KE_OK) {
        ke_filter_deinit_state(record);
        free(record);
        return rc;
    }
    *filter = record;
    return KE_OK;
}

void ke_filter_destroy(_TKeFilter* filter)
{
    if (!filter) return;
    ke_filter_deinit_state(filter);
    free(filter);
}

int32_t ke_filter_reset(_TKeFilter* filter)
{
    if (!filter) return KE_ERR_NULL;
    const _TKeFilterConfig copy = filter->config;
    ke_filter_deinit_state(filter);
    return ke_filter_init_state(filter, &copy);
}

int32_t ke_filter_get_config(const _TKeFilter* filter, _TKeFilterConfig* config)
{
    if (!filter || !config) return KE_ERR_NULL;
    *config = filter->config;
    return KE_OK;
}

static double ring_sum(const double* ring, uint32_t n)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += ring[i];
    return sum;
}

int32_t ke_filter_process_moving_average(_TKeFilter* filter, double x, double* y)
{
    if (!filter || !y) return KE_ERR_NULL;
    if (!filter->ring || filter->windowLength == 0) return KE_ERR_INVALID;
    const uint32_t n = filter->windowLength;
    if (!filter->initialized) {
        for (uint32_t i = 0; i < n; ++i) filter->ring[i] = x;
        filter->runningSum = (double)n * x;
        filter->initialized = 1;
    }
    const uint32_t i = filter->writeIndex;
    filter->runningSum = (filter->runningSum - filter->ring[i]) + x;
    filter->ring[i] = x;
    filter->writeIndex = (i + 1) % n;
    /* The running sum drifts by rounding and never recovers from an
     * infinite or NaN sample (inf - inf); a fresh sum once per turn of the
     * ring, and whenever the sum is not finite, keeps it the true sum. */
    if (filter->writeIndex == 0 || !isfinite(filter->runningSum)) filter->runningSum = ring_sum(filter->ring, n);
    *y = filter->runningSum / (double)n;
    return KE_OK;
}

/* One step of the RC low-pass: the new output from the previous one. */
static double lowpass_step(double previousOutput, double x, double factor)
{
    return (1.0 - factor) * previousOutput + factor * x;
}

/* One step of the RC high-pass: from the previous output and input. */
static double highpass_step(double previousOutput, double x, double previousInput, double factor)
{
    return factor * (previousOutput + x - previousInput);
}

int32_t ke_filter_process_lowpass(_TKeFilter* filter, double x, double* y)
{
    const int32_t rc = stage_ready(filter, y, single_edge_valid);
    if (rc != KE_OK) return rc;
    const _TKeFilterConfig* c = &filter->config;
    double* s = filter->stage;
    /* The first sample passes unchanged. */
    const double out = filter->initialized ? lowpass_step(s[STAGE_PREV_OUTPUT], x, lowpass_factor(c->f1, c->fs)) : x;
    filter->initialized = 1;
    s[STAGE_PREV_OUTPUT] = out;
    *y = out;
    return KE_OK;
}

/* The first sample gives 0 and is remembered as the previous input, so a
 * constant input stays at 0 instead of jumping on the second sample. */
int32_t ke_filter_process_highpass(_TKeFilter* filter, double x, double* y)
{
    const int32_t rc = stage_ready(filter, y, single_edge_valid);
    if (rc != KE_OK) return rc;
    const _TKeFilterConfig* c = &filter->config;
    double* s = filter->stage;
    const double out = filter->initialized ? highpass_step(s[STAGE_PREV_OUTPUT], x, s[STAGE_PREV_INPUT],
                                                           highpass_factor(c->f1, c->fs))
                                           : 0.0;
    filter->initialized = 1;
    s[STAGE_PREV_OUTPUT] = out;
    s[STAGE_PREV_INPUT] = x;
    *y = out;
    return KE_OK;
}

/* Low-pass at f2 feeding a high-pass at f1. The low-pass stage passes its
 * first sample; the high-pass stage answers 0 to its first input. */
int32_t ke_filter_process_bandpass(_TKeFilter* filter, double x, double* y)
{
    const int32_t rc = stage_ready(filter, y, band_edges_valid);
    if (rc != KE_OK) return rc;
    const _TKeFilterConfig* c = &filter->config;
    double* s = filter->stage;
    double lp = x, out = 0.0;
    if (filter->initialized) {
        lp = lowpass_step(s[STAGE_PREV_LP], x, lowpass_factor(c->f2, c->fs));
        out = highpass_step(s[STAGE_PREV_HP], lp, s[STAGE_PREV_LP], highpass_factor(c->f1, c->fs));
    }
    filter->initialized = 1;
    s[STAGE_PREV_LP] = lp;
    s[STAGE_PREV_HP] = out;
    *y = out;
    return KE_OK;
}

/* Low-pass at f1 plus high-pass at f2, both on the input; at the first
 * sample x and 0, so the output is the input. */
int32_t ke_filter_process_bandstop(_TKeFilter* filter, double x, double* y)
{
    const int32_t rc = stage_ready(filter, y, band_edges_valid);
    if (rc != KE_OK) return rc;
    const _TKeFilterConfig* c = &filter->config;
    double* s = filter->stage;
    double lp = x, hp = 0.0;
    if (filter->initialized) {
        lp = lowpass_step(s[STAGE_PREV_LP], x, lowpass_factor(c->f1, c->fs));
        hp = highpass_step(s[STAGE_PREV_HP], x, s[STAGE_BAND_INPUT], highpass_factor(c->f2, c->fs));
    }
    filter->initialized = 1;
    s[STAGE_PREV_LP] = lp;
    s[STAGE_PREV_HP] = hp;
    s[STAGE_BAND_INPUT] = x;
    *y = lp + hp;
    return KE_OK;
}

int32_t ke_filter_process_exponential(_TKeFilter* filter, double x, double* y)
{
    if (!filter || !y) return KE_ERR_NULL;
    double a = filter->config.alpha;
    if (isnan(a)) return KE_ERR_INVALID;
    if (a < 0.0) a = 0.0;
    if (a > 1.0) a = 1.0;
    if (!filter->initialized) {
        filter->previousOutput = x;
        filter->initialized = 1;
        *y = x;
        return KE_OK;
    }
    const double out = a * x + (1.0 - a) * filter->previousOutput;
    filter->previousOutput = out;
    *y = out;
    return KE_OK;
}

/* Greater, less or equal by the sign of the difference. */
static int compare_real(double a, double b)
{
    const double d = a - b;
    return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

/* Bottom-up merge sort of n values with the scratch space tmp. It stays
 * inside the arrays whatever the comparison answers (NaN compares equal to
 * everything, which no library sort promises to survive). Returns the array
 * that holds the sorted values. */
static double* merge_sort(double* values, double* tmp, uint32_t n)
{
    double* src = values;
    double* dst = tmp;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) dst[k++] = compare_real(src[i], src[j]) <= 0 ? src[i++] : src[j++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        double* t = src;
        src = dst;
        dst = t;
    }
    return src;
}

int32_t ke_filter_process_median(_TKeFilter* filter, double x, double* y)
{
    if (!filter || !y) return KE_ERR_NULL;
    /* Only a median record has the sort space behind its ring. */
    if (filter->config.type != KE_FILTER_MEDIAN || !filter->ring || filter->windowLength == 0) return KE_ERR_INVALID;
    const uint32_t n = filter->windowLength;
    filter->ring[filter->writeIndex] = x;
    filter->writeIndex = (filter->writeIndex + 1) % n;
    double* copy = filter->ring + n;
    memcpy(copy, filter->ring, (size_t)n * sizeof(double));
    const double* sorted = merge_sort(copy, copy + n, n);
    *y = (n % 2 == 1) ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    return KE_OK;
}

typedef int32_t (*filter_step)(_TKeFilter*, double, double*);

static filter_step step_for_type(int32_t type)
{
    switch (type) {
    case KE_FILTER_MOVING_AVERAGE: return ke_filter_process_moving_average;
    case KE_FILTER_LOWPASS: return ke_filter_process_lowpass;
    case KE_FILTER_HIGHPASS: return ke_filter_process_highpass;
    case KE_FILTER_BANDPASS: return ke_filter_process_bandpass;
    case KE_FILTER_BANDSTOP: return ke_filter_process_bandstop;
    case KE_FILTER_EXPONENTIAL: return ke_filter_process_exponential;
    case KE_FILTER_MEDIAN: return ke_filter_process_median;
    default: return NULL;
    }
}

int32_t ke_filter_process_one(_TKeFilter* filter, double x, double* y)
{
    if (!filter || !y) return KE_ERR_NULL;
    const filter_step step = step_for_type(filter->config.type);
    return step ? step(filter, x, y) : KE_ERR_UNSUPPORTED;
}

int32_t ke_filter_process(_TKeFilter* filter, const double* input, double* output, uint32_t n)
{
    if (!filter || !input || !output || n == 0) return KE_ERR_NULL;
    const filter_step step = step_for_type(filter->config.type);
    if (!step) return KE_ERR_UNSUPPORTED;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t rc = step(filter, input[i], &output[i]);
        if (rc != KE_OK) return rc;
    }
    return KE_OK;
}
