// The tree's requests that act on a project against the simulated target:
// a project's DAQ entries select that project in the tool bar and start,
// restart and stop its DAQ, and a stop on a project whose DAQ does not run
// leaves the running one alone and says so, a restart of a project with no
// variables says why nothing measures; activating a Scope, a Recorder and a Power-on
// Recorder configuration fills the windows that show them (the Scope one
// stops the running DAQ first). A target that loses its power while DAQ runs
// is a lost link, told as a pulled cable is; a refusal is told as a refusal;
// a link given up leaves nothing running on the target; connecting again
// starts from what the target is; a stop goes out and is followed whatever
// the target seemed to do.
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
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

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
    QString linkText() const { return window->findChild<QLabel*>("xcpStatusLabel")->text(); }
    QString daqText() const { return window->findChild<QLabel*>("daqStatusLabel")->text(); }
    // A number of the simulator's "stats".
    int simStat(const QString& key)
    {
        for (const QString& field : sim.command("stats").split(' '))
            if (field.startsWith(key + '=')) return field.mid(key.size() + 1).toInt();
        return -1;
    }
    // Connects through the tool bar and waits until the connection's
    // build-id check has read the target: its reads would break a run of
    // refusals, and come between a test's commands.
    void connectAndSettle()
    {
        log.clear();
        connectThroughToolBar();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId]"); }, 10000));
    }
    // Starts DAQ from the tool bar (the samples of an earlier run let go)
    // and waits until it measures.
    void startMeasuring()
    {
        if (window->waveformWidget()->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        toolBar("开始DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return daqRunning(); }, 20000));
        waitForNewSamples();
        ASSERT_EQ(daqText(), " DAQ运行中 ");
    }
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
    EXPECT_TRUE(log.contains("工程 'Motor' 的DAQ重启已发出"));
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
    // The window goes on while the stop waits for the target that lost its
    // power (a call queued to it from another thread runs), and says what it
    // waits for.
    std::atomic<bool> ticked{false};
    QString waitShown;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                ticked = true;
                const QLabel* wait = window->findChild<QLabel*>("targetWaitLabel");
                if (wait && wait->isVisible()) waitShown = wait->text();
            },
            Qt::QueuedConnection);
    });
    toolBar("停止DAQ");
    poster.join();
    EXPECT_TRUE(ticked) << "the window froze while the stop waited";
    EXPECT_EQ(waitShown, "正在等待目标机应答：停止DAQ…");
    EXPECT_FALSE(window->findChild<QLabel*>("targetWaitLabel")->isVisible()) << "the wait stays shown";
    EXPECT_TRUE(log.contains("工程 'Motor' DAQ停止失败"));
    EXPECT_FALSE(log.contains("DAQ已停止"));
    EXPECT_FALSE(log.contains("DAQ停止成功"));
    driver.answerBox(QMessageBox::Ok);
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the lost link was not told";
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("连接断开|XCP连接已断开，原因：")) << driver.shown.last().toStdString();
    EXPECT_TRUE(driver.shown.last().contains("目标机不再应答（可能已断电或复位）")) << driver.shown.last().toStdString();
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
    EXPECT_TRUE(driver.shown.last().contains("串口设备已断开")) << driver.shown.last().toStdString();
    EXPECT_TRUE(link->text().contains("未连接")) << link->text().toStdString();
    EXPECT_EQ(daq->text(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(projects->daqRunningProjectName().isEmpty());
}

// A refusal is told as a refusal, with its reason in words, and the link
// stays: a DAQ set-up the target refuses (its ALLOC_DAQ), then two refused
// stops while DAQ runs on. At the third refusal in a row the master gives
// the link up: it stops the target's DAQ first, disconnects it and closes the
// port, and the window tells the lost link with the reason in words. After
// "连接设备" the window and the target agree: DAQ stopped.
TEST_F(TreeOnTarget, ARefusalIsToldAsSuchAndALinkGivenUpLeavesNothingRunning)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());

    ASSERT_EQ(sim.command("err D5 22 1"), "OK");
    driver.answerBox(QMessageBox::Ok);
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the refusal was not told";
    EXPECT_EQ(driver.shown.last(), "无法启动DAQ|工程 'Motor' 的DAQ未能启动：目标机拒绝了 ALLOC_DAQ 命令：参数超出范围（OUT_OF_RANGE）\n"
                                   "连接仍然保持，可检查后重新开始DAQ。");
    EXPECT_TRUE(linkText().contains("已连接")) << linkText().toStdString();
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(ProjectManager::instance()->daqRunningProjectName().isEmpty());
    EXPECT_EQ(simStat("connected"), 1);

    ASSERT_NO_FATAL_FAILURE(startMeasuring());
    ASSERT_EQ(sim.command("err DE 22"), "OK");
    for (int refusal = 1; refusal <= 2; ++refusal) {
        SCOPED_TRACE(refusal);
        driver.answerBox(QMessageBox::Ok);
        toolBar("停止DAQ");
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(driver.shown.last(), "DAQ停止失败|工程 'Motor' 的DAQ未能停止：目标机拒绝了 START_STOP_DAQ_LIST 命令："
                                       "参数超出范围（OUT_OF_RANGE）\n目标机上的DAQ仍在运行。");
        EXPECT_EQ(daqText(), " DAQ运行中 ");
        EXPECT_TRUE(window->waveformWidget()->isAcquiring());
        EXPECT_EQ(simStat("daq_running"), 1);
    }
    log.clear();
    driver.answerBox(QMessageBox::Ok);
    toolBar("停止DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the link given up was not told";
    EXPECT_EQ(driver.shown.last(), "连接断开|XCP连接已断开，原因：目标机连续3次拒绝命令，已停止其DAQ并断开连接（最后一次：目标机拒绝了 "
                                   "START_STOP_DAQ_LIST 命令：参数超出范围（OUT_OF_RANGE））\n请检查设备状态后重新连接。");
    EXPECT_TRUE(linkText().contains("未连接")) << linkText().toStdString();
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(log.contains("关闭串口")) << "the port stayed open";
    EXPECT_EQ(simStat("daq_running"), 0) << "the target measures on";
    EXPECT_EQ(simStat("connected"), 0);

    ASSERT_EQ(sim.command("err off"), "OK");
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_EQ(simStat("daq_running"), 0);
}

