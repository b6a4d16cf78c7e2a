/*
 * Turns the contract's records into JSON objects and reads them back, mostly as one writer and one
 * reader per record that must agree on the key names. The helpers in the unnamed namespace do the
 * work on single members, lists and maps, and the ContractJson functions combine them. Reading
 * reports no errors: a missing or mistyped member becomes a default value or is left out. A caller
 * that must tell bad samples from real zeros therefore runs seriesJsonProblem or
 * seriesMapJsonProblem before the matching reader.
 */
#include "analysiscontract/ContractJson.h"

#include <QDateTime>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// JSON has no number form for these three, so they travel as text. jsonDouble, jsonToDouble and
// isValueJson all compare or write exactly these spellings, case included.
const QString NAN_TEXT = QStringLiteral("NaN");
const QString POS_INF_TEXT = QStringLiteral("+Inf");
const QString NEG_INF_TEXT = QStringLiteral("-Inf");

// A value that may be NaN or infinite.
QJsonValue jsonDouble(double value)
{
    if (std::isnan(value))
        return NAN_TEXT;
    if (std::isinf(value))
        return value > 0 ? POS_INF_TEXT : NEG_INF_TEXT;
    return value;
}

// Reverses jsonDouble. Anything else, such as null, a missing member, "nan" in lower case or a
// number written as text, reads as 0.0.
double jsonToDouble(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        const QString text = value.toString();
        if (text == NAN_TEXT)
            return std::numeric_limits<double>::quiet_NaN();
        if (text == POS_INF_TEXT)
            return std::numeric_limits<double>::infinity();
        if (text == NEG_INF_TEXT)
            return -std::numeric_limits<double>::infinity();
    }
    return 0.0;
}

