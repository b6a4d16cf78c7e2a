#include "data/WindowSamples.h"

#include <cmath>

namespace {

// The value of the line from (t0, v0) to (t1, v1) at t, which lies between.
double lineAt(double t0, double v0, double t1, double v1, double t)
{
    if (v0 == v1) return v0; // a level: exact, whatever the times
    return v0 + (v1 - v0) * ((t - t0) / (t1 - t0));
}

} // namespace

TWindowSamples windowsamples::cut(const QVector<double>& times, const QVector<double>& values, double start,
                                  double end)
{
    TWindowSamples out;
    const int n = std::min(times.size(), values.size());
    int before = -1; // the last sample before the window
    int after = -1;  // the first sample after it
    for (int i = 0; i < n; ++i) {
        const double t = times[i];
        if (t >= start && t <= end) { // never true for NaN
            out.times.append(t);
            out.values.append(values[i]);
        } else if (t < start) {
            before = i;
        } else if (t > end && after < 0) {
            after = i;
        }
    }
    if (out.times.size() >= 2 || !(start <= end)) return out;
    // The line enters the window at its start from the last sample before it.
    const int next = before + 1;
    if (before >= 0 && next < n && std::isfinite(times[next]) && times[next] > start) {
        out.times.prepend(start);
        out.values.prepend(lineAt(times[before], values[before], times[next], values[next], start));
        out.edgesAdded = true;
    }
    // ... and leaves it at its end towards the first sample after it.
    const int last = after - 1;
    if (after > 0 && std::isfinite(times[last]) && times[last] < end) {
        out.times.append(end);
        out.values.append(lineAt(times[last], values[last], times[after], values[after], end));
        out.edgesAdded = true;
    }
    return out;
}
