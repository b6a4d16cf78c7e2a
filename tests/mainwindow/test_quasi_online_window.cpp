// Quasi-online runs in the real main window against the simulated target
// over a pseudo-terminal, DAQ running: the analysis menu's switch, the
// automatic start when the link reports DAQ running, the same configuration
// applied again (the run and its samples kept), an edited one (the run
// restarted under its new prefix, the old curves emptied), another
// algorithm (the run switched; statistics drawn as a point per result), the
// running configuration deleted (asked once; the run
// stopped for good), result curves that keep growing, and the
// adaptation plug-in's results routed to the deep-analysis dock. A live run
// ends the comparison a scheme loaded: the algorithm dialog opens over the
// run, the quick locate bar pages nothing of the compared runs; results and
// formulas are rows of the variable table in their curves' colours.
#include "MainWindowTargetSupport.h"
#include "RecordingSupport.h"
#include "algorithms/AlgorithmApplyDialog.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/AnalysisSession.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "analysisui/ComparisonSchemePanel.h"
#include "keadaptui/KeAdaptDeepAnalysisWindow.h"
#include "panels/QuickLocateWidget.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

using targettest::WindowOnTarget;

namespace {

const QString kMeasured = QStringLiteral("g_testS16");
const QString kOther = QStringLiteral("g_testU8");
// Two more, for the four inputs of the adaptation plug-in.
const QString kThird = QStringLiteral("g_testU16");
const QString kFourth = QStringLiteral("g_testFloat");

class QuasiOnlineWindow : public WindowOnTarget {
protected:
    void newWorkspaceAndProject()
    {
        QDir().mkpath(path("work"));
        driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText("ws");
            dialog->dirEdit()->setText(path("work"));
            dialog->okButton()->click();
        });
        driver.answerBox(QMessageBox::Ok); // created
        menuEntry("文件(&F)", "新建工作区(&N)");
        driver.onDialog<CreateDialog>([](CreateDialog* dialog) {
            dialog->nameEdit()->setText("Motor");
            dialog->okButton()->click();
        });
        toolBar("新建工程");
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
    }
    // The simulator's ELF file and four of its variables in the project and the watch list.
    void measuredVariables()
    {
        const QStringList names{kMeasured, kOther, kThird, kFourth};
        ProjectManager::instance()->setElfVariableOrder(elfPath, names);
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        toolBar("打开ELF");
        QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
        ASSERT_NE(elfItem, nullptr);
        for (const QString& name : names) {
            ASSERT_TRUE(explorer()->addVariableToProject(targettest::elfVariable(elfItem, name))) << name.toStdString();
            driver.chooseMenu("添加到Watch");
            testsupport::rightClickNode(explorer(), projectVariable(name));
            ASSERT_TRUE(driver.idle());
        }
    }
    QStandardItem* projectVariable(const QString& name) const
    {
        QStandardItem* root = targettest::childNamed(explorer()->findProjectItem("Motor"), QStringLiteral("变量引用"));
        for (int group = 0; root && group < root->rowCount(); ++group)
            for (int row = 0; row < root->child(group)->rowCount(); ++row)
                if (root->child(group)->child(row)->data(ItemRole::Path).toString() == name)
                    return root->child(group)->child(row);
        return nullptr;
    }
    DataAnalysisConfigManager* configs() const
    {
        return AcquisitionProjectBinding::dataAnalysisConfigManager(ProjectManager::instance()->getProject("Motor"));
    }
    QString addConfig(const QString& name, const QString& algorithm, const QMap<QString, QString>& inputs,
                      const QString& prefix, const QString& output, double cutoff)
    {
        DataAnalysisConfig config;
        config.name = name;
        config.algorithmId = algorithm;
        config.inputMappings = inputs;
        config.outputPrefix = prefix;
        config.outputs = {{output, true}};
        config.parameters = {{"cutoff_freq", cutoff}, {"sample_rate", 1000}};
        config.id = configs()->createConfig(name, algorithm);
        EXPECT_TRUE(configs()->updateConfig(config.id, config));
        explorer()->refreshDataAnalysisConfigNodes("Motor");
        return config.id;
    }
    // "应用配置" on the configuration's node in the tree.
    void applyFromTree(const QString& name)
    {
        QStandardItem* root = targettest::childNamed(explorer()->findProjectItem("Motor"), QStringLiteral("数据分析配置"));
        driver.chooseMenu(QStringLiteral("应用配置"));
        testsupport::rightClickNode(explorer(), targettest::childNamed(root, name));
        ASSERT_TRUE(driver.idle());
    }
    QAction* quasiSwitch() const
    {
        for (QAction* top : window->menuBar()->actions())
            if (top->text() == QStringLiteral("分析(&A)"))
                return findIn(top->menu(), QStringLiteral("准在线算法运行(&Q)"));
        return nullptr;
    }
    int points(const QString& curve) const
    {
        const ChannelSamples* samples = window->waveformWidget()->channelSamples(curve);
        return samples ? samples->size() : 0;
    }
    // The curve gets points from results of the running session.
    void expectGrowing(const QString& curve)
    {
        SCOPED_TRACE(curve.toStdString());
        ASSERT_TRUE(testsupport::waitFor([&] { return points(curve) > 0; }, 20000)) << "no result drawn";
        const int before = points(curve);
        EXPECT_TRUE(testsupport::waitFor([&] { return points(curve) >= before + 20; }, 20000)) << "the curve stopped";
    }
    QuasiOnlineController* controller() const { return window->quasiOnlineController(); }
    // A curve the window computed is a row of the variable table: ticked
    // while the curve is drawn, its swatch in the curve's colour, a colour
    // no other row has.
    void expectListedAsDrawn(const QString& curve)
    {
        SCOPED_TRACE(curve.toStdString());
        MultiVarParamWindow* table = window->multiVarParamWindow();
        const QMap<QString, TPlotChannelStyle> styles = window->waveformWidget()->getChannelStyles();
        ASSERT_TRUE(styles.contains(curve));
        EXPECT_TRUE(styles.value(curve).visible);
        EXPECT_TRUE(table->isVariableSelected(curve)) << "drawn, but its box is unticked";
        EXPECT_EQ(recordingtest::swatchShown(table, curve).name(), styles.value(curve).color.name());
        for (const QString& other : table->getAllVariableNames())
            if (other != curve) EXPECT_NE(table->getVariableColor(other), styles.value(curve).color) << other.toStdString();
    }
};

