// A project's Scope, Recorder and Power-on Recorder configuration instances
// below their type nodes, the menus that create, import, activate, edit,
// rename, copy, delete and export them, and the recorder root's menu. Every
// change goes through the project's configuration manager and is saved with
// the project at once, so the tree never shows what the project does not hold.
#include "explorer/ResourceExplorer.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QUuid>

namespace {

QIcon standardIcon(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

// One row ties a type node's kind to the box that lists its defaults. The texts are UTF-8 and have
// to be decoded with fromUtf8, as they contain Chinese characters and the micro sign.
struct DefaultParameters {
    NodeType kind;
    const char* title;
    const char* text;
};
// Only the Scope text holds a %1, and the menu handler fills it for that kind alone. A placeholder
// added to another row would be shown literally unless the handler is extended too.
const DefaultParameters DEFAULT_PARAMETERS[] = {
    // The refresh period is the one a new Scope configuration takes.
    {NodeType::ScopeConfigNode, "Scope 默认配置参数", "刷新频率: %1ms\n时间窗口: 10s\n同步刷新: 启用"},
    {NodeType::RecorderConfigNode, "Recorder 默认配置参数",
     "采样间隔: 50μs\n缓冲时长: 100ms\n触发模式: 手动\n预触发: 50ms\n后触发: 50ms\n导出格式: MDF4"},
    {NodeType::PoweronRecorderConfigNode, "Power-on Recorder 默认配置参数",
     "录制时长: 200ms\n采样周期: 500μs\n存储模式: RAM"},
};

// The mode of a type node (19..21) or an instance node (23..25); Watch for any other.
AcquisitionMode modeOf(const QStandardItem* item)
{
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::ScopeConfigNode:
    case NodeType::ScopeConfigInstance: return AcquisitionMode::Scope;
    case NodeType::RecorderConfigNode:
    case NodeType::RecorderConfigInstance: return AcquisitionMode::Recorder;
    case NodeType::PoweronRecorderConfigNode:
    case NodeType::PoweronRecorderConfigInstance: return AcquisitionMode::PoweronRecorder;
    default: return AcquisitionMode::Watch;
    }
}

// The way back from modeOf for the three recorded modes. It has no answer of its own for Watch,
// which falls into the default and gives the Power-on Recorder kind, so callers must come with one
// of the three.
NodeType instanceKindOf(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Scope: return NodeType::ScopeConfigInstance;
    case AcquisitionMode::Recorder: return NodeType::RecorderConfigInstance;
    default: return NodeType::PoweronRecorderConfigInstance;
    }
}

// Gathers the manager's typed lists into one list of base pointers, because a QList of a derived
// pointer type does not convert to one of the base. The instances are not copied and the caller
// does not own them. The manager must not be null; Watch gives an empty list.
QList<AcquisitionConfigInstance*> instancesOf(AcquisitionConfigManager* manager, AcquisitionMode mode)
{
    QList<AcquisitionConfigInstance*> list;
    switch (mode) {
    case AcquisitionMode::Scope:
        for (auto* instance : manager->scopeConfigInstances()) list.append(instance);
        break;
    case AcquisitionMode::Recorder:
        for (auto* instance : manager->recorderConfigInstances()) list.append(instance);
        break;
    case AcquisitionMode::PoweronRecorder:
        for (auto* instance : manager->poweronRecorderConfigInstances()) list.append(instance);
        break;
    default: break;
    }
    return list;
}

// Changes the weight of the font the item already has (75 is bold, 50 normal in Qt 5's scale) and
// so keeps its family and size. On an item inside a model, setData raises a change notice that
// looks like a rename, so callers set m_renamingConfig around it.
void setBold(QStandardItem* item, bool bold)
{
    QFont font = item->data(Qt::FontRole).value<QFont>();
    font.setWeight(bold ? 75 : 50);
    item->setData(font, Qt::FontRole);
}

// The node belongs to no model yet; whoever appends it hands it over. The id in ItemRole::Id is
// the link back to the instance, and later commands look the instance up by it instead of keeping
// a pointer.
QStandardItem* makeInstanceNode(const AcquisitionConfigInstance* instance, AcquisitionMode mode)
{
    QStandardItem* node = NodeTypeHelper::createNode(instance->name, instanceKindOf(mode));
    node->setData(instance->id, ItemRole::Id);
    return node;
}

