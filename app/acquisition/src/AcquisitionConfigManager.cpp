/*
 * Owns the project's acquisition configurations: a working configuration each for watch, scope and
 * recorder, a list of stored instances and an active id for each mode, and the templates. Small
 * switches map a mode to its list, its active id and its JSON key, and the other methods build on
 * them. An instance is found by id in its mode's list, and the active one is whichever the active
 * id names. Adding, removing, activating and renaming instances is announced by signals, while
 * loading and clearing send none from here.
 */
#include "acquisition/AcquisitionConfigManager.h"

#include "JsonFile.h"
#include "JsonRead.h"
#include "ModeSettings.h"

#include "acquisition/UuidGenerator.h"

#include <QSettings>

using namespace jsonread;

namespace {
// Gives the typed lists one common element type, as QList<T*> does not convert to a list of base
// pointers. The result is a copy, so a caller can walk it while the member list changes; the
// objects themselves are shared.
template <typename T>
QList<AcquisitionConfigInstance*> baseList(const QList<T*>& list)
{
    QList<AcquisitionConfigInstance*> result;
    result.reserve(list.size());
    for (T* instance : list) result.append(instance);
    return result;
}

bool isKnownMode(AcquisitionMode mode) { return int(mode) >= 0 && int(mode) <= 3; }

// These texts are the keys in stored projects; after changing one, fromJson() would pass over that
// mode's instances in existing files.
const char* instancesKey(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Watch: return "watchConfigInstances";
    case AcquisitionMode::Scope: return "scopeConfigInstances";
    case AcquisitionMode::Recorder: return "recorderConfigInstances";
    case AcquisitionMode::PoweronRecorder: return "poweronRecorderConfigInstances";
    }
    return "";
}

const char* activeIdKey(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Watch: return "activeWatchConfigId";
    case AcquisitionMode::Scope: return "activeScopeConfigId";
    case AcquisitionMode::Recorder: return "activeRecorderConfigId";
    case AcquisitionMode::PoweronRecorder: return "activePoweronRecorderConfigId";
    }
    return "";
}

// toJson(), fromJson() and clear() loop over this table, so a mode left out of it would be neither
// saved, loaded nor reset.
const AcquisitionMode ALL_MODES[] = {AcquisitionMode::Watch, AcquisitionMode::Scope, AcquisitionMode::Recorder,
                                     AcquisitionMode::PoweronRecorder};
} // namespace

// The working configurations are children of the manager and live as long as it does. The power-on
// recorder has none: configForMode() returns null for it, and its settings are held in instances.
AcquisitionConfigManager::AcquisitionConfigManager(QObject* parent)
    : QObject(parent),
      m_watchConfig(new WatchConfig(this)),
      m_scopeConfig(new ScopeConfig(this)),
      m_recorderConfig(new RecorderConfig(this))
{
    qRegisterMetaType<AcquisitionMode>("AcquisitionMode");
    // A new project's own period; a stored project reads its own back.
    m_scopeConfig->refreshRate = defaultScopePeriodMs();
}

int AcquisitionConfigManager::defaultScopePeriodMs()
{
    // The settings dialog's store (organisation "KeltaTech"), where it keeps
    // the value within its spin box's range of 1 to 1000 ms.
    const QSettings settings(QStringLiteral("KeltaTech"), QStringLiteral("KeltaStudio"));
    // A missing or non-numeric entry leaves `ok` false and gives 10 ms. A number is forced into
    // the range: 0 becomes 1, 5000 becomes 1000.
    bool ok = false;
    const int period = settings.value(QStringLiteral("DAQ/DefaultSampleRate")).toInt(&ok);
    return ok ? qBound(1, period, 1000) : 10;
}

// ---- mode --------------------------------------------------------------------------------

bool AcquisitionConfigManager::setCurrentMode(AcquisitionMode mode)
{
    // Announces the change with modeChanged alone; switchMode() makes the same change but also
    // sends configChanged for both modes.
    if (mode == m_currentMode) return true;
    const AcquisitionMode old = m_currentMode;
    m_currentMode = mode;
    emit modeChanged(old, mode);
    return true;
}

