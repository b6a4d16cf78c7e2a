/*
 * Keeps the latest value of each variable from incoming batch data, evaluates the registered
 * conditions on a timer and reports changes of their state by signals and a history. Data arrival
 * only stores values, so a peak that comes and goes between two ticks is not noticed. m_triggers,
 * m_enabled and m_active, all keyed by trigger id, hold the true state; m_evaluation is a flat
 * copy for the tick. Code that changes those maps calls conditionsChanged(), and a tick that finds
 * the copy stale rebuilds it first.
 */
#include "acquisition/TriggerManager.h"

#include "JsonRead.h"

#include "data/DataService.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace jsonread;

TriggerManager* TriggerManager::s_instance = nullptr;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
QString num6(double v) { return QString::number(v, 'g', 6); }
} // namespace

// The first call creates the object, and its timer belongs to the thread that made that call;
// ticks need an event loop there. There is no lock around the creation.
TriggerManager* TriggerManager::instance()
{
    if (!s_instance) s_instance = new TriggerManager();
    return s_instance;
}

// Deletes the registered conditions too, so pointers obtained from getTrigger become invalid. A
// later instance() starts with an empty registry.
void TriggerManager::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

TriggerManager::TriggerManager() : m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &TriggerManager::onEvaluateTriggers);
    // The project filter sits in onBatchDataReceived, so setProjectName needs no new subscription.
    // The slot is found by its text at run time; renaming it or changing its parameter must be
    // repeated here.
    DataService::instance()->subscribeBatchData(QString(), this, SLOT(onBatchDataReceived(DataPacket)));
    Logger::logDebug("[TriggerManager] Created");
}

TriggerManager::~TriggerManager()
{
    // The timer stops before the conditions are deleted. monitoringStopped is emitted even from
    // here, while the members are still alive.
    stopMonitoring();
    clearTriggers();
}

void TriggerManager::setProjectName(const QString& name)
{
    m_projectName = name;
    Logger::logDebug(QStringLiteral("[TriggerManager] Project name set to: %1").arg(name));
}

// ---- registry ------------------------------------------------------------------------------------

void TriggerManager::addTrigger(TriggerConfig* config)
{
    if (!config) return;
    const QString id = config->id();
    const auto existing = m_triggers.constFind(id);
    if (existing != m_triggers.constEnd() && existing.value() == config) {
        // Replacing an object by itself would delete what the caller goes on using.
        Logger::logDebug(QStringLiteral("[TriggerManager] Trigger %1 is already registered").arg(id));
        return;
    }
    if (existing != m_triggers.constEnd()) {
        Logger::logWarning(QStringLiteral("[TriggerManager] Trigger with id %1 already exists, removing old one").arg(id));
        // This deletes the old condition and leaves `existing` invalid, so the iterator must not
        // be used from here on.
        removeTrigger(id);
    }
    // From here the manager owns the condition and deletes it on removal; the caller must not
    // delete it as well.
    config->setParent(this);
    m_triggers.insert(id, config);
    // A condition starts enabled and inactive, even when it replaces one that was disabled or
    // active.
    m_enabled.insert(id, true);
    m_active.insert(id, false);
    conditionsChanged();
    // Without an engine in the manager, the condition keeps whatever engine it already has.
    if (m_formulaEngine) config->setFormulaEngine(m_formulaEngine);
    Logger::logDebug(QStringLiteral("[TriggerManager] Added trigger: %1 (%2)").arg(config->name(), id));
    emit triggerAdded(id);
}

void TriggerManager::removeTrigger(const QString& id)
{
    const auto it = m_triggers.find(id);
    if (it == m_triggers.end()) return;
    TriggerConfig* config = it.value();
    // The entry leaves all three maps before the object is deleted and the signal sent, so a
    // receiver of triggerRemoved no longer finds the id. Its history records remain.
    m_triggers.erase(it);
    m_enabled.remove(id);
    m_active.remove(id);
    conditionsChanged();
    delete config;
    Logger::logInfo(QStringLiteral("[TriggerManager] Removed trigger: %1").arg(id));
    emit triggerRemoved(id);
}

