// Measuring on the waveform view: two vertical and two horizontal rulers with
// their readings per channel, the crosshair that snaps to a sample, the value
// tooltip, and the mouse handling around them.
#include "waveform/WaveformWidget.h"

#include "foundation/Logger.h"
#include "waveform/WaveformTooltip.h"
#include "windowfit/BeatTimer.h"
#include "xcp/SuperVarManager.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>

#include <cmath>

namespace {
const QColor CROSSHAIR_COLOR(255, 0, 0, 150);
// Pixel distance, compared with a strict less-than in isOverRuler(): 9 pixels away still grabs a
// ruler, 10 does not.
const int RULER_HIT_PIXELS = 10;
// Shortest drag, as horizontal plus vertical pixels, that onMouseRelease() records as a zoom step.
const int ZOOM_PUSH_MIN_PIXELS = 6;

// Relative comparison to about 12 significant digits. The tolerance scales with the smaller
// magnitude, so if either value is 0 only an exact match counts.
bool nearlyEqual(double a, double b) { return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b)); }
} // namespace

void WaveformWidget::setupCrosshair()
{
    // The loop goes over the addresses of the members, so that the new items land in them and the
    // address also tells which orientation to set.
    for (TKelPlotItem** line : {&m_crosshairV, &m_crosshairH}) {
        *line = m_plot->addItem(EKelItemType::Line);
        // addItem() may give null. The member then stays null, which is why later uses of these
        // items test the pointer first.
        if (!*line) continue;
        (*line)->setOrientation(line == &m_crosshairV ? EKelItemOrientation::Vertical : EKelItemOrientation::Horizontal);
        (*line)->setPen(CROSSHAIR_COLOR, 1.0, Qt::DashLine);
        (*line)->setVisible(false);
    }
    m_tooltip = new WaveformTooltip(m_plot);
    m_tooltip->hide();
    // When the application is no longer active the lock is dropped as well, unlike in
    // changeEvent(), which hides only the tooltip. Passing this as context ends the connection
    // with the widget.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) return;
        m_crosshairLocked = false;
        hideCrosshairAndTooltip();
    });
}

// Moves only the drawn line, for rulers and crosshair alike. The m_ruler... value the readings use
// is a separate copy that the caller has to set too, and nothing is redrawn here.
void WaveformWidget::placeRuler(TKelPlotItem* item, bool vertical, double at)
{
    if (!item) return;
    if (vertical) item->setPosition(at, EKelCoordType::Plot, 0.0, EKelCoordType::Plot);
    else item->setPosition(0.0, EKelCoordType::Plot, at, EKelCoordType::Plot);
}

void WaveformWidget::setupRulers()
{
    const TKelPlotRange x = m_plot->xRange(), y = m_plot->yRange(0);
    m_rulerX1 = x.lower + 0.1 * (x.upper - x.lower);
    m_rulerX2 = x.upper - 0.1 * (x.upper - x.lower);
    m_rulerY1 = y.lower + 0.1 * (y.upper - y.lower);
    m_rulerY2 = y.upper - 0.1 * (y.upper - y.lower);
    struct Ruler {
        TKelPlotItem** item;
        bool vertical;
        double at;
    };
    // The list copies the four positions when it is built, so they must be computed before it; the
    // items are passed by address because addItem() fills them in below.
    for (const Ruler& r : {Ruler{&m_rulerX1Item, true, m_rulerX1}, Ruler{&m_rulerX2Item, true, m_rulerX2},
                           Ruler{&m_rulerY1Item, false, m_rulerY1}, Ruler{&m_rulerY2Item, false, m_rulerY2}}) {
        *r.item = m_plot->addItem(EKelItemType::Line);
        if (!*r.item) continue;
        (*r.item)->setOrientation(r.vertical ? EKelItemOrientation::Vertical : EKelItemOrientation::Horizontal);
        (*r.item)->setPen(Qt::black, 1.5, Qt::DashLine);
        placeRuler(*r.item, r.vertical, r.at);
        (*r.item)->setVisible(m_rulersVisible);
    }
}