// Makes an instance without a QObject parent, filled with its mode's defaults but still without id
// and name. The caller owns it until the manager has accepted it and must delete it otherwise.
// Watch has no instances and gives null.
AcquisitionConfigInstance* newFreeInstance(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Scope: {
        auto* instance = new ScopeConfigInstance(nullptr);
        AcquisitionConfigManager::getDefaultScopeConfigParams(*instance);
        return instance;
    }
    case AcquisitionMode::Recorder: {
        auto* instance = new RecorderConfigInstance(nullptr);
        AcquisitionConfigManager::getDefaultRecorderConfigParams(*instance);
        return instance;
    }
    case AcquisitionMode::PoweronRecorder: {
        auto* instance = new PoweronRecorderConfigInstance(nullptr);
        AcquisitionConfigManager::getDefaultPoweronRecorderConfigParams(*instance);
        return instance;
    }
    default: return nullptr;
    }
}

} // namespace

// Also false when no dialogs were set at all, so menu entries that depend on a dialog are greyed
// out and the handlers behind them are not reached from the menu.
bool ResourceExplorer::dialogAvailable(int kind) const
{
    return m_dialogs && m_dialogs->available(static_cast<ExplorerDialogs::Kind>(kind));
}

// Rebuilds the instance rows of the three type nodes from the manager and marks the active one in
// each. Pointers to the old instance items dangle afterwards; the type nodes themselves stay, so a
// caller may go on using those.
void ResourceExplorer::loadConfigInstanceNodes(QStandardItem* projectItem, Project* project)
{
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!projectItem || !manager) return;
    QStandardItem* typeNodes[3] = {nullptr, nullptr, nullptr};
    for (int row = 0; row < projectItem->rowCount(); ++row) {
        QStandardItem* child = projectItem->child(row);
        const int kind = int(NodeTypeHelper::getNodeType(child));
        // The slot is the distance from the Scope kind, which works because the three type kinds
        // follow each other: with 19 to 21, a Recorder node of 20 lands in slot 1. A new kind put
        // between them would break both the range test and the size of the array.
        if (kind >= int(NodeType::ScopeConfigNode) && kind <= int(NodeType::PoweronRecorderConfigNode))
            typeNodes[kind - int(NodeType::ScopeConfigNode)] = child;
    }
    for (QStandardItem* typeNode : typeNodes) {
        if (!typeNode) continue;
        typeNode->removeRows(0, typeNode->rowCount());
        const AcquisitionMode mode = modeOf(typeNode);
        const QString active = manager->activeConfigInstanceId(mode);
        QList<QStandardItem*> rows;
        for (AcquisitionConfigInstance* instance : instancesOf(manager, mode)) {
            QStandardItem* node = makeInstanceNode(instance, mode);
            // With no active configuration the id is empty and no row is marked. The mark and the
            // bold font are set before the node joins the model, so no change notice goes out and
            // the rename flag is not needed here.
            if (!active.isEmpty() && instance->id == active) {
                node->setData(true, ItemRole::State);
                setBold(node, true);
            }
            rows.append(node);
        }
        if (!rows.isEmpty()) typeNode->appendRows(rows);
    }
}

// An instance activated elsewhere (by the main window) is marked too: the
// tree always marks what the project holds as active.
void ResourceExplorer::followActiveConfigInstances(Project* project)
{
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return;
    // Takes off the connection of an earlier call, so that calling this again for the same manager
    // does not stack a second handler.
    disconnect(manager, &AcquisitionConfigManager::configInstanceActivated, this, nullptr);
    // The handler can outlive the project, hence the guarded pointer. The project's name is read
    // when the signal comes, not when the connection is made, so the tree is searched for the name
    // the project has at that moment.
    const QPointer<Project> owner(project);
    connect(manager, &AcquisitionConfigManager::configInstanceActivated, this,
            [this, owner](AcquisitionMode mode, const QString& id) {
                if (owner) markActiveConfigInstance(findProjectItem(owner->name()), mode, id);
            });
}

