// The wave plot's object: construction, curves, items, ranges, axes, layout,
// the order of a complete rendering and the coalesced repaint.
#include "plot/TKelWavePlot.h"

#include "plot/LabelPainter.h"
#include "plot/TKelWaveColorMap.h"
#include "plot/TKelWaveCurve.h"
#include "plot/TKelWaveItem.h"

#include "DenseCurveLayer.h"
#include "foundation/Logger.h"

#include "PlotPixels.h"
#include "TextWidthMemo.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Larger images exceed what the raster engine paints (and what a screenshot
// needs); such a request is refused instead of exhausting memory.
const double MAX_IMAGE_SIDE = 32767.0;

} // namespace

TKelWavePlot::TKelWavePlot(QWidget* parent)
    : TKelPlotView(parent),
      m_gridPen(QColor(200, 200, 200), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
      m_axisPen(Qt::black, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
      m_axisTexts(std::make_unique<TextWidthMemo>()), m_paintedAxisTexts(std::make_unique<TextWidthMemo>()),
      m_legendTexts(std::make_unique<TextWidthMemo>()), m_labels(std::make_unique<LabelPainter>())
{
    // The main axis exists from the start: yRangeAt() falls back to index 0, and the first
    // addYAxis() returns 1.
    m_yAxes.append(TYAxis());
    // Fires once for a burst of changes; scheduleReplot() starts it again for the next one.
    m_replotTimer.setSingleShot(true);
    m_replotTimer.setInterval(REPLOT_INTERVAL_MS);
    connect(&m_replotTimer, &QTimer::timeout, this, &TKelWavePlot::onReplotTimeout);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, m_background.alpha() == 255);
}

TKelWavePlot::~TKelWavePlot()
{
    m_replotTimer.stop();
    // Items go before curves, so no tracer outlives the curve it follows.
    qDeleteAll(m_items);
    m_items.clear();
    qDeleteAll(m_curves);
    m_curves.clear();
    m_curveByName.clear();
    delete m_colorMapInstance;
}

TKelPlotCurve* TKelWavePlot::addCurve(const QString& name, int yAxis)
{
    // A known name gives back its curve as it is; the yAxis argument is then ignored.
    if (TKelWaveCurve* existing = m_curveByName.value(name))
        return existing;
    if (yAxis < 0 || yAxis >= m_yAxes.size()) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] addCurve Y 轴索引越界: %1（附加轴数 %2），回退主轴")
                               .arg(yAxis)
                               .arg(m_yAxes.size() - 1));
        yAxis = 0;
    }
    // The curve gets the plot so that it can request repaints and share time arrays and levels
    // with the plot's other curves.
    auto* created = new TKelWaveCurve(name, yAxis, this);
    m_curves.append(created);
    m_curveByName.insert(name, created);
    return created;
}

bool TKelWavePlot::removeCurve(const QString& name)
{
    TKelWaveCurve* removed = m_curveByName.take(name);
    if (!removed)
        return false;
    m_curves.removeOne(removed);
    if (!removed->lodLevels().isEmpty() && removed->dataCount() > 0) {
        // Kept until the next rendering; a plot that is not painted (hidden)
        // keeps only the latest.
        if (m_retiredLevels.size() >= MAX_RETIRED_LEVELS)
            m_retiredLevels.removeFirst();
        // The copies share the curve's buffers and keep them alive. takeRetiredLevels() compares
        // addresses, and a buffer still held here cannot be freed and its address reused for other
        // data.
        m_retiredLevels.append({removed->xData(), removed->yData(), removed->lodLevels()});
    }
    // Tracers must let go of the curve before it is deleted, or tracerPosition() would read freed
    // memory.
    for (TKelWaveItem* item : qAsConst(m_items)) {
        if (item->tracerCurve() == removed)
            item->setTracerCurve(nullptr);
    }
    // The curve is still alive here but already out of the list and the name index. Directly
    // connected slots must drop their pointer, because the delete follows at once.
    emit curveRemoved(removed, name);
    delete removed;
    return true;
}

TKelPlotCurve* TKelWavePlot::curve(const QString& name) const
{
    return m_curveByName.value(name);
}