// Every lost link is a pulled cable: DAQ started right after the target lost
// its power gets no answer, and the link check finds the target gone: a box
// with the reason in words, "未连接", the port closed. "连接设备" while a
// loss is still being found (DAQ running, the target off and on again): the
// connection that was up ends (its run with it, no box: the user chose to
// connect), the new one starts from what the target is, and "停止DAQ" then
// finds nothing running, logging nothing as stopped.
TEST_F(TreeOnTarget, EveryLossIsAPulledCableAndANewConnectionStartsFromTheTarget)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    ProjectManager* projects = ProjectManager::instance();
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());

    log.clear();
    ASSERT_EQ(sim.command("power off"), "OK");
    driver.answerBox(QMessageBox::Ok);
    toolBar("开始DAQ");
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the lost link was not told";
    EXPECT_EQ(driver.shown.last(), "连接断开|XCP连接已断开，原因：目标机不再应答（可能已断电或复位）\n请检查设备状态后重新连接。");
    EXPECT_TRUE(linkText().contains("未连接")) << linkText().toStdString();
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    EXPECT_TRUE(log.contains("关闭串口")) << "the port stayed open";

    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    ASSERT_NO_FATAL_FAILURE(startMeasuring());
    ASSERT_EQ(sim.command("power off"), "OK");
    ASSERT_EQ(sim.command("power on"), "OK");
    log.clear();
    connectThroughToolBar();
    EXPECT_TRUE(linkText().contains("已连接")) << linkText().toStdString();
    EXPECT_TRUE(testsupport::waitFor([&] { return !window->waveformWidget()->isAcquiring(); }, 5000))
        << "the view measures on after the new connection";
    EXPECT_TRUE(projects->daqRunningProjectName().isEmpty()) << "the project measures on";
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_EQ(simStat("connected"), 1);
    log.clear();
    toolBar("停止DAQ");
    EXPECT_TRUE(log.contains("没有正在运行的DAQ采集，没有停止任何采集。"));
    EXPECT_FALSE(log.contains("DAQ停止成功"));
    EXPECT_FALSE(log.contains("DAQ已停止"));
    EXPECT_FALSE(log.contains("skipping stop command"));
}

