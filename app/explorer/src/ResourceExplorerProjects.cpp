// Project nodes: making them (new, already loaded, from an opened workspace,
// from the settings mirror), their fixed children, lookups, the project menu
// and the mirror of the project list in the settings.
#include "explorer/ResourceExplorer.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "pending/PendingControls.h"
#include "project/NameRules.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>

namespace {

// This is UTF-8 text and is read through QString::fromUtf8. openOrCreateDefaultProject uses it
// both as the project name and to work out the file to look for, so a changed text would no longer
// find a default project saved earlier.
const char* const DEFAULT_PROJECT_NAME = "默认工程";

// One row of the table below: the label shown in the tree and the node type that picks the child's
// menu.
struct FixedChild {
    const char* text;
    NodeType type;
};
// The order here is the order of the rows below a project. setSelectedProject finds the first
// entry by its label, so that text has to change in both places; the menus go by type and do not
// depend on the labels.
const FixedChild FIXED_CHILDREN[] = {
    {"变量引用", NodeType::VariablesRoot},        {"Watch变量", NodeType::WatchVariablesNode},
    {"Scope配置", NodeType::ScopeConfigNode},      {"Recorder配置", NodeType::RecorderConfigNode},
    {"Power-on Recorder配置", NodeType::PoweronRecorderConfigNode}, {"触发器", NodeType::TriggersRoot},
    {"数据", NodeType::DataRoot},                  {"数据分析配置", NodeType::DataAnalysisRoot},
};

// A record as it may be stored: no value that is an in-process pointer.
QVariantMap storable(QVariantMap record)
{
    // erase() already returns the next entry, so the iterator is advanced only when nothing was
    // removed. The record came in by value, so the caller's map keeps its pointers. Only the
    // record's own values are looked at, not those inside a nested map or list.
    for (auto it = record.begin(); it != record.end();) {
        if (it->userType() == QMetaType::VoidStar) it = record.erase(it);
        else ++it;
    }
    return record;
}

// Turns the typed list into the generic one that the settings store, in the same order and with
// each record stripped of its pointers.
QVariantList storable(const QList<QVariantMap>& records)
{
    QVariantList list;
    for (const QVariantMap& record : records) list.append(storable(record));
    return list;
}

} // namespace

// ---- lookups -------------------------------------------------------------------------------

// Only project nodes count: a project may be named like the resource root
// ("资源") or any other node.
QStandardItem* ResourceExplorer::findProjectItem(const QString& name) const
{
    // A lookup made before the tree has its root finds nothing instead of failing; callers treat
    // null as "no such project".
    if (!m_projectsRootItem) return nullptr;
    for (int row = 0; row < m_projectsRootItem->rowCount(); ++row) {
        // The resource root can hang below the same root item as the projects, so it is excluded
        // by identity, not by name. The name must match exactly, including case, and the first
        // match wins.
        QStandardItem* child = m_projectsRootItem->child(row);
        if (child != m_resourceRootItem && NodeTypeHelper::isType(child, NodeType::Project) && child->text() == name)
            return child;
    }
    return nullptr;
}

// Climbs from a node of the tree to its project instead of searching by name, for callers that
// hold some item below a project.
QStandardItem* ResourceExplorer::findProjectItem(QStandardItem* item) const
{
    return findAncestorByType(item, NodeType::Project);
}

// Uses the same filter as findProjectItem, so each name returned here can be looked up there. The
// names come in row order, and loadProjects relies on that when it selects the first one.
QStringList ResourceExplorer::getProjectList() const
{
    QStringList names;
    if (!m_projectsRootItem) return names;
    for (int row = 0; row < m_projectsRootItem->rowCount(); ++row) {
        QStandardItem* child = m_projectsRootItem->child(row);
        if (child != m_resourceRootItem && NodeTypeHelper::isType(child, NodeType::Project)) names.append(child->text());
    }
    return names;
}

