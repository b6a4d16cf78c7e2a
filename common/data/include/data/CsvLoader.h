#pragma once

#include "data/AnalysisDataset.h"

#include <QByteArray>
#include <QChar>
#include <QString>

struct TCsvLoadOptions {
    QString encoding = QStringLiteral("utf-8"); // UTF-8 is always decoded
    QChar delimiter = QLatin1Char(',');
    bool detectTimeColumn = true; // a header cell beginning with "time" is the time column
};

// Why the bytes of a file are no CSV text.
enum class CsvTextProblem {
    None,        // text: UTF-8, or the local 8-bit encoding
    NulByte,     // a NUL byte: binary data (or UTF-16/32 text, which is not read)
    NotDecodable // neither valid UTF-8 nor valid in the local encoding
};

// Reads CSV text into an analysis data set: the header names the channels
// ("name(unit)"), every later non-empty line is one row. Cells may be quoted
// as RFC 4180 does. Any failure gives the data set without channels; a file
// that is not text gives none, however its bytes would split into cells.
class CsvLoader {
public:
    static TAnalysisDataset loadFromFile(const QString& path, const TCsvLoadOptions& options);
    // The text of a file's bytes (a UTF-8 byte-order mark dropped): UTF-8
    // when they are valid UTF-8, else the local 8-bit encoding when they are
    // valid in it. Otherwise `text` is left empty and the problem returned.
    static CsvTextProblem decodeText(const QByteArray& bytes, QString* text);
    // What keeps a file from being read as text; None for text and for a
    // file that cannot be read.
    static CsvTextProblem textProblemOfFile(const QString& path);
    static TAnalysisDataset loadFromString(const QString& text, const QString& sourceName,
                                           const TCsvLoadOptions& options);
    static bool parseHeaderCell(const QString& cell, QString& name, QString& unit);
    static bool isTimeColumnHeader(const QString& cell, QString& unit);
    static double parseDouble(const QString& text);
};
