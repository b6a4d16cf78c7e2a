// Every command that would drop live data asks first and goes on only after
// a save that happened or the user's explicit discard: closing the window,
// switching the project, switching the workspace, restarting DAQ and
// activating a Scope configuration, each against every answer.
#include "MainWindowCommandSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "foundation/ConfigManager.h"
#include "project/Project.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

using commandtest::CommandTest;

namespace {

enum class Action { Close, SwitchProject, SwitchWorkspace, RestartDaq, ActivateScope };

const char* actionName(Action action)
{
    switch (action) {
    case Action::Close: return "close";
    case Action::SwitchProject: return "switch project";
    case Action::SwitchWorkspace: return "switch workspace";
    case Action::RestartDaq: return "restart DAQ";
    case Action::ActivateScope: return "activate Scope configuration";
    }
    return "";
}

class UnsavedTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        temp.addProject("P2");
        otherWorkspace = temp.root() + "/other/other.workspace";
        QDir().mkpath(temp.root() + "/other");
        QFile file(otherWorkspace);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"version": "1.0", "name": "other", "projects": []})");
        configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
        ASSERT_NE(configs, nullptr);
        ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
        ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
        scopeId = scope->id;
        ASSERT_NO_FATAL_FAILURE(makeRestartPossible());
    }
    void TearDown() override
    {
        CommandTest::TearDown();
        SuperVarManager::instance()->clear();
    }

    // A restart nothing refuses before it asks: P1 measures a variable of the
    // simulator's firmware, and the session has a port to open (nothing is
    // there, so the set-up itself fails, after the question).
    void makeRestartPossible()
    {
        const QString elf = QDir(testsupport::binDir()).filePath("targetsim");
        ASSERT_TRUE(parser.parseFile(elf));
        index.buildGlobalVariableIndex(elf, parser.getDwarfInfo());
        SuperVarNode* var = SuperVarManager::instance()->ensureVarRegistered("g_testS16", elf, &index, "P1");
        ASSERT_NE(var, nullptr);
        temp.project()->setVariables({{{"path", "g_testS16"}, {"size", var->xcpItem.size},
                                       {"elfFileName", "targetsim"}, {"fileName", elf}}});
        ProjectManager::instance()->xcpMasterWrapper()->updateDeviceInfo("Bench", temp.root() + "/ttyBench", 115200,
                                                                         8, 1, 0, 0);
    }

    // Runs the action; true when it went past the question.
    bool run(Action action)
    {
        switch (action) {
        case Action::Close: window->close(); return !window->isVisible();
        case Action::SwitchProject:
            selector()->setCurrentText("P2");
            return ProjectManager::instance()->currentProjectName() == "P2";
        case Action::SwitchWorkspace: {
            ConfigManager::instance()->saveRecentWorkspaces({otherWorkspace});
            window->updateRecentWorkspacesMenu();
            window->recentWorkspacesMenu()->actions().first()->trigger();
            // The entry acts from the event loop, before this marker; the
            // wait sees the marker only once the entry has returned.
            bool marker = false;
            QTimer::singleShot(0, [&marker] { marker = true; });
            EXPECT_TRUE(testsupport::waitFor([&] { return marker; }));
            return !started.isEmpty();
        }
        case Action::RestartDaq:
            log.clear();
            window->onRestartDaq();
            return log.contains("正在重启工程 'P1' 的DAQ...");
        case Action::ActivateScope: {
            QSignalSpy activated(configs, &AcquisitionConfigManager::configInstanceActivated);
            window->onScopeConfigActivated("P1", scopeId);
            return activated.count() == 1;
        }
        }
        return false;
    }

    QString otherWorkspace;
    AcquisitionConfigManager* configs = nullptr;
    QString scopeId;
    ElfParserWrapper parser;
    GlobalVariableManager index;
};

TEST_F(UnsavedTest, EveryCommandThatDropsLiveDataAsksFirst)
{
    using storedtest::UnsavedAnswer;
    int saves = 0;
    for (const Action action : {Action::Close, Action::SwitchProject, Action::SwitchWorkspace, Action::RestartDaq,
                                Action::ActivateScope}) {
        for (const storedtest::UnsavedRow& row : storedtest::unsavedRows()) {
            SCOPED_TRACE(QString("%1, auto %2, answer %3")
                             .arg(actionName(action))
                             .arg(row.autoMode)
                             .arg(int(row.answer))
                             .toStdString());
            open(row.autoMode);
            selector()->setCurrentText("P1");
            started.clear();
            ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "P1");
            storedtest::feedLive(*window->waveformWidget(), "P1", {"live"}, 30, 0.0, 1.0, [](int, int i) { return i; });
            ASSERT_TRUE(window->waveformWidget()->hasUnsavedData());
            const int files = QDir(temp.dataDir()).entryList(QDir::Files).size();
            if (action == Action::RestartDaq) {
                // No device is connected, and only 连接设备 opens the port: the
                // restart is refused before it asks, and nothing is dropped.
                // (A restart on a connected target asks first: the tree's
                // 重启DAQ采集 in test_connections_target.)
                // Automatic runs show no box.
                driver.shown.clear();
                if (!row.autoMode) driver.answerBox(QMessageBox::Ok);
                EXPECT_FALSE(run(action));
                EXPECT_TRUE(driver.idle());
                if (!row.autoMode) {
                    ASSERT_EQ(driver.shown.size(), 1);
                    EXPECT_TRUE(driver.shown.first().startsWith("无法重启DAQ|设备未连接")) << driver.shown.first().toStdString();
                }
                EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files).size(), files);
                EXPECT_EQ(window->waveformWidget()->channelSamples("live")->size(), 30);
                continue;
            }
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::breakDataFolder(temp.dataDir());
            storedtest::queueUnsavedAnswers(driver, row, QString("kept_%1").arg(++saves));
            const bool wentOn = run(action);
            if (row.answer == UnsavedAnswer::SaveFails) storedtest::repairDataFolder(temp.dataDir());
            EXPECT_TRUE(driver.idle());
            EXPECT_EQ(wentOn, row.proceeds);
            EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files).size(),
                      files + (row.answer == UnsavedAnswer::SaveOk ? 1 : 0));
            if (!row.proceeds) {
                EXPECT_TRUE(window->waveformWidget()->hasUnsavedData()) << "the live data are kept";
                EXPECT_EQ(window->waveformWidget()->channelSamples("live")->size(), 30);
            }
        }
    }
}

} // namespace