void ResourceExplorer::setSelectedProject(const QString& name)
{
    // The name is kept even if no node carries it yet; in that case the current row of the view
    // stays as it was.
    m_selectedProjectName = name;
    if (QStandardItem* project = findProjectItem(name)) {
        m_treeView->setCurrentIndex(project->index());
        m_treeView->expand(project->index());
        for (int row = 0; row < project->rowCount(); ++row) {
            QStandardItem* child = project->child(row);
            // Either label is accepted, while the table of fixed children creates only the second.
            // The loop stops at the first match, so one child at most is opened.
            if (child->text() == "观测变量" || child->text() == "变量引用") {
                m_treeView->expand(child->index());
                break;
            }
        }
    }
    // Runs whether or not a node was found, because the selected name has changed in both cases.
    syncSerialDeviceStates();
}

// ---- making project nodes ------------------------------------------------------------------------

void ResourceExplorer::setupProjectItem(QStandardItem* item, Project* project)
{
    if (!item) return;
    NodeTypeHelper::setNodeType(item, NodeType::Project);
    NodeTypeHelper::setIconByType(item, NodeType::Project);
    // A node that already has rows keeps them, so a repeated call does not double the fixed
    // children. The two loaders at the end lie outside this check and run on each call.
    if (item->rowCount() == 0) {
        for (const FixedChild& fixed : FIXED_CHILDREN) {
            QStandardItem* child = NodeTypeHelper::createNode(fixed.text, fixed.type);
            if (fixed.type == NodeType::VariablesRoot)
                child->appendRow(NodeTypeHelper::createNode("ELF变量", NodeType::ElfVariablesGroup));
            // The child is filled before it is appended, so at this point it has no parent; the
            // project has to be passed along because it cannot be found by climbing the tree.
            if (fixed.type == NodeType::TriggersRoot && project) loadTriggersToTree(child, project);
            item->appendRow(child);
        }
    }
    // Without a project object the node still gets its fixed children, so an entry whose project
    // could not be loaded remains visible in the tree.
    if (project) loadDataAnalysisConfigNodes(item, project);
    loadExternalDataNodes(item);
}

// Returns a node that is not yet in the tree. The caller appends it to the root, which takes
// ownership, and then associates it with the project in the manager.
QStandardItem* ResourceExplorer::makeProjectNode(const QString& name, const QString& folder, Project* project)
{
    auto* node = new QStandardItem(name);
    // For project nodes the Id role holds the folder, not an identifier. projectMirrorEntry reads
    // it back as the "path" of the settings entry.
    node->setData(folder, ItemRole::Id);
    setupProjectItem(node, project);
    followActiveConfigInstances(project);
    return node;
}

// Checks a new project without creating anything. An empty result means it is accepted, and only
// then is the folder written; on a refusal the caller's variable stays untouched.
QString ResourceExplorer::newProjectRefusal(const QString& typedName, const QString& chosenPath, QString* folder) const
{
    ProjectManager* manager = ProjectManager::instance();
    // The name becomes the project's file and folder name: one that no file
    // can carry is refused now, not found out at the first save.
    QString reason;
    // The checked name, not the typed one, is used for all further tests, so that they see the
    // name the project will really get.
    const QString name = NameRules::checkedNewName(typedName, &reason);
    if (name.isEmpty()) return QString("工程名称无效：%1").arg(reason);
    if (manager->getProject(name)) return QString("工程 '%1' 已存在").arg(name);
    // A new project never shares a folder (and with it the data folder) with another.
    const QString path = manager->folderForNewProject(name, chosenPath);
    // An empty path counts as a refusal only if a folder was chosen. With no chosen folder, as for
    // the default project, an empty path is valid. For the folder /p and the name A, the message
    // names both /p and /p/A as taken.
    if (path.isEmpty() && !chosenPath.isEmpty())
        return QString("目录 '%1' 中已有其他工程，'%2' 也已被其他工程使用，请选择其他工程路径")
            .arg(chosenPath, QDir(chosenPath).filePath(name));
    // The file of a project of that name, of this or another workspace, is
    // never replaced by a new, empty one.
    const QString existingFile = Project::fileFor(path, name);
    // exists() follows links and is false for a link whose target is missing, so the link itself
    // is tested too; otherwise a dangling link would pass as a free name.
    if (QFileInfo::exists(existingFile) || QFileInfo(existingFile).isSymLink())
        return QString("工程文件已存在：\n%1\n\n新工程不会覆盖它。要使用这个工程，请用“打开工程”打开它；"
                       "否则请选择其他名称或工程路径。")
            .arg(QDir::toNativeSeparators(existingFile));
    // A caller that only wants to know whether the name is allowed may pass null here.
    if (folder) *folder = path;
    return QString();
}

