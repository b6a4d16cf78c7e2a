// Context menus of variable nodes: ELF variables, project variables, their
// members, variable groups and the variables root; the hand-over to the
// watch window.
#include "explorer/ResourceExplorer.h"

#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "pending/PendingControls.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStyle>

namespace {

// The group is recognised by this text alone: it gets no group menu, cannot be deleted and
// receives the variables of deleted groups. The text must stay equal to the one the tree gives
// that node.
const char* const ELF_GROUP_TEXT = "ELF变量";

// Adds the count from two upwards: "属性" with 3 becomes "属性 (3个)", while with 1 it stays "属性".
QString counted(const QString& text, int count)
{
    return count >= 2 ? QString("%1 (%2个)").arg(text).arg(count) : text;
}

// Lower-case hexadecimal, padded with zeros to eight digits: 0x1A2B gives "0x00001a2b".
QString hex8(quint32 value) { return QString("0x%1").arg(value, 8, 16, QChar('0')); }

// Item pointers would dangle if rows vanished while a menu is open or while an action works
// through the set. A persistent index follows its row when it moves and turns invalid when it is
// removed.
QList<QPersistentModelIndex> persistent(const QList<QStandardItem*>& items)
{
    QList<QPersistentModelIndex> indexes;
    for (QStandardItem* item : items) indexes.append(item->index());
    return indexes;
}

// The three copy entries both variable menus begin with.
struct CopyEntries {
    QAction* name;
    QAction* address;
    QAction* type;
};

// The count only changes the labels. The caller keeps the returned actions and compares them with
// the one chosen.
CopyEntries addCopyEntries(QMenu* menu, int count)
{
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton);
    CopyEntries entries;
    entries.name = menu->addAction(icon, counted("拷贝变量名", count));
    entries.address = menu->addAction(icon, counted("获取地址", count));
    entries.type = menu->addAction(icon, counted("拷贝变量类型", count));
    return entries;
}

} // namespace

// The variables a menu action applies to: those selected items that are of the wanted kind. With
// three ELF variables and one project variable selected, false yields the three and true yields
// the one. The clicked item stands in only when no selected item passes, so the result is never
// empty.
QList<QStandardItem*> ResourceExplorer::actingSet(QStandardItem* clicked, bool projectVariables) const
{
    QList<QStandardItem*> set;
    for (QStandardItem* item : selectedItems()) {
        const bool passes = projectVariables ? isProjectVariable(item)
                                             : NodeTypeHelper::isVariable(item) && !isProjectVariable(item);
        if (passes) set.append(item);
    }
    if (set.isEmpty()) set.append(clicked);
    return set;
}

// Turns the indexes back into items and leaves out rows that no longer exist, so the result may be
// shorter than the input.
QList<QStandardItem*> ResourceExplorer::itemsOf(const QList<QPersistentModelIndex>& indexes) const
{
    QList<QStandardItem*> items;
    for (const QPersistentModelIndex& index : indexes) {
        if (QStandardItem* item = itemOf(index)) items.append(item);
    }
    return items;
}

// Puts one text per variable on the clipboard, each on its own line. Whatever action is not the
// name action is treated as the type action, so callers must pass only one of these two.
void ResourceExplorer::copyChosenField(QAction* chosen, QAction* name, QAction* address, QAction* type,
                                       const QList<QPersistentModelIndex>& set)
{
    // Addresses go through copyAddresses: a static "0x0" is no address.
    Q_UNUSED(address);
    const char* key = chosen == name ? "name" : "type";
    const QString logFormat = chosen == name ? QStringLiteral("已拷贝 %1 个变量名到剪贴板")
                                             : QStringLiteral("已拷贝 %1 个变量类型到剪贴板");
    QStringList texts;
    // A variable whose record lacks the field still contributes an empty line and is counted,
    // which keeps the lines in step with the variables.
    for (QStandardItem* item : itemsOf(set)) texts.append(getVariableDataFromItem(item).value(key).toString());
    QApplication::clipboard()->setText(texts.join("\n"));
    Logger::logInfo(logFormat.arg(texts.size()));
}