// A setting such as a time bound: finite, or null (read back as the default).
QJsonValue plainDouble(double value)
{
    // The null is not a double for readPlain, which then returns its fallback: a NaN bound comes
    // back as 0.0 where no other fallback is given.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

double readPlain(const QJsonObject& json, const QString& key, double fallback = 0.0)
{
    const QJsonValue value = json.value(key);
    // Text is refused here, so "NaN" gives the fallback too; members written by jsonDouble need
    // jsonToDouble instead.
    return value.isDouble() ? value.toDouble() : fallback;
}

int readInt(const QJsonObject& json, const QString& key, int fallback)
{
    const QJsonValue value = json.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Checked before the cast, because converting a double outside the range of int is undefined.
    // 3.0 reads as 3, while 3.5 and 3e9 both give the fallback.
    if (!std::isfinite(number) || number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

// Truncated toward zero; a value beyond 64 bits reads as 0.
qint64 readCount64(const QJsonObject& json, const QString& key)
{
    const double number = readPlain(json, key);
    // 2^63 is exactly representable; every double below it fits.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
        return 0;
    // 12.9 gives 12 and -12.9 gives -12, unlike readInt, which refuses fractions.
    return qint64(std::trunc(number));
}

bool readBool(const QJsonObject& json, const QString& key, bool fallback)
{
    const QJsonValue value = json.value(key);
    // Only a JSON true or false counts; 1 or "true" gives the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

QString readText(const QJsonObject& json, const QString& key, const QString& fallback = QString())
{
    const QJsonValue value = json.value(key);
    // Numbers are not converted to text: 5 gives the fallback, not "5".
    return value.isString() ? value.toString() : fallback;
}

QJsonValue dateTimeToJson(const QDateTime& time)
{
    // An invalid time is written as empty text, which dateTimeFromJson turns back into an invalid
    // one. Qt::ISODate carries whole seconds, so milliseconds are lost on the way.
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

QDateTime dateTimeFromJson(const QString& text)
{
    if (text.isEmpty())
        return QDateTime();
    // Text that does not parse also ends as an invalid QDateTime, so callers test isValid().
    return QDateTime::fromString(text, Qt::ISODate);
}

// Writes one element per value in the same order, so that time stamps and values still match by
// index.
QJsonArray doublesToJson(const QVector<double>& values)
{
    QJsonArray array;
    for (double value : values)
        array.append(jsonDouble(value));
    return array;
}

QVector<double> doublesFromJson(const QJsonValue& value)
{
    QVector<double> values;
    // A missing member arrives here as an undefined value and gives an empty list, just as a
    // member of another type does.
    if (!value.isArray())
        return values;
    const QJsonArray array = value.toArray();
    values.reserve(array.size());
    // An unreadable element becomes 0.0 instead of being dropped, which keeps later samples at
    // their index: [1, "NaN", null] reads as 1, NaN, 0.
    for (const QJsonValue& element : array)
        values.append(jsonToDouble(element));
    return values;
}

QJsonObject objectMember(const QJsonObject& json, const QString& key)
{
    return json.value(key).toObject(); // an empty object when it is none
}

QVariantMap variantMapMember(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    return value.isObject() ? ContractJson::jsonToVariantMap(value.toObject()) : QVariantMap();
}

QStringList stringListMember(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    return value.isArray() ? ContractJson::jsonToStringList(value.toArray()) : QStringList();
}

QJsonArray arrayMember(const QJsonObject& json, const QString& key)
{
    return json.value(key).toArray(); // an empty array when it is none
}

// A map of named values as a JSON object, each value written by write.
template <typename Map, typename Write>
QJsonObject mapToJson(const Map& map, Write write)
{
    QJsonObject json;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        json.insert(it.key(), write(it.value()));
    return json;
}

// The members of a JSON object read back by read; a member that read
// refuses (returns false for) is left out.
template <typename T, typename Read>
QMap<QString, T> mapFromJson(const QJsonObject& json, Read read)
{
    QMap<QString, T> map;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        // Declared anew for each member so that nothing carries over from the one before. A double
        // starts uninitialised here, so read must assign it before it returns true.
        T value;
        if (read(it.value(), &value))
            map.insert(it.key(), value);
    }
    return map;
}

// A list of records as a JSON array of objects, and back: an element that
// is no object reads as the record's defaults.
template <typename List, typename Write>
QJsonArray listToJson(const List& list, Write write)
{
    QJsonArray array;
    for (const auto& element : list)
        array.append(write(element));
    return array;
}

// T cannot be deduced from the arguments, so callers have to name it, as in
// listFromJson<TParamDefinition>.
template <typename T, typename Read>
QList<T> listFromJson(const QJsonArray& array, Read read)
{
    QList<T> list;
    list.reserve(array.size());
    // toObject() gives an empty object for a non-object element, so the list keeps the length and
    // order of the array.
    for (const QJsonValue& element : array)
        list.append(read(element.toObject()));
    return list;
}

QJsonObject requirementToJson(const TChannelRequirement& requirement)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), requirement.name);
    object.insert(QStringLiteral("unit"), requirement.unit);
    object.insert(QStringLiteral("required"), requirement.required);
    object.insert(QStringLiteral("description"), requirement.description);
    return object;
}

TChannelRequirement requirementFromJson(const QJsonObject& object)
{
    TChannelRequirement requirement;
    requirement.name = readText(object, QStringLiteral("name"));
    requirement.unit = readText(object, QStringLiteral("unit"));
    // A requirement that does not say otherwise counts as required, so leaving the member out is
    // the stricter choice.
    requirement.required = readBool(object, QStringLiteral("required"), true);
    requirement.description = readText(object, QStringLiteral("description"));
    return requirement;
}

QJsonObject paramDefinitionToJson(const TParamDefinition& definition)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), definition.name);
    object.insert(QStringLiteral("display_name"), definition.displayName);
    object.insert(QStringLiteral("unit"), definition.unit);
    // The default and the limits go through jsonDouble because a limit may be infinite: a maximum
    // of infinity is sent as "+Inf" and comes back as infinity.
    object.insert(QStringLiteral("default_value"), jsonDouble(definition.defaultValue));
    object.insert(QStringLiteral("min_value"), jsonDouble(definition.minValue));
    object.insert(QStringLiteral("max_value"), jsonDouble(definition.maxValue));
    object.insert(QStringLiteral("description"), definition.description);
    return object;
}

