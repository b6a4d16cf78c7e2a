// The detail window: its header and plot, filling it with cut samples, the
// snapping crosshair with its value tooltip and the lock, and the command
// that saves what it shows as an annotation segment.
#include "panels/DetailWindow.h"

#include "foundation/Logger.h"
#include "plot/KelPlotFactory.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformTooltip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Half the x range shown around the centre time when no channel brought samples.
constexpr double kFallbackHalfSpanMs = 250.0;
constexpr double kMinXPad = 1.0;
constexpr double kPadShare = 0.05;
// A flat curve has a span of 0, and a share of that would leave the y axis without height. Values
// below 10 in size get 0.05 on either side, larger ones 0.5 % of their size, so a constant 200 is
// shown from 199 to 201.
constexpr double kFlatSmallPad = 0.05;
constexpr double kFlatLargeShare = 0.005;
constexpr double kFlatSmallLimit = 10.0;
constexpr double kCurveWidth = 1.1;
// A channel gets a tooltip row when its sample is this close (share of the visible span).
constexpr double kTooltipReach = 1.0 / 50.0;
const QPoint kTooltipOffset(15, 15);

QString rangeLine(double lower, double upper)
{
    return QStringLiteral("相对时间范围: %1ms - %2ms").arg(lower, 0, 'f', 3).arg(upper, 0, 'f', 3);
}

// Both ends count as inside. A NaN fails the comparisons and so counts as outside.
bool inside(double v, const TKelPlotRange& r) { return v >= r.lower && v <= r.upper; }

} // namespace

DetailWindow::DetailWindow(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* header = new QHBoxLayout();
    m_rangeLabel = new QLabel(QStringLiteral("时间范围: 0.000s - 1.000s"), this);
    header->addWidget(m_rangeLabel);
    header->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setFixedHeight(26);
    m_closeButton->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }"));
    header->addWidget(m_closeButton);
    layout->addLayout(header);
    m_plot = KelPlotFactory::createPlotView(this);
    m_plot->setMinimumHeight(MIN_PLOT_HEIGHT);
    layout->addWidget(m_plot, 1);

    // The filter and the mouse tracking go on the widget that eventFilter compares against.
    // Without tracking, Qt reports moves only while a button is held, and the crosshair could not
    // follow a hovering mouse.
    m_plot->eventTargetWidget()->installEventFilter(this);
    m_plot->setMouseTracking(true);
    m_plot->eventTargetWidget()->setMouseTracking(true);
    m_tooltip = new WaveformTooltip(m_plot);
    m_tooltip->hide();
    connect(m_closeButton, &QPushButton::clicked, this, &DetailWindow::closeRequested);

    m_plot->setInteraction(EKelInteraction::RangeDrag | EKelInteraction::RangeZoom | EKelInteraction::SelectCurves);
    m_plot->setBackground(QColor(240, 240, 240));
    m_plot->setAxisLabel(EKelAxisId::X, 0, QStringLiteral("相对时间 (ms)"));
    m_plot->setAxisLabel(EKelAxisId::Y, 0, QStringLiteral("值"));
    m_plot->setGridPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
    m_plot->setLegendVisible(true);
    m_plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_plot, &QWidget::customContextMenuRequested, this, &DetailWindow::onContextMenuRequested);
    connect(m_plot, &TKelPlotView::rangeChanged, this, &DetailWindow::onPlotXRangeChanged);
    connect(m_plot, &TKelPlotView::yRangeChanged, this, &DetailWindow::onPlotYRangeChanged);
    connect(m_plot, &TKelPlotView::mouseMoved, this, &DetailWindow::onPlotMouseMoved);

    // Looping over the addresses of the two members lets one body set up both lines. addItem may
    // return null, which is why later uses of either line test it first.
    for (TKelPlotItem** line : {&m_crosshairV, &m_crosshairH}) {
        *line = m_plot->addItem(EKelItemType::Line);
        if (!*line) continue;
        (*line)->setOrientation(line == &m_crosshairV ? EKelItemOrientation::Vertical
                                                      : EKelItemOrientation::Horizontal);
        (*line)->setPen(QColor(255, 0, 0, 150), 1.0, Qt::DashLine);
        (*line)->setVisible(false);
    }
}

