// The error threshold panel over a real, shown waveform view: the scan as a
// table of cases, limits of 0 drawn (red pixels on the row of 0 in a grab of
// the plot, none before), a row click that moves the view to one second
// around the sample, presets, clearing, and a channel change or refresh that
// removes the marks.
#include "TestSupport.h"
#include "panels/ErrorThresholdPanel.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<WaveformWidget> shownView()
{
    auto view = std::make_unique<WaveformWidget>(false);
    view->resize(900, 600);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
}

QStringList rows(const ErrorThresholdPanel& panel)
{
    QStringList out;
    QTableWidget* table = panel.exceedanceTable();
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
        out << cells.join(' ');
    }
    return out;
}

void apply(ErrorThresholdPanel& panel, double upper, double lower)
{
    panel.upperSpinBox()->setValue(upper);
    panel.lowerSpinBox()->setValue(lower);
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
}

bool isRed(QRgb p) { return qRed(p) > 190 && qGreen(p) < 80 && qBlue(p) < 80; }

// Red pixels on the row of a value across the plot, in a grab of it.
int redOnRow(WaveformWidget& view, double value)
{
    TKelPlotView* plot = view.getPlotView();
    const QImage image = plot->grab().toImage();
    const int row = qRound(plot->yToPixel(value, 0));
    int red = 0;
    for (int x = qRound(plot->xToPixel(0)); x < qRound(plot->xToPixel(1000)); ++x)
        for (int dy = -1; dy <= 1; ++dy)
            if (isRed(image.pixel(x, row + dy))) {
                ++red;
                break;
            }
    return red;
}

TEST(ErrorThresholdPanel, ScanAsATable)
{
    struct Case {
        double upper, lower;
        QVector<double> values;
        QStringList rows;
    };
    const QVector<double> times = {0, 10, 20, 30, 40};
    const Case cases[] = {
        // A value on a limit does not exceed, nor does NaN.
        {2, -2, {1.5, 2.0, 2.5, -3, kNaN}, {"1 0.020 2.5000 上限", "2 0.030 -3.0000 下限"}},
        // A lower limit above the upper one: every finite sample exceeds.
        {-5, 5, {0, -6, 6, kNaN, 1}, {"1 0.000 0.0000 上限", "2 0.010 -6.0000 下限", "3 0.020 6.0000 上限",
                                       "4 0.040 1.0000 上限"}},
        // Limits of 0 are limits, and infinities are not numbers to list.
        {0, 0, {0, 0.5, -0.25, std::numeric_limits<double>::infinity(), 0}, {"1 0.010 0.5000 上限",
                                                                             "2 0.020 -0.2500 下限"}},
    };
    for (const Case& c : cases) {
        auto view = shownView();
        view->addWaveform("err", QString(), Qt::blue);
        view->setWaveformData("err", times, c.values);
        ErrorThresholdPanel panel(view.get());
        apply(panel, c.upper, c.lower);
        EXPECT_EQ(rows(panel), c.rows) << c.upper << " " << c.lower;
        EXPECT_EQ(panel.countText(), QStringLiteral("超限点数: %1").arg(c.rows.size()));
        EXPECT_EQ(view->thresholdLineCount("err"), 2) << "both limits drawn";
    }
}

TEST(ErrorThresholdPanel, LimitsOfZeroAreDrawn)
{
    const double limits[][2] = {{0, -10}, {10, 0}};
    for (const auto& limit : limits) {
        auto view = shownView();
        view->addWaveform("err", QString(), Qt::blue);
        QVector<double> times, values;
        for (int i = 0; i <= 100; ++i) {
            times.append(i * 10.0);
            values.append(-5 + 0.5 * std::sin(i * 0.2) + (limit[0] == 0 ? 0 : 10));
        }
        view->setWaveformData("err", times, values);
        view->getPlotView()->setXRange({0, 1000});
        view->getPlotView()->setYRange({-12, 12}, 0);
        ErrorThresholdPanel panel(view.get());
        view->replot();
        EXPECT_EQ(redOnRow(*view, 0), 0) << "nothing red on the row of 0 before";
        apply(panel, limit[0], limit[1]);
        const int plotWidth = qRound(view->getPlotView()->xToPixel(1000) - view->getPlotView()->xToPixel(0));
        EXPECT_GT(redOnRow(*view, 0), plotWidth / 3) << "a dashed red line at 0 (" << limit[0] << ", " << limit[1] << ")";
        EXPECT_GT(redOnRow(*view, limit[0] == 0 ? limit[1] : limit[0]), plotWidth / 3) << "and at the other limit";
        EXPECT_EQ(panel.countText(), "超限点数: 0");
    }
}

