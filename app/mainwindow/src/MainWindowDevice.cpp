// The serial device of the XCP link: connecting, disconnecting, the device
// manager, following the session's state, and the firmware build-id check
// once per connection.
#include "mainwindow/MainWindow.h"

#include "devices/DeviceManagerDialog.h"
#include "elfreader/elfreader.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "mainwindow/ProgramLoadLink.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

const QString kBuildIdSymbol = QStringLiteral("g_elfBuildId");
constexpr int kBuildIdMatchMessageMs = 3000;

// The session state as the log names it.
QString xcpStateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("未连接");
    case 1: return QStringLiteral("已连接");
    case 2: return QStringLiteral("DAQ就绪");
    case 5: return QStringLiteral("DAQ运行中");
    case 6: return QStringLiteral("DAQ等待中");
    case 10: return QStringLiteral("C/R模式运行中");
    default: return QStringLiteral("未知状态(%1)").arg(state);
    }
}

SerialDeviceConfig automaticModeDevice()
{
    SerialDeviceConfig device;
    device.name = QStringLiteral("AutoDevice");
    device.port = MainWindow::autoModeDevicePort();
    return device;
}

QString hex8(quint32 address) { return QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')); }

// Reads `size` bytes from the target in the pieces one read can carry; false
// when any piece failed.
bool readTargetBytes(XcpMasterWrapper* session, quint32 address, unsigned char* buffer, int size)
{
    for (int offset = 0; offset < size; offset += XCP_MASTER_MAX_RW_SIZE) {
        const int piece = std::min(size - offset, int(XCP_MASTER_MAX_RW_SIZE));
        _TXcpVarItem item{};
        item.address = address + quint32(offset);
        item.size = quint16(piece);
        if (!session->upload(&item, buffer + offset, static_cast<unsigned char>(piece))) return false;
    }
    return true;
}

} // namespace

void MainWindow::onConnectDevice()
{
    SerialDeviceConfig device; // 115200 baud, 8 data bits, 1 stop bit, no parity, no flow control
    if (m_autoMode) {
        device = automaticModeDevice();
    } else {
        const QVariantMap active = m_resourceExplorer->getActiveDeviceConfig();
        if (active.isEmpty()) {
            // The tree's node of serial devices is "连接设置": the texts name it as the user sees it.
            logError(QStringLiteral("没有可用的设备配置，请先在「连接设置」节点添加串口设备"));
            QMessageBox::warning(this, QStringLiteral("连接失败"),
                                 QStringLiteral("没有可用的设备配置。\n\n请先在资源浏览器的「连接设置」节点下添加串口设备，"
                                                "并右键激活一个设备。"));
            return;
        }
        device.name = active.value(QStringLiteral("name")).toString();
        device.port = active.value(QStringLiteral("port")).toString();
        device.baudRate = active.value(QStringLiteral("baudRate"), device.baudRate).toInt();
        device.dataBits = active.value(QStringLiteral("dataBits"), device.dataBits).toInt();
        device.stopBits = active.value(QStringLiteral("stopBits"), device.stopBits).toInt();
        device.parity = active.value(QStringLiteral("parity"), device.parity).toInt();
        device.flowControl = active.value(QStringLiteral("flowControl"), device.flowControl).toInt();
    }
    connectToDevice(device);
}

// The one way a device gets connected, from the tool bar or the device manager.
void MainWindow::connectToDevice(const SerialDeviceConfig& device)
{
    if (!m_autoMode)
        logInfo(QStringLiteral("[MainWindow] Connecting to device: %1 (%2), baudRate=%3")
                    .arg(device.name, device.port)
                    .arg(device.baudRate));
    if (device.name.isEmpty()) {
        logError(QStringLiteral("设备名称不能为空"));
        return;
    }
    if (ProjectManager::instance()->connectSerialDevice(device)) {
        logDebug(QStringLiteral("串口已打开，等待XCP协议握手: %1 (%2)，波特率 %3")
                     .arg(device.name, device.port)
                     .arg(device.baudRate));
        return;
    }
    updateConnectionStatus(false, QString(), QString());
    logError(QStringLiteral("连接设备 %1 (%2) 失败，波特率 %3").arg(device.name, device.port).arg(device.baudRate));
    tellPortNotOpened(device);
}

