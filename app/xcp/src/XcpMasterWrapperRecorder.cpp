// The session's side of the target's triggered recorder: claiming the link,
// sending the parameters, start, trigger and stop, watching the upload, and
// turning the uploaded bytes into time stamps and values per channel.
#include "xcp/XcpMasterWrapper.h"

#include "TargetWait.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "xcp/XcpModeManager.h"

#include <QMutexLocker>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxProgressPercent = 99;

// One value of `size` little-endian bytes, read as `encoding` says; NaN for
// a size that no C scalar has.
double decodeValue(const quint8* bytes, int size, ValueEncoding encoding, int bitOffset, int bitSize)
{
    if (size != 1 && size != 2 && size != 4 && size != 8) return std::numeric_limits<double>::quiet_NaN();
    quint64 bits = 0;
    for (int i = size - 1; i >= 0; --i) bits = (bits << 8) | bytes[i];
    // A bit field is its own bits of the storage unit, never the whole word.
    if (bitSize > 0) {
        const bool isSigned = encoding == ValueEncoding::Signed;
        const quint64 field = bitFieldValue(bits, bitOffset, bitSize, isSigned);
        return isSigned ? double(qint64(field)) : double(field);
    }
    switch (encoding) {
    case ValueEncoding::Float:
        if (size == 4) {
            const quint32 raw = quint32(bits);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            return double(value);
        }
        if (size == 8) {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        return double(bits);
    case ValueEncoding::Signed:
        switch (size) {
        case 1: return double(qint8(quint8(bits)));
        case 2: return double(qint16(quint16(bits)));
        case 4: return double(qint32(quint32(bits)));
        default: return double(qint64(bits));
        }
    case ValueEncoding::Unsigned:
    default: return double(bits);
    }
}

// The wall-clock time the upload's first frame came, from the library's
// clock of it; now when none came yet.
QDateTime uploadBeganAt(const XcpMasterRecorderUpload& upload)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (upload.beganMs == 0) return now;
    const uint64_t libraryNow = xcp_master_now_ms();
    return libraryNow > upload.beganMs ? now.addMSecs(-qint64(libraryNow - upload.beganMs)) : now;
}

int recordSize(const QVector<XcpMasterWrapper::RecorderChannel>& channels)
{
    int total = 0;
    for (const XcpMasterWrapper::RecorderChannel& channel : channels) total += channel.size;
    return total;
}

} // namespace

void XcpMasterWrapper::releaseRecorderMode(const char* why)
{
    Logger::logWarning(QString("[Recorder] %1，释放Recorder模式").arg(QString::fromUtf8(why)));
    if (XcpModeManager::instance()->currentMode() == XcpMode::Recorder) XcpModeManager::instance()->forceStop(nullptr);
}

void XcpMasterWrapper::releaseRecorderLibrary()
{
    xcp_master_recorder_mode_set_upload_callback(nullptr, nullptr);
    if (!m_recorderList) return;
    xcp_master_recorder_mode_set_callback(nullptr, nullptr);
    xcp_master_recorder_mode_deinit();
}

