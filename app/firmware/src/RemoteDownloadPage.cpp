/*
 * Runs a page that opens a serial port, picks a BIN image and hands it to a transfer manager, then
 * shows and logs what the manager reports. The port, UDS and transfer objects are handed in
 * through setters, and the handlers check the port and transfer pointers before using them. Button
 * slots act on those objects, whose signals come back to the on... handlers. Both sides meet in
 * m_status, which setConnectionStatus changes and which decides the enabled buttons. A normal run
 * goes from Connecting through Connected and Transferring to Completed or Failed, and a start is
 * accepted only from Connected.
 */
#include "firmwareui/RemoteDownloadPage.h"

#include "devices/PortChoice.h"
#include "devices/SimulatedTarget.h"
#include "firmwareui/FirmwareImageCheck.h"
#include "firmwareui/FirmwareLog.h"
#include "firmwareui/FirmwarePrompter.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "serialport/SerialPortManager.h"
#include "foundation/DoneTexts.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// Stored as the item data of the manual entry, so code recognises that entry by this marker and
// not by its visible text or position. It must differ from every device name and port name,
// because those share the same data slot.
const char* const RemoteDownloadPage::MANUAL_ENTRY = "__manual__";

namespace {

// One row of the status display: the style sheet goes to the round indicator, the text to the
// label beside it.
struct StatusLook {
    const char* style;
    const char* text;
};
// Rows are picked by using a ConnectionStatus value as the index, so their order must match that
// enum. Adding or moving a status means changing this table in the same step.
const StatusLook kLooks[] = {
    {"color: gray; font-size: 16px;", "未连接"},  {"color: orange; font-size: 16px;", "连接中"},
    {"color: green; font-size: 16px;", "已连接"}, {"color: blue; font-size: 16px;", "传输中"},
    {"color: orange; font-size: 16px;", "已暂停"}, {"color: green; font-size: 16px;", "成功"},
    {"color: red; font-size: 16px;", "失败"},
};

// The step's text and the line logged when it begins (none where empty).
QPair<QString, QString> stepTexts(FirmwareTransferManager::TransferState state)
{
    using S = FirmwareTransferManager;
    // Steps with an empty second text change the step label but add no log line. Completed and
    // Error are among them because onTransferCompleted and onTransferError write their own log
    // lines.
    switch (state) {
    case S::Idle: return {QStringLiteral("空闲"), QString()};
    case S::Connecting: return {QStringLiteral("连接中"), QString()};
    case S::EnteringProgrammingSession: return {QStringLiteral("进入编程会话"), QStringLiteral("进入编程会话 (UDS 0x10 02)")};
    case S::SecurityAccessRequestingSeed: return {QStringLiteral("请求安全种子"), QStringLiteral("请求安全种子 (UDS 0x27)")};
    case S::SecurityAccessSendingKey: return {QStringLiteral("发送安全密钥"), QStringLiteral("发送安全密钥 (UDS 0x27)")};
    case S::ErasingFlash: return {QStringLiteral("擦除Flash"), QStringLiteral("擦除Flash (UDS 0x31 FF00)")};
    case S::RequestingDownload: return {QStringLiteral("请求下载"), QStringLiteral("请求下载 (UDS 0x34)")};
    case S::TransferringData: return {QStringLiteral("传输数据"), QString()};
    case S::ExitingTransfer: return {QStringLiteral("退出传输"), QStringLiteral("退出传输 (UDS 0x37)")};
    case S::Verifying: return {QStringLiteral("校验中"), QStringLiteral("CRC32校验中...")};
    case S::SwitchingPartition: return {QStringLiteral("切换分区"), QStringLiteral("切换分区 (UDS 0x31 FF01)")};
    case S::Resetting: return {QStringLiteral("复位设备"), QStringLiteral("ECU复位 (UDS 0x11 01)")};
    case S::Completed: return {QStringLiteral("完成"), QString()};
    case S::Error: return {QStringLiteral("错误"), QString()};
    }
    // Reached when the value matches no case above, for instance a newly added state; the label
    // then shows the unknown text and nothing is logged.
    return {QStringLiteral("未知状态"), QString()};
}

} // namespace