// Binary search for the sample closest to t; times must be in ascending order. For {0, 10, 20} and
// t = 14 the search stops at index 2, the first time not below t, and the last step goes back to 1
// because 4 is less than 6. A t outside the data gives the first or last index. An empty array
// gives 0, which is no valid index, so callers test for empty first.
int DetailWindow::nearestSampleIndex(const QVector<double>& times, double t)
{
    int lo = 0;
    int hi = times.size() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (t > times[mid]) lo = mid + 1;
        else hi = mid;
    }
    // At equal distance the later sample stays.
    if (lo > 0 && std::fabs(times[lo - 1] - t) < std::fabs(times[lo] - t)) --lo;
    return lo;
}

// Replaces the whole content: base time, stored samples, curves and both axis ranges. The two
// unnamed parameters are ignored. The crosshair and tooltip later read the stored maps, not the
// curves, so the maps must hold just what was drawn.
void DetailWindow::setDetailData(const QMap<QString, QVector<double>>& timeData,
                                 const QMap<QString, QVector<double>>& valueData,
                                 const QMap<QString, QColor>& colorMap, double centerTime, double, double,
                                 double yMin, double yMax, qint64 baseTime)
{
    logDebug(QStringLiteral("[DetailWindow::setDetailData] START - timeDataKeys=%1, valueDataKeys=%2, colorMapKeys=%3")
                 .arg(timeData.size())
                 .arg(valueData.size())
                 .arg(colorMap.size()));
    // A base of 0 or less tells no time of day: the readout gives none.
    m_baseIsWallClock = baseTime > 0;
    // Any base other than 0 is taken as given, a negative one too. For 0 the earliest first sample
    // of the channels stands in, which relies on ascending times; with no samples it is 0.
    if (baseTime != 0) {
        m_baseTime = double(baseTime);
    } else {
        bool any = false;
        double earliest = 0.0;
        for (const QVector<double>& times : timeData) {
            if (times.isEmpty()) continue;
            earliest = any ? std::min(earliest, times.first()) : times.first();
            any = true;
        }
        m_baseTime = any ? earliest : 0.0;
    }

    // Old curves and samples go before the refill, so a channel absent from the new data leaves
    // nothing behind.
    for (const QString& name : m_plot->curveNames()) m_plot->removeCurve(name);
    m_timeData.clear();
    m_valueData.clear();
    m_colorMap.clear();

    // The limits start inverted, so the first sample replaces both. If no channel is kept they
    // stay inverted, and the range code below must not use them.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    double vMin = lo, vMax = -lo;
    bool anyValue = false;
    for (auto it = timeData.constBegin(); it != timeData.constEnd(); ++it) {
        const auto values = valueData.constFind(it.key());
        if (values == valueData.constEnd() || it->isEmpty() || values->isEmpty()) continue;
        // Only the samples both arrays hold are kept.
        const int n = std::min(it->size(), values->size());
        if (it->size() != values->size())
            logWarning(QStringLiteral("[DetailWindow] %1: %2 times but %3 values, keeping %4 samples")
                           .arg(it.key())
                           .arg(it->size())
                           .arg(values->size())
                           .arg(n));
        const QVector<double> times = it->mid(0, n);
        const QVector<double> vals = values->mid(0, n);
        m_timeData.insert(it.key(), times);
        m_valueData.insert(it.key(), vals);
        const QColor color = colorMap.value(it.key(), QColor(Qt::blue));
        m_colorMap.insert(it.key(), color);
        for (double v : vals) {
            vMin = std::min(vMin, v);
            vMax = std::max(vMax, v);
            anyValue = true;
        }
        lo = std::min(lo, times.first());
        hi = std::max(hi, times.last());
        // The samples are already stored at this point, so a channel whose curve could not be
        // added still takes part in the crosshair and the tooltip.
        if (TKelPlotCurve* curve = m_plot->addCurve(it.key(), 0)) {
            curve->setPen(QPen(color, kCurveWidth, Qt::SolidLine));
            curve->setData(times, vals);
            curve->setAdaptiveSampling(true);
        }
        logDebug(QStringLiteral("[DetailWindow::setDetailData] Added curve: name=%1, points=%2").arg(it.key()).arg(n));
    }

    // The x range is the extent of the kept samples plus 5 % on either side, but at least 1:
    // samples from 0 to 100 are shown from -5 to 105, a single one at 40 from 39 to 41. The
    // minimum keeps the range from collapsing to no width.
    TKelPlotRange x{centerTime - kFallbackHalfSpanMs, centerTime + kFallbackHalfSpanMs};
    if (!m_timeData.isEmpty() && hi >= lo) {
        const double pad = std::max(kMinXPad, kPadShare * (hi - lo));
        x = {lo - pad, hi + pad};
    }
    m_plot->setXRange(x);
    // The caller's yMin and yMax count only when no values were kept. Otherwise the values decide:
    // 2 to 4 has a span of 2 and a pad of 0.1, giving 1.9 to 4.1.
    TKelPlotRange y{yMin, yMax};
    if (anyValue) {
        const double span = vMax - vMin;
        double pad = kPadShare * span;
        if (span == 0.0) pad = std::fabs(vMin) < kFlatSmallLimit ? kFlatSmallPad : kFlatLargeShare * std::fabs(vMin);
        y = {vMin - pad, vMax + pad};
    }
    m_plot->setYRange(y, 0);
    // The label is written directly, so it is right whether or not setting the range made the plot
    // emit a change signal.
    showRange(x.lower, x.upper);
    m_plot->replot();
    logDebug(QStringLiteral("[DetailWindow::setDetailData] END"));
}

