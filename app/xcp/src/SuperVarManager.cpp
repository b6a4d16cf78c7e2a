/*
 * Keeps a registry of ELF variables under text ids such as "s.a[2]", each with its DWARF node
 * chain, static address, value encoding and project membership. Registration runs through
 * addSuperVariable into fillFromChain, which derives an entry's data from its chain. For a reload,
 * markVarsInvalidForElfFile drops the old nodes, restoreVarsForElfFile finds the ids again in the
 * new tree, and removeUnrestoredVarsForElfFile deletes what is left, in that order. m_vars owns
 * the entries, while m_nodeToVarId maps raw leaf pointers back to ids and must change together
 * with leafNode. Format changes reach readers through publishFormats.
 */
#include "xcp/SuperVarManager.h"

#include "xcp/GlobalVariableManager.h"
#include "foundation/Logger.h"
#include "xcp/VariablePathParser.h"
#include "elfreader/elfreader.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
const int TAG_ARRAY = DW_TAG_VALUE_ARRAY;
const int TAG_POINTER = DW_TAG_VALUE_POINTER;
const int TAG_STRUCT = DW_TAG_VALUE_STRUCT;
const int TAG_UNION = DW_TAG_VALUE_UNION;

QString utf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Expects lower-case text. "unsigned int" matches because it contains a sign word, while
// "uint32_t" does not match, so the search in getBaseTypeName goes on past such a typedef.
bool isBaseTypeWord(const QString& lower)
{
    static const QStringList words = {"float", "double", "long double", "int", "short", "long",
                                      "long long", "char", "void", "bool", "_bool"};
    return words.contains(lower) || lower.contains("unsigned") || lower.contains("signed");
}

// Last resort of getBaseTypeName when no type entry offers a usable name: the size alone picks an
// unsigned integer.
QString sizeFallback(int size)
{
    switch (size) {
    case 1: return "unsigned char";
    case 2: return "unsigned short";
    case 4: return "unsigned int";
    case 8: return "unsigned long long";
    default: return "unknown";
    }
}

QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')); }
} // namespace

// ---- SuperVarNode ----------------------------------------------------------

QString SuperVarNode::getTypeName() const
{
    // The library is asked only while the node is live; after invalidation the name stored by
    // fillFromChain answers instead.
    if (isValid && leafNode) return utf8(dw_var_get_type_name(leafNode));
    return typeName.isEmpty() ? QStringLiteral("unknown") : typeName;
}

// Follows the type's ref links until a basic C type word turns up. For u16 -> uint16_t -> unsigned
// short, all 2 bytes, the result is "unsigned short". Without such a word the deepest name of
// fitting size is returned, and failing that a name made from the size.
QString SuperVarNode::getBaseTypeName() const
{
    const QString fallback = typeName.isEmpty() ? QStringLiteral("unknown") : typeName;
    if (!isValid || !leafNode || !leafNode->type) return fallback;
    const _TTypeNode* type = leafNode->type;
    const int size = type->size;
    const _TTypeNode* entry = type;
    // A node made from a member entry shares the entry's name: its type is what the entry refers to.
    if (leafNode->name && leafNode->name == type->name) entry = type->ref;
    QString candidate;
    // The limit of 16 entries ends the walk even if the ref links form a loop.
    for (int looked = 0; entry && looked < 16; ++looked, entry = entry->ref) {
        // An entry of another size must not name this variable: a 4-byte entry cannot describe a
        // 40-byte one. Size 0 says nothing either way, so such an entry is let through.
        if (!entry->name || (entry->size != size && entry->size != 0)) continue;
        const QString entryName = utf8(entry->name);
        if (isBaseTypeWord(entryName.toLower())) return entryName;
        candidate = entryName;
    }
    return candidate.isEmpty() ? sizeFallback(size) : candidate;
}

// Uses the live type tag while there is one and the stored typeTag otherwise, so an invalidated
// variable keeps its classification.
bool SuperVarNode::isComplex() const
{
    const int tag = (isValid && leafNode && leafNode->type) ? leafNode->type->tag : typeTag;
    return tag == TAG_ARRAY || tag == TAG_POINTER || tag == TAG_STRUCT || tag == TAG_UNION;
}

