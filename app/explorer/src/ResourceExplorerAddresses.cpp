// A variable's properties, and the run-time addresses of variables reached
// through pointers, read from the target over XCP.
#include "explorer/ResourceExplorer.h"

#include "explorer/VariableItemHelper.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "xcp/AddressResolver.h"
#include "xcp/SuperVarManager.h"
#include "xcp/VariablePathParser.h"
#include "xcp/XcpMasterWrapper.h"
#include "elfreader/elfreader.h"

#include "InfoDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStandardItem>

namespace {
const int PROPERTIES_MIN_WIDTH = 420;

// Pads with zeros to eight hex digits and adds no prefix, so 0x1a2b gives "00001a2b"; callers put
// "0x" in front themselves. A value with all 32 bits in use fills the eight digits exactly.
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')); }
} // namespace

void ResourceExplorer::showVariableProperties(QStandardItem* item)
{
    // Everything the dialog shows is copied into strings before it opens, and the item is not
    // touched once exec() has started its event loop. The tree may therefore be rebuilt while the
    // box is open.
    if (!item) return;
    const QVariantMap record = getVariableDataFromItem(item);
    const QString name = record.value("name").toString().isEmpty() ? item->text() : record.value("name").toString();
    const QString address = record.value("address").toString().isEmpty() ? QStringLiteral("0x0")
                                                                          : record.value("address").toString();
    const QString type = record.value("type").toString().isEmpty() ? QStringLiteral("未知") : record.value("type").toString();
    const quint64 size = record.value("size").toULongLong();
    const QString fileName = record.value("fileName").toString();
    // The parsed node serves only the log line here; the dialog takes its values from the record,
    // also when both exist. A node without a name is logged as "(null)", since fromLatin1 on a
    // null pointer would leave an empty gap in the line.
    if (_TVarNode* node = VariableItemHelper::getVarNodePtr(item)) {
        Logger::logDebug(QString("[Props] %1: type=%2, addr=0x%3, size=%4, elf=%5")
                             .arg(node->name ? QString::fromLatin1(node->name) : QStringLiteral("(null)"),
                                  GlobalVariableManager::getVariableType(node), hex8(node->addr))
                             .arg(node->size)
                             .arg(fileName));
    } else {
        Logger::logDebug(QString("[Props] %1: type=%2, addr=%3, size=%4 (no TVarNode)")
                             .arg(record.value("name").toString(), record.value("type").toString(),
                                  record.value("address").toString())
                             .arg(size));
    }
    InfoDialog dialog(this, "变量属性", PROPERTIES_MIN_WIDTH);
    QFormLayout* form = dialog.addGroup("变量信息");
    InfoDialog::addRow(form, "变量名称", name);
    InfoDialog::addRow(form, "变量地址", address);
    InfoDialog::addRow(form, "变量大小", QString("%1 bytes").arg(size));
    InfoDialog::addRow(form, "变量类型", type);
    if (!fileName.isEmpty()) InfoDialog::addRow(form, "来源文件", fileName);
    dialog.addCloseButton();
    dialog.exec();
}

// Resolves one registered variable. The resolver waits for the target in a
// local event loop, during which anything may happen to the tree, the
// variable and its ELF file: the variable is looked up again by its id
// afterwards, and a result computed over nodes that are no longer its own
// is dropped. No parse is released while the walk may still read it.
QList<_TVarNode*> ResourceExplorer::rootedChain(const QString& varId, const QList<_TVarNode*>& chain,
                                                const QString& elfFile) const
{
    const QString root = VariablePathParser::rootName(varId);
    // An empty chain leaves first null, which fails the name test below and so goes on to the
    // rebuild from the path.
    const _TVarNode* first = chain.isEmpty() ? nullptr : chain.first();
    if (first && first->name && QString::fromUtf8(first->name) == root) return chain;
    // When the path cannot be rebuilt the given chain is returned unchanged. resolveAddress then
    // sees two equal lists, skips its re-registration and walks what was registered.
    const QList<_TVarNode*> rooted = chainForPath(varId, elfFile);
    return rooted.isEmpty() ? chain : rooted;
}

