// The analysis workbench over the real in-process service: files opened
// through its "打开数据文件..." command (the chooser answered by a prompter),
// listed in the data browser and drawn in the view with the palette; the
// time span over channels that start and end at different times; the
// channels of a file that cannot be shown, named with their reasons; closing
// the shown and another data set from the browser; a refused load and a
// failed display; and the CSV export read back by Python's csv module.
#include "ModalDriver.h"
#include "TestSupport.h"
#include "WaveformTestSupport.h"
#include "WorkbenchTestSupport.h"
#include "panels/AnalysisContext.h"
#include "panels/CoordinateWindow.h"
#include "panels/DetailWindow.h"
#include "panels/QuickLocateWidget.h"
#include "panels/StatisticsPanel.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformTooltip.h"
#include "waveform/WaveformWidget.h"
#include "workbench/AnalysisWorkbench.h"
#include "workbench/DataBrowserPanel.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace workbenchtest;

namespace {

class WorkbenchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<AnalysisWorkbench>(&service);
        window->setPrompter(std::make_unique<AnsweringPrompter>(record));
    }
    // Opens a file through the tool bar's command, the chooser answered with `path`.
    void openFile(const QString& path)
    {
        record->answers << path;
        window->openAction()->trigger();
    }
    QMap<QString, QColor> drawnColors() const
    {
        QMap<QString, QColor> colors;
        const auto styles = window->waveformWidget()->getChannelStyles();
        for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) colors.insert(it.key(), it->color);
        return colors;
    }
    QStringList browserTexts() const
    {
        QStringList texts;
        QListWidget* list = window->dataBrowser()->listWidget();
        for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
        return texts;
    }
    void doubleClickBrowserRow(int row)
    {
        QListWidget* list = window->dataBrowser()->listWidget();
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    void clickClose(int row)
    {
        window->dataBrowser()->listWidget()->setCurrentRow(row);
        QTest::mouseClick(window->dataBrowser()->closeButton(), Qt::LeftButton);
    }

    QTemporaryDir dir;
    LocalAnalysisService service;
    std::shared_ptr<AnsweringPrompter::Record> record = std::make_shared<AnsweringPrompter::Record>();
    std::unique_ptr<AnalysisWorkbench> window;
};

QVector<ChannelSpec> channelsNamed(int count)
{
    QVector<ChannelSpec> channels;
    for (int c = 0; c < count; ++c)
        channels << ramp(QStringLiteral("ch%1").arg(c), 0.0, 1.0, 50, [c](int i) { return c * 10.0 + i; });
    return channels;
}

} // namespace

