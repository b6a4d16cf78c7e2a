/*
 * Keeps the per-mode acquisition settings and the named templates, and moves them to and from
 * JSON. Fields shared with the configuration instances are handled by modesettings, so the methods
 * here add only what differs. Variable lists pass between modes through one conversion helper, and
 * trigger lists own their objects through free functions that the instances call too. Recorder
 * intervals are judged in one place, before a buffer size is computed from them.
 */
#include "acquisition/AcquisitionConfig.h"

#include "JsonRead.h"
#include "ModeSettings.h"
#include "RecorderSettings.h"

#include "acquisition/TriggerConfig.h"
#include "foundation/Logger.h"

#include <limits>
#include <type_traits>

using namespace jsonread;

namespace {

// The variables of `other` as records of type T: converted (common fields
// copied, T's own fields at their defaults), or copied unchanged when
// `keepSameMode` and `other` is of T's own mode. The power-on recorder's
// variables and the others' never mix.
template <typename T, typename Source>
QList<T> convertAll(const AcquisitionConfig* other)
{
    QList<T> result;
    if (const auto* source = qobject_cast<const Source*>(other)) {
        for (const auto& v : source->variables) result.append(convertVariable<T>(v));
    }
    return result;
}

// The variables of `other` as records of type T: copied unchanged when
// `keepSameMode` and `other` is of T's own mode, otherwise converted (common
// fields copied, T's own fields at their defaults). The power-on recorder's
// variables and the others' never mix.
template <typename T, typename Own>
QList<T> convertedVariables(const AcquisitionConfig* other, bool keepSameMode)
{
    if (keepSameMode) {
        if (const auto* same = qobject_cast<const Own*>(other)) return same->variables;
    }
    // Example: a recorder target given a scope source gets the scope variables converted, while a
    // power-on target given the same source gets an empty list. The callers assign the result, so
    // such a mix empties the target's list instead of leaving it as it was.
    const bool ownIsPoweron = std::is_same_v<Own, PoweronRecorderConfig>;
    switch (other->mode()) {
    case AcquisitionMode::Watch: return ownIsPoweron ? QList<T>() : convertAll<T, WatchConfig>(other);
    case AcquisitionMode::Scope: return ownIsPoweron ? QList<T>() : convertAll<T, ScopeConfig>(other);
    case AcquisitionMode::Recorder: return ownIsPoweron ? QList<T>() : convertAll<T, RecorderConfig>(other);
    case AcquisitionMode::PoweronRecorder:
        return ownIsPoweron ? convertAll<T, PoweronRecorderConfig>(other) : QList<T>();
    }
    return QList<T>();
}

} // namespace

// ---- triggers of a recorder configuration ----------------------------------------

void deleteTriggerList(QList<TriggerConfig*>& list)
{
    // qDeleteAll() frees the objects but leaves their addresses in the list, so clear() must
    // follow before the list is read again.
    qDeleteAll(list);
    list.clear();
}

// Replaces the whole list: the old triggers are freed first, so pointers taken from it earlier are
// dead afterwards. An element that TriggerConfig::fromJson() refuses is dropped, so the list can
// end up shorter than the array.
void reloadTriggerList(QList<TriggerConfig*>& list, const QJsonArray& array)
{
    deleteTriggerList(list);
    for (const QJsonValue& element : array) {
        // Created without a parent, so the list is its owner and deleteTriggerList() has to free
        // it.
        auto* trigger = new TriggerConfig(nullptr);
        if (trigger->fromJson(element.toObject())) list.append(trigger);
        else delete trigger;
    }
}

QJsonArray triggerListToJson(const QList<TriggerConfig*>& list)
{
    QJsonArray array;
    for (const TriggerConfig* t : list) {
        if (t) array.append(t->toJson());
    }
    return array;
}

// ---- WatchConfig --------------------------------------------------------------------

QJsonObject WatchConfig::toJson() const { return modesettings::watchToJson(*this); }

bool WatchConfig::fromJson(const QJsonObject& json)
{
    modesettings::watchFromJson(*this, json);
    return true;
}

void WatchConfig::clear() { modesettings::watchReset(*this); }

