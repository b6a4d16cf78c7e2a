// The CSV writer and reader: the text they agree on, the edge cases of both,
// files written by us read back by another tool (Python's csv module), and a
// failed write that leaves the old file.
#include "DataTestSupport.h"
#include "WriterProcess.h"
#include "data/CsvExporter.h"
#include "data/CsvLoader.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <cmath>

using namespace datatest;

namespace {

// Leaves the bounds and the step at their defaults, so a test that uses it depends on the time
// column setting alone.
TCsvExportOptions options(bool includeTime = true)
{
    TCsvExportOptions o;
    o.includeTime = includeTime;
    return o;
}

// Parses without a file, so text decoding plays no part: what fails here fails in the header or
// the rows.
TAnalysisDataset parse(const QString& text, bool detectTime = true)
{
    TCsvLoadOptions o;
    o.detectTimeColumn = detectTime;
    return CsvLoader::loadFromString(text, QStringLiteral("mem"), o);
}

// Gives a braced list its type. A bare {0, 1} cannot be an argument of EXPECT_EQ, as the macro
// would split it at the comma.
QVector<double> times(std::initializer_list<double> values) { return QVector<double>(values); }

} // namespace

TEST(CsvExporterTest, TextOfTheWriter)
{
    // Channel b has one value for three rows. The time stamps decide the number of rows, and a
    // channel that ends early leaves its remaining cells empty.
    const QVector<TCsvChannel> channels{{QStringLiteral("a"), QStringLiteral("V"), {1.0, 2.0, 3.0}},
                                        {QStringLiteral("b"), QString(), {0.1}}};
    EXPECT_EQ(CsvExporter::toCsvString(times({0, 10, 20}), channels, options()),
              QStringLiteral("time(ms),a(V),b\n0,1,0.1\n10,2,\n20,3,\n"));
    EXPECT_EQ(CsvExporter::toCsvString(times({0, 10}), channels, options(false)), QStringLiteral("a(V),b\n1,0.1\n2,\n"));
    // Without time and channels the header line is still written, as an empty line.
    EXPECT_EQ(CsvExporter::toCsvString({}, {}, options(false)), QStringLiteral("\n"));
    // A channel without a sample at a time leaves its cell empty; a NaN sample stays a sample.
    TCsvChannel sparse{QStringLiteral("s"), QString(), {5.0, 0.0, qQNaN()}};
    // The flag decides, not the value: the second sample is 0.0 and would print as 0, yet its cell
    // stays empty. The first channel sets no flags, and each of its values counts as a sample.
    sparse.hasSample = {true, false, true};
    EXPECT_EQ(CsvExporter::toCsvString(times({0, 10, 20}), {channels.first(), sparse}, options()),
              QStringLiteral("time(ms),a(V),s\n0,1,5\n10,2,\n20,3,nan\n"));

    QVector<double> many;
    QVector<double> values;
    // Stamps run from -5 to 34 and each value is its own row index, so a line of the output tells
    // which row it came from: "15,20" is row 20.
    for (int i = 0; i < 40; ++i) {
        many << i - 5;
        values << i;
    }
    // firstRow is an index into the whole vector, before bounds and step are applied; rowCount is
    // the number of lines after the header.
    struct Case {
        const char* what;
        double start, end;
        int step;
        int firstRow, rowCount;
    };
    // A bound of -1 means none, so the stamps below it are kept. Both bounds are inclusive: stamps
    // -5 to 20 make 26 rows. With start 10 the rows from 15 on qualify, but step 10 keeps indexes
    // divisible by 10, so 20 and 30 remain; counting from row 15 would give three rows.
    const Case cases[] = {
        {"no bounds", -1, -1, 1, 0, 40},
        {"start 0 drops negative stamps", 0, -1, 1, 5, 35},
        {"step counts the whole vector", 10, -1, 10, 20, 2},
        {"step 0 counts as 1", -1, 20, 0, 0, 26},
        {"step -5 counts as 1", 30, 31, -5, 35, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCsvExportOptions o;
        o.startTime = c.start;
        o.endTime = c.end;
        o.downsampleStep = c.step;
        const QStringList lines = CsvExporter::toCsvString(many, {{QStringLiteral("v"), QString(), values}}, o)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header takes one line. The check is an ASSERT because lines.at(1) below needs a data
        // line to exist.
        ASSERT_EQ(lines.size() - 1, c.rowCount);
        EXPECT_EQ(lines.at(1), QStringLiteral("%1,%2").arg(c.firstRow - 5).arg(c.firstRow));
    }
    // Values are written with at most 12 significant digits, so 123456789.123456 loses its last
    // three. A NaN is written as nan, which keeps it apart from a cell without a sample.
    EXPECT_EQ(CsvExporter::toCsvString(times({12345.5, 1e-7, 1e20}), {{QStringLiteral("x"), QString(), {123456789.123456, qQNaN(), 1.0 / 3}}}, options()),
              QStringLiteral("time(ms),x\n12345.5,123456789.123\n1e-07,nan\n1e+20,0.333333333333\n"));
    // Absolute time stamps keep their sub-millisecond digits; values keep 12.
    EXPECT_EQ(CsvExporter::toCsvString(times({1700000000000.125}), {{QStringLiteral("x"), QString(), {1700000000000.125}}}, options()),
              QStringLiteral("time(ms),x\n1700000000000.125,1.7e+12\n"));
}

TEST(CsvExporterTest, NamesThatNeedQuotingOrParenthesesReadBackWhole)
{
    // Each name holds something the reader could take for syntax: a comma, quotes, a line break,
    // or brackets at the end. "timer" begins like a time header but is not the first column, so it
    // stays a channel.
    const QVector<TCsvChannel> channels{
        {QStringLiteral("speed, rear"), QStringLiteral("rpm"), {1, 2}},
        {QStringLiteral("say \"hi\""), QString(), {3, 4}},
        {QStringLiteral("x(y)"), QString(), {5, 6}},
        {QStringLiteral("电流"), QStringLiteral("A"), {7, 8}},
        {QStringLiteral("two\nlines"), QString(), {9, 10}},
        {QStringLiteral("timer"), QString(), {11, 12}},
        {QStringLiteral("u[V]"), QString(), {13, 14}}, // a name that would read as name and unit
    };
    const QString text = CsvExporter::toCsvString(times({0, 1}), channels, options());
    // A name without a unit that ends in a bracket pair gets an empty () after it. The reader
    // takes that last pair as the unit and leaves x(y) whole; without it, y would become the unit.
    EXPECT_TRUE(text.startsWith(QStringLiteral("time(ms),\"speed, rear(rpm)\",\"say \"\"hi\"\"\",x(y)(),电流(A),\"two\nlines\",timer,u[V]()\n")))
        << text.toStdString();
    const TAnalysisDataset back = parse(text);
    ASSERT_EQ(back.channels.size(), channels.size()) << back.channelNames().join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < channels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.channels[i].name, channels[i].name);
        EXPECT_EQ(back.channels[i].unit, channels[i].unit);
        EXPECT_EQ(back.channels[i].values, channels[i].values);
        EXPECT_EQ(back.channels[i].timeStampsMs, times({0, 1}));
    }
}

