// The JSON form of the analysis records. Every writer's output is read by
// Python's json module and compared there with an independent literal of
// what the body must hold; Python's own writer then hands the document back
// and the reader must rebuild the record. Readers never fail on bad input.
#include "ContractFiles.h"
#include "analysiscontract/ContractJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// NaN is unequal to itself, so the tests below check it with std::isnan or compare its written
// text, and never with EXPECT_EQ on the number.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Text that is not valid JSON, or whose top level is not an object, gives an empty object. A
// typing error in a literal therefore shows up as a reader working on {} and not as a parse error.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// QJsonObject keeps its keys sorted, so two equal objects give the same bytes whatever the order
// of insertion. The tests compare this text because it also makes a failed comparison readable.
QByteArray compact(const QJsonObject& json) { return QJsonDocument(json).toJson(QJsonDocument::Compact); }

using contractfiles::series;

// One row of the table. The braces in writerCases fill the members by position, so a new member
// belongs at the end or every row must change. Rows for different records fit in one vector
// because only JSON and a type-erased function are kept.
struct JsonCase {
    const char* name;
    QJsonObject written;                                       // the writer's output
    const char* expected;                                      // what the body must hold, as JSON text
    std::function<QJsonObject(const QJsonObject&)> readWrite; // writer(reader(x))
    // Set only where reading loses or replaces something. A null start_ms, for example, reads as
    // 0, so the second write holds 0 where the first held null. As empty means "same as written",
    // a row cannot ask for an empty object here.
    QJsonObject roundTrip;                                     // writer(reader(...)) expected; empty: written
};

// Joins a reader and a writer of the same record into one function from JSON to JSON. Record is
// deduced from the two function pointers, so a mismatched pair does not compile. A writer with a
// second parameter does not fit, which is why the algorithm description below brings its own
// lambda.
template <typename Record>
std::function<QJsonObject(const QJsonObject&)> via(Record (*reader)(const QJsonObject&),
                                                   QJsonObject (*writer)(const Record&))
{
    // The two pointers are captured by value, so the function stays usable after via has returned.
    return [reader, writer](const QJsonObject& json) { return writer(reader(json)); };
}

