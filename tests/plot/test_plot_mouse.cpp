// Mouse interaction with synthesised events: wheel zoom, rubber band, range
// drag, curve pick, item drag, and items or curves removed in the middle.
#include "PlotTestSupport.h"
#include "plot/TKelWaveCurve.h"
#include "plot/TKelWaveItem.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace plottest;

namespace {

// 800 x 600: plot rectangle (56, 8, 732, 560), ranges {0, 10}; 73.2 pixels
// per x unit, 56 pixels per y unit.
std::unique_ptr<TKelWavePlot> tenByTen(EKelInteraction flags)
{
    // The tests here share this layout and create their spies afterwards, so signals from the
    // setup are not counted. With these ranges x = 5 lies at pixel 56 + 5 * 73.2 = 422 and y = 5
    // at 568 - 5 * 56 = 288; pixel rows grow downwards while y values grow upwards.
    auto plot = makePlot(800, 600);
    plot->setXRange({0, 10});
    plot->setYRange({0, 10}, 0);
    plot->setInteraction(flags);
    return plot;
}

// Rounds to whole pixels, because mouse events here carry a QPoint: x = 3 lies at 275.6 and
// becomes 276. The result can be half a pixel off the exact place, so the tests compare how far
// something moved between press and release, not where the pointer was. y is read on axis 0.
QPoint pixelOf(const TKelWavePlot& plot, double x, double y)
{
    return QPoint(int(std::lround(plot.xToPixel(x))), int(std::lround(plot.yToPixel(y, 0))));
}

// 1001 samples cover x from 0 to 10 in ascending order. The constant level makes the distance from
// a pointer to the curve purely vertical, so a pixel offset in y is the pick distance itself.
TKelPlotCurve* flatCurve(TKelWavePlot* plot, const QString& name, double level)
{
    QVector<double> x, y;
    for (int i = 0; i <= 1000; ++i) {
        x.append(i * 0.01);
        y.append(level);
    }
    TKelPlotCurve* curve = plot->addCurve(name, 0);
    curve->setData(x, y);
    return curve;
}

// Turns recorded curveSelectionChanged signals into (name, selected) pairs in the order of
// emission, so one comparison checks count, order and arguments together. The spied signal must
// carry at least two arguments, as args[1] is read unconditionally.
QList<QPair<QString, bool>> selections(const QSignalSpy& spy)
{
    QList<QPair<QString, bool>> result;
    for (const QList<QVariant>& args : spy)
        result.append({args[0].toString(), args[1].toBool()});
    return result;
}

} // namespace

TEST(TKelWavePlotMouse, WheelZoomsAroundThePointer)
{
    auto plot = tenByTen(EKelInteraction::RangeZoom);
    plot->setRangeZoom(Qt::Horizontal);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    QSignalSpy ySpy(plot.get(), &TKelPlotView::yRangeChanged);
    // One notch is a delta of 120 and scales the range by 0.85. The value under the pointer stays
    // fixed: with x = 10 held, the width goes from 10 to 8.5, so the lower bound becomes 1.5 and
    // the upper one does not move.
    EXPECT_TRUE(wheel(plot.get(), QPoint(788, 300), 120)); // the pointer at x = 10
    EXPECT_DOUBLE_EQ(plot->xRange().lower, 1.5);
    EXPECT_DOUBLE_EQ(plot->xRange().upper, 10);
    ASSERT_EQ(xSpy.count(), 1);
    EXPECT_EQ(ySpy.count(), 0);
    EXPECT_TRUE(wheel(plot.get(), QPoint(788, 300), -120)); // a notch back: 1 / 0.85 as wide
    EXPECT_NEAR(plot->xRange().lower, 0, 1e-12);
    EXPECT_DOUBLE_EQ(plot->xRange().upper, 10);

    plot->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    const int axis = plot->addYAxis();
    plot->setYRange({-4, 4}, axis);
    // Cleared after the second axis got its range, so the count of 2 below comes from the wheel
    // alone: one yRangeChanged for each y axis.
    ySpy.clear();
    EXPECT_TRUE(wheel(plot.get(), QPoint(422, 288), 240)); // centre of the plot, two notches in
    // Two notches multiply: 10 * 0.7225 = 7.225 on axis 0 and 8 * 0.7225 = 5.78 on the added axis.
    // The sum of the bounds staying at 10 shows that the zoom kept the value 5 under the pointer
    // in place.
    EXPECT_NEAR(plot->yRange(0).upper - plot->yRange(0).lower, 10 * 0.85 * 0.85, 1e-9);
    EXPECT_NEAR(plot->yRange(0).lower + plot->yRange(0).upper, 10, 1e-9);
    EXPECT_NEAR(plot->yRange(axis).upper - plot->yRange(axis).lower, 8 * 0.85 * 0.85, 1e-9);
    EXPECT_EQ(ySpy.count(), 2);

    // Without RangeZoom the wheel is the parent's.
    plot->setInteraction(EKelInteraction::RangeDrag);
    xSpy.clear();
    EXPECT_FALSE(wheel(plot.get(), QPoint(422, 288), 120));
    EXPECT_EQ(xSpy.count(), 0);
}