// Everything that can fail comes first: the checks, the folder, the project object. Tree, data
// provider and settings are touched only after that, so a failure leaves no half-made node behind.
void ResourceExplorer::createProject(const QString& typedName, const QString& chosenPath)
{
    ProjectManager* manager = ProjectManager::instance();
    QString path;
    const QString refusal = newProjectRefusal(typedName, chosenPath, &path);
    if (!refusal.isEmpty()) {
        Logger::logWarning(QString("新建工程 '%1' 已取消: %2").arg(typedName, refusal));
        QMessageBox::warning(this, "创建失败", refusal);
        return;
    }
    // Cannot be empty here, because newProjectRefusal has already turned down names that this
    // check rejects.
    const QString name = NameRules::checkedNewName(typedName);
    if (path != chosenPath)
        Logger::logInfo(QString("目录 %1 中已有其他工程，新工程 '%2' 建在 %3").arg(chosenPath, name, path));
    // mkpath also creates missing parent folders. An empty path is skipped, since there is no
    // folder of its own to make.
    if (!path.isEmpty() && !QDir(path).exists() && !QDir().mkpath(path)) {
        QMessageBox::warning(this, "创建失败", QString("无法创建工程目录: %1").arg(path));
        return;
    }
    Project* project = manager->createProject(name, path);
    if (!project) {
        Logger::logError(QString("Failed to create project: %1").arg(name));
        QMessageBox::warning(this, "Creation Failed", QString("Failed to create project '%1'").arg(name));
        return;
    }
    // The data provider gets its own record of the project, with the name serving as id; the
    // visible node is built separately below.
    TreeNodeData record;
    record.id = name;
    record.name = name;
    record.type = NodeType::Project;
    record.data = {{"path", path}};
    m_treeDataProvider->addChild(QString(), NodeType::Workspace, record);

    QStandardItem* node = makeProjectNode(name, path, project);
    m_projectsRootItem->appendRow(node);
    m_treeView->expand(node->index());
    manager->associateUIItemWithProject(node, project);
    // The unique connection keeps the slot from running twice per signal if the same project
    // object gets a node again, as happens when a workspace is reopened.
    connect(project, &Project::dataNodesChanged, this, &ResourceExplorer::onProjectDataNodesChanged,
            Qt::UniqueConnection);
    Logger::logInfo(QString("Project created: %1").arg(name));
    // This writes the settings mirror and has the projects save their own data; the workspace
    // follows after that.
    saveProjects();
    if (manager->isWorkspaceOpen()) manager->saveWorkspace();
    emit projectListChanged();
}

