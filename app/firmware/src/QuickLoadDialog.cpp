// The program-load dialog's frame: widgets, business objects, settings, the
// device list, the load log, the XCP state reports and the automatic
// reconnection. The serial load is in QuickLoadSerial.cpp, the debugger tab
// in QuickLoadDebugger.cpp.
#include "firmwareui/QuickLoadDialog.h"

#include "devices/PortChoice.h"
#include "firmware/UdsCommunicator.h"
#include "firmwareui/FirmwareLog.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"
#include "foundation/DoneTexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Builds the program-load dialog and holds the state that outlives a single load. Widgets, serial
// port, UDS communicator, transfer manager and converters are made once and joined by signals, so
// a click runs a slot and its result comes back through another. The window outside reports the
// XCP link through setXcpConnected and acts on the signals emitted here. Two flags give such a
// report its meaning: m_waitingForXcp holds a load until the link is up, m_reconnecting marks a
// finished load that wants its link back. Choices are read from QSettings at construction and
// written back at destruction.
const char* const kLoadLogStyle = "QTextEdit {   font-family: 'Consolas', 'Courier New', monospace;   font-size: "
                                  "12px;   background-color: #1e1e1e;   color: #d4d4d4;}";
const char* const kReconnectStyle = "QPushButton { color: gray; }";

} // namespace

QuickLoadDialog::QuickLoadDialog(QWidget* parent)
    : QDialog(parent)
{
    // The order matters: the connections need the widgets and the business objects to exist, and
    // restoreSettings can only select a saved port once populateDeviceList has filled the list.
    // Because the connections come before both, changes of selection made while filling and
    // restoring already update the device hint.
    setupUI();
    initializeBusinessLogic();
    setupConnections();
    populateDeviceList();
    restoreSettings();
    setWindowTitle(QStringLiteral("程序加载"));
    // Port names are paths on this system (a pseudo-terminal's can be long):
    // the lists are as wide as their choices under the style sheet, and the
    // dialog as wide as its rows then need.
    ensurePolished();
    // The size hint counts only now, with the lists filled and the style sheet applied. The larger
    // of the old minimum and the hint is kept, so a list with short names does not shrink below
    // the width set in createSerialTab.
    for (QComboBox* list : {m_deviceList, m_baudList})
        list->setMinimumWidth(qMax(list->minimumWidth(), list->sizeHint().width()));
    // 560 by 420 is a floor in each direction: a layout that needs 700 by 400 gives a minimum of
    // 700 by 420.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(560, 420)));
    resize(620, 480);
}

QuickLoadDialog::~QuickLoadDialog()
{
    // The widgets are children that the base class destroys later, so their values can still be
    // read here.
    saveSettings();
    // Users go before what they use: the transfer manager holds the communicator and the port, and
    // the communicator holds the port, so the port is deleted last. Left to the parent, these
    // children would be destroyed after this class's own part of the object is gone.
    delete m_flashManager;
    delete m_elfConverter;
    delete m_hexConverter;
    delete m_transfer;
    delete m_uds;
    delete m_port;
}

void QuickLoadDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 12, 12, 12);

    m_tabs = new QTabWidget(this);
    QWidget* serialTab = createSerialTab();
    // The first tab added becomes the current one, so the dialog opens on the debugger tab
    // although the serial tab is built before it.
    m_tabs->addTab(createDebuggerTab(), QStringLiteral("调试器加载 (SWD)"));
    m_tabs->addTab(serialTab, QStringLiteral("串口加载 (UDS)"));
    layout->addWidget(m_tabs);

    auto* logGroup = new QGroupBox(QStringLiteral("加载日志"), this);
    auto* logLayout = new QVBoxLayout(logGroup);
    m_logView = new QTextEdit(logGroup);
    m_logView->setObjectName(QStringLiteral("loadLog"));
    m_logView->setReadOnly(true);
    m_logView->setStyleSheet(QString::fromLatin1(kLoadLogStyle));
    logLayout->addWidget(m_logView);
    // The stretch factor gives spare height to the log when the dialog grows; the tabs and the
    // rows below keep what they need.
    layout->addWidget(logGroup, 1);

    auto* optionRow = new QHBoxLayout;
    m_autoConnect = new QCheckBox(QStringLiteral("加载后自动连接XCP"), this);
    m_autoConnect->setChecked(true);
    optionRow->addWidget(m_autoConnect);
    optionRow->addSpacing(20);
    optionRow->addWidget(new QLabel(QStringLiteral("等待时间:"), this));
    m_waitTime = new QSpinBox(this);
    m_waitTime->setRange(1, 30);
    m_waitTime->setValue(3);
    m_waitTime->setSuffix(QStringLiteral("秒"));
    optionRow->addWidget(m_waitTime);
    optionRow->addStretch();
    layout->addLayout(optionRow);

    auto* bottomRow = new QHBoxLayout;
    m_toolboxLink = new QLabel(QStringLiteral("<a href=\"#\">需要ELF转换或崩溃解析？打开固件工具箱</a>"), this);
    m_toolboxLink->setTextFormat(Qt::RichText);
    // With external links off, a click emits linkActivated, which setupConnections leads to
    // openToolbox. Switched on, QLabel would try to open the address itself and the signal would
    // not come.
    m_toolboxLink->setOpenExternalLinks(false);
    bottomRow->addWidget(m_toolboxLink);
    bottomRow->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setFixedWidth(80);
    bottomRow->addWidget(m_closeButton);
    layout->addLayout(bottomRow);
}

