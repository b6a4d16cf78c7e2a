/*
 * Turns stored trigger conditions and condition groups into one list of choices, finds a choice by
 * its id and describes it in text. Nothing is cached: all() and summary() parse the JSON arrays
 * they are given at each call, and find() searches the result of all(). A choice therefore is a
 * snapshot that does not follow later edits of the arrays.
 */
#include "acquisition/TriggerChoice.h"

#include "acquisition/TriggerConfig.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {

// The context and the source text together form the translation key; changing either one loses the
// existing translation.
QString tr(const char* text) { return QCoreApplication::translate("TriggerChoices", text); }

// A single condition lists itself in conditionIds, so a reader can walk that list for both kinds
// of choice.
TriggerChoice conditionChoice(const TriggerConfigData& condition)
{
    TriggerChoice choice;
    choice.kind = TriggerChoice::Kind::Condition;
    choice.id = condition.id;
    choice.name = condition.name;
    choice.conditionIds = QStringList{condition.id};
    return choice;
}

TriggerChoice groupChoice(const TriggerGroupData& group)
{
    TriggerChoice choice;
    choice.kind = TriggerChoice::Kind::Group;
    choice.id = group.id;
    choice.name = group.name;
    choice.conditionIds = group.conditionIds;
    // The comparison is exact: "and" in lower case or an empty text counts as OR.
    choice.allMustHold = group.logic == QLatin1String("AND");
    return choice;
}

// Six significant digits: 0.25 stays 0.25, while 1234567 becomes 1.23457e+06.
QString number(double value) { return QString::number(value, 'g', 6); }

} // namespace

QString TriggerChoice::displayText() const
{
    return kind == Kind::Group ? tr("条件组: %1").arg(name) : name;
}

namespace TriggerChoices {

// Conditions come before groups, each in file order. An element that is not an object reads as an
// empty one and is dropped for lack of an id.
QList<TriggerChoice> all(const QJsonArray& conditions, const QJsonArray& groups)
{
    QList<TriggerChoice> choices;
    for (const QJsonValue& value : conditions) {
        const TriggerConfigData condition = TriggerConfigData::fromJson(value.toObject());
        if (!condition.id.isEmpty() && !condition.name.isEmpty()) choices << conditionChoice(condition);
    }
    for (const QJsonValue& value : groups) {
        const TriggerGroupData group = TriggerGroupData::fromJson(value.toObject());
        if (!group.id.isEmpty() && !group.name.isEmpty()) choices << groupChoice(group);
    }
    return choices;
}

// The first match wins, so a condition takes precedence over a group with the same id. An empty or
// unknown id gives a default-made choice.
TriggerChoice find(const QJsonArray& conditions, const QJsonArray& groups, const QString& id)
{
    if (id.isEmpty()) return {};
    for (const TriggerChoice& choice : all(conditions, groups))
        if (choice.id == id) return choice;
    return {};
}

QString summary(const TriggerChoice& choice, const QJsonArray& conditions)
{
    QMap<QString, TriggerConfigData> byId;
    for (const QJsonValue& value : conditions) {
        const TriggerConfigData condition = TriggerConfigData::fromJson(value.toObject());
        // With duplicate ids the last condition stays in the map.
        byId.insert(condition.id, condition);
    }
    if (choice.kind == TriggerChoice::Kind::Group) {
        QStringList names;
        // A group may refer to conditions that no longer exist; they keep their place in the list
        // under a placeholder name.
        for (const QString& id : choice.conditionIds)
            names << (byId.contains(id) ? byId.value(id).name : tr("(已删除的条件)"));
        // Passing all three texts in one arg() call replaces the markers in a single pass, so a
        // name that contains "%2" is left alone.
        return tr("条件组: %1\n逻辑: %2\n条件: %3")
            .arg(choice.name, choice.allMustHold ? tr("与 (AND)") : tr("或 (OR)"), names.join(QStringLiteral(", ")));
    }
    if (choice.kind != TriggerChoice::Kind::Condition || !byId.contains(choice.id)) return QString();
    const TriggerConfigData condition = byId.value(choice.id);
    const TriggerOperator op = TriggerOperator(condition.triggerOperator);
    QString threshold;
    // Range operators show both bounds, for example "1.5 ~ 3". For the rest, an empty expression
    // falls back to the fixed threshold, as in TriggerConfig::calculateThreshold.
    if (op == TriggerOperator::InRange || op == TriggerOperator::OutOfRange)
        threshold = QStringLiteral("%1 ~ %2").arg(number(condition.rangeLower), number(condition.rangeUpper));
    else if (condition.useExpression && !condition.thresholdExpression.isEmpty())
        threshold = condition.thresholdExpression;
    else
        threshold = number(condition.fixedThreshold);
    return tr("监视变量: %1\n操作符: %2\n阈值: %3")
        .arg(condition.variableName, TriggerConfig::operatorToString(op), threshold);
}

} // namespace TriggerChoices
