/*
 * Cuts input series into overlapping batches and gathers the algorithm's answers into one trend.
 * The shortest input fixes the length, the plan turns it into window, stride and batch count, and
 * each batch is sliced from the inputs and run in turn. All calls share one session id, so the
 * batches must run in ascending order. Failed batches are only counted, while successful ones add
 * a time and the first value of each output field that has one.
 */
#include "keadaptui/KeAdaptBatchRun.h"

#include "analysis/LocalAnalysisService.h"

#include <QUuid>

#include <algorithm>
#include <limits>

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Only ever lengthens the vector; one already at or past the size keeps its values.
void padWithNoValue(QVector<double>* values, int size)
{
    values->reserve(size);
    while (values->size() < size) values->append(kNoValue);
}

// The batch's time: the first stamp of the first output field in name order.
double trendTime(const TAlgorithmResult& result)
{
    if (result.outputs.isEmpty()) return 0.0;
    const TSeries& first = result.outputs.first();
    return first.timeStampsMs.isEmpty() ? 0.0 : first.timeStampsMs.first();
}

void addToTrend(const TAlgorithmResult& result, KeAdaptTrend* trend)
{
    // Taken before the time is appended, so it equals the number of earlier successful batches,
    // which is the length each field must have before its new value goes in.
    const int index = trend->times.size();
    trend->times.append(trendTime(result));
    for (auto it = result.outputs.cbegin(); it != result.outputs.cend(); ++it) {
        // The gap left here is filled with NaN by the next batch that has a value for the field,
        // or at the end of the run.
        if (it->values.isEmpty()) continue;
        QVector<double>& field = trend->fields[it.key()];
        padWithNoValue(&field, index); // a field new in this batch had no value in the earlier ones
        field.append(it->values.first());
    }
    ++trend->succeeded;
}

} // namespace

KeAdaptBatchPlan KeAdaptBatchPlan::forLength(int n)
{
    KeAdaptBatchPlan plan;
    plan.length = std::max(n, 0);
    if (plan.length == 0) return plan;
    plan.window = std::min(plan.length, MAX_WINDOW);
    plan.stride = plan.length < FULL_STRIDE_LIMIT ? 1 : plan.length / STRIDE_DIVISOR;
    // Rounds up, so the last start still lies inside the samples. For 399 samples the stride is 1
    // and there are 399 batches; 400 gives stride 2 and 200 batches; 599 gives stride 2 and 300
    // batches, the last one starting at 598 with a single sample.
    plan.batchCount = (plan.length + plan.stride - 1) / plan.stride;
    return plan;
}

namespace KeAdaptBatchRun {

TSeries inputSeries(const QVector<double>& values, const QVector<double>& referenceAxis)
{
    TSeries series;
    series.values = values;
    if (referenceAxis.size() >= values.size()) {
        series.timeStampsMs = referenceAxis.size() == values.size() ? referenceAxis : referenceAxis.mid(0, values.size());
        return series;
    }
    series.timeStampsMs = referenceAxis;
    series.timeStampsMs.reserve(values.size());
    // With 3 reference stamps and 5 values, the stamps added are 3 and 4.
    for (int i = referenceAxis.size(); i < values.size(); ++i) series.timeStampsMs.append(i);
    return series;
}

int usableLength(const QMap<QString, TSeries>& inputs)
{
    // Without this return an empty map would yield the largest int as its length.
    if (inputs.isEmpty()) return 0;
    int n = std::numeric_limits<int>::max();
    for (const TSeries& series : inputs) n = std::min({n, int(series.timeStampsMs.size()), int(series.values.size())});
    return n;
}

QMap<QString, TSeries> batchInputs(const QMap<QString, TSeries>& inputs, int start, int end)
{
    QMap<QString, TSeries> batch;
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        TSeries part;
        part.unit = it->unit;
        part.values = it->values.mid(start, end - start);
        if (it->timeStampsMs.size() >= end) part.timeStampsMs = it->timeStampsMs.mid(start, end - start);
        batch.insert(it.key(), part);
    }
    return batch;
}

KeAdaptTrend run(LocalAnalysisService* service, const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                 const QMap<QString, double>& parameters)
{
    KeAdaptTrend trend;
    const KeAdaptBatchPlan plan = KeAdaptBatchPlan::forLength(usableLength(inputs));
    if (!service || plan.batchCount == 0) return trend;
    // One session for all batches, so that they share the plug-in's state.
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (int b = 0; b < plan.batchCount; ++b) {
        const TAlgorithmResult result =
            service->runAlgorithm(algorithmId, batchInputs(inputs, plan.start(b), plan.end(b)), parameters, session);
        if (result.success)
            addToTrend(result, &trend);
        else
            ++trend.failed;
    }
    service->destroyPluginSessions(algorithmId, session);
    // Fields missing from the last successful batches are still short here, so their ends are
    // filled up to the number of times.
    for (QVector<double>& field : trend.fields) padWithNoValue(&field, trend.times.size());
    return trend;
}

} // namespace KeAdaptBatchRun