// A port that cannot be opened (a simulator that ended, a cable pulled) is
// said so: the log alone is easily missed.
void MainWindow::tellPortNotOpened(const SerialDeviceConfig& device)
{
    if (!showsMessages() || !ProjectManager::instance()->xcpMasterWrapper()) return;
    QMessageBox::warning(this, QStringLiteral("连接失败"),
                         QStringLiteral("无法打开串口 %1（设备 %2）。\n请检查串口是否存在、是否被其他程序占用。")
                             .arg(device.port, device.name));
}

void MainWindow::onDisconnectDevice()
{
    ProjectManager* projects = ProjectManager::instance();
    if (!projects->disconnectSerialDevice(projects->currentSerialDevice())) {
        logError(QStringLiteral("断开设备连接失败"));
        return;
    }
    updateConnectionStatus(false, QString(), QString());
    emit daqStatusChanged(false);
    // Said done as far as the target confirmed it: the port is closed in any case.
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    const int outcome = session ? session->lastDisconnectOutcome() : -1;
    if (outcome < 0) logInfo(QStringLiteral("串口已关闭（未连接目标机）"));
    else if (outcome & int(XCP_MASTER_TARGET_DISCONNECTED))
        logInfo(done::say(done::Claim::DeviceDisconnected, done::Heard::Confirmed));
    else logWarning(done::say(done::Claim::DeviceDisconnected, done::Heard::NoAnswer));
    if (outcome >= 0 && !(outcome & int(XCP_MASTER_TARGET_DAQ_STOPPED)))
        logWarning(QStringLiteral("目标机未确认停止DAQ，其DAQ可能仍在运行"));
}

void MainWindow::onManageDevices()
{
    DeviceManagerDialog dialog(this);
    // The devices the tree shows are listed too.
    QList<SerialDeviceConfig> workspaceDevices;
    for (const QVariantMap& device : m_resourceExplorer->getDeviceList())
        workspaceDevices << SerialDeviceConfig::fromVariantMap(device);
    dialog.setWorkspaceDevices(workspaceDevices);
    if (dialog.exec() != QDialog::Accepted) return;
    logInfo(QStringLiteral("设备配置已更新"));
    // "连接" chose a device: it connects as the tool bar's "连接设备" does; a
    // device of the tree becomes its active one first, as its own "激活" does.
    const SerialDeviceConfig chosen = dialog.deviceToConnect();
    if (chosen.name.isEmpty()) return;
    if (dialog.connectsWorkspaceDevice())
        if (QStandardItem* item = m_resourceExplorer->findSerialDeviceItem(chosen.name))
            m_resourceExplorer->setActiveDevice(item);
    connectToDevice(chosen);
}

void MainWindow::onXcpStateChanged(int)
{
    ProjectManager* projects = ProjectManager::instance();
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    if (!session) return;
    // The latest state, whatever the signal carried: queued reports may be stale.
    const int state = session->getXcpState();
    if (Project* project = projects->currentProject()) project->setXcpState(state);
    const bool daqRunning = session->isDaqRunning();
    const bool connected = session->isConnected();
    if (connected) {
        const QString port = m_resourceExplorer->getActiveDeviceConfig().value(QStringLiteral("port")).toString();
        updateConnectionStatus(true, projects->currentSerialDevice(), port);
        // Once per connection. A report read after the link has already come
        // up again shows no loss in between: the connection's own count does.
        const quint64 connection = session->connectionSerial();
        resetRecorderForConnection(connection);
        if (connection != m_buildIdCheckConnection) scheduleBuildIdCheck(connection);
        emit daqStatusChanged(daqRunning);
    } else {
        updateConnectionStatus(false, QString(), QString());
        emit daqStatusChanged(false);
    }
    logInfo(QStringLiteral("XCP 状态: %1").arg(xcpStateText(state)));
    if (m_programLoad) m_programLoad->reportXcpState();
}

