// ELF file nodes: opening, loading and closing a file, its variable nodes
// with their lazy expansion, the ELF menus and the stored ELF list.
#include "explorer/ResourceExplorer.h"

#include "ElfRefusal.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "elfreader/elfreader.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/SuperVarManager.h"
#include "xcp/VariablePathParser.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcpcore/xcp_master.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QStandardItemModel>
#include <QStyle>

namespace {
// applyTestSymbols looks up each of these names in a newly loaded file. Its log text spells out
// the total of 4, so a change to the list must be made there too.
const char* const TEST_VARIABLE_NAMES[] = {"g_pASTest", "g_iCnstTest", "g_iPrdCntr", "g_pTestBuf"};

// Pads with zeros to eight lower-case digits, without a prefix: 0x1A2B becomes "00001a2b". Callers
// put "0x" in front.
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')); }

// Equal file names are enough, whatever the folder: "/a/fw.elf" and "/b/fw.elf" match.
// unbindTreeFromFile may therefore release nodes of a namesake as well, and closeElfFileForItem
// binds the project variables again afterwards.
bool sameFile(const QString& a, const QString& b)
{
    return a == b || QFileInfo(a).fileName() == QFileInfo(b).fileName();
}
} // namespace

// ---- opening and loading --------------------------------------------------------------

QStandardItem* ResourceExplorer::appendElfFileNode(const QString& path)
{
    QStandardItem* node = NodeTypeHelper::createNode(QFileInfo(path).fileName(), NodeType::ElfFile);
    // The path is the node's identity: findElfFileItem, loading, closing and saving all read it
    // from here.
    node->setData(path, ItemRole::Id);
    // State means loaded. It turns true when loadElfFileForItem has accepted the parse and goes
    // back to false on closing.
    node->setData(false, ItemRole::State);
    m_elfFilesRootItem->appendRow(node);
    return node;
}

// Lists the file without parsing it. The path goes into both the data provider and the tree, and
// either one knowing it already stops the call. That is why removal has to clear both: a path left
// behind in the provider could not be opened again.
void ResourceExplorer::openElfFile(const QString& path)
{
    if (!m_treeDataProvider->findNode(path, NodeType::ElfFile).isEmpty()) {
        Logger::logInfo(QString("ELF file already loaded: %1").arg(path));
        return;
    }
    if (findElfFileItem(path)) {
        Logger::logInfo(QString("ELF file already exists: %1").arg(path));
        return;
    }
    TreeNodeData node;
    node.id = path;
    node.name = QFileInfo(path).fileName();
    node.type = NodeType::ElfFile;
    node.data = {{"fullPath", path}, {"loaded", false}};
    m_treeDataProvider->addChild("elf_files", NodeType::ElfFilesRoot, node);
    appendElfFileNode(path);
}

void ResourceExplorer::onOpenElfFile()
{
    const QString file =
        QFileDialog::getOpenFileName(this, "打开ELF文件", startFolder(), "ELF文件 (*.elf);;所有文件 (*)");
    if (file.isEmpty()) return;
    // Recorded in the current project at once (with the build id of its side
    // file), so that the next connection's build-id check has it.
    if (openAndLoadElfFile(file)) updateElfFileReference(file);
}

// A file that cannot be loaded was refused with its reason: it is not
// listed (nor counted) as if it were there to use. A file already listed
// before keeps its node.
bool ResourceExplorer::openAndLoadElfFile(const QString& path)
{
    // Must be read before openElfFile, which adds the node; afterwards a new file could not be
    // told from one that was listed earlier.
    const bool listedBefore = findElfFileItem(path) != nullptr;
    openElfFile(path);
    QStandardItem* node = findElfFileItem(path);
    // No node appears when the data provider knew the path but the tree did not, since openElfFile
    // then returns early.
    if (!node) return false;
    // loadElfFileForItem returns nothing, so success is read from State afterwards. A file that is
    // loaded already is not parsed again.
    if (!node->data(ItemRole::State).toBool()) loadElfFileForItem(node);
    if (node->data(ItemRole::State).toBool()) return true;
    if (!listedBefore) dropElfFileNode(node);
    return false;
}

void ResourceExplorer::dropElfFileNode(QStandardItem* node)
{
    // The id is read before removeRow, which deletes the node.
    m_treeDataProvider->removeNode(node->data(ItemRole::Id).toString(), NodeType::ElfFile);
    m_elfFilesRootItem->removeRow(node->row());
    updateCounters();
}

