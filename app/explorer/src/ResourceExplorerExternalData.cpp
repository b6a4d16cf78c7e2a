// External data (files opened in place in the analysis service, listed below
// "外部数据" and re-opened when the service no longer holds them) and the
// project's saved data-analysis configurations below "数据分析配置", with the
// menus of both. Everything but renaming an analysis configuration is asked
// of the main window by signal.
#include "explorer/ResourceExplorer.h"

#include "acquisition/DataAnalysisConfig.h"
#include "acquisition/ProjectBinding.h"
#include "analysiscontract/IAnalysisService.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QFileInfo>
#include <QHash>
#include <QInputDialog>
#include <QMenu>

namespace {
const char* const EXTERNAL_ROOT_TEXT = "外部数据";
const char* const ANALYSIS_ROOT_TEXT = "数据分析配置";

// Looks only at direct children, in row order, and returns the first match. The loop condition
// tests the parent before its row count, so a null parent yields null just as an absent child
// does.
QStandardItem* firstChildOfKind(QStandardItem* parent, NodeType kind)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        if (NodeTypeHelper::isType(parent->child(row), kind)) return parent->child(row);
    return nullptr;
}

QString externalNodeText(const QString& filePath, const QString& handle, const QString& format)
{
    // A path "/data/run1.csv" with the format "CSV" becomes "run1.csv [CSV]". A path that is empty
    // or ends in a slash has no file name, so the handle stands in and the node still has
    // something to show.
    QString name = QFileInfo(filePath).fileName();
    if (name.isEmpty()) name = handle;
    return name + " [" + format + "]";
}
} // namespace

// ---- external data nodes ------------------------------------------------------------------------

QStandardItem* ResourceExplorer::getOrCreateExternalDataRootNode(QStandardItem* projectItem)
{
    if (!projectItem) return nullptr;
    // An existing root is returned as it is, which keeps one such root per project and lets the
    // loader and the menus call this freely.
    if (QStandardItem* root = firstChildOfKind(projectItem, NodeType::ExternalDataRoot)) return root;
    QStandardItem* root = NodeTypeHelper::createNode(EXTERNAL_ROOT_TEXT, NodeType::ExternalDataRoot);
    // The new root goes straight below the data root: with that at row 2 it is inserted at row 3
    // and later siblings move down. A project node without a data root gets it as its last child.
    QStandardItem* dataRoot = firstChildOfKind(projectItem, NodeType::DataRoot);
    if (dataRoot) projectItem->insertRow(dataRoot->row() + 1, root);
    else projectItem->appendRow(root);
    return root;
}

