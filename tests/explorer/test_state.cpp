// ELF freshness against the project's record, the automatic reload, the
// tree's saved state and refresh, the properties dialogs, project variables
// built from stored records and their groups, and the settings mirror.
#include "ExplorerTestSupport.h"

#include "TestSupport.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "elfreader/elfreader.h"
#include "foundation/ConfigManager.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/SuperVarManager.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QStandardItemModel>

using namespace explorertest;

namespace {

// Runs the explorer against real ELF files, stored variable records and saved settings, and reads
// the outcome from tree nodes, ProjectManager, ConfigManager, shown windows and captured log
// lines. Each test begins in a new workspace with "Motor" as the current project. A test acts by
// direct calls or by rightClick, and the answer to a menu or dialog is queued on driver before the
// call that opens it. A rebuilt ELF file is played by overwriting the file on disk, and project
// records outlast such a step. The statements of a test therefore build on each other and cannot
// be reordered freely.
class StateTest : public ExplorerFixture {
protected:
    // The fatal assertions matter here: when SetUp fails fatally, googletest skips the test body,
    // so no test runs with a null motor or without a current project.
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        newWorkspace();
        motor = makeProject("Motor");
        ASSERT_NE(motor, nullptr);
        ASSERT_TRUE(ProjectManager::instance()->setCurrentProject("Motor"));
    }

    // ReadWrite opens the file without truncating it, and setFileTime needs an open file. A failed
    // ASSERT leaves this helper but not the calling test, and it compiles here because the
    // function returns void.
    static void setTime(const QString& path, const QDateTime& time)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    // A new QFileInfo is built for each call because the class caches what it has read; a kept
    // object could report the time from before a change.
    static QDateTime timeOf(const QString& path) { return QFileInfo(path).lastModified(); }

    // The same size, one byte different.
    static void flipLastByte(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 1);
        char byte = 0;
        file.getChar(&byte);
        // getChar moved the position past the last byte. Without this second seek putChar would
        // append, and the size would change too, which the freshness test must avoid.
        file.seek(file.size() - 1);
        // XOR with a non-zero value changes every possible byte, for example 0x00 becomes 0x5a. A
        // second flip would bring the old content back. The write is flushed when file goes out of
        // scope, so a setTime call after this helper has the last word on the modification time.
        file.putChar(char(byte ^ 0x5a));
    }

    // The form rows of a properties dialog, "name: value".
    static QStringList formRows(QWidget* window)
    {
        QStringList rows;
        // Finds the forms at any depth below the window. Every row must hold a QLabel on both
        // sides, since the items and casts are used unchecked. A label "文件名:" with the value
        // "firmware.elf" gives the row "文件名: firmware.elf".
        for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
                auto* value = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
                rows << label->text() + " " + value->text();
            }
        }
        return rows;
    }

    void readDialog(QString* title, QStringList* rows)
    {
        // The callback keeps the two pointers and runs later, when the dialog appears, so title
        // and rows must still be alive then. Call this before the action that opens the dialog and
        // read the results after that action returns.
        driver->expect([title, rows](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            ASSERT_NE(dialog, nullptr) << window->metaObject()->className();
            *title = window->windowTitle();
            *rows = formRows(window);
            // Closing comes last, when the texts have already been copied out of the widgets. It
            // also ends the event loop of a dialog run with exec(), so the call that opened it can
            // return.
            dialog->accept();
        });
    }

    // Borrowed from the project manager's side. The settings mirror test deletes that manager and
    // from then on looks the project up by name instead of using this pointer.
    Project* motor = nullptr;
};

// ---- freshness -------------------------------------------------------------------------------------