// Drops samples, curves and base time but leaves the axis ranges alone. The label shows dashes
// until the next range change writes numbers again.
void DetailWindow::clearDetailData()
{
    m_timeData.clear();
    m_valueData.clear();
    m_colorMap.clear();
    m_baseTime = 0.0;
    m_baseIsWallClock = false;
    m_tooltip->hide();
    for (const QString& name : m_plot->curveNames()) m_plot->removeCurve(name);
    m_plot->replot();
    m_rangeLabel->setText(QStringLiteral("相对时间范围: --"));
}

void DetailWindow::getCurrentViewRange(double& xMin, double& xMax, double& yMin, double& yMax) const
{
    const TKelPlotRange x = m_plot->xRange();
    const TKelPlotRange y = m_plot->yRange(0);
    xMin = x.lower;
    xMax = x.upper;
    yMin = y.lower;
    yMax = y.upper;
}

// Counterpart of getCurrentViewRange: the four values read there can be handed back in the same
// order to restore the view. Nothing is clamped to the data.
void DetailWindow::setDetailViewRange(double xMin, double xMax, double yMin, double yMax)
{
    m_plot->setXRange({xMin, xMax});
    m_plot->setYRange({yMin, yMax}, 0);
    m_plot->replot();
    showRange(xMin, xMax);
}

QString DetailWindow::rangeText() const { return m_rangeLabel->text(); }

void DetailWindow::showRange(double lower, double upper) { m_rangeLabel->setText(rangeLine(lower, upper)); }

// Reads the range back from the plot instead of taking it from a signal, so the y handler can use
// it as well: its argument is a y range, while the label shows x.
void DetailWindow::showRangeOfPlot()
{
    const TKelPlotRange x = m_plot->xRange();
    showRange(x.lower, x.upper);
}

void DetailWindow::onPlotXRangeChanged(const TKelPlotRange&) { showRangeOfPlot(); }
void DetailWindow::onPlotYRangeChanged(const TKelPlotRange&, int) { showRangeOfPlot(); }

void DetailWindow::hideCrosshairAndTooltip()
{
    m_tooltip->hide();
    if (m_crosshairV) m_crosshairV->setVisible(false);
    if (m_crosshairH) m_crosshairH->setVisible(false);
    m_crosshairShown = false;
    m_plot->replot();
}

