// The project file's JSON form: what saveToJson writes and loadFromJson reads.
#include "project/Project.h"

#include "foundation/Logger.h"
#include "project/IAcquisitionConfigManager.h"
#include "project/IDataAnalysisConfigManager.h"

#include <QFileInfo>
#include <QSet>
#include <QJsonValue>

namespace {
// Turns the project's members into one JSON object and back. Saving leaves the members unchanged
// and works out the ELF file names and references from the variables as it goes, so the written
// form can hold more than memory does. Loading reads a section only if its key is present, adding
// to some members and replacing others. The acquisition and data analysis managers convert their
// own sections, which are skipped while no manager is set.
QJsonArray mapsToArray(const QList<QVariantMap>& maps)
{
    QJsonArray array;
    for (const QVariantMap& map : maps) array.append(QJsonObject::fromVariantMap(map));
    return array;
}

// Lenient about its input: a value that is not an array gives an empty list, and an element that
// is not an object gives an empty map.
QList<QVariantMap> arrayToMaps(const QJsonValue& value)
{
    QList<QVariantMap> maps;
    for (const QJsonValue& element : value.toArray()) maps.append(element.toObject().toVariantMap());
    return maps;
}

// The fields copied for a stored watch row; iqConfig and elfFileName have their own rules in
// saveToJson. A new watch field has to be listed here to reach the file, while loading takes
// whatever keys it finds.
const char* const WATCH_KEYS[] = {"path", "symbolName", "paramName", "sourceType", "sourceInfo",
                                  "type", "color", "isSelected", "address"};
} // namespace

QString Project::elfFileNameOf(const QVariantMap& variable) const
{
    // Presence decides, not content: an elfFileName that is there but empty is returned empty,
    // without a look at fileName.
    if (variable.contains("elfFileName")) return variable.value("elfFileName").toString();
    // Only the last part of the path counts: "/build/app.elf" gives "app.elf".
    if (variable.contains("fileName")) return QFileInfo(variable.value("fileName").toString()).fileName();
    return QString();
}

// Names the ELF file for variables that carry none: the first key of the path mappings, else the
// first stored reference, else an empty string. The emptiness checks are needed because firstKey
// and first require a filled container.
QString Project::fallbackElfFileName() const
{
    if (!m_elfPathMappings.isEmpty()) return m_elfPathMappings.firstKey();
    if (!m_elfFileReferences.isEmpty()) return m_elfFileReferences.first().fileName;
    return QString();
}

// The references of the ELF files the variables use: stored records as they
// are, new files with a fresh fingerprint, in file-name order.
QJsonArray Project::elfReferencesForFile() const
{
    QMap<QString, TElfFileReference> candidates;
    for (const QVariantMap& variable : m_variables) {
        const QString name = elfFileNameOf(variable);
        // The first variable that uses a file name decides its path; later ones with the same name
        // are skipped, so each file is examined once per save.
        if (name.isEmpty() || candidates.contains(name)) continue;
        TElfFileReference ref;
        ref.fileName = name;
        ref.originalPath = variable.value("fileName").toString();
        // A mapped path serves only to find the file for the fingerprint. It is not copied into
        // the reference, whose originalPath stays empty in that case.
        const QString examined = ref.originalPath.isEmpty() ? m_elfPathMappings.value(name) : ref.originalPath;
        const QFileInfo info(examined);
        // If the file is not there, the reference is still kept with its name and path, just
        // without checksum, size and time.
        if (!examined.isEmpty() && info.isFile()) {
            ref.checksum = calculateElfChecksum(examined);
            ref.fileSize = info.size();
            ref.lastModified = info.lastModified();
        }
        candidates.insert(name, ref);
    }
    // Every stored reference of a file name in use (files of one name in
    // several folders each keep theirs), then the names without one.
    QJsonArray array;
    QSet<QString> recorded;
    for (const TElfFileReference& stored : m_elfFileReferences) {
        // A stored reference no variable uses is left out of the file but stays in
        // m_elfFileReferences.
        if (!candidates.contains(stored.fileName)) continue;
        array.append(stored.toJsonObject());
        recorded.insert(stored.fileName);
    }
    for (const TElfFileReference& ref : qAsConst(candidates)) {
        // The fresh fingerprint counts only here, for names without a stored record. With two
        // stored "app.elf" records and variables using "app.elf" and "boot.elf", the array holds
        // both stored records and then the new "boot.elf".
        if (!recorded.contains(ref.fileName)) array.append(ref.toJsonObject());
    }
    return array;
}