void ResourceExplorer::loadExternalDataNodes(QStandardItem* projectItem)
{
    QStandardItem* root = getOrCreateExternalDataRootNode(projectItem);
    if (!root) return;
    const QString projectName = projectItem->text();
    // The root keeps the project name under Id, where its context menu reads it back for a
    // refresh. Folders and files below use Id for their own key, so they carry the project name
    // under State instead.
    root->setData(projectName, ItemRole::Id);
    // The old nodes go before the service and the project are checked, so when either is absent
    // the root is left empty rather than showing stale entries. Item pointers to nodes below the
    // root are dead from here on.
    root->removeRows(0, root->rowCount());
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!m_analysisService || !project) return;

    // Folders are built first and indexed by id, because each entry further down names its folder
    // by id and looks it up here.
    QHash<QString, QStandardItem*> folders;
    for (const QVariantMap& record : project->externalDataFolders()) {
        const QString id = record.value("id").toString();
        // A folder without an id could not be referred to, so it gets no node. This also keeps the
        // empty key out of the map, and an entry with no folder id therefore finds nothing and
        // lands on the root.
        if (id.isEmpty()) continue;
        QStandardItem* folder = NodeTypeHelper::createNode(record.value("name").toString(), NodeType::DataFolder);
        folder->setData(id, ItemRole::Id);
        folder->setData(projectName, ItemRole::State);
        root->appendRow(folder);
        folders.insert(id, folder);
    }
    for (const QVariantMap& entry : project->externalDataEntries()) {
        const QString stored = entry.value("handleId").toString();
        const QString path = entry.value("filePath").toString();
        QString handle = stored;
        // The stored handle is tried first. An empty id in the answer is taken to mean that the
        // service no longer holds the data, and only then is the file opened again.
        TDatasetInfo info = m_analysisService->getDatasetInfo(TDataHandle{handle});
        if (info.id.isEmpty()) {
            // A file that has gone costs the tree its node, but the entry is not removed from the
            // project here. A later reload tries it again and shows it once the file is back.
            if (!QFileInfo::exists(path)) {
                Logger::logWarning(
                    QString("ResourceExplorer: 外部数据文件不存在，跳过: %1 (handle=%2)").arg(path, stored));
                continue;
            }
            const TDataHandle reopened = m_analysisService->loadData(path, TLoadOptions());
            if (reopened.id.isEmpty()) {
                Logger::logWarning(
                    QString("ResourceExplorer: 重新加载外部数据失败: %1 (old handle=%2)").arg(path, stored));
                continue;
            }
            // Opening the file again yields a new handle, so the project entry has to follow it.
            // With "h1" stored and "h7" returned, the entry is updated from "h1" to "h7" and the
            // node below gets "h7" too. The two must agree, since the context menu passes the
            // node's handle back to the project and to the main window.
            project->updateExternalDataHandle(stored, reopened.id);
            handle = reopened.id;
            // The first query was about the old handle and came back empty. The label needs the
            // format of the reopened data, so the service is asked once more.
            info = m_analysisService->getDatasetInfo(reopened);
            Logger::logInfo("ResourceExplorer: "
                            + done::say(done::Claim::ExternalDataReopened, done::Heard::Confirmed, {path, stored, handle}));
            if (info.id.isEmpty()) continue;
        }
        QStandardItem* node =
            NodeTypeHelper::createNode(externalNodeText(path, handle, info.format), NodeType::ExternalDataInstance);
        node->setData(handle, ItemRole::Id);
        node->setData(projectName, ItemRole::State);
        // An entry whose folder id is empty or matches no folder is placed directly on the root,
        // so it stays visible.
        QStandardItem* folder = folders.value(entry.value("folderId").toString(), nullptr);
        (folder ? folder : root)->appendRow(node);
    }
}

void ResourceExplorer::refreshExternalDataNodes(const QString& projectName)
{
    if (QStandardItem* projectItem = findProjectItem(projectName)) loadExternalDataNodes(projectItem);
}

void ResourceExplorer::handleExternalDataRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* import = menu->addAction(QIcon(":/res/import.png"), "导入外部数据…");
    QAction* folder = menu->addAction(QIcon(":/res/data-folder.png"), "新建目录");
    menu->addSeparator();
    QAction* refresh = menu->addAction(QIcon(":/res/refresh.png"), "刷新列表");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == import) {
        onImportExternalData(item, QString());
    } else if (chosen == folder) {
        onCreateDataFolder(item, true);
    } else if (chosen == refresh) {
        // The name was stored on the root by loadExternalDataNodes. A root that was created but
        // never loaded has none, and the refresh is then skipped.
        const QString projectName = item->data(ItemRole::Id).toString();
        if (!projectName.isEmpty()) refreshExternalDataNodes(projectName);
    }
}

