// The compare window over the real in-process service: five data sets in
// the 2 x 2 grid and in one column, handles the service does not know,
// each data set's time origin, and the coupled time axes, where zooming one
// view moves every other view once and nothing echoes back.
#include "WorkbenchTestSupport.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"
#include "workbench/CompareWindow.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace workbenchtest;

namespace {

class CompareWindowTest : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }

    QStringList dataSets(int count)
    {
        QStringList ids;
        for (int k = 0; k < count; ++k)
            ids << insert(service,
                          {ramp("ia", 0, 1, 200, [k](int i) { return k + i * 0.01; }),
                           ramp("ib", 0, 1, 200, [k](int i) { return k - i * 0.01; })},
                          QStringLiteral("/rec/run%1.final.xcpdata").arg(k))
                       .id;
        return ids;
    }
    // The cell of a view's frame in the grid, or (-1, -1) when it is not placed.
    QPair<int, int> cellOf(WaveformWidget* view) const
    {
        const int index = window.gridLayout()->indexOf(view->parentWidget());
        if (index < 0) return {-1, -1};
        int row, column, rowSpan, columnSpan;
        window.gridLayout()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return {row, column};
    }

    LocalAnalysisService service;
    CompareWindow window{&service};
};

} // namespace

TEST_F(CompareWindowTest, FiveDataSetsFillTheGridWithFourAndAColumnWithAll)
{
    window.setComparisonSources(dataSets(5));
    ASSERT_EQ(window.widgetCount(), 5);
    const QList<WaveformWidget*> views = window.views();
    EXPECT_EQ(qobject_cast<QGroupBox*>(views.at(0)->parentWidget())->title(), "run0  (2 通道, 200 点)");

    window.gridAction()->trigger();
    EXPECT_EQ(window.layoutMode(), CompareWindow::Grid);
    EXPECT_EQ(window.hintText(), "对比源: 5 个 | 布局: 2×2 网格 | 缩放: 独立 | ⚠ 2×2 模式仅显示前 4 个，共 5 个");
    EXPECT_EQ(window.gridLayout()->count(), 4);
    const QPair<int, int> gridCells[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {-1, -1}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cellOf(views.at(i)), gridCells[i]) << i;
    EXPECT_TRUE(views.at(3)->isVisible());
    EXPECT_FALSE(views.at(4)->isVisible());

    window.verticalAction()->trigger();
    EXPECT_EQ(window.hintText(), "对比源: 5 个 | 布局: 1×N 垂直 | 缩放: 独立");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cellOf(views.at(i)), qMakePair(i, 0)) << i;
        EXPECT_TRUE(views.at(i)->isVisible()) << i;
    }

    // New sources in the grid replace every old view, the one left out too.
    window.gridAction()->trigger();
    QList<QPointer<WaveformWidget>> old;
    for (WaveformWidget* v : views) old << v;
    window.setComparisonSources(dataSets(2));
    for (const QPointer<WaveformWidget>& v : old) EXPECT_TRUE(v.isNull());
    EXPECT_EQ(window.widgetCount(), 2);
    EXPECT_EQ(window.hintText(), "对比源: 2 个 | 布局: 2×2 网格 | 缩放: 独立");
}

TEST_F(CompareWindowTest, HandlesTheServiceDoesNotKnowGetNoViewButCount)
{
    const QStringList valid = dataSets(2);
    window.setComparisonSources({valid.at(0), "0b5a2c1e-not-a-data-set", valid.at(1)});
    EXPECT_EQ(window.widgetCount(), 2);
    EXPECT_EQ(window.currentHandleIds().size(), 3);
    EXPECT_EQ(window.hintText(), "对比源: 3 个 | 布局: 1×N 垂直 | 缩放: 独立");
    EXPECT_EQ(cellOf(window.views().at(0)), qMakePair(0, 0));
    EXPECT_EQ(cellOf(window.views().at(1)), qMakePair(1, 0));
    EXPECT_EQ(window.views().at(1)->parentWidget()->property("handleId").toString(), valid.at(1));

    // A single view in the grid takes the top-left cell of an even grid.
    window.setComparisonSources({valid.at(0)});
    window.setLayoutMode(CompareWindow::Grid);
    EXPECT_EQ(cellOf(window.views().at(0)), qMakePair(0, 0));
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(window.gridLayout()->rowStretch(k), 1);
        EXPECT_EQ(window.gridLayout()->columnStretch(k), 1);
    }

    CompareWindow without(nullptr);
    without.setComparisonSources(valid);
    EXPECT_TRUE(without.currentHandleIds().isEmpty());
}