TriggerConfig* TriggerManager::getTrigger(const QString& id) const { return m_triggers.value(id); }

QList<TriggerConfig*> TriggerManager::allTriggers() const
{
    QList<TriggerConfig*> list;
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (t) list.append(t.data());
    }
    return list;
}

void TriggerManager::clearTriggers()
{
    // The pointers are set aside and the maps emptied first, so code that reacts to a deletion
    // sees an empty registry. No triggerRemoved is sent for the single conditions.
    const QList<QPointer<TriggerConfig>> doomed = m_triggers.values();
    m_triggers.clear();
    m_enabled.clear();
    m_active.clear();
    conditionsChanged();
    for (const QPointer<TriggerConfig>& t : doomed) delete t.data();
    Logger::logInfo("[TriggerManager] All triggers cleared");
}

void TriggerManager::setTriggerEnabled(const QString& id, bool enabled)
{
    if (!m_triggers.contains(id)) return;
    m_enabled.insert(id, enabled);
    // Disabling clears the active state without a signal. If the condition still holds when it is
    // enabled again, the next tick reports a new activation.
    if (!enabled) m_active.insert(id, false);
    conditionsChanged();
    Logger::logDebug(QStringLiteral("[TriggerManager] Trigger %1 %2").arg(id, enabled ? "enabled" : "disabled"));
}

void TriggerManager::resetAllTriggers()
{
    // No state signal is sent. A condition that still holds goes from inactive to active at the
    // next tick and is recorded once more.
    for (auto it = m_active.begin(); it != m_active.end(); ++it) it.value() = false;
    conditionsChanged();
    Logger::logInfo("[TriggerManager] All trigger states reset");
}

void TriggerManager::setFormulaEngine(FormulaEngine* engine)
{
    // The engine is remembered so that conditions added later receive it too.
    m_formulaEngine = engine;
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (t) t->setFormulaEngine(engine);
    }
    Logger::logDebug("[TriggerManager] FormulaEngine set");
}

// ---- monitoring ----------------------------------------------------------------------------------

void TriggerManager::startMonitoring(int intervalMs)
{
    m_timer->stop();
    // With an interval of 0, Qt fires the timer whenever the event loop has no other events to
    // process.
    m_timer->start(intervalMs);
    Logger::logInfo(QStringLiteral("[TriggerManager] Monitoring started with interval %1ms").arg(intervalMs));
    emit monitoringStarted();
}

void TriggerManager::stopMonitoring()
{
    m_timer->stop();
    Logger::logInfo("[TriggerManager] Monitoring stopped");
    emit monitoringStopped();
}

// NaN marks a variable for which no value has arrived yet.
double TriggerManager::getVariableValue(const QString& name) const { return m_values.value(name, NaN); }

bool TriggerManager::evaluateTrigger(TriggerConfig* config, const QMap<QString, double>& values) const
{
    if (!config || config->variableName().isEmpty()) return false;
    const auto it = values.constFind(config->variableName());
    if (it == values.constEnd()) return false;
    return config->evaluate(it.value());
}

void TriggerManager::onBatchDataReceived(const DataPacket& packet)
{
    if (!m_projectName.isEmpty() && packet.projectName != m_projectName) return;
    // The routes remember, for each position in a packet, the name seen there and its entry in
    // m_values. Packets that repeat the same names in the same order then need no map lookup. The
    // list only grows, so shorter packets keep the later routes.
    if (m_valueRoutes.size() < packet.points.size()) m_valueRoutes.resize(packet.points.size());
    for (int i = 0; i < packet.points.size(); ++i) {
        const DataPoint& point = packet.points[i];
        ValueRoute& route = m_valueRoutes[i];
        // A fresh route has a null name and no usable iterator. The null test is needed because Qt
        // treats a null and an empty string as equal, so an unnamed point would otherwise write
        // through that iterator.
        if (route.name.isNull() || route.name != point.name) {
            route.name = point.name;
            // The stored iterator stays valid while entries are only added. Removing entries from
            // m_values, or keeping a shared copy of it, would break the direct write below.
            route.value = m_values.insert(point.name, point.value);
        } else {
            *route.value = point.value;
        }
    }
}

