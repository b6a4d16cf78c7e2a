// Workspace and project files in the real main window, when the disk does
// not take a write or the file is no longer what the window read: another
// workspace is replaced only with a yes to the question naming it, a failed
// write is told at once with its reason and never shown as saved, a file
// changed, linked, damaged or gone on disk is never written over or made
// again behind the user's back, the backups keep the user's own text, and a
// workspace open in another instance of the program is refused.
#include "ProjectLifeSupport.h"

#include "explorer/NodeTypeHelper.h"
#include "startup/WelcomeDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QInputDialog>
#include <QProcess>

namespace {

using namespace projectlife;
using targettest::childNamed;

class ProjectSaves : public ProjectLife {
protected:
    static QByteArray bytesOf(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    }
    static void writeBytes(const QString& file, const QByteArray& bytes)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    static QStringList projectsIn(const QString& workspace)
    {
        QStringList names;
        for (const QJsonValue& entry : readJson(workspace).value("projects").toArray())
            names << entry.toObject().value("name").toString();
        return names;
    }
    static QStringList dataFoldersIn(const QString& projectFile)
    {
        QStringList names;
        for (const QJsonValue& folder : readJson(projectFile).value("dataFolders").toArray())
            names << folder.toObject().value("name").toString();
        return names;
    }
    // "工作区另存为" in the File menu, the save dialog returning `typed`;
    // `answers` queues what the window asks then.
    void saveWorkspaceAs(const QString& typed, const std::function<void()>& answers)
    {
        driver.onDialog<QFileDialog>([typed](QFileDialog* dialog) {
            dialog->selectFile(typed);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        if (answers) answers();
        menuEntry("文件(&F)", "工作区另存为(&A)");
        ASSERT_TRUE(driver.idle());
    }
    // "新建目录" on the project's data node, named `name`; `answers` queues
    // what the window asks or tells then.
    void newDataFolder(const QString& project, const QString& name, const std::function<void()>& answers = {})
    {
        QStandardItem* data = childNamed(explorer()->findProjectItem(project), "数据");
        ASSERT_NE(data, nullptr);
        driver.chooseMenu("新建目录");
        driver.enterText(name);
        if (answers) answers();
        testsupport::rightClickNode(explorer(), data);
        ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    }
    // The window opened again on the workspace, once it shows `project`.
    void reopenOn(const QString& project)
    {
        ASSERT_NO_FATAL_FAILURE(reopen());
        ASSERT_TRUE(testsupport::waitFor([&] { return ProjectManager::instance()->currentProjectName() == project; }));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->projectComboBox()->currentText() == project; }));
    }
    // A change to the project file on disk, by another program.
    static void changeOnDisk(const QString& file, const QString& folder)
    {
        QJsonObject changed = readJson(file);
        changed.insert("dataFolders", QJsonArray{QJsonObject{{"id", "f-" + folder}, {"name", folder}}});
        ASSERT_NO_FATAL_FAILURE(writeBytes(file, QJsonDocument(changed).toJson()));
    }
    // A new data folder of the project whose save is refused: the box it
    // opens is answered with `button`; its text.
    QString refusedDataFolder(const QString& project, const QString& name, const QString& button)
    {
        QString told;
        newDataFolder(project, name, [&] {
            driver.expect([&told, button](QWidget* window) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (!box) return;
                told = box->text();
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == button) b->click();
            });
        });
        return told;
    }
    QString unsavedMark(const QString& project) const { return explorer()->projectUnsavedReason(project); }
    // The time-stamped backups of a file, oldest first, by content.
    static QList<QByteArray> stampedBackups(const QString& file)
    {
        const QDir folder(ConfigBackup::backupDir(file));
        QList<QByteArray> copies;
        for (const QString& name : folder.entryList({QFileInfo(file).fileName() + ".2*"}, QDir::Files, QDir::Name))
            copies << bytesOf(folder.filePath(name));
        return copies;
    }
};