TParamDefinition paramDefinitionFromJson(const QJsonObject& object)
{
    TParamDefinition definition;
    definition.name = readText(object, QStringLiteral("name"));
    definition.displayName = readText(object, QStringLiteral("display_name"));
    definition.unit = readText(object, QStringLiteral("unit"));
    // A missing default or limit reads as 0.0 here, whatever value the struct starts with.
    definition.defaultValue = jsonToDouble(object.value(QStringLiteral("default_value")));
    definition.minValue = jsonToDouble(object.value(QStringLiteral("min_value")));
    definition.maxValue = jsonToDouble(object.value(QStringLiteral("max_value")));
    definition.description = readText(object, QStringLiteral("description"));
    return definition;
}

QJsonObject channelDefinitionToJson(const TChannelDefinition& definition)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), definition.name);
    object.insert(QStringLiteral("display_name"), definition.displayName);
    object.insert(QStringLiteral("unit"), definition.unit);
    object.insert(QStringLiteral("description"), definition.description);
    object.insert(QStringLiteral("is_intermediate"), definition.isIntermediate);
    return object;
}

TChannelDefinition channelDefinitionFromJson(const QJsonObject& object)
{
    TChannelDefinition definition;
    definition.name = readText(object, QStringLiteral("name"));
    definition.displayName = readText(object, QStringLiteral("display_name"));
    definition.unit = readText(object, QStringLiteral("unit"));
    definition.description = readText(object, QStringLiteral("description"));
    // Without the member, a channel counts as an ordinary output, not an intermediate one.
    definition.isIntermediate = readBool(object, QStringLiteral("is_intermediate"), false);
    return definition;
}

} // namespace

QJsonObject ContractJson::timeRangeToJson(const TTimeRange& range)
{
    QJsonObject json;
    // The bounds are written even when full_range is true; a bound that is not finite becomes
    // null.
    json.insert(QStringLiteral("start_ms"), plainDouble(range.startMs));
    json.insert(QStringLiteral("end_ms"), plainDouble(range.endMs));
    json.insert(QStringLiteral("full_range"), range.fullRange);
    return json;
}

TTimeRange ContractJson::timeRangeFromJson(const QJsonObject& json)
{
    TTimeRange range;
    // This case must come before the reads below, which would turn an empty object into the window
    // 0 to 0 with fullRange false.
    if (json.isEmpty())
        return range; // the whole series
    range.startMs = readPlain(json, QStringLiteral("start_ms"));
    range.endMs = readPlain(json, QStringLiteral("end_ms"));
    // Giving any member at all makes the range a window unless full_range says true: {"start_ms":
    // 100, "end_ms": 200} selects 100 to 200. A missing bound reads as 0.
    range.fullRange = readBool(json, QStringLiteral("full_range"), false);
    return range;
}

QJsonObject ContractJson::pointToJson(const TPoint& point)
{
    QJsonObject json;
    // Written with jsonDouble, so a coordinate that is NaN or infinite survives the round trip.
    json.insert(QStringLiteral("x"), jsonDouble(point.x));
    json.insert(QStringLiteral("y"), jsonDouble(point.y));
    return json;
}

TPoint ContractJson::pointFromJson(const QJsonObject& json)
{
    TPoint point;
    point.x = jsonToDouble(json.value(QStringLiteral("x")));
    point.y = jsonToDouble(json.value(QStringLiteral("y")));
    return point;
}

// Sends the samples as two parallel arrays, not as pairs; a missing sample keeps its place as
// "NaN" in the values.
QJsonObject ContractJson::seriesToJson(const TSeries& series)
{
    QJsonObject json;
    json.insert(QStringLiteral("time_stamps_ms"), doublesToJson(series.timeStampsMs));
    json.insert(QStringLiteral("values"), doublesToJson(series.values));
    json.insert(QStringLiteral("unit"), series.unit);
    return json;
}

