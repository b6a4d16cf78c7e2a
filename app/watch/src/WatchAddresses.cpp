// Address resolution: keeping the rows in step with the registry's addresses
// and resolving addresses of variables reached through pointers over XCP.
#include "watch/WatchWindow.h"

#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/AddressResolver.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"
#include "elfreader/elfreader.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTreeWidget>

// Keeps the address column of the watch tree in step with the registry and finds, by reads over
// XCP, addresses that cannot be known from the ELF file alone. A request for addresses first
// passes the link check; the request for the whole list picks the rows still at address 0 and
// hands them to the same batch run. That run registers a variable if needed, resolves it, stores
// the address in the registry entry and then emits addressResolved. Rows are looked up by variable
// id, because row and registry pointers can go stale while a read waits. Members inside a watched
// variable are rebuilt from the entry of their top-level row.
void WatchWindow::onAddressResolved(const QString& varId, unsigned int address)
{
    // The map is a cache: an id it lacks is searched for among the top-level rows and stored when
    // found. An id without a row is ignored.
    QTreeWidgetItem* row = m_varIdToItem.value(varId, nullptr);
    if (!row) {
        row = findTopLevelRow(varId);
        if (!row) return;
        m_varIdToItem.insert(varId, row);
    }
    // Resolving such a row needs the registry entry, so without one the row stays exactly as it
    // was, address included.
    if (row->data(0, UnresolvedRole).isValid()) {
        SuperVarNode* var = SuperVarManager::instance()->getVar(varId);
        if (!var) return;
        resolveRow(row, var); // its ELF file is back
    }
    const QString text = writecodec::addressText(address);
    // Setting text and data makes the tree emit itemChanged. Blocking it keeps these updates from
    // looking like edits made by the user.
    const QSignalBlocker blocker(m_variableTree);
    row->setText(2, text);
    row->setData(0, AddressRole, text);
    // A size of 0 leaves the size already stored in the row untouched.
    if (SuperVarNode* var = SuperVarManager::instance()->getVar(varId))
        if (var->xcpItem.size != 0) row->setData(0, SizeRole, int(var->xcpItem.size));
}

// Fills the caller's node for a row below the top level, without registering it. Top-level rows,
// unknown ids and paths that cannot be rebuilt give false, and the node is then left unchanged.
bool WatchWindow::memberVariable(const QString& id, SuperVarNode* member) const
{
    QTreeWidgetItem* row = m_varIdToItem.value(id, nullptr);
    if (!row || !row->parent()) return false;
    QTreeWidgetItem* top = row;
    while (top->parent()) top = top->parent();
    SuperVarManager* registry = SuperVarManager::instance();
    // The watched variable's entry follows ELF reloads; the row's own node may not.
    const SuperVarNode* watched = registry->getVar(rowId(top));
    if (!watched || !watched->isValid || watched->nodePath.isEmpty()) return false;
    // The first node of the watched variable's path is the root from which the member's id is
    // followed down to its leaf.
    const QList<_TVarNode*> chain = registry->rebuildVarNodePath(id, watched->nodePath.first());
    if (chain.isEmpty() || !chain.last()) return false;
    _TVarNode* leaf = chain.last();
    member->varId = id;
    member->path = id;
    member->elfFile = watched->elfFile;
    member->nodePath = chain;
    member->leafNode = leaf;
    member->isValid = true;
    member->name = QString::fromUtf8(leaf->name ? leaf->name : "");
    const char* typeName = dw_var_get_type_name(leaf);
    member->typeName = typeName ? QString::fromUtf8(typeName) : QString();
    if (leaf->type) member->typeTag = leaf->type->tag;
    member->xcpItem.address = registry->calcStaticAddr(chain); // 0 behind a pointer: not static
    member->xcpItem.size = dw_var_get_size(leaf);
    // The size must be set before this, since the encoding of a plain value is derived from its
    // type name and size together. A complex type gets Unsigned without that lookup.
    member->encoding = member->isComplex() ? ValueEncoding::Unsigned
                                           : valueEncodingOf(member->getBaseTypeName(), member->xcpItem.size);
    bitFieldOf(leaf, &member->bitOffset, &member->bitSize);
    return true;
}

// The registry entry wins; only without one is the caller's probe filled and returned. The result
// may therefore point into the probe and must not be used after the probe is gone.
const SuperVarNode* WatchWindow::rowVariable(const QString& id, SuperVarNode* probe) const
{
    if (const SuperVarNode* var = SuperVarManager::instance()->getVar(id)) return var;
    return memberVariable(id, probe) ? probe : nullptr;
}

