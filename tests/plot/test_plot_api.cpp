// The plot view's interface without painting: factory, ticks and layout
// numbers, ranges and their signals, curves, items, tracers and the colour map.
#include "PlotTestSupport.h"
#include "plot/KelAxis.h"
#include "plot/KelPlotFactory.h"
#include "plot/TKelWaveColorMap.h"
#include "plot/TKelWaveCurve.h"
#include "plot/TKelWaveItem.h"

#include <QDateTime>
#include <QPainter>
#include <QSignalSpy>

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using plottest::LogLines;
using plottest::makePlot;

namespace {

// NaN is unequal even to itself, so the tests below check for it with std::isnan instead of
// EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Keeps the order of the ticks, so a whole axis can be compared with one list and label n belongs
// to tick n.
QStringList labels(const QList<KelAxis::TTick>& ticks)
{
    QStringList result;
    for (const KelAxis::TTick& tick : ticks)
        result.append(tick.label);
    return result;
}

// Puts an environment variable back when the scope ends, also when a failed ASSERT leaves the test
// early. Whether it was set is stored apart from its value, because qgetenv returns an empty array
// both for an unset and for an empty variable.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_value = qgetenv(name);
    }
    ~EnvironmentGuard()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};

} // namespace

// The variable is changed within one process, so its value has to be read at each call. Blanks and
// case do not matter ("  QCP \t" answers "qcp"), while an unknown or empty value quietly means the
// engine.
TEST(KelPlotFactory, BackendVariableFallsBackToTheOwnEngine)
{
    EnvironmentGuard guard("KEL_PLOT_BACKEND");
    struct Case {
        const char* value; // null: unset
        const char* answer;
        bool warns;
    };
    for (const Case& c : {Case{nullptr, "engine", false}, Case{"  QCP \t", "qcp", true}, Case{"engine2", "engine", false},
                          Case{"", "engine", false}}) {
        if (c.value)
            qputenv("KEL_PLOT_BACKEND", c.value);
        else
            qunsetenv("KEL_PLOT_BACKEND");
        // This is the backend asked for, not the one built: for "qcp" the name stays "qcp"
        // although the view below is still a TKelWavePlot.
        EXPECT_EQ(KelPlotFactory::currentBackendName(), QLatin1String(c.answer));
        // Has to exist before the view is created, since the messages checked below come from the
        // factory call.
        LogLines log;
        std::unique_ptr<TKelPlotView> view(KelPlotFactory::createPlotView(nullptr));
        ASSERT_NE(dynamic_cast<TKelWavePlot*>(view.get()), nullptr);
        EXPECT_EQ(view->eventTargetWidget(), view.get());
        EXPECT_EQ(log.countWarnings(QStringLiteral("[KelPlotFactory] 请求 qcp 后端，但本构建仅编入自研引擎，回退 engine")),
                  c.warns ? 1 : 0);
        // last() must not be called on an empty list, so the test stops here if nothing was
        // logged.
        ASSERT_FALSE(log.all.isEmpty());
        EXPECT_TRUE(log.all.last().endsWith(QStringLiteral("[KelPlotFactory] 绘图后端 = engine (TKelWavePlot，编译期定型)")));
    }
}