// A stop goes to the target whatever the target seemed to do, and what the
// window shows follows the target's answer: an event that only falls quiet on
// a slave whose status leaves the DAQ-running bit clear is not taken for a
// stopped DAQ (the window shows DAQ running until the stop), and a target
// that answers 1.5 s late stops with its late answer. Either way the stop is
// logged as done, the window shows DAQ stopped and the target's DAQ stopped.
TEST_F(TreeOnTarget, AStopGoesOutAndIsFollowedWhateverTheTargetSeemed)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    struct Case {
        const char* name;
        QStringList faults;  // set while DAQ runs
        QStringList restore; // after the stop
        bool quiet;          // the event falls quiet: the link check runs before the stop
    };
    const Case cases[] = {
        {"a quiet event, no DAQ bit in the status", {"status daqbit clear", "event pause"},
         {"event run", "status daqbit true"}, true},
        {"answers 1.5 s late", {"delay 1500"}, {"delay 0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startMeasuring());
        log.clear();
        for (const QString& fault : c.faults) ASSERT_EQ(sim.command(fault), "OK");
        if (c.quiet) {
            ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("no DAQ cycle for"); }, 20000));
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return log.contains("DAQ taken as running") || log.contains("reports its DAQ stopped"); }, 20000))
                << "the link check got no answer";
            EXPECT_FALSE(log.contains("reports its DAQ stopped"));
            EXPECT_EQ(daqText(), " DAQ运行中 ");
        }
        toolBar("停止DAQ");
        EXPECT_TRUE(log.contains("工程 'Motor' DAQ已停止"));
        EXPECT_TRUE(log.contains("的DAQ停止成功"));
        EXPECT_FALSE(log.contains("DAQ停止失败"));
        EXPECT_TRUE(testsupport::waitFor([&] { return daqText() == " DAQ停止 "; }, 5000)) << daqText().toStdString();
        EXPECT_FALSE(window->waveformWidget()->isAcquiring());
        EXPECT_EQ(simStat("daq_running"), 0) << "the target's DAQ list stays started";
        for (const QString& restore : c.restore) ASSERT_EQ(sim.command(restore), "OK");
    }
}

// Connecting fails for what it is, and a new connection starts on a clean
// line: a CONNECT the target refuses is told with its reason; a CONNECT
// answered 1.5 s late fails as a time-out, and "连接设备" at once after the box
// is answered connects on the new CONNECT's own answer (the late one is
// dropped while the line is put in step): the build-id check that follows
// reads the target's id, nothing is taken for another command's answer.
TEST_F(TreeOnTarget, ConnectFailuresAreToldForWhatTheyAreAndANewConnectionStartsOnACleanLine)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();

    ASSERT_EQ(sim.command("err FF 22 1"), "OK");
    driver.answerBox(QMessageBox::Ok);
    toolBar("连接设备");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 15000)) << "the refusal was not told";
    EXPECT_EQ(driver.shown.last(), "连接失败|XCP连接失败：目标机拒绝了 CONNECT 命令：参数超出范围（OUT_OF_RANGE）\n"
                                   "请检查设备状态和连接参数。");
    EXPECT_TRUE(linkText().contains("未连接")) << linkText().toStdString();

    log.clear();
    ASSERT_EQ(sim.command("delay 1500"), "OK");
    driver.expect([&](QWidget* box) {
        auto* failure = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(failure, nullptr);
        driver.shown << failure->windowTitle() + "|" + failure->text();
        failure->button(QMessageBox::Ok)->click();
        toolBar("连接设备"); // at once, while the first CONNECT's answer is still on its way
    });
    toolBar("连接设备");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 15000)) << "the first connect did not fail";
    EXPECT_EQ(driver.shown.last(), "连接失败|XCP连接失败：XCP协议握手超时，设备未响应CONNECT命令\n请检查设备状态和连接参数。");
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("XCP 状态: 已连接"); }, 20000)) << "the second connect failed";
    ASSERT_EQ(sim.command("delay 0"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId] host="); }, 15000)) << "no build-id check";
    EXPECT_TRUE(log.contains("[BuildId] host 与设备 build-id 匹配"));
    EXPECT_FALSE(log.contains("读取设备 g_elfBuildId 失败"));
    EXPECT_FALSE(log.contains("response parse failed"));
    EXPECT_EQ(simStat("connected"), 1);
}

