/*
 * Holds the data analysis configurations of a project in one list, m_configs, and moves them
 * between memory, project JSON and single export files. New and imported records go through
 * append, which gives them an id and their dates; later edits find the record by id, change it,
 * stamp lastModified and then emit a signal. Most single-field setters share updateField, which
 * refuses a change that would leave an invalid record. Project loading replaces the whole list,
 * whereas an import adds one record to it. Failures are reported by false or an empty id.
 */
#include "acquisition/DataAnalysisConfig.h"

#include "JsonFile.h"
#include "JsonRead.h"

#include "acquisition/UuidGenerator.h"
#include "foundation/Logger.h"

#include <QJsonArray>

using namespace jsonread;

// ---- records ------------------------------------------------------------------------------

QJsonObject ComparisonDatasetRef::toJson() const
{
    QJsonObject json{{"name", name}, {"filePath", filePath}, {"type", type}};
    if (!projectName.isEmpty()) json.insert("projectName", projectName);
    if (!dataId.isEmpty()) json.insert("dataId", dataId);
    return json;
}

ComparisonDatasetRef ComparisonDatasetRef::fromJson(const QJsonObject& json)
{
    // The values are matched by position, so they must stay in the order that ComparisonDatasetRef
    // expects. All of them are texts, so a swap would go unnoticed by the compiler.
    return {text(json, "name"), text(json, "filePath"), text(json, "type"), text(json, "projectName"),
            text(json, "dataId")};
}

QJsonObject DataAnalysisConfig::toJson() const
{
    QJsonObject params, mappings, outs;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) params.insert(it.key(), it.value());
    for (auto it = inputMappings.constBegin(); it != inputMappings.constEnd(); ++it)
        mappings.insert(it.key(), it.value());
    for (auto it = outputs.constBegin(); it != outputs.constEnd(); ++it) outs.insert(it.key(), it.value());
    // An invalid date is written as empty text, which fromJson turns back into an invalid date.
    // Qt::ISODate stops at whole seconds, so a reloaded date can differ from the one in memory by
    // its milliseconds.
    QJsonObject json{
        {"id", id},
        {"name", name},
        {"algorithmId", algorithmId},
        {"outputPrefix", outputPrefix},
        {"parameters", params},
        {"inputMappings", mappings},
        {"outputs", outs},
        {"createdAt", createdAt.isValid() ? createdAt.toString(Qt::ISODate) : QString()},
        {"lastModified", lastModified.isValid() ? lastModified.toString(Qt::ISODate) : QString()},
    };
    // The comparison keys are written only when they hold something, so a plain algorithm
    // configuration carries none of them in its JSON.
    if (!comparisonDatasets.isEmpty()) {
        QJsonArray datasets;
        for (const ComparisonDatasetRef& d : comparisonDatasets) datasets.append(d.toJson());
        json.insert("comparisonDatasets", datasets);
    }
    if (!comparisonChannelFilter.isEmpty())
        json.insert("comparisonChannelFilter", QJsonArray::fromStringList(comparisonChannelFilter));
    if (!comparisonDisplayMode.isEmpty()) json.insert("comparisonDisplayMode", comparisonDisplayMode);
    return json;
}

