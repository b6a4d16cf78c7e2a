#include "a2ldialogs/ElfVariableReader.h"

#include "elfreader/elfreader.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

namespace {

constexpr uint16_t TAG_ENUMERATION = 4;
// Deeper nesting than this is a damaged dump, not a firmware's data.
constexpr int MAX_DEPTH = 32;

bool isAggregate(const _TTypeNode* type)
{
    return type->tag == DW_TAG_VALUE_ARRAY || type->tag == DW_TAG_VALUE_STRUCT || type->tag == DW_TAG_VALUE_UNION;
}

// A member entry of a bit-field carries its width and position in `off`.
bool isBitField(const _TVarNode* node) { return node->type && node->name == node->type->name && node->type->off != 0; }

// The C base type behind typedefs, qualifiers and a member's own entry:
// "iq24_t" gives "int", a member of type real32_t gives "float".
QString baseTypeName(const _TVarNode* node)
{
    const _TTypeNode* type = node->type;
    for (int steps = 0; type->ref && steps < MAX_DEPTH; ++steps) type = type->ref;
    const QString name = QString::fromLatin1(type->name ? type->name : "");
    if (type->tag == TAG_ENUMERATION) return name.isEmpty() ? QStringLiteral("enum") : QStringLiteral("enum ") + name;
    return name.isEmpty() ? QString::fromLatin1(dw_var_get_type_name(node)) : name;
}

void collect(QList<_TVarNode*>& chain, int depth, QList<TElfVariableInfo>* out)
{
    _TVarNode* node = chain.last();
    const _TTypeNode* type = node->type;
    if (!type || type->tag == DW_TAG_VALUE_POINTER || isBitField(node)) return;
    if (isAggregate(type)) {
        if (depth >= MAX_DEPTH || !dw_var_expand_var_node(node)) return;
        for (_TVarNode* child = node->child; child; child = child->sibling) {
            chain.append(child);
            collect(chain, depth + 1, out);
            chain.removeLast();
        }
        return;
    }
    if (node->size == 0) return;
    TElfVariableInfo info;
    info.name = SuperVarManager::instance()->buildVarId(chain);
    info.type = baseTypeName(node);
    info.address = node->addr;
    info.size = node->size;
    out->append(info);
}

} // namespace

bool elfvariables::read(const QString& elfPath, QList<TElfVariableInfo>* variables, QString* error)
{
    variables->clear();
    ElfParserWrapper parser;
    if (!parser.parseFile(elfPath) || !parser.getDwarfInfo()) {
        if (error) *error = QStringLiteral("无法解析ELF文件: %1").arg(elfPath);
        return false;
    }
    // The index gives the globals in the order the firmware declares them.
    GlobalVariableManager index;
    index.buildGlobalVariableIndex(elfPath, parser.getDwarfInfo());
    for (const GlobalVariableInfo& global : index.getAllGlobalVariables(elfPath)) {
        if (!global.node) continue;
        QList<_TVarNode*> chain{global.node};
        collect(chain, 0, variables);
    }
    index.clearFileIndex(elfPath);
    return true;
}
