/*
 * Widget that drives a recorder from the user's side: it shows the state, configuration, buffer
 * progress and temporary recordings of one project, and turns clicks into signals that carry the
 * project's name. Start, Stop and Trigger leave the state alone; it moves when setState or one of
 * the notification slots at the end is called, and setState then repaints the label and buttons.
 * The configuration, project and recording manager are handed in from outside, each may be null,
 * and the configuration is edited in place. Recordings are listed from the manager, whose signals
 * rebuild the table, and clearing them all goes straight to the manager after a question. A buffer
 * duration changed during a recording is marked pending until the configuration is reported
 * updated or the next recording starts.
 */
#include "recorder/RecorderWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "acquisition/TriggerChoice.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "recorder/RecorderDataReceiver.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderTriggerDialog.h"
#include "theme/ThemeManager.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <set>

namespace {

const QString kTag = QStringLiteral("[RecorderWindow] ");
// The placeholder takes the colour of the current state, filled in by updateUI.
const QString kStateStyle = QStringLiteral("font-weight: bold; font-size: 14px; color: %1;");

const char* boolText(bool value) { return value ? "true" : "false"; }

} // namespace

RecorderWindow::RecorderWindow(QWidget* parent) : QWidget(parent)
{
    // Registering the type lets the arguments of stateChanged travel through queued connections.
    qRegisterMetaType<RecorderState>("RecorderState");
    // The widgets must exist before anything is connected to them or painted by updateUI.
    setupUI();
    setupConnections();
    updateUI();
    // setProjectName and setRecorderConfig use the receiver without a null check, so it has to be
    // created here and not on demand.
    m_dataReceiver = new RecorderDataReceiver(this);
    connect(m_dataReceiver, &RecorderDataReceiver::dataReceived, this, &RecorderWindow::onDataReceived);
    connect(m_dataReceiver, &RecorderDataReceiver::bufferFull, this, &RecorderWindow::onBufferFull);
    // The trigger line's grey is chosen for the theme's ground.
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &RecorderWindow::updateConfigInfo);
}

RecorderWindow::~RecorderWindow() = default;

// A configuration without variables counts as none: there would be nothing to record, so Start
// stays disabled and the name is shown in grey.
bool RecorderWindow::hasConfig() const { return m_recorderConfig && !m_recorderConfig->variables.isEmpty(); }

// ---- binding -------------------------------------------------------------------

void RecorderWindow::setProjectName(const QString& name)
{
    // What the target reported of another project's recorder is not this one's.
    if (name != m_projectName) {
        // An actual interval of 0 hides the interval label, and an empty message hides the error
        // label. This runs before m_projectName is replaced, since the comparison needs the old
        // name.
        showSampleInterval(0, 0);
        showError(QString());
    }
    m_projectName = name;
    m_dataReceiver->setProject(name);
}

void RecorderWindow::setConfigName(const QString& name)
{
    m_configName = name;
    updateConfigInfo();
}

void RecorderWindow::setProject(Project* project)
{
    if (project == m_project) return;
    m_project = project;
    if (m_project && m_tempDataManager) refreshDataList();
}

void RecorderWindow::setTempDataManager(RecorderTempDataManager* manager)
{
    // Setting the same manager again must not connect its signals a second time. Setting null
    // again still goes on while the table holds rows, so that leftovers are removed.
    if (manager == m_tempDataManager && (manager || m_table->rowCount() == 0)) return;
    // Without this the former manager would go on refreshing the table and reporting its deletions
    // under this project's name.
    if (m_tempDataManager) disconnect(m_tempDataManager, nullptr, this, nullptr);
    m_tempDataManager = manager;
    if (!manager) {
        // The recordings of a manager that goes are no longer offered.
        refreshDataList();
        return;
    }
    connect(manager, &RecorderTempDataManager::tempDataCreated, this, &RecorderWindow::refreshDataList);
    connect(manager, &RecorderTempDataManager::tempDataSaved, this, &RecorderWindow::refreshDataList);
    connect(manager, &RecorderTempDataManager::tempDataDeleted, this, &RecorderWindow::refreshDataList);
    // The name is read when the signal arrives, so a deletion is reported under the project set at
    // that moment. The refresh was connected first and therefore runs before this.
    connect(manager, &RecorderTempDataManager::tempDataDeleted, this,
            [this](const QString& id) { emit recordingDeleted(m_projectName, id); });
    connect(manager, &RecorderTempDataManager::tempDataListChanged, this, &RecorderWindow::refreshDataList);
    // A manager that arrives after the configuration gets it here; setRecorderConfig covers the
    // opposite order.
    manager->setRecorderConfig(m_recorderConfig);
    refreshDataList();
}

