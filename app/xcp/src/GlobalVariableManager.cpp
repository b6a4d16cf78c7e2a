/*
 * Keeps a searchable index of global variables for each ELF file path. Building walks the DWARF
 * variable list once and fills three structures: infos sorted by name, a map from name to node,
 * and a trie of lower-cased names whose end nodes hold positions in the sorted infos. A search
 * takes the trie's hits first and then scans the infos for looser matches. The nodes belong to the
 * parsed DWARF data, so the stored pointers are good only as long as that data lives. Further
 * helpers turn nodes into display text.
 */
#include "xcp/GlobalVariableManager.h"

#include "foundation/Logger.h"
#include "xcp/SuperVarManager.h"
#include "elfreader/elfreader.h"

#include <QElapsedTimer>
#include <QSet>
#include <QFileInfo>

#include <algorithm>

GlobalVariableManager::GlobalVariableManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<GlobalVariableInfo>("GlobalVariableInfo");
}

GlobalVariableManager::~GlobalVariableManager() { clearAllIndexes(); }

// Leaves m_recentlyAdded alone, which holds names and no node pointers.
void GlobalVariableManager::clearAllIndexes()
{
    m_variableInfos.clear();
    m_nameToNode.clear();
    m_tries.clear();
}

// Replaces the index of the same path only once the new one is complete. Without DWARF data it
// returns early, and the former index stays.
void GlobalVariableManager::buildGlobalVariableIndex(const QString& elfPath, _TDwarfInfo* dwarfInfo)
{
    QMutexLocker lock(&m_mutex);
    if (!dwarfInfo || !dwarfInfo->pVarList) {
        Logger::logWarning("GlobalVariableManager: 无效的DWARF信息");
        return;
    }
    QList<GlobalVariableInfo> infos;
    QHash<QString, _TVarNode*> nameToNode;
    int walked = 0;
    int errors = 0;
    for (_TVarNode* node = dwarfInfo->pVarList; node; node = node->next, ++walked) {
        const char* rawName = dw_var_get_name(node);
        // Nameless nodes cannot be looked up and are skipped silently; nodes without a type are
        // logged and counted as errors.
        if (!rawName || !*rawName) continue;
        const QString name = QString::fromLatin1(rawName);
        _TTypeNode* type = dw_var_get_type(node);
        if (!type) {
            Logger::logWarning(QString("[GlobalVariableManager] Variable '%1' has null type").arg(name));
            ++errors;
            continue;
        }
        GlobalVariableInfo info;
        info.name = name;
        const char* typeName = dw_type_get_name(type);
        info.typeName = typeName ? QString::fromLatin1(typeName) : QStringLiteral("unknown");
        info.address = QString("0x%1").arg(dw_var_get_addr(node), 0, 16);
        info.elfFilePath = elfPath;
        // Position in the DWARF list, skipped nodes included, so it differs from the position in
        // the sorted infos.
        info.dwarfIndex = walked;
        info.node = node;
        infos.append(info);
        // Of several variables with one name the last in the list wins here, while infos keeps
        // them all.
        nameToNode.insert(name, node);
    }
    Logger::logDebug(QString("[GlobalVariableManager] Indexed %1 variables for %2 (%3 errors)")
                         .arg(walked)
                         .arg(QFileInfo(elfPath).fileName())
                         .arg(errors));
    // Must come before the trie is built, because the trie stores positions in the sorted list.
    std::sort(infos.begin(), infos.end(),
              [](const GlobalVariableInfo& a, const GlobalVariableInfo& b) { return a.name < b.name; });

    auto root = std::make_shared<TrieNode>();
    for (int i = 0; i < infos.size(); ++i) {
        TrieNode* node = root.get();
        // Lower-casing makes the search ignore case: Speed and speed end at the same trie node,
        // whose indices then hold both positions.
        for (const QChar c : infos[i].name.toLower()) {
            std::unique_ptr<TrieNode>& child = node->children[c];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
        }
        node->isEnd = true;
        node->indices.append(i);
    }
    const int count = infos.size();
    m_variableInfos.insert(elfPath, infos);
    m_nameToNode.insert(elfPath, nameToNode);
    m_tries.insert(elfPath, root);
    emit indexBuilt(elfPath, count);
}