TSeries ContractJson::seriesFromJson(const QJsonObject& json)
{
    TSeries series;
    // The two arrays are read independently and their lengths are not compared here, so code that
    // needs them equal has to check that itself.
    series.timeStampsMs = doublesFromJson(json.value(QStringLiteral("time_stamps_ms")));
    series.values = doublesFromJson(json.value(QStringLiteral("values")));
    series.unit = readText(json, QStringLiteral("unit"));
    return series;
}

namespace {

// Accepts just the forms that jsonToDouble converts. The two must change together: a form accepted
// here but unknown there would pass the check and then read as 0.0.
bool isValueJson(const QJsonValue& value)
{
    if (value.isDouble())
        return true;
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return text == NAN_TEXT || text == POS_INF_TEXT || text == NEG_INF_TEXT;
}

// Names the JSON type for the message in valuesProblem. Numbers need no case, since isValueJson
// has accepted them before this is called.
QString kindOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("布尔值");
    case QJsonValue::String: return QStringLiteral("文本");
    case QJsonValue::Array: return QStringLiteral("数组");
    case QJsonValue::Object: return QStringLiteral("对象");
    default: return QStringLiteral("未知类型");
    }
}

// Returns empty text when the member can be read as samples, otherwise a message about the first
// thing found wrong.
QString valuesProblem(const QJsonObject& json, const QString& key)
{
    // A missing member is no problem, since it reads as an empty list; a member that is present
    // but null is reported as not being an array.
    if (!json.contains(key))
        return QString();
    const QJsonValue member = json.value(key);
    if (!member.isArray())
        return QStringLiteral("%1 须为数组").arg(key);
    const QJsonArray array = member.toArray();
    // Stops at the first bad element and names its index from 0: for "values": [1, null] the
    // message speaks of values[1] and gives null as its kind.
    for (int i = 0; i < array.size(); ++i) {
        if (!isValueJson(array.at(i)))
            return QStringLiteral("%1[%2] 不是数值（%3）；缺失的采样请写 \"NaN\"").arg(key).arg(i).arg(kindOf(array.at(i)));
    }
    return QString();
}

} // namespace

QString ContractJson::seriesJsonProblem(const QJsonObject& json)
{
    // The time stamps are checked first, and the values only when those are in order, so one call
    // reports a single problem even if both arrays are bad.
    const QString times = valuesProblem(json, QStringLiteral("time_stamps_ms"));
    return times.isEmpty() ? valuesProblem(json, QStringLiteral("values")) : times;
}

QString ContractJson::seriesMapJsonProblem(const QJsonObject& json)
{
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        // A member that is no object has to be reported here, because seriesMapFromJson leaves it
        // out without a word.
        const QString problem = it.value().isObject() ? seriesJsonProblem(it.value().toObject())
                                                      : QStringLiteral("须为序列对象");
        // Both texts are passed to one arg() call, which fills the places in a single pass; in
        // chained calls, a "%2" inside a key from the input would be replaced as well.
        if (!problem.isEmpty())
            return QStringLiteral("%1: %2").arg(it.key(), problem);
    }
    return QString();
}

QJsonObject ContractJson::seriesMapToJson(const QMap<QString, TSeries>& map)
{
    return mapToJson(map, &ContractJson::seriesToJson);
}

QMap<QString, TSeries> ContractJson::seriesMapFromJson(const QJsonObject& json)
{
    // A member that is no object is left out, so its name counts as missing and not as an empty
    // series. An object without samples stays in as an empty series.
    return mapFromJson<TSeries>(json, [](const QJsonValue& value, TSeries* series) {
        if (value.isObject())
            *series = seriesFromJson(value.toObject());
        return value.isObject();
    });
}

