#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/DataService.h"
#include "foundation/Logger.h"
#include "plot/KelPlotFactory.h"
#include "plot/TKelWaveCurve.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "waveform/IMultiVarSelection.h"
#include "waveform/WaveformTooltip.h"
#include "watch/WatchWindow.h"
#include "windowfit/BeatTimer.h"
#include "xcp/CycleClock.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

const double WaveformWidget::TIME_INTERVAL_MS = 15.0;
const double WaveformWidget::LATEST_DATA_WINDOW_MS = 10000.0;
const double WaveformWidget::NO_THRESHOLD = std::numeric_limits<double>::quiet_NaN();
const QColor WaveformWidget::PLOT_BACKGROUND = QColor(240, 240, 240);

WaveformWidget::WaveformWidget(bool autoMode, QWidget* parent) : QWidget(parent), m_autoMode(autoMode)
{
    qRegisterMetaType<TKelPlotRange>("TKelPlotRange");
    m_annotation = new DataAnnotation(this);
    connect(m_annotation, &DataAnnotation::annotationAdded, this, [this] { updateAnnotationDisplay(); });
    connect(m_annotation, &DataAnnotation::annotationRemoved, this, [this] { updateAnnotationDisplay(); });
    connect(m_annotation, &DataAnnotation::annotationsCleared, this, &WaveformWidget::clearAnnotationDisplay);
    setupUI();
    setupPlot();
    setupCrosshair();
    setupRulers();

    m_timeAxisTimer = new QTimer(this);
    connect(m_timeAxisTimer, &QTimer::timeout, this, &WaveformWidget::updateTimeAxis);

    // Every batch of every project arrives here, queued onto the GUI thread;
    // the view keeps those of the current project.
    DataService::instance()->subscribeBatchData(QString(), this, SLOT(onBatchDataReceived(DataPacket)));
    // The shown data set reloaded from its file: its configuration may be a
    // new object; removed from the project: nothing may be written into it.
    connect(DataService::instance(), &DataService::dataLoaded, this, [this](const QString& id) {
        if (!id.isEmpty() && id == m_currentMainDataId) applyMainDataAnnotations(m_mainData.data(), id);
    });
    connect(DataService::instance(), &DataService::dataDeleted, this, [this](const QString& id) {
        if (!id.isEmpty() && id == m_currentMainDataId) unbindMainData();
    });
}

// Every widget, timer and plot item is a Qt child (or owned by the plot).
WaveformWidget::~WaveformWidget() = default;

void WaveformWidget::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolRow = new QHBoxLayout();
    toolRow->setContentsMargins(5, 5, 5, 5);
    toolRow->setSpacing(10);
    auto* zoomGroup = new QButtonGroup(this);
    const char* zoomTexts[] = {"双轴缩放", "仅X轴缩放", "仅Y轴缩放"};
    for (int id = 0; id < 3; ++id) {
        auto* button = new QRadioButton(QString::fromUtf8(zoomTexts[id]), this);
        button->setChecked(id == 0);
        zoomGroup->addButton(button, id);
        toolRow->addWidget(button);
    }
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    toolRow->addWidget(separator);
    auto* displayGroup = new QButtonGroup(this);
    const char* displayTexts[] = {"全量", "滑动"};
    for (int id = 0; id < 2; ++id) {
        auto* button = new QRadioButton(QString::fromUtf8(displayTexts[id]), this);
        button->setChecked(id == 0);
        displayGroup->addButton(button, id);
        toolRow->addWidget(button);
    }
    toolRow->addStretch();
    connect(zoomGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &WaveformWidget::onZoomModeChanged);
    connect(displayGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &WaveformWidget::onDisplayModeChanged);
    layout->addLayout(toolRow);

    m_plot = KelPlotFactory::createPlotView(this);
    layout->addWidget(m_plot);

    // On the beat the other live panels share, so that their changes and the
    // plot's are painted in one frame.
    m_repaintTimer = new WindowFit::BeatTimer(REPAINT_INTERVAL_MS, this);
    connect(m_repaintTimer, &WindowFit::BeatTimer::timeout, this, &WaveformWidget::repaintPlot);
}

