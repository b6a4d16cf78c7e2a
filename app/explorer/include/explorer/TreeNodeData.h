#pragma once

#include "explorer/NodeType.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// One node of the tree's content as the data provider reports it. The empty
// record (empty id) stands for "not found".
struct TreeNodeData {
    QString id;
    QString name;
    NodeType type = NodeType::None;
    QVariantMap data;
    QList<TreeNodeData> children;

    bool isEmpty() const { return id.isEmpty(); }
};

// Told of changes to the tree's content.
class ITreeDataListener {
public:
    virtual ~ITreeDataListener() = default;
    virtual void onDataChanged(const QString& id, NodeType type) = 0;
    virtual void onNodeAdded(const QString& parentId, NodeType parentType, const TreeNodeData& node) = 0;
    virtual void onNodeRemoved(const QString& id, NodeType type) = 0;
};

// The tree's content, apart from its widgets.
class ITreeDataProvider {
public:
    virtual ~ITreeDataProvider() = default;
    virtual QList<TreeNodeData> getRootNodes() const = 0;
    virtual QList<TreeNodeData> getChildren(const QString& parentId, NodeType parentType) const = 0;
    virtual TreeNodeData findNode(const QString& id, NodeType type) const = 0;
    virtual bool addChild(const QString& parentId, NodeType parentType, const TreeNodeData& node) = 0;
    virtual bool removeNode(const QString& id, NodeType type) = 0;
    virtual bool updateNode(const QString& id, NodeType type, const QVariantMap& data) = 0;
    virtual QVariant getBusinessData(const QString& id, NodeType type) const = 0;
    virtual void addListener(ITreeDataListener* listener) = 0;
    virtual void removeListener(ITreeDataListener* listener) = 0;
};
