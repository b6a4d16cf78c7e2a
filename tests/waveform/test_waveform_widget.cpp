// The waveform view on the offscreen platform: channels, ranges and the zoom
// history, rulers and their readings, the crosshair and the value tooltip.
#include "WaveformTestSupport.h"
#include "waveform/WaveformTooltip.h"

#include <QDateTime>
#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace waveformtest;

namespace {

// Drives the waveform widget without a target: samples are pushed in by hand, and the tests read
// back stored arrays, curves, axis ranges, ruler readings and signals. This helper feeds one
// channel sample by sample through the call that also creates unknown channels, and it needs as
// many values as times. Tests of pure numbers build the widget directly, while those that send
// mouse events take theirs from makeView(). Many expected ranges are written as a data bound plus
// or minus its padding, so the padding rule can be read from the numbers.
void fill(WaveformWidget& view, const QString& name, const QVector<double>& times, const QVector<double>& values)
{
    for (int i = 0; i < times.size(); ++i) view.updateWaveformData(name, times[i], values[i]);
}

TEST(WaveformChannels, AddingRemovingAndClearing)
{
    // One view lives through the whole test, so each step builds on the curves, kept styles and
    // signal count left by the steps before it.
    WaveformWidget view(false);
    QSignalSpy updated(&view, &WaveformWidget::waveformVariablesUpdated);

    // Samples of a name without a curve are kept, and shown once it gets one.
    fill(view, "speed", {0, 10, 20}, {1, 2, 3});
    EXPECT_FALSE(view.hasWaveform("speed"));
    EXPECT_EQ(view.getValueData().value("speed"), (QVector<double>{1, 2, 3}));
    view.addWaveform("speed", "g_motor.speed", Qt::red);
    ASSERT_TRUE(view.hasWaveform("speed"));
    EXPECT_EQ(view.getPlotView()->curve("speed")->dataCount(), 3);
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.last().at(0).toStringList(), QStringList{"speed"});
    view.addWaveform("Id_est", QString(), Qt::blue);
    // The signal carries the names in sorted order, not in the order of adding: "speed" was added
    // first but comes second.
    EXPECT_EQ(updated.last().at(0).toStringList(), (QStringList{"Id_est", "speed"}));
    EXPECT_EQ(view.getPlotView()->curve("Id_est")->pen().style(), Qt::DashLine) << "inferred from the name";
    EXPECT_EQ(view.getDaqVariables().size(), 2);
    // The DAQ list, unlike the signal, keeps the order of adding, so "speed" is at index 0 here.
    EXPECT_EQ(view.getDaqVariables()[0].symbolName, "g_motor.speed");
    EXPECT_EQ(view.findDaqVariableIndex("SPEED"), -1) << "names compare exactly";

    // Adding it again only recolours.
    view.addWaveform("speed", QString(), Qt::green);
    // The count stays at 2 because the set of names did not change, so listeners are not told
    // about a mere change of colour.
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(view.getPlotView()->curve("speed")->pen().color(), QColor(Qt::green));

    // Removed and added in another colour: the curve and the DAQ list take
    // the colour asked for (the one its row shows), the kept style its line.
    view.setWaveformStyle("speed", Qt::DotLine);
    view.removeWaveform("speed");
    EXPECT_FALSE(view.hasWaveform("speed"));
    EXPECT_FALSE(view.getTimeData().contains("speed"));
    EXPECT_EQ(updated.last().at(0).toStringList(), QStringList{"Id_est"});
    view.addWaveform("speed", QString(), Qt::magenta);
    EXPECT_EQ(view.getPlotView()->curve("speed")->pen().color(), QColor(Qt::magenta));
    EXPECT_EQ(view.getPlotView()->curve("speed")->pen().style(), Qt::DotLine);
    // "speed" was first in the DAQ list and is now last: removing the curve took its entry out and
    // adding it again appended a new one.
    EXPECT_EQ(view.getDaqVariables().last().color, QColor(Qt::magenta));

    fill(view, "speed", {0, 1}, {5, 6});
    // Clearing a channel empties its samples and its curve but leaves the curve in the plot,
    // unlike removeWaveform().
    view.clearWaveform("speed");
    EXPECT_TRUE(view.getTimeData().value("speed").isEmpty());
    EXPECT_EQ(view.getPlotView()->curve("speed")->dataCount(), 0);