DataAnalysisConfig DataAnalysisConfig::fromJson(const QJsonObject& json)
{
    DataAnalysisConfig c;
    c.id = text(json, "id");
    c.name = text(json, "name");
    c.algorithmId = text(json, "algorithmId");
    c.outputPrefix = text(json, "outputPrefix");
    const QJsonObject params = object(json, "parameters");
    // A value of the wrong JSON type does not reject the record: a parameter that is not a number
    // becomes 0.0, a mapping that is not text becomes empty and an output that is not a boolean
    // becomes false. The key is kept in each case.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) c.parameters.insert(it.key(), it.value().toDouble(0.0));
    const QJsonObject mappings = object(json, "inputMappings");
    for (auto it = mappings.constBegin(); it != mappings.constEnd(); ++it)
        c.inputMappings.insert(it.key(), it.value().toString());
    const QJsonObject outs = object(json, "outputs");
    for (auto it = outs.constBegin(); it != outs.constEnd(); ++it) c.outputs.insert(it.key(), it.value().toBool(false));
    c.createdAt = QDateTime::fromString(text(json, "createdAt"), Qt::ISODate);
    c.lastModified = QDateTime::fromString(text(json, "lastModified"), Qt::ISODate);
    // References without a name or a file path are dropped one by one. If this empties the list
    // and there is no algorithm either, the manager drops the whole record when loading.
    for (const QJsonValue& v : array(json, "comparisonDatasets")) {
        const ComparisonDatasetRef ref = ComparisonDatasetRef::fromJson(v.toObject());
        if (!ref.name.isEmpty() && !ref.filePath.isEmpty()) c.comparisonDatasets.append(ref);
    }
    for (const QJsonValue& v : array(json, "comparisonChannelFilter")) c.comparisonChannelFilter << v.toString();
    c.comparisonDisplayMode = text(json, "comparisonDisplayMode");
    return c;
}

// ---- manager ---------------------------------------------------------------------------------

namespace {
// Local time. Its ISO text carries no zone offset, so it is also read back as local time.
QDateTime now() { return QDateTime::currentDateTime(); }
} // namespace

DataAnalysisConfigManager::DataAnalysisConfigManager(QObject* parent) : QObject(parent)
{
    Logger::logDebug("DataAnalysisConfigManager created");
}

DataAnalysisConfigManager::~DataAnalysisConfigManager() { Logger::logDebug("DataAnalysisConfigManager destroyed"); }

QString DataAnalysisConfigManager::generateId() const { return UuidGenerator::generate(); }

// Common last step of both create methods and of the import. The parameter is a copy, so the id
// and dates it arrives with are overwritten here without touching the caller's record. The signal
// follows the insertion, so a directly connected slot can already fetch the record by its id. The
// returned id comes from the local copy and stays right even if a slot changes the list.
QString DataAnalysisConfigManager::append(DataAnalysisConfig config)
{
    config.id = generateId();
    config.createdAt = now();
    config.lastModified = config.createdAt;
    m_configs.append(config);
    emit configCreated(config.id);
    return config.id;
}

// Returns the new id, or an empty string when the name or the algorithm is missing. In that case
// nothing is stored and no signal is sent.
QString DataAnalysisConfigManager::createConfig(const QString& name, const QString& algorithmId)
{
    if (name.isEmpty()) {
        Logger::logWarning("Cannot create config: name is empty");
        return QString();
    }
    if (algorithmId.isEmpty()) {
        Logger::logWarning("Cannot create config: algorithmId is empty");
        return QString();
    }
    DataAnalysisConfig config;
    config.name = name;
    config.algorithmId = algorithmId;
    const QString id = append(config);
    Logger::logInfo(QStringLiteral("DataAnalysisConfig created: id=%1, name=%2, algorithm=%3").arg(id, name, algorithmId));
    return id;
}

QString DataAnalysisConfigManager::createComparisonConfig(const QString& name, const QList<ComparisonDatasetRef>& datasets,
                                                          const QStringList& channelFilter, const QString& displayMode)
{
    if (name.isEmpty()) {
        Logger::logWarning("Cannot create comparison config: name is empty");
        return QString();
    }
    if (datasets.isEmpty()) {
        Logger::logWarning("Cannot create comparison config: datasets is empty");
        return QString();
    }
    // No algorithm is set here: the data sets, checked above to be present, are what lets the
    // record survive the next load. An empty display mode is stored as "overlay", so a new
    // comparison starts with a definite mode.
    DataAnalysisConfig config;
    config.name = name;
    config.comparisonDatasets = datasets;
    config.comparisonChannelFilter = channelFilter;
    config.comparisonDisplayMode = displayMode.isEmpty() ? QStringLiteral("overlay") : displayMode;
    const QString id = append(config);
    Logger::logInfo(QStringLiteral("Comparison config created: id=%1, name=%2, datasets=%3, mode=%4")
                        .arg(id, name)
                        .arg(datasets.size())
                        .arg(config.comparisonDisplayMode));
    return id;
}