void ResourceExplorer::refuseElfFile(const QString& path, const QString& reason)
{
    // The message box blocks until the user closes it, and events run meanwhile.
    // loadElfFileForItem deletes the failed parser before calling this, so nothing half-loaded is
    // around by then.
    Logger::logWarning(QString("[ResourceExplorer] ELF file refused: %1 (%2)").arg(path, reason));
    QMessageBox::warning(this, "错误", QString("无法解析ELF文件: %1\n原因: %2").arg(path, reason));
}

// Parses the file, checks that it is usable, and only then records it and builds on it. Each
// refusal leaves before m_loadedElfs, the data provider or State is touched, so callers can tell
// failure by State still being false.
void ResourceExplorer::loadElfFileForItem(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    Logger::logDebug(QString("[ResourceExplorer] Loading ELF: %1").arg(path));
    // Keyed by the exact path text. To parse the same path again, its entry must first be taken
    // out by unloadElfFile, as a reload does.
    if (m_loadedElfs.contains(path)) {
        Logger::logInfo("This file has already been loaded");
        return;
    }
    // The explorer is the parser's QObject parent, which covers shutdown. Until then each failed
    // path deletes it here, and an accepted one lives in m_loadedElfs until retireParser gets it.
    auto* parser = new ElfParserWrapper(this);
    if (!parser->parseFile(path)) {
        delete parser;
        refuseElfFile(path, elfrefusal::reasonFor(path));
        return;
    }
    _TDwarfInfo* tree = parser->getDwarfInfo();
    if (!tree) {
        delete parser;
        refuseElfFile(path, "无法获取DWARF信息");
        return;
    }
    // Without debug information the reader finds no variable: the file is
    // of no use here and is told so, not listed as an empty one.
    if (tree->varCount == 0 && !elfrefusal::hasDebugInfo(path)) {
        delete parser;
        refuseElfFile(path, elfrefusal::reasonFor(path));
        return;
    }
    Logger::logDebug(QString("[ResourceExplorer] DWARF parsed: %1 variables").arg(tree->varCount));
    const QFileInfo info(path);
    // Parser and tree are kept together because variable rows hold pointers to nodes of this
    // parse; the parser may go only after those pointers are cleared.
    m_loadedElfs.insert(path, LoadedElf{parser, tree, info.size(), info.lastModified()});
    m_treeDataProvider->addElfFile(path, parser, tree);
    m_currentParser = parser;
    m_currentDwarfInfo = tree;
    item->setData(true, ItemRole::State);
    // Drops the rows left from before, so the saved variables are not added below them.
    item->removeRows(0, item->rowCount());
    m_loadedVarCounts.insert(path, 0);
    // The index has to exist before the next two steps, which both find their nodes by name
    // through m_globalVarManager.
    m_globalVarManager->buildGlobalVariableIndex(path, tree);

    // Runs before any row is built and before the project variables are bound, so that both start
    // from the replaced addresses.
    applyTestSymbols(path);
    loadVariablesInSavedOrder(item, path, tree);
    m_treeView->viewport()->update();
    updateCounters();
    // Project variables may have been waiting for this file: first they are bound to its nodes,
    // then their addresses are read again from them.
    rebindAllProjectVariables();
    refreshAllProjectVariableAddresses();
    emit elfFileOpened(path);
}

