/*
 * kealgorithm: signal algorithms with a flat C interface (ke_*): filters and
 * second-order coefficient designers, statistics, FFT and windows,
 * integration and differentiation, element-wise array maths and the flux
 * observer of a permanent-magnet synchronous motor.
 *
 * Conventions of every function:
 * - samples, frequencies, rates and coefficients are doubles; counts and
 *   lengths are unsigned 32-bit; type, method and function selectors are
 *   32-bit integers; operators are one character;
 * - arrays belong to the caller; the library never keeps a pointer to one
 *   after it returns;
 * - functions that can fail return a status (KE_OK or one of KE_ERR_*).
 *
 * The library keeps no global state, starts no threads and never logs. Any
 * number of threads may use it as long as each handle is used by one thread
 * at a time (an FFT plan may be executed by several threads at once, each
 * into its own result record).
 */
#ifndef KEALGORITHM_H
#define KEALGORITHM_H

#include <stdint.h>

#if defined(_WIN32)
#  define KE_ALGORITHM_API __declspec(dllexport)
#else
#  define KE_ALGORITHM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */

#define KE_OK 0
#define KE_ERR_INVALID (-1)     /* an argument has an invalid value */
#define KE_ERR_NULL (-2)        /* a required pointer is null or a required count 0 */
#define KE_ERR_UNSUPPORTED (-4) /* unsupported type, method, function or operator */
#define KE_ERR_MEMORY (-5)      /* no memory, division by |x| < 1e-15, observer refused */

/* Divisors of smaller magnitude are refused by the array operations. */
#define KE_MIN_DIVISOR 1e-15

/* ---- library frame ----------------------------------------------------- */

/* Accepted for compatibility with hosts that pass one; never called. */
typedef void (*KeLogCallback)(int32_t level, const char* message);

KE_ALGORITHM_API int32_t ke_algorithm_init(void);
KE_ALGORITHM_API void ke_algorithm_exit(void);
/* Copies at most length - 1 characters of "1.0.0.0" and terminates. */
KE_ALGORITHM_API int32_t ke_algorithm_get_version(char* buffer, uint32_t length);
KE_ALGORITHM_API int32_t ke_algorithm_set_log_callback(KeLogCallback callback);

/* ---- utilities --------------------------------------------------------- */

/* The smallest power of two not below n; 1 for 0; 0 above 2^31. */
KE_ALGORITHM_API uint32_t ke_util_next_power_of_two(uint32_t n);
KE_ALGORITHM_API int32_t ke_util_is_power_of_two(uint32_t n);
KE_ALGORITHM_API void ke_util_array_copy(const double* source, double* destination, uint32_t n);
KE_ALGORITHM_API void ke_util_array_fill(double* array, uint32_t n, double value);

/* ---- filters ----------------------------------------------------------- */

typedef enum _EKeFilterType {
    KE_FILTER_MOVING_AVERAGE = 0, /* mean of the last N samples */
    KE_FILTER_LOWPASS = 1,        /* first-order RC low-pass at f1 */
    KE_FILTER_HIGHPASS = 2,       /* first-order RC high-pass at f1 */
    KE_FILTER_BANDPASS = 3,       /* low-pass at f2, then high-pass at f1 */
    KE_FILTER_BANDSTOP = 4,       /* low-pass at f1 plus high-pass at f2 */
    KE_FILTER_EXPONENTIAL = 5,    /* exponential smoothing with alpha */
    KE_FILTER_MEDIAN = 6          /* median of the last N samples */
} _EKeFilterType;

#define KE_FILTER_DEFAULT_WINDOW 5u

typedef struct _TKeFilterConfig {
    int32_t type;          /* _EKeFilterType */
    double f1;             /* Hz: cutoff of types 1 and 2, lower edge of 3 and 4 */
    double f2;             /* Hz: upper edge of types 3 and 4 */
    double fs;             /* Hz: sample rate of types 1 to 4 */
    uint32_t windowLength; /* types 0 and 6; 0 means 5 */
    double alpha;          /* type 5, clamped to [0, 1] */
    uint64_t reserved;     /* copied, never read */
} _TKeFilterConfig;

/* The state behind a filter handle. A caller may place one in its own
 * storage and use ke_filter_init_state / ke_filter_deinit_state on it; its
 * fields are the library's. */
