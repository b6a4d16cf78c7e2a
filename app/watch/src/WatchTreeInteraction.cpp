// Member rows created on first expansion, drops from the resource explorer,
// the context menu and the fixed-point settings of the selected variables.
#include "watch/WatchWindow.h"

#include "elfreader/elfreader.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "watch/IqFormatDialog.h"
#include "xcp/AddressResolver.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QContextMenuEvent>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>

namespace {

const char* const DRAG_FORMAT = "application/x-kelta-variables";
const int TAG_POINTER = int(DW_TAG_VALUE_POINTER);
const int TAG_ARRAY = int(DW_TAG_VALUE_ARRAY);
const int MAX_DROPPED = 4096;     // entries one drop may add
const int MAX_DROP_TEXT = 1024;   // characters of one path, address or type text

// The pointer comes back untyped from VarNodeRole, so nothing here can tell whether the node still
// exists; after any wait in an event loop it must be compared with the registry before it is
// followed. A row without a stored node gives null.
_TVarNode* nodeOfRow(const QTreeWidgetItem* row)
{
    return static_cast<_TVarNode*>(row->data(0, WatchWindow::VarNodeRole).value<void*>());
}

// A null node or a node without type information counts as no array, so memberLabel falls back to
// the member's name.
bool isArrayNode(const _TVarNode* node) { return node && node->type && dw_type_get_tag(node->type) == TAG_ARRAY; }

// An array element is shown by its index ("[0]", "[1]"), a member by its name.
QString memberLabel(const _TVarNode* parent, _TVarNode* member)
{
    // The element number counts from one, so sub 1 is shown as "[0]" and sub 4 as "[3]"; a sub of
    // 0 carries no index and takes the display name below.
    if (isArrayNode(parent) && member->sub != 0) return QStringLiteral("[%1]").arg(int(member->sub) - 1);
    return GlobalVariableManager::buildVariableDisplayName(member);
}

// The member's path text, as the variable registry writes it, so that the
// path can be walked back through the ELF's type tree.
QString memberPath(const QString& parentId, const _TVarNode* parent, const QString& label)
{
    // The index form is tested first, so an element gets no separator: parent "cfg" with label
    // "[2]" gives "cfg[2]". A member "next" behind a pointer "p" gives "p->next", and a member "x"
    // of a plain structure "s" gives "s.x".
    if (label.startsWith(QLatin1Char('['))) return parentId + label;
    if (parent && parent->type && dw_type_get_tag(parent->type) == TAG_POINTER) return parentId + "->" + label;
    return parentId + QLatin1Char('.') + label;
}

// Refuses text over the length limit and text with a control character such as a tab or line
// break. Empty text passes, so dropEvent tests the path for emptiness by itself.
bool plausibleText(const QString& text)
{
    if (text.size() > MAX_DROP_TEXT) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

} // namespace

// Only the open state is cleared. ChildrenLoadedRole stays, so the next expansion shows the same
// member rows again without rebuilding them.
void WatchWindow::onItemCollapsed(QTreeWidgetItem* item)
{
    if (item) item->setData(0, ExpandedRole, false);
}

// Fills a complex row at its first opening: it finds the row's type-tree node, reads the pointer's
// value if that is still needed, expands the node, and replaces the row's children by one row per
// member. A failed step leaves ChildrenLoadedRole false, so the next opening starts over; once it
// is true, opening only records the state.
void WatchWindow::onItemExpanded(QTreeWidgetItem* item)
{
    if (!item || !item->data(0, IsComplexRole).toBool()) return;
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->isDaqRunning()) {
        Logger::logWarning("[WatchWindow] DAQ采集运行中，禁止展开复杂变量");
        showWarning("⚠️ DAQ采集运行中，Watch变量展开已暂停");
        item->setExpanded(false);
        return;
    }
    if (item->data(0, ChildrenLoadedRole).toBool()) {
        item->setData(0, ExpandedRole, true);
        return;
    }
    const QString id = rowId(item);
    // A member row may share its id with a registered variable, so the choice of node below
    // depends on where the row stands and not on the id alone.
    const bool topLevel = m_variableItems.contains(item);
    SuperVarNode* var = SuperVarManager::instance()->getVar(id);
    // A top-level row always takes its node from the registry, which follows ELF reloads.
    _TVarNode* node = (topLevel && var) ? var->leafNode : nodeOfRow(item);
    // A member row that carries no node still opens when the registry knows its id.
    if (!node && var) node = var->leafNode;
    if (!node) {
        Logger::logWarning("[WatchWindow] onItemExpanded: 无法获取TVarNode指针");
        return;
    }
    // Stored before the read below, because the check after the wait compares the row's stored
    // node with this one.
    item->setData(0, VarNodeRole, QVariant::fromValue<void*>(node));

