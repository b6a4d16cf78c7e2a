// Batch runs of the real adaptation plug-in over the in-process analysis
// service: the batches each recording length is cut into (read back from
// the samples each batch's result was computed from), the recording's
// shortest input, batches refused for a gap in the recording, the one
// plug-in session of a run dropped at its end, a field missing from some
// batches kept beside its batches' times, and the input series' time stamps.
#include "KeAdaptTestSupport.h"
#include "keadaptui/KeAdaptBatchRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace keadapttest;

struct BatchCase {
    int n;
    int window;
    int stride;
    int batches;
};

// The batches a run of n samples must make, as (start, end) pairs.
QVector<QPair<int, int>> expectedBatches(const BatchCase& c)
{
    QVector<QPair<int, int>> batches;
    for (int s = 0; s < c.n; s += c.stride) batches.append({s, std::min(s + c.window, c.n)});
    return batches;
}

TEST(KeAdaptBatchRun, EachLengthIsCutIntoItsBatches)
{
    const BatchCase cases[] = {
        {50, 50, 1, 50},   // the first batch holds all 50 samples, each next one a sample less
        {51, 50, 1, 51},   // the last batch holds one sample
        {400, 50, 2, 200},
        {599, 50, 2, 300},
        {600, 50, 3, 200},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.n);
        PluginService plugin;
        const KeAdaptTrend trend = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, recordingInputs(c.n), {});
        const QVector<QPair<int, int>> batches = expectedBatches(c);
        ASSERT_EQ(batches.size(), c.batches);
        EXPECT_EQ(trend.succeeded, c.batches);
        EXPECT_EQ(trend.failed, 0);
        ASSERT_EQ(trend.times.size(), c.batches);
        EXPECT_EQ(trend.fields.keys(), QStringList({"L_eq", "ki_i", "kp_i", "omega_c", "phi_m"}));
        const QVector<double> margins = trend.fields.value("phi_m");
        ASSERT_EQ(margins.size(), c.batches);
        for (int b = 0; b < c.batches; ++b) {
            const int start = batches[b].first, end = batches[b].second;
            // The library stamps a result with its batch's last sample and
            // computes it from the middle one.
            ASSERT_EQ(trend.times[b], end - 1) << "batch " << b;
            ASSERT_NEAR(margins[b], phaseMarginAtSample(start + (end - start) / 2), 1e-9) << "batch " << b;
        }
        const KeAdaptBatchPlan plan = KeAdaptBatchPlan::forLength(c.n);
        EXPECT_EQ(plan.window, c.window);
        EXPECT_EQ(plan.stride, c.stride);
        // One plug-in session served every batch and is gone after the run.
        EXPECT_EQ(plugin.sessionsMade, 1);
        EXPECT_EQ(plugin.sessionsDropped, 1);
    }
}

TEST(KeAdaptBatchRun, TheShortestInputSetsTheLength)
{
    PluginService plugin;
    QMap<QString, TSeries> inputs = recordingInputs(400);
    const QMap<QString, TSeries> longer = recordingInputs(1000);
    inputs["phaseCurrentA"] = longer.value("phaseCurrentA");
    EXPECT_EQ(KeAdaptBatchRun::usableLength(inputs), 400);
    const KeAdaptTrend trend = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, inputs, {});
    ASSERT_EQ(trend.succeeded, 200);
    EXPECT_EQ(trend.times.last(), 399.0); // the extra samples are never used
    EXPECT_NEAR(trend.fields.value("phi_m").last(), phaseMarginAtSample(398 + 1), 1e-9);

    // A time stamp short of the values counts as well.
    inputs["busVoltage"].timeStampsMs.resize(120);
    EXPECT_EQ(KeAdaptBatchRun::usableLength(inputs), 120);
    EXPECT_EQ(KeAdaptBatchRun::usableLength({}), 0);
}

