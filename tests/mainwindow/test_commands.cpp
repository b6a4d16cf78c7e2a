// The window's workspace and project commands, project switching, the
// recent lists and the DAQ guard, over a temporary workspace.
#include "MainWindowCommandSupport.h"
#include "acquisition/ProjectBinding.h"
#include "explorer/ResourceExplorer.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisclient/AnalysisServiceRouter.h"
#include "analysisclient/ServiceSupervisor.h"
#include "foundation/ConfigManager.h"
#include "project/Project.h"
#include "project/Workspace.h"
#include "watch/WatchWindow.h"
#include "workstate/WorkStateManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>

using commandtest::CommandTest;
using testsupport::ModalDriver;

namespace {

// Returns the path it was given, so a test can create a workspace file and name it in one
// expression. The project list is empty, and the file is closed when the function returns, so the
// content is on disk before a caller uses the path.
QString writeWorkspace(const QString& path)
{
    // QFile::open makes no missing folders, so the parent comes first. mkpath also succeeds on an
    // existing folder, which lets several files share one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"version": "1.0", "name": "other", "projects": []})");
    return path;
}

// The switch hands the path on as one argument, in the mode the program
// runs in, and quits only once the new instance started.
TEST_F(CommandTest, WorkspaceSwitchStartsTheProgramOnTheTargetInItsModeAndQuits)
{
    // The folder name holds a space and non-ASCII characters, so a path that got split or
    // re-encoded on its way to the new process would not equal the target.
    const QString target = writeWorkspace(temp.root() + "/其他 工作区/other.workspace");
    struct Row {
        bool autoMode;
        bool startSucceeds;
    };
    // The rows are: normal mode started, automatic mode started, normal mode with a failing start.
    // Only the last one expects an error box.
    for (const Row row : {Row{false, true}, Row{true, true}, Row{false, false}}) {
        SCOPED_TRACE(QString("auto %1, started %2").arg(row.autoMode).arg(row.startSucceeds).toStdString());
        open(row.autoMode);
        // Cleared after the window is open, so the counts below belong to the switch alone.
        started.clear();
        quits = 0;
        startSucceeds = row.startSucceeds;
        // The answer has to be queued before the call: the box is modal and would hold the switch
        // until somebody closed it.
        if (!row.startSucceeds) driver.answerBox(QMessageBox::Ok);
        window->switchWorkspaceViaRestart(target);
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(started[0].program, QCoreApplication::applicationFilePath());
        // The normal rows expect exactly "--workspace" and the path; the automatic row expects
        // "--auto" as a third argument after them.
        QStringList expected{"--workspace", target};
        if (row.autoMode) expected << "--auto";
        EXPECT_EQ(started[0].arguments, expected);
        EXPECT_EQ(quits, row.startSucceeds ? 1 : 0);
        // Checked in each row, the failed start included: the target is stored as the current
        // workspace and stands first in the recent list.
        EXPECT_EQ(ConfigManager::instance()->loadCurrentWorkspacePath(), target);
        EXPECT_EQ(ConfigManager::instance()->loadRecentWorkspaces().value(0), target);
        if (!row.startSucceeds) {
            EXPECT_EQ(driver.shown.last(), "错误|无法启动新进程来打开工作区: " + target);
        }
    }
    // The open workspace itself, and a missing file: nothing starts.
    started.clear();
    window->switchWorkspaceViaRestart(ProjectManager::instance()->currentWorkspacePath());
    // Queued only now, because the call above has to return with a log line and no box; this
    // answer is for the missing file.
    driver.answerBox(QMessageBox::Ok);
    window->switchWorkspaceViaRestart(temp.root() + "/missing.workspace");
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(log.contains("[MainWindow] Already in the target workspace, skip restart"));
    EXPECT_EQ(driver.shown.last(), "错误|工作区文件不存在: " + temp.root() + "/missing.workspace");
}

// A switch whose save failed asks first, as closing does: No keeps this
// instance in its workspace (nothing started, the settings as they were),
// Yes switches. From the recent-workspaces entry and from "打开工作区", for a
// project that cannot be written and for a work-state file that cannot be.
TEST_F(CommandTest, AWorkspaceSwitchWhoseSaveFailedAsksFirst)
{
    const QString target = writeWorkspace(temp.root() + "/other/other.workspace");
    open();
    ConfigManager* config = ConfigManager::instance();
    // Kept so that each case can put the setting back: after a Yes the stored path is the target.
    const QString current = ProjectManager::instance()->currentWorkspacePath();
    const QString projectFolder = temp.project()->projectDir();
    const QString workStateFile = WorkStateManager::instance()->getWorkStateFilePath();
    enum class Blocked { Project, WorkState };
    enum class Route { RecentEntry, OpenDialog };
    // Four of the eight combinations, chosen so that each kind of blocked file meets both routes
    // and both answers. For the project only the start of the reason is compared, since the rest
    // of that line is not fixed here.
    struct Case {
        const char* what;
        Blocked blocked;
        Route route;
        QMessageBox::StandardButton answer;
        QString reason; // the first line of the reasons
    } const cases[] = {
        {"project, recent entry, stay", Blocked::Project, Route::RecentEntry, QMessageBox::No, "工程 P1: "},
        {"project, open dialog, go", Blocked::Project, Route::OpenDialog, QMessageBox::Yes, "工程 P1: "},
        {"work state, recent entry, go", Blocked::WorkState, Route::RecentEntry, QMessageBox::Yes,
         "工作状态文件无法写入: " + workStateFile},
        {"work state, open dialog, stay", Blocked::WorkState, Route::OpenDialog, QMessageBox::No,
         "工作状态文件无法写入: " + workStateFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        started.clear();
        quits = 0;
        config->saveCurrentWorkspacePath(current);
        // With the target as the single recent entry, entries[0] below is sure to be it once the
        // menu is rebuilt from the settings.
        config->saveRecentWorkspaces({target});
        window->updateRecentWorkspacesMenu();
        // A file where the project's folder was, or a folder where the
        // work-state file must go: nothing can be written there.
        if (c.blocked == Blocked::Project) {
            ASSERT_TRUE(QDir().rename(projectFolder, projectFolder + ".moved"));
            // Opening for writing creates an empty file under the folder's name, so every path
            // inside the project folder now leads through a plain file. The QFile closes at the
            // end of this block, before the cleanup removes it.
            QFile blocker(projectFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        } else {
            // An existing file of that name would make mkpath fail, so it goes first. The result
            // is not checked because there may be no file yet.
            QFile::remove(workStateFile);
            ASSERT_TRUE(QDir().mkpath(workStateFile));
        }
        if (c.route == Route::OpenDialog) {
            // The handler is set up before the menu entry is triggered, since the dialog blocks
            // its caller. The cast is needed because QFileDialog declares accept() protected while
            // QDialog has it public; the call is virtual, so the file dialog's own version still
            // runs.
            driver.onDialog<QFileDialog>([&target](QFileDialog* dialog) {
                dialog->selectFile(target);
                static_cast<QDialog*>(dialog)->accept();
            });
            // The workspace's own changes are not the question here.
            if (!ProjectManager::instance()->currentWorkspace()->isSaved()) driver.answerBox(QMessageBox::Discard);
        }
        // Queued after the possible Discard above, because the question about the failed save
        // comes last; driver.shown.last() below relies on that order.
        driver.answerBox(c.answer);
        if (c.route == Route::RecentEntry) {
            const QList<QAction*> entries = window->recentWorkspacesMenu()->actions();
            ASSERT_FALSE(entries.isEmpty());
            ASSERT_EQ(entries[0]->data().toString(), target);
            entries[0]->trigger();
        } else {
            ASSERT_NE(commandtest::menuEntry(window.get(), "文件(&F)", "打开工作区(&O)"), nullptr);
            commandtest::menuEntry(window.get(), "文件(&F)", "打开工作区(&O)")->trigger();
        }
        // Polled rather than checked once, so that a question opening after trigger() has returned
        // is still met.
        ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); })) << "no question";
        const QString box = driver.shown.last();
        EXPECT_TRUE(box.startsWith("保存失败|工作区未能完整保存：\n" + c.reason)) << box.toStdString();
        EXPECT_TRUE(box.endsWith("\n\n仍要切换工作区吗？")) << box.toStdString();
        // Yes expects one start, one quit and the target stored; No expects no start, no quit and
        // the stored path unchanged.
        const bool goes = c.answer == QMessageBox::Yes;
        EXPECT_EQ(started.size(), goes ? 1 : 0);
        EXPECT_EQ(quits, goes ? 1 : 0);
        EXPECT_EQ(config->loadCurrentWorkspacePath(), goes ? target : current);
        // Each blockade is lifted before the next case, or the work-state cases could find the
        // project's reason first in the box. The blocking file has to go before the rename, as it
        // occupies the folder's name.
        if (c.blocked == Blocked::Project) {
            ASSERT_TRUE(QFile::remove(projectFolder));
            ASSERT_TRUE(QDir().rename(projectFolder + ".moved", projectFolder));
        } else {
            // rmdir removes only an empty folder, so this also shows that nothing was written into
            // it.
            ASSERT_TRUE(QDir().rmdir(workStateFile));
        }
    }
    // Nothing blocked: the switch goes without a question.
    started.clear();
    window->switchWorkspaceViaRestart(target);
    EXPECT_EQ(started.size(), 1);
}