    fill(view, "Id_est", {0, 1}, {5, 6});
    view.clearAllWaveformData();
    EXPECT_TRUE(view.hasWaveform("Id_est"));
    EXPECT_TRUE(view.getValueData().value("Id_est").isEmpty());
    // Clearing all data also puts both axes back to their defaults, 0 to 50000 ms and 0 to 100,
    // while the curves stay.
    EXPECT_EQ(view.getXAxisRange(), (TKelPlotRange{0, 50000}));
    EXPECT_EQ(view.getYAxisRange(), (TKelPlotRange{0, 100}));

    // Every curve of the plot goes, also one added to the plot directly.
    view.getPlotView()->addCurve("overlay", 0);
    view.clearAllWaveforms();
    EXPECT_TRUE(view.getPlotView()->curveNames().isEmpty());
    EXPECT_TRUE(view.getChannelNames().isEmpty());
    EXPECT_TRUE(updated.last().at(0).toStringList().isEmpty());
    // removeWaveform() drops a DAQ entry, but clearAllWaveforms() does not, so both "Id_est" and
    // "speed" are still listed.
    EXPECT_EQ(view.getDaqVariables().size(), 2) << "the DAQ list stays";

    view.setInteractionMode(WaveformWidget::ZoomRectangle);
    EXPECT_EQ(int(view.getPlotView()->interaction()), 23);
    view.setInteractionMode(WaveformWidget::Normal);
    EXPECT_EQ(int(view.getPlotView()->interaction()), 7);
}

// Matching is on pieces of text and is case-sensitive: "test_value" is dashed because it contains
// "est_", while "IdEst" has no underscore next to its "Est" and stays solid.
TEST(WaveformChannels, LineStylesInferredFromTheName)
{
    const struct {
        const char* name;
        Qt::PenStyle style;
    } cases[] = {{"Id_est", Qt::DashLine},  {"est_speed", Qt::DashLine}, {"IdEst", Qt::SolidLine},
                 {"angleError", Qt::DashDotLine}, {"err_sum", Qt::DashDotLine}, {"test_value", Qt::DashLine}};
    for (const auto& c : cases) EXPECT_EQ(WaveformWidget::inferDefaultLineStyle(c.name), c.style) << c.name;
}

// One fit of the whole view: the samples to load, the y rule to use and the two ranges expected
// afterwards.
struct FitCase {
    const char* what;
    QVector<double> times;
    QVector<double> values;
    // True takes the y range from percentiles, false from the plain extremes.
    bool smart;
    TKelPlotRange x;
    TKelPlotRange y;
};

TEST(WaveformRanges, FittingTheWholeView)
{
    QVector<double> hundred, hundredTimes;
    for (int i = 1; i <= 100; ++i) {
        hundred << i;
        hundredTimes << i * 10.0;
    }
    // The x range is padded by 5 % of the span on each side: 0 to 1000 gives -50 to 1050, and 10
    // to 1000 adds 49.5. Plain y does the same, so -10 to -5 gains 0.25. Percentile y pads by 10
    // %: for 1 to 100 the bounds taken are 2 and 100, and 9.8 on each side gives -7.8 to 109.8.
    // Without samples the default axes stand in, and a span of zero is widened by a small fixed
    // margin so that the axis never collapses.
    const QVector<FitCase> cases = {
        {"empty, percentile", {}, {}, true, {-2500, 52500}, {0, 100}},
        {"empty, plain", {}, {}, false, {-2500, 52500}, {-5, 105}},
        {"one sample at 1000 ms", {1000}, {5}, true, {999, 1001}, {4.5, 5.5}},
        {"0 to 1000 ms", {0, 500, 1000}, {-10, -5, -7}, false, {-50, 1050}, {-10.25, -4.75}},
        {"1..100, percentile", hundredTimes, hundred, true, {10 - 49.5, 1000 + 49.5}, {-7.8, 109.8}},
        {"flat, plain", {0, 100}, {2, 2}, false, {-5, 105}, {1.99, 2.01}},
    };
    for (const FitCase& c : cases) {
        // Each case gets a new widget, so no range or sample carries over from the case before.
        WaveformWidget view(false);
        view.setSmartYRange(c.smart);
        view.addWaveform("ch", QString(), Qt::red);
        fill(view, "ch", c.times, c.values);
        view.setWaveformRange();
        EXPECT_NEAR(view.getXAxisRange().lower, c.x.lower, 1e-9) << c.what;
        EXPECT_NEAR(view.getXAxisRange().upper, c.x.upper, 1e-9) << c.what;
        EXPECT_NEAR(view.getYAxisRange().lower, c.y.lower, 1e-9) << c.what;
        EXPECT_NEAR(view.getYAxisRange().upper, c.y.upper, 1e-9) << c.what;
    }
}

