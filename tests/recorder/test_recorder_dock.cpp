// The recorder dock follows what goes: a recording previewed and then
// deleted is gone from the dock and the disk for good, and another project
// chosen, the project deleted, the Recorder configuration it runs deleted or
// a new workspace opened while the recorder is armed stops it, on the target
// too, before the dock follows. A trigger condition or group the target
// watches for the armed recorder is kept until the recording stops. A target
// that loses its power while armed is a lost link, and the dock says so.
#include "RecorderTargetSupport.h"

#include "data/XcpDataManager.h"
#include "explorer/ResourceExplorer.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QRadioButton>
#include <QThread>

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
        ASSERT_TRUE(testsupport::waitFor([&] { return !manager()->isRearming() && recState().value("state") != 0; }))
            << "armed again for the next trigger";
        ASSERT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");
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
    // Deletes the node through its menu entry, answering the question with
    // Yes and then, when `box` is given, the box that follows with OK.
    void deleteNode(QStandardItem* node, const QString& entry, const QString& box = QString())
    {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        const int shown = driver.shown.size();
        driver.chooseMenu(entry);
        driver.answerBox(QMessageBox::Yes);
        if (!box.isEmpty()) driver.answerBox(QMessageBox::Ok);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << "no box after the question";
        EXPECT_EQ(driver.shown.mid(shown + 1), box.isEmpty() ? QStringList() : QStringList{box});
    }
    QStandardItem* projectNode(const QString& kind, const QString& name) const
    {
        return targettest::childNamed(targettest::childNamed(explorer()->findProjectItem("Motor"), kind), name);
    }
    int trigState(const QString& key)
    {
        return QRegularExpression(key + "=(\\d+)").match(sim.command("trig state")).captured(1).toInt();
    }
    // A second project "Other" through "新建工程"; "Motor" stays current.
    void newOtherProject()
    {
        QDir().mkpath(path("work/rec/Other"));
        driver.onDialog<CreateDialog>([this](CreateDialog* dialog) {
            dialog->nameEdit()->setText("Other");
            dialog->pathEdit()->setText(path("work/rec/Other"));
            dialog->okButton()->click();
        });
        menuEntry("文件(&F)", "新建工程(&C)");
        ASSERT_NE(ProjectManager::instance()->getProject("Other"), nullptr);
        ASSERT_EQ(ProjectManager::instance()->currentProjectName(), "Motor");
    }
    // The tree's trigger node refreshed from the project, then the dock's
    // trigger settings: automatic, on the condition or group shown as `choice`.
    void triggerAutomaticallyOn(const QString& choice)
    {
        driver.chooseMenu("刷新");
        testsupport::rightClickNode(explorer(), targettest::childNamed(explorer()->findProjectItem("Motor"), "触发器"));
        ASSERT_TRUE(driver.idle());
        driver.onDialog<RecorderTriggerDialog>([choice](RecorderTriggerDialog* dialog) {
            dialog->automaticButton()->setChecked(true);
            dialog->conditionCombo()->setCurrentText(choice);
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "确定") button->click();
        });
        recorder()->triggerConfigButton()->click();
        ASSERT_TRUE(driver.idle());
        ASSERT_EQ(recorder()->triggerModeLabel()->text(), "自动触发: " + choice);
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
    ASSERT_NO_FATAL_FAILURE(newOtherProject());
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