// Without any project the tree gets the default one. Its file, left by an
// earlier session without a workspace, is opened: it is never replaced by a
// new, empty project, nor asked about at every start.
void ResourceExplorer::openOrCreateDefaultProject()
{
    const QString name = QString::fromUtf8(DEFAULT_PROJECT_NAME);
    // The empty folder matches the empty path given to createProject below, so the search and the
    // creation refer to the same place.
    const QString file = Project::fileFor(QString(), name);
    ProjectManager* manager = ProjectManager::instance();
    Project* project = manager->getProject(name);
    // Only if the manager does not know the project and no file exists is a new one made. A file
    // that exists but cannot be loaded ends in the warning below, and the tree then stays without
    // a default project.
    if (!project && !QFileInfo::exists(file)) {
        createProject(name, QString());
        return;
    }
    if (!project) project = manager->loadProject(file);
    if (!project)
        Logger::logWarning(QString("默认工程文件无法打开，也不会以空工程代替: %1 %2").arg(file, manager->lastError()));
    else if (addExistingProject(project))
        Logger::logInfo(QString("默认工程已打开: %1").arg(project->projectFilePath()));
}

// Gives a project that is already loaded its node. False means that nothing was added: there was
// no project, the tree has no root yet, or a node of that name exists.
bool ResourceExplorer::addExistingProject(Project* project)
{
    Logger::logDebug(QString("[addExistingProject] Called for project: %1").arg(project ? project->name() : "null"));
    if (!project || !m_projectsRootItem) {
        Logger::logDebug(QString("[addExistingProject] Failed: project=%1, m_projectsRootItem=%2")
                             .arg(project ? "valid" : "null", m_projectsRootItem ? "valid" : "null"));
        return false;
    }
    const QString name = project->name();
    if (findProjectItem(name)) {
        Logger::logDebug(QString("[addExistingProject] Project already exists in UI: %1").arg(name));
        return false;
    }
    QStandardItem* node = makeProjectNode(name, project->projectDir(), project);
    // The project itself is the source here, so the record list is empty. loadProjects does the
    // opposite and passes the records without a project.
    loadProjectVariables(node, project, {}, false);
    m_projectsRootItem->appendRow(node);
    m_treeView->expand(node->index());
    ProjectManager::instance()->associateUIItemWithProject(node, project);
    connect(project, &Project::dataNodesChanged, this, &ResourceExplorer::onProjectDataNodesChanged,
            Qt::UniqueConnection);
    // This call receives the project and not its node. The places that use it do so only after the
    // node has been appended and associated.
    createDataNodesFor(project, "[addExistingProject]");
    loadConfigInstanceNodes(node, project);
    emit projectListChanged();
    Logger::logInfo(QString("Project loaded to UI: %1").arg(name));
    return true;
}

// The mark lives only in the node, as text colour and tooltip. An empty reason removes it, and an
// unknown project name is ignored.
void ResourceExplorer::markProjectUnsaved(const QString& name, const QString& reason)
{
    QStandardItem* node = findProjectItem(name);
    if (!node) return;
    if (reason.isEmpty()) {
        // An invalid value clears the role, so the view paints the name in its normal colour
        // again.
        node->setData(QVariant(), Qt::ForegroundRole);
        node->setToolTip(QString());
        return;
    }
    node->setData(QColor(0xC6, 0x28, 0x28), Qt::ForegroundRole);
    // projectUnsavedReason recognises the mark by this prefix and cuts it off by length, so both
    // places must change together.
    node->setToolTip(QString("修改未保存：%1").arg(reason));
}

QString ResourceExplorer::projectUnsavedReason(const QString& name) const
{
    const QStandardItem* node = findProjectItem(name);
    const QString tip = node ? node->toolTip() : QString();
    // The prefix is six characters long, counting the full-width colon, so a tip of the prefix
    // followed by "disk full" gives "disk full". Any other tooltip counts as no unsaved change.
    return tip.startsWith("修改未保存：") ? tip.mid(6) : QString();
}