void ResourceExplorer::markActiveConfigInstance(QStandardItem* projectItem, AcquisitionMode mode, const QString& id)
{
    // The null test sits in the loop condition, so a project that is not in the tree simply ends
    // the loop at once.
    for (int row = 0; projectItem && row < projectItem->rowCount(); ++row) {
        QStandardItem* typeNode = projectItem->child(row);
        if (!NodeTypeHelper::isConfigTypeNode(typeNode) || modeOf(typeNode) != mode) continue;
        m_renamingConfig = true; // font changes are no renames
        for (int i = 0; i < typeNode->rowCount(); ++i) {
            QStandardItem* node = typeNode->child(i);
            // Each row is compared with the one active id, so marking one instance also unmarks
            // the former. An id that matches no row clears the marks of this type.
            const bool active = node->data(ItemRole::Id).toString() == id;
            // Rows that already show the right state are left alone, which makes a repeated
            // activation of the same instance free of model changes.
            if (node->data(ItemRole::State).toBool() == active) continue;
            node->setData(active, ItemRole::State);
            setBold(node, active);
        }
        m_renamingConfig = false;
    }
}

void ResourceExplorer::handleConfigTypeNodeContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    // The kind decides which window entries the menu gets; entries that do not apply stay null.
    // Those pointers are tested before they are compared, so a missing entry never matches the
    // choice.
    const NodeType kind = NodeTypeHelper::getNodeType(item);
    QMenu* menu = createStyledMenu();
    QAction* create = menu->addAction(QIcon(":/res/add.png"), "新建配置");
    create->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::ConfigDetail)));
    QAction* import = menu->addAction(QIcon(":/res/import.png"), "导入配置...");
    menu->addSeparator();
    QAction* recorder = nullptr;
    QAction* variables = nullptr;
    QAction* poweron = nullptr;
    if (kind == NodeType::RecorderConfigNode) {
        recorder = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Recorder窗口");
        variables = addRecorderVariablesEntry(menu);
        menu->addSeparator();
    } else if (kind == NodeType::PoweronRecorderConfigNode) {
        poweron = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Power-on Recorder窗口");
        menu->addSeparator();
    }
    QAction* defaults = menu->addAction(QIcon(":/res/settings.png"), "查看默认配置参数");
    menu->addAction(QIcon(":/res/list.png"), "管理配置...");
    PendingControls::apply(menu, PendingPlace::ConfigTypeMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == create) {
        newConfigInstance(item);
    } else if (chosen == import) {
        importConfigInstance(item);
    } else if (recorder && chosen == recorder) {
        emit openRecorderWindowRequested();
    } else if (variables && chosen == variables) {
        configureRecorderVariables(item);
    } else if (poweron && chosen == poweron) {
        if (QStandardItem* projectItem = findProjectItem(item))
            emit openPoweronRecorderWindowRequested(projectItem->text());
    } else if (chosen == defaults) {
        for (const DefaultParameters& parameters : DEFAULT_PARAMETERS) {
            if (parameters.kind != kind) continue;
            QString text = QString::fromUtf8(parameters.text);
            // Filled with the manager's current default period, so the box agrees with what
            // newFreeInstance gives a new Scope configuration.
            if (kind == NodeType::ScopeConfigNode) text = text.arg(AcquisitionConfigManager::defaultScopePeriodMs());
            QMessageBox::information(this, QString::fromUtf8(parameters.title), text);
        }
    }
}

// Creates a free instance, lets the dialog edit it, and only then hands it to the manager, appends
// its node and saves. Cancelling therefore leaves neither the project nor the tree changed.
void ResourceExplorer::newConfigInstance(QStandardItem* typeNode)
{
    const AcquisitionMode mode = modeOf(typeNode);
    // The suggested name comes from the number of rows: none gives "新配置", two give "配置3". The id
    // made below, not this name, identifies the instance.
    const QString name =
        typeNode->rowCount() == 0 ? QString("新配置") : QString("配置%1").arg(typeNode->rowCount() + 1);
    QStandardItem* projectItem = findProjectItem(typeNode);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager || !m_dialogs) return;
    AcquisitionConfigInstance* instance = newFreeInstance(mode);
    if (!instance) return;
    instance->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    instance->name = name;
    // The dialog runs an event loop in which the tree may be rebuilt or the project closed. The
    // type node is kept as a persistent index and the project as a name, and both are looked up
    // again before the instance is stored.
    const QPersistentModelIndex guard(typeNode->index());
    const QString projectName = project->name();
    if (!m_dialogs->editConfigInstance(instance, project, this)) {
        delete instance;
        return;
    }
    typeNode = itemOf(guard);
    project = ProjectManager::instance()->getProject(projectName);
    manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    // Evaluated from left to right, so the manager is known to be there before it is asked. If the
    // node or manager is gone, or the manager refuses, the instance is still owned here and has to
    // be deleted; after a successful add it must not be.
    if (!typeNode || !manager || !manager->addConfigInstance(mode, instance)) {
        delete instance;
        return;
    }
    typeNode->appendRow(makeInstanceNode(instance, mode));
    m_treeView->expand(typeNode->index());
    project->saveAllData();
}