// The target is a wish, not a limit: 0 to 10 with a target of 8 gets step 1 and so 11 ticks. Among
// the refused ranges the last has finite ends, but its width of 2e308 is beyond the largest double
// and overflows to infinity.
TEST(KelAxisTicks, NiceTicksTable)
{
    EXPECT_EQ(labels(KelAxis::niceTicks({0, 10}, 8)),
              (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(labels(KelAxis::niceTicks({0, 1}, 6)), (QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
    // Ticks are multiples of the step inside the range, not its ends: with step 1, -7.3 to -2.1
    // runs from -7 to -3.
    EXPECT_EQ(labels(KelAxis::niceTicks({-7.3, -2.1}, 6)), (QStringList{"-7", "-6", "-5", "-4", "-3"}));
    // All labels of an axis share their number of decimals, and the tick at zero must read "0.0",
    // without a minus sign left by rounding.
    EXPECT_EQ(labels(KelAxis::niceTicks({-0.1, 0.35}, 6)), (QStringList{"-0.1", "0.0", "0.1", "0.2", "0.3"}));
    // 1e12 is still written out in full; the test below has the exponent form from 1.2e13.
    EXPECT_EQ(labels(KelAxis::niceTicks({0, 1e12}, 8)).first(), QStringLiteral("0"));
    EXPECT_EQ(labels(KelAxis::niceTicks({0, 1e12}, 8)).last(), QStringLiteral("1000000000000"));
    // A step of 2e-10 needs ten decimals. value(1) gives an empty string if there are too few
    // ticks, so the check fails instead of reading past the end.
    EXPECT_EQ(labels(KelAxis::niceTicks({1, 1 + 1e-9}, 6)).value(1), QStringLiteral("1.0000000002"));
    // Time axes: milliseconds over a live window.
    EXPECT_EQ(labels(KelAxis::niceTicks({125000, 135000}, 8)).first(), QStringLiteral("125000"));
    // Step 1000 over a width of 10000, both ends included: 10 + 1 ticks.
    EXPECT_EQ(KelAxis::niceTicks({125000, 135000}, 8).size(), 11);

    // Nothing for ranges that cannot be drawn or a target of 0.
    for (const TKelPlotRange& r : {TKelPlotRange{5, 1}, TKelPlotRange{3, 3}, TKelPlotRange{0, INF},
                                   TKelPlotRange{NaN, 1}, TKelPlotRange{-1e308, 1e308}})
        EXPECT_TRUE(KelAxis::niceTicks(r, 6).isEmpty()) << r.lower << " " << r.upper;
    EXPECT_TRUE(KelAxis::niceTicks({0, 1}, 0).isEmpty());

    // Never more than target + 3 ticks, whatever the range.
    std::mt19937 random(3);
    // Exponents up to 300 in size keep each bound finite, as doubles end near 1.8e308.
    std::uniform_real_distribution<double> exponent(-300, 300), unit(-1, 1);
    for (int i = 0; i < 2000; ++i) {
        const double scale = std::pow(10.0, exponent(random));
        // The width has a magnitude of its own, so it may be far smaller than a and even vanish
        // when added to it. The range is then zero wide and yields no ticks, which also meets the
        // limit.
        const double a = unit(random) * scale, b = a + std::fabs(unit(random)) * std::pow(10.0, exponent(random));
        // Runs through the targets 1 to 9.
        const int target = 1 + i % 9;
        EXPECT_LE(KelAxis::niceTicks({a, b}, target).size(), target + 3) << a << " " << b;
    }
}

// Values far from the ordinary take a short exponent form: as many mantissa
// digits as the step needs, so that neighbouring ticks still differ and each
// label reads back as its value; ordinary ranges keep their fixed labels.
TEST(KelAxisTicks, LargeAndSmallValuesTakeShortDistinctLabels)
{
    // Only the first three labels are spelled out; the rules in the loop below check the remaining
    // ones.
    struct Case {
        TKelPlotRange range;
        int target;
        QStringList firstLabels;
    };
    // Neighbouring doubles are 256 apart at this size, so steps of 1e12 are still resolved exactly
    // enough.
    const double at = 1.68608e18; // nanoseconds since 1970, as an MDF4 abs_time holds them
    // Mantissa decimals are the label's own power less that of the step. Near 1.686e18 a step of
    // 1e12 needs 18 - 12 = 6, hence "1.686080e18". With step 5e17 they differ along one axis:
    // "-1.0e18" has 18 - 17 = 1 and "-5e17" has none.
    for (const Case& k : {Case{{0, 1.7e18}, 6, {"0", "2e17", "4e17"}},
                          Case{{at, at + 5e12}, 6, {"1.686080e18", "1.686081e18", "1.686082e18"}},
                          Case{{-at, at}, 8, {"-1.5e18", "-1.0e18", "-5e17"}},
                          Case{{0, 1.2e13}, 8, {"0", "2e12", "4e12"}},
                          Case{{0, 1e-9}, 6, {"0", "2e-10", "4e-10"}},
                          Case{{-3.5e-7, 3.5e-7}, 6, {"-3e-7", "-2e-7", "-1e-7"}},
                          Case{{0, 10}, 8, {"0", "1", "2"}},
                          Case{{125000, 135000}, 8, {"125000", "126000", "127000"}},
                          Case{{0, 0.001}, 6, {"0.0000", "0.0002", "0.0004"}}}) {
        const QList<KelAxis::TTick> ticks = KelAxis::niceTicks(k.range, k.target);
        const QStringList shown = labels(ticks);
        // Must stop the test, because ticks[1] is read below to find the step.
        ASSERT_GE(ticks.size(), 3) << k.range.lower << " " << k.range.upper;
        EXPECT_EQ(shown.mid(0, 3), k.firstLabels) << qPrintable(shown.join(' '));
        // A set drops duplicates, so equal sizes mean that no two ticks share a label.
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << qPrintable(shown.join(' '));
        const double step = ticks[1].value - ticks[0].value;
        for (const KelAxis::TTick& tick : ticks) {
            EXPECT_LE(tick.label.size(), 12) << qPrintable(tick.label);
            // Within a quarter step a label reads back nearer to its own tick than to a neighbour.
            EXPECT_NEAR(tick.label.toDouble(), tick.value, step / 4) << qPrintable(tick.label);
        }
    }
    // A mantissa rounded up to 10 moves to the next power.
    EXPECT_EQ(KelAxis::formatTickExponent(9.96e17, 16), QStringLiteral("1.00e18"));
    // The second argument is the power of ten of the last digit shown: -10 less -11 leaves one
    // decimal. In the line above, 9.96e17 at power 16 would round to "10.0e17", so it becomes
    // 1.00e18 with 18 - 16 = 2 decimals.
    EXPECT_EQ(KelAxis::formatTickExponent(-2.5e-10, -11), QStringLiteral("-2.5e-10"));
}

TEST(KelAxisTicks, DateTimeLabels)
{
    // Built from local time, so the expected texts hold in whatever time zone the test runs. The
    // extra 0.9 s shows that fractions are cut off: the label says 05:06:07, not 05:06:08.
    const double at = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toSecsSinceEpoch() + 0.9;
    // The second argument is the visible span in seconds. Exactly two days still shows the time
    // with seconds; anything longer, as in the next line, shows month, day and minutes.
    EXPECT_EQ(KelAxis::dateTimeTickLabel(at, 172800), QStringLiteral("05:06:07"));
    EXPECT_EQ(KelAxis::dateTimeTickLabel(at, 172800.5), QStringLiteral("03-04 05:06"));
    EXPECT_TRUE(KelAxis::dateTimeTickLabel(NaN, 10).isEmpty());
    // Finite, but far beyond any date that can be represented, so the label is empty like the one
    // for NaN.
    EXPECT_TRUE(KelAxis::dateTimeTickLabel(1e300, 10).isEmpty());
}

TEST(KelAxisConversion, PixelsAndCoordinates)
{
    // Linear between the first and the last pixel: 100 + 5 / 10 * 200 = 200. The next line swaps
    // the pixels, as an upward y axis needs, since pixel rows count downwards.
    EXPECT_DOUBLE_EQ(KelAxis::coordToPixel(5, {0, 10}, 100, 300), 200);
    EXPECT_DOUBLE_EQ(KelAxis::coordToPixel(5, {0, 10}, 300, 100), 200);
    EXPECT_DOUBLE_EQ(KelAxis::coordToPixel(15, {0, 10}, 100, 300), 400); // not clipped
    EXPECT_DOUBLE_EQ(KelAxis::coordToPixel(5, {10, 0}, 100, 300), 100);  // unusable: first pixel
    EXPECT_DOUBLE_EQ(KelAxis::coordToPixel(5, {0, 10}, 100, 100), 100);
    EXPECT_DOUBLE_EQ(KelAxis::pixelToCoord(200, {0, 10}, 100, 300), 5);
    EXPECT_DOUBLE_EQ(KelAxis::pixelToCoord(200, {3, 3}, 100, 300), 3); // unusable: lower
    // Without any pixels between the ends there is nothing to divide by, so the lower bound is
    // returned.
    EXPECT_DOUBLE_EQ(KelAxis::pixelToCoord(200, {0, 10}, 100, 100), 0);
}

// Each change is followed by layoutPlot before the rectangle is read. The expected numbers pin the
// margins in pixels, so changing a margin means working through this table again.
TEST(TKelWavePlotLayout, PlotRectangleTable)
{
    auto plot = makePlot();
    plot->setAxisLabel(EKelAxisId::X, 0, QStringLiteral("相对时间 (ms)"));
    plot->layoutPlot({800, 600});
    // Leaves 800 - 56 - 732 = 12 pixels on the right and 600 - 8 - 544 = 48 below for the tick
    // labels and the title of the x axis.
    EXPECT_EQ(plot->plotRect(), QRectF(56, 8, 732, 544));
    plot->setColorScaleVisible(true);
    plot->layoutPlot({800, 600});
    // The colour scale takes 732 - 670 = 62 pixels of the width.
    EXPECT_EQ(plot->plotRect().width(), 670);
    plot->setColorScaleVisible(false);
    EXPECT_EQ(plot->addYAxis(), 1);
    plot->layoutPlot({800, 600});
    // A second y axis moves the left edge by 94 - 56 = 38 pixels; hiding its tick labels below
    // gives them all back, though the axis stays.
    EXPECT_EQ(plot->plotRect().left(), 94);
    plot->setAxisTickLabelsVisible(EKelAxisId::Y, 1, false);
    plot->layoutPlot({800, 600});
    EXPECT_EQ(plot->plotRect().left(), 56);
    plot->setAxisLabel(EKelAxisId::X, 0, QString());
    plot->setAxisTickLabelsVisible(EKelAxisId::X, 0, false);
    plot->layoutPlot({800, 600});
    // Without title and tick labels only 600 - 8 - 580 = 12 pixels remain below.
    EXPECT_EQ(plot->plotRect().height(), 580);
    plot->layoutPlot({10, 10});
    // The margins alone exceed 10 pixels, and the size stops at 1 x 1 instead of turning negative.
    EXPECT_EQ(plot->plotRect().size(), QSizeF(1, 1));
}

TEST(TKelWavePlotRanges, SettersSignalsAndAxisIndexFallbacks)
{
    auto plot = makePlot();
    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    QSignalSpy ySpy(plot.get(), &TKelPlotView::yRangeChanged);
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{0, 5}));
    // Setting the range already in force must stay silent; otherwise views that pass their ranges
    // to each other through this signal would never come to rest.
    plot->setXRange({0, 5});
    EXPECT_EQ(xSpy.count(), 0);
    plot->setXRange({1, 2});
    ASSERT_EQ(xSpy.count(), 1);
    EXPECT_EQ(xSpy[0][0].value<TKelPlotRange>(), (TKelPlotRange{1, 2}));
    EXPECT_TRUE(plot->isReplotPending());

    plot->setYRange({-1, 1}, 0);
    EXPECT_EQ(ySpy.count(), 1);
    // Reading with a bad index falls back to the main axis without failing, whereas the setters
    // below refuse it, warn and change nothing.
    EXPECT_EQ(plot->yRange(-1), (TKelPlotRange{-1, 1}));
    EXPECT_EQ(plot->yRange(99), (TKelPlotRange{-1, 1}));

    LogLines log;
    plot->setYRange({3, 4}, 1);
    EXPECT_EQ(ySpy.count(), 1);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] setYRange Y 轴索引越界: 1")), 1);
    plot->setAxisLabel(EKelAxisId::Y, 2, QStringLiteral("x"));
    // An axis id that is neither X nor Y is handled as Y, as the expected warning shows.
    plot->setAxisTickLabelsVisible(EKelAxisId(7), -1, false);
    plot->setAxisTickLabelColor(EKelAxisId::Y, 5, Qt::red);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] setAxisLabel Y 轴索引越界: 2")), 1);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] setAxisTickLabelsVisible Y 轴索引越界: -1")), 1);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] setAxisTickLabelColor Y 轴索引越界: 5")), 1);

    // Conversions (plot rectangle 56, 8, 732 x 560): upwards y, inverse pairs.
    plot->setXRange({0, 732});
    // The range is as wide as the rectangle, so one unit is one pixel and pixel 56 + 366 reads
    // 366.
    EXPECT_DOUBLE_EQ(plot->xToPixel(0), 56);
    EXPECT_DOUBLE_EQ(plot->pixelToX(56 + 366), 366);
    EXPECT_DOUBLE_EQ(plot->yToPixel(1, 0), 8);
    EXPECT_DOUBLE_EQ(plot->yToPixel(-1, 0), 8 + 560);
    EXPECT_DOUBLE_EQ(plot->pixelToY(8 + 280, 0), 0);
}

