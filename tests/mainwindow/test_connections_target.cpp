// The tree's requests that act on a project against the simulated target:
// a project's DAQ entries select that project in the tool bar and start,
// restart and stop its DAQ, and a stop on a project whose DAQ does not run
// leaves the running one alone and says so, a restart of a project with no
// variables says why nothing measures; activating a Scope, a Recorder and a Power-on
// Recorder configuration fills the windows that show them (the Scope one
// stops the running DAQ first). A target that loses its power while DAQ runs
// is a lost link.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "explorer/NodeTypeHelper.h"
#include "panels/MultiVarParamWindow.h"
#include "recorder/PoweronRecorderWindow.h"
#include "recorder/RecorderWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QStatusBar>

using targettest::WindowOnTarget;

namespace {

const QString kMeasured = QStringLiteral("g_testS16");

class TreeOnTarget : public WindowOnTarget {
protected:
    // Runs the entry of a node's context menu; a question it asks gets `answer`.
    void treeMenu(QStandardItem* node, const QString& entry, int answer = QMessageBox::NoButton)
    {
        driver.chooseMenu(entry);
        if (answer != QMessageBox::NoButton) driver.answerBox(answer);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }
    QStandardItem* projectNode(const QString& name) const { return explorer()->findProjectItem(name); }

    // A new instance of the kind under that configuration node, made through
    // "新建配置" with the editor accepted as it opens; its id.
    QString newConfiguration(const QString& project, const QString& typeNode)
    {
        QStandardItem* node = targettest::childNamed(projectNode(project), typeNode);
        EXPECT_NE(node, nullptr);
        if (!node) return QString();
        const int before = node->rowCount();
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<ConfigDetailDialog>([](ConfigDetailDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        testsupport::rightClickNode(explorer(), node);
        EXPECT_TRUE(driver.idle());
        EXPECT_EQ(node->rowCount(), before + 1);
        return node->rowCount() > before ? node->child(before)->data(ItemRole::Id).toString() : QString();
    }
    QStandardItem* configNode(const QString& project, const QString& typeNode, const QString& id) const
    {
        QStandardItem* node = targettest::childNamed(projectNode(project), typeNode);
        for (int row = 0; node && row < node->rowCount(); ++row)
            if (node->child(row)->data(ItemRole::Id).toString() == id) return node->child(row);
        return nullptr;
    }

    int samples() const
    {
        const ChannelSamples* s = window->waveformWidget()->channelSamples(kMeasured);
        return s ? s->size() : 0;
    }
    bool daqRunning() const { return ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning(); }
    void waitForNewSamples()
    {
        const int before = samples();
        ASSERT_TRUE(testsupport::waitFor([&] { return samples() >= before + 5; }, 20000)) << "no DAQ data";
    }
    // The window on a new workspace with the project "Motor", current, that
    // measures the variable of the simulator's ELF file opened from the tool bar.
    void openMotorMeasuring()
    {
        openWindow();
        ProjectManager* projects = ProjectManager::instance();
        ASSERT_TRUE(projects->newWorkspace("ws", path("ws/ws.workspace")));
        explorer()->createProject("Motor", path("ws/Motor"));
        ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
        projects->setElfVariableOrder(elfPath, {kMeasured});
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        toolBar("打开ELF");
        QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
        ASSERT_NE(elfItem, nullptr);
        ASSERT_TRUE(explorer()->addVariableToProject(targettest::elfVariable(elfItem, kMeasured)));
    }
};

TEST_F(TreeOnTarget, TreeRequestsActOnTheirProjectAndActivationsFillTheirWindows)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    ProjectManager* projects = ProjectManager::instance();
    explorer()->createProject("Bench", path("ws/Bench"));
    QComboBox* selector = window->projectComboBox();
    ASSERT_TRUE(testsupport::waitFor([&] { return selector->findText("Bench") >= 0; }));
    selector->setCurrentText("Bench");
    ASSERT_EQ(projects->currentProjectName(), "Bench");
    addSimulatorDevice();
    connectThroughToolBar();

    // Motor's "开始DAQ采集" while Bench is selected: Motor first becomes
    // the selected and current project, then measures.
    treeMenu(projectNode("Motor"), QStringLiteral("开始DAQ采集"));
    EXPECT_EQ(selector->currentText(), "Motor");
    EXPECT_EQ(projects->currentProjectName(), "Motor");
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    waitForNewSamples();

    // Restarted from the tree (the samples shown are let go), it measures again.
    log.clear();
    treeMenu(projectNode("Motor"), QStringLiteral("重启DAQ采集"), QMessageBox::Discard);
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ重启成功"));
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    waitForNewSamples();

    // Bench's "停止DAQ采集" names Bench, whose DAQ does not run: Motor's
    // DAQ runs on, Motor stays selected, and the user is told so.
    log.clear();
    driver.shown.clear();
    treeMenu(projectNode("Bench"), QStringLiteral("停止DAQ采集"), QMessageBox::Ok);
    EXPECT_EQ(driver.shown, QStringList{"停止DAQ采集|工程 'Bench' 的DAQ未在运行，没有停止任何采集。"});
    EXPECT_EQ(selector->currentText(), "Motor");
    EXPECT_EQ(projects->currentProjectName(), "Motor");
    EXPECT_FALSE(log.contains("DAQ已停止"));
    waitForNewSamples();
    EXPECT_TRUE(daqRunning());

    // Stopped from the tree.
    treeMenu(projectNode("Motor"), QStringLiteral("停止DAQ采集"));
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ已停止"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !daqRunning(); }, 10000));
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());