// Project variables are tested first, then their members, and whatever remains is treated as an
// ELF variable.
void ResourceExplorer::handleVariableContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (isProjectVariable(item)) handleProjectVariableContextMenu(item, pos);
    else if (isChildOfProjectVariable(item)) handleProjectVariableChildContextMenu(item, pos);
    else handleElfVariableContextMenu(item, pos);
}

void ResourceExplorer::handleElfVariableContextMenu(QStandardItem* item, const QPoint& pos)
{
    // The set is fixed before the menu opens, so the action works on the variables counted in the
    // labels even if the selection changes meanwhile.
    const QList<QPersistentModelIndex> set = persistent(actingSet(item, false));
    const int n = set.size();
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    const CopyEntries copy = addCopyEntries(menu, n);
    menu->addSeparator();
    QAction* add = menu->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), counted("添加到工程", n));
    menu->addSeparator();
    QAction* properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogInfoView), counted("属性", n));
    menu->addSeparator();
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), counted("删除", n));
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;

    if (chosen == copy.address) {
        copyAddresses(set);
    } else if (chosen == copy.name || chosen == copy.type) {
        copyChosenField(chosen, copy.name, nullptr, copy.type, set);
    } else if (chosen == add) {
        // One question for the whole selection: all of it goes to one project.
        QStandardItem* chosenGroup = selectProjectVariableConfigItem();
        // When no project is chosen this index is invalid. The loop then finds no target, adds
        // nothing, and the log reports 0 of n.
        const QPersistentModelIndex group(chosenGroup ? chosenGroup->index() : QModelIndex());
        int added = 0;
        for (const QPersistentModelIndex& index : set) {
            // Looked up anew for each variable, because adding one may change the tree that holds
            // the target.
            QStandardItem* target = itemOf(group);
            if (target && addVariableToProjectInternal(itemOf(index), target)) ++added;
        }
        Logger::logInfo(QString("已成功添加 %1/%2 个变量到工程").arg(added).arg(n));
    } else if (chosen == properties) {
        for (const QPersistentModelIndex& index : set) showVariableProperties(itemOf(index));
    } else if (chosen == remove) {
        int removed = 0;
        for (const QPersistentModelIndex& index : set) {
            QStandardItem* current = itemOf(index);
            // A top-level item has no parent and is skipped. So is an item whose ancestor was
            // removed earlier in this loop: its index has turned invalid, and it does not add to
            // the count.
            if (!current || !current->parent()) continue;
            current->parent()->removeRow(current->row());
            ++removed;
        }
        Logger::logInfo(QString("已删除 %1 个变量节点").arg(removed));
    }
}

// Like the ELF menu, but acting on project variables, with the hand-over to the watch window and
// with deletion from the project instead of from the tree only.
void ResourceExplorer::handleProjectVariableContextMenu(QStandardItem* item, const QPoint& pos)
{
    const QList<QPersistentModelIndex> set = persistent(actingSet(item, true));
    const int n = set.size();
    // Judged by the clicked item: watching is offered only if its project is the selected one.
    const bool canWatch = projectNameOf(item) == selectedProject();
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    // Without a session nothing is being acquired, so the address entry stays enabled.
    const bool daqRunning = session && session->isDaqRunning();
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    const CopyEntries copy = addCopyEntries(menu, n);
    copy.address->setEnabled(!daqRunning); // here it resolves over the link
    menu->addSeparator();
    QAction* watch = menu->addAction(style->standardIcon(QStyle::SP_ArrowRight), counted("添加到Watch", n));
    watch->setEnabled(canWatch);
    menu->addSeparator();
    QAction* properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogInfoView), counted("属性", n));
    menu->addSeparator();
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), counted("删除变量", n));
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;

    if (chosen == copy.name || chosen == copy.type) {
        copyChosenField(chosen, copy.name, nullptr, copy.type, set);
    } else if (chosen == copy.address) {
        // The project node is held by a persistent index as well and resolved for each variable,
        // since the tree may change between two address requests.
        const QPersistentModelIndex project(findProjectItem(item) ? findProjectItem(item)->index() : QModelIndex());
        for (const QPersistentModelIndex& index : set) handleGetVariableAddress(itemOf(index), itemOf(project));
    } else if (chosen == watch) {
        addProjectVariablesToWatch(itemsOf(set));
    } else if (chosen == properties) {
        for (const QPersistentModelIndex& index : set) showVariableProperties(itemOf(index));
    } else if (chosen == remove) {
        QStringList deleted;
        // Deletes from the last to the first, and prepend turns the names round again: for a, b, c
        // the deletions run c, b, a and the log reads a, b, c.
        for (int i = set.size() - 1; i >= 0; --i) {
            QStandardItem* current = itemOf(set[i]);
            if (!current) continue;
            // Read before the deletion, because the item may not be used afterwards. The name
            // enters the list only if the deletion succeeded.
            const QString name = getVariableDataFromItem(current).value("name").toString();
            if (deleteVariableFromProject(current)) deleted.prepend(name);
        }
        Logger::logInfo(QString("已删除 %1 个变量: %2").arg(deleted.size()).arg(deleted.join(", ")));
    }
}

