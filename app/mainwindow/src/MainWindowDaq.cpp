// DAQ of the project chosen in the tool bar: start, stop and restart with the
// Scope configuration guard, the active Scope configuration's view after a
// workspace opened and the waveform mode switch.
#include "mainwindow/MainWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "panels/MultiVarParamWindow.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QComboBox>
#include <QDockWidget>
#include <QMessageBox>
#include <QStatusBar>

namespace {

// The test project of automatic mode keeps its own connection.
const QString kAutoProjectName = QStringLiteral("__kelta_test_project");
constexpr int kNothingStoppedMessageMs = 3000;

} // namespace

QString MainWindow::selectedProjectName() const
{
    const QString name = m_projectComboBox ? m_projectComboBox->currentText() : QString();
    if (name.isEmpty()) logError(QStringLiteral("请先选择一个工程"));
    return name;
}

ScopeConfigInstance* MainWindow::activeScopeConfigInstance(const QString& projectName) const
{
    if (projectName.isEmpty()) return nullptr;
    Project* project = ProjectManager::instance()->getProject(projectName);
    AcquisitionConfigManager* configs = project ? AcquisitionProjectBinding::acquisitionConfigManager(project) : nullptr;
    if (!configs) return nullptr;
    const QString id = configs->activeConfigInstanceId(AcquisitionMode::Scope);
    if (id.isEmpty()) return nullptr;
    return qobject_cast<ScopeConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Scope, id));
}

bool MainWindow::ensureActiveScopeConfigForDaq(const QString& projectName, const QString& action)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project || project->currentAcquisitionMode() != AcquisitionMode::Scope ||
        activeScopeConfigInstance(projectName))
        return true;
    const QString text = QStringLiteral("工程 '%1' 未激活Scope配置，无法%2DAQ。请先在资源管理器中双击激活一个Scope配置。")
                             .arg(projectName, action);
    logWarning(QStringLiteral("[DAQ] %1").arg(text));
    if (showsMessages()) QMessageBox::warning(this, QStringLiteral("无法%1DAQ").arg(action), text);
    return false;
}

void MainWindow::onStartDaq()
{
    const QString projectName = selectedProjectName();
    if (projectName.isEmpty()) return;
    if (!ensureActiveScopeConfigForDaq(projectName, QStringLiteral("启动"))) return;
    if (refusesDaqStart(projectName, DaqStartKind::Start, QStringLiteral("启动"))) return;
    // A new run: the last one is asked about before the table and the legend
    // follow the list the new run measures, so a cancel keeps the last run as
    // it is shown (a paused or running acquisition goes on, nothing to ask).
    if (!m_waveformWidget->isAcquiring() && !unsavedDataCheckPasses()) return;
    showDaqListInTable(projectName);
    const bool started = m_waveformWidget->handleStartAcquisition(
        [this, &projectName] { return ProjectManager::instance()->startProjectDaq(projectName, this); });
    if (!started) {
        tellDaqNotStarted(projectName, QStringLiteral("启动"), DaqStartRefusal::None);
        return;
    }
    logDebug(QStringLiteral("wave is ready for project '%1'").arg(projectName));
    maybeAutoStartQuasiOnline(m_currentAnalysisConfig);
}

// What refuses a start without any answer of the user (nothing to measure,
// no device, a busy link) is told before anything is asked: no unsaved run
// is given up for a start that cannot happen.
bool MainWindow::refusesDaqStart(const QString& projectName, DaqStartKind kind, const QString& action)
{
    const DaqStartRefusal refusal = ProjectManager::instance()->daqStartRefusal(projectName, kind);
    if (refusal == DaqStartRefusal::None) return false;
    if (kind == DaqStartKind::Restart) logError(QStringLiteral("工程 '%1' DAQ重启失败").arg(projectName));
    tellDaqNotStarted(projectName, action, refusal);
    return true;
}

