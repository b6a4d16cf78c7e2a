// The power-on recorder flow of the XCP session: the link is prepared before
// the target is switched on, CONNECT is retried until the target has booted,
// then the recording configuration is sent (or, in pre-recording mode, the
// configuration of a recording the target already holds is read), the
// target's status frames are followed, the upload is watched for progress and
// time-outs, and the uploaded bytes are handed over and acknowledged.
//
// States (PoweronRecMasterState): Idle -> Connecting -> ConfigSent ->
// Recording -> Uploading -> Complete; in pre-recording mode Connecting ->
// PreRecordCheck -> PreRecordConfigReady -> PreRecordUploadStart -> Uploading
// -> Complete. Error from time-outs, the target's error state or refusals, a
// lost link during the upload, a failed send or a short upload; Idle from an
// abort. Complete and Error end the Power-on Recorder mode of the link.
#include "xcp/XcpMasterWrapper.h"

#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "xcp/XcpModeManager.h"

#include <QTimer>

namespace {

using State = PoweronRecMasterState;

// Target status numbers of the power-on status frame (0xC0 0xD1).
enum TargetStatus : quint8 {
    // Raw numbers from the target, kept apart from PoweronRecMasterState.
    // handlePoweronStatusFrame() maps them onto the flow; a number outside this list changes no
    // state there.
    TargetRecording = 1,
    TargetFinished = 2,
    TargetUploading = 3,
    TargetUploadComplete = 4,
    TargetError = 5,
};

// Acknowledgement codes of the power-on data acknowledgement.
constexpr quint8 ACK_RECEIVED = 0;
// Sent when the master gives up on an upload: on a time-out while uploading and when fewer bytes
// came than announced.
constexpr quint8 ACK_ABANDONED = 2;

// Answers of the target to a refused pre-recording request (sub-code after the error code).
constexpr quint8 PREREC_SUB_NOT_PRERECORDING = 1;
// Compared with the third byte of a negative answer during PreRecordCheck, whereas ERR_OVERWRITTEN
// is compared with the second byte in the other running stages. The two share the value 4 but sit
// at different places.
constexpr quint8 PREREC_SUB_OVERWRITTEN = 4;
constexpr quint8 ERR_OVERWRITTEN = 4;

// First byte of an answer. poweronRecHandleResponse() picks the handler by it; a vendor frame also
// needs FRAME_STATUS as its second byte.
constexpr quint8 PID_POSITIVE = 0xFF;
constexpr quint8 PID_NEGATIVE = 0xFE;
constexpr quint8 PID_VENDOR = 0xC0;
constexpr quint8 FRAME_STATUS = 0xD1;

// Stages in which the flow waits for the target. Connecting and PreRecordConfigReady are left out:
// the first is driven by the retry timer, the second waits for poweronRecorderStartUpload().
// Negative answers and expired waits are ignored outside these stages.
bool isRunningStage(State s)
{
    return s == State::PreRecordCheck || s == State::ConfigSent || s == State::PreRecordUploadStart ||
           s == State::Recording || s == State::Uploading;
}

// Names the same five stages as isRunningStage(), which onPoweronTimeout() checks first, so the
// empty default does not get into its message. A stage added there needs a name here too.
QString stageName(State s)
{
    switch (s) {
    case State::PreRecordCheck: return QStringLiteral("预录制检测");
    case State::ConfigSent: return QStringLiteral("配置下发");
    case State::PreRecordUploadStart: return QStringLiteral("预录制上传启动");
    case State::Recording: return QStringLiteral("录制");
    case State::Uploading: return QStringLiteral("数据上传");
    default: return QString();
    }
}

// Text for the log lines of a negative answer; the words kept in m_poweronFailure come from
// errorWords() instead.
QString xcpErrorName(quint8 code)
{
    switch (code) {
    case 0x00: return QStringLiteral("CMD_SYNCH");
    case 0x10: return QStringLiteral("CMD_BUSY");
    case 0x11: return QStringLiteral("DAQ_ACTIVE");
    case 0x12: return QStringLiteral("PGM_ACTIVE");
    case 0x20: return QStringLiteral("CMD_UNKNOWN");
    case 0x21: return QStringLiteral("CMD_SYNTAX");
    case 0x22: return QStringLiteral("OUT_OF_RANGE");
    case 0x23: return QStringLiteral("WRITE_PROTECTED");
    case 0x24: return QStringLiteral("ACCESS_DENIED");
    case 0x25: return QStringLiteral("ACCESS_LOCKED");
    case 0x26: return QStringLiteral("PAGE_NOT_VALID");
    case 0x27: return QStringLiteral("MODE_NOT_VALID");
    case 0x28: return QStringLiteral("SEGMENT_NOT_VALID");
    case 0x29: return QStringLiteral("SEQUENCE");
    case 0x2A: return QStringLiteral("DAQ_CONFIG");
    case 0x30: return QStringLiteral("MEMORY_OVERFLOW");
    case 0x31: return QStringLiteral("GENERIC");
    case 0x32: return QStringLiteral("VERIFY");
    case 0x33: return QStringLiteral("RES_TEMP_NOT_ACCESS");
    case 0x34: return QStringLiteral("SUBCMD_UNKNOWN");
    default: return QStringLiteral("UNKNOWN");
    }
}

// The mask keeps the low byte, so the result has exactly two digits: 5 gives "05".
QString hex2(int value) { return QString("%1").arg(value & 0xFF, 2, 16, QChar('0')).toUpper(); }
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')).toUpper(); }

// Reads four bytes, highest first: 00 00 01 F4 gives 500. The cast through quint8 matters because
// char may be signed, and a byte such as 0x80 would otherwise spread its sign bit over the upper
// bytes. The caller must make sure that at + 3 lies inside the array.
quint32 be32(const QByteArray& b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}
// Same order and same duty on the caller as be32(), for two bytes: 03 E8 gives 1000.
quint16 be16(const QByteArray& b, int at) { return quint16((quint8(b[at]) << 8) | quint8(b[at + 1])); }

} // namespace

