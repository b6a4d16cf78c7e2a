// The workspace's hardware configuration library below "硬件设备": one node
// per configuration, filled with its components and parameters when it is
// first expanded, and the menus that create, edit, duplicate, export, delete
// and refresh configurations. The library reports whether each file
// operation happened; the tree follows only what did.
#include "explorer/ResourceExplorer.h"

#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>

namespace {
// Serves as a marker as well as a label: expandHardwareConfigItem recognises an unfilled node by
// comparing its first child's text with this string. Code that adds the placeholder must use this
// constant.
const char* const LOADING_TEXT = "加载中...";

QIcon standardIcon(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

QStandardItem* makeParameterNode(const HardwareParameter* parameter)
{
    QString text;
    QString tip;
    // A fixed parameter shows its value, a parameter of another type the ELF variable it is bound
    // to. Name "R", value 4.7 and unit "ohm" give "R = 4.7 ohm"; name "speed" bound to "motor_rpm"
    // gives "speed → motor_rpm", with the unit moved to the tooltip.
    if (parameter->parameterType() == HardwareParameterType::Fixed) {
        text = QString("%1 = %2 %3").arg(parameter->name()).arg(parameter->value().toString()).arg(parameter->unit());
        tip = QString("物理名称: %1\n类型: 固定参数\n数据类型: %2")
                  .arg(parameter->physicalName())
                  .arg(parameter->dataType());
    } else {
        text = QString("%1 → %2").arg(parameter->name()).arg(parameter->elfVariable());
        tip = QString("物理名称: %1\n类型: 动态参数\n数据类型: %2\n单位: %3\n绑定ELF变量: %4")
                  .arg(parameter->physicalName())
                  .arg(parameter->dataType())
                  .arg(parameter->unit())
                  .arg(parameter->elfVariable());
    }
    QStandardItem* node = NodeTypeHelper::createNode(text, NodeType::HardwareParameterNode);
    node->setData(parameter->id(), ItemRole::Id);
    node->setData(tip, Qt::ToolTipRole);
    return node;
}

// The file a configuration of the library lives in.
QString fileOf(const HardwareConfigManager* manager, const HardwareConfig* config)
{
    // The path the library has on record wins. Only when it has none is one derived from the
    // configuration's name.
    const QString path = manager->configFilePath(config->id());
    return path.isEmpty() ? manager->generateConfigFilePath(config->name()) : path;
}
} // namespace

QStandardItem* ResourceExplorer::appendHardwareConfigNode(HardwareConfig* config)
{
    QStandardItem* node = NodeTypeHelper::createNode(config->name(), NodeType::HardwareConfig);
    node->setData(config->id(), ItemRole::Id);
    // The placeholder child makes the view offer an expand arrow although no components have been
    // added. They are built on first expansion, so listing a large library stays cheap.
    node->appendRow(new QStandardItem(LOADING_TEXT));
    m_hardwareDevicesRootItem->appendRow(node);
    return node;
}

void ResourceExplorer::loadHardwareConfigs()
{
    if (!m_hardwareDevicesRootItem) return;
    // This rebuilds the whole list, so configuration nodes that were expanded return to their
    // placeholder. Nodes hold ids rather than configuration pointers, which lets them be matched
    // with the library again after it is reloaded.
    m_hardwareDevicesRootItem->removeRows(0, m_hardwareDevicesRootItem->rowCount());
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    manager->loadConfigLibrary();
    for (HardwareConfig* config : manager->configs()) appendHardwareConfigNode(config);
    Logger::logInfo(QString("[ResourceExplorer] 加载了 %1 个硬件配置").arg(manager->configs().size()));
}

void ResourceExplorer::expandHardwareConfigItem(QStandardItem* item)
{
    // Goes on for a node with no children or with the placeholder first, and returns for one
    // already filled. A configuration without components ends up with no children and so passes
    // again on each expansion, which merely repeats an empty loop.
    if (!item || (item->hasChildren() && item->child(0)->text() != LOADING_TEXT)) return;
    const QString id = item->data(ItemRole::Id).toString();
    HardwareConfig* config = id.isEmpty() ? nullptr : HardwareConfigManager::instance()->getConfig(id);
    // The placeholder is removed only after the configuration has been found. An unknown id leaves
    // the node as it was, and a later expansion can try again.
    if (!config) return;
    item->removeRows(0, item->rowCount());
    for (HardwareComponent* component : config->components()) {
        QStandardItem* node = NodeTypeHelper::createNode(component->name(), NodeType::HardwareComponentNode);
        node->setData(component->id(), ItemRole::Id);
        // Parameters are added together with their component, so this level needs no placeholder
        // and no second loading step.
        for (HardwareParameter* parameter : component->parameters()) node->appendRow(makeParameterNode(parameter));
        item->appendRow(node);
    }
}

void ResourceExplorer::refreshHardwareConfigItem(QStandardItem* item)
{
    // A null item is turned into an empty id, so one check handles both.
    const QString id = item ? item->data(ItemRole::Id).toString() : QString();
    if (id.isEmpty()) return;
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    HardwareConfig* config = manager->getConfig(id);
    if (!config) return;
    // The file is read into the configuration object the library already holds. When that fails
    // the method returns before touching the tree, and the components shown until now remain.
    if (!config->load(fileOf(manager, config))) {
        Logger::logError(QString("刷新硬件配置失败: %1").arg(config->name()));
        return;
    }
    item->removeRows(0, item->rowCount());
    // Puts the node back into its unfilled state and then fills it the same way as a first
    // expansion. The configuration node itself survives, but its component and parameter nodes are
    // deleted and created anew, so callers must not use pointers to them afterwards.
    item->appendRow(new QStandardItem(LOADING_TEXT));
    expandHardwareConfigItem(item);
}

void ResourceExplorer::handleHardwareDevicesRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    Logger::logDebug("[HardwareDevices] 打开硬件设备根节点右键菜单");
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    QMenu* menu = createStyledMenu();
    QAction* create = menu->addAction(standardIcon(QStyle::SP_FileDialogNewFolder), "新建硬件配置");
    // The entry stays visible but greyed out when the dialog it needs is not available.
    create->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::HardwareConfig)));
    menu->addSeparator();
    // Remains null when there are no system templates, in which case the entry is not offered at
    // all. The comparison after the menu therefore tests the pointer first.
    QAction* fromTemplate = nullptr;
    Logger::logDebug(QString("[HardwareDevices] 获取系统模板数量: %1").arg(manager->getSystemTemplates().size()));
    if (!manager->getSystemTemplates().isEmpty()) {
        fromTemplate = menu->addAction(standardIcon(QStyle::SP_FileIcon), "从模板创建...");
        fromTemplate->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::HardwareTemplate)));
        Logger::logDebug("[HardwareDevices] 添加'从模板创建'菜单项");
        menu->addSeparator();
    }
    QAction* refresh = menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) {
        Logger::logDebug("[HardwareDevices] 菜单被取消，未选择任何项");
        return;
    }
    Logger::logDebug(QString("[HardwareDevices] 选中菜单项: %1").arg(chosen->text()));
    if (chosen == create) {
        newHardwareConfig();
    } else if (fromTemplate && chosen == fromTemplate) {
        newHardwareConfigFromTemplate();
    } else if (chosen == refresh) {
        Logger::logDebug("[HardwareDevices] 刷新硬件配置列表");
        loadHardwareConfigs();
    }
}

