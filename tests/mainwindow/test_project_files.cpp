// Project files and names in the real main window, as a user meets them:
// a new project never writes over a project file that is there (of this or
// another workspace), a project is its own node in the tree whatever it is
// named, a name no file can carry is refused when the project is made, a
// workspace or project file with a mistake is kept aside and told, a data
// set whose file is damaged stays in the tree marked and removable, rows the
// watch window shows for the session only are never stored, and the
// workspace comes back on the project it was left on.
#include "ProjectLifeSupport.h"

#include "datadialogs/ImportDataDialog.h"
#include "explorer/NodeTypeHelper.h"

#include <QCheckBox>

#include <algorithm>

namespace {

using namespace projectlife;
using targettest::childNamed;

class ProjectFiles : public ProjectLife {
protected:
    // "新建工作区" from the File menu: `name` in `folder`, with or without a
    // folder of its own.
    void newWorkspaceIn(const QString& name, const QString& folder, bool ownFolder)
    {
        QDir().mkpath(folder);
        driver.onDialog<NewWorkspaceDialog>([=](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText(name);
            dialog->dirEdit()->setText(folder);
            dialog->createFolderCheck()->setChecked(ownFolder);
            dialog->okButton()->click();
        });
        driver.answerBox(QMessageBox::Ok); // created
        menuEntry("文件(&F)", "新建工作区(&N)");
        ASSERT_TRUE(driver.idle());
        const QString file = QDir(ownFolder ? QDir(folder).filePath(name) : folder).filePath(name + ".workspace");
        ASSERT_EQ(ProjectManager::instance()->currentWorkspacePath(), file);
        // The selector follows the workspace opened, from the event loop.
        ASSERT_TRUE(testsupport::waitFor([&] { return selectorItems().size() == ProjectManager::instance()->projectCount(); }));
    }
    // "新建工程" from the tool bar; `path` typed over the proposed folder
    // when given; `answers` queues what the window asks then.
    void tryNewProject(const QString& name, const QString& path, const std::function<void()>& answers = {})
    {
        driver.onDialog<CreateDialog>([=](CreateDialog* dialog) {
            dialog->nameEdit()->setText(name);
            if (!path.isEmpty()) dialog->pathEdit()->setText(path);
            dialog->okButton()->click();
        });
        if (answers) answers();
        toolBar("新建工程");
        ASSERT_TRUE(driver.idle());
    }
    // "新建工程" refused while its dialog is open: the box is answered, the
    // dialog must still be open after it, then it is cancelled. True when
    // it stayed open.
    bool refusedNewProject(const QString& name, const QString& path)
    {
        bool stayedOpen = false;
        driver.onDialog<CreateDialog>([&](CreateDialog* dialog) {
            dialog->nameEdit()->setText(name);
            if (!path.isEmpty()) dialog->pathEdit()->setText(path);
            driver.answerNestedBox(QMessageBox::Ok);
            dialog->okButton()->click();
            stayedOpen = dialog->isVisible();
            dialog->cancelButton()->click();
        });
        toolBar("新建工程");
        EXPECT_TRUE(driver.idle());
        return stayedOpen;
    }
    // The window opened again on the workspace, once it shows `project`
    // (the tree's data nodes are rebuilt when the project is shown).
    void reopenOn(const QString& project)
    {
        ASSERT_NO_FATAL_FAILURE(reopen());
        ASSERT_TRUE(testsupport::waitFor([&] { return ProjectManager::instance()->currentProjectName() == project; }));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->projectComboBox()->currentText() == project; }));
    }
    QStringList selectorItems() const
    {
        QStringList items;
        for (int i = 0; i < window->projectComboBox()->count(); ++i) items << window->projectComboBox()->itemText(i);
        return items;
    }
    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The files beside `file` that keep it aside as damaged.
    static QStringList keptAside(const QString& file)
    {
        const QFileInfo info(file);
        return info.dir().entryList({info.fileName() + ".damaged-*"}, QDir::Files);
    }
};