// Must run before the rest of the flow, since the other methods use these timers and waits without
// a null check. They are children of this object and are deleted with it.
void XcpMasterWrapper::setupPoweron()
{
    // Both timers are left repeating, the QTimer default, so each keeps ticking until it is
    // stopped explicitly.
    m_poweronRetryTimer = new QTimer(this);
    m_poweronStatusTimer = new QTimer(this);
    m_poweronStageWait = new ProgressWait(ProgressWait::Kind::PoweronStage, this);
    m_poweronRecordingWait = new ProgressWait(ProgressWait::Kind::PoweronRecording, this);
    m_poweronUploadWait = new ProgressWait(ProgressWait::Kind::PoweronUpload, this);
    connect(m_poweronRetryTimer, &QTimer::timeout, this, &XcpMasterWrapper::onPoweronConnectRetry);
    connect(m_poweronStatusTimer, &QTimer::timeout, this, &XcpMasterWrapper::onPoweronStatusCheck);
    // The three waits share one slot; onPoweronTimeout() tells from the current state which of
    // them ran out.
    for (ProgressWait* wait : {m_poweronStageWait, m_poweronRecordingWait, m_poweronUploadWait})
        connect(wait, &ProgressWait::expired, this, &XcpMasterWrapper::onPoweronTimeout);
    // Reported on the library's thread: handled on this object's thread.
    connect(this, &XcpMasterWrapper::xcpStateChanged, this, &XcpMasterWrapper::poweronRecHandleXcpStateChanged);
}

// Ends all timed activity of the flow. Where the status timer has to keep polling,
// stopPoweronWaits() is called on its own instead.
void XcpMasterWrapper::stopPoweronTimers()
{
    m_poweronRetryTimer->stop();
    m_poweronStatusTimer->stop();
    stopPoweronWaits();
}

void XcpMasterWrapper::stopPoweronWaits()
{
    for (ProgressWait* wait : {m_poweronStageWait, m_poweronRecordingWait, m_poweronUploadWait}) wait->stop();
}

// One wait of the flow at a time: the answer to a command of a stage, the
// recording (its duration counts as progress: the target sends nothing
// while it records), the upload (each byte that comes is progress).
void XcpMasterWrapper::startPoweronWait(ProgressWait::Kind kind, int ms)
{
    // Also stops a running wait of the same kind, so calling this again restarts that wait with
    // the new limit.
    stopPoweronWaits();
    ProgressWait* wait = kind == ProgressWait::Kind::PoweronRecording ? m_poweronRecordingWait
                         : kind == ProgressWait::Kind::PoweronUpload  ? m_poweronUploadWait
                                                                      : m_poweronStageWait;
    wait->setTimeoutMs(ms);
    wait->start();
}

// The buffer call is used for its length output alone; the returned pointer is not needed here.
quint32 XcpMasterWrapper::poweronUploadReceived() const
{
    uint32_t length = 0;
    xcp_master_poweron_get_data_buffer(&length);
    return length;
}

// Allowed time without progress, scaled with the size of the upload and held between uploadMinMs
// and uploadMaxMs.
int XcpMasterWrapper::poweronUploadTimeoutMs(quint32 dataSize) const
{
    // The division comes first and drops the remainder: at 10 ms per 100 bytes, 2550 bytes give 25
    // * 10 = 250 ms. Less than 100 bytes, or an unknown size of 0, gives 0 and so ends at
    // uploadMinMs. The 64-bit type keeps the product of a large size from overflowing before it is
    // bounded.
    const qint64 ms = qint64(dataSize) / 100 * m_poweronTimings.uploadMsPer100Bytes;
    return int(qBound<qint64>(m_poweronTimings.uploadMinMs, ms, m_poweronTimings.uploadMaxMs));
}

// Releases the library side and the timers but leaves m_poweronState as it is, so the final state
// stays readable. Detaching the callback keeps further answers from being routed to this flow.
void XcpMasterWrapper::onPoweronModeEnding()
{
    xcp_master_poweron_reset_state();
    stopPoweronTimers();
    xcp_master_poweron_set_response_callback(nullptr, nullptr);
}

void XcpMasterWrapper::setPoweronRecState(PoweronRecMasterState state)
{
    // The exchange yields the old value in one atomic step, so the signal is sent on a real change
    // and not when the same state is set again.
    const int old = m_poweronState.exchange(int(state));
    if (old != int(state)) {
        Logger::logDebug(QString("[PoweronRec] 状态变化: %1 -> %2").arg(old).arg(int(state)));
        emit poweronRecorderStateChanged(int(state));
    }
    // Runs after the signal, so directly connected receivers see the final state while the mode is
    // still active. The isModeActive() test avoids ending a mode that has already ended.
    if ((state == State::Complete || state == State::Error) &&
        XcpModeManager::instance()->isModeActive(XcpMode::PoweronRecorder))
        XcpModeManager::instance()->setModeActive(XcpMode::PoweronRecorder, false);
}

bool XcpMasterWrapper::poweronRecorderInit()
{
    Logger::logInfo("[PoweronRec] 初始化Power-on Recorder");
    xcp_master_poweron_init();
    return true;
}

