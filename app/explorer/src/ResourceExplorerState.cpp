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
const char* const ELF_SUBTREE_MARK = "/ELF资源/";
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

QStandardItem* ResourceExplorer::findItemByPath(const QString& path) const
{
    if (path.isEmpty()) return nullptr;
    const QStringList parts = path.split('/');
    QStandardItem* current = nullptr;
    for (int row = 0; row < m_model->rowCount() && !current; ++row) {
        if (m_model->item(row)->text() == parts.first()) current = m_model->item(row);
    }
    for (int i = 1; current && i < parts.size(); ++i) {
        QStandardItem* next = nullptr;
        for (int row = 0; row < current->rowCount() && !next; ++row) {
            if (current->child(row)->text() == parts[i]) next = current->child(row);
        }
        current = next;
    }
    return current;
}
