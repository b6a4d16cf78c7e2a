/*
 * A tree view that drags its selected nodes in two formats at once: a private one for drops inside
 * the same view, and a variable list for other receivers. startDrag() writes both. The drag events
 * leave other formats to QTreeView and refuse the private format from any other source. On a drop,
 * the records are matched against the current model, filtered by the node type callback, and
 * handed on through a signal and then the drag data callback. The view moves no items itself.
 */
#include "explorer/DraggableTreeView.h"

#include "explorer/VariableDragPayload.h"

#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>


namespace {
// Row, column and internal id: 4 + 4 + 8 bytes per record.
const int TREE_RECORD_BYTES = 16;
const int DRAG_IMAGE_HEIGHT = 30;

// Identifies a model index by value. Row and column belong to the key because the internal id need
// not be unique among sibling indexes.
struct IndexKey {
    int row;
    int column;
    qint64 internalId;
    bool operator==(const IndexKey& other) const
    {
        return row == other.row && column == other.column && internalId == other.internalId;
    }
};

// Hashes the same three fields that operator== compares, so equal keys hash alike. The leading ::
// reaches Qt's overloads, which this function's name would otherwise hide inside the namespace.
uint qHash(const IndexKey& key, uint seed = 0)
{
    return ::qHash(key.row, seed) ^ ::qHash(key.column, seed * 31u + 7u) ^ ::qHash(key.internalId, seed);
}

// Walks the model depth first and adds to `out`. Only column 0 is descended into, so nodes placed
// under another column are not found by a drop.
void collectIndexes(const QAbstractItemModel* model, const QModelIndex& parent, QHash<IndexKey, QModelIndex>& out)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            const IndexKey key{row, column, qint64(index.internalId())};
            if (!out.contains(key)) out.insert(key, index); // the first in walk order wins
            if (column == 0) collectIndexes(model, index, out);
        }
    }
}
} // namespace

DraggableTreeView::DraggableTreeView(QWidget* parent) : QTreeView(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void DraggableTreeView::setNodeTypeCheckCallback(NodeTypeCheck callback) { m_nodeTypeCheck = std::move(callback); }

void DraggableTreeView::setDragDataCallback(DragDataCallback callback) { m_dragDataCallback = std::move(callback); }

QStandardItemModel* DraggableTreeView::standardModel() const { return qobject_cast<QStandardItemModel*>(model()); }

// With no callback set, any two existing items are a valid pair.
bool DraggableTreeView::canDropOn(QStandardItem* source, QStandardItem* target) const
{
    if (!source || !target) return false;
    return !m_nodeTypeCheck || m_nodeTypeCheck(source, target);
}

void DraggableTreeView::mousePressEvent(QMouseEvent* event) { QTreeView::mousePressEvent(event); }

void DraggableTreeView::mouseMoveEvent(QMouseEvent* event) { QTreeView::mouseMoveEvent(event); }

// For a drag from another application source() is null, so it does not count as own.
bool DraggableTreeView::isOwnDrag(const QDropEvent* event) const { return event->source() == this; }

QStandardItem* DraggableTreeView::itemAt(const QPointF& position) const
{
    QStandardItemModel* items = standardModel();
    const QModelIndex index = indexAt(position.toPoint());
    return items && index.isValid() ? items->itemFromIndex(index) : nullptr;
}

void DraggableTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasFormat(ExplorerMime::TREE_ITEMS)) {
        QTreeView::dragEnterEvent(event);
        return;
    }
    // The records hold internal ids of the dragging view's model, which mean nothing in another
    // view.
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DraggableTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasFormat(ExplorerMime::TREE_ITEMS)) {
        QTreeView::dragMoveEvent(event);
        return;
    }
    QStandardItem* target = isOwnDrag(event) ? itemAt(event->posF()) : nullptr;
    const QModelIndexList selected = selectedIndexes();
    // Hovering tests only the first selected node; the drop tests each one again in
    // itemsFromPayload(). A non-null target implies a standard model, so the call through
    // standardModel() is valid here.
    QStandardItem* source = target && !selected.isEmpty() ? standardModel()->itemFromIndex(selected.first()) : nullptr;
    if (!source || !canDropOn(source, target)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Writes a 32-bit count and then one record per index; two nodes give 4 + 2 * 16 = 36 bytes.
QByteArray DraggableTreeView::treeItemsPayload(const QModelIndexList& indexes) const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(indexes.size());
    for (const QModelIndex& index : indexes) stream << qint32(index.row()) << qint32(index.column()) << qint64(index.internalId());
    return bytes;
}

QList<QStandardItem*> DraggableTreeView::itemsFromPayload(const QByteArray& payload, QStandardItem* target) const
{
    QList<QStandardItem*> items;
    QStandardItemModel* model = standardModel();
    if (!model || !target) return items;
    QDataStream stream(payload);
    qint32 count = -1;
    stream >> count;
    // The count must fit the bytes present before the tree is walked or anything is looped over:
    // 36 bytes allow (36 - 4) / 16 = 2 records, so a count of 3 gives an empty list.
    if (stream.status() != QDataStream::Ok || count < 0 || count > (payload.size() - 4) / TREE_RECORD_BYTES)
        return items;
    QHash<IndexKey, QModelIndex> indexes;
    collectIndexes(model, QModelIndex(), indexes);
    for (qint32 i = 0; i < count; ++i) {
        qint32 row = 0;
        qint32 column = 0;
        qint64 internalId = 0;
        stream >> row >> column >> internalId;
        if (stream.status() != QDataStream::Ok) return {};
        const auto found = indexes.constFind(IndexKey{row, column, internalId});
        // A record that matches no current index is skipped and the others still count. The
        // internal id is only compared, not turned into a pointer.
        if (found == indexes.constEnd()) continue;
        QStandardItem* item = model->itemFromIndex(*found);
        if (item && canDropOn(item, target)) items.append(item);
    }
    return items;
}

void DraggableTreeView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(ExplorerMime::TREE_ITEMS)) {
        QTreeView::dropEvent(event);
        return;
    }
    QStandardItem* target = isOwnDrag(event) ? itemAt(event->posF()) : nullptr;
    const QList<QStandardItem*> items =
        target ? itemsFromPayload(event->mimeData()->data(ExplorerMime::TREE_ITEMS), target) : QList<QStandardItem*>();
    if (items.isEmpty()) {
        event->ignore();
        return;
    }
    // The signal goes out first, so the callback sees whatever a directly connected slot has
    // already done to the tree.
    emit itemsDragged(items, target);
    if (m_dragDataCallback) m_dragDataCallback(items, target);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DraggableTreeView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty()) return;
    auto* data = new QMimeData;
    data->setData(ExplorerMime::TREE_ITEMS, treeItemsPayload(indexes));
    QList<DraggedVariable> variables;
    QStandardItemModel* items = standardModel();
    // One entry per selected index, in selection order, so nodes that are no variables also take a
    // place in the list.
    for (const QModelIndex& index : indexes)
        variables.append(VariableDragPayload::fromItem(items ? items->itemFromIndex(index) : nullptr));
    data->setData(ExplorerMime::VARIABLES, VariableDragPayload::encode(variables));

    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    QPixmap image(viewport()->width(), DRAG_IMAGE_HEIGHT);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawText(5, 20, QStringLiteral("拖拽 %1 个节点").arg(indexes.size()));
    // Painting has to end before the pixmap is handed to the drag.
    painter.end();
    drag->setPixmap(image);
    // Blocks until the drag ends. The resulting action is not used, so no rows are removed from
    // the model here.
    drag->exec(supportedActions);
}
