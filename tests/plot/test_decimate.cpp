// Curve storage and level-of-detail decimation: the array functions as
// tables, the level pyramid, the property that the level-of-detail path draws
// the same per-column extremes as the raw samples, the memo, and the curve's
// data operations with their rejections.
#include "PlotTestSupport.h"
#include "plot/KelDecimate.h"
#include "plot/TKelWaveCurve.h"
#include "plot/TKelWavePlot.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace KelDecimate;
using plottest::LogLines;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

QVector<double> ramp(int n, double start = 0.0, double step = 1.0)
{
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return v;
}

// Float arrays equal element for element, NaN equal to NaN.
::testing::AssertionResult sameFloats(const QVector<float>& a, const QVector<float>& b, const char* what)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << what << " sizes " << a.size() << " and " << b.size();
    for (int i = 0; i < a.size(); ++i) {
        const bool equal = (std::isnan(a[i]) && std::isnan(b[i])) || a[i] == b[i];
        if (!equal)
            return ::testing::AssertionFailure() << what << "[" << i << "] " << a[i] << " != " << b[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameColumns(const TColumnResult& a, const TColumnResult& b)
{
    if (a.columns != b.columns)
        return ::testing::AssertionFailure() << "columns " << a.columns << " and " << b.columns;
    for (auto check : {sameFloats(a.minY, b.minY, "minY"), sameFloats(a.maxY, b.maxY, "maxY"),
                       sameFloats(a.firstY, b.firstY, "firstY"), sameFloats(a.lastY, b.lastY, "lastY")}) {
        if (!check)
            return check;
    }
    if (a.begin != b.begin || a.end != b.end)
        return ::testing::AssertionFailure() << "begin/end differ";
    return ::testing::AssertionSuccess();
}

bool sameLevel(const TLodLevel& a, const TLodLevel& b)
{
    return a.stride == b.stride && a.sampleCount == b.sampleCount && a.x == b.x &&
           sameFloats(a.minY, b.minY, "minY") && sameFloats(a.maxY, b.maxY, "maxY") &&
           sameFloats(a.firstY, b.firstY, "firstY") && sameFloats(a.lastY, b.lastY, "lastY");
}

QList<int> strides(const TKelWaveCurve& curve)
{
    QList<int> result;
    for (const TLodLevel& level : curve.lodLevels())
        result.append(level.stride);
    return result;
}

} // namespace

TEST(KelDecimateTables, BoundsAndCounts)
{
    const QVector<double> x{1, 2, 2, 3, 5};
    struct Case {
        double v;
        int lower, upper;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{2, 1, 3}, Case{2.5, 3, 3}, Case{5, 4, 5}, Case{6, 5, 5}}) {
        EXPECT_EQ(lowerBound(x, c.v), c.lower) << c.v;
        EXPECT_EQ(upperBound(x, c.v), c.upper) << c.v;
    }
    EXPECT_EQ(countInRange(x, 2, 3), 3);
    EXPECT_EQ(countInRange(x, 0, 10), 5);
    EXPECT_EQ(countInRange(x, 3, 2), 0); // not a <= b
    EXPECT_EQ(countInRange(x, NaN, 3), 0);
    EXPECT_EQ(countInRange({}, 0, 1), 0);
}

TEST(KelDecimateTables, StrideChoice)
{
    struct Case {
        int count, columns, stride;
    };
    for (const Case& c : {Case{800, 100, 0}, Case{801, 100, 16}, Case{6400, 100, 64}, Case{100000000, 100, 65536},
                          Case{1000, 0, 0}, Case{1000, -3, 0}, Case{0, 100, 0}, Case{10000000, 1920, 4096},
                          Case{25000, 1920, 16}})
        EXPECT_EQ(pickStride(c.count, c.columns), c.stride) << c.count << " on " << c.columns;
}

TEST(KelDecimateTables, ReductionSkipsNaN)
{
    float mn, mx, first, last;
    aggregateRange({NaN, 2, -1, NaN}, 0, 4, mn, mx, first, last);
    EXPECT_EQ(mn, -1.0f);
    EXPECT_EQ(mx, 2.0f);
    EXPECT_TRUE(std::isnan(first));
    EXPECT_TRUE(std::isnan(last));
    aggregateRange({NaN, NaN}, 0, 2, mn, mx, first, last);
    EXPECT_TRUE(std::isnan(mn) && std::isnan(mx));
    aggregateRange({1e300, -1e300}, 0, 2, mn, mx, first, last); // beyond single precision
    EXPECT_EQ(mx, std::numeric_limits<float>::infinity());
    EXPECT_EQ(mn, -std::numeric_limits<float>::infinity());
}