TEST(TKelWavePlotCurves, AddRemoveAndTheRemovalSignal)
{
    auto plot = makePlot();
    TKelPlotCurve* a = plot->addCurve(QStringLiteral("a"), 0);
    // The name is the key: adding it again returns the existing curve, and a different axis index,
    // as two lines below, does not move that curve.
    EXPECT_EQ(plot->addCurve(QStringLiteral("a"), 0), a);
    const int axis = plot->addYAxis();
    EXPECT_EQ(plot->addCurve(QStringLiteral("a"), axis), a);
    EXPECT_EQ(static_cast<TKelWaveCurve*>(a)->yAxis(), 0);

    LogLines log;
    // Here a bad axis index is not refused as in the setters: the curve is created on the main
    // axis, with a warning.
    auto* b = static_cast<TKelWaveCurve*>(plot->addCurve(QStringLiteral("b"), 7));
    EXPECT_EQ(b->yAxis(), 0);
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] addCurve Y 轴索引越界: 7（附加轴数 1），回退主轴")), 1);
    plot->addCurve(QStringLiteral("c"), axis);
    EXPECT_EQ(plot->curveNames(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(plot->curve(QStringLiteral("b")), b);
    EXPECT_EQ(plot->curve(QStringLiteral("zz")), nullptr);
    EXPECT_FALSE(plot->removeCurve(QStringLiteral("zz")));

    // A tracer on the curve, and a map kept by a user of the view, as the
    // waveform view keeps its highlight curves.
    TKelPlotItem* tracer = plot->addItem(EKelItemType::Tracer);
    tracer->setTracerCurve(b);
    QMap<QString, TKelPlotCurve*> userMap{{"b", b}};
    QString seenName;
    // Starts as true, so the check below also fails if the signal never arrives.
    bool stillListed = true;
    // Runs in the middle of the removal, when the curve has left the plot's list but can still be
    // read. This is where users of the view must drop their pointers to it.
    QObject::connect(plot.get(), &TKelPlotView::curveRemoved, [&](TKelPlotCurve* curve, const QString& name) {
        seenName = curve->name(); // still valid during the signal
        stillListed = plot->curve(name) != nullptr;
        userMap.remove(name);
    });
    EXPECT_TRUE(plot->removeCurve(QStringLiteral("b")));
    EXPECT_EQ(seenName, QStringLiteral("b"));
    EXPECT_FALSE(stillListed);
    EXPECT_TRUE(userMap.isEmpty());
    // The plot has to clear the tracer's pointer as well, or the tracer would go on reading a
    // removed curve.
    EXPECT_EQ(static_cast<TKelWaveItem*>(tracer)->tracerCurve(), nullptr);
    EXPECT_EQ(tracer->tracerPosition(), QPointF(0, 0));
    EXPECT_EQ(plot->curveNames(), (QStringList{"a", "c"}));
}

TEST(TKelWavePlotCurves, LoadModelAndRescale)
{
    auto plot = makePlot();
    TPlotModel model;
    // The x values, the y values, then a style that starts with colour and visibility. "z" is
    // entered before "m" to show that curves are added in key order.
    model.channels["z"] = {{0, 1, 2}, {5, 6, 7}, {QColor(Qt::red), true, 0}};
    model.channels["m"] = {{-3, 4}, {-1, NaN}, {QColor(Qt::green), false, 0}};
    plot->addCurve(QStringLiteral("first"), 0);
    plot->loadModel(model);
    EXPECT_EQ(plot->curveNames(), (QStringList{"first", "m", "z"})); // key order; others stay
    EXPECT_EQ(plot->curve("z")->pen().color(), QColor(Qt::red));
    EXPECT_EQ(plot->curve("z")->pen().widthF(), 1.0);
    EXPECT_FALSE(plot->curve("m")->isVisible());
    EXPECT_EQ(plot->curve("z")->dataCount(), 3);

    plot->rescaleAxes(true);
    // Only "z" counts: "m" is hidden, and "first" is visible but has no samples.
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{0, 2}));
    EXPECT_EQ(plot->yRange(0), (TKelPlotRange{5, 7}));
    plot->rescaleAxes(false); // the hidden curve too; its NaN counts for nothing
    // The upper end 4 comes from the sample of "m" whose value is NaN, so such a sample still
    // widens the x range while the y range skips it.
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{-3, 4}));
    EXPECT_EQ(plot->yRange(0), (TKelPlotRange{-1, 7}));

    QSignalSpy xSpy(plot.get(), &TKelPlotView::rangeChanged);
    plot->curve("z")->setVisible(false);
    plot->rescaleAxes(true); // only hidden curves: nothing changes
    EXPECT_EQ(xSpy.count(), 0);
    plot->curve("z")->setData({3}, {4});
    plot->curve("z")->setVisible(true);
    plot->rescaleAxes(true); // one sample: a zero-wide range
    EXPECT_EQ(plot->xRange(), (TKelPlotRange{3, 3}));
    EXPECT_FALSE(plot->xRange().isUsable());
}

