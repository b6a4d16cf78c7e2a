// The serial load of the program-load dialog: file choice, conversion,
// bootloader entry through the main window, the UDS transfer over the
// dialog's own port and its end.
#include "firmwareui/QuickLoadDialog.h"

#include "devices/SimulatedTarget.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"
#include "foundation/DoneTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace {

// Runs a serial load as a chain of stages held in m_stage, from the click to the end of the
// transfer. ELF and HEX files are first converted to a BIN; then the target is sent to its
// bootloader over XCP, and after a wait the image goes out over the dialog's own port. Each step
// ends by emitting a signal or starting a timer or an asynchronous job, and the slot that
// continues checks the stage first, so results arriving after an abort are dropped. Failures and
// aborts lead to endLoad, while a failed transfer first tries to reset the target.
const char* const kAbortStyle = "QPushButton { background-color: #d32f2f; color: white; }";
// The ELF and HEX suffixes must agree with those tested in onLoadClicked. A file with any other
// suffix, which the last filter lets through, is sent as a raw image.
const QString kFileFilter = QStringLiteral(
    "固件文件 (*.bin *.hex *.elf *.out *.axf);;BIN文件 (*.bin);;HEX文件 (*.hex);;ELF文件 (*.elf *.out *.axf);;所有文件 (*.*)");

QString stateName(int state)
{
    // Indexed by the numeric state, so the order must follow the TransferState enumeration: 5
    // gives "ErasingFlash". A new state needs a new name here and a higher bound below, otherwise
    // it is logged as "Unknown".
    static const char* const names[] = {"Idle",          "Connecting",         "EnteringProgrammingSession",
                                        "SecurityAccessRequestingSeed",        "SecurityAccessSendingKey",
                                        "ErasingFlash",  "RequestingDownload", "TransferringData",
                                        "ExitingTransfer", "Verifying",        "SwitchingPartition",
                                        "Resetting",     "Completed",          "Error"};
    return state >= 0 && state <= 13 ? QString::fromLatin1(names[state]) : QStringLiteral("Unknown");
}

QString stateLine(FirmwareTransferManager::TransferState state)
{
    using S = FirmwareTransferManager;
    switch (state) {
    case S::Connecting: return QStringLiteral("连接设备...");
    case S::EnteringProgrammingSession: return QStringLiteral("进入编程会话");
    case S::SecurityAccessRequestingSeed: return QStringLiteral("安全访问 - 请求种子");
    case S::SecurityAccessSendingKey: return QStringLiteral("安全访问 - 发送密钥");
    case S::ErasingFlash: return QStringLiteral("擦除Flash...");
    case S::RequestingDownload: return QStringLiteral("请求下载");
    case S::ExitingTransfer: return QStringLiteral("退出传输");
    case S::Verifying: return QStringLiteral("CRC32校验中...");
    case S::SwitchingPartition: return QStringLiteral("切换分区");
    case S::Resetting: return QStringLiteral("复位设备");
    // An empty line means nothing is added to the dialog's log. The data transfer shows itself
    // through progress lines, and the end through the result.
    default: return QString();
    }
}

QString outputPathFor(const QString& input)
{
    const QFileInfo info(input);
    // Only the last suffix is replaced: /work/app.v2.elf gives /work/app.v2.bin. Inputs that
    // differ just in their last suffix share one output name, which is why leaveForOutput asks
    // before replacing.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".bin");
}

} // namespace

void QuickLoadDialog::setStage(LoadStage stage) { m_stage = stage; }

void QuickLoadDialog::onSelectFile()
{
    QSettings settings;
    const QString current = m_fileEdit->text();
    // The dialog opens in the folder of the file already named, else in the folder last chosen
    // from, else in the prompter's start folder.
    const QString folder = !current.isEmpty()
                               ? QFileInfo(current).absolutePath()
                               : settings.value(QStringLiteral("QuickLoad/lastFileDir"), FirmwarePrompter::startFolder()).toString();
    const QString chosen = FirmwarePrompter::openFile(this, QStringLiteral("选择固件文件"), folder, kFileFilter);
    // An empty result means the user cancelled; the field and the remembered folder stay as they
    // are.
    if (chosen.isEmpty()) return;
    m_fileEdit->setText(chosen);
    settings.setValue(QStringLiteral("QuickLoad/lastFileDir"), QFileInfo(chosen).absolutePath());
    appendLog(QStringLiteral("已选择固件文件: %1").arg(QFileInfo(chosen).fileName()));
}