TEST_F(StateTest, FreshnessIsDecidedBySizeAndContentForThisVeryFile)
{
    const QString other = dir.filePath("other/firmware.elf");
    struct Step {
        const char* what;
        std::function<void()> change;
        QString checked;
        bool fresh;
    };
    // Gets its value when the second step runs, not when the table is built. The lambdas capture
    // it by reference, so it is declared before the table, and the later steps that set a time
    // depend on that step having run.
    QDateTime recorded;
    const Step steps[] = {
        {"no record yet", [] {}, elfPath, true},
        {"recorded, unchanged",
         [&] {
             explorer->updateElfFileReference(elfPath);
             recorded = timeOf(elfPath);
         },
         elfPath, true},
        {"touched: a new time, the same content", [&] { setTime(elfPath, recorded.addSecs(3600)); }, elfPath, true},
        {"the same size, other content, the recorded time",
         [&] {
             flipLastByte(elfPath);
             setTime(elfPath, recorded);
         },
         elfPath, false},
        {"another build", [&] { ASSERT_TRUE(copyOver(fixtureElfV2(), elfPath)); }, elfPath, false},
        {"recorded again", [&] { explorer->updateElfFileReference(elfPath); }, elfPath, true},
        {"a file of the same name in another folder has no record", [&] { ASSERT_TRUE(copyOver(fixtureElfV1(), other)); },
         other, true},
        {"recording it keeps the first file's record", [&] { explorer->updateElfFileReference(other); }, elfPath, true},
        {"and each is judged by its own", [&] { flipLastByte(other); }, other, false},
        {"the first is still fresh", [] {}, elfPath, true},
    };
    for (const Step& step : steps) {
        // The change comes first, then the check, on files and records left by the steps before.
        // Moving or removing a row alters what the following rows test.
        step.change();
        EXPECT_EQ(explorer->checkElfFreshness(step.checked), step.fresh) << step.what;
    }
    // Three recordings gave two entries: recording elfPath a second time replaced its entry, and
    // the file in the other folder got its own although the file name is the same.
    EXPECT_EQ(motor->elfFileReferences().size(), 2);

    // A record read back from the project file keeps whole seconds only,
    // while the file's time has a fraction: still the same file.
    setTime(elfPath, QDateTime::fromMSecsSinceEpoch(1700000000500));
    // The time just set is 1700000000 s plus 500 ms. The record's trip through its JSON form below
    // drops the 500 ms, so a comparison of exact times would see a difference.
    explorer->updateElfFileReference(elfPath);
    for (const TElfFileReference& ref : motor->elfFileReferences()) {
        // Records are told apart by absolute path, so the one for the other folder's firmware.elf
        // is passed over and keeps its state.
        if (ref.originalPath != QFileInfo(elfPath).absoluteFilePath()) continue;
        motor->addElfFileReference(TElfFileReference::fromVariantMap(ref.toJsonObject().toVariantMap()));
    }
    EXPECT_TRUE(explorer->checkElfFreshness(elfPath)) << "no reload asked on every start";

    // A path with neither a file nor a record counts as fresh, so the caller is not told to reload
    // something that is not there.
    EXPECT_TRUE(explorer->checkElfFreshness(dir.filePath("missing.elf")));
    ProjectManager::instance()->setCurrentProject(QString());
    // Checked in case the manager keeps a current project when given an empty name; the
    // expectation below holds for the state without one.
    if (!ProjectManager::instance()->currentProject()) {
        ASSERT_TRUE(copyOver(fixtureElfV1(), elfPath));
        EXPECT_TRUE(explorer->checkElfFreshness(elfPath)) << "no current project: nothing to compare with";
    }
}

