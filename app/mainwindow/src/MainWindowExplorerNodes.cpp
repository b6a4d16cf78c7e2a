// The explorer's nodes of the other features: the in-process analysis service
// its external data is opened in, the watch list its "Watch变量" node mirrors,
// closing an external data set, and what goes before a project, a Recorder
// configuration or a trigger condition is deleted.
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
    // What the armed recorder runs is let go of, or kept, before the tree deletes it.
    explorer->setPartDeletionCheck([this](ResourceExplorer::RecorderPart part, const QString& projectName,
                                          const QString& id, const QString& name) {
        switch (part) {
        case ResourceExplorer::RecorderPart::RecorderConfig: return releaseRecorderConfig(projectName, id);
        case ResourceExplorer::RecorderPart::TriggerCondition:
            return releaseTrigger(projectName, id, QStringLiteral("触发条件"), name);
        case ResourceExplorer::RecorderPart::TriggerGroup:
            return releaseTrigger(projectName, id, QStringLiteral("条件组"), name);
        }
        return true;
    });
    if (m_localAnalysisService) {
        explorer->setAnalysisService(m_localAnalysisService);
        connect(m_localAnalysisService, &QObject::destroyed, explorer,
                [explorer] { explorer->setAnalysisService(nullptr); });
    }
    if (!m_watchWindow) return;
    explorer->setWatchWindow(m_watchWindow);
    connect(m_watchWindow, &QObject::destroyed, explorer, [explorer] { explorer->setWatchWindow(nullptr); });
}
