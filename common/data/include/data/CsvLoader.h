#pragma once

#include "data/AnalysisDataset.h"

#include <QChar>
#include <QString>

struct TCsvLoadOptions {
    QString encoding = QStringLiteral("utf-8"); // UTF-8 is always decoded
    QChar delimiter = QLatin1Char(',');
    bool detectTimeColumn = true; // a header cell beginning with "time" is the time column
};

// Reads CSV text into an analysis data set: the header names the channels
// ("name(unit)"), every later non-empty line is one row. Cells may be quoted
// as RFC 4180 does. Any failure gives the data set without channels.
class CsvLoader {
public:
    static TAnalysisDataset loadFromFile(const QString& path, const TCsvLoadOptions& options);
    static TAnalysisDataset loadFromString(const QString& text, const QString& sourceName,
                                           const TCsvLoadOptions& options);
    static bool parseHeaderCell(const QString& cell, QString& name, QString& unit);
    static bool isTimeColumnHeader(const QString& cell, QString& unit);
    static double parseDouble(const QString& text);
};