QStringList TKelWavePlot::curveNames() const
{
    QStringList names;
    for (const TKelWaveCurve* c : m_curves)
        names.append(c->name());
    return names;
}

// Hands over the levels of a removed curve when a reload brings back the very same buffers.
// Comparing address and size avoids reading the samples; equal values in other buffers do not
// match, and the curve then builds its levels anew.
QList<KelDecimate::TLodLevel> TKelWavePlot::takeRetiredLevels(const QVector<double>& x, const QVector<double>& y)
{
    if (x.isEmpty())
        return {};
    for (int i = 0; i < m_retiredLevels.size(); ++i) {
        const RetiredLevels& retired = m_retiredLevels[i];
        if (retired.x.constData() != x.constData() || retired.x.size() != x.size() ||
            retired.y.constData() != y.constData() || retired.y.size() != y.size())
            continue;
        // Copied before the removal, because `retired` refers into the list that is about to
        // change.
        const QList<KelDecimate::TLodLevel> levels = retired.levels;
        m_retiredLevels.remove(i);
        return levels;
    }
    return {};
}

// Finds the sample span of each column once for all curves with the same time array, count, range
// and column number. The result refers into m_spanCache, where a later call may evict it and the
// end of a rendering clears it, so a caller that needs it longer must copy it.
const KelDecimate::TColumnSpans& TKelWavePlot::columnSpansFor(const QVector<double>& x, int count, double lower,
                                                              double upper, int columns)
{
    // An entry shares its x buffer, so a curve that changes its times meanwhile gets a new buffer.
    // Equal address and size therefore mean equal times.
    for (const SpanEntry& entry : qAsConst(m_spanCache)) {
        if (entry.x.constData() == x.constData() && entry.x.size() == x.size() && entry.count == count &&
            entry.lower == lower && entry.upper == upper && entry.columns == columns)
            return entry.spans;
    }
    const int SPAN_CACHE_SIZE = 16;
    if (m_spanCache.size() >= SPAN_CACHE_SIZE)
        m_spanCache.removeFirst();
    // Added with empty spans and then filled in place, which saves copying the result into the
    // list.
    m_spanCache.append({x, count, lower, upper, columns, {}});
    SpanEntry& entry = m_spanCache.last();
    KelDecimate::columnSpans(x, count, lower, upper, columns, entry.spans);
    return entry.spans;
}

