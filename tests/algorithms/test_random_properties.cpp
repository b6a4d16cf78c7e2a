// Randomised properties over sizes and inputs that no table lists: FFT
// against a direct DFT, linearity, and filters and spectra fed NaN and
// infinities (the sanitizers of the test build watch every access).
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>
#include <complex>

namespace {

// Draws 60 combinations of size, window and input length and holds the plan's output against the
// plain O(n^2) sum in long double. Sizes stop at 2^10 points, which keeps that sum affordable.
TEST(KeRandom, FftMatchesDirectDftAtRandomSizes)
{
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> bits(0, 10), windowType(0, 6);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    for (int round = 0; round < 60; ++round) {
        const uint32_t n = 1u << bits(rng);
        // The length runs from 0 to twice the plan size, so the rounds can reach empty,
        // zero-padded, exact and truncated input.
        const uint32_t count = uint32_t(std::uniform_int_distribution<int>(0, int(2 * n))(rng));
        // For a count of 0 the vector still holds one value, so the pointer passed to the execute
        // refers to a real element.
        QVector<double> x(int(std::max(count, 1u)));
        for (double& v : x) v = value(rng);
        // Window numbers 5 and 6 lie past the named types. The reference below asks
        // ke_window_generate for the same number, so both sides must treat an unknown type alike.
        const _TKeFftConfig config = {n, uint32_t(windowType(rng)), 1.0};
        _TKeFftPlan* raw = nullptr;
        ASSERT_EQ(ke_fft_create(&config, &raw), KE_OK);
        FftPlanPtr plan(raw);
        QVector<double> w(static_cast<int>(n));
        ke_window_generate(int32_t(config.windowType), n, w.data());
        FftResult r;
        ASSERT_EQ(ke_fft_execute(plan.get(), x.constData(), count, &r), KE_OK);
        // The tolerance follows the largest magnitude met so far, because a small bin left over
        // from cancelling large terms carries their rounding error. With a largest sum of 500 the
        // bound is 2e-6. Starting at 1 keeps the bound above zero for silent input.
        double scale = 1.0;
        for (uint32_t k = 0; k < n; ++k) {
            std::complex<long double> sum = 0;
            // Samples beyond n are dropped and missing ones count as zero, while the window spans
            // n points whatever the count. Reducing i*k modulo n keeps the angle under one turn:
            // for n=8, i=3, k=7 the product 21 becomes 5.
            for (uint32_t i = 0; i < n && i < count; ++i)
                sum += std::polar<long double>(x[int(i)] * w[int(i)],
                                               -2.0L * M_PIl * (long double)((uint64_t(i) * k) % n) / n);
            scale = std::max(scale, double(std::abs(sum)));
            EXPECT_NEAR(r.spectrum[k].re, double(sum.real()), 1e-9 * scale * 4) << "n=" << n << " k=" << k;
            EXPECT_NEAR(r.spectrum[k].im, double(sum.imag()), 1e-9 * scale * 4) << "n=" << n << " k=" << k;
        }
    }
}

// Transforms a, b and 2a - 3b with one plan and checks that the spectra combine in the same way.
// No reference transform is needed, so this reaches 65536 points.
TEST(KeRandom, FftIsLinear)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> value;
    for (uint32_t bits : {3u, 9u, 13u, 16u}) {
        const uint32_t n = 1u << bits;
        QVector<double> a(static_cast<int>(n)), b(static_cast<int>(n)), sum(static_cast<int>(n));
        for (uint32_t i = 0; i < n; ++i) {
            a[int(i)] = value(rng);
            b[int(i)] = value(rng);
            sum[int(i)] = 2.0 * a[int(i)] - 3.0 * b[int(i)];
        }
        const _TKeFftConfig config = {n, KE_WINDOW_BLACKMAN, 1.0};
        _TKeFftPlan* raw = nullptr;
        ASSERT_EQ(ke_fft_create(&config, &raw), KE_OK);
        FftPlanPtr plan(raw);
        FftResult fa, fb, fs;
        ke_fft_execute(plan.get(), a.constData(), n, &fa);
        ke_fft_execute(plan.get(), b.constData(), n, &fb);
        ke_fft_execute(plan.get(), sum.constData(), n, &fs);
        // The scale is taken over the whole spectrum before any bin is compared, so that
        // near-empty bins are judged by the strongest one.
        double scale = 0;
        for (uint32_t k = 0; k < n; ++k) scale = std::max(scale, std::abs(fs.spectrum[k].re) + std::abs(fs.spectrum[k].im));
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(fs.spectrum[k].re, 2 * fa.spectrum[k].re - 3 * fb.spectrum[k].re, 1e-12 * scale) << k;
            EXPECT_NEAR(fs.spectrum[k].im, 2 * fa.spectrum[k].im - 3 * fb.spectrum[k].im, 1e-12 * scale) << k;
        }
    }
}

TEST(KeRandom, NonFiniteSamplesAndParametersStayInBounds)
{
    std::mt19937_64 rng(99);
    const double specials[] = {std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, 1e308, -1e308, 5e-324};
    std::uniform_int_distribution<int> pick(0, 11), length(1, 300), type(0, 7);
    // Picks 0 to 7 return a special value and 8 to 11 an ordinary normal draw, so about one sample
    // in three is ordinary.
    auto sample = [&] {
        const int k = pick(rng);
        return k < 8 ? specials[k] : std::normal_distribution<double>(0, 10)(rng);
    };
    for (int round = 0; round < 300; ++round) {
        QVector<double> x(length(rng));
        for (double& v : x) v = sample();
        // The compiler chooses the order in which these arguments draw from rng, so the same seed
        // may build different configurations with another compiler.
        _TKeFilterConfig c = filterConfig(type(rng), sample(), sample(), sample(), uint32_t(pick(rng)), sample());
        _TKeFilter* f = nullptr;
        // A refused configuration is an accepted outcome. The filter is run and destroyed only
        // after a successful create, and its output values are not compared.
        if (ke_filter_create(&c, &f) == KE_OK) {
            QVector<double> y(x.size());
            ke_filter_process(f, x.constData(), y.data(), uint32_t(x.size()));
            ke_filter_destroy(f);
        }
        const _TKeFftConfig fc = {1u << (round % 12), uint32_t(type(rng)), sample()};
        _TKeFftPlan* p = nullptr;
        if (ke_fft_create(&fc, &p) == KE_OK) {
            FftResult r;
            EXPECT_EQ(ke_fft_execute(p, x.constData(), uint32_t(x.size()), &r), KE_OK);
            ke_fft_destroy(p);
        }
        double s[KE_STAT_COUNT];
        ke_stats_calculate(x.constData(), uint32_t(x.size()), s);
        uint32_t counts[9];
        double edges[10];
        ASSERT_EQ(ke_stats_histogram(x.constData(), uint32_t(x.size()), 9, counts, edges), KE_OK);
        // Each finite sample must land in exactly one of the nine bins, and NaN and infinities in
        // none. This must hold even when the series contains both 1e308 and -1e308, whose
        // difference overflows a double.
        uint32_t total = 0, finite = 0;
        for (uint32_t v : counts) total += v;
        for (double v : x) finite += std::isfinite(v) ? 1 : 0;
        EXPECT_EQ(total, finite);
    }
}

} // namespace
