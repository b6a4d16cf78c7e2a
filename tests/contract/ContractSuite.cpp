// The contract of IAnalysisService on real files: loading by suffix (our own
// .xcpdata, CSV and MDF4 writers and the public MDF4 samples of other tools),
// handles, windows, statistics against numpy, measurements, formulas,
// derived channels, exports read back by Python, the built-in algorithms
// against numpy, asynchronous runs, and the adaptation plug-in with its
// sessions. Nothing here depends on which implementation answers.
#include "ContractSuite.h"

#include "ContractFiles.h"
#include "PyOracle.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace contractfiles;

// Each test gets a service of its own from the implementation it is run with. If none can be
// created, the fatal assertion keeps the test body from using a null service and prints the reason
// the implementation gave.
void AnalysisContract::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    QString why;
    service = GetParam()->create(&why);
    ASSERT_TRUE(service) << "cannot start " << qPrintable(GetParam()->name()) << ": " << qPrintable(why);
}

// Releasing the service here ends it while the fixture's members, the temporary folder among them,
// still exist.
void AnalysisContract::TearDown() { service.reset(); }

// Googletest appends this name to the test's own, so an implementation's name must be unique and
// may hold only letters, digits and underscores.
std::string contractTestName(const ::testing::TestParamInfo<ContractImplementation*>& info)
{
    return info.param->name().toStdString();
}

namespace {

// NaN is not equal to itself, so expectations that contain it have to go through sameValues and
// not through a plain comparison.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The bounds count only while fullRange is false, so the flag is cleared explicitly here.
TTimeRange window(double startMs, double endMs)
{
    TTimeRange range;
    range.startMs = startMs;
    range.endMs = endMs;
    range.fullRange = false;
    return range;
}

// Equal element by element; NaN meets NaN.
::testing::AssertionResult sameValues(const QVector<double>& actual, const QVector<double>& expected,
                                      double tolerance = 0.0)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
    for (int i = 0; i < actual.size(); ++i) {
        const double a = actual[i];
        const double e = expected[i];
        // The plain equality is needed beside the tolerance: the difference of two equal
        // infinities is NaN, which fails any tolerance test.
        const bool same = (std::isnan(a) && std::isnan(e)) || a == e || std::abs(a - e) <= tolerance;
        if (!same)
            return ::testing::AssertionFailure() << "at " << i << ": " << a << " != " << e;
    }
    return ::testing::AssertionSuccess();
}

// Accepts the 8-4-4-4-12 form in lower-case hexadecimal and without braces. A file's own id in
// braces does not pass, which keeps handles and data-set ids apart.
bool isUuidText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(text).hasMatch();
}

QStringList namesOf(const QVector<TChannelInfo>& channels)
{
    QStringList names;
    for (const TChannelInfo& channel : channels)
        names << channel.name;
    return names;
}

// The CSV file as Python's csv module reads it.
struct CsvRead {
    QStringList header;
    QVector<QVector<double>> rows; // NaN for an empty cell
};

// The script's text is handed to the interpreter with the CSV path as its argument, and it answers
// with a JSON object holding "header" and "rows". Output that is not such JSON gives an empty
// header and no rows, so the caller's comparison fails instead of this function.
bool readCsvByPython(const QString& path, CsvRead* read, QString* error)
{
    QByteArray output;
    QFile script(QStringLiteral(KELTA_CSV_READBACK));
    if (!script.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no read-back script");
        return false;
    }
    if (!runPython(QString::fromUtf8(script.readAll()), {path}, &output, error))
        return false;
    const QJsonObject json = QJsonDocument::fromJson(output).object();
    for (const QJsonValue& cell : json.value("header").toArray())
        read->header << cell.toString();
    for (const QJsonValue& row : json.value("rows").toArray()) {
        QVector<double> cells;
        // A null stands for an empty cell and becomes NaN, which keeps it distinct from a cell
        // that holds 0.
        for (const QJsonValue& cell : row.toArray())
            cells << (cell.isNull() ? NaN : cell.toDouble());
        read->rows << cells;
    }
    return true;
}

// Builds phase currents that are zero except at the middle point, so an algorithm reading any
// other point would see no current. The channel names differ in case, a trailing space and an
// underscore, so the plug-in has to match them loosely.
QMap<QString, TSeries> adaptationInputs(int points, double ia, double ib, double ic)
{
    // The algorithm reads the middle point's phase currents.
    QMap<QString, TSeries> inputs;
    // Times advance by 0.1 ms, so eleven points end at 1.0 ms, the time stamp expected on the
    // plug-in's outputs.
    const QVector<double> times = ramp(points, 0.0, 0.1);
    QVector<double> a(points, 0.0), b(points, 0.0), c(points, 0.0);
    a[points / 2] = ia;
    b[points / 2] = ib;
    c[points / 2] = ic;
    inputs.insert(QStringLiteral("Ia"), series(times, a, "A"));
    inputs.insert(QStringLiteral("ib "), series(times, b, "A"));
    inputs.insert(QStringLiteral("I_C"), series(times, c, "A"));
    inputs.insert(QStringLiteral("udc"), series(times, QVector<double>(points, 48.0), "V"));
    return inputs;
}

// The adaptation algorithm's figures for a middle-point current magnitude.
struct Adaptation {
    double kp, ki, omegaC, phiM, lEq;
};
// An independent calculation of what the plug-in should return. Currents 3, 4, 0 give 5 / 10 =
// 0.5, hence a phase of 44.8 and a factor of 0.85; with Ld 0.005 the last figure is 1000 * 0.005 *
// 0.85 = 4.25. Above 0.7 both curves stay flat at the values they reach there (43.8 and 0.79).
Adaptation expectedAdaptation(double ia, double ib, double ic, double bandwidthHz, double ld)
{
    const double current = std::sqrt(ia * ia + ib * ib + ic * ic) / 10.0;
    const double phase = current > 0.7 ? 43.8 : 47.3 - 5.0 * current;
    const double factor = current > 0.7 ? 0.79 : 1.0 - 0.3 * current;
    const double kp = 2.0 * M_PI * bandwidthHz * ld * factor;
    return {kp, bandwidthHz * kp / 3.0, bandwidthHz, phase, 1000.0 * ld * factor};
}

// A missing output, or one that does not hold exactly one value, gives NaN. NaN fails every
// EXPECT_NEAR and EXPECT_EQ, so callers need no check of their own.
double outputValue(const TAlgorithmResult& result, const char* key)
{
    const TSeries s = result.outputs.value(QLatin1String(key));
    return s.values.size() == 1 ? s.values.first() : NaN;
}

} // namespace

// ---- loading ----------------------------------------------------------------------

TEST_P(AnalysisContract, LoadsEachFormatBySuffixWithItsChannels)
{
    // The same channels go through each writer, are loaded back and compared sample by sample. The
    // file name alone tells the service which reader to use, in either case of the suffix.
    const QVector<Channel> channels = motorChannels();
    struct Case {
        const char* file;
        const char* format;
        bool (*write)(const QString&, const QVector<Channel>&);
        QStringList units;
        double timeTolerance;
    };
    // The two lambdas capture nothing, so they convert to the plain function pointer in Case. They
    // also fill in the arguments that the CSV writer does not have.
    const auto xcpdata = [](const QString& p, const QVector<Channel>& c) {
        return writeXcpData(p, c, QStringLiteral("{11111111-2222-3333-4444-555555555555}"), QStringLiteral("motor"));
    };
    const auto mdf4 = [](const QString& p, const QVector<Channel>& c) { return writeMdf4(p, c); };
    const QList<Case> cases = {
        {"motor.xcpdata", "xcpdata", xcpdata, {"A", "A", "V"}, 0.0},
        {"motor.csv", "csv", writeCsv, {"A", "A", "V"}, 0.0},
        {"MOTOR.CSV", "csv", writeCsv, {"A", "A", "V"}, 0.0},
        // Our MDF4 writer stores no units; the master is in seconds.
        {"motor.mf4", "mf4", mdf4, {"", "", ""}, 1e-9},
        {"MOTOR.MF4", "mf4", mdf4, {"", "", ""}, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QLatin1String(c.file));
        ASSERT_TRUE(c.write(file, channels));
        const TDataHandle handle = service->loadData(file, TLoadOptions());
        // Checked before the handle is used, since a failed load returns an empty id and the later
        // checks would then fail without saying why.
        ASSERT_TRUE(isUuidText(handle.id)) << qPrintable(handle.id);
        const TDatasetInfo info = service->getDatasetInfo(handle);
        EXPECT_EQ(info.format, QLatin1String(c.format));
        EXPECT_EQ(info.source, file);
        EXPECT_EQ(info.channelCount, 3);
        EXPECT_EQ(info.pointCount, 200);
        // Samples are 1 ms apart, which makes 1000 per second.
        EXPECT_NEAR(info.sampleRate, 1000.0, 1e-6);
        if (QLatin1String(c.format) == QLatin1String("mf4")) { // the start our writer gave the file
            EXPECT_EQ(info.startTime.toMSecsSinceEpoch(), qint64(MDF4_WRITER_START_NS / 1000000))
                << qPrintable(info.startTime.toString(Qt::ISODateWithMs));
        }
        const QVector<TChannelInfo> list = service->getChannelList(handle);
        // The .xcpdata writer stores channels in name order and the other two in the order given.
        // These names are already alphabetical, so one expectation serves all formats.
        ASSERT_EQ(namesOf(list), QStringList({"ia", "ib", "udc"}));
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].unit, c.units[i]);
            const TSeries data = service->getChannelData(handle, list[i].name, TTimeRange());
            EXPECT_EQ(data.unit, c.units[i]);
            // Values must match exactly in every format. Just the times get a tolerance, because
            // for MDF4 they are divided by 1000 when written and have to be scaled back on
            // loading.
            EXPECT_TRUE(sameValues(data.values, channels[i].values));
            EXPECT_TRUE(sameValues(data.timeStampsMs, channels[i].timesMs, c.timeTolerance));
        }
        service->closeData(handle);
    }
}

