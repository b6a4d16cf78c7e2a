// Project content operations: the lists and their file, the C variable list
// that follows the variables slot by slot, and the capacity limit.
#include "ProjectTestSupport.h"
#include "project/Project.h"
#include "xcp/SuperVarManager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

// Gives an empty string for an empty slot or an item without a key. `slot` is not checked against
// `count`, so it may point past the used part but has to stay inside the block.
QString itemKey(const _TXcpVarList* list, int slot)
{
    const _TXcpVarItem* item = list->items[slot];
    return item && item->userPtr ? *static_cast<const QString*>(item->userPtr) : QString();
}

class ProjectContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SuperVarManager::instance()->clear();
        project = std::make_unique<Project>("P");
        project->setProjectDir(dir.filePath("P"));
        file = dir.filePath("P/P.project");
    }

    // Declared before `project`, so it is destroyed after it: the folder still exists while the
    // project shuts down.
    QTemporaryDir dir;
    std::unique_ptr<Project> project;
    QString file;
};

TEST_F(ProjectContentTest, VariablesAndTheirSlots)
{
    EXPECT_TRUE(project->addVariable({{"symbolName", "g_a"}, {"path", "g_a"}, {"size", 2}}));
    // Without a symbol name the path is the key, which is why a later variable with an empty
    // symbol name and the path g_a collides with the first one.
    EXPECT_TRUE(project->addVariable({{"path", "g_b"}, {"size", 70000}}));
    EXPECT_TRUE(project->addVariable({{"symbolName", "g_c"}, {"path", "g_c_path"}}));
    EXPECT_FALSE(project->addVariable({{"symbolName", ""}, {"path", "g_a"}})) << "same key through the path";
    const _TXcpVarList* list = project->xcpVarList();
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(list->items[0]->size, 2);
    // 70000 is 65536 + 4464, so the 16-bit size field holds 4464.
    EXPECT_EQ(list->items[1]->size, quint16(70000 & 0xffff)) << "the low 16 bits";
    EXPECT_EQ(list->items[2]->size, 0) << "no size given";
    // The registry was cleared in SetUp, so nothing resolves. A variable added this way still
    // takes a slot, with address 0.
    EXPECT_EQ(list->items[2]->address, 0u);

    // g_c is the symbol name of the third variable; its path is g_c_path.
    EXPECT_FALSE(project->removeVariable("g_c")) << "removal matches the path only";
    EXPECT_TRUE(project->removeVariable("g_b"));
    list = project->xcpVarList();
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(itemKey(list, 0), "g_a");
    // The slots close up: g_c moves from slot 2 to slot 1, and slot 2 becomes null.
    EXPECT_EQ(itemKey(list, 1), "g_c");
    EXPECT_EQ(list->items[2], nullptr);
    // No save is called in this test, so the removal itself wrote the file.
    EXPECT_EQ(readJson(file).value("variables").toArray().size(), 2);
}

