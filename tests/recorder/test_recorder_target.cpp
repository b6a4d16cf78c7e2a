// The triggered recorder end to end, offscreen, in the real main window
// against the simulated target over a pseudo-terminal, as a new user tries
// it: a workspace and project, the simulator's ELF file, int8, int16, uint16,
// int32 and float variables recorded every 100 us, the dock "Recorder 控制"
// from the View menu, start, manual trigger, the states the controller goes
// through, every sample against what the simulator recorded, at the target's
// own times, saved as .xcpdata and as MDF4 and read back; a condition that
// the simulator evaluates fires a capture too. Then a table of failures:
// parameters refused, an upload that never comes, one cut short; none of
// them ends in Complete, and the link is free for Scope afterwards. An
// interval the target cannot record is shown as the one it records with.
#include "RecorderTargetSupport.h"

namespace {

using namespace rectarget;

TEST_F(RecorderOnTarget, ManualAndTargetTriggeredCapturesAsTheTargetRecordedThem)
{
    prepare();
    // Shown by the activation; the View menu hides and shows it again.
    QDockWidget* dock = window->dock(MainWindow::DockId::Recorder);
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "Recorder 控制");
    EXPECT_TRUE(dock->isVisible());
    menuEntry("视图(&V)", "Recorder 控制(&R)");
    EXPECT_FALSE(dock->isVisible());
    menuEntry("视图(&V)", "Recorder 控制(&R)");
    EXPECT_TRUE(dock->isVisible());
    // And from the tree: the Recorder configurations' "打开Recorder窗口".
    dock->hide();
    driver.chooseMenu("打开Recorder窗口");
    testsupport::rightClickNode(explorer(), targettest::childNamed(explorer()->findProjectItem("Motor"), "Recorder配置"));
    ASSERT_TRUE(driver.idle());
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");

