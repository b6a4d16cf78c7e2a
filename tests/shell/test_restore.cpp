// The restore chain after start-up, the welcome dialog's choices and closing.
#include "MainWindowTestSupport.h"
#include "explorer/ResourceExplorer.h"
#include "output/OutputWindow.h"
#include "project/Project.h"
#include "watch/WatchWindow.h"
#include "project/Workspace.h"
#include "startup/NewWorkspaceDialog.h"
#include "startup/WelcomeDialog.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>

namespace {

using shelltest::MainWindowTest;

// The tests wait for this line as the end of a restore that opened a workspace. Its absence is
// checked in the run without one.
const QString kChainEnd = QStringLiteral("✓ 视图及项目数据加载完成");

// A start without a workspace stops at this line and has not logged kChainEnd by then, so the two
// kinds of start need different lines to wait for.
const QString kNoWorkspace = QStringLiteral("无工作区，跳过会话状态恢复");

// Gives an empty array when the file cannot be opened. Parsed as JSON, that becomes an empty
// object, so a missing project file shows up as a wrong project name and not as a crash.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window in automatic mode without a workspace, up to the end of its restore.
bool startedWithoutWorkspace(MainWindow& window, const shelltest::LogCapture& log)
{
    // The call just starts the restore; the steps run later from the event loop, which is why the
    // result is polled. Callers create the log capture before the window so that it is listening
    // from the first line.
    window.loadWorkStateAsync();
    return testsupport::waitFor([&] { return log.contains(kNoWorkspace); });
}

// A start without a workspace that ends as the program does: the next
// start is a new program, which knows none of its projects.
void startAndEndWithoutWorkspace()
{
    {
        // The inner block destroys the window before the project manager goes away below. The
        // capture is declared first and so outlives the window.
        shelltest::LogCapture log;
        MainWindow window(true, QString());
        // A failed ASSERT leaves this helper but not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(startedWithoutWorkspace(window, log));
    }
    // Deleting the manager drops the projects it held in memory, so whatever the next window finds
    // must come from disk or from the settings. This has to follow the window's destruction.
    ProjectManager::instance()->closeWorkspace();
    delete ProjectManager::instance();
}

// The path is built from the working directory at the time of the call. Two calls agree only while
// that directory stays the same.
QString defaultProjectFile() { return QDir::current().filePath(QStringLiteral("projects/默认工程/默认工程.project")); }

// Adds nothing to the base fixture; the separate class gives these tests their own suite name.
class RestoreTest : public MainWindowTest {};

// Two different workspaces are on offer, one as the argument and one in the settings. The argument
// must win and must then replace the saved path.
TEST_F(RestoreTest, CommandLineWorkspaceIsOpenedAfterTheWindowIsShown)
{
    const QString path = makeWorkspace(QStringLiteral("cli"));
    const QString saved = makeWorkspace(QStringLiteral("saved"));
    ConfigManager::instance()->saveCurrentWorkspacePath(saved);
    shelltest::LogCapture log;
    MainWindow window(false, path);
    window.show();
    window.loadWorkStateAsync();
    // No events are processed between the call and this check, so a workspace open here could only
    // have been opened inside the call itself.
    EXPECT_FALSE(ProjectManager::instance()->isWorkspaceOpen()) << "nothing is restored inside the call";
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(kChainEnd); }));

    // Positions in the captured log prove the order of the steps. A line that is not found gives a
    // negative index, so requiring the first to be at least 0 and each later one to be greater
    // also proves that all three were logged.
    const int fromCommandLine = log.indexOf(QStringLiteral("从命令行参数加载工作区: ") + path);
    const int loaded = log.indexOf(QStringLiteral("工作区加载成功: ") + path);
    const int session = log.indexOf(QStringLiteral("步骤3/3: 正在恢复会话状态..."));
    EXPECT_GE(fromCommandLine, 0);
    EXPECT_GT(loaded, fromCommandLine);
    EXPECT_GT(session, loaded);
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), path);
    // The setting held the other workspace when the window was made, so equality here means that
    // the restore overwrote it.
    EXPECT_EQ(ConfigManager::instance()->loadCurrentWorkspacePath(), path) << "the opened workspace is current";
    // value(0) on an empty list gives an empty string, so a missing entry fails the comparison and
    // is no out-of-range access.
    EXPECT_EQ(ConfigManager::instance()->loadRecentWorkspaces().value(0), path);
}

