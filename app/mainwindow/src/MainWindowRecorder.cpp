// The triggered recorder's commands: the dock "Recorder 控制", starting a
// recording (parameters sent, then started once the target accepted them),
// manual trigger, stop, the buffer duration, and the temporary recordings
// (preview, save into the project, delete).
#include "mainwindow/MainWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "acquisition/TriggerChoice.h"
#include "acquisition/TriggerManager.h"
#include "data/DataService.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderWindow.h"
#include "waveform/WaveformWidget.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kTag = QStringLiteral("[MainWindow] ");
// How long the status bar says that the target records at another interval.
constexpr int kRecorderPeriodMessageMs = 10000;

// The id a recording's preview takes among the project's data sets.
QString previewIdOf(const QString& recordingId) { return QStringLiteral("temp_preview_") + recordingId; }

RecorderConfig* recorderConfigOf(Project* project)
{
    AcquisitionConfigManager* configs = project ? AcquisitionProjectBinding::acquisitionConfigManager(project) : nullptr;
    return configs ? configs->recorderConfig() : nullptr;
}

// How a recorder variable's bytes are read: as the ELF's type says when the
// variable is known, else from the configured type text.
ValueEncoding encodingOf(const QString& key, const RecorderVariable& variable, int size)
{
    if (const SuperVarNode* node = SuperVarManager::instance()->getVar(key)) return node->encoding;
    const QString type = variable.type.trimmed();
    if (type == QLatin1String("int8") || type == QLatin1String("int16") || type == QLatin1String("int32"))
        return ValueEncoding::Signed;
    return valueEncodingOf(type, size);
}

// The conditions the target was last sent: every enabled one.
QStringList conditionsSentToTarget()
{
    QStringList ids;
    TriggerManager* triggers = TriggerManager::instance();
    for (TriggerConfig* condition : triggers->allTriggers())
        if (triggers->isTriggerEnabled(condition->id())) ids << condition->id();
    return ids;
}

} // namespace

void MainWindow::setupRecorderWindow()
{
    m_recorderWindow = new RecorderWindow(this);
    QDockWidget* recorderDock = createDock(DockId::Recorder, m_recorderWindow);
    if (QDockWidget* watch = dock(DockId::Watch)) tabifyDockWidget(watch, recorderDock);
    recorderDock->hide();
}

void MainWindow::connectRecorderWindow(XcpMasterWrapper* session)
{
    // The tree's "打开Recorder窗口".
    connect(m_resourceExplorer, &ResourceExplorer::openRecorderWindowRequested, this, &MainWindow::showRecorderDock);
    // An edited Recorder configuration is shown again in the recorder window.
    connect(m_resourceExplorer, &ResourceExplorer::recorderConfigUpdated, this, &MainWindow::rebindRecorderWindow);
    // A deleted configuration or trigger condition leaves the recorder window.
    connect(m_resourceExplorer, &ResourceExplorer::recorderConfigDeleted, this, &MainWindow::onRecorderConfigDeleted);
    connect(m_resourceExplorer, &ResourceExplorer::triggersChanged, this, &MainWindow::onProjectTriggersChanged);
    // The recorder window's requests: start, stop, trigger, its recordings, its buffer.
    connect(m_recorderWindow, &RecorderWindow::startRecordingRequested, this, &MainWindow::onStartRecordingRequested);
    connect(m_recorderWindow, &RecorderWindow::stopRecordingRequested, this, &MainWindow::onStopRecordingRequested);
    connect(m_recorderWindow, &RecorderWindow::triggerRecordingRequested, this,
            &MainWindow::onTriggerRecordingRequested);
    connect(m_recorderWindow, &RecorderWindow::previewDataRequested, this, &MainWindow::onPreviewRecorderData);
    connect(m_recorderWindow, &RecorderWindow::saveDataRequested, this, &MainWindow::onSaveRecorderData);
    connect(m_recorderWindow, &RecorderWindow::deleteDataRequested, this, &MainWindow::onDeleteRecorderData);
    connect(m_recorderWindow, &RecorderWindow::deleteDataListRequested, this, &MainWindow::onDeleteRecorderDataList);
    // A deleted recording's preview goes with it.
    connect(m_recorderWindow, &RecorderWindow::recordingDeleted, this, &MainWindow::onRecordingDeleted);
    connect(m_recorderWindow, &RecorderWindow::bufferDurationChanged, this,
            &MainWindow::onRecorderBufferDurationChanged);
    // The target's answer to the recorder parameters.
    if (session)
        connect(session, &XcpMasterWrapper::recorderInitResponseReceived, this,
                &MainWindow::onRecorderInitResponseReceived);
    // The period the target records with, which it may have chosen itself.
    if (session)
        connect(session, &XcpMasterWrapper::recorderPeriodReported, this, &MainWindow::onRecorderPeriodReported);
    m_recorderManager = new RecorderManager(this);
    m_recorderManager->setRecorderWindow(m_recorderWindow);
    // Every trigger of the target, manual or its own, reaches the recorder controller.
    if (session) {
        connect(session, &XcpMasterWrapper::recorderTriggered, m_recorderManager, &RecorderManager::onRecorderTriggered);
        // The upload as the session sees it frame by frame: the dock's bar follows it.
        connect(session, &XcpMasterWrapper::recorderBufferProgress, m_recorderManager,
                &RecorderManager::onUploadProgress);
        // The recorder armed again after a saved capture, or the reason it could not be.
        connect(session, &XcpMasterWrapper::recorderRearmed, m_recorderManager, &RecorderManager::onRecorderRearmed);
        // However the link closes, the target's recorder is stopped first.
        connect(session, &XcpMasterWrapper::linkClosing, this, &MainWindow::onLinkClosing);
    }
}

