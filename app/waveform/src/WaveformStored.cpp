// Stored data in the waveform view: loading a data set of the current
// project as the main waveform with its analysis configuration and
// annotations, the lower-level loads the comparison commands use, overlays,
// and building a data set from the view's arrays.
#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/DataService.h"
#include "data/XcpDataManager.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/IDetailView.h"
#include "waveform/IMultiVarSelection.h"
#include "watch/WatchWindow.h"
#include "windowfit/BeatTimer.h"
#include "xcp/ModeManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QDir>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

const QString kTimeChannel = QStringLiteral("Time");

// Whether every time is finite and above the one before: a curve takes all
// of them, so it may share the array instead of taking a filtered copy.
bool strictlyIncreasing(const QVector<double>& times)
{
    const double* t = times.constData();
    for (int i = 0; i < times.size(); ++i)
        if (!std::isfinite(t[i]) || (i > 0 && !(t[i] > t[i - 1]))) return false;
    return true;
}

// The channels' times relative to the view's base time: every distinct
// array (channels of one recording share theirs) shifted and checked once.
class BaseShift {
public:
    struct Times {
        QVector<double> times;
        bool increasing = false;
    };
    explicit BaseShift(double offset) : m_offset(offset) {}
    const Times& of(const QVector<double>& times)
    {
        for (const Entry& entry : m_entries)
            if (entry.source.constData() == times.constData() && entry.source.size() == times.size()) return entry.shifted;
        Times shifted;
        shifted.times = shiftedTimes(times, m_offset);
        shifted.increasing = strictlyIncreasing(shifted.times);
        m_entries.append({times, shifted});
        return m_entries.last().shifted;
    }

private:
    struct Entry {
        QVector<double> source;
        Times shifted;
    };
    double m_offset;
    QList<Entry> m_entries; // a list: the references handed out stay valid
};

} // namespace

bool WaveformWidget::isMultiSourceName(const QString& name)
{
    return name.startsWith(QLatin1Char('[')) && name.contains(QLatin1String("] "));
}

// ---- the load request --------------------------------------------------------------

void WaveformWidget::onLoadDataRequested(const QString& projectName, const QString& dataId,
                                         const QString& parentDataId)
{
    if (!validateLoadRequest(projectName)) return;
    Project* project = ProjectManager::instance()->currentProject();
    if (!parentDataId.isEmpty()) {
        // The segment road: see WaveformSegments.cpp.
        XcpData* parent = findOrLoadData(project, parentDataId);
        if (!parent) {
            Logger::logError(QStringLiteral("[WaveformWidget] 未找到父数据文件"));
            return;
        }
        const AnnotationSegment segment =
            parent->hasAnalysisConfig() ? parent->analysisConfig()->getAnnotationSegment(dataId) : AnnotationSegment();
        if (segment.id.isEmpty()) {
            Logger::logError(QStringLiteral("[WaveformWidget] 未找到对应的标注片段数据"));
            return;
        }
        openAnnotationSegment(parent, segment, parentDataId);
        return;
    }
    if (XcpData* data = findOrLoadData(project, dataId)) loadMainWaveformData(data, dataId);
}

bool WaveformWidget::validateLoadRequest(const QString& projectName)
{
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    if (ModeManager::instance()->getModeState().mode == WaveformMode::Scope && session && session->isDaqRunning()) {
        Logger::logError(QStringLiteral("[WaveformWidget] DAQ正在运行，无法加载历史数据"));
        return false;
    }
    if (isCurrentProject(projectName)) return true;
    Logger::logError(QStringLiteral("[WaveformWidget] 请先切换到对应工程"));
    return false;
}