TEST(WaveformRanges, RepeatedFitsFollowEveryChangeOfTheSamples)
{
    // The same fit asked again over unchanged samples gives the same range;
    // samples replaced in place (same count and times), appended, or a curve
    // hidden each give the range of the new content.
    WaveformWidget view(false);
    view.addWaveform("a", QString(), Qt::red);
    view.addWaveform("b", QString(), Qt::blue);
    QVector<double> times, ones, hundreds;
    for (int i = 0; i < 100; ++i) {
        times << i;
        ones << 1.0;
        hundreds << 100.0;
    }
    view.setWaveformData("a", times, ones);
    view.setWaveformData("b", times, ones);
    view.setWaveformRange();
    // One hundred equal values have no spread to pad, so the percentile rule shows 1.0 with a
    // margin of 1 on both sides.
    const TKelPlotRange flat{0, 2};
    EXPECT_EQ(view.getYAxisRange(), flat);
    EXPECT_EQ(view.calculateSmartYRange(0, 99), flat);

    // Count and times are the same as before and only the values differ, so a result remembered by
    // count or time span alone would wrongly give the flat range again.
    view.setWaveformData("b", times, hundreds);
    view.setWaveformRange();
    // The values now run from 1 to 100, and 10 % of the 99 between them is 9.9.
    EXPECT_EQ(view.getYAxisRange(), (TKelPlotRange{1 - 9.9, 100 + 9.9})) << "b replaced by 100s";
    view.setWaveformVisible("b", false);
    view.setWaveformRange();
    EXPECT_EQ(view.getYAxisRange(), flat) << "b hidden";
    for (int i = 100; i < 150; ++i) view.updateWaveformData("a", i, 50.0);
    // "b" is still hidden, so only the 1s and 50s of "a" count; their spread of 49 gives a padding
    // of 4.9.
    const TKelPlotRange grown = view.calculateSmartYRange(0, 200);
    EXPECT_NEAR(grown.lower, 1 - 4.9, 1e-9) << "a grown by 50s";
    EXPECT_NEAR(grown.upper, 50 + 4.9, 1e-9) << "a grown by 50s";
    EXPECT_EQ(view.calculateSmartYRange(0, 99), flat) << "the first window again";

    // The span of all channels, one without a curve among them.
    fill(view, "loose", {-5, 500}, {0, 0});
    double first = 0, last = 0;
    qint64 points = 0;
    ASSERT_TRUE(view.storedDataSpan(&first, &last, &points));
    EXPECT_EQ(first, -5);
    EXPECT_EQ(last, 500);
    // The hidden "b" and the curveless "loose" both count here: 150 of "a", 100 of "b" and 2 of
    // "loose". This differs from the fits, which skip hidden curves.
    EXPECT_EQ(points, 150 + 100 + 2);
    WaveformWidget empty(false);
    EXPECT_FALSE(empty.storedDataSpan(&first, &last, &points));
}

