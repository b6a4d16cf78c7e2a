/*
 * Compares a variable's value with a threshold, which is a fixed number or the result of a
 * formula, and combines such conditions by AND or OR. TriggerConfig::evaluate first obtains the
 * threshold from calculateThreshold, where NaN stands for failure, and emits a signal when the
 * condition holds; TriggerGroup calls it with values looked up by variable name. The plain records
 * at the end carry similar data without signals or evaluation. Their JSON is not interchangeable
 * with that of the live objects: the records store the operator as a number, TriggerConfig stores
 * it as text.
 */
#include "acquisition/TriggerConfig.h"

#include "JsonRead.h"

#include "acquisition/UuidGenerator.h"
#include "formula/FormulaEngine.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace jsonread;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
// The tolerance is absolute, not relative. Around 1e7 neighbouring doubles already lie about
// 1.9e-9 apart, so there Equal holds for identical values alone.
const double EQUAL_TOLERANCE = 1e-10;

// A NaN always counts as a change, so that setting one is never swallowed.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Indexed by the numeric value of TriggerOperator, so the order must follow the enum. The texts
// are also what toJson stores; changing one makes saved files read back as ">".
const char* const OPERATOR_TEXTS[] = {">", "<", "==", "!=", ">=", "<=", "in_range", "out_of_range"};
const int OPERATOR_COUNT = 8;

// An operator can be made by casting a stored number, so it may lie outside the table; this test
// guards the array access.
bool isKnownOperator(TriggerOperator op) { return int(op) >= 0 && int(op) < OPERATOR_COUNT; }
} // namespace

// ---- TriggerConfig -------------------------------------------------------------------

TriggerConfig::TriggerConfig(QObject* parent) : QObject(parent), m_id(UuidGenerator::generate()) {}

void TriggerConfig::setName(const QString& name)
{
    // Returning before the signal when nothing changes keeps a receiver that writes the same value
    // back from starting an endless round of updates.
    if (name == m_name) return;
    m_name = name;
    emit configChanged();
}

void TriggerConfig::setVariableName(const QString& variableName)
{
    if (variableName == m_variableName) return;
    m_variableName = variableName;
    emit configChanged();
}

void TriggerConfig::setTriggerOperator(TriggerOperator op)
{
    if (op == m_operator) return;
    m_operator = op;
    emit configChanged();
}

// A new expression also switches to expression mode, just as a new fixed threshold switches back
// from it. Code that sets both therefore ends in the mode of the later call.
void TriggerConfig::setThresholdExpression(const QString& expression)
{
    if (expression == m_thresholdExpression) return;
    m_thresholdExpression = expression;
    m_useExpression = true;
    emit configChanged();
}

void TriggerConfig::setUseExpression(bool use)
{
    if (use == m_useExpression) return;
    m_useExpression = use;
    emit configChanged();
}

void TriggerConfig::setFixedThreshold(double value)
{
    if (!differs(value, m_fixedThreshold)) return;
    m_fixedThreshold = value;
    m_useExpression = false;
    emit configChanged();
}

void TriggerConfig::setRangeLower(double value)
{
    if (!differs(value, m_rangeLower)) return;
    m_rangeLower = value;
    emit configChanged();
}

void TriggerConfig::setRangeUpper(double value)
{
    if (!differs(value, m_rangeUpper)) return;
    m_rangeUpper = value;
    emit configChanged();
}

// NaN tells the caller that no threshold could be computed, and m_lastError then holds the reason.
// A later success does not clear that text, so it is meaningful only after a NaN.
double TriggerConfig::calculateThreshold() const
{
    // Expression mode with an empty expression uses the fixed threshold and needs no formula
    // engine.
    if (!m_useExpression || m_thresholdExpression.isEmpty()) return m_fixedThreshold;
    if (!m_formulaEngine) {
        m_lastError = QStringLiteral("FormulaEngine not set");
        return NaN;
    }
    const FormulaResult result = m_formulaEngine->evaluateDetailed(m_thresholdExpression);
    if (result.success) return result.value;
    m_lastError = result.error;
    return NaN;
}

