// The explorer offscreen on a real workspace in a temporary folder with real
// ELF files: the frame, ELF files and their lazy variable tree, projects,
// project variables through the menus, drops, the search import, a restart,
// and the in-place reload of a rebuilt ELF file.
#include "ExplorerTestSupport.h"

#include "TestSupport.h"
#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableItemHelper.h"
#include "elfreader/elfreader.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "project/Workspace.h"
#include "xcp/SuperVarManager.h"
#include "xcp/VariablePathParser.h"
#include "xcpsearch/GlobalVariableSearchDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileDialog>
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeWidget>

using namespace explorertest;

namespace {

using TreeTest = ExplorerFixture;

// ---- frame -------------------------------------------------------------------------------------

TEST_F(TreeTest, TheFrameShowsTheFixedItemsAndCounts)
{
    // The pointer is fetched once and read again after newWorkspace(), so the test also demands
    // that the root item outlives the change of workspace and only its text turns into "Bench".
    QStandardItem* top = explorer->projectsRootItem();
    EXPECT_EQ(top->text(), "工作区");
    EXPECT_EQ(childTexts(top), QStringList({"资源"}));
    EXPECT_EQ(childTexts(child(top, "资源")), QStringList({"ELF资源", "A2L资源", "连接设置", "硬件设备"}));
    // Labels are taken by their position in findChildren(), so index 0 is the project counter and
    // index 1 the ELF counter only while the explorer creates its labels in that order. A new
    // QLabel ahead of them shifts both. The text is read afresh at each call, which lets the same
    // lambda follow the counters.
    auto footer = [&](int index) { return explorer->findChildren<QLabel*>().at(index)->text(); };
    EXPECT_EQ(footer(0), "工程数量: 0");

    newWorkspace();
    EXPECT_EQ(top->text(), "Bench");
    ASSERT_NE(makeProject("Motor"), nullptr);
    ASSERT_NE(makeProject("Pump"), nullptr);
    QStandardItem* file = loadElf(elfPath);
    EXPECT_EQ(footer(0), "工程数量: 2");
    EXPECT_EQ(footer(1), "ELF文件: 1");
    EXPECT_EQ(childTexts(projectNode("Motor")),
              QStringList({"变量引用", "Watch变量", "Scope配置", "Recorder配置", "Power-on Recorder配置", "触发器", "数据",
                           "外部数据", "数据分析配置"}))
        << "the external data root follows the data root, also when it is empty";
    EXPECT_EQ(childTexts(variablesRoot("Motor")), QStringList({"ELF变量"}));

    // The workspace item stays open.
    explorer->treeView()->collapse(top->index());
    EXPECT_TRUE(explorer->treeView()->isExpanded(top->index()));

    // "移除ELF文件" on a loaded file unloads and removes it; the counter follows at once.
    driver->chooseMenu("移除ELF文件");
    // The menu answer is queued before the click because the checks right after it expect the
    // action to be done. The item behind file is removed by that action, so the pointer must not
    // be used below this line.
    rightClick(file);
    EXPECT_EQ(footer(1), "ELF文件: 0");
    EXPECT_EQ(SuperVarManager::instance()->getVar("g_ctrl"), nullptr);

    // A placeholder and the "ELF变量" group get the default menu.
    driver->dismissMenu();
    rightClick(elfGroup("Motor"));
    // The driver notes the entries of the menu it dismisses, so the exact list can be compared: a
    // group that holds no variable offers refreshing and nothing else.
    EXPECT_EQ(driver->menuTexts, QStringList({"刷新"}));
}

// ---- ELF files -----------------------------------------------------------------------------------

// Answers the ELF open dialog with a file, as a user picks it.
ModalDriver::Answer pickFile(const QString& path)
{
    // The path is captured by value because the lambda runs only when the dialog is up, long after
    // pickFile() has returned. An ASSERT in here leaves just the lambda, not the test that queued
    // it.
    return [path](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        dialog->selectFile(path);
        // QFileDialog declares accept() as protected while QDialog has it public. Calling through
        // the base class compiles, and since the function is virtual the file dialog's own version
        // still runs.
        static_cast<QDialog*>(dialog)->accept();
    };
}

// A file whose variables cannot be read is refused with its reason and is
// not listed (nor counted) as if it were there to use: not an ELF file, an
// ELF file without debug information. Mended, it opens in the same session.
TEST_F(TreeTest, ARefusedFileIsToldWithItsReasonAndNotListed)
{
    newWorkspace();
    const QString notElf = dir.filePath("fw/broken.elf");
    QFile broken(notElf);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an ELF file");
    broken.close();
    const QString stripped = dir.filePath("fw/stripped.elf");
    // Stripping only the debug sections leaves a valid ELF file, so this case gets past the format
    // check and fails at the search for debug information. execute() returns a negative number
    // when the tool cannot be started, so a machine without objcopy on its path stops here and not
    // in a later check.
    ASSERT_EQ(QProcess::execute("objcopy", {"--strip-debug", fixtureElfV1(), stripped}), 0);
    const QString good = dir.filePath("fw/good.elf");
    ASSERT_TRUE(copyOver(fixtureElfV1(), good));
    QLabel* counter = nullptr;
    // Found by its prefix instead of its position. The label stays the same object while its text
    // changes, so the pointer serves for the rest of the test.
    for (QLabel* label : explorer->findChildren<QLabel*>())
        if (label->text().startsWith("ELF文件: ")) counter = label;
    ASSERT_NE(counter, nullptr);

    // An empty reason marks the case that must load. It decides both whether a message box is
    // awaited and which set of checks is run.
    const struct Case {
        const char* what;
        QString path;
        QString reason; // empty: it loads
    } cases[] = {
        {"not an ELF file", notElf, "不是ELF文件"},
        {"no debug information", stripped,
         "文件不含调试信息（.debug_info），无法读取变量；请选择带调试信息（-g）编译的ELF文件"},
        {"a good file", good, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that value(0) below is the message of this case and not one
        // left from the case before.
        driver->shown.clear();
        driver->chooseMenu("添加ELF文件");
        driver->expect(pickFile(c.path));
        // Answers are queued in the order the windows appear: menu, file dialog, message box. A
        // good file raises no box, so an answer queued for it would have nothing to answer.
        if (!c.reason.isEmpty()) driver->answerBox(QMessageBox::Ok);
        rightClick(elfRoot());
        ASSERT_TRUE(driver->idle());
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(driver->shown.isEmpty()) << driver->shown.join("; ").toStdString();
            ASSERT_NE(elfNode(c.path), nullptr);
            EXPECT_TRUE(elfNode(c.path)->data(ItemRole::State).toBool());
        } else {
            // Shown messages are kept as title, a bar, then the text. value(0) gives an empty
            // string if no box came up, so a missing message fails the comparison and does not
            // crash.
            EXPECT_EQ(driver->shown.value(0), "错误|无法解析ELF文件: " + c.path + "\n原因: " + c.reason);
            EXPECT_EQ(elfNode(c.path), nullptr);
        }
    }
    // Three files were picked and two refused, so one row and a count of 1 are left. The row count
    // and the label are checked apart because either could include a refused file without the
    // other.
    EXPECT_EQ(elfRoot()->rowCount(), 1);
    EXPECT_EQ(counter->text(), QStringLiteral("ELF文件: 1"));

    // Mended, the file opens in the same session and is counted.
    ASSERT_TRUE(copyOver(fixtureElfV1(), notElf));
    // This is the very path that was refused in the loop. It loads only if no trace of the refusal
    // is kept for the path, and with good.elf it brings the count to 2.
    driver->chooseMenu("添加ELF文件");
    driver->expect(pickFile(notElf));
    rightClick(elfRoot());
    ASSERT_NE(elfNode(notElf), nullptr);
    EXPECT_TRUE(elfNode(notElf)->data(ItemRole::State).toBool());
    EXPECT_EQ(counter->text(), QStringLiteral("ELF文件: 2"));
}

// The simulated firmware has no extension: the open dialog's all-files
// filter lists it, and it opens from there.
TEST_F(TreeTest, TheOpenDialogListsFirmwareWithoutAnExtension)
{
    newWorkspace();
    const QString folder = dir.filePath("bin");
    const QString firmware = folder + "/targetsim";
    ASSERT_TRUE(copyOver(fixtureElfV1(), firmware));
    // Both variables are filled by the handler through references and read after the right click.
    // They are declared out here because the dialog is gone by the time they are checked.
    QStringList filters;
    bool listed = false;
    driver->chooseMenu("添加ELF文件");
    driver->expect([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the file dialog";
        filters = dialog->nameFilters();
        dialog->setDirectory(folder);
        // The name has no extension, so "*.elf" leaves it out and the second filter is needed.
        // value(1) gives an empty string if there is just one filter; the comparison of the whole
        // list after the click then tells what was offered.
        dialog->selectNameFilter(filters.value(1));
        // "listView", and "fileNameEdit" below, are the object names that Qt's own file dialog
        // gives its inner widgets. They exist only in the widget dialog, not in one drawn by the
        // platform, hence the null checks.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The dialog's file model reads folders in the background, so the row may turn up later
        // and has to be polled for. The root index is fetched anew in each try. A listed name can
        // also be greyed out by the filter, so being present is not enough: the row must be
        // enabled as well.
        listed = testsupport::waitFor([view] {
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                if (index.data().toString() == QLatin1String("targetsim") && (index.flags() & Qt::ItemIsEnabled))
                    return true;
            }
            return false;
        });
        // Picked from the list as the user sees it (the name box has the focus now).
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // A bare name is resolved against the dialog's current folder, so this picks
        // bin/targetsim. The lookup by full path after the click confirms it.
        name->setText(QStringLiteral("targetsim"));
        static_cast<QDialog*>(dialog)->accept();
    });
    rightClick(elfRoot());
    EXPECT_EQ(filters, QStringList({"ELF文件 (*.elf)", "所有文件 (*)"}));
    EXPECT_TRUE(listed) << "the file shows in the dialog";
    QStandardItem* node = elfNode(firmware);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->data(ItemRole::State).toBool());
}