void WaveformWidget::setupPlot()
{
    m_plot->setInteraction(EKelInteraction::RangeDrag | EKelInteraction::RangeZoom | EKelInteraction::SelectCurves);
    m_plot->setBackground(PLOT_BACKGROUND);
    m_plot->setGridPen(QPen(QBrush(QColor(140, 140, 140)), 1.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    updateZoomMode();
    m_plot->setAxisLabel(EKelAxisId::X, 0, QStringLiteral("相对时间 (ms)"));
    m_plot->setAxisLabel(EKelAxisId::Y, 0, QStringLiteral("值"));
    m_plot->setAxisTickLabelColor(EKelAxisId::X, 0, Qt::black);
    m_plot->setAxisTickLabelColor(EKelAxisId::Y, 0, Qt::black);
    m_plot->setLegendVisible(true);

    QWidget* target = m_plot->eventTargetWidget();
    target->setMouseTracking(true);
    target->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(target, &QWidget::customContextMenuRequested, this, &WaveformWidget::onContextMenuRequested);
    target->installEventFilter(this);
    connect(m_plot, &TKelPlotView::curveSelectionChanged, this, &WaveformWidget::onSelectionChanged);

    connect(m_plot, &TKelPlotView::rangeChanged, this, &WaveformWidget::onRangeChanged);
    connect(m_plot, &TKelPlotView::yRangeChanged, this,
            [this](const TKelPlotRange& range, int) { onYRangeChanged(range); });
    // Pointers kept by the view are forgotten while the plot still holds them.
    connect(m_plot, &TKelPlotView::curveRemoved, this, &WaveformWidget::onPlotCurveRemoved);
    connect(m_plot, &TKelPlotView::itemRemoved, this, &WaveformWidget::onPlotItemRemoved);
}

namespace {

// Drops every entry of a per-channel list map that holds `pointer`, and the
// channels left with an empty list.
template <class T>
void forgetInLists(QMap<QString, QList<T*>>& lists, T* pointer)
{
    for (auto it = lists.begin(); it != lists.end();) {
        it->removeAll(pointer);
        it = it->isEmpty() ? lists.erase(it) : std::next(it);
    }
}

template <class T>
void forgetInMap(QMap<QString, T*>& map, T* pointer)
{
    for (auto it = map.begin(); it != map.end();) it = it.value() == pointer ? map.erase(it) : std::next(it);
}

} // namespace

// Whoever removes a curve or item (the view itself, clearAllWaveforms, the
// main window), every map of the view forgets it while it is still valid.
void WaveformWidget::onPlotCurveRemoved(TKelPlotCurve* curve, const QString& name)
{
    const auto it = m_curves.find(name);
    if (it != m_curves.end() && it.value() == curve) {
        m_curves.erase(it);
        structureChanged();
    }
    forgetInLists(m_highlightCurves, curve);
    const auto overlay = m_overlayCurves.find(name);
    if (overlay != m_overlayCurves.end() && overlay.value() == curve) {
        m_overlayCurves.erase(overlay);
        m_overlayTimeData.remove(name);
        m_overlayValueData.remove(name);
    }
}

void WaveformWidget::onPlotItemRemoved(TKelPlotItem* item)
{
    for (TKelPlotItem** kept : {&m_crosshairV, &m_crosshairH, &m_rulerX1Item, &m_rulerX2Item, &m_rulerY1Item,
                                &m_rulerY2Item}) {
        if (*kept == item) *kept = nullptr;
    }
    forgetInLists(m_thresholdItems, item);
    forgetInMap(m_annotationLineItems, item);
    forgetInMap(m_annotationTextItems, item);
}

void WaveformWidget::setWatchWindow(WatchWindow* window) { m_watchWindow = window; }

QWidget* WaveformWidget::dialogParent()
{
    // The main window when the view sits in it.
    return window() ? window() : this;
}

// ---- curves and styles ---------------------------------------------------------

TKelPlotCurve* WaveformWidget::createWaveformCurve(const QString& name, const QColor& color)
{
    TKelPlotCurve* curve = m_plot->addCurve(name, 0);
    if (!curve) return nullptr;
    applyGraphPen(curve, color, 0);
    curve->setLineStyle(EKelLineStyle::Line);
    curve->setAdaptiveSampling(true);
    curve->setScatterStyle(EKelScatterStyle::None);
    return curve;
}

void WaveformWidget::applyGraphPen(TKelPlotCurve* curve, const QColor& color, double width)
{
    if (!curve) return;
    curve->setPen(QPen(QBrush(color), width <= 0 ? 1.1 : width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

Qt::PenStyle WaveformWidget::inferDefaultLineStyle(const QString& name)
{
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("_est")) || lower.contains(QLatin1String("est_"))) return Qt::DashLine;
    if (lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("err"))) return Qt::DashDotLine;
    return Qt::SolidLine;
}

WaveformWidget::TWaveformStyle WaveformWidget::getWaveformStyle(const QString& name) const
{
    const auto it = m_waveformStyles.constFind(name);
    if (it != m_waveformStyles.constEnd()) return it.value();
    TWaveformStyle style;
    style.lineStyle = inferDefaultLineStyle(name);
    return style;
}

void WaveformWidget::applyWaveformStyle(const QString& name)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    const TWaveformStyle style = getWaveformStyle(name);
    applyGraphPen(curve, style.color.isValid() ? style.color : curve->pen().color(), style.width);
    QPen pen = curve->pen();
    pen.setStyle(style.lineStyle);
    curve->setPen(pen);
}

// ---- channels --------------------------------------------------------------------

void WaveformWidget::addWaveform(const QString& name, const QString& symbolName, const QColor& color)
{
    if (!symbolName.isEmpty() && m_symbolToDisplayName.value(symbolName) != name) {
        m_symbolToDisplayName.insert(symbolName, name);
        structureChanged();
    }
    const int index = findDaqVariableIndex(name);
    if (index < 0) {
        m_daqVariables.append({name, symbolName.isEmpty() ? name : symbolName, color});
    } else {
        m_daqVariables[index].color = color;
        if (!symbolName.isEmpty()) m_daqVariables[index].symbolName = symbolName;
    }

    // The colour asked for is the channel's colour from now on: a style kept
    // from earlier (another project's curve of that name, a removed curve)
    // keeps its line style and width, never a colour the caller's rows do
    // not show.
    if (m_waveformStyles.contains(name)) {
        if (color.isValid()) m_waveformStyles[name].color = color;
    } else {
        TWaveformStyle style;
        style.color = color;
        style.lineStyle = inferDefaultLineStyle(name);
        m_waveformStyles.insert(name, style);
    }
    if (m_curves.contains(name)) {
        applyWaveformStyle(name);
        return;
    }
    TKelPlotCurve* curve = createWaveformCurve(name, color);
    if (!curve) return;
    m_curves.insert(name, curve);
    applyWaveformStyle(name);
    // Samples that arrived before the channel had a curve are shown at once.
    giveCurveAllSamples(channelFor(name), curve);
    structureChanged();
    emit waveformVariablesUpdated(m_curves.keys());
    updateStatusBar();
}

void WaveformWidget::removeWaveform(const QString& name)
{
    const int index = findDaqVariableIndex(name);
    if (index >= 0) m_daqVariables.remove(index);
    if (!m_curves.contains(name)) return;
    m_plot->removeCurve(name); // curveRemoved takes it out of m_curves
    m_curves.remove(name);
    eraseChannel(name);
    emit waveformVariablesUpdated(m_curves.keys());
    updateStatusBar();
    replot();
}

void WaveformWidget::clearWaveform(const QString& name)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    storeChannelSamples(name, {}, {});
    clearCurveData(channelFor(name), curve);
    updateStatusBar();
    replot();
}