void ResourceExplorer::onWorkspaceOpened(const QString&)
{
    ProjectManager* manager = ProjectManager::instance();
    // The path in the signal is not used; the manager's current workspace decides. Without one the
    // tree is only emptied.
    Workspace* workspace = manager->currentWorkspace();
    if (!workspace) {
        clearProjects();
        clearElfFiles();
    } else {
        m_projectsRootItem->setText(workspace->name());
        clearProjects();
        clearElfFiles();
        Logger::logDebug(QString("[ResourceExplorer] Restoring workspace '%1'").arg(workspace->name()));
        for (const QString& path : workspace->elfFiles()) {
            // A file that has gone is skipped with a warning and does not stop the rest from being
            // restored. This loop does not alter the workspace's own list.
            if (!QFileInfo::exists(path)) {
                Logger::logWarning(QString("[ResourceExplorer] ELF file recorded in workspace does not exist: %1").arg(path));
                continue;
            }
            openAndLoadElfFile(path);
        }
        // Each node is filled with its variables before it joins the tree; data nodes and
        // configuration instances follow once it is attached.
        for (Project* project : workspace->projects()) {
            if (!project) continue;
            QStandardItem* node = makeProjectNode(project->name(), project->projectDir(), project);
            if (project->hasHardwareConfig())
                updateVariableGroupsFromHardwareConfig(node, project->hardwareConfigRef().configId);
            loadProjectVariables(node, project, {}, true);
            // The project is initialised from its own list as it stands after
            // loadProjectVariables.
            project->initVariables(project->variables());
            m_projectsRootItem->appendRow(node);
            manager->associateUIItemWithProject(node, project);
            connect(project, &Project::dataNodesChanged, this, &ResourceExplorer::onProjectDataNodesChanged,
                    Qt::UniqueConnection);
            createDataNodesFor(project, "[restoreWorkspaceContent]");
            loadConfigInstanceNodes(node, project);
            Logger::logDebug(QString("[ResourceExplorer] Restoring workspace project: %1, variable count: %2")
                                 .arg(project->name())
                                 .arg(project->variables().size()));
        }
        loadTargetMachineConfigs();
        loadHardwareConfigs();
    }
    // Comes after the rows have been built, since only existing rows can be expanded. The root is
    // opened last, whatever the restored state says about it.
    restoreExpandedState();
    syncSerialDeviceStates();
    m_treeView->expand(m_projectsRootItem->index());
}

// ---- removing project nodes --------------------------------------------------------------------------

void ResourceExplorer::deleteProject(QStandardItem* item)
{
    if (!item) return;
    // The question below runs an event loop in which the item may be destroyed. The persistent
    // index then becomes invalid instead of dangling, and the name is copied for the same reason.
    const QPersistentModelIndex node(item->index());
    const QString name = item->text();
    const auto answer = QMessageBox::question(this, "确认删除", QString("确定要删除工程 '%1' 吗？").arg(name),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) return;
    // An optional veto, asked only after the user has agreed. If it returns false, the node and
    // the project both stay.
    if (m_projectDeletionCheck && !m_projectDeletionCheck(name)) {
        Logger::logInfo(QString("[ResourceExplorer] 工程删除已取消: %1").arg(name));
        return;
    }
    // If the node has gone meanwhile, only this step is skipped; the project is still deleted by
    // its name. Removing the row destroys the item, so it must not be used afterwards.
    if (QStandardItem* current = itemOf(node)) m_projectsRootItem->removeRow(current->row());
    ProjectManager* manager = ProjectManager::instance();
    manager->deleteProject(name);
    Logger::logInfo(QString("Project deleted: %1").arg(name));
    // The workspace file stops listing the project at once, so that it does
    // not come back at the next start.
    if (manager->isWorkspaceOpen() && !manager->saveWorkspace())
        QMessageBox::warning(this, "保存失败",
                             QString("工程 '%1' 已删除，但工作区未能保存：%2").arg(name, manager->lastError()));
    emit projectListChanged();
}

// Takes away the row alone: unlike deleteProject it neither asks nor tells the project manager.
// Items that are not direct children of the root are ignored.
void ResourceExplorer::removeProject(QStandardItem* item)
{
    if (!item || !m_projectsRootItem || item->parent() != m_projectsRootItem) return;
    m_projectsRootItem->removeRow(item->row());
    saveState();
}

