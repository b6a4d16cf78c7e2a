/*
 * Saves, loads and resets the individual configurations of each mode, which the manager keeps in
 * lists. A derived toJson() merges the base fields, the mode's shared settings and its own fields
 * into one flat object, and fromJson() hands that same object to each layer in turn, so key names
 * must differ between the layers. clear() follows the same order of base, shared settings and own
 * fields. A new field therefore needs its place in all three methods.
 */
#include "acquisition/AcquisitionConfigInstance.h"

#include "JsonRead.h"
#include "ModeSettings.h"

#include "acquisition/AcquisitionConfig.h"
#include "acquisition/TriggerConfig.h"

using namespace jsonread;

// ---- member records ------------------------------------------------------------------

QJsonObject ThresholdConfig::toJson() const
{
    return QJsonObject{{"variablePath", variablePath}, {"condition", condition}, {"value", value}, {"action", action}};
}

ThresholdConfig ThresholdConfig::fromJson(const QJsonObject& json)
{
    ThresholdConfig t;
    t.variablePath = text(json, "variablePath");
    t.condition = text(json, "condition");
    t.value = number(json, "value", 0.0);
    t.action = text(json, "action");
    return t;
}

QJsonObject RulerConfig::toJson() const { return QJsonObject{{"x1", x1}, {"x2", x2}, {"y1", y1}, {"y2", y2}}; }

RulerConfig RulerConfig::fromJson(const QJsonObject& json)
{
    RulerConfig r;
    r.x1 = number(json, "x1", 0.0);
    r.x2 = number(json, "x2", 0.0);
    r.y1 = number(json, "y1", 0.0);
    r.y2 = number(json, "y2", 0.0);
    return r;
}

QJsonObject ScopeTriggerConfig::toJson() const
{
    return QJsonObject{{"enabled", enabled}, {"variablePath", variablePath}, {"condition", condition}, {"value", value}};
}

ScopeTriggerConfig ScopeTriggerConfig::fromJson(const QJsonObject& json)
{
    ScopeTriggerConfig t;
    t.enabled = flag(json, "enabled", false);
    t.variablePath = text(json, "variablePath");
    t.condition = text(json, "condition");
    t.value = number(json, "value", 0.0);
    return t;
}

// ---- base -------------------------------------------------------------------------------

AcquisitionConfigInstance::AcquisitionConfigInstance(QObject* parent)
    : QObject(parent), createdAt(QDateTime::currentDateTime()), updatedAt(createdAt)
{
}

QJsonObject AcquisitionConfigInstance::toJson() const
{
    return QJsonObject{
        {"id", id},
        {"name", name},
        {"description", description},
        {"isActive", isActive},
        {"createdAt", isoTime(createdAt)},
        {"updatedAt", isoTime(updatedAt)},
    };
}

// Accepts any object and returns true. The derived classes still test the result, so a refusal
// added here would stop them before their own fields are touched.
bool AcquisitionConfigInstance::fromJson(const QJsonObject& json)
{
    id = text(json, "id");
    name = text(json, "name");
    description = text(json, "description");
    isActive = flag(json, "isActive", false);
    createdAt = parseIsoTime(text(json, "createdAt"));
    updatedAt = parseIsoTime(text(json, "updatedAt"));
    return true;
}

// Resets the describing fields but keeps `id`, so the manager can still find the instance and an
// active id that names it stays valid.
void AcquisitionConfigInstance::clear()
{
    name.clear();
    description.clear();
    isActive = false;
    // One reading of the clock serves both times, so a reset instance, like a newly built one,
    // starts with equal times.
    createdAt = QDateTime::currentDateTime();
    updatedAt = createdAt;
}

using modesettings::merged;

namespace {
// The widest time window a file may name (a day); a window is at least 1 ms.
constexpr qint32 MAX_TIME_WINDOW_MS = 24 * 3600 * 1000;
} // namespace

// ---- Watch ------------------------------------------------------------------------------

QJsonObject WatchConfigInstance::toJson() const
{
    QJsonArray thresholdArray;
    for (const ThresholdConfig& t : thresholds) thresholdArray.append(t.toJson());
    return merged(merged(AcquisitionConfigInstance::toJson(), modesettings::watchToJson(*this)),
                  {{"decimalPlaces", decimalPlaces}, {"thresholds", thresholdArray}});
}

bool WatchConfigInstance::fromJson(const QJsonObject& json)
{
    if (!AcquisitionConfigInstance::fromJson(json)) return false;
    modesettings::watchFromJson(*this, json);
    decimalPlaces = int32(json, "decimalPlaces", 2);
    // Emptied first, since loading into an instance that already has thresholds would otherwise
    // add to them.
    thresholds.clear();
    for (const QJsonValue& v : array(json, "thresholds")) thresholds.append(ThresholdConfig::fromJson(v.toObject()));
    return true;
}

void WatchConfigInstance::clear()
{
    AcquisitionConfigInstance::clear();
    modesettings::watchReset(*this);
    // The same default as in fromJson(), so that a reset instance and one loaded without the key
    // agree.
    decimalPlaces = 2;
    thresholds.clear();
}