TEST(TKelWavePlotMouse, RubberBandZoomsOnlyBeyondSixPixels)
{
    auto plot = tenByTen(EKelInteraction::RubberBandZoom | EKelInteraction::RangeDrag);
    const int axis = plot->addYAxis();
    plot->setYRange({0, 5}, axis);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    QSignalSpy ySpy(plot.get(), &TKelPlotView::yRangeChanged);
    QSignalSpy rectSpy(plot.get(), &TKelPlotView::selectionRectChanged);

    press(plot.get(), {200, 100});
    // The corners differ by 6 in x and 20 in y. One side that is too short is enough to reject the
    // band, however long the other is. A difference of 7 each way, as in the second drag, is
    // accepted.
    moveTo(plot.get(), {206, 120});
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::RubberBand); // takes precedence over RangeDrag
    EXPECT_EQ(plot->rubberBand(), QRect(QPoint(200, 100), QPoint(206, 120)));
    release(plot.get(), {206, 120});
    EXPECT_EQ(xSpy.count() + ySpy.count() + rectSpy.count(), 0); // 6 wide: nothing
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::None);
    EXPECT_TRUE(plot->rubberBand().isNull());

    // The expected bounds must be read before the drag, because the zoom changes the ranges these
    // conversions depend on. Pixel row 107 lies below row 100, so it gives the lower y bound.
    const double x0 = plot->pixelToX(200), x1 = plot->pixelToX(207);
    const double lo0 = plot->pixelToY(107, 0), hi0 = plot->pixelToY(100, 0);
    const double lo1 = plot->pixelToY(107, axis), hi1 = plot->pixelToY(100, axis);
    press(plot.get(), {207, 107});
    moveTo(plot.get(), {200, 100}); // dragged up and left: normalised
    release(plot.get(), {200, 100});
    ASSERT_EQ(xSpy.count(), 1);
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{x0, x1}));
    EXPECT_EQ(plot->yRange(0), (TKelPlotRange{lo0, hi0}));
    EXPECT_EQ(plot->yRange(axis), (TKelPlotRange{lo1, hi1}));
    EXPECT_EQ(ySpy.count(), 2);
    ASSERT_EQ(rectSpy.count(), 1);
    // The reported rectangle is in plot units of axis 0, not in pixels. Its top is the lower y
    // value, so the height is positive although the y axis points upwards.
    EXPECT_EQ(rectSpy[0][0].toRectF(), QRectF(x0, lo0, x1 - x0, hi0 - lo0));
}