// Covers the functions for single cells without any file or row around them. Both header functions
// give their results through reference arguments, and the return value tells whether the cell was
// usable.
TEST(CsvLoaderTest, HeaderCellsAndNumbers)
{
    struct Cell {
        const char* cell;
        bool ok;
        const char* name;
        const char* unit;
    };
    // The last bracket pair is the unit if it closes the cell and a name is left before it. So
    // a(b)(V) is a(b) in V, (V) alone is a name, and x(y)z has no unit. One pair is taken at most:
    // u[V]() ends as u[V] with an empty unit.
    const Cell cells[] = {
        {"speed (rpm)", true, "speed", "rpm"}, {"a(b)(V)", true, "a(b)", "V"}, {"(V)", true, "(V)", ""},
        {"x(y)z", true, "x(y)z", ""},          {"  ", false, "", ""},          {"x()", true, "x", ""},
        // Units in brackets, as other tools write them, are units too.
        {"u[V]", true, "u", "V"},              {"i [A]", true, "i", "A"},      {"a(b)[V]", true, "a(b)", "V"},
        {"x[1](V)", true, "x[1]", "V"},        {"[V]", true, "[V]", ""},       {"u[V]()", true, "u[V]", ""},
        {"x[y]z", true, "x[y]z", ""},          {"电压 [ V ]", true, "电压", "V"},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.cell);
        QString name, unit;
        EXPECT_EQ(CsvLoader::parseHeaderCell(QString::fromUtf8(c.cell), name, unit), c.ok);
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_EQ(unit, QString::fromUtf8(c.unit));
    }
    struct Time {
        const char* cell;
        bool ok;
        const char* unit;
    };
    // Here the first unit after the word counts, so "time [s] (ms)" is in seconds, while a channel
    // header takes the last pair. No unit or an unclosed bracket means ms, but an empty pair gives
    // an empty unit.
    const Time timeCells[] = {{"Time", true, "ms"},     {"TIME (S)", true, "s"},   {"timestamp", true, "ms"},
                              {"time()", true, ""},       {"t", false, "keep"},      {"my time", false, "keep"},
                              {"time[s]", true, "s"},     {"Time [us]", true, "us"}, {"time [s] (ms)", true, "s"},
                              {"time (ms) [s]", true, "ms"}, {"time[s", true, "ms"}};
    for (const Time& c : timeCells) {
        SCOPED_TRACE(c.cell);
        // The preset shows that a cell which is no time header leaves the caller's unit untouched.
        QString unit = QStringLiteral("keep");
        EXPECT_EQ(CsvLoader::isTimeColumnHeader(QString::fromUtf8(c.cell), unit), c.ok);
        EXPECT_EQ(unit, QString::fromUtf8(c.unit));
    }
    // Text that is no number gives NaN and not 0, so a missing value stays distinct from a
    // measured zero. A decimal comma is not accepted; blanks around the number are.
    EXPECT_TRUE(std::isnan(CsvLoader::parseDouble(QString())));
    EXPECT_TRUE(std::isnan(CsvLoader::parseDouble(QStringLiteral("1,5"))));
    EXPECT_EQ(CsvLoader::parseDouble(QStringLiteral(" -2.5e3 ")), -2500.0);
}