// Pulls address and size from the registry for the top-level rows. A row whose variable is not in
// the project is logged and keeps its old address.
void WatchWindow::refreshVariableAddresses()
{
    const QList<SuperVarNode*> vars = SuperVarManager::instance()->getProjectVars(m_projectName);
    int updated = 0;
    const QSignalBlocker blocker(m_variableTree);
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
        const QString id = row->data(0, VarIdRole).toString();
        SuperVarNode* found = nullptr;
        for (SuperVarNode* var : vars) {
            if (var && var->varId == id) {
                found = var;
                break;
            }
        }
        if (!found) {
            Logger::logWarning(QString("[WatchWindow] Variable '%1' not found in project '%2'").arg(id, m_projectName));
            continue;
        }
        // This comes before the address and size are written, so the registry's values are the
        // ones that remain in the row.
        if (row->data(0, UnresolvedRole).isValid()) resolveRow(row, found); // its ELF file is back
        const QString text = writecodec::addressText(found->xcpItem.address);
        row->setText(2, text);
        row->setData(0, AddressRole, text);
        if (found->xcpItem.size != 0) row->setData(0, SizeRole, int(found->xcpItem.size));
        // Indexing the row again here lets onAddressResolved find it without a search.
        m_varIdToItem.insert(found->varId, row);
        ++updated;
    }
    Logger::logDebug(
        QString("[WatchWindow] Refreshed addresses: %1/%2 variables updated").arg(updated).arg(m_variableItems.size()));
}

// Returns the session only when it is connected and DAQ is idle. Otherwise the user has already
// been told why, so a caller that gets null just returns.
XcpMasterWrapper* WatchWindow::addressLinkOrWarn()
{
    XcpMasterWrapper* xcp = session();
    if (!xcp || !xcp->isConnected()) {
        showMessage(this, QMessageBox::Warning, "获取地址失败", "XCP未连接，请先连接设备");
        return nullptr;
    }
    if (xcp->isDaqRunning()) {
        showMessage(this, QMessageBox::Warning, "获取地址失败", "DAQ运行中，无法获取地址");
        return nullptr;
    }
    return xcp;
}

// Uses the ELF file named by the row, or the project's first ELF reference if the row names none.
// On false, the pointer handed back is null.
bool WatchWindow::ensureRegistered(const QString& id, const QString& sourceInfo, SuperVarNode** var)
{
    *var = SuperVarManager::instance()->getVar(id);
    if (*var) return true;
    QString elf = sourceInfo;
    Project* project = currentProject();
    if (elf.isEmpty() && project && !project->elfFileReferences().isEmpty())
        elf = project->elfFileReferences().first().fileName;
    if (!elf.isEmpty() && globalVariableManager())
        *var = SuperVarManager::instance()->ensureVarRegistered(id, elf, globalVariableManager(), m_projectName);
    return *var != nullptr;
}

