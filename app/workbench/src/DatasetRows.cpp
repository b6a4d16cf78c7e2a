#include "DatasetRows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace datasetrows {

void keepCommonLength(TSeries& series)
{
    const int n = std::min(series.timeStampsMs.size(), series.values.size());
    if (series.timeStampsMs.size() > n) series.timeStampsMs.resize(n);
    if (series.values.size() > n) series.values.resize(n);
}

double findClosestValue(const TSeries& series, double time)
{
    const int n = std::min(series.timeStampsMs.size(), series.values.size());
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const double* begin = series.timeStampsMs.constData();
    const int i = int(std::lower_bound(begin, begin + n, time) - begin);
    if (i == 0) return series.values.at(0);
    if (i == n) return series.values.at(n - 1);
    const double before = std::abs(begin[i - 1] - time);
    const double after = std::abs(begin[i] - time);
    return before <= after ? series.values.at(i - 1) : series.values.at(i);
}

namespace {

// The distinct time arrays among the series (recordings mostly share one).
QVector<const QVector<double>*> distinctTimeArrays(const QVector<TSeries>& series)
{
    QVector<const QVector<double>*> arrays;
    for (const TSeries& s : series) {
        if (s.timeStampsMs.isEmpty()) continue;
        const bool seen = std::any_of(arrays.begin(), arrays.end(), [&](const QVector<double>* a) {
            return a->constData() == s.timeStampsMs.constData() || *a == s.timeStampsMs;
        });
        if (!seen) arrays << &s.timeStampsMs;
    }
    return arrays;
}

} // namespace

RowTimes mergeRowTimes(const QVector<TSeries>& series, double origin, int limit)
{
    RowTimes rows;
    const QVector<const QVector<double>*> arrays = distinctTimeArrays(series);
    rows.times.reserve(limit);
    bool any = false;
    double last = 0.0;
    auto take = [&](double t) {
        const double row = t - origin;
        if (any && row == last) return;
        any = true;
        last = row;
        if (rows.total < limit) rows.times.append(row);
        ++rows.total;
    };
    if (arrays.size() == 1) {
        for (double t : *arrays.first()) take(t);
        return rows;
    }
    // Merged two at a time, round by round: each round reads every time
    // once, in order, which is far quicker than picking the least of all
    // heads for every time.
    std::vector<std::vector<double>> runs;
    runs.reserve(size_t(arrays.size()));
    for (const QVector<double>* a : arrays) runs.emplace_back(a->begin(), a->end());
    while (runs.size() > 1) {
        std::vector<std::vector<double>> next;
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            std::vector<double> both;
            both.reserve(runs[i].size() + runs[i + 1].size());
            std::set_union(runs[i].begin(), runs[i].end(), runs[i + 1].begin(), runs[i + 1].end(),
                           std::back_inserter(both));
            std::vector<double>().swap(runs[i]);
            std::vector<double>().swap(runs[i + 1]);
            next.push_back(std::move(both));
        }
        if (runs.size() % 2 == 1) next.push_back(std::move(runs.back()));
        runs.swap(next);
    }
    for (double t : runs.front()) take(t);
    return rows;
}

} // namespace datasetrows
