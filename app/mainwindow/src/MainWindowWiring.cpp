// The one place where the window ties its components and the process-wide
// managers together. Every connection names its handler, so that a reader
// (and the wiring test) can tell each one apart, also where several share a
// signal and a receiver; a component that does not exist yet has its
// connections made where it is added.
#include "mainwindow/MainWindow.h"
#include "mainwindow/ProgramLoadLink.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "output/OutputWindow.h"
#include "project/ProjectManager.h"
#include "recorder/RecorderManager.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>
#include <QTimer>

namespace {

void updateSessionDevice(XcpMasterWrapper* session, const SerialDeviceConfig& device)
{
    session->updateDeviceInfo(device.name, device.port, device.baudRate, device.dataBits, device.stopBits,
                              device.parity, device.flowControl);
}

} // namespace

void MainWindow::createConnections()
{
    ProjectManager* projects = ProjectManager::instance();
    XcpMasterWrapper* session = projects->xcpMasterWrapper();

    // Every line of the program's log into the output panel; lines logged on
    // other threads arrive queued (the level type is a registered meta type).
    connect(Logger::instance(), &Logger::messageLogged, m_outputWindow, &OutputWindow::onMessageLogged);

    // The variable table with the view, and the tree's stored data.
    connectVariableTable();
    connectExplorerNodes();
    // The analysis panels, the detail view and the quick locate bar.
    connectAnalysisPanels();
    // External data, comparison sources and schemes, the overview.
    connectComparison();

    // A data set shown as the main waveform gets its saved work state back.
    connect(m_waveformWidget, &WaveformWidget::dataLoaded, this, &MainWindow::onDataLoadedRestoreWorkState);

    // The view's own request to save what it shows (its menu).
    connect(m_waveformWidget, &WaveformWidget::saveDataRequested, m_waveformWidget,
            &WaveformWidget::onSaveDataRequested);

    // The tree follows what the view saved and removed.
    connect(m_waveformWidget, &WaveformWidget::dataSetSaved, m_resourceExplorer,
            [this](const QString& projectName, const QString& dataName, const QString& dataId) {
                m_resourceExplorer->addDataNode(projectName, dataName, dataId, QString());
                m_resourceExplorer->saveProjects();
            });
    connect(m_waveformWidget, &WaveformWidget::annotationSegmentSaved, m_resourceExplorer,
            [this](const QString& projectName, const QString& name, const QString& segmentId, const QString& parentId) {
                m_resourceExplorer->addAnnotationSegmentNode(projectName, name, segmentId, parentId);
                m_resourceExplorer->saveProjects();
            });
    // A data set of the project leaves the tree already with the project's
    // own change of its data nodes; only a node still shown is removed here.
    connect(m_waveformWidget, &WaveformWidget::dataSetRemoved, m_resourceExplorer,
            [this](const QString& projectName, const QString& dataId) {
                QStandardItem* project = m_resourceExplorer->findProjectItem(projectName);
                if (project && m_resourceExplorer->findDataItemByIdRecursive(project, dataId, false))
                    m_resourceExplorer->removeDataNode(projectName, dataId, QString());
            });
    connect(m_waveformWidget, &WaveformWidget::annotationSegmentRemoved, m_resourceExplorer,
            &ResourceExplorer::removeAnnotationSegmentNode);

    // Data sets and annotation segments deleted from the tree leave the view.
    connect(m_resourceExplorer, &ResourceExplorer::deleteDataRequested, m_waveformWidget,
            &WaveformWidget::onDeleteDataRequested);
    connect(m_resourceExplorer, &ResourceExplorer::deleteDataBatchRequested, m_waveformWidget,
            &WaveformWidget::onDeleteDataBatchRequested);
    connect(m_resourceExplorer, &ResourceExplorer::deleteAnnotationSegmentRequested, m_waveformWidget,
            &WaveformWidget::onDeleteAnnotationSegmentRequested);

    // An ELF file's symbols loaded.
    connect(m_resourceExplorer, &ResourceExplorer::elfFileOpened, this, &MainWindow::onElfFileOpened);
    // A variable of the tree added to the watch list.
    connect(m_resourceExplorer, &ResourceExplorer::variableAddedToWatch, this, &MainWindow::onVariableAddedToWatch);
    // The tree's projects changed: the project selector follows.
    connect(m_resourceExplorer, &ResourceExplorer::projectListChanged, this, &MainWindow::updateProjectComboBox);
    // The workspace node's 保存工作区 and 另存为 are the File menu's commands.
    connect(m_resourceExplorer, &ResourceExplorer::saveWorkspaceRequested, this, &MainWindow::onSaveWorkspace);
    connect(m_resourceExplorer, &ResourceExplorer::saveWorkspaceAsRequested, this, &MainWindow::onSaveWorkspaceAs);
    // A project's DAQ entries in the tree act on that project.
    connect(m_resourceExplorer, &ResourceExplorer::startDaqRequested, this, &MainWindow::onTreeStartDaq);
    connect(m_resourceExplorer, &ResourceExplorer::stopDaqRequested, this, &MainWindow::onTreeStopDaq);
    connect(m_resourceExplorer, &ResourceExplorer::restartDaqRequested, this, &MainWindow::onTreeRestartDaq);
    // Acquisition configuration instances activated, selected and edited in the tree.
    connect(m_resourceExplorer, &ResourceExplorer::scopeConfigActivated, this, &MainWindow::onScopeConfigActivated);
    connect(m_resourceExplorer, &ResourceExplorer::recorderConfigActivated, this,
            &MainWindow::onRecorderConfigActivated);
    connect(m_resourceExplorer, &ResourceExplorer::poweronRecorderConfigActivated, this,
            &MainWindow::onPoweronRecorderConfigActivated);
    connect(m_resourceExplorer, &ResourceExplorer::scopeConfigSelected, this, &MainWindow::onScopeConfigSelected);
    connect(m_resourceExplorer, &ResourceExplorer::recorderConfigSelected, this,
            &MainWindow::onRecorderConfigSelected);
    connect(m_resourceExplorer, &ResourceExplorer::poweronRecorderConfigSelected, this,
            &MainWindow::onPoweronRecorderConfigSelected);
    connect(m_resourceExplorer, &ResourceExplorer::scopeConfigUpdated, this, &MainWindow::onScopeConfigUpdated);
    connect(m_resourceExplorer, &ResourceExplorer::recorderConfigUpdated, this, &MainWindow::onRecorderConfigUpdated);
    connect(m_resourceExplorer, &ResourceExplorer::poweronRecorderConfigUpdated, this,
            &MainWindow::onPoweronRecorderConfigUpdated);

    // The power-on recorder's window and its records.
    connectPoweronRecorder();

    // An opened workspace becomes the current and most recent one.
    connect(projects, &ProjectManager::workspaceOpened, this, &MainWindow::onWorkspaceOpened);
    // The recent projects follow the loaded projects.
    connect(projects, &ProjectManager::projectListChanged, this, &MainWindow::updateRecentProjectsMenu);
    // The service program's data folders follow the projects too.
    connect(projects, &ProjectManager::projectListChanged, this, &MainWindow::updateAnalysisDataFolders);
    // A project whose file is missing or damaged is named in the log.
    connect(projects, &ProjectManager::projectLoadFailed, this, &MainWindow::onProjectLoadFailed);
    // A workspace or project file with a mistake is told: what was wrong,
    // what was loaded instead and where the user's text was kept.
    connect(projects, &ProjectManager::fileRepairReported, this, &MainWindow::onFileRepairReported);
    // A project change the disk did not take is marked and told at once.
    connect(projects, &ProjectManager::projectSaveFailed, this, &MainWindow::onProjectSaveFailed);
    connect(projects, &ProjectManager::projectSaveRecovered, this, &MainWindow::onProjectSaveRecovered);
    // The title names the current project, also after it was closed or deleted.
    connect(projects, &ProjectManager::currentProjectChanged, this, &MainWindow::updateWindowTitleWithData);

    // The selected project's watch node follows the watch list.
    connect(m_watchWindow, &WatchWindow::allVariablesCleared, this, &MainWindow::onAllWatchVariablesCleared);
    connect(m_watchWindow, &WatchWindow::variablesChanged, this, &MainWindow::onWatchVariablesChanged);
    // A data set shown as the main waveform: the analysis docks and the title follow.
    connect(m_waveformWidget, &WaveformWidget::dataLoaded, this, &MainWindow::onMainDataShown);
    // The title names the data set the view shows, and none once the view
    // lets go of it (cleared, a live run).
    connect(m_waveformWidget, &WaveformWidget::mainDataIdChanged, this, &MainWindow::updateWindowTitleWithData);

    // The waveform mode switch: requested in the tool bar, decided by the arbiter.
    ModeManager* modes = ModeManager::instance();
    connect(modes, &ModeManager::waveformModeChanged, this, &MainWindow::onWaveformModeChanged);
    connect(modes, &ModeManager::waveformModeSwitchFailed, this, &MainWindow::onWaveformModeSwitchFailed);
    connect(m_modeSwitchWidget, &ModeSwitchWidget::waveformModeSwitchRequested, this,
            &MainWindow::onWaveformModeSwitchRequested);

    // A device node made active: activated and kept in the session's settings.
    connect(m_resourceExplorer, &ResourceExplorer::activeDeviceChanged, this, &MainWindow::onDeviceNodeActivated);
    // The newly active serial device, in the log.
    connect(projects, &ProjectManager::activeDeviceChanged, this, &MainWindow::logActiveDeviceChange);
    // A disconnected serial device shows as such in the status bar.
    connect(projects, &ProjectManager::serialDeviceConnectionChanged, this,
            &MainWindow::onSerialDeviceConnectionChanged);

    if (session) {
        // The window follows every state of the link.
        connect(session, &XcpMasterWrapper::xcpStateChanged, this, &MainWindow::onXcpStateChanged);
        // A lost link and a failed connection are reported queued, so that
        // their message boxes open from the event loop and never inside the
        // session's own call.
        connect(session, &XcpMasterWrapper::connectionLost, this, &MainWindow::onConnectionLost,
                Qt::QueuedConnection);
        connect(session, &XcpMasterWrapper::connectFailed, this, &MainWindow::onConnectFailed,
                Qt::QueuedConnection);
        // A DAQ set-up the target refused or left unanswered, told with its
        // reason (queued: a box, and the session reports on its own thread).
        connect(session, &XcpMasterWrapper::daqSetupFailed, this, &MainWindow::onDaqSetupFailed,
                Qt::QueuedConnection);
    }
    // A run that ended without the window's stop (the target's late answer
    // to a stop, its status after one) ends the live view too.
    connect(projects, &ProjectManager::projectDaqStatusChanged, this, &MainWindow::onProjectDaqStatusChanged);
    // The recorder window, the recorder controller and the target's triggers.
    connectRecorderWindow(session);
}

