// Ranges of the waveform view: fitting to the data, the percentile y range,
// fitting y to an x range, the zoom and display modes and the zoom history.
#include "waveform/WaveformWidget.h"

#include "foundation/Logger.h"
#include "waveform/PercentileRange.h"

#include <QButtonGroup>

#include <cmath>
#include <limits>
#include <utility>

TKelPlotRange WaveformWidget::calculatePercentileRange(const QVector<double>& values) const
{
    return PercentileRange::of(values);
}

TKelPlotRange WaveformWidget::calculateSmartYRange(double xMin, double xMax) const
{
    QVector<WindowPercentiles::Window> windows;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        const Channel* channel = findChannel(it.key());
        if (!it.value() || !it.value()->isVisible() || !channel) continue;
        const ChannelSamples& s = channel->samples;
        windows.append({&s, s.lowerBound(xMin), s.upperBound(xMax)});
    }
    return percentileOfWindows(windows);
}

TKelPlotRange WaveformWidget::percentileOfWindows(const QVector<WindowPercentiles::Window>& windows) const
{
    QVector<quint64> key;
    key.reserve(4 * windows.size());
    for (const WindowPercentiles::Window& w : windows) {
        const int from = std::max(w.from, 0), to = std::min(w.to, w.samples->size());
        key << w.samples->serial() << w.samples->generation() << quint64(w.samples->firstIndex() + from)
            << quint64(w.samples->firstIndex() + std::max(from, to));
    }
    // A load fits y several times over the same samples (the load, its
    // finish, the quick-locate range): the selection runs once.
    if (m_percentileKnown && key == m_percentileKey) return m_percentileRange;
    // The values are read where they lie; many of them are never copied.
    QVector<PercentileRange::TValueSpan> spans;
    for (const WindowPercentiles::Window& w : windows)
        w.samples->forEachValueRun(w.from, w.to, [&spans](const double* first, int count, int step) {
            spans.append({first, count, step});
        });
    m_percentileRange = PercentileRange::ofSpans(spans);
    m_percentileKey = key;
    m_percentileKnown = true;
    return m_percentileRange;
}

// The same range as calculateSmartYRange for the repaint tick, kept up to
// date from the samples that entered and left the windows since the last one.
TKelPlotRange WaveformWidget::liveSmartYRange(double xMin, double xMax)
{
    QVector<WindowPercentiles::Window> windows;
    QVector<Channel*> tracked;
    for (const auto& channel : qAsConst(m_channels)) channel->trackerSlot = -1;
    for (const CurveChannel& entry : curveChannels()) {
        Channel* channel = entry.channel;
        if (!entry.curve || !entry.curve->isVisible() || !channel) continue;
        const ChannelSamples& s = channel->samples;
        windows.append({&s, s.lowerBound(xMin), s.upperBound(xMax)});
        tracked.append(channel);
    }
    m_liveYRange.setWindows(windows);
    // Samples that leave a tracked window at the front are announced by slot.
    for (Channel* channel : qAsConst(tracked)) channel->trackerSlot = m_liveYRange.slotOf(channel->samples);
    return m_liveYRange.range();
}