// The figures are written even when valid is false, so a reader has to look at valid before using
// them.
QJsonObject ContractJson::statsToJson(const TStats& stats)
{
    QJsonObject json;
    json.insert(QStringLiteral("min"), jsonDouble(stats.min));
    json.insert(QStringLiteral("max"), jsonDouble(stats.max));
    json.insert(QStringLiteral("mean"), jsonDouble(stats.mean));
    json.insert(QStringLiteral("std_dev"), jsonDouble(stats.stdDev));
    json.insert(QStringLiteral("rms"), jsonDouble(stats.rms));
    json.insert(QStringLiteral("peak_to_peak"), jsonDouble(stats.peakToPeak));
    json.insert(QStringLiteral("valid_count"), stats.validCount);
    json.insert(QStringLiteral("total_count"), stats.totalCount);
    json.insert(QStringLiteral("valid"), stats.valid);
    return json;
}

TStats ContractJson::statsFromJson(const QJsonObject& json)
{
    TStats stats;
    stats.min = jsonToDouble(json.value(QStringLiteral("min")));
    stats.max = jsonToDouble(json.value(QStringLiteral("max")));
    stats.mean = jsonToDouble(json.value(QStringLiteral("mean")));
    stats.stdDev = jsonToDouble(json.value(QStringLiteral("std_dev")));
    stats.rms = jsonToDouble(json.value(QStringLiteral("rms")));
    stats.peakToPeak = jsonToDouble(json.value(QStringLiteral("peak_to_peak")));
    // A count that is fractional or too large for int reads as 0.
    stats.validCount = readInt(json, QStringLiteral("valid_count"), 0);
    stats.totalCount = readInt(json, QStringLiteral("total_count"), 0);
    // Defaults to false, so an empty object reads as the failed result that IAnalysisService
    // describes.
    stats.valid = readBool(json, QStringLiteral("valid"), false);
    return stats;
}

QJsonObject ContractJson::measurementToJson(const TMeasurement& measurement)
{
    QJsonObject json;
    // These four may be NaN or infinite and keep that value, in contrast to the settings that go
    // through plainDouble.
    json.insert(QStringLiteral("delta_x"), jsonDouble(measurement.deltaX));
    json.insert(QStringLiteral("delta_y"), jsonDouble(measurement.deltaY));
    json.insert(QStringLiteral("k"), jsonDouble(measurement.k));
    json.insert(QStringLiteral("b"), jsonDouble(measurement.b));
    json.insert(QStringLiteral("valid"), measurement.valid);
    return json;
}

TMeasurement ContractJson::measurementFromJson(const QJsonObject& json)
{
    TMeasurement measurement;
    measurement.deltaX = jsonToDouble(json.value(QStringLiteral("delta_x")));
    measurement.deltaY = jsonToDouble(json.value(QStringLiteral("delta_y")));
    measurement.k = jsonToDouble(json.value(QStringLiteral("k")));
    measurement.b = jsonToDouble(json.value(QStringLiteral("b")));
    // Numbers that are missing read as 0.0, so only this flag tells a real zero from an absent
    // result; it must be sent as a JSON true.
    measurement.valid = readBool(json, QStringLiteral("valid"), false);
    return measurement;
}

QJsonObject ContractJson::variantMapToJson(const QMap<QString, QVariant>& map)
{
    // Values here bypass jsonDouble: a NaN inside a variant gets no text form and does not survive
    // being written out as JSON text. Types without a JSON counterpart change as well, so a date
    // comes back as text.
    return mapToJson(map, &QJsonValue::fromVariant);
}

QMap<QString, QVariant> ContractJson::jsonToVariantMap(const QJsonObject& json)
{
    return mapFromJson<QVariant>(json, [](const QJsonValue& value, QVariant* variant) {
        *variant = value.toVariant();
        // Each member is kept, null ones included; nested objects and arrays become variant maps
        // and lists.
        return true;
    });
}