void MainWindow::showRecorderDock() { showDock(DockId::Recorder, true); }

// Whichever instance of the project was edited, the dock shows the project's
// recorder configuration, which reflects the active one: its values and its
// name. An edit in another project than the one the dock shows leaves it.
void MainWindow::rebindRecorderWindow(const QString& projectName, const QString&)
{
    if (!m_recorderWindow) return;
    const QString shown = m_recorderWindow->projectName();
    if (!shown.isEmpty() && shown != projectName) return;
    AcquisitionConfigManager* configs =
        AcquisitionProjectBinding::acquisitionConfigManager(ProjectManager::instance()->getProject(projectName));
    const AcquisitionConfigInstance* active = configs ? configs->activeConfigInstance(AcquisitionMode::Recorder) : nullptr;
    bindRecorderWindow(projectName, active ? active->name : QString());
}

void MainWindow::bindRecorderWindow(const QString& projectName, const QString& configName)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project || !m_recorderWindow) return;
    m_recorderWindow->setProjectName(projectName);
    // The interval a run of another configuration reported is not this one's.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    const QString activeId = configs ? configs->activeConfigInstanceId(AcquisitionMode::Recorder) : QString();
    if (activeId != m_recorderIntervalConfigId) {
        m_recorderWindow->showSampleInterval(0, 0);
        m_recorderIntervalConfigId.clear();
    }
    // The failure of a recording shown before is not this binding's.
    m_recorderWindow->showError(QString());
    m_recorderWindow->setProject(project);
    m_recorderWindow->setRecorderConfig(recorderConfigOf(project));
    if (!configName.isEmpty()) m_recorderWindow->setConfigName(configName);
    if (m_recorderManager && m_recorderManager->project() != project && !m_recorderManager->isProcessingTrigger())
        m_recorderManager->setProject(project);
}

void MainWindow::showActiveRecorderConfig(Project* project)
{
    if (!project || !m_recorderWindow) return;
    // A recording that runs keeps the window on its own project.
    if (m_recorderManager && m_recorderManager->state() != RecorderManagerState::Idle
        && m_recorderManager->project() != project)
        return;
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    const auto* active =
        configs ? qobject_cast<RecorderConfigInstance*>(configs->activeConfigInstance(AcquisitionMode::Recorder)) : nullptr;
    bindRecorderWindow(project->name(), QString());
    // Without an active instance the project's recorder configuration holds
    // only what the last one left (a deleted one): nothing to show or start,
    // nor the interval its last recording ran at.
    if (!active) {
        m_recorderWindow->setRecorderConfig(nullptr);
        m_recorderWindow->showSampleInterval(0, 0);
    }
    m_recorderWindow->setConfigName(active ? active->name : QString());
}

void MainWindow::onRecorderConfigDeleted(const QString& projectName, const QString&)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (project && m_recorderWindow && m_recorderWindow->projectName() == projectName) showActiveRecorderConfig(project);
}

void MainWindow::onProjectTriggersChanged(const QString& projectName)
{
    if (m_recorderWindow && m_recorderWindow->projectName() == projectName) m_recorderWindow->onTriggersChanged();
}