TEST_F(QuasiOnlineWindow, SwitchStartsKeepsRestartsAndSwitchesTheRun)
{
    openWindow();
    newWorkspaceAndProject();
    measuredVariables();
    addConfig("滤波", "low_pass_filter", {{"input", kMeasured}}, "lp_", "output", 50);
    addConfig("滤波2", "low_pass_filter", {{"input", kMeasured}}, "lp2_", "output", 20);
    addConfig("误差", "error_analysis", {{"actual", kMeasured}, {"estimated", kOther}}, "err_", "error", 0);
    QAction* toggle = quasiSwitch();
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(toggle->isEnabled());

    // On before any configuration: a hint, no run.
    toggle->trigger();
    EXPECT_TRUE(log.contains("[QuasiOnline] 准在线开关已开，但尚未应用算法配置"));
    EXPECT_FALSE(controller()->isActive());
    // Applied while DAQ is stopped: armed.
    applyFromTree("滤波");
    EXPECT_TRUE(log.contains("[QuasiOnline] maybeAutoStart: switchOn=1, isDaqRunning=0, isActive=0, algoId=low_pass_filter"));
    EXPECT_FALSE(controller()->isActive());

    // DAQ starts: the run starts by itself and its curve grows.
    addSimulatorDevice();
    connectThroughToolBar();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return controller()->isActive(); }, 20000)) << "no automatic start";
    EXPECT_EQ(controller()->outputPrefix(), QStringLiteral("lp_"));
    expectGrowing("lp_output");
    expectListedAsDrawn("lp_output");

    // The same configuration again: the run and its session stay.
    const QString session = controller()->engine()->sessionId();
    applyFromTree("滤波");
    EXPECT_TRUE(log.contains("[QuasiOnline] 已激活且算法相同（low_pass_filter），跳过重启避免清空缓冲区"));
    EXPECT_EQ(controller()->engine()->sessionId(), session);

    // The same algorithm with another prefix and parameters: restarted.
    applyFromTree("滤波2");
    EXPECT_NE(controller()->engine()->sessionId(), session);
    EXPECT_EQ(controller()->outputPrefix(), QStringLiteral("lp2_"));
    EXPECT_EQ(controller()->engine()->config().parameters.value("cutoff_freq"), 20.0);
    expectGrowing("lp2_output");
    EXPECT_TRUE(log.contains("[QuasiOnline] 算法切换：lp_ → lp2_，清空旧通道"));
    EXPECT_EQ(points("lp_output"), 0) << "the old prefix's curve is emptied";

    // 基本统计: each result is one point on the curve of each switched-on
    // statistic, at the time of the run's last sample; the five figures
    // are no curve or row of their own, a statistic switched off none.
    addConfig("统计", "basic_statistics", {{"input", kMeasured}}, "stats_", "mean", 0);
    applyFromTree("统计");
    EXPECT_EQ(controller()->activeAlgorithmId(), QStringLiteral("basic_statistics"));
    const int atApply = points("stats_mean");
    ASSERT_TRUE(testsupport::waitFor([&] { return points("stats_mean") >= atApply + 3; }, 20000))
        << "no statistic drawn";
    expectListedAsDrawn("stats_mean");
    const ChannelSamples* mean = window->waveformWidget()->channelSamples("stats_mean");
    const ChannelSamples* measured = window->waveformWidget()->channelSamples(kMeasured);
    EXPECT_GT(mean->lastTime(), measured->firstTime());
    EXPECT_LE(mean->lastTime(), measured->lastTime());
    for (const char* name : {"stats_stats", "stats_max"}) {
        EXPECT_FALSE(window->waveformWidget()->hasWaveform(name)) << name;
        EXPECT_LT(window->multiVarParamWindow()->findVariableRow(name), 0) << name;
    }

    // Another algorithm: switched.
    applyFromTree("误差");
    EXPECT_TRUE(log.contains("[QuasiOnline] 准在线运行已切换到新配置（算法：error_analysis）"));
    EXPECT_EQ(controller()->activeAlgorithmId(), QStringLiteral("error_analysis"));
    expectGrowing("err_error");

    // The running configuration deleted from the tree: its run stops, and
    // the switch, turned off and on again, does not start it again.
    QStandardItem* configRoot =
        targettest::childNamed(explorer()->findProjectItem("Motor"), QStringLiteral("数据分析配置"));
    driver.chooseMenu(QStringLiteral("删除配置"));
    driver.answerBox(QMessageBox::Yes); // asked once, telling what stays
    testsupport::rightClickNode(explorer(), targettest::childNamed(configRoot, "误差"));
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
    EXPECT_FALSE(controller()->isActive()) << "the deleted configuration still runs";
    EXPECT_TRUE(log.contains("[QuasiOnline] 配置'误差'已删除，准在线运行已停止"));
    toggle->trigger();
    toggle->trigger();
    EXPECT_FALSE(controller()->isActive());
    EXPECT_TRUE(log.contains("[QuasiOnline] 配置'误差'已删除，不再启动准在线运行"));

    // Off: the run stops; DAQ goes on.
    toggle->trigger();
    EXPECT_FALSE(controller()->isActive());
    EXPECT_TRUE(log.contains("[QuasiOnline] 开关已关闭，准在线运行已停止"));
    EXPECT_TRUE(ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning());

    // The adaptation plug-in run quasi-online: each result is one more point
    // of the deep-analysis dock's trend (after the batch run of the apply,
    // a trend of its own), and no curve is drawn under its prefix.
    DataAnalysisConfig adaptation;
    adaptation.name = "自适应";
    adaptation.algorithmId = "keadapt.current_loop_pi";
    adaptation.inputMappings = {
        {"phaseCurrentA", kMeasured}, {"phaseCurrentB", kOther}, {"phaseCurrentC", kThird}, {"busVoltage", kFourth}};
    adaptation.outputPrefix = "ka_";
    adaptation.id = configs()->createConfig(adaptation.name, adaptation.algorithmId);
    ASSERT_TRUE(configs()->updateConfig(adaptation.id, adaptation));
    explorer()->refreshDataAnalysisConfigNodes("Motor");
    applyFromTree("自适应");
    KeAdaptDeepAnalysisWindow* deep = window->keAdaptDeepAnalysisWindow();
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(controller()->isActive()) << "an apply does not start an adaptation run";
    toggle->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return deep->pointCount() >= 3 && !deep->isSeriesMode(); }, 20000))
        << "no result reached the dock";
    EXPECT_EQ(controller()->activeAlgorithmId(), adaptation.algorithmId);
    EXPECT_TRUE(log.contains("[QuasiOnline] KeAdapt 结果转发到深度分析窗口"));
    EXPECT_FALSE(deep->trendSeries().isEmpty());
    for (const KeAdaptDeepAnalysisWindow::TTrendSeries& series : deep->trendSeries())
        EXPECT_EQ(series.x.size(), series.y.size()) << series.key.toStdString();
    EXPECT_TRUE(points("err_error") > 0) << "curves of earlier runs stay, so a curve drawn would be seen";
    for (const QString& curve : window->waveformWidget()->getTimeData().keys())
        EXPECT_FALSE(curve.startsWith("ka_")) << curve.toStdString();
    toggle->trigger();
    toolBar("停止DAQ");
}