typedef struct _TKeFilter {
    _TKeFilterConfig config;
    int32_t initialized;  /* 0 until the first sample primed the filter */
    uint32_t windowLength;
    uint32_t writeIndex;
    uint32_t reserved0;
    double runningSum;    /* moving average */
    double previousOutput; /* exponential smoothing */
    double* ring;         /* types 0 and 6: N samples (type 6: and 2 N of sort space) */
    double* stage;        /* types 1 to 4: previous outputs and input */
} _TKeFilter;

KE_ALGORITHM_API int32_t ke_filter_create(const _TKeFilterConfig* config, _TKeFilter** filter);
KE_ALGORITHM_API void ke_filter_destroy(_TKeFilter* filter);
KE_ALGORITHM_API int32_t ke_filter_init_state(_TKeFilter* filter, const _TKeFilterConfig* config);
KE_ALGORITHM_API void ke_filter_deinit_state(_TKeFilter* filter);
KE_ALGORITHM_API int32_t ke_filter_reset(_TKeFilter* filter);
KE_ALGORITHM_API int32_t ke_filter_get_config(const _TKeFilter* filter, _TKeFilterConfig* config);
KE_ALGORITHM_API int32_t ke_filter_process_one(_TKeFilter* filter, double x, double* y);
/* Filters n samples in order; stops at the first failing sample and returns its code. */
KE_ALGORITHM_API int32_t ke_filter_process(_TKeFilter* filter, const double* input, double* output, uint32_t n);

