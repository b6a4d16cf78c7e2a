#include "recorder/RecorderManager.h"

#include "acquisition/ProjectBinding.h"
#include "acquisition/TriggerManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "foundation/ProgressWait.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QTimer>

#include <cmath>

namespace {
const QString kTag = QStringLiteral("[RecorderManager] ");
constexpr int kFullProgress = 100;
} // namespace

RecorderManager::RecorderManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<RecorderManagerState>("RecorderManagerState");
    m_stableCheckTimer = new QTimer(this);
    m_stableCheckTimer->setInterval(m_timing.pollMs);
    connect(m_stableCheckTimer, &QTimer::timeout, this, &RecorderManager::checkDataStable);
    m_uploadWait = new ProgressWait(ProgressWait::Kind::RecorderCapture, this);
    m_uploadWait->setTimeoutMs(m_timing.uploadTimeoutMs);
    connect(m_uploadWait, &ProgressWait::expired, this, &RecorderManager::onUploadWaitExpired);
}

RecorderManager::~RecorderManager() { delete m_tempDataManager; }

void RecorderManager::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_stableCheckTimer->setInterval(timing.pollMs);
    m_uploadWait->setTimeoutMs(timing.uploadTimeoutMs);
}

XcpMasterWrapper* RecorderManager::session() { return ProjectManager::instance()->xcpMasterWrapper(); }

RecorderConfig* RecorderManager::recorderConfig() const
{
    AcquisitionConfigManager* configs =
        m_project ? AcquisitionProjectBinding::acquisitionConfigManager(m_project) : nullptr;
    return configs ? configs->recorderConfig() : nullptr;
}

bool RecorderManager::targetTriggerMode() const
{
    const RecorderConfig* config = recorderConfig();
    return config && config->triggerMode == 1 && TriggerManager::instance();
}

Project* RecorderManager::project() const { return m_project.data(); }

void RecorderManager::setRecorderWindow(RecorderWindow* window) { m_recorderWindow = window; }

void RecorderManager::setProject(Project* project)
{
    Logger::logInfo(kTag + QStringLiteral("setProject: 项目=%1, m_recorderWindow=%2")
                               .arg(project ? project->name() : QStringLiteral("null"))
                               .arg(quintptr(m_recorderWindow.data()), 0, 16));
    if (m_project) disconnect(m_project.data(), &QObject::destroyed, this, &RecorderManager::onProjectDestroyed);
    m_project = project;
    releaseTempData();
    if (!project) return;
    connect(project, &QObject::destroyed, this, &RecorderManager::onProjectDestroyed);
    m_tempDataManager = new RecorderTempDataManager(project, this);
    Logger::logDebug(kTag + QStringLiteral("创建了新的TempDataManager: %1").arg(quintptr(m_tempDataManager), 0, 16));
    if (m_recorderWindow) {
        m_recorderWindow->setTempDataManager(m_tempDataManager);
        Logger::logDebug(kTag + QStringLiteral("已将TempDataManager设置给RecorderWindow"));
    } else {
        Logger::logWarning(kTag + QStringLiteral("m_recorderWindow为空，无法设置TempDataManager"));
    }
}

void RecorderManager::releaseTempData()
{
    if (!m_tempDataManager) return;
    if (m_recorderWindow) {
        m_recorderWindow->setTempDataManager(nullptr);
        Logger::logDebug(kTag + QStringLiteral("已清除RecorderWindow的TempDataManager引用"));
    }
    delete m_tempDataManager;
    m_tempDataManager = nullptr;
}

// The project was deleted or closed with its workspace: nothing of it is
// used any more, and its recordings are no longer offered.
void RecorderManager::onProjectDestroyed()
{
    Logger::logInfo(kTag + QStringLiteral("工程已关闭，释放其临时录制列表"));
    releaseTempData();
}