// A start or restart that did not happen is said so, with its cause when it
// is known, else the likely one: the log alone is easily missed.
void MainWindow::tellDaqNotStarted(const QString& projectName, const QString& action, DaqStartRefusal refusal)
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    const Project* project = ProjectManager::instance()->getProject(projectName);
    const _TXcpVarList* measured = project ? project->xcpVarList() : nullptr;
    const bool unknownCause = refusal == DaqStartRefusal::None;
    QString text;
    if (refusal == DaqStartRefusal::NoDevice || (unknownCause && (!session || !session->isConnected())))
        text = QStringLiteral("设备未连接，无法%1DAQ。\n请先连接设备（工具栏“连接设备”或资源管理器中的设备节点）。").arg(action);
    else if (refusal == DaqStartRefusal::NoMeasurableVariable || (unknownCause && measured && measured->count == 0))
        text = noMeasurableVariablesText(projectName, action);
    else
        text = QStringLiteral("DAQ未能%1，原因见输出窗口。").arg(action);
    if (!unknownCause) logWarning(QStringLiteral("[DAQ] %1").arg(text));
    if (showsMessages()) QMessageBox::warning(this, QStringLiteral("无法%1DAQ").arg(action), text);
}

// Why a project has nothing DAQ can measure: variables that no loaded ELF
// file knows (their file removed or not loaded) are named as such.
QString MainWindow::noMeasurableVariablesText(const QString& projectName, const QString& action) const
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    QStringList unknown;
    for (const QString& key : project ? project->daqVariableKeys() : QStringList())
        if (!key.isEmpty() && !SuperVarManager::instance()->getVar(key)) unknown << key;
    if (unknown.isEmpty())
        return QStringLiteral("工程 '%1' 没有可采集的变量（或变量地址尚未解析），无法%2DAQ。\n请先向工程或其激活的采集配置添加变量。")
            .arg(projectName, action);
    constexpr int MAX_NAMES_SHOWN = 5;
    QString names = QStringList(unknown.mid(0, MAX_NAMES_SHOWN)).join(QStringLiteral("、"));
    if (unknown.size() > MAX_NAMES_SHOWN) names += QStringLiteral(" 等");
    return QStringLiteral("工程 '%1' 的 %2 个变量（%3）在已加载的ELF文件中找不到，类型和地址未知，无法%4DAQ。\n"
                          "请先在资源管理器中添加并加载这些变量所在的ELF文件。")
        .arg(projectName)
        .arg(unknown.size())
        .arg(names, action);
}

bool MainWindow::stopDaqOf(const QString& projectName)
{
    ProjectManager* projects = ProjectManager::instance();
    bool stopped = false;
    m_stoppingDaq = true;
    if (projectName != kAutoProjectName) {
        stopped = projects->stopProjectDaq(projectName);
    } else {
        storeWatchListInCurrentProject();
        stopped = projects->stopTestConnection();
    }
    m_stoppingDaq = false;
    if (!stopped) {
        logError(QStringLiteral("工程 '%1' DAQ停止失败").arg(projectName));
        tellDaqStopRefused(projectName);
        return false;
    }
    // Said stopped only on the target's answer: a stop queued behind a
    // set-up that has not ended yet goes out once DAQ runs.
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    const bool confirmed = !session || session->lastDaqStopConfirmed();
    logInfo(done::say(done::Claim::ProjectDaqStopped, confirmed ? done::Heard::Confirmed : done::Heard::NoAnswer,
                      {projectName}));
    m_waveformWidget->stopAcquisition();
    return true;
}

// A stop the target refused is told with its reason: DAQ runs on there. A
// stop that got no answer is left to the link check, which tells a lost link.
void MainWindow::tellDaqStopRefused(const QString& projectName)
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    const QString reason = session ? session->lastDaqStopFailure() : QString();
    if (!reason.startsWith(QStringLiteral("目标机拒绝"))) return;
    const QString text = QStringLiteral("工程 '%1' 的DAQ未能停止：%2\n目标机上的DAQ仍在运行。").arg(projectName, reason);
    logWarning(QStringLiteral("[DAQ] %1").arg(text));
    if (showsMessages()) QMessageBox::warning(this, QStringLiteral("DAQ停止失败"), text);
}