RemoteDownloadPage::RemoteDownloadPage(QWidget* parent)
    : QWidget(parent)
{
    // The widgets must exist before the next two calls, which write to the labels and buttons.
    // Those calls draw the initial status directly instead of using setConnectionStatus, so
    // construction emits no connectionStatusChanged.
    setupUI();
    updateStatusDisplay();
    updateButtonStates();
}

// Builds the groups from top to bottom, then connects the signals and fills the device list last.
// The list comes last because filling it can write to m_logView and set m_baudCombo, so both must
// already exist.
void RemoteDownloadPage::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* deviceGroup = new QGroupBox(QStringLiteral("设备连接"), this);
    auto* grid = new QGridLayout(deviceGroup);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    m_modeCombo = new QComboBox(deviceGroup);
    m_modeCombo->addItem(QStringLiteral("WiFi透传"), QStringLiteral("WiFi"));
    m_modeCombo->addItem(QStringLiteral("LoRa透传"), QStringLiteral("LoRa"));
    m_modeCombo->setFixedWidth(120);
    m_deviceCombo = new QComboBox(deviceGroup);
    m_deviceCombo->setMinimumWidth(200);
    grid->addWidget(new QLabel(QStringLiteral("通信方式:"), deviceGroup), 0, 0);
    grid->addWidget(m_modeCombo, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("串口:"), deviceGroup), 0, 2);
    grid->addWidget(m_deviceCombo, 0, 3);
    m_baudCombo = new QComboBox(deviceGroup);
    // Each rate is also stored as an integer in the item data, which lets
    // onSerialPortSelectionChanged find a rate with findData and onConnect read it back without
    // parsing the text.
    for (int rate : {9600, 19200, 38400, 57600, 115200}) m_baudCombo->addItem(QString::number(rate), rate);
    // Index 4 is the fifth rate, 115200. Inserting a rate ahead of it would change the default.
    m_baudCombo->setCurrentIndex(4);
    m_baudCombo->setFixedWidth(120);
    grid->addWidget(new QLabel(QStringLiteral("波特率:"), deviceGroup), 1, 0);
    grid->addWidget(m_baudCombo, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("状态:"), deviceGroup), 1, 2);
    auto* statusRow = new QHBoxLayout;
    m_indicator = new QLabel(QStringLiteral("●"), deviceGroup);
    m_statusText = new QLabel(deviceGroup);
    m_statusText->setObjectName(QStringLiteral("downloadStatus"));
    statusRow->addWidget(m_indicator);
    statusRow->addWidget(m_statusText);
    statusRow->addStretch();
    grid->addLayout(statusRow, 1, 3);
    // The manual entry's port: one the system does not list (a
    // pseudo-terminal, a port plugged in after the scan).
    m_manualPort = new QLineEdit(deviceGroup);
    m_manualPort->setObjectName(QStringLiteral("manualPort"));
    m_manualPort->setPlaceholderText(QStringLiteral("手动输入串口名称，如 /dev/ttyUSB0"));
    grid->addWidget(new QLabel(QStringLiteral("手动串口:"), deviceGroup), 2, 0);
    // Row 2, column 1, one row high and three columns wide, so the edit fills the space beside its
    // label.
    grid->addWidget(m_manualPort, 2, 1, 1, 3);
    auto* buttonRow = new QHBoxLayout;
    m_scanButton = new QPushButton(QStringLiteral("扫描设备"), deviceGroup);
    m_scanButton->setFixedWidth(100);
    m_connectButton = new QPushButton(QStringLiteral("连接"), deviceGroup);
    m_connectButton->setFixedWidth(80);
    m_disconnectButton = new QPushButton(QStringLiteral("断开"), deviceGroup);
    m_disconnectButton->setFixedWidth(80);
    buttonRow->addWidget(m_scanButton);
    buttonRow->addWidget(m_connectButton);
    buttonRow->addWidget(m_disconnectButton);
    buttonRow->addStretch();
    grid->addLayout(buttonRow, 3, 0, 1, 4);
    layout->addWidget(deviceGroup);

    auto* fileGroup = new QGroupBox(QStringLiteral("固件文件"), this);
    auto* fileLayout = new QVBoxLayout(fileGroup);
    auto* fileRow = new QHBoxLayout;
    m_binEdit = new QLineEdit(fileGroup);
    m_binEdit->setPlaceholderText(QStringLiteral("选择BIN固件文件..."));
    auto* fileButton = new QPushButton(QStringLiteral("选择文件"), fileGroup);
    fileButton->setFixedWidth(100);
    fileRow->addWidget(m_binEdit, 1);
    fileRow->addWidget(fileButton);
    fileLayout->addLayout(fileRow);
    auto* infoRow = new QHBoxLayout;
    m_sizeLabel = new QLabel(QStringLiteral("文件大小: --"), fileGroup);
    m_crcLabel = new QLabel(QStringLiteral("CRC32: --"), fileGroup);
    infoRow->addWidget(m_sizeLabel);
    infoRow->addSpacing(30);
    infoRow->addWidget(m_crcLabel);
    infoRow->addStretch();
    fileLayout->addLayout(infoRow);
    layout->addWidget(fileGroup);

    auto* progressGroup = new QGroupBox(QStringLiteral("下载进度"), this);
    auto* progressLayout = new QVBoxLayout(progressGroup);
    m_progress = new QProgressBar(progressGroup);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(0);
    progressLayout->addWidget(m_progress);
    auto* figures = new QHBoxLayout;
    m_transferredLabel = new QLabel(QStringLiteral("已传输: 0 KB / 0 KB"), progressGroup);
    m_speedLabel = new QLabel(QStringLiteral("速率: -- KB/s"), progressGroup);
    m_remainingLabel = new QLabel(QStringLiteral("剩余: --"), progressGroup);
    figures->addWidget(m_transferredLabel);
    figures->addWidget(m_speedLabel);
    figures->addWidget(m_remainingLabel);
    progressLayout->addLayout(figures);
    m_stepLabel = new QLabel(QStringLiteral("当前状态: 就绪"), progressGroup);
    progressLayout->addWidget(m_stepLabel);
    layout->addWidget(progressGroup);

    auto* logGroup = new QGroupBox(QStringLiteral("下载日志"), this);
    auto* logLayout = new QVBoxLayout(logGroup);
    m_logView = new QTextEdit(logGroup);
    m_logView->setObjectName(QStringLiteral("downloadLog"));
    m_logView->setReadOnly(true);
    m_logView->setMaximumHeight(120);
    m_logView->setPlaceholderText(QStringLiteral("下载日志将显示在这里..."));
    logLayout->addWidget(m_logView);
    layout->addWidget(logGroup);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_startButton = new QPushButton(QStringLiteral("开始下载"), this);
    m_startButton->setFixedWidth(100);
    m_pauseButton = new QPushButton(QStringLiteral("暂停"), this);
    m_pauseButton->setFixedWidth(80);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setFixedWidth(80);
    m_resumeButton = new QPushButton(QStringLiteral("断点续传"), this);
    m_resumeButton->setFixedWidth(100);
    for (QPushButton* button : {m_startButton, m_pauseButton, m_cancelButton, m_resumeButton}) bottom->addWidget(button);
    layout->addLayout(bottom);

    connect(m_scanButton, &QPushButton::clicked, this, &RemoteDownloadPage::onScanDevices);
    connect(m_connectButton, &QPushButton::clicked, this, &RemoteDownloadPage::onConnect);
    connect(m_disconnectButton, &QPushButton::clicked, this, &RemoteDownloadPage::onDisconnect);
    connect(fileButton, &QPushButton::clicked, this, &RemoteDownloadPage::onSelectBinFile);
    connect(m_startButton, &QPushButton::clicked, this, &RemoteDownloadPage::onStartDownload);
    connect(m_pauseButton, &QPushButton::clicked, this, &RemoteDownloadPage::onPauseDownload);
    connect(m_cancelButton, &QPushButton::clicked, this, &RemoteDownloadPage::onCancelDownload);
    connect(m_resumeButton, &QPushButton::clicked, this, &RemoteDownloadPage::onResumeDownload);
    // QOverload names the int version, since Qt 5 also has a QString version of this signal. The
    // slot takes no argument and reads the current item itself.
    connect(m_deviceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RemoteDownloadPage::onSerialPortSelectionChanged);
    // Typing a port chooses the manual entry: what is typed is the port opened.
    connect(m_manualPort, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for the user's typing but not for setText. The entry is looked up by
        // its data because its index shifts with the number of devices and ports listed. Selecting
        // it leaves the baud rate as it was, since onSerialPortSelectionChanged returns early for
        // the manual entry.
        const int manual = m_deviceCombo->findData(QString::fromLatin1(MANUAL_ENTRY));
        if (manual >= 0) m_deviceCombo->setCurrentIndex(manual);
    });
    // The page opens with its devices listed (the simulated target and the
    // manual entry among them); 扫描设备 lists them again.
    populateDeviceList();
}