bool XcpMasterWrapper::recorderInit(const QString& project, const _TXcpVarList* vars,
                                    const QVector<RecorderChannel>& channels, unsigned sampleRate,
                                    unsigned recordLength, unsigned preTrigger, unsigned postTrigger)
{
    QString reason;
    m_lastRecorderFailure.clear();
    if (!XcpModeManager::instance()->requestModeSwitch(XcpMode::Recorder, &reason)) {
        m_lastRecorderFailure = QStringLiteral("无法启动Recorder模式: %1").arg(reason);
        Logger::logWarning(QString("[Recorder] %1").arg(m_lastRecorderFailure));
        return false;
    }
    auto refuse = [this](const QString& message) {
        m_lastRecorderFailure = message;
        Logger::logError(QStringLiteral("[Recorder] %1").arg(message));
        XcpModeManager::instance()->forceStop(nullptr);
        return false;
    };
    if (!m_connected.load()) return refuse(QStringLiteral("未连接到XCP从站"));
    if (!vars || vars->count <= 0) return refuse(QStringLiteral("变量列表为空"));
    if (vars->count > XCP_MASTER_MAX_RECORDER_VARS)
        return refuse(QString("变量数量超限: %1 > %2").arg(vars->count).arg(XCP_MASTER_MAX_RECORDER_VARS));
    // Each value is published under the name of its own item: a description
    // that does not match the list item for item would label values wrongly.
    if (channels.size() != vars->count) return refuse(QStringLiteral("通道描述与变量列表不一致"));
    for (int i = 0; i < vars->count; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j) repeated = repeated || channels[j].name == channels[i].name;
        if (!vars->items[i] || vars->items[i]->size != channels[i].size || channels[i].name.isEmpty() || repeated)
            return refuse(QString("通道描述与变量列表不一致: 第%1项").arg(i));
    }
    const int deviceResult = xcp_master_set_device(0, &m_deviceInfo);
    if (deviceResult != 1) return refuse(QString("设置设备失败: %1").arg(deviceResult));

    // The library lets go of the previous list here, so it can be replaced.
    xcp_master_recorder_mode_init();
    xcp_master_recorder_mode_set_upload_callback(&XcpMasterWrapper::onRecorderUploadFrame, this);
    m_recorderItems.assign(size_t(vars->count), _TXcpVarItem{});
    m_recorderList = std::make_unique<_TXcpVarList>();
    std::memset(m_recorderList.get(), 0, sizeof(_TXcpVarList));
    for (int i = 0; i < vars->count; ++i) {
        m_recorderItems[size_t(i)].address = vars->items[i]->address;
        m_recorderItems[size_t(i)].size = vars->items[i]->size;
        m_recorderList->items[i] = &m_recorderItems[size_t(i)];
    }
    m_recorderList->count = vars->count;
    m_recorderChannels = channels;
    m_recorderProject = project;
    m_recorderRearming = false;
    m_recorderSampleRate = sampleRate;
    m_recorderLengthMs = recordLength;
    m_recorderPreTriggerMs = preTrigger;
    m_recorderPostTriggerMs = postTrigger;
    if (sendRecorderParams(project, RecorderParamsWait::Start)) {
        Logger::logInfo(QString("[Recorder] 项目 '%1' 初始化已发送, 等待Slave响应").arg(project));
        return true;
    }
    return refuse(QString("Recorder参数未能发送（项目 '%1'）").arg(project));
}

bool XcpMasterWrapper::sendRecorderParams(const QString& project, RecorderParamsWait wait)
{
    const quint64 request = ++m_recorderRequests;
    {
        QMutexLocker lock(&m_recorderMutex);
        m_pendingRecorderProject = project;
        m_pendingRecorderWait = wait;
        m_pendingRecorderRequest = request;
    }
    xcp_master_recorder_mode_set_callback(&XcpMasterWrapper::onRecorderInitResponse, this);
    if (xcp_master_recorder_mode_set_params(m_recorderSampleRate, m_recorderLengthMs, m_recorderPreTriggerMs,
                                            m_recorderPostTriggerMs, m_recorderList.get()) != 1) {
        forgetRecorderParamsRequest();
        return false;
    }
    // The time-out of this request; one of an earlier request goes with it
    // (that answer is no longer awaited). The answer, queued to this thread
    // after the request was made, finds the time-out running.
    if (!m_recorderParamsWait) {
        m_recorderParamsWait = new ProgressWait(ProgressWait::Kind::RecorderParams, this);
        connect(m_recorderParamsWait, &ProgressWait::expired, this, [this] { onRecorderInitTimeout(); });
    }
    m_recorderParamsTimerRequest = request;
    if (m_recorderParamsTimeoutMs > 0) m_recorderParamsWait->setTimeoutMs(m_recorderParamsTimeoutMs);
    m_recorderParamsWait->start();
    return true;
}

void XcpMasterWrapper::forgetRecorderParamsRequest()
{
    {
        QMutexLocker lock(&m_recorderMutex);
        m_pendingRecorderProject.clear();
        m_pendingRecorderWait = RecorderParamsWait::None;
        m_pendingRecorderRequest = 0;
    }
    if (m_recorderParamsWait) m_recorderParamsWait->stop();
}