    QSignalSpy states(manager(), &RecorderManager::stateChanged);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    EXPECT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");
    EXPECT_TRUE(recorder()->triggerButton()->isEnabled());
    EXPECT_FALSE(recorder()->startButton()->isEnabled());
    ASSERT_TRUE(waitTargetEvents(80)) << "the ring fills its pre-trigger part";

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    recorder()->triggerButton()->click();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    // Saved, then armed again for the next trigger (no trigger limit).
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::WaitingTrigger; }))
        << recorder()->errorLabel()->text().toStdString();
    QList<int> seen;
    for (const QList<QVariant>& args : states) seen << int(args.at(0).value<RecorderManagerState>());
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 4, 1}));
    EXPECT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");
    EXPECT_EQ(recorder()->progressBar()->value(), 0);

    ASSERT_EQ(recordings().size(), 1);
    const TempDataItem item = recordings().first();
    EXPECT_TRUE(item.isComplete);
    EXPECT_EQ(recorder()->dataTable()->rowCount(), 1);
    EXPECT_EQ(recorder()->dataTable()->item(0, RecorderWindow::ColStatus)->text(), "待处理");
    XcpData recorded;
    ASSERT_TRUE(recorded.load(item.tempFilePath));
    expectAsRecorded(recorded, before, after);

    // A double click on the row shows it in the waveform view.
    QTableWidget* table = recorder()->dataTable();
    const QPoint cell = table->visualItemRect(table->item(0, RecorderWindow::ColTime)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return window->waveformWidget()->getCurrentMainDataId() == "temp_preview_" + item.id; }));
    ASSERT_NE(window->waveformWidget()->channelSamples("g_testS16"), nullptr);
    EXPECT_EQ(window->waveformWidget()->channelSamples("g_testS16")->size(), 1000);

    // Saved in both formats; read back, each holds the same values at the
    // same absolute times.
    const QString xcpdata = saveFirstRow("capture", 0);
    const QString mdf = saveFirstRow("capture_mdf", 1);
    ASSERT_TRUE(QFile::exists(xcpdata));
    ASSERT_TRUE(QFile::exists(mdf));
    EXPECT_EQ(recorder()->dataTable()->item(0, RecorderWindow::ColStatus)->text(), "已保存");
    // Previewed again, it is shown under the name it was saved as last.
    EXPECT_TRUE(window->windowTitle().endsWith(" - " + item.name)) << window->windowTitle().toStdString();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_TRUE(testsupport::waitFor([&] { return window->windowTitle().endsWith(" - capture_mdf"); }))
        << window->windowTitle().toStdString();
    for (const QString& file : {xcpdata, mdf}) {
        SCOPED_TRACE(file.toStdString());
        XcpData copy;
        ASSERT_TRUE(copy.load(file));
        for (const Variable& v : kVariables) {
            const QVector<XcpDataPoint> a = recorded.channelData().value(v.path).points;
            const QVector<XcpDataPoint> b = copy.channelData().value(v.path).points;
            ASSERT_EQ(a.size(), b.size()) << v.path;
            for (int k = 0; k < a.size(); ++k) {
                ASSERT_EQ(a[k].value, b[k].value) << v.path << " " << k;
                ASSERT_NEAR(a[k].time, b[k].time, 1e-6) << v.path << " " << k;
            }
        }
    }

    // A condition on the target: g_testS16 at least 5, one capture ("1 次").
    // The stop first, then a start in trigger mode 1, and the simulator's
    // value crosses it. The recorder stops by itself after that capture, its
    // monitoring with it: the target fired exactly once.
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    // Stopped: no buffer filled, no trigger, beside "未准备".
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
    EXPECT_EQ(recorder()->progressBar()->value(), 0);
    EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "未触发");
    project()->addTriggerConfig(QJsonObject{{"id", "cond-1"},
                                            {"name", "S16 at least 5"},
                                            {"variableName", "g_testS16"},
                                            {"triggerOperator", 4}, // ">=": the stored number, not a default
                                            {"fixedThreshold", 5.0}});
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    instance->triggerMode = 1;
    instance->triggerCount = 1;
    instance->triggerConfigId = "cond-1";
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("enabled=1"); }))
        << sim.command("trig state").toStdString();
    ASSERT_TRUE(waitTargetEvents(60));
    const QString s16 = sim.command("sym g_testS16").split(' ').value(1);
    ASSERT_EQ(sim.command("poke " + s16 + " 05 00"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 2; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    EXPECT_EQ(recState().value("monitor_fired"), 1);
    EXPECT_TRUE(sim.command("trig state").contains("enabled=0")) << "the target's monitoring is switched off";
    TempDataItem fired;
    for (const TempDataItem& candidate : recordings())
        if (candidate.id != item.id) fired = candidate;
    XcpData firedData;
    ASSERT_TRUE(firedData.load(QDir(path("work/rec/Motor/Data/.temp/recorder")).filePath(fired.id + ".xcpdata")));
    const QVector<XcpDataPoint> values = firedData.channelData().value("g_testS16").points;
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.first().value, -1234) << "before the crossing";
    EXPECT_EQ(values.last().value, 5) << "after it";

    // Started while the condition holds, the target fires at its first
    // sample: the capture holds fewer samples than the buffer, and its
    // duration is theirs (sample count times period), not the buffer's.
    ASSERT_TRUE(recorder()->startButton()->isEnabled());
    recorder()->startButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 3; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    EXPECT_EQ(recState().value("monitor_fired"), 2);
    const int samples = recState().value("samples");
    ASSERT_LT(samples, 1000) << "the ring was not full yet";
    const QString duration = QStringLiteral("%1ms").arg(qRound(samples * kPeriodUs / 1000.0));
    EXPECT_EQ(recordings().first().durationMs, qRound(samples * kPeriodUs / 1000.0));
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row) cells << table->item(row, RecorderWindow::ColDuration)->text();
    EXPECT_EQ(cells, (QStringList{duration, "100ms", "100ms"})) << "newest first";
    ASSERT_EQ(sim.command("poke " + s16 + " 2e fb"), "OK"); // -1234 again
}