void RemoteDownloadPage::setSerialPortManager(SerialPortManager* manager)
{
    // Dropping the old connections first keeps a replaced manager from driving this page, and
    // keeps a second call with the same manager from running each handler twice. Passing null
    // detaches the page, after which onConnect logs an error instead of opening a port.
    if (m_port) disconnect(m_port, nullptr, this, nullptr);
    m_port = manager;
    if (!m_port) return;
    connect(m_port, &SerialPortManager::connected, this, &RemoteDownloadPage::onSerialConnected);
    connect(m_port, &SerialPortManager::disconnected, this, &RemoteDownloadPage::onSerialDisconnected);
    connect(m_port, &SerialPortManager::connectionError, this, &RemoteDownloadPage::onSerialError);
}

void RemoteDownloadPage::setUdsCommunicator(UdsCommunicator* communicator)
{
    if (m_uds) disconnect(m_uds, nullptr, this, nullptr);
    m_uds = communicator;
}

void RemoteDownloadPage::setFirmwareTransferManager(FirmwareTransferManager* manager)
{
    // As with the serial manager, old connections go first so that one report is not handled
    // twice. With null, onStartDownload logs an error, and pause and resume do nothing.
    if (m_transfer) disconnect(m_transfer, nullptr, this, nullptr);
    m_transfer = manager;
    if (!m_transfer) return;
    connect(m_transfer, &FirmwareTransferManager::stateChanged, this, &RemoteDownloadPage::onTransferStateChanged);
    connect(m_transfer, &FirmwareTransferManager::progressChanged, this, &RemoteDownloadPage::onTransferProgressChanged);
    connect(m_transfer, &FirmwareTransferManager::transferCompleted, this, &RemoteDownloadPage::onTransferCompleted);
    connect(m_transfer, &FirmwareTransferManager::errorOccurred, this, &RemoteDownloadPage::onTransferError);
}