// Linear search that returns the first match, or -1 for an unknown id. The index holds only until
// the list changes, so callers look it up anew on each call rather than keep it.
int DataAnalysisConfigManager::findIndex(const QString& id) const
{
    for (int i = 0; i < m_configs.size(); ++i) {
        if (m_configs.at(i).id == id) return i;
    }
    return -1;
}

// Hands out a copy, so editing the result changes nothing until it is passed to updateConfig. An
// unknown id gives a default-constructed record rather than an error.
DataAnalysisConfig DataAnalysisConfigManager::getConfig(const QString& id) const
{
    const int index = findIndex(id);
    return index >= 0 ? m_configs.at(index) : DataAnalysisConfig();
}

QList<DataAnalysisConfig> DataAnalysisConfigManager::allComparisonConfigs() const
{
    QList<DataAnalysisConfig> result;
    for (const DataAnalysisConfig& c : m_configs) {
        if (c.isComparison()) result.append(c);
    }
    return result;
}

// Shared path of the single-field setters: find the record, apply the change to a copy, check it,
// then store and announce it. A null notFoundLog makes an unknown id fail silently; otherwise the
// text needs a %1 for the id. The callback runs before this returns, which is why the setters may
// capture their arguments by reference.
template <typename Change>
bool DataAnalysisConfigManager::updateField(const QString& id, const char* notFoundLog, Change change)
{
    const int index = findIndex(id);
    if (index < 0) {
        if (notFoundLog) Logger::logWarning(QString::fromLatin1(notFoundLog).arg(id));
        return false;
    }
    // Working on a copy means that a refused change leaves the stored record and its lastModified
    // as they were, and no signal is sent.
    DataAnalysisConfig changed = m_configs.at(index);
    change(changed);
    // Emptying the algorithm of a configuration without data sets (or the
    // data sets of one without an algorithm) leaves a record that the next
    // load drops: refused, as updateConfig refuses it.
    if (!changed.isValid()) {
        Logger::logWarning(
            QStringLiteral("Cannot update config: algorithmId and comparisonDatasets are empty: %1").arg(id));
        return false;
    }
    // Reached even when the new value equals the old one, so such a call also moves the date and
    // emits configUpdated.
    changed.lastModified = now();
    m_configs[index] = changed;
    emit configUpdated(id);
    return true;
}

bool DataAnalysisConfigManager::updateOutputPrefix(const QString& id, const QString& prefix)
{
    return updateField(id, nullptr, [&](DataAnalysisConfig& c) { c.outputPrefix = prefix; });
}

bool DataAnalysisConfigManager::updateAlgorithmId(const QString& id, const QString& algorithmId)
{
    return updateField(id, nullptr, [&](DataAnalysisConfig& c) { c.algorithmId = algorithmId; });
}

bool DataAnalysisConfigManager::updateComparisonDisplayMode(const QString& id, const QString& mode)
{
    return updateField(id, "Cannot update comparison display mode: id not found: %1",
                       [&](DataAnalysisConfig& c) { c.comparisonDisplayMode = mode; });
}

bool DataAnalysisConfigManager::updateComparisonDatasets(const QString& id, const QList<ComparisonDatasetRef>& datasets)
{
    return updateField(id, "Cannot update comparison datasets: id not found: %1",
                       [&](DataAnalysisConfig& c) { c.comparisonDatasets = datasets; });
}