// Replaces the ELF addresses of the test variables by those xcp_master_get_test_sym_addr reports,
// then carries the new values outwards: to expanded rows, to the registry and to the projects. For
// a file with none of the names it ends after the lookups.
void ResourceExplorer::applyTestSymbols(const QString& path)
{
    // A missing wrapper is logged and the lookups still go on; prepareTestMode is static, so the
    // session serves merely as a sign that there is one.
    if (XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper()) {
        Q_UNUSED(session);
        XcpMasterWrapper::prepareTestMode();
    } else {
        Logger::logError("[ResourceExplorer] Failed to get XcpMasterWrapper for test mode");
    }
    Logger::logDebug(QString("[TestMode] Checking for test variables in ELF: %1").arg(path));
    QMap<QString, quint32> replaced;
    for (const char* name : TEST_VARIABLE_NAMES) {
        _TVarNode* node = m_globalVarManager->getVariableNode(path, name);
        if (!node) continue;
        const quint64 address = xcp_master_get_test_sym_addr(name);
        // Zero stands for no address: the variable keeps the one from the ELF file and is left out
        // of replaced.
        if (address == 0) {
            Logger::logWarning(QString("[TestMode] Test variable '%1' found in ELF but failed to get test address").arg(name));
            continue;
        }
        // Writes into the parsed tree itself, so whatever reads this node later sees the new
        // address.
        node->addr = quint32(address);
        replaced.insert(name, node->addr);
        Logger::logDebug(QString("[TestMode] Test variable '%1' found, address updated: 0x%2").arg(name, hex8(node->addr)));
        refreshExpandedVariableAddresses(node);
    }
    if (replaced.isEmpty()) {
        Logger::logDebug("[TestMode] No test variables found in this ELF file (this is normal for non-test projects)");
        return;
    }
    Logger::logDebug(QString("[TestMode] Found %1/4 test variables in this ELF file").arg(replaced.size()));
    const int refreshed = SuperVarManager::instance()->refreshAddressesForElfFile(path);
    Logger::logDebug(QString("[TestMode] Refreshed %1 SuperVarNode addresses for ELF file: %2").arg(refreshed).arg(path));
    // All open projects are updated, not just the current one, with text such as "0x00001a2b".
    for (Project* project : ProjectManager::instance()->allProjects()) {
        for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it)
            project->updateVariableAddress(it.key(), "0x" + hex8(it.value()));
    }
    Logger::logDebug("[TestMode] Updated project variable addresses for all projects");
}

// Rebuilds the list of variables the user had under this file. The stored names give the order,
// and each is looked up in the new parse, so addresses and types come from the file as it is now.
void ResourceExplorer::loadVariablesInSavedOrder(QStandardItem* item, const QString& path, _TDwarfInfo* dwarfInfo)
{
    if (!item || !dwarfInfo || !dwarfInfo->pVarList) return;
    QStringList order;
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) order = workspace->elfVariableOrder(path);
    // The workspace's order wins. The configured one is consulted when the workspace has none or
    // an empty one, and it is keyed by file name alone, so it also fits a file that was moved to
    // another folder.
    if (order.isEmpty()) order = ConfigManager::instance()->loadElfVariableOrder(QFileInfo(path).fileName());
    QSet<QString> seen;
    QList<QStandardItem*> rows;
    for (const QString& name : qAsConst(order)) {
        // A name stored twice gets one row, at its first position.
        if (seen.contains(name)) continue;
        seen.insert(name);
        if (VariablePathParser::rootName(name) != name) {
            // A member or element added by the search is listed under its
            // path, as when it was added.
            const QList<_TVarNode*> chain = chainForPath(name, path);
            // A path that no longer leads to a node, for instance after a member was removed from
            // a struct, gets no row. saveElfFiles writes the rows it finds, so the next save drops
            // the name from the stored order.
            if (chain.isEmpty()) continue;
            QStandardItem* row = NodeTypeHelper::createNode(name, NodeType::ElfVariable);
            setupVariableNode(row, chain.last(), path, NodeType::ElfVariable, name);
            row->setData(true, ItemRole::DeviceConfig);
            rows.append(row);
            continue;
        }
        _TVarNode* node = m_globalVarManager->getVariableNode(path, name);
        // A plain name missing from the new build is left out in the same way, without a message.
        if (!node) continue;
        QStandardItem* row =
            NodeTypeHelper::createNode(GlobalVariableManager::buildVariableDisplayName(node), NodeType::ElfVariable);
        setupVariableNode(row, node, path, NodeType::ElfVariable);
        rows.append(row);
    }
    // Appending all rows in one call makes the model announce one insertion rather than one for
    // each variable.
    if (!rows.isEmpty()) item->appendRows(rows);
}

void ResourceExplorer::addVariableNode(QStandardItem* parent, _TVarNode* node, const QString& elfPath)
{
    if (!parent || !node) return;
    QStandardItem* item =
        NodeTypeHelper::createNode(GlobalVariableManager::buildVariableDisplayName(node), NodeType::ElfVariable);
    setupVariableNode(item, node, elfPath, NodeType::ElfVariable);
    parent->appendRow(item);
}

bool ResourceExplorer::isComplexType(_TVarNode* node) { return GlobalVariableManager::isVariableComplex(node); }

