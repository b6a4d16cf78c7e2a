// Projects that must not lose what they hold, in the real main window against
// the simulated target: a project made with the default folder comes back in
// a second window on the same workspace, and switching projects while DAQ
// runs, for every answer to the unsaved-data question, either changes nothing
// or stops the old project's DAQ first. What was closed or deleted leaves the
// next live run: its legend lists no channel of closed external data or of a
// deleted project's data set, and the title names no data set. A project
// shown after another lists and draws its own variables only; a data set
// that a deleted project's data set was compared with is shown whole.
#include "ProjectLifeSupport.h"

#include <algorithm>

namespace {

using namespace projectlife;

// The project file lives where the project's writer puts it, and the
// workspace lists that place: the second window finds the project with its
// watch list and its active Recorder and Power-on Recorder configurations in
// their docks,
// writes no empty project anywhere and reports nothing damaged.
TEST_F(ProjectLife, AProjectMadeWithTheDefaultFolderComesBackAfterARestart)
{
    openWindow();
    newWorkspace();
    newProject("Motor");
    const QString file = path("work/ws/Motor.project");
    ASSERT_TRUE(QFileInfo::exists(file)) << "the default folder is the workspace folder";
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
    window->watchWindow()->addVariable("g_speed", "0x20000010", "float");
    window->watchWindow()->addVariable("g_torque", "0x20000014", "float");
    ASSERT_TRUE(testsupport::waitFor([&] { return watchCountInFile(file) == 2; }));
    // A Recorder configuration of one variable, made active from the tree.
    AcquisitionConfigManager* configs =
        AcquisitionProjectBinding::acquisitionConfigManager(ProjectManager::instance()->getProject("Motor"));
    RecorderConfigInstance* recorderConfig = configs->createDefaultRecorderConfigInstance();
    recorderConfig->name = "Fault capture";
    RecorderVariable variable;
    variable.path = variable.name = variable.symbolName = "g_speed";
    variable.type = "float";
    recorderConfig->variables = {variable};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Recorder, recorderConfig));
    emit explorer()->recorderConfigActivated("Motor", recorderConfig->id);
    ASSERT_EQ(window->recorderWindow()->configNameLabel()->text(), "Fault capture");
    // And a Power-on Recorder configuration, activated too.
    PoweronRecorderConfigInstance* poweronConfig = configs->createDefaultPoweronRecorderConfigInstance();
    poweronConfig->name = "PW1";
    PoweronRecorderVariable current;
    current.name = current.symbolName = "g_torque";
    current.type = "float";
    current.size = 4;
    current.address = "0x20000014";
    poweronConfig->variables = {current};
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::PoweronRecorder, poweronConfig));
    emit explorer()->poweronRecorderConfigActivated("Motor", poweronConfig->id);
    ASSERT_TRUE(window->poweronRecorderWindow()->configLabel()->text().startsWith("当前配置: PW1 |"));

    restart();
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_NE(projects->getProject("Motor"), nullptr);
    EXPECT_FALSE(projects->getProject("Motor")->isFileMissing());
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
    EXPECT_EQ(window->watchWindow()->variableCount(), 2);
    EXPECT_FALSE(log.contains("Config file damaged")) << "a missing file was taken for a damaged one";
    EXPECT_FALSE(log.contains("加载失败"));
    // The recorder dock shows the configuration the tree marks active.
    EXPECT_EQ(window->recorderWindow()->configNameLabel()->text(), "Fault capture");
    ASSERT_EQ(window->recorderWindow()->variableList()->count(), 1);
    EXPECT_EQ(window->recorderWindow()->variableList()->item(0)->text().section(' ', 0, 0), "g_speed");
    // So does the Power-on Recorder dock.
    PoweronRecorderWindow* poweron = window->poweronRecorderWindow();
    EXPECT_TRUE(poweron->configLabel()->text().startsWith("当前配置: PW1 |")) << poweron->configLabel()->text().toStdString();
    ASSERT_EQ(poweron->variableList()->count(), 1);
    EXPECT_TRUE(poweron->variableList()->item(0)->text().startsWith("g_torque"));
    EXPECT_TRUE(poweron->prepareButton()->isEnabled());
    window->close();
    EXPECT_EQ(watchCountInFile(file), 2);
    EXPECT_FALSE(QFileInfo::exists(path("work/ws/Motor/Motor.project"))) << "no empty project in another place";
}