void RecorderManager::setState(RecorderManagerState state)
{
    if (state == m_state) return;
    m_state = state;
    emit stateChanged(state);
    Logger::logInfo(kTag + QStringLiteral("状态转换: %1, m_recorderWindow=%2")
                               .arg(int(state))
                               .arg(m_recorderWindow ? QStringLiteral("有效") : QStringLiteral("空")));
    if (!m_recorderWindow) return;
    if (state == RecorderManagerState::Triggered) Logger::logInfo(kTag + QStringLiteral("设置RecorderWindow为Frozen状态"));
    m_recorderWindow->setState(RecorderState(int(state)));
}

// ---- start, stop, trigger --------------------------------------------------------

bool RecorderManager::startRecording(const QString& projectName)
{
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        m_lastError = tr("XCP主站未初始化");
        emit errorOccurred(m_lastError);
        return false;
    }
    if (!xcp->recorderStart(projectName)) {
        m_lastError = xcp->lastRecorderFailure();
        emit errorOccurred(tr("启动录制失败：%1").arg(m_lastError));
        return false;
    }
    m_pendingStop = false;
    m_triggerCount = 0;
    m_rearming = false;
    m_triggerAfterRearm = false;
    if (m_recorderWindow) m_recorderWindow->showError(QString());
    setState(RecorderManagerState::WaitingTrigger);
    Logger::logInfo(kTag + QStringLiteral("启动录制: %1").arg(projectName));
    return true;
}

// The recorder stops, and with it the target's trigger monitoring, whatever
// the mode: a monitor left on would make the next start (a manual one too)
// record by itself. The monitor goes off after the stop, so that nothing
// fires in between.
bool RecorderManager::stopRecording(const QString& projectName)
{
    if (!session()) {
        m_lastError = tr("XCP主站未初始化");
        return false;
    }
    const bool own = projectName == (m_project ? m_project->name() : QString());
    if (own && !keepFinishedUpload()) return false;
    // An upload still arriving is not cut: the target's answer to the stop
    // comes behind what it sent before, so once the stop is confirmed that
    // is all here, and it is kept (marked incomplete when it is not whole).
    const bool arriving = own && isReceivingUpload();
    if (!stopTarget(projectName)) return false;
    const QString problem = arriving ? keepUploadAfterStop(projectName) : QString();
    if (!problem.isEmpty() && m_recorderWindow) m_recorderWindow->showError(problem);
    return true;
}

bool RecorderManager::stopTarget(const QString& projectName)
{
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        m_lastError = tr("XCP主站未初始化");
        return false;
    }
    m_rearming = false;
    m_triggerAfterRearm = false;
    // Without a link the stop stays on this side: the target is not told.
    const bool told = xcp->isConnected();
    const bool stopped = xcp->recorderStop(projectName);
    if (!stopped) m_lastError = xcp->lastRecorderFailure();
    m_lastStopTold = stopped && told;
    switchOffTargetMonitor(projectName, QString());
    if (!stopped) return false;
    m_pendingStop = false;
    m_triggerCount = 0;
    m_run = Run();
    setState(RecorderManagerState::Idle);
    if (told) Logger::logInfo(kTag + QStringLiteral("停止录制: %1").arg(projectName));
    else Logger::logWarning(kTag + QStringLiteral("录制已在本地结束（连接已断开，目标机未收到停止命令）: %1").arg(projectName));
    return true;
}

// Done only when the target answered: one that could not be told is said so.
bool RecorderManager::switchOffTargetMonitor(const QString& projectName, const QString& when)
{
    XcpMasterWrapper* xcp = session();
    if (xcp && xcp->triggerDisable(projectName)) {
        Logger::logInfo(kTag + QStringLiteral("已禁用Slave端触发监测") + when);
        return true;
    }
    const QString reason = xcp ? xcp->lastRecorderFailure() : tr("XCP主站未初始化");
    const QString message = tr("目标机的触发监测未能禁用（%1），目标机可能仍按条件触发").arg(reason);
    Logger::logWarning(kTag + message + when);
    emit errorOccurred(message);
    if (m_recorderWindow) m_recorderWindow->showError(message);
    return false;
}