void ResourceExplorer::clearProjects()
{
    // Goes from the last row to the first, so that a removal does not shift the rows still to be
    // visited. The resource root is kept, and the manager's projects are not touched.
    for (int row = m_projectsRootItem->rowCount() - 1; row >= 0; --row) {
        if (m_projectsRootItem->child(row) != m_resourceRootItem) m_projectsRootItem->removeRow(row);
    }
}

// ---- the settings mirror ---------------------------------------------------------------------------------

QVariantMap ResourceExplorer::projectMirrorEntry(QStandardItem* projectItem) const
{
    // Builds the settings copy of one project. With a project object the lists come from it,
    // otherwise the variables are read back from the tree.
    QVariantMap entry;
    entry.insert("name", projectItem->text());
    entry.insert("path", projectItem->data(ItemRole::Id).toString());
    Project* project = ProjectManager::instance()->getProject(projectItem->text());
    if (project) {
        entry.insert("variables", storable(project->variables()));
        QList<QVariantMap> watch;
        // Rows flagged as temporary are left out, so a list of three with one temporary row is
        // stored as two.
        for (const QVariantMap& row : project->watchVariables())
            if (!row.value("temporary").toBool()) watch.append(row); // shown for the session only
        entry.insert("watchVariables", storable(watch));
    } else {
        // No "watchVariables" key is written in this case; loadProjects tests for the key before
        // it uses the list.
        QList<QVariantMap> records;
        for (QStandardItem* variable : projectVariableItems(projectItem))
            records.append(getVariableDataFromItem(variable));
        entry.insert("variables", storable(records));
    }
    return entry;
}

void ResourceExplorer::saveProjects()
{
    Logger::logDebug("Start saving project information...");
    QList<QVariant> entries;
    int variables = 0;
    for (int row = 0; row < m_projectsRootItem->rowCount(); ++row) {
        QStandardItem* node = m_projectsRootItem->child(row);
        // Uses the same filter as getProjectList, so the resource root and nodes of other types
        // never reach the settings.
        if (node == m_resourceRootItem || !NodeTypeHelper::isType(node, NodeType::Project)) continue;
        const QVariantMap entry = projectMirrorEntry(node);
        if (Project* project = ProjectManager::instance()->getProject(node->text())) project->saveAllData();
        variables += entry.value("variables").toList().size();
        entries.append(entry);
    }
    // The whole list is handed over in one call after the loop, with the entries in tree order.
    ConfigManager::instance()->saveProjects(entries);
    Logger::logDebug(QString("Workspace saved: %1 projects, %2 variables").arg(entries.size()).arg(variables));
}