// Follows one file through its states: listed, loaded, expanded level by level, closed and loaded
// again. The item pointers taken on the way are valid only until their parent is rebuilt or
// emptied, so the later steps go back to ctrl and then to file.
TEST_F(TreeTest, AnElfFileShowsItsSavedVariablesAndExpandsThemLazily)
{
    newWorkspace();
    QSignalSpy opened(explorer.get(), &ResourceExplorer::elfFileOpened);
    explorer->openElfFile(elfPath);
    explorer->openElfFile(elfPath);
    EXPECT_EQ(elfRoot()->rowCount(), 1) << "the same path once";
    QStandardItem* file = loadElf(elfPath);
    // Two opens and one load give a single signal, so a second open of a listed path neither adds
    // a row nor announces the file again.
    ASSERT_EQ(opened.count(), 1);
    EXPECT_TRUE(file->data(ItemRole::State).toBool());
    EXPECT_EQ(childTexts(file), QStringList({"g_ctrl", "g_bigArray", "g_pCtrl", "g_counter", "g_float"}))
        << "the saved order, each name once, unknown names skipped";

    // A structure: one placeholder until it is expanded, members with their paths after.
    QStandardItem* ctrl = child(file, "g_ctrl");
    // The placeholder child is what gives a structure its expand arrow before its members exist. A
    // plain number such as g_counter has no members and so gets no placeholder.
    EXPECT_EQ(childTexts(ctrl), QStringList({"加载中..."}));
    EXPECT_TRUE(childTexts(child(file, "g_counter")).isEmpty());
    expand(ctrl);
    EXPECT_EQ(childTexts(ctrl), QStringList({"a", "gains", "pGains", "big"}));
    _TVarNode* ctrlNode = VariableItemHelper::getVarNodePtr(ctrl);
    ASSERT_NE(ctrlNode, nullptr);
    QStandardItem* gains = child(ctrl, "gains");
    EXPECT_EQ(gains->data(ItemRole::Path).toString(), "g_ctrl.gains");
    EXPECT_EQ(gains->data(ItemRole::ElfFile).toString(), elfPath);
    // The address is kept as hex text without padding: a node at 4100 reads "0x1004". The text
    // sent to the watch window is padded to eight digits, so the two forms must not be compared as
    // strings.
    EXPECT_EQ(gains->data(ItemRole::Address).toString(),
              QString("0x%1").arg(VariableItemHelper::getVarNodePtr(gains)->addr, 0, 16));
    // The member a comes before gains in the structure, so gains must lie above the start of
    // g_ctrl. An equal address would mean that the member's offset was not added.
    EXPECT_GT(VariableItemHelper::getVarNodePtr(gains)->addr, ctrlNode->addr);

    // A member reached through a pointer, and array elements.
    QStandardItem* pointer = child(ctrl, "pGains");
    expand(pointer);
    EXPECT_EQ(childTexts(pointer), QStringList({"kp", "ki", "limits"}));
    // The path tells how a member is reached: "->" after a pointer, "." inside a structure and
    // "[299]" for an array element. It also serves as the variable's identity, so the two
    // spellings of kp, under gains and under pGains, stay distinct variables.
    EXPECT_EQ(child(pointer, "kp")->data(ItemRole::Path).toString(), "g_ctrl.pGains->kp");
    QStandardItem* big = child(ctrl, "big");
    expand(big);
    // ASSERT and not EXPECT, because child(299) on the next line would be null with fewer rows and
    // reading its data would crash.
    ASSERT_EQ(big->rowCount(), 300);
    EXPECT_EQ(big->child(299)->data(ItemRole::Path).toString(), "g_ctrl.big[299]");
    expand(gains);
    EXPECT_EQ(child(gains, "limits")->data(ItemRole::Path).toString(), "g_ctrl.gains.limits");

    // Expanding again rebuilds nothing; a double click rebuilds the same children.
    expand(ctrl);
    EXPECT_EQ(ctrl->rowCount(), 4);
    // The signal is emitted directly, which runs the connected handler without a mouse event. As
    // the children are made anew, gains, pointer and big may no longer point to live items after
    // this line.
    emit explorer->treeView()->doubleClicked(ctrl->index());
    EXPECT_EQ(childTexts(ctrl), QStringList({"a", "gains", "pGains", "big"}));

    // A second file of the same name in another folder is a second node.
    const QString other = dir.filePath("other/firmware.elf");
    ASSERT_TRUE(copyOver(fixtureElfV2(), other));
    explorer->openElfFile(other);
    // Nodes show only the file name, so both read the same. What tells them apart is the full
    // path, which is also what elfNode() is asked with.
    EXPECT_EQ(childTexts(elfRoot()), QStringList({"firmware.elf", "firmware.elf"}));
    EXPECT_EQ(explorer->getParsedElfFiles(), QStringList({elfPath, other}));

    // Closing keeps the node, unloaded and empty; "刷新列表" loads only unloaded files.
    explorer->closeElfFileForItem(file);
    EXPECT_FALSE(file->data(ItemRole::State).toBool());
    EXPECT_EQ(file->rowCount(), 0);
    driver->chooseMenu("刷新列表");
    rightClick(elfRoot());
    EXPECT_TRUE(file->data(ItemRole::State).toBool());
    EXPECT_TRUE(elfNode(other)->data(ItemRole::State).toBool());
    // Three signals in all: the first load of elfPath, its load after the close, and one load of
    // the second file. A refresh that parsed loaded files again would raise the count.
    EXPECT_EQ(opened.count(), 3);
}