// Has the reader fill in the children of the node, then shows them. On failure it returns before
// addVariableChildren clears anything, so the item keeps the rows it had.
void ResourceExplorer::expandVariableItem(QStandardItem* item, _TVarNode* node)
{
    if (!item || !node) return;
    if (dw_var_expand_var_node(node) != 1) {
        // A node may have no name, and the log text must not be built from a null pointer.
        const QString name = node->name ? QString::fromLatin1(node->name) : QStringLiteral("unknown");
        Logger::logError(QString("展开变量 '%1' 失败: 无法获取子节点信息").arg(name));
        return;
    }
    addVariableChildren(item, node);
}

// Adds one level: members of members are not walked here. The old rows, a placeholder among them,
// are removed first, so a second call does not double the children.
void ResourceExplorer::addVariableChildren(QStandardItem* item, _TVarNode* node)
{
    if (!item || !node) return;
    item->removeRows(0, item->rowCount());
    // The rows inherit the file of their parent item. unbindTreeFromFile relies on this value to
    // find the nodes of a file that is closing.
    const QString elfFile = item->data(ItemRole::ElfFile).toString();
    QList<QStandardItem*> rows;
    // Children are chained by sibling, whereas the top-level variables of the file are chained by
    // next.
    for (_TVarNode* child = node->child; child; child = child->sibling) {
        QStandardItem* row =
            NodeTypeHelper::createNode(GlobalVariableManager::buildVariableDisplayName(child), NodeType::ElfVariable);
        setupVariableNode(row, child, elfFile, NodeType::ElfVariable);
        // The path starts from the parent item, so it has to be set level by level, with the
        // parent's own path already in place.
        row->setData(buildVariablePath(item, child), ItemRole::Path);
        rows.append(row);
    }
    if (!rows.isEmpty()) item->appendRows(rows);
}

// Appends up to count variables of the file, beginning at position start of the reader's list.
// With 250 variables, start 200 and count 100, it skips 200 nodes, appends the remaining 50 and
// records 250.
void ResourceExplorer::loadVariablesBatch(QStandardItem* item, const QString& path, _TDwarfInfo* dwarfInfo, int start,
                                          int count)
{
    if (!item || !dwarfInfo || !dwarfInfo->pVarList) return;
    _TVarNode* node = dwarfInfo->pVarList;
    // The list is singly linked, so reaching start means walking there, and later batches take
    // longer. A start beyond the end leaves node null and nothing is appended.
    for (int skipped = 0; node && skipped < start; ++skipped) node = node->next;
    int appended = 0;
    QList<QStandardItem*> rows;
    for (; node && appended < count; node = node->next, ++appended) {
        QStandardItem* row =
            NodeTypeHelper::createNode(GlobalVariableManager::buildVariableDisplayName(node), NodeType::ElfVariable);
        setupVariableNode(row, node, path, NodeType::ElfVariable);
        rows.append(row);
    }
    if (!rows.isEmpty()) item->appendRows(rows);
    // Holds the position where the next batch has to begin, not the size of this one.
    m_loadedVarCounts[path] = start + appended;
    Logger::logDebug(QString("loadVariablesBatch: Loaded %1 variables, total %2/%3")
                         .arg(appended)
                         .arg(m_loadedVarCounts[path])
                         .arg(dwarfInfo->varCount));
    m_treeView->viewport()->update();
    m_treeView->scrollToBottom();
}

// Empties the shown list without unloading the file: the parse and its entry in m_loadedElfs stay.
// What remains is one row for loading more, and the count goes back to 0 so that batches start
// from the beginning again.
void ResourceExplorer::resetElfVariables(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    item->removeRows(0, item->rowCount());
    m_loadedVarCounts[path] = 0;
    m_globalVarManager->clearRecentlyAddedVariables(path);
    auto* more = new QStandardItem(QApplication::style()->standardIcon(QStyle::SP_ArrowDown), "加载更多...");
    // The row carries the path of its file as its id, and the flag set next tells it from a
    // variable row.
    more->setData(path, ItemRole::Id);
    more->setData(true, ItemRole::DeviceFlag);
    more->setAutoTristate(false);
    item->appendRow(more);
    Logger::logInfo(QString("已重置ELF文件变量: %1").arg(path));
    m_treeView->viewport()->update();
}

// ---- closing -------------------------------------------------------------------------------

