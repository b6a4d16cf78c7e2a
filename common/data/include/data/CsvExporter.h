#pragma once

#include "foundation/UserFile.h"

#include <QString>
#include <QVector>

// One column to write: one value per time stamp, by index.
struct TCsvChannel {
    QString name;
    QString unit; // may be empty
    QVector<double> values;
    // Channels sampled at other times than the time column: false marks a
    // row where this channel has no sample, written as an empty cell. Empty:
    // every value is a sample.
    QVector<bool> hasSample;
};

struct TCsvExportOptions {
    double startTime = -1.0; // negative: no lower bound
    double endTime = -1.0;   // negative: no upper bound
    int downsampleStep = 1;  // keep every n-th time stamp; below 1 counts as 1
    bool includeTime = true;
    QString timeUnit = QStringLiteral("ms"); // header label only; converts nothing
};

// Writes channels on a common time vector as CSV: one header line, one row
// per selected time stamp, numbers with 12 significant digits. Cells holding
// a comma, a quote or a line break are quoted as RFC 4180 does.
class CsvExporter {
public:
    static QString toCsvString(const QVector<double>& times, const QVector<TCsvChannel>& channels,
                               const TCsvExportOptions& options);
    // UTF-8 with a byte-order mark, through userfile: written beside the
    // target and renamed into place, a file already there replaced only with
    // the caller's leave; a refusal or failure leaves it untouched and tells
    // why.
    static userfile::Result toFile(const QString& path, const QVector<double>& times,
                                   const QVector<TCsvChannel>& channels, const TCsvExportOptions& options,
                                   const userfile::Leave& leave);
};