bool AcquisitionConfigManager::switchMode(AcquisitionMode mode)
{
    if (mode == m_currentMode) return true;
    const AcquisitionMode old = m_currentMode;
    // Sent while m_currentMode still holds the old mode, so a receiver that reads the current mode
    // finds the one named in the signal. The second configChanged follows the assignment for the
    // same reason.
    emit configChanged(old);
    m_currentMode = mode;
    emit configChanged(mode);
    emit modeChanged(old, mode);
    return true;
}

// The only refusal is the mode already in use. switchMode() accepts that case and returns true
// without a signal, so its result cannot replace this test.
bool AcquisitionConfigManager::canSwitchMode(AcquisitionMode mode, QString* error) const
{
    if (mode != m_currentMode) return true;
    if (error) *error = tr("目标模式已经是当前模式");
    return false;
}

// ---- per-mode configurations ----------------------------------------------------------------

ScopeConfig* AcquisitionConfigManager::scopeConfig() const
{
    // Refreshes the working configuration from the active instance on each call, so changes made
    // to these three fields of the returned object are overwritten by the next call while an
    // instance is active. Without an active instance the object keeps whatever it last held.
    if (auto* active = qobject_cast<ScopeConfigInstance*>(activeConfigInstance(AcquisitionMode::Scope))) {
        m_scopeConfig->variables = active->variables;
        m_scopeConfig->refreshRate = active->refreshRate;
        m_scopeConfig->synchronousRefresh = active->synchronousRefresh;
    }
    return m_scopeConfig;
}

RecorderConfig* AcquisitionConfigManager::recorderConfig() const
{
    // As in scopeConfig(), the active instance wins over what the working configuration held
    // before.
    if (auto* active = qobject_cast<RecorderConfigInstance*>(activeConfigInstance(AcquisitionMode::Recorder)))
        modesettings::copyRecording(*m_recorderConfig, *active);
    return m_recorderConfig;
}

// Hands out the working configurations as they stand, without the copy from the active instance
// that scopeConfig() and recorderConfig() make first.
AcquisitionConfig* AcquisitionConfigManager::configForMode(AcquisitionMode mode) const
{
    switch (mode) {
    case AcquisitionMode::Watch: return m_watchConfig;
    case AcquisitionMode::Scope: return m_scopeConfig;
    case AcquisitionMode::Recorder: return m_recorderConfig;
    case AcquisitionMode::PoweronRecorder: break;
    }
    return nullptr;
}

// Copies the settings and leaves the ownership of `source` with the caller. Passing back the
// manager's own object, as returned by recorderConfig(), does nothing.
void AcquisitionConfigManager::setRecorderConfig(RecorderConfig* source)
{
    if (!source || source == m_recorderConfig) return;
    modesettings::copyRecording(*m_recorderConfig, *source);
}

bool AcquisitionConfigManager::hasAnyConfig() const
{
    return !m_watchConfig->isEmpty() || !m_scopeConfig->isEmpty() || !m_recorderConfig->isEmpty();
}

// ---- instance lists ------------------------------------------------------------------------------

QList<AcquisitionConfigInstance*> AcquisitionConfigManager::instancesOf(AcquisitionMode mode) const
{
    switch (mode) {
    case AcquisitionMode::Watch: return baseList(m_watchInstances);
    case AcquisitionMode::Scope: return baseList(m_scopeInstances);
    case AcquisitionMode::Recorder: return baseList(m_recorderInstances);
    case AcquisitionMode::PoweronRecorder: return baseList(m_poweronInstances);
    }
    return {};
}

// Returns false without appending when the object's class does not fit the mode. takeFromList()
// relies on this: its static_cast is right only because each list holds its own class.
bool AcquisitionConfigManager::appendToList(AcquisitionMode mode, AcquisitionConfigInstance* instance)
{
    switch (mode) {
    case AcquisitionMode::Watch:
        if (auto* i = qobject_cast<WatchConfigInstance*>(instance)) return m_watchInstances.append(i), true;
        break;
    case AcquisitionMode::Scope:
        if (auto* i = qobject_cast<ScopeConfigInstance*>(instance)) return m_scopeInstances.append(i), true;
        break;
    case AcquisitionMode::Recorder:
        if (auto* i = qobject_cast<RecorderConfigInstance*>(instance)) return m_recorderInstances.append(i), true;
        break;
    case AcquisitionMode::PoweronRecorder:
        if (auto* i = qobject_cast<PoweronRecorderConfigInstance*>(instance))
            return m_poweronInstances.append(i), true;
        break;
    }
    return false;
}