// What both tabs check before a load; false after telling the user why.
bool QuickLoadDialog::loadCanStart(const QString& path)
{
    if (m_reconnecting) {
        FirmwarePrompter::information(this, QStringLiteral("提示"),
                                      QStringLiteral("XCP自动重连进行中，请等待重连完成后再加载。"));
        return false;
    }
    if (path.isEmpty()) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), QStringLiteral("请先选择固件文件"));
        return false;
    }
    // isFile also refuses a folder, which a plain test for existence would let through.
    if (!QFileInfo(path).isFile()) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), QStringLiteral("固件文件不存在: %1").arg(path));
        return false;
    }
    return true;
}

void QuickLoadDialog::onLoadClicked()
{
    // The button starts a load when idle and aborts it in any other stage. This comes before the
    // file checks, so an abort works even if the file has been moved meanwhile.
    if (m_stage != LoadStage::Idle) {
        abortLoad();
        return;
    }
    if (m_loading) {
        // A debugger flash runs: its own button cancels it.
        appendLog(QStringLiteral("正在取消加载..."));
        return;
    }
    const QString path = m_fileEdit->text().trimmed();
    // The file is checked first, then port and keys. Both come before the conversion, so a load
    // that could not go on does not make the user wait for one or leave a BIN behind.
    if (!loadCanStart(path) || !targetChecksPass()) return;
    m_firmwarePath = path;
    // Lower case makes APP.HEX and app.hex take the same path.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("elf") || suffix == QLatin1String("out") || suffix == QLatin1String("axf") ||
        suffix == QLatin1String("hex")) {
        startConversion(path, suffix);
        return;
    }
    if (!imageReady(path)) return;
    beginLoad(QFileInfo(path).fileName(), QFileInfo(path).size());
    Logger::logInfo(QStringLiteral("[程序加载] === 开始固件加载 ==="));
    Logger::logInfo(QStringLiteral("[程序加载] 文件: %1 大小: %2").arg(QFileInfo(path).fileName()).arg(QFileInfo(path).size()));
    Logger::logInfo(QStringLiteral("[程序加载] XCP连接状态: %1 端口: %2")
                        .arg(m_xcpConnected ? 1 : 0)
                        .arg(m_xcpConnected ? m_xcpPort : QStringLiteral("无")));
    // With a link the bootloader can be requested at once. Without one the load pauses in
    // WaitingForXcp, and setXcpConnected calls triggerEnterBootloader when the link is up.
    if (m_xcpConnected) {
        Logger::logInfo(QStringLiteral("[程序加载] 步骤1: XCP已连接，触发进入Bootloader"));
        triggerEnterBootloader();
        return;
    }
    Logger::logInfo(QStringLiteral("[程序加载] 步骤1: XCP未连接，请求XCP连接"));
    continueWithoutXcp(true);
}

// The port of the load: the XCP link's while it is connected (the target
// is sent to its bootloader over it), else the chosen device.
bool QuickLoadDialog::loadPortFor(QString& port, int& baudRate) const
{
    if (m_xcpConnected && !m_xcpPort.isEmpty()) {
        port = m_xcpPort;
        // Only the port name is known from the XCP link, so the rate is the one selected in the
        // list in both cases.
        baudRate = getSelectedBaudRate();
        return true;
    }
    return getCurrentDeviceInfo(port, baudRate);
}

// The simulated bootloader's keys open the simulated target only: a real
// target never gets them, whatever the environment says.
QString QuickLoadDialog::keyFileFor(const QString& port) const
{
    // A configured key file applies to every port, the simulated one included. With neither, the
    // path is empty and loadKeys decides whether the load can go on.
    if (!m_keyConfigPath.isEmpty()) return m_keyConfigPath;
    if (SimulatedTarget::isDevice(port)) return SimulatedTarget::bootKeysPath();
    return QString();
}

