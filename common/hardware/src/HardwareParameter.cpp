/*
 * Holds one hardware parameter and converts it to and from JSON. Setters emit dataChanged only
 * when a value really changes. The parameter type decides which fields are stored: a dynamic
 * parameter has an ELF variable, any other a value.
 */
#include "hardware/HardwareParameter.h"

#include "HardwareJson.h"

HardwareParameter::HardwareParameter(QObject* parent) : QObject(parent), m_id(hwjson::newId()) {}

// Shared by the plain setters. Staying silent on an equal value spares listeners needless work and
// stops two objects that update each other from looping.
template <typename T>
void HardwareParameter::assign(T& field, const T& value)
{
    if (field == value) return;
    field = value;
    emit dataChanged();
}

void HardwareParameter::setId(const QString& id) { assign(m_id, id); }
void HardwareParameter::setName(const QString& name) { assign(m_name, name); }
void HardwareParameter::setPhysicalName(const QString& physicalName) { assign(m_physicalName, physicalName); }
void HardwareParameter::setParameterType(HardwareParameterType type) { assign(m_parameterType, type); }
void HardwareParameter::setDataType(const QString& dataType) { assign(m_dataType, dataType); }
void HardwareParameter::setElfVariable(const QString& elfVariable) { assign(m_elfVariable, elfVariable); }
void HardwareParameter::setAssociatedElf(const QString& associatedElf) { assign(m_associatedElf, associatedElf); }
void HardwareParameter::setUnit(const QString& unit) { assign(m_unit, unit); }
void HardwareParameter::setOrder(int order) { assign(m_order, order); }
void HardwareParameter::setDescription(const QString& description) { assign(m_description, description); }

void HardwareParameter::setValue(const QVariant& value)
{
    // An invalid value and a null one are both "no value".
    if (m_value == value && m_value.isValid() == value.isValid()) return;
    m_value = value;
    emit dataChanged();
}

QJsonObject HardwareParameter::toJson() const
{
    QJsonObject json;
    json.insert("id", m_id);
    json.insert("name", m_name);
    json.insert("physicalName", m_physicalName);
    json.insert("type", hardwareParameterTypeToString(m_parameterType));
    json.insert("dataType", m_dataType);
    // Only the fields of the current type are written, so a value still held by a dynamic
    // parameter does not survive saving and loading.
    if (isDynamic()) {
        json.insert("elfVariable", m_elfVariable);
        if (!m_associatedElf.isEmpty()) json.insert("associatedElf", m_associatedElf);
    } else {
        // A missing value is written as null, so the key is present for every parameter that is
        // not dynamic.
        json.insert("value", m_value.isValid() ? QJsonValue::fromVariant(m_value) : QJsonValue(QJsonValue::Null));
    }
    if (!m_unit.isEmpty()) json.insert("unit", m_unit);
    // Zero can be left out because integer() gives 0 for an absent key.
    if (m_order > 0) json.insert("order", m_order);
    if (!m_description.isEmpty()) json.insert("description", m_description);
    return json;
}

// Fills the fields directly, so dataChanged is not emitted while loading. The caller owns the
// result when parent is null.
HardwareParameter* HardwareParameter::fromJson(const QJsonObject& json, QObject* parent)
{
    auto* parameter = new HardwareParameter(parent);
    const QString id = hwjson::text(json, "id");
    // Without a stored id the parameter keeps the fresh one from its constructor.
    if (!id.isEmpty()) parameter->m_id = id;
    parameter->m_name = hwjson::text(json, "name");
    parameter->m_physicalName = hwjson::text(json, "physicalName");
    // Must be set before isDynamic() chooses which fields to read.
    parameter->m_parameterType = hardwareParameterTypeFromText(hwjson::text(json, "type"));
    parameter->m_dataType = hwjson::text(json, "dataType");
    if (parameter->isDynamic()) {
        parameter->m_elfVariable = hwjson::text(json, "elfVariable");
        parameter->m_associatedElf = hwjson::text(json, "associatedElf");
    } else if (json.contains("value")) {
        parameter->m_value = json.value("value").toVariant();
    }
    parameter->m_unit = hwjson::text(json, "unit");
    parameter->m_order = hwjson::integer(json, "order");
    parameter->m_description = hwjson::text(json, "description");
    return parameter;
}
