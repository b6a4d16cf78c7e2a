#include "DatasetRows.h"

#include <algorithm>
#include <cmath>
#include <vector>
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
    // Outside the series' span it has no sample: a time before its first or
    // after its last one (beyond the rounding of the row times) is empty.
    const double slack = 1e-9 * std::max({1.0, std::abs(begin[0]), std::abs(begin[n - 1])});
    if (!(time >= begin[0] - slack && time <= begin[n - 1] + slack)) return std::numeric_limits<double>::quiet_NaN();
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
    // A merge over the heads of the ascending arrays (a few, one per
    // channel): the least head is the next time, and every head equal to it
    // moves on. Nothing is copied, so no new memory is touched.
    struct Head {
        const double* at;
        const double* end;
    };
    std::vector<Head> heads;
    for (const QVector<double>* a : arrays) heads.push_back({a->constData(), a->constData() + a->size()});
    while (!heads.empty()) {
        double least = *heads.front().at;
        for (const Head& h : heads) least = std::min(least, *h.at);
        take(least);
        for (size_t i = 0; i < heads.size();) {
            Head& h = heads[i];
            if (*h.at == least && ++h.at == h.end) {
                h = heads.back();
                heads.pop_back();
            } else {
                ++i;
            }
        }
    }
    return rows;
}

} // namespace datasetrows