bool AcquisitionConfigManager::takeFromList(AcquisitionMode mode, AcquisitionConfigInstance* instance)
{
    switch (mode) {
    case AcquisitionMode::Watch: return m_watchInstances.removeOne(static_cast<WatchConfigInstance*>(instance));
    case AcquisitionMode::Scope: return m_scopeInstances.removeOne(static_cast<ScopeConfigInstance*>(instance));
    case AcquisitionMode::Recorder:
        return m_recorderInstances.removeOne(static_cast<RecorderConfigInstance*>(instance));
    case AcquisitionMode::PoweronRecorder:
        return m_poweronInstances.removeOne(static_cast<PoweronRecorderConfigInstance*>(instance));
    }
    return false;
}

// Frees a mode's instances at once and sends no signal. The active id is left alone, so the caller
// has to set or clear it, as fromJson() and clear() do.
void AcquisitionConfigManager::deleteInstances(AcquisitionMode mode)
{
    // The pointers are copied first and the member list is emptied before the deletion, so the
    // list does not refer to destroyed objects while the destructors run.
    const QList<AcquisitionConfigInstance*> doomed = instancesOf(mode);
    switch (mode) {
    case AcquisitionMode::Watch: m_watchInstances.clear(); break;
    case AcquisitionMode::Scope: m_scopeInstances.clear(); break;
    case AcquisitionMode::Recorder: m_recorderInstances.clear(); break;
    case AcquisitionMode::PoweronRecorder: m_poweronInstances.clear(); break;
    }
    qDeleteAll(doomed);
}

// Points at the member itself, so that callers can write to it. It is null for a value outside the
// four modes; callers that dereference it without a test have a known mode by then, from
// ALL_MODES, a fixed enumerator or a successful lookup.
QString* AcquisitionConfigManager::activeIdSlot(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Watch: return &m_activeWatchId;
    case AcquisitionMode::Scope: return &m_activeScopeId;
    case AcquisitionMode::Recorder: return &m_activeRecorderId;
    case AcquisitionMode::PoweronRecorder: return &m_activePoweronId;
    }
    return nullptr;
}

AcquisitionConfigInstance* AcquisitionConfigManager::newInstance(AcquisitionMode mode)
{
    switch (mode) {
    case AcquisitionMode::Watch: return new WatchConfigInstance(this);
    case AcquisitionMode::Scope: return new ScopeConfigInstance(this);
    case AcquisitionMode::Recorder: return new RecorderConfigInstance(this);
    case AcquisitionMode::PoweronRecorder: return new PoweronRecorderConfigInstance(this);
    }
    return nullptr;
}

// ---- instances -------------------------------------------------------------------------------------

bool AcquisitionConfigManager::hasConfigInstances(AcquisitionMode mode) const { return !instancesOf(mode).isEmpty(); }

// An empty id stands for no choice, so it matches nothing, not even an instance whose own id is
// empty. With equal ids the first in the list is returned.
AcquisitionConfigInstance* AcquisitionConfigManager::getConfigInstance(AcquisitionMode mode, const QString& id) const
{
    if (id.isEmpty()) return nullptr;
    for (AcquisitionConfigInstance* instance : instancesOf(mode)) {
        if (instance && instance->id == id) return instance;
    }
    return nullptr;
}

QString AcquisitionConfigManager::activeConfigInstanceId(AcquisitionMode mode) const
{
    switch (mode) {
    case AcquisitionMode::Watch: return m_activeWatchId;
    case AcquisitionMode::Scope: return m_activeScopeId;
    case AcquisitionMode::Recorder: return m_activeRecorderId;
    case AcquisitionMode::PoweronRecorder: return m_activePoweronId;
    }
    return QString();
}