TEST(CsvLoaderTest, RowsTimesAndFailures)
{
    struct Case {
        const char* what;
        QString text;
        bool detect;
        QStringList channels;
        QVector<double> times;
        QVector<double> firstValues;
        // Samples per second from the span of the time column: intervals divided by seconds.
        // Stamps 0, 480 and 1990 ms are two intervals in 1.99 s, hence 2 / 1.99. One row has no
        // span and gives 0.
        double rate;
        // Left empty where the parser is expected to say nothing; for a refused text the test then
        // checks that it really kept silent.
        QString warning;
    };
    const double nan = qQNaN();
    const Case cases[] = {
        {"time column in seconds read in milliseconds", QStringLiteral("time(s),x\n0,1\n0.48,2\n1.99,3\n"), true, {QStringLiteral("x")}, {0, 480, 1990}, {1, 2, 3}, 2 / 1.99, {}},
        {"time column in microseconds", QStringLiteral("Time (us),x\n0,1\n500,2\n"), true, {QStringLiteral("x")}, {0, 0.5}, {1, 2}, 2000, {}},
        {"time column in µs", QStringLiteral("time(\u00b5s),x\n0,1\n500,2\n"), true, {QStringLiteral("x")}, {0, 0.5}, {1, 2}, 2000, {}},
        {"time column in nanoseconds", QStringLiteral("TIME(ns),x\n0,1\n2000000,2\n"), true, {QStringLiteral("x")}, {0, 2}, {1, 2}, 500, {}},
        {"time column in milliseconds", QStringLiteral("time(ms),x\n0,1\n5,2\n"), true, {QStringLiteral("x")}, {0, 5}, {1, 2}, 200, {}},
        {"time column without a unit holds milliseconds", QStringLiteral("timestamp,x\n0,1\n5,2\n"), true, {QStringLiteral("x")}, {0, 5}, {1, 2}, 200, {}},
        {"time column in a unit not known", QStringLiteral("time(min),x\n0,1\n1,2\n"), true, {}, {}, {}, 0,
         QStringLiteral("CsvLoader::loadFromString: unknown time unit 'min'")},
        {"no time column: row ordinals, blank lines not counted", QStringLiteral("x,y\n1,2\n\n   \n3,4\n"), true,
         {QStringLiteral("x"), QStringLiteral("y")}, {0, 1}, {1, 3}, 1000, {}},
        {"a time cell that is no number refuses the file", QStringLiteral("time,x\n5,1\nabc,2\n"), true, {}, {}, {}, 0,
         QStringLiteral("CsvLoader::loadFromString: line 3 has no time")},
        {"an empty time cell refuses the file", QStringLiteral("time,x\n5,1\n\n,2\n"), true, {}, {}, {}, 0,
         QStringLiteral("CsvLoader::loadFromString: line 4 has no time")},
        {"lines of separators only are no rows", QStringLiteral("time,x\n5,1\n,\n , \n6,2\n"), true, {QStringLiteral("x")}, {5, 6}, {1, 2}, 1000, {}},
        {"a header split by semicolons", QStringLiteral("time(ms);x\n0;1\n"), true, {}, {}, {}, 0,
         QStringLiteral("CsvLoader::loadFromString: the header is split by another separator than a comma")},
        {"detection off: time is a channel", QStringLiteral("time(ms),x\n7,1\n"), false, {QStringLiteral("time"), QStringLiteral("x")}, {0}, {7}, 0, {}},
        {"number sign starts an ordinary row", QStringLiteral("x,y\n#1,2\n"), true, {QStringLiteral("x"), QStringLiteral("y")}, {0}, {nan}, 0, {}},
        {"short rows and text cells read as not-a-number", QStringLiteral("time,x,y\n0,1\n1,a,2\n"), true,
         {QStringLiteral("x"), QStringLiteral("y")}, {0, 1}, {1, nan}, 1000, {}},
        {"CR LF line ends", QStringLiteral("time,x\r\n0,1\r\n10,2\r\n"), true, {QStringLiteral("x")}, {0, 10}, {1, 2}, 100, {}},
        {"a first time column, later time-named cells are channels", QStringLiteral("time,timer\n1,2\n"), true, {QStringLiteral("timer")}, {1}, {2}, 0, {}},
        {"header only", QStringLiteral("time,x\n"), true, {}, {}, {}, 0, QStringLiteral("CsvLoader::loadFromString: no data rows")},
        {"no channel columns", QStringLiteral("time,,\n1,2,3\n"), true, {}, {}, {}, 0,
         QStringLiteral("CsvLoader::loadFromString: no channel columns found in header")},
        {"first line blank", QStringLiteral("\nx\n1\n"), true, {}, {}, {}, 0, {}},
        {"quoted cells across lines", QStringLiteral("time,\"a,\nb\"\n0,\"5\"\n"), true, {QStringLiteral("a,\nb")}, {0}, {5}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a warning of an earlier case cannot satisfy or spoil
        // this one.
        LogCapture log;
        const TAnalysisDataset dataset = parse(c.text, c.detect);
        EXPECT_EQ(dataset.channelNames(), c.channels);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(log.contains(c.warning)) << log.all().toStdString();
        }
        if (c.channels.isEmpty()) {
            EXPECT_EQ(dataset.info.channelCount, 0);
            EXPECT_FALSE(dataset.info.startTime.isValid());
            if (c.warning.isEmpty()) {
                EXPECT_FALSE(log.contains(QStringLiteral("CsvLoader"))) << "no warning of the parser";
            }
            // A refused text has no channels, so the checks below, which index the first one, must
            // not run.
            continue;
        }
        EXPECT_EQ(dataset.info.format, QStringLiteral("csv"));
        EXPECT_EQ(dataset.info.channelCount, c.channels.size());
        EXPECT_EQ(dataset.info.pointCount, c.times.size());
        EXPECT_EQ(dataset.channels[0].timeStampsMs, c.times);
        EXPECT_EQ(dataset.channels[0].dataType, QStringLiteral("float64"));
        ASSERT_EQ(dataset.channels[0].values.size(), c.firstValues.size());
        for (int i = 0; i < c.firstValues.size(); ++i) {
            // NaN is not equal even to itself, so a plain comparison would fail on the values that
            // are right.
            if (std::isnan(c.firstValues[i]))
                EXPECT_TRUE(std::isnan(dataset.channels[0].values[i]));
            else
                EXPECT_EQ(dataset.channels[0].values[i], c.firstValues[i]);
        }
        EXPECT_DOUBLE_EQ(dataset.info.sampleRate, c.rate);
        // Compares addresses, not contents. Qt containers share their data until one copy is
        // changed, so equal pointers prove that the stamps are held once however many channels
        // there are. constData is needed, as a writable access could detach a copy.
        EXPECT_EQ(dataset.channels.last().timeStampsMs.constData(), dataset.channels.first().timeStampsMs.constData())
            << "one shared time array";
    }
}