// Q made in a workspace W4 beside its file; then a workspace W5 in the same
// folder, and "新建工程" Q there, with the proposed folder and with the
// folder typed: each is refused with a box naming the file, which keeps its
// bytes, and W5 lists no Q.
TEST_F(ProjectFiles, ANewProjectNeverWritesOverAProjectFileThatIsThere)
{
    openWindow();
    const QString folder = path("shared");
    newWorkspaceIn("W4", folder, false);
    ASSERT_NO_FATAL_FAILURE(newProject("Q"));
    const QString file = QDir(folder).filePath("Q.project");
    ASSERT_TRUE(QFileInfo::exists(file));
    window->watchWindow()->addVariable("g_kept", "0x20000010", "float");
    ASSERT_TRUE(testsupport::waitFor([&] { return watchCountInFile(file) == 1; }));

    newWorkspaceIn("W5", folder, false);
    const QByteArray before = bytesOf(file); // as W4 saved it when it closed
    EXPECT_EQ(watchCountInFile(file), 1);
    const QString w5 = QDir(folder).filePath("W5.workspace");
    for (const QString& typed : {QString(), folder}) {
        SCOPED_TRACE(typed.isEmpty() ? "the proposed folder" : "the folder typed");
        driver.shown.clear();
        EXPECT_TRUE(refusedNewProject("Q", typed)) << "the dialog stays open for another name";
        ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
        EXPECT_TRUE(driver.shown.at(1).startsWith("创建失败|工程文件已存在：\n" + QDir::toNativeSeparators(file) + "\n"))
            << driver.shown.at(1).toStdString();
        EXPECT_EQ(bytesOf(file), before);
        EXPECT_EQ(ProjectManager::instance()->getProject("Q"), nullptr);
        EXPECT_TRUE(selectorItems().isEmpty());
        EXPECT_FALSE(bytesOf(w5).contains("\"Q\"")) << "W5 lists Q";
    }
    closeProgram();
    EXPECT_EQ(bytesOf(file), before);
}

// Projects named like the tree's own nodes: each is a project node of its
// own beside the resource root, chosen in the selector it is selected and
// gets its data nodes (the resource root gets none), and after a restart
// every one is in the tree and the selector; "资源" can then be deleted
// from the tree.
TEST_F(ProjectFiles, AProjectIsItsOwnNodeWhateverItsName)
{
    const QStringList names{"P", "资源", "ELF资源", "A2L资源", "数据", "外部数据"};
    ASSERT_NO_FATAL_FAILURE(openWithProjects(names));
    QStandardItem* workspaceItem = explorer()->findProjectItem("P")->parent();
    QStandardItem* resourceRoot = childNamed(workspaceItem, "资源");
    ASSERT_NE(resourceRoot, nullptr);
    const int resourceRows = resourceRoot->rowCount();

    const auto projectNodes = [&] {
        QStringList texts;
        for (int row = 0; row < workspaceItem->rowCount(); ++row) {
            QStandardItem* child = workspaceItem->child(row);
            if (NodeTypeHelper::isType(child, NodeType::Project) && childNamed(child, "变量引用")) texts << child->text();
        }
        return texts;
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_NO_FATAL_FAILURE(select(name));
        QStandardItem* current = explorer()->treeView()->currentIndex().isValid()
                                     ? explorer()->model()->itemFromIndex(explorer()->treeView()->currentIndex())
                                     : nullptr;
        ASSERT_NE(current, nullptr);
        EXPECT_NE(current, resourceRoot);
        EXPECT_EQ(current->text(), name);
        EXPECT_NE(childNamed(current, "数据"), nullptr);
        EXPECT_EQ(resourceRoot->rowCount(), resourceRows) << "the resource root took the project's nodes";
    }
    EXPECT_EQ(projectNodes(), names);

    // The workspace lists its projects in name order.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    closeProgram();
    ASSERT_NO_FATAL_FAILURE(reopenOn("外部数据"));
    workspaceItem = explorer()->findProjectItem("P")->parent();
    resourceRoot = childNamed(workspaceItem, "资源");
    ASSERT_TRUE(NodeTypeHelper::isType(resourceRoot, NodeType::ResourceRoot));
    EXPECT_EQ(projectNodes(), sorted);
    EXPECT_EQ(selectorItems(), sorted);
    EXPECT_EQ(ProjectManager::instance()->projectCount(), names.size());

    deleteFromTree("资源");
    EXPECT_EQ(ProjectManager::instance()->getProject("资源"), nullptr);
    EXPECT_FALSE(projectsInWorkspaceFile().contains("资源"));
    sorted.removeOne("资源");
    EXPECT_EQ(projectNodes(), sorted);
    EXPECT_EQ(childNamed(workspaceItem, "资源"), resourceRoot) << "the resource root stays";
    EXPECT_EQ(resourceRoot->rowCount(), resourceRows);
}