void WaveformWidget::clearAllWaveformData()
{
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        storeChannelSamples(it.key(), {}, {});
        clearCurveData(channelFor(it.key()), it.value());
    }
    setCurrentMainDataId(QString());
    m_plot->setXRange({0.0, 50000.0});
    m_plot->setYRange({0.0, 100.0}, 0);
    shownDataChanged();
    replot();
    emit samplesCleared();
}

void WaveformWidget::clearLiveRun()
{
    for (auto it = m_channels.constBegin(); it != m_channels.constEnd(); ++it) {
        storeChannelSamples(it.key(), {}, {});
        if (TKelPlotCurve* curve = m_curves.value(it.key())) clearCurveData(*it.value(), curve);
    }
    m_currentTime = 0.0;
    setBaseTimeMs(nowMs());
    m_userHasZoomed = false;
    replot();
}

void WaveformWidget::clearAllWaveforms()
{
    // Every curve of the plot goes, whoever added it.
    for (const QString& name : m_plot->curveNames()) m_plot->removeCurve(name);
    m_curves.clear();
    m_channels.clear();
    m_timeData.clear();
    m_valueData.clear();
    m_overlayCurves.clear();
    m_overlayTimeData.clear();
    m_overlayValueData.clear();
    m_liveYRange.clear();
    structureChanged();
    m_userHasZoomed = false;
    emit waveformVariablesUpdated({});
    shownDataChanged();
    replot();
}