// Writes one file and reads it with two independent readers. A mistake that our writer and loader
// share would pass the first half but not the second.
TEST(CsvFileTest, WrittenFilesReadBackHereAndInPython)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    QVector<double> t;
    QVector<TCsvChannel> channels{{QStringLiteral("speed, rear"), QStringLiteral("rpm"), {}},
                                  {QStringLiteral("say \"hi\""), QString(), {}},
                                  {QStringLiteral("电流 i_d"), QStringLiteral("A"), {}},
                                  {QStringLiteral("x(y)"), QStringLiteral("°C"), {}}};
    // The step of 0.125 is exact in binary, so the stamps can be compared for equality later. The
    // channels mix large and tiny magnitudes, and the last one stops after 150 rows to leave 50
    // empty cells.
    for (int i = 0; i < 200; ++i) {
        t << 1700000000000.0 + i * 0.125;
        channels[0].values << std::sin(i * 0.1) * 1e4;
        channels[1].values << -i / 7.0;
        channels[2].values << 1e-9 * i;
        if (i < 150)
            channels[3].values << i * 1e12;
    }
    ASSERT_TRUE(CsvExporter::toFile(path, t, channels, TCsvExportOptions(), userfile::Leave::newFile()).ok());
    const QByteArray bytes = readAll(path);
    // The file begins with the UTF-8 byte-order mark, by which spreadsheet programs recognise the
    // encoding. The loader must skip it, or it would become part of the time header.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));

    // Rounds an expected value the way the writer does, to 12 significant digits. Time stamps are
    // written with more digits and are compared without it.
    auto twelveDigits = [](double v) { return QString::number(v, 'g', 12).toDouble(); };

    // Ourselves.
    TCsvLoadOptions o;
    const TAnalysisDataset back = CsvLoader::loadFromFile(path, o);
    ASSERT_EQ(back.channels.size(), 4);
    EXPECT_EQ(back.info.source, path);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(back.channels[c].name, channels[c].name);
        EXPECT_EQ(back.channels[c].unit, channels[c].unit);
        for (int i = 0; i < t.size(); ++i) {
            EXPECT_EQ(back.channels[c].timeStampsMs[i], t[i]) << "time stamps keep their sub-millisecond digits";
            // Past the end of a channel the file has an empty cell, and the loader turns that into
            // NaN so that each channel keeps one value per stamp.
            if (i < channels[c].values.size())
                EXPECT_EQ(back.channels[c].values[i], twelveDigits(channels[c].values[i]));
            else
                EXPECT_TRUE(std::isnan(back.channels[c].values[i]));
        }
    }

    // Another tool.
    QProcess python;
    // The script path is a string set at compile time. The script gets the file as its argument
    // and prints one JSON object with header and rows.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KELTA_CSV_READBACK), path});
    // Also false when the interpreter cannot be started, so the test stops here and not at an
    // empty result.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const QJsonArray header = result.value(QStringLiteral("header")).toArray();
    ASSERT_EQ(header.size(), 5);
    EXPECT_EQ(header[0].toString(), QStringLiteral("time(ms)"));
    EXPECT_EQ(header[1].toString(), QStringLiteral("speed, rear(rpm)"));
    EXPECT_EQ(header[2].toString(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(header[3].toString(), QStringLiteral("电流 i_d(A)"));
    EXPECT_EQ(header[4].toString(), QStringLiteral("x(y)(°C)"));
    const QJsonArray rows = result.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), t.size());
    for (int i = 0; i < t.size(); ++i) {
        const QJsonArray row = rows[i].toArray();
        ASSERT_EQ(row.size(), 5);
        EXPECT_EQ(row[0].toDouble(), t[i]);
        // Column 0 of a row is the time, so channel c stands in cell c + 1. An empty cell arrives
        // as null.
        for (int c = 0; c < 4; ++c) {
            if (i < channels[c].values.size())
                EXPECT_EQ(row[c + 1].toDouble(), twelveDigits(channels[c].values[i])) << "row " << i << " column " << c;
            else
                EXPECT_TRUE(row[c + 1].isNull());
        }
    }
}

