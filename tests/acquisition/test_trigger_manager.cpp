// The trigger manager, driven through its two slots (data-bus packets and
// evaluation ticks) and through the real data bus and timer: rising edges,
// enabled flags, the project filter, the bounded history, manual firing,
// registration and its JSON form.
#include "AcquisitionTestSupport.h"

#include "acquisition/TriggerManager.h"
#include "data/DataService.h"
#include "formula/FormulaEngine.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace acqtest;

namespace {

// Gives each test a manager of its own: the singleton is fetched before the test and destroyed
// after it, so conditions, counts and history cannot leak into the next one. The helpers build a
// condition and deliver a value without waiting for the bus.
class TriggerManagerTest : public ::testing::Test {
protected:
    void SetUp() override { tm = TriggerManager::instance(); }
    void TearDown() override { TriggerManager::destroyInstance(); }

    // The caller owns the result until addTrigger hands it to the manager. The threshold is a
    // fixed value; a test that wants a formula sets it afterwards.
    TriggerConfig* condition(const QString& id, const QString& variable, TriggerOperator op, double threshold)
    {
        auto* t = new TriggerConfig;
        t->setId(id);
        t->setName("name-" + id);
        t->setVariableName(variable);
        t->setTriggerOperator(op);
        t->setFixedThreshold(threshold);
        return t;
    }

    // One data-bus packet, straight into the manager's slot.
    void feed(const QString& project, const QString& variable, double value)
    {
        DataPacket packet;
        packet.projectName = project;
        DataPoint point;
        point.name = variable;
        point.value = value;
        // The factor makes a mix-up visible: for a value of 150 the raw one is 150000, so any
        // check on a stored or reported value would fail.
        point.rawValue = value * 1000; // the manager keeps the shown value
        packet.points.append(point);
        // A direct call, so the value can be used as soon as feed returns and no event loop has to
        // run.
        tm->onBatchDataReceived(packet);
    }