namespace {

// Compares identity, not content: true only for two vectors that share one buffer.
bool sameArray(const QVector<double>& a, const QVector<double>& b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

// Looks for a curve that started from the same time array and has already appended the same batch.
// If curves A and B share their times and A has appended 100 samples, B takes A's resulting array
// instead of building an equal one. The batches may lie in different buffers, so they are compared
// byte by byte.
bool TKelWavePlot::timesAfterAppend(const QVector<double>& before, const QVector<double>& batch,
                                    QVector<double>& after) const
{
    for (const TimesStep& step : m_appendSteps) {
        if (!sameArray(before, step.before) || batch.size() != step.batch.size() ||
            std::memcmp(batch.constData(), step.batch.constData(), size_t(batch.size()) * sizeof(double)) != 0)
            continue;
        // The caller may pass one vector as both `before` and `after`, so `before` must not be
        // read once this is assigned.
        after = step.after;
        return true;
    }
    return false;
}

void TKelWavePlot::noteAppend(const QVector<double>& before, const QVector<double>& batch, const QVector<double>& after)
{
    if (m_appendSteps.size() >= NOTED_TIMES_STEPS)
        m_appendSteps.removeFirst();
    // The 0 fills the count of removed samples, which only the steps of noteCut() use.
    m_appendSteps.append({before, batch, 0, after});
}

// The counterpart of timesAfterAppend() for samples dropped at the front: the same array and the
// same count give the same rest, so no values need comparing.
bool TKelWavePlot::timesAfterCut(const QVector<double>& before, int removed, QVector<double>& after) const
{
    for (const TimesStep& step : m_cutSteps) {
        if (!sameArray(before, step.before) || removed != step.removed)
            continue;
        after = step.after;
        return true;
    }
    return false;
}

void TKelWavePlot::noteCut(const QVector<double>& before, int removed, const QVector<double>& after)
{
    if (m_cutSteps.size() >= NOTED_TIMES_STEPS)
        m_cutSteps.removeFirst();
    m_cutSteps.append({before, {}, removed, after});
}

bool TKelWavePlot::ownsCurve(const TKelPlotCurve* candidate) const
{
    // Only addresses are compared and the candidate is never dereferenced, so even a pointer to a
    // deleted curve can be asked about.
    return std::any_of(m_curves.cbegin(), m_curves.cend(),
                       [candidate](const TKelWaveCurve* c) { return static_cast<const TKelPlotCurve*>(c) == candidate; });
}

void TKelWavePlot::loadModel(const TPlotModel& model)
{
    // Adds to the plot or updates it: curves that the model does not name stay. A curve that
    // already exists keeps its y axis, whatever the style says.
    for (auto it = model.channels.cbegin(); it != model.channels.cend(); ++it) {
        TKelPlotCurve* c = addCurve(it.key(), it->style.yAxis);
        c->setData(it->x, it->y);
        c->setPen(QPen(QBrush(it->style.color), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        c->setVisible(it->style.visible);
    }
    // setPen() and setVisible() request no repaint themselves.
    scheduleReplot();
}

void TKelWavePlot::setXRange(const TKelPlotRange& range)
{
    changeXRange(range);
}

void TKelWavePlot::changeXRange(const TKelPlotRange& range)
{
    // An unchanged range stops here without a signal, so two views that pass their ranges to each
    // other come to rest.
    if (range == m_xAxisRange)
        return;
    // Stored before the signal, so a slot that calls xRange() already sees the new range.
    m_xAxisRange = range;
    emit rangeChanged(range);
    scheduleReplot();
}

TKelPlotRange TKelWavePlot::xRange() const
{
    return m_xAxisRange;
}

int TKelWavePlot::addYAxis()
{
    m_yAxes.append(TYAxis());
    // Another axis can widen the space left of the plot and move the plot rectangle.
    relayout();
    return m_yAxes.size() - 1;
}

void TKelWavePlot::setYRange(const TKelPlotRange& range, int axisIndex)
{
    if (axisIndex < 0 || axisIndex >= m_yAxes.size()) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] setYRange Y 轴索引越界: %1").arg(axisIndex));
        return;
    }
    changeYRange(axisIndex, range);
}

// The index must be valid here; setYRange() checks it for outside callers.
void TKelWavePlot::changeYRange(int axisIndex, const TKelPlotRange& range)
{
    if (range == m_yAxes[axisIndex].range)
        return;
    m_yAxes[axisIndex].range = range;
    // New tick labels may be wider and move the plot's left edge. Done before the signal, so slots
    // that convert coordinates get the new layout.
    relayout();
    emit yRangeChanged(range, axisIndex);
    scheduleReplot();
}

TKelPlotRange TKelWavePlot::yRange(int axisIndex) const
{
    return yRangeAt(axisIndex);
}

TKelPlotRange TKelWavePlot::yRangeAt(int axisIndex) const
{
    // An unknown index reads the main axis, unlike setYRange(), which refuses it.
    if (axisIndex < 0 || axisIndex >= m_yAxes.size())
        axisIndex = 0;
    return m_yAxes[axisIndex].range;
}

// Fits the ranges to the data, without margin. Only finite values count: one
// infinite or NaN sample would otherwise leave an axis nothing can be drawn on.
void TKelWavePlot::rescaleAxes(bool onlyVisible)
{
    struct TExtent {
        bool found = false;
        double lower = 0.0;
        double upper = 0.0;
        void take(double v)
        {
            if (!std::isfinite(v))
                return;
            // The first finite value sets both bounds, so the initial zeros never enter the
            // extent.
            lower = found ? std::min(lower, v) : v;
            upper = found ? std::max(upper, v) : v;
            found = true;
        }
    };
    TExtent xExtent;
    QVector<TExtent> yExtents(m_yAxes.size());
    for (const TKelWaveCurve* c : qAsConst(m_curves)) {
        const int n = c->dataCount();
        if (n == 0 || (onlyVisible && !c->isVisible()))
            continue;
        // Relies on ascending times: the first and the last sample then bound the x extent without
        // a scan. The y values have no order and are all read.
        xExtent.take(c->xData().first());
        xExtent.take(c->xData()[n - 1]);
        TExtent& yExtent = yExtents[std::clamp(c->yAxis(), 0, int(m_yAxes.size()) - 1)];
        const QVector<double>& y = c->yData();
        for (int i = 0; i < n; ++i)
            yExtent.take(y[i]);
    }
    // An axis for which no finite value was found keeps its range. A single sample of 5 gives the
    // range 5 to 5.
    if (xExtent.found)
        changeXRange({xExtent.lower, xExtent.upper});
    for (int i = 0; i < yExtents.size() && i < m_yAxes.size(); ++i) {
        if (yExtents[i].found)
            changeYRange(i, {yExtents[i].lower, yExtents[i].upper});
    }
}

// Returns null after logging when the index is out of range. The pointer refers into m_yAxes, so
// it must not be kept across an addYAxis() call.
TKelWavePlot::TYAxis* TKelWavePlot::yAxisFor(int axisIndex, const char* operation)
{
    if (axisIndex < 0 || axisIndex >= m_yAxes.size()) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] %1 Y 轴索引越界: %2").arg(QLatin1String(operation)).arg(axisIndex));
        return nullptr;
    }
    return &m_yAxes[axisIndex];
}