void ResourceExplorer::importConfigInstance(QStandardItem* typeNode)
{
    // Taken before the file chooser opens, as the type node may be gone when it closes. The
    // project and its manager are fetched only after that, so nothing old is used.
    const QPersistentModelIndex guard(typeNode->index());
    const QString path = QFileDialog::getOpenFileName(this, "导入配置", ProjectManager::instance()->fileDialogFolder(), "配置文件 (*.json);;所有文件 (*.*)");
    typeNode = itemOf(guard);
    if (path.isEmpty() || !typeNode) return;
    QStandardItem* projectItem = findProjectItem(typeNode);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return;
    if (!manager->importConfigInstance(modeOf(typeNode), path)) {
        Logger::logWarning(QString("[ResourceExplorer] 配置导入失败: %1: %2").arg(path, manager->lastError()));
        QMessageBox::warning(this, "失败", "配置导入失败");
        return;
    }
    project->saveAllData();
    // The import does not hand back the new instance, so the rows are built again from the
    // manager. The type node and the project item survive this.
    loadConfigInstanceNodes(projectItem, project);
    QMessageBox::information(this, "成功", "配置导入成功");
}

// Offers the commands of one instance and passes the choice to the method that does it; the two
// window commands are sent on as signals instead.
void ResourceExplorer::handleConfigInstanceContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    const NodeType kind = NodeTypeHelper::getNodeType(item);
    QMenu* menu = createStyledMenu();
    QAction* activate = menu->addAction(QIcon(":/res/start.png"), "激活配置");
    menu->addSeparator();
    QAction* recorder = nullptr;
    QAction* variables = nullptr;
    QAction* poweron = nullptr;
    if (kind == NodeType::RecorderConfigInstance) {
        recorder = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Recorder窗口");
        variables = addRecorderVariablesEntry(menu);
        menu->addSeparator();
    } else if (kind == NodeType::PoweronRecorderConfigInstance) {
        poweron = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Power-on Recorder窗口");
        menu->addSeparator();
    }
    QAction* edit = menu->addAction(QIcon(":/res/edit.png"), "编辑配置");
    edit->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::ConfigDetail)));
    QAction* rename = menu->addAction(QIcon(":/res/rename.png"), "重命名");
    QAction* copy = menu->addAction(QIcon(":/res/copy.png"), "复制配置");
    QAction* remove = menu->addAction(QIcon(":/res/delete.png"), "删除配置");
    menu->addSeparator();
    QAction* exportAction = menu->addAction(QIcon(":/res/export.png"), "导出配置...");
    PendingControls::apply(menu, PendingPlace::ConfigTypeMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == activate) {
        activateConfigInstance(item);
    } else if (recorder && chosen == recorder) {
        emit openRecorderWindowRequested();
    } else if (variables && chosen == variables) {
        configureRecorderVariables(item);
    } else if (poweron && chosen == poweron) {
        if (QStandardItem* projectItem = findProjectItem(item))
            emit openPoweronRecorderWindowRequested(projectItem->text());
    } else if (chosen == edit) {
        editConfigInstance(item);
    } else if (chosen == rename) {
        // Instance nodes are editable only for the time of a rename. The in-place editor opens
        // here and this method returns; the new text is taken up later in onConfigInstanceRenamed,
        // which switches editing off again.
        item->setEditable(true);
        m_treeView->edit(item->index());
    } else if (chosen == copy) {
        duplicateConfigInstance(item);
    } else if (chosen == remove) {
        deleteConfigInstance(item);
    } else if (chosen == exportAction) {
        exportConfigInstance(item);
    }
}

