// The "Watch变量" node of a project: a view of the main window's watch list
// (rebuilt on request, never stored), its menus that act on the watch window,
// the run-time address of one watched variable, and the CSV export of the list.
#include "explorer/ResourceExplorer.h"
#include "filesaving/FileSaving.h"

#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchListFile.h"
#include "watch/WatchWindow.h"
#include "xcp/AddressResolver.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "elfreader/elfreader.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>

namespace {
// Pads to eight lower-case digits without a prefix: 0x1A2B gives "00001a2b". Callers put "0x" in
// front themselves.
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QLatin1Char('0')); }

// A watch entry's "name", or its "path" where the name is missing or empty.
QString entryName(const QVariantMap& entry)
{
    const QString name = entry.value("name").toString();
    return name.isEmpty() ? entry.value("path").toString() : name;
}

// True when a session exists, is connected and runs no DAQ. The menus use it to enable the address
// entries, but it only describes the moment the menu is built, so handleWatchVariableGetAddress
// tests the same conditions again.
bool linkIdle()
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    return session && session->isConnected() && !session->isDaqRunning();
}
} // namespace

// Empties the node and fills it again from the watch window's current list, so rows removed or
// renamed there need no tracking here. Item pointers to the old rows are dead after this call.
void ResourceExplorer::updateWatchVariablesNode(QStandardItem* projectItem)
{
    QStandardItem* node = nullptr;
    // A null project item ends the loop at once, and the first matching child stops it.
    for (int row = 0; projectItem && row < projectItem->rowCount() && !node; ++row)
        if (NodeTypeHelper::isWatchVariablesNode(projectItem->child(row))) node = projectItem->child(row);
    if (!node) return;
    node->removeRows(0, node->rowCount());
    // Tested after the old rows are gone, so without a watch window the node ends up empty instead
    // of showing a stale list.
    if (!m_watchWindow) return;
    // Collected first and appended in one call, so the model announces one insertion rather than
    // one for each variable.
    QList<QStandardItem*> rows;
    for (const QVariantMap& entry : m_watchWindow->getAllVariables()) {
        const QString name = entryName(entry);
        QStandardItem* item = NodeTypeHelper::createNode(name, NodeType::WatchVariableItem);
        item->setEditable(false);
        // The registry's data wins over the entry's own text. The variable's name serves as both
        // id and path, and the size is 0 when there is no leaf node.
        if (SuperVarNode* var = SuperVarManager::instance()->getVar(name)) {
            const quint64 size = var->leafNode ? var->leafNode->size : 0;
            VariableItemHelper::setVariableData(item, name, var->getTypeName(), "0x" + hex8(var->xcpItem.address), size,
                                                var->elfFile, var->isComplex(), name);
            if (var->leafNode) VariableItemHelper::setVarNodePtr(item, var->leafNode);
            VariableItemHelper::setSuperVarNodePtr(item, var);
        } else {
            // An unregistered variable still gets a row, from the entry's own type and address. It
            // carries no node pointers, so a later address request has to find or register the
            // variable by name.
            Logger::logWarning(QString("[ResourceExplorer] updateWatchVariablesNode: SuperVarNode not found for '%1', "
                                       "check if variable is properly registered")
                                   .arg(name));
            VariableItemHelper::setVariableData(item, name, entry.value("type").toString(),
                                                entry.value("address").toString(), 0, QString(), false, name);
        }
        rows.append(item);
    }
    if (!rows.isEmpty()) node->appendRows(rows);
}

void ResourceExplorer::handleWatchVariablesNodeContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* clear = menu->addAction(QIcon(":/res/clear.png"), "清空所有变量");
    menu->addSeparator();
    QAction* resolveAll = menu->addAction(QIcon(":/res/copy.png"), "获取全部地址");
    resolveAll->setEnabled(linkIdle());
    QAction* interval = menu->addAction(QIcon(":/res/settings.png"), "刷新频率设置");
    QAction* exportList = menu->addAction(QIcon(":/res/export.png"), "导出变量列表...");
    QAction* chosen = runMenu(menu, pos, item);
    // The menu ran its own event handling, so the window is tested again before it is used; the
    // same test is repeated after each dialog below.
    if (!chosen || !m_watchWindow) return;
    if (chosen == clear) {
        // The question box lets events through, and the tree may be rebuilt meanwhile. A
        // persistent index turns invalid when its row goes, where the raw item pointer would
        // dangle.
        const QPersistentModelIndex guard(item->index());
        const auto answer = QMessageBox::question(this, "确认清空", "确定要清空Watch窗口中的所有变量吗？",
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes || !m_watchWindow) return;
        m_watchWindow->clearAllVariables();
        if (QStandardItem* node = itemOf(guard)) updateWatchVariablesNode(findProjectItem(node));
        Logger::logInfo("[ResourceExplorer] Watch variables cleared");
    } else if (chosen == resolveAll) {
        m_watchWindow->onResolveAllAddresses();
    } else if (chosen == interval) {
        bool ok = false;
        // Starts from the current interval and accepts 10 to 10000 ms in steps of 100. Cancel is
        // told by ok, not by the value, because the returned number is valid either way.
        const int value = QInputDialog::getInt(
            this, "刷新频率设置", "请输入刷新频率（毫秒）:", m_watchWindow->autoRefreshInterval(), 10, 10000, 100, &ok);
        if (!ok || !m_watchWindow) return;
        m_watchWindow->setAutoRefreshInterval(value);
        Logger::logInfo(QString("[ResourceExplorer] Watch refresh rate set to: %1ms").arg(value));
    } else if (chosen == exportList) {
        exportWatchVariables();
    }
}

