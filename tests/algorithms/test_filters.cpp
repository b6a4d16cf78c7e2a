// The library frame, the seven filters and the biquad designers, against
// hand-computed cases and scipy.signal.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>
#include <cstring>

namespace {

// Relative tolerance for comparisons with scipy; closeSeries applies it to the largest magnitude
// of the reference series.
constexpr double REL = 1e-9;

TEST(KeFrame, VersionAndUtilities)
{
    char buffer[16];
    EXPECT_EQ(ke_algorithm_init(), KE_OK);
    EXPECT_EQ(ke_algorithm_get_version(buffer, sizeof buffer), KE_OK);
    EXPECT_STREQ(buffer, "1.0.0.0");
    // The size includes the terminator: 4 leaves room for the three characters "1.0", and 1 leaves
    // room for the terminator alone.
    EXPECT_EQ(ke_algorithm_get_version(buffer, 4), KE_OK);
    EXPECT_STREQ(buffer, "1.0");
    EXPECT_EQ(ke_algorithm_get_version(buffer, 1), KE_OK);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ke_algorithm_get_version(nullptr, 8), KE_ERR_NULL);
    EXPECT_EQ(ke_algorithm_get_version(buffer, 0), KE_ERR_NULL);
    EXPECT_EQ(ke_algorithm_set_log_callback(nullptr), KE_OK);
    ke_algorithm_exit();

    // 0 is not a power of two, yet its next power is 1. Above 0x80000000 no power of two fits into
    // 32 bits, so the result is 0; 1000 rounds up to 1024, and exact powers stay as they are.
    const struct {
        uint32_t n, next;
        int32_t isPower;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 2, 1}, {3, 4, 0}, {5, 8, 0}, {8, 8, 1}, {1000, 1024, 0},
                 {0x80000000u, 0x80000000u, 1}, {0x80000001u, 0, 0}, {0xFFFFFFFFu, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ke_util_next_power_of_two(c.n), c.next) << c.n;
        EXPECT_EQ(ke_util_is_power_of_two(c.n), c.isPower) << c.n;
    }

    // The nines act as markers: copying three elements must leave b[3] at 9, and filling two must
    // leave the copied 3 in b[2].
    double a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
    ke_util_array_copy(a, b, 3);
    EXPECT_EQ(b[2], 3.0);
    EXPECT_EQ(b[3], 9.0);
    ke_util_array_fill(b, 2, -1.5);
    EXPECT_EQ(b[1], -1.5);
    EXPECT_EQ(b[2], 3.0);
    ke_util_array_copy(nullptr, b, 4); // ignored
    ke_util_array_fill(nullptr, 4, 0.0);
}

