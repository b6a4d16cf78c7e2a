/*
 * Drives one firmware image through the bootloader's download sequence: keys are loaded, the
 * communicator is reserved, and each request goes out only after the reply to the one before it
 * has been accepted. m_state names the step whose reply is awaited and m_outstanding the request
 * it belongs to, so a reply is first matched by id and then interpreted by state. During the data
 * phase m_offset, m_counter and the block size decide what is sent next, and they advance only on
 * an acknowledgement. Failures funnel into reportError, which frees the communicator before anyone
 * is told.
 */
#include "firmware/FirmwareTransferManager.h"

#include "fwtools/Crc32.h"

#include "serialport/SerialPortManager.h"

#include "foundation/Logger.h"
#include "foundation/DoneTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <zlib.h>

namespace {

constexpr int PROGRESS_PERIOD_MS = 1000;
// Counts the returns to the seed, not the keys sent: the first key plus three retries makes four
// keys before the transfer fails.
constexpr int MAX_SECURITY_RETRIES = 3;
constexpr quint16 ROUTINE_ERASE = 0xFF00;
constexpr quint16 ROUTINE_CHECKSUM = 0x0202;
constexpr quint16 ROUTINE_PARTITION_SWITCH = 0xFF01;

// Pads to two lower-case digits: 5 gives "05".
QString hex2(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
}

// Pads to eight digits so that CRCs and addresses line up in the log: 0x1234 gives "00001234".
QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Space-separated dump for the block log: the bytes 0A FF give "0a ff".
QString byteList(const QByteArray& bytes)
{
    QStringList parts;
    for (char c : bytes)
        parts << hex2(static_cast<quint8>(c));
    return parts.join(QLatin1Char(' '));
}

// Wall-clock time, so a difference of two readings can be zero or negative if the system clock is
// changed; reportProgress checks for that.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

FirmwareTransferManager::FirmwareTransferManager(QObject* parent)
    : QObject(parent)
    , m_progressTimer(new QTimer(this))
{
    // Registered under the qualified names the signals use, so these types can also travel through
    // queued connections.
    qRegisterMetaType<FirmwareTransferManager::TransferState>("FirmwareTransferManager::TransferState");
    qRegisterMetaType<FirmwareTransferManager::TransferError>("FirmwareTransferManager::TransferError");
    qRegisterMetaType<FirmwareTransferManager::TransferProgress>("FirmwareTransferManager::TransferProgress");
    qRegisterMetaType<FirmwareTransferManager::TransferResult>("FirmwareTransferManager::TransferResult");
    m_progressTimer->setInterval(PROGRESS_PERIOD_MS);
    connect(m_progressTimer, &QTimer::timeout, this, &FirmwareTransferManager::reportProgress);
}

// The communicator keeps a plain pointer to its exclusive client, so the hold has to end before
// this object is gone.
FirmwareTransferManager::~FirmwareTransferManager()
{
    m_progressTimer->stop();
    releaseCommunicator();
}

// Null is accepted and leaves the manager without a port; startTransfer then refuses.
void FirmwareTransferManager::setSerialPortManager(SerialPortManager* port)
{
    // Without this, setting the same port twice would deliver each of its signals twice, and a
    // replaced port could still fail a transfer.
    if (m_port)
        m_port->disconnect(this);
    m_port = port;
    if (port) {
        connect(port, &SerialPortManager::connectionError, this, &FirmwareTransferManager::onSerialError);
        connect(port, &SerialPortManager::disconnected, this, &FirmwareTransferManager::onSerialDisconnected);
    }
}

// Null detaches the manager; startTransfer then refuses with CommunicationError.
void FirmwareTransferManager::setUdsCommunicator(UdsCommunicator* communicator)
{
    if (m_uds) {
        // The old communicator must be let go while m_uds still points to it; otherwise it would
        // go on holding back the requests of other clients.
        releaseCommunicator();
        m_uds->disconnect(this);
    }
    m_uds = communicator;
    if (!communicator)
        return;
    connect(communicator, &UdsCommunicator::responseReceived, this, &FirmwareTransferManager::onUdsResponseReceived);
    connect(communicator, &UdsCommunicator::responsePending, this, &FirmwareTransferManager::onUdsResponsePending);
    connect(communicator, &UdsCommunicator::requestTimedOut, this, &FirmwareTransferManager::onUdsTimeout);
    connect(communicator, &UdsCommunicator::requestFailed, this, &FirmwareTransferManager::onUdsRequestFailed);
}

// Decides whether replies, time-outs and port errors count at all. Completed and Error are resting
// states like Idle, so a new start is accepted from them.
bool FirmwareTransferManager::isTransferring() const
{
    return m_state != Idle && m_state != Completed && m_state != Error;
}

void FirmwareTransferManager::setState(TransferState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// Reads the whole file into memory and sends its bytes as they are, from the configured start
// address; no file format is interpreted.
bool FirmwareTransferManager::startTransfer(const QString& filePath)
{
    // Checked before the file is touched, because reportError would end the transfer that is
    // already running.
    if (isTransferring()) {
        Logger::logWarning(QStringLiteral("[UDS-STM] 传输正在进行中, 新的传输被拒绝"));
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        reportError(FileError, tr("无法打开固件文件: %1").arg(filePath));
        return false;
    }
    const QByteArray image = file.readAll();
    file.close();
    if (image.isEmpty()) {
        reportError(FileError, tr("固件文件为空"));
        return false;
    }
    return startTransfer(image, m_config.startAddress);
}

// Only algorithm 1 needs the file; algorithm 2 works from the seed alone and returns true without
// any file access.
bool FirmwareTransferManager::loadKeys(QString& error)
{
    if (!SecurityKey::isSupported(m_config.keyAlgorithm)) {
        error = tr("不支持的密钥算法: %1").arg(m_config.keyAlgorithm);
        return false;
    }
    if (m_config.keyAlgorithm != 1)
        return true;
    const QString path = m_config.keyConfigPath.isEmpty()
                             ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bootloader_keys.ini"))
                             : m_config.keyConfigPath;
    return m_keys.load(path, error);
}

// Checks every precondition before it changes any transfer data. Apart from the busy case, a
// refusal goes through reportError, so it moves the state to Error and emits transferCompleted as
// well as returning false. True means only that the sequence has begun; its outcome arrives with
// transferCompleted.
bool FirmwareTransferManager::startTransfer(const QByteArray& image, quint32 address)
{
    if (isTransferring()) {
        // The running transfer is not touched: no state, no signal.
        Logger::logWarning(QStringLiteral("[UDS-STM] 传输正在进行中, 新的传输被拒绝"));
        return false;
    }
    if (!m_uds) {
        reportError(CommunicationError, tr("UDS通信器未设置"));
        return false;
    }
    if (!m_port || !m_port->isConnected()) {
        reportError(SerialPortError, tr("串口未连接"));
        return false;
    }
    if (image.isEmpty()) {
        reportError(FileError, tr("固件文件为空"));
        return false;
    }
    QString keyError;
    if (!loadKeys(keyError)) {
        reportError(SecurityAccessFailed, keyError);
        return false;
    }
    // A block size of zero would divide by zero below and would keep m_offset from ever advancing.
    m_config.blockSize = qMax<quint32>(1, m_config.blockSize);
    m_image = image;
    m_address = address;
    m_counter = 1;
    m_offset = 0;
    m_securityRetries = 0;
    m_paused = false;
    m_sendHeld = false;
    // Start value of the CRC register; calculateCrc32Continue expects the register in this
    // uninverted form.
    m_runningCrc = 0xFFFFFFFFu;
    m_outstanding = 0;
    m_progress = TransferProgress();
    m_progress.totalBytes = static_cast<quint32>(image.size());
    // Rounds up so that a short last block counts: 10000 bytes in blocks of 4096 give 14095 / 4096
    // = 3 blocks.
    m_progress.totalBlocks = static_cast<quint32>((image.size() + m_config.blockSize - 1) / m_config.blockSize);
    m_startMs = nowMs();
    m_progressTimer->start();
    // The communicator frames the seed reply by this length, so it has to be set before the seed
    // is requested.
    m_uds->setSeedLength(m_config.seedLength);
    // Taken before the first request, so that no other client's request can go out between the
    // steps.
    m_uds->setExclusiveClient(this);
    setState(Connecting);
    processNextStep();
    return true;
}

// Used by every way a transfer ends, and harmless without a communicator. Clearing the id first
// makes a late reply to a request already sent match nothing.
void FirmwareTransferManager::releaseCommunicator()
{
    m_outstanding = 0;
    if (!m_uds)
        return;
    // Withdrawn while the hold is still in place, so that no leftover step goes out once the queue
    // is open to others.
    m_uds->cancelRequests(this);
    m_uds->setExclusiveClient(nullptr);
}

void FirmwareTransferManager::cancelTransfer()
{
    if (!isTransferring())
        return;
    m_progressTimer->stop();
    releaseCommunicator();
    // The state changes before the result is emitted, so a slot that asks isTransferring gets
    // false and may start again.
    setState(Idle);
    emit transferCompleted(resultNow(false, UserCancelled, tr("用户取消传输")));
}

// Holds back data blocks only. A request in flight is still answered, and steps other than a block
// go on: a pause during the last block does not stop the transfer exit.
void FirmwareTransferManager::pauseTransfer()
{
    if (!isTransferring() || m_paused)
        return;
    m_paused = true;
    m_progressTimer->stop();
    Logger::logInfo(QStringLiteral("[UDS-STM] 传输已暂停, offset=%1").arg(m_offset));
}

void FirmwareTransferManager::resumeTransfer()
{
    if (!isTransferring() || !m_paused)
        return;
    m_paused = false;
    m_progressTimer->start();
    Logger::logInfo(QStringLiteral("[UDS-STM] 传输继续, offset=%1").arg(m_offset));
    // Set only if an acknowledgement arrived, or the download was accepted, during the pause.
    // Otherwise a request is still in flight and its reply will send the next block; sending here
    // too would put two requests under way.
    if (m_sendHeld) {
        m_sendHeld = false;
        transferNextBlock();
    }
}

// Picks the next request from the step just finished: m_state still names that step, and the
// method called moves it on. Steps whose reply carries data or needs a log entry are handled in
// onPositiveReply instead.
void FirmwareTransferManager::processNextStep()
{
    switch (m_state) {
    case Connecting: enterProgrammingSession(); break;
    case EnteringProgrammingSession: requestSecuritySeed(); break;
    case SecurityAccessRequestingSeed: sendSecurityKey(); break;
    case SecurityAccessSendingKey: eraseFlash(); break;
    case ErasingFlash: requestDownload(); break;
    case RequestingDownload:
    case TransferringData: transferNextBlock(); break;
    case ExitingTransfer: m_config.verifyAfterTransfer ? verifyTransfer() : resetDevice(); break;
    case Verifying: switchPartition(); break;
    case SwitchingPartition: resetDevice(); break;
    default: break;
    }
}

void FirmwareTransferManager::enterProgrammingSession()
{
    // The state is set before the request is made, here and in the other steps, so that a reply is
    // interpreted under the step it answers.
    setState(EnteringProgrammingSession);
    Logger::logInfo(QStringLiteral("[UDS-STM] 步骤1: 进入编程会话 (0x10 0x02)"));
    m_outstanding = m_uds->diagnosticSessionControl(UdsCommunicator::ProgrammingSession, false, this);
}

void FirmwareTransferManager::requestSecuritySeed()
{
    setState(SecurityAccessRequestingSeed);
    Logger::logInfo(QStringLiteral("[UDS-STM] 步骤2: 请求安全种子 (0x27 0x11)"));
    m_outstanding = m_uds->securityAccessRequestSeed(m_config.securityLevel, this);
}

// Computes the key from the seed stored by onPositiveReply. An empty key means the algorithm could
// not produce one, and the transfer ends without sending anything.
void FirmwareTransferManager::sendSecurityKey()
{
    const QByteArray key = m_keys.compute(m_config.keyAlgorithm, m_seed);
    if (key.isEmpty()) {
        reportError(SecurityAccessFailed, tr("安全访问失败"));
        return;
    }
    setState(SecurityAccessSendingKey);
    Logger::logInfo(QStringLiteral("[UDS-STM] 步骤3: 发送安全密钥 (0x27 0x12)"));
    m_outstanding = m_uds->securityAccessSendKey(m_config.securityLevel, key, this);
}

void FirmwareTransferManager::eraseFlash()
{
    setState(ErasingFlash);
    Logger::logInfo(QStringLiteral("[UDS-STM] 步骤4: 擦除Flash (0x31 01 FF00)"));
    m_outstanding = m_uds->routineControl(UdsCommunicator::StartRoutine, ROUTINE_ERASE, QByteArray(), this);
}

void FirmwareTransferManager::requestDownload()
{
    setState(RequestingDownload);
    Logger::logInfo(QStringLiteral("[UDS-STM] 步骤5: 请求下载 (0x34) addr=0x%1 size=%2")
                        .arg(hex8(m_address).toUpper())
                        .arg(m_image.size()));
    m_outstanding = m_uds->requestDownload(m_address, static_cast<quint32>(m_image.size()), m_config.dataFormat, this);
}

// Full block size, or what is left for the last block: with 10000 bytes and blocks of 4096, offset
// 8192 gives 1808. The offset must not exceed the image size, since the unsigned subtraction would
// wrap.
quint32 FirmwareTransferManager::blockLengthAt(quint32 offset) const
{
    return qMin<quint32>(m_config.blockSize, static_cast<quint32>(m_image.size()) - offset);
}

// Sends the block at m_offset but advances neither offset nor counter; onBlockAcknowledged does
// that once the target has confirmed it.
void FirmwareTransferManager::transferNextBlock()
{
    if (m_offset >= static_cast<quint32>(m_image.size())) {
        requestTransferExit();
        return;
    }
    setState(TransferringData);
    // Returns before the running CRC is updated, so the held block is counted once, when
    // resumeTransfer comes back here.
    if (m_paused) {
        m_sendHeld = true; // resume sends it
        return;
    }
    const quint32 length = blockLengthAt(m_offset);
    const QByteArray block = m_image.mid(static_cast<int>(m_offset), static_cast<int>(length));
    // Covers the image up to the end of this block and serves the log line only; verification uses
    // the CRC that verifyTransfer takes over the whole image. Repeats made by the communicator do
    // not pass through here, so they do not disturb it.
    m_runningCrc = calculateCrc32Continue(block, m_runningCrc);
    // Shows the first 16 bytes, and the last 16 only for blocks over 32 bytes, so that the two
    // parts cannot overlap.
    Logger::logInfo(QStringLiteral("[CRC-DIAG] BlkCRC: off=%1 sz=%2 crc=0x%3 sent=%4/%5 head=%6 tail=%7")
                        .arg(m_offset)
                        .arg(length)
                        .arg(hex8(m_runningCrc))
                        .arg(m_offset + length)
                        .arg(m_image.size())
                        .arg(byteList(block.left(16)))
                        .arg(block.size() > 32 ? byteList(block.right(16)) : QString()));
    m_outstanding = m_uds->transferData(m_counter, block, this);
}

void FirmwareTransferManager::requestTransferExit()
{
    setState(ExitingTransfer);
    m_outstanding = m_uds->requestTransferExit(this);
}

void FirmwareTransferManager::verifyTransfer()
{
    // Stored before the request because onChecksumReply compares the device's value with it.
    m_imageCrc = calculateCrc32(m_image);
    setState(Verifying);
    m_outstanding = m_uds->routineControl(UdsCommunicator::StartRoutine, ROUTINE_CHECKSUM, QByteArray(), this);
}

void FirmwareTransferManager::switchPartition()
{
    setState(SwitchingPartition);
    m_outstanding = m_uds->routineControl(UdsCommunicator::StartRoutine, ROUTINE_PARTITION_SWITCH, QByteArray(), this);
}

void FirmwareTransferManager::resetDevice()
{
    setState(Resetting);
    m_outstanding = m_uds->ecuReset(UdsCommunicator::HardReset, false, this);
}

void FirmwareTransferManager::onUdsResponseReceived(const UdsCommunicator::UdsResponse& response)
{
    if (!isTransferring() || m_outstanding == 0 || response.requestId != m_outstanding)
        return; // another client's reply, or none of a running transfer
    // Cleared before the handlers run, because they store the id of the next request here;
    // clearing it afterwards would make that request's reply go unrecognised.
    m_outstanding = 0;
    if (response.isPositive)
        onPositiveReply(response);
    else
        onNegativeReply(response.serviceId, response.nrc);
}

// Takes from the reply what the next step needs and sends that step. The default branch serves the
// replies whose arrival is all that matters, such as the session change, the accepted key and the
// transfer exit.
void FirmwareTransferManager::onPositiveReply(const UdsCommunicator::UdsResponse& response)
{
    switch (m_state) {
    case SecurityAccessRequestingSeed:
        // The first byte is the echoed sub-function; the seed follows it.
        m_seed = response.data.mid(1);
        if (!m_seed.isEmpty() && m_seed.count('\0') == m_seed.size()) {
            // A zero seed: the bootloader is unlocked already and wants no key.
            Logger::logInfo(QStringLiteral("[UDS-STM] 种子为0, 设备已解锁, 跳过密钥"));
            eraseFlash();
            return;
        }
        sendSecurityKey();
        return;
    case ErasingFlash:
        Logger::logInfo(done::say(done::Claim::FwEraseDone, done::Heard::Confirmed));
        requestDownload();
        return;
    case RequestingDownload:
        onDownloadAccepted(response.data);
        return;
    case TransferringData:
        onBlockAcknowledged();
        return;
    case Verifying:
        onChecksumReply(response.data);
        return;
    // The transfer counts as complete only when the reset request has been answered, not when it
    // has been sent.
    case Resetting:
        m_progressTimer->stop();
        releaseCommunicator();
        setState(Completed);
        emit transferCompleted(resultNow(true, None, done::say(done::Claim::FwTransferDone, done::Heard::Confirmed)));
        return;
    default:
        processNextStep();
        return;
    }
}

// Fits the block size to the target's limit, then sends the first block. Example: 20 04 02 has two
// length bytes, giving 0x0402 = 1026; less service byte and counter that leaves 1024, so a
// configured 4096 drops to 1024. A larger limit never raises the configured size.
void FirmwareTransferManager::onDownloadAccepted(const QByteArray& data)
{
    m_counter = 1;
    // 74, length format (high nibble: bytes of the length), maximum block
    // length; the length counts the service byte and the counter of a 36.
    const int lengthBytes = data.isEmpty() ? 0 : static_cast<quint8>(data.at(0)) >> 4;
    // With no length, more than four length bytes or a reply cut short, the configured block size
    // stays in force.
    if (lengthBytes >= 1 && lengthBytes <= 4 && data.size() >= 1 + lengthBytes) {
        quint32 maxLength = 0;
        for (int i = 1; i <= lengthBytes; ++i)
            maxLength = (maxLength << 8) | static_cast<quint8>(data.at(i));
        // Two bytes or fewer leave no room for data, and the subtraction below would give zero or
        // wrap.
        if (maxLength <= 2) {
            reportError(DownloadRequestFailed, tr("设备的块长度无效: %1").arg(maxLength));
            return;
        }
        if (maxLength - 2 < m_config.blockSize) {
            m_config.blockSize = maxLength - 2;
            // The total has to follow the smaller block: 10000 bytes now take 10 blocks instead of
            // 3.
            m_progress.totalBlocks = static_cast<quint32>((m_image.size() + m_config.blockSize - 1) / m_config.blockSize);
            Logger::logInfo(QStringLiteral("[UDS-STM] 设备块长度 %1, 块大小降为 %2").arg(maxLength).arg(m_config.blockSize));
        }
    }
    transferNextBlock();
}

void FirmwareTransferManager::onBlockAcknowledged()
{
    ++m_progress.currentBlock;
    // The length is taken at the old offset, which is the block just confirmed. With 10000 bytes
    // in blocks of 4096 the offset runs 4096, 8192, 10000.
    m_offset += blockLengthAt(m_offset);
    // Zero is skipped on wrapping: 254, 255, 1, 2.
    m_counter = m_counter == 255 ? 1 : static_cast<quint8>(m_counter + 1);
    m_progress.transferredBytes = m_offset;
    if (m_offset < static_cast<quint32>(m_image.size())) {
        transferNextBlock();
        return;
    }
    // The timer reports only while data is being transferred, so the final 100 percent has to be
    // emitted here, before the state changes.
    m_progress.percentage = 100;
    emit progressChanged(m_progress);
    requestTransferExit();
}

// The CRC follows three echoed bytes, most significant first: 01 02 02 12 34 56 78 gives
// 0x12345678. A shorter reply leaves 0 as the device's value.
void FirmwareTransferManager::onChecksumReply(const QByteArray& data)
{
    quint32 device = 0;
    if (data.size() >= 7) {
        for (int i = 3; i < 7; ++i)
            device = (device << 8) | static_cast<quint8>(data.at(i));
    }
    const bool equal = device == m_imageCrc;
    // Emitted for a match and a mismatch alike, and before the error report, so a listener sees
    // both values first.
    emit verificationCompleted(equal, m_imageCrc, device);
    if (!equal) {
        reportError(VerificationFailed, tr("CRC校验失败: 本地=0x%1, 设备=0x%2").arg(hex8(m_imageCrc), hex8(device)));
        return;
    }
    switchPartition();
}

// Turns a refusal into an error kind; all but a rejected key end the transfer. The state is tested
// before the code, so a refused erase is reported as EraseFailed whatever its code, while the
// later branches go by the code.
void FirmwareTransferManager::onNegativeReply(quint8 sid, quint8 nrc)
{
    if (m_state == ErasingFlash) {
        reportError(EraseFailed, tr("Flash擦除失败: NRC=0x%1").arg(hex2(nrc)));
    } else if (m_state == SwitchingPartition) {
        reportError(PartitionSwitchFailed, tr("分区切换失败: NRC=0x%1").arg(hex2(nrc)));
    } else if (nrc == UdsCommunicator::UploadDownloadNotAccepted) {
        reportError(DownloadRequestFailed, tr("下载请求被拒绝"));
    } else if (nrc == UdsCommunicator::GeneralProgrammingFailure) {
        reportError(TransferDataFailed, tr("编程失败"));
    } else if (nrc == UdsCommunicator::WrongBlockSequenceCounter) {
        // Starting the counter again mid-image would write blocks at the
        // wrong place; the download is lost.
        reportError(TransferDataFailed, tr("块序列计数器错误: NRC=0x%1").arg(hex2(nrc)));
    } else if (nrc == UdsCommunicator::SecurityAccessDenied || nrc == UdsCommunicator::InvalidKey) {
        // A retry asks for a fresh seed rather than repeating the key. The same codes in any other
        // step, such as a refused seed request, fail at once.
        if (m_state == SecurityAccessSendingKey && m_securityRetries < MAX_SECURITY_RETRIES) {
            ++m_securityRetries;
            requestSecuritySeed();
        } else {
            reportError(SecurityAccessFailed, tr("安全访问失败"));
        }
    } else if (nrc == UdsCommunicator::ConditionsNotCorrect) {
        reportError(DownloadRequestFailed, tr("条件不满足"));
    } else {
        reportError(CommunicationError, tr("收到否定响应: SID=0x%1, NRC=0x%2").arg(hex2(sid), hex2(nrc)));
    }
}

// Chooses the extended wait by step, since an erase may take longer than any other. The other
// branch puts the normal value back, so that a later step does not inherit the erase time.
void FirmwareTransferManager::onUdsResponsePending(quint8 sid, quint64 requestId)
{
    Q_UNUSED(sid);
    if (!isTransferring() || requestId != m_outstanding || !m_uds)
        return;
    if (m_state == ErasingFlash) {
        Logger::logInfo(QStringLiteral("[UDS-STM] 收到ResponsePending(0x78), 擦除进行中, P2*超时延长至%1秒")
                            .arg(m_config.erasePendingTimeout / 1000.0));
        m_uds->setP2StarTimeout(m_config.erasePendingTimeout);
    } else {
        m_uds->setP2StarTimeout(m_config.p2StarTimeout);
    }
}

// Ends the transfer at once: repeats are the communicator's task and have been used up, or ruled
// out, by the time this arrives.
void FirmwareTransferManager::onUdsTimeout(quint64 requestId)
{
    if (isTransferring() && requestId == m_outstanding)
        reportError(TimeoutError, tr("通信超时"));
}

void FirmwareTransferManager::onUdsRequestFailed(quint64 requestId, const QString& error)
{
    if (isTransferring() && requestId == m_outstanding)
        reportError(SerialPortError, error);
}

// A port error names no request, so any one during a transfer ends it, whichever client's traffic
// caused it.
void FirmwareTransferManager::onSerialError(const QString& error)
{
    if (isTransferring())
        reportError(SerialPortError, error);
}

void FirmwareTransferManager::onSerialDisconnected()
{
    if (isTransferring())
        reportError(SerialPortError, tr("串口未连接"));
}

// Speed is the average since the start, pauses included. Example: 8192 of 20480 bytes after 2000
// ms give 4096 bytes per second, 12288 bytes left, so 3000 ms remaining and 40 percent. The values
// are updated in every state but emitted only while data is being transferred.
void FirmwareTransferManager::reportProgress()
{
    const qint64 elapsed = nowMs() - m_startMs;
    m_progress.elapsedMs = elapsed;
    if (elapsed > 0)
        m_progress.speed = static_cast<int>(qint64(m_offset) * 1000 / elapsed);
    // Before the first acknowledged block the speed is 0 and no remaining time can be derived.
    if (m_progress.speed != 0)
        m_progress.remainingMs = qint64(m_image.size() - qint64(m_offset)) * 1000 / m_progress.speed;
    // Multiplied in 64 bits, as an offset above about 21 MB times 100 would overflow an int.
    m_progress.percentage = m_image.isEmpty() ? 0 : static_cast<int>(qMin<qint64>(100, qint64(m_offset) * 100 / m_image.size()));
    m_progress.transferredBytes = m_offset;
    if (m_state == TransferringData)
        emit progressChanged(m_progress);
}

// Snapshot for transferCompleted. The byte and block counts cover acknowledged blocks only; one
// still in flight is not included.
FirmwareTransferManager::TransferResult FirmwareTransferManager::resultNow(bool success, TransferError error,
                                                                           const QString& message) const
{
    TransferResult result;
    result.success = success;
    result.error = error;
    result.message = message;
    result.bytesTransferred = m_offset;
    result.blocksTransferred = m_progress.currentBlock;
    result.elapsedMs = m_startMs > 0 ? nowMs() - m_startMs : 0;
    return result;
}

// Single exit for failures, also for a refused start. Timer, communicator and state are settled
// before the signals, so a slot finds the manager idle enough to start again; errorOccurred comes
// before transferCompleted.
void FirmwareTransferManager::reportError(TransferError error, const QString& message)
{
    m_progressTimer->stop();
    releaseCommunicator();
    Logger::logWarning(QStringLiteral("[UDS-STM] 传输失败: %1").arg(message));
    setState(Error);
    emit errorOccurred(error, message);
    emit transferCompleted(resultNow(false, error, message));
}

// Continues a CRC over the next piece, so that feeding the pieces in order gives the same register
// as the whole at once. Takes and returns the raw register: the start value 0xFFFFFFFF becomes 0
// for zlib, which is its own start value. An empty piece leaves the register unchanged.
quint32 FirmwareTransferManager::calculateCrc32Continue(const QByteArray& data, quint32 crc)
{
    if (data.isEmpty())
        return crc;
    // zlib keeps the register inverted at both ends.
    return ~static_cast<quint32>(::crc32(~crc & 0xFFFFFFFFu, reinterpret_cast<const Bytef*>(data.constData()),
                                         static_cast<uInt>(data.size())));
}

quint32 FirmwareTransferManager::calculateCrc32(const QByteArray& data)
{
    return fwtools::crc32(data);
}

quint32 FirmwareTransferManager::calculateCrc32(const QString& filePath)
{
    return fwtools::crc32OfFile(filePath);
}
