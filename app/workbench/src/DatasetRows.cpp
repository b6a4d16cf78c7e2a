#include "DatasetRows.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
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
    // A k-way merge of the ascending arrays: (time, array, index) heads.
    using Head = std::pair<double, std::pair<int, int>>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    for (int a = 0; a < arrays.size(); ++a) heads.push({arrays.at(a)->first(), {a, 0}});
    while (!heads.empty()) {
        const Head head = heads.top();
        heads.pop();
        take(head.first);
        const int a = head.second.first, next = head.second.second + 1;
        if (next < arrays.at(a)->size()) heads.push({arrays.at(a)->at(next), {a, next}});
    }
    return rows;
}

} // namespace datasetrows