QJsonObject ContractJson::datasetInfoToJson(const TDatasetInfo& info)
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), info.id);
    json.insert(QStringLiteral("source"), info.source);
    json.insert(QStringLiteral("format"), info.format);
    json.insert(QStringLiteral("start_time"), dateTimeToJson(info.startTime));
    // A sample rate that is not finite is sent as null and comes back as 0.0.
    json.insert(QStringLiteral("sample_rate"), plainDouble(info.sampleRate));
    json.insert(QStringLiteral("channel_count"), info.channelCount);
    // Sent as a double, which holds whole numbers exactly up to 2^53 (9007199254740992); a larger
    // count may be rounded.
    json.insert(QStringLiteral("point_count"), double(info.pointCount));
    json.insert(QStringLiteral("metadata"), variantMapToJson(info.metadata));
    return json;
}

TDatasetInfo ContractJson::datasetInfoFromJson(const QJsonObject& json)
{
    TDatasetInfo info;
    info.id = readText(json, QStringLiteral("id"));
    info.source = readText(json, QStringLiteral("source"));
    info.format = readText(json, QStringLiteral("format"));
    info.startTime = dateTimeFromJson(readText(json, QStringLiteral("start_time")));
    info.sampleRate = readPlain(json, QStringLiteral("sample_rate"));
    info.channelCount = readInt(json, QStringLiteral("channel_count"), 0);
    // Read with readCount64, since a point count may exceed the int range that readInt accepts.
    info.pointCount = readCount64(json, QStringLiteral("point_count"));
    info.metadata = variantMapMember(json, QStringLiteral("metadata"));
    return info;
}

QJsonObject ContractJson::channelInfoToJson(const TChannelInfo& info)
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), info.name);
    json.insert(QStringLiteral("unit"), info.unit);
    json.insert(QStringLiteral("data_type"), info.dataType);
    json.insert(QStringLiteral("metadata"), variantMapToJson(info.metadata));
    return json;
}

TChannelInfo ContractJson::channelInfoFromJson(const QJsonObject& json)
{
    TChannelInfo info;
    info.name = readText(json, QStringLiteral("name"));
    info.unit = readText(json, QStringLiteral("unit"));
    info.dataType = readText(json, QStringLiteral("data_type"));
    // A missing or mistyped metadata member gives an empty map, so channels sent without metadata
    // read normally.
    info.metadata = variantMapMember(json, QStringLiteral("metadata"));
    return info;
}

QJsonObject ContractJson::loadOptionsToJson(const TLoadOptions& options)
{
    QJsonObject json;
    json.insert(QStringLiteral("metadata_only"), options.metadataOnly);
    json.insert(QStringLiteral("raw_data_only"), options.rawDataOnly);
    // Left out when empty; variantMapMember reads the missing member as an empty map, so the round
    // trip gives the same options.
    if (!options.extra.isEmpty())
        json.insert(QStringLiteral("extra"), variantMapToJson(options.extra));
    return json;
}

TLoadOptions ContractJson::loadOptionsFromJson(const QJsonObject& json)
{
    TLoadOptions options;
    // With both flags defaulting to false, an empty object asks for a load without either
    // restriction.
    options.metadataOnly = readBool(json, QStringLiteral("metadata_only"), false);
    options.rawDataOnly = readBool(json, QStringLiteral("raw_data_only"), false);
    options.extra = variantMapMember(json, QStringLiteral("extra"));
    return options;
}

QJsonObject ContractJson::parametersToJson(const QMap<QString, double>& params)
{
    // jsonDouble lets a NaN or infinite parameter arrive as such, so the receiving side can still
    // find it with firstNonFinite and refuse it by name.
    return mapToJson(params, jsonDouble);
}

QMap<QString, double> ContractJson::parametersFromJson(const QJsonObject& json)
{
    // A value that is no number keeps its key and becomes 0.0: {"gain": "2"} gives gain 0.0. The
    // parameter then counts as present, so it does not take its default.
    return mapFromJson<double>(json, [](const QJsonValue& value, double* number) {
        *number = jsonToDouble(value);
        return true;
    });
}