QWidget* QuickLoadDialog::createSerialTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(4, 8, 4, 4);

    auto* fileGroup = new QGroupBox(QStringLiteral("固件文件"), tab);
    auto* fileRow = new QHBoxLayout(fileGroup);
    m_fileEdit = new QLineEdit(fileGroup);
    m_fileEdit->setMinimumWidth(200);
    m_fileEdit->setPlaceholderText(QStringLiteral("选择BIN/HEX/ELF固件文件..."));
    m_fileButton = new QPushButton(QStringLiteral("选择"), fileGroup);
    m_fileButton->setFixedWidth(80);
    m_loadButton = new QPushButton(QStringLiteral("加载"), fileGroup);
    m_loadButton->setObjectName(QStringLiteral("serialLoadButton"));
    m_loadButton->setFixedWidth(80);
    fileRow->addWidget(m_fileEdit);
    fileRow->addWidget(m_fileButton);
    fileRow->addWidget(m_loadButton);
    layout->addWidget(fileGroup);

    auto* deviceGroup = new QGroupBox(QStringLiteral("目标设备"), tab);
    auto* deviceLayout = new QVBoxLayout(deviceGroup);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(QStringLiteral("设备:"), deviceGroup));
    m_deviceList = new QComboBox(deviceGroup);
    m_deviceList->setMinimumWidth(180);
    // The size hint then follows the entries, which the constructor relies on when it widens the
    // list to its longest port name.
    m_deviceList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    deviceRow->addWidget(m_deviceList, 1);
    deviceRow->addWidget(new QLabel(QStringLiteral("波特率:"), deviceGroup));
    m_baudList = new QComboBox(deviceGroup);
    m_baudList->setMinimumWidth(120);
    // The number is stored as item data and is what getSelectedBaudRate, saveSettings and
    // restoreSettings work with; the label is for display only. The first entry is the selection
    // when no rate was saved.
    const QList<QPair<const char*, int>> rates = {
        {"115200 (缺省)", 115200}, {"230400", 230400}, {"460800", 460800}, {"921600", 921600}, {"57600", 57600}};
    for (const auto& rate : rates) m_baudList->addItem(QString::fromUtf8(rate.first), rate.second);
    m_baudList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    deviceRow->addWidget(m_baudList);
    m_deviceHint = new QLabel(deviceGroup);
    m_deviceHint->setStyleSheet(QStringLiteral("color: gray;"));
    deviceRow->addWidget(m_deviceHint);
    deviceLayout->addLayout(deviceRow);
    // Ports the system does not list (a pseudo-terminal, a port plugged in
    // after the dialog opened) are typed here with the manual entry.
    auto* manualRow = new QHBoxLayout;
    manualRow->addWidget(new QLabel(QStringLiteral("串口:"), deviceGroup));
    m_manualPort = new QLineEdit(deviceGroup);
    m_manualPort->setObjectName(QStringLiteral("manualPort"));
    m_manualPort->setPlaceholderText(QStringLiteral("手动输入串口名称，如 /dev/ttyUSB0"));
    manualRow->addWidget(m_manualPort, 1);
    deviceLayout->addLayout(manualRow);
    layout->addWidget(deviceGroup);
    layout->addStretch();
    return tab;
}