void ResourceExplorer::newHardwareConfig()
{
    Logger::logDebug("[HardwareDevices] 开始新建空白硬件配置");
    // Filled in by the dialog. The null configuration passed below asks for a new one, and this id
    // is then the only link to what was created.
    QString createdId;
    if (!m_dialogs ||
        !m_dialogs->editHardwareConfig(nullptr, getParsedElfFiles(), m_globalVarManager, &createdId, this))
        return;
    // The dialog saved the new configuration's file; the library takes it in
    // at once, so its node can be filled and edited like any other.
    loadHardwareConfigs();
    // The configuration is fetched by id from the reloaded library. If it is not found there, only
    // the log line is dropped.
    if (HardwareConfig* config = HardwareConfigManager::instance()->getConfig(createdId))
        Logger::logInfo(QString("创建硬件配置: %1").arg(config->name()));
}

void ResourceExplorer::newHardwareConfigFromTemplate()
{
    Logger::logDebug("[HardwareDevices] 打开'从模板创建'对话框");
    QString templateId;
    QString name;
    // Having no dialogs object counts as a rejection, so both cases leave through the same branch
    // below.
    const bool accepted = m_dialogs && m_dialogs->chooseHardwareTemplate(templateId, name, this);
    // The fixed 1 and 0 are a legend for reading the logged result, not further results.
    Logger::logDebug(QString("[HardwareDevices] 模板对话框返回结果: %1 (Accepted=%2, Rejected=%3)")
                         .arg(accepted ? 1 : 0)
                         .arg(1)
                         .arg(0));
    if (!accepted) {
        Logger::logDebug("[HardwareDevices] 用户取消模板对话框");
        return;
    }
    Logger::logDebug(QString("[HardwareDevices] 对话框返回 - 模板ID: %1, 配置名称: %2").arg(templateId, name));
    // An accepted dialog may still deliver an empty id or name. Creation needs both, so this ends
    // with a warning in the log and no message box.
    if (templateId.isEmpty() || name.isEmpty()) {
        Logger::logWarning(QString("[HardwareDevices] 对话框返回数据无效 - 模板ID为空: %1, 名称为空: %2")
                               .arg(templateId.isEmpty() ? 1 : 0)
                               .arg(name.isEmpty() ? 1 : 0));
        return;
    }
    Logger::logDebug(
        QString("[HardwareDevices] 调用createConfigFromTemplate - 模板ID: %1, 名称: %2").arg(templateId, name));
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    HardwareConfig* config = manager->createConfigFromTemplate(templateId, name);
    if (!config) {
        Logger::logError(QString("[HardwareDevices] createConfigFromTemplate返回nullptr - 模板ID: %1, 名称: %2")
                             .arg(templateId, name));
        // The reason is read from the manager straight after the failed call, before another
        // operation can replace it.
        QMessageBox::warning(this, "从模板创建", QString("无法从模板创建硬件配置: %1").arg(manager->lastError()));
        return;
    }
    Logger::logDebug(QString("[HardwareDevices] createConfigFromTemplate成功，配置ID: %1, 名称: %2")
                         .arg(config->id(), config->name()));
    // Only the new node is appended, so the other configurations keep their nodes and their filled
    // children, unlike in newHardwareConfig, where the whole library is reloaded.
    QStandardItem* node = appendHardwareConfigNode(config);
    Logger::logDebug(QString("[HardwareDevices] 配置节点已添加到树形视图，行号: %1").arg(node->row()));
    Logger::logInfo(QString("从模板创建硬件配置: %1").arg(config->name()));
}