QJsonObject ContractJson::derivedConfigToJson(const TDerivedChannelConfig& config)
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), config.name);
    json.insert(QStringLiteral("unit"), config.unit);
    json.insert(QStringLiteral("type"), config.type);
    json.insert(QStringLiteral("expression"), config.expression);
    // Maps each input name to the name of a channel; the lambda is needed because mapToJson
    // expects a callable that returns the JSON value.
    json.insert(QStringLiteral("input_mappings"),
                mapToJson(config.inputMappings, [](const QString& channel) { return QJsonValue(channel); }));
    json.insert(QStringLiteral("parameters"), parametersToJson(config.parameters));
    json.insert(QStringLiteral("algorithm_id"), config.algorithmId);
    if (!config.extra.isEmpty())
        json.insert(QStringLiteral("extra"), variantMapToJson(config.extra));
    return json;
}

TDerivedChannelConfig ContractJson::derivedConfigFromJson(const QJsonObject& json)
{
    TDerivedChannelConfig config;
    config.name = readText(json, QStringLiteral("name"));
    config.unit = readText(json, QStringLiteral("unit"));
    config.type = readText(json, QStringLiteral("type"));
    config.expression = readText(json, QStringLiteral("expression"));
    config.inputMappings = mapFromJson<QString>(objectMember(json, QStringLiteral("input_mappings")),
                                                [](const QJsonValue& value, QString* channel) {
                                                    *channel = value.isString() ? value.toString() : QString();
                                                    // A mapping whose value is not text stays in with an
                                                    // empty channel name, so the input is still listed
                                                    // instead of vanishing from the configuration.
                                                    return true;
                                                });
    const QJsonValue parameters = json.value(QStringLiteral("parameters"));
    // Without an object here, the parameters stay as the struct was constructed.
    if (parameters.isObject())
        config.parameters = parametersFromJson(parameters.toObject());
    config.algorithmId = readText(json, QStringLiteral("algorithm_id"));
    config.extra = variantMapMember(json, QStringLiteral("extra"));
    return config;
}

QJsonObject ContractJson::algorithmResultToJson(const TAlgorithmResult& result)
{
    QJsonObject json;
    json.insert(QStringLiteral("success"), result.success);
    json.insert(QStringLiteral("error_message"), result.errorMessage);
    // Outputs are written whatever success says, and a failed result normally sends an empty
    // object here.
    json.insert(QStringLiteral("outputs"), seriesMapToJson(result.outputs));
    json.insert(QStringLiteral("extra"), variantMapToJson(result.extra));
    return json;
}

TAlgorithmResult ContractJson::algorithmResultFromJson(const QJsonObject& json)
{
    TAlgorithmResult result;
    // Defaults to false, so a reply without this member reads as a failure, possibly with an empty
    // message.
    result.success = readBool(json, QStringLiteral("success"), false);
    result.errorMessage = readText(json, QStringLiteral("error_message"));
    result.outputs = seriesMapFromJson(objectMember(json, QStringLiteral("outputs")));
    result.extra = variantMapMember(json, QStringLiteral("extra"));
    return result;
}

// The deploy mode comes from the caller and is written as a member of its own, beside whatever
// info.extra holds.
QJsonObject ContractJson::algorithmInfoToJson(const TAlgorithmInfo& info, const QString& deployMode)
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), info.id);
    json.insert(QStringLiteral("name"), info.name);
    json.insert(QStringLiteral("description"), info.description);
    json.insert(QStringLiteral("inputs"), stringListToJson(info.inputs));
    json.insert(QStringLiteral("outputs"), stringListToJson(info.outputs));
    json.insert(QStringLiteral("extra"), variantMapToJson(info.extra));
    json.insert(QStringLiteral("deploy_mode"), deployMode);

    // The lists of records are sent next to the plain name lists above; neither is derived from
    // the other here, so both must be filled in info.
    json.insert(QStringLiteral("input_requirements"), listToJson(info.inputRequirements, requirementToJson));
    json.insert(QStringLiteral("param_definitions"), listToJson(info.paramDefinitions, paramDefinitionToJson));
    json.insert(QStringLiteral("output_definitions"), listToJson(info.outputDefinitions, channelDefinitionToJson));
    return json;
}