TEST(WaveformRanges, YFollowsTheXRangeAndOnlyVisibleCurves)
{
    WaveformWidget view(false);
    view.addWaveform("a", QString(), Qt::red);
    view.addWaveform("b", QString(), Qt::blue);
    for (int i = 0; i <= 100; ++i) {
        view.updateWaveformData("a", i, i < 50 ? 1.0 : 100.0);
        view.updateWaveformData("b", i, -1000.0);
    }
    // "b" stays at -1000 throughout, so if a hidden curve were counted, every lower bound below
    // would be far off.
    view.setWaveformVisible("b", false);
    // Smart: the values inside [0, 40] only; samples on the bounds count.
    EXPECT_EQ(view.calculateSmartYRange(0, 40), (TKelPlotRange{0, 2})) << "41 samples of 1.0: flat";
    // The window holds twenty 1s (30 to 49) and eleven 100s (50 to 60), so both levels set the
    // range, padded by 10 % of 99.
    EXPECT_EQ(view.calculateSmartYRange(30, 60), (TKelPlotRange{1 - 9.9, 100 + 9.9}));
    EXPECT_EQ(view.calculateSmartYRange(500, 600), (TKelPlotRange{0, 100})) << "nothing inside";
    // Plain: extremes of [45, 55] padded by 5 %.
    view.setSmartYRange(false);
    view.rescaleYAxisForXRange(45, 55);
    EXPECT_NEAR(view.getYAxisRange().lower, 1 - 4.95, 1e-9);
    EXPECT_NEAR(view.getYAxisRange().upper, 100 + 4.95, 1e-9);
    // The plain rescale leaves y alone when the window is empty, whereas the percentile
    // calculation above falls back to 0 to 100.
    view.rescaleYAxisForXRange(500, 600);
    EXPECT_NEAR(view.getYAxisRange().lower, 1 - 4.95, 1e-9) << "no sample inside: y stays";

    QSignalSpy xChanged(&view, &WaveformWidget::xAxisRangeChanged);
    view.setXAxisRange(10, 20);
    EXPECT_EQ(view.getXAxisRange(), (TKelPlotRange{10, 20}));
    // Setting the range from code counts as a zoom by the user too.
    EXPECT_TRUE(view.userHasZoomed());
    ASSERT_GE(xChanged.count(), 1);
    EXPECT_EQ(xChanged.last().at(0).toDouble(), 10);
    EXPECT_EQ(xChanged.last().at(1).toDouble(), 20);

    // Replacing a channel's samples; a channel without a curve is left alone.
    view.setWaveformData("a", {0, 1, 2}, {7, 8, 9});
    EXPECT_EQ(view.getValueData().value("a"), (QVector<double>{7, 8, 9}));
    EXPECT_EQ(view.getPlotView()->curve("a")->dataCount(), 3);
    // updateWaveformData() stores samples for unknown names, but setWaveformData() ignores a name
    // that has no curve.
    view.setWaveformData("nobody", {0}, {1});
    EXPECT_FALSE(view.getTimeData().contains("nobody"));

    view.setZoomMode(3);
    // A mode out of range falls back to 0 instead of keeping the previous value; the display mode
    // below does the same with 2.
    EXPECT_EQ(view.zoomMode(), 0);
    view.setZoomMode(2);
    EXPECT_EQ(view.zoomMode(), 2);
    view.setDisplayMode(2);
    EXPECT_EQ(view.displayMode(), 0);
}

TEST(WaveformRanges, TheZoomHistoryKeepsTwentyViews)
{
    auto view = makeView();
    view->addWaveform("ch", QString(), Qt::red);
    fill(*view, "ch", {0, 1000}, {0, 10});
    view->setInteractionMode(WaveformWidget::ZoomRectangle);
    TKelPlotView* plot = view->getPlotView();
    const QPointF start(300, 200);

    // A rubber band of 5 pixels (both axes together) pushes nothing, 6 do.
    plot->setXRange({0, 1000});
    press(*view, start);
    // The distance is the sum of both axes, 3 + 2 = 5, which is still treated as a click.
    release(*view, start + QPointF(3, 2));
    EXPECT_EQ(view->zoomHistoryDepth(), 0);

    QVector<TKelPlotRange> shown;
    for (int i = 0; i < 21; ++i) {
        // Every round shows a different x and y range, so the loop that pops them can tell exactly
        // which view comes back.
        const TKelPlotRange x{double(i), 1000.0 + i};
        plot->setXRange(x);
        plot->setYRange({-1.0 - i, 20.0}, 0);
        shown.append(x);
        press(*view, start);
        moveTo(*view, start + QPointF(100, 80), Qt::LeftButton);
        // The band is drawn out by 100 and 80 pixels and then pulled back; released 4 + 2 = 6
        // pixels from its start, it still pushes the view shown before.
        release(*view, start + QPointF(4, 2));
    }
    EXPECT_EQ(view->zoomHistoryDepth(), 20) << "the 21st push dropped the oldest";
    // The newest view comes back first. The count stops at 1 because the view of round 0 was the
    // one dropped.
    for (int i = 20; i >= 1; --i) {
        view->returnToPreviousView();
        EXPECT_EQ(view->getXAxisRange(), shown[i]) << i;
        EXPECT_EQ(view->getYAxisRange(), (TKelPlotRange{-1.0 - i, 20.0})) << i;
    }
    EXPECT_EQ(view->zoomHistoryDepth(), 0);
    const TKelPlotRange last = view->getXAxisRange();
    view->returnToPreviousView();
    EXPECT_EQ(view->getXAxisRange(), last) << "an empty history changes nothing";

    press(*view, start);
    release(*view, start + QPointF(10, 10));
    EXPECT_EQ(view->zoomHistoryDepth(), 1);
    view->resetToFullView();
    EXPECT_EQ(view->zoomHistoryDepth(), 0);
    // A full fit of 0 to 1000 ms starts 5 % of the span earlier, at -50, and the history is
    // emptied along with it.
    EXPECT_NEAR(view->getXAxisRange().lower, -50, 1e-9);
}