// Makes the selector show the configuration's duration. A change made here is
// the program's, not the user's: it must not rewrite the pre- and post-trigger
// windows or send anything, so the selector's signals are blocked.
void RecorderWindow::selectBufferEntry()
{
    if (!m_recorderConfig) return;
    const int index = m_bufferCombo->findData(m_recorderConfig->bufferDuration);
    // A duration the selector does not offer gives -1 and leaves the selection as it was; the
    // configuration keeps its value either way.
    if (index < 0 || index == m_bufferCombo->currentIndex()) return;
    const QSignalBlocker blocker(m_bufferCombo);
    m_bufferCombo->setCurrentIndex(index);
}

// Keeps the pointer, not a copy: changes made in this window go into the caller's object. Null is
// accepted and makes the panel show that nothing is configured.
void RecorderWindow::setRecorderConfig(RecorderConfig* config)
{
    m_recorderConfig = config;
    updateConfigInfo();
    // Start only with a configuration to record.
    if (m_state == RecorderState::Idle) m_startButton->setEnabled(hasConfig());
    if (config) {
        selectBufferEntry();
        m_activeDurationLabel->setText(QStringLiteral("%1ms").arg(config->bufferDuration));
    }
    m_dataReceiver->setRecorderConfig(config);
    // Both the receiver and the manager must work on the same configuration as the window, so they
    // are told of a change, null included.
    if (m_tempDataManager) m_tempDataManager->setRecorderConfig(config);
}

// The condition's text is looked up by its id on each update, so a trigger that was renamed or
// removed shows correctly after this call.
void RecorderWindow::onTriggersChanged() { updateConfigInfo(); }

void RecorderWindow::onConfigUpdated()
{
    Logger::logInfo(kTag + QStringLiteral("配置已更新，同步UI显示"));
    if (!m_recorderConfig) return;
    // Remembered so that the log reports a synchronisation only when the selector really moved.
    const int before = m_bufferCombo->currentIndex();
    selectBufferEntry();
    if (m_bufferCombo->currentIndex() != before)
        Logger::logInfo(kTag + QStringLiteral("下拉框已同步为: %1ms").arg(m_recorderConfig->bufferDuration));
    updateConfigInfo();
    // updateConfigInfo has just written the duration without the pending mark; clearing the flag
    // first lets the next call set the matching colour as well.
    m_configPending = false;
    updateConfigPendingStatus();
    // During a recording the active duration stays the one the recording was started with.
    if (m_state == RecorderState::Idle) updateActiveConfigDisplay();
}

// Puts the selector back on the duration held by the configuration. Its signals are blocked,
// because otherwise onBufferDurationChanged would take the change for the user's and halve the
// value into new trigger windows.
void RecorderWindow::restoreBufferDurationSelection()
{
    if (!m_recorderConfig || !m_bufferCombo) return;
    const int index = m_bufferCombo->findData(m_recorderConfig->bufferDuration);
    if (index < 0) return;
    {
        const QSignalBlocker blocker(m_bufferCombo);
        m_bufferCombo->setCurrentIndex(index);
    }
    Logger::logDebug(kTag + QStringLiteral("恢复缓冲时长选择: %1ms").arg(m_recorderConfig->bufferDuration));
}

// ---- what the panel shows ------------------------------------------------------------