TEST(TKelWavePlotMouse, RangeDragMovesTheContentWithThePointer)
{
    auto plot = tenByTen(EKelInteraction::RangeDrag);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    QSignalSpy ySpy(plot.get(), &TKelPlotView::yRangeChanged);
    QSignalSpy moved(plot.get(), &TKelPlotView::mouseMoved);
    press(plot.get(), {300, 300});
    moveTo(plot.get(), {373, 300});
    // The range moves against the pointer so that the content follows it: 73 pixels to the right
    // are 73 * 10 / 732, about 0.997 units, taken off both bounds. A purely horizontal move must
    // not emit yRangeChanged.
    EXPECT_NEAR(plot->xRange().lower, -73 * 10 / 732.0, 1e-12);
    EXPECT_NEAR(plot->xRange().upper, 10 - 73 * 10 / 732.0, 1e-12);
    EXPECT_EQ(xSpy.count(), 1);
    EXPECT_EQ(ySpy.count(), 0);
    // 56 pixels further down are one y unit. Dragging down raises the range from 0..10 to 1..11,
    // since the content moves down with the pointer.
    moveTo(plot.get(), {373, 356});
    EXPECT_NEAR(plot->yRange(0).lower, 1, 1e-12);
    EXPECT_NEAR(plot->yRange(0).upper, 11, 1e-12);
    EXPECT_EQ(ySpy.count(), 1);
    release(plot.get(), {373, 356});
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::None);
    EXPECT_EQ(moved.count(), 2);

    // With dragging limited to the horizontal, the 100 pixels of vertical movement below must
    // leave y at the 1..11 reached before.
    plot->setRangeDrag(Qt::Horizontal);
    press(plot.get(), {300, 300});
    moveTo(plot.get(), {300, 400});
    release(plot.get(), {300, 400});
    EXPECT_NEAR(plot->yRange(0).lower, 1, 1e-12);

    // Moves without a button report the x under the pointer.
    moved.clear();
    moveTo(plot.get(), {422, 200}, Qt::NoButton);
    ASSERT_EQ(moved.count(), 1);
    // The range is still shifted by the first drag, so pixel 422 now stands for about 4.003
    // instead of 5. The expected value is therefore converted through the plot.
    EXPECT_DOUBLE_EQ(moved[0][0].toDouble(), plot->pixelToX(422));
}

TEST(TKelWavePlotMouse, ClickPicksTheNearestCurveWithinTenPixels)
{
    auto plot = tenByTen(EKelInteraction::SelectCurves | EKelInteraction::RangeDrag);
    TKelPlotCurve* a = flatCurve(plot.get(), "a", 5);
    flatCurve(plot.get(), "b", 5); // the same line, created later
    TKelPlotCurve* c = flatCurve(plot.get(), "c", 8);
    QSignalSpy spy(plot.get(), &TKelPlotView::curveSelectionChanged);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    // Four pixels below the shared line of a and b, which puts it within reach of both at exactly
    // the same distance.
    const QPoint onA = pixelOf(*plot, 5, 5) + QPoint(0, 4);

    EXPECT_EQ(plot->curveAt(onA), a); // equal distance: the one created first
    // The limit is exclusive: a pointer exactly 10 pixels away already misses.
    EXPECT_EQ(plot->curveAt(pixelOf(*plot, 5, 5) + QPoint(0, 10)), nullptr);
    press(plot.get(), onA);
    release(plot.get(), onA);
    EXPECT_EQ(selections(spy), (QList<QPair<QString, bool>>{{"a", true}}));
    EXPECT_TRUE(a->isSelected());
    EXPECT_EQ(xSpy.count(), 0); // a click is no drag

    spy.clear();
    press(plot.get(), onA);
    release(plot.get(), onA + QPoint(3, 3)); // |dx| + |dy| = 6: still a click
    // Clicking the curve that is already selected deselects it, and the signal comes twice with
    // the same value. Slots have to tolerate a repeated "false" for one curve.
    EXPECT_EQ(selections(spy), (QList<QPair<QString, bool>>{{"a", false}, {"a", false}}));
    EXPECT_FALSE(a->isSelected());

    spy.clear();
    press(plot.get(), onA);
    release(plot.get(), onA + QPoint(4, 3)); // 7: a drag, no click
    EXPECT_TRUE(spy.isEmpty());

    // Without MultiSelect a click selects the curve alone; with it, in addition.
    a->setSelected(true);
    const QPoint onC = pixelOf(*plot, 5, 8);
    press(plot.get(), onC);
    release(plot.get(), onC);
    EXPECT_EQ(selections(spy), (QList<QPair<QString, bool>>{{"a", false}, {"c", true}}));
    plot->setInteraction(EKelInteraction::SelectCurves | EKelInteraction::MultiSelect);
    spy.clear();
    press(plot.get(), onA);
    release(plot.get(), onA);
    EXPECT_EQ(selections(spy), (QList<QPair<QString, bool>>{{"a", true}}));
    EXPECT_TRUE(c->isSelected());

    // Hidden curves are not hit.
    a->setVisible(false);
    EXPECT_EQ(plot->curveAt(onA)->name(), QStringLiteral("b"));
}