void ResourceExplorer::loadProjects()
{
    Logger::logDebug("Start loading project information...");
    const QList<QVariant> entries = ConfigManager::instance()->loadProjects();
    Logger::logDebug(QString("Loaded %1 projects from configuration").arg(entries.size()));
    ProjectManager* manager = ProjectManager::instance();
    int projects = 0;
    int variableCount = 0;
    for (const QVariant& value : entries) {
        // An entry without a name is skipped, since the name is the key for the manager, the file
        // and the node.
        const QVariantMap entry = value.toMap();
        const QString name = entry.value("name").toString();
        if (name.isEmpty()) continue;
        const QString path = entry.value("path").toString();
        Logger::logDebug(QString("loadProjects: creating Project for %1").arg(name));
        // A project the manager already holds is reused, not loaded a second time; only its folder
        // is set, and only if the entry has one.
        Project* project = manager->getProject(name);
        // The settings' copy of a project's lists stands in only for a
        // project made again here because its file was not there: a project
        // file is the truth, an empty list in it too (rows shown for a
        // session only never come back through the copy).
        bool madeFromCopy = false;
        if (!project) {
            // A project kept without a workspace lives below the current folder.
            const QString file = Project::fileFor(path, name);
            madeFromCopy = !QFileInfo::exists(file);
            // If an existing file fails to load, the project is null and nothing is created in its
            // place. The node is still made and shows the variables from the settings copy.
            project = madeFromCopy ? manager->createProject(name, path) : manager->loadProject(file);
        } else if (!path.isEmpty()) {
            project->setProjectDir(path);
        }
        QStandardItem* node = makeProjectNode(name, path, project);
        QList<QVariantMap> records;
        if (project) {
            project->loadAllData();
            records = project->variables();
            Logger::logDebug(QString("loadProjects: project=%1, loaded %2 variables from Project object (.project file)")
                                 .arg(name)
                                 .arg(records.size()));
        }
        // If the project file holds no variables but the copy lists five, the result is none. If
        // the file was missing, or could not be loaded, the five are used.
        if (records.isEmpty() && (madeFromCopy || !project)) {
            for (const QVariant& record : entry.value("variables").toList()) records.append(record.toMap());
            Logger::logDebug(QString("loadProjects: project=%1, loaded %2 variables from ConfigManager (fallback)")
                                 .arg(name)
                                 .arg(records.size()));
        }
        // The records are passed explicitly and the project is left out, because at this point
        // they may come from either source.
        loadProjectVariables(node, nullptr, records, false);
        variableCount += records.size();
        m_projectsRootItem->appendRow(node);
        if (project) {
            manager->associateUIItemWithProject(node, project);
            if (!project->watchVariables().isEmpty()) {
                Logger::logDebug(QString("loadProjects: project=%1, watchVariables count=%2 (from Project object)")
                                     .arg(name)
                                     .arg(project->watchVariables().size()));
            } else if (madeFromCopy && entry.contains("watchVariables")) {
                // Reached only for a project made again from the copy that has no watch rows of
                // its own; a loaded file with an empty list keeps it empty.
                QList<QVariantMap> watch;
                for (const QVariant& record : entry.value("watchVariables").toList()) watch.append(record.toMap());
                Logger::logDebug(QString("loadProjects: project=%1, watchVariables count=%2 (from ConfigManager)")
                                     .arg(name)
                                     .arg(watch.size()));
                project->setWatchVariables(watch);
            } else {
                Logger::logDebug(QString("loadProjects: project=%1 has no watchVariables").arg(name));
            }
            createDataNodesFor(project, "loadProjects:");
        } else {
            Logger::logError(QString("loadProjects: Failed to get/create project: %1").arg(name));
        }
        ++projects;
        Logger::logDebug(QString("Loading project: %1, Variable count: %2").arg(name).arg(records.size()));
    }
    // Looks at the nodes in the tree, not at the entries, so a list made up only of nameless
    // entries also leads to the default project.
    if (getProjectList().isEmpty()) openOrCreateDefaultProject();
    // A selection made earlier is kept. The signal and the address refresh belong to this first
    // selection and do not run here when a project is already selected.
    if (m_selectedProjectName.isEmpty() && !getProjectList().isEmpty()) {
        m_selectedProjectName = getProjectList().first();
        Logger::logDebug(QString("工程加载完成: 共 %1 个工程, %2 个变量").arg(projects).arg(variableCount));
        emit projectListChanged();
        refreshAllProjectVariableAddresses();
    }
}

// ---- menus -----------------------------------------------------------------------------------------------------