TEST_P(AnalysisContract, UnsupportedOrBrokenFilesLoadNothing)
{
    // Two of the files are well-formed and fail on their names alone: an MDF4 file with the suffix
    // .mdf4 and a CSV file with no suffix. The others have a supported suffix but content that
    // cannot be used.
    const QVector<Channel> channels = motorChannels(20);
    ASSERT_TRUE(writeMdf4(path("motor.mdf4"), channels));
    ASSERT_TRUE(writeCsv(path("motor"), channels));
    QFile garbage(path("garbage.xcpdata"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(300, '\x5a'));
    garbage.close();
    QFile headerOnly(path("header_only.csv"));
    ASSERT_TRUE(headerOnly.open(QIODevice::WriteOnly));
    // A valid header without a single sample row is still not a data set.
    headerOnly.write("time(ms),a(V)\n");
    headerOnly.close();
    QFile notMdf(path("text.mf4"));
    ASSERT_TRUE(notMdf.open(QIODevice::WriteOnly));
    notMdf.write("this is no measurement file\n");
    notMdf.close();

    // Counts are compared instead of expecting an empty list, so handles already held by the
    // implementation do not matter.
    const int before = service->listHandles().size();
    // The name missing.csv is never written above, so it stands for a file that does not exist.
    for (const char* file : {"motor.mdf4", "motor", "garbage.xcpdata", "header_only.csv", "text.mf4", "missing.csv"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(service->loadData(path(QLatin1String(file)), TLoadOptions()).id.isEmpty());
    }
    EXPECT_TRUE(service->loadData(QString(), TLoadOptions()).id.isEmpty());
    EXPECT_EQ(service->listHandles().size(), before);
}

TEST_P(AnalysisContract, ReadsThePublicMdf4SamplesOfOtherTools)
{
    // Values from an independent decoding of the files (see the MDF4 library's tests).
    // The start times are the header's, decoded by hand, in whole seconds
    // (the contract's JSON carries no milliseconds): seconds since 1970 in
    // UTC, or as the wall clock where the file gives only its local time.
    enum StartClock { Utc, LocalWallClock };
    // The first and last value and the sum together catch dropped, repeated and misread samples
    // without storing a whole channel.
    struct Expected {
        const char* file;
        const char* channel;
        int count;
        double first, last, sum;
        const char* unreadable; // listed by the file, but not a numeric channel
        qint64 startSeconds;
        StartClock clock;
    };
    const Expected cases[] = {
        {"peak_simple.mf4", "acc_z", 563, 48, 64, 36464, nullptr, 1686082945, LocalWallClock},
        {"peak_all_datatypes_test.mf4", "float64_data", 2, 2.1000000000000001, 2.2000000000000002, 4.3000000000000007,
         "string_data", 1717064132, LocalWallClock},
        {"peak_asammdf_dimensional_demo.mf4", "Channel_linear_conversion", 100, 1.5, 1.5, 150, "Channel_string",
         1717072432, Utc},
        {"mf4_rust_demo.mf4", "Nested_structures.level11.level21.level31.level41", 100, 41, 41, 4100,
         "Channel_value_to_text", 1713942865, Utc},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.file);
        const TDataHandle handle = service->loadData(publicMdf4(e.file), TLoadOptions());
        ASSERT_FALSE(handle.id.isEmpty());
        const TDatasetInfo info = service->getDatasetInfo(handle);
        EXPECT_EQ(info.format, QStringLiteral("mf4"));
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(e.startSeconds, Qt::UTC);
        // For a file that gives only local time, the same date and clock time are reinterpreted in
        // the zone of the machine running the test. The expected moment thus moves with that zone,
        // as the loaded one must.
        const QDateTime start = e.clock == Utc ? utc : QDateTime(utc.date(), utc.time(), Qt::LocalTime);
        EXPECT_EQ(info.startTime.toSecsSinceEpoch(), start.toSecsSinceEpoch())
            << qPrintable(info.startTime.toString(Qt::ISODateWithMs));
        EXPECT_GT(info.channelCount, 0);
        const QStringList names = namesOf(service->getChannelList(handle));
        // The count in the data-set information must match the list after the channels that are
        // not numeric have been left out.
        EXPECT_EQ(names.size(), info.channelCount);
        if (e.unreadable) {
            EXPECT_FALSE(names.contains(QLatin1String(e.unreadable)));
        }
        const TSeries data = service->getChannelData(handle, QLatin1String(e.channel), TTimeRange());
        // Fatal on purpose: first() and last() below may not be called on an empty vector.
        ASSERT_EQ(data.values.size(), e.count);
        ASSERT_EQ(data.timeStampsMs.size(), e.count);
        // First and last values are compared exactly, while the sum is allowed the few last-place
        // units of EXPECT_DOUBLE_EQ, since adding rounds.
        EXPECT_EQ(data.values.first(), e.first);
        EXPECT_EQ(data.values.last(), e.last);
        EXPECT_DOUBLE_EQ(std::accumulate(data.values.cbegin(), data.values.cend(), 0.0), e.sum);
        EXPECT_TRUE(std::is_sorted(data.timeStampsMs.cbegin(), data.timeStampsMs.cend()));
        service->closeData(handle);
    }
}

TEST_P(AnalysisContract, HandlesAreUuidTextsListedInTextOrderUntilClosed)
{
    const QVector<Channel> channels = motorChannels(10);
    ASSERT_TRUE(writeXcpData(path("a.xcpdata"), channels, QString(), QStringLiteral("a")));
    ASSERT_TRUE(writeCsv(path("b.csv"), channels));
    ASSERT_TRUE(writeMdf4(path("c.mf4"), channels));
    QStringList loaded;
    for (const char* file : {"a.xcpdata", "b.csv", "c.mf4"})
        loaded << service->loadData(path(QLatin1String(file)), TLoadOptions()).id;
    for (const QString& id : loaded)
        EXPECT_TRUE(isUuidText(id)) << qPrintable(id);
    // A set drops duplicates, so a size of three proves the three handles differ.
    EXPECT_EQ(QSet<QString>(loaded.cbegin(), loaded.cend()).size(), 3);

    const QStringList listed = service->listHandles();
    // Sorted as text, not in the order of loading; a client may not take the last entry for the
    // newest.
    EXPECT_TRUE(std::is_sorted(listed.cbegin(), listed.cend()));
    for (const QString& id : loaded)
        EXPECT_TRUE(listed.contains(id));

    // The middle handle is closed so that its neighbours can show, further down, that they were
    // not touched.
    service->closeData(TDataHandle{loaded[1]});
    EXPECT_FALSE(service->listHandles().contains(loaded[1]));
    EXPECT_TRUE(service->getDatasetInfo(TDataHandle{loaded[1]}).id.isEmpty());
    EXPECT_TRUE(service->getChannelList(TDataHandle{loaded[1]}).isEmpty());
    // Closing what is not loaded changes nothing.
    const int count = service->listHandles().size();
    service->closeData(TDataHandle{loaded[1]});
    // A well-formed handle that was never given out, next to one already closed and an empty one:
    // three different ways of not being loaded.
    service->closeData(TDataHandle{QUuid::createUuid().toString(QUuid::WithoutBraces)});
    service->closeData(TDataHandle());
    EXPECT_EQ(service->listHandles().size(), count);
    EXPECT_EQ(service->getChannelList(TDataHandle{loaded[0]}).size(), 3);
    service->closeData(TDataHandle{loaded[0]});
    service->closeData(TDataHandle{loaded[2]});
}

// A wrong handle is no error condition in this interface. Queries return default-made results, and
// operations return an empty name or false.
TEST_P(AnalysisContract, EmptyOrUnknownHandlesGiveEmptyResultsAndChangeNothing)
{
    // The second id has the form of a genuine handle, so it passes any check of the form and has
    // to fail in the lookup.
    for (const QString& id : {QString(), QStringLiteral("00000000-0000-0000-0000-000000000000")}) {
        SCOPED_TRACE(qPrintable(id));
        const TDataHandle handle{id};
        const TDatasetInfo info = service->getDatasetInfo(handle);
        EXPECT_TRUE(info.id.isEmpty());
        EXPECT_TRUE(info.source.isEmpty());
        EXPECT_FALSE(info.startTime.isValid());
        EXPECT_EQ(info.channelCount, 0);
        EXPECT_EQ(info.pointCount, 0);
        EXPECT_TRUE(service->getChannelList(handle).isEmpty());
        const TSeries data = service->getChannelData(handle, QStringLiteral("ia"), TTimeRange());
        EXPECT_TRUE(data.values.isEmpty() && data.timeStampsMs.isEmpty() && data.unit.isEmpty());
        // The configuration is complete in itself, so the refusal comes from the handle and not
        // from a missing field.
        TDerivedChannelConfig config;
        config.name = QStringLiteral("x");
        config.type = QStringLiteral("formula");
        config.expression = QStringLiteral("ia");
        config.inputMappings.insert(QStringLiteral("ia"), QStringLiteral("ia"));
        EXPECT_TRUE(service->createDerivedChannel(handle, config).isEmpty());
        EXPECT_FALSE(service->removeDerivedChannel(handle, QStringLiteral("ia")));
        TExportConfig exportConfig;
        exportConfig.filePath = path("never.csv");
        EXPECT_FALSE(service->exportData(handle, exportConfig));
        // The export has to give up before it opens its target, otherwise an empty file would be
        // left behind.
        EXPECT_FALSE(QFile::exists(exportConfig.filePath));
    }
}

// A data set's id and its handle are two things: the id comes from the file where the file has
// one, the handle is made on loading. Where a file states no id, the two are equal.
TEST_P(AnalysisContract, DatasetKeepsTheIdItsFileStates)
{
    const QVector<Channel> channels = motorChannels(10);
    const QString fileId = QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
    ASSERT_TRUE(writeXcpData(path("m.xcpdata"), channels, fileId, QStringLiteral("m")));
    ASSERT_TRUE(writeCsv(path("m.csv"), channels));
    const TDataHandle fromXcp = service->loadData(path("m.xcpdata"), TLoadOptions());
    const TDataHandle fromCsv = service->loadData(path("m.csv"), TLoadOptions());
    const TDatasetInfo xcpInfo = service->getDatasetInfo(fromXcp);
    EXPECT_EQ(xcpInfo.id, fileId);
    EXPECT_NE(xcpInfo.id, fromXcp.id);
    // The moment that writeXcpData sets as the creation time; it must come back as the same
    // instant in UTC.
    EXPECT_EQ(xcpInfo.startTime, QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_TRUE(xcpInfo.metadata.contains(QStringLiteral("fileVersion")));
    EXPECT_EQ(service->getDatasetInfo(fromCsv).id, fromCsv.id); // none in the file: the handle
    service->closeData(fromXcp);
    service->closeData(fromCsv);
}

// ---- windows, statistics, measurements ---------------------------------------------

TEST_P(AnalysisContract, ChannelWindowsIncludeBothEnds)
{
    // Sample i lies at i ms, so an index and a time are interchangeable in the table below.
    const QVector<Channel> channels = motorChannels(200);
    ASSERT_TRUE(writeXcpData(path("w.xcpdata"), channels, QString(), QStringLiteral("w")));
    const TDataHandle handle = service->loadData(path("w.xcpdata"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    struct Case {
        const char* what;
        TTimeRange range;
        int first; // index of the first sample, -1: none
        int count;
    };
    // The bounds are the wrong way round on purpose. If they were looked at despite fullRange, the
    // result would be empty.
    TTimeRange ignoredBounds = window(50, 10);
    ignoredBounds.fullRange = true;
    // A sample belongs to the window when start <= t <= end: 10 to 20 holds 11 samples, and -100
    // to 2.5 holds those at 0, 1 and 2. Reversed bounds are not swapped but give nothing.
    const Case cases[] = {
        {"whole series", TTimeRange(), 0, 200},
        {"bounds ignored when full", ignoredBounds, 0, 200},
        {"both ends included", window(10, 20), 10, 11},
        {"one instant", window(5, 5), 5, 1},
        {"between two samples", window(10.25, 10.75), -1, 0},
        {"start after end", window(20, 10), -1, 0},
        {"before the first sample", window(-100, 2.5), 0, 3},
        {"past the last sample", window(198.5, 1e9), 199, 1},
        {"after the series", window(500, 600), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSeries data = service->getChannelData(handle, QStringLiteral("ia"), c.range);
        // The unit is expected even where the window holds no sample, which tells an empty window
        // from an unknown channel.
        EXPECT_EQ(data.unit, QStringLiteral("A"));
        ASSERT_EQ(data.timeStampsMs.size(), c.count);
        ASSERT_EQ(data.values.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(data.timeStampsMs.first(), channels[0].timesMs[c.first]);
            EXPECT_EQ(data.values.first(), channels[0].values[c.first]);
            EXPECT_EQ(data.values.last(), channels[0].values[c.first + c.count - 1]);
        }
    }
    // Channel names are matched with regard to case, so "IA" does not find "ia". An unknown name
    // gives no samples and no unit.
    for (const char* name : {"IA", "nope", ""}) {
        const TSeries data = service->getChannelData(handle, QLatin1String(name), TTimeRange());
        EXPECT_TRUE(data.values.isEmpty() && data.unit.isEmpty()) << name;
    }
    service->closeData(handle);
}

// The service and numpy compute the same figures over the same windows. Samples that are not
// finite count toward the total but take no part in any figure.
TEST_P(AnalysisContract, StatisticsOfFiniteSamplesAgreeWithNumpy)
{
    QVector<double> values(1000);
    for (int i = 0; i < values.size(); ++i)
        values[i] = 3.0 + 2.0 * std::sin(0.013 * i) + 1e-3 * (i % 17);
    values[7] = NaN;
    // Infinities are included because a filter that tests for NaN alone would let them through and
    // spoil the mean, the spread and the extremes.
    values[250] = Inf;
    values[251] = -Inf;
    for (int i = 500; i < 510; ++i)
        values[i] = NaN; // a window with no finite sample
    const TSeries input = series(ramp(values.size()), values);

    struct Window {
        const char* what;
        TTimeRange range;
    };
    // The windows cover different edge cases: 240 to 260 holds 21 samples of which 19 are finite,
    // and a single sample has no spread to divide by n - 1.
    const QVector<Window> windows = {
        {"whole", TTimeRange()}, {"inner", window(100, 400)}, {"with infinities", window(240, 260)},
        {"one sample", window(42, 42)}, {"two samples", window(42, 43)},
    };
    PyOracle oracle;
    oracle.input("v", values);
    QVector<double> lo, hi;
    for (const Window& w : windows) {
        // Numpy gets no flag for the full range, so it is given -1 to 1e9, which encloses the
        // times 0 to 999.
        lo << (w.range.fullRange ? -1.0 : w.range.startMs);
        hi << (w.range.fullRange ? 1e9 : w.range.endMs);
    }
    oracle.input("lo", lo);
    oracle.input("hi", hi);
    // The reference uses the sample standard deviation (ddof=1) and defines it as 0 for a single
    // value, where the formula would divide by zero.
    ASSERT_TRUE(oracle.run(R"PY(
v = inp("v"); t = np.arange(len(v), dtype=float)
res = {k: [] for k in ("min", "max", "mean", "std", "rms", "ptp", "valid", "total")}
for a, b in zip(inp("lo"), inp("hi")):
    w = v[(t >= a) & (t <= b)]
    f = w[np.isfinite(w)]
    res["total"].append(len(w)); res["valid"].append(len(f))
    res["min"].append(f.min()); res["max"].append(f.max()); res["mean"].append(f.mean())
    res["std"].append(f.std(ddof=1) if len(f) > 1 else 0.0)
    res["rms"].append(np.sqrt(np.mean(f * f))); res["ptp"].append(np.ptp(f))
for k, x in res.items(): out(k, x)
)PY")) << qPrintable(oracle.error());
    for (int i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(windows[i].what);
        const TStats stats = service->computeStats(input, windows[i].range);
        EXPECT_TRUE(stats.valid);
        EXPECT_EQ(stats.totalCount, int(oracle.output("total")[i]));
        EXPECT_EQ(stats.validCount, int(oracle.output("valid")[i]));
        EXPECT_TRUE(closeValue(stats.min, oracle.output("min")[i], 1e-12));
        EXPECT_TRUE(closeValue(stats.max, oracle.output("max")[i], 1e-12));
        EXPECT_TRUE(closeValue(stats.mean, oracle.output("mean")[i], 1e-12));
        // The spread gets a looser tolerance than the mean, since it is built from differences in
        // which rounding weighs more.
        EXPECT_TRUE(closeValue(stats.stdDev, oracle.output("std")[i], 1e-9, 1e-15));
        EXPECT_TRUE(closeValue(stats.rms, oracle.output("rms")[i], 1e-12));
        EXPECT_TRUE(closeValue(stats.peakToPeak, oracle.output("ptp")[i], 1e-12, 1e-15));
    }

    // No finite sample in the window: not valid and every figure 0, while
    // the samples considered are still counted.
    const TStats allNaN = service->computeStats(input, window(500, 509));
    // The window lies entirely inside the ten NaN samples. The flag is the one way to tell this
    // result from ten samples that really are zero.
    EXPECT_FALSE(allNaN.valid);
    EXPECT_EQ(allNaN.validCount, 0);
    EXPECT_EQ(allNaN.totalCount, 10);
    for (double figure : {allNaN.min, allNaN.max, allNaN.mean, allNaN.stdDev, allNaN.rms, allNaN.peakToPeak})
        EXPECT_EQ(figure, 0.0);
    // No sample at all.
    for (const TStats& none : {service->computeStats(input, window(10.2, 10.8)), service->computeStats(input, window(9, 1)),
                               service->computeStats(TSeries(), TTimeRange()),
                               service->computeStats(series({}, {1, 2}), window(0, 10))}) {
        // The four cases are a window between two samples, a reversed window, an empty series, and
        // a window over values that have no time stamps to be selected by.
        EXPECT_FALSE(none.valid);
        EXPECT_EQ(none.totalCount, 0);
        EXPECT_EQ(none.validCount, 0);
        EXPECT_EQ(none.mean, 0.0);
    }
    // A small case to check by hand: NaN is skipped, so the mean is (1 + 3) / 2 = 2 with two valid
    // samples out of three.
    const TStats small = service->computeStats(series({0, 1, 2}, {1, NaN, 3}), TTimeRange());
    EXPECT_TRUE(small.valid);
    EXPECT_EQ(small.min, 1.0);
    EXPECT_EQ(small.max, 3.0);
    EXPECT_EQ(small.mean, 2.0);
    EXPECT_EQ(small.validCount, 2);
    EXPECT_EQ(small.totalCount, 3);
}

// Given two points, the service returns their differences, the slope k and the intercept b. The
// data series decides only whether the points lie within its time range.
TEST_P(AnalysisContract, MeasurementsOfTheLineThroughTwoPoints)
{
    // Times run from 0 to 10 and values from 100 to 110. The points below have much smaller y
    // values and are still accepted, so y is not checked against the data.
    const TSeries data = series(ramp(11), ramp(11, 100));
    struct Case {
        const char* what;
        TPoint p1, p2;
        TMeasurement expected;
    };
    // The expected fields are deltaX, deltaY, k, b and valid. For "falling", (2, 10) to (10, 6)
    // gives k = -4 / 8 = -0.5 and b = 10 + 0.5 * 2 = 11. A vertical line stays valid, with k set
    // to 0 and b to the first point's y, whereas two equal points are refused.
    const Case cases[] = {
        {"slope", {1, 2}, {3, 6}, {2, 4, 2, 0, true}},
        {"falling", {2, 10}, {10, 6}, {8, -4, -0.5, 11, true}},
        {"vertical", {1, 2}, {1, 5}, {0, 3, 0, 2, true}},
        {"one point", {1, 2}, {1, 2}, {0, 0, 0, 0, false}},
        {"beyond the data", {1, 2}, {11, 6}, {0, 0, 0, 0, false}},
        {"before the data", {-1, 2}, {3, 6}, {0, 0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TMeasurement m = service->computeMeasurement(data, c.p1, c.p2);
        EXPECT_EQ(m.valid, c.expected.valid);
        EXPECT_DOUBLE_EQ(m.deltaX, c.expected.deltaX);
        EXPECT_DOUBLE_EQ(m.deltaY, c.expected.deltaY);
        EXPECT_DOUBLE_EQ(m.k, c.expected.k);
        EXPECT_DOUBLE_EQ(m.b, c.expected.b);
    }
    // A series without time stamps is not range-checked.
    const TMeasurement free = service->computeMeasurement(TSeries(), {100, 1}, {200, 3});
    EXPECT_TRUE(free.valid);
    EXPECT_DOUBLE_EQ(free.k, 0.02);
}

// ---- formulas and derived channels --------------------------------------------------

TEST_P(AnalysisContract, FormulasRunOverAlignedSamples)
{
    // The inputs differ in length and share no time stamp. Samples are therefore paired by index,
    // not by time, and the shortest input sets the length.
    QMap<QString, TSeries> inputs;
    inputs.insert("a", series({10, 11, 12, 13, 14}, {1, 2, 3, 4, 5}));
    inputs.insert("b", series({20, 21, 22}, {1, 0, 2}));
    const TSeries sum = service->computeFormula("a + b", inputs, {});
    // The result takes its times from "a", cut to three samples, although "b" carries 20 to 22.
    EXPECT_TRUE(sameValues(sum.timeStampsMs, {10, 11, 12}));
    EXPECT_TRUE(sameValues(sum.values, {2, 2, 5}));
    // A failing sample gives NaN and the others go on.
    EXPECT_TRUE(sameValues(service->computeFormula("a / b", inputs, {}).values, {1, NaN, 1.5}));
    // Parameters are variables; an input hides a parameter of its name.
    EXPECT_TRUE(sameValues(service->computeFormula("k * a", inputs, {{"k", 2.5}}).values, {2.5, 5, 7.5}));
    // If the parameter won over the input, every sample would be 100.
    EXPECT_TRUE(sameValues(service->computeFormula("a", inputs, {{"a", 100}}).values, {1, 2, 3}));
    // Inputs without time stamps limit by their values and give none.
    QMap<QString, TSeries> bare;
    // Without time stamps the three values alone give the length, and the result has no times
    // either.
    bare.insert("x", series({}, {1, 4, 9}));
    const TSeries roots = service->computeFormula("sqrt(x)", bare, {});
    EXPECT_TRUE(roots.timeStampsMs.isEmpty());
    EXPECT_TRUE(sameValues(roots.values, {1, 2, 3}));

    // A formula that fails whatever its inputs hold gives no series (not
    // one of NaN): text that does not parse, a name that is no input.
    for (const TSeries& empty :
         {service->computeFormula("", inputs, {}), service->computeFormula("a", {}, {}),
          service->computeFormula("a", {{"a", series({}, {})}}, {}),
          service->computeFormula("k * a", inputs, {{"k", NaN}}), service->computeFormula("k * a", inputs, {{"k", Inf}}),
          service->computeFormula("a*(", inputs, {}), service->computeFormula("a+", inputs, {}),
          service->computeFormula("sin(", inputs, {}), service->computeFormula("y*2", inputs, {})})
        EXPECT_TRUE(empty.values.isEmpty() && empty.timeStampsMs.isEmpty());
}

// Runs a formula with functions, powers, a parameter and a constant over 2000 samples and compares
// it with the same expression in numpy.
TEST_P(AnalysisContract, FormulaValuesAgreeWithNumpy)
{
    const int n = 2000;
    QVector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        // The values change sign, so the formula needs its abs inside the square root; without it
        // many samples would be NaN.
        a[i] = 5.0 * std::sin(0.01 * i) - 0.5;
        b[i] = 0.001 * i - 1.0;
    }
    QMap<QString, TSeries> inputs{{"a", series(ramp(n, 0, 0.5), a)}, {"b", series(ramp(n, 0, 0.5), b)}};
    const TSeries result =
        service->computeFormula("sqrt(abs(a)) * k - b^2 / 3 + sin(a) * cos(b) - -pi", inputs, {{"k", 1.75}});
    ASSERT_EQ(result.values.size(), n);
    PyOracle oracle;
    oracle.input("a", a);
    oracle.input("b", b);
    ASSERT_TRUE(oracle.run(R"PY(
a = inp("a"); b = inp("b")
out("r", np.sqrt(np.abs(a)) * 1.75 - b**2 / 3 + np.sin(a) * np.cos(b) + np.pi)
)PY")) << qPrintable(oracle.error());
    EXPECT_TRUE(closeSeries(result.values, oracle.output("r"), 1e-12));
    EXPECT_TRUE(sameValues(result.timeStampsMs, ramp(n, 0, 0.5)));
}

// Creates a formula channel, checks that it behaves like a loaded one, tries a row of faulty
// configurations and finally removes channels again.
TEST_P(AnalysisContract, DerivedFormulaChannelsJoinTheDataSet)
{
    const QVector<Channel> channels = motorChannels(50);
    ASSERT_TRUE(writeXcpData(path("d.xcpdata"), channels, QString(), QStringLiteral("d")));
    const TDataHandle handle = service->loadData(path("d.xcpdata"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());

    TDerivedChannelConfig power;
    power.name = "p";
    power.unit = "W";
    power.type = "formula";
    power.expression = "i * u * k";
    // The keys are names in the formula, the values are channels of the data set. A key that
    // starts with an underscore is not taken as an input; read as one, "_note" would name a
    // missing channel and the request would be refused.
    power.inputMappings = {{"i", "ia"}, {"u", "udc"}, {"_note", "not an input"}};
    power.parameters = {{"k", 0.5}};
    EXPECT_EQ(service->createDerivedChannel(handle, power), QStringLiteral("p"));
    const QVector<TChannelInfo> list = service->getChannelList(handle);
    ASSERT_EQ(namesOf(list), QStringList({"ia", "ib", "udc", "p"}));
    EXPECT_EQ(list.last().dataType, QStringLiteral("derived"));
    EXPECT_EQ(list.last().unit, QStringLiteral("W"));
    // The number in the data-set information stays at the three loaded channels, so the channel
    // list is the place to count derived ones.
    EXPECT_EQ(service->getDatasetInfo(handle).channelCount, 3); // fixed when stored
    const TSeries p = service->getChannelData(handle, "p", TTimeRange());
    QVector<double> expected;
    // The expected product takes ia (index 0), udc (index 2) and the parameter 0.5.
    for (int i = 0; i < 50; ++i)
        expected << channels[0].values[i] * channels[2].values[i] * 0.5;
    EXPECT_TRUE(sameValues(p.values, expected, 1e-12));
    EXPECT_TRUE(sameValues(p.timeStampsMs, channels[0].timesMs));

    struct Refused {
        const char* what;
        TDerivedChannelConfig config;
    };
    QVector<Refused> refused;
    // Starts from the configuration that has just worked, gives it the free name "q" and then
    // applies one change. That change is then the sole reason for a refusal, and a variant may
    // overwrite the name too.
    const auto variant = [&](const char* what, auto change) {
        TDerivedChannelConfig c = power;
        c.name = "q";
        change(c);
        refused.append({what, c});
    };
    variant("the name of a derived channel", [](TDerivedChannelConfig& c) { c.name = "p"; });
    variant("the name of a loaded channel", [](TDerivedChannelConfig& c) { c.name = "ia"; });
    variant("an empty name", [](TDerivedChannelConfig& c) { c.name.clear(); });
    variant("a missing input channel", [](TDerivedChannelConfig& c) { c.inputMappings["u"] = "nope"; });
    // The mapping is not empty, but its one key starts with an underscore, so no input remains.
    variant("no input", [](TDerivedChannelConfig& c) { c.inputMappings = {{"_output_field", "x"}}; });
    // The type is matched exactly, unlike the export format, where capitals are accepted.
    variant("a type in capitals", [](TDerivedChannelConfig& c) { c.type = "Formula"; });
    variant("an unknown type", [](TDerivedChannelConfig& c) { c.type = "lookup"; });
    variant("a NaN parameter", [](TDerivedChannelConfig& c) { c.parameters["k"] = NaN; });
    variant("an infinite parameter", [](TDerivedChannelConfig& c) { c.parameters["k"] = -Inf; });
    variant("an expression that does not parse", [](TDerivedChannelConfig& c) { c.expression = "i*("; });
    variant("an expression naming no input", [](TDerivedChannelConfig& c) { c.expression = "i * w"; });
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(service->createDerivedChannel(handle, r.config).isEmpty());
    }
    // None of the refused requests may leave a trace, not even a channel without samples.
    EXPECT_EQ(namesOf(service->getChannelList(handle)), QStringList({"ia", "ib", "udc", "p"}));

    EXPECT_TRUE(service->removeDerivedChannel(handle, "p"));
    EXPECT_TRUE(service->removeDerivedChannel(handle, "ib")); // loaded channels too
    // Removing an unknown or empty name answers false, in contrast to closeData, which accepts an
    // unknown handle silently.
    EXPECT_FALSE(service->removeDerivedChannel(handle, "nope"));
    EXPECT_FALSE(service->removeDerivedChannel(handle, ""));
    EXPECT_EQ(namesOf(service->getChannelList(handle)), QStringList({"ia", "udc"}));
    service->closeData(handle);
}

// A derived channel can also come from an algorithm. The special key "_output_field" picks one of
// its outputs, and without it the first one is taken.
TEST_P(AnalysisContract, DerivedAlgorithmChannelsTakeTheChosenOutput)
{
    const QVector<Channel> channels = motorChannels(100);
    ASSERT_TRUE(writeCsv(path("alg.csv"), channels));
    const TDataHandle handle = service->loadData(path("alg.csv"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());

    TDerivedChannelConfig filtered;
    filtered.name = "ia_lp";
    filtered.unit = "A";
    filtered.type = "algorithm";
    filtered.algorithmId = "low_pass_filter";
    // "OUTPUT" has to find the output named "output", so the choice disregards case.
    filtered.inputMappings = {{"input", "ia"}, {"_output_field", "OUTPUT"}};
    filtered.parameters = {{"cutoff_freq", 50}, {"sample_rate", 1000}};
    EXPECT_EQ(service->createDerivedChannel(handle, filtered), QStringLiteral("ia_lp"));
    // The reference is a direct run on the same channel with the same parameters. Both go through
    // the same filter, so the values must be equal without a tolerance.
    const TAlgorithmResult direct = service->runAlgorithm(
        "low_pass_filter", {{"input", service->getChannelData(handle, "ia", TTimeRange())}}, filtered.parameters, {});
    ASSERT_TRUE(direct.success) << qPrintable(direct.errorMessage);
    const TSeries lp = service->getChannelData(handle, "ia_lp", TTimeRange());
    EXPECT_TRUE(sameValues(lp.values, direct.outputs.value("output").values));
    EXPECT_EQ(service->getChannelList(handle).last().dataType, QStringLiteral("derived_algorithm"));

    TDerivedChannelConfig error = filtered;
    error.name = "err";
    error.algorithmId = "error_analysis";
    error.inputMappings = {{"actual", "ia"}, {"estimated", "ib"}}; // the first output: "error"
    // The copy still carries the filter's parameters, which do not belong to this algorithm.
    error.parameters.clear();
    EXPECT_EQ(service->createDerivedChannel(handle, error), QStringLiteral("err"));
    const TSeries err = service->getChannelData(handle, "err", TTimeRange());
    ASSERT_EQ(err.values.size(), 100);
    // The error is estimated minus actual, here ib minus ia; the opposite order would just flip
    // the sign.
    EXPECT_DOUBLE_EQ(err.values[10], channels[1].values[10] - channels[0].values[10]);

    TDerivedChannelConfig bad = filtered;
    bad.name = "bad";
    // Each change breaks one thing in a working configuration: the algorithm id in two ways, the
    // chosen output, the name of the required input, and a parameter.
    for (const auto& change : QVector<std::function<void(TDerivedChannelConfig&)>>{
             [](TDerivedChannelConfig& c) { c.algorithmId = "no_such_algorithm"; },
             [](TDerivedChannelConfig& c) { c.algorithmId.clear(); },
             [](TDerivedChannelConfig& c) { c.inputMappings["_output_field"] = "missing"; },
             [](TDerivedChannelConfig& c) { c.inputMappings = {{"signal", "ia"}}; },
             [](TDerivedChannelConfig& c) { c.parameters["cutoff_freq"] = NaN; }}) {
        TDerivedChannelConfig c = bad;
        change(c);
        EXPECT_TRUE(service->createDerivedChannel(handle, c).isEmpty());
    }
    EXPECT_FALSE(namesOf(service->getChannelList(handle)).contains("bad"));
    service->closeData(handle);
}

// ---- export -----------------------------------------------------------------------

TEST_P(AnalysisContract, ExportsReadBackByPythonsCsvModule)
{
    // Sample i of each channel lies at i ms, so the row indices listed below are also the times in
    // milliseconds.
    const QVector<Channel> channels = motorChannels(60);
    ASSERT_TRUE(writeXcpData(path("e.xcpdata"), channels, QString(), QStringLiteral("e")));
    const TDataHandle handle = service->loadData(path("e.xcpdata"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());

    // The expected rows are indices into the channels made above, not positions within the export
    // window.
    struct Case {
        const char* what;
        TExportConfig config;
        QStringList header;
        QVector<int> rows;         // sample indices written
        QVector<int> columns;      // channel indices after the time column
        bool timeColumn;
    };
    QVector<Case> cases;
    {
        // With an untouched configuration apart from the path, every channel is written in full,
        // with times in milliseconds.
        Case c{"everything", TExportConfig(), {"time(ms)", "ia(A)", "ib(A)", "udc(V)"}, {}, {0, 1, 2}, true};
        for (int i = 0; i < 60; ++i)
            c.rows << i;
        cases << c;
    }
    {
        // The first name is no channel: the time column comes from the first
        // channel that exists, in the unit its header names (the window and
        // the times asked for in milliseconds).
        Case c{"missing first name, window, step, seconds", TExportConfig(), {"time(s)", "udc(V)", "ia(A)"}, {}, {2, 0}, true};
        // The format is accepted in capitals, and the columns must follow the order requested, udc
        // before ia, instead of the order of the data set.
        c.config.format = "CSV";
        c.config.channelNames = QStringList{"missing", "udc", "ia"};
        c.config.timeRange = window(10, 40);
        c.config.downsampleStep = 3;
        c.config.timeUnit = "s";
        // The step counts from the start of the series and not from the start of the window.
        // Between 10 and 40 ms the multiples of 3 run from 12 to 39, which makes ten rows;
        // counting from the window would start at 10.
        for (int i = 12; i <= 39; i += 3)
            c.rows << i;
        cases << c;
    }
    {
        Case c{"no time column", TExportConfig(), {"ib(A)"}, {}, {1}, false};
        c.config.channelNames = QStringList{"ib"};
        c.config.includeTimeColumn = false;
        for (int i = 0; i < 60; ++i)
            c.rows << i;
        cases << c;
    }
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a file of its own, so a failed export cannot be hidden by the output of
        // the one before.
        c.config.filePath = path(QStringLiteral("export_%1.csv").arg(n++));
        ASSERT_TRUE(service->exportData(handle, c.config));
        CsvRead read;
        QString error;
        ASSERT_TRUE(readCsvByPython(c.config.filePath, &read, &error)) << qPrintable(error);
        EXPECT_EQ(read.header, c.header);
        ASSERT_EQ(read.rows.size(), c.rows.size());
        for (int r = 0; r < c.rows.size(); ++r) {
            const int sample = c.rows[r];
            QVector<double> expected;
            // The file states times in the requested unit, so the known milliseconds are divided
            // by 1000 for the case in seconds.
            if (c.timeColumn)
                expected << channels[0].timesMs[sample] / (c.config.timeUnit == QLatin1String("s") ? 1000.0 : 1.0);
            for (int column : c.columns)
                expected << channels[column].values[sample];
            // A tolerance is needed because the values have passed through decimal text and back.
            EXPECT_TRUE(closeSeries(read.rows[r], expected, 1e-11)) << "row " << r;
        }
    }

    // One configuration is reused, and each step repairs the previous fault before adding the
    // next: an unknown format, then names that all miss, then no path.
    TExportConfig failing;
    failing.filePath = path("failing.csv");
    failing.format = "xlsx";
    EXPECT_FALSE(service->exportData(handle, failing));
    failing.format = "csv";
    failing.channelNames = QStringList{"nope", "neither"};
    EXPECT_FALSE(service->exportData(handle, failing));
    // Neither the unknown format nor the useless names may leave a file at the target.
    EXPECT_FALSE(QFile::exists(failing.filePath));
    failing.channelNames.clear();
    failing.filePath.clear();
    EXPECT_FALSE(service->exportData(handle, failing));
    service->closeData(handle);
}

// ---- algorithms -------------------------------------------------------------------

TEST_P(AnalysisContract, CatalogueListsTheBuiltInsFirst)
{
    // The order is part of the contract: the four built-in algorithms keep their places and the
    // plug-in's entry follows them, if this implementation has one.
    const QVector<TAlgorithmInfo> algorithms = service->listAlgorithms();
    const bool plugin = GetParam()->servesAdaptationPlugin();
    ASSERT_EQ(algorithms.size(), plugin ? 5 : 4);
    const QStringList ids = {"pmsm_flux_observer", "low_pass_filter", "basic_statistics", "error_analysis"};
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(algorithms[i].id, ids[i]);
    // The order of inputs and outputs is checked as well, because a derived channel without a
    // chosen output takes the first of them.
    EXPECT_EQ(algorithms[0].inputs, QStringList({"ud", "uq", "id", "iq", "omega_m"}));
    EXPECT_EQ(algorithms[0].outputs,
              QStringList({"flux_d", "flux_q", "theta_e", "omega_e", "torque_est", "flux_magnitude"}));
    EXPECT_EQ(algorithms[1].name, QStringLiteral("低通滤波"));
    EXPECT_EQ(algorithms[3].inputs, QStringList({"actual", "estimated"}));
    EXPECT_TRUE(algorithms[2].paramDefinitions.isEmpty());
    if (plugin) {
        EXPECT_EQ(algorithms[4].id, QStringLiteral("keadapt.current_loop_pi"));
        EXPECT_EQ(algorithms[4].outputs, QStringList({"kp_i", "ki_i", "omega_c", "phi_m", "L_eq"}));
    }
}

TEST_P(AnalysisContract, BasicStatisticsAndErrorAnalysis)
{
    // The input has times but the result does not, as its five values are figures and not samples.
    const TAlgorithmResult stats = service->runAlgorithm("basic_statistics", {{"input", series({5, 6, 7}, {1, 2, 3})}},
                                                         {}, QString());
    ASSERT_TRUE(stats.success) << qPrintable(stats.errorMessage);
    const TSeries summary = stats.outputs.value("stats");
    EXPECT_TRUE(summary.timeStampsMs.isEmpty());
    // The library's population spread: mean, std, min, max, rms.
    EXPECT_TRUE(closeSeries(summary.values, {2, std::sqrt(2.0 / 3.0), 1, 3, std::sqrt(14.0 / 3.0)}, 1e-14));
    EXPECT_DOUBLE_EQ(stats.extra.value("mean").toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(stats.extra.value("peakToPeak").toDouble(), 2.0);
    // This algorithm divides by n: for 1, 2, 3 the squared deviations sum to 2, so the result is
    // sqrt(2 / 3). computeStats divides by n - 1 and would give 1 for the same data.
    EXPECT_DOUBLE_EQ(stats.extra.value("stdDev").toDouble(), std::sqrt(2.0 / 3.0));

    // The series have ten and eight samples, so that the handling of unequal lengths shows.
    const TSeries actual = series(ramp(10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const TSeries estimated = series(ramp(8), {0, 1, 2, 3.5, 4, 5, 4, 7});
    const TAlgorithmResult error =
        service->runAlgorithm("error_analysis", {{"actual", actual}, {"estimated", estimated}}, {{"threshold", 1}}, {});
    ASSERT_TRUE(error.success) << qPrintable(error.errorMessage);
    const TSeries e = error.outputs.value("error");
    // The time stamps keep the length of "actual", ten, while the errors stop at the shorter
    // series with eight. Code that pairs the two must go by the values.
    EXPECT_EQ(e.timeStampsMs.size(), 10);
    EXPECT_TRUE(sameValues(e.values, {0, 0, 0, 0.5, 0, 0, -2, 0}));
    EXPECT_EQ(error.extra.value("total_count").toInt(), 8);
    EXPECT_EQ(error.extra.value("valid_count").toInt(), 8);
    // With a threshold of 1, the error of 0.5 at index 3 passes and -2 at index 6 does not. The
    // size of the error counts, not its sign.
    EXPECT_EQ(error.extra.value("exceed_count").toInt(), 1);
    const QVariantList exceeding = error.extra.value("exceed_indices").toList();
    ASSERT_EQ(exceeding.size(), 1);
    EXPECT_EQ(exceeding.first().toInt(), 6);

    const TAlgorithmResult angle = service->runAlgorithm(
        "error_analysis",
        {{"actual", series({0, 1, 2}, {170, -90, 0})}, {"estimated", series({0, 1, 2}, {-170, 90, -180})}},
        {{"angle_wrap", 1}}, {});
    ASSERT_TRUE(angle.success);
    // Errors of half a turn, measured either way, wrap to the same -180.
    EXPECT_TRUE(sameValues(angle.outputs.value("error").values, {20, -180, -180}, 1e-12));
    // Differences of -340, 180 and -180 degrees wrap to 20, -180 and -180, so the peak-to-peak
    // figure is 20 + 180 = 200. It is computed after the wrapping.
    EXPECT_EQ(angle.extra.value("peakToPeak").toDouble(), 200.0);
    const TAlgorithmResult plain = service->runAlgorithm(
        "error_analysis", {{"actual", series({0, 1}, {170, -90})}, {"estimated", series({0, 1}, {-170, 90})}}, {}, {});
    // Without angle_wrap the raw differences stay as they are, which shows that wrapping has to be
    // asked for.
    EXPECT_TRUE(sameValues(plain.outputs.value("error").values, {-340, 180}));
}

// Compares the filter with a first-order recursion in Python, once with the default parameters and
// once with given ones.
TEST_P(AnalysisContract, LowPassFilterAgreesWithNumpy)
{
    const int n = 500;
    QVector<double> x(n);
    // A step at sample 100 with a ripple on top tests both the slow approach to a new level and
    // the damping of a faster signal.
    for (int i = 0; i < n; ++i)
        x[i] = (i < 100 ? 0.0 : 1.0) + 0.3 * std::sin(0.7 * i);
    struct Case {
        QMap<QString, double> params;
        double cutoff, rate;
    };
    // The first case passes no parameters, so the reference values 100 and 1000 pin down the
    // defaults of cutoff and sample rate.
    const Case cases[] = {{{}, 100, 1000}, {{{"cutoff_freq", 50}, {"sample_rate", 2000}}, 50, 2000}};
    for (const Case& c : cases) {
        const TAlgorithmResult result = service->runAlgorithm("low_pass_filter", {{"input", series(ramp(n), x)}}, c.params, {});
        ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
        const TSeries y = result.outputs.value("output");
        EXPECT_TRUE(sameValues(y.timeStampsMs, ramp(n)));
        PyOracle oracle;
        oracle.input("x", x);
        oracle.input("fc", c.cutoff);
        oracle.input("fs", c.rate);
        // The recursion starts at the first input value, not at 0, so a constant signal passes
        // without a transient. With cutoff 100 and rate 1000 the weight a is about 0.386.
        ASSERT_TRUE(oracle.run(R"PY(
x = inp("x"); fc = inp("fc")[0]; fs = inp("fs")[0]
a = (1 / fs) / (1 / (2 * np.pi * fc) + 1 / fs)
y = np.empty_like(x); y[0] = x[0]
for i in range(1, len(x)): y[i] = y[i - 1] + a * (x[i] - y[i - 1])
out("y", y)
)PY")) << qPrintable(oracle.error());
        EXPECT_TRUE(closeSeries(y.values, oracle.output("y"), 1e-12));
    }
    // A cutoff at or above half the sample rate is refused, saying why.
    const TAlgorithmResult refused =
        service->runAlgorithm("low_pass_filter", {{"input", series(ramp(n), x)}}, {{"cutoff_freq", 500}}, {});
    // The sample rate is not given and defaults to 1000 Hz, so 500 lies exactly at the limit; the
    // bound itself is excluded.
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorMessage, QStringLiteral("截止频率 500 Hz 须大于 0 且低于采样率 1000 Hz 的一半（500 Hz）"));
}

// Runs the observer on made-up signals and repeats its recursion in Python. Each step needs the
// flux of the step before, so an early deviation would carry on through the series.
TEST_P(AnalysisContract, FluxObserverAgreesWithNumpy)
{
    const int n = 300;
    QMap<QString, TSeries> inputs;
    // Steps of 0.1 ms agree with the sample_time of 1e-4 s passed below. The reference uses that
    // parameter as its step and does not look at the time stamps.
    const QVector<double> times = ramp(n, 0, 0.1);
    QVector<double> ud(n), uq(n), id(n), iq(n), w(n);
    for (int i = 0; i < n; ++i) {
        ud[i] = 2.0 * std::cos(0.02 * i);
        uq[i] = 24.0 + std::sin(0.03 * i);
        id[i] = -1.0 + 0.01 * i;
        iq[i] = 5.0 * std::sin(0.01 * i);
        w[i] = 100.0 + 0.5 * i;
    }
    inputs = {{"ud", series(times, ud)}, {"uq", series(times, uq)}, {"id", series(times, id)},
              {"iq", series(times, iq)}, {"omega_m", series(times, w)}};
    const QMap<QString, double> params = {{"Rs", 0.3},     {"Ld", 0.004},         {"Lq", 0.006}, {"psi_f", 0.08},
                                          {"pole_pairs", 3.9}, {"sample_time", 1e-4}, {"K1", 50},    {"K2", 60}};
    const TAlgorithmResult result = service->runAlgorithm("pmsm_flux_observer", inputs, params, {});
    ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
    // A QMap returns its keys in alphabetical order, so this list differs from the output order in
    // the catalogue.
    EXPECT_EQ(result.outputs.keys(),
              QStringList({"flux_d", "flux_magnitude", "flux_q", "omega_e", "theta_e", "torque_est"}));
    // Every output shares the time base of the inputs.
    for (const TSeries& output : result.outputs)
        EXPECT_TRUE(sameValues(output.timeStampsMs, times));

    PyOracle oracle;
    for (const auto& name : {"ud", "uq", "id", "iq", "omega_m"})
        oracle.input(name, inputs.value(name).values);
    // Forward Euler with 3 pole pairs: 3.9 is truncated.
    ASSERT_TRUE(oracle.run(R"PY(
ud, uq, i_d, i_q, wm = (inp(n) for n in ("ud", "uq", "id", "iq", "omega_m"))
Rs, Ld, Lq, pf, p, Ts, K1, K2 = 0.3, 0.004, 0.006, 0.08, 3, 1e-4, 50.0, 60.0
pd = pq = th = 0.0
res = {k: [] for k in ("d", "q", "t", "w", "T", "m")}
for k in range(len(ud)):
    we = p * wm[k]
    nd = pd + Ts * (ud[k] - Rs * i_d[k] + we * pq + K1 * (Ld * i_d[k] + pf - pd))
    nq = pq + Ts * (uq[k] - Rs * i_q[k] - we * pd + K2 * (Lq * i_q[k] - pq))
    pd, pq = nd, nq
    mag = np.hypot(pd, pq)
    if mag > 1e-10: th = np.arctan2(pq, pd)
    res["d"].append(pd); res["q"].append(pq); res["t"].append(th); res["w"].append(we)
    res["T"].append(1.5 * p * (pf * i_q[k] + (Ld - Lq) * i_d[k] * i_q[k])); res["m"].append(mag)
for k, x in res.items(): out(k, x)
)PY")) << qPrintable(oracle.error());
    // The two flux components depend on each other, so the reference computes both new values from
    // the old pair before storing either. Updating one first would change the other.
    EXPECT_TRUE(closeSeries(result.outputs.value("flux_d").values, oracle.output("d"), 1e-10));
    EXPECT_TRUE(closeSeries(result.outputs.value("flux_q").values, oracle.output("q"), 1e-10));
    EXPECT_TRUE(closeSeries(result.outputs.value("theta_e").values, oracle.output("t"), 1e-9));
    EXPECT_TRUE(closeSeries(result.outputs.value("omega_e").values, oracle.output("w"), 1e-12));
    EXPECT_TRUE(closeSeries(result.outputs.value("torque_est").values, oracle.output("T"), 1e-12));
    EXPECT_TRUE(closeSeries(result.outputs.value("flux_magnitude").values, oracle.output("m"), 1e-10));

    QMap<QString, TSeries> withoutIq = inputs;
    withoutIq.remove("iq");
    EXPECT_EQ(service->runAlgorithm("pmsm_flux_observer", withoutIq, {}, {}).errorMessage,
              QStringLiteral("Missing required input 'iq' for pmsm_flux_observer"));
    // Now both iq and ud are missing and the message names ud, so the inputs are checked in the
    // order the catalogue lists them and the first gap is reported.
    withoutIq.remove("ud");
    EXPECT_EQ(service->runAlgorithm("pmsm_flux_observer", withoutIq, {}, {}).errorMessage,
              QStringLiteral("Missing required input 'ud' for pmsm_flux_observer"));
    // Inputs of unequal length are refused here, whereas error_analysis cuts to the shorter one.
    QMap<QString, TSeries> uneven = inputs;
    uneven["uq"].values.removeLast();
    EXPECT_EQ(service->runAlgorithm("pmsm_flux_observer", uneven, {}, {}).errorMessage,
              QStringLiteral("Flux observer batch update failed"));
}

TEST_P(AnalysisContract, RunsThatCannotStartSayWhy)
{
    // One small valid input that most rows share, so that the refusal comes from the item the row
    // names.
    const QMap<QString, TSeries> input = {{"input", series({0, 1}, {1, 2})}};
    struct Case {
        const char* what;
        QString id;
        QMap<QString, TSeries> inputs;
        QMap<QString, double> params;
        QString message;
    };
    // The texts are compared word for word, so they are part of the contract. An empty id and an
    // empty input map give the same message, and that check applies to the plug-in's id as well.
    const Case cases[] = {
        {"no id", QString(), input, {}, "Empty algorithm ID or inputs"},
        {"no inputs", "basic_statistics", {}, {}, "Empty algorithm ID or inputs"},
        {"no inputs for the plug-in", "keadapt.current_loop_pi", {}, {}, "Empty algorithm ID or inputs"},
        {"unknown id", "nope", input, {}, "Unknown algorithm ID: 'nope'"},
        {"missing input", "low_pass_filter", {{"signal", series({0}, {1})}}, {},
         "Missing required input 'input' for low_pass_filter"},
        {"missing actual", "error_analysis", {{"estimated", series({0}, {1})}}, {},
         "Missing required inputs (actual/estimated) for error_analysis"},
        {"NaN parameter", "low_pass_filter", input, {{"cutoff_freq", NaN}}, "Parameter 'cutoff_freq' is not a finite number"},
        {"infinite parameter", "error_analysis", input, {{"threshold", Inf}}, "Parameter 'threshold' is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TAlgorithmResult result = service->runAlgorithm(c.id, c.inputs, c.params, QString());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorMessage, c.message);
        // A refused run must not hand over partial results along with its message.
        EXPECT_TRUE(result.outputs.isEmpty());
        EXPECT_TRUE(result.extra.isEmpty());
    }
}

TEST_P(AnalysisContract, AsynchronousRunsCallBackOnceOrNever)
{
    // An implementation may decline to start a job or may run it. In both cases the callback is
    // expected exactly once, and the returned job id tells the two apart.
    int calls = 0;
    TAlgorithmResult last;
    // The callback writes to these locals by reference, so they have to stay alive until it has
    // been called, which is why the test waits for it below.
    const QString job = service->runAlgorithmAsync("basic_statistics", {{"input", series({0, 1, 2}, {1, 2, 3})}}, {},
                                                   [&](const TAlgorithmResult& result) {
                                                       ++calls;
                                                       last = result;
                                                   });
    if (job.isEmpty()) {
        // No job: the callback has already had its one failed result.
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(last.success);
        // The caller has no job to ask about, so the failed result has to say itself what went
        // wrong.
        EXPECT_FALSE(last.errorMessage.isEmpty());
    } else {
        ASSERT_TRUE(testsupport::waitFor([&] { return calls > 0; }, 30000));
        EXPECT_TRUE(last.success) << qPrintable(last.errorMessage);
        EXPECT_EQ(last.extra.value("mean").toDouble(), 2.0);
        // Cancelling answers false once the result has been delivered; true would suggest that the
        // callback could still be held back.
        EXPECT_FALSE(service->cancelJob(job)); // already ended
        // Still once: a second job, started behind it, calls back while the
        // first would still be polled or delivered if it were not done.
        int laterCalls = 0;
        ASSERT_FALSE(service->runAlgorithmAsync("basic_statistics", {{"input", series({0, 1}, {1, 2})}}, {},
                                                [&](const TAlgorithmResult&) { ++laterCalls; })
                         .isEmpty());
        ASSERT_TRUE(testsupport::waitFor([&] { return laterCalls > 0; }, 30000));
        // Once the later job has reported, a second delivery of the first one would have shown up
        // in the count.
        EXPECT_EQ(calls, 1);
    }
    // An id that was never given out is treated like a finished job: the answer is false.
    EXPECT_FALSE(service->cancelJob(QStringLiteral("no-such-job")));
}

// ---- the adaptation plug-in ---------------------------------------------------------

TEST_P(AnalysisContract, AdaptationPluginRunsThroughTheService)
{
    // Implementations without the plug-in skip the test instead of failing it.
    if (!GetParam()->servesAdaptationPlugin())
        GTEST_SKIP() << "the adaptation plug-in is not registered with this implementation";
    const QString id = QStringLiteral("keadapt.current_loop_pi");
    // Stateless runs share one instance whose parameters persist: every run
    // here states the two the algorithm reads.
    const QMap<QString, TSeries> inputs = adaptationInputs(11, 3, 4, 0);
    const TAlgorithmResult result = service->runAlgorithm(id, inputs, {{"bandwidthHz", 2000}, {"Ld", 0.005}}, {});
    ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
    // Currents 3, 4, 0 lie on the sloping part of the curves (0.5, below 0.7); the second run
    // below uses the flat part.
    const Adaptation e = expectedAdaptation(3, 4, 0, 2000, 0.005);
    EXPECT_NEAR(outputValue(result, "kp_i"), e.kp, 1e-12);
    EXPECT_NEAR(outputValue(result, "ki_i"), e.ki, 1e-9);
    EXPECT_NEAR(outputValue(result, "omega_c"), e.omegaC, 1e-12);
    EXPECT_NEAR(outputValue(result, "phi_m"), e.phiM, 1e-12);
    EXPECT_NEAR(outputValue(result, "L_eq"), e.lEq, 1e-12);
    EXPECT_EQ(result.outputs.size(), 5);
    EXPECT_EQ(result.extra.size(), 20);
    EXPECT_EQ(result.outputs.value("omega_c").unit, QStringLiteral("Hz"));
    EXPECT_EQ(result.outputs.value("L_eq").unit, QStringLiteral("mH"));
    // Eleven points at 0.1 ms apart end at 1.0 ms. Each output holds one value, so it carries one
    // time stamp.
    EXPECT_EQ(result.outputs.value("kp_i").timeStampsMs, QVector<double>({1.0})); // the last input point's time
    EXPECT_EQ(result.extra.value("phi_m_isIntermediate").toBool(), true);
    EXPECT_EQ(result.extra.value("kp_i_displayName").toString(), QStringLiteral("Kp_i"));

    // Currents 8, 0, 6 give a magnitude of 10 / 10 = 1, above 0.7, so the phase is 43.8 and the
    // factor 0.79. Different parameters also show that nothing was carried over from the first
    // run.
    const TAlgorithmResult other = service->runAlgorithm(id, adaptationInputs(11, 8, 0, 6), {{"bandwidthHz", 1000}, {"Ld", 0.002}}, {});
    const Adaptation f = expectedAdaptation(8, 0, 6, 1000, 0.002);
    EXPECT_NEAR(outputValue(other, "kp_i"), f.kp, 1e-12);
    EXPECT_NEAR(outputValue(other, "phi_m"), f.phiM, 1e-12);

    // The bus voltage does not enter the expected figures, yet the channel is required and the run
    // is refused without it.
    QMap<QString, TSeries> noBus = inputs;
    noBus.remove("udc");
    const TAlgorithmResult refused = service->runAlgorithm(id, noBus, {{"bandwidthHz", 2000}, {"Ld", 0.005}}, {});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorMessage,
              QStringLiteral("KeAdapt execute: input conversion failed (no valid points or missing required channels)"));
    // The check for finite parameters applies to the plug-in as it does to the built-in
    // algorithms.
    EXPECT_FALSE(service->runAlgorithm(id, inputs, {{"bandwidthHz", NaN}}, {}).success);
}

// A session name ties a run to an algorithm instance of its own, whose parameters last from one
// run to the next. The test fills the store to its limit and watches which session goes.
TEST_P(AnalysisContract, AdaptationSessionsKeepStateAndTheOldestGoesFirst)
{
    if (!GetParam()->servesAdaptationPlugin())
        GTEST_SKIP() << "the adaptation plug-in is not registered with this implementation";
    const QString id = QStringLiteral("keadapt.current_loop_pi");
    const QMap<QString, TSeries> inputs = adaptationInputs(5, 1, 1, 1);
    // Sessions of other tests may be held: names of our own.
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-');
    // The omega_c output repeats the bandwidth parameter, so it reveals which value the session's
    // instance holds at the moment. Called without parameters, it reads the stored value without
    // changing it.
    const auto bandwidth = [&](const QString& session, const QMap<QString, double>& params = {}) {
        const TAlgorithmResult r = service->runAlgorithm(id, inputs, params, prefix + session);
        EXPECT_TRUE(r.success) << qPrintable(r.errorMessage);
        return outputValue(r, "omega_c");
    };
    EXPECT_EQ(bandwidth("s0", {{"bandwidthHz", 100}}), 100.0);
    EXPECT_EQ(bandwidth("s0"), 100.0); // the session's own instance kept it
    EXPECT_EQ(bandwidth("s1"), 2000.0); // a new session starts fresh
    // Sessions s2 to s31 join s0 and s1, which brings the number of this test's sessions to 32.
    for (int s = 2; s < 32; ++s)
        EXPECT_EQ(bandwidth(QStringLiteral("s%1").arg(s)), 2000.0);
    EXPECT_EQ(bandwidth("s0"), 100.0); // 32 sessions: s0 is still held
    // The oldest is judged by when it was made, not by when it was last used: s0 was used just one
    // line earlier and is dropped all the same.
    EXPECT_EQ(bandwidth("s32"), 2000.0); // the 33rd drops the oldest, s0
    // Back at the default of 2000, s0 has lost its 100. Reading a dropped session makes it anew,
    // which takes up a place again.
    EXPECT_EQ(bandwidth("s0"), 2000.0);  // made again, fresh
    EXPECT_EQ(bandwidth("s31"), 2000.0);

    // A session named by a data-set handle ends when the data set is closed.
    ASSERT_TRUE(writeCsv(path("s.csv"), motorChannels(5)));
    const TDataHandle handle = service->loadData(path("s.csv"), TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    // The handle's id serves as the session name without the prefix, since the link to the data
    // set rests on the two being identical.
    const auto byHandle = [&](const QMap<QString, double>& params) {
        return outputValue(service->runAlgorithm(id, inputs, params, handle.id), "omega_c");
    };
    EXPECT_EQ(byHandle({{"bandwidthHz", 300}}), 300.0);
    // Run without parameters, the session still holds 300, which proves that it existed before the
    // data set is closed.
    EXPECT_EQ(byHandle({}), 300.0);
    service->closeData(handle);
    // The same name now starts a fresh instance with the default of 2000. The closed handle is no
    // obstacle, because a session name need not belong to a data set.
    EXPECT_EQ(byHandle({}), 2000.0);
}