void TKelWavePlot::setAxisLabel(EKelAxisId axis, int axisIndex, const QString& text)
{
    if (axis == EKelAxisId::X)
        m_xLabel = text;
    else if (TYAxis* y = yAxisFor(axisIndex, "setAxisLabel"))
        y->label = text;
    // The x label changes the bottom margin and a y label the width of its band, so the plot
    // rectangle has to be found again.
    relayout();
}

void TKelWavePlot::setAxisTickLabelsVisible(EKelAxisId axis, int axisIndex, bool visible)
{
    if (axis == EKelAxisId::X)
        m_xTickLabelsVisible = visible;
    else if (TYAxis* y = yAxisFor(axisIndex, "setAxisTickLabelsVisible"))
        y->tickLabelsVisible = visible;
    relayout();
}

void TKelWavePlot::setAxisTickLabelColor(EKelAxisId axis, int axisIndex, const QColor& color)
{
    // A colour changes no size, so the layout stays. For the x axis the index is ignored.
    if (axis == EKelAxisId::X)
        m_xTickLabelColor = color;
    else if (TYAxis* y = yAxisFor(axisIndex, "setAxisTickLabelColor"))
        y->tickLabelColor = color;
}

void TKelWavePlot::setDateTimeTickerEnabled(bool enabled)
{
    m_dateTimeTicker = enabled;
}

void TKelWavePlot::setBackground(const QColor& color)
{
    m_background = color;
    // An opaque background covers the whole widget: nothing beneath it is
    // painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, m_background.alpha() == 255);
    update();
}

void TKelWavePlot::setGridPen(const QPen& pen)
{
    m_gridPen = pen;
    update();
}

double TKelWavePlot::xToPixel(double x) const
{
    return KelAxis::coordToPixel(x, m_xAxisRange, m_plotRect.left(), m_plotRect.left() + m_plotRect.width());
}

double TKelWavePlot::yToPixel(double y, int axisIndex) const
{
    // Bottom comes before top: pixel rows grow downwards, so the range's lower bound lies at the
    // bottom edge. pixelToY() must pass the edges in the same order to remain the inverse.
    return KelAxis::coordToPixel(y, yRangeAt(axisIndex), m_plotRect.top() + m_plotRect.height(), m_plotRect.top());
}

double TKelWavePlot::pixelToX(double px) const
{
    return KelAxis::pixelToCoord(px, m_xAxisRange, m_plotRect.left(), m_plotRect.left() + m_plotRect.width());
}

double TKelWavePlot::pixelToY(double py, int axisIndex) const
{
    return KelAxis::pixelToCoord(py, yRangeAt(axisIndex), m_plotRect.top() + m_plotRect.height(), m_plotRect.top());
}

