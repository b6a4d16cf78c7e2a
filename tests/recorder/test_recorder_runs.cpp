// The triggered recorder from one run of the program to the next, in the
// real main window against the simulated target over a pseudo-terminal:
// leaving the program while the target records and watches a condition stops
// both on the target before the link closes; a run that went without
// closing leaves them on, and the next run's connection stops them; a
// manual start never records by itself. Each
// Recorder configuration arms the target with the trigger its dock shows.
#include "RecorderTargetSupport.h"

namespace {

using namespace rectarget;

class RecorderRuns : public RecorderOnTarget {
protected:
    // The condition "S16 at least 5" on g_testS16 and "U16 at least 7" on g_testU16.
    void addConditions()
    {
        project()->addTriggerConfig(QJsonObject{{"id", "cond-s16"},
                                                {"name", "S16 at least 5"},
                                                {"variableName", "g_testS16"},
                                                {"triggerOperator", 4},
                                                {"fixedThreshold", 5.0}});
        project()->addTriggerConfig(QJsonObject{{"id", "cond-u16"},
                                                {"name", "U16 at least 7"},
                                                {"variableName", "g_testU16"},
                                                {"triggerOperator", 4},
                                                {"fixedThreshold", 7.0}});
    }
    // The next run: a window on the workspace, connected, its Recorder
    // configuration activated from the tree.
    void nextRun()
    {
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        log.clear();
        openWindow(path("work/rec/rec.workspace"));
        window->loadWorkStateAsync();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
        connectThroughToolBar();
        QStandardItem* node =
            targettest::childNamed(targettest::childNamed(explorer()->findProjectItem("Motor"), "Recorder配置"),
                                   "Fault capture");
        ASSERT_NE(node, nullptr);
        activateInTree(node);
        ASSERT_EQ(recorder()->configNameLabel()->text(), "Fault capture");
    }
    int logIndex(const QString& text) const
    {
        for (int i = 0; i < log.lines.size(); ++i)
            if (log.lines[i].contains(text)) return i;
        return -1;
    }
    QString s16Address() { return sim.command("sym g_testS16").split(' ').value(1); }
};

TEST_F(RecorderRuns, LeavingWhileArmedStopsTheTargetFirstAndManualStartsNeverRecordByThemselves)
{
    prepare();
    addConditions();
    chooseTrigger(true, "S16 at least 5");
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("enabled=1"); }));

    // 退出: the window's own close. The recorder and its monitoring stop on
    // the target, confirmed, before the link closes.
    log.clear();
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(sim.command("trig state").contains("enabled=0")) << sim.command("trig state").toStdString();
    EXPECT_EQ(recState().value("state"), 0) << "the target's recorder does not record on";
    const int disabled = logIndex("已禁用Slave端触发监测");
    const int closing = logIndex("程序退出，断开XCP连接");
    EXPECT_GE(disabled, 0);
    EXPECT_LT(disabled, closing);
    EXPECT_FALSE(log.contains("XCP未连接，无法禁用触发监测"));

    // A run that ends without closing (the program killed) leaves the target
    // armed and watching.
    nextRun();
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("enabled=1"); }));
    window.reset();
    delete ProjectManager::instance();
    ASSERT_TRUE(sim.command("trig state").contains("enabled=1"));
    ASSERT_EQ(recState().value("state"), 1);

    // The next run's connection finds them and stops both, on the target's
    // confirmation: the target records no more and watches nothing, and the
    // dock shows nothing armed.
    nextRun();
    EXPECT_EQ(recState().value("state"), 0) << "the recorder left armed records on";
    EXPECT_TRUE(sim.command("trig state").contains("enabled=0")) << sim.command("trig state").toStdString();
    EXPECT_TRUE(log.contains("新连接: 目标机已确认Recorder停止、触发监测禁用"));
    EXPECT_EQ(recorder()->stateLabel()->text(), "未准备");
    // It starts by hand while the condition holds on the target (the monitor
    // would fire on it): nothing is recorded until the manual trigger.
    chooseTrigger(false);
    EXPECT_EQ(recorder()->triggerModeLabel()->text(), "手动触发");
    ASSERT_EQ(sim.command("poke " + s16Address() + " 05 00"), "OK");
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.command("trig state").contains("holds=1"); }))
        << sim.command("trig state").toStdString();
    const int fired = recState().value("monitor_fired");
    ASSERT_EQ(fired, 0);
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    EXPECT_TRUE(sim.command("trig state").contains("enabled=0")) << sim.command("trig state").toStdString();
    ASSERT_TRUE(waitTargetEvents(200));
    EXPECT_EQ(recState().value("monitor_fired"), fired);
    EXPECT_EQ(manager()->state(), RecorderManagerState::WaitingTrigger);
    EXPECT_TRUE(recordings().isEmpty());
    // A capture would be seen: the manual trigger makes one.
    recorder()->triggerButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return recordings().size() == 1; }, 20000))
        << recorder()->errorLabel()->text().toStdString();
    EXPECT_EQ(recState().value("monitor_fired"), fired);
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    ASSERT_EQ(sim.command("poke " + s16Address() + " 2e fb"), "OK"); // -1234 again
}

