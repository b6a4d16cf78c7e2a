/*
 * Runs numpy and scipy scripts in a child Python process and exchanges series with them as raw
 * binary files in the object's temporary directory. Inputs must be written before run(), which
 * joins the prelude and the caller's script into one file and starts the interpreter on it.
 * Results are read back by name afterwards, and closeSeries and closeValue compare the library's
 * values with them.
 */
#include <gtest/gtest.h>

#include "PyOracle.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The system's interpreter: it carries Debian's numpy and scipy.
const QString PYTHON = QStringLiteral(KELTA_PYTHON);

// Exit code of the prelude when numpy or scipy cannot be imported.
constexpr int ORACLE_MISSING = 3;

// Precedes the caller's script in the same file. The imports come first, so a missing package ends
// with exit code 3, which run() tells apart from an ordinary script error. sys.argv[1] is the
// exchange directory, and out() flattens its values, so a matrix comes back row by row.
const char PRELUDE[] = R"PY(
import os, sys
try:
    import numpy as np
    import scipy.signal
    import scipy.integrate
except ImportError as e:
    sys.stderr.write("numpy/scipy missing: %s\n" % e)
    sys.exit(3)
_dir = sys.argv[1]
def inp(name):
    return np.fromfile(os.path.join(_dir, name + ".in"), dtype="<f8")
def inputs(prefix):
    return [inp("%s%d" % (prefix, i)) for i in range(int(inp(prefix + "_count")[0]))]
def out(name, values):
    np.asarray(values, dtype="<f8").ravel().tofile(os.path.join(_dir, name + ".out"))
)PY";

// Writes the doubles in the machine's own byte order, which must be little-endian to agree with
// the "<f8" of the prelude. A short write counts as failure.
bool writeDoubles(const QString& path, const double* values, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const qint64 bytes = qint64(count) * qint64(sizeof(double));
    return file.write(reinterpret_cast<const char*>(values), bytes) == bytes;
}

// Meant for pairs in which at least one value is not finite. The reference b decides: NaN accepts
// NaN of either sign, an infinity needs the same sign, and a finite b accepts nothing, so NaN
// against 2.0 fails.
bool sameSpecial(double a, double b)
{
    if (std::isnan(b)) return std::isnan(a);
    if (std::isinf(b)) return a == b;
    return false;
}

} // namespace

PyOracle::PyOracle() = default;

void PyOracle::input(const QString& name, const QVector<double>& values)
{
    writeDoubles(m_dir.filePath(name + QStringLiteral(".in")), values.constData(), values.size());
}

void PyOracle::input(const QString& name, const std::vector<double>& values)
{
    writeDoubles(m_dir.filePath(name + QStringLiteral(".in")), values.data(), int(values.size()));
}

void PyOracle::inputs(const QString& prefix, const QVector<QVector<double>>& series)
{
    // Two series under the prefix "s" become s0.in and s1.in, with 2.0 in s_count.in. The script's
    // inputs() reads the count first and rebuilds the names from it.
    for (int i = 0; i < series.size(); ++i) input(prefix + QString::number(i), series[i]);
    input(prefix + QStringLiteral("_count"), double(series.size()));
}

bool PyOracle::run(const QString& script)
{
    const QString path = m_dir.filePath(QStringLiteral("oracle.py"));
    QFile file(path);
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the oracle script in %1").arg(m_dir.path());
        return false;
    }
    file.write(PRELUDE);
    file.write(script.toUtf8());
    // Closing flushes the buffered text, so the interpreter finds the whole script when it starts.
    file.close();

    QProcess python;
    python.start(PYTHON, {path, m_dir.path()});
    if (!python.waitForStarted(10000)) {
        m_error = QStringLiteral("%1 does not start: %2 (install python3 with python3-numpy and python3-scipy)")
                      .arg(PYTHON, python.errorString());
        return false;
    }
    python.waitForFinished(120000);
    const QString stderrText = QString::fromUtf8(python.readAllStandardError());
    // The exit status is tested as well as the code, because the code means nothing after a crash.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        m_error = python.exitCode() == ORACLE_MISSING
                      ? QStringLiteral("the oracle needs numpy and scipy in %1: install python3-numpy and "
                                       "python3-scipy (%2)")
                            .arg(PYTHON, stderrText.trimmed())
                      : QStringLiteral("oracle script failed: %1").arg(stderrText);
        return false;
    }
    return true;
}

QVector<double> PyOracle::output(const QString& name) const
{
    QFile file(m_dir.filePath(name + QStringLiteral(".out")));
    // A result that the script never handed out reads as an empty series, which closeSeries
    // rejects by length when values were expected.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // The integer division drops an incomplete trailing value: 20 bytes give two doubles.
    QVector<double> values(bytes.size() / int(sizeof(double)));
    std::memcpy(values.data(), bytes.constData(), size_t(values.size()) * sizeof(double));
    return values;
}

double PyOracle::scalar(const QString& name) const
{
    const QVector<double> v = output(name);
    // NaN stands for a missing result, so closeValue fails against it unless the actual value is
    // NaN too.
    return v.isEmpty() ? std::nan("") : v.first();
}

::testing::AssertionResult closeSeries(const QVector<double>& actual, const QVector<double>& reference, double rel)
{
    if (actual.size() != reference.size())
        return ::testing::AssertionFailure() << "length " << actual.size() << ", reference " << reference.size();
    // Infinities stay out of the scale; one of them would make the bound infinite and let every
    // finite difference pass.
    double scale = 0.0;
    for (double r : reference)
        if (std::isfinite(r)) scale = std::max(scale, std::fabs(r));
    for (int i = 0; i < actual.size(); ++i) {
        const double a = actual[i], r = reference[i];
        if (!std::isfinite(r) || !std::isfinite(a)) {
            if (sameSpecial(a, r)) continue;
            return ::testing::AssertionFailure() << "at " << i << ": " << a << ", reference " << r;
        }
        // The scale is at least as large as every finite reference value, so all elements share
        // one bound. With rel 1e-9 and reference {0, 4}, both may differ by 4e-9; an all-zero
        // reference demands exact equality.
        const double bound = rel * std::max(std::fabs(r), scale);
        if (std::fabs(a - r) > bound)
            return ::testing::AssertionFailure()
                   << "at " << i << ": " << a << ", reference " << r << " (difference " << std::fabs(a - r)
                   << " above " << bound << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult closeValue(double actual, double reference, double rel, double floor)
{
    if (!std::isfinite(reference) || !std::isfinite(actual)) {
        if (sameSpecial(actual, reference)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << ", reference " << reference;
    }
    // With the default floor a reference of 0 requires an exact match. A floor of 1 and rel 1e-9
    // would allow a difference of 1e-9 there.
    const double bound = rel * std::max(std::fabs(reference), floor);
    if (std::fabs(actual - reference) <= bound) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << ", reference " << reference << " (difference "
                                         << std::fabs(actual - reference) << " above " << bound << ")";
}