bool RecorderManager::runsConfig(const QString& configId) const
{
    return m_state != RecorderManagerState::Idle && !configId.isEmpty() && m_run.configId == configId;
}

bool RecorderManager::watchesTrigger(const QString& id) const
{
    return m_state != RecorderManagerState::Idle && !id.isEmpty() &&
           (m_run.triggerId == id || m_run.conditionIds.contains(id));
}

void RecorderManager::requestPendingStop()
{
    m_pendingStop = true;
    Logger::logInfo(kTag + QStringLiteral("设置待停止标志，上传完成后将自动停止"));
    // An upload the target sent for its own trigger is taken as a capture
    // now, so that the stop follows its saving even if it never settles.
    if (m_project && !m_captureInProgress && (uploadArriving() || uploadFinished()))
        onRecorderTriggered(m_project->name());
    // No further capture is fired while the last one is saved.
    if (targetTriggerMode() && m_project) switchOffTargetMonitor(m_project->name(), QStringLiteral("（待停止模式）"));
}

void RecorderManager::cancelPendingStop()
{
    m_pendingStop = false;
    Logger::logInfo(kTag + QStringLiteral("取消待停止标志"));
}

bool RecorderManager::triggerRecording(const QString& projectName)
{
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        m_lastError = tr("XCP主站未初始化");
        emit errorOccurred(m_lastError);
        return false;
    }
    if (m_rearming) {
        // The target is being armed again: the trigger follows once it records.
        m_triggerAfterRearm = true;
        Logger::logInfo(kTag + QStringLiteral("重新布防中，触发将在布防完成后发送: %1").arg(projectName));
        return true;
    }
    if (!xcp->recorderTrigger(projectName)) {
        m_lastError = xcp->lastRecorderFailure();
        emit errorOccurred(tr("触发录制失败：%1").arg(m_lastError));
        return false;
    }
    Logger::logInfo(kTag + QStringLiteral("触发录制: %1").arg(projectName));
    return true;
}

// ---- a capture -------------------------------------------------------------------------

void RecorderManager::onRecorderTriggered(const QString& projectName)
{
    Logger::logInfo(kTag + QStringLiteral("Recorder触发: %1").arg(projectName));
    if (m_captureInProgress) {
        // Said once per capture, however often a trigger is told meanwhile.
        if (!m_extraTriggerLogged)
            Logger::logWarning(kTag + QStringLiteral("正在保存上一次录制数据，忽略新触发"));
        m_extraTriggerLogged = true;
        return;
    }
    const quint64 serial = beginCapture(projectName);
    setState(RecorderManagerState::Triggered);
    // The capture is under way: the dock says triggered from now on, not only once it is saved.
    if (m_recorderWindow) {
        m_recorderWindow->updateTriggerStatus(true);
        m_recorderWindow->updateBufferProgress(0);
    }
    // The upload of a capture the target triggered itself is already
    // arriving: it is followed at once.
    const bool begun = uploadBegun();
    m_followingUpload = begun;
    if (begun) setState(RecorderManagerState::Uploading);
    const int freeze = begun ? 0 : m_timing.freezeMs;
    QTimer::singleShot(freeze, this, [this, serial] {
        if (!m_captureInProgress || serial != m_captureSerial) return;
        m_followingUpload = true;
        m_stableCheckTimer->start();
        Logger::logInfo(kTag + QStringLiteral("开始检测Recorder数据稳定..."));
        checkDataStable();
    });
}

void RecorderManager::onUploadProgress(const QString& projectName, int percent)
{
    if (!m_captureInProgress || projectName != m_recorderName) return;
    if (m_followingUpload) setState(RecorderManagerState::Uploading);
    emit bufferProgressChanged(percent);
    if (m_recorderWindow) m_recorderWindow->updateBufferProgress(percent);
}

