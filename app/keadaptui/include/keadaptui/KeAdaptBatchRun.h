#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <algorithm>

class LocalAnalysisService;

// How a run of the adaptation plug-in cuts N usable samples into
// overlapping batches: a window of at most 50 samples moved by a stride. Up
// to 399 samples every start is used; from 400 on the stride is N / 200,
// which keeps the number of batches between 200 and 300 whatever N is.
struct KeAdaptBatchPlan {
    static constexpr int MAX_WINDOW = 50;
    static constexpr int FULL_STRIDE_LIMIT = 400; // from here on the stride grows with N
    static constexpr int STRIDE_DIVISOR = 200;

    int length = 0; // N
    int window = 0; // W
    int stride = 0; // S
    int batchCount = 0;

    static KeAdaptBatchPlan forLength(int n);
    int start(int batch) const { return batch * stride; }
    // One past the batch's last index: the last batches are shorter than the window.
    int end(int batch) const { return std::min(start(batch) + window, length); }
};

// The trend of one run: per successful batch one time (ms) and, per output
// field, that batch's value. Every field's vector is as long as the times,
// a batch that gave a field no value holding NaN there, so each value stays
// beside the time of its batch.
struct KeAdaptTrend {
    QVector<double> times;
    QMap<QString, QVector<double>> fields;
    int succeeded = 0;
    int failed = 0;
};

// A run of the adaptation plug-in over a stretch of recorded samples: the
// inputs cut into batches (KeAdaptBatchPlan), each batch run on one plug-in
// session of the in-process service, the first value of every output field
// collected into a trend. The session is dropped when the run ends, so a run
// leaves nothing behind. Runs synchronously on the caller's thread.
namespace KeAdaptBatchRun {

// An input series over a channel's values: time stamps from the reference
// axis, and where the axis is shorter than the values, the sample index.
TSeries inputSeries(const QVector<double>& values, const QVector<double>& referenceAxis);

// N: the shortest of the inputs' time-stamp and value counts.
int usableLength(const QMap<QString, TSeries>& inputs);

// The samples [start, end) of every input; time stamps only for an input
// that has them up to end.
QMap<QString, TSeries> batchInputs(const QMap<QString, TSeries>& inputs, int start, int end);

KeAdaptTrend run(LocalAnalysisService* service, const QString& algorithmId, const QMap<QString, TSeries>& inputs,
                 const QMap<QString, double>& parameters);

} // namespace KeAdaptBatchRun