// "配置变量列表" on the Recorder configuration's nodes opens the recorder
// variable dialog over the project's variables. On the type node
// "Recorder配置" it edits the active configuration: what is picked there is
// what the recorder records (read again), the recorder dock lists it and the
// project file holds it. On an instance node it edits that instance only.
TEST_F(RecorderOnTarget, RecorderVariablesAreChosenFromTheConfigurationMenus)
{
    prepare(false);
    QStandardItem* typeNode = targettest::childNamed(explorer()->findProjectItem("Motor"), "Recorder配置");
    ASSERT_NE(typeNode, nullptr);
    // Runs the dialog: `picked` through ">", or everything through ">>".
    auto answerDialog = [&](const QStringList& picked, int bufferIndex) {
        driver.onDialog<RecorderVariablesDialog>([=](RecorderVariablesDialog* dialog) {
            QMap<QString, QPushButton*> buttons;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) buttons.insert(button->text(), button);
            buttons.value("<<")->click();
            QTreeWidget* tree = dialog->availableTree();
            for (int g = 0; g < tree->topLevelItemCount(); ++g)
                for (int v = 0; v < tree->topLevelItem(g)->childCount(); ++v) {
                    QTreeWidgetItem* item = tree->topLevelItem(g)->child(v);
                    item->setSelected(picked.contains(item->data(0, Qt::UserRole).toString()));
                }
            buttons.value(picked.isEmpty() ? ">>" : ">")->click();
            dialog->bufferDurationCombo()->setCurrentIndex(bufferIndex);
            buttons.value("确定")->click();
        });
        driver.answerBox(QMessageBox::Ok);
    };
    auto names = [](const QList<RecorderVariable>& variables) {
        QStringList list;
        for (const RecorderVariable& variable : variables) list << variable.name;
        return list;
    };

    const QStringList picked{"g_testS16", "g_testFloat"};
    driver.chooseMenu("配置变量列表");
    answerDialog(picked, 2);
    testsupport::rightClickNode(explorer(), typeNode);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "配置成功|已配置 2 个变量进行录制");
    const RecorderConfig* config = configs()->recorderConfig(); // read again from the active instance
    EXPECT_EQ(names(config->variables), picked);
    EXPECT_EQ(config->bufferDuration, 200);
    ASSERT_EQ(recorder()->variableList()->count(), 2);
    EXPECT_TRUE(recorder()->variableList()->item(0)->text().contains("g_testS16"));
    EXPECT_TRUE(recorder()->variableList()->item(1)->text().contains("g_testFloat"));
    // The project file holds the instance with them.
    QFile file(project()->projectFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString activeId = configs()->activeConfigInstanceId(AcquisitionMode::Recorder);
    QStringList stored;
    std::function<void(const QJsonValue&)> find = [&](const QJsonValue& value) {
        if (value.isArray())
            for (const QJsonValue& element : value.toArray()) find(element);
        if (!value.isObject()) return;
        const QJsonObject object = value.toObject();
        if (object.value("id").toString() == activeId && object.contains("variables")) {
            for (const QJsonValue& variable : object.value("variables").toArray())
                stored << variable.toObject().value("name").toString();
            return;
        }
        for (const QJsonValue& member : object) find(member);
    };
    find(QJsonDocument::fromJson(file.readAll()).object());
    EXPECT_EQ(stored, picked);

    // A second configuration made in the tree, edited from its own node: the
    // active one keeps its two variables.
    driver.chooseMenu("新建配置");
    driver.onDialog<QDialog>([](QDialog* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") return button->click();
    });
    testsupport::rightClickNode(explorer(), typeNode);
    ASSERT_TRUE(driver.idle());
    ASSERT_GT(typeNode->rowCount(), 0);
    QStandardItem* second = typeNode->child(typeNode->rowCount() - 1); // the new one comes last
    ASSERT_NE(second->data(ItemRole::Id).toString(), configs()->activeConfigInstanceId(AcquisitionMode::Recorder));
    driver.chooseMenu("配置变量列表");
    answerDialog({}, 1);
    testsupport::rightClickNode(explorer(), second);
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "配置成功|已配置 5 个变量进行录制");
    auto* edited = qobject_cast<RecorderConfigInstance*>(
        configs()->getConfigInstance(AcquisitionMode::Recorder, second->data(ItemRole::Id).toString()));
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->variables.size(), 5);
    EXPECT_EQ(names(configs()->recorderConfig()->variables), picked);
}

