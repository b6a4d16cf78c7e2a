// Live acquisition of the waveform view: samples from the data bus, the
// repaint and time-axis ticks, the status line, and starting, stopping,
// pausing and resuming.
#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "foundation/Logger.h"
#include "windowfit/BeatTimer.h"
#include "xcp/XcpModeManager.h"

#include <QSet>
#include <QTimer>

void WaveformWidget::onBatchDataReceived(const DataPacket& packet)
{
    if (!isCurrentProject(packet.projectName)) return;
    // Cycles of an earlier run still on their way belong to no run shown now.
    if (m_isAcquiring && !packet.points.isEmpty() && packet.points.first().time < m_baseTime) return;
    // Samples that arrive after a save are not in the saved data set.
    if (m_dataSaved && m_isDaqData && !packet.points.isEmpty()) m_dataSaved = false;
    // A live project sends the same variables in the same order every cycle:
    // the channels found for the last packet are taken again while nothing
    // about the channels has changed and the names still match.
    if (m_routeGeneration != m_structureGeneration) {
        m_route.clear();
        m_routeGeneration = m_structureGeneration;
    }
    if (m_route.size() < packet.points.size()) m_route.resize(packet.points.size());
    for (int i = 0; i < packet.points.size(); ++i) {
        const DataPoint& point = packet.points[i];
        PacketRoute& route = m_route[i];
        if (!route.channel || route.pointName != point.name) {
            const QString channel = channelNameOf(point.name);
            route.pointName = point.name;
            route.channel = &channelFor(channel);
            route.curve = m_curves.value(channel);
        }
        appendSample(*route.channel, route.curve, point.time - m_baseTime, point.value);
    }
}

bool WaveformWidget::takesLiveCycle(const QString& projectName, double timeMs) const
{
    return m_isDaqData && !m_isShowingHistoryData && isCurrentProject(projectName) && timeMs >= m_baseTime;
}

void WaveformWidget::onRealtimeDataReceived(const QString& projectName, const QString& varName, double time,
                                            double value)
{
    if (!isCurrentProject(projectName)) return;
    const QString channel = channelNameOf(varName);
    if (m_curves.contains(channel)) updateWaveformData(channel, time, value);
}

void WaveformWidget::updateWaveformData(const QString& name, double time, double value)
{
    appendSample(channelFor(name), m_curves.value(name), time - m_baseTime, value);
}

void WaveformWidget::repaintPlot()
{
    feedCurves();
    if (!isVisible() || (window() && window()->isMinimized())) return;
    auto afterReplot = [this] {
        m_samplesSinceRepaint = m_dataVersion - m_lastRepaintVersion;
        m_lastRepaintVersion = m_dataVersion;
        m_needsReplot = false;
        updateStatusBar();
    };
    if (m_isAcquiring && !m_isPaused) {
        if (!m_needsReplot) {
            if (m_isShowingHistoryData && m_repaintTimer->isActive()) m_repaintTimer->stop();
            return;
        }
        if (!m_userHasZoomed) fitLiveRanges();
        m_plot->replot();
        afterReplot();
        return;
    }
    if (!m_isShowingHistoryData) return;
    if (!m_curves.isEmpty() && m_dataVersion != m_lastRepaintVersion) {
        m_plot->replot();
        afterReplot();
    } else if (m_repaintTimer->isActive()) {
        m_repaintTimer->stop();
    }
}

// The ranges of a live view fitted to its samples, and the rulers placed
// and read again in them, once.
void WaveformWidget::fitLiveRanges()
{
    m_inRepaintTick = true;
    fitAxesToCurves(!m_smartYRange);
    if (m_displayMode == 1) m_plot->setXRange({m_currentTime - LATEST_DATA_WINDOW_MS, m_currentTime});
    const TKelPlotRange x = m_plot->xRange();
    if (m_smartYRange) {
        m_plot->setYRange(liveSmartYRange(x.lower, x.upper), 0);
    } else {
        const TKelPlotRange y = m_plot->yRange(0);
        const double c = (y.lower + y.upper) / 2.0;
        m_plot->setYRange({c - 1.05 * (c - y.lower), c + 1.05 * (y.upper - c)}, 0);
    }
    m_inRepaintTick = false;
    updateRulerPositions();
}

// A stopped run's last samples (those of the last tick, and the cycles that
// arrive after the stop) are drawn, the ranges fitted to them as a tick
// does unless the user zoomed, and the rulers read again: the readings and
// the statistics describe the run as it ended, not as the last tick saw it.
void WaveformWidget::scheduleRunEnd()
{
    if (m_runEndScheduled) return;
    m_runEndScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_runEndScheduled = false;
        if (m_isAcquiring || m_isShowingHistoryData || !m_isDaqData) return;
        feedCurves();
        if (!m_userHasZoomed) fitLiveRanges();
        else updateRulerCalculations();
        m_plot->replot();
        updateStatusBar();
    });
}

void WaveformWidget::updateTimeAxis()
{
    if (!m_isAcquiring || m_isPaused) return;
    m_currentTime += TIME_INTERVAL_MS;
    if (!m_userHasZoomed) m_plot->setXRange({m_currentTime - LATEST_DATA_WINDOW_MS, m_currentTime});
}