void MainWindow::onStopDaq()
{
    // The tool bar stops the DAQ that runs, whichever project it belongs to;
    // with none running (a run the link's end or the target ended) it says
    // so, and nothing is logged as stopped.
    const QString running = ProjectManager::instance()->daqRunningProjectName();
    if (running.isEmpty() && ProjectManager::instance()->xcpMasterWrapper() && !m_autoMode) {
        const QString text = QStringLiteral("没有正在运行的DAQ采集，没有停止任何采集。");
        logInfo(text);
        statusBar()->showMessage(text, kNothingStoppedMessageMs);
        if (m_waveformWidget->isAcquiring()) m_waveformWidget->stopAcquisition();
        return;
    }
    const QString projectName = running.isEmpty() ? selectedProjectName() : running;
    if (projectName.isEmpty()) return;
    stopDaqOf(projectName);
}

void MainWindow::storeWatchListInCurrentProject()
{
    if (Project* project = ProjectManager::instance()->currentProject())
        project->setWatchVariables(m_watchWindow->getAllVariables());
}

void MainWindow::onRestartDaq()
{
    const QString projectName = selectedProjectName();
    if (projectName.isEmpty()) return;
    if (!ensureActiveScopeConfigForDaq(projectName, QStringLiteral("重启"))) return;
    if (refusesDaqStart(projectName, DaqStartKind::Restart, QStringLiteral("重启"))) return;
    // A restart starts the display with empty curves: unsaved samples go
    // only after a save or when the user discards them.
    if (!unsavedDataCheckPasses()) return;
    showDaqListInTable(projectName);
    storeWatchListInCurrentProject();
    logInfo(QStringLiteral("正在重启工程 '%1' 的DAQ...").arg(projectName));
    if (!ProjectManager::instance()->restartProjectDaq(projectName, this)) {
        logError(QStringLiteral("工程 '%1' DAQ重启失败").arg(projectName));
        tellDaqNotStarted(projectName, QStringLiteral("重启"), DaqStartRefusal::None);
        return;
    }
    logInfo(QStringLiteral("工程 '%1' 的DAQ重启已发出，目标机的应答决定DAQ是否启动").arg(projectName));
    // The restarted run is drawn from 0 ms on empty curves, those of the
    // table's rows only: a curve computed from the run before (a level of
    // 基本统计) has no sample in it, also when the restart came while the
    // run before was still measuring.
    m_waveformWidget->clearLiveRun();
    if (m_multiVarWindow) drawTableRows();
    m_waveformWidget->startAcquisition(true);
    maybeAutoStartQuasiOnline(m_currentAnalysisConfig);
}

// A project's own "停止DAQ采集" stops that project's DAQ and nothing else:
// when it does not run, the user is told so, and no project is switched (a
// switch would stop the DAQ of the project that runs).
void MainWindow::stopDaqFromTree(const QString& projectName)
{
    if (projectName.isEmpty()) return;
    if (ProjectManager::instance()->daqRunningProjectName() != projectName) {
        // A box: while another project measures, the status line is its own.
        const QString text = QStringLiteral("工程 '%1' 的DAQ未在运行，没有停止任何采集。").arg(projectName);
        logInfo(text);
        if (showsMessages()) QMessageBox::information(this, QStringLiteral("停止DAQ采集"), text);
        return;
    }
    stopDaqOf(projectName);
}

void MainWindow::requestDaqFromTree(const QString& projectName, void (MainWindow::*command)())
{
    // Selecting the project first switches to it when it is another one.
    m_projectComboBox->setCurrentText(projectName);
    (this->*command)();
}

void MainWindow::onTreeStartDaq(const QString& projectName) { requestDaqFromTree(projectName, &MainWindow::onStartDaq); }

void MainWindow::onTreeStopDaq(const QString& projectName) { stopDaqFromTree(projectName); }

void MainWindow::onTreeRestartDaq(const QString& projectName)
{
    requestDaqFromTree(projectName, &MainWindow::onRestartDaq);
}