bool SuperVarNode::isPointer() const
{
    if (isValid && leafNode && leafNode->type) return leafNode->type->ptr != 0 || leafNode->type->tag == TAG_POINTER;
    return typeTag == TAG_POINTER;
}

bool SuperVarNode::isPointerPath() const
{
    if (!isValid) return false;
    // The leaf is left out on purpose: a pointer variable p has a fixed address itself, and only
    // something reached through it, such as p->x, is a pointer path.
    for (int i = 0; i + 1 < nodePath.size(); ++i) {
        const _TVarNode* node = nodePath[i];
        if (node && node->type && node->type->tag == TAG_POINTER) return true;
    }
    return false;
}

// Works on words in the name, so the order of the tests decides. "unsigned char" contains "signed"
// and "char" as well, and gets the right answer only because "unsigned" is tested first.
ValueEncoding valueEncodingOf(const QString& baseTypeName, int size)
{
    const QString lower = baseTypeName.toLower();
    // Name and size must both fit before bytes are read as floating point.
    if ((lower == "float" && size == 4) || ((lower == "double" || lower == "long double") && size == 8))
        return ValueEncoding::Float;
    if (lower.contains("unsigned") || lower.contains("bool")) return ValueEncoding::Unsigned;
    // Has to come before the test for "int" below, which would also match "uint16_t" and make it
    // signed.
    if (QRegularExpression("^u(int)?[0-9]").match(lower).hasMatch()) return ValueEncoding::Unsigned; // uint16_t, u8
    if (lower.contains("signed")) return ValueEncoding::Signed;
    // Only the bare word gets here, since "signed char" and "unsigned char" have returned above.
    if (lower == "char") return PLAIN_CHAR_ENCODING;
    if (lower.contains("int") || lower.contains("short") || lower.contains("long") || lower.contains("char"))
        return ValueEncoding::Signed;
    return ValueEncoding::Unsigned;
}

// Clears both outputs before any check. fillFromChain ignores the result and relies on this: an
// ordinary variable ends with width 0, and values from an earlier ELF file do not linger.
bool bitFieldOf(const _TVarNode* node, quint8* offset, quint8* width)
{
    *offset = *width = 0;
    // Only a node made from a member entry shares the entry's name.
    if (!node || !node->type || !node->name || node->name != node->type->name || node->type->off == 0)
        return false;
    // The low byte of off is the start bit and the bits above it are the width: 0x0503 means 5
    // bits starting at bit 3.
    const quint32 bits = node->type->off >> 8;
    const quint32 position = node->type->off & 0xFF;
    // The field must lie within its storage unit. In a 1-byte node, start 3 with width 5 just fits
    // (8 bits), while width 6 would need 9 and is refused.
    if (bits == 0 || bits > 64 || position + bits > quint32(node->size) * 8) return false;
    *offset = quint8(position);
    *width = quint8(bits);
    return true;
}

QString baseTypeNameOf(const QString& varId, const QString& typeText)
{
    // The registry's type is preferred only while the variable is valid; an empty, unknown or
    // invalidated id falls back to the caller's text.
    const SuperVarNode* var = varId.isEmpty() ? nullptr : SuperVarManager::instance()->getVar(varId);
    return var && var->isValid ? var->getBaseTypeName() : typeText;
}

// ---- SuperVarManager ---------------------------------------------------------

SuperVarManager* SuperVarManager::instance()
{
    // The object is never deleted, so it stays usable until the process ends.
    static SuperVarManager* manager = new SuperVarManager();
    return manager;
}

SuperVarManager::~SuperVarManager() = default;

// The pointer is borrowed: the registry owns the node, and removeVar or clear ends that ownership.
// Refilling an entry keeps the same object.
SuperVarNode* SuperVarManager::getVar(const QString& varId) const
{
    const auto it = m_vars.constFind(varId);
    return it == m_vars.constEnd() ? nullptr : it->get();
}

SuperVarNode* SuperVarManager::getVarByNode(_TVarNode* node) const
{
    const auto it = m_nodeToVarId.constFind(node);
    return it == m_nodeToVarId.constEnd() ? nullptr : getVar(*it);
}