TEST(KelDecimateTables, RawColumns)
{
    // Ten samples at x = 0..9 on [0, 10] in 5 columns: two samples a column.
    const QVector<double> x = ramp(10);
    const QVector<double> y{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    const TColumnResult r = decimate(x, y, 0, 10, 5);
    ASSERT_EQ(r.columns, 5);
    EXPECT_EQ(r.begin, (QVector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(r.end, (QVector<int>{2, 4, 6, 8, 10}));
    EXPECT_EQ(r.minY, (QVector<float>{1, 1, 5, 2, 3}));
    EXPECT_EQ(r.maxY, (QVector<float>{3, 4, 9, 6, 5}));
    EXPECT_EQ(r.firstY, (QVector<float>{3, 4, 5, 2, 5}));
    EXPECT_EQ(r.lastY, (QVector<float>{1, 1, 9, 6, 3}));

    // A sample exactly at upper lands in the last column; x outside is left out.
    const TColumnResult edge = decimate(x, y, 2, 6, 2);
    EXPECT_EQ(edge.begin, (QVector<int>{2, 4}));
    EXPECT_EQ(edge.end, (QVector<int>{4, 7}));

    // Everything left of lower: every column stays empty (begin = end).
    const TColumnResult none = decimate(x, y, 20, 30, 4);
    ASSERT_EQ(none.columns, 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_GE(none.begin[c], none.end[c]);

    EXPECT_EQ(decimate(x, y, 0, 10, 0).columns, 0);
    EXPECT_EQ(decimate(x, y, 5, 5, 10).columns, 0);
    EXPECT_EQ(decimate(x, y, 6, 5, 10).columns, 0);
    EXPECT_EQ(decimate({}, {}, 0, 1, 10).columns, 0);
}

TEST(KelDecimateTables, LevelsBuildExtendAndCoarsen)
{
    const QVector<double> x = ramp(10);
    const QVector<double> y{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    const TLodLevel level = buildLod(x, y, 4);
    EXPECT_EQ(level.stride, 4);
    EXPECT_EQ(level.sampleCount, 10);
    EXPECT_EQ(level.x, (QVector<double>{0, 4, 8}));
    EXPECT_EQ(level.minY, (QVector<float>{1, 2, 3}));
    EXPECT_EQ(level.maxY, (QVector<float>{4, 9, 5}));
    EXPECT_EQ(level.firstY, (QVector<float>{3, 5, 5}));
    EXPECT_EQ(level.lastY, (QVector<float>{1, 6, 3}));
    EXPECT_EQ(buildLod(x, y, 0).stride, 0);
    EXPECT_EQ(buildLod({}, {}, 4).stride, 0);

    // Extending a level as samples arrive equals building it at once.
    std::mt19937 random(7);
    std::normal_distribution<double> noise;
    QVector<double> grownX, grownY;
    TLodLevel grown = buildLod({0.0}, {noise(random)}, 16);
    grownX = {0.0};
    grownY = {grown.firstY[0]};
    for (int i = 1; i < 1000; ++i) {
        grownX.append(i);
        grownY.append(noise(random));
        if (i % 7 == 0 || i == 999)
            extendLod(grown, grownX, grownY);
    }
    EXPECT_TRUE(sameLevel(grown, buildLod(grownX, grownY, 16)));
    // Shorter arrays cut the level back.
    extendLod(grown, grownX.mid(0, 40), grownY.mid(0, 40));
    EXPECT_EQ(grown.sampleCount, 40);
    EXPECT_EQ(grown.bucketCount(), 3);

    // Coarsening a level equals building the coarser one from the samples.
    EXPECT_TRUE(sameLevel(coarsenLod(buildLod(grownX, grownY, 16), 256), buildLod(grownX, grownY, 256)));
    EXPECT_TRUE(sameLevel(coarsenLod(buildLod(grownX, grownY, 4), 64), buildLod(grownX, grownY, 64)));
    EXPECT_EQ(coarsenLod(level, 6).stride, 0);  // not a multiple
    EXPECT_EQ(coarsenLod(level, 4).stride, 0);  // not larger
    EXPECT_EQ(coarsenLod(TLodLevel(), 16).stride, 0);
}

TEST(KelDecimateTables, ColumnsFromOneLevel)
{
    // Buckets of 4 at x = 0, 4, 8; the range [2, 10] in 2 columns (5 wide):
    // the bucket starting left of the range is included and goes to column 0.
    const QVector<double> x = ramp(10);
    const QVector<double> y{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    const TLodLevel level = buildLod(x, y, 4);
    const TColumnResult r = decimateFromLod(level, 2, 10, 2);
    ASSERT_EQ(r.columns, 2);
    EXPECT_EQ(r.begin, (QVector<int>{0, 2}));
    EXPECT_EQ(r.end, (QVector<int>{2, 3}));
    EXPECT_EQ(r.minY, (QVector<float>{1, 3}));
    EXPECT_EQ(r.maxY, (QVector<float>{9, 5}));
    EXPECT_EQ(r.firstY, (QVector<float>{3, 5}));
    EXPECT_EQ(r.lastY, (QVector<float>{6, 3}));
    EXPECT_EQ(decimateFromLod(TLodLevel(), 0, 10, 2).columns, 0);
    EXPECT_EQ(decimateFromLod(level, 3, 3, 2).columns, 0);
}

// For random curves, the level-of-detail path (the curve's memo) equals the
// raw decimation in every array of every column, and the raw decimation keeps
// each column's extremes as a direct scan of its samples finds them: no spike
// is ever lost or moved to another column.
// Columns of every short length, with a spike, a dip and a NaN at each place
// within them: the extremes found a pair of samples at a time (the last pair
// taking a sample again where the length is odd) are the raw ones.
TEST(KelDecimateTables, ShortColumnsKeepTheExtremesAtEveryPlace)
{
    const int columns = 10;
    for (int length = 1; length <= 9; ++length) {
        for (int at = 0; at < length; ++at) {
            SCOPED_TRACE(QStringLiteral("length %1, at %2").arg(length).arg(at).toStdString());
            const int n = columns * length;
            const QVector<double> x = ramp(n, 0.0, 1.0);
            QVector<double> y(n, 0.25);
            y[3 * length + at] = 5.0;
            y[5 * length + at] = -5.0;
            y[7 * length + at] = NaN;
            if (length > 1)
                y[8 * length + (at + 1) % length] = NaN; // and a column holding one value
            for (int i = 9 * length; i < n; ++i)
                y[i] = i == 9 * length + at ? 1.0 : NaN;
            EXPECT_TRUE(sameColumns(decimateExact(x, y, {}, 0.0, double(n), columns), decimate(x, y, 0.0, double(n), columns)));
        }
    }
}

TEST(KelDecimateProperty, LevelOfDetailDrawsTheRawExtremesOfEveryColumn)
{
    std::mt19937_64 random(20261213);
    const QList<int> sizes{1, 2, 17, 1000, 4097, 65537, 1000003, 10000000};
    int lodUsed = 0;
    for (int n : sizes) {
        QVector<double> x(n), y(n);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        double t = -50.0 * unit(random);
        for (int i = 0; i < n; ++i) {
            t += 0.001 + unit(random);
            x[i] = t;
            y[i] = std::sin(i * 0.001) * 10.0 + unit(random);
        }
        // Flat runs, NaN gaps and one-sample spikes at random places.
        std::uniform_int_distribution<int> where(0, n - 1);
        for (int k = 0; k < 1 + n / 5000; ++k) {
            const int at = where(random);
            const int len = std::min(n - at, 1 + int(unit(random) * 3000));
            const double level = y[at];
            for (int i = at; i < at + len; ++i)
                y[i] = level;
            y[where(random)] = NaN;
            const int gap = where(random);
            for (int i = gap; i < std::min(n, gap + 40); ++i)
                y[i] = NaN;
            y[where(random)] = (k % 2 ? 1e4 : -1e4) * (1 + unit(random));
        }

        TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
        curve.setData(x, y);
        const double first = x.first(), last = x.last(), span = std::max(last - first, 1.0);
        const QList<std::pair<double, double>> ranges{{first, last},
                                                     {first - span * 0.1, last + span * 0.3},
                                                     {first + span * 0.25, first + span * 0.2500001 + 1e-9},
                                                     {first + span * unit(random) * 0.5, last - span * 0.01}};
        for (const auto& range : ranges) {
            for (int columns : {1, 7, 1920}) {
                const TColumnResult raw = decimate(x, y, range.first, range.second, columns);
                const TColumnResult& drawn = curve.columnCache(range.first, range.second, columns);
                ASSERT_TRUE(sameColumns(drawn, raw)) << "n " << n << " columns " << columns << " range "
                                                     << range.first << " .. " << range.second;
                if (pickStride(countInRange(x, range.first, range.second), columns) > 0)
                    ++lodUsed;
            }
        }
        // Direct scan for the full range on 1920 columns (sizes the test can afford).
        if (n > 100000)
            continue;
        const TColumnResult raw = decimate(x, y, first, last, 1920);
        const double scale = 1920 / (last - first);
        QVector<double> mn(1920, NaN), mx(1920, NaN);
        for (int i = 0; i < n && n > 1; ++i) {
            const int c = std::min(int((x[i] - first) * scale), 1919);
            if (std::isnan(y[i]))
                continue;
            mn[c] = std::isnan(mn[c]) ? y[i] : std::min(mn[c], y[i]);
            mx[c] = std::isnan(mx[c]) ? y[i] : std::max(mx[c], y[i]);
        }
        for (int c = 0; c < raw.columns; ++c) {
            if (raw.begin[c] >= raw.end[c]) {
                EXPECT_TRUE(std::isnan(mn[c])) << c;
                continue;
            }
            EXPECT_TRUE(std::isnan(mn[c]) ? std::isnan(raw.minY[c]) : raw.minY[c] == float(mn[c])) << c;
            EXPECT_TRUE(std::isnan(mx[c]) ? std::isnan(raw.maxY[c]) : raw.maxY[c] == float(mx[c])) << c;
        }
    }
    EXPECT_GT(lodUsed, 10); // the level path really ran
}

TEST(KelWaveCurveLevels, ChainIsBuiltOnceAndReused)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.setData(ramp(100000), ramp(100000, 5, -0.5));
    // 100000 samples on 100 columns: stride 1024, from 16 through 64 and 256.
    curve.columnCache(0, 99999, 100);
    EXPECT_EQ(strides(curve), (QList<int>{16, 64, 256, 1024}));
    // A coarser request coarsens the finest level that divides it.
    curve.ensureLod(4096);
    EXPECT_EQ(strides(curve), (QList<int>{16, 64, 256, 1024, 4096}));
    // A hit moves the level to the end (most recently used).
    curve.ensureLod(64);
    EXPECT_EQ(strides(curve), (QList<int>{16, 256, 1024, 4096, 64}));
    // Live data extend every level instead of rebuilding it.
    curve.addData(100000, 1.0);
    for (const TLodLevel& level : curve.lodLevels())
        EXPECT_EQ(level.sampleCount, 100001);
    EXPECT_EQ(curve.renderCacheBytes(),
              24 * 100 + 24 * qint64((100001 + 15) / 16 + (100001 + 63) / 64 + (100001 + 255) / 256 +
                                     (100001 + 1023) / 1024 + (100001 + 4095) / 4096));
    // A cut in whole buckets of a level keeps that level, renumbered, equal to
    // the level built anew; the coarser levels it splits are dropped.
    curve.removeDataBefore(1024); // x = index: 1024 samples go
    ASSERT_EQ(curve.dataCount(), 100001 - 1024);
    EXPECT_EQ(strides(curve), (QList<int>{16, 256, 1024, 64}));
    for (const TLodLevel& level : curve.lodLevels()) {
        const TLodLevel fresh = buildLod(curve.xData(), curve.yData(), level.stride);
        EXPECT_EQ(level.sampleCount, fresh.sampleCount);
        EXPECT_EQ(level.x, fresh.x) << level.stride;
        EXPECT_EQ(level.minY, fresh.minY) << level.stride;
        EXPECT_EQ(level.maxY, fresh.maxY) << level.stride;
        EXPECT_EQ(level.firstY, fresh.firstY) << level.stride;
        EXPECT_EQ(level.lastY, fresh.lastY) << level.stride;
    }
    // ... and the exact decimation from them still equals the raw one.
    const TColumnResult fromLevels = curve.columnCache(1024, 100000, 100);
    const TColumnResult raw = decimate(curve.xData(), curve.yData(), 1024, 100000, 100);
    EXPECT_EQ(fromLevels.minY, raw.minY);
    EXPECT_EQ(fromLevels.maxY, raw.maxY);
    // A cut that splits the buckets of every level drops them all.
    curve.removeDataBefore(1034);
    EXPECT_TRUE(curve.lodLevels().isEmpty());
}

// A view that reloads unchanged data removes its curves and makes new ones of
// the same arrays: they take the removed curves' levels, until the plot
// paints; other arrays (even equal copies) build their own.
TEST(KelWaveCurveLevels, ANewCurveOfARemovedCurvesArraysTakesItsLevels)
{
    TKelWavePlot plot;
    plot.resize(400, 300);
    const QVector<double> x = ramp(100000), y = ramp(100000, 5, -0.5);
    auto* first = static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("a"), 0));
    first->setData(x, y);
    first->columnCache(0, 99999, 100);
    const QList<int> built = strides(*first);
    ASSERT_FALSE(built.isEmpty());
    const TLodLevel finest = first->lodLevels().first();
    plot.removeCurve(QStringLiteral("a"));

    auto* again = static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("b"), 0));
    again->setData(x, y);
    EXPECT_EQ(strides(*again), built) << "taken, not built";
    EXPECT_EQ(again->lodLevels().first().x.constData(), finest.x.constData());
    // Levels taken over describe the arrays: the columns equal the raw ones.
    const TColumnResult fromLevels = again->columnCache(0, 99999, 100);
    const TColumnResult raw = decimate(x, y, 0, 99999, 100);
    EXPECT_EQ(fromLevels.minY, raw.minY);
    EXPECT_EQ(fromLevels.maxY, raw.maxY);
    // Taken once: a second curve of the same arrays builds its own.
    auto* third = static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("c"), 0));
    third->setData(x, y);
    EXPECT_TRUE(third->lodLevels().isEmpty());
    // Equal copies are other arrays.
    plot.removeCurve(QStringLiteral("b"));
    QVector<double> copy = x;
    copy.detach();
    auto* copied = static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("d"), 0));
    copied->setData(copy, y);
    EXPECT_TRUE(copied->lodLevels().isEmpty());
    // After a paint nothing removed is kept.
    plot.removeCurve(QStringLiteral("c"));
    plot.toImage(400, 300, 1.0);
    auto* late = static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("e"), 0));
    late->setData(x, y);
    EXPECT_TRUE(late->lodLevels().isEmpty());
}

