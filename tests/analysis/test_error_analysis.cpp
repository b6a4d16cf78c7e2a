// Error statistics and actual-versus-estimated comparisons, against numpy
// and the documented cases.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"
#include "analysis/ErrorAnalysis.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

QVector<double> asVector(const ErrorStats& s) { return {s.min, s.max, s.mean, s.stdDev, s.rms, s.peakToPeak}; }

// Over the finite samples: sample deviation (ddof 1), rms by their count.
TEST(ErrorAnalysisStats, MatchesNumpy)
{
    QVector<double> sprinkled = testSignal(2000, 5, -3.0);
    for (int i = 0; i < sprinkled.size(); i += 97) sprinkled[i] = (i % 3 == 0) ? NaN : (i % 3 == 1 ? INF : -INF);
    // Near the limit of a double: squares and sums of them overflow.
    QVector<double> huge = testSignal(3000, 6, 0.4);
    for (double& v : huge) v *= 4.6e304;
    const QVector<QVector<double>> sets = {
        testSignal(1000, 1), sprinkled, testSignal(5000, 2, 1.0e6), // offset far above the spread
        testSignal(800, 3, 540.0), {7.0, NaN, -2.0}, {1e-300, 3e-300, 2e-300}, huge};
    PyOracle oracle;
    oracle.inputs("x", sets);
    // numpy over the samples divided by their largest magnitude, multiplied
    // back: its own sums of squares would overflow too.
    ASSERT_TRUE(oracle.run(R"PY(
for i, x in enumerate(inputs("x")):
    x = x[np.isfinite(x)]
    s = np.abs(x).max()
    y = x / s
    out("s%d" % i, [x.min(), x.max(), y.mean() * s, y.std(ddof=1) * s, np.sqrt(np.mean(y * y)) * s, np.ptp(x)])
)PY")) << qPrintable(oracle.error());
    for (int i = 0; i < sets.size(); ++i) {
        const QVector<double> ours = asVector(ErrorAnalysis::computeStats(sets[i]));
        const QVector<double> ref = oracle.output(QString("s%1").arg(i));
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(closeValue(ours[k], ref[k], 1e-9, k == 2 ? ref[3] : 0.0)) << "set " << i << " field " << k;
    }
}

TEST(ErrorAnalysisStats, DocumentedCases)
{
    EXPECT_EQ(asVector(ErrorAnalysis::computeStats({})), QVector<double>(6, 0.0));
    EXPECT_EQ(asVector(ErrorAnalysis::computeStats({NaN, INF, -INF})), QVector<double>(6, 0.0));
    EXPECT_EQ(asVector(ErrorAnalysis::computeStats({NaN, -4.5, NaN})), (QVector<double>{-4.5, -4.5, -4.5, 0, 4.5, 0}));
    const ErrorStats s = ErrorAnalysis::computeStats({1, 2, 3, 4});
    EXPECT_EQ(s.mean, 2.5);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt(7.5));
    EXPECT_DOUBLE_EQ(s.stdDev, std::sqrt(5.0 / 3.0));
    EXPECT_EQ(s.peakToPeak, 3.0);
    // At the very limit of a double: the figures a double holds come out
    // whole; the deviation, √(4/3)·DBL_MAX, is past it.
    const ErrorStats limit = ErrorAnalysis::computeStats({DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX});
    EXPECT_EQ(limit.mean, 0.0);
    EXPECT_EQ(limit.rms, DBL_MAX);
    EXPECT_TRUE(std::isinf(limit.stdDev));
    // A constant series never yields NaN from cancellation.
    for (double c : {0.1, 1e5 + 0.3, 123456.789})
        EXPECT_EQ(ErrorAnalysis::computeStats(QVector<double>(33, c)).stdDev, 0.0) << c;
}