void RemoteDownloadPage::logMessage(const QString& text) { m_logView->append(FirmwareLog::stamped(text)); }

// The status is stored before the display, the buttons and the signal, so each of them works with
// the new value. There is no check for an unchanged status: setting the same one twice emits the
// signal twice.
void RemoteDownloadPage::setConnectionStatus(ConnectionStatus status)
{
    m_status = status;
    updateStatusDisplay();
    updateButtonStates();
    emit connectionStatusChanged(status);
}

void RemoteDownloadPage::updateStatusDisplay()
{
    // The index is not range-checked, so a status without a row in kLooks would read past the
    // table.
    const StatusLook& look = kLooks[m_status];
    m_indicator->setStyleSheet(QString::fromLatin1(look.style));
    m_statusText->setText(QString::fromUtf8(look.text));
}

// Derives each button from the status, plus the chosen file for the start button. When Paused, for
// example, connect, disconnect, cancel and resume are enabled while start and pause are not. After
// Completed or Failed, start stays disabled until the status is Connected again. Call this
// whenever m_status or m_binFilePath changes.
void RemoteDownloadPage::updateButtonStates()
{
    const ConnectionStatus s = m_status;
    m_connectButton->setEnabled(s == Disconnected || s == Paused || s == Completed || s == Failed);
    m_disconnectButton->setEnabled(s == Connected || s == Paused);
    m_startButton->setEnabled(s == Connected && !m_binFilePath.isEmpty());
    m_pauseButton->setEnabled(s == Transferring);
    m_cancelButton->setEnabled(s == Transferring || s == Paused);
    m_resumeButton->setEnabled(s == Paused);
}