// The project the recorder is armed for (recording, capturing, waiting for
// the next trigger); empty while it is idle.
QString MainWindow::armedRecorderProjectName() const
{
    if (!m_recorderManager || m_recorderManager->state() == RecorderManagerState::Idle) return QString();
    // Named only while it is one of the projects there are.
    const Project* armed = m_recorderManager->project();
    for (const Project* project : ProjectManager::instance()->allProjects())
        if (project == armed) return project->name();
    return QString();
}

// Stops the project's recorder through the stop command; false (told in a
// box) when it cannot be stopped now, during the upload of a capture among them.
bool MainWindow::stopRecorderOf(const QString& projectName, const QString& action)
{
    // An upload that has all arrived is not waited for: the stop keeps it as
    // a temporary recording first.
    if (m_recorderManager->isReceivingUpload()) {
        recorderMessage(QStringLiteral("无法%1").arg(action),
                        QStringLiteral("工程 '%1' 的Recorder正在上传数据，请等待上传完成后再%2。").arg(projectName, action));
        return false;
    }
    logInfo(kTag + QStringLiteral("%1前停止录制: '%2'").arg(action, projectName));
    if (!m_recorderManager->stopRecording(projectName))
        recorderMessage(QStringLiteral("停止失败"),
                        QStringLiteral("停止录制失败：%1，请重试。").arg(m_recorderManager->lastError()));
    return m_recorderManager->state() == RecorderManagerState::Idle;
}

bool MainWindow::releaseRecorderConfig(const QString& projectName, const QString& configId)
{
    if (armedRecorderProjectName() != projectName || !m_recorderManager->runsConfig(configId)) return true;
    logInfo(kTag + QStringLiteral("删除配置前停止工程 '%1' 的Recorder").arg(projectName));
    return stopRecorderOf(projectName, QStringLiteral("删除配置"));
}

// A condition the target watches stays until the recording stops: deleted,
// it would go on firing captures that nothing in the window names.
bool MainWindow::releaseTrigger(const QString& projectName, const QString& id, const QString& label,
                                const QString& name)
{
    if (armedRecorderProjectName() != projectName || !m_recorderManager->watchesTrigger(id)) return true;
    recorderMessage(QStringLiteral("无法删除%1").arg(label),
                    QStringLiteral("工程 '%1' 的Recorder正在录制，目标机按%2 '%3' 触发。\n请先停止录制，然后再删除%2。")
                        .arg(projectName, label, name));
    return false;
}

// No project: the recorder docks show no configuration and no recordings.
void MainWindow::releaseRecorderWindows()
{
    if (m_recorderWindow) {
        m_recorderWindow->setProjectName(QString());
        m_recorderWindow->setProject(nullptr);
        m_recorderWindow->setRecorderConfig(nullptr);
        m_recorderWindow->setConfigName(QString());
        m_recorderWindow->setTempDataManager(nullptr);
    }
    if (m_poweronRecorderWindow && !poweronFlowRuns()) {
        m_poweronRecorderWindow->setProject(nullptr);
        m_poweronRecorderWindow->unloadConfiguration();
    }
}

void MainWindow::onRecorderPeriodReported(const QString& projectName, int periodUs)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    const RecorderConfig* config = recorderConfigOf(project);
    const int configured = config ? config->sampleInterval : 0;
    m_recorderIntervalConfigId = m_recorderManager ? m_recorderManager->run().configId : QString();
    if (m_recorderWindow) m_recorderWindow->showSampleInterval(periodUs, configured);
    if (configured <= 0 || configured == periodUs) return;
    const QString text = QStringLiteral("Recorder: 目标机按 %1μs 采样（配置为 %2μs）").arg(periodUs).arg(configured);
    logWarning(kTag + text);
    statusBar()->showMessage(text, kRecorderPeriodMessageMs);
}

void MainWindow::recorderMessage(const QString& title, const QString& text)
{
    logWarning(kTag + QStringLiteral("%1: %2").arg(title, text));
    if (showsMessages()) QMessageBox::warning(this, title, text);
}

// ---- start ----------------------------------------------------------------------------