TEST(ErrorAnalysisAngles, Wrap)
{
    const struct {
        double in, out;
    } cases[] = {{180, -180},  {-180, -180}, {540, -180}, {-540, -180}, {190, -170}, {-190, 170},
                 {720, 0},     {360, 0},     {179.5, 179.5}, {-0.0, -0.0}, {900.25, -179.75}};
    for (const auto& c : cases) EXPECT_EQ(ErrorAnalysis::wrapAngle(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(ErrorAnalysis::wrapAngle(NaN)));
    EXPECT_EQ(ErrorAnalysis::wrapAngle(INF), INF);
    EXPECT_EQ(ErrorAnalysis::wrapAngle(-INF), -INF);
    // Far beyond one turn it ends in range, a whole number of turns away.
    for (double big : {1e7 + 90.0, -3.6e9 - 45.0, 1e300, -1e300}) {
        const double w = ErrorAnalysis::wrapAngle(big);
        EXPECT_GE(w, -180.0) << big;
        EXPECT_LT(w, 180.0) << big;
    }
    EXPECT_EQ(ErrorAnalysis::wrapAngle(1e7 + 90.0), 10.0) << "27778 turns";
}

TEST(ErrorAnalysisCompare, AngleAndPlainErrors)
{
    const ErrorAnalysisResult r =
        ErrorAnalysis::calculateAngleError({170, -170, 0, 0, 0, 10}, {-170, 170, 180, -180, 720, NaN}, 15);
    // Half a turn either way is one error, not two 360 apart.
    EXPECT_EQ(r.errors.mid(0, 5), (QVector<double>{20, -20, -180, -180, 0}));
    EXPECT_TRUE(std::isnan(r.errors[5]));
    EXPECT_EQ(r.sampleCount, 6);
    EXPECT_EQ(r.validCount, 5);
    EXPECT_TRUE(r.lengthMatch);
    EXPECT_EQ(r.exceedIndices, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(r.stats.max, 20.0);
    EXPECT_EQ(r.stats.min, -180.0);

    const ErrorAnalysisResult inf = ErrorAnalysis::calculateAngleError({INF, 0}, {INF, INF}, 1);
    EXPECT_TRUE(std::isnan(inf.errors[0]));
    EXPECT_EQ(inf.errors[1], INF) << "stored unwrapped";
    EXPECT_EQ(inf.validCount, 0);

    QVector<double> actual(100), estimated(90);
    for (int i = 0; i < 100; ++i) actual[i] = i;
    for (int i = 0; i < 90; ++i) estimated[i] = i + (i % 10 == 0 ? 400.0 : 0.5);
    const ErrorAnalysisResult plain = ErrorAnalysis::calculateError(actual, estimated, 1);
    EXPECT_EQ(plain.errors.size(), 90);
    EXPECT_EQ(plain.sampleCount, 90);
    EXPECT_FALSE(plain.lengthMatch);
    EXPECT_EQ(plain.errors[10], 400.0) << "not wrapped";
    EXPECT_EQ(plain.exceedIndices.size(), 9);

    const ErrorAnalysisResult empty = ErrorAnalysis::calculateError(actual, {}, 1);
    EXPECT_TRUE(empty.errors.isEmpty());
    EXPECT_EQ(empty.sampleCount, 0);
    EXPECT_FALSE(empty.lengthMatch);
    EXPECT_EQ(asVector(empty.stats), QVector<double>(6, 0.0));
}

TEST(ErrorAnalysisCompare, Threshold)
{
    EXPECT_EQ(ErrorAnalysis::detectThreshold({5, -6, NaN, 7, -INF}, 5), (QList<int>{1, 3}));
    EXPECT_TRUE(ErrorAnalysis::detectThreshold({5, -6, 7}, 0).isEmpty());
    EXPECT_TRUE(ErrorAnalysis::detectThreshold({5, -6, 7}, -1).isEmpty());
    EXPECT_TRUE(ErrorAnalysis::detectThreshold({5, -6, 7}, NaN).isEmpty());
}

} // namespace