// Only "连接设备" opens the port: "开始DAQ" on a link that is down (after
// "断开连接"), and the answer to an older question about unsaved data given
// after the link was lost, say that the device is not connected and open
// nothing.
TEST_F(TreeOnTarget, OnlyConnectingOpensThePort)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    toolBar("断开连接");
    ASSERT_TRUE(testsupport::waitFor([&] { return linkText().contains("未连接"); }, 10000));
    const int frames = simStat("frames_received");
    log.clear();
    driver.answerBox(QMessageBox::Ok);
    toolBar("开始DAQ");
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "无法启动DAQ|设备未连接，无法启动DAQ。\n请先连接设备（工具栏“连接设备”或资源管理器中的设备节点）。");
    EXPECT_EQ(simStat("frames_received"), frames) << "the start reached the target";
    EXPECT_FALSE(log.contains("打开串口"));

    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    ASSERT_NO_FATAL_FAILURE(startMeasuring());
    toolBar("停止DAQ");
    ASSERT_TRUE(window->waveformWidget()->hasUnsavedData());
    log.clear();
    // The question about the unsaved run is answered after the link went.
    driver.expect([&](QWidget* shown) {
        auto* question = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(question, nullptr);
        QString lostBox;
        QTimer answerLoss;
        QObject::connect(&answerLoss, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == question || !box->isVisible()) return;
            lostBox = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        answerLoss.start(5);
        sim.stop();
        EXPECT_TRUE(testsupport::waitFor([&] { return !lostBox.isEmpty(); }, 20000)) << "the lost link was not told";
        answerLoss.stop();
        question->button(QMessageBox::Discard)->click();
    });
    driver.answerBox(QMessageBox::Ok);
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000));
    EXPECT_EQ(driver.shown.last(), "无法启动DAQ|设备未连接，无法启动DAQ。\n请先连接设备（工具栏“连接设备”或资源管理器中的设备节点）。");
    EXPECT_FALSE(log.contains("打开串口")) << "the start opened the port";
}

// A DAQ set-up whose answers come after the library gave them up fails, and,
// once the link check found the target still answering, is told in a box as
// other set-up failures are; the link stays.
TEST_F(TreeOnTarget, ADaqSetUpWhoseAnswersComeLateIsToldInABox)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    ASSERT_EQ(sim.command("delay 1500"), "OK");
    driver.answerBox(QMessageBox::Ok);
    toolBar("开始DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 40000)) << "the failure was not told";
    EXPECT_EQ(driver.shown.last(), "无法启动DAQ|工程 'Motor' 的DAQ未能启动：目标机未应答 FREE_DAQ 命令\n"
                                   "连接仍然保持，可检查后重新开始DAQ。");
    ASSERT_EQ(sim.command("delay 0"), "OK");
    EXPECT_TRUE(linkText().contains("已连接")) << linkText().toStdString();
    EXPECT_EQ(daqText(), " DAQ停止 ");
    EXPECT_FALSE(window->waveformWidget()->isAcquiring());
}

// A link given up after three refusals, where the target refuses its "stop
// all", its list's stop and DISCONNECT too: the box says what the target did
// not confirm (its DAQ may still run), and "连接设备" while it still refuses
// says so again instead of showing a stopped DAQ; once it takes the stops,
// the new connection stops the list the last one started.
TEST_F(TreeOnTarget, ALinkGivenUpSaysWhatTheTargetConfirmed)
{
    ASSERT_NO_FATAL_FAILURE(openMotorMeasuring());
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectAndSettle());
    ASSERT_NO_FATAL_FAILURE(startMeasuring());
    for (const char* fault : {"err DE 22", "err DD 22", "err FE 22"}) ASSERT_EQ(sim.command(fault), "OK");
    for (int refusal = 1; refusal <= 2; ++refusal) {
        driver.answerBox(QMessageBox::Ok);
        toolBar("停止DAQ");
        ASSERT_TRUE(driver.idle());
    }
    driver.answerBox(QMessageBox::Ok);
    toolBar("停止DAQ");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the link given up was not told";
    EXPECT_EQ(driver.shown.last(),
              "连接断开|XCP连接已断开，原因：目标机连续3次拒绝命令，目标机拒绝停止其DAQ（参数超出范围（OUT_OF_RANGE）），"
              "其DAQ可能仍在运行，目标机拒绝断开连接（最后一次：目标机拒绝了 START_STOP_DAQ_LIST 命令：参数超出范围（OUT_OF_RANGE））"
              "\n请检查设备状态后重新连接。");
    EXPECT_EQ(simStat("daq_running"), 1);

    driver.answerBox(QMessageBox::Ok);
    connectThroughToolBar();
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 15000)) << "the running DAQ was not told";
    EXPECT_EQ(driver.shown.last(), "目标机的DAQ|连接已建立，但目标机拒绝停止其DAQ（参数超出范围（OUT_OF_RANGE）），其DAQ可能仍在运行\n"
                                   "可再次连接设备，或检查目标机后重新连接。");
    EXPECT_EQ(simStat("daq_running"), 1);

    ASSERT_EQ(sim.command("err off"), "OK");
    log.clear();
    connectThroughToolBar();
    EXPECT_EQ(simStat("daq_running"), 0) << "the new connection left the old list running";
    EXPECT_EQ(daqText(), " DAQ停止 ");
}

} // namespace