// Recomputes all four positions from the current axis ranges, so places the user dragged the
// rulers to are lost. During a repaint tick it returns at once and leaves them alone.
void WaveformWidget::updateRulerPositions()
{
    if (!m_plot || m_inRepaintTick) return;
    // At 10 % and 90 % of each range; an inverted range centres them instead.
    auto place = [](const TKelPlotRange& r, double& first, double& second) {
        const double span = r.upper - r.lower;
        first = r.lower + 0.1 * span;
        second = r.upper - 0.1 * span;
        // For 0 to 100 the rulers are at 10 and 90, and 5 > 80 is false. With a negative span the
        // test holds: 100 to 0 gives -5 > -80, and the rulers go to 52.5 and 47.5 around the
        // middle.
        if (0.05 * span > second - first) {
            const double mid = (r.lower + r.upper) * 0.5;
            first = mid - 0.025 * span;
            second = mid + 0.025 * span;
        }
    };
    place(m_plot->xRange(), m_rulerX1, m_rulerX2);
    place(m_plot->yRange(0), m_rulerY1, m_rulerY2);
    placeRuler(m_rulerX1Item, true, m_rulerX1);
    placeRuler(m_rulerX2Item, true, m_rulerX2);
    placeRuler(m_rulerY1Item, false, m_rulerY1);
    placeRuler(m_rulerY2Item, false, m_rulerY2);
    updateRulerCalculations();
}

// Sends one signal per visible curve with data, describing the straight line y = k * x + b through
// the channel's values at the two vertical rulers. With x 10 and 30 and values 3 and 7, dx is 20,
// dy is 4, k is 0.2 and b is 1. Rulers at the same x give k = 0 and b = y1.
void WaveformWidget::updateRulerCalculations()
{
    feedCurves();
    for (const CurveChannel& entry : curveChannels()) {
        if (!entry.curve || !entry.curve->isVisible() || entry.curve->dataCount() <= 0) continue;
        const double y1 = sampleValueAt(entry.channel, m_rulerX1);
        const double y2 = sampleValueAt(entry.channel, m_rulerX2);
        const double dx = m_rulerX2 - m_rulerX1;
        const double dy = y2 - y1;
        const double k = dx != 0.0 ? dy / dx : 0.0; // a NaN dx counts as not 0
        const double b = y1 - k * m_rulerX1;
        emit rulerCalculationsChanged(entry.name, m_rulerX1, m_rulerX2, y1, y2, dx, dy, k, b);
    }
}

double WaveformWidget::sampleYValueAtX(const QString& channel, double x) const
{
    return sampleValueAt(findChannel(channel), x);
}

// Value at any x, not only at a sample. Before the first or after the last sample the end value is
// held; between two samples it is interpolated: (10, 2) and (20, 6) give 4 at x = 15. An unknown
// or empty channel gives 0.0, which a caller can't tell from a real zero. The samples must be in
// time order for the search to work.
double WaveformWidget::sampleValueAt(const Channel* c, double x)
{
    if (!c || c->samples.isEmpty()) return 0.0;
    const ChannelSamples& s = c->samples;
    const int i = s.lowerBound(x);
    if (i >= s.size()) return s.value(s.size() - 1);
    if (i == 0 || nearlyEqual(s.time(i), x)) return s.value(i);
    const double t0 = s.time(i - 1), t1 = s.time(i);
    // Two samples at practically the same time would make the division below blow up, so the
    // earlier one's value is taken.
    if (nearlyEqual(t0, t1)) return s.value(i - 1);
    return s.value(i - 1) + (s.value(i) - s.value(i - 1)) * (x - t0) / (t1 - t0);
}

QVector<double> WaveformWidget::sampleChannelInRange(const QString& channelName, double tStart, double tEnd) const
{
    const Channel* c = findChannel(channelName);
    if (!c || c->samples.isEmpty()) return {};
    // The ends may come in either order. With samples at 10, 20 and 30, a call with 30 and 15
    // becomes 15 to 30 and returns the values at 20 and 30, both ends included.
    const double lo = std::min(tStart, tEnd), hi = std::max(tStart, tEnd);
    const int i = c->samples.lowerBound(lo);
    const int j = c->samples.upperBound(hi);
    if (j <= i) return {};
    return c->samples.values(i, j);
}

