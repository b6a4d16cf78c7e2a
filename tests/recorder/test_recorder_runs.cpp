// The triggered recorder in the real main window against the simulated
// target over a pseudo-terminal, with more than one Recorder configuration:
// each arms the target with the trigger its dock shows.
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
};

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
    EXPECT_EQ(stored.value("RB"), "");
}

} // namespace