// Names no file can carry, or that data-set names refuse, typed into
// "新建工程": the dialog says why and stays open, in an empty workspace and
// in one with projects; nothing is made.
TEST_F(ProjectFiles, ANewProjectNameFollowsTheRuleOfDataSetNames)
{
    struct Case {
        QString name;
        QString reason;
    };
    const QString reserved = "名称不能包含以下字符: : * ? \" < > |";
    const QList<Case> cases{
        {QString(94, QChar(0x6D4B)), "名称过长（最多 200 字节）"}, // 94 × "测": 282 bytes
        {"a:b", reserved}, {"a*b", reserved}, {"a?b", reserved}, {"a\"b", reserved},
        {"a<b", reserved}, {"a>b", reserved}, {"a|b", reserved}, {"P.", "名称不能以 \".\" 开头或结尾"},
    };
    openWindow();
    newWorkspace();
    const auto tryEach = [&](const QList<Case>& which) {
        for (const Case& c : which) {
            SCOPED_TRACE(c.name.toStdString());
            bool stayedOpen = false;
            driver.shown.clear();
            driver.onDialog<CreateDialog>([&](CreateDialog* dialog) {
                dialog->nameEdit()->setText(c.name);
                driver.answerNestedBox(QMessageBox::Ok);
                dialog->okButton()->click();
                stayedOpen = dialog->isVisible();
                dialog->cancelButton()->click();
            });
            toolBar("新建工程");
            ASSERT_TRUE(driver.idle());
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(driver.shown.value(1), "警告|工程名称无效：" + c.reason);
            EXPECT_EQ(ProjectManager::instance()->getProject(c.name), nullptr);
            EXPECT_FALSE(QFileInfo::exists(QDir(path("work/ws")).filePath(c.name + ".project")));
        }
    };
    tryEach(cases);
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 0);
    ASSERT_NO_FATAL_FAILURE(newProject("P1"));
    tryEach(cases.mid(0, 2));
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 1);
    EXPECT_EQ(projectsInWorkspaceFile(), QStringList{"P1"});

    // A name in use is refused with the dialog still open for another one.
    driver.shown.clear();
    EXPECT_TRUE(refusedNewProject("P1", QString()));
    EXPECT_EQ(driver.shown.value(1), "创建失败|工程 'P1' 已存在");
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 1);
}