TEST(KeFilter, LifecycleAndRefusals)
{
    // A marker that is never dereferenced; it shows whether a refused create writes to the handle.
    _TKeFilter* f = reinterpret_cast<_TKeFilter*>(0x1);
    const _TKeFilterConfig bad = filterConfig(9);
    EXPECT_EQ(ke_filter_create(&bad, &f), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(f, reinterpret_cast<_TKeFilter*>(0x1)) << "no handle handed out";
    EXPECT_EQ(ke_filter_create(nullptr, &f), KE_ERR_NULL);
    const _TKeFilterConfig ma = filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 4);
    EXPECT_EQ(ke_filter_create(&ma, nullptr), KE_ERR_NULL);

    _TKeFilterConfig withReserved = filterConfig(KE_FILTER_LOWPASS, 10.0, 20.0, 1000.0, 7, 0.25);
    // filterConfig leaves the reserved field at zero, so a distinctive value is needed to show
    // that it survives the round trip. The fields a low-pass has no need of are set for the same
    // reason.
    withReserved.reserved = 0x1122334455667788ull;
    FilterPtr lp = makeFilter(withReserved);
    ASSERT_TRUE(lp);
    _TKeFilterConfig copy = {};
    ASSERT_EQ(ke_filter_get_config(lp.get(), &copy), KE_OK);
    EXPECT_EQ(std::memcmp(&copy, &withReserved, sizeof copy), 0) << "all seven fields";
    EXPECT_EQ(ke_filter_get_config(nullptr, &copy), KE_ERR_NULL);

    double y = 0.0;
    EXPECT_EQ(ke_filter_process_one(nullptr, 1.0, &y), KE_ERR_NULL);
    EXPECT_EQ(ke_filter_process_one(lp.get(), 1.0, nullptr), KE_ERR_NULL);
    double x[2] = {1, 2}, out[2];
    // A count of 0 is refused with the same code as a null pointer.
    EXPECT_EQ(ke_filter_process(lp.get(), x, out, 0), KE_ERR_NULL);
    EXPECT_EQ(ke_filter_process(lp.get(), nullptr, out, 2), KE_ERR_NULL);
    EXPECT_EQ(ke_filter_reset(nullptr), KE_ERR_NULL);
    ke_filter_destroy(nullptr);

    // A step function of another kind finds no state of its own: refused, not read.
    FilterPtr avg = makeFilter(ma);
    EXPECT_EQ(ke_filter_process_lowpass(avg.get(), 1.0, &y), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_process_median(lp.get(), 1.0, &y), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_process_median(avg.get(), 1.0, &y), KE_ERR_INVALID) << "no sort space behind its ring";
    EXPECT_EQ(ke_filter_process_moving_average(lp.get(), 1.0, &y), KE_ERR_INVALID);

    // A record in the caller's storage.
    _TKeFilter own;
    // The record holds indeterminate bytes at this point, so initialisation cannot rely on its
    // earlier content. Each initialisation is paired with ke_filter_deinit_state, which releases
    // what the record holds but not the record itself.
    ASSERT_EQ(ke_filter_init_state(&own, &ma), KE_OK);
    const QVector<double> in{1, 1, 1, 5};
    EXPECT_EQ(filtered(&own, in), (QVector<double>{1, 1, 1, 2}));
    ke_filter_deinit_state(&own);
    EXPECT_EQ(own.ring, nullptr);
    EXPECT_EQ(own.config.type, 0);
    // Even a refused initialisation leaves a record that can be deinitialised: the copied type 9
    // remains, and the call below must cope with it.
    EXPECT_EQ(ke_filter_init_state(&own, &bad), KE_ERR_UNSUPPORTED);
    EXPECT_EQ(own.config.type, 9) << "the configuration stays copied";
    ke_filter_deinit_state(&own);
    ke_filter_deinit_state(nullptr);
}

