// Opening an annotation segment: the samples of a saved time window of a
// stored data set, shown in the detail window beside the main view, whose
// data set first becomes the main data set when it is not already.
#include "waveform/WaveformWidget.h"

#include "data/AnalysisConfig.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "waveform/IDetailView.h"
#include "waveform/IMultiVarSelection.h"

#include <QDebug>

#include <limits>

// Cuts the samples inside a segment's time window out of a parent data set and shows them in the
// detail view, with times counted from a base time. The cut is made first, from the parent's
// channels, and travels with its base through the later steps. Next comes the question about
// unsaved DAQ data, then the switch of the main data set if needed, and last the display. Refusing
// the question or failing to find the parent's data ends the chain before the detail view is
// touched.
void WaveformWidget::openAnnotationSegment(XcpData* parent, const AnnotationSegment& segment,
                                           const QString& parentDataId)
{
    qint64 base = segment.baseTime;
    if (base <= 0) {
        base = parent->baseTime();
        Logger::logWarning(QStringLiteral("[SegmentLoad] Segment baseTime invalid, fallback to parent baseTime=%1").arg(base));
    }
    const QMap<QString, XcpChannelData> channels = parent->channelData();
    // The seeds are the wrong way round on purpose, so the first channel with samples replaces
    // both. lowest() is needed for the maximum, since min() of a double is a tiny positive number.
    // Only the first and last point of each channel are read, which relies on points being in time
    // order.
    double earliest = std::numeric_limits<double>::max();
    double latest = std::numeric_limits<double>::lowest();
    bool anyPoints = false;
    for (const XcpChannelData& channel : channels) {
        if (channel.points.isEmpty()) continue;
        earliest = std::min(earliest, channel.points.first().time);
        latest = std::max(latest, channel.points.last().time);
        anyPoints = true;
    }
    double windowStart = segment.startTime + double(base);
    double windowEnd = double(base) + segment.endTime;
    // Only a window that misses the samples entirely is moved; a partial overlap keeps its base.
    // With base 1700000000000, a segment of 200 to 500 and samples from 0 to 1000, the latest
    // sample lies before the window, so the base becomes 0 and the window 200 to 500. Without
    // anyPoints the untouched seeds would pass this test, and the largest double does not fit a
    // qint64.
    if (anyPoints && (latest < windowStart || earliest > windowEnd)) {
        // Relative sample times: the window is found again from the earliest sample.
        const qint64 fixed = qint64(earliest);
        qDebug() << "[TimeManager] Fixed baseTime from" << base << "to" << fixed << "due to time range mismatch";
        base = fixed;
        windowStart = segment.startTime + double(base);
        windowEnd = double(base) + segment.endTime;
    }
    Logger::logInfo(QStringLiteral("[SegmentLoad] AnnotationSegment: startTime=%1, endTime=%2, baseTime=%3")
                        .arg(segment.startTime)
                        .arg(segment.endTime)
                        .arg(base));
    Logger::logInfo(QStringLiteral("[SegmentLoad] Calculated absTime: [%1, %2]")
                        .arg(windowStart, 0, 'f', 0)
                        .arg(windowEnd, 0, 'f', 0));
    // A segment that lists no channels stands for all channels of the parent.
    const QStringList toLoad =
        segment.visibleChannels.isEmpty() ? QStringList(channels.keys()) : segment.visibleChannels;
    Logger::logInfo(QStringLiteral("[SegmentLoad] parentChannelData keys: %1, channelsToLoad: %2")
                        .arg(channels.keys().join(QLatin1Char(',')), toLoad.join(QLatin1Char(','))));

    QMap<QString, XcpChannelData> cut;
    for (const QString& name : toLoad) {
        const auto source = channels.constFind(name);
        // A listed channel the parent does not have is passed over without a log entry.
        if (source == channels.constEnd()) continue;
        XcpChannelData channel;
        channel.name = source->name;
        channel.color = source->color;
        channel.visible = true;
        for (const XcpDataPoint& point : source->points) {
            // Both ends of the window belong to the segment.
            if (point.time >= windowStart && point.time <= windowEnd) channel.points.append(point);
        }
        // Guards first() and last() below, which must not be called on an empty list; the log then
        // shows 0.
        const bool has = !source->points.isEmpty();
        Logger::logInfo(QStringLiteral("[SegmentLoad] Channel %1: totalPoints=%2, matchedPoints=%3, "
                                       "pointTimeRange=[%4, %5], segmentTimeRange=[%6, %7]")
                            .arg(name)
                            .arg(source->points.size())
                            .arg(channel.points.size())
                            .arg(has ? source->points.first().time : 0.0, 0, 'f', 0)
                            .arg(has ? source->points.last().time : 0.0, 0, 'f', 0)
                            .arg(windowStart, 0, 'f', 0)
                            .arg(windowEnd, 0, 'f', 0));
        // A channel without a sample in the window is left out, so it gets no empty curve.
        if (!channel.points.isEmpty()) cut.insert(name, channel);
    }
    Logger::logInfo(QStringLiteral("[SegmentLoad] Final segment.channelData size: %1").arg(cut.size()));
    // The base goes along as corrected above, not as stored in the segment, because the display
    // subtracts it again from the same samples.
    if (loadAnnotationSegmentData(segment, cut, parentDataId, base))
        Logger::logInfo(QStringLiteral("[WaveformWidget] 标注片段加载成功: %1").arg(segment.name));
}

