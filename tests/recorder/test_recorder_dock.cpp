// The recorder dock follows what goes: a recording previewed and then
// deleted is gone from the dock and the disk for good, and another project
// chosen, the project deleted or a new workspace opened while the recorder
// is armed stops it, on the target too, before the dock follows.
#include "RecorderTargetSupport.h"

#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"

#include <QMessageBox>

namespace {

using namespace rectarget;

class RecorderDock : public RecorderOnTarget {
protected:
    // Armed (again after its first capture) on the target, which has
    // reported the interval it records at.
    void armAfterACapture()
    {
        if (manager()->state() == RecorderManagerState::Idle) {
            ASSERT_TRUE(startFromWindow());
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return !manager()->isRearming() && recState().value("state") != 0; }));
        ASSERT_TRUE(waitTargetEvents(80));
        const int before = recordings().size();
        recorder()->triggerButton()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == before + 1; }, 20000))
            << recorder()->errorLabel()->text().toStdString();
        ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Complete; }));
        ASSERT_EQ(recorder()->triggerStatusLabel()->text(), "已触发");
        ASSERT_TRUE(testsupport::waitFor([&] { return !manager()->isRearming() && recState().value("state") != 0; }))
            << "armed again for the next trigger";
        ASSERT_TRUE(testsupport::waitFor([&] { return !recorder()->sampleIntervalLabel()->isHidden(); }));
    }
    // Stopped, on the target too, and the dock shows nothing of the
    // recorder that ran: no state, buffer, trigger or interval, nothing to
    // stop or trigger.
    void expectStoppedAndIdle()
    {
        EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
        EXPECT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 0; })) << "the target still records";
        EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
        EXPECT_EQ(recorder()->progressBar()->value(), 0);
        EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "未触发");
        EXPECT_TRUE(recorder()->sampleIntervalLabel()->isHidden()) << recorder()->sampleIntervalLabel()->text().toStdString();
        EXPECT_FALSE(recorder()->stopButton()->isEnabled());
        EXPECT_FALSE(recorder()->triggerButton()->isEnabled());
        EXPECT_FALSE(recorder()->startButton()->isEnabled());
    }
};

// A recording previewed and then deleted in the dock stays deleted: the
// project's next save writes nothing back into the recorder's folder. Another
// project chosen while the recorder is armed stops it, on the target too,
// before anything switches; the dock then shows that project (no
// configuration, no recordings, idle, no interval of the recorder that
// ran), and the first project's recordings come back with it, the deleted
// one not among them. Armed again, the project deleted from the tree stops
// the recorder the same way.
TEST_F(RecorderDock, DeletedRecordingsAndAnotherProjectLeaveTheDock)
{
    prepare();
    QDir().mkpath(path("work/rec/Other"));
    driver.onDialog<CreateDialog>([this](CreateDialog* dialog) {
        dialog->nameEdit()->setText("Other");
        dialog->pathEdit()->setText(path("work/rec/Other"));
        dialog->okButton()->click();
    });
    menuEntry("文件(&F)", "新建工程(&C)");
    ASSERT_NE(ProjectManager::instance()->getProject("Other"), nullptr);
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "Motor");
    QTableWidget* table = recorder()->dataTable();

    ASSERT_NO_FATAL_FAILURE(armAfterACapture());
    const TempDataItem first = recordings().first();
    ASSERT_TRUE(QFile::exists(first.tempFilePath));
    const QPoint cell = table->visualItemRect(table->item(0, RecorderWindow::ColTime)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return window->waveformWidget()->getCurrentMainDataId() == "temp_preview_" + first.id; }));
    table->selectRow(0);
    driver.answerBox(QMessageBox::Yes);
    recorder()->deleteButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(QFile::exists(first.tempFilePath));
    menuEntry("文件(&F)", "保存工程(&V)");
    EXPECT_FALSE(QFile::exists(first.tempFilePath)) << "the saved project wrote the recording back";
    const ChannelSamples* drawn = window->waveformWidget()->channelSamples("g_testS16");
    EXPECT_TRUE(!drawn || drawn->size() == 0) << "the deleted recording is still drawn";

    ASSERT_NO_FATAL_FAILURE(armAfterACapture());
    const TempDataItem second = recordings().first();
    window->projectComboBox()->setCurrentText("Other");
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "Other");
    expectStoppedAndIdle();
    EXPECT_EQ(recorder()->projectName(), "Other");
    EXPECT_EQ(recorder()->configNameLabel()->text(), "未选择配置");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(recorder()->recordCountLabel()->text(), "共 0 条记录");

    window->projectComboBox()->setCurrentText("Motor");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "Motor");
    EXPECT_EQ(recorder()->configNameLabel()->text(), "Fault capture");
    ASSERT_EQ(table->rowCount(), 1) << "only the recording that was not deleted";
    EXPECT_EQ(table->item(0, RecorderWindow::ColIndex)->data(Qt::UserRole).toString(), second.id);
    EXPECT_TRUE(recorder()->startButton()->isEnabled());

    // Armed again, the project is deleted from the tree: the recorder stops
    // with it and the dock shows the project that stays.
    ASSERT_NO_FATAL_FAILURE(armAfterACapture());
    driver.chooseMenu("删除工程");
    driver.answerBox(QMessageBox::Yes);
    testsupport::rightClickNode(explorer(), explorer()->findProjectItem("Motor"));
    ASSERT_TRUE(driver.idle());
    ASSERT_EQ(ProjectManager::instance()->getProject("Motor"), nullptr);
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "Other");
    expectStoppedAndIdle();
    EXPECT_EQ(recorder()->configNameLabel()->text(), "未选择配置");
    EXPECT_EQ(table->rowCount(), 0);
}

// "新建工作区" while the recorder is armed: the workspace left closes in this
// process, and its project's recorder stops before it goes, on the target
// too; the dock shows no project's recorder.
TEST_F(RecorderDock, ANewWorkspaceStopsTheArmedRecorder)
{
    prepare();
    ASSERT_NO_FATAL_FAILURE(armAfterACapture());
    newWorkspace("next");
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 0);
    // The window shows the workspace without projects once its selector is filled.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder()->configNameLabel()->text() == "未选择配置"; }));
    expectStoppedAndIdle();
    EXPECT_EQ(recorder()->dataTable()->rowCount(), 0);
}

} // namespace
