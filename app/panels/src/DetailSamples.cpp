/*
 * Cuts a stretch of samples around a chosen time out of each visible channel of the waveform view
 * and passes the cuts to the detail window. The centre is found with DetailWindow's own
 * nearest-sample search, so both pick the same sample for a time. setBaseIsWallClock has to follow
 * setDetailData, which sets that flag from the base time alone.
 */
#include "panels/DetailSamples.h"

#include "panels/DetailWindow.h"
#include "waveform/WaveformWidget.h"

#include <algorithm>

void fillDetailWindow(DetailWindow* detail, const WaveformWidget& view, double centerTime, double centerValue,
                      int sampleCount)
{
    if (!detail) return;
    const QMap<QString, TPlotChannelStyle> styles = view.getChannelStyles();
    const QMap<QString, QVector<double>>& times = view.getTimeData();
    const QMap<QString, QVector<double>>& values = view.getValueData();
    QMap<QString, QVector<double>> cutTimes, cutValues;
    QMap<QString, QColor> colors;
    const int half = sampleCount / 2;
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) {
        if (!it->visible) continue;
        colors.insert(it.key(), it->color);
        const auto t = times.constFind(it.key());
        const auto v = values.constFind(it.key());
        if (t == times.constEnd() || v == values.constEnd() || t->isEmpty() || v->isEmpty()) continue;
        // Only the samples both arrays hold.
        const int n = std::min(t->size(), v->size());
        const QVector<double> held = t->mid(0, n);
        const int i = DetailWindow::nearestSampleIndex(held, centerTime);
        // The cut is clamped at the ends, not shifted: a sampleCount of 100 gives half = 50, so
        // index 10 of 1000 yields samples 0 to 60 rather than a full 101.
        const int first = std::max(0, i - half);
        const int last = std::min(n - 1, i + half);
        cutTimes.insert(it.key(), held.mid(first, last - first + 1));
        cutValues.insert(it.key(), v->mid(first, last - first + 1));
    }
    const TKelPlotRange y = view.getYAxisRange();
    const double h = (y.upper - y.lower) / 2.0;
    detail->setDetailData(cutTimes, cutValues, colors, centerTime, centerValue, 0.0, centerValue - h, centerValue + h,
                          view.getBaseTime());
    // The view's base in data that tell no time of day is one of their own clock.
    detail->setBaseIsWallClock(view.baseIsWallClock());
}
