// Statistics, histogram, correlation and sliding windows against numpy.
#include <gtest/gtest.h>

#include "KeTestSupport.h"
#include "PyOracle.h"

#include <cmath>

namespace {

constexpr double REL = 1e-9;

// The output is preset to -1, so a statistic that the call leaves unwritten does not pass for a
// plausible 0. A refusal returns an empty vector.
QVector<double> stats(const QVector<double>& x)
{
    QVector<double> out(KE_STAT_COUNT, -1.0);
    if (ke_stats_calculate(x.constData(), uint32_t(x.size()), out.data()) != KE_OK) return {};
    return out;
}

// The large set tests the range of the sums of squares: a value of 1e150 squares to 1e300, and 200
// of those still stay below the largest double.
TEST(KeStats, MatchesNumpy)
{
    // Plain, offset far above the spread, tiny, mixed sign and large data.
    const QVector<QVector<double>> sets = {
        testSignal(1000, 1),
        testSignal(5000, 2, 1.0e6),
        [] { QVector<double> v = testSignal(300, 3); for (double& e : v) e *= 1e-12; return v; }(),
        {-3.5, 2.0, 1e3, -1e3, 0.25},
        [] { QVector<double> v = testSignal(200, 4); for (double& e : v) e = e * 1e150; return v; }(),
    };
    PyOracle oracle;
    oracle.inputs("x", sets);
    // The list follows the KE_STAT indices, since the loop below compares by position. numpy's var
    // and std divide by n, not n - 1.
    ASSERT_TRUE(oracle.run(R"PY(
for i, x in enumerate(inputs("x")):
    out("s%d" % i, [x.mean(), x.var(), x.std(), x.min(), x.max(), np.sqrt(np.mean(np.square(x))), np.ptp(x)])
)PY")) << qPrintable(oracle.error());
    for (int i = 0; i < sets.size(); ++i) {
        const QVector<double> ours = stats(sets[i]), ref = oracle.output(QString("s%1").arg(i));
        ASSERT_EQ(ours.size(), KE_STAT_COUNT);
        // The mean alone is given the standard deviation as a reference scale, because samples of
        // mixed sign can cancel. The five-value set has a mean of -0.25 with a deviation of about
        // 632.
        for (int k = 0; k < KE_STAT_COUNT; ++k)
            EXPECT_TRUE(closeValue(ours[k], ref[k], REL, k == KE_STAT_MEAN ? ref[KE_STAT_STDDEV] : 0.0))
                << "set " << i << " statistic " << k;
    }
}

// The variance divides by n: the squared deviations of 1, 2, 3, 4 add up to 5, and 5 / 4 = 1.25.
// The mean square is 30 / 4 = 7.5.
TEST(KeStats, DocumentedValuesAndEdges)
{
    const QVector<double> s = stats({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(s[KE_STAT_MEAN], 2.5);
    EXPECT_DOUBLE_EQ(s[KE_STAT_VARIANCE], 1.25);
    EXPECT_DOUBLE_EQ(s[KE_STAT_STDDEV], std::sqrt(1.25));
    EXPECT_EQ(s[KE_STAT_MIN], 1.0);
    EXPECT_EQ(s[KE_STAT_MAX], 4.0);
    EXPECT_DOUBLE_EQ(s[KE_STAT_RMS], std::sqrt(7.5));
    EXPECT_EQ(s[KE_STAT_RANGE], 3.0);

    // A single sample has zero spread, where a division by n - 1 would be 0 / 0. The RMS is
    // positive although the sample is negative.
    EXPECT_EQ(stats({-2.5}), (QVector<double>{-2.5, 0, 0, -2.5, -2.5, 2.5, 0}));

    double out[KE_STAT_COUNT];
    const double one = 1.0;
    // An empty series is refused with the same code as a missing pointer.
    EXPECT_EQ(ke_stats_calculate(nullptr, 1, out), KE_ERR_NULL);
    EXPECT_EQ(ke_stats_calculate(&one, 0, out), KE_ERR_NULL);
    EXPECT_EQ(ke_stats_calculate(&one, 1, nullptr), KE_ERR_NULL);

    // A NaN sample spoils the sums instead of being skipped.
    EXPECT_TRUE(std::isnan(stats({1, std::nan(""), 3})[KE_STAT_MEAN]));
}

// Series whose one-pass variance (Q - S^2/n)/n comes out below zero: the
// standard deviation must be 0, not NaN.
TEST(KeStats, ConstantSeriesNeverGiveNaN)
{
    // Counts the cases in which the one-pass formula really goes negative. If the constants or
    // lengths were changed so that none did, the test would prove nothing, and the check at the
    // end would fail.
    int negativeOnePass = 0;
    for (double c : {0.1, 1.1, 3.3, 1e5 + 0.3, 7.77e-3, 123456.789}) {
        for (int n : {3, 7, 10, 33, 1000}) {
            const QVector<double> x(n, c);
            double sum = 0, sumSq = 0;
            for (double v : x) {
                sum += v;
                sumSq += v * v;
            }
            // For equal samples both terms should cancel exactly, but each sum rounds on its own
            // and the difference can end on either side of zero.
            if ((sumSq - sum * sum / n) / n < 0) ++negativeOnePass;
            const QVector<double> s = stats(x);
            EXPECT_FALSE(std::isnan(s[KE_STAT_STDDEV])) << c << " x " << n;
            EXPECT_GE(s[KE_STAT_VARIANCE], 0.0);
            // The bound grows with the constant, so about 1e-10 is allowed for 1e5 + 0.3.
            EXPECT_LE(s[KE_STAT_STDDEV], 1e-15 * c);
        }
    }
    EXPECT_GT(negativeOnePass, 0) << "the table holds cases that the one-pass formula gets wrong";
}

TEST(KeHistogram, MatchesNumpy)
{
    // With 10 bins the sample 10 lies on an edge and belongs to the bin on its right. Only the
    // last bin includes its upper edge, so the counts are nine times 10 and then 11.
    QVector<double> edgesOnData;
    for (int i = 0; i <= 100; ++i) edgesOnData << i; // every edge falls on a sample
    // Three of the 500 samples become non-finite. The script filters them out before it bins, so
    // the library has to find the range and the counts from the other 497.
    QVector<double> withSpecial = testSignal(500, 8);
    withSpecial[3] = std::nan("");
    withSpecial[77] = INFINITY;
    withSpecial[200] = -INFINITY;
    const struct {
        QVector<double> x;
        uint32_t bins;
    } cases[] = {{testSignal(2000, 5), 1}, {testSignal(2000, 5), 7}, {testSignal(2000, 6), 64},
                 {edgesOnData, 10}, {edgesOnData, 3}, {withSpecial, 12}};
    PyOracle oracle;
    QVector<QVector<double>> series, bins;
    // Each bin count travels as a series of one value, which keeps the two input lists parallel
    // for zip.
    for (const auto& c : cases) {
        series << c.x;
        bins << QVector<double>{double(c.bins)};
    }
    oracle.inputs("x", series);
    oracle.inputs("b", bins);
    ASSERT_TRUE(oracle.run(R"PY(
for i, (x, b) in enumerate(zip(inputs("x"), inputs("b"))):
    counts, edges = np.histogram(x[np.isfinite(x)], bins=int(b[0]))
    out("c%d" % i, counts); out("e%d" % i, edges)
)PY")) << qPrintable(oracle.error());
    int i = 0;
    for (const auto& c : cases) {
        std::vector<uint32_t> counts(c.bins);
        QVector<double> edges(int(c.bins) + 1);
        ASSERT_EQ(ke_stats_histogram(c.x.constData(), uint32_t(c.x.size()), c.bins, counts.data(), edges.data()),
                  KE_OK);
        QVector<double> countsAsDouble;
        for (uint32_t v : counts) countsAsDouble << v;
        // Counts must match exactly, since one sample on the wrong side of an edge changes two of
        // them. The edges are computed values and get a tolerance.
        EXPECT_EQ(countsAsDouble, oracle.output(QString("c%1").arg(i))) << "case " << i;
        EXPECT_TRUE(closeSeries(edges, oracle.output(QString("e%1").arg(i)), REL)) << "case " << i;
        ++i;
    }
}

// With equal samples the range has no width, and the library spreads the bins from the value to
// the value plus 1: 2 to 3 in steps of 0.25. numpy centres its range on the value instead, so this
// case is checked by hand.
TEST(KeHistogram, ConstantSeriesAndRefusals)
{
    const QVector<double> x(9, 2.0);
    // Preset to 7 to show that the call clears the counts before it adds to them.
    uint32_t counts[4] = {7, 7, 7, 7};
    double edges[5];
    ASSERT_EQ(ke_stats_histogram(x.constData(), 9, 4, counts, edges), KE_OK);
    EXPECT_EQ(counts[0], 9u);
    EXPECT_EQ(counts[3], 0u);
    EXPECT_EQ(toVector(edges, 5), (QVector<double>{2.0, 2.25, 2.5, 2.75, 3.0}));
    EXPECT_EQ(ke_stats_histogram(x.constData(), 9, 0, counts, edges), KE_ERR_NULL);
    EXPECT_EQ(ke_stats_histogram(x.constData(), 0, 4, counts, edges), KE_ERR_NULL);
    EXPECT_EQ(ke_stats_histogram(x.constData(), 9, 4, nullptr, edges), KE_ERR_NULL);
    // Only non-finite samples: nothing to count, nothing undefined.
    const double special[3] = {std::nan(""), INFINITY, -INFINITY};
    ASSERT_EQ(ke_stats_histogram(special, 3, 4, counts, edges), KE_OK);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0u);
    // A range beyond the largest double.
    const double wide[3] = {-1.5e308, 0.0, 1.5e308};
    // The width 1.5e308 - (-1.5e308) overflows to infinity, yet each of the three samples must
    // still reach a bin.
    ASSERT_EQ(ke_stats_histogram(wide, 3, 2, counts, edges), KE_OK);
    EXPECT_EQ(counts[0] + counts[1], 3u);
}

TEST(KeCorrelation, MatchesNumpy)
{
    const QVector<double> a = testSignal(3000, 9), b = testSignal(3000, 10);
    QVector<double> mixed(a.size()), offset(a.size()), negative(a.size());
    for (int i = 0; i < a.size(); ++i) {
        mixed[i] = 0.6 * a[i] + 0.4 * b[i];
        // With an offset of 1e7 the products are near 1e14, where doubles are about 0.016 apart.
        // Sums of raw products would lose much of the correlation there.
        offset[i] = 1e7 + a[i];
        // A falling straight line gives a correlation of -1 whatever its slope and offset.
        negative[i] = -3.0 * a[i] + 1.0;
    }
    const QVector<QPair<QVector<double>, QVector<double>>> pairs = {{a, b}, {a, mixed}, {offset, b}, {a, negative}};
    PyOracle oracle;
    QVector<QVector<double>> xs, ys;
    for (const auto& p : pairs) {
        xs << p.first;
        ys << p.second;
    }
    oracle.inputs("x", xs);
    oracle.inputs("y", ys);
    ASSERT_TRUE(oracle.run(R"PY(
for i, (x, y) in enumerate(zip(inputs("x"), inputs("y"))):
    out("r%d" % i, np.corrcoef(x, y)[0, 1])
)PY")) << qPrintable(oracle.error());
    for (int i = 0; i < pairs.size(); ++i) {
        // Starts outside the possible range of -1 to 1, so a result that was never written cannot
        // pass.
        double r = 7.0;
        ASSERT_EQ(ke_stats_correlation(pairs[i].first.constData(), pairs[i].second.constData(),
                                       uint32_t(a.size()), &r),
                  KE_OK);
        EXPECT_TRUE(closeValue(r, oracle.scalar(QString("r%1").arg(i)), REL, 1.0)) << "pair " << i;
    }

    double r = 7.0;
    // A constant series has no variance, and the quotient would be 0 / 0. The result must be
    // exactly 0 even though 1000.1 has no exact binary form and its mean may round.
    const QVector<double> constant(a.size(), 1000.1);
    ASSERT_EQ(ke_stats_correlation(a.constData(), constant.constData(), uint32_t(a.size()), &r), KE_OK);
    EXPECT_EQ(r, 0.0);
    ASSERT_EQ(ke_stats_correlation(a.constData(), a.constData(), uint32_t(a.size()), &r), KE_OK);
    EXPECT_NEAR(r, 1.0, 1e-15);
    // Rounding can lift the quotient just above 1, which would break a caller that takes its arc
    // cosine.
    EXPECT_LE(r, 1.0);
    EXPECT_EQ(ke_stats_correlation(a.constData(), nullptr, 3, &r), KE_ERR_NULL);
    EXPECT_EQ(ke_stats_correlation(a.constData(), a.constData(), 0, &r), KE_ERR_NULL);
}

// The window trails: position i covers the last w samples up to and including i, and fewer at the
// start. For w = 3, position 1 covers two samples. A window as long as the series gives running
// statistics from the first sample.
TEST(KeSlidingWindow, MatchesNumpy)
{
    const QVector<double> x = testSignal(400, 12, 50.0);
    PyOracle oracle;
    oracle.input("x", x);
    ASSERT_TRUE(oracle.run(R"PY(
x = inp("x")
for w in (1, 3, 16, len(x)):
    parts = [x[max(0, i - w + 1):i + 1] for i in range(len(x))]
    out("mean%d" % w, [p.mean() for p in parts]); out("std%d" % w, [p.std() for p in parts])
    out("min%d" % w, [p.min() for p in parts]); out("max%d" % w, [p.max() for p in parts])
)PY")) << qPrintable(oracle.error());
    for (int w : {1, 3, 16, int(x.size())}) {
        QVector<double> mean(x.size()), sd(x.size()), lo(x.size()), hi(x.size());
        ASSERT_EQ(ke_stats_sliding_window(x.constData(), uint32_t(x.size()), uint32_t(w), mean.data(), sd.data(),
                                          lo.data(), hi.data()),
                  KE_OK);
        EXPECT_TRUE(closeSeries(mean, oracle.output(QString("mean%1").arg(w)), REL)) << w;
        EXPECT_TRUE(closeSeries(sd, oracle.output(QString("std%1").arg(w)), REL)) << w;
        // Minimum and maximum are samples of the series itself, so they must match exactly, unlike
        // the mean and deviation.
        EXPECT_EQ(lo, oracle.output(QString("min%1").arg(w))) << w;
        EXPECT_EQ(hi, oracle.output(QString("max%1").arg(w))) << w;
    }
}

TEST(KeSlidingWindow, DocumentedValuesAndRefusals)
{
    const double x[4] = {1, 2, 3, 4};
    double mean[4];
    ASSERT_EQ(ke_stats_sliding_window(x, 4, 3, mean, nullptr, nullptr, nullptr), KE_OK);
    // The first two means cover one and two samples, 1 and 3 / 2. From there on three are
    // averaged: 6 / 3 = 2 and 9 / 3 = 3. The outputs passed as null are skipped.
    EXPECT_EQ(toVector(mean, 4), (QVector<double>{1, 1.5, 2, 3}));
    // The window length must lie between 1 and the number of samples. Here a missing input or an
    // empty series also gives KE_ERR_INVALID, not the KE_ERR_NULL of the other statistics calls.
    EXPECT_EQ(ke_stats_sliding_window(x, 4, 0, mean, nullptr, nullptr, nullptr), KE_ERR_INVALID);
    EXPECT_EQ(ke_stats_sliding_window(x, 4, 5, mean, nullptr, nullptr, nullptr), KE_ERR_INVALID);
    EXPECT_EQ(ke_stats_sliding_window(nullptr, 4, 2, mean, nullptr, nullptr, nullptr), KE_ERR_INVALID);
    EXPECT_EQ(ke_stats_sliding_window(x, 0, 1, mean, nullptr, nullptr, nullptr), KE_ERR_INVALID);
}

} // namespace