// Two projects made one after the other in the folder the dialog proposes:
// the second gets a folder of its own, so each has its own data folder; a
// recording of the first imported into the second ("导入源数据") is copied
// in and listed under the second's data node, also after a restart.
TEST_F(ProjectLife, ProjectsMadeInTheDefaultFolderKeepTheirDataApart)
{
    openWindow();
    newWorkspace();
    newProject("Motor");
    newProject("Pump");
    EXPECT_TRUE(QFileInfo::exists(path("work/ws/Motor.project")));
    ASSERT_TRUE(QFileInfo::exists(path("work/ws/Pump/Pump.project"))) << "the folder holds a project already";
    EXPECT_FALSE(QFileInfo::exists(path("work/ws/Pump.project")));

    // A recording of Motor in its data folder.
    Project* motor = ProjectManager::instance()->getProject("Motor");
    const QString motorData = QDir(motor->projectDir()).filePath("Data");
    ASSERT_TRUE(QDir().mkpath(motorData));
    {
        XcpData run(motor, nullptr);
        run.setId("{run1-id}");
        run.setName("run1");
        XcpChannelData channel;
        channel.name = "g_speed";
        channel.points = {{0.0, 10.0, {}}, {1.0, 11.0, {}}};
        run.addChannelData(channel.name, channel);
        run.setFilePath(motorData + "/run1.xcpdata");
        ASSERT_TRUE(run.save());
    }

    const auto dataRootOf = [&](const QString& project) -> QStandardItem* {
        QStandardItem* node = explorer()->findProjectItem(project);
        for (int row = 0; node && row < node->rowCount(); ++row)
            if (node->child(row)->text() == "数据") return node->child(row);
        return nullptr;
    };
    QStandardItem* pumpData = dataRootOf("Pump");
    ASSERT_NE(pumpData, nullptr);
    driver.shown.clear();
    driver.chooseMenu("导入源数据");
    driver.onDialog<ImportSourceDataDialog>([](ImportSourceDataDialog* dialog) {
        dialog->projectCombo()->setCurrentText("Motor");
        for (int row = 0; row < dialog->fileList()->count(); ++row) dialog->fileList()->item(row)->setSelected(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer(), pumpData);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.value(1), "导入源数据|已从工程 \"Motor\" 导入 1 个源数据文件\n已同时拷贝硬件配置和变量绑定")
        << driver.shown.join("; ").toStdString();
    Project* pump = ProjectManager::instance()->getProject("Pump");
    ASSERT_EQ(pump->sourceDataList().size(), 1);
    const QString copyId = pump->sourceDataList().first().dataId;
    EXPECT_NE(explorer()->findDataItemById(explorer()->findProjectItem("Pump"), copyId), nullptr);
    EXPECT_TRUE(QFileInfo::exists(path("work/ws/Pump/Data/run1.xcpdata")));

    // The workspace names each project's own folder.
    restart();
    pump = ProjectManager::instance()->getProject("Pump");
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ(QDir(pump->projectDir()).canonicalPath(), QDir(path("work/ws/Pump")).canonicalPath());
    EXPECT_NE(explorer()->findDataItemById(explorer()->findProjectItem("Pump"), copyId), nullptr);
    EXPECT_EQ(ProjectManager::instance()->getProject("Motor")->dataManager()->getAllData().size(), 0);
}

// A project whose file has gone is reported and never replaced by an empty
// project file, however often the workspace is saved; closing the window
// says that it was not saved.
TEST_F(ProjectLife, AMissingProjectFileIsReportedAndNotReplaced)
{
    openWindow();
    newWorkspace();
    newProject("Motor");
    newProject("Pump");
    const QString pumpFile = path("work/ws/Pump/Pump.project");
    closeProgram();
    ASSERT_TRUE(QFile::remove(pumpFile));
    // Its backup too (when a save made one): a file with a backup is put back from it.
    QFile::remove(ConfigBackup::bakFilePath(pumpFile));
    ASSERT_FALSE(QFileInfo::exists(ConfigBackup::bakFilePath(pumpFile)));

    // The start tells that Pump cannot be saved, and why.
    const QString missing = "工程文件不存在：" + QDir::toNativeSeparators(pumpFile);
    driver.shown.clear();
    driver.answerBox(QMessageBox::Ok);
    reopen();
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.first().startsWith("文件有错误|工程 Pump 不能保存：\n" + missing))
        << driver.shown.first().toStdString();
    EXPECT_TRUE(log.contains("工程 Pump 加载失败: " + missing)) << log.lines.join("\n").toStdString();
    ASSERT_NE(ProjectManager::instance()->getProject("Pump"), nullptr);
    EXPECT_TRUE(ProjectManager::instance()->getProject("Pump")->isFileMissing());
    ProjectManager::instance()->saveWorkspace();
    // Closing tells what could not be written; the user leaves all the same.
    driver.answerBox(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|工作区未能完整保存：\n工程 Pump: " + missing))
        << driver.shown.last().toStdString();
    window.reset();
    delete ProjectManager::instance();
    EXPECT_FALSE(QFileInfo::exists(pumpFile));
    EXPECT_FALSE(QFileInfo::exists(path("work/ws/Pump.project")));
    bool listed = false;
    for (const QJsonValue& entry : readJson(workspaceFile()).value("projects").toArray())
        listed = listed || entry.toObject().value("name").toString() == "Pump";
    EXPECT_TRUE(listed) << "the workspace keeps the entry, so the file can be put back";
}

using targettest::elfVariable;

QStandardItem* projectVariable(ResourceExplorer* explorer, const QString& project, const QString& path)
{
    QStandardItem* root = targettest::childNamed(explorer->findProjectItem(project), QStringLiteral("变量引用"));
    for (int group = 0; root && group < root->rowCount(); ++group)
        for (int row = 0; row < root->child(group)->rowCount(); ++row)
            if (root->child(group)->child(row)->data(ItemRole::Path).toString() == path)
                return root->child(group)->child(row);
    return nullptr;
}

// What the user answers when asked about the unsaved samples of P2's DAQ
// while choosing P1, and what the window must then show.
struct SwitchCase {
    QMessageBox::StandardButton answer;
    bool switched;
};

// Switching project while P2's DAQ runs, for each answer: Cancel changes
// nothing (P2 stays current everywhere, its DAQ and its watch list stay);
// Discard and Save stop P2's DAQ through the normal stop path first, and P2's
// file keeps its watch list.
TEST_F(ProjectLife, SwitchingProjectWhileDaqRunsIsAllOrNothing)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P2"}));
    ProjectManager* projects = ProjectManager::instance();
    const QStringList names{"g_testS16", "g_testFloat"};
    QStandardItem* elfItem = openElfListing(names);
    ASSERT_NE(elfItem, nullptr);
    for (const QString& name : names) {
        ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(elfItem, name))) << name.toStdString();
        driver.chooseMenu("添加到Watch");
        testsupport::rightClickNode(explorer(), projectVariable(explorer(), "P2", name));
        ASSERT_TRUE(driver.idle());
    }
    ASSERT_EQ(window->watchWindow()->variableCount(), 2);
    newProject("P1");
    addSimulatorDevice();
    connectThroughToolBar();
    const QString p2File = projects->getProject("P2")->projectFilePath();
    QComboBox* selector = window->projectComboBox();
    WaveformWidget* view = window->waveformWidget();

    const SwitchCase cases[] = {{QMessageBox::Cancel, false}, {QMessageBox::Discard, true}, {QMessageBox::Save, true}};
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // P2 current with its DAQ running.
        if (projects->currentProjectName() != "P2") {
            if (view->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
            selector->setCurrentText("P2");
            ASSERT_EQ(projects->currentProjectName(), "P2");
        }
        // The library has let go of the last run before the next starts.
        ASSERT_TRUE(testsupport::waitFor([&] { return !projects->getProject("P2")->isVarListHeldByLibrary(); }, 10000));
        // A new run: the unsaved samples of a stopped one are let go first.
        if (view->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        toolBar("开始DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return projects->xcpMasterWrapper()->isDaqRunning(); }, 20000));
        const auto samples = [&] {
            const ChannelSamples* s = view->channelSamples(names[0]);
            return s ? s->size() : 0;
        };
        const int before = samples();
        ASSERT_TRUE(testsupport::waitFor([&] { return samples() >= before + 5; }, 20000));
        ASSERT_TRUE(projects->getProject("P2")->isRunning());
        ASSERT_EQ(window->watchWindow()->variableCount(), 2);

        log.clear();
        driver.answerBox(c.answer);
        if (c.answer == QMessageBox::Save)
            driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) {
                dialog->nameEdit()->setText("before_switch");
                dialog->okButton()->click();
            });
        selector->setCurrentText("P1");
        ASSERT_TRUE(driver.idle());

        const QString current = c.switched ? "P1" : "P2";
        EXPECT_EQ(projects->currentProjectName(), current);
        EXPECT_EQ(selector->currentText(), current);
        EXPECT_EQ(statusText("projectStatusLabel"), "工程: " + current);
        EXPECT_EQ(projects->getProject("P2")->isRunning(), !c.switched);
        EXPECT_EQ(projects->xcpMasterWrapper()->isDaqRunning(), !c.switched);
        const QString daqText = c.switched ? "DAQ停止" : "DAQ运行中";
        EXPECT_TRUE(testsupport::waitFor([&] { return statusText("daqStatusLabel") == daqText; }, 5000))
            << statusText("daqStatusLabel").toStdString();
        EXPECT_EQ(window->watchWindow()->variableCount(), c.switched ? 0 : 2);
        EXPECT_EQ(window->watchWindow()->projectName(), current);
        if (c.switched) EXPECT_TRUE(log.contains("工程 'P2' DAQ已停止"));
        EXPECT_FALSE(log.contains("DAQ未初始化"));
        EXPECT_EQ(watchCountInFile(p2File), 2) << "P2's watch list stays in its file";
        if (!c.switched) {
            // The tool bar stops the DAQ that runs.
            toolBar("停止DAQ");
            EXPECT_TRUE(log.contains("工程 'P2' DAQ已停止"));
            EXPECT_FALSE(projects->getProject("P2")->isRunning());
        }
    }
    EXPECT_TRUE(projects->getProject("P2")->dataManager()->isDataNameTaken("before_switch"))
        << "Save kept the samples in P2";
}

