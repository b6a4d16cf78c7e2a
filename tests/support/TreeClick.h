#pragma once

// Opens a tree node's context menu as a right click on it does, or opens
// the node as a double click does (for tests that link the resource explorer).
#include "explorer/DraggableTreeView.h"
#include "explorer/ResourceExplorer.h"

#include <QStandardItem>
#include <QTest>

#include <gtest/gtest.h>

namespace testsupport {

inline void rightClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    ASSERT_NE(item, nullptr);
    DraggableTreeView* view = explorer->treeView();
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) view->expand(parent->index());
    view->scrollTo(item->index());
    const QPoint pos = view->visualRect(item->index()).center();
    ASSERT_EQ(view->indexAt(pos), item->index()) << "the node is not on screen";
    emit view->customContextMenuRequested(pos);
}

inline void doubleClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    ASSERT_NE(item, nullptr);
    DraggableTreeView* view = explorer->treeView();
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) view->expand(parent->index());
    view->scrollTo(item->index());
    const QPoint pos = view->visualRect(item->index()).center();
    ASSERT_EQ(view->indexAt(pos), item->index()) << "the node is not on screen";
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
}

} // namespace testsupport