TEST_F(StateTest, AStaleFileIsReloadedAfterADownloadAndAskedForAtStart)
{
    QStandardItem* file = loadElf(elfPath);
    explorer->updateElfFileReference(elfPath);
    EXPECT_FALSE(explorer->checkAndReloadElf(elfPath)) << "fresh: nothing happens, nothing is shown";

    // Created after the first load, so its count covers the reload alone.
    QSignalSpy opened(explorer.get(), &ResourceExplorer::elfFileOpened);
    ASSERT_TRUE(copyOver(fixtureElfV2(), elfPath));
    driver->answerBox(QMessageBox::Ok);
    EXPECT_TRUE(explorer->checkAndReloadElf(elfPath));
    EXPECT_TRUE(driver->shown.last().startsWith("ELF 已自动重载|检测到 ELF 文件 firmware.elf 已变更"));
    EXPECT_EQ(opened.count(), 1);
    // The node obtained before the reload is read here, so the reload has to refill that node
    // rather than put a new one in its place.
    EXPECT_EQ(childTexts(file), QStringList({"g_ctrl", "g_bigArray", "g_pCtrl", "g_counter"})) << "the new build";
    EXPECT_TRUE(explorer->checkElfFreshness(elfPath)) << "recorded again";

    // At start: the stale file is offered for reload; "No" loads it as it is.
    explorer->saveElfFiles();
    // The reload above recorded the second build, so putting the first build back makes the file
    // stale again. The list was saved beforehand because clearElfFiles empties the tree and
    // loadElfFiles rebuilds it from what was saved.
    ASSERT_TRUE(copyOver(fixtureElfV1(), elfPath));
    explorer->clearElfFiles();
    LogCapture log;
    driver->answerBox(QMessageBox::No);
    explorer->loadElfFiles();
    EXPECT_TRUE(driver->shown.last().startsWith("ELF 文件已变更|ELF 文件 firmware.elf 已变更"));
    EXPECT_TRUE(log.contains("[Freshness] ELF firmware.elf 已过期但用户选择不重载"));
    ASSERT_NE(elfNode(elfPath), nullptr);
    EXPECT_TRUE(elfNode(elfPath)->data(ItemRole::State).toBool());

    // This copy is stale because loading after "No" recorded the first build. If the record still
    // described the second build, the content would match and no question would be asked.
    ASSERT_TRUE(copyOver(fixtureElfV2(), elfPath));
    explorer->clearElfFiles();
    driver->answerBox(QMessageBox::Yes);
    explorer->loadElfFiles();
    EXPECT_TRUE(log.contains("[Freshness] ELF firmware.elf 已重新加载（用户确认）"));
    // The confirmed reload must not leave a second node for the same file.
    EXPECT_EQ(elfRoot()->rowCount(), 1);
    EXPECT_TRUE(explorer->checkElfFreshness(elfPath));
}

// ---- tree state and refresh ---------------------------------------------------------------------------

TEST_F(StateTest, ExpandedNodesAreSavedByPathAndRestored)
{
    QStandardItem* file = loadElf(elfPath);
    DraggableTreeView* view = explorer->treeView();
    EXPECT_EQ(explorer->getItemPath(elfRoot()), "Bench/资源/ELF资源");
    EXPECT_EQ(explorer->findItemByPath("Bench/资源/ELF资源"), elfRoot());
    // An empty path, an empty segment and a wrong first name each give null; the lookup does not
    // fall back to the nearest match.
    EXPECT_EQ(explorer->findItemByPath(""), nullptr);
    EXPECT_EQ(explorer->findItemByPath("Bench//资源"), nullptr);
    EXPECT_EQ(explorer->findItemByPath("Other/资源"), nullptr);

    for (QStandardItem* item : {elfRoot(), file, projectNode("Motor"), variablesRoot("Motor")}) view->expand(item->index());
    // QTreeView keeps the expanded flag of a child when its parent is collapsed. The variables
    // node is now hidden but still expanded, so the save must ask each node for its own flag and
    // not stop at a collapsed one.
    view->collapse(projectNode("Motor")->index());
    explorer->saveExpandedState();
    const QStringList saved = ProjectManager::instance()->currentWorkspace()->expandedNodes();
    EXPECT_EQ(saved, ConfigManager::instance()->loadTreeViewExpandedState("ResourceExplorer"));
    EXPECT_TRUE(saved.contains("Bench/Motor/变量引用")) << "left expanded below a collapsed node";
    EXPECT_FALSE(saved.contains("Bench/Motor"));
    EXPECT_TRUE(saved.contains("Bench/资源/ELF资源/firmware.elf"));

    for (QStandardItem* item : {elfRoot(), file, variablesRoot("Motor")}) view->collapse(item->index());
    explorer->restoreExpandedState();
    EXPECT_TRUE(view->isExpanded(elfRoot()->index()));
    EXPECT_TRUE(view->isExpanded(variablesRoot("Motor")->index()));
    EXPECT_FALSE(view->isExpanded(file->index())) << "nodes below the ELF files are built on demand";

    // With an empty list in the workspace the settings' list is used.
    ProjectManager::instance()->currentWorkspace()->setExpandedNodes({});
    // The settings still hold the list saved earlier, so if this node opens again it was the
    // settings' list that did it.
    view->collapse(elfRoot()->index());
    explorer->restoreExpandedState();
    EXPECT_TRUE(view->isExpanded(elfRoot()->index()));
}