// One rule for every count: the view's channels, drawn or hidden (a curve
// kept empty for the next data counts, and so does a channel whose curve
// was never drawn), and every sample they hold: what a save writes.
void WaveformWidget::updateStatusBar()
{
    QSet<QString> held;
    qint64 samples = 0;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) held.insert(it.key());
    for (auto it = m_channels.constBegin(); it != m_channels.constEnd(); ++it) {
        if (it.value()->samples.isEmpty()) continue;
        held.insert(it.key());
        samples += it.value()->samples.size();
    }
    const int curves = held.size();
    QString text;
    if (m_isAcquiring && !m_isPaused) {
        text = QStringLiteral("采集模式 | 波形数量: %1 | 总数据点: %2 | 新增数据: %3/周期")
                   .arg(curves)
                   .arg(m_totalDataPoints)
                   .arg(m_samplesSinceRepaint);
    } else if (m_isShowingHistoryData) {
        text = QStringLiteral("历史数据模式 | 波形数量: %1 | 总数据点: %2").arg(curves).arg(samples);
    } else {
        text = QStringLiteral("就绪 | 波形数量: %1").arg(curves);
    }
    emit statusMessageChanged(text);
}

bool WaveformWidget::handleStartAcquisition(std::function<bool()> startAction)
{
    XcpModeManager* modes = XcpModeManager::instance();
    const XcpMode mode = modes->currentMode();
    if (mode == XcpMode::Recorder || mode == XcpMode::PoweronRecorder) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] Cannot start DAQ: %1 mode is active, please stop it first")
                               .arg(mode == XcpMode::Recorder ? QStringLiteral("Recorder")
                                                              : QStringLiteral("Power-on Recorder")));
        return false;
    }
    if (m_isAcquiring && m_isPaused) {
        m_isPaused = false;
        m_timeAxisTimer->start(int(TIME_INTERVAL_MS));
        m_repaintTimer->start();
        return true;
    }
    const bool wasLive = m_isAcquiring;
    if (m_isAcquiring) {
        m_isAcquiring = m_isPaused = false;
        m_repaintTimer->stop();
    }
    const bool history = m_isShowingHistoryData;
    const bool hasSamples = anyCurveHasSamples() || anyChannelHasSamples();
    // A start from a stopped view is a new run: the earlier one goes once it
    // is saved or the user let it go, and the new one starts at 0 ms.
    const bool newRun = hasSamples && !history && !wasLive;
    if (history) Logger::logInfo(QStringLiteral("[WaveformWidget] Switching from history data to DAQ mode"));
    else if (hasSamples && wasLive)
        Logger::logInfo(
            QStringLiteral("[WaveformWidget] Resuming acquisition with existing DAQ data, keeping waveform data"));
    else if (newRun) Logger::logInfo(QStringLiteral("[WaveformWidget] Starting a new DAQ run, the earlier run is cleared"));
    else Logger::logInfo(QStringLiteral("[WaveformWidget] Starting new DAQ acquisition"));
    if (newRun && !checkAndHandleUnsavedDaqData()) return false;
    syncDaqVariablesFromMultiVarWindow();
    if (!startAction || !startAction()) return false;
    if (newRun) clearLiveRun();
    startAcquisition(!(hasSamples && wasLive && !history));
    return true;
}

void WaveformWidget::startAcquisition(bool resetTime)
{
    if (resetTime && m_isShowingHistoryData) {
        clearAllWaveforms();
        restoreDaqWaveforms();
    } else if (!m_curves.isEmpty()) {
        for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
            if (findDaqVariableIndex(it.key()) < 0)
                m_daqVariables.append({it.key(), QString(), it.value() ? it.value()->pen().color() : QColor(Qt::blue)});
        }
    } else if (!m_daqVariables.isEmpty()) {
        restoreDaqWaveforms();
    }
    m_isAcquiring = true;
    m_isPaused = m_isShowingHistoryData = m_userHasZoomed = m_dataSaved = false;
    releaseCrosshair();
    m_isDaqData = true;
    // Live data belongs to no stored data set: its annotations and
    // configuration are let go, so that nothing is written into it.
    if (m_mainData || m_mainDataAnalysisConfig) m_annotation->clearAnnotations();
    unbindMainData();
    if (resetTime && !anyCurveHasSamples()) {
        m_currentTime = 0.0;
        setBaseTimeMs(nowMs());
    }
    m_repaintTimer->start();
    emit liveRunStarted();
}

void WaveformWidget::stopAcquisition()
{
    const bool wasLive = m_isAcquiring;
    m_isAcquiring = m_isPaused = false;
    m_repaintTimer->stop();
    scheduleCurveFeed(); // the samples of the last tick still reach the curves
    if (!wasLive) return;
    scheduleRunEnd();
    // The crosshair stood on samples that were still arriving.
    releaseCrosshair();
    updateStatusBar();
}

void WaveformWidget::pauseAcquisition()
{
    if (!m_isAcquiring) return;
    m_isPaused = true;
    m_timeAxisTimer->stop();
    m_repaintTimer->stop();
    scheduleCurveFeed();
}

void WaveformWidget::resumeAcquisition()
{
    if (!m_isAcquiring) return;
    m_isPaused = false;
    m_timeAxisTimer->start(int(TIME_INTERVAL_MS));
    m_repaintTimer->start();
}
