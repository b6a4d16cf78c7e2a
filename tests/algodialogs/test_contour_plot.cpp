// The gain-scan map on the real plot engine, read through its colour map:
// nothing before axes exist, axis padding, cell values with NaN for
// diverged and unwritten cells, the data range over finite cells, the
// objective's name on the colour scale, and marks that the next call removes.
#include "algorithms/ContourPlotWidget.h"
#include "plot/TKelPlotView.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QVector<double> steps(double from, double step, int count)
{
    QVector<double> v;
    for (int i = 0; i < count; ++i) v << from + i * step;
    return v;
}

TEST(ContourPlot, NothingHappensBeforeAxesWithValues)
{
    ContourPlotWidget widget;
    widget.updatePoint(0, 0, 1.0, false);
    widget.setData({{1.0}}, {{false}});
    widget.setValueRange(0, 1);
    TKelPlotColorMap* map = widget.colorMapForTest(); // made here, on demand, by the view
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->gridNx(), 0);

    const TKelPlotRange xBefore = widget.plotView()->xRange();
    widget.setAxisInfo({}, steps(0, 1, 3), "K1", "K2");
    EXPECT_EQ(widget.plotView()->xRange(), xBefore);
    widget.updatePoint(0, 0, 1.0, false);
    EXPECT_EQ(widget.colorMapForTest()->gridNx(), 0);
}

TEST(ContourPlot, CellsAxesAndDataRange)
{
    ContourPlotWidget widget;
    widget.setAxisInfo(steps(0, 0.1, 11), steps(10, 5, 3), "K1", "K2");
    const TKelPlotRange x = widget.plotView()->xRange();
    EXPECT_NEAR(x.lower, -0.05, 1e-12);
    EXPECT_NEAR(x.upper, 1.05, 1e-12);
    const TKelPlotRange y = widget.plotView()->yRange(0);
    EXPECT_NEAR(y.lower, 9.5, 1e-12);
    EXPECT_NEAR(y.upper, 20.5, 1e-12);

    widget.updatePoint(2, 1, 4.0, false);
    widget.updatePoint(3, 2, 9.0, true);   // diverged: no colour
    widget.updatePoint(11, 0, 1.0, false); // outside the grid: ignored
    widget.updatePoint(0, -1, 1.0, false);
    TKelPlotColorMap* map = widget.colorMapForTest();
    ASSERT_EQ(map->gridNx(), 11);
    ASSERT_EQ(map->gridNy(), 3);
    EXPECT_EQ(map->cell(2, 1), 4.0);
    EXPECT_TRUE(std::isnan(map->cell(3, 2)));
    EXPECT_TRUE(std::isnan(map->cell(0, 0))); // not written yet
    EXPECT_NEAR(map->xRange().lower, 0.0, 1e-12);
    EXPECT_NEAR(map->xRange().upper, 1.0, 1e-12);
    EXPECT_EQ(map->yRange(), (TKelPlotRange{10, 20}));
    widget.updatePoint(4, 0, 6.0, false);
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{4, 6})); // the finite cells only

    // The whole grid at the end; a shorter diverged table leaves values as they are.
    QVector<QVector<double>> values(11, QVector<double>(3, 2.0));
    values[5][2] = 0.5;
    values[6][0] = std::nan("");
    widget.setData(values, {{true, false}});
    EXPECT_TRUE(std::isnan(map->cell(0, 0)));
    EXPECT_EQ(map->cell(0, 1), 2.0);
    EXPECT_EQ(map->cell(5, 2), 0.5);
    EXPECT_TRUE(std::isnan(map->cell(6, 0)));
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{0.5, 2.0}));

    widget.setValueRange(0, 5);
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{0, 5}));
    widget.setValueRange(std::nan(""), 5);
    EXPECT_EQ(map->dataRange(), (TKelPlotRange{0.5, 2.0}));

    // A new map drops the old one.
    widget.setAxisInfo(steps(0, 1, 2), steps(0, 1, 2), "K1", "K2");
    widget.updatePoint(1, 1, 3.0, false);
    map = widget.colorMapForTest();
    EXPECT_EQ(map->gridNx(), 2);
    EXPECT_TRUE(std::isnan(map->cell(0, 0)));
}

TEST(ContourPlot, ColourScaleNamesTheObjective)
{
    ContourPlotWidget widget;
    EXPECT_EQ(widget.objectiveLabel(), QStringLiteral("RMS (目标值)"));
    widget.setObjectiveLabel(QStringLiteral("最大误差 (目标值)"));
    widget.setAxisInfo(steps(0, 1, 2), steps(0, 1, 2), "K1", "K2");
    widget.updatePoint(0, 0, 1.0, false);
    EXPECT_EQ(widget.objectiveLabel(), QStringLiteral("最大误差 (目标值)"));
    EXPECT_TRUE(widget.plotView()->isColorScaleVisible());
}

TEST(ContourPlot, MarksAreReplacedByTheNextCall)
{
    ContourPlotWidget widget;
    widget.setAxisInfo(steps(0, 1, 5), steps(0, 10, 5), "K1", "K2");
    QSignalSpy removed(widget.plotView(), &TKelPlotView::itemRemoved);
    widget.markPoints({{1, 10, "Top 1", QColor(Qt::red)}, {2, 20, "Top 2", QColor()}, {3, 30, "Top 3", Qt::yellow}});
    EXPECT_EQ(widget.markItems().size(), 6);
    widget.markPoints({{1, 10, "Top 1", QColor()}});
    EXPECT_EQ(removed.size(), 6);
    EXPECT_EQ(widget.markItems().size(), 2);
    widget.clearPoints();
    EXPECT_EQ(removed.size(), 8);
    widget.markPoints({{1, 10, "Top 1", QColor()}});
    widget.setAxisInfo(steps(0, 1, 5), steps(0, 10, 5), "K1", "K2");
    EXPECT_EQ(removed.size(), 10);
    EXPECT_TRUE(widget.markItems().isEmpty());
}

} // namespace