void ResourceExplorer::handleHardwareConfigContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) {
        Logger::logError("[HardwareConfig] 错误: item为nullptr");
        return;
    }
    Logger::logDebug(QString("[HardwareConfig] 打开硬件配置节点右键菜单 - 名称: %1, ID: %2")
                         .arg(item->text(), item->data(ItemRole::Id).toString()));
    QMenu* menu = createStyledMenu();
    QAction* edit = menu->addAction(standardIcon(QStyle::SP_FileDialogDetailedView), "编辑");
    edit->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::HardwareConfig)));
    QAction* duplicate = menu->addAction(standardIcon(QStyle::SP_FileDialogNewFolder), "复制");
    menu->addSeparator();
    QAction* refresh = menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    menu->addSeparator();
    QAction* exportAction = menu->addAction(standardIcon(QStyle::SP_DialogSaveButton), "导出");
    QAction* remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) {
        Logger::logDebug("[HardwareConfig] 菜单被取消，未选择任何项");
        return;
    }
    const QString id = item->data(ItemRole::Id).toString();
    Logger::logDebug(QString("[HardwareConfig] 选中菜单项: %1").arg(chosen->text()));
    Logger::logDebug(QString("[HardwareConfig] 获取配置ID: %1").arg(id));
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    if (chosen == edit) {
        editHardwareConfig(item);
    } else if (chosen == duplicate) {
        // The copy's name is built from the node's text: "Motor" asks for "Motor_副本". Only a copy
        // that was really made gets a node, otherwise the manager's error is shown.
        if (HardwareConfig* copy = manager->duplicateConfig(id, item->text() + "_副本")) {
            appendHardwareConfigNode(copy);
            Logger::logInfo(QString("复制硬件配置: %1").arg(copy->name()));
        } else {
            QMessageBox::warning(this, "复制", QString("无法复制硬件配置: %1").arg(manager->lastError()));
        }
    } else if (chosen == refresh) {
        const QString text = item->text();
        refreshHardwareConfigItem(item);
        Logger::logInfo(QString("刷新硬件配置: %1").arg(text));
    } else if (chosen == exportAction) {
        const QPersistentModelIndex guard(item->index());
        const QString path = QFileDialog::getSaveFileName(this, "导出硬件配置", ProjectManager::instance()->fileDialogFolder(), "硬件配置文件 (*.hwcfg)");
        if (path.isEmpty()) return;
        // The save dialog asked before it returned a file that is there.
        const std::optional<userfile::Leave> leave = filesaving::leaveToWrite(this, path, filesaving::Origin::SaveDialog);
        // Without leave to write, the export ends before the manager is called. The leave is
        // handed on to exportConfig together with the path it was given for.
        if (!leave) return;
        if (manager->exportConfig(id, path, *leave)) {
            Logger::logInfo(done::say(done::Claim::HardwareConfigExported, done::Heard::Confirmed, {path}));
        } else {
            // An export can fail in two ways. If the last write reports no error although
            // exportConfig returned false, the refusal came before writing and the reason is in
            // lastError. Otherwise the write itself failed and its own result describes why. Both
            // the log text and the kind of message shown follow from this flag.
            const bool refusedBeforeWriting = manager->lastWrite().ok();
            const QString reason = refusedBeforeWriting ? manager->lastError() : manager->lastWrite().describe();
            Logger::logError(done::say(done::Claim::HardwareConfigExported, done::Heard::Refused, {path, reason}));
            if (refusedBeforeWriting) QMessageBox::warning(this, "导出硬件配置", manager->lastError());
            else filesaving::tellFailure(this, "硬件配置文件", manager->lastWrite());
        }
    } else if (chosen == remove) {
        deleteHardwareConfig(item);
    }
}