void RemoteDownloadPage::onScanDevices() { populateDeviceList(); }

// Rebuilds the list in this order: project devices meant for firmware download, the simulated
// target, a separator, system ports if there are no such project devices, and the manual entry
// last. The rebuild does not restore the earlier selection.
void RemoteDownloadPage::populateDeviceList()
{
    // Clearing and adding items changes the current index, which would run the selection slot
    // while m_deviceConfigs is only partly filled. The slot is called once by hand at the end
    // instead.
    m_deviceCombo->blockSignals(true);
    m_deviceCombo->clear();
    m_deviceConfigs.clear();
    if (Workspace* workspace = ProjectManager::instance()->currentWorkspace()) {
        for (const QVariantMap& map : workspace->targetMachineConfigs()) {
            const SerialDeviceConfig device = SerialDeviceConfig::fromVariantMap(map);
            // usageFlags is a bit mask, so a device with several uses is still kept as long as the
            // FirmwareDownload bit is set.
            if (!(device.usageFlags & SerialDeviceConfig::FirmwareDownload)) continue;
            // The item data is the device name, not its port. onConnect and
            // onSerialPortSelectionChanged look that name up in m_deviceConfigs to get the port
            // and rate, so the list and the combo must be filled together.
            m_deviceCombo->addItem(QStringLiteral("%1 (%2, %3bps)").arg(device.name, device.port).arg(device.baudRate),
                                   device.name);
            m_deviceConfigs.append(device);
        }
        // Logged only while a workspace is open; without one the list falls through to the system
        // ports silently.
        if (m_deviceConfigs.isEmpty()) logMessage(QStringLiteral("未找到配置为固件下载用途的设备"));
        else logMessage(QStringLiteral("从项目配置中找到 %1 个固件下载设备").arg(m_deviceConfigs.size()));
    }
    // The simulated target, unless a device of the list is that port already.
    bool simulatedListed = false;
    // Compares ports, not names, so a project device that points at the simulated target under its
    // own name prevents a second entry for the same port.
    for (const SerialDeviceConfig& device : m_deviceConfigs)
        simulatedListed = simulatedListed || device.port == SimulatedTarget::devicePath();
    if (!simulatedListed) PortChoice::offerSimulatedTarget(m_deviceCombo, m_deviceCombo->count());
    m_deviceCombo->insertSeparator(m_deviceCombo->count());
    m_deviceCombo->addItem(QStringLiteral("手动输入..."), QString::fromLatin1(MANUAL_ENTRY));
    // System ports are offered only as a fallback, when the project supplied no firmware download
    // device.
    if (m_deviceConfigs.isEmpty()) {
        const QList<SerialPortInfo> ports = SerialPortManager::scanPorts();
        for (const SerialPortInfo& port : ports) {
            // The manufacturer stands in when the port has no description.
            const QString about = port.description.isEmpty() ? port.manufacturer : port.description;
            // The manual entry is last, so count() - 1 is its index and inserting there pushes it
            // down. With 3 items the first port goes to index 2 and the manual entry moves to 3;
            // the next port goes to 3, which keeps the scan order. The data here is the port name,
            // which onConnect opens as it stands.
            m_deviceCombo->insertItem(m_deviceCombo->count() - 1, QStringLiteral("%1 (%2)").arg(port.portName, about),
                                      port.portName);
        }
        if (!ports.isEmpty()) logMessage(QStringLiteral("扫描到 %1 个系统串口设备").arg(ports.size()));
    }
    m_deviceCombo->blockSignals(false);
    // Signals were blocked, so the baud rate of the newly selected first entry is applied here.
    onSerialPortSelectionChanged();
}