bool DataAnalysisConfigManager::updateComparisonChannelFilter(const QString& id, const QStringList& channels)
{
    return updateField(id, "Cannot update comparison channel filter: id not found: %1",
                       [&](DataAnalysisConfig& c) { c.comparisonChannelFilter = channels; });
}

bool DataAnalysisConfigManager::updateOutputs(const QString& id, const QMap<QString, bool>& outputs)
{
    return updateField(id, nullptr, [&](DataAnalysisConfig& c) { c.outputs = outputs; });
}

bool DataAnalysisConfigManager::updateParameters(const QString& id, const QMap<QString, double>& parameters)
{
    // Replaces the whole map. Entries missing from the new map are lost, so a caller changing one
    // parameter has to pass the others too; updateOutputs and updateInputMappings work the same
    // way.
    return updateField(id, nullptr, [&](DataAnalysisConfig& c) { c.parameters = parameters; });
}

bool DataAnalysisConfigManager::updateInputMappings(const QString& id, const QMap<QString, QString>& mappings)
{
    return updateField(id, nullptr, [&](DataAnalysisConfig& c) { c.inputMappings = mappings; });
}

// Does not go through updateField: an empty name is refused first, and success is announced by
// configRenamed instead of configUpdated. A listener that shows names therefore needs both
// signals, because updateConfig can change the name as well.
bool DataAnalysisConfigManager::renameConfig(const QString& id, const QString& newName)
{
    if (newName.isEmpty()) {
        Logger::logWarning("Cannot rename config: new name is empty");
        return false;
    }
    const int index = findIndex(id);
    if (index < 0) {
        Logger::logWarning(QStringLiteral("Cannot rename config: id not found: %1").arg(id));
        return false;
    }
    m_configs[index].name = newName;
    m_configs[index].lastModified = now();
    emit configRenamed(id, newName);
    Logger::logInfo(QStringLiteral("DataAnalysisConfig renamed: %1 -> %2").arg(id, newName));
    return true;
}

bool DataAnalysisConfigManager::updateConfig(const QString& id, const DataAnalysisConfig& config)
{
    const int index = findIndex(id);
    if (index < 0) {
        Logger::logWarning(QStringLiteral("Cannot update config: id not found: %1").arg(id));
        return false;
    }
    // A record without an algorithm and without data sets would be dropped
    // silently by the next load of the project.
    if (config.algorithmId.isEmpty() && config.comparisonDatasets.isEmpty()) {
        Logger::logWarning(QStringLiteral("Cannot update config: algorithmId and comparisonDatasets are empty: %1").arg(id));
        return false;
    }
    DataAnalysisConfig& stored = m_configs[index];
    // Saved before the assignment below overwrites it. The id and createdAt inside the passed
    // record are ignored: the stored record keeps its own, so its identity and age survive a full
    // replacement.
    const QDateTime created = stored.createdAt;
    stored = config;
    stored.id = id;
    stored.createdAt = created;
    stored.lastModified = now();
    // Comes after the last use of the reference "stored", since a slot that adds or removes
    // records could leave that reference dangling.
    emit configUpdated(id);
    Logger::logInfo(QStringLiteral("DataAnalysisConfig updated: %1").arg(id));
    return true;
}

bool DataAnalysisConfigManager::deleteConfig(const QString& id)
{
    const int index = findIndex(id);
    if (index < 0) {
        Logger::logWarning(QStringLiteral("Cannot delete config: id not found: %1").arg(id));
        return false;
    }
    // Removed before the signal, so a slot that asks getConfig for this id already gets a default
    // record.
    m_configs.removeAt(index);
    emit configDeleted(id);
    Logger::logInfo(QStringLiteral("DataAnalysisConfig deleted: %1").arg(id));
    return true;
}

QJsonObject DataAnalysisConfigManager::toJson() const
{
    QJsonArray configs;
    for (const DataAnalysisConfig& c : m_configs) configs.append(c.toJson());
    return QJsonObject{{"configs", configs}};
}