void ResourceExplorer::editHardwareConfig(QStandardItem* item)
{
    const QString id = item->data(ItemRole::Id).toString();
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    HardwareConfig* config = manager->getConfig(id);
    if (!config || !m_dialogs) return;
    // Taken as a copy before the dialog opens, because the final log line names the configuration
    // before and after the edit.
    const QString oldName = config->name();
    // The dialog is offered the parsed ELF files first, then those of the workspace that are not
    // yet listed. Parsed "a.elf" with workspace entries "a.elf", "" and "b.elf" gives "a.elf",
    // "b.elf".
    QStringList files = getParsedElfFiles();
    Logger::logDebug(QString("[HardwareConfig] getParsedElfFiles count: %1").arg(files.size()));
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) {
        Logger::logDebug(QString("[HardwareConfig] Workspace elfFiles count: %1").arg(workspace->elfFiles().size()));
        for (const QString& file : workspace->elfFiles()) {
            if (file.isEmpty() || files.contains(file)) continue;
            files.append(file);
            Logger::logDebug(QString("[HardwareConfig] Added workspace ELF file: %1").arg(file));
        }
    }
    Logger::logDebug(QString("[HardwareConfig] Final elfFiles count: %1").arg(files.size()));
    const QPersistentModelIndex guard(item->index());
    if (!m_dialogs->editHardwareConfig(config, files, m_globalVarManager, nullptr, this)) return;
    // Configuration and node are both looked up again, because the library and the tree can change
    // while the dialog is open. If either is gone, there is nothing left to relabel.
    config = manager->getConfig(id);
    item = itemOf(guard);
    if (!config || !item) return;
    item->setText(config->name());
    // The new name is passed on under the unchanged id, so that places showing this configuration
    // within projects can follow the rename.
    updateProjectHardwareConfigDisplay(id, config->name());
    Logger::logInfo(QString("更新硬件配置: %1 -> %2").arg(oldName, config->name()));
}

