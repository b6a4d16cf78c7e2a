// The dataset table over the real in-process service: the nearest sample
// at each row time, pages of 1000 rows with "加载更多", sorting by numbers
// after a header click, and the multi-data-set mode with each data set
// counted from its own first sample.
#include "TestSupport.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"
#include "WorkbenchTestSupport.h"
#include "workbench/DatasetTableView.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace workbenchtest;

namespace {

// Follows samples from the service into table cells. The first test checks the lookup and the
// number format on their own; the fixture tests then insert data sets, hand their ids to the
// window and read the cells back as text. Times in the table count from a data set's first sample,
// so inserted times such as 1000 appear as 0.000. NaN stands for "no value" both in the samples
// and in expected results, and is shown as a blank cell. Row limit, sort column and mode live in
// the window and outlast a change of data set, so the order of steps within a test matters.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class DatasetTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Header clicks and the visibility checks need a window that is really on screen; if it
        // does not get there, the fatal failure keeps the test body from running.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QStringList column(int c) const
    {
        QStringList cells;
        for (int r = 0; r < window.rowCount(); ++r) {
            const QTableWidgetItem* item = window.table()->item(r, c);
            cells << (item ? item->text() : QStringLiteral("<none>"));
        }
        return cells;
    }
    QStringList headers() const
    {
        QStringList list;
        for (int c = 0; c < window.columnCount(); ++c) list << window.table()->horizontalHeaderItem(c)->text();
        return list;
    }
    // Clicks the middle of the section, away from the edges where a press would start a resize.
    // The position is relative to the header's viewport, so horizontal scrolling is already
    // accounted for.
    void clickHeader(int section)
    {
        QHeaderView* header = window.table()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // Declared before the window, which holds a pointer to it: members are built in this order and
    // destroyed in reverse, so the service outlives the window.
    LocalAnalysisService service;
    DatasetTableView window{&service};
};

} // namespace

TEST(DatasetTableValues, NearestSampleAndCellTexts)
{
    const TSeries a{{0, 10, 20}, {1, 2, 3}, {}};
    struct Case {
        const char* what;
        TSeries series;
        double time;
        double value;
    };
    // At 5 the samples at 0 and 10 are equally near and the earlier wins, giving 1; at 16 the
    // distances are 6 and 4, giving 3. With three times but two values only 0 and 10 count, so 9
    // gives 2 while 19 lies past the end and gives NaN.
    const Case cases[] = {
        {"midway takes the earlier sample", a, 5, 1},
        {"nearer the later sample", a, 16, 3},
        {"before the first: no sample there", a, -4, kNaN},
        {"after the last: no sample there", a, 99, kNaN},
        {"the last", a, 20, 3},
        {"the first", a, 0, 1},
        {"exact", a, 10, 2},
        {"fewer values than time stamps: read over the common length", TSeries{{0, 10, 20}, {1, 2}, {}}, 9, 2},
        {"past the last time stamp with a value", TSeries{{0, 10, 20}, {1, 2}, {}}, 19, kNaN},
        {"no samples", TSeries{}, 3, kNaN},
    };
    for (const Case& c : cases) {
        const double got = DatasetTableView::findClosestValue(c.series, c.time);
        // NaN compares unequal even to itself, so it needs its own check.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(got)) << c.what;
        else
            EXPECT_EQ(got, c.value) << c.what;
    }
    // Six significant digits are kept, so large values switch to exponent form.
    EXPECT_EQ(DatasetTableView::formatValue(123456789), "1.23457e+08");
    EXPECT_EQ(DatasetTableView::formatValue(-0.5), "-0.5");
    EXPECT_EQ(DatasetTableView::formatValue(kNaN), "");
}

TEST_F(DatasetTableTest, RowsAreEveryTimeOfEveryChannelWithTheNearestSamples)
{
    // The rows are the union of both channels' times less 1000: 0, 5, 10, 15 and 20. At 5, A is
    // midway between its samples and takes the earlier value 1; at 10, B is midway between 5 and
    // 15 and takes 50.
    const TDataHandle ab = insert(service, {ChannelSpec{"A", {1000, 1010, 1020}, {1, 2, 3}},
                                            ChannelSpec{"B", {1005, 1015}, {50, 60}}},
                                  "/d/ab.run.csv");
    const TDataHandle half = insert(service, {ChannelSpec{"C", {1000, 1000.5, 1001}, {123456789, kNaN, 4}}}, "/d/half.csv");
    // The hint counts all three handles given, while the box lists only the two the service knows;
    // index 1 below is therefore "half".
    window.setComparisonSources({ab.id, "unknown-handle", half.id});
    EXPECT_EQ(window.hintText(), "对比源: 3 个 | 模式: 单数据列表");
    ASSERT_EQ(window.datasetCombo()->count(), 2) << "an unknown handle gets no entry";
    // The name is cut at the first dot, so "ab.run.csv" becomes "ab".
    EXPECT_EQ(window.datasetCombo()->itemText(0), "ab");

    EXPECT_EQ(headers(), (QStringList{"时间(ms)", "A", "B"}));
    EXPECT_EQ(column(0), (QStringList{"0.000", "5.000", "10.000", "15.000", "20.000"}));
    EXPECT_EQ(column(1), (QStringList{"1", "1", "2", "2", "3"}));
    // B has no sample before 5 ms or after 15 ms: those cells stay empty.
    EXPECT_EQ(column(2), (QStringList{"", "50", "50", "60", ""}));
    EXPECT_EQ(window.rowLabelText(), "共 5 行");
    EXPECT_TRUE(window.loadMoreButton()->isHidden());

    window.datasetCombo()->setCurrentIndex(1);
    EXPECT_EQ(column(0), (QStringList{"0.000", "0.500", "1.000"}));
    // The row at 0.500 hits the NaN sample exactly. It stays blank and does not borrow a
    // neighbour's value.
    EXPECT_EQ(column(1), (QStringList{"1.23457e+08", "", "4"}));
}