// The direct route, without the open dialog: openElfFile() puts the file in the list before
// anything is parsed, and the refusal comes when the item is loaded. Here the node stays, unloaded
// and empty, whereas a file refused from the menu leaves no node.
TEST_F(TreeTest, AFileThatIsNoElfIsRefusedWithAMessage)
{
    newWorkspace();
    const QString bogus = dir.filePath("fw/notes.elf");
    {
        // The inner block ends the life of the QFile, which flushes and closes it. Without that
        // the explorer could find an empty file.
        QFile file(bogus);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an ELF image");
    }
    explorer->openElfFile(bogus);
    // Queued between the two calls because loading is the step that raises the box, and that box
    // has to be answered before the call can return.
    driver->answerBox(QMessageBox::Ok);
    explorer->loadElfFileForItem(elfNode(bogus));
    EXPECT_EQ(driver->shown.value(0), "错误|无法解析ELF文件: " + bogus + "\n原因: 不是ELF文件");
    EXPECT_FALSE(elfNode(bogus)->data(ItemRole::State).toBool());
    EXPECT_EQ(elfNode(bogus)->rowCount(), 0);
}

// ---- projects ------------------------------------------------------------------------------------

TEST_F(TreeTest, ProjectsAreCreatedRefusedDeletedAndMirrored)
{
    newWorkspace();
    QSignalSpy listChanged(explorer.get(), &ResourceExplorer::projectListChanged);
    Project* motor = makeProject("Motor");
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(listChanged.count(), 1);
    // A project item is identified by its folder and not by its name, so the Id role holds the
    // full path.
    EXPECT_EQ(projectNode("Motor")->data(ItemRole::Id).toString(), dir.filePath("ws/Motor"));

    driver->answerBox(QMessageBox::Ok);
    // A different folder with a name already in use: the name alone decides. The folder check
    // below shows that the clash is noticed before anything is created on disk.
    explorer->createProject("Motor", dir.filePath("ws/Other"));
    EXPECT_EQ(driver->shown.value(0), "创建失败|工程 'Motor' 已存在");
    EXPECT_FALSE(QDir(dir.filePath("ws/Other")).exists()) << "nothing made, no folder either";
    EXPECT_EQ(explorer->getProjectList(), QStringList({"Motor"}));

    ASSERT_NE(makeProject("Pump"), nullptr);
    explorer->saveProjects();
    QStringList mirrored;
    // The mirror is read back through ConfigManager, not from the explorer, so this shows that
    // saveProjects() passed both projects on, in the order of their creation.
    for (const QVariant& entry : ConfigManager::instance()->loadProjects()) mirrored << entry.toMap().value("name").toString();
    EXPECT_EQ(mirrored, QStringList({"Motor", "Pump"}));

    // The same deletion twice, first answered No and then Yes. The first round proves that the
    // question is asked before anything is removed.
    driver->chooseMenu("删除工程");
    driver->answerBox(QMessageBox::No);
    rightClick(projectNode("Pump"));
    EXPECT_NE(projectNode("Pump"), nullptr);
    driver->chooseMenu("删除工程");
    driver->answerBox(QMessageBox::Yes);
    rightClick(projectNode("Pump"));
    EXPECT_EQ(projectNode("Pump"), nullptr);
    EXPECT_EQ(ProjectManager::instance()->getProject("Pump"), nullptr);
    EXPECT_EQ(driver->shown.last(), "确认删除|确定要删除工程 'Pump' 吗？");
    // One signal each for creating Motor, creating Pump and deleting Pump. The refused creation
    // and the declined deletion must not add to the three.
    EXPECT_EQ(listChanged.count(), 3);

    // The project menu hands acquisition requests on by name.
    QSignalSpy start(explorer.get(), &ResourceExplorer::startDaqRequested);
    driver->chooseMenu("开始DAQ采集");
    rightClick(projectNode("Motor"));
    ASSERT_EQ(start.count(), 1);
    EXPECT_EQ(start.at(0).at(0).toString(), "Motor");
}

