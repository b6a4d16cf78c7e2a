#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The JSON form of the analysis records: the body format of the REST API,
// one writer and one reader per record, used on both sides of the wire.
// Member names are snake case ("time_stamps_ms", "full_range").
//
// Encoding rules:
// - Values (series, points, statistics, measurements, parameter definitions,
//   parameters): a finite number as a JSON number; NaN, +inf and -inf as the
//   texts "NaN", "+Inf" and "-Inf". A reader takes exactly those texts back;
//   any other text, null, a boolean, an array or an object reads as 0.
// - Plain numbers (time ranges, the sample rate): a JSON number; a value
//   that is not finite is written as null and reads as the default.
// - Integers are read only when whole and within 32 bits; else the default.
// - Date-times: ISO 8601 to the whole second ("Z" or the offset; none for
//   local time), empty for an invalid one.
// - Readers never fail: a missing member or one of the wrong type gives the
//   record's default. Checking for required content is the caller's work.
//
// Stateless; every function may run on any thread.
class ContractJson {
public:
    static QJsonObject timeRangeToJson(const TTimeRange& range);
    static TTimeRange timeRangeFromJson(const QJsonObject& json);

    static QJsonObject pointToJson(const TPoint& point);
    static TPoint pointFromJson(const QJsonObject& json);

    static QJsonObject seriesToJson(const TSeries& series);
    static TSeries seriesFromJson(const QJsonObject& json);
    // What keeps a series from being read as it was meant: "time_stamps_ms"
    // or "values" that is not an array, or an element that is neither a
    // number nor one of the three value texts (a null among them: a missing
    // sample is written "NaN"). Empty when there is nothing. The reader
    // would take such an element as 0, a sample nobody measured; a receiver
    // that must not guess asks this first.
    static QString seriesJsonProblem(const QJsonObject& json);
    // The same for every member of a map of series (a member that is no
    // object included), named by its key.
    static QString seriesMapJsonProblem(const QJsonObject& json);

    static QJsonObject seriesMapToJson(const QMap<QString, TSeries>& map);
    static QMap<QString, TSeries> seriesMapFromJson(const QJsonObject& json);

    static QJsonObject statsToJson(const TStats& stats);
    static TStats statsFromJson(const QJsonObject& json);

    static QJsonObject measurementToJson(const TMeasurement& measurement);
    static TMeasurement measurementFromJson(const QJsonObject& json);

    static QJsonObject variantMapToJson(const QMap<QString, QVariant>& map);
    static QMap<QString, QVariant> jsonToVariantMap(const QJsonObject& json);

    static QJsonObject datasetInfoToJson(const TDatasetInfo& info);
    static TDatasetInfo datasetInfoFromJson(const QJsonObject& json);

    static QJsonObject channelInfoToJson(const TChannelInfo& info);
    static TChannelInfo channelInfoFromJson(const QJsonObject& json);

    static QJsonObject loadOptionsToJson(const TLoadOptions& options);
    static TLoadOptions loadOptionsFromJson(const QJsonObject& json);

    static QJsonObject derivedConfigToJson(const TDerivedChannelConfig& config);
    static TDerivedChannelConfig derivedConfigFromJson(const QJsonObject& json);

    static QJsonObject algorithmResultToJson(const TAlgorithmResult& result);
    static TAlgorithmResult algorithmResultFromJson(const QJsonObject& json);

    // deployMode is written beside the record as "deploy_mode" (also when
    // empty); a reader keeps a non-empty one in extra["deploy_mode"].
    static QJsonObject algorithmInfoToJson(const TAlgorithmInfo& info, const QString& deployMode);
    static TAlgorithmInfo algorithmInfoFromJson(const QJsonObject& json);

    static QJsonObject exportConfigToJson(const TExportConfig& config);
    static TExportConfig exportConfigFromJson(const QJsonObject& json);

    static QJsonArray stringListToJson(const QStringList& list);
    static QStringList jsonToStringList(const QJsonArray& array);

    // A parameter map (derived-channel "parameters", the "params" of runs and
    // formulas) with its values guarded, so that a NaN or an infinity arrives
    // as itself and is refused by the service instead of arriving as 0. A
    // member that is neither a number nor one of the three texts reads as 0.
    static QJsonObject parametersToJson(const QMap<QString, double>& params);
    static QMap<QString, double> parametersFromJson(const QJsonObject& json);
};