// The target has begun to upload the capture (or already ended its upload).
bool RecorderManager::uploadBegun() const
{
    XcpMasterWrapper* xcp = session();
    return xcp && (xcp->recorderUploadState() != XcpMasterWrapper::RecorderUpload::InProgress ||
                   xcp->recorderUploadReceived() > 0 || xcp->recorderUploadExpected() > 0);
}

// Nothing came for the wait's time since the last sign of progress (the
// post-trigger time the target records, the upload's frames): what arrived
// is kept as far as it came.
void RecorderManager::onUploadWaitExpired()
{
    if (!m_captureInProgress) return;
    XcpMasterWrapper* xcp = session();
    const int count = xcp ? qMax(0, xcp->getRecorderRecordCount(m_recorderName)) : 0;
    Logger::logWarning(kTag + QStringLiteral("数据检测超时（%1 ms 未收到新数据），强制保存当前 %2 条记录")
                                  .arg(m_uploadWait->timeoutMs())
                                  .arg(count));
    saveRecorderData();
}

quint64 RecorderManager::beginCapture(const QString& projectName)
{
    ++m_triggerCount;
    m_captureInProgress = true;
    m_recorderName = projectName;
    // A capture carries its trigger's time, as the session knows it.
    XcpMasterWrapper* xcp = session();
    m_triggerTime = xcp ? xcp->recorderTriggerTime() : QDateTime::currentDateTime();
    m_extraTriggerLogged = false;
    m_followingUpload = false;
    m_lastReceived = 0;
    m_uploadWait->start();
    m_lastRecordCount = 0;
    m_stableCount = 0;
    m_stableCheckTimer->stop();
    return ++m_captureSerial; // the freeze shot of an earlier capture does nothing now
}

// An upload counts as settled when the target has said so (complete, or
// broken off), never because it paused: a pause on a loaded link is not the
// end of the data. One that stops coming is given up once nothing arrived
// for the time-out; a slow one that goes on is waited for to its end.
void RecorderManager::checkDataStable()
{
    if (!m_captureInProgress || m_recorderName.isEmpty()) {
        m_stableCheckTimer->stop();
        return;
    }
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        m_stableCheckTimer->stop();
        m_captureInProgress = false;
        return;
    }
    const int count = xcp->getRecorderRecordCount(m_recorderName);
    if (count == m_lastRecordCount && count > 0) {
        ++m_stableCount;
        Logger::logDebug(kTag + QStringLiteral("数据稳定计数: %1").arg(m_stableCount));
    } else if (count > m_lastRecordCount) {
        m_stableCount = 0;
        m_lastRecordCount = count;
        Logger::logDebug(kTag + QStringLiteral("数据增加中: %1 条").arg(count));
    }
    // Signs of progress: the target still records the capture's samples
    // after the trigger (it sends nothing meanwhile), or bytes of its upload
    // came since the last look.
    const quint32 received = xcp->recorderUploadReceived();
    const qint64 postEnd = m_triggerTime.toMSecsSinceEpoch() + xcp->recorderPostTriggerMs();
    if (QDateTime::currentMSecsSinceEpoch() < postEnd || received > m_lastReceived) m_uploadWait->progress();
    m_lastReceived = received;
    if (uploadBegun()) setState(RecorderManagerState::Uploading);
    if (xcp->recorderUploadState() != XcpMasterWrapper::RecorderUpload::InProgress) {
        Logger::logInfo(kTag + QStringLiteral("数据已稳定，共 %1 条记录").arg(count));
        saveRecorderData();
        return;
    }
    updateBufferProgress();
}