// The channels of the project's recorder list, each named and read as its
// configuration variable says; empty (with the reason) when an item of the
// list has no variable of the configuration behind it.
QVector<XcpMasterWrapper::RecorderChannel> MainWindow::recorderChannels(Project* project, const RecorderConfig& config,
                                                                       QString* problem) const
{
    QVector<XcpMasterWrapper::RecorderChannel> channels;
    const _TXcpVarList* list = project->xcpVarList();
    for (int i = 0; list && i < list->count; ++i) {
        const _TXcpVarItem* item = list->items[i];
        const QString key = item && item->userPtr ? *static_cast<const QString*>(item->userPtr) : QString();
        const RecorderVariable* match = nullptr;
        for (const RecorderVariable& variable : config.variables)
            if (variable.key() == key) match = &variable;
        if (!item || !match) {
            *problem = QStringLiteral("Recorder变量与采集列表不一致: %1").arg(key);
            return {};
        }
        XcpMasterWrapper::RecorderChannel channel{match->name, encodingOf(key, *match, item->size), int(item->size)};
        if (const SuperVarNode* node = SuperVarManager::instance()->getVar(key)) {
            channel.bitOffset = node->bitOffset;
            channel.bitSize = node->bitSize;
        }
        channels.append(channel);
    }
    return channels;
}

void MainWindow::onStartRecordingRequested(const QString& projectName)
{
    logInfo(kTag + QStringLiteral("启动录制请求: '%1'").arg(projectName));
    if (projectName.isEmpty()) {
        logError(kTag + QStringLiteral("启动录制失败：项目名为空"));
        recorderMessage(QStringLiteral("启动失败"), QStringLiteral("项目名为空，无法启动录制。请重新激活Recorder配置。"));
        return;
    }
    if (!switchWaveformModeFor(WaveformMode::Recorder)) return;
    // "是" lets the run go once the recording is really started (below): a
    // start refused before that keeps it.
    const bool discardRun = m_waveformWidget->hasUnsavedData() && showsMessages();
    if (discardRun &&
        QMessageBox::question(this, QStringLiteral("未保存的数据"),
                              QStringLiteral("当前有未保存的波形数据，是否继续启动录制？\n选择\"是\"将丢弃未保存数据并启动录制。"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        logInfo(kTag + QStringLiteral("用户取消录制，因为有未保存数据"));
        return;
    }
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (!session) {
        recorderMessage(QStringLiteral("错误"), QStringLiteral("XCP主站未初始化"));
        return;
    }
    if (!session->isConnected()) {
        recorderMessage(QStringLiteral("连接错误"), QStringLiteral("设备未连接。\n请先在工具栏点击连接按钮连接设备。"));
        return;
    }
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        recorderMessage(QStringLiteral("错误"), QStringLiteral("项目不存在: %1").arg(projectName));
        return;
    }
    RecorderConfig* config = recorderConfigOf(project);
    if (!config || config->variables.isEmpty()) {
        recorderMessage(QStringLiteral("配置错误"),
                        QStringLiteral("Recorder配置为空，请先配置录制变量。\n可以在资源管理器中右键Recorder配置进行编辑。"));
        return;
    }
    QString problem;
    // The rate is 1,000,000 / interval: an interval the target cannot record
    // (0 from a hand-edited file among them) is refused before anything is sent.
    if (!RecorderConfig::checkSampleInterval(config->sampleInterval, &problem)) {
        recorderMessage(QStringLiteral("配置错误"), problem);
        return;
    }
    if (session->isDaqRunning()) session->daqStop(projectName);
    project->updateVarListFromRecorderConfig();
    const QVector<XcpMasterWrapper::RecorderChannel> channels = recorderChannels(project, *config, &problem);
    if (channels.isEmpty()) {
        recorderMessage(QStringLiteral("配置错误"),
                        problem.isEmpty() ? QStringLiteral("Recorder变量没有可用的地址，请先解析变量地址。") : problem);
        return;
    }
    const unsigned sampleRate = unsigned(1000000 / config->sampleInterval);
    if (!session->recorderInit(projectName, project->xcpVarList(), channels, sampleRate,
                               unsigned(qMax(0, config->bufferDuration)), unsigned(qMax(0, config->preTriggerDuration)),
                               unsigned(qMax(0, config->postTriggerDuration)))) {
        recorderMessage(QStringLiteral("初始化失败"),
                        QStringLiteral("Recorder初始化失败：%1").arg(session->lastRecorderFailure()));
        return;
    }
    if (discardRun) m_waveformWidget->discardUnsavedRun();
    m_recorderStartProject = projectName;
    m_recorderWindow->showSampleInterval(0, 0); // until the target tells the new one
    m_recorderManager->setRecorderWindow(m_recorderWindow);
    m_recorderManager->setProject(project);
    logInfo(kTag + QStringLiteral("Recorder参数已发送，等待Slave响应..."));
}

// The answer belongs to the start that sent the parameters: its project, not
// whichever project is current by now; an answer nobody waits for is dropped.
void MainWindow::onRecorderInitResponseReceived(bool success, uint8_t errorCode)
{
    const QString projectName = m_recorderStartProject;
    m_recorderStartProject.clear();
    if (projectName.isEmpty()) {
        logWarning(kTag + QStringLiteral("忽略未请求的Recorder初始化响应"));
        return;
    }
    if (!success && errorCode == 0) {
        recorderMessage(QStringLiteral("Recorder初始化失败"), QStringLiteral("Slave未响应Recorder参数配置，请检查设备连接。"));
        return;
    }
    if (!success) {
        recorderMessage(QStringLiteral("Recorder初始化失败"),
                        QStringLiteral("Slave拒绝了Recorder参数配置：%1，请检查参数是否合理。")
                            .arg(XcpMasterWrapper::errorWords(errorCode)));
        return;
    }
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        recorderMessage(QStringLiteral("启动失败"), QStringLiteral("无法找到活动项目。"));
        return;
    }
    const RecorderConfig* config = recorderConfigOf(project);
    const bool targetTriggers = config && config->triggerMode == 1 && TriggerManager::instance();
    QString problem;
    // Automatic: the target watches the chosen condition. Manual: it watches
    // none, also not one an earlier run left switched on, or it would record
    // by itself.
    const bool armed = targetTriggers ? sendRecorderTriggers(project, *config, &problem)
                                      : switchOffTargetTrigger(projectName, &problem);
    if (!armed) {
        // The start ends here, and the parameters sent for it are taken back.
        abandonRecorderStart(projectName);
        recorderMessage(QStringLiteral("启动失败"),
                        (targetTriggers ? QStringLiteral("触发条件无法下发到目标机，录制未启动。\n%1")
                                        : QStringLiteral("目标机的触发监测无法禁用，录制未启动。\n%1"))
                            .arg(problem));
        return;
    }
    if (m_recorderManager->startRecording(projectName)) {
        RecorderManager::Run run;
        AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
        run.configId = configs ? configs->activeConfigInstanceId(AcquisitionMode::Recorder) : QString();
        if (targetTriggers) {
            run.triggerId = config->triggerConfigId;
            run.conditionIds = conditionsSentToTarget();
        }
        m_recorderManager->setRun(run);
        logInfo(kTag + done::say(done::Claim::RecorderStarted, done::Heard::Confirmed, {projectName}));
        return;
    }
    const QString reason = m_recorderManager->lastError();
    abandonRecorderStart(projectName);
    recorderMessage(QStringLiteral("启动失败"), QStringLiteral("启动录制失败：%1").arg(reason));
}