XcpData* WaveformWidget::findOrLoadData(Project* project, const QString& dataId)
{
    if (!project) return nullptr;
    XcpDataManager* registry = project->dataManager();
    XcpData* data = registry->getData(dataId);
    if (!data) {
        // A file of the data folder whose name begins with the id. The id is
        // compared as text, never used as a name pattern.
        QString found;
        const QDir dataDir(project->projectDir() + QStringLiteral("/Data"));
        if (!dataId.isEmpty()) {
            for (const QString& file : dataDir.entryList({QStringLiteral("*.xcpdata")}, QDir::Files, QDir::Unsorted)) {
                if (file.startsWith(dataId)) {
                    found = dataDir.absoluteFilePath(file);
                    break;
                }
            }
        }
        if (found.isEmpty()) {
            Logger::logError(QStringLiteral("[WaveformWidget] 未找到对应的数据文件"));
            return nullptr;
        }
        // Registered under the id asked for, which the tree and the project know it by.
        auto* loaded = new XcpData(project, registry);
        if (!loaded->load(found, XcpLoadOption::MetadataOnly)) {
            delete loaded;
            Logger::logError(QStringLiteral("[WaveformWidget] 加载数据文件失败"));
            return nullptr;
        }
        loaded->setId(dataId);
        registry->addData(loaded);
        data = loaded;
    }
    if (!data->isFullDataLoaded()) {
        Logger::logInfo(QStringLiteral("[WaveformWidget] 正在加载数据文件: %1...").arg(data->name()));
        if (!data->loadFullData()) {
            Logger::logError(QStringLiteral("[WaveformWidget] 加载数据文件失败: %1").arg(data->name()));
            return nullptr;
        }
        Logger::logInfo(QStringLiteral("[WaveformWidget] 数据文件加载完成: %1").arg(data->name()));
        // The file may carry another id than the registry knows it by.
        data->setId(dataId);
    }
    return data;
}

// ---- the main road -------------------------------------------------------------------------

void WaveformWidget::loadMainWaveformData(XcpData* data, const QString& dataId)
{
    if (!data) return;
    // The same data set, still the same object: nothing to do. A data set
    // reloaded or registered anew is shown again.
    if (!m_currentMainDataId.isEmpty() && dataId == m_currentMainDataId && m_mainData == data) {
        Logger::logInfo(QStringLiteral("[DataLoad] Data '%1' is already loaded in main view, skipping reload").arg(dataId));
        return;
    }
    const QMap<QString, XcpChannelData> channels = data->channelData();
    QPointer<XcpData> guard(data);
    if (!checkAndHandleUnsavedDaqData()) {
        Logger::logDebug(QStringLiteral("[DataLoad] User cancelled loading"));
        return;
    }
    // A save asked for in the question may change the registry.
    if (!guard) return;
    if (channels.isEmpty()) {
        Logger::logWarning(QStringLiteral("[onLoadDataRequested] Data file is empty, no channel data"));
        Logger::logWarning(
            QStringLiteral("[WaveformWidget] 数据文件为空：该数据文件没有通道数据，可能是保存时没有选中任何变量。"));
        return;
    }
    Project* project = ProjectManager::instance()->currentProject();
    if (project && m_configSelector) {
        if (QObject* context = m_configSelector(data, project)) {
            setAnalysisContext(context);
        } else {
            Logger::logInfo(QStringLiteral("[DataLoad] User cancelled config selection, loading without context"));
        }
    }
    if (m_watchWindow) {
        QMap<QString, WatchChannelState> states;
        for (auto it = channels.constBegin(); it != channels.constEnd(); ++it)
            states.insert(it.key(), {it->color, it->visible});
        m_watchWindow->applyChannelState(states);
    }
    const bool isMain = data->type() == XcpDataType::Main;
    loadData(channels, isMain, data->baseTime());
    if (isMain) {
        if (!(m_baseTime > 0)) {
            setBaseTimeMs(double(data->baseTime()));
            Logger::logInfo(QStringLiteral("[WaveformWidget] Set baseTime from XcpData: %1").arg(m_baseTime, 0, 'f', 3));
        } else {
            Logger::logInfo(QStringLiteral("[WaveformWidget] Keep history baseTime: %1 (xcpBaseTime=%2)")
                                .arg(m_baseTime, 0, 'f', 3)
                                .arg(data->baseTime()));
        }
        if (IDetailView* detail = detailView()) {
            detail->clearDetailData();
            detail->setDetailVisible(false);
        }
        applyMainDataAnnotations(data, dataId);
    } else {
        // The view no longer shows the bound data set: nothing may be
        // annotated into it at times of another.
        applyMainDataAnnotations(nullptr, QString());
    }
    Logger::logInfo(QStringLiteral("[WaveformWidget] 数据加载成功: %1").arg(data->name()));
    if (isMain) ++m_dataVersion;
    setWaveformRange();
    replot();
    emit dataLoaded(dataId, isMain);
}

void WaveformWidget::loadData(const QMap<QString, XcpChannelData>& channelData, bool isMainWaveform,
                              qint64 xcpBaseTime)
{
    QMap<QString, XcpChannelArrays> arrays;
    for (auto it = channelData.constBegin(); it != channelData.constEnd(); ++it)
        arrays.insert(it.key(), toChannelArrays(it.value()));
    loadData(arrays, isMainWaveform, xcpBaseTime);
}

