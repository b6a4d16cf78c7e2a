// Acquisition configuration instances activated, selected or edited in the
// tree: the project's active instance of the mode, the waveform mode, DAQ
// and the windows that show the configuration.
#include "mainwindow/MainWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "recorder/PoweronRecorderWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>
#include <QStatusBar>

namespace {

constexpr int kModeSwitchMessageMs = 3000;

// The project and its configurations; null when either is missing.
AcquisitionConfigManager* configsOf(const QString& projectName, Project** project = nullptr)
{
    Project* found = ProjectManager::instance()->getProject(projectName);
    if (project) *project = found;
    return found ? AcquisitionProjectBinding::acquisitionConfigManager(found) : nullptr;
}

QString modeName(WaveformMode mode)
{
    return mode == WaveformMode::Scope ? QStringLiteral("Scope") : QStringLiteral("Recorder");
}

bool isActiveInstance(const AcquisitionConfigManager* configs, AcquisitionMode mode, const QString& configId)
{
    return configs->activeConfigInstanceId(mode) == configId && configs->activeConfigInstance(mode);
}

// Makes the instance the project's active one of its mode and stores that at
// once: what the windows then show as current is what the project file holds
// as active, also after a restart.
bool activateAndStore(AcquisitionConfigManager* configs, Project* project, AcquisitionMode mode, const QString& configId)
{
    const bool changed = configs->activeConfigInstanceId(mode) != configId;
    if (!configs->activateConfigInstance(mode, configId)) return false;
    if (changed && project) project->saveAllData();
    return true;
}

} // namespace

bool MainWindow::waveformModeSwitchAllowed(WaveformMode mode)
{
    ModeManager* modes = ModeManager::instance();
    if (modes->getModeState().mode == mode) return true;
    QString reason;
    if (modes->canSwitchTo(mode, &reason)) return true;
    const QString text = QStringLiteral("无法切换到%1模式: %2").arg(modeName(mode), reason);
    logWarning(QStringLiteral("[MainWindow] %1").arg(text));
    if (showsMessages()) QMessageBox::warning(this, QStringLiteral("模式切换失败"), text);
    return false;
}

bool MainWindow::switchWaveformModeFor(WaveformMode mode)
{
    ModeManager* modes = ModeManager::instance();
    if (modes->getModeState().mode == mode) return true;
    if (!waveformModeSwitchAllowed(mode)) return false;
    if (modes->requestWaveformModeSwitch(mode) == ModeManager::Switched) {
        logInfo(QStringLiteral("[MainWindow] 已自动切换到%1模式").arg(modeName(mode)));
        statusBar()->showMessage(QStringLiteral("已切换到%1模式").arg(modeName(mode)), kModeSwitchMessageMs);
    }
    return true;
}

void MainWindow::onScopeConfigActivated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Scope配置激活: %1 - %2").arg(projectName, configId));
    Project* project = nullptr;
    AcquisitionConfigManager* configs = configsOf(projectName, &project);
    if (!configs) return;
    const bool alreadyActive = isActiveInstance(configs, AcquisitionMode::Scope, configId);
    // Asked before anything switches or stops: a cancel leaves the mode, DAQ
    // and the view as they were.
    if (!waveformModeSwitchAllowed(WaveformMode::Scope)) return;
    if (!unsavedDataCheckPasses()) return;
    if (!switchWaveformModeFor(WaveformMode::Scope)) return;
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    bool stoppedDaq = false;
    if (session && session->isDaqRunning()) {
        logInfo(QStringLiteral("[MainWindow] DAQ正在运行，先停止DAQ以应用新配置"));
        stoppedDaq = stopDaqOf(projectName);
    }
    if (!activateAndStore(configs, project, AcquisitionMode::Scope, configId)) return;
    project->updateVarListFromScopeConfig();
    if (auto* instance = qobject_cast<ScopeConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Scope, configId))) {
        showScopeConfigInTable(instance);
        logActivation(QStringLiteral("Scope"), alreadyActive, instance->name);
    }
    // The stop is said done only on the target's answer; a stop still queued
    // (or unanswered) is said as such.
    if (stoppedDaq && (!session || session->lastDaqStopConfirmed()))
        logInfo(QStringLiteral("[MainWindow] 配置已激活，DAQ已停止（如需采集请手动启动DAQ）"));
    else if (stoppedDaq)
        logInfo(QStringLiteral("[MainWindow] 配置已激活；DAQ停止命令已发出，目标机尚未确认（如需采集请手动启动DAQ）"));
}

