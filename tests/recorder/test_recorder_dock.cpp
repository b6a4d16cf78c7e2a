// The recorder dock follows what goes: a recording previewed and then
// deleted is gone from the dock and the disk for good, and another project
// chosen while the recorder is armed stops it before the dock follows.
#include "RecorderTargetSupport.h"

#include "data/XcpDataManager.h"

namespace {

using namespace rectarget;

// A recording previewed and then deleted in the dock stays deleted: the
// project's next save writes nothing back into the recorder's folder. Another
// project chosen while the recorder is armed stops it, on the target too,
// before anything switches; the dock then shows that project (no
// configuration, no recordings, idle), and the first project's recordings
// come back with it, the deleted one not among them.
TEST_F(RecorderOnTarget, DeletedRecordingsAndAnotherProjectLeaveTheDock)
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
    const auto capture = [&](int recordingsAfter) {
        if (manager()->state() == RecorderManagerState::Idle) {
            ASSERT_TRUE(startFromWindow());
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return !manager()->isRearming() && recState().value("state") != 0; }));
        ASSERT_TRUE(waitTargetEvents(80));
        recorder()->triggerButton()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == recordingsAfter; }, 20000))
            << recorder()->errorLabel()->text().toStdString();
        ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Complete; }));
    };

    capture(1);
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

    capture(1);
    const TempDataItem second = recordings().first();
    ASSERT_EQ(recorder()->triggerStatusLabel()->text(), "已触发");
    ASSERT_TRUE(testsupport::waitFor([&] { return !manager()->isRearming() && recState().value("state") != 0; }))
        << "armed again for the next trigger";
    window->projectComboBox()->setCurrentText("Other");
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "Other");
    EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
    EXPECT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 0; })) << "the target still records";
    EXPECT_EQ(recorder()->projectName(), "Other");
    EXPECT_EQ(recorder()->configNameLabel()->text(), "未选择配置");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(recorder()->recordCountLabel()->text(), "共 0 条记录");
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
    EXPECT_EQ(recorder()->progressBar()->value(), 0);
    EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "未触发");
    EXPECT_FALSE(recorder()->startButton()->isEnabled());

    window->projectComboBox()->setCurrentText("Motor");
    ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "Motor");
    EXPECT_EQ(recorder()->configNameLabel()->text(), "Fault capture");
    ASSERT_EQ(table->rowCount(), 1) << "only the recording that was not deleted";
    EXPECT_EQ(table->item(0, RecorderWindow::ColIndex)->data(Qt::UserRole).toString(), second.id);
    EXPECT_TRUE(recorder()->startButton()->isEnabled());
}

} // namespace