// Builds the whole file in memory as UTF-8 with CRLF line ends: a header row, then one row for
// each entry in the order name, address, type. An empty list gives the header alone. Each field
// passes through csvField, so the commas added here are the separators.
QByteArray ResourceExplorer::watchListCsv(const QList<QVariantMap>& entries)
{
    QByteArray bytes = QString("变量名,地址,类型\r\n").toUtf8();
    for (const QVariantMap& entry : entries) {
        bytes += (watchlistfile::csvField(entryName(entry)) + ',' +
                  watchlistfile::csvField(entry.value("address").toString()) + ',' +
                  watchlistfile::csvField(entry.value("type").toString()) + "\r\n")
                     .toUtf8();
    }
    return bytes;
}

// The save dialog asked before a file is replaced; a failed write is told
// at once with its reason (filesaving), and only a written file is said so.
void ResourceExplorer::exportWatchVariables()
{
    const QString path =
        QFileDialog::getSaveFileName(this, "导出Watch变量列表", ProjectManager::instance()->fileDialogFolder(), "CSV文件 (*.csv);;文本文件 (*.txt)");
    if (path.isEmpty() || !m_watchWindow) return;
    // Read once, after the dialog: the file holds the list as it stands when the path is chosen,
    // and the count in the closing message matches the rows written.
    const QList<QVariantMap> entries = m_watchWindow->getAllVariables();
    const userfile::Result written =
        filesaving::write(this, path, watchListCsv(entries), filesaving::Origin::SaveDialog, QStringLiteral("Watch变量列表"));
    if (!written.ok()) {
        Logger::logWarning(QString("[ResourceExplorer] Watch variables export failed: %1: %2").arg(path, written.reason()));
        return;
    }
    Logger::logInfo(QString("[ResourceExplorer] Watch variables exported to: %1").arg(path));
    QMessageBox::information(this, "导出成功", QString("已导出 %1 个变量到:\n%2").arg(entries.size()).arg(path));
}

void ResourceExplorer::handleWatchVariableItemContextMenu(QStandardItem* item, const QPoint& pos)
{
    QMenu* menu = createStyledMenu();
    QAction* properties = menu->addAction(QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView), "属性");
    menu->addSeparator();
    QAction* remove = menu->addAction(QIcon(":/res/delete.png"), "从Watch移除");
    menu->addSeparator();
    QAction* address = menu->addAction(QIcon(":/res/copy.png"), "获取地址");
    address->setEnabled(linkIdle());
    QAction* copyName = menu->addAction(QIcon(":/res/copy.png"), "拷贝变量名");
    QAction* copyAddress = menu->addAction(QIcon(":/res/copy.png"), "拷贝地址");
    QAction* chosen = runMenu(menu, pos, item);
    if (!chosen) return;
    // A copy, needed because the removal branch deletes the item and still logs the name
    // afterwards.
    const QString name = item->text();
    if (chosen == properties) {
        showVariableProperties(item);
    } else if (chosen == remove) {
        if (m_watchWindow) {
            // A negative index means the watch window no longer has the variable; the tree row is
            // removed all the same.
            const int index = m_watchWindow->getVariableIndex(name);
            if (index >= 0) m_watchWindow->removeVariable(index);
        }
        // removeRow deletes the item, so nothing after this line may touch it.
        if (QStandardItem* parent = item->parent()) parent->removeRow(item->row());
        Logger::logInfo(QString("[ResourceExplorer] Variable removed from Watch: %1").arg(name));
    } else if (chosen == address) {
        handleWatchVariableGetAddress(item);
    } else if (chosen == copyName) {
        QApplication::clipboard()->setText(name);
        Logger::logInfo(QString("[ResourceExplorer] Variable name copied: %1").arg(name));
    } else if (chosen == copyAddress) {
        const QString text = item->data(ItemRole::Address).toString();
        QApplication::clipboard()->setText(text);
        Logger::logInfo(QString("[ResourceExplorer] Variable address copied: %1").arg(text));
    }
}

