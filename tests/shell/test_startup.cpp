/*
 * Tests the welcome, new-workspace and create-project dialogs on their own, without a main window.
 * runWith queues an action, runs the dialog modally and returns its result, so a test drives a
 * dialog from inside its own event loop. A message box is handled by a watch that must be set
 * before the step that opens the box, since that step blocks until the box is closed. The
 * create-project tests wrap this order in clickOk, which also ends a dialog that OK left open.
 * Files and folders are made under temporary directories.
 */
#include "ShellTestSupport.h"
#include "startup/CreateDialog.h"
#include "startup/NewWorkspaceDialog.h"
#include "startup/WelcomeDialog.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

// Registered while static objects are initialised, so it is in place before the first test; gtest
// owns and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// Makes an empty file and its missing parent folders, which opening a file would not create. The
// path is returned so that the call can stand in an initialiser; the file is closed when the local
// object ends.
QString touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

// Runs `dialog` modally while `act` drives it from inside its event loop.
template <typename D>
int runWith(D& dialog, const std::function<void()>& act)
{
    // Must be queued before exec, which blocks. The zero timer fires once the dialog's event loop
    // runs, and using the dialog as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, act);
    return dialog.exec();
}

TEST(WelcomeDialogTest, WithoutRecentWorkspacesOnlyTheDisabledPlaceholder)
{
    WelcomeDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("欢迎使用 KeltaStudio"));
    EXPECT_EQ(dialog.size(), QSize(500, 450));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    ASSERT_EQ(dialog.recentList()->count(), 1);
    QListWidgetItem* placeholder = dialog.recentList()->item(0);
    EXPECT_EQ(placeholder->text(), QStringLiteral("无最近打开的工作区"));
    // The placeholder is a real list item, so without these flags cleared it could be selected
    // like a workspace.
    EXPECT_FALSE(placeholder->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(placeholder->flags() & Qt::ItemIsSelectable);

    // A double-click on the placeholder does nothing; then Exit is seen.
    const int result = runWith(dialog, [&] {
        // Emitting the signal directly reaches the dialog's handler even though the item is
        // disabled, so the handler itself is tested.
        emit dialog.recentList()->itemDoubleClicked(placeholder);
        // Exit is clicked in a later turn of the loop. If the double-click had ended the dialog,
        // the result would not be RESULT_EXIT.
        QTimer::singleShot(0, dialog.exitButton(), &QPushButton::click);
    });
    EXPECT_EQ(result, WelcomeDialog::RESULT_EXIT);
}

TEST(WelcomeDialogTest, RecentEntriesSkipMissingFilesButKeepTheirPositions)
{
    QTemporaryDir dir;
    // This path is left without a file, unlike the two below, so it is the entry the list has to
    // skip.
    const QString a = dir.filePath("gone/A.workspace");
    const QString b = touch(dir.filePath("b/B.workspace"));
    const QString c = touch(dir.filePath("c/C.workspace"));
    WelcomeDialog dialog;
    dialog.setRecentWorkspaces({a, b, c});
    ASSERT_EQ(dialog.recentList()->count(), 2);
    // Row 1 of the list is the third path given, because the missing first one is not shown.
    QListWidgetItem* itemC = dialog.recentList()->item(1);
    EXPECT_EQ(dialog.recentList()->item(0)->text(), QStringLiteral("B\n%1").arg(QFileInfo(b).absolutePath()));
    EXPECT_EQ(itemC->text(), QStringLiteral("C\n%1").arg(QFileInfo(c).absolutePath()));
    EXPECT_EQ(itemC->data(Qt::UserRole).toString(), c);
    EXPECT_FALSE(itemC->icon().isNull());

    const int result = runWith(dialog, [&] { emit dialog.recentList()->itemDoubleClicked(itemC); });
    // The result encodes the position in the list handed in and not the row. C is row 1 but index
    // 2 in {a, b, c}, hence the base plus 2. A caller can therefore index its own list directly.
    EXPECT_EQ(result, WelcomeDialog::RESULT_RECENT_BASE + 2);
}

TEST(WelcomeDialogTest, ButtonsAndEscapeGiveTheirResults)
{
    // One dialog serves all the rows and is run again for each, so a result left over from an
    // earlier run would show up as a mismatch.
    WelcomeDialog dialog;
    struct Row {
        std::function<void()> act;
        int result;
    };
    const Row rows[] = {
        {[&] { dialog.newButton()->click(); }, WelcomeDialog::RESULT_NEW_WORKSPACE},
        {[&] { dialog.openButton()->click(); }, WelcomeDialog::RESULT_OPEN_WORKSPACE},
        {[&] { dialog.exitButton()->click(); }, WelcomeDialog::RESULT_EXIT},
        {[&] { QTest::keyClick(&dialog, Qt::Key_Escape); }, 0},
        {[&] { dialog.close(); }, 0},
    };
    // Escape and closing the window both give 0, the value of QDialog::Rejected, which keeps them
    // distinct from the Exit button's result.
    for (const Row& row : rows) EXPECT_EQ(runWith(dialog, row.act), row.result);
}