void MainWindow::onDeviceNodeActivated(const QString&, const SerialDeviceConfig& config)
{
    ProjectManager* manager = ProjectManager::instance();
    const bool opened = manager->activateSerialDevice(config);
    if (XcpMasterWrapper* wrapper = manager->xcpMasterWrapper()) updateSessionDevice(wrapper, config);
    if (!opened) tellPortNotOpened(config);
}

void MainWindow::logActiveDeviceChange(const QString& deviceName)
{
    logInfo(QStringLiteral("[MainWindow] 激活设备已切换: %1").arg(deviceName));
}

void MainWindow::onSerialDeviceConnectionChanged(const QString&, bool connected)
{
    if (!connected) updateConnectionStatus(false, QString(), QString());
}

// The project's file is left as it is, and no change of the project can be
// saved: told when it loads, with the same words a failed save would use
// (so that its edits are not told again), and its node is marked.
void MainWindow::onProjectLoadFailed(const QString& projectName, const QString& message)
{
    logError(QStringLiteral("工程 %1 加载失败: %2").arg(projectName, message));
    m_toldSaveFailures.insert(projectName, message);
    // The tree takes the project's node after the load: marked from the event loop.
    QTimer::singleShot(0, this, [this, projectName, message] {
        if (m_toldSaveFailures.value(projectName) == message) m_resourceExplorer->markProjectUnsaved(projectName, message);
    });
    onFileRepairReported(QStringLiteral("工程 %1 不能保存：\n%2").arg(projectName, message));
}