// W7.workspace lies in another folder. "工作区另存为" typed as ".../W7" (the
// window adds ".workspace"): the question names W7.workspace; "否" keeps it
// and the window on its own file. A write that fails (a folder in the
// file's place, a full disk) is told with its reason, W7 and the window's
// file keep their bytes, and "保存工作区" writes the window's own file, not
// the one that failed. "是" replaces W7 with this workspace's projects and
// the window goes on with W7.
TEST_F(ProjectSaves, SaveAsReplacesAnotherWorkspaceOnlyWhenAskedAndStaysOnItsFileWhenTheWriteFails)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    QDir().mkpath(path("w7"));
    const QString w7 = path("w7/W7.workspace");
    const QByteArray other = QJsonDocument(QJsonObject{{"name", "W7"},
                                                       {"projects", QJsonArray{QJsonObject{{"name", "Q"}, {"path", "Q"}}}}})
                                 .toJson();
    ASSERT_NO_FATAL_FAILURE(writeBytes(w7, other));
    const QString question = "文件已存在|文件已存在：\n" + QDir::toNativeSeparators(w7) + "\n\n是否替换它？";

    driver.shown.clear();
    ASSERT_NO_FATAL_FAILURE(saveWorkspaceAs(path("w7/W7"), [&] { driver.answerBox(QMessageBox::No); }));
    ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
    EXPECT_EQ(driver.shown.at(1), question);
    EXPECT_EQ(bytesOf(w7), other);
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), workspaceFile());

    struct Failing {
        const char* name;
        QString target;
        QString reason;
        std::function<void()> arrange;
    };
    const QString folderInPlace = path("w8/W8.workspace");
    const QList<Failing> failing{
        {"a folder where the file goes", path("w8/W8"), "该位置是一个文件夹",
         [&] { ASSERT_TRUE(QDir().mkpath(folderInPlace)); }},
        {"a full disk", path("w7/W7"), "文件超过了允许的大小", {}},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        if (f.arrange) ASSERT_NO_FATAL_FAILURE(f.arrange());
        const QByteArray own = bytesOf(workspaceFile());
        driver.shown.clear();
        {
            std::unique_ptr<testsupport::FileSizeLimit> full;
            if (!f.arrange) full = std::make_unique<testsupport::FileSizeLimit>(64);
            ASSERT_NO_FATAL_FAILURE(saveWorkspaceAs(f.target, [&] {
                if (!f.arrange) driver.answerBox(QMessageBox::Yes);
                driver.answerBox(QMessageBox::Ok);
            }));
        }
        const QString told = driver.shown.value(driver.shown.size() - 1);
        EXPECT_TRUE(told.startsWith("工作区另存为|无法将工作区保存到 '")) << told.toStdString();
        EXPECT_TRUE(told.contains(f.reason)) << told.toStdString();
        EXPECT_FALSE(told.contains("成功")) << told.toStdString();
        EXPECT_EQ(bytesOf(w7), other);
        EXPECT_TRUE(QFileInfo(folderInPlace).isDir() || !f.arrange);
        EXPECT_EQ(bytesOf(workspaceFile()), own);
        EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), workspaceFile());

        // The window's own file is the one 保存工作区 writes.
        ASSERT_NO_FATAL_FAILURE(newDataFolder("P1", QString("after %1").arg(f.name)));
        ProjectManager::instance()->currentWorkspace()->setExpandedNodes({QString("marker %1").arg(f.name)});
        menuEntry("文件(&F)", "保存工作区(&S)");
        ASSERT_TRUE(driver.idle());
        EXPECT_TRUE(bytesOf(workspaceFile()).contains(QString("marker %1").arg(f.name).toUtf8()));
        EXPECT_EQ(bytesOf(w7), other);
    }

    driver.shown.clear();
    ASSERT_NO_FATAL_FAILURE(saveWorkspaceAs(path("w7/W7"), [&] {
        driver.answerBox(QMessageBox::Yes);
        driver.answerBox(QMessageBox::Ok);
    }));
    ASSERT_EQ(driver.shown.size(), 3) << driver.shown.join("; ").toStdString();
    EXPECT_EQ(driver.shown.at(1), question);
    EXPECT_EQ(driver.shown.at(2), "工作区另存为|工作区已成功保存到: " + w7);
    EXPECT_EQ(projectsIn(w7), QStringList{"P1"});
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), w7);

    // "新建工作区" where a workspace file is: the question names it, "否" keeps it.
    QDir().mkpath(path("w9"));
    const QString w9 = path("w9/W9.workspace");
    ASSERT_NO_FATAL_FAILURE(writeBytes(w9, other));
    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        driver.shown.clear();
        driver.onDialog<NewWorkspaceDialog>([&](NewWorkspaceDialog* dialog) {
            dialog->nameEdit()->setText("W9");
            dialog->dirEdit()->setText(path("w9"));
            dialog->createFolderCheck()->setChecked(false);
            dialog->okButton()->click();
        });
        driver.answerBox(answer);
        if (answer == QMessageBox::Yes) driver.answerBox(QMessageBox::Ok); // created
        menuEntry("文件(&F)", "新建工作区(&N)");
        ASSERT_TRUE(driver.idle());
        ASSERT_GE(driver.shown.size(), 2);
        EXPECT_EQ(driver.shown.at(1), "文件已存在|文件已存在：\n" + QDir::toNativeSeparators(w9) + "\n\n是否替换它？");
        if (answer == QMessageBox::No) EXPECT_EQ(bytesOf(w9), other);
    }
    EXPECT_EQ(ProjectManager::instance()->currentWorkspacePath(), w9);
    EXPECT_TRUE(projectsIn(w9).isEmpty());
}