TEST_F(DatasetTableTest, TheDataSetBoxShowsAFileNameWholeOrInItsTooltip)
{
    // Text widths and padding depend on the style sheet, so the box is measured under the
    // program's own.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    struct Case {
        const char* what;
        QString name;
        bool shownWhole;
    };
    const Case cases[] = {
        {"a recording's file name", QStringLiteral("peak_asammdf_(2023-05-11)_vehicle_run"), true},
        {"a name beyond reason", QString(QStringLiteral("motor_bench_log_")).repeated(8), false},
    };
    for (const Case& c : cases) {
        const TDataHandle h = insert(service, {ChannelSpec{"v", {0, 1}, {1, 2}}}, "/d/" + c.name + ".csv");
        window.setComparisonSources({h.id});
        // Delivers the pending layout requests now; otherwise the width read below could still be
        // that of the previous content.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QComboBox* combo = window.datasetCombo();
        ASSERT_EQ(combo->currentText(), c.name) << c.what;
        EXPECT_EQ(combo->toolTip(), c.name) << c.what;
        EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), c.name) << c.what;
        // Joined into one string so that a failure prints the offending texts. The list must be
        // empty for the 128-character name too, which does not fit the box but is whole in its
        // tooltip.
        EXPECT_EQ(testsupport::cutCombos(&window).join("; ").toStdString(), "") << c.what;
        const int need = combo->fontMetrics().horizontalAdvance(c.name);
        // A box no wider than the bare text cannot show it whole, so this comparison must match
        // the case. The next check caps the box at under half the window for either name.
        EXPECT_EQ(combo->width() > need, c.shownWhole) << c.what << ": " << combo->width() << " for " << need;
        EXPECT_LT(combo->width(), window.width() / 2) << c.what;
    }
}

TEST_F(DatasetTableTest, LongDataSetsArePagedByAThousandRows)
{
    // Each click raises the limit by 1000, and the rows shown are the smaller of limit and total:
    // 1000, 2000, then 2500 of 2500. Once all are shown, the label drops its "first rows" form and
    // the button hides.
    const TDataHandle big = insert(service, {ramp("v", 0, 1, 2500, [](int i) { return i; })}, "/d/big.csv");
    const TDataHandle other = insert(service, {ramp("w", 0, 1, 2200, [](int i) { return -i; })}, "/d/other.csv");
    window.setComparisonSources({big.id, other.id});
    EXPECT_EQ(window.rowCount(), 1000);
    EXPECT_EQ(window.rowLabelText(), "已显示前 1000 行，共 2500 行");
    ASSERT_TRUE(window.loadMoreButton()->isVisible());

    QTest::mouseClick(window.loadMoreButton(), Qt::LeftButton);
    EXPECT_EQ(window.rowCount(), 2000);
    EXPECT_EQ(window.rowLabelText(), "已显示前 2000 行，共 2500 行");
    // Another data set keeps the limit.
    window.datasetCombo()->setCurrentIndex(1);
    EXPECT_EQ(window.rowCount(), 2000);
    EXPECT_EQ(window.rowLabelText(), "已显示前 2000 行，共 2200 行");
    window.datasetCombo()->setCurrentIndex(0);
    QTest::mouseClick(window.loadMoreButton(), Qt::LeftButton);
    EXPECT_EQ(window.rowCount(), 2500);
    EXPECT_EQ(window.rowLabelText(), "共 2500 行");
    EXPECT_TRUE(window.loadMoreButton()->isHidden());
    EXPECT_EQ(window.table()->item(2499, 1)->text(), "2499");
    // The row numbers stay whole as they grow longer, at the top and the end,
    // under the program's style sheet.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    // The first and last rows have the shortest and longest row numbers, so a header sized for
    // only one of them would cut the other.
    for (int row : {0, 2499}) {
        window.table()->scrollToItem(window.table()->item(row, 0));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(testsupport::cutTexts(&window).join("; ").toStdString(), "") << row;
    }

    // "刷新" starts from a thousand again.
    window.refreshAction()->trigger();
    EXPECT_EQ(window.rowCount(), 1000);
}