AcquisitionConfigInstance* AcquisitionConfigManager::activeConfigInstance(AcquisitionMode mode) const
{
    return getConfigInstance(mode, activeConfigInstanceId(mode));
}

bool AcquisitionConfigManager::addConfigInstance(AcquisitionMode mode, AcquisitionConfigInstance* instance)
{
    if (!instance) return false;
    instance->setParent(this);
    // An id already present is kept, so a caller that adds a copy must give it a new one first, as
    // duplicateConfigInstance() and importConfigInstance() do.
    if (instance->id.isEmpty()) instance->id = generateUniqueId();
    if (!appendToList(mode, instance)) return false; // stays a child, freed with the manager
    emit configInstanceAdded(mode, instance->id);
    return true;
}

bool AcquisitionConfigManager::removeConfigInstance(AcquisitionMode mode, const QString& id)
{
    AcquisitionConfigInstance* instance = getConfigInstance(mode, id);
    if (!instance) return false;
    // A caller may still hold the pointer until control returns to the event loop.
    instance->deleteLater();
    // From here on lookups no longer find the instance, so receivers of the signal below see the
    // list without it. The deferred deletion also keeps `id` readable if the caller passed the
    // instance's own id field.
    takeFromList(mode, instance);
    QString* active = activeIdSlot(mode);
    // Removing the active configuration leaves the mode without one; no other instance moves up in
    // its place.
    if (active && *active == id) active->clear();
    emit configInstanceRemoved(mode, id);
    return true;
}

bool AcquisitionConfigManager::activateConfigInstance(AcquisitionMode mode, const QString& id)
{
    AcquisitionConfigInstance* target = getConfigInstance(mode, id);
    if (!target) return false;
    // The flags are cleared on the whole list before one is set, so at most one instance of the
    // mode is marked. The lookup came first, so an unknown id changes nothing.
    for (AcquisitionConfigInstance* instance : instancesOf(mode)) {
        if (instance) instance->isActive = false;
    }
    *activeIdSlot(mode) = id;
    target->isActive = true;
    emit configInstanceActivated(mode, id);
    return true;
}

bool AcquisitionConfigManager::renameConfigInstance(AcquisitionMode mode, const QString& id, const QString& newName)
{
    AcquisitionConfigInstance* instance = getConfigInstance(mode, id);
    if (!instance) return false;
    instance->name = newName;
    instance->updatedAt = QDateTime::currentDateTime();
    emit configInstanceUpdated(mode, id);
    return true;
}

bool AcquisitionConfigManager::duplicateConfigInstance(AcquisitionMode mode, const QString& id)
{
    AcquisitionConfigInstance* source = getConfigInstance(mode, id);
    if (!source) return false;
    AcquisitionConfigInstance* copy = newInstance(mode);
    // The copy goes through JSON, so it receives what toJson() writes, including the source's
    // creation time. Id, name and active flag are then overwritten; the id must be new, or a
    // lookup would find the source instead.
    copy->fromJson(source->toJson());
    copy->id = generateUniqueId();
    copy->name = source->name + tr(" (副本)");
    copy->isActive = false;
    return addConfigInstance(mode, copy);
}

QString AcquisitionConfigManager::generateUniqueId() const { return UuidGenerator::generate(); }

// ---- defaults --------------------------------------------------------------------------------------

namespace {
// Only builds the object: it is in no list yet, is not the active one, and no signal is sent.
// getOrCreateDefault() does those steps for the instance it creates.
template <typename T>
T* namedDefault(AcquisitionConfigManager* manager, const QString& description)
{
    auto* instance = new T(manager);
    instance->id = UuidGenerator::generate();
    instance->name = AcquisitionConfigManager::tr("默认配置");
    instance->description = description;
    return instance;
}
} // namespace

WatchConfigInstance* AcquisitionConfigManager::createDefaultWatchConfigInstance()
{
    return namedDefault<WatchConfigInstance>(this, tr("Watch默认配置"));
}

