// The A2L tools of the File menu: the viewer and the variable list export
// act on the A2L file chosen in the resource explorer's tree; the viewer
// asks for a file when none is loaded.
#include "mainwindow/MainWindow.h"

#include "explorer/NodeType.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/Logger.h"

#include <QMessageBox>

namespace {

// The loaded A2L file node the user means: the one the selected node belongs
// to, else the first loaded one of the tree; null when none is loaded.
QStandardItem* chosenA2LFile(const ResourceExplorer* explorer)
{
    for (QStandardItem* item = explorer->selectedItem(); item; item = item->parent())
        if (NodeTypeHelper::isA2LFile(item) && item->data(ItemRole::State).toBool()) return item;
    for (QStandardItem* item : explorer->a2lFileItems())
        if (item->data(ItemRole::State).toBool()) return item;
    return nullptr;
}

// With no loaded A2L file the viewer would open empty, with no way to open
// one: a file of the tree that is not loaded yet is loaded, else the user
// picks one as with "打开A2L文件". Null when none could be loaded.
QStandardItem* loadA2LFileForViewer(ResourceExplorer* explorer)
{
    QList<QStandardItem*> files = explorer->a2lFileItems();
    if (files.isEmpty()) {
        explorer->addA2LFile(); // asks for the file
        files = explorer->a2lFileItems();
        if (files.isEmpty()) return nullptr;
    }
    QStandardItem* file = files.last();
    explorer->loadA2LFileForItem(file); // reports its own failure
    return file->data(ItemRole::State).toBool() ? file : nullptr;
}

} // namespace

void MainWindow::onShowA2LViewer()
{
    logInfo(QStringLiteral("[MainWindow] Opening A2L Viewer"));
    QStandardItem* file = chosenA2LFile(m_resourceExplorer);
    if (!file) file = loadA2LFileForViewer(m_resourceExplorer);
    if (file) m_resourceExplorer->openA2LViewer(file->text());
}

void MainWindow::onExportA2LVariables()
{
    logInfo(QStringLiteral("[MainWindow] Exporting A2L variables"));
    if (QStandardItem* file = chosenA2LFile(m_resourceExplorer)) {
        m_resourceExplorer->exportA2LVariables(file);
        return;
    }
    if (showsMessages()) QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先加载A2L文件"));
}