// Armed with a trigger group the target watches: neither the group nor one
// of its conditions can be deleted while it records (a box says why), and
// the target goes on watching both; a condition it does not watch goes.
// The Recorder configuration it runs cannot be deleted during an upload; at
// any other time its deletion stops the recorder first, on the target too
// (no recording, no trigger monitoring), and the dock shows nothing armed.
// Stopped, the condition goes too.
TEST_F(RecorderDock, WhatTheArmedRecorderRunsIsStoppedOrKeptBeforeItIsDeleted)
{
    prepare();
    ASSERT_NE(newConfigurationInTree("Capture"), nullptr);
    const auto condition = [](const QString& id, const QString& name, double threshold) {
        return QJsonObject{{"id", id},           {"name", name},          {"variableName", "g_testS16"},
                           {"triggerOperator", 4}, {"fixedThreshold", threshold}};
    };
    project()->addTriggerConfig(condition("cond-1", "S16 at least 5", 5));
    project()->addTriggerConfig(condition("cond-2", "S16 at least 100", 100));
    project()->addTriggerConfig(condition("cond-3", "Unused", 7));
    project()->setTriggerGroups(QJsonArray{QJsonObject{
        {"id", "group-1"}, {"name", "Both"}, {"logic", "OR"}, {"conditionIds", QJsonArray{"cond-1", "cond-2"}}}});
    ASSERT_NO_FATAL_FAILURE(triggerAutomaticallyOn("条件组: Both"));
    const AcquisitionConfigInstance* instance = configs()->activeConfigInstance(AcquisitionMode::Recorder);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return trigState("enabled") == 1; })) << sim.command("trig state").toStdString();
    ASSERT_EQ(trigState("conditions"), 2);

    struct Case {
        const char* node;
        const char* box; // empty: deleted
    } const cases[] = {
        {"S16 at least 5",
         "无法删除触发条件|工程 'Motor' 的Recorder正在录制，目标机按触发条件 'S16 at least 5' 触发。\n"
         "请先停止录制，然后再删除触发条件。"},
        {"Both", "无法删除条件组|工程 'Motor' 的Recorder正在录制，目标机按条件组 'Both' 触发。\n请先停止录制，然后再删除条件组。"},
        {"Unused", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const QString box = QString::fromUtf8(c.box);
        ASSERT_NO_FATAL_FAILURE(deleteNode(projectNode("触发器", c.node), "删除", box));
        EXPECT_EQ(projectNode("触发器", c.node) != nullptr, !box.isEmpty());
        bool stored = false;
        for (const QJsonArray& records : {project()->triggerConfigs(), project()->triggerGroups()})
            for (const QJsonValue& value : records) stored = stored || value.toObject().value("name").toString() == c.node;
        EXPECT_EQ(stored, !box.isEmpty());
        EXPECT_EQ(recorder()->triggerModeLabel()->text(), "自动触发: 条件组: Both");
        EXPECT_EQ(manager()->state(), RecorderManagerState::WaitingTrigger);
        EXPECT_EQ(recState().value("state"), 1);
        EXPECT_EQ(sim.command("trig state"), "OK configured=1 enabled=1 variables=2 conditions=2 groups=1 holds=0");
    }

    // During an upload (one that never comes) the configuration stays.
    ASSERT_EQ(sim.command("rec silent"), "OK");
    RecorderManager::Timing timing = manager()->timing();
    timing.uploadTimeoutMs = 1000;
    manager()->setTiming(timing);
    ASSERT_TRUE(waitTargetEvents(20));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(manager()->isProcessingTrigger());
    ASSERT_NO_FATAL_FAILURE(deleteNode(projectNode("Recorder配置", "Capture"), "删除配置",
                                       "无法删除配置|工程 'Motor' 的Recorder正在上传数据，请等待上传完成后再删除配置。"));
    EXPECT_NE(projectNode("Recorder配置", "Capture"), nullptr);
    EXPECT_EQ(configs()->activeConfigInstance(AcquisitionMode::Recorder), instance);
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }, 20000));
    ASSERT_EQ(sim.command("rec talk"), "OK");

    // Armed again, the configuration is deleted: the recorder stops first.
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return trigState("enabled") == 1 && recState().value("state") == 1; }));
    ASSERT_NO_FATAL_FAILURE(deleteNode(projectNode("Recorder配置", "Capture"), "删除配置"));
    EXPECT_EQ(projectNode("Recorder配置", "Capture"), nullptr);
    expectStoppedAndIdle();
    EXPECT_EQ(trigState("enabled"), 0) << "the target still watches its conditions";
    EXPECT_EQ(recorder()->configNameLabel()->text(), "未选择配置");

    ASSERT_NO_FATAL_FAILURE(deleteNode(projectNode("触发器", "S16 at least 5"), "删除"));
    EXPECT_EQ(projectNode("触发器", "S16 at least 5"), nullptr);
}