// A change the disk does not take, in a project whose file has a folder in
// its place or hits a full disk: a box tells it at once with the reason,
// the project's node is marked unsaved with it, and "保存工程" says it
// failed and why, never "工程保存成功". Once the disk takes it again, the
// mark goes and the file holds every folder.
TEST_F(ProjectSaves, AChangeTheDiskDoesNotTakeIsToldAtOnceAndMarked)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    const QString file = ProjectManager::instance()->getProject("P1")->projectFilePath();
    struct Case {
        const char* name;
        QString reason;
        bool folderInPlace;
    };
    for (const Case& c : {Case{"a folder in the file's place", "该位置是一个文件夹", true},
                          Case{"a full disk", "文件超过了允许的大小", false}}) {
        SCOPED_TRACE(c.name);
        const QByteArray before = bytesOf(file);
        if (c.folderInPlace) {
            ASSERT_TRUE(QFile::rename(file, file + ".kept"));
            ASSERT_TRUE(QDir().mkpath(file));
        }
        const QString folder = QString("dir %1").arg(c.name);
        driver.shown.clear();
        {
            std::unique_ptr<testsupport::FileSizeLimit> full;
            if (!c.folderInPlace) full = std::make_unique<testsupport::FileSizeLimit>(64);
            ASSERT_NO_FATAL_FAILURE(newDataFolder("P1", folder, [&] { driver.answerBox(QMessageBox::Ok); }));
        }
        ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
        const QString told = driver.shown.at(1);
        EXPECT_TRUE(told.startsWith("保存工程|工程 P1 的修改未能保存：\n保存工程文件失败：" + c.reason)) << told.toStdString();
        EXPECT_TRUE(told.contains(QDir::toNativeSeparators(file))) << told.toStdString();
        EXPECT_TRUE(unsavedMark("P1").contains(c.reason)) << unsavedMark("P1").toStdString();

        // 保存工程 while the disk still refuses: the reason, never success.
        log.clear();
        driver.shown.clear();
        driver.answerBox(QMessageBox::Ok);
        {
            std::unique_ptr<testsupport::FileSizeLimit> full;
            if (!c.folderInPlace) full = std::make_unique<testsupport::FileSizeLimit>(64);
            toolBar("保存工程");
            ASSERT_TRUE(driver.idle());
        }
        ASSERT_EQ(driver.shown.size(), 1);
        EXPECT_TRUE(driver.shown.at(0).startsWith("保存工程|工程保存失败：保存工程文件失败：" + c.reason))
            << driver.shown.at(0).toStdString();
        EXPECT_FALSE(log.contains("工程保存成功"));
        if (c.folderInPlace) {
            EXPECT_TRUE(QFileInfo(file).isDir());
            // The file back as the window last wrote it: saved again, and the mark goes.
            ASSERT_TRUE(QDir(file).removeRecursively());
            ASSERT_TRUE(QFile::rename(file + ".kept", file));
        } else {
            EXPECT_EQ(bytesOf(file), before) << "the old file stays whole";
        }
        driver.shown.clear();
        toolBar("保存工程");
        ASSERT_TRUE(driver.idle());
        EXPECT_TRUE(driver.shown.isEmpty()) << driver.shown.join("; ").toStdString();
        EXPECT_TRUE(dataFoldersIn(file).contains(folder));
        EXPECT_TRUE(unsavedMark("P1").isEmpty());
    }
}