// An argument that names no existing file is treated like no argument: the saved workspace is
// loaded and the command-line line is not logged.
TEST_F(RestoreTest, MissingCommandLinePathFallsBackToTheSavedWorkspaceSilently)
{
    const QString saved = makeWorkspace(QStringLiteral("saved"));
    ConfigManager::instance()->saveCurrentWorkspacePath(saved);
    shelltest::LogCapture log;
    // filePath only joins the names and creates nothing, so the window receives a non-empty path
    // without a file behind it.
    MainWindow window(false, m_dir.filePath(QStringLiteral("missing.workspace")));
    window.loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(kChainEnd); }));
    EXPECT_FALSE(log.contains(QStringLiteral("从命令行参数加载工作区")));
    EXPECT_TRUE(log.contains(QStringLiteral("工作区加载成功: ") + saved));
}

TEST_F(RestoreTest, AutomaticModeWithoutWorkspaceSkipsTheWelcomeDialog)
{
    shelltest::LogCapture log;
    // The watch rejects the dialog should it appear, so a regression fails the check on the flag
    // below and does not leave the test stuck in a modal loop.
    auto welcome = shelltest::onNextModal<WelcomeDialog>([](WelcomeDialog* dialog) { dialog->reject(); });
    MainWindow window(true, QString());
    ASSERT_TRUE(startedWithoutWorkspace(window, log));
    EXPECT_TRUE(log.contains(QStringLiteral("自动模式：跳过欢迎对话框")));
    EXPECT_FALSE(*welcome);
    // The wait ended on kNoWorkspace, and up to that point the end line of a workspace restore
    // must not have been written.
    EXPECT_FALSE(log.contains(kChainEnd));
}

// Without a workspace the window works in its default project. The one an
// earlier start left, with what the user put in it, is opened again: never
// replaced by an empty project, and nothing is asked.
TEST_F(RestoreTest, TheDefaultProjectAnEarlierStartLeftIsOpenedAgain)
{
    // The same path is used to edit the file between the two starts and to check afterwards that
    // the project still lives there.
    const QString file = defaultProjectFile();
    ASSERT_NO_FATAL_FAILURE(startAndEndWithoutWorkspace());
    // The user's work in it: a watch row.
    QJsonObject json = QJsonDocument::fromJson(fileBytes(file)).object();
    // Proves that the first start wrote the default project before its file is edited. An
    // unreadable or missing file yields an empty name and stops the test here, with the path in
    // the message.
    ASSERT_EQ(json.value("name").toString(), QStringLiteral("默认工程")) << file.toStdString();
    // insert replaces a value already stored under the key, so the file ends up with exactly one
    // watch row whatever list it held before.
    json.insert("watchVariables",
                QJsonArray{QJsonObject{{"symbolName", "g_kept"}, {"path", "g_kept"}, {"type", "float"}, {"address", "0x20000010"}}});
    QFile edited(file);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edited.write(QJsonDocument(json).toJson());
    // Closing flushes the text to disk; the window created below reads the file by its path and
    // must find the complete JSON.
    edited.close();

    shelltest::LogCapture log;
    // Set up before the window so that a question during the restore would be answered and
    // recorded. Without it an unexpected box would block the test.
    const std::shared_ptr<shelltest::BoxSeen> box = shelltest::answerNextBox();
    MainWindow window(true, QString());
    ASSERT_TRUE(startedWithoutWorkspace(window, log));
    Project* project = ProjectManager::instance()->getProject(QStringLiteral("默认工程"));
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->watchVariables().size(), 1);
    EXPECT_EQ(project->watchVariables().first().value("symbolName").toString(), "g_kept");
    // The same file must be in use. A project of the same name opened or created elsewhere would
    // pass the lookup by name but fail here.
    EXPECT_EQ(project->projectFilePath(), file);
    EXPECT_TRUE(fileBytes(file).contains("g_kept")) << "the file was replaced";
    EXPECT_FALSE(box->seen) << box->text.toStdString();
}