void RecorderManager::updateBufferProgress()
{
    XcpMasterWrapper* xcp = session();
    if (!xcp || m_recorderName.isEmpty()) return;
    // The share of the bytes the target announced for the upload; 100 only
    // once it is whole and kept.
    const quint32 expected = xcp->recorderUploadExpected();
    const quint64 share = expected > 0 ? quint64(xcp->recorderUploadReceived()) * 100u / expected : 0;
    const int percent = int(qMin<quint64>(share, kFullProgress - 1));
    emit bufferProgressChanged(percent);
    if (m_recorderWindow) m_recorderWindow->updateBufferProgress(percent);
}

// The session's upload as a temporary recording of the bound project: how
// far that went, the records read and, when it could not be kept, why.
RecorderManager::CaptureStore RecorderManager::storeCapture(int* count, QString* reason)
{
    XcpMasterWrapper* xcp = session();
    QVector<double> times;
    QMap<QString, QVector<double>> values;
    *count = xcp ? xcp->readRecorderData(m_recorderName, times, values) : 0;
    const bool complete = xcp && xcp->recorderUploadState() == XcpMasterWrapper::RecorderUpload::Complete;
    if (*count < 1) {
        Logger::logWarning(kTag + QStringLiteral("读取Recorder数据失败或数据为空"));
        return CaptureStore::NothingRead;
    }
    if (!ProjectManager::instance()->getProject(m_recorderName)) return CaptureStore::NoProject;
    const RecorderConfig* config = recorderConfig();
    RecordingResult result;
    result.triggerTime = m_triggerTime;
    const int actualPeriod = xcp->getRecorderActualPeriodUs();
    result.samplePeriodUs = actualPeriod != 0 ? actualPeriod : (config && config->sampleInterval > 0 ? config->sampleInterval : 1000);
    // What was recorded: a target that triggered before its ring was full
    // sends fewer samples than the configured buffer holds.
    result.durationMs = std::llround(double(*count) * result.samplePeriodUs / 1000.0);
    result.preTriggerMs = config ? config->preTriggerDuration : 50;
    result.postTriggerMs = config ? config->postTriggerDuration : 50;
    // The target's ring may hold fewer samples before the trigger than
    // configured (a trigger soon after the start): what precedes the
    // post-trigger samples is what it had.
    if (actualPeriod != 0 && complete) result.preTriggerSamples = qMax(0, *count - xcp->getRecorderActualPostPoints());
    result.complete = complete;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        QVector<QPair<double, double>>& pairs = result.channelData[it.key()];
        const int n = qMin(times.size(), it->size());
        pairs.reserve(n);
        for (int i = 0; i < n; ++i) pairs.append({times[i], it->at(i)});
    }
    QVector<VariableConfigInfo> infos;
    if (config) {
        for (const RecorderVariable& variable : config->variables)
            infos.append({variable.name, variable.address, variable.type,
                          variable.color.isValid() ? variable.color : QColor(Qt::blue), variable.unit});
    }
    TempDataItem item;
    if (m_tempDataManager) item = m_tempDataManager->createTempData(result, infos);
    if (item.id.isEmpty()) {
        *reason = m_tempDataManager ? m_tempDataManager->lastError() : tr("临时数据管理器未初始化");
        return CaptureStore::NotKept;
    }
    Logger::logInfo(kTag + QStringLiteral("临时数据已创建: %1").arg(item.name));
    emit dataSaved(item.id, *count);
    return complete ? CaptureStore::Kept : CaptureStore::KeptIncomplete;
}