// A comparison of two files loaded with a scheme ends when a live run
// starts: the scheme dock lists no source, the quick locate bar no longer
// offers the compared runs' pages, and 算法应用 opens over the live run at
// once, without asking to go back to a stored source. The run's
// formula is a row of the variable table like the variables it is computed
// from.
TEST_F(QuasiOnlineWindow, ALiveRunEndsTheComparisonAndListsItsFormulaAsARow)
{
    openWindow();
    newWorkspaceAndProject();
    measuredVariables();
    LocalAnalysisService* service = window->localAnalysisService();
    ComparisonSchemePanel* panel = window->comparisonSchemePanel();
    Project* project = ProjectManager::instance()->getProject("Motor");
    QList<ComparisonDatasetRef> references;
    for (const char* name : {"bench1", "bench2"}) {
        const QString file = path(QString("bench/%1.csv").arg(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile csv(file);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("time(ms),g_testS16\n"); // recorded runs of the variable the live run measures
        // Long enough together for the quick locate bar to page them.
        for (int i = 0; i < 5000; ++i) csv.write(QString("%1,%2\n").arg(i * 10).arg(i % 50).toUtf8());
        csv.close();
        const TDataHandle handle = service->loadData(file, TLoadOptions());
        ASSERT_FALSE(handle.id.isEmpty());
        project->addExternalDataEntry(handle.id, file, QString());
        references.append({name, file, "external"});
    }
    const QString scheme = configs()->createComparisonConfig("台架", references, {}, "overlay");
    ASSERT_FALSE(scheme.isEmpty());
    panel->schemeComboBox()->setCurrentIndex(panel->schemeComboBox()->findData(scheme));
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(window->analysisSession()->comparisonSourceCount(), 2);
    QuickLocateWidget* pages = window->quickLocateWidget();
    ASSERT_EQ(pages->pageCountLabel()->text(), "/ 8") << "the compared runs are paged";

    ASSERT_NO_FATAL_FAILURE(recordingtest::addFormula(driver, window.get(), "twice", "g_testS16 * 2"));
    addSimulatorDevice();
    connectThroughToolBar();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return points(kMeasured) >= 50 && points("twice") >= 50; }, 30000))
        << "no DAQ data";

    // The comparison is over.
    EXPECT_EQ(window->analysisSession()->comparisonSourceCount(), 0);
    QStringList listed;
    for (int i = 0; i < panel->sourceList()->count(); ++i) listed << panel->sourceList()->item(i)->text();
    EXPECT_EQ(listed, QStringList{"无对比源"});
    // The compared runs' channels are neither curves nor rows of the live run.
    for (const QString& name : window->waveformWidget()->getChannelNames() +
                                   window->multiVarParamWindow()->getAllVariableNames())
        EXPECT_FALSE(name.startsWith("[bench")) << name.toStdString();
    expectListedAsDrawn("twice");
    // Nor are their pages: the bar pages nothing of the live run.
    EXPECT_EQ(pages->pageCountLabel()->text(), "/ 1");
    EXPECT_FALSE(pages->nextButton()->isEnabled());
    EXPECT_FALSE(pages->lastButton()->isEnabled());

    // 算法应用 works on the live run.
    driver.shown.clear();
    QStringList offered;
    driver.onDialog<AlgorithmApplyDialog>([&](AlgorithmApplyDialog* dialog) {
        offered = window->waveformWidget()->getChannelNames();
        dialog->closeButton()->click();
    });
    menuEntry("分析(&A)", "算法应用(&A)...");
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown, QStringList{"算法应用 - 新建配置"}) << "no question before the dialog";
    EXPECT_TRUE(offered.contains(kMeasured)) << offered.join(", ").toStdString();
    toolBar("停止DAQ");
}

} // namespace