// Watch rows shown for the session only (导入数据's "将缺失变量临时添加到
// Watch窗口" option) are the default project's only rows: after the program
// ends, neither its file nor the settings' copy of the project holds them,
// and the next start shows none (the project's own empty list stands).
TEST_F(RestoreTest, RowsShownForTheSessionOnlyNeverComeBackThroughTheSettingsCopy)
{
    const QString file = defaultProjectFile();
    {
        shelltest::LogCapture log;
        MainWindow window(true, QString());
        ASSERT_TRUE(startedWithoutWorkspace(window, log));
        // The row goes into the watch window as a temporary one, in contrast to addVariable, whose
        // row the closing test finds in the project afterwards.
        window.watchWindow()->addTemporaryVariable(QStringLiteral("g_session"), QStringLiteral("0x20000010"),
                                                   QStringLiteral("float"));
        // Without this guard the later checks for absence would also pass if the row had not been
        // shown at all.
        ASSERT_EQ(window.watchWindow()->variableCount(), 1);
        // Closing saves the work state, so this is the moment at which the session's row could
        // leak into the project file or the settings.
        ASSERT_TRUE(window.close());
    }
    ProjectManager::instance()->closeWorkspace();
    delete ProjectManager::instance();
    EXPECT_FALSE(fileBytes(file).contains("g_session"));
    // Records that the loop met the default project. With an empty list, or one without that
    // project, the loop would check nothing and the test would pass for the wrong reason.
    bool listed = false;
    for (const QVariant& entry : ConfigManager::instance()->loadProjects()) {
        if (entry.toMap().value(QStringLiteral("name")).toString() != QStringLiteral("默认工程")) continue;
        listed = true;
        EXPECT_TRUE(entry.toMap().value(QStringLiteral("watchVariables")).toList().isEmpty())
            << "the settings' copy holds the session's rows";
    }
    ASSERT_TRUE(listed) << "the settings no longer list the project";

    // Had the copy kept them, the empty list in the file must still stand.
    QVariantList entries = ConfigManager::instance()->loadProjects();
    // toMap returns a copy, so the row is put into the copy and the copy assigned back to the
    // entry. The changed list reaches the settings with saveProjects below.
    for (QVariant& entry : entries) {
        QVariantMap map = entry.toMap();
        map.insert(QStringLiteral("watchVariables"),
                   QVariantList{QVariantMap{{"symbolName", "g_session"}, {"path", "g_session"}, {"type", "float"}}});
        entry = map;
    }
    ConfigManager::instance()->saveProjects(entries);

    shelltest::LogCapture log;
    MainWindow window(true, QString());
    ASSERT_TRUE(startedWithoutWorkspace(window, log));
    Project* project = ProjectManager::instance()->getProject(QStringLiteral("默认工程"));
    ASSERT_NE(project, nullptr);
    // The settings now offer g_session and the project file offers an empty list. An empty result
    // shows that the file wins, and that an empty list counts as a value and not as a missing one.
    EXPECT_TRUE(project->watchVariables().isEmpty());
    EXPECT_EQ(window.watchWindow()->variableCount(), 0);
    EXPECT_FALSE(fileBytes(file).contains("g_session"));
}

// The same when the settings no longer list it (other settings, a new user
// account on the same folder): the default project's file is opened.
TEST_F(RestoreTest, TheDefaultProjectsFileIsOpenedWhenTheSettingsForgotIt)
{
    const QString file = defaultProjectFile();
    ASSERT_NO_FATAL_FAILURE(startAndEndWithoutWorkspace());
    ASSERT_TRUE(QFileInfo::exists(file));
    // Cleared after the first start has ended and its manager is gone, so the file on disk is the
    // trace left for the next start to find.
    shelltest::clearSettings();

    shelltest::LogCapture log;
    const std::shared_ptr<shelltest::BoxSeen> box = shelltest::answerNextBox();
    MainWindow window(true, QString());
    ASSERT_TRUE(startedWithoutWorkspace(window, log));
    EXPECT_TRUE(log.contains(QStringLiteral("默认工程已打开: ") + file));
    EXPECT_NE(ProjectManager::instance()->getProject(QStringLiteral("默认工程")), nullptr);
    EXPECT_FALSE(box->seen) << box->text.toStdString();
}