// Passing false sends the records through the conversion even if the source is a watch
// configuration too, so the watch-specific fields start from their defaults instead of being
// carried over. A null source leaves the list as it is.
void WatchConfig::copyVariablesFrom(const AcquisitionConfig* other)
{
    if (other) variables = convertedVariables<WatchVariable, WatchConfig>(other, false);
}

// Marks a value for writing on the variable with this key; an unknown key is ignored. A second
// call for the same key overwrites the first value, so the latest one is what stays pending.
void WatchConfig::setPendingWrite(const QString& key, const QString& value)
{
    WatchVariable* v = findVariable(key);
    if (!v) return;
    v->writeValue = value;
    v->pendingWrite = true;
}

void WatchConfig::clearPendingWrites()
{
    for (WatchVariable& v : variables) {
        v.pendingWrite = false;
        v.writeValue.clear();
    }
}

// Returns copies in list order. The marks stay set, so the same variables come back until
// clearPendingWrites() runs.
QList<WatchVariable> WatchConfig::getPendingWriteVariables() const
{
    QList<WatchVariable> pending;
    for (const WatchVariable& v : variables) {
        if (v.pendingWrite) pending.append(v);
    }
    return pending;
}

// Adds 50 for each full ten variables to a base of 100, capped at 1000: 9 variables give 100, 25
// give 200, and from 180 on the result stays 1000. The integer division makes the steps.
int WatchConfig::calculateDynamicRefreshRate() const { return qMin(100 + 50 * (variableCount() / 10), 1000); }

// ---- ScopeConfig --------------------------------------------------------------------

QJsonObject ScopeConfig::toJson() const
{
    QJsonObject json = modesettings::scopeToJson(*this);
    json.insert("maxVariableCount", maxVariableCount);
    return json;
}

bool ScopeConfig::fromJson(const QJsonObject& json)
{
    modesettings::scopeFromJson(*this, json);
    maxVariableCount = int32(json, "maxVariableCount", 32);
    return true;
}

void ScopeConfig::clear()
{
    modesettings::scopeReset(*this);
    maxVariableCount = 32;
}

void ScopeConfig::copyVariablesFrom(const AcquisitionConfig* other)
{
    if (other) variables = convertedVariables<ScopeVariable, ScopeConfig>(other, true);
}

// A full list makes this return without any notice, so a caller that needs to know whether the
// variable went in has to look it up afterwards.
void ScopeConfig::addVariable(const ScopeVariable& variable)
{
    if (variableCount() >= calculateMaxVariableCount()) return;
    WithVariables::addVariable(variable);
}

// Shorter periods allow fewer variables. A bound belongs to the lower step: 10 ms gives 32, 11 ms
// gives 64. ScopeConfigInstance uses the same table, so both kinds share one limit.
int ScopeConfig::maxVariableCountForRefreshRate(int refreshRateMs)
{
    if (refreshRateMs <= 5) return 16;
    if (refreshRateMs <= 10) return 32;
    if (refreshRateMs <= 20) return 64;
    if (refreshRateMs <= 50) return 128;
    return 256;
}

int ScopeConfig::calculateMaxVariableCount() const { return maxVariableCountForRefreshRate(refreshRate); }

// ---- RecorderConfig -----------------------------------------------------------------

RecorderConfig::~RecorderConfig() { deleteTriggerList(triggerConfigs); }

QJsonObject RecorderConfig::toJson() const
{
    QJsonObject json = modesettings::recorderToJson(*this);
    if (!triggerConfigId.isEmpty()) json.insert("triggerConfigId", triggerConfigId);
    return json;
}

qint32 readRecorderSampleInterval(const QJsonObject& json, const char* owner)
{
    // A stored interval the recorder cannot use falls back to the default,
    // with a warning, so that no later computation divides by it.
    const qint32 interval = int32(json, "sampleInterval", RecorderConfig::DEFAULT_SAMPLE_INTERVAL_US);
    QString error;
    if (RecorderConfig::checkSampleInterval(interval, &error)) return interval;
    Logger::logWarning(QStringLiteral("[%1] %2, using %3 us")
                           .arg(QLatin1String(owner), error)
                           .arg(RecorderConfig::DEFAULT_SAMPLE_INTERVAL_US));
    return RecorderConfig::DEFAULT_SAMPLE_INTERVAL_US;
}