// The project's conditions as the project file stores them ("triggerOperator"
// as a number, "rangeLower", "rangeUpper"), registered and sent to the target.
bool MainWindow::sendRecorderTriggers(Project* project, const RecorderConfig& config, QString* problem)
{
    TriggerManager* triggers = TriggerManager::instance();
    triggers->setProjectName(project->name());
    for (const QJsonValue& value : project->triggerConfigs()) {
        const TriggerConfigData stored = TriggerConfigData::fromJson(value.toObject());
        if (stored.id.isEmpty() || triggers->getTrigger(stored.id)) continue;
        auto* condition = new TriggerConfig(this);
        condition->setId(stored.id);
        condition->setName(stored.name);
        condition->setVariableName(stored.variableName);
        condition->setTriggerOperator(TriggerOperator(stored.triggerOperator));
        condition->setFixedThreshold(stored.fixedThreshold);
        condition->setRangeLower(stored.rangeLower);
        condition->setRangeUpper(stored.rangeUpper);
        if (!stored.thresholdExpression.isEmpty()) condition->setThresholdExpression(stored.thresholdExpression);
        condition->setUseExpression(stored.useExpression);
        triggers->addTrigger(condition);
    }
    // Exactly the choice of the configuration that starts: the chosen
    // condition, or every condition of the chosen group with the group's
    // logic; nothing an earlier start (or another project) left enabled.
    const TriggerChoice choice =
        TriggerChoices::find(project->triggerConfigs(), project->triggerGroups(), config.triggerConfigId);
    for (TriggerConfig* condition : triggers->allTriggers()) triggers->setTriggerEnabled(condition->id(), false);
    for (const QString& id : choice.conditionIds) triggers->setTriggerEnabled(id, true);
    triggers->setAllConditionsMustHold(choice.allMustHold);
    // Armed with no condition the recorder would wait for a trigger that
    // never comes, behind a dock saying it is ready: a choice deleted since
    // (or never made) is told instead.
    const QList<TriggerConfig*> registered = triggers->allTriggers();
    if (std::none_of(registered.begin(), registered.end(),
                     [&](const TriggerConfig* c) { return triggers->isTriggerEnabled(c->id()); })) {
        *problem = config.triggerConfigId.isEmpty()
                       ? QStringLiteral("触发配置未下发: 未选择触发条件，请在触发设置中选择")
                       : QStringLiteral("触发配置未下发: 所选的触发条件或条件组已不存在，请在触发设置中重新选择");
        logWarning(kTag + *problem);
        return false;
    }
    if (!triggers->sendConfigToSlave()) {
        logWarning(kTag + QStringLiteral("触发配置下发失败"));
        *problem = triggers->lastError();
        return false;
    }
    logInfo(kTag + QStringLiteral("触发配置已下发到Slave端"));
    if (!triggers->enableSlaveTrigger()) {
        logWarning(kTag + QStringLiteral("Slave端触发监测启用失败"));
        *problem = triggers->lastError();
        return false;
    }
    logInfo(kTag + QStringLiteral("Slave端触发监测已启用"));
    return true;
}