// Looks the variable up, makes sure its chain starts at the root global, lets AddressResolver walk
// it and then checks that the variable is still the same one. *address is written only for
// Resolved and NullPointer, in the latter case with 0. The error text is optional and may be empty
// even on Failed, so callers need a wording of their own. varId must be a string that outlives the
// wait, not a reference into the SuperVarNode, which may be gone by then.
ResourceExplorer::ResolveOutcome ResourceExplorer::resolveAddress(const QString& varId, quint32* address,
                                                                  QString* error)
{
    SuperVarManager* registry = SuperVarManager::instance();
    SuperVarNode* var = registry->getVar(varId);
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    // Cleared first, so that a text left from an earlier call cannot be taken for the reason of
    // this one.
    if (error) error->clear();
    if (!var || !session) {
        if (error) *error = !var ? QStringLiteral("变量未注册") : QStringLiteral("XCP未连接");
        return ResolveOutcome::Failed;
    }
    // The walk starts at the root global: a variable registered from a node
    // alone (its chain cut off above it) is walked from its path.
    const QList<_TVarNode*> rooted = rootedChain(varId, var->nodePath, var->elfFile);
    // QList compares element by element, here the node pointers themselves: a chain of equal
    // length over nodes of another parse counts as different and is registered anew.
    if (rooted != var->nodePath) {
        Logger::logInfo(QString("[ResourceExplorer] %1 is walked from its root global %2")
                            .arg(varId, VariablePathParser::rootName(varId)));
        registry->addSuperVariable(varId, rooted, var->elfFile);
        // Looked up again because registering under the same id may have put another object in
        // place of the one var points to.
        var = registry->getVar(varId);
        if (var && var->nodePath != rooted) var->nodePath = rooted; // the same leaf, reached from the root
    }
    if (!var) return ResolveOutcome::Failed;
    // A snapshot to compare with after the wait. QList shares its data until one side is changed,
    // so a later change to var->nodePath leaves this copy as it was.
    const QList<_TVarNode*> walked = var->nodePath;
    // Turns null when the explorer is destroyed. After the wait it has to be tested before any
    // member is touched, and that is why the Vanished return below leaves the counter alone.
    QPointer<ResourceExplorer> self(this);
    // A count and not a flag, because a second resolution can start inside the event loop of the
    // first. The inner one takes it from 1 to 2 and back to 1, so it still shows that the outer
    // walk is reading its nodes.
    ++m_activeResolutions;
    bool resolved = false;
    quint32 result = 0;
    QString why;
    {
        AddressResolver resolver(session);
        // Runs the local event loop. The outcome is copied into locals inside this block, so that
        // the resolver is already destroyed when the checks below may return early.
        resolved = resolver.resolve(var);
        result = resolver.resolvedAddress();
        why = resolver.failureText();
    }
    if (!self) return ResolveOutcome::Vanished; // the explorer went while waiting
    // The count has to go down before the release is asked for; otherwise this finished walk would
    // still be counted as one that reads the parsed nodes.
    --m_activeResolutions;
    releaseRetiredParsers();
    if (!resolved) {
        if (error) *error = why;
        return ResolveOutcome::Failed;
    }
    // Three things must hold for the result to count: the id is still registered, the variable is
    // valid, and its path consists of the very nodes that were walked. A reloaded ELF file can
    // bring the same names with new nodes, and the last comparison tells the two apart.
    SuperVarNode* now = registry->getVar(varId);
    if (!now || !now->isValid || now->nodePath != walked) {
        Logger::logWarning(QString("[ResourceExplorer] Variable %1 was removed or rebuilt while its address was being "
                                   "resolved; the result is dropped")
                               .arg(varId));
        return ResolveOutcome::Vanished;
    }
    *address = result;
    // A walk that ends at 0 has worked technically but gives no usable address, so it gets an
    // outcome of its own and callers can report a null pointer apart from a failed read.
    return result == 0 ? ResolveOutcome::NullPointer : ResolveOutcome::Resolved;
}

