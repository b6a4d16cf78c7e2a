// Which variables DAQ measures and how their values are read, in the real
// main window against the simulated target, driven through its tool bar,
// menus and tree: the list measured is the one the window shows as active
// (the project's own variables without a Scope configuration, whatever a
// recording left behind; the active Scope configuration's after a restart,
// also for 重启DAQ, and after a switch back to the project, in the table and
// the legend alike), and a variable whose ELF file was removed is never
// shown as its bit pattern: a run keeps reading it by its type, and a new
// run is refused with its reason before the last run is asked about; with
// the file opened again the watch window shows the project's watch list
// again. A run discarded for a new one takes the curves computed from it
// along, and the export offers only the channels that hold samples.
#include "ValuesOnTarget.h"
#include "acquisition/DataAnalysisConfig.h"
#include "data/DataService.h"
#include "data/IqFormatConfig.h"
#include "datadialogs/ExportDataDialog.h"
#include "plot/TKelPlotView.h"
#include "watch/WatchWindow.h"
#include "waveform/ChannelSamples.h"

#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>

using valuestest::ValuesOnTarget;

namespace {

class DaqListsOnTarget : public ValuesOnTarget {
protected:
    // The names of the first packet the data bus hands on after `from`
    // packets: the list the target measures.
    QStringList measuredNames(QSignalSpy& packets, int from = 0)
    {
        if (!testsupport::waitFor([&] { return packets.count() > from; }, 20000)) return {};
        QStringList names;
        for (const DataPoint& point : packets.at(from).at(0).value<DataPacket>().points) names << point.name;
        return names;
    }
    // "添加到Watch" on the project's variable of that path in the tree.
    void watchFromTree(const QString& path)
    {
        QStandardItem* root = projectChild(QStringLiteral("变量引用"));
        for (int group = 0; root && group < root->rowCount(); ++group)
            for (int row = 0; row < root->child(group)->rowCount(); ++row)
                if (root->child(group)->child(row)->data(ItemRole::Path).toString() == path)
                    return treeMenu(root->child(group)->child(row), QStringLiteral("添加到Watch"));
        ADD_FAILURE() << "no project variable " << path.toStdString();
    }
    // The rows of the watch window, and those the tree lists under "Watch变量".
    QStringList watchRows() const
    {
        QStringList rows;
        for (const QVariantMap& entry : window->watchWindow()->getAllVariables()) rows << entry.value("path").toString();
        return rows;
    }
    QStringList watchNodeRows() const
    {
        QStringList rows;
        QStandardItem* node = projectChild(QStringLiteral("Watch变量"));
        for (int row = 0; node && row < node->rowCount(); ++row) rows << node->child(row)->text();
        return rows;
    }
    // Every value of that channel the view holds from sample `from` on.
    QVector<double> valuesOf(const QString& channel, int from = 0) const
    {
        QVector<double> values;
        const ChannelSamples* s = view()->channelSamples(channel);
        for (int i = from; s && i < s->size(); ++i) values << s->value(i);
        return values;
    }
};

// A recording leaves the Recorder configuration's two variables in the
// project's list; back in Scope mode without a Scope configuration, DAQ
// measures the project's own variables, as the legend lists them. With a
// Scope configuration shown active after a restart, 重启DAQ measures that
// configuration, also when the project holds a variable whose address is
// still to be resolved (the list is then built again without it), and after
// another project was chosen and this one again: the table and the legend
// list that configuration before and during the run.
TEST_F(DaqListsOnTarget, DaqMeasuresTheListTheWindowShowsAsActive)
{
    const QStringList own{"g_testS16", "g_testU8", "g_testFloat", "g_testS32", "g_testU16"};
    const QStringList recordedVars{"g_testS32", "g_testU16"};
    const QStringList scoped{"g_testS16", "g_testFloat"};
    prepare(own + QStringList{"g_pMotor"}, own);
    connectThroughToolBar();
    ASSERT_NE(activeRecorderConfiguration(recordedVars), nullptr);
    ASSERT_TRUE(startRecorder());
    window->recorderWindow()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->recorderManager()->state() == RecorderManagerState::Idle; }));
    QTest::mouseClick(window->modeSwitchWidget()->scopeButton(), Qt::LeftButton);
    ASSERT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Scope);

    QSignalSpy packets(DataService::instance(), &DataService::batchDataReceived);
    toolBar("开始DAQ");
    EXPECT_EQ(measuredNames(packets), own) << "the project's own variables";
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), own) << "the legend lists what is measured";
    stopDaq();

    // The activation asks about the run just measured.
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration(scoped, QMessageBox::Discard));
    // A pointer variable, whose address is resolved only when asked for
    // after a connection: a start leaves it out.
    const QString pointed = "g_pMotor->speedRpm";
    QStandardItem* pointer = nullptr;
    ASSERT_NO_FATAL_FAILURE(pointer = elfTreeItem(pointed));
    ASSERT_TRUE(explorer()->addVariableToProject(pointer));
    restart();
    // The window shows the configuration active again once it has restored
    // it, a moment after the workspace opened; the table may list it before.
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[MainWindow] 启动恢复: 检测到激活的Scope配置"); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return window->multiVarParamWindow()->variableOrder() == scoped; }))
        << "shown active after the restart";
    addSimulatorDevice();
    connectThroughToolBar();
    QSignalSpy restarted(DataService::instance(), &DataService::batchDataReceived);
    toolBar("重启DAQ");
    EXPECT_EQ(measuredNames(restarted), scoped) << "the active Scope configuration";
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), scoped);
    stopDaq();

    // Another project chosen and this one again: its table and legend list
    // the configuration shown active, and so does the run's legend.
    explorer()->createProject("Other", path("ws/Other"));
    ASSERT_NE(ProjectManager::instance()->getProject("Other"), nullptr);
    for (const QString& name : {QStringLiteral("Other"), QStringLiteral("Motor")}) {
        if (view()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        window->projectComboBox()->setCurrentText(name);
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(ProjectManager::instance()->currentProjectName(), name);
    }
    QStringList legend = scoped;
    legend.sort();
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), scoped) << "shown active after the switch";
    EXPECT_EQ(view()->getChannelNames(), legend);
    QSignalSpy switched(DataService::instance(), &DataService::batchDataReceived);
    toolBar("开始DAQ");
    EXPECT_EQ(measuredNames(switched), scoped);
    EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), scoped);
    EXPECT_EQ(view()->getChannelNames(), legend) << "the legend lists what is measured";
    stopDaq();
}