// ---- trigger, stop, buffer duration ------------------------------------------------------------

void MainWindow::onTriggerRecordingRequested(const QString& projectName)
{
    logInfo(kTag + QStringLiteral("触发录制请求: %1").arg(projectName));
    if (m_recorderManager->triggerRecording(projectName)) {
        logInfo(kTag + done::say(done::Claim::RecorderTriggered, done::Heard::Confirmed, {projectName}));
        return;
    }
    recorderMessage(QStringLiteral("触发失败"), QStringLiteral("手动触发失败：%1").arg(m_recorderManager->lastError()));
}

void MainWindow::onStopRecordingRequested(const QString& projectName)
{
    logInfo(kTag + QStringLiteral("停止录制请求: '%1'").arg(projectName));
    if (projectName.isEmpty()) {
        logError(kTag + QStringLiteral("停止录制失败：项目名为空"));
        recorderMessage(QStringLiteral("停止失败"), QStringLiteral("项目名为空，无法停止录制。请重新激活Recorder配置。"));
        return;
    }
    if (m_recorderManager->isProcessingTrigger()) {
        logInfo(kTag + QStringLiteral("正在上传数据，设置待停止标志: %1").arg(projectName));
        m_recorderManager->requestPendingStop();
        return;
    }
    if (m_recorderManager->stopRecording(projectName)) {
        // Said done only on the target's answer; a stop without the link stays on this side.
        logInfo(kTag + done::say(done::Claim::RecorderStopped,
                                 m_recorderManager->lastStopTold() ? done::Heard::Confirmed : done::Heard::NoAnswer,
                                 {projectName}));
        return;
    }
    recorderMessage(QStringLiteral("停止失败"),
                    QStringLiteral("停止录制失败：%1，请重试。").arg(m_recorderManager->lastError()));
}

void MainWindow::onRecorderBufferDurationChanged(const QString& projectName, int bufferDuration)
{
    logInfo(kTag + QStringLiteral("onRecorderBufferDurationChanged called: project=%1, duration=%2ms")
                       .arg(projectName)
                       .arg(bufferDuration));
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        logWarning(kTag + QStringLiteral("未找到项目: %1").arg(projectName));
        return;
    }
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!configs) {
        logWarning(kTag + QStringLiteral("项目没有AcquisitionConfigManager: %1").arg(projectName));
        return;
    }
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs->activeConfigInstance(AcquisitionMode::Recorder));
    if (!instance) {
        logWarning(kTag + QStringLiteral("项目没有激活的Recorder配置实例: %1").arg(projectName));
        return;
    }
    RecorderConfig* shown = m_recorderWindow->recorderConfig();
    if (shown) {
        instance->triggerMode = shown->triggerMode;
        instance->triggerCount = shown->triggerCount;
    }
    RecorderConfig* config = configs->recorderConfig();
    if (!config) {
        logWarning(kTag + QStringLiteral("项目没有Recorder配置: %1").arg(projectName));
        return;
    }
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (session && session->isRecorderRunning(projectName)) {
        logWarning(kTag + QStringLiteral("Recorder正在运行中，无法更新参数。请先停止录制。"));
        if (showsMessages())
            QMessageBox::warning(this, QStringLiteral("无法更新配置"),
                                 QStringLiteral("Recorder正在运行中，无法更新缓冲时长。\n请先停止录制，然后调整配置。"));
        m_recorderWindow->restoreBufferDurationSelection();
        return;
    }
    QString problem;
    if (!RecorderConfig::checkSampleInterval(config->sampleInterval, &problem)) {
        recorderMessage(QStringLiteral("配置错误"), problem);
        return;
    }
    const unsigned sampleRate = unsigned(1000000 / config->sampleInterval);
    const int half = bufferDuration / 2;
    instance->bufferDuration = bufferDuration;
    instance->preTriggerDuration = half;
    instance->postTriggerDuration = half;
    for (RecorderConfig* target : {config, shown}) {
        if (!target) continue;
        target->bufferDuration = bufferDuration;
        target->preTriggerDuration = half;
        target->postTriggerDuration = half;
    }
    m_recorderWindow->onConfigUpdated();
    if (!session) {
        logWarning(kTag + QStringLiteral("XCP主站未初始化"));
        return;
    }
    if (session->recorderUpdateParams(projectName, sampleRate, unsigned(bufferDuration), unsigned(half), unsigned(half)))
        // The configuration is; the target's answer is logged by the session.
        logInfo(kTag + QStringLiteral("Recorder配置已更新: sampleRate=%1Hz, duration=%2ms, pre=%3ms, post=%4ms")
                           .arg(sampleRate)
                           .arg(bufferDuration)
                           .arg(half)
                           .arg(half));
    else
        logWarning(kTag + QStringLiteral("Recorder参数更新失败: %1").arg(projectName));
}

