// The analysis panels in the real main window, without a target: a data set
// written by the data-set code into a temporary project (its channels the
// simulated firmware's variables, registered from its ELF), opened by a
// double click in the tree. The quick locate bar gets the record and pages
// through it; each page moves the rulers, which the ruler-parameter panel (its
// Y1 the value at X1 also where the signal falls) and the statistics (dock
// opened from the View menu) follow, each as soon as it
// is in sight (a tab brought forward, a dock opened); the threshold dock
// draws its limits, 0 included, and locates a row, and lets its list go with
// the samples it was found in; "查看细节" of the view's
// menu opens the detail window below it and its close button hides it; the
// detail window's visibility and range are kept in the work state.
#include "MainWindowCommandSupport.h"
#include "TestSupport.h"
#include "TextFits.h"
#include "TreeClick.h"
#include "analysis/ErrorAnalysis.h"
#include "data/XcpData.h"
#include "explorer/DraggableTreeView.h"
#include "data/XcpDataManager.h"
#include "panels/CoordinateWindow.h"
#include "panels/DetailWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "panels/ErrorThresholdPanel.h"
#include "panels/QuickLocateWidget.h"
#include "panels/StatisticsPanel.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"
#include "workstate/WorkStateManager.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

#include <algorithm>
#include <functional>
#include <cmath>

using commandtest::CommandTest;