void ResourceExplorer::handleExternalDataInstanceContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* load = menu->addAction(QIcon(":/res/data-load.png"), "加载到波形");
    menu->addSeparator();
    QAction* overlay = menu->addAction(QIcon(":/res/data-load.png"), "叠加到对比");
    QAction* replace = menu->addAction(QIcon(":/res/refresh.png"), "替换为唯一波形");
    // Each move action is mapped to its folder by persistent index, which follows the folder when
    // rows shift before the choice is handled. A plain row number would then point at another
    // node.
    QHash<QAction*, QPersistentModelIndex> targets; // an invalid index: the root
    if (QStandardItem* projectItem = findProjectItem(item)) {
        QStandardItem* root = getOrCreateExternalDataRootNode(projectItem);
        QMenu* folders = nullptr;
        for (int row = 0; root && row < root->rowCount(); ++row) {
            QStandardItem* folder = root->child(row);
            // The root holds folders and loose files side by side, and only folders can be
            // targets. Children "A" (folder), "run1.csv" and "B" (folder) give two folder targets.
            if (!NodeTypeHelper::isDataFolder(folder)) continue;
            // The submenu is created when the first folder turns up. A project without folders
            // gets neither the submenu nor its entry for the root, as there would be nowhere to
            // move to.
            if (!folders) folders = menu->addMenu(QIcon(":/res/data-folder.png"), "移动到目录");
            targets.insert(folders->addAction(folder->text()), QPersistentModelIndex(folder->index()));
        }
        if (folders) {
            folders->addSeparator();
            targets.insert(folders->addAction("移到根目录"), QPersistentModelIndex());
        }
    }
    menu->addSeparator();
    QAction* close = menu->addAction(QIcon(":/res/delete.png"), "关闭数据");
    // Applied once the last entry has been added, so that it works on the complete menu.
    PendingControls::apply(menu, PendingPlace::ExternalDataMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    const QString projectName = projectNameOf(item);
    const QString handle = item->data(ItemRole::Id).toString();
    if (handle.isEmpty()) return;
    if (chosen == load) emit loadExternalDataRequested(projectName, handle);
    else if (chosen == overlay) emit overlayExternalDataRequested(projectName, handle);
    else if (chosen == replace) emit replaceExternalDataRequested(projectName, handle);
    else if (chosen == close) emit closeExternalDataRequested(projectName, handle);
    else if (targets.contains(chosen)) {
        Project* project = ProjectManager::instance()->getProject(projectName);
        if (!project) return;
        // The move is carried out here and not by signal. An invalid index stands for the root,
        // which gives a null folder and so an empty folder id for the project. The project is
        // looked up first, so without one the tree stays unchanged, and saving comes last to cover
        // the finished move.
        QStandardItem* folder = itemOf(targets.value(chosen));
        project->setExternalDataFolder(handle, folder ? folder->data(ItemRole::Id).toString() : QString());
        moveDataNodeToFolder(item, folder); // nothing moves when it is there already
        saveProjects();
    }
}

// ---- data-analysis configuration nodes ------------------------------------------------------------------

QStandardItem* ResourceExplorer::getOrCreateDataAnalysisRootNode(QStandardItem* projectItem)
{
    if (!projectItem) return nullptr;
    // As with external data, an existing root is reused. A new one is simply appended, without a
    // fixed place beside another node.
    if (QStandardItem* root = firstChildOfKind(projectItem, NodeType::DataAnalysisRoot)) return root;
    QStandardItem* root = NodeTypeHelper::createNode(ANALYSIS_ROOT_TEXT, NodeType::DataAnalysisRoot);
    projectItem->appendRow(root);
    return root;
}

void ResourceExplorer::loadDataAnalysisConfigNodes(QStandardItem* projectItem, Project* project)
{
    if (!projectItem || !project) return;
    DataAnalysisConfigManager* manager = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    // The manager is checked before the root is fetched or cleared. A project without one gets no
    // empty root, and nodes that are already there stay.
    if (!manager) return;
    QStandardItem* root = getOrCreateDataAnalysisRootNode(projectItem);
    // The list is rebuilt from the manager each time, so added, renamed and deleted configurations
    // all show up without comparing old and new nodes.
    root->removeRows(0, root->rowCount());
    for (const DataAnalysisConfig& config : manager->allConfigs()) {
        QStandardItem* node = NodeTypeHelper::createNode(config.name, NodeType::DataAnalysisConfigInstance);
        node->setData(config.id, ItemRole::Id);
        root->appendRow(node);
    }
}

void ResourceExplorer::refreshDataAnalysisConfigNodes(const QString& projectName)
{
    QStandardItem* projectItem = findProjectItem(projectName);
    Project* project = ProjectManager::instance()->getProject(projectName);
    // Both lookups use the name and both must succeed: the tree node says where to draw, the
    // project says what.
    if (projectItem && project) loadDataAnalysisConfigNodes(projectItem, project);
}