// The check of one connection; when the link was lost in the meantime the
// connection that follows schedules its own.
void MainWindow::scheduleBuildIdCheck(quint64 connection)
{
    m_buildIdCheckConnection = connection;
    QTimer::singleShot(BUILD_ID_CHECK_DELAY_MS, this, [this, connection] {
        XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
        if (!session || session->connectionSerial() != connection) {
            logDebug(QStringLiteral("[BuildId] 连接已更换，跳过上一连接的校验"));
            return;
        }
        verifyBuildId();
    });
}

void MainWindow::verifyBuildId()
{
    ProjectManager* projects = ProjectManager::instance();
    XcpMasterWrapper* session = projects->xcpMasterWrapper();
    Project* project = projects->currentProject();
    if (!session || !session->isConnected() || !project) return;
    const QList<TElfFileReference> references = project->elfFileReferences();
    if (references.isEmpty()) {
        logDebug(QStringLiteral("[BuildId] 工程无 ELF 引用，跳过 build-id 校验"));
        return;
    }
    GlobalVariableManager* symbols = m_resourceExplorer->globalVariableManager();
    for (const TElfFileReference& reference : references) {
        if (reference.buildId.isEmpty()) {
            logDebug(QStringLiteral("[BuildId] ELF %1 无 buildId（缺少 sidecar），跳过").arg(reference.fileName));
            continue;
        }
        const _TVarNode* node = symbols ? symbols->getVariableNodeByFileName(reference.fileName, kBuildIdSymbol) : nullptr;
        if (!node) {
            logWarning(QStringLiteral("[BuildId] 未在 ELF %1 中找到 g_elfBuildId 符号，跳过校验").arg(reference.fileName));
            continue;
        }
        const quint32 address = dw_var_get_addr(node);
        logInfo(QStringLiteral("[BuildId] 从 ELF %1 获取 g_elfBuildId 地址: 0x%2").arg(reference.fileName, hex8(address)));
        unsigned char buffer[BUILD_ID_SIZE] = {};
        if (!readTargetBytes(session, address, buffer, BUILD_ID_SIZE)) {
            logWarning(QStringLiteral("[BuildId] 读取设备 g_elfBuildId 失败（addr=0x%1），跳过校验").arg(hex8(address)));
            continue;
        }
        const QString deviceId =
            QString::fromUtf8(reinterpret_cast<const char*>(buffer), int(strnlen(reinterpret_cast<const char*>(buffer), BUILD_ID_SIZE)));
        logInfo(QStringLiteral("[BuildId] host=%1, device=%2").arg(reference.buildId, deviceId));
        if (deviceId == reference.buildId) {
            logInfo(QStringLiteral("[BuildId] host 与设备 build-id 匹配: %1").arg(reference.buildId));
            statusBar()->showMessage(QStringLiteral("固件版本匹配: %1").arg(reference.buildId), kBuildIdMatchMessageMs);
            return;
        }
        logWarning(QStringLiteral("[BuildId] 不匹配！host=%1, device=%2 (ELF=%3)")
                       .arg(reference.buildId, deviceId, reference.fileName));
        // Only a warning: DAQ and every command stay available.
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("ELF/固件版本不匹配"),
                                 QStringLiteral("检测到 host ELF 与设备固件版本不匹配：\n\n  Host  Build ID: %1\n  Device "
                                                "Build ID: %2\n  ELF: %3\n\n变量地址可能不正确，建议：\n1. 重新加载最新的 "
                                                "ELF 文件\n2. 重新烧录匹配的固件\n\n（DAQ 不会因此阻断，但数据可能不准确）")
                                     .arg(reference.buildId, deviceId, reference.fileName));
        return;
    }
    logDebug(QStringLiteral("[BuildId] 所有 ELF 均无 buildId，跳过校验（旧版固件或缺少 sidecar）"));
}
