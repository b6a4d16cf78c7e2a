/*
 * Packs dragged variables into a byte array and unpacks them again, with QDataStream on both
 * sides. encode and decode must agree field by field: a 32-bit count, then path, address, type, an
 * empty node field and the ELF file for each variable. decode hands out its list only after the
 * whole payload has been read and checked, while fromItem gathers the same fields from a tree
 * item.
 */
#include "explorer/VariableDragPayload.h"

#include "explorer/NodeTypeHelper.h"

#include <QDataStream>
#include <QIODevice>
#include <QStandardItem>
#include <QVariant>

const char* const ExplorerMime::TREE_ITEMS = "application/x-resourceexplorer-items";
const char* const ExplorerMime::VARIABLES = "application/x-kelta-variables";

namespace {
// Four texts of at least their 4-byte length each, and the empty node field
// (a 32-bit type id and a null flag).
const int MIN_ENTRY_BYTES = 4 * 4 + 5;
// The type id an invalid QVariant is written with, which is what encode puts in the node field.
const quint32 NO_TYPE = 0;
} // namespace

QByteArray VariableDragPayload::encode(const QList<DraggedVariable>& variables)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(variables.size());
    // The empty QVariant holds the node field's place, so no pointer travels in the payload;
    // dropping it would shift the fields that decode reads.
    for (const DraggedVariable& variable : variables)
        stream << variable.path << variable.address << variable.type << QVariant() << variable.elfFile;
    return bytes;
}

bool VariableDragPayload::decode(const QByteArray& bytes, QList<DraggedVariable>* out)
{
    QDataStream stream(bytes);
    qint32 count = -1;
    stream >> count;
    // Bounds the count before reserve uses it. With 46 bytes, (46 - 4) / 21 allows 2 entries, so a
    // count of 3 fails here.
    if (stream.status() != QDataStream::Ok || count < 0 || count > (bytes.size() - 4) / MIN_ENTRY_BYTES) return false;
    QList<DraggedVariable> variables;
    variables.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        DraggedVariable variable;
        quint32 nodeType = NO_TYPE;
        qint8 nodeIsNull = 0;
        stream >> variable.path >> variable.address >> variable.type >> nodeType >> nodeIsNull;
        // Another type id would be followed by a value this reader cannot step over.
        if (stream.status() != QDataStream::Ok || nodeType != NO_TYPE) return false;
        stream >> variable.elfFile;
        if (stream.status() != QDataStream::Ok) return false;
        variables.append(variable);
    }
    // Bytes left over mean the count and the content disagree.
    if (!stream.atEnd()) return false;
    // A null out just checks the payload; on failure out keeps its old content.
    if (out) *out = variables;
    return true;
}

// An item of another kind gives an empty variable. The type text comes from the State role, where
// setVariableData puts it, and an empty path falls back to the id.
DraggedVariable VariableDragPayload::fromItem(const QStandardItem* item)
{
    DraggedVariable variable;
    if (!NodeTypeHelper::isVariable(item) && !NodeTypeHelper::isWatchVariableItem(item)) return variable;
    variable.path = item->data(ItemRole::Path).toString();
    if (variable.path.isEmpty()) variable.path = item->data(ItemRole::Id).toString();
    variable.address = item->data(ItemRole::Address).toString();
    variable.type = item->data(ItemRole::State).toString();
    variable.elfFile = item->data(ItemRole::ElfFile).toString();
    return variable;
}
