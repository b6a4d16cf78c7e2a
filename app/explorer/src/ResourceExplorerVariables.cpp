// Project variables: the variable record and path text, filling variable
// nodes, adding a variable from the ELF tree to a project, deleting it,
// listing, building the nodes of a project and binding them to the loaded
// ELF files.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/VariablePathParser.h"
#include "elfreader/elfreader.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardItemModel>

#include <functional>

namespace {

// The text is both the label shown and the key childWithText looks for when a group is picked or
// filled, so one changed spelling would leave groups already in the tree unfound.
const char* const ELF_GROUP_TEXT = "ELF变量";

// Pads to eight lowercase hexadecimal digits, so 0x1A2B becomes "0x00001a2b".
QString hex8(quint32 value) { return QString("0x%1").arg(value, 8, 16, QChar('0')); }

// Looks at direct children only and returns the first whose text matches exactly. A null parent
// gives null, which lets callers pass the result of a failed lookup straight in.
QStandardItem* childWithText(QStandardItem* parent, const QString& text)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        if (parent->child(row)->text() == text) return parent->child(row);
    }
    return nullptr;
}

// The key under which a project knows a variable record.
QString recordIdentity(const QVariantMap& record)
{
    // The first non-empty field wins, so the order matters: a record with a path is known by that
    // path even if its symbolName differs. getVariableDataFromItem compares this key with an
    // item's path, or its name when the path is empty.
    for (const char* key : {"path", "symbolName", "elfVarName"}) {
        const QString value = record.value(key).toString();
        if (!value.isEmpty()) return value;
    }
    return QString();
}

} // namespace

// ---- path text and node chains ---------------------------------------------------------------

QString ResourceExplorer::buildVariablePath(QStandardItem* parent, _TVarNode* child) const
{
    // Extends the parent's path by one step, the separator being chosen by the parent's type and
    // not the child's. With parent "p", a child "x" gives "p->x" below a pointer and "p.x" below a
    // struct or union.
    if (!parent || !child) return QString();
    QString parentPath = parent->data(ItemRole::Path).toString();
    if (parentPath.isEmpty()) parentPath = parent->data(ItemRole::Id).toString();
    _TVarNode* parentNode = VariableItemHelper::getVarNodePtr(parent);
    // Without a node or a type for the parent the kind of step is unknown, so the parent's path
    // comes back without the child's name.
    if (!parentNode || !dw_var_get_type(parentNode)) return parentPath;
    const QString name = QString::fromLatin1(dw_var_get_name(child));
    switch (dw_type_get_tag(dw_var_get_type(parentNode))) {
    // Array elements are counted from 1 in sub but written from 0 in the path: an element with sub
    // 3 below "tbl" becomes "tbl[2]".
    case DW_TAG_VALUE_ARRAY: return QString("%1[%2]").arg(parentPath).arg(int(child->sub) - 1);
    case DW_TAG_VALUE_POINTER: return QString("%1->%2").arg(parentPath, name);
    case DW_TAG_VALUE_STRUCT:
    case DW_TAG_VALUE_UNION: return QString("%1.%2").arg(parentPath, name);
    default: return parentPath + name;
    }
}

QList<_TVarNode*> ResourceExplorer::getVariableNodePath(QStandardItem* item) const
{
    // Climbs from the item towards the root and prepends each node, so the chain runs from the
    // outermost variable to the item itself. The first ancestor without a variable node, such as a
    // file or group row, ends the climb.
    QList<_TVarNode*> chain;
    for (QStandardItem* current = item; current; current = current->parent()) {
        _TVarNode* node = VariableItemHelper::getVarNodePtr(current);
        if (!node) break;
        chain.prepend(node);
    }
    return chain;
}

// The nodes from the root global to the variable a path names, in the loaded
// file the ELF file text stands for; empty when it is not loaded or the path
// does not resolve.
QList<_TVarNode*> ResourceExplorer::chainForPath(const QString& path, const QString& elfFile) const
{
    if (path.isEmpty()) return {};
    const QString rootName = VariablePathParser::rootName(path);
    _TVarNode* root = findVarNodeByNameAndFile(rootName, elfFile);
    if (!root) return {};
    // A path that is just the root name needs no further resolving and is a chain of one node; a
    // longer path is walked from the root by rebuildVarNodePathFromId.
    if (rootName == path) return {root};
    return rebuildVarNodePathFromId(path, root);
}