TEST_F(RestoreTest, WelcomeDialogReportsAVanishedRecentWorkspaceAndOpensAnother)
{
    const QString vanishing = makeWorkspace(QStringLiteral("vanishing"));
    const QString kept = makeWorkspace(QStringLiteral("kept"));
    // The order fixes the rows used below: the vanishing workspace is item 0 and the kept one is
    // item 1.
    ConfigManager::instance()->saveRecentWorkspaces({vanishing, kept});
    shelltest::LogCapture log;
    // Both are filled inside the first dialog's callback but read after the restore, so they are
    // declared outside it and captured by reference.
    std::shared_ptr<shelltest::BoxSeen> warning;
    std::shared_ptr<bool> secondRound;
    auto firstRound = shelltest::onNextModal<WelcomeDialog>([&](WelcomeDialog* dialog) {
        ASSERT_EQ(dialog->recentList()->count(), 2);
        // Removed only now that the list is filled. A file missing earlier would have been left
        // out of the list, and there would be no entry to double-click.
        QFile::remove(vanishing);
        // Both watches must be in place before the double-click below, because that is what leads
        // to the error box and to the second showing of the dialog.
        warning = shelltest::answerNextBox();
        secondRound = shelltest::onNextModal<WelcomeDialog>([](WelcomeDialog* again) {
            // The test counts on the second showing keeping the rows where they were, with the
            // kept workspace still at position 1 although the file of row 0 is gone.
            emit again->recentList()->itemDoubleClicked(again->recentList()->item(1));
        });
        emit dialog->recentList()->itemDoubleClicked(dialog->recentList()->item(0));
    });
    MainWindow window(false, QString());
    window.show();
    window.loadWorkStateAsync();
    // The end line comes after two rounds of the dialog and one box, so this wait is given an
    // explicit limit of 15000.
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(kChainEnd); }, 15000));
    EXPECT_TRUE(*firstRound);
    // The pointer stays null if the first callback did not get that far. secondRound is assigned
    // right after it in the same callback, so it can be dereferenced once this passes.
    ASSERT_TRUE(warning && warning->seen);
    EXPECT_EQ(warning->title, QStringLiteral("错误"));
    EXPECT_EQ(warning->text, QStringLiteral("工作区文件不存在: ") + vanishing);
    EXPECT_TRUE(*secondRound);
    EXPECT_TRUE(log.contains(QStringLiteral("[MainWindow] 显示欢迎对话框")));
    EXPECT_TRUE(log.contains(QStringLiteral("工作区打开成功: ") + kept));
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), kept);
}

TEST_F(RestoreTest, WelcomeNewWorkspaceCreatesItWithoutARestart)
{
    shelltest::LogCapture log;
    std::shared_ptr<shelltest::BoxSeen> created;
    const QString parent = m_dir.filePath(QStringLiteral("parent"));
    QDir().mkpath(parent);
    // The watches are nested in the order the windows open: welcome dialog, new-workspace dialog,
    // message box. Each is set before the click that brings up its window.
    shelltest::onNextModal<WelcomeDialog>([&](WelcomeDialog* welcome) {
        shelltest::onNextModal<NewWorkspaceDialog>([&](NewWorkspaceDialog* dialog) {
            // The spaces around the name are deliberate input; the folder and file expected below
            // carry the trimmed name.
            dialog->nameEdit()->setText(QStringLiteral("  新工作区 "));
            dialog->dirEdit()->setText(parent);
            created = shelltest::answerNextBox();
            dialog->okButton()->click();
        });
        welcome->newButton()->click();
    });
    MainWindow window(false, QString());
    window.loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(kChainEnd); }, 15000));
    // The trimmed name is used twice, for the folder inside the chosen directory and for the file:
    // parent/新工作区/新工作区.workspace.
    const QString file = parent + QStringLiteral("/新工作区/新工作区.workspace");
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), file);
    ASSERT_TRUE(created && created->seen);
    EXPECT_EQ(created->title, QStringLiteral("新建工作区"));
    EXPECT_TRUE(created->text.startsWith(QStringLiteral("工作区 '新工作区' 已创建。")));
    EXPECT_TRUE(created->text.contains(QStringLiteral("工作区文件: 新工作区.workspace")));
    // The new workspace is already the open one, so the same process carries on. The next check
    // confirms that no second process was launched.
    EXPECT_TRUE(log.contains(QStringLiteral("[MainWindow] Already in the target workspace, skip restart")));
    EXPECT_FALSE(log.contains(QStringLiteral("New process started")));
}

// A watch list as the watch window stores it.
QList<QVariantMap> oneWatchedVariable()
{
    // A real watch window builds the row, so its keys are those the window itself stores. The list
    // is returned by value and outlives the window.
    WatchWindow watch;
    watch.addVariable(QStringLiteral("g_speed"), QStringLiteral("0x20000010"), QStringLiteral("float"));
    return watch.getAllVariables();
}