// Files are read while the window is being built and restored: the boxes
// wait for the event loop and come as one.
void MainWindow::onFileRepairReported(const QString& message)
{
    if (!showsMessages()) return;
    if (m_fileRepairNotices.isEmpty()) QTimer::singleShot(0, this, &MainWindow::showFileRepairNotices);
    m_fileRepairNotices.append(message);
}

void MainWindow::showFileRepairNotices()
{
    const QStringList notices = m_fileRepairNotices;
    m_fileRepairNotices.clear();
    if (notices.isEmpty()) return;
    QMessageBox::warning(this, QStringLiteral("文件有错误"), notices.join(QStringLiteral("\n\n")));
}

void MainWindow::onMainDataShown(const QString&, bool isMainWaveform)
{
    if (!isMainWaveform) return;
    ensureAnalysisDocksVisible();
    updateWindowTitleWithData();
}

void MainWindow::onWorkspaceOpened(const QString& filePath)
{
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(filePath);
    config->addRecentWorkspace(filePath);
    config->save();
    updateRecentWorkspacesMenu();
    updateAnalysisDataFolders();
    QTimer::singleShot(PROJECT_SELECTOR_REFRESH_DELAY_MS, this, &MainWindow::updateProjectComboBox);
    QTimer::singleShot(DEVICE_REFRESH_DELAY_MS, this, &MainWindow::refreshSessionDeviceInfo);
    QTimer::singleShot(SCOPE_VIEW_RESTORE_DELAY_MS, this, &MainWindow::restoreActiveScopeConfigView);
}