// Makes sure that each variable is known to the SuperVarManager, where its record allows this, and
// then announces it with variableAddedToWatch. The signal is sent for every item, also when no
// registration took place; it then carries the address from the record.
void ResourceExplorer::addProjectVariablesToWatch(const QList<QStandardItem*>& items)
{
    SuperVarManager* registry = SuperVarManager::instance();
    Logger::logDebug(QString("[ResourceExplorer] Adding %1 variables to Watch window").arg(items.size()));
    for (QStandardItem* item : items) {
        const QVariantMap record = getVariableDataFromItem(item);
        // The symbol name serves as the registry id, with the path as a substitute when it is
        // empty.
        QString id = record.value("symbolName").toString();
        if (id.isEmpty()) id = record.value("path").toString();
        QString address = record.value("address").toString();
        const QString type = record.value("type").toString();
        _TVarNode* node = VariableItemHelper::getVarNodePtr(item);
        const QString file = record.value("fileName").toString();
        const QString parameter = record.value("paramName").toString();
        bool isNumber = false;
        int sourceType = record.value("sourceType").toInt(&isNumber);
        // A missing or non-numeric source type counts as 0.
        if (!isNumber) sourceType = 0;
        const QString sourceInfo = record.value("sourceInfo").toString();
        const QString project = projectNameOf(item);
        // Registration needs the type node, an id and the ELF file. If one is missing, the item
        // goes straight to the signal.
        if (node && !id.isEmpty() && !file.isEmpty()) {
            // An id that is already registered is reused. Its address replaces the recorded one
            // unless it is 0, and the project is assigned only if it is not yet among those of the
            // variable.
            if (SuperVarNode* var = registry->getVar(id)) {
                if (var->xcpItem.address != 0) address = hex8(var->xcpItem.address);
                if (!project.isEmpty() && !registry->isVarInProject(id, project)) registry->assignToProject(id, project);
            } else {
                // An item without a node path is still registered, with its own node as a chain of
                // one.
                QList<_TVarNode*> chain = getVariableNodePath(item);
                if (chain.isEmpty()) chain.append(node);
                chain = rootedChain(id, chain, loadedElfKey(file));
                if (SuperVarNode* added = registry->addSuperVariable(id, chain, loadedElfKey(file))) {
                    // Uses the id of the returned entry, not the requested one, because the
                    // registry's own key is what counts from here on.
                    if (!project.isEmpty()) registry->assignToProject(added->varId, project);
                    address = hex8(added->xcpItem.address);
                    VariableItemHelper::setSuperVarNodePtr(item, added);
                    Logger::logDebug(
                        QString("[ResourceExplorer] Registered variable '%1' to SuperVarManager, addr=%2").arg(id, address));
                }
            }
        }
        Logger::logDebug(QString("[ResourceExplorer] Emitting variableAddedToWatch: symbol='%1', address='%2', "
                                 "type='%3', paramName='%4'")
                             .arg(id, address, type, parameter));
        // The node travels as a void pointer inside the QVariant and may be null. A receiver must
        // test it and cast it back to _TVarNode*, the type it had here.
        emit variableAddedToWatch(id, address, type, QVariant::fromValue(static_cast<void*>(node)), file, parameter,
                                  sourceType, sourceInfo);
    }
    Logger::logInfo(QString("已添加 %1 个变量到Watch窗口").arg(items.size()));
}