void WaveformWidget::loadData(const QMap<QString, XcpChannelArrays>& channelData, bool isMainWaveform,
                              qint64 xcpBaseTime)
{
    Q_UNUSED(isMainWaveform)
    if (!channelData.isEmpty()) {
        loadHistoryData(channelData, xcpBaseTime);
        m_isShowingHistoryData = true;
    } else {
        Logger::logWarning(QStringLiteral("[loadData] Data file is empty, no channel data"));
        Logger::logWarning(
            QStringLiteral("[loadData] 数据文件为空：该数据文件没有通道数据，可能是保存时没有选中任何变量。"));
        clearAllWaveforms();
        m_isShowingHistoryData = false;
    }
    m_dataSaved = true;
}

QColor WaveformWidget::curveColorFor(const QString& name, const QColor& stored) const
{
    IMultiVarSelection* window = multiVarWindow();
    if (window && window->isVariableSelected(name)) {
        const QColor chosen = window->getVariableColor(name);
        if (chosen.isValid()) return chosen;
    }
    return stored.isValid() ? stored : QColor(Qt::blue);
}

void WaveformWidget::loadHistoryData(const QMap<QString, XcpChannelArrays>& channelData, qint64 xcpBaseTime)
{
    stopAcquisition();
    m_isShowingHistoryData = true;
    m_isDaqData = false;
    clearAllWaveforms();

    IMultiVarSelection* window = multiVarWindow();
    QStringList selection = window ? window->getSelectedVariableNames() : QStringList();
    Logger::logInfo(QStringLiteral("[WaveformWidget] 加载历史数据: 多变量窗口选中 %1 个变量: %2")
                        .arg(selection.size())
                        .arg(selection.join(QStringLiteral(", "))));
    Logger::logInfo(QStringLiteral("[WaveformWidget] 历史数据通道数: %1").arg(channelData.size()));

    // Which channels get a curve.
    const QStringList keys = channelData.keys();
    bool autoAdded = false;
    auto addVisible = [&](const QString& scene) {
        Logger::logInfo(QStringLiteral("[WaveformWidget] %1：自动添加历史数据中的可见变量").arg(scene));
        for (const QString& key : keys)
            if (key != kTimeChannel && channelData[key].visible) selection.append(key);
        autoAdded = true;
    };
    bool anySelectedKey = false;
    for (const QString& name : qAsConst(selection)) anySelectedKey = anySelectedKey || channelData.contains(name);
    if (std::any_of(keys.begin(), keys.end(), &WaveformWidget::isMultiSourceName)) {
        // Compared data sets: a channel the table lists keeps the user's
        // tick; a new one comes as its data set stores it, hidden ones too.
        for (const QString& key : keys) {
            if (key == kTimeChannel || (window && window->hasVariable(key))) continue;
            if (channelData[key].visible) selection.append(key);
            else selection.removeAll(key);
        }
        autoAdded = true;
        Logger::logInfo(QStringLiteral("[WaveformWidget] 多源对比模式：按数据集保存的可见性显示新通道"));
    } else if (!anySelectedKey) {
        if (!selection.isEmpty())
            Logger::logInfo(QStringLiteral("[WaveformWidget] 对比模式检测：selectedVars 与通道名无交集，触发冷启动"));
        selection.clear();
        addVisible(QStringLiteral("冷启动场景"));
    }
    if (autoAdded)
        Logger::logInfo(QStringLiteral("[WaveformWidget] 自动添加 %1 个变量: %2")
                            .arg(selection.size())
                            .arg(selection.join(QStringLiteral(", "))));

    // The base the stored times are taken relative to, and the absolute time
    // that base stands for.
    double base = double(xcpBaseTime);
    double origin = base;
    if (base > 0) {
        for (const QString& key : keys) {
            const QVector<double>& times = channelData[key].times;
            if (times.isEmpty()) continue;
            if (times.first() < base) {
                // Relative times next to an absolute base time: they count from it.
                Logger::logInfo(QStringLiteral("[WaveformWidget] Old convention detected (relative timestamps with "
                                               "epoch baseTime), adjusting baseTime=0"));
                base = 0.0;
            }
            break;
        }
    } else {
        double smallest = std::numeric_limits<double>::max();
        bool any = false;
        for (const QString& key : keys) {
            const QVector<double>& times = channelData[key].times;
            if (times.isEmpty()) continue;
            smallest = std::min(smallest, times.first());
            any = true;
        }
        base = any ? smallest : 0.0;
        origin = base;
        // The data count in a clock of their own: no time of day is known.
        Logger::logWarning(
            QStringLiteral("[WaveformWidget] XcpData baseTime invalid, fallback to data point min: %1").arg(base, 0, 'f', 3));
    }

    // Start at zero: the earliest sample of all channels is moved to x = 0,
    // and the base time with it, so that absolute times stay true.
    double earliest = std::numeric_limits<double>::max();
    for (const QString& key : keys) {
        const QVector<double>& times = channelData[key].times;
        if (!times.isEmpty()) earliest = std::min(earliest, times.first() - base);
    }
    const double shift = earliest > 0 && earliest < std::numeric_limits<double>::max() ? earliest : 0.0;
    m_baseTime = origin + shift;
    m_baseIsWallClock = xcpBaseTime > 0;
    Logger::logInfo(QStringLiteral("[WaveformWidget] History baseTime set from XcpData: %1").arg(m_baseTime, 0, 'f', 3));

    BaseShift relative(base + shift);
    for (const QString& key : keys) {
        const BaseShift::Times& times = relative.of(channelData[key].times);
        storeStoredArrays(key, times.times, channelData[key].values, times.increasing,
                          channelData[key].recordedShiftMs);
        if (!selection.contains(key)) continue;
        TKelPlotCurve* curve = createWaveformCurve(key, curveColorFor(key, channelData[key].color));
        if (!curve) continue;
        m_curves.insert(key, curve);
        giveCurveAllSamples(channelFor(key), curve);
        curve->setVisible(true);
    }
    structureChanged();

    // Every channel of the data gets its row, a hidden one unticked, so that
    // it can be shown: a channel the table lacks could be neither seen nor
    // picked, while it is still counted and saved.
    if (autoAdded && window) {
        for (const QString& name : keys) {
            if (name == kTimeChannel || window->hasVariable(name)) continue;
            const XcpChannelArrays& channel = channelData[name];
            window->addVariable(name, name, QString(), channel.color, selection.contains(name));
            const QColor color = window->getVariableColor(name);
            if (color.isValid() && m_curves.contains(name)) applyGraphPen(m_curves.value(name), color, 0);
        }
    }

    m_dataSaved = true;
    emit waveformVariablesUpdated(m_curves.keys());
    setWaveformRange();
    replot();
    updateStatusBar();
    m_repaintTimer->start();
}