void RecorderWindow::setState(RecorderState state)
{
    // Repeating the current state does nothing, so stateChanged stands for a real transition.
    // Callers that need the progress or trigger mark reset must do that themselves.
    if (state == m_state) return;
    const RecorderState old = m_state;
    // Set before the updates below, which read m_state and not the argument.
    m_state = state;
    Logger::logInfo(kTag + QStringLiteral("状态转换: %1 -> %2").arg(int(old)).arg(int(state)));
    updateUI();
    updateButtonStates();
    // A stopped recorder holds no buffer and no trigger of its own.
    if (state == RecorderState::Idle) {
        updateBufferProgress(0);
        updateTriggerStatus(false);
    }
    // Emitted last, so receivers find the panel already showing the new state.
    emit stateChanged(old, state);
}

void RecorderWindow::updateUI()
{
    struct Look {
        const char* text;
        const char* color;
    };
    static const Look looks[] = {{"未准备", "gray"},
                                 {"准备就绪，等待触发", "#2196F3"},
                                 {"已触发，冻结中", "orange"},
                                 {"上传数据中", "blue"},
                                 {"", "green"}};
    // The row is picked by the state's number, so the rows must keep the order of the enum.
    // Numbers outside 0 to 4 are clamped: 7 would take the last row. That row's text is empty
    // because Complete gets its wording from done::say below.
    const Look& look = looks[qBound(0, int(m_state), 4)];
    // Complete: the capture is kept as a temporary recording (on disk).
    m_stateLabel->setText(m_state == RecorderState::Complete ? done::say(done::Claim::RecorderCaptureComplete, done::Heard::Confirmed)
                                                             : tr(look.text));
    m_stateLabel->setStyleSheet(kStateStyle.arg(QString::fromLatin1(look.color)));
}

// Derives the buttons and the selector from the state and the configuration alone. Start needs
// Idle and something to record, Stop any other state, and the duration can be picked only while
// idle.
void RecorderWindow::updateButtonStates()
{
    Logger::logDebug(kTag + QStringLiteral("updateButtonStates: state=%1, hasConfig=%2, stopButtonBefore=%3")
                                .arg(int(m_state))
                                .arg(hasConfig() ? 1 : 0)
                                .arg(boolText(m_stopButton->isEnabled())));
    const bool idle = m_state == RecorderState::Idle;
    m_startButton->setEnabled(idle && hasConfig());
    m_stopButton->setEnabled(!idle);
    // A finished capture may be followed by another trigger without a new start, provided there is
    // still something to record.
    m_triggerButton->setEnabled(m_state == RecorderState::WaitingTrigger ||
                                (m_state == RecorderState::Complete && hasConfig()));
    m_bufferCombo->setEnabled(idle);
    if (m_state == RecorderState::Triggered) Logger::logDebug(kTag + QStringLiteral("Frozen状态: 停止按钮已启用"));
    Logger::logDebug(kTag + QStringLiteral("updateButtonStates: stopButton=%1, triggerButton=%2")
                                .arg(boolText(m_stopButton->isEnabled()), boolText(m_triggerButton->isEnabled())));
    // repaint draws at once instead of waiting for the event loop, so the change is visible even
    // if the caller keeps the thread busy.
    m_stopButton->repaint();
    m_startButton->repaint();
    m_triggerButton->repaint();
}

