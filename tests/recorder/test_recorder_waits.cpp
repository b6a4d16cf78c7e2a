// The triggered recorder's waits and what the dock says of them, in the real
// main window against the simulated target over a pseudo-terminal: a
// capture whose target records long after its trigger is waited for as long
// as it records and kept whole; a capture the target triggered itself is
// followed from the start of its upload, its bar counting the upload's
// bytes, and kept with its trigger's time; refused commands are told with
// the target's reason in words.
#include "RecorderTargetSupport.h"
#include "RecorderTestSupport.h"

namespace {

using namespace rectarget;

class RecorderWaits : public RecorderOnTarget {
protected:
    RecorderConfigInstance* active() const
    {
        return qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    }
    void addS16Condition()
    {
        project()->addTriggerConfig(QJsonObject{{"id", "cond-1"},
                                                {"name", "S16 at least 5"},
                                                {"variableName", "g_testS16"},
                                                {"triggerOperator", 4},
                                                {"fixedThreshold", 5.0}});
    }
    QString s16Address() { return sim.command("sym g_testS16").split(' ').value(1); }
    int logCount(const QString& text) const
    {
        int n = 0;
        for (const QString& line : log.lines) n += line.contains(text) ? 1 : 0;
        return n;
    }
};

// 采样间隔 5000 us and 后触发 4000 ms, longer than the capture's time-out
// (shortened to 2.5 s): the target sends nothing while it records after the
// trigger. The window waits as long as it records, says it was triggered
// meanwhile, never sends the stop into it, and keeps the capture whole.
// While the capture is waited for, the trigger told again is logged as
// ignored once at most.
TEST_F(RecorderWaits, ALongPostTriggerTimeIsWaitedForAndTheCaptureKeptWhole)
{
    prepare();
    RecorderConfigInstance* instance = active();
    ASSERT_NE(instance, nullptr);
    instance->sampleInterval = 5000;
    instance->bufferDuration = 4100;
    instance->preTriggerDuration = 100;
    instance->postTriggerDuration = 4000;
    RecorderManager::Timing timing = manager()->timing();
    timing.uploadTimeoutMs = 2500;
    manager()->setTiming(timing);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("post") == 800; })) << sim.command("rec state").toStdString();
    ASSERT_TRUE(waitTargetEvents(150)) << "the ring fills its pre-trigger part";
    log.clear();
    recorder()->triggerButton()->click();
    // 3 s of the target's time after the trigger: it still records.
    ASSERT_TRUE(waitTargetEvents(3000));
    EXPECT_EQ(recState().value("state"), 2) << "the target records after its trigger";
    EXPECT_EQ(recorder()->stateLabel()->text(), "已触发，冻结中");
    EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "已触发");
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 30000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_FALSE(log.contains("数据检测超时")) << log.lines.join("\n").toStdString();
    EXPECT_LE(logCount("忽略新触发"), 1);
    const TempDataItem item = recordings().first();
    EXPECT_TRUE(item.isComplete);
    EXPECT_EQ(item.durationMs, 4100);
    XcpData kept;
    ASSERT_TRUE(kept.load(item.tempFilePath));
    ASSERT_NO_FATAL_FAILURE(expectWholeRecording(kept));
    EXPECT_EQ(recState().value("samples"), 820);
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
}