bool XcpMasterWrapper::recorderRearm(const QString& project)
{
    if (project != m_recorderProject || m_recorderProject.isEmpty() || !m_recorderList) {
        Logger::logError(QString("[Recorder] 项目 '%1' 未初始化").arg(project));
        return false;
    }
    if (!isRecorderRunning(project)) {
        Logger::logWarning(QString("[Recorder] 项目 '%1' 的Recorder未在运行，不再重新布防").arg(project));
        return false;
    }
    if (!sendRecorderParams(project, RecorderParamsWait::Rearm)) {
        Logger::logError(QString("[Recorder] 项目 '%1' 重新布防失败: 参数未能下发").arg(project));
        return false;
    }
    m_recorderRearming = true;
    Logger::logInfo(QString("[Recorder] 项目 '%1' 重新下发参数以重新布防, 等待Slave响应").arg(project));
    return true;
}

void XcpMasterWrapper::onRecorderInitResponse(const uint8_t* data, uint32_t length, void* user)
{
    if (!user) return;
    auto* self = static_cast<XcpMasterWrapper*>(user);
    const bool ok = length > 0 && data && data[0] == 0xFF;
    const unsigned char status = (!ok && length >= 2 && data) ? data[1] : 0;
    QString project;
    RecorderParamsWait wait = RecorderParamsWait::None;
    quint64 request = 0;
    {
        QMutexLocker lock(&self->m_recorderMutex);
        project = self->m_pendingRecorderProject;
        wait = self->m_pendingRecorderWait;
        request = self->m_pendingRecorderRequest;
        self->m_pendingRecorderProject.clear();
        self->m_pendingRecorderWait = RecorderParamsWait::None;
        self->m_pendingRecorderRequest = 0;
    }
    QMetaObject::invokeMethod(
        self,
        [self, project, wait, request, ok, status]() {
            self->handleRecorderInitResponse(project, wait, request, ok, status);
        },
        Qt::QueuedConnection);
}

void XcpMasterWrapper::handleRecorderInitResponse(const QString& project, RecorderParamsWait wait, quint64 request,
                                                  bool ok, unsigned char status)
{
    // Answered: this request's time-out goes (a later request's stays).
    if (request != 0 && request == m_recorderParamsTimerRequest && m_recorderParamsWait)
        m_recorderParamsWait->stop();
    if (wait == RecorderParamsWait::Update) {
        const QString said = done::say(done::Claim::RecorderParams, ok ? done::Heard::Confirmed : done::Heard::Refused,
                                       {project, recorderParamsText(), errorWords(status)});
        if (ok) Logger::logInfo(QStringLiteral("[Recorder] ") + said);
        else Logger::logError(QStringLiteral("[Recorder] ") + said);
        return;
    }
    if (wait == RecorderParamsWait::Rearm) {
        const QString said = done::say(done::Claim::RecorderParams, ok ? done::Heard::Confirmed : done::Heard::Refused,
                                       {project, QStringLiteral("重新布防"), errorWords(status)});
        if (ok) Logger::logInfo(QStringLiteral("[Recorder] ") + said);
        else Logger::logError(QStringLiteral("[Recorder] ") + said);
        finishRecorderRearm(project, ok);
        return;
    }
    if (ok) {
        Logger::logInfo(QStringLiteral("[Recorder] ") +
                        done::say(done::Claim::RecorderParams, done::Heard::Confirmed,
                                  {project, QStringLiteral("启动: ") + recorderParamsText()}));
    } else {
        Logger::logError(QStringLiteral("[Recorder] ") + done::say(done::Claim::RecorderParams, done::Heard::Refused,
                                                                   {project, QStringLiteral("启动: ") + recorderParamsText(), errorWords(status)}));
        // A refused set-up leaves nothing running: the link is free again.
        releaseRecorderMode("目标机拒绝了Recorder参数");
    }
    emit recorderInitResponseReceived(ok, status);
}

// The answer to the parameters of a re-arm: the recorder is started again,
// unless a stop came in between (then the answer is only noted).
void XcpMasterWrapper::finishRecorderRearm(const QString& project, bool ok)
{
    if (!m_recorderRearming || project != m_recorderProject) {
        Logger::logInfo(QString("[Recorder] 重新布防已取消: %1").arg(project));
        return;
    }
    m_recorderRearming = false;
    emit recorderRearmed(project, ok && recorderStart(project));
}