namespace {

const qint64 kBase = 1700000000000LL;
const int kSamples = 6000; // per channel, 1 ms apart: 12,000 samples, 8 pages

bool isRed(QRgb p) { return qRed(p) > 190 && qGreen(p) < 80 && qBlue(p) < 80; }

class PanelsWindowTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        SuperVarManager::instance()->clear();
        const QString elf = QDir(testsupport::binDir()).filePath("targetsim");
        ASSERT_TRUE(parser.parseFile(elf));
        index.buildGlobalVariableIndex(elf, parser.getDwarfInfo());
        for (const char* name : {"g_testFloat", "g_testS16"})
            ASSERT_NE(SuperVarManager::instance()->ensureVarRegistered(name, elf, &index, "P1"), nullptr) << name;
        writeDataSet();
    }
    void TearDown() override
    {
        CommandTest::TearDown();
        SuperVarManager::instance()->clear();
    }

    // "run-1": a small float signal and a negative 16-bit one.
    void writeDataSet()
    {
        auto* data = new XcpData(temp.project(), temp.project()->dataManager());
        data->setId("run-1");
        data->setName("run");
        data->setBaseTime(kBase);
        XcpChannelData small, s16;
        small.name = "g_testFloat";
        small.color = Qt::darkBlue;
        s16.name = "g_testS16";
        s16.color = Qt::darkGreen;
        for (int i = 0; i < kSamples; ++i) {
            small.points.append({double(kBase + i), 0.0123 + 0.0333 * std::sin(i * 0.01), {}});
            s16.points.append({double(kBase + i), std::round(-55 + 45 * std::sin(i * 0.005)), {}});
        }
        data->addChannelData(small.name, small);
        data->addChannelData(s16.name, s16);
        data->analysisConfig();
        QDir().mkpath(temp.dataDir());
        data->setFilePath(temp.dataDir() + "/run-1.xcpdata");
        ASSERT_TRUE(data->save());
        temp.project()->dataManager()->addData(data);
        temp.project()->addDataNode("run-1", "run", "run-1.xcpdata");
    }

    void openDataSet() { commandtest::openDataNode(window.get(), temp.project(), "run-1"); }

    // A data set "id" of one channel of 1,000 samples at `level` plus a ramp.
    void writeChannel(const QString& id, const QString& channel, double level)
    {
        auto* data = new XcpData(temp.project(), temp.project()->dataManager());
        data->setId(id);
        data->setName(id);
        data->setBaseTime(kBase);
        XcpChannelData values;
        values.name = channel;
        values.color = Qt::darkRed;
        for (int i = 0; i < 1000; ++i) values.points.append({double(kBase + i), level + i * 0.25, {}});
        data->addChannelData(channel, values);
        data->analysisConfig();
        data->setFilePath(temp.dataDir() + "/" + id + ".xcpdata");
        ASSERT_TRUE(data->save());
        temp.project()->dataManager()->addData(data);
        temp.project()->addDataNode(id, id, id + ".xcpdata");
    }

    void viewMenu(const QString& entry)
    {
        for (QAction* top : window->menuBar()->actions()) {
            if (top->text() != "视图(&V)") continue;
            for (QAction* action : top->menu()->actions()) {
                if (action->text() != entry) continue;
                ASSERT_TRUE(action->isEnabled()) << entry.toStdString();
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }

    // The figures the statistics panel must show for these samples.
    static QStringList expectedFigures(const QVector<double>& samples)
    {
        const ErrorStats s = ErrorAnalysis::computeStats(samples);
        QStringList out;
        for (double v : {s.rms, s.max, s.min, s.mean, s.stdDev, s.peakToPeak}) out << QString::number(v, 'f', 4);
        return out;
    }
    static QStringList shownFigures(const StatisticsPanel& panel)
    {
        QStringList out;
        for (int r = 0; r < StatisticsPanel::ROW_COUNT; ++r) out << panel.valueText(StatisticsPanel::Row(r));
        return out;
    }

    ElfParserWrapper parser;
    GlobalVariableManager index;
};

TEST_F(PanelsWindowTest, QuickLocatePagesAndThePanelsFollowTheRulers)
{
    open();
    openDataSet();
    WaveformWidget* view = window->waveformWidget();
    QuickLocateWidget* bar = window->quickLocateWidget();
    ASSERT_NE(bar, nullptr);
    const QVector<double> times = view->getTimeData().value("g_testFloat");
    ASSERT_EQ(times.size(), kSamples);
    EXPECT_EQ(bar->totalStart(), qint64(times.first()));
    EXPECT_EQ(bar->totalEnd(), qint64(times.last()));
    EXPECT_EQ(bar->pageCount(), 8);
    EXPECT_TRUE(log.contains("数据加载: 总时间范围"));

    // The ruler-parameter dock, shown in Scope mode, has the readings of the rulers.
    QDockWidget* coordinateDock = window->dock(MainWindow::DockId::Coordinate);
    ASSERT_NE(coordinateDock, nullptr);
    EXPECT_EQ(coordinateDock->widget(), window->coordinateWindow());
    CoordinateWindow* ruler = window->coordinateWindow();
    EXPECT_EQ(ruler->variables(), (QStringList{"g_testFloat", "g_testS16"}));

    // The statistics dock, from the View menu.
    QDockWidget* statisticsDock = window->dock(MainWindow::DockId::Statistics);
    ASSERT_NE(statisticsDock, nullptr);
    EXPECT_FALSE(statisticsDock->isVisible());
    viewMenu("通道统计(&S)");
    EXPECT_TRUE(statisticsDock->isVisible());
    StatisticsPanel* stats = window->statisticsPanel();
    ASSERT_TRUE(statisticsDock->isAncestorOf(stats));
    EXPECT_EQ(stats->currentChannel(), "g_testFloat");

    // "▶" shows page 2; the rulers move with the range and both panels follow.
    bar->setViewRange(bar->totalStart(), bar->totalStart() + 10); // off the full view
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    const qint64 page = bar->pageLength();
    EXPECT_EQ(view->getXAxisRange(), (TKelPlotRange{double(bar->totalStart() + page), double(bar->totalStart() + 2 * page)}));
    EXPECT_EQ(bar->currentPage(), 2) << "the bar follows the view's range";
    const double x1 = view->rulerX1(), x2 = view->rulerX2();
    EXPECT_GT(x1, bar->totalStart() + page);
    EXPECT_EQ(stats->rangeText(), QString("[X1=%1, X2=%2]").arg(x1, 0, 'f', 1).arg(x2, 0, 'f', 1));
    EXPECT_EQ(shownFigures(*stats), expectedFigures(view->sampleChannelInRange("g_testFloat", x1, x2)));
    EXPECT_EQ(stats->countText(),
              QString("有效点数: %1 / %1").arg(view->sampleChannelInRange("g_testFloat", x1, x2).size()));
    // The ruler-parameter tab lies behind the variable table's: it keeps the
    // readings and writes them into its boxes when the View menu brings it forward.
    ruler->setCurrentVariable("g_testFloat");
    ASSERT_TRUE(ruler->visibleRegion().isEmpty()) << "the tab behind the variable table's";
    EXPECT_GT(std::fabs(ruler->spinBox(CoordinateWindow::BoxX1)->value() - x1), 1.0) << "boxes left alone";
    viewMenu("分析尺参数(&C)");
    ASSERT_FALSE(ruler->visibleRegion().isEmpty());
    EXPECT_NEAR(ruler->spinBox(CoordinateWindow::BoxX1)->value(), x1, 1e-3);
    EXPECT_DOUBLE_EQ(ruler->coordinate(CoordinateWindow::BoxX1), x1);
    EXPECT_DOUBLE_EQ(ruler->coordinate(CoordinateWindow::BoxY1), view->sampleYValueAtX("g_testFloat", x1));
    const double y1 = view->sampleYValueAtX("g_testFloat", x1);
    EXPECT_NEAR(ruler->spinBox(CoordinateWindow::BoxY1)->text().toDouble(), y1, std::fabs(y1) * 1e-3)
        << "a small signal shows its digits: " << ruler->spinBox(CoordinateWindow::BoxY1)->text().toStdString();

    // A double click on a row of the variable table chooses it in the ruler panel too.
    MultiVarParamWindow* table = window->multiVarParamWindow();
    const int row = table->findVariableRow("g_testS16");
    ASSERT_GE(row, 0);
    QTableWidget* rows = table->tableWidget();
    rows->scrollToItem(rows->item(row, MultiVarParamWindow::ColName));
    const QPoint at = rows->visualItemRect(rows->item(row, MultiVarParamWindow::ColName)).center();
    QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(ruler->currentVariable(), "g_testS16");
    EXPECT_EQ(ruler->variableComboBox()->currentText(), "g_testS16");

    // Closed, the statistics dock leaves the rulers' moves for later and
    // works out the figures of the latest range when it is opened again.
    viewMenu("通道统计(&S)");
    ASSERT_FALSE(statisticsDock->isVisible());
    const QString shownRange = stats->rangeText();
    const int calculations = stats->calculationCount();
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    EXPECT_EQ(bar->currentPage(), 3);
    const double nextX1 = view->rulerX1(), nextX2 = view->rulerX2();
    ASSERT_GT(nextX1, x2);
    // g_testS16 falls on this page: the ruler panel keeps the value at X1 as
    // Y1 and the one at X2 as Y2, as the variable table does.
    ASSERT_EQ(ruler->currentVariable(), "g_testS16");
    const double atX1 = view->sampleYValueAtX("g_testS16", nextX1);
    const double atX2 = view->sampleYValueAtX("g_testS16", nextX2);
    ASSERT_GT(atX1, atX2 + 10) << "a falling stretch";
    EXPECT_DOUBLE_EQ(ruler->coordinate(CoordinateWindow::BoxY1), atX1);
    EXPECT_DOUBLE_EQ(ruler->coordinate(CoordinateWindow::BoxY2), atX2);
    const QTableWidgetItem* tableDeltaY = rows->item(table->findVariableRow("g_testS16"), MultiVarParamWindow::ColDeltaY);
    ASSERT_NE(tableDeltaY, nullptr);
    EXPECT_TRUE(tableDeltaY->text().startsWith('-')) << tableDeltaY->text().toStdString();
    EXPECT_EQ(stats->rangeText(), shownRange);
    EXPECT_EQ(stats->calculationCount(), calculations);
    viewMenu("通道统计(&S)");
    ASSERT_TRUE(statisticsDock->isVisible());
    EXPECT_EQ(stats->rangeText(), QString("[X1=%1, X2=%2]").arg(nextX1, 0, 'f', 1).arg(nextX2, 0, 'f', 1));
    EXPECT_EQ(shownFigures(*stats), expectedFigures(view->sampleChannelInRange("g_testFloat", nextX1, nextX2)));
}

TEST_F(PanelsWindowTest, ThresholdDockDrawsZeroAndLocatesARow)
{
    open();
    openDataSet();
    WaveformWidget* view = window->waveformWidget();
    viewMenu("误差阈值(&T)");
    QDockWidget* dock = window->dock(MainWindow::DockId::ErrorThreshold);
    ASSERT_NE(dock, nullptr);
    ASSERT_TRUE(dock->isVisible());
    ErrorThresholdPanel* panel = window->errorThresholdPanel();
    ASSERT_TRUE(dock->isAncestorOf(panel));
    panel->channelComboBox()->setCurrentText("g_testS16");
    panel->upperSpinBox()->setValue(0);
    panel->lowerSpinBox()->setValue(-50);

    TKelPlotView* plot = view->getPlotView();
    const TKelPlotRange x = view->getXAxisRange();
    plot->setYRange({-120, 20}, 0);
    auto redOnRow = [&](double value) {
        const QImage image = plot->grab().toImage();
        const int row = qRound(plot->yToPixel(value, 0));
        int red = 0;
        for (int px = qRound(plot->xToPixel(x.lower)) + 2; px < qRound(plot->xToPixel(x.upper)) - 2; ++px)
            for (int dy = -1; dy <= 1; ++dy)
                if (isRed(image.pixel(px, row + dy))) {
                    ++red;
                    break;
                }
        return red;
    };
    const int width = qRound(plot->xToPixel(x.upper) - plot->xToPixel(x.lower));
    EXPECT_EQ(redOnRow(0), 0) << "nothing red on the row of 0 before";
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    EXPECT_GT(redOnRow(0), width / 3) << "the upper limit 0 is drawn";
    QTableWidget* table = panel->exceedanceTable();
    ASSERT_GT(table->rowCount(), 100);
    EXPECT_EQ(panel->countText(), QString("超限点数: %1").arg(table->rowCount()));

    table->scrollToTop();
    const QRect cell = table->visualRect(table->model()->index(0, ErrorThresholdPanel::ColTime));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    const double t = panel->exceedanceTimes().first();
    EXPECT_EQ(view->getXAxisRange(), (TKelPlotRange{double(qint64(t - 500)), double(qint64(t + 500))}));
    EXPECT_EQ(table->item(0, ErrorThresholdPanel::ColTime)->text(), QString::number(t / 1000, 'f', 3));

    // Another channel clears the marks.
    panel->channelComboBox()->setCurrentText("g_testFloat");
    plot->setXRange(x);
    EXPECT_EQ(redOnRow(0), 0);
    EXPECT_EQ(table->rowCount(), 0);

    // The list describes the samples it was found in: another data set with
    // a channel of the same name, shown through "替换为唯一波形", takes it
    // and the marks away.
    panel->channelComboBox()->setCurrentText("g_testS16");
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    ASSERT_GT(table->rowCount(), 100);
    writeChannel("run-2", "g_testS16", 30.0);
    ResourceExplorer* explorer = window->resourceExplorer();
    explorer->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    driver.chooseMenu("替换为唯一波形");
    testsupport::rightClickNode(explorer, explorer->findDataItemById(explorer->findProjectItem("P1"), "run-2"));
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(view->getChannelNames(), QStringList{"g_testS16"});
    EXPECT_EQ(panel->channelComboBox()->currentText(), "g_testS16");
    EXPECT_EQ(table->rowCount(), 0) << "the old data set's exceedances";
    EXPECT_EQ(panel->countText(), "超限点数: 0");
    EXPECT_EQ(panel->exceedanceTimes().size(), 0);
    EXPECT_EQ(view->thresholdLineCount("g_testS16"), 0);
    EXPECT_TRUE(view->highlightCurveNames("g_testS16").isEmpty());
}

TEST_F(PanelsWindowTest, ViewDetailOpensTheDetailWindowBelowTheView)
{
    open();
    openDataSet();
    WaveformWidget* view = window->waveformWidget();
    DetailWindow* detail = window->detailWindow();
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->isVisible());
    EXPECT_EQ(window->waveformSplitter()->indexOf(detail), 1);

    const QVector<double> times = view->getTimeData().value("g_testS16");
    const double clicked = times[3000] + 0.2;
    TKelPlotView* plot = view->getPlotView();
    const QPoint pos(qRound(plot->xToPixel(clicked)), qRound(plot->yToPixel(-50, 0)));
    driver.chooseMenu("查看细节");
    emit plot->eventTargetWidget()->customContextMenuRequested(pos);
    ASSERT_TRUE(driver.idle());
    ASSERT_TRUE(detail->isVisible());
    QCoreApplication::processEvents();
    const QList<int> sizes = window->waveformSplitter()->sizes();
    EXPECT_GT(sizes.at(1), 0);
    // A quarter of the area, or the detail window's minimum height where a
    // quarter is less (the small test screen).
    const int total = sizes.at(0) + sizes.at(1);
    EXPECT_NEAR(sizes.at(1), std::max(total / 4, detail->minimumSizeHint().height()), total * 0.02);
    // 201 samples around the nearest one of each channel.
    for (const QString& channel : {QString("g_testFloat"), QString("g_testS16")}) {
        const QVector<double> cut = detail->getTimeData().value(channel);
        ASSERT_EQ(cut.size(), 201) << channel.toStdString();
        const int centre = DetailWindow::nearestSampleIndex(view->getTimeData().value(channel), plot->pixelToX(pos.x()));
        EXPECT_DOUBLE_EQ(cut[100], view->getTimeData().value(channel)[centre]);
        EXPECT_EQ(detail->getValueData().value(channel).size(), 201);
    }
    // Stored data is shown from time 0 of its record, which is the time its
    // first sample was taken; the detail window counts from the same time.
    EXPECT_EQ(view->getBaseTime(), kBase);
    EXPECT_DOUBLE_EQ(detail->baseTime(), double(kBase));
    QTest::mouseClick(detail->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(detail->isVisible());

    // The View menu's entry shows it again with the 450 : 150 split.
    viewMenu("详情窗口(&D)");
    EXPECT_TRUE(detail->isVisible());
    viewMenu("详情窗口(&D)");
    EXPECT_FALSE(detail->isVisible());
}

// The detail window filled from one data set is emptied and hidden (its
// View menu entry unticked) when another data set takes the view, by either
// road of the tree: a double click (the data set alone) or "叠加到对比"
// (added to what is shown). Opened again, it shows none of the old curves.
TEST_F(PanelsWindowTest, AnotherDataSetInTheViewEmptiesTheDetailWindow)
{
    writeChannel("run-2", "g_testFloat", 5.0);
    auto detailEntry = [&] { return commandtest::menuEntry(window.get(), "视图(&V)", "详情窗口(&D)"); };
    auto overlay = [&] {
        ResourceExplorer* explorer = window->resourceExplorer();
        driver.chooseMenu("叠加到对比");
        testsupport::rightClickNode(explorer, explorer->findDataItemById(explorer->findProjectItem("P1"), "run-2"));
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(testsupport::waitFor([&] { return window->waveformWidget()->hasWaveform("[run-2] g_testFloat"); }));
    };
    const struct {
        const char* what;
        std::function<void()> showOther;
    } roads[] = {
        {"a double click", [&] { commandtest::openDataNode(window.get(), temp.project(), "run-2"); }},
        {"叠加到对比", overlay},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        open();
        openDataSet();
        WaveformWidget* view = window->waveformWidget();
        TKelPlotView* plot = view->getPlotView();
        const double clicked = view->getTimeData().value("g_testS16").value(3000);
        driver.chooseMenu("查看细节");
        emit plot->eventTargetWidget()->customContextMenuRequested(
            QPoint(qRound(plot->xToPixel(clicked)), qRound(plot->yToPixel(-50, 0))));
        ASSERT_TRUE(driver.idle());
        DetailWindow* detail = window->detailWindow();
        ASSERT_TRUE(detail->isVisible());
        ASSERT_EQ(detail->plotView()->curveNames(), QStringList({"g_testFloat", "g_testS16"}));
        ASSERT_TRUE(detailEntry()->isChecked());

        road.showOther();
        EXPECT_FALSE(detail->isVisible());
        EXPECT_FALSE(detailEntry()->isChecked());
        EXPECT_EQ(detail->rangeText(), "相对时间范围: --");
        viewMenu("详情窗口(&D)");
        ASSERT_TRUE(detail->isVisible());
        EXPECT_EQ(detail->plotView()->curveNames(), QStringList());
        EXPECT_TRUE(detail->getTimeData().isEmpty());
    }
}

// At 1366 x 768, with a data set open, the analysis windows reached from
// the View menu and the view's own menu show their texts whole: column
// titles within the program's paddings, names and readings in their cells,
// the detail window's range and button.
TEST_F(PanelsWindowTest, TheAnalysisWindowsShowTheirTextsWholeOnASmallScreen)
{
    const QString channel = QStringLiteral("g_motor.speedReferenceFiltered");
    writeChannel("run-2", channel, 20000.5);
    open();
    window->resize(1366, 768);
    commandtest::openDataNode(window.get(), temp.project(), "run-2");
    WaveformWidget* view = window->waveformWidget();
    TKelPlotView* plot = view->getPlotView();
    driver.chooseMenu("查看细节");
    const QVector<double> times = view->getTimeData().value(channel);
    ASSERT_EQ(times.size(), 1000);
    emit plot->eventTargetWidget()->customContextMenuRequested(
        QPoint(qRound(plot->xToPixel(times[500])), qRound(plot->yToPixel(20100, 0))));
    ASSERT_TRUE(driver.idle());
    viewMenu("多变量图形分析(&M)");
    QDockWidget* tableDock = window->dock(MainWindow::DockId::MultiVarParam);
    if (!tableDock->isVisible()) viewMenu("多变量图形分析(&M)");
    tableDock->raise();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    MultiVarParamWindow* table = window->multiVarParamWindow();
    ASSERT_EQ(table->variableOrder(), QStringList{channel});
    const QString reading = table->tableWidget()->item(0, MultiVarParamWindow::ColY1)->text();
    EXPECT_TRUE(reading.startsWith("20")) << reading.toStdString();
    const struct {
        const char* what;
        QWidget* shown;
        QAbstractItemView* cells;
    } windows[] = {{"variable table", table, table->tableWidget()}, {"detail window", window->detailWindow(), nullptr}};
    for (const auto& w : windows) {
        ASSERT_TRUE(w.shown->isVisible()) << w.what;
        EXPECT_EQ(testsupport::cutTexts(w.shown).join("; ").toStdString(), "") << w.what;
        if (w.cells) EXPECT_EQ(testsupport::cutCells(w.cells).join("; ").toStdString(), "") << w.what;
    }
}

// Closing the window keeps whether the detail window was open and what it
// showed; the same data set loaded in a new window brings it back: shown,
// with the View menu's mark, at that range. Closed by its button, it stays
// closed the next time.
TEST_F(PanelsWindowTest, DetailWindowVisibilityAndRangeAreKeptInTheWorkState)
{
    WorkStateManager::instance()->clearProjectWorkState("P1");
    const double x1 = 40.0, x2 = 75.0, y1 = -60.0, y2 = -20.0;
    auto exitAndRead = [&] {
        QAction* exit = commandtest::menuEntry(window.get(), "文件(&F)", "退出(&Q)");
        EXPECT_NE(exit, nullptr);
        if (exit) exit->trigger();
        EXPECT_FALSE(window->isVisible());
        WorkStateManager fromFile(WorkStateManager::instance()->getWorkStateFilePath());
        return fromFile.loadProjectWorkState("P1");
    };
    auto detailEntry = [&] { return commandtest::menuEntry(window.get(), "视图(&V)", "详情窗口(&D)"); };

    open();
    openDataSet();
    viewMenu("详情窗口(&D)");
    DetailWindow* detail = window->detailWindow();
    ASSERT_TRUE(detail->isVisible());
    detail->plotView()->setXRange(TKelPlotRange{x1, x2});
    detail->plotView()->setYRange(TKelPlotRange{y1, y2}, 0);
    ProjectWorkState state = exitAndRead();
    EXPECT_EQ(state.dataId, "run-1");
    EXPECT_TRUE(state.detailVisible);
    EXPECT_DOUBLE_EQ(state.detailXMin, x1);
    EXPECT_DOUBLE_EQ(state.detailXMax, x2);
    EXPECT_DOUBLE_EQ(state.detailYMin, y1);
    EXPECT_DOUBLE_EQ(state.detailYMax, y2);

    // A new window: the same data set brings the detail window back.
    open();
    log.clear();
    openDataSet();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] Restored detail window state for project: P1"); }));
    detail = window->detailWindow();
    EXPECT_TRUE(detail->isVisible());
    EXPECT_TRUE(detailEntry()->isChecked());
    double a = 0, b = 0, lo = 0, hi = 0;
    detail->getCurrentViewRange(a, b, lo, hi);
    EXPECT_DOUBLE_EQ(a, x1);
    EXPECT_DOUBLE_EQ(b, x2);
    EXPECT_DOUBLE_EQ(lo, y1);
    EXPECT_DOUBLE_EQ(hi, y2);
    EXPECT_EQ(detail->rangeText(), "相对时间范围: 40.000ms - 75.000ms");
    QCoreApplication::processEvents();
    EXPECT_GT(window->waveformSplitter()->sizes().value(1), 0) << "it has room below the view";

    // Closed by its button: kept closed.
    QTest::mouseClick(detail->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(detailEntry()->isChecked());
    state = exitAndRead();
    EXPECT_EQ(state.dataId, "run-1");
    EXPECT_FALSE(state.detailVisible);
    open();
    log.clear();
    openDataSet();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] Restored waveform range for project: P1"); }));
    EXPECT_FALSE(window->detailWindow()->isVisible());
    EXPECT_FALSE(detailEntry()->isChecked());
}

} // namespace