// RA triggers on one condition, RB on another, then by hand: each start arms
// the target with exactly what the dock shows for the active configuration,
// and a choice made while the other is active leaves it alone.
TEST_F(RecorderRuns, EachRecorderConfigurationArmsTheTriggerItsDockShows)
{
    prepare();
    addConditions();
    QStandardItem* ra = newConfigurationInTree("RA");
    ASSERT_NE(ra, nullptr);
    chooseTrigger(true, "S16 at least 5");
    QStandardItem* rb = newConfigurationInTree("RB");
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(recorder()->triggerModeLabel()->text(), "手动触发");
    chooseTrigger(true, "U16 at least 7");

    // What a start arms the target with: the variable of each condition sent.
    auto armedWith = [&]() {
        log.clear();
        if (!startFromWindow()) return QStringList{recorder()->errorLabel()->text()};
        testsupport::waitFor([&] { return recState().value("state") == 1; });
        QStringList sent;
        for (const QString& line : log.lines) {
            const QRegularExpressionMatch m = QRegularExpression("触发条件\\[\\d\\]: var='(\\w+)'").match(line);
            if (m.hasMatch()) sent << m.captured(1);
        }
        sent << (sim.command("trig state").contains("enabled=1") ? "monitoring" : "not monitoring");
        recorder()->stopButton()->click();
        testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; });
        return sent;
    };
    struct Step {
        QStandardItem* activate;
        std::function<void()> then;
        QString shown;
        QStringList armed;
    } const steps[] = {
        {rb, {}, "自动触发: U16 at least 7", {"g_testU16", "monitoring"}},
        {ra, {}, "自动触发: S16 at least 5", {"g_testS16", "monitoring"}},
        {rb, [&] { chooseTrigger(false); }, "手动触发", {"not monitoring"}},
        {ra, {}, "自动触发: S16 at least 5", {"g_testS16", "monitoring"}},
        {rb, {}, "手动触发", {"not monitoring"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown.toStdString());
        activateInTree(step.activate);
        if (step.then) step.then();
        EXPECT_EQ(recorder()->triggerModeLabel()->text(), step.shown);
        EXPECT_EQ(armedWith(), step.armed);
    }

    // The project file keeps each configuration's own choice.
    QFile file(project()->projectFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> stored;
    const QJsonObject acquisition = QJsonDocument::fromJson(file.readAll()).object().value("acquisitionConfig").toObject();
    for (const QJsonValue& value : acquisition.value("recorderConfigInstances").toArray())
        stored.insert(value.toObject().value("name").toString(), value.toObject().value("triggerConfigId").toString());
    EXPECT_EQ(stored.value("RA"), "cond-s16");
    // RB triggers by hand, and keeps the condition chosen before for a switch back.
    EXPECT_EQ(stored.value("RB"), "cond-u16");
}

// A buffer duration chosen in the dock after a recording reaches the
// target's recorder: it is logged as updated only when the target accepted
// it, and as failed when the target refused it or never answered.
TEST_F(RecorderRuns, AParameterUpdateIsLoggedAsDoneOnlyOnTheTargetsAnswer)
{
    prepare();
    ASSERT_TRUE(startFromWindow()) << recorder()->errorLabel()->text().toStdString();
    recorder()->stopButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager()->state() == RecorderManagerState::Idle; }));
    ProjectManager::instance()->xcpMasterWrapper()->setRecorderParamsTimeout(1500);
    struct Case {
        const char* fault;
        const char* duration;
        const char* logged;
    } const cases[] = {
        {nullptr, "200ms", "[Recorder] 项目 'Motor' 参数更新成功"},
        {"err c0 31 1", "500ms", "[Recorder] 项目 'Motor' 的参数被目标机拒绝（"},
        {"drop 1", "1000ms", "[Recorder] 项目 'Motor' 参数更新失败: 目标机无应答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        if (c.fault) ASSERT_TRUE(sim.command(c.fault).startsWith("OK"));
        log.clear();
        recorder()->bufferDurationCombo()->setCurrentText(c.duration);
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains(c.logged); }, 10000)) << log.lines.join('\n').toStdString();
        if (c.fault) EXPECT_FALSE(log.contains("参数更新成功"));
    }
}

} // namespace