// Expects a non-empty chain with a non-null last node, which callers ensure. It rewrites what
// comes from the DWARF tree and leaves varId, elfFile, the IQ format and the parent link alone, so
// a restored variable keeps its settings.
void SuperVarManager::fillFromChain(SuperVarNode& var, const QList<_TVarNode*>& nodes)
{
    _TVarNode* leaf = nodes.last();
    var.leafNode = leaf;
    var.nodePath = nodes;
    var.xcpItem.userPtr = leaf;
    var.xcpItem.size = leaf->size;
    // Is 0 when the chain passes through a pointer; the entry is still valid, only without a
    // static address.
    var.xcpItem.address = calcStaticAddr(nodes);
    // isComplex and getBaseTypeName below read the live node only if isValid and leafNode are set,
    // so both have to be assigned before the encoding is worked out.
    var.isValid = true;
    var.name = utf8(leaf->name);
    const QString typeName = utf8(dw_var_get_type_name(leaf));
    var.typeName = typeName.isEmpty() ? QStringLiteral("unknown") : typeName;
    if (leaf->type) var.typeTag = leaf->type->tag;
    // Aggregates have no numeric reading of their own; their bytes are shown unsigned.
    var.encoding = var.isComplex() ? ValueEncoding::Unsigned : valueEncodingOf(var.getBaseTypeName(), leaf->size);
    bitFieldOf(leaf, &var.bitOffset, &var.bitSize);
    // Adds the new key only. A caller that replaces an old leaf has to remove the old key itself.
    m_nodeToVarId.insert(leaf, var.varId);
}

// A leaf already registered returns its entry, a known id with another leaf is refilled in place,
// and anything else becomes a new entry. Null comes back for an empty id, an empty chain or a null
// leaf.
SuperVarNode* SuperVarManager::addSuperVariable(const QString& varId, const QList<_TVarNode*>& nodes,
                                                const QString& elfFile)
{
    if (varId.isEmpty() || nodes.isEmpty()) {
        Logger::logWarning("[SuperVarManager] addSuperVariable: empty varId or path");
        return nullptr;
    }
    _TVarNode* leaf = nodes.last();
    if (!leaf) {
        Logger::logWarning("[SuperVarManager] addSuperVariable: null leaf node");
        return nullptr;
    }
    // One node gets one entry. The entry found may carry another id than the one asked for, so
    // callers should go on with the returned varId.
    if (SuperVarNode* existing = getVarByNode(leaf)) return existing;
    if (SuperVarNode* stale = getVar(varId)) {
        if (stale->leafNode == leaf) return stale;
        // The old key must go before fillFromChain overwrites leafNode; otherwise the index would
        // keep mapping the former node to this id.
        if (stale->leafNode) m_nodeToVarId.remove(stale->leafNode);
        stale->elfFile = elfFile;
        // Refilling the same object keeps pointers to it and its project membership good. The id
        // is not new, so varAdded is not emitted.
        fillFromChain(*stale, nodes);
        Logger::logInfo(QString("[SuperVarManager] Updated stale SuperVarNode: %1").arg(varId));
        publishFormats();
        return stale;
    }
    auto var = std::make_shared<SuperVarNode>();
    var->varId = varId;
    var->path = varId;
    var->elfFile = elfFile;
    fillFromChain(*var, nodes);
    m_vars.insert(varId, var);
    // Published before the signal, so that a slot reacting to varAdded already finds the format in
    // the table.
    publishFormats();
    emit varAdded(varId);
    return var.get();
}

SuperVarNode* SuperVarManager::addSuperVariable(const QList<_TVarNode*>& nodes, const QString& elfFile)
{
    if (nodes.isEmpty()) {
        Logger::logWarning("[SuperVarManager] addSuperVariable: empty path");
        return nullptr;
    }
    if (!nodes.last()) {
        Logger::logWarning("[SuperVarManager] addSuperVariable: null leaf node");
        return nullptr;
    }
    // Saves building an id for a node that is already known.
    if (SuperVarNode* existing = getVarByNode(nodes.last())) return existing;
    const QString varId = buildVarId(nodes);
    // Happens when no node in the chain contributes a name or an index.
    if (varId.isEmpty()) {
        Logger::logWarning("[SuperVarManager] addSuperVariable: failed to build varId");
        return nullptr;
    }
    return addSuperVariable(varId, nodes, elfFile);
}