// Clicking c has to deselect both a and b, and the slot for a removes b in the middle of that. A
// connection to a plain lambda runs directly inside the emission, so b is gone before the plot
// gets to it. A plot that kept walking curve pointers collected earlier would reach a removed
// curve; here b must not be reported at all.
TEST(TKelWavePlotMouse, CurvesRemovedBySelectionSlotsAreNotTouched)
{
    auto plot = tenByTen(EKelInteraction::SelectCurves);
    flatCurve(plot.get(), "a", 2)->setSelected(true);
    flatCurve(plot.get(), "b", 3)->setSelected(true);
    flatCurve(plot.get(), "c", 8);
    QList<QPair<QString, bool>> seen;
    QObject::connect(plot.get(), &TKelPlotView::curveSelectionChanged, [&](const QString& name, bool selected) {
        seen.append({name, selected});
        if (name == QLatin1String("a"))
            plot->removeCurve(QStringLiteral("b"));
    });
    const QPoint onC = pixelOf(*plot, 5, 8);
    press(plot.get(), onC);
    release(plot.get(), onC);
    EXPECT_EQ(seen, (QList<QPair<QString, bool>>{{"a", false}, {"c", true}}));
    EXPECT_EQ(plot->curveNames(), (QStringList{"a", "c"}));
}

