/*
 * Gives the tests owning pointers and a result record that hand library memory back through the
 * library's own release functions, plus short builders for configurations, filters and input
 * series. A test usually describes a filter with filterConfig, creates it with makeFilter and runs
 * a series through filtered. Refusal shows up as an empty pointer or an empty vector, so callers
 * check those rather than a status code.
 */
#pragma once

#include "kealgorithm/kealgorithm.h"

#include <QVector>

#include <memory>
#include <random>

// Owners of the library's handles, so that a failed assertion leaks nothing.
struct FilterDeleter {
    void operator()(_TKeFilter* f) const { ke_filter_destroy(f); }
};
using FilterPtr = std::unique_ptr<_TKeFilter, FilterDeleter>;

struct FftPlanDeleter {
    void operator()(_TKeFftPlan* p) const { ke_fft_destroy(p); }
};
using FftPlanPtr = std::unique_ptr<_TKeFftPlan, FftPlanDeleter>;

struct ObserverDeleter {
    void operator()(_TKeFluxObserver* o) const { ke_flux_observer_destroy(o); }
};
using ObserverPtr = std::unique_ptr<_TKeFluxObserver, ObserverDeleter>;

struct FftResult : _TKeFftResult {
    // Value-initialising the base zeroes the record, so the destructor has defined fields to work
    // on even if no transform ever filled it.
    FftResult() : _TKeFftResult() {}
    ~FftResult() { ke_fft_free_result(this); }
    // A copy would refer to the same arrays, and both destructors would free them.
    FftResult(const FftResult&) = delete;
    FftResult& operator=(const FftResult&) = delete;
};

inline _TKeFilterConfig filterConfig(int32_t type, double f1 = 0.0, double f2 = 0.0, double fs = 0.0,
                                     uint32_t window = 0, double alpha = 0.0)
{
    _TKeFilterConfig c = {};
    c.type = type;
    c.f1 = f1;
    c.f2 = f2;
    c.fs = fs;
    c.windowLength = window;
    c.alpha = alpha;
    return c;
}

inline FilterPtr makeFilter(const _TKeFilterConfig& config)
{
    _TKeFilter* f = nullptr;
    return ke_filter_create(&config, &f) == KE_OK ? FilterPtr(f) : FilterPtr();
}

// Filters a whole series; an empty result when the library refuses.
inline QVector<double> filtered(_TKeFilter* f, const QVector<double>& x)
{
    QVector<double> y(x.size());
    // Filter state carries over between calls: a second series continues the first unless
    // ke_filter_reset comes between them.
    return ke_filter_process(f, x.constData(), y.data(), uint32_t(x.size())) == KE_OK ? y : QVector<double>();
}

// A reproducible series: a sum of sines, an offset and noise.
inline QVector<double> testSignal(int n, unsigned seed, double offset = 0.0)
{
    // The engine's sequence is fixed by the C++ standard, but the algorithm of normal_distribution
    // is not, so exact samples may differ between standard libraries.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    QVector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = offset + std::sin(0.05 * i) + 0.5 * std::sin(0.71 * i + 1.0) + noise(rng);
    return x;
}

inline QVector<double> toVector(const double* values, int n) { return QVector<double>(values, values + n); }