// The C list block has 1024 slots: one variable more is refused, and the
// refusal changes nothing on disk.
TEST_F(ProjectContentTest, TheVariableLimitIsTheListsCapacity)
{
    QList<QVariantMap> variables;
    // Makes 1023 variables, g_v0 to g_v1022, leaving one slot free. The add that follows takes
    // slot 1023, the last one.
    for (int i = 0; i < Project::MAX_VARIABLES - 1; ++i)
        variables.append({{"path", QString("g_v%1").arg(i)}, {"size", 4}});
    project->setVariables(variables);
    project->initVariables(project->variables());
    EXPECT_TRUE(project->addVariable({{"path", "g_last"}, {"size", 4}}));
    ASSERT_EQ(project->variables().size(), 1024);
    EXPECT_EQ(itemKey(project->xcpVarList(), 1023), "g_last");

    // Taken after the accepted add, so the file that add wrote is part of the comparison.
    const auto before = snapshot(dir.path());
    EXPECT_FALSE(project->addVariable({{"path", "g_one_too_many"}, {"size", 4}}));
    EXPECT_TRUE(project->lastError().contains("1024"));
    EXPECT_EQ(project->variables().size(), 1024);
    EXPECT_EQ(project->xcpVarList()->count, 1024);
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(ProjectContentTest, DataNodesAndFolders)
{
    QSignalSpy nodesChanged(project.get(), &Project::dataNodesChanged);
    project->addDataNode("n1", "Run 1", "n1.xcpdata");
    project->addDataNode("n2", "Run 2", "n2.xcpdata");
    const QString folder = project->addDataFolder("Week");
    EXPECT_EQ(folder.size(), 36);
    EXPECT_TRUE(project->addDataFolder("").isEmpty());
    project->setDataNodeFolder("n1", folder);
    project->setDataNodeFolder("n2", folder);
    // A known id updates the node in place: it stays at index 0 with the new name.
    project->addDataNode("n1", "Run 1b", "n1b.xcpdata");
    EXPECT_EQ(project->dataNodes().at(0).value("folderId").toString(), folder) << "an update keeps the folder";
    EXPECT_EQ(project->dataNodes().at(0).value("name").toString(), "Run 1b");
    // Two adds and one update make three. Creating a folder and moving nodes into it do not emit
    // the signal.
    EXPECT_EQ(nodesChanged.count(), 3);
    EXPECT_EQ(nodesChanged.at(0).at(0).toString(), "P");

    const QByteArray beforeRemove = readBytes(file);
    EXPECT_TRUE(project->removeDataFolder(folder));
    // Removing a folder keeps its nodes and takes the folder id off them.
    for (const QVariantMap& node : project->dataNodes()) EXPECT_FALSE(node.contains("folderId"));
    EXPECT_NE(readBytes(file), beforeRemove);
    EXPECT_FALSE(project->removeDataFolder(folder));
    EXPECT_FALSE(project->renameDataFolder("nope", "x"));
    project->setDataNodeFolder("n2", QString());
    EXPECT_FALSE(project->dataNodes().at(1).contains("folderId"));
    EXPECT_TRUE(project->removeDataNode("n2"));
    EXPECT_FALSE(project->removeDataNode("n2"));
    // One more than before, from the removal of n2 that succeeded. The folder removal and the
    // failed second attempt add nothing.
    EXPECT_EQ(nodesChanged.count(), 4);
    EXPECT_EQ(readJson(file).value("rawData").toArray().size(), 1);
}

TEST_F(ProjectContentTest, ExternalDataAndTriggers)
{
    const QString folder = project->addExternalDataFolder("外部");
    project->addExternalDataEntry("h1", "/d/a.mf4", folder);
    // A handle already present is ignored and the first path stays, unlike addDataNode, which
    // updates. An empty handle is ignored too, so one entry remains.
    project->addExternalDataEntry("h1", "/d/other.mf4", QString());
    project->addExternalDataEntry("", "/d/b.mf4", QString());
    ASSERT_EQ(project->externalDataEntries().size(), 1);
    EXPECT_EQ(project->externalDataEntries().at(0).value("filePath").toString(), "/d/a.mf4");
    // The entry moves to the new handle, so removing h1 fails below and removing h2 works.
    project->updateExternalDataHandle("h1", "h2");
    project->setExternalDataFolder("h2", QString());
    EXPECT_FALSE(project->externalDataEntries().at(0).contains("folderId"));
    EXPECT_TRUE(project->renameExternalDataFolder(folder, ""));
    EXPECT_FALSE(project->removeExternalDataEntry("h1"));
    EXPECT_TRUE(project->removeExternalDataEntry("h2"));

    project->addTriggerConfig({{"id", "t1"}, {"name", "a"}});
    project->addTriggerConfig({{"id", "t2"}, {"name", "b"}});
    project->removeTriggerConfig("t1");
    project->removeTriggerConfig("missing");
    ASSERT_EQ(project->triggerConfigs().size(), 1);
    EXPECT_EQ(readJson(file).value("triggerConfigs").toArray().at(0).toObject().value("id").toString(), "t2");
    project->setTriggerConfigs({});
    EXPECT_FALSE(readJson(file).contains("triggerConfigs")) << "an empty list is left out";

    // Saved watch lists are kept in the project file.
    project->setWatchConfigs({{{"name", "调试"}}});
    // A second project on the same folder sees what is on disk, so this also shows that
    // setWatchConfigs saved without being told to.
    Project reloaded("P");
    reloaded.setProjectDir(dir.filePath("P"));
    ASSERT_TRUE(reloaded.loadAllData());
    ASSERT_EQ(reloaded.watchConfigs().size(), 1);
    EXPECT_EQ(reloaded.watchConfigs().at(0).value("name").toString(), "调试");
    // The folder outlives both its emptying and the removal of the entry it once held.
    EXPECT_EQ(reloaded.externalDataFolders().size(), 1);
}

} // namespace