void TKelWavePlot::setInteraction(EKelInteraction flags)
{
    m_interactionFlags = flags;
}

EKelInteraction TKelWavePlot::interaction() const
{
    return m_interactionFlags;
}

void TKelWavePlot::setRangeDrag(QFlags<Qt::Orientation> orientation)
{
    m_rangeDragOrientations = orientation;
}

void TKelWavePlot::setRangeZoom(QFlags<Qt::Orientation> orientation)
{
    m_rangeZoomOrientations = orientation;
}

TKelPlotCurve* TKelWavePlot::curveAt(const QPoint& pos) const
{
    return hitTestCurve(pos);
}

TKelPlotItem* TKelWavePlot::addItem(EKelItemType type)
{
    auto* item = new TKelWaveItem(type, this);
    m_items.append(item);
    return item;
}

void TKelWavePlot::removeItem(TKelPlotItem* item)
{
    // Searched by address, so a foreign pointer is only compared and never followed.
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [item](TKelWaveItem* own) { return static_cast<TKelPlotItem*>(own) == item; });
    if (!item || found == m_items.end()) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] removeItem 未注册的 item 指针，忽略"));
        return;
    }
    TKelWaveItem* removed = *found;
    m_items.erase(found);
    if (removed == m_dragItem) {
        // The drag ends here; the release that follows only closes it.
        m_dragItem = nullptr;
        m_dragStartPoints.clear();
    }
    // The item is out of the list but still alive; directly connected slots must forget it, as it
    // is deleted next.
    emit itemRemoved(removed);
    delete removed;
}

TKelPlotColorMap* TKelWavePlot::colorMap()
{
    // Created at the first request and owned by the plot. Callers get the same object until
    // removeColorMap(), after which their pointer is no longer valid.
    if (!m_colorMapInstance)
        m_colorMapInstance = new TKelWaveColorMap();
    return m_colorMapInstance;
}

void TKelWavePlot::removeColorMap()
{
    delete m_colorMapInstance;
    m_colorMapInstance = nullptr;
}

void TKelWavePlot::setColorScaleVisible(bool visible)
{
    if (visible == m_colorScaleVisible)
        return;
    m_colorScaleVisible = visible;
    // The scale takes its band from the plot's width, so showing or hiding it moves the right
    // edge.
    relayout();
    update();
}

bool TKelWavePlot::isColorScaleVisible() const
{
    return m_colorScaleVisible;
}

void TKelWavePlot::setColorScaleLabel(const QString& text)
{
    m_colorScaleLabel = text;
    update();
}

void TKelWavePlot::setLegendVisible(bool visible)
{
    if (visible == m_legendVisible)
        return;
    m_legendVisible = visible;
    // No relayout: the legend has no share in the margins that layoutPlot() computes.
    update();
}

// Width and height are logical units and scale sets the pixels for each: 800 x 600 at scale 2
// gives 1600 x 1200 pixels with the layout of an 800 x 600 plot.
QImage TKelWavePlot::toImage(int width, int height, double scale)
{
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] toImage 缩放系数无效: %1，按 1 处理").arg(scale));
        scale = 1.0;
    }
    // Computed as double, so a huge request reaches the size check below instead of overflowing an
    // int. Zero or negative sizes become one pixel.
    const double pixelWidth = std::max(std::round(width * scale), 1.0);
    const double pixelHeight = std::max(std::round(height * scale), 1.0);
    if (pixelWidth > MAX_IMAGE_SIDE || pixelHeight > MAX_IMAGE_SIDE) {
        Logger::logWarning(
            QStringLiteral("[TKelWavePlot] toImage 图像过大: %1 x %2 像素，未生成").arg(pixelWidth).arg(pixelHeight));
        return QImage();
    }
    QImage image(int(pixelWidth), int(pixelHeight), QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation as a null image, on which no painter could begin.
    if (image.isNull()) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] toImage 内存不足，未生成图像"));
        return QImage();
    }
    // Set before the painter begins, so that drawing is in logical units and the ratio scales
    // lines and text along with the rest.
    image.setDevicePixelRatio(scale);
    image.fill(m_background);
    // The widget's own layout stays for the mouse and the coordinate
    // conversions, whatever size the image has.
    const QSize shownSize = m_layoutSize;
    const QRectF shownRect = m_plotRect;
    QPainter painter(&image);
    renderPlot(painter, QSize(std::max(width, 1), std::max(height, 1)));
    painter.end();
    // renderPlot() has replaced the layout with the image's; without this, mouse positions would
    // be converted against the wrong rectangle.
    restoreLayout(shownSize, shownRect);
    return image;
}

