#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

struct _TVarNode;
struct _TDwarfInfo;

// One global variable of an ELF file as the index and the pickers show it.
struct GlobalVariableInfo {
    QString name;        // name, or a member's path text in the search dialog
    QString typeName;
    QString address;     // "0x" and lower-case hexadecimal digits
    QString elfFilePath; // the path under which the record was indexed
    int dwarfIndex = -1; // position in the parse's variable list; -1 when not from the index
    _TVarNode* node = nullptr;
};
Q_DECLARE_METATYPE(GlobalVariableInfo)

// The per-ELF-file index of global variables with incremental search (prefix
// through a character trie, then substring and ordered-subsequence matches),
// name lookup, and display helpers for single variable nodes. GUI thread.
class GlobalVariableManager : public QObject {
    Q_OBJECT
public:
    struct TrieNode {
        std::map<QChar, std::unique_ptr<TrieNode>> children;
        QList<int> indices;
        bool isEnd = false;
    };

    explicit GlobalVariableManager(QObject* parent = nullptr);
    ~GlobalVariableManager() override;

    void buildGlobalVariableIndex(const QString& elfPath, _TDwarfInfo* dwarfInfo);
    void clearFileIndex(const QString& elfPath);
    int getTotalVariableCount(const QString& elfPath) const;
    QList<GlobalVariableInfo> getAllGlobalVariables(const QString& elfPath) const;
    GlobalVariableInfo getVariableInfo(const QString& elfPath, const QString& name) const;
    _TVarNode* getVariableNode(const QString& elfPath, const QString& name) const;
    _TVarNode* getVariableNodeByFileName(const QString& elfPath, const QString& name) const;
    QList<GlobalVariableInfo> searchGlobalVariables(const QString& elfPath, const QString& text, int maxResults);
    void addRecentlyAddedVariable(const QString& elfPath, const QString& name);
    void clearRecentlyAddedVariables(const QString& elfPath);
    QStringList recentlyAddedVariables(const QString& elfPath) const;

    qint64 lastSearchTimeMs() const { return m_lastSearchTimeMs; }

    // Display helpers for one node of elfreader's tree; null-safe, no state.
    static QString getVariableName(_TVarNode* node);
    static QString buildVariableDisplayName(_TVarNode* node);
    static QString getVariableType(_TVarNode* node);
    static QString getVariableAddress(_TVarNode* node);
    static int getVariableSize(_TVarNode* node);
    static bool isVariableComplex(_TVarNode* node);
    // The record of a node below an indexed global (a member or an element),
    // named by its path text; it has no place in the file's index.
    static GlobalVariableInfo memberInfo(_TVarNode* node, const QString& path, const QString& elfPath);

signals:
    void indexBuilt(const QString& elfPath, int count);
    void searchCompleted(const QString& text, int count, qint64 elapsedMs);

private:
    void clearAllIndexes();
    static QList<int> prefixSearch(const TrieNode* root, const QString& prefix);

    QMap<QString, QList<GlobalVariableInfo>> m_variableInfos;
    QMap<QString, QHash<QString, _TVarNode*>> m_nameToNode;
    QMap<QString, std::shared_ptr<TrieNode>> m_tries;
    QMap<QString, QStringList> m_recentlyAdded;
    qint64 m_lastSearchTimeMs = 0;
    mutable QMutex m_mutex;
};