// Marks the item in the tree first and then names project and id in the signal of its kind, which
// is how the activation leaves the explorer; the manager is not called here. Should the manager
// report the same activation afterwards, markActiveConfigInstance finds the rows already right and
// changes nothing.
void ResourceExplorer::activateConfigInstance(QStandardItem* item)
{
    m_renamingConfig = true; // font changes are no renames
    if (QStandardItem* parent = item->parent()) {
        // Clears the row of the item as well as its siblings, and the item gets its mark back
        // below. That leaves one marked row under the type node whatever was marked before.
        for (int row = 0; row < parent->rowCount(); ++row) {
            parent->child(row)->setData(false, ItemRole::State);
            setBold(parent->child(row), false);
        }
    }
    item->setData(true, ItemRole::State);
    setBold(item, true);
    m_renamingConfig = false;
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) return;
    const QString projectName = projectItem->text();
    const QString id = item->data(ItemRole::Id).toString();
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::ScopeConfigInstance: emit scopeConfigActivated(projectName, id); break;
    case NodeType::RecorderConfigInstance: emit recorderConfigActivated(projectName, id); break;
    case NodeType::PoweronRecorderConfigInstance: emit poweronRecorderConfigActivated(projectName, id); break;
    default: break;
    }
}

// The dialog works directly on the manager's instance, so accepting it needs no copy back, only
// the new name in the tree, a save and the update signal.
void ResourceExplorer::editConfigInstance(QStandardItem* item)
{
    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    const QString id = item->data(ItemRole::Id).toString();
    const AcquisitionMode mode = modeOf(item);
    // A null project gives a null manager and that a null instance, so the one test below covers
    // the whole row of lookups, and project may be used after it.
    AcquisitionConfigInstance* instance = manager ? manager->getConfigInstance(mode, id) : nullptr;
    if (!instance || !m_dialogs) return;
    const QPersistentModelIndex guard(item->index());
    const QString projectName = project->name();
    if (!m_dialogs->editConfigInstance(instance, project, this)) return;
    // The dialog may have outlived the project, the instance or the node. All three are found
    // again by name, id and persistent index, and if the instance or its node is gone the edit
    // ends without a save or a signal.
    project = ProjectManager::instance()->getProject(projectName);
    manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    instance = manager ? manager->getConfigInstance(mode, id) : nullptr;
    item = itemOf(guard);
    if (!instance || !item) return;
    // setText would otherwise come back as a rename typed by the user.
    m_renamingConfig = true;
    item->setText(instance->name);
    m_renamingConfig = false;
    project->saveAllData();
    // The windows that show the active configuration follow the update
    // signal, and a recording or DAQ started from now on takes its values:
    // nothing has to be activated again, and no box says so.
    emitConfigUpdated(item, projectName, id);
}

// The node's kind picks the signal, so editing and renaming report in the same way. A node of
// another kind sends nothing.
void ResourceExplorer::emitConfigUpdated(const QStandardItem* item, const QString& projectName, const QString& id)
{
    switch (NodeTypeHelper::getNodeType(item)) {
    case NodeType::ScopeConfigInstance: emit scopeConfigUpdated(projectName, id); break;
    case NodeType::RecorderConfigInstance: emit recorderConfigUpdated(projectName, id); break;
    case NodeType::PoweronRecorderConfigInstance: emit poweronRecorderConfigUpdated(projectName, id); break;
    default: break;
    }
}