// Copies the configured baud rate of a project device into the rate box. Entries that match no
// configured device, such as system ports, leave the box alone. If two devices share a name, the
// first one is used.
void RemoteDownloadPage::onSerialPortSelectionChanged()
{
    const QString data = m_deviceCombo->currentData().toString();
    if (m_deviceCombo->currentIndex() < 0 || data == QLatin1String(MANUAL_ENTRY)) return;
    for (const SerialDeviceConfig& device : m_deviceConfigs) {
        if (device.name != data) continue;
        // A configured rate missing from the box gives index -1 and the box keeps its value.
        // Connecting still uses the configured rate, because onConnect takes it from the device
        // and not from the box.
        const int index = m_baudCombo->findData(device.baudRate);
        if (index >= 0) m_baudCombo->setCurrentIndex(index);
        logMessage(QStringLiteral("已自动填充设备 '%1' 的配置: 波特率=%2").arg(device.name).arg(device.baudRate));
        return;
    }
}

void RemoteDownloadPage::onConnect()
{
    // An entry without data names nothing to open, so it counts as no choice.
    if (m_deviceCombo->currentIndex() < 0 || m_deviceCombo->currentData().toString().isEmpty()) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), QStringLiteral("请先选择串口设备"));
        return;
    }
    if (!m_port) {
        logMessage(QStringLiteral("错误: 串口管理器未设置"));
        return;
    }
    // Set before openPort because onSerialError moves to Failed only from Connecting. An error
    // signalled during the open would otherwise just be logged.
    setConnectionStatus(Connecting);
    QString portName = m_deviceCombo->currentData().toString();
    int baudRate = m_baudCombo->currentData().toInt();
    if (portName == QLatin1String(MANUAL_ENTRY)) {
        logMessage(QStringLiteral("手动输入模式，请确保串口设置正确"));
        portName = m_manualPort->text().trimmed();
        if (portName.isEmpty()) {
            // Nothing to open: the page never stays waiting for a port.
            logMessage(QStringLiteral("串口打开失败: 未输入串口名称"));
            setConnectionStatus(Failed);
            return;
        }
    } else {
        // Turns a device name into its port and configured rate. If no device matches, the item
        // data is already the port name and the rate comes from the box.
        for (const SerialDeviceConfig& device : m_deviceConfigs) {
            if (device.name == portName) {
                portName = device.port;
                baudRate = device.baudRate;
                break;
            }
        }
    }
    logMessage(QStringLiteral("正在连接设备: %1 @ %2").arg(portName).arg(baudRate));
    // Success leaves the status at Connecting; onSerialConnected sets Connected when the manager's
    // signal arrives.
    if (m_port->openPort(portName, baudRate)) {
        logMessage(QStringLiteral("串口已打开: %1").arg(portName));
        return;
    }
    setConnectionStatus(Failed);
    logMessage(QStringLiteral("串口打开失败: %1").arg(m_port->lastError()));
}

void RemoteDownloadPage::onDisconnect()
{
    if (m_port) {
        m_port->closePort();
        logMessage(QStringLiteral("设备已断开"));
    }
    // Set even without a port manager, so the page ends up Disconnected in either case.
    setConnectionStatus(Disconnected);
}

void RemoteDownloadPage::onSerialConnected()
{
    // This is the step that makes onStartDownload possible; the start button lights up at once if
    // a file has already been chosen.
    setConnectionStatus(Connected);
    logMessage(QStringLiteral("串口已连接"));
}

void RemoteDownloadPage::onSerialDisconnected()
{
    setConnectionStatus(Disconnected);
    logMessage(QStringLiteral("设备已断开"));
}