// Builds the whole table before Python is started. Each writer runs while its row is appended, and
// the reader runs much later on what Python hands back. The inner blocks only keep the names of
// the sample records apart.
QVector<JsonCase> writerCases()
{
    QVector<JsonCase> cases;
    const auto timeRange = via(&ContractJson::timeRangeFromJson, &ContractJson::timeRangeToJson);
    {
        // One whole and one fractional number: Python reads 5 as an int and 12.5 as a float, and
        // its comparison treats 5 and 5.0 as equal, so the form of a whole number does not matter.
        TTimeRange r;
        r.startMs = 5;
        r.endMs = 12.5;
        r.fullRange = false;
        cases.append({"time range", ContractJson::timeRangeToJson(r),
                      R"({"start_ms": 5, "end_ms": 12.5, "full_range": false})", timeRange, {}});
        // The row above already holds its finished JSON, so the same record can be changed and
        // used again.
        r.startMs = NaN;
        r.endMs = Inf;
        r.fullRange = true;
        // Settings have no form for NaN or infinities: null, read back as 0.
        cases.append({"time range, not finite", ContractJson::timeRangeToJson(r),
                      R"({"start_ms": null, "end_ms": null, "full_range": true})", timeRange,
                      parse(R"({"start_ms": 0, "end_ms": 0, "full_range": true})")});
    }
    // Measured numbers, unlike settings, have a text for each non-finite value. Nothing is lost on
    // the way, so the round trip is expected to equal the first output.
    cases.append({"point", ContractJson::pointToJson(TPoint{NaN, -Inf}), R"({"x": "NaN", "y": "-Inf"})",
                  via(&ContractJson::pointFromJson, &ContractJson::pointToJson), {}});
    const auto seriesRw = via(&ContractJson::seriesFromJson, &ContractJson::seriesToJson);
    // -1e300 is finite and must stay a number however large it is; only NaN and the infinities
    // next to it become text.
    cases.append({"series", ContractJson::seriesToJson(series({0, 1.5, 2.25}, {-1e300, NaN, Inf}, "A")),
                  R"({"time_stamps_ms": [0, 1.5, 2.25], "values": [-1e300, "NaN", "+Inf"], "unit": "A"})", seriesRw, {}});
    // The lengths are neither checked nor evened out: three times and one value go out and come
    // back as three and one.
    cases.append({"series, fewer values than times", ContractJson::seriesToJson(series({0, 1, 2}, {7}, QString())),
                  R"({"time_stamps_ms": [0, 1, 2], "values": [7], "unit": ""})", seriesRw, {}});
    // The empty series "a" must stay in the map as an entry with two empty arrays. Neither
    // comparison depends on the order in which the entries are given here.
    cases.append({"series map",
                  ContractJson::seriesMapToJson({{"b", series({1}, {-Inf}, "V")}, {"a", series({}, {}, "")}}),
                  R"({"a": {"time_stamps_ms": [], "values": [], "unit": ""},
                      "b": {"time_stamps_ms": [1], "values": ["-Inf"], "unit": "V"}})",
                  via(&ContractJson::seriesMapFromJson, &ContractJson::seriesMapToJson), {}});
    {
        TStats s;
        s.min = NaN;
        s.max = Inf;
        s.mean = 0.1;
        s.stdDev = 2;
        s.rms = 3;
        s.peakToPeak = Inf;
        s.validCount = 7;
        // 2147483647 is the largest 32-bit integer and must survive. One more reads as 0, as the
        // fallback test below shows.
        s.totalCount = 2147483647;
        s.valid = true;
        cases.append({"statistics", ContractJson::statsToJson(s),
                      R"({"min": "NaN", "max": "+Inf", "mean": 0.1, "std_dev": 2, "rms": 3, "peak_to_peak": "+Inf",
                          "valid_count": 7, "total_count": 2147483647, "valid": true})",
                      via(&ContractJson::statsFromJson, &ContractJson::statsToJson), {}});
    }
    {
        // The members are set by position: delta_x, delta_y, k, b, valid. A measurement that is
        // not valid still carries its numbers; the flag does not blank them.
        TMeasurement m{2, -Inf, NaN, 0.25, false};
        cases.append({"measurement", ContractJson::measurementToJson(m),
                      R"({"delta_x": 2, "delta_y": "-Inf", "k": "NaN", "b": 0.25, "valid": false})",
                      via(&ContractJson::measurementFromJson, &ContractJson::measurementToJson), {}});
    }
    const auto infoRw = via(&ContractJson::datasetInfoFromJson, &ContractJson::datasetInfoToJson);
    {
        TDatasetInfo info;
        info.id = "abc";
        // Text outside ASCII has to survive the UTF-8 file, Python's parser and writer, and the
        // way back.
        info.source = QStringLiteral("C:/数据/测试.csv");
        info.format = "csv";
        info.startTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        info.sampleRate = 1000;
        info.channelCount = 3;
        // Five thousand million does not fit in 32 bits, so this fails if the count passes through
        // an int. It is far below 2^53, so a JSON number held as a double is still exact.
        info.pointCount = 5000000000LL;
        // A list inside a map with a number, a text and a boolean shows that nested values keep
        // their kinds. The Python comparison tells true from 1, which Python itself would call
        // equal.
        info.metadata = {{"fileVersion", 5}, {"name", "x"},
                         {"nested", QVariantMap{{"list", QVariantList{1, "b", true}}}}};
        // The record the reader can rebuild from the written text: all of info, with the time cut
        // to whole seconds.
        TDatasetInfo second = info;
        second.startTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // Milliseconds are not written.
        cases.append({"data-set description", ContractJson::datasetInfoToJson(info),
                      R"({"id": "abc", "source": "C:/数据/测试.csv", "format": "csv",
                          "start_time": "2024-01-02T03:04:05Z", "sample_rate": 1000, "channel_count": 3,
                          "point_count": 5000000000,
                          "metadata": {"fileVersion": 5, "name": "x", "nested": {"list": [1, "b", true]}}})",
                      infoRw, ContractJson::datasetInfoToJson(second)});
        // The offset must be kept and not turned into UTC: 12:00 at +08:00 is written as such and
        // must not become 04:00Z. The sample rate is a setting, so NaN goes out as null and comes
        // back as 0.
        TDatasetInfo offset;
        offset.startTime = QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::OffsetFromUTC, 8 * 3600);
        offset.sampleRate = NaN;
        cases.append({"data-set description with an offset", ContractJson::datasetInfoToJson(offset),
                      R"({"id": "", "source": "", "format": "", "start_time": "2024-06-01T12:00:00+08:00",
                          "sample_rate": null, "channel_count": 0, "point_count": 0, "metadata": {}})",
                      infoRw, ContractJson::datasetInfoToJson([&] {
                          // Works on a copy, so the expected record differs from offset in the
                          // sample rate alone.
                          TDatasetInfo i = offset;
                          i.sampleRate = 0;
                          return i;
                      }())});
        // A time that was never set is written as an empty text, and an empty text reads back as
        // an invalid time, so the default record survives the round trip unchanged.
        cases.append({"empty data-set description", ContractJson::datasetInfoToJson(TDatasetInfo()),
                      R"({"id": "", "source": "", "format": "", "start_time": "", "sample_rate": 0,
                          "channel_count": 0, "point_count": 0, "metadata": {}})",
                      infoRw, {}});
    }
    {
        TChannelInfo channel;
        channel.name = "ia";
        channel.unit = "A";
        channel.dataType = "float64";
        // The boolean in the metadata must come back as false and not as 0 or as a text.
        channel.metadata = {{"isVisible", false}, {"color", "#0a141e"}};
        cases.append({"channel description", ContractJson::channelInfoToJson(channel),
                      R"({"name": "ia", "unit": "A", "data_type": "float64",
                          "metadata": {"isVisible": false, "color": "#0a141e"}})",
                      via(&ContractJson::channelInfoFromJson, &ContractJson::channelInfoToJson), {}});
    }
    const auto loadRw = via(&ContractJson::loadOptionsFromJson, &ContractJson::loadOptionsToJson);
    {
        // An empty extra is left out of the body altogether; the next row shows that the key
        // appears once there is something in it. The algorithm result further down differs and
        // writes its empty extra as {}.
        TLoadOptions options;
        cases.append({"load options", ContractJson::loadOptionsToJson(options),
                      R"({"metadata_only": false, "raw_data_only": false})", loadRw, {}});
        options.rawDataOnly = true;
        options.extra = {{"k", 1.5}};
        cases.append({"load options with extra", ContractJson::loadOptionsToJson(options),
                      R"({"metadata_only": false, "raw_data_only": true, "extra": {"k": 1.5}})", loadRw, {}});
    }
    {
        TDerivedChannelConfig config;
        config.name = "p";
        config.unit = "W";
        config.type = "formula";
        config.expression = "u * i";
        // A key with a leading underscore is carried like the other mappings; neither the writer
        // nor the reader treats it apart.
        config.inputMappings = {{"u", "udc"}, {"_output_field", "OUT"}};
        // Non-finite parameters travel as themselves, so the service can
        // refuse them instead of computing with 0.
        config.parameters = {{"k", 0.5}, {"bad", NaN}, {"big", -Inf}};
        cases.append({"derived-channel configuration", ContractJson::derivedConfigToJson(config),
                      R"({"name": "p", "unit": "W", "type": "formula", "expression": "u * i",
                          "input_mappings": {"u": "udc", "_output_field": "OUT"},
                          "parameters": {"k": 0.5, "bad": "NaN", "big": "-Inf"}, "algorithm_id": ""})",
                      via(&ContractJson::derivedConfigFromJson, &ContractJson::derivedConfigToJson), {}});
    }
    const auto resultRw = via(&ContractJson::algorithmResultFromJson, &ContractJson::algorithmResultToJson);
    {
        TAlgorithmResult result;
        result.success = true;
        result.outputs = {{"error", series({0, 1}, {0.5, NaN}, "")}};
        // The index list must stay a list of numbers inside the free-form map, beside a plain
        // number.
        result.extra = {{"exceed_indices", QVariantList{3, 9}}, {"mean", 0.25}};
        cases.append({"algorithm result", ContractJson::algorithmResultToJson(result),
                      R"({"success": true, "error_message": "",
                          "outputs": {"error": {"time_stamps_ms": [0, 1], "values": [0.5, "NaN"], "unit": ""}},
                          "extra": {"exceed_indices": [3, 9], "mean": 0.25}})",
                      resultRw, {}});
        // A result nobody has filled in counts as failed. Its outputs and extra are still written,
        // as empty objects, so a client finds the same keys as in a success.
        cases.append({"failed algorithm result", ContractJson::algorithmResultToJson(TAlgorithmResult()),
                      R"({"success": false, "error_message": "", "outputs": {}, "extra": {}})", resultRw, {}});
    }
    {
        TAlgorithmInfo info;
        info.id = "keadapt.current_loop_pi";
        info.name = QStringLiteral("电流环 PI 适配 (KeAdapt)");
        info.inputs = QStringList{"a", "b"};
        info.outputs = QStringList{"kp_i"};
        // The record's own mode differs on purpose from the one passed to the writer below, so the
        // body holds both: "cloud" inside extra and "local-service" beside it.
        info.extra = {{"deploy_mode", "cloud"}, {"algorithmType", "keadapt"}};
        TChannelRequirement requirement;
        requirement.name = "a";
        requirement.unit = "A";
        // Set against the default, which is true. A reader that lost the member would bring back
        // true and fail the comparison.
        requirement.required = false;
        info.inputRequirements = {requirement};
        TParamDefinition parameter;
        parameter.name = "Ld";
        parameter.displayName = QStringLiteral("d 轴电感");
        parameter.defaultValue = NaN;
        // The maximum is left alone, so the body must show the record's default of 1e18 next to
        // the guarded text for the minimum.
        parameter.minValue = -Inf;
        info.paramDefinitions = {parameter};
        TChannelDefinition output;
        output.name = "kp_i";
        output.isIntermediate = true;
        info.outputDefinitions = {output};
        // The reader keeps the mode written beside the record in extra.
        TAlgorithmInfo read = info;
        // Reading puts the outer mode over the one in extra, so the second write holds
        // "local-service" in both places where the first still had "cloud" inside.
        read.extra.insert("deploy_mode", "local-service");
        // The raw string needs its delimiter J: the name ends in a closing bracket followed by a
        // quotation mark, and these two characters would end a plain raw string in the middle of
        // the text.
        cases.append({"algorithm description", ContractJson::algorithmInfoToJson(info, "local-service"),
                      R"J({"id": "keadapt.current_loop_pi", "name": "电流环 PI 适配 (KeAdapt)", "description": "",
                          "inputs": ["a", "b"], "outputs": ["kp_i"],
                          "extra": {"deploy_mode": "cloud", "algorithmType": "keadapt"},
                          "deploy_mode": "local-service",
                          "input_requirements": [{"name": "a", "unit": "A", "required": false, "description": ""}],
                          "param_definitions": [{"name": "Ld", "display_name": "d 轴电感", "unit": "",
                                                 "default_value": "NaN", "min_value": "-Inf", "max_value": 1e18,
                                                 "description": ""}],
                          "output_definitions": [{"name": "kp_i", "display_name": "", "unit": "", "description": "",
                                                  "is_intermediate": true}]})J",
                      [](const QJsonObject& json) {
                          // The writer takes the mode as a second argument, so this row cannot use
                          // via. The mode must be the same as in the first write, or the outer
                          // member would differ.
                          return ContractJson::algorithmInfoToJson(ContractJson::algorithmInfoFromJson(json),
                                                                   "local-service");
                      },
                      ContractJson::algorithmInfoToJson(read, "local-service")});
    }
    const auto exportRw = via(&ContractJson::exportConfigFromJson, &ContractJson::exportConfigToJson);
    // The nested time range is written in full even at its defaults, while the empty extra is left
    // out.
    cases.append({"default export configuration", ContractJson::exportConfigToJson(TExportConfig()),
                  R"({"format": "csv", "file_path": "", "channel_names": [],
                      "time_range": {"start_ms": 0, "end_ms": 0, "full_range": true},
                      "downsample_step": 1, "include_time_column": true, "time_unit": "ms"})",
                  exportRw, {}});
    {
        // Values that look odd are kept as given: "CSV" is not put into lower case, the empty
        // channel name is not dropped, and the empty time unit does not turn into "ms".
        TExportConfig config;
        config.format = "CSV";
        config.filePath = QStringLiteral("/tmp/导出.csv");
        config.channelNames = QStringList{"ia", ""};
        config.timeRange.startMs = 10;
        config.timeRange.endMs = 20;
        config.timeRange.fullRange = false;
        config.downsampleStep = 4;
        config.includeTimeColumn = false;
        config.timeUnit = "";
        config.extra = {{"note", "x"}};
        cases.append({"export configuration", ContractJson::exportConfigToJson(config),
                      R"({"format": "CSV", "file_path": "/tmp/导出.csv", "channel_names": ["ia", ""],
                          "time_range": {"start_ms": 10, "end_ms": 20, "full_range": false},
                          "downsample_step": 4, "include_time_column": false, "time_unit": "",
                          "extra": {"note": "x"}})",
                      exportRw, {}});
    }
    return cases;
}