// What was done with the project before "删除工程" on it, and the answer to
// the question about its unsaved samples (NoButton: nothing is asked).
struct DeleteCase {
    const char* what;
    bool daqBefore;
    bool stillRunning;
    QMessageBox::StandardButton answer;
    bool saveFails = false; // a file stands where the project's data folder goes
};

// Deleting the current project from the tree, with and without DAQ before
// it, for each answer about its samples: they are saved into the project
// deleted (whose files stay on disk) or dropped before it goes, and the
// window then shows the project that stays (selector, title, table), whose
// DAQ draws; the workspace file no longer lists the deleted project. A
// cancel keeps the project, and so does a save that fails, which is told.
TEST_F(ProjectLife, DeletingTheCurrentProjectLeavesTheWindowOnTheOneThatStays)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Keep"}));
    ProjectManager* projects = ProjectManager::instance();
    openElf({"g_testS16", "g_testFloat"});
    addToProject("Keep", "g_testS16");
    addSimulatorDevice();
    connectThroughToolBar();
    MultiVarParamWindow* table = window->multiVarParamWindow();

    const DeleteCase cases[] = {
        {"no DAQ before", false, false, QMessageBox::NoButton},
        {"DAQ before, discarded", true, false, QMessageBox::Discard},
        {"DAQ before, saved", true, false, QMessageBox::Save},
        {"DAQ running, saved", true, true, QMessageBox::Save},
        {"DAQ before, cancelled", true, false, QMessageBox::Cancel},
        {"DAQ before, the save fails", true, false, QMessageBox::Save, true},
    };
    int n = 0;
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Gone%1").arg(++n);
        const QString kept = QStringLiteral("kept%1").arg(n);
        newProject(name);
        addToProject(name, "g_testFloat");
        select(name);
        EXPECT_EQ(table->variableOrder(), QStringList{"g_testFloat"});
        const QString file = projects->getProject(name)->projectFilePath();
        if (c.daqBefore) {
            runDaqUntilDrawn("g_testFloat");
            if (!c.stillRunning) stopDaq();
        }

        const QString dataFolder = QFileInfo(file).dir().filePath("Data");
        if (c.saveFails) {
            if (QFileInfo(dataFolder).isDir()) ASSERT_TRUE(QDir().rename(dataFolder, dataFolder + ".away"));
            QFile blocker(dataFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        log.clear();
        driver.shown.clear();
        deleteFromTree(name, [&] {
            if (c.answer != QMessageBox::NoButton) driver.answerBox(c.answer);
            if (c.answer == QMessageBox::Save)
                driver.onDialog<SaveDataDialog>([kept](SaveDataDialog* dialog) {
                    dialog->nameEdit()->setText(kept);
                    dialog->okButton()->click();
                });
            if (c.saveFails) driver.answerBox(QMessageBox::Ok);
        });

        EXPECT_FALSE(projects->xcpMasterWrapper()->isDaqRunning());
        if (c.saveFails) {
            EXPECT_TRUE(std::any_of(driver.shown.cbegin(), driver.shown.cend(), [&](const QString& box) {
                return box.startsWith("保存失败|数据 " + kept + " 未保存：");
            })) << driver.shown.join("; ").toStdString();
            ASSERT_TRUE(QFile::remove(dataFolder));
            if (QFileInfo(dataFolder + ".away").isDir()) ASSERT_TRUE(QDir().rename(dataFolder + ".away", dataFolder));
        }
        if (c.answer == QMessageBox::Cancel || c.saveFails) {
            EXPECT_NE(projects->getProject(name), nullptr);
            EXPECT_NE(explorer()->findProjectItem(name), nullptr);
            EXPECT_EQ(projects->currentProjectName(), name);
            EXPECT_TRUE(projectsInWorkspaceFile().contains(name));
            select("Keep");
            continue;
        }
        EXPECT_EQ(projects->getProject(name), nullptr);
        EXPECT_EQ(explorer()->findProjectItem(name), nullptr);
        EXPECT_EQ(projects->currentProjectName(), "Keep");
        EXPECT_EQ(window->projectComboBox()->currentText(), "Keep");
        EXPECT_EQ(statusText("projectStatusLabel"), "工程: Keep");
        EXPECT_EQ(window->windowTitle(), "KeltaStudio - Keep");
        EXPECT_EQ(table->variableOrder(), QStringList{"g_testS16"});
        EXPECT_FALSE(projectsInWorkspaceFile().contains(name)) << "the deletion is saved";
        EXPECT_TRUE(projectsInWorkspaceFile().contains("Keep"));
        EXPECT_FALSE(log.contains("请先选择一个工程"));
        // The samples went where the answer said: into the deleted project's files, or nowhere.
        QStringList stored;
        for (const QJsonValue& node : readJson(file).value("rawData").toArray())
            stored << node.toObject().value("name").toString();
        EXPECT_EQ(stored, c.answer == QMessageBox::Save ? QStringList{kept} : QStringList{});
        EXPECT_EQ(QFileInfo::exists(QFileInfo(file).dir().filePath("Data/" + kept + ".xcpdata")),
                  c.answer == QMessageBox::Save);
        // The project that stays measures and draws.
        runDaqUntilDrawn("g_testS16");
        EXPECT_EQ(samplesOf("g_testFloat"), 0) << "a channel of the deleted project is still drawn";
        stopDaq();
    }
    closeProgram();
}

