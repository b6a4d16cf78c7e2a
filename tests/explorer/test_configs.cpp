// A project's acquisition configurations, data-analysis configurations and
// trigger conditions in the tree, on a real temporary workspace: every step
// through the tree's own menus, checked in the project's managers, in the
// process-wide trigger manager and in the project file as python3's json
// reads it. The editors of other features are scripted through the
// explorer's dialog interface; the explorer's own boxes and file dialogs are
// answered by the modal driver.
#include "ExplorerTestSupport.h"
#include "TestSupport.h"

#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/DataAnalysisConfig.h"
#include "acquisition/ProjectBinding.h"
#include "acquisition/TriggerConfig.h"
#include "acquisition/TriggerManager.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/ExplorerDialogs.h"
#include "explorer/NodeTypeHelper.h"
#include "project/Project.h"
#include "project/ProjectManager.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace explorertest;

namespace {

// The other features' editors as a user fills them in.
class ScriptedDialogs : public ExplorerDialogs {
public:
    // Reports each kind of editor as present, so menu entries that depend on one can be chosen;
    // the last test takes the dialogs away and finds such an entry disabled.
    bool available(Kind) const override { return true; }
    // The count goes up before the cancel check, so a cancelled editor is counted as well; on
    // cancel the instance is left untouched.
    bool editConfigInstance(AcquisitionConfigInstance* instance, Project*, QWidget*) override
    {
        ++configEdits;
        if (configName.isEmpty()) return false;
        instance->name = configName;
        return true;
    }
    // Serves both a new condition and an edit: the script changes the condition it is handed, and
    // fields it does not set keep the values they came with. The project name is recorded even
    // when the editor is then cancelled.
    bool editTriggerCondition(TriggerConfigData& condition, const QString& projectName, QWidget*) override
    {
        conditionProject = projectName;
        if (!nextCondition) return false;
        nextCondition(condition);
        return true;
    }
    // The offered names are cleared first, so they describe the latest call alone, and they are
    // filled before the cancel check.
    bool editTriggerGroup(TriggerGroupData& group, const QList<TriggerConfigData>& conditions, QWidget*) override
    {
        offered.clear();
        for (const TriggerConfigData& condition : conditions) offered << condition.name;
        if (!nextGroup) return false;
        nextGroup(group, conditions);
        return true;
    }

    QString configName; // empty: the editor is cancelled
    int configEdits = 0;
    QString conditionProject;
    // An empty function stands for cancel. A script stays in place after use, so a test replaces
    // it before the next editor that should behave differently.
    std::function<void(TriggerConfigData&)> nextCondition;
    std::function<void(TriggerGroupData&, const QList<TriggerConfigData>&)> nextGroup;
    QStringList offered;
};

// Each test starts with an empty trigger manager, a new workspace and one project, "Motor". The
// scripted dialogs are a member of the fixture, so they outlive TearDown, and the explorer can
// hold their address until then.
class ConfigTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        AcquisitionProjectBinding::install();
        // The trigger manager is shared by the whole process; triggers left by an earlier test
        // would upset the exact counts checked below.
        TriggerManager::instance()->clearTriggers();
        ExplorerFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before the explorer is used.
        if (HasFatalFailure()) return;
        explorer->setDialogs(&dialogs);
        newWorkspace();
        project = makeProject("Motor");
        ASSERT_NE(project, nullptr);
        manager = AcquisitionProjectBinding::acquisitionConfigManager(project);
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        ExplorerFixture::TearDown();
        TriggerManager::instance()->clearTriggers();
    }

    // Queues the menu choice, then the answers to whatever the entry opens, and clicks last: the
    // script must be complete before the click, because menus and boxes are answered while it is
    // being handled. Answers are queued in the order the windows appear.
    void menu(QStandardItem* item, const QString& entry, const std::function<void()>& answers = {})
    {
        driver->chooseMenu(entry);
        if (answers) answers();
        rightClick(item);
        // Catches a scripted step that was never used, such as a box that did not open. The
        // assertion leaves this helper only; the calling test runs on.
        ASSERT_TRUE(driver->idle()) << entry.toStdString();
    }

    // What python's json reads from the project file.
    QString stored(const QString& program)
    {
        QString error;
        // The fragment passed in finds the parsed project file in p and prints its result;
        // trimming drops the newline of print, so callers can compare whole strings.
        const QString text = runPython("import json,sys\np=json.load(open(sys.argv[1], encoding='utf-8'))\n" + program,
                                       {project->projectFilePath()}, &error);
        // ASSERT_ macros need a function returning void, so a failure here is recorded and the
        // text is still returned.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return text.trimmed();
    }
    QString storedScope()
    {
        return stored("a=p['acquisitionConfig']\n"
                      "print(';'.join(i['name'] for i in a['scopeConfigInstances']))\n");
    }
    QStringList scopeNames() const
    {
        QStringList names;
        for (auto* instance : manager->scopeConfigInstances()) names << instance->name;
        return names;
    }

    // Looked up by its text at each call, so no pointer to the group node is kept between steps.
    QStandardItem* scopeNode() const { return child(projectNode("Motor"), "Scope配置"); }
    QStandardItem* triggersNode() const { return child(projectNode("Motor"), "触发器"); }

    ScriptedDialogs dialogs;
    Project* project = nullptr;
    AcquisitionConfigManager* manager = nullptr;
};