TEST_F(CompareWindowTest, EachDataSetIsShownFromItsOwnEarliestSample)
{
    const TDataHandle handle = insert(service,
                                      {ramp("late", 1500, 10, 50, [](int i) { return i; }),
                                       ramp("early", 1000, 10, 50, [](int i) { return -i; }), ChannelSpec{"none", {}, {}},
                                       ChannelSpec{"short", {1000, 1010, 1020}, {7}}},
                                      "/rec/origin.csv");
    window.setComparisonSources({handle.id});
    ASSERT_EQ(window.widgetCount(), 1);
    WaveformWidget* view = window.views().first();
    const QMap<QString, QVector<double>>& times = view->getTimeData();
    EXPECT_DOUBLE_EQ(times.value("early").first(), 0.0);
    EXPECT_DOUBLE_EQ(times.value("late").first(), 500.0);
    EXPECT_FALSE(times.contains("none")) << "a channel without samples is left out";
    // Missing values read as NaN, never past the end of the values.
    const QVector<double> shortValues = view->getValueData().value("short");
    ASSERT_EQ(shortValues.size(), 3);
    EXPECT_EQ(shortValues.at(0), 7);
    EXPECT_TRUE(std::isnan(shortValues.at(2)));
    EXPECT_EQ(qobject_cast<QGroupBox*>(view->parentWidget())->title(), "origin  (3 通道, 50 点)");
}

// A view shows the service's own arrays: it copies no sample of a data set
// whose times start at 0 (they need no shift).
TEST_F(CompareWindowTest, ViewsShareTheServicesArrays)
{
    const QStringList ids = dataSets(2);
    window.setComparisonSources(ids);
    ASSERT_EQ(window.widgetCount(), 2);
    for (int k = 0; k < 2; ++k) {
        const TSeries ia = service.getChannelData(TDataHandle{ids[k]}, QStringLiteral("ia"), TTimeRange{});
        const ChannelSamples* shown = window.views().at(k)->channelSamples(QStringLiteral("ia"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->times().constData(), ia.timeStampsMs.constData());
        EXPECT_EQ(shown->values().constData(), ia.values.constData());
    }
}

TEST_F(CompareWindowTest, CoupledViewsFollowAZoomOnceWithoutEcho)
{
    window.resize(900, 1200);
    window.setComparisonSources(dataSets(3));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QList<WaveformWidget*> views = window.views();
    ASSERT_EQ(views.size(), 3);

    // Switching coupling on lines every view up with the first one.
    views.at(1)->setXAxisRange(20, 60);
    window.syncAction()->trigger();
    EXPECT_TRUE(window.isSynchronized());
    EXPECT_EQ(window.hintText(), "对比源: 3 个 | 布局: 1×N 垂直 | 缩放: 联动");
    const TKelPlotRange first = views.at(0)->getXAxisRange();
    for (WaveformWidget* v : views) EXPECT_EQ(v->getXAxisRange().lower, qint64(first.lower));

    // A wheel zoom on the middle view: the others move once, and the zoomed
    // view hears nothing back.
    QSignalSpy zoomed(views.at(1), &WaveformWidget::xAxisRangeChanged);
    QSignalSpy moved0(views.at(0)->getPlotView(), &TKelPlotView::rangeChanged);
    QSignalSpy moved2(views.at(2)->getPlotView(), &TKelPlotView::rangeChanged);
    TKelPlotView* plot = views.at(1)->getPlotView();
    const QPointF centre = plot->rect().center();
    QWheelEvent wheel(centre, plot->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    ASSERT_GE(zoomed.count(), 1) << "the wheel zooms the view";
    const int zooms = zoomed.count();
    const TKelPlotRange now = views.at(1)->getXAxisRange();
    EXPECT_NE(now.upper - now.lower, first.upper - first.lower);
    EXPECT_EQ(moved0.count(), zooms);
    EXPECT_EQ(moved2.count(), zooms);
    for (WaveformWidget* v : {views.at(0), views.at(2)}) {
        EXPECT_EQ(v->getXAxisRange().lower, qint64(now.lower));
        EXPECT_EQ(v->getXAxisRange().upper, qint64(now.upper));
    }
    EXPECT_EQ(zoomed.count(), zooms) << "no echo from the moved views";

    // Uncoupled, the same zoom leaves the others where they are.
    window.syncAction()->trigger();
    EXPECT_EQ(window.hintText(), "对比源: 3 个 | 布局: 1×N 垂直 | 缩放: 独立");
    const TKelPlotRange kept = views.at(0)->getXAxisRange();
    QApplication::sendEvent(plot, &wheel);
    EXPECT_GT(zoomed.count(), zooms);
    EXPECT_EQ(moved0.count(), zooms);
    EXPECT_EQ(views.at(0)->getXAxisRange().lower, kept.lower);
    EXPECT_EQ(views.at(0)->getXAxisRange().upper, kept.upper);
}