// Checks the request, stores it and starts the connect loop. True means that the flow has started,
// not that the target answered; the outcome arrives later through the signals. The checks stand
// before the first assignment, so a refused call leaves the stored settings of the previous run
// untouched.
bool XcpMasterWrapper::poweronRecorderPrepare(const QString& port, int baudRate, const QList<unsigned int>& addresses,
                                              const QList<unsigned char>& sizes, unsigned char count,
                                              unsigned short durationMs, unsigned char storage,
                                              unsigned short periodUs, bool preRecord)
{
    // The upper limit protects the fixed items array that poweronRecorderSetConfig() fills by
    // index.
    if (count < 1 || count > XCP_MASTER_MAX_POWERON_VARS) {
        Logger::logError(QString("[PoweronRec] 变量数量无效: %1").arg(count));
        return false;
    }
    // The lists may be longer than count, and the surplus is cut off below. Shorter lists would be
    // read past their end by the size check that follows.
    if (addresses.size() < count || sizes.size() < count) {
        Logger::logError(QString("[PoweronRec] 变量数量无效: %1").arg(count));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (sizes[i] != 1 && sizes[i] != 2 && sizes[i] != 4) {
            Logger::logError(QString("[PoweronRec] var[%1] size=%2 无效, 仅支持1/2/4字节").arg(i).arg(sizes[i]));
            return false;
        }
    }
    // A new run may start from the resting states Idle, Complete and Error. From any other state
    // it would overwrite the settings of a flow under way.
    const State current = poweronState();
    if (current != State::Idle && current != State::Complete && current != State::Error) {
        Logger::logWarning("[PoweronRec] 当前状态不允许启动");
        return false;
    }
    QString reason;
    // Asked last, once the arguments and the state are known to be good, so that a bad request
    // does not disturb the active mode.
    if (!XcpModeManager::instance()->requestModeSwitch(XcpMode::PoweronRecorder, &reason)) {
        Logger::logWarning(QString("[PoweronRec] 无法启动Power-on Recorder模式: %1").arg(reason));
        return false;
    }
    m_poweronPort = port;
    m_poweronBaudRate = baudRate;
    m_poweronAddresses = addresses.mid(0, count);
    m_poweronSizes = sizes.mid(0, count);
    m_poweronVarCount = count;
    m_poweronDurationMs = durationMs;
    m_poweronStorage = storage;
    m_poweronPeriodUs = periodUs;
    m_poweronPreRecord = preRecord;
    // Makes the first try open the port through connect_uart() rather than send CONNECT on it
    // directly.
    m_poweronPortOpened = false;
    m_poweronExpectedSize = 0;
    m_poweronLastReceived = 0;
    m_poweronFailure.clear();
    m_preRecConfig = PoweronPreRecConfig();
    // A non-zero m_xcpState left from an earlier session would make the first
    // onPoweronConnectRetry() below believe that the target has already answered, and the
    // configuration would go out before it has booted.
    if (m_xcpState.load() != 0) {
        Logger::logInfo("[PoweronRec] Prepare: 重置现有连接状态，准备全新启动");
        m_xcpState.store(0);
        m_connected.store(false);
        m_connectPending.store(false);
    }
    if (!m_initialised) init();
    poweronRecorderInit();
    xcp_master_poweron_set_response_callback(&XcpMasterWrapper::poweronRecResponseCallback, this);
    xcp_master_poweron_reset_data_buffer();
    // Has to precede the first try: onPoweronConnectRetry() stops the timer and returns in any
    // state but Connecting.
    setPoweronRecState(State::Connecting);
    m_poweronRetryCount = 0;
    m_poweronRetryTimer->start(m_poweronTimings.retryMs);
    // Called directly so that the first try happens at once instead of after retryMs. The timer is
    // already running by then, so this call can also stop it.
    onPoweronConnectRetry();
    Logger::logInfo(QString("[PoweronRec] 全流程启动: port=%1, baud=%2, vars=%3, duration=%4ms")
                        .arg(port)
                        .arg(baudRate)
                        .arg(count)
                        .arg(durationMs));
    return true;
}

// One tick of the connect loop. It ends the loop when the state has moved on or the link is up;
// otherwise it sends CONNECT on the open port, or opens the port with a fresh connect if that is
// not possible.
void XcpMasterWrapper::onPoweronConnectRetry()
{
    if (poweronState() != State::Connecting) {
        m_poweronRetryTimer->stop();
        return;
    }
    // Second way to notice the connection, beside poweronRecHandleXcpStateChanged(). Whichever
    // comes first moves the state out of Connecting, and the other then returns at its state
    // check, so the configuration is not sent twice.
    if (m_xcpState.load() != 0) {
        Logger::logInfo("[PoweronRec] XCP协议已连接，停止重试");
        m_poweronRetryTimer->stop();
        onPoweronConnected();
        return;
    }
    // Raised before the signal, so the first try is reported as 1.
    ++m_poweronRetryCount;
    emit poweronRecorderConnecting(m_poweronRetryCount);
    // A connect that got no answer closes the port: the next try opens it
    // again with a connect of its own.
    if (m_poweronPortOpened && xcp_master_connect_direct_send() == 1) return;
    Logger::logInfo(QString("[PoweronRec] 首次打开串口并连接: %1 @ %2").arg(m_poweronPort).arg(m_poweronBaudRate));
    // A failure here does not end the flow: the repeating timer brings the next try, and the state
    // stays Connecting until the link is up or the flow is aborted.
    if (connect_uart(m_poweronPort, m_poweronBaudRate, 8, 1, 0, 0))
        m_poweronPortOpened = true;
    else
        Logger::logWarning("[PoweronRec] 串口打开失败，下次重试");
}

void XcpMasterWrapper::poweronRecHandleXcpStateChanged(int state)
{
    // The flow may have moved on or been aborted by the time this runs, and state 0 is no
    // connection; neither may start the configuration.
    if (poweronState() != State::Connecting || state == 0) return;
    Logger::logInfo(QStringLiteral("[PoweronRec] ") + done::say(done::Claim::PoweronConnected, done::Heard::Confirmed));
    m_poweronRetryTimer->stop();
    onPoweronConnected();
}

