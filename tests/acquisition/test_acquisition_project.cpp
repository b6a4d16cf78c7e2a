// The acquisition and data-analysis configurations inside the project model:
// a project saves and reloads their sections, builds its DAQ list from the
// active Scope instance, refreshes the configured variables' addresses, and
// lends the trigger manager its acquisition list for variables the registry
// cannot place.
#include "AcquisitionTestSupport.h"

#include "acquisition/ProjectBinding.h"
#include "acquisition/TriggerManager.h"
#include "project/Project.h"
#include "project/ProjectComponentFactory.h"
#include "project/ProjectManager.h"
#include "xcp/ElfParserWrapper.h"
#include "xcp/GlobalVariableManager.h"
#include "xcp/SuperVarManager.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace acqtest;

namespace {

// A file that cannot be opened gives the same empty object as one without a JSON object. The
// caller then sees a failed comparison, not an error of its own.
QJsonObject projectFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The code under test works through process-wide singletons, so the fixture clears or destroys
// them around each test. Without that, projects, triggers or registered variables of one test
// would be visible in the next.
class AcquisitionProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The home folder is moved into the temporary one, so settings stored below it do not
        // touch the real home. The old value is kept for TearDown().
        savedHome = qgetenv("HOME");
        qputenv("HOME", root.filePath("home").toUtf8());
        SuperVarManager::instance()->clear();
        // Has to run before a test creates a project, because the tests reach a project's
        // configuration managers through this binding. TearDown() undoes it by resetting the
        // component factory.
        AcquisitionProjectBinding::install();
        manager = ProjectManager::instance();
        workspaceFile = root.filePath("ws/Bench.workspace");
        QDir().mkpath(root.filePath("ws"));
        // The parse comes first because the index is built from the debug information that the
        // parser then holds.
        ASSERT_TRUE(elf.parseFile(FIXTURE_ELF_V1));
        index.buildGlobalVariableIndex(FIXTURE_ELF_V1, elf.getDwarfInfo());
    }
    void TearDown() override
    {
        // The project manager goes first, while the factory, the trigger manager and the registry
        // that its projects may use are still in place.
        delete ProjectManager::instance();
        ProjectComponentFactory::reset();
        TriggerManager::destroyInstance();
        SuperVarManager::instance()->clear();
        qputenv("HOME", savedHome);
    }

    // Sets only path and type. The address stays unset, so an address seen later must have come
    // from the code under test.
    static ScopeVariable scopeVar(const QString& path)
    {
        ScopeVariable v;
        v.symbolName = path;
        v.type = "int";
        return v;
    }

    QTemporaryDir root;
    QByteArray savedHome;
    ProjectManager* manager = nullptr;
    QString workspaceFile;
    ElfParserWrapper elf;
    GlobalVariableManager index;
};