void RecorderWindow::updateConfigInfo()
{
    m_configNameLabel->setText(m_configName.isEmpty() ? tr("未选择配置") : m_configName);
    m_configNameLabel->setStyleSheet(hasConfig() ? QStringLiteral("font-weight: bold; color: #2196F3;")
                                                 : QStringLiteral("font-weight: bold; color: #999999;"));
    if (m_recorderConfig) {
        QString text = tr("手动触发");
        // Mode 0 is manual and any other value automatic. A missing id, a missing project or an id
        // that is no longer found all leave the text saying that no condition is chosen.
        if (m_recorderConfig->triggerMode != 0) {
            QString condition = tr("未选择条件");
            if (!m_recorderConfig->triggerConfigId.isEmpty() && m_project) {
                const TriggerChoice choice = TriggerChoices::find(
                    m_project->triggerConfigs(), m_project->triggerGroups(), m_recorderConfig->triggerConfigId);
                if (choice.isValid()) condition = choice.displayText();
            }
            text = tr("自动触发: %1").arg(condition);
            // A count of 3 adds \"(3次)\"; 0 or less adds nothing.
            if (m_recorderConfig->triggerCount > 0) text += tr(" (%1次)").arg(m_recorderConfig->triggerCount);
        }
        m_triggerModeLabel->setText(text);
        m_triggerModeLabel->setStyleSheet(
            QStringLiteral("color: %1;").arg(ThemeManager::instance()->readableInk(QColor(0x66, 0x66, 0x66)).name()));
        m_bufferLabel->setText(tr("缓冲时长: %1ms").arg(m_recorderConfig->bufferDuration));
    } else {
        m_triggerModeLabel->setText(tr("未配置"));
        m_triggerModeLabel->setStyleSheet(QStringLiteral("color: #999;"));
    }
    const int count = m_recorderConfig ? m_recorderConfig->variables.size() : 0;
    m_variableCountLabel->setText(tr("变量列表(%1个):").arg(count));
    m_variableList->clear();
    // Covers both a missing configuration and one without variables, so the loop below can use the
    // pointer unchecked.
    if (count == 0) {
        m_variableList->addItem(tr("未配置变量"));
        return;
    }
    for (const RecorderVariable& variable : m_recorderConfig->variables) m_variableList->addItem(variable.name);
}

// Shows whether the chosen duration is in force yet. It rewrites the text as well as the colour,
// so it has to follow updateConfigInfo, which writes the text without the pending mark.
void RecorderWindow::updateConfigPendingStatus()
{
    if (!m_recorderConfig) return;
    if (m_configPending) {
        m_bufferLabel->setText(tr("缓冲时长: %1ms (待激活)").arg(m_recorderConfig->bufferDuration));
        m_bufferLabel->setStyleSheet(QStringLiteral("color: #FF9800; font-style: italic;"));
    } else {
        m_bufferLabel->setText(tr("缓冲时长: %1ms").arg(m_recorderConfig->bufferDuration));
        m_bufferLabel->setStyleSheet(QStringLiteral("color: #666;"));
    }
}

// Away from Idle it shows the duration the recording was started with, in green; while idle, the
// one the configuration holds, or 100 ms without a configuration, the same fallback
// onRecordingStarted uses.
void RecorderWindow::updateActiveConfigDisplay()
{
    if (m_state != RecorderState::Idle) {
        m_activeDurationLabel->setText(QStringLiteral("%1ms").arg(m_activeBufferDuration));
        m_activeDurationLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: #4CAF50;"));
        return;
    }
    m_activeDurationLabel->setText(QStringLiteral("%1ms").arg(m_recorderConfig ? m_recorderConfig->bufferDuration : 100));
    m_activeDurationLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: #666;"));
}

void RecorderWindow::updateBufferProgress(int percent) { m_progressBar->setValue(percent); }

void RecorderWindow::updateTriggerStatus(bool triggered)
{
    m_triggerStatusLabel->setText(triggered ? tr("已触发") : tr("未触发"));
    m_triggerStatusLabel->setStyleSheet(triggered ? QStringLiteral("color: green; font-weight: bold;") : QString());
}

// An empty message clears the error and gives its space back to the layout.
void RecorderWindow::showError(const QString& message)
{
    m_errorLabel->setText(message);
    m_errorLabel->setVisible(!message.isEmpty());
}

