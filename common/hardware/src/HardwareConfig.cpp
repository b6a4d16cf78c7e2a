/*
 * Holds one hardware configuration in memory and moves it to and from its JSON file. Edits pass
 * through assign or the add, remove and clear methods, which stamp the update time and then emit
 * dataChanged. toJson and readFrom are the two halves of the stored form, and saving, loading and
 * copying are all built on them. readFrom appends to the lists, so its callers empty them first or
 * start from a new object.
 */
#include "hardware/HardwareConfig.h"

#include "HardwareJson.h"
#include "foundation/ConfigBackup.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareParameter.h"
#include "hardware/KeyVariableGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

// m_updatedAt copies m_createdAt, which works because m_createdAt is declared first in the class;
// a new configuration thus has two equal times.
HardwareConfig::HardwareConfig(QObject* parent)
    : QObject(parent), m_id(hwjson::newId()), m_createdAt(QDateTime::currentDateTime()), m_updatedAt(m_createdAt)
{
}

// Components are deleted here while the members still exist, which also takes them off Qt's child
// list, so they are not deleted twice. Groups are left to the QObject destructor, which deletes
// those that have this object as parent.
HardwareConfig::~HardwareConfig()
{
    qDeleteAll(m_components);
    m_components.clear();
}

void HardwareConfig::touch() { m_updatedAt = QDateTime::currentDateTime(); }

// An equal value changes neither the time nor anything else. Otherwise the time is stamped before
// the signal, so slots read the new updatedAt.
template <typename T>
void HardwareConfig::assign(T& field, const T& value)
{
    if (field == value) return;
    field = value;
    touch();
    emit dataChanged();
}

void HardwareConfig::setId(const QString& id) { assign(m_id, id); }
void HardwareConfig::setName(const QString& name) { assign(m_name, name); }
void HardwareConfig::setHardwareType(HardwareType type) { assign(m_hardwareType, type); }
void HardwareConfig::setDescription(const QString& description) { assign(m_description, description); }
void HardwareConfig::setAssociatedElf(const QString& path) { assign(m_associatedElf, path); }
void HardwareConfig::setAssociatedA2L(const QString& path) { assign(m_associatedA2L, path); }
// Stamps the time without emitting dataChanged.
void HardwareConfig::updateTimestamp() { touch(); }

HardwareComponent* HardwareConfig::getComponent(const QString& id) const
{
    for (HardwareComponent* component : m_components) {
        if (component->id() == id) return component;
    }
    return nullptr;
}

HardwareComponent* HardwareConfig::getComponentByName(const QString& name) const
{
    for (HardwareComponent* component : m_components) {
        if (component->name() == name) return component;
    }
    return nullptr;
}

// An unknown component and one without parameters both give an empty list.
QList<HardwareParameter*> HardwareConfig::getParametersByComponent(const QString& componentId) const
{
    const HardwareComponent* component = getComponent(componentId);
    return component ? component->parameters() : QList<HardwareParameter*>();
}

// Physical names are not forced to be unique across components: the first component in list order
// that has the name wins.
HardwareParameter* HardwareConfig::getParameterByPhysicalName(const QString& physicalName) const
{
    for (const HardwareComponent* component : m_components) {
        if (HardwareParameter* parameter = component->getParameterByPhysicalName(physicalName)) return parameter;
    }
    return nullptr;
}

int HardwareConfig::totalParameterCount() const
{
    int count = 0;
    for (const HardwareComponent* component : m_components) count += component->parameterCount();
    return count;
}

QList<HardwareParameter*> HardwareConfig::getDynamicParameters() const
{
    QList<HardwareParameter*> result;
    for (const HardwareComponent* component : m_components) result += component->getDynamicParameters();
    return result;
}

void HardwareConfig::addComponent(HardwareComponent* component)
{
    if (!component || m_components.contains(component)) return;
    component->setParent(this);
    m_components.append(component);
    // The list and the time are both up to date before the first signal, and componentAdded comes
    // ahead of the general dataChanged.
    touch();
    emit componentAdded(component);
    emit dataChanged();
}