// Goes the whole way from memory to the project file and back through a closed and reopened
// workspace. Both configuration managers belong to the project, so their pointers end with it and
// are fetched again afterwards.
TEST_F(AcquisitionProjectTest, AProjectSavesAndReloadsBothSections)
{
    ASSERT_TRUE(manager->newWorkspace("Bench", workspaceFile));
    Project* project = manager->createProject("Motor", root.filePath("ws/Motor"));
    ASSERT_NE(project, nullptr);
    AcquisitionConfigManager* acquisition = AcquisitionProjectBinding::acquisitionConfigManager(project);
    DataAnalysisConfigManager* analysis = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    ASSERT_NE(acquisition, nullptr);
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(acquisition->parent(), project);

    // The default instances become active when created, which is why an active Scope and Recorder
    // instance can be expected after the reload.
    ScopeConfigInstance* scope = acquisition->getOrCreateDefaultScopeConfigInstance();
    scope->variables = {scopeVar("g_counter"), scopeVar("g_signed")};
    RecorderConfigInstance* recorder = acquisition->getOrCreateDefaultRecorderConfigInstance();
    recorder->sampleInterval = 200;
    auto* trigger = new TriggerConfig;
    trigger->setVariableName("g_counter");
    recorder->triggerConfigs.append(trigger);
    acquisition->setCurrentMode(AcquisitionMode::Scope);
    acquisition->addTemplate({"T", AcquisitionMode::Scope, {"g_counter"}, {}});
    const QString flux = analysis->createConfig("Flux", "flux_observer");
    analysis->updateParameters(flux, {{"Rs", 0.025}});
    analysis->createComparisonConfig("Cmp", {{"run1", root.filePath("run1.xcpdata"), "project"}}, {"iq"}, "");

    ASSERT_TRUE(project->saveAllData()) << project->lastError().toStdString();
    // Taken while the managers still exist. The same two objects serve twice, against the file on
    // disk now and against the reloaded managers later.
    const QJsonObject acquisitionJson = acquisition->toJson();
    const QJsonObject analysisJson = analysis->toJson();
    const QJsonObject onDisk = projectFile(project->projectFilePath());
    EXPECT_EQ(onDisk.value("acquisitionConfig").toObject(), acquisitionJson);
    EXPECT_EQ(onDisk.value("dataAnalysisConfigs").toObject(), analysisJson);

    // A copy of the id, because the instance is gone once the workspace is closed.
    const QString scopeId = scope->id;
    ASSERT_TRUE(manager->saveWorkspace());
    manager->closeWorkspace(); // frees the project and its configurations
    ASSERT_TRUE(manager->openWorkspace(workspaceFile));
    Project* reopened = manager->getProject("Motor");
    ASSERT_NE(reopened, nullptr);
    AcquisitionConfigManager* acquisitionBack = AcquisitionProjectBinding::acquisitionConfigManager(reopened);
    DataAnalysisConfigManager* analysisBack = AcquisitionProjectBinding::dataAnalysisConfigManager(reopened);
    ASSERT_TRUE(acquisitionBack && analysisBack);
    EXPECT_EQ(compact(acquisitionBack->toJson()).toStdString(), compact(acquisitionJson).toStdString());
    EXPECT_EQ(analysisBack->toJson(), analysisJson);
    EXPECT_EQ(reopened->currentAcquisitionMode(), AcquisitionMode::Scope);
    EXPECT_EQ(acquisitionBack->activeConfigInstanceId(AcquisitionMode::Scope), scopeId);
    auto* recorderBack = qobject_cast<RecorderConfigInstance*>(acquisitionBack->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(recorderBack, nullptr);
    EXPECT_EQ(recorderBack->triggerConfigs.size(), 1);
    // The id returned at creation still finds the configuration after the reload, so ids are
    // stored and not made anew.
    EXPECT_EQ(analysisBack->getConfig(flux).parameters.value("Rs"), 0.025);
}

TEST_F(AcquisitionProjectTest, TheProjectMeasuresTheActiveScopeInstance)
{
    // The paths are registered under the name of the project built below, before its list is made
    // from them.
    for (const char* path : {"g_counter", "g_signed", "g_double"})
        ASSERT_NE(SuperVarManager::instance()->ensureVarRegistered(path, FIXTURE_ELF_V1, &index, "Motor"), nullptr);
    Project project("Motor");
    project.setProjectDir(root.filePath("Motor"));
    AcquisitionConfigManager* acquisition = AcquisitionProjectBinding::acquisitionConfigManager(&project);
    ASSERT_NE(acquisition, nullptr);

    auto* a = new ScopeConfigInstance;
    a->variables = {scopeVar("g_double"), scopeVar("g_counter")};
    auto* b = new ScopeConfigInstance;
    b->variables = {scopeVar("g_signed")};
    acquisition->addConfigInstance(AcquisitionMode::Scope, a);
    acquisition->addConfigInstance(AcquisitionMode::Scope, b);
    // Each list item carries a pointer to its key as a QString in userPtr. The list is fetched
    // anew on each call, since the updates in between change it.
    auto keys = [&project] {
        QStringList result;
        const _TXcpVarList* list = project.xcpVarList();
        for (int i = 0; i < list->count; ++i) result << *static_cast<const QString*>(list->items[i]->userPtr);
        return result;
    };
    acquisition->activateConfigInstance(AcquisitionMode::Scope, a->id);
    project.updateVarListFromScopeConfig();
    // The order is that of the instance's variables, not alphabetical. After the second activation
    // the list is replaced, not extended: only g_signed is left.
    EXPECT_EQ(keys(), (QStringList{"g_double", "g_counter"}));
    acquisition->activateConfigInstance(AcquisitionMode::Scope, b->id);
    project.updateVarListFromScopeConfig();
    EXPECT_EQ(keys(), QStringList{"g_signed"});

    // The address refresh reaches the variables of every configuration and instance.
    int visited = 0;
    IAcquisitionConfigManager* plugged = project.acquisitionConfigManager();
    // The view passes the assignment on to the variable behind it, so no separate write-back is
    // needed.
    plugged->visitVariables([&](AcquisitionVariableView& v) {
        ++visited;
        v.address = "0x" + v.key();
    });
    // The per-mode configuration holds one variable, copied from the active second instance; the
    // two instances hold two and one. That makes 4 visits.
    EXPECT_EQ(visited, 1 + 2 + 1); // the per-mode Scope configuration, then the two instances
    EXPECT_EQ(a->variables[1].address, "0xg_counter");
    EXPECT_EQ(acquisition->scopeConfig()->variables[0].address, "0xg_signed");
    QList<AcquisitionVariableView> none;
    // This mode has no per-mode configuration to read variables from, so the call reports false.
    EXPECT_FALSE(plugged->currentConfigVariables(AcquisitionMode::PoweronRecorder, &none));
}

TEST_F(AcquisitionProjectTest, TriggersFindUnregisteredVariablesInTheProjectList)
{
    ASSERT_TRUE(manager->newWorkspace("Bench", workspaceFile));
    Project* project = manager->createProject("Motor", root.filePath("ws/Motor"));
    ASSERT_NE(project, nullptr);
    // Registered for the DAQ list, then dropped from the registry: only the
    // project's own list still knows where the variable is.
    SuperVarNode* node = SuperVarManager::instance()->ensureVarRegistered("g_double", FIXTURE_ELF_V1, &index, "Motor");
    ASSERT_NE(node, nullptr);
    // Copied before the registry is cleared, because the node must not be read after that.
    const quint32 address = node->xcpItem.address;
    project->initVariables({{{"path", "g_double"}, {"type", "double"}, {"size", 8}}});
    SuperVarManager::instance()->clear();
    // The project's list does not depend on the registry entry once it is built; the lookup below
    // needs exactly this one item.
    ASSERT_EQ(project->xcpVarList()->count, 1);

    TriggerManager* tm = TriggerManager::instance();
    // Must be the name used in createProject(), as it links the trigger manager to the project
    // whose list is searched.
    tm->setProjectName("Motor");
    auto* t = new TriggerConfig;
    t->setVariableName("g_double");
    t->setFixedThreshold(1.5);
    tm->addTrigger(t);
    XcpMasterTrig_Config_t record;
    QString error;
    ASSERT_TRUE(tm->buildSlaveConfig(record, &error)) << error.toStdString();
    EXPECT_EQ(record.variables[0].address, address);
    EXPECT_EQ(record.variables[0].size, 8);
    // The size of 8 would fit a 64-bit integer as well, so the type has to travel with the
    // variable for this flag to be right.
    EXPECT_EQ(record.variables[0].isFloat, 1); // from the project's type, not assumed
}

} // namespace