// Opens a folder twice through the file dialog: three workspace files must lead to a choice by
// name, a single one must be taken directly.
TEST_F(CommandTest, AFolderOfSeveralWorkspacesAsksWhichOneInNameOrder)
{
    const QString folder = temp.root() + "/many";
    // Written in the order zeta, alpha, mid, so a sorted offer cannot simply be the order of
    // creation.
    for (const char* name : {"zeta", "alpha", "mid"}) writeWorkspace(folder + "/" + name + ".workspace");
    writeWorkspace(temp.root() + "/one/only.workspace");
    open();
    QStringList offered;
    for (const QString& chosen : {folder, temp.root() + "/one"}) {
        driver.onDialog<QFileDialog>([chosen](QFileDialog* dialog) {
            dialog->selectFile(chosen);
            // Accepting a folder would open it in the dialog: its choice is final here.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        if (chosen == folder) {
            // Expected for the folder of three only; for the folder with one file no answer is
            // prepared, so a choice dialog there would be an unexpected window. The pick is "mid",
            // which is neither the first nor the last name offered.
            driver.onDialog<QInputDialog>([&offered](QInputDialog* dialog) {
                offered = dialog->comboBoxItems();
                dialog->setTextValue("mid.workspace");
                dialog->accept();
            });
        }
        // The open workspace has changes the first time: they are not saved
        // for the switch (which then saves the work state, the workspace too).
        if (chosen == folder) driver.answerBox(QMessageBox::Discard);
        window->onOpenWorkspace();
    }
    EXPECT_EQ(offered, (QStringList{"alpha.workspace", "mid.workspace", "zeta.workspace"}));
    ASSERT_EQ(started.size(), 2);
    // Argument 0 is "--workspace", so the path is argument 1.
    EXPECT_EQ(started[0].arguments.value(1), folder + "/mid.workspace");
    EXPECT_EQ(started[1].arguments.value(1), temp.root() + "/one/only.workspace") << "one file: no question";
}

// In automatic mode "save as" picks the name itself, and the saved copy becomes the current
// workspace. The second call therefore starts from a path that already has the suffix and must
// keep it.
TEST_F(CommandTest, AutomaticSaveAsNamesTheBackupOnce)
{
    open(true);
    const QString original = ProjectManager::instance()->currentWorkspacePath();
    // The suffix is added to the whole name: x.workspace becomes x.workspace.bak.workspace.
    const QString backup = original + ".bak.workspace";
    window->onSaveWorkspaceAs();
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), backup);
    EXPECT_TRUE(QFileInfo::exists(backup));
    window->onSaveWorkspaceAs();
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), backup) << "no second suffix";
    EXPECT_FALSE(QFileInfo::exists(backup + ".bak.workspace"));
    EXPECT_EQ(ConfigManager::instance()->loadCurrentWorkspacePath(), backup);
}

