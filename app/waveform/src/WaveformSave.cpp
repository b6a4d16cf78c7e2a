// Saving from the waveform view: the main view as a new data set of the
// current project, the detail window's window as an annotation segment of the
// shown data set, the bound analysis configuration back into its file, and
// the question that guards unsaved live data.
#include "waveform/WaveformWidget.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/ProjectBinding.h"
#include "data/AnalysisConfig.h"
#include "data/DataService.h"
#include "data/WindowSamples.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/SaveDataDialog.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/IDetailView.h"
#include "waveform/IMultiVarSelection.h"
#include "watch/WatchWindow.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace {

// Runs `call` and returns what it gave, with the last error the data service
// told meanwhile in `reason` (a save's failure in the user's words).
template <typename Call>
auto noteDataServiceError(QObject* receiver, QString& reason, Call call)
{
    const QMetaObject::Connection told = QObject::connect(DataService::instance(), &DataService::errorOccurred,
                                                          receiver, [&reason](const QString& message) { reason = message; });
    const auto result = call();
    QObject::disconnect(told);
    return result;
}

// Units by variable key and the reference to the active acquisition
// configuration of the project's current mode, stored with a saved data set.
template <class Instance>
void takeUnits(const AcquisitionConfigInstance* active, QMap<QString, QString>& units)
{
    if (const auto* instance = qobject_cast<const Instance*>(active)) {
        for (const auto& variable : instance->variables) {
            const QString key = variable.key();
            if (!key.isEmpty() && !variable.unit.isEmpty()) units.insert(key, variable.unit);
        }
    }
}

TWaveformSaveContext acquisitionContext(Project* project)
{
    TWaveformSaveContext context;
    AcquisitionConfigManager* manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!manager) return context;
    const AcquisitionMode mode = project->currentAcquisitionMode();
    const AcquisitionConfigInstance* active = manager->activeConfigInstance(mode);
    if (!active) return context;
    switch (mode) {
    case AcquisitionMode::Scope:
        takeUnits<ScopeConfigInstance>(active, context.units);
        break;
    case AcquisitionMode::Recorder:
        takeUnits<RecorderConfigInstance>(active, context.units);
        break;
    case AcquisitionMode::PoweronRecorder:
        takeUnits<PoweronRecorderConfigInstance>(active, context.units);
        break;
    default:
        break;
    }
    const QString type = mode == AcquisitionMode::Scope      ? QStringLiteral("ScopeConfig")
                         : mode == AcquisitionMode::Recorder ? QStringLiteral("RecorderConfig")
                                                             : QStringLiteral("PoweronRecorderConfig");
    context.configReference = QJsonObject{{QStringLiteral("configId"), active->id},
                                          {QStringLiteral("configType"), type},
                                          {QStringLiteral("configName"), active->name},
                                          {QStringLiteral("matchRate"), 1.0}};
    return context;
}

} // namespace

bool WaveformWidget::hasUnsavedData() const
{
    if (!m_isDaqData || m_dataSaved) return false;
    for (const auto& channel : m_channels)
        if (!channel->samples.isEmpty()) return true;
    return false;
}