// Same formula as WatchConfig::calculateDynamicRefreshRate(), so the two must be changed together:
// 30 variables give 100 + 50 * 3 = 250, and the cap of 1000 is reached at 180.
int WatchConfigInstance::calculateDynamicRefreshRate() const { return qMin(100 + 50 * (variableCount() / 10), 1000); }

// Appends without looking for an entry with the same path, so one variable can have several
// thresholds, such as a lower and an upper one.
void WatchConfigInstance::addThreshold(const ThresholdConfig& threshold)
{
    thresholds.append(threshold);
    touch();
}

// Removes only the first threshold with this path; with two on one variable, a second call removes
// the other. touch() runs only if something was removed.
void WatchConfigInstance::removeThreshold(const QString& variablePath)
{
    for (int i = 0; i < thresholds.size(); ++i) {
        if (thresholds.at(i).variablePath == variablePath) {
            thresholds.removeAt(i);
            touch();
            return;
        }
    }
}

// ---- Scope ------------------------------------------------------------------------------

QJsonObject ScopeConfigInstance::toJson() const
{
    return merged(merged(AcquisitionConfigInstance::toJson(), modesettings::scopeToJson(*this)),
                  {{"timeWindow", timeWindow}, {"ruler", ruler.toJson()}, {"trigger", trigger.toJson()}});
}

bool ScopeConfigInstance::fromJson(const QJsonObject& json)
{
    if (!AcquisitionConfigInstance::fromJson(json)) return false;
    modesettings::scopeFromJson(*this, json);
    // The last two arguments limit the window to 1 to 86,400,000 ms, so that a zero or negative
    // width cannot come from a file.
    timeWindow = int32(json, "timeWindow", 10000, 1, MAX_TIME_WINDOW_MS);
    ruler = RulerConfig::fromJson(object(json, "ruler"));
    trigger = ScopeTriggerConfig::fromJson(object(json, "trigger"));
    return true;
}

void ScopeConfigInstance::clear()
{
    AcquisitionConfigInstance::clear();
    modesettings::scopeReset(*this);
    timeWindow = 10000;
    ruler = RulerConfig();
    trigger = ScopeTriggerConfig();
}

// A full list makes this return before the base is reached, so the change hook does not run
// either. The limit follows the refresh rate at the time of the call: at 10 ms the 33rd variable
// is ignored, and shortening the period later removes nothing, it only blocks further adds.
void ScopeConfigInstance::addVariable(const ScopeVariable& variable)
{
    if (variableCount() >= calculateMaxVariableCount()) return;
    WithVariables::addVariable(variable);
}

int ScopeConfigInstance::calculateMaxVariableCount() const
{
    return ScopeConfig::maxVariableCountForRefreshRate(refreshRate);
}

// ---- Recorder ---------------------------------------------------------------------------

RecorderConfigInstance::~RecorderConfigInstance() { deleteTriggerList(triggerConfigs); }

QJsonObject RecorderConfigInstance::toJson() const
{
    // The trigger choice is written also when empty: its key tells a
    // configuration of its own choice from one of an earlier project file.
    return merged(merged(AcquisitionConfigInstance::toJson(), modesettings::recorderToJson(*this)),
                  {{"exportFormat", exportFormat},
                   {"triggerExpression", triggerExpression},
                   {QLatin1String(TRIGGER_CHOICE_KEY), triggerConfigId}});
}

bool RecorderConfigInstance::fromJson(const QJsonObject& json)
{
    if (!AcquisitionConfigInstance::fromJson(json)) return false;
    modesettings::recorderFromJson(*this, json, "RecorderConfigInstance");
    exportFormat = int32(json, "exportFormat", 0);
    triggerExpression = text(json, "triggerExpression");
    // May be replaced right after loading: configInstancesFromJson() puts in the project's choice
    // when the stored object lacks this key. An empty text under an existing key stays empty.
    triggerConfigId = text(json, TRIGGER_CHOICE_KEY);
    return true;
}

void RecorderConfigInstance::clear()
{
    AcquisitionConfigInstance::clear();
    modesettings::recorderReset(*this);
    exportFormat = 0;
    triggerExpression.clear();
}

int RecorderConfigInstance::calculateBufferSize(QString* error) const
{
    return RecorderConfig::bufferSize(sampleInterval, bufferDuration, variableCount(), error);
}

QJsonArray RecorderConfigInstance::triggersToJson() const { return triggerListToJson(triggerConfigs); }

// Frees the current triggers before building the new ones, so a trigger pointer taken before the
// call must not be used after it.
void RecorderConfigInstance::triggersFromJson(const QJsonArray& array) { reloadTriggerList(triggerConfigs, array); }

void RecorderConfigInstance::clearTriggerConfigs() { deleteTriggerList(triggerConfigs); }

// ---- Power-on Recorder -------------------------------------------------------------------

QJsonObject PoweronRecorderConfigInstance::toJson() const
{
    return merged(AcquisitionConfigInstance::toJson(), modesettings::poweronToJson(*this));
}

bool PoweronRecorderConfigInstance::fromJson(const QJsonObject& json)
{
    if (!AcquisitionConfigInstance::fromJson(json)) return false;
    modesettings::poweronFromJson(*this, json);
    return true;
}

void PoweronRecorderConfigInstance::clear()
{
    AcquisitionConfigInstance::clear();
    modesettings::poweronReset(*this);
}