TEST(CsvFileTest, FailuresAreReportedAndLeaveTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LogCapture log;
    EXPECT_FALSE(CsvExporter::toFile(QString(), {}, {}, TCsvExportOptions(), userfile::Leave::newFile()).ok());
    EXPECT_TRUE(log.contains(QStringLiteral("CsvExporter: file path is empty")));
    // A folder that is not there: refused before anything is written.
    const userfile::Result refused = CsvExporter::toFile(dir.filePath(QStringLiteral("no/such/dir.csv")), {}, {},
                                                         TCsvExportOptions(), userfile::Leave::newFile());
    EXPECT_FALSE(refused.ok());
    // The kind of problem is checked apart from its wording, and the log line must end with the
    // same description that the result gives to the caller.
    EXPECT_EQ(refused.problem, userfile::Problem::NoFolder);
    EXPECT_TRUE(log.contains(QStringLiteral("CsvExporter: not written: ") + refused.describe()));

    const QString path = dir.filePath(QStringLiteral("old.csv"));
    // A small valid file stands in the target's place, so any partial write or early truncation
    // shows as a difference in its bytes.
    ASSERT_TRUE(writeAll(path, "time(ms),x\n0,1\n"));
    // 10000 rows need at least four bytes each, far above the largest of these limits, so each run
    // must fail: with nothing allowed, near the very start, and after a good part of the text.
    for (const char* limit : {"0", "2", "5000"}) {
        SCOPED_TRACE(limit);
        QByteArray output;
        EXPECT_EQ(runWriter({QStringLiteral("csv-once"), path, QStringLiteral("10000"), QString::fromLatin1(limit)}, 60000,
                            &output),
                  1);
        EXPECT_EQ(readAll(path), QByteArray("time(ms),x\n0,1\n"));
        // The log says why, in the user's words, and where.
        const QString log = QString::fromUtf8(output);
        // The output holds the whole log of the writer process. The message is cut out up to its
        // line end, so that endsWith looks at this line and not at whatever was logged after it.
        const int at = log.indexOf(QStringLiteral("CsvExporter: write failed, file left unchanged: "));
        ASSERT_GE(at, 0) << output.constData();
        const QString line = log.mid(at).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(line.endsWith(QStringLiteral("文件超过了允许的大小（%1）").arg(QDir::toNativeSeparators(path))))
            << qPrintable(line);
    }
    // The same call with enough room succeeds, which shows that the limit caused the failures
    // above. The old file is then replaced: 10000 points are read and not one.
    EXPECT_EQ(runWriter({QStringLiteral("csv-once"), path, QStringLiteral("10000"), QStringLiteral("100000000")}), 0);
    EXPECT_EQ(CsvLoader::loadFromFile(path, TCsvLoadOptions()).info.pointCount, 10000);

    // The loader reports failure through a data set without channels and gives the reason in the
    // log, so callers have to check the channels before using it.
    EXPECT_TRUE(CsvLoader::loadFromFile(QString(), TCsvLoadOptions()).channels.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("CsvLoader::loadFromFile: empty file path")));
    EXPECT_TRUE(CsvLoader::loadFromFile(dir.filePath(QStringLiteral("none.csv")), TCsvLoadOptions()).channels.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("CsvLoader::loadFromFile: cannot open file")));
    ASSERT_TRUE(writeAll(path, "time,x\n"));
    EXPECT_TRUE(CsvLoader::loadFromFile(path, TCsvLoadOptions()).channels.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("CsvLoader::loadFromFile: failed to parse file")));
}

