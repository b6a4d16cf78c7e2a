// Projects that must not lose what they hold, in the real main window against
// the simulated target: a project made with the default folder comes back in
// a second window on the same workspace, and switching projects while DAQ
// runs, for every answer to the unsaved-data question, either changes nothing
// or stops the old project's DAQ first.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "recorder/RecorderWindow.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportSourceDataDialog.h"
#include "datadialogs/SaveDataDialog.h"
#include "foundation/ConfigBackup.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

using targettest::WindowOnTarget;

namespace {

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

int watchCountInFile(const QString& path) { return readJson(path).value("watchVariables").toArray().size(); }

class ProjectLife : public WindowOnTarget {
protected:
    // A new workspace "ws" under work/, through the window's command.
    void newWorkspace()
    {
        QDir().mkpath(path("work"));
        driver.onDialog<NewWorkspaceDialog>([this](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText("ws");
            dialog->dirEdit()->setText(path("work"));
            dialog->okButton()->click();
        });
        driver.answerBox(QMessageBox::Ok); // created
        window->onNewWorkspace();
        ASSERT_EQ(ProjectManager::instance()->currentWorkspacePath(), workspaceFile());
    }
    // A project through "新建工程", keeping the folder the dialog proposes.
    void newProject(const QString& name)
    {
        driver.onDialog<CreateDialog>([name](CreateDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->okButton()->click();
        });
        toolBar("新建工程");
        ASSERT_NE(ProjectManager::instance()->getProject(name), nullptr);
    }
    QString workspaceFile() const { return path("work/ws/ws.workspace"); }

    // The window closes; a new one opens on the same workspace and restores it.
    void restart()
    {
        closeProgram();
        reopen();
    }
    void closeProgram()
    {
        ASSERT_TRUE(window->close());
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
    }
    void reopen()
    {
        log.clear();
        openWindow(workspaceFile());
        window->loadWorkStateAsync();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
    }

    QString statusText(const char* objectName) const
    {
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(objectName));
        return label ? label->text().trimmed() : QStringLiteral("<no label>");
    }
};

// The project file lives where the project's writer puts it, and the
// workspace lists that place: the second window finds the project with its
// watch list and its active Recorder configuration in the recorder dock,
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
    // Its backup too: a file with a backup is put back from it.
    ASSERT_TRUE(QFile::remove(ConfigBackup::bakFilePath(pumpFile)));

    reopen();
    EXPECT_TRUE(log.contains("工程 Pump 加载失败: 工程文件不存在: " + pumpFile)) << log.lines.join("\n").toStdString();
    ASSERT_NE(ProjectManager::instance()->getProject("Pump"), nullptr);
    EXPECT_TRUE(ProjectManager::instance()->getProject("Pump")->isFileMissing());
    ProjectManager::instance()->saveWorkspace();
    // Closing tells what could not be written; the user leaves all the same.
    driver.answerBox(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|工作区未能完整保存：\n工程 Pump: 工程文件不存在，不会以空工程代替: " +
                                               pumpFile))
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
    openWindow();
    newWorkspace();
    newProject("P2");
    ProjectManager* projects = ProjectManager::instance();
    ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "P2"; }));
    const QStringList names{"g_testS16", "g_testFloat"};
    projects->setElfVariableOrder(elfPath, names);
    driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
        dialog->selectFile(elfPath);
        static_cast<QDialog*>(dialog)->accept();
    });
    toolBar("打开ELF");
    QStandardItem* elfItem = explorer()->findElfFileItem(elfPath);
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

} // namespace
