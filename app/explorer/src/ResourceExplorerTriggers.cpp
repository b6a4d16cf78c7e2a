// A project's trigger conditions and groups below "触发器", mirrored from the
// project's "triggerConfigs" and "triggerGroups", every condition registered
// with the trigger manager under its stored id, and the menus that create,
// edit, delete and reload them. A group is offered its own project's
// conditions only, and a deleted condition leaves no group naming it.
#include "explorer/ResourceExplorer.h"

#include "acquisition/TriggerConfig.h"
#include "acquisition/TriggerManager.h"
#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QUuid>

namespace {
QIcon standardIcon(QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); }

// The id is a UUID without braces. It ties together the project record, the ItemRole::Id of the
// tree node and the entry in the trigger manager, so conditions and groups may share a name
// without being confused.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Shared by registerCondition for new triggers and by editTriggerCondition for existing ones. It
// leaves the id alone, so an edited trigger stays reachable under the id it was registered with. A
// new field of TriggerConfigData has to be copied here as well, or the running trigger will not
// follow the stored record.
void copyInto(TriggerConfig* trigger, const TriggerConfigData& data)
{
    trigger->setName(data.name);
    trigger->setVariableName(data.variableName);
    // A plain cast, so the stored operator value must keep matching the numbering of
    // TriggerOperator.
    trigger->setTriggerOperator(TriggerOperator(data.triggerOperator));
    trigger->setThresholdExpression(data.thresholdExpression);
    trigger->setFixedThreshold(data.fixedThreshold);
    trigger->setRangeLower(data.rangeLower);
    trigger->setRangeUpper(data.rangeUpper);
    trigger->setUseExpression(data.useExpression); // last: the threshold setters switch it
}

void registerCondition(const TriggerConfigData& data)
{
    auto* trigger = new TriggerConfig(nullptr);
    // Set before addTrigger, so the manager receives a trigger that already carries the id by
    // which editing and deletion look it up.
    trigger->setId(data.id);
    copyInto(trigger, data);
    TriggerManager::instance()->addTrigger(trigger);
}

// The text is for display only. Editing and deletion find the record through the id kept in
// ItemRole::Id, never through the name.
QStandardItem* makeConditionNode(const TriggerConfigData& data)
{
    QStandardItem* node = NodeTypeHelper::createNode(data.name, NodeType::TriggerConditionNode);
    node->setData(data.id, ItemRole::Id);
    return node;
}

// The node type set here is what the shared context menu and deleteTriggerNode test to tell a
// group from a condition. Both kinds are rows of the same parent and both keep their id in the
// same role.
QStandardItem* makeGroupNode(const QString& name, const QString& id)
{
    auto* node = new QStandardItem(name);
    NodeTypeHelper::setNodeType(node, NodeType::TriggerGroupNode);
    node->setData(id, ItemRole::Id);
    node->setData(QStringLiteral("group"), ItemRole::State);
    return node;
}

// Returns decoded copies in stored order. Changing them does not change the project; callers write
// back through addTriggerConfig or setTriggerConfigs.
QList<TriggerConfigData> projectConditions(const Project* project)
{
    QList<TriggerConfigData> conditions;
    for (const QJsonValue& value : project->triggerConfigs())
        conditions.append(TriggerConfigData::fromJson(value.toObject()));
    return conditions;
}

// Both creation and editing store a group through this function, and editing replaces the whole
// stored object. A new group field must therefore be added here, otherwise the first edit drops it
// from the record.
QJsonObject groupRecord(const TriggerGroupData& group)
{
    return QJsonObject{{"id", group.id},
                       {"name", group.name},
                       {"logic", group.logic},
                       {"conditionIds", QJsonArray::fromStringList(group.conditionIds)}};
}
} // namespace

// Rebuilds the rows from the project's records: conditions first, then groups as siblings below
// the same root, not as parents of their conditions. Conditions are also registered with the
// trigger manager, while groups only get a node.
void ResourceExplorer::loadTriggersToTree(QStandardItem* triggersRoot, Project* project)
{
    if (!triggersRoot || !project) return;
    // Clearing first lets the function run repeatedly on one root without doubling its rows.
    triggersRoot->removeRows(0, triggersRoot->rowCount());
    for (const TriggerConfigData& condition : projectConditions(project)) {
        triggersRoot->appendRow(makeConditionNode(condition));
        registerCondition(condition);
    }
    for (const QJsonValue& value : project->triggerGroups()) {
        const QJsonObject group = value.toObject();
        triggersRoot->appendRow(makeGroupNode(group.value("name").toString(), group.value("id").toString()));
    }
    Logger::logDebug(QString("[ResourceExplorer] Loaded triggers for project '%1': %2 conditions, %3 groups")
                         .arg(project->name())
                         .arg(project->triggerConfigs().size())
                         .arg(project->triggerGroups().size()));
}