// "Save project" reports success only after the project file was written.
TEST_F(CommandTest, SaveProjectReportsSuccessOnlyAfterTheProjectWasWritten)
{
    open();
    window->onSaveProject();
    EXPECT_TRUE(log.contains("工程保存成功"));
    EXPECT_TRUE(driver.shown.isEmpty());

    // The success message of the first save is still in the log and would fail the check for its
    // absence below.
    log.clear();
    const QString folder = temp.project()->projectDir();
    ASSERT_TRUE(QDir().rename(folder, folder + ".moved"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Closed here so that the file can be removed further down also where an open file cannot be
    // deleted.
    blocker.close();
    driver.answerBox(QMessageBox::Ok);
    window->onSaveProject();
    // The folder is put back before the checks, because a failing ASSERT leaves the test at once
    // and would skip the restoring.
    QFile::remove(folder);
    QDir().rename(folder + ".moved", folder);
    EXPECT_FALSE(log.contains("工程保存成功"));
    EXPECT_TRUE(log.contains("[ERROR] 工程保存失败："));
    ASSERT_EQ(driver.shown.size(), 1);
    EXPECT_TRUE(driver.shown[0].startsWith("保存工程|工程保存失败：")) << driver.shown[0].toStdString();
}

// The watch list belongs to a project: leaving P1 stores its list in P1, P2 shows its own empty
// one, and coming back fills the window again from P1.
TEST_F(CommandTest, SwitchingProjectsBringsTheViewsAlongAndTheTitleFollows)
{
    temp.addProject("P2");
    open();
    ASSERT_EQ(selector()->count(), 2);
    EXPECT_EQ(selector()->currentText(), "P1");
    window->watchWindow()->addVariable("g_speed", "0x20000010", "float");
    // Changing the selector is what switches the project; the checks that follow need no waiting
    // because the switch is done when the call returns.
    selector()->setCurrentText("P2");
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    ASSERT_EQ(temp.project()->watchVariables().size(), 1) << "the list stayed with the project it belongs to";
    EXPECT_EQ(window->watchWindow()->variableCount(), 0);
    EXPECT_EQ(window->watchWindow()->projectName(), "P2");
    EXPECT_EQ(window->resourceExplorer()->selectedProject(), "P2");
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P2");
    selector()->setCurrentText("P1");
    EXPECT_EQ(window->watchWindow()->variableCount(), 1);
    // The selector keeps its choice through a refill.
    window->updateProjectComboBox();
    EXPECT_EQ(selector()->currentText(), "P1");
}

// The refill of the selector that falls due 200 ms after a workspace opened
// waits for the answer to a switch's unsaved-data question: one question,
// and it can be answered.
TEST_F(CommandTest, ASelectorRefillDuringTheUnsavedDataQuestionWaitsForTheAnswer)
{
    temp.addProject("P2");
    open();
    // Twenty live samples that were not saved; without them the switch would have nothing to ask.
    storedtest::feedLive(*window->waveformWidget(), "P1", {"live"}, 20, 0.0, 1.0, [](int, int i) { return i; });
    ASSERT_TRUE(window->waveformWidget()->hasUnsavedData());
    // A plain prepared answer would close the box at once. This handler keeps it open while the
    // refill falls due, and adds the text to driver.shown itself so that the count at the end
    // includes it.
    driver.expect([&](QWidget* box) {
        driver.shown << static_cast<QMessageBox*>(box)->text();
        // The refill falls due while the question is open (as the timer
        // started by an opened workspace runs it).
        QTimer::singleShot(0, window.get(), &MainWindow::updateProjectComboBox);
        // Waiting here runs the event loop inside the open question, which lets the zero-delay
        // timer fire. The log line shows that the refill was put off instead of changing the
        // selector under the question.
        EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("工程列表稍后刷新"); }, 5000));
        static_cast<QMessageBox*>(box)->button(QMessageBox::Discard)->click();
    });
    selector()->setCurrentText("P2");
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    // The deferred refill runs afterwards and keeps P2.
    ASSERT_TRUE(testsupport::waitFor([&] { return selector()->count() == 2 && selector()->currentText() == "P2"; }));
    EXPECT_EQ(driver.shown.size(), 1) << "asked once";
}