// Curves that take the same times (the variables of one DAQ cycle) hold
// one array of them: appended batches and cuts that follow another curve's
// take that curve's array. A curve whose batch differs keeps its own; every
// curve keeps its own values, and its columns are those of its samples.
TEST(KelWaveCurveLevels, CurvesOfOneTimeAxisShareTheirTimes)
{
    TKelWavePlot plot;
    QList<TKelWaveCurve*> curves;
    for (int c = 0; c < 4; ++c)
        curves << static_cast<TKelWaveCurve*>(plot.addCurve(QStringLiteral("v%1").arg(c), 0));
    double t = 0;
    for (int batch = 0; batch < 6; ++batch) {
        QVector<double> times;
        for (int i = 0; i < 500; ++i)
            times << t++;
        for (int c = 0; c < 4; ++c) {
            QVector<double> values;
            for (double time : times)
                values << std::sin(time * 0.01 * (c + 1)) * (c + 1);
            QVector<double> own = times;
            if (c == 3 && batch == 4) {
                own.detach();
                own.last() += 0.5; // another last time: this curve leaves the axis
            }
            curves[c]->appendData(own, values);
        }
        if (batch == 2)
            for (TKelWaveCurve* curve : curves)
                curve->removeDataBefore(256);
    }
    const double* shared = curves[0]->xData().constData();
    EXPECT_EQ(curves[1]->xData().constData(), shared);
    EXPECT_EQ(curves[2]->xData().constData(), shared);
    EXPECT_NE(curves[3]->xData().constData(), shared);
    EXPECT_NE(curves[1]->yData().constData(), curves[2]->yData().constData());
    ASSERT_EQ(curves[0]->dataCount(), 3000 - 256);
    for (TKelWaveCurve* curve : curves) {
        const TColumnResult& fromCurve = curve->columnCache(256, 2999, 97);
        const TColumnResult raw = decimate(curve->xData(), curve->yData(), 256, 2999, 97);
        EXPECT_EQ(fromCurve.begin, raw.begin);
        EXPECT_EQ(fromCurve.end, raw.end);
        EXPECT_EQ(fromCurve.minY, raw.minY);
        EXPECT_EQ(fromCurve.maxY, raw.maxY);
        EXPECT_EQ(fromCurve.firstY, raw.firstY);
        EXPECT_EQ(fromCurve.lastY, raw.lastY);
    }
}