// The in-place editor's new text is the instance's new name (an empty text
// puts the old one back).
void ResourceExplorer::onConfigInstanceRenamed(QStandardItem* item)
{
    // The flag keeps out changes the explorer makes itself, such as fonts, marks and texts;
    // without it each of them could come back here as a rename.
    if (m_renamingConfig || !item || !NodeTypeHelper::isConfigInstanceNode(item)) return;
    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    const QString id = item->data(ItemRole::Id).toString();
    AcquisitionConfigInstance* instance = manager ? manager->getConfigInstance(modeOf(item), id) : nullptr;
    // A change that leaves the text as it was ends here, before editing is switched off. This
    // matters for the setEditable(true) in the menu handler, whose own change notice must not
    // close the editing it has just allowed.
    if (!instance || instance->name == item->text()) return;
    const QString name = item->text().trimmed();
    m_renamingConfig = true;
    item->setEditable(false);
    // An empty name is caught before the manager is asked. For "  fast  " the manager gets "fast"
    // and the node shows the trimmed text; for blanks only, or when the manager refuses, the node
    // goes back to the instance's present name.
    if (name.isEmpty() || !manager->renameConfigInstance(modeOf(item), id, name)) {
        item->setText(instance->name);
    } else {
        item->setText(name);
        project->saveAllData();
        Logger::logInfo(QString("[ResourceExplorer] 配置已重命名: %1").arg(name));
    }
    // Taken back only after the last setText, since both setEditable and setText raise change
    // notices that have to be ignored.
    m_renamingConfig = false;
    // The docks that show the configuration show its new name.
    if (instance->name == name) emitConfigUpdated(item, project->name(), id);
}

void ResourceExplorer::duplicateConfigInstance(QStandardItem* item)
{
    QStandardItem* parent = item->parent();
    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    const AcquisitionMode mode = modeOf(item);
    if (!parent || !manager) return;
    if (!manager->duplicateConfigInstance(mode, item->data(ItemRole::Id).toString())) {
        QMessageBox::warning(this, "失败", QString("配置 \"%1\" 不在工程中，无法复制").arg(item->text()));
        return;
    }
    // The manager reports only success, so the copy is taken from the end of its list. Its node
    // goes to the end of the rows too, which keeps the tree in the order a reload would give.
    const QList<AcquisitionConfigInstance*> instances = instancesOf(manager, mode);
    if (instances.isEmpty()) return;
    parent->appendRow(makeInstanceNode(instances.last(), mode));
    project->saveAllData();
}

void ResourceExplorer::deleteConfigInstance(QStandardItem* item)
{
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) return;
    // Name, id and mode are read before the question opens, because the item may be gone by the
    // time it is answered. The project and manager are fetched only afterwards, and the node is
    // reached through its persistent index.
    const QString projectName = projectItem->text();
    const QString id = item->data(ItemRole::Id).toString();
    const QString name = item->text();
    const AcquisitionMode mode = modeOf(item);
    const QPersistentModelIndex guard(item->index());
    const auto answer = QMessageBox::question(this, "确认删除", QString("确定要删除配置 \"%1\" 吗？").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // An optional callback that is asked for Recorder configurations only, after the user has said
    // yes. If it returns false the deletion is called off before anything has been changed;
    // without a callback the deletion goes ahead.
    if (mode == AcquisitionMode::Recorder && m_partDeletionCheck &&
        !m_partDeletionCheck(RecorderPart::RecorderConfig, projectName, id, name)) {
        Logger::logInfo(QString("[ResourceExplorer] 配置删除已取消: %1").arg(name));
        return;
    }
    Project* project = ProjectManager::instance()->getProject(projectName);
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return;
    const bool removed = manager->removeConfigInstance(mode, id);
    // The node goes whether or not the manager knew the instance, so that a stale row can be got
    // rid of. It may also have disappeared already, and then there is nothing to remove.
    if (QStandardItem* node = itemOf(guard)) node->parent()->removeRow(node->row());
    if (!removed) {
        Logger::logWarning(QString("[ResourceExplorer] 配置不在工程中，只移除了树节点: %1").arg(name));
        QMessageBox::warning(this, "删除配置", QString("工程中没有配置 \"%1\"，只移除了树中的节点。").arg(name));
        return;
    }
    // Reached only when the project really lost an instance, so a row without one causes neither a
    // save nor a signal. Scope deletions are saved but send no signal.
    project->saveAllData();
    Logger::logInfo(QString("已删除配置: %1").arg(name));
    if (mode == AcquisitionMode::Recorder) emit recorderConfigDeleted(projectName, id);
    else if (mode == AcquisitionMode::PoweronRecorder) emit poweronRecorderConfigDeleted(projectName, id);
}