void ResourceExplorer::deleteHardwareConfig(QStandardItem* item)
{
    const QString id = item->data(ItemRole::Id).toString();
    // Copied now because the messages after the deletion still need it, when the node it came from
    // no longer exists.
    const QString name = item->text();
    Logger::logDebug(QString("[HardwareConfig] 用户选择删除配置 - 名称: %1, ID: %2").arg(name, id));
    // Guards the node across the confirmation box and the deletion, either of which may let the
    // tree change.
    const QPersistentModelIndex guard(item->index());
    const auto answer = QMessageBox::question(this, "确认删除", QString("确定要删除硬件配置 \"%1\" 吗？").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    Logger::logDebug(QString("[HardwareConfig] 删除确认对话框返回: %1 (Yes=%2, No=%3)")
                         .arg(int(answer))
                         .arg(int(QMessageBox::Yes))
                         .arg(int(QMessageBox::No)));
    // Anything other than an explicit Yes leaves the configuration, its file and its node alone.
    if (answer != QMessageBox::Yes) {
        Logger::logDebug("[HardwareConfig] 用户取消删除操作");
        return;
    }
    Logger::logDebug(QString("[HardwareConfig] 开始删除配置 - ID: %1").arg(id));
    HardwareConfigManager* manager = HardwareConfigManager::instance();
    // The node goes only when the configuration and its file did.
    if (!manager->deleteConfig(id)) {
        Logger::logError(QString("[HardwareConfig] 删除硬件配置失败: %1: %2").arg(name, manager->lastError()));
        QMessageBox::warning(this, "删除失败", QString("无法删除硬件配置 \"%1\": %2").arg(name, manager->lastError()));
        return;
    }
    Logger::logDebug("[HardwareConfig] manager->deleteConfig调用完成");
    // The node may already have gone, in which case there is no row to remove. Its row is read
    // only now, since a value taken before the question could have shifted and would delete a
    // neighbour. Configuration nodes sit directly below the devices root, so this row is valid
    // there.
    if (QStandardItem* node = itemOf(guard)) {
        const int row = node->row();
        Logger::logDebug(QString("[HardwareConfig] 准备删除树节点，行号: %1, 名称: %2").arg(row).arg(name));
        m_hardwareDevicesRootItem->removeRow(row);
        Logger::logDebug(QString("[HardwareConfig] 树节点已移除，行号: %1").arg(row));
    }
    Logger::logInfo(QString("删除硬件配置: %1").arg(name));
}

void ResourceExplorer::handleHardwareComponentContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* refresh = menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    // A cancelled menu returns null, which differs from the action as well, so this one comparison
    // also covers cancelling.
    if (runMenu(menu, pos, item) != refresh) return;
    // The configuration is the unit that gets loaded from file, so a refresh asked for on a
    // component reloads its whole parent configuration.
    QStandardItem* config = item->parent();
    if (!NodeTypeHelper::isHardwareConfig(config)) return;
    // The text has to be copied first: refreshing the configuration deletes its child nodes, this
    // item among them, and the log line comes after that.
    const QString text = item->text();
    refreshHardwareConfigItem(config);
    Logger::logInfo(QString("刷新硬件组件: %1").arg(text));
}

void ResourceExplorer::handleHardwareParameterContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* refresh = menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    if (runMenu(menu, pos, item) != refresh) return;
    // A parameter sits two levels below its configuration, with the component in between. The
    // parent is tested before the second step up, so a detached item gives null instead of a
    // crash.
    QStandardItem* config = item->parent() ? item->parent()->parent() : nullptr;
    if (!NodeTypeHelper::isHardwareConfig(config)) return;
    // This item too is deleted by the refresh below, so its text is saved for the log beforehand.
    const QString text = item->text();
    refreshHardwareConfigItem(config);
    Logger::logInfo(QString("刷新硬件参数: %1").arg(text));
}