SuperVarNode* SuperVarManager::addDerivedVariable(const QList<_TVarNode*>& nodes, const QString& elfFile,
                                                  const QString& parentVarId)
{
    if (nodes.isEmpty()) {
        Logger::logWarning("[SuperVarManager] addDerivedVariable: empty path");
        return nullptr;
    }
    SuperVarNode* var = addSuperVariable(nodes, elfFile);
    // The first parent stays: an entry already derived is returned unchanged, whatever parentVarId
    // says. An entry registered as a plain variable before is turned into a derived one here.
    if (!var || var->isDerived) return var;
    var->isDerived = true;
    var->parentVarId = parentVarId;
    m_derivedVars[parentVarId].insert(var->varId);
    emit derivedVarAdded(var->varId, parentVarId);
    return var;
}

// Makes sure an id typed or loaded as text has an entry. For "s.a[2]" the root "s" is looked up in
// the ELF file and the nodes below it are walked to the element. Null means that the id is empty,
// the file name or manager is missing, or the path does not resolve.
SuperVarNode* SuperVarManager::ensureVarRegistered(const QString& varId, const QString& elfFileName,
                                                   GlobalVariableManager* globalVarManager,
                                                   const QString& projectName)
{
    if (varId.isEmpty()) {
        Logger::logWarning("[SuperVarManager] ensureVarRegistered: empty varId");
        return nullptr;
    }
    // A known id returns before any project handling; projectName takes effect only on the paths
    // below.
    if (SuperVarNode* existing = getVar(varId)) return existing;
    if (elfFileName.isEmpty() || !globalVarManager) {
        Logger::logWarning(
            QString("[SuperVarManager] ensureVarRegistered: missing elfFileName or globalVarManager for '%1'").arg(varId));
        return nullptr;
    }
    const QString root = VariablePathParser::rootName(varId);
    _TVarNode* rootNode = globalVarManager->getVariableNodeByFileName(elfFileName, root);
    if (!rootNode) {
        Logger::logWarning(QString("[SuperVarManager] ensureVarRegistered: root var '%1' not found in ELF '%2'")
                               .arg(root, elfFileName));
        return nullptr;
    }
    const QList<_TVarNode*> chain = rebuildVarNodePath(varId, rootNode);
    if (chain.isEmpty()) {
        Logger::logWarning(QString("[SuperVarManager] ensureVarRegistered: failed to rebuild path for '%1'").arg(varId));
        return nullptr;
    }
    // A chain of one node is a global itself and joins the project's variables. Anything deeper is
    // derived from its root and goes into the separate registered set, which sends no
    // projectVarsChanged.
    if (chain.size() == 1) {
        SuperVarNode* var = addSuperVariable(chain, elfFileName);
        // Uses the entry's own id, because addSuperVariable may have returned one registered under
        // a different text.
        if (var && !projectName.isEmpty()) assignToProject(var->varId, projectName);
        return var;
    }
    SuperVarNode* var = addDerivedVariable(chain, elfFileName, root);
    if (var && !projectName.isEmpty()) registerVariable(var->varId, projectName);
    return var;
}

void SuperVarManager::assignToProject(const QString& varId, const QString& projectName)
{
    if (!m_vars.contains(varId)) {
        Logger::logWarning(QString("[SuperVarManager] assignToProject: var %1 not found").arg(varId));
        return;
    }
    // Creates the project's set on first use. The signal follows even if the id was already in it.
    m_projectVars[projectName].insert(varId);
    emit projectVarsChanged(projectName);
}

void SuperVarManager::removeFromProject(const QString& varId, const QString& projectName)
{
    auto it = m_projectVars.find(projectName);
    if (it == m_projectVars.end()) return;
    it->remove(varId);
    emit projectVarsChanged(projectName);
}

bool SuperVarManager::isVarInProject(const QString& varId, const QString& projectName) const
{
    return m_projectVars.value(projectName).contains(varId);
}

QSet<QString> SuperVarManager::getProjectVarIds(const QString& projectName) const
{
    return m_projectVars.value(projectName);
}

QSet<QString> SuperVarManager::getRegisteredVarIds(const QString& projectName) const
{
    return m_registeredVars.value(projectName);
}