// Sends the first command of the flow once the link is up. The fallback from pre-recording also
// comes through here: it clears m_poweronPreRecord, sets Connecting again and calls this method,
// which then takes the standard branch.
void XcpMasterWrapper::onPoweronConnected()
{
    if (poweronState() != State::Connecting) return;
    if (m_poweronPreRecord) {
        Logger::logInfo("[PoweronRec] 预录制模式，发送GET_PREREC_CONFIG命令");
        // 1 means that the request was sent. With any other result the code runs on into the
        // standard configuration below.
        if (xcp_master_poweron_get_prerec_config() == 1) {
            setPoweronRecState(State::PreRecordCheck);
            startPoweronWait(ProgressWait::Kind::PoweronStage, m_poweronTimings.stageTimeoutMs);
            return;
        }
        Logger::logWarning("[PoweronRec] 发送GET_PREREC_CONFIG失败，回退到标准模式");
    }
    // Success means that the command was sent, not that the target accepted it. Acceptance shows
    // later as a two-byte positive answer or a status frame, and the stage wait covers the time
    // until then.
    if (poweronRecorderSetConfig(m_poweronAddresses, m_poweronSizes, m_poweronVarCount, m_poweronDurationMs,
                                 m_poweronStorage, m_poweronPeriodUs)) {
        // Set after the send without losing the answer: answers are queued to this object's
        // thread, so on that thread they are handled after this method has returned.
        setPoweronRecState(State::ConfigSent);
        startPoweronWait(ProgressWait::Kind::PoweronStage, m_poweronTimings.stageTimeoutMs);
    } else {
        failPoweron(POWERON_ERROR_CONFIG);
    }
}

// Builds the library's variable list and sends it. The bounds are checked here as well because the
// method can be called without poweronRecorderPrepare().
bool XcpMasterWrapper::poweronRecorderSetConfig(const QList<unsigned int>& addresses, const QList<unsigned char>& sizes,
                                                unsigned char count, unsigned short durationMs, unsigned char storage,
                                                unsigned short periodUs)
{
    Logger::logInfo(QString("[PoweronRec] 发送配置: varCount=%1, duration=%2ms, storage=%3, period=%4us")
                        .arg(count)
                        .arg(durationMs)
                        .arg(storage)
                        .arg(periodUs));
    if (count < 1 || count > XCP_MASTER_MAX_POWERON_VARS || addresses.size() < count || sizes.size() < count) {
        Logger::logError(QString("[PoweronRec] 变量数量无效: %1").arg(count));
        return false;
    }
    // Owns the entries that list.items points to. It gets its full size at once, because growing
    // it later could move the entries and leave those pointers dangling. The pointers are valid
    // until this method returns.
    std::vector<_TXcpVarItem> items(count);
    _TXcpVarList list{};
    list.count = count;
    for (int i = 0; i < count; ++i) {
        items[size_t(i)] = _TXcpVarItem{};
        items[size_t(i)].address = addresses[i];
        items[size_t(i)].size = sizes[i];
        list.items[i] = &items[size_t(i)];
        Logger::logDebug(
            QString("[PoweronRec] var[%1]: addr=0x%2, size=%3").arg(i).arg(hex8(addresses[i])).arg(sizes[i]));
    }
    // Here 0 is the failure value and anything else counts as sent, unlike the other sends of this
    // flow, which are compared with 1.
    const int result = xcp_master_poweron_set_config(durationMs, storage, periodUs, &list);
    if (result == 0) {
        Logger::logError(QString("[PoweronRec] 配置下发失败: %1").arg(result));
        return false;
    }
    Logger::logInfo("[PoweronRec] 配置命令已发送");
    return true;
}

// Entry point from the library, with user being the wrapper registered in
// poweronRecorderPrepare(). It touches no flow state itself: it copies the bytes and queues the
// work to the wrapper's thread, so the state machine runs on one thread.
void XcpMasterWrapper::poweronRecResponseCallback(const unsigned char* data, unsigned int length, void* user)
{
    if (!data || !length || !user) return;
    auto* self = static_cast<XcpMasterWrapper*>(user);
    if (self != instance()) return; // the session is going away
    // A deep copy, since the queued call runs after this callback has returned and the library's
    // memory may no longer hold the answer.
    const QByteArray copy(reinterpret_cast<const char*>(data), int(length));
    // Naming self as the context lets Qt drop the queued call if the object is destroyed first.
    QMetaObject::invokeMethod(
        self,
        [self, copy]() {
            self->poweronRecHandleResponse(reinterpret_cast<const unsigned char*>(copy.constData()),
                                           unsigned(copy.size()));
        },
        Qt::QueuedConnection);
}

// Sorts an answer by its first byte. The second byte is read after the size check, so a one-byte
// vendor frame ends in the warning and not in a read past the end.
void XcpMasterWrapper::poweronRecHandleResponse(const unsigned char* data, unsigned int length)
{
    if (!data || length == 0) return;
    const QByteArray answer(reinterpret_cast<const char*>(data), int(length));
    const quint8 pid = quint8(answer[0]);
    if (pid == PID_VENDOR && answer.size() >= 2 && quint8(answer[1]) == FRAME_STATUS) {
        // The frame is not passed on: the handler reads the decoded values from the library's
        // cached status.
        handlePoweronStatusFrame();
    } else if (pid == PID_POSITIVE) {
        handlePoweronPositive(answer);
    } else if (pid == PID_NEGATIVE) {
        handlePoweronNegative(answer);
    } else {
        Logger::logWarning(QString("[PoweronRec] 收到非预期PID: 0x%1").arg(hex2(pid)));
    }
}