void ResourceExplorer::handleDataAnalysisRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* create = menu->addAction(QIcon(":/res/add.png"), "新建配置");
    QAction* import = menu->addAction(QIcon(":/res/import.png"), "导入方案…");
    QAction* refresh = menu->addAction(QIcon(":/res/refresh.png"), "刷新");
    PendingControls::apply(menu, PendingPlace::DataAnalysisRootMenu);
    QAction* chosen = runMenu(menu, pos, item);
    // A cancelled menu produces an empty name as well, so the single check below covers both the
    // cancellation and a node without a project.
    const QString projectName = chosen ? projectNameOf(item) : QString();
    if (projectName.isEmpty()) return;
    if (chosen == create) emit createDataAnalysisConfigRequested(projectName);
    else if (chosen == import) emit importDataAnalysisConfigRequested(projectName);
    else if (chosen == refresh) refreshDataAnalysisConfigNodes(projectName);
}

void ResourceExplorer::handleDataAnalysisConfigInstanceContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    QMenu* menu = createStyledMenu();
    QAction* apply = menu->addAction(QIcon(":/res/start.png"), "应用配置");
    menu->addSeparator();
    QAction* edit = menu->addAction(QIcon(":/res/edit.png"), "编辑配置");
    QAction* compare = menu->addAction(QIcon(":/res/compare.png"), "对比…");
    QAction* rename = menu->addAction(QIcon(":/res/rename.png"), "重命名");
    QAction* remove = menu->addAction(QIcon(":/res/delete.png"), "删除配置");
    menu->addSeparator();
    QAction* exportAction = menu->addAction(QIcon(":/res/export.png"), "导出方案…");
    PendingControls::apply(menu, PendingPlace::DataAnalysisConfigMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    const QString projectName = projectNameOf(item);
    // Project name and id are copied out of the node before anything is emitted. A slot may
    // rebuild this branch and delete the item, and the copies stay usable.
    const QString id = item->data(ItemRole::Id).toString();
    if (projectName.isEmpty() || id.isEmpty()) return;
    if (chosen == apply) {
        emit applyDataAnalysisConfigRequested(projectName, id);
    } else if (chosen == edit) {
        emit editDataAnalysisConfigRequested(projectName, id);
    } else if (chosen == compare) {
        emit compareDataAnalysisConfigRequested(projectName, id);
    } else if (chosen == exportAction) {
        emit exportDataAnalysisConfigRequested(projectName, id);
    } else if (chosen == remove) {
        // The main window asks once, saying what the deletion leaves.
        emit deleteDataAnalysisConfigRequested(projectName, id);
    } else if (chosen == rename) {
        Project* project = ProjectManager::instance()->getProject(projectName);
        DataAnalysisConfigManager* manager = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
        if (!manager) return;
        const DataAnalysisConfig config = manager->getConfig(id);
        // An empty id means the manager did not find the configuration. Otherwise it needs an
        // algorithm or at least one comparison dataset to be renamed: no algorithm but two
        // comparison datasets passes, neither of them ends here.
        if (config.id.isEmpty() || (config.algorithmId.isEmpty() && config.comparisonDatasets.isEmpty())) return;
        // The input dialog runs its own event loop, in which the tree can be reloaded and the item
        // deleted. The persistent index is turned back into an item afterwards, and the old
        // pointer is not used again.
        const QPersistentModelIndex guard(item->index());
        bool ok = false;
        const QString name =
            QInputDialog::getText(this, "重命名配置", "新名称:", QLineEdit::Normal, config.name, &ok).trimmed();
        item = itemOf(guard);
        // The name was trimmed before this test, so entering " A " for a configuration called "A"
        // counts as unchanged, and blanks alone count as empty. renameConfig stands last and is
        // reached only with a new, non-empty name.
        if (!ok || name.isEmpty() || name == config.name || !manager->renameConfig(id, name)) return;
        // Marked and written at once, also when an earlier change is still unsaved.
        project->markModified();
        project->saveAllData();
        // If the node vanished while the dialog was open, the rename is still stored and only the
        // label update is dropped.
        if (item) item->setText(name);
    }
}