TEST(WaveformRulers, PlacedInTheViewAndReadPerChannel)
{
    auto view = makeView();
    // y = 2x + 3 sampled every 10 ms, and a second line y = -x.
    view->addWaveform("a", QString(), Qt::red);
    view->addWaveform("b", QString(), Qt::blue);
    view->addWaveform("empty", QString(), Qt::green);
    for (int t = 0; t <= 1000; t += 10) {
        view->updateWaveformData("a", t, 2.0 * t + 3);
        view->updateWaveformData("b", t, -t);
    }
    TKelPlotView* plot = view->getPlotView();
    plot->setYRange({-1, 1}, 0);
    plot->setXRange({0, 1000});
    // Rulers sit at 10 % and 90 % of the visible range: 100 and 900 on x, and -0.8 and 0.8 on a y
    // range of -1 to 1.
    EXPECT_DOUBLE_EQ(view->rulerX1(), 100);
    EXPECT_DOUBLE_EQ(view->rulerX2(), 900);
    EXPECT_DOUBLE_EQ(view->rulerY1(), -0.8);
    EXPECT_DOUBLE_EQ(view->rulerY2(), 0.8);

    QSignalSpy readings(view.get(), &WaveformWidget::rulerCalculationsChanged);
    // Changing the x range places the X rulers anew, 10 % of 200 inside each edge, and sends the
    // readings for the new positions.
    plot->setXRange({200, 400});
    EXPECT_DOUBLE_EQ(view->rulerX1(), 220);
    EXPECT_DOUBLE_EQ(view->rulerX2(), 380);
    ASSERT_EQ(readings.count(), 2) << "one per channel with samples";
    const QList<QVariant> a = readings.at(0), b = readings.at(1);
    EXPECT_EQ(a.at(0).toString(), "a");
    // After the name come x1, x2, y1, y2, the two differences, the slope and the intercept. For y
    // = 2x + 3, 220 gives 443 and 380 gives 763; 320 / 160 is 2, and 443 - 2 * 220 is 3.
    const double expectA[] = {220, 380, 443, 763, 160, 320, 2, 3};
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(a.at(i + 1).toDouble(), expectA[i]) << i;
    EXPECT_EQ(b.at(0).toString(), "b");
    EXPECT_DOUBLE_EQ(b.at(7).toDouble(), -1);
    EXPECT_DOUBLE_EQ(b.at(8).toDouble(), 0);

    // A hidden channel is not read.
    readings.clear();
    view->setWaveformVisible("b", false);
    plot->setXRange({0, 1000});
    EXPECT_EQ(readings.count(), 1);
}

TEST(WaveformRulers, ValuesAtTimesAndBetweenTimes)
{
    WaveformWidget view(false);
    fill(view, "c", {0, 10, 20}, {0, 5, 10});
    fill(view, "d", {0, 10, 10, 20}, {1, 2, 3, 4});
    // Between samples the value is interpolated, and outside them the nearest end value is used.
    // With two samples at time 10, asking for 10 gives the first (2), while 15 is interpolated
    // from the second: halfway from 3 to 4 is 3.5. An unknown channel reads as 0.
    const struct {
        const char* channel;
        double x;
        double y;
    } at[] = {{"c", 5, 2.5}, {"c", -3, 0}, {"c", 30, 10}, {"c", 10, 5}, {"d", 10, 2}, {"d", 15, 3.5}, {"none", 1, 0}};
    for (const auto& c : at) EXPECT_DOUBLE_EQ(view.sampleYValueAtX(c.channel, c.x), c.y) << c.channel << " " << c.x;

    EXPECT_EQ(view.sampleChannelInRange("c", 0, 10), (QVector<double>{0, 5})) << "bounds included";
    EXPECT_EQ(view.sampleChannelInRange("c", 20, 5), (QVector<double>{5, 10})) << "bounds swapped";
    EXPECT_TRUE(view.sampleChannelInRange("c", 21, 30).isEmpty());
    EXPECT_TRUE(view.sampleChannelInRange("none", 0, 30).isEmpty());
}