void RecorderManager::saveRecorderData()
{
    m_stableCheckTimer->stop();
    XcpMasterWrapper* xcp = session();
    if (!xcp) {
        m_captureInProgress = false;
        return;
    }
    int count = 0;
    QString reason;
    switch (storeCapture(&count, &reason)) {
    case CaptureStore::NothingRead: endCaptureWithError(tr("未读取到Recorder数据"), true); return;
    case CaptureStore::NoProject: endCaptureWithError(tr("项目不存在: %1").arg(m_recorderName), false); return;
    // The target's upload stays in the buffer; nothing of it is lost.
    case CaptureStore::NotKept: endCaptureWithError(tr("临时录制保存失败: %1").arg(reason), false); return;
    case CaptureStore::KeptIncomplete:
        endCaptureWithError(done::say(done::Claim::RecorderIncompleteKept, done::Heard::Confirmed, {QString::number(count)}),
                            true);
        return;
    case CaptureStore::Kept: break;
    }
    xcp->resetRecorderBuffer(m_recorderName);
    if (m_recorderWindow) {
        if (m_project) m_recorderWindow->setProject(m_project);
        m_recorderWindow->setState(RecorderState::Complete);
        m_recorderWindow->updateBufferProgress(kFullProgress);
        m_recorderWindow->updateTriggerStatus(true);
        m_recorderWindow->refreshDataList();
    }
    setState(RecorderManagerState::Complete);
    Logger::logInfo(kTag + done::say(done::Claim::RecorderCaptureKept, done::Heard::Confirmed,
                                     {QString::number(count), QString::number(m_triggerCount)}));
    finishCapture();
    continueAfterCapture();
}

// The upload of the armed project as the session holds it: finished (whole or
// broken off), or still arriving.
bool RecorderManager::uploadFinished() const
{
    XcpMasterWrapper* xcp = session();
    const QString name = m_project ? m_project->name() : QString();
    return m_state != RecorderManagerState::Idle && xcp && !name.isEmpty() && xcp->recorderProject() == name &&
           xcp->recorderUploadState() != XcpMasterWrapper::RecorderUpload::InProgress;
}

bool RecorderManager::uploadArriving() const
{
    XcpMasterWrapper* xcp = session();
    const QString name = m_project ? m_project->name() : QString();
    return m_state != RecorderManagerState::Idle && xcp && !name.isEmpty() && xcp->recorderProject() == name &&
           xcp->recorderUploadState() == XcpMasterWrapper::RecorderUpload::InProgress &&
           xcp->getRecorderRecordCount(name) > 0;
}

bool RecorderManager::isProcessingTrigger() const
{
    // Also an upload the target sent for its own trigger that the session
    // has not told yet: it is a capture too.
    return m_captureInProgress || uploadArriving() || uploadFinished();
}

bool RecorderManager::isReceivingUpload() const
{
    // A capture whose upload has all arrived is not waited for: a stop keeps it.
    return (m_captureInProgress && !uploadFinished()) || uploadArriving();
}

// A finished upload that is not a temporary recording yet (the target
// triggered itself and the session has not said so yet, or the capture
// waits for its freeze or settling poll) is kept now, before the stop that
// would let it go. False, with the reason shown, when it could not be kept:
// then the recorder is not stopped.
bool RecorderManager::keepFinishedUpload()
{
    if (!uploadFinished()) return true;
    const bool capturing = m_captureInProgress;
    ++m_captureSerial; // the capture's freeze shot does nothing now
    m_stableCheckTimer->stop();
    if (!capturing) beginCapture(m_project->name());
    m_recorderName = m_project->name();
    Logger::logInfo(kTag + QStringLiteral("停止前保存已上传完的录制数据: %1").arg(m_recorderName));
    int count = 0;
    QString reason;
    const CaptureStore stored = storeCapture(&count, &reason);
    if (stored == CaptureStore::NotKept) {
        const QString message = tr("临时录制保存失败: %1，录制未停止").arg(reason);
        m_lastError = message;
        Logger::logWarning(kTag + message);
        emit errorOccurred(message);
        if (m_recorderWindow) m_recorderWindow->showError(message);
        // The capture goes on as before: its poll keeps it later or gives up.
        if (capturing) m_stableCheckTimer->start();
        else finishCapture();
        return false;
    }
    if (XcpMasterWrapper* xcp = session()) xcp->resetRecorderBuffer(m_recorderName);
    if (m_recorderWindow) m_recorderWindow->refreshDataList();
    finishCapture();
    return true;
}