// What described the samples shown before describes nothing now: the
// crosshair, its value tooltip and the rulers' readings go, and the status
// line counts what is left.
void WaveformWidget::shownDataChanged()
{
    m_totalDataPoints = 0;
    releaseCrosshair();
    emit rulerReadingsCleared();
    updateStatusBar();
}

void WaveformWidget::updateProjectData(const QString& projectName)
{
    Q_UNUSED(projectName)
    clearAllWaveforms();
    // The shown data set belongs to the project left behind.
    if (m_mainData || m_mainDataAnalysisConfig) m_annotation->clearAnnotations();
    unbindMainData();
    m_daqVariables.clear();
    m_currentTime = 0.0;
    m_dataSaved = true;
    m_isDaqData = false;
    // The other project's view shows nothing of its own yet.
    m_isShowingHistoryData = false;
    setBaseTimeMs(nowMs());
    updateStatusBar();
}

void WaveformWidget::updateWaveformColor(const QString& name, const QColor& color)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    applyGraphPen(curve, color, 0);
    const int index = findDaqVariableIndex(name);
    if (index >= 0) m_daqVariables[index].color = color;
    // The kept line style carries the colour too, or a restored work state
    // would paint the curve in its old colour again.
    if (m_waveformStyles.contains(name)) m_waveformStyles[name].color = color;
    replot();
}

void WaveformWidget::onVariableColorChanged(const QString& name, const QColor& color)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    if (m_waveformStyles.contains(name)) m_waveformStyles[name].color = color;
    applyGraphPen(curve, color, 0);
    replot();
}

// A hidden curve keeps its samples and takes new ones; the legend lists only
// what is drawn.
void WaveformWidget::setWaveformVisible(const QString& name, bool visible)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    curve->setVisible(visible);
    curve->setShownInLegend(visible);
    replot();
}

void WaveformWidget::replot()
{
    if (m_plot) m_plot->replot();
}

TKelPlotRange WaveformWidget::getXAxisRange() const { return m_plot ? m_plot->xRange() : TKelPlotRange{0.0, 1.0}; }

TKelPlotRange WaveformWidget::getYAxisRange() const { return m_plot ? m_plot->yRange(0) : TKelPlotRange{0.0, 1.0}; }

void WaveformWidget::setInteractionMode(TInteractionMode mode)
{
    m_interactionMode = mode;
    const EKelInteraction base =
        EKelInteraction::RangeDrag | EKelInteraction::RangeZoom | EKelInteraction::SelectCurves;
    if (mode == ZoomRectangle) {
        m_plot->setInteraction(base | EKelInteraction::RubberBandZoom);
        m_plot->setCursor(Qt::CrossCursor);
    } else {
        m_plot->setInteraction(base);
        m_plot->unsetCursor();
    }
    Logger::logInfo(QStringLiteral("[WaveformWidget] Interaction mode: %1")
                        .arg(mode == ZoomRectangle ? QStringLiteral("ZoomRectangle") : QStringLiteral("Normal")));
}

// ---- DAQ variable list -------------------------------------------------------------

int WaveformWidget::findDaqVariableIndex(const QString& name) const
{
    for (int i = 0; i < m_daqVariables.size(); ++i) {
        if (m_daqVariables[i].name == name) return i;
    }
    return -1;
}