TEST(WaveformRulers, DraggedWithTheMouse)
{
    // A plot 820 pixels wide: the rulers at 10 % and 90 % lie on whole pixels.
    auto view = makeView(888, 600);
    view->addWaveform("a", QString(), Qt::red);
    fill(*view, "a", {0, 1000}, {0, 1});
    TKelPlotView* plot = view->getPlotView();
    plot->setYRange({-1, 1}, 0);
    plot->setXRange({0, 1000});
    // The axis takes what its labels and title need; the view is widened or
    // narrowed until the data area is 820 pixels again.
    const double width = plot->xToPixel(1000) - plot->xToPixel(0);
    if (std::abs(width - 820) > 1e-6) {
        // The resize must come before any pixel position is worked out, and the event loop has to
        // run so that the new layout applies.
        view->resize(view->width() + int(std::lround(820 - width)), view->height());
        QCoreApplication::processEvents();
    }
    // A height of 0.3 lies well away from the Y rulers at -0.8 and 0.8, so only the X rulers can
    // be hit along this line.
    const double y = plot->yToPixel(0.3, 0);
    const double x1 = plot->xToPixel(100), x2 = plot->xToPixel(900);

    // Hovering: 10 pixels from a ruler is not over it, 9 are.
    ASSERT_NEAR(x1, std::round(x1), 1e-6);
    moveTo(*view, {x1 + 10, y});
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    moveTo(*view, {x1 - 10, y});
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    moveTo(*view, {x1 + 9, y});
    EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
    moveTo(*view, {400, plot->yToPixel(0.8, 0) + 3});
    EXPECT_EQ(view->cursor().shape(), Qt::SizeVerCursor);

    // X1 dragged onto X2 stops 1 ms before it; the plot does not pan meanwhile.
    QSignalSpy readings(view.get(), &WaveformWidget::rulerCalculationsChanged);
    press(*view, {x1, y});
    // The two low bits of the plot's interaction are off while a ruler is held and must be back
    // after the release, or the plot could no longer be dragged.
    EXPECT_EQ(int(plot->interaction()) & 3, 0);
    // The pointer goes 40 pixels past X2, so the limit has to come from the ruler and not from
    // where the mouse stops.
    moveTo(*view, {x2 + 40, y}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(view->rulerX1(), view->rulerX2() - 1);
    EXPECT_GE(readings.count(), 1);
    release(*view, {x2 + 40, y});
    EXPECT_EQ(int(plot->interaction()) & 3, 3);
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{0, 1000}));

    // Y1 may pass Y2.
    press(*view, {500, plot->yToPixel(-0.8, 0)});
    moveTo(*view, {500, plot->yToPixel(0.95, 0)}, Qt::LeftButton);
    release(*view, {500, plot->yToPixel(0.95, 0)});
    EXPECT_GT(view->rulerY1(), view->rulerY2());
}

