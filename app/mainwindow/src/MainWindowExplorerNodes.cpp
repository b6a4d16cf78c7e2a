// The explorer's nodes of the other features: the in-process analysis service
// its external data is opened in, the watch list its "Watch变量" node mirrors,
// and closing an external data set.
#include "mainwindow/MainWindow.h"

#include "analysis/LocalAnalysisService.h"
#include "explorer/ResourceExplorer.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"
#include "WindowExplorerDialogs.h"

void MainWindow::connectExplorerNodes()
{
    ResourceExplorer* explorer = m_resourceExplorer;
    // The editors the tree's menus open; the window outlives the tree's use of them.
    m_explorerDialogs = std::make_unique<WindowExplorerDialogs>(explorer);
    explorer->setDialogs(m_explorerDialogs.get());
    explorer->setProjectDeletionCheck(
        [this](const QString& projectName) { return releaseProjectBeforeDeletion(projectName); });
    if (m_localAnalysisService) {
        explorer->setAnalysisService(m_localAnalysisService);
        connect(m_localAnalysisService, &QObject::destroyed, explorer,
                [explorer] { explorer->setAnalysisService(nullptr); });
    }
    if (!m_watchWindow) return;
    explorer->setWatchWindow(m_watchWindow);
    connect(m_watchWindow, &QObject::destroyed, explorer, [explorer] { explorer->setWatchWindow(nullptr); });
}