// P1's file edited by hand while the program was closed. Visits to P1 and
// six changes later, one of the kept backups still holds the user's text,
// and P1's file is written once per change, not at every visit.
TEST_F(ProjectSaves, TheBackupsKeepTheFileAsTheUserLeftIt)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    const QString file = ProjectManager::instance()->getProject("P1")->projectFilePath();
    closeProgram();
    QJsonObject edited = readJson(file);
    edited.insert("handNote", "typed by the user");
    edited.insert("dataFolders", QJsonArray{QJsonObject{{"id", "f-hand"}, {"name", "by hand"}}});
    const QByteArray userText = QJsonDocument(edited).toJson();
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, userText));

    ASSERT_NO_FATAL_FAILURE(reopenOn("P1"));
    for (int visit = 0; visit < 3; ++visit) {
        ASSERT_NO_FATAL_FAILURE(select("P2"));
        const userfile::Stamp before = userfile::stampOf(file);
        ASSERT_NO_FATAL_FAILURE(select("P1"));
        if (visit > 0) EXPECT_EQ(userfile::stampOf(file), before) << "a visit that changes nothing writes nothing";
    }
    for (int change = 0; change < 6; ++change) ASSERT_NO_FATAL_FAILURE(newDataFolder("P1", QString("d%1").arg(change)));
    EXPECT_TRUE(dataFoldersIn(file).contains("by hand"));
    EXPECT_TRUE(dataFoldersIn(file).contains("d5"));
    EXPECT_TRUE(stampedBackups(file).contains(userText)) << "the user's text is no longer among the backups";
}

// P1's file damaged, with no backup to take its place: the start tells that
// P1 cannot be saved and why, its node is marked, a change to it is not
// told again, and the file keeps the user's bytes.
TEST_F(ProjectSaves, ADamagedProjectIsToldAtLoadThatItCannotBeSaved)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    const QString file = ProjectManager::instance()->getProject("P1")->projectFilePath();
    closeProgram();
    ASSERT_TRUE(QDir(ConfigBackup::backupDir(file)).removeRecursively());
    const QByteArray damaged = "[\"not a project\"]\n";
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, damaged));

    driver.shown.clear();
    driver.answerBox(QMessageBox::Ok);
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    ASSERT_EQ(driver.shown.size(), 1) << driver.shown.join("; ").toStdString();
    EXPECT_TRUE(driver.shown.at(0).startsWith("文件有错误|工程 P1 不能保存：\n工程文件已损坏，且没有可用的备份："
                                              + QDir::toNativeSeparators(file)))
        << driver.shown.at(0).toStdString();
    EXPECT_TRUE(driver.shown.at(0).contains("内容不是工程")) << driver.shown.at(0).toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return !unsavedMark("P1").isEmpty(); }));

    driver.shown.clear();
    ASSERT_NO_FATAL_FAILURE(newDataFolder("P1", "lost"));
    EXPECT_EQ(driver.shown, QStringList{"新建数据目录"}) << "told once";
    EXPECT_FALSE(unsavedMark("P1").isEmpty());
    EXPECT_EQ(bytesOf(file), damaged);
}