void WaveformWidget::syncDaqVariablesFromMultiVarWindow()
{
    IMultiVarSelection* window = m_multiVarSource ? m_multiVarSource() : nullptr;
    if (!window) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] MultiVarParamWindow not available for sync"));
        return;
    }
    const QStringList selected = window->getSelectedVariableNames();
    Logger::logDebug(QStringLiteral("[WaveformWidget] Syncing DAQ variables from MultiVarParamWindow: %1 selected variables")
                         .arg(selected.size()));
    m_daqVariables.clear();
    for (const QString& name : selected) {
        const QString symbol = window->getVariableSymbolName(name);
        m_daqVariables.append({name, symbol == name ? QString() : symbol, window->getVariableColor(name)});
    }
    Logger::logDebug(
        QStringLiteral("[WaveformWidget] DAQ variables synced: %1 variables in cache").arg(m_daqVariables.size()));
}

void WaveformWidget::restoreDaqWaveforms()
{
    Logger::logInfo(QStringLiteral("[WaveformWidget] Restoring DAQ waveforms from internal configuration"));
    const QVector<DaqVariableConfig> list = m_daqVariables;
    for (const DaqVariableConfig& entry : list) {
        if (!entry.name.isEmpty() && !m_curves.contains(entry.name))
            addWaveform(entry.name, entry.symbolName, entry.color);
    }
    replot();
    Logger::logDebug(QStringLiteral("[WaveformWidget] DAQ waveforms restored: %1 waveforms").arg(m_daqVariables.size()));
}

// ---- event routing -------------------------------------------------------------------

bool WaveformWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_plot || watched != m_plot->eventTargetWidget()) return QWidget::eventFilter(watched, event);
    const bool live = m_isAcquiring && !m_isPaused;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (live) {
            m_pressXRange = m_plot->xRange();
            m_pressYRange = m_plot->yRange(0);
            m_pressPos = mouse->localPos().toPoint();
        }
        onMousePress(mouse);
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->localPos().toPoint();
        // A drag or zoom by the user during live acquisition: the view stops
        // following the data.
        if (live && (pos - m_pressPos).manhattanLength() > 5 &&
            (m_plot->xRange() != m_pressXRange || m_plot->yRange(0) != m_pressYRange))
            m_userHasZoomed = true;
        onMouseRelease(mouse);
        break;
    }
    case QEvent::MouseMove:
        onMouseMove(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::Wheel:
        if (live && static_cast<QWheelEvent*>(event)->angleDelta().y() != 0) m_userHasZoomed = true;
        break;
    case QEvent::Leave:
        leavePlotArea();
        break;
    case QEvent::Enter:
        // A locked crosshair shows its values again when the pointer is back.
        if (m_crosshairLocked && m_crosshairShown && m_tooltip) m_tooltip->show();
        break;
    default:
        break;
    }
    return false; // the plot pans, zooms and selects by itself
}

// ---- the sample store ---------------------------------------------------------------------

WaveformWidget::Channel& WaveformWidget::channelFor(const QString& name)
{
    auto it = m_channels.find(name);
    // A new channel leaves every other one where it is: the packet routes stay valid.
    if (it == m_channels.end()) it = m_channels.insert(name, std::make_shared<Channel>());
    return *it.value();
}

WaveformWidget::Channel* WaveformWidget::findChannel(const QString& name) const
{
    return m_channels.value(name).get();
}

const QVector<WaveformWidget::CurveChannel>& WaveformWidget::curveChannels() const
{
    if (m_curveChannelsGeneration != m_structureGeneration) {
        m_curveChannels.clear();
        for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it)
            m_curveChannels.append({it.key(), it.value(), findChannel(it.key())});
        m_curveChannelsGeneration = m_structureGeneration;
    }
    // A channel made after the list (by its first sample) is looked up until found.
    for (CurveChannel& entry : m_curveChannels) {
        if (!entry.channel) entry.channel = findChannel(entry.name);
    }
    return m_curveChannels;
}

const ChannelSamples* WaveformWidget::channelSamples(const QString& name) const
{
    const Channel* channel = findChannel(name);
    return channel ? &channel->samples : nullptr;
}

void WaveformWidget::setChannelOrigin(const QString& name, const QJsonObject& origin)
{
    if (Channel* channel = findChannel(name)) channel->origin = origin;
}

QJsonObject WaveformWidget::channelOrigin(const QString& name) const
{
    const Channel* channel = findChannel(name);
    return channel ? channel->origin : QJsonObject();
}

