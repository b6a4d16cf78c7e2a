// The one place where the window ties its components and the process-wide
// managers together. Each connection carries its number; a component that
// does not exist yet has its connections made where it is added.
#include "mainwindow/MainWindow.h"

#include "explorer/ResourceExplorer.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "output/OutputWindow.h"
#include "project/ProjectManager.h"
#include "waveform/WaveformWidget.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>
#include <QTimer>

namespace {

// After a workspace opened: the session takes the active device's settings.
constexpr int kDeviceRefreshDelayMs = 300;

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
    connect(m_waveformWidget, &WaveformWidget::dataSetRemoved, m_resourceExplorer,
            [this](const QString& projectName, const QString& dataId) {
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

    // 20: an opened workspace becomes the current and most recent one.
    connect(projects, &ProjectManager::workspaceOpened, this, &MainWindow::onWorkspaceOpened);

    // 30: a device node made active: connect it and keep its settings in the session.
    connect(m_resourceExplorer, &ResourceExplorer::activeDeviceChanged, this,
            [](const QString&, const SerialDeviceConfig& config) {
                ProjectManager* manager = ProjectManager::instance();
                manager->activateSerialDevice(config);
                if (XcpMasterWrapper* wrapper = manager->xcpMasterWrapper()) updateSessionDevice(wrapper, config);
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
        // 62 and 63: queued, so that their message boxes open from the event
        // loop and never inside the session's own call.
        connect(session, &XcpMasterWrapper::connectionLost, this, &MainWindow::onConnectionLost,
                Qt::QueuedConnection);
        connect(session, &XcpMasterWrapper::connectFailed, this, &MainWindow::onConnectFailed,
                Qt::QueuedConnection);
    }
}

void MainWindow::onWorkspaceOpened(const QString& filePath)
{
    ConfigManager* config = ConfigManager::instance();
    config->saveCurrentWorkspacePath(filePath);
    config->addRecentWorkspace(filePath);
    config->save();
    QTimer::singleShot(kDeviceRefreshDelayMs, this, &MainWindow::refreshSessionDeviceInfo);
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
    if (reason.isEmpty() || !showsMessages()) return;
    QMessageBox::warning(this, QStringLiteral("连接断开"),
                         QStringLiteral("XCP连接已断开，原因：%1\n请检查设备状态后重新连接。").arg(reason));
}

void MainWindow::onConnectFailed(const QString& reason)
{
    updateConnectionStatus(false, QString(), QString());
    if (!showsMessages()) return;
    QMessageBox::warning(this, QStringLiteral("连接失败"),
                         QStringLiteral("XCP连接失败：%1\n请检查设备状态和连接参数。").arg(reason));
}