// The ELF file of a running measurement is removed from the tree: the run
// goes on reading each variable as it did, a float as a float (-1.5, never
// 3217031168), a fixed-point variable as its physical value. A new start or
// restart finds no variable it can read and says why before it asks anything:
// nothing is measured, and the last run stays, unsaved and drawn. With the
// ELF file opened again, the watch window lists the project's watch
// variables again, as the tree does, and a start asks about that run and
// measures.
TEST_F(DaqListsOnTarget, AVariableWhoseElfIsRemovedIsNeverShownAsItsBits)
{
    const QStringList own{"g_testFloat", "g_busVoltage", "g_testIq15", "g_testS16"};
    prepare(own, own);
    const QStringList watched{"g_testFloat", "g_testS16"};
    for (const QString& name : watched) ASSERT_NO_FATAL_FAILURE(watchFromTree(name));
    ASSERT_EQ(watchRows(), watched);
    IqFormatConfig q15; // as the watch window's fixed-point setting sets it
    q15.enabled = true;
    ASSERT_TRUE(SuperVarManager::instance()->setIqFormat("g_testIq15", q15));
    connectThroughToolBar();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testFloat") >= 5; }, 20000)) << "no DAQ data";
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testIq15") >= 1; }, 20000));
    const double physical = valuesOf("g_testIq15").first();
    ASSERT_EQ(physical, q15.physicalValue(-16384)) << "shown as its physical value";
    for (double v : valuesOf("g_testFloat")) ASSERT_EQ(v, -1.5) << "before the removal";

    treeMenu(elfNode(), QStringLiteral("移除ELF文件"));
    ASSERT_EQ(elfNode(), nullptr);
    const int removedAt = samples("g_testFloat");
    const int iqRemovedAt = samples("g_testIq15");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testFloat") >= removedAt + 10; }, 20000))
        << "the run goes on";
    for (double v : valuesOf("g_testFloat", removedAt)) ASSERT_EQ(v, -1.5) << "read as its bits after the removal";
    for (double v : valuesOf("g_busVoltage", removedAt)) ASSERT_LT(v, 1000.0) << "read as its bits";
    for (double v : valuesOf("g_testIq15", iqRemovedAt)) ASSERT_EQ(v, physical) << "read as its raw integer";
    stopDaq();

    // The run just measured is not asked about for a start that cannot
    // happen: it stays, unsaved and drawn.
    ASSERT_TRUE(view()->hasUnsavedData());
    const int held = samples("g_testFloat");
    const TKelPlotCurve* curve = view()->getPlotView()->curve("g_testFloat");
    ASSERT_NE(curve, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return curve->dataCount() == held; })) << "the run is drawn";
    const struct {
        const char* command;
        const char* title;
    } starts[] = {{"开始DAQ", "无法启动DAQ|"}, {"重启DAQ", "无法重启DAQ|"}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.command);
        driver.shown.clear();
        driver.answerBox(QMessageBox::Ok);
        toolBar(start.command);
        ASSERT_TRUE(driver.idle()) << "the refusal is told";
        ASSERT_EQ(driver.shown.size(), 1) << driver.shown.join(" / ").toStdString();
        EXPECT_TRUE(driver.shown.first().startsWith(start.title)) << "no question about the run first: "
                                                                  << driver.shown.first().toStdString();
        EXPECT_TRUE(driver.shown.first().contains("ELF")) << driver.shown.first().toStdString();
        EXPECT_EQ(XcpModeManager::instance()->currentMode(), XcpMode::Idle) << "no DAQ was set up";
        EXPECT_TRUE(view()->hasUnsavedData()) << "the run is still unsaved";
        EXPECT_EQ(samples("g_testFloat"), held) << "the run's samples stay";
        EXPECT_EQ(curve->dataCount(), held) << "the run stays drawn";
    }

    // With the ELF file back, a start can happen, and it asks about the run
    // first, as every new run does.
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    toolBar("打开ELF");
    ASSERT_NE(elfNode(), nullptr);
    // The watch window shows the project's watch list again, as the tree lists it.
    EXPECT_EQ(watchRows(), watched);
    EXPECT_EQ(watchNodeRows(), watched);
    driver.shown.clear();
    driver.answerBox(QMessageBox::Discard);
    toolBar("开始DAQ");
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.shown.value(0).startsWith("保存数据|")) << driver.shown.join(" / ").toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testFloat") >= 5; }, 20000)) << "no DAQ data";
    for (double v : valuesOf("g_testFloat")) ASSERT_EQ(v, -1.5);
    stopDaq();
}