void MainWindow::refreshSessionDeviceInfo()
{
    const SerialDeviceConfig device = m_resourceExplorer->getActiveSerialDeviceConfig();
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (device.port.isEmpty() || !session) return;
    updateSessionDevice(session, device);
}

void MainWindow::onConnectionLost(const QString& reason)
{
    // A program load hands the line to the bootloader on purpose.
    if (m_programLoad && m_programLoad->handlesLink()) return;
    // Nothing measures or records without the link: the live view and the
    // recorder say so instead of waiting for data that cannot come.
    if (m_waveformWidget->isAcquiring()) {
        logWarning(QStringLiteral("[DAQ] 连接已断开，实时采集已停止"));
        m_waveformWidget->stopAcquisition();
    }
    if (m_recorderManager) m_recorderManager->onLinkLost();
    // A link the user ended (a disconnect, connecting again) has no failure
    // to tell: the run it carried ended above, the new one starts anew.
    if (reason.isEmpty() || !showsMessages()) return;
    QMessageBox::warning(this, QStringLiteral("连接断开"),
                         QStringLiteral("XCP连接已断开，原因：%1\n请检查设备状态后重新连接。").arg(reason));
}

void MainWindow::onDaqSetupFailed(const QString& projectName, const QString& reason)
{
    // The set-up was to start the run the view shows: nothing measures.
    if (m_waveformWidget->isAcquiring()) m_waveformWidget->stopAcquisition();
    if (reason.isEmpty()) return; // the link went: its loss is told
    // A refusal is told at once: the target answers, the link stays. A
    // command left unanswered is checked first: a lost link is told as such,
    // and a target that only answered late keeps its link.
    const bool refused = reason.startsWith(QStringLiteral("目标机拒绝"));
    const QString text = QStringLiteral("工程 '%1' 的DAQ未能启动：%2").arg(projectName, reason);
    if (!refused) {
        logWarning(QStringLiteral("[DAQ] %1（正在检查连接）").arg(text));
        return;
    }
    logWarning(QStringLiteral("[DAQ] %1").arg(text));
    if (showsMessages())
        QMessageBox::warning(this, QStringLiteral("无法启动DAQ"), text + QStringLiteral("\n连接仍然保持，可检查后重新开始DAQ。"));
}

void MainWindow::onProjectDaqStatusChanged(const QString& projectName, bool running)
{
    if (running || m_stoppingDaq || !m_waveformWidget->isAcquiring()) return;
    if (!ProjectManager::instance()->daqRunningProjectName().isEmpty()) return;
    logWarning(QStringLiteral("[DAQ] 工程 '%1' 的DAQ已在目标机上结束，实时采集已停止").arg(projectName));
    m_waveformWidget->stopAcquisition();
}

void MainWindow::onConnectFailed(const QString& reason)
{
    updateConnectionStatus(false, QString(), QString());
    if (m_programLoad && m_programLoad->handlesLink()) {
        m_programLoad->reportXcpState(); // the load waiting for the link ends; retries go on
        return;
    }
    if (!showsMessages()) return;
    QMessageBox::warning(this, QStringLiteral("连接失败"),
                         QStringLiteral("XCP连接失败：%1\n请检查设备状态和连接参数。").arg(reason));
}
