// The analysis services the window holds: the in-process service with the
// adaptation plug-in registered in it, the supervisor of the service program
// and the router that picks between them. The supervisor starts the program
// only when the router first needs it.
#include "mainwindow/MainWindow.h"

#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisclient/AnalysisServiceRouter.h"
#include "analysisclient/ServiceSupervisor.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace {
constexpr int kServiceRestartedMessageMs = 5000;
constexpr int kServiceFailedMessageMs = 8000;
} // namespace

void MainWindow::createAnalysisServices()
{
    m_localAnalysisService = new LocalAnalysisService(this);
    registerKeAdaptPlugin();

    m_serviceSupervisor = new ServiceSupervisor(this);
    m_analysisRouter = new AnalysisServiceRouter(m_localAnalysisService, m_serviceSupervisor, this);
    updateAnalysisDataFolders();
    connect(m_serviceSupervisor, &ServiceSupervisor::serviceRestarted, this, [this](const QString& reason) {
        const QString text = QStringLiteral("分析服务已重启：%1").arg(reason);
        statusBar()->showMessage(text, kServiceRestartedMessageMs);
        logWarning(QStringLiteral("[Router] %1").arg(text));
    });
    connect(m_serviceSupervisor, &ServiceSupervisor::serviceFailed, this, [this](const QString& reason) {
        const QString text = QStringLiteral("分析服务不可用：%1").arg(reason);
        statusBar()->showMessage(text, kServiceFailedMessageMs);
        logError(QStringLiteral("[Router] %1").arg(text));
    });
}

void MainWindow::registerKeAdaptPlugin()
{
    if (!m_localAnalysisService) {
        logWarning(QStringLiteral("[MainWindow] registerKeAdaptPlugin: analysis service unavailable"));
        return;
    }
    KeAdaptDeployConfig config;
    config.deployMode = QStringLiteral("local");
    m_keAdaptAdapter = new KeAdaptPluginAdapter(config, this);
    if (!m_keAdaptAdapter->isReady()) {
        logWarning(QStringLiteral(
            "[MainWindow] KeAdapt plugin not ready (shell DLL missing or init failed), KeAdapt entry disabled"));
        return;
    }
    const bool registered = m_localAnalysisService->registerPlugin(
        m_keAdaptAdapter, [config]() -> IAnalysisPlugin* { return new KeAdaptPluginAdapter(config); });
    if (registered)
        logInfo(QStringLiteral("[MainWindow] KeAdapt plugin registered successfully (algoId=%1)")
                    .arg(m_keAdaptAdapter->info().id));
    else
        logWarning(QStringLiteral("[MainWindow] KeAdapt plugin registerPlugin returned false (id conflict?)"));
}

// The service program may load and export only inside these folders: the
// workspace's and those of its projects.
void MainWindow::updateAnalysisDataFolders()
{
    if (!m_serviceSupervisor) return;
    ProjectManager* manager = ProjectManager::instance();
    QStringList folders;
    const QString workspaceFile = manager->currentWorkspacePath();
    if (!workspaceFile.isEmpty()) folders << QFileInfo(workspaceFile).absolutePath();
    for (const Project* project : manager->allProjects()) folders << QDir(project->projectDir()).absolutePath();
    folders.removeDuplicates();
    m_serviceSupervisor->setDataFolders(folders);
}

// The router first (it uses the other two), then the supervisor, which stops
// the service program, then the plug-in, which the in-process service never
// deletes, then that service.
void MainWindow::deleteAnalysisServices()
{
    delete m_analysisRouter;
    m_analysisRouter = nullptr;
    delete m_serviceSupervisor;
    m_serviceSupervisor = nullptr;
    if (m_keAdaptAdapter && m_localAnalysisService) m_localAnalysisService->unregisterPlugin(m_keAdaptAdapter);
    delete m_keAdaptAdapter;
    m_keAdaptAdapter = nullptr;
    delete m_localAnalysisService;
    m_localAnalysisService = nullptr;
}
