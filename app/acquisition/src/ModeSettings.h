/*
 * Function templates that write, read and reset the settings of four acquisition modes (watch,
 * scope, recorder and power-on), plus two helpers that copy recording settings and join JSON
 * objects. They ask for no common base class: a type fits when it has the fields a template names,
 * and a missing one is a compile error. Scalars are read through jsonread, so an absent or
 * unusable value becomes a default. Those defaults stand a second time in the matching reset
 * function, and the two places have to be changed together. Lists are replaced as a whole, not
 * added to.
 */
#pragma once
// The settings that a mode's per-mode configuration and its named instances
// share, under the same field names and JSON keys: written, read and reset
// once for both.

#include "JsonRead.h"
#include "RecorderSettings.h"

#include "acquisition/AcquisitionConfig.h"

#include <QJsonObject>

namespace modesettings {

// The longest refresh periods a file may name; a period is at least 1 ms.
constexpr qint32 MAX_WATCH_PERIOD_MS = 60000;
// Scope traces have a tighter limit than watch tables: 5000 is accepted as a watch period but
// falls back to 10 for a scope.
constexpr qint32 MAX_SCOPE_PERIOD_MS = 1000;

template <typename C>
QJsonObject watchToJson(const C& c)
{
    return QJsonObject{{"refreshRate", c.refreshRate},
                       {"variableIndependentRefresh", c.variableIndependentRefresh},
                       {"writeEnabled", c.writeEnabled},
                       {"writeMode", c.writeMode},
                       {"variables", variablesToJson(c.variables)}};
}

template <typename C>
void watchFromJson(C& c, const QJsonObject& json)
{
    // A value out of range is replaced, not clamped: 0, 60001 and 250.5 each give 100, while 60000
    // is still accepted.
    c.refreshRate = jsonread::int32(json, "refreshRate", 100, 1, MAX_WATCH_PERIOD_MS);
    c.variableIndependentRefresh = jsonread::flag(json, "variableIndependentRefresh", true);
    c.writeEnabled = jsonread::flag(json, "writeEnabled", false);
    // No range is passed, so any whole number that fits 32 bits is kept as it is.
    c.writeMode = jsonread::int32(json, "writeMode", 0);
    // A missing or mistyped key yields an empty array, and the assignment drops the variables held
    // before.
    c.variables = variablesFromJson<WatchVariable>(jsonread::array(json, "variables"));
}

template <typename C>
void watchReset(C& c)
{
    c.refreshRate = 100;
    c.variableIndependentRefresh = true;
    c.writeEnabled = false;
    c.writeMode = 0;
    c.variables.clear();
}

template <typename C>
QJsonObject scopeToJson(const C& c)
{
    return QJsonObject{{"refreshRate", c.refreshRate},
                       {"synchronousRefresh", c.synchronousRefresh},
                       {"variables", variablesToJson(c.variables)}};
}

template <typename C>
void scopeFromJson(C& c, const QJsonObject& json)
{
    // The default of 10 must agree with scopeReset; otherwise a file without the key and a reset
    // would give different periods.
    c.refreshRate = jsonread::int32(json, "refreshRate", 10, 1, MAX_SCOPE_PERIOD_MS);
    c.synchronousRefresh = jsonread::flag(json, "synchronousRefresh", true);
    c.variables = variablesFromJson<ScopeVariable>(jsonread::array(json, "variables"));
}

template <typename C>
void scopeReset(C& c)
{
    c.refreshRate = 10;
    c.synchronousRefresh = true;
    c.variables.clear();
}

// The key names must match those in recorderFromJson. triggerConfigId is neither written here nor
// read there, so a caller that stores it has to handle that key itself.
template <typename C>
QJsonObject recorderToJson(const C& c)
{
    return QJsonObject{{"sampleInterval", c.sampleInterval},
                       {"bufferDuration", c.bufferDuration},
                       {"triggerMode", c.triggerMode},
                       {"preTriggerDuration", c.preTriggerDuration},
                       {"postTriggerDuration", c.postTriggerDuration},
                       {"triggerCount", c.triggerCount},
                       {"variables", variablesToJson(c.variables)},
                       {"triggerConfigs", triggerListToJson(c.triggerConfigs)}};
}

template <typename C>
void recorderFromJson(C& c, const QJsonObject& json, const char* owner)
{
    // The interval has its own reader because its range check names the owner in the warning,
    // which the jsonread helpers cannot do.
    c.sampleInterval = readRecorderSampleInterval(json, owner);
    c.bufferDuration = jsonread::int32(json, "bufferDuration", 100);
    c.triggerMode = jsonread::int32(json, "triggerMode", 0);
    c.preTriggerDuration = jsonread::int32(json, "preTriggerDuration", 50);
    c.postTriggerDuration = jsonread::int32(json, "postTriggerDuration", 50);
    c.triggerCount = jsonread::int32(json, "triggerCount", 0);
    c.variables = variablesFromJson<RecorderVariable>(jsonread::array(json, "variables"));
    // The list is passed in to be refilled rather than assigned like the variables, so the helper
    // also has the old entries at hand.
    reloadTriggerList(c.triggerConfigs, jsonread::array(json, "triggerConfigs"));
}

template <typename C>
void recorderReset(C& c)
{
    c.sampleInterval = RecorderConfig::DEFAULT_SAMPLE_INTERVAL_US;
    c.bufferDuration = 100;
    c.triggerMode = 0;
    c.preTriggerDuration = 50;
    c.postTriggerDuration = 50;
    c.triggerCount = 0;
    c.triggerConfigId.clear();
    c.variables.clear();
    // The trigger list goes through its own helper where the variables need only clear(); this
    // mirrors the reload in recorderFromJson.
    deleteTriggerList(c.triggerConfigs);
}

// The variables, the six recording settings and the trigger choice that
// the acquisition side reads.
template <typename Target, typename Source>
void copyRecording(Target& target, const Source& source)
{
    // Only the id of the chosen trigger crosses over. The source's triggerConfigs list is not
    // copied, so the target has to find the trigger by triggerConfigId.
    target.variables = source.variables;
    target.sampleInterval = source.sampleInterval;
    target.bufferDuration = source.bufferDuration;
    target.triggerMode = source.triggerMode;
    target.preTriggerDuration = source.preTriggerDuration;
    target.postTriggerDuration = source.postTriggerDuration;
    target.triggerCount = source.triggerCount;
    target.triggerConfigId = source.triggerConfigId;
}

template <typename C>
QJsonObject poweronToJson(const C& c)
{
    return QJsonObject{{"durationMs", int(c.durationMs)},
                       {"samplePeriodUs", int(c.samplePeriodUs)},
                       {"storageMode", int(c.storageMode)},
                       {"usePreRec", c.usePreRec},
                       {"variables", variablesToJson(c.variables)}};
}

template <typename C>
void poweronFromJson(C& c, const QJsonObject& json)
{
    // The narrow fields keep the low bits of the number read.
    c.durationMs = quint16(jsonread::int32(json, "durationMs", 200));
    // The cast works modulo 65536: 500 stays 500, while 70000 would become 4464. The default is
    // applied before the cast.
    c.samplePeriodUs = quint16(jsonread::int32(json, "samplePeriodUs", 500));
    c.storageMode = quint8(jsonread::int32(json, "storageMode", 0));
    c.usePreRec = jsonread::flag(json, "usePreRec", false);
    c.variables = variablesFromJson<PoweronRecorderVariable>(jsonread::array(json, "variables"));
}

template <typename C>
void poweronReset(C& c)
{
    c.durationMs = 200;
    c.samplePeriodUs = 500;
    c.storageMode = 0;
    c.usePreRec = false;
    c.variables.clear();
}

// On a key found in both, the value from `more` wins: {a:1} merged with {a:2, b:3} gives {a:2,
// b:3}. The base is taken by value, so the caller's object stays as it was.
inline QJsonObject merged(QJsonObject base, const QJsonObject& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it) base.insert(it.key(), it.value());
    return base;
}

} // namespace modesettings