void TKelWavePlot::print(QPrinter* printer)
{
    if (!printer) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] QPrinter 未就绪，print 被忽略"));
        return;
    }
    QPainter painter;
    if (!painter.begin(printer)) {
        Logger::logWarning(QStringLiteral("[TKelWavePlot] QPrinter 无法开始绘制（输出 %1），print 未完成")
                               .arg(printer->outputFileName()));
        return;
    }
    const QSize shownSize = m_layoutSize;
    const QRectF shownRect = m_plotRect;
    // The layout is made for the printer's viewport, in its own units, and not for the widget's
    // size.
    renderPlot(painter, painter.viewport().size());
    painter.end();
    restoreLayout(shownSize, shownRect);
}

void TKelWavePlot::replot()
{
    update();
}

void TKelWavePlot::scheduleReplot()
{
    // A running timer is not restarted. Data that arrives without pause would otherwise put the
    // repaint off again and again.
    if (m_replotPending)
        return;
    m_replotPending = true;
    m_replotTimer.start();
}

void TKelWavePlot::onReplotTimeout()
{
    // Cleared first, so that the next change can start the timer again.
    m_replotPending = false;
    update();
}

// The band right of the plot that the colour scale takes: bar, ticks, the
// widest label and the rotated title; never narrower than it always was.
int TKelWavePlot::colorScaleBandWidth() const
{
    constexpr int MINIMUM = 62;
    if (!m_colorMapInstance) return MINIMUM;
    QFont scaleFont = font();
    scaleFont.setPointSizeF(7);
    const QFontMetricsF metrics(scaleFont);
    double widest = 0.0;
    for (const QString& label : colorScaleLabels(m_colorMapInstance->dataRange().lower, m_colorMapInstance->dataRange().upper))
        widest = std::max(widest, metrics.horizontalAdvance(label));
    QFont titleFont = font();
    titleFont.setPointSizeF(8.5);
    const double title = m_colorScaleLabel.isEmpty() ? 0.0 : 10 + QFontMetricsF(titleFont).height();
    // With a widest label of 30 and no title the sum is 5 + 12 + 5 + 30 + 4 = 56, so the minimum
    // of 62 holds; a title 14 high adds 24 and gives 80.
    return std::max(MINIMUM, int(std::ceil(5 + 12 + 5 + widest + title + 4)));
}

// Derives the plot rectangle from the size by taking off the y axis bands, the colour scale and
// the x labels. The coordinate conversions depend on the result, so whatever changes one of these
// widths must come through here again.
void TKelWavePlot::layoutPlot(const QSize& size)
{
    const int firstAxisWidth = int(std::ceil(yAxisBandWidth(0)));
    m_extraAxisWidth = 0;
    for (int i = 1; i < m_yAxes.size(); ++i)
        m_extraAxisWidth += int(std::ceil(yAxisBandWidth(i)));
    m_colorScaleWidth = m_colorScaleVisible ? colorScaleBandWidth() : 0;
    const int left = firstAxisWidth + m_extraAxisWidth;
    m_yAxisBandRights.clear();
    // Bands are handed out leftwards from the plot, the main axis nearest to it. With widths 56
    // and 38 the plot starts at 94, axis 0 has its right edge at 94 and axis 1 at 38.
    double bandRight = left;
    for (int i = 0; i < m_yAxes.size(); ++i) {
        m_yAxisBandRights.append(bandRight);
        bandRight -= std::ceil(yAxisBandWidth(i));
    }
    const int rightMargin = 12 + m_colorScaleWidth;
    const int top = 8;
    const int bottomMargin = 12 + (m_xTickLabelsVisible ? 20 : 0) + (m_xLabel.isEmpty() ? 0 : 16);
    // At least one unit each way, so a tiny widget never gets an empty or negative plot rectangle.
    m_plotRect = QRectF(left, top, std::max(size.width() - left - rightMargin, 1),
                        std::max(size.height() - top - bottomMargin, 1));
    m_layoutSize = size;
}

