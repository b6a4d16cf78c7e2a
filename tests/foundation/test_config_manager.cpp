/*
 * Exercises the settings store through the one ConfigManager instance: values go in through its
 * save and add calls and come back through the matching load calls. Where the stored form matters,
 * a second QSettings object reads or writes the same store directly. The fixture points QSettings
 * at a temporary folder once for the suite, then clears the store and calls load() before each
 * test, because the instance outlives the tests. A test that changes the store behind the
 * instance's back has to call load() again, which storeRaw does.
 */
#include "foundation/ConfigManager.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every test program gets its own settings folder, so no test touches the
// user's real settings.
class ConfigManagerTest : public ::testing::Test {
protected:
    // setPath affects only QSettings objects created later, so the redirect has to be in place
    // before SetUp opens the store or first asks for the instance.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s_dir->path());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // The temporary QSettings is destroyed at the end of this statement and flushes the
        // cleared store, so load() on the next line starts from nothing.
        QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Config")).clear();
        cm()->load();
    }
    static ConfigManager* cm() { return ConfigManager::instance(); }
    static void storeRaw(const QString& key, const QVariant& value)
    {
        {
            // The inner scope ends the QSettings object, and so writes the value out, before
            // load() runs.
            QSettings settings(QStringLiteral("KeltaStudio"), QStringLiteral("Config"));
            settings.setValue(key, value);
        }
        cm()->load();
    }

    static QTemporaryDir* s_dir;
};
QTemporaryDir* ConfigManagerTest::s_dir = nullptr;

} // namespace

TEST_F(ConfigManagerTest, FreshStoreReadsDefaults)
{
    // SetUp left no keys behind, so the values expected here are the loaders' fallbacks and not
    // something stored.
    EXPECT_EQ(cm()->loadConsoleLogLevel(), 1);
    EXPECT_EQ(cm()->loadFileLogLevel(), 0);
    EXPECT_TRUE(cm()->loadRecentProjects().isEmpty());
    EXPECT_TRUE(cm()->loadMainWindowGeometry().isEmpty());
    EXPECT_EQ(cm()->loadEditorCursorPosition(QStringLiteral("CurrentTheme")), 0);
    EXPECT_TRUE(cm()->loadMultiVarConfig().isEmpty());
    EXPECT_TRUE(cm()->loadProjects().isEmpty());
}

TEST_F(ConfigManagerTest, RecentListsMoveToFrontAndHoldTen)
{
    for (int i = 1; i <= 3; ++i)
        cm()->addRecentWorkspace(QStringLiteral("/ws/%1").arg(i));
    EXPECT_EQ(cm()->loadRecentWorkspaces(), (QStringList{"/ws/3", "/ws/2", "/ws/1"}));

    cm()->addRecentWorkspace(QStringLiteral("/ws/1")); // third moves to the front
    EXPECT_EQ(cm()->loadRecentWorkspaces(), (QStringList{"/ws/1", "/ws/3", "/ws/2"}));

    cm()->addRecentWorkspace(QStringLiteral("/WS/1")); // letter case makes another entry
    EXPECT_EQ(cm()->loadRecentWorkspaces().size(), 4);

    // Eleven additions to a list that holds ten push out the first: /p/11 stands in front and /p/2
    // is last.
    for (int i = 1; i <= 11; ++i)
        cm()->addRecentProject(QStringLiteral("/p/%1").arg(i));
    const QStringList projects = cm()->loadRecentProjects();
    // A fatal check, because first() and last() must not be called on an empty list.
    ASSERT_EQ(projects.size(), 10);
    EXPECT_EQ(projects.first(), QStringLiteral("/p/11"));
    EXPECT_EQ(projects.last(), QStringLiteral("/p/2"));
}

TEST_F(ConfigManagerTest, NamedSlotsKeepTheirValues)
{
    cm()->saveSplitterState(QStringLiteral("main"), QByteArray("\x01\x02", 2));
    cm()->saveEditorCursorPosition(QStringLiteral("CurrentTheme"), 2);
    cm()->saveTreeViewExpandedState(QStringLiteral("explorer"), {QStringLiteral("a/b"), QStringLiteral("c")});
    cm()->saveCurrentProject(QStringLiteral("motor"));
    cm()->saveConsoleLogLevel(3);
    cm()->save();

    // Reading the raw keys pins their names: if a save and its load were renamed together they
    // would still agree, but values already stored by users would be lost.
    QSettings raw(QStringLiteral("KeltaStudio"), QStringLiteral("Config"));
    EXPECT_EQ(raw.value(QStringLiteral("Editor/CurrentTheme/CursorPosition")).toInt(), 2);
    EXPECT_EQ(raw.value(QStringLiteral("Logging/ConsoleLogLevel")).toInt(), 3);
    EXPECT_EQ(cm()->loadSplitterState(QStringLiteral("main")), QByteArray("\x01\x02", 2));
    EXPECT_EQ(cm()->loadTreeViewExpandedState(QStringLiteral("explorer")), (QStringList{"a/b", "c"}));
    EXPECT_EQ(cm()->loadCurrentProject(), QStringLiteral("motor"));
}

TEST_F(ConfigManagerTest, JsonListsRoundTripAndToleratePoorlyFormedText)
{
    QVariantMap variable{{QStringLiteral("name"), QStringLiteral("g_speed")}, {QStringLiteral("visible"), true}};
    // The same record is saved twice to show that duplicates are kept.
    cm()->saveMultiVarConfig({variable, variable});
    EXPECT_EQ(cm()->loadMultiVarConfig(), (QList<QVariant>{variable, variable}));

    cm()->saveMultiVarConfig({});
    QSettings raw(QStringLiteral("KeltaStudio"), QStringLiteral("Config"));
    // An empty list is stored as the text of an empty array.
    EXPECT_EQ(raw.value(QStringLiteral("MultiVarConfig")).toString(), QStringLiteral("[]"));
    EXPECT_TRUE(cm()->loadMultiVarConfig().isEmpty());

    QVariantMap project{{QStringLiteral("name"), QStringLiteral("motor")},
                        {QStringLiteral("path"), QStringLiteral("/w/motor.project")},
                        {QStringLiteral("variables"), QVariantList{QVariantMap{{QStringLiteral("path"), QStringLiteral("a.b")}}}}};
    cm()->saveProjects({project});
    const QList<QVariant> projects = cm()->loadProjects();
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].toMap(), project);

    struct Case {
        const char* key;
        const char* text;
        int expectedRecords;
    };
    // The same text gives different counts by key: of the number 1 and one object, MultiVarConfig
    // keeps one record and Projects two.
    const Case cases[] = {
        {"MultiVarConfig", R"({"name":"x"})", 0},          // an object, not an array
        {"MultiVarConfig", R"([1, {"name":"x"}])", 1},      // non-objects skipped
        {"Projects", R"([1, {"name":"x"}])", 2},            // non-objects become empty records
        {"MultiVarConfig", "not json", 0},
    };
    for (const Case& c : cases) {
        storeRaw(QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        const QList<QVariant> records = QString::fromLatin1(c.key) == QLatin1String("Projects") ? cm()->loadProjects()
                                                                                               : cm()->loadMultiVarConfig();
        EXPECT_EQ(records.size(), c.expectedRecords) << c.key << " " << c.text;
    }

    storeRaw(QStringLiteral("Projects"), QStringLiteral(R"([{"name":"x","variables":["a","b"]}])"));
    EXPECT_TRUE(cm()->loadProjects()[0].toMap().value(QStringLiteral("variables")).toList().isEmpty())
        << "an array of strings in a project record reads back as an empty list";
}
