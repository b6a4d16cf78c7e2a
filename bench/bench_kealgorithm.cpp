// Speed of kealgorithm: the FFT of 2^10, 2^16 and 2^20 points beside FFTW
// in the same run, and the filters in samples per second.
//
// Per size two FFT lines, each beside the goal (within 2x of FFTW):
// - the transform alone: kealgorithm's real-input transform of the windowed
//   series into the full complex spectrum of n values (its internal entry
//   ke_fft_spectrum, into arrays placed as ke_fft_execute places them) vs
//   FFTW's real-to-complex plan (FFTW_MEASURE), which gives only the n/2 + 1
//   lower bins;
// - the whole ke_fft_execute into a record it fills again (window,
//   transform, magnitude, phase and frequencies) vs FFTW followed by the
//   same magnitude, phase and frequency work.
// Each figure is the best of several rounds of the mean time per call, after
// a warm-up call; the rounds of kealgorithm and FFTW alternate. Build Release and run, pinned to one core:
//   taskset -c 2 build-rel/bin/bench_kealgorithm
#include "kealgorithm/kealgorithm.h"
#include "ke_fft_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Repetitions that take about budgetSeconds / 8, after a warm-up call.
int calibrate(const std::function<void()>& call, double budgetSeconds)
{
    call();
    int reps = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) call();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s > budgetSeconds / 8 || reps > (1 << 24)) return reps;
        reps *= 2;
    }
}

double roundMicroseconds(const std::function<void()>& call, int reps)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / reps;
}

// Best of several rounds of the average time per call, in microseconds.
double timeMicroseconds(const std::function<void()>& call, double budgetSeconds = 0.4)
{
    const int reps = calibrate(call, budgetSeconds);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) best = std::min(best, roundMicroseconds(call, reps));
    return best;
}

// The same for two calls whose rounds alternate, so that a change in the
// machine's load in between (other processes, memory traffic) falls on both.
std::pair<double, double> timeBothMicroseconds(const std::function<void()>& a, const std::function<void()>& b,
                                               double budgetSeconds = 0.4)
{
    const int repsA = calibrate(a, budgetSeconds), repsB = calibrate(b, budgetSeconds);
    double bestA = 1e300, bestB = 1e300;
    for (int round = 0; round < 7; ++round) {
        bestA = std::min(bestA, roundMicroseconds(a, repsA));
        bestB = std::min(bestB, roundMicroseconds(b, repsB));
    }
    return {bestA, bestB};
}

std::vector<double> signal(size_t n)
{
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = std::sin(0.01 * double(i)) + noise(rng);
    return x;
}

// The magnitude, phase and frequency work that ke_fft_execute does after the transform.
void magnitudePhase(const fftw_complex* bins, size_t count, double fs, size_t n, double* mag, double* phase,
                    double* freq)
{
    for (size_t k = 0; k < count; ++k) {
        mag[k] = std::hypot(bins[k][0], bins[k][1]);
        phase[k] = mag[k] > 1e-10 ? std::atan2(bins[k][1], bins[k][0]) : 0.0;
        freq[k] = double(k) * fs / double(n);
    }
}

constexpr double FFT_GOAL = 2.0; // kealgorithm's time / FFTW's

void printRatio(const char* what, unsigned bits, const char* keName, double ke, const char* fftwName, double fftw)
{
    const double ratio = ke / fftw;
    std::printf("FFT 2^%-2u %-24s %-16s %10.2f us   %-10s %10.2f us   ratio %.2f (goal <= %.1f: %s)\n", bits, what,
                keName, ke, fftwName, fftw, ratio, FFT_GOAL, ratio <= FFT_GOAL ? "met" : "NOT met");
}

// An array of doubles on a cache line, as ke_fft_execute allocates them.
struct AlignedDoubles {
    explicit AlignedDoubles(size_t count)
        : data(static_cast<double*>(std::aligned_alloc(64, (count * sizeof(double) + 63) / 64 * 64)))
    {
    }
    ~AlignedDoubles() { std::free(data); }
    AlignedDoubles(const AlignedDoubles&) = delete;
    AlignedDoubles& operator=(const AlignedDoubles&) = delete;
    double* data;
};