// The port and the bootloader's keys, before the target is sent anywhere: a
// load that cannot make a key must not leave the target in its bootloader.
bool QuickLoadDialog::targetChecksPass()
{
    QString port;
    int baud = 0;
    if (!loadPortFor(port, baud)) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), QStringLiteral("请选择有效的目标设备"));
        return false;
    }
    // The current configuration is copied and written back whole, so the start address and block
    // size from initializeBusinessLogic are kept.
    FirmwareTransferManager::TransferConfig config = m_transfer->transferConfig();
    config.keyConfigPath = keyFileFor(port);
    m_transfer->setTransferConfig(config);
    QString error;
    if (!m_transfer->loadKeys(error)) {
        appendLog(QStringLiteral("错误: %1").arg(error));
        appendLog(QStringLiteral("加载未开始，目标机未进入Bootloader"));
        FirmwarePrompter::warning(this, QStringLiteral("错误"), error);
        return false;
    }
    if (m_keyConfigPath.isEmpty() && !config.keyConfigPath.isEmpty())
        appendLog(QStringLiteral("目标为模拟目标机，使用模拟引导程序的密钥文件: %1").arg(QFileInfo(config.keyConfigPath).fileName()));
    // Stored only after the keys have loaded. Opening the port after the bootloader wait and the
    // automatic reconnect both use these values, even if the XCP port or the list has changed by
    // then.
    m_loadPort = port;
    m_loadBaud = baud;
    return true;
}

// The image is read before the target is touched: one that cannot be read
// or holds nothing is refused here, not in the bootloader.
bool QuickLoadDialog::imageReady(const QString& path)
{
    QFile file(path);
    QString problem;
    // Opening is a test only: nothing is read, and the QFile closes itself when this returns. The
    // transfer is given the path and not this handle.
    if (!file.open(QIODevice::ReadOnly)) problem = QStringLiteral("无法打开固件文件: %1").arg(path);
    else if (file.size() == 0) problem = QStringLiteral("固件文件为空");
    if (problem.isEmpty()) return true;
    appendLog(QStringLiteral("错误: %1").arg(problem));
    appendLog(QStringLiteral("加载未开始，目标机未进入Bootloader"));
    FirmwarePrompter::warning(this, QStringLiteral("错误"), problem);
    return false;
}

// The converter writes the BIN beside the input, under a name the program
// made up: a file of that name is replaced only when the user says yes to
// the question naming it; a path nothing can be written at is told at once.
std::optional<userfile::Leave> QuickLoadDialog::leaveForOutput(const QString& outputPath)
{
    // The check is made with the strictest permission, so an existing file shows up as Exists and
    // leads to the question. Any other problem, such as a path that cannot be written, is not
    // something a confirmation could solve.
    const userfile::Result free = userfile::check(outputPath, userfile::Leave::newFile());
    if (free.ok()) return userfile::Leave::newFile();
    if (free.problem == userfile::Problem::Exists) {
        if (FirmwarePrompter::askReplace(this, outputPath)) return userfile::Leave::confirmed();
        appendLog(QStringLiteral("已取消: 未替换 %1").arg(QFileInfo(outputPath).fileName()));
        return std::nullopt;
    }
    appendLog(QStringLiteral("错误: BIN文件未写入：%1").arg(free.describe()));
    FirmwarePrompter::tellFailure(this, QStringLiteral("BIN文件"), free);
    return std::nullopt;
}

void QuickLoadDialog::startConversion(const QString& path, const QString& suffix)
{
    const QString output = outputPathFor(path);
    const std::optional<userfile::Leave> leave = leaveForOutput(output);
    // Left before the stage or a control changes, so a declined replacement leaves the dialog idle
    // and ready.
    if (!leave) return;
    // Set before the converter starts, because its result slots ignore whatever arrives outside
    // this stage. m_loading stays false until beginLoad; during the conversion the stage alone
    // makes the button abort.
    setStage(LoadStage::Converting);
    setControlsEnabled(false);
    m_loadButton->setText(QStringLiteral("中断"));
    m_loadButton->setStyleSheet(QString::fromLatin1(kAbortStyle));
    if (suffix == QLatin1String("hex")) {
        appendLog(QStringLiteral("正在转换HEX文件..."));
        Hex2BinConverter::ConversionConfig config;
        config.inputPath = path;
        config.outputPath = output;
        // Both converters get the address that the transfer also uses as its start. If they
        // differed, the image would be built for one place and written to another.
        config.baseAddress = LOAD_START_ADDRESS;
        // An image that would not land at the load's start is refused before
        // anything is written.
        config.requireBaseAddress = true;
        config.calculateCrc = true;
        config.outputLeave = *leave;
        config.timeoutMs = 60000;
        // Returns without a result: it arrives through the completed or error signal, and
        // conversionSucceeded or conversionFailed carries on from there.
        m_hexConverter->convertAsync(config);
        return;
    }
    appendLog(QStringLiteral("正在转换%1文件...").arg(suffix.toUpper()));
    Elf2BinConverter::ConversionConfig config;
    config.inputPath = path;
    config.outputPath = output;
    config.baseAddress = LOAD_START_ADDRESS;
    config.maxSize = 0;
    config.generateMap = false;
    config.calculateCrc = true;
    config.outputLeave = *leave;
    config.encrypt = false;
    config.timeoutMs = 60000;
    m_elfConverter->convertAsync(config);
}