void XcpMasterWrapper::onRecorderInitTimeout()
{
    QString project;
    RecorderParamsWait wait = RecorderParamsWait::None;
    {
        QMutexLocker lock(&m_recorderMutex);
        // Only the request the time-out was started for, still unanswered.
        if (m_pendingRecorderRequest == 0 || m_pendingRecorderRequest != m_recorderParamsTimerRequest) return;
        project = m_pendingRecorderProject;
        wait = m_pendingRecorderWait;
        m_pendingRecorderProject.clear();
        m_pendingRecorderWait = RecorderParamsWait::None;
        m_pendingRecorderRequest = 0;
    }
    Logger::logError(QString("[Recorder] SET_RECORDER_PARAMS 响应超时: %1").arg(project));
    if (wait == RecorderParamsWait::Update) {
        Logger::logError(QString("[Recorder] 项目 '%1' 参数更新失败: 目标机无应答").arg(project));
        return;
    }
    if (wait == RecorderParamsWait::Rearm) {
        finishRecorderRearm(project, false);
        return;
    }
    releaseRecorderMode("目标机未响应Recorder参数");
    emit recorderInitResponseReceived(false, 0);
}

bool XcpMasterWrapper::recorderStart(const QString& project)
{
    if (project != m_recorderProject || m_recorderProject.isEmpty()) {
        Logger::logError(QString("[Recorder] 项目 '%1' 未初始化").arg(project));
        return false;
    }
    // Started once the target confirmed it; a start it refused or did not
    // answer leaves nothing armed here.
    if (!sendConfirmed(xcp_master_recorder_mode_start, QStringLiteral("启动录制"))) {
        xcp_master_recorder_mode_reset_state();
        Logger::logError(QString("[Recorder] 项目 '%1' 启动失败: %2").arg(project, m_lastRecorderFailure));
        return false;
    }
    Logger::logInfo(QStringLiteral("[Recorder] ") +
                    done::say(done::Claim::RecorderCommand, done::Heard::Confirmed, {project, QStringLiteral("启动录制")}));
    m_recorderPeriodReported = false;
    m_recorderCaptureTold = false; // the start emptied the upload buffer
    QTimer::singleShot(RECORDER_PARAM_CHECK_DELAY_MS, this, [this] { checkRecorderParams(); });
    if (!m_recorderBufferTimer) {
        m_recorderBufferTimer = new QTimer(this);
        m_recorderBufferTimer->setInterval(RECORDER_CHECK_INTERVAL_MS);
        connect(m_recorderBufferTimer, &QTimer::timeout, this, [this] { onRecorderBufferCheck(); });
    }
    m_recorderBufferTimer->start();
    emit recorderStateChanged(project, 1);
    return true;
}

void XcpMasterWrapper::checkRecorderParams()
{
    const quint32 period = xcp_master_recorder_get_actual_period_us();
    if (period == 0) return;
    const quint32 pre = period * xcp_master_recorder_get_actual_pre_trigger_points() / 1000u;
    const quint32 post = period * xcp_master_recorder_get_actual_post_trigger_points() / 1000u;
    if (pre == m_recorderPreTriggerMs && post == m_recorderPostTriggerMs) return;
    Logger::logWarning(
        QString("[Recorder] 用户设置超过缓冲区大小，以缓冲区大小为准: 预触发 %1ms→%2ms, 后触发 %3ms→%4ms (缓冲区大小 %5ms)")
            .arg(m_recorderPreTriggerMs)
            .arg(pre)
            .arg(m_recorderPostTriggerMs)
            .arg(post)
            .arg(pre + post));
}

// Once per start, as soon as the target's answer has told the period.
void XcpMasterWrapper::reportRecorderPeriod()
{
    if (m_recorderPeriodReported || m_recorderProject.isEmpty()) return;
    const int period = getRecorderActualPeriodUs();
    if (period == 0) return;
    m_recorderPeriodReported = true;
    Logger::logInfo(QString("[Recorder] 目标机采样周期: %1us (%2)").arg(period).arg(m_recorderProject));
    emit recorderPeriodReported(m_recorderProject, period);
}