// Python compares each written body with its literal and dumps it again with
// its own writer (refusing bare NaN literals); the answer per case is
// {"same": bool, "why": text, "dumped": text}.
const char PYTHON_CHECK[] = R"PY(
import json, math, sys
def same(a, b, where):
    if isinstance(a, bool) or isinstance(b, bool):
        if a is not b: return "%s: %r != %r" % (where, a, b)
        return ""
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return "" if a == b else "%s: %r != %r" % (where, a, b)
    if type(a) != type(b): return "%s: %r is not like %r" % (where, a, b)
    if isinstance(a, dict):
        if set(a) != set(b): return "%s: keys %s != %s" % (where, sorted(a), sorted(b))
        for k in a:
            why = same(a[k], b[k], where + "." + k)
            if why: return why
        return ""
    if isinstance(a, list):
        if len(a) != len(b): return "%s: %d elements != %d" % (where, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            why = same(x, y, "%s[%d]" % (where, i))
            if why: return why
        return ""
    return "" if a == b else "%s: %r != %r" % (where, a, b)
with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
answers = []
for case in cases:
    actual = json.loads(case["actual"])
    expected = json.loads(case["expected"])
    why = same(actual, expected, "$")
    answers.append({"same": not why, "why": why, "dumped": json.dumps(actual, allow_nan=False, ensure_ascii=False)})
sys.stdout.write(json.dumps(answers))
)PY";