// Marks the start of the load proper, for a BIN at once and for ELF and HEX after their
// conversion. In the second case controls and button are already in this state, and setting them
// again changes nothing.
void QuickLoadDialog::beginLoad(const QString& fileName, qint64 size)
{
    m_loading = true;
    setControlsEnabled(false);
    m_loadButton->setText(QStringLiteral("中断"));
    m_loadButton->setStyleSheet(QString::fromLatin1(kAbortStyle));
    m_loadButton->setEnabled(true);
    appendLog(QString());
    appendLog(QStringLiteral("=== 开始固件加载 ==="));
    appendLog(QStringLiteral("文件: %1").arg(fileName));
    appendLog(QStringLiteral("大小: %1").arg(size));
}

void QuickLoadDialog::continueWithoutXcp(bool withLoggerLines)
{
    QString port;
    int baud = 0;
    // The load was already marked as begun, so a missing port must go through endLoad to give the
    // controls back.
    if (!getCurrentDeviceInfo(port, baud)) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), QStringLiteral("请选择有效的目标设备"));
        endLoad();
        return;
    }
    appendLog(QStringLiteral("XCP未连接，正在请求XCP连接..."));
    if (withLoggerLines) {
        appendLog(QStringLiteral("目标设备: %1, 波特率: %2").arg(port).arg(baud));
        Logger::logInfo(QStringLiteral("[程序加载] 步骤2: 发送xcpConnectForLoadRequested信号, 端口: %1").arg(port));
    }
    // Flag and stage are set before the signal, since a directly connected receiver may report the
    // link through setXcpConnected before emit returns. Without the flag that report would not
    // continue the load.
    m_waitingForXcp = true;
    setStage(LoadStage::WaitingForXcp);
    emit xcpConnectForLoadRequested(port, baud);
}

// The common end of a load that did not succeed, usable from any stage. It stops the pending
// timer, forgets the reset request and returns the controls. It tells the user nothing, so callers
// write their own message.
void QuickLoadDialog::endLoad()
{
    m_bootloaderTimer->stop();
    m_resetRequest = 0;
    m_waitingForXcp = false;
    m_loading = false;
    // The stage goes to idle before the port is closed, so signals raised by closing it are
    // ignored by the slots that check the stage.
    setStage(LoadStage::Idle);
    if (m_port->isConnected()) m_port->closePort();
    setControlsEnabled(true);
    resetLoadButton(m_loadButton);
}

// "中断": every stage ends here; a running transfer ends through its own
// cancelled result.
void QuickLoadDialog::abortLoad()
{
    appendLog(QStringLiteral("正在取消加载..."));
    switch (m_stage) {
    // Returns without endLoad: the cancelled result must still find the Transferring stage, so
    // that onTransferCompleted can reset the target over the open port.
    case LoadStage::Transferring: m_transfer->cancelTransfer(); return;
    // The object passed is the one given to ecuReset, so this withdraws the pending reset request.
    case LoadStage::ResettingTarget: m_uds->cancelRequests(this); break;
    case LoadStage::Converting:
        // The stage does not say which converter is running, so both are told to stop.
        m_elfConverter->cancelConversion();
        m_hexConverter->cancelConversion();
        break;
    // The two waiting stages have no job to cancel; endLoad stops the bootloader timer and clears
    // the flag that waits for XCP.
    default: break;
    }
    endLoad();
    appendLog(QStringLiteral("加载已中断"));
}

