// What the rest of the program reads and changes in a project: variables,
// watch and write settings, trigger configurations, data nodes and folders,
// external data and ELF file references. Every change is saved at once.
#include "project/Project.h"

#include "VarListBlock.h"
#include "foundation/Logger.h"

#include <QUuid>

namespace {
// Edits the project's content in memory, most of it kept as lists of string-keyed maps, and calls
// recordChange after each edit that took effect. Adding or removing a variable also edits the C
// list obtained from writableVarList, so both have to change in the same call. Data nodes and
// external data entries point to their folder by a folderId key, and one set of folder helpers
// serves both kinds. Lookups that find nothing leave the project as it was and end in a false
// result, a log line or a plain return.
QString keyOf(const QVariantMap& variable)
{
    // The symbol name wins and the path only stands in for it: an empty symbolName with the path
    // "motor.speed" gives the key "motor.speed".
    const QString symbol = variable.value("symbolName").toString();
    return symbol.isEmpty() ? variable.value("path").toString() : symbol;
}
} // namespace

// Returns a pointer into the list itself, so callers edit the stored map in place. The pointer
// holds only until the list is next changed or copied. The first match wins; an item without the
// key reads as an empty string, so an empty value would match it.
QVariantMap* Project::findItem(QList<QVariantMap>& list, const char* key, const QString& value)
{
    for (QVariantMap& item : list) {
        if (item.value(key).toString() == value) return &item;
    }
    return nullptr;
}

// Takes the variables as given. The checks for duplicates and for MAX_VARIABLES are made in
// addVariable, for one variable at a time.
void Project::setVariables(const QList<QVariantMap>& variables)
{
    m_variables = variables;
    recordChange();
}

void Project::setWatchVariables(const QList<QVariantMap>& variables)
{
    m_watchVariables = variables;
    recordChange();
}

void Project::setWatchConfigs(const QList<QVariantMap>& configs)
{
    m_watchConfigs = configs;
    recordChange();
}

void Project::setWriteVariableGroups(const QList<QVariantMap>& groups)
{
    m_writeVariableGroups = groups;
    recordChange();
}

void Project::setMultiVarConfig(const QList<QVariant>& config)
{
    m_multiVarConfig = config;
    recordChange();
}

void Project::setTriggerConfigs(const QJsonArray& configs)
{
    m_triggerConfigs = configs;
    recordChange();
}

void Project::setTriggerGroups(const QJsonArray& groups)
{
    m_triggerGroups = groups;
    recordChange();
}

// The C list follows the variables slot by slot (a variable's slot is its
// position). A list the library may still read is never touched: the
// change goes to a copy (writableVarList).
bool Project::addVariable(const QVariantMap& variable)
{
    const QString key = keyOf(variable);
    // Duplicates are looked for before the limit: adding a known variable to a full project
    // returns false without a warning and leaves m_lastError alone.
    for (const QVariantMap& existing : qAsConst(m_variables)) {
        if (keyOf(existing) == key) return false;
    }
    // Past this check at most MAX_VARIABLES - 1 variables exist, which keeps the slot written
    // below inside the items array.
    if (m_variables.size() >= MAX_VARIABLES) {
        m_lastError = QStringLiteral("项目变量已达上限 %1 个，无法添加: %2").arg(MAX_VARIABLES).arg(key);
        Logger::logWarning(QString("[Project] %1: variable limit of %2 reached, '%3' not added")
                               .arg(m_name)
                               .arg(MAX_VARIABLES)
                               .arg(key));
        return false;
    }
    // Fetched only after the checks, so a refused variable never causes a copy. The returned
    // pointer has to be used from here on, because m_varList may have been replaced by a clone.
    _TXcpVarList* list = writableVarList();
    m_variables.append(variable);
    const int n = m_variables.size();
    // With three variables present the new one makes n = 4 and goes to slot 3. Whatever item that
    // slot still holds is released before its pointer is overwritten, or it would leak.
    varlist::releaseItem(list->items[n - 1]);
    // The address stays 0 here. updateVarList and the configuration builders make new items with
    // the address the registry resolved, and daqInit runs such a rebuild before each set-up.
    list->items[n - 1] = varlist::makeItem(key, 0, quint16(variable.value("size").toUInt()));
    list->count = n;
    recordChange();
    return true;
}

// Matches on the path alone, while addVariable compares the symbol name first, so a caller has to
// pass the path. Only the first match goes.
bool Project::removeVariable(const QString& path)
{
    int index = -1;
    for (int i = 0; i < m_variables.size(); ++i) {
        if (m_variables[i].value("path").toString() == path) {
            index = i;
            break;
        }
    }
    if (index < 0) return false;
    _TXcpVarList* list = writableVarList();
    varlist::releaseItem(list->items[index]);
    list->items[index] = nullptr;
    m_variables.removeAt(index);
    // Closes the gap by moving pointers, not items: after removing index 1, slot 2 moves to 1,
    // slot 3 to 2, and so on up to the capacity.
    for (int i = index; i + 1 < MAX_VARIABLES; ++i) list->items[i] = list->items[i + 1];
    // If the last slot was filled, the shift leaves its pointer in two slots. Clearing the last
    // one keeps a single owner, so the item is not released twice.
    list->items[MAX_VARIABLES - 1] = nullptr;
    list->count = m_variables.size();
    recordChange();
    return true;
}