// One start gives several captures: after each saved capture the recorder is
// armed again (parameters sent again, recorder started) until the count of
// the trigger dialog is reached, then it stops by itself; with "不限" it goes
// on until a stop, which, asked during an upload, takes effect once that
// capture is saved. Every trigger after the first is a manual one too, which
// only an armed recorder takes. A refused re-arm stops the recorder.
TEST_F(RecorderOnTarget, ReArmsAfterEachCaptureUntilTheCountOrTheStop)
{
    prepare();
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    instance->sampleInterval = 500; // 200 samples a capture: short uploads
    struct Case {
        const char* what;
        const char* count; // the trigger dialog's entry
        int captures;
        bool stopDuringLastUpload;
    } const cases[] = {
        {"three captures, then it stops by itself", "3 次", 3, false},
        {"no limit: it goes on until the stop asked during the second upload", "不限（持续录制）", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver.onDialog<RecorderTriggerDialog>([&](RecorderTriggerDialog* dialog) {
            dialog->countCombo()->setCurrentText(QString::fromUtf8(c.count));
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "确定") button->click();
        });
        recorder()->triggerConfigButton()->click();
        ASSERT_TRUE(driver.idle());
        const int before = recordings().size();
        const int triggersBefore = recState().value("triggers");
        QSignalSpy states(manager(), &RecorderManager::stateChanged);
        ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
        for (int k = 1; k <= c.captures; ++k) {
            SCOPED_TRACE(k);
            // Armed: the target records again and the window offers the trigger.
            ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1 && !manager()->isRearming(); }, 20000))
                << sim.command("rec state").toStdString();
            ASSERT_TRUE(recorder()->triggerButton()->isEnabled());
            // What the dock says: armed and waiting, not the capture before.
            EXPECT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");
            EXPECT_EQ(recorder()->progressBar()->value(), 0);
            EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "未触发");
            ASSERT_TRUE(waitTargetEvents(20));
            // The last upload slowed (about 2 kB/s: 2,600 bytes in over a second), so that the stop comes during it.
            if (c.stopDuringLastUpload && k == c.captures) ASSERT_EQ(sim.command("chunk 2"), "OK");
            recorder()->triggerButton()->click();
            if (c.stopDuringLastUpload && k == c.captures) {
                ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Uploading; }, 20000));
                recorder()->stopButton()->click();
                EXPECT_TRUE(manager()->isPendingStop());
                EXPECT_EQ(manager()->state(), RecorderManagerState::Uploading) << "the upload goes on";
            }
            ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == before + k; }, 20000))
                << recorder()->errorLabel()->text().toStdString();
            ASSERT_EQ(sim.command("chunk 0"), "OK");
        }
        // The last capture stops the recorder, on the target too, instead of arming it again.
        ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }, 20000));
        EXPECT_EQ(recState().value("state"), 0) << sim.command("rec state").toStdString();
        EXPECT_EQ(recState().value("triggers"), triggersBefore + c.captures);
        EXPECT_EQ(recordings().size(), before + c.captures);
        EXPECT_TRUE(recorder()->startButton()->isEnabled());
        EXPECT_FALSE(recorder()->triggerButton()->isEnabled());
        int completes = 0;
        for (const QList<QVariant>& args : states)
            completes += args.at(0).value<RecorderManagerState>() == RecorderManagerState::Complete ? 1 : 0;
        EXPECT_EQ(completes, c.captures);
        for (const TempDataItem& item : recordings()) EXPECT_TRUE(item.isComplete) << item.name.toStdString();
        EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder) << "the link is free again";
    }

    // A target that refuses to be armed again: the capture is kept, the
    // recorder stopped and the reason shown. (The trigger is counted by the
    // target before the refusal is set up; the save waits for the freeze.)
    RecorderManager::Timing slowFreeze = manager()->timing();
    slowFreeze.freezeMs = 2000;
    manager()->setTiming(slowFreeze);
    const int before = recordings().size();
    ASSERT_TRUE(startFromWindow());
    ASSERT_TRUE(waitTargetEvents(20));
    const int triggers = recState().value("triggers");
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("triggers") == triggers + 1; }, 10000));
    ASSERT_EQ(sim.command("err c0 22 1"), "OK");
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return recorder()->errorLabel()->text().contains("目标机未接受重新布防，录制已停止"); }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_EQ(recordings().size(), before + 1);
    EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
    EXPECT_EQ(recState().value("state"), 0) << "the target's recorder was stopped";
    ASSERT_EQ(sim.command("err off"), "OK");
    // The failure of that recording goes once another configuration is
    // activated, and so does the interval its run reported.
    ASSERT_FALSE(recorder()->errorLabel()->isHidden());
    EXPECT_TRUE(shownTexts(recorder()).contains("采样间隔: 500μs")) << shownTexts(recorder()).join(" | ").toStdString();
    ASSERT_NE(newConfigurationInTree("Second"), nullptr);
    EXPECT_TRUE(recorder()->errorLabel()->isHidden()) << recorder()->errorLabel()->text().toStdString();
    EXPECT_TRUE(recorder()->sampleIntervalLabel()->isHidden()) << recorder()->sampleIntervalLabel()->text().toStdString();
}