void QuickLoadDialog::conversionSucceeded(const QString& outputPath, quint32 binSize)
{
    // The image is sent as if it began at the transfer's start address; an
    // image that begins elsewhere would land at the wrong place.
    m_firmwarePath = outputPath;
    // The target is checked again because the XCP link may have come or gone during the
    // conversion, which can change the port and with it the key file.
    if (!imageReady(outputPath) || !targetChecksPass()) {
        endLoad();
        return;
    }
    beginLoad(QFileInfo(outputPath).fileName(), binSize);
    if (m_xcpConnected) {
        triggerEnterBootloader();
        return;
    }
    continueWithoutXcp(false);
}

void QuickLoadDialog::conversionFailed(const QString& kind, const QString& logLine, const QString& message)
{
    appendLog(logLine);
    // The load ends before the message is shown, so the dialog is already usable behind it, and a
    // second report of the same failure no longer finds the Converting stage.
    endLoad();
    FirmwarePrompter::warning(this, QStringLiteral("转换失败"), QStringLiteral("%1文件转换失败:\n%2").arg(kind, message));
}

void QuickLoadDialog::onElfConversionCompleted(const Elf2BinConverter::ConversionResult& result)
{
    // After an abort the stage is idle, so a result still on its way is dropped and does not start
    // a load the user gave up.
    if (m_stage != LoadStage::Converting) return;
    if (!result.success) {
        conversionFailed(QStringLiteral("ELF"), QStringLiteral("ELF转换失败: %1").arg(result.errorMessage),
                         result.errorMessage);
        return;
    }
    appendLog(done::say(done::Claim::FwImageConverted, done::Heard::Confirmed, {QStringLiteral("ELF")}));
    appendLog(QStringLiteral("BIN文件: %1").arg(result.outputPath));
    appendLog(QStringLiteral("BIN大小: %1 字节").arg(result.binSize));
    conversionSucceeded(result.outputPath, result.binSize);
}

void QuickLoadDialog::onElfConversionError(Elf2BinConverter::ConversionError, const QString& message)
{
    if (m_stage != LoadStage::Converting) return;
    conversionFailed(QStringLiteral("ELF"), QStringLiteral("ELF转换错误: %1").arg(message), message);
}

void QuickLoadDialog::onHexConversionCompleted(const Hex2BinConverter::ConversionResult& result)
{
    // The same path as for ELF: only one converter runs at a time, so both share the Converting
    // stage and continue in conversionSucceeded.
    if (m_stage != LoadStage::Converting) return;
    if (!result.success) {
        conversionFailed(QStringLiteral("HEX"), QStringLiteral("HEX转换失败: %1").arg(result.errorMessage),
                         result.errorMessage);
        return;
    }
    appendLog(done::say(done::Claim::FwImageConverted, done::Heard::Confirmed, {QStringLiteral("HEX")}));
    appendLog(QStringLiteral("BIN文件: %1").arg(result.outputPath));
    appendLog(QStringLiteral("BIN大小: %1 字节").arg(result.binSize));
    conversionSucceeded(result.outputPath, result.binSize);
}

void QuickLoadDialog::onHexConversionError(Hex2BinConverter::ConversionError, const QString& message)
{
    if (m_stage != LoadStage::Converting) return;
    conversionFailed(QStringLiteral("HEX"), QStringLiteral("HEX转换错误: %1").arg(message), message);
}

// Reached from a click, after a conversion, or from setXcpConnected once an awaited link is up.
// From here on the load no longer needs the XCP link.
void QuickLoadDialog::triggerEnterBootloader()
{
    appendLog(QStringLiteral("正在通过XCP请求进入Bootloader..."));
    Logger::logInfo(QStringLiteral("[程序加载] 步骤2: 发送enterBootloaderRequested信号, 端口: %1").arg(m_xcpPort));
    // Set before the signal, so that the stage is already right for whatever the receiver reports
    // back while the request is being handled.
    setStage(LoadStage::BootloaderWait);
    emit enterBootloaderRequested(m_xcpPort);
    appendLog(QStringLiteral("等待设备重启进入Bootloader模式..."));
    Logger::logInfo(QStringLiteral("[程序加载] 步骤3: 等待2秒设备重启..."));
    // The target restarts on its own and sends no notice here, so the load continues after a fixed
    // time, taken from m_timings and counted from after the signal was emitted.
    m_bootloaderTimer->start(m_timings.bootloaderWaitMs);
}

