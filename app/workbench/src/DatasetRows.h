#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QVector>

// The rows of the sample table: times gathered from several series and the
// sample of a series nearest to a time.
namespace datasetrows {

// Cuts a series to the samples that have both a time stamp and a value.
void keepCommonLength(TSeries& series);

// The value of the sample nearest to `time` in a series with ascending time
// stamps (read over the common length of times and values); a time midway
// between two samples takes the earlier one. NaN without samples and for a
// time outside the series' span (before its first sample, after its last).
double findClosestValue(const TSeries& series, double time);

struct RowTimes {
    QVector<double> times; // the first `limit` row times
    qint64 total = 0;      // how many distinct row times there are
};

// Every time stamp of every series minus `origin`, ascending, exact
// duplicates removed. Series that share one time array are merged once.
RowTimes mergeRowTimes(const QVector<TSeries>& series, double origin, int limit);

} // namespace datasetrows