void TriggerManager::rebuildEvaluation()
{
    m_evaluation.clear();
    m_evaluation.reserve(m_triggers.size());
    for (auto it = m_triggers.constBegin(); it != m_triggers.constEnd(); ++it) {
        ConditionEntry entry;
        entry.condition = it.value();
        entry.id = it.key();
        entry.enabled = m_enabled.value(it.key(), false);
        entry.active = m_active.value(it.key(), false);
        // constEnd() means that the variable has not been looked up yet; evaluateEntry resolves it
        // on first use.
        entry.value = m_values.constEnd();
        m_evaluation.append(entry);
    }
    m_evaluationStale = false;
}

// As evaluateTrigger with m_values, the variable's entry kept from the last tick.
bool TriggerManager::evaluateEntry(int index, TriggerConfig* condition)
{
    const QString& variable = condition->variableName();
    if (variable.isEmpty()) return false;
    ConditionEntry& entry = m_evaluation[index];
    // The lookup is repeated when the condition was given another variable. It is also repeated at
    // each tick until a first value arrives, since a failed search leaves constEnd() in place.
    if (entry.value == m_values.constEnd() || entry.variable != variable) {
        entry.variable = variable;
        entry.value = m_values.constFind(variable);
        if (entry.value == m_values.constEnd()) return false;
    }
    return condition->evaluate(entry.value.value());
}

void TriggerManager::onEvaluateTriggers()
{
    if (m_triggers.isEmpty()) return;
    if (m_evaluationStale) rebuildEvaluation();
    // A condition may be removed, disabled or added by a receiver of the
    // signals below: the walk goes on over the list as it was, and once the
    // conditions have changed it reads their state by id again.
    const int count = m_evaluation.size();
    // A receiver that runs its own event loop can let another tick rebuild the list, so the size
    // is checked again at each step; `count` keeps added entries out of this walk.
    for (int i = 0; i < count && i < m_evaluation.size(); ++i) {
        const QPointer<TriggerConfig> condition = m_evaluation[i].condition;
        if (!condition) continue;
        // The id is copied because a rebuild during a signal would invalidate a reference into the
        // list.
        const QString id = m_evaluation[i].id;
        const bool stale = m_evaluationStale;
        if (stale ? !m_enabled.value(id, false) : !m_evaluation[i].enabled) continue;
        const bool previous = stale ? m_active.value(id, false) : m_evaluation[i].active;
        const bool current = stale ? evaluateTrigger(condition, m_values) : evaluateEntry(i, condition);
        // Only changes go further: results of false, true, true, false after an inactive start
        // give one activation, at the second tick, and one state change back, at the fourth.
        if (current == previous) continue;
        // The map is updated in both cases, since it feeds the next rebuild; the list entry only
        // while it still describes the same condition.
        m_active.insert(id, current);
        if (!stale) m_evaluation[i].active = current;
        emit triggerStateChanged(id, current);
        // A receiver of triggerStateChanged may have deleted the condition, in which case the
        // guarded pointer is null now. A change to inactive is signalled but not recorded.
        if (!current || !condition) continue;
        const double value = getVariableValue(condition->variableName());
        const double threshold = condition->calculateThreshold();
        recordTrigger(condition, value, threshold);
        Logger::logInfo(QStringLiteral("[TriggerManager] Trigger activated: %1 (value=%2, threshold=%3)")
                            .arg(condition->name(), num6(value), num6(threshold)));
        emit triggerActivated(id, condition->name(), value, threshold);
    }
}