void RecorderWindow::showSampleInterval(int actualUs, int configuredUs)
{
    // An actual interval of 0 or less means there is none to show.
    if (actualUs <= 0) {
        m_intervalLabel->clear();
        m_intervalLabel->setVisible(false);
        return;
    }
    // A configured value of 0 or less is not compared. With 200 actual and 100 configured the
    // label names both and is highlighted; with 200 and 0 it shows 200 alone.
    const bool differs = configuredUs > 0 && configuredUs != actualUs;
    m_intervalLabel->setText(differs ? tr("采样间隔: %1μs (配置 %2μs)").arg(actualUs).arg(configuredUs)
                                     : tr("采样间隔: %1μs").arg(actualUs));
    m_intervalLabel->setStyleSheet(differs ? QStringLiteral("font-weight: bold; color: #E65100;") : QString());
    m_intervalLabel->setToolTip(differs ? tr("目标机不支持配置的采样间隔 %1μs，实际按 %2μs 采样").arg(configuredUs).arg(actualUs)
                                        : QString());
    m_intervalLabel->setVisible(true);
}

// ---- user requests ---------------------------------------------------------------------

void RecorderWindow::onBufferDurationChanged(int)
{
    Logger::logInfo(kTag + QStringLiteral("onBufferDurationChanged called"));
    if (!m_recorderConfig) {
        Logger::logWarning(kTag + QStringLiteral("m_recorderConfig is null, returning"));
        return;
    }
    // The duration is the entry's data, not its visible text; selectBufferEntry searches by the
    // same data.
    const int value = m_bufferCombo->currentData().toInt();
    Logger::logInfo(kTag + QStringLiteral("新缓冲时长: %1ms").arg(value));
    m_recorderConfig->bufferDuration = value;
    // The trigger sits in the middle of the buffer: 1000 ms gives 500 before and 500 after. The
    // division is in integers, so 125 would give 62 on both sides.
    m_recorderConfig->preTriggerDuration = value / 2;
    m_recorderConfig->postTriggerDuration = value / 2;
    Logger::logInfo(kTag + QStringLiteral("预触发时长: %1ms, 后触发时长: %2ms").arg(value / 2).arg(value / 2));
    Logger::logInfo(kTag + QStringLiteral("当前状态: %1").arg(int(m_state)));
    // The configuration already holds the new value here; what waits during a recording is the
    // signal, which onStartButtonClicked sends later.
    if (m_state != RecorderState::Idle) {
        m_configPending = true;
        updateConfigPendingStatus();
        Logger::logInfo(kTag + QStringLiteral("缓冲时长配置已修改: %1ms - 待激活（下次启动时生效）").arg(value));
        return;
    }
    Logger::logInfo(kTag + QStringLiteral("状态为Idle，发送bufferDurationChanged信号"));
    emit bufferDurationChanged(m_projectName, value);
    Logger::logInfo(kTag + QStringLiteral("缓冲时长已更新: %1ms").arg(value));
}

void RecorderWindow::onStartButtonClicked()
{
    Logger::logInfo(kTag + QStringLiteral("onStartButtonClicked: 启动录制按钮被点击"));
    updateBufferProgress(0);
    updateTriggerStatus(false);
    // The postponed duration is announced before the start request, so receivers have it when they
    // begin. The flag is left set; onRecordingStarted or onConfigUpdated clears it.
    if (m_state == RecorderState::Idle && m_configPending && m_recorderConfig) {
        emit bufferDurationChanged(m_projectName, m_recorderConfig->bufferDuration);
        Logger::logInfo(kTag + QStringLiteral("激活待生效配置: 缓冲时长 %1ms").arg(m_recorderConfig->bufferDuration));
    }
    emit startRecordingRequested(m_projectName);
}

// Only asks for the stop. The panel keeps its state until onRecordingStopped or setState reports
// the result.
void RecorderWindow::onStopButtonClicked()
{
    Logger::logInfo(kTag + QStringLiteral("onStopButtonClicked: 停止录制按钮被点击"));
    emit stopRecordingRequested(m_projectName);
}

void RecorderWindow::onTriggerButtonClicked()
{
    Logger::logInfo(kTag + QStringLiteral("onTriggerButtonClicked: 手动触发按钮被点击"));
    // Clears what an earlier capture left on display, since after Complete a new trigger can
    // follow without passing through Idle.
    updateBufferProgress(0);
    updateTriggerStatus(false);
    emit triggerRecordingRequested(m_projectName);
}