// Resolves the variables one after another. A single one ends on the clipboard, while several end
// in a summary of counts and reasons.
void WatchWindow::onGetVariableAddress(const QList<QTreeWidgetItem*>& items)
{
    XcpMasterWrapper* xcp = addressLinkOrWarn();
    if (!xcp) return;
    // The loop below processes events, so a second request can arrive during a run and is dropped
    // here. The flag is cleared once after the loop, which leaves only by break or by finishing; a
    // return added in between would block later runs.
    if (m_addressRunActive) return;
    m_addressRunActive = true;
    // Rows can be removed while the reads wait in their event loops: the run
    // keeps ids, not rows, and finds each row again when it needs one.
    QList<QPair<QString, QString>> targets; // id, source info
    for (QTreeWidgetItem* item : items)
        targets.append({item->data(0, VarIdRole).toString(), item->data(0, SourceInfoRole).toString()});
    const int n = targets.size();
    QProgressDialog progress("正在解析变量地址...", "取消", 0, n, this);
    progress.setWindowTitle("获取地址");
    progress.setWindowModality(Qt::WindowModal);
    // Zero makes the dialog appear at once instead of after Qt's default delay.
    progress.setMinimumDuration(0);
    progress.show();
    int successes = 0;
    int failures = 0;
    int nulls = 0;
    int tried = 0;
    quint32 lastAddress = 0;
    QStringList reasons; // each variable whose address was not had, and why
    for (int i = 0; i < n; ++i) {
        if (progress.wasCanceled()) {
            Logger::logInfo("[WatchWindow] Address resolution canceled by user");
            break;
        }
        // Counted after the cancel check, so n - tried is what was left undone: a cancel seen at i
        // = 3 of 10 gives tried = 3 and 7 left.
        ++tried;
        const QString id = targets.at(i).first;
        if (id.isEmpty()) continue;
        progress.setValue(i);
        progress.setLabelText(QString("正在解析: %1 (%2/%3)").arg(id).arg(i + 1).arg(n));
        SuperVarNode* var = nullptr;
        if (!ensureRegistered(id, targets.at(i).second, &var)) {
            Logger::logWarning(QString("[WatchWindow] Variable '%1' not found, ensureVarRegistered failed").arg(id));
            ++failures;
            reasons << QStringLiteral("%1（变量不在已加载的ELF文件中）").arg(id);
            continue;
        }
        auto* resolver = new AddressResolver(xcp, this);
        const bool ok = resolver->resolve(var);
        // The registry may have dropped the variable while the read waited.
        var = SuperVarManager::instance()->getVar(id);
        // Address 0 is not a success even if the read went well: it is counted as a null pointer,
        // and the registry entry is not changed.
        if (ok && var && resolver->resolvedAddress() != 0) {
            // The entry is updated before the signal goes out, so a receiver that asks the
            // registry sees the new address.
            var->xcpItem.address = resolver->resolvedAddress();
            lastAddress = resolver->resolvedAddress();
            emit SuperVarManager::instance()->addressResolved(id, lastAddress);
            ++successes;
        } else if (ok && var) {
            Logger::logWarning(QString("[WatchWindow] Address resolved to 0 (NULL pointer) for %1").arg(id));
            ++nulls;
            reasons << QStringLiteral("%1（指针为空(NULL)）").arg(id);
        } else {
            ++failures;
            reasons << QStringLiteral("%1（%2）").arg(id, var ? resolver->failureText() : QStringLiteral("读取期间变量已移除"));
        }
        // Lets the dialog repaint and take a click on cancel, which the next pass checks first.
        QCoreApplication::processEvents();
        delete resolver;
    }
    progress.setValue(n);
    progress.close();
    m_addressRunActive = false;
    if (n == 1) {
        if (successes == 1 && lastAddress != 0) {
            QApplication::clipboard()->setText(writecodec::addressText(lastAddress));
            return;
        }
        // Nothing copied: the user is told why, not left with an old clipboard.
        if (!reasons.isEmpty())
            showMessage(this, QMessageBox::Warning, "获取地址失败", QStringLiteral("未能获取地址: %1").arg(reasons.first()));
        return;
    }
    // Each address counted rests on the ELF or on the target's answers to
    // the pointer reads of its path; a canceled run says what it left.
    const done::Heard heard = tried < n ? done::Heard::NoAnswer
                              : successes == 0 && failures + nulls > 0 ? done::Heard::Refused
                                                                         : done::Heard::Confirmed;
    // With 10 targets and 4 tried the result is NoAnswer, with 6 as the last number. A full run
    // with 0 successes, 2 failures and 1 null is Refused, while a single success makes a full run
    // Confirmed.
    QString summary = done::say(done::Claim::WatchAddressBatch, heard,
                                {QString::number(successes), QString::number(failures), QString::number(nulls),
                                 QString::number(n - tried)});
    if (!reasons.isEmpty()) summary += QStringLiteral("\n\n%1").arg(reasons.join('\n'));
    showMessage(this, QMessageBox::Information, "获取地址", summary);
}

// Collects top-level rows whose registry entry still has address 0. Rows without an id or a
// registry entry are passed over.
void WatchWindow::onResolveAllAddresses()
{
    XcpMasterWrapper* xcp = addressLinkOrWarn();
    if (!xcp) return;
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* row : qAsConst(m_variableItems)) {
        const QString id = row->data(0, VarIdRole).toString();
        SuperVarNode* var = id.isEmpty() ? nullptr : SuperVarManager::instance()->getVar(id);
        if (var && var->xcpItem.address == 0) rows << row;
    }
    if (rows.isEmpty()) {
        showMessage(this, QMessageBox::Information, "获取地址", "所有变量地址已解析完成，没有待解析的变量。");
        return;
    }
    onGetVariableAddress(rows);
}
