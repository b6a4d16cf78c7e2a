// The watch list in the project: the full form the window stores, the short
// form callers read, and the rebuild of the tree from a stored list.
#include "watch/WatchWindow.h"

#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QFont>
#include <QTreeWidget>

namespace {

// "P [id]" is taken apart into the id and the physical name P.
void separateDisplayText(QString& text, QString& physicalName)
{
    // For "Speed [m_spd]" k is 5, the tail from position 7 is "m_spd]", and the text ends up as
    // "m_spd" with "Speed" as the physical name. The space before the bracket matters: "arr[3]"
    // has none and stays whole. A physical name that is already set is kept, and text without a
    // closing bracket or with empty brackets is left alone.
    const int k = text.indexOf(" [");
    if (k < 0) return;
    QString tail = text.mid(k + 2);
    if (!tail.endsWith(']')) return;
    tail.chop(1);
    if (tail.isEmpty()) return;
    if (physicalName.isEmpty()) physicalName = text.left(k).trimmed();
    text = tail;
}

// Must find the id by the same steps as loadProjectWatchVariables: symbolName, then path, then the
// part in brackets. The result is compared with the ids of the shown rows, so a difference between
// the two would make an unchanged list look changed.
QString idOfStoredEntry(const QVariantMap& map)
{
    QString id = map.value("symbolName").toString();
    if (id.isEmpty()) id = map.value("path").toString();
    QString unused;
    separateDisplayText(id, unused);
    return id;
}

} // namespace

// Builds the map that goes into the project for one row. loadProjectWatchVariables reads these
// keys back and also compares whole lists of such maps with the project's, so a new or changed key
// can make an untouched list count as changed at the next load.
QVariantMap WatchWindow::storedEntry(const QTreeWidgetItem* row) const
{
    // An unresolved row is stored as the project had it: its type, address
    // and fixed-point setting are no longer known here.
    const QVariant kept = row->data(0, UnresolvedRole);
    if (kept.isValid()) return kept.toMap();
    QString id = row->data(0, VarIdRole).toString();
    // The shown text may have the form "P [id]", so it goes through separateDisplayText below
    // before it serves as an id.
    if (id.isEmpty()) id = row->text(0);
    QString physicalName = row->data(0, PhysicalNameRole).toString();
    separateDisplayText(id, physicalName);
    // The id is written under symbolName and path, the physical name under paramName and name, so
    // a reader finds either under both keys. The address is the text of column 2, not the role.
    QVariantMap map{{"symbolName", id},
                    {"paramName", physicalName},
                    {"sourceType", row->data(0, SourceTypeRole).toInt()},
                    {"sourceInfo", row->data(0, SourceInfoRole).toString()},
                    {"type", row->data(0, TypeNameRole).toString()},
                    {"address", row->text(2)},
                    {"path", id},
                    {"name", physicalName}};
    // The fixed-point setting lives in the registry and not in the row. No key is written when it
    // is off or the id is unknown there.
    if (SuperVarNode* var = SuperVarManager::instance()->getVar(id)) {
        if (var->iqFormat.enabled) map.insert("iqConfig", var->iqFormat.toVariantMap());
    }
    // Written only when true; readers take a missing key as false.
    if (row->data(0, TemporaryRole).toBool()) map.insert("temporary", true);
    return map;
}

QVariantMap WatchWindow::listedEntry(const QTreeWidgetItem* row) const
{
    // The short form, with the full form's keys beside it: a caller that
    // stores this list in the project loses neither the source nor the
    // fixed-point setting.
    QVariantMap map = storedEntry(row);
    // Callers get the shown text here, which may differ from the id. symbolName still holds the
    // id, and idOfStoredEntry looks there first.
    map.insert("path", row->text(0));
    // An unresolved row carries the placeholder 0x00000000 in its address role. Copying that over
    // would lose the address the project kept, so such a row keeps the values from storedEntry.
    if (!row->data(0, UnresolvedRole).isValid()) {
        map.insert("address", row->data(0, AddressRole).toString());
        map.insert("type", row->data(0, TypeNameRole).toString());
    }
    // Colour and selection are the same for every row; they are not read from it.
    map.insert("color", QColor(Qt::blue));
    map.insert("isSelected", true);
    return map;
}