void RecorderWindow::onTriggerConfigButtonClicked()
{
    Logger::logInfo(kTag + QStringLiteral("onTriggerConfigButtonClicked: 触发设置按钮被点击"));
    if (!m_recorderConfig) {
        QMessageBox::warning(this, tr("错误"), tr("请先选择Recorder配置"));
        return;
    }
    if (!m_project) {
        QMessageBox::warning(this, tr("错误"), tr("项目未设置"));
        return;
    }
    // The dialog starts from the active configuration's own settings, and
    // what it sets is that configuration's: another one keeps its choice.
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(m_project);
    // When the window shows a configuration other than the manager's active one, the pointer is
    // dropped and the copy below is skipped.
    if (configs && configs->recorderConfig() != m_recorderConfig) configs = nullptr;
    RecorderTriggerDialog dialog(m_recorderConfig, m_project, this);
    // Cancelling ends here, with nothing copied and nothing saved.
    if (dialog.exec() != QDialog::Accepted) return;
    if (configs) {
        // The cast gives null if there is no active instance or it is of another kind; the
        // dialog's settings then remain in m_recorderConfig alone.
        if (auto* instance = qobject_cast<RecorderConfigInstance*>(configs->activeConfigInstance(AcquisitionMode::Recorder))) {
            instance->triggerMode = m_recorderConfig->triggerMode;
            instance->triggerCount = m_recorderConfig->triggerCount;
            instance->triggerConfigId = m_recorderConfig->triggerConfigId;
            instance->preTriggerDuration = m_recorderConfig->preTriggerDuration;
            instance->postTriggerDuration = m_recorderConfig->postTriggerDuration;
        }
    }
    updateConfigInfo();
    // Saved after the copy, so the instance already holds the new settings.
    m_project->saveAllData();
    Logger::logInfo(kTag + QStringLiteral("触发配置已更新: 模式=%1, 条件ID=%2")
                               .arg(m_recorderConfig->triggerMode != 0 ? QStringLiteral("自动") : QStringLiteral("手动"),
                                    m_recorderConfig->triggerConfigId));
}

// ---- the table of temporary recordings ----------------------------------------------------

void RecorderWindow::refreshDataList()
{
    if (!m_table) return;
    // The table is rebuilt from nothing on each call, which also drops the selection.
    m_table->setRowCount(0);
    // Without a manager the list is empty, and the same path then clears the table, shows a count
    // of 0 and disables Clear.
    const QList<TempDataItem> items = m_tempDataManager ? m_tempDataManager->getTempDataList() : QList<TempDataItem>();
    for (int i = 0; i < items.size(); ++i) {
        const TempDataItem& item = items[i];
        m_table->insertRow(i);
        // Below one second the value stays in milliseconds: 850 gives \"850ms\", 1500 gives
        // \"1.50s\".
        const QString duration = item.durationMs < 1000 ? QStringLiteral("%1ms").arg(item.durationMs)
                                                        : QStringLiteral("%1s").arg(item.durationMs / 1000.0, 0, 'f', 2);
        QString status = done::say(done::Claim::RecordingStatus, item.isSaved ? done::Heard::Confirmed : done::Heard::Refused);
        if (!item.isComplete) status += tr(" (不完整)");
        // The texts must stand in the order of the columns and number at least ColumnCount, as the
        // loop indexes them by column.
        const QStringList cells{QString::number(i + 1), item.recordTime.toString(QStringLiteral("HH:mm:ss")),
                                QString::number(item.variableCount), duration, status};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* cell = new QTableWidgetItem(cells[column]);
            cell->setTextAlignment(Qt::AlignCenter);
            // The recording's id travels with this one cell, and the selection, preview and delete
            // code reads it back from there. The visible number is just the row's position.
            if (column == ColIndex) cell->setData(Qt::UserRole, item.id);
            m_table->setItem(i, column, cell);
        }
    }
    m_recordCountLabel->setText(tr("共 %1 条记录").arg(items.size()));
    // The new rows are unselected, so this turns the row buttons off.
    updateRowButtons();
    m_clearButton->setEnabled(!items.isEmpty());
    Logger::logDebug(kTag + QStringLiteral("数据列表已刷新"));
}