void WaveformWidget::setWaveformRange()
{
    // x over every channel with samples, with or without a curve.
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    bool found = false;
    for (const auto& channel : qAsConst(m_channels)) {
        const ChannelSamples& s = channel->samples;
        if (s.isEmpty() || !std::isfinite(s.firstTime()) || !std::isfinite(s.lastTime())) continue;
        lo = std::min(lo, s.firstTime());
        hi = std::max(hi, s.lastTime());
        found = true;
    }
    if (!found) {
        m_plot->setXRange({-2500.0, 52500.0});
    } else {
        const double pad = 0.05 * (hi - lo);
        m_plot->setXRange(pad < 1.0 ? TKelPlotRange{lo - 1.0, hi + 1.0} : TKelPlotRange{lo - pad, hi + pad});
    }

    // y over every value of the visible curves.
    if (m_smartYRange) {
        QVector<WindowPercentiles::Window> windows;
        for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
            const Channel* channel = findChannel(it.key());
            if (!it.value() || !it.value()->isVisible() || !channel) continue;
            windows.append({&channel->samples, 0, channel->samples.size()});
        }
        m_plot->setYRange(percentileOfWindows(windows), 0);
    } else {
        double min = std::numeric_limits<double>::max(), max = std::numeric_limits<double>::lowest();
        bool any = false;
        for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
            const Channel* channel = findChannel(it.key());
            double a, b;
            if (!it.value() || !it.value()->isVisible() || !channel ||
                !channel->samples.valueExtent(0, channel->samples.size(), a, b))
                continue;
            min = std::min(min, a);
            max = std::max(max, b);
            any = true;
        }
        if (!any) {
            m_plot->setYRange({-5.0, 105.0}, 0);
        } else {
            const double pad = std::max(0.01, 0.05 * (max - min));
            m_plot->setYRange({min - pad, max + pad}, 0);
        }
    }
    updateRulerPositions();
}

void WaveformWidget::rescaleYAxisForXRange(double xMin, double xMax)
{
    bool anySample = false;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        const Channel* channel = findChannel(it.key());
        if (it.value() && it.value()->isVisible() && channel && !channel->samples.isEmpty()) anySample = true;
    }
    if (!anySample) return;
    if (m_smartYRange) {
        m_plot->setYRange(calculateSmartYRange(xMin, xMax), 0);
        return;
    }
    double min = std::numeric_limits<double>::max(), max = std::numeric_limits<double>::lowest();
    bool any = false;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        const Channel* channel = findChannel(it.key());
        if (!it.value() || !it.value()->isVisible() || !channel) continue;
        const ChannelSamples& s = channel->samples;
        double a, b;
        if (!s.valueExtent(s.lowerBound(xMin), s.upperBound(xMax), a, b)) continue;
        min = std::min(min, a);
        max = std::max(max, b);
        any = true;
    }
    // Nothing inside the x range: the y range stays as it is.
    if (!any) return;
    const double pad = std::max(0.01, 0.05 * (max - min));
    m_plot->setYRange({min - pad, max + pad}, 0);
}

// The live fit to every curve (hidden ones too), from the channels' own
// samples: x from the earliest first to the latest last time, y (when asked)
// over every finite value, without margin.
void WaveformWidget::fitAxesToCurves(bool withY)
{
    double xLo = 0, xHi = 0, yLo = 0, yHi = 0;
    bool xFound = false, yFound = false;
    for (const CurveChannel& entry : curveChannels()) {
        const Channel* channel = entry.channel;
        if (!channel || channel->samples.isEmpty()) continue;
        const ChannelSamples& s = channel->samples;
        for (double x : {s.firstTime(), s.lastTime()}) {
            if (!std::isfinite(x)) continue;
            xLo = xFound ? std::min(xLo, x) : x;
            xHi = xFound ? std::max(xHi, x) : x;
            xFound = true;
        }
        double a, b;
        if (withY && s.valueExtent(0, s.size(), a, b)) {
            yLo = yFound ? std::min(yLo, a) : a;
            yHi = yFound ? std::max(yHi, b) : b;
            yFound = true;
        }
    }
    if (xFound) m_plot->setXRange({xLo, xHi});
    if (yFound) m_plot->setYRange({yLo, yHi}, 0);
}

void WaveformWidget::setXAxisRange(qlonglong startTime, qlonglong endTime)
{
    if (!m_plot) return;
    m_plot->setXRange({double(startTime), double(endTime)});
    rescaleYAxisForXRange(double(startTime), double(endTime));
    m_userHasZoomed = true;
    replot();
}