bool WaveformWidget::checkAndHandleUnsavedDaqData()
{
    // Asked again after a save of part of the run: the rest is still unsaved.
    while (hasUnsavedData()) {
        // Without a user the data are saved under a generated name; only a
        // save that really happened lets the caller drop them.
        if (m_autoMode) return saveMainWaveform() == SaveDone && !hasUnsavedData();
        const auto answer = QMessageBox::question(this, QStringLiteral("保存数据"),
                                                  QStringLiteral("当前主波形视图的DAQ数据未保存，是否保存？"),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                                  QMessageBox::Save);
        switch (answer) {
        case QMessageBox::Discard:
            discardUnsavedRun();
            return true;
        case QMessageBox::Save:
            if (!saveAnswered()) return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Discarded means gone: the view no longer shows the run, the panels that
// read it (the variable table's readings, the channel statistics) let it go
// too, and a new one starts at 0.
void WaveformWidget::discardUnsavedRun()
{
    if (!hasUnsavedData()) return;
    clearLiveRun();
    shownDataChanged();
    Logger::logInfo(QStringLiteral("[WaveformWidget] 未保存的DAQ数据已丢弃"));
}

// "保存" to the question, and 保存数据: a save that fails is told at once
// with its reason, and the samples stay (so does whatever asked).
bool WaveformWidget::saveAnswered()
{
    QString reason;
    const TSaveOutcome outcome = noteDataServiceError(this, reason, [this] { return saveMainWaveform(); });
    if (outcome == SaveFailed) tellSaveFailure(reason);
    return outcome == SaveDone;
}

void WaveformWidget::tellSaveFailure(const QString& reason)
{
    if (m_autoMode) return; // nobody to tell: the log has it
    QMessageBox::warning(dialogParent(), QStringLiteral("保存失败"),
                         reason.isEmpty() ? QStringLiteral("数据未能保存。") : reason);
}

void WaveformWidget::onSaveDataRequested()
{
    if (m_autoMode) saveMainWaveform();
    else saveAnswered();
}

QList<QVariantMap> WaveformWidget::watchVariableStyles() const
{
    return m_watchWindow ? m_watchWindow->getAllVariables() : QList<QVariantMap>();
}

QString WaveformWidget::nextAutoName(const QString& pattern, int& counter) const
{
    // The counter starts at 1 in every run: names of earlier runs are skipped.
    Project* project = ProjectManager::instance()->currentProject();
    QString name = pattern.arg(counter++);
    while (project && project->dataManager()->isDataNameTaken(name)) name = pattern.arg(counter++);
    return name;
}

// The view's channels as the plot model of a save: every time moved by
// `timeShift`, and each channel's samples put back where its data set
// recorded them (a comparison moves every data set to start at 0). The
// window [start, end] the user chose is in the view's times: where channels
// move by amounts of their own it is applied here, and becomes the span of
// the samples kept; otherwise it moves with the times.
TPlotModel WaveformWidget::savedPlotModel(double timeShift, double& start, double& end) const
{
    const QMap<QString, QVector<double>>& times = getTimeData();
    const QMap<QString, QVector<double>>& values = getValueData();
    const QMap<QString, TPlotChannelStyle> styles = getChannelStyles();
    bool moved = false;
    for (auto it = times.constBegin(); it != times.constEnd(); ++it) {
        const Channel* channel = findChannel(it.key());
        moved = moved || (channel && channel->recordedShiftMs != 0.0);
    }
    double keptFrom = std::numeric_limits<double>::max(), keptTo = std::numeric_limits<double>::lowest();
    TPlotModel model;
    for (auto it = times.constBegin(); it != times.constEnd(); ++it) {
        TPlotChannel channel;
        const QVector<double> y = values.value(it.key());
        if (!moved) {
            channel.x = it.value();
            if (timeShift != 0.0)
                for (double& x : channel.x) x += timeShift;
            channel.y = y;
        } else {
            // What the window draws of the channel, as the saver cuts it
            // (a level held over the run gets its values at the window's
            // edges), put back at the channel's own times.
            const Channel* own = findChannel(it.key());
            const double shift = timeShift + (own ? own->recordedShiftMs : 0.0);
            const TWindowSamples window = windowsamples::cut(it.value(), y, start, end);
            for (int i = 0; i < window.times.size(); ++i) {
                channel.x.append(window.times[i] + shift);
                channel.y.append(window.values[i]);
                keptFrom = std::min(keptFrom, channel.x.last());
                keptTo = std::max(keptTo, channel.x.last());
            }
        }
        channel.style = styles.value(it.key(), TPlotChannelStyle());
        channel.style.yAxis = 0;
        model.channels.insert(it.key(), channel);
    }
    if (moved && keptFrom <= keptTo) {
        start = keptFrom;
        end = keptTo;
    } else {
        start += timeShift;
        end += timeShift;
    }
    return model;
}

WaveformWidget::TSaveOutcome WaveformWidget::saveMainWaveform()
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) {
        Logger::logError(QStringLiteral("[WaveformWidget] 请先选择一个工程"));
        return SaveFailed;
    }
    const QMap<QString, QVector<double>>& times = getTimeData();
    if (times.isEmpty()) {
        Logger::logError(QStringLiteral("[WaveformWidget] 没有可保存的数据"));
        return SaveFailed;
    }
    double earliest = std::numeric_limits<double>::max(), latest = std::numeric_limits<double>::lowest();
    bool any = false;
    for (const QVector<double>& t : times) {
        if (t.isEmpty()) continue;
        earliest = std::min(earliest, t.first());
        latest = std::max(latest, t.last());
        any = true;
    }
    if (!any) {
        Logger::logError(QStringLiteral("[WaveformWidget] 没有有效的时间范围"));
        return SaveFailed;
    }

    QString name;
    double start = earliest, end = latest;
    SaveFileFormat format = XCPDATA;
    if (m_autoMode) {
        name = nextAutoName(QStringLiteral("test_maindata_%1"), m_autoMainDataCounter);
        Logger::logInfo(QStringLiteral("[AUTO] Auto save main data: %1 [%2-%3]").arg(name).arg(earliest).arg(latest));
    } else {
        SaveDataDialog dialog(earliest, latest, false, dialogParent());
        const QPointer<Project> owner(project);
        dialog.setFreeName([owner](const QString& wanted) {
            return owner ? owner->dataManager()->generateUniqueDataName(wanted) : wanted;
        });
        // A name only a file in the data folder holds is said to be that file's.
        dialog.setNameHolder([owner](const QString& wanted) -> QString {
            if (!owner) return QString();
            for (const XcpData* data : owner->dataManager()->getAllData())
                if (data->name().compare(wanted, Qt::CaseInsensitive) == 0) return QString();
            const QDir folder(QDir(owner->projectDir()).filePath(QStringLiteral("Data")));
            for (const QString& file : folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                if (file.section(QLatin1Char('.'), 0, -2).compare(wanted, Qt::CaseInsensitive) == 0)
                    return QStringLiteral("工程的数据文件夹中已有名为 \"%1\" 的文件。").arg(file);
            return QString();
        });
        if (m_plot) {
            const TKelPlotRange x = m_plot->xRange();
            dialog.setVisibleTimeRange(x.lower, x.upper);
        } else {
            dialog.setVisibleTimeRange(earliest, latest);
        }
        if (dialog.exec() != QDialog::Accepted || !owner) return SaveCancelled;
        name = dialog.dataName();
        start = dialog.startTime();
        end = dialog.endTime();
        format = dialog.saveFormat();
    }

    // The base time goes to the file in whole milliseconds; the view's
    // fraction of a millisecond moves into the times, so that they stay true.
    // Data that tell no time of day are saved with none (base 0): their
    // times count in their own clock, the view's origin moved into them.
    const qint64 base = m_baseIsWallClock ? getBaseTime() : 0;
    const double fraction = m_baseTime - double(base);
    const TPlotModel model = savedPlotModel(fraction, start, end);
    TWaveformSaveContext context = acquisitionContext(project);
    // What computed a channel goes with it: the data set keeps its own record.
    for (auto it = model.channels.cbegin(); it != model.channels.cend(); ++it)
        if (const Channel* channel = findChannel(it.key()); channel && !channel->origin.isEmpty())
            context.derivedChannels.insert(it.key(), channel->origin);
    if (IMultiVarSelection* window = multiVarWindow(); window && window->variableCount() > 0) {
        context.useTableStyles = true;
        for (auto it = model.channels.cbegin(); it != model.channels.cend(); ++it) {
            const QString& channel = it.key();
            // The table decides for the variables it shows; a curve drawn
            // beside them that it does not select (a formula or an algorithm
            // result) is kept as drawn, so it is drawn again when opened.
            const bool selected = window->isVariableSelected(channel);
            const TPlotChannelStyle fromTable{window->getVariableColor(channel), selected, 0};
            context.tableStyles.insert(channel, it->style.visible && !selected ? it->style : fromTable);
        }
    }
    const QString id = DataService::instance()->saveMainWaveformData(project, name, start, end,
                                                                     model, watchVariableStyles(),
                                                                     model.channels.keys(), base, format, context);
    if (id.isEmpty()) {
        Logger::logError(QStringLiteral("[WaveformWidget] 数据保存失败: %1").arg(name));
        return SaveFailed;
    }
    // The saver may have given the data set a name of its own (never an
    // earlier recording's).
    XcpData* saved = project->dataManager()->getData(id);
    const QString savedName = saved ? saved->name() : name;
    emit dataSetSaved(project->name(), savedName, id);
    m_mainData = saved;
    setCurrentMainDataId(id);
    m_mainDataAnalysisConfig = nullptr;
    // Only a save of the whole run saves the run: after one of a window the
    // samples outside it are still unsaved, and asked about.
    m_dataSaved = start <= earliest && end >= latest;
    Logger::logInfo(QStringLiteral("[WaveformWidget] ")
                    + done::say(done::Claim::DataSetSaved, done::Heard::Confirmed, {savedName}));
    return SaveDone;
}

void WaveformWidget::onDetailSaveAnnotationSegmentRequested()
{
    Project* project = ProjectManager::instance()->currentProject();
    if (!project) {
        Logger::logError(QStringLiteral("[WaveformWidget] 请先选择一个工程"));
        return;
    }
    const QString parentId = m_currentMainDataId;
    if (m_isDaqData && parentId.isEmpty()) {
        QMessageBox::warning(dialogParent(), QStringLiteral("提示"),
                             QStringLiteral("当前wave数据未保存，无法保存标注片段。\n请先保存主波形数据。"),
                             QMessageBox::Ok);
        return;
    }
    XcpData* parent = parentId.isEmpty() ? nullptr : findOrLoadData(project, parentId);
    if (!parent) {
        QMessageBox::warning(dialogParent(), QStringLiteral("提示"),
                             QStringLiteral("未找到父数据文件，无法保存标注片段。"), QMessageBox::Ok);
        return;
    }
    if (XcpData::isMdf4Format(parent->filePath())) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("MDF4 格式文件数据不支持标注片段功能。"),
                        QMessageBox::Save | QMessageBox::Cancel, dialogParent());
        box.setInformativeText(QStringLiteral("是否将当前主视图数据另存为 XCPDATA 格式以使用标注片段功能？"));
        box.setDefaultButton(QMessageBox::Save);
        box.button(QMessageBox::Save)->setText(QStringLiteral("另存为 XCPDATA"));
        if (box.exec() == QMessageBox::Save) onSaveDataRequested();
        return;
    }
    IDetailView* detail = detailView();
    if (!detail) {
        Logger::logError(QStringLiteral("[WaveformWidget] 详情窗口不可用，无法保存标注片段"));
        return;
    }
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    detail->getCurrentViewRange(x1, x2, y1, y2);
    const TKelPlotRange yRange = getYAxisRange();

    QString name;
    double start = x1, end = x2;
    if (m_autoMode) {
        name = QStringLiteral("test_segment_%1").arg(m_autoSegmentCounter++);
    } else {
        SaveDataDialog dialog(x1, x2, true, dialogParent());
        if (dialog.exec() != QDialog::Accepted) return;
        name = dialog.dataName();
        start = dialog.startTime();
        end = dialog.endTime();
    }

    qint64 base = qint64(detail->baseTime());
    if (base > 0) {
        // Whole milliseconds are stored: the fraction moves into the window.
        const double fraction = detail->baseTime() - double(base);
        start += fraction;
        end += fraction;
    } else {
        Logger::logWarning(QStringLiteral("[DetailSave] DetailWindow baseTime invalid (%1), fallback to parent/main baseTime")
                               .arg(base));
        base = parent->baseTime();
        if (base <= 0) base = getBaseTime();
        Logger::logInfo(QStringLiteral("[DetailSave] Resolved baseTime=%1").arg(base));
    }
    const QRectF rect(start, yRange.lower, end - start, yRange.upper - yRange.lower);
    const QMap<QString, QVector<double>> detailTimes = detail->getTimeData();
    const QMap<QString, QVector<double>> detailValues = detail->getValueData();
    TPlotModel model;
    for (auto it = detailTimes.constBegin(); it != detailTimes.constEnd(); ++it) {
        TPlotChannel channel;
        channel.x = it.value();
        channel.y = detailValues.value(it.key());
        model.channels.insert(it.key(), channel);
    }
    QString reason;
    const QString segmentId = noteDataServiceError(this, reason, [&] {
        return DataService::instance()->saveAnnotationSegment(project, name, parentId, rect, model,
                                                              watchVariableStyles(), detailTimes.keys(), base);
    });
    if (segmentId.isEmpty()) {
        Logger::logError(QStringLiteral("[WaveformWidget] 事件保存失败: %1").arg(name));
        tellSaveFailure(reason);
        return;
    }
    emit annotationSegmentSaved(project->name(), name, segmentId, parentId);
    Logger::logInfo(QStringLiteral("[WaveformWidget] ")
                    + done::say(done::Claim::AnnotationSegmentSaved, done::Heard::Confirmed, {name, parent->filePath()}));
}

bool WaveformWidget::persistAnalysisConfig()
{
    AnalysisConfig* config = m_mainDataAnalysisConfig.data();
    if (!config) return true;
    // Only the data set the configuration belongs to is written, also one
    // of another project shown from the tree.
    XcpData* data = nullptr;
    for (Project* project : ProjectManager::instance()->allProjects()) {
        XcpData* candidate = project->dataManager()->getData(m_currentMainDataId);
        if (candidate && static_cast<const XcpData*>(candidate)->analysisConfig() == config) data = candidate;
    }
    if (!data) {
        // Nothing to write it into: the configuration lives in memory.
        Logger::logWarning(QStringLiteral("[WaveformWidget] 标注未持久化：当前主波形未关联工程数据"));
        return true;
    }
    if (!data->saveAnalysisConfig()) {
        const QString told = done::say(done::Claim::AnalysisConfigSaved, done::Heard::Refused,
                                       {QDir::toNativeSeparators(data->filePath()), data->lastWriteFailure()});
        Logger::logWarning(QStringLiteral("[WaveformWidget] ") + told);
        tellSaveFailure(told);
        return false;
    }
    return true;
}