void TKelWavePlot::renderPlot(QPainter& painter, const QSize& size)
{
    painter.save();
    painter.fillRect(QRectF(0, 0, size.width(), size.height()), m_background);
    // Must precede all drawing below, which clips to and converts with the new plot rectangle.
    layoutPlot(size);
    // The x ticks are found once a frame: their labels are measured to keep them apart.
    const QList<KelAxis::TTick> ticksOfX = xTicks();

    // Grid and colour map come first, so the curves lie on top of them. The saved state takes the
    // clip away again before the axes, which are drawn outside the plot rectangle.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRect(m_plotRect);
    drawGrid(painter, ticksOfX);
    drawColorMap(painter);
    painter.restore();

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    drawAxes(painter, ticksOfX);
    drawColorScale(painter);

    painter.save();
    // Lines between samples outside the visible range would otherwise run across the axis labels.
    painter.setClipRect(m_plotRect);
    drawCurves(painter);
    painter.restore();

    painter.save();
    // Clipped to the whole area and not to the plot, so items and the legend may reach into the
    // margins.
    painter.setClipRect(QRectF(0, 0, size.width(), size.height()));
    drawItems(painter);
    drawLegend(painter);
    painter.restore();

    drawRubberBand(painter);
    painter.restore();
    // Whatever was reloaded has taken its levels by now; the arrays noted
    // for this rendering's curves are let go, so that a curve alone on its
    // times appends in place again.
    m_retiredLevels.clear();
    m_spanCache.clear();
    m_appendSteps.clear();
    m_cutSteps.clear();
}

void TKelWavePlot::paintEvent(QPaintEvent*)
{
    // This paint shows every change made so far: the coalesced repaint still
    // pending for some of them would draw the same picture again.
    if (m_replotPending) {
        // Timer and flag go together: with the flag left set, scheduleReplot() would return early
        // and later changes would wait for a repaint that never comes.
        m_replotTimer.stop();
        m_replotPending = false;
    }
    QPainter painter(this);
    renderPlot(painter, size());
}

// Adds up the curves' own column caches and levels; the plot's retired levels and shared spans are
// not counted.
qint64 TKelWavePlot::renderCacheBytes() const
{
    qint64 bytes = 0;
    for (const TKelWaveCurve* c : m_curves)
        bytes += c->renderCacheBytes();
    return bytes;
}

// ---- y axis bands: tick labels right-aligned next to the axis, the title
// rotated at the band's outer edge, never on top of each other.

namespace {
const double Y_TICK_LENGTH = 4;    // axis 0 draws its tick marks left of the plot
const double Y_LABEL_GAP = 4;      // between tick labels and title, and at the band's outer edge
const double FIRST_AXIS_MIN_WIDTH = 56;
const double EXTRA_AXIS_MIN_WIDTH = 38;
} // namespace

QFont TKelWavePlot::axisFont() const
{
    QFont smaller = font();
    // A font given in pixels reports a point size of -1 and is left as it is. Otherwise 9 becomes
    // 8, and nothing goes below 7.
    if (smaller.pointSizeF() > 0)
        smaller.setPointSizeF(std::max(smaller.pointSizeF() - 1.0, 7.0));
    return smaller;
}

TextWidthMemo& TKelWavePlot::axisTexts() const
{
    // The current font is handed over at each call, so a changed widget font reaches the memo
    // without a separate notice.
    m_axisTexts->use(axisFont());
    return *m_axisTexts;
}