TEST(WaveformCrosshair, SnapsToTheNextSampleInViewAndLocksOnClick)
{
    auto view = makeView();
    // "b" is added before "a" on purpose, so that name order and order of adding give different
    // answers.
    view->addWaveform("b", QString(), Qt::blue);
    view->addWaveform("a", QString(), Qt::red);
    fill(*view, "a", {0, 100, 200, 300}, {0, 1, 2, 3});
    fill(*view, "b", {0, 50, 150}, {10, 11, 12});
    TKelPlotView* plot = view->getPlotView();
    plot->setXRange({0, 400});
    plot->setYRange({-1, 20}, 0);
    QSignalSpy cursor(view.get(), &WaveformWidget::cursorPositionChanged);

    // "a" comes first by name: at 120 ms its next sample is at 200 ms.
    moveTo(*view, pixelOf(*view, 120, 5));
    ASSERT_EQ(cursor.count(), 1);
    // "b" has a nearer sample at 150 ms, but the first channel by name decides. The tolerance of 1
    // ms allows for the trip through whole pixels.
    EXPECT_NEAR(cursor.last().at(0).toDouble(), 200, 1);
    EXPECT_TRUE(view->isCrosshairVisible());
    ASSERT_TRUE(view->tooltip()->isVisible());
    // Every channel is read at the snapped time.
    EXPECT_TRUE(view->tooltip()->rowsText().contains("a: 2.0000"));
    // "b" has no sample at 200 ms, so its last value, 12 at 150 ms, is shown.
    EXPECT_TRUE(view->tooltip()->rowsText().contains("b: 12.0000"));

    // Beyond the last sample of every channel: hidden.
    moveTo(*view, pixelOf(*view, 350, 5));
    EXPECT_FALSE(view->isCrosshairVisible());
    EXPECT_FALSE(view->tooltip()->isVisible());
    // "a" hidden: "b" is next in name order, its sample at 150 is the next one.
    view->setWaveformVisible("a", false);
    moveTo(*view, pixelOf(*view, 120, 5));
    EXPECT_NEAR(cursor.last().at(0).toDouble(), 150, 1);
    // A sample outside the y range is not taken.
    plot->setYRange({-1, 11.5}, 0);
    moveTo(*view, pixelOf(*view, 120, 5));
    EXPECT_FALSE(view->isCrosshairVisible());
    plot->setYRange({-1, 20}, 0);

    // A left click off the rulers locks it where it is; a right click does not.
    moveTo(*view, pixelOf(*view, 20, 5));
    press(*view, pixelOf(*view, 20, 5), Qt::RightButton);
    EXPECT_FALSE(view->isCrosshairLocked());
    press(*view, pixelOf(*view, 20, 5));
    release(*view, pixelOf(*view, 20, 5));
    EXPECT_TRUE(view->isCrosshairLocked());
    const int before = cursor.count();
    moveTo(*view, pixelOf(*view, 120, 5));
    // While locked, a move sends no new position, so the count stays as it was.
    EXPECT_EQ(cursor.count(), before);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_TRUE(view->isCrosshairVisible()) << "locked: survives leaving";
    // A second left click releases the lock, after which leaving the widget hides the crosshair
    // again.
    press(*view, pixelOf(*view, 120, 5));
    EXPECT_FALSE(view->isCrosshairLocked());
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->isCrosshairVisible());
}

TEST(WaveformTooltip, ShowsNamesAndUnitsAsTextWithTheirColours)
{
    WaveformTooltip tooltip(nullptr);
    tooltip.setTimeInfo(1234.5678, 0);
    EXPECT_TRUE(tooltip.timeText().startsWith("相对时间: 1234.57 ms\n绝对时间: "));
    // The expected text is built with the same local-time conversion, so the check holds in any
    // time zone.
    EXPECT_EQ(tooltip.timeText().split('\n').value(1),
              "绝对时间: " + QDateTime::fromMSecsSinceEpoch(0).toString("yyyy-MM-dd hh:mm:ss.zzz"));

    // Colours that read on the readout's box as they are.
    tooltip.setWaveformData({{"Iq<b>&amp;x</b>", -1.5, QColor(255, 200, 0), "A<"}, {"plain", 2, QColor(144, 238, 144), ""}});
    const QString rows = tooltip.rowsText();
    // Name and unit are escaped, so an ampersand already in the name becomes "&amp;amp;" and is
    // not taken for an entity. Values have four decimals, and an empty unit leaves no trailing
    // space.
    EXPECT_EQ(rows, "<span style='color: #ffc800'>Iq&lt;b&gt;&amp;amp;x&lt;/b&gt;: -1.5000 A&lt;</span><br>"
                    "<span style='color: #90ee90'>plain: 2.0000</span>");
    // What a user sees is the name as written.
    QLabel shown;
    shown.setText(rows);
    QTextDocument document;
    document.setHtml(rows);
    EXPECT_TRUE(document.toPlainText().startsWith("Iq<b>&amp;x</b>: -1.5000 A<"));

    tooltip.setWaveformData({});
    EXPECT_TRUE(tooltip.rowsText().isEmpty());
}

} // namespace