// Keeps the order of m_variableItems, which counts when a load compares lists. Member rows below a
// variable are not entries of their own.
QList<QVariantMap> WatchWindow::wholeList(bool listed) const
{
    QList<QVariantMap> list;
    for (const QTreeWidgetItem* row : m_variableItems) list.append(listed ? listedEntry(row) : storedEntry(row));
    return list;
}

QList<QVariantMap> WatchWindow::watchListForProject() const
{
    return wholeList(false);
}

// The project this list was loaded for comes first, and the current project serves only while no
// name is set. Otherwise switching projects could store these rows in the wrong one. The result
// may be null, which the callers here check.
Project* WatchWindow::listProject() const
{
    if (!m_projectName.isEmpty()) return ProjectManager::instance()->getProject(m_projectName);
    return currentProject();
}

void WatchWindow::storeWatchList(const QList<QVariantMap>& list)
{
    Project* project = listProject();
    if (!project) return;
    // Rows marked temporary are handed over with the others and told apart by their key; the count
    // below is only for the log.
    project->setWatchVariables(list);
    // The project file keeps the rows that are not shown for this session only.
    int temporary = 0;
    for (const QVariantMap& entry : list)
        if (entry.value("temporary").toBool()) ++temporary;
    Logger::logDebug(QString("[WatchWindow] Watch list of project %1 set: %2 variables kept in the project, %3 shown "
                             "for this session only")
                         .arg(project->name())
                         .arg(list.size() - temporary)
                         .arg(temporary));
}

void WatchWindow::saveWatchVariablesToProject()
{
    if (m_loadDepth > 0) return; // the load stores the whole list once at its end
    storeWatchList(watchListForProject());
}

QList<QVariantMap> WatchWindow::getAllVariables() const
{
    return wholeList(true);
}

const char* const WatchWindow::UNRESOLVED_ADDRESS_TEXT = "未解析";
const char* const WatchWindow::UNRESOLVED_TIP =
    "变量未解析：已加载的ELF文件中没有此变量（ELF文件已移除或已更换）。工程仍保留此行，重新打开包含它的ELF文件后恢复";

// Returns the first stored entry with this id, or an empty map when there is no project or no
// match.
QVariantMap WatchWindow::projectEntry(const QString& id) const
{
    if (Project* project = listProject())
        for (const QVariantMap& entry : project->watchVariables())
            if (idOfStoredEntry(entry) == id) return entry;
    return QVariantMap();
}

// Turns a row into a placeholder that keeps its project entry whole, so that storing the list
// gives the entry back unchanged. resolveRow is the way back.
void WatchWindow::markUnresolved(QTreeWidgetItem* row, const QVariantMap& stored)
{
    const QString id = rowId(row);
    // Holds back the tree's change signals until the method returns, so the texts and roles set
    // below are not reported as edits.
    const QSignalBlocker blocker(m_variableTree);
    // Its members were the ELF file's: they go with it.
    while (row->childCount() > 0) removeRow(row->child(0));
    forgetRowTree(row); // no value to write, no address known
    row->setText(3, QString());
    markWriteCell(id, false);
    // The presence of this value is the mark itself: other methods test it with isValid(), so even
    // an empty map marks the row.
    row->setData(0, UnresolvedRole, stored);
    row->setData(0, ChildrenLoadedRole, false);
    row->setData(0, ExpandedRole, false);
    row->setData(0, StaleRole, false);
    row->setData(0, IsComplexRole, false);
    // The polling code treats 0x00000000 as no valid address and sends no read for such a row.
    row->setData(0, AddressRole, QStringLiteral("0x00000000"));
    // Nothing can be typed into the row while it has no address; resolveRow gives the flag back.
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    row->setText(1, QString());
    row->setText(2, QString::fromUtf8(UNRESOLVED_ADDRESS_TEXT));
    QFont italic = row->font(2);
    italic.setItalic(true);
    row->setFont(2, italic);
    for (int column = 0; column < 3; ++column) row->setToolTip(column, QString::fromUtf8(UNRESOLVED_TIP));
}