// The row buttons work on the selected rows: they are enabled exactly while
// a row is selected, so none of them is a click that does nothing.
void RecorderWindow::updateRowButtons()
{
    const bool selected = m_table && !m_table->selectedItems().isEmpty();
    for (QPushButton* button : {m_saveButton, m_deleteButton, m_previewButton}) button->setEnabled(selected);
}

// Returns the id of the current row, which need not be selected; emitForSelection checks that. The
// result is empty when there is no current row.
QString RecorderWindow::getSelectedDataId() const
{
    if (!m_table || m_table->currentRow() < 0) return QString();
    const QTableWidgetItem* cell = m_table->item(m_table->currentRow(), ColIndex);
    return cell ? cell->data(Qt::UserRole).toString() : QString();
}

QStringList RecorderWindow::getSelectedDataIds() const
{
    // Selected cells are reported one by one, so a row can occur several times. The set keeps it
    // once and sorts: rows 4 and 1 give the ids of 1, then 4.
    std::set<int> rows;
    for (const QTableWidgetItem* cell : m_table->selectedItems()) rows.insert(cell->row());
    QStringList ids;
    for (int row : rows) {
        const QTableWidgetItem* cell = m_table->item(row, ColIndex);
        const QString id = cell ? cell->data(Qt::UserRole).toString() : QString();
        if (!id.isEmpty()) ids << id;
    }
    return ids;
}

// Saving handles a single recording and tells the user when there is none to save; deleting takes
// the whole selection and does nothing when it is empty. Both are requests, and the table changes
// once the manager reports back.
void RecorderWindow::emitForSelection(bool save)
{
    if (save) {
        // The current row when it is selected, else the first selected row.
        QString id = getSelectedDataId();
        const QStringList selected = getSelectedDataIds();
        // value(0) gives an empty string for an empty list, which leads to the message below.
        if (!selected.contains(id)) id = selected.value(0);
        if (id.isEmpty()) {
            QMessageBox::information(this, tr("保存"), tr("请先在列表中选择要保存的录制"));
            return;
        }
        emit saveDataRequested(m_projectName, id);
        return;
    }
    const QStringList ids = getSelectedDataIds();
    // One recording and several have separate signals, so a receiver of deletions has to handle
    // both.
    if (ids.size() == 1) emit deleteDataRequested(m_projectName, ids.first());
    else if (ids.size() > 1) emit deleteDataListRequested(m_projectName, ids);
}

void RecorderWindow::emitPreviewForRow(int row)
{
    // A negative row means no row, as with currentRow on an empty table.
    if (row < 0) return;
    const QTableWidgetItem* cell = m_table->item(row, ColIndex);
    if (cell) emit previewDataRequested(m_projectName, cell->data(Qt::UserRole).toString());
}

void RecorderWindow::onContextMenuRequested(const QPoint& point)
{
    const int row = m_table->rowAt(point.y());
    // A click below the last row opens no menu.
    if (row < 0) return;
    bool selected = false;
    for (const QTableWidgetItem* cell : m_table->selectedItems()) selected = selected || cell->row() == row;
    // A row outside the selection is selected first, so the menu acts on what was clicked. A click
    // inside a selection leaves it whole, which keeps deleting several rows possible.
    if (!selected) m_table->selectRow(row);
    // The point is relative to the viewport, not the table with its headers, and must be mapped
    // from there.
    m_contextMenu->popup(m_table->viewport()->mapToGlobal(point));
}