// ---- filling nodes ----------------------------------------------------------------------------------

void ResourceExplorer::setupVariableNode(QStandardItem* item, const QVariantMap& record, void* node, NodeType type)
{
    // Fills the item from the stored record alone; the node is merely attached. A project variable
    // whose ELF file is not loaded therefore still shows its recorded type, address and size.
    if (!item) return;
    const QString path = record.value("path").toString();
    const QString name = record.value("name").toString();
    const QString fileName = record.value("fileName").toString();
    const bool isComplex = record.value("isComplex").toBool();
    VariableItemHelper::setVariableData(item, name, record.value("type").toString(),
                                        VariableItemHelper::normalizeAddress(record.value("address").toString()),
                                        record.value("size").toULongLong(), fileName, isComplex, path);
    // A null node leaves the item's node pointer as it was.
    if (node) VariableItemHelper::setVarNodePtr(item, static_cast<_TVarNode*>(node));
    // The Id falls back to the name when there is no path. Code that reads Path and finds it
    // empty, such as bindProjectVariable, then turns to this Id.
    item->setData(path.isEmpty() ? name : path, ItemRole::Id);
    NodeTypeHelper::setNodeType(item, type);
    NodeTypeHelper::setIconByType(item, type);
    item->setData(true, ItemRole::IsVariable);
    // The placeholder gives a complex variable a child row, so the tree can offer to expand it
    // before its members are built. Items that already have rows keep them.
    if (isComplex && item->rowCount() == 0) VariableItemHelper::setPlaceholderChild(item);
}

void ResourceExplorer::setupVariableNode(QStandardItem* item, _TVarNode* node, const QString& elfFile, NodeType type,
                                         const QString& path)
{
    // Takes name, type, address and size from the ELF node instead of a record, so both pointers
    // are required and nothing is changed when either is null.
    if (!item || !node) return;
    const QString name = GlobalVariableManager::getVariableName(node);
    const bool isComplex = GlobalVariableManager::isVariableComplex(node);
    VariableItemHelper::setVariableData(item, name, GlobalVariableManager::getVariableType(node),
                                        GlobalVariableManager::getVariableAddress(node),
                                        quint64(GlobalVariableManager::getVariableSize(node)), elfFile, isComplex, path);
    VariableItemHelper::setVarNodePtr(item, node);
    item->setData(path.isEmpty() ? name : path, ItemRole::Id);
    NodeTypeHelper::setNodeType(item, type);
    NodeTypeHelper::setIconByType(item, type);
    item->setData(true, ItemRole::IsVariable);
    if (isComplex && item->rowCount() == 0) VariableItemHelper::setPlaceholderChild(item);
}

void ResourceExplorer::setupVariableNode(QStandardItem* item, _TVarNode* node, const QString& elfFile, NodeType type)
{
    // The empty path makes the variable's own name its Id, which suits a variable that is not
    // reached through a parent.
    setupVariableNode(item, node, elfFile, type, QString());
}

QVariantMap ResourceExplorer::getVariableDataFromItem(QStandardItem* item) const
{
    QVariantMap record;
    if (!item) return record;
    // With a live node, type, address, size and complexity are read from the ELF data, not from
    // the item's roles, which may hold older values. The roles serve only as the source when no
    // node is bound.
    if (_TVarNode* node = VariableItemHelper::getVarNodePtr(item)) {
        record.insert("name", item->text().isEmpty() ? GlobalVariableManager::getVariableName(node) : item->text());
        record.insert("type", GlobalVariableManager::getVariableType(node));
        record.insert("address", GlobalVariableManager::getVariableAddress(node));
        record.insert("size", quint64(GlobalVariableManager::getVariableSize(node)));
        record.insert("isComplex", GlobalVariableManager::isVariableComplex(node));
    } else {
        const QString id = item->data(ItemRole::Id).toString();
        // The Id comes before the text here because the visible text may be composed, as in the
        // "name [path]" form that loadProjectVariables builds.
        record.insert("name", id.isEmpty() ? item->text() : id);
        record.insert("type", item->data(ItemRole::State).toString());
        record.insert("size", item->data(ItemRole::Size).toULongLong());
        record.insert("isComplex", item->data(ItemRole::Complex).toBool());
        const SuperVarNode* var = VariableItemHelper::getSuperVarNodePtr(item);
        // The address held by the registered variable takes precedence over the one stored in the
        // item.
        record.insert("address", var ? hex8(var->xcpItem.address) : item->data(ItemRole::Address).toString());
    }
    const QString fileName = item->data(ItemRole::ElfFile).toString();
    record.insert("fileName", fileName);
    record.insert("path", item->data(ItemRole::Path).toString());
    // A starting value: if the project's stored record has its own symbolName, the loop below
    // replaces this one.
    record.insert("symbolName", item->data(ItemRole::Path).toString());
    if (!fileName.isEmpty()) record.insert("elfFileName", QFileInfo(fileName).fileName());

    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    if (!project) return record;
    // Has to follow the same preference as recordIdentity, path before name, or the stored record
    // of this item would not be recognised.
    const QString key = record.value("path").toString().isEmpty() ? record.value("name").toString()
                                                                   : record.value("path").toString();
    for (const QVariantMap& stored : project->variables()) {
        if (recordIdentity(stored) != key) continue;
        // These fields have no role on the item, so the project's stored record is their only
        // source here. Fields the stored record lacks are left alone, and the search ends at the
        // first matching record.
        for (const char* carried : {"symbolName", "paramName", "physicalName", "sourceType", "sourceInfo"}) {
            if (stored.contains(carried)) record.insert(carried, stored.value(carried));
        }
        break;
    }
    return record;
}