// A capture uploaded over a slow line (about 1 kB/s, the simulator's
// `chunk 1`) takes longer than the upload's time-out (shortened to 1.5 s):
// it is waited for as long as its data keep coming, kept whole, and the
// recorder, without a trigger limit, is armed again for the next trigger, as
// the dock says. 断开连接 during the next slow upload sends the stop behind
// it: the target's answer comes after the upload and is taken as the stop
// it is, and that capture is kept whole too.
TEST_F(RecorderOnTarget, ASlowUploadIsWaitedForAndKeptWhole)
{
    prepare();
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    instance->sampleInterval = 500; // 200 samples, 2,600 bytes: near 3 s at 1 kB/s
    RecorderManager::Timing timing = manager()->timing();
    timing.uploadTimeoutMs = 1500;
    manager()->setTiming(timing);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(waitTargetEvents(150)) << "the ring fills";
    ASSERT_EQ(sim.command("chunk 1"), "OK");
    log.clear();
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 30000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_FALSE(log.contains("数据检测超时")) << "the upload was cut";
    ASSERT_TRUE(recordings().first().isComplete);
    XcpData first;
    ASSERT_TRUE(first.load(recordings().first().tempFilePath));
    ASSERT_NO_FATAL_FAILURE(expectWholeRecording(first));
    ASSERT_TRUE(testsupport::waitFor([&] { return recState().value("state") == 1 && !manager()->isRearming(); }, 20000))
        << "armed again";
    EXPECT_EQ(recorder()->stateLabel()->text(), "准备就绪，等待触发");

    ASSERT_TRUE(waitTargetEvents(150));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Uploading; }, 20000));
    ASSERT_TRUE(testsupport::waitFor(
        [] { return ProjectManager::instance()->xcpMasterWrapper()->getRecorderRecordCount("Motor") > 0; }, 20000))
        << "the upload is coming";
    EXPECT_EQ(recorder()->stateLabel()->text(), "上传数据中");
    EXPECT_EQ(recorder()->triggerStatusLabel()->text(), "已触发") << "the capture uploading was triggered";
    toolBar("断开连接");
    EXPECT_TRUE(log.contains("停止录制: Motor"));
    EXPECT_FALSE(log.contains("停止失败"));
    EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
    ASSERT_EQ(recordings().size(), 2);
    const TempDataItem second = recordings().first();
    EXPECT_TRUE(second.isComplete);
    XcpData kept;
    ASSERT_TRUE(kept.load(second.tempFilePath));
    ASSERT_NO_FATAL_FAILURE(expectWholeRecording(kept));
    EXPECT_EQ(recState().value("state"), 0) << "the target was stopped";
    ASSERT_EQ(sim.command("chunk 0"), "OK");
}

// Each set of recorder parameters waits for its own answer: a re-arm the
// target accepted is never taken for refused because the time-out of an
// earlier one ran out while it waited (the time-outs shortened to 2 s, the
// answers to the second re-arm held 0.7 s each across the first one's).
TEST_F(RecorderOnTarget, AReArmWaitsForItsOwnAnswerOnly)
{
    prepare();
    ProjectManager::instance()->xcpMasterWrapper()->setRecorderParamsTimeout(2000);
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    instance->sampleInterval = 500; // 200 samples a capture: short uploads
    RecorderManager::Timing timing = manager()->timing();
    timing.freezeMs = 100;
    manager()->setTiming(timing);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    const auto armedAgainAfter = [&](int captures) {
        return testsupport::waitFor(
            [&] { return recordings().size() == captures && !manager()->isRearming() && recState().value("state") == 1; },
            20000);
    };
    ASSERT_TRUE(waitTargetEvents(20));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(armedAgainAfter(1)) << recorder()->errorLabel()->text().toStdString();
    // About 1.1 s after the first re-arm was sent the second capture is
    // triggered; its re-arm waits from about 1.3 s to 2.5 s for its answers.
    ASSERT_TRUE(waitTargetEvents(1100));
    ASSERT_EQ(sim.command("delay 700"), "OK");
    recorder()->triggerButton()->click();
    ASSERT_TRUE(armedAgainAfter(2)) << recorder()->errorLabel()->text().toStdString();
    ASSERT_EQ(sim.command("delay 0"), "OK");
    EXPECT_TRUE(recorder()->errorLabel()->isHidden()) << recorder()->errorLabel()->text().toStdString();
    EXPECT_EQ(manager()->state(), RecorderManagerState::WaitingTrigger);
    EXPECT_FALSE(log.contains("SET_RECORDER_PARAMS 响应超时"));
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
}