void HardwareConfig::removeComponent(const QString& id)
{
    HardwareComponent* component = getComponent(id);
    if (!component) return;
    // Unlisted before the delete, so a lookup cannot return the dying component. Its parameters,
    // being its children, are deleted with it.
    m_components.removeOne(component);
    delete component;
    touch();
    emit componentRemoved(id);
    emit dataChanged();
}

// Emits a single dataChanged and no componentRemoved, and stamps the time even when there was
// nothing to clear.
void HardwareConfig::clearComponents()
{
    const QList<HardwareComponent*> gone = m_components;
    m_components.clear();
    qDeleteAll(gone);
    touch();
    emit dataChanged();
}

KeyVariableGroup* HardwareConfig::getKeyVariableGroup(const QString& id) const
{
    for (KeyVariableGroup* group : m_groups) {
        if (group->id() == id) return group;
    }
    return nullptr;
}

KeyVariableGroup* HardwareConfig::getKeyVariableGroupByName(const QString& name) const
{
    for (KeyVariableGroup* group : m_groups) {
        if (group->name() == name) return group;
    }
    return nullptr;
}

void HardwareConfig::addKeyVariableGroup(KeyVariableGroup* group)
{
    if (!group || m_groups.contains(group)) return;
    m_groups.append(group);
    touch();
    emit dataChanged();
}

// The group is deleted whatever its parent is; the parameters it refers to stay, as it holds just
// their names.
void HardwareConfig::removeKeyVariableGroup(const QString& id)
{
    KeyVariableGroup* group = getKeyVariableGroup(id);
    if (!group) return;
    m_groups.removeOne(group);
    delete group;
    touch();
    emit dataChanged();
}

void HardwareConfig::clearKeyVariableGroups()
{
    const QList<KeyVariableGroup*> gone = m_groups;
    m_groups.clear();
    qDeleteAll(gone);
    touch();
    emit dataChanged();
}

// References are looked up at the time of the call and keep the group's order. A name without a
// parameter is skipped, so three references with one unknown give two parameters; a name listed
// twice gives its parameter twice.
QList<HardwareParameter*> HardwareConfig::getParametersFromKeyVariableGroup(const QString& groupId) const
{
    QList<HardwareParameter*> result;
    const KeyVariableGroup* group = getKeyVariableGroup(groupId);
    if (!group) return result;
    for (const QString& ref : group->parameterRefs()) {
        if (HardwareParameter* parameter = getParameterByPhysicalName(ref)) result.append(parameter);
    }
    return result;
}

// save compares this form byte for byte with the file, so it must depend on nothing but the
// configuration's state.
QJsonObject HardwareConfig::toJson() const
{
    QJsonArray components;
    for (const HardwareComponent* component : m_components) components.append(component->toJson());
    QJsonArray groups;
    for (const KeyVariableGroup* group : m_groups) groups.append(group->toJson());
    QJsonObject json;
    json.insert("version", "1.0");
    json.insert("id", m_id);
    json.insert("name", m_name);
    json.insert("type", hardwareTypeString());
    json.insert("description", m_description);
    json.insert("createdAt", hwjson::dateTimeText(m_createdAt));
    json.insert("updatedAt", hwjson::dateTimeText(m_updatedAt));
    json.insert("components", components);
    // An empty path is left out of the file rather than stored as empty text.
    if (!m_associatedElf.isEmpty()) json.insert("associatedElf", m_associatedElf);
    if (!m_associatedA2L.isEmpty()) json.insert("associatedA2L", m_associatedA2L);
    json.insert("keyVariableGroups", groups);
    return json;
}