// Only text is read: bytes with a NUL, or valid neither as UTF-8 nor in
// the local encoding, are refused with their reason, however they would
// split into cells; UTF-8 with Chinese names, with or without a byte-order
// mark, reads, and so does text of a local encoding that is not UTF-8.
TEST(CsvFileTest, OnlyTextIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QStringLiteral("time(ms),转速(rpm)\n0,1\n1,2\n");
    const QByteArray chinese = text.toUtf8();
    // codecForName gives null for a codec that this Qt build does not have, and the test uses the
    // codec to make its input.
    QTextCodec* gb18030 = QTextCodec::codecForName("GB18030");
    ASSERT_NE(gb18030, nullptr);
    const QString rare = QStringLiteral("转速\U0001F600"); // four bytes in GB18030
    // An array and not a pointer, as its size must count the bytes after the NUL; sizeof less 1
    // leaves out the terminator. It is static because fromRawData does not copy the bytes and they
    // must outlive the cases.
    static const char withNul[] = "time(ms),x\n0,1\n1,\0\n";
    const QString notText = QStringLiteral("不是文本文件（既不是有效的UTF-8或GB18030，也不是本机编码的文本）");
    const QString utf16 = QStringLiteral("文件是 UTF-16 编码的文本，只能读取 UTF-8 或 GB18030 编码的 CSV（请另存为 UTF-8）");
    // Built by hand in both byte orders: "t" is 74 00 in the one and 00 74 in the other. Such text
    // is full of NUL bytes and must still be reported as UTF-16, so that test has to come before
    // the one for a NUL.
    QByteArray utf16le, utf16be;
    for (const QChar c : text) {
        utf16le += char(c.unicode() & 0xff);
        utf16le += char(c.unicode() >> 8);
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xff);
    }
    // problem is the finding on the bytes, channel the name read if they are text, and refusal the
    // sentence for the user, empty for a file that is accepted.
    struct Case {
        const char* what;
        QByteArray bytes;
        CsvTextProblem problem;
        QString channel;  // read, when it is text
        QString refusal;  // refusalOfFile
    };
    // The undecodable cases must fail in UTF-8, in GB18030 and in the local encoding alike. They
    // rely on a locale that refuses them too: under Latin-1 the degree sign would read, as the end
    // of this test shows.
    const Case cases[] = {
        {"UTF-8 with Chinese names", chinese, CsvTextProblem::None, QStringLiteral("转速"), {}},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + chinese, CsvTextProblem::None, QStringLiteral("转速"), {}},
        {"GBK, as a spreadsheet on a Chinese system writes it", gb18030->fromUnicode(text), CsvTextProblem::None,
         QStringLiteral("转速"), {}},
        {"GB18030 with a four-byte character",
         gb18030->fromUnicode(QStringLiteral("time(ms),%1(rpm)\n0,1\n1,2\n").arg(rare)), CsvTextProblem::None, rare, {}},
        {"a NUL byte", QByteArray::fromRawData(withNul, sizeof withNul - 1), CsvTextProblem::NulByte, {},
         QStringLiteral("不是文本文件（含有NUL字节）")},
        {"a Latin-1 degree sign before a bracket", "time(ms),t(\xB0)\n0,1\n1,2\n", CsvTextProblem::NotDecodable, {}, notText},
        {"a byte no encoding begins a character with", "time(ms),a\x80 b\n0,1\n", CsvTextProblem::NotDecodable, {}, notText},
        {"a surrogate", "time(ms),a\xED\xA0\x80\n0,1\n", CsvTextProblem::NotDecodable, {}, notText},
        {"a character cut off at the end", chinese + "\xE8\xBD", CsvTextProblem::NotDecodable, {}, notText},
        {"a GB18030 lead byte at the end", gb18030->fromUnicode(text) + "\x81", CsvTextProblem::NotDecodable, {}, notText},
        {"a GB18030 lead byte before a blank", "time(ms),t\x81 \n0,1\n", CsvTextProblem::NotDecodable, {}, notText},
        {"UTF-16 with its byte-order mark", QByteArray("\xFF\xFE", 2) + utf16le, CsvTextProblem::Utf16, {}, utf16},
        {"UTF-16, big-endian, without one", utf16be, CsvTextProblem::Utf16, {}, utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("case.csv"));
        ASSERT_TRUE(writeAll(path, c.bytes));
        QString decoded;
        // The bytes, the file and the user's sentence are asked separately, as each has its own
        // entry point, and the three must agree.
        EXPECT_EQ(CsvLoader::decodeText(c.bytes, &decoded), c.problem);
        EXPECT_EQ(CsvLoader::textProblemOfFile(path), c.problem);
        EXPECT_EQ(CsvLoader::refusalOfFile(path), c.refusal);
        LogCapture log;
        const TAnalysisDataset dataset = CsvLoader::loadFromFile(path, TCsvLoadOptions());
        if (c.problem == CsvTextProblem::None) {
            EXPECT_EQ(dataset.channelNames(), QStringList{c.channel});
            EXPECT_EQ(dataset.channels.value(0).unit, QStringLiteral("rpm"));
            continue;
        }
        // On refusal nothing half-decoded is handed out, so a caller that ignores the result still
        // gets no text.
        EXPECT_TRUE(decoded.isEmpty());
        EXPECT_TRUE(dataset.channels.isEmpty());
        // The log gives the reason in English, while refusalOfFile words the same problem for the
        // user; both are tied to the one enum value.
        const QString problem = c.problem == CsvTextProblem::NulByte  ? QStringLiteral("it holds a NUL byte")
                                : c.problem == CsvTextProblem::Utf16 ? QStringLiteral("it is UTF-16 text")
                                                                     : QStringLiteral("it is neither UTF-8 nor GB18030 nor text of the local encoding");
        EXPECT_TRUE(log.contains(QStringLiteral("CsvLoader::loadFromFile: %1 is not text: %2").arg(path, problem)))
            << log.all().toStdString();
    }

    // A time column in a unit not known is refused, and the refusal names it.
    const QString path = dir.filePath(QStringLiteral("minutes.csv"));
    ASSERT_TRUE(writeAll(path, "time(min),x\n0,1\n"));
    // The bytes here are plain text, so refusalOfFile does more than check the encoding: it also
    // looks at the unit in the time header.
    EXPECT_EQ(CsvLoader::refusalOfFile(path), QStringLiteral("时间列的单位 \"min\" 无法识别（可用的单位：s、ms、us、ns）"));
    EXPECT_TRUE(CsvLoader::loadFromFile(path, TCsvLoadOptions()).channels.isEmpty());

    // A local encoding other than UTF-8 reads what is valid in neither UTF-8
    // nor GB18030 but valid in it.
    QTextCodec* latin1 = QTextCodec::codecForName("ISO-8859-1");
    ASSERT_NE(latin1, nullptr);
    // The local codec is a setting of the whole process and is put back at the end, or later tests
    // would decode differently. The checks in between are EXPECTs, which do not leave the function
    // before that.
    QTextCodec* local = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(latin1);
    QString read;
    // B0 is followed by a bracket, which is valid neither in UTF-8 nor in GB18030, so the local
    // encoding gets its turn; in Latin-1 the byte is the degree sign.
    EXPECT_EQ(CsvLoader::decodeText("t(\xB0)\n", &read), CsvTextProblem::None);
    EXPECT_EQ(read, QStringLiteral("t(\u00b0)\n"));
    QTextCodec::setCodecForLocale(local);
}