// Moves the flow according to the state the target reports. Each case also checks the flow's own
// state, so a repeated or late frame does not restart a stage: a second TargetRecording during
// Recording just refreshes the wait.
void XcpMasterWrapper::handlePoweronStatusFrame()
{
    // A status frame of the target is a sign of progress for the wait under way.
    for (ProgressWait* wait : {m_poweronStageWait, m_poweronRecordingWait, m_poweronUploadWait}) wait->progress();
    quint8 targetState = 0;
    quint16 samples = 0;
    quint32 dataSize = 0;
    quint16 period = 0;
    xcp_master_poweron_get_cached_status(&targetState, &samples, &dataSize, &period);
    // A period of 0 means that none was reported, and the known value is kept.
    if (period != 0) m_poweronPeriodUs = period;
    Logger::logDebug(QString("[PRTP] STATUS: state=%1, samples=%2, dataSize=%3, period=%4us")
                         .arg(targetState)
                         .arg(samples)
                         .arg(dataSize)
                         .arg(period));
    const State state = poweronState();
    switch (targetState) {
    case TargetRecording:
        if (state == State::ConfigSent) {
            stopPoweronWaits();
            setPoweronRecState(State::Recording);
            // The target needs the whole duration before it can finish, so the margin is added on
            // top: 5000 ms with a margin of 2000 ms gives a limit of 7000 ms.
            startPoweronWait(ProgressWait::Kind::PoweronRecording, m_poweronDurationMs + m_poweronTimings.recordingMarginMs);
        }
        break;
    case TargetFinished:
        // ConfigSent is accepted as well, because a short recording can be over before any frame
        // or answer has moved the flow to Recording.
        if (state == State::ConfigSent || state == State::Recording) {
            stopPoweronWaits();
            m_poweronStatusTimer->stop();
            Logger::logInfo("[PRTP] Slave recording DONE, sending START_UPLOAD");
            xcp_master_poweron_start_upload();
            setPoweronRecState(State::Uploading);
            // May be 0 if the target gave no size; a later TargetUploading frame then supplies it.
            m_poweronExpectedSize = dataSize;
            m_poweronLastReceived = 0;
            m_poweronStatusTimer->start(m_poweronTimings.statusCheckMs);
            startPoweronWait(ProgressWait::Kind::PoweronUpload, poweronUploadTimeoutMs(dataSize));
        }
        break;
    case TargetUploading:
        // Any running stage may jump here, so an upload that the target has already begun is
        // followed even if the frames before it were not seen.
        if (state == State::PreRecordCheck || state == State::ConfigSent || state == State::PreRecordUploadStart ||
            state == State::Recording || state == State::Uploading) {
            stopPoweronWaits();
            setPoweronRecState(State::Uploading);
            if (!m_poweronStatusTimer->isActive()) m_poweronStatusTimer->start(m_poweronTimings.statusCheckMs);
            // The expected size is taken from the first frame that carries one. Later frames do
            // not replace it, so the percentage keeps its base.
            if (m_poweronExpectedSize == 0) {
                if (dataSize == 0) {
                    // With the size still unknown there is nothing to scale by, so the shortest
                    // upload limit applies until a frame brings one.
                    startPoweronWait(ProgressWait::Kind::PoweronUpload, m_poweronTimings.uploadMinMs);
                    break;
                }
                m_poweronExpectedSize = dataSize;
                m_poweronLastReceived = 0;
                Logger::logInfo(QString("[PRTP] 设置预期数据量: expected=%1").arg(dataSize));
            }
            startPoweronWait(ProgressWait::Kind::PoweronUpload, poweronUploadTimeoutMs(dataSize));
        }
        break;
    case TargetUploadComplete:
        // Recording, ConfigSent and PreRecordUploadStart are accepted too, as a small upload can
        // end before a frame or answer has set Uploading.
        if (state == State::Uploading || state == State::Recording || state == State::ConfigSent ||
            state == State::PreRecordUploadStart)
            finishPoweronUpload(dataSize);
        break;
    case TargetError:
        // PreRecordConfigReady is not a running stage, but an error reported while the upload has
        // yet to be requested must end the flow too.
        if (isRunningStage(state) || state == State::PreRecordConfigReady) {
            stopPoweronTimers();
            failPoweron(POWERON_ERROR_TARGET);
        }
        break;
    default: break;
    }
}

// The target says the upload is complete: hand over exactly the announced
// bytes. An upload shorter than announced is not a recording: it is refused
// towards the target (which keeps its recording) and reported as an error.
void XcpMasterWrapper::finishPoweronUpload(quint32 dataSize)
{
    stopPoweronWaits();
    m_poweronStatusTimer->stop();
    // The size in the closing frame overrides the earlier one; 0 keeps what was announced before.
    if (dataSize != 0) m_poweronExpectedSize = dataSize;
    uint32_t length = 0;
    const uint8_t* buffer = xcp_master_poweron_get_data_buffer(&length);
    Logger::logInfo(QString("[PRTP] Upload COMPLETE: expected=%1, received=%2").arg(m_poweronExpectedSize).arg(length));
    // With 1000 bytes announced and 980 received, the upload is refused. An expected size of 0
    // means that none was announced, and then any length passes.
    if (m_poweronExpectedSize != 0 && length < m_poweronExpectedSize) {
        Logger::logError(QString("[PRTP] 上传数据不完整: expected=%1, received=%2")
                             .arg(m_poweronExpectedSize)
                             .arg(length));
        xcp_master_poweron_send_ack(ACK_ABANDONED);
        failPoweron(POWERON_ERROR_INCOMPLETE);
        // Comes after failPoweron(), which still reads the data buffer to hand over the bytes that
        // arrived.
        xcp_master_poweron_reset_state();
        return;
    }
    QByteArray data;
    if (buffer && length > 0) {
        // Bytes beyond the announced size are cut off: 1040 received with 1000 announced hands
        // over 1000.
        const uint32_t taken = m_poweronExpectedSize ? qMin(length, m_poweronExpectedSize) : length;
        // Copied before the acknowledgement and the reset, so the recording no longer depends on
        // the library's buffer.
        data = QByteArray(reinterpret_cast<const char*>(buffer), int(taken));
    }
    xcp_master_poweron_send_ack(ACK_RECEIVED);
    xcp_master_poweron_reset_state();
    // The data goes out before the state becomes Complete, and the closing signal comes last. An
    // empty upload sends no data signal but still completes.
    if (!data.isEmpty()) emit poweronRecorderDataReady(data);
    setPoweronRecState(State::Complete);
    emit poweronRecorderUploadComplete();
}