// Clearing removes saved and unsaved recordings alike, so it is asked first,
// with what it will do to each.
void RecorderWindow::onClearAllClicked()
{
    if (!m_tempDataManager) return;
    // A list of its own, taken before the question: the deletions below change the manager's list
    // and refresh the table while this one is being walked.
    const QList<TempDataItem> items = m_tempDataManager->getTempDataList();
    if (items.isEmpty()) return;
    int saved = 0;
    for (const TempDataItem& item : items) saved += item.isSaved ? 1 : 0;
    // With 5 recordings of which 2 are saved, 3 are unsaved and the mixed question is asked. The
    // last branch is reached only when all of them are saved.
    const int unsaved = items.size() - saved;
    QString question;
    if (unsaved > 0 && saved > 0)
        question = tr("确定要清空列表中的所有 %1 条数据吗?\n\n其中:\n- %2 条未保存数据将被永久删除\n- %3 条已保存数据仅从列表移除(工程中的数据不会被删除)")
                       .arg(items.size())
                       .arg(unsaved)
                       .arg(saved);
    else if (unsaved > 0)
        question = tr("确定要清空所有 %1 条未保存的临时数据吗?\n(未保存的数据将被永久删除，无法恢复)").arg(unsaved);
    else
        question = tr("确定要清空列表中的所有 %1 条已保存数据吗?\n(工程中的数据不会被删除，仅从此列表中移除)").arg(saved);
    // No is the default, and closing the box also counts as a refusal.
    if (QMessageBox::question(this, tr("确认清空"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    for (const TempDataItem& item : items) m_tempDataManager->deleteTempData(item.id);
    refreshDataList();
}

// ---- notifications of a driver that reports events one by one -------------------------------

void RecorderWindow::onRecordingStarted()
{
    // Fixed before the state changes, so that later edits to the configuration do not alter the
    // duration shown for the running recording.
    m_activeBufferDuration = m_recorderConfig ? m_recorderConfig->bufferDuration : 100;
    m_configPending = false;
    updateConfigPendingStatus();
    setState(RecorderState::WaitingTrigger);
    // setState resets these two only on entering Idle, so a start has to do it here.
    updateBufferProgress(0);
    updateTriggerStatus(false);
    // Must come after setState, because it chooses its text by m_state.
    updateActiveConfigDisplay();
    Logger::logInfo(kTag + QStringLiteral("录制已启动，缓冲时长: %1ms").arg(m_activeBufferDuration));
}

void RecorderWindow::onRecordingStopped()
{
    setState(RecorderState::Idle);
    // Repeated although entering Idle resets them too: if the state was already Idle, setState
    // returns early and leaves them untouched.
    updateBufferProgress(0);
    updateTriggerStatus(false);
    updateActiveConfigDisplay();
}

void RecorderWindow::onRecordingTriggered()
{
    Logger::logInfo(kTag + QStringLiteral("onRecordingTriggered: 即将设置Frozen状态"));
    setState(RecorderState::Triggered);
    updateTriggerStatus(true);
    Logger::logInfo(kTag + QStringLiteral("onRecordingTriggered: 强制更新按钮状态, stopButtonEnabled=%1")
                               .arg(boolText(m_stopButton->isEnabled())));
    // Stop must be usable in this state even when setState returned early because the state was
    // already Triggered.
    m_stopButton->setEnabled(true);
    m_stopButton->update();
    Logger::logInfo(kTag + QStringLiteral("onRecordingTriggered: 强制更新后, stopButtonEnabled=%1")
                               .arg(boolText(m_stopButton->isEnabled())));
}

void RecorderWindow::onDataUploadProgress(int percent)
{
    // The first report enters Uploading; later ones leave the state as it is and just move the
    // bar.
    setState(RecorderState::Uploading);
    updateBufferProgress(percent);
}

void RecorderWindow::onDataUploadCompleted()
{
    updateBufferProgress(0);
    updateTriggerStatus(false);
    // The recorder goes back to waiting, not to Idle, so the next trigger is taken without a new
    // start. The trigger mark is cleared above because setState does so only for Idle.
    setState(RecorderState::WaitingTrigger);
    Logger::logInfo(kTag + QStringLiteral("数据上传已结束，返回等待触发状态"));
}

// The samples are not shown in this window, so the signal has no effect here.
void RecorderWindow::onDataReceived(const QString&, qint64, double) {}

// A full buffer does not change the state; a trigger or upload notification does.
void RecorderWindow::onBufferFull() { Logger::logInfo(kTag + QStringLiteral("Buffer full, waiting for trigger or upload")); }