TEST(TKelWavePlotMouse, ItemsAreDraggedInTheirOwnCoordinates)
{
    auto plot = tenByTen(EKelInteraction::RangeDrag);
    QSignalSpy clicked(plot.get(), &TKelPlotView::itemClicked);
    QSignalSpy movedItems(plot.get(), &TKelPlotView::itemMoved);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    QSignalSpy pointer(plot.get(), &TKelPlotView::mouseMoved);

    // An infinite line cannot be picked: the press drags the ranges instead.
    TKelPlotItem* infinite = plot->addItem(EKelItemType::Line);
    infinite->setPosition(5, EKelCoordType::Plot, 0, EKelCoordType::Plot);
    press(plot.get(), pixelOf(*plot, 5, 5));
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::RangeDrag);
    release(plot.get(), pixelOf(*plot, 5, 5));
    EXPECT_EQ(clicked.count(), 0);

    // A segment: picked within 6 pixels, moved by whole plot units.
    auto* segment = static_cast<TKelWaveItem*>(plot->addItem(EKelItemType::Line));
    segment->setPosition(2, EKelCoordType::Plot, 3, EKelCoordType::Plot);
    segment->setEndPoint(4, EKelCoordType::Plot, 3, EKelCoordType::Plot);
    // Exactly 6 pixels below the segment: the limit is inclusive for items, and 7 pixels away
    // misses.
    const QPoint onSegment = pixelOf(*plot, 3, 3) + QPoint(0, 6);
    EXPECT_EQ(plot->hitTestItem(onSegment), segment);
    EXPECT_EQ(plot->hitTestItem(pixelOf(*plot, 3, 3) + QPoint(1, 7)), nullptr);
    // The end point lies at x = 348.8, rounded to 349, so this probe is 3.2 + 2 = 5.2 pixels past
    // it and hits. The next one is 5.2 + 2 = 7.2 away and misses, although its straight-line
    // distance is only about 5.6: beyond the end, |dx| + |dy| counts.
    EXPECT_EQ(plot->hitTestItem(pixelOf(*plot, 4, 3) + QPoint(3, 2)), segment); // past its end: to the end point
    EXPECT_EQ(plot->hitTestItem(pixelOf(*plot, 4, 3) + QPoint(5, 2)), nullptr);
    press(plot.get(), onSegment);
    // itemClicked is expected right after the press, before any release. The item also takes
    // precedence over RangeDrag, which is why the x range must not change during the move below.
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].value<TKelPlotItem*>(), segment);
    pointer.clear();
    moveTo(plot.get(), onSegment + QPoint(183, -112)); // +2.5 in x, +2 in y
    EXPECT_NEAR(segment->posX(), 2 + 183 / 73.2, 1e-9);
    EXPECT_NEAR(segment->posY(), 5, 1e-9);
    EXPECT_NEAR(segment->endX(), 4 + 183 / 73.2, 1e-9);
    EXPECT_NEAR(segment->endY(), 5, 1e-9);
    EXPECT_EQ(pointer.count(), 0); // no pointer reports during an item drag
    EXPECT_EQ(xSpy.count(), 0);
    release(plot.get(), onSegment + QPoint(183, -112));
    ASSERT_EQ(movedItems.count(), 1);
    EXPECT_EQ(movedItems[0][0].value<TKelPlotItem*>(), segment);

    // A press and release without movement still reports the item as moved.
    press(plot.get(), pixelOf(*plot, 5, 5));
    release(plot.get(), pixelOf(*plot, 5, 5));
    EXPECT_EQ(movedItems.count(), 2);

    // A text placed in plot-rectangle ratios stays in ratios.
    auto* text = static_cast<TKelWaveItem*>(plot->addItem(EKelItemType::Text));
    text->setText(QStringLiteral("标注"));
    text->setPosition(0.25, EKelCoordType::AxisRatio, 0.5, EKelCoordType::AxisRatio);
    const QPoint onText = plot->itemPixelPos(text).toPoint() + QPoint(3, -3);
    EXPECT_EQ(plot->hitTestItem(onText), text);
    press(plot.get(), onText);
    moveTo(plot.get(), onText + QPoint(73, -56)); // a tenth of the rectangle each way
    release(plot.get(), onText + QPoint(73, -56));
    EXPECT_EQ(text->posXType(), EKelCoordType::AxisRatio);
    EXPECT_NEAR(text->posX(), 0.25 + 73 / 732.0, 1e-9);
    // Ratios in y grow upwards: 56 of 560 pixels up add 0.1 to 0.5.
    EXPECT_NEAR(text->posY(), 0.6, 1e-9);

    // A tracer moves along its curve: only its x changes.
    TKelPlotCurve* curve = plot->addCurve(QStringLiteral("ramp"), 0);
    curve->setData({0, 10}, {0, 10});
    auto* tracer = static_cast<TKelWaveItem*>(plot->addItem(EKelItemType::Tracer));
    tracer->setTracerCurve(curve);
    tracer->setTracerTime(1);
    press(plot.get(), pixelOf(*plot, 1, 1));
    // The 40 pixels downwards are ignored. On the ramp y equals x, so the tracer's y must match
    // its new time of about 2.99, a value interpolated between the two samples.
    moveTo(plot.get(), pixelOf(*plot, 1, 1) + QPoint(146, 40));
    release(plot.get(), pixelOf(*plot, 1, 1) + QPoint(146, 40));
    EXPECT_NEAR(tracer->tracerTime(), 1 + 146 / 73.2, 1e-9);
    EXPECT_NEAR(tracer->tracerPosition().y(), tracer->tracerTime(), 1e-9);

    // A rectangle keeps its size.
    auto* rect = static_cast<TKelWaveItem*>(plot->addItem(EKelItemType::Rect));
    rect->setRect(QRectF(6, 6, 2, 1));
    press(plot.get(), pixelOf(*plot, 7, 6.5));
    moveTo(plot.get(), pixelOf(*plot, 7, 6.5) + QPoint(-73, 56));
    release(plot.get(), pixelOf(*plot, 7, 6.5) + QPoint(-73, 56));
    // Grabbed at its centre (7, 6.5), the rectangle moves left by 73 / 73.2 and down by one unit,
    // so its lower y edge goes from 6 to 5.
    EXPECT_NEAR(rect->rect().x(), 6 - 73 / 73.2, 1e-9);
    EXPECT_NEAR(rect->rect().y(), 5, 1e-9);
    EXPECT_NEAR(rect->rect().width(), 2, 1e-9);
    EXPECT_NEAR(rect->rect().height(), 1, 1e-9);
}