// The menu for members acts on the clicked item alone and ignores the selection. It offers no
// deletion, as a member belongs to its variable.
void ResourceExplorer::handleProjectVariableChildContextMenu(QStandardItem* item, const QPoint& pos)
{
    const bool canWatch = projectNameOf(item) == selectedProject();
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    QAction* watch = menu->addAction(style->standardIcon(QStyle::SP_ArrowRight), "添加到监视窗口");
    watch->setEnabled(canWatch);
    QAction* copyName = menu->addAction(style->standardIcon(QStyle::SP_DialogSaveButton), "拷贝变量名");
    menu->addSeparator();
    QAction* properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogInfoView), "属性");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == watch) {
        addMemberToWatch(item);
    } else if (chosen == copyName) {
        const QString path = item->data(ItemRole::Path).toString();
        // The full path is preferred, because the text of a member does not tell which variable it
        // belongs to.
        QApplication::clipboard()->setText(path.isEmpty() ? item->text() : path);
    } else if (chosen == properties) {
        showVariableProperties(item);
    }
}

// Registers a member as a variable derived from its nearest known ancestor and announces it to the
// watch window. An empty node chain or a refused registration ends in a warning, and no signal is
// sent.
void ResourceExplorer::addMemberToWatch(QStandardItem* item)
{
    const QList<_TVarNode*> chain = getVariableNodePath(item);
    if (chain.isEmpty()) {
        Logger::logWarning("[ResourceExplorer] Cannot add child variable to Watch: empty TVarNode path");
        return;
    }
    QString file;
    // The file name may be stored only further up, so the walk starts at the member and stops at
    // the first ancestor that has one. It stays empty if none does.
    for (QStandardItem* current = item; current && file.isEmpty(); current = current->parent())
        file = current->data(ItemRole::ElfFile).toString();
    SuperVarManager* registry = SuperVarManager::instance();
    QString parentId;
    // The nearest match wins. For c inside b inside a, with b registered, the parent is b and a is
    // not looked at. If no closer ancestor is registered, the walk ends at the project variable,
    // which is named by its path or, failing that, by its id.
    for (QStandardItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
        if (SuperVarNode* var = registry->getVarByNode(VariableItemHelper::getVarNodePtr(ancestor))) {
            parentId = var->varId;
            break;
        }
        if (isProjectVariable(ancestor)) {
            parentId = ancestor->data(ItemRole::Path).toString();
            if (parentId.isEmpty()) parentId = ancestor->data(ItemRole::Id).toString();
            break;
        }
    }
    SuperVarNode* derived = registry->addDerivedVariable(chain, loadedElfKey(file), parentId);
    if (!derived) {
        Logger::logWarning(
            QString("[ResourceExplorer] addDerivedVariable FAILED for path, parentVarId='%1', fileName='%2'").arg(parentId, file));
        return;
    }
    // Uses the id the registry gave the derived variable, the same one the signal carries, so that
    // the project and the watch window refer to one entry.
    registry->registerVariable(derived->varId, projectNameOf(item));
    // Address 0 is passed on as an empty string rather than as "0x00000000".
    const QString address = derived->xcpItem.address != 0 ? hex8(derived->xcpItem.address) : QString();
    emit variableAddedToWatch(derived->varId, address, derived->getTypeName(),
                              QVariant::fromValue(static_cast<void*>(chain.last())), file, QString(), 0, QString());
}

