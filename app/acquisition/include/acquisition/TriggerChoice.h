// What a recorder's trigger choice stands for: the id of one of the project's
// trigger conditions, or of one of its trigger groups (the project file's
// "triggerConfigs" and "triggerGroups"), and the texts the dialogs show for it.
#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TriggerChoice {
    enum class Kind { None, Condition, Group };
    Kind kind = Kind::None;
    QString id;
    QString name;
    // The conditions the target watches for this choice, in order.
    QStringList conditionIds;
    // For a group: whether every condition must hold ("AND"); else any one.
    bool allMustHold = false;

    bool isValid() const { return kind != Kind::None; }
    // The entry's text in a list of choices: a condition by its name, a
    // group as "条件组: <name>".
    QString displayText() const;
};

namespace TriggerChoices {

// Every condition (in file order) and then every group that can be chosen:
// those with an id and a name.
QList<TriggerChoice> all(const QJsonArray& conditions, const QJsonArray& groups);
// The choice of that id; an invalid choice when neither list holds it.
TriggerChoice find(const QJsonArray& conditions, const QJsonArray& groups, const QString& id);
// A few lines that say what the choice watches: for a condition its
// variable, operator and threshold (or range); for a group its logic and its
// conditions by name.
QString summary(const TriggerChoice& choice, const QJsonArray& conditions);

} // namespace TriggerChoices