TEST(CsvFileTest, ImportIntoADataSet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name of the data set ends at the first dot of the file name, so "run.2024.csv" gives
    // "run".
    const QString path = dir.filePath(QStringLiteral("run.2024.csv"));
    ASSERT_TRUE(writeAll(path, "time(ms),b(V),a\n0,1,2\n5,3\n"));
    XcpData data;
    ASSERT_TRUE(data.load(path));
    EXPECT_EQ(data.name(), QStringLiteral("run"));
    // Channels come sorted by name and not in the order of the columns, where b stands first.
    EXPECT_EQ(data.channelData().keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const XcpChannelData b = data.channelData().value(QStringLiteral("b"));
    EXPECT_EQ(b.unit, QStringLiteral("V"));
    EXPECT_TRUE(b.visible);
    // Colours far apart, whatever the names ("a" and "b" hash to neighbouring hues).
    const int apart = std::abs(b.color.hsvHue() - data.channelData().value(QStringLiteral("a")).color.hsvHue());
    // Hues lie on a circle of 360 degrees, so the shorter way round counts: 350 and 10 differ by
    // 340 in value but are 20 apart.
    EXPECT_GE(std::min(apart, 360 - apart), 60) << b.color.name().toStdString();
    EXPECT_EQ(b.points.value(1).time, 5.0);
    EXPECT_TRUE(data.isFullDataLoaded());
    // Times counting from the file's own start tell no time of day: no base
    // time (the time of the import is none of the measurement).
    EXPECT_EQ(data.baseTime(), 0);

    // The window's import reads units in brackets as units too.
    ASSERT_TRUE(writeAll(path, "time[ms],u[V],i [A]\n0,1,2\n5,3,4\n"));
    ASSERT_TRUE(data.load(path));
    // The same object is loaded again, and the channels a and b of the former file are gone: a
    // load replaces and does not add.
    EXPECT_EQ(data.channelData().keys(), (QStringList{QStringLiteral("i"), QStringLiteral("u")}));
    EXPECT_EQ(data.channelData().value(QStringLiteral("u")).unit, QStringLiteral("V"));
    EXPECT_EQ(data.channelData().value(QStringLiteral("i")).unit, QStringLiteral("A"));

    // A time column in seconds is imported in milliseconds; one of
    // wall-clock times gives the data set its base time.
    ASSERT_TRUE(writeAll(path, "time(s),x\n0,1\n0.48,2\n1.99,3\n"));
    ASSERT_TRUE(data.load(path));
    QVector<double> times;
    for (const XcpDataPoint& point : data.channelData().value(QStringLiteral("x")).points) times << point.time;
    EXPECT_EQ(times, (QVector<double>{0, 480, 1990}));
    EXPECT_EQ(data.baseTime(), 0);
    ASSERT_TRUE(writeAll(path, "time(s),x\n1700000000.25,1\n1700000001.5,2\n"));
    ASSERT_TRUE(data.load(path));
    EXPECT_EQ(data.channelData().value(QStringLiteral("x")).points.value(0).time, 1700000000250.0);
    // The base time is the first stamp after conversion: 1700000000.25 s become 1700000000250 ms.
    // The points keep the absolute times and are not shifted to start at 0.
    EXPECT_EQ(data.baseTime(), 1700000000250LL);
    // Times no clock reads are times of their own, never a base time.
    ASSERT_TRUE(writeAll(path, "time(ms),x\n5e50,1\n5e51,2\n"));
    ASSERT_TRUE(data.load(path));
    EXPECT_EQ(data.channelData().value(QStringLiteral("x")).points.value(0).time, 5e50);
    // 5e50 is far beyond a 64-bit integer, which ends near 9.2e18, so it must not be converted to
    // a base time. The points hold doubles and keep it.
    EXPECT_EQ(data.baseTime(), 0);
    LogCapture log;
    // The file is the valid one from above, so the option alone is the reason for the refusal: a
    // CSV holds samples and no analyses.
    EXPECT_FALSE(data.load(path, XcpLoadOption::AnalysisOnly));
    EXPECT_TRUE(log.contains(QStringLiteral("CSV格式不支持仅加载分析配置")));
    // A time column without any channel makes the load fail, and the failure of the parser is
    // passed on as false with a log line.
    ASSERT_TRUE(writeAll(path, "time\n1\n"));
    EXPECT_FALSE(data.load(path));
    EXPECT_TRUE(log.contains(QStringLiteral("[XcpData::loadCsvFormat] CSV加载失败")));
}
