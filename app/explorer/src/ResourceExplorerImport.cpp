// Taking variables from an ELF file's global variable index through the
// search dialog: into a project, or onto the ELF file's own node.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"
#include "xcpsearch/GlobalVariableSearchDialog.h"
#include "elfreader/elfreader.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSet>
#include <QStandardItemModel>

// Lets the user pick symbols from one ELF file's index in a modal search dialog and passes them to
// a handler while that file is on offer. One route starts at a project: importVariablesFromElf
// settles on a file, and importPickedVariables turns the picks into tree nodes, project records
// and registered variables. The other starts at an ELF file's node, where onGlobalVariableSelected
// selects a variable already shown or adds it. The tree can change while the dialog runs, so the
// project route carries persistent indexes and the ELF route looks its file node up afresh. Both
// save the workspace, if one is open, after adding something.
void ResourceExplorer::runSearchDialog(const QString& elfPath,
                                       const std::function<void(const QList<GlobalVariableInfo>&)>& handler)
{
    auto* dialog = new GlobalVariableSearchDialog(elfPath, m_globalVarManager, this);
    connect(dialog, &GlobalVariableSearchDialog::variablesSelected, this, handler);
    dialog->exec();
    dialog->deleteLater();
}

// The item passed in serves as the variables root that receives the import, while the project is
// found from it by findProjectItem. With several indexed files the user is asked for one; with a
// single one the question is skipped.
void ResourceExplorer::importVariablesFromElf(QStandardItem* item)
{
    if (!item) return;
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) {
        QMessageBox::warning(this, "导入变量", "无法确定所属工程");
        return;
    }
    QStringList candidates;
    for (const QString& file : getParsedElfFiles()) {
        // A parsed file with an empty index would offer nothing to search, so it is left out of
        // the choice.
        if (m_globalVarManager->getTotalVariableCount(file) > 0) candidates.append(file);
    }
    if (candidates.isEmpty()) {
        QMessageBox::information(this, "导入变量",
                                 "没有已加载的ELF文件包含全局变量索引。\n请先加载ELF文件并解析全局变量。");
        return;
    }
    const QPersistentModelIndex root(item->index());
    const QPersistentModelIndex project(projectItem->index());
    QString file = candidates.first();
    if (candidates.size() > 1) {
        QStringList names;
        for (const QString& candidate : qAsConst(candidates)) names.append(QFileInfo(candidate).fileName());
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(this, "选择ELF文件", "请选择要导入变量的ELF文件:", names, 0, false, &ok);
        if (!ok || chosen.isEmpty()) return;
        file = candidates.at(names.indexOf(chosen));
    }
    // The indexes are turned back into items only when the selection arrives. If either node has
    // gone by then, importPickedVariables returns without changes.
    runSearchDialog(file, [this, root, project](const QList<GlobalVariableInfo>& picked) {
        importPickedVariables(picked, itemOf(root), itemOf(project));
    });
}