void QuickLoadDialog::startUdsTransferAfterBootloader()
{
    // Guards against a timeout delivered after the load has ended or moved on.
    if (m_stage != LoadStage::BootloaderWait) return;
    appendLog(QStringLiteral("设备已进入Bootloader模式，开始UDS刷写"));
    Logger::logInfo(QStringLiteral("[程序加载] 步骤4: 2秒等待结束，准备UDS通信"));
    if (m_port->isConnected()) {
        Logger::logInfo(QStringLiteral("[程序加载] 步骤4a: 串口仍连接，先关闭"));
        m_port->closePort();
    }
    // The port chosen before the target was sent here: the report of the
    // released link (an empty XCP port) must not lose it.
    int baud = m_loadBaud > 0 ? m_loadBaud : getSelectedBaudRate();
    QString port = m_loadPort;
    // Fallbacks in order: the port of the checks, the last reported XCP port, the device list.
    // Only if all three are empty does the load end here.
    if (port.isEmpty()) port = m_xcpPort;
    if (port.isEmpty()) getCurrentDeviceInfo(port, baud);
    if (port.isEmpty()) {
        appendLog(QStringLiteral("错误: 无法确定串口"));
        qWarning() << "[程序加载] 步骤4b: 无法确定串口";
        endLoad();
        return;
    }
    appendLog(QStringLiteral("正在连接设备: %1, 波特率: %2").arg(port).arg(baud));
    Logger::logInfo(QStringLiteral("[程序加载] 步骤5: 打开串口 %1 波特率: %2").arg(port).arg(baud));
    if (!m_port->openPort(port, baud)) {
        appendLog(QStringLiteral("串口打开失败: %1").arg(m_port->lastError()));
        qWarning() << "[程序加载] 步骤5: 串口打开失败:" << m_port->lastError();
        endLoad();
        return;
    }
    appendLog(QStringLiteral("串口已打开: %1").arg(port));
    Logger::logInfo(QStringLiteral("[程序加载] 步骤6: 串口已连接，开始UDS传输"));
    // Bytes that arrived while the target restarted would otherwise be read as answers to the
    // first UDS request.
    m_port->clear();
    Logger::logInfo(QStringLiteral("[程序加载] 步骤6a: 串口缓冲区已清空"));
    // The stage must be set before the start, because the transfer may report its result while
    // startTransfer is still running and onTransferCompleted accepts it only in this stage.
    setStage(LoadStage::Transferring);
    // The second condition covers a failure already reported during the call: onTransferCompleted
    // has then left this stage and dealt with the end, and ending the load again here would cut
    // off the target's reset.
    if (!m_transfer->startTransfer(m_firmwarePath) && m_stage == LoadStage::Transferring) {
        // Refused before it began: its error is logged; nothing follows it.
        appendLog(QString());
        appendLog(QStringLiteral("=== 加载失败 ==="));
        endLoad();
    }
}

// The Logger gets a line for each state, while the dialog's log shows just those for which
// stateLine has a text.
void QuickLoadDialog::onTransferStateChanged(FirmwareTransferManager::TransferState state)
{
    qDebug() << "QuickLoad: 传输状态变化 ->" << int(state);
    Logger::logInfo(QStringLiteral("[程序加载] UDS状态: %1").arg(stateName(int(state))));
    const QString line = stateLine(state);
    if (!line.isEmpty()) appendLog(line);
}

void QuickLoadDialog::onTransferProgress(const FirmwareTransferManager::TransferProgress& progress)
{
    const int p = qBound(0, progress.percentage, 100);
    // The bar has 20 cells of 5 percent each, with the division rounding down: 47 gives 9 filled
    // and 11 light cells. The bound above keeps both counts from going negative.
    const QString bar = QString(p / 5, QChar(0x2588)) + QString(20 - p / 5, QChar(0x2591));
    appendLog(QStringLiteral("传输中 %1 %2%").arg(bar).arg(p));
}