ScopeConfigInstance* AcquisitionConfigManager::createDefaultScopeConfigInstance()
{
    ScopeConfigInstance* instance = namedDefault<ScopeConfigInstance>(this, tr("Scope默认配置"));
    instance->refreshRate = defaultScopePeriodMs();
    return instance;
}

RecorderConfigInstance* AcquisitionConfigManager::createDefaultRecorderConfigInstance()
{
    return namedDefault<RecorderConfigInstance>(this, tr("Recorder默认配置"));
}

PoweronRecorderConfigInstance* AcquisitionConfigManager::createDefaultPoweronRecorderConfigInstance()
{
    return namedDefault<PoweronRecorderConfigInstance>(this, tr("Power-on Recorder默认配置"));
}

// With no instances, creates, lists and activates one. Otherwise it returns the active one or,
// when no active id is set, the first in the list without activating it. The result is null when
// the active id names no instance in the list.
template <typename T>
T* AcquisitionConfigManager::getOrCreateDefault(AcquisitionMode mode, T* (AcquisitionConfigManager::*create)())
{
    const QList<AcquisitionConfigInstance*> list = instancesOf(mode);
    if (list.isEmpty()) {
        T* instance = (this->*create)();
        // Listing, active id and flag are all in place before the signal, so a receiver of
        // configInstanceAdded already finds the instance active. configInstanceActivated is not
        // sent here.
        appendToList(mode, instance);
        *activeIdSlot(mode) = instance->id;
        instance->isActive = true;
        emit configInstanceAdded(mode, instance->id);
        return instance;
    }
    const QString active = activeConfigInstanceId(mode);
    if (!active.isEmpty()) return qobject_cast<T*>(getConfigInstance(mode, active));
    return qobject_cast<T*>(list.first());
}

WatchConfigInstance* AcquisitionConfigManager::getOrCreateDefaultWatchConfigInstance()
{
    return getOrCreateDefault(AcquisitionMode::Watch, &AcquisitionConfigManager::createDefaultWatchConfigInstance);
}

ScopeConfigInstance* AcquisitionConfigManager::getOrCreateDefaultScopeConfigInstance()
{
    return getOrCreateDefault(AcquisitionMode::Scope, &AcquisitionConfigManager::createDefaultScopeConfigInstance);
}

RecorderConfigInstance* AcquisitionConfigManager::getOrCreateDefaultRecorderConfigInstance()
{
    return getOrCreateDefault(AcquisitionMode::Recorder,
                              &AcquisitionConfigManager::createDefaultRecorderConfigInstance);
}

PoweronRecorderConfigInstance* AcquisitionConfigManager::getOrCreateDefaultPoweronRecorderConfigInstance()
{
    return getOrCreateDefault(AcquisitionMode::PoweronRecorder,
                              &AcquisitionConfigManager::createDefaultPoweronRecorderConfigInstance);
}

// Overwrites the fields below and leaves the others, such as variables, name and id, as they are.
void AcquisitionConfigManager::getDefaultWatchConfigParams(WatchConfigInstance& instance)
{
    instance.refreshRate = 100;
    instance.variableIndependentRefresh = true;
    instance.writeEnabled = false;
    instance.writeMode = 0;
    instance.decimalPlaces = 2;
}

void AcquisitionConfigManager::getDefaultScopeConfigParams(ScopeConfigInstance& instance)
{
    instance.refreshRate = defaultScopePeriodMs();
    instance.timeWindow = 10000;
    instance.synchronousRefresh = true;
}

void AcquisitionConfigManager::getDefaultRecorderConfigParams(RecorderConfigInstance& instance)
{
    // With these values one variable needs 20000 samples per second * 0.1 s * 4 bytes = 8000
    // bytes, and the two trigger durations add up to the buffer duration.
    instance.sampleInterval = 50;
    instance.bufferDuration = 100;
    instance.triggerMode = 0;
    instance.preTriggerDuration = 50;
    instance.postTriggerDuration = 50;
    instance.exportFormat = 0;
}