// A positive answer does not say which command it belongs to, so its meaning is worked out from
// the flow's state and the length. A combination that fits no stage is logged and changes nothing.
void XcpMasterWrapper::handlePoweronPositive(const QByteArray& answer)
{
    const State state = poweronState();
    const int n = answer.size();
    // handlePreRecConfig() reads bytes 1 to 7 without checking, so this length test is its
    // precondition.
    if (state == State::PreRecordCheck && n >= 8) {
        handlePreRecConfig(answer);
    } else if (state == State::PreRecordUploadStart && n >= 10) {
        // Bytes 2 to 5 hold the sample count and bytes 6 to 9 the data size, hence the minimum of
        // ten bytes. 00 00 00 64 00 00 03 20 from byte 2 on means 100 samples and 800 bytes.
        const quint32 samples = be32(answer, 2);
        const quint32 dataSize = be32(answer, 6);
        m_poweronLastReceived = 0;
        m_poweronExpectedSize = dataSize;
        stopPoweronWaits();
        Logger::logInfo(QString("[PoweronRec] START_UPLOAD响应: sampleCount=%1, dataSize=%2").arg(samples).arg(dataSize));
        setPoweronRecState(State::Uploading);
        m_poweronStatusTimer->start(m_poweronTimings.statusCheckMs);
        startPoweronWait(ProgressWait::Kind::PoweronUpload, poweronUploadTimeoutMs(dataSize));
    } else if (n == 2 && state == State::ConfigSent) {
        Logger::logInfo(QString("[PoweronRec] 收到SET_CONFIG正响应, 实际变量数=%1, 进入Recording等待上传")
                            .arg(quint8(answer[1])));
        m_poweronStatusTimer->stop();
        stopPoweronWaits();
        // The accepted configuration is taken as the start of the recording, without waiting for a
        // status frame. A TargetRecording frame that follows finds Recording already set and does
        // not restart the wait.
        setPoweronRecState(State::Recording);
        startPoweronWait(ProgressWait::Kind::PoweronRecording, m_poweronDurationMs + m_poweronTimings.recordingMarginMs);
    } else if (n == 2) {
        Logger::logDebug(QString("[PoweronRec] 收到2字节正响应, data[1]=%1, 当前状态=%2")
                             .arg(quint8(answer[1]))
                             .arg(int(state)));
    } else if (n == 1 && state == State::Uploading) {
        // Logged and nothing more: the end of the upload is decided by the TargetUploadComplete
        // status frame.
        Logger::logInfo("[PoweronRec] 收到DATA_ACK正响应");
    } else if (n == 1) {
        Logger::logDebug(QString("[PoweronRec] 收到1字节正响应, 当前状态=%1").arg(int(state)));
    } else {
        Logger::logDebug(QString("[PoweronRec] 收到未处理响应: pid=0x%1, len=%2").arg(hex2(PID_POSITIVE)).arg(n));
    }
}

// Handles a refusal. In a running stage it ends the flow with an error, except when the target is
// not pre-recording, which leads back to a standard recording.
void XcpMasterWrapper::handlePoweronNegative(const QByteArray& answer)
{
    const State state = poweronState();
    // A byte the answer does not contain is read as 0, which matches neither of the special codes
    // tested below.
    const quint8 code = answer.size() >= 2 ? quint8(answer[1]) : 0;
    const quint8 sub = answer.size() >= 3 ? quint8(answer[2]) : 0;
    if (!isRunningStage(state)) {
        // The flow has ended (an acknowledgement refused after an error, for instance).
        Logger::logDebug(QString("[PoweronRec] 收到负响应: err=0x%1, 当前状态=%2").arg(hex2(code)).arg(int(state)));
        return;
    }
    stopPoweronTimers();
    if (state == State::PreRecordCheck) {
        if (sub == PREREC_SUB_NOT_PRERECORDING) {
            Logger::logWarning("[PoweronRec] 预录制模式获取失败: Slave已连接但未处于预录制模式");
            // No pre-recording on the target: record from now on instead.
            Logger::logWarning("[PoweronRec] 发送GET_PREREC_CONFIG失败，回退到标准模式");
            // Has to be cleared before onPoweronConnected(), which would otherwise ask for the
            // pre-recording again and get the same refusal in a loop.
            m_poweronPreRecord = false;
            // onPoweronConnected() does nothing outside Connecting, so the state goes back there
            // although the link is still up.
            setPoweronRecState(State::Connecting);
            onPoweronConnected();
            return;
        }
        if (sub == PREREC_SUB_OVERWRITTEN)
            Logger::logError("[PoweronRec] 预录制数据已被Recorder覆盖，请重启目标机");
        else
            Logger::logError(QString("[PoweronRec] 预录制检测失败: err=0x%1 (%2), subErr=0x%3")
                                 .arg(hex2(code), xcpErrorName(code), hex2(sub)));
    } else if (code == ERR_OVERWRITTEN) {
        Logger::logError("[PoweronRec] 上电录制数据已被覆盖(Recorder使用了共享缓冲区)，请重启目标机");
    } else {
        Logger::logError(QString("[PoweronRec] 录制失败: err=0x%1 (%2)").arg(hex2(code), xcpErrorName(code)));
    }
    // The target's code is passed on negated, 0x22 becoming -34, and failPoweron() turns values
    // from -255 to -1 back into words. A code of 0 stays 0 and ends in the general failure text.
    failPoweron(-int(code));
}