void ResourceExplorer::exportConfigInstance(QStandardItem* item)
{
    const QPersistentModelIndex guard(item->index());
    // Suggests the node's text as the file name, so an instance shown as "fast" is offered as
    // "fast.json". Exporting leaves the project as it is, and so nothing is saved here.
    const QString path = QFileDialog::getSaveFileName(this, "导出配置",
                                                      ProjectManager::instance()->inFileDialogFolder(item->text() + ".json"), "配置文件 (*.json)");
    item = itemOf(guard);
    if (path.isEmpty() || !item) return;
    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return;
    // The file chooser asked before a file there is replaced.
    if (manager->exportConfigInstance(modeOf(item), item->data(ItemRole::Id).toString(), path,
                                      userfile::Leave::confirmed())) {
        QMessageBox::information(this, done::say(done::Claim::FileExported, done::Heard::Confirmed),
                                 "配置已导出");
    } else {
        Logger::logWarning(QString("[ResourceExplorer] 配置导出失败: %1: %2").arg(path, manager->lastError()));
        QMessageBox::warning(this, done::say(done::Claim::FileExported, done::Heard::Refused),
                             QString("配置导出失败：%1").arg(manager->lastError()));
    }
}

// ---- the recorder root ------------------------------------------------------------------------------------

void ResourceExplorer::handleRecorderRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    auto* menu = new QMenu(this);
    // A greyed-out entry that serves as the menu's heading and cannot be chosen.
    menu->addAction("Recorder: 高速数据录制配置")->setEnabled(false);
    menu->addSeparator();
    QAction* variables = addRecorderVariablesEntry(menu);
    menu->addAction(standardIcon(QStyle::SP_FileIcon), "关联触发条件");
    menu->addSeparator();
    QAction* recorder = menu->addAction(standardIcon(QStyle::SP_TitleBarNormalButton), "打开Recorder窗口");
    menu->addSeparator();
    QAction* poweron = menu->addAction(standardIcon(QStyle::SP_ArrowForward), "打开Power-on Recorder窗口...");
    PendingControls::apply(menu, PendingPlace::RecorderRootMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == variables) {
        // The recorder root is no instance node, so the variables are set on the active Recorder
        // configuration or, if there is none, on the project's own recorder configuration.
        configureRecorderVariables(item);
    } else if (chosen == recorder) {
        emit openRecorderWindowRequested();
    } else if (chosen == poweron) {
        if (QStandardItem* projectItem = findProjectItem(item))
            emit openPoweronRecorderWindowRequested(projectItem->text());
    }
}

// Shared by the menus of the recorder root, the Recorder type node and its instances, so that the
// entry is greyed out under the same condition in all three. The caller keeps the returned action
// to recognise the choice.
QAction* ResourceExplorer::addRecorderVariablesEntry(QMenu* menu)
{
    QAction* entry = menu->addAction(standardIcon(QStyle::SP_FileDialogContentsView), "配置变量列表");
    entry->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::RecorderVariables)));
    return entry;
}

namespace {

// The recorder settings a variable dialog edits: a configuration instance's
// or the project's own recorder configuration.
template <typename Target>
void applyRecorderChoice(Target& target, const ExplorerDialogs::RecorderChoice& choice)
{
    // A template because the two targets only need members of the same names, not a common base. A
    // setting added to the dialog's choice has to be added here and in the seed of
    // configureRecorderVariables, or it is lost on the way in or out.
    target.sampleInterval = choice.sampleInterval;
    target.bufferDuration = choice.bufferDuration;
    target.triggerMode = choice.triggerMode;
    target.preTriggerDuration = choice.preTriggerDuration;
    target.postTriggerDuration = choice.postTriggerDuration;
    target.triggerCount = choice.triggerCount;
    // The recorder triggers on the chosen condition or group; by hand on none.
    target.triggerConfigId = choice.triggerMode != 0 ? choice.triggerConfigId : QString();
    // The chosen list replaces the old one. Without the clear, variables deselected in the dialog
    // would stay. The new entries all start visible and enabled for recording, whatever those
    // flags were before.
    target.variables.clear();
    for (const ExplorerDialogs::RecorderVariableChoice& chosen : choice.variables) {
        RecorderVariable variable;
        variable.name = chosen.name;
        variable.type = chosen.type;
        variable.address = chosen.address;
        variable.isVisible = true;
        variable.recordEnabled = true;
        target.addVariable(variable);
    }
}

// Which Recorder configuration instance the menu of `item` edits: the node's
// own, or for the type node the active one; null when there is none.
RecorderConfigInstance* recorderInstanceOf(QStandardItem* item, AcquisitionConfigManager* manager)
{
    if (!manager) return nullptr;
    AcquisitionConfigInstance* instance =
        NodeTypeHelper::getNodeType(item) == NodeType::RecorderConfigInstance
            ? manager->getConfigInstance(AcquisitionMode::Recorder, item->data(ItemRole::Id).toString())
            : manager->activeConfigInstance(AcquisitionMode::Recorder);
    // Gives null both for a missing instance and for one of another type, so callers have a single
    // case to test.
    return qobject_cast<RecorderConfigInstance*>(instance);
}

} // namespace