TEST_F(WorkbenchTest, ChannelsTakeThePaletteByTheirPlaceInTheList)
{
    struct Case {
        const char* what;
        int channels;
        int emptyChannel; // -1: none
        QMap<QString, QString> expected;
    };
    const Case cases[] = {
        {"ten channels wrap after eight", 10, -1,
         {{"ch0", "#1f77b4"}, {"ch1", "#ff7f0e"}, {"ch2", "#2ca02c"}, {"ch3", "#d62728"}, {"ch4", "#9467bd"},
          {"ch5", "#8c564b"}, {"ch6", "#e377c2"}, {"ch7", "#7f7f7f"}, {"ch8", "#1f77b4"}, {"ch9", "#ff7f0e"}}},
        {"an empty second channel still uses up its colour", 3, 1, {{"ch0", "#1f77b4"}, {"ch2", "#2ca02c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<ChannelSpec> channels = channelsNamed(c.channels);
        if (c.emptyChannel >= 0) channels[c.emptyChannel] = ChannelSpec{channels[c.emptyChannel].name, {}, {}};
        ASSERT_TRUE(window->displayDataset(insert(service, channels)));
        QMap<QString, QString> drawn;
        const QMap<QString, QColor> colors = drawnColors();
        for (auto it = colors.constBegin(); it != colors.constEnd(); ++it) drawn.insert(it.key(), it->name());
        EXPECT_EQ(drawn, c.expected);
        // Every channel of the list is a variable of the context, the empty one too.
        EXPECT_EQ(window->analysisContext()->variableNames().size(), c.channels);
    }
    EXPECT_EQ(AnalysisWorkbench::channelColor(17), QColor("#FF7F0E"));
}

TEST_F(WorkbenchTest, TheTimeSpanRunsFromTheEarliestToTheLatestSampleOfAnyChannel)
{
    struct Case {
        const char* what;
        QVector<ChannelSpec> channels;
        qint64 start, end;
        const char* duration;
    };
    const Case cases[] = {
        {"channels that start and end at different times",
         {ramp("late", 100, 10, 11, [](int i) { return i; }), ramp("early", 50, 10, 11, [](int i) { return i; }),
          ramp("long", 120, 20, 15, [](int i) { return i; })},
         50, 400, "350.0"},
        {"fractional time stamps are cut to whole milliseconds", {ChannelSpec{"x", {12.7, 999.9}, {1, 2}}}, 12, 999,
         "987.2"},
        {"no channel has samples", {ChannelSpec{"a", {}, {}}, ChannelSpec{"b", {}, {}}}, 0, 0, "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(window->displayDataset(insert(service, c.channels, "/d/span.csv")));
        EXPECT_EQ(window->quickLocateWidget()->totalStart(), c.start);
        EXPECT_EQ(window->quickLocateWidget()->totalEnd(), c.end);
        EXPECT_EQ(window->statusText(), QStringLiteral("当前数据：span.csv | 格式：xcpdata | 通道：%1 | 时长：%2 ms")
                                            .arg(c.channels.size())
                                            .arg(QLatin1String(c.duration)));
    }
    EXPECT_TRUE(window->waveformWidget()->getChannelStyles().isEmpty()) << "a data set without samples clears the view";
}

TEST_F(WorkbenchTest, OpenedFilesAreListedDrawnAndRedrawnByADoubleClick)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString csv = writeCsv(dir.path(), "run1.csv",
                                 {ramp("ia", 0, 1, 100, [](int i) { return std::sin(i * 0.1); }),
                                  ramp("ib", 0, 1, 100, [](int i) { return std::cos(i * 0.1); })});
    const QString xcp = writeXcpData(dir.path(), "rec2.xcpdata", {ramp("speed", 1000, 2, 300, [](int i) { return i; })});
    const QString mf4 = QStringLiteral(KELTA_TESTDATA_DIR "/mdf4/peak_simple.mf4");
    ASSERT_FALSE(csv.isEmpty());
    ASSERT_FALSE(xcp.isEmpty());

    openFile(csv);
    EXPECT_EQ(record->choosers, QStringList{"打开数据文件"});
    EXPECT_EQ(window->statusText(), "当前数据：run1.csv | 格式：csv");
    EXPECT_EQ(drawnColors().keys(), (QStringList{"ia", "ib"}));
    openFile(xcp);
    EXPECT_EQ(drawnColors().keys(), QStringList{"speed"});
    EXPECT_EQ(window->quickLocateWidget()->totalStart(), 1000);
    EXPECT_EQ(window->quickLocateWidget()->totalEnd(), 1598);
    openFile(mf4);
    EXPECT_FALSE(drawnColors().isEmpty()) << "the MDF4 file's channels are drawn";
    const int mf4Channels = service.getChannelList(window->currentHandle()).size();

    EXPECT_EQ(browserTexts(), (QStringList{"run1.csv [csv] [2ch]", "rec2.xcpdata [xcpdata] [1ch]",
                                           QStringLiteral("peak_simple.mf4 [mf4] [%1ch]").arg(mf4Channels)}));
    EXPECT_EQ(window->dataBrowser()->listWidget()->currentRow(), 2);
    EXPECT_EQ(service.listHandles().size(), 3);

    // A double click on the first entry draws it again, with the long status.
    doubleClickBrowserRow(0);
    EXPECT_EQ(drawnColors().keys(), (QStringList{"ia", "ib"}));
    EXPECT_EQ(window->statusText(), "当前数据：run1.csv | 格式：csv | 通道：2 | 时长：99.0 ms");
    EXPECT_EQ(window->openedFiles().value(window->currentHandle().id), csv);
    // The statistics panel follows the drawn channels.
    EXPECT_EQ(window->statisticsPanel()->channelComboBox()->count(), 2);

    // The same file opened again is a data set of its own.
    openFile(csv);
    EXPECT_EQ(browserTexts().size(), 4);
    EXPECT_EQ(service.listHandles().size(), 4);

    // A cancelled chooser changes nothing.
    window->openAction()->trigger();
    EXPECT_EQ(service.listHandles().size(), 4);
    EXPECT_TRUE(record->boxes.isEmpty()) << record->boxes.join("; ").toStdString();
}

// A file whose channels cannot all be turned into samples (texts, byte
// arrays, conversions to text): what can be drawn is drawn, and every channel
// left out is named with its reason, in a box as the file opens and as a
// count in the status line.
TEST_F(WorkbenchTest, ChannelsThatCannotBeShownAreNamedWithTheirReason)
{
    openFile(QStringLiteral(KELTA_TESTDATA_DIR "/mdf4/peak_asammdf_dimensional_demo.mf4"));
    EXPECT_EQ(drawnColors().keys(), (QStringList{"Channel_linear_conversion", "Channel_no_conversion",
                                                 "Channel_rational_conversion", "Channel_tabular",
                                                 "Channel_value_range_to_value"}));
    ASSERT_EQ(record->boxes.size(), 1) << record->boxes.join("; ").toStdString();
    const QStringList lines = record->boxes.first().split('\n');
    EXPECT_EQ(lines.first(), "部分通道无法显示|peak_asammdf_dimensional_demo.mf4 中以下 5 个通道无法显示：");
    QStringList named;
    for (const QString& line : lines.mid(1)) {
        const int colon = line.indexOf("：");
        ASSERT_GT(colon, 0) << line.toStdString();
        named << line.left(colon);
        EXPECT_FALSE(line.mid(colon + 1).trimmed().isEmpty()) << "a reason for " << line.toStdString();
    }
    EXPECT_EQ(named, (QStringList{"Channel_algebraic", "Channel_bytearay", "Channel_string",
                                  "Channel_value_range_to_text", "Channel_value_to_text"}));

    doubleClickBrowserRow(0);
    EXPECT_TRUE(window->statusText().endsWith(" | 无法显示：5 个通道")) << window->statusText().toStdString();
    EXPECT_EQ(record->boxes.size(), 1) << "shown once, as the file opens";
}

TEST_F(WorkbenchTest, ClosingADataSetDropsItFromServiceAndBrowserAndClearsTheViewOnlyWhenShown)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString a = writeCsv(dir.path(), "a.csv", {ramp("x", 0, 1, 20, [](int i) { return i; })});
    const QString b = writeCsv(dir.path(), "b.csv", {ramp("y", 0, 1, 20, [](int i) { return -i; })});
    openFile(a);
    openFile(b);
    const QString shownStatus = window->statusText();
    const QString shownId = window->currentHandle().id;
    ASSERT_EQ(service.listHandles().size(), 2);

    // Another data set: its entry and its data go, the view stays.
    clickClose(0);
    EXPECT_EQ(browserTexts(), QStringList{"b.csv [csv] [1ch]"});
    EXPECT_EQ(service.listHandles(), QStringList{shownId});
    EXPECT_EQ(drawnColors().keys(), QStringList{"y"});
    EXPECT_EQ(window->statusText(), shownStatus);

    // The shown one: the view empties and the status says so.
    clickClose(0);
    EXPECT_TRUE(browserTexts().isEmpty());
    EXPECT_TRUE(service.listHandles().isEmpty());
    EXPECT_TRUE(drawnColors().isEmpty());
    EXPECT_TRUE(window->analysisContext()->variableNames().isEmpty());
    EXPECT_EQ(window->statusText(), "未加载数据");
    EXPECT_FALSE(window->dataBrowser()->closeButton()->isEnabled());
    EXPECT_TRUE(window->openedFiles().isEmpty());
}

namespace {

// The real service, except that a data set loaded from a file whose name
// contains "vanishing" is gone by the time its channels are asked for, as
// when another user of the service closed it in between.
class VanishingService : public LocalAnalysisService {
public:
    QVector<TChannelInfo> getChannelList(const TDataHandle& handle) const override
    {
        if (getDatasetInfo(handle).source.contains("vanishing")) return {};
        return LocalAnalysisService::getChannelList(handle);
    }
};

} // namespace

TEST_F(WorkbenchTest, FilesThatCannotBeLoadedOrShownLeaveNothingBehind)
{
    VanishingService vanishing;
    window = std::make_unique<AnalysisWorkbench>(&vanishing);
    window->setPrompter(std::make_unique<AnsweringPrompter>(record));
    const QString bad = writeText(dir.path(), "bad.csv", "nothing,to\n");
    const QString gone = writeCsv(dir.path(), "vanishing.csv", {ramp("x", 0, 1, 5, [](int i) { return i; })});

    openFile(bad);
    openFile(gone);
    EXPECT_EQ(record->boxes, (QStringList{"加载失败|无法加载文件：\n" + bad, "显示失败|数据加载成功但显示失败：\n" + gone}));
    // The data set that could not be shown is not kept where nobody can close it.
    EXPECT_TRUE(vanishing.listHandles().isEmpty());
    EXPECT_TRUE(window->openedFiles().isEmpty());
    EXPECT_TRUE(browserTexts().isEmpty());
    EXPECT_EQ(window->statusText(), "未加载数据");

    AnalysisWorkbench without(nullptr);
    without.setPrompter(std::make_unique<AnsweringPrompter>(record));
    without.openAction()->trigger();
    EXPECT_EQ(record->boxes.last(), "错误|服务未初始化");
    EXPECT_FALSE(without.displayDataset(TDataHandle{"x"}));
    window.reset(); // before the service it uses
}

TEST_F(WorkbenchTest, ExportWritesTheShownDataSetAsCsvThatPythonReads)
{
    // Before anything is shown the command only says so.
    window->exportAction()->trigger();
    EXPECT_EQ(record->boxes, QStringList{"导出|请先加载数据"});
    EXPECT_TRUE(record->choosers.isEmpty()) << "no chooser before there is data";

    const QString source = writeCsv(dir.path(), "motor.csv",
                                    {ramp("ia", 0, 0.5, 40, [](int i) { return i * 0.25; }),
                                     ramp("ib", 0, 0.5, 40, [](int i) { return 100.0 - i; })});
    openFile(source);
    const QString out = dir.filePath("export.csv");
    record->answers << out;
    window->exportAction()->trigger();
    EXPECT_EQ(record->choosers.last(), "导出数据");
    EXPECT_EQ(record->boxes.last(), "导出|导出成功：\n" + out);

    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import csv, json, sys\nrows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig')))\n"
                        "print(json.dumps(rows))",
                  out});
    ASSERT_TRUE(python.waitForFinished(20000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(rows.size(), 41);
    const QJsonArray header = rows.at(0).toArray();
    ASSERT_EQ(header.size(), 3);
    EXPECT_EQ(header.at(0).toString(), "time(ms)");
    EXPECT_TRUE(header.at(1).toString().startsWith("ia"));
    EXPECT_TRUE(header.at(2).toString().startsWith("ib"));
    for (int r : {1, 20, 40}) {
        const QJsonArray row = rows.at(r).toArray();
        EXPECT_DOUBLE_EQ(row.at(0).toString().toDouble(), (r - 1) * 0.5);
        EXPECT_DOUBLE_EQ(row.at(1).toString().toDouble(), (r - 1) * 0.25);
        EXPECT_DOUBLE_EQ(row.at(2).toString().toDouble(), 100.0 - (r - 1));
    }

    // A path that cannot be written is reported as a failure, with its reason.
    record->answers << dir.filePath("no/such/folder/x.csv");
    window->exportAction()->trigger();
    EXPECT_EQ(record->boxes.last(), "导出|导出失败：所在的文件夹不存在\n" + dir.filePath("no/such/folder/x.csv"));
}

TEST_F(WorkbenchTest, TheDataSetsItOpenedAreClosedWhenItGoes)
{
    const TDataHandle other = insert(service, channelsNamed(1));
    openFile(writeCsv(dir.path(), "a.csv", channelsNamed(2)));
    openFile(writeCsv(dir.path(), "b.csv", channelsNamed(2)));
    ASSERT_EQ(service.listHandles().size(), 3);
    // Closing the window only hides it.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(service.listHandles().size(), 3);
    window.reset();
    EXPECT_EQ(service.listHandles(), QStringList{other.id}) << "a data set it did not open stays";
}

TEST_F(WorkbenchTest, DocksSitAroundTheView)
{
    const QMap<QString, QString> docks = {{"DataBrowserDock", "数据浏览器"}, {"QuickLocateDock", "快速定位"},
                                          {"CoordinateDock", "分析尺参数"}, {"StatisticsDock", "统计面板"},
                                          {"DetailDock", "详情视图"}};
    for (auto it = docks.constBegin(); it != docks.constEnd(); ++it) {
        auto* dock = window->findChild<QDockWidget*>(it.key());
        ASSERT_NE(dock, nullptr) << it.key().toStdString();
        EXPECT_EQ(dock->windowTitle(), it.value());
    }
    EXPECT_EQ(window->dockWidgetArea(window->findChild<QDockWidget*>("DataBrowserDock")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->findChild<QDockWidget*>("StatisticsDock")), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->findChild<QDockWidget*>("DetailDock")), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->centralWidget(), window->waveformWidget());
    EXPECT_EQ(window->windowTitle(), "数据分析工作台");
    EXPECT_EQ(window->statusText(), "未加载数据");
}

// A recording of the program is stamped in milliseconds since the epoch: the
// view, the quick locator, the rulers and their panel and the value tooltip
// read it from its first sample on, as the main window shows it, and the
// tooltip still tells the sample's date. A file that counts its times from
// its own start is shown as it is.
TEST_F(WorkbenchTest, ARecordingStampedOnTheEpochIsShownFromItsFirstSample)
{
    const qint64 base = 1797000000000LL; // the DAQ start; the first sample comes 3 ms later
    struct Case {
        const char* what;
        qint64 baseTime;
        double firstTime;
        qint64 start, end; // of the quick locator
    };
    const Case cases[] = {
        {"a scope recording", base, double(base + 3), 0, 21000},
        {"times from the recording's own start", base, 1000, 1000, 22000},
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the docks laid out, the panels in sight
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeXcpData(dir.path(), QStringLiteral("scope%1.xcpdata").arg(++n),
                                          {ramp("g_motor.ia", c.firstTime, 8, 2626, [](int i) { return i % 100; }),
                                           ramp("g_motor.ib", c.firstTime, 8, 2626, [](int i) { return -(i % 100); })},
                                          c.baseTime);
        ASSERT_FALSE(path.isEmpty());
        openFile(path);
        EXPECT_EQ(window->quickLocateWidget()->totalStart(), c.start);
        EXPECT_EQ(window->quickLocateWidget()->totalEnd(), c.end);
        doubleClickBrowserRow(n - 1);
        EXPECT_TRUE(window->statusText().endsWith(" | 时长：21000.0 ms")) << window->statusText().toStdString();

        WaveformWidget* view = window->waveformWidget();
        view->grab(); // laid out, so that pixels map to times
        const TKelPlotRange x = view->getXAxisRange();
        EXPECT_GE(x.lower, c.start - 2000.0);
        EXPECT_LE(x.upper, c.end + 2000.0);
        // The rulers lie inside the data, and their panel shows where.
        const CoordinateWindow* rulers = window->coordinateWindow();
        EXPECT_GT(view->rulerX1(), double(c.start));
        EXPECT_LT(view->rulerX2(), double(c.end));
        EXPECT_NEAR(rulers->spinBox(CoordinateWindow::BoxX1)->value(), view->rulerX1(), 0.05);
        EXPECT_NEAR(rulers->spinBox(CoordinateWindow::BoxX2)->value(), view->rulerX2(), 0.05);

        // The tooltip near the middle: the time of the sample it snapped to,
        // in the view and as its date: the recording's base time and the
        // sample's time from it.
        waveformtest::moveTo(*view, waveformtest::pixelOf(*view, c.start + 10500.0, 12));
        ASSERT_TRUE(testsupport::waitFor([&] { return view->tooltip()->isVisible(); }));
        const QStringList lines = view->tooltip()->timeText().split('\n');
        ASSERT_EQ(lines.size(), 2);
        const QRegularExpressionMatch relative = QRegularExpression("^相对时间: (\\d+)\\.00 ms$").match(lines[0]);
        ASSERT_TRUE(relative.hasMatch()) << lines[0].toStdString();
        const qint64 shownTime = relative.captured(1).toLongLong();
        EXPECT_EQ((shownTime - c.start) % 8, 0) << "a sample's time";
        EXPECT_NEAR(double(shownTime), c.start + 10500.0, 100.0);
        const qint64 recorded = c.start == 0 ? base + 3 + shownTime : base + shownTime;
        EXPECT_EQ(lines[1], "绝对时间: " + QDateTime::fromMSecsSinceEpoch(recorded).toString("yyyy-MM-dd hh:mm:ss.zzz"));
    }
}

// The detail view filled from one data set ("查看细节" of the view's menu)
// is emptied when another data set is drawn: a file opened, or another entry
// of the browser double-clicked.
TEST_F(WorkbenchTest, AnotherDataSetEmptiesTheDetailView)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString a = writeCsv(dir.path(), "a.csv", {ramp("ia", 0, 1, 1000, [](int i) { return std::sin(i * 0.01); })});
    const QString b = writeCsv(dir.path(), "b.csv", {ramp("ub", 0, 1, 1000, [](int i) { return std::cos(i * 0.01); })});
    DetailWindow* detail = window->detailWindow();
    WaveformWidget* view = window->waveformWidget();
    testsupport::ModalDriver driver;
    auto viewDetail = [&] {
        view->grab();
        TKelPlotView* plot = view->getPlotView();
        driver.chooseMenu("查看细节");
        emit plot->eventTargetWidget()->customContextMenuRequested(
            QPoint(qRound(plot->xToPixel(500)), qRound(plot->yToPixel(0, 0))));
        ASSERT_TRUE(driver.idle());
    };
    const struct {
        const char* what;
        std::function<void()> drawAnother;
    } roads[] = {
        {"another file opened", [&] { openFile(b); }},
        {"another entry double-clicked", [&] { doubleClickBrowserRow(0); }},
    };
    openFile(a);
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        viewDetail();
        ASSERT_EQ(detail->plotView()->curveNames().size(), 1);
        ASSERT_EQ(detail->getTimeData().value(detail->plotView()->curveNames().first()).size(), 201);
        road.drawAnother();
        EXPECT_EQ(detail->plotView()->curveNames(), QStringList());
        EXPECT_TRUE(detail->getTimeData().isEmpty());
        EXPECT_EQ(detail->rangeText(), "相对时间范围: --");
    }
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