void GlobalVariableManager::clearFileIndex(const QString& elfPath)
{
    m_variableInfos.remove(elfPath);
    m_nameToNode.remove(elfPath);
    m_tries.remove(elfPath);
}

int GlobalVariableManager::getTotalVariableCount(const QString& elfPath) const
{
    QMutexLocker lock(&m_mutex);
    return m_variableInfos.value(elfPath).size();
}

QList<GlobalVariableInfo> GlobalVariableManager::getAllGlobalVariables(const QString& elfPath) const
{
    QMutexLocker lock(&m_mutex);
    return m_variableInfos.value(elfPath);
}

// Compares names exactly, case included. An unknown file or name gives a default-constructed info.
GlobalVariableInfo GlobalVariableManager::getVariableInfo(const QString& elfPath, const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_variableInfos.constFind(elfPath);
    if (it != m_variableInfos.constEnd()) {
        for (const GlobalVariableInfo& info : *it) {
            if (info.name == name) return info;
        }
    }
    return GlobalVariableInfo();
}

_TVarNode* GlobalVariableManager::getVariableNode(const QString& elfPath, const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_nameToNode.value(elfPath).value(name, nullptr);
}

_TVarNode* GlobalVariableManager::getVariableNodeByFileName(const QString& elfPath, const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    if (_TVarNode* node = m_nameToNode.value(elfPath).value(name, nullptr)) return node;
    const QString fileName = QFileInfo(elfPath).fileName();
    for (auto it = m_nameToNode.constBegin(); it != m_nameToNode.constEnd(); ++it) {
        if (QFileInfo(it.key()).fileName() != fileName) continue;
        if (_TVarNode* node = it->value(name, nullptr)) return node;
    }
    return nullptr;
}

// Gives the positions of the names that begin with prefix, which must already be lower case like
// the trie's keys. An empty prefix, or one that leads out of the trie, gives an empty list.
QList<int> GlobalVariableManager::prefixSearch(const TrieNode* root, const QString& prefix)
{
    QList<int> result;
    if (!root || prefix.isEmpty()) return result;
    const TrieNode* node = root;
    for (const QChar c : prefix) {
        const auto it = node->children.find(c);
        if (it == node->children.end()) return result;
        node = it->second.get();
    }
    // Depth-first, a node's own names before its children's, children in character order.
    QList<const TrieNode*> stack{node};
    while (!stack.isEmpty()) {
        const TrieNode* current = stack.takeLast();
        if (current->isEnd) result.append(current->indices);
        // Pushed in reverse, as the last one pushed is taken first: children a and b go on as b, a
        // and come off as a, b.
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) stack.append(it->second.get());
    }
    return result;
}

QList<GlobalVariableInfo> GlobalVariableManager::searchGlobalVariables(const QString& elfPath, const QString& text,
                                                                       int maxResults)
{
    // Works in two stages under one lock: names that begin with the text, then names that contain
    // it or hold its letters in order. A file without an index and an empty text return early,
    // without searchCompleted.
    QMutexLocker lock(&m_mutex);
    QElapsedTimer timer;
    timer.start();
    const auto infosIt = m_variableInfos.constFind(elfPath);
    if (infosIt == m_variableInfos.constEnd()) {
        Logger::logDebug(QString("GlobalVariableManager: 文件%1没有索引").arg(elfPath));
        return {};
    }
    if (text.isEmpty()) return {};
    const QList<GlobalVariableInfo>& infos = *infosIt;
    const QString lower = text.toLower();
    QList<GlobalVariableInfo> result;
    QSet<QString> taken;
    bool full = false;
    for (int index : prefixSearch(m_tries.value(elfPath).get(), lower)) {
        if (index < 0 || index >= infos.size()) continue;
        result.append(infos[index]);
        // Keeps the second stage from listing the same name again.
        taken.insert(infos[index].name);
        if (result.size() >= maxResults) {
            full = true;
            break;
        }
    }
    for (int i = 0; !full && result.size() < maxResults && i < infos.size(); ++i) {
        const GlobalVariableInfo& info = infos[i];
        if (taken.contains(info.name)) continue;
        const QString n = info.name.toLower();
        bool match = n.contains(lower);
        if (!match) {
            // Counts how many letters of the text have turned up in order, gaps allowed. For mspd,
            // motor_speed gives m, s, p, d, so next reaches 4 and the name matches; for dm it
            // stops at 1.
            int next = 0;
            for (const QChar c : n) {
                if (next < lower.size() && c == lower[next]) ++next;
            }
            match = next == lower.size();
        }
        if (!match) continue;
        result.append(info);
        taken.insert(info.name);
    }
    m_lastSearchTimeMs = timer.elapsed();
    emit searchCompleted(text, result.size(), m_lastSearchTimeMs);
    Logger::logDebug(QString("GlobalVariableManager: 搜索%1找到%2个结果，耗时%3ms")
                         .arg(text)
                         .arg(result.size())
                         .arg(m_lastSearchTimeMs));
    return result;
}

