#pragma once

// Opens a tree node's context menu as a right click on it does, or opens
// the node as a double click does (for tests that link the resource explorer).
#include "explorer/DraggableTreeView.h"
#include "explorer/ResourceExplorer.h"

#include <QStandardItem>
#include <QTest>

#include <gtest/gtest.h>

namespace testsupport {

// Brings the node on screen (its parents expanded); its centre in the view.
inline void showNode(DraggableTreeView* view, QStandardItem* item, QPoint* centre)
{
    ASSERT_NE(item, nullptr);
    for (QStandardItem* parent = item->parent(); parent; parent = parent->parent()) view->expand(parent->index());
    view->scrollTo(item->index());
    *centre = view->visualRect(item->index()).center();
    ASSERT_EQ(view->indexAt(*centre), item->index()) << "the node is not on screen";
}

inline void rightClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    QPoint pos;
    ASSERT_NO_FATAL_FAILURE(showNode(explorer->treeView(), item, &pos));
    emit explorer->treeView()->customContextMenuRequested(pos);
}

inline void doubleClickNode(ResourceExplorer* explorer, QStandardItem* item)
{
    QPoint pos;
    ASSERT_NO_FATAL_FAILURE(showNode(explorer->treeView(), item, &pos));
    QTest::mousePress(explorer->treeView()->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(explorer->treeView()->viewport(), Qt::LeftButton, {}, pos);
}

} // namespace testsupport
