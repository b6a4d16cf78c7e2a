// The current project follows the tool bar's project selector: every view
// that shows project content is brought up to date in a fixed order. Also
// the selector's refill, the window title, the two recent-file lists and
// what the window lets go of before a project is deleted.
#include "mainwindow/MainWindow.h"

#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "keadaptui/KeAdaptValuePanel.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/QuickLocateWidget.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

void MainWindow::onProjectSelectionChanged(const QString& projectName)
{
    if (projectName.isEmpty()) return;
    ProjectManager* projects = ProjectManager::instance();
    if (projectName == projects->currentProjectName()) {
        ensureDataNodesCreated(projectName);
        return;
    }
    // The question runs its own event loop: a refill of the selector that
    // comes due meanwhile waits for the answer (finishProjectSwitch).
    m_projectSwitchAsking = true;
    bool goOn = unsavedDataCheckPasses();
    m_projectSwitchAsking = false;
    // The old project's DAQ stops through the normal stop path before
    // anything switches; when it cannot be stopped, nothing switches.
    const QString running = projects->daqRunningProjectName();
    if (goOn && !running.isEmpty() && running != projectName) {
        logInfo(QStringLiteral("切换工程前停止工程 '%1' 的DAQ").arg(running));
        goOn = stopDaqOf(running);
    }
    // So does the old project's armed recorder: the recorder dock then shows
    // the project switched to, never a recorder left running behind it.
    const QString recording = armedRecorderProjectName();
    if (goOn && !recording.isEmpty() && recording != projectName) {
        logInfo(QStringLiteral("切换工程前停止工程 '%1' 的Recorder").arg(recording));
        goOn = stopRecorderOf(recording, QStringLiteral("切换工程"));
    }
    if (!goOn) {
        // A cancelled switch changes nothing: the selector and the status
        // bar show the current project again.
        const QString current = projects->currentProjectName();
        if (!current.isEmpty()) {
            const QSignalBlocker blocker(m_projectComboBox);
            m_projectComboBox->setCurrentText(current);
        }
        onProjectLabelChanged(m_projectComboBox->currentText());
        finishProjectSwitch();
        return;
    }
    // The project left keeps its table rows as they are now (colours, and
    // which curves are shown), so that they come back with it.
    const QString leaving = projects->currentProjectName();
    if (!leaving.isEmpty() && (m_variableTableProject.isEmpty() || m_variableTableProject == leaving))
        saveVariableTableToProject();
    QStandardItem* item = m_resourceExplorer->findProjectItem(projectName);
    if (item && projects->handleProjectSelection(projectName, item, m_watchWindow->getAllVariables()))
        notifyProjectSwitched(projectName, projects->currentProject(), item);
    finishProjectSwitch();
}

void MainWindow::finishProjectSwitch()
{
    if (!m_projectSelectorRefillPending) return;
    m_projectSelectorRefillPending = false;
    // After the switch has run to its end, from the event loop.
    QTimer::singleShot(0, this, &MainWindow::updateProjectComboBox);
}

// Before the tree deletes a project, while it is still there: its DAQ stops
// through the normal stop path, the unsaved samples of the current project
// are saved into it or dropped as the user answers, and a recorder armed for
// it stops, on the target too. A cancel, or a DAQ or recorder that cannot be
// stopped, keeps the project.
bool MainWindow::releaseProjectBeforeDeletion(const QString& projectName)
{
    ProjectManager* projects = ProjectManager::instance();
    if (projects->daqRunningProjectName() == projectName && !stopDaqOf(projectName)) {
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("删除工程"),
                                 QStringLiteral("工程 '%1' 的DAQ无法停止，工程未删除。").arg(projectName));
        return false;
    }
    if (projectName == projects->currentProjectName() && !unsavedDataCheckPasses()) return false;
    if (armedRecorderProjectName() == projectName) {
        logInfo(QStringLiteral("删除工程前停止工程 '%1' 的Recorder").arg(projectName));
        return stopRecorderOf(projectName, QStringLiteral("删除工程"));
    }
    return true;
}

void MainWindow::notifyProjectSwitched(const QString& projectName, Project* project, QStandardItem* projectItem)
{
    if (!project || !projectItem) return;
    m_resourceExplorer->setSelectedProject(projectName);
    showProjectWatchList(project, projectItem);
    m_watchWindow->loadWriteVariableGroupsConfig(project->writeVariableGroups());
    m_resourceExplorer->createDataNodes(projectName, project->dataManager()->getAllData());
    m_waveformWidget->updateProjectData(projectName);
    forgetComparisonSources();
    if (m_quickLocate) m_quickLocate->clear();
    forgetAdaptationResults();
    showProjectInVariableTable(project);
    showActiveRecorderConfig(project);
    showActivePoweronConfig(project);
    // The view shows nothing of the project left: neither does the title.
    updateWindowTitleWithData();
}

// The watch window shows the project's watch list, and the project's node
// in the tree lists what the watch window shows.
void MainWindow::showProjectWatchList(Project* project, QStandardItem* projectItem)
{
    m_watchWindow->loadProjectWatchVariables(project->watchVariables(), project->name(),
                                             m_resourceExplorer->getProjectVariables(project->name()));
    m_resourceExplorer->updateWatchVariablesNode(projectItem);
}

