// The binding of the signal-algorithm library: loading from the program's
// folder, refusals, the mapping of the program's records, and the first
// initialize from several threads at once.
#include <gtest/gtest.h>

#include "KeAdaptLibrary.h"
#include "KeTestSupport.h"
#include "PyOracle.h"
#include "TestSupport.h"
#include "analysis/AlgorithmBroker.h"
#include "analysis/LibraryPath.h"

#include <QFile>
#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

namespace {

// Builds the path of one stub build's folder under KELTA_BROKER_STUBS. The library file has the
// same name in each of these folders, so the folder passed to the broker decides which build it
// loads.
QString stubFolder(const char* name) { return QStringLiteral(KELTA_BROKER_STUBS "/%1").arg(name); }

// Gives each test a freshly bound broker of its own, since googletest builds a new fixture object
// per test. A failed ASSERT_TRUE in SetUp keeps the test body from running, so the bodies can call
// the library without checking the binding again.
class BoundBroker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.initialize()); }
    AlgorithmBroker broker{testsupport::binDir()};
};

TEST(AlgorithmBrokerLoading, FromTheProgramFolder)
{
    AlgorithmBroker* shared = AlgorithmBroker::instance();
    ASSERT_TRUE(shared->initialize());
    EXPECT_EQ(shared->version(), "1.0.0.0");
    EXPECT_EQ(AlgorithmBroker::instance(), shared);
    EXPECT_EQ(LibraryPath::inFolder("/opt/x", "kealgorithm"), "/opt/x/libkealgorithm.so");
}

TEST(AlgorithmBrokerLoading, BeforeInitializeAndAfterShutdown)
{
    AlgorithmBroker broker(testsupport::binDir());
    AlgorithmStatsResult stats;
    // A recognisable value goes in first, so a refused call that still wrote its result would show
    // up in the next check.
    stats.mean = 42;
    EXPECT_FALSE(broker.calculateStats({1, 2}, stats));
    EXPECT_EQ(stats.mean, 42.0);
    unsigned long long handle = 0;
    EXPECT_FALSE(broker.createFilter(FilterConfig(), handle));
    // Unbound, the broker works the answer out itself: 5 rounds up to 8, while 0 and 0x80000001
    // both give 0. The next power above 0x80000001 would be 2^32, which 32 bits cannot hold.
    EXPECT_EQ(broker.nextPowerOfTwo(5), 8u) << "answered without the library";
    EXPECT_EQ(broker.nextPowerOfTwo(0), 0u);
    EXPECT_EQ(broker.nextPowerOfTwo(0x80000001u), 0u);
    EXPECT_FALSE(broker.isPowerOfTwo(0));
    EXPECT_TRUE(broker.isPowerOfTwo(64));
    EXPECT_EQ(broker.version(), "");

    ASSERT_TRUE(broker.initialize());
    ASSERT_TRUE(broker.initialize()) << "a second call returns at once";
    // The same call gave 0 before the library was bound. The change to 1 proves that the answer
    // now comes from the library and no longer from the broker's own fallback.
    EXPECT_EQ(broker.nextPowerOfTwo(0), 1u) << "the library's answer";
    EXPECT_TRUE(broker.calculateStats({1, 2}, stats));
    broker.shutdown();
    EXPECT_FALSE(broker.isInitialized());
    EXPECT_FALSE(broker.calculateStats({1, 2}, stats));
    broker.shutdown();
    ASSERT_TRUE(broker.initialize()) << "loads again";
    EXPECT_TRUE(broker.calculateStats({1, 2}, stats));
}