// A trailing comma typed into the workspace file and into P1's file, and
// values P2's file cannot mean: at the next start one box names each
// mistake with its line and column and the backup loaded instead, each
// user's text is kept beside its file, and the values replaced are named in
// the log.
TEST_F(ProjectFiles, AFileWithAMistakeIsKeptAsideAndTold)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    window->watchWindow()->addVariable("g_one", "0x20000010", "float");
    const QString p1 = path("work/ws/P1.project");
    const QString p2 = path("work/ws/P2/P2.project");
    ASSERT_TRUE(testsupport::waitFor([&] { return watchCountInFile(p1) == 1; }));
    closeProgram();
    ASSERT_TRUE(QFileInfo::exists(ConfigBackup::bakFilePath(p1)));
    ASSERT_TRUE(QFileInfo::exists(ConfigBackup::bakFilePath(workspaceFile())));

    // A comma after the last value: the parser stops at the closing brace,
    // the mistake is told where the comma stands.
    struct Edited {
        QString file;
        QString what;
        QByteArray text;
        int line = 0;
        int column = 0;
    };
    QList<Edited> edited{{workspaceFile(), "工作区文件", {}, 0, 0}, {p1, "工程文件", {}, 0, 0}};
    for (Edited& e : edited) {
        QByteArray text = bytesOf(e.file);
        const int brace = text.lastIndexOf('}');
        int last = brace - 1;
        while (last >= 0 && QChar(text.at(last)).isSpace()) --last;
        text.insert(last + 1, ',');
        e.text = text;
        const QByteArray before = text.left(last + 1);
        e.line = before.count('\n') + 1;
        e.column = QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size() + 1;
        ASSERT_NO_FATAL_FAILURE(writeBytes(e.file, text));
    }
    // Valid JSON with values out of their range.
    QJsonObject project = readJson(p2);
    QJsonObject acquisition = project.value("acquisitionConfig").toObject();
    QJsonObject scope = acquisition.value("scopeConfig").toObject();
    scope.insert("refreshRate", -5);
    acquisition.insert("scopeConfig", scope);
    project.insert("acquisitionConfig", acquisition);
    ASSERT_NO_FATAL_FAILURE(writeBytes(p2, QJsonDocument(project).toJson()));

    driver.shown.clear();
    driver.answerBox(QMessageBox::Ok);
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    ASSERT_EQ(driver.shown.size(), 1) << driver.shown.join("; ").toStdString();
    const QString box = driver.shown.first();
    EXPECT_TRUE(box.startsWith("文件有错误|")) << box.toStdString();
    for (const Edited& e : edited) {
        SCOPED_TRACE(e.what.toStdString());
        const QStringList aside = keptAside(e.file);
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = QFileInfo(e.file).dir().filePath(aside.first());
        EXPECT_EQ(bytesOf(asidePath), e.text) << "the user's text is kept as it was";
        EXPECT_TRUE(ConfigBackup::validateJsonFile(e.file)) << "the backup took its place";
        const QString told = e.what + "有错误：\n" + QDir::toNativeSeparators(e.file) + "\n" +
                             QString("第 %1 行，第 %2 列：逗号后缺少内容（多余的 \",\"）").arg(e.line).arg(e.column) +
                             "\n\n已改为加载备份：" + QDir::toNativeSeparators(ConfigBackup::bakFilePath(e.file));
        EXPECT_TRUE(box.contains(told)) << box.toStdString() << "\nlacks\n" << told.toStdString();
        EXPECT_TRUE(box.contains("您的文件已原样保留为：" + QDir::toNativeSeparators(asidePath)));
    }
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 2);
    EXPECT_EQ(window->watchWindow()->variableCount(), 1) << "P1 as its backup holds it";
    EXPECT_TRUE(log.contains("\"refreshRate\" 的值 -5 无效，已改用默认值 10")) << log.lines.join("\n").toStdString();
    EXPECT_TRUE(keptAside(p2).isEmpty()) << "a valid file is not kept aside";
}

// A data set whose file was cut short is in the tree after a restart,
// marked, its reason a click away, and "删除" takes it out of the project
// (its file stays); the others are shown as they were.
TEST_F(ProjectFiles, ADataSetWhoseFileIsDamagedStaysInTheTreeAndCanBeRemoved)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    Project* p1 = ProjectManager::instance()->getProject("P1");
    ASSERT_NO_FATAL_FAILURE(writeDataSet(p1, "a1-1", "A1", {"g_testS16"}));
    ASSERT_NO_FATAL_FAILURE(writeDataSet(p1, "a2-1", "A2", {"g_testS16", "g_testFloat"}));
    explorer()->saveProjects();
    const QString damaged = QDir(p1->projectDir()).filePath("Data/a2-1.xcpdata");
    const QString projectFile = p1->projectFilePath();
    closeProgram();
    QFile cut(damaged);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    const qint64 cutSize = QFileInfo(damaged).size();

    ASSERT_NO_FATAL_FAILURE(reopenOn("P1"));
    QStandardItem* dataRoot = childNamed(explorer()->findProjectItem("P1"), "数据");
    ASSERT_NE(dataRoot, nullptr);
    EXPECT_NE(childNamed(dataRoot, "A1"), nullptr);
    QStandardItem* node = childNamed(dataRoot, "A2 (无法读取)");
    ASSERT_NE(node, nullptr) << "the damaged data set is not in the tree";

    driver.shown.clear();
    driver.chooseMenu("查看无法读取的原因");
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer(), node);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.menuEntries, (QStringList{"查看无法读取的原因", "删除"}));
    ASSERT_EQ(driver.shown.size(), 1);
    EXPECT_TRUE(driver.shown.first().startsWith("数据无法读取|数据文件无法读取：\n" + QDir::toNativeSeparators(damaged)))
        << driver.shown.first().toStdString();
    EXPECT_TRUE(driver.shown.first().contains("原因：数据点数量超出文件剩余长度")) << driver.shown.first().toStdString();

    driver.chooseMenu("删除");
    driver.expect([](QWidget* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "移除") button->click();
    });
    testsupport::rightClickNode(explorer(), node);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(childNamed(dataRoot, "A2 (无法读取)"), nullptr);
    EXPECT_NE(childNamed(dataRoot, "A1"), nullptr);
    QStringList listed;
    for (const QJsonValue& record : readJson(projectFile).value("rawData").toArray())
        listed << record.toObject().value("name").toString();
    EXPECT_EQ(listed, QStringList{"A1"});
    EXPECT_EQ(QFileInfo(damaged).size(), cutSize) << "the file stays as it is";
}