void QuickLoadDialog::initializeBusinessLogic()
{
    // The communicator takes the port and the transfer manager takes both, so a transfer and the
    // reset that may follow it share one connection. This port belongs to the dialog and is
    // separate from the XCP link, which is known here only by name and state.
    m_port = new SerialPortManager(this);
    m_uds = new UdsCommunicator(m_port, this);
    m_uds->setRequestTimeout(5000);
    m_uds->setMaxRetryCount(3);
    m_uds->setTransportMode(UdsCommunicator::Raw);
    m_transfer = new FirmwareTransferManager(this);
    m_transfer->setSerialPortManager(m_port);
    m_transfer->setUdsCommunicator(m_uds);
    // The start address and block size set here stay for the dialog's life: targetChecksPass later
    // copies this configuration and changes just the key file.
    FirmwareTransferManager::TransferConfig config;
    config.startAddress = LOAD_START_ADDRESS;
    config.blockSize = LOAD_BLOCK_SIZE;
    m_transfer->setTransferConfig(config);
    m_elfConverter = new Elf2BinConverter(this);
    m_elfConverter->setScriptPath(QCoreApplication::applicationDirPath() + QStringLiteral("/scripts/elf2bin.py"));
    m_hexConverter = new Hex2BinConverter(this);
    m_flashManager = new DebuggerFlashManager(this);
    m_bootloaderTimer = new QTimer(this);
    // Single shot: one start gives one timeout, and stopping the timer before that, as endLoad
    // does, cancels the step that would have followed.
    m_bootloaderTimer->setSingleShot(true);
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
}

// A path set here wins over the simulated target's own keys in keyFileFor. It is read when a load
// is checked, so a change takes effect with the next check, not in a transfer already running.
void QuickLoadDialog::setKeyConfigPath(const QString& path) { m_keyConfigPath = path; }

void QuickLoadDialog::setupConnections()
{
    connect(m_fileButton, &QPushButton::clicked, this, &QuickLoadDialog::onSelectFile);
    connect(m_loadButton, &QPushButton::clicked, this, &QuickLoadDialog::onLoadClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_deviceList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuickLoadDialog::onDeviceSelectionChanged);
    connect(m_manualPort, &QLineEdit::textEdited, this, &QuickLoadDialog::onManualPortEdited);
    connect(m_transfer, &FirmwareTransferManager::stateChanged, this, &QuickLoadDialog::onTransferStateChanged);
    connect(m_transfer, &FirmwareTransferManager::progressChanged, this, &QuickLoadDialog::onTransferProgress);
    connect(m_transfer, &FirmwareTransferManager::transferCompleted, this, &QuickLoadDialog::onTransferCompleted);
    connect(m_transfer, &FirmwareTransferManager::errorOccurred, this, &QuickLoadDialog::onTransferError);
    connect(m_elfConverter, &Elf2BinConverter::conversionCompleted, this, &QuickLoadDialog::onElfConversionCompleted);
    connect(m_elfConverter, &Elf2BinConverter::conversionError, this, &QuickLoadDialog::onElfConversionError);
    connect(m_hexConverter, &Hex2BinConverter::conversionCompleted, this, &QuickLoadDialog::onHexConversionCompleted);
    connect(m_hexConverter, &Hex2BinConverter::conversionError, this, &QuickLoadDialog::onHexConversionError);
    // The transfer uses the same communicator, so its answers can arrive in these slots too. They
    // tell the reset's answer apart by the load stage and the request id.
    connect(m_uds, &UdsCommunicator::responseReceived, this, &QuickLoadDialog::onTargetResetAnswered);
    connect(m_uds, &UdsCommunicator::requestTimedOut, this, &QuickLoadDialog::onTargetResetLost);
    // A request that failed is handled like one that timed out: either way no answer to the reset
    // came, and the user must reset the target by hand.
    connect(m_uds, &UdsCommunicator::requestFailed, this,
            [this](quint64 requestId, const QString&) { onTargetResetLost(requestId); });
    connect(m_bootloaderTimer, &QTimer::timeout, this, &QuickLoadDialog::startUdsTransferAfterBootloader);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        // A negative reconnectWaitMs means no override, and the spin box counts in seconds: 3
        // becomes 3000 ms. An override of 0 is a valid value and means no wait. The same choice is
        // made in startAutoReconnect when the timer is started.
        const int waitMs = m_timings.reconnectWaitMs >= 0 ? m_timings.reconnectWaitMs : m_waitTime->value() * 1000;
        emit xcpReconnectRequested(m_reconnectPort, m_reconnectBaud, waitMs);
    });

    connect(m_debugFileButton, &QPushButton::clicked, this, &QuickLoadDialog::onSelectDebugFile);
    connect(m_debugLoadButton, &QPushButton::clicked, this, &QuickLoadDialog::onDebugLoadClicked);
    connect(m_debugFileEdit, &QLineEdit::textChanged, this, &QuickLoadDialog::onDebugFileChanged);
    connect(m_flashTarget, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuickLoadDialog::onDebugTargetChanged);
    connect(m_flashManager, &DebuggerFlashManager::flashLog, this, &QuickLoadDialog::onFlashLog);
    connect(m_flashManager, &DebuggerFlashManager::flashStageChanged, this, &QuickLoadDialog::onFlashStageChanged);
    connect(m_flashManager, &DebuggerFlashManager::flashFinished, this, &QuickLoadDialog::onFlashFinished);

    connect(m_toolboxLink, &QLabel::linkActivated, this, &QuickLoadDialog::openToolbox);
}

