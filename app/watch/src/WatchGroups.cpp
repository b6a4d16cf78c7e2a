// The write-group panel: create, edit, delete and send named groups of values.
#include "watch/WatchWindow.h"

#include "foundation/Logger.h"
#include "project/Project.h"
#include "watch/SyncWriteQueue.h"
#include "watch/WriteVariableGroup.h"
#include "watch/WriteVariableGroupDialog.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

// Runs the panel of write groups, a two-level tree of groups and their variables drawn from the
// group manager, which holds the data. Creating, editing and deleting change the manager first,
// then rebuild the tree, then store the groups in the project. The group an action concerns is
// taken from the current row, where a variable's row stands for its parent. Sending a group fills
// an empty queue with the values that pass the checks and then starts it, while refused variables
// are gathered with their reasons.
QString WatchWindow::selectedGroupName() const
{
    QTreeWidgetItem* current = m_groupTree->currentItem();
    if (!current) return QString();
    // One step up is enough, as the tree has two levels. Without it a variable's id would be
    // returned as a group name, since both kinds of row use the same role.
    if (current->parent()) current = current->parent();
    return current->data(0, Qt::UserRole).toString();
}

// Rebuilds the tree from nothing. Clearing deletes the rows, so row pointers taken earlier are
// invalid afterwards, and selection and expansion are lost.
void WatchWindow::updateGroupTreeWidget()
{
    m_groupTree->clear();
    for (const WriteVariableGroup& group : m_writeGroupManager->getAllGroups()) {
        auto* groupRow = new QTreeWidgetItem(m_groupTree);
        groupRow->setText(0, group.name);
        groupRow->setData(0, Qt::UserRole, group.name);
        for (const QString& id : group.variables) {
            auto* varRow = new QTreeWidgetItem(groupRow);
            // Looking the id up with constFind tells a missing value from a stored one, so the gap
            // is shown as such instead of as some default.
            const auto value = group.writeValues.constFind(id);
            varRow->setText(0, QString("%1: %2").arg(id, value == group.writeValues.constEnd()
                                                             ? QStringLiteral("（无写入值）")
                                                             : value->shown(writecodec::isFixedPoint(id))));
            varRow->setData(0, Qt::UserRole, id);
        }
    }
}

QList<QVariantMap> WatchWindow::saveWriteVariableGroupsConfig() const { return m_writeGroupManager->saveConfig(); }

// Without an open project this does nothing, and the groups live only in the manager.
void WatchWindow::saveWriteVariableGroupsToProject()
{
    if (Project* project = currentProject()) project->setWriteVariableGroups(saveWriteVariableGroupsConfig());
}

// Loading redraws the tree but does not write back to the project.
void WatchWindow::loadWriteVariableGroupsConfig(const QList<QVariantMap>& config)
{
    m_writeGroupManager->loadConfig(config);
    updateGroupTreeWidget();
}

void WatchWindow::onCreateGroupClicked()
{
    WriteVariableGroupDialog dialog(WriteVariableGroup(), m_projectName, shownIqForm(), this);
    dialog.setWindowTitle("创建写入变量组");
    if (dialog.exec() != QDialog::Accepted) return;
    const WriteVariableGroup result = dialog.getGroupData();
    // The name is checked only after the dialog is accepted. An empty or taken name ends the
    // action before the manager is touched.
    if (result.name.isEmpty()) {
        showMessage(this, QMessageBox::Warning, "错误", "组名不能为空");
        return;
    }
    if (m_writeGroupManager->hasGroup(result.name)) {
        showMessage(this, QMessageBox::Warning, "错误", "写入变量组已存在: " + result.name);
        return;
    }
    m_writeGroupManager->createGroup(result.name, result.description);
    for (const QString& id : result.variables) {
        // The variable joins the group before its value is set. One without a value stays a member
        // and is skipped when the group is sent.
        m_writeGroupManager->addVariable(result.name, id);
        if (result.writeValues.contains(id))
            m_writeGroupManager->updateGroupVariableValue(result.name, id, result.writeValues.value(id));
    }
    updateGroupTreeWidget();
    saveWriteVariableGroupsToProject();
    Logger::logInfo(QString("[WatchWindow] Created write variable group: %1").arg(result.name));
}

