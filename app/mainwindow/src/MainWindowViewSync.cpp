// Views that follow other views: the tree's watch node follows the watch
// list, and a data set shown as the main waveform brings the analysis docks
// and the window title along.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"

#include <QComboBox>
#include <QDockWidget>


namespace {

// Docks shown in the right column take their height from the docks there;
// left to Qt, the watch list kept a few rows. Where the column has room it
// keeps half of it and the others share the rest.
void keepWatchListTall(MainWindow* window)
{
    QDockWidget* watch = window->dock(MainWindow::DockId::Watch);
    if (!watch || !watch->isVisible() || watch->isFloating() || window->dockWidgetArea(watch) != Qt::RightDockWidgetArea)
        return;
    const int column = window->centralWidget() ? window->centralWidget()->height() : 0;
    if (watch->height() >= column / 2) return;
    window->resizeDocks({watch}, {column / 2}, Qt::Vertical);
}

} // namespace

void MainWindow::onWatchVariablesChanged()
{
    // The project the tool bar acts on, which is the one whose list the watch window shows.
    if (!m_projectComboBox) return;
    const QString projectName = m_projectComboBox->currentText();
    if (projectName.isEmpty()) return;
    if (QStandardItem* item = m_resourceExplorer->findProjectItem(projectName))
        m_resourceExplorer->updateWatchVariablesNode(item);
}

// A cleared list also reports variablesChanged, which updates the node.
void MainWindow::onAllWatchVariablesCleared() {}

void MainWindow::ensureAnalysisDocksVisible()
{
    bool added = false;
    for (DockId id : {DockId::MultiVarParam, DockId::Coordinate, DockId::AnalysisOverview, DockId::ComparisonScheme}) {
        QDockWidget* d = dock(id);
        if (d && !d->isVisible()) {
            d->show();
            added = true;
        }
    }
    if (added) keepWatchListTall(this);
}