// Fields set directly: reading emits no signals and adds children silently.
void HardwareConfig::readFrom(const QJsonObject& json)
{
    const QString id = hwjson::text(json, "id");
    // A configuration read without an id gets a new one; copyFrom afterwards puts back the exact
    // id of its source, an empty one included.
    m_id = id.isEmpty() ? hwjson::newId() : id;
    m_name = hwjson::text(json, "name");
    const QJsonValue type = json.value("type");
    // A type that is missing or not a string is read as Custom.
    m_hardwareType = hardwareTypeFromText(type.isString() ? type.toString() : QStringLiteral("custom"));
    m_description = hwjson::text(json, "description");
    // Without the key the object keeps the time it has, which for fromJson is the moment of
    // construction.
    if (json.contains("createdAt")) m_createdAt = hwjson::dateTimeFromText(hwjson::text(json, "createdAt"));
    if (json.contains("updatedAt")) m_updatedAt = hwjson::dateTimeFromText(hwjson::text(json, "updatedAt"));
    // The components are created with this object as parent, which gives it ownership without
    // addComponent and its signals.
    for (const QJsonValue& element : json.value("components").toArray())
        m_components.append(HardwareComponent::fromJson(hwjson::objectOf(element), this));
    m_associatedElf = hwjson::text(json, "associatedElf");
    m_associatedA2L = hwjson::text(json, "associatedA2L");
    for (const QJsonValue& element : json.value("keyVariableGroups").toArray())
        m_groups.append(KeyVariableGroup::fromJson(hwjson::objectOf(element), this));
}

void HardwareConfig::copyFrom(const HardwareConfig& other)
{
    // Copying onto itself would delete all components and groups and build new ones, leaving
    // pointers held elsewhere dangling.
    if (&other == this) return;
    // The copy goes through the JSON form, so the new components, parameters and groups are
    // separate objects. Pointers to the old ones are invalid afterwards.
    const QJsonObject json = other.toJson();
    const QList<HardwareComponent*> components = m_components;
    const QList<KeyVariableGroup*> groups = m_groups;
    m_components.clear();
    m_groups.clear();
    qDeleteAll(components);
    qDeleteAll(groups);
    readFrom(json);
    // The text form drops what it does not need to store; keep it exact.
    m_id = other.m_id;
    m_createdAt = other.m_createdAt;
    m_updatedAt = other.m_updatedAt;
    // One signal for the whole copy; componentAdded and componentRemoved are not emitted.
    emit dataChanged();
}

// With a null parent the caller owns the result.
HardwareConfig* HardwareConfig::fromJson(const QJsonObject& json, QObject* parent)
{
    auto* config = new HardwareConfig(parent);
    config->readFrom(json);
    return config;
}

userfile::Result HardwareConfig::save(const QString& path, const userfile::Leave& leave)
{
    // A file that already holds this configuration stays as it is, its time
    // of change too; otherwise the time is stamped with the write.
    const QByteArray current = QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
    QFile file(path);
    // The sizes are compared first to spare reading a file that must differ. An absent file has
    // size 0, which cannot equal the text here, so it goes on to the write.
    if (file.size() == current.size() && file.open(QIODevice::ReadOnly) && file.readAll() == current) {
        file.close();
        // Nothing is written, but the caller still gets a Result for this path and leave.
        return userfile::check(path, leave);
    }
    const QDateTime before = m_updatedAt;
    touch();
    // toJson runs again because touch changed updatedAt; the text in current still has the old
    // time.
    const userfile::Result result = ConfigBackup::safeWriteJson(path, QJsonDocument(toJson()), leave);
    // After a failed write the old time returns, so the object does not claim an update that is
    // not on disk.
    if (!result.ok()) m_updatedAt = before;
    return result;
}

bool HardwareConfig::load(const QString& path)
{
    // Must come before the open, so that a restored file is the one read.
    ConfigBackup::checkAndRepair(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray content = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // Parsing is finished before anything is cleared, which is what keeps the object unchanged on
    // failure.
    if (error.error != QJsonParseError::NoError) return false;
    // From here on, pointers to the former components and groups are invalid, and readFrom finds
    // the empty lists it needs.
    clearComponents();
    clearKeyVariableGroups();
    readFrom(document.object());
    return true;
}