// Two checks per row: Python judges the writer against the literal, then the reader and the writer
// are run on Python's own dump. A fault that the writer and reader share is caught by the first
// check, which does not use the reader.
TEST(ContractJson, EveryRecordReadsBackThroughPythonsJsonModule)
{
    // Kept for the whole test, because the answers carry no names and are matched to the rows by
    // index.
    const QVector<JsonCase> cases = writerCases();
    QJsonArray file;
    for (const JsonCase& c : cases) {
        // The bodies are stored as texts inside the JSON file, so Python parses the very
        // characters the writer gave and not a copy that was formatted again.
        file.append(QJsonObject{{"actual", QString::fromUtf8(compact(c.written))},
                                {"expected", QString::fromUtf8(c.expected)}});
    }
    // Must outlive the Python run, since the folder and the file in it are removed when this
    // object goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath("cases.json");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(file).toJson());
    // Writes out what is still buffered; without it Python could read a cut-off file.
    out.close();

    QByteArray answer;
    QString error;
    // The path is the script's first argument. The script writes its answers in one piece at the
    // end, so an exception in one row leaves no answers for the others either.
    ASSERT_TRUE(contractfiles::runPython(QString::fromUtf8(PYTHON_CHECK), {path}, &answer, &error)) << qPrintable(error);
    // The script's outer dump escapes everything outside ASCII, so the answer does not depend on
    // the encoding of Python's standard output. Parsing it here restores the characters.
    const QJsonArray answers = QJsonDocument::fromJson(answer).array();
    // Has to stop the test, as the loop reads both lists by the same index.
    ASSERT_EQ(answers.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const JsonCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject a = answers[i].toObject();
        EXPECT_TRUE(a.value("same").toBool()) << qPrintable(a.value("why").toString());
        // The dump is a text inside the answer, so it needs a second parse.
        const QJsonObject dumped = QJsonDocument::fromJson(a.value("dumped").toString().toUtf8()).object();
        const QJsonObject expected = c.roundTrip.isEmpty() ? c.written : c.roundTrip;
        // Parsing and writing again evens out the number formats, such as Python's 1e+300. NaN is
        // a text here and so compares equal to itself.
        EXPECT_EQ(compact(c.readWrite(dumped)), compact(expected));
    }
}