bool TriggerConfig::evaluate(double value) const
{
    const double t = calculateThreshold();
    // Every operator passes this gate, the range operators included, although those compare with
    // the bounds and not with t. It also keeps unknown operators out of the switch, which has no
    // default.
    if (std::isnan(t) || !isKnownOperator(m_operator)) return false;
    bool holds = false;
    switch (m_operator) {
    case TriggerOperator::GreaterThan: holds = value > t; break;
    case TriggerOperator::LessThan: holds = value < t; break;
    case TriggerOperator::Equal: holds = std::fabs(value - t) < EQUAL_TOLERANCE; break;
    // The exact complement of Equal for ordinary numbers. A value of NaN fails this comparison as
    // well, so no operator holds for it.
    case TriggerOperator::NotEqual: holds = std::fabs(value - t) >= EQUAL_TOLERANCE; break;
    case TriggerOperator::GreaterEqual: holds = value >= t; break;
    case TriggerOperator::LessEqual: holds = value <= t; break;
    // Both bounds belong to the range: with 1 and 5, the values 1 and 5 are inside, and OutOfRange
    // begins beyond them. With the bounds swapped, InRange holds for no value.
    case TriggerOperator::InRange: holds = m_rangeLower <= value && value <= m_rangeUpper; break;
    case TriggerOperator::OutOfRange: holds = value < m_rangeLower || value > m_rangeUpper; break;
    }
    // Emitted on every call that holds, not only on a change; TriggerManager does the change
    // detection. The cast is needed because evaluate is const while a signal is not.
    if (holds) emit const_cast<TriggerConfig*>(this)->triggered(value, t);
    return holds;
}

// A condition that does not use an expression counts as valid. One that does is invalid as long as
// no engine is set, since nothing can check it.
bool TriggerConfig::isValidExpression() const
{
    if (!m_useExpression || m_thresholdExpression.isEmpty()) return true;
    return m_formulaEngine && m_formulaEngine->isValidFormula(m_thresholdExpression);
}

QString TriggerConfig::operatorToString(TriggerOperator op)
{
    return QString::fromLatin1(isKnownOperator(op) ? OPERATOR_TEXTS[int(op)] : OPERATOR_TEXTS[0]);
}

// The match is exact, and an unknown or empty text becomes GreaterThan, which is also what
// operatorToString shows for an unknown operator.
TriggerOperator TriggerConfig::stringToOperator(const QString& text)
{
    for (int i = 0; i < OPERATOR_COUNT; ++i) {
        if (text == QLatin1String(OPERATOR_TEXTS[i])) return TriggerOperator(i);
    }
    return TriggerOperator::GreaterThan;
}

QJsonObject TriggerConfig::toJson() const
{
    return QJsonObject{
        {"id", m_id},
        {"name", m_name},
        {"variableName", m_variableName},
        {"operator", operatorToString(m_operator)},
        {"useExpression", m_useExpression},
        {"thresholdExpression", m_thresholdExpression},
        {"fixedThreshold", m_fixedThreshold},
        {"rangeLower", m_rangeLower},
        {"rangeUpper", m_rangeUpper},
    };
}

// An empty object is refused and leaves the condition unchanged. The members are written directly
// instead of through the setters, which would emit a signal for each field and switch
// m_useExpression as a side effect.
bool TriggerConfig::fromJson(const QJsonObject& json)
{
    if (json.isEmpty()) return false;
    // A missing id keeps the current one, so a new object retains the id generated in its
    // constructor. The other fields fall back to fixed defaults, not to their present values.
    m_id = text(json, "id", m_id);
    m_name = text(json, "name");
    m_variableName = text(json, "variableName");
    m_thresholdExpression = text(json, "thresholdExpression");
    m_operator = stringToOperator(text(json, "operator"));
    m_useExpression = flag(json, "useExpression", false);
    m_fixedThreshold = number(json, "fixedThreshold", 0.0);
    m_rangeLower = number(json, "rangeLower", 0.0);
    m_rangeUpper = number(json, "rangeUpper", 0.0);
    emit configChanged();
    return true;
}

QString TriggerConfig::description() const
{
    // For a variable named speed, GreaterThan and a fixed threshold of 1500, the text is "speed >
    // 1500".
    const QString threshold = m_useExpression ? m_thresholdExpression : QString::number(m_fixedThreshold, 'g', 6);
    return QStringLiteral("%1 %2 %3").arg(m_variableName, operatorToString(m_operator), threshold);
}

// ---- TriggerGroup -------------------------------------------------------------------

TriggerGroup::TriggerGroup(QObject* parent) : QObject(parent) {}

// The group does not take ownership. It holds guarded pointers that turn null when a trigger is
// deleted elsewhere, which is why the walks below test each one.
void TriggerGroup::addTrigger(TriggerConfig* trigger)
{
    if (!trigger) return;
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (t == trigger) return;
    }
    m_triggers.append(trigger);
}