QJsonObject Project::saveToJson() const
{
    QJsonObject json;
    json.insert("name", m_name);
    json.insert("version", "1.0");
    if (!m_hardwareConfigRef.configId.isEmpty()) json.insert("hardwareConfig", m_hardwareConfigRef.toJson());
    if (!m_variableBindings.isEmpty()) {
        QJsonArray bindings;
        for (const VariableBinding& binding : m_variableBindings) bindings.append(binding.toJson());
        json.insert("variableBindings", bindings);
    }
    json.insert("elfFileReferences", elfReferencesForFile());
    QJsonObject mappings;
    for (auto it = m_elfPathMappings.constBegin(); it != m_elfPathMappings.constEnd(); ++it)
        mappings.insert(it.key(), it.value());
    json.insert("elfPathMappings", mappings);

    const QString fallback = fallbackElfFileName();
    QJsonArray variables;
    // Each variable is copied on purpose: the ELF name filled in below goes to the file and not
    // into m_variables.
    for (QVariantMap variable : m_variables) {
        const QString name = elfFileNameOf(variable);
        // A variable with only the fileName "/build/app.elf" is written with elfFileName
        // "app.elf". One with neither gets the fallback, and without a fallback it is written as
        // it is.
        if (!name.isEmpty()) variable.insert("elfFileName", name);
        else if (!fallback.isEmpty()) variable.insert("elfFileName", fallback);
        variables.append(QJsonObject::fromVariantMap(variable));
    }
    json.insert("variables", variables);

    QJsonArray watch;
    for (const QVariantMap& variable : m_watchVariables) {
        // A row the watch window shows for the session only is never stored.
        if (variable.value("temporary").toBool()) continue;
        QJsonObject object;
        for (const char* key : WATCH_KEYS) {
            const QVariant value = variable.value(key);
            // A field the row lacks is written as null, so the stored rows all have the same basic
            // keys.
            object.insert(key, value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue(QJsonValue::Null));
        }
        const QVariantMap iq = variable.value("iqConfig").toMap();
        // The iqConfig is stored only while enabled; the settings of a disabled one do not reach
        // the file.
        if (iq.value("enabled").toBool()) object.insert("iqConfig", QJsonObject::fromVariantMap(iq));
        // Watch rows use their own elfFileName or the fallback; the name is not derived from
        // fileName as it is for the project's variables.
        const QString elf = variable.value("elfFileName").toString();
        if (!elf.isEmpty()) object.insert("elfFileName", elf);
        else if (!fallback.isEmpty()) object.insert("elfFileName", fallback);
        watch.append(object);
    }
    json.insert("watchVariables", watch);
    json.insert("writeVariableGroups", mapsToArray(m_writeVariableGroups));
    if (!m_watchConfigs.isEmpty()) json.insert("watchConfigs", mapsToArray(m_watchConfigs));
    if (m_acquisitionConfigManager) json.insert("acquisitionConfig", m_acquisitionConfigManager->toJson());
    if (m_dataAnalysisConfigManager) json.insert("dataAnalysisConfigs", m_dataAnalysisConfigManager->toJson());
    json.insert("rawData", mapsToArray(m_dataNodes));
    QJsonArray sources;
    for (const SourceDataInfo& info : m_sourceDataList) sources.append(info.toJson());
    json.insert("sourceDataList", sources);
    json.insert("externalDataEntries", mapsToArray(m_externalDataEntries));
    json.insert("dataFolders", mapsToArray(m_dataFolders));
    json.insert("externalDataFolders", mapsToArray(m_externalDataFolders));
    if (!m_triggerConfigs.isEmpty()) json.insert("triggerConfigs", m_triggerConfigs);
    if (!m_triggerGroups.isEmpty()) json.insert("triggerGroups", m_triggerGroups);
    if (!m_multiVarConfig.isEmpty()) {
        QJsonArray rows;
        // Each row is expected to hold a map; any other value ends up as an empty object.
        for (const QVariant& row : m_multiVarConfig) rows.append(QJsonObject::fromVariantMap(row.toMap()));
        json.insert("multiVarConfig", rows);
    }
    return json;
}

