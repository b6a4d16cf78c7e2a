#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QStandardItem;

// The drag formats of the resource tree.
namespace ExplorerMime {
// Tree nodes moved inside the tree: meaningful to the dragging view only.
extern const char* const TREE_ITEMS;  // "application/x-resourceexplorer-items"
// Variables dragged into the watch window.
extern const char* const VARIABLES;   // "application/x-kelta-variables"
} // namespace ExplorerMime

// One variable of the "application/x-kelta-variables" payload: plain data
// from which the receiver finds the variable again (its ELF file and path).
struct DraggedVariable {
    QString path;
    QString address;
    QString type;
    QString elfFile;

    bool operator==(const DraggedVariable& other) const
    {
        return path == other.path && address == other.address && type == other.type && elfFile == other.elfFile;
    }
};

// The variable payload: a big-endian QDataStream (version 19) of a 32-bit
// count, then per entry the path, address and type texts, a node field and
// the ELF file text. The node field is always an empty QVariant: a pointer
// means nothing outside the process that wrote it, and nothing a drag
// carries is ever taken as one.
class VariableDragPayload {
public:
    static QByteArray encode(const QList<DraggedVariable>& variables);
    // False, with `out` untouched, for bytes that are not exactly such a
    // payload: truncated, trailing bytes, an impossible count, or a node
    // field that holds anything at all.
    static bool decode(const QByteArray& bytes, QList<DraggedVariable>* out);
    // What a tree item contributes; items that are no variables give empty texts.
    static DraggedVariable fromItem(const QStandardItem* item);
};