/* One step of each kind; the caller uses only the one matching the filter's type. */
KE_ALGORITHM_API int32_t ke_filter_process_moving_average(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_lowpass(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_highpass(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_bandpass(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_bandstop(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_exponential(_TKeFilter* filter, double x, double* y);
KE_ALGORITHM_API int32_t ke_filter_process_median(_TKeFilter* filter, double x, double* y);

/* Second-order (biquad) designs, bilinear transform; b and a receive three
 * coefficients each, a[0] = 1. -1 when order is not 2, an array is null or
 * the frequencies are not 0 < fc < fs/2 (0 < f1 < f2 < fs/2 for the bands). */
KE_ALGORITHM_API int32_t ke_filter_design_lowpass(double fc, double fs, double* b, double* a, int32_t order);
KE_ALGORITHM_API int32_t ke_filter_design_highpass(double fc, double fs, double* b, double* a, int32_t order);
KE_ALGORITHM_API int32_t ke_filter_design_bandpass(double f1, double f2, double fs, double* b, double* a, int32_t order);
KE_ALGORITHM_API int32_t ke_filter_design_bandstop(double f1, double f2, double fs, double* b, double* a, int32_t order);

/* ---- statistics -------------------------------------------------------- */

/* Slots of the seven statistics of ke_stats_calculate. */
enum {
    KE_STAT_MEAN = 0,
    KE_STAT_VARIANCE = 1, /* population variance (divisor n) */
    KE_STAT_STDDEV = 2,
    KE_STAT_MIN = 3,
    KE_STAT_MAX = 4,
    KE_STAT_RMS = 5,
    KE_STAT_RANGE = 6,
    KE_STAT_COUNT = 7
};

KE_ALGORITHM_API int32_t ke_stats_calculate(const double* x, uint32_t n, double* out);
/* B counts and B + 1 edges over the finite samples. */
KE_ALGORITHM_API int32_t ke_stats_histogram(const double* x, uint32_t n, uint32_t bins, uint32_t* counts, double* edges);
/* Pearson coefficient; 0 when either series is constant. */
KE_ALGORITHM_API int32_t ke_stats_correlation(const double* x, const double* y, uint32_t n, double* r);
/* Statistics of the trailing window ending at each index; each output optional. */
KE_ALGORITHM_API int32_t ke_stats_sliding_window(const double* x, uint32_t n, uint32_t w, double* means,
                                                 double* stdDevs, double* minima, double* maxima);

/* ---- FFT and windows --------------------------------------------------- */

typedef enum _EKeWindowType {
    KE_WINDOW_RECTANGULAR = 0,
    KE_WINDOW_HANN = 1,
    KE_WINDOW_HAMMING = 2,
    KE_WINDOW_BLACKMAN = 3,
    KE_WINDOW_FLATTOP = 4 /* any other value: rectangular */
} _EKeWindowType;

typedef struct _TKeComplex {
    double re;
    double im;
} _TKeComplex;

typedef struct _TKeFftConfig {
    uint32_t size;       /* a power of two */
    uint32_t windowType; /* _EKeWindowType */
    double fs;           /* Hz */
} _TKeFftConfig;

/* Filled by ke_fft_execute, released by ke_fft_free_result. Zero the record
 * before its first use; an execute into a record that still holds arrays
 * fills them again (same size) or releases them first. */
typedef struct _TKeFftResult {
    _TKeComplex* spectrum; /* size values: the plain forward DFT */
    double* magnitude;     /* size/2 + 1 */
    double* phase;         /* size/2 + 1, radians; 0 where the magnitude is at most 1e-10 */
    double* frequency;     /* size/2 + 1, Hz */
    uint32_t binCount;     /* size/2 + 1 */
} _TKeFftResult;

typedef struct _TKeFftPlan _TKeFftPlan;

KE_ALGORITHM_API int32_t ke_fft_create(const _TKeFftConfig* config, _TKeFftPlan** plan);
KE_ALGORITHM_API void ke_fft_destroy(_TKeFftPlan* plan);
/* Windows the first min(count, size) samples, pads with zeros to the size. */
KE_ALGORITHM_API int32_t ke_fft_execute(const _TKeFftPlan* plan, const double* x, uint32_t count, _TKeFftResult* result);
KE_ALGORITHM_API void ke_fft_free_result(_TKeFftResult* result);
KE_ALGORITHM_API void ke_fft_magnitude(const _TKeComplex* spectrum, uint32_t count, double* out);
KE_ALGORITHM_API void ke_fft_power_spectrum(const _TKeComplex* spectrum, uint32_t count, double* out);

KE_ALGORITHM_API int32_t ke_window_generate(int32_t type, uint32_t n, double* out);
KE_ALGORITHM_API int32_t ke_window_apply(const double* x, uint32_t n, const double* window, double* out);

/* ---- integration and differentiation ----------------------------------- */

typedef enum _EKeTransformMethod {
    KE_TRANSFORM_TRAPEZOID = 0, /* integration */
    KE_TRANSFORM_SIMPSON = 1,   /* integration */
    KE_TRANSFORM_CENTRAL = 2,   /* differentiation */
    KE_TRANSFORM_FORWARD = 3,   /* differentiation */
    KE_TRANSFORM_BACKWARD = 4   /* differentiation */
} _EKeTransformMethod;

KE_ALGORITHM_API int32_t ke_transform_integrate(const double* x, uint32_t n, double fs, int32_t method, double* out);
KE_ALGORITHM_API int32_t ke_transform_differentiate(const double* x, uint32_t n, double fs, int32_t method, double* out);

/* ---- array maths ------------------------------------------------------- */

typedef enum _EKeMathFunction {
    KE_MATH_SIN = 0,
    KE_MATH_COS = 1,
    KE_MATH_TAN = 2,
    KE_MATH_ASIN = 3,
    KE_MATH_ACOS = 4,
    KE_MATH_ATAN = 5,
    KE_MATH_SINH = 6,
    KE_MATH_COSH = 7,
    KE_MATH_TANH = 8,
    KE_MATH_EXP = 9,
    KE_MATH_LOG = 10,
    KE_MATH_LOG10 = 11,
    KE_MATH_SQRT = 12,
    KE_MATH_ABS = 13,
    KE_MATH_CEIL = 14,
    KE_MATH_FLOOR = 15,
    KE_MATH_POW = 16 /* exponent from the parameter, 2 without one */
} _EKeMathFunction;

KE_ALGORITHM_API int32_t ke_math_array_function(const double* x, uint32_t n, int32_t function, const double* parameter,
                                                double* out);
/* Operators '+', '-', '*', '/'. */
KE_ALGORITHM_API int32_t ke_math_array_operation(const double* a, const double* b, uint32_t n, char op, double* out);
KE_ALGORITHM_API int32_t ke_math_scalar_operation(const double* x, uint32_t n, double s, char op, double* out);

/* ---- flux observer ----------------------------------------------------- */

typedef struct _TKeFluxObserverConfig {
    double Rs;
    double Ld;
    double Lq;
    double psiF;
    uint32_t polePairs;
    double K1;
    double K2;
    double Ts; /* s */
    double initialPsiD;
    double initialPsiQ;
} _TKeFluxObserverConfig;

typedef struct _TKeObserverInput {
    double ud, uq, id, iq;
    double omegaM; /* mechanical speed, rad/s */
} _TKeObserverInput;

typedef struct _TKeObserverOutput {
    double psiD, psiQ;
    double thetaE; /* rad, within [-pi, pi] */
    double omegaE; /* rad/s */
    double torque;
    double fluxMagnitude;
} _TKeObserverOutput;

typedef struct _TKeObserverGains {
    double K1, K2;
} _TKeObserverGains;

/* Status word of an observer. */
#define KE_OBSERVER_NOT_INITIALIZED 0u
#define KE_OBSERVER_READY 1u   /* created or reset */
#define KE_OBSERVER_UPDATED 2u /* updated at least once */

typedef struct _TKeObserverState {
    double psiD, psiQ, thetaE, omegaE;
    uint32_t status;
} _TKeObserverState;

typedef struct _TKeObserverBatchInput {
    const double* ud;
    const double* uq;
    const double* id;
    const double* iq;
    const double* omegaM;
    uint32_t count;
    double Ts; /* step time of this batch, s */
} _TKeObserverBatchInput;

typedef struct _TKeObserverBatchOutput {
    double* psiD;
    double* psiQ;
    double* thetaE;
    double* omegaE;
    double* torque;
    uint32_t count; /* must equal the input count; written back on success */
} _TKeObserverBatchOutput;

typedef struct _TKeFluxObserver _TKeFluxObserver;

KE_ALGORITHM_API int32_t ke_flux_observer_create(const _TKeFluxObserverConfig* config, _TKeFluxObserver** observer);
KE_ALGORITHM_API void ke_flux_observer_destroy(_TKeFluxObserver* observer);
KE_ALGORITHM_API int32_t ke_flux_observer_reset(_TKeFluxObserver* observer);
KE_ALGORITHM_API int32_t ke_flux_observer_update(_TKeFluxObserver* observer, const _TKeObserverInput* input,
                                                 _TKeObserverOutput* output);
KE_ALGORITHM_API int32_t ke_flux_observer_update_batch(_TKeFluxObserver* observer, const _TKeObserverBatchInput* input,
                                                       _TKeObserverBatchOutput* output);
KE_ALGORITHM_API int32_t ke_flux_observer_set_gains(_TKeFluxObserver* observer, const _TKeObserverGains* gains);
KE_ALGORITHM_API int32_t ke_flux_observer_get_state(const _TKeFluxObserver* observer, _TKeObserverState* state);
KE_ALGORITHM_API int32_t ke_flux_observer_compute_torque(const _TKeFluxObserver* observer, double id, double iq,
                                                         double* torque);
KE_ALGORITHM_API int32_t ke_flux_observer_compute_flux_magnitude(const _TKeFluxObserver* observer, double* magnitude);

/* The same operations without the handle wrapper. */
KE_ALGORITHM_API _TKeFluxObserver* ke_flux_observer_create_internal(const _TKeFluxObserverConfig* config);
KE_ALGORITHM_API void ke_flux_observer_destroy_internal(_TKeFluxObserver* observer);
KE_ALGORITHM_API int32_t ke_flux_observer_reset_internal(_TKeFluxObserver* observer);
KE_ALGORITHM_API int32_t ke_flux_observer_update_internal(_TKeFluxObserver* observer, const _TKeObserverInput* input,
                                                          _TKeObserverOutput* output);
KE_ALGORITHM_API int32_t ke_flux_observer_update_batch_internal(_TKeFluxObserver* observer,
                                                                const _TKeObserverBatchInput* input,
                                                                _TKeObserverBatchOutput* output);
KE_ALGORITHM_API int32_t ke_flux_observer_set_gains_internal(_TKeFluxObserver* observer, const _TKeObserverGains* gains);
KE_ALGORITHM_API int32_t ke_flux_observer_get_state_internal(const _TKeFluxObserver* observer, _TKeObserverState* state);
KE_ALGORITHM_API int32_t ke_flux_observer_compute_torque_internal(const _TKeFluxObserver* observer, double id,
                                                                  double iq, double* torque);
KE_ALGORITHM_API int32_t ke_flux_observer_compute_flux_magnitude_internal(const _TKeFluxObserver* observer,
                                                                          double* magnitude);

#ifdef __cplusplus
}
#endif

#endif /* KEALGORITHM_H */