TEST_F(CommandTest, CancellingTheQuestionKeepsTheProjectAndTheSelector)
{
    temp.addProject("P2");
    open();
    storedtest::feedLive(*window->waveformWidget(), "P1", {"live"}, 20, 0.0, 1.0, [](int, int i) { return i; });
    // Attached before the switch, so it counts the change to P2. Going back to P1 after Cancel
    // must not emit again: a second signal would look like another choice of project.
    QSignalSpy selections(selector(), &QComboBox::currentTextChanged);
    driver.answerBox(QMessageBox::Cancel);
    selector()->setCurrentText("P2");
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "P1");
    EXPECT_EQ(selector()->currentText(), "P1");
    EXPECT_EQ(selections.count(), 1) << "no second selection event";
    EXPECT_TRUE(window->waveformWidget()->hasUnsavedData());
}

TEST_F(CommandTest, RecentListsOfferTheirEntriesAndForgetAMissingProject)
{
    open();
    ConfigManager* config = ConfigManager::instance();
    // An empty list still gives one entry, a disabled placeholder, so the menu is never blank
    // here.
    config->saveRecentProjects({});
    window->updateRecentProjectsMenu();
    ASSERT_EQ(window->recentProjectsMenu()->actions().size(), 1);
    EXPECT_FALSE(window->recentProjectsMenu()->actions()[0]->isEnabled());
    EXPECT_EQ(window->recentProjectsMenu()->actions()[0]->text(), "无最近打开的工程");

    const QString missing = temp.root() + "/gone/motor.test.project";
    // The missing file is listed twice on purpose: the menu shows both, and choosing one must drop
    // both from the settings.
    config->saveRecentProjects({missing, temp.project()->projectFilePath(), missing});
    window->updateRecentProjectsMenu();
    const QList<QAction*> entries = window->recentProjectsMenu()->actions();
    ASSERT_EQ(entries.size(), 5) << "three entries, a separator and the clear entry";
    // The label is the file name without ".test.project", followed by the folder in brackets.
    EXPECT_EQ(entries[0]->text(), QString("motor (%1/gone)").arg(temp.root()));
    EXPECT_EQ(entries[0]->data().toString(), missing);
    EXPECT_EQ(entries[4]->text(), "清空最近打开列表");

    driver.answerBox(QMessageBox::Ok);
    entries[0]->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    EXPECT_EQ(driver.shown.value(0), "打开工程失败|工程文件不存在或已被移动/删除");
    // One remaining project, the separator and the clear entry make three.
    ASSERT_TRUE(testsupport::waitFor([&] { return window->recentProjectsMenu()->actions().size() == 3; }));
    EXPECT_EQ(config->loadRecentProjects(), QStringList{temp.project()->projectFilePath()});
    // The clear entry is the last one; after it only the placeholder is left, hence a size of one.
    window->recentProjectsMenu()->actions().last()->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->recentProjectsMenu()->actions().size() == 1; }));
    EXPECT_TRUE(config->loadRecentProjects().isEmpty());
}

