#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <vector>

// numpy and scipy of the system's Python as the independent reference:
// named series go in as little-endian doubles, a script computes named
// results with numpy and scipy, and they come back the same way.
//
// In the script, inp(name) gives an input as a numpy array,
// inputs(prefix) the series given by inputs() in order, and
// out(name, array) hands a result back; np, scipy.signal and
// scipy.integrate are imported.
class PyOracle {
public:
    PyOracle();

    void input(const QString& name, const QVector<double>& values);
    void input(const QString& name, const std::vector<double>& values);
    void input(const QString& name, double value) { input(name, QVector<double>{value}); }
    // Series prefix0, prefix1, ... and their number as prefix + "_count".
    void inputs(const QString& prefix, const QVector<QVector<double>>& series);

    // Runs the script. False with the reason in error(); a missing numpy or
    // scipy is such a reason, never a pass.
    bool run(const QString& script);
    QString error() const { return m_error; }

    QVector<double> output(const QString& name) const;
    double scalar(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QString m_error;
};

// Every value of actual within rel of the reference, relative to the
// larger of the reference value and the reference's largest magnitude
// (a value near a zero crossing is held to the series' own scale). NaN
// must meet NaN, and an infinity the same infinity.
::testing::AssertionResult closeSeries(const QVector<double>& actual, const QVector<double>& reference, double rel);

// The same for one value, relative to its own magnitude (or floor).
::testing::AssertionResult closeValue(double actual, double reference, double rel, double floor = 0.0);