bool XcpMasterWrapper::recorderTrigger(const QString& project)
{
    if (project != m_recorderProject || m_recorderProject.isEmpty()) {
        Logger::logError(QString("[Recorder] 项目 '%1' 未初始化").arg(project));
        return false;
    }
    if (!sendConfirmed(xcp_master_recorder_mode_trigger, QStringLiteral("手动触发"))) {
        Logger::logError(QString("[Recorder] 项目 '%1' 触发失败: %2").arg(project, m_lastRecorderFailure));
        return false;
    }
    Logger::logInfo(QStringLiteral("[Recorder] ") +
                    done::say(done::Claim::RecorderCommand, done::Heard::Confirmed, {project, QStringLiteral("手动触发")}));
    // The target fired on the command its answer confirms: the capture's
    // trigger is now, and its upload, when it begins, is this capture's.
    tellRecorderCapture(QDateTime::currentDateTime());
    return true;
}

bool XcpMasterWrapper::recorderStop(const QString& project)
{
    Logger::logInfo(QString("[Recorder] Stopping recorder for project '%1'").arg(project));
    if (project != m_recorderProject || m_recorderProject.isEmpty()) {
        Logger::logWarning(QString("[Recorder] 项目 '%1' 未初始化").arg(project));
        // Only the recorder's own claim is released: another mode stays.
        if (XcpModeManager::instance()->currentMode() == XcpMode::Recorder) XcpModeManager::instance()->forceStop(nullptr);
        return false;
    }
    // A re-arm on its way is cancelled: its answer must not start the recorder again.
    m_recorderRearming = false;
    bool rearmPending = false;
    {
        QMutexLocker lock(&m_recorderMutex);
        rearmPending = m_pendingRecorderWait == RecorderParamsWait::Rearm;
    }
    if (rearmPending) forgetRecorderParamsRequest();
    Logger::logDebug("[Recorder] Stopping recorder timer");
    if (m_recorderBufferTimer) m_recorderBufferTimer->stop();
    if (!m_connected.load()) {
        // Nothing reaches the target without a link: the recorder ends here,
        // and the target is not told.
        recorderForget(project);
        Logger::logWarning(QString("[Recorder] 项目 '%1' 的Recorder已在本地停止：连接已断开，停止命令未发送").arg(project));
        return true;
    }
    Logger::logDebug("[Recorder] Calling xcp_master_recorder_mode_stop");
    const bool result = sendConfirmed(xcp_master_recorder_mode_stop, QStringLiteral("停止录制"));
    Logger::logDebug(QString("[Recorder] xcp_master_recorder_mode_stop confirmed: %1").arg(result ? 1 : 0));
    Logger::logDebug("[Recorder] Force stopping all modes");
    XcpModeManager::instance()->forceStop(nullptr);
    if (!result) {
        Logger::logError(QString("[Recorder] 项目 '%1' 停止失败: %2").arg(project, m_lastRecorderFailure));
        return false;
    }
    Logger::logDebug(QStringLiteral("[Recorder] ") +
                     done::say(done::Claim::RecorderCommand, done::Heard::Confirmed, {project, QStringLiteral("停止录制")}));
    emit recorderStateChanged(project, 0);
    return true;
}

void XcpMasterWrapper::recorderForget(const QString& project)
{
    if (project != m_recorderProject || m_recorderProject.isEmpty()) return;
    // A re-arm's answer is not awaited any more (a start's is: its time-out tells it).
    m_recorderRearming = false;
    bool rearmPending = false;
    {
        QMutexLocker lock(&m_recorderMutex);
        rearmPending = m_pendingRecorderWait == RecorderParamsWait::Rearm;
    }
    if (rearmPending) forgetRecorderParamsRequest();
    if (m_recorderBufferTimer) m_recorderBufferTimer->stop();
    xcp_master_recorder_mode_reset_state();
    m_recorderCaptureTold = false;
    if (XcpModeManager::instance()->currentMode() == XcpMode::Recorder) XcpModeManager::instance()->forceStop(nullptr);
    emit recorderStateChanged(project, 0);
}