// ---- history ---------------------------------------------------------------------------------------

void TriggerManager::recordTrigger(TriggerConfig* config, double value, double threshold)
{
    if (!config) return;
    TriggerRecord record;
    // The record copies id and names, so it stays readable after the condition is removed.
    record.triggerId = config->id();
    record.triggerName = config->name();
    record.timestamp = QDateTime::currentDateTime();
    record.variableValue = value;
    record.thresholdValue = threshold;
    record.variableName = config->variableName();
    m_history.append(record);
    // Drops the oldest record once the limit is passed. m_counts is not reduced, so a count can
    // exceed the number of records still held.
    if (m_history.size() > MAX_HISTORY) m_history.removeFirst();
    m_counts[record.triggerId] += 1;
    m_lastTimes.insert(record.triggerId, record.timestamp);
}

// Records and reports an activation without testing the condition or whether it is enabled.
// m_active stays as it was, so the next tick is not affected. The value is NaN if none has
// arrived.
void TriggerManager::manualTrigger(const QString& id)
{
    TriggerConfig* config = m_triggers.value(id);
    if (!config) {
        Logger::logWarning(QStringLiteral("[TriggerManager] Manual trigger failed: trigger %1 not found").arg(id));
        return;
    }
    const double value = getVariableValue(config->variableName());
    const double threshold = config->calculateThreshold();
    recordTrigger(config, value, threshold);
    Logger::logInfo(QStringLiteral("[TriggerManager] Manual trigger activated: %1").arg(config->name()));
    emit triggerActivated(id, config->name(), value, threshold);
}

QList<TriggerRecord> TriggerManager::getTriggerHistory(int count) const
{
    // Records run from oldest to newest, so the tail is the latest: with 10 records and a count of
    // 3, mid(7) returns the last three. Zero gives an empty list, a negative count the whole
    // history.
    if (count >= 0 && count < m_history.size()) return m_history.mid(m_history.size() - count);
    return m_history;
}

void TriggerManager::clearTriggerHistory()
{
    m_history.clear();
    m_counts.clear();
    m_lastTimes.clear();
    Logger::logInfo("[TriggerManager] Trigger history cleared");
}

// ---- JSON ----------------------------------------------------------------------------------------------

QJsonObject TriggerManager::toJson() const
{
    QJsonArray triggers;
    for (auto it = m_triggers.constBegin(); it != m_triggers.constEnd(); ++it) {
        if (!it.value()) continue;
        QJsonObject json = it.value()->toJson();
        // The enabled flag lives in the manager and not in the condition, so it is added to the
        // condition's own object. The active state is not saved.
        json.insert("enabled", m_enabled.value(it.key(), true));
        triggers.append(json);
    }
    return QJsonObject{{"triggers", triggers}, {"projectName", m_projectName}};
}

bool TriggerManager::fromJson(const QJsonObject& json)
{
    // The registry is emptied before anything is read, so loading replaces the conditions and even
    // an empty object clears them.
    clearTriggers();
    m_projectName = text(json, "projectName");
    for (const QJsonValue& element : array(json, "triggers")) {
        const QJsonObject object = element.toObject();
        // Without an id in the file the condition keeps its generated one. If two elements share
        // an id, addTrigger lets the later one replace the earlier.
        auto* config = new TriggerConfig(this);
        if (!config->fromJson(object)) {
            delete config;
            continue;
        }
        const bool enabled = flag(object, "enabled", true);
        addTrigger(config);
        // Must follow addTrigger, which registers the condition as enabled; before that, the id is
        // unknown and the call would do nothing.
        setTriggerEnabled(config->id(), enabled);
    }
    Logger::logInfo(QStringLiteral("[TriggerManager] Loaded %1 triggers from JSON").arg(m_triggers.size()));
    return true;
}
