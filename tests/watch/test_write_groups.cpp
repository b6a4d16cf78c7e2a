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
    EXPECT_EQ(manager.getGroup("G1").writeValues.value("a").text, "0");
    EXPECT_FALSE(manager.addVariable("G1", "a"));
    EXPECT_FALSE(manager.addVariable("missing", "a"));
    EXPECT_TRUE(manager.addVariable("G2", "a"));
    EXPECT_EQ(manager.getGroupsForVariable("a"), (QStringList{"G1", "G2"}));

    EXPECT_FALSE(manager.updateGroupVariableValue("G1", "b", GroupValue::of("2")));
    EXPECT_FALSE(manager.getGroup("G1").writeValues.contains("b"));
    EXPECT_TRUE(manager.updateGroupVariableValue("G1", "a", GroupValue::of("1.5")));

    EXPECT_FALSE(manager.editGroup("G1", "G2", "x")) << "another group has that name";
    EXPECT_TRUE(manager.editGroup("G1", "G3", "renamed"));
    EXPECT_EQ(manager.getGroup("G3").writeValues.value("a"), GroupValue::of("1.5"));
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
    manager.updateGroupVariableValue("Gains", "g_kp", GroupValue::of("1.25"));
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

    // Tolerant reading: a missing "enabled" is false, a value that is no number
    // is kept as it is (its write is refused with the reason, never made 0),
    // two groups of one name are both kept and a lookup finds the first.
    loaded.loadConfig({{{"name", "Same"}, {"variables", QStringList{"x"}}, {"writeValues", QVariantMap{{"x", "abc"}}}},
                       {{"name", "Same"}, {"description", "second"}}});
    EXPECT_EQ(loaded.groupCount(), 2);
    EXPECT_FALSE(loaded.getGroup("Same").enabled);
    EXPECT_EQ(loaded.getGroup("Same").writeValues.value("x"), GroupValue::of("abc"));
    EXPECT_TRUE(loaded.getGroup("Same").description.isEmpty());
}

// A value keeps every digit it was typed with and the form a fixed-point
// value was typed in; an older project's number is read as its shortest text.
TEST(WriteVariableGroupManager, ValuesKeepTheirTextAndForm)
{
    WriteVariableGroupManager manager;
    manager.createGroup("G", "");
    const struct {
        const char* id;
        GroupValue value;
        const char* shown;
    } cases[] = {
        {"u64", GroupValue::of("9007199254740993"), "9007199254740993（物理值）"},
        {"d", GroupValue::of("0.1234567"), "0.1234567（物理值）"},
        {"raw", GroupValue::of("100", IqForm::Raw), "100（原始值）"},
        {"pu", GroupValue::of("0.5", IqForm::PerUnit), "0.5（浮点值）"},
        {"phys", GroupValue::of("1.5"), "1.5（物理值）"},
    };
    for (const auto& c : cases) {
        manager.addVariable("G", c.id);
        manager.updateGroupVariableValue("G", c.id, c.value);
    }
    WriteVariableGroupManager loaded;
    loaded.loadConfig(manager.saveConfig());
    for (const auto& c : cases) {
        EXPECT_EQ(loaded.getGroup("G").writeValues.value(c.id), c.value) << c.id;
        EXPECT_EQ(loaded.getGroup("G").writeValues.value(c.id).shown(true), QString::fromUtf8(c.shown)) << c.id;
    }
    EXPECT_EQ(loaded.getGroup("G").writeValues.value("u64").shown(false), "9007199254740993");
    // A project written before the values kept their text holds numbers, physical.
    loaded.loadConfig({{{"name", "Old"}, {"variables", QStringList{"a", "b"}},
                        {"writeValues", QVariantMap{{"a", 0.123456}, {"b", 7}}}}});
    EXPECT_EQ(loaded.getGroup("Old").writeValues.value("a"), GroupValue::of("0.123456"));
    EXPECT_EQ(loaded.getGroup("Old").writeValues.value("b"), GroupValue::of("7"));
}

} // namespace