TEST(NewWorkspaceDialogTest, DefaultsAndOkFollowsTheTrimmedName)
{
    NewWorkspaceDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新建工作区"));
    EXPECT_EQ(dialog.nameEdit()->text(), QStringLiteral("新建工作区"));
    EXPECT_EQ(dialog.dirEdit()->text(), QDir::homePath() + QStringLiteral("/Documents/KeltaStudio"));
    EXPECT_TRUE(dialog.dirEdit()->isReadOnly());
    EXPECT_TRUE(dialog.createFolderCheck()->isChecked());
    EXPECT_TRUE(dialog.createWorkspaceFolder());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(dialog.getWorkspaceDir())) << "the proposed folder is not made";

    // Each row gives the typed text, whether OK is enabled, and the name returned. Three spaces
    // trim to an empty name and disable OK; "  工作区 1  " loses its outer spaces and keeps the inner
    // one.
    const struct {
        const char* typed;
        bool enabled;
        const char* returned;
    } rows[] = {{"", false, ""}, {"   ", false, ""}, {"x", true, "x"}, {"  工作区 1  ", true, "工作区 1"}};
    for (const auto& row : rows) {
        dialog.nameEdit()->setText(QString::fromUtf8(row.typed));
        EXPECT_EQ(dialog.okButton()->isEnabled(), row.enabled) << row.typed;
        EXPECT_EQ(dialog.getWorkspaceName(), QString::fromUtf8(row.returned));
    }
}

TEST(NewWorkspaceDialogTest, OkAcceptsCancelRejects)
{
    NewWorkspaceDialog dialog;
    dialog.nameEdit()->setText(QStringLiteral(" ws "));
    dialog.createFolderCheck()->setChecked(false);
    EXPECT_EQ(runWith(dialog, [&] { dialog.okButton()->click(); }), QDialog::Accepted);
    // The getters are read after the dialog has closed, so the input must survive exec.
    EXPECT_EQ(dialog.getWorkspaceName(), QStringLiteral("ws"));
    EXPECT_FALSE(dialog.createWorkspaceFolder());
    EXPECT_EQ(runWith(dialog, [&] { dialog.cancelButton()->click(); }), QDialog::Rejected);
}

TEST(NewWorkspaceDialogTest, OkWithoutANameWarnsAndStaysOpen)
{
    NewWorkspaceDialog dialog;
    dialog.nameEdit()->setText(QStringLiteral("  "));
    std::shared_ptr<shelltest::BoxSeen> box;
    const int result = runWith(dialog, [&] {
        // The slot opens a modal box and returns only once it is closed, so the answer has to be
        // arranged first.
        box = shelltest::answerNextBox();
        // The disabled button cannot be clicked; its slot still checks.
        QMetaObject::invokeMethod(&dialog, "onOkButtonClicked");
        // Ends the event loop when the slot kept the dialog open, as it should. Had the slot
        // accepted, the dialog would be hidden and the result below would be Accepted.
        if (dialog.isVisible()) dialog.reject();
    });
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, QStringLiteral("错误"));
    EXPECT_EQ(box->text, QStringLiteral("请输入工作区名称"));
    EXPECT_EQ(result, QDialog::Rejected);
}

class CreateDialogTest : public ::testing::Test {
protected:
    void TearDown() override { shelltest::cancelModalWatches(); }
    QTemporaryDir dir;

    // Clicks OK once; `answer` handles a box it opens. Returns the dialog's
    // result after OK (or after a reject once OK left it open).
    static int clickOk(CreateDialog& dialog, std::shared_ptr<shelltest::BoxSeen>& box,
                       QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        // The box is captured by reference so that the caller can inspect it after the dialog
        // ends. The watch is set before the click because OK may open a box that blocks until it
        // is answered.
        return runWith(dialog, [&dialog, &box, answer] {
            box = shelltest::answerNextBox(answer);
            dialog.okButton()->click();
            // If OK opened no box, the watch is still waiting; removing it keeps it from answering
            // a box in a later run.
            shelltest::cancelModalWatches();
            // OK returned: the dialog either ended or stays open.
            if (dialog.isVisible()) dialog.reject();
        });
    }
};