void ResourceExplorer::unbindTreeFromFile(const QString& path)
{
    // A std::function because the lambda calls itself. Capturing by reference is fine here, as it
    // is not used after the method returns.
    std::function<void(QStandardItem*)> visit = [&](QStandardItem* item) {
        for (int row = 0; row < item->rowCount(); ++row) {
            QStandardItem* child = item->child(row);
            // Only variable nodes hold pointers (other kinds use these roles for flags).
            if (!NodeTypeHelper::isVariable(child) && !NodeTypeHelper::isWatchVariableItem(child)) {
                visit(child);
                continue;
            }
            const QString file = child->data(ItemRole::ElfFile).toString();
            // A node of unknown origin may point into any parse: it is let go as well.
            const bool fromFile = file.isEmpty() || sameFile(file, path);
            // These pointers lead into the parse that is about to be deleted, so they must be gone
            // before retireParser runs.
            if (fromFile && VariableItemHelper::getVarNodePtr(child)) {
                VariableItemHelper::clearVarNodePtr(child);
                // The members of an expanded struct or array point into the same parse. They are
                // removed as a whole and replaced by a placeholder; collapsing first keeps the
                // view from showing that placeholder as an open level.
                if (child->data(ItemRole::Complex).toBool() && child->hasChildren()) {
                    m_treeView->collapse(child->index());
                    VariableItemHelper::setPlaceholderChild(child);
                    continue; // its members went with the placeholder
                }
            }
            // Cleared apart from the node pointer, since an item can hold one without the other.
            if (fromFile) VariableItemHelper::clearSuperVarNodePtr(child);
            visit(child);
        }
    };
    // Covers the whole model and not just the ELF branch, because project variables and watch
    // items can point into the parse too. The top-level items themselves are passed over; just
    // what lies below them is examined.
    for (int row = 0; row < m_model->rowCount(); ++row) visit(m_model->item(row));
}

// Deletes the parser at once, or parks it while a resolution is under way. A null parser, as for a
// file that was listed but not loaded, is ignored.
void ResourceExplorer::retireParser(ElfParserWrapper* parser)
{
    if (!parser) return;
    if (m_activeResolutions > 0) {
        m_retiredParsers.append(parser); // a resolution may still walk its nodes
        return;
    }
    delete parser;
}

// The second half of retireParser: deletes the parked parsers once no resolution is active. Called
// earlier it does nothing, so it has to be called again after m_activeResolutions has dropped to
// 0.
void ResourceExplorer::releaseRetiredParsers()
{
    if (m_activeResolutions > 0) return;
    qDeleteAll(m_retiredParsers);
    m_retiredParsers.clear();
}

// Lets go of a file from the outside in: listeners, registry, index, provider and tree give up
// their references first, the parser goes last. Deleting it sooner would leave them with pointers
// to freed nodes. The file's tree node is left to the caller.
void ResourceExplorer::unloadElfFile(const QString& path, bool keepRegisteredVariables)
{
    emit elfFileClosing(path);
    const bool loaded = m_loadedElfs.contains(path);
    if (loaded) {
        SuperVarManager* registry = SuperVarManager::instance();
        // A reload keeps the registered variables, marked invalid, so that restoreVarsForElfFile
        // can connect them to the new parse. A real close removes them.
        if (keepRegisteredVariables) registry->markVarsInvalidForElfFile(path);
        else registry->removeVarsForElfFile(path);
    }
    m_globalVarManager->clearFileIndex(path);
    m_treeDataProvider->removeNode(path, NodeType::ElfFile);
    unbindTreeFromFile(path);
    // For a path that was not loaded, take returns a default entry and retireParser passes over
    // its null parser, so the method also works on files that are merely listed.
    const LoadedElf released = m_loadedElfs.take(path);
    m_loadedVarCounts.remove(path);
    // Cleared whichever file is closing, so that neither pointer can outlast the parser it belongs
    // to.
    m_currentParser = nullptr;
    m_currentDwarfInfo = nullptr;
    retireParser(released.parser);
    updateCounters();
}

// Unloads the file but keeps its node, now with State false, so it can be loaded again from the
// tree. The context menu removes the node itself afterwards.
void ResourceExplorer::closeElfFileForItem(QStandardItem* item)
{
    if (!item) return;
    const QString path = item->data(ItemRole::Id).toString();
    if (path.isEmpty()) return;
    unloadElfFile(path, false);
    item->setData(false, ItemRole::State);
    item->removeRows(0, item->rowCount());
    m_treeView->viewport()->update();
    Logger::logInfo(QString("ELF file closed: %1").arg(path));
    rebindAllProjectVariables(); // another loaded file of the same name may serve them
}