TEST_F(RecorderOnTarget, FailuresNeverEndInCompleteAndLeaveTheLinkFree)
{
    prepare();
    struct Case {
        const char* name;
        const char* setup;   // control line before the start
        bool refusedAtStart; // the target refuses the parameters
        const char* shown;   // in the window's status, or the box
        bool keepsRecording; // an incomplete recording is kept
        bool blockFolder = false; // the temporary folder cannot be written
    } const cases[] = {
        {"parameters refused", "err c0 22 1", true,
         "Recorder初始化失败|Slave拒绝了Recorder参数配置：参数超出范围（OUT_OF_RANGE），请检查参数是否合理。", false},
        {"parameters never answered", "drop 1", true,
         "Recorder初始化失败|Slave未响应Recorder参数配置，请检查设备连接。", false},
        {"silent upload", "rec silent", false, "未读取到Recorder数据，录制已停止", false},
        {"upload cut short", "rec lose3", false, "不完整", true},
        {"recording not written", "rec talk", false, "临时录制保存失败", false, true},
    };
    const QString tempFolder = path("work/rec/Motor/Data/.temp/recorder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim.command(c.setup), "OK");
        QSignalSpy states(manager(), &RecorderManager::stateChanged);
        const int before = manager()->tempDataManager() ? recordings().size() : 0;
        if (c.refusedAtStart) {
            driver.answerBox(QMessageBox::Ok);
            recorder()->startButton()->click();
            ASSERT_TRUE(testsupport::waitFor([&] { return driver.shown.contains(c.shown); }, 15000))
                << driver.shown.join("; ").toStdString();
            EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
        } else {
            ASSERT_TRUE(startFromWindow());
            ASSERT_TRUE(waitTargetEvents(60));
            if (c.blockFolder) {
                // A file where the folder was: nothing can be written there.
                ASSERT_TRUE(QDir().rename(tempFolder, tempFolder + ".away"));
                QFile blocker(tempFolder);
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            }
            recorder()->triggerButton()->click();
            ASSERT_TRUE(testsupport::waitFor([&] { return recorder()->errorLabel()->text().contains(c.shown); }, 20000))
                << recorder()->errorLabel()->text().toStdString();
            EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
            EXPECT_EQ(recState().value("state"), 0) << "the target's recorder was stopped";
            EXPECT_EQ(recordings().size(), before + (c.keepsRecording ? 1 : 0));
            if (c.blockFolder) {
                EXPECT_EQ(ProjectManager::instance()->xcpMasterWrapper()->getRecorderRecordCount("Motor"), 1000)
                    << "the upload stays in the buffer";
                ASSERT_TRUE(QFile::remove(tempFolder));
                ASSERT_TRUE(QDir().rename(tempFolder + ".away", tempFolder));
            }
            if (c.keepsRecording) {
                EXPECT_FALSE(recordings().first().isComplete);
                EXPECT_TRUE(recorder()->dataTable()->item(0, RecorderWindow::ColStatus)->text().contains("不完整"));
            }
        }
        for (const QList<QVariant>& args : states)
            EXPECT_NE(args.at(0).value<RecorderManagerState>(), RecorderManagerState::Complete);
        // The link is free again: Scope may claim it.
        EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder);
        QString reason;
        EXPECT_TRUE(XcpModeManager::instance()->canSwitchTo(XcpMode::Scope, &reason)) << reason.toStdString();
        ASSERT_EQ(sim.command("rec talk"), "OK");
        ASSERT_EQ(sim.command("err off"), "OK");
    }
    // After them a capture works as before.
    const int kept = recordings().size();
    ASSERT_TRUE(startFromWindow());
    ASSERT_TRUE(waitTargetEvents(60));
    recorder()->triggerButton()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return recordings().size() == kept + 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_TRUE(recordings().first().isComplete);
}