TEST_F(RestoreTest, SessionStepBringsBackTheCurrentProjectsWatchList)
{
    const QList<QVariantMap> watched = oneWatchedVariable();
    ASSERT_EQ(watched.size(), 1);
    const QString path = makeWorkspaceWithProject(QStringLiteral("session"), QStringLiteral("P1"), watched);
    // The workspace file supplies the project and its rows; this setting names the project that
    // the session step must select.
    ConfigManager::instance()->saveCurrentProject(QStringLiteral("P1"));
    shelltest::LogCapture log;
    MainWindow window(false, path);
    window.loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(kChainEnd); }));
    ASSERT_NE(window.resourceExplorer()->findProjectItem(QStringLiteral("P1")), nullptr);
    EXPECT_EQ(window.watchWindow()->projectName(), QStringLiteral("P1"));
    ASSERT_EQ(window.watchWindow()->variableCount(), 1);
    EXPECT_EQ(window.watchWindow()->getVariableName(0), QStringLiteral("g_speed"));
}

TEST_F(RestoreTest, ClosingSavesTheWorkStateAndTheWorkspace)
{
    // The project starts with an empty watch list, so the row found in it at the end can only have
    // come from the window.
    const QString path = makeWorkspaceWithProject(QStringLiteral("closing"), QStringLiteral("P1"), {});
    MainWindow window(false, QString());
    // Opened directly through the manager. The restore chain is not started in this test, so what
    // is checked below is the work of closing.
    ASSERT_TRUE(ProjectManager::instance()->openWorkspace(path));
    window.show();
    // Selecting the project switches to it (its watch list, empty, is shown);
    // the variable then goes into the list of the selected project.
    window.projectComboBox()->addItem(QStringLiteral("P1"));
    window.watchWindow()->addVariable(QStringLiteral("g_speed"), QStringLiteral("0x20000010"), QStringLiteral("float"));
    window.outputWindow()->onFilterChanged(1);
    // Emptied just before closing, so the path read back afterwards must have been written by the
    // close.
    ConfigManager::instance()->saveCurrentWorkspacePath(QString());
    EXPECT_TRUE(window.close());

    ConfigManager* config = ConfigManager::instance();
    EXPECT_FALSE(config->loadMainWindowState().isEmpty());
    EXPECT_FALSE(config->loadMainWindowGeometry().isEmpty());
    EXPECT_FALSE(config->loadSplitterState(QStringLiteral("Waveform")).isEmpty());
    EXPECT_EQ(config->loadCurrentProject(), QStringLiteral("P1"));
    EXPECT_EQ(config->loadCurrentWorkspacePath(), path);
    // The output window's filter index is kept in the store for cursor positions, under this name.
    // The 1 is the index passed to onFilterChanged above.
    EXPECT_EQ(config->loadEditorCursorPosition(QStringLiteral("OutputWindowLogLevel")), 1);
    EXPECT_TRUE(ProjectManager::instance()->currentWorkspace()->isSaved());
    // The watch list went into the selected project.
    Project* project = ProjectManager::instance()->getProject(QStringLiteral("P1"));
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->watchVariables().size(), 1);
    // The closed window is a local object and still exists, so its rows can be compared with those
    // saved in the project.
    EXPECT_EQ(project->watchVariables().at(0), window.watchWindow()->getAllVariables().at(0));
}

// Leaving the welcome dialog ends the program before any session step and
// without saving the work state. Quitting ends the event loop for good, so
// it runs in a child process.
TEST_F(RestoreTest, LeavingTheWelcomeDialogQuitsWithoutSavingTheWorkState)
{
    // In this style the child runs the test binary again and repeats this test from its start,
    // instead of continuing from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, which can report back only through its exit code and its
    // error output. It exits with 0 if the event loop ended with 0 and no window state was stored,
    // and otherwise with 3, which fails the match. _Exit skips destructors, so no later teardown
    // can change the outcome. The last argument must also be found in the child's error output.
    EXPECT_EXIT(
        {
            MainWindow window(false, QString());
            window.show();
            shelltest::onNextModal<WelcomeDialog>([](WelcomeDialog* dialog) { dialog->exitButton()->click(); });
            window.loadWorkStateAsync();
            const int code = qApp->exec();
            const bool saved = !ConfigManager::instance()->loadMainWindowState().isEmpty();
            std::_Exit(code == 0 && !saved ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "用户选择退出，关闭应用程序");
}

} // namespace