// The steps build on one another: the copy in row 1 is renamed, activated and exported, and the
// import then adds a second "慢速" from that file.
TEST_F(ConfigTest, ScopeConfigurationsLiveInTheManagerAndTheProjectFile)
{
    // New: the editor names it; a cancelled editor adds nothing.
    dialogs.configName = "快速";
    menu(scopeNode(), "新建配置");
    dialogs.configName.clear();
    menu(scopeNode(), "新建配置");
    // Two edits but one row: the second editor did open and was cancelled, rather than never being
    // reached.
    EXPECT_EQ(dialogs.configEdits, 2);
    EXPECT_EQ(childTexts(scopeNode()), QStringList{"快速"});
    EXPECT_EQ(scopeNames(), QStringList{"快速"});
    EXPECT_EQ(storedScope(), "快速");

    // Duplicate: a real instance with its own id, saved.
    menu(scopeNode()->child(0), "复制配置");
    ASSERT_EQ(scopeNode()->rowCount(), 2);
    QStandardItem* copy = scopeNode()->child(1);
    EXPECT_EQ(copy->text(), "快速 (副本)");
    // The node's Id role is the key into the manager, so finding an instance under it proves the
    // copy is more than a tree row.
    EXPECT_NE(manager->getConfigInstance(AcquisitionMode::Scope, copy->data(ItemRole::Id).toString()), nullptr);
    EXPECT_EQ(storedScope(), "快速;快速 (副本)");

    // Rename in place: the instance gets the name and the file has it.
    menu(copy, "重命名");
    QWidget* editor = explorer->treeView()->indexWidget(copy->index());
    // Item views create their editors as children of the viewport, which is where the line edit is
    // sought if the index reports no widget.
    if (!editor) editor = explorer->treeView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "the in-place editor opened";
    auto* line = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(line, nullptr);
    line->setText("慢速");
    QTest::keyClick(line, Qt::Key_Return); // the view takes the text from the event loop
    EXPECT_TRUE(testsupport::waitFor([&] { return copy->text() == "慢速"; }));
    EXPECT_EQ(scopeNames(), QStringList({"快速", "慢速"}));
    EXPECT_EQ(storedScope(), "快速;慢速");

    // Activate: bold, the signal, the others plain.
    QSignalSpy activated(explorer.get(), &ResourceExplorer::scopeConfigActivated);
    menu(copy, "激活配置");
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), "Motor");
    EXPECT_EQ(activated.at(0).at(1).toString(), copy->data(ItemRole::Id).toString());
    // On the weight scale of Qt 5, 75 is QFont::Bold and 50 is QFont::Normal; Qt 6 uses 700 and
    // 400.
    EXPECT_EQ(copy->data(Qt::FontRole).value<QFont>().weight(), 75);
    EXPECT_EQ(scopeNode()->child(0)->data(Qt::FontRole).value<QFont>().weight(), 50);
    // A model item announces a font change with the same itemChanged signal as a text edit, so
    // activation must not be taken for a rename.
    EXPECT_EQ(copy->text(), "慢速") << "marking the node is no rename";

    // Export, then import into the Scope node (and refused by the Recorder node).
    const QString exported = dir.filePath("slow.json");
    // Answers the next file dialog with a path; it serves the export and both imports.
    auto saveAs = [this](const QString& path) {
        driver->expect([path](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(path);
            // QFileDialog declares accept() protected while it is public in QDialog, hence the
            // cast; the virtual call still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        });
    };
    menu(copy, "导出配置...", [&] {
        saveAs(exported);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "导出成功|配置已导出");
    menu(child(projectNode("Motor"), "Recorder配置"), "导入配置...", [&] {
        saveAs(exported);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "失败|配置导入失败");
    menu(scopeNode(), "导入配置...", [&] {
        saveAs(exported);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "成功|配置导入成功");
    // The import appends an instance although its name is taken: names may repeat, and the id
    // tells instances apart.
    EXPECT_EQ(childTexts(scopeNode()), QStringList({"快速", "慢速", "慢速"}));
    EXPECT_EQ(storedScope(), "快速;慢速;慢速");

    // Delete: No keeps it, Yes removes it from the manager and the file.
    QStandardItem* first = scopeNode()->child(0);
    menu(first, "删除配置", [this] { driver->answerBox(QMessageBox::No); });
    EXPECT_EQ(scopeNode()->rowCount(), 3);
    // The same node pointer is used again, which holds because answering No left the row in place.
    menu(first, "删除配置", [this] { driver->answerBox(QMessageBox::Yes); });
    EXPECT_EQ(childTexts(scopeNode()), QStringList({"慢速", "慢速"}));
    EXPECT_EQ(scopeNames(), QStringList({"慢速", "慢速"}));
    EXPECT_EQ(storedScope(), "慢速;慢速");
}

TEST_F(ConfigTest, DeletingANodeTheManagerDoesNotKnowSaysSo)
{
    // The node is put into the tree by hand with an id the manager never issued, so tree and
    // manager disagree from the start.
    QStandardItem* stale = NodeTypeHelper::createNode("旧配置", NodeType::ScopeConfigInstance);
    stale->setData("no-such-id", ItemRole::Id);
    scopeNode()->appendRow(stale);
    // Two boxes follow each other: the confirmation, then the notice that only the node was
    // removed.
    menu(stale, "删除配置", [this] {
        driver->answerBox(QMessageBox::Yes);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "删除配置|工程中没有配置 \"旧配置\"，只移除了树中的节点。");
    EXPECT_EQ(scopeNode()->rowCount(), 0);
}

TEST_F(ConfigTest, DataAnalysisConfigurationsAreListedAndRenamedInTheProject)
{
    DataAnalysisConfigManager* analysis = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    ASSERT_NE(analysis, nullptr);
    const QString id = analysis->createConfig("磁链观测", "flux_observer");
    QStandardItem* root = child(projectNode("Motor"), "数据分析配置");
    // The configuration was created directly in the manager, so the tree does not show it until
    // "刷新" rereads the project.
    EXPECT_EQ(root->rowCount(), 0);
    menu(root, "刷新");
    ASSERT_EQ(childTexts(root), QStringList{"磁链观测"});
    // Unlike a scope configuration, which is edited in place, this one is renamed in an input
    // dialog, so an answer for that window is queued before the click.
    driver->chooseMenu("重命名");
    driver->expect([](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "重命名配置");
        dialog->setTextValue("观测器");
        dialog->accept();
    });
    rightClick(root->child(0));
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(root->child(0)->text(), "观测器");
    // The id from createConfig still finds the configuration, so renaming keeps its identity.
    EXPECT_EQ(analysis->getConfig(id).name, "观测器");
    EXPECT_EQ(stored("print(';'.join(c['name'] for c in p['dataAnalysisConfigs']['configs']))"), "观测器");
}

TEST_F(ConfigTest, TriggersAreRegisteredAndADeletedConditionLeavesNoGroupNamingIt)
{
    Project* other = makeProject("Other");
    ASSERT_NE(other, nullptr);
    auto condition = [](const QString& name, const QString& variable, double threshold) {
        // Captures by value, because the parameters of the outer lambda are gone by the time the
        // editor runs this one.
        return [=](TriggerConfigData& data) {
            data.name = name;
            data.variableName = variable;
            data.fixedThreshold = threshold;
        };
    };
    dialogs.nextCondition = condition("超速", "g_motor.speedRpm", 3000);
    menu(triggersNode(), "新建触发条件");
    dialogs.nextCondition = condition("过流", "g_motor.current", 12.5);
    menu(triggersNode(), "新建触发条件");
    dialogs.nextCondition = condition("别的", "g_other", 1);
    menu(child(projectNode("Other"), "触发器"), "新建触发条件");
    EXPECT_EQ(dialogs.conditionProject, "Other");

    // A group of this project is offered this project's conditions only.
    dialogs.nextGroup = [](TriggerGroupData& group, const QList<TriggerConfigData>& conditions) {
        group.name = "保护";
        // Takes each condition offered, so the group refers to both and the deletion below has a
        // reference to remove.
        for (const TriggerConfigData& condition : conditions) group.conditionIds << condition.id;
    };
    menu(triggersNode(), "新建条件组");
    EXPECT_EQ(dialogs.offered, QStringList({"超速", "过流"}));
    EXPECT_EQ(childTexts(triggersNode()), QStringList({"超速", "过流", "保护"}));
    // The ids are copied out now, since the node of "超速" is deleted further down and its id is
    // still needed to show it is unregistered.
    const QString speedId = triggersNode()->child(0)->data(ItemRole::Id).toString();
    const QString currentId = triggersNode()->child(1)->data(ItemRole::Id).toString();
    TriggerConfig* registered = TriggerManager::instance()->getTrigger(speedId);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->variableName(), "g_motor.speedRpm");
    EXPECT_DOUBLE_EQ(registered->fixedThreshold(), 3000);
    // Two conditions of Motor and one of Other: the manager holds the triggers of both projects,
    // and the group does not count as one.
    EXPECT_EQ(TriggerManager::instance()->allTriggers().size(), 3);
    EXPECT_EQ(stored("print(';'.join(g['name']+':'+str(len(g['conditionIds'])) for g in p.get('triggerGroups',[])))"),
              "保护:2");

    // Editing a condition changes its registration at once.
    dialogs.nextCondition = [](TriggerConfigData& data) { data.fixedThreshold = 3500; };
    menu(triggersNode()->child(0), "编辑");
    // Looked up again by id, so the check does not rely on the edit keeping the object fetched
    // earlier.
    EXPECT_DOUBLE_EQ(TriggerManager::instance()->getTrigger(speedId)->fixedThreshold(), 3500);

    // Deleting one: unregistered, gone from the file and from the group.
    menu(triggersNode()->child(0), "删除", [this] { driver->answerBox(QMessageBox::Yes); });
    EXPECT_EQ(driver->shown.last(), "确认删除|确定要删除触发条件 '超速' 吗？");
    EXPECT_EQ(TriggerManager::instance()->getTrigger(speedId), nullptr);
    EXPECT_EQ(childTexts(triggersNode()), QStringList({"过流", "保护"}));
    EXPECT_EQ(stored("print(';'.join(c['name'] for c in p.get('triggerConfigs',[])))"), "过流");
    // With one group and one condition left, neither join adds a separator and the output is
    // exactly the remaining id.
    EXPECT_EQ(stored("print(';'.join(';'.join(g['conditionIds']) for g in p.get('triggerGroups',[])))"), currentId);

    // Reloading twice registers each condition once.
    menu(triggersNode(), "刷新");
    menu(triggersNode(), "刷新");
    // Three registered less the deleted one leaves "过流" and Other's "别的"; reloading Motor neither
    // doubles its own nor drops the other project's.
    EXPECT_EQ(TriggerManager::instance()->allTriggers().size(), 2);
    EXPECT_EQ(childTexts(triggersNode()), QStringList({"过流", "保护"}));

    // Deleting the group.
    menu(triggersNode()->child(1), "删除", [this] { driver->answerBox(QMessageBox::Yes); });
    // The default list makes a file without the key count as 0 too.
    EXPECT_EQ(stored("print(len(p.get('triggerGroups',[])))"), "0");
}

TEST_F(ConfigTest, EntriesWhoseEditorIsMissingAreDisabled)
{
    explorer->setDialogs(nullptr);
    driver->dismissMenu();
    rightClick(triggersNode());
    driver->chooseMenu("新建触发条件"); // refused: disabled
    rightClick(triggersNode());
    // A refused entry still uses up its scripted step, so the driver is idle and the refusal shows
    // up in its unexpected list instead.
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(driver->unexpected, QStringList{"menu entry not available: 新建触发条件"});
    // The refusal is the wanted result here, so it is taken off the list once checked.
    driver->unexpected.clear();
}

} // namespace