// Each pick passes through the same stages: skip if its path is known, resolve its chain of symbol
// nodes, build the tree node, offer the record to the project, then register the chain. A failure
// at one pick does not stop the others.
void ResourceExplorer::importPickedVariables(const QList<GlobalVariableInfo>& picked, QStandardItem* variablesRoot,
                                             QStandardItem* projectItem)
{
    if (!variablesRoot || !projectItem) return; // gone while the dialog was open
    const QString projectName = projectItem->text();
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        // Nodes without the project's records would vanish at the next start.
        QMessageBox::warning(this, "错误", "无法获取项目对象");
        return;
    }
    QStandardItem* group = nullptr;
    QSet<QString> known;
    for (int row = 0; row < variablesRoot->rowCount(); ++row) {
        QStandardItem* child = variablesRoot->child(row);
        if (!NodeTypeHelper::isAnyVariableGroup(child)) continue;
        // The first ELF group receives the import, but the loop goes on, because the known paths
        // have to cover every variable group under the root.
        if (!group && NodeTypeHelper::isElfVariablesGroup(child)) group = child;
        for (int variable = 0; variable < child->rowCount(); ++variable) {
            const QString path = child->child(variable)->data(ItemRole::Path).toString();
            if (!path.isEmpty()) known.insert(path);
        }
    }
    if (!group) {
        group = NodeTypeHelper::createNode("ELF变量", NodeType::ElfVariablesGroup);
        variablesRoot->appendRow(group);
    }
    // skipped counts variables already in the tree; refused counts paths that could not be
    // resolved and records the project turned down. Picks without a name or a node are in neither.
    int imported = 0;
    int skipped = 0;
    int refused = 0;
    for (const GlobalVariableInfo& info : picked) {
        if (info.name.isEmpty() || !info.node) continue;
        if (known.contains(info.name)) {
            Logger::logInfo(QString("变量 '%1' 已存在于工程中，跳过").arg(info.name));
            ++skipped;
            continue;
        }
        // The whole chain from the root global, so that a member is
        // registered under its own path and its address follows its parents.
        QList<_TVarNode*> chain = chainForPath(info.name, info.elfFilePath);
        // A chain of one node is accepted only when the picked path is the node's own name, that
        // is, when no parents are missing. A pick "s.x" whose node is named "x" fails this test
        // and is refused.
        if (chain.isEmpty() && info.name == GlobalVariableManager::getVariableName(info.node)) chain = {info.node};
        if (chain.isEmpty()) {
            Logger::logWarning(QString("变量 '%1' 的路径无法在ELF文件中解析，未导入").arg(info.name));
            ++refused;
            continue;
        }
        QStandardItem* variable = NodeTypeHelper::createNode(info.name, NodeType::ObservationVariable);
        // The last element of the chain is the picked variable itself; those before it are its
        // parents.
        setupVariableNode(variable, chain.last(), info.elfFilePath, NodeType::ObservationVariable, info.name);
        group->appendRow(variable);
        // The record is read back from the node, so the node has to be set up first. When the
        // project refuses, the row is taken out again, or the tree would show a variable that the
        // project does not hold.
        if (!project->addVariable(getVariableDataFromItem(variable))) {
            group->removeRow(variable->row());
            Logger::logWarning(QString("变量 '%1' 未能加入工程 \"%2\"（已存在或已达变量上限）").arg(info.name, projectName));
            ++refused;
            continue;
        }
        // Lets a path that occurs twice in one selection count as skipped the second time.
        known.insert(info.name);
        // Registration waits until the project has accepted the variable, so a refused one leaves
        // nothing behind. A null result still counts as imported, only without the pointer on its
        // node.
        if (SuperVarNode* super = registerChain(info.name, chain, loadedElfKey(info.elfFilePath), projectName))
            VariableItemHelper::setSuperVarNodePtr(variable, super);
        ++imported;
    }
    m_treeView->expand(group->index());
    if (imported > 0 && skipped > 0)
        Logger::logInfo(QString("从ELF文件导入 %1 个变量到工程 \"%2\"，跳过 %3 个已存在的变量")
                            .arg(imported)
                            .arg(projectName)
                            .arg(skipped));
    else if (imported > 0)
        Logger::logInfo(QString("从ELF文件导入 %1 个变量到工程 \"%2\"").arg(imported).arg(projectName));
    else if (skipped > 0)
        Logger::logInfo(QString("所有 %1 个变量已存在于工程 \"%2\" 中，跳过导入").arg(skipped).arg(projectName));
    if (refused > 0)
        Logger::logWarning(QString("从ELF文件导入时 %1 个变量未能加入工程 \"%2\"").arg(refused).arg(projectName));
    // Runs that merely skipped or refused variables changed no project data and cause no save.
    if (imported > 0 && ProjectManager::instance()->isWorkspaceOpen()) ProjectManager::instance()->saveWorkspace();
}

// An ELF node keeps its file path under ItemRole::Id, and that path is the key into the index. A
// count of zero is taken as an index that has not been built, so no dialog opens.
void ResourceExplorer::onFindGlobalVariable(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    if (m_globalVarManager->getTotalVariableCount(path) == 0) {
        Logger::logInfo("该ELF文件的全局变量索引尚未构建，请先加载ELF文件。");
        return;
    }
    runSearchDialog(path, [this](const QList<GlobalVariableInfo>& picked) {
        for (const GlobalVariableInfo& info : picked) onGlobalVariableSelected(info);
    });
}

// Entry by file name: the file must have a node in the tree, and its State flag must show it as
// loaded, before the search is passed on. Otherwise a warning is logged and nothing opens.
void ResourceExplorer::showGlobalVariableSearchForFile(const QString& fileName)
{
    if (fileName.isEmpty()) return;
    QStandardItem* file = findElfFileItem(fileName);
    if (!file) {
        Logger::logWarning(QString("未找到ELF文件项: %1").arg(fileName));
        return;
    }
    if (!file->data(ItemRole::State).toBool()) {
        Logger::logWarning(QString("ELF文件尚未加载: %1").arg(fileName));
        return;
    }
    onFindGlobalVariable(file);
}