TEST(ErrorThresholdPanel, RowClickLocatesTheSample)
{
    auto view = shownView();
    view->addWaveform("err", QString(), Qt::blue);
    view->setWaveformData("err", {0, 1000, 1234.9, 3000}, {0, 0, 7, 0});
    ErrorThresholdPanel panel(view.get());
    panel.resize(400, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    apply(panel, 5, -5);
    ASSERT_EQ(rows(panel), QStringList{"1 1.235 7.0000 上限"});
    QTableWidget* table = panel.exceedanceTable();
    const QRect cell = table->visualRect(table->model()->index(0, ErrorThresholdPanel::ColValue));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(view->getXAxisRange(), (TKelPlotRange{734, 1734}));
}

TEST(ErrorThresholdPanel, PresetsClearingAndChannelChanges)
{
    auto view = shownView();
    view->addWaveform("a", QString(), Qt::blue);
    view->setWaveformData("a", {0, 10, 20}, {0, 3, 12});
    view->addWaveform("b", QString(), Qt::green);
    view->setWaveformData("b", {0, 10}, {0, 1});
    ErrorThresholdPanel panel(view.get());
    EXPECT_EQ(panel.currentChannel(), "a");
    EXPECT_DOUBLE_EQ(panel.upperSpinBox()->value(), 5);
    EXPECT_DOUBLE_EQ(panel.lowerSpinBox()->value(), -5);
    // A preset changes only the limits.
    const struct {
        int index;
        double limit;
    } presets[] = {{0, 2}, {1, 5}, {2, 10}};
    for (const auto& p : presets) {
        QTest::mouseClick(panel.presetButton(p.index), Qt::LeftButton);
        EXPECT_DOUBLE_EQ(panel.upperSpinBox()->value(), p.limit);
        EXPECT_DOUBLE_EQ(panel.lowerSpinBox()->value(), -p.limit);
        EXPECT_EQ(view->thresholdLineCount("a"), 0);
        EXPECT_EQ(panel.exceedanceTable()->rowCount(), 0);
    }
    QTest::mouseClick(panel.presetButton(0), Qt::LeftButton);
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    EXPECT_EQ(panel.countText(), "超限点数: 2");
    EXPECT_EQ(view->highlightCurveNames("a"), QStringList{"highlight_a_0"});

    // Another channel: the marks go, the list empties, nothing is checked yet.
    panel.channelComboBox()->setCurrentText("b");
    EXPECT_EQ(view->thresholdLineCount("a"), 0);
    EXPECT_TRUE(view->highlightCurveNames("a").isEmpty());
    EXPECT_EQ(panel.exceedanceTable()->rowCount(), 0);
    EXPECT_EQ(panel.countText(), "超限点数: 0");
    EXPECT_EQ(view->thresholdLineCount("b"), 0);

    // Clearing keeps the limits.
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    EXPECT_EQ(view->thresholdLineCount("b"), 2);
    QTest::mouseClick(panel.clearButton(), Qt::LeftButton);
    EXPECT_EQ(view->thresholdLineCount("b"), 0);
    EXPECT_DOUBLE_EQ(panel.upperSpinBox()->value(), 2);

    // A refresh that drops the checked channel removes its marks and its
    // rows: they were found in samples the view no longer holds.
    panel.channelComboBox()->setCurrentText("a");
    QTest::mouseClick(panel.applyButton(), Qt::LeftButton);
    ASSERT_EQ(panel.exceedanceTable()->rowCount(), 2);
    view->removeWaveform("a");
    panel.refreshChannelList();
    EXPECT_EQ(panel.currentChannel(), "b");
    EXPECT_EQ(view->thresholdLineCount("a"), 0);
    EXPECT_EQ(panel.exceedanceTable()->rowCount(), 0);
    EXPECT_EQ(panel.countText(), "超限点数: 0");
}

} // namespace
