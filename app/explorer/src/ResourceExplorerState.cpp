// The tree's state across runs: the order of the save and restore steps and
// the expanded nodes, named by their item paths.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"

#include <QStandardItemModel>

namespace {
const char* const TREE_STATE_NAME = "ResourceExplorer";
// Below the resource root only: a project may be named "ELF资源" too.
const char* const ELF_SUBTREE_MARK = "/资源/ELF资源/";
} // namespace

void ResourceExplorer::saveState()
{
    saveElfFiles();
    saveTargetMachineConfigs();
    saveProjects();
    saveExpandedState();
    ConfigManager::instance()->save();
}

void ResourceExplorer::loadState()
{
    Logger::logDebug("Start loading application state...");
    loadElfFiles();
    Logger::logDebug("ELF files loaded");
    loadTargetMachineConfigs();
    Logger::logDebug("Device (serial port) configuration loaded");
    loadProjects();
    Logger::logDebug("Projects loaded");
    ConfigManager::instance()->load();
    restoreExpandedState();
    Logger::logDebug("Application state loaded");
}

void ResourceExplorer::saveExpandedState()
{
    QStringList paths;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem* item = m_model->item(row);
        const QString path = getItemPath(item);
        if (m_treeView->isExpanded(item->index()) && !path.isEmpty()) paths.append(path);
        saveExpandedStateRecursive(item, paths);
    }
    ConfigManager::instance()->saveTreeViewExpandedState(TREE_STATE_NAME, paths);
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) workspace->setExpandedNodes(paths);
}

void ResourceExplorer::saveExpandedStateRecursive(QStandardItem* item, QStringList& list)
{
    if (!item) return;
    for (int row = 0; row < item->rowCount(); ++row) {
        QStandardItem* child = item->child(row);
        const QString path = getItemPath(child);
        if (m_treeView->isExpanded(child->index()) && !path.isEmpty()) list.append(path);
        saveExpandedStateRecursive(child, list);
    }
}

void ResourceExplorer::restoreExpandedState()
{
    Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    QStringList paths = workspace ? workspace->expandedNodes() : QStringList();
    if (!paths.isEmpty()) {
        Logger::logDebug(QString("[ResourceExplorer] Restoring expanded state from workspace: %1 nodes").arg(paths.size()));
    } else {
        paths = ConfigManager::instance()->loadTreeViewExpandedState(TREE_STATE_NAME);
        Logger::logDebug(QString("[ResourceExplorer] Restoring expanded state from config: %1 nodes").arg(paths.size()));
    }
    for (const QString& path : qAsConst(paths)) {
        // Nodes below an ELF file exist only once it is loaded and expanded on demand.
        if (path.contains(ELF_SUBTREE_MARK)) continue;
        if (QStandardItem* item = findItemByPath(path)) m_treeView->expand(item->index());
    }
}

QString ResourceExplorer::getItemPath(QStandardItem* item) const
{
    QStringList parts;
    for (QStandardItem* current = item; current; current = current->parent()) parts.prepend(current->text());
    return parts.join('/');
}

namespace {

// The first node below `parent` whose texts from there on are `parts[at..]`.
// Several siblings may carry one text (a project named like the resource
// root): each is tried in turn.
QStandardItem* followPath(QStandardItem* parent, const QStringList& parts, int at)
{
    if (at == parts.size()) return parent;
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row);
        if (child->text() != parts[at]) continue;
        if (QStandardItem* found = followPath(child, parts, at + 1)) return found;
    }
    return nullptr;
}

} // namespace

QStandardItem* ResourceExplorer::findItemByPath(const QString& path) const
{
    if (path.isEmpty()) return nullptr;
    return followPath(m_model->invisibleRootItem(), path.split('/'), 0);
}