TEST_F(DatasetTableTest, AHeaderClickSortsByNumberWithEmptyCellsLast)
{
    // Values chosen so that sorting as text would go wrong: "10" and "100" would come before "5".
    const TDataHandle h = insert(service, {ChannelSpec{"v", {0, 1, 2, 3, 4, 5}, {10, kNaN, 5, 100, -2, 9.5}}}, "/d/s.csv");
    window.setComparisonSources({h.id});
    ASSERT_EQ(column(1), (QStringList{"10", "", "5", "100", "-2", "9.5"}));

    clickHeader(1);
    EXPECT_EQ(column(1), (QStringList{"-2", "5", "9.5", "10", "100", ""}));
    // Rows move as a whole: -2 was sampled at 4 ms, so 4.000 comes first, and the blank NaN cell
    // keeps its time 1.000.
    EXPECT_EQ(column(0), (QStringList{"4.000", "2.000", "5.000", "0.000", "3.000", "1.000"}));
    clickHeader(1);
    // Reversing the order turns only the numbers round; the blank cell stays last in both
    // directions.
    EXPECT_EQ(column(1), (QStringList{"100", "10", "9.5", "5", "-2", ""}));
    // A new data set keeps the sort column; time sorts by number too (9.000 next to 10.000).
    const TDataHandle t = insert(service, {ramp("x", 0, 1, 12, [](int i) { return i; })}, "/d/t.csv");
    window.setComparisonSources({t.id});
    EXPECT_EQ(column(0).first(), "11.000") << "still sorted by the value column, descending";
    clickHeader(0);
    QStringList ascending;
    for (int i = 0; i < 12; ++i) ascending << QStringLiteral("%1.000").arg(i);
    QStringList shown = column(0);
    // Either direction is accepted after the click on a new column. Only the numeric order counts,
    // in which 10.000 follows 9.000 and not 1.000.
    if (window.table()->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder) std::reverse(shown.begin(), shown.end());
    EXPECT_EQ(shown, ascending);
}

TEST_F(DatasetTableTest, MultiModeShowsOneChannelOfEveryDataSetFromItsOwnStart)
{
    const TDataHandle late = insert(service, {ChannelSpec{"ia", {3000, 3010, 3020}, {1, 2, 3}},
                                              ChannelSpec{"ib", {3000}, {9}}},
                                    "/d/late.xcpdata");
    // Has a fourth sample at 30 ms that must not appear: the rows follow the times of the first
    // data set, which ends 20 ms after its start.
    const TDataHandle early = insert(service, {ChannelSpec{"ia", {0, 10, 20, 30}, {-1, -2, -3, -4}}}, "/d/early.csv");
    window.setComparisonSources({late.id, early.id});

    window.multiAction()->trigger();
    EXPECT_EQ(window.viewMode(), DatasetTableView::MultiDataset);
    EXPECT_EQ(window.hintText(), "对比源: 2 个 | 模式: 多数据对比");
    // The tool bar shows and hides its widgets when it lays itself out.
    EXPECT_TRUE(testsupport::waitFor([&] { return window.channelCombo()->isVisible(); }));
    EXPECT_FALSE(window.datasetCombo()->isVisible());
    EXPECT_EQ(headers(), (QStringList{"时间(ms)", "[late] ia", "[early] ia"}));
    EXPECT_EQ(column(0), (QStringList{"0.000", "10.000", "20.000"}));
    EXPECT_EQ(column(1), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(column(2), (QStringList{"-1", "-2", "-3"}));

    // A channel the second data set lacks: its column stays blank.
    window.channelCombo()->setCurrentIndex(1);
    EXPECT_EQ(headers(), (QStringList{"时间(ms)", "[late] ib", "[early] ib"}));
    // "ib" has a single sample in the first data set, so there is one row, and the second column
    // holds one blank cell in it.
    EXPECT_EQ(column(2), QStringList{""});

    // The first data set lacks the chosen channel (the list of names comes
    // from it, so the name is one it lost): columns without rows.
    window.setComparisonSources({early.id, late.id});
    // The list of names comes from the first data set, now the one with only "ia".
    EXPECT_EQ(window.channelCombo()->count(), 1);
    window.channelCombo()->addItem("ib");
    window.channelCombo()->setCurrentIndex(1);
    // The columns are still built, one for time and one per data set, but without times from the
    // first data set there are no rows and the label is empty.
    EXPECT_EQ(window.columnCount(), 3);
    EXPECT_EQ(window.rowCount(), 0);
    EXPECT_EQ(window.rowLabelText(), "");

    window.singleAction()->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return window.datasetCombo()->isVisible(); }));
    EXPECT_FALSE(window.channelCombo()->isVisible());
    // Single mode shows the first data set of the new order, which has "ia" alone.
    EXPECT_EQ(headers(), (QStringList{"时间(ms)", "ia"}));
}
