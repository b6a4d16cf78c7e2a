#pragma once

#include "explorer/TreeNodeData.h"

#include <QMap>
#include <QObject>
#include <QPointer>

class ElfParserWrapper;
class Workspace;
struct _TDwarfInfo;

// The explorer's registry of the workspace's ELF files (with the parser and
// parse result of each loaded one) and of what the open workspace holds,
// with change notifications. GUI thread only. Owns nothing but its records:
// parsers, parse results, the workspace and the listeners belong to others.
class WorkspaceTreeDataProvider : public QObject, public ITreeDataProvider {
    Q_OBJECT
public:
    struct ElfFileData {
        QString filePath;
        ElfParserWrapper* parser = nullptr;
        _TDwarfInfo* dwarfInfo = nullptr;
        QList<TreeNodeData> variables;
    };

    explicit WorkspaceTreeDataProvider(QObject* parent = nullptr);

    QList<TreeNodeData> getRootNodes() const override;
    QList<TreeNodeData> getChildren(const QString& parentId, NodeType parentType) const override;
    TreeNodeData findNode(const QString& id, NodeType type) const override;
    bool addChild(const QString& parentId, NodeType parentType, const TreeNodeData& node) override;
    bool removeNode(const QString& id, NodeType type) override;
    bool updateNode(const QString& id, NodeType type, const QVariantMap& data) override;
    QVariant getBusinessData(const QString& id, NodeType type) const override;
    void addListener(ITreeDataListener* listener) override;
    void removeListener(ITreeDataListener* listener) override;

    void setWorkspace(Workspace* workspace);
    void addElfFile(const QString& path, ElfParserWrapper* parser, _TDwarfInfo* dwarfInfo);
    void addVariablesToElfFile(const QString& path, const QList<TreeNodeData>& variables);
    void removeElfFile(const QString& path);
    // The parser recorded for a loaded file; null when none.
    ElfParserWrapper* elfParser(const QString& path) const;

    QList<TreeNodeData> getVariableConfigChildren(const QString& projectName) const;
    QList<TreeNodeData> getCollectionDataChildren(const QString& projectName) const;

    void notifyDataChanged(const QString& id, NodeType type);
    void notifyNodeAdded(const QString& parentId, NodeType parentType, const TreeNodeData& node);
    void notifyNodeRemoved(const QString& id, NodeType type);

private:
    QPointer<Workspace> m_workspace;
    QList<ITreeDataListener*> m_listeners;
    QMap<QString, ElfFileData> m_elfFiles;
};
