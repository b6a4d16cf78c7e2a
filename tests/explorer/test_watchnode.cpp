// The "Watch变量" node over a real watch window: the list mirrored in the
// tree, the clear question, and the CSV export read back by python3's csv
// module with names that hold commas, quotes and Chinese text.
#include "ExplorerTestSupport.h"
#include "TestSupport.h"

#include "explorer/NodeTypeHelper.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "watch/WatchWindow.h"

#include <QFileDialog>
#include <QMessageBox>

using namespace explorertest;

namespace {

// The fixture owns the watch window and lends the explorer a raw pointer to it. TearDown therefore
// detaches the window before destroying it, and both happen before the base class takes the
// explorer's surroundings down.
class WatchNodeTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        ExplorerFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so this check keeps
        // the rest from running on a half-built fixture.
        if (HasFatalFailure()) return;
        newWorkspace();
        ASSERT_NE(makeProject("Motor"), nullptr);
        watch = std::make_unique<WatchWindow>();
        explorer->setWatchWindow(watch.get());
    }
    void TearDown() override
    {
        explorer->setWatchWindow(nullptr);
        watch.reset();
        ExplorerFixture::TearDown();
    }
    // Looked up on each call rather than stored, so a rebuilt tree cannot leave a test holding a
    // stale item.
    QStandardItem* watchNode() const { return child(projectNode("Motor"), "Watch变量"); }
    void exportTo(const QString& path, int box)
    {
        // The answers are lined up before the right click, because the menu, the file dialog and
        // the message box are all met while that click is handled.
        driver->chooseMenu("导出变量列表...");
        driver->expect([path](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        driver->answerBox(box);
        rightClick(watchNode());
        ASSERT_TRUE(driver->idle());
    }

    std::unique_ptr<WatchWindow> watch;
};

TEST_F(WatchNodeTest, TheListIsMirroredAndExportedAsCsvThatPythonReadsBack)
{
    const QStringList names = {"g_motor.speedRpm", "a,b", "say \"hi\"", "转速,给定"};
    for (const QString& name : names) watch->addVariable(name, "0x20001000", "float");
    explorer->updateWatchVariablesNode(projectNode("Motor"));
    EXPECT_EQ(childTexts(watchNode()), names);
    EXPECT_EQ(watchNode()->child(1)->data(ItemRole::Address).toString(), "0x20001000");

    const QString path = dir.filePath("watch list.csv");
    exportTo(path, QMessageBox::Ok);
    EXPECT_EQ(driver->shown.last(), QString("导出成功|已导出 4 个变量到:\n%1").arg(path));
    QString error;
    // Python prints the row count, the header and one line per variable: 4 variables make 5 rows
    // and 1 + 1 + 4 = 6 lines. A name split at its comma would raise that row's field count above
    // 3.
    const QString read = runPython("import csv,sys\n"
                                   "rows=list(csv.reader(open(sys.argv[1], encoding='utf-8', newline='')))\n"
                                   "print(len(rows))\n"
                                   "print('|'.join(rows[0]))\n"
                                   "for r in rows[1:]: print(len(r), r[0], r[2], sep='|')\n",
                                   {path}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QStringList lines = read.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 6) << read.toStdString();
    EXPECT_EQ(lines.at(0), "5");
    EXPECT_EQ(lines.at(1), "变量名|地址|类型");
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(lines.at(i + 2), QString("3|%1|float").arg(names.at(i)));

    // A write the disk cuts short (a file-size limit) is told at once with
    // the file and the system's reason, and leaves nothing behind.
    const QString failing = dir.filePath("full.csv");
    const int boxes = driver->shown.size();
    // The header alone takes 25 bytes in UTF-8 (21 for seven Chinese characters, 2 commas, CR and
    // LF), so a limit of 16 stops the write before the first variable.
    testsupport::withFileSizeLimit(16, [&] { exportTo(failing, QMessageBox::Ok); });
    ASSERT_EQ(driver->shown.size(), boxes + 1);
    EXPECT_EQ(driver->shown.last(), "保存失败|Watch变量列表未保存：文件超过了允许的大小\n" + failing)
        << driver->shown.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(failing));
    // QDir lists names that begin with a dot only when QDir::Hidden is given; without it a
    // leftover temporary file would go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{".full.csv*"}, QDir::Hidden | QDir::Files), QStringList());

    // Clearing: No keeps the list, Yes empties it and the node.
    driver->chooseMenu("清空所有变量");
    driver->answerBox(QMessageBox::No);
    rightClick(watchNode());
    EXPECT_EQ(watch->variableCount(), 4);
    driver->chooseMenu("清空所有变量");
    driver->answerBox(QMessageBox::Yes);
    rightClick(watchNode());
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(watch->variableCount(), 0);
    EXPECT_EQ(watchNode()->rowCount(), 0);
}

TEST_F(WatchNodeTest, AnEmptyListExportsTheHeaderOnly)
{
    const QString path = dir.filePath("empty.csv");
    exportTo(path, QMessageBox::Ok);
    EXPECT_EQ(driver->shown.last(), QString("导出成功|已导出 0 个变量到:\n%1").arg(path));
    QFile file(path);
    // Opened without QIODevice::Text, so the CR LF is compared as stored.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "变量名,地址,类型\r\n");
}

} // namespace