void TriggerGroup::removeTrigger(TriggerConfig* trigger)
{
    for (int i = 0; i < m_triggers.size(); ++i) {
        if (m_triggers.at(i) == trigger) {
            // One removal is enough because addTrigger admits no duplicates. The trigger itself is
            // not deleted.
            m_triggers.removeAt(i);
            return;
        }
    }
}

void TriggerGroup::clearTriggers() { m_triggers.clear(); }

// Leaves out triggers deleted in the meantime, so the result can be shorter than m_triggers.
QList<TriggerConfig*> TriggerGroup::triggers() const
{
    QList<TriggerConfig*> list;
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (t) list.append(t.data());
    }
    return list;
}

bool TriggerGroup::evaluate(const QMap<QString, double>& values) const
{
    bool evaluatedAny = false;
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (!t) continue;
        const auto it = values.constFind(t->variableName());
        // A trigger without a value is left out of the decision. In an AND group of two where only
        // the first has a value, the first alone decides.
        if (it == values.constEnd()) continue;
        evaluatedAny = true;
        const bool holds = t->evaluate(it.value());
        // The early returns also mean that later triggers are not evaluated and so emit no signal
        // of their own.
        if (m_logicOperator == And && !holds) return false;
        if (m_logicOperator == Or && holds) return true;
    }
    // With no value to test, an AND group has not been met: it must not fire
    // before its data arrive.
    return m_logicOperator == And && evaluatedAny;
}

QJsonObject TriggerGroup::toJson() const
{
    QJsonArray list;
    for (TriggerConfig* t : triggers()) list.append(t->toJson());
    return QJsonObject{{"logicOperator", m_logicOperator == Or ? "or" : "and"}, {"triggers", list}};
}

bool TriggerGroup::fromJson(const QJsonObject& json)
{
    if (json.isEmpty()) return false;
    const QString logic = text(json, "logicOperator", QStringLiteral("and"));
    // A missing key reads as "and", in any letter case; every other text gives Or.
    m_logicOperator = logic.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0 ? And : Or;
    m_triggers.clear();
    for (const QJsonValue& element : array(json, "triggers")) {
        // Triggers loaded from JSON are children of the group and are destroyed with it, unlike
        // those passed to addTrigger.
        auto* trigger = new TriggerConfig(this);
        // An element that is not an object arrives as an empty one, is refused by fromJson and
        // deleted here.
        if (trigger->fromJson(element.toObject())) m_triggers.append(trigger);
        else delete trigger;
    }
    return true;
}

// ---- plain records --------------------------------------------------------------------

QJsonObject TriggerConfigData::toJson() const
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"variableName", variableName},
        {"triggerOperator", triggerOperator},
        {"useExpression", useExpression},
        {"thresholdExpression", thresholdExpression},
        {"fixedThreshold", fixedThreshold},
        {"rangeLower", rangeLower},
        {"rangeUpper", rangeUpper},
    };
}

TriggerConfigData TriggerConfigData::fromJson(const QJsonObject& json)
{
    TriggerConfigData d;
    d.id = text(json, "id");
    d.name = text(json, "name");
    d.variableName = text(json, "variableName");
    // Any 32-bit whole number is accepted, so code that turns it into a TriggerOperator must
    // expect values outside the enum.
    d.triggerOperator = int32(json, "triggerOperator", 0);
    d.useExpression = flag(json, "useExpression", false);
    d.thresholdExpression = text(json, "thresholdExpression");
    d.fixedThreshold = number(json, "fixedThreshold", 0.0);
    d.rangeLower = number(json, "rangeLower", 0.0);
    d.rangeUpper = number(json, "rangeUpper", 0.0);
    return d;
}

QJsonObject TriggerGroupData::toJson() const
{
    return QJsonObject{{"id", id}, {"name", name}, {"logic", logic}, {"conditionIds", QJsonArray::fromStringList(conditionIds)}};
}

TriggerGroupData TriggerGroupData::fromJson(const QJsonObject& json)
{
    TriggerGroupData d;
    d.id = text(json, "id");
    d.name = text(json, "name");
    d.logic = text(json, "logic");
    // An element that is not a string is kept as an empty id, so the list stays as long as the one
    // in the file.
    for (const QJsonValue& v : array(json, "conditionIds")) d.conditionIds << v.toString();
    return d;
}
