/*
 * Stores a variable's description and its node pointers in the data roles of a tree item, and
 * reads them back. Both createVariableItem forms go through setVariableData, so the items share
 * one role layout. The two kinds of pointer differ on reading: a SuperVarNode is checked against
 * the registry, while a _TVarNode is returned as stored.
 */
#include "explorer/VariableItemHelper.h"

#include "explorer/NodeTypeHelper.h"
#include "xcp/SuperVarManager.h"
#include "elfreader/elfreader.h"

#include <QStandardItem>

const char* const VariableItemHelper::PLACEHOLDER_TEXT = "加载中...";

namespace {

// Null for a missing item and for a role that is unset, cleared or holds another type, so callers
// have one case to test.
void* pointerIn(const QStandardItem* item, int role)
{
    if (!item) return nullptr;
    const QVariant value = item->data(role);
    return value.userType() == QMetaType::VoidStar ? value.value<void*>() : nullptr;
}

} // namespace

// Writes the descriptive roles but leaves the node pointers alone. An empty path is replaced by
// the name, so Path is empty only when the name is too.
void VariableItemHelper::setVariableData(QStandardItem* item, const QString& name, const QString& type,
                                         const QString& address, quint64 size, const QString& fileName,
                                         bool isComplex, const QString& path)
{
    if (!item) return;
    item->setData(name, ItemRole::Id);
    item->setData(type, ItemRole::State);
    item->setData(address, ItemRole::Address);
    item->setData(QVariant::fromValue<quint64>(size), ItemRole::Size);
    item->setData(isComplex, ItemRole::Complex);
    item->setData(fileName, ItemRole::ElfFile);
    item->setData(path.isEmpty() ? name : path, ItemRole::Path);
}

// A null node is ignored and does not erase the pointer already stored; clearVarNodePtr does that.
void VariableItemHelper::setVarNodePtr(QStandardItem* item, _TVarNode* node)
{
    if (!item || !node) return;
    item->setData(QVariant::fromValue(static_cast<void*>(node)), ItemRole::VarNode);
}

// The node must be a live SuperVarNode, because its varId is read here. The id is stored beside
// the pointer so that getSuperVarNodePtr can check it later.
void VariableItemHelper::setSuperVarNodePtr(QStandardItem* item, void* node)
{
    if (!item || !node) return;
    item->setData(QVariant::fromValue(node), ItemRole::SuperVar);
    item->setData(static_cast<SuperVarNode*>(node)->varId, ItemRole::SuperVarId);
}

void VariableItemHelper::clearVarNodePtr(QStandardItem* item)
{
    if (item) item->setData(QVariant(), ItemRole::VarNode);
}

// Clears both roles together, since the pointer and the id only make sense as a pair.
void VariableItemHelper::clearSuperVarNodePtr(QStandardItem* item)
{
    if (!item) return;
    item->setData(QVariant(), ItemRole::SuperVar);
    item->setData(QVariant(), ItemRole::SuperVarId);
}

// No check that the node still exists: the caller must know that its owner has not freed it.
_TVarNode* VariableItemHelper::getVarNodePtr(const QStandardItem* item)
{
    return static_cast<_TVarNode*>(pointerIn(item, ItemRole::VarNode));
}

SuperVarNode* VariableItemHelper::getSuperVarNodePtr(const QStandardItem* item)
{
    void* stored = pointerIn(item, ItemRole::SuperVar);
    if (!stored) return nullptr;
    // Compared, never dereferenced: the registry may have freed what is stored.
    SuperVarNode* registered = SuperVarManager::instance()->getVar(item->data(ItemRole::SuperVarId).toString());
    return registered == stored ? registered : nullptr;
}

// Makes an item from a bare node, named after its address: addr 0x20000010 gives "var_20000010".
// Type and address stay at "unknown" and "0x0", and the new item has no parent, so it belongs to
// the caller until it is inserted. A null node gives null.
QStandardItem* VariableItemHelper::createVariableItem(_TVarNode* node, const QString& fileName, NodeType type)
{
    if (!node) return nullptr;
    const QString name = QString("var_%1").arg(quintptr(node->addr), 0, 16);
    auto* item = new QStandardItem(name);
    setVariableData(item, name, "unknown", "0x0", 0, fileName, false, QString());
    setVarNodePtr(item, node);
    NodeTypeHelper::setNodeType(item, type);
    NodeTypeHelper::setIconByType(item, type);
    item->setData(true, ItemRole::IsVariable);
    return item;
}

// Makes an item from a map of named values; missing keys become empty text, 0 or false. The shown
// text is the path, or the name where there is none. A non-null node must point to a _TVarNode, as
// it is cast without a check.
QStandardItem* VariableItemHelper::createVariableItem(const QVariantMap& data, NodeType type, void* node)
{
    QString name, typeName, address, fileName, path;
    quint64 size = 0;
    bool isComplex = false;
    extractVariableData(data, name, typeName, address, size, fileName, isComplex, path);
    auto* item = new QStandardItem(path.isEmpty() ? name : path);
    setVariableData(item, name, typeName, address, size, fileName, isComplex, path);
    if (node) setVarNodePtr(item, static_cast<_TVarNode*>(node));
    NodeTypeHelper::setNodeType(item, type);
    NodeTypeHelper::setIconByType(item, type);
    item->setData(true, ItemRole::IsVariable);
    if (isComplex && item->rowCount() == 0) item->appendRow(new QStandardItem(QString::fromUtf8(PLACEHOLDER_TEXT)));
    return item;
}

void VariableItemHelper::extractVariableData(const QVariantMap& data, QString& name, QString& type, QString& address,
                                             quint64& size, QString& fileName, bool& isComplex, QString& path)
{
    name = data.value("name").toString();
    type = data.value("type").toString();
    fileName = data.value("fileName").toString();
    path = data.value("path").toString();
    size = data.value("size").toULongLong();
    isComplex = data.value("isComplex").toBool();
    // Normalized here, so items built from a map show addresses in one form whatever the source
    // wrote.
    address = normalizeAddress(data.value("address").toString());
}

bool VariableItemHelper::isVariableNode(const QStandardItem* item) { return NodeTypeHelper::isVariable(item); }

QString VariableItemHelper::getDisplayName(const QString& name, const QString& path)
{
    return path.isEmpty() ? name : path;
}

// Brings an address to "0x" and at least eight digits: "0x1A" and the decimal "26" both give
// "0x0000001a". Without "0x", base 0 applies, so a leading zero means octal and "010" gives
// "0x00000008". Text that is no number, a bare "0x" included, comes back unchanged, and longer
// addresses are not cut.
QString VariableItemHelper::normalizeAddress(const QString& text)
{
    bool ok = false;
    quint64 value = 0;
    if (text.startsWith("0x", Qt::CaseInsensitive)) {
        const QString digits = text.mid(2);
        value = digits.isEmpty() ? 0 : digits.toULongLong(&ok, 16);
    } else {
        value = text.toULongLong(&ok, 0);
    }
    return ok ? QString("0x%1").arg(value, 8, 16, QChar('0')) : text;
}

// Replaces whatever children there are, so the item ends up with exactly one row, the placeholder.
void VariableItemHelper::setPlaceholderChild(QStandardItem* item)
{
    if (!item) return;
    if (item->rowCount() > 0) item->removeRows(0, item->rowCount());
    item->appendRow(new QStandardItem(QString::fromUtf8(PLACEHOLDER_TEXT)));
}