// Replaces the current list, even with an empty one when "configs" holds nothing. Ids and dates
// are kept as stored, unlike in an import, and no signal is emitted per record, so a view has to
// refresh itself after a load. Invalid records are skipped, the logged number counts those kept,
// and the result is true in either case.
bool DataAnalysisConfigManager::fromJson(const QJsonObject& json)
{
    m_configs.clear();
    for (const QJsonValue& v : array(json, "configs")) {
        const DataAnalysisConfig config = DataAnalysisConfig::fromJson(v.toObject());
        if (config.isValid()) m_configs.append(config);
    }
    Logger::logInfo(QStringLiteral("DataAnalysisConfigManager loaded %1 configs from JSON").arg(m_configs.size()));
    return true;
}

bool DataAnalysisConfigManager::exportConfigToFile(const QString& id, const QString& filePath,
                                                   const userfile::Leave& leave, userfile::Result* written) const
{
    const int index = findIndex(id);
    if (index < 0) {
        Logger::logWarning(QStringLiteral("Cannot export config: id not found: %1").arg(id));
        return false;
    }
    if (filePath.isEmpty()) {
        Logger::logWarning("Cannot export config: file path is empty");
        return false;
    }
    // The record sits inside an envelope whose type lets importConfigFromFile tell such a file
    // from other JSON.
    const QJsonObject envelope{{"type", QLatin1String(EXPORT_TYPE)},
                               {"version", QLatin1String(EXPORT_VERSION)},
                               {"config", m_configs.at(index).toJson()}};
    const userfile::Result result = jsonfile::writeIndented(filePath, envelope, leave);
    // Filled for a successful and for a failed write, but left untouched when the id or path check
    // above returns early. The pointer may be null.
    if (written) *written = result;
    if (!result.ok()) {
        Logger::logWarning(QStringLiteral("Cannot export config: %1").arg(result.describe()));
        return false;
    }
    Logger::logInfo(QStringLiteral("DataAnalysisConfig exported: id=%1 -> %2").arg(id, filePath));
    return true;
}

QString DataAnalysisConfigManager::importConfigFromFile(const QString& filePath)
{
    if (filePath.isEmpty()) {
        Logger::logWarning("Cannot import config: file path is empty");
        return QString();
    }
    QJsonObject envelope;
    QString detail;
    // The envelope is used only after Ok; the other results log their cause and return an empty
    // id.
    switch (jsonfile::readObject(filePath, envelope, &detail)) {
    case jsonfile::ReadResult::Ok: break;
    case jsonfile::ReadResult::OpenFailed:
        Logger::logWarning(QStringLiteral("Cannot import config: cannot open file: %1").arg(filePath));
        return QString();
    case jsonfile::ReadResult::NotJsonObject:
        Logger::logWarning(QStringLiteral("Cannot import config: invalid JSON in %1: %2").arg(filePath, detail));
        return QString();
    }
    const QString type = text(envelope, "type");
    if (type != QLatin1String(EXPORT_TYPE)) {
        Logger::logWarning(
            QStringLiteral("Cannot import config: type mismatch (expected 'kelta_data_analysis_config', got '%1')").arg(type));
        return QString();
    }
    DataAnalysisConfig config = DataAnalysisConfig::fromJson(object(envelope, "config"));
    if (!config.isValid()) {
        Logger::logWarning("Cannot import config: config is invalid (id or algorithmId empty)");
        return QString();
    }
    // Using append instead of createConfig keeps all imported fields, but gives a fresh id and new
    // dates. Importing the same file twice thus adds two separate records, and configCreated is
    // emitted for each.
    const QString id = append(config);
    Logger::logInfo(QStringLiteral("DataAnalysisConfig imported from %1: new id=%2, name=%3, algorithm=%4")
                        .arg(filePath, id, config.name, config.algorithmId));
    return id;
}