// The target fires on its condition and sends its capture over a slow line
// (`chunk 5`, about 5 kB/s: 13 kB in near 3 s). From the start of the upload
// the dock says so: 上传数据中, 已触发, its bar the share of the bytes that
// came; the capture is kept with the time its trigger fired, not the time
// its upload ended. A manual trigger held back by the freeze (2 s) while its
// upload is already whole is logged as ignored once at most.
TEST_F(RecorderWaits, ACaptureTheTargetTriggeredIsFollowedAndCarriesItsTriggersTime)
{
    prepare();
    addS16Condition();
    RecorderConfigInstance* instance = active();
    ASSERT_NE(instance, nullptr);
    instance->triggerMode = 1;
    instance->triggerCount = 1;
    instance->triggerConfigId = "cond-1";
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("enabled=1"); }));
    ASSERT_TRUE(waitTargetEvents(150)) << "the ring fills";
    // The connection's build-id read ends first: a read queued behind the
    // upload holds the test in the window's wait until the upload is whole.
    ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("[BuildId] host 与设备 build-id 匹配"); }, 10000));
    ASSERT_EQ(sim.command("chunk 5"), "OK");
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(sim.command("poke " + s16Address() + " 05 00"), "OK");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    ASSERT_TRUE(testsupport::waitFor([&] { return recorder()->stateLabel()->text() == "上传数据中"; }, 10000))
        << recorder()->stateLabel()->text().toStdString();
    EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "已触发");
    // The bar against the bytes while they come: the window is told of each
    // frame, so once the calls queued to it are delivered its bar shows at
    // least the bytes read before, and at most those read after.
    int looked = 0;
    quint32 seen = 0;
    const auto share = [](quint32 received, quint32 expected) { return int(quint64(received) * 100 / expected); };
    while (recordings().isEmpty() && session->recorderUploadState() == XcpMasterWrapper::RecorderUpload::InProgress) {
        const quint32 expected = session->recorderUploadExpected();
        const quint32 received = session->recorderUploadReceived();
        ASSERT_TRUE(testsupport::deliverQueued());
        const int bar = recorder()->progressBar()->value();
        const QString state = recorder()->stateLabel()->text();
        const quint32 later = session->recorderUploadReceived();
        if (expected > 0 && received > seen && later < expected && recordings().isEmpty()) {
            SCOPED_TRACE(QString("%1 (then %2) of %3 bytes").arg(received).arg(later).arg(expected).toStdString());
            EXPECT_GE(bar, share(received, expected));
            EXPECT_LE(bar, share(later, expected));
            EXPECT_EQ(state, "上传数据中");
            ++looked;
        }
        seen = received;
        testsupport::waitFor([&] { return session->recorderUploadReceived() > seen + 1000 || !recordings().isEmpty(); },
                             5000);
    }
    EXPECT_GE(looked, 5) << "the upload was not slow enough to be looked at";
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    ASSERT_EQ(sim.command("chunk 0"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    EXPECT_EQ(recState().value("monitor_fired"), 1);

    // Its trigger sample lies at the time the condition came true (the
    // upload's first frame, less the post-trigger time the target recorded).
    XcpData fired;
    ASSERT_TRUE(fired.load(recordings().first().tempFilePath));
    const QVector<XcpDataPoint> values = fired.channelData().value("g_testS16").points;
    const int triggerSample = recState().value("samples") - recState().value("post");
    ASSERT_GT(triggerSample, 1);
    ASSERT_LT(triggerSample, values.size());
    // The sample that met the condition, the one before it.
    EXPECT_EQ(values[triggerSample - 1].value, 5);
    EXPECT_EQ(values[triggerSample - 2].value, -1234);
    const double stamped = values[triggerSample].time;
    EXPECT_GE(stamped, double(before - 20));
    EXPECT_LE(stamped, double(after + 400)) << "stamped " << (stamped - after) << " ms after the trigger";
    ASSERT_EQ(sim.command("poke " + s16Address() + " 2e fb"), "OK");

    // A manual capture whose upload is whole long before its freeze ends:
    // the upload is told once, and nothing is logged as ignored.
    instance->triggerMode = 0;
    instance->triggerCount = 0;
    RecorderManager::Timing slow = manager()->timing();
    slow.freezeMs = 2000;
    manager()->setTiming(slow);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(waitTargetEvents(150));
    log.clear();
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 2; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_LE(logCount("忽略新触发"), 1) << log.lines.join("\n").toStdString();
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
}

// Commands the target refuses (`err c0 22`): each is told in the window as
// a refusal with its reason in words, naming what was refused.
TEST_F(RecorderWaits, RefusedCommandsAreToldWithTheTargetsReason)
{
    prepare();
    addS16Condition();
    RecorderConfigInstance* instance = active();
    ASSERT_NE(instance, nullptr);
    const QString refused = QStringLiteral("参数超出范围（OUT_OF_RANGE）");
    struct Case {
        const char* what;
        bool automatic;   // the target triggers on cond-1
        bool armedFirst;  // the recorder is started before the refusal
        const char* fault;
        QPushButton* (RecorderWindow::*button)() const;
        QString box;
    } const cases[] = {
        {"manual trigger", false, true, "err c0 22 1", &RecorderWindow::triggerButton,
         "触发失败|手动触发失败：目标机拒绝了“手动触发”命令：" + refused},
        {"stop", false, true, "err c0 22 1", &RecorderWindow::stopButton,
         "停止失败|停止录制失败：目标机拒绝了“停止录制”命令：" + refused + "，请重试。"},
        {"trigger monitoring switched off at a manual start", false, false, "err c0 22 1 skip 1",
         &RecorderWindow::startButton,
         "启动失败|目标机的触发监测无法禁用，录制未启动。\n目标机未确认禁用触发监测（目标机拒绝了“禁用触发监测”命令：" + refused + "）"},
        {"trigger configuration", true, false, "err c0 22 1 skip 1", &RecorderWindow::startButton,
         "启动失败|触发条件无法下发到目标机，录制未启动。\n触发配置未下发: 目标机拒绝了“下发触发配置”命令：" + refused},
        {"parameters", false, false, "err c0 22 1", &RecorderWindow::startButton,
         "Recorder初始化失败|Slave拒绝了Recorder参数配置：" + refused + "，请检查参数是否合理。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance->triggerMode = c.automatic ? 1 : 0;
        instance->triggerConfigId = c.automatic ? QStringLiteral("cond-1") : QString();
        if (c.armedFirst) {
            ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
        }
        ASSERT_EQ(sim.command(c.fault), "OK");
        driver.answerBox(QMessageBox::Ok);
        (recorder()->*c.button)()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 15000)) << "no box";
        EXPECT_EQ(driver.shown.last(), c.box);
        ASSERT_EQ(sim.command("err off"), "OK");
        if (manager()->state() != RecorderManagerState::Idle) {
            recorder()->stopButton()->click();
            ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
        }
        EXPECT_EQ(recState().value("state"), 0) << "the target's recorder does not run";
        EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder) << "the link is free";
    }
}