// Undoes markUnresolved once the registry knows the variable; var must not be null.
void WatchWindow::resolveRow(QTreeWidgetItem* row, SuperVarNode* var)
{
    // Copied before the role is cleared two lines below, because the fixed-point setting is still
    // needed from it.
    const QVariantMap stored = row->data(0, UnresolvedRole).toMap();
    const QSignalBlocker blocker(m_variableTree);
    // An invalid value removes the mark, so storedEntry builds the entry from the row again
    // instead of returning the kept one.
    row->setData(0, UnresolvedRole, QVariant());
    // The fixed-point setting the project kept for it.
    const QVariantMap iq = stored.value("iqConfig").toMap();
    if (iq.value("enabled").toBool())
        SuperVarManager::instance()->setIqFormat(var->varId, IqFormatConfig::fromVariantMap(iq));
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    QFont plain = row->font(2);
    plain.setItalic(false);
    row->setFont(2, plain);
    for (int column = 0; column < 3; ++column) row->setToolTip(column, QString());
    const QString address = writecodec::addressText(var->xcpItem.address);
    // The column and the role must agree: storedEntry reads the address from the column, while
    // listedEntry, the export and the polling read the role.
    row->setText(2, address);
    row->setData(0, AddressRole, address);
    row->setData(0, TypeNameRole, var->getTypeName());
    // A size of zero becomes 4, the same default refreshSingleVariable uses for a read.
    row->setData(0, SizeRole, var->xcpItem.size ? int(var->xcpItem.size) : 4);
    row->setData(0, IsComplexRole, var->isComplex());
    row->setData(0, IsPointerRole, var->isPointer());
    // Without this entry the next load of the same list would find the id missing from the map,
    // take the registry as newer than the rows and rebuild them all.
    m_varIdToItem.insert(var->varId, row);
    // The placeholder child lets the row be expanded before its members exist; markUnresolved
    // removed the old ones and cleared ChildrenLoadedRole.
    if (var->isComplex()) row->addChild(createPlaceholder());
}