bool WaveformWidget::loadAnnotationSegmentData(const AnnotationSegment& segment,
                                               const QMap<QString, XcpChannelData>& channelData,
                                               const QString& parentDataId, qint64 baseTime)
{
    // An empty parent id leaves the main data set as it is. The switch must come before the
    // display: loading a data set of type Main clears and hides the detail view.
    if (!parentDataId.isEmpty() && parentDataId != m_currentMainDataId) {
        if (!checkAndHandleUnsavedDaqData()) return false;
        if (!switchToParentData(ProjectManager::instance()->currentProject(), parentDataId)) return false;
    } else if (!checkAndHandleUnsavedDaqData()) {
        return false;
    }
    displayAnnotationSegmentInDetailWindow(segment, channelData, segment.viewRect, baseTime);
    return true;
}

bool WaveformWidget::switchToParentData(Project* project, const QString& parentDataId)
{
    XcpData* data = findOrLoadData(project, parentDataId);
    if (!data) {
        Logger::logError(
            QStringLiteral("[WaveformWidget] 事件加载失败：未找到对应的采集数据（parentDataId=%1）").arg(parentDataId));
        return false;
    }
    // Tested here because loadMainWaveformData returns nothing: on empty data it would only log,
    // and the caller could not stop.
    if (data->channelData().isEmpty()) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] 采集数据为空：%1（该数据文件没有通道数据）").arg(data->name()));
        return false;
    }
    loadMainWaveformData(data, parentDataId);
    return true;
}

void WaveformWidget::displayAnnotationSegmentInDetailWindow(const AnnotationSegment& segment,
                                                            const QMap<QString, XcpChannelData>& channelData,
                                                            const QRectF& rect, qint64 baseTime)
{
    Q_UNUSED(segment)
    const double left = rect.x();
    const double right = left + rect.width();
    const double top = rect.y();
    const double bottom = top + rect.height();
    QMap<QString, QVector<double>> times, values;
    QMap<QString, QColor> colors;
    for (auto it = channelData.constBegin(); it != channelData.constEnd(); ++it) {
        if (!it->visible) continue;
        QVector<double> t, v;
        t.reserve(it->points.size());
        v.reserve(it->points.size());
        for (const XcpDataPoint& point : it->points) {
            // Back to times relative to the base: a sample at 1700000000250 with base
            // 1700000000000 is drawn at 250.
            t.append(point.time - double(baseTime));
            v.append(point.value);
        }
        times.insert(it.key(), t);
        values.insert(it.key(), v);
        // A valid colour chosen in the variable window for a selected channel wins over the stored
        // one; blue is the last resort.
        colors.insert(it.key(), curveColorFor(it.key(), it->color));
    }
    IDetailView* detail = detailView();
    if (!detail) {
        Logger::logWarning(QStringLiteral("[WaveformWidget] 详情窗口不可用，标注片段未显示"));
        return;
    }
    // The horizontal range is handed over as centre and width: x = 100 with width 400 gives centre
    // 300 and width 400. The vertical range goes as its two edges, the rectangle's y first.
    detail->setDetailData(times, values, colors, (left + right) / 2.0, (top + bottom) / 2.0, right - left, top, bottom,
                          baseTime);
    detail->setDetailVisible(true);
}