bool XcpMasterWrapper::recorderResetTarget()
{
    if (!m_connected.load()) return false;
    const bool stopped = sendConfirmed(xcp_master_recorder_mode_stop, QStringLiteral("停止录制"));
    // The library only tests the handle for null.
    const bool monitorOff =
        m_connected.load() && waitOnTarget(QStringLiteral("禁用触发监测"), [] {
            return xcp_master_trigger_disable(reinterpret_cast<void*>(quintptr(1)));
        }) == 1;
    if (stopped && monitorOff) {
        Logger::logInfo(QStringLiteral("[Recorder] ") + done::say(done::Claim::RecorderTargetReset, done::Heard::Confirmed));
        return true;
    }
    Logger::logWarning(QStringLiteral("[Recorder] ") +
                       done::say(done::Claim::RecorderTargetReset, done::Heard::Refused,
                                 {stopped ? QStringLiteral("目标机未确认禁用触发监测") : m_lastRecorderFailure}));
    return false;
}

void XcpMasterWrapper::beginTargetCommand()
{
    m_refusalsBeforeCommand = refusalCount();
    m_lastRecorderFailure.clear();
}

QString XcpMasterWrapper::targetCommandFailure(const QString& what) const
{
    const int code = refusalCodeSince(m_refusalsBeforeCommand, 0xC0);
    if (code >= 0) return QStringLiteral("目标机拒绝了“%1”命令：%2").arg(what, errorWords(code));
    if (!m_connected.load()) return QStringLiteral("设备未连接，“%1”命令未送达目标机").arg(what);
    return QStringLiteral("目标机未应答“%1”命令").arg(what);
}

// The window goes on while the command waits for its answer (waitOnTarget).
bool XcpMasterWrapper::sendConfirmed(int (*command)(), const QString& what)
{
    beginTargetCommand();
    if (waitOnTarget(what, [command] {
            return command() == 1 && xcp_master_recorder_mode_wait_answer(RECORDER_ANSWER_WAIT_MS) == 1 ? 1 : 0;
        }) == 1)
        return true;
    m_lastRecorderFailure = targetCommandFailure(what);
    return false;
}

bool XcpMasterWrapper::recorderUpdateParams(const QString& project, unsigned sampleRate, unsigned recordLength,
                                            unsigned preTrigger, unsigned postTrigger)
{
    Logger::logInfo(QString("[XcpMasterWrapper] recorderUpdateParams called: project=%1, sampleRate=%2Hz, "
                            "recordLength=%3ms, pre=%4ms, post=%5ms")
                        .arg(project)
                        .arg(sampleRate)
                        .arg(recordLength)
                        .arg(preTrigger)
                        .arg(postTrigger));
    if (project != m_recorderProject || m_recorderProject.isEmpty()) {
        Logger::logInfo(QString("[Recorder] 项目 '%1' 尚未初始化，参数将在启动时下发").arg(project));
        return true;
    }
    Logger::logInfo("[XcpMasterWrapper] 调用xcp_master_recorder_mode_set_params更新参数");
    const quint32 previous[] = {m_recorderSampleRate, m_recorderLengthMs, m_recorderPreTriggerMs,
                                m_recorderPostTriggerMs};
    m_recorderSampleRate = sampleRate;
    m_recorderLengthMs = recordLength;
    m_recorderPreTriggerMs = preTrigger;
    m_recorderPostTriggerMs = postTrigger;
    // Updated once the target has answered (handleRecorderInitResponse).
    if (!m_recorderList || !sendRecorderParams(project, RecorderParamsWait::Update)) {
        m_recorderSampleRate = previous[0];
        m_recorderLengthMs = previous[1];
        m_recorderPreTriggerMs = previous[2];
        m_recorderPostTriggerMs = previous[3];
        Logger::logError(QString("[Recorder] 项目 '%1' 参数更新失败").arg(project));
        return false;
    }
    Logger::logInfo(QString("[Recorder] 项目 '%1' 发送参数更新, 等待Slave响应: %2").arg(project, recorderParamsText()));
    return true;
}