TEST(TKelWavePlotItems, RemovalTracersAndDefaults)
{
    auto plot = makePlot();
    auto* line = static_cast<TKelWaveItem*>(plot->addItem(EKelItemType::Line));
    EXPECT_EQ(line->type(), EKelItemType::Line);
    EXPECT_EQ(line->orientation(), EKelItemOrientation::Vertical);
    EXPECT_FALSE(line->hasEnd());
    line->setEndPoint(1, EKelCoordType::Plot, 1, EKelCoordType::Plot);
    EXPECT_TRUE(line->hasEnd());
    TKelPlotItem* arrow = plot->addItem(EKelItemType::Arrow);
    arrow->setEndPoint(1, EKelCoordType::Plot, 1, EKelCoordType::Plot);
    // An end point makes a Line report an end, but not an Arrow: hasEnd() goes by the type as
    // well.
    EXPECT_FALSE(static_cast<TKelWaveItem*>(arrow)->hasEnd());

    QList<TKelPlotItem*> announced;
    QObject::connect(plot.get(), &TKelPlotView::itemRemoved, [&](TKelPlotItem* item) { announced.append(item); });
    LogLines log;
    // From here on the pointer serves only as an address to compare and must not be dereferenced.
    plot->removeItem(line);
    EXPECT_EQ(announced, (QList<TKelPlotItem*>{line}));
    plot->removeItem(line); // second time: not ours any more
    plot->removeItem(nullptr);
    EXPECT_EQ(announced.size(), 1);
    // One warning for the item removed twice and one for the null pointer; neither was announced
    // by a signal.
    EXPECT_EQ(log.countWarnings(QStringLiteral("[TKelWavePlot] removeItem 未注册的 item 指针，忽略")), 2);
    EXPECT_EQ(plot->items().size(), 1);

    // Tracer values.
    TKelPlotCurve* curve = plot->addCurve(QStringLiteral("c"), 0);
    curve->setData({0, 10}, {0, 10});
    TKelPlotItem* tracer = plot->addItem(EKelItemType::Tracer);
    EXPECT_EQ(tracer->tracerPosition(), QPointF(0, 0)); // no curve
    tracer->setTracerCurve(curve);
    tracer->setTracerTime(4);
    // Interpolated on the straight line from (0, 0) to (10, 10).
    EXPECT_EQ(tracer->tracerPosition(), QPointF(4, 4));
    tracer->setInterpolating(false);
    // Without interpolation the value is that of the nearest sample, 0 being 4 away and 10 being 6
    // away. The x stays at the tracer's own time and does not jump to the sample.
    EXPECT_EQ(tracer->tracerPosition(), QPointF(4, 0));
    tracer->setTracerTime(5);
    EXPECT_EQ(tracer->tracerPosition(), QPointF(5, 0)); // a tie takes the left sample
    curve->clearData();
    // With no samples left the time is still reported, with 0 as the value.
    EXPECT_EQ(tracer->tracerPosition(), QPointF(5, 0));
    EXPECT_EQ(arrow->tracerPosition(), QPointF(0, 0));

    // A curve of another plot is not followed: that plot would remove it unseen.
    auto other = makePlot();
    tracer->setTracerCurve(other->addCurve(QStringLiteral("foreign"), 0));
    // Refusing the foreign curve also lets go of the one followed before, so the tracer ends up
    // with none.
    EXPECT_EQ(static_cast<TKelWaveItem*>(tracer)->tracerCurve(), nullptr);
    EXPECT_EQ(log.countWarnings(QStringLiteral("setTracerCurve")), 1);
}