// Small series whose results can be worked out by hand, mainly to pin down how each kind treats
// its first samples.
TEST(KeFilter, DocumentedSamples)
{
    // Moving average: the first sample fills the window.
    FilterPtr ma = makeFilter(filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 4));
    // The first 1 fills all four places, so no ramp from zero appears; the last output is (1 + 1 +
    // 1 + 5) / 4 = 2.
    EXPECT_EQ(filtered(ma.get(), {1, 1, 1, 5}), (QVector<double>{1, 1, 1, 2}));

    // Median: the window starts at zeros; window 0 means 5.
    FilterPtr med = makeFilter(filterConfig(KE_FILTER_MEDIAN, 0, 0, 0, 0));
    EXPECT_EQ(med->windowLength, 5u);
    // After two samples the window is {0, 0, 0, 7, 7} with median 0; the third makes it {0, 0, 7,
    // 7, 7} with median 7.
    EXPECT_EQ(filtered(med.get(), {7, 7, 7, 7, 7}), (QVector<double>{0, 0, 7, 7, 7}));
    FilterPtr even = makeFilter(filterConfig(KE_FILTER_MEDIAN, 0, 0, 0, 4));
    // An even window averages the two middle values. Sorted, the windows are {0, 0, 0, 4}, {0, 0,
    // 4, 8}, {0, 2, 4, 8} and {2, 4, 6, 8}, which give 0, 2, 3 and 5.
    EXPECT_EQ(filtered(even.get(), {4, 8, 2, 6}), (QVector<double>{0, 2, 3, 5}));

    // Exponential: alpha beyond 1 acts as 1, below 0 as 0; NaN is refused.
    FilterPtr e17 = makeFilter(filterConfig(KE_FILTER_EXPONENTIAL, 0, 0, 0, 0, 1.7));
    // With a weight of 1 each output equals its input. With a weight of 0, tested next, the output
    // stays at the first sample, 3, because that sample sets the state.
    EXPECT_EQ(filtered(e17.get(), {3, -1, 4}), (QVector<double>{3, -1, 4}));
    FilterPtr eNeg = makeFilter(filterConfig(KE_FILTER_EXPONENTIAL, 0, 0, 0, 0, -2));
    EXPECT_EQ(filtered(eNeg.get(), {3, -1, 4}), (QVector<double>{3, 3, 3}));
    FilterPtr eNan = makeFilter(filterConfig(KE_FILTER_EXPONENTIAL, 0, 0, 0, 0, std::nan("")));
    // Creation accepts the NaN weight; it is processing that refuses it, which filtered reports as
    // an empty series.
    EXPECT_TRUE(filtered(eNan.get(), {1.0}).isEmpty());

    // Constant input: high-pass and band-pass stay at 0, band-stop passes it.
    const double c = 3.25;
    const QVector<double> constant(50, c);
    FilterPtr hp = makeFilter(filterConfig(KE_FILTER_HIGHPASS, 10, 0, 1000));
    // The first sample sets the state as if the input had always been constant, so there is no
    // start-up transient and the zeros can be compared exactly.
    EXPECT_EQ(filtered(hp.get(), constant), QVector<double>(50, 0.0));
    FilterPtr bp = makeFilter(filterConfig(KE_FILTER_BANDPASS, 10, 100, 1000));
    EXPECT_EQ(filtered(bp.get(), constant), QVector<double>(50, 0.0));
    FilterPtr bs = makeFilter(filterConfig(KE_FILTER_BANDSTOP, 10, 100, 1000));
    const QVector<double> stop = filtered(bs.get(), constant);
    ASSERT_EQ(stop.size(), 50);
    // The band-stop adds a low-pass and a high-pass branch, and the weighted sums may round, hence
    // a tolerance instead of exact equality.
    for (double v : stop) EXPECT_NEAR(v, c, 1e-12);
    FilterPtr lp = makeFilter(filterConfig(KE_FILTER_LOWPASS, 10, 0, 1000));
    EXPECT_EQ(filtered(lp.get(), {c, 1.0}).first(), c) << "the low-pass passes its first sample";
}

TEST(KeFilter, InvalidFrequenciesRefuseEverySampleWithoutTouchingState)
{
    // Each row breaks one rule: a cutoff must lie above 0 and below half the sampling rate, a
    // band's lower edge below its upper one, and the rate must be positive and finite. 500 at a
    // rate of 1000 is exactly half and already too high.
    const struct {
        int32_t type;
        double f1, f2, fs;
    } cases[] = {
        {KE_FILTER_LOWPASS, 500, 0, 1000},   {KE_FILTER_LOWPASS, 0, 0, 1000},    {KE_FILTER_HIGHPASS, 10, 0, 0},
        {KE_FILTER_HIGHPASS, -1, 0, 1000},   {KE_FILTER_BANDPASS, 100, 10, 1000}, {KE_FILTER_BANDPASS, 10, 500, 1000},
        {KE_FILTER_BANDSTOP, 0, 100, 1000},  {KE_FILTER_BANDSTOP, 10, 100, std::nan("")},
        {KE_FILTER_LOWPASS, 10, 0, INFINITY},
    };
    for (const auto& c : cases) {
        FilterPtr f = makeFilter(filterConfig(c.type, c.f1, c.f2, c.fs));
        ASSERT_TRUE(f) << "created with any frequencies";
        // The value -7 cannot be mistaken for a filtered sample here, so it reveals any write to
        // the output.
        double out[3] = {-7, -7, -7};
        const double in[3] = {1, 2, 3};
        EXPECT_EQ(ke_filter_process(f.get(), in, out, 3), KE_ERR_INVALID) << c.type << " " << c.f1 << " " << c.f2;
        EXPECT_EQ(out[0], -7.0) << "nothing written";
        // The refused samples have not primed the filter.
        EXPECT_EQ(f->initialized, 0) << "state untouched";
    }
}

