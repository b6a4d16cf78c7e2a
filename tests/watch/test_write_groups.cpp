// Write groups: the model's operations, its index from variables to groups,
// and the stored form.
#include "watch/WriteVariableGroup.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(WriteVariableGroupManager, GroupsVariablesAndIndex)
{
    WriteVariableGroupManager manager;
    QSignalSpy created(&manager, &WriteVariableGroupManager::groupCreated);
    EXPECT_TRUE(manager.createGroup("G1", "first"));
    EXPECT_FALSE(manager.createGroup("G1", "again"));
    EXPECT_EQ(manager.groupCount(), 1);
    EXPECT_EQ(created.count(), 1);
    EXPECT_TRUE(manager.createGroup("G2", ""));

    EXPECT_TRUE(manager.addVariable("G1", "a"));
    EXPECT_EQ(manager.getGroup("G1").writeValues.value("a", -1), 0.0);
    EXPECT_FALSE(manager.addVariable("G1", "a"));
    EXPECT_FALSE(manager.addVariable("missing", "a"));
    EXPECT_TRUE(manager.addVariable("G2", "a"));
    EXPECT_EQ(manager.getGroupsForVariable("a"), (QStringList{"G1", "G2"}));

    EXPECT_FALSE(manager.updateGroupVariableValue("G1", "b", 2.0));
    EXPECT_FALSE(manager.getGroup("G1").writeValues.contains("b"));
    EXPECT_TRUE(manager.updateGroupVariableValue("G1", "a", 1.5));

    EXPECT_FALSE(manager.editGroup("G1", "G2", "x")) << "another group has that name";
    EXPECT_TRUE(manager.editGroup("G1", "G3", "renamed"));
    EXPECT_EQ(manager.getGroup("G3").writeValues.value("a"), 1.5);
    EXPECT_EQ(manager.getGroupsForVariable("a"), (QStringList{"G3", "G2"}));
    EXPECT_TRUE(manager.editGroup("G3", "G3", "only the description"));
    EXPECT_EQ(manager.getGroup("G3").description, "only the description");

    EXPECT_TRUE(manager.deleteGroup("G3"));
    EXPECT_EQ(manager.getGroupsForVariable("a"), QStringList{"G2"});
    EXPECT_TRUE(manager.removeVariable("G2", "a"));
    EXPECT_TRUE(manager.getGroupsForVariable("a").isEmpty());
    EXPECT_FALSE(manager.removeVariable("G2", "a"));

    const WriteVariableGroup none = manager.getGroup("nothing");
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_TRUE(none.enabled);
}

TEST(WriteVariableGroupManager, StoredFormRoundTrip)
{
    WriteVariableGroupManager manager;
    manager.createGroup("Gains", "pi");
    manager.addVariable("Gains", "g_kp");
    manager.addVariable("Gains", "g_ki");
    manager.updateGroupVariableValue("Gains", "g_kp", 1.25);
    manager.createGroup("Limits", "");
    manager.addVariable("Limits", "g_kp");
    const QList<QVariantMap> saved = manager.saveConfig();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].keys(), (QStringList{"description", "enabled", "name", "variables", "writeValues"}));
    EXPECT_TRUE(saved[0].value("enabled").toBool());

    WriteVariableGroupManager loaded;
    loaded.loadConfig(saved);
    EXPECT_EQ(loaded.saveConfig(), saved);
    EXPECT_EQ(loaded.getGroupsForVariable("g_kp"), (QStringList{"Gains", "Limits"}));

    // Tolerant reading: a missing "enabled" is false, a value that is no number 0,
    // two groups of one name are both kept and a lookup finds the first.
    loaded.loadConfig({{{"name", "Same"}, {"variables", QStringList{"x"}}, {"writeValues", QVariantMap{{"x", "abc"}}}},
                       {{"name", "Same"}, {"description", "second"}}});
    EXPECT_EQ(loaded.groupCount(), 2);
    EXPECT_FALSE(loaded.getGroup("Same").enabled);
    EXPECT_EQ(loaded.getGroup("Same").writeValues.value("x", -1), 0.0);
    EXPECT_TRUE(loaded.getGroup("Same").description.isEmpty());
}

} // namespace
