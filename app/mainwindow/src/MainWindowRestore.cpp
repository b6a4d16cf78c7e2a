// Bringing back the previous session after start-up (layout, workspace,
// session, one event-loop turn each), saving it again, and closing.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "output/OutputWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "startup/WelcomeDialog.h"
#include "watch/WatchWindow.h"
#include "windowfit/WindowFit.h"
#include "workstate/WorkStateManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>

namespace {

// Saving and restoring the splitter must use this same key, or the restore asks for an entry that
// the save did not write.
const QString kWaveformSplitterName = QStringLiteral("Waveform");
// Given to both saveState and restoreState. Qt refuses a state whose version differs, so with 1
// here a layout saved under 0 would no longer be applied.
constexpr int kWindowStateVersion = 0;

} // namespace

// Only queues the first step and returns at once, so nothing is restored yet when the caller goes
// on. Each step queues the next one itself, and a step that returns early ends the chain.
void MainWindow::loadWorkStateAsync()
{
    QTimer::singleShot(0, this, &MainWindow::restoreLayoutStep);
}

// An empty array means nothing was saved for that part, which then keeps the layout the window was
// built with.
void MainWindow::restoreLayoutStep()
{
    ConfigManager* config = ConfigManager::instance();
    const QByteArray geometry = config->loadMainWindowGeometry();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = config->loadMainWindowState();
    if (!state.isEmpty()) restoreState(state, kWindowStateVersion);
    // Has to follow both restores, since they may change the window's size and position again.
    WindowFit::fitToScreen(this);
    const QByteArray splitterState = config->loadSplitterState(kWaveformSplitterName);
    if (!splitterState.isEmpty() && m_waveformSplitter) m_waveformSplitter->restoreState(splitterState);
    QTimer::singleShot(RESTORE_STEP_DELAY_MS, this, &MainWindow::restoreWorkspaceStep);
}

// The path in m_workspacePath wins if its file exists; otherwise the remembered path is used. Only
// one of them is tried: if the chosen file exists but does not open, the other is not attempted
// and the welcome dialog comes next.
void MainWindow::restoreWorkspaceStep()
{
    ProjectManager* projects = ProjectManager::instance();
    QString path;
    if (!m_workspacePath.isEmpty() && QFileInfo::exists(m_workspacePath)) {
        path = m_workspacePath;
        logInfo(QStringLiteral("从命令行参数加载工作区: %1").arg(path));
    } else {
        path = ConfigManager::instance()->loadCurrentWorkspacePath();
    }

    bool loaded = false;
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        loaded = projects->openWorkspace(path);
        if (loaded) {
            logInfo(QStringLiteral("工作区加载成功: %1").arg(path));
        } else {
            logError(QStringLiteral("加载工作区失败: %1").arg(path));
            // Why, before the welcome dialog offers another (a mistake in
            // the file is named with its line and column).
            if (showsMessages()) QMessageBox::warning(this, QStringLiteral("无法打开工作区"), projects->lastError());
        }
    }

    if (!loaded) {
        // In automatic mode no dialog may wait for an answer, so start-up goes on without a
        // workspace.
        if (m_autoMode) {
            logInfo(QStringLiteral("自动模式：跳过欢迎对话框"));
        } else if (!showWelcomeDialog()) {
            logInfo(QStringLiteral("用户选择退出，关闭应用程序"));
            // The quit is queued so that this step can return first, and the return keeps the
            // session step from being scheduled.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        // Without a workspace the tree brings back its own saved state.
        if (!projects->isWorkspaceOpen()) m_resourceExplorer->loadState();
    }

    // Asks the project manager instead of `loaded`, which stays false when the workspace was
    // opened through the welcome dialog.
    if (projects->isWorkspaceOpen())
        QTimer::singleShot(RESTORE_STEP_DELAY_MS, this, &MainWindow::restoreSessionStep);
    else
        logDebug(QStringLiteral("无工作区，跳过会话状态恢复"));
}