// Uses the x of a point as the probe for the number reader: exact spelling counts, and whatever is
// neither a number nor one of the three texts becomes 0.
TEST(ContractJson, GuardedNumbersTakeOnlyTheirThreeTexts)
{
    struct Case {
        const char* json;
        double expected;
    };
    // After the three accepted texts come near misses: other letter case, another spelling, a
    // trailing blank, a number in quotes, and values of the wrong kind. The last two show that a
    // missing member is 0 and that a plain number is read as it stands.
    const Case cases[] = {
        {R"({"x": "NaN"})", NaN},   {R"({"x": "+Inf"})", Inf},   {R"({"x": "-Inf"})", -Inf},
        {R"({"x": "nan"})", 0},     {R"({"x": "inf"})", 0},      {R"({"x": "Infinity"})", 0},
        {R"({"x": "NaN "})", 0},    {R"({"x": "1.5"})", 0},      {R"({"x": null})", 0},
        {R"({"x": true})", 0},      {R"({"x": [1]})", 0},        {R"({"x": {"v": 1}})", 0},
        {R"({})", 0},               {R"({"x": -2.5e-3})", -2.5e-3},
    };
    for (const Case& c : cases) {
        const double x = ContractJson::pointFromJson(parse(c.json)).x;
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(x)) << c.json;
        else
            EXPECT_EQ(x, c.expected) << c.json;
    }
    // Parameters read the same way.
    const QMap<QString, double> params = ContractJson::parametersFromJson(parse(R"({"a": "NaN", "b": "x", "c": 2})"));
    EXPECT_TRUE(std::isnan(params.value("a")));
    EXPECT_EQ(params.value("b"), 0.0);
    EXPECT_EQ(params.value("c"), 2.0);
}