TEST_F(StateTest, RefreshBringsTheListedFilesUpToDate)
{
    explorer->saveLastOpenPath(dir.path()); // a folder, as the open dialogs leave it
    QStandardItem* file = loadElf(elfPath);
    const QString second = dir.filePath("fw/second.elf");
    ASSERT_TRUE(copyOver(fixtureElfV1(), second));
    // This lists the file without loading it, which gives the first refresh one file to load and
    // one to leave alone.
    explorer->openElfFile(second);
    QSignalSpy opened(explorer.get(), &ResourceExplorer::elfFileOpened);

    driver->chooseMenu("刷新");
    rightClick(child(explorer->projectsRootItem(), "资源"));
    ASSERT_EQ(opened.count(), 1) << "the unloaded file is loaded; the unchanged one is left alone";
    EXPECT_EQ(opened.at(0).at(0).toString(), second);
    EXPECT_EQ(elfRoot()->rowCount(), 2) << "the folder is not opened as a file";

    // Only this file changes, so the second signal has to name it. The spy is not cleared, and the
    // count goes from 1 to 2.
    ASSERT_TRUE(copyOver(fixtureElfV2(), elfPath));
    driver->chooseMenu("刷新");
    rightClick(child(explorer->projectsRootItem(), "资源"));
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened.at(1).at(0).toString(), elfPath);
    EXPECT_EQ(childTexts(file), QStringList({"g_ctrl", "g_bigArray", "g_pCtrl", "g_counter"}));
}

// ---- properties -----------------------------------------------------------------------------------------

TEST_F(StateTest, PropertiesShowTheRecordsValues)
{
    QStandardItem* file = loadElf(elfPath);
    driver->answerBox(QMessageBox::Ok);
    // Closing unloads the file but keeps its node, so the properties call meets a listed file
    // without data. The OK queued above goes to the hint it shows, which is the first window
    // recorded.
    explorer->closeElfFileForItem(file);
    explorer->showElfFileProperties(file);
    EXPECT_EQ(driver->shown.value(0), "提示|ELF文件尚未加载，无法查看属性");

    explorer->loadElfFileForItem(file);
    QString title;
    QStringList rows;
    readDialog(&title, &rows);
    explorer->showElfFileProperties(file);
    EXPECT_EQ(title, "ELF文件属性");
    EXPECT_TRUE(rows.contains("文件名: firmware.elf"));
    EXPECT_TRUE(rows.filter("变量总数: ").size() == 1);
    // The size depends on the fixture file, so the pattern checks the form: digits, two decimals
    // and the unit, as in "12.34 KB".
    EXPECT_TRUE(rows.filter(QRegularExpression("^文件大小: [0-9]+\\.[0-9]{2} KB$")).size() == 1);

    addThroughMenu(child(file, "g_counter"), "添加到工程");
    driver->chooseMenu("属性");
    readDialog(&title, &rows);
    rightClick(projectVariable("Motor", "g_counter"));
    EXPECT_EQ(title, "变量属性");
    EXPECT_EQ(rows.value(0), "变量名称: g_counter");
    EXPECT_TRUE(rows.value(1).startsWith("变量地址: 0x"));
    EXPECT_EQ(rows.value(2), "变量大小: 2 bytes");
    EXPECT_EQ(rows.value(4), "来源文件: " + elfPath);

    // An item with nothing but an id shows the fallbacks: address 0x0, size 0 and type 未知. The
    // source file row is left out altogether, which is why the whole list is compared.
    QStandardItem bare("bare");
    bare.setData("bare", ItemRole::Id);
    readDialog(&title, &rows);
    explorer->showVariableProperties(&bare);
    EXPECT_EQ(rows, QStringList({"变量名称: bare", "变量地址: 0x0", "变量大小: 0 bytes", "变量类型: 未知"}));
}