TEST(TKelWaveColorMapTest, GridAndDataRange)
{
    auto plot = makePlot();
    TKelPlotColorMap* map = plot->colorMap();
    // The map is created on first use, and later calls return the same one.
    EXPECT_EQ(plot->colorMap(), map);
    map->setGridSize(3, 2);
    // A size with a zero in it is ignored as a whole, so the 3 x 2 grid stays.
    map->setGridSize(0, 5);
    EXPECT_EQ(map->gridNx(), 3);
    EXPECT_EQ(map->gridNy(), 2);
    for (int ix = 0; ix < 3; ++ix)
        for (int iy = 0; iy < 2; ++iy)
            EXPECT_TRUE(std::isnan(map->cell(ix, iy)));
    map->setCell(2, 1, 42);
    map->setCell(3, 0, 1); // outside: ignored
    EXPECT_EQ(map->cell(2, 1), 42);
    // Reading outside the grid gives NaN, just as an unset cell does, so a caller cannot tell the
    // two apart.
    EXPECT_TRUE(std::isnan(map->cell(3, 0)));
    EXPECT_TRUE(std::isnan(map->cell(-1, 0)));

    map->setGridSize(4, 1);
    map->setCell(0, 0, NaN);
    map->setCell(1, 0, 2);
    map->setCell(2, 0, -1);
    map->setCell(3, 0, INF);
    map->rescaleDataRange();
    // Only finite cells count: NaN and infinity are passed over, leaving -1 and 2.
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{-1, 2}));
    map->clearData();
    map->rescaleDataRange(); // no finite cell: unchanged
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{-1, 2}));

    LogLines log;
    // The product is 10^10 cells, more than a 32-bit int holds, so a size check must not multiply
    // the two as int.
    map->setGridSize(100000, 100000); // far too large: refused, the grid stays
    EXPECT_EQ(map->gridNx(), 4);
    EXPECT_EQ(log.countWarnings(QStringLiteral("setGridSize")), 1);

    // The old pointer must not be used after this; the next colorMap() call makes a new, empty
    // map.
    plot->removeColorMap();
    EXPECT_EQ(plot->colorMap()->gridNx(), 0); // a fresh one
}