    // The target is asked only when the pointer's value is still 0, the pointer has an address of
    // its own and the link is up. Without a link the row still opens, with whatever addresses its
    // members have.
    if (node->type && dw_type_get_tag(node->type) == TAG_POINTER && node->val == 0 && node->addr != 0 && xcp
        && xcp->isConnected()) {
        Logger::logDebug(QString("[WatchWindow] 展开指针节点 '%1' 前读取指针值, addr=0x%2")
                             .arg(node->name ? QString::fromUtf8(node->name) : QString("?"))
                             .arg(node->addr, 8, 16, QChar('0')));
        AddressResolver resolver(xcp);
        // A temporary variable whose path is this one node lets the resolver read just this
        // pointer; the value is then found in node->val.
        SuperVarNode probe;
        probe.leafNode = node;
        probe.nodePath = {node};
        probe.isValid = true;
        const bool read = resolver.resolve(&probe);
        if (read)
            Logger::logDebug(done::say(done::Claim::WatchPointerValueRead, done::Heard::Confirmed,
                                       {QString("%1").arg(node->val, 8, 16, QChar('0'))}));
        else
            Logger::logWarning(done::say(done::Claim::WatchPointerValueRead,
                                         resolver.unanswered() ? done::Heard::NoAnswer : done::Heard::Refused,
                                         {QString(), resolver.lastError()}));
        // The read waited in an event loop: the row, or the ELF data behind
        // it, may be gone now.
        item = findRow(id);
        // The old row pointer may dangle, so the row is looked up by id. If its members were
        // loaded during the wait, building them again would only throw those rows away.
        if (!item || item->data(0, ChildrenLoadedRole).toBool()) return;
        // The old var and node are compared here but not followed, since either may have been
        // freed. For a row unknown to the registry both lookups give null, and the node stored in
        // the row decides alone.
        SuperVarNode* again = SuperVarManager::instance()->getVar(id);
        if (again != var || (again && again->leafNode != node) || nodeOfRow(item) != node) return;
        if (!read) {
            // Members behind an unread pointer have no address: the row
            // stays closed and tries again at its next expansion.
            showWarning(QStringLiteral("无法展开 %1：%2，请重新展开").arg(id, resolver.failureText()));
            // With the signals blocked, closing the row does not run onItemCollapsed; ExpandedRole
            // was not set on this pass, so there is nothing to clear.
            const QSignalBlocker blocker(m_variableTree);
            item->setExpanded(false);
            return;
        }
    }
    if (!dw_var_expand_var_node(node)) {
        Logger::logError(QString("[WatchWindow] 展开变量 '%1' 失败: 无法获取子节点信息")
                             .arg(node->name ? QString::fromUtf8(node->name) : QString("unknown")));
        return;
    }
    // Must come before the loop below: each row copies its member's address as text at that moment
    // and does not follow the node afterwards.
    SuperVarManager::instance()->refreshExpandedAddresses(node);
    const QSignalBlocker blocker(m_variableTree);
    // Takes out the placeholder and any older member rows. Each is forgotten before it is deleted,
    // because forgetRowTree still reads the row's id and children.
    for (QTreeWidgetItem* child : item->takeChildren()) {
        forgetRowTree(child);
        delete child;
    }
    // The members form a chain through sibling. An empty chain adds no rows, and the parent still
    // counts as loaded.
    for (_TVarNode* member = node->child; member; member = member->sibling) {
        const QString name = memberLabel(node, member);
        const QString type = GlobalVariableManager::getVariableType(member);
        const QString address = GlobalVariableManager::getVariableAddress(member);
        const int size = GlobalVariableManager::getVariableSize(member);
        const bool complex = GlobalVariableManager::isVariableComplex(member);
        const bool pointer = member->type && (member->type->ptr != 0 || dw_type_get_tag(member->type) == TAG_POINTER);
        const QString path = memberPath(id, node, name);
        // Complex is tested before pointer, so a pointer that can be opened shows "{...}" and only
        // a plain one starts as a zero address.
        const QString value = complex ? QString("{...}") : pointer ? QString("0x00000000") : QString();
        QTreeWidgetItem* row = createChildItem(name, type, value, path, address, complex, pointer, member, size);
        // The child gives the row its expand arrow; without one the user could not open it, and
        // onItemExpanded would not get to build the real members.
        if (complex) row->addChild(createPlaceholder());
        item->addChild(row);
        // Lets findRow reach the member by its path. A row already indexed under the same path is
        // replaced in the index, though not in the tree.
        m_varIdToItem.insert(path, row);
    }
    item->setData(0, ChildrenLoadedRole, true);
    item->setData(0, ExpandedRole, true);
    if (isDaqConnected()) refreshChildVariables(item);
}

void WatchWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptVariableDrag(event)) return;
    QWidget::dragEnterEvent(event);
}

void WatchWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptVariableDrag(event)) return;
    QWidget::dragMoveEvent(event);
}

// QDragEnterEvent derives from QDragMoveEvent, so this one check serves both handlers; on false
// they pass the event to the base class.
bool WatchWindow::acceptVariableDrag(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasFormat(DRAG_FORMAT)) return false;
    // A copy tells the source to keep its own entries; a move would allow it to remove them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// Reads a 32-bit count and then, for each entry, path, address, type, node and file name in that
// order. The fields have no markers between them, so the sending side must write exactly this
// sequence.
void WatchWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(DRAG_FORMAT)) {
        QWidget::dropEvent(event);
        return;
    }
    // The payload may come from any program: it is read as data only (the
    // node field is read past and never used), every field is checked, and a
    // damaged payload stops at the first entry that cannot be read whole.
    QByteArray payload = event->mimeData()->data(DRAG_FORMAT);
    QDataStream stream(&payload, QIODevice::ReadOnly);
    qint32 count = 0;
    stream >> count;
    int added = 0;
    if (stream.status() == QDataStream::Ok && count > 0) {
        // A count of 10000 reads the first 4096 entries and leaves the rest; a count of zero or
        // below adds nothing.
        const int entries = qMin<qint32>(count, MAX_DROPPED);
        for (int i = 0; i < entries; ++i) {
            QString path;
            QString address;
            QString type;
            QVariant node;
            QString fileName;
            stream >> path >> address >> type >> node >> fileName;
            // After a failed read the start of the next entry is unknown, so the loop ends. An
            // entry refused further down was read whole, and there the loop can go on.
            if (stream.status() != QDataStream::Ok) {
                Logger::logWarning(QString("[WatchWindow] Drop payload damaged at entry %1; the rest is ignored").arg(i));
                break;
            }
            if (address.isEmpty()) continue;
            quint32 parsed = 0;
            if (path.trimmed().isEmpty() || !plausibleText(path) || !plausibleText(type)
                || !writecodec::parseAddress(address, &parsed)) {
                Logger::logWarning(QString("[WatchWindow] Drop entry %1 refused: not a variable").arg(i));
                continue;
            }
            // Known to the registry by its ELF file, the row is read and
            // written by the ELF's facts (size, type, bit field), not as four
            // bytes of an unknown type.
            SuperVarNode* registered = nullptr;
            // Registration must come before addVariable, which looks the path up in the registry
            // and takes size, pointer and complex flags from there.
            ensureRegistered(path, fileName, &registered);
            addVariable(path, address, type, Qt::blue, QString(), 0, QString());
            ++added;
        }
    }
    if (added > 0) Logger::logInfo(QString("[WatchWindow] Added %1 variables via drag & drop").arg(added));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Offers list commands when nothing is selected, and otherwise commands for the selected rows.