// No project is left (the last one deleted, a workspace without projects
// opened in this process): nothing of the projects that went stays on show.
void MainWindow::showNoProject()
{
    logInfo(QStringLiteral("[MainWindow] 无工程，清空工程视图"));
    m_watchWindow->loadProjectWatchVariables({}, QString(), {});
    m_watchWindow->loadWriteVariableGroupsConfig({});
    m_waveformWidget->updateProjectData(QString());
    forgetComparisonSources();
    if (m_quickLocate) m_quickLocate->clear();
    forgetAdaptationResults();
    if (m_multiVarWindow) {
        m_multiVarWindow->setAnalysisContext(nullptr);
        m_multiVarWindow->clearAllVariables();
    }
    m_variableTableProject.clear();
    releaseRecorderWindows();
    updateWindowTitleWithData();
}

// The adaptation dock's trend and values were computed from data of the
// project left behind: they go with its view.
void MainWindow::forgetAdaptationResults()
{
    if (!m_keAdaptWindow) return;
    m_keAdaptWindow->clearTrend();
    m_keAdaptWindow->valuePanel()->updateValues({});
}

void MainWindow::ensureDataNodesCreated(const QString& projectName)
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) return;
    const QList<XcpData*> dataSets = project->dataManager()->getAllData();
    if (dataSets.isEmpty()) return;
    QStandardItem* item = m_resourceExplorer->findProjectItem(projectName);
    if (item && item->rowCount() == 0) m_resourceExplorer->createDataNodes(projectName, dataSets);
}

// The project to show first: the one the open workspace was left on (it
// keeps its own), else the one the settings remember (the last one shown in
// any workspace).
QString MainWindow::rememberedProjectName() const
{
    const Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    if (workspace && !workspace->currentProject().isEmpty() && workspace->getProject(workspace->currentProject()))
        return workspace->currentProject();
    return ConfigManager::instance()->loadCurrentProject();
}

void MainWindow::updateProjectComboBox()
{
    if (m_projectSwitchAsking) {
        m_projectSelectorRefillPending = true;
        logDebug(QStringLiteral("[MainWindow] 工程切换等待用户回答，工程列表稍后刷新"));
        return;
    }
    QString wanted = m_projectComboBox->currentText();
    if (wanted.isEmpty()) wanted = rememberedProjectName();
    const QStringList names = m_resourceExplorer->getProjectList();
    QString selected;
    {
        const QSignalBlocker blocker(m_projectComboBox);
        m_projectComboBox->clear();
        m_projectComboBox->addItems(names);
        if (!wanted.isEmpty() && names.contains(wanted))
            selected = wanted;
        else if (!names.isEmpty())
            selected = names.constFirst();
        if (!selected.isEmpty()) m_projectComboBox->setCurrentText(selected);
    }
    // The blocked signals also kept the status bar's label from following.
    onProjectLabelChanged(m_projectComboBox->currentText());
    if (!selected.isEmpty()) onProjectSelectionChanged(selected);
    else if (!ProjectManager::instance()->currentProject()) showNoProject();
}

void MainWindow::updateWindowTitleWithData()
{
    QString title = QStringLiteral("KeltaStudio");
    if (Project* project = ProjectManager::instance()->currentProject()) {
        title += QStringLiteral(" - ") + project->name();
        Project* owner = nullptr;
        const XcpData* data = ProjectManager::instance()->findData(m_waveformWidget->getCurrentMainDataId(), &owner);
        // A data set of another project is named with its project.
        if (data && owner == project) title += QStringLiteral(" - ") + data->name();
        else if (data) title += QStringLiteral(" - %1 (%2)").arg(data->name(), owner->name());
    }
    setWindowTitle(title);
}

void MainWindow::updateRecentWorkspacesMenu() { fillRecentMenu(m_recentWorkspacesMenu, true); }

void MainWindow::updateRecentProjectsMenu() { fillRecentMenu(m_recentProjectsMenu, false); }

void MainWindow::fillRecentMenu(QMenu* menu, bool workspaces)
{
    if (!menu) return;
    menu->clear();
    ConfigManager* config = ConfigManager::instance();
    const QStringList paths = workspaces ? config->loadRecentWorkspaces() : config->loadRecentProjects();
    if (paths.isEmpty()) {
        QAction* none = menu->addAction(workspaces ? QStringLiteral("无最近打开的工作区") : QStringLiteral("无最近打开的工程"));
        none->setEnabled(false);
        return;
    }
    for (const QString& path : paths) {
        const QFileInfo info(path);
        QAction* entry = menu->addAction(QStringLiteral("%1 (%2)").arg(info.baseName(), info.absolutePath()));
        entry->setData(path);
        // From the event loop: opening rebuilds this menu, which deletes the entry.
        connect(entry, &QAction::triggered, this, [this, path, workspaces] {
            QTimer::singleShot(0, this, [this, path, workspaces] {
                if (!workspaces)
                    openProjectFromFilePath(path, true);
                else if (unsavedDataCheckPasses())
                    switchWorkspaceViaRestart(path);
            });
        });
    }
    menu->addSeparator();
    QAction* clear = menu->addAction(QStringLiteral("清空最近打开列表"));
    connect(clear, &QAction::triggered, this, [this, workspaces] {
        if (workspaces)
            ConfigManager::instance()->saveRecentWorkspaces({});
        else
            ConfigManager::instance()->saveRecentProjects({});
        // Rebuilt once the menu has let go of the triggered entry.
        QTimer::singleShot(0, this, workspaces ? &MainWindow::updateRecentWorkspacesMenu
                                               : &MainWindow::updateRecentProjectsMenu);
    });
}