void WaveformWidget::storeStoredArrays(const QString& name, const QVector<double>& times,
                                       const QVector<double>& values, bool timesIncrease, double recordedShiftMs)
{
    Channel& channel = channelFor(name);
    channel.recordedShiftMs = recordedShiftMs;
    channel.samples.adopt(times, values);
    channel.curveMayShare = timesIncrease;
    channel.fedUntil = channel.samples.firstIndex();
    ++channel.version;
}

void WaveformWidget::finishMainDataLoad(const QString& dataId)
{
    // The detail window showed samples of what the view held before.
    if (IDetailView* detail = detailView()) {
        detail->clearDetailData();
        detail->setDetailVisible(false);
    }
    ++m_dataVersion;
    setWaveformRange();
    replot();
    emit dataLoaded(dataId, true);
}

// ---- the bound data set --------------------------------------------------------------------

void WaveformWidget::applyMainDataAnnotations(XcpData* xcpData, const QString& dataId)
{
    if (xcpData) {
        setMainDataAnalysisConfig(xcpData, dataId);
        m_mainData = xcpData;
        setCurrentMainDataId(dataId);
    } else {
        unbindMainData();
    }
    m_annotation->clearAnnotations();
    if (AnalysisConfig* config = m_mainDataAnalysisConfig.data()) {
        const QList<AnnotationPoint> points = config->getAllAnnotationPoints();
        for (const AnnotationPoint& point : points)
            m_annotation->addAnnotationWithId(point.id, point.time, point.description, point.color);
        Logger::logInfo(QStringLiteral("[WaveformWidget] Loaded %1 annotations from config").arg(points.size()));
    }
    updateAnnotationDisplay();
}

void WaveformWidget::setMainDataAnalysisConfig(XcpData* data, const QString& dataId)
{
    if (!data) return;
    const bool had = data->hasAnalysisConfig();
    AnalysisConfig* config = data->analysisConfig();
    m_mainDataAnalysisConfig = config;
    config->setSourceDataId(dataId);
    config->setSourceFilePath(data->filePath());
    if (!had) {
        config->ensureDefaultAnalysis();
        config->setAllChannelConfigs(AnalysisConfig::channelConfigsOf(data->channelData()));
    }
    // The channels an analysis configuration computed are known as such; the
    // others were measured (or came without a word of their origin).
    const QJsonObject derived = config->derivedChannels();
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it)
        it.value()->origin = derived.value(it.key()).toObject();
    Logger::logInfo(QStringLiteral("[WaveformWidget] Analysis config bound: %1 (hasConfig=%2)")
                        .arg(data->filePath())
                        .arg(had ? 1 : 0));
}