TEST(KelWaveCurveLevels, LeastRecentlyUsedLevelsAreEvicted)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.setData(ramp(5000), ramp(5000));
    // 20 is no power of four: every miss builds 16 and coarsens to 64 again.
    for (int i = 0; i < 5; ++i)
        curve.ensureLod(20);
    ASSERT_EQ(curve.lodLevels().size(), 9);
    // A miss first evicts the two least recently used, then coarsens 16 to 48.
    const TLodLevel& newest = curve.ensureLod(48);
    EXPECT_EQ(newest.stride, 48);
    EXPECT_EQ(curve.lodLevels().size(), 8);
    EXPECT_EQ(curve.ensureLod(0).stride, 0);
}

TEST(KelWaveCurveMemo, ReusedForTheSameRangeAndDroppedAfterNewData)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.setData(ramp(50000), ramp(50000));
    const TColumnResult& first = curve.columnCache(0, 49999, 500);
    const quint64 builds = curve.columnCacheBuilds();
    EXPECT_EQ(&curve.columnCache(0, 49999, 500), &first);
    EXPECT_EQ(curve.columnCacheBuilds(), builds);
    curve.columnCache(0, 49999, 501); // other columns
    EXPECT_EQ(curve.columnCacheBuilds(), builds + 1);
    curve.columnCache(0, 49999, 501);
    EXPECT_EQ(curve.columnCacheBuilds(), builds + 1);
    curve.addData(50000, 3.0); // new data
    const TColumnResult& after = curve.columnCache(0, 49999, 501);
    EXPECT_EQ(curve.columnCacheBuilds(), builds + 2);
    EXPECT_EQ(after.columns, 501);
}