void QuickLoadDialog::onTransferError(FirmwareTransferManager::TransferError error, const QString& message)
{
    qDebug() << "QuickLoad: 传输错误 ->" << int(error) << message;
    // The failed result follows at once and ends the load (after the target's reset).
    appendLog(QStringLiteral("错误: %1").arg(message));
}

void QuickLoadDialog::onTransferCompleted(const FirmwareTransferManager::TransferResult& result)
{
    if (m_stage != LoadStage::Transferring) return;
    appendLog(QString());
    // Covers a cancelled transfer too. m_loading stays true and the controls stay locked until the
    // reset is answered or lost, because the port is still needed for it.
    if (!result.success) {
        appendLog(done::say(done::Claim::FwLoaded, done::Heard::Refused));
        appendLog(QStringLiteral("错误: %1").arg(result.message));
        resetTargetToApplication();
        return;
    }
    // Does much of what endLoad does, but leaves the load button alone: startAutoReconnect may
    // turn it into the reconnect display below.
    m_loading = false;
    setStage(LoadStage::Idle);
    setControlsEnabled(true);
    // Closed before the reconnect starts, since the XCP link goes to the same port and could find
    // it occupied.
    if (m_port->isConnected()) m_port->closePort();
    appendLog(done::say(done::Claim::FwLoaded, done::Heard::Confirmed));
    appendLog(QStringLiteral("已传输: %1 字节").arg(result.bytesTransferred));
    // Milliseconds shown as seconds with one decimal: 12340 becomes 12.3.
    appendLog(QStringLiteral("耗时: %1 秒").arg(double(result.elapsedMs) / 1000.0, 0, 'f', 1));
    if (m_autoConnect->isChecked()) startAutoReconnect(m_loadButton);
    else resetLoadButton(m_loadButton);
}

// A failed or cancelled transfer leaves the target in its bootloader, where
// it answers no XCP: a hard reset sends it back to its application (the new
// image, unverified, is not switched to).
void QuickLoadDialog::resetTargetToApplication()
{
    // Without an open port no request can be sent, so the load ends and the user is asked to reset
    // the target.
    if (!m_port->isConnected()) {
        appendLog(QStringLiteral("串口已断开，无法复位目标机，请手动复位目标机"));
        endLoad();
        return;
    }
    setStage(LoadStage::ResettingTarget);
    appendLog(QStringLiteral("正在复位目标机，使其返回应用程序..."));
    Logger::logInfo(QStringLiteral("[程序加载] 加载失败, 复位目标机 (0x11 0x01)"));
    // The id is kept so that the answer can be told from other answers on the same communicator.
    // The load stays open until onTargetResetAnswered or onTargetResetLost sees this id.
    m_resetRequest = m_uds->ecuReset(UdsCommunicator::HardReset, false, this);
}

void QuickLoadDialog::onTargetResetAnswered(const UdsCommunicator::UdsResponse& response)
{
    // Both tests are needed: the stage shuts out answers after the load has ended, the id those of
    // earlier requests from the failed transfer.
    if (m_stage != LoadStage::ResettingTarget || response.requestId != m_resetRequest) return;
    if (response.isPositive) {
        appendLog(QStringLiteral("目标机已复位，返回应用程序"));
        Logger::logInfo(QStringLiteral("[程序加载] 目标机已复位"));
    } else {
        // A refusal still counts as an answer: there is no second attempt, and the load ends below
        // just as after a successful reset.
        appendLog(QStringLiteral("目标机拒绝复位: %1，请手动复位目标机").arg(response.errorMessage));
        Logger::logWarning(QStringLiteral("[程序加载] 目标机拒绝复位: %1").arg(response.errorMessage));
    }
    endLoad();
}

// Reached on a timeout and, through the lambda in setupConnections, on a failed request. The state
// of the target is unknown then, so the message asks for a manual reset before the load ends.
void QuickLoadDialog::onTargetResetLost(quint64 requestId)
{
    if (m_stage != LoadStage::ResettingTarget || requestId != m_resetRequest) return;
    appendLog(QStringLiteral("目标机复位无应答，请手动复位目标机"));
    Logger::logWarning(QStringLiteral("[程序加载] 目标机复位无应答"));
    endLoad();
}