QString XcpMasterWrapper::recorderParamsText() const
{
    return QString("sampleRate=%1Hz, recordLength=%2ms, pre=%3ms, post=%4ms")
        .arg(m_recorderSampleRate)
        .arg(m_recorderLengthMs)
        .arg(m_recorderPreTriggerMs)
        .arg(m_recorderPostTriggerMs);
}

bool XcpMasterWrapper::isRecorderRunning(const QString& project) const
{
    return !m_recorderProject.isEmpty() && project == m_recorderProject &&
           XcpModeManager::instance()->currentMode() == XcpMode::Recorder;
}

int XcpMasterWrapper::getRecorderActualPeriodUs() const { return xcp_master_recorder_get_actual_period_us(); }
int XcpMasterWrapper::getRecorderActualPrePoints() const { return xcp_master_recorder_get_actual_pre_trigger_points(); }
int XcpMasterWrapper::getRecorderActualPostPoints() const
{
    return xcp_master_recorder_get_actual_post_trigger_points();
}

int XcpMasterWrapper::getRecorderRecordCount(const QString& project) const
{
    if (project != m_recorderProject || m_recorderProject.isEmpty()) return -1;
    const int size = recordSize(m_recorderChannels);
    if (size <= 0) return 0;
    uint32_t length = 0;
    xcp_master_recorder_mode_get_data_buffer(&length);
    return int(length / uint32_t(size));
}

XcpMasterWrapper::RecorderUpload XcpMasterWrapper::recorderUploadState() const
{
    XcpMasterRecorderUpload upload{};
    xcp_master_recorder_mode_get_upload(&upload);
    return recorderUploadStateOf(upload);
}

XcpMasterWrapper::RecorderUpload XcpMasterWrapper::recorderUploadStateOf(const XcpMasterRecorderUpload& upload) const
{
    if (upload.failed) return RecorderUpload::Failed;
    if (upload.complete) return RecorderUpload::Complete;
    // Every announced byte is here even when the closing status frame was lost.
    const int size = recordSize(m_recorderChannels);
    if (upload.expected > 0 && upload.received == upload.expected && size > 0 &&
        upload.expected % uint32_t(size) == 0)
        return RecorderUpload::Complete;
    return RecorderUpload::InProgress;
}

int XcpMasterWrapper::resetRecorderBuffer(const QString& project)
{
    if (project != m_recorderProject || m_recorderProject.isEmpty()) return -1;
    xcp_master_recorder_mode_reset_state();
    m_recorderCaptureTold = false;
    Logger::logInfo(QString("[Recorder] 缓冲区已重置: %1").arg(project));
    return 0;
}

quint32 XcpMasterWrapper::recorderUploadReceived() const
{
    uint32_t received = 0;
    xcp_master_recorder_mode_get_data_buffer(&received);
    return received;
}

quint32 XcpMasterWrapper::recorderUploadExpected() const { return xcp_master_recorder_mode_get_expected_data_size(); }

int XcpMasterWrapper::recorderPostTriggerMs() const
{
    const quint32 period = xcp_master_recorder_get_actual_period_us();
    if (period == 0) return int(m_recorderPostTriggerMs);
    return int((quint64(period) * xcp_master_recorder_get_actual_post_trigger_points() + 999u) / 1000u);
}

QDateTime XcpMasterWrapper::recorderTriggerTime() const
{
    if (m_recorderCaptureTold) return m_recorderTriggerTime;
    XcpMasterRecorderUpload upload{};
    xcp_master_recorder_mode_get_upload(&upload);
    return uploadBeganAt(upload).addMSecs(-recorderPostTriggerMs());
}

void XcpMasterWrapper::tellRecorderCapture(const QDateTime& triggerTime)
{
    m_recorderCaptureTold = true;
    m_recorderTriggerTime = triggerTime;
    emit recorderTriggered(m_recorderProject);
}

void XcpMasterWrapper::onRecorderUploadFrame(void* user)
{
    auto* self = static_cast<XcpMasterWrapper*>(user);
    if (!self || self->m_recorderUploadLookPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        self,
        [self] {
            // Cleared before the look: a frame after it posts the next one.
            self->m_recorderUploadLookPosted.store(false);
            // Looked at while the recorder runs, as the timer does (late
            // frames after a stop tell no capture), and never in the middle
            // of a wait on the target: a capture told there would be saved
            // and re-armed inside another command (a manual trigger whose
            // answer comes behind its upload). The timer looks once the
            // wait ended; the capture's date does not depend on when.
            if (targetwait::active()) return;
            if (self->m_recorderBufferTimer && self->m_recorderBufferTimer->isActive()) self->onRecorderBufferCheck();
        },
        Qt::QueuedConnection);
}