// Rebuilds the tree from a project's stored list, unless the same list is already shown and up to
// date. Each entry is matched with a registry variable where possible, and the others become
// unresolved rows. The project is written to at the end only if the rebuilt list differs from the
// stored one.
void WatchWindow::loadProjectWatchVariables(const QList<QVariantMap>& watchVariables, const QString& projectName,
                                            const QList<QVariantMap>&)
{
    // An empty list does not take the shortcut, so it still clears the rows shown before.
    if (projectName == m_projectName && !watchVariables.isEmpty()) {
        QStringList stored;
        for (const QVariantMap& map : watchVariables) stored << idOfStoredEntry(map);
        // A row added while the registry did not know its variable (its ELF
        // file was away) is built again once the registry knows it.
        QStringList shown;
        bool registryCaughtUp = true;
        for (QTreeWidgetItem* row : m_variableItems) {
            const QString id = row->data(0, VarIdRole).toString();
            shown << id;
            // Only rows the registry can now supply force a rebuild. A row whose variable is still
            // unknown does not, or each call would rebuild the list for nothing.
            if ((!m_varIdToItem.contains(id) || row->data(0, UnresolvedRole).isValid())
                && SuperVarManager::instance()->getVar(id))
                registryCaughtUp = false;
        }
        // Ids are compared in order: a, b against b, a loads again, while a stored entry that
        // differs only in type or address does not.
        if (stored == shown && registryCaughtUp) {
            Logger::logDebug(QString("[WatchWindow] Skip loading: project '%1' already loaded with %2 variables")
                                 .arg(projectName)
                                 .arg(watchVariables.size()));
            return;
        }
    }
    setProjectName(projectName);
    clearAllVariables();
    Project* project = currentProject();
    if (project && project->name() == projectName) attachProject(project);

    SuperVarManager* registry = SuperVarManager::instance();
    const QList<SuperVarNode*> nodes = registry->getProjectVars(projectName);
    Logger::logDebug(QString("[WatchWindow] Loading watch variables for project: %1, watchVariables count: %2, "
                             "projectVars count: %3")
                         .arg(projectName)
                         .arg(watchVariables.size())
                         .arg(nodes.size()));
    QHash<QString, SuperVarNode*> lookup;
    for (SuperVarNode* node : nodes)
        if (node) lookup.insert(node->varId, node);
    for (const QString& id : registry->getRegisteredVarIds(projectName)) {
        // The project's own variables were entered first and win; registered ids only fill the
        // gaps.
        if (lookup.contains(id)) continue;
        if (SuperVarNode* var = registry->getVar(id)) lookup.insert(id, var);
    }
    if (watchVariables.isEmpty()) {
        Logger::logInfo(QString("[WatchWindow] No watch variables to load for project: %1").arg(projectName));
        return;
    }

    ++m_loadDepth;
    for (const QVariantMap& m : watchVariables) {
        QString id = m.value("symbolName").toString();
        if (id.isEmpty()) id = m.value("path").toString();
        if (id.isEmpty()) {
            Logger::logError("[WatchWindow] Invalid watch variable data: empty symbolName, skipping");
            continue;
        }
        QString physicalName = m.value("paramName").toString();
        separateDisplayText(id, physicalName);
        if (physicalName.isEmpty()) physicalName = m.value("physicalName").toString();
        if (physicalName.isEmpty()) physicalName = m.value("name").toString();
        int sourceType = m.value("sourceType").toInt();
        // A source type of 0 also stands for a missing key, so the project's variable list is
        // asked in both cases. Its first match on path, symbolName or elfVarName ends the search,
        // and values the entry already gave are not replaced.
        if ((sourceType == 0 || physicalName.isEmpty()) && project) {
            for (const QVariantMap& v : project->variables()) {
                if (v.value("path").toString() != id && v.value("symbolName").toString() != id
                    && v.value("elfVarName").toString() != id)
                    continue;
                if (physicalName.isEmpty() && !v.value("paramName").toString().isEmpty())
                    physicalName = v.value("paramName").toString();
                // Any stored source type other than 1 is taken as 0.
                if (sourceType == 0 && v.contains("sourceType")) sourceType = v.value("sourceType").toInt() == 1 ? 1 : 0;
                break;
            }
        }
        const QString sourceInfo = m.value("sourceInfo").toString();
        QString type = m.value("type").toString();
        QString address = "0x00000000";
        SuperVarNode* var = lookup.value(id, nullptr);
        if (!var) var = registry->getVar(id);
        if (!var) {
            // The ELF file is taken from the entry's sourceInfo, then its elfFileName, then the
            // project's first ELF reference. With none of them no registration is tried and the
            // row ends up unresolved.
            QString elf = sourceInfo;
            if (elf.isEmpty()) elf = m.value("elfFileName").toString();
            if (elf.isEmpty() && project && !project->elfFileReferences().isEmpty())
                elf = project->elfFileReferences().first().fileName;
            if (!elf.isEmpty() && globalVariableManager())
                var = registry->ensureVarRegistered(id, elf, globalVariableManager(), projectName);
        }
        if (var) {
            // The registry's type and address replace the stored ones, since they follow the ELF
            // file that is loaded now.
            type = var->getTypeName();
            address = writecodec::addressText(var->xcpItem.address);
            const QVariantMap iq = m.value("iqConfig").toMap();
            if (iq.value("enabled").toBool()) registry->setIqFormat(var->varId, IqFormatConfig::fromVariantMap(iq));
        }
        // addVariable has no parameter for this, so the mark goes through a member. It is reset
        // right after the call, or rows added later would become temporary too.
        m_addingTemporary = m.value("temporary").toBool(); // still for this session only
        QTreeWidgetItem* row = addVariable(id, address, type, Qt::blue, physicalName, sourceType, sourceInfo);
        m_addingTemporary = false;
        if (var && row) m_varIdToItem.insert(var->varId, row);
        // A variable no loaded ELF file holds is listed as unresolved, its
        // entry kept as the project has it.
        if (!var && row) markUnresolved(row, m);
    }
    --m_loadDepth;
    // Stored once, and only when the list really changed (a load alone does
    // not rewrite the project file).
    if (project && project->name() == projectName) {
        // If a variable moved from 0x20000100 to 0x20000200 in a new ELF file, the rebuilt entry
        // differs and the list is stored. Calling storeWatchList directly reuses the list already
        // built for the comparison.
        const QList<QVariantMap> list = watchListForProject();
        if (list != project->watchVariables()) storeWatchList(list);
    }
    Logger::logDebug(
        QString("[WatchWindow] Loaded %1 watch variables for project %2").arg(watchVariables.size()).arg(projectName));
}
