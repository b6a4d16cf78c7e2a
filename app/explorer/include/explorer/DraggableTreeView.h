#pragma once

#include <QList>
#include <QTreeView>
#include <QVariantMap>

#include <functional>

class QStandardItem;
class QStandardItemModel;

// The resource tree's view: drags the selected nodes with the tree's own
// payload (moves inside this view) and the variable payload (for the watch
// window). Whether and how a node is dropped on another is decided by the
// two callbacks its owner installs. A tree payload is honoured only when
// this view started the drag: from anywhere else it names nothing.
class DraggableTreeView : public QTreeView {
    Q_OBJECT
public:
    using NodeTypeCheck = std::function<bool(QStandardItem* source, QStandardItem* target)>;
    using DragDataCallback = std::function<void(const QList<QStandardItem*>& sourceItems, QStandardItem* targetItem)>;

    explicit DraggableTreeView(QWidget* parent = nullptr);

    void setNodeTypeCheckCallback(NodeTypeCheck callback);
    void setDragDataCallback(DragDataCallback callback);
    QStandardItemModel* standardModel() const;
    bool canDropOn(QStandardItem* source, QStandardItem* target) const;

    // The two payloads of a drag of these items (in this order).
    QByteArray treeItemsPayload(const QModelIndexList& indexes) const;
    // Resolves a tree payload against the current model; the items found,
    // each passing the node-type check against the target, in payload order.
    QList<QStandardItem*> itemsFromPayload(const QByteArray& payload, QStandardItem* target) const;

signals:
    void itemsDragged(const QList<QStandardItem*>& sourceItems, QStandardItem* targetItem);
    void variablesDraggedToExternal(const QList<QVariantMap>& variablesData);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool isOwnDrag(const QDropEvent* event) const;
    QStandardItem* itemAt(const QPointF& position) const;

    NodeTypeCheck m_nodeTypeCheck;
    DragDataCallback m_dragDataCallback;
};