// A project that is not current is deleted while the recorder windows are
// bound to it (its Recorder configuration activated, its power-on records
// shown): they let go of it, the current project stays, a later switch and
// the exit are clean, and the workspace file no longer lists it.
TEST_F(ProjectLife, DeletingAProjectThatIsNotCurrentLetsEveryWindowGoOfIt)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"Keep", "Other"}));
    ProjectManager* projects = ProjectManager::instance();
    QStandardItem* otherNode = explorer()->findProjectItem("Other");
    // A power-on record of Other on disk, shown when its power-on recorder opens.
    PoweronRecDataRecord record;
    record.captureTime = QDateTime::currentDateTime();
    record.data = QByteArray(8, '\x01');
    record.dataSize = quint32(record.data.size());
    record.sampleCount = 4;
    record.hasLayout = true;
    record.layout = {PoweronVarEntry{"g_testS16", QString(), 0x20000000, 2, "int16_t", QString()}};
    record.periodUs = 500;
    const QString recordDir = PoweronRecordStore::dataDir(projects->getProject("Other")->projectDir());
    record.name = PoweronRecordStore::uniqueName(recordDir, record.captureTime);
    QString error;
    ASSERT_TRUE(PoweronRecordStore::save(recordDir, record, &error)) << error.toStdString();
    driver.chooseMenu("打开Power-on Recorder窗口");
    testsupport::rightClickNode(explorer(), targettest::childNamed(otherNode, "Power-on Recorder配置"));
    ASSERT_TRUE(driver.idle());
    QTableWidget* records = window->poweronRecorderWindow()->dataTable();
    ASSERT_EQ(records->rowCount(), 1);
    // A Recorder configuration of Other made and activated from the tree.
    QStandardItem* recorderNode = targettest::childNamed(otherNode, "Recorder配置");
    driver.chooseMenu("新建配置");
    driver.onDialog<QDialog>([](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") return button->click();
    });
    testsupport::rightClickNode(explorer(), recorderNode);
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(recorderNode->rowCount(), 1);
    driver.chooseMenu("激活配置");
    testsupport::rightClickNode(explorer(), recorderNode->child(0));
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(window->recorderWindow()->projectName(), "Other");
    EXPECT_EQ(projects->currentProjectName(), "Keep");

    deleteFromTree("Other");
    EXPECT_EQ(projects->getProject("Other"), nullptr);
    EXPECT_EQ(projects->currentProjectName(), "Keep");
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - Keep");
    EXPECT_EQ(projectsInWorkspaceFile(), QStringList{"Keep"});
    EXPECT_EQ(records->rowCount(), 0) << "the records of a project that went are not offered";

    // The next switch binds the recorder to the new project.
    newProject("Next");
    select("Next");
    EXPECT_EQ(window->recorderWindow()->projectName(), "Next");
    closeProgram();
    EXPECT_TRUE(QFileInfo::exists(QDir(recordDir).filePath(record.name + ".bin"))) << "files on disk stay";
}

