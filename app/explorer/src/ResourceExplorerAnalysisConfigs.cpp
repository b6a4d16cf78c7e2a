// The project's saved data-analysis configurations below its node
// "数据分析配置": one node per configuration, rebuilt from the project's list,
// and the menus of that root and of each configuration. Every command but
// the refresh is a request to the main window, which owns the dialogs.
#include "explorer/ResourceExplorer.h"

#include "acquisition/ProjectBinding.h"
#include "explorer/NodeTypeHelper.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QMenu>

// Finds the root by its node type, not by its title, so the text can change without a second root
// being made. The first call appends it as the project's last child and later calls return the
// same node; null comes back only for a null project item.
QStandardItem* ResourceExplorer::getOrCreateDataAnalysisRootNode(QStandardItem* projectItem)
{
    if (!projectItem) return nullptr;
    for (int row = 0; row < projectItem->rowCount(); ++row) {
        QStandardItem* child = projectItem->child(row);
        if (child && NodeTypeHelper::getNodeType(child) == NodeType::DataAnalysisRoot) return child;
    }
    QStandardItem* root = NodeTypeHelper::createNode(QStringLiteral("数据分析配置"), NodeType::DataAnalysisRoot);
    projectItem->appendRow(root);
    return root;
}

// Throws away the rows below the root and builds them again in the manager's order. Pointers to
// the former configuration items dangle after this call; the id stored on each node is what
// identifies a configuration from one rebuild to the next.
void ResourceExplorer::loadDataAnalysisConfigNodes(QStandardItem* projectItem, Project* project)
{
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    // Tested before the root is fetched, so a project without a configuration manager gets no root
    // node from here. A manager with an empty list does get one, without children.
    if (!projectItem || !configs) return;
    QStandardItem* root = getOrCreateDataAnalysisRootNode(projectItem);
    root->removeRows(0, root->rowCount());
    for (const DataAnalysisConfig& config : configs->allConfigs()) {
        QStandardItem* node = NodeTypeHelper::createNode(config.name, NodeType::DataAnalysisConfigInstance);
        node->setData(config.id, ItemRole::Id);
        root->appendRow(node);
    }
}

// Needs the project both in the tree and in the ProjectManager under the same name, and does
// nothing when either is missing.
void ResourceExplorer::refreshDataAnalysisConfigNodes(const QString& projectName)
{
    QStandardItem* projectItem = findProjectItem(projectName);
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (projectItem && project) loadDataAnalysisConfigNodes(projectItem, project);
}

// Sends the choice on as a signal with the project's name; the refresh alone is done here. A
// closed menu, or an item that leads to no project name, ends without any effect.
void ResourceExplorer::handleDataAnalysisRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* create = menu->addAction(QIcon(":/res/add.png"), "新建配置");
    QAction* import = menu->addAction(QIcon(":/res/import.png"), "导入方案…");
    QAction* refresh = menu->addAction(QIcon(":/res/refresh.png"), "刷新");
    PendingControls::apply(menu, PendingPlace::DataAnalysisRootMenu);
    QAction* chosen = runMenu(menu, pos, item);
    const QString projectName = projectNameOf(item);
    if (!chosen || projectName.isEmpty()) return;
    if (chosen == create) emit createDataAnalysisConfigRequested(projectName);
    if (chosen == import) emit importDataAnalysisConfigRequested(projectName);
    if (chosen == refresh) refreshDataAnalysisConfigNodes(projectName);
}

void ResourceExplorer::handleDataAnalysisConfigInstanceContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* apply = menu->addAction(QIcon(":/res/start.png"), "应用配置");
    menu->addSeparator();
    QAction* edit = menu->addAction(QIcon(":/res/edit.png"), "编辑配置");
    QAction* compare = menu->addAction(QIcon(":/res/compare.png"), "对比…");
    // Renaming and deleting (after its confirmation) come with the configuration commands.
    menu->addAction(QIcon(":/res/rename.png"), "重命名");
    menu->addAction(QIcon(":/res/delete.png"), "删除配置");
    menu->addSeparator();
    QAction* exportScheme = menu->addAction(QIcon(":/res/export.png"), "导出方案…");
    PendingControls::apply(menu, PendingPlace::DataAnalysisConfigMenu);
    QAction* chosen = runMenu(menu, pos, item);
    const QString projectName = projectNameOf(item);
    // The signals carry the id and not the node's text, which is only for display: two
    // configurations may bear the same name and still be told apart.
    const QString id = item ? item->data(ItemRole::Id).toString() : QString();
    if (!chosen || projectName.isEmpty() || id.isEmpty()) return;
    // Each entry is a different QAction, so at most one of these comparisons holds and one choice
    // sends one signal.
    if (chosen == apply) emit applyDataAnalysisConfigRequested(projectName, id);
    if (chosen == edit) emit editDataAnalysisConfigRequested(projectName, id);
    if (chosen == compare) emit compareDataAnalysisConfigRequested(projectName, id);
    if (chosen == exportScheme) emit exportDataAnalysisConfigRequested(projectName, id);
}
