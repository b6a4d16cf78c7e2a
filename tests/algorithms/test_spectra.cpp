// Windows and the FFT against numpy and scipy.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>
#include <thread>

namespace {

// Bound for windows, spectra and magnitudes. Frequencies use a tighter one, and phases an absolute
// limit in radians.
constexpr double REL = 1e-9;

// A refused call gives an empty vector instead of a status, so the tests can compare the result
// directly with the expected points.
QVector<double> window(int32_t type, uint32_t n)
{
    QVector<double> w(static_cast<int>(n));
    return ke_window_generate(type, n, w.data()) == KE_OK ? w : QVector<double>();
}

// The script names its series by type number and size, so w3_101 is the Blackman window of 101
// points. Its numbers 0 to 4 must agree with the KE_WINDOW constants, and its list of sizes with
// the array here. The numpy windows are symmetric, so the library's must be too, with the last
// point mirroring the first.
TEST(KeWindow, MatchesNumpyAndScipy)
{
    const uint32_t sizes[] = {2, 3, 8, 101, 1024};
    PyOracle oracle;
    ASSERT_TRUE(oracle.run(R"PY(
for n in (2, 3, 8, 101, 1024):
    out("w1_%d" % n, np.hanning(n)); out("w2_%d" % n, np.hamming(n)); out("w3_%d" % n, np.blackman(n))
    out("w4_%d" % n, scipy.signal.windows.flattop(n)); out("w0_%d" % n, np.ones(n))
)PY")) << qPrintable(oracle.error());
    for (uint32_t n : sizes)
        for (int32_t type = KE_WINDOW_RECTANGULAR; type <= KE_WINDOW_FLATTOP; ++type)
            EXPECT_TRUE(closeSeries(window(type, n), oracle.output(QString("w%1_%2").arg(type).arg(n)), REL))
                << "type " << type << " size " << n;
}

TEST(KeWindow, OnePointUnknownTypesAndApply)
{
    // The symmetric cosine formulas divide by n - 1, which is zero for a single point, so that
    // size needs its own answer of 1.
    for (int32_t type = KE_WINDOW_RECTANGULAR; type <= KE_WINDOW_FLATTOP; ++type)
        EXPECT_EQ(window(type, 1), QVector<double>{1.0}) << "type " << type;
    // Numbers outside the named types, negative ones included, give a window of ones rather than
    // an error.
    EXPECT_EQ(window(7, 4), QVector<double>(4, 1.0));
    EXPECT_EQ(window(-1, 3), QVector<double>(3, 1.0));
    double w[2];
    EXPECT_EQ(ke_window_generate(KE_WINDOW_HANN, 0, w), KE_ERR_NULL);
    EXPECT_EQ(ke_window_generate(KE_WINDOW_HANN, 2, nullptr), KE_ERR_NULL);

    // The factors are powers of two, so the products 1, -1 and 8 are exact and can be compared
    // without a tolerance.
    const double x[3] = {2, -4, 8}, win[3] = {0.5, 0.25, 1};
    double out[3];
    ASSERT_EQ(ke_window_apply(x, 3, win, out), KE_OK);
    EXPECT_EQ(toVector(out, 3), (QVector<double>{1, -1, 8}));
    EXPECT_EQ(ke_window_apply(x, 0, win, out), KE_ERR_NULL);
    EXPECT_EQ(ke_window_apply(x, 3, nullptr, out), KE_ERR_NULL);
}

// Returns an empty pointer when the plan is refused, which callers can test before they execute.
FftPlanPtr makePlan(uint32_t size, uint32_t windowType, double fs)
{
    const _TKeFftConfig config = {size, windowType, fs};
    _TKeFftPlan* plan = nullptr;
    return ke_fft_create(&config, &plan) == KE_OK ? FftPlanPtr(plan) : FftPlanPtr();
}

// Views n complex points as 2n doubles in the order re, im, re, im, the same pairs that the script
// builds with column_stack. It relies on re and im being adjacent doubles.
QVector<double> interleaved(const _TKeFftResult& r, uint32_t n)
{
    return QVector<double>(&r.spectrum[0].re, &r.spectrum[0].re + 2 * n);
}

// Sizes from 1 to 2^17 with every window, input shorter, equal and longer
// than the plan: spectrum, magnitude, phase and frequencies against
// numpy.fft. The spectrum is held to 1e-9 of its largest magnitude; phases
// where the magnitude is significant.
TEST(KeFft, MatchesNumpy)
{
    struct Case {
        uint32_t size, window, count;
        double fs;
    };
    QVector<Case> cases;
    // Each size gets one window, chosen in rotation: bits = 7 gives 128 points, window 2 and a
    // rate of 1007.
    for (uint32_t bits = 0; bits <= 17; ++bits) {
        const uint32_t n = 1u << bits;
        cases.append({n, bits % 5, n, 1000.0 + bits});
    }
    cases.append({64, KE_WINDOW_HANN, 40, 50.0});     // zero-padded
    cases.append({64, KE_WINDOW_FLATTOP, 100, 50.0}); // truncated
    cases.append({8, KE_WINDOW_BLACKMAN, 3, 8.0});
    cases.append({4096, KE_WINDOW_HAMMING, 1, 1.0});

    PyOracle oracle;
    // One signal as long as the largest plan serves every case, each of which reads its first
    // count samples.
    const QVector<double> x = testSignal(1 << 17, 21, 0.75);
    oracle.input("x", x);
    QVector<double> caseTable;
    // Four numbers per case, in the order in which the script unpacks its rows after reshape(-1,
    // 4). A change to one side needs the same change to the other.
    for (const Case& c : cases) caseTable << c.size << c.window << c.count << c.fs;
    oracle.input("cases", caseTable);
    // The window is computed for n points and then cut to the samples present. With n = 64 and
    // count = 40, the first 40 window points are used and the last 24 inputs stay zero.
    ASSERT_TRUE(oracle.run(R"PY(
x = inp("x")
windows = {0: np.ones, 1: np.hanning, 2: np.hamming, 3: np.blackman, 4: scipy.signal.windows.flattop}
for i, (n, w, count, fs) in enumerate(inp("cases").reshape(-1, 4)):
    n, count = int(n), int(count)
    seg = np.zeros(n)
    m = min(n, count)
    seg[:m] = x[:m] * (windows[int(w)](n) if n > 1 else np.ones(1))[:m]
    X = np.fft.fft(seg)
    half = X[: n // 2 + 1]
    out("spectrum%d" % i, np.column_stack([X.real, X.imag])); out("mag%d" % i, np.abs(half))
    out("phase%d" % i, np.angle(half)); out("freq%d" % i, np.arange(n // 2 + 1) * fs / n)
)PY")) << qPrintable(oracle.error());

    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        FftPlanPtr plan = makePlan(c.size, c.window, c.fs);
        ASSERT_TRUE(plan) << c.size;
        FftResult r;
        ASSERT_EQ(ke_fft_execute(plan.get(), x.constData(), c.count, &r), KE_OK) << c.size;
        // Bins from zero up to half the sampling rate: 5 for a size of 8, and 1 for a size of 1
        // through the integer division.
        const uint32_t bins = c.size / 2 + 1;
        ASSERT_EQ(r.binCount, bins);
        const QString k = QString::number(i);
        EXPECT_TRUE(closeSeries(interleaved(r, c.size), oracle.output("spectrum" + k), REL)) << "size " << c.size;
        const QVector<double> mag = toVector(r.magnitude, int(bins)), refMag = oracle.output("mag" + k);
        EXPECT_TRUE(closeSeries(mag, refMag, REL)) << "size " << c.size;
        // Each frequency is k * fs / n with n a power of two, so only the product can round and
        // the bound can sit close to double precision.
        EXPECT_TRUE(closeSeries(toVector(r.frequency, int(bins)), oracle.output("freq" + k), 1e-15)) << c.size;
        const QVector<double> refPhase = oracle.output("phase" + k);
        const double largest = *std::max_element(refMag.begin(), refMag.end());
        for (uint32_t b = 0; b < bins; ++b) {
            // In a bin that is nearly empty the phase is decided by rounding noise, so a
            // comparison there would mean nothing.
            if (refMag[int(b)] < 1e-6 * largest) continue;
            // Angles that differ by whole turns are equal. A result of pi against a reference of
            // -pi differs by 2 pi, which remainder folds to 0.
            const double d = std::remainder(r.phase[b] - refPhase[int(b)], 2 * M_PI);
            EXPECT_LT(std::fabs(d), 1e-9) << "size " << c.size << " bin " << b;
        }
    }
}

// Uses inputs whose transforms are known exactly, and runs one result record through plans of
// different sizes before it turns to the refusals.
TEST(KeFft, DocumentedCasesAndRefusals)
{
    FftPlanPtr plan = makePlan(8, KE_WINDOW_RECTANGULAR, 16.0);
    ASSERT_TRUE(plan);
    const QVector<double> ones(8, 1.0);
    FftResult r;
    ASSERT_EQ(ke_fft_execute(plan.get(), ones.constData(), 8, &r), KE_OK);
    EXPECT_EQ(r.binCount, 5u);
    EXPECT_EQ(toVector(r.magnitude, 5), (QVector<double>{8, 0, 0, 0, 0}));
    EXPECT_EQ(toVector(r.phase, 5), QVector<double>(5, 0.0)) << "no phase below 1e-10";
    EXPECT_EQ(toVector(r.frequency, 5), (QVector<double>{0, 2, 4, 6, 8}));

    // An execute into a record that still holds arrays fills them again or,
    // for another size, gives them back (the leak checker of the test build
    // and the bounds checks see either mistake).
    ASSERT_EQ(ke_fft_execute(plan.get(), ones.constData(), 3, &r), KE_OK);
    // Only three ones are read and the other five points count as zero, so bin 0 sums to 3. A
    // leftover from the previous execute would show here.
    EXPECT_EQ(r.magnitude[0], 3.0);
    FftPlanPtr larger = makePlan(32, KE_WINDOW_RECTANGULAR, 32.0);
    const QVector<double> ones32(32, 1.0);
    ASSERT_EQ(ke_fft_execute(larger.get(), ones32.constData(), 32, &r), KE_OK);
    EXPECT_EQ(r.binCount, 17u);
    EXPECT_EQ(r.magnitude[0], 32.0);
    // The spectrum keeps all 32 points while magnitude, phase and frequency stop at 17, so 31 is a
    // valid index only here.
    EXPECT_EQ(r.spectrum[31].re, 0.0);
    EXPECT_EQ(r.frequency[16], 16.0);
    ASSERT_EQ(ke_fft_execute(plan.get(), ones.constData(), 8, &r), KE_OK);
    EXPECT_EQ(r.binCount, 5u);

    _TKeFftPlan* p = nullptr;
    // 12 is not a power of two and 0 has no points, so both are refused. The unknown window number
    // 7 is accepted.
    const _TKeFftConfig twelve = {12, 0, 1.0}, none = {0, 0, 1.0}, unknownWindow = {8, 7, 1.0};
    EXPECT_EQ(ke_fft_create(&twelve, &p), KE_ERR_INVALID);
    EXPECT_EQ(ke_fft_create(&none, &p), KE_ERR_INVALID) << "a plan of no points";
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ke_fft_create(nullptr, &p), KE_ERR_NULL);
    EXPECT_EQ(ke_fft_create(&twelve, nullptr), KE_ERR_NULL);
    ASSERT_EQ(ke_fft_create(&unknownWindow, &p), KE_OK);
    FftPlanPtr rectangular(p);
    const QVector<double> ramp{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ke_fft_execute(rectangular.get(), ramp.constData(), 8, &r), KE_OK);
    // 1 + 2 + ... + 8 = 36, which holds only if the window weights every sample by 1.
    EXPECT_EQ(r.magnitude[0], 36.0) << "rectangular window";

    EXPECT_EQ(ke_fft_execute(nullptr, ramp.constData(), 8, &r), KE_ERR_NULL);
    EXPECT_EQ(ke_fft_execute(plan.get(), nullptr, 8, &r), KE_ERR_NULL);
    EXPECT_EQ(ke_fft_execute(plan.get(), ramp.constData(), 8, nullptr), KE_ERR_NULL);
    ke_fft_free_result(nullptr);
    ke_fft_destroy(nullptr);

    // The third point squares to 1e400, beyond the largest double, so the magnitude has to be
    // formed without plain squares. The power spectrum is asked for two points only, as the third
    // would be infinite.
    const _TKeComplex z[3] = {{3, 4}, {0, -2}, {-1e200, 1e200}};
    double m[3], pw[3];
    ke_fft_magnitude(z, 3, m);
    ke_fft_power_spectrum(z, 2, pw);
    EXPECT_EQ(m[0], 5.0);
    EXPECT_EQ(m[1], 2.0);
    EXPECT_DOUBLE_EQ(m[2], std::sqrt(2.0) * 1e200) << "no overflow of the squares";
    EXPECT_EQ(pw[0], 25.0);
    EXPECT_EQ(pw[1], 4.0);
}

// One plan, several threads, each with its own result record.
TEST(KeFft, OnePlanFromSeveralThreads)
{
    FftPlanPtr plan = makePlan(1 << 14, KE_WINDOW_HANN, 1000.0);
    const QVector<double> x = testSignal(1 << 14, 30);
    FftResult reference;
    ASSERT_EQ(ke_fft_execute(plan.get(), x.constData(), uint32_t(x.size()), &reference), KE_OK);
    const QVector<double> expected = toVector(reference.magnitude, int(reference.binCount));
    // The slots exist before the threads start and each thread writes only its own, so they need
    // no lock.
    std::vector<QVector<double>> got(4);
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                FftResult r;
                if (ke_fft_execute(plan.get(), x.constData(), uint32_t(x.size()), &r) == KE_OK)
                    got[size_t(t)] = toVector(r.magnitude, int(r.binCount));
            }
        });
    for (auto& t : threads) t.join();
    // Equality is exact: same plan and same input must give the same bits, so work space shared
    // between executes would show as a difference. A thread whose executes all failed leaves an
    // empty vector, which fails as well.
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

} // namespace
