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
    int n = 0;
    double sum = 0.0, sumSq = 0.0;
    // The spread is summed about the first finite sample (one pass still):
    // about 0, an offset far above the spread would cancel it away.
    double shift = 0.0, shiftedSum = 0.0, shiftedSumSq = 0.0;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (n == 0) {
            shift = v;
            stats.min = stats.max = v;
        }
        stats.min = std::min(stats.min, v);
        stats.max = std::max(stats.max, v);
        sum += v;
        sumSq += v * v;
        const double d = v - shift;
        shiftedSum += d;
        shiftedSumSq += d * d;
        ++n;
    }
    if (n == 0) return ErrorStats();
    stats.mean = sum / n;
    stats.rms = std::sqrt(sumSq / n);
    stats.peakToPeak = stats.max - stats.min;
    if (n >= 2) {
        const double variance = (shiftedSumSq - shiftedSum * shiftedSum / n) / (n - 1);
        stats.stdDev = variance > 0.0 ? std::sqrt(variance) : 0.0;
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