void AcquisitionConfigManager::getDefaultPoweronRecorderConfigParams(PoweronRecorderConfigInstance& instance)
{
    // 200 ms at one sample per 500 us comes to 400 samples per variable.
    instance.durationMs = 200;
    instance.samplePeriodUs = 500;
    instance.storageMode = 0;
}

// ---- templates ---------------------------------------------------------------------------------------

QList<ConfigTemplate> AcquisitionConfigManager::templatesForMode(AcquisitionMode mode) const
{
    QList<ConfigTemplate> result;
    for (const ConfigTemplate& t : m_templates) {
        if (t.mode == mode) result.append(t);
    }
    return result;
}

// The name alone is the key, across modes: storing a Scope template under the name of a Watch one
// replaces it, and templatesForMode() no longer returns it for Watch. The position in the list is
// kept, and templateAdded is sent for a replacement too.
void AcquisitionConfigManager::addTemplate(const ConfigTemplate& configTemplate)
{
    bool replaced = false;
    for (ConfigTemplate& t : m_templates) {
        if (t.name == configTemplate.name) {
            t.mode = configTemplate.mode;
            t.variableNames = configTemplate.variableNames;
            t.configData = configTemplate.configData;
            replaced = true;
            break;
        }
    }
    if (!replaced) m_templates.append(configTemplate);
    emit templateAdded(configTemplate.name);
}

void AcquisitionConfigManager::removeTemplate(const QString& name)
{
    for (int i = 0; i < m_templates.size(); ++i) {
        if (m_templates.at(i).name == name) {
            m_templates.removeAt(i);
            emit templateRemoved(name);
            return;
        }
    }
}

// ---- persistence -------------------------------------------------------------------------------------

QJsonObject AcquisitionConfigManager::toJson() const
{
    QJsonArray templateArray;
    for (const ConfigTemplate& t : m_templates) templateArray.append(t.toJson());
    QJsonObject json{
        {"currentMode", qint32(m_currentMode)},
        {"watchConfig", m_watchConfig->toJson()},
        {"scopeConfig", m_scopeConfig->toJson()},
        {"recorderConfig", m_recorderConfig->toJson()},
        {"templates", templateArray},
    };
    for (AcquisitionMode mode : ALL_MODES) {
        json.insert(QLatin1String(instancesKey(mode)), configInstancesToJson(mode));
        json.insert(QLatin1String(activeIdKey(mode)), activeConfigInstanceId(mode));
    }
    return json;
}

bool AcquisitionConfigManager::fromJson(const QJsonObject& json)
{
    m_currentMode = AcquisitionMode(int32(json, "currentMode", 0));
    m_watchConfig->fromJson(object(json, "watchConfig"));
    m_scopeConfig->fromJson(object(json, "scopeConfig"));
    // Must be loaded before the instances: configInstancesFromJson() takes the trigger choice from
    // here for recorder instances that store none.
    m_recorderConfig->fromJson(object(json, "recorderConfig"));
    m_templates.clear();
    for (const QJsonValue& v : array(json, "templates")) m_templates.append(ConfigTemplate::fromJson(v.toObject()));
    for (AcquisitionMode mode : ALL_MODES) {
        // An absent key leaves the mode's list as it is, while an empty array empties it.
        if (json.contains(QLatin1String(instancesKey(mode))))
            configInstancesFromJson(mode, array(json, instancesKey(mode)));
    }
    // Written directly and not through activateConfigInstance(), so no signal is sent and the
    // isActive flags stay as the instances stored them.
    for (AcquisitionMode mode : ALL_MODES) *activeIdSlot(mode) = text(json, activeIdKey(mode));
    return true;
}

QJsonArray AcquisitionConfigManager::configInstancesToJson(AcquisitionMode mode) const
{
    QJsonArray array;
    for (const AcquisitionConfigInstance* instance : instancesOf(mode)) {
        if (instance) array.append(instance->toJson());
    }
    return array;
}