QList<SuperVarNode*> SuperVarManager::getProjectVars(const QString& projectName) const
{
    QList<SuperVarNode*> vars;
    for (const QString& id : m_projectVars.value(projectName)) {
        // Ids without an entry are skipped, so the list can be shorter than the id set. Its order
        // is that of a hash set and must not be relied on.
        if (SuperVarNode* var = getVar(id)) vars.append(var);
    }
    return vars;
}

void SuperVarManager::registerVariable(const QString& varId, const QString& projectName)
{
    if (!m_vars.contains(varId)) {
        Logger::logWarning(QString("[SuperVarManager] registerVariable: var %1 not found").arg(varId));
        return;
    }
    m_registeredVars[projectName].insert(varId);
}

bool SuperVarManager::setIqFormat(const QString& varId, const IqFormatConfig& config)
{
    SuperVarNode* var = getVar(varId);
    if (!var) return false;
    var->iqFormat = config;
    // The IQ format is part of the published table, so readers see the change only after this.
    publishFormats();
    return true;
}

// Walks from the root down, letting the library work out each child's address from its parent. For
// s.a[2] it takes s, then a from s, then the element from a. It writes addr in the nodes as it
// goes. A result of 0 means no static address: an empty chain, a null node, a library error or a
// pointer on the way.
quint32 SuperVarManager::calcStaticAddr(const QList<_TVarNode*>& nodes)
{
    if (nodes.isEmpty() || !nodes.first()) return 0;
    quint32 address = nodes.first()->addr;
    for (int i = 1; i < nodes.size(); ++i) {
        _TVarNode* parent = nodes[i - 1];
        _TVarNode* node = nodes[i];
        if (!node || !parent) return 0;
        // Where a pointer leads is known only on the running target. Only parents are tested, so a
        // pointer at the end of the chain still gets its own address.
        if (parent->type && parent->type->tag == TAG_POINTER) return 0; // not static behind a pointer
        parent->addr = address;
        if (dw_var_get_sub_var_address(parent, node) != 0) return 0;
        address = node->addr;
    }
    return address;
}

// Needs a correct addr in the node passed in, since each child is computed from its parent before
// its own children are visited. Only children already present in the tree are updated.
void SuperVarManager::refreshExpandedAddresses(_TVarNode* node)
{
    if (!node) return;
    for (_TVarNode* child = node->child; child; child = child->sibling) {
        const int result = dw_var_get_sub_var_address(node, child);
        if (result != 0) {
            const QString name = child->name && *child->name ? QString::fromLatin1(child->name) : QString("unnamed");
            Logger::logWarning(QString("[SuperVarManager] refreshExpandedAddresses: failed for '%1', result=%2")
                                   .arg(name)
                                   .arg(result));
            // Below a child without an address nothing can be computed, so its subtree is left out
            // and the next sibling goes on.
            continue;
        }
        refreshExpandedAddresses(child);
    }
}

// Returns text such as "0x20000010", or an empty string if there is no static address. An address
// already stored is used without a lookup, and an id that has no entry can still be resolved
// through the manager.
QString SuperVarManager::resolveStaticAddress(const QString& varId, const QString& elfFileName,
                                              GlobalVariableManager* globalVarManager)
{
    if (varId.isEmpty()) return QString();
    SuperVarNode* var = getVar(varId);
    if (var && var->xcpItem.address != 0) return QString("0x%1").arg(var->xcpItem.address, 0, 16);
    if (!globalVarManager) {
        Logger::logWarning(
            QString("[SuperVarManager] resolveStaticAddress: globalVarManager is null, cannot resolve '%1'").arg(varId));
        return QString();
    }
    const QString root = VariablePathParser::rootName(varId);
    _TVarNode* rootNode = globalVarManager->getVariableNodeByFileName(elfFileName, root);
    if (!rootNode) {
        Logger::logDebug(QString("[SuperVarManager] resolveStaticAddress: root var '%1' not found in ELF '%2'")
                             .arg(root, elfFileName));
        return QString();
    }
    const QList<_TVarNode*> chain = rebuildVarNodePath(varId, rootNode);
    if (chain.isEmpty()) {
        Logger::logWarning(QString("[SuperVarManager] resolveStaticAddress: failed to rebuild path for '%1'").arg(varId));
        return QString();
    }
    const quint32 address = calcStaticAddr(chain);
    if (address == 0) {
        Logger::logDebug(QString("[SuperVarManager] resolveStaticAddress: calcStaticAddr returned 0 for '%1'").arg(varId));
        return QString();
    }
    // Stored so that the next call returns early and hasPendingAddresses stops counting this
    // variable. No addressResolved is emitted here.
    if (var) var->xcpItem.address = address;
    return QString("0x%1").arg(address, 0, 16);
}