void QuickLoadDialog::populateDeviceList()
{
    m_deviceList->clear();
    const QList<SerialPortInfo> ports = SerialPortManager::scanPorts();
    for (const SerialPortInfo& port : ports) {
        // The manufacturer stands in for a missing description. The bare port name is stored as
        // item data, since the label with its added text could not be opened as a port.
        const QString about = port.description.isEmpty() ? port.manufacturer : port.description;
        m_deviceList->addItem(QStringLiteral("%1 - %2").arg(port.portName, about), port.portName);
    }
    // Empty item data marks the manual entry. getCurrentDeviceInfo, onDeviceSelectionChanged and
    // onManualPortEdited all recognise it by that, so no other entry may carry an empty port.
    m_deviceList->addItem(QStringLiteral("手动输入"), QString());
    // The simulated target first: without serial hardware it is the target there is.
    const bool simulated = PortChoice::offerSimulatedTarget(m_deviceList, 0);
    m_deviceList->setCurrentIndex(0);
    if (ports.isEmpty() && !simulated)
        appendLog(QStringLiteral("未检测到串口设备，请连接设备后重试，或选择\"手动输入\""));
    // Called directly because the list signals only a change of index: if entry 0 was already
    // current, setCurrentIndex stays silent and the hint would not be set.
    onDeviceSelectionChanged(m_deviceList->currentIndex());
}

void QuickLoadDialog::onDeviceSelectionChanged(int index)
{
    // The index is -1 when the list has no selection, for example while it is being cleared.
    if (index < 0) {
        m_deviceHint->clear();
        return;
    }
    const QString port = m_deviceList->itemData(index).toString();
    m_deviceHint->setText(port.isEmpty() ? QStringLiteral("请手动输入串口参数") : port);
}

// Typing a port chooses the manual entry: what is typed is the port loaded to.
void QuickLoadDialog::onManualPortEdited()
{
    const int manual = m_deviceList->findData(QString());
    if (manual >= 0) m_deviceList->setCurrentIndex(manual);
}

void QuickLoadDialog::restoreSettings()
{
    QSettings settings;
    // An empty value means nothing was saved or the manual entry was selected. In that case, and
    // when the saved port is no longer listed, the selection made by populateDeviceList stays.
    const QString lastPort = settings.value(QStringLiteral("QuickLoad/lastDevicePort")).toString();
    if (!lastPort.isEmpty()) {
        for (int i = 0; i < m_deviceList->count(); ++i) {
            if (m_deviceList->itemData(i).toString() == lastPort) {
                m_deviceList->setCurrentIndex(i);
                break;
            }
        }
    }
    const QString lastFile = settings.value(QStringLiteral("QuickLoad/lastFilePath")).toString();
    if (!lastFile.isEmpty()) m_fileEdit->setText(lastFile);
    const int lastBaud = settings.value(QStringLiteral("QuickLoad/lastBaudRate"), 115200).toInt();
    // A saved rate that the list does not offer gives -1 and is ignored, which leaves the first
    // rate selected.
    const int baudIndex = m_baudList->findData(lastBaud);
    if (baudIndex >= 0) m_baudList->setCurrentIndex(baudIndex);

    // A saved index may come from a list with more entries than now: with 3 entries, 7 becomes 2
    // and -1 becomes 0. The box must already have entries, or the upper bound would lie below the
    // lower one.
    const auto clampIndex = [](QComboBox* box, int index) { return qBound(0, index, box->count() - 1); };
    m_debuggerType->setCurrentIndex(
        clampIndex(m_debuggerType, settings.value(QStringLiteral("DebuggerFlash/debuggerType"), 0).toInt()));
    m_flashTarget->setCurrentIndex(
        clampIndex(m_flashTarget, settings.value(QStringLiteral("DebuggerFlash/flashTarget"), 0).toInt()));
    m_eraseOption->setChecked(settings.value(QStringLiteral("DebuggerFlash/eraseStateSector"), true).toBool());
    const QString debugFile = settings.value(QStringLiteral("DebuggerFlash/lastFilePath")).toString();
    if (!debugFile.isEmpty()) m_debugFileEdit->setText(debugFile);
}