TEST(TKelWaveColorMapTest, ColourTables)
{
    // Needs no plot. Until a data range is set, values are measured against 0 to 1, and those
    // outside take the colour of the nearer end.
    TKelWaveColorMap map;
    struct Case {
        double value;
        QColor color;
    };
    // Colours are mixed linearly between stops and cut to whole numbers: 0.075 lies halfway from 0
    // to 0.15, so green is 50 / 2 = 25 and blue (100 + 255) / 2 = 177.5, giving 177.
    for (const Case& c : {Case{0, QColor(0, 0, 100)}, Case{0.15, QColor(0, 50, 255)}, Case{0.35, QColor(0, 255, 255)},
                          Case{0.5, QColor(127, 255, 127)}, Case{0.65, QColor(255, 255, 0)},
                          Case{0.85, QColor(255, 30, 0)}, Case{1, QColor(100, 0, 0)}, Case{2, QColor(100, 0, 0)},
                          Case{-1, QColor(0, 0, 100)}, Case{0.075, QColor(0, 25, 177)}})
        EXPECT_EQ(map.colorFor(c.value), c.color) << c.value;
    EXPECT_EQ(map.colorFor(NaN), QColor(Qt::transparent));
    map.setNaNColor(Qt::magenta);
    EXPECT_EQ(map.colorFor(NaN), QColor(Qt::magenta));

    map.setGradient(EKelGradientPreset::Grayscale);
    // The middle grey is 128, where Jet gives 127 for its own halfway mix, so the two presets must
    // not be assumed to round alike.
    for (const Case& c : {Case{0.5, QColor(128, 128, 128)}, Case{1, QColor(255, 255, 255)}, Case{0, QColor(0, 0, 0)},
                          Case{3, QColor(255, 255, 255)}, Case{-3, QColor(0, 0, 0)}})
        EXPECT_EQ(map.colorFor(c.value), c.color) << c.value;
    map.setDataRange({2, 2}); // no span: the low colour
    EXPECT_EQ(map.colorFor(5), QColor(0, 0, 0));
    map.setGradient(EKelGradientPreset(9)); // acts as Jet
    // The range is still {2, 2}, so this is the low colour of Jet, the same as for 0 above.
    EXPECT_EQ(map.colorFor(5), QColor(0, 0, 100));
}