// Only SelectCurves is set, yet items can still be dragged. The curve "under" lies on the same
// line as the segments, so a release wrongly taken for a click would show up as a selection
// signal.
TEST(TKelWavePlotMouse, RemovingTheDraggedItemEndsTheDrag)
{
    auto plot = tenByTen(EKelInteraction::SelectCurves);
    flatCurve(plot.get(), "under", 3); // a click there would select it
    QSignalSpy movedItems(plot.get(), &TKelPlotView::itemMoved);
    QSignalSpy selection(plot.get(), &TKelPlotView::curveSelectionChanged);
    QSignalSpy removed(plot.get(), &TKelPlotView::itemRemoved);
    auto addSegment = [&] {
        TKelPlotItem* item = plot->addItem(EKelItemType::Line);
        item->setPosition(2, EKelCoordType::Plot, 3, EKelCoordType::Plot);
        item->setEndPoint(8, EKelCoordType::Plot, 3, EKelCoordType::Plot);
        return item;
    };
    const QPoint onBoth = pixelOf(*plot, 5, 3);

    // Removed by a slot of itemClicked, while the press is still running.
    TKelPlotItem* first = addSegment();
    auto connection = QObject::connect(plot.get(), &TKelPlotView::itemClicked,
                                       [&](TKelPlotItem* item) { plot->removeItem(item); });
    press(plot.get(), onBoth);
    // The slot has to go before the next segments are pressed, or it would remove them as well.
    QObject::disconnect(connection);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<TKelPlotItem*>(), first);
    moveTo(plot.get(), onBoth + QPoint(50, 20));
    release(plot.get(), onBoth + QPoint(50, 20));
    EXPECT_EQ(movedItems.count(), 0);
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::None);

    // Removed between two moves, then released where it was pressed.
    TKelPlotItem* second = addSegment();
    press(plot.get(), onBoth);
    ASSERT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::ItemDrag);
    moveTo(plot.get(), onBoth + QPoint(10, 0));
    plot->removeItem(second);
    moveTo(plot.get(), onBoth + QPoint(20, 0));
    // The pointer is back at the press position, so by distance alone this would count as a click
    // and select "under". Having started as an item drag, it must neither select the curve nor
    // report the removed item.
    release(plot.get(), onBoth);
    EXPECT_EQ(movedItems.count(), 0);
    EXPECT_TRUE(selection.isEmpty()); // the release ends the drag, it is no click
    EXPECT_TRUE(plot->items().isEmpty());

    // The same without removal: the release is reported.
    addSegment();
    press(plot.get(), onBoth);
    release(plot.get(), onBoth);
    EXPECT_EQ(movedItems.count(), 1);
}

// A right press starts nothing, and a right release in the middle of a left drag neither ends the
// band nor zooms. The single rangeChanged comes from the left release.
TEST(TKelWavePlotMouse, OnlyTheLeftButtonDrives)
{
    auto plot = tenByTen(EKelInteraction::RubberBandZoom);
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    press(plot.get(), {200, 100}, Qt::RightButton);
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::None);
    press(plot.get(), {200, 100});
    moveTo(plot.get(), {300, 200});
    release(plot.get(), {300, 200}, Qt::RightButton); // the left drag goes on
    EXPECT_EQ(plot->dragMode(), TKelWavePlot::EDragMode::RubberBand);
    release(plot.get(), {300, 200});
    EXPECT_EQ(xSpy.count(), 1);
}