TEST(KeFilter, ResetStartsAfresh)
{
    const QVector<double> x = testSignal(64, 3);
    // Counts through the type constants, so it depends on the filter kinds being numbered
    // consecutively from moving average to median.
    for (int32_t type = KE_FILTER_MOVING_AVERAGE; type <= KE_FILTER_MEDIAN; ++type) {
        // One configuration serves every kind: 20 and 80 are valid edges at a rate of 1000, and
        // the window of 6 and the weight of 0.3 matter only to the kinds that use them.
        FilterPtr f = makeFilter(filterConfig(type, 20, 80, 1000, 6, 0.3));
        const QVector<double> first = filtered(f.get(), x);
        ASSERT_EQ(ke_filter_reset(f.get()), KE_OK);
        // Compared exactly, because the same arithmetic from the same starting state must give
        // identical values.
        EXPECT_EQ(filtered(f.get(), x), first) << "type " << type;
    }
}

TEST(KeFilter, MovingAverageRecoversOnceANonFiniteSampleLeavesTheWindow)
{
    FilterPtr ma = makeFilter(filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 3));
    // With a window of 3 the infinity at index 1 affects outputs 1 to 3, and the NaN at index 5
    // affects outputs 5 to 7. A plain running sum would never recover: subtracting the infinity
    // again gives NaN, which then stays in the sum.
    const QVector<double> y = filtered(ma.get(), {1, INFINITY, 1, 1, 1, std::nan(""), 2, 2, 2, 2});
    EXPECT_EQ(y[1], INFINITY);
    EXPECT_EQ(y[3], INFINITY) << "still in the window";
    EXPECT_EQ(y[4], 1.0) << "left the window";
    EXPECT_TRUE(std::isnan(y[5]));
    EXPECT_TRUE(std::isnan(y[7]));
    EXPECT_EQ(y[8], 2.0);
    EXPECT_EQ(y[9], 2.0);
}

// Every kind against an independent formulation: scipy.signal.lfilter with
// the state primed on the first sample for the RC stages, numpy windows for
// the moving average and the median.
TEST(KeFilter, MatchesScipy)
{
    // The offset of 2 keeps the first sample well away from zero, so a wrong starting state would
    // show in the comparison.
    const QVector<double> x = testSignal(3000, 11, 2.0);
    struct Case {
        const char* name;
        _TKeFilterConfig config;
    };
    // The names are also the names of the script's results, so each row needs a matching out()
    // call. The windows cover the trivial length 1, odd and even medians, and lp_edge sits just
    // below half the sampling rate.
    const Case cases[] = {
        {"ma1", filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 1)},
        {"ma8", filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 8)},
        {"ma101", filterConfig(KE_FILTER_MOVING_AVERAGE, 0, 0, 0, 101)},
        {"lp", filterConfig(KE_FILTER_LOWPASS, 25, 0, 1000)},
        {"lp_edge", filterConfig(KE_FILTER_LOWPASS, 499, 0, 1000)},
        {"hp", filterConfig(KE_FILTER_HIGHPASS, 40, 0, 1000)},
        {"bp", filterConfig(KE_FILTER_BANDPASS, 20, 150, 1000)},
        {"bs", filterConfig(KE_FILTER_BANDSTOP, 20, 150, 1000)},
        {"ex", filterConfig(KE_FILTER_EXPONENTIAL, 0, 0, 0, 0, 0.15)},
        {"med5", filterConfig(KE_FILTER_MEDIAN, 0, 0, 0, 5)},
        {"med6", filterConfig(KE_FILTER_MEDIAN, 0, 0, 0, 6)},
        {"med51", filterConfig(KE_FILTER_MEDIAN, 0, 0, 0, 51)},
    };
    PyOracle oracle;
    oracle.input("x", x);
    // For 25 Hz at 1000 Hz the low-pass weight is dt / (r + dt) = 0.001 / 0.0073662, about 0.1358.
    // lfilter_zi times the first sample is the steady state for a constant input, which reproduces
    // the priming. The band-pass runs the low-pass at the upper edge and then the high-pass at the
    // lower one; the band-stop adds a low-pass at the lower edge to a high-pass at the upper one.
    // Padding with the first sample or with zeros mirrors how the two window filters start.
    ASSERT_TRUE(oracle.run(R"PY(
from numpy.lib.stride_tricks import sliding_window_view as windows
x = inp("x")
def rc(f, fs):
    dt = 1.0 / fs
    r = 1.0 / (2.0 * np.pi * f)
    return dt / (r + dt), r / (r + dt)
def primed(b, a, s):
    return scipy.signal.lfilter(b, a, s, zi=scipy.signal.lfilter_zi(b, a) * s[0])[0]
def lowpass(s, f, fs):
    al, _ = rc(f, fs)
    return primed([al], [1.0, al - 1.0], s)
def highpass(s, f, fs):
    _, ah = rc(f, fs)
    return primed([ah, -ah], [1.0, -ah], s)
def moving(s, n):
    return np.convolve(np.concatenate([np.full(n - 1, s[0]), s]), np.ones(n) / n, "valid")
def median(s, n):
    return np.median(windows(np.concatenate([np.zeros(n - 1), s]), n), axis=1)
out("ma1", moving(x, 1)); out("ma8", moving(x, 8)); out("ma101", moving(x, 101))
out("lp", lowpass(x, 25, 1000)); out("lp_edge", lowpass(x, 499, 1000))
out("hp", highpass(x, 40, 1000))
out("bp", highpass(lowpass(x, 150, 1000), 20, 1000))
out("bs", lowpass(x, 20, 1000) + highpass(x, 150, 1000))
out("ex", primed([0.15], [1.0, -0.85], x))
out("med5", median(x, 5)); out("med6", median(x, 6)); out("med51", median(x, 51))
)PY")) << qPrintable(oracle.error());
    for (const Case& c : cases) {
        // Every case gets a new filter, so no state passes from one to the next.
        FilterPtr f = makeFilter(c.config);
        ASSERT_TRUE(f) << c.name;
        EXPECT_TRUE(closeSeries(filtered(f.get(), x), oracle.output(c.name), REL)) << c.name;
    }
}