// ---- stored records and groups ---------------------------------------------------------------------------

TEST_F(StateTest, StoredRecordsBecomeNodesInTheirGroups)
{
    loadElf(elfPath);
    // Each record covers one case. A name that differs from the path gives "Iq [g_counter]";
    // without a name the path alone is shown. A record without hardwareConfigName goes to "ELF变量".
    // The fourth has an elfFileName that does not match the loaded file's name, and the last names
    // a file that is not loaded, so its type and address can come from the record alone.
    const QList<QVariantMap> records = {
        {{"name", "Iq"}, {"path", "g_counter"}, {"hardwareConfigName", "A"}, {"elfFileName", "firmware.elf"},
         {"fileName", elfPath}, {"address", "1234"}},
        {{"name", "Kp"}, {"path", "g_ctrl.gains.kp"}, {"hardwareConfigName", "A"}, {"elfFileName", "firmware.elf"},
         {"fileName", elfPath}},
        {{"path", "g_float"}, {"hardwareConfigName", "B"}, {"elfFileName", "firmware.elf"}, {"fileName", elfPath}},
        {{"path", "g_pCtrl"}, {"elfFileName", "elsewhere/firmware.elf"}, {"fileName", elfPath}},
        {{"path", "g_gone"}, {"elfFileName", "missing.elf"}, {"type", "int"}, {"address", "0X1A2B"}},
    };
    explorer->loadProjectVariables(projectNode("Motor"), nullptr, records, false);
    EXPECT_EQ(childTexts(variablesRoot("Motor")), QStringList({"ELF变量", "A", "B"}));
    EXPECT_EQ(childTexts(child(variablesRoot("Motor"), "A")), QStringList({"Iq [g_counter]", "Kp [g_ctrl.gains.kp]"}));
    EXPECT_EQ(childTexts(elfGroup("Motor")), QStringList({"g_pCtrl", "g_gone"}));
    EXPECT_NE(VariableItemHelper::getVarNodePtr(projectVariable("Motor", "g_counter")), nullptr);
    EXPECT_NE(VariableItemHelper::getVarNodePtr(projectVariable("Motor", "g_pCtrl")), nullptr) << "found by file name";
    EXPECT_EQ(VariableItemHelper::getVarNodePtr(projectVariable("Motor", "g_ctrl.gains.kp")), nullptr)
        << "without rebuilding, a member path stays unbound";
    QStandardItem* gone = projectVariable("Motor", "g_gone");
    EXPECT_EQ(VariableItemHelper::getVarNodePtr(gone), nullptr);
    // The stored text "0X1A2B" is read as hexadecimal despite the capital X and written back as 0x
    // with eight lower-case digits.
    EXPECT_EQ(gone->data(ItemRole::Address).toString(), "0x00001a2b");
    EXPECT_EQ(explorer->getVariableDataFromItem(gone).value("type").toString(), "int");

    // Deleting group A moves its variables to "ELF变量", last first.
    driver->chooseMenu("删除分组");
    driver->answerBox(QMessageBox::Yes);
    rightClick(child(variablesRoot("Motor"), "A"));
    EXPECT_EQ(childTexts(variablesRoot("Motor")), QStringList({"ELF变量", "B"}));
    // Group A held Iq, then Kp. Taking the last one first and appending each gives Kp before Iq,
    // behind the two variables that were there already.
    EXPECT_EQ(childTexts(elfGroup("Motor")), QStringList({"g_pCtrl", "g_gone", "Kp [g_ctrl.gains.kp]", "Iq [g_counter]"}));
    driver->dismissMenu();
    rightClick(elfGroup("Motor"));
    EXPECT_EQ(driver->menuTexts, QStringList({"刷新"})) << "the ELF group has no group menu";
}

