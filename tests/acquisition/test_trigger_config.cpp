// Trigger conditions and groups: every comparison, thresholds from formulas,
// the setters' side effects, both JSON forms of a condition and both forms of
// a group against a golden file, and group evaluation.
#include "AcquisitionTestSupport.h"

#include "acquisition/TriggerChoice.h"
#include "acquisition/TriggerConfig.h"
#include "formula/FormulaEngine.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace acqtest;

namespace {

// NaN compares unequal to everything, itself included. A plain "!=" would therefore hold for it,
// which is why it has rows and calls of its own below.
const double NaN = std::numeric_limits<double>::quiet_NaN();
using Op = TriggerOperator;

// Runs each operator on both sides of its limit and at the limit itself, and checks the signal
// together with the return value.
TEST(TriggerConfig, EveryComparison)
{
    // The field t is the fixed threshold; lower and upper matter only for the range operators.
    // Equality has a tolerance: 1.00000000001 counts as 1, 1.001 does not. Both range ends are
    // inside, so 2 is in range for 1 to 2 and not out of range.
    const struct {
        Op op;
        double x;
        double t;
        double lower;
        double upper;
        bool holds;
    } cases[] = {
        {Op::GreaterThan, 2, 1, 0, 0, true},     {Op::GreaterThan, 1, 1, 0, 0, false},
        {Op::LessThan, 0.5, 1, 0, 0, true},      {Op::LessThan, 1, 1, 0, 0, false},
        {Op::Equal, 1.00000000001, 1, 0, 0, true}, {Op::Equal, 1.001, 1, 0, 0, false},
        {Op::NotEqual, 1.00000000001, 1, 0, 0, false}, {Op::NotEqual, 2, 1, 0, 0, true},
        {Op::GreaterEqual, 1, 1, 0, 0, true},    {Op::GreaterEqual, 0.9, 1, 0, 0, false},
        {Op::LessEqual, 1, 1, 0, 0, true},       {Op::LessEqual, 1.1, 1, 0, 0, false},
        {Op::InRange, 1, 0, 1, 2, true},         {Op::InRange, 2, 0, 1, 2, true},
        {Op::InRange, 2.5, 0, 1, 2, false},      {Op::OutOfRange, 1, 0, 1, 2, false},
        {Op::OutOfRange, 2, 0, 1, 2, false},     {Op::OutOfRange, 0.9, 0, 1, 2, true},
        // Lower above upper: never inside, always outside.
        {Op::InRange, 3, 0, 5, 1, false},        {Op::OutOfRange, 3, 0, 5, 1, true},
        // A NaN value holds for nothing, "!=" and "out_of_range" included.
        {Op::NotEqual, NaN, 1, 0, 0, false},     {Op::OutOfRange, NaN, 0, 1, 2, false},
        {Op::GreaterThan, NaN, 1, 0, 0, false},
        // An operator outside the table never holds.
        {Op(8), 100, 1, 0, 0, false},            {Op(-1), 100, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        // A new condition for each row, so no threshold or bound carries over from the row before.
        TriggerConfig t;
        t.setTriggerOperator(c.op);
        t.setFixedThreshold(c.t);
        t.setRangeLower(c.lower);
        t.setRangeUpper(c.upper);
        QSignalSpy fired(&t, &TriggerConfig::triggered);
        EXPECT_EQ(t.evaluate(c.x), c.holds) << int(c.op) << " x=" << c.x;
        // The signal goes out exactly when evaluate returns true. The assertion also protects the
        // index into fired below.
        ASSERT_EQ(fired.count(), c.holds ? 1 : 0);
        if (c.holds) {
            EXPECT_EQ(fired[0][0].toDouble(), c.x);
            // The second argument is the fixed threshold even for range operators: the in-range
            // rows report 0, not one of their bounds.
            EXPECT_EQ(fired[0][1].toDouble(), c.t);
        }
    }
}

// Follows one condition through an empty formula, a missing engine, a working one, a failing
// formula and an engine that is destroyed. A threshold that cannot be calculated is NaN, and then
// the condition holds for no value.
TEST(TriggerConfig, ThresholdsFromFormulas)
{
    FormulaEngine engine;
    engine.registerVariable("limit", 10.0);
    TriggerConfig t;
    // Set before the expression mode is switched on, because changing the fixed value switches
    // that mode off again.
    t.setFixedThreshold(5);
    t.setUseExpression(true);
    EXPECT_EQ(t.calculateThreshold(), 5.0); // empty expression: the fixed value
    // An empty expression is valid even without an engine, since there is nothing to calculate.
    EXPECT_TRUE(t.isValidExpression());

    t.setThresholdExpression("limit * 1.2");
    EXPECT_TRUE(std::isnan(t.calculateThreshold()));
    EXPECT_EQ(t.lastError(), "FormulaEngine not set");
    EXPECT_FALSE(t.isValidExpression());
    // Both signs are tried because for "!=" and out_of_range at least one of these values would
    // hold in a plain comparison. The range operators fail too, although their bounds do not come
    // from the formula.
    for (Op op : {Op::GreaterThan, Op::NotEqual, Op::InRange, Op::OutOfRange}) {
        t.setTriggerOperator(op);
        EXPECT_FALSE(t.evaluate(1000)) << int(op);
        EXPECT_FALSE(t.evaluate(-1000)) << int(op);
    }

    t.setFormulaEngine(&engine);
    t.setTriggerOperator(Op::GreaterThan);
    // 10 * 1.2, compared with a tolerance for floating-point rounding. The values 12.5 and 11.5
    // below lie on either side of it.
    EXPECT_DOUBLE_EQ(t.calculateThreshold(), 12.0);
    EXPECT_TRUE(t.evaluate(12.5));
    EXPECT_FALSE(t.evaluate(11.5));
    EXPECT_TRUE(t.isValidExpression());
    // A success does not clear the last error.
    EXPECT_EQ(t.lastError(), "FormulaEngine not set");

    // Division by zero counts as an error and does not give an infinite threshold, so even 1e9
    // does not fire.
    t.setThresholdExpression("limit / 0");
    EXPECT_FALSE(t.evaluate(1e9));
    EXPECT_EQ(t.lastError(), "Division by zero");
    // The text is well formed, yet its calculation fails, so validity covers more than syntax.
    EXPECT_FALSE(t.isValidExpression());

    // An engine that goes away is no longer used.
    {
        // Destroyed at the end of this block while the condition still refers to it. Afterwards
        // the condition must behave as if no engine had been set, not reach for the old address.
        FormulaEngine shortLived;
        t.setFormulaEngine(&shortLived);
    }
    // A constant needs no variable, so the NaN below can only come from the missing engine.
    t.setThresholdExpression("1");
    EXPECT_TRUE(std::isnan(t.calculateThreshold()));
    EXPECT_EQ(t.lastError(), "FormulaEngine not set");
}

// Callers use configChanged to notice edits, so this test fixes which calls send it, which stay
// silent, and which change the threshold mode on the side.
TEST(TriggerConfig, SettersAndTheirSignals)
{
    TriggerConfig t;
    QSignalSpy changed(&t, &TriggerConfig::configChanged);
    t.setName("a");
    t.setName("a");
    t.setVariableName("v");
    t.setTriggerOperator(Op::LessThan);
    t.setTriggerOperator(Op::LessThan);
    // Five calls but three changes: repeating the same name or operator sends nothing.
    EXPECT_EQ(changed.count(), 3);
    // Changing the id is not announced, and any text is accepted as an id.
    t.setId("not checked");
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(t.id(), "not checked");

    // The threshold setters switch between expression and fixed value.
    t.setUseExpression(true);
    t.setThresholdExpression("x");
    // A new fixed value leaves expression mode, so the last threshold entered is the one that
    // counts.
    t.setFixedThreshold(5);
    EXPECT_FALSE(t.useExpression());
    TriggerConfig u;
    u.setUseExpression(true);
    u.setThresholdExpression("x");
    // The fixed value starts at 0, so this call changes nothing and returns without touching the
    // mode.
    u.setFixedThreshold(0); // unchanged value: keeps the expression
    EXPECT_TRUE(u.useExpression());
    changed.clear();
    t.setFixedThreshold(5);
    EXPECT_EQ(changed.count(), 0);
    t.setFixedThreshold(NaN);
    t.setFixedThreshold(NaN); // a NaN is always a change
    t.setRangeLower(NaN);
    t.setRangeUpper(1);
    t.setRangeUpper(1);
    // Two signals for the two NaN thresholds, one for the lower bound and one for the first upper
    // bound; the repeated 1 adds none.
    EXPECT_EQ(changed.count(), 4);

    // Texts that are not recognised, the empty one included, read as ">". Letter case counts, so
    // "IN_RANGE" is one of them.
    const struct {
        const char* text;
        Op op;
    } texts[] = {{">", Op::GreaterThan},    {"<", Op::LessThan},   {"==", Op::Equal},
                 {"!=", Op::NotEqual},      {">=", Op::GreaterEqual}, {"<=", Op::LessEqual},
                 {"in_range", Op::InRange}, {"out_of_range", Op::OutOfRange}, {"", Op::GreaterThan},
                 {"IN_RANGE", Op::GreaterThan}, {"=>", Op::GreaterThan}};
    for (const auto& c : texts) {
        EXPECT_EQ(TriggerConfig::stringToOperator(c.text), c.op) << c.text;
        // Picks the rows whose text must come back unchanged. The empty text, "IN_RANGE" and "=>"
        // are left out because they were read by fallback and would be written as ">".
        const bool canonical = QByteArray(c.text).toLower() == c.text && c.text[0] && std::string(c.text) != "=>";
        if (canonical) {
            EXPECT_EQ(TriggerConfig::operatorToString(c.op), c.text);
        }
    }
    // A number outside the table is written as ">", the same fallback as in reading.
    EXPECT_EQ(TriggerConfig::operatorToString(Op(42)), ">");

    TriggerConfig d;
    d.setVariableName("speed");
    d.setFixedThreshold(1234567.0);
    d.setTriggerOperator(Op::InRange);
    // The threshold is shown with six significant digits, so 1234567 becomes 1.23457e+06. The
    // bounds do not appear, even for a range operator.
    EXPECT_EQ(d.description(), "speed in_range 1.23457e+06");
    // The expression mode is not switched on separately; setting the text is enough for the
    // description to show it.
    d.setThresholdExpression("limit*2");
    EXPECT_EQ(d.description(), "speed in_range limit*2");
}

// A condition is stored in two ways: TriggerConfig writes its operator as text, TriggerConfigData
// as a number. Both must read and write the golden form without change and mean the same
// condition.
TEST(TriggerConfig, BothConditionFormsMatchGolden)
{
    const QJsonObject forms = golden("trigger_forms.json");
    const QJsonObject conditionForm = forms.value("condition").toObject();
    const QJsonObject dataForm = forms.value("conditionData").toObject();
    ASSERT_FALSE(conditionForm.isEmpty());

    TriggerConfig t;
    QSignalSpy changed(&t, &TriggerConfig::configChanged);
    ASSERT_TRUE(t.fromJson(conditionForm));
    // Loading sends one signal for the whole object, not one for each field.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(t.triggerOperator(), Op::GreaterEqual);
    EXPECT_TRUE(t.useExpression());
    EXPECT_EQ(t.toJson(), conditionForm);

    const TriggerConfigData data = TriggerConfigData::fromJson(dataForm);
    // The number is the position in TriggerOperator, where 4 is GreaterEqual. Reordering that enum
    // would change the meaning of stored files.
    EXPECT_EQ(data.triggerOperator, 4);
    EXPECT_EQ(data.toJson(), dataForm);
    // The two forms describe the same condition.
    EXPECT_EQ(data.id, t.id());
    EXPECT_EQ(TriggerConfig::operatorToString(Op(data.triggerOperator)), conditionForm.value("operator").toString());

    // Tolerant reading: an object with only a name keeps the id and resets the rest.
    const QString id = t.id();
    // The operator is a number where text is expected, and the threshold is text where a number is
    // expected. Neither is converted: they fall back to ">" and 0.
    ASSERT_TRUE(t.fromJson({{"name", "only"}, {"operator", 3}, {"fixedThreshold", "12"}}));
    EXPECT_EQ(t.id(), id);
    EXPECT_EQ(t.name(), "only");
    EXPECT_TRUE(t.variableName().isEmpty());
    EXPECT_EQ(t.triggerOperator(), Op::GreaterThan);
    EXPECT_FALSE(t.useExpression());
    EXPECT_EQ(t.fixedThreshold(), 0.0);
    changed.clear();
    // An empty object is refused before anything is reset, so the name read above stays and no
    // signal goes out.
    EXPECT_FALSE(t.fromJson(QJsonObject()));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(t.name(), "only");

    // 2.5 is not a whole number and "yes" is not a boolean, so both fields take their defaults
    // instead of being rounded or interpreted.
    const TriggerConfigData blank = TriggerConfigData::fromJson({{"triggerOperator", 2.5}, {"useExpression", "yes"}});
    EXPECT_EQ(blank.triggerOperator, 0);
    EXPECT_FALSE(blank.useExpression);
    EXPECT_TRUE(blank.id.isEmpty());
}

// TriggerGroup contains its conditions in full, while TriggerGroupData lists only their ids. The
// test checks each form against its golden object and then that both name the same condition.
TEST(TriggerGroup, BothGroupFormsMatchGolden)
{
    const QJsonObject forms = golden("trigger_forms.json");
    const QJsonObject groupForm = forms.value("group").toObject();
    const QJsonObject groupObject = forms.value("groupObject").toObject();

    TriggerGroup group;
    ASSERT_TRUE(group.fromJson(groupForm));
    EXPECT_EQ(group.logicOperator(), TriggerGroup::Or);
    ASSERT_EQ(group.triggers().size(), 2);
    // Conditions created by reading are children of the group, so they are destroyed with it.
    EXPECT_EQ(group.triggers()[0]->parent(), &group);
    EXPECT_EQ(group.toJson(), groupForm);

    const TriggerGroupData data = TriggerGroupData::fromJson(groupObject);
    EXPECT_EQ(data.logic, "OR");
    EXPECT_EQ(data.conditionIds.size(), 2);
    EXPECT_EQ(data.toJson(), groupObject);
    EXPECT_EQ(data.conditionIds[1], group.triggers()[1]->id());

    // Elements the condition refuses are dropped; the letter case of the
    // logic does not matter; an empty object is refused.
    const struct {
        QJsonValue logic;
        TriggerGroup::LogicOperator expected;
    } logics[] = {{"and", TriggerGroup::And},    {"AND", TriggerGroup::And}, {"And", TriggerGroup::And},
                  {QJsonValue(), TriggerGroup::And}, {"or", TriggerGroup::Or},   {"xor", TriggerGroup::Or}};
    for (const auto& l : logics) {
        TriggerGroup g;
        // Three elements, of which only the last can be read: an empty object, a bare number and a
        // real condition. One must remain.
        QJsonObject json{{"triggers", QJsonArray{QJsonObject(), 5, groupForm["triggers"].toArray()[0]}}};
        // A null entry in the table stands for leaving the key out, which reads as And. A present
        // but unknown word such as "xor" reads as Or.
        if (!l.logic.isNull()) json.insert("logicOperator", l.logic);
        ASSERT_TRUE(g.fromJson(json));
        EXPECT_EQ(g.logicOperator(), l.expected) << l.logic.toString().toStdString();
        EXPECT_EQ(g.triggers().size(), 1);
    }
    EXPECT_FALSE(group.fromJson(QJsonObject()));
    // The refused call left the two conditions loaded earlier in place.
    EXPECT_EQ(group.triggers().size(), 2);
}

TEST(TriggerGroup, Evaluation)
{
    // These live on the stack and are declared before the group, so they outlast it. The group
    // must never delete them.
    TriggerConfig speed, current, foreign;
    speed.setVariableName("speed");
    speed.setFixedThreshold(1000);
    current.setVariableName("iq");
    current.setTriggerOperator(Op::LessThan);
    current.setFixedThreshold(5);
    // No row supplies this variable, so the condition is skipped throughout. If a missing value
    // counted as false, the And rows expected to hold would fail.
    foreign.setVariableName("not measured");

    TriggerGroup group;
    // A group without conditions does not hold, whatever values arrive.
    EXPECT_FALSE(group.evaluate({{"speed", 2000}}));
    group.addTrigger(&speed);
    group.addTrigger(&speed);
    group.addTrigger(nullptr);
    group.addTrigger(&current);
    group.addTrigger(&foreign);
    // Five calls leave three entries: the repeated condition and the null pointer are ignored.
    EXPECT_EQ(group.triggers().size(), 3);

    const struct {
        TriggerGroup::LogicOperator logic;
        QMap<QString, double> values;
        bool holds;
    } cases[] = {
        {TriggerGroup::And, {{"speed", 2000}, {"iq", 1}}, true},
        {TriggerGroup::And, {{"speed", 2000}, {"iq", 9}}, false},
        {TriggerGroup::And, {{"speed", 2000}}, true}, // a missing value is skipped
        // Nothing to evaluate: an AND group has not been met.
        {TriggerGroup::And, {}, false},
        {TriggerGroup::And, {{"other", 1}}, false},
        {TriggerGroup::Or, {{"speed", 0}, {"iq", 1}}, true},
        {TriggerGroup::Or, {{"speed", 0}, {"iq", 9}}, false},
        {TriggerGroup::Or, {}, false},
    };
    for (const auto& c : cases) {
        // The same group serves all rows; only the logic and the values change between them.
        group.setLogicOperator(c.logic);
        EXPECT_EQ(group.evaluate(c.values), c.holds) << int(c.logic) << " " << c.values.size();
    }

    // Removing and clearing never delete; a condition deleted elsewhere drops out.
    group.removeTrigger(&speed);
    EXPECT_EQ(group.triggers().size(), 2);
    {
        // Created with new so that it can be deleted while the group still lists it.
        auto* temporary = new TriggerConfig;
        temporary->setVariableName("speed");
        group.addTrigger(temporary);
        EXPECT_EQ(group.triggers().size(), 3);
        delete temporary;
    }
    EXPECT_EQ(group.triggers().size(), 2);
    group.setLogicOperator(TriggerGroup::Or);
    // The value would satisfy both the removed condition and the deleted one. A false result shows
    // that neither is evaluated any more.
    EXPECT_FALSE(group.evaluate({{"speed", 1e9}}));
    group.clearTriggers();
    EXPECT_TRUE(group.triggers().isEmpty());
    // Still readable after the group was cleared, so clearing only forgets the pointers.
    EXPECT_EQ(speed.variableName(), "speed");
}

} // namespace

// A recorder's trigger choice: a condition or a group of the project file,
// listed conditions first, and what each watches in a few lines.
TEST(TriggerChoices, ConditionsThenGroupsWithTheirSummaries)
{
    TriggerConfigData over;
    over.id = "c1";
    over.name = "过流";
    over.variableName = "g_iq";
    over.triggerOperator = int(TriggerOperator::GreaterEqual);
    over.fixedThreshold = 12.5;
    TriggerConfigData band;
    band.id = "c2";
    band.name = "温度带";
    band.variableName = "g_temp";
    band.triggerOperator = int(TriggerOperator::OutOfRange);
    band.rangeLower = -20;
    band.rangeUpper = 85;
    TriggerConfigData expression;
    expression.id = "c3";
    expression.name = "相对";
    expression.variableName = "g_speed";
    expression.triggerOperator = int(TriggerOperator::LessThan);
    expression.useExpression = true;
    expression.thresholdExpression = "g_ref * 0.9";
    // Has an id but no name. It must be missing from the list and must not be found by its id
    // either.
    TriggerConfigData unnamed;
    unnamed.id = "c4";
    // The id "gone" belongs to no condition, as happens when a condition is deleted while a group
    // still refers to it.
    TriggerGroupData any{"g1", "任一", "OR", {"c1", "gone"}};
    TriggerGroupData all{"g2", "全部", "AND", {"c1", "c2"}};
    const QJsonArray conditions{over.toJson(), band.toJson(), expression.toJson(), unnamed.toJson()};
    const QJsonArray groups{any.toJson(), all.toJson()};

    QStringList listed;
    for (const TriggerChoice& choice : TriggerChoices::all(conditions, groups)) listed << choice.displayText();
    // Four conditions and two groups give five entries, because the one without a name is left
    // out. Groups carry a prefix that sets them apart from conditions.
    EXPECT_EQ(listed, (QStringList{"过流", "温度带", "相对", "条件组: 任一", "条件组: 全部"}));

    struct Case {
        const char* id;
        QStringList armed;
        bool allMustHold;
        const char* summary;
    };
    // The threshold line depends on the condition: a number, the two bounds, or the formula text.
    // The group g1 keeps "gone" among its armed ids and the summary marks it as deleted. Only the
    // AND group sets allMustHold; a single condition leaves it false.
    const Case cases[] = {
        {"c1", {"c1"}, false, "监视变量: g_iq\n操作符: >=\n阈值: 12.5"},
        {"c2", {"c2"}, false, "监视变量: g_temp\n操作符: out_of_range\n阈值: -20 ~ 85"},
        {"c3", {"c3"}, false, "监视变量: g_speed\n操作符: <\n阈值: g_ref * 0.9"},
        {"g1", {"c1", "gone"}, false, "条件组: 任一\n逻辑: 或 (OR)\n条件: 过流, (已删除的条件)"},
        {"g2", {"c1", "c2"}, true, "条件组: 全部\n逻辑: 与 (AND)\n条件: 过流, 温度带"},
    };
    for (const Case& c : cases) {
        const TriggerChoice choice = TriggerChoices::find(conditions, groups, c.id);
        ASSERT_TRUE(choice.isValid()) << c.id;
        EXPECT_EQ(choice.conditionIds, c.armed) << c.id;
        EXPECT_EQ(choice.allMustHold, c.allMustHold) << c.id;
        // The literals contain non-ASCII text, so they are decoded explicitly as UTF-8.
        EXPECT_EQ(TriggerChoices::summary(choice, conditions), QString::fromUtf8(c.summary)) << c.id;
    }
    EXPECT_FALSE(TriggerChoices::find(conditions, groups, "c4").isValid()) << "a condition without a name";
    EXPECT_FALSE(TriggerChoices::find(conditions, groups, "nope").isValid());
    EXPECT_FALSE(TriggerChoices::find(conditions, groups, QString()).isValid());
}