// "导入数据" of a file with channels the project does not watch, the box
// "将缺失变量临时添加到Watch窗口（不保存到工程配置）" ticked: the rows are
// shown, the project file never lists them, and the next start shows none.
TEST_F(ProjectFiles, RowsAddedToTheWatchWindowForTheSessionAreNeverStored)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    window->watchWindow()->addVariable("g_kept", "0x20000010", "float");
    const QString file = path("work/ws/P1.project");
    ASSERT_TRUE(testsupport::waitFor([&] { return watchCountInFile(file) == 1; }));
    const QString source = path("elsewhere/run.xcpdata");
    QDir().mkpath(path("elsewhere"));
    {
        XcpData run(nullptr);
        run.setId("run-1");
        run.setName("run");
        for (const char* channel : {"a", "b"})
            run.addChannelData(channel, storedtest::makeChannel(channel, 0, 1, 50, [](int i) { return double(i); }));
        run.setFilePath(source);
        ASSERT_TRUE(run.save());
    }
    bool ticked = false;
    driver.chooseMenu("导入数据");
    driver.onDialog<ImportDataDialog>([&](ImportDataDialog* dialog) {
        dialog->filePathEdit()->setText(source);
        dialog->nameEdit()->setText("run");
        ticked = dialog->addMissingCheck()->isChecked() &&
                 dialog->addMissingCheck()->text() == "将缺失变量临时添加到Watch窗口（不保存到工程配置）";
        dialog->importButton()->click();
    });
    driver.answerBox(QMessageBox::Ok);
    testsupport::rightClickNode(explorer(), childNamed(explorer()->findProjectItem("P1"), "数据"));
    ASSERT_TRUE(driver.idle());
    ASSERT_TRUE(ticked);
    ASSERT_EQ(window->watchWindow()->variableCount(), 3);
    EXPECT_EQ(window->watchWindow()->getVariableName(1), "a");

    // Saved with the workspace, and on closing: never the session's rows.
    ProjectManager::instance()->saveWorkspace();
    EXPECT_EQ(watchCountInFile(file), 1);
    closeProgram();
    EXPECT_EQ(watchCountInFile(file), 1);
    ASSERT_NO_FATAL_FAILURE(reopenOn("P1"));
    EXPECT_EQ(window->watchWindow()->variableCount(), 1);
    EXPECT_EQ(window->watchWindow()->getVariableName(0), "g_kept");
}

// P2 left current in a workspace, another workspace made and used, then the
// first chosen again from "最近打开的工作区": it comes back on P2.
TEST_F(ProjectFiles, AWorkspaceComesBackOnTheProjectItWasLeftOn)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    ASSERT_NO_FATAL_FAILURE(select("P2"));
    newWorkspaceIn("other", path("work2"), true);
    ASSERT_NO_FATAL_FAILURE(newProject("Q"));
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Q"; }));

    QStringList restartedWith;
    window->setProcessStarter([&](const QString&, const QStringList& arguments) {
        restartedWith = arguments;
        return true;
    });
    const QString entry = QString("ws (%1)").arg(QFileInfo(workspaceFile()).absolutePath());
    menuEntry("文件(&F)", entry);
    ASSERT_TRUE(testsupport::waitFor([&] { return !restartedWith.isEmpty(); }));
    ASSERT_EQ(restartedWith, (QStringList{"--workspace", workspaceFile()}));
    closeProgram();
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_TRUE(testsupport::waitFor([] { return !ProjectManager::instance()->currentProjectName().isEmpty(); }));
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "P2");
    ASSERT_TRUE(testsupport::waitFor([&] { return !window->projectComboBox()->currentText().isEmpty(); }));
    EXPECT_EQ(window->projectComboBox()->currentText(), "P2");
}

} // namespace
