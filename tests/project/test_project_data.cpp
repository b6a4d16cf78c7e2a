// A project's registry of data sets: real .xcpdata files in a temporary
// workspace, written through the project's own saves, found again after the
// workspace is reopened, released with the project, and stamped with the
// project's hardware configuration.
#include "ProjectTestSupport.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

const QString VERSION_FORMAT = QStringLiteral("yyyyMMdd_hhmmss");

// Two channels whose samples follow from `scale`, so a reader can tell them apart.
QMap<QString, XcpChannelData> channels(double scale)
{
    QMap<QString, XcpChannelData> map;
    for (const QString name : {"g_motor.speedRpm", "g_busVoltage"}) {
        XcpChannelData channel;
        channel.name = name;
        channel.unit = "V";
        for (int i = 0; i < 50; ++i) channel.points.append({i * 10.0, scale * i + name.size(), QVariant()});
        map.insert(name, channel);
    }
    return map;
}

class ProjectDataTest : public ProjectManagerTest {
protected:
    void SetUp() override
    {
        ProjectManagerTest::SetUp();
        if (HasFatalFailure()) return;
        wsDir = root.filePath("ws");
        workspaceFile = wsDir + "/Bench.workspace";
        ASSERT_TRUE(QDir().mkpath(wsDir));
        ASSERT_TRUE(manager->newWorkspace("测试台", workspaceFile));
        project = manager->createProject("Motor", wsDir + "/Motor");
        ASSERT_NE(project, nullptr);
    }
    void TearDown() override
    {
        ProjectManagerTest::TearDown();
        HardwareConfigManager::instance()->setWorkspacePath(QString());
    }

    // A recording as a saver registers it: a new data set in the project's
    // registry and a data node naming its file; nothing saves it explicitly.
    XcpData* record(const QString& name, double scale)
    {
        auto* data = new XcpData(project, project->dataManager());
        data->setName(name);
        data->setChannelData(channels(scale));
        project->dataManager()->addData(data);
        project->addDataNode(data->id(), name, name + ".xcpdata");
        return data;
    }

    void reopen()
    {
        ASSERT_TRUE(manager->saveWorkspace());
        manager->closeWorkspace();
        ASSERT_EQ(manager->projectCount(), 0);
        ASSERT_TRUE(manager->openWorkspace(workspaceFile));
        project = manager->getProject("Motor");
        ASSERT_NE(project, nullptr);
    }

    Project* project = nullptr;
    QString wsDir;
    QString workspaceFile;
};

TEST_F(ProjectDataTest, TheProjectIsTheRegistrysProject)
{
    XcpDataManager* registry = project->dataManager();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->parent(), project);
    EXPECT_EQ(registry->project(), static_cast<IDataProject*>(project));
    EXPECT_EQ(registry->project()->projectDir(), wsDir + "/Motor");
    EXPECT_TRUE(registry->getAllData().isEmpty());
}

// The change that adds the data node saves the project, and the project's
// save writes the new data set first: both files are on disk at once.
TEST_F(ProjectDataTest, ADataSetAddedThroughTheRegistryIsSavedWithTheProject)
{
    XcpData* data = record("Run1", 2.0);
    const QString id = data->id();
    const QString dataFile = wsDir + "/Motor/Data/Run1.xcpdata";
    EXPECT_TRUE(QFileInfo(dataFile).isFile());
    EXPECT_FALSE(data->isDirty());
    EXPECT_FALSE(project->isModified());

    const QJsonArray nodes = readJson(project->projectFilePath()).value("rawData").toArray();
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes.at(0).toObject().value("id").toString(), id);
    EXPECT_EQ(nodes.at(0).toObject().value("name").toString(), "Run1");
    EXPECT_EQ(nodes.at(0).toObject().value("fileName").toString(), "Run1.xcpdata");

    // An analysis change reaches the data file with the project's next save.
    data->analysisConfig()->setConfigReference({{"configId", "scope-1"}});
    ASSERT_TRUE(data->isAnalysisDirty());
    project->markModified();
    EXPECT_FALSE(data->isAnalysisDirty());
    XcpData reread;
    ASSERT_TRUE(reread.load(dataFile));
    ASSERT_TRUE(reread.hasAnalysisConfig());
    EXPECT_EQ(reread.analysisConfig()->configReference().value("configId").toString(), "scope-1");
}

TEST_F(ProjectDataTest, TheRegistryListsItsDataSetsAfterTheWorkspaceIsReopened)
{
    const QString first = record("Run1", 2.0)->id();
    const QString second = record("Run2", 3.0)->id();
    // A node whose file is gone is skipped; the others still load.
    project->addDataNode("{gone}", "Lost", "Lost.xcpdata");

    LogCapture log;
    reopen();
    XcpDataManager* registry = project->dataManager();
    ASSERT_EQ(registry->getAllData().size(), 2);
    EXPECT_EQ(registry->getData("{gone}"), nullptr);
    EXPECT_TRUE(log.contains("[XcpDataManager] 数据文件不存在: Lost.xcpdata"));
    for (const auto& [id, name, scale] : {std::make_tuple(first, QString("Run1"), 2.0),
                                          std::make_tuple(second, QString("Run2"), 3.0)}) {
        XcpData* data = registry->getData(id);
        ASSERT_NE(data, nullptr) << name.toStdString();
        EXPECT_EQ(data->name(), name);
        EXPECT_EQ(data->project(), static_cast<IDataProject*>(project));
        EXPECT_TRUE(data->isFullDataLoaded());
        EXPECT_EQ(data->channelData().keys(), channels(scale).keys());
        EXPECT_EQ(data->channelData().value("g_busVoltage").points.at(7).value, scale * 7 + 12);
        EXPECT_EQ(data->cachedFilePath(), wsDir + "/Motor/Data/" + name + ".xcpdata");
    }
    EXPECT_EQ(project->dataNodes().size(), 3) << "a missing file does not drop its node";
}

