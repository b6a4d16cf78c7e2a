#pragma once

// The value records of the analysis contract: what every operation of
// IAnalysisService takes and returns, what crosses the REST API in the JSON
// form of ContractJson, and how analysis plug-ins describe themselves.
// Plain values with the defaults below; copies are cheap (Qt's containers
// share their data until written) and may travel to other threads.
// An empty text means "not given".

#include "data/AnalysisRecords.h" // TDatasetInfo, TChannelInfo, TChannel

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

// The handle of a data set held by one service: a UUID text without braces.
// Empty: no data set. Valid only with the service that issued it.
struct TDataHandle {
    QString id;
};

// A window on the time axis. fullRange: the whole series, bounds ignored;
// otherwise the samples with startMs <= t <= endMs.
struct TTimeRange {
    double startMs = 0.0;
    double endMs = 0.0;
    bool fullRange = true;
};

struct TPoint {
    double x = 0.0; // ms
    double y = 0.0;
};

// One sampled signal. Producers make both vectors the same length; readers
// do not rely on it.
struct TSeries {
    QVector<double> timeStampsMs; // ascending
    QVector<double> values;
    QString unit;
};

// Statistics over the finite samples of a window. valid false: no finite
// sample, and every figure is 0.
struct TStats {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double stdDev = 0.0;
    double rms = 0.0;
    double peakToPeak = 0.0;
    int validCount = 0; // finite samples counted
    int totalCount = 0; // samples in the window
    bool valid = false;
};

// The straight line through two points.
struct TMeasurement {
    double deltaX = 0.0;
    double deltaY = 0.0;
    double k = 0.0; // slope
    double b = 0.0; // intercept
    bool valid = false;
};

struct TLoadOptions {
    bool metadataOnly = false;
    bool rawDataOnly = false;
    QVariantMap extra;
};

struct TExportConfig {
    QString format = QStringLiteral("csv");
    QString filePath;
    QStringList channelNames; // empty: every channel
    TTimeRange timeRange;
    int downsampleStep = 1;
    bool includeTimeColumn = true;
    QString timeUnit = QStringLiteral("ms"); // header label only
    QVariantMap extra;
};

// A channel computed from other channels of a data set. Keys of
// inputMappings that begin with "_" carry options ("_output_field").
struct TDerivedChannelConfig {
    QString name;
    QString unit;
    QString type; // "formula" or "algorithm"
    QString expression;
    QMap<QString, QString> inputMappings; // variable or input name -> channel name
    QMap<QString, double> parameters;
    QString algorithmId;
    QVariantMap extra;
};

struct TChannelRequirement {
    QString name;
    QString unit;
    bool required = true;
    QString description;
};

struct TParamDefinition {
    QString name;
    QString displayName;
    QString unit;
    double defaultValue = 0.0;
    double minValue = -1e18;
    double maxValue = 1e18;
    QString description;
};

struct TChannelDefinition {
    QString name;
    QString displayName;
    QString unit;
    QString description;
    bool isIntermediate = false;
};

struct TAlgorithmInfo {
    QString id;
    QString name;
    QString description;
    QStringList inputs;
    QStringList outputs;
    QVariantMap extra; // "deploy_mode", "sources", ... (free-form)
    QList<TChannelRequirement> inputRequirements;
    QList<TParamDefinition> paramDefinitions;
    QList<TChannelDefinition> outputDefinitions;
};

struct TAlgorithmResult {
    bool success = false;
    QString errorMessage;
    QMap<QString, TSeries> outputs;
    QVariantMap extra;
};

// A failed run: success false, the reason, no outputs, an empty extra map.
TAlgorithmResult failedAlgorithmResult(const QString& errorMessage);

// Parameters of formulas, derived channels and algorithm runs must be finite
// numbers: a NaN or an infinity has no meaning as a setting, and a JSON
// writer would turn it into null (and a reader into 0). Every implementation
// refuses such a map with the same message.
namespace AnalysisParameters {

// The name of the first parameter (in key order) that is not finite, or an
// empty text when all are finite.
QString firstNonFinite(const QMap<QString, double>& params);

// "Parameter '<name>' is not a finite number".
QString nonFiniteMessage(const QString& name);

} // namespace AnalysisParameters