TEST(KelWaveCurveData, SetDataAlignsYWithX)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.setData(ramp(10), ramp(7, 1));
    EXPECT_EQ(curve.dataCount(), 10);
    EXPECT_EQ(curve.yData().size(), 10);
    EXPECT_EQ(curve.yData().mid(7), (QVector<double>{0, 0, 0}));

    // Values beyond the last x are never read, and a later sample pairs with its own x.
    curve.setData({0, 1}, {5, 6, 7});
    curve.addData(2, 9);
    double value = 0;
    ASSERT_TRUE(curve.sampleY(2, false, value));
    EXPECT_EQ(value, 9);
    curve.appendData({3, 4}, {11});
    EXPECT_EQ(curve.yData(), (QVector<double>{5, 6, 9, 11, 0}));
}

TEST(KelWaveCurveData, RejectedSamplesKeepTheCurveAndAreLoggedAtMostOnceASecond)
{
    LogLines log;
    TKelWaveCurve curve(QStringLiteral("Ia"), 0, nullptr);
    curve.addData(5, 1); // the first sample of an empty curve is always taken
    const quint64 version = curve.version();
    curve.addData(5, 2);
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].endsWith(
        QStringLiteral("[TKelWaveCurve] addData 非递增时间点被丢弃: 5（末点 5）曲线 Ia")));
    EXPECT_EQ(curve.dataCount(), 1);
    EXPECT_EQ(curve.version(), version);

    // A stream at kHz rates out of order: counted, not logged one line each.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10000; ++i)
        curve.addData(4 - i * 1e-3, i);
    curve.appendData({1, 2, 3}, {1, 2, 3});
    const qint64 elapsedMs = clock.elapsed();
    EXPECT_EQ(curve.rejectedSampleCount(), 1 + 10000 + 3);
    EXPECT_LE(log.warnings.size(), 1 + 1 + elapsedMs / TKelWaveCurve::REJECT_LOG_INTERVAL_MS);
    EXPECT_EQ(curve.dataCount(), 1);
    EXPECT_EQ(curve.version(), version);

    // Every dropped sample is accounted for in the log by the time the curve goes.
    {
        TKelWaveCurve* gone = new TKelWaveCurve(QStringLiteral("Ib"), 0, nullptr);
        gone->addData(1, 1);
        LogLines goneLog;
        for (int i = 0; i < 500; ++i)
            gone->addData(0, 0);
        delete gone;
        qint64 reported = 0;
        const QRegularExpression counted(QStringLiteral("另有 (\\d+) 个"));
        for (const QString& line : goneLog.warnings) {
            const auto match = counted.match(line);
            reported += match.hasMatch() ? match.captured(1).toLongLong() + (line.contains("非递增") ? 1 : 0) : 1;
        }
        EXPECT_EQ(reported, 500);
    }
}