TAlgorithmInfo ContractJson::algorithmInfoFromJson(const QJsonObject& json)
{
    TAlgorithmInfo info;
    info.id = readText(json, QStringLiteral("id"));
    info.name = readText(json, QStringLiteral("name"));
    info.description = readText(json, QStringLiteral("description"));
    info.inputs = stringListMember(json, QStringLiteral("inputs"));
    info.outputs = stringListMember(json, QStringLiteral("outputs"));
    info.extra = variantMapMember(json, QStringLiteral("extra"));
    const QString deployMode = readText(json, QStringLiteral("deploy_mode"));
    // The mode is handed on inside extra and replaces an entry of that name read just before,
    // which is why this runs after extra is set. An empty or missing mode adds nothing and leaves
    // such an entry alone.
    if (!deployMode.isEmpty())
        info.extra.insert(QStringLiteral("deploy_mode"), deployMode);

    // A missing list, or a member that is no array, reads as empty, so a description without these
    // details is still accepted.
    info.inputRequirements =
        listFromJson<TChannelRequirement>(arrayMember(json, QStringLiteral("input_requirements")), requirementFromJson);
    info.paramDefinitions =
        listFromJson<TParamDefinition>(arrayMember(json, QStringLiteral("param_definitions")), paramDefinitionFromJson);
    info.outputDefinitions =
        listFromJson<TChannelDefinition>(arrayMember(json, QStringLiteral("output_definitions")), channelDefinitionFromJson);
    return info;
}

QJsonObject ContractJson::exportConfigToJson(const TExportConfig& config)
{
    QJsonObject json;
    json.insert(QStringLiteral("format"), config.format);
    json.insert(QStringLiteral("file_path"), config.filePath);
    json.insert(QStringLiteral("channel_names"), stringListToJson(config.channelNames));
    // Nested as an object of its own, in the form that timeRangeFromJson reads.
    json.insert(QStringLiteral("time_range"), timeRangeToJson(config.timeRange));
    json.insert(QStringLiteral("downsample_step"), config.downsampleStep);
    json.insert(QStringLiteral("include_time_column"), config.includeTimeColumn);
    json.insert(QStringLiteral("time_unit"), config.timeUnit);
    if (!config.extra.isEmpty())
        json.insert(QStringLiteral("extra"), variantMapToJson(config.extra));
    return json;
}

TExportConfig ContractJson::exportConfigFromJson(const QJsonObject& json)
{
    TExportConfig config;
    // Passing the field's current value as the fallback keeps the struct's own default when the
    // member is missing. The file path has no such fallback and reads as empty.
    config.format = readText(json, QStringLiteral("format"), config.format);
    config.filePath = readText(json, QStringLiteral("file_path"));
    config.channelNames = stringListMember(json, QStringLiteral("channel_names"));
    const QJsonValue range = json.value(QStringLiteral("time_range"));
    // Both a missing range and an empty object leave the default range in place; any other object
    // is read as a window unless it sets full_range.
    if (range.isObject())
        config.timeRange = timeRangeFromJson(range.toObject());
    // A fractional step such as 2.5 keeps the default; whole numbers are taken as given, 0 and
    // negative ones included.
    config.downsampleStep = readInt(json, QStringLiteral("downsample_step"), config.downsampleStep);
    config.includeTimeColumn = readBool(json, QStringLiteral("include_time_column"), config.includeTimeColumn);
    config.timeUnit = readText(json, QStringLiteral("time_unit"), config.timeUnit);
    config.extra = variantMapMember(json, QStringLiteral("extra"));
    return config;
}

// Order and duplicates are kept, which matters where the position in the list has a meaning, such
// as the channels of an export.
QJsonArray ContractJson::stringListToJson(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

QStringList ContractJson::jsonToStringList(const QJsonArray& array)
{
    QStringList list;
    list.reserve(array.size());
    // An element that is not text becomes an empty string and keeps its place: ["a", 3, "b"] reads
    // as "a", "", "b".
    for (const QJsonValue& element : array)
        list.append(element.isString() ? element.toString() : QString());
    return list;
}
