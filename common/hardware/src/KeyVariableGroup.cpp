/*
 * Holds a named, ordered group of references to parameters, kept as plain texts, and converts it
 * to and from JSON.
 */
#include "hardware/KeyVariableGroup.h"

#include "HardwareJson.h"

#include <QJsonArray>

KeyVariableGroup::KeyVariableGroup(QObject* parent) : QObject(parent), m_id(hwjson::newBracedId()) {}

void KeyVariableGroup::addParameterRef(const QString& ref)
{
    // A reference already present is ignored and keeps its position.
    if (!m_parameterRefs.contains(ref)) m_parameterRefs.append(ref);
}

// Removes every occurrence, because a group read from JSON may contain repeats.
void KeyVariableGroup::removeParameterRef(const QString& ref) { m_parameterRefs.removeAll(ref); }

QJsonObject KeyVariableGroup::toJson() const
{
    QJsonObject json;
    json.insert("id", m_id);
    json.insert("name", m_name);
    json.insert("description", m_description);
    json.insert("parameterRefs", QJsonArray::fromStringList(m_parameterRefs));
    json.insert("order", m_order);
    return json;
}

KeyVariableGroup* KeyVariableGroup::fromJson(const QJsonObject& json, QObject* parent)
{
    auto* group = new KeyVariableGroup(parent);
    group->m_id = hwjson::text(json, "id");
    group->m_name = hwjson::text(json, "name");
    group->m_description = hwjson::text(json, "description");
    // Appended directly, so the file's order and any repeats are kept; an entry that is not a
    // string becomes an empty reference.
    for (const QJsonValue& ref : json.value("parameterRefs").toArray()) group->m_parameterRefs.append(ref.toString());
    group->m_order = hwjson::integer(json, "order");
    return group;
}