// Goes through the readers and pins down what each does with a missing member or one of the wrong
// kind. Clients can come to depend on these values, so a change here changes the contract.
TEST(ContractJson, ReadersNeverFailAndFallBackToTheDefaults)
{
    // Time ranges: an empty object is the whole series, any other is read member by member.
    TTimeRange r = ContractJson::timeRangeFromJson(QJsonObject());
    EXPECT_TRUE(r.fullRange);
    r = ContractJson::timeRangeFromJson(parse(R"({"start_ms": 5})"));
    // The object is not empty, so the missing full_range counts as false and the missing end as 0:
    // {"start_ms": 5} is the range from 5 to 0, not from 5 to the end.
    EXPECT_EQ(r.startMs, 5);
    EXPECT_EQ(r.endMs, 0);
    EXPECT_FALSE(r.fullRange);
    r = ContractJson::timeRangeFromJson(parse(R"({"start_ms": "5", "full_range": 1})"));
    // Nothing is converted between kinds: the text "5" is no number and gives 0, and the number 1
    // is no boolean and gives false.
    EXPECT_EQ(r.startMs, 0);
    EXPECT_FALSE(r.fullRange);

    // Export configurations.
    TExportConfig e = ContractJson::exportConfigFromJson(QJsonObject());
    EXPECT_EQ(e.format, "csv");
    EXPECT_EQ(e.downsampleStep, 1);
    EXPECT_TRUE(e.includeTimeColumn);
    EXPECT_EQ(e.timeUnit, "ms");
    EXPECT_TRUE(e.timeRange.fullRange);
    e = ContractJson::exportConfigFromJson(
        parse(R"({"format": "", "time_unit": null, "downsample_step": 2.5, "time_range": [1, 2],
                  "include_time_column": "no", "channel_names": ["a", 3, null]})"));
    // An empty text is still a text and is kept, while null is not one and gives the default "ms".
    // A step of 2.5 is not whole and gives 1, and an array is no time range, so the whole series
    // stands.
    EXPECT_EQ(e.format, "");
    EXPECT_EQ(e.timeUnit, "ms");
    EXPECT_EQ(e.downsampleStep, 1);
    EXPECT_TRUE(e.timeRange.fullRange);
    EXPECT_TRUE(e.includeTimeColumn);
    // Wrong elements become empty names and keep their places, so the list is as long as the one
    // sent.
    EXPECT_EQ(e.channelNames, QStringList({"a", "", ""}));
    EXPECT_EQ(ContractJson::exportConfigFromJson(parse(R"({"format": 3, "downsample_step": 2147483648})")).format, "csv");
    // 2147483648 is one more than a 32-bit integer can hold. It gives the default step and is
    // neither wrapped nor clamped.
    EXPECT_EQ(ContractJson::exportConfigFromJson(parse(R"({"downsample_step": 2147483648})")).downsampleStep, 1);

    // Data-set descriptions.
    struct Count {
        const char* json;
        int channels;
        qint64 points;
    };
    // The two counts follow different rules. A channel count must be whole and fit in 32 bits, so
    // 3.5 and 3e9 give 0. A point count is cut towards zero, 3.9 to 3 and -2.7 to -2, and gives 0
    // outside 64 bits. Negative numbers are let through in both.
    const Count counts[] = {
        {R"({"channel_count": 3.5, "point_count": 3.9})", 0, 3},
        {R"({"channel_count": -4, "point_count": -2.7})", -4, -2},
        {R"({"channel_count": "3", "point_count": 1e300})", 0, 0},
        {R"({"channel_count": 3e9, "point_count": "7"})", 0, 0},
    };
    for (const Count& c : counts) {
        const TDatasetInfo info = ContractJson::datasetInfoFromJson(parse(c.json));
        EXPECT_EQ(info.channelCount, c.channels) << c.json;
        EXPECT_EQ(info.pointCount, c.points) << c.json;
    }
    for (const char* text : {R"({"start_time": ""})", R"({"start_time": "yesterday"})", R"({"start_time": 5})"})
        EXPECT_FALSE(ContractJson::datasetInfoFromJson(parse(text)).startTime.isValid()) << text;
    // The reader takes fractions of a second although the writer leaves them out.
    const QDateTime fraction = ContractJson::datasetInfoFromJson(parse(R"({"start_time": "2024-01-02T03:04:05.250Z"})")).startTime;
    EXPECT_EQ(fraction, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 250), Qt::UTC));
    const QDateTime local = ContractJson::datasetInfoFromJson(parse(R"({"start_time": "2024-01-02T03:04:05"})")).startTime;
    // A time without Z or an offset is taken as local time. Only the kind is checked, because the
    // moment it stands for depends on the time zone of the machine.
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_TRUE(ContractJson::datasetInfoFromJson(parse(R"({"metadata": [1, 2]})")).metadata.isEmpty());

    // Statistics: integers only when whole and within 32 bits; booleans only as booleans.
    const TStats s = ContractJson::statsFromJson(parse(R"({"valid_count": 2147483648, "total_count": -5, "valid": 1})"));
    // One past the 32-bit limit gives 0, but -5 is a whole number in range and is kept; the reader
    // does not ask whether a count makes sense.
    EXPECT_EQ(s.validCount, 0);
    EXPECT_EQ(s.totalCount, -5);
    EXPECT_FALSE(s.valid);

    // Algorithm descriptions.
    TAlgorithmInfo info = ContractJson::algorithmInfoFromJson(
        parse(R"({"deploy_mode": "", "extra": {"deploy_mode": "cloud"},
                  "input_requirements": [{"name": "a"}, 5, {"required": false}],
                  "param_definitions": [{"name": "k"}],
                  "output_definitions": [{"name": "o"}]})"));
    // An empty outer mode does not replace the one in extra; a few lines below, a filled one does.
    EXPECT_EQ(info.extra.value("deploy_mode").toString(), "cloud");
    // The 5 in the middle is no object, yet it still yields a requirement with default members, so
    // the positions match the list sent.
    ASSERT_EQ(info.inputRequirements.size(), 3);
    EXPECT_TRUE(info.inputRequirements[0].required);
    EXPECT_TRUE(info.inputRequirements[1].required);
    EXPECT_TRUE(info.inputRequirements[1].name.isEmpty());
    EXPECT_FALSE(info.inputRequirements[2].required);
    ASSERT_EQ(info.paramDefinitions.size(), 1);
    // Missing bounds read as 0 and not as the -1e18 and 1e18 of a fresh TParamDefinition, so a
    // sender has to write both for the range to survive.
    EXPECT_EQ(info.paramDefinitions[0].minValue, 0.0);
    EXPECT_EQ(info.paramDefinitions[0].maxValue, 0.0);
    EXPECT_FALSE(info.outputDefinitions.value(0).isIntermediate);
    info = ContractJson::algorithmInfoFromJson(parse(R"({"deploy_mode": "local-service", "extra": {"deploy_mode": "cloud"}})"));
    EXPECT_EQ(info.extra.value("deploy_mode").toString(), "local-service");
    // A single object where a list belongs is not taken as a list of one.
    EXPECT_TRUE(ContractJson::algorithmInfoFromJson(parse(R"({"input_requirements": {"name": "a"}})")).inputRequirements.isEmpty());

    // Series and series maps.
    const TSeries bad = ContractJson::seriesFromJson(parse(R"({"time_stamps_ms": "abc", "values": {"0": 1}, "unit": 5})"));
    // Each of the three members has the wrong kind and falls back to empty on its own.
    EXPECT_TRUE(bad.timeStampsMs.isEmpty() && bad.values.isEmpty() && bad.unit.isEmpty());
    const QMap<QString, TSeries> map =
        ContractJson::seriesMapFromJson(parse(R"({"a": [1, 2], "b": 3, "c": {"values": [1, "x", "-Inf"]}})"));
    // Here wrong entries are dropped, unlike the elements of a list: a key whose value is no
    // object gives no series at all.
    EXPECT_EQ(map.keys(), QStringList({"c"}));
    // The unreadable "x" becomes 0 in its place, so the values after it keep their index and still
    // line up with their times.
    EXPECT_EQ(map.value("c").values, QVector<double>({1, 0, -Inf}));
    EXPECT_EQ(ContractJson::jsonToStringList(QJsonArray{"a", 1, QJsonValue(), true}), QStringList({"a", "", "", ""}));
    EXPECT_TRUE(ContractJson::algorithmResultFromJson(parse(R"({"outputs": [], "success": "true"})")).outputs.isEmpty());
    EXPECT_FALSE(ContractJson::algorithmResultFromJson(parse(R"({"success": "true"})")).success);

    // Derived-channel configurations.
    const TDerivedChannelConfig d = ContractJson::derivedConfigFromJson(
        parse(R"({"input_mappings": {"a": "x", "b": 5}, "parameters": {"k": "x", "m": "+Inf"}})"));
    EXPECT_EQ(d.inputMappings.value("a"), "x");
    // value() also returns an empty text for a key that is missing, so contains() is needed to
    // show that the entry itself was kept.
    EXPECT_TRUE(d.inputMappings.contains("b"));
    EXPECT_EQ(d.inputMappings.value("b"), "");
    EXPECT_EQ(d.parameters.value("k"), 0.0);
    EXPECT_EQ(d.parameters.value("m"), Inf);
    EXPECT_TRUE(ContractJson::derivedConfigFromJson(parse(R"({"parameters": [1], "input_mappings": "a"})")).parameters.isEmpty());

    // Load options without extra read the same as with an empty one.
    EXPECT_TRUE(ContractJson::loadOptionsFromJson(parse(R"({"extra": {}})")).extra.isEmpty());
    EXPECT_TRUE(ContractJson::loadOptionsFromJson(parse(R"({"metadata_only": true})")).metadataOnly);
}