void MainWindow::restoreActiveScopeConfigView()
{
    // The restore comes a moment after the workspace opened; a run the user
    // started meanwhile owns the view, and is neither replaced nor asked about.
    if (m_waveformWidget->isAcquiring() || m_waveformWidget->hasUnsavedData()) {
        logInfo(QStringLiteral("[MainWindow] 启动恢复: 波形视图已有新的采集，保持不变"));
        return;
    }
    // The waveform mode the workspace was left in is the one shown and used
    // again: Recorder comes back as the tool bar's switch brings it, with the
    // project's active Recorder configuration.
    const Workspace* workspace = ProjectManager::instance()->currentWorkspace();
    if (workspace && workspace->lastWaveformMode() == QLatin1String("Recorder")) {
        logInfo(QStringLiteral("[MainWindow] 启动恢复: 上次的波形模式为Recorder"));
        onWaveformModeSwitchRequested(WaveformMode::Recorder);
        return;
    }
    const QString current = ProjectManager::instance()->currentProjectName();
    const QString projectName = current.isEmpty() ? rememberedProjectName() : current;
    if (projectName.isEmpty()) return;
    ScopeConfigInstance* instance = activeScopeConfigInstance(projectName);
    if (!instance) return;
    logInfo(QStringLiteral("[MainWindow] 启动恢复: 检测到激活的Scope配置(%1)，同步波形视图").arg(instance->id));
    onScopeConfigActivated(projectName, instance->id);
}

// The table lists what DAQ measures, as the project builds its list: the
// active Scope configuration, else the project's own variables. Its checked
// rows are the curves of a new run, and nothing else is: a curve computed
// from the run before has no samples in this one.
void MainWindow::showDaqListInTable(const QString& projectName)
{
    if (!prepareScopeRun(projectName)) syncVariableTableFromProject();
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (m_multiVarWindow && !(session && session->isDaqRunning())) drawTableRows();
}

bool MainWindow::prepareScopeRun(const QString& projectName)
{
    ScopeConfigInstance* scope = activeScopeConfigInstance(projectName);
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!scope || !project) return false;
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->isDaqRunning()) return true; // the running list and its rows stay
    project->updateVarListFromScopeConfig();
    if (m_multiVarWindow && m_multiVarWindow->isAnalysisMode()) m_multiVarWindow->setAnalysisContext(nullptr);
    syncVariableTableWithScopeConfig(scope);
    return true;
}

void MainWindow::onWaveformModeSwitchRequested(WaveformMode targetMode)
{
    // The tool bar's switch takes the project's active configuration of that
    // mode, as activating it in the tree does.
    if (targetMode != ModeManager::instance()->getModeState().mode &&
        takeActiveConfiguration(m_projectComboBox ? m_projectComboBox->currentText() : QString(), targetMode))
        return;
    switch (ModeManager::instance()->requestWaveformModeSwitch(targetMode)) {
    case ModeManager::Switched:
        logInfo(QStringLiteral("[MainWindow] Waveform mode switch request accepted: %1").arg(int(targetMode)));
        break;
    case ModeManager::AlreadyInMode: logInfo(QStringLiteral("[MainWindow] Already in target waveform mode")); break;
    case ModeManager::AcquisitionRunning:
        logWarning(QStringLiteral("[MainWindow] Cannot switch waveform mode while acquisition is running"));
        break;
    case ModeManager::InvalidMode: logError(QStringLiteral("[MainWindow] Invalid waveform mode requested")); break;
    default: break;
    }
}

void MainWindow::onWaveformModeChanged(WaveformMode oldMode, WaveformMode newMode)
{
    logInfo(QStringLiteral("[MainWindow] Waveform mode changed from %1 to %2").arg(int(oldMode)).arg(int(newMode)));
    m_modeSwitchWidget->setWaveformMode(newMode);
    ProjectManager* projects = ProjectManager::instance();
    if (Workspace* workspace = projects->currentWorkspace()) {
        workspace->setLastWaveformMode(newMode == WaveformMode::Scope ? QStringLiteral("Scope")
                                                                      : QStringLiteral("Recorder"));
        projects->saveWorkspace();
    }
    // Docks are only shown here, never hidden.
    if (newMode == WaveformMode::Scope) {
        showDock(DockId::MultiVarParam, false);
        showDock(DockId::Coordinate, false);
    } else {
        showDock(DockId::Recorder, false);
    }
}

void MainWindow::onWaveformModeSwitchFailed(WaveformMode targetMode, const QString& reason)
{
    logWarning(QStringLiteral("[MainWindow] Waveform mode switch to %1 failed: %2").arg(int(targetMode)).arg(reason));
}

void MainWindow::showDock(DockId id, bool raise)
{
    QDockWidget* d = dock(id);
    if (!d) return;
    d->show();
    if (raise) d->raise();
}