    // A Scope configuration activated while DAQ runs: DAQ stops after the
    // unsaved samples are let go, and the table lists the configuration.
    const QString scopeId = newConfiguration("Motor", "Scope配置");
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(projects->getProject("Motor"));
    auto* scope = qobject_cast<ScopeConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Scope, scopeId));
    ASSERT_NE(scope, nullptr);
    ScopeVariable measured;
    measured.symbolName = kMeasured;
    measured.isVisible = true;
    ScopeVariable other;
    other.symbolName = "g_testU8";
    other.isVisible = false;
    scope->variables = {measured, other};
    // The library has let go of the last run before the next starts.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !projects->getProject("Motor")->isVarListHeldByLibrary(); }, 10000));
    // A new run: the samples of the stopped one are let go first.
    driver.answerBox(QMessageBox::Discard);
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    waitForNewSamples();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    ASSERT_EQ(table->variableOrder(), QStringList{kMeasured});
    treeMenu(configNode("Motor", "Scope配置", scopeId), QStringLiteral("激活配置"), QMessageBox::Discard);
    EXPECT_TRUE(log.contains("[MainWindow] DAQ正在运行，先停止DAQ以应用新配置"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !daqRunning(); }, 10000));
    EXPECT_EQ(configs->activeConfigInstanceId(AcquisitionMode::Scope), scopeId);
    EXPECT_EQ(table->variableOrder(), (QStringList{kMeasured, "g_testU8"}));
    EXPECT_TRUE(table->isVariableSelected(kMeasured));
    EXPECT_FALSE(table->isVariableSelected("g_testU8"));
    EXPECT_TRUE(log.contains("[Scope] 配置 '" + scope->name + "' 已激活"));

    // A Recorder configuration switches to Recorder mode and fills the
    // recorder window, whose dock comes up.
    const QString recorderId = newConfiguration("Motor", "Recorder配置");
    QDockWidget* recorderDock = window->dock(MainWindow::DockId::Recorder);
    ASSERT_FALSE(recorderDock->isVisible());
    treeMenu(configNode("Motor", "Recorder配置", recorderId), QStringLiteral("激活配置"));
    EXPECT_EQ(ModeManager::instance()->getModeState().mode, WaveformMode::Recorder);
    EXPECT_EQ(window->statusBar()->currentMessage(), "已切换到Recorder模式");
    EXPECT_TRUE(recorderDock->isVisible());
    RecorderWindow* recorder = window->recorderWindow();
    EXPECT_EQ(recorder->projectName(), "Motor");
    EXPECT_EQ(recorder->configNameLabel()->text(),
              configs->getConfigInstance(AcquisitionMode::Recorder, recorderId)->name);

    // A Power-on Recorder configuration fills its window and shows its dock.
    const QString poweronId = newConfiguration("Motor", "Power-on Recorder配置");
    QDockWidget* poweronDock = window->dock(MainWindow::DockId::PoweronRecorder);
    poweronDock->hide();
    treeMenu(configNode("Motor", "Power-on Recorder配置", poweronId), QStringLiteral("激活配置"));
    EXPECT_TRUE(poweronDock->isVisible());
    PoweronRecorderWindow* poweron = window->poweronRecorderWindow();
    EXPECT_EQ(poweron->project(), projects->getProject("Motor"));
    const QString poweronName = configs->getConfigInstance(AcquisitionMode::PoweronRecorder, poweronId)->name;
    EXPECT_TRUE(poweron->configLabel()->text().startsWith("当前配置: " + poweronName + " |"))
        << poweron->configLabel()->text().toStdString();
    EXPECT_EQ(configs->activeConfigInstanceId(AcquisitionMode::PoweronRecorder), poweronId);

    // "重启采集" of Bench, which has no variables: the user is told why
    // nothing measures, not only the log.
    if (window->waveformWidget()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
    selector->setCurrentText("Bench");
    ASSERT_EQ(projects->currentProjectName(), "Bench");
    driver.shown.clear();
    driver.answerBox(QMessageBox::Ok);
    menuEntry(QStringLiteral("采集(&D)"), QStringLiteral("重启采集(&R)"));
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown, QStringList{"无法重启DAQ|工程 'Bench' 没有可采集的变量（或变量地址尚未解析），无法重启DAQ。\n"
                                        "请先向工程或其激活的采集配置添加变量。"});
    EXPECT_TRUE(log.contains("工程 'Bench' DAQ重启失败"));
    EXPECT_FALSE(daqRunning());
}