// Replaces the mode's list. The instances are appended directly and not through
// addConfigInstance(), so ids are taken as stored and no signal is sent.
void AcquisitionConfigManager::configInstancesFromJson(AcquisitionMode mode, const QJsonArray& array)
{
    if (!isKnownMode(mode)) return;
    deleteInstances(mode);
    for (const QJsonValue& element : array) {
        AcquisitionConfigInstance* instance = newInstance(mode);
        if (!instance->fromJson(element.toObject())) {
            delete instance;
            continue;
        }
        // Project files of earlier versions keep one trigger choice, on the
        // project's recorder configuration: it stays the choice of every
        // Recorder configuration that stores none of its own.
        auto* recorder = qobject_cast<RecorderConfigInstance*>(instance);
        // Tests for the key and not for an empty value: a configuration stored with an empty
        // choice keeps it.
        if (recorder && !element.toObject().contains(QLatin1String(RecorderConfigInstance::TRIGGER_CHOICE_KEY)))
            recorder->triggerConfigId = m_recorderConfig->triggerConfigId;
        appendToList(mode, instance);
    }
}

// The working configurations are reset in place, so pointers to them stay valid, while pointers to
// instances do not.
void AcquisitionConfigManager::clear()
{
    m_watchConfig->clear();
    m_scopeConfig->clear();
    m_recorderConfig->clear();
    m_templates.clear();
    m_currentMode = AcquisitionMode::Watch;
    for (AcquisitionMode mode : ALL_MODES) {
        deleteInstances(mode);
        activeIdSlot(mode)->clear();
    }
}

// ---- export and import ---------------------------------------------------------------------------------

bool AcquisitionConfigManager::exportConfigInstance(AcquisitionMode mode, const QString& id, const QString& filePath,
                                                    const userfile::Leave& leave)
{
    m_lastError.clear();
    const AcquisitionConfigInstance* instance = getConfigInstance(mode, id);
    if (!instance) {
        m_lastError = tr("配置不存在: %1").arg(id);
        return false;
    }
    return writeExportFile(*instance, filePath, leave, &m_lastError);
}

// Works from its arguments alone, so it can also write an instance that is in no list. The mode
// goes into `type`, which importConfigInstance() compares with the mode it is asked to import for.
bool AcquisitionConfigManager::writeExportFile(const AcquisitionConfigInstance& instance, const QString& filePath,
                                               const userfile::Leave& leave, QString* error)
{
    const QJsonObject envelope{
        {"format", QLatin1String(EXPORT_FORMAT)},
        {"version", QLatin1String(EXPORT_VERSION)},
        {"type", qint32(instance.mode())},
        {"config", instance.toJson()},
    };
    const userfile::Result written = jsonfile::writeIndented(filePath, envelope, leave);
    if (written.ok()) return true;
    if (error) *error = written.describe();
    return false;
}

bool AcquisitionConfigManager::importConfigInstance(AcquisitionMode mode, const QString& filePath)
{
    m_lastError.clear();
    QJsonObject envelope;
    QString detail;
    switch (jsonfile::readObject(filePath, envelope, &detail)) {
    case jsonfile::ReadResult::Ok: break;
    case jsonfile::ReadResult::OpenFailed: m_lastError = tr("无法打开文件 %1: %2").arg(filePath, detail); return false;
    case jsonfile::ReadResult::NotJsonObject:
        m_lastError = tr("文件 %1 不是有效的JSON: %2").arg(filePath, detail);
        return false;
    }
    if (text(envelope, "format") != QLatin1String(EXPORT_FORMAT)) {
        m_lastError = tr("文件格式不是 %1").arg(QLatin1String(EXPORT_FORMAT));
        return false;
    }
    // A missing type is read as 0. The mode must be known before newInstance() is called, because
    // its result is used below without a null test.
    if (int32(envelope, "type", 0) != qint32(mode) || !isKnownMode(mode)) {
        m_lastError = tr("配置类型与目标模式不符");
        return false;
    }
    AcquisitionConfigInstance* instance = newInstance(mode);
    if (!instance->fromJson(object(envelope, "config"))) {
        delete instance;
        m_lastError = tr("配置内容无效");
        return false;
    }
    // The stored id is replaced, so importing one file twice gives two separate instances, and
    // importing into the project the file came from does not clash with the original's id.
    instance->id = generateUniqueId();
    return addConfigInstance(mode, instance);
}