// Decodes the configuration of the recording held by the target. The answer has an eight-byte
// header with flags, count, duration, storage and period, then five bytes per variable: a
// four-byte address and a one-byte size. It needs at least eight bytes, as checked by the caller.
void XcpMasterWrapper::handlePreRecConfig(const QByteArray& answer)
{
    QStringList raw;
    // Limits the log line to 48 bytes; the decoding below uses the whole answer.
    for (int i = 0; i < qMin(answer.size(), 48); ++i) raw << hex2(quint8(answer[i]));
    Logger::logInfo(QString("[PoweronRec] PREREC_CONFIG原始数据(len=%1): %2").arg(answer.size()).arg(raw.join(' ')));
    PoweronPreRecConfig config;
    config.flags = quint8(answer[1]);
    config.varCount = quint8(answer[2]);
    config.durationMs = be16(answer, 3);
    config.storage = quint8(answer[5]);
    config.periodUs = be16(answer, 6);
    // Variable i takes bytes 8 + 5i to 12 + 5i, so its last byte must exist. An answer of 18 bytes
    // holds two variables, ending at 12 and 17, even if varCount says three. That is why vars may
    // be shorter than varCount.
    for (int i = 0; i < config.varCount && 12 + 5 * i < answer.size(); ++i) {
        PoweronPreRecVarInfo var;
        var.address = be32(answer, 8 + 5 * i);
        var.size = quint8(answer[12 + 5 * i]);
        QStringList bytes;
        for (int k = 0; k < 5; ++k) bytes << hex2(quint8(answer[8 + 5 * i + k]));
        Logger::logInfo(QString("[PoweronRec] PREREC var[%1]: addr=0x%2, size=%3, raw=[%4]")
                            .arg(i)
                            .arg(hex8(var.address))
                            .arg(var.size)
                            .arg(bytes.join(' ')));
        config.vars.append(var);
    }
    m_preRecConfig = config;
    if (config.periodUs != 0) m_poweronPeriodUs = config.periodUs;
    // No time limit runs in PreRecordConfigReady, as the next step is a call to
    // poweronRecorderStartUpload() and not an answer of the target.
    stopPoweronWaits();
    Logger::logInfo(QString("[PoweronRec] 预录制配置: vars=%1, duration=%2ms, period=%3us, flags=0x%4")
                        .arg(config.varCount)
                        .arg(config.durationMs)
                        .arg(config.periodUs)
                        .arg(hex2(config.flags)));
    setPoweronRecState(State::PreRecordConfigReady);
    emit poweronPreRecConfigReceived();
    // The state is read again because a receiver of the signal may have started the upload or
    // aborted during the emit, and the fallback must not override that.
    if (config.vars.isEmpty() && poweronState() == State::PreRecordConfigReady) {
        // Nothing pre-recorded that could be decoded: record from now on.
        Logger::logWarning("[PoweronRec] 预录制配置无变量，回退到标准模式");
        m_poweronPreRecord = false;
        setPoweronRecState(State::Connecting);
        onPoweronConnected();
    }
}

// Requests the upload of a pre-recorded data set, once its configuration has been read. On failure
// it returns false with the reason in m_poweronFailure and does not put the flow into Error.
bool XcpMasterWrapper::poweronRecorderStartUpload()
{
    if (!m_connected.load()) {
        m_poweronFailure = QStringLiteral("设备未连接");
        Logger::logError("[PoweronRec] startUpload: 未连接");
        return false;
    }
    const State state = poweronState();
    // PreRecordUploadStart is allowed so that the call can be repeated: the state is set before
    // the send and stays there if the send fails.
    if (state != State::PreRecordConfigReady && state != State::PreRecordUploadStart) {
        m_poweronFailure = QStringLiteral("流程不在等待上传的阶段");
        Logger::logWarning(QString("[PoweronRec] startUpload: 状态不正确, state=%1").arg(int(state)));
        return false;
    }
    setPoweronRecState(State::PreRecordUploadStart);
    const int result = xcp_master_poweron_start_upload();
    if (result != 1) {
        m_poweronFailure = QStringLiteral("开始上传命令未能发送");
        Logger::logError(QString("[PoweronRec] startUpload: 发送失败, ret=%1").arg(result));
        return false;
    }
    Logger::logInfo("[PoweronRec] startUpload命令已发送");
    startPoweronWait(ProgressWait::Kind::PoweronStage, m_poweronTimings.stageTimeoutMs);
    return true;
}

// Periodic look at the upload: it reports the percentage, notices a lost link and keeps the upload
// wait alive while bytes arrive. It stops its own timer once the flow has left Uploading.
void XcpMasterWrapper::onPoweronStatusCheck()
{
    if (poweronState() != State::Uploading) {
        m_poweronStatusTimer->stop();
        return;
    }
    if (!m_connected.load()) {
        stopPoweronTimers();
        failPoweron(POWERON_ERROR_LINK_LOST);
        return;
    }
    uint32_t length = 0;
    xcp_master_poweron_get_data_buffer(&length);
    // Held at 99 because the end is announced by poweronRecorderUploadComplete(): 500 of 800 bytes
    // give 62, and 800 of 800 still give 99. Without a known size no percentage is sent, which
    // also avoids a division by zero.
    if (m_poweronExpectedSize > 0)
        emit poweronUploadProgress(int(qBound<qint64>(0, qint64(length) * 100 / m_poweronExpectedSize, 99)));
    // Growth is what counts as progress; an unchanged length lets the wait run on towards its
    // time-out.
    if (length > m_poweronLastReceived) {
        m_poweronLastReceived = length;
        m_poweronUploadWait->progress();
    }
}