// Adds up the band from the plot outwards: tick, widest label, gap, title. With labels 40 wide and
// a title 14 high that is 4 + 40 + 4 + 18 = 66; without the title it is 48, which the main axis
// raises to 56.
double TKelWavePlot::yAxisBandWidth(int axisIndex) const
{
    const TYAxis& axis = m_yAxes[axisIndex];
    TextWidthMemo& texts = axisTexts();
    double labels = 0;
    if (axis.tickLabelsVisible) {
        for (const KelAxis::TTick& tick : KelAxis::niceTicks(axis.range, PlotPixels::Y_TICK_TARGET))
            labels = std::max(labels, texts.advance(tick.label));
    }
    const double title = axis.label.isEmpty() ? 0 : texts.metricsF().height() + Y_LABEL_GAP;
    const double needed = Y_TICK_LENGTH + labels + Y_LABEL_GAP + title;
    if (axisIndex == 0)
        return std::max(FIRST_AXIS_MIN_WIDTH, needed);
    // An extra axis without tick labels or title takes no room.
    if (!axis.tickLabelsVisible && axis.label.isEmpty())
        return 0;
    // The minimum holds only where tick labels are shown; a band with just a title is as narrow as
    // the title allows.
    return std::max(axis.tickLabelsVisible ? EXTRA_AXIS_MIN_WIDTH : 0.0, needed);
}

double TKelWavePlot::yAxisBandRight(int axisIndex) const
{
    // Before the first layout there are no bands yet, and the plot's left edge stands in.
    return axisIndex < m_yAxisBandRights.size() ? m_yAxisBandRights[axisIndex] : m_plotRect.left();
}

QList<QRectF> TKelWavePlot::yTickLabelRects(int axisIndex) const
{
    QList<QRectF> rects;
    if (axisIndex < 0 || axisIndex >= m_yAxes.size() || !m_yAxes[axisIndex].tickLabelsVisible)
        return rects;
    const TYAxis& axis = m_yAxes[axisIndex];
    TextWidthMemo& texts = axisTexts();
    const QFontMetricsF& metrics = texts.metricsF();
    const double right = yAxisBandRight(axisIndex) - Y_TICK_LENGTH;
    // The same ticks and font as in yAxisBandWidth(), so the labels fit the width reserved there.
    for (const KelAxis::TTick& tick : KelAxis::niceTicks(axis.range, PlotPixels::Y_TICK_TARGET)) {
        const double width = texts.advance(tick.label);
        const double py = yToPixel(tick.value, axisIndex);
        // Ends at the common right edge and is centred on the tick's pixel row.
        rects.append(QRectF(right - width, py - metrics.height() / 2, width, metrics.height()));
    }
    return rects;
}

QRectF TKelWavePlot::yAxisTitleRect(int axisIndex) const
{
    if (axisIndex < 0 || axisIndex >= m_yAxes.size() || m_yAxes[axisIndex].label.isEmpty())
        return QRectF();
    TextWidthMemo& texts = axisTexts();
    const QFontMetricsF& metrics = texts.metricsF();
    const double bandLeft = yAxisBandRight(axisIndex) - yAxisBandWidth(axisIndex);
    const double length = std::min(texts.advance(m_yAxes[axisIndex].label), m_plotRect.height());
    const double centre = m_plotRect.top() + m_plotRect.height() / 2;
    // The rectangle is that of the rotated text: its width is the font height, its height the text
    // length. A title 60 long beside a plot from 8 to 408 is centred at 208 and reaches from 178
    // to 238.
    return QRectF(bandLeft + Y_LABEL_GAP / 2, centre - length / 2, metrics.height(), length);
}

void TKelWavePlot::relayout()
{
    // Before the first rendering there is no size to lay out for, and that rendering will make the
    // layout itself.
    if (m_layoutSize.isValid())
        layoutPlot(m_layoutSize);
}

void TKelWavePlot::restoreLayout(const QSize& size, const QRectF& plotRect)
{
    if (size.isValid()) {
        // Computed again instead of just putting the rectangle back, because the bands and margins
        // of the other size were overwritten too.
        layoutPlot(size);
        return;
    }
    m_plotRect = plotRect;
    // The widget had no layout before the export. The invalid size says so again, and relayout()
    // stays idle until the first paint.
    m_layoutSize = QSize();
    m_yAxisBandRights.clear();
}