void MainWindow::onRecorderConfigActivated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Recorder配置激活: %1 - %2").arg(projectName, configId));
    Project* project = nullptr;
    AcquisitionConfigManager* configs = configsOf(projectName, &project);
    if (!configs) return;
    const bool alreadyActive = isActiveInstance(configs, AcquisitionMode::Recorder, configId);
    if (!switchWaveformModeFor(WaveformMode::Recorder)) return;
    if (!activateAndStore(configs, project, AcquisitionMode::Recorder, configId)) return;
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Recorder, configId));
    if (!instance) return;
    bindRecorderWindow(projectName, instance->name);
    showDock(DockId::Recorder, true);
    logActivation(QStringLiteral("Recorder"), alreadyActive, instance->name);
}

bool MainWindow::takeActiveConfiguration(const QString& projectName, WaveformMode mode)
{
    AcquisitionConfigManager* configs = configsOf(projectName);
    const AcquisitionMode kind = mode == WaveformMode::Scope ? AcquisitionMode::Scope : AcquisitionMode::Recorder;
    const AcquisitionConfigInstance* active = configs ? configs->activeConfigInstance(kind) : nullptr;
    if (!active) return false;
    // The mode, the project's DAQ list and the windows then follow one
    // configuration, never the list an earlier mode left behind.
    logInfo(QStringLiteral("[MainWindow] 切换到%1模式，采用激活的配置 '%2'").arg(modeName(mode), active->name));
    const QString id = active->id;
    if (mode == WaveformMode::Scope) onScopeConfigActivated(projectName, id);
    else onRecorderConfigActivated(projectName, id);
    return true;
}

void MainWindow::logActivation(const QString& modeName, bool alreadyActive, const QString& instanceName)
{
    logInfo(alreadyActive ? QStringLiteral("[%1] 配置 '%2' 已经是激活状态").arg(modeName, instanceName)
                          : QStringLiteral("[%1] 配置 '%2' 已激活").arg(modeName, instanceName));
}

void MainWindow::onPoweronRecorderConfigActivated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Power-on Recorder配置激活: %1 - %2").arg(projectName, configId));
    Project* project = nullptr;
    AcquisitionConfigManager* configs = configsOf(projectName, &project);
    if (!configs) return;
    if (activateAndStore(configs, project, AcquisitionMode::PoweronRecorder, configId) && !poweronFlowRuns())
        bindPoweronRecorder(project, qobject_cast<PoweronRecorderConfigInstance*>(
                                         configs->getConfigInstance(AcquisitionMode::PoweronRecorder, configId)));
    showDock(DockId::PoweronRecorder, true);
}

void MainWindow::onScopeConfigSelected(const QString& projectName, const QString& configId, const QString& configName)
{
    logInfo(QStringLiteral("Scope配置选中: %1 - %2 (%3)").arg(projectName, configId, configName));
}

void MainWindow::onRecorderConfigSelected(const QString& projectName, const QString& configId,
                                          const QString& configName)
{
    logInfo(QStringLiteral("Recorder配置选中: %1 - %2 (%3)").arg(projectName, configId, configName));
}

void MainWindow::onPoweronRecorderConfigSelected(const QString& projectName, const QString& configId,
                                                 const QString& configName)
{
    logInfo(QStringLiteral("Power-on Recorder配置选中: %1 - %2 (%3)").arg(projectName, configId, configName));
}

// The windows that show an edited configuration follow it: the variable
// table the active Scope instance, the recorder windows their project's.
void MainWindow::onScopeConfigUpdated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Scope配置更新: %1 - %2").arg(projectName, configId));
    AcquisitionConfigManager* configs = configsOf(projectName);
    if (!configs || configs->activeConfigInstanceId(AcquisitionMode::Scope) != configId) return;
    syncVariableTableWithScopeConfig(
        qobject_cast<ScopeConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Scope, configId)));
}

void MainWindow::onRecorderConfigUpdated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Recorder配置更新: %1 - %2").arg(projectName, configId));
    // The recorder dock follows in rebindRecorderWindow.
}

void MainWindow::onPoweronRecorderConfigUpdated(const QString& projectName, const QString& configId)
{
    logInfo(QStringLiteral("Power-on Recorder配置更新: %1 - %2").arg(projectName, configId));
    Project* project = nullptr;
    AcquisitionConfigManager* configs = configsOf(projectName, &project);
    // The window shows its project's active configuration: only an edit of
    // that one changes what it shows; a flow on its way keeps it as it is.
    if (!configs || !m_poweronRecorderWindow || poweronFlowRuns()) return;
    if (configs->activeConfigInstanceId(AcquisitionMode::PoweronRecorder) != configId) return;
    // A window that shows another project's stays with it.
    if (m_poweronRecorderWindow->project() && m_poweronRecorderWindow->project() != project) return;
    bindPoweronRecorder(project, qobject_cast<PoweronRecorderConfigInstance*>(
                                     configs->getConfigInstance(AcquisitionMode::PoweronRecorder, configId)));
}