// Entries that need the target are disabled while there is no link or DAQ runs, as judged when the
// menu opens.
void WatchWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QList<QTreeWidgetItem*> topLevel;
    QList<QTreeWidgetItem*> members;
    // Top-level rows come before members in the joined list. The order matters, since the first id
    // supplies the starting values of the fixed-point dialog.
    for (QTreeWidgetItem* row : m_variableTree->selectedItems())
        (m_variableItems.contains(row) ? topLevel : members) << row;
    XcpMasterWrapper* xcp = session();
    const bool linkUsable = xcp && xcp->isConnected() && !xcp->isDaqRunning();
    QMenu menu(this);
    if (topLevel.isEmpty() && members.isEmpty()) {
        menu.addAction(QIcon(":/res/save.png"), "保存当前变量为配置", this, &WatchWindow::onSaveCurrentConfig);
        menu.addAction(QIcon(":/res/open.png"), "加载配置...", this, &WatchWindow::onLoadConfig);
        menu.addSeparator();
        menu.addAction(QIcon(":/res/export.png"), "导出变量列表...", this, &WatchWindow::onExportVariables);
        menu.addAction(QIcon(":/res/import.png"), "导入变量列表...", this, &WatchWindow::onImportVariables);
        if (!m_variableItems.isEmpty()) {
            menu.addSeparator();
            QAction* all = menu.addAction(QIcon(":/res/target.png"), "获取全部地址", this,
                                          &WatchWindow::onResolveAllAddresses);
            all->setEnabled(linkUsable);
        }
    } else {
        const QList<QTreeWidgetItem*> items = topLevel + members;
        // The menu's handlers run after it closed: they get ids, not rows.
        QStringList ids;
        for (QTreeWidgetItem* row : items) ids << rowId(row);
        // Looks the rows up when an entry is chosen; ids whose row has gone are left out, so the
        // handlers may receive an empty list.
        auto rowsOf = [this, ids]() {
            QList<QTreeWidgetItem*> rows;
            for (const QString& id : ids)
                if (QTreeWidgetItem* row = findRow(id)) rows << row;
            return rows;
        };
        const int n = items.size();
        QAction* address = menu.addAction(QIcon(":/res/target.png"),
                                          n == 1 ? QString("获取地址") : QString("获取地址 (%1个)").arg(n));
        address->setEnabled(linkUsable);
        connect(address, &QAction::triggered, this, [this, rowsOf]() { onGetVariableAddress(rowsOf()); });
        // One selected row whose variable does not qualify hides the entry for the whole
        // selection.
        bool allQualify = true;
        for (const QString& id : ids)
            allQualify = allQualify && isIqApplicableType(SuperVarManager::instance()->getVar(id));
        if (allQualify) {
            menu.addSeparator();
            QAction* iq = menu.addAction(n == 1 ? QString("配置IQ格式") : QString("批量配置IQ格式"));
            connect(iq, &QAction::triggered, this, [this, rowsOf]() { onConfigureIqFormat(rowsOf()); });
        }
        menu.addSeparator();
    }
    menu.exec(event->globalPos());
}

// Works on ids gathered before the dialog opens, because its event loop can delete the rows in
// items; afterwards only the list's length is used.
void WatchWindow::onConfigureIqFormat(const QList<QTreeWidgetItem*>& items)
{
    if (items.isEmpty()) return;
    QStringList ids;
    for (QTreeWidgetItem* row : items) ids << rowId(row);
    SuperVarManager* registry = SuperVarManager::instance();
    const QString firstId = ids.first();
    SuperVarNode* first = registry->getVar(firstId);
    if (!first) {
        Logger::logWarning(QString("[WatchWindow] Cannot configure IQ: variable not found: %1").arg(firstId));
        return;
    }
    // The dialog starts from the first variable's present setting, and an unknown size of 0 is
    // presented as four bytes.
    IqFormatDialog dialog(firstId, first->xcpItem.size ? first->xcpItem.size : 4, first->iqFormat, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const IqFormatConfig config = dialog.getConfig();
    // Each variable is fetched anew after the dialog; one that has gone or no longer qualifies is
    // passed over.
    for (const QString& id : ids) {
        SuperVarNode* var = registry->getVar(id);
        if (var && isIqApplicableType(var)) registry->setIqFormat(id, config);
    }
    first = registry->getVar(firstId); // the dialog's event loop may have changed the registry
    // Only an enabled setting spreads to variables of the same type. Switching the format off
    // touches the selected rows alone.
    if (first && dialog.applyToSameType() && config.enabled) {
        const QString baseType = first->getBaseTypeName();
        const int size = first->xcpItem.size;
        for (SuperVarNode* var : registry->getProjectVars(m_projectName)) {
            if (!var || var->varId == firstId) continue;
            // Type name and size must both agree, so a setting made for a 4-byte variable does not
            // reach a 2-byte one.
            if (var->getBaseTypeName() == baseType && var->xcpItem.size == size && isIqApplicableType(var))
                registry->setIqFormat(var->varId, config);
        }
    }
    saveWatchVariablesToProject();
    Logger::logInfo(QString("[WatchWindow] IQ format configured for %1 variables").arg(items.size()));
}