// A gap in the recording (NaN) fails exactly the batches that hold it; the
// others still make the trend, each beside its own time.
TEST(KeAdaptBatchRun, BatchesHoldingAGapFailAndTheOthersStay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct GapCase {
        int gapAt;
        int failed;
    };
    // 400 samples, stride 2: sample 0 lies in the first batch only, sample
    // 200 in the 25 batches starting at 152 ... 200.
    const GapCase cases[] = {{0, 1}, {200, 25}, {399, 25}};
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.gapAt);
        PluginService plugin;
        QMap<QString, TSeries> inputs = recordingInputs(400);
        inputs["phaseCurrentB"].values[c.gapAt] = nan;
        const KeAdaptTrend trend = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, inputs, {});
        EXPECT_EQ(trend.failed, c.failed);
        EXPECT_EQ(trend.succeeded, 200 - c.failed);
        ASSERT_EQ(trend.times.size(), trend.succeeded);
        int b = 0;
        for (int s = 0; s < 400; s += 2) {
            const int end = std::min(s + 50, 400);
            if (c.gapAt >= s && c.gapAt < end) continue;
            ASSERT_EQ(trend.times[b], end - 1);
            ASSERT_NEAR(trend.fields.value("phi_m")[b], phaseMarginAtSample(s + (end - s) / 2), 1e-9);
            ++b;
        }
        for (const QVector<double>& field : trend.fields) {
            EXPECT_EQ(field.size(), trend.succeeded);
            EXPECT_TRUE(std::all_of(field.cbegin(), field.cend(), [](double v) { return std::isfinite(v); }));
        }
    }
    // A gap in every batch fails the whole run.
    PluginService plugin;
    QMap<QString, TSeries> inputs = recordingInputs(10);
    inputs["busVoltage"].values[9] = nan;
    const KeAdaptTrend none = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, inputs, {});
    EXPECT_EQ(none.succeeded, 0);
    EXPECT_EQ(none.failed, 10);
    EXPECT_TRUE(none.times.isEmpty() && none.fields.isEmpty());
    EXPECT_EQ(plugin.sessionsDropped, plugin.sessionsMade);
}

TEST(KeAdaptBatchRun, ParametersReachEveryBatch)
{
    PluginService plugin;
    const KeAdaptTrend trend =
        KeAdaptBatchRun::run(&plugin.service, kAlgorithm, recordingInputs(60), {{"bandwidthHz", 500.0}});
    ASSERT_EQ(trend.succeeded, 60);
    const QVector<double> crossover = trend.fields.value("omega_c");
    EXPECT_TRUE(std::all_of(crossover.cbegin(), crossover.cend(), [](double v) { return v == 500.0; }));
    // Refused parameters fail every batch.
    const KeAdaptTrend refused = KeAdaptBatchRun::run(&plugin.service, kAlgorithm, recordingInputs(5),
                                                      {{"Ld", std::numeric_limits<double>::infinity()}});
    EXPECT_EQ(refused.succeeded, 0);
    EXPECT_EQ(refused.failed, 5);
}

// A plug-in whose results leave out fields now and then (the adaptation
// library always gives all five, so only a stand-in can): field "b" is
// missing from every odd batch, field "c" first comes in the third.
class GappyPlugin : public QObject, public IAnalysisPlugin {
public:
    TAlgorithmInfo info() const override
    {
        TAlgorithmInfo i;
        i.id = QStringLiteral("keadapt.gappy");
        return i;
    }
    QList<TChannelRequirement> inputRequirements() const override { return {}; }
    QList<TParamDefinition> paramDefinitions() const override { return {}; }
    QList<TChannelDefinition> outputDefinitions() const override { return {}; }
    TAlgorithmResult execute(const QMap<QString, TSeries>& inputs, const QMap<QString, double>&) override
    {
        const TSeries& in = inputs.first();
        const double t = in.timeStampsMs.last();
        TAlgorithmResult result;
        result.success = true;
        result.outputs.insert("a", {{t}, {double(m_batch)}, {}});
        if (m_batch % 2 == 0) result.outputs.insert("b", {{t}, {10.0 + m_batch}, {}});
        if (m_batch >= 2) result.outputs.insert("c", {{t}, {20.0 + m_batch}, {}});
        ++m_batch;
        return result;
    }

private:
    int m_batch = 0;
};