// Finds or registers the item's variable, asks the target for its address, then stores, announces
// and copies the result. The target may take time to answer and events can run meanwhile, so
// whatever is used after the resolve is either copied beforehand or looked up again.
void ResourceExplorer::handleWatchVariableGetAddress(QStandardItem* item)
{
    if (!item) return;
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session || !session->isConnected()) {
        QMessageBox::warning(this, "获取地址失败", "XCP未连接，请先连接设备");
        return;
    }
    if (session->isDaqRunning()) {
        QMessageBox::warning(this, "获取地址失败", "DAQ运行中，无法获取地址");
        return;
    }
    QString name = item->data(ItemRole::Id).toString();
    if (name.isEmpty()) name = item->text();
    SuperVarManager* registry = SuperVarManager::instance();
    // Gives the stored node only if the registry still holds that same node under its id;
    // otherwise the lookup by name below takes over.
    SuperVarNode* var = VariableItemHelper::getSuperVarNodePtr(item);
    if (!var) var = registry->getVar(name);
    if (!var) {
        // Last resort: register the variable from an ELF file, taken from the item or, if it names
        // none, from the project's first reference.
        QString elfFile = item->data(ItemRole::ElfFile).toString();
        ProjectManager* manager = ProjectManager::instance();
        if (elfFile.isEmpty() && manager->currentProject() && !manager->currentProject()->elfFileReferences().isEmpty())
            elfFile = manager->currentProject()->elfFileReferences().first().fileName;
        // The key of the loaded file is preferred where there is one; an empty key means falling
        // back to the path as it is.
        if (!elfFile.isEmpty() && m_globalVarManager)
            var = registry->ensureVarRegistered(name, loadedElfKey(elfFile).isEmpty() ? elfFile : loadedElfKey(elfFile),
                                                m_globalVarManager, manager->currentProjectName());
        if (!var) {
            Logger::logWarning(
                QString("[ResourceExplorer] Variable '%1' not found, ensureVarRegistered failed").arg(name));
            QMessageBox::warning(
                this, "获取地址失败",
                QString("变量 '%1' 未在变量管理器中注册。\n\n可能原因：\n1. 变量添加后ELF文件被重新加载\n2. "
                        "派生变量未正确注册\n\n建议：请尝试重新添加该变量到Watch窗口。")
                    .arg(name));
            return;
        }
    }
    // Copied before the resolve because var itself may be gone afterwards. The id finds the
    // variable again, and the node path shows whether it is still the same one.
    const QString id = var->varId;
    const QList<_TVarNode*> walked = var->nodePath;
    QPointer<ResourceExplorer> self(this);
    // Counts this resolve as in progress. It is lowered again before releaseRetiredParsers(), so
    // that call no longer sees this one as active.
    ++m_activeResolutions;
    bool resolved = false;
    quint32 address = 0;
    QString error;
    {
        // Scoped so that the resolver is destroyed before the checks below; its results are copied
        // out first.
        AddressResolver resolver(session);
        resolved = resolver.resolve(var);
        address = resolver.resolvedAddress();
        error = resolver.failureText();
    }
    // The explorer may have been destroyed during the resolve. No member, not even the counter,
    // may be touched before this test.
    if (!self) return;
    --m_activeResolutions;
    releaseRetiredParsers();
    if (!resolved) {
        QMessageBox::warning(this, "获取地址失败", QString("变量 '%1' 地址解析失败: %2").arg(name, error));
        return;
    }
    // A resolve can succeed and still end at a null pointer; 0 is reported to the user but neither
    // stored nor copied to the clipboard.
    if (address == 0) {
        Logger::logWarning(QString("[ResourceExplorer] Address resolved to 0 (NULL pointer) for %1").arg(name));
        QMessageBox::warning(this, "获取地址", QString("变量 '%1' 解析到NULL指针(0x00000000)。").arg(name));
        return;
    }
    // The variable may have been rebuilt (an ELF reload) while the target answered.
    SuperVarNode* now = registry->getVar(id);
    // Node pointers in the two paths are compared, not followed, since the old nodes may be freed.
    // On a mismatch the address belongs to the earlier layout and is dropped without a message.
    if (!now || !now->isValid || now->nodePath != walked) return;
    // Stored before the signal, so a receiver that reads the registry finds the new address. For
    // 0x20000010 the clipboard then gets "0x20000010".
    now->xcpItem.address = address;
    emit registry->addressResolved(id, address);
    const QString text = "0x" + hex8(address);
    QApplication::clipboard()->setText(text);
    Logger::logInfo(QString("获取地址成功: %1 = %2 (已拷贝到剪贴板)").arg(name, text));
}