QString RecorderManager::keepUploadAfterStop(const QString& projectName)
{
    XcpMasterWrapper* xcp = session();
    const bool capturing = m_captureInProgress;
    ++m_captureSerial;
    m_stableCheckTimer->stop();
    if (!xcp || xcp->getRecorderRecordCount(projectName) <= 0) {
        finishCapture();
        return QString();
    }
    if (!capturing) beginCapture(projectName);
    m_recorderName = projectName;
    Logger::logInfo(kTag + QStringLiteral("停止后保存已收到的录制数据: %1").arg(projectName));
    int count = 0;
    QString reason;
    QString message;
    const CaptureStore stored = storeCapture(&count, &reason);
    if (stored == CaptureStore::Kept || stored == CaptureStore::KeptIncomplete) xcp->resetRecorderBuffer(projectName);
    switch (stored) {
    case CaptureStore::Kept: break;
    case CaptureStore::KeptIncomplete:
        message = done::say(done::Claim::RecorderIncompleteKept, done::Heard::Confirmed, {QString::number(count)});
        break;
    case CaptureStore::NotKept: message = tr("临时录制保存失败: %1").arg(reason); break;
    case CaptureStore::NothingRead:
    case CaptureStore::NoProject: break;
    }
    if (!message.isEmpty()) {
        Logger::logWarning(kTag + message);
        emit errorOccurred(message);
    }
    if (m_recorderWindow) m_recorderWindow->refreshDataList();
    finishCapture();
    return message;
}

void RecorderManager::finishCapture()
{
    m_uploadWait->stop();
    m_recorderName.clear();
    m_captureInProgress = false;
    m_lastRecordCount = 0;
    m_stableCount = 0;
}

// Stops the recorder after `what` went wrong, so that it is never left
// running behind a window that shows it idle; what is known of the stop is
// said after `what`.
QString RecorderManager::endRecording(const QString& name, const QString& what)
{
    const bool stopped = stopTarget(name);
    if (!stopped) setState(RecorderManagerState::Idle);
    const done::Heard heard = !stopped ? done::Heard::Refused : m_lastStopTold ? done::Heard::Confirmed : done::Heard::NoAnswer;
    return done::say(done::Claim::RecorderEnded, heard, {what, m_lastError});
}

void RecorderManager::endCaptureWithError(const QString& what, bool resetBuffer)
{
    const QString name = m_recorderName;
    XcpMasterWrapper* xcp = session();
    if (resetBuffer && xcp) xcp->resetRecorderBuffer(name);
    finishCapture();
    const QString message = endRecording(name, what);
    Logger::logWarning(kTag + message);
    emit errorOccurred(message);
    if (m_recorderWindow) {
        m_recorderWindow->refreshDataList();
        m_recorderWindow->showError(message);
    }
}

void RecorderManager::continueAfterCapture()
{
    const RecorderConfig* config = recorderConfig();
    bool stop = false;
    if (m_pendingStop) {
        Logger::logInfo(kTag + QStringLiteral("检测到待停止标志，自动停止录制"));
        stop = true;
    } else if (config && config->triggerCount >= 1 && m_triggerCount >= config->triggerCount) {
        Logger::logInfo(kTag + QStringLiteral("已达到触发次数限制(%1次)，自动停止录制").arg(config->triggerCount));
        stop = true;
    }
    const QString name = m_project ? m_project->name() : QString();
    if (!stop) {
        rearm(name);
        return;
    }
    QTimer::singleShot(m_timing.autoStopDelayMs, this, [this, name] {
        if (!name.isEmpty()) stopTarget(name);
    });
}