void QuickLoadDialog::saveSettings() const
{
    // The keys and the kind of each value must match restoreSettings. The device is stored by port
    // name and not by index, because the order of the list changes with the ports plugged in.
    QSettings settings;
    settings.setValue(QStringLiteral("QuickLoad/lastFilePath"), m_fileEdit->text());
    settings.setValue(QStringLiteral("QuickLoad/lastBaudRate"), getSelectedBaudRate());
    if (m_deviceList->currentIndex() >= 0)
        settings.setValue(QStringLiteral("QuickLoad/lastDevicePort"), m_deviceList->currentData().toString());
    settings.setValue(QStringLiteral("DebuggerFlash/debuggerType"), m_debuggerType->currentIndex());
    settings.setValue(QStringLiteral("DebuggerFlash/flashTarget"), m_flashTarget->currentIndex());
    settings.setValue(QStringLiteral("DebuggerFlash/eraseStateSector"), m_eraseOption->isChecked());
    settings.setValue(QStringLiteral("DebuggerFlash/lastFilePath"), m_debugFileEdit->text());
}

void QuickLoadDialog::setFirmwarePath(const QString& path) { m_fileEdit->setText(path); }

// The view gets the stamped line while logMessage carries the bare text, so a listener that wants
// a time must add its own. Slots connected directly to logMessage run before this returns.
void QuickLoadDialog::appendLog(const QString& message)
{
    m_logView->append(FirmwareLog::stamped(message));
    emit logMessage(message);
}

// The serial load button is left out on purpose: during a load it is the abort button and must
// stay clickable. Its text and state are handled by beginLoad, startConversion and
// resetLoadButton.
void QuickLoadDialog::setControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{m_fileEdit, m_fileButton, m_deviceList, m_baudList,
                                                            m_autoConnect, m_waitTime})
        control->setEnabled(enabled);
    m_manualPort->setEnabled(enabled);
    setDebugControlsEnabled(enabled);
}

int QuickLoadDialog::getSelectedBaudRate() const
{
    const int rate = m_baudList->currentData().toInt();
    // Missing item data converts to 0, which is no usable rate, so the default of 115200 takes its
    // place.
    return rate < 1 ? 115200 : rate;
}

// Returns true only with a non-empty port name. The output arguments may already be overwritten
// when it returns false, so callers must not go on using them then.
bool QuickLoadDialog::getCurrentDeviceInfo(QString& portName, int& baudRate) const
{
    if (m_deviceList->currentIndex() < 0) return false;
    portName = m_deviceList->currentData().toString();
    // The manual entry: the port typed beside it.
    if (portName.isEmpty()) portName = m_manualPort->text().trimmed();
    baudRate = getSelectedBaudRate();
    return !portName.isEmpty();
}

// Null is accepted because a reconnect may run without a button. Besides the text, the style must
// be cleared, or the abort or reconnect colours would stay.
void QuickLoadDialog::resetLoadButton(QPushButton* button)
{
    if (!button) return;
    button->setEnabled(true);
    button->setText(QStringLiteral("加载"));
    button->setStyleSheet(QString());
}