// Resolves one variable, stores the address with it, tells the listeners and copies the text to
// the clipboard. Preconditions that fail are only logged, without a message box; a box appears
// once the resolution itself has failed or met a null pointer.
void ResourceExplorer::handleGetVariableAddress(QStandardItem* item, QStandardItem* projectItem)
{
    if (!item || !projectItem) {
        Logger::logError("[ResourceExplorer] handleGetVariableAddress: invalid item or projectItem");
        return;
    }
    SuperVarNode* var = VariableItemHelper::getSuperVarNodePtr(item);
    if (!var) {
        Logger::logError("[ResourceExplorer] handleGetVariableAddress: no SuperVarNode associated with item");
        return;
    }
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session) {
        Logger::logError("[ResourceExplorer] handleGetVariableAddress: XcpMasterWrapper not available");
        return;
    }
    if (!session->isConnected()) {
        Logger::logError("[ResourceExplorer] handleGetVariableAddress: XCP not connected");
        return;
    }
    // Copied because var may be deleted during the wait. From here on the variable is reached
    // through its id alone.
    const QString id = var->varId;
    QPointer<ResourceExplorer> self(this);
    quint32 address = 0;
    QString error;
    const ResolveOutcome outcome = resolveAddress(id, &address, &error);
    if (!self) return;
    if (outcome == ResolveOutcome::NullPointer) {
        Logger::logWarning(QString("[ResourceExplorer] Address resolved to 0 (NULL pointer) for %1").arg(id));
        QMessageBox::warning(this, "获取地址失败", QString("变量 '%1' 经过的指针为空(NULL)，没有地址。").arg(id));
        return;
    }
    if (outcome == ResolveOutcome::Failed) {
        Logger::logWarning(QString("[ResourceExplorer] Address of %1 not resolved: %2").arg(id, error));
        QMessageBox::warning(this, "获取地址失败", QString("变量 '%1' 地址解析失败: %2").arg(id, error));
        return;
    }
    // What is left at this point is Vanished: the variable went away or was rebuilt, so there is
    // nothing to store and no box is shown.
    if (outcome != ResolveOutcome::Resolved) return;
    SuperVarManager* registry = SuperVarManager::instance();
    Logger::logDebug(QString("[ResourceExplorer] Address resolved for %1: 0x%2").arg(id, hex8(address)));
    // The lookup needs no null test because resolveAddress returns Resolved only after it has
    // found the variable under this id. The address is stored before the signal goes out, so that
    // a listener reading it from the registry gets the new value.
    registry->getVar(id)->xcpItem.address = address;
    emit registry->addressResolved(id, address);
    const QString text = "0x" + hex8(address);
    QApplication::clipboard()->setText(text);
    Logger::logInfo(QString("获取地址成功: %1 = %2 (已拷贝到剪贴板)").arg(id, text));
}

