// The one place where the window ties its components and the process-wide
// managers together. Each connection carries its number; a component that
// does not exist yet has its connections made where it is added.
#include "mainwindow/MainWindow.h"
#include "mainwindow/ProgramLoadLink.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "output/OutputWindow.h"
#include "project/ProjectManager.h"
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

    // 13: every line of the program's log into the output panel; lines logged
    // on other threads arrive queued (the level type is a registered meta type).
    connect(Logger::instance(), &Logger::messageLogged, m_outputWindow, &OutputWindow::onMessageLogged);

    // 4, 8, 9, 22, 24, 28: the variable table and the tree's stored data.
    connectVariableTable();
    connectExplorerNodes();
    // 1 to 3, 5 to 7, 10, 11, 15, 16, 18, 19: the analysis panels, the detail view and the quick locate bar.
    connectAnalysisPanels();
    // 72, 74 to 76, 80 to 85: external data, comparison sources and schemes, the overview.
    connectComparison();

    // 23: a data set shown as the main waveform gets its saved work state back.
    connect(m_waveformWidget, &WaveformWidget::dataLoaded, this, &MainWindow::onDataLoadedRestoreWorkState);

    // 17: the view's own request to save what it shows (its menu).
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

    // 25 to 27: data sets and annotation segments deleted from the tree.
    connect(m_resourceExplorer, &ResourceExplorer::deleteDataRequested, m_waveformWidget,
            &WaveformWidget::onDeleteDataRequested);
    connect(m_resourceExplorer, &ResourceExplorer::deleteDataBatchRequested, m_waveformWidget,
            &WaveformWidget::onDeleteDataBatchRequested);
    connect(m_resourceExplorer, &ResourceExplorer::deleteAnnotationSegmentRequested, m_waveformWidget,
            &WaveformWidget::onDeleteAnnotationSegmentRequested);

    // 12: an ELF file's symbols loaded.
    connect(m_resourceExplorer, &ResourceExplorer::elfFileOpened, this, &MainWindow::onElfFileOpened);
    // 14: a variable of the tree added to the watch list.
    connect(m_resourceExplorer, &ResourceExplorer::variableAddedToWatch, this, &MainWindow::onVariableAddedToWatch);
    // 29: the tree's projects changed: the project selector follows.
    connect(m_resourceExplorer, &ResourceExplorer::projectListChanged, this, &MainWindow::updateProjectComboBox);
    // 33 to 35: DAQ requests of a project's menu act on that project.
    connect(m_resourceExplorer, &ResourceExplorer::startDaqRequested, this,
            [this](const QString& name) { requestDaqFromTree(name, &MainWindow::onStartDaq); });
    connect(m_resourceExplorer, &ResourceExplorer::stopDaqRequested, this, &MainWindow::stopDaqFromTree);
    connect(m_resourceExplorer, &ResourceExplorer::restartDaqRequested, this,
            [this](const QString& name) { requestDaqFromTree(name, &MainWindow::onRestartDaq); });
    // 49 to 57: acquisition configuration instances activated, selected, edited.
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

    // 37 to 39: the power-on recorder.
    connectPoweronRecorder();

    // 20: an opened workspace becomes the current and most recent one.
    connect(projects, &ProjectManager::workspaceOpened, this, &MainWindow::onWorkspaceOpened);
    // 21: the recent projects follow the loaded projects.
    connect(projects, &ProjectManager::projectListChanged, this, &MainWindow::updateRecentProjectsMenu);
    // The service program's data folders follow the projects too.
    connect(projects, &ProjectManager::projectListChanged, this, &MainWindow::updateAnalysisDataFolders);
    // A project whose file is missing or damaged is named in the log; its file is left as it is.
    connect(projects, &ProjectManager::projectLoadFailed, this, [](const QString& name, const QString& message) {
        logError(QStringLiteral("工程 %1 加载失败: %2").arg(name, message));
    });

    // 58 and 59: the selected project's watch node follows the watch list.
    connect(m_watchWindow, &WatchWindow::allVariablesCleared, this, &MainWindow::onAllWatchVariablesCleared);
    connect(m_watchWindow, &WatchWindow::variablesChanged, this, &MainWindow::onWatchVariablesChanged);
    // A data set shown as the main waveform: the analysis docks and the title follow.
    connect(m_waveformWidget, &WaveformWidget::dataLoaded, this, [this](const QString&, bool isMainWaveform) {
        if (!isMainWaveform) return;
        ensureAnalysisDocksVisible();
        updateWindowTitleWithData();
    });

    // 65 to 67: the waveform mode switch.
    ModeManager* modes = ModeManager::instance();
    connect(modes, &ModeManager::waveformModeChanged, this, &MainWindow::onWaveformModeChanged);
    connect(modes, &ModeManager::waveformModeSwitchFailed, this, &MainWindow::onWaveformModeSwitchFailed);
    connect(m_modeSwitchWidget, &ModeSwitchWidget::waveformModeSwitchRequested, this,
            &MainWindow::onWaveformModeSwitchRequested);

    // 30: a device node made active: connect it and keep its settings in the session.
    connect(m_resourceExplorer, &ResourceExplorer::activeDeviceChanged, this,
            [this](const QString&, const SerialDeviceConfig& config) {
                ProjectManager* manager = ProjectManager::instance();
                const bool opened = manager->activateSerialDevice(config);
                if (XcpMasterWrapper* wrapper = manager->xcpMasterWrapper()) updateSessionDevice(wrapper, config);
                if (!opened) tellPortNotOpened(config);
            });

    // 31: the newly active serial device, in the log.
    connect(projects, &ProjectManager::activeDeviceChanged, this, [](const QString& deviceName) {
        logInfo(QStringLiteral("[MainWindow] 激活设备已切换: %1").arg(deviceName));
    });

    // 32: a disconnected serial device shows as such in the status bar.
    connect(projects, &ProjectManager::serialDeviceConnectionChanged, this,
            [this](const QString&, bool connected) {
                if (!connected) updateConnectionStatus(false, QString(), QString());
            });

    if (session) {
        // 61: the window follows every state of the link.
        connect(session, &XcpMasterWrapper::xcpStateChanged, this, &MainWindow::onXcpStateChanged);
        // 62 and 63: queued, so that their message boxes open from the event
        // loop and never inside the session's own call.
        connect(session, &XcpMasterWrapper::connectionLost, this, &MainWindow::onConnectionLost,
                Qt::QueuedConnection);
        connect(session, &XcpMasterWrapper::connectFailed, this, &MainWindow::onConnectFailed,
                Qt::QueuedConnection);
    }
    // 36, 40 to 48, 60, the recorder controller and 64.
    connectRecorderWindow(session);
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
    if (reason.isEmpty() || !showsMessages()) return;
    QMessageBox::warning(this, QStringLiteral("连接断开"),
                         QStringLiteral("XCP连接已断开，原因：%1\n请检查设备状态后重新连接。").arg(reason));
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