// ---- adding and deleting --------------------------------------------------------------------------------

QStandardItem* ResourceExplorer::variablesRootOf(QStandardItem* projectItem) const
{
    // Accepts a child by its node type or by its caption, whichever matches first. A null project
    // item yields null.
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row) {
        QStandardItem* child = projectItem->child(row);
        if (NodeTypeHelper::isType(child, NodeType::VariablesRoot) || child->text() == "变量引用") return child;
    }
    return nullptr;
}

QList<QStandardItem*> ResourceExplorer::projectVariableItems(QStandardItem* projectItem) const
{
    // Collects exactly the rows two levels below the variables root, that is the children of its
    // groups. Members expanded below a variable are not listed, and a missing root gives an empty
    // list.
    QList<QStandardItem*> items;
    QStandardItem* root = variablesRootOf(projectItem);
    for (int group = 0; root && group < root->rowCount(); ++group) {
        QStandardItem* groupItem = root->child(group);
        for (int row = 0; row < groupItem->rowCount(); ++row) items.append(groupItem->child(row));
    }
    return items;
}

QStandardItem* ResourceExplorer::selectProjectVariableConfigItem()
{
    // Persistent indexes are kept instead of item pointers because the selection dialog runs an
    // event loop in which rows can be removed; an index to a removed row becomes invalid instead
    // of dangling.
    QList<QPersistentModelIndex> projects;
    QStringList titles;
    for (int row = 0; row < m_projectsRootItem->rowCount(); ++row) {
        QStandardItem* child = m_projectsRootItem->child(row);
        if (child == m_resourceRootItem || !NodeTypeHelper::isType(child, NodeType::Project)) continue;
        projects.append(child->index());
        titles.append(child->text());
    }
    if (projects.isEmpty()) {
        QMessageBox::warning(this, "警告", "请先创建工程", QMessageBox::Ok);
        return nullptr;
    }
    // With a single project no question is asked and it is taken directly.
    QStandardItem* target = itemOf(projects.first());
    if (projects.size() > 1) {
        const QString current = ProjectManager::instance()->currentProjectName();
        // Preselects the current project if it is listed, otherwise the one that last received a
        // variable, otherwise the first entry.
        int preselected = 0;
        if (!current.isEmpty() && titles.contains(current)) preselected = titles.indexOf(current);
        else if (!m_lastReceivingProject.isEmpty() && titles.contains(m_lastReceivingProject))
            preselected = titles.indexOf(m_lastReceivingProject);
        bool ok = false;
        const QString chosen = QInputDialog::getItem(this, "选择工程", "请选择要添加变量的工程:", titles, preselected,
                                                     false, &ok);
        if (!ok || chosen.isEmpty()) return nullptr;
        // Cleared so that the first project no longer counts as the answer. Among projects with
        // the chosen title, the first that has an ELF variable group is taken; if none has one,
        // the result is null.
        target = nullptr;
        for (const QPersistentModelIndex& index : qAsConst(projects)) {
            QStandardItem* project = itemOf(index); // the tree may have changed while the dialog was open
            if (!project || project->text() != chosen) continue;
            QStandardItem* root = variablesRootOf(project);
            if (root && childWithText(root, ELF_GROUP_TEXT)) {
                target = project;
                break;
            }
        }
    }
    // The target's variables root must carry the VariablesRoot type here; the caption alone, which
    // variablesRootOf accepts, is not enough. Without an ELF group below it, null is returned and
    // nothing is created.
    for (int row = 0; target && row < target->rowCount(); ++row) {
        QStandardItem* child = target->child(row);
        if (!NodeTypeHelper::isType(child, NodeType::VariablesRoot)) continue;
        if (QStandardItem* group = childWithText(child, ELF_GROUP_TEXT)) return group;
    }
    return nullptr;
}