// A data-analysis configuration "统计" of the project: 基本统计's mean and
// maximum of g_testS16, as stats_mean and stats_max, listed in the tree.
void addStatisticsOfS16(Project* project, ResourceExplorer* explorer)
{
    DataAnalysisConfigManager* analyses = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    DataAnalysisConfig statistics;
    statistics.name = "统计";
    statistics.algorithmId = "basic_statistics";
    statistics.inputMappings = {{"input", "g_testS16"}};
    statistics.outputPrefix = "stats_";
    statistics.outputs = {{"mean", true}, {"max", true}};
    statistics.id = analyses->createConfig(statistics.name, statistics.algorithmId);
    ASSERT_TRUE(analyses->updateConfig(statistics.id, statistics));
    explorer->refreshDataAnalysisConfigNodes(project->name());
}

// 基本统计 applied to a stopped run draws its results; the run is then
// discarded for a new one, started or restarted: the results of the run that
// went go with it. The legend, the table and the count of curves in the
// status bar list what the new run measures, nothing without data.
TEST_F(DaqListsOnTarget, ComputedCurvesOfADiscardedRunGoWithIt)
{
    const QStringList own{"g_testS16", "g_testFloat"};
    prepare(own, own);
    connectThroughToolBar();
    ASSERT_NO_FATAL_FAILURE(addStatisticsOfS16(project(), explorer()));
    QStringList legend = own;
    legend.sort();

    for (const char* start : {"开始DAQ", "重启DAQ"}) {
        SCOPED_TRACE(start);
        if (view()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        toolBar("开始DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testS16") >= 20; }, 20000)) << "no DAQ data";
        stopDaq();
        treeMenu(targettest::childNamed(projectChild("数据分析配置"), "统计"), "应用配置");
        ASSERT_TRUE(testsupport::waitFor([&] { return samples("stats_mean") > 0 && samples("stats_max") > 0; }))
            << "the results are drawn";

        driver.answerBox(QMessageBox::Discard);
        toolBar(start);
        ASSERT_TRUE(driver.idle()) << "the run is asked about";
        ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testS16") >= 5; }, 20000)) << "no DAQ data";
        EXPECT_EQ(view()->getChannelNames(), legend);
        EXPECT_EQ(window->multiVarParamWindow()->variableOrder(), own);
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return window->statusBar()->currentMessage().startsWith("采集模式 | 波形数量: 2 |"); }))
            << window->statusBar()->currentMessage().toStdString();
        stopDaq();
    }
}