// A capture whose upload has all arrived is a temporary recording before
// any stop lets it go: its configuration or project deleted, another project
// chosen, or the stop button, right after the upload, whether the target
// triggered itself (and nothing in the window has seen the upload yet) or
// the trigger button's capture still waits for its settling poll. The
// recording on disk holds every sample the target recorded, and the target
// is stopped.
enum class Trigger { Target, Button };
enum class Stop { DeleteConfiguration, DeleteProject, OtherProject, StopButton };
struct KeptCase {
    const char* name;
    Trigger trigger;
    Stop stop;
};

class UploadKeptBeforeStop : public RecorderDock, public ::testing::WithParamInterface<KeptCase> {
protected:
    QString tempFolder() const { return path("work/rec/Motor/Data/.temp/recorder"); }
    QStringList recordingFiles() const { return QDir(tempFolder()).entryList({"*.xcpdata"}, QDir::Files, QDir::Time); }

    // The target triggers itself once g_testS16 reaches 5: a condition made
    // in the project and chosen in the dock's trigger settings.
    void triggerOnTarget()
    {
        project()->addTriggerConfig(QJsonObject{{"id", "cond-1"},
                                                {"name", "S16 at least 5"},
                                                {"variableName", "g_testS16"},
                                                {"triggerOperator", 4},
                                                {"fixedThreshold", 5}});
        ASSERT_NO_FATAL_FAILURE(triggerAutomaticallyOn("S16 at least 5"));
    }
    // The session has the whole upload, waited for without running the
    // event loop: nothing on the window's side has seen it.
    static bool uploadArrivedUnseen()
    {
        QElapsedTimer clock;
        clock.start();
        while (!xcp_master_recorder_mode_is_upload_complete()) {
            if (clock.elapsed() > 20000) return false;
            QThread::msleep(2);
        }
        return true;
    }
    void stopBy(Stop stop)
    {
        switch (stop) {
        case Stop::DeleteConfiguration:
            ASSERT_NO_FATAL_FAILURE(deleteNode(projectNode("Recorder配置", "Capture"), "删除配置"));
            EXPECT_EQ(projectNode("Recorder配置", "Capture"), nullptr);
            break;
        case Stop::DeleteProject:
            driver.chooseMenu("删除工程");
            driver.answerBox(QMessageBox::Yes);
            testsupport::rightClickNode(explorer(), explorer()->findProjectItem("Motor"));
            ASSERT_TRUE(driver.idle());
            EXPECT_EQ(ProjectManager::instance()->getProject("Motor"), nullptr);
            break;
        case Stop::OtherProject:
            window->projectComboBox()->setCurrentText("Other");
            ASSERT_TRUE(driver.idle());
            EXPECT_EQ(ProjectManager::instance()->currentProjectName(), "Other");
            break;
        case Stop::StopButton:
            ASSERT_TRUE(recorder()->stopButton()->isEnabled());
            recorder()->stopButton()->click();
            break;
        }
    }
};