void WaveformWidget::setWaveformData(const QString& name, const QVector<double>& times, const QVector<double>& values,
                                     const QString& timesOf)
{
    TKelPlotCurve* curve = m_curves.value(name);
    if (!curve) return;
    const Channel* source = timesOf.isEmpty() ? nullptr : findChannel(timesOf);
    const double recordedShift = source ? source->recordedShiftMs : 0.0;
    storeChannelSamples(name, times, values);
    channelFor(name).recordedShiftMs = recordedShift;
    giveCurveAllSamples(channelFor(name), curve);
    // The status line counts the samples drawn, these too.
    updateStatusBar();
    // The rulers' readings of the curve are of its new samples now, wherever
    // the rulers stand: a reading of the samples it replaced, or none at
    // all, would describe what is no longer drawn.
    updateRulerCalculations();
}

void WaveformWidget::pushZoomHistory(const TKelPlotRange& x, const TKelPlotRange& y)
{
    if (m_xRangeHistory.size() >= ZOOM_HISTORY_DEPTH) {
        m_xRangeHistory.removeFirst();
        m_yRangeHistory.removeFirst();
    }
    m_xRangeHistory.append(x);
    m_yRangeHistory.append(y);
    Logger::logInfo(QStringLiteral("[WaveformWidget] View pushed to history, depth: %1").arg(m_xRangeHistory.size()));
}

void WaveformWidget::resetToFullView()
{
    m_xRangeHistory.clear();
    m_yRangeHistory.clear();
    setWaveformRange();
    replot();
    Logger::logInfo(QStringLiteral("[WaveformWidget] View history cleared and reset to full view"));
}

void WaveformWidget::returnToPreviousView()
{
    if (m_xRangeHistory.isEmpty() || m_yRangeHistory.isEmpty()) return;
    m_plot->setXRange(m_xRangeHistory.takeLast());
    m_plot->setYRange(m_yRangeHistory.takeLast(), 0);
    replot();
    Logger::logInfo(
        QStringLiteral("[WaveformWidget] Returned to previous view, history depth: %1").arg(m_xRangeHistory.size()));
}

// ---- modes -------------------------------------------------------------------------

void WaveformWidget::setZoomMode(int mode)
{
    if (mode < 0 || mode > 2) return;
    m_zoomMode = mode;
    updateZoomMode();
}

void WaveformWidget::onZoomModeChanged(QAbstractButton* button)
{
    auto* group = qobject_cast<QButtonGroup*>(sender());
    if (!group) return;
    setZoomMode(group->id(button));
}

void WaveformWidget::updateZoomMode()
{
    if (!m_plot) return;
    QFlags<Qt::Orientation> orientations = Qt::Horizontal | Qt::Vertical;
    if (m_zoomMode == 1) orientations = Qt::Horizontal;
    else if (m_zoomMode == 2) orientations = Qt::Vertical;
    m_plot->setRangeZoom(orientations);
    m_plot->setRangeDrag(orientations);
}

void WaveformWidget::setDisplayMode(int mode)
{
    if (mode < 0 || mode > 1) return;
    applyDisplayMode(mode);
}

void WaveformWidget::onDisplayModeChanged(QAbstractButton* button)
{
    auto* group = qobject_cast<QButtonGroup*>(sender());
    if (!group) return;
    const int id = group->id(button);
    if (id == 0 || id == 1) applyDisplayMode(id);
}

void WaveformWidget::applyDisplayMode(int mode)
{
    const TKelPlotRange y = m_plot->yRange(0);
    m_displayMode = mode;
    if (m_isAcquiring && !m_userHasZoomed) {
        feedCurves();
        if (mode == 1) m_plot->setXRange({m_currentTime - LATEST_DATA_WINDOW_MS, m_currentTime});
        else fitAxesToCurves(false);
        m_plot->setYRange(y, 0);
    }
    replot();
}

void WaveformWidget::onRangeChanged(const TKelPlotRange& newRange)
{
    updateRulerPositions();
    emit xAxisRangeChanged(newRange.lower, newRange.upper);
}

void WaveformWidget::onYRangeChanged(const TKelPlotRange& newRange)
{
    Q_UNUSED(newRange)
    updateRulerPositions();
}