bool WaveformWidget::isOverRuler(const QPoint& pos, DragMode& mode, QString& name) const
{
    auto hit = [](double pixel, int at) { return std::fabs(at - pixel) < RULER_HIT_PIXELS; };
    DragMode found = DragNone;
    // The first match wins, so where rulers cross, a vertical one is grabbed before a horizontal
    // one, and X1 before X2.
    if (hit(m_plot->xToPixel(m_rulerX1), pos.x())) found = DragX1;
    else if (hit(m_plot->xToPixel(m_rulerX2), pos.x())) found = DragX2;
    else if (m_rulerY1Item && hit(m_plot->yToPixel(m_rulerY1, 0), pos.y())) found = DragY1;
    else if (m_rulerY2Item && hit(m_plot->yToPixel(m_rulerY2, 0), pos.y())) found = DragY2;
    // Without a hit mode and name stay untouched, so callers set mode to DragNone beforehand or
    // look at the return value.
    if (found == DragNone) return false;
    mode = found;
    name = QStringLiteral("");
    return true;
}

void WaveformWidget::handleRulerDrag(QMouseEvent* event)
{
    if (m_dragMode == DragNone) return;
    const QPoint pos = event->localPos().toPoint();
    const double x = m_plot->pixelToX(pos.x()), y = m_plot->pixelToY(pos.y(), 0);
    switch (m_dragMode) {
    case DragX1:
        // X1 stays at least 1.0 axis unit left of X2: with X2 at 500, a drag to 499.8 stops at
        // 499. DragX2 mirrors this, so dragging can't swap the two or bring dx to 0. The
        // horizontal rulers have no such limit and may cross.
        m_rulerX1 = std::min(x, m_rulerX2 - 1.0);
        placeRuler(m_rulerX1Item, true, m_rulerX1);
        break;
    case DragX2:
        m_rulerX2 = std::max(x, m_rulerX1 + 1.0);
        placeRuler(m_rulerX2Item, true, m_rulerX2);
        break;
    case DragY1:
        m_rulerY1 = y;
        placeRuler(m_rulerY1Item, false, m_rulerY1);
        break;
    case DragY2:
        m_rulerY2 = y;
        placeRuler(m_rulerY2Item, false, m_rulerY2);
        break;
    default:
        break;
    }
    updateRulerCalculations();
    m_plot->replot();
}

void WaveformWidget::onMousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    if (m_isShowingHistoryData && !m_repaintTimer->isActive()) m_repaintTimer->start();
    if (m_interactionMode == ZoomRectangle) {
        m_zoomStartPos = event->localPos().toPoint();
        // The ranges from before the zoom are kept here, because onMouseRelease() pushes them as
        // the step to go back to.
        m_zoomStartXRange = m_plot->xRange();
        m_zoomStartYRange = m_plot->yRange(0);
        return;
    }
    DragMode mode = DragNone;
    QString name;
    if (isOverRuler(event->localPos().toPoint(), mode, name)) {
        m_dragMode = mode;
        m_dragRulerName = name;
        // No pan or wheel zoom of the plot while a ruler moves.
        m_plot->setInteraction(EKelInteraction(int(m_plot->interaction()) & ~3));
    } else {
        // A click away from the rulers freezes the crosshair where it is, and the next such click
        // lets it follow the pointer again.
        m_crosshairLocked = !m_crosshairLocked;
    }
}

void WaveformWidget::onMouseMove(QMouseEvent* event)
{
    // A running drag comes first, so the ruler keeps following even when the pointer gets more
    // than the hit distance away from it.
    if (m_dragMode != DragNone) {
        handleRulerDrag(event);
        return;
    }
    const QPoint pos = event->localPos().toPoint();
    DragMode over = DragNone;
    QString name;
    if (isOverRuler(pos, over, name)) {
        setCursor(over == DragX1 || over == DragX2 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        return;
    }
    unsetCursor();
    if (m_crosshairLocked) return;
    feedCurves();

    // The crosshair snaps to the next sample at or after the pointer of the
    // first channel (in name order) that has one in view.
    const double t = m_plot->pixelToX(pos.x());
    const TKelPlotRange x = m_plot->xRange(), y = m_plot->yRange(0);
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        const Channel* c = findChannel(it.key());
        if (!it.value() || !it.value()->isVisible() || it.value()->dataCount() == 0 || !c || c->samples.isEmpty())
            continue;
        // Takes the sample at or after the pointer, not the nearest: with samples at 10 and 20, a
        // pointer at 12 snaps to 20. Past a channel's last sample, or when the sample lies outside
        // the visible ranges, the next channel is tried.
        const int i = c->samples.lowerBound(t);
        if (i >= c->samples.size()) continue;
        const double time = c->samples.time(i), value = c->samples.value(i);
        if (time < x.lower || time > x.upper || value < y.lower || value > y.upper) continue;
        updateCrosshair(time, value);
        updateTooltip(time, value, pos);
        m_plot->replot();
        emit cursorPositionChanged(time);
        return;
    }
    hideCrosshairAndTooltip();
}