// A capture the target triggered itself is told as soon as its upload
// begins (its first status or data frame), not once it is whole: the dock
// follows the upload. The target starts the upload when it has recorded its
// post-trigger samples, so the trigger lies that long before the first
// frame came (the library's time of it, whenever this looks).
void XcpMasterWrapper::onRecorderBufferCheck()
{
    if (m_recorderProject.isEmpty()) return;
    reportRecorderPeriod();
    // One look at the upload: state, bytes and announcement of one moment.
    XcpMasterRecorderUpload now{};
    xcp_master_recorder_mode_get_upload(&now);
    const RecorderUpload upload = recorderUploadStateOf(now);
    const bool begun = upload != RecorderUpload::InProgress || now.received > 0 || now.expected > 0;
    if (begun && !m_recorderCaptureTold) {
        Logger::logInfo(QString("[Recorder] 目标机开始上传其触发的录制: %1").arg(m_recorderProject));
        tellRecorderCapture(uploadBeganAt(now).addMSecs(-recorderPostTriggerMs()));
    }
    // The share while the upload comes (none before its first frame).
    if (!begun || upload != RecorderUpload::InProgress) return;
    const quint64 percent = now.expected > 0 ? quint64(now.received) * 100u / now.expected : 0;
    emit recorderBufferProgress(m_recorderProject, int(qMin<quint64>(percent, kMaxProgressPercent)));
}

int XcpMasterWrapper::decodeRecorderSamples(const quint8* data, quint32 length,
                                            const QVector<RecorderChannel>& channels, int periodUs,
                                            QVector<double>& timesMs, QMap<QString, QVector<double>>& values)
{
    timesMs.clear();
    values.clear();
    const int size = recordSize(channels);
    if (!data || size <= 0) return 0;
    const int count = int(length / quint32(size));
    timesMs.reserve(count);
    for (const RecorderChannel& channel : channels) values[channel.name].reserve(count);
    for (int i = 0; i < count; ++i) {
        // Exact to the microsecond: ten samples at 100 us never share a stamp.
        timesMs.append(periodUs > 0 ? double(qint64(i) * periodUs) / 1000.0 : double(i));
        const quint8* sample = data + qint64(i) * size;
        int offset = 0;
        for (const RecorderChannel& channel : channels) {
            values[channel.name].append(
                decodeValue(sample + offset, channel.size, channel.encoding, channel.bitOffset, channel.bitSize));
            offset += channel.size;
        }
    }
    return count;
}

int XcpMasterWrapper::readRecorderData(const QString& project, QVector<double>& timesMs,
                                       QMap<QString, QVector<double>>& values)
{
    timesMs.clear();
    values.clear();
    if (project != m_recorderProject || m_recorderProject.isEmpty()) {
        Logger::logError(QString("[Recorder] 项目 '%1' 未初始化").arg(project));
        return -1;
    }
    uint32_t length = 0;
    const uint8_t* buffer = xcp_master_recorder_mode_get_data_buffer(&length);
    if (!buffer || length == 0) return 0;
    const _TXcpVarList* list = xcp_master_recorder_mode_get_var_list();
    if (!list) {
        Logger::logError("[Recorder] 变量列表未初始化");
        return -1;
    }
    // Only the list the channels describe may be decoded with them.
    if (list != m_recorderList.get() || list->count != m_recorderChannels.size()) {
        Logger::logError(QString("[Recorder] 项目 '%1' 的变量列表与初始化时不一致，拒绝解码").arg(project));
        return -1;
    }
    const int count = decodeRecorderSamples(buffer, length, m_recorderChannels, getRecorderActualPeriodUs(), timesMs,
                                            values);
    Logger::logInfo(QString("[Recorder] 读取 %1 个采样周期，%2 个通道").arg(count).arg(values.size()));
    return count;
}