// A project file that is a link stays one, its target taking the change. A
// file changed on disk since the window read it is not written over: the box
// names it and offers to read it again, which shows what the disk holds. A
// project folder renamed on disk is not made again: the box says the file
// is gone.
TEST_F(ProjectSaves, ALinkStaysALinkAndAFileChangedOrGoneOnDiskIsNotWrittenOver)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1", "P2"}));
    Project* p2 = ProjectManager::instance()->getProject("P2");
    const QString p2File = p2->projectFilePath();
    const QString p2Folder = p2->projectDir();
    const QString p1File = ProjectManager::instance()->getProject("P1")->projectFilePath();
    closeProgram();
    // P1's file kept elsewhere, a link in its place.
    QDir().mkpath(path("kept"));
    const QString target = path("kept/P1.project");
    ASSERT_TRUE(QFile::rename(p1File, target));
    ASSERT_TRUE(QFile::link(target, p1File));
    ASSERT_NO_FATAL_FAILURE(reopenOn("P1"));

    ASSERT_NO_FATAL_FAILURE(newDataFolder("P1", "through the link"));
    EXPECT_TRUE(QFileInfo(p1File).isSymLink());
    EXPECT_EQ(QFileInfo(p1File).symLinkTarget(), target);
    EXPECT_TRUE(dataFoldersIn(target).contains("through the link"));

    // Changed on disk: "保留磁盘上的文件" leaves it (a further change is
    // not told again), a new change on disk is told again, "重新加载" reads it.
    const QString changedText = "工程 P2 的修改未能保存：\n工程文件在读取之后已在磁盘上被修改，未写入，以免覆盖磁盘上的内容："
                                + QDir::toNativeSeparators(p2File);
    ASSERT_NO_FATAL_FAILURE(changeOnDisk(p2File, "from elsewhere"));
    QByteArray onDisk = bytesOf(p2File);
    EXPECT_TRUE(refusedDataFolder("P2", "mine", "保留磁盘上的文件").startsWith(changedText));
    EXPECT_EQ(bytesOf(p2File), onDisk);
    EXPECT_FALSE(unsavedMark("P2").isEmpty());
    driver.shown.clear();
    ASSERT_NO_FATAL_FAILURE(newDataFolder("P2", "mine too"));
    EXPECT_EQ(driver.shown.size(), 1) << "told again: " << driver.shown.join("; ").toStdString();
    EXPECT_EQ(bytesOf(p2File), onDisk);

    ASSERT_NO_FATAL_FAILURE(changeOnDisk(p2File, "from elsewhere again"));
    onDisk = bytesOf(p2File);
    EXPECT_TRUE(refusedDataFolder("P2", "mine once more", "重新加载").startsWith(changedText));
    EXPECT_EQ(bytesOf(p2File), onDisk);
    QStandardItem* data = childNamed(explorer()->findProjectItem("P2"), "数据");
    ASSERT_NE(data, nullptr);
    EXPECT_NE(childNamed(data, "from elsewhere again"), nullptr) << "the tree shows what the disk holds";
    EXPECT_EQ(childNamed(data, "mine once more"), nullptr);
    EXPECT_TRUE(unsavedMark("P2").isEmpty());
    ASSERT_NO_FATAL_FAILURE(newDataFolder("P2", "after the reload"));
    EXPECT_EQ(dataFoldersIn(p2File), (QStringList{"from elsewhere again", "after the reload"}));

    // The project folder renamed on disk: nothing is made again in its place.
    ASSERT_TRUE(QDir().rename(p2Folder, p2Folder + "-renamed"));
    driver.shown.clear();
    ASSERT_NO_FATAL_FAILURE(newDataFolder("P2", "gone", [&] { driver.answerBox(QMessageBox::Ok); }));
    ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
    EXPECT_TRUE(driver.shown.at(1).contains("工程文件已被移走或删除（工程文件夹可能已被改名或清空），未重新创建："
                                            + QDir::toNativeSeparators(p2File)))
        << driver.shown.at(1).toStdString();
    EXPECT_FALSE(QFileInfo::exists(p2Folder)) << "the folder was made again";
}

// Another instance of the program has the workspace open (a second process):
// this one is refused it, told why and by whom, and writes nothing; a lock
// left by an instance that is gone does not keep the workspace closed.
TEST_F(ProjectSaves, AWorkspaceOpenInAnotherInstanceIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(openWithProjects({"P1"}));
    closeProgram();
    const QByteArray before = bytesOf(workspaceFile());

    QProcess other;
    other.setProgram(QDir(testsupport::binDir()).filePath("workspace_holder"));
    other.setArguments({workspaceFile()});
    other.start();
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(testsupport::waitFor([&] { return other.canReadLine() || other.state() != QProcess::Running; }, 20000));
    ASSERT_EQ(other.readLine().trimmed(), QByteArray("opened"));

    driver.shown.clear();
    driver.answerBox(QMessageBox::Ok);
    driver.onDialog<WelcomeDialog>([](WelcomeDialog* dialog) { dialog->reject(); });
    openWindow(workspaceFile());
    window->loadWorkStateAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 20000));
    ASSERT_GE(driver.shown.size(), 1);
    const QString told = driver.shown.at(0);
    EXPECT_TRUE(told.startsWith("无法打开工作区|工作区已在另一个程序实例中打开: " + QDir::toNativeSeparators(workspaceFile())))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QString("进程 %1").arg(other.processId()))) << told.toStdString();
    EXPECT_FALSE(ProjectManager::instance()->isWorkspaceOpen());
    window.reset();
    delete ProjectManager::instance();
    EXPECT_EQ(bytesOf(workspaceFile()), before);

    // The other instance killed: its lock is stale, the workspace opens.
    other.kill();
    ASSERT_TRUE(other.waitForFinished());
    EXPECT_TRUE(QFileInfo::exists(ProjectManager::lockFilePath(workspaceFile()))) << "the killed instance left its lock";
    ASSERT_NO_FATAL_FAILURE(reopenOn("P1"));
    EXPECT_TRUE(ProjectManager::instance()->isWorkspaceOpen());
}

} // namespace