// Trigger conditions the target's trigger record cannot take (more than it
// holds, a variable without an address, one it cannot compare, none at all) are told in
// a box, and the recorder is not armed: the target records nothing and
// watches nothing, and the link is free. A condition it can take arms it.
TEST_F(RecorderOnTarget, TriggerConditionsTheTargetCannotTakeAreToldAndNothingIsArmed)
{
    prepare(true, {"g_testArray"});
    // An array of eight int32: 32 bytes, no value the target can compare.
    ASSERT_TRUE(explorer()->addVariableToProject(elfVariable(explorer()->findElfFileItem(elfPath), "g_testArray")));
    const auto condition = [](const QString& id, const QString& variable) {
        return QJsonObject{{"id", id},
                           {"name", id},
                           {"variableName", variable},
                           {"triggerOperator", 4},
                           {"fixedThreshold", 5.0}};
    };
    QJsonArray nine;
    for (int i = 1; i <= 9; ++i) {
        const QString id = QStringLiteral("cond-%1").arg(i);
        project()->addTriggerConfig(condition(id, "g_testS16"));
        nine.append(id);
    }
    project()->addTriggerConfig(condition("cond-nowhere", "g_notInTheFirmware"));
    project()->addTriggerConfig(condition("cond-array", "g_testArray"));
    project()->setTriggerGroups(
        QJsonArray{QJsonObject{{"id", "group-nine"}, {"name", "Nine"}, {"logic", "OR"}, {"conditionIds", nine}}});
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    instance->triggerMode = 1;

    struct Case {
        const char* choice;
        const char* reason;
    } const cases[] = {
        {"group-nine", "启用的触发条件有 9 个，目标最多接受 8 个"},
        {"cond-nowhere", "变量 'g_notInTheFirmware' 没有已解析的地址"},
        {"cond-array", "变量 'g_testArray' (int32_t[8], 32 字节) 无法在目标端比较"},
        // A choice deleted since it was made: nothing would ever fire.
        {"cond-deleted", "所选的触发条件或条件组已不存在，请在触发设置中重新选择"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        instance->triggerConfigId = c.choice;
        const QString box = QStringLiteral("启动失败|触发条件无法下发到目标机，录制未启动。\n触发配置未下发: %1").arg(c.reason);
        driver.answerBox(QMessageBox::Ok);
        recorder()->startButton()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }, 15000)) << "no box";
        EXPECT_EQ(driver.shown.last(), box);
        EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
        EXPECT_EQ(recState().value("state"), 0) << "the target's recorder does not run";
        EXPECT_TRUE(sim.command("trig state").contains("enabled=0")) << sim.command("trig state").toStdString();
        EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder) << "the link is free";
        EXPECT_TRUE(recorder()->startButton()->isEnabled());
    }
    // One condition the target can take: armed, its monitoring switched on.
    instance->triggerConfigId = "cond-1";
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    EXPECT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("enabled=1"); }))
        << sim.command("trig state").toStdString();
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
}