bool ResourceExplorer::addVariableToProject(QStandardItem* item) { return addVariableToProjectInternal(item); }

bool ResourceExplorer::addVariableToProjectInternal(QStandardItem* item, QStandardItem* group)
{
    Logger::logDebug("addVariableToProjectInternal: called");
    if (!item) {
        Logger::logDebug("addVariableToProjectInternal: variableItem is null, returning");
        return false;
    }
    // A caller that supplies the group skips the project dialog, and the item pointer then stays
    // valid without being looked up again.
    if (!group) {
        const QPersistentModelIndex source(item->index());
        group = selectProjectVariableConfigItem();
        item = itemOf(source); // the choice ran an event loop
    }
    if (!group || !item) {
        Logger::logDebug("addVariableToProjectInternal: variableConfigItem is null, returning");
        return false;
    }
    // Only an item bound to an ELF node can be added, since the new row and its registration are
    // both built from that node.
    _TVarNode* node = VariableItemHelper::getVarNodePtr(item);
    if (!node) {
        Logger::logDebug("addVariableToProjectInternal: pVarNode is null, returning");
        return false;
    }
    const QString fileName = item->data(ItemRole::ElfFile).toString();
    const QString path = item->data(ItemRole::Path).toString();
    Logger::logDebug(QString("addVariableToProjectInternal: varName=%1, varType=%2, varAddr=%3, varSize=%4, "
                             "isComplex=%5, fileName=%6, varPath=%7")
                         .arg(GlobalVariableManager::getVariableName(node), GlobalVariableManager::getVariableType(node),
                              GlobalVariableManager::getVariableAddress(node))
                         .arg(GlobalVariableManager::getVariableSize(node))
                         .arg(GlobalVariableManager::isVariableComplex(node) ? 1 : 0)
                         .arg(fileName, path));
    // Compares paths within this one group, before anything is created. The project makes its own
    // check later in addVariable, which can still refuse the variable.
    for (int row = 0; row < group->rowCount(); ++row) {
        if (group->child(row)->data(ItemRole::Path).toString() == path) {
            Logger::logInfo(QString("Variable '%1' already exists in project, skipping").arg(path));
            return false;
        }
    }
    QStandardItem* projectItem = findProjectItem(group);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    if (!project) {
        // A node without its project's record would vanish at the next start.
        QMessageBox::warning(this, "错误", "无法获取项目对象");
        return false;
    }
    const QString projectName = projectItem->text();
    // Remembered as the fallback preselection for the next project dialog. It is set before the
    // variable is accepted, so it also holds when the project then refuses it.
    m_lastReceivingProject = projectName;

    QStandardItem* variable = NodeTypeHelper::createNode(path, NodeType::ObservationVariable);
    setupVariableNode(variable, node, fileName, NodeType::ObservationVariable, path);
    // The row goes into the tree before its record is made, because getVariableDataFromItem finds
    // the project through the item's place in the tree.
    group->appendRow(variable);
    if (!project->addVariable(getVariableDataFromItem(variable))) {
        // Undoes the append so that tree and project stay in step. removeRow also deletes the
        // item, so variable must not be used after this.
        group->removeRow(variable->row());
        Logger::logWarning(QString("Variable '%1' was not added to project %2 (already listed there, or the project "
                                   "is full)")
                               .arg(path, projectName));
        return false;
    }
    // The chain is taken from the source item, whose ancestors may carry the enclosing variables'
    // nodes. The new row sits directly under the group and could not supply those outer steps.
    const QList<_TVarNode*> chain = getVariableNodePath(item);
    // Registration is an extra step: if it yields null the variable stays in the tree and in the
    // project, only without a registered variable attached, and the method still returns true.
    if (SuperVarNode* super = registerChain(path, chain, loadedElfKey(fileName), projectName)) {
        Logger::logDebug(QString("Variable '%1' registered to XcpVarManager for project %2").arg(super->varId, projectName));
        VariableItemHelper::setSuperVarNodePtr(variable, super);
    }
    Logger::logDebug(QString("Variable '%1' synchronized to project object").arg(path));
    m_treeView->expand(group->index());
    Logger::logInfo(QString("Variable '%1' added to project").arg(path));
    return true;
}