void WaveformWidget::onMouseRelease(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    if (m_interactionMode == ZoomRectangle) {
        // A drag of 3 pixels across and 2 down counts 5 and leaves no history entry; 3 and 3
        // counts 6 and does.
        if ((pos - m_zoomStartPos).manhattanLength() < ZOOM_PUSH_MIN_PIXELS) return;
        pushZoomHistory(m_zoomStartXRange, m_zoomStartYRange);
        return;
    }
    if (m_dragMode != DragNone) {
        m_dragMode = DragNone;
        m_dragRulerName.clear();
        m_plot->setInteraction(EKelInteraction(int(m_plot->interaction()) | 3));
    }
    if (m_isShowingHistoryData && m_repaintTimer->isActive()) {
        // The repaint timer runs on for half a second after the release. The button is checked
        // again when that time is up, so a new drag begun meanwhile keeps its repaints.
        QTimer::singleShot(500, this, [this] {
            if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) m_repaintTimer->stop();
        });
    }
}

// Doesn't replot, so the caller must, whereas hideCrosshairAndTooltip() does it itself.
void WaveformWidget::updateCrosshair(double x, double y)
{
    placeRuler(m_crosshairV, true, x);
    placeRuler(m_crosshairH, false, y);
    if (m_crosshairV) m_crosshairV->setVisible(true);
    if (m_crosshairH) m_crosshairH->setVisible(true);
    m_crosshairShown = true;
}

void WaveformWidget::hideCrosshairAndTooltip()
{
    if (m_crosshairV) m_crosshairV->setVisible(false);
    if (m_crosshairH) m_crosshairH->setVisible(false);
    m_crosshairShown = false;
    if (m_tooltip) m_tooltip->hide();
    m_plot->replot();
}

void WaveformWidget::updateTooltip(double time, double value, const QPoint& pos)
{
    Q_UNUSED(value) // the rows carry the values
    if (!m_tooltip) return;
    // The fraction of time is cut before the base is added and that of the sum afterwards: time
    // 12.7 and base 1000.6 give 1012.
    if (m_baseIsWallClock) m_tooltip->setTimeInfo(time, qint64(std::trunc(std::trunc(time) + m_baseTime)));
    else m_tooltip->setTimeInfo(time);
    QVector<WaveformData> rows;
    for (auto it = m_curves.constBegin(); it != m_curves.constEnd(); ++it) {
        if (!it.value() || !it.value()->isVisible() || it.value()->dataCount() == 0) continue;
        WaveformData row;
        row.name = it.key();
        // The crosshair snapped to one channel's sample; the other channels may have none at that
        // time and show an interpolated value.
        row.value = sampleYValueAtX(it.key(), time);
        row.color = it.value()->pen().color();
        if (const SuperVarNode* var = SuperVarManager::instance()->getVar(it.key())) {
            if (var->iqFormat.enabled && !var->iqFormat.physicalUnit.isEmpty()) row.unit = var->iqFormat.physicalUnit;
        }
        rows.append(row);
    }
    m_tooltip->setWaveformData(rows);
    // Sized after the rows are set, since their number and text change with the visible curves.
    // The offset below keeps the window from opening right under the pointer.
    m_tooltip->adjustSize();
    m_tooltip->move(m_plot->eventTargetWidget()->mapToGlobal(pos + QPoint(15, 15)));
    m_tooltip->show();
}

void WaveformWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    leavePlotArea();
}

// The tooltip is a window of its own above everything: it never stays behind
// when the pointer has gone. A locked crosshair keeps its lines in the plot.
void WaveformWidget::leavePlotArea()
{
    if (!m_crosshairLocked) {
        hideCrosshairAndTooltip();
        return;
    }
    if (m_tooltip) m_tooltip->hide();
}

void WaveformWidget::releaseCrosshair()
{
    m_crosshairLocked = false;
    // Checked first because hiding also replots the plot, which is wasted when nothing is shown.
    if (m_crosshairShown || (m_tooltip && m_tooltip->isVisible())) hideCrosshairAndTooltip();
}

void WaveformWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Another window in front (a dialog, another program): the tooltip goes.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_tooltip) m_tooltip->hide();
}

// Hides just the tooltip; the lock and the crosshair lines are still there when the view is shown
// again.
void WaveformWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_tooltip) m_tooltip->hide();
}