// The disabled first entry serves as a caption. The result of runMenu is null when nothing was
// chosen; otherwise it is compared by pointer with the actions kept above.
void ResourceExplorer::handleTriggersRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    menu->addAction("触发器: 配置自动触发条件")->setEnabled(false);
    menu->addSeparator();
    QAction* condition = menu->addAction(standardIcon(QStyle::SP_FileIcon), "新建触发条件");
    // Creating needs a dialog of the matching kind, so the entry is greyed out when that dialog is
    // not available. Refreshing needs none and stays enabled.
    condition->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::TriggerCondition)));
    QAction* group = menu->addAction(standardIcon(QStyle::SP_DirIcon), "新建条件组");
    group->setEnabled(dialogAvailable(int(ExplorerDialogs::Kind::TriggerGroup)));
    menu->addSeparator();
    QAction* reload = menu->addAction(standardIcon(QStyle::SP_BrowserReload), "刷新");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == condition) newTriggerCondition(item);
    else if (chosen == group) newTriggerGroup(item);
    else if (chosen == reload) reloadTriggers(item);
}

// Asks the dialog for a new condition, then stores it in the project, registers it, adds its row
// and saves, in that order. Cancelling the dialog leaves all four untouched, because nothing is
// written before it returns.
void ResourceExplorer::newTriggerCondition(QStandardItem* triggersRoot)
{
    QStandardItem* projectItem = findProjectItem(triggersRoot);
    if (!projectItem) {
        QMessageBox::warning(this, "错误", "无法找到项目节点");
        return;
    }
    const QString projectName = projectItem->text();
    if (!ProjectManager::instance()->getProject(projectName)) {
        QMessageBox::warning(this, "错误", "无法获取项目对象");
        return;
    }
    TriggerConfigData condition;
    condition.id = newId();
    // A modal dialog runs its own event loop, in which the project may be closed or the tree
    // rebuilt. The project is therefore remembered by name and the row by a persistent index, and
    // both are looked up again afterwards; if either is gone, the input is dropped.
    const QPersistentModelIndex guard(triggersRoot->index());
    if (!m_dialogs || !m_dialogs->editTriggerCondition(condition, projectName, this)) return;
    Project* project = ProjectManager::instance()->getProject(projectName);
    triggersRoot = itemOf(guard);
    if (!project || !triggersRoot) return;
    project->addTriggerConfig(condition.toJson());
    registerCondition(condition);
    triggersRoot->appendRow(makeConditionNode(condition));
    project->saveAllData();
    Logger::logInfo(QString("Created trigger '%1' in project '%2'").arg(condition.name, projectName));
}

// Works like newTriggerCondition, except that the group goes into the project's group array and is
// not registered with the trigger manager.
void ResourceExplorer::newTriggerGroup(QStandardItem* triggersRoot)
{
    QStandardItem* projectItem = findProjectItem(triggersRoot);
    if (!projectItem) {
        QMessageBox::warning(this, "错误", "无法找到项目节点");
        return;
    }
    const QString projectName = projectItem->text();
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        QMessageBox::warning(this, "错误", "无法获取项目对象");
        return;
    }
    TriggerGroupData group;
    group.id = newId();
    // The logic the dialog starts with. editTriggerGroup falls back to the same value for a stored
    // group that has none.
    group.logic = "OR";
    const QPersistentModelIndex guard(triggersRoot->index());
    // A group combines conditions of its own project only.
    if (!m_dialogs || !m_dialogs->editTriggerGroup(group, projectConditions(project), this)) return;
    project = ProjectManager::instance()->getProject(projectName);
    triggersRoot = itemOf(guard);
    if (!project || !triggersRoot) return;
    // The array is read after the dialog, so groups added meanwhile are kept. It is a copy: the
    // append reaches the project only through setTriggerGroups.
    QJsonArray groups = project->triggerGroups();
    groups.append(groupRecord(group));
    project->setTriggerGroups(groups);
    triggersRoot->appendRow(makeGroupNode(group.name, group.id));
    project->saveAllData();
    Logger::logInfo(QString("Created trigger group '%1' in project '%2'").arg(group.name, projectName));
}