void Project::addTriggerConfig(const QJsonObject& config)
{
    m_triggerConfigs.append(config);
    recordChange();
    Logger::logDebug(QString("[Project] Added trigger config: %1").arg(config.value("name").toString()));
}

// Removes the first configuration with this id and returns at once, since the loop's index no
// longer fits the shortened array. An unknown id changes nothing and saves nothing.
void Project::removeTriggerConfig(const QString& id)
{
    for (int i = 0; i < m_triggerConfigs.size(); ++i) {
        if (m_triggerConfigs.at(i).toObject().value("id").toString() != id) continue;
        m_triggerConfigs.removeAt(i);
        recordChange();
        Logger::logDebug(QString("[Project] Removed trigger config: %1").arg(id));
        return;
    }
}

void Project::addSourceData(const SourceDataInfo& info)
{
    m_sourceDataList.append(info);
    recordChange();
}

// Adds the node or, if the id is known, overwrites its name and file name only; a folderId set
// earlier by setDataNodeFolder survives the update.
void Project::addDataNode(const QString& id, const QString& name, const QString& fileName)
{
    if (QVariantMap* node = findItem(m_dataNodes, "id", id)) {
        node->insert("name", name);
        node->insert("fileName", fileName);
        Logger::logInfo(QString("[Project] Updated data node: %1 (%2)").arg(name, id));
    } else {
        m_dataNodes.append({{"id", id}, {"name", name}, {"fileName", fileName}});
        Logger::logInfo(QString("[Project] Added data node: %1 (%2)").arg(name, id));
    }
    recordChange();
    emit dataNodesChanged(m_name);
}

bool Project::removeDataNode(const QString& id)
{
    for (int i = 0; i < m_dataNodes.size(); ++i) {
        if (m_dataNodes[i].value("id").toString() != id) continue;
        // Read before the removal, because the log line below still needs the name.
        const QString name = m_dataNodes[i].value("name").toString();
        m_dataNodes.removeAt(i);
        Logger::logInfo(QString("[Project] Removed data node: %1 (%2)").arg(name, id));
        recordChange();
        emit dataNodesChanged(m_name);
        return true;
    }
    Logger::logWarning(QString("[Project] Data node not found for removal: %1").arg(id));
    return false;
}

void Project::setDataNodeFolder(const QString& nodeId, const QString& folderId)
{
    QVariantMap* node = findItem(m_dataNodes, "id", nodeId);
    if (!node) {
        Logger::logWarning(QString("[Project] setDataNodeFolder: data node %1 not found").arg(nodeId));
        return;
    }
    // A node outside any folder has no folderId key at all, rather than an empty one; removeFolder
    // leaves its members in the same form.
    if (folderId.isEmpty()) node->remove("folderId");
    else node->insert("folderId", folderId);
    recordChange();
}

// Returns the new folder's id, or an empty string if the name is empty and nothing was added. The
// log format takes the name as %1 and the id as %2.
QString Project::addFolder(QList<QVariantMap>& folders, const QString& name, const char* logFormat)
{
    if (name.isEmpty()) return QString();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    folders.append({{"id", id}, {"name", name}});
    recordChange();
    Logger::logInfo(QString(logFormat).arg(name, id));
    return id;
}

// The log format takes the folder id as %1 and the new name as %2, so its first place is the id
// and not the name as in addFolder.
bool Project::renameFolder(QList<QVariantMap>& folders, const QString& folderId, const QString& newName,
                           const char* logFormat)
{
    QVariantMap* folder = findItem(folders, "id", folderId);
    if (!folder) return false;
    folder->insert("name", newName);
    recordChange();
    Logger::logInfo(QString(logFormat).arg(folderId, newName));
    return true;
}

QString Project::addDataFolder(const QString& name)
{
    return addFolder(m_dataFolders, name, "[Project] Added data folder: %1 (%2)");
}

bool Project::renameDataFolder(const QString& folderId, const QString& newName)
{
    return renameFolder(m_dataFolders, folderId, newName, "[Project] Renamed data folder %1 -> %2");
}

// Deletes the folder but keeps its members, which only lose their folderId. The change is recorded
// once, after both steps, so no recorded state has a member pointing to the removed folder.
// Logging is left to the callers, who know which kind of folder it was.
bool Project::removeFolder(QList<QVariantMap>& folders, QList<QVariantMap>& members, const QString& folderId)
{
    for (int i = 0; i < folders.size(); ++i) {
        if (folders[i].value("id").toString() != folderId) continue;
        folders.removeAt(i);
        for (QVariantMap& member : members) {
            if (member.value("folderId").toString() == folderId) member.remove("folderId");
        }
        recordChange();
        return true;
    }
    return false;
}