// Snaps the crosshair to a sample near x. Channels are tried in key order and the first whose
// nearest sample is in view wins, so the mouse height plays no part and it need not be the closest
// curve. If none qualifies, the crosshair and tooltip are hidden. While locked, moves are ignored.
void DetailWindow::onPlotMouseMoved(double x)
{
    if (m_locked) return;
    const TKelPlotRange xr = m_plot->xRange();
    const TKelPlotRange yr = m_plot->yRange(0);
    if (!inside(x, xr)) {
        hideCrosshairAndTooltip();
        return;
    }
    for (auto it = m_timeData.constBegin(); it != m_timeData.constEnd(); ++it) {
        // operator[] would insert an empty entry for a missing key. setDetailData fills both maps
        // with the same keys, so this finds the values belonging to the times.
        const QVector<double>& values = m_valueData[it.key()];
        if (it->isEmpty() || values.isEmpty()) continue;
        const int i = nearestSampleIndex(*it, x);
        const double t = (*it)[i];
        const double v = values[i];
        // The nearest sample can lie off screen, for example after zooming into a gap between two
        // samples or away from the curve's height.
        if (!inside(t, xr) || !inside(v, yr)) continue;
        if (m_crosshairV) {
            m_crosshairV->setPosition(t, EKelCoordType::Plot, 0.0, EKelCoordType::Plot);
            m_crosshairV->setVisible(true);
        }
        if (m_crosshairH) {
            m_crosshairH->setPosition(0.0, EKelCoordType::Plot, v, EKelCoordType::Plot);
            m_crosshairH->setVisible(true);
        }
        m_crosshairShown = true;
        m_crosshairAt = QPointF(t, v);
        m_plot->replot();
        // The tooltip gets the snapped time, not the mouse position, so its rows refer to the
        // moment the crosshair marks.
        updateTooltip(t);
        return;
    }
    hideCrosshairAndTooltip();
}

// Lists the channels with a sample close enough to t. In a view 500 ms wide the reach is 10 ms: a
// sample 9 ms away gets a row, one exactly 10 ms away does not. Zooming in therefore narrows the
// match.
void DetailWindow::updateTooltip(double t)
{
    const double reach = (m_plot->xRange().upper - m_plot->xRange().lower) * kTooltipReach;
    QVector<WaveformData> rows;
    for (auto it = m_timeData.constBegin(); it != m_timeData.constEnd(); ++it) {
        const QVector<double>& values = m_valueData[it.key()];
        if (it->isEmpty() || values.isEmpty()) continue;
        const int i = nearestSampleIndex(*it, t);
        if (!(std::fabs((*it)[i] - t) < reach)) continue;
        rows.append({it.key(), values[i], m_colorMap.value(it.key()), QString()});
    }
    // Sample times are relative to the base, so the absolute time is their sum, with the fraction
    // of a millisecond cut off.
    if (m_baseIsWallClock) m_tooltip->setTimeInfo(t, qint64(m_baseTime + t));
    else m_tooltip->setTimeInfo(t);
    m_tooltip->setWaveformData(rows);
    // The size depends on the rows, so it is adjusted after they are set and before the tooltip is
    // placed and shown.
    m_tooltip->adjustSize();
    m_tooltip->move(m_plot->mapToGlobal(m_lastMousePos + kTooltipOffset));
    m_tooltip->show();
}

// Watches the mouse without consuming anything: returning false lets the plot still receive the
// events for its own dragging and zooming.
bool DetailWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_plot->eventTargetWidget()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Each left press flips the lock. While it is on, neither mouse moves nor leaving the plot
        // change the crosshair and tooltip, so a reading stays in place.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) m_locked = !m_locked;
        break;
    case QEvent::MouseMove:
        // A filter runs before the widget's own handler, so the position is stored by the time the
        // plot reacts to this move.
        m_lastMousePos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        break;
    case QEvent::Leave:
        if (!m_locked) hideCrosshairAndTooltip();
        break;
    default:
        break;
    }
    return false;
}

// exec blocks until the menu closes and returns null when it is dismissed, which matches no
// action. Choosing the entry merely emits a request; the saving is left to whoever is connected.
void DetailWindow::onContextMenuRequested(const QPoint& pos)
{
    QMenu menu(this);
    QAction* save = menu.addAction(QStringLiteral("保存为标注片段"));
    if (menu.exec(m_plot->mapToGlobal(pos)) == save) emit saveDataRequested();
}