TEST_F(CreateDialogTest, LayoutAndDefaultFolder)
{
    CreateDialog withDefault(nullptr, dir.path());
    EXPECT_EQ(withDefault.windowTitle(), QStringLiteral("创建工程"));
    EXPECT_EQ(withDefault.pathEdit()->text(), dir.path());
    EXPECT_FALSE(withDefault.pathEdit()->isReadOnly());
    EXPECT_TRUE(withDefault.okButton()->isEnabled());
    CreateDialog without(nullptr, QString());
    EXPECT_TRUE(without.pathEdit()->text().isEmpty());
    EXPECT_EQ(without.pathEdit()->placeholderText(), QStringLiteral("请选择或输入工程路径"));
}

TEST_F(CreateDialogTest, MissingInputWarnsAndKeepsTheInput)
{
    // The first two rows have an empty and a blank name, the third a good name with a blank path.
    // Spaces alone count as missing in both fields.
    const struct {
        const char* name;
        const char* path;
        const char* text;
    } rows[] = {{"", "x", "请输入工程名称"}, {"   ", "x", "请输入工程名称"}, {"p", "  ", "请选择工程路径"}};
    for (const auto& row : rows) {
        CreateDialog dialog(nullptr, QString());
        dialog.nameEdit()->setText(QString::fromUtf8(row.name));
        dialog.pathEdit()->setText(QString::fromUtf8(row.path));
        std::shared_ptr<shelltest::BoxSeen> box;
        EXPECT_EQ(clickOk(dialog, box), QDialog::Rejected) << "stays open, then closed by the test";
        EXPECT_TRUE(box->seen);
        EXPECT_EQ(box->title, QStringLiteral("警告"));
        EXPECT_EQ(box->text, QString::fromUtf8(row.text));
        // The text comes back as typed, even the three spaces of the second row, so checking for a
        // blank name does not alter the field.
        EXPECT_EQ(dialog.getProjectName(), QString::fromUtf8(row.name));
    }
}

TEST_F(CreateDialogTest, AnExistingFolderIsAcceptedAndTheNameKeepsItsSpaces)
{
    CreateDialog dialog(nullptr, dir.path());
    dialog.nameEdit()->setText(QStringLiteral("  电机 1 "));
    std::shared_ptr<shelltest::BoxSeen> box;
    EXPECT_EQ(clickOk(dialog, box), QDialog::Accepted);
    EXPECT_FALSE(box->seen);
    // Unlike the workspace name in NewWorkspaceDialog, the project name is returned with its outer
    // spaces.
    EXPECT_EQ(dialog.getProjectName(), QStringLiteral("  电机 1 "));
    EXPECT_EQ(dialog.getProjectPath(), dir.path());
}

TEST_F(CreateDialogTest, AMissingFolderIsMadeOnlyWhenTheUserAgrees)
{
    // Three levels are missing below the temporary folder, so agreeing must create the parents as
    // well as the last folder.
    const QString folder = dir.filePath(QStringLiteral("a/b/c"));
    CreateDialog dialog(nullptr, folder);
    dialog.nameEdit()->setText(QStringLiteral("p"));
    std::shared_ptr<shelltest::BoxSeen> box;
    // After No the dialog stays open and clickOk rejects it, which gives this result. The folder
    // must still be absent.
    EXPECT_EQ(clickOk(dialog, box, QMessageBox::No), QDialog::Rejected);
    EXPECT_EQ(box->title, QStringLiteral("创建目录"));
    EXPECT_EQ(box->text, QStringLiteral("工程路径不存在，是否创建？"));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // The same dialog runs again with its name and path kept; only the answer differs.
    EXPECT_EQ(clickOk(dialog, box, QMessageBox::Yes), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(CreateDialogTest, AFolderThatCannotBeMadeIsReported)
{
    // A plain file stands where a parent folder would have to be.
    touch(dir.filePath(QStringLiteral("file")));
    // The path runs through a plain file, so creating the folder fails whatever the access rights
    // are.
    CreateDialog dialog(nullptr, dir.filePath(QStringLiteral("file/sub")));
    dialog.nameEdit()->setText(QStringLiteral("p"));
    // Made in advance so that the checks below read a valid object even if the question does not
    // appear.
    auto failure = std::make_shared<shelltest::BoxSeen>();
    const int result = runWith(dialog, [&] {
        // Two boxes follow each other here, so clickOk with its single answer is not enough. The
        // watch for the failure box is set inside the question's callback, before Yes is clicked,
        // because that click leads to the second box.
        shelltest::onNextModal<QMessageBox>([&](QMessageBox* question) {
            failure = shelltest::answerNextBox();
            question->button(QMessageBox::Yes)->click();
        });
        dialog.okButton()->click();
        // A failed creation must leave the dialog open; rejecting it here ends exec. If OK had
        // accepted the dialog anyway, the result would be Accepted and the check below would fail.
        if (dialog.isVisible()) dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(failure->seen);
    EXPECT_EQ(failure->title, QStringLiteral("错误"));
    EXPECT_EQ(failure->text, QStringLiteral("创建工程目录失败，请检查路径和权限"));
}

} // namespace