void MainWindow::restoreSessionStep()
{
    logDebug(QStringLiteral("步骤3/3: 正在恢复会话状态..."));
    ConfigManager* config = ConfigManager::instance();
    QString projectName = m_projectComboBox ? m_projectComboBox->currentText() : QString();
    // The combo box has no text when nothing is selected; the remembered name then stands in for
    // it.
    if (projectName.isEmpty()) projectName = rememberedProjectName();
    if (!projectName.isEmpty() && m_projectComboBox) {
        // The project is reached through its tree item. If either lookup fails, the watch list is
        // skipped but the variable table below is still restored.
        QStandardItem* item = m_resourceExplorer->findProjectItem(projectName);
        Project* project = item ? ProjectManager::instance()->getProjectByUIItem(item) : nullptr;
        if (project)
            m_watchWindow->loadProjectWatchVariables(project->watchVariables(), projectName,
                                                     m_resourceExplorer->getProjectVariables(projectName));
    }
    config->save();
    restoreVariableTableFromSettings();
    logDebug(QStringLiteral("✓ 视图及项目数据加载完成"));
}

// Shows the same dialog again until a workspace is open (true) or the user leaves it without a
// choice (false). A cancelled or failed attempt leads back to the dialog.
bool MainWindow::showWelcomeDialog()
{
    const QStringList recent = ConfigManager::instance()->loadRecentWorkspaces();
    WelcomeDialog dialog(this);
    dialog.setRecentWorkspaces(recent);
    logInfo(QStringLiteral("[MainWindow] 显示欢迎对话框"));
    ProjectManager* projects = ProjectManager::instance();
    for (;;) {
        const int result = dialog.exec();
        if (result == WelcomeDialog::RESULT_NEW_WORKSPACE) {
            onNewWorkspace();
            // Whether the command succeeded is read from the project manager, so backing out of it
            // shows the dialog again.
            if (projects->isWorkspaceOpen()) return true;
            continue;
        }
        if (result == WelcomeDialog::RESULT_OPEN_WORKSPACE) {
            onOpenWorkspace();
            if (projects->isWorkspaceOpen()) return true;
            continue;
        }
        // Must come after the two tests above: what is still below the base here, such as a
        // rejected dialog, means leaving.
        if (result < WelcomeDialog::RESULT_RECENT_BASE) return false;

        // A recent entry is returned as the base plus its position, so base + 2 opens
        // recent.at(2). This relies on `recent` being the very list the dialog was given.
        const int index = result - WelcomeDialog::RESULT_RECENT_BASE;
        if (index >= recent.size()) continue;
        const QString path = recent.at(index);
        if (!QFileInfo::exists(path)) {
            QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("工作区文件不存在: %1").arg(path));
            continue;
        }
        if (projects->openWorkspace(path)) {
            logInfo(QStringLiteral("工作区打开成功: %1").arg(path));
            return true;
        }
        logError(QStringLiteral("加载工作区失败: %1").arg(path));
        QMessageBox::warning(this, QStringLiteral("错误"),
                             QStringLiteral("无法打开工作区: %1\n\n%2").arg(path, projects->lastError()));
    }
}

// Returns false when the workspace or the work-state file was not written. The two failure flags
// keep which one it was, for workspaceSaveFailureText to explain afterwards.
bool MainWindow::saveWorkState()
{
    // The callers tell what was not saved, with every reason at once.
    ++m_savesToldByCommand;
    const bool saved = writeWorkState();
    // Balances the increment above; a return between the two would leave the count raised for
    // later saves.
    --m_savesToldByCommand;
    return saved;
}

bool MainWindow::writeWorkState()
{
    ConfigManager* config = ConfigManager::instance();
    config->saveMainWindowState(saveState(kWindowStateVersion));
    config->saveMainWindowGeometry(saveGeometry());
    if (m_projectComboBox) config->saveCurrentProject(m_projectComboBox->currentText());
    if (m_waveformSplitter) config->saveSplitterState(kWaveformSplitterName, m_waveformSplitter->saveState());
    // Goes before saveWorkspace, so that the project already holds the current watch list when it
    // is saved.
    saveWatchListToProject();
    if (m_outputWindow) m_outputWindow->saveState();
    m_resourceExplorer->saveState();
    saveVariableTableToSettings();

    ProjectManager* projects = ProjectManager::instance();
    // Cleared on every run, so an earlier failure is not reported again, and having no workspace
    // open counts as success.
    m_workspaceSaveFailed = false;
    if (projects->isWorkspaceOpen()) {
        config->saveCurrentWorkspacePath(projects->currentWorkspacePath());
        m_workspaceSaveFailed = !projects->saveWorkspace();
    }
    // Runs even if the workspace save failed, so that both failures can be told together.
    m_workStateSaveFailed = !saveWaveformWorkState();
    config->save();
    return !m_workspaceSaveFailed && !m_workStateSaveFailed;
}