// 基本统计 applied while DAQ runs draws its levels over the run so far; a
// 重启DAQ while it still runs starts a new run, which holds no sample of
// them: the legend and 波形数量 leave them out, and 导出数据 offers only the
// channels that hold samples, those the new run draws.
TEST_F(DaqListsOnTarget, TheExportOffersOnlyChannelsThatHoldSamples)
{
    const QStringList own{"g_testS16", "g_testFloat"};
    prepare(own, own);
    connectThroughToolBar();
    ASSERT_NO_FATAL_FAILURE(addStatisticsOfS16(project(), explorer()));

    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("g_testS16") >= 20; }, 20000)) << "no DAQ data";
    treeMenu(targettest::childNamed(projectChild("数据分析配置"), "统计"), "应用配置");
    ASSERT_TRUE(testsupport::waitFor([&] { return samples("stats_mean") > 0 && samples("stats_max") > 0; }))
        << "the results are drawn";
    driver.answerBox(QMessageBox::Discard);
    toolBar("重启DAQ");
    ASSERT_TRUE(driver.idle()) << "the run is asked about";
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning() && samples("g_testS16") >= 5; }, 20000));
    // The restarted run draws the table's rows only: the levels of the run
    // before neither stay in the legend nor count as curves.
    EXPECT_EQ(view()->getChannelNames(), (QStringList{"g_testFloat", "g_testS16"}));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return window->statusBar()->currentMessage().startsWith("采集模式 | 波形数量: 2 |"); }))
        << window->statusBar()->currentMessage().toStdString();
    stopDaq();

    QStringList offered;
    driver.onDialog<ExportDataDialog>([&](ExportDataDialog* dialog) {
        for (int row = 0; row < dialog->channelList()->count(); ++row) offered << dialog->channelList()->item(row)->text();
        dialog->reject();
    });
    menuEntry("文件(&F)", "导出数据(&X)");
    ASSERT_TRUE(driver.idle());
    QStringList holding;
    for (const QString& name : view()->getValueData().keys())
        if (samples(name) > 0) holding << name;
    EXPECT_EQ(offered, holding);
    EXPECT_EQ(offered, (QStringList{"g_testFloat", "g_testS16"}));
}

} // namespace