TEST(KelWaveCurveData, NonFiniteTimesAreRejectedAndNeverBlockLaterSamples)
{
    LogLines log;
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.addData(NaN, 1);
    curve.addData(INF, 1);
    curve.appendData({0, NaN}, {1, 2});
    EXPECT_EQ(curve.dataCount(), 0);
    curve.addData(1, 1);
    curve.addData(2, 2);
    curve.appendData({3, 4}, {3, 4});
    EXPECT_EQ(curve.dataCount(), 4);
    EXPECT_GE(log.countWarnings(QStringLiteral("非有限")), 1);
}

TEST(KelWaveCurveData, AppendRemoveAndClear)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    curve.setData(ramp(100), ramp(100));
    curve.columnCache(0, 99, 5); // 100 samples on 5 columns: stride 16
    ASSERT_FALSE(curve.lodLevels().isEmpty());

    quint64 version = curve.version();
    curve.appendData({}, {}); // an empty batch still extends and counts as a change
    EXPECT_EQ(curve.version(), version + 1);
    EXPECT_EQ(curve.dataCount(), 100);

    LogLines log;
    curve.appendData({99, 100}, {1, 2}); // first x not above the last: whole batch dropped
    EXPECT_EQ(curve.dataCount(), 100);
    EXPECT_EQ(log.countWarnings(QStringLiteral("appendData 首点 99 不大于末点 99，整批丢弃（曲线 c）")), 1);

    version = curve.version();
    curve.removeDataBefore(-5); // below the first x: nothing
    curve.removeDataBefore(NaN);
    EXPECT_EQ(curve.version(), version);
    EXPECT_EQ(curve.dataCount(), 100);
    curve.removeDataBefore(10.5);
    EXPECT_EQ(curve.dataCount(), 89);
    EXPECT_EQ(curve.xData().first(), 11);
    EXPECT_EQ(curve.yData().first(), 11);
    EXPECT_TRUE(curve.lodLevels().isEmpty());
    curve.removeDataBefore(1000); // above the last x: empty
    EXPECT_EQ(curve.dataCount(), 0);
    curve.setData(ramp(3), ramp(3));
    curve.clearData();
    EXPECT_EQ(curve.dataCount(), 0);
}

TEST(KelWaveCurveData, ValueAtX)
{
    TKelWaveCurve curve(QStringLiteral("c"), 0, nullptr);
    double value = -1;
    EXPECT_FALSE(curve.sampleY(1, true, value));
    curve.setData({0, 10, 20}, {0, 10, 0});
    struct Case {
        double x;
        bool interpolate;
        double value;
    };
    for (const Case& c : {Case{-5, true, 0}, Case{25, false, 0}, Case{10, true, 10}, Case{10, false, 10},
                          Case{4, true, 4}, Case{4, false, 0}, Case{5, false, 0}, Case{6, false, 10},
                          Case{15, true, 5}}) {
        ASSERT_TRUE(curve.sampleY(c.x, c.interpolate, value));
        EXPECT_DOUBLE_EQ(value, c.value) << c.x << (c.interpolate ? " interpolated" : " nearest");
    }
    EXPECT_FALSE(curve.sampleY(NaN, true, value));
}