void QuickLoadDialog::setXcpConnected(bool connected, const QString& portName)
{
    const bool wasConnected = m_xcpConnected;
    m_xcpConnected = connected;
    m_xcpPort = portName;
    // The port the window is connected to is offered, also one no scan lists.
    if (connected && PortChoice::offerPort(m_deviceList, portName, QStringLiteral("%1 (XCP已连接)").arg(portName), 0) &&
        m_deviceList->currentData().toString().isEmpty() && m_manualPort->text().trimmed().isEmpty())
        m_deviceList->setCurrentIndex(0);
    if (connected) {
        appendLog(QStringLiteral("XCP已连接(%1)，加载时将自动触发进入Bootloader").arg(portName));
        // The link is back, so the reconnect ends here. A later setReconnectFinished then finds
        // m_reconnecting false and returns without a second message.
        if (m_reconnecting) {
            m_reconnecting = false;
            m_reconnectTimer->stop();
            resetLoadButton(m_reconnectButton);
            m_reconnectButton = nullptr;
            Logger::logInfo(done::say(done::Claim::FwXcpReconnectedLog, done::Heard::Confirmed));
        }
        if (m_waitingForXcp) {
            // Cleared before the bootloader request: the target drops its link when it leaves the
            // application, and with the flag still set that report would be taken below for a
            // failed connection and end the load.
            m_waitingForXcp = false;
            Logger::logInfo(done::say(done::Claim::FwXcpConnectedForLoad, done::Heard::Confirmed));
            triggerEnterBootloader();
        }
        return;
    }
    // A disconnected report while a load waits for the link means the attempt failed, so the load
    // ends. During a reconnect the result is left to setReconnectFinished.
    if (m_waitingForXcp && !m_reconnecting) {
        m_waitingForXcp = false;
        Logger::logWarning(done::say(done::Claim::FwXcpConnectedForLoad, done::Heard::Refused));
        appendLog(QStringLiteral("XCP连接失败, 无法自动进入Bootloader"));
        appendLog(QStringLiteral("请确认设备已上电并处于正常工作状态, 或手动将设备置于Bootloader模式后重试"));
        endLoad();
    } else if (wasConnected) {
        m_waitingForXcp = false;
    }
}

void QuickLoadDialog::startAutoReconnect(QPushButton* button)
{
    // A serial load reconnects where it loaded (the XCP link's port it was
    // checked with), not to whatever entry the device list shows.
    QString port = button == m_loadButton ? m_loadPort : QString();
    int baud = m_loadBaud;
    // An empty port here means another button started the reconnect or no load port was stored;
    // the device list then supplies port and rate. Without a usable port no reconnect starts and
    // the button is given back at once.
    if (port.isEmpty() && !getCurrentDeviceInfo(port, baud)) {
        resetLoadButton(button);
        return;
    }
    appendLog(QStringLiteral("等待 %1 秒后自动连接XCP...").arg(m_waitTime->value()));
    // From here loadCanStart refuses new loads, until setXcpConnected reports a link or
    // setReconnectFinished reports the outcome. Port and rate are copied so that a change in the
    // list during the wait does not redirect the reconnect.
    m_reconnecting = true;
    m_reconnectButton = button;
    m_reconnectPort = port;
    m_reconnectBaud = baud;
    if (button) {
        button->setText(QStringLiteral("重连中..."));
        button->setStyleSheet(QString::fromLatin1(kReconnectStyle));
        button->setEnabled(false);
    }
    m_reconnectTimer->start(m_timings.reconnectWaitMs >= 0 ? m_timings.reconnectWaitMs : m_waitTime->value() * 1000);
}

void QuickLoadDialog::setReconnectFinished(bool success)
{
    // Outcomes are taken only while a reconnect is pending, so a repeated or late report changes
    // nothing.
    if (!m_reconnecting) return;
    m_reconnecting = false;
    m_reconnectTimer->stop();
    if (m_waitingForXcp) {
        Logger::logWarning(QStringLiteral("[程序加载] 重连结束时发现残留的等待XCP连接标志，已清除"));
        m_waitingForXcp = false;
    }
    resetLoadButton(m_reconnectButton);
    m_reconnectButton = nullptr;
    const done::Heard heard = success ? done::Heard::Confirmed : done::Heard::Refused;
    appendLog(done::say(done::Claim::FwXcpReconnected, heard));
    if (success) Logger::logInfo(done::say(done::Claim::FwXcpReconnectedLog, heard));
    else Logger::logWarning(done::say(done::Claim::FwXcpReconnectedLog, heard));
}

void QuickLoadDialog::openToolbox()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<QMainWindow*>(top);
        if (!window) continue;
        for (QAction* action : window->findChildren<QAction*>()) {
            // The action is found by its visible text in the main windows, so renaming the menu
            // entry breaks this link. A partial match still works when the text carries an
            // ellipsis or a shortcut mark. The first match is triggered, and with no match the
            // click does nothing.
            if (action->text().contains(QStringLiteral("固件工具箱")) ||
                action->text().contains(QStringLiteral("固件下载"))) {
                action->trigger();
                return;
            }
        }
    }
}