// ---- temporary recordings ----------------------------------------------------------------------

void MainWindow::onPreviewRecorderData(const QString& projectName, const QString& dataId)
{
    logInfo(kTag + QStringLiteral("预览Recorder数据: %1, %2").arg(projectName, dataId));
    RecorderTempDataManager* temp = m_recorderManager->tempDataManager();
    if (!temp) {
        recorderMessage(QStringLiteral("预览失败"), QStringLiteral("临时数据管理器未初始化"));
        return;
    }
    XcpData* data = temp->loadTempData(dataId);
    if (!data) {
        recorderMessage(QStringLiteral("预览失败"), QStringLiteral("加载临时数据失败"));
        return;
    }
    Project* project = ProjectManager::instance()->getProject(projectName);
    if (!project) {
        delete data;
        recorderMessage(QStringLiteral("预览失败"), QStringLiteral("项目不存在"));
        return;
    }
    // "是": the preview replaces the run, which is not asked about again.
    const bool replaceRun = m_waveformWidget->hasUnsavedData() && showsMessages();
    if (replaceRun &&
        QMessageBox::question(this, QStringLiteral("未保存的数据"),
                              QStringLiteral("当前波形图上有未保存的数据，预览将替换当前数据。\n是否继续预览？"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        delete data;
        return;
    }
    if (replaceRun) m_waveformWidget->discardUnsavedRun();
    if (ProjectManager::instance()->currentProject() != project) {
        ProjectManager::instance()->setCurrentProject(projectName);
        m_projectComboBox->setCurrentText(projectName);
    }
    const QString previewId = previewIdOf(dataId);
    data->setId(previewId);
    // A recording saved into the project is shown under the name it was saved as.
    const TempDataItem* item = temp->getTempDataItem(dataId);
    if (item && item->isSaved && !item->savedFilePath.isEmpty())
        data->setName(QFileInfo(item->savedFilePath).completeBaseName());
    // The registry keeps the newest preview under this id; an earlier one the
    // view may still show lives on as the registry's child until it goes.
    data->setParent(project->dataManager());
    project->dataManager()->addData(data);
    m_waveformWidget->onLoadDataRequested(projectName, previewId, QString());
    logInfo(kTag + QStringLiteral("Recorder数据预览已加载: %1").arg(data->name()));
}

void MainWindow::onSaveRecorderData(const QString& projectName, const QString& dataId)
{
    logInfo(kTag + QStringLiteral("保存Recorder数据: %1, %2").arg(projectName, dataId));
    RecorderTempDataManager* temp = m_recorderManager->tempDataManager();
    if (!temp) {
        recorderMessage(QStringLiteral("保存失败"), QStringLiteral("临时数据管理器未初始化"));
        return;
    }
    const TempDataItem* item = temp->getTempDataItem(dataId);
    if (!item) {
        recorderMessage(QStringLiteral("保存失败"), QStringLiteral("未找到选中的临时数据"));
        return;
    }
    const QString itemName = item->name;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("保存数据到工程"));
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel(QStringLiteral("数据名称:"), &dialog));
    auto* nameEdit = new QLineEdit(itemName, &dialog);
    nameEdit->setObjectName(QStringLiteral("recorderSaveName"));
    nameRow->addWidget(nameEdit);
    layout->addLayout(nameRow);
    auto* formatRow = new QHBoxLayout();
    formatRow->addWidget(new QLabel(QStringLiteral("保存格式:"), &dialog));
    auto* format = new QComboBox(&dialog);
    format->setObjectName(QStringLiteral("recorderSaveFormat"));
    format->addItem(QStringLiteral("XCPData格式 (*.xcpdata)"), QStringLiteral("xcpdata"));
    format->addItem(QStringLiteral("MDF4格式 (*.mf4)"), QStringLiteral("mdf4"));
    formatRow->addWidget(format);
    layout->addLayout(formatRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = nameEdit->text().trimmed().isEmpty() ? itemName : nameEdit->text().trimmed();
    if (temp->saveToProject(dataId, format->currentData().toString(), name)) {
        logInfo(kTag + done::say(done::Claim::RecorderSavedToProject, done::Heard::Confirmed, {name}));
        m_recorderWindow->refreshDataList();
        return;
    }
    logError(kTag + QStringLiteral("保存数据失败: %1").arg(temp->lastError()));
    if (showsMessages())
        QMessageBox::critical(this, QStringLiteral("保存失败"), QStringLiteral("录制数据未保存到工程：%1").arg(temp->lastError()));
}

void MainWindow::onDeleteRecorderData(const QString& projectName, const QString& dataId)
{
    Q_UNUSED(projectName)
    logInfo(kTag + QStringLiteral("删除Recorder数据: %1").arg(dataId));
    RecorderTempDataManager* temp = m_recorderManager->tempDataManager();
    if (!temp) {
        recorderMessage(QStringLiteral("删除失败"), QStringLiteral("临时数据管理器未初始化"));
        return;
    }
    if (showsMessages() && QMessageBox::question(this, QStringLiteral("确认删除"),
                                                 QStringLiteral("确定要删除选中的录制数据吗？"),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (temp->deleteTempData(dataId)) {
        logInfo(kTag + QStringLiteral("Recorder数据已删除: %1").arg(dataId));
        m_recorderWindow->refreshDataList();
        return;
    }
    recorderMessage(QStringLiteral("删除失败"), QStringLiteral("删除录制数据失败：%1").arg(temp->lastError()));
}

// The preview of a deleted recording leaves the project's data sets, so that
// nothing writes it back into the recorder's folder, and the view showing it.
void MainWindow::onRecordingDeleted(const QString& projectName, const QString& dataId)
{
    Project* project = ProjectManager::instance()->getProject(projectName);
    const QString previewId = previewIdOf(dataId);
    if (!project || !project->dataManager()->getData(previewId)) return;
    const bool shown = m_waveformWidget->getCurrentMainDataId() == previewId;
    DataService::instance()->deleteData(project, previewId);
    if (shown) m_waveformWidget->clearAllWaveformData();
    logInfo(kTag + QStringLiteral("已删除录制的预览数据: %1").arg(dataId));
}

void MainWindow::onDeleteRecorderDataList(const QString& projectName, const QStringList& dataIds)
{
    Q_UNUSED(projectName)
    logInfo(kTag + QStringLiteral("批量删除Recorder数据: %1 条").arg(dataIds.size()));
    RecorderTempDataManager* temp = m_recorderManager ? m_recorderManager->tempDataManager() : nullptr;
    if (!temp) {
        recorderMessage(QStringLiteral("删除失败"), QStringLiteral("临时数据管理器未初始化"));
        return;
    }
    if (dataIds.isEmpty()) return;
    if (showsMessages() &&
        QMessageBox::question(this, QStringLiteral("确认批量删除"),
                              QStringLiteral("确定要删除选中的 %1 条录制数据吗？\n(未保存的数据将被永久删除，无法恢复)")
                                  .arg(dataIds.size()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    int succeeded = 0;
    int failed = 0;
    for (const QString& id : dataIds) {
        if (temp->deleteTempData(id)) {
            ++succeeded;
        } else {
            ++failed;
            logWarning(kTag + QStringLiteral("批量删除中失败: %1").arg(id));
        }
    }
    const QString said = done::say(done::Claim::RecordingsDeleted, failed > 0 ? done::Heard::Refused : done::Heard::Confirmed,
                                   {QString::number(succeeded), QString::number(failed), temp->lastError()});
    logInfo(kTag + said);
    m_recorderWindow->refreshDataList();
    if (failed > 0) recorderMessage(QStringLiteral("部分删除失败"), said);
}