bool Project::removeDataFolder(const QString& folderId)
{
    if (!removeFolder(m_dataFolders, m_dataNodes, folderId)) return false;
    Logger::logInfo(QString("[Project] Removed data folder: %1").arg(folderId));
    return true;
}

void Project::addExternalDataEntry(const QString& handleId, const QString& filePath, const QString& folderId)
{
    if (handleId.isEmpty() || filePath.isEmpty()) {
        Logger::logWarning(QString("[Project] addExternalDataEntry: invalid handleId or filePath (handle=%1, file=%2)")
                               .arg(handleId, filePath));
        return;
    }
    // A known handle is left untouched, including its path and folder; this differs from
    // addDataNode, which updates an existing node.
    if (findItem(m_externalDataEntries, "handleId", handleId)) {
        Logger::logDebug(QString("[Project] addExternalDataEntry: handle %1 already exists, skip").arg(handleId));
        return;
    }
    QVariantMap entry{{"handleId", handleId}, {"filePath", filePath}};
    if (!folderId.isEmpty()) entry.insert("folderId", folderId);
    m_externalDataEntries.append(entry);
    recordChange();
    Logger::logInfo(QString("[Project] Added external data entry: handle=%1, file=%2, folder=%3")
                        .arg(handleId, filePath, folderId));
}

bool Project::removeExternalDataEntry(const QString& handleId)
{
    for (int i = 0; i < m_externalDataEntries.size(); ++i) {
        if (m_externalDataEntries[i].value("handleId").toString() != handleId) continue;
        m_externalDataEntries.removeAt(i);
        recordChange();
        Logger::logInfo(QString("[Project] Removed external data entry: handle=%1").arg(handleId));
        return true;
    }
    Logger::logDebug(QString("[Project] removeExternalDataEntry: handle %1 not found").arg(handleId));
    return false;
}

void Project::setExternalDataFolder(const QString& handleId, const QString& folderId)
{
    QVariantMap* entry = findItem(m_externalDataEntries, "handleId", handleId);
    if (!entry) {
        Logger::logWarning(QString("[Project] setExternalDataFolder: handle %1 not found").arg(handleId));
        return;
    }
    if (folderId.isEmpty()) entry->remove("folderId");
    else entry->insert("folderId", folderId);
    recordChange();
}

// Gives the entry a new handle in place, so its file path and folder stay with it.
void Project::updateExternalDataHandle(const QString& oldHandleId, const QString& newHandleId)
{
    QVariantMap* entry = findItem(m_externalDataEntries, "handleId", oldHandleId);
    if (!entry) {
        Logger::logWarning(QString("[Project] updateExternalDataHandle: old handle %1 not found").arg(oldHandleId));
        return;
    }
    entry->insert("handleId", newHandleId);
    recordChange();
    Logger::logInfo(QString("[Project] Updated external data handle: %1 -> %2").arg(oldHandleId, newHandleId));
}

QString Project::addExternalDataFolder(const QString& name)
{
    return addFolder(m_externalDataFolders, name, "[Project] Added external data folder: %1 (%2)");
}

bool Project::renameExternalDataFolder(const QString& folderId, const QString& newName)
{
    return renameFolder(m_externalDataFolders, folderId, newName, "[Project] Renamed external data folder %1 -> %2");
}

bool Project::removeExternalDataFolder(const QString& folderId)
{
    if (!removeFolder(m_externalDataFolders, m_externalDataEntries, folderId)) return false;
    Logger::logInfo(QString("[Project] Removed external data folder: %1").arg(folderId));
    return true;
}

void Project::addElfFileReference(const TElfFileReference& ref)
{
    if (!ref.isValid()) {
        Logger::logWarning("[Project] Attempted to add invalid ELF file reference");
        return;
    }
    // A reference stands for one file: by its path when both know it (files
    // of one name in several folders are kept apart), else by its name.
    const auto sameFile = [&ref](const TElfFileReference& stored) {
        // A stored "/a/app.elf" and a new "/b/app.elf" stay apart, but a stored "app.elf" without
        // a path matches either of them by name.
        if (!stored.originalPath.isEmpty() && !ref.originalPath.isEmpty()) return stored.originalPath == ref.originalPath;
        return stored.fileName == ref.fileName;
    };
    bool replaced = false;
    for (TElfFileReference& stored : m_elfFileReferences) {
        if (!sameFile(stored)) continue;
        // The whole record is replaced, fingerprint included; nothing of the older one is merged
        // in.
        stored = ref;
        replaced = true;
        Logger::logInfo(QString("[Project] Updated ELF file reference: %1").arg(ref.fileName));
        break;
    }
    if (!replaced) {
        m_elfFileReferences.append(ref);
        Logger::logInfo(QString("[Project] Added ELF file reference: %1").arg(ref.fileName));
    }
    recordChange();
}