bool RecorderConfig::fromJson(const QJsonObject& json)
{
    modesettings::recorderFromJson(*this, json, "RecorderConfig");
    triggerConfigId = text(json, "triggerConfigId");
    return true;
}

void RecorderConfig::clear() { modesettings::recorderReset(*this); }

void RecorderConfig::copyVariablesFrom(const AcquisitionConfig* other)
{
    if (other) variables = convertedVariables<RecorderVariable, RecorderConfig>(other, true);
}

bool RecorderConfig::checkSampleInterval(qint32 intervalUs, QString* error)
{
    if (intervalUs >= MIN_SAMPLE_INTERVAL_US && intervalUs <= MAX_SAMPLE_INTERVAL_US) return true;
    if (error)
        *error = QStringLiteral("采样间隔 %1 微秒超出范围（%2 到 %3 微秒）")
                     .arg(intervalUs)
                     .arg(MIN_SAMPLE_INTERVAL_US)
                     .arg(MAX_SAMPLE_INTERVAL_US);
    return false;
}

// Returns the bytes needed for `count` variables at four bytes per sample, or -1 with the reason
// in `error` if that is not null. An interval of 50 us, 100 ms and 10 variables give 20000 * 0.1 *
// 10 * 4 = 80000. No variables or a zero duration give 0, which is not an error, so callers should
// test for a negative result.
int RecorderConfig::bufferSize(qint32 sampleIntervalUs, qint32 bufferDurationMs, int count, QString* error)
{
    if (!checkSampleInterval(sampleIntervalUs, error)) return -1;
    if (bufferDurationMs < 0) {
        if (error) *error = QStringLiteral("缓冲时长 %1 毫秒无效").arg(bufferDurationMs);
        return -1;
    }
    // Computed in double because the product can exceed an int before it is tested: 50 us over one
    // hour with 10 variables would be 2,880,000,000 bytes, which the next check refuses. The
    // interval check must come first, as this line divides by the interval.
    const double bytes = (1000000.0 / sampleIntervalUs) * (bufferDurationMs / 1000.0) * count * 4;
    if (bytes >= double(std::numeric_limits<int>::max())) {
        if (error) *error = QStringLiteral("记录缓冲区过大（%1 字节）").arg(bytes, 0, 'f', 0);
        return -1;
    }
    return int(bytes);
}

int RecorderConfig::calculateBufferSize(QString* error) const
{
    return bufferSize(sampleInterval, bufferDuration, variableCount(), error);
}

QJsonArray RecorderConfig::triggersToJson() const { return triggerListToJson(triggerConfigs); }

void RecorderConfig::triggersFromJson(const QJsonArray& array) { reloadTriggerList(triggerConfigs, array); }

void RecorderConfig::clearTriggerConfigs() { deleteTriggerList(triggerConfigs); }

// ---- PoweronRecorderConfig ------------------------------------------------------------

QJsonObject PoweronRecorderConfig::toJson() const { return modesettings::poweronToJson(*this); }

bool PoweronRecorderConfig::fromJson(const QJsonObject& json)
{
    modesettings::poweronFromJson(*this, json);
    return true;
}

void PoweronRecorderConfig::clear() { modesettings::poweronReset(*this); }

void PoweronRecorderConfig::copyVariablesFrom(const AcquisitionConfig* other)
{
    if (other) variables = convertedVariables<PoweronRecorderVariable, PoweronRecorderConfig>(other, true);
}

// ---- ConfigTemplate ----------------------------------------------------------------------

QJsonObject ConfigTemplate::toJson() const
{
    return QJsonObject{{"name", name},
                       {"mode", qint32(mode)},
                       {"variableNames", QJsonArray::fromStringList(variableNames)},
                       {"configData", configData}};
}

// Reading cannot fail: an absent mode is read as 0, and a name element that is not a string
// becomes an empty string, so the positions of the other names are kept.
ConfigTemplate ConfigTemplate::fromJson(const QJsonObject& json)
{
    ConfigTemplate t;
    t.name = text(json, "name");
    t.mode = AcquisitionMode(int32(json, "mode", 0));
    for (const QJsonValue& v : array(json, "variableNames")) t.variableNames << v.toString();
    t.configData = object(json, "configData");
    return t;
}