TEST_P(UploadKeptBeforeStop, TheRecordingIsKeptAndTheTargetStopped)
{
    const KeptCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(newOtherProject());
    ASSERT_NE(newConfigurationInTree("Capture"), nullptr);
    if (c.trigger == Trigger::Target) ASSERT_NO_FATAL_FAILURE(triggerOnTarget());
    if (c.trigger == Trigger::Button) {
        RecorderManager::Timing timing = manager()->timing();
        timing.freezeMs = 600000; // the button's capture waits: only a stop can end it here
        manager()->setTiming(timing);
    }
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1; }));
    ASSERT_TRUE(waitTargetEvents(80));
    const int before = recordingFiles().size();

    if (c.trigger == Trigger::Target) {
        const QString address = sim.command("sym g_testS16").section(' ', 1, 1);
        ASSERT_EQ(sim.command(QString("poke %1 10 00").arg(address)), "OK");
        ASSERT_TRUE(uploadArrivedUnseen());
    } else {
        recorder()->triggerButton()->click();
        ASSERT_TRUE(testsupport::waitFor([] { return xcp_master_recorder_mode_is_upload_complete() != 0; }, 20000));
        // Not kept yet: the capture waits for its poll, whether or not the
        // dock has followed the upload's frames by now.
        const RecorderManagerState waiting = manager()->state();
        ASSERT_TRUE(waiting == RecorderManagerState::Triggered || waiting == RecorderManagerState::Uploading)
            << int(waiting) << ": the capture waits for its poll";
    }
    const int samples = recState().value("samples");
    ASSERT_GT(samples, 0);
    ASSERT_NO_FATAL_FAILURE(stopBy(c.stop));

    // The stop button's stop follows the capture's saving.
    EXPECT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 0; })) << "the target still records";
    const QStringList files = recordingFiles();
    ASSERT_EQ(files.size(), before + 1) << "the uploaded capture was lost";
    XcpData kept;
    ASSERT_TRUE(kept.load(QDir(tempFolder()).filePath(files.first())));
    EXPECT_EQ(kept.channelData().value("g_testS16").points.size(), samples) << "not the whole upload";
    // Nothing more comes of it afterwards: no second recording, no failure shown.
    ASSERT_TRUE(testsupport::deliverQueued());
    EXPECT_EQ(recordingFiles().size(), before + 1);
    EXPECT_TRUE(recorder()->errorLabel()->text().isEmpty() || recorder()->errorLabel()->isHidden())
        << recorder()->errorLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UploadKeptBeforeStop,
    ::testing::Values(KeptCase{"TargetTriggerConfigurationDeleted", Trigger::Target, Stop::DeleteConfiguration},
                      KeptCase{"TargetTriggerStopButton", Trigger::Target, Stop::StopButton},
                      KeptCase{"ButtonTriggerProjectDeleted", Trigger::Button, Stop::DeleteProject},
                      KeptCase{"ButtonTriggerOtherProject", Trigger::Button, Stop::OtherProject}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });


// The target loses its power while the recorder is armed (off, then on
// again), in the middle of the upload of a capture it triggered itself (its
// condition met, the line slowed to 2 kB/s): the link check finds the
// restarted target unconnected, and the window shows the lost link as a
// pulled cable shows: a box with the reason and "未连接" in the status bar;
// the dock is no longer ready for a trigger but stopped, with the reason,
// and what arrived of the upload is kept, marked incomplete. The target is
// not connected again behind the user's back; connected from the tool bar,
// the recorder starts again.
TEST_F(RecorderDock, ATargetThatLosesItsPowerWhileArmedIsALostLink)
{
    prepare();
    // The connection's build-id read ends first: a read queued behind the
    // capture's upload would be answered only once the whole upload came,
    // and this test cuts the upload half way.
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId] host 与设备 build-id 匹配"); }, 10000));
    project()->addTriggerConfig(QJsonObject{{"id", "cond-1"},
                                            {"name", "S16 at least 5"},
                                            {"variableName", "g_testS16"},
                                            {"triggerOperator", 4},
                                            {"fixedThreshold", 5}});
    ASSERT_NO_FATAL_FAILURE(triggerAutomaticallyOn("S16 at least 5"));
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1; }));
    ASSERT_TRUE(waitTargetEvents(80)) << "the ring fills";

    ASSERT_EQ(sim.command("chunk 2"), "OK"); // 13,000 bytes: near 7 s
    const QString s16 = sim.command("sym g_testS16").section(' ', 1, 1);
    ASSERT_EQ(sim.command("poke " + s16 + " 10 00"), "OK");
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    ASSERT_TRUE(testsupport::waitFor([&] { return session->getRecorderRecordCount("Motor") >= 100; }, 20000))
        << "part of the upload arrived";
    const QByteArray recorded = QByteArray::fromHex(sim.command("rec dump").mid(3).toLatin1());
    ASSERT_EQ(recorded.size(), 13000);
    driver.answerBox(QMessageBox::Ok);
    log.clear();
    // The link check finds the loss before the capture gives up its upload.
    RecorderManager::Timing patient = manager()->timing();
    patient.uploadTimeoutMs = 30000;
    manager()->setTiming(patient);
    ASSERT_EQ(sim.command("power off"), "OK");
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_EQ(sim.command("chunk 0"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 30000)) << "the lost link was not told";
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("连接断开|XCP连接已断开，原因：")) << driver.shown.last().toStdString();
    EXPECT_TRUE(window->findChild<QLabel*>("xcpStatusLabel")->text().contains("未连接"));
    EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
    EXPECT_TRUE(recorder()->errorLabel()->text().startsWith("连接已断开，录制已在本地结束（目标机未收到停止命令）；Recorder数据上传不完整，仅收到 "))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_FALSE(recorder()->stopButton()->isEnabled());
    EXPECT_FALSE(recorder()->triggerButton()->isEnabled());
    EXPECT_TRUE(sim.command("stats").contains(" connected=0 ")) << "connected again behind the user's back";
    // The recording ended on this side only: no stop is logged as done.
    EXPECT_TRUE(log.contains("录制已在本地结束（连接已断开，目标机未收到停止命令）: Motor"));
    EXPECT_FALSE(log.contains("[RecorderManager] 停止录制: Motor"));

    // What arrived is kept, marked incomplete: the target's first samples.
    ASSERT_EQ(recordings().size(), 1);
    const TempDataItem kept = recordings().first();
    EXPECT_FALSE(kept.isComplete);
    EXPECT_EQ(recorder()->dataTable()->item(0, RecorderWindow::ColStatus)->text(), "待处理 (不完整)");
    XcpData data;
    ASSERT_TRUE(data.load(kept.tempFilePath));
    const QVector<XcpDataPoint> points = data.channelData().value("g_testS16").points;
    ASSERT_GE(points.size(), 100);
    ASSERT_LT(points.size(), 1000);
    for (int k = 0; k < points.size(); ++k)
        ASSERT_EQ(points[k].value, decode(recorded, k * 13 + 1, kVariables[1])) << "sample " << k;

    log.clear();
    connectThroughToolBar();
    ASSERT_EQ(sim.command("poke " + s16 + " 2e fb"), "OK"); // -1234 again: the condition does not hold
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1; }));

    // "连接设备" while the next loss is still being found (the target off and
    // on again, its recorder no longer armed): the connection that was up
    // ends and the new one starts from what the target is. The dock is not
    // left ready for a trigger the target no longer waits for, and a start
    // and "手动触发" record again.
    ASSERT_TRUE(waitTargetEvents(80));
    ASSERT_EQ(sim.command("power off"), "OK");
    ASSERT_EQ(sim.command("power on"), "OK");
    ASSERT_EQ(recState().value("state"), 0);
    ASSERT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发") << "the loss is found already";
    log.clear();
    connectThroughToolBar();
    EXPECT_TRUE(window->findChild<QLabel*>("xcpStatusLabel")->text().contains("已连接"));
    EXPECT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
    EXPECT_FALSE(recorder()->triggerButton()->isEnabled());
    EXPECT_EQ(recState().value("state"), 0);
    const int before = recordings().size();
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1; }));
    ASSERT_TRUE(waitTargetEvents(80));
    recorder()->triggerButton()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return recordings().size() == before + 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
}

} // namespace