// The target loses its power while DAQ runs (off, then on again). The stop
// asked for while it is off gets no answer and is told as failed, never as
// done. The link check then finds the restarted target unconnected, and the
// window shows the lost link as a pulled cable shows: a box with the reason,
// "未连接" and "DAQ停止" in the status bar, the live view and the project's
// run ended. The target is not connected again behind the user's back; the
// tool bar's "连接设备" brings the link back, and DAQ with it. A cable pulled
// then ends the run the same way.
TEST_F(TreeOnTarget, ATargetThatLosesItsPowerDuringDaqIsALostLink)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    ProjectManager* projects = ProjectManager::instance();
    addSimulatorDevice();
    connectThroughToolBar();
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    waitForNewSamples();
    const QLabel* link = window->findChild<QLabel*>("xcpStatusLabel");
    const QLabel* daq = window->findChild<QLabel*>("daqStatusLabel");
    ASSERT_EQ(daq->text(), " DAQ运行中 ");

    log.clear();
    ASSERT_EQ(sim.command("power off"), "OK");
    toolBar("停止DAQ");
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ停止失败"));
    EXPECT_FALSE(log.contains("DAQ已停止"));
    EXPECT_FALSE(log.contains("DAQ停止成功"));
    driver.answerBox(QMessageBox::Ok);
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the lost link was not told";
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("连接断开|XCP连接已断开，原因：")) << driver.shown.last().toStdString();
    EXPECT_TRUE(driver.shown.last().contains("link lost")) << driver.shown.last().toStdString();
    EXPECT_TRUE(link->text().contains("未连接")) << link->text().toStdString();
    EXPECT_EQ(daq->text(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(projects->daqRunningProjectName().isEmpty());
    EXPECT_TRUE(sim.command("stats").contains(" connected=0 ")) << "connected again behind the user's back";

    log.clear();
    connectThroughToolBar();
    driver.answerBox(QMessageBox::Discard); // the samples of the run the loss ended
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
    waitForNewSamples();

    // The device goes away (a cable pulled): the same lost link, told alike.
    driver.answerBox(QMessageBox::Ok);
    sim.stop();
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the pulled cable was not told";
    EXPECT_TRUE(driver.shown.last().startsWith("连接断开|XCP连接已断开，原因：")) << driver.shown.last().toStdString();
    EXPECT_TRUE(driver.shown.last().contains("lost (hang-up or error)")) << driver.shown.last().toStdString();
    EXPECT_TRUE(link->text().contains("未连接")) << link->text().toStdString();
    EXPECT_EQ(daq->text(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(projects->daqRunningProjectName().isEmpty());
}

} // namespace