bool ResourceExplorer::deleteVariableFromProject(QStandardItem* item)
{
    if (!item) return false;
    // Path and title are copied before the question is shown, as the item may be gone when the
    // dialog closes and is deleted with its row further down.
    QString path = item->data(ItemRole::Path).toString();
    if (path.isEmpty()) path = item->data(ItemRole::Id).toString();
    const QString title = item->text();
    const QPersistentModelIndex node(item->index());
    const auto answer = QMessageBox::question(this, "确认删除", QString("确定要删除变量 '%1' 吗？").arg(title),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Fetched again through the persistent index; a row removed while the question was open gives
    // null, and the deletion ends there even after a yes.
    item = itemOf(node);
    if (answer != QMessageBox::Yes || !item) return false;
    if (QStandardItem* projectItem = findProjectItem(item)) {
        if (Project* project = ProjectManager::instance()->getProject(projectItem->text())) {
            // A refusal by the project is only logged. The variable is still taken out of the
            // registry for this project and its row is still removed.
            if (project->removeVariable(path)) Logger::logDebug(QString("Variable removed from project object: %1").arg(path));
            else Logger::logWarning(QString("Failed to remove variable from project object: %1").arg(path));
        }
        SuperVarManager::instance()->removeFromProject(path, projectItem->text());
    }
    // Must come after the project lookups above, which start from the item: removing the row
    // deletes it.
    if (QStandardItem* group = item->parent()) group->removeRow(item->row());
    Logger::logInfo(QString("Variable deleted: %1").arg(title));
    return true;
}

QList<QVariantMap> ResourceExplorer::getProjectVariables(const QString& projectName) const
{
    if (!m_projectsRootItem) {
        Logger::logDebug("[ResourceExplorer] getProjectVariables: m_projectsRootItem is null");
        return {};
    }
    QList<QVariantMap> records;
    // An unknown project name gives a null item, which projectVariableItems turns into an empty
    // list.
    QStandardItem* projectItem = findProjectItem(projectName);
    for (QStandardItem* variable : projectVariableItems(projectItem)) {
        QVariantMap record = getVariableDataFromItem(variable);
        if (record.isEmpty()) continue;
        // The group's caption is added here because getVariableDataFromItem does not record where
        // in the project the variable sits.
        record.insert("group", variable->parent()->text());
        records.append(record);
    }
    return records;
}

// ---- finding and binding ------------------------------------------------------------------------------

QString ResourceExplorer::loadedElfKey(const QString& elfFile) const
{
    // An exact key is preferred; otherwise files are compared by bare name, so a project that
    // recorded "/old/app.elf" finds a loaded "/new/app.elf". If several loaded files share that
    // name, the first one met in the container is used. An empty result means not loaded.
    if (m_loadedElfs.contains(elfFile)) return elfFile;
    const QString fileName = QFileInfo(elfFile).fileName();
    if (fileName.isEmpty()) return QString();
    for (auto it = m_loadedElfs.constBegin(); it != m_loadedElfs.constEnd(); ++it) {
        if (QFileInfo(it.key()).fileName() == fileName) return it.key();
    }
    return QString();
}

_TVarNode* ResourceExplorer::findVarNodeByNameAndFile(const QString& name, const QString& elfFile) const
{
    // When no loaded file matches, the text is still tried as given against the global variable
    // manager before the lookup gives up.
    QString key = loadedElfKey(elfFile);
    if (key.isEmpty()) key = elfFile;
    if (m_globalVarManager) {
        if (_TVarNode* node = m_globalVarManager->getVariableNode(key, name)) return node;
    }
    const auto loaded = m_loadedElfs.constFind(key);
    if (loaded == m_loadedElfs.constEnd() || !loaded->dwarfInfo) return nullptr;
    // The second search walks the file's own variable list, bounded both by the end of the links
    // and by varCount, so it takes no more steps than the file declares variables.
    quint32 walked = 0;
    for (_TVarNode* node = loaded->dwarfInfo->pVarList; node && walked < loaded->dwarfInfo->varCount;
         node = node->next, ++walked) {
        if (QString::fromLatin1(dw_var_get_name(node)) == name) return node;
    }
    return nullptr;
}

SuperVarNode* ResourceExplorer::registerChain(const QString& varId, const QList<_TVarNode*>& chain,
                                              const QString& elfFile, const QString& projectName)
{
    // An empty chain or id registers nothing and returns null, which callers treat as no
    // registered variable.
    if (chain.isEmpty() || varId.isEmpty()) return nullptr;
    SuperVarManager* registry = SuperVarManager::instance();
    SuperVarNode* var = registry->addSuperVariable(varId, rootedChain(varId, chain, elfFile), elfFile);
    // The assignment is made only if the project does not have the variable yet, so binding the
    // same variable repeatedly is harmless. An empty project name registers without assigning.
    if (var && !projectName.isEmpty() && !registry->isVarInProject(var->varId, projectName))
        registry->assignToProject(var->varId, projectName);
    return var;
}

bool ResourceExplorer::bindProjectVariable(QStandardItem* item, const QString& projectName)
{
    QString path = item->data(ItemRole::Path).toString();
    if (path.isEmpty()) path = item->data(ItemRole::Id).toString();
    const QString elfFile = item->data(ItemRole::ElfFile).toString();
    // The path is resolved anew on each call, so the item follows whatever ELF file is loaded now.
    const QList<_TVarNode*> chain = chainForPath(path, elfFile);
    if (chain.isEmpty()) {
        // Drops the old node pointer when the path no longer resolves, so that the item does not
        // keep pointing into a file that may have been unloaded.
        VariableItemHelper::clearVarNodePtr(item);
        if (!VariableItemHelper::getSuperVarNodePtr(item)) VariableItemHelper::clearSuperVarNodePtr(item);
        return false;
    }
    VariableItemHelper::setVarNodePtr(item, chain.last());
    // The result says whether the path resolved, not whether registration worked: a null variable
    // here still ends in true.
    SuperVarNode* var = registerChain(path, chain, loadedElfKey(elfFile), projectName);
    if (var) {
        VariableItemHelper::setSuperVarNodePtr(item, var);
        // A zero address counts as unknown and leaves the address already shown in place.
        if (var->xcpItem.address != 0) item->setData(hex8(var->xcpItem.address), ItemRole::Address);
    }
    return true;
}

void ResourceExplorer::rebindAllProjectVariables()
{
    for (const QString& name : getProjectList()) {
        for (QStandardItem* variable : projectVariableItems(findProjectItem(name))) bindProjectVariable(variable, name);
    }
}

void ResourceExplorer::loadProjectVariables(QStandardItem* projectItem, Project* project,
                                            const QList<QVariantMap>& records, bool rebuild)
{
    if (!projectItem) return;
    // An existing project supplies its own variables and the records argument is ignored; the
    // argument matters only without a project, and the project name is then read from its first
    // record.
    const QList<QVariantMap> list = project ? project->variables() : records;
    if (list.isEmpty()) return;
    const QString projectName = project ? project->name() : list.first().value("projectName").toString();
    QStandardItem* root = nullptr;
    for (int row = 0; row < projectItem->rowCount() && !root; ++row) {
        if (NodeTypeHelper::isType(projectItem->child(row), NodeType::VariablesRoot)) root = projectItem->child(row);
    }
    // Rows keep the order of the list within each group, while the groups themselves are filled in
    // pointer order, which has no effect on their position in the tree.
    QMap<QStandardItem*, QList<QStandardItem*>> placed; // appended per group at once
    for (const QVariantMap& record : list) {
        const QString path = record.value("path").toString();
        const QString elfFileName = record.value("elfFileName").toString();
        const QString name = record.value("name").toString();
        const QString configName = record.value("hardwareConfigName").toString();
        // A variable outside a hardware configuration shows its path. With one, name "speed" and
        // path "m.speed" give "speed [m.speed]", and if either is missing the other is shown
        // alone.
        const QString text = configName.isEmpty() || name.isEmpty() ? path
                             : path.isEmpty()                       ? name
                                                                    : QString("%1 [%2]").arg(name, path);
        auto* item = new QStandardItem(text);
        _TVarNode* node = nullptr;
        SuperVarNode* super = nullptr;
        // Without rebuild the whole path is looked up as a variable name and nothing is
        // registered. A rebuild resolves the path step by step and registers the resulting chain
        // with the project.
        if (!rebuild || path.isEmpty()) {
            node = findVarNodeByNameAndFile(path, elfFileName);
        } else {
            QList<_TVarNode*> chain = chainForPath(path, elfFileName);
            if (chain.isEmpty()) {
                Logger::logError(QString("加载工程变量失败: '%1' 路径无法解析，请检查变量描述合法性").arg(path));
            } else {
                node = chain.last();
            }
            // A path without a member step may be just the last part of a longer one, so the ELF
            // tree is asked for the full path. A result replaces both chain and node, while the
            // variable keeps its stored path as registration id.
            if (chain.size() <= 1 && !path.contains('.') && !path.contains("->")) {
                // This root is a variable node and hides the tree item of the same name inside
                // this block.
                _TVarNode* root = chain.isEmpty()
                                      ? findVarNodeByNameAndFile(VariablePathParser::rootName(path), elfFileName)
                                      : chain.first();
                const QList<_TVarNode*> full = reconstructedChain(path, elfFileName, root);
                if (!full.isEmpty()) {
                    chain = full;
                    node = full.last();
                }
            }
            if (node && !chain.isEmpty()) super = registerChain(path, chain, loadedElfKey(elfFileName), projectName);
        }
        // Runs even when nothing was resolved: the row then shows the recorded values and can be
        // bound later by bindProjectVariable.
        setupVariableNode(item, record, node, NodeType::ObservationVariable);
        if (super) VariableItemHelper::setSuperVarNodePtr(item, super);
        // Without a variables root no row can be placed, and the item, still owned by nobody, is
        // freed here. Registration has already taken place at this point.
        if (!root) {
            delete item;
            continue;
        }
        // Variables without a configuration name share the ELF group; others go to a group
        // captioned with that name. A missing group is created on first use, so later records find
        // it by its text.
        QStandardItem* group = childWithText(root, configName.isEmpty() ? QString(ELF_GROUP_TEXT) : configName);
        if (!group) {
            group = configName.isEmpty() ? NodeTypeHelper::createNode(ELF_GROUP_TEXT, NodeType::ElfVariablesGroup)
                                         : NodeTypeHelper::createNode(configName, NodeType::VariableGroup);
            root->appendRow(group);
        }
        placed[group].append(item);
    }
    // Each group receives its rows in one insertion, and the items pass into the ownership of the
    // tree here.
    for (auto it = placed.begin(); it != placed.end(); ++it) it.key()->appendRows(it.value());
}

// A stored path that names only a variable's last step: the ELF tree may
// show the variable under its full path; that path then names it.
QList<_TVarNode*> ResourceExplorer::reconstructedChain(const QString& path, const QString& elfFileName,
                                                       _TVarNode* root) const
{
    QStandardItem* file = nullptr;
    for (int row = 0; row < m_elfFilesRootItem->rowCount() && !file; ++row) {
        // Compares the file item's Id with the stored text exactly; unlike loadedElfKey there is
        // no fallback to the bare file name.
        if (m_elfFilesRootItem->child(row)->data(ItemRole::Id).toString() == elfFileName)
            file = m_elfFilesRootItem->child(row);
    }
    if (!file || !root) return {};
    QStandardItem* shown = nullptr;
    // Depth-first search that ends at the first hit: shown is tested in each loop condition, so
    // the outer levels stop as well. It compares node pointers, not names, and sees only rows that
    // already exist in the tree.
    std::function<void(QStandardItem*)> search = [&](QStandardItem* parent) {
        for (int row = 0; row < parent->rowCount() && !shown; ++row) {
            QStandardItem* child = parent->child(row);
            if (VariableItemHelper::getVarNodePtr(child) == root) shown = child;
            else search(child);
        }
    };
    search(file);
    const QString fullPath = shown ? shown->data(ItemRole::Path).toString() : QString();
    // If the tree shows no path, or the very path already tried, there is nothing to gain; the
    // empty chain tells the caller to keep its own result.
    if (fullPath.isEmpty() || fullPath == path) return {};
    const QList<_TVarNode*> chain = chainForPath(fullPath, elfFileName);
    if (!chain.isEmpty())
        Logger::logInfo(QString("[loadProjectVariables] Reconstructed full path for %1: %2").arg(path, fullPath));
    return chain;
}

void ResourceExplorer::refreshProjectVariables(const QString& projectName)
{
    if (!m_projectsRootItem) return;
    QStandardItem* projectItem = findProjectItem(projectName);
    if (!projectItem || !variablesRootOf(projectItem)) return;
    for (QStandardItem* variable : projectVariableItems(projectItem)) {
        // A variable that cannot be bound is passed over and keeps its child rows; the others are
        // still refreshed.
        if (!bindProjectVariable(variable, projectName)) continue;
        // Expanded members may stem from the earlier binding. The branch is collapsed and given a
        // placeholder so that its members can be filled again from the new node.
        if (variable->data(ItemRole::Complex).toBool() && variable->hasChildren()) {
            m_treeView->collapse(variable->index());
            VariableItemHelper::setPlaceholderChild(variable);
        }
    }
    // Sent even when some variables could not be bound, but not when the project or its variables
    // root is missing.
    emit projectVariablesRefreshed(projectName);
}

void ResourceExplorer::refreshAllProjectVariableAddresses()
{
    if (!m_globalVarManager) {
        Logger::logWarning("[ResourceExplorer] refreshAllProjectVariableAddresses: globalVarManager is null");
        return;
    }
    // Works on the project objects, not on the tree rows. The manager is passed by reference,
    // hence the null check above.
    for (Project* project : ProjectManager::instance()->allProjects()) project->refreshAllVariableAddresses(*m_globalVarManager);
}

void ResourceExplorer::addVariableToTree(const GlobalVariableInfo& info, QStandardItem* parent, int row)
{
    if (!parent || info.name.isEmpty()) return;
    QStandardItem* item = NodeTypeHelper::createNode(info.name, NodeType::ElfVariable);
    // Without a node the item has just its name and type; no variable data or placeholder is set.
    if (info.node) setupVariableNode(item, info.node, info.elfFilePath, NodeType::ElfVariable, info.name);
    item->setData(true, ItemRole::DeviceConfig);
    // A row equal to the row count is still a valid insert position at the end. With three rows, 0
    // to 3 insert, while -1 or 4 append.
    if (row >= 0 && row <= parent->rowCount()) parent->insertRow(row, item);
    else parent->appendRow(item);
    const QString file = parent->data(ItemRole::Id).toString();
    // The parent's Id serves as the file key. Only a file that already has a count is raised, so
    // other parents do not create entries.
    if (!file.isEmpty() && m_loadedVarCounts.contains(file)) ++m_loadedVarCounts[file];
    m_treeView->viewport()->update();
}

// ---- node predicates ----------------------------------------------------------------------------------------

bool ResourceExplorer::isProjectVariable(const QStandardItem* item) const
{
    return NodeTypeHelper::isObservationVariable(item);
}

bool ResourceExplorer::isChildOfProjectVariable(const QStandardItem* item) const
{
    // Members below a project variable have the ELF variable type themselves, so the nearest
    // ancestor of another type decides: an observation variable means yes, while a variable in the
    // ELF tree ends at some other node and gives no.
    if (!NodeTypeHelper::isElfVariable(item)) return false;
    const QStandardItem* ancestor = item->parent();
    while (ancestor && NodeTypeHelper::isElfVariable(ancestor)) ancestor = ancestor->parent();
    return NodeTypeHelper::isObservationVariable(ancestor);
}

bool ResourceExplorer::isDataNode(const QStandardItem* item) const
{
    // Accepts a main waveform wherever it stands, and otherwise anything placed directly below the
    // data root.
    return item && (NodeTypeHelper::isMainWaveform(item) || NodeTypeHelper::isType(item->parent(), NodeType::DataRoot));
}

bool ResourceExplorer::isEventNode(const QStandardItem* item) const
{
    // Accepts an annotation segment, or any direct child of a main waveform whatever its own type.
    return item && (NodeTypeHelper::isAnnotationSegment(item) || NodeTypeHelper::isMainWaveform(item->parent()));
}

bool ResourceExplorer::isSerialDevice(const QStandardItem* item) const
{
    // Both conditions are needed: the item must sit directly below the target machine root, and it
    // must carry the device flag.
    return item && item->parent() == m_targetMachineRootItem && item->data(ItemRole::DeviceFlag).toBool();
}

QStandardItem* ResourceExplorer::findAncestorByType(QStandardItem* item, NodeType type) const
{
    // The search starts with the item itself, so an item already of the wanted type is its own
    // result. A null item gives null.
    for (QStandardItem* current = item; current; current = current->parent()) {
        if (NodeTypeHelper::isType(current, type)) return current;
    }
    return nullptr;
}