void XcpMasterWrapper::onPoweronTimeout()
{
    const State state = poweronState();
    // An expiry that arrives after the flow has ended or gone back to Connecting must not turn it
    // into an error.
    if (!isRunningStage(state)) return;
    m_poweronStatusTimer->stop();
    if (state == State::Uploading) {
        Logger::logInfo("[PRTP] 发送ABORT命令通知Slave停止上传");
        xcp_master_poweron_send_ack(ACK_ABANDONED);
    }
    Logger::logWarning(QString("[PoweronRec] %1超时").arg(stageName(state)));
    // Picks the limit of the wait that belongs to the stage, so the message names the time that
    // really applied. It is read before failPoweron() changes the state.
    const int waited = state == State::Uploading    ? m_poweronUploadWait->timeoutMs()
                       : state == State::Recording ? m_poweronRecordingWait->timeoutMs()
                                                   : m_poweronStageWait->timeoutMs();
    failPoweron(POWERON_ERROR_TIMEOUT, QStringLiteral("%1超时：目标机 %2 ms 内无进展").arg(stageName(state)).arg(waited));
}

// What the command of each stage asks of the target, for a refusal's words.
QString XcpMasterWrapper::poweronStageCommand(PoweronRecMasterState state)
{
    // failPoweron() calls this while the state is still that of the refused stage; after the
    // switch to Error the default text would result.
    switch (state) {
    case State::PreRecordCheck: return QStringLiteral("获取预录制配置");
    case State::ConfigSent: return QStringLiteral("下发Power-on配置");
    case State::PreRecordUploadStart: return QStringLiteral("开始上传 (START_UPLOAD)");
    case State::Recording: return QStringLiteral("录制");
    case State::Uploading: return QStringLiteral("数据上传");
    default: return QStringLiteral("Power-on Recorder命令");
    }
}

// Common end of a failed flow. The order matters: the reason is stored first so that receivers of
// the signals can read it, the bytes that arrived are handed over next, and the state becomes
// Error after that, which also ends the mode. The error signal comes last.
void XcpMasterWrapper::failPoweron(int code, const QString& reason)
{
    // Why, in the user's words (the window tells it).
    if (!reason.isEmpty()) m_poweronFailure = reason;
    else if (code == POWERON_ERROR_CONFIG) m_poweronFailure = QStringLiteral("Power-on配置未能发送");
    else if (code == POWERON_ERROR_LINK_LOST) m_poweronFailure = QStringLiteral("连接断开");
    else if (code == POWERON_ERROR_TARGET) m_poweronFailure = QStringLiteral("目标机报告录制错误");
    else if (code == POWERON_ERROR_INCOMPLETE) m_poweronFailure = QStringLiteral("目标机结束了上传");
    else if (code < 0 && code > -256)
        m_poweronFailure = QStringLiteral("目标机拒绝了“%1”：%2").arg(poweronStageCommand(poweronState()), errorWords(-code));
    else m_poweronFailure = QStringLiteral("操作失败");
    // An upload that ends before all its bytes came: what arrived goes to the
    // window as it is, to be kept marked incomplete (after a power loss the
    // target no longer holds the recording), or to say that nothing came.
    if (poweronState() == State::Uploading || code == POWERON_ERROR_INCOMPLETE) {
        // The code is tested beside the state because a short upload can be found while the flow
        // is still in Recording, ConfigSent or PreRecordUploadStart.
        uint32_t length = 0;
        const uint8_t* buffer = xcp_master_poweron_get_data_buffer(&length);
        const QByteArray arrived = buffer && length > 0 ? QByteArray(reinterpret_cast<const char*>(buffer), int(length))
                                                        : QByteArray();
        Logger::logWarning(QString("[PoweronRec] 上传中断: expected=%1, received=%2").arg(m_poweronExpectedSize).arg(length));
        emit poweronRecorderUploadCut(arrived, m_poweronExpectedSize, code);
    }
    setPoweronRecState(State::Error);
    emit poweronRecorderError(code);
}

// Can be called in any state and returns the flow to Idle, closing the link and the library's
// recorder on the way.
void XcpMasterWrapper::poweronRecorderAbort()
{
    stopPoweronTimers();
    // Detached before the disconnect so that no new answer enters the flow. One that is already
    // queued still runs, but finds Idle and moves no state.
    xcp_master_poweron_set_response_callback(nullptr, nullptr);
    // The port flag covers an abort during Connecting, when the port is open but the target has
    // not answered and m_connected is still false.
    if (m_connected.load() || m_poweronPortOpened) {
        Logger::logInfo("[PoweronRec] Abort: 断开串口和XCP连接");
        if (m_initialised) disconnect_uart();
        m_xcpState.store(0);
        m_connected.store(false);
    }
    Logger::logInfo("[PoweronRec] 清理Power-on Recorder");
    xcp_master_poweron_deinit();
    m_poweronRetryCount = 0;
    m_poweronPortOpened = false;
    setPoweronRecState(State::Idle);
    // setPoweronRecState() ends the mode for Complete and Error but not for Idle, so an abort has
    // to end it here.
    XcpModeManager::instance()->forceStop(nullptr);
    Logger::logInfo("[PoweronRec] 用户终止操作，连接已断开");
}