// Gives the address text on true and the reason on false. An address known from the ELF file is
// used without any connection; otherwise the variable is registered if need be and resolved over
// XCP, which runs an event loop. The caller must then treat the item, and the explorer itself, as
// possibly gone.
bool ResourceExplorer::addressForCopy(QStandardItem* item, QString* address, QString* reason)
{
    const QVariantMap record = getVariableDataFromItem(item);
    QString path = record.value("path").toString();
    if (path.isEmpty()) path = record.value("name").toString();
    const QString shown = record.value("address").toString();
    bool ok = false;
    // The text is read as hexadecimal with or without its prefix: "0x20001000" and "20001000" both
    // give 0x20001000. An empty or unreadable text leaves ok false and goes on to the pointer
    // walk, as does an address of 0.
    const quint32 fixed = shown.startsWith("0x", Qt::CaseInsensitive) ? shown.mid(2).toUInt(&ok, 16) : shown.toUInt(&ok, 16);
    if (ok && fixed != 0) {
        *address = "0x" + hex8(fixed);
        return true;
    }
    // Behind a pointer: the address is known only once the pointers are read.
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session || !session->isConnected()) {
        *reason = QStringLiteral("经过指针的变量，地址需连接目标后读取");
        return false;
    }
    // Checked before the registration below, so that a refused copy does not leave a new variable
    // behind in the registry.
    if (session->isDaqRunning()) {
        *reason = QStringLiteral("DAQ运行中，无法读取指针");
        return false;
    }
    SuperVarManager* registry = SuperVarManager::instance();
    // A variable registered earlier is used as it is. One registered here just for the copy stays
    // registered afterwards, since nothing below removes it.
    if (!registry->getVar(path)) {
        const QString file = loadedElfKey(record.value("fileName").toString());
        const QList<_TVarNode*> chain = chainForPath(path, file.isEmpty() ? record.value("fileName").toString() : file);
        if (chain.isEmpty() || !registry->addSuperVariable(path, chain, file)) {
            *reason = QStringLiteral("变量路径无法在ELF文件中找到");
            return false;
        }
    }
    quint32 resolved = 0;
    QString error;
    switch (resolveAddress(path, &resolved, &error)) {
    case ResolveOutcome::Resolved:
        *address = "0x" + hex8(resolved);
        return true;
    case ResolveOutcome::NullPointer: *reason = QStringLiteral("经过的指针为空(NULL)"); return false;
    case ResolveOutcome::Vanished: *reason = QStringLiteral("读取期间变量已移除或ELF已重新加载"); return false;
    // Leaves the switch for the shared ending, where a failure that came without a text gets a
    // general one.
    case ResolveOutcome::Failed: break;
    }
    *reason = error.isEmpty() ? QStringLiteral("地址解析失败") : error;
    return false;
}

void ResourceExplorer::copyAddresses(const QList<QPersistentModelIndex>& set)
{
    QPointer<ResourceExplorer> self(this);
    QStringList addresses;
    QStringList failures;
    // The set holds persistent indexes because each pointer read can run an event loop that
    // changes the tree. A row removed meanwhile yields no item and is left out of both counts.
    for (const QPersistentModelIndex& index : set) {
        QStandardItem* item = itemOf(index);
        if (!item) continue; // the tree changed while a pointer was read
        const QString name = item->data(ItemRole::Path).toString().isEmpty() ? item->text()
                                                                           : item->data(ItemRole::Path).toString();
        QString address;
        QString reason;
        if (addressForCopy(item, &address, &reason)) addresses << address;
        else failures << QStringLiteral("%1（%2）").arg(name, reason);
        // Tested before the next round, because itemOf is a member and must not be called on a
        // destroyed explorer. The lists filled just above are locals and not affected.
        if (!self) return;
    }
    // Only addresses that are the variables' own go to the clipboard.
    // Said with how many had no address (0x0, a null pointer, a read without answer).
    if (!addresses.isEmpty()) {
        // One address per line, in the order of the selection and with duplicates kept. When no
        // address was found this is skipped and the clipboard keeps its former content.
        QApplication::clipboard()->setText(addresses.join('\n'));
        QString copied = QStringLiteral("已拷贝 %1 个变量地址到剪贴板").arg(addresses.size());
        if (!failures.isEmpty()) copied += QStringLiteral("，%1 个变量没有地址（未拷贝）").arg(failures.size());
        Logger::logInfo(copied);
    }
    if (failures.isEmpty()) return;
    Logger::logWarning(QString("[ResourceExplorer] No address for: %1").arg(failures.join("; ")));
    QMessageBox::warning(this, "获取地址失败",
                         QString("未能获取 %1 个变量的地址（未拷贝）:\n%2").arg(failures.size()).arg(failures.join('\n')));
}