// The recorder's variables and parameters picked in the recorder variable
// dialog. A Recorder configuration instance keeps them (the node's own, or
// the active one): the project's recorder configuration is refilled from the
// active instance whenever it is read, so values written only there would
// be lost again.
void ResourceExplorer::configureRecorderVariables(QStandardItem* item)
{
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) {
        QMessageBox::warning(this, "错误", "无法找到项目节点");
        return;
    }
    const QString projectName = projectItem->text();
    // Kept apart from the instance pointer because null means two things: on an instance node its
    // configuration is gone and the command ends, while elsewhere it means none is active and the
    // project's own configuration is edited.
    const bool onInstance = NodeTypeHelper::getNodeType(item) == NodeType::RecorderConfigInstance;
    Project* project = ProjectManager::instance()->getProject(projectName);
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    RecorderConfig* config = manager ? manager->recorderConfig() : nullptr;
    RecorderConfigInstance* instance = recorderInstanceOf(item, manager);
    if (onInstance && !instance) return;
    // The dialog starts from what it edits.
    RecorderConfig seed;
    // The dialog gets a filled copy, so it cannot alter the instance before the choice is
    // accepted. Without an instance it starts from the manager's recorder configuration, which is
    // null when there is no manager.
    if (instance) {
        seed.sampleInterval = instance->sampleInterval;
        seed.bufferDuration = instance->bufferDuration;
        seed.triggerMode = instance->triggerMode;
        seed.preTriggerDuration = instance->preTriggerDuration;
        seed.postTriggerDuration = instance->postTriggerDuration;
        seed.triggerCount = instance->triggerCount;
        seed.triggerConfigId = instance->triggerConfigId;
        seed.variables = instance->variables;
        config = &seed;
    }
    // The id outlasts the dialog where the pointer may not. An empty one records that the
    // project's own configuration was being edited.
    const QString instanceToEdit = instance ? instance->id : QString();
    ExplorerDialogs::RecorderChoice choice;
    if (!m_dialogs || !m_dialogs->chooseRecorderVariables(projectName, config, choice, this)) return;
    // The dialog ran an event loop: everything is looked up again.
    project = ProjectManager::instance()->getProject(projectName);
    manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return;
    instance = instanceToEdit.isEmpty() ? nullptr
                                        : qobject_cast<RecorderConfigInstance*>(
                                              manager->getConfigInstance(AcquisitionMode::Recorder, instanceToEdit));
    // If the edited instance was removed while the dialog was open, the choice is dropped and not
    // written into the project's own configuration, which the user was not editing.
    if (!instanceToEdit.isEmpty() && !instance) return;
    if (instance) {
        applyRecorderChoice(*instance, choice);
    } else {
        // Fetched anew because config still holds the pointer from before the dialog, and the
        // manager may by now be another one.
        config = manager->recorderConfig();
        if (!config) return;
        applyRecorderChoice(*config, choice);
    }
    project->saveAllData();
    QMessageBox::information(this, "配置成功", QString("已配置 %1 个变量进行录制").arg(choice.variables.size()));
    Logger::logInfo(QString("[ResourceExplorer] Recorder变量配置已更新: %1 个变量").arg(choice.variables.size()));
    // Sent after the save. When there is no instance, the id is the fixed word "default", so
    // listeners must be ready for an id that belongs to no instance.
    emit recorderConfigUpdated(projectName, instance ? instance->id : QString("default"));
}