TEST(KeAdaptBatchRun, AFieldMissingFromABatchKeepsItsPlaceInTheTrend)
{
    LocalAnalysisService service;
    GappyPlugin shared;
    ASSERT_TRUE(service.registerPlugin(&shared, [] { return new GappyPlugin; }));
    QMap<QString, TSeries> inputs;
    inputs["x"] = KeAdaptBatchRun::inputSeries({1, 2, 3, 4, 5}, {});
    const KeAdaptTrend trend = KeAdaptBatchRun::run(&service, "keadapt.gappy", inputs, {});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(trend.times, QVector<double>({4, 4, 4, 4, 4}));
    EXPECT_EQ(trend.fields.value("a"), QVector<double>({0, 1, 2, 3, 4}));
    const QVector<double> b = trend.fields.value("b"), c = trend.fields.value("c");
    ASSERT_EQ(b.size(), 5);
    ASSERT_EQ(c.size(), 5);
    const QVector<double> expectedB = {10, nan, 12, nan, 14}, expectedC = {nan, nan, 22, 23, 24};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(std::isnan(expectedB[i]) ? std::isnan(b[i]) : b[i] == expectedB[i]) << i;
        EXPECT_TRUE(std::isnan(expectedC[i]) ? std::isnan(c[i]) : c[i] == expectedC[i]) << i;
    }
    service.destroyPluginSessions(QString(), QString());
    service.unregisterPlugin(&shared);
}

TEST(KeAdaptBatchRun, InputTimeStampsComeFromTheReferenceAxis)
{
    struct AxisCase {
        const char* what;
        QVector<double> axis;
        QVector<double> expected;
    };
    const QVector<double> values = {1, 2, 3, 4, 5};
    const AxisCase cases[] = {
        {"longer", {10, 20, 30, 40, 50, 60, 70}, {10, 20, 30, 40, 50}},
        {"as long", {10, 20, 30, 40, 50}, {10, 20, 30, 40, 50}},
        {"shorter: index i from where it ends", {10, 20, 30}, {10, 20, 30, 3, 4}},
        {"empty", {}, {0, 1, 2, 3, 4}},
    };
    for (const AxisCase& c : cases) {
        const TSeries series = KeAdaptBatchRun::inputSeries(values, c.axis);
        EXPECT_EQ(series.timeStampsMs, c.expected) << c.what;
        EXPECT_EQ(series.values, values) << c.what;
        EXPECT_TRUE(series.unit.isEmpty());
    }
}

TEST(KeAdaptBatchRun, BatchInputsCarryTimeStampsOnlyWhereTheyReach)
{
    QMap<QString, TSeries> inputs;
    inputs["a"].values = {1, 2, 3, 4, 5, 6};
    inputs["a"].timeStampsMs = {0, 1, 2, 3, 4, 5};
    inputs["b"].values = {7, 8, 9, 10, 11, 12};
    inputs["b"].timeStampsMs = {0, 1, 2};
    const QMap<QString, TSeries> batch = KeAdaptBatchRun::batchInputs(inputs, 2, 5);
    EXPECT_EQ(batch.value("a").values, QVector<double>({3, 4, 5}));
    EXPECT_EQ(batch.value("a").timeStampsMs, QVector<double>({2, 3, 4}));
    EXPECT_EQ(batch.value("b").values, QVector<double>({9, 10, 11}));
    EXPECT_TRUE(batch.value("b").timeStampsMs.isEmpty());
}

} // namespace
