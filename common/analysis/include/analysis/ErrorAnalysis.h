#pragma once

#include <QList>
#include <QVector>

// Statistics of a series over its finite samples.
struct ErrorStats {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double stdDev = 0.0; // sample standard deviation (divisor n - 1)
    double rms = 0.0;
    double peakToPeak = 0.0;
};

// An estimated signal compared with the actual one, sample by sample.
struct ErrorAnalysisResult {
    QVector<double> errors;  // estimated - actual, index i for sample i
    ErrorStats stats;        // computeStats(errors)
    QList<int> exceedIndices; // detectThreshold(errors, threshold), ascending
    int validCount = 0;      // finite errors
    int sampleCount = 0;     // compared samples: the shorter input's length
    bool lengthMatch = false;
};

// The one implementation of sample statistics and of actual-versus-estimated
// errors. Non-finite samples are skipped by the statistics and the threshold
// test. Angles are in degrees. Pure functions, callable from any thread.
namespace ErrorAnalysis {

// The angle brought into [-180, 180) by whole turns: one half-open range,
// so an error of half a turn is -180 whichever way it was measured (540
// and -540 both give -180). NaN and infinities pass unchanged.
double wrapAngle(double angle);

ErrorStats computeStats(const QVector<double>& values);

// Indices of the finite samples whose magnitude lies strictly above the
// threshold; none for a threshold of 0 or below (or NaN).
QList<int> detectThreshold(const QVector<double>& values, double threshold);

// Wrapped angle errors (estimated - actual) in degrees.
ErrorAnalysisResult calculateAngleError(const QVector<double>& actual, const QVector<double>& estimated,
                                        double threshold);

// Plain errors (estimated - actual).
ErrorAnalysisResult calculateError(const QVector<double>& actual, const QVector<double>& estimated,
                                   double threshold);

} // namespace ErrorAnalysis