TEST(AlgorithmBrokerLoading, MissingOrUnusableLibraries)
{
    QTemporaryDir empty;
    AlgorithmBroker missing(empty.path());
    // The spy records only signals emitted after it is constructed, so it has to exist before
    // initialize() is called.
    QSignalSpy errors(&missing, &AlgorithmBroker::errorOccurred);
    EXPECT_FALSE(missing.initialize());
    ASSERT_EQ(errors.count(), 1);
    const QString text = errors.at(0).at(0).toString();
    EXPECT_TRUE(text.startsWith("Failed to load libkealgorithm.so: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains(empty.path())) << "the loader's reason names the path";
    // A later call tries again.
    ASSERT_TRUE(QFile::copy(testsupport::binDir() + "/libkealgorithm.so", empty.filePath("libkealgorithm.so")));
    // The same broker object succeeds once the file is in its folder, so a failed load is not
    // remembered. The error count stays at 1 because success emits nothing.
    EXPECT_TRUE(missing.initialize());
    EXPECT_EQ(errors.count(), 1);

    AlgorithmBroker noStats(stubFolder("stub_ke_no_stats"));
    QSignalSpy noStatsErrors(&noStats, &AlgorithmBroker::errorOccurred);
    EXPECT_FALSE(noStats.initialize());
    ASSERT_EQ(noStatsErrors.count(), 1);
    EXPECT_EQ(noStatsErrors.at(0).at(0).toString(), "Failed to resolve algorithm functions");
    EXPECT_FALSE(isLoaded(stubFolder("stub_ke_no_stats") + "/libkealgorithm.so")) << "unloaded again";

    // This stub exports everything the broker insists on, but its ke_algorithm_init returns 1.
    // Binding gets past resolving the functions and stops at the init call, hence a different
    // message from the case above.
    AlgorithmBroker failing(stubFolder("stub_ke_init_fails"));
    QSignalSpy failingErrors(&failing, &AlgorithmBroker::errorOccurred);
    EXPECT_FALSE(failing.initialize());
    ASSERT_EQ(failingErrors.count(), 1);
    EXPECT_EQ(failingErrors.at(0).at(0).toString(), "Failed to initialize algorithm library");
    EXPECT_FALSE(failing.isInitialized());

    // Without the FFT the library is still taken; only the FFT refuses.
    AlgorithmBroker minimal(stubFolder("stub_ke_minimal"));
    ASSERT_TRUE(minimal.initialize());
    EXPECT_EQ(minimal.version(), "9.9-stub");
    unsigned long long plan = 0;
    EXPECT_FALSE(minimal.createFft(1024, WindowType::Hann, 1000.0, plan));
    AlgorithmStatsResult stats;
    EXPECT_TRUE(minimal.calculateStats({5, 6}, stats));
    // The stub writes the first sample into each statistic, so {5, 6} gives a mean of 5. A true
    // mean would be 5.5, which shows that the stub's function was the one called.
    EXPECT_EQ(stats.mean, 5.0);
    QVector<double> out{7};
    EXPECT_FALSE(minimal.integrate({1, 2, 3}, 1.0, TransformMethod::Trapezoidal, out));
    EXPECT_EQ(out, QVector<double>{7}) << "untouched without the function";
    EXPECT_EQ(minimal.nextPowerOfTwo(5), 5u) << "the library's answer, whatever it is";
}

// Many threads call the first initialize at once (the gain scan's worker
// and the GUI thread): the library is bound once and everyone gets true.
TEST(AlgorithmBrokerLoading, FirstInitializeFromManyThreads)
{
    AlgorithmBroker broker(stubFolder("stub_ke_slow_init"));
    std::atomic<int> waiting{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    const int count = 8;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&] {
            // Each thread counts itself in and then spins until all eight have arrived. Their
            // initialize() calls therefore start almost together and overlap during the 50 ms
            // pause in the stub's init; without this gate the first thread could finish before the
            // others begin.
            ++waiting;
            while (waiting.load() < count) std::this_thread::yield();
            if (broker.initialize()) ++succeeded;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), count);
    // Opening the same path again yields the image already in the process, with the g_initCalls
    // that the broker's init incremented. The broker must still be alive here: if it had unloaded
    // the stub, a fresh load could start the counter at 0 again.
    QLibrary stub(stubFolder("stub_ke_slow_init") + "/libkealgorithm.so");
    auto calls = reinterpret_cast<int32_t (*)()>(stub.resolve("stub_init_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1);
}

TEST_F(BoundBroker, StatisticsAndArrays)
{
    AlgorithmStatsResult stats;
    ASSERT_TRUE(broker.calculateStats({1, 2, 3, 4}, stats));
    EXPECT_EQ(stats.min, 1.0);
    EXPECT_EQ(stats.max, 4.0);
    EXPECT_EQ(stats.mean, 2.5);
    // The squared deviations from 2.5 add up to 5. Dividing by the count of 4 gives 1.25, where a
    // sample deviation would divide by 3. The mean of the squares is 30 / 4 = 7.5, the figure
    // under the root for the rms.
    EXPECT_DOUBLE_EQ(stats.stdDev, std::sqrt(1.25)) << "population deviation";
    EXPECT_DOUBLE_EQ(stats.rms, std::sqrt(7.5));
    EXPECT_EQ(stats.peakToPeak, 3.0);
    AlgorithmStatsResult untouched;
    untouched.max = 9;
    EXPECT_FALSE(broker.calculateStats({}, untouched));
    EXPECT_EQ(untouched.max, 9.0);

    QVector<double> out{-1};
    EXPECT_FALSE(broker.arrayOperation({1, 2, 3}, {1, 2, 3, 4}, '+', out));
    EXPECT_EQ(out, QVector<double>{-1}) << "untouched when the lengths differ";
    ASSERT_TRUE(broker.arrayOperation({1, 2, 3}, {4, 5, 6}, '*', out));
    EXPECT_EQ(out, (QVector<double>{4, 10, 18}));
    EXPECT_FALSE(broker.scalarOperation({1, 2}, 0.0, '/', out));
    ASSERT_TRUE(broker.scalarOperation({1, 2}, 4.0, '/', out));
    EXPECT_EQ(out, (QVector<double>{0.25, 0.5}));
    ASSERT_TRUE(broker.arrayMathFunction({-3, 2}, KE_MATH_POW, out));
    EXPECT_EQ(out, (QVector<double>{9, 4})) << "power without a parameter squares";
    ASSERT_TRUE(broker.arrayMathFunction({-3, 2}, KE_MATH_ABS, out));
    EXPECT_EQ(out, (QVector<double>{3, 2}));

    // Trapezoidal and Simpson are integration rules, Central and Backward are difference rules,
    // and each is refused for the opposite operation. Simpson also refuses two samples, as it
    // needs two intervals and so at least three points.
    EXPECT_FALSE(broker.differentiate({1, 2, 3}, 1.0, TransformMethod::Trapezoidal, out));
    EXPECT_FALSE(broker.differentiate({1, 2, 3}, 1.0, TransformMethod::Simpson, out));
    EXPECT_FALSE(broker.integrate({1, 2, 3}, 1.0, TransformMethod::Central, out));
    EXPECT_FALSE(broker.integrate({1, 2, 3}, 1.0, TransformMethod::Backward, out));
    EXPECT_FALSE(broker.integrate({1, 2}, 1.0, TransformMethod::Simpson, out));
    ASSERT_TRUE(broker.integrate({1, 1, 1}, 2.0, TransformMethod::Trapezoidal, out));
    // The second argument is a sample rate, not a step: at 2.0 the samples lie 0.5 apart, so a
    // constant 1 accumulates to 0, 0.5, 1. Read as a step it would give 0, 2, 4.
    EXPECT_EQ(out, (QVector<double>{0, 0.5, 1}));
    ASSERT_TRUE(broker.differentiate({1, 2, 4}, 1.0, TransformMethod::Backward, out));
    EXPECT_EQ(out, (QVector<double>{0, 1, 2}));
}

TEST_F(BoundBroker, WindowsAndTheirLength)
{
    QVector<double> w;
    ASSERT_TRUE(broker.generateWindow(static_cast<WindowType>(7), 4, w));
    EXPECT_EQ(w, QVector<double>(4, 1.0)) << "unknown types are rectangular";
    ASSERT_TRUE(broker.generateWindow(WindowType::Hann, 5, w));
    // These values are the symmetric Hann form, 0.5 * (1 - cos(2 * pi * i / 4)), which reaches
    // zero at both ends. The five-point window stays in w and is used by the length checks below.
    EXPECT_TRUE(closeSeries(w, {0, 0.5, 1, 0.5, 0}, 1e-15));
    QVector<double> none;
    EXPECT_FALSE(broker.generateWindow(WindowType::Hann, 0, none));

    // A window shorter (or longer) than the signal is refused, not read past its end.
    QVector<double> out{-1};
    EXPECT_FALSE(broker.applyWindow({1, 2, 3, 4, 5, 6}, w, out));
    EXPECT_FALSE(broker.applyWindow({1, 2, 3}, w, out));
    EXPECT_EQ(out, QVector<double>{-1});
    ASSERT_TRUE(broker.applyWindow({2, 2, 2, 2, 2}, w, out));
    EXPECT_TRUE(closeSeries(out, {0, 1, 2, 1, 0}, 1e-15));
}

TEST_F(BoundBroker, FiltersAndFft)
{
    EXPECT_EQ(AlgorithmBroker::toNativeFilterType(static_cast<FilterType>(9)), 0);
    EXPECT_EQ(AlgorithmBroker::toNativeFilterType(FilterType::Median), 6);
    EXPECT_EQ(AlgorithmBroker::toNativeWindowType(static_cast<WindowType>(-2)), 0);
    EXPECT_EQ(AlgorithmBroker::toNativeTransformMethod(static_cast<TransformMethod>(5)), 0);

    FilterConfig unknown;
    unknown.type = static_cast<FilterType>(9);
    unknown.windowSize = 4;
    unsigned long long filter = 0;
    ASSERT_TRUE(broker.createFilter(unknown, filter));
    ASSERT_NE(filter, 0u);
    QVector<double> out;
    ASSERT_TRUE(broker.processFilter(filter, {1, 1, 1, 5}, out));
    // While the window of four fills, the average covers only the samples seen so far, so the
    // first output is 1 and not 0.25. The last is (1 + 1 + 1 + 5) / 4 = 2.
    EXPECT_EQ(out, (QVector<double>{1, 1, 1, 2})) << "a moving average";
    ASSERT_TRUE(broker.resetFilter(filter));
    ASSERT_TRUE(broker.processFilter(filter, {5}, out));
    // Shows that the reset dropped the history. With the earlier samples 1, 1, 5 still in the
    // window, the output would be (1 + 1 + 5 + 5) / 4 = 3.
    EXPECT_EQ(out, QVector<double>{5});
    broker.destroyFilter(filter);

    FilterConfig lowPass;
    lowPass.type = FilterType::LowPass;
    lowPass.cutoffFreq = 500;
    lowPass.sampleRate = 1000;
    ASSERT_TRUE(broker.createFilter(lowPass, filter));
    // The filter is created without complaint and the cutoff is refused only when samples are
    // processed. Here 500 equals half of 1000, so the limit itself is already out. The handle is
    // valid all the same and has to be destroyed.
    EXPECT_FALSE(broker.processFilter(filter, {1, 2, 3}, out)) << "cutoff not below half the rate";
    broker.destroyFilter(filter);
    FilterConfig negative;
    negative.windowSize = -1;
    filter = 77;
    EXPECT_FALSE(broker.createFilter(negative, filter));
    EXPECT_EQ(filter, 77u) << "handle written only on success";
    broker.destroyFilter(0);
    EXPECT_FALSE(broker.resetFilter(0));
    EXPECT_FALSE(broker.processFilter(0, {1}, out));

    unsigned long long plan = 0;
    EXPECT_FALSE(broker.createFft(1000, WindowType::Rectangular, 1000.0, plan));
    ASSERT_TRUE(broker.createFft(1024, WindowType::Hann, 1000.0, plan));
    AlgorithmFftResult fft;
    ASSERT_TRUE(broker.executeFft(plan, testSignal(1024, 1), fft));
    // A real signal of 1024 points has 1024 / 2 + 1 = 513 distinct bins, from zero up to and
    // including half the sample rate. They lie 1000 / 1024 apart, so bin 512 is exactly 500.
    EXPECT_EQ(fft.count, 513);
    EXPECT_EQ(fft.magnitude.size(), 513);
    EXPECT_EQ(fft.phase.size(), 513);
    ASSERT_EQ(fft.frequency.size(), 513);
    EXPECT_DOUBLE_EQ(fft.frequency[1] - fft.frequency[0], 1000.0 / 1024);
    EXPECT_DOUBLE_EQ(fft.frequency[512], 500.0);
    broker.destroyFft(plan);
    broker.destroyFft(0);
    EXPECT_FALSE(broker.executeFft(0, {1}, fft));
}

TEST_F(BoundBroker, FluxObserver)
{
    FluxObserverConfig config;
    config.Rs = 0.5;
    config.Ld = 0.002;
    config.Lq = 0.003;
    config.psiF = 0.1;
    config.polePairs = 4;
    config.initialPsiD = 0.1;
    unsigned long long observer = 0;
    ASSERT_TRUE(broker.createFluxObserver(config, observer));
    FluxObserverConfig invalid = config;
    invalid.Rs = 0;
    unsigned long long none = 0;
    EXPECT_FALSE(broker.createFluxObserver(invalid, none));
    invalid = config;
    invalid.polePairs = -4;
    EXPECT_FALSE(broker.createFluxObserver(invalid, none));
    EXPECT_EQ(none, 0u);

    ASSERT_TRUE(broker.setFluxObserverGains(observer, {50.0, 30.0}));
    FluxObserverResult one;
    ObserverInput input;
    input.ud = 10;
    input.uq = 20;
    input.id = 2;
    input.iq = 5;
    input.omegaM = 100;
    ASSERT_TRUE(broker.updateFluxObserver(observer, input, one));
    // With a step of 1e-4, the d voltage 10 - 0.5 * 2 = 9 adds 0.0009 to the initial 0.1. The
    // correction 50 * (0.002 * 2 + 0.1 - 0.1) = 0.2 adds 0.00002. For q, 20 - 2.5 - 400 * 0.1 + 30
    // * 0.015 = -22.05 gives -0.002205.
    EXPECT_NEAR(one.psiD, 0.10092, 1e-12) << "the hand-computed first step";
    EXPECT_NEAR(one.psiQ, -0.002205, 1e-12);
    EXPECT_EQ(one.omegaE, 400.0);
    // The expected torque follows from the currents and motor parameters: 1.5 * 4 * (0.1 * 5 +
    // (0.002 - 0.003) * 2 * 5) = 2.94. The flux estimates just computed would give about 3.05
    // instead. This is also why computeTorque below returns the same figure for the same currents.
    EXPECT_NEAR(one.torque, 2.94, 1e-12);
    double torque = 0, magnitude = 0;
    ASSERT_TRUE(broker.computeTorque(observer, 2, 5, torque));
    EXPECT_NEAR(torque, 2.94, 1e-12);
    ASSERT_TRUE(broker.computeFluxMagnitude(observer, magnitude));
    EXPECT_EQ(magnitude, one.fluxMagnitude);

    FluxObserverResultArray batch;
    // Five empty inputs have equal lengths, so this is a valid batch with an empty result, unlike
    // the mismatched lengths further down, which are refused.
    ASSERT_TRUE(broker.updateFluxObserverBatch(observer, {}, {}, {}, {}, {}, 1e-4, batch));
    EXPECT_TRUE(batch.psiD.isEmpty());
    EXPECT_TRUE(batch.torque.isEmpty());
    batch.psiD = {9};
    EXPECT_FALSE(broker.updateFluxObserverBatch(observer, {1, 2}, {1, 2}, {1}, {1, 2}, {1, 2}, 1e-4, batch));
    EXPECT_EQ(batch.psiD, QVector<double>{9}) << "untouched when the lengths differ";
    ASSERT_TRUE(broker.resetFluxObserver(observer));
    ASSERT_TRUE(broker.updateFluxObserverBatch(observer, {10, 0}, {20, 0}, {2, 0}, {5, 0}, {100, 0}, 1e-4, batch));
    EXPECT_EQ(batch.psiD.size(), 2);
    EXPECT_EQ(batch.omegaE, (QVector<double>{400, 0}));

    broker.destroyFluxObserver(observer);
    broker.destroyFluxObserver(0);
    EXPECT_FALSE(broker.resetFluxObserver(0));
    EXPECT_FALSE(broker.updateFluxObserver(0, input, one));
    EXPECT_FALSE(broker.computeTorque(0, 1, 1, torque));
}

} // namespace