// Random members of every kind under every key the readers know, nested a
// little: no reader may fail, crash or convert out of range.
TEST(ContractJson, ReadersTakeAnyValueUnderAnyKey)
{
    // The names the different readers look for, put together, so that one object can be given to
    // all of them and each finds some of its members with unsuitable values.
    const QStringList keys = {"start_ms", "end_ms", "full_range", "x", "y", "time_stamps_ms", "values", "unit", "min",
                              "max", "mean", "std_dev", "rms", "peak_to_peak", "valid_count", "total_count", "valid",
                              "delta_x", "delta_y", "k", "b", "id", "source", "format", "start_time", "sample_rate",
                              "channel_count", "point_count", "metadata", "name", "data_type", "metadata_only",
                              "raw_data_only", "extra", "type", "expression", "input_mappings", "parameters",
                              "algorithm_id", "success", "error_message", "outputs", "description", "inputs",
                              "deploy_mode", "input_requirements", "param_definitions", "output_definitions",
                              "required", "display_name", "default_value", "min_value", "max_value",
                              "is_intermediate", "file_path", "channel_names", "time_range", "downsample_step",
                              "include_time_column", "time_unit"};
    // Numbers just outside a type's range matter most: 2147483648 and -2147483649 for 32 bits,
    // 9.3e18 either way for 64 bits. Converting such a double to the integer type is undefined in
    // C++, so a reader has to check the range first. The date has the right shape but an
    // impossible month, day and time.
    const QVector<QJsonValue> scalars = {QJsonValue(), true, 0, -1, 2147483648.0, -2147483649.0, 1e308, -1e308, 3.5,
                                         9.3e18, -9.3e18, "NaN", "+Inf", "-Inf", "", "2024-13-45T99:99:99Z", "x"};
    // A fixed start gives the same sequence in each run of the same build, so a failure can be
    // repeated.
    quint32 state = 12345;
    const auto next = [&state] {
        // A linear congruential generator that wraps at 32 bits by unsigned arithmetic. Its lowest
        // bit merely alternates, so the low eight bits are shifted out before callers take a
        // remainder such as next() % 2.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // A std::function and not auto, because the lambda calls itself by this name.
    std::function<QJsonValue(int)> anyValue = [&](int depth) -> QJsonValue {
        // Picks 0 to 2 give a scalar, 3 an array and 4 an object. At depth 0 only the scalars are
        // left, which ends the recursion.
        const quint32 pick = next() % (depth > 0 ? 5 : 3);
        if (pick < 3)
            return scalars[int(next() % quint32(scalars.size()))];
        if (pick == 3) {
            QJsonArray array;
            // The length, 0 to 3, is drawn once before the elements draw their own numbers, so
            // empty arrays occur as well.
            for (quint32 i = next() % 4; i > 0; --i)
                array.append(anyValue(depth - 1));
            return array;
        }
        QJsonObject object;
        // A key drawn twice replaces the earlier value, so the object can hold fewer members than
        // the count drawn.
        for (quint32 i = next() % 4; i > 0; --i)
            object.insert(keys[int(next() % quint32(keys.size()))], anyValue(depth - 1));
        return object;
    };
    for (int round = 0; round < 3000; ++round) {
        QJsonObject json;
        for (const QString& key : keys) {
            // About half of the keys are left out in a round, so missing members are mixed with
            // wrong ones. Depth 2 allows a container within a container, with scalars inside.
            if (next() % 2)
                json.insert(key, anyValue(2));
        }
        // The results are dropped on purpose. No value is expected here; the test passes when all
        // calls return, and undefined conversions become visible in a build with a sanitizer.
        ContractJson::timeRangeFromJson(json);
        ContractJson::pointFromJson(json);
        ContractJson::seriesFromJson(json);
        ContractJson::seriesMapFromJson(json);
        ContractJson::statsFromJson(json);
        ContractJson::measurementFromJson(json);
        ContractJson::jsonToVariantMap(json);
        ContractJson::datasetInfoFromJson(json);
        ContractJson::channelInfoFromJson(json);
        ContractJson::loadOptionsFromJson(json);
        ContractJson::derivedConfigFromJson(json);
        ContractJson::algorithmResultFromJson(json);
        ContractJson::algorithmInfoFromJson(json);
        ContractJson::exportConfigFromJson(json);
        ContractJson::parametersFromJson(json);
        const TStats stats = ContractJson::statsFromJson(json);
        // What was read is written again without trouble.
        ContractJson::statsToJson(stats);
        // Writers get records filled from arbitrary input, including infinities and extreme
        // numbers, as happens when a service passes on what it has read.
        ContractJson::exportConfigToJson(ContractJson::exportConfigFromJson(json));
        ContractJson::algorithmInfoToJson(ContractJson::algorithmInfoFromJson(json), "x");
    }
}

// Checks the records as C++ code creates them, without any JSON. These defaults and the readers'
// fallbacks are separate: the bounds of a parameter differ between the two.
TEST(ContractRecords, DefaultsAreTheContractsOwn)
{
    const TExportConfig e;
    EXPECT_EQ(e.format, "csv");
    EXPECT_TRUE(e.filePath.isEmpty() && e.channelNames.isEmpty() && e.extra.isEmpty());
    EXPECT_TRUE(e.timeRange.fullRange);
    EXPECT_EQ(e.downsampleStep, 1);
    EXPECT_TRUE(e.includeTimeColumn);
    EXPECT_EQ(e.timeUnit, "ms");
    const TParamDefinition p;
    EXPECT_EQ(p.defaultValue, 0.0);
    // The default bounds are large but finite, so they are written as ordinary numbers and not as
    // guarded texts.
    EXPECT_EQ(p.minValue, -1e18);
    EXPECT_EQ(p.maxValue, 1e18);
    EXPECT_TRUE(TTimeRange().fullRange);
    EXPECT_FALSE(TStats().valid);
    EXPECT_FALSE(TAlgorithmResult().success);
    EXPECT_FALSE(TDatasetInfo().startTime.isValid());
    EXPECT_TRUE(TChannelRequirement().required);
    // Both b and c are non-finite and only b is named. An empty answer means that all values are
    // finite, which 1e308 in the next check still is.
    EXPECT_EQ(AnalysisParameters::firstNonFinite({{"a", 1}, {"b", NaN}, {"c", Inf}}), "b");
    EXPECT_TRUE(AnalysisParameters::firstNonFinite({{"a", 1e308}}).isEmpty());
}

} // namespace