void ResourceExplorer::handleProjectContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    Project* project = ProjectManager::instance()->getProject(item->text());
    const bool linked = project && project->hasHardwareConfig();
    QMenu* menu = createStyledMenu();
    QAction* restart = menu->addAction(style->standardIcon(QStyle::SP_BrowserReload), "重启DAQ采集");
    QAction* start = menu->addAction(style->standardIcon(QStyle::SP_MediaPlay), "开始DAQ采集");
    QAction* stop = menu->addAction(style->standardIcon(QStyle::SP_MediaStop), "停止DAQ采集");
    menu->addSeparator();
    menu->addAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "重命名工程");
    QAction* properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "查看属性");
    menu->addSeparator();
    QAction* link = menu->addAction(QIcon(":/res/device.png"),
                                    linked ? QString("更换硬件配置 (当前: %1)").arg(project->hardwareConfigRef().configName)
                                           : QString("关联硬件配置"));
    // The entry depends on the selection dialog being available, while unlinking and importing
    // depend on an existing link.
    link->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::HardwareSelect)));
    QAction* unlink = menu->addAction(style->standardIcon(QStyle::SP_DialogCancelButton), "取消硬件配置关联");
    unlink->setEnabled(linked);
    QAction* import = menu->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), "从硬件配置导入变量");
    import->setEnabled(linked);
    QMenu* exportMenu = menu->addMenu(style->standardIcon(QStyle::SP_DialogSaveButton), "导出");
    exportMenu->addAction("导出工程配置");
    exportMenu->addAction("导出变量列表");
    menu->addSeparator();
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), "删除工程");
    // Has to follow the last added entry, because it works on the finished menu.
    PendingControls::apply(menu, PendingPlace::ProjectMenu);
    QAction* chosen = runMenu(menu, pos, item);
    // Null means that the menu was closed without a choice.
    if (!chosen) return;
    const QString name = item->text();
    project = ProjectManager::instance()->getProject(name); // it may have gone while the menu was open
    // The three acquisition entries only emit a request with the project's name; the acquisition
    // itself is not controlled here. They need no project object, unlike the branches that test
    // for one.
    if (chosen == restart) {
        emit restartDaqRequested(name);
    } else if (chosen == start) {
        emit startDaqRequested(name);
    } else if (chosen == stop) {
        emit stopDaqRequested(name);
    } else if (chosen == properties && project) {
        const QString config =
            project->hasHardwareConfig() ? project->hardwareConfigRef().configName : QStringLiteral("(未关联)");
        QMessageBox::information(this, "工程属性",
                                 QString("工程名称: %1\n物理路径: %2\n硬件配置: %3").arg(name, project->projectDir(), config));
        Logger::logInfo(QString("查看工程属性: %1, 路径: %2").arg(name, project->projectDir()));
    } else if (chosen == link) {
        handleLinkHardwareConfig(item);
    } else if (chosen == unlink && project) {
        // A default-constructed reference stands for "not linked". The empty id then passes the
        // same change on to the variable groups, where opening a workspace passes the linked
        // configuration's id.
        project->setHardwareConfigRef(HardwareConfigReference{});
        updateVariableGroupsFromHardwareConfig(item, QString());
        Logger::logInfo(QString("[ResourceExplorer] 工程取消硬件配置关联: %1").arg(name));
    } else if (chosen == import && project) {
        importVariablesFromHardwareConfig(item);
    } else if (chosen == remove) {
        // No question is asked here, because deleteProject asks for confirmation itself.
        deleteProject(item);
    }
}

void ResourceExplorer::handleProjectChildContextMenu(QStandardItem* item, const QPoint& pos)
{
    // The node type decides, not the label. Some types share a handler, such as trigger groups and
    // trigger conditions.
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::VariablesRoot: return handleVariableConfigContextMenu(item, pos);
    case NodeType::VariableGroup: return handleVariableGroupContextMenu(item, pos);
    case NodeType::RecorderRoot:
    case NodeType::RecorderConfigNode: return handleRecorderRootContextMenu(item, pos);
    case NodeType::TriggersRoot: return handleTriggersRootContextMenu(item, pos);
    case NodeType::TriggerGroupNode:
    case NodeType::TriggerConditionNode: return handleTriggerConditionContextMenu(item, pos);
    case NodeType::DataRoot: return handleDataRootContextMenu(item, pos);
    case NodeType::PoweronRecorderConfigNode: return handleConfigTypeNodeContextMenu(item, pos);
    // The other types, such as the watch variables and scope configuration nodes, get no menu from
    // here.
    default: return;
    }
}