// Applies the dialog's result as a difference to the existing group instead of deleting and
// recreating it.
void WatchWindow::editGroup(const QString& oldName)
{
    WriteVariableGroupDialog dialog(m_writeGroupManager->getGroup(oldName), m_projectName, shownIqForm(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog's event loop may have changed the groups: the group must still be there.
    if (!m_writeGroupManager->hasGroup(oldName)) return;
    const WriteVariableGroup result = dialog.getGroupData();
    if (result.name.isEmpty()) {
        showMessage(this, QMessageBox::Warning, "错误", "组名不能为空");
        return;
    }
    // Only a changed name can clash: saving "A" as "A" passes, while renaming it to an existing
    // "B" is refused.
    if (result.name != oldName && m_writeGroupManager->hasGroup(result.name)) {
        showMessage(this, QMessageBox::Warning, "错误", "写入变量组已存在: " + result.name);
        return;
    }
    // The rename goes first, because the calls after it address the group by its new name.
    m_writeGroupManager->editGroup(oldName, result.name, result.description);
    // The members before the edit, used for both directions: with a and b held and b and c in the
    // result, c is added, b stays and a is removed.
    const QStringList held = m_writeGroupManager->getGroupVariables(result.name);
    for (const QString& id : result.variables) {
        if (!held.contains(id)) m_writeGroupManager->addVariable(result.name, id);
        if (result.writeValues.contains(id))
            m_writeGroupManager->updateGroupVariableValue(result.name, id, result.writeValues.value(id));
    }
    for (const QString& id : held)
        if (!result.variables.contains(id)) m_writeGroupManager->removeVariable(result.name, id);
    updateGroupTreeWidget();
    saveWriteVariableGroupsToProject();
    Logger::logInfo(QString("[WatchWindow] Edited write variable group: %1").arg(result.name));
}

void WatchWindow::onEditGroupClicked()
{
    if (!m_groupTree->currentItem()) {
        showMessage(this, QMessageBox::Information, "提示", "请先选择要编辑的写入变量组");
        return;
    }
    editGroup(selectedGroupName());
}

void WatchWindow::onDeleteGroupClicked()
{
    if (!m_groupTree->currentItem()) {
        showMessage(this, QMessageBox::Information, "提示", "请先选择要删除的写入变量组");
        return;
    }
    // The name is copied before the question opens, since its event loop could let the tree be
    // rebuilt and the current row vanish.
    const QString name = selectedGroupName();
    if (QMessageBox::question(this, "确认删除", QString("确定要删除写入变量组 '%1' 吗?").arg(name),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    m_writeGroupManager->deleteGroup(name);
    updateGroupTreeWidget();
    saveWriteVariableGroupsToProject();
    Logger::logInfo(QString("[WatchWindow] Deleted write variable group: %1").arg(name));
}

void WatchWindow::onGroupItemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item) return;
    // The edit handler works on the current row, so the clicked one is made current first. A
    // double click on a variable therefore edits its group.
    m_groupTree->setCurrentItem(item);
    onEditGroupClicked();
}

void WatchWindow::onToggleGroupClicked(bool checked)
{
    m_groupContent->setVisible(checked);
    m_groupToggleButton->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    Logger::logDebug(QString("[WatchWindow] Write variable group area %1").arg(checked ? "expanded" : "collapsed"));
}

// Sends the values of the selected group. It needs a selection, a connection, idle DAQ, a group
// with members and an idle queue, and checks these before it changes the queue.
void WatchWindow::onSyncWriteGroupClicked()
{
    if (!m_groupTree->currentItem()) {
        showMessage(this, QMessageBox::Information, "提示", "请先选择要同步写入的写入变量组");
        return;
    }
    if (!isDaqConnected()) {
        showMessage(this, QMessageBox::Warning, "警告", "DAQ未连接，无法同步写入");
        return;
    }
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->isDaqRunning()) {
        showMessage(this, QMessageBox::Information, "提示", "DAQ采集运行中，Watch刷新/写入已暂停");
        return;
    }
    // The group is held as a local value, so the loop does not depend on the tree's selection any
    // more.
    const WriteVariableGroup group = m_writeGroupManager->getGroup(selectedGroupName());
    if (group.variables.isEmpty()) {
        showMessage(this, QMessageBox::Information, "提示", "写入变量组为空，没有变量需要写入");
        return;
    }
    // This must stand before the queue is cleared, or a second click would drop the writes of a
    // run still in progress.
    if (m_syncWriteQueue->isRunning()) return;
    Logger::logInfo(QString("[WatchWindow] Sync writing group: %1 (%2 variables)").arg(group.name).arg(group.variables.size()));
    // Reasons from an earlier run must not mix with those of this one.
    m_lastSkipped.clear();
    m_syncWriteQueue->clearQueue();
    for (const QString& id : group.variables) {
        // A member without a value is never written as 0.
        if (!group.writeValues.contains(id)) {
            Logger::logWarning(QString("[WatchWindow] Group %1: no value for %2, skipped").arg(group.name, id));
            m_lastSkipped << QStringLiteral("%1（组中没有写入值）").arg(id);
            continue;
        }
        // The value as typed, read in the form it was typed in: exactly as
        // a value of the write column is.
        const GroupValue stored = group.writeValues.value(id);
        WriteValue value;
        QString error;
        // A value that cannot be parsed is noted with the parser's message, and the loop goes on:
        // one bad member does not hold back the others.
        if (!writecodec::parseValue(stored.text, &value, &error)) {
            m_lastSkipped << QStringLiteral("%1（组中的值: %2）").arg(id, error);
            continue;
        }
        if (!queueConfirmedWrite(id, value, nullptr, &error, stored.form)) {
            // An unresolved address is reported to the user but not logged. The test compares the
            // exact text, so it has to change together with the wording that queueConfirmedWrite
            // returns.
            if (error != QStringLiteral("地址未解析"))
                Logger::logWarning(QString("[WatchWindow] Write of %1 refused: %2").arg(id, error));
            m_lastSkipped << QStringLiteral("%1（%2）").arg(id, error);
        }
    }
    // An empty queue means that no member was accepted, so the reasons are shown at once and no
    // run starts. If at least one was accepted, the queue runs and the reasons for the rest stay
    // in m_lastSkipped.
    if (m_syncWriteQueue->isEmpty()) {
        showReport(QStringLiteral("没有写入任何变量:\n%1").arg(m_lastSkipped.join('\n')));
        return;
    }
    m_syncWriteQueue->processQueue();
}
