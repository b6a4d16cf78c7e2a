// Data files for the contract tests, written by the project's own writers
// (XcpData, our MDF4 library) or spelled out as text (CSV), with known
// content to compare against.
#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QString>
#include <QVector>

namespace contractfiles {

struct Channel {
    QString name;
    QString unit;
    QVector<double> timesMs;
    QVector<double> values;
};

TSeries series(const QVector<double>& times, const QVector<double>& values, const QString& unit = QString());
// n values start, start + step, ...
QVector<double> ramp(int n, double start = 0.0, double step = 1.0);

// Three channels ("ia" A, "ib" A, "udc" V) of `points` samples 1 ms apart
// from 0 ms, values from a formula of the index.
QVector<Channel> motorChannels(int points = 200);

bool writeXcpData(const QString& path, const QVector<Channel>& channels, const QString& id, const QString& name);
// Header "time(ms),name(unit),...", numbers with 17 significant digits.
bool writeCsv(const QString& path, const QVector<Channel>& channels);
// The start time writeMdf4 gives a file when none is asked for: a whole
// second, nanoseconds since 1970 UTC (2023-11-14T22:13:20Z).
constexpr quint64 MDF4_WRITER_START_NS = 1700000000000000000ull;
// One group: a float64 master "time" in seconds (the channels' times) and
// the value channels; the file starts at startNs.
bool writeMdf4(const QString& path, const QVector<Channel>& channels, quint64 startNs = MDF4_WRITER_START_NS);

// The public MDF4 samples of other tools, beside the repository.
QString publicMdf4(const char* fileName);

// Runs a Python script with Debian's interpreter; its standard output, or
// a test failure with the interpreter's error.
bool runPython(const QString& script, const QStringList& args, QByteArray* output, QString* error);

} // namespace contractfiles