TEST_F(StateTest, TheSettingsMirrorRestoresProjectsWithoutAWorkspace)
{
    loadElf(elfPath);
    explorer->addVariableToProject(child(elfNode(elfPath), "g_counter"));
    explorer->saveProjects();
    const QList<QVariant> mirror = ConfigManager::instance()->loadProjects();
    ASSERT_EQ(mirror.size(), 1);
    const QVariantList variables = mirror.first().toMap().value("variables").toList();
    ASSERT_EQ(variables.size(), 1);
    EXPECT_FALSE(variables.first().toMap().contains("pVarNode"));

    // Next start without a workspace: the project comes back from its file.
    explorer.reset();
    // The explorer is destroyed before the manager it works with. The next instance() call creates
    // a new manager with no workspace or projects, and clearing the registered variables completes
    // the restart, while the saved settings stay.
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    makeExplorer();
    explorer->loadProjects();
    ASSERT_NE(projectNode("Motor"), nullptr);
    EXPECT_EQ(explorer->selectedProject(), "Motor");
    EXPECT_EQ(childTexts(elfGroup("Motor")), QStringList({"g_counter"}));
    ASSERT_NE(ProjectManager::instance()->getProject("Motor"), nullptr);

    // An empty mirror gives the default project.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    explorer.reset();
    delete ProjectManager::instance();
    ConfigManager::instance()->saveProjects({});
    makeExplorer();
    explorer->loadProjects();
    EXPECT_EQ(explorer->getProjectList(), QStringList({"默认工程"}));
    EXPECT_EQ(explorer->selectedProject(), "默认工程");
    // The working directory belongs to the whole process, so later tests would inherit the change.
    // The checks just above use EXPECT, which lets a failing one still reach this line.
    QDir::setCurrent(cwd);
}

// ---- test mode ---------------------------------------------------------------------------------------------

// With the test symbol file present, loading an ELF file places its test
// variables at the file's addresses, in the tree and in every project.
TEST_F(StateTest, TestModePlacesTheTestVariablesAtTheSymbolFileAddresses)
{
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the symbol file is looked for here
    const QString image = dir.filePath("fw/testmode.elf");
    ASSERT_TRUE(copyOver(testModeElf(), image));
    QStandardItem* file = loadElf(image, {"g_iPrdCntr", "g_other"});
    addThroughMenu(child(file, "g_iPrdCntr"), "添加到工程");
    // Taken before the symbol file exists, and kept as a number rather than a node because the
    // file is closed and loaded again below; the node is looked up anew afterwards.
    const quint32 original = explorer->findVarNodeByNameAndFile("g_iPrdCntr", image)->addr;
    {
        // Where backslash and colon are ordinary file name characters, as on Linux, this
        // Windows-style path is a single file name inside dir, and it is found relative to the
        // current directory set above.
        QFile symbols(dir.filePath("d:\\__kelta_test_symbols.txt"));
        ASSERT_TRUE(symbols.open(QIODevice::WriteOnly));
        // The enclosing block closes the file, so both lines are on disk before the ELF file is
        // loaded again.
        symbols.write("g_iPrdCntr 0x20001000\ng_unrelated 0x20002000\n");
    }
    LogCapture log;
    explorer->closeElfFileForItem(file);
    explorer->loadElfFileForItem(file);
    QDir::setCurrent(cwd);

    // Guards the next check: had the variable been at 0x20001000 from the start, finding it there
    // would prove nothing.
    EXPECT_NE(original, 0x20001000u);
    EXPECT_EQ(explorer->findVarNodeByNameAndFile("g_iPrdCntr", image)->addr, 0x20001000u);
    // 0x20002000 belongs to g_unrelated in the symbol file, so it must not end up on another
    // variable of this ELF file.
    EXPECT_NE(explorer->findVarNodeByNameAndFile("g_other", image)->addr, 0x20002000u);
    EXPECT_EQ(record("Motor", "g_iPrdCntr").value("address").toString(), "0x20001000");
    EXPECT_TRUE(log.contains("[TestMode] Test variable 'g_iPrdCntr' found, address updated: 0x20001000"));
    // g_pTestBuf is in the ELF file but has no line in the symbol file, so it is reported and not
    // counted. That leaves g_iPrdCntr as the one found out of four.
    EXPECT_TRUE(log.contains("[TestMode] Test variable 'g_pTestBuf' found in ELF but failed to get test address"));
    EXPECT_TRUE(log.contains("[TestMode] Found 1/4 test variables in this ELF file"));
}

} // namespace