void ResourceExplorer::clearElfFiles()
{
    // The paths are collected first because unloadElfFile emits signals and changes the tree; the
    // rows are removed together once all files are released.
    QStringList paths;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        const QString path = m_elfFilesRootItem->child(row)->data(ItemRole::Id).toString();
        if (!path.isEmpty()) paths.append(path);
    }
    for (const QString& path : qAsConst(paths)) unloadElfFile(path, false);
    m_elfFilesRootItem->removeRows(0, m_elfFilesRootItem->rowCount());
    m_currentParser = nullptr;
    m_currentDwarfInfo = nullptr;
}

// ---- queries ---------------------------------------------------------------------------------

QStringList ResourceExplorer::getParsedElfFiles() const
{
    // State is not looked at: a file that is listed but not loaded is returned as well.
    QStringList paths;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        const QString path = m_elfFilesRootItem->child(row)->data(ItemRole::Id).toString();
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

// Compares the exact text of the path, unlike sameFile: the same file reached by another spelling
// of its path is not found.
QStandardItem* ResourceExplorer::findElfFileItem(const QString& path) const
{
    if (path.isEmpty()) return nullptr;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        QStandardItem* file = m_elfFilesRootItem->child(row);
        if (file->data(ItemRole::Id).toString() == path) return file;
    }
    return nullptr;
}

// ---- the stored ELF list ----------------------------------------------------------------------

void ResourceExplorer::saveElfFiles()
{
    Logger::logDebug("Start saving ELF file information...");
    ProjectManager* manager = ProjectManager::instance();
    // The two lists run in parallel: orders[i] holds the variables of paths[i].
    QStringList paths;
    QList<QStringList> orders;
    int variables = 0;
    for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
        QStandardItem* file = m_elfFilesRootItem->child(row);
        paths.append(file->data(ItemRole::Id).toString());
        QStringList names;
        // Row ids are what is stored, top to bottom; loadVariablesInSavedOrder later reads them as
        // the names or paths to look up.
        for (int child = 0; child < file->rowCount(); ++child) names.append(file->child(child)->data(ItemRole::Id).toString());
        orders.append(names);
        variables += names.size();
    }
    for (const QString& stored : manager->elfFiles()) {
        // The tree decides what stays stored. A file that was missing from disk when the list was
        // loaded has no node, so the next save takes it out of the workspace.
        if (paths.contains(stored)) continue;
        manager->removeElfFile(stored);
        Logger::logDebug(QString("Removed ELF file from workspace: %1").arg(stored));
    }
    for (int i = 0; i < paths.size(); ++i) {
        // A known file is not added a second time, but its variable order is rewritten in any
        // case.
        if (!manager->containsElfFile(paths[i])) manager->addElfFile(paths[i]);
        manager->setElfVariableOrder(paths[i], orders[i]);
        Logger::logDebug(QString("Saving ELF file: %1, Variable count: %2").arg(paths[i]).arg(orders[i].size()));
    }
    Logger::logDebug(QString("ELF files saved: Total %1 files, %2 variables").arg(paths.size()).arg(variables));
}

