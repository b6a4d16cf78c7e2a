#pragma once

#include "explorer/NodeType.h"

#include <QString>
#include <QVariantMap>

class QStandardItem;
class SuperVarNode;
struct _TVarNode;

// The data roles of variable nodes. Static only.
//
// Two roles hold in-process pointers: the symbol-tree node (ItemRole::VarNode),
// valid only while its ELF file stays parsed (the explorer clears it before
// a parse goes), and the registered variable (ItemRole::SuperVar), which the
// registry may free; getSuperVarNodePtr answers only a variable that is still
// registered under the id stored beside it.
class VariableItemHelper {
public:
    static void setVariableData(QStandardItem* item, const QString& name, const QString& type, const QString& address,
                                quint64 size, const QString& fileName, bool isComplex, const QString& path);
    static void setVarNodePtr(QStandardItem* item, _TVarNode* node);
    static void setSuperVarNodePtr(QStandardItem* item, void* node);
    static void clearVarNodePtr(QStandardItem* item);
    static void clearSuperVarNodePtr(QStandardItem* item);
    static _TVarNode* getVarNodePtr(const QStandardItem* item);
    static SuperVarNode* getSuperVarNodePtr(const QStandardItem* item);

    static QStandardItem* createVariableItem(_TVarNode* node, const QString& fileName, NodeType type);
    static QStandardItem* createVariableItem(const QVariantMap& data, NodeType type, void* node);
    static void extractVariableData(const QVariantMap& data, QString& name, QString& type, QString& address,
                                    quint64& size, QString& fileName, bool& isComplex, QString& path);
    static bool isVariableNode(const QStandardItem* item);
    static QString getDisplayName(const QString& name, const QString& path);

    // An address text as "0x" and at least 8 lower-case hexadecimal digits:
    // "0x"/"0X" texts read as hexadecimal, others by the C rules (leading 0
    // octal, else decimal); a text that does not read stays as it is.
    static QString normalizeAddress(const QString& text);

    static const char* const PLACEHOLDER_TEXT; // "加载中..."
    // Gives an item exactly one child, the lazy-load placeholder.
    static void setPlaceholderChild(QStandardItem* item);
};