// ---- project variables ----------------------------------------------------------------------------

TEST_F(TreeTest, VariablesAreAddedFromTheElfTreeAndRecordedWithoutPointers)
{
    newWorkspace();
    QStandardItem* file = loadElf(elfPath);
    // There is no project yet, so the action ends in a warning instead of a project choice, and a
    // box answer is queued where a project name would otherwise be needed.
    driver->chooseMenu("添加到工程");
    driver->answerBox(QMessageBox::Ok);
    rightClick(child(file, "g_counter"));
    EXPECT_EQ(driver->shown.value(0), "警告|请先创建工程");

    Project* motor = makeProject("Motor");
    Project* pump = makeProject("Pump");
    ASSERT_TRUE(motor && pump);
    LogCapture log;

    // Three selected ELF variables, two projects: the project is asked once
    // for the whole selection.
    select({child(file, "g_counter"), child(file, "g_ctrl"), child(file, "g_float")});
    // The right-clicked item belongs to the selection, so the menu acts on all three and carries
    // the count in its text. The text must match in full, count included. With two projects
    // present the target has to be named.
    addThroughMenu(child(file, "g_counter"), "添加到工程 (3个)", {"Pump"});
    EXPECT_EQ(childTexts(elfGroup("Pump")), QStringList({"g_counter", "g_ctrl", "g_float"}));
    EXPECT_TRUE(log.contains("已成功添加 3/3 个变量到工程"));
    const QVariantMap counter = record("Pump", "g_counter");
    EXPECT_EQ(counter.value("fileName").toString(), elfPath);
    EXPECT_EQ(counter.value("elfFileName").toString(), "firmware.elf");
    EXPECT_EQ(counter.value("symbolName").toString(), "g_counter");
    // Tree items carry raw pointers to parsed nodes, which mean nothing once the file is closed or
    // the program ends. A project record outlives both, so each stored value is checked for its
    // type.
    for (const QVariantMap& stored : pump->variables())
        for (const QVariant& value : stored) EXPECT_NE(value.userType(), int(QMetaType::VoidStar)) << "no pointer is recorded";
    EXPECT_TRUE(SuperVarManager::instance()->isVarInProject("g_counter", "Pump"));
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(projectVariable("Pump", "g_counter")),
              SuperVarManager::instance()->getVar("g_counter"));

    // Adding the same variable again changes nothing.
    select({});
    addThroughMenu(child(file, "g_counter"), "添加到工程", {"Pump"});
    EXPECT_EQ(elfGroup("Pump")->rowCount(), 3);
    // The log gives added out of requested, so a duplicate counts as requested but not as added:
    // 0/1.
    EXPECT_TRUE(log.contains("已成功添加 0/1 个变量到工程"));

    // A member: its path is its identity, and it is registered under it with its address.
    QStandardItem* ctrl = child(file, "g_ctrl");
    expand(ctrl);
    QStandardItem* gains = child(ctrl, "gains");
    expand(gains);
    addThroughMenu(child(gains, "kp"), "添加到工程", {"Motor"});
    QStandardItem* kp = projectVariable("Motor", "g_ctrl.gains.kp");
    ASSERT_NE(kp, nullptr);
    EXPECT_EQ(kp->text(), "g_ctrl.gains.kp");
    EXPECT_EQ(registeredAddress("g_ctrl.gains.kp"), VariableItemHelper::getVarNodePtr(child(gains, "kp"))->addr);
    // Motor was given only kp, so index 0 is that variable. The group is stored with the record,
    // which lets the variable return to its place in the tree.
    EXPECT_EQ(explorer->getProjectVariables("Motor").value(0).value("group").toString(), "ELF变量");

    // A cancelled project choice adds nothing.
    driver->chooseMenu("添加到工程");
    driver->rejectDialog();
    rightClick(child(file, "g_pCtrl"));
    // Both projects are checked, since the rejected dialog offered a choice between the two and
    // neither may be taken as a default.
    EXPECT_EQ(projectVariable("Motor", "g_pCtrl"), nullptr);
    EXPECT_EQ(projectVariable("Pump", "g_pCtrl"), nullptr);
}