bool SuperVarManager::hasPendingAddresses(const QString& projectName) const
{
    // Globals and derived variables are kept in different sets, so both are searched. Address 0
    // stands for unresolved, which includes a variable behind a pointer.
    for (const auto* sets : {&m_projectVars, &m_registeredVars}) {
        for (const QString& id : sets->value(projectName)) {
            const SuperVarNode* var = getVar(id);
            if (var && var->xcpItem.address == 0) return true;
        }
    }
    return false;
}

// Variables are looked up in loaded files by file name as well as by path,
// so a variable registered under another folder's path of the same file name
// may hold nodes of this file: it belongs to it too.
bool SuperVarManager::belongsTo(const SuperVarNode& var, const QString& elfFile) const
{
    return var.elfFile == elfFile || QFileInfo(var.elfFile).fileName() == QFileInfo(elfFile).fileName();
}

// Lets go of every pointer into the file's DWARF tree, so none is followed after the tree is
// replaced. The entries stay, with their id, address, type name, encoding and project membership,
// for restoreVarsForElfFile to fill again.
int SuperVarManager::markVarsInvalidForElfFile(const QString& elfFile)
{
    if (elfFile.isEmpty()) {
        Logger::logWarning("[SuperVarManager] markVarsInvalidForElfFile: elfFile is empty");
        return 0;
    }
    int count = 0;
    for (const auto& var : qAsConst(m_vars)) {
        if (!belongsTo(*var, elfFile)) continue;
        // The index is keyed by the leaf, so this must come before leafNode is set to null.
        if (var->leafNode) m_nodeToVarId.remove(var->leafNode);
        var->isValid = false;
        var->leafNode = nullptr;
        var->nodePath.clear();
        var->xcpItem.userPtr = nullptr;
        ++count;
    }
    Logger::logInfo(QString("[SuperVarManager] Marked %1 variables invalid for ELF file: %2").arg(count).arg(elfFile));
    return count;
}

int SuperVarManager::restoreVarsForElfFile(const QString& elfFile, _TDwarfInfo* dwarfInfo)
{
    if (elfFile.isEmpty() || !dwarfInfo || !dwarfInfo->pVarList) {
        Logger::logWarning(QString("[SuperVarManager] restoreVarsForElfFile: invalid params, elfFile=%1, dwarfInfo=%2")
                               .arg(elfFile, dwarfInfo ? "valid" : "null"));
        return 0;
    }
    // Indexes the new globals by name once, instead of searching the list for each variable. If a
    // name occurs twice, the later node replaces the earlier one.
    QHash<QString, _TVarNode*> globals;
    for (_TVarNode* node = dwarfInfo->pVarList; node; node = node->next) {
        if (node->name) globals.insert(utf8(node->name), node);
    }
    int count = 0;
    // Signals wait here until the loop is over, so a slot that adds or removes variables cannot
    // disturb the iteration.
    QList<QPair<QString, quint32>> resolved;
    for (const auto& var : qAsConst(m_vars)) {
        if (var->isValid || !belongsTo(*var, elfFile)) continue;
        const QString root = VariablePathParser::rootName(var->varId);
        _TVarNode* rootNode = globals.value(root);
        if (!rootNode) {
            Logger::logDebug(QString("[SuperVarManager] restoreVars: root var '%1' not found in new DWARF").arg(root));
            // The variable stays invalid, which is how removeUnrestoredVarsForElfFile recognises
            // it later.
            continue;
        }
        const QList<_TVarNode*> chain = rebuildVarNodePath(var->varId, rootNode);
        if (chain.isEmpty()) {
            Logger::logDebug(QString("[SuperVarManager] restoreVars: failed to rebuild path for '%1'").arg(var->varId));
            continue;
        }
        fillFromChain(*var, chain);
        resolved.append({var->varId, var->xcpItem.address});
        ++count;
    }
    // Formats go out before the addresses, as a type may have changed with the new file and a slot
    // could read at once.
    publishFormats();
    for (const auto& entry : resolved) emit addressResolved(entry.first, entry.second);
    Logger::logInfo(QString("[SuperVarManager] Restored %1 variables for ELF file: %2").arg(count).arg(elfFile));
    return count;
}

