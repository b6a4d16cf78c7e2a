#pragma once

#include "data/AnalysisDataset.h"

#include <QByteArray>
#include <QChar>
#include <QString>

// How the numbers of a time column become milliseconds and back: scaled by
// whole powers of ten, multiplied or divided, so that 0.48 s is 480 ms and
// 250 us 0.25 ms to the last digit.
struct TCsvTimeScale {
    double multiplier = 1.0;
    double divisor = 1.0;
    double toMs(double t) const { return t * multiplier / divisor; }
    double fromMs(double ms) const { return ms * divisor / multiplier; }
};

struct TCsvLoadOptions {
    QString encoding = QStringLiteral("utf-8"); // UTF-8 is always decoded
    QChar delimiter = QLatin1Char(',');
    bool detectTimeColumn = true; // a header cell beginning with "time" is the time column
};

// Why the bytes of a file are no CSV text.
enum class CsvTextProblem {
    None,         // text: UTF-8, GB18030 (and so GBK), or the local 8-bit encoding
    NulByte,      // a NUL byte: binary data (or UTF-32 text, which is not read)
    NotDecodable, // valid in none of these encodings
    Utf16         // UTF-16 text, which is not read
};

// Reads CSV text into an analysis data set: the header names the channels
// ("name(unit)", or "name[unit]" as other tools write it), every later
// non-empty line is one row. Cells may be quoted
// as RFC 4180 does. The time column's numbers are taken in the unit its
// header names ("time(s)", "Time [us]", ...) and stored in milliseconds; a
// time column without a unit holds milliseconds. Any failure gives the data
// set without channels: a file that is not text gives none, however its
// bytes would split into cells, and so does a time column in a unit this
// reader does not know (its times would be drawn on a wrong scale), a row
// whose time is no number (it has no place on the time axis) and a header
// split by another separator than the comma. Where a caller asks, the
// reason is given in the user's words, naming the line to mend.
class CsvLoader {
public:
    // Time stamps from 2000-01-01 UTC on are wall-clock times (milliseconds
    // since the epoch): a time column that counts from its own start never
    // runs for thirty years. The data set of such a column carries the
    // first of them as its "baseTime", as a recording carries its base
    // time; any other CSV data set carries none, nor one whose times lie
    // past the year 9999 (no clock reads them, and no qint64 holds them all).
    static constexpr double WALL_CLOCK_FROM_MS = 946684800000.0;
    static constexpr double WALL_CLOCK_UNTIL_MS = 253402300800000.0;

    static TAnalysisDataset loadFromFile(const QString& path, const TCsvLoadOptions& options, QString* why = nullptr);
    // The text of a file's bytes (a UTF-8 byte-order mark dropped): UTF-8
    // when they are valid UTF-8, else GB18030 (what a spreadsheet on a
    // Chinese system writes, GBK included) when they are valid in it, else
    // the local 8-bit encoding when they are valid in that. Otherwise `text`
    // is left empty and the problem returned.
    static CsvTextProblem decodeText(const QByteArray& bytes, QString* text);
    // What keeps a file from being read as text; None for text and for a
    // file that cannot be read.
    static CsvTextProblem textProblemOfFile(const QString& path);
    // Why a file that can be opened gives no data set, in words for the
    // user ("不是文本文件（...）", its encoding or separator, the unknown unit
    // of its time column, the line whose time is no number, ...); empty when
    // it reads.
    static QString refusalOfFile(const QString& path, const TCsvLoadOptions& options = TCsvLoadOptions());
    // The user's words for bytes that are no text this reader reads.
    static QString refusalText(CsvTextProblem problem);
    // How a time column's numbers become milliseconds, by the unit its
    // header names (lower case, as isTimeColumnHeader gives it): s, ms, us
    // (µs), ns, none (milliseconds), and "次序" (the sample order the
    // adaptation trend export writes, kept as it stands). False for any
    // other unit.
    static bool timeScaleOf(const QString& unit, TCsvTimeScale* scale);
    static TAnalysisDataset loadFromString(const QString& text, const QString& sourceName,
                                           const TCsvLoadOptions& options, QString* why = nullptr);
    static bool parseHeaderCell(const QString& cell, QString& name, QString& unit);
    static bool isTimeColumnHeader(const QString& cell, QString& unit);
    static double parseDouble(const QString& text);
};
