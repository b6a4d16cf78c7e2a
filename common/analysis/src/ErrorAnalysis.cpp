#include "analysis/ErrorAnalysis.h"

#include <algorithm>
#include <cmath>

namespace ErrorAnalysis {

namespace {

enum class Comparison { Plain, Angle };

ErrorAnalysisResult compare(const QVector<double>& actual, const QVector<double>& estimated, double threshold,
                            Comparison kind)
{
    ErrorAnalysisResult result;
    if (actual.isEmpty() || estimated.isEmpty()) return result;
    result.lengthMatch = actual.size() == estimated.size();
    const int n = std::min(actual.size(), estimated.size());
    result.sampleCount = n;
    result.errors.resize(n);
    for (int i = 0; i < n; ++i) {
        double e = estimated[i] - actual[i];
        if (kind == Comparison::Angle) e = wrapAngle(e);
        result.errors[i] = e;
        if (std::isfinite(e)) ++result.validCount;
    }
    result.stats = computeStats(result.errors);
    result.exceedIndices = detectThreshold(result.errors, threshold);
    return result;
}

} // namespace

double wrapAngle(double angle)
{
    if (!std::isfinite(angle)) return angle;
    // fmod is exact, and so is one turn added to or taken from its result,
    // so the angle moves by whole turns only, however far out it starts.
    double r = std::fmod(angle, 360.0); // (-360, 360), the sign of the angle
    if (r >= 180.0)
        r -= 360.0;
    else if (r < -180.0)
        r += 360.0;
    return r;
}

ErrorStats computeStats(const QVector<double>& values)
{
    ErrorStats stats;
    // First the count, the extremes and the largest magnitude.
    int n = 0;
    double largest = 0.0;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (n == 0) stats.min = stats.max = v;
        stats.min = std::min(stats.min, v);
        stats.max = std::max(stats.max, v);
        largest = std::max(largest, std::fabs(v));
        ++n;
    }
    if (n == 0) return ErrorStats();
    stats.peakToPeak = stats.max - stats.min;
    if (largest == 0.0) return stats; // all zero: every other figure is 0
    // Then the sums over the samples divided by a power of two near the
    // largest magnitude (a division that changes no digit), so that neither
    // a square nor a sum leaves the range of a double, however near its
    // limit the samples lie (values about 1e304 give their true RMS, not
    // infinity). The spread is summed about the first finite sample: about
    // 0, an offset far above the spread would cancel it away.
    // (largest / scale lies in [1, 2): the scale stays a finite double also
    // for samples at the very limit.)
    int exponent = 0;
    std::frexp(largest, &exponent);
    const double scale = std::ldexp(1.0, exponent - 1);
    bool first = true;
    double shift = 0.0, sum = 0.0, squares = 0.0, shiftedSum = 0.0, shiftedSquares = 0.0;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        const double x = v / scale;
        if (first) shift = x;
        first = false;
        sum += x;
        squares += x * x;
        const double d = x - shift;
        shiftedSum += d;
        shiftedSquares += d * d;
    }
    stats.mean = sum / n * scale;
    stats.rms = std::sqrt(squares / n) * scale;
    if (n >= 2) {
        const double variance = (shiftedSquares - shiftedSum * shiftedSum / n) / (n - 1);
        stats.stdDev = variance > 0.0 ? std::sqrt(variance) * scale : 0.0;
    }
    return stats;
}

QList<int> detectThreshold(const QVector<double>& values, double threshold)
{
    QList<int> indices;
    if (!(threshold > 0.0)) return indices;
    for (int i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (std::isfinite(v) && std::fabs(v) > threshold) indices.append(i);
    }
    return indices;
}

ErrorAnalysisResult calculateAngleError(const QVector<double>& actual, const QVector<double>& estimated,
                                        double threshold)
{
    return compare(actual, estimated, threshold, Comparison::Angle);
}

ErrorAnalysisResult calculateError(const QVector<double>& actual, const QVector<double>& estimated,
                                   double threshold)
{
    return compare(actual, estimated, threshold, Comparison::Plain);
}

} // namespace ErrorAnalysis