// Starts the window refuses before anything reaches the target, an answer
// nobody waits for, and a list the recorder was not set up with.
TEST_F(RecorderOnTarget, RefusedStartsStrayAnswersAndForeignListsChangeNothing)
{
    prepare(false);
    auto* instance = qobject_cast<RecorderConfigInstance*>(configs()->activeConfigInstance(AcquisitionMode::Recorder));
    ASSERT_NE(instance, nullptr);
    const QList<RecorderVariable> variables = instance->variables;
    driver.answerBox(QMessageBox::Ok);
    recorder()->startButton()->click();
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown.last(), "连接错误|设备未连接。\n请先在工具栏点击连接按钮连接设备。");
    connectThroughToolBar();
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* box;
    } const cases[] = {
        {"no samples per second from 0 us", [&] { instance->sampleInterval = 0; },
         "配置错误|采样间隔 0 微秒超出范围（1 到 1000000 微秒）"},
        {"slower than once a second", [&] { instance->sampleInterval = 2000000; },
         "配置错误|采样间隔 2000000 微秒超出范围（1 到 1000000 微秒）"},
        {"no variables", [&] { instance->variables.clear(); },
         "配置错误|Recorder配置为空，请先配置录制变量。\n可以在资源管理器中右键Recorder配置进行编辑。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance->sampleInterval = kPeriodUs;
        instance->variables = variables;
        c.setup();
        driver.answerBox(QMessageBox::Ok);
        recorder()->startButton()->click();
        ASSERT_TRUE(driver.idle());
        EXPECT_EQ(driver.shown.last(), c.box);
        EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder);
        EXPECT_EQ(recState().value("state"), 0);
        EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);
    }
    instance->sampleInterval = kPeriodUs;
    instance->variables = variables;

    // 50 us is faster than the target records: it runs at 100 us, and the
    // window says so beside the configured interval.
    instance->sampleInterval = 50;
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return shownTexts(recorder()).contains("采样间隔: 100μs (配置 50μs)"); }))
        << shownTexts(recorder()).join(" | ").toStdString();
    EXPECT_TRUE(log.contains("Recorder: 目标机按 100μs 采样（配置为 50μs）"));
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    instance->sampleInterval = kPeriodUs;

    // An answer with no start waiting for it starts nothing.
    XcpMasterWrapper* session = ProjectManager::instance()->xcpMasterWrapper();
    log.clear();
    emit session->recorderInitResponseReceived(true, 0);
    EXPECT_TRUE(log.contains("[MainWindow] 忽略未请求的Recorder初始化响应"));
    EXPECT_EQ(manager()->state(), RecorderManagerState::Idle);

    // A description that does not match the list item for item is refused,
    // and the link is released again.
    const _TXcpVarList* list = project()->xcpVarList();
    ASSERT_NE(list, nullptr);
    QVector<XcpMasterWrapper::RecorderChannel> channels{{"only", ValueEncoding::Signed, 1}};
    EXPECT_FALSE(session->recorderInit("Motor", list, channels, 10000, 100, 50, 50));
    EXPECT_NE(XcpModeManager::instance()->currentMode(), XcpMode::Recorder);

    // Once the upload is in, a list the library was handed behind the
    // session's back is never decoded with the recorder's channels.
    RecorderManager::Timing slow;
    slow.freezeMs = 60000; // the capture waits; the upload comes in meanwhile
    manager()->setTiming(slow);
    ASSERT_TRUE(startFromWindow());
    ASSERT_TRUE(waitTargetEvents(60));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return session->recorderUploadState() == XcpMasterWrapper::RecorderUpload::Complete; }, 20000));
    QVector<double> times;
    QMap<QString, QVector<double>> values;
    EXPECT_EQ(session->readRecorderData("Motor", times, values), 1000);
    _TXcpVarItem item{};
    item.address = list->items[0]->address;
    item.size = 1;
    _TXcpVarList other{};
    other.count = 1;
    other.items[0] = &item;
    ASSERT_EQ(xcp_master_recorder_mode_set_params(10000, 100, 50, 50, &other), 1);
    EXPECT_EQ(session->readRecorderData("Motor", times, values), -1);
    EXPECT_TRUE(values.isEmpty());
    EXPECT_EQ(session->readRecorderData("Other", times, values), -1) << "another project";
    // The library's own reset before the window goes: it must not keep the test's list.
    xcp_master_recorder_mode_init();
}

// A capture of Motor, then "新建工作区" in the same process while the
// recorder is still armed: the Recorder dock lets go of Motor's recordings
// (its table empties, so none can be previewed from a project that went),
// their files stay on disk, and leaving the program is clean.
TEST_F(RecorderOnTarget, RecordingsOfAWorkspaceLeftInTheSameProcessAreLetGo)
{
    prepare();
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(waitTargetEvents(80));
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    const TempDataItem item = recordings().first();
    QTableWidget* table = recorder()->dataTable();
    ASSERT_EQ(table->rowCount(), 1);
    // A double click previews it while its project is there.
    const QPoint cell = table->visualItemRect(table->item(0, RecorderWindow::ColTime)).center();
    const auto doubleClickRow = [&] {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    };
    log.clear();
    doubleClickRow();
    EXPECT_TRUE(log.contains("预览Recorder数据"));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return window->waveformWidget()->getCurrentMainDataId() == "temp_preview_" + item.id; }));

    newWorkspace("rec2");
    EXPECT_EQ(ProjectManager::instance()->projectCount(), 0);
    EXPECT_EQ(manager()->tempDataManager(), nullptr);
    EXPECT_EQ(recorder()->tempDataManager(), nullptr);
    EXPECT_EQ(table->rowCount(), 0) << "a recording of a project that went is still offered";
    // Where the row was, a double click asks for no preview (the first one
    // was asked for, and logged, within the click).
    log.clear();
    doubleClickRow();
    ASSERT_TRUE(driver.idle());
    EXPECT_FALSE(log.contains("预览Recorder数据")) << log.lines.join("\n").toStdString();
    EXPECT_TRUE(QFile::exists(item.tempFilePath)) << "the recording stays on disk";

    ASSERT_TRUE(window->close());
    window.reset();
    delete ProjectManager::instance();
    // Motor's list of recordings still names it.
    QFile index(QDir(path("work/rec/Motor/Data/.temp/recorder")).filePath("temp_data_index.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_TRUE(index.readAll().contains(item.id.toUtf8()));
}

} // namespace