void GlobalVariableManager::addRecentlyAddedVariable(const QString& elfPath, const QString& name)
{
    QMutexLocker lock(&m_mutex);
    QStringList& list = m_recentlyAdded[elfPath];
    // Removing first keeps each name once, newest in front: adding a to b, a gives a, b.
    list.removeAll(name);
    list.prepend(name);
}

void GlobalVariableManager::clearRecentlyAddedVariables(const QString& elfPath)
{
    QMutexLocker lock(&m_mutex);
    m_recentlyAdded.remove(elfPath);
}

QStringList GlobalVariableManager::recentlyAddedVariables(const QString& elfPath) const
{
    QMutexLocker lock(&m_mutex);
    return m_recentlyAdded.value(elfPath);
}

// ---- display helpers ---------------------------------------------------------

QString GlobalVariableManager::getVariableName(_TVarNode* node)
{
    if (!node) return QString();
    // A null name becomes an empty string, which buildVariableDisplayName() shows as <unnamed>.
    return QString::fromLatin1(dw_var_get_name(node));
}

QString GlobalVariableManager::buildVariableDisplayName(_TVarNode* node)
{
    if (!node) return QString();
    const QString name = getVariableName(node);
    return name.isEmpty() ? QStringLiteral("<unnamed>") : name;
}

QString GlobalVariableManager::getVariableType(_TVarNode* node)
{
    if (!node) return QStringLiteral("unknown");
    // A variable known to SuperVarManager supplies its own type name; otherwise the DWARF name is
    // shown.
    if (const SuperVarNode* var = SuperVarManager::instance()->getVarByNode(node)) return var->getTypeName();
    return QString::fromLatin1(dw_var_get_type_name(node));
}

QString GlobalVariableManager::getVariableAddress(_TVarNode* node)
{
    // A null node shows as 0x0.
    return QString("0x%1").arg(node ? dw_var_get_addr(node) : 0u, 0, 16);
}

GlobalVariableInfo GlobalVariableManager::memberInfo(_TVarNode* node, const QString& path, const QString& elfPath)
{
    GlobalVariableInfo info;
    info.name = path;
    info.typeName = getVariableType(node);
    info.address = getVariableAddress(node);
    info.elfFilePath = elfPath;
    // Marks an info that was made for a single node and has no position in the DWARF list. Its
    // name is the path given by the caller.
    info.dwarfIndex = -1;
    info.node = node;
    return info;
}

int GlobalVariableManager::getVariableSize(_TVarNode* node) { return node ? dw_var_get_size(node) : 0; }

// True for arrays, pointers, structs and unions. Only the type's own tag is looked at, so a type
// with another tag counts as simple, whatever it refers to.
bool GlobalVariableManager::isVariableComplex(_TVarNode* node)
{
    if (!node) return false;
    const _TTypeNode* type = dw_var_get_type(node);
    if (!type) return false;
    const int tag = dw_type_get_tag(type);
    return tag == int(DW_TAG_VALUE_ARRAY) || tag == int(DW_TAG_VALUE_POINTER) || tag == int(DW_TAG_VALUE_STRUCT)
           || tag == int(DW_TAG_VALUE_UNION);
}