void RemoteDownloadPage::onSerialError(const QString& error)
{
    logMessage(QStringLiteral("串口错误: %1").arg(error));
    // Outside Connecting, a port error is logged without changing the status. Failures during a
    // transfer reach the page through onTransferError or onTransferCompleted.
    if (m_status == Connecting) setConnectionStatus(Failed);
}

QString RemoteDownloadPage::crcText() const
{
    // toUpper covers the whole string, prefix included: digits 1a2b3c4d come out as CRC32:
    // 0X1A2B3C4D.
    return QStringLiteral("CRC32: 0x%1").arg(FirmwareImageCheck::hex8(m_fileCrc32)).toUpper();
}

void RemoteDownloadPage::onSelectBinFile()
{
    const QString current = m_binEdit->text();
    const QString folder = FirmwarePrompter::folderOf(current);
    const QString chosen = FirmwarePrompter::openFile(this, QStringLiteral("选择BIN文件"), folder,
                                                      QStringLiteral("BIN文件 (*.bin);;所有文件 (*.*)"));
    // An empty result means no file was picked, and the earlier choice stays in place.
    if (!chosen.isEmpty()) setBinFilePath(chosen);
}

// Makes a path the current image and refreshes its size, CRC and log lines. The path is stored
// first because updateButtonStates, called last, enables start only when it is not empty. The CRC
// is computed within this call, so a large file holds the caller until it is done.
void RemoteDownloadPage::setBinFilePath(const QString& path)
{
    m_binFilePath = path;
    m_binEdit->setText(path);
    m_fileSize = quint32(QFileInfo(path).size());
    m_sizeLabel->setText(QStringLiteral("文件大小: %1").arg(FirmwareLog::formatSize(m_fileSize)));
    logMessage(QStringLiteral("已选择固件文件: %1").arg(path));
    logMessage(QStringLiteral("文件大小: %1").arg(FirmwareLog::formatSize(m_fileSize)));
    m_crcLabel->setText(QStringLiteral("CRC32: 计算中..."));
    m_fileCrc32 = FirmwareTransferManager::calculateCrc32(path);
    m_crcLabel->setText(crcText());
    logMessage(crcText());
    updateButtonStates();
}