// Resolves the project's variables that have no address yet, one after the other, with a progress
// dialog that can cancel between two of them. Unlike the single command it shows a box when XCP is
// missing or not connected.
void ResourceExplorer::handleResolveAllAddresses(QStandardItem* item)
{
    if (!item) {
        Logger::logWarning("[ResourceExplorer] handleResolveAllAddresses: invalid item");
        return;
    }
    QStandardItem* projectItem = findProjectItem(item);
    if (!projectItem) {
        Logger::logWarning("[ResourceExplorer] handleResolveAllAddresses: no parent project item");
        return;
    }
    const QString projectName = projectItem->text();
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session) {
        Logger::logError("[ResourceExplorer] handleResolveAllAddresses: XcpMasterWrapper not available");
        QMessageBox::warning(this, "获取地址失败", "XCP主站未初始化，请先连接设备");
        return;
    }
    if (!session->isConnected()) {
        Logger::logError("[ResourceExplorer] handleResolveAllAddresses: XCP not connected");
        QMessageBox::warning(this, "获取地址失败", "XCP未连接，请先连接设备");
        return;
    }
    SuperVarManager* registry = SuperVarManager::instance();
    // By id: a variable may go while an earlier one is being resolved.
    QStringList pending;
    for (SuperVarNode* var : registry->getProjectVars(projectName)) {
        // An address of 0 means not resolved yet. Variables that met a null pointer keep their 0
        // and come up again in the next run, while those with an address are not read again even
        // if the pointer they hang on has moved.
        if (var && var->xcpItem.address == 0) pending.append(var->varId);
    }
    if (pending.isEmpty()) {
        Logger::logInfo("[ResourceExplorer] No pending addresses to resolve for project " + projectName);
        QMessageBox::information(this, "获取地址", "所有变量地址已解析完成，没有待解析的变量。");
        return;
    }
    const int count = pending.size();
    Logger::logInfo(QString("[ResourceExplorer] Starting batch address resolution for %1 variables in project %2")
                        .arg(count)
                        .arg(projectName));
    // The dialog is a child of the explorer and is destroyed with it, which can happen in the
    // event loops below. The QPointer shows that, where a plain pointer would dangle.
    QPointer<QProgressDialog> progress = new QProgressDialog("正在批量解析变量地址...", "取消", 0, count, this);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    progress->setWindowTitle("批量地址解析");
    QPointer<ResourceExplorer> self(this);
    int successes = 0;
    int failures = 0;
    int nullPointers = 0;
    for (int i = 0; i < count; ++i) {
        // Asked once per variable, so a read that is already under way is finished first. After a
        // cancel the summary counts just the variables tried so far: with 10 pending and a cancel
        // after 4, its three numbers add up to 4.
        if (!progress || progress->wasCanceled()) {
            Logger::logInfo("[ResourceExplorer] Batch address resolution canceled by user");
            break;
        }
        const QString& id = pending[i];
        progress->setValue(i);
        progress->setLabelText(QString("正在解析: %1 (%2/%3)").arg(id).arg(i + 1).arg(count));
        quint32 address = 0;
        // The variable may have been removed while an earlier one was being resolved. It then
        // counts as Vanished without a read, and ends up among the failures below.
        const ResolveOutcome outcome = registry->getVar(id) ? resolveAddress(id, &address) : ResolveOutcome::Vanished;
        if (!self) return;
        if (outcome == ResolveOutcome::Resolved) {
            ++successes;
            registry->getVar(id)->xcpItem.address = address;
            Logger::logDebug(QString("[ResourceExplorer] Address resolved for %1: 0x%2").arg(id, hex8(address)));
        } else if (outcome == ResolveOutcome::NullPointer) {
            ++nullPointers;
            Logger::logWarning(QString("[ResourceExplorer] Address resolved to 0 (NULL pointer) for %1").arg(id));
        } else {
            ++failures;
        }
        // Lets a click on the cancel button through even when the resolution returned without
        // waiting. The explorer may be closed here as well, hence the second test of self.
        QCoreApplication::processEvents();
        if (!self) return;
    }
    if (progress) {
        progress->setValue(count);
        // Deleted by hand, because its parent would otherwise keep one hidden dialog per run until
        // the explorer itself goes.
        delete progress;
    }
    const QString summary =
        QString("批量地址解析完成！\n\n成功: %1\n失败: %2\nNULL指针: %3").arg(successes).arg(failures).arg(nullPointers);
    Logger::logInfo(QString("[ResourceExplorer] Batch address resolution completed: success=%1, fail=%2, null=%3")
                        .arg(successes)
                        .arg(failures)
                        .arg(nullPointers));
    QMessageBox::information(this, "批量获取地址", summary);
}