// The y axis's title sits beside its tick labels, never on one, whatever the
// labels' width; the band left of the plot grows only when the labels and the
// title need more than its usual 56 pixels. Painting follows the layout: every
// text pixel left of the axis lies in a tick label's or the title's rectangle.
TEST(TKelWavePlotLayout, YAxisTitleNeverCoversATickLabel)
{
    struct Row {
        TKelPlotRange range;
        const char* title;
    };
    // From short labels to ones with many digits or decimals, with short and long titles, so that
    // both the usual band and a widened one come up.
    const Row rows[] = {{{0, 100}, "值"},
                        {{-12500, 12500}, "值"},
                        {{-0.000125, 0.000125}, "电机转速 (rpm)"},
                        {{0, 5}, "Value"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        auto plot = makePlot();
        // The pixel scan below takes dark pixels for text, which needs a light background.
        plot->setBackground(Qt::white);
        plot->setYRange(row.range, 0);
        plot->setAxisLabel(EKelAxisId::Y, 0, QString::fromUtf8(row.title));
        QImage image(800, 600, QImage::Format_ARGB32);
        QPainter painter(&image);
        // The layout is made for this size, so the rectangles read below belong to the picture
        // just painted.
        plot->renderPlot(painter, image.size());
        painter.end();

        const QRectF title = plot->yAxisTitleRect(0);
        const QList<QRectF> labels = plot->yTickLabelRects(0);
        // An empty rectangle intersects nothing, so without this check a missing title would pass
        // the loop below.
        ASSERT_FALSE(title.isEmpty());
        ASSERT_GE(labels.size(), 2);
        EXPECT_GE(title.left(), 0);
        for (const QRectF& label : labels) {
            EXPECT_FALSE(label.intersects(title)) << "a tick label under the title";
            EXPECT_LE(label.right(), plot->plotRect().left());
        }
        // Text pixels left of the tick marks (x below plotRect - 4) belong to a label or the title.
        int strays = 0, inked = 0;
        // Below the plot rectangle are the x axis's labels; left of it only the y axis's texts.
        for (int y = 0; y <= int(plot->plotRect().bottom()); ++y) {
            // Stopping 5 pixels short of the plot keeps the tick marks, which are not text, out of
            // the scan.
            for (int x = 0; x < int(plot->plotRect().left()) - 5; ++x) {
                // Lighter pixels are background or the faint edges of smoothed glyphs.
                if (qGray(image.pixel(x, y)) > 160) continue;
                ++inked;
                const QPointF at(x + 0.5, y + 0.5);
                // Tested at the pixel's centre, with one pixel of slack on each side because
                // smoothing spreads ink slightly beyond a text's rectangle.
                bool inside = title.adjusted(-1, -1, 1, 1).contains(at);
                for (const QRectF& label : labels) inside = inside || label.adjusted(-1, -1, 1, 1).contains(at);
                if (!inside) ++strays;
            }
        }
        // If no text had been painted, zero strays would prove nothing.
        EXPECT_GT(inked, 0);
        EXPECT_EQ(strays, 0);
    }
    // Narrow labels and no title keep the usual band.
    auto plot = makePlot();
    EXPECT_EQ(plot->plotRect().left(), 56);
    EXPECT_TRUE(plot->yAxisTitleRect(0).isEmpty());
}