// The saved capture's buffer reset left the recorder idle: while the trigger
// count is not reached it is armed again for the next trigger.
void RecorderManager::rearm(const QString& name)
{
    XcpMasterWrapper* xcp = session();
    if (!xcp || name.isEmpty()) return;
    if (xcp->recorderRearm(name)) {
        m_rearming = true;
        Logger::logInfo(kTag + QStringLiteral("重新布防录制，等待下一次触发 (已触发 %1 次): %2").arg(m_triggerCount).arg(name));
        return;
    }
    failRearm(name, tr("Recorder重新布防失败"));
}

void RecorderManager::onRecorderRearmed(const QString& projectName, bool ok)
{
    if (!m_rearming) return;
    m_rearming = false;
    if (!ok) {
        m_triggerAfterRearm = false;
        failRearm(projectName, tr("目标机未接受重新布防"));
        return;
    }
    // The target answered the parameters; the start that followed was sent.
    Logger::logInfo(kTag + QStringLiteral("目标机接受了重新布防的参数，Recorder重新启动: %1").arg(projectName));
    // Armed and waiting again: the dock says so, with no buffer and no
    // trigger of the capture before.
    if (!m_captureInProgress) {
        setState(RecorderManagerState::WaitingTrigger);
        emit bufferProgressChanged(0);
        if (m_recorderWindow) {
            m_recorderWindow->updateBufferProgress(0);
            m_recorderWindow->updateTriggerStatus(false);
        }
    }
    if (m_triggerAfterRearm) {
        m_triggerAfterRearm = false;
        if (!triggerRecording(projectName) && m_recorderWindow) m_recorderWindow->showError(tr("触发录制失败"));
    }
}

void RecorderManager::onLinkLost()
{
    if (m_state == RecorderManagerState::Idle && !m_captureInProgress) return;
    const QString name = m_captureInProgress ? m_recorderName : (m_project ? m_project->name() : QString());
    // The target cannot be told any more: the recording ends here.
    QString message = done::say(done::Claim::RecorderEnded, done::Heard::NoAnswer, {tr("连接已断开")});
    Logger::logWarning(kTag + message + QStringLiteral(": ") + name);
    m_rearming = false;
    m_triggerAfterRearm = false;
    // The upload the link's loss cut short, of a capture the window started
    // or of one the target triggered itself (which the session has not told
    // as a trigger yet): what arrived is kept, marked incomplete; the
    // recorder stops here (never re-armed), the target not told.
    const QString kept = keepUploadAfterStop(name);
    if (!kept.isEmpty()) message += QStringLiteral("；") + kept;
    emit errorOccurred(message);
    if (!stopRecording(name)) setState(RecorderManagerState::Idle);
    if (m_recorderWindow) m_recorderWindow->showError(message);
}

// A new connection starts from what the target is: a recording armed on an
// earlier connection (which the target, restarted in between, may no longer
// run) is over. What arrived of an upload on it is kept; the session lets
// go of it without a word to the target, whose recorder the new connection
// stops itself.
void RecorderManager::onNewConnection()
{
    if (m_state == RecorderManagerState::Idle && !m_captureInProgress) return;
    const QString name = m_captureInProgress ? m_recorderName : (m_project ? m_project->name() : QString());
    QString message = tr("连接已重新建立，之前的录制已结束");
    Logger::logWarning(kTag + message + QStringLiteral(": ") + name);
    m_rearming = false;
    m_triggerAfterRearm = false;
    const QString kept = keepUploadAfterStop(name);
    if (!kept.isEmpty()) message += QStringLiteral("；") + kept;
    if (XcpMasterWrapper* xcp = session()) xcp->recorderForget(name);
    m_pendingStop = false;
    m_triggerCount = 0;
    m_run = Run();
    setState(RecorderManagerState::Idle);
    emit errorOccurred(message);
    if (m_recorderWindow) m_recorderWindow->showError(message);
}

void RecorderManager::failRearm(const QString& name, const QString& what)
{
    const QString message = endRecording(name, what);
    Logger::logWarning(kTag + message);
    emit errorOccurred(message);
    if (m_recorderWindow) m_recorderWindow->showError(message);
}