void ResourceExplorer::onGlobalVariableSelected(const GlobalVariableInfo& info)
{
    Logger::logDebug(QString("onGlobalVariableSelected: varName=%1, fileName=%2").arg(info.name, info.elfFilePath));
    if (info.name.isEmpty()) {
        Logger::logDebug("onGlobalVariableSelected: varInfo.name is empty, returning");
        return;
    }
    // A variable already under the file is only selected, not added twice, though it still goes on
    // the recently added list.
    if (findAndSelectVariable(info.elfFilePath, info.name)) {
        Logger::logDebug(QString("onGlobalVariableSelected: found existing variable %1").arg(info.name));
        m_globalVarManager->addRecentlyAddedVariable(info.elfFilePath, info.name);
        return;
    }
    Logger::logDebug(QString("onGlobalVariableSelected: variable %1 not found, adding new node").arg(info.name));
    QStandardItem* file = findElfFileItem(info.elfFilePath);
    if (!file) {
        Logger::logError(QString("onGlobalVariableSelected: cannot find ELF file node for %1").arg(info.elfFilePath));
        QMessageBox::warning(this, "错误", "找不到对应的ELF文件节点。");
        return;
    }
    Logger::logDebug(QString("onGlobalVariableSelected: adding variable %1 to tree at position 0").arg(info.name));
    // The variable is recorded in the tree data provider as well as in the visible tree, under the
    // same name, so that the two stay alike.
    TreeNodeData record;
    record.id = info.name;
    record.name = info.name;
    record.type = NodeType::ElfVariable;
    record.data = {{"type", info.typeName}, {"address", info.address}, {"fileName", info.elfFilePath}};
    m_treeDataProvider->addChild(info.elfFilePath, NodeType::ElfFile, record);
    addVariableToTree(info, file, 0);
    m_globalVarManager->addRecentlyAddedVariable(info.elfFilePath, info.name);
    m_treeView->expand(file->index());
    // Searching again both selects the new node and confirms that it is there; the success message
    // depends on the result.
    if (findAndSelectVariable(info.elfFilePath, info.name))
        Logger::logInfo(QString("已添加并选中全局变量: %1").arg(info.name));
    if (ProjectManager::instance()->isWorkspaceOpen()) {
        saveElfFiles(); // the file's variable list changed: the workspace keeps it
        ProjectManager::instance()->saveWorkspace();
    }
}

bool ResourceExplorer::findAndSelectVariable(const QString& elfPath, const QString& name)
{
    QStandardItem* file = findElfFileItem(elfPath);
    return file && findAndSelectVariableRecursive(file, name);
}

// Walks depth first and stops at the first descendant whose id equals the name exactly; the
// starting item itself is not tested. On a hit it also moves the view's current index, so it is
// more than a query.
bool ResourceExplorer::findAndSelectVariableRecursive(QStandardItem* item, const QString& name)
{
    if (!item) return false;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        if (child->data(ItemRole::Id).toString() == name) {
            m_treeView->setCurrentIndex(child->index());
            m_treeView->scrollTo(child->index(), QAbstractItemView::EnsureVisible);
            return true;
        }
        if (findAndSelectVariableRecursive(child, name)) return true;
    }
    return false;
}

// Searches the direct children only. A negative index matches by name alone; otherwise the child's
// sub must be one higher than the zero-based index, so index 2 needs sub 3.
_TVarNode* ResourceExplorer::findChildVarNode(_TVarNode* parent, const QString& name, int index)
{
    if (!parent) return nullptr;
    for (_TVarNode* child = parent->child; child; child = child->sibling) {
        // Skipped before the name is converted, so that an unnamed child cannot match an empty
        // name.
        if (!child->name) continue;
        if (QString::fromLatin1(child->name) != name) continue;
        if (index >= 0 && int(child->sub) != index + 1) continue;
        return child;
    }
    return nullptr;
}

void ResourceExplorer::refreshExpandedVariableAddresses(_TVarNode* node)
{
    SuperVarManager::instance()->refreshExpandedAddresses(node);
}

// Path rebuilding is left to SuperVarManager, like the address refresh above, so the explorer
// keeps no second version of either.
QList<_TVarNode*> ResourceExplorer::rebuildVarNodePathFromId(const QString& varId, _TVarNode* root) const
{
    return SuperVarManager::instance()->rebuildVarNodePath(varId, root);
}