void RemoteDownloadPage::onStartDownload()
{
    const auto refuse = [this](const QString& text) { FirmwarePrompter::warning(this, QStringLiteral("错误"), text); };
    if (m_binFilePath.isEmpty()) return refuse(QStringLiteral("请选择BIN固件文件"));
    // Checked again at start because the file may have been moved or deleted since it was chosen.
    if (!QFileInfo::exists(m_binFilePath)) return refuse(QStringLiteral("BIN文件不存在"));
    if (m_status != Connected) return refuse(QStringLiteral("请先连接设备"));
    if (!m_transfer) {
        logMessage(QStringLiteral("错误: 固件传输管理器未设置"));
        return;
    }
    // Set before startTransfer so that a failure reported during that call ends as Failed and is
    // not overwritten by Transferring afterwards.
    setConnectionStatus(Transferring);
    m_progress->setValue(0);
    logMessage(QString());
    logMessage(QStringLiteral("=== 开始固件下载 ==="));
    logMessage(QStringLiteral("时间: %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    logMessage(QStringLiteral("文件: %1").arg(m_binFilePath));
    logMessage(QStringLiteral("大小: %1").arg(FirmwareLog::formatSize(m_fileSize)));
    logMessage(crcText());
    logMessage(QString());
    // Emitted before the transfer begins, so listeners hear of the start ahead of any
    // downloadFinished.
    emit downloadStarted();
    m_transfer->startTransfer(m_binFilePath);
}

void RemoteDownloadPage::onPauseDownload()
{
    if (!m_transfer) return;
    m_transfer->pauseTransfer();
    setConnectionStatus(Paused);
    logMessage(QStringLiteral("下载已暂停"));
}

// Unlike a fresh start, this leaves the progress bar where the pause left it.
void RemoteDownloadPage::onResumeDownload()
{
    if (!m_transfer) return;
    m_transfer->resumeTransfer();
    setConnectionStatus(Transferring);
    logMessage(QStringLiteral("断点续传开始..."));
}

void RemoteDownloadPage::onCancelDownload()
{
    if (m_transfer) m_transfer->cancelTransfer();
    // The port is left open, so the status returns to Connected and the same file can be started
    // again without reconnecting. Setting it after cancelTransfer lets it stand over a status set
    // by a signal handled during that call.
    setConnectionStatus(Connected);
    m_progress->setValue(0);
    logMessage(QStringLiteral("下载已取消"));
}

// Shows the manager's current step. It leaves m_status alone, so button states do not follow the
// individual steps.
void RemoteDownloadPage::onTransferStateChanged(FirmwareTransferManager::TransferState state)
{
    const auto texts = stepTexts(state);
    if (!texts.second.isEmpty()) logMessage(texts.second);
    m_stepLabel->setText(QStringLiteral("当前状态: %1").arg(texts.first));
}

void RemoteDownloadPage::onTransferProgressChanged(const FirmwareTransferManager::TransferProgress& progress)
{
    m_progress->setValue(progress.percentage);
    m_transferredLabel->setText(QStringLiteral("已传输: %1 / %2")
                                    .arg(FirmwareLog::formatSize(progress.transferredBytes),
                                         FirmwareLog::formatSize(progress.totalBytes)));
    // A speed of zero keeps the last figure on screen, and a negative one is shown as zero. The
    // cast to unsigned comes after qMax, since a negative number cast first would become a huge
    // value.
    if (progress.speed != 0)
        m_speedLabel->setText(QStringLiteral("速率: %1/s").arg(FirmwareLog::formatSize(quint64(qMax(0, progress.speed)))));
    if (progress.remainingMs > 0) {
        // Integer division drops the fraction: 59999 ms shows 59 seconds, while 125000 ms gives
        // 125 and shows 2 minutes 5 seconds. A remaining time of zero or less leaves the label
        // unchanged.
        const qint64 seconds = progress.remainingMs / 1000;
        m_remainingLabel->setText(seconds < 60 ? QStringLiteral("剩余: %1秒").arg(seconds)
                                               : QStringLiteral("剩余: %1分%2秒").arg(seconds / 60).arg(seconds % 60));
    }
}

// The error code is ignored and only the message is logged. No downloadFinished is emitted here;
// that signal comes from onTransferCompleted.
void RemoteDownloadPage::onTransferError(FirmwareTransferManager::TransferError, const QString& message)
{
    logMessage(QStringLiteral("传输错误: %1").arg(message));
    setConnectionStatus(Failed);
}

// Handles both outcomes, since the result carries its own success flag. In each branch the status
// is set before downloadFinished is emitted, so listeners find the page already in its final
// state.
void RemoteDownloadPage::onTransferCompleted(const FirmwareTransferManager::TransferResult& result)
{
    if (result.success) {
        setConnectionStatus(Completed);
        // Fills the bar even if the last progress report stopped short of 100. A failed transfer
        // leaves it where it was.
        m_progress->setValue(100);
        logMessage(QString());
        logMessage(done::say(done::Claim::FwDownloaded, done::Heard::Confirmed));
        logMessage(QStringLiteral("传输字节数: %1").arg(FirmwareLog::formatSize(result.bytesTransferred)));
        logMessage(QStringLiteral("传输块数: %1").arg(result.blocksTransferred));
        // Whole seconds, rounded down: 12900 ms is logged as 12.
        logMessage(QStringLiteral("耗时: %1秒").arg(result.elapsedMs / 1000));
        logMessage(QString());
        emit downloadFinished(true, done::say(done::Claim::FwDownloadedShort, done::Heard::Confirmed));
        return;
    }
    setConnectionStatus(Failed);
    logMessage(QString());
    logMessage(done::say(done::Claim::FwDownloaded, done::Heard::Refused));
    logMessage(QStringLiteral("错误: %1").arg(result.message));
    logMessage(QString());
    // Listeners get the manager's own message as the reason, the same text that was just logged.
    emit downloadFinished(false, result.message);
}