// The ELF group gets no menu at all, since it can be neither refreshed nor deleted here.
void ResourceExplorer::handleVariableGroupContextMenu(QStandardItem* item, const QPoint& pos)
{
    if (item->text() == ELF_GROUP_TEXT) return;
    QStyle* style = QApplication::style();
    auto* menu = new QMenu(this);
    menu->addAction(QString("分组: %1").arg(item->text()))->setEnabled(false);
    menu->addSeparator();
    QAction* refresh = nullptr;
    // Only a group that carries an id can refresh its bindings. For others the pointer stays null
    // and the entry is missing.
    if (!item->data(ItemRole::Id).toString().isEmpty()) {
        refresh = menu->addAction(style->standardIcon(QStyle::SP_BrowserReload), "刷新变量绑定");
        menu->addSeparator();
    }
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), "删除分组");
    // Called after the last entry has been added and before the menu is shown, so that it is
    // handed the complete menu.
    PendingControls::apply(menu, PendingPlace::VariableGroupMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (refresh && chosen == refresh) {
        // A group lies two levels below its project, with the variables root in between, hence the
        // parent of the parent.
        QStandardItem* projectItem = item->parent() ? item->parent()->parent() : nullptr;
        if (projectItem) refreshVariableBindingsFromHardwareConfig(projectItem);
    } else if (chosen == remove) {
        // The group may disappear while the question is open. The index then resolves to null,
        // which deleteVariableGroup accepts and ignores.
        const QPersistentModelIndex group(item->index());
        const auto answer = QMessageBox::question(
            this, "确认删除", QString("确定要删除分组 '%1' 吗？\n该分组下的所有变量将被移动到'ELF变量'。").arg(item->text()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer == QMessageBox::Yes) deleteVariableGroup(itemOf(group));
    }
}

// Moves the variables of the group into the ELF group before removing it, as the question box
// promised. The ELF group is refused here too, because it cannot take in its own rows.
void ResourceExplorer::deleteVariableGroup(QStandardItem* group)
{
    if (!group || group->text() == ELF_GROUP_TEXT) return;
    QStandardItem* projectItem = findAncestorByType(group, NodeType::Project);
    QStandardItem* root = findAncestorByType(group, NodeType::VariablesRoot);
    QStandardItem* elfGroup = nullptr;
    // A missing root skips the loop, and the first child with the right text ends it.
    for (int row = 0; root && row < root->rowCount() && !elfGroup; ++row) {
        if (root->child(row)->text() == ELF_GROUP_TEXT) elfGroup = root->child(row);
    }
    // Without an ELF group the variables would have no place to go, so the group is left as it is.
    if (!projectItem || !elfGroup) return;
    // takeRow detaches a row without destroying its items, which removing the group would do.
    // Going from the end keeps the remaining row numbers valid, so v0, v1, v2 arrive as v2, v1,
    // v0.
    for (int row = group->rowCount() - 1; row >= 0; --row) elfGroup->appendRow(group->takeRow(row));
    // Copied for the log, because removeRow destroys the group item.
    const QString title = group->text();
    root->removeRow(group->row());
    Logger::logInfo(QString("Deleted variable group '%1' from project '%2', variables moved to 'ELF变量'")
                        .arg(title, projectItem->text()));
}

// Offers the actions on the whole variable list of a project. An unknown project does not suppress
// the menu; it only greys out the import from the hardware configuration.
void ResourceExplorer::handleVariableConfigContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStandardItem* projectItem = findProjectItem(item);
    Project* project = projectItem ? ProjectManager::instance()->getProject(projectItem->text()) : nullptr;
    bool indexed = false;
    // One parsed file with at least one counted variable is enough: counts of 0 and 12 give true.
    // Once true, the remaining files are not queried.
    for (const QString& file : getParsedElfFiles()) indexed = indexed || m_globalVarManager->getTotalVariableCount(file) > 0;
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    menu->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), "添加变量");
    menu->addAction(style->standardIcon(QStyle::SP_DialogOpenButton), "导入变量列表");
    menu->addSeparator();
    QMenu* sources = menu->addMenu(style->standardIcon(QStyle::SP_DialogOpenButton), "从源导入变量");
    QAction* fromElf = sources->addAction(QIcon(":/res/var-elf.png"), "从ELF文件导入变量");
    fromElf->setEnabled(indexed);
    QAction* fromHardware = sources->addAction(QIcon(":/res/device.png"), "从硬件配置导入变量");
    // The test for the project comes first, as the pointer may be null here.
    fromHardware->setEnabled(project && project->hasHardwareConfig());
    sources->addAction(QIcon(":/res/file.png"), "从A2L导入变量")->setEnabled(false);
    menu->addSeparator();
    QAction* resolveAll = menu->addAction(style->standardIcon(QStyle::SP_DialogApplyButton), "获取全部地址");
    menu->addSeparator();
    menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), "清空变量");
    // As in the group menu, this comes once all entries exist and before the menu opens.
    PendingControls::apply(menu, PendingPlace::VariablesRootMenu);
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    if (chosen == fromElf) importVariablesFromElf(item);
    else if (chosen == fromHardware) importVariablesFromHardwareConfig(findProjectItem(item));
    else if (chosen == resolveAll) handleResolveAllAddresses(item);
}