// The rows go before the project is looked up, so a root whose project cannot be found ends up
// empty instead of showing old entries.
void ResourceExplorer::reloadTriggers(QStandardItem* triggersRoot)
{
    triggersRoot->removeRows(0, triggersRoot->rowCount());
    QStandardItem* projectItem = findProjectItem(triggersRoot);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    if (!project) return;
    loadTriggersToTree(triggersRoot, project);
    Logger::logInfo(QString("Refreshed triggers: %1 conditions, %2 groups")
                        .arg(project->triggerConfigs().size())
                        .arg(project->triggerGroups().size()));
}

// One menu serves both conditions and groups. The node type selects the caption, the dialog kind
// that enables editing, and the edit function that is called.
void ResourceExplorer::handleTriggerConditionContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (!item) return;
    const bool isGroup = NodeTypeHelper::isType(item, NodeType::TriggerGroupNode);
    const QString label = isGroup ? "条件组" : "触发条件";
    QMenu* menu = createStyledMenu();
    menu->addAction(QString("%1: %2").arg(label, item->text()))->setEnabled(false);
    menu->addSeparator();
    QAction* edit = menu->addAction(standardIcon(QStyle::SP_FileDialogDetailedView), "编辑");
    edit->setEnabled(
        dialogAvailable(int(isGroup ? ExplorerDialogs::Kind::TriggerGroup : ExplorerDialogs::Kind::TriggerCondition)));
    QAction* remove = menu->addAction(standardIcon(QStyle::SP_TrashIcon), "删除");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) {
        QMessageBox::warning(this, "错误", "无法找到项目节点");
        return;
    }
    Project* project = ProjectManager::instance()->getProject(projectItem->text());
    if (!project) {
        QMessageBox::warning(this, "错误", "无法获取项目对象");
        return;
    }
    if (chosen == edit) {
        if (isGroup) editTriggerGroup(item, project);
        else editTriggerCondition(item, project);
    } else if (chosen == remove) {
        deleteTriggerNode(item, project);
    }
}