// Runs the menus of project variables in one session. Signals are counted with a single spy, so
// each hand-over must add exactly one, and the messages are read from the end of a list that keeps
// growing.
TEST_F(TreeTest, ProjectVariableMenusHandOverToTheWatchWindowAndDelete)
{
    newWorkspace();
    QStandardItem* file = loadElf(elfPath);
    Project* motor = makeProject("Motor");
    ASSERT_NE(motor, nullptr);
    // With a single project there is nothing to choose, so no project name is passed. The tests
    // with two projects have to give one.
    for (const char* name : {"g_counter", "g_ctrl", "g_float"}) addThroughMenu(child(file, name), "添加到工程");
    // The hand-over to the watch window depends on the selected project, so Motor must be selected
    // before the menus below are used.
    explorer->setSelectedProject("Motor");
    QSignalSpy watch(explorer.get(), &ResourceExplorer::variableAddedToWatch);

    driver->chooseMenu("拷贝变量名");
    rightClick(projectVariable("Motor", "g_counter"));
    EXPECT_EQ(QApplication::clipboard()->text(), "g_counter");

    driver->chooseMenu("添加到Watch");
    rightClick(projectVariable("Motor", "g_counter"));
    ASSERT_EQ(watch.count(), 1);
    EXPECT_EQ(watch.at(0).at(0).toString(), "g_counter");
    const quint32 address = registeredAddress("g_counter");
    // Width 8 filled with zeros: an address of 0x4010 is sent as "0x00004010". The number comes
    // from the registered variable, so the signal and the registration must agree.
    EXPECT_EQ(watch.at(0).at(1).toString(), QString("0x%1").arg(address, 8, 16, QChar('0')));
    EXPECT_EQ(watch.at(0).at(4).toString(), elfPath);

    // A member of a project variable: registered as derived from it.
    QStandardItem* ctrl = projectVariable("Motor", "g_ctrl");
    expand(ctrl);
    QStandardItem* gains = child(ctrl, "gains");
    ASSERT_NE(gains, nullptr);
    EXPECT_EQ(gains->data(ItemRole::Path).toString(), "g_ctrl.gains");
    driver->chooseMenu("添加到监视窗口");
    rightClick(gains);
    ASSERT_EQ(watch.count(), 2);
    EXPECT_EQ(watch.at(1).at(0).toString(), "g_ctrl.gains");
    SuperVarNode* derived = SuperVarManager::instance()->getVar("g_ctrl.gains");
    ASSERT_NE(derived, nullptr);
    // The member was never added to the project itself. The link to its parent shows that it came
    // from g_ctrl, which is the difference between a derived variable and one the user added.
    EXPECT_EQ(derived->parentVarId, "g_ctrl");

    // Outside the selected project the hand-over is not offered.
    explorer->setSelectedProject("Other");
    // The handler only looks at the entry and triggers nothing. It has to close the menu itself,
    // or the right click would not return.
    driver->expect([&](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == "添加到Watch") {
                EXPECT_FALSE(action->isEnabled());
            }
        menu->close();
    });
    rightClick(projectVariable("Motor", "g_counter"));

    // Deleting two: asked for the later first; Yes, then No.
    LogCapture log;
    select({projectVariable("Motor", "g_counter"), projectVariable("Motor", "g_float")});
    driver->chooseMenu("删除变量 (2个)");
    // The answers go to the questions in the order they come, and those run from the later row to
    // the earlier: Yes falls to g_float and No to g_counter. Changing the order of the questions
    // would delete the other variable.
    driver->answerBox(QMessageBox::Yes);
    driver->answerBox(QMessageBox::No);
    rightClick(projectVariable("Motor", "g_counter"));
    EXPECT_EQ(driver->shown.mid(driver->shown.size() - 2),
              QStringList({"确认删除|确定要删除变量 'g_float' 吗？", "确认删除|确定要删除变量 'g_counter' 吗？"}));
    EXPECT_EQ(projectVariable("Motor", "g_float"), nullptr);
    EXPECT_NE(projectVariable("Motor", "g_counter"), nullptr);
    // The tree and the project's records are checked apart. A row that vanished while its record
    // stayed would come back at the next start.
    EXPECT_TRUE(record("Motor", "g_float").isEmpty());
    EXPECT_FALSE(record("Motor", "g_counter").isEmpty());
    EXPECT_TRUE(log.contains("已删除 1 个变量: g_float")) << "only what was deleted";
}

// ---- drops ------------------------------------------------------------------------------------------