// "新建工作区" in the same process, after a workspace that held projects
// and a connected device: nothing of the old projects is used afterwards,
// the window shows no project, the link to the old workspace's device is
// closed and the status bar says so, and leaving the program is clean. The
// old workspace file keeps its projects.
TEST_F(ProjectLife, ANewWorkspaceInTheSameProcessThenExitIsClean)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_EQ(window->recorderWindow()->projectName(), "P1");
    addSimulatorDevice();
    ASSERT_NO_FATAL_FAILURE(connectThroughToolBar());
    QLabel* link = window->xcpStatusLabel();
    ASSERT_TRUE(testsupport::waitFor([&] { return link->text().endsWith(" 已连接 "); }));

    driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
        dialog->nameEdit()->setText("ws2");
        dialog->dirEdit()->setText(path("work"));
        dialog->okButton()->click();
    });
    driver.answerBox(QMessageBox::Ok);
    menuEntry("文件(&F)", "新建工作区(&N)");
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(projects->currentWorkspacePath(), path("work/ws2/ws2.workspace"));
    EXPECT_TRUE(log.contains("[MainWindow] Already in the target workspace, skip restart"));
    EXPECT_EQ(projects->projectCount(), 0);
    EXPECT_EQ(window->windowTitle(), "KeltaStudio");
    EXPECT_EQ(link->text(), " XCP未连接 ");
    EXPECT_EQ(link->property("status").toString(), "disconnected");
    EXPECT_FALSE(projects->xcpMasterWrapper()->isConnected());
    EXPECT_TRUE(projects->currentSerialDevice().isEmpty());
    EXPECT_EQ(projectsInWorkspaceFile(), (QStringList{"P1", "P2"}));
    closeProgram();
}