void benchFft(unsigned bits)
{
    const uint32_t n = 1u << bits;
    const std::vector<double> x = signal(n);
    const _TKeFftConfig config = {n, KE_WINDOW_RECTANGULAR, 1000.0};
    _TKeFftPlan* plan = nullptr;
    if (ke_fft_create(&config, &plan) != KE_OK) return;

    AlignedDoubles spectrum(2 * size_t(n)), workRe(n / 2 + 1), workIm(n / 2 + 1);
    auto* bins = reinterpret_cast<_TKeComplex*>(spectrum.data);
    _TKeFftResult result = {};

    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fp = fftw_plan_dft_r2c_1d(int(n), in, out, FFTW_MEASURE);
    std::copy(x.begin(), x.end(), in); // planning overwrote the input
    std::vector<double> mag(n / 2 + 1), phase(n / 2 + 1), freq(n / 2 + 1);

    const auto [keTransform, fftwTransform] =
        timeBothMicroseconds([&] { ke_fft_spectrum(plan, x.data(), n, bins, workRe.data, workIm.data); },
                             [&] { fftw_execute(fp); });
    const auto [keFull, fftwFull] = timeBothMicroseconds([&] { ke_fft_execute(plan, x.data(), n, &result); },
                                                         [&] {
                                                             fftw_execute(fp);
                                                             magnitudePhase(out, n / 2 + 1, 1000.0, n, mag.data(),
                                                                            phase.data(), freq.data());
                                                         });

    // Both give the same lower bins (a check that the figures time real work).
    double worst = 0.0, largest = 0.0;
    for (uint32_t k = 0; k <= n / 2; ++k) {
        largest = std::max(largest, std::hypot(out[k][0], out[k][1]));
        worst = std::max(worst, std::hypot(bins[k].re - out[k][0], bins[k].im - out[k][1]));
    }
    printRatio("transform", bits, "kealgorithm", keTransform, "FFTW r2c", fftwTransform);
    printRatio("with magnitude/phase", bits, "ke_fft_execute", keFull, "FFTW+same", fftwFull);
    std::printf("FFT 2^%-2u largest difference from FFTW %.1e of the largest bin\n", bits, worst / largest);
    fftw_destroy_plan(fp);
    fftw_free(in);
    fftw_free(out);
    ke_fft_free_result(&result);
    ke_fft_destroy(plan);
}

void benchFilter(const char* name, const _TKeFilterConfig& config)
{
    const size_t n = 1 << 16;
    const std::vector<double> x = signal(n);
    std::vector<double> y(n);
    _TKeFilter* filter = nullptr;
    if (ke_filter_create(&config, &filter) != KE_OK) return;
    const double us = timeMicroseconds([&] { ke_filter_process(filter, x.data(), y.data(), uint32_t(n)); });
    std::printf("filter %-26s %8.1f Msamples/s\n", name, double(n) / us);
    ke_filter_destroy(filter);
}

} // namespace

int main()
{
    for (unsigned bits : {10u, 16u, 20u}) benchFft(bits);
    // type, f1, f2, fs, window, alpha, reserved
    benchFilter("moving average (N=32)", {KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 32, 0, 0});
    benchFilter("low-pass", {KE_FILTER_LOWPASS, 50, 0, 10000, 0, 0, 0});
    benchFilter("high-pass", {KE_FILTER_HIGHPASS, 50, 0, 10000, 0, 0, 0});
    benchFilter("band-pass", {KE_FILTER_BANDPASS, 50, 500, 10000, 0, 0, 0});
    benchFilter("band-stop", {KE_FILTER_BANDSTOP, 50, 500, 10000, 0, 0, 0});
    benchFilter("exponential", {KE_FILTER_EXPONENTIAL, 0, 0, 0, 0, 0.2, 0});
    benchFilter("median (N=5)", {KE_FILTER_MEDIAN, 0, 0, 0, 5, 0, 0});
    benchFilter("median (N=31)", {KE_FILTER_MEDIAN, 0, 0, 0, 31, 0, 0});
    return 0;
}