void ResourceExplorer::loadElfFiles()
{
    Logger::logDebug("Start loading ELF file information...");
    const QStringList files = ProjectManager::instance()->elfFiles();
    Logger::logDebug(QString("Loaded %1 ELF files from workspace").arg(files.size()));
    int loaded = 0;
    for (const QString& path : files) {
        const QString fileName = QFileInfo(path).fileName();
        if (!QFileInfo::exists(path)) {
            Logger::logWarning(QString("ELF file does not exist, skipping: %1").arg(path));
            continue;
        }
        if (findElfFileItem(path)) continue; // listed twice
        // The question below and the refusal message both run the event loop, during which rows
        // can shift or vanish. A persistent index follows the node, where a plain pointer could
        // dangle.
        const QPersistentModelIndex node(appendElfFileNode(path)->index());
        // Has to come before updateElfFileReference, or the file would be compared with a record
        // just made from itself.
        if (!checkElfFreshness(path)) {
            const auto answer = QMessageBox::question(
                this, "ELF 文件已变更",
                QString("ELF 文件 %1 已变更（磁盘 mtime/MD5 与工程记录不一致）。\n这通常意味着固件已重新构建。\n\n"
                        "是否重新加载 ELF 以获取最新变量地址？\n（选择\"否\"将使用旧地址，可能导致地址解析失败）")
                    .arg(fileName),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer == QMessageBox::Yes) {
                reloadElfFileForItem(itemOf(node));
                updateElfFileReference(path);
                ++loaded;
                Logger::logInfo(QString("[Freshness] ELF %1 已重新加载（用户确认）").arg(fileName));
                continue;
            }
            Logger::logWarning(QString("[Freshness] ELF %1 已过期但用户选择不重载，变量地址可能不匹配").arg(fileName));
        }
        QStandardItem* item = itemOf(node);
        loadElfFileForItem(item);
        // State still false means that loading was refused; the user has been told why, so the
        // node goes and the file is not counted.
        if (item && !item->data(ItemRole::State).toBool()) {
            dropElfFileNode(item); // refused, with its reason
            continue;
        }
        // Reached for an unchanged file and also after the answer No. The record then describes
        // the file as it is now, and the same change is not asked about again.
        updateElfFileReference(path);
        ++loaded;
        Logger::logDebug(QString("Loading ELF file: %1").arg(fileName));
    }
    Logger::logDebug(QString("ELF files loaded: Total %1 files loaded successfully").arg(loaded));
}

// ---- menus -------------------------------------------------------------------------------------------

void ResourceExplorer::handleElfFilesRootContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    QMenu* menu = createStyledMenu();
    QAction* add = menu->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), "添加ELF文件");
    QAction* refresh = menu->addAction(style->standardIcon(QStyle::SP_BrowserReload), "刷新列表");
    QAction* chosen = runMenu(menu, pos, item);
    if (chosen == add) {
        onOpenElfFile();
    } else if (chosen == refresh) {
        // Indexes are gathered before anything is loaded, since a refusal opens a message box and
        // rows may change meanwhile. Files with State true are left alone; reading them again is
        // the job of the reload entry in their own menu.
        QList<QPersistentModelIndex> unloaded;
        for (int row = 0; row < m_elfFilesRootItem->rowCount(); ++row) {
            QStandardItem* file = m_elfFilesRootItem->child(row);
            if (!file->data(ItemRole::State).toBool()) unloaded.append(file->index());
        }
        for (const QPersistentModelIndex& index : unloaded) loadElfFileForItem(itemOf(index));
    }
}

void ResourceExplorer::handleElfFileContextMenu(QStandardItem* item, const QPoint& pos)
{
    QStyle* style = QApplication::style();
    const bool loaded = item->data(ItemRole::State).toBool();
    QMenu* menu = createStyledMenu();
    QAction* properties = nullptr;
    QAction* find = nullptr;
    QAction* reload = nullptr;
    // The three entries work on a parse, so an unloaded file offers just its removal and their
    // pointers stay null.
    if (loaded) {
        properties = menu->addAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "查看属性");
        find = menu->addAction(style->standardIcon(QStyle::SP_FileDialogContentsView), "查找全局变量");
        reload = menu->addAction(style->standardIcon(QStyle::SP_BrowserReload), "重新加载");
        menu->addSeparator();
    }
    QAction* remove = menu->addAction(style->standardIcon(QStyle::SP_TrashIcon), "移除ELF文件");
    QAction* chosen = runMenu(menu, pos, item);
    // Needed for more than a cancelled menu: for an unloaded file properties is null, and a null
    // choice would compare equal to it.
    if (!chosen) return;
    if (chosen == properties) {
        showElfFileProperties(item);
    } else if (chosen == find) {
        onFindGlobalVariable(item);
    } else if (chosen == reload) {
        reloadElfFileForItem(item);
    } else if (chosen == remove) {
        // State is read again instead of using loaded, which dates from before the menu was shown.
        if (item->data(ItemRole::State).toBool()) closeElfFileForItem(item);
        // A file that never loaded (or failed to) is known to the data
        // provider all the same: it goes with its node, so it can be opened again.
        else m_treeDataProvider->removeNode(item->data(ItemRole::Id).toString(), NodeType::ElfFile);
        // Last, because it deletes the item whose id the steps above still read.
        m_elfFilesRootItem->removeRow(item->row());
    }
}