// Takes one variable out of every index. It neither publishes nor emits varRemoved; that is left
// to the caller, so that removing many costs one publish.
void SuperVarManager::removeVar(const QString& varId)
{
    // This shared copy keeps the node alive after m_vars lets go of it.
    const std::shared_ptr<SuperVarNode> var = m_vars.value(varId);
    if (!var) return;
    for (auto* sets : {&m_projectVars, &m_registeredVars}) {
        for (auto it = sets->begin(); it != sets->end(); ++it) it->remove(varId);
    }
    if (var->isDerived) {
        auto parent = m_derivedVars.find(var->parentVarId);
        if (parent != m_derivedVars.end()) {
            parent->remove(varId);
            if (parent->isEmpty()) m_derivedVars.erase(parent);
        }
    }
    // Drops only the list of variables derived from this one; their own entries stay registered.
    m_derivedVars.remove(varId);
    if (var->leafNode) m_nodeToVarId.remove(var->leafNode);
    // The format is saved for publishFormats, which keeps offering it under the id after the entry
    // is gone.
    m_formerFormats.insert(varId, formatOf(*var));
    m_vars.remove(varId);
}

// Shared by both removals. logFormat needs %1 for the count and %2 for the file.
int SuperVarManager::removeVarsOfFile(const QString& elfFile, bool onlyInvalid, const char* logFormat)
{
    // The ids are collected first because removeVar changes m_vars, which must not happen while it
    // is iterated.
    QStringList gone;
    for (const auto& var : qAsConst(m_vars)) {
        if ((!onlyInvalid || !var->isValid) && belongsTo(*var, elfFile)) gone.append(var->varId);
    }
    for (const QString& id : gone) removeVar(id);
    publishFormats();
    // Emitted only when all removals are done and published, so a slot sees the final state and
    // not a half-emptied registry.
    for (const QString& id : gone) emit varRemoved(id);
    Logger::logInfo(QString(logFormat).arg(gone.size()).arg(elfFile));
    return gone.size();
}

// Belongs after restoreVarsForElfFile: called between marking and restoring, it would delete every
// variable of the file.
int SuperVarManager::removeUnrestoredVarsForElfFile(const QString& elfFile)
{
    if (elfFile.isEmpty()) return 0;
    return removeVarsOfFile(elfFile, true, "[SuperVarManager] Removed %1 unrestored variables for ELF file: %2");
}

int SuperVarManager::removeVarsForElfFile(const QString& elfFile)
{
    if (elfFile.isEmpty()) {
        Logger::logWarning("[SuperVarManager] removeVarsForElfFile: elfFile is empty");
        return 0;
    }
    return removeVarsOfFile(elfFile, false, "[SuperVarManager] Removed %1 variables for ELF file: %2");
}

int SuperVarManager::refreshAddressesForElfFile(const QString& elfFile)
{
    if (elfFile.isEmpty()) {
        Logger::logWarning("[SuperVarManager] refreshAddressesForElfFile: elfFile is empty");
        return 0;
    }
    int count = 0;
    for (const auto& var : qAsConst(m_vars)) {
        if (var->elfFile != elfFile) continue;
        // Starts from the root node's addr, so the root nodes must already hold their new
        // addresses when this is called.
        const quint32 address = calcStaticAddr(var->nodePath);
        // An address that cannot be computed keeps its old value. Invalidated entries end here
        // too, as their empty chain gives 0.
        if (address == 0 || address == var->xcpItem.address) continue;
        const quint32 old = var->xcpItem.address;
        var->xcpItem.address = address;
        ++count;
        emit addressResolved(var->varId, address);
        Logger::logInfo(QString("[SuperVarManager] Refreshed address for %1: 0x%2 -> 0x%3")
                            .arg(var->varId, hex8(old), hex8(address)));
    }
    Logger::logDebug(QString("[SuperVarManager] refreshAddressesForElfFile: refreshed %1 variables for %2")
                         .arg(count)
                         .arg(elfFile));
    return count;
}