// What the last saveWorkState did not write: each project that failed with
// its own reason, else the workspace's; and the work-state file.
QString MainWindow::workspaceSaveFailureText() const
{
    ProjectManager* projects = ProjectManager::instance();
    QStringList reasons;
    if (m_workspaceSaveFailed) {
        // A failed name that no longer leads to a project adds no line; if no line results at all,
        // the workspace's own error is used below.
        if (const Workspace* workspace = projects->currentWorkspace())
            for (const QString& name : workspace->lastSaveFailures())
                if (const Project* project = projects->getProject(name))
                    reasons << QStringLiteral("工程 %1: %2").arg(name, project->lastError());
        if (reasons.isEmpty()) reasons << projects->lastError();
    }
    if (m_workStateSaveFailed)
        reasons << QStringLiteral("工作状态文件无法写入: %1").arg(WorkStateManager::instance()->getWorkStateFilePath());
    return reasons.join(QLatin1Char('\n'));
}

// Files the window's variables under the project selected in the combo box at this moment. Without
// a matching tree item or project, nothing is stored.
void MainWindow::saveWatchListToProject()
{
    if (!m_watchWindow || !m_resourceExplorer || !m_projectComboBox) {
        logDebug(QStringLiteral("MainWindow::saveWorkState: window pointers are null"));
        return;
    }
    const QString projectName = m_projectComboBox->currentText();
    const QList<QVariantMap> variables = m_watchWindow->getAllVariables();
    logDebug(QStringLiteral("MainWindow::saveWorkState: currentProject=%1, saving %2 watch variables")
                 .arg(projectName)
                 .arg(variables.size()));
    QStandardItem* item = m_resourceExplorer->findProjectItem(projectName);
    if (!item) {
        logDebug(QStringLiteral("MainWindow::saveWorkState: currentProjectItem is null for %1").arg(projectName));
        return;
    }
    Project* project = ProjectManager::instance()->getProjectByUIItem(item);
    if (!project) {
        logDebug(QStringLiteral("MainWindow::saveWorkState: currentProjectObj is null"));
        return;
    }
    project->setWatchVariables(variables);
    logDebug(QStringLiteral("MainWindow::saveWorkState: saved watch variables to project %1").arg(projectName));
}

// Each check can keep the window open, and the link is closed only after all have passed. Staying
// at the recorder question does not undo the save, which has been written by then.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!unsavedDataCheckPasses()) {
        event->ignore();
        return;
    }
    // A save that failed is told before anything is lost: the user may
    // stay and make room for it, or leave knowing what was not written.
    if (!saveWorkState() && showsMessages()) {
        const QString text = QStringLiteral("工作区未能完整保存：\n%1\n\n仍要退出吗？").arg(workspaceSaveFailureText());
        // Only an explicit Yes goes on, and No is the default button. With messages switched off
        // the question is not asked, and a failed save does not hold up closing.
        if (QMessageBox::warning(this, QStringLiteral("保存失败"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    // The target would go on recording, and firing its trigger into the
    // next run, without the program that drives it.
    if (!stopRecorderBeforeLeaving(QStringLiteral("退出"))) {
        event->ignore();
        return;
    }
    // Comes after the recorder has been dealt with, because stopping it on the target needs the
    // link that is closed here.
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->isConnected()) {
        logInfo(QStringLiteral("[MainWindow] 程序退出，断开XCP连接"));
        session->disconnect_uart();
    }
    event->accept();
}