AnalysisConfig* WaveformWidget::mainDataAnalysisConfig() const { return m_mainDataAnalysisConfig.data(); }

void WaveformWidget::unbindMainData()
{
    m_mainData = nullptr;
    m_mainDataAnalysisConfig = nullptr;
    setCurrentMainDataId(QString());
}

void WaveformWidget::setCurrentMainDataId(const QString& id)
{
    if (id == m_currentMainDataId) return;
    m_currentMainDataId = id;
    emit mainDataIdChanged(id);
}

void WaveformWidget::setAnalysisContext(QObject* context)
{
    if (context != m_analysisContext && m_analysisContext) m_analysisContext->deleteLater();
    m_analysisContext = context;
    if (context && context->parent() == nullptr) context->setParent(this);
}

// ---- overlays ------------------------------------------------------------------------------

void WaveformWidget::loadOverlayData(const QMap<QString, XcpChannelData>& overlayData)
{
    if (!m_plot) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] loadOverlayData: plot 未初始化"));
        return;
    }
    clearOverlayWaveforms();
    if (overlayData.isEmpty()) {
        Logger::logInfo(QStringLiteral("[WaveformWidget] loadOverlayData: 叠加数据为空，仅清理"));
        return;
    }
    for (auto it = overlayData.constBegin(); it != overlayData.constEnd(); ++it) {
        // The plot holds one curve per name: an overlay never takes over a
        // main curve, it gets a name of its own.
        QString name = it.key();
        if (m_plot->curve(name)) name = QStringLiteral("[叠加] ") + it.key();
        for (int n = 2; m_plot->curve(name); ++n) name = QStringLiteral("[叠加%1] %2").arg(n).arg(it.key());
        QVector<double> times, values;
        times.reserve(it->points.size());
        values.reserve(it->points.size());
        for (const XcpDataPoint& point : it->points) {
            times.append(point.time);
            values.append(point.value);
        }
        TKelPlotCurve* curve = createWaveformCurve(name, it->color.isValid() ? it->color : QColor(Qt::blue));
        if (!curve) continue;
        curve->setData(times, values);
        curve->setVisible(it->visible);
        curve->setShownInLegend(it->visible);
        m_overlayCurves.insert(name, curve);
        m_overlayTimeData.insert(name, times);
        m_overlayValueData.insert(name, values);
    }
    Logger::logInfo(QStringLiteral("[WaveformWidget] 叠加数据已加载: 通道数=%1").arg(m_overlayCurves.size()));
    replot();
}

void WaveformWidget::clearOverlayWaveforms()
{
    if (m_overlayCurves.isEmpty()) return;
    // removeCurve announces each curve; the overlay maps forget it there.
    for (const QString& name : m_overlayCurves.keys()) m_plot->removeCurve(name);
    m_overlayCurves.clear();
    m_overlayTimeData.clear();
    m_overlayValueData.clear();
    replot();
    Logger::logInfo(QStringLiteral("[WaveformWidget] 叠加波形已清空"));
}

// ---- data sets from the view ----------------------------------------------------------------

XcpData* WaveformWidget::createMainWaveformData(Project* project, const QString& dataName)
{
    if (!project) return nullptr;
    auto* data = new XcpData(project, dialogParent());
    data->setName(dataName);
    data->setType(XcpDataType::Main);
    data->setTargetObject(QStringLiteral("DAQ Device"));
    data->setElfFilePath(QStringLiteral("Current ELF File"));
    const QMap<QString, QVector<double>>& times = getTimeData();
    const QMap<QString, QVector<double>>& values = getValueData();
    for (auto it = times.constBegin(); it != times.constEnd(); ++it) {
        if (!values.contains(it.key())) continue;
        const QVector<double>& v = values[it.key()];
        XcpChannelData channel;
        channel.name = it.key();
        channel.visible = true;
        const int n = std::min(it->size(), v.size());
        channel.points.reserve(n);
        for (int i = 0; i < n; ++i) channel.points.append({it->at(i), v[i], QVariant()});
        data->addChannelData(it.key(), channel);
    }
    return data;
}

QString WaveformWidget::generateUniqueDataName(const QString& baseName)
{
    Project* project = ProjectManager::instance()->currentProject();
    return project ? project->dataManager()->generateUniqueDataName(baseName) : baseName;
}
