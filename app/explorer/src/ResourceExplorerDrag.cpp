// Which node may be dropped on which, and what a drop inside the tree does:
// data sets and external data into folders of their project, project
// variables into another group of their project.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QStandardItemModel>

// The view calls back into the explorer twice. While a drag hovers it asks canDragDropBetweenItems
// about a pair of nodes, and on a drop it hands the whole selection to handleItemsDragged. Both
// lambdas capture this, so the explorer must live as long as the view can call them.
void ResourceExplorer::setupDragDropCallbacks()
{
    m_treeView->setNodeTypeCheckCallback(
        [this](QStandardItem* source, QStandardItem* target) { return canDragDropBetweenItems(source, target); });
    // One handler per drop: the view's itemsDragged signal stays for other listeners.
    m_treeView->setDragDataCallback(
        [this](const QList<QStandardItem*>& items, QStandardItem* target) { handleItemsDragged(items, target); });
}

// Climbs from the node towards the root until it stands on a direct child of m_projectsRootItem. A
// null item, the projects root itself or a node of another branch such as the ELF files gives
// null.
QStandardItem* ResourceExplorer::getProjectItemForNode(QStandardItem* item) const
{
    for (QStandardItem* current = item; current; current = current->parent()) {
        if (current->parent() == m_projectsRootItem) return current;
    }
    return nullptr;
}

bool ResourceExplorer::isSameProject(QStandardItem* a, QStandardItem* b) const
{
    QStandardItem* first = getProjectItemForNode(a);
    // The test of first matters: two nodes that are both outside the projects give null twice and
    // must not count as one project.
    return first && first == getProjectItemForNode(b);
}

bool ResourceExplorer::canDragDropBetweenItems(QStandardItem* source, QStandardItem* target) const
{
    if (!source || !target || !isSameProject(source, target)) return false;
    const NodeType targetType = NodeTypeHelper::getNodeType(target);
    // A folder is judged by the node directly above it. A folder under DataRoot takes waveforms,
    // while a folder nested in another folder has DataFolder as its parent type and is refused for
    // both kinds of data.
    const NodeType folderParent =
        targetType == NodeType::DataFolder ? NodeTypeHelper::getNodeType(target->parent()) : NodeType::None;
    switch (NodeTypeHelper::getNodeType(source)) {
    case NodeType::MainWaveform: return targetType == NodeType::DataRoot || folderParent == NodeType::DataRoot;
    case NodeType::ExternalDataInstance:
        return targetType == NodeType::ExternalDataRoot || folderParent == NodeType::ExternalDataRoot;
    // The variable under the cursor merely stands for its group: handleItemsDragged moves the
    // dragged rows under the target's parent.
    case NodeType::ObservationVariable: return targetType == NodeType::ObservationVariable;
    default: return false;
    }
}

void ResourceExplorer::handleItemsDragged(const QList<QStandardItem*>& items, QStandardItem* target)
{
    if (items.isEmpty() || !target) return;
    const NodeType first = NodeTypeHelper::getNodeType(items.first());
    const NodeType targetType = NodeTypeHelper::getNodeType(target);
    // The first item decides for the whole selection; handleDataItemsDragged later skips items of
    // another kind.
    const bool dataSource = first == NodeType::MainWaveform || first == NodeType::ExternalDataInstance;
    const bool dataTarget = targetType == NodeType::DataFolder || targetType == NodeType::DataRoot
                            || targetType == NodeType::ExternalDataRoot;
    if (dataSource && dataTarget) {
        handleDataItemsDragged(items, target);
        return;
    }
    QStandardItem* group = target->parent();
    QStandardItem* projectItem = getProjectItemForNode(target);
    // The project is looked up by the text of its node, so that text must stay the project's name.
    if (!group || !projectItem || !ProjectManager::instance()->getProject(projectItem->text())) return;
    QStringList moved;
    for (QStandardItem* item : items) {
        // Skips the target itself, nodes without a parent and variables already in this group, so
        // a drop within one group changes nothing and is not logged.
        if (item == target || !item->parent() || item->parent() == group) continue;
        const QString name = getVariableDataFromItem(item).value("name").toString();
        // takeRow detaches the row without deleting its items and appendRow passes them to the new
        // group, so the pointers in items stay valid. The variable lands at the end of the group,
        // not beside the target.
        group->appendRow(item->parent()->takeRow(item->row()));
        moved.append(name);
    }
    if (moved.isEmpty()) return;
    Logger::logInfo(QString("已将 %1 个变量移动到组 '%2': %3").arg(moved.size()).arg(group->text(), moved.join(", ")));
    m_treeView->expand(group->index());
}

void ResourceExplorer::handleDataItemsDragged(const QList<QStandardItem*>& items, QStandardItem* target)
{
    if (items.isEmpty() || !target) return;
    const bool dataSets = NodeTypeHelper::isMainWaveform(items.first());
    // A target that is not a folder is a data root: folder stays null, folderId stays empty, and
    // the nodes go to the top level.
    QStandardItem* folder = NodeTypeHelper::isDataFolder(target) ? target : nullptr;
    const QString folderId = folder ? folder->data(ItemRole::Id).toString() : QString();
    QStandardItem* projectItem = findProjectItem(target);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    if (!project) return;
    QStringList moved;
    for (QStandardItem* item : items) {
        const NodeType wanted = dataSets ? NodeType::MainWaveform : NodeType::ExternalDataInstance;
        // In a mixed selection just the items of the first one's kind are moved, because the two
        // kinds are recorded through different project calls.
        if (!NodeTypeHelper::isType(item, wanted)) continue;
        const QString id = item->data(ItemRole::Id).toString();
        // Without an id the project cannot be told of the move, so the node stays where it is and
        // tree and project keep agreeing.
        if (id.isEmpty()) continue;
        if (dataSets) project->setDataNodeFolder(id, folderId);
        else project->setExternalDataFolder(id, folderId);
        moved.append(item->text());
        moveDataNodeToFolder(item, folder);
    }
    if (moved.isEmpty()) return;
    Logger::logInfo(QString("拖拽完成: %1 个数据节点移到 '%2': %3")
                        .arg(moved.size())
                        .arg(folder ? folder->text() : QStringLiteral("根目录"), moved.join(", ")));
    // Saved once after the loop, and not at all when nothing moved.
    saveProjects();
    if (folder) m_treeView->expand(folder->index());
}