// What was on show before a live run, then closed or deleted: the run's
// legend lists only what the project measures, and the title names no data
// set while the run goes on.
TEST_F(ProjectLife, TheNextLiveRunShowsNothingOfClosedOrDeletedData)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    ProjectManager* projects = ProjectManager::instance();
    const QStringList names{"g_testS16", "g_testFloat"};
    QStandardItem* elfItem = openElfListing(names);
    ASSERT_NE(elfItem, nullptr);
    for (const QString& name : names) ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(elfItem, name)));
    newProject("P2");
    ASSERT_EQ(projects->currentProjectName(), "P1");
    addSimulatorDevice();
    connectThroughToolBar();
    Project* p1 = projects->getProject("P1");
    writeDataSet(p1, "frun-1", "frun", {"g_testS16"});
    writeDataSet(projects->getProject("P2"), "p2run-1", "p2run", {"g_testFloat"});
    for (const QString& name : QStringList{"P1", "P2"})
        explorer()->createDataNodes(name, projects->getProject(name)->dataManager()->getAllData());
    const QString csv = path("bench.csv");
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("time(ms),g_testS16(rpm),current(A)\n0,1,2\n1,2,3\n2,3,4\n");
    }
    const TDataHandle bench = window->localAnalysisService()->loadData(csv, TLoadOptions());
    ASSERT_FALSE(bench.id.isEmpty());
    p1->addExternalDataEntry(bench.id, csv, QString());
    explorer()->refreshExternalDataNodes("P1");
    WaveformWidget* view = window->waveformWidget();
    const auto choose = [&](QStandardItem* node, const QString& entry) {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        driver.chooseMenu(entry);
        // The last run's samples are let go when asked.
        if (view->hasUnsavedData()) driver.answerBox(QMessageBox::Discard);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    };
    const auto dataNode = [&](const QString& project, const QString& id) {
        return explorer()->findDataItemById(explorer()->findProjectItem(project), id);
    };
    const auto benchNode = [&] {
        return targettest::childNamed(targettest::childNamed(explorer()->findProjectItem("P1"), "外部数据"),
                                      "bench.csv [csv]");
    };

    struct Case {
        const char* what;
        std::function<void()> show;   // through the tree
        QStringList shown;            // the legend then
        std::function<void()> remove; // through the tree
        bool legendOfTheProject;      // the live run draws exactly the project's variables
                                      // (a data set of the project keeps its own rows)
    };
    const QList<Case> cases = {
        {"the project's own data set", [&] { choose(dataNode("P1", "frun-1"), "加载"); }, {"g_testS16"}, [] {}, false},
        {"external data with another project's data set overlaid, then closed and deleted",
         [&] {
             choose(benchNode(), "加载到波形");
             choose(dataNode("P2", "p2run-1"), "叠加到对比");
         },
         {"[bench] current", "[bench] g_testS16", "[p2run] g_testFloat"},
         [&] {
             choose(benchNode(), "关闭数据");
             driver.chooseMenu("删除工程");
             driver.answerBox(QMessageBox::Yes);
             testsupport::rightClickNode(explorer(), explorer()->findProjectItem("P2"));
             ASSERT_TRUE(driver.idle());
             ASSERT_EQ(projects->getProject("P2"), nullptr);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        ASSERT_EQ(view->getChannelNames(), c.shown);
        c.remove();
        ASSERT_TRUE(testsupport::waitFor([&] { return !p1->isVarListHeldByLibrary(); }, 10000));
        toolBar("开始DAQ");
        ASSERT_TRUE(driver.idle());
        ASSERT_TRUE(testsupport::waitFor([&] { return projects->xcpMasterWrapper()->isDaqRunning(); }, 20000));
        ASSERT_TRUE(testsupport::waitFor([&] {
            const ChannelSamples* samples = view->channelSamples("g_testFloat");
            return samples && samples->size() >= 5;
        }, 20000));
        EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1") << "no data set is on show";
        if (c.legendOfTheProject) {
            EXPECT_EQ(view->getChannelNames(), (QStringList{"g_testFloat", "g_testS16"}));
        }
        toolBar("停止DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return !projects->xcpMasterWrapper()->isDaqRunning(); }, 10000));
    }
}

// A stored data set compared with one of another project, which is then
// deleted: the data set that stays is shown as it is alone, every channel of
// it drawn and listed in the table, and the title naming it, whether it is a
// data set of the current project (whose active Scope configuration measures
// only some of its channels) or of another.
TEST_F(ProjectLife, ADataSetLeftAloneByADeletedProjectIsShownWhole)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2", "P3", "P4"}));
    ProjectManager* projects = ProjectManager::instance();
    const QStringList measured{"g_testS16", "g_testFloat", "g_testU8"};
    const QStringList run1{"g_busVoltage", "g_testFloat", "g_testS16", "g_testS32", "g_testU16", "g_testU8"};
    const QStringList p2run{"g_busVoltage", "g_testFloat", "g_testIq15", "g_testS16", "g_testS32", "g_testU16",
                            "g_testU32", "g_testU8"};
    openElf(run1);
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration("P1", measured, {"#112233", "#445566", "#778899"}));
    writeDataSet(projects->getProject("P1"), "run1-1", "run1", run1);
    writeDataSet(projects->getProject("P2"), "p2run-1", "p2run", p2run);
    writeDataSet(projects->getProject("P3"), "p3run-1", "p3run", {"g_testS16"});
    writeDataSet(projects->getProject("P4"), "p4run-1", "p4run", {"g_testS16"});
    for (const QString& name : QStringList{"P1", "P2", "P3", "P4"})
        explorer()->createDataNodes(name, projects->getProject(name)->dataManager()->getAllData());
    MultiVarParamWindow* table = window->multiVarParamWindow();
    WaveformWidget* view = window->waveformWidget();
    const auto choose = [&](const QString& project, const QString& id, const QString& entry) {
        driver.chooseMenu(entry);
        testsupport::rightClickNode(explorer(), explorer()->findDataItemById(explorer()->findProjectItem(project), id));
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    };

    const struct {
        const char* project;
        const char* id;
        QStringList channels;
        const char* title;
        const char* deleted;
        const char* overlaid;
    } cases[] = {
        {"P1", "run1-1", run1, "KeltaStudio - P1 - run1", "P3", "p3run-1"},
        {"P2", "p2run-1", p2run, "KeltaStudio - P1 - p2run (P2)", "P4", "p4run-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        choose(c.project, c.id, "加载");
        const QString status = QStringLiteral("历史数据模式 | 波形数量: %1 | 总数据点: %2")
                                   .arg(c.channels.size())
                                   .arg(300 * c.channels.size());
        ASSERT_EQ(view->getChannelNames(), c.channels);
        ASSERT_TRUE(testsupport::waitFor([&] { return statusMessage() == status; })) << statusMessage().toStdString();
        ASSERT_EQ(window->windowTitle(), c.title);
        choose(c.deleted, c.overlaid, "叠加到对比");
        ASSERT_GT(view->getChannelNames().size(), c.channels.size()) << "compared";

        deleteFromTree(c.deleted);
        ASSERT_EQ(projects->getProject(c.deleted), nullptr);
        EXPECT_EQ(projects->currentProjectName(), "P1");
        EXPECT_EQ(view->getChannelNames(), c.channels) << "every channel of the data set is drawn";
        QStringList rows = table->variableOrder();
        rows.sort();
        EXPECT_EQ(rows, c.channels) << "and listed";
        EXPECT_TRUE(testsupport::waitFor([&] { return statusMessage() == status; })) << statusMessage().toStdString();
        EXPECT_EQ(window->windowTitle(), c.title) << "the title names what is shown";
    }
}

// A project shown for the first time after a project whose active Scope
// configuration measures some variables of the same names: the table lists
// this project's variables only, in colours of its own (not those of the
// other project's configuration), each with its curve in its colour, and its
// DAQ draws every one of them, with ruler readings in every row. A second
// visit shows the same.
TEST_F(ProjectLife, AProjectShownForTheFirstTimeDrawsEachOfItsVariables)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    const QStringList own{"g_busVoltage", "g_testFloat", "g_testS16", "g_testS32", "g_testU8"};
    openElf(own);
    ASSERT_NO_FATAL_FAILURE(activeScopeConfiguration("P1", {"g_testS16", "g_testFloat", "g_testU8"},
                                                     {"#112233", "#445566", "#778899"}));
    for (const QString& name : own) ASSERT_NO_FATAL_FAILURE(addToProject("P2", name));
    addSimulatorDevice();
    connectThroughToolBar();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    WaveformWidget* view = window->waveformWidget();
    // The first colours of the table's palette, as a table new to a project gives them.
    const QStringList palette{"#dc143c", "#0064c8", "#ff8c00", "#009632", "#800080"};
    const auto y1Text = [&](const QString& name) {
        QTableWidgetItem* cell = table->tableWidget()->item(table->findVariableRow(name), MultiVarParamWindow::ColY1);
        return cell ? cell->text() : QStringLiteral("<no cell>");
    };

    for (const char* visit : {"first visit", "second visit"}) {
        SCOPED_TRACE(visit);
        select("P2");
        EXPECT_EQ(table->variableOrder(), own);
        const QMap<QString, TPlotChannelStyle> styles = view->getChannelStyles();
        EXPECT_EQ(styles.keys(), own) << "each row with its curve";
        for (int i = 0; i < own.size(); ++i) {
            EXPECT_EQ(table->getVariableColor(own[i]).name(), palette[i]) << own[i].toStdString();
            EXPECT_EQ(styles.value(own[i]).color.name(), palette[i]) << own[i].toStdString();
        }

        runDaqUntilDrawn("g_testS32");
        for (const QString& name : own)
            EXPECT_TRUE(testsupport::waitFor([&] { return samplesOf(name) >= 5 && y1Text(name) != "--"; }, 20000))
                << name.toStdString() << " is not drawn: " << y1Text(name).toStdString();
        EXPECT_TRUE(statusMessage().startsWith("采集模式 | 波形数量: 5 |")) << statusMessage().toStdString();
        stopDaq();
        select("P1");
        ASSERT_EQ(table->variableOrder(), (QStringList{"g_testS16", "g_testFloat", "g_testU8"}));
    }
}

} // namespace