// 保存 of a capture into the project on a disk that takes no more than
// 4 kB per file: the box tells that it was not saved and why, no file is
// left in the project's data folder, and the row stays 待处理.
TEST_F(RecorderWaits, ASaveIntoTheProjectThatFailsIsToldWithItsReason)
{
    prepare();
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(waitTargetEvents(150));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    const QString file = QDir(path("work/rec/Motor/Data")).filePath("capture.xcpdata");
    recorder()->dataTable()->selectRow(0);
    driver.onDialog<QDialog>([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("recorderSaveName")->setText("capture");
        dialog->accept();
    });
    driver.answerBox(QMessageBox::Ok);
    rectest::withFileSizeLimit(4096, [&] {
        recorder()->saveButton()->click();
        return true;
    });
    ASSERT_TRUE(driver.idle());
    const QString box = driver.shown.last();
    EXPECT_TRUE(box.startsWith("保存失败|录制数据未保存到工程：保存数据文件失败：")) << box.toStdString();
    EXPECT_GT(box.size(), QString("保存失败|录制数据未保存到工程：保存数据文件失败：").size() + 2) << "no reason given";
    EXPECT_FALSE(QFile::exists(file));
    QStringList left = QDir(path("work/rec/Motor/Data")).entryList({"*capture*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    EXPECT_EQ(recorder()->dataTable()->item(0, RecorderWindow::ColStatus)->text(), "待处理");
}

} // namespace