bool WaveformWidget::storedDataSpan(double* first, double* last, qint64* points) const
{
    *first = std::numeric_limits<double>::max();
    *last = std::numeric_limits<double>::lowest();
    *points = 0;
    for (auto it = m_channels.constBegin(); it != m_channels.constEnd(); ++it) {
        const ChannelSamples& samples = it.value()->samples;
        if (samples.isEmpty()) continue;
        *first = std::min(*first, samples.firstTime());
        *last = std::max(*last, samples.lastTime());
        *points += samples.size();
    }
    return *points > 0;
}

void WaveformWidget::eraseChannel(const QString& name)
{
    m_channels.remove(name);
    m_timeData.remove(name);
    m_valueData.remove(name);
    structureChanged();
}

void WaveformWidget::storeChannelSamples(const QString& name, const QVector<double>& times,
                                         const QVector<double>& values)
{
    Channel& channel = channelFor(name);
    channel.samples.assign(times, values);
    channel.recordedShiftMs = 0.0; // samples handed in, or live: shown as taken
    channel.curveMayShare = false;
    channel.fedUntil = channel.samples.firstIndex();
    ++channel.version;
}

void WaveformWidget::appendSample(Channel& channel, TKelPlotCurve* curve, double x, double value)
{
    double droppedValue = 0.0;
    const qint64 dropped = channel.samples.append(x, value, m_maxDataPoints, &droppedValue);
    if (dropped >= 0 && channel.trackerSlot >= 0)
        m_liveYRange.onDropped(channel.trackerSlot, channel.samples, dropped, droppedValue);
    ++channel.version;
    // Counted whether or not the channel is drawn: the run holds it.
    if (m_isAcquiring && !m_isPaused) ++m_totalDataPoints;
    if (!curve) return;
    if (!m_repaintTimer->isActive()) scheduleCurveFeed();
    // A cycle of the stopped run that came after its stop.
    if (!m_isAcquiring && m_isDaqData && !m_isShowingHistoryData) scheduleRunEnd();
    if (m_isAcquiring && !m_isPaused) {
        ++m_dataVersion;
        m_currentTime = x;
        m_needsReplot = true;
    }
}

const QMap<QString, QVector<double>>& WaveformWidget::getTimeData() const
{
    getValueData(); // both maps are refreshed together
    return m_timeData;
}

const QMap<QString, QVector<double>>& WaveformWidget::getValueData() const
{
    for (auto it = m_channels.constBegin(); it != m_channels.constEnd(); ++it) {
        Channel& channel = *it.value();
        if (channel.copiedVersion == channel.version && m_timeData.contains(it.key())) continue;
        m_timeData.insert(it.key(), channel.samples.times());
        m_valueData.insert(it.key(), channel.samples.values());
        channel.copiedVersion = channel.version;
    }
    return m_valueData;
}

// ---- handing samples to curves --------------------------------------------------------------

int WaveformWidget::curveTrimBlock() const
{
    // A power of four, so that the cut leaves the curve's level-of-detail
    // buckets (16, 64, 256, ... samples) whole.
    int block = 1;
    while (block * 4 <= m_maxDataPoints / 4 && block * 4 <= CURVE_TRIM_BLOCK) block *= 4;
    return block;
}

void WaveformWidget::noteRejectedSamples(const QString& name, int count)
{
    m_rejectedCurveSamples += count;
    m_unloggedRejects += count;
    if (m_rejectLogClock.isValid() && m_rejectLogClock.elapsed() < 1000) return;
    Logger::logWarning(QStringLiteral("[WaveformWidget] %1 samples not drawn (time not above the curve's last sample), "
                                      "latest on channel %2")
                           .arg(m_unloggedRejects)
                           .arg(name));
    m_unloggedRejects = 0;
    m_rejectLogClock.start();
}

void WaveformWidget::giveCurveAllSamples(Channel& channel, TKelPlotCurve* curve)
{
    QVector<double> times, values;
    if (channel.curveMayShare && channel.samples.sharedArrays(&times, &values)) {
        // Stored samples in time order: the curve would take every one of
        // them, so it shares the channel's arrays instead of a copy.
        curve->setData(times, values);
        channel.curveHasLast = !times.isEmpty();
        channel.curveLastX = channel.curveHasLast ? times.last() : 0.0;
        channel.fedUntil = channel.samples.endIndex();
        return;
    }
    channel.curveHasLast = false;
    channel.fedUntil = channel.samples.firstIndex();
    curve->clearData();
    feedCurve(channel, curve);
}

