#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "formula/FormulaEngine.h"

// The comparison of a trigger condition (x: the variable's value, t: the
// threshold). Stored as its number; values outside 0..7 never hold.
enum class TriggerOperator : qint32 {
    GreaterThan = 0,  // ">"
    LessThan = 1,     // "<"
    Equal = 2,        // "==", |x - t| < 1e-10
    NotEqual = 3,     // "!="
    GreaterEqual = 4, // ">="
    LessEqual = 5,    // "<="
    InRange = 6,      // "in_range": lower <= x <= upper
    OutOfRange = 7,   // "out_of_range"
};

// A trigger condition: the latest value of one variable against a fixed or
// formula threshold, or against a range. Lives on the GUI thread.
class TriggerConfig : public QObject {
    Q_OBJECT
public:
    explicit TriggerConfig(QObject* parent = nullptr);

    QString id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString variableName() const { return m_variableName; }
    void setVariableName(const QString& variableName);
    TriggerOperator triggerOperator() const { return m_operator; }
    void setTriggerOperator(TriggerOperator op);
    // Setting a new expression switches to it; setting a new fixed threshold
    // switches back to the fixed value.
    QString thresholdExpression() const { return m_thresholdExpression; }
    void setThresholdExpression(const QString& expression);
    bool useExpression() const { return m_useExpression; }
    void setUseExpression(bool use);
    double fixedThreshold() const { return m_fixedThreshold; }
    void setFixedThreshold(double value);
    double rangeLower() const { return m_rangeLower; }
    void setRangeLower(double value);
    double rangeUpper() const { return m_rangeUpper; }
    void setRangeUpper(double value);
    FormulaEngine* formulaEngine() const { return m_formulaEngine; }
    void setFormulaEngine(FormulaEngine* engine) { m_formulaEngine = engine; }

    // The threshold in force; NaN (with lastError set) when an expression
    // cannot be evaluated.
    double calculateThreshold() const;
    // Whether the value meets the condition; emits triggered when it does.
    bool evaluate(double value) const;
    bool isValidExpression() const;
    QString lastError() const { return m_lastError; }
    void setError(const QString& error) const { m_lastError = error; }

    static QString operatorToString(TriggerOperator op);
    static TriggerOperator stringToOperator(const QString& text);

    // The condition's own form ("operator" as text); fromJson refuses an
    // empty object and keeps the current id when the object has none.
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);
    QString description() const;

signals:
    void configChanged();
    void triggered(double value, double threshold);

private:
    QString m_id;
    QString m_name;
    QString m_variableName;
    TriggerOperator m_operator = TriggerOperator::GreaterThan;
    bool m_useExpression = false;
    QString m_thresholdExpression;
    double m_fixedThreshold = 0.0;
    double m_rangeLower = 0.0;
    double m_rangeUpper = 0.0;
    QPointer<FormulaEngine> m_formulaEngine;
    mutable QString m_lastError;
};

// Conditions combined with AND or OR. The group does not own the conditions
// given to addTrigger; those that fromJson creates are its children.
class TriggerGroup : public QObject {
    Q_OBJECT
public:
    enum LogicOperator { And = 0, Or = 1 };

    explicit TriggerGroup(QObject* parent = nullptr);

    void addTrigger(TriggerConfig* trigger);
    void removeTrigger(TriggerConfig* trigger);
    void clearTriggers();
    // The conditions still alive, in order.
    QList<TriggerConfig*> triggers() const;
    void setLogicOperator(LogicOperator op) { m_logicOperator = op; }
    LogicOperator logicOperator() const { return m_logicOperator; }

    // Conditions whose variable has no value in the map are skipped; a group
    // in which nothing could be evaluated is false.
    bool evaluate(const QMap<QString, double>& values) const;

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);

private:
    LogicOperator m_logicOperator = And;
    QList<QPointer<TriggerConfig>> m_triggers;
};

// The plain record of one condition as the project file stores it
// ("triggerOperator" as a number).
struct TriggerConfigData {
    QString id;
    QString name;
    QString variableName;
    qint32 triggerOperator = 0;
    bool useExpression = false;
    QString thresholdExpression;
    double fixedThreshold = 0.0;
    double rangeLower = 0.0;
    double rangeUpper = 0.0;

    QJsonObject toJson() const;
    static TriggerConfigData fromJson(const QJsonObject& json);
};

// The plain record of one group as the project file stores it.
struct TriggerGroupData {
    QString id;
    QString name;
    QString logic;  // "OR" or "AND"
    QStringList conditionIds;

    QJsonObject toJson() const;
    static TriggerGroupData fromJson(const QJsonObject& json);
};