TEST_F(CommandTest, DaqWithoutAnActiveScopeConfigurationIsRefused)
{
    open();
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ASSERT_NE(configs, nullptr);
    // Scope mode is selected while no Scope configuration is active, which is the state the start
    // must refuse.
    ASSERT_TRUE(configs->setCurrentMode(AcquisitionMode::Scope));
    for (const bool autoMode : {false, true}) {
        open(autoMode);
        log.clear();
        // Only the normal mode shows a box. Automatic mode has to refuse through the log alone, so
        // no answer is queued for it.
        if (!autoMode) driver.answerBox(QMessageBox::Ok);
        window->onStartDaq();
        EXPECT_TRUE(log.contains("[DAQ] 工程 'P1' 未激活Scope配置，无法启动DAQ。"));
        EXPECT_FALSE(log.contains("start daq of project")) << "nothing started";
        EXPECT_FALSE(window->waveformWidget()->isAcquiring());
    }
    // The part before the bar is the title of the box from the normal-mode round.
    EXPECT_EQ(driver.shown.value(0).section('|', 0, 0), "无法启动DAQ");
    // An empty selector means no project is chosen. The window is still the automatic one of the
    // last round, so only the log is checked.
    selector()->clear();
    window->onRestartDaq();
    EXPECT_TRUE(log.contains("请先选择一个工程"));
}

} // namespace

// The window holds the in-process analysis service with the adaptation
// plug-in registered, and the router over it and the supervisor of the
// service program, which may reach the workspace's and projects' folders;
// the program's trouble shows in the status bar and the log.
TEST_F(CommandTest, TheWindowHoldsTheAnalysisServicesAndShowsTheServiceProgramsTrouble)
{
    open();
    ASSERT_NE(window->localAnalysisService(), nullptr);
    ASSERT_NE(window->analysisRouter(), nullptr);
    ASSERT_NE(window->serviceSupervisor(), nullptr);
    EXPECT_EQ(window->localAnalysisService()->pluginCount(), 1);
    EXPECT_TRUE(log.contains("[MainWindow] KeAdapt plugin registered successfully (algoId="));
    EXPECT_FALSE(window->serviceSupervisor()->isRunning()) << "started only when first needed";

    const QString workspaceFolder = QFileInfo(ProjectManager::instance()->currentWorkspacePath()).absolutePath();
    EXPECT_TRUE(window->serviceSupervisor()->dataFolders().contains(workspaceFolder));
    // Added while the window is already open: the supervisor's folders must take in a later
    // project without a restart.
    Project* second = temp.addProject("P2");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(window->serviceSupervisor()->dataFolders().contains(QDir(second->projectDir()).absolutePath()));

    struct Row {
        // A pointer to the signal lets one loop emit either of them by hand, so no service program
        // has to run or crash.
        void (ServiceSupervisor::*signal)(const QString&);
        QString shown;
    };
    const Row rows[] = {{&ServiceSupervisor::serviceRestarted, "分析服务已重启：崩溃"},
                        {&ServiceSupervisor::serviceFailed, "分析服务不可用：崩溃"}};
    for (const Row& row : rows) {
        (window->serviceSupervisor()->*row.signal)(QStringLiteral("崩溃"));
        EXPECT_EQ(window->statusBar()->currentMessage(), row.shown);
        EXPECT_TRUE(log.contains("[Router] " + row.shown)) << row.shown.toStdString();
    }
}