// Deletes a condition or a group after two hurdles, the user's answer and the optional
// m_partDeletionCheck. Until both are passed nothing is changed.
void ResourceExplorer::deleteTriggerNode(QStandardItem* item, Project* project)
{
    const bool isGroup = NodeTypeHelper::isType(item, NodeType::TriggerGroupNode);
    const QString label = isGroup ? "条件组" : "触发条件";
    // Name, id and project name are copied now, because neither the item nor the project pointer
    // may be relied on once the question box has run its event loop.
    const QString name = item->text();
    const QString id = item->data(ItemRole::Id).toString();
    const QString projectName = project->name();
    const QPersistentModelIndex guard(item->index());
    const auto answer = QMessageBox::question(this, "确认删除", QString("确定要删除%1 '%2' 吗？").arg(label, name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // With no check installed the deletion goes ahead. An installed check that returns false
    // cancels it, and only the log tells of it.
    if (m_partDeletionCheck &&
        !m_partDeletionCheck(isGroup ? RecorderPart::TriggerGroup : RecorderPart::TriggerCondition, projectName, id,
                             name)) {
        Logger::logInfo(QString("[ResourceExplorer] %1删除已取消: %2").arg(label, name));
        return;
    }
    project = ProjectManager::instance()->getProject(projectName);
    if (!project) return;
    if (isGroup) {
        removeTriggerGroupFromProject(project, id);
    } else {
        // A condition lives in the project and in the trigger manager, so it is removed from both.
        // A group has no entry in the manager, which is why its branch changes the project alone.
        project->removeTriggerConfig(id);
        TriggerManager::instance()->removeTrigger(id);
        // No group keeps naming a condition that is gone.
        QJsonArray groups = project->triggerGroups();
        bool pruned = false;
        for (int i = 0; i < groups.size(); ++i) {
            QJsonObject group = groups.at(i).toObject();
            QJsonArray ids = group.value("conditionIds").toArray();
            // Backwards, so that a removal does not shift entries still to be visited. With ids
            // [a, x, x] a forward loop would remove index 1, move the second x there and step past
            // it.
            for (int j = ids.size() - 1; j >= 0; --j) {
                if (ids.at(j).toString() != id) continue;
                ids.removeAt(j);
                pruned = true;
            }
            // Qt's JSON values are copies, so the shortened list has to be put back into its group
            // and the group back into the array.
            group.insert("conditionIds", ids);
            groups.replace(i, group);
        }
        // The project's groups are written only if some group really named the condition.
        if (pruned) project->setTriggerGroups(groups);
    }
    if (QStandardItem* node = itemOf(guard)) node->parent()->removeRow(node->row());
    project->saveAllData();
    Logger::logInfo(
        QString("Deleted %1 '%2' from project '%3'").arg(isGroup ? "trigger group" : "trigger", name, projectName));
    // Emitted last, when project, trigger manager and tree already agree and the project has been
    // saved.
    emit triggersChanged(projectName);
}

// Copies all groups except those with this id and stores the result; an unknown id leaves the
// content as it was. Removing the tree row and saving are left to the caller.
void ResourceExplorer::removeTriggerGroupFromProject(Project* project, const QString& id)
{
    if (!project) return;
    QJsonArray kept;
    for (const QJsonValue& value : project->triggerGroups())
        if (value.toObject().value("id").toString() != id) kept.append(value);
    project->setTriggerGroups(kept);
}

// Finds the record by id, lets the dialog change a decoded copy and writes that back to project,
// trigger and node. An empty object after the search means that no record has this id.
void ResourceExplorer::editTriggerCondition(QStandardItem* item, Project* project)
{
    if (!item || !project || !m_dialogs) return;
    const QString id = item->data(ItemRole::Id).toString();
    const QString projectName = project->name();
    QJsonObject found;
    for (const QJsonValue& value : project->triggerConfigs()) {
        if (value.toObject().value("id").toString() != id) continue;
        found = value.toObject();
        break;
    }
    if (found.isEmpty()) {
        QMessageBox::warning(this, "错误", "无法找到触发条件数据");
        return;
    }
    TriggerConfigData condition = TriggerConfigData::fromJson(found);
    const QPersistentModelIndex guard(item->index());
    if (!m_dialogs->editTriggerCondition(condition, projectName, this)) return;
    project = ProjectManager::instance()->getProject(projectName);
    if (!project) return;
    // The dialog receives the whole record by reference. Restoring the id keeps the groups, the
    // node and the manager's trigger pointing at this condition.
    condition.id = id;
    QJsonArray conditions = project->triggerConfigs();
    for (int i = 0; i < conditions.size(); ++i)
        if (conditions.at(i).toObject().value("id").toString() == id) conditions.replace(i, condition.toJson());
    project->setTriggerConfigs(conditions);
    // The existing trigger object is updated in place instead of being replaced, so pointers to it
    // stay valid.
    if (TriggerConfig* trigger = TriggerManager::instance()->getTrigger(id)) copyInto(trigger, condition);
    if (QStandardItem* node = itemOf(guard)) node->setText(condition.name);
    project->saveAllData();
    Logger::logInfo(QString("Updated trigger '%1' in project '%2'").arg(condition.name, projectName));
    emit triggersChanged(projectName);
}

// The first search only fetches the record to edit. Groups have no counterpart in the trigger
// manager, so project and node are all there is to update.
void ResourceExplorer::editTriggerGroup(QStandardItem* item, Project* project)
{
    if (!item || !project || !m_dialogs) return;
    const QString id = item->data(ItemRole::Id).toString();
    const QString projectName = project->name();
    int position = -1;
    const QJsonArray groups = project->triggerGroups();
    for (int i = 0; i < groups.size() && position < 0; ++i)
        if (groups.at(i).toObject().value("id").toString() == id) position = i;
    if (position < 0) {
        QMessageBox::warning(this, "错误", "无法找到条件组数据");
        return;
    }
    TriggerGroupData group = TriggerGroupData::fromJson(groups.at(position).toObject());
    if (group.logic.isEmpty()) group.logic = "OR";
    const QPersistentModelIndex guard(item->index());
    if (!m_dialogs->editTriggerGroup(group, projectConditions(project), this)) return;
    project = ProjectManager::instance()->getProject(projectName);
    if (!project) return;
    group.id = id;
    // The list is fetched and searched again, because the position found before the dialog may no
    // longer fit. If the group has been deleted meanwhile, no record matches and none is added.
    QJsonArray updated = project->triggerGroups();
    for (int i = 0; i < updated.size(); ++i)
        if (updated.at(i).toObject().value("id").toString() == id) {
            updated.replace(i, groupRecord(group));
            break;
        }
    project->setTriggerGroups(updated);
    if (QStandardItem* node = itemOf(guard)) node->setText(group.name);
    project->saveAllData();
    Logger::logInfo(QString("Updated trigger group '%1' in project '%2'").arg(group.name, projectName));
    emit triggersChanged(projectName);
}
