#pragma once

#include "acquisition/TriggerConfig.h"
#include "data/DataPacket.h"
#include "xcpcore/xcp_master.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QVector>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

#include "formula/FormulaEngine.h"

// One firing of a condition.
struct TriggerRecord {
    QString triggerId;
    QString triggerName;
    QDateTime timestamp;
    double variableValue = 0.0;  // NaN when no value was known
    double thresholdValue = 0.0;
    QString variableName;
};

// Where a condition's variable sits on the target, as the trigger record
// needs it.
struct TriggerTargetVariable {
    quint32 address = 0;
    int size = 0;      // bytes
    QString typeName;  // C type text; empty when unknown
};

// The process-wide registry of trigger conditions. It owns the registered
// conditions, keeps the latest value of every variable from the data bus,
// evaluates the enabled conditions periodically with rising-edge detection,
// records firings in a bounded history, and sends the enabled conditions to
// the target's trigger monitor. GUI thread only.
class TriggerManager : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_HISTORY = 1000;
    // What one trigger record of the target holds.
    static constexpr int MAX_TARGET_CONDITIONS = XCP_TRIG_MAX_CONDS;
    static constexpr int MAX_TARGET_VARIABLES = XCP_TRIG_MAX_VARS;

    static TriggerManager* instance();
    static void destroyInstance();

    // A fallback for variables the registry cannot place: the variable's
    // address, size and type from the project's own acquisition list. Returns
    // false when the project does not know the variable.
    using ProjectVariableLookup =
        std::function<bool(const QString& projectName, const QString& variableName, TriggerTargetVariable& out)>;
    void setProjectVariableLookup(ProjectVariableLookup lookup) { m_projectLookup = std::move(lookup); }
    // The part of the fallback that reads a project's C variable list (items
    // named through userPtr, a QString) and its variable maps ("path",
    // "symbolName", "name" and "type"): the first item of that name gives
    // address and size, the variable maps its type.
    static bool findInProjectList(const _TXcpVarList* list, const QList<QVariantMap>& variables,
                                  const QString& variableName, TriggerTargetVariable& out);

    void setProjectName(const QString& name);
    QString projectName() const { return m_projectName; }

    // Registers (and takes ownership of) a condition; a condition with the id
    // of a registered one replaces it. Registering the same object again
    // changes nothing.
    void addTrigger(TriggerConfig* config);
    void removeTrigger(const QString& id);
    TriggerConfig* getTrigger(const QString& id) const;
    QList<TriggerConfig*> allTriggers() const;
    void clearTriggers();
    void setTriggerEnabled(const QString& id, bool enabled);
    // Whether the target fires only when every enabled condition holds (a
    // trigger group with the logic AND); by default any one suffices.
    void setAllConditionsMustHold(bool all) { m_allMustHold = all; }
    bool allConditionsMustHold() const { return m_allMustHold; }
    bool isTriggerEnabled(const QString& id) const { return m_enabled.value(id, false); }
    void resetAllTriggers();
    void setFormulaEngine(FormulaEngine* engine);
    FormulaEngine* formulaEngine() const { return m_formulaEngine; }

    void startMonitoring(int intervalMs);
    void stopMonitoring();
    bool isMonitoring() const { return m_timer->isActive(); }

    double getVariableValue(const QString& name) const;
    bool evaluateTrigger(TriggerConfig* config, const QMap<QString, double>& values) const;
    void recordTrigger(TriggerConfig* config, double value, double threshold);
    void manualTrigger(const QString& id);
    QList<TriggerRecord> getTriggerHistory(int count) const;
    void clearTriggerHistory();
    int getTriggerCount(const QString& id) const { return m_counts.value(id, 0); }
    QDateTime getLastTriggerTime(const QString& id) const { return m_lastTimes.value(id); }

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);

    // Packs the enabled conditions (ascending id order) into the target's
    // trigger record. False, with the reason in `error`, when a condition
    // cannot be placed on the target: its variable has no address, an
    // unusable size or an unknown type, its threshold expression cannot be
    // evaluated, or the set exceeds the record.
    bool buildSlaveConfig(XcpMasterTrig_Config_t& record, QString* error = nullptr) const;
    // Sends the record; true only when the target accepted it.
    bool sendConfigToSlave();
    bool enableSlaveTrigger();
    bool disableSlaveTrigger();
    // Why the last send, enable or disable failed.
    QString lastError() const { return m_lastError; }

    // The target's comparison code of an operator, and the size of a C type text.
    static quint8 targetOpcode(TriggerOperator op);
    static int sizeOfTypeText(const QString& typeText);

signals:
    void triggerActivated(const QString& triggerId, const QString& triggerName, double variableValue,
                          double thresholdValue);
    void triggerStateChanged(const QString& triggerId, bool isActive);
    void monitoringStarted();
    void monitoringStopped();
    void triggerAdded(const QString& triggerId);
    void triggerRemoved(const QString& triggerId);
    void errorOccurred(const QString& errorMessage);

public slots:
    void onEvaluateTriggers();
    void onBatchDataReceived(const DataPacket& packet);

private:
    TriggerManager();
    ~TriggerManager() override;

    bool resolveTargetVariable(const TriggerConfig& condition, TriggerTargetVariable& out, QString& problem) const;
    bool conditionThreshold(const TriggerConfig& condition, double& threshold, QString& problem) const;
    bool failWith(const QString& message);
    bool switchSlaveTrigger(bool enable);
    // The evaluation list below is made again before the next evaluation.
    void conditionsChanged() { m_evaluationStale = true; }
    void rebuildEvaluation();
    bool evaluateEntry(int index, TriggerConfig* condition);

    QMap<QString, QPointer<TriggerConfig>> m_triggers;
    QMap<QString, bool> m_enabled;
    QMap<QString, bool> m_active;
    QTimer* m_timer;
    QPointer<FormulaEngine> m_formulaEngine;
    QList<TriggerRecord> m_history;
    QMap<QString, int> m_counts;
    QMap<QString, QDateTime> m_lastTimes;
    QString m_projectName;
    QMap<QString, double> m_values;
    // Each evaluation tick and each packet reads these instead of looking
    // every condition and every point up by name again: a packet carries the
    // same variables in the same order every cycle. Entries of m_values are
    // never removed, so an iterator to one stays valid.
    struct ValueRoute {
        QString name;
        QMap<QString, double>::iterator value;
    };
    QVector<ValueRoute> m_valueRoutes; // by position in the packet
    struct ConditionEntry {
        QPointer<TriggerConfig> condition;
        QString id;
        bool enabled = false;
        bool active = false;
        QString variable;                                // the name `value` was found for
        QMap<QString, double>::const_iterator value;    // m_values.constEnd() while not seen
    };
    QVector<ConditionEntry> m_evaluation; // in id order, as m_triggers
    bool m_evaluationStale = true;
    ProjectVariableLookup m_projectLookup;
    bool m_allMustHold = false;
    QString m_lastError;

    static TriggerManager* s_instance;
};