void WaveformWidget::clearCurveData(Channel& channel, TKelPlotCurve* curve)
{
    curve->clearData();
    channel.curveHasLast = false;
    channel.fedUntil = channel.samples.endIndex();
}

void WaveformWidget::feedCurve(Channel& channel, TKelPlotCurve* curve)
{
    const ChannelSamples& s = channel.samples;
    const qint64 from = std::max(channel.fedUntil, s.firstIndex());
    if (from >= s.endIndex()) return;
    // A curve that was empty shares the last batch it took: new arrays then,
    // rather than a copy of that batch made only to be overwritten. Cleared,
    // not sized: the capacity stays for the next batch, and no sample is
    // zeroed before it is written.
    if (!m_feedTimes.isDetached()) m_feedTimes = QVector<double>();
    if (!m_feedValues.isDetached()) m_feedValues = QVector<double>();
    m_feedTimes.clear();
    m_feedValues.clear();
    m_feedTimes.reserve(int(s.endIndex() - from));
    m_feedValues.reserve(m_feedTimes.capacity());
    // The curve takes only samples whose time is above its last one.
    int rejected = 0;
    for (int i = int(from - s.firstIndex()); i < s.size(); ++i) {
        const double x = s.time(i);
        if (!std::isfinite(x) || (channel.curveHasLast && !(x > channel.curveLastX))) {
            ++rejected;
            continue;
        }
        m_feedTimes.append(x);
        m_feedValues.append(s.value(i));
        channel.curveLastX = x;
        channel.curveHasLast = true;
    }
    const int taken = m_feedTimes.size();
    channel.fedUntil = s.endIndex();
    if (taken > 0) curve->appendData(m_feedTimes, m_feedValues);
    if (rejected) noteRejectedSamples(curve->name(), rejected);
    const int held = curve->dataCount();
    if (held > m_maxDataPoints && held - s.size() >= curveTrimBlock()) trimCurve(curve, s.firstTime());
}

// The curve keeps the channel's window; the samples before it go in whole
// blocks (a multiple of every level stride up to the block), so that the
// curve's levels of detail keep their buckets and are only extended.
void WaveformWidget::trimCurve(TKelPlotCurve* curve, double firstTime)
{
    const auto* wave = dynamic_cast<const TKelWaveCurve*>(curve);
    if (!wave) {
        curve->removeDataBefore(firstTime);
        return;
    }
    const int block = curveTrimBlock();
    const QVector<double>& x = wave->xData();
    const int older = int(std::lower_bound(x.cbegin(), x.cend(), firstTime) - x.cbegin());
    if (older >= block) curve->removeDataBefore(x[older - older % block]);
}

void WaveformWidget::feedCurves()
{
    m_curveFeedScheduled = false;
    for (const CurveChannel& entry : curveChannels()) {
        if (entry.channel && entry.curve) feedCurve(*entry.channel, entry.curve);
    }
}

void WaveformWidget::scheduleCurveFeed()
{
    if (m_curveFeedScheduled) return;
    m_curveFeedScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_curveFeedScheduled) feedCurves();
    });
}

bool WaveformWidget::anyChannelHasSamples() const
{
    for (const auto& channel : m_channels)
        if (!channel->samples.isEmpty()) return true;
    return false;
}

bool WaveformWidget::anyCurveHasSamples()
{
    feedCurves();
    for (TKelPlotCurve* curve : qAsConst(m_curves)) {
        if (curve && curve->dataCount() > 0) return true;
    }
    return false;
}

double WaveformWidget::nowMs() const
{
    // The clock the session stamps DAQ cycles with, so that the first sample
    // of a new run lies near x = 0 even after a wall-clock step; whole
    // milliseconds, as the base time is handed out.
    return std::floor(CycleClock::session().stamp());
}

bool WaveformWidget::isCurrentProject(const QString& projectName) const
{
    const Project* project = ProjectManager::instance()->currentProject();
    return project && project->name() == projectName;
}