// Values near the limit of a double (about 1e304, as a channel of a damaged
// or scaled recording holds them): the statistics are those of the samples,
// not 0 or infinity (the sums of squares would overflow), every figure is
// written short, and the ruler panel reads the value at its ruler, unclamped.
TEST_F(WorkbenchTest, HugeValuesGiveTheirTrueStatisticsInShortForm)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the docks laid out, the panels in sight
    const auto huge = [](int i) { return 4.6e304 * std::sin(i * 0.37) + 1.2e304; };
    const QString csv = writeCsv(dir.path(), "huge.csv", {ramp("flux", 0, 1, 500, huge)});
    openFile(csv);
    // The figures over every sample, in long double, where nothing overflows.
    long double sum = 0, squares = 0;
    for (int i = 0; i < 500; ++i) {
        sum += huge(i);
        squares += static_cast<long double>(huge(i)) * huge(i);
    }
    const long double mean = sum / 500;
    long double deviation = 0;
    for (int i = 0; i < 500; ++i) deviation += (huge(i) - mean) * (huge(i) - mean);
    const double rms = double(std::sqrt(squares / 500));
    const double sampleDeviation = double(std::sqrt(deviation / 499));

    StatisticsPanel* stats = window->statisticsPanel();
    ASSERT_EQ(stats->currentChannel(), "flux");
    stats->allButton()->click();
    EXPECT_EQ(stats->countText(), "有效点数: 500 / 500");
    const auto shown = [stats](StatisticsPanel::Row row) { return stats->valueText(row); };
    EXPECT_EQ(shown(StatisticsPanel::RowRms), QString::number(rms, 'e', 4));
    EXPECT_EQ(shown(StatisticsPanel::RowStdDev), QString::number(sampleDeviation, 'e', 4));
    EXPECT_EQ(shown(StatisticsPanel::RowMean), QString::number(double(mean), 'e', 4));
    for (int row = 0; row < StatisticsPanel::ROW_COUNT; ++row)
        EXPECT_LT(shown(StatisticsPanel::Row(row)).size(), 16) << "written short: " << shown(StatisticsPanel::Row(row)).toStdString();

    // The ruler panel: Y1 is the value at X1, as large as it is.
    CoordinateWindow* rulers = window->coordinateWindow();
    const double x1 = rulers->coordinate(CoordinateWindow::BoxX1);
    const double atX1 = window->waveformWidget()->sampleYValueAtX("flux", x1);
    ASSERT_GT(std::abs(atX1), 1e300);
    EXPECT_DOUBLE_EQ(rulers->spinBox(CoordinateWindow::BoxY1)->value(), atX1) << "not clamped";
    EXPECT_EQ(rulers->valueText(CoordinateWindow::RowY1), QString::number(atX1, 'e', 4));
}