// Meant for a project whose lists are still empty: ELF references, variables, watch variables and
// write groups are added to what is there, while most other sections replace it. A missing key
// leaves its member as it was. The name and version are not read here. Neither recordChange nor a
// rebuild of the C list is called, so the list has to be built afterwards, as updateVarList does.
void Project::loadFromJson(const QJsonObject& json)
{
    if (json.contains("hardwareConfig"))
        m_hardwareConfigRef = HardwareConfigReference::fromJson(json.value("hardwareConfig").toObject());
    if (json.contains("variableBindings")) {
        m_variableBindings.clear();
        for (const QJsonValue& element : json.value("variableBindings").toArray())
            m_variableBindings.append(VariableBinding::fromJson(element.toObject()));
        Logger::logDebug(QString("[Project] Loaded %1 variable bindings").arg(m_variableBindings.size()));
    }
    if (json.contains("elfFileReferences")) {
        for (const QJsonValue& element : json.value("elfFileReferences").toArray()) {
            const TElfFileReference ref = TElfFileReference::fromVariantMap(element.toObject().toVariantMap());
            // Appended directly and not through addElfFileReference, which would record a change
            // for every entry and merge those it takes for the same file.
            if (ref.isValid()) m_elfFileReferences.append(ref);
        }
        Logger::logDebug(QString("[Project] Loaded %1 ELF file references").arg(m_elfFileReferences.size()));
    }
    if (json.contains("elfPathMappings")) {
        const QJsonObject mappings = json.value("elfPathMappings").toObject();
        // Mappings merge by file name: a loaded path replaces the one held under the same key, and
        // other keys stay.
        for (auto it = mappings.constBegin(); it != mappings.constEnd(); ++it)
            m_elfPathMappings.insert(it.key(), it.value().toString());
    }
    if (json.contains("variables")) m_variables += arrayToMaps(json.value("variables"));
    if (json.contains("watchVariables")) m_watchVariables += arrayToMaps(json.value("watchVariables"));
    if (json.contains("watchConfigs")) m_watchConfigs = arrayToMaps(json.value("watchConfigs"));
    if (json.contains("writeVariableGroups")) {
        m_writeVariableGroups += arrayToMaps(json.value("writeVariableGroups"));
        Logger::logDebug(QString("[Project] Loaded %1 write variable groups").arg(m_writeVariableGroups.size()));
    }
    // The manager has to be set before loading; without one the section is passed over.
    if (json.contains("acquisitionConfig") && m_acquisitionConfigManager)
        m_acquisitionConfigManager->fromJson(json.value("acquisitionConfig").toObject());
    if (json.contains("dataAnalysisConfigs") && m_dataAnalysisConfigManager)
        m_dataAnalysisConfigManager->fromJson(json.value("dataAnalysisConfigs").toObject());
    if (json.contains("rawData")) m_dataNodes = arrayToMaps(json.value("rawData"));
    if (json.contains("sourceDataList")) {
        m_sourceDataList.clear();
        for (const QJsonValue& element : json.value("sourceDataList").toArray())
            m_sourceDataList.append(SourceDataInfo::fromJson(element.toObject()));
    }
    if (json.contains("externalDataEntries")) {
        m_externalDataEntries = arrayToMaps(json.value("externalDataEntries"));
        Logger::logDebug(QString("[Project] Loaded %1 external data entries").arg(m_externalDataEntries.size()));
    }
    if (json.contains("dataFolders")) m_dataFolders = arrayToMaps(json.value("dataFolders"));
    if (json.contains("externalDataFolders")) m_externalDataFolders = arrayToMaps(json.value("externalDataFolders"));
    if (json.contains("triggerConfigs")) {
        // Triggers are held in memory as JSON, so the array is taken over without conversion to
        // maps.
        m_triggerConfigs = json.value("triggerConfigs").toArray();
        Logger::logDebug(QString("[Project] Loaded %1 trigger configs").arg(m_triggerConfigs.size()));
    }
    if (json.contains("triggerGroups")) {
        m_triggerGroups = json.value("triggerGroups").toArray();
        Logger::logDebug(QString("[Project] Loaded %1 trigger groups").arg(m_triggerGroups.size()));
    }
    if (json.contains("multiVarConfig")) {
        m_multiVarConfig.clear();
        // Wraps each row as a map in a QVariant, the form saveToJson unpacks again.
        for (const QJsonValue& element : json.value("multiVarConfig").toArray())
            m_multiVarConfig.append(QVariant(element.toObject().toVariantMap()));
        Logger::logDebug(QString("[Project] Loaded %1 multiVar config entries").arg(m_multiVarConfig.size()));
    }
}