// Butterworth low- and high-pass against scipy.signal.butter; the band
// designs against the standard second-order resonator and notch
// (unity gain at the centre, resp. at DC and Nyquist) by their frequency
// response from scipy.signal.freqz.
TEST(KeFilterDesign, MatchesScipy)
{
    // An f2 of 0 marks a row for low- and high-pass only. The rows include a cutoff tiny against
    // its rate, 1 of 48000, and one just below half of it, 4999 of 10000.
    const struct {
        double f1, f2, fs;
    } cases[] = {{50, 0, 1000}, {1, 0, 48000}, {4999, 0, 10000}, {120, 400, 2000}, {5, 7, 100}};
    PyOracle oracle;
    QVector<double> params;
    // Three numbers per row, in the order in which the script's reshape(-1, 3) takes them apart.
    for (const auto& c : cases) params << c.f1 << c.f2 << c.fs;
    oracle.input("p", params);
    // The band's centre is the geometric mean of its edges: 120 and 400 Hz give about 219.1 Hz and
    // a quality factor of 219.1 / 280, about 0.78. Results hold b followed by a, six values
    // divided by a[0]. The three entries of w are the centre, DC and Nyquist in radians per
    // sample.
    ASSERT_TRUE(oracle.run(R"PY(
p = inp("p").reshape(-1, 3)
for i, (f1, f2, fs) in enumerate(p):
    b, a = scipy.signal.butter(2, f1, "low", fs=fs); out("lp%d" % i, np.concatenate([b, a]))
    b, a = scipy.signal.butter(2, f1, "high", fs=fs); out("hp%d" % i, np.concatenate([b, a]))
    if f2 > 0:
        w1, w2 = 2 * np.pi * f1 / fs, 2 * np.pi * f2 / fs
        w0 = np.sqrt(w1 * w2)
        al = np.sin(w0) / (2 * w0 / (w2 - w1))
        a = np.array([1 + al, -2 * np.cos(w0), 1 - al])
        out("bp%d" % i, np.concatenate([np.array([al, 0, -al]) / a[0], a / a[0]]))
        out("bs%d" % i, np.concatenate([np.array([1, -2 * np.cos(w0), 1]) / a[0], a / a[0]]))
        out("w%d" % i, [w0, 0.0, np.pi])
)PY")) << qPrintable(oracle.error());

    // A second run is needed because its inputs are the library's coefficients, computed in the
    // loop below with the first run's results at hand.
    PyOracle response;
    int index = 0;
    for (const auto& c : cases) {
        double b[3], a[3];
        // The index advances before the continue further down, so it stays in step with the
        // script's enumerate even for rows without a band.
        const QString i = QString::number(index++);
        ASSERT_EQ(ke_filter_design_lowpass(c.f1, c.fs, b, a, 2), KE_OK);
        EXPECT_TRUE(closeSeries(toVector(b, 3) + toVector(a, 3), oracle.output("lp" + i), REL)) << "lp " << c.f1;
        ASSERT_EQ(ke_filter_design_highpass(c.f1, c.fs, b, a, 2), KE_OK);
        EXPECT_TRUE(closeSeries(toVector(b, 3) + toVector(a, 3), oracle.output("hp" + i), REL)) << "hp " << c.f1;
        if (c.f2 <= 0) continue;
        ASSERT_EQ(ke_filter_design_bandpass(c.f1, c.f2, c.fs, b, a, 2), KE_OK);
        EXPECT_TRUE(closeSeries(toVector(b, 3) + toVector(a, 3), oracle.output("bp" + i), REL)) << "bp " << c.f1;
        response.input("bp" + i, toVector(b, 3) + toVector(a, 3));
        ASSERT_EQ(ke_filter_design_bandstop(c.f1, c.f2, c.fs, b, a, 2), KE_OK);
        EXPECT_TRUE(closeSeries(toVector(b, 3) + toVector(a, 3), oracle.output("bs" + i), REL)) << "bs " << c.f1;
        response.input("bs" + i, toVector(b, 3) + toVector(a, 3));
        // Hands on the centre, DC and Nyquist computed by the first script, so both runs use the
        // same frequencies.
        response.input("w" + i, oracle.output("w" + i));
    }
    // Gains at the centre, DC and Nyquist of our own coefficients.
    ASSERT_TRUE(response.run(R"PY(
for i in (3, 4):
    w = inp("w%d" % i)
    for kind in ("bp", "bs"):
        c = inp(kind + str(i))
        _, h = scipy.signal.freqz(c[:3], c[3:], worN=w)
        out("%s%d" % (kind, i), np.abs(h))
)PY")) << qPrintable(response.error());
    for (const char* i : {"3", "4"}) {
        // The expected gains follow the order of w: centre, DC, Nyquist. The largest reference
        // value is 1, so the zeros are held to an absolute 1e-9.
        EXPECT_TRUE(closeSeries(response.output(QString("bp") + i), {1.0, 0.0, 0.0}, REL)) << "band-pass " << i;
        EXPECT_TRUE(closeSeries(response.output(QString("bs") + i), {0.0, 1.0, 1.0}, REL)) << "band-stop " << i;
    }
}

TEST(KeFilterDesign, Refusals)
{
    double b[3] = {}, a[3] = {};
    // The last argument is the order, and only 2 is accepted in these tests. The designers report
    // null arrays as KE_ERR_INVALID, whereas the filter functions use KE_ERR_NULL.
    EXPECT_EQ(ke_filter_design_lowpass(50, 1000, b, a, 1), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_highpass(50, 1000, nullptr, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_bandpass(50, 100, 1000, b, nullptr, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_bandstop(50, 100, 1000, b, a, 4), KE_ERR_INVALID);
    // Frequencies that describe no such filter give no coefficients.
    EXPECT_EQ(ke_filter_design_lowpass(500, 1000, b, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_lowpass(600, 1000, b, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_highpass(10, 0, b, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_bandpass(100, 50, 1000, b, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_bandstop(0, 50, 1000, b, a, 2), KE_ERR_INVALID);
    EXPECT_EQ(ke_filter_design_bandstop(10, std::nan(""), 1000, b, a, 2), KE_ERR_INVALID);
    // b started as zeros and every call above is refused, so this one check at the end covers all
    // the calls that were given b.
    EXPECT_EQ(b[0], 0.0) << "nothing written";
}

} // namespace