    // Not owned through this pointer; TearDown destroys the singleton, after which it must not be
    // used.
    TriggerManager* tm = nullptr;
};

// A condition fires when it changes from false to true, not for as long as it holds. Each tick
// evaluates the last value delivered.
TEST_F(TriggerManagerTest, RisingEdgesFireOnce)
{
    tm->addTrigger(condition("a", "speed", TriggerOperator::GreaterThan, 100));
    QSignalSpy activated(tm, &TriggerManager::triggerActivated);
    QSignalSpy state(tm, &TriggerManager::triggerStateChanged);

    // The expected numbers are running totals, not counts for each tick. The fall to 50 adds a
    // state change but no firing, and the rise to 200 adds one of each.
    const struct {
        double value;
        int activations;
        int stateChanges;
    } ticks[] = {
        {150, 1, 1}, {160, 1, 1}, {170, 1, 1}, // true three times: one firing
        {50, 1, 2},                            // falls
        {200, 2, 3},                           // rises again
    };
    for (const auto& tick : ticks) {
        feed("", "speed", tick.value);
        // Delivering a value only stores it; firing is decided here.
        tm->onEvaluateTriggers();
        EXPECT_EQ(activated.count(), tick.activations) << tick.value;
        EXPECT_EQ(state.count(), tick.stateChanges) << tick.value;
    }
    // The arguments are the id, the name, the value that fired and the threshold at that moment.
    // The value is 150 because 160 and 170 arrived while the condition already held.
    EXPECT_EQ(activated[0][0].toString(), "a");
    EXPECT_EQ(activated[0][1].toString(), "name-a");
    EXPECT_EQ(activated[0][2].toDouble(), 150.0);
    EXPECT_EQ(activated[0][3].toDouble(), 100.0);
    // The second state change is the fall at 50.
    EXPECT_EQ(state[1][1].toBool(), false);
    EXPECT_EQ(tm->getTriggerCount("a"), 2);
    ASSERT_EQ(tm->getTriggerHistory(10).size(), 2);
    // History runs from oldest to newest, so index 0 is the first firing, and asking for one
    // record gives the latest.
    const TriggerRecord first = tm->getTriggerHistory(10)[0];
    EXPECT_EQ(first.variableName, "speed");
    EXPECT_EQ(first.variableValue, 150.0);
    EXPECT_EQ(tm->getLastTriggerTime("a"), tm->getTriggerHistory(1)[0].timestamp);

    // A reset, or disabling and enabling, lets a lasting condition fire again.
    tm->resetAllTriggers();
    // No new packet is needed: the stored value is still 200. Forgetting the earlier state makes
    // it count as a rise.
    tm->onEvaluateTriggers();
    EXPECT_EQ(activated.count(), 3);
    // While disabled the condition is not fired, although 200 is still above 100.
    tm->setTriggerEnabled("a", false);
    tm->onEvaluateTriggers();
    EXPECT_EQ(activated.count(), 3);
    tm->setTriggerEnabled("a", true);
    tm->onEvaluateTriggers();
    EXPECT_EQ(activated.count(), 4);
}

// Values from other projects must be dropped before they are stored, otherwise a variable of the
// same name in another project could fire a condition.
TEST_F(TriggerManagerTest, ProjectFilterAndGroupsOnLatestValues)
{
    tm->addTrigger(condition("a", "speed", TriggerOperator::GreaterThan, 100));
    QSignalSpy activated(tm, &TriggerManager::triggerActivated);
    tm->setProjectName("Motor");
    feed("Pump", "speed", 500);
    // NaN means that no value has been stored for this variable.
    EXPECT_TRUE(std::isnan(tm->getVariableValue("speed")));
    tm->onEvaluateTriggers();
    EXPECT_EQ(activated.count(), 0);
    feed("Motor", "speed", 500);
    EXPECT_EQ(tm->getVariableValue("speed"), 500.0);
    tm->onEvaluateTriggers();
    EXPECT_EQ(activated.count(), 1);
    // An empty name switches the filter off, so the packet from the other project now replaces 500
    // with 7.
    tm->setProjectName("");
    feed("Pump", "speed", 7);
    EXPECT_EQ(tm->getVariableValue("speed"), 7.0);

    // A group over registered conditions, on the latest values the bus brought.
    feed("", "iq", 3);
    TriggerGroup group;
    group.addTrigger(tm->getTrigger("a"));
    auto* iq = condition("b", "iq", TriggerOperator::LessThan, 5);
    tm->addTrigger(iq);
    group.addTrigger(iq);
    // The group takes its values from the caller, so they are fetched from the manager first. With
    // speed 7 and iq 3, "a" fails (7 > 100) and "b" holds (3 < 5): And gives false, Or gives true.
    QMap<QString, double> latest{{"speed", tm->getVariableValue("speed")}, {"iq", tm->getVariableValue("iq")}};
    group.setLogicOperator(TriggerGroup::And);
    EXPECT_FALSE(group.evaluate(latest));
    group.setLogicOperator(TriggerGroup::Or);
    EXPECT_TRUE(group.evaluate(latest));
    // The group survives the manager's removal of a member.
    tm->removeTrigger("b");
    // The group drops the removed condition by itself, without a call to removeTrigger on the
    // group.
    EXPECT_EQ(group.triggers().size(), 1);
}

// Old records are discarded once the history is full, while the count for each condition goes on.
TEST_F(TriggerManagerTest, HistoryIsBounded)
{
    tm->addTrigger(condition("a", "v", TriggerOperator::GreaterThan, 0));
    TriggerConfig* a = tm->getTrigger("a");
    // Records directly, without evaluation, so each value is stored, even 0, which the condition
    // itself would not accept. The values run from 0 to 1000, one more than fits.
    for (int i = 0; i < 1001; ++i) tm->recordTrigger(a, i, 0);
    // A null condition is ignored; otherwise the last record would hold 1 instead of 1000.
    tm->recordTrigger(nullptr, 1, 1);
    const QList<TriggerRecord> all = tm->getTriggerHistory(5000);
    // Asking for more than is stored returns what there is.
    ASSERT_EQ(all.size(), 1000);
    EXPECT_EQ(all.first().variableValue, 1.0); // the first firing fell out
    EXPECT_EQ(all.last().variableValue, 1000.0);
    EXPECT_EQ(tm->getTriggerCount("a"), 1001);
    const QList<TriggerRecord> last5 = tm->getTriggerHistory(5);
    ASSERT_EQ(last5.size(), 5);
    // The five newest are 996 to 1000, still oldest first.
    EXPECT_EQ(last5.first().variableValue, 996.0);

    // Counts and history outlive the conditions, until the history is cleared.
    tm->clearTriggers();
    // Looked up by id, so the count remains available although the condition is gone.
    EXPECT_EQ(tm->getTriggerCount("a"), 1001);
    EXPECT_EQ(tm->getTriggerHistory(3).size(), 3);
    // Clears the records, the counts and the last firing times together.
    tm->clearTriggerHistory();
    EXPECT_EQ(tm->getTriggerCount("a"), 0);
    EXPECT_FALSE(tm->getLastTriggerTime("a").isValid());
    EXPECT_TRUE(tm->getTriggerHistory(3).isEmpty());
}

// A manual firing skips the comparison and the enabled flag, yet it is counted and announced like
// any other.
TEST_F(TriggerManagerTest, ManualFiring)
{
    FormulaEngine engine;
    engine.registerVariable("limit", 40);
    // Set before the condition is added; addTrigger then passes the engine on to it, as the check
    // on formulaEngine shows.
    tm->setFormulaEngine(&engine);
    auto* t = condition("m", "speed", TriggerOperator::GreaterThan, 0);
    // Replaces the fixed threshold 0 from the helper and switches the condition to its formula.
    t->setThresholdExpression("limit + 2");
    tm->addTrigger(t);
    EXPECT_EQ(t->formulaEngine(), &engine);
    tm->setTriggerEnabled("m", false);
    QSignalSpy activated(tm, &TriggerManager::triggerActivated);
    LogCapture log;
    tm->manualTrigger("m");
    ASSERT_EQ(activated.count(), 1);
    EXPECT_TRUE(std::isnan(activated[0][2].toDouble())); // no value arrived yet
    // The formula is calculated when firing: 40 + 2.
    EXPECT_EQ(activated[0][3].toDouble(), 42.0);
    EXPECT_EQ(tm->getTriggerCount("m"), 1);
    // Firing by hand does not enable the condition.
    EXPECT_FALSE(tm->isTriggerEnabled("m"));
    EXPECT_TRUE(log.contains("[TriggerManager] Manual trigger activated: name-m"));
    // An unknown id is logged and sends no signal, so the count stays at 1.
    tm->manualTrigger("missing");
    EXPECT_EQ(activated.count(), 1);
    EXPECT_TRUE(log.contains("[TriggerManager] Manual trigger failed: trigger missing not found"));
}

// The manager takes ownership of what it registers, so adding an object twice, replacing it or
// deleting it elsewhere each needs a defined result.
TEST_F(TriggerManagerTest, Registration)
{
    QSignalSpy added(tm, &TriggerManager::triggerAdded);
    QSignalSpy removed(tm, &TriggerManager::triggerRemoved);
    LogCapture log;
    // QPointer turns null when its object is destroyed, so the test can ask about the deletion
    // without touching freed memory.
    QPointer<TriggerConfig> first = condition("x", "v", TriggerOperator::GreaterThan, 0);
    tm->addTrigger(first);
    // The manager becomes the parent and thereby the owner.
    EXPECT_EQ(first->parent(), tm);
    // Disabled first, so that a second registration which reset the flag would be noticed.
    tm->setTriggerEnabled("x", false);

    // The same object again: nothing is deleted, nothing changes.
    tm->addTrigger(first);
    // If the manager treated the same object as a replacement, it would delete the very condition
    // it is about to keep.
    ASSERT_TRUE(first);
    EXPECT_EQ(tm->getTrigger("x"), first.data());
    EXPECT_FALSE(tm->isTriggerEnabled("x"));
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(removed.count(), 0);

    // Another object with the same id replaces it.
    auto* second = condition("x", "w", TriggerOperator::LessThan, 1);
    // Two separate spies cannot show which signal came first, so both receivers write into one
    // list.
    QList<QString> order;
    QObject::connect(tm, &TriggerManager::triggerRemoved, tm, [&](const QString& id) { order << "removed " + id; });
    QObject::connect(tm, &TriggerManager::triggerAdded, tm, [&](const QString& id) { order << "added " + id; });
    tm->addTrigger(second);
    // The old object is already gone when addTrigger returns; pointers to it held elsewhere are
    // then dangling.
    EXPECT_FALSE(first);
    EXPECT_EQ(order, (QList<QString>{"removed x", "added x"}));
    EXPECT_EQ(tm->allTriggers().size(), 1);
    // The new object starts enabled and does not inherit the disabled flag of the one it replaced.
    EXPECT_TRUE(tm->isTriggerEnabled("x"));
    EXPECT_TRUE(log.contains("[TriggerManager] Trigger with id x already exists, removing old one"));
    tm->addTrigger(nullptr);

    // Unregistered ids are ignored without an entry.
    tm->setTriggerEnabled("ghost", true);
    EXPECT_FALSE(tm->isTriggerEnabled("ghost"));
    const int removedBefore = removed.count();
    tm->removeTrigger("ghost");
    EXPECT_EQ(removed.count(), removedBefore);
    // Neither the null pointer nor "ghost" left an entry; only "x" is written.
    EXPECT_EQ(tm->toJson().value("triggers").toArray().size(), 1);

    tm->addTrigger(condition("b", "v", TriggerOperator::GreaterThan, 0));
    tm->addTrigger(condition("a", "v", TriggerOperator::GreaterThan, 0));
    QStringList ids;
    for (TriggerConfig* t : tm->allTriggers()) ids << t->id();
    // The list is ordered by id, not by registration, which was x, b, a.
    EXPECT_EQ(ids, (QStringList{"a", "b", "x"}));

    // A condition deleted behind the manager's back is skipped, never used.
    delete tm->getTrigger("b");
    EXPECT_EQ(tm->allTriggers().size(), 2);
    feed("", "v", 1);
    // The tick runs with "b" already deleted, so the manager has to notice this before using its
    // pointer.
    tm->onEvaluateTriggers();

    const int removedNow = removed.count();
    tm->clearTriggers();
    // Clearing sends no triggerRemoved, so a receiver that tracks conditions by that signal learns
    // nothing here.
    EXPECT_EQ(removed.count(), removedNow);
    EXPECT_TRUE(tm->allTriggers().isEmpty());
}

// Each entry is the condition's own JSON with the enabled flag added. Reading restores conditions,
// flags and project name, and writing again gives the same entries.
TEST_F(TriggerManagerTest, JsonForm)
{
    auto* a = condition("a", "speed", TriggerOperator::InRange, 0);
    a->setRangeUpper(10);
    tm->addTrigger(a);
    tm->addTrigger(condition("b", "iq", TriggerOperator::Equal, 1));
    tm->setTriggerEnabled("b", false);
    tm->setProjectName("Motor");
    const QJsonObject json = tm->toJson();
    const QJsonArray triggers = json.value("triggers").toArray();
    ASSERT_EQ(triggers.size(), 2);
    QJsonObject first = triggers[0].toObject();
    EXPECT_EQ(first.value("enabled").toBool(), true);
    // Without the flag the entry must equal what the condition writes itself, so the manager adds
    // nothing else.
    first.remove("enabled");
    EXPECT_EQ(first, a->toJson());
    EXPECT_EQ(triggers[1].toObject().value("enabled").toBool(), false);
    EXPECT_EQ(json.value("projectName").toString(), "Motor");

    LogCapture log;
    // Adds an empty object, which is refused, and a condition with few fields, which is accepted.
    QJsonArray withOdd = triggers;
    withOdd.append(QJsonObject());
    withOdd.append(QJsonObject{{"id", "c"}, {"variableName", "x"}}); // no "enabled": enabled
    ASSERT_TRUE(tm->fromJson({{"triggers", withOdd}, {"projectName", "Pump"}}));
    EXPECT_EQ(tm->projectName(), "Pump");
    // "a" and "b" were registered before and must not appear twice; with "c" that makes three.
    EXPECT_EQ(tm->allTriggers().size(), 3);
    EXPECT_TRUE(tm->isTriggerEnabled("a"));
    EXPECT_FALSE(tm->isTriggerEnabled("b"));
    EXPECT_TRUE(tm->isTriggerEnabled("c"));
    EXPECT_TRUE(log.contains("[TriggerManager] Loaded 3 triggers from JSON"));
    QJsonObject again = tm->toJson();
    again.insert("projectName", "Motor");
    QJsonArray expected = triggers;
    expected.append(tm->getTrigger("c")->toJson());
    // toObject returns a copy, so the changed object has to be put back into the array afterwards.
    QJsonObject c = expected[2].toObject();
    c.insert("enabled", true);
    expected[2] = c;
    EXPECT_EQ(again.value("triggers").toArray(), expected);
}

// The manager keeps where each packet point and each condition's variable
// are stored between packets and ticks: what it evaluates must still follow
// packets whose points come in another order, a condition given another
// variable, and conditions removed or added by a receiver during a tick.
TEST_F(TriggerManagerTest, EvaluationFollowsPointOrderVariableChangesAndConditionsChangedMidTick)
{
    // All three share one threshold and differ in their variable, so the id that changes state
    // tells which stored value was read.
    tm->addTrigger(condition("a", "x", TriggerOperator::GreaterThan, 10));
    tm->addTrigger(condition("b", "y", TriggerOperator::GreaterThan, 10));
    tm->addTrigger(condition("c", "z", TriggerOperator::GreaterThan, 10));
    // Collects entries such as "c+" for a rise and "c-" for a fall, in the order they were sent.
    QStringList changes;
    QObject::connect(tm, &TriggerManager::triggerStateChanged, tm,
            [&](const QString& id, bool active) { changes << id + (active ? "+" : "-"); });
    // While "b" fires, its receiver removes "c" and registers "d".
    QObject::connect(tm, &TriggerManager::triggerActivated, tm, [&](const QString& id) {
        // Without this guard the removal and registration would run again for each other condition
        // that fires, "d" included.
        if (id != "b") return;
        tm->removeTrigger("c");
        tm->addTrigger(condition("d", "y", TriggerOperator::GreaterThan, 10));
    });
    auto feedAll = [&](const QVector<QPair<QString, double>>& points) {
        DataPacket packet;
        for (const auto& p : points) packet.points.append(DataPoint{p.first, 0.0, p.second, p.second});
        tm->onBatchDataReceived(packet);
    };
    // The steps depend on each other, since values and states stay between them. In the second
    // step z is 20 and "c" rises. In the third "a" switches to z and rises without a new packet.
    // In the fourth z drops to 1, so "a" falls and "b" rises; "c" reports no fall because it was
    // removed before its turn, and "d" has to wait for the next tick.
    const struct {
        const char* what;
        std::function<void()> before;
        QStringList expected;
    } steps[] = {
        {"all below", [&] { feedAll({{"x", 1}, {"y", 1}, {"z", 1}}); }, {}},
        {"points in another order", [&] { feedAll({{"z", 20}, {"y", 1}, {"x", 1}}); }, {"c+"}},
        {"a condition given another variable", [&] { tm->getTrigger("a")->setVariableName("z"); }, {"a+"}},
        {"a receiver removes and adds conditions", [&] { feedAll({{"x", 1}, {"y", 20}, {"z", 1}}); },
         {"a-", "b+"}},
        {"the added condition from the next tick on", [] {}, {"d+"}},
        {"a disabled condition", [&] {
             tm->setTriggerEnabled("d", false);
             // Both "b" and "d" watch y, which drops to 1. Only "b" reports the fall, because a
             // disabled condition changes no state.
             feedAll({{"y", 1}});
         }, {"b-"}},
    };
    for (const auto& step : steps) {
        changes.clear();
        // The preparation comes first and the single tick after it, so the collected changes
        // belong to this step alone.
        step.before();
        tm->onEvaluateTriggers();
        EXPECT_EQ(changes, step.expected) << step.what;
    }
    // The last packet carried only y, so z keeps the value from the fourth step.
    EXPECT_EQ(tm->getVariableValue("z"), 1.0);
}

// The other tests call the slots directly. This one checks that startMonitoring really connects
// them to the bus and the timer.
TEST_F(TriggerManagerTest, MonitoringThroughTheDataBusAndTimer)
{
    tm->addTrigger(condition("a", "bus.speed", TriggerOperator::GreaterEqual, 10));
    QSignalSpy started(tm, &TriggerManager::monitoringStarted);
    QSignalSpy stopped(tm, &TriggerManager::monitoringStopped);
    QSignalSpy activated(tm, &TriggerManager::triggerActivated);
    tm->startMonitoring(5);
    EXPECT_TRUE(tm->isMonitoring());
    EXPECT_EQ(started.count(), 1);

    DataPacket below;
    below.projectName = "Motor";
    below.points.append(DataPoint{"bus.speed", 0.0, 3.0, 3.0});
    DataService::instance()->publishDataBatch(below);
    // Waits for the value to arrive instead of assuming when delivery takes place.
    ASSERT_TRUE(testsupport::waitFor([&] { return tm->getVariableValue("bus.speed") == 3.0; }));
    EXPECT_EQ(activated.count(), 0);

    // Only the value changes; the other fields of the point stay as in the first packet, so the
    // firing must come from the value.
    DataPacket above = below;
    above.points[0].value = 12.0;
    DataService::instance()->publishDataBatch(above);
    // Nobody calls the evaluation here: the timer has to do it, so the test waits for the signal.
    ASSERT_TRUE(testsupport::waitFor([&] { return activated.count() == 1; }));
    EXPECT_EQ(activated[0][2].toDouble(), 12.0);
    tm->stopMonitoring();
    tm->stopMonitoring();
    EXPECT_FALSE(tm->isMonitoring());
    // Stopping again while stopped is allowed and announces itself again, so receivers must cope
    // with a repeated signal.
    EXPECT_EQ(stopped.count(), 2);
}

} // namespace