// A data set that cannot be written is not passed over in silence: the
// project file is still written, but the save reports the failure.
TEST_F(ProjectDataTest, ADataSetThatCannotBeWrittenFailsTheSave)
{
    XcpData* data = record("Run1", 2.0);
    // A folder stands where the file should go.
    const QString blocked = wsDir + "/Motor/Data/Blocked.xcpdata";
    ASSERT_TRUE(QDir().mkpath(blocked));
    data->setFilePath(blocked);
    data->setName("Blocked");
    QSignalSpy failures(project, &Project::saveFailed);

    EXPECT_FALSE(project->saveAllData());
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(project->lastError(), "项目数据保存失败: Motor");
    EXPECT_TRUE(data->isDirty());
    EXPECT_TRUE(QFileInfo(project->projectFilePath()).isFile());

    // Once the data set can be written the save succeeds again.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    failures.clear();
    EXPECT_TRUE(project->saveAllData());
    EXPECT_EQ(failures.count(), 0);
    EXPECT_TRUE(QFileInfo(blocked).isFile());
}

// A project saves its changed data sets as it is deleted, then deletes its
// registry with every data set in it. A data set held elsewhere (a decoded
// record, a preview) outlives it: it then sees no project and names no file
// of its folder.
TEST_F(ProjectDataTest, DeletingAProjectReleasesItsRegistry)
{
    XcpData* data = record("Run1", 2.0);
    data->setChannelData(channels(5.0));
    ASSERT_TRUE(data->isDirty());
    QPointer<XcpDataManager> registry = project->dataManager();
    QPointer<XcpData> held = data;
    XcpData outside(project, nullptr);
    outside.setName("Outside");
    EXPECT_EQ(QFileInfo(outside.filePath()).fileName(), "Outside.xcpdata");

    ASSERT_TRUE(manager->deleteProject("Motor"));
    EXPECT_TRUE(registry.isNull());
    EXPECT_TRUE(held.isNull());
    EXPECT_EQ(outside.project(), nullptr);
    EXPECT_EQ(outside.filePath(), QString());

    XcpData reread;
    ASSERT_TRUE(reread.load(wsDir + "/Motor/Data/Run1.xcpdata"));
    EXPECT_EQ(reread.channelData().value("g_busVoltage").points.at(7).value, 5.0 * 7 + 12);

    // Closing the workspace releases the registries of its projects too.
    Project* pump = manager->createProject("Pump", wsDir + "/Pump");
    ASSERT_NE(pump, nullptr);
    QPointer<XcpDataManager> pumpRegistry = pump->dataManager();
    manager->closeWorkspace();
    EXPECT_TRUE(pumpRegistry.isNull());
}

// The data set records which hardware configuration it was measured with,
// and when that configuration last changed; the record survives the file.
TEST_F(ProjectDataTest, TheHardwareConfigurationReachesTheDataSet)
{
    EXPECT_FALSE(project->hardwareConfigUpdatedAt().isValid()) << "no link";

    HardwareConfigManager* library = HardwareConfigManager::instance();
    ASSERT_EQ(library->workspacePath(), wsDir);
    HardwareConfig* inverter = library->createConfig("逆变器 A", HardwareType::Inverter);
    ASSERT_NE(inverter, nullptr);
    project->setHardwareConfigRef({inverter->id(), inverter->name(), library->configFilePath(inverter->id())});
    const QDateTime updated = inverter->updatedAt();
    ASSERT_TRUE(updated.isValid());
    EXPECT_EQ(project->hardwareConfigUpdatedAt(), updated);

    XcpData* data = record("Run1", 2.0);
    data->syncHardwareConfigFromProject();
    EXPECT_EQ(data->hardwareConfigId(), inverter->id());
    EXPECT_EQ(data->hardwareConfigName(), "逆变器 A");
    EXPECT_EQ(data->hardwareConfigVersion(), updated.toString(VERSION_FORMAT));
    ASSERT_TRUE(project->saveAllData());

    const QString id = data->id();
    const QString configId = inverter->id();
    reopen();
    XcpData* loaded = project->dataManager()->getData(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->hardwareConfigId(), configId);
    EXPECT_EQ(loaded->hardwareConfigName(), "逆变器 A");
    EXPECT_EQ(loaded->hardwareConfigVersion(), updated.toString(VERSION_FORMAT));
    EXPECT_EQ(project->hardwareConfigRef().configId, configId);
    // The configuration file keeps whole seconds.
    EXPECT_EQ(project->hardwareConfigUpdatedAt().toString(VERSION_FORMAT), updated.toString(VERSION_FORMAT))
        << "the link is read back from the project file";

    // A link to a configuration that no longer exists has no time.
    project->setHardwareConfigRef({"gone", "Gone", wsDir + "/none.hwcfg"});
    EXPECT_FALSE(project->hardwareConfigUpdatedAt().isValid());
}

} // namespace