// Turns a chain into the id text that rebuildVarNodePath reads back. The parent's type picks the
// separator: "->" after a pointer, "." otherwise. A chain of s, its array a, the element with sub
// 3 and the member x gives "s.a[2].x".
QString SuperVarManager::buildVarId(const QList<_TVarNode*>& nodes) const
{
    QString text;
    for (int i = 0; i < nodes.size(); ++i) {
        const _TVarNode* node = nodes[i];
        if (!node) continue;
        const _TVarNode* previous = i > 0 ? nodes[i - 1] : nullptr;
        const int tag = previous && previous->type ? previous->type->tag : -1;
        if (i > 0 && tag == TAG_ARRAY) { // elements are named by their index, however large
            // sub counts from 1 and the text from 0.
            text += QString("[%1]").arg(int(node->sub) - 1);
            continue;
        }
        // A nameless node adds nothing, so a member x inside an anonymous struct of s is written
        // "s.x".
        if (!node->name || !*node->name) continue;
        const QString name = utf8(node->name);
        if (i == 0) text += name;
        else if (tag == TAG_POINTER) text += "->" + name;
        else text += "." + name;
    }
    return text;
}

// The chain starts with the root and gains one node for each parsed element; with no elements it
// is the root alone. One failed step gives an empty list, so callers never work with half a path.
QList<_TVarNode*> SuperVarManager::rebuildVarNodePath(const QString& varId, _TVarNode* root) const
{
    if (!root || varId.isEmpty()) return {};
    QList<_TVarNode*> chain{root};
    QString walked;
    for (const VariablePathParser::PathElement& element : VariablePathParser::parsePath(varId, utf8(root->name))) {
        _TVarNode* next = VariablePathParser::getNextNode(chain.last(), element);
        const QString step = VariablePathParser::elementText(element);
        if (!next) {
            Logger::logWarning(QString("[SuperVarManager] rebuildVarNodePath: '%1' path error at '%2' after '%3'")
                                   .arg(varId, step, walked));
            return {};
        }
        walked += step;
        chain.append(next);
    }
    return chain;
}

// The address is not part of the format, which is why code that changes only an address does not
// publish.
VariableFormat SuperVarManager::formatOf(const SuperVarNode& var)
{
    VariableFormat format;
    format.size = var.xcpItem.size;
    format.encoding = var.encoding;
    format.iqFormat = var.iqFormat;
    format.bitOffset = var.bitOffset;
    format.bitSize = var.bitSize;
    return format;
}

// A variable the registry let go of (its ELF file removed) is still read as
// it was by a list that measures it: a float stays a float, never its bits
// read as an integer. A variable registered again under that id replaces it.
void SuperVarManager::publishFormats()
{
    // The whole table is built anew each time, so code changing many entries should publish once
    // at the end. Former formats go in first, so that live entries overwrite them.
    VariableFormatTable::Map table = m_formerFormats;
    table.reserve(m_formerFormats.size() + m_vars.size());
    for (const auto& var : qAsConst(m_vars)) table.insert(var->varId, formatOf(*var));
    VariableFormatTable::publish(std::move(table));
}

// Forgets the former formats too, so an empty table is published. No varRemoved is emitted, and
// node pointers handed out earlier must no longer be used.
void SuperVarManager::clear()
{
    m_vars.clear();
    m_nodeToVarId.clear();
    m_projectVars.clear();
    m_registeredVars.clear();
    m_derivedVars.clear();
    m_formerFormats.clear();
    publishFormats();
}

// Tells whether a fixed-point format makes sense for the variable: a plain integer with a live
// node. An invalidated variable gives false until it is restored.
bool isIqApplicableType(const SuperVarNode* node)
{
    if (!node || !node->leafNode) return false;
    if (node->isComplex() || node->isPointer()) return false;
    // A bit field's raw integer is its bits, not its storage unit's bytes,
    // which the fixed-point range and dialog are made for.
    if (node->isBitField()) return false;
    const QString base = node->getBaseTypeName().toLower();
    if (base == "float" || base == "double" || base == "long double") return false;
    // Matches parts of the name, so "uint16_t" passes through "int". A bool contains none of these
    // words and is refused.
    for (const char* word : {"int", "short", "long", "char", "unsigned"}) {
        if (base.contains(QLatin1String(word))) return true;
    }
    return false;
}