TEST_F(TreeTest, DropsStayInsideTheirProject)
{
    newWorkspace();
    QStandardItem* file = loadElf(elfPath);
    makeProject("Motor");
    makeProject("Pump");
    for (const char* name : {"g_counter", "g_ctrl"}) addThroughMenu(child(file, name), "添加到工程", {"Motor"});
    addThroughMenu(child(file, "g_float"), "添加到工程", {"Pump"});
    // These nodes are built by hand and not through menus, as the rules for drops look at the type
    // and place of a node. appendRow() gives them to their parent, so the test must not delete
    // them.
    QStandardItem* group = NodeTypeHelper::createNode("Drive", NodeType::VariableGroup);
    variablesRoot("Motor")->appendRow(group);
    QStandardItem* anchor = NodeTypeHelper::createNode("anchor", NodeType::ObservationVariable);
    group->appendRow(anchor);
    QStandardItem* dataRoot = child(projectNode("Motor"), "数据");
    QStandardItem* dataSet = NodeTypeHelper::createNode("run1", NodeType::MainWaveform);
    dataRoot->appendRow(dataSet);
    QStandardItem* folder = NodeTypeHelper::createNode("day1", NodeType::DataFolder);
    dataRoot->appendRow(folder);
    QStandardItem* nested = NodeTypeHelper::createNode("inner", NodeType::DataFolder);
    folder->appendRow(nested);

    QStandardItem* counter = projectVariable("Motor", "g_counter");
    QStandardItem* floatVar = projectVariable("Pump", "g_float");
    struct Case {
        QStandardItem* source;
        QStandardItem* target;
        bool allowed;
    };
    // Variables go onto another variable of the same project, but not onto the group item itself
    // nor into another project. A data set goes onto the data root or a folder directly below it,
    // but not into a folder within a folder nor into another project's data. A null target, as
    // when dropping on empty space, is refused.
    const Case cases[] = {{counter, anchor, true},     {floatVar, anchor, false},     {counter, group, false},
                          {dataSet, dataRoot, true},   {dataSet, folder, true},       {dataSet, nested, false},
                          {dataSet, child(projectNode("Pump"), "数据"), false}, {counter, nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(explorer->canDragDropBetweenItems(c.source, c.target), c.allowed)
            << c.source->text().toStdString() << " -> " << (c.target ? c.target->text().toStdString() : "null");

    LogCapture log;
    // The target is a variable, so the dragged ones land in its parent group. They come after
    // anchor in the order of the list, and the group they came from is left empty.
    explorer->handleItemsDragged({counter, projectVariable("Motor", "g_ctrl")}, anchor);
    EXPECT_EQ(childTexts(group), QStringList({"anchor", "g_counter", "g_ctrl"}));
    EXPECT_TRUE(elfGroup("Motor")->rowCount() == 0);
    EXPECT_TRUE(log.contains("已将 2 个变量移动到组 'Drive': g_counter, g_ctrl"));
    // Emptied so that the check below sees only the second drop. The variable is also looked up
    // again there and not taken from counter, which pointed to the item before the move.
    log.lines.clear();
    explorer->handleItemsDragged({projectVariable("Motor", "g_counter")}, anchor);
    EXPECT_TRUE(log.lines.isEmpty()) << "already in the group: nothing moves";
}

// ---- the search import ------------------------------------------------------------------------------

// Answers the search dialog: types, checks the named rows (expanding their
// parents), confirms.
void pickInSearchDialog(ModalDriver& driver, const QString& typed, const QStringList& rows)
{
    // Both arguments are copied into the lambda, as it runs when the search dialog opens, after
    // this function has returned. The driver itself is needed only for queuing.
    driver.expect([typed, rows](QWidget* window) {
        auto* dialog = qobject_cast<GlobalVariableSearchDialog*>(window);
        ASSERT_NE(dialog, nullptr) << window->metaObject()->className();
        QTreeWidget* results = nullptr;
        // The dialog is searched by shape: the result list is the tree with three columns. Adding
        // another such tree, or another line edit ahead of the search box, would mislead this
        // helper.
        for (QTreeWidget* tree : dialog->findChildren<QTreeWidget*>())
            if (tree->columnCount() == 3) results = tree;
        ASSERT_NE(results, nullptr);
        dialog->findChild<QLineEdit*>()->setText(typed);
        auto row = [&](const QString& name) {
            const auto found = results->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
            return found.isEmpty() ? nullptr : found.first();
        };
        // Results come some time after the typing, so the helper waits for the first wanted row.
        // It waits for the root: for "g_ctrl.gains" that is "g_ctrl", since the member has no row
        // before its parent is expanded.
        ASSERT_TRUE(testsupport::waitFor([&] { return row(VariablePathParser::rootName(rows.first())) != nullptr; }));
        for (const QString& name : rows) {
            const QString root = VariablePathParser::rootName(name);
            // Expanding the root creates the member rows, so this must come before the lookup.
            // Rows carry the full path in the first column, which is why the recursive search
            // finds "g_ctrl.gains" by its whole name.
            if (root != name) row(root)->setExpanded(true);
            ASSERT_NE(row(name), nullptr) << name.toStdString();
            row(name)->setCheckState(0, Qt::Checked);
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") button->click();
    });
}

// Goes through the import as the number of loaded files grows: none, which ends in a message; one,
// which opens the search at once; two, where a file must be picked first.
TEST_F(TreeTest, TheSearchImportTakesGlobalsAndMembersIntoAProject)
{
    newWorkspace();
    Project* motor = makeProject("Motor");
    ASSERT_NE(motor, nullptr);
    driver->answerBox(QMessageBox::Ok);
    explorer->importVariablesFromElf(variablesRoot("Motor"));
    EXPECT_EQ(driver->shown.value(0),
              "导入变量|没有已加载的ELF文件包含全局变量索引。\n请先加载ELF文件并解析全局变量。");

    // The empty list means no saved variables, so the file node starts without children. The
    // import must therefore draw on the parsed file and not on the rows in the tree, and the last
    // check can expect g_word alone.
    loadElf(elfPath, {});
    LogCapture log;
    // Typing "g_c" matches both roots, g_counter and g_ctrl, so a single search serves a global
    // and a member of a structure.
    pickInSearchDialog(*driver, "g_c", {"g_counter", "g_ctrl.gains"});
    explorer->importVariablesFromElf(variablesRoot("Motor"));
    EXPECT_EQ(childTexts(elfGroup("Motor")), QStringList({"g_counter", "g_ctrl.gains"}));
    EXPECT_TRUE(log.contains("从ELF文件导入 2 个变量到工程 \"Motor\""));
    EXPECT_FALSE(record("Motor", "g_ctrl.gains").isEmpty());
    // A member is registered under its own path, with the address its parents give it.
    SuperVarNode* gains = SuperVarManager::instance()->getVar("g_ctrl.gains");
    ASSERT_NE(gains, nullptr);
    // The path holds one node per level, g_ctrl and gains, hence 2.
    EXPECT_EQ(gains->nodePath.size(), 2);
    // The address is the parent's plus the member's offset. With g_ctrl at 0x1000, gains would be
    // at 0x1004, as the member a fills the first four bytes. Using the offset alone or the root's
    // address would fail here.
    EXPECT_EQ(gains->xcpItem.address, explorer->findVarNodeByNameAndFile("g_ctrl", elfPath)->addr + 4) << "after a";
    EXPECT_TRUE(SuperVarManager::instance()->isVarInProject("g_ctrl.gains", "Motor"));
    QStandardItem* gainsNode = projectVariable("Motor", "g_ctrl.gains");
    EXPECT_EQ(childTexts(gainsNode), QStringList({"加载中..."}));
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(gainsNode), gains);

    // The same picks again: nothing new, and the log says so.
    pickInSearchDialog(*driver, "g_c", {"g_counter", "g_ctrl.gains"});
    explorer->importVariablesFromElf(variablesRoot("Motor"));
    EXPECT_EQ(elfGroup("Motor")->rowCount(), 2);
    EXPECT_TRUE(log.contains("所有 2 个变量已存在于工程 \"Motor\" 中，跳过导入"));

    // Two loaded files: the file is chosen by name first.
    const QString other = dir.filePath("other/second.elf");
    ASSERT_TRUE(copyOver(fixtureElfV2(), other));
    loadElf(other, {});
    // The file choice comes up before the search dialog, so its answer is queued first. g_double
    // is then taken from the picked file, which the ElfFile role confirms.
    driver->pickItem("second.elf");
    pickInSearchDialog(*driver, "g_do", {"g_double"});
    explorer->importVariablesFromElf(variablesRoot("Motor"));
    QStandardItem* fromOther = projectVariable("Motor", "g_double");
    ASSERT_NE(fromOther, nullptr);
    EXPECT_EQ(fromOther->data(ItemRole::ElfFile).toString(), other);

    // "查找全局变量" on a file node adds the variable at the top and selects it.
    driver->chooseMenu("查找全局变量");
    pickInSearchDialog(*driver, "g_word", {"g_word"});
    rightClick(elfNode(elfPath));
    EXPECT_EQ(elfNode(elfPath)->child(0)->text(), "g_word");
    EXPECT_EQ(explorer->selectedItem(), elfNode(elfPath)->child(0));
    // The order is read from the workspace and not from the tree, so the new row is also noted
    // where a later load finds its saved variables.
    EXPECT_EQ(ProjectManager::instance()->currentWorkspace()->elfVariableOrder(elfPath), QStringList({"g_word"}));
}

// ---- restart and reload -------------------------------------------------------------------------------

TEST_F(TreeTest, ARestartRestoresTheProjectVariablesBound)
{
    newWorkspace();
    QStandardItem* file = loadElf(elfPath);
    makeProject("Motor");
    addThroughMenu(child(file, "g_counter"), "添加到工程");
    addThroughMenu(child(file, "g_ctrl"), "添加到工程");
    QStandardItem* ctrl = child(file, "g_ctrl");
    expand(ctrl);
    QStandardItem* pointer = child(ctrl, "pGains");
    expand(pointer);
    addThroughMenu(child(pointer, "kp"), "添加到工程");
    // Two items are opened and the file node is left closed. The mix matters: restoring nothing
    // and opening everything would both fail the checks after the restart.
    explorer->treeView()->expand(projectNode("Motor")->index());
    explorer->treeView()->expand(elfRoot()->index());
    // Both calls must come before restart(), which has only what was saved to build from. The
    // expanded rows are checked afterwards together with the project's variables.
    explorer->saveState();
    ASSERT_TRUE(ProjectManager::instance()->saveWorkspace());
    // A copy of the list and not a reference, since the project it came from may not survive the
    // restart. Item pointers such as file, ctrl and pointer are not used below for the same
    // reason.
    const QList<QVariantMap> before = ProjectManager::instance()->getProject("Motor")->variables();

    restart();
    ASSERT_NE(elfNode(elfPath), nullptr);
    EXPECT_TRUE(elfNode(elfPath)->data(ItemRole::State).toBool()) << "loaded again";
    EXPECT_EQ(childTexts(elfGroup("Motor")), QStringList({"g_counter", "g_ctrl", "g_ctrl.pGains->kp"}));
    for (const QString path : {"g_counter", "g_ctrl", "g_ctrl.pGains->kp"}) {
        QStandardItem* variable = projectVariable("Motor", path);
        ASSERT_NE(variable, nullptr) << path.toStdString();
        // Two bindings are needed: the item's link to the freshly parsed node and its link to the
        // registered variable. A record restored without its file would show the right text and
        // have neither.
        EXPECT_NE(VariableItemHelper::getVarNodePtr(variable), nullptr) << path.toStdString() << " is bound";
        SuperVarNode* registered = VariableItemHelper::getSuperVarNodePtr(variable);
        ASSERT_NE(registered, nullptr) << path.toStdString();
        EXPECT_EQ(registered->varId, path);
        EXPECT_TRUE(SuperVarManager::instance()->isVarInProject(path, "Motor"));
    }
    // The same number as before means that binding the variables again added no second record for
    // any of them.
    EXPECT_EQ(ProjectManager::instance()->getProject("Motor")->variables().size(), before.size());
    EXPECT_TRUE(explorer->treeView()->isExpanded(projectNode("Motor")->index())) << "expanded state restored";
    EXPECT_TRUE(explorer->treeView()->isExpanded(elfRoot()->index()));
    EXPECT_FALSE(explorer->treeView()->isExpanded(elfNode(elfPath)->index()));

    // A restored structure expands from its own node.
    QStandardItem* restored = projectVariable("Motor", "g_ctrl");
    expand(restored);
    EXPECT_EQ(childTexts(restored), QStringList({"a", "gains", "pGains", "big"}));
}

// Compares one project before and after its file is replaced on disk. Three groups are followed:
// variables that moved, variables that disappeared, and expanded members that were never added to
// the project. Addresses are noted before the copy, as the old parse cannot be asked afterwards.
TEST_F(TreeTest, AReloadInPlaceKeepsTheSurvivorsBoundAtTheirNewAddresses)
{
    newWorkspace();
    QStandardItem* file = loadElf(elfPath);
    Project* motor = makeProject("Motor");
    ASSERT_TRUE(ProjectManager::instance()->setCurrentProject("Motor"));
    for (const char* name : {"g_counter", "g_float", "g_ctrl", "g_pCtrl"}) addThroughMenu(child(file, name), "添加到工程");
    QStandardItem* ctrl = child(file, "g_ctrl");
    expand(ctrl);
    expand(child(ctrl, "gains"));
    addThroughMenu(child(child(ctrl, "gains"), "ki"), "添加到工程");
    addThroughMenu(child(child(ctrl, "gains"), "kp"), "添加到工程");
    // Members of a project variable are expanded, as the user left them.
    QStandardItem* projectCtrl = projectVariable("Motor", "g_ctrl");
    expand(projectCtrl);
    expand(child(projectCtrl, "gains"));
    // A persistent index follows its row through changes of the model and turns invalid when the
    // row is removed. A plain item pointer would dangle with no means of telling.
    const QPersistentModelIndex oldMember(child(child(projectCtrl, "gains"), "kp")->index());
    const quint32 oldCounter = registeredAddress("g_counter");
    const quint32 oldPointer = registeredAddress("g_pCtrl");
    // Kept only to compare identity after the reload. It is not dereferenced, so the comparison
    // stays harmless even if the variable had been replaced.
    SuperVarNode* counterVar = SuperVarManager::instance()->getVar("g_counter");
    QSignalSpy closing(explorer.get(), &ResourceExplorer::elfFileClosing);

    // The firmware is rebuilt: g_float removed, gains.ki renamed, later globals moved.
    ASSERT_TRUE(copyOver(fixtureElfV2(), elfPath));
    driver->chooseMenu("重新加载");
    rightClick(elfNode(elfPath));
    ASSERT_EQ(closing.count(), 1);
    // Looked up again by path, because the reload may have put a new item in place of the one file
    // pointed to.
    file = elfNode(elfPath);
    EXPECT_TRUE(file->data(ItemRole::State).toBool());
    // A node of the old build that stayed would read freed memory here.
    EXPECT_FALSE(oldMember.isValid()) << "members of the old build are gone";
    if (oldMember.isValid()) explorer->getVariableDataFromItem(explorer->model()->itemFromIndex(oldMember));

    // Survivors: the same registered variables, bound to the new file's nodes, new addresses.
    for (const QString path : {"g_counter", "g_pCtrl", "g_ctrl", "g_ctrl.gains.kp"}) {
        QStandardItem* variable = projectVariable("Motor", path);
        ASSERT_NE(variable, nullptr);
        _TVarNode* node = VariableItemHelper::getVarNodePtr(variable);
        ASSERT_NE(node, nullptr) << path.toStdString() << " is bound again";
        SuperVarNode* registered = VariableItemHelper::getSuperVarNodePtr(variable);
        ASSERT_NE(registered, nullptr) << path.toStdString();
        EXPECT_TRUE(registered->isValid);
        // The item and the registered variable each hold a pointer to the parsed node. Both must
        // be moved to the new parse; if one were missed, it would still point into the old one.
        EXPECT_EQ(registered->leafNode, node);
    }
    EXPECT_EQ(SuperVarManager::instance()->getVar("g_counter"), counterVar) << "kept, not made anew";
    EXPECT_NE(registeredAddress("g_counter"), oldCounter);
    EXPECT_NE(registeredAddress("g_pCtrl"), oldPointer);
    // The record stores the address as unpadded hex text, so it has to be rewritten on reload.
    // Left alone, it would keep the old build's address for the next start.
    EXPECT_EQ(record("Motor", "g_counter").value("address").toString(),
              QString("0x%1").arg(registeredAddress("g_counter"), 0, 16))
        << "the project's record follows";

    // The removed: still listed from their records, unbound, no registered variable.
    for (const QString path : {"g_float", "g_ctrl.gains.ki"}) {
        QStandardItem* variable = projectVariable("Motor", path);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(VariableItemHelper::getVarNodePtr(variable), nullptr);
        EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(variable), nullptr);
        EXPECT_EQ(SuperVarManager::instance()->getVar(path), nullptr);
        EXPECT_FALSE(record("Motor", path).isEmpty());
        // With no parsed node left, the item's data must come from what the item itself stores. ki
        // is affected like g_float, because the new build spells it kI and names are matched
        // exactly.
        EXPECT_NO_FATAL_FAILURE(explorer->getVariableDataFromItem(variable));
    }

    // The expanded members went with the old file; expanding shows the new build's.
    projectCtrl = projectVariable("Motor", "g_ctrl");
    EXPECT_EQ(childTexts(projectCtrl), QStringList({"加载中..."}));
    expand(projectCtrl);
    expand(child(projectCtrl, "gains"));
    EXPECT_EQ(childTexts(child(projectCtrl, "gains")), QStringList({"kp", "kI", "limits"}));
    // The rows of the file node keep the saved variables that still exist, so g_float is missing
    // without leaving a gap or a placeholder.
    EXPECT_EQ(childTexts(file), QStringList({"g_ctrl", "g_bigArray", "g_pCtrl", "g_counter"}));
    Q_UNUSED(motor);

    // Closing the file unbinds everything of it; nothing reads the freed parse.
    explorer->closeElfFileForItem(file);
    for (const QString path : {"g_counter", "g_ctrl"}) {
        QStandardItem* variable = projectVariable("Motor", path);
        EXPECT_EQ(VariableItemHelper::getVarNodePtr(variable), nullptr);
        EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(variable), nullptr);
        // Unbound variables must still describe themselves, since the project goes on listing them
        // while the file is closed.
        EXPECT_FALSE(explorer->getVariableDataFromItem(variable).isEmpty());
    }
    EXPECT_EQ(childTexts(projectVariable("Motor", "g_ctrl")), QStringList({"加载中..."}));
    expand(projectVariable("Motor", "g_ctrl"));
    // Expanding without a parsed node leaves the placeholder alone. If it were removed, the item
    // would lose its expand arrow and could not be opened once the file is loaded again.
    EXPECT_EQ(childTexts(projectVariable("Motor", "g_ctrl")), QStringList({"加载中..."})) << "nothing to expand from";
}

} // namespace
